#pragma once
// Turns one media file into one proxy movie (H.264 or ProRes 422 Proxy) in a given folder.
// Never fails: every refusal, failure and cancellation comes back as a ProxyRecord. The proxy
// is encoded inside a temporary folder of the output folder and published under its final
// name by a rename that never replaces: a file already standing there is left untouched, and
// a half-written proxy is never visible under the final name. Keeps no state; several
// conversions may run at once.
#include "Models.h"

#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace ProxyGenerator {

// The fraction done, 0 to 1. Called from the conversion's own thread; values never go down.
// 0 comes before encoding starts and 1 only after a proxy was published.
using Progress = std::function<void(double fraction)>;

// Converts source (an absolute local path) into outputDirectory/<stem>_proxy.<mov|mp4>, the
// stem being the source's file name without its extension. The conversion runs on a thread of
// its own at low priority; the caller waits for it. A stop requested through `stop` cancels it.
ProxyRecord generate(const QString &source, const QString &outputDirectory, ProxyPreset preset,
                     const Progress &progress = {}, std::stop_token stop = {});
// The same with the stem given (the proxy queue's form).
ProxyRecord generate(const QString &source, const QString &outputDirectory, ProxyPreset preset,
                     const QString &outputStem, const Progress &progress = {}, std::stop_token stop = {});

// ---- Rules worth checking on their own ---------------------------------------------------------

// Extensions of camera raw formats, refused before the file is opened.
const std::vector<QString> &rawExtensions();
// The file name without the part from its last dot: "a.b.mov" gives "a.b", "clip" stays.
QString stemOf(const QString &fileName);
// The proxy's picture for a stored picture of w x h: scaled down to the preset's longest side,
// never enlarged, each side even and at least 2. No value when a side is not finite or the
// shorter side is below 2.
std::optional<QSize> outputSize(double w, double h, ProxyPreset preset);

// Lowers the calling thread to the priority conversions run at (nice 10, or lower when the
// thread already runs lower). Threads it starts afterwards inherit that priority.
void lowerThreadPriority();

} // namespace ProxyGenerator
