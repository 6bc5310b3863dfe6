#include "platform/DriveAsk.h"
#include "platform/VolumeProbe.h"

#include "WaitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <future>
#include <memory>

// A look never waits on its caller: an answer in time is told with what the question found, a
// question that keeps silent is told as unanswered when the patience ends, a second look while
// it is out is told so at once, and the late answer is announced.
TEST(VolumeProbe, LooksTellAnswersAndSilenceWithoutWaiting)
{
    QObject context;
    VolumeProbe &probe = VolumeProbe::instance();

    auto found = std::make_shared<int>(0);
    std::optional<bool> quick;
    probe.look(QStringLiteral("test:quick"), [found] { *found = 42; }, &context, [&](bool answered) { quick = answered; });
    ASSERT_TRUE(waitFor([&] { return quick.has_value(); }));
    EXPECT_TRUE(*quick);
    EXPECT_EQ(*found, 42);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::optional<bool> slow, again;
    QElapsedTimer clock;
    clock.start();
    probe.look(QStringLiteral("test:slow"), [released] { released.wait(); }, &context,
               [&](bool answered) { slow = answered; }, 300);
    EXPECT_LT(clock.elapsed(), 100) << "the look waited on its caller";
    EXPECT_TRUE(probe.stuck(QStringLiteral("test:slow")));
    probe.look(QStringLiteral("test:slow"), [] { ADD_FAILURE() << "asked again while out"; }, &context,
               [&](bool answered) { again = answered; });
    ASSERT_TRUE(waitFor([&] { return again.has_value(); }));
    EXPECT_FALSE(*again);
    EXPECT_FALSE(slow.has_value());
    ASSERT_TRUE(waitFor([&] { return slow.has_value(); }));
    EXPECT_FALSE(*slow);
    EXPECT_GE(clock.elapsed(), 290);

    std::atomic<int> late{0};
    QObject::connect(&probe, &VolumeProbe::answeredLate, &context, [&] { ++late; });
    release.set_value();
    ASSERT_TRUE(waitFor([&] { return late > 0; }));
    EXPECT_FALSE(probe.stuck(QStringLiteral("test:slow")));
    // Told once only.
    QCoreApplication::processEvents();
    EXPECT_FALSE(*slow);
}

// Whoever asks, a question about a drive that outlives its patience makes the drive known silent
// to every other asker at once (wentSilent, silentPaths), not before its patience ends; its late
// answer takes it back. Asked from a worker thread (ask) and from the window's (look).
TEST(VolumeProbe, AQuestionPastItsPatienceTellsEveryoneTheDriveIsSilent)
{
    VolumeProbe &probe = VolumeProbe::instance();
    QObject context;
    std::atomic<int> silences{0}, late{0};
    QObject::connect(&probe, &VolumeProbe::wentSilent, &context, [&] { ++silences; }, Qt::QueuedConnection);
    QObject::connect(&probe, &VolumeProbe::answeredLate, &context, [&] { ++late; }, Qt::QueuedConnection);
    const auto silent = [&](const QString &path) {
        const std::vector<QString> paths = probe.silentPaths();
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
    const struct {
        const char *how;
        std::function<void(const QString &key, std::function<void()> question)> ask;
    } askers[] = {
        {"ask on a worker", [&](const QString &key, std::function<void()> question) {
             std::thread([&probe, key, question] { probe.ask(key, question, 1000); }).detach();
         }},
        {"look on this thread", [&](const QString &key, std::function<void()> question) {
             probe.look(key, question, &context, [](bool) {}, 1000);
         }},
    };
    for (const auto &asker : askers) {
        SCOPED_TRACE(asker.how);
        const QString drive = QStringLiteral("/test/%1").arg(asker.how).replace(' ', '-');
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        silences = 0;
        late = 0;
        QElapsedTimer clock;
        clock.start();
        asker.ask(QStringLiteral("probe-test:") + drive, [released] { released.wait(); });
        ASSERT_TRUE(waitFor([&] { return probe.stuck(QStringLiteral("probe-test:") + drive); }));
        EXPECT_FALSE(silent(drive)) << "silent before its patience ended";
        ASSERT_TRUE(waitFor([&] { return silences > 0; }));
        EXPECT_GE(clock.elapsed(), 990);
        EXPECT_TRUE(silent(drive));
        release.set_value();
        ASSERT_TRUE(waitFor([&] { return late > 0; }));
        EXPECT_FALSE(silent(drive));
    }
    // A question in time says nothing of silence.
    silences = 0;
    EXPECT_TRUE(probe.ask(QStringLiteral("probe-test:/test/quick"), [] {}, 300));
    QCoreApplication::processEvents();
    EXPECT_EQ(silences, 0);
}

// Typed questions: each path is asked at once and waited for in all at most the patience; a
// path whose question of the same kind is still out is not asked again; within gives up alike.
TEST(DriveAsk, EachAsksAllAtOnceAndAStuckPathIsNotAskedAgain)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> askedSlow{0};
    const auto question = [&, released](const QString &path) {
        if (path == QLatin1String("/slow")) {
            ++askedSlow;
            released.wait();
        }
        return path.size();
    };
    QElapsedTimer clock;
    clock.start();
    const auto first = DriveAsk::each<qsizetype>({"/a", "/slow", "/bb"}, question, 300, QStringLiteral("test"));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(first, (std::vector<std::optional<qsizetype>>{2, std::nullopt, 3}));

    clock.restart();
    const auto again = DriveAsk::each<qsizetype>({"/slow", "/a"}, question, 300, QStringLiteral("test"));
    EXPECT_EQ(again, (std::vector<std::optional<qsizetype>>{std::nullopt, 2}));
    EXPECT_LT(clock.elapsed(), 250) << "waited for a path whose question is still out";
    EXPECT_EQ(askedSlow, 1);

    EXPECT_EQ(DriveAsk::within<int>([released] { released.wait(); return 1; }, 100), std::nullopt);
    EXPECT_EQ(DriveAsk::within<int>([] { return 7; }), 7);
    release.set_value();
}
