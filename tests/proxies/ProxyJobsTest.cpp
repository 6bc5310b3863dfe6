/*
 * Checks the value types behind a proxy batch: how a card record becomes a job, how a session
 * stores results and estimates the time left, how one file's progress is smoothed, and how long
 * the follow-up countdown runs. Times go in as plain seconds, so an expected value can be worked
 * out by hand without waiting for a clock. Small builders supply cards, files and half-finished
 * sessions, and the tests vary them. The job test also makes a real folder, because a job records
 * the identity of a backup that is present.
 */
#include "proxies/ProxyJobs.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// The id is a constant card UUID plus the path, so two files built here differ in identity exactly
// when their paths differ.
ProxyFile fileAt(const QString &path)
{
    ProxyFile f;
    f.id = {QUuid(QStringLiteral("00000000-0000-4000-8000-000000000001")), path};
    f.source = QUrl::fromLocalFile(path);
    return f;
}

FileRecord fileRecord(const QString &relPath, MediaKind kind, FileStatus status)
{
    FileRecord f;
    f.relPath = relPath;
    f.kind = kind;
    f.status = status;
    f.hash = QStringLiteral("0123456789abcdef");
    return f;
}

// Builds a card that a job can be made from: one manifest path per destination, and four files.
// The two videos carry the two accepted states, verified and verifiedExisting; the audio and XML
// files must stay out of the job.
CardRecord cardAt(const QStringList &destinations)
{
    CardRecord r;
    r.id = QUuid::createUuid();
    r.cardName = QStringLiteral("A001");
    r.sourcePath = QStringLiteral("/media/card/A001");
    r.destinations = destinations;
    for (const QString &d : destinations)
        r.mhlFiles.append(d + QStringLiteral("/A001.mhl"));
    r.files = {fileRecord("CLIP/C001.MP4", MediaKind::video, FileStatus::verified),
               fileRecord("CLIP/C002.MP4", MediaKind::video, FileStatus::verifiedExisting),
               fileRecord("CLIP/C003.WAV", MediaKind::audio, FileStatus::verified),
               fileRecord("CLIP/C004.XML", MediaKind::other, FileStatus::verified)};
    return r;
}

// A running batch of total files started at 0, with done results and maybe a current file.
ProxySession runningBatch(qint64 total, int done, std::optional<ProxyFileProgress> current = std::nullopt)
{
    ProxySession s;
    s.total = total;
    // A start at 0 makes the time passed to eta() equal to the elapsed time.
    s.startedAt = 0;
    for (int i = 0; i < done; ++i)
        s.results[{QUuid(), QString::number(i)}] = ProxyRecord{};
    s.current = current;
    return s;
}

// The batch with `n` more results, of files found made already.
ProxySession withSkipped(ProxySession s, int n)
{
    for (int i = 0; i < n; ++i) {
        ProxyRecord r;
        r.status = ProxyStatus::alreadyExists;
        // The prefix keeps these keys apart from the plain numbers used in runningBatch; equal
        // keys would overwrite results instead of adding to them.
        s.results[{QUuid(), QStringLiteral("made%1").arg(i)}] = r;
    }
    return s;
}

ProxyFileProgress progress(double began, double sampled, double fraction, double rate, double validUntil)
{
    ProxyFileProgress p;
    p.file = fileAt(QStringLiteral("/B1/A001/C.MP4"));
    p.began = began;
    p.sampled = sampled;
    p.fraction = fraction;
    p.rate = rate;
    p.validUntil = validUntil;
    return p;
}
}

