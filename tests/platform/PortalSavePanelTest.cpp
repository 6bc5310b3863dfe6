// The desktop portal's save dialog, against a stand-in portal on a private bus: what the request
// asks (title, name, PDF filter, start folder, modal), the file it answers, a cancel, and ZELK's
// own dialog where no portal is.
#include "platform/PortalSavePanel.h"

#include "PortalCases.h"
#include "PortalStandIn.h"
#include "PrivateBus.h"
#include "WaitFor.h"

#include <QDBusArgument>
#include <QDBusConnection>

#include <optional>

#include <gtest/gtest.h>

namespace {

using Fallback = RecordingDialog<SavePanel>;

// Keeps an answer apart from its content: a cancel calls back with no file, which file alone
// couldn't tell from a dialog still open.
struct Asker {
    bool answered = false;
    std::optional<QUrl> file;
    // The callback holds this, so the Asker has to outlive the request it was passed to.
    SavePanel::Done done()
    {
        return [this](const std::optional<QUrl> &f) {
            answered = true;
            file = f;
        };
    }
};

// The request's fields are the suggested name, the name filters, the title and the start folder,
// in that order.
const SavePanel::Request kReport{QStringLiteral("Day 3_拷卡报告.pdf"), {QStringLiteral("PDF (*.pdf)")},
                                 QStringLiteral("导出报告"), QUrl::fromLocalFile(QStringLiteral("/home/dit/文档"))};

// a(sa(us)) as the portal reads it: each filter's name and its (kind, pattern) pairs.
QList<QPair<QString, QList<QPair<uint, QString>>>> filters(const QVariant &value)
{
    QList<QPair<QString, QList<QPair<uint, QString>>>> out;
    // A nested D-Bus type without a registered conversion arrives as a QDBusArgument still to be
    // unpacked. Reading moves its cursor, so the begin and end calls must mirror the signature
    // exactly.
    const QDBusArgument arg = value.value<QDBusArgument>();
    arg.beginArray();
    // atEnd speaks of the container opened last: here the list of filters, in the inner loop one
    // filter's patterns. That is why the inner array is closed before the structure around it.
    while (!arg.atEnd()) {
        QPair<QString, QList<QPair<uint, QString>>> f;
        arg.beginStructure();
        arg >> f.first;
        arg.beginArray();
        while (!arg.atEnd()) {
            QPair<uint, QString> p;
            arg.beginStructure();
            arg >> p.first >> p.second;
            arg.endStructure();
            f.second << p;
        }
        arg.endArray();
        arg.endStructure();
        out << f;
    }
    arg.endArray();
    return out;
}

} // namespace

