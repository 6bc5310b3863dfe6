#pragma once
// Memory of this process, for the "peakMB" counters: take residentMB() before the work and
// report peakMB() minus it after, the rise of the peak over what the process held.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Resident memory right now, in MB (10^6 bytes).
inline double residentMB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

// The highest resident memory the process has had, in MB (10^6 bytes).
inline double peakMB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) * 1024 / 1e6;   // ru_maxrss counts KiB
}

// Starts the peak over: afterwards highWaterMB() is the highest resident memory from now on.
inline bool resetHighWater()
{
    FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// The highest resident memory since the last resetHighWater() (or the start), in MB (10^6 bytes).
inline double highWaterMB()
{
    double kib = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0)
                kib = std::atof(line + 6);
        std::fclose(f);
    }
    return kib * 1024 / 1e6;
}
