#pragma once
// What the history's row of a card record shows, as plain data: the views' rows are built from
// these, and the project list reads them in place of the record's every file.
#include "Models.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What a row shows of its record: two rows with equal facts look the same.
struct HistoryRowFacts {
    struct ShownFile {
        QString relPath;
        std::optional<QString> error, thumbnail;
        bool operator==(const ShownFile &) const = default;
    };
    QString projectName, cardName, sourcePath;
    QStringList destinations, mhlFiles;
    QDateTime start, end;
    qsizetype fileCount = 0;
    qint64 totalBytes = 0;
    bool strictVerify = false;
    std::optional<std::vector<ProxyRecord>> proxies;
    std::vector<ShownFile> files;    // as far as the views' record lists go
    std::vector<ShownFile> failed;
    bool saved = true;   // the record is on disk
    QString unsavedWhy;  // when not: why, as the row says it
    bool operator==(const HistoryRowFacts &) const = default;

    static HistoryRowFacts of(const CardRecord &record, bool saved = true);
};
