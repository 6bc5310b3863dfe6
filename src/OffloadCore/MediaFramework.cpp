/*
 * Wraps FFmpeg for reading media: opening one local file, decoding its audio to float samples,
 * collecting facts about the container and its tracks, fetching the first timecode sample and
 * rendering a still. InputFile owns the demuxer, the file handle and the cancel check, and the
 * other functions work through its context. They share that context's read position and per-stream
 * discard flags, so functions that read packets reposition it first or work on a file freshly
 * opened. Ordinary failures come back as an empty optional or an empty handle.
 */
#include "MediaFramework.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avutil.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace Media {

// These deleters receive the pointer by value, so where FFmpeg takes a pointer to a pointer and
// nulls it, only the local copy is cleared.
void CloseInput::operator()(AVFormatContext *c) const { avformat_close_input(&c); }
void FreeCodecContext::operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
void FreeFrame::operator()(AVFrame *f) const { av_frame_free(&f); }
void FreePacket::operator()(AVPacket *p) const { av_packet_free(&p); }
void FreeScaler::operator()(SwsContext *s) const { sws_freeContext(s); }
void FreeResampler::operator()(SwrContext *s) const { swr_free(&s); }
void FreeAudioFifo::operator()(AVAudioFifo *f) const { av_audio_fifo_free(f); }
void CloseOutput::operator()(AVFormatContext *c) const
{
    // avformat_free_context doesn't close pb, so an opened output file has to be closed first.
    // Formats flagged AVFMT_NOFILE do their own I/O and have no pb to close here.
    if (c->oformat && !(c->oformat->flags & AVFMT_NOFILE))
        avio_closep(&c->pb);
    avformat_free_context(c);
}

// The handle is empty when allocation fails, so callers test it before use.
Frame makeFrame() { return Frame(av_frame_alloc()); }
Packet makePacket() { return Packet(av_packet_alloc()); }

// ---- InputFile --------------------------------------------------------------------------------

// Colour tags as the container's header stores them. Probing decodes a few frames, and
// a frame header without tags would otherwise erase what the file says.
struct StoredColour {
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
};

// Lives on the heap behind InputFile's unique_ptr, so its address stays the same when an InputFile
// is moved. FFmpeg keeps a raw pointer to the cancel member for as long as the file is open, which
// relies on that.
struct InputFile::State {
    QString path;
    std::vector<StoredColour> storedColour;   // by stream index
    CancelCheck cancel;
    AVIOContext *io = nullptr;   // ours: the demuxer was handed it, so it doesn't close it
    InputContext ctx;

    ~State()
    {
        // The demuxer goes first, because closing it may still touch the I/O context it was
        // handed. avio_closep accepts a null io, so this also cleans up after an open that failed
        // halfway.
        ctx.reset();
        avio_closep(&io);
    }
};

namespace {

// FFmpeg polls this during blocking I/O, and a nonzero answer aborts the call. An empty
// CancelCheck means the read is never cancelled.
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

// Matched against demuxer names. A file whose demuxer isn't listed fails to open, so support for
// another container starts here, and a format that opens further files by name must stay out.
constexpr const char *kMediaContainers =
    "mov,mp4,m4a,3gp,3g2,mj2,mxf,wav,w64,aiff,caf,mp3,aac,ac3,eac3,dts,truehd,flac,ogg,wv,amr,au,"
    "matroska,webm,avi,mpegts,mpeg,mpegvideo,m4v,h264,hevc,mjpeg,dv,gxf,lxf,ivf,flv,asf,nut";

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

const QString &InputFile::path() const { return m_state->path; }

bool InputFile::cancelled() const { return m_state->cancel && m_state->cancel(); }

// Seeks to timestamp 0, accepting any earlier position, and falls back to the older seek call when
// the demuxer refuses. Stream index -1 means the time is in AV_TIME_BASE units and not in one
// stream's time base.
bool InputFile::rewind()
{
    AVFormatContext *c = context();
    return avformat_seek_file(c, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BACKWARD) >= 0 || av_seek_frame(c, -1, 0, AVSEEK_FLAG_BACKWARD) >= 0;
}

// Opens in a fixed order: the I/O context, the demuxer on top of it, a copy of the header's colour
// tags, then probing. Each early return leaves the cleanup to State, which closes whatever was
// opened so far.
std::optional<InputFile> InputFile::open(const QString &path, CancelCheck isCancelled)
{
    // A damaged clip is an ordinary answer here ("no facts"), not something to print.
    static std::once_flag quiet;
    // The log level is global to the process, so it is set once and affects other users of FFmpeg
    // in the same program.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    if (path.isEmpty())
        return std::nullopt;
    auto state = std::make_unique<State>();
    state->path = path;
    state->cancel = std::move(isCancelled);
    // Points into the heap-held State, not at the isCancelled parameter, which has been moved from
    // and ends with this call.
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
    // Supplying pb makes FFmpeg treat the I/O as the caller's: neither a failed open nor a later
    // close of the demuxer will close it.
    raw->pb = state->io;
    raw->interrupt_callback = interrupt;
    raw->io_open = refuseNestedOpen;
    DictionaryOwner options;
    av_dict_set(&options.d, "protocol_whitelist", "file", 0);
    // Keeps the QuickTime demuxer from following data references to media stored in other files.
    av_dict_set(&options.d, "enable_drefs", "0", 0);
    // Containers of media only. Playlist and list formats (concat, HLS, DASH, IMF) open
    // the files they name with contexts of their own, past the hook above.
    av_dict_set(&options.d, "format_whitelist", kMediaContainers, 0);
    if (avformat_open_input(&raw, url.constData(), nullptr, &options.d) < 0)
        return std::nullopt;   // FFmpeg freed the context
    state->ctx.reset(raw);
    // Must run before avformat_find_stream_info, which may overwrite these fields with what the
    // decoded frames say. Streams discovered only during probing get no entry, so this list can be
    // shorter than nb_streams later on.
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVCodecParameters *par = raw->streams[i]->codecpar;
        state->storedColour.push_back({par->color_primaries, par->color_trc, par->color_space});
    }
    if (state->cancel && state->cancel())
        return std::nullopt;
    // A failed probe is tolerated as long as the header gave at least one stream, since facts can
    // still be read from it.
    if (avformat_find_stream_info(raw, nullptr) < 0 && raw->nb_streams == 0)
        return std::nullopt;
    // An interrupted probe can look like a successful one with incomplete parameters, so the
    // cancel check is repeated before the file is handed out.
    if (state->cancel && state->cancel())
        return std::nullopt;
    return InputFile(std::move(state));
}

