/*
 * Turns a frame count into a timecode label: for drop-frame it first adds the skipped labels, then
 * splits the sum by the rate.
 */
#include "SMPTETimecode.h"

#include <cstdio>

namespace SMPTETimecode {

std::optional<QString> format(uint64_t f, uint64_t r, bool dropFrame, bool wrap24h)
{
    if (r == 0)
        return std::nullopt;
    if (dropFrame && r % 30 != 0)
        return std::nullopt;
    const uint64_t g = r / 15;   // frame labels skipped at each dropping minute
    if (wrap24h)
        f %= r * 86400 - (dropFrame ? 1296 * g : 0);

    uint64_t n = f;
    if (dropFrame) {
        const uint64_t m = r * 60;            // labels per minute
        const uint64_t t = r * 600 - 9 * g;   // real frames per ten minutes
        const uint64_t d = f / t, rem = f % t;
        n = f + 9 * g * d;
        // At 30, frame 1800 is the first whose minute skips labels: 2 * (0 / 1798 + 1) adds 2, and
        // label 1802 reads 00:01:00;02.
        if (rem >= m)
            n += g * ((rem - m) / (m - g) + 1);
    }
    const uint64_t s = n / r;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu%c%02llu", (unsigned long long)(s / 3600),
                  (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60), dropFrame ? ';' : ':',
                  (unsigned long long)(n % r));
    return QString::fromLatin1(buf);
}

} // namespace SMPTETimecode
