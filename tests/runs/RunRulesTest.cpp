#include "RunRules.h"

#include <QVariant>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(RunRules, SpeedShowsADashUnlessAboveZeroElseTheWholeRateInBytes)
{
    struct Case {
        double speed;
        const char *text;
    };
    const Case cases[] = {
        {0, "—"}, {-1, "—"}, {std::nan(""), "—"}, {999.9, "999 B/s"}, {1'234'567.8, "1.23 MB/s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        EXPECT_EQ(RunText::speed(c.speed), QString::fromUtf8(c.text));
        EXPECT_EQ(RunRules().speedText(c.speed), QString::fromUtf8(c.text));
    }
}

TEST(RunRules, TimeLeftIsADashWithoutAValueElseHoursMinutesSeconds)
{
    RunRules rules;
    EXPECT_EQ(rules.timeLeftText(QVariant()), QStringLiteral("—"));
    EXPECT_EQ(rules.timeLeftText(QVariant::fromValue(nullptr)), QStringLiteral("—"));
    EXPECT_EQ(rules.timeLeftText(3725.4), QStringLiteral("01:02:05"));
    EXPECT_EQ(rules.timeLeftText(0.0), QStringLiteral("00:00:00"));   // an analysing card
    EXPECT_EQ(rules.timeLeftAccessible(QVariant()), QStringLiteral("剩余时间 未知"));
    EXPECT_EQ(rules.timeLeftAccessible(3725.4), QStringLiteral("剩余时间 01:02:05"));
}

TEST(RunRules, PauseReasonsComeOncePerTextInCodePointOrderFromRunningCardsOnly)
{
    const std::vector<RunText::PauseInput> cards{
        {"running", "paused", "等待 B 重新连接"},
        {"running", "paused", "等待 A 重新连接"},
        {"running", "paused", "等待 B 重新连接"},
        {"queued", "paused", "等待 C 重新连接"},      // not running: nothing
        {"running", "copying", "等待 D 重新连接"},    // not paused: nothing
        {"running", "paused", ""},                   // paused without a reason
        {"running", "paused", QString::fromUcs4(U"\U0001F4BE 盘")},
        {"running", "paused", QString::fromUcs4(U"\uFF21 盘")},
    };
    // U+FF21 sorts before U+1F4BE by code point, though not by UTF-16 unit.
    EXPECT_EQ(RunText::pauseReasons(cards),
              (QStringList{"等待 A 重新连接", "等待 B 重新连接", QString::fromUcs4(U"\uFF21 盘"), QString::fromUcs4(U"\U0001F4BE 盘")}));
}

TEST(RunRules, ParallelismCaption)
{
    EXPECT_EQ(RunText::parallelism(1, false), QStringLiteral("逐张拷贝"));
    EXPECT_EQ(RunText::parallelism(2, false), QStringLiteral("每次同时拷 2 张"));
    EXPECT_EQ(RunText::parallelism(2, true), QStringLiteral("正在取消…"));
    EXPECT_EQ(RunText::parallelism(1, true), QStringLiteral("正在取消…"));
}

TEST(RunRules, StagesTintsAndPercentOfTheRows)
{
    EXPECT_EQ(RunText::rowStage(true, "running", "拷贝并校验"), QStringLiteral("正在取消…"));
    EXPECT_EQ(RunText::rowStage(true, "queued", "排队中"), QStringLiteral("排队中"));
    EXPECT_EQ(RunText::rowStage(false, "running", "拷贝并校验"), QStringLiteral("拷贝并校验"));
    EXPECT_EQ(RunText::singleStage(true, "paused", "拷贝并校验"), QStringLiteral("正在取消…"));
    EXPECT_EQ(RunText::singleStage(false, "paused", "拷贝并校验"), QStringLiteral("已暂停"));
    EXPECT_EQ(RunText::singleStage(false, "copying", "拷贝并校验"), QStringLiteral("拷贝并校验"));

    struct Case {
        const char *status, *phase, *tint;
        bool tinted;
    };
    const Case cases[] = {
        {"running", "copying", "amber", false}, {"running", "paused", "amber", true}, {"failed", "copying", "bad", true},
        {"completed", "finishing", "good", true}, {"queued", "scanning", "amber", false}, {"analyzing", "finishing", "amber", false},
        {"cancelled", "copying", "amber", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(RunText::rowTint(c.status), QString::fromLatin1(c.tint));
        EXPECT_EQ(RunText::rowStageTinted(c.status, c.phase), c.tinted);
    }
    EXPECT_EQ(RunText::rowPercent(0.999), QStringLiteral("99%"));
    EXPECT_EQ(RunText::rowPercent(1), QStringLiteral("100%"));
    EXPECT_EQ(RunText::rowPercent(std::nan("")), QStringLiteral("0%"));
}

TEST(RunRules, DiagramPlateTexts)
{
    EXPECT_EQ(RunText::sourceStatus("scanning", 0), QStringLiteral("扫描中"));
    EXPECT_EQ(RunText::sourceStatus("copying", 0.005), QStringLiteral("拷贝并校验 0%"));
    EXPECT_EQ(RunText::sourceStatus("copying", 0.427), QStringLiteral("拷贝并校验 42%"));
    EXPECT_EQ(RunText::sourceStatus("paused", 0.4), QStringLiteral("等待重新连接"));
    EXPECT_EQ(RunText::sourceStatus("finishing", 1), QStringLiteral("收尾"));
    EXPECT_EQ(RunText::diskRate(59'000'000), QStringLiteral("59.0 MB/s"));
    EXPECT_EQ(RunText::diskRate(123'456'789), QStringLiteral("123.5 MB/s"));
    EXPECT_EQ(RunText::diskRate(0), QStringLiteral("— MB/s"));
    EXPECT_EQ(RunText::diskRate(std::nan("")), QStringLiteral("— MB/s"));
}
