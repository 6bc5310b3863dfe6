/*
 * Runs ProxyGenerator::generate on short clips that ffmpeg makes, then judges both the returned
 * ProxyRecord and the file on disk. The clips are made for the suite as a whole and shared through
 * a static folder path; while that path is empty, the tests built on the fixture skip themselves.
 * Each of those tests writes into its own temporary folder, so they do not depend on one another
 * or on their order. The helpers above the fixture turn ffprobe's JSON and ffmpeg's output into
 * plain values to compare. The two rule tests need neither clips nor tools, since they call
 * outputSize and stemOf directly.
 */
#include "ProxyGenerator.h"
#include "ChildProcess.h"
#include "MediaTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>

// GoogleTest finds this by looking in the namespace of the printed type, so it stands outside the
// unnamed namespace. Without it a failed comparison would not show the string as readable text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using MediaTools::ffmpeg;

// The pixel format is pinned because testsrc delivers RGB, for which libx264 would otherwise pick
// a 4:4:4 format.
const QStringList kX264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

// The rate is text so that a fraction such as 30000/1001 reaches ffmpeg exactly. The source never
// ends by itself: a command that uses it must set a length with -t.
QStringList testsrc(const QString &rate, const QString &size = QStringLiteral("64x48"))
{
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1:rate=%2").arg(size, rate)};
}
// Endless like testsrc. Each use adds one more input to the command, so the -map numbers must
// follow the order in which the lists are joined.
QStringList noise(int rate = 48000)
{
    return {"-f", "lavfi", "-i", QStringLiteral("anoisesrc=sample_rate=%1:amplitude=0.5").arg(rate)};
}

