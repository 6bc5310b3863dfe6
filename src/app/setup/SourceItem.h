#pragma once
// One card folder chosen as a copy source, with its editable card name.
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>

struct SourceItem {
    QUuid id;
    QUrl url;
    QString cardName;
};

// File count and size found by a source's scan.
struct SourceStats {
    int64_t count = 0;
    int64_t bytes = 0;
};
