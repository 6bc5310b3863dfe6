/*
 * Pins how ProjectView groups a project's entries under day headings and in what order it lists
 * them. starts() names each time by its position, so an expected heading under "0" or "1" says
 * which entry of the list carries it. The grouping works in local time, so a test of days sets its
 * TimeZoneScope before it builds or groups the times. The ordering test feeds a summary of local
 * cards and cloud records through entries() and its QVariant form, entriesValue().
 */
#include "ProjectDays.h"

#include "TimeZoneScope.h"

#include <gtest/gtest.h>

namespace {

QDateTime local(int y, int m, int d, int h = 12, int min = 0) { return QDateTime(QDate(y, m, d), QTime(h, min)); }

QList<std::pair<QString, QDateTime>> starts(const QList<QDateTime> &times)
{
    QList<std::pair<QString, QDateTime>> out;
    for (const QDateTime &t : times)
        out.append({QString::number(out.size()), t});
    return out;
}

using Days = QHash<QString, ProjectView::Day>;

} // namespace

TEST(ProjectView, DaysHeadTheFirstEntryOfEachLocalDay)
{
    TimeZoneScope tz("Asia/Shanghai");
    struct Case {
        const char *name;
        QList<QDateTime> times;
        Days days;
    };
    // Built after the zone is set, since local() makes times in whatever zone is current. A
    // heading sits under the first entry of its day with that day's count: 8:00, 9:00 and 23:00
    // give one heading, at "0", counting 3.
    const Case cases[] = {
        {"one year: short titles", {local(2026, 12, 9), local(2026, 3, 5)},
         {{"0", {"12月9日", "周三 · 1 张"}}, {"1", {"3月5日", "周四 · 1 张"}}}},
        {"two years: long titles", {local(2025, 12, 31), local(2026, 12, 9)},
         {{"0", {"2025年12月31日", "周三 · 1 张"}}, {"1", {"2026年12月9日", "周三 · 1 张"}}}},
        {"three on one day", {local(2026, 12, 9, 8), local(2026, 12, 9, 9), local(2026, 12, 9, 23)},
         {{"0", {"12月9日", "周三 · 3 张"}}}},
        {"midnight between them", {local(2026, 12, 8, 23, 59), local(2026, 12, 9, 0, 1)},
         {{"0", {"12月8日", "周二 · 1 张"}}, {"1", {"12月9日", "周三 · 1 张"}}}},
        {"empty", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProjectView::days(starts(c.times)), c.days);
    }
}

TEST(ProjectView, TheDayBoundaryIsLocalMidnightNotUTC)
{
    TimeZoneScope tz("Asia/Tokyo");
    // 23:30 and 00:30 UTC are 08:30 and 09:30 the next morning in Tokyo: one day.
    const QDateTime a(QDate(2026, 12, 8), QTime(23, 30), Qt::UTC), b(QDate(2026, 12, 9), QTime(0, 30), Qt::UTC);
    const Days days = ProjectView::days(starts({a, b}));
    ASSERT_EQ(days.size(), 1);
    EXPECT_EQ(days["0"].title, "12月9日");
}

TEST(ProjectView, EntriesAreLocalThenCloudInOneStableOrderByStart)
{
    // L1 and C1 share this millisecond and C0 is 123 ms earlier. The tie goes to the local card,
    // and L2, listed first, sorts last.
    const QDateTime same = QDateTime::fromMSecsSinceEpoch(1765000000123, Qt::UTC);
    const QVariantMap summary{
        {"cards", QVariantList{QVariantMap{{"id", "L2"}, {"start", same.addSecs(60)}}, QVariantMap{{"id", "L1"}, {"start", same}}}},
        {"cloud", QVariantList{QVariantMap{{"id", "C1"}, {"startedAt", qint64(1765000000123)}},
                               QVariantMap{{"id", "C0"}, {"startedAt", qint64(1765000000000)}}}},
    };
    const QList<ProjectView::Entry> entries = ProjectView::entries(summary);
    QStringList ids;
    for (const auto &e : entries)
        ids << e.id;
    EXPECT_EQ(ids, (QStringList{"C0", "L1", "C1", "L2"}));
    EXPECT_TRUE(entries[2].local.isNull() && entries[2].cloud.isValid());
    EXPECT_DOUBLE_EQ(ProjectView::entriesValue(summary)[2].toMap()["startSeconds"].toDouble(), 1765000000.123);
    EXPECT_TRUE(ProjectView::entries({}).isEmpty());
}

TEST(ProjectView, AOneCardReportIsNamedAfterItsProjectAndCard)
{
    EXPECT_EQ(ProjectView::cardReportTitle({{"projectName", "A"}, {"cardName", "B001"}}), "A_B001");
}
