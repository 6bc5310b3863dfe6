#pragma once
// The engine's one door to FFmpeg. Every FFmpeg object has an owner that frees it on every
// path out, every blocking call can be interrupted by the caller's cancel check, and a file
// is read through its own descriptor only: nested opens (movie references, playlists,
// segment lists) are refused, so reading a clip never leaves that file. Callers outside
// this file and the proxy encoder see no libav* header.
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;
struct AVAudioFifo;

namespace Media {

// Polled while FFmpeg blocks and between packets; true stops the work early.
using CancelCheck = std::function<bool()>;

struct CloseInput { void operator()(AVFormatContext *c) const; };
struct FreeCodecContext { void operator()(AVCodecContext *c) const; };
struct FreeFrame { void operator()(AVFrame *f) const; };
struct FreePacket { void operator()(AVPacket *p) const; };
struct FreeScaler { void operator()(SwsContext *s) const; };
struct FreeResampler { void operator()(SwrContext *s) const; };
// An output: closes its file (when it opened one) and frees the context.
struct CloseOutput { void operator()(AVFormatContext *c) const; };
struct FreeAudioFifo { void operator()(AVAudioFifo *f) const; };

using InputContext = std::unique_ptr<AVFormatContext, CloseInput>;
using CodecContext = std::unique_ptr<AVCodecContext, FreeCodecContext>;
using Frame = std::unique_ptr<AVFrame, FreeFrame>;
using Packet = std::unique_ptr<AVPacket, FreePacket>;
using Scaler = std::unique_ptr<SwsContext, FreeScaler>;
using Resampler = std::unique_ptr<SwrContext, FreeResampler>;
using OutputContext = std::unique_ptr<AVFormatContext, CloseOutput>;
using AudioFifo = std::unique_ptr<AVAudioFifo, FreeAudioFifo>;

Frame makeFrame();
Packet makePacket();

struct FileFacts;

// One media file opened for reading, its streams probed. Nothing but this one file is read.
class InputFile {
public:
    // No value when the file can't be opened or FFmpeg recognises no format in it.
    static std::optional<InputFile> open(const QString &path, CancelCheck isCancelled = {});

    InputFile(InputFile &&) noexcept;
    InputFile &operator=(InputFile &&) noexcept;
    ~InputFile();

    AVFormatContext *context() const;
    const QString &path() const;
    bool cancelled() const;
    // Back to the start of the file, every stream; false when the format can't seek.
    bool rewind();

private:
    friend FileFacts readFacts(const InputFile &input);
    struct State;
    explicit InputFile(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// A decoder opened for one stream of an input; no value when FFmpeg has none for it.
CodecContext openDecoder(const InputFile &input, int streamIndex, int threads = 1);

// ---- Facts as stored in the file, without decoding samples ------------------------------------

enum class TrackType { video, audio, timecode, other };

// Four-character code packed most significant first: 'a','v','c','1' is 0x61766331.
constexpr uint32_t fourCharCode(const char (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) | uint8_t(c[3]);
}

struct TrackFacts {
    int streamIndex = -1;
    TrackType type = TrackType::other;
    // The media subtype: the sample entry's code as stored in a QuickTime/MPEG-4 file, else
    // the code QuickTime would store for the codec ('avc1', 'apcn', 'lpcm' …); 0 when none.
    uint32_t mediaSubType = 0;
    QString codecName;   // FFmpeg's short codec name, "h264", "prores", "pcm_s16le"
    // Video: coded size; the size shown, after the pixel aspect and the display matrix
    // (absolute, rounded); the clockwise rotation in degrees (0, 90, 180 or 270, other
    // angles to the nearest of them).
    int width = 0, height = 0;
    std::optional<QSize> displaySize;
    int rotation = 0;
    std::optional<double> nominalFrameRate;
    // Colour tags as the platform's format-description extension values ("ITU_R_709_2",
    // "SMPTE_ST_2084_PQ" …); a value with no platform name keeps FFmpeg's name.
    std::optional<QString> colorPrimaries, transferFunction, yCbCrMatrix;
    // Audio.
    std::optional<double> sampleRate;
    std::optional<int> channels;
};

// One metadata item: where it was stored and its key there.
struct MetadataItem {
    enum class KeySpace { common, quickTimeMetadata, quickTimeUserData, other };
    KeySpace keySpace = KeySpace::other;
    QString key;
    QString commonKey;   // "make", "model" … when the item has that meaning; else empty
    QString value;
};

struct FileFacts {
    QString formatName;   // FFmpeg's demuxer name
    // Numeric, finite, not negative; no value when the container gives none.
    std::optional<double> duration;
    std::vector<TrackFacts> tracks;   // in file order
    std::vector<MetadataItem> metadata;   // file level, in file order
    // A start timecode the container holds as a tag rather than a track (MXF, for instance).
    std::optional<QString> timecodeTag;
};

FileFacts readFacts(const InputFile &input);

// The first sample of a timecode track, with its description.
struct TimecodeSample {
    uint32_t mediaSubType = 0;   // 'tmcd' or 'tc64'
    QByteArray data;
    uint32_t frameQuanta = 0;   // frames per second, as stored
    uint32_t flags = 0;   // 1 drop-frame, 2 24-hour maximum, 4 negative times allowed
};
// No value when the stream is not a timecode track, or no sample can be read.
std::optional<TimecodeSample> firstTimecodeSample(InputFile &input, int streamIndex);

// ---- Decoding ---------------------------------------------------------------------------------

struct DecodedAudioTrack {
    int sampleRate = 0;
    std::vector<std::vector<float>> channels;   // planar float, one vector per channel
    double startTime = 0;   // seconds from the start of the file to the first sample (a track may start late)
};

// Decodes at most maxSeconds from the start of each audio track of the file, in track order.
// No value when the file can't be opened; a track that can't be decoded comes back with no channels.
std::optional<std::vector<DecodedAudioTrack>> decodeAudioTracks(const QString &path, double maxSeconds,
                                                                const CancelCheck &isCancelled = {});

// One picture of a video stream near `at` seconds: any frame from the start to at + toleranceAfter
// is acceptable, the one closest to `at` preferred. Scaled to fit within maxSize keeping the
// display aspect, and upright (the display matrix applied). No value when none decodes.
std::optional<QImage> stillImage(InputFile &input, int streamIndex, double at, double toleranceAfter, QSize maxSize);

} // namespace Media
