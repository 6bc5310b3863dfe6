/*
 * Checks timecode text against known frame counts, and that unusable rates give no result.
 */
#include "SMPTETimecode.h"

#include <gtest/gtest.h>

TEST(SMPTETimecode, FormatsTheReferenceTable)
{
    struct Case { uint64_t frames, fps; bool df, wrap; const char *text; };
    // Drop-frame at 30 fps skips numbers 00 and 01 each minute except every tenth, so 1800 reads
    // 00:01:00;02 and ten minutes take 18000 - 18 = 17982 frames. At 60 fps four numbers are
    // skipped.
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
    // Wrapping has no say in whether a rate is refused.
    for (bool wrap : {false, true}) {
        EXPECT_FALSE(SMPTETimecode::format(100, 24, true, wrap));
        EXPECT_FALSE(SMPTETimecode::format(100, 0, false, wrap));
        EXPECT_FALSE(SMPTETimecode::format(100, 25, true, wrap));
    }
}
