/*
 * Checks Media::decodeAudioTracks against real clips built by ffmpeg. The suite setup passes
 * makeClips to setUpClips; the tests then read the clips through path() and put scratch files
 * under work(). The optional result carries the contract: a value with tracks, a value without
 * tracks for media that has no audio, and no value for unreadable or cancelled input.
 */
#include "MediaFramework.h"
#include "MediaTools.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

namespace {

class MediaFramework : public MediaTools::ClipsTest {
protected:
    // The key holds the compile date and time, so it changes when this source is rebuilt, as after
    // an edit to makeClips.
    static void SetUpTestSuite() { setUpClips(QStringLiteral(__FILE__ __DATE__ __TIME__), makeClips); }
    static void makeClips(const QString &d)
    {
        // A 1 kHz sine (mono 48 kHz PCM) and stereo silence (44.1 kHz AAC) beside a video track.
        MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
                            "-f", "lavfi", "-i", "anullsrc=cl=stereo:r=44100", "-t", "1", "-map", "0", "-map", "1", "-map", "2",
                            "-c:v", "libx264", "-preset", "ultrafast", "-c:a:0", "pcm_s16le", "-c:a:1", "aac", d + "/two.mov"});
        MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "1", "-c:v", "libx264", "-preset", "ultrafast",
                            d + "/silent.mp4"});
    }
};

// Compares the signs of neighbouring samples, with zero counted as positive. A sine changes sign
// twice a period, so 0.5 s at 1000 Hz gives about 1000. Empty input gives 0, as the loop starts at
// 1.
int zeroCrossings(const std::vector<float> &v)
{
    int n = 0;
    for (size_t i = 1; i < v.size(); ++i)
        n += (v[i - 1] < 0) != (v[i] < 0);
    return n;
}

TEST_F(MediaFramework, DecodesEveryAudioTrackInOrderUpToTheAskedLength)
{
    const auto tracks = Media::decodeAudioTracks(path("two.mov"), 0.5);
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->size(), 2u);

    const auto &sine = (*tracks)[0];
    EXPECT_EQ(sine.sampleRate, 48000);
    ASSERT_EQ(sine.channels.size(), 1u);
    // 0.5 s at 48000 Hz is 24000 samples; the second track is cut by its own rate, to 22050.
    EXPECT_EQ(sine.channels[0].size(), 24000u);
    // 1 kHz for half a second: about 1000 sign changes, peak 1/8 (lavfi's sine amplitude).
    EXPECT_NEAR(zeroCrossings(sine.channels[0]), 1000, 4);
    const float peak = *std::max_element(sine.channels[0].begin(), sine.channels[0].end());
    EXPECT_NEAR(peak, 0.125, 0.01);

    const auto &silence = (*tracks)[1];
    EXPECT_EQ(silence.sampleRate, 44100);
    ASSERT_EQ(silence.channels.size(), 2u);
    for (const auto &ch : silence.channels) {
        EXPECT_EQ(ch.size(), 22050u);
        EXPECT_LT(*std::max_element(ch.begin(), ch.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }), 1e-3);
    }
}

TEST_F(MediaFramework, StopsAtTheEndOfAShortTrack)
{
    const auto tracks = Media::decodeAudioTracks(path("two.mov"), 30);
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->size(), 2u);
    // The clip lasts 1 s, so asking for 30 s must not pad the result.
    EXPECT_EQ((*tracks)[0].channels.at(0).size(), 48000u);
}

TEST_F(MediaFramework, AudioOfFilesWithoutAudioOrMedia)
{
    const auto none = Media::decodeAudioTracks(path("silent.mp4"), 1);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    writeFile(work("notes.txt"), "not a movie at all\n");
    writeFile(work("empty.mov"), {});
    EXPECT_FALSE(Media::decodeAudioTracks(work("notes.txt"), 1));
    EXPECT_FALSE(Media::decodeAudioTracks(work("empty.mov"), 1));
    EXPECT_FALSE(Media::decodeAudioTracks(work("missing.mov"), 1));
}

TEST_F(MediaFramework, CancellationStopsTheOpen)
{
    EXPECT_FALSE(Media::decodeAudioTracks(path("two.mov"), 1, [] { return true; }));
}

// A playlist or list file naming real clips beside it must not make the reader open them.
TEST_F(MediaFramework, NeverOpensAnotherFile)
{
    // The copy sits beside the lists, so the relative name in them resolves and a reader that
    // followed it would find audio.
    ASSERT_TRUE(QFile::copy(path("two.mov"), work("two.mov")));
    writeFile(work("list.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\ntwo.mov\n#EXT-X-ENDLIST\n");
    writeFile(work("list.ffconcat"), "ffconcat version 1.0\nfile 'two.mov'\n");
    for (const char *name : {"list.m3u8", "list.ffconcat"}) {
        SCOPED_TRACE(name);
        const auto tracks = Media::decodeAudioTracks(work(name), 1);
        // A refusal passes too; what must not appear is decoded audio.
        if (tracks) {
            for (const auto &t : *tracks)
                EXPECT_TRUE(t.channels.empty());
        }
    }
}

} // namespace
