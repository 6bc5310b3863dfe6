/*
 * Re-encodes one media file into a small H.264 or ProRes proxy and reports the result as a
 * ProxyRecord. generate() runs the job on a worker thread and waits for it; transcode() calls
 * convert() and turns any Failure it returns into a record. convert() checks the source, chooses
 * the container, lets an Encoder write into a temporary folder beside the target, and then renames
 * the finished file into place without replacing anything. When a run that carries the timecode
 * fails in reading or muxing, convert() runs a new Encoder without it. Cancellation travels as a
 * stop token, polled between steps and by FFmpeg's interrupt callbacks.
 */
#include "ProxyGenerator.h"

#include "MediaFramework.h"
#include "MediaInspector.h"
#include "PlatformFiles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/timecode.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ProxyGenerator {

namespace {

// ---- Failures inside one conversion --------------------------------------------------------------

// What a step of the conversion fails with; it never leaves this file: every failure
// becomes a ProxyRecord.
struct Failure {
    // The kind decides what happens next: convert() answers timecode with a second run, and
    // recordOf() maps the others to a ProxyStatus.
    enum class Kind {
        transcode,     // a step failed for a reason with a text of its own
        unsupported,   // the source can't become a proxy
        timecode,      // the proxy being written can't carry the source's timecode
        cancelled,
        media,         // an FFmpeg or system error as it came (code)
    };
    Kind kind = Kind::transcode;
    QString message;
    // An AVERROR value, so negative; it has a meaning for Kind::media alone. system() turns a
    // positive errno into this form.
    int code = 0;

