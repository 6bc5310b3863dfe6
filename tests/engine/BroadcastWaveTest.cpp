/*
 * Builds small WAV files byte by byte and checks which timecode BroadcastWave::timecode reads back
 * from them. The helpers stack up: le encodes numbers, fmt, bext, ixml and ds64 make chunk bodies,
 * and wave joins them behind a container header. The fixture writes the bytes into its own
 * temporary directory and hands the path to the reader. Table-driven tests then vary one property
 * at a time, with std::nullopt as the expected result where no timecode can be given. IXML::rate
 * is tested on plain text, without a file.
 */
#include "BroadcastWave.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <random>

#include "ExternalTools.h"
#include "TestFiles.h"

using BroadcastWave::IXML;
using BroadcastWave::Timecode;

namespace {

// Appends the lowest byte first, as RIFF stores its numbers: le(602, 4) gives 5A 02 00 00. Bytes
// of v above the requested width are dropped.
QByteArray le(uint64_t v, int bytes)
{
    QByteArray b;
    for (int i = 0; i < bytes; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

struct Chunk {
    QByteArray id;
    QByteArray data;
    // Setting this lets a header contradict its data, which the RF64 marker 0xFFFFFFFF and the
    // damaged-file cases need.
    std::optional<uint32_t> sizeField = std::nullopt;   // what the header claims, when not the data size
};

// Gives the 16-byte PCM form: format 1, one channel, sample rate, byte rate, 2 bytes per sample
// frame, 16 bits. The byte rate is the sample rate times 2 because a mono 16-bit frame takes 2
// bytes.
QByteArray fmt(uint32_t sampleRate)
{
    return le(1, 2) + le(1, 2) + le(sampleRate, 4) + le(sampleRate * 2, 4) + le(2, 2) + le(16, 2);
}

// The time reference counts samples since midnight and fills bytes 338 to 345, so 346 is the
// smallest size that holds it. Below that it is left out, since replacing past the end would
// change the size the caller asked for.
QByteArray bext(uint64_t timeReference, int size = 602)
{
    QByteArray b(size, '\0');
    b.replace(0, 11, "Description");
    if (size >= 346)
        b.replace(338, 8, le(timeReference, 8));
    return b;
}

QByteArray ixml(const QByteArray &inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML><IXML_VERSION>1.5</IXML_VERSION>" + inner + "</BWFXML>\n";
}

// The third field is the sample count, half the data size at 2 bytes per frame. The final 0 says
// that no table of further chunk sizes follows, which makes the body 28 bytes long.
QByteArray ds64(uint64_t riffSize, uint64_t dataSize)
{
    return le(riffSize, 8) + le(dataSize, 8) + le(dataSize / 2, 8) + le(0, 4);
}

// The container size counts from "WAVE" on, not the 8 header bytes before it. An odd-sized body
// gets a pad byte that its own size field leaves out but the container size includes. Padding
// follows the real data length, even where sizeField claims something else. Passing riffSize
// replaces only the number in the header, not the bytes written.
QByteArray wave(const QByteArray &container, const std::vector<Chunk> &chunks, std::optional<uint32_t> riffSize = {})
{
    QByteArray body = "WAVE";
    for (const Chunk &c : chunks) {
        body += c.id + le(c.sizeField.value_or(uint32_t(c.data.size())), 4) + c.data;
        if (c.data.size() % 2)
            body += '\0';
    }
    return container + le(riffSize.value_or(uint32_t(body.size())), 4) + body;
}

class BroadcastWaveFiles : public ::testing::Test {
protected:
    // Without a name, each call within a test overwrites the same take.wav, so a returned path is
    // only good until the next call.
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("take.wav"))
    {
        const QString path = m_dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }
    std::optional<Timecode> timecodeOf(const QByteArray &bytes) { return BroadcastWave::timecode(write(bytes)); }

    QTemporaryDir m_dir;
};

const QByteArray kAudio(4800, '\x11');
// In samples at 48000 Hz, so a file with another sample rate would turn the same number into a
// different time.
constexpr uint64_t kOneHour = 3600ull * 48000;

} // namespace

TEST_F(BroadcastWaveFiles, ReadsTheTimeReferenceThatFfmpegWrote)
{
    // FFmpeg's WAV muxer writes the bext chunk; RF64 also gets a ds64 chunk and a data size
    // of 0xFFFFFFFF.
    struct Case { const char *name; QStringList extra; const char *container; };
    const Case cases[] = {
        {"RIFF", {}, "RIFF"},
        {"RF64", {QStringLiteral("-rf64"), QStringLiteral("always")}, "RF64"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = m_dir.filePath(QStringLiteral("%1.wav").arg(c.name));
        // The time reference is one hour, 61 seconds and three frames. At 48000 Hz and 25 frames
        // per second a frame is 1920 samples, hence 01:01:01:03. No iXML is written, so the rate
        // is assumed and the last Timecode field is true.
        const ToolRun ffmpeg = runTool(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                                             "sine=frequency=1000:sample_rate=48000:duration=0.2", "-c:a",
                                                                             "pcm_s24le", "-write_bext", "1", "-metadata",
                                                                             "time_reference=" + QString::number(kOneHour + 48000 * 61 + 1920 * 3)}
                                                                 + c.extra + QStringList{out});
        ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err.toStdString();
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Makes sure ffmpeg really produced the container under test; otherwise the RF64 case
        // could pass on a plain RIFF file.
        ASSERT_EQ(f.read(4), QByteArray(c.container));
        EXPECT_EQ(BroadcastWave::timecode(out), (Timecode{"01:01:01:03", 25, true}));
    }
}

TEST_F(BroadcastWaveFiles, RateAndDropFrameComeFromIXML)
{
    struct Case { const char *name; QByteArray ixml; Timecode expected; };
    const Case cases[] = {
        {"no iXML: 25 assumed", {}, {"01:00:00:00", 25, true}},
        {"29.97 drop-frame", ixml("<SPEED><TIMECODE_RATE>30000/1001</TIMECODE_RATE><TIMECODE_FLAG>DF</TIMECODE_FLAG></SPEED>"),
         {"01:00:00;00", 30000.0 / 1001, false}},
        {"flag in lower case", ixml("<SPEED><TIMECODE_FLAG> df </TIMECODE_FLAG><TIMECODE_RATE>29.97</TIMECODE_RATE></SPEED>"),
         {"01:00:00;00", 30000.0 / 1001, false}},
        {"29.97 non-drop", ixml("<SPEED><TIMECODE_RATE>30000/1001</TIMECODE_RATE><TIMECODE_FLAG>NDF</TIMECODE_FLAG></SPEED>"),
         {"00:59:56:12", 30000.0 / 1001, false}},
        {"23.98 is 24000/1001 at 24", ixml("<SPEED><TIMECODE_RATE>23.98</TIMECODE_RATE></SPEED>"), {"00:59:56:10", 24000.0 / 1001, false}},
        {"drop flag at 25 ignored", ixml("<TIMECODE_RATE>25</TIMECODE_RATE><TIMECODE_FLAG>DF</TIMECODE_FLAG>"), {"01:00:00:00", 25, false}},
        {"nested anywhere, with a namespace",
         ixml("<A xmlns:x=\"urn:x\"><B><x:TIMECODE_RATE>\n  24\n</x:TIMECODE_RATE></B></A>"), {"01:00:00:00", 24, false}},
        {"NUL padding", ixml("<TIMECODE_RATE>30</TIMECODE_RATE>") + QByteArray(17, '\0'), {"01:00:00:00", 30, false}},
        {"later element wins", ixml("<TIMECODE_RATE>30</TIMECODE_RATE><TIMECODE_RATE>24</TIMECODE_RATE>"), {"01:00:00:00", 24, false}},
        {"unusable rate: 25 assumed", ixml("<TIMECODE_RATE>121</TIMECODE_RATE>"), {"01:00:00:00", 25, true}},
        {"malformed XML: 25 assumed", "<BWFXML><TIMECODE_RATE>30</TIMECODE_RATE>", {"01:00:00:00", 25, true}},
        {"DTD with an external entity refused",
         "<?xml version=\"1.0\"?><!DOCTYPE BWFXML [<!ENTITY r SYSTEM \"file:///etc/hostname\">]>"
         "<BWFXML><TIMECODE_RATE>30</TIMECODE_RATE><TIMECODE_FLAG>&r;</TIMECODE_FLAG></BWFXML>",
         {"01:00:00:00", 25, true}},
        {"undeclared entity", ixml("<TIMECODE_RATE>&r;30</TIMECODE_RATE>"), {"01:00:00:00", 25, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Chunk> chunks{{"fmt ", fmt(48000)}, {"bext", bext(kOneHour)}};
        // An empty text means no iXML chunk at all, rather than one with an empty body.
        if (!c.ixml.isEmpty())
            chunks.push_back({"iXML", c.ixml});
        chunks.push_back({"data", kAudio});
        EXPECT_EQ(timecodeOf(wave("RIFF", chunks)), c.expected);
    }
}

TEST_F(BroadcastWaveFiles, WalksChunksAsTheContainerSays)
{
    const QByteArray rate30 = ixml("<TIMECODE_RATE>30</TIMECODE_RATE>");
    const Timecode at30{"01:00:00:00", 30, false};
    struct Case { const char *name; QByteArray file; std::optional<Timecode> expected; };
    // The padding alone is 1 MiB, so the tags around it push the chunk over the limit. The rate of
    // 30 stands before the padding, so a reader that took just the first part would wrongly report
    // it.
    const QByteArray bigIXML = ixml("<TIMECODE_RATE>30</TIMECODE_RATE><PAD>" + QByteArray(1048576, 'x') + "</PAD>");
    // Where a rate of 30 is expected, the iXML chunk must have been reached too, since bext alone
    // gives an assumed 25. The shortened RIFF size adds up "WAVE" (4), the fmt chunk (24), the
    // data header (8) and the audio (4800), so it stops right before bext. In the case with two
    // fmt chunks, using the second one's 96000 Hz would give 00:30:00:00. The rollover case is 25
    // hours and one second, which wraps to 01:00:01:00.
    const Case cases[] = {
        {"chunks after the audio", wave("RIFF", {{"fmt ", fmt(48000)}, {"data", kAudio}, {"iXML", rate30}, {"bext", bext(kOneHour)}}), at30},
        {"odd sizes and pad bytes",
         wave("RIFF", {{"fmt ", fmt(48000)}, {"JUNK", "abc"}, {"iXML", rate30 + " "}, {"data", kAudio + 'x'}, {"bext", bext(kOneHour, 347)}}),
         at30},
        {"RF64: data size from ds64",
         wave("RF64", {{"ds64", ds64(1ull << 40, kAudio.size())}, {"fmt ", fmt(48000)}, {"data", kAudio, 0xFFFFFFFF}, {"iXML", rate30},
                       {"bext", bext(kOneHour)}}, 0xFFFFFFFF),
         at30},
        {"BW64 too", wave("BW64", {{"ds64", ds64(1ull << 40, kAudio.size())}, {"fmt ", fmt(48000)}, {"data", kAudio, 0xFFFFFFFF}, {"bext", bext(kOneHour)}}),
         Timecode{"01:00:00:00", 25, true}},
        {"RIFF: data size 0xFFFFFFFF stops the walk",
         wave("RIFF", {{"fmt ", fmt(48000)}, {"data", kAudio, 0xFFFFFFFF}, {"bext", bext(kOneHour)}}), std::nullopt},
        {"chunk larger than the file", wave("RIFF", {{"fmt ", fmt(48000)}, {"JUNK", "abcd", 1000000}, {"bext", bext(kOneHour)}}), std::nullopt},
        {"RIFF size ends before bext", wave("RIFF", {{"fmt ", fmt(48000)}, {"data", kAudio}, {"bext", bext(kOneHour)}}, 4 + 24 + 8 + 4800),
         std::nullopt},
        {"bext shorter than 346 bytes", wave("RIFF", {{"fmt ", fmt(48000)}, {"bext", bext(kOneHour, 345)}}), std::nullopt},
        {"fmt shorter than 16 bytes", wave("RIFF", {{"fmt ", fmt(48000).left(15)}, {"bext", bext(kOneHour)}}), std::nullopt},
        {"no fmt", wave("RIFF", {{"bext", bext(kOneHour)}, {"data", kAudio}}), std::nullopt},
        {"sample rate 0", wave("RIFF", {{"fmt ", fmt(0)}, {"bext", bext(kOneHour)}}), std::nullopt},
        {"the first bext counts", wave("RIFF", {{"fmt ", fmt(48000)}, {"bext", bext(kOneHour)}, {"bext", bext(2 * kOneHour)}}),
         Timecode{"01:00:00:00", 25, true}},
        {"the first fmt counts", wave("RIFF", {{"fmt ", fmt(48000)}, {"fmt ", fmt(96000)}, {"bext", bext(kOneHour)}}),
         Timecode{"01:00:00:00", 25, true}},
        {"a broken iXML, then a good one", wave("RIFF", {{"fmt ", fmt(48000)}, {"iXML", "<a>"}, {"iXML", rate30}, {"bext", bext(kOneHour)}}),
         at30},
        {"iXML over 1 MiB is not read", wave("RIFF", {{"fmt ", fmt(48000)}, {"iXML", bigIXML}, {"bext", bext(kOneHour)}}),
         Timecode{"01:00:00:00", 25, true}},
        {"rolls over at 24 hours", wave("RIFF", {{"fmt ", fmt(48000)}, {"bext", bext(25 * kOneHour + 48000)}}),
         Timecode{"01:00:01:00", 25, true}},
        {"not WAVE", wave("RIFF", {{"fmt ", fmt(48000)}, {"bext", bext(kOneHour)}}).replace(8, 4, "AVI "), std::nullopt},
        {"unknown container", wave("RIFX", {{"fmt ", fmt(48000)}, {"bext", bext(kOneHour)}}), std::nullopt},
        {"header only", QByteArray("RIFF\x04\0\0\0WAVE", 12), std::nullopt},
        {"empty file", QByteArray(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(timecodeOf(c.file), c.expected);
    }
    EXPECT_EQ(BroadcastWave::timecode(m_dir.filePath(QStringLiteral("missing.wav"))), std::nullopt);
    // A directory is a path that exists but holds no WAVE data.
    EXPECT_EQ(BroadcastWave::timecode(m_dir.path()), std::nullopt);
    const QString good = write(wave("RIFF", {{"fmt ", fmt(48000)}, {"bext", bext(kOneHour)}}));
    // The file is a good one, so the missing result can only come from the callback returning
    // true, which makes the reader give up.
    EXPECT_EQ(BroadcastWave::timecode(good, [] { return true; }), std::nullopt);
}

TEST_F(BroadcastWaveFiles, FindsChunksBeyondFourGigabytesOfAudio)
{
    // A sparse RF64 file: 5 GiB of audio, then the bext chunk; every offset past 32 bits.
    const uint64_t audio = 5ull << 30;
    // Ends with a bare data header whose size field defers to ds64. It is joined by hand because
    // wave would need the 5 GiB of audio in memory.
    const QByteArray head = wave("RF64", {{"ds64", ds64(1ull << 40, audio)}, {"fmt ", fmt(48000)}}, 0xFFFFFFFF)
                          + "data" + le(0xFFFFFFFF, 4);
    const QString path = write(head);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Extends the file over the audio without writing it. The audio size is even, so bext follows
    // with no pad byte.
    ASSERT_TRUE(f.resize(head.size() + qint64(audio)));
    ASSERT_TRUE(f.seek(f.size()));
    f.write("bext" + le(602, 4) + bext(2 * kOneHour));
    f.close();
    EXPECT_EQ(BroadcastWave::timecode(path), (Timecode{"02:00:00:00", 25, true}));
}

TEST_F(BroadcastWaveFiles, TruncatedFilesGiveNoTimecodeAndDamagedOnesNeverHang)
{
    // Every truncation of a good file gives nothing; random byte changes never crash or hang.
    const QByteArray good = wave("RF64", {{"ds64", ds64(1ull << 40, kAudio.size())}, {"fmt ", fmt(48000)},
                                          {"iXML", ixml("<TIMECODE_RATE>25</TIMECODE_RATE>")}, {"data", kAudio, 0xFFFFFFFF},
                                          {"bext", bext(kOneHour)}});
    // Proves the uncut file is readable, so each later failure is due to the cut.
    ASSERT_EQ(timecodeOf(good), (Timecode{"01:00:00:00", 25, false}));
    // bext comes last, so every cut damages it or removes it. The last cut keeps 5614 of 5620
    // bytes: the time reference is still there, but the chunk claims more than the file holds, and
    // that must give nothing.
    for (qsizetype n = 0; n < good.size(); n += 7) {
        const auto found = timecodeOf(good.left(n));
        EXPECT_EQ(found, std::nullopt) << "cut at " << n;
    }
    // The fixed seed repeats the same damage on every run. Offsets 0 to 120 cover the container
    // header, ds64, fmt and the start of the iXML chunk, where the sizes steering the walk are.
    // The result is ignored because a damaged file may still hold a valid timecode.
    std::mt19937 gen(42);
    for (int i = 0; i < 300; ++i) {
        QByteArray bad = good;
        for (int k = 0; k < 3; ++k)
            bad[std::uniform_int_distribution<qsizetype>(0, 120)(gen)] = char(gen());
        (void)timecodeOf(bad);
    }
}

// Rates are compared exactly. Common decimal spellings become the true fraction, so 29.97 gives
// 30000/1001, while the explicit fraction 2997/100 stays 29.97. Accepted values run from 1 to 120,
// which is why 1/2 and 121 are refused, and trailing text or hexadecimal is not a number here.
TEST(BroadcastWaveIXML, RateText)
{
    struct Case { const char *text; std::optional<double> rate; };
    const Case cases[] = {
        {"25", 25.0}, {" 24 ", 24.0}, {"30000/1001", 30000.0 / 1001}, {"30000 / 1001", 30000.0 / 1001},
        {"23.976", 24000.0 / 1001}, {"23.98", 24000.0 / 1001}, {"29.97", 30000.0 / 1001}, {"59.94", 60000.0 / 1001},
        {"119.88", 120000.0 / 1001}, {"2997/100", 29.97}, {"1", 1.0}, {"120", 120.0}, {"48.0", 48.0},
        {"0", std::nullopt}, {"121", std::nullopt}, {"24/0", std::nullopt}, {"24/-1", std::nullopt}, {"1/2/3", std::nullopt},
        {"", std::nullopt}, {"abc", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"0x19", std::nullopt},
        {"25fps", std::nullopt}, {"1/2", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IXML::rate(QString::fromLatin1(c.text)), c.rate);
    }
}
