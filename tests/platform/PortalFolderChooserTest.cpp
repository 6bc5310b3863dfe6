// The desktop portal's folder dialog, against a stand-in portal on a private bus: what the
// request asks, the folders it answers, a cancel, and ZELK's own chooser where no portal is.
#include "platform/PortalFolderChooser.h"

#include "PortalCases.h"
#include "PortalStandIn.h"
#include "PrivateBus.h"
#include "WaitFor.h"

#include <QDBusConnection>

#include <optional>

#include <gtest/gtest.h>

namespace {

using Fallback = RecordingDialog<FolderChooser>;

struct Asker {
    std::optional<QList<QUrl>> answer;
    FolderChooser::Done done() { return [this](const QList<QUrl> &f) { answer = f; }; }
};

const FolderChooser::Request kBackups{QStringLiteral("选为备份位置"), true, true,
                                      QUrl::fromLocalFile(QStringLiteral("/media/DIT/RAID A")), {}, {}, {}, {}};

} // namespace

TEST(PortalFolderChooser, AsksTheDesktopForFoldersAndHandsBackEveryOneChosen)
{
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << bus.error();
    PortalStandIn portal(bus.address());
    ASSERT_TRUE(portal.claim());
    const QDBusConnection app = QDBusConnection::connectToBus(bus.address(), QStringLiteral("app"));
    auto fallback = std::make_shared<Fallback>();
    PortalFolderChooser chooser(app, fallback);

    Asker asker;
    chooser.choose(kBackups, asker.done());
    ASSERT_TRUE(waitFor([&] { return portal.asked.size() == 1; }));
    const PortalStandIn::Ask ask = portal.asked[0];
    EXPECT_EQ(ask.title, QStringLiteral("选为备份位置"));
    EXPECT_EQ(ask.parentWindow, QString());   // no X11 window here
    EXPECT_EQ(ask.options.value("directory"), QVariant(true));
    EXPECT_EQ(ask.options.value("multiple"), QVariant(true));
    EXPECT_EQ(ask.options.value("modal"), QVariant(true));
    EXPECT_EQ(ask.options.value("accept_label"), QVariant(QStringLiteral("选为备份位置")));
    // Bytes with their terminating NUL, as the portal takes paths.
    EXPECT_EQ(ask.options.value("current_folder").toByteArray(), QByteArray("/media/DIT/RAID A", 18));
    EXPECT_FALSE(ask.options.value("handle_token").toString().isEmpty());
    EXPECT_FALSE(asker.answer);   // the dialog is up: nothing yet

    portal.respond(ask, 0, {"/media/DIT/RAID A/片场", "/media/DIT/SSD B"});
    ASSERT_TRUE(waitFor([&] { return asker.answer.has_value(); }));
    EXPECT_EQ(*asker.answer, (QList<QUrl>{QUrl::fromLocalFile("/media/DIT/RAID A/片场"), QUrl::fromLocalFile("/media/DIT/SSD B")}));

    // One folder, no start: neither asked of the portal.
    Asker one;
    chooser.choose({QStringLiteral("复核这个文件夹"), false, false, {}, {}, {}, {}, {}}, one.done());
    ASSERT_TRUE(waitFor([&] { return portal.asked.size() == 2; }));
    EXPECT_EQ(portal.asked[1].options.value("multiple"), QVariant(false));
    EXPECT_FALSE(portal.asked[1].options.contains("current_folder"));
    EXPECT_NE(portal.asked[1].handle, ask.handle);
    // Cancelled: nothing chosen. Ended without the user (no dialog backend): our own chooser.
    portal.respond(portal.asked[1], 1);
    ASSERT_TRUE(waitFor([&] { return one.answer.has_value(); }));
    EXPECT_TRUE(one.answer->isEmpty());

    Asker ended;
    chooser.choose(kBackups, ended.done());
    ASSERT_TRUE(waitFor([&] { return portal.asked.size() == 3; }));
    portal.respond(portal.asked[2], 2);
    ASSERT_TRUE(waitFor([&] { return fallback->requests.size() == 1; }));
    EXPECT_EQ(fallback->requests[0].prompt, QStringLiteral("选为备份位置"));
    fallback->pending({QUrl::fromLocalFile("/media/DIT/SSD B")});
    EXPECT_EQ(ended.answer, QList<QUrl>{QUrl::fromLocalFile("/media/DIT/SSD B")});
    EXPECT_TRUE(chooser.portalAvailable());   // that one ended oddly; the next still asks the desktop
    QDBusConnection::disconnectFromBus(QStringLiteral("app"));
}

TEST(PortalFolderChooser, WhereNoPortalAnswersZelksOwnChooserServesEveryRequest)
{
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << bus.error();
    expectOwnDialogWhereNoPortal<PortalFolderChooser, FolderChooser>(
        bus, QStringLiteral("folder"), kBackups,
        [](const FolderChooser::Request &asked) {
            EXPECT_EQ(asked.start, kBackups.start);
            EXPECT_TRUE(asked.multiple);
        },
        QList<QUrl>{QUrl::fromLocalFile("/a"), QUrl::fromLocalFile("/b")});
}

TEST(PortalFolderChooser, ANewQuestionCancelsTheOpenOne)
{
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << bus.error();
    PortalStandIn portal(bus.address());
    ASSERT_TRUE(portal.claim());
    const QDBusConnection app = QDBusConnection::connectToBus(bus.address(), QStringLiteral("app2"));
    PortalFolderChooser chooser(app, std::make_shared<Fallback>());
    Asker older, newer;
    chooser.choose(kBackups, older.done());
    ASSERT_TRUE(waitFor([&] { return portal.asked.size() == 1; }));
    chooser.choose(kBackups, newer.done());
    ASSERT_TRUE(older.answer.has_value());
    EXPECT_TRUE(older.answer->isEmpty());
    ASSERT_TRUE(waitFor([&] { return portal.asked.size() == 2; }));
    // The older dialog's late answer reaches nobody; the newer one's reaches its asker.
    portal.respond(portal.asked[0], 0, {"/x"});
    portal.respond(portal.asked[1], 0, {"/y"});
    ASSERT_TRUE(waitFor([&] { return newer.answer.has_value(); }));
    EXPECT_EQ(*newer.answer, QList<QUrl>{QUrl::fromLocalFile("/y")});
    EXPECT_TRUE(older.answer->isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("app2"));
}
