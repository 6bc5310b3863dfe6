#pragma once
// The backups and the runs as each sees the other: a copy once more is a run of its own, and
// its new folder is filed into the card's history record by the backups.
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

#include "Models.h"

// The copies: a copy once more waits while a run is on screen, then is a run of its own. The
// runs implement it.
class BackupRuns {
public:
    virtual ~BackupRuns() = default;
    virtual bool runShown() const = 0;
    // Copies the card at spec (bytes in all) into destination as a run of its own, whose record
    // is added to the history record `updating`.
    virtual void copyOnceMore(const SourceSpec &spec, int64_t bytes, const QUrl &destination, const QString &project,
                              const OffloadOptions &options, const QUuid &updating) = 0;
};

// The backups as a run sees them. The backups implement it.
class RunBackups {
public:
    // Adds the folders and manifests of a verified copy once more to the history record
    // `updating`; once that is saved, filed gets none, else why the new folder was not kept.
    virtual void fileCopy(const CardRecord &copy, const QUuid &updating,
                          std::function<void(std::optional<QString> failure)> filed) = 0;

protected:
    ~RunBackups() = default;
};
