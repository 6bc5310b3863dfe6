/*
 * Merges a project's local cards and cloud summaries into one list by start, and works out which
 * entry opens each calendar day. entries() builds the list and days() the headings, keyed by entry
 * id so that a view can join the two. entriesValue() and daysValue() do the same in variant maps
 * for QML.
 */
#include "ProjectDays.h"

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <optional>

namespace ProjectView {

QList<Entry> entries(const QVariantMap &summary)
{
    QList<Entry> out;
    for (const QVariant &card : summary.value(QStringLiteral("cards")).toList()) {
        const QVariantMap c = card.toMap();
        out.append({c.value(QStringLiteral("id")).toString(), c.value(QStringLiteral("start")).toDateTime(), card, {}});
    }
    for (const QVariant &cloud : summary.value(QStringLiteral("cloud")).toList()) {
        const QVariantMap c = cloud.toMap();
        const qint64 ms = c.value(QStringLiteral("startedAt")).toLongLong();
        out.append({c.value(QStringLiteral("id")).toString(), QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), {}, cloud});
    }
    std::stable_sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.start < b.start; });
    return out;
}

QHash<QString, Day> days(const QList<std::pair<QString, QDateTime>> &starts)
{
    const QLocale zh(QLocale::Chinese, QLocale::China);
    QSet<int> years;
    QList<QDate> local;
    for (const auto &[id, start] : starts) {
        // Cloud starts are in UTC, so the day is taken after conversion: 23:30 UTC on 3 May falls
        // on 4 May at UTC+8.
        local << start.toLocalTime().date();
        years << local.last().year();
    }
    // A second local year puts the year into every title, not just the odd one out: 31 December
    // 2023 with 1 January 2024 gives 2023年12月31日 and 2024年1月1日.
    const QString format = years.size() >= 2 ? QStringLiteral("yyyy年M月d日") : QStringLiteral("M月d日");
    QHash<QString, Day> out;
    std::optional<QDate> last;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const QDate day = local[i];
        // Starts on 3, 3 and 4 May get headings at indexes 0 and 2, counting 2 and 1.
        if (last == day)
            continue;
        last = day;
        // Counts over the whole list, not just the run, so input out of order would give a day
        // several headings, each with the full count.
        const auto n = std::count(local.cbegin(), local.cend(), day);
        out.insert(starts[i].first, {zh.toString(day, format),
                                     zh.toString(day, QStringLiteral("ddd")) + QStringLiteral(" · ")
                                         + QString::number(n) + QStringLiteral(" 张")});
    }
    return out;
}

QString cardReportTitle(const QVariantMap &record)
{
    return record.value(QStringLiteral("projectName")).toString() + QLatin1Char('_')
        + record.value(QStringLiteral("cardName")).toString();
}

QVariantList entriesValue(const QVariantMap &summary)
{
    QVariantList out;
    for (const Entry &e : entries(summary))
        out << QVariantMap{{QStringLiteral("id"), e.id}, {QStringLiteral("start"), e.start},
                           {QStringLiteral("local"), e.local}, {QStringLiteral("cloud"), e.cloud},
                           {QStringLiteral("startSeconds"), e.start.toMSecsSinceEpoch() / 1000.0}};
    return out;
}

QVariantMap daysValue(const QVariantList &entries)
{
    QList<std::pair<QString, QDateTime>> starts;
    for (const QVariant &e : entries) {
        const QVariantMap m = e.toMap();
        starts.append({m.value(QStringLiteral("id")).toString(), m.value(QStringLiteral("start")).toDateTime()});
    }
    QVariantMap out;
    const QHash<QString, Day> found = days(starts);
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        out.insert(it.key(), QVariantMap{{QStringLiteral("title"), it->title}, {QStringLiteral("detail"), it->detail}});
    return out;
}

} // namespace ProjectView
