#include "MediaFramework.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace Media {

void CloseInput::operator()(AVFormatContext *c) const { avformat_close_input(&c); }
void FreeCodecContext::operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
void FreeFrame::operator()(AVFrame *f) const { av_frame_free(&f); }
void FreePacket::operator()(AVPacket *p) const { av_packet_free(&p); }
void FreeScaler::operator()(SwsContext *s) const { sws_freeContext(s); }
void FreeResampler::operator()(SwrContext *s) const { swr_free(&s); }

Frame makeFrame() { return Frame(av_frame_alloc()); }
Packet makePacket() { return Packet(av_packet_alloc()); }

// ---- InputFile --------------------------------------------------------------------------------

struct InputFile::State {
    CancelCheck cancel;
    AVIOContext *io = nullptr;   // ours: the demuxer was handed it, so it doesn't close it
    InputContext ctx;

    ~State()
    {
        ctx.reset();
        avio_closep(&io);
    }
};

namespace {

int interruptCallback(void *opaque)
{
    const auto *cancel = static_cast<const CancelCheck *>(opaque);
    return (*cancel && (*cancel)()) ? 1 : 0;
}

// Demuxers open further files through this hook: movie references, HLS and DASH playlists,
// concat lists. Refusing every one of them keeps a read inside the one file asked for.
int refuseNestedOpen(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
{
    return AVERROR(EPERM);
}

struct DictionaryOwner {
    AVDictionary *d = nullptr;
    ~DictionaryOwner() { av_dict_free(&d); }
};

} // namespace

InputFile::InputFile(std::unique_ptr<State> state) : m_state(std::move(state)) {}
InputFile::InputFile(InputFile &&) noexcept = default;
InputFile &InputFile::operator=(InputFile &&) noexcept = default;
InputFile::~InputFile() = default;

AVFormatContext *InputFile::context() const { return m_state->ctx.get(); }

bool InputFile::cancelled() const { return m_state->cancel && m_state->cancel(); }

bool InputFile::rewind()
{
    AVFormatContext *c = context();
    return avformat_seek_file(c, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BACKWARD) >= 0 || av_seek_frame(c, -1, 0, AVSEEK_FLAG_BACKWARD) >= 0;
}

std::optional<InputFile> InputFile::open(const QString &path, CancelCheck isCancelled)
{
    // A damaged clip is an ordinary answer here ("no facts"), not something to print.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    if (path.isEmpty())
        return std::nullopt;
    auto state = std::make_unique<State>();
    state->cancel = std::move(isCancelled);
    const AVIOInterruptCB interrupt{interruptCallback, &state->cancel};

    // "file:" in front, so that a name such as "http:x.mov" is still a local file name.
    const QByteArray url = "file:" + path.toUtf8();
    {
        DictionaryOwner ioOptions;
        av_dict_set(&ioOptions.d, "protocol_whitelist", "file", 0);
        if (avio_open2(&state->io, url.constData(), AVIO_FLAG_READ, &interrupt, &ioOptions.d) < 0)
            return std::nullopt;
    }

    AVFormatContext *raw = avformat_alloc_context();
    if (!raw)
        return std::nullopt;
    raw->pb = state->io;
    raw->interrupt_callback = interrupt;
    raw->io_open = refuseNestedOpen;
    DictionaryOwner options;
    av_dict_set(&options.d, "protocol_whitelist", "file", 0);
    av_dict_set(&options.d, "enable_drefs", "0", 0);
    // QuickTime user-data items FFmpeg has no name for (such as "slno") are kept under their code.
    av_dict_set(&options.d, "export_all", "1", 0);
    if (avformat_open_input(&raw, url.constData(), nullptr, &options.d) < 0)
        return std::nullopt;   // FFmpeg freed the context
    state->ctx.reset(raw);
    if (state->cancel && state->cancel())
        return std::nullopt;
    if (avformat_find_stream_info(raw, nullptr) < 0 && raw->nb_streams == 0)
        return std::nullopt;
    if (state->cancel && state->cancel())
        return std::nullopt;
    return InputFile(std::move(state));
}

CodecContext openDecoder(const InputFile &input, int streamIndex, int threads)
{
    AVFormatContext *fmt = input.context();
    if (streamIndex < 0 || unsigned(streamIndex) >= fmt->nb_streams)
        return {};
    const AVStream *st = fmt->streams[streamIndex];
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return {};
    CodecContext dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0)
        return {};
    dec->pkt_timebase = st->time_base;
    dec->thread_count = threads;
    if (avcodec_open2(dec.get(), codec, nullptr) < 0)
        return {};
    return dec;
}

// ---- Audio ------------------------------------------------------------------------------------

