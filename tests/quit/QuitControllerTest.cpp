#include "quit/QuitController.h"

#include "WaitFor.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {
// The work a model would report, set by the test.
struct FakeWork {
    bool copying = false;
    bool proxies = false;
    bool saving = false;
    QStringList unsaved;
    int cancels = 0;
    int looks = 0;   // how often the controller read the copy: once in each of its checks

    QuitController::Work work()
    {
        return {[this] { ++looks; return copying; }, [this] { return proxies; }, [this] { return saving; },
                [this] { ++cancels; }, [this] { return unsaved; }, {}};
    }
};

struct Quit {
    FakeWork fake;
    QuitController controller{fake.work()};
    bool approved = false;
    Quit()
    {
        controller.setWindowShown(true);
        QObject::connect(&controller, &QuitController::quitApproved, [this] { approved = true; });
    }
    // Until the controller's 0.1 s checks have looked at the work `n` more times, or it quit.
    bool looked(int n)
    {
        const int until = fake.looks + n;
        return waitFor([&] { return fake.looks >= until || approved; }, 5000);
    }
};

const QString kCopyLine = QStringLiteral("已完成的文件都已校验并保留，未完成的临时文件会被清理。下次备份到同一文件夹可续拷。");
const QString kProxyLine = QStringLiteral("已生成的代理会保留，正在生成和排队的代理任务会取消。");
}

