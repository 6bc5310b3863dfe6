/*
 * Feeds synthetic linear timecode to the decoder and compares the start label and channel number
 * it reports. Signals come from ltcSignal and are trimmed, distorted or padded in memory. They
 * then enter at one of four levels: BCD words through ChannelDecoder::frameNumber, sample buffers
 * through TrackReader::push, decoded tracks through LTCDecoder::read, or real clips through the
 * path overload of read. The expected label belongs to time 0 of the file, so labels found later
 * are counted back. A TrackReader keeps state between pushes, which is why the tests build a new
 * one for each independent signal.
 */
#include "LTCDecoder.h"
#include "MediaFramework.h"

#include "ExternalTools.h"
#include "LtcSignal.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace LTCDecoder {
// Has to sit in the namespace of Reading: GoogleTest finds PrintTo by argument-dependent lookup
// and otherwise prints a failed Reading as raw bytes.
void PrintTo(const Reading &r, std::ostream *os)
{
    *os << r.timecode.toStdString() << " on channel " << r.channel;
}
} // namespace LTCDecoder

using LTCDecoder::Reading;
using LTCDecoder::TrackReader;

namespace {

std::vector<float> drop(std::vector<float> v, size_t samples)
{
    // Clamping to the vector's size keeps the end iterator valid; asking for more samples than
    // there are gives an empty vector.
    v.erase(v.begin(), v.begin() + std::min(samples, v.size()));
    return v;
}

std::vector<float> noise(size_t samples, float amplitude, unsigned seed)
{
    // A fixed seed gives the same samples on each run, so a failure can be reproduced. Calls that
    // need unrelated noise pass different seeds.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(samples);
    for (float &s : v)
        s = d(gen);
    return v;
}

std::optional<Reading> decodeMono(const std::vector<float> &samples, double rate = 48000)
{
    // A temporary reader per call means that no decoder state leaks from one signal to the next.
    // The whole signal goes in as a single one-channel buffer at time 0, so a hit is on channel 1.
    return TrackReader().push(rate, 0, {samples});
}

} // namespace