// Returns an empty handle when the index is out of range, no decoder exists for the codec, or
// setup fails. The decoder copies the stream's parameters, and each call gives a fresh one with no
// frames left over from earlier reading.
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
    // Codec parameters carry no time base, so the decoder has to be told the unit of the packet
    // timestamps before it is opened.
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

// Maps integer samples to the range -1 up to just under 1 by dividing by half the type's span: an
// S16 value of -32768 gives -1.0 and 16384 gives 0.5. U8 is centred on 128, so 128 is silence.
// Planar formats are first folded into their packed twin, as one sample looks the same in both.
// memcpy avoids assuming that p is aligned. An unknown format yields silence.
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

// One audio stream while it is being decoded. Its channels stay empty until the first usable frame
// tells the channel count, and after that they all have the same length.
struct AudioDecodeTrack {
    int stream = -1;
    CodecContext dec;
    DecodedAudioTrack out;
    int64_t limit = 0;   // samples per channel wanted
    bool failed = false;
    // A failed track counts as done, so that it can't keep the read loop going to the end of the
    // file.
    bool done() const { return failed || (!out.channels.empty() && int64_t(out.channels[0].size()) >= limit); }
};

// Splits one decoded frame into the per-channel buffers. Call it only while the track isn't done:
// otherwise the remaining count could fall below zero.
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
    // Cuts the last frame so the track ends exactly at its limit. With a limit of 24000 and 23552
    // samples held, a 1024-sample frame adds 448.
    const int n = int(std::min<int64_t>(f->nb_samples, t.limit - have));
    const bool planar = av_sample_fmt_is_planar(fmt);
    for (int c = 0; c < nch; ++c) {
        auto &dst = t.out.channels[c];
        for (int i = 0; i < n; ++i) {
            // Planar audio has one buffer per channel. Packed audio interleaves them in the first
            // buffer: for stereo S16, sample 3 of channel 1 starts at byte (3 * 2 + 1) * 2 = 14.
            // extended_data is used because data holds only eight planes.
            const uint8_t *p = planar ? f->extended_data[c] + size_t(i) * bytes : f->extended_data[0] + (size_t(i) * nch + c) * bytes;
            dst.push_back(float(sampleAsFloat(p, fmt)));
        }
    }
}

// Takes every frame the decoder has ready, even once the track is full, so that the decoder has
// room for the next packet. Receiving stops on "needs more input", on end of stream and on errors
// alike.
void drainDecoder(AudioDecodeTrack &t, AVFrame *frame)
{
    while (avcodec_receive_frame(t.dec.get(), frame) >= 0) {
        if (!t.done())
            appendFrame(t, frame);
        av_frame_unref(frame);
    }
}

} // namespace