TEST(ProxySession, RemainingTimeOnlyWhileItIsSound)
{
    const auto fresh = progress(27, 29, 0.5, 0.1, 31);
    // The expected values follow elapsed * (1 - p) / p, with p the finished share including the
    // current file's fraction. In the first case p = (1 + 0.5) / 4 = 0.375, so 30 * 0.625 / 0.375
    // = 50 s. An absent eta means that no estimate is given.
    struct Case { const char *name; ProxySession batch; double now; std::optional<double> eta; };
    ProxySession cancelling = runningBatch(4, 1, fresh);
    cancelling.cancelling = true;
    const Case cases[] = {
        {"4 files, 1 done, a fresh half: p 0.375", runningBatch(4, 1, fresh), 30, 50.0},
        {"first 2 s", runningBatch(4, 1, fresh), 1.9, std::nullopt},
        {"waiting", ProxySession{}, 30, std::nullopt},
        {"cancelling", cancelling, 30, std::nullopt},
        {"0 files", runningBatch(0, 0), 30, std::nullopt},
        {"all done: p 1", runningBatch(2, 2), 30, std::nullopt},
        {"between files, one done", runningBatch(4, 1), 30, 90.0},
        {"between files, none done", runningBatch(4, 0), 30, std::nullopt},
        {"first file not fresh yet", runningBatch(4, 0, progress(29.5, 29.8, 0.2, 0.1, 31)), 30, std::nullopt},
        {"stale over 3 s, rate run out", runningBatch(4, 1, progress(20, 26.5, 0.5, 0.1, 28)), 30, std::nullopt},
        {"not fresh but sampled under 3 s ago", runningBatch(4, 1, progress(20, 27.5, 0.5, 0.1, 28)), 30, 50.0},
        // Files found made already are no work done: 3 to make, none made, half of one in 30 s.
        {"one found made, a fresh half", withSkipped(runningBatch(4, 0, fresh), 1), 30, 150.0},
        {"one found made, one made: p 1/3", withSkipped(runningBatch(4, 1), 1), 30, 60.0},
        {"only files found made, between files", withSkipped(runningBatch(4, 0), 2), 30, std::nullopt},
        {"every file found made", withSkipped(runningBatch(2, 0), 2), 30, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto eta = c.batch.eta(c.now);
        // A mismatch ends the test here, so the lines below never read an estimate that only one
        // side has.
        ASSERT_EQ(eta.has_value(), c.eta.has_value());
        if (eta) {
            EXPECT_NEAR(*eta, *c.eta, 1e-9);
        }
    }
}

TEST(ProxySession, StoringClearsTheCurrentFileAndKeepsTheLaterRecord)
{
    ProxySession s = ProxySession::make(QStringLiteral("P"), ProxyPreset::h264720p, {});
    EXPECT_TRUE(s.waiting());
    s.current = progress(0, 1, 0.5, 0.1, 2);
    // Storing an empty list still ends the current file.
    s.store({}, QUuid());
    EXPECT_FALSE(s.current);
    const QUuid card = QUuid::createUuid();
    ProxyRecord first{QStringLiteral("/B1/A001/C.MP4"), std::nullopt, ProxyPreset::h264720p, ProxyStatus::failed, QStringLiteral("x")};
    ProxyRecord later = first;
    later.status = ProxyStatus::generated;
    later.outputPath = QStringLiteral("/B1/Proxy/A001/C_proxy.mp4");
    s.store({first, later}, card);
    ASSERT_EQ(s.results.size(), 1u);
    // Results are keyed by card and source path, so the second record of a file replaces the
    // first, even within one call. The whole record is compared, including the message carried
    // over from the failure.
    EXPECT_EQ(s.results.at(ProxyFile::ID{card, first.sourcePath}), later);
    EXPECT_TRUE(ready(ProxyStatus::generated) && ready(ProxyStatus::alreadyExists));
    EXPECT_FALSE(ready(ProxyStatus::failed) || ready(ProxyStatus::cancelled) || ready(ProxyStatus::unsupportedFormat));
}

TEST(ProxyFileProgress, SmoothsGrowthAndStartsAfreshForAnotherFile)
{
    const ProxyFile a = fileAt(QStringLiteral("/B1/A001/A.MP4"));
    const ProxyFile b = fileAt(QStringLiteral("/B1/A001/B.MP4"));
    // Without earlier progress the sample only opens the file: there is no rate yet, and nothing
    // is valid.
    auto p = ProxyFileProgress::smoothed(std::nullopt, a, 0, 10);
    EXPECT_EQ(p.began, 10);
    EXPECT_EQ(p.rate, 0);
    EXPECT_EQ(p.validUntil, 0);

    p = ProxyFileProgress::smoothed(p, a, 0.1, 11);   // 0.1 per second, interval 1 s
    // The first measured rate is taken as it is, not blended with the opening 0, and holds for 2.5
    // times the interval.
    EXPECT_NEAR(p.rate, 0.1, 1e-12);
    EXPECT_NEAR(p.validUntil, 11 + 2.5, 1e-12);
    p = ProxyFileProgress::smoothed(p, a, 0.3, 11.2);   // 1.0 per second over 0.2 s
    // Later rates keep 70% of the old and take 30% of the new: 0.07 + 0.3 = 0.37. Here 2.5 * 0.2 s
    // would be just 0.5 s, but the rate stays valid for 1.2 s, so quick samples do not make it
    // expire at once.
    EXPECT_NEAR(p.rate, 0.7 * 0.1 + 0.3 * 1.0, 1e-12);
    EXPECT_NEAR(p.validUntil, 11.2 + 1.2, 1e-12);
    p = ProxyFileProgress::smoothed(p, a, 0.6, 16.2);   // a long gap: trusted 3 s at most
    EXPECT_NEAR(p.validUntil, 16.2 + 3, 1e-12);

    const auto before = p;
    // A fraction falling from 0.6 to 0.4 within the same file leaves the earlier sample in place,
    // so progress does not run backwards.
    p = ProxyFileProgress::smoothed(p, a, 0.4, 17);
    EXPECT_EQ(p.fraction, before.fraction);
    EXPECT_EQ(p.sampled, before.sampled);
    EXPECT_EQ(p.rate, before.rate);
    EXPECT_EQ(p.validUntil, before.validUntil);

    p = ProxyFileProgress::smoothed(p, b, 0.05, 18);
    EXPECT_EQ(p.file.id, b.id);
    EXPECT_EQ(p.began, 18);
    // The new file starts from fraction 0 at time 18, the very time of the sample. The interval is
    // taken as 0.001 s instead of 0, which avoids a division by zero and gives 50 per second.
    EXPECT_NEAR(p.rate, 0.05 / 0.001, 1e-9);   // no time since the fresh start
}

TEST(ProxyJob, TakesTheVerifiedVideosOfTheFirstBackup)
{
    QTemporaryDir dir;
    const QString b1 = dir.filePath("B1");
    ASSERT_TRUE(QDir().mkpath(b1 + "/A001"));
    const CardRecord record = cardAt({b1 + "/A001", dir.filePath("B2/A001")});
    const auto job = ProxyJob::make(record);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->id, record.id);
    EXPECT_EQ(job->source, QUrl::fromLocalFile(b1 + "/A001"));
    EXPECT_EQ(job->output, QUrl::fromLocalFile(b1 + "/Proxy/A001"));
    EXPECT_EQ(job->original, QUrl::fromLocalFile("/media/card/A001"));
    ASSERT_TRUE(job->location);
    // The canonical path has symbolic links resolved, which the temporary folder's own path may
    // contain.
    EXPECT_EQ(job->location->path, QFileInfo(b1 + "/A001").canonicalFilePath());
    ASSERT_EQ(job->files.size(), 2u);
    EXPECT_EQ(job->files[1].id, (ProxyFile::ID{record.id, b1 + "/A001/CLIP/C002.MP4"}));
    EXPECT_EQ(job->files[1].record.relPath, "CLIP/C002.MP4");
    // The total adds up the files of each job, so the same two-file job given twice counts 4.
    EXPECT_EQ(ProxySession::make("P", ProxyPreset::h2641080p, {*job, *job}).total, 4);

    // The first backup offline: a job all the same, without the folder's identity.
    const auto offline = ProxyJob::make(cardAt({"/nowhere/B1/A001"}));
    ASSERT_TRUE(offline);
    EXPECT_FALSE(offline->location);
    EXPECT_EQ(offline->output, QUrl::fromLocalFile("/nowhere/B1/Proxy/A001"));

    CardRecord failed = record;
    // This is the XML file: one failed file refuses the whole card, even when it is no video.
    failed.files[3].status = FileStatus::failed;
    CardRecord noManifest = record;
    noManifest.mhlFiles.removeLast();
    CardRecord noBackup = record;
    noBackup.destinations.clear();
    noBackup.mhlFiles.clear();
    for (const CardRecord &r : {failed, noManifest, noBackup})
        EXPECT_FALSE(ProxyJob::make(r));
    CardRecord audioOnly = record;
    // A card without video still gives a job, with an empty file list, unlike the three records
    // above, which give none.
    audioOnly.files = {record.files[2]};
    EXPECT_TRUE(ProxyJob::make(audioOnly)->files.empty());
}