TEST(LTCDecoder, FindsTheStartEncodedByLibltc)
{
    // skip: samples cut from the front of the signal, so the file starts inside a frame.
    struct Case { const char *name; double rate, fps; LtcTime start; double skip; const char *expected; };
    // A frame lasts rate / fps samples, 1920 for 25 fps at 48 kHz, and skip is written in those
    // units. The label wanted is the one running at sample 0, rounded down. For 24 fps, 2 * 2000 -
    // 30 samples is 1.985 frames after 01:02:03:04, so the answer is :05 although :06 starts 30
    // samples later. Past 00:00:59;29 the labels ;00 and ;01 don't exist, so three frames after
    // 00:00:59;28 comes 00:01:00;03.
    const Case cases[] = {
        {"25 at sample 0", 48000, 25, {10, 0, 0, 0}, 0, "10:00:00:00"},
        // The first full frame starts 0.4 frame in: the one running at sample 0 is earlier.
        {"25, next frame 0.4 in", 48000, 25, {10, 0, 0, 0}, 0.6 * 1920, "10:00:00:00"},
        {"25, three frames in", 48000, 25, {10, 0, 0, 0}, 3 * 1920, "10:00:00:03"},
        {"24 at 44.1 kHz", 44100, 24, {1, 2, 3, 4}, 0, "01:02:03:04"},
        {"24, just before a frame", 48000, 24, {1, 2, 3, 4}, 2 * 2000 - 30, "01:02:03:05"},
        {"30", 48000, 30, {12, 34, 56, 7}, 11 * 1600 + 800, "12:34:56:18"},
        {"30 across midnight", 48000, 30, {23, 59, 59, 29}, 0, "23:59:59:29"},
        {"25 across midnight", 48000, 25, {23, 59, 59, 24}, 0, "23:59:59:24"},
        {"29.97 df across a dropping minute", 48000, 30000.0 / 1001, {0, 0, 59, 29}, 0, "00:00:59;29"},
        {"29.97 df, four frames in", 48000, 30000.0 / 1001, {9, 59, 59, 28}, 4 * 1601.6 + 100, "10:00:00;02"},
        {"29.97 df past a dropped label", 96000, 30000.0 / 1001, {0, 0, 59, 28}, 3 * 3203.2 + 50, "00:01:00;03"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // skip can be fractional, as 29.97 fps has 1601.6 samples per frame at 48 kHz: 4 * 1601.6
        // + 100 = 6506.4 becomes 6506.
        const auto signal = drop(ltcSignal({.sampleRate = c.rate, .fps = c.fps, .start = c.start}), size_t(std::lround(c.skip)));
        EXPECT_EQ(decodeMono(signal, c.rate), (Reading{c.expected, 1}));
    }
}

TEST(LTCDecoder, SurvivesDamagedButReadableSignals)
{
    const auto ltc = ltcSignal({.start = {1, 0, 0, 0}});
    // Works on a copy, so each case damages the same intact signal. The callback also gets the
    // sample index, which lets a case hit single samples or mix in a second signal.
    const auto transform = [&](auto f) {
        auto v = ltc;
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = f(v[i], i);
        return v;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { const char *name; std::vector<float> signal; };
    // Clipping, inversion and gain leave the spacing of the level changes alone, and that spacing
    // carries the bits. The offset case is harder: with peaks of 0.7, the signal would run from
    // 0.05 to 0.75 and never cross zero, so the decoder must follow the centre line. Samples 300
    // and 900 both lie in the first frame, whose label is still expected.
    const Case cases[] = {
        {"clipped", transform([](float s, size_t) { return std::clamp(s * 20, -1.0f, 1.0f); })},
        {"inverted", transform([](float s, size_t) { return -s; })},
        {"DC offset", transform([](float s, size_t) { return s * 0.5f + 0.4f; })},
        {"-40 dBFS", transform([](float s, size_t) { return s * 0.01f; })},
        {"with hiss", transform([n = noise(ltc.size(), 0.05f, 7)](float s, size_t i) { return s + n[i]; })},
        {"non-finite samples count as 0", transform([&](float s, size_t i) { return i == 300 ? nan : i == 900 ? inf : s; })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeMono(c.signal), (Reading{"01:00:00:00", 1}));
    }
}

TEST(LTCDecoder, FindsNothingWithoutTwoConsecutiveFrames)
{
    std::vector<float> music(10 * 48000);
    for (size_t i = 0; i < music.size(); ++i) {
        const double t = double(i) / 48000;
        // The square wave flips every 24 samples, exactly one bit length at 25 fps (1920 / 80).
        // Its edges alone would look like an endless run of zero bits, so timing that fits must
        // not be enough for an answer.
        music[i] = float(0.3 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 1200 * t) * std::sin(2 * M_PI * 3 * t)
                         + 0.2 * ((i / 24) % 2 ? 1 : -1));
    }
    // Level changes need more than 4 units of 16-bit scale away from the centre line.
    auto quiet = ltcSignal({});
    // Dividing by 0.7 scales that level to 1, and the factor then puts it at 3.9 units of 16-bit
    // scale, just under the threshold of 4.
    for (float &s : quiet)
        s = s / 0.7f * (3.9f / 32768);
    const auto oneFrame = ltcSignal({});
    struct Case { const char *name; std::vector<float> signal; };
    // Two cases hold properly timed frames and must still be refused. Drop-frame counting doesn't
    // exist at 25 fps, so its flag contradicts the measured rate. The 1920 samples of the last
    // case hold one whole frame, with no successor to confirm it.
    const Case cases[] = {
        {"silence", std::vector<float>(10 * 48000, 0.0f)},
        {"white noise", noise(10 * 48000, 0.8f, 1)},
        {"music and a square wave", music},
        {"never 4 units from the centre", quiet},
        {"drop-frame bit at 25", ltcSignal({.forceDropFlag = true})},
        {"a single frame", std::vector<float>(oneFrame.begin(), oneFrame.begin() + 1920)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeMono(c.signal), std::nullopt);
    }
}

TEST(LTCDecoder, WaitsForAConsecutivePairAfterAJump)
{
    // 10:00:00:00 then a jump to 10:00:05:00: the first pair is refused, the next one
    // answers, counting back two frames from 10:00:05:01.
    const auto signal = ltcSignal({.start = {10, 0, 0, 0}, .jumpTo = {{10, 0, 5, 0}}});
    // The expected label is computed and appears nowhere in the signal, whose first frame says
    // 10:00:00:00.
    EXPECT_EQ(decodeMono(signal), (Reading{"10:00:04:24", 1}));
}

TEST(LTCDecoder, ReportsTheChannelThatCarriesTheSignal)
{
    const auto ltc = ltcSignal({.start = {2, 0, 0, 0}});
    // Loud noise sits ahead of the timecode, so the reader must neither settle on the first
    // channel with a level nor let one channel disturb another. Channels count from 1, which makes
    // the third entry channel 3.
    std::vector<std::vector<float>> planar{std::vector<float>(ltc.size(), 0.0f), noise(ltc.size(), 0.9f, 3), ltc,
                                           noise(ltc.size(), 0.2f, 4)};
    EXPECT_EQ(TrackReader().push(48000, 0, planar), (Reading{"02:00:00:00", 3}));
}

TEST(LTCDecoder, CountsChannelsAcrossTracksFromTheFileStart)
{
    const auto ltc = ltcSignal({.start = {5, 0, 0, 0}});
    const std::vector<float> silence(ltc.size(), 0.0f);
    std::vector<Media::DecodedAudioTrack> tracks(3);
    tracks[0] = {48000, {silence, silence, silence, silence}};
    tracks[1] = {48000, {}};   // could not be decoded: no channels to count
    tracks[2] = {48000, {silence, ltc}};
    // 4 channels of the first track, none of the second, then the second channel of the third: 4 +
    // 0 + 2 = 6.
    EXPECT_EQ(LTCDecoder::read(tracks), (Reading{"05:00:00:00", 6}));
    // A track whose first sample comes 0.5 s (12.5 frames) after the file's start.
    tracks[2].startTime = 0.5;
    // 12.5 frames before 05:00:00:00 falls in the middle of 04:59:59:12, and the running frame is
    // reported, not the next one.
    EXPECT_EQ(LTCDecoder::read(tracks), (Reading{"04:59:59:12", 6}));
    // A callback that returns true cancels the read, even though these tracks have just given an
    // answer.
    EXPECT_EQ(LTCDecoder::read(tracks, [] { return true; }), std::nullopt);
}

TEST(LTCDecoder, DecodesOnlyTheFirstTenSeconds)
{
    const auto ltc = ltcSignal({.start = {3, 0, 0, 0}, .seconds = 0.2});
    const auto placedAt = [&](double seconds) {
        std::vector<float> v(size_t(seconds * 48000), 0.0f);
        v.insert(v.end(), ltc.begin(), ltc.end());
        return v;
    };
    // The label 03:00:00:00 is found 5 s in and counted back by 5 s.
    EXPECT_EQ(decodeMono(placedAt(5)), (Reading{"02:59:55:00", 1}));
    // From 9.95 s on, just 0.05 s or 1.25 frames remain before the ten-second limit, too little
    // for a consecutive pair.
    EXPECT_EQ(decodeMono(placedAt(9.95)), std::nullopt);
    // A buffer that starts before the file (negative time) is read from time 0 on.
    EXPECT_EQ(TrackReader().push(48000, -0.5, {placedAt(0.5)}), (Reading{"03:00:00:00", 1}));
    // The buffer is readable in itself but begins at the limit, so none of it is used.
    EXPECT_EQ(TrackReader().push(48000, 10, {ltc}), std::nullopt);
}

TEST(LTCDecoder, StartsAfreshAfterAGapOrAFormatChange)
{
    // The first buffer ends between the first two sync words, so an answer needs the
    // decoder state to carry over into the second buffer.
    const auto ltc = ltcSignal({.start = {4, 0, 0, 0}, .seconds = 0.1});
    // A sync word fills the last 16 of a frame's 80 bits, so the first ends at sample 1920 and the
    // second at 3840. The split at 2420 lies between them. The tail stops at 4040 and holds the
    // second one alone, so a reader that starts afresh there can't answer.
    const size_t split = 1920 + 500;
    const std::vector<float> head(ltc.begin(), ltc.begin() + split), tail(ltc.begin() + split, ltc.begin() + 2 * 1920 + 200);
    const double headEnd = double(split) / 48000;
    struct Case { const char *name; double rate, start; std::vector<std::vector<float>> second; bool answers; };
    // One sample of drift is accepted as rounding, two samples either way count as a gap. The last
    // case shifts the start by only about 0.05 sample, so the changed rate has to cause the
    // restart, not the time.
    const Case cases[] = {
        {"contiguous", 48000, headEnd, {tail}, true},
        {"1 sample late", 48000, headEnd + 1.0 / 48000, {tail}, true},
        {"2 samples late", 48000, headEnd + 2.0 / 48000, {tail}, false},
        {"2 samples early", 48000, headEnd - 2.0 / 48000, {tail}, false},
        {"another channel count", 48000, headEnd, {tail, tail}, false},
        {"another sample rate", 48001, headEnd * 48001 / 48000, {tail}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TrackReader reader;
        // The head has one complete frame and 500 samples of the next. An answer here would make
        // the second push meaningless, hence ASSERT.
        ASSERT_EQ(reader.push(48000, 0, {head}), std::nullopt);
        const auto found = reader.push(c.rate, c.start, c.second);
        EXPECT_EQ(found.has_value(), c.answers);
        if (found && c.answers) {
            // The label is that of time 0, not of the second buffer's start.
            EXPECT_EQ(found->timecode, "04:00:00:00");
        }
    }
}

TEST(LTCDecoder, FrameNumberReadsTheBCDFields)
{
    // Packs each decimal digit into the low bits of its own byte, frames lowest and hours highest,
    // with the drop flag at bit 10. 00:01:00;02 with the flag gives 0x0000000100000402.
    const auto bcd = [](unsigned h, unsigned m, unsigned s, unsigned f, bool df = false) {
        return uint64_t(f % 10) | uint64_t(f / 10) << 8 | uint64_t(df) << 10 | uint64_t(s % 10) << 16 | uint64_t(s / 10) << 24
             | uint64_t(m % 10) << 32 | uint64_t(m / 10) << 40 | uint64_t(h % 10) << 48 | uint64_t(h / 10) << 56;
    };
    using D = LTCDecoder::ChannelDecoder;
    EXPECT_EQ(D::frameNumber(bcd(1, 0, 0, 0), 25, false), 90000u);
    EXPECT_EQ(D::frameNumber(bcd(23, 59, 59, 23), 24, false), 24u * 86400 - 1);
    // One hour at 30 is 108000 labels. Two are dropped in 54 of its 60 minutes, as every tenth
    // minute keeps them: 108000 - 108 = 107892.
    EXPECT_EQ(D::frameNumber(bcd(1, 0, 0, 0, true), 30, true), 107892u);
    // Label 1802 less the two dropped ones: the frame right after 00:00:59;29, which is 1799.
    EXPECT_EQ(D::frameNumber(bcd(0, 1, 0, 2, true), 30, true), 1800u);
    // User bits and flags around the fields are ignored.
    EXPECT_EQ(D::frameNumber(bcd(1, 0, 0, 0) | 0xF0F0F0F0F0F0F0F0ull | 1ull << 11 | 1ull << 27, 25, false), 90000u);
    struct Bad { const char *name; uint64_t frame; int fps; bool df; };
    // Each word breaks one rule: a digit above 9, a field past its range, a frame number not below
    // the rate, or a label that drop-frame counting skips.
    const Bad bad[] = {
        {"frame units 10", bcd(0, 0, 0, 0) | 0xA, 25, false},
        {"hours 24", bcd(24, 0, 0, 0), 25, false},
        {"minutes 60", bcd(0, 60, 0, 0), 25, false},
        {"seconds 60", bcd(0, 0, 60, 0), 25, false},
        {"frame 25 at 25", bcd(0, 0, 0, 25), 25, false},
        {"dropped label 00:01:00;01", bcd(0, 1, 0, 1, true), 30, true},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(D::frameNumber(b.frame, b.fps, b.df), std::nullopt);
    }
    // Nine of the ten minutes drop two labels: 18000 - 18 = 17982.
    EXPECT_EQ(D::frameNumber(bcd(0, 10, 0, 0, true), 30, true), 17982u);
}

namespace {

// Clips written by the ffmpeg command from raw PCM, once for the suite.
class LTCDecoderFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        const auto ltc25 = ltcSignal({.start = {10, 0, 0, 0}, .seconds = 1.5});
        // Cuts 3604 samples, about 2.25 frames, so the clip starts inside 00:59:59;29.
        const auto ltcDf = drop(ltcSignal({.fps = 30000.0 / 1001, .start = {0, 59, 59, 27}, .seconds = 1.5}), 2 * 1602 + 400);
        const auto ltc24 = ltcSignal({.fps = 24, .start = {13, 14, 15, 16}, .seconds = 1.5});
        const size_t n = ltc25.size();
        const std::vector<float> silence(n, 0.0f);

        writeClip("four.wav", {{{silence, noise(n, 0.5f, 11), ltc25, noise(n, 0.1f, 12)}}}, {"-c:a", "pcm_s16le"});
        writeClip("two-tracks.mov", {{{noise(n, 0.3f, 13), silence, noise(n, 0.3f, 14), silence}}, {{silence, ltcDf}}},
                  {"-c:a", "pcm_s16le"});
        // The first track's rate is beyond what the media layer decodes; its channels still count.
        writeClip("undecodable-first.mov", {{4, std::vector<float>(20000, 0.0f)}, {silence, ltcDf}}, {"-c:a", "pcm_s16le"},
                  {2000000, 48000});
        writeClip("s24.wav", {{{ltc24}}}, {"-c:a", "pcm_s24le"});
        // AAC is lossy and its encoders put priming samples in front. Counted as time, less than a
        // frame of them would already turn the answer into 09:59:59:24.
        writeClip("aac.m4a", {{{ltc25, silence}}}, {"-c:a", "aac", "-b:a", "192k"});
        writeClip("silent.mov", {{{silence, silence}}}, {"-c:a", "pcm_s16le"});
        QFile text(s_dir->filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not a clip\n");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    // tracks: planar channels per track, at 48 kHz unless rates says otherwise.
    static void writeClip(const char *name, const std::vector<std::vector<std::vector<float>>> &tracks, const QStringList &codec,
                          const std::vector<int> &rates = {})
    {
        // Options before an -i describe that input, so each track's format, rate and channel count
        // go right in front of its file. The maps and the codec follow after the last input, where
        // they apply to the output clip.
        QStringList args{"-nostdin", "-v", "error", "-y"};
        QStringList maps;
        for (size_t t = 0; t < tracks.size(); ++t) {
            const QString raw = s_dir->filePath(QStringLiteral("%1.%2.raw").arg(QLatin1String(name)).arg(t));
            QFile f(raw);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            QByteArray pcm;
            const auto &ch = tracks[t];
            // Channels may differ in length: the shorter ones are padded with silence.
            size_t frames = 0;
            for (const auto &c : ch)
                frames = std::max(frames, c.size());
            for (size_t i = 0; i < frames; ++i) {
                for (const auto &c : ch) {
                    const float sample = i < c.size() ? c[i] : 0.0f;
                    // +1.0 scales to 32768, one more than int16_t holds, so it is clamped to
                    // 32767. The long literals match the type lround returns, as std::clamp needs
                    // one type.
                    const int16_t v = int16_t(std::clamp(std::lround(sample * 32768.0f), -32768L, 32767L));
                    // Low byte first, as s16le demands, and one sample per channel in turn, which
                    // interleaves the planar input.
                    pcm.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
                }
            }
            // f goes out of scope at the end of each pass, which flushes and closes the raw file
            // before ffmpeg opens it.
            f.write(pcm);
            args << "-f" << "s16le" << "-ar" << QString::number(t < rates.size() ? rates[t] : 48000) << "-ac" << QString::number(ch.size()) << "-i" << raw;
            maps << "-map" << QString::number(t);
        }
        const ToolRun ffmpeg = runTool(QStringLiteral("ffmpeg"), args + maps + codec + QStringList{s_dir->filePath(QLatin1String(name))});
        ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err.toStdString();
    }
    static QString path(const char *name) { return s_dir->filePath(QLatin1String(name)); }

    // Static because the suite's set-up runs before any fixture object exists.
    static QTemporaryDir *s_dir;
};

QTemporaryDir *LTCDecoderFiles::s_dir = nullptr;

} // namespace

TEST_F(LTCDecoderFiles, ReadsClipsWrittenByFfmpegUnlessCancelled)
{
    struct Case { const char *file; std::optional<Reading> expected; };
    const Case cases[] = {
        {"four.wav", Reading{"10:00:00:00", 3}},
        // Channels count on across tracks: the second channel of the second track is 6.
        {"two-tracks.mov", Reading{"00:59:59;29", 6}},
        {"undecodable-first.mov", Reading{"00:59:59;29", 6}},
        {"s24.wav", Reading{"13:14:15:16", 1}},
        {"aac.m4a", Reading{"10:00:00:00", 1}},
        {"silent.mov", std::nullopt},
        {"notes.txt", std::nullopt},
        {"missing.wav", std::nullopt},
    };
    // A silent clip, a text file and a path that was never written all give the same empty result.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(LTCDecoder::read(path(c.file)), c.expected);
    }
    EXPECT_EQ(LTCDecoder::read(path("four.wav"), [] { return true; }), std::nullopt);
}
