/*
 * Turns proxy statuses, times, paths and thumbnail names into the short texts and lists that a
 * card's row shows. The functions in RecordText take plain values and hold the wording and the
 * order of cases. The RecordRules methods unpack the maps and lists QML passes and hand the plain
 * parts on. Nothing is kept between calls: a result depends on the arguments, and for times also
 * on the current time zone.
 */
#include "RecordRules.h"

#include <QLocale>
#include <QVariantMap>

#include <cmath>

namespace RecordText {

bool proxyReady(const QString &status)
{
    return status == QLatin1String("generated") || status == QLatin1String("alreadyExists");
}

// With two generated and one each of alreadyExists, unsupportedFormat and cancelled, the result is
// "代理 3/5，2 个跳过，1 个取消". An empty list takes the first return, since 0 ready equals 0 in total.
QString proxySummary(const QStringList &statuses)
{
    const qsizetype total = statuses.size();
    qsizetype ready = 0, existing = 0, unsupported = 0, failed = 0;
    for (const QString &s : statuses) {
        ready += proxyReady(s);
        existing += s == QLatin1String("alreadyExists");
        unsupported += s == QLatin1String("unsupportedFormat");
        failed += s == QLatin1String("failed");
    }
    // Made, every one: a proxy that already stood there was skipped, as the batch counts it.
    if (ready == total && existing == 0)
        return QStringLiteral("代理已生成");
    QStringList parts{QStringLiteral("代理 %1/%2").arg(ready).arg(total)};
    // An existing proxy counts both as ready and as skipped, so the numbers shown can add up to
    // more than the total.
    if (const qsizetype skipped = existing + unsupported; skipped >= 1)
        parts << QStringLiteral("%1 个跳过").arg(skipped);
    if (failed >= 1)
        parts << QStringLiteral("%1 个失败").arg(failed);
    // Cancelled is what remains, so a status none of the counters knows lands here too. `existing`
    // is not subtracted because `ready` already holds it.
    if (const qsizetype cancelled = total - ready - unsupported - failed; cancelled >= 1)
        parts << QStringLiteral("%1 个取消").arg(cancelled);
    return parts.join(QStringLiteral("，"));
}

// The order of the tests is the priority: a finished batch shows its result even if it was being
// cancelled. With an active card the numbers are that card's own, otherwise they are the whole
// batch's.
QString proxyChipTitle(bool finished, bool cancelling, const std::optional<ActiveProxy> &active, int results, int total)
{
    if (finished)
        return QStringLiteral("查看代理结果");
    if (cancelling)
        return QStringLiteral("正在取消代理…");
    if (active)
        return QStringLiteral("正在生成代理 · %1 %2/%3").arg(active->cardName).arg(active->completed).arg(active->total);
    return QStringLiteral("正在生成代理 · %1/%2").arg(results).arg(total);
}

QString proxyCardLine(bool cancelling, bool active, int completed, int total)
{
    if (cancelling)
        return QStringLiteral("正在取消代理…");
    if (active)
        return QStringLiteral("代理 %1/%2").arg(completed).arg(total);
    return QStringLiteral("代理排队中");
}

QString proxyRowStatus(const QString &status, const QString &message)
{
    QString label;
    if (status == QLatin1String("generated"))
        label = QStringLiteral("已生成");
    else if (status == QLatin1String("alreadyExists"))
        label = QStringLiteral("已存在");
    else if (status == QLatin1String("unsupportedFormat"))
        label = QStringLiteral("已跳过");
    else if (status == QLatin1String("cancelled"))
        label = QStringLiteral("已取消");
    else
        label = QStringLiteral("失败");
    // A message that only repeats the label would read twice, as in "失败 · 失败".
    if (message.isEmpty() || message == label)
        return label;
    return label + QStringLiteral(" · ") + message;
}

QString proxyRowPath(const QString &sourcePath, const QStringList &destinations)
{
    if (destinations.isEmpty())
        return sourcePath;
    // The slash belongs to the prefix so that only whole folder names match: below "/mnt/A",
    // "/mnt/A/x/1.mov" becomes "x/1.mov", while "/mnt/AB/1.mov" stays whole.
    const QString prefix = destinations.first() + u'/';
    return sourcePath.startsWith(prefix) ? sourcePath.mid(prefix.size()) : sourcePath;
}

QString rowTime(const QDateTime &start, bool timeOnly)
{
    return QLocale(QStringLiteral("zh_CN")).toString(start.toLocalTime(), timeOnly ? QStringLiteral("HH:mm") : QStringLiteral("M/d HH:mm"));
}

QString badgeDate(const QDateTime &date)
{
    return QLocale(QStringLiteral("zh_CN")).toString(date.toLocalTime(), QStringLiteral("M/d"));
}

QStringList clipStrip(const QStringList &names, const std::function<bool(const QString &)> &loads)
{
    QStringList shown;
    // The cut to six comes before the loading test, so a name that fails to load leaves its slot
    // empty and the seventh never moves up.
    for (const QString &name : names.mid(0, 6))
        if (loads(name))
            shown << name;
    return shown;
}

} // namespace RecordText

