#pragma once
// The runs as the backups see them: a copy once more is a run of its own, whose new folder the
// backups then file into the card's history record.
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Models.h"

// The copies: a copy once more waits while a run is on screen, then is a run of its own. The
// runs implement it.
class BackupRuns {
public:
    virtual ~BackupRuns() = default;
    virtual bool runShown() const = 0;
    // Copies the card at spec into destination as a run of its own, whose record is added to the
    // history record `updating`. listed: the record's files, the only ones it copies.
    virtual void copyOnceMore(const SourceSpec &spec, const std::vector<FileRecord> &listed, const QUrl &destination,
                              const QString &project, const OffloadOptions &options, const QUuid &updating) = 0;
};
