/*
 * Checks the share sheet's text helpers through static calls, and its actions against a fake
 * synchroniser that records each call and ends it when the test says so. The order in which two
 * overlapping calls end is therefore the test's choice. The copied mark is timed on a clock moved
 * by hand, while the clipboard is the application's real one.
 */
#include "ShareSheet.h"

#include "FakeProjectSync.h"
#include "HandClock.h"
#include "QmlHarness.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

TEST(ShareSheet, ExpiryIsTheLocalDayOfTheInstant)
{
    struct Case {
        const char *tz, *expiresAt, *shown;
    };
    // 16:30 UTC is 01:30 the next day in Tokyo, so one instant shows as 3月5日 or 3月6日. 08:00 at
    // +09:00 is 23:00 UTC the day before. A date without a time falls back like garbage does.
    const Case cases[] = {
        {"UTC", "2026-03-05T16:30:00Z", "3月5日"},
        {"Asia/Tokyo", "2026-03-05T16:30:00Z", "3月6日"},
        {"Asia/Tokyo", "2026-03-05T16:30:00.000Z", "3月6日"},
        {"UTC", "2026-01-31T08:00:00.250+09:00", "1月30日"},
        {"UTC", "garbage", "7 天内"},
        {"UTC", "", "7 天内"},
        {"UTC", "2026-03-05", "7 天内"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.expiresAt);
        TimeZoneScope tz(c.tz);
        EXPECT_EQ(ShareSheet::expiry(QString::fromUtf8(c.expiresAt)), QString::fromUtf8(c.shown));
    }
}

TEST(ShareSheet, MemberRowEndsByTheFirstRuleThatApplies)
{
    EXPECT_EQ(ShareSheet::trailing("owner", "owner"), "owner");
    EXPECT_EQ(ShareSheet::trailing("owner", "member"), "owner");
    EXPECT_EQ(ShareSheet::trailing("member", "member"), "none");
    EXPECT_EQ(ShareSheet::trailing("member", "owner"), "remove");
    EXPECT_EQ(ShareSheet::trailing("member", ""), "remove");
}

TEST(ShareSheet, OneBusyFlagThatAnyEndClearsAndAFailureShownUntilTheNextRun)
{
    FakeProjectSync sync;
    ShareSheet sheet;
    sheet.setSync(&sync);
    sheet.setProjectID("P1");
    sheet.share();
    // Sent while share() is still running: busy does not hold back a second action.
    sheet.removeMember("u2");
    ASSERT_EQ(sync.calls.size(), 2);
    EXPECT_EQ(sync.calls[0].args, QStringList{"P1"});
    EXPECT_EQ(sync.calls[1].args, (QStringList{"u2", "P1"}));
    EXPECT_TRUE(sheet.busy());
    FakeProjectSync::fail(sync.calls[1], "本机找不到这个项目");
    EXPECT_FALSE(sheet.busy());   // one flag: the first end clears it
    EXPECT_EQ(sheet.error(), "本机找不到这个项目");
    FakeProjectSync::finish(sync.calls[0]);
    EXPECT_EQ(sheet.error(), "本机找不到这个项目");
    // Starting an action wipes the old error; the late success of share() did not.
    sheet.stopInvite();
    EXPECT_TRUE(sheet.error().isEmpty());
}

TEST(ShareSheet, WithoutASynchroniserEveryActionEndsAtOnce)
{
    ShareSheet sheet;
    sheet.share();
    EXPECT_FALSE(sheet.busy());
    EXPECT_TRUE(sheet.error().isEmpty());
}

TEST(ShareSheet, CopyPutsTheCodeOnTheClipboardForOnePointSixSeconds)
{
    HandClock clock;
    ShareSheet sheet(clock);
    sheet.copy("ABCDE-FGHJK");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ABCDE-FGHJK");
    EXPECT_TRUE(sheet.copied());
    clock.advance(0.8);
    sheet.copy("ABCDE-FGHJK");   // halfway through: the first copy's reset still ends it
    EXPECT_TRUE(sheet.copied());
    clock.advance(ShareSheet::kCopiedMs / 1000.0 - 0.8 - 0.001);
    EXPECT_TRUE(sheet.copied());
    clock.advance(0.002);
    EXPECT_FALSE(sheet.copied());   // before the second copy's own time is up
    sheet.copy("LMNPQ-RSTUV");
    // The third copy began 1 ms after kCopiedMs, and the second's reset is due 0.8 s after it.
    clock.advance(0.8);
    EXPECT_FALSE(sheet.copied());   // the second copy's reset ended the third's mark
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "LMNPQ-RSTUV");
}