namespace {

// A null value and an empty list both come out as no statuses; callers can't tell them apart from
// the result. An entry without `status` adds an empty string, which keeps the count right.
QStringList statusesOf(const QVariant &proxies)
{
    QStringList statuses;
    for (const QVariant &p : proxies.toList())
        statuses << p.toMap().value(QStringLiteral("status")).toString();
    return statuses;
}

// A null from QML can arrive as a valid QVariant that holds a null pointer, so isValid() alone
// would take it for a value.
bool present(const QVariant &v) { return v.isValid() && !v.isNull(); }

} // namespace

QString RecordRules::proxySummary(const QVariant &proxies) const { return RecordText::proxySummary(statusesOf(proxies)); }

bool RecordRules::proxiesAllReady(const QVariant &proxies) const
{
    const QStringList statuses = statusesOf(proxies);
    return std::all_of(statuses.begin(), statuses.end(), [](const QString &s) { return RecordText::proxyReady(s); });
}

QString RecordRules::proxyChipTitle(const QVariant &session, const QVariant &activeRecord, const QVariant &jobs) const
{
    const QVariantMap batch = session.toMap();
    std::optional<RecordText::ActiveProxy> active;
    if (present(activeRecord)) {
        const QVariantMap record = activeRecord.toMap();
        const QVariantMap all = jobs.toMap();
        const QString id = record.value(QStringLiteral("id")).toString();
        // `jobs` is keyed by the record's id as text. If the active record has no job there,
        // `active` stays empty and the title falls back to the batch's count.
        if (all.contains(id)) {
            const QVariantMap job = all.value(id).toMap();
            active = RecordText::ActiveProxy{record.value(QStringLiteral("cardName")).toString(),
                                             job.value(QStringLiteral("completed")).toInt(), job.value(QStringLiteral("total")).toInt()};
        }
    }
    return RecordText::proxyChipTitle(present(batch.value(QStringLiteral("finishedAt"))), batch.value(QStringLiteral("cancelling")).toBool(),
                                      active, int(batch.value(QStringLiteral("results")).toList().size()),
                                      batch.value(QStringLiteral("total")).toInt());
}

QString RecordRules::proxyRowPath(const QString &sourcePath, const QVariant &destinations) const
{
    return RecordText::proxyRowPath(sourcePath, destinations.toStringList());
}

QStringList RecordRules::clipThumbnails(const QVariant &record) const
{
    QStringList names;
    // A file with a null clip converts to an empty map and so to an empty name, which is passed
    // over without using up one of the six.
    for (const QVariant &file : record.toMap().value(QStringLiteral("files")).toList()) {
        const QString name = file.toMap().value(QStringLiteral("clip")).toMap().value(QStringLiteral("thumbnail")).toString();
        if (!name.isEmpty())
            names << name;
        if (names.size() == 6)
            break;
    }
    return names;
}

// `loaded` runs parallel to `names`; where it is shorter, value() gives an invalid QVariant, which
// reads as not loaded.
QStringList RecordRules::clipStrip(const QStringList &names, const QVariantList &loaded) const
{
    // A name that repeats is one image: its first answer holds for both.
    return RecordText::clipStrip(names, [&](const QString &name) { return loaded.value(names.indexOf(name)).toBool(); });
}
