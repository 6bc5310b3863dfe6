#pragma once
// A card record as the views read it: a map with the record's own names (id, projectName,
// cardName, sourcePath, destinations, start, end, files, totalBytes, strictVerify, mhlFiles,
// proxies) and the derived fileCount, success, saved, failedFiles and shortDate. A file is {relPath,
// error, clip: {thumbnail} or null}, a proxy {sourcePath, outputPath, preset, status, message};
// absent values are null. The id is upper case, as the history stores it.
#include <QVariantMap>

#include "Models.h"

// With saved false (the record is not on disk) `saved` is false and so is `success`: no view
// shows such a card as done.
QVariantMap recordValue(const CardRecord &record, bool saved = true);
// The same for lists of many cards: `files` stops after the sixth file with a thumbnail (what
// the clip strip and the project tiles show); fileCount still counts them all.
QVariantMap recordListValue(const CardRecord &record, bool saved = true);
