#pragma once
// The home page's rules; the views reach them through App.projects.
//
// A project reaches the page as a map of `App.projects.summaries`: { name, cards (record ids), cloud
// (summaries), totalBytes, failedCount, lastStart, frames (thumbnail names) }.
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <vector>

class HomeRules : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Up to three thumbnail names: the first of each card before the second of any.
    Q_INVOKABLE static QStringList frames(const QVariantList &cards);
    // The same over each card's thumbnail names, in file order.
    static QStringList framesOf(const std::vector<QStringList> &thumbnails);
    // Abbreviated month, day, hour (with the day period where the locale has one) and minute,
    // no year: the locale's own pattern for that skeleton, in the local time zone.
    static QString tileDate(const QDateTime &date, const QLocale &locale);
    Q_INVOKABLE static QString tileDate(const QDateTime &date) { return tileDate(date, QLocale()); }
    // Makes the format tileDate() uses for that locale, on any thread: ahead of the first tile,
    // off the main thread.
    static void prepareTileDates(const QLocale &locale = QLocale());
    // "检测到素材卡" below two cards, else "检测到 N 张素材卡".
    Q_INVOKABLE static QString insertedCaption(int cards);
    // "还没有项目", or "N 个项目 · M 张卡" counting local records and cloud summaries.
    Q_INVOKABLE static QString productionsCaption(const QVariantList &projects);
    // A project's local cards plus cloud summaries: its cardCount (a card run again into the
    // same folders counts once) where given, else its records.
    Q_INVOKABLE static int cardCount(const QVariantMap &project);
    // The delay of the i-th tile's rise: 0.1 + 0.06 × min(i, 8).
    Q_INVOKABLE static double tileDelay(int index);
};