TEST(QuitController, AsksWithTheAlertOfTheWorkUnderWay)
{
    struct Case {
        bool copying, proxies;
        QString message, informative, keep, quit;
    };
    const Case cases[] = {
        {true, false, "正在拷卡，确定要退出吗？", kCopyLine, "继续拷卡", "取消拷卡并退出"},
        {true, true, "正在拷卡和生成代理，确定要退出吗？", kCopyLine + "\n" + kProxyLine, "继续工作", "取消任务并退出"},
        {false, true, "正在生成代理，确定要退出吗？", kProxyLine, "继续工作", "取消任务并退出"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        Quit q;
        q.fake.copying = c.copying;
        q.fake.proxies = c.proxies;
        EXPECT_EQ(q.controller.request(), QuitController::Answer::cancel);
        EXPECT_TRUE(q.controller.asking());
        EXPECT_EQ(q.controller.message(), c.message);
        EXPECT_EQ(q.controller.informativeText(), c.informative);
        EXPECT_EQ(q.controller.keepButton(), c.keep);
        EXPECT_EQ(q.controller.quitButton(), c.quit);

        q.controller.keepWorking();
        QTest::qWait(250);   // stays: its checks have stopped, so only time can show that no quit follows
        EXPECT_FALSE(q.controller.asking());
        EXPECT_FALSE(q.approved);
        EXPECT_EQ(q.fake.cancels, 0);
    }
}

// Records not on disk are lost by a quit: it asks, naming their cards, with or without other work.
TEST(QuitController, AsksBeforeRecordsNotOnDiskAreLostNamingTheirCards)
{
    const QString line = QStringLiteral("A001、B002 的拷卡记录还没写入磁盘，现在退出，这些记录就会丢失（备份和哈希清单仍在备份盘上）。腾出空间后 ZELK 会自动再保存。");
    struct Case {
        bool copying, proxies;
        QString message, informative, keep, quit;
    };
    const Case cases[] = {
        {false, false, "有拷卡记录还没保存，确定要退出吗？", line, "不退出", "仍然退出"},
        {true, false, "正在拷卡，确定要退出吗？", kCopyLine + "\n" + line, "继续拷卡", "取消拷卡并退出"},
        {false, true, "正在生成代理，确定要退出吗？", kProxyLine + "\n" + line, "继续工作", "取消任务并退出"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        Quit q;
        q.fake.copying = c.copying;
        q.fake.proxies = c.proxies;
        q.fake.unsaved = {"A001", "B002"};
        EXPECT_EQ(q.controller.request(), QuitController::Answer::cancel);
        EXPECT_TRUE(q.controller.asking());
        EXPECT_EQ(q.controller.message(), c.message);
        EXPECT_EQ(q.controller.informativeText(), c.informative);
        EXPECT_EQ(q.controller.keepButton(), c.keep);
        EXPECT_EQ(q.controller.quitButton(), c.quit);
        q.controller.keepWorking();
        QTest::qWait(150);   // stays: its checks have stopped, so only time can show that no quit follows
        EXPECT_FALSE(q.approved);

        // Asked again and confirmed: the quit goes ahead.
        EXPECT_EQ(q.controller.request(), QuitController::Answer::cancel);
        q.fake.copying = q.fake.proxies = false;
        q.controller.cancelAndQuit();
        EXPECT_TRUE(waitFor([&] { return q.approved; }));
    }
    // Once saved, nothing is asked.
    Quit q;
    EXPECT_EQ(q.controller.request(), QuitController::Answer::now);
}

TEST(QuitController, ConfirmedQuitCancelsOnceAndWaitsUntilIdleAndSaved)
{
    Quit q;
    q.fake.copying = true;
    q.fake.proxies = true;
    ASSERT_EQ(q.controller.request(), QuitController::Answer::cancel);
    q.controller.cancelAndQuit();
    EXPECT_EQ(q.fake.cancels, 1);

    ASSERT_TRUE(q.looked(2));
    EXPECT_FALSE(q.approved);
    // Asked again while waiting: no second alert, no second cancel.
    EXPECT_EQ(q.controller.request(), QuitController::Answer::later);
    EXPECT_FALSE(q.controller.asking());

    q.fake.copying = false;
    q.fake.proxies = false;
    q.fake.saving = true;   // the last card's record is still being saved
    ASSERT_TRUE(q.looked(2));
    EXPECT_FALSE(q.approved);

    q.fake.saving = false;
    EXPECT_TRUE(waitFor([&] { return q.approved; }));
    EXPECT_EQ(q.fake.cancels, 1);
}

TEST(QuitController, QuitsAtOnceWithNothingUnderWayOrBeforeTheWindowShows)
{
    {
        SCOPED_TRACE("idle");
        Quit q;
        EXPECT_EQ(q.controller.request(), QuitController::Answer::now);
        EXPECT_TRUE(q.approved);
    }
    {
        SCOPED_TRACE("window not shown");
        Quit q;
        q.controller.setWindowShown(false);
        q.fake.proxies = true;
        EXPECT_EQ(q.controller.request(), QuitController::Answer::now);
        EXPECT_FALSE(q.controller.asking());
    }
    {
        SCOPED_TRACE("idle with a save in flight");
        Quit q;
        q.fake.saving = true;
        EXPECT_EQ(q.controller.request(), QuitController::Answer::now);
        ASSERT_TRUE(q.looked(2));
        EXPECT_FALSE(q.approved);
        q.fake.saving = false;
        EXPECT_TRUE(waitFor([&] { return q.approved; }));
    }
}

// The question follows the work while it is up: it goes when the work it asked about ends,
// without quitting, and says so when other work is all that is left.
TEST(QuitController, TheQuestionFollowsTheWorkUntilItIsAnswered)
{
    struct Case {
        const char *name;
        bool copying, proxies;
        QStringList unsaved;
        void (*change)(FakeWork &);
        bool stillAsking;
        QString message;
    };
    const Case cases[] = {
        {"the copy ends", true, false, {}, [](FakeWork &w) { w.copying = false; }, false, {}},
        {"the copy ends, proxies wait", true, true, {}, [](FakeWork &w) { w.copying = false; }, true,
         "正在生成代理，确定要退出吗？"},
        {"the proxies end", false, true, {}, [](FakeWork &w) { w.proxies = false; }, false, {}},
        {"the records are saved", false, false, {"A001"}, [](FakeWork &w) { w.unsaved.clear(); }, false, {}},
        {"a record fails to save during the copy", true, false, {}, [](FakeWork &w) { w.unsaved = {"A001"}; }, true,
         "正在拷卡，确定要退出吗？"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Quit q;
        q.fake.copying = c.copying;
        q.fake.proxies = c.proxies;
        q.fake.unsaved = c.unsaved;
        int shown = 0;
        QObject::connect(&q.controller, &QuitController::askingChanged, [&] { ++shown; });
        ASSERT_EQ(q.controller.request(), QuitController::Answer::cancel);
        c.change(q.fake);
        // A question that stays is checked again and again; one that goes ends the checks.
        ASSERT_TRUE(q.looked(c.stillAsking ? 3 : 1));
        EXPECT_EQ(q.controller.asking(), c.stillAsking);
        if (c.stillAsking) {
            EXPECT_EQ(q.controller.message(), c.message);
            EXPECT_EQ(q.controller.informativeText().contains("A001"), q.fake.unsaved.contains("A001"));
        }
        EXPECT_FALSE(q.approved);
        EXPECT_EQ(q.fake.cancels, 0);
        // Unchanged work shows the question once.
        EXPECT_EQ(shown, 2);
        // Nothing is left to ask: a second request is the plain quit.
        if (!c.stillAsking) {
            EXPECT_EQ(q.controller.request(), QuitController::Answer::now);
            EXPECT_TRUE(waitFor([&] { return q.approved; }));
        }
    }
}
