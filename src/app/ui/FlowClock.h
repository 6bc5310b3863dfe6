#pragma once
#include <QHash>
#include <QString>

#include <optional>

// The frame clock of moving dashes and film: the time of the previous frame, and a phase and an
// eased speed per lane. One clock per moving view, shared by all of its frames.
class FlowClock {
public:
    // Seconds since the previous frame, in 0…0.1 (0 on the first frame; 0 and nothing kept
    // without a time), so that a hidden window never makes anything jump.
    double tick(std::optional<double> seconds);
    // Eases the lane's speed towards `target` by min(4·dt, 1) of the gap, moves its phase by
    // speed·dt and returns the phase modulo 2600.
    double advance(const QString &lane, double target, double dt);
    // Forgets the lane's speed; returns the phase where it stands (0 for a new lane).
    double stop(const QString &lane);

private:
    std::optional<double> m_last;
    QHash<QString, double> m_phase, m_speed;
};
