/*
 * Turns one media file into a ClipInfo of duration, codec, colour, timecode, camera, audio and
 * thumbnail fields. The main path opens the file, reads its stored facts without decoding, and
 * then lets a sidecar, a broadcast WAV reader and an audio timecode decoder add to them. A
 * card-wide pass runs that path over a card's files, while two lighter entry points give a preview
 * or just a duration. Missing data is passed along as an empty optional, and a cancel check is
 * polled between the costly steps.
 */
#include "MediaInspector.h"

#include "BroadcastWave.h"
#include "LTCDecoder.h"
#include "SMPTETimecode.h"
#include "SonySidecar.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cmath>
#include <cstdlib>

namespace MediaInspector {

// Keys are the full four characters as packed in the code, since the lookup runs before any
// trimming; a key with its padding left off would never match. Codes not listed here are shown as
// their own text.
const std::map<QString, QString> &codecNames()
{
    static const std::map<QString, QString> table = {
        {"avc1", "AVC"}, {"avc3", "AVC"}, {"hvc1", "HEVC"}, {"hev1", "HEVC"},
        {"apch", "ProRes 422 HQ"}, {"apcn", "ProRes 422"}, {"apcs", "ProRes 422 LT"}, {"apco", "ProRes 422 Proxy"},
        {"ap4h", "ProRes 4444"}, {"ap4x", "ProRes 4444 XQ"}, {"aprn", "ProRes RAW"}, {"aprh", "ProRes RAW HQ"},
        {"dvh1", "Dolby Vision"},
        {"lpcm", "PCM"}, {"sowt", "PCM"}, {"twos", "PCM"}, {"in24", "PCM"}, {"in32", "PCM"}, {"fl32", "PCM"},
        {"mp4a", "AAC"}, {".mp3", "MP3"}, {"alac", "ALAC"}, {"flac", "FLAC"},
        {"jpeg", "MJPEG"}, {"mjpg", "MJPEG"}, {"av01", "AV1"},
    };
    return table;
}

// Keys are the platform's format-description strings that the track facts carry. A value not
// listed is passed through unchanged.
const std::map<QString, QString> &colorNames()
{
    static const std::map<QString, QString> table = {
        {"ITU_R_709_2", "Rec.709"}, {"ITU_R_2020", "Rec.2020"}, {"ITU_R_601_4", "Rec.601"},
        {"SMPTE_ST_2084_PQ", "PQ"}, {"ITU_R_2100_HLG", "HLG"}, {"Linear", "Linear"},
        {"P3_D65", "P3-D65"}, {"DCI_P3", "DCI-P3"}, {"SMPTE_C", "SMPTE-C"}, {"EBU_3213", "EBU 3213"},
        {"SMPTE_240M_1995", "SMPTE 240M"}, {"SMPTE_ST_428_1", "ST 428-1"}, {"UseGamma", "Gamma"},
    };
    return table;
}

namespace {

// Mac OS Roman, bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Takes in the no-break space as well, which Mac Roman byte 0xCA decodes to. Line breaks don't
// count.
bool isSpaceOrTab(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// Narrows a half-open range from both ends. For blank text the first loop brings b up to e, so the
// second stops at once and the result is empty.
QString trimSpacesAndTabs(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isSpaceOrTab(s[b]))
        ++b;
    while (e > b && isSpaceOrTab(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

std::optional<QString> colorName(const std::optional<QString> &value)
{
    // An empty tag counts as no tag, so callers never show a blank colour name.
    if (!value || value->isEmpty())
        return std::nullopt;
    const auto it = colorNames().find(*value);
    return it != colorNames().end() ? it->second : *value;
}

// A codec name for a track: the table's, by its four-character code; FFmpeg's short name
// for codecs that containers outside QuickTime store without one.
std::optional<QString> codecLabel(const Media::TrackFacts &t)
{
    if (t.mediaSubType != 0)
        return fourCC(t.mediaSubType);
    if (!t.codecName.isEmpty() && t.codecName != QLatin1String("none"))
        return t.codecName;
    return std::nullopt;
}

// Picks by file order and returns null when no track has the type. The pointer leads into
// facts.tracks, so facts must outlive it and stay unchanged.
const Media::TrackFacts *firstTrack(const Media::FileFacts &facts, Media::TrackType type)
{
    for (const auto &t : facts.tracks)
        if (t.type == type)
            return &t;
    return nullptr;
}

// Builds a fresh ClipInfo from the track alone, so a caller that assigns it over an existing one
// loses everything set before.
ClipInfo videoInfo(const Media::TrackFacts &track, std::optional<double> duration)
{
    ClipInfo info;
    if (track.displaySize) {
        info.width = track.displaySize->width();
        info.height = track.displaySize->height();
    }
    // Kept in single precision, as the nominal rate of a track always was.
    if (track.nominalFrameRate) {
        const float rate = float(*track.nominalFrameRate);
        // Tested after narrowing, on the value that is stored. A zero, negative, infinite or NaN
        // rate leaves fps at its default.
        if (std::isfinite(rate) && rate > 0)
            info.fps = double(rate);
    }
    info.videoCodec = codecLabel(track);
    // Colour tags are kept only for a track whose codec could be named.
    if (info.videoCodec) {
        info.colorPrimaries = colorName(track.colorPrimaries);
        info.transferFunction = colorName(track.transferFunction);
        info.yCbCrMatrix = colorName(track.yCbCrMatrix);
    }
    info.duration = duration;
    return info;
}

// The order of the list is the order of preference. Blank or whitespace-only values are passed
// over, so an empty preferred item doesn't hide a filled one further down.
std::optional<QString> firstMetadataValue(const std::vector<const Media::MetadataItem *> &items)
{
    for (const auto *item : items) {
        const QString v = item->value.trimmed();
        if (!v.isEmpty())
            return v;
    }
    return std::nullopt;
}

bool isEmpty(const ClipInfo &c) { return c == ClipInfo{}; }

// JPEG at quality 80 written whole under a new UUID name; the name, or none when any step fails.
std::optional<QString> writeThumbnail(const QImage &image, const QString &thumbsDir)
{
    QByteArray jpeg;
    {
        // The scope ends the buffer's life before the bytes are used. The picture is encoded in
        // memory first, so an encoder failure leaves no file behind.
        QBuffer buffer(&jpeg);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPG", 80) || jpeg.isEmpty())
            return std::nullopt;
    }
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpg");
    const QString path = QDir(thumbsDir).filePath(name);
    QFile file(path);
    // NewOnly makes the open fail if the name is already taken. That also means the remove further
    // down can only delete a file created here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return std::nullopt;
    const bool written = file.write(jpeg) == jpeg.size();
    // Flushing pushes out the bytes QFile still buffers, so a full disk shows up here rather than
    // after success was reported.
    const bool closed = written && file.flush();
    file.close();
    // Checked after close, because closing can fail too and sets the error then.
    if (!closed || file.error() != QFileDevice::NoError) {
        // Half a picture is worse than none: the report would draw it.
        QFile::remove(path);
        return std::nullopt;
    }
    return name;
}

bool cancelledNow(const CancelCheck &c) { return c && c(); }

} // namespace

QString fourCC(uint32_t code)
{
    QString text;
    // Goes from the top byte down, so 0x61766331 reads as "avc1" and comes back as "AVC". Bytes
    // from 0x80 up go through the Mac Roman table.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t byte = uint8_t(code >> shift);
        text.append(byte < 0x80 ? QChar(byte) : QChar(kMacRomanHigh[byte - 0x80]));
    }
    const auto it = codecNames().find(text);
    // Trimming is only for display: an unlisted code padded to four characters, such as "raw ",
    // becomes "raw".
    return it != codecNames().end() ? it->second : trimSpacesAndTabs(text);
}

// The sample holds a big-endian frame count, 8 bytes for tc64 and 4 for tmcd. Other subtypes and
// shorter data give no value; extra bytes are ignored.
std::optional<QString> formatTimecode(const Media::TimecodeSample &sample)
{
    const QByteArray &d = sample.data;
    int64_t frame = 0;
    if (sample.mediaSubType == Media::fourCharCode("tc64") && d.size() >= 8) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | uint8_t(d[i]);
        frame = int64_t(v);
    } else if (sample.mediaSubType == Media::fourCharCode("tmcd") && d.size() >= 4) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | uint8_t(d[i]);
        // Through int32_t first, to keep the sign: FF FF FF FF becomes -1, where a direct widening
        // would give 4294967295.
        frame = int32_t(v);
    } else {
        return std::nullopt;
    }
    const bool dropFrame = sample.flags & 1, wrap24h = sample.flags & 2, negativeAllowed = sample.flags & 4;
    if (frame < 0 && !negativeAllowed)
        return std::nullopt;
    // Negated as unsigned, because the lowest int64_t has no positive counterpart and negating it
    // as signed would overflow.
    const uint64_t magnitude = frame < 0 ? uint64_t(0) - uint64_t(frame) : uint64_t(frame);
    const auto text = SMPTETimecode::format(magnitude, sample.frameQuanta, dropFrame, wrap24h);
    if (!text)
        return std::nullopt;
    // The formatter sees only the magnitude, so the sign is put back here: frame -1 is the text
    // for frame 1 with "-" in front.
    return frame < 0 ? QStringLiteral("-") + *text : *text;
}

// Items tagged with the common meaning come first, then those whose raw key has the same name. An
// item may be listed twice, which changes nothing as the first filled value wins.
std::optional<QString> cameraValue(const QString &commonKey, const std::vector<Media::MetadataItem> &items)
{
    using Space = Media::MetadataItem::KeySpace;
    std::vector<const Media::MetadataItem *> candidates;
    for (const auto &item : items)
        if (item.commonKey == commonKey)
            candidates.push_back(&item);
    // The key space is the outer loop, so QuickTime metadata beats user data even when the user
    // data comes earlier in the file.
    for (Space space : {Space::quickTimeMetadata, Space::quickTimeUserData})
        for (const auto &item : items)
            if (item.keySpace == space && item.key == commonKey)
                candidates.push_back(&item);
    return firstMetadataValue(candidates);
}

// Halfway into short clips, one second into the rest: 0.8 s gives 0.4, 10 s gives 1.0.
double thumbnailTime(double duration) { return std::min(duration * 0.5, 1.0); }

namespace {

std::optional<QImage> thumbnail(Media::InputFile &input, const Media::TrackFacts &track, double duration)
{
    if (input.cancelled())
        return std::nullopt;
    // With a target of 1.0 the tolerance accepts frames up to 1.25 s. The picture fits a 480
    // square, so 1920x1080 becomes 480x270.
    return Media::stillImage(input, track.streamIndex, thumbnailTime(duration), 0.25, QSize(480, 480));
}

std::optional<QString> serialNumber(const std::vector<Media::MetadataItem> &items)
{
    std::vector<const Media::MetadataItem *> candidates;
    for (const auto &item : items)
        if (item.keySpace == Media::MetadataItem::KeySpace::quickTimeUserData && item.key == QLatin1String("slno"))
            candidates.push_back(&item);
    return firstMetadataValue(candidates);
}

} // namespace

// A file that can't be opened doesn't end the work: its facts are empty, and the later readers
// that take the path may still supply fields. No value comes back for other kinds, on cancel, or
// when nothing was found.
std::optional<ClipInfo> inspect(const QString &path, MediaKind kind, const std::optional<QString> &thumbsDir,
                                const CancelCheck &isCancelled)
{
    if (kind == MediaKind::other || cancelledNow(isCancelled))
        return std::nullopt;

    ClipInfo info;
    auto input = Media::InputFile::open(path, isCancelled);
    const Media::FileFacts facts = input ? Media::readFacts(*input) : Media::FileFacts{};
    info.duration = facts.duration;

    const Media::TrackFacts *video = firstTrack(facts, Media::TrackType::video);
    // Replaces the whole of info, so it has to stay ahead of every other field set below. Without
    // a duration the video fields are not filled from the track.
    if (info.duration && video)
        info = videoInfo(*video, info.duration);

    if (const Media::TrackFacts *tc = firstTrack(facts, Media::TrackType::timecode)) {
        // Tracks exist only when the file was opened, so input holds a value here.
        const auto sample = Media::firstTimecodeSample(*input, tc->streamIndex);
        info.startTimecode = sample ? formatTimecode(*sample) : std::nullopt;
    } else if (facts.timecodeTag && !facts.timecodeTag->trimmed().isEmpty()) {
        // Containers such as MXF hold the start timecode as a property, not a track.
        info.startTimecode = facts.timecodeTag->trimmed();
    }

    info.cameraMake = cameraValue(QStringLiteral("make"), facts.metadata);
    info.cameraModel = cameraValue(QStringLiteral("model"), facts.metadata);
    info.cameraSerialNumber = serialNumber(facts.metadata);

    if (kind == MediaKind::video) {
        // Comes after the container's own timecode and camera values, so the sidecar is handed
        // what the file already gave.
        if (const auto sidecar = SonySidecar::read(path))
            sidecar->fillMissingFields(info);
    } else if (kind == MediaKind::audio && !info.startTimecode) {
        // Lowercased so that "WAV" matches too. This reader is tried only when the container gave
        // no start timecode.
        const QString ext = QFileInfo(path).suffix().toLower();
        if (ext == QLatin1String("wav") || ext == QLatin1String("bwf")) {
            if (const auto tc = BroadcastWave::timecode(path, isCancelled)) {
                info.startTimecode = tc->text;
                info.timecodeFrameRate = tc->rate;
                info.timecodeFrameRateAssumed = tc->rateAssumed;
            }
        }
    }

    const Media::TrackFacts *audio = firstTrack(facts, Media::TrackType::audio);
    if (audio) {
        info.audioCodec = codecLabel(*audio);
        // Rate and channel count are set together or not at all.
        if (audio->sampleRate && audio->channels) {
            info.sampleRate = *audio->sampleRate;
            info.channels = *audio->channels;
        }
        if (!cancelledNow(isCancelled)) {
            if (const auto ltc = LTCDecoder::read(path, isCancelled)) {
                info.audioTimecode = ltc->timecode;
                info.audioTimecodeChannel = ltc->channel;
            }
        }
    }

    if (info.duration && kind == MediaKind::video && info.videoCodec && thumbsDir && video && input) {
        if (const auto image = thumbnail(*input, *video, *info.duration))
            info.thumbnail = writeThumbnail(*image, *thumbsDir);
    }

    // A cancel may have cut any step short, so a partly filled result is dropped rather than
    // returned as complete.
    if (cancelledNow(isCancelled) || isEmpty(info))
        return std::nullopt;
    return info;
}

// Inspects the copies under the first destination, skipping failed files and kinds with no media.
void enrich(CardRecord &card, const std::optional<QString> &thumbsDir, const Progress &progress, const CancelCheck &isCancelled)
{
    if (card.destinations.isEmpty())
        return;
    const QString base = card.destinations.first();
    std::vector<size_t> chosen;
    for (size_t i = 0; i < card.files.size(); ++i)
        if (card.files[i].status != FileStatus::failed && card.files[i].kind != MediaKind::other)
            chosen.push_back(i);
    if (chosen.empty())
        return;

    // Work goes into a copy that replaces card.files at the end, so an exception on the way leaves
    // the card as it was.
    std::vector<FileRecord> files = card.files;
    const int n = int(chosen.size());
    // The count names the file being worked on, not those done: three files report 1, 2, 3, with 3
    // sent before the last one starts.
    if (progress)
        progress(1, n);
    for (int k = 0; k < n; ++k) {
        FileRecord &f = files[chosen[k]];
        const QString path = base + (base.endsWith(u'/') ? QString() : QStringLiteral("/")) + f.relPath;
        f.clip = inspect(path, f.kind, thumbsDir, isCancelled);
        if (progress && k + 1 < n)
            progress(k + 2, n);
    }
    card.files = std::move(files);
}

// Needs both a duration and a video track. A missing picture doesn't fail the call; the info is
// still returned without it.
std::optional<Preview> preview(const QString &path, const CancelCheck &isCancelled)
{
    if (cancelledNow(isCancelled))
        return std::nullopt;
    auto input = Media::InputFile::open(path, isCancelled);
    if (!input)
        return std::nullopt;
    const Media::FileFacts facts = Media::readFacts(*input);
    if (!facts.duration)
        return std::nullopt;
    const Media::TrackFacts *video = firstTrack(facts, Media::TrackType::video);
    if (!video)
        return std::nullopt;
    Preview result;
    result.info = videoInfo(*video, facts.duration);
    result.image = thumbnail(*input, *video, *facts.duration);
    // Asked again after decoding, since a cancel there looks the same as a clip with no picture.
    if (input->cancelled())
        return std::nullopt;
    return result;
}

std::optional<double> videoDuration(const QString &path, const CancelCheck &isCancelled)
{
    if (cancelledNow(isCancelled))
        return std::nullopt;
    auto input = Media::InputFile::open(path, isCancelled);
    if (!input)
        return std::nullopt;
    const Media::FileFacts facts = Media::readFacts(*input);
    if (!firstTrack(facts, Media::TrackType::video))
        return std::nullopt;
    // May still be empty for a file with video, when the container states no duration.
    return facts.duration;
}

} // namespace MediaInspector
