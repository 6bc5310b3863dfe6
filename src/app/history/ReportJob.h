#pragma once
// The PDF export under way, shown by the report overlay.
#include <QString>

#include <cstdint>

struct ReportJob {
    QString title;
    int64_t cards = 0;
    int64_t files = 0;
    bool done = false;   // true only during the closing moment after a successful export
    bool operator==(const ReportJob &) const = default;
};
