#include "platform/CompletionNotifications.h"

#include "NotificationStandIn.h"
#include "SessionBus.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {
// The clicks that reached our side of the bus, counted once the centre has had them too.
class Clicks : public QObject {
    Q_OBJECT
public:
    Clicks()
    {
        QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/org/freedesktop/Notifications"),
                                              QStringLiteral("org.freedesktop.Notifications"),
                                              QStringLiteral("ActionInvoked"), this, SLOT(seen(uint,QString)));
    }
    // Until `n` clicks in all have come; the centre's turn with each one is over then too.
    bool reached(int n)
    {
        const bool came = waitFor([&] { return count >= n; });
        QCoreApplication::processEvents();
        return came;
    }
    int count = 0;

private Q_SLOTS:
    void seen(uint, const QString &) { ++count; }
};

class CompletionNotificationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_bus = startPrivateSessionBus(&s_why);
        if (s_bus)
            CompletionNotifications::install();
    }
    void SetUp() override
    {
        if (!s_bus)
            GTEST_SKIP() << s_why.toStdString();
    }
    // Until the bus has answered every question this process asked it so far, and we have heard
    // each answer: one more asked the same way, without waiting, comes after them. (A blocking
    // call can leave before questions asked without waiting are on their way.)
    static void busAnswered()
    {
        QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
        QDBusPendingCallWatcher answer(QDBusConnection::sessionBus().asyncCall(ping));
        bool heard = false;
        QObject::connect(&answer, &QDBusPendingCallWatcher::finished, [&heard] { heard = true; });
        ASSERT_TRUE(waitFor([&] { return heard; }));
        QCoreApplication::processEvents();
    }

    static inline bool s_bus = false;
    static inline QString s_why;
};
}

TEST_F(CompletionNotificationsTest, ProxySummaryIsPostedAsTheDesktopShowsIt)
{
    NotificationStandIn service;
    ASSERT_TRUE(service.claim());
    CompletionNotifications::postProxies(2, 12, 12, QStringLiteral("12 个已生成"));
    CompletionNotifications::postProxies(2, 10, 12, QStringLiteral("10 个已生成，2 个失败"));
    // A batch that found every proxy already made made none: it says so.
    CompletionNotifications::postProxies(1, 0, 6, QStringLiteral("0 个已生成，6 个跳过"));
    ASSERT_TRUE(waitFor([&] { return service.received.size() == 3; }));

    const char *titles[] = {"代理已全部生成", "代理任务已结束", "代理任务已结束"};
    const char *bodies[] = {"2 张卡 · 12/12 个代理", "2 张卡 · 10 个已生成，2 个失败", "1 张卡 · 0 个已生成，6 个跳过"};
    for (size_t i = 0; i < 3; ++i) {
        const NotificationStandIn::Notification &n = service.received[i];
        SCOPED_TRACE(titles[i]);
        EXPECT_EQ(n.summary, QString::fromUtf8(titles[i]));
        EXPECT_EQ(n.body, QString::fromUtf8(bodies[i]));
        EXPECT_EQ(n.app, QStringLiteral("ZELK"));
        EXPECT_EQ(n.actions.value(0), QStringLiteral("default"));
        EXPECT_EQ(n.hints.value(QStringLiteral("suppress-sound")), QVariant(true));
    }
}

TEST_F(CompletionNotificationsTest, NothingIsPostedWhileNoServiceOwnsTheName)
{
    CompletionNotifications::postProxies(2, 12, 12, QStringLiteral("12 个已生成"));
    busAnswered();

    // A service that comes later was sent nothing meanwhile: what we post once it is there comes
    // first and alone.
    NotificationStandIn service;
    ASSERT_TRUE(service.claim());
    CompletionNotifications::postProxies(1, 3, 3, QStringLiteral("3 个已生成"));
    ASSERT_TRUE(waitFor([&] { return !service.received.empty(); }));
    ASSERT_EQ(service.received.size(), 1u);
    EXPECT_EQ(service.received[0].body, QStringLiteral("1 张卡 · 3/3 个代理"));
}