// Gives one entry per audio stream, in stream order, so positions match even when a track can't be
// decoded: such a track has its sample rate but no channels. A file without audio gives an empty
// list, while no value means the file couldn't be opened or a buffer allocated.
std::optional<std::vector<DecodedAudioTrack>> decodeAudioTracks(const QString &path, double maxSeconds, const CancelCheck &isCancelled)
{
    auto input = InputFile::open(path, isCancelled);
    if (!input)
        return std::nullopt;
    AVFormatContext *fmt = input->context();

    std::vector<AudioDecodeTrack> tracks;
    // Maps a stream index to a position in tracks, with -1 for streams that aren't audio.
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
        // Written as !(maxSeconds > 0) so that NaN is refused as well as zero and negative
        // lengths.
        if (rate <= 0 || rate > kMaxSampleRate || nch > kMaxChannels || !(maxSeconds > 0)) {
            t.failed = true;
        } else {
            // Rounds up, so any positive length asks for at least one sample: 0.5 seconds at 48000
            // Hz is 24000. The cap of one day keeps the product well inside int64_t, even for
            // infinity.
            t.limit = int64_t(std::ceil(std::min(maxSeconds, 86400.0) * rate));
            t.dec = openDecoder(*input, int(i));
            t.failed = !t.dec;
        }
        if (t.failed)
            st->discard = AVDISCARD_ALL;
        trackOfStream[i] = int(tracks.size());
        tracks.push_back(std::move(t));
    }

    // With no tracks this is true at once, so a file without audio is never read.
    auto allDone = [&] { return std::all_of(tracks.begin(), tracks.end(), [](const AudioDecodeTrack &t) { return t.done(); }); };
    Packet pkt = makePacket();
    Frame frame = makeFrame();
    if (!pkt || !frame)
        return std::nullopt;
    while (!allDone() && !input->cancelled()) {
        const int r = av_read_frame(fmt, pkt.get());
        if (r < 0)
            break;
        // The bounds check matters because some demuxers add streams while reading, and those have
        // no slot in trackOfStream.
        const int ti = pkt->stream_index >= 0 && unsigned(pkt->stream_index) < trackOfStream.size() ? trackOfStream[pkt->stream_index] : -1;
        if (ti >= 0 && !tracks[ti].done() && avcodec_send_packet(tracks[ti].dec.get(), pkt.get()) >= 0)
            drainDecoder(tracks[ti], frame.get());
        av_packet_unref(pkt.get());
    }
    for (auto &t : tracks) {
        // A null packet tells the decoder that no more input is coming, which releases the frames
        // it still holds back. Tracks that reached their limit don't need it.
        if (t.dec && !t.done() && avcodec_send_packet(t.dec.get(), nullptr) >= 0)
            drainDecoder(t, frame.get());
    }

    std::vector<DecodedAudioTrack> result;
    result.reserve(tracks.size());
    for (auto &t : tracks) {
        if (t.failed)
            t.out.channels.clear();
        // Moves the samples out, so tracks must not be used after this loop.
        result.push_back(std::move(t.out));
    }
    return result;
}

// ---- Facts ------------------------------------------------------------------------------------