namespace {

// Sanity bounds on what a header may claim before we allocate for it.
constexpr int kMaxChannels = 64;
constexpr int kMaxSampleRate = 1'000'000;

double sampleAsFloat(const uint8_t *p, AVSampleFormat fmt)
{
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: return (int(*p) - 128) / 128.0;
    case AV_SAMPLE_FMT_S16: { int16_t v; std::memcpy(&v, p, 2); return v / 32768.0; }
    case AV_SAMPLE_FMT_S32: { int32_t v; std::memcpy(&v, p, 4); return v / 2147483648.0; }
    case AV_SAMPLE_FMT_S64: { int64_t v; std::memcpy(&v, p, 8); return double(v) / 9223372036854775808.0; }
    case AV_SAMPLE_FMT_FLT: { float v; std::memcpy(&v, p, 4); return v; }
    case AV_SAMPLE_FMT_DBL: { double v; std::memcpy(&v, p, 8); return v; }
    default: return 0;
    }
}

struct AudioDecodeTrack {
    int stream = -1;
    CodecContext dec;
    DecodedAudioTrack out;
    int64_t limit = 0;   // samples per channel wanted
    bool failed = false;
    bool done() const { return failed || (!out.channels.empty() && int64_t(out.channels[0].size()) >= limit); }
};

void appendFrame(AudioDecodeTrack &t, const AVFrame *f)
{
    const int nch = f->ch_layout.nb_channels;
    const auto fmt = AVSampleFormat(f->format);
    const int bytes = av_get_bytes_per_sample(fmt);
    if (nch <= 0 || nch > kMaxChannels || bytes <= 0)
        return;
    if (t.out.channels.empty())
        t.out.channels.resize(nch);
    if (int(t.out.channels.size()) != nch)
        return;   // a layout change mid-stream: keep what the track started with
    const int64_t have = int64_t(t.out.channels[0].size());
    const int n = int(std::min<int64_t>(f->nb_samples, t.limit - have));
    const bool planar = av_sample_fmt_is_planar(fmt);
    for (int c = 0; c < nch; ++c) {
        auto &dst = t.out.channels[c];
        for (int i = 0; i < n; ++i) {
            const uint8_t *p = planar ? f->extended_data[c] + size_t(i) * bytes : f->extended_data[0] + (size_t(i) * nch + c) * bytes;
            dst.push_back(float(sampleAsFloat(p, fmt)));
        }
    }
}

void drainDecoder(AudioDecodeTrack &t, AVFrame *frame)
{
    while (avcodec_receive_frame(t.dec.get(), frame) >= 0) {
        if (!t.done())
            appendFrame(t, frame);
        av_frame_unref(frame);
    }
}

} // namespace

std::optional<std::vector<DecodedAudioTrack>> decodeAudioTracks(const QString &path, double maxSeconds, const CancelCheck &isCancelled)
{
    auto input = InputFile::open(path, isCancelled);
    if (!input)
        return std::nullopt;
    AVFormatContext *fmt = input->context();

    std::vector<AudioDecodeTrack> tracks;
    std::vector<int> trackOfStream(fmt->nb_streams, -1);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream *st = fmt->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            st->discard = AVDISCARD_ALL;
            continue;
        }
        AudioDecodeTrack t;
        t.stream = int(i);
        const int rate = st->codecpar->sample_rate;
        const int nch = st->codecpar->ch_layout.nb_channels;
        t.out.sampleRate = rate > 0 ? rate : 0;
        if (rate <= 0 || rate > kMaxSampleRate || nch > kMaxChannels || !(maxSeconds > 0)) {
            t.failed = true;
        } else {
            t.limit = int64_t(std::ceil(std::min(maxSeconds, 86400.0) * rate));
            t.dec = openDecoder(*input, int(i));
            t.failed = !t.dec;
        }
        if (t.failed)
            st->discard = AVDISCARD_ALL;
        trackOfStream[i] = int(tracks.size());
        tracks.push_back(std::move(t));
    }

    auto allDone = [&] { return std::all_of(tracks.begin(), tracks.end(), [](const AudioDecodeTrack &t) { return t.done(); }); };
    Packet pkt = makePacket();
    Frame frame = makeFrame();
    if (!pkt || !frame)
        return std::nullopt;
    while (!allDone() && !input->cancelled()) {
        const int r = av_read_frame(fmt, pkt.get());
        if (r < 0)
            break;
        const int ti = pkt->stream_index >= 0 && unsigned(pkt->stream_index) < trackOfStream.size() ? trackOfStream[pkt->stream_index] : -1;
        if (ti >= 0 && !tracks[ti].done() && avcodec_send_packet(tracks[ti].dec.get(), pkt.get()) >= 0)
            drainDecoder(tracks[ti], frame.get());
        av_packet_unref(pkt.get());
    }
    for (auto &t : tracks) {
        if (t.dec && !t.done() && avcodec_send_packet(t.dec.get(), nullptr) >= 0)
            drainDecoder(t, frame.get());
    }

    std::vector<DecodedAudioTrack> result;
    result.reserve(tracks.size());
    for (auto &t : tracks) {
        if (t.failed)
            t.out.channels.clear();
        result.push_back(std::move(t.out));
    }
    return result;
}

} // namespace Media
