#include "platform/FileBrowser.h"

#include "SessionBus.h"
#include "WaitFor.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The desktop's file manager as it answers on the session bus.
class FileManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;
public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId)
        shown << uris;
    }
};

// Catches file URLs given to QDesktopServices instead of letting the desktop open them. The
// handler is process-wide, so the destructor takes it off again.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

} // namespace

TEST(FileBrowser, RevealSelectsTheItemsInTheFileManagerElseOpensTheirFolder)
{
    QString why;
    if (!startPrivateSessionBus(&why))
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("ZELK Offload"));
    QDir().mkpath(history);
    OpenedUrls opened;

    FileBrowser::reveal({QUrl::fromLocalFile(history)});
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});

    FileManagerStandIn manager;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    FileBrowser::reveal({QUrl::fromLocalFile(history)});
    // The call may arrive after reveal returns, so it is waited for.
    ASSERT_TRUE(waitFor([&] { return !manager.shown.isEmpty(); }, 5000));
    // The space in the folder name travels as %20, hence the fully encoded form.
    EXPECT_EQ(manager.shown[0], QStringList{QUrl::fromLocalFile(history).toString(QUrl::FullyEncoded)});
    // Still just the URL from the first reveal.
    EXPECT_EQ(opened.urls.size(), 1);
    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
}

#include "FileBrowserTest.moc"