    static Failure transcode(QString m) { return {Kind::transcode, std::move(m), 0}; }
    static Failure unsupported() { return {Kind::unsupported, {}, 0}; }
    static Failure timecode() { return {Kind::timecode, {}, 0}; }
    static Failure cancelled() { return {Kind::cancelled, {}, 0}; }
    static Failure media(int averror) { return {Kind::media, {}, averror}; }
    static Failure system(int errnum) { return media(AVERROR(errnum)); }
};

template <class T = void>
using Outcome = Result<T, Failure>;

const QString kUnsupportedText = QStringLiteral("不支持此格式");
const QString kTimecodeText = QStringLiteral("无法保留源时码轨");
const QString kExistsText = QStringLiteral("已存在");
const QString kCancelledText = QStringLiteral("已取消");
// recordOf() puts this before the text of a failed conversion. The texts above stand alone in a
// record, and kTimecodeText can also accompany a proxy that was generated.
const QString kFailedPrefix = QStringLiteral("代理生成失败：");

// FFmpeg's text for its own codes; the untranslated C library text for system errors.
QString mediaErrorText(int code)
{
    // System errors are small negated errno values while FFmpeg's own codes are far larger, so the
    // range tells them apart. AVERROR(ENOENT) is -2 and gives systemErrorText(2); AVERROR_EOF lies
    // well beyond 4095 and goes to av_strerror.
    const int errnum = AVUNERROR(code);
    if (code < 0 && errnum > 0 && errnum < 4096)
        return systemErrorText(errnum);
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

QString describe(const Failure &f)
{
    switch (f.kind) {
    case Failure::Kind::transcode: return f.message;
    case Failure::Kind::unsupported: return kUnsupportedText;
    case Failure::Kind::timecode: return kTimecodeText;
    case Failure::Kind::cancelled: return kCancelledText;
    case Failure::Kind::media: return mediaErrorText(f.code);
    }
    return {};
}

// FFmpeg's way of saying "this format or codec can't be read here".
bool notReadableHere(int code)
{
    // recordOf() reports these as an unsupported format instead of a failure with an error text.
    return code == AVERROR_DECODER_NOT_FOUND || code == AVERROR_DEMUXER_NOT_FOUND || code == AVERROR_INVALIDDATA;
}

// ---- Output picture --------------------------------------------------------------------------------

int longestSide(ProxyPreset preset) { return preset == ProxyPreset::h264720p ? 1280 : 1920; }

// Rounds down to an even number and never below 2, because the H.264 proxy's 4:2:0 format shares
// one colour sample between two pixels in each direction. 1012.5 becomes 1012, 719 becomes 718,
// and 1 becomes 2. The bound at INT32_MAX keeps the conversion to int defined.
int evenSide(double v)
{
    const int whole = v >= INT32_MAX ? INT32_MAX : int(v);
    return whole < 2 ? 2 : whole / 2 * 2;
}

double scaleFor(double w, double h, ProxyPreset preset)
{
    return std::min(longestSide(preset) / std::max(w, h), 1.0);
}

} // namespace

// Lower case and without the dot, since convert() compares them with the lower-cased suffix:
// "A001.R3D" is looked up as "r3d" and refused before the file is opened.
const std::vector<QString> &rawExtensions()
{
    static const std::vector<QString> list = {"braw", "r3d", "ari", "arx", "arriraw", "xocn", "x-ocn"};
    return list;
}

// Cuts at the last dot alone: "A001.C002.mov" gives "A001.C002", a name without a dot stays whole,
// and ".mov" gives an empty stem.
QString stemOf(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

// Gives no size for a side that is not finite or is below 2. Otherwise both sides use one scale
// and are then rounded to even numbers separately: 4096x2160 at a limit of 1920 gives 1920x1012,
// so the aspect ratio can shift by a pixel's worth.
std::optional<QSize> outputSize(double w, double h, ProxyPreset preset)
{
    if (!std::isfinite(w) || !std::isfinite(h) || std::min(w, h) < 2)
        return std::nullopt;
    const double s = scaleFor(w, h, preset);
    return QSize(evenSide(w * s), evenSide(h * s));
}

void lowerThreadPriority()
{
    // Linux keeps a nice value per thread; the encoder's own worker threads inherit it.
    const id_t tid = id_t(gettid());
    // getpriority() may return -1 as a real nice value, so only errno tells a failure, and it has
    // to be cleared first.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    // A thread already at 10 or above stays as it is; setting 10 there would raise its priority.
    if (errno == 0 && current < 10)
        setpriority(PRIO_PROCESS, tid, 10);
}

namespace {

// ---- The encoding pipeline -----------------------------------------------------------------------

struct EncodePlan {
    // FFmpeg stream indexes in the source, valid for each new opening of the same file.
    int videoStream = -1;
    std::vector<int> audioStreams;   // in file order
    std::optional<QString> timecode;   // the start timecode to carry; none on a second run
    // reportVideoTime() divides by it, so convert() refuses sources without a positive, finite
    // duration.
    double duration = 0;               // seconds, positive
    ProxyPreset preset = ProxyPreset::h2641080p;
    bool quickTime = false;
    QString output;   // the temporary proxy; nothing stands there yet
};

using CancelFlag = std::function<bool()>;
using FractionSink = std::function<void(double)>;

// FFmpeg calls this during blocking output; a nonzero answer makes the call give up with
// AVERROR_EXIT. opaque points to Encoder::m_interrupt, and an empty function counts as not
// cancelled.
int interruptOutput(void *opaque)
{
    const auto *cancel = static_cast<const CancelFlag *>(opaque);
    return (*cancel && (*cancel)()) ? 1 : 0;
}

// Frees what avio_open2() leaves in the dictionary: it takes out the options it used and hands
// back the rest, on failure too.
struct Dictionary {
    AVDictionary *d = nullptr;
    ~Dictionary() { av_dict_free(&d); }
};

// Tells linear PCM by the descriptor's name, such as "pcm_s24le"; an id without a descriptor
// counts as not PCM.
bool isPcm(AVCodecID id)
{
    const AVCodecDescriptor *d = avcodec_descriptor_get(id);
    return d && d->type == AVMEDIA_TYPE_AUDIO && std::strncmp(d->name, "pcm_", 4) == 0;
}

// One source file re-encoded into one proxy file. Reads packets in file order and sends each
// through its track's path: video decoded, scaled and encoded; audio encoded as AAC or, for
// ProRes, linear PCM carried over as stored. The start timecode goes on the output video
// stream, and the QuickTime muxer writes the timecode track from it with its drop-frame flag.
class Encoder {
public:
    Encoder(Media::InputFile &input, const EncodePlan &plan, CancelFlag cancelled, FractionSink progress)
        : m_input(input), m_in(input.context()), m_plan(plan), m_cancelled(std::move(cancelled)), m_progress(std::move(progress))
    {
    }

    // Whether a timecode was written.
    Outcome<bool> run()
    {
        // The order matters. The stream set-up asks the output format for its flags and codecs,
        // the timecode check needs the video stream's frame rate, and the header can be written
        // only when all streams and their metadata stand.
        if (auto r = openOutput(); !r)
            return r.error();
        if (auto r = setUpVideo(); !r)
            return r.error();
        for (int index : m_plan.audioStreams)
            if (auto r = setUpAudio(index); !r)
                return r.error();
        setUpTimecode();
        if (m_cancelled())
            return Failure::cancelled();
        if (auto r = startWriting(); !r)
            return r.error();
        if (auto r = pump(); !r)
            return r.error();
        return finish();
    }

private:
    struct VideoTrack {
        int inIndex = -1;
        AVStream *out = nullptr;
        // The decoder and encoder of this track; the decoded picture goes through the scaler into
        // the one reused picture "scaled".
        Media::CodecContext dec, enc;
        Media::Scaler scaler;
        int sourceWidth = 0, sourceHeight = 0, sourceFormat = -1;
        Media::Frame decoded, scaled;
        int64_t offset = 0;   // the file's start, in the input stream's time base
        // Time of the last picture accepted, in the encoder's time base and counted from the
        // file's start; later pictures must lie above it.
        int64_t lastPts = AV_NOPTS_VALUE;
        // Counts decoded pictures, also those left out, so that times made up for a stream without
        // any keep their pace.
        int64_t frames = 0;
    };
    struct AudioTrack {
        int inIndex = -1;
        AVStream *out = nullptr;
        bool copy = false;
        Media::CodecContext dec, enc;
        Media::Resampler resampler;
        // Layout, format and rate the resampler was made for. setUpResampler() compares each frame
        // with them; the layout may own memory, hence the destructor.
        AVChannelLayout resamplerIn{};
        int resamplerFormat = -1, resamplerRate = 0;
        Media::AudioFifo fifo;
        Media::Frame decoded, converted, chunk;
        int64_t offset = 0;
        // Set from the first decoded frame, then advanced by the number of samples sent to the
        // encoder.
        int64_t nextPts = 0;   // in samples
        bool started = false;
        ~AudioTrack() { av_channel_layout_uninit(&resamplerIn); }
    };

    AVStream *inStream(int index) const { return m_in->streams[index]; }

    // The start of the whole file, not of this stream, so the tracks keep their distance from each
    // other. With a file start of 1 s and a time base of 1/90000 this is 90000; sound that begins
    // at 1.5 s still begins at 0.5 s in the proxy.
    int64_t startOffset(const AVStream *st) const
    {
        return m_in->start_time == AV_NOPTS_VALUE ? 0 : av_rescale_q(m_in->start_time, AV_TIME_BASE_Q, st->time_base);
    }

    // ---- Set-up ----

    Outcome<> openOutput()
    {
        AVFormatContext *raw = nullptr;
        const int r = avformat_alloc_output_context2(&raw, nullptr, m_plan.quickTime ? "mov" : "mp4", nullptr);
        if (r < 0 || !raw)
            return Failure::media(r < 0 ? r : AVERROR(ENOMEM));
        m_out.reset(raw);
        // Must be set before its address goes into the callback below. From here on the output
        // context refers to this member, so the Encoder must not move.
        m_interrupt = m_cancelled;
        const AVIOInterruptCB interrupt{interruptOutput, &m_interrupt};
        Dictionary options;
        av_dict_set(&options.d, "protocol_whitelist", "file", 0);
        // The explicit protocol keeps a path with a colon in it from being read as some other
        // protocol's address.
        const QByteArray url = "file:" + m_plan.output.toUtf8();
        const int o = avio_open2(&m_out->pb, url.constData(), AVIO_FLAG_WRITE, &interrupt, &options.d);
        if (o < 0)
            return Failure::media(o);
        m_out->interrupt_callback = interrupt;
        return {};
    }

    Outcome<> setUpVideo()
    {
        VideoTrack &v = m_video;
        v.inIndex = m_plan.videoStream;
        AVStream *in = inStream(v.inIndex);
        const AVCodecParameters *par = in->codecpar;
        // These are the stored dimensions, before any rotation. The display matrix is carried
        // over, so an upright clip stored as 3840x2160 becomes 1920x1080 and is still turned when
        // played.
        const auto size = outputSize(par->width, par->height, m_plan.preset);
        if (!size)
            return Failure::unsupported();
        const double s = scaleFor(par->width, par->height, m_plan.preset);

        v.dec = Media::openDecoder(m_input, v.inIndex, 0);   // 0: as many threads as FFmpeg sees fit
        const bool proRes = m_plan.preset == ProxyPreset::proRes422Proxy1080p;
        // Looked up by name: an FFmpeg built without that encoder gives null here, and the source
        // is reported as unsupported.
        const AVCodec *codec = avcodec_find_encoder_by_name(proRes ? "prores_ks" : "libx264");
        if (!v.dec || !codec)
            return Failure::unsupported();
        v.enc.reset(avcodec_alloc_context3(codec));
        if (!v.enc)
            return Failure::system(ENOMEM);
        AVCodecContext *enc = v.enc.get();
        enc->width = size->width();
        enc->height = size->height();
        // ProRes gets 10-bit 4:2:2 and H.264 gets 8-bit 4:2:0, whatever the source has; the scaler
        // converts to this format.
        enc->pix_fmt = proRes ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV420P;
        // Taking the source's time base lets encodeVideoFrame() pass on the source's times
        // exactly, without rounding them to a frame grid.
        enc->time_base = in->time_base.num > 0 && in->time_base.den > 0 ? in->time_base : AVRational{1, 90000};
        // The average rate comes first and r_frame_rate is the fallback. The choice also feeds the
        // output stream, the timecode check and the times made up for pictures that have none.
        AVRational rate = in->avg_frame_rate.num > 0 && in->avg_frame_rate.den > 0 ? in->avg_frame_rate : in->r_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            enc->framerate = rate;
        const AVRational sar = in->sample_aspect_ratio.num > 0 ? in->sample_aspect_ratio : par->sample_aspect_ratio;
        if (sar.num > 0 && sar.den > 0)
            enc->sample_aspect_ratio = sar;
        // The picture keeps its colour: scaling Y'CbCr to Y'CbCr changes no primaries or matrix.
        enc->color_primaries = par->color_primaries;
        enc->color_trc = par->color_trc;
        enc->colorspace = par->color_space;
        enc->color_range = AVCOL_RANGE_MPEG;
        enc->thread_count = 0;
        if (proRes)
            av_opt_set(enc->priv_data, "profile", "proxy", 0);   // 'apco'
        // MOV and MP4 keep the codec's parameter sets in the header, not in each packet. The flag
        // must be set before avcodec_open2(), which then fills the extradata.
        if (m_out->oformat->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(enc, codec, nullptr) < 0)
            return Failure::unsupported();

        v.out = avformat_new_stream(m_out.get(), nullptr);
        // After opening, since only then does the encoder context hold the extradata that the
        // muxer needs.
        if (!v.out || avcodec_parameters_from_context(v.out->codecpar, enc) < 0)
            return Failure::unsupported();
        v.out->time_base = enc->time_base;
        v.out->avg_frame_rate = enc->framerate;
        v.out->sample_aspect_ratio = enc->sample_aspect_ratio;
        copyDisplayMatrix(in, v.out, s);

        v.offset = startOffset(in);
        v.decoded = Media::makeFrame();
        v.scaled = Media::makeFrame();
        if (!v.decoded || !v.scaled)
            return Failure::system(ENOMEM);
        // Format and size must be set before av_frame_get_buffer(), which computes the planes from
        // them. This picture is the scaler's target for the whole run.
        v.scaled->format = enc->pix_fmt;
        v.scaled->width = enc->width;
        v.scaled->height = enc->height;
        if (av_frame_get_buffer(v.scaled.get(), 0) < 0)
            return Failure::system(ENOMEM);
        return {};
    }

    // The rotation and mirroring stay as they are; the placement shrinks with the picture.
    static void copyDisplayMatrix(const AVStream *in, AVStream *out, double s)
    {
        // The matrix is nine 32-bit numbers, of which entries 6 and 7 are the shift in 16.16 fixed
        // point and the rest turn or mirror. A shift of 2160 pixels is stored as 141557760 and
        // becomes 70778880 at a scale of 0.5. A missing or short matrix leaves the output without
        // one.
        size_t size = 0;
        const uint8_t *sd = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (!sd || size < 9 * sizeof(int32_t))
            return;
        int32_t m[9];
        std::memcpy(m, sd, sizeof m);
        m[6] = int32_t(std::lround(m[6] * s));
        m[7] = int32_t(std::lround(m[7] * s));
        if (uint8_t *dst = av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, sizeof m))
            std::memcpy(dst, m, sizeof m);
    }

    Outcome<> setUpAudio(int index)
    {
        // Held by pointer because the track can be neither copied nor moved: it has its own
        // destructor and owns move-only resources. Its address also stays the same while m_audio
        // grows.
        auto track = std::make_unique<AudioTrack>();
        AudioTrack &a = *track;
        a.inIndex = index;
        AVStream *in = inStream(index);
        const AVCodecParameters *par = in->codecpar;
        if (par->codec_id == AV_CODEC_ID_NONE)
            return Failure::transcode(QStringLiteral("无法读取源音频轨格式"));
        a.offset = startOffset(in);

        // PCM is copied packet by packet for the ProRes preset when the muxer can store that
        // sample format. A PCM kind it can't store, and any compressed sound, goes on to the AAC
        // path below.
        if (m_plan.preset == ProxyPreset::proRes422Proxy1080p && isPcm(par->codec_id)
            && avformat_query_codec(m_out->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) == 1) {
            a.out = avformat_new_stream(m_out.get(), nullptr);
            if (a.out && avcodec_parameters_copy(a.out->codecpar, par) >= 0) {
                a.out->codecpar->codec_tag = 0;   // the muxer's own tag for this sample format
                a.out->time_base = in->time_base;
                a.copy = true;
                m_audio.push_back(std::move(track));
                return {};
            }
            return Failure::transcode(QStringLiteral("无法保留源音频轨"));
        }

        const int channels = par->ch_layout.nb_channels;
        const bool hasLayout = par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC;
        // One or two channels without a layout are taken as mono or stereo, but with three or more
        // the order would be a guess. A track that can't be kept fails the whole conversion; no
        // sound is dropped silently.
        if (par->sample_rate <= 0 || channels < 1 || (channels >= 3 && !hasLayout))
            return Failure::transcode(QStringLiteral("源音频轨缺少有效的采样率或声道布局"));

        const QString cannotKeep = QStringLiteral("无法保留源音频轨");
        a.dec = Media::openDecoder(m_input, index, 1);
        const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!a.dec || !codec)
            return Failure::transcode(cannotKeep);
        a.enc.reset(avcodec_alloc_context3(codec));
        if (!a.enc)
            return Failure::system(ENOMEM);
        AVCodecContext *enc = a.enc.get();
        enc->sample_rate = par->sample_rate;
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        if (hasLayout)
            av_channel_layout_copy(&enc->ch_layout, &par->ch_layout);
        else
            av_channel_layout_default(&enc->ch_layout, channels);
        // 96 kbit/s for each channel, up to 384 kbit/s in all: stereo gets 192000, four channels
        // 384000, and six channels still 384000.
        enc->bit_rate = std::min<int64_t>(96000LL * channels, 384000);
        // One tick is one sample, so nextPts can simply grow by the number of samples sent.
        enc->time_base = AVRational{1, par->sample_rate};
        if (m_out->oformat->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(enc, codec, nullptr) < 0)
            return Failure::transcode(cannotKeep);

        a.out = avformat_new_stream(m_out.get(), nullptr);
        if (!a.out || avcodec_parameters_from_context(a.out->codecpar, enc) < 0)
            return Failure::transcode(cannotKeep);
        a.out->time_base = enc->time_base;
        // frame_size is known only once the encoder is open. The size given here is a start;
        // av_audio_fifo_write() enlarges the queue when needed.
        a.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, enc->ch_layout.nb_channels, std::max(enc->frame_size, 1024)));
        a.decoded = Media::makeFrame();
        a.converted = Media::makeFrame();
        a.chunk = Media::makeFrame();
        if (!a.fifo || !a.decoded || !a.converted || !a.chunk)
            return Failure::system(ENOMEM);
        m_audio.push_back(std::move(track));
        return {};
    }

    // A timecode the muxer can't write (a rate it can't count at, a drop-frame count at a rate
    // that has none) is left out here, rather than failing the header later.
    void setUpTimecode()
    {
        // Leaving m_hasTimecode false has two effects: later errors are not put down to the
        // timecode, and convert() adds the note that the source's timecode was not kept.
        if (!m_plan.timecode || !m_plan.quickTime)
            return;
        const QByteArray text = m_plan.timecode->toUtf8();
        AVTimecode tc;
        // tc serves only as the check; the muxer gets the text itself, as stream metadata that
        // must be set before the header is written.
        if (av_timecode_init_from_string(&tc, m_video.out->avg_frame_rate, text.constData(), nullptr) < 0)
            return;
        av_dict_set(&m_video.out->metadata, "timecode", text.constData(), 0);
        m_hasTimecode = true;
    }

    Outcome<> startWriting()
    {
        // Only the streams we convert are read.
        for (unsigned i = 0; i < m_in->nb_streams; ++i)
            m_in->streams[i]->discard = AVDISCARD_ALL;
        // Brings back the tracks in use after all were switched off above. av_read_frame() then
        // skips the others, so onPacket() sees no packets of streams nobody converts.
        m_in->streams[m_video.inIndex]->discard = AVDISCARD_DEFAULT;
        for (const auto &a : m_audio)
            m_in->streams[a->inIndex]->discard = AVDISCARD_DEFAULT;

        // The muxer may change the time bases of the output streams here; write() therefore
        // rescales to the stream's current one instead of the value set earlier.
        const int r = avformat_write_header(m_out.get(), nullptr);
        if (r < 0) {
            if (m_hasTimecode)
                return Failure::timecode();
            return Failure::transcode(mediaErrorText(r));
        }
        return {};
    }

    // ---- The pump ----

    Outcome<> writerFailed(int code) const
    {
        // While a timecode is being written, any muxer error is reported as a timecode failure, so
        // convert() tries once more without it. A cause that has nothing to do with the timecode
        // then shows up in the second run under its own text.
        if (m_hasTimecode)
            return Failure::timecode();
        return Failure::transcode(code < 0 ? mediaErrorText(code) : QStringLiteral("代理编码失败"));
    }

    // The reader can't go on.
    Outcome<> readerFailed(int code) const
    {
        // Cancellation is asked first, because an interrupted read comes back as an ordinary
        // error. A run with a timecode is next handed back for the second try. After that, an
        // error once a picture was encoded is a failed conversion, and one before any picture
        // means the source can't be read here.
        if (m_cancelled() || code == AVERROR_EXIT)
            return Failure::cancelled();
        if (m_hasTimecode)
            return Failure::timecode();
        if (m_videoWritten)
            return Failure::transcode(code < 0 ? mediaErrorText(code) : QStringLiteral("读取素材失败"));
        return Failure::unsupported();
    }

    // from is the time base the packet's times are in. av_interleaved_write_frame() takes over the
    // packet's data and leaves it blank, so the caller can use the same packet again at once.
    Outcome<> write(AVPacket *pkt, AVRational from, AVStream *out)
    {
        pkt->stream_index = out->index;
        av_packet_rescale_ts(pkt, from, out->time_base);
        const int r = av_interleaved_write_frame(m_out.get(), pkt);
        if (r < 0)
            return writerFailed(r);
        return {};
    }

    // Every packet the encoder has ready goes to the muxer.
    Outcome<> drainEncoder(AVCodecContext *enc, AVStream *out)
    {
        for (;;) {
            const int r = avcodec_receive_packet(enc, m_packet.get());
            // EAGAIN means the encoder wants more input, and EOF that it has been emptied after
            // the null frame; both end the loop normally.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return {};
            if (r < 0)
                return Failure::transcode(mediaErrorText(r));
            if (auto w = write(m_packet.get(), enc->time_base, out); !w)
                return w;
        }
    }

    // A null frame starts the flush, after which the encoder takes no more frames. As each send is
    // followed by taking out all finished packets, the encoder has room for the next frame.
    Outcome<> sendToEncoder(AVCodecContext *enc, AVStream *out, const AVFrame *frame)
    {
        const int r = avcodec_send_frame(enc, frame);
        if (r < 0)
            return Failure::transcode(r == AVERROR_EOF ? QStringLiteral("无法写入代理样本") : mediaErrorText(r));
        return drainEncoder(enc, out);
    }

    void reportVideoTime(int64_t pts, AVRational tb)
    {
        // The time in seconds over the duration, held at 0.99: convert() reports 1 once the proxy
        // has its final name. Calls come in steps of at least 0.01, so at 30 s of a 60 s clip 0.5
        // is reported, and the next one follows at about 30.6 s.
        double f = pts * av_q2d(tb) / m_plan.duration;
        if (!std::isfinite(f))
            f = 0.99;
        f = std::clamp(f, 0.0, 0.99);
        if (f >= m_lastFraction + 0.01) {
            m_lastFraction = f;
            if (m_progress)
                m_progress(f);
        }
    }

    // A scaler for the decoded picture as it comes; made again only when the picture changes.
    // It scales in slices on several threads: one 4K picture a frame is the one step of the
    // pipeline that would otherwise run on this thread alone.
    Outcome<> ensureScaler(const AVFrame *f)
    {
        VideoTrack &v = m_video;
        if (v.scaler && v.sourceWidth == f->width && v.sourceHeight == f->height && v.sourceFormat == f->format)
            return {};
        v.scaler.reset(sws_alloc_context());
        SwsContext *sws = v.scaler.get();
        const AVCodecContext *enc = v.enc.get();
        // The options have to be set before sws_init_context(), which fixes the conversion. A
        // thread count of 0 lets the library choose.
        const bool set = sws && av_opt_set_int(sws, "srcw", f->width, 0) >= 0 && av_opt_set_int(sws, "srch", f->height, 0) >= 0
            && av_opt_set_int(sws, "src_format", f->format, 0) >= 0 && av_opt_set_int(sws, "dstw", enc->width, 0) >= 0
            && av_opt_set_int(sws, "dsth", enc->height, 0) >= 0 && av_opt_set_int(sws, "dst_format", enc->pix_fmt, 0) >= 0
            && av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0) >= 0 && av_opt_set_int(sws, "threads", 0, 0) >= 0;
        if (!set || sws_init_context(sws, nullptr, nullptr) < 0) {
            // Without this, the half-made scaler would stay in place and pass for a usable one.
            v.scaler.reset();
            return Failure::transcode(QStringLiteral("无法写入代理样本"));
        }
        v.sourceWidth = f->width;
        v.sourceHeight = f->height;
        v.sourceFormat = f->format;
        return {};
    }

    Outcome<> encodeVideoFrame(AVFrame *f)
    {
        VideoTrack &v = m_video;
        AVCodecContext *enc = v.enc.get();
        int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        if (pts == AV_NOPTS_VALUE) {
            // A stream without times: count frames at the nominal rate.
            const AVRational rate = enc->framerate.num > 0 ? enc->framerate : AVRational{25, 1};
            // Picture 50 at 25 frames a second gets 180000 in a time base of 1/90000. The offset
            // is added because it is taken off again just below.
            pts = av_rescale_q(v.frames, av_inv_q(rate), enc->time_base) + v.offset;
        }
        ++v.frames;
        pts -= v.offset;
        // Frames before the start, and a repeated time, would break the muxer's ordering.
        if (pts < 0 || (v.lastPts != AV_NOPTS_VALUE && pts <= v.lastPts))
            return {};
        v.lastPts = pts;

        if (f->width <= 0 || f->height <= 0 || f->format < 0)
            return {};
        if (auto r = ensureScaler(f); !r)
            return r;
        // The encoder may still hold a reference to the picture sent before, for its look-ahead.
        // This gives the frame a buffer of its own in that case; otherwise the scaler would paint
        // over a picture still waiting to be encoded.
        if (av_frame_make_writable(v.scaled.get()) < 0)
            return Failure::system(ENOMEM);
        if (sws_scale_frame(v.scaler.get(), v.scaled.get(), f) < 0)
            return Failure::transcode(QStringLiteral("无法写入代理样本"));
        v.scaled->pts = pts;
        // Leaves the choice of key frames to the encoder.
        v.scaled->pict_type = AV_PICTURE_TYPE_NONE;
        if (auto r = sendToEncoder(enc, v.out, v.scaled.get()); !r)
            return r;
        // Set once the encoder has taken a picture, even if no packet has come out yet. finish()
        // needs it to tell a proxy from an empty file, and readerFailed() to tell a broken source
        // from an unreadable one.
        m_videoWritten = true;
        reportVideoTime(pts, enc->time_base);
        return {};
    }

    Outcome<> setUpResampler(AudioTrack &a, const AVFrame *f)
    {
        AVChannelLayout inLayout{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&inLayout, f->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&inLayout, &f->ch_layout);
        // Decoders may change format, rate or layout in mid-stream, so each frame is compared with
        // what the resampler was made for. Most frames match and cost no new set-up.
        const bool same = a.resampler && a.resamplerFormat == f->format && a.resamplerRate == f->sample_rate
            && av_channel_layout_compare(&a.resamplerIn, &inLayout) == 0;
        if (same) {
            av_channel_layout_uninit(&inLayout);
            return {};
        }
        SwrContext *raw = nullptr;
        AVCodecContext *enc = a.enc.get();
        const int r = swr_alloc_set_opts2(&raw, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &inLayout,
                                          AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
        a.resampler.reset(raw);
        av_channel_layout_uninit(&a.resamplerIn);
        // The layout's memory passes to the track with this assignment, so inLayout must not be
        // freed here as it is in the matching case above.
        a.resamplerIn = inLayout;
        a.resamplerFormat = f->format;
        a.resamplerRate = f->sample_rate;
        if (r < 0 || !raw || swr_init(raw) < 0)
            return Failure::transcode(QStringLiteral("无法保留源音频轨"));
        return {};
    }

    // The AAC encoder takes full frames of frame_size samples, and a shorter one only as the last.
    // With 2500 samples queued and a size of 1024, two chunks go out and 452 samples wait; all =
    // true, at the end of the file, sends those too.
    Outcome<> encodeAudioChunks(AudioTrack &a, bool all)
    {
        AVCodecContext *enc = a.enc.get();
        const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
        while (av_audio_fifo_size(a.fifo.get()) >= frameSize || (all && av_audio_fifo_size(a.fifo.get()) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(a.fifo.get()));
            AVFrame *chunk = a.chunk.get();
            // Each chunk gets a fresh buffer, since the encoder may keep a reference to the one
            // before.
            av_frame_unref(chunk);
            chunk->nb_samples = n;
            chunk->format = enc->sample_fmt;
            chunk->sample_rate = enc->sample_rate;
            if (av_channel_layout_copy(&chunk->ch_layout, &enc->ch_layout) < 0 || av_frame_get_buffer(chunk, 0) < 0)
                return Failure::system(ENOMEM);
            if (av_audio_fifo_read(a.fifo.get(), reinterpret_cast<void **>(chunk->data), n) < n)
                return Failure::transcode(QStringLiteral("无法写入代理样本"));
            chunk->pts = a.nextPts;
            a.nextPts += n;
            if (auto r = sendToEncoder(enc, a.out, chunk); !r)
                return r;
        }
        return {};
    }

    Outcome<> encodeAudioFrame(AudioTrack &a, AVFrame *f)
    {
        if (f->nb_samples <= 0)
            return {};
        AVCodecContext *enc = a.enc.get();
        if (auto r = setUpResampler(a, f); !r)
            return r;
        // Only the first frame's time is used; later times follow from the samples sent. Sound
        // that begins 0.5 s after the file's start at 48000 Hz begins at sample 24000, and a start
        // before zero is moved to 0.
        if (!a.started) {
            const AVStream *in = inStream(a.inIndex);
            int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
            pts = pts == AV_NOPTS_VALUE ? 0 : pts - a.offset;
            a.nextPts = std::max<int64_t>(0, av_rescale_q(pts, in->time_base, enc->time_base));
            a.started = true;
        }
        AVFrame *conv = a.converted.get();
        av_frame_unref(conv);
        // An upper bound that includes samples the resampler holds back. swr_convert() returns the
        // real number, and only that many go into the queue.
        conv->nb_samples = swr_get_out_samples(a.resampler.get(), f->nb_samples);
        conv->format = enc->sample_fmt;
        conv->sample_rate = enc->sample_rate;
        if (conv->nb_samples <= 0 || av_channel_layout_copy(&conv->ch_layout, &enc->ch_layout) < 0 || av_frame_get_buffer(conv, 0) < 0)
            return Failure::transcode(QStringLiteral("无法写入代理样本"));
        const int n = swr_convert(a.resampler.get(), conv->data, conv->nb_samples, const_cast<const uint8_t **>(f->extended_data), f->nb_samples);
        if (n < 0)
            return Failure::transcode(mediaErrorText(n));
        if (av_audio_fifo_write(a.fifo.get(), reinterpret_cast<void **>(conv->data), n) < n)
            return Failure::system(ENOMEM);
        return encodeAudioChunks(a, false);
    }

    // Sends one packet (or the end, when pkt is null) to a decoder and encodes what comes out.
    template <class OnFrame>
    Outcome<> decode(AVCodecContext *dec, const AVPacket *pkt, AVFrame *frame, OnFrame onFrame)
    {
        // A null packet tells the decoder that the input has ended, and it then gives out the
        // pictures or sound it held back.
        int s = avcodec_send_packet(dec, pkt);
        while (s == AVERROR(EAGAIN)) {
            // The decoder holds frames still to be taken before it accepts more.
            if (auto r = receiveAll(dec, frame, onFrame); !r)
                return r;
            s = avcodec_send_packet(dec, pkt);
        }
        // EOF means the decoder was already told to finish, which is no error here. Other codes, a
        // damaged packet among them, end the run; nothing is skipped.
        if (s < 0 && s != AVERROR_EOF)
            return readerFailed(s);
        return receiveAll(dec, frame, onFrame);
    }

    template <class OnFrame>
    Outcome<> receiveAll(AVCodecContext *dec, AVFrame *frame, OnFrame onFrame)
    {
        for (;;) {
            const int r = avcodec_receive_frame(dec, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return {};
            if (r < 0)
                return readerFailed(r);
            // The frame is emptied straight after the callback, so onFrame must copy or encode
            // what it needs before it returns.
            auto done = onFrame(frame);
            av_frame_unref(frame);
            if (!done)
                return done;
        }
    }

    Outcome<> onPacket(AVPacket *pkt)
    {
        if (pkt->stream_index == m_video.inIndex) {
            return decode(m_video.dec.get(), pkt, m_video.decoded.get(), [this](AVFrame *f) { return encodeVideoFrame(f); });
        }
        for (auto &track : m_audio) {
            AudioTrack &a = *track;
            if (pkt->stream_index != a.inIndex)
                continue;
            if (a.copy) {
                const AVRational tb = inStream(a.inIndex)->time_base;
                // Copied packets get the same shift to a zero start as encoded tracks, which keeps
                // picture and sound together. pts and dts move by the same amount, so their order
                // stays valid.
                if (pkt->pts != AV_NOPTS_VALUE)
                    pkt->pts -= a.offset;
                if (pkt->dts != AV_NOPTS_VALUE)
                    pkt->dts -= a.offset;
                // The byte position belongs to the source file and means nothing in the proxy.
                pkt->pos = -1;
                return write(pkt, tb, a.out);
            }
            return decode(a.dec.get(), pkt, a.decoded.get(), [this, &a](AVFrame *f) { return encodeAudioFrame(a, f); });
        }
        return {};
    }

    Outcome<> pump()
    {
        // Two packets are needed at once: m_packet takes the encoders' output while pkt still
        // holds the source packet being decoded.
        m_packet = Media::makePacket();
        Media::Packet pkt = Media::makePacket();
        if (!pkt || !m_packet)
            return Failure::system(ENOMEM);
        for (;;) {
            if (m_cancelled())
                return Failure::cancelled();
            const int r = av_read_frame(m_in, pkt.get());
            if (r == AVERROR_EOF)
                break;
            if (r < 0)
                return readerFailed(r);
            auto sent = onPacket(pkt.get());
            av_packet_unref(pkt.get());
            if (!sent)
                return sent;
        }
        // The end of the file: what the decoders and encoders still hold.
        if (auto r = decode(m_video.dec.get(), nullptr, m_video.decoded.get(), [this](AVFrame *f) { return encodeVideoFrame(f); }); !r)
            return r;
        // Each stage is emptied before the next: first the decoder's last pictures, then the
        // encoder's last packets. For sound, the samples left in the queue go out between the two.
        // Copied tracks hold nothing back.
        if (auto r = sendToEncoder(m_video.enc.get(), m_video.out, nullptr); !r)
            return r;
        for (auto &track : m_audio) {
            AudioTrack &a = *track;
            if (a.copy)
                continue;
            if (auto r = decode(a.dec.get(), nullptr, a.decoded.get(), [this, &a](AVFrame *f) { return encodeAudioFrame(a, f); }); !r)
                return r;
            if (auto r = encodeAudioChunks(a, true); !r)
                return r;
            if (auto r = sendToEncoder(a.enc.get(), a.out, nullptr); !r)
                return r;
        }
        return {};
    }

    Outcome<bool> finish()
    {
        // A source that read without error but gave no picture is unsupported; without this check
        // an empty proxy would be published.
        if (!m_videoWritten)
            return Failure::unsupported();
        if (m_cancelled())
            return Failure::cancelled();
        // The trailer writes the packets still queued for interleaving and the index without which
        // the file can't be played. Closing then writes the last buffered bytes, so a full disk
        // may show up only there. The file is closed even when the trailer failed, and the first
        // error counts.
        int r = av_write_trailer(m_out.get());
        const int closed = avio_closep(&m_out->pb);
        if (r >= 0)
            r = closed;
        if (r < 0) {
            if (m_hasTimecode)
                return Failure::timecode();
            return Failure::transcode(mediaErrorText(r));
        }
        return m_hasTimecode;
    }

    Media::InputFile &m_input;
    AVFormatContext *m_in;
    // The caller's plan, not a copy: it must outlive the Encoder and stay unchanged during run().
    const EncodePlan &m_plan;
    CancelFlag m_cancelled;
    // Declared before m_out, so it is destroyed after it; the context holds this member's address
    // for as long as it lives.
    CancelFlag m_interrupt;   // the output's interrupt callback reads this copy
    FractionSink m_progress;
    Media::OutputContext m_out;
    Media::Packet m_packet;
    VideoTrack m_video;
    std::vector<std::unique_ptr<AudioTrack>> m_audio;
    bool m_hasTimecode = false;
    bool m_videoWritten = false;
    double m_lastFraction = 0;
};

// The Encoder is gone when this returns, so the source is free for a new opening and the temporary
// file can be renamed or removed.
Outcome<bool> encode(Media::InputFile &input, const EncodePlan &plan, const CancelFlag &cancelled, const FractionSink &progress)
{
    Encoder encoder(input, plan, cancelled, progress);
    return encoder.run();
}

// ---- The conversion of one file --------------------------------------------------------------------

struct Conversion {
    QString source, outputDirectory, stem;
    ProxyPreset preset = ProxyPreset::h2641080p;
    // The caller's object by reference; it stays valid because generate() waits for the worker.
    const Progress &progress;
    std::stop_token stop;
    double lastReported = 0;

    bool cancelled() const { return stop.stop_requested(); }
    // The caller sees fractions that never go down, also across a second encoder run.
    void emit(double f)
    {
        // If the first run reached 0.40, a second one starts at 0 unseen until it passes that
        // point. An equal value goes through, which lets the opening report of 0 out.
        if (f < lastReported)
            return;
        lastReported = f;
        if (progress)
            progress(f);
    }
    ProxyRecord record(ProxyStatus status, std::optional<QString> output = {}, std::optional<QString> message = {}) const
    {
        return ProxyRecord{source, std::move(output), preset, status, std::move(message)};
    }
};

// Removes the temporary proxy and its folder on every way out; a folder that is not empty
// by then stays.
struct TemporaryFolder {
    // An empty name means there is nothing to remove. convert() fills each one only when the path
    // is its own, and clears the file's name once the proxy has moved away.
    QByteArray folder, file;
    ~TemporaryFolder()
    {
        if (!file.isEmpty())
            ::unlink(file.constData());
        if (!folder.isEmpty())
            ::rmdir(folder.constData());
    }
};

// mkdir -p with the failing call's error number.
Outcome<> makeFolders(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    std::string sofar;
    size_t at = 0;
    const std::string p = bytes.toStdString();
    // Grows the path by one component at a time: "/a/b" gives an empty piece, which is skipped,
    // then "/a", then "/a/b".
    while (at <= p.size()) {
        const size_t slash = p.find('/', at);
        const size_t end = slash == std::string::npos ? p.size() : slash;
        sofar = p.substr(0, end);
        at = end + 1;
        if (sofar.empty())
            continue;
        if (::mkdir(sofar.c_str(), 0777) == 0)
            continue;
        const int e = errno;
        struct stat st {};
        // An existing folder is fine, and so is a symbolic link to one, since stat() follows it. A
        // plain file in the way ends with EEXIST.
        if (e == EEXIST && ::stat(sofar.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        return Failure::system(e);
    }
    return {};
}

std::optional<QString> startTimecodeOf(Media::InputFile &input, const Media::FileFacts &facts)
{
    for (const auto &t : facts.tracks) {
        if (t.type != Media::TrackType::timecode)
            continue;
        const auto sample = Media::firstTimecodeSample(input, t.streamIndex);
        // The first timecode track decides. When its sample can't be read the result is none, even
        // if the container also has a timecode tag.
        return sample ? MediaInspector::formatTimecode(*sample) : std::nullopt;
    }
    if (facts.timecodeTag && !facts.timecodeTag->trimmed().isEmpty())
        return facts.timecodeTag->trimmed();
    return std::nullopt;
}

// The source's timecode: a timecode track, or (MXF and the like) a start timecode that the
// container keeps as a property of the file.
bool hasTimecode(const Media::FileFacts &facts)
{
    // Asks only whether a timecode exists, not whether it can be read. That alone makes the proxy
    // a MOV, and when the value then can't be carried the record says so.
    for (const auto &t : facts.tracks)
        if (t.type == Media::TrackType::timecode)
            return true;
    return facts.timecodeTag && !facts.timecodeTag->trimmed().isEmpty();
}

Outcome<ProxyRecord> convert(Conversion &c)
{
    const QString name = c.stem + QStringLiteral("_proxy");
    if (c.cancelled())
        return Failure::cancelled();
    if (!c.source.startsWith(QLatin1Char('/')) || !c.outputDirectory.startsWith(QLatin1Char('/')))
        return Failure::transcode(QStringLiteral("代理转码需要本地文件路径"));

    const QString extension = QFileInfo(c.source).suffix().toLower();
    const auto &raw = rawExtensions();
    if (!extension.isEmpty() && std::find(raw.begin(), raw.end(), extension) != raw.end())
        return Failure::unsupported();

    const QByteArray sourcePath = QFile::encodeName(c.source);
    struct stat st {};
    // Follows symbolic links and takes regular files only, so a named pipe can't block the opening
    // that follows.
    if (::stat(sourcePath.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return Failure::transcode(QStringLiteral("找不到可读的源素材文件"));

    const std::stop_token stop = c.stop;
    const Media::CancelCheck cancelCheck = [stop] { return stop.stop_requested(); };
    auto input = Media::InputFile::open(c.source, cancelCheck);
    if (!input)
        return c.cancelled() ? Failure::cancelled() : Failure::unsupported();
    const Media::FileFacts facts = Media::readFacts(*input);
    const auto video = std::find_if(facts.tracks.begin(), facts.tracks.end(), [](const auto &t) { return t.type == Media::TrackType::video; });
    if (video == facts.tracks.end())
        return Failure::unsupported();
    if (!facts.duration || !std::isfinite(*facts.duration) || *facts.duration <= 0)
        return Failure::unsupported();

    const bool sourceTimecode = hasTimecode(facts);
    // The Encoder writes a timecode only into QuickTime files, so a source that has one gets a MOV
    // even with an H.264 preset: clip.mxf with a timecode gives clip_proxy.mov, without one
    // clip_proxy.mp4. The proxy's name is therefore known only after the source was read.
    const bool quickTime = c.preset == ProxyPreset::proRes422Proxy1080p || sourceTimecode;
    const QString extensionOut = quickTime ? QStringLiteral("mov") : QStringLiteral("mp4");
    const QString proxyPath = c.outputDirectory + QLatin1Char('/') + name + QLatin1Char('.') + extensionOut;
    const QByteArray proxyBytes = QFile::encodeName(proxyPath);
    if (c.cancelled())
        return Failure::cancelled();

    struct stat existing {};
    // lstat() looks at the name itself, so a symbolic link counts as occupied even when its target
    // is missing. This check spares a needless conversion; the rename at the end is what
    // guarantees that nothing is replaced.
    if (::lstat(proxyBytes.constData(), &existing) == 0) {
        if (S_ISREG(existing.st_mode))
            return c.record(ProxyStatus::alreadyExists, proxyPath, kExistsText);
        return Failure::transcode(QStringLiteral("代理路径已被非普通文件占用"));
    }

    if (auto made = makeFolders(c.outputDirectory); !made)
        return made.error();
    // Inside the output folder, so that the final rename stays on one filesystem. The random name
    // keeps conversions running side by side apart.
    const QString tempFolder = c.outputDirectory + QStringLiteral("/.zelk-proxy-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    TemporaryFolder temporary;
    if (::mkdir(QFile::encodeName(tempFolder).constData(), 0777) != 0)
        return Failure::system(errno);
    // Set only after mkdir() succeeded, so the clean-up can't remove a folder this call did not
    // make.
    temporary.folder = QFile::encodeName(tempFolder);
    const QString tempProxy = tempFolder + QStringLiteral("/proxy.") + extensionOut;
    temporary.file = QFile::encodeName(tempProxy);

    c.lastReported = 0;
    c.emit(0);

    EncodePlan plan;
    plan.videoStream = video->streamIndex;
    for (const auto &t : facts.tracks)
        if (t.type == Media::TrackType::audio)
            plan.audioStreams.push_back(t.streamIndex);
    // May be none even though the source has a timecode; the proxy is then made without it and the
    // record carries the note.
    plan.timecode = sourceTimecode ? startTimecodeOf(*input, facts) : std::nullopt;
    plan.duration = *facts.duration;
    plan.preset = c.preset;
    plan.quickTime = quickTime;
    plan.output = tempProxy;

    const FractionSink emit = [&c](double f) { c.emit(f); };
    // Each encoder run reads the file from a fresh opening: a seek back to the start may land
    // past an audio track's priming packets (edit lists), and the decoded sound would differ.
    input.reset();
    bool timecodeDropped = false;
    bool timecodeWritten = false;
    {
        auto first = Media::InputFile::open(c.source, cancelCheck);
        if (!first)
            return c.cancelled() ? Failure::cancelled() : Failure::unsupported();
        auto outcome = encode(*first, plan, cancelCheck, emit);
        // Only a timecode failure earns a second run. The plan has no timecode by then, so the new
        // Encoder can't report that kind again and two runs are the limit.
        if (!outcome && outcome.error().kind == Failure::Kind::timecode) {
            if (c.cancelled())
                return Failure::cancelled();
            ::unlink(temporary.file.constData());
            plan.timecode.reset();
            auto second = Media::InputFile::open(c.source, cancelCheck);
            if (!second)
                return c.cancelled() ? Failure::cancelled() : Failure::unsupported();
            outcome = encode(*second, plan, cancelCheck, emit);
            timecodeDropped = true;
        }
        if (!outcome)
            return outcome.error();
        timecodeWritten = *outcome;
    }
    // The last point at which a stop leaves nothing behind; once the rename has succeeded the
    // proxy is kept and reported as generated.
    if (c.cancelled())
        return Failure::cancelled();

    auto renamed = renameNoReplace(AT_FDCWD, tempProxy, AT_FDCWD, proxyPath);
    if (renamed) {
        temporary.file.clear();
        c.emit(1);
        std::optional<QString> message;
        // The proxy is usable but lacks the source's timecode, either because the second run
        // dropped it or because the value could not be read or written.
        if (sourceTimecode && (timecodeDropped || !timecodeWritten))
            message = kTimecodeText;
        return c.record(ProxyStatus::generated, proxyPath, message);
    }
    const int e = renamed.error().code;
    // Another conversion may have made the same proxy since the check above. Its file stays, and
    // this one's temporary copy is removed on return.
    if (e == EEXIST && ::lstat(proxyBytes.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
        return c.record(ProxyStatus::alreadyExists, proxyPath, kExistsText);
    return Failure::transcode(QStringLiteral("无法完成代理文件：") + systemErrorText(e));
}

ProxyRecord recordOf(const Conversion &c, const Failure &f)
{
    // A requested stop wins over whatever error came with it, because an interrupted call can fail
    // with many different codes.
    if (c.cancelled() || f.kind == Failure::Kind::cancelled || (f.kind == Failure::Kind::media && f.code == AVERROR_EXIT))
        return c.record(ProxyStatus::cancelled, {}, kCancelledText);
    if (f.kind == Failure::Kind::unsupported || (f.kind == Failure::Kind::media && notReadableHere(f.code)))
        return c.record(ProxyStatus::unsupportedFormat, {}, kUnsupportedText);
    return c.record(ProxyStatus::failed, {}, kFailedPrefix + describe(f));
}

ProxyRecord transcode(Conversion &c)
{
    auto outcome = convert(c);
    return outcome ? *outcome : recordOf(c, outcome.error());
}

} // namespace

ProxyRecord generate(const QString &source, const QString &outputDirectory, ProxyPreset preset, const Progress &progress,
                     std::stop_token stop)
{
    return generate(source, outputDirectory, preset, stemOf(QFileInfo(source).fileName()), progress, stop);
}

// Blocks until the conversion has ended, while progress is called on the worker thread. The proxy
// is named outputStem plus "_proxy", so sources that share a file name need different stems to get
// proxies of their own in one folder.
ProxyRecord generate(const QString &source, const QString &outputDirectory, ProxyPreset preset, const QString &outputStem,
                     const Progress &progress, std::stop_token stop)
{
    std::optional<ProxyRecord> result;
    {
        // The caller's stop is passed on before the worker starts: one asked for before this
        // call must stop the conversion before it creates anything.
        std::stop_source own;
        // When the stop was already asked for, the constructor calls the function at once, on this
        // thread. Declared after own, it is unregistered before own is destroyed.
        std::stop_callback forward(stop, [&own] { own.request_stop(); });
        // Its own thread, at low priority: a conversion must not slow the copies running beside it.
        std::thread worker([&, token = own.get_token()] {
            lowerThreadPriority();
            Conversion c{source, outputDirectory, outputStem, preset, progress, token};
            result = transcode(c);
        });
        // The worker writes result and uses the arguments by reference, so it must have ended
        // before result is read or anything here goes out of scope.
        worker.join();
    }
    return *result;
}

} // namespace ProxyGenerator
