/*
 * Feeds hand-made cards and drives to CopyFlow::build and compares the lanes, per-drive rates and
 * limiting flags that come back, then checks the clock and stripe geometry that animate them. A
 * FlowClock keeps the previous frame's time, and a speed and phase under each string key, so the
 * calls within a clock test depend on their order and each such test makes its own clock. Exact
 * comparison is used where the arithmetic allows it.
 */
#include "CopyFlow.h"
#include "ui/FlowStripes.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using CopyFlow::CardInput;
using CopyFlow::DiskInput;

// One name fills both the id and the second field, so a lane can be found by it. Running with
// copying is the pairing whose rates are counted.
CardInput copying(const QString &name, std::vector<CardInput::Destination> destinations, double fraction = 0.5)
{
    return {name, name, "running", "copying", fraction, false, std::move(destinations)};
}

// Drive A holds two folders, so a test can tell summing over a drive from matching a single
// folder.
const std::vector<DiskInput> kTwoDrives{
    {"/media/A", "A", {"/media/A/Backup", "/media/A/Second"}},
    {"/media/B", "B", {"/media/B/Backup"}},
};

} // namespace

TEST(CopyFlow, LanesAreRunningAndAnalysingCardsAndRatesCountOnlyWhileCopying)
{
    // Seven cards give three lanes: c, p and a. Card c sends 10 + 5 to drive A and 7 to B; its 99
    // goes to a path on neither drive and must drop out. Cards p and a carry a rate of 50 to show
    // that it is ignored.
    const std::vector<CardInput> cards{
        {"q", "queued", "queued", "scanning", 0, false, {}},
        copying("c", {{"/media/A/Backup", 10}, {"/media/A/Second", 5}, {"/media/B/Backup", 7}, {"/elsewhere", 99}}),
        {"p", "paused", "running", "paused", 0.3, false, {{"/media/A/Backup", 50}}},
        {"a", "analysing", "analyzing", "copying", 0.6, false, {{"/media/A/Backup", 50}}},
        {"d", "done", "completed", "finishing", 1, true, {}},
        {"f", "failed", "failed", "copying", 0.2, false, {}},
        {"x", "cancelled", "cancelled", "copying", 0.2, false, {}},
    };
    const CopyFlow::Diagram d = CopyFlow::build(cards, kTwoDrives);
    ASSERT_EQ(d.sources.size(), 3u);
    EXPECT_EQ(d.sources[0].id, QStringLiteral("c"));
    EXPECT_EQ(d.sources[0].state, QStringLiteral("copying"));
    EXPECT_EQ(d.sources[0].rates, (std::map<QString, double>{{"/media/A", 15}, {"/media/B", 7}}));
    EXPECT_EQ(d.sources[1].state, QStringLiteral("paused"));
    EXPECT_TRUE(d.sources[1].rates.empty());
    // The analysing card went in as copying at 0.6, so its status overrides both the phase and the
    // fraction.
    EXPECT_EQ(d.sources[2].state, QStringLiteral("finishing"));
    EXPECT_EQ(d.sources[2].fraction, 1.0);
    EXPECT_TRUE(d.sources[2].rates.empty());
    ASSERT_EQ(d.disks.size(), 2u);
    EXPECT_EQ(d.disks[0].bytesPerSecond, 15);
    EXPECT_EQ(d.disks[1].bytesPerSecond, 7);
}

TEST(CopyFlow, RatesAreSummedPerDriveOverTheLanes)
{
    const CopyFlow::Diagram d = CopyFlow::build(
        {copying("1", {{"/media/A/Backup", 30e6}}), copying("2", {{"/media/A/Second", 20e6}, {"/media/B/Backup", 40e6}})}, kTwoDrives);
    EXPECT_EQ(d.disks[0].bytesPerSecond, 50e6);
    EXPECT_EQ(d.disks[1].bytesPerSecond, 40e6);
}

