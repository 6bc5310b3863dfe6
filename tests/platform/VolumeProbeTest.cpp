#include "platform/DriveAsk.h"
#include "platform/VolumeProbe.h"

#include "WaitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <gtest/gtest.h>

#include <atomic>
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
