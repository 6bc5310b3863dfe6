/*
 * Feeds writes with made-up times into a sliding window and checks the speed it reports. record()
 * adds or merges samples; rate() first drops the old ones, then divides the remaining bytes by the
 * time copying has run, capped at three seconds. No real clock is involved.
 */
#include <gtest/gtest.h>

#include "WriteSpeedWindow.h"

namespace {
constexpr int64_t MB = 1000 * 1000;

// Goes through record(), so samples given too close together would be merged.
WriteSpeedWindow windowWith(std::initializer_list<WriteSpeedWindow::Sample> samples)
{
    WriteSpeedWindow w;
    for (const auto &s : samples)
        w.record(s.time, s.bytes);
    return w;
}
} // namespace

TEST(WriteSpeedWindow, SpeedIsWindowBytesOverAtMostThreeSeconds)
{
    struct Case {
        const char *name;
        double copyStart, firstSample, now, expected;
    };
    // Each case records 30 MB. At 2.0 that is 30 / 2 = 15 MB/s; at 10.0 the span is capped, so 30
    // / 3 = 10.
    const Case cases[] = {
        {"2 s after copying began: over 2 s", 0, 0.5, 2.0, 15.0 * MB},
        {"10 s after copying began: over 3 s", 0, 8.5, 10.0, 10.0 * MB},
        {"copying began long ago, window starts later", 100, 108.5, 110.0, 10.0 * MB},
        {"first second of copying reports nothing", 0, 0.1, 0.9, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto w = windowWith({{c.firstSample, 10 * MB}, {c.firstSample + 0.5, 10 * MB}, {c.firstSample + 1.0, 10 * MB}});
        EXPECT_EQ(w.samples.size(), 3u);
        EXPECT_DOUBLE_EQ(w.rate(c.now, c.copyStart), c.expected);
    }
}

TEST(WriteSpeedWindow, DropsSamplesThreeSecondsOldOrOlder)
{
    auto w = windowWith({{1.0, 5 * MB}, {2.0, 7 * MB}, {4.5, 9 * MB}});
    // At 5.0 the sample at 2.0 is exactly 3 s old: it goes with the older one.
    EXPECT_DOUBLE_EQ(w.rate(5.0, 0), 9.0 * MB / 3);
    // rate() itself removes old samples, so this holds only after the call above.
    ASSERT_EQ(w.samples.size(), 1u);
    EXPECT_DOUBLE_EQ(w.samples.front().time, 4.5);
    // Everything old: no sample survives and the speed is 0.
    EXPECT_DOUBLE_EQ(w.rate(20.0, 0), 0);
    EXPECT_TRUE(w.samples.empty());
}

TEST(WriteSpeedWindow, MergesCloseWritesAndIgnoresEmptyOnes)
{
    WriteSpeedWindow w;
    w.record(1.00, 0);
    EXPECT_TRUE(w.samples.empty());
    w.record(1.00, 100);
    w.record(1.05, 50);    // 0.05 s later: same sample
    w.record(1.15, 25);    // 0.15 s after the sample began: a new one
    w.record(1.20, 0);
    ASSERT_EQ(w.samples.size(), 2u);
    // 100 + 50, kept under the time of the first write.
    EXPECT_EQ(w.samples[0].bytes, 150);
    EXPECT_DOUBLE_EQ(w.samples[0].time, 1.00);
    EXPECT_EQ(w.samples[1].bytes, 25);
}