TEST(PortalSavePanel, AsksTheDesktopsSaveDialogForAPdfAndHandsBackTheFileChosen)
{
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << bus.error();
    PortalStandIn portal(bus.address());
    ASSERT_TRUE(portal.claim());
    // The connection is kept by Qt under this name until disconnectFromBus at the end of the test.
    const QDBusConnection app = QDBusConnection::connectToBus(bus.address(), QStringLiteral("save-app"));
    auto fallback = std::make_shared<Fallback>();
    PortalSavePanel panel(app, fallback);

    Asker saved;
    panel.choose(kReport, saved.done());
    ASSERT_TRUE(waitFor([&] { return portal.asked.size() == 1; }));
    const PortalStandIn::Ask ask = portal.asked[0];
    EXPECT_EQ(ask.method, "SaveFile");
    EXPECT_EQ(ask.title, QStringLiteral("导出报告"));
    EXPECT_EQ(ask.parentWindow, QString());   // no X11 window here
    EXPECT_EQ(ask.options.value("modal"), QVariant(true));
    // The button's label comes from the panel: no field of kReport holds this text.
    EXPECT_EQ(ask.options.value("accept_label"), QVariant(QStringLiteral("保存")));
    EXPECT_EQ(ask.options.value("current_name"), QVariant(QStringLiteral("Day 3_拷卡报告.pdf")));
    // The portal takes the folder as bytes ending in NUL. It is appended by hand because a
    // QByteArray made from a literal stops before it.
    EXPECT_EQ(ask.options.value("current_folder").toByteArray(), QByteArray("/home/dit/文档") + '\0');
    const auto offered = filters(ask.options.value("filters"));
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered[0].first, "PDF");
    // Kind 0 marks a glob pattern in the portal's filters.
    EXPECT_EQ(offered[0].second, (QList<QPair<uint, QString>>{{0u, QStringLiteral("*.pdf")}}));
    EXPECT_FALSE(saved.answered);   // the dialog is up: nothing yet

    portal.respond(ask, 0, {"/home/dit/文档/Day 3_拷卡报告.pdf"});
    ASSERT_TRUE(waitFor([&] { return saved.answered; }));
    EXPECT_EQ(saved.file, QUrl::fromLocalFile("/home/dit/文档/Day 3_拷卡报告.pdf"));

    // Cancelled: no file. Ended without the user (no dialog backend): our own dialog, asked alike.
    Asker cancelled;
    panel.choose(kReport, cancelled.done());
    ASSERT_TRUE(waitFor([&] { return portal.asked.size() == 2; }));
    // Each request has a handle of its own, which ties a response to the dialog it belongs to.
    EXPECT_NE(portal.asked[1].handle, ask.handle);
    portal.respond(portal.asked[1], 1);
    ASSERT_TRUE(waitFor([&] { return cancelled.answered; }));
    // Answered, yet without a file: this is what sets a cancel apart from no answer.
    EXPECT_FALSE(cancelled.file);

    Asker ended;
    panel.choose(kReport, ended.done());
    ASSERT_TRUE(waitFor([&] { return portal.asked.size() == 3; }));
    portal.respond(portal.asked[2], 2);
    // Exactly one request here also shows that neither the chosen file nor the cancel before it
    // reached the fallback.
    ASSERT_TRUE(waitFor([&] { return fallback->requests.size() == 1; }));
    EXPECT_EQ(fallback->requests[0].suggestedName, kReport.suggestedName);
    EXPECT_EQ(fallback->requests[0].title, kReport.title);
    // Plays the user's choice in the fallback dialog. It reaches the asker within this call, so
    // the next line needs no wait.
    fallback->pending(QUrl::fromLocalFile("/tmp/r.pdf"));
    EXPECT_EQ(ended.file, QUrl::fromLocalFile("/tmp/r.pdf"));
    // An odd ending sends that one request to the fallback but doesn't write the portal off for
    // later ones.
    EXPECT_TRUE(panel.portalAvailable());
    QDBusConnection::disconnectFromBus(QStringLiteral("save-app"));
}

TEST(PortalSavePanel, WhereNoPortalAnswersZelksOwnDialogServesEveryRequest)
{
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << bus.error();
    // Cancelled there: no file.
    expectOwnDialogWhereNoPortal<PortalSavePanel, SavePanel>(
        bus, QStringLiteral("save"), kReport,
        [](const SavePanel::Request &asked) { EXPECT_EQ(asked.nameFilters, kReport.nameFilters); }, std::optional<QUrl>());
}

TEST(PortalSavePanel, NameFiltersBecomeThePortalsGlobs)
{
    // One pattern, several parted by spaces, and a filter without parentheses, where the whole
    // text serves as both name and glob: "*.mhl" gives the name "*.mhl" and the single glob
    // "*.mhl".
    const struct { const char *filter, *name; QStringList globs; } cases[] = {
        {"PDF (*.pdf)", "PDF", {"*.pdf"}},
        {"图片 (*.png *.jpg)", "图片", {"*.png", "*.jpg"}},
        {"*.mhl", "*.mhl", {"*.mhl"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        const PortalSavePanel::Filter f = PortalSavePanel::portalFilter(QString::fromUtf8(c.filter));
        EXPECT_EQ(f.name, QString::fromUtf8(c.name));
        EXPECT_EQ(f.globs, c.globs);
    }
}
