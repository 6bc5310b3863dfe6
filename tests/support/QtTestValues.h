#pragma once
// Qt values in tests: QString shown as text in failure messages, dates from ISO 8601 text.
#include <QDateTime>
#include <QString>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

// "2024-05-01T09:30:00Z" (milliseconds and offsets allowed) as a UTC date.
inline QDateTime utc(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC(); }
