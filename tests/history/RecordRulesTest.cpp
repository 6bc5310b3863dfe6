/*
 * Checks the wording that history views show for proxy batches, times, paths and thumbnails.
 * RecordText functions take plain typed values, while a RecordRules object takes the QVariant maps
 * and lists a view holds. Where both forms are tested, the same input is expected to give the same
 * text, so a change to the wording must reach both. The tests share no state, and expected strings
 * are compared whole, punctuation included.
 */
#include "RecordRules.h"

#include "TimeZoneScope.h"

#include <QSet>
#include <QVariantMap>

#include <gtest/gtest.h>

TEST(RecordRules, ProxySummaryCountsReadySkippedFailedAndCancelled)
{
    struct Case {
        QStringList statuses;
        const char *summary;
        bool allReady;
    };
    // Ready means generated or alreadyExists, while skipped means alreadyExists or
    // unsupportedFormat, so one file can count as both. In the fourth row three of five are ready,
    // one is skipped and one failed, giving 3/5. Counts of zero are left out of the text, and the
    // plain "generated" wording appears only when nothing was skipped, failed or cancelled.
    const Case cases[] = {
        {{"generated", "generated", "generated"}, "代理已生成", true},
        // Found already made: ready, but the batch skipped them and made nothing new.
        {{"generated", "generated", "alreadyExists", "generated", "alreadyExists"}, "代理 5/5，2 个跳过", true},
        {{"alreadyExists", "alreadyExists", "alreadyExists", "alreadyExists", "alreadyExists", "alreadyExists"}, "代理 6/6，6 个跳过", true},
        {{"generated", "generated", "generated", "unsupportedFormat", "failed"}, "代理 3/5，1 个跳过，1 个失败", false},
        {{"generated", "cancelled", "generated", "cancelled"}, "代理 2/4，2 个取消", false},
        {{"failed", "failed", "failed"}, "代理 0/3，3 个失败", false},
    };
    RecordRules rules;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(RecordText::proxySummary(c.statuses), QString::fromUtf8(c.summary));
        QVariantList proxies;
        for (const QString &s : c.statuses)
            proxies << QVariantMap{{"status", s}, {"sourcePath", "/x"}};
        EXPECT_EQ(rules.proxySummary(proxies), QString::fromUtf8(c.summary));
        EXPECT_EQ(rules.proxiesAllReady(proxies), c.allReady);
    }
}

TEST(RecordRules, ChipTitleTakesTheFirstRuleThatApplies)
{
    const RecordText::ActiveProxy a001{"A001", 2, 5};
    // The arguments stay the same while the flags are switched off one by one, so each line shows
    // which rule wins: finished, then cancelling, then the active card's 2/5, and last the
    // session's 3/12.
    EXPECT_EQ(RecordText::proxyChipTitle(true, true, a001, 3, 12), QStringLiteral("查看代理结果"));
    EXPECT_EQ(RecordText::proxyChipTitle(false, true, a001, 3, 12), QStringLiteral("正在取消代理…"));
    EXPECT_EQ(RecordText::proxyChipTitle(false, false, a001, 3, 12), QStringLiteral("正在生成代理 · A001 2/5"));
    EXPECT_EQ(RecordText::proxyChipTitle(false, false, std::nullopt, 3, 12), QStringLiteral("正在生成代理 · 3/12"));

    // As the views hand it over: an active record without a job counts as none.
    RecordRules rules;
    // The session's progress is the length of its results list over its total: three entries of 12
    // read as 3/12.
    const QVariantMap session{{"id", "s"}, {"total", 12}, {"results", QVariantList{1, 2, 3}}, {"cancelling", false}};
    const QVariantMap record{{"id", "r1"}, {"cardName", "A001"}};
    const QVariantMap jobs{{"r1", QVariantMap{{"total", 5}, {"completed", 2}}}};
    EXPECT_EQ(rules.proxyChipTitle(session, record, jobs), QStringLiteral("正在生成代理 · A001 2/5"));
    EXPECT_EQ(rules.proxyChipTitle(session, record, QVariantMap()), QStringLiteral("正在生成代理 · 3/12"));
    // A null record must fall back to the session count too, even though jobs has an entry.
    EXPECT_EQ(rules.proxyChipTitle(session, QVariant(), jobs), QStringLiteral("正在生成代理 · 3/12"));
}

