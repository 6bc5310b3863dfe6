#pragma once
// One destination's recent writes on the run's active-time axis (pauses don't count), so a
// pause neither ages the samples nor dilutes the speed shown after the resume.
#include <cstdint>
#include <deque>

struct WriteSpeedWindow {
    struct Sample {
        double time = 0;     // seconds of active time
        int64_t bytes = 0;
    };
    // Oldest first; samples are at least kMergeInterval apart.
    std::deque<Sample> samples;

    static constexpr double kMergeInterval = 0.1;
    static constexpr double kSpan = 3.0;

    // Adds bytes written at active time `at`; merged into the last sample when that one is
    // younger than kMergeInterval. Zero bytes add nothing.
    void record(double at, int64_t bytes);

    // Bytes per second over the last kSpan seconds of active time, `since` being the active
    // time at which copying began: 0 during the first second, then the window's bytes over
    // at most kSpan seconds. Drops the samples that fell out of the window.
    double rate(double at, double since);
};
