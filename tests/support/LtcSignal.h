#pragma once
// Linear timecode audio written by libltc's encoder, an implementation independent of ours.
// (Its header can't share a file with ours: both name a type LTCDecoder.)
#include <vector>

struct LtcTime {
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
};

struct LtcOptions {
    double sampleRate = 48000;
    double fps = 25;   // 30000.0 / 1001 gives drop-frame timecode
    LtcTime start{10, 0, 0, 0};
    double seconds = 2;
    bool forceDropFlag = false;    // set the drop-frame bit whatever the rate
    std::vector<LtcTime> jumpTo{};   // frames that follow the first ones instead of counting on
};

// Mono samples on the float scale (full scale 1.0, libltc's default level of -3 dBFS); the
// first sample is the first sample of the frame `start`.
std::vector<float> ltcSignal(const LtcOptions &options);
