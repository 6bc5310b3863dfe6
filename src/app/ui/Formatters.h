#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>

// The engine's display formatters, unchanged, for the views: `Look.formats` (also `App.formats`), which the QML
// singleton `Fmt` reads.
class Formatters : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QString bytes(qint64 n) const;
    Q_INVOKABLE QString hms(double seconds) const;
    Q_INVOKABLE QString dateTime(const QDateTime &date) const;
};