TEST_F(CompletionNotificationsTest, AServiceIsToldBeforeWeHaveHeardItTookTheName)
{
    // The name is taken, and the bus's word of it still waits in our queue when the run ends.
    NotificationStandIn service;
    ASSERT_TRUE(service.claim());
    CompletionNotifications::postProxies(1, 3, 3, QStringLiteral("3 个已生成"));
    ASSERT_TRUE(waitFor([&] { return !service.received.empty(); }));
    ASSERT_EQ(service.received.size(), 1u);
    EXPECT_EQ(service.received[0].body, QStringLiteral("1 张卡 · 3/3 个代理"));
}

TEST_F(CompletionNotificationsTest, APostMadeWhileAnEarlierOneWaitsForTheBusComesAfterIt)
{
    // The first post asks the bus before we have heard the service came; the word that it came
    // overtakes the answer, so the first asks again. The second, made once we know the service
    // is there, still goes after it. Each round starts with the service gone, as a desktop whose
    // notification service is restarted.
    NotificationStandIn service;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_TRUE(service.claim());
        CompletionNotifications::postProxies(1, 3, 3, QStringLiteral("3 个已生成"));
        ASSERT_TRUE(waitFor([] { return CompletionNotifications::center() != nullptr; }));
        CompletionNotifications::postProxies(2, 5, 5, QStringLiteral("5 个已生成"));
        ASSERT_TRUE(waitFor([&] { return service.received.size() == 2; }));
        EXPECT_EQ(service.received[0].body, QStringLiteral("1 张卡 · 3/3 个代理"));
        EXPECT_EQ(service.received[1].body, QStringLiteral("2 张卡 · 5/5 个代理"));
        service.received.clear();
        service.release();
        ASSERT_TRUE(waitFor([] { return CompletionNotifications::center() == nullptr; }));
    }
}

TEST_F(CompletionNotificationsTest, ClickOnTheNotificationBringsBackTheMinimisedWindow)
{
    QWindow window;
    window.setTitle(QStringLiteral("ZELK"));
    window.resize(400, 300);
    window.show();
    window.showMinimized();

    NotificationStandIn service;
    ASSERT_TRUE(service.claim());
    CompletionNotifications::postProxies(1, 3, 3, QStringLiteral("3 个已生成"));
    ASSERT_TRUE(waitFor([&] { return service.received.size() == 1; }));
    const uint id = service.received[0].id;
    // A click on it brings the window back: our side has learnt the notification's id.
    service.invoke(id, QStringLiteral("default"));
    ASSERT_TRUE(waitFor([&] { return window.windowState() == Qt::WindowNoState; }));

    // Another action of ours, or somebody else's notification, leaves the window be.
    window.showMinimized();
    ASSERT_TRUE(waitFor([&] { return window.windowState() == Qt::WindowMinimized; }));
    Clicks clicks;
    service.invoke(id, QStringLiteral("other"));
    ASSERT_TRUE(clicks.reached(1));
    EXPECT_EQ(window.windowState(), Qt::WindowMinimized);

    service.invoke(id + 1, QStringLiteral("default"));
    ASSERT_TRUE(clicks.reached(2));
    EXPECT_EQ(window.windowState(), Qt::WindowMinimized);

    // The window comes back as the user left it: a maximised or full-screen one stays so,
    // whether it was minimised or only behind other windows.
    const Qt::WindowStates kept[] = {Qt::WindowMaximized, Qt::WindowFullScreen};
    for (const Qt::WindowStates states : kept) {
        for (const bool minimised : {true, false}) {
            SCOPED_TRACE(testing::Message() << "states " << int(states) << (minimised ? ", minimised" : ""));
            window.setWindowStates(minimised ? states | Qt::WindowMinimized : states);
            service.invoke(id, QStringLiteral("default"));
            EXPECT_TRUE(waitFor([&] { return window.windowStates() == states; }));
            QTest::qWait(100);   // stays: the state must not change again, which only time can show
            EXPECT_EQ(window.windowStates(), states);
        }
    }
}

#include "CompletionNotificationsTest.moc"
