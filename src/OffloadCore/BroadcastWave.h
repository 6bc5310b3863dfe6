#pragma once
// Start timecode of a Broadcast WAV file (RIFF, RF64 or BW64): the bext TimeReference
// (samples since midnight) with the frame rate and drop-frame mode of its iXML chunk.
// Reads only chunk headers and the few chunks it needs, never the audio; a damaged
// file gives no value.
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace BroadcastWave {

struct Timecode {
    QString text;              // as made by SMPTETimecode::format
    double rate = 25;          // the iXML rate, or 25 when there is none
    bool rateAssumed = false;  // no iXML rate was found and 25 was assumed
    bool operator==(const Timecode &) const = default;
};

// Never fails: a file that can't be opened or read gives no value.
std::optional<Timecode> timecode(const QString &path, const std::function<bool()> &isCancelled = {});

// What an iXML document says about timecode (TIMECODE_RATE and TIMECODE_FLAG anywhere
// in the document).
struct IXML {
    std::optional<double> frameRate;
    bool dropFrame = false;

    // The chunk data, possibly NUL-padded; no value when the document does not parse.
    // Documents with a DTD are refused and no entity is ever resolved.
    static std::optional<IXML> parse(const QByteArray &chunk);
    // "25", "29.97", "30000/1001" ...: frames per second between 1 and 120.
    static std::optional<double> rate(const QString &text);
};

} // namespace BroadcastWave
