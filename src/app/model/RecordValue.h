#pragma once
// A card record as the views read it: a map with the record's own names (id, projectName,
// cardName, sourcePath, destinations, start, end, files, totalBytes, strictVerify, mhlFiles,
// proxies) and the derived success, failedFiles and shortDate. A file is {relPath, error,
// thumbnail}, a proxy {sourcePath, outputPath, preset, status, message}; absent values are null.
#include <QVariantMap>

#include "Models.h"

QVariantMap recordValue(const CardRecord &record);
