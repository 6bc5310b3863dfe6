/*
 * Checks the two ways reveal shows items: one ShowItems call to the desktop's file manager
 * service, or, when nobody owns that name, opening the folders that hold them. FileManagerStandIn
 * records the first way and OpenedUrls the second, and the tests check that the two don't mix.
 * Results arrive through the event loop, so each test waits for them before comparing.
 */
#include "platform/FileManager.h"

#include "OpenedUrls.h"
#include "PrivateBus.h"
#include "SessionBus.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Stands in for the desktop's file manager on a private bus, over a connection of its own.
class FileManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Exports the object but doesn't take the service name. That is left to claim(), so a test can
    // assert it, and the object is there before the name appears.
    explicit FileManagerStandIn(const QString &address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("file-manager-stand-in")))
    {
        m_bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this, QDBusConnection::ExportAllSlots);
    }
    ~FileManagerStandIn() override { QDBusConnection::disconnectFromBus(QStringLiteral("file-manager-stand-in")); }
    bool claim() { return m_bus.registerService(QStringLiteral("org.freedesktop.FileManager1")); }

    // One entry for each ShowItems call, which tells one call with three items from three calls
    // with one.
    QList<QStringList> shown;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &) { shown << uris; }
    // Present but not recorded: a reveal that used this or ShowItemProperties would leave shown
    // empty and time out.
    void ShowFolders(const QStringList &, const QString &) {}
    void ShowItemProperties(const QStringList &, const QString &) {}

private:
    QDBusConnection m_bus;
};

// Three items in two folders, with Chinese characters, a space and a # in the paths to try the URL
// encoding.
const QList<QUrl> kBackups{QUrl::fromLocalFile(QStringLiteral("/media/RAID/夏日短片/A001")),
                           QUrl::fromLocalFile(QStringLiteral("/media/T7 Shield/夏日短片/A001")),
                           QUrl::fromLocalFile(QStringLiteral("/media/T7 Shield/夏日短片/A001 #2"))};

} // namespace

TEST(FileManager, ShowsEveryItemSelectedThroughTheFileManagerService)
{
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << bus.error();
    FileManagerStandIn standIn(bus.address());
    ASSERT_TRUE(standIn.claim());
    OpenedUrls opened;
    DesktopFileManager fileManager(QDBusConnection::connectToBus(bus.address(), QStringLiteral("file-manager-client")));

    fileManager.reveal(kBackups);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !standIn.shown.isEmpty(); }, 5000));
    // One call carries all three items in order. The space becomes %20 and the # becomes %23; left
    // bare, the # would start a fragment and cut the path to "A001 ".
    EXPECT_EQ(standIn.shown,
              (QList<QStringList>{{"file:///media/RAID/%E5%A4%8F%E6%97%A5%E7%9F%AD%E7%89%87/A001",
                                  "file:///media/T7%20Shield/%E5%A4%8F%E6%97%A5%E7%9F%AD%E7%89%87/A001",
                                  "file:///media/T7%20Shield/%E5%A4%8F%E6%97%A5%E7%9F%AD%E7%89%87/A001%20%232"}}));
    QTest::qWait(100);   // stays: no folder may open besides, which only time can show
    EXPECT_TRUE(opened.urls.isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager-client"));
}

TEST(FileManager, WithoutAFileManagerOpensTheFoldersThatHoldTheItems)
{
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << bus.error();
    OpenedUrls opened;
    DesktopFileManager fileManager(QDBusConnection::connectToBus(bus.address(), QStringLiteral("file-manager-client")));

    fileManager.reveal(kBackups);
    // Two folders for three items: A001 and A001 #2 share the one on T7 Shield, which is opened
    // once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.urls.size() == 2; }, 5000));
    EXPECT_EQ(opened.urls, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/media/RAID/夏日短片")),
                                        QUrl::fromLocalFile(QStringLiteral("/media/T7 Shield/夏日短片"))}));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager-client"));
}

TEST(FileManager, AsksTheSessionBusByDefault)
{
    QString why;
    // Has to come before the default-constructed DesktopFileManager, which would otherwise reach
    // the user's real session bus.
    if (!startPrivateSessionBus(&why))
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir dir;
    const QUrl history = QUrl::fromLocalFile(dir.filePath(QStringLiteral("ZELK Offload")));
    QDir().mkpath(history.toLocalFile());
    OpenedUrls opened;
    DesktopFileManager fileManager;

    fileManager.reveal({history});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.urls.isEmpty(); }, 5000));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});

    // The service appears only now, while the same fileManager lives on, so its earlier absence
    // must not be remembered: the next reveal has to find it.
    FileManagerStandIn standIn(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(standIn.claim());
    fileManager.reveal({history});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !standIn.shown.isEmpty(); }, 5000));
    EXPECT_EQ(standIn.shown, QList<QStringList>{{history.toString(QUrl::FullyEncoded)}});
    // Still the one folder from the first reveal; the second went to the service alone.
    EXPECT_EQ(opened.urls.size(), 1);
}

#include "FileManagerTest.moc"