TEST(RecordRules, CardLineAndSheetRows)
{
    EXPECT_EQ(RecordText::proxyCardLine(true, true, 2, 5), QStringLiteral("正在取消代理…"));
    EXPECT_EQ(RecordText::proxyCardLine(false, true, 2, 5), QStringLiteral("代理 2/5"));
    // With neither flag set the card is queued, and its 0/5 is not shown.
    EXPECT_EQ(RecordText::proxyCardLine(false, false, 0, 5), QStringLiteral("代理排队中"));

    EXPECT_EQ(RecordText::proxyRowStatus("alreadyExists", "已存在"), QStringLiteral("已存在"));
    EXPECT_EQ(RecordText::proxyRowStatus("failed", "解码失败"), QStringLiteral("失败 · 解码失败"));
    EXPECT_EQ(RecordText::proxyRowStatus("unsupportedFormat", ""), QStringLiteral("已跳过"));
    EXPECT_EQ(RecordText::proxyRowStatus("cancelled", ""), QStringLiteral("已取消"));
    EXPECT_EQ(RecordText::proxyRowStatus("generated", ""), QStringLiteral("已生成"));

    const QStringList backups{"/media/RAID/P/A001", "/media/T7/P/A001"};
    // Only the first backup's root is cut off; a file under the second keeps its full path.
    EXPECT_EQ(RecordText::proxyRowPath("/media/RAID/P/A001/CLIP/C1.MXF", backups), QStringLiteral("CLIP/C1.MXF"));
    EXPECT_EQ(RecordText::proxyRowPath("/media/T7/P/A001/CLIP/C1.MXF", backups), QStringLiteral("/media/T7/P/A001/CLIP/C1.MXF"));
    // A0010 begins with the text A001 but is another folder, so the match has to end at a path
    // separator.
    EXPECT_EQ(RecordText::proxyRowPath("/media/RAID/P/A0010/C1.MXF", backups), QStringLiteral("/media/RAID/P/A0010/C1.MXF"));
    EXPECT_EQ(RecordText::proxyRowPath("/media/RAID/P/A001/C1.MXF", {}), QStringLiteral("/media/RAID/P/A001/C1.MXF"));
}

TEST(RecordRules, TimesAndBadgeDatesInTheCurrentZone)
{
    // POSIX zone strings count hours west of Greenwich, so CST-8 is eight hours ahead of UTC.
    TimeZoneScope zone("CST-8");
    const QDateTime start = QDateTime::fromString("2025-12-31T01:41:07Z", Qt::ISODate);   // 09:41 in UTC+8
    EXPECT_EQ(RecordText::rowTime(start, true), QStringLiteral("09:41"));
    EXPECT_EQ(RecordText::rowTime(start, false), QStringLiteral("12/31 09:41"));
    EXPECT_EQ(RecordText::badgeDate(QDateTime::fromString("2026-03-05T04:00:00Z", Qt::ISODate)), QStringLiteral("3/5"));
}

TEST(RecordRules, ClipStripDropsUnreadableThumbnailsOfTheFirstSix)
{
    QStringList names;
    for (int i = 1; i <= 10; ++i)
        names << QStringLiteral("t%1.jpg").arg(i);
    // The limit of six applies before the filter: t2 is dropped from t1 to t6 and t7 does not take
    // its place, leaving five.
    const QStringList shown = RecordText::clipStrip(names, [](const QString &n) { return n != QLatin1String("t2.jpg"); });
    EXPECT_EQ(shown, (QStringList{"t1.jpg", "t3.jpg", "t4.jpg", "t5.jpg", "t6.jpg"}));
    EXPECT_TRUE(RecordText::clipStrip(names, [](const QString &) { return false; }).isEmpty());
}
