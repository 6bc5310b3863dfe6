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
