#pragma once
// Finds SMPTE linear timecode (LTC) recorded as audio in the first 10 seconds of a
// clip's audio tracks and works out the timecode that was running at the file's first
// sample. Answers only after two consecutive frames exactly 80 bits apart, so silence,
// noise and music give nothing.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Media {
struct DecodedAudioTrack;
}

namespace LTCDecoder {

struct Reading {
    QString timecode;      // as made by SMPTETimecode::format
    int64_t channel = 0;   // counted from 1 across all audio tracks, in track order
    bool operator==(const Reading &) const = default;
};

// The bi-phase mark decoder of one audio channel. A plain value.
struct ChannelDecoder {
    struct Frame {
        uint64_t data = 0;
        int64_t bit = 0;
        double position = 0;
    };

    explicit ChannelDecoder(double sampleRate);

    // s: one sample in 16-bit units; at: its position in samples from the start of the
    // file. Gives the start timecode once a checked frame pair is complete.
    std::optional<QString> push(float s, double at);
    std::optional<QString> checkFrame(uint64_t frame, double at);
    // Frames since 00:00:00:00 of the BCD fields of a frame's 64 data bits.
    static std::optional<uint64_t> frameNumber(uint64_t frame, int fps, bool dropFrame);

    double sampleRate;
    double shortestInterval;
    double longIntervalThreshold;
    double longestInterval;
    float trackingSpeed;
    float center = 0;
    float peak = 0;
    int polarity = 0;
    double lastEdge = 0;
    bool halfBitPending = false;
    uint16_t sync = 0;
    uint64_t data = 0;
    int64_t bitCount = 0;
    std::optional<Frame> previous;

private:
    void resetBits();
    void shiftIn(unsigned bit);
};

// Decodes one audio track fed buffer by buffer, as a sample reader delivers it. All
// channels start afresh when the channel count or the sample rate changes, or when a
// buffer does not follow the previous one within 1.5 samples. Only samples within the
// first 10 seconds of the file are decoded.
class TrackReader {
public:
    // planar: one vector per channel, all of the same length, samples on the float
    // scale (full scale 1.0). startSeconds: time of the first sample from the start of
    // the file. Gives the timecode and the channel counted within this track, from 1.
    std::optional<Reading> push(double sampleRate, double startSeconds, const std::vector<std::vector<float>> &planar);

private:
    std::vector<ChannelDecoder> m_decoders;
    double m_expected = 0;
    double m_previousRate = 0;
};

// Reads already decoded tracks (in the file's track order); the first channel that
// yields a timecode ends the search.
std::optional<Reading> read(const std::vector<Media::DecodedAudioTrack> &tracks,
                            const std::function<bool()> &isCancelled = {});
// Decodes the first 10 seconds of every audio track of the file, then reads them.
// Never fails: a file that can't be read gives no value.
std::optional<Reading> read(const QString &path, const std::function<bool()> &isCancelled = {});

} // namespace LTCDecoder