namespace {

// Reverses the byte order so the tag can be compared with fourCharCode values: FFmpeg's 0x31637661
// for "avc1" becomes 0x61766331.
uint32_t fromTag(uint32_t tag)   // FFmpeg keeps the first character in the lowest byte
{
    return ((tag & 0xff) << 24) | ((tag & 0xff00) << 8) | ((tag >> 8) & 0xff00) | (tag >> 24);
}

// Compares the demuxer's whole name list, which one demuxer shares for all these formats. It
// therefore can't tell MOV from MP4.
bool isQuickTimeFamily(const AVFormatContext *fmt)
{
    return fmt->iformat && std::strcmp(fmt->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
}

// The code a QuickTime file would carry for a codec, for containers that store none.
uint32_t subtypeOfCodec(const AVCodecParameters *par)
{
    switch (par->codec_id) {
    case AV_CODEC_ID_H264: return fourCharCode("avc1");
    case AV_CODEC_ID_HEVC: return fourCharCode("hvc1");
    case AV_CODEC_ID_AV1: return fourCharCode("av01");
    case AV_CODEC_ID_MJPEG: return fourCharCode("jpeg");
    case AV_CODEC_ID_PRORES:
        switch (par->profile) {
        case FF_PROFILE_PRORES_PROXY: return fourCharCode("apco");
        case FF_PROFILE_PRORES_LT: return fourCharCode("apcs");
        case FF_PROFILE_PRORES_STANDARD: return fourCharCode("apcn");
        case FF_PROFILE_PRORES_HQ: return fourCharCode("apch");
        case FF_PROFILE_PRORES_4444: return fourCharCode("ap4h");
        case FF_PROFILE_PRORES_XQ: return fourCharCode("ap4x");
        default: return 0;
        }
    case AV_CODEC_ID_AAC: return fourCharCode("mp4a");
    case AV_CODEC_ID_MP3: return fourCharCode(".mp3");
    case AV_CODEC_ID_ALAC: return fourCharCode("alac");
    case AV_CODEC_ID_FLAC: return fourCharCode("flac");
    default: break;
    }
    // The many PCM codecs, which differ in width, sign and byte order, share one code. Codecs
    // without a known code give 0.
    const AVCodecDescriptor *d = avcodec_descriptor_get(par->codec_id);
    if (d && d->type == AVMEDIA_TYPE_AUDIO && std::strncmp(d->name, "pcm_", 4) == 0)
        return fourCharCode("lpcm");
    return 0;
}

// Colour tags by the names the platform's format descriptions use.
std::optional<QString> primariesName(AVColorPrimaries v)
{
    switch (v) {
    case AVCOL_PRI_UNSPECIFIED: case AVCOL_PRI_RESERVED: case AVCOL_PRI_RESERVED0: return std::nullopt;
    case AVCOL_PRI_BT709: return QStringLiteral("ITU_R_709_2");
    case AVCOL_PRI_BT2020: return QStringLiteral("ITU_R_2020");
    case AVCOL_PRI_BT470BG: return QStringLiteral("EBU_3213");
    case AVCOL_PRI_SMPTE170M: case AVCOL_PRI_SMPTE240M: return QStringLiteral("SMPTE_C");
    case AVCOL_PRI_SMPTE431: return QStringLiteral("DCI_P3");
    case AVCOL_PRI_SMPTE432: return QStringLiteral("P3_D65");
    default: break;
    }
    const char *n = av_color_primaries_name(v);
    return n ? std::optional<QString>(QString::fromLatin1(n)) : std::nullopt;
}

std::optional<QString> transferName(AVColorTransferCharacteristic v)
{
    switch (v) {
    case AVCOL_TRC_UNSPECIFIED: case AVCOL_TRC_RESERVED: case AVCOL_TRC_RESERVED0: return std::nullopt;
    case AVCOL_TRC_BT709: case AVCOL_TRC_SMPTE170M: return QStringLiteral("ITU_R_709_2");
    case AVCOL_TRC_BT2020_10: case AVCOL_TRC_BT2020_12: return QStringLiteral("ITU_R_2020");
    case AVCOL_TRC_SMPTE2084: return QStringLiteral("SMPTE_ST_2084_PQ");
    case AVCOL_TRC_ARIB_STD_B67: return QStringLiteral("ITU_R_2100_HLG");
    case AVCOL_TRC_LINEAR: return QStringLiteral("Linear");
    case AVCOL_TRC_SMPTE240M: return QStringLiteral("SMPTE_240M_1995");
    case AVCOL_TRC_SMPTE428: return QStringLiteral("SMPTE_ST_428_1");
    // Both gamma curves get the same name, so the exponent itself, 2.2 or 2.8, is not carried in
    // the result.
    case AVCOL_TRC_GAMMA22: case AVCOL_TRC_GAMMA28: return QStringLiteral("UseGamma");
    case AVCOL_TRC_IEC61966_2_1: return QStringLiteral("IEC_sRGB");
    default: break;
    }
    const char *n = av_color_transfer_name(v);
    return n ? std::optional<QString>(QString::fromLatin1(n)) : std::nullopt;
}

std::optional<QString> matrixName(AVColorSpace v)
{
    switch (v) {
    // RGB counts as untagged here, since there is no YCbCr conversion to name.
    case AVCOL_SPC_UNSPECIFIED: case AVCOL_SPC_RESERVED: case AVCOL_SPC_RGB: return std::nullopt;
    case AVCOL_SPC_BT709: return QStringLiteral("ITU_R_709_2");
    case AVCOL_SPC_BT470BG: case AVCOL_SPC_SMPTE170M: return QStringLiteral("ITU_R_601_4");
    case AVCOL_SPC_SMPTE240M: return QStringLiteral("SMPTE_240M_1995");
    case AVCOL_SPC_BT2020_NCL: case AVCOL_SPC_BT2020_CL: return QStringLiteral("ITU_R_2020");
    default: break;
    }
    const char *n = av_color_space_name(v);
    return n ? std::optional<QString>(QString::fromLatin1(n)) : std::nullopt;
}

// Gives the stream's 3x3 matrix, or null when there is none or its data is too short for nine
// values. The memory belongs to the stream, so the pointer must not outlive the input.
const int32_t *displayMatrix(const AVStream *st)
{
    size_t size = 0;
    const uint8_t *sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    return sd && size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t *>(sd) : nullptr;
}

// Clockwise degrees, as FFmpeg's own player turns the picture upright.
int clockwiseRotation(const int32_t *matrix)
{
    if (!matrix)
        return 0;
    const double ccw = av_display_rotation_get(matrix);
    if (!std::isfinite(ccw))
        return 0;
    // FFmpeg reports counterclockwise degrees, hence the minus, and the angle snaps to the nearest
    // quarter turn. A value of 90 gives quarter -1; since % keeps the sign in C++, adding 4 before
    // the second % turns that into 3, which is 270 clockwise.
    const int quarter = int(std::lround(-ccw / 90.0));
    return ((quarter % 4) + 4) % 4 * 90;
}

// Width of a pixel relative to its height. The container's value wins over the codec's, and a
// missing or absurd ratio counts as square, so callers can multiply by the result without checking
// it.
double pixelAspect(const AVStream *st)
{
    AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
    const double r = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
    return std::isfinite(r) && r > 0.01 && r < 100 ? r : 1.0;
}

// Size of the picture as displayed, after pixel aspect and the display matrix. A 1440x1080 picture
// with 4:3 pixels is 1920x1080, and with a quarter turn 1080x1920.
std::optional<QSize> shownSize(const AVStream *st)
{
    const AVCodecParameters *par = st->codecpar;
    if (par->width <= 0 || par->height <= 0)
        return std::nullopt;
    const double w = par->width * pixelAspect(st), h = par->height;
    double a = 1, b = 0, c = 0, d = 1;
    if (const int32_t *m = displayMatrix(st)) {
        // The matrix stores these four terms as 16.16 fixed point, so 65536 is 1.0. The
        // translation terms are left out because moving the picture doesn't change its size.
        a = m[0] / 65536.0, b = m[1] / 65536.0, c = m[3] / 65536.0, d = m[4] / 65536.0;
    }
    // The rectangle (0, 0, w, h) through the matrix: its bounding box.
    const double outW = std::round(std::fabs(a * w) + std::fabs(c * h));
    const double outH = std::round(std::fabs(b * w) + std::fabs(d * h));
    // The negated form also rejects NaN, and the upper bound keeps the conversion to int in range.
    if (!(outW >= 1 && outW < 1e6 && outH >= 1 && outH < 1e6))
        return std::nullopt;
    return QSize(int(outW), int(outH));
}

// Prefers the average rate and falls back to r_frame_rate when the average is missing or out of
// range. 30000/1001 gives about 29.97.
std::optional<double> frameRateOf(const AVStream *st)
{
    for (AVRational r : {st->avg_frame_rate, st->r_frame_rate}) {
        if (r.num > 0 && r.den > 0) {
            const double v = av_q2d(r);
            if (std::isfinite(v) && v > 0 && v <= 10000)
                return v;
        }
    }
    return std::nullopt;
}

MetadataItem metadataItem(const char *key, const char *value)
{
    MetadataItem item;
    item.key = QString::fromUtf8(key);
    item.value = QString::fromUtf8(value);
    // Tells apart the two places a QuickTime file can keep the same fact: the long reverse-DNS
    // keys come from its metadata, the short ones from user data. Other keys pass through under
    // FFmpeg's name.
    static const struct { const char *ffmpegKey; MetadataItem::KeySpace space; const char *key; const char *common; } kKnown[] = {
        {"com.apple.quicktime.make", MetadataItem::KeySpace::quickTimeMetadata, "make", "make"},
        {"com.apple.quicktime.model", MetadataItem::KeySpace::quickTimeMetadata, "model", "model"},
        {"make", MetadataItem::KeySpace::quickTimeUserData, "make", "make"},     // ©mak
        {"model", MetadataItem::KeySpace::quickTimeUserData, "model", "model"},  // ©mod
    };
    for (const auto &k : kKnown) {
        if (std::strcmp(key, k.ffmpegKey) == 0) {
            item.keySpace = k.space;
            item.key = QString::fromLatin1(k.key);
            item.commonKey = QString::fromLatin1(k.common);
        }
    }
    return item;
}

// ---- QuickTime user data that FFmpeg doesn't name ----

struct BoxHeader {
    uint32_t type = 0;
    qint64 payload = 0;   // file offset of the payload
    qint64 size = 0;      // payload bytes
};

// Reads the box header at pos and accepts it only if the whole box fits before end. An accepted
// box is at least as long as its header, so a loop that continues after the payload always moves
// forward and terminates.
std::optional<BoxHeader> readBoxHeader(QFile &f, qint64 pos, qint64 end)
{
    if (end - pos < 8 || !f.seek(pos))
        return std::nullopt;
    const QByteArray h = f.read(16);
    if (h.size() < 8)
        return std::nullopt;
    auto be32 = [&](int at) { return (uint32_t(uint8_t(h[at])) << 24) | (uint32_t(uint8_t(h[at + 1])) << 16) | (uint32_t(uint8_t(h[at + 2])) << 8) | uint8_t(h[at + 3]); };
    uint64_t size = be32(0);
    qint64 header = 8;
    // A size of 1 means the real size follows as 64 bits after the type, making the header 16
    // bytes long. A size of 0 means the box runs to the end of its parent.
    if (size == 1) {
        if (h.size() < 16)
            return std::nullopt;
        size = (uint64_t(be32(8)) << 32) | be32(12);
        header = 16;
    } else if (size == 0) {
        size = uint64_t(end - pos);
    }
    if (size < uint64_t(header) || size > uint64_t(end - pos))
        return std::nullopt;
    return BoxHeader{be32(4), pos + header, qint64(size) - header};
}

// Walks sibling boxes between from and end without descending into them, and returns the first of
// the wanted type. A malformed box ends the search, since the position of the next one is then
// unknown.
std::optional<BoxHeader> findChild(QFile &f, qint64 from, qint64 end, uint32_t type)
{
    for (qint64 pos = from; pos < end;) {
        const auto box = readBoxHeader(f, pos, end);
        if (!box)
            return std::nullopt;
        if (box->type == type)
            return box;
        pos = box->payload + box->size;
    }
    return std::nullopt;
}

// A user-data text item in any of its stored forms: an item list 'data' atom, QuickTime
// international text (length, language, text), or the bare text.
QString userDataText(const QByteArray &p)
{
    auto be16 = [&](int at) { return (int(uint8_t(p[at])) << 8) | uint8_t(p[at + 1]); };
    QByteArray text = p;
    // The 'data' atom has 16 bytes before its text: size, name, type and locale. International
    // text has 4: for length 3, bytes 4 to 6 are kept. Bare text such as "A123" would read as
    // length 0x4131 = 16689, which exceeds the payload, so it is kept whole.
    if (p.size() >= 16 && p.mid(4, 4) == "data")
        text = p.mid(16);
    else if (p.size() >= 4 && be16(0) > 0 && be16(0) + 4 <= p.size())
        text = p.mid(4, be16(0));
    while (!text.isEmpty() && text.back() == '\0')
        text.chop(1);
    return QString::fromUtf8(text);
}

// The serial number item 'slno' of moov/udta.
std::vector<MetadataItem> quickTimeUserDataItems(const QString &path)
{
    constexpr qint64 kMaxItem = 64 * 1024;
    std::vector<MetadataItem> items;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return items;
    const qint64 end = f.size();
    const auto moov = findChild(f, 0, end, fourCharCode("moov"));
    if (!moov)
        return items;
    const auto udta = findChild(f, moov->payload, moov->payload + moov->size, fourCharCode("udta"));
    if (!udta)
        return items;
    const qint64 udtaEnd = udta->payload + udta->size;
    for (qint64 pos = udta->payload; pos < udtaEnd;) {
        const auto box = readBoxHeader(f, pos, udtaEnd);
        // Also the normal end for user data closed by a 32-bit zero, as the 4 bytes left can't
        // hold a header.
        if (!box)
            break;
        // The size limit bounds what a header can make us read into memory. A larger item is
        // skipped and the walk goes on.
        if (box->type == fourCharCode("slno") && box->size <= kMaxItem && f.seek(box->payload)) {
            MetadataItem item;
            item.keySpace = MetadataItem::KeySpace::quickTimeUserData;
            item.key = QStringLiteral("slno");
            item.value = userDataText(f.read(box->size));
            items.push_back(std::move(item));
        }
        pos = box->payload + box->size;
    }
    return items;
}

TrackType trackTypeOf(const AVStream *st)
{
    switch (st->codecpar->codec_type) {
    // Cover art is stored as a video stream with one picture, and must not pass for the file's
    // video track.
    case AVMEDIA_TYPE_VIDEO: return (st->disposition & AV_DISPOSITION_ATTACHED_PIC) ? TrackType::other : TrackType::video;
    case AVMEDIA_TYPE_AUDIO: return TrackType::audio;
    case AVMEDIA_TYPE_DATA: {
        const uint32_t code = fromTag(st->codecpar->codec_tag);
        return code == fourCharCode("tmcd") || code == fourCharCode("tc64") ? TrackType::timecode : TrackType::other;
    }
    default: return TrackType::other;
    }
}

} // namespace

// Collects facts from the opened context without reading any packets, so it doesn't move the read
// position. Values the file doesn't give are left unset.
FileFacts readFacts(const InputFile &input)
{
    const AVFormatContext *fmt = input.context();
    FileFacts facts;
    facts.formatName = QString::fromLatin1(fmt->iformat ? fmt->iformat->name : "");
    // The container's duration is in AV_TIME_BASE units, microseconds: 5005000 becomes 5.005
    // seconds.
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration >= 0)
        facts.duration = double(fmt->duration) / AV_TIME_BASE;
    const bool quickTime = isQuickTimeFamily(fmt);

    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream *st = fmt->streams[i];
        const AVCodecParameters *par = st->codecpar;
        TrackFacts t;
        t.streamIndex = int(i);
        t.type = trackTypeOf(st);
        // Only the QuickTime demuxer's tags are taken as they stand. Elsewhere, or when the tag is
        // 0, the code is derived from the codec.
        t.mediaSubType = quickTime && par->codec_tag ? fromTag(par->codec_tag) : subtypeOfCodec(par);
        if (const AVCodecDescriptor *d = avcodec_descriptor_get(par->codec_id))
            t.codecName = QString::fromLatin1(d->name);
        if (t.type == TrackType::video) {
            t.width = par->width;
            t.height = par->height;
            t.displaySize = shownSize(st);
            t.rotation = clockwiseRotation(displayMatrix(st));
            t.nominalFrameRate = frameRateOf(st);
            StoredColour colour{par->color_primaries, par->color_trc, par->color_space};
            // Tags from the header win one by one over those found by probing, so a header that
            // names only the primaries still gets its transfer function and matrix from the
            // stream. Streams that appeared during probing have no stored entry.
            if (i < input.m_state->storedColour.size()) {
                const StoredColour &stored = input.m_state->storedColour[i];
                if (stored.primaries != AVCOL_PRI_UNSPECIFIED)
                    colour.primaries = stored.primaries;
                if (stored.transfer != AVCOL_TRC_UNSPECIFIED)
                    colour.transfer = stored.transfer;
                if (stored.matrix != AVCOL_SPC_UNSPECIFIED)
                    colour.matrix = stored.matrix;
            }
            t.colorPrimaries = primariesName(colour.primaries);
            t.transferFunction = transferName(colour.transfer);
            t.yCbCrMatrix = matrixName(colour.matrix);
        } else if (t.type == TrackType::audio) {
            if (par->sample_rate > 0)
                t.sampleRate = par->sample_rate;
            if (par->ch_layout.nb_channels > 0)
                t.channels = par->ch_layout.nb_channels;
        }
        facts.tracks.push_back(std::move(t));
    }

    const AVDictionaryEntry *e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous one
    // back in steps through the dictionary.
    while ((e = av_dict_get(fmt->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
        facts.metadata.push_back(metadataItem(e->key, e->value));
    if (quickTime) {
        auto userData = quickTimeUserDataItems(input.path());
        facts.metadata.insert(facts.metadata.end(), userData.begin(), userData.end());
    }

    // A timecode tag on the container takes precedence; otherwise the first stream that has one
    // supplies it.
    if (const AVDictionaryEntry *tc = av_dict_get(fmt->metadata, "timecode", nullptr, 0)) {
        facts.timecodeTag = QString::fromUtf8(tc->value);
    } else {
        for (unsigned i = 0; i < fmt->nb_streams && !facts.timecodeTag; ++i) {
            if (const AVDictionaryEntry *stc = av_dict_get(fmt->streams[i]->metadata, "timecode", nullptr, 0))
                facts.timecodeTag = QString::fromUtf8(stc->value);
        }
    }
    return facts;
}

namespace {

// Reads packets of one stream only; the other streams' discard settings come back afterwards.
class OnlyStream {
public:
    OnlyStream(AVFormatContext *fmt, int index) : m_fmt(fmt)
    {
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            m_saved.push_back(fmt->streams[i]->discard);
            fmt->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        }
    }
    ~OnlyStream()
    {
        for (unsigned i = 0; i < m_fmt->nb_streams && i < m_saved.size(); ++i)
            m_fmt->streams[i]->discard = m_saved[i];
    }
    OnlyStream(const OnlyStream &) = delete;
    OnlyStream &operator=(const OnlyStream &) = delete;

private:
    AVFormatContext *m_fmt;
    std::vector<AVDiscard> m_saved;
};

} // namespace

// Returns the first non-empty packet of a timecode track together with the fields needed to
// interpret it. It moves the file's read position, so a later reader must seek for itself.
std::optional<TimecodeSample> firstTimecodeSample(InputFile &input, int streamIndex)
{
    AVFormatContext *fmt = input.context();
    if (streamIndex < 0 || unsigned(streamIndex) >= fmt->nb_streams)
        return std::nullopt;
    const AVStream *st = fmt->streams[streamIndex];
    if (trackTypeOf(st) != TrackType::timecode)
        return std::nullopt;
    TimecodeSample sample;
    sample.mediaSubType = fromTag(st->codecpar->codec_tag);
    // The sample description as stored: reserved (4), flags (4), time scale (4),
    // frame duration (4), frames per second (1).
    const uint8_t *ex = st->codecpar->extradata;
    // The last byte used is at index 16, so 17 bytes is the least that will do.
    if (!ex || st->codecpar->extradata_size < 17)
        return std::nullopt;
    sample.flags = (uint32_t(ex[4]) << 24) | (uint32_t(ex[5]) << 16) | (uint32_t(ex[6]) << 8) | ex[7];
    sample.frameQuanta = ex[16];

    OnlyStream only(fmt, streamIndex);
    input.rewind();
    Packet pkt = makePacket();
    if (!pkt)
        return std::nullopt;
    while (!input.cancelled() && av_read_frame(fmt, pkt.get()) >= 0) {
        // Remembered in a variable because av_packet_unref resets the packet's size and index. The
        // bytes are copied for the same reason.
        const bool ours = pkt->stream_index == streamIndex && pkt->size > 0;
        if (ours)
            sample.data = QByteArray(reinterpret_cast<const char *>(pkt->data), pkt->size);
        av_packet_unref(pkt.get());
        if (ours)
            return sample;
    }
    return std::nullopt;
}

// ---- Still image ------------------------------------------------------------------------------

namespace {

// Bounds the work for one still when timestamps are missing or never reach the wanted time.
constexpr int kMaxFramesForStill = 600;

// Presentation time in seconds from the stream's start, or NaN when the frame has no timestamp.
// With a time base of 1/24000, a start of 24024 and a timestamp of 48048, the result is 1.001.
double frameSeconds(const AVFrame *f, const AVStream *st)
{
    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE)
        ts = f->pts;
    if (ts == AV_NOPTS_VALUE)
        return std::nan("");
    if (st->start_time != AV_NOPTS_VALUE)
        ts -= st->start_time;
    return ts * av_q2d(st->time_base);
}

// Decodes forward from where the demuxer stands; keeps the best frame for `at`.
Frame decodeNear(InputFile &input, AVCodecContext *dec, const AVStream *st, double at, double latest)
{
    AVFormatContext *fmt = input.context();
    Packet pkt = makePacket();
    Frame frame = makeFrame();
    Frame best;
    if (!pkt || !frame)
        return best;
    int decoded = 0;
    bool finished = false;
    bool draining = false;
    auto take = [&]() {
        while (avcodec_receive_frame(dec, frame.get()) >= 0) {
            ++decoded;
            const double t = frameSeconds(frame.get(), st);
            const bool inWindow = std::isnan(t) || t <= latest;
            if (inWindow) {
                best = makeFrame();
                // Moves the picture without copying it and leaves frame blank, so the unref below
                // does nothing to the frame that was kept.
                if (best)
                    av_frame_move_ref(best.get(), frame.get());
            }
            av_frame_unref(frame.get());
            if (!inWindow || (!std::isnan(t) && t >= at) || decoded >= kMaxFramesForStill) {
                finished = true;
                return;
            }
        }
    };
    while (!finished && !input.cancelled()) {
        if (!draining) {
            if (av_read_frame(fmt, pkt.get()) < 0) {
                draining = true;
                // End of file: the null packet makes the decoder release its delayed frames, which
                // a single take() collects before the loop stops.
                avcodec_send_packet(dec, nullptr);
            } else {
                if (pkt->stream_index == st->index)
                    avcodec_send_packet(dec, pkt.get());
                av_packet_unref(pkt.get());
            }
        }
        take();
        if (draining)
            break;
    }
    return best;
}

// Scales first and rotates afterwards, so the limits are compared with the upright shape while the
// scaler gets the unrotated one. Example: 1440x1080 with 4:3 pixels, turned by 90 and limited to
// 640x640, is 1080x1920 upright, so the scale is 1/3; it is scaled to 640x360 and turned to
// 360x640.
std::optional<QImage> toImage(const AVFrame *f, double aspect, int rotation, QSize maxSize)
{
    if (f->width <= 0 || f->height <= 0 || f->format < 0)
        return std::nullopt;
    // Fit the upright picture within maxSize; never enlarge.
    const double shownW = f->width * aspect, shownH = f->height;
    const bool quarterTurn = rotation == 90 || rotation == 270;
    const double uprightW = quarterTurn ? shownH : shownW, uprightH = quarterTurn ? shownW : shownH;
    const double scale = std::min({1.0, maxSize.width() / uprightW, maxSize.height() / uprightH});
    // At least one pixel each way, since a very long, thin picture could otherwise round to zero.
    const int outW = std::max(1, int(std::lround(shownW * scale)));
    const int outH = std::max(1, int(std::lround(shownH * scale)));

    Scaler sws(sws_getContext(f->width, f->height, AVPixelFormat(f->format), outW, outH, AV_PIX_FMT_RGB24,
                              SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    if (!sws)
        return std::nullopt;
    // The scaler doesn't take the matrix from the frame, so it is chosen here; without this,
    // BT.709 and BT.2020 pictures would come out with shifted colours. Untagged frames use the
    // default coefficients.
    int csp = SWS_CS_DEFAULT;
    switch (f->colorspace) {
    case AVCOL_SPC_BT709: csp = SWS_CS_ITU709; break;
    case AVCOL_SPC_BT2020_NCL: case AVCOL_SPC_BT2020_CL: csp = SWS_CS_BT2020; break;
    case AVCOL_SPC_SMPTE240M: csp = SWS_CS_SMPTE240M; break;
    default: break;
    }
    const int fullRange = f->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    // The output is always full range, as RGB images are. The last three arguments are neutral:
    // brightness 0, and contrast and saturation 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(csp), fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);

    QImage image(outW, outH, QImage::Format_RGB888);
    if (image.isNull())
        return std::nullopt;
    uint8_t *dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    // QImage pads each row to a multiple of 4 bytes, so the stride can exceed three times the
    // width: 5 pixels take 15 bytes but a row occupies 16.
    int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, dstStride) <= 0)
        return std::nullopt;
    // QTransform turns clockwise for positive angles because y points down, which matches the
    // sense of `rotation`.
    if (rotation != 0)
        image = image.transformed(QTransform().rotate(rotation));
    return image;
}

} // namespace

