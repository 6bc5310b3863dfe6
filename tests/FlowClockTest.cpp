#include "FlowClock.h"

#include <gtest/gtest.h>

TEST(FlowClock, TickIsTheFrameGapClampedToATenthOfASecond)
{
    FlowClock clock;
    EXPECT_EQ(clock.tick(std::nullopt), 0);
    EXPECT_EQ(clock.tick(10.0), 0);   // first frame
    EXPECT_NEAR(clock.tick(10.04), 0.04, 1e-12);
    EXPECT_DOUBLE_EQ(clock.tick(15.04), 0.1);   // a hidden window never makes it jump
    EXPECT_EQ(clock.tick(14.0), 0);             // a clock that went back
}

TEST(FlowClock, SpeedEasesTowardsTheTargetAndStopKeepsThePhase)
{
    FlowClock clock;
    EXPECT_EQ(clock.advance(QStringLiteral("film"), 100, 0), 0);
    EXPECT_DOUBLE_EQ(clock.advance(QStringLiteral("film"), 100, 0.1), 0.1 * 40);   // speed 0 → 40
    EXPECT_DOUBLE_EQ(clock.advance(QStringLiteral("film"), 100, 0.25), 4 + 0.25 * 100);   // straight to target
    EXPECT_DOUBLE_EQ(clock.stop(QStringLiteral("film")), 29);
    EXPECT_DOUBLE_EQ(clock.advance(QStringLiteral("film"), 100, 0.1), 29 + 0.1 * 40);   // from rest again
    EXPECT_EQ(clock.stop(QStringLiteral("other")), 0);
    FlowClock wrap;
    wrap.advance(QStringLiteral("l"), 30000, 0.25);
    EXPECT_DOUBLE_EQ(wrap.advance(QStringLiteral("l"), 30000, 0.1), 7500 + 3000 - 2600 * 4);
}
