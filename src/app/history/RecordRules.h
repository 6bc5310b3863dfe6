#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

// Texts of a copied card's row and its proxy status. Proxy statuses
// are the stored case names ("generated", "alreadyExists", "unsupportedFormat", "cancelled",
// "failed").
namespace RecordText {

bool proxyReady(const QString &status);
// "代理已生成" when every proxy was made, else the ready count and whatever was skipped (found
// already made, or of a format it can't read), failed or cancelled.
QString proxySummary(const QStringList &statuses);

struct ActiveProxy {
    QString cardName;
    int completed = 0, total = 0;
};
// The header chip: finished, cancelling, the card being converted, else the batch's count.
QString proxyChipTitle(bool finished, bool cancelling, const std::optional<ActiveProxy> &active, int results, int total);
// A card's proxy line while its batch runs or waits.
QString proxyCardLine(bool cancelling, bool active, int completed, int total);
// A proxy sheet row: its label, and the message when it says more.
QString proxyRowStatus(const QString &status, const QString &message);
// The source path below the first backup folder, else whole.
QString proxyRowPath(const QString &sourcePath, const QStringList &destinations);

// A row's start: "HH:mm", or "M/d HH:mm", in the current time zone.
QString rowTime(const QDateTime &start, bool timeOnly);
// The already-copied badge's date, "M/d".
QString badgeDate(const QDateTime &date);

// The clip strip: of the first six thumbnail names, those that load; the strip keeps six slots.
QStringList clipStrip(const QStringList &names, const std::function<bool(const QString &)> &loads);

} // namespace RecordText

// RecordText for QML, through the history: App.history.proxySummary(…) …
class RecordRules : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE bool proxyReady(const QString &status) const { return RecordText::proxyReady(status); }
    // From a record's `proxies` (a list of maps with `status`).
    Q_INVOKABLE QString proxySummary(const QVariant &proxies) const;
    Q_INVOKABLE bool proxiesAllReady(const QVariant &proxies) const;
    // From `App.proxies.globalBatch`, `App.proxies.activeRecord` and `App.proxies.jobs`.
    Q_INVOKABLE QString proxyChipTitle(const QVariant &session, const QVariant &activeRecord, const QVariant &jobs) const;
    Q_INVOKABLE QString proxyCardLine(bool cancelling, bool active, int completed, int total) const
    {
        return RecordText::proxyCardLine(cancelling, active, completed, total);
    }
    Q_INVOKABLE QString proxyRowStatus(const QString &status, const QString &message) const
    {
        return RecordText::proxyRowStatus(status, message);
    }
    Q_INVOKABLE QString proxyRowPath(const QString &sourcePath, const QVariant &destinations) const;
    Q_INVOKABLE QString rowTime(const QDateTime &start, bool timeOnly) const { return RecordText::rowTime(start, timeOnly); }
    Q_INVOKABLE QString badgeDate(const QDateTime &date) const { return RecordText::badgeDate(date); }
    Q_INVOKABLE QUrl fileURL(const QString &path) const { return QUrl::fromLocalFile(path); }
    // A record's first six thumbnail names, in file order (`files[].clip.thumbnail`).
    Q_INVOKABLE QStringList clipThumbnails(const QVariant &record) const;
    // The strip's images: `loaded` tells, name by name, whether its image came.
    Q_INVOKABLE QStringList clipStrip(const QStringList &names, const QVariantList &loaded) const;
};
