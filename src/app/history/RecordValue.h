#pragma once
// A card record as the views read it: a map with the record's own names (id, projectName,
// cardName, sourcePath, destinations, start, end, files, totalBytes, strictVerify, mhlFiles,
// proxies) and the derived fileCount, success, saved, failedFiles and shortDate. A file is {relPath,
// error, clip: {thumbnail} or null}, a proxy {sourcePath, outputPath, preset, status, message};
// absent values are null. The id is upper case, as the history stores it.
#include <QVariantMap>

#include <vector>

#include "Models.h"

// With saved false (the record is not on disk) `saved` is false and so is `success`: no view
// shows such a card as done.
QVariantMap recordValue(const CardRecord &record, bool saved = true);
// The same for lists of many cards and the result screen: `files` are listedFiles() (what the
// clip strip and the project tiles show); fileCount still counts them all.
QVariantMap recordListValue(const CardRecord &record, bool saved = true);

// The files a list shows of a record, in file order: those up to the sixth with a thumbnail,
// and of the files without one no more than the first six, however many the card holds.
std::vector<const FileRecord *> listedFiles(const CardRecord &record);

// The day a copy ended, "11月12日", in the current time zone; the same in every locale.
QString shortDate(const CardRecord &record);
