#include "FlowClock.h"

#include <algorithm>
#include <cmath>

double FlowClock::tick(std::optional<double> seconds)
{
    if (!seconds)
        return 0;
    const std::optional<double> last = std::exchange(m_last, seconds);
    if (!last)
        return 0;
    double dt = *seconds - *last;
    if (std::isnan(dt))
        dt = 0.1;
    return std::clamp(dt, 0.0, 0.1);
}

double FlowClock::advance(const QString &lane, double target, double dt)
{
    double &speed = m_speed[lane];
    speed += std::min(4 * dt, 1.0) * (target - speed);
    double &phase = m_phase[lane];
    phase = std::fmod(dt * speed + phase, 2600.0);
    return phase;
}

double FlowClock::stop(const QString &lane)
{
    m_speed.remove(lane);
    return m_phase.value(lane, 0);
}