// Standard output of a tool, with its exit status and what it printed on standard error.
struct Run {
    bool ok = false;
    QByteArray out, err;
};
// The && chain reads the exit code only after the process has started and ended within the wait.
// Both outputs are collected even when ok is false, so a caller can still show what the tool
// printed.
Run runTool(const QString &program, const QStringList &args)
{
    ChildProcess p;
    Run r;
    r.ok = p.start(program, args) && p.waitForFinished(60000) && p.exitCode() == 0;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// ffmpeg decodes every stream of the file without a word on standard error.
void expectDecodesClean(const QString &path)
{
    // -map 0 takes every stream, where ffmpeg would otherwise choose one per type. ffmpeg can meet
    // damaged data and still exit with 0, so the empty error output is checked as well as the
    // status.
    const Run r = runTool(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", path, "-map", "0", "-f", "null", "-"});
    EXPECT_TRUE(r.ok) << path.toStdString();
    EXPECT_EQ(r.err, QByteArray()) << path.toStdString();
}

// The MD5 of one audio track's decoded samples, as ffmpeg computes it.
QByteArray audioMd5(const QString &path, int track)
{
    // The track number counts audio streams only, from 0. A failed run gives an empty array, and
    // two failures would compare equal, so a caller must also check that one of the sums is not
    // empty.
    return runTool(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", path, "-map", QStringLiteral("0:a:%1").arg(track), "-f", "md5", "-"}).out.trimmed();
}

QJsonArray streams(const QString &path) { return MediaTools::ffprobe(path).value("streams").toArray(); }

// n falls only on streams of the wanted type, because && stops at the first false half: "audio"
// with n = 2 gives the third audio stream, wherever the other streams lie. With no such stream the
// result is an empty object, whose values read as "" or 0; tests use this to expect silence.
QJsonObject streamOf(const QString &path, const QString &type, int n = 0)
{
    for (const auto &v : streams(path)) {
        const QJsonObject s = v.toObject();
        if (s.value("codec_type").toString() == type && n-- == 0)
            return s;
    }
    return {};
}

// A result of 0 means either an upright matrix or no matrix at all.
int rotationOf(const QJsonObject &stream)
{
    for (const auto &sd : stream.value("side_data_list").toArray())
        if (sd.toObject().contains("rotation"))
            return sd.toObject().value("rotation").toInt();
    return 0;
}

// Looks for a real timecode track by its tag. A timecode that exists only as metadata on the file
// or on another stream does not count here, unlike in timecodeOf.
bool hasTimecodeStream(const QString &path)
{
    for (const auto &v : streams(path))
        if (v.toObject().value("codec_tag_string").toString() == QLatin1String("tmcd"))
            return true;
    return false;
}

// The start timecode as ffprobe reads it: a property of the file, or the tag of a stream.
QString timecodeOf(const QString &path)
{
    const QJsonObject probe = MediaTools::ffprobe(path);
    QString tc = probe.value("format").toObject().value("tags").toObject().value("timecode").toString();
    // The file's own tag wins; after that the first stream with a timecode fills tc, and the
    // isEmpty test keeps later streams from replacing it.
    for (const auto &v : probe.value("streams").toArray())
        if (tc.isEmpty())
            tc = v.toObject().value("tags").toObject().value("timecode").toString();
    return tc;
}

double durationOf(const QString &path) { return MediaTools::ffprobe(path).value("format").toObject().value("duration").toString().toDouble(); }

// Temporary folders the generator left in a folder.
QStringList leftovers(const QString &dir)
{
    // The names start with a dot, so without QDir::Hidden the list would be empty whatever was
    // left behind. A folder that does not exist also gives an empty list.
    return QDir(dir).entryList({".zelk-proxy-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// GoogleTest builds a new fixture object for each test, so m_work is fresh every time and removed
// with the object, while s_clips lasts for the whole suite. Tests must treat the shared clips as
// read-only and copy one into m_work when they need another name.
class ProxyGeneratorTest : public ::testing::Test {
protected:
    // Leaving early keeps s_clips empty, which SetUp takes as the sign to skip. The string handed
    // over with makeClips holds this file's compile date and time, so it differs from one build to
    // the next.
    static void SetUpTestSuite()
    {
        if (!MediaTools::haveFfmpeg() || !MediaTools::hasEncoder("libx264") || !MediaTools::hasEncoder("prores_ks"))
            return;
        s_clips = MediaTools::sharedFixtureDir(QStringLiteral(__FILE__ __DATE__ __TIME__), makeClips);
    }
    static void makeClips(const QString &d)
    {
        // A 4K DCI picture of a few frames: the size rule, the drop-frame timecode, PCM to carry.
        ffmpeg(testsrc("30000/1001", "4096x2160") + QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"} + kX264 +
               QStringList{"-c:a", "pcm_s24le", "-ac", "2", "-timecode", "01:00:00;00", "-t", "0.2", d + "/big.mov"});
        // Three audio tracks: mono PCM, stereo AAC, 5.1 PCM.
        ffmpeg(testsrc("25") + noise() + noise() + noise() +
               QStringList{"-map", "0", "-map", "1", "-map", "2", "-map", "3", "-ac:a:0", "1", "-ac:a:1", "2", "-ac:a:2", "6"} + kX264 +
               QStringList{"-c:a:0", "pcm_s16le", "-c:a:1", "aac", "-c:a:2", "pcm_s16le", "-t", "1", d + "/tracks.mov"});
        // Six channels that no layout names.
        ffmpeg(testsrc("25") + noise() + QStringList{"-filter_complex", "[1:a]pan=6c|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[a]", "-map", "0:v", "-map", "[a]"} +
               kX264 + QStringList{"-c:a", "pcm_s16le", "-t", "0.2", d + "/nolayout.mkv"});
        // A display matrix is kept only when the stream is copied.
        ffmpeg(testsrc("25", "640x360") + kX264 + QStringList{"-t", "0.5", d + "/upright.mov"});
        // The stored picture stays 640x360 and only the header tells a player to turn it. That
        // lets a test tell a kept rotation from pixels that were really turned.
        ffmpeg({"-i", d + "/upright.mov", "-c", "copy", "-metadata:s:v:0", "rotate=90", d + "/rotated.mov"});
        // A quarter turn whose placement moves the picture by its stored height: 2160 pixels.
        ffmpeg(testsrc("25", "3840x2160") + kX264 + QStringList{"-t", "0.12", d + "/upright4k.mov"});
        ffmpeg({"-i", d + "/upright4k.mov", "-c", "copy", "-metadata:s:v:0", "rotate=90", d + "/turned4k.mov"});
        QFile turned(d + "/turned4k.mov");
        if (turned.open(QIODevice::ReadWrite)) {
            QByteArray bytes = turned.readAll();
            const qsizetype tkhd = bytes.indexOf("tkhd");   // the video track's header comes first
            if (tkhd >= 0) {
                // The matrix sits 40 bytes into a version 0 header; x is its seventh value, 16.16.
                const QByteArray x("\x08\x70\x00\x00", 4);
                // Offset from the type: 4 bytes for "tkhd", 40 to the matrix, then six values of 4
                // bytes, 24, to reach the seventh. In 16.16 form 2160 is 0x0870 followed by two
                // zero bytes. Four bytes replace four, so no box size or offset in the file
                // changes.
                bytes.replace(tkhd + 4 + 40 + 24, 4, x);
                // readAll left the position at the end; without going back to 0 the patched bytes
                // would be added after the old ones.
                turned.seek(0);
                turned.write(bytes);
            }
        }
        // MXF keeps its start timecode as a property of the file, not as a track.
        ffmpeg(testsrc("25") + QStringList{"-c:v", "mpeg2video", "-timecode", "10:00:00:00", "-t", "0.5", d + "/tagged.mxf"});
        ffmpeg(testsrc("25") + kX264 + QStringList{"-t", "1", d + "/clip.mov"});
        ffmpeg(testsrc("30000/1001") + kX264 + QStringList{"-timecode", "01:00:00;00", "-t", "0.5", d + "/badtc.mov"});
        ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "0.5", d + "/tone.wav"});
        // A timecode track whose frames per second read 0: no start timecode can be made of it.
        QFile tc(d + "/badtc.mov");
        if (tc.open(QIODevice::ReadWrite)) {
            QByteArray bytes = tc.readAll();
            // "tmcd" can occur in several places in a QuickTime file, so each hit is tried and
            // only the one shaped like a sample entry is changed. The frame count is at byte 28
            // from the type: 4 for the type, 8 for the reserved bytes and data reference, then 16
            // for a reserved field, flags, time scale and frame duration. A hit near the end
            // yields fewer than 8 bytes and cannot match.
            for (qsizetype at = bytes.indexOf("tmcd"); at >= 0; at = bytes.indexOf("tmcd", at + 1)) {
                // The sample entry: six reserved zero bytes and data reference 1 follow the type.
                if (bytes.mid(at + 4, 8) == QByteArray("\0\0\0\0\0\0\0\1", 8))
                    bytes[at + 28] = 0;
            }
            tc.seek(0);
            tc.write(bytes);
        }
        auto write = [&](const QString &name, const QByteArray &data) {
            QFile f(d + "/" + name);
            if (f.open(QIODevice::WriteOnly))
                f.write(data);
        };
        write("notes.mov", "These are the director's notes, not a movie.\n");
        // Two names that differ only in case, to show that the extension is matched without regard
        // to case. The content is no media at all.
        write("A001.braw", QByteArray(4096, 'x'));
        write("A001.BRAW", QByteArray(4096, 'x'));
    }

    // GTEST_SKIP and a failed ASSERT both return from SetUp, and GoogleTest then does not run the
    // test body, so tests may rely on the clips and on a usable work folder.
    void SetUp() override
    {
        if (s_clips.isEmpty())
            GTEST_SKIP() << "needs ffmpeg and ffprobe with libx264 and prores_ks";
        ASSERT_TRUE(m_work.isValid());
    }
    static QString clip(const QString &name) { return s_clips + "/" + name; }
    QString work(const QString &name) const { return m_work.filePath(name); }

    // Empty until SetUpTestSuite has made the clips; clip() gives a useful path only after that.
    static inline QString s_clips;
    QTemporaryDir m_work;
};

// The checks are EXPECT rather than ASSERT because ASSERT may only stand in a function that
// returns void. The record's message is added to a status failure, so the log shows why no proxy
// was generated.
ProxyRecord expectGenerated(const ProxyRecord &r, const QString &path)
{
    EXPECT_EQ(r.status, ProxyStatus::generated) << (r.message ? r.message->toStdString() : "");
    EXPECT_EQ(r.outputPath, std::optional<QString>(path));
    EXPECT_TRUE(QFileInfo(path).isFile());
    return r;
}

TEST(ProxyGeneratorRules, OutputSizeFitsTheLongestSideWithEvenSidesAndNeverEnlarges)
{
    // No size means the picture cannot be scaled to at least 2x2.
    struct Case { double w, h; ProxyPreset preset; std::optional<QSize> size; };
    // The scale is the preset's long side over the picture's, at most 1, and each side is cut down
    // to an even number. 4096x2160 at 1920 gives a height of 1012.5, so 1012; 1998x1080 gives
    // 1037.8, so 1036 and not the nearer 1038. 641x361 is not scaled, only cut to 640x360. A
    // height of 1.5 or a side of 1 is cut to 0, which leaves no size.
    const Case cases[] = {
        {3840, 2160, ProxyPreset::h2641080p, QSize(1920, 1080)},
        {3840, 2160, ProxyPreset::h264720p, QSize(1280, 720)},
        {4096, 2160, ProxyPreset::h2641080p, QSize(1920, 1012)},
        {4096, 2160, ProxyPreset::proRes422Proxy1080p, QSize(1920, 1012)},
        {1998, 1080, ProxyPreset::h2641080p, QSize(1920, 1036)},
        {1280, 720, ProxyPreset::h2641080p, QSize(1280, 720)},
        {2160, 3840, ProxyPreset::h264720p, QSize(720, 1280)},
        {641, 361, ProxyPreset::h2641080p, QSize(640, 360)},
        {3, 3, ProxyPreset::h2641080p, QSize(2, 2)},
        {1, 1, ProxyPreset::h2641080p, std::nullopt},
        {1920, 1.5, ProxyPreset::h2641080p, std::nullopt},
        {NAN, 1080, ProxyPreset::h2641080p, std::nullopt},
        {INFINITY, 1080, ProxyPreset::h2641080p, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << rawValue(c.preset).toStdString());
        EXPECT_EQ(ProxyGenerator::outputSize(c.w, c.h, c.preset), c.size);
    }
}

TEST(ProxyGeneratorRules, StemDropsOnlyTheLastExtension)
{
    EXPECT_EQ(ProxyGenerator::stemOf("A001C002.MOV"), "A001C002");
    EXPECT_EQ(ProxyGenerator::stemOf("a.b.mov"), "a.b");
    EXPECT_EQ(ProxyGenerator::stemOf("clip"), "clip");
}

// Every preset, judged by ffprobe: codec, tag, profile, pixel format, size, rotation, duration,
// container and the timecode, drop-frame included; and ffmpeg decodes every proxy without a word.
TEST_F(ProxyGeneratorTest, EachPresetGivesTheProxyFfprobeExpects)
{
    struct Case {
        const char *source;
        ProxyPreset preset;
        const char *codec, *tag, *pixFmt;
        int width, height, rotation;
        const char *extension;
        bool timecode;
        const char *audio;   // the sound's codec; empty: no sound
    };
    // H.264 goes into mp4 unless the source has a timecode, which makes it mov; ProRes is mov in
    // every row. At 720p, 4096x2160 scales by 0.3125 to 1280x675, cut to 674. rotated.mov keeps
    // its stored 640x360, being smaller than either limit. The sound of big.mov becomes AAC beside
    // H.264 and stays 24-bit PCM beside ProRes.
    const Case cases[] = {
        {"big.mov", ProxyPreset::h2641080p, "h264", "avc1", "yuv420p", 1920, 1012, 0, "mov", true, "aac"},
        {"big.mov", ProxyPreset::h264720p, "h264", "avc1", "yuv420p", 1280, 674, 0, "mov", true, "aac"},
        {"big.mov", ProxyPreset::proRes422Proxy1080p, "prores", "apco", "yuv422p10le", 1920, 1012, 0, "mov", true, "pcm_s24le"},
        {"rotated.mov", ProxyPreset::h264720p, "h264", "avc1", "yuv420p", 640, 360, 90, "mp4", false, ""},
        {"rotated.mov", ProxyPreset::proRes422Proxy1080p, "prores", "apco", "yuv422p10le", 640, 360, 90, "mov", false, ""},
        {"tagged.mxf", ProxyPreset::h2641080p, "h264", "avc1", "yuv420p", 64, 48, 0, "mov", true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " " << rawValue(c.preset).toStdString());
        // One folder per preset, because both H.264 presets name the proxy of big.mov
        // big_proxy.mov and the second would otherwise be reported as already existing.
        const QString out = work(QStringLiteral("new/") + rawValue(c.preset));   // missing parents are made
        const QString source = clip(c.source);
        const ProxyRecord r = ProxyGenerator::generate(source, out, c.preset);
        const QString proxy = out + "/" + ProxyGenerator::stemOf(c.source) + "_proxy." + c.extension;
        expectGenerated(r, proxy);
        EXPECT_EQ(r.message, std::nullopt);
        EXPECT_EQ(r.sourcePath, source);
        EXPECT_EQ(r.preset, c.preset);
        EXPECT_TRUE(leftovers(out).isEmpty());

        const QJsonObject v = streamOf(proxy, "video");
        EXPECT_EQ(v.value("codec_name").toString(), c.codec);
        EXPECT_EQ(v.value("codec_tag_string").toString(), c.tag);
        EXPECT_EQ(v.value("pix_fmt").toString(), c.pixFmt);
        if (QLatin1String(c.codec) == QLatin1String("prores")) {
            EXPECT_EQ(v.value("profile").toString(), "Proxy");
        }
        EXPECT_EQ(v.value("width").toInt(), c.width);
        EXPECT_EQ(v.value("height").toInt(), c.height);
        EXPECT_EQ(rotationOf(v), c.rotation);
        // The tolerance is slightly more than one frame at 25 frames per second, which lasts 0.04
        // s.
        EXPECT_NEAR(durationOf(proxy), durationOf(source), 0.05);
        EXPECT_EQ(streamOf(proxy, "audio").value("codec_name").toString(), c.audio);
        if (*c.audio) {
            EXPECT_EQ(streamOf(proxy, "audio").value("channel_layout").toString(), "stereo");
        }

        const QString sourceTimecode = timecodeOf(source);
        // Read from the proxy's video stream and not through timecodeOf, so a timecode kept only
        // as a property of the file would not pass. The source may hold it either way, as
        // tagged.mxf does.
        const QString proxyTimecode = v.value("tags").toObject().value("timecode").toString();
        if (c.timecode) {
            // Without this check two empty strings would pass as a timecode that was carried over.
            EXPECT_FALSE(sourceTimecode.isEmpty());
            EXPECT_EQ(proxyTimecode, sourceTimecode);
            EXPECT_TRUE(hasTimecodeStream(proxy));
        } else {
            EXPECT_EQ(proxyTimecode, QString());
            EXPECT_FALSE(hasTimecodeStream(proxy));
        }
        expectDecodesClean(proxy);
    }
    // The drop-frame count survives: the separator is still ';'.
    EXPECT_EQ(streamOf(work("new/proRes422Proxy1080p/big_proxy.mov"), "video").value("tags").toObject().value("timecode").toString(), "01:00:00;00");
}

// The display matrix as ffprobe prints it: nine numbers, row by row.
std::vector<qint64> displayMatrixOf(const QJsonObject &stream)
{
    std::vector<qint64> m;
    for (const auto &sd : stream.value("side_data_list").toArray()) {
        // ffprobe starts each row with an offset and a colon. section(':', 1) drops that label,
        // and skipping empty parts absorbs the padding between the numbers. Side data of another
        // kind has no such text and adds nothing.
        const QString text = sd.toObject().value("displaymatrix").toString();
        for (const QString &line : text.split('\n', Qt::SkipEmptyParts))
            for (const QString &n : line.section(':', 1).split(' ', Qt::SkipEmptyParts))
                m.push_back(n.toLongLong());
    }
    return m;
}

TEST_F(ProxyGeneratorTest, TurnIsKeptAndItsPlacementShrinksWithThePicture)
{
    // 3840x2160 becomes 1920x1080, a factor of one half, so the horizontal placement must go from
    // 2160 to 1080 pixels. Left at 2160, it would put the turned picture outside its frame.
    const ProxyRecord r = ProxyGenerator::generate(clip("turned4k.mov"), work("out"), ProxyPreset::h2641080p);
    expectGenerated(r, work("out/turned4k_proxy.mp4"));
    const auto source = displayMatrixOf(streamOf(clip("turned4k.mov"), "video"));
    // Guards the index below: a stream without a matrix gives an empty vector.
    ASSERT_EQ(source.size(), 9u);
    // Proves that the patch in makeClips took hold; otherwise the test would compare an ordinary
    // matrix.
    ASSERT_EQ(source[6], 2160LL << 16);
    const QJsonObject v = streamOf(*r.outputPath, "video");
    EXPECT_EQ(v.value("width").toInt(), 1920);
    EXPECT_EQ(v.value("height").toInt(), 1080);
    EXPECT_EQ(rotationOf(v), rotationOf(streamOf(clip("turned4k.mov"), "video")));
    // Only the seventh value may differ from the source. Copying the other eight checks that the
    // turn itself is not scaled along with the placement.
    std::vector<qint64> expected = source;
    expected[6] = 1080LL << 16;
    EXPECT_EQ(displayMatrixOf(v), expected);
    expectDecodesClean(*r.outputPath);
}

TEST_F(ProxyGeneratorTest, AudioBecomesAacAtTheChannelsBitRateOrStaysPcmInProRes)
{
    const QString source = clip("tracks.mov");
    const QString h264 = work("h264/tracks_proxy.mp4");
    expectGenerated(ProxyGenerator::generate(source, work("h264"), ProxyPreset::h2641080p), h264);
    // The rate is not simply 96000 per channel: that holds for mono and stereo, but 5.1 gets
    // 384000 and not 576000.
    const struct { const char *layout; int rate; } aac[] = {{"mono", 96000}, {"stereo", 192000}, {"5.1", 384000}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(aac[i].layout);
        const QJsonObject a = streamOf(h264, "audio", i);
        EXPECT_EQ(a.value("codec_name").toString(), "aac");
        EXPECT_EQ(a.value("channel_layout").toString(), aac[i].layout);
        EXPECT_EQ(a.value("sample_rate").toString(), "48000");
        // FFmpeg's own AAC encoder asked for that bit rate by the ffmpeg command gives the same stream.
        const QString reference = work(QStringLiteral("reference%1.mp4").arg(i));
        ASSERT_TRUE(ffmpeg({"-i", source, "-map", QStringLiteral("0:a:%1").arg(i), "-c:a", "aac", "-b:a", QString::number(aac[i].rate), reference}));
        // ffprobe reports the rate the encoder really reached, which can differ from the one asked
        // for. The proxy is therefore compared with a reference track made at the same setting,
        // within 3 percent, and not with the number in the table.
        const double expected = streamOf(reference, "audio").value("bit_rate").toString().toDouble();
        EXPECT_NEAR(a.value("bit_rate").toString().toDouble(), expected, expected * 0.03);
    }
    expectDecodesClean(h264);

    const QString proRes = work("prores/tracks_proxy.mov");
    expectGenerated(ProxyGenerator::generate(source, work("prores"), ProxyPreset::proRes422Proxy1080p), proRes);
    EXPECT_EQ(streamOf(proRes, "audio", 0).value("codec_name").toString(), "pcm_s16le");
    // The AAC track of the source stays AAC beside ProRes; it is not turned into PCM.
    EXPECT_EQ(streamOf(proRes, "audio", 1).value("codec_name").toString(), "aac");
    EXPECT_EQ(streamOf(proRes, "audio", 2).value("codec_name").toString(), "pcm_s16le");
    EXPECT_EQ(streamOf(proRes, "audio", 2).value("channel_layout").toString(), "5.1");
    // Carried over sample for sample.
    EXPECT_EQ(audioMd5(proRes, 0), audioMd5(source, 0));
    EXPECT_EQ(audioMd5(proRes, 2), audioMd5(source, 2));
    // audioMd5 is empty when ffmpeg fails, so the equalities above prove something only if a sum
    // was really computed.
    EXPECT_FALSE(audioMd5(source, 0).isEmpty());
    expectDecodesClean(proRes);

    // A clip without sound gives a proxy of the picture alone.
    const QString silent = work("silent/clip_proxy.mp4");
    expectGenerated(ProxyGenerator::generate(clip("clip.mov"), work("silent"), ProxyPreset::h2641080p), silent);
    EXPECT_EQ(streams(silent).size(), 1);
}

TEST_F(ProxyGeneratorTest, SixChannelsWithoutALayoutFailAndLeaveNothing)
{
    const ProxyRecord r = ProxyGenerator::generate(clip("nolayout.mkv"), work("out"), ProxyPreset::h2641080p);
    // The whole record is compared, so a stray output path or a different message fails too. The
    // outer parentheses are needed because the preprocessor would split the braces at their commas
    // into extra macro arguments.
    EXPECT_EQ(r, (ProxyRecord{clip("nolayout.mkv"), std::nullopt, ProxyPreset::h2641080p, ProxyStatus::failed,
                              QStringLiteral("代理生成失败：源音频轨缺少有效的采样率或声道布局")}));
    // This failure may come after the output folder was made, so the folder may exist but must be
    // empty. Hidden entries are listed too, or a leftover temporary folder would go unseen.
    EXPECT_EQ(QDir(work("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(ProxyGeneratorTest, RefusalsAndMissingSourcesGiveTheirRecordsAndCreateNothing)
{
    // A folder with a movie's name: the path exists, yet it is no file that can be read.
    ASSERT_TRUE(QDir().mkpath(work("folder.mov")));
    struct Case { QString source; ProxyStatus status; const char *message; };
    // The rows also fix the order of the checks. missing.braw is reported as an unsupported format
    // and not as missing, so the extension is judged before the file is looked for. notes.mov has
    // a movie's extension and is still refused, so the content counts as well. A relative path and
    // a URL get a message of their own instead of "not found".
    const Case cases[] = {
        {clip("A001.braw"), ProxyStatus::unsupportedFormat, "不支持此格式"},
        {clip("A001.BRAW"), ProxyStatus::unsupportedFormat, "不支持此格式"},
        {work("missing.braw"), ProxyStatus::unsupportedFormat, "不支持此格式"},
        {clip("notes.mov"), ProxyStatus::unsupportedFormat, "不支持此格式"},
        {clip("tone.wav"), ProxyStatus::unsupportedFormat, "不支持此格式"},   // no picture
        {work("missing.mov"), ProxyStatus::failed, "代理生成失败：找不到可读的源素材文件"},
        {work("folder.mov"), ProxyStatus::failed, "代理生成失败：找不到可读的源素材文件"},
        {QStringLiteral("clip.mov"), ProxyStatus::failed, "代理生成失败：代理转码需要本地文件路径"},
        {QStringLiteral("http://example.com/clip.mov"), ProxyStatus::failed, "代理生成失败：代理转码需要本地文件路径"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        for (ProxyPreset preset : allCases<ProxyPreset>()) {
            const ProxyRecord r = ProxyGenerator::generate(c.source, work("out"), preset);
            EXPECT_EQ(r, (ProxyRecord{c.source, std::nullopt, preset, c.status, QString::fromUtf8(c.message)}));
        }
        // Stricter than an empty folder: a refusal must come before the output folder is created.
        EXPECT_FALSE(QFileInfo::exists(work("out")));
    }
}

TEST_F(ProxyGeneratorTest, NameTakenBeforehandIsReportedOrRefusedAndNeverReplaced)
{
    const QString out = work("out");
    const QString proxy = out + "/clip_proxy.mp4";
    expectGenerated(ProxyGenerator::generate(clip("clip.mov"), out, ProxyPreset::h2641080p), proxy);
    // Reads the bytes at once, before the second call, so that the later comparison shows whether
    // the file was rewritten.
    const QByteArray first = [&] { QFile f(proxy); f.open(QIODevice::ReadOnly); return f.readAll(); }();

    const ProxyRecord again = ProxyGenerator::generate(clip("clip.mov"), out, ProxyPreset::h2641080p);
    // The path of the existing proxy is given back, so a caller can use it as after a fresh run.
    EXPECT_EQ(again, (ProxyRecord{clip("clip.mov"), proxy, ProxyPreset::h2641080p, ProxyStatus::alreadyExists, QStringLiteral("已存在")}));
    QFile f(proxy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), first);

    // The container decides the name: ProRes is always QuickTime.
    expectGenerated(ProxyGenerator::generate(clip("clip.mov"), out, ProxyPreset::proRes422Proxy1080p), out + "/clip_proxy.mov");
    // Stems: everything before the last dot, or the whole name.
    ASSERT_TRUE(QFile::copy(clip("clip.mov"), work("a.b.mov")));
    // A source without an extension is accepted, so a missing extension alone is no reason to
    // refuse a file.
    ASSERT_TRUE(QFile::copy(clip("clip.mov"), work("noext")));
    expectGenerated(ProxyGenerator::generate(work("a.b.mov"), out, ProxyPreset::h264720p), out + "/a.b_proxy.mp4");
    expectGenerated(ProxyGenerator::generate(work("noext"), out, ProxyPreset::h264720p), out + "/noext_proxy.mp4");
    // A string as the fourth argument is taken whole as the stem: its last extension stays, giving
    // a.b.mov_proxy.mp4. The name therefore does not collide with a.b_proxy.mp4, made just above
    // from the same source.
    expectGenerated(ProxyGenerator::generate(work("a.b.mov"), out, ProxyPreset::h264720p, QStringLiteral("a.b.mov")),
                    out + "/a.b.mov_proxy.mp4");

    // Something other than a regular file under the name: a folder, a symbolic link.
    const QString other = work("other");
    ASSERT_TRUE(QDir().mkpath(other + "/clip_proxy.mp4"));
    ASSERT_TRUE(QDir().mkpath(work("elsewhere")));
    // The link leads to a real, finished proxy. A check that follows links would see a regular
    // file and answer alreadyExists; the expected failure shows that the link itself is judged.
    ASSERT_EQ(::symlink(QFile::encodeName(proxy).constData(), QFile::encodeName(other + "/a.b_proxy.mp4").constData()), 0);
    // clip.mov meets the folder under its proxy name, a.b.mov meets the link.
    for (const QString &source : {clip("clip.mov"), work("a.b.mov")}) {
        SCOPED_TRACE(source.toStdString());
        const ProxyRecord r = ProxyGenerator::generate(source, other, ProxyPreset::h2641080p);
        EXPECT_EQ(r, (ProxyRecord{source, std::nullopt, ProxyPreset::h2641080p, ProxyStatus::failed,
                                  QStringLiteral("代理生成失败：代理路径已被非普通文件占用")}));
    }
    EXPECT_TRUE(leftovers(out).isEmpty());
    EXPECT_TRUE(leftovers(other).isEmpty());
}

TEST_F(ProxyGeneratorTest, ProgressClimbsFromZeroToOneOnALowPriorityThread)
{
    std::vector<double> seen;
    // Atomic because the callback may run on a thread other than the test's. -100 lies outside the
    // range of nice values, so the final check fails if the callback never stored one.
    std::atomic<int> niceness = -100;
    const ProxyRecord r = ProxyGenerator::generate(clip("clip.mov"), work("out"), ProxyPreset::h2641080p, [&](double f) {
        seen.push_back(f);
        // On Linux the nice value belongs to a thread, so the thread's own id is passed; the
        // process id would give the value of the main thread.
        niceness = getpriority(PRIO_PROCESS, id_t(gettid()));
    });
    expectGenerated(r, work("out/clip_proxy.mp4"));
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
    // The first and last values are left out: the final step to 1.0 may be of any size. Between
    // them a report must advance by at least 0.01, which limits how often the callback is called;
    // 1e-9 allows for rounding in the subtraction.
    for (size_t i = 1; i + 1 < seen.size(); ++i) {
        EXPECT_LE(seen[i], 0.99);
        EXPECT_GE(seen[i] - seen[i - 1], 0.01 - 1e-9) << i;
    }
    EXPECT_GE(niceness.load(), 10);
}

TEST_F(ProxyGeneratorTest, CancellingDuringEncodingLeavesNoProxyAndNoTemporaryFolder)
{
    std::stop_source stop;
    std::vector<double> seen;
    const ProxyRecord r = ProxyGenerator::generate(clip("big.mov"), work("out"), ProxyPreset::proRes422Proxy1080p, [&](double f) {
        seen.push_back(f);
        // The first value is 0, so waiting for more than 0 makes the stop arrive after work on the
        // picture has begun.
        if (f > 0)
            stop.request_stop();
    }, stop.get_token());
    EXPECT_EQ(r, (ProxyRecord{clip("big.mov"), std::nullopt, ProxyPreset::proRes422Proxy1080p, ProxyStatus::cancelled, QStringLiteral("已取消")}));
    ASSERT_FALSE(seen.empty());
    // 1.0 is kept for a finished proxy; a cancelled run must not report it.
    EXPECT_NE(seen.back(), 1.0);
    // The output folder itself may remain, but nothing in it, hidden entries included.
    EXPECT_EQ(QDir(work("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // Cancelled before it starts: nothing is even created.
    std::stop_source early;
    early.request_stop();
    // The empty braces stand for no progress callback, so this also shows that one is not
    // required.
    const ProxyRecord before = ProxyGenerator::generate(clip("clip.mov"), work("early"), ProxyPreset::h2641080p, {}, early.get_token());
    EXPECT_EQ(before.status, ProxyStatus::cancelled);
    EXPECT_FALSE(QFileInfo::exists(work("early")));
}

TEST_F(ProxyGeneratorTest, NameTakenWhileEncodingGivesThatFileUntouched)
{
    const QString proxy = work("out/clip_proxy.mp4");
    bool placed = false;
    const ProxyRecord r = ProxyGenerator::generate(clip("clip.mov"), work("out"), ProxyPreset::h2641080p, [&](double f) {
        // By the first value above 0 the check for a taken name at the start is over, so only a
        // second check at the end can notice this file. placed keeps the callback from trying
        // again once the file is written.
        if (f > 0 && !placed) {
            QFile other(proxy);
            // NewOnly refuses a name that already exists, so success also shows that the generator
            // does not write under the final name while it encodes.
            placed = other.open(QIODevice::NewOnly) && other.write("someone else's proxy") > 0;
        }
    });
    ASSERT_TRUE(placed);
    EXPECT_EQ(r, (ProxyRecord{clip("clip.mov"), proxy, ProxyPreset::h2641080p, ProxyStatus::alreadyExists, QStringLiteral("已存在")}));
    QFile f(proxy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The foreign content must survive: putting the finished proxy in place may not replace a file
    // that appeared meanwhile.
    EXPECT_EQ(f.readAll(), "someone else's proxy");
    EXPECT_TRUE(leftovers(work("out")).isEmpty());
}

TEST_F(ProxyGeneratorTest, TimecodeThatCannotBeCarriedStillGivesAQuickTimeProxyWithAMessage)
{
    const QString proxy = work("out/badtc_proxy.mov");
    const ProxyRecord r = ProxyGenerator::generate(clip("badtc.mov"), work("out"), ProxyPreset::h2641080p);
    // Here generated comes with a message, so a caller must not take a message as a sign of
    // failure. The name still ends in .mov: the container follows from the source having a
    // timecode track, even though none could be carried over.
    EXPECT_EQ(r, (ProxyRecord{clip("badtc.mov"), proxy, ProxyPreset::h2641080p, ProxyStatus::generated, QStringLiteral("无法保留源时码轨")}));
    EXPECT_FALSE(hasTimecodeStream(proxy));
    expectDecodesClean(proxy);
}

} // namespace
