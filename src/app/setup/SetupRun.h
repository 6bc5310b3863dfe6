#pragma once
// The copy the set-up hands its cards to, as the sources see it; the runs implement it.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

struct CopyPreferences;
struct RememberedCopy;
struct SourceItem;
struct SourceSpec;

class SetupRun {
public:
    // A run is under way: its sources and destinations stay listed whatever the volumes say.
    virtual bool isRunning() const = 0;
    // The remembered copy of the project of the newest history record.
    virtual std::optional<std::pair<QString, RememberedCopy>> mostRecentCopy() const = 0;
    // What a source's tile shows of its backup folder for a copy started now: relativePath
    // ("Film/2026-12-16/A001") and resumes (an earlier copy left it on a planned destination).
    virtual QVariantMap tileFacts(const SourceItem &source) const = 0;
    // Where a copy started now would write each source: for each source, in order, its backup
    // folder under each destination, in the destinations' order (the copy plan's folders).
    virtual std::vector<QStringList> backupFoldersNow(const std::vector<SourceItem> &sources) const = 0;
    virtual void startNewCopy(const std::vector<SourceItem> &sources, const std::vector<QUrl> &destinations,
                              const QString &project, const CopyPreferences &preferences, const QDateTime &date) = 0;
    // The room refusal a start of these cards onto these folders would meet, counted as the start
    // counts it, off the window's thread; done (on context's thread) gets it, empty when the copy
    // fits, none when a destination did not answer.
    virtual void roomBeforeStart(const std::vector<SourceSpec> &specs, const QStringList &destinations, QObject *context,
                                 std::function<void(std::optional<QString>)> done) = 0;

protected:
    ~SetupRun() = default;
};