TEST(CopyFlow, OnlyTheSlowestDrivesUnderSixtyPercentOfTheFastestAreLimiting)
{
    struct Case {
        const char *name;
        std::vector<double> rates;
        std::vector<bool> limiting;
    };
    // The limit is strict: against 100e6 the line is 60e6, so 59e6 is marked and 60e6 is not. In
    // the last case 50e6 is also under the line, but 30e6 is slower, so 50e6 stays unmarked.
    const Case cases[] = {
        {"59 of 100", {100e6, 59e6}, {false, true}},
        {"60 of 100", {100e6, 60e6}, {false, false}},
        {"one positive drive", {10e6, 0}, {false, false}},
        {"a tie at the bottom", {50e6, 100e6, 50e6}, {true, false, true}},
        {"all idle", {0, 0}, {false, false}},
        {"middle drive not marked", {100e6, 30e6, 50e6}, {false, true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DiskInput> disks;
        std::vector<CardInput::Destination> destinations;
        for (size_t i = 0; i < c.rates.size(); ++i) {
            const QString path = QStringLiteral("/media/%1").arg(i);
            disks.push_back({path, path, {path + "/Backup"}});
            destinations.push_back({path + "/Backup", c.rates[i]});
        }
        const CopyFlow::Diagram d = CopyFlow::build({copying("c", destinations)}, disks);
        std::vector<bool> limiting;
        for (const CopyFlow::Disk &disk : d.disks)
            limiting.push_back(disk.limiting);
        EXPECT_EQ(limiting, c.limiting);
    }
}

TEST(CopyFlow, DashSpeedAndHeight)
{
    EXPECT_EQ(CopyFlow::targetDashSpeed(0), 0);
    EXPECT_EQ(CopyFlow::targetDashSpeed(-5), 0);
    EXPECT_DOUBLE_EQ(CopyFlow::targetDashSpeed(1.5e8), 125);
    // The speed has reached its cap here: ten times the rate still gives 220.
    EXPECT_DOUBLE_EQ(CopyFlow::targetDashSpeed(6e8), 220);
    EXPECT_DOUBLE_EQ(CopyFlow::targetDashSpeed(6e9), 220);
    EXPECT_EQ(CopyFlow::height(0, 0), 56);
    // The larger count sets the height at 56 a row: 3 × 56 = 168, and 4 × 56 = 224 below. With no
    // cards and no drives one row remains.
    EXPECT_EQ(CopyFlow::height(3, 2), 168);
    EXPECT_EQ(CopyFlow::height(1, 4), 224);
}

TEST(FlowClock, TickGivesTheCappedGapSinceThePreviousFrame)
{
    FlowClock clock;
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'000'000, Qt::UTC);
    EXPECT_EQ(clock.tick(std::nullopt), 0);
    EXPECT_EQ(clock.tick(t0), 0);   // the first frame
    EXPECT_DOUBLE_EQ(clock.tick(t0.addMSecs(50)), 0.05);
    // The previous frame was at 50 ms, so the gap is 5 s and is cut to 0.1.
    EXPECT_DOUBLE_EQ(clock.tick(t0.addMSecs(5050)), 0.1);
    EXPECT_EQ(clock.tick(t0), 0);   // earlier than the previous frame
    EXPECT_EQ(clock.tick(std::nullopt), 0);
    EXPECT_EQ(clock.tick(QVariant()), 0);
}

TEST(FlowClock, AdvanceEasesTowardTheTargetAndWrapsThePhase)
{
    FlowClock clock;
    EXPECT_EQ(clock.advance("l", 200, 0), 0);   // dt 0: nothing moves
    EXPECT_EQ(clock.advance("l", 200, 0), 0);
    // A step of 0.1 s closes 0.4 of the gap to the target, and the phase then moves at the new
    // speed: 0.1 × 80 = 8.
    EXPECT_DOUBLE_EQ(clock.advance("l", 200, 0.1), 0.1 * 0.4 * 200);   // speed 80 after one step
    const double before = clock.advance("l", 200, 0);
    EXPECT_DOUBLE_EQ(before, 8);
    EXPECT_DOUBLE_EQ(clock.advance("l", 200, 0.25), 8 + 0.25 * 200);   // reaches the target

    FlowClock wrap;
    // A step of a whole second closes the gap at once, with no overshoot.
    wrap.advance("w", 220, 1);   // speed 220, phase 220
    double phase = 0;
    for (int i = 0; i < 11; ++i)
        phase = wrap.advance("w", 220, 1);
    // Twelve steps of 220 make 2640, which wraps at 2600 to 40.
    EXPECT_DOUBLE_EQ(phase, std::fmod(12 * 220.0, 2600));
    EXPECT_LT(phase, 2600);
}

TEST(FlowClock, StopForgetsTheSpeedAndGivesTheLastPhase)
{
    FlowClock clock;
    EXPECT_EQ(clock.stop("none"), 0);
    clock.advance("l", 100, 1);
    EXPECT_DOUBLE_EQ(clock.stop("l"), 100);
    // The speed starts again from 0.
    EXPECT_DOUBLE_EQ(clock.advance("l", 100, 0.1), 100 + 0.1 * 40);
}

TEST(FlowBar, StripesStartBehindTheLeadingEdgeAndTravelForward)
{
    EXPECT_DOUBLE_EQ(FlowBarStripes::firstX(0, 8), -26);
    // One unit of phase moves the stripes by 26, folded into their period of 18: half a unit is
    // 13, a whole one is 26 - 18 = 8.
    EXPECT_DOUBLE_EQ(FlowBarStripes::firstX(0.5, 8), -18 - 8 + std::fmod(13.0, 18));
    EXPECT_DOUBLE_EQ(FlowBarStripes::firstX(1, 6), -18 - 6 + 8);
    const QList<QPolygonF> stripes = FlowBarStripes::stripes(100, 8, 0);
    ASSERT_FALSE(stripes.isEmpty());
    // Each stripe leans by the bar's height, 8, and is 9 wide, half the period.
    EXPECT_EQ(stripes.first(), QPolygonF({{-26, 8}, {-18, 0}, {-9, 0}, {-17, 8}}));
    // The last stripe starts at 82 and the next would start at 100, so the bar is covered to its
    // right end.
    EXPECT_LT(stripes.last().first().x(), 100);
    EXPECT_GE(stripes.last().first().x() + 18, 100);
}

TEST(FlowClock, TickSecondsIsTheFrameGapClampedToATenthOfASecond)
{
    FlowClock clock;
    EXPECT_EQ(clock.tickSeconds(std::nullopt), 0);
    EXPECT_EQ(clock.tickSeconds(10.0), 0);   // first frame
    EXPECT_NEAR(clock.tickSeconds(10.04), 0.04, 1e-12);
    EXPECT_DOUBLE_EQ(clock.tickSeconds(15.04), 0.1);   // a hidden window never makes it jump
    EXPECT_EQ(clock.tickSeconds(14.0), 0);             // a clock that went back
}
