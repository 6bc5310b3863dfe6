/*
 * Turns frame times into short, bounded steps, and with such a step eases a lane's speed and moves
 * its phase on. The tick overloads share one previous time, so a FlowClock should be fed from a
 * single clock.
 */
#include "FlowClock.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
constexpr double kPhaseWrap = 2600;   // a whole number of 26-point dash periods
}

double FlowClock::tick(const std::optional<QDateTime> &date)
{
    // The previous time stays as it was, so the next dated frame measures its gap across the still
    // ones, up to the 0.1 cap.
    if (!date || !date->isValid())
        return 0;
    return tickMilliseconds(double(date->toMSecsSinceEpoch()));
}

double FlowClock::tickSeconds(std::optional<double> seconds)
{
    if (!seconds)
        return 0;
    return tickMilliseconds(*seconds * 1000);
}

// Kept in milliseconds so that whole-millisecond frame dates give exact gaps.
double FlowClock::tickMilliseconds(double ms)
{
    // Replaced even when time runs backwards, so the next gap counts from the new time.
    const std::optional<double> last = std::exchange(m_last, ms);
    if (!last)
        return 0;
    const double dt = (ms - *last) / 1000;
    if (std::isnan(dt) || dt > 0.1)
        return 0.1;
    return dt < 0 ? 0 : dt;
}

double FlowClock::tick(const QVariant &date)
{
    if (!date.isValid() || date.isNull())
        return tick(std::optional<QDateTime>());
    return tick(std::optional<QDateTime>(date.toDateTime()));
}

double FlowClock::advance(const QString &lane, double target, double dt)
{
    double s = m_speed.value(lane, 0);
    // With dt = 0.1 a lane at rest with target 50 covers 40% of the way, to 20, and its phase then
    // moves by 2. The cap at 1 prevents overshooting when dt exceeds 0.25.
    s += std::min(4 * dt, 1.0) * (target - s);
    m_speed.insert(lane, s);
    const double phase = std::fmod(dt * s + m_phase.value(lane, 0), kPhaseWrap);
    m_phase.insert(lane, phase);
    return phase;
}

double FlowClock::stop(const QString &lane)
{
    // The phase is kept, so a lane that starts again eases from speed 0 with its dashes where they
    // stood.
    m_speed.remove(lane);
    return m_phase.value(lane, 0);
}
