/*
 * Keeps merged write samples and turns them into a recent speed; rate also discards expired ones.
 */
#include "WriteSpeedWindow.h"

void WriteSpeedWindow::record(double at, int64_t bytes)
{
    if (bytes <= 0)
        return;
    // The merged sample keeps its first time: writes at 0, 0.06 and 0.12 make two samples.
    if (!samples.empty() && at - samples.back().time < kMergeInterval)
        samples.back().bytes += bytes;
    else
        samples.push_back({at, bytes});
}

double WriteSpeedWindow::rate(double at, double since)
{
    while (!samples.empty() && samples.front().time <= at - kSpan)
        samples.pop_front();
    double span = at - since;
    if (span >= kSpan)
        span = kSpan;
    else if (span < 1)
        return 0;
    int64_t total = 0;
    for (const Sample &s : samples)
        total += s.bytes;
    return double(total) / span;
}
