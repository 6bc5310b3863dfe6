/*
 * Checks the facts, thumbnails and timecodes that MediaInspector reads from media files. Suite
 * setup builds most clips from the clips() table through ffmpeg, then adds patched and damaged
 * ones. The facts are held against two references: ffprobe's JSON, put into the inspector's names
 * by the probed helpers, and the names written by hand in the table. Further tests cover the
 * camera sidecar, broken or cancelled input and the way enrich updates a card record. The rules at
 * the end call single functions on values made in memory and need no clip.
 */
#include "MediaInspector.h"
#include "MediaTools.h"
#include "QtTestValues.h"

#include "LtcSignal.h"
#include "SonySidecar.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "PrivateModes.h"

#include <cmath>

namespace {

using MediaTools::ffmpeg;

// Output options, so they must follow the inputs in an argument list: ffmpeg applies an option to
// the next file named after it.
const QStringList kX264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

// The rate stays a string so that a fraction such as 24000/1001 reaches ffmpeg exactly, without
// rounding to 23.976.
QStringList testsrc(const QString &rate, const QString &size = QStringLiteral("64x48"))
{
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1:rate=%2").arg(size, rate)};
}
// The sine source is mono; aformat spreads it over the layout asked for, so "5.1" gives six
// channels. Each call adds one input, and ffmpeg by default takes one video and one audio stream
// from testsrc() + tone().
QStringList tone(const QString &layout, int rate = 48000)
{
    return {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=%1,aformat=channel_layouts=%2").arg(rate).arg(layout)};
}

// One clip made by ffmpeg, with what our tables must call it; everything else about it
// is compared with ffprobe.
struct Clip {
    // Also the key by which the tests find the clip through path().
    const char *file;
    QStringList args;   // before the output name; "-t 1" is added
    const char *encoder;   // needed by this row; skipped when missing
    MediaKind kind;
    // An empty value is an expectation too: the inspector must report nothing for that fact, not
    // an empty string.
    std::optional<QString> videoCodec, audioCodec, primaries, transfer, matrix, timecode;
};

const std::vector<Clip> &clips()
{
    // Built on the first call and shared, so that the setup making the clips and the test checking
    // them walk the same rows.
    static const std::vector<Clip> table = {
        {"h264_2398.mov", testsrc("24000/1001") + tone("mono") + kX264 + QStringList{"-c:a", "pcm_s16le"}, "libx264", MediaKind::video,
         "AVC", "PCM", {}, {}, {}, {}},
        {"hevc_25.mp4",
         testsrc("25") + tone("stereo") + QStringList{"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-x265-params", "log-level=none",
                                                      "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-c:a", "aac"},
         "libx265", MediaKind::video, "HEVC", "AAC", "Rec.709", "Rec.709", "Rec.709", {}},
        {"prores_2997df.mov",
         testsrc("30000/1001") + tone("5.1") + QStringList{"-c:v", "prores_ks", "-profile:v", "0", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s24le", "-timecode", "01:00:00;00"},
         "prores_ks", MediaKind::video, "ProRes 422 Proxy", "PCM", {}, {}, {}, "01:00:00;00"},
        {"h264_5994_hlg.mp4",
         testsrc("60000/1001") + tone("stereo") + kX264 + QStringList{"-color_primaries", "bt2020", "-color_trc", "arib-std-b67",
                                                                        "-colorspace", "bt2020nc", "-c:a", "aac", "-timecode", "23:59:59:00"},
         "libx264", MediaKind::video, "AVC", "AAC", "Rec.2020", "HLG", "Rec.2020", "23:59:59:00"},
        {"prores_pq.mov",
         testsrc("25") + QStringList{"-vf", "setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc",
                                     "-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le", "-color_primaries", "bt2020", "-color_trc", "smpte2084",
                                     "-colorspace", "bt2020nc"},
         "prores_ks", MediaKind::video, "ProRes 422 HQ", {}, "Rec.2020", "PQ", "Rec.2020", {}},
        // P3 primaries are named by the table; sRGB's transfer has no table name and stays as it is.
        {"p3.mov", testsrc("25") + kX264 + QStringList{"-color_primaries", "smpte432", "-color_trc", "iec61966-2-1", "-colorspace", "bt709"},
         "libx264", MediaKind::video, "AVC", {}, "P3-D65", "IEC_sRGB", "Rec.709", {}},
        {"mpeg2.mxf", testsrc("25") + tone("mono") + QStringList{"-c:v", "mpeg2video", "-c:a", "pcm_s16le", "-timecode", "10:00:00:00"},
         "mpeg2video", MediaKind::video, "mpeg2video", "PCM", {}, {}, {}, "10:00:00:00"},
        {"rotated.mov", {}, "libx264", MediaKind::video, "AVC", {}, {}, {}, {}, {}},   // made below
        {"camera.mov", {}, "libx264", MediaKind::video, "AVC", {}, {}, {}, {}, {}},    // made below
        {"bwf.wav", tone("stereo") + QStringList{"-c:a", "pcm_s24le", "-write_bext", "1", "-metadata", "time_reference=172800000"},
         "pcm_s24le", MediaKind::audio, {}, "PCM", {}, {}, {}, "01:00:00:00"},
    };
    return table;
}

class MediaInspectorTest : public MediaTools::ClipsTest {
protected:
    // The compile time in the key changes it on a rebuild, so an edited table or maker comes with
    // a new key.
    static void SetUpTestSuite() { setUpClips(QStringLiteral(__FILE__ __DATE__ __TIME__), makeClips); }
    static void makeClips(const QString &d)
    {
        for (const Clip &c : clips()) {
            // Rows with no arguments are made further down by hand. A row whose encoder is missing
            // leaves no file, which the facts test then passes over.
            if (!c.args.isEmpty() && MediaTools::hasEncoder(QString::fromLatin1(c.encoder)))
                ffmpeg(c.args + QStringList{"-t", "1", d + "/" + c.file});
        }
        // A display matrix is kept only when the stream is copied.
        ffmpeg(testsrc("25", "640x360") + kX264 + QStringList{"-t", "1", d + "/upright.mov"});
        // The stored pixels stay 640x360; only the display matrix changes, so the picture as shown
        // is 360x640. That lets the tests tell stored size from shown size.
        ffmpeg({"-i", d + "/upright.mov", "-c", "copy", "-metadata:s:v:0", "rotate=90", d + "/rotated.mov"});
        // Make and model as QuickTime user data; the comment item is renamed 'slno', the
        // serial number item that ffmpeg can't write.
        ffmpeg(testsrc("25") + kX264 + QStringList{"-metadata", "make=Sony", "-metadata", "model= ILME-FX6 ", "-metadata", "comment=0012345", "-t", "1", d + "/camera.mov"});
        QFile camera(d + "/camera.mov");
        if (camera.open(QIODevice::ReadWrite)) {
            QByteArray bytes = camera.readAll();
            // The literal is split because a hex escape takes as many hex digits as follow:
            // unsplit, the c of cmt would become part of the escape.
            const qsizetype at = bytes.indexOf("\xa9" "cmt");
            if (at >= 0) {
                // Both names are four bytes long, so the sizes and offsets stored elsewhere in the
                // movie stay right.
                bytes.replace(at, 4, "slno");
                // readAll left the position at the end; without the seek the patched copy would be
                // appended to the old bytes instead of replacing them.
                camera.seek(0);
                camera.write(bytes);
            }
        }
        makeBadInputs(d);
        LtcOptions o;
        // The hour is 10, so the timecode heard in ltc.mov must read 10:00:00:00.
        o.start = {10, 0, 0, 0};
        const std::vector<float> ltc = ltcSignal(o);
        // The file has no header. ffmpeg learns the format from the -f, -ar and -ac options put
        // before this input below, which must match the samples written here.
        QFile raw(d + "/ltc.f32");
        if (raw.open(QIODevice::WriteOnly))
            raw.write(reinterpret_cast<const char *>(ltc.data()), qint64(ltc.size() * sizeof(float)));
        // Closing flushes the samples to disk before ffmpeg, a separate process, reads the file.
        raw.close();
        // Silence on the first audio track, LTC on the second: channel 2 counted across tracks.
        ffmpeg(testsrc("25") + QStringList{"-f", "lavfi", "-i", "anullsrc=cl=mono:r=48000", "-f", "f32le", "-ar", "48000", "-ac", "1",
                                           "-i", d + "/ltc.f32", "-map", "0", "-map", "1", "-map", "2"} +
               kX264 + QStringList{"-c:a", "pcm_s16le", "-t", "1", d + "/ltc.mov"});
    }
    // Derives the damaged files from one good clip, so that each differs from a readable movie by
    // a known change. If the good clip can't be opened, none of them is written.
    static void makeBadInputs(const QString &d)
    {
        ffmpeg(testsrc("25") + tone("mono") + kX264 + QStringList{"-c:a", "pcm_s16le", "-t", "1", d + "/whole.mov"});
        QFile whole(d + "/whole.mov");
        if (!whole.open(QIODevice::ReadOnly))
            return;
        const QByteArray bytes = whole.readAll();
        auto write = [&](const char *name, const QByteArray &data) {
            QFile f(d + "/" + name);
            if (f.open(QIODevice::WriteOnly))
                f.write(data);
        };
        write("truncated.mov", bytes.left(bytes.size() / 2));   // the movie header sits at the end
        write("notes.mov", "These are the director's notes, not a movie.\n");
        write("empty.mov", {});
        QByteArray enormous = bytes;   // the sample size table claims 2^31 - 1 samples
        // indexOf finds the type field of the first such table. After its 4 bytes come 4 of
        // version and flags and 4 of common sample size, so the sample count starts at 12.
        const qsizetype stsz = enormous.indexOf("stsz");
        if (stsz >= 0)
            enormous.replace(stsz + 12, 4, QByteArray("\x7f\xff\xff\xff", 4));
        write("enormous.mov", enormous);
    }
    static bool exists(const QString &name) { return QFile::exists(path(name)); }
    // Makes the folder first, since inspect is expected not to create one. Tests that check for an
    // empty folder need a name that no other test uses.
    static QString newThumbs(const char *name)
    {
        const QString p = work(QStringLiteral("thumbs-") + name);
        QDir().mkpath(p);
        return p;
    }
};

// ---- What ffprobe says, in our names ----------------------------------------------------------

QJsonObject firstStream(const QJsonObject &probe, const char *type)
{
    // Cover art is listed as a video stream with attached_pic set to 1, so it is passed over. A
    // stream without a disposition reads as 0 and counts. With no match the result is an empty
    // object, which callers test with isEmpty().
    for (const auto v : probe["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        if (s["codec_type"].toString() == QLatin1String(type) && s["disposition"].toObject()["attached_pic"].toInt() == 0)
            return s;
    }
    return {};
}

std::optional<QString> probedCodec(const QJsonObject &probe, const QJsonObject &stream)
{
    // No stream must compare equal to a fact the inspector left empty.
    if (stream.isEmpty())
        return std::nullopt;
    const QString tag = stream["codec_tag_string"].toString();
    // ffprobe gives the QuickTime and MP4 family one name, a list that starts with "mov,". There
    // the four-character tag goes through the inspector's own table, and a tag missing from it
    // stands for itself. Other containers fall through to ffprobe's codec name.
    if (probe["format"].toObject()["format_name"].toString().startsWith(QLatin1String("mov,"))) {
        const auto it = MediaInspector::codecNames().find(tag);
        return it != MediaInspector::codecNames().end() ? it->second : tag;
    }
    const QString name = stream["codec_name"].toString();
    // The many sample formats share one name: pcm_s24le in the WAV clip becomes PCM, while
    // mpeg2video in the MXF clip stays as it is.
    if (name.startsWith(QLatin1String("pcm_")))
        return QStringLiteral("PCM");
    return name;
}

std::optional<QString> probedColour(const QJsonObject &stream, const char *key)
{
    // One table serves primaries, transfer and matrix. BT.2020 appears twice because ffprobe
    // writes bt2020 for the primaries but bt2020nc for the matrix.
    static const std::map<QString, QString> names = {
        {"bt709", "Rec.709"}, {"bt2020", "Rec.2020"}, {"bt2020nc", "Rec.2020"}, {"smpte2084", "PQ"},
        {"arib-std-b67", "HLG"}, {"smpte432", "P3-D65"}, {"iec61966-2-1", "IEC_sRGB"},
    };
    const QString v = stream[QLatin1String(key)].toString();
    // ffprobe may leave the key out or write "unknown"; both mean that the clip carries no tag.
    if (v.isEmpty() || v == QLatin1String("unknown"))
        return std::nullopt;
    const auto it = names.find(v);
    return it != names.end() ? it->second : v;
}

double rate(const QString &fraction)
{
    // "30000/1001" gives 29.97. Text that isn't two parts, or has a zero denominator such as
    // "0/0", gives 0 instead of dividing.
    const QStringList p = fraction.split(u'/');
    return p.size() == 2 && p[1].toDouble() != 0 ? p[0].toDouble() / p[1].toDouble() : 0;
}

std::optional<QString> probedTimecode(const QJsonObject &probe)
{
    // A timecode track comes before the container's own tag. The tag is the fallback for files
    // without such a track, and the result is empty when neither is there.
    for (const auto v : probe["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        if (s["codec_tag_string"].toString() == QLatin1String("tmcd"))
            return s["tags"].toObject()["timecode"].toString();
    }
    const QJsonValue tag = probe["format"].toObject()["tags"].toObject()["timecode"];
    return tag.isString() ? std::optional<QString>(tag.toString()) : std::nullopt;
}

int probedRotation(const QJsonObject &stream)
{
    // The sign and the half turn drop out: -90 and 90 give 90, 270 gives 90, and 180 gives 0. The
    // caller only needs to know whether width and height change places.
    for (const auto sd : stream["side_data_list"].toArray())
        if (sd.toObject().contains("rotation"))
            return std::abs(sd.toObject()["rotation"].toInt()) % 180;
    return 0;
}

void expectAgreesWithFfprobe(const ClipInfo &info, const QString &file, MediaKind kind)
{
    // An ASSERT in this helper ends the helper, not the calling test, which goes on to compare the
    // table's names.
    const QJsonObject probe = MediaTools::ffprobe(file);
    ASSERT_FALSE(probe.isEmpty());
    const QJsonObject video = firstStream(probe, "video"), audio = firstStream(probe, "audio");

    ASSERT_TRUE(info.duration);
    EXPECT_NEAR(*info.duration, probe["format"].toObject()["duration"].toString().toDouble(), 1e-3);
    EXPECT_EQ(info.videoCodec, probedCodec(probe, video));
    if (!video.isEmpty()) {
        // ffprobe reports the stored size and the inspector the size as shown, so a quarter turn
        // swaps the keys: stored 640x360 must come out as 360x640.
        const bool quarterTurn = probedRotation(video) == 90;
        EXPECT_EQ(info.width, video[quarterTurn ? "height" : "width"].toInt());
        EXPECT_EQ(info.height, video[quarterTurn ? "width" : "height"].toInt());
        // The inspector's rate has float precision inside a double. Rounding the reference through
        // float in the same way allows an exact comparison; 24000/1001 as a plain double would
        // differ in its last digits.
        EXPECT_EQ(info.fps, double(float(rate(video["avg_frame_rate"].toString()))));
        EXPECT_EQ(info.colorPrimaries, probedColour(video, "color_primaries"));
        EXPECT_EQ(info.transferFunction, probedColour(video, "color_transfer"));
        EXPECT_EQ(info.yCbCrMatrix, probedColour(video, "color_space"));
    }
    EXPECT_EQ(info.audioCodec, probedCodec(probe, audio));
    if (!audio.isEmpty()) {
        EXPECT_EQ(info.sampleRate, audio["sample_rate"].toString().toDouble());
        EXPECT_EQ(info.channels, audio["channels"].toInt());
    }
    // The audio clip's start is worked out from a sample count, so it is checked against the table
    // and not against ffprobe.
    if (kind == MediaKind::video) {
        EXPECT_EQ(info.startTimecode, probedTimecode(probe));
    }
}

// Upper-case UUID form, anchored at both ends, so a path or a second extension in the name fails.
const QRegularExpression kThumbName(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.jpg$"));

// ---- Facts of real clips ----------------------------------------------------------------------

TEST_F(MediaInspectorTest, FactsOfEveryClipAgreeWithFfprobe)
{
    const QString thumbs = newThumbs("facts");
    for (const Clip &c : clips()) {
        SCOPED_TRACE(c.file);
        if (!exists(c.file)) {
            // A missing clip is a failure only when its encoder exists; otherwise the row could
            // not have been made.
            if (MediaTools::hasEncoder(QString::fromLatin1(c.encoder)))
                ADD_FAILURE() << "fixture was not made";
            continue;
        }
        const auto info = MediaInspector::inspect(path(c.file), c.kind, thumbs);
        ASSERT_TRUE(info);
        expectAgreesWithFfprobe(*info, path(c.file), c.kind);
        // Our own names for the rows, so that a table and ffprobe can't agree on a mistake.
        EXPECT_EQ(info->videoCodec, c.videoCodec);
        EXPECT_EQ(info->audioCodec, c.audioCodec);
        EXPECT_EQ(info->colorPrimaries, c.primaries);
        EXPECT_EQ(info->transferFunction, c.transfer);
        EXPECT_EQ(info->yCbCrMatrix, c.matrix);
        EXPECT_EQ(info->startTimecode, c.timecode);
        // Only a video row can fail here: its timecode goes with the clip's own frame rate, so a
        // separate one must stay empty.
        EXPECT_FALSE(info->timecodeFrameRate.has_value() && c.kind == MediaKind::video);

        if (c.kind == MediaKind::video) {
            ASSERT_TRUE(info->thumbnail);
            EXPECT_TRUE(kThumbName.match(*info->thumbnail).hasMatch()) << info->thumbnail->toStdString();
            const QImage thumb(QDir(thumbs).filePath(*info->thumbnail), "JPEG");
            ASSERT_FALSE(thumb.isNull());
            // The limit is on the longer side, so it holds for upright pictures as well.
            EXPECT_LE(std::max(thumb.width(), thumb.height()), 480);
            // Same shape as the picture shown.
            EXPECT_NEAR(double(thumb.width()) / thumb.height(), double(*info->width) / *info->height, 0.02);
        } else {
            EXPECT_FALSE(info->thumbnail);
        }
    }
}

TEST_F(MediaInspectorTest, AllSixChannelsAndDropFrameTimecodeOfAProResClip)
{
    // The clip exists only where ffmpeg has this encoder, so its absence is a skip and not a
    // failure.
    if (!exists("prores_2997df.mov"))
        GTEST_SKIP() << "needs prores_ks";
    const auto info = MediaInspector::inspect(path("prores_2997df.mov"), MediaKind::video, std::nullopt);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->channels, 6);
    EXPECT_EQ(info->startTimecode, "01:00:00;00");
    EXPECT_NEAR(*info->fps, 29.97, 0.001);
    EXPECT_FALSE(info->thumbnail);   // no folder given
}

TEST_F(MediaInspectorTest, CameraMakeModelAndSerialNumberFromUserData)
{
    const auto info = MediaInspector::inspect(path("camera.mov"), MediaKind::video, std::nullopt);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->cameraMake, "Sony");
    // The tag was written with a space on each side, so this also checks the trimming.
    EXPECT_EQ(info->cameraModel, "ILME-FX6");
    // Kept as text: read as a number, the serial would lose its leading zeros.
    EXPECT_EQ(info->cameraSerialNumber, "0012345");
}

TEST_F(MediaInspectorTest, BroadcastWaveTimecodeCarriesItsRate)
{
    const auto info = MediaInspector::inspect(path("bwf.wav"), MediaKind::audio, newThumbs("wav"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->startTimecode, "01:00:00:00");   // 172800000 samples at 48 kHz
    // The file stores a sample count and no frame rate. 172800000 / 48000 is 3600 s, a whole hour,
    // so the frame field is 00 at any rate; the 25 is therefore reported together with a flag
    // saying it was assumed.
    EXPECT_EQ(info->timecodeFrameRate, 25.0);
    EXPECT_EQ(info->timecodeFrameRateAssumed, true);
    EXPECT_EQ(info->channels, 2);
    EXPECT_FALSE(info->videoCodec);
    EXPECT_FALSE(info->thumbnail);
}

TEST_F(MediaInspectorTest, LinearTimecodeHeardInTheSecondChannel)
{
    // The file is needed here, not optional: without it this test fails where others skip.
    ASSERT_TRUE(exists("ltc.mov"));
    const auto info = MediaInspector::inspect(path("ltc.mov"), MediaKind::video, std::nullopt);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->audioTimecode, "10:00:00:00");
    EXPECT_EQ(info->audioTimecodeChannel, 2);
    EXPECT_FALSE(info->startTimecode);   // heard, not stored: the two stay apart
}

// The camera's XML beside the clip fills what the clip left empty, and nothing else.
TEST_F(MediaInspectorTest, SidecarFillsOnlyWhatTheClipLeftEmpty)
{
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<NonRealTimeMeta xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.20\">\n"
        "  <LtcChangeTable tcFps=\"25\">\n"
        "    <LtcChange frameCount=\"0\" value=\"00000012\" status=\"increment\"/>\n"
        "    <LtcChange frameCount=\"24\" value=\"24000012\" status=\"end\"/>\n"
        "  </LtcChangeTable>\n"
        "  <VideoFormat><VideoFrame formatFps=\"25p\"/></VideoFormat>\n"
        "  <Device manufacturer=\"Sony\" modelName=\"ILME-FX6V\" serialNo=\"0123456\"/>\n"
        "  <AcquisitionRecord><Group name=\"CameraUnitMetadataSet\">\n"
        "    <Item name=\"CaptureGammaEquation\" value=\"s-log3-cine\"/>\n"
        "    <Item name=\"CaptureColorPrimaries\" value=\"S-Gamut3-Cine\"/>\n"
        "    <Item name=\"CodingEquations\" value=\"rec709\"/>\n"
        "  </Group></AcquisitionRecord>\n"
        "</NonRealTimeMeta>\n";
    struct Case { const char *clip, *copyAs; };
    // The two clips cover both sides of the rule: the first has a timecode track and colour tags
    // of its own, the second has neither.
    const Case cases[] = {{"h264_5994_hlg.mp4", "C0001.MP4"}, {"h264_2398.mov", "C0002.MP4"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clip);
        const QString clip = work(QString::fromLatin1(c.copyAs));
        ASSERT_TRUE(QFile::copy(path(c.clip), clip));
        // Must run before the XML is written, so that it holds the clip's facts without any
        // sidecar.
        const auto alone = MediaInspector::inspect(clip, MediaKind::video, std::nullopt);
        // The sidecar's name is the clip's with M01.XML in place of the extension: C0001.MP4 goes
        // with C0001M01.XML.
        QFile side(work(QString::fromLatin1(c.copyAs).replace(".MP4", "M01.XML")));
        ASSERT_TRUE(side.open(QIODevice::WriteOnly));
        side.write(xml);
        // Closing flushes the XML, which is opened again by name in the next steps.
        side.close();
        const auto sidecar = SonySidecar::read(clip);
        ASSERT_TRUE(alone && sidecar && sidecar->startTimecode());

        // Applies the sidecar by hand to the facts read earlier. A full inspect must then give an
        // equal record, so a field changed beyond the filling shows up as well.
        ClipInfo expected = *alone;
        sidecar->fillMissingFields(expected);
        EXPECT_EQ(MediaInspector::inspect(clip, MediaKind::video, std::nullopt), expected);
        EXPECT_EQ(expected.cameraMake, "Sony");
        EXPECT_EQ(expected.cameraSerialNumber, "0123456");
        // The clip's own timecode track and colour tags stay.
        if (alone->startTimecode) {
            EXPECT_EQ(expected.startTimecode, alone->startTimecode);
            // Only the HLG clip comes this way. Its Rec.2020 tag must win over the S-Gamut3
            // primaries named in the XML.
            EXPECT_EQ(expected.colorPrimaries, "Rec.2020");
        } else {
            EXPECT_EQ(expected.startTimecode, sidecar->startTimecode());
        }
        // Audio files never look for a sidecar.
        EXPECT_EQ(MediaInspector::inspect(clip, MediaKind::audio, std::nullopt)->cameraMake, std::nullopt);
    }
}

// ---- Thumbnails -------------------------------------------------------------------------------

double meanDifference(const QImage &a, const QImage &b)
{
    // Pictures of different sizes can't be compared by pixel; the huge value makes an upper limit
    // on the difference fail.
    if (a.size() != b.size())
        return 1e9;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    // The mean per colour channel, on the 0 to 255 scale: 0 means equal pictures.
    return sum / (3.0 * a.width() * a.height());
}

TEST_F(MediaInspectorTest, RotatedClipGivesAnUprightThumbnailWithin480)
{
    const QString thumbs = newThumbs("rotated");
    // The lambda is called at once, so the changed umask lasts for the inspect call and not for
    // the rest of the test.
    const auto info = [&] {
        const UmaskScope desktop(022);   // a frame of the footage is the user's alone all the same
        return MediaInspector::inspect(path("rotated.mov"), MediaKind::video, thumbs);
    }();
    ASSERT_TRUE(info && info->thumbnail);
    // Under umask 022 an ordinary new file would be 644, so 600 shows that the mode was set on
    // purpose.
    EXPECT_EQ(statModes({QDir(thumbs).filePath(*info->thumbnail)}), QStringList({"600"}));
    EXPECT_EQ(info->width, 360);
    EXPECT_EQ(info->height, 640);
    const QImage thumb(QDir(thumbs).filePath(*info->thumbnail), "JPEG");
    // 360x640 is scaled by 480 / 640 = 0.75, which gives 270x480.
    ASSERT_EQ(thumb.size(), QSize(270, 480));

    // ffmpeg turns the picture upright by itself: its frame at half a second is the reference.
    ASSERT_TRUE(ffmpeg({"-ss", "0.5", "-i", path("rotated.mov"), "-frames:v", "1", "-vf", "scale=270:480", work("reference.png")}));
    // The clip lasts 1 s, so half a second is also the moment the thumbnail is taken from; see the
    // ThumbnailTime rule at the end.
    const QImage reference(work("reference.png"));
    ASSERT_EQ(reference.size(), thumb.size());
    const double upright = meanDifference(thumb.convertToFormat(QImage::Format_RGB32), reference.convertToFormat(QImage::Format_RGB32));
    // A quarter turn in the wrong direction gives a picture of the right size but upside down.
    // Comparing with the thumbnail turned by 180 degrees catches what the size check can't.
    const double turned = meanDifference(thumb.transformed(QTransform().rotate(180)).convertToFormat(QImage::Format_RGB32),
                                         reference.convertToFormat(QImage::Format_RGB32));
    EXPECT_LT(upright, 12) << "turned: " << turned;
    // The relative check keeps the test meaningful: the upright picture must be at least three
    // times closer than the turned one.
    EXPECT_LT(upright * 3, turned);
}

TEST_F(MediaInspectorTest, MissingThumbnailFolderLeavesOnlyTheThumbnailEmpty)
{
    const auto withFolder = MediaInspector::inspect(path("h264_2398.mov"), MediaKind::video, newThumbs("present"));
    const auto without = MediaInspector::inspect(path("h264_2398.mov"), MediaKind::video, work("no-such-folder"));
    ASSERT_TRUE(withFolder && without);
    EXPECT_TRUE(withFolder->thumbnail);
    EXPECT_FALSE(without->thumbnail);
    ClipInfo rest = *withFolder;
    // The thumbnail name is the one field allowed to differ, so it is cleared before the records
    // are compared whole.
    rest.thumbnail.reset();
    EXPECT_EQ(rest, *without);
    // The folder must not be created as a side effect.
    EXPECT_FALSE(QFileInfo::exists(work("no-such-folder")));
}

TEST_F(MediaInspectorTest, AudioKindGetsVideoFactsButNoThumbnail)
{
    const QString thumbs = newThumbs("audio-kind");
    // The kind passed in decides about the thumbnail, not the content: this clip does have a video
    // track, and its facts are still read.
    const auto info = MediaInspector::inspect(path("h264_2398.mov"), MediaKind::audio, thumbs);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->videoCodec, "AVC");
    EXPECT_EQ(info->width, 64);
    EXPECT_FALSE(info->thumbnail);
    EXPECT_TRUE(QDir(thumbs).isEmpty());
}

TEST_F(MediaInspectorTest, PreviewAndVideoDuration)
{
    const auto p = MediaInspector::preview(path("rotated.mov"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->info.videoCodec, "AVC");
    EXPECT_EQ(p->info.width, 360);
    // The rotated clip was made from a picture source alone, so there is no sound to report.
    EXPECT_FALSE(p->info.audioCodec);
    ASSERT_TRUE(p->image);
    EXPECT_EQ(p->image->size(), QSize(270, 480));

    // A missing duration becomes -1, far outside the tolerance, so the test fails cleanly instead
    // of reading an empty optional.
    EXPECT_NEAR(MediaInspector::videoDuration(path("rotated.mov")).value_or(-1), 1.0, 1e-3);
    EXPECT_FALSE(MediaInspector::videoDuration(path("bwf.wav")));
    EXPECT_FALSE(MediaInspector::preview(path("bwf.wav")));
}

// ---- Bad input ---------------------------------------------------------------------------------

TEST_F(MediaInspectorTest, BrokenFilesGiveNoFacts)
{
    const QString thumbs = newThumbs("broken");
    // The last name is never made by the setup, so it stands for a file that isn't there.
    for (const char *name : {"truncated.mov", "notes.mov", "empty.mov", "enormous.mov", "missing.mov"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(MediaInspector::inspect(path(name), MediaKind::video, thumbs));
        EXPECT_FALSE(MediaInspector::preview(path(name)));
        EXPECT_FALSE(MediaInspector::videoDuration(path(name)));
    }
    // A failed inspect must not leave a picture behind, not even for a file that could be partly
    // read.
    EXPECT_TRUE(QDir(thumbs).isEmpty());
}

TEST_F(MediaInspectorTest, OtherFilesAndCancellationGiveNoValue)
{
    // The file itself is a good clip; the kind alone makes inspect refuse it.
    EXPECT_FALSE(MediaInspector::inspect(path("h264_2398.mov"), MediaKind::other, std::nullopt));
    // Says yes from the first time it is asked, so no call gets as far as a result.
    const auto cancelled = [] { return true; };
    EXPECT_FALSE(MediaInspector::inspect(path("h264_2398.mov"), MediaKind::video, std::nullopt, cancelled));
    EXPECT_FALSE(MediaInspector::preview(path("h264_2398.mov"), cancelled));
    EXPECT_FALSE(MediaInspector::videoDuration(path("h264_2398.mov"), cancelled));
}

// ---- Enrich -----------------------------------------------------------------------------------

FileRecord fileRecord(const char *relPath, MediaKind kind, FileStatus status, std::optional<ClipInfo> clip = {})
{
    FileRecord f;
    f.relPath = QString::fromUtf8(relPath);
    f.kind = kind;
    f.status = status;
    f.clip = std::move(clip);
    return f;
}

TEST_F(MediaInspectorTest, EnrichInspectsVerifiedMediaOnTheFirstBackupInOrder)
{
    // A marker that no real inspection gives. After enrich it shows whether a record was left
    // alone, replaced or cleared.
    ClipInfo stale;
    stale.videoCodec = QStringLiteral("stale");
    CardRecord card;
    // Only the first folder holds the files. Reading from the second would find nothing and leave
    // the first record empty.
    card.destinations = {s_clips, QStringLiteral("/nonexistent/second")};
    card.files = {
        fileRecord("h264_2398.mov", MediaKind::video, FileStatus::verified, stale),
        fileRecord("notes.txt", MediaKind::other, FileStatus::verified, stale),
        fileRecord("bwf.wav", MediaKind::audio, FileStatus::verifiedExisting),
        fileRecord("camera.mov", MediaKind::video, FileStatus::failed, stale),
        fileRecord("gone.mov", MediaKind::video, FileStatus::verified, stale),
    };
    std::vector<std::pair<int, int>> calls;
    MediaInspector::enrich(card, std::nullopt, [&](int k, int n) { calls.emplace_back(k, n); });

    // Three of the five records qualify: verified or verifiedExisting, and not of kind other. The
    // count starts at 1 over that total, and gone.mov is counted although it gives no facts.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    ASSERT_TRUE(card.files[0].clip);
    EXPECT_EQ(card.files[0].clip->videoCodec, "AVC");
    EXPECT_EQ(card.files[1].clip, stale);   // other: untouched
    ASSERT_TRUE(card.files[2].clip);
    EXPECT_EQ(card.files[2].clip->audioCodec, "PCM");
    EXPECT_EQ(card.files[3].clip, stale);   // failed: untouched
    EXPECT_FALSE(card.files[4].clip);       // replaced, also by no value
}

TEST_F(MediaInspectorTest, EnrichLeavesRecordsWithNothingToInspectAlone)
{
    ClipInfo stale;
    stale.videoCodec = QStringLiteral("stale");
    CardRecord noDestinations;
    noDestinations.files = {fileRecord("h264_2398.mov", MediaKind::video, FileStatus::verified, stale)};
    CardRecord nothingInspectable;
    nothingInspectable.destinations = {s_clips};
    nothingInspectable.files = {fileRecord("notes.txt", MediaKind::other, FileStatus::verified, stale),
                                fileRecord("h264_2398.mov", MediaKind::video, FileStatus::failed, stale)};
    // One card has an inspectable file but no folder to read it from; the other has a folder but
    // no file that qualifies.
    for (CardRecord *card : {&noDestinations, &nothingInspectable}) {
        const CardRecord before = *card;
        int calls = 0;
        MediaInspector::enrich(*card, std::nullopt, [&](int, int) { ++calls; });
        // With nothing to do, progress is not reported at all, not even as 0 of 0.
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(card->files.size(), before.files.size());
        for (size_t i = 0; i < card->files.size(); ++i)
            EXPECT_EQ(card->files[i].clip, before.files[i].clip);
    }
}

TEST_F(MediaInspectorTest, EnrichUnderCancellationClearsEveryRemainingClip)
{
    ClipInfo stale;
    stale.videoCodec = QStringLiteral("stale");
    CardRecord card;
    card.destinations = {s_clips};
    card.files = {fileRecord("h264_2398.mov", MediaKind::video, FileStatus::verified, stale),
                  fileRecord("bwf.wav", MediaKind::audio, FileStatus::verified, stale)};
    // An empty progress callback is allowed. Cancelled from the start, enrich still clears both
    // records, so old facts don't pass for new ones.
    MediaInspector::enrich(card, std::nullopt, {}, [] { return true; });
    EXPECT_FALSE(card.files[0].clip);
    EXPECT_FALSE(card.files[1].clip);
}

// ---- Rules of single steps ----------------------------------------------------------------------

TEST(MediaInspectorRules, TimecodeSamples)
{
    // Writes the lowest bytes of the value, highest first, as timecode samples store them. The
    // cast to unsigned makes the shift well defined for negatives: -25 in 4 bytes is FF FF FF E7.
    auto be = [](int64_t v, int bytes) {
        QByteArray b;
        for (int i = bytes - 1; i >= 0; --i)
            b.append(char(uint8_t(uint64_t(v) >> (8 * i))));
        return b;
    };
    const uint32_t tmcd = Media::fourCharCode("tmcd"), tc64 = Media::fourCharCode("tc64");
    // A sample is given as subtype, raw bytes, frames per second and flags. In the cases below,
    // flag 1 goes with drop-frame, 2 with the 24-hour wrap and 4 with negative values.
    struct Case { const char *name; Media::TimecodeSample sample; std::optional<QString> text; };
    // 90000 frames / 25 is 3600 s, one hour. Drop-frame skips 2 numbers a minute except in every
    // tenth, 108 an hour, so 108000 - 108 = 107892 is one hour at 30. The roll-over case is a full
    // day plus 25 frames, which leaves one second.
    const Case cases[] = {
        {"one hour at 25", {tmcd, be(90000, 4), 25, 0}, QStringLiteral("01:00:00:00")},
        {"drop-frame at 30", {tmcd, be(107892, 4), 30, 1}, QStringLiteral("01:00:00;00")},
        {"64-bit sample", {tc64, be(90000, 8), 25, 0}, QStringLiteral("01:00:00:00")},
        {"24-hour roll-over", {tmcd, be(24 * 3600 * 25 + 25, 4), 25, 2}, QStringLiteral("00:00:01:00")},
        {"negative allowed", {tmcd, be(-25, 4), 25, 4}, QStringLiteral("-00:00:01:00")},
        {"negative refused", {tmcd, be(-25, 4), 25, 0}, std::nullopt},
        {"short sample", {tmcd, QByteArray("\x00\x01", 2), 25, 0}, std::nullopt},
        {"other subtype", {Media::fourCharCode("abcd"), be(90000, 4), 25, 0}, std::nullopt},
        {"no rate", {tmcd, be(90000, 4), 0, 0}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaInspector::formatTimecode(c.sample), c.text);
    }
}

TEST(MediaInspectorRules, CodecNamesFromFourCharacterCodes)
{
    // The table sizes are pinned, so adding or removing a name has to be matched here.
    EXPECT_EQ(MediaInspector::codecNames().size(), 26u);
    EXPECT_EQ(MediaInspector::colorNames().size(), 13u);
    struct Case { uint32_t code; const char *name; };
    const Case cases[] = {
        {Media::fourCharCode("apco"), "ProRes 422 Proxy"},
        {Media::fourCharCode(".mp3"), "MP3"},
        {Media::fourCharCode("xd5b"), "xd5b"},     // not in the table: its own four characters
        {Media::fourCharCode("raw "), "raw"},      // a trailing space goes
        {Media::fourCharCode("AVC1"), "AVC1"},     // the table is case-sensitive
        {0xA96D616Bu, "\xC2\xA9mak"},             // Mac OS Roman 0xA9 is the copyright sign
        {Media::fourCharCode("ab\t\n"), "ab\t\n"}, // a line break is not trimmed, so the tab before it stays
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaInspector::fourCC(c.code), QString::fromUtf8(c.name));
    }
}

TEST(MediaInspectorRules, CameraValueTakesTheFirstNonBlankCandidate)
{
    using Item = Media::MetadataItem;
    using Space = Item::KeySpace;
    // Order matters: the blank make comes first and must be passed over, the comment doesn't
    // match, and Canon is taken with its line break, spaces and tab trimmed.
    const std::vector<Item> items = {
        {Space::quickTimeUserData, "make", "make", "   "},
        {Space::other, "comment", "", "Arri"},
        {Space::quickTimeMetadata, "make", "make", "\n Canon \t"},
        {Space::quickTimeUserData, "model", "", "C70"},   // no common key: found by its user-data key
    };
    EXPECT_EQ(MediaInspector::cameraValue(QStringLiteral("make"), items), "Canon");
    EXPECT_EQ(MediaInspector::cameraValue(QStringLiteral("model"), items), "C70");
    // With only a blank make and an unrelated item left, the answer is no value, not an empty
    // string.
    EXPECT_FALSE(MediaInspector::cameraValue(QStringLiteral("make"), {items[0], items[1]}));
}

TEST(MediaInspectorRules, ThumbnailTime)
{
    // Half the duration, but at most one second: 1.2 gives 0.6, while 10 would give 5 and is held
    // at 1. A duration of 0 gives the first frame.
    EXPECT_DOUBLE_EQ(MediaInspector::thumbnailTime(1.2), 0.6);
    EXPECT_DOUBLE_EQ(MediaInspector::thumbnailTime(10), 1.0);
    EXPECT_DOUBLE_EQ(MediaInspector::thumbnailTime(0), 0.0);
}

} // namespace