// Gives an upright image of the frame nearest the asked time that decodeNear accepts, no larger
// than maxSize. It moves the file's read position, while the streams' discard settings are
// restored on return.
std::optional<QImage> stillImage(InputFile &input, int streamIndex, double at, double toleranceAfter, QSize maxSize)
{
    AVFormatContext *fmt = input.context();
    if (streamIndex < 0 || unsigned(streamIndex) >= fmt->nb_streams || maxSize.isEmpty())
        return std::nullopt;
    const AVStream *st = fmt->streams[streamIndex];
    if (trackTypeOf(st) != TrackType::video)
        return std::nullopt;
    // Negative, infinite and NaN times all fall back to the start of the stream.
    at = std::isfinite(at) && at > 0 ? at : 0;
    const double latest = at + std::max(0.0, toleranceAfter);

    OnlyStream only(fmt, streamIndex);
    Frame best;
    for (int attempt = 0; attempt < 2 && !best && !input.cancelled(); ++attempt) {
        // A new decoder for each attempt, so the second one starts without references or an
        // end-of-stream state left by the first.
        CodecContext dec = openDecoder(input, streamIndex, 4);
        if (!dec)
            return std::nullopt;
        // First from the key frame before `at`, then, should that find nothing, from the start.
        int64_t ts = int64_t(at / av_q2d(st->time_base));
        // `at` counts from the stream's start, but seeking uses the file's own timestamps. For 2
        // seconds at 1/24000 with a start of 24024, the target is 72024. frameSeconds subtracts
        // the same offset again.
        if (st->start_time != AV_NOPTS_VALUE)
            ts += st->start_time;
        const bool placed = attempt == 0 ? av_seek_frame(fmt, streamIndex, ts, AVSEEK_FLAG_BACKWARD) >= 0 : input.rewind();
        if (!placed && attempt == 0)
            continue;
        best = decodeNear(input, dec.get(), st, at, latest);
    }
    // A frame found before cancellation is dropped too, because the search may have stopped short
    // of the best one.
    if (!best || input.cancelled())
        return std::nullopt;
    return toImage(best.get(), pixelAspect(st), clockwiseRotation(displayMatrix(st)), maxSize);
}

} // namespace Media
