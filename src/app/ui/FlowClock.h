#pragma once
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

// Eases each lane's dash speed toward its target and keeps its dash phase across frames.
// Lanes are never forgotten by the diagram; a caller that retires one calls stop().
class FlowClock : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Seconds since the previous frame, in 0…0.1; 0 on the first frame, without a date, or
    // for a date before the previous one.
    double tick(const std::optional<QDateTime> &date);
    double tick(const QDateTime &date) { return tick(std::optional<QDateTime>(date)); }
    // The same for a frame time in seconds on any clock.
    double tickSeconds(std::optional<double> seconds);
    // The lane's new phase in 0…2600 points.
    Q_INVOKABLE double advance(const QString &lane, double target, double dt);
    Q_INVOKABLE double stop(const QString &lane);
    // A Date, or null/undefined for a still frame.
    Q_INVOKABLE double tick(const QVariant &date);

private:
    double tickMilliseconds(double ms);
    std::optional<double> m_last;
    QHash<QString, double> m_phase, m_speed;
};
