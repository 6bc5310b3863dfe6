#pragma once
// A frame count written as an SMPTE timecode, with drop-frame counting.
#include <QString>
#include <cstdint>
#include <optional>

namespace SMPTETimecode {
// No value when the rate is 0, or when drop-frame is asked at a rate that is not a
// multiple of 30. With wrap24h the count starts again after 24 hours.
std::optional<QString> format(uint64_t frames, uint64_t fps, bool dropFrame, bool wrap24h);
}