TEST(ProxyFollowUp, CountdownLengthFromTheEnvironment)
{
    struct Case { const char *value; double seconds; };
    // Signs, surrounding spaces, hexadecimal, infinity and a huge exponent are refused and give 30
    // s; they are not clamped or read in part.
    const Case cases[] = {{"0", 0}, {"12.5", 12.5}, {"-1", 30}, {"abc", 30}, {" 5", 30}, {"5 ", 30},
                          {"inf", 30}, {"nan", 30}, {"1e300", 30}, {"", 30}, {"+5", 30}, {"0x10", 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ProxyFollowUp::countdownDuration(QByteArray(c.value)), c.seconds);
        // The variable belongs to the whole process, so it is removed after the loop; otherwise
        // the last value would reach the default check and later tests.
        qputenv("ZELK_PROXY_COUNTDOWN", c.value);
        EXPECT_EQ(ProxyFollowUp::countdownDuration(), c.seconds);
    }
    qunsetenv("ZELK_PROXY_COUNTDOWN");
    EXPECT_EQ(ProxyFollowUp::countdownDuration(), 30);

    // Without a deadline the frozen 20 s are returned. With one, the result is 110 - 100 = 10, and
    // it stays at 0 once the deadline has passed.
    ProxyFollowUp f{ProxySession{}, 30, 20, std::nullopt};
    EXPECT_EQ(f.secondsLeft(100), 20);
    f.deadline = 110;
    EXPECT_EQ(f.secondsLeft(100), 10);
    EXPECT_EQ(f.secondsLeft(120), 0);
}
