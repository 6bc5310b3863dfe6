/*
 * Checks SMPTETimecode::format, which turns a frame count, a nominal rate, a drop-frame choice and
 * a 24-hour-wrap choice into a label, or into nothing for rates it refuses. Fixed pairs pin known
 * labels, a sweep compares whole days with libavutil, and the last test derives minute starts by
 * arithmetic. The tests share no state.
 */
#include "SMPTETimecode.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

TEST(SMPTETimecode, FormatsTheReferenceTable)
{
    struct Case { uint64_t frames, fps; bool df, wrap; const char *text; };
    // Drop-frame skips labels, not pictures: frame 1799 is ;29 and frame 1800 is ;02, as ;00 and
    // ;01 are left out. Ten minutes hold 1800 + 9 * 1798 = 17982 frames, so a day holds 144 *
    // 17982 = 2589408, the count that wraps to zero.
    const Case cases[] = {
        {0, 25, false, true, "00:00:00:00"},
        {1799, 30, true, false, "00:00:59;29"},
        {1800, 30, true, false, "00:01:00;02"},
        {5394, 30, true, false, "00:02:59;28"},
        {17982, 30, true, false, "00:10:00;00"},
        {107892, 30, true, false, "01:00:00;00"},
        {2589407, 30, true, true, "23:59:59;29"},
        {2589408, 30, true, true, "00:00:00;00"},
        {3600, 60, true, false, "00:01:00;04"},
        {2160000, 25, false, false, "24:00:00:00"},
        {2160000, 25, false, true, "00:00:00:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SMPTETimecode::format(c.frames, c.fps, c.df, c.wrap), QString::fromLatin1(c.text));
    }
}

TEST(SMPTETimecode, RefusesZeroRateAndDropFrameOffMultiplesOf30)
{
    for (bool wrap : {false, true}) {
        EXPECT_FALSE(SMPTETimecode::format(100, 24, true, wrap));
        EXPECT_FALSE(SMPTETimecode::format(100, 0, false, wrap));
        EXPECT_FALSE(SMPTETimecode::format(100, 25, true, wrap));
    }
}

extern "C" {
#include <libavutil/timecode.h>
}

// libavutil's own timecode writer is the independent oracle: every frame of a day, and the
// first ten minutes of the next (the 24-hour wrap), must read the same. One thread per rate
// keeps the run short.
TEST(SMPTETimecode, AgreesWithLibavutilOverAWholeDay)
{
    struct Case { uint64_t fps; bool df; AVRational rate; std::vector<std::string> mismatches; };
    // Each thread holds a reference to one element and appends only to its mismatches, so no lock
    // is needed, but the array must outlive the threads and be read after the joins.
    Case cases[] = {
        {30, true, {30000, 1001}, {}}, {60, true, {60000, 1001}, {}}, {24, false, {24, 1}, {}},
        {25, false, {25, 1}, {}},      {30, false, {30, 1}, {}},
    };
    std::vector<std::thread> threads;
    for (Case &c : cases)
        threads.emplace_back([&c] {
            AVTimecode tc;
            const int flags = AV_TIMECODE_FLAG_24HOURSMAX | (c.df ? AV_TIMECODE_FLAG_DROPFRAME : 0);
            if (av_timecode_init(&tc, c.rate, flags, 0, nullptr) != 0) {
                c.mismatches.push_back("av_timecode_init refused the rate");
                return;
            }
            // Labels are dropped in 54 minutes of each hour, 1296 a day, fps / 15 at a time: at 30
            // the day is 2592000 - 2592 = 2589408 frames.
            const uint64_t day = c.fps * 86400 - (c.df ? 1296 * (c.fps / 15) : 0);
            for (uint64_t f = 0; f < day + c.fps * 600; ++f) {
                char theirs[AV_TIMECODE_STR_SIZE];
                av_timecode_make_string(&tc, theirs, int(f));
                const auto ours = SMPTETimecode::format(f, c.fps, c.df, true);
                if ((!ours || *ours != QLatin1StringView(theirs)) && c.mismatches.size() < 5)
                    c.mismatches.push_back("frame " + std::to_string(f) + ": ours " + (ours ? ours->toStdString() : "none")
                                           + ", libavutil " + theirs);
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (const Case &c : cases)
        EXPECT_TRUE(c.mismatches.empty()) << c.fps << (c.df ? " DF: " : " NDF: ") << testing::PrintToString(c.mismatches);
}

TEST(SMPTETimecode, DropFrameSkipsLabelsOnlyOffTenthMinutes)
{
    // Minute 12 starts at 17982 + 1800 + 1 * 1798 = 21580; minute 10 starts at 17982 exactly and
    // keeps its ;00 label.
    for (uint64_t minute = 1; minute < 60; ++minute) {
        // The first real frame of each minute at 30 DF.
        const uint64_t f = minute / 10 * 17982 + (minute % 10 ? 1800 + (minute % 10 - 1) * 1798 : 0);
        const QString label = *SMPTETimecode::format(f, 30, true, false);
        SCOPED_TRACE(label.toStdString());
        EXPECT_TRUE(label.endsWith(minute % 10 ? QStringLiteral(":00;02") : QStringLiteral(":00;00")));
    }
    // Without the wrap the hours run past 24 and may take three digits.
    EXPECT_EQ(SMPTETimecode::format(25ull * 3600 * 101, 25, false, false), "101:00:00:00");
}
