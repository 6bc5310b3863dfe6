/*
 * Encodes timecode frame by frame with libltc and gathers the 8-bit samples as floats, steering
 * the encoder's timecode between frames.
 */
#include "LtcSignal.h"

#include <ltc.h>

#include <cmath>

std::vector<float> ltcSignal(const LtcOptions &o)
{
    // 25 fps picks the 625/50 standard; 30000/1001, about 4.97 away from 25, picks 525/60.
    const bool ntsc = std::fabs(o.fps - 25) > 0.5;
    LTCEncoder *e = ltc_encoder_create(o.sampleRate, o.fps, ntsc ? LTC_TV_525_60 : LTC_TV_625_50, 0);
    const auto setTimecode = [e](const LtcTime &s) {
        SMPTETimecode t{};
        t.hours = s.hours;
        t.mins = s.minutes;
        t.secs = s.seconds;
        t.frame = s.frames;
        ltc_encoder_set_timecode(e, &t);
    };
    setTimecode(o.start);
    std::vector<float> out;
    size_t frameIndex = 0;
    // Only whole frames are added, so the result can run past o.seconds.
    while (double(out.size()) < o.seconds * o.sampleRate) {
        if (o.forceDropFlag) {
            LTCFrame f;
            ltc_encoder_get_frame(e, &f);
            f.dfbit = 1;
            ltc_encoder_set_frame(e, &f);
        }
        ltc_encoder_encode_frame(e);
        ltcsnd_sample_t *buf = nullptr;
        const int n = ltc_encoder_get_bufferptr(e, &buf, 1);
        // Samples are unsigned around 128: 0 becomes -1.0, 128 becomes 0.0.
        for (int i = 0; i < n; ++i)
            out.push_back((float(buf[i]) - 128.0f) / 128.0f);
        // jumpTo[0] is thus the second frame's timecode.
        if (frameIndex < o.jumpTo.size())
            setTimecode(o.jumpTo[frameIndex]);
        else
            ltc_encoder_inc_timecode(e);
        ++frameIndex;
    }
    ltc_encoder_free(e);
    return out;
}
