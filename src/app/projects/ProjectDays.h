#pragma once
// The project page's list: local records, then server summaries, in one stable order by start,
// cut into calendar days of the system's time zone with a heading on each day's first entry.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace ProjectView {

struct Entry {
    QString id;
    QDateTime start;
    QVariant local;   // the history record, or null
    QVariant cloud;   // the server summary, or null
};

struct Day {
    QString title;    // "M月d日", or "yyyy年M月d日" when the entries span two or more years
    QString detail;   // weekday · n 张
    bool operator==(const Day &) const = default;
};

// From a project summary ({cards: [{id, start}], cloud: [{id, startedAt (ms)}]}): local first,
// then cloud, each in its own order, then a stable sort by start, so equal starts keep that order.
QList<Entry> entries(const QVariantMap &summary);
// The heading of each day, under the id of its first entry; input in page order.
QHash<QString, Day> days(const QList<std::pair<QString, QDateTime>> &starts);

// The title of a one-card report: the record's project, "_", its card.
QString cardReportTitle(const QVariantMap &record);

// The same for QML: entries as maps {id, start, local, cloud, startSeconds}, days as
// {id: {title, detail}}.
QVariantList entriesValue(const QVariantMap &summary);
QVariantMap daysValue(const QVariantList &entries);

} // namespace ProjectView
