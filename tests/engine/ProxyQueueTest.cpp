/*
 * Runs real batches through a ProxyQueue and checks the records it returns, the callbacks it makes
 * and the files it leaves on disk. A test copies a small generated clip into a card folder under
 * its own temporary directory, builds a Batch that maps DAY1/A001 to Proxy/A001, and hands it to
 * run(). Log turns the progress and record callbacks into one ordered list of events, which the
 * tests read back after run() has returned. The last two tests also call safeDirectory() directly,
 * with links, plain files and a mounted volume standing in the path.
 */
#include "ProxyQueue.h"
#include "LoopVolume.h"
#include "MediaTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

// Googletest finds this by argument-dependent lookup, so it has to stay in QString's own
// namespace, the global one. Inside the anonymous namespace below it would not be found, and
// failed comparisons would not print as quoted text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// One callback of a batch, as the receiver saw it.
struct Event {
    // The number the test gave to progress() or completed(), which tells batches apart when
    // several share one Log.
    int batch = 0;
    bool record = false;   // a fileCompleted call; else a progress report
    // Filled for progress reports; a record event leaves both at zero, so check the record flag
    // before reading them.
    int completed = 0, total = 0;
    QString current;      // empty between files
    double fraction = 0;
    ProxyRecord rec;
};

// Collects the callbacks of one or more batches, from whichever thread calls them.
class Log {
public:
    // Builds the callback for one batch. The lambda holds a plain pointer to this Log, so the Log
    // must outlive the batch. A test passes its own hook in also, to act at a chosen moment of the
    // run.
    ProxyQueue::ProgressCallback progress(int batch, std::function<void(const ProxyQueue::Progress &)> also = {})
    {
        return [this, batch, also](const ProxyQueue::Progress &p) {
            {
                std::lock_guard lock(m_mutex);
                m_events.push_back({batch, false, p.completedFiles, p.totalFiles, p.currentSource.value_or(QString()), p.currentFraction, {}});
                // With no files the completed share would be 0/0, so what fraction() answers for
                // that case is kept apart for the empty batch test.
                if (p.totalFiles == 0)
                    m_emptyFraction = p.fraction();
            }
            // Called after the lock is released: a hook may block for a long time, as startOthers
            // does, or read this Log, which would deadlock on the non-recursive mutex if it were
            // still held.
            if (also)
                also(p);
        };
    }
    ProxyQueue::RecordCallback completed(int batch)
    {
        return [this, batch](const ProxyRecord &r) {
            std::lock_guard lock(m_mutex);
            m_events.push_back({batch, true, 0, 0, {}, 0, r});
        };
    }
    // Returns a copy made under the lock, so a caller can walk the events without holding it.
    std::vector<Event> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    double emptyFraction() const { return m_emptyFraction; }
    // Whether the generator was asked to convert source (it reports progress with it as current).
    bool converted(const QString &source)
    {
        for (const Event &e : events())
            if (!e.record && e.current == source)
                return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<Event> m_events;
    // -1 lies outside any real fraction, so a test comparing with 1.0 also fails if no empty-batch
    // report came.
    double m_emptyFraction = -1;
};

// Googletest builds a new fixture for each test, so each has its own directory and queue, while
// the clip is generated once for the suite and copied from there.
class ProxyQueueTest : public ::testing::Test {
protected:
    // Without ffmpeg or libx264 this returns early and s_clips stays empty, which is the state
    // needClips() looks for.
    static void SetUpTestSuite()
    {
        if (!MediaTools::haveFfmpeg() || !MediaTools::hasEncoder("libx264"))
            return;
        // The key joins this file's path with its compile date and time, so a rebuild of this file
        // asks for a fixture under a new key rather than one made by older arguments.
        s_clips = MediaTools::sharedFixtureDir(QStringLiteral(__FILE__ __DATE__ __TIME__), [](const QString &d) {
            // 0.4 seconds at 25 fps is 10 frames of 64x48, enough for a conversion to report
            // progress while keeping the suite quick.
            MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                "-t", "0.4", d + "/clip.mov"});
        });
    }
    // A fatal failure in SetUp() keeps the test body from running, so no test works with paths in
    // a directory that was not created.
    void SetUp() override { ASSERT_TRUE(m_work.isValid()); }
    void needClips()
    {
        if (s_clips.isEmpty())
            GTEST_SKIP() << "needs ffmpeg and ffprobe with libx264";
    }
    QString work(const QString &name) const { return m_work.filePath(name); }
    // A copy of the test clip at work/relPath.
    QString place(const QString &relPath)
    {
        const QString path = work(relPath);
        QDir().mkpath(QFileInfo(path).path());
        // QFile::copy() does not overwrite, so each relPath can be placed once per test. EXPECT is
        // used because the ASSERT macros need a function that returns void.
        EXPECT_TRUE(QFile::copy(s_clips + "/clip.mov", path)) << path.toStdString();
        return path;
    }
    // Sources are mirrored from relativeTo to outputDirectory: DAY1/A001/CLIP/x.mov becomes
    // Proxy/A001/CLIP/x_proxy.mp4. Tests that need another root, output folder, anchor or earlier
    // records change the returned Batch.
    ProxyQueue::Batch batch(std::vector<QString> sources, ProxyPreset preset = ProxyPreset::h2641080p) const
    {
        ProxyQueue::Batch b;
        b.sources = std::move(sources);
        b.relativeTo = work("DAY1/A001");
        b.outputDirectory = work("Proxy/A001");
        b.preset = preset;
        return b;
    }

    static inline QString s_clips;
    QTemporaryDir m_work;
    // Declared after m_work and therefore destroyed before it, so the queue is gone by the time
    // the directory is removed.
    ProxyQueue m_queue;
};

// An empty batch still owes its receiver one report, and that report has to read as finished: 0 of
// 0 files counts as 1.0.
TEST_F(ProxyQueueTest, EmptyBatchReportsOnceWithFractionOne)
{
    Log log;
    const auto records = m_queue.run(batch({}), log.progress(1), log.completed(1));
    EXPECT_TRUE(records.empty());
    const auto events = log.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].record);
    EXPECT_EQ(events[0].completed, 0);
    EXPECT_EQ(events[0].total, 0);
    EXPECT_EQ(events[0].current, QString());
    EXPECT_EQ(log.emptyFraction(), 1.0);
}

TEST_F(ProxyQueueTest, SourcesOutsideTheCardAreRefusedAndSubfoldersAreMirrored)
{
    needClips();
    const QString sibling = place("DAY1/A001_extra/x.mov");   // the root text ends in "/"
    const QString inClip = place("DAY1/A001/CLIP/x.mov");
    const QString top = place("DAY1/A001/top.mov");
    // The path as given passes through "..", while the file itself is placed at the plain path on
    // the next line. Both name the same file.
    const QString dotted = work("DAY1/A001/CLIP/../CLIP/y.mov");
    place("DAY1/A001/CLIP/y.mov");
    ProxyQueue::Batch b = batch({sibling, inClip, top, dotted});
    // With the trailing slash the root must still match its own contents, yet not A001_extra,
    // whose path begins with the same text up to "A001".
    b.relativeTo = work("DAY1/A001/");
    const auto records = m_queue.run(b);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], (ProxyRecord{sibling, std::nullopt, ProxyPreset::h2641080p, ProxyStatus::failed, QStringLiteral("素材路径不在卡目录内")}));
    EXPECT_EQ(records[1], (ProxyRecord{inClip, work("Proxy/A001/CLIP/x_proxy.mp4"), ProxyPreset::h2641080p, ProxyStatus::generated, std::nullopt}));
    EXPECT_EQ(records[2], (ProxyRecord{top, work("Proxy/A001/top_proxy.mp4"), ProxyPreset::h2641080p, ProxyStatus::generated, std::nullopt}));
    // The record names the source as given; the folder comes from the standardised path.
    EXPECT_EQ(records[3], (ProxyRecord{dotted, work("Proxy/A001/CLIP/y_proxy.mp4"), ProxyPreset::h2641080p, ProxyStatus::generated, std::nullopt}));
    // A bare prefix test would leave "_extra/x.mov" of the sibling's path, and joining that to
    // Proxy/A001 gives exactly this folder.
    EXPECT_FALSE(QFileInfo::exists(work("Proxy/A001_extra")));
}

// A proxy normally drops the source's extension, so A001.MOV and A001.MXF in one folder would both
// become A001_proxy.mp4. When names clash like that, both sources keep the whole name:
// A001.MOV_proxy.mp4 and A001.MXF_proxy.mp4.
TEST_F(ProxyQueueTest, SameNameWithoutExtensionInOneFolderKeepsTheWholeName)
{
    needClips();
    // The first spells é as one code point, the second as e plus a combining accent. The names
    // without extension are equal only after Unicode normalisation, which the clash check has to
    // take into account.
    const QString composed = QString::fromUtf8("Caf\u00e9.mov");
    const QString decomposed = QString::fromUtf8("Cafe\u0301.mxf");
    // The sources come in pairs, one rule per pair. The LOW pair differs in letter case alone, so
    // place() can only make both on a case-sensitive file system. The last pair shares a name
    // across folders and keeps the short form.
    const std::vector<QString> sources = {
        place("DAY1/A001/CLIP/A001.MOV"), place("DAY1/A001/CLIP/A001.MXF"),   // extensions differ
        place("DAY1/A001/LOW/a001.mov"),  place("DAY1/A001/LOW/A001.MOV"),    // letter case differs
        place("DAY1/A001/NFC/" + composed), place("DAY1/A001/NFC/" + decomposed),
        place("DAY1/A001/ONE/A001.MOV"),  place("DAY1/A001/TWO/A001.MOV"),    // different folders
    };
    const auto records = m_queue.run(batch(sources));
    const QStringList expected = {"CLIP/A001.MOV_proxy.mp4", "CLIP/A001.MXF_proxy.mp4", "LOW/a001.mov_proxy.mp4", "LOW/A001.MOV_proxy.mp4",
                                  "NFC/" + composed + "_proxy.mp4", "NFC/" + decomposed + "_proxy.mp4",
                                  "ONE/A001_proxy.mp4", "TWO/A001_proxy.mp4"};
    ASSERT_EQ(records.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(expected[qsizetype(i)].toStdString());
        EXPECT_EQ(records[i].status, ProxyStatus::generated);
        EXPECT_EQ(records[i].outputPath, std::optional<QString>(work("Proxy/A001/" + expected[qsizetype(i)])));
        EXPECT_TRUE(QFileInfo(*records[i].outputPath).isFile());
    }
}

TEST_F(ProxyQueueTest, EarlierProxyIsReusedOnlyWhenStillStandingInTheSameFolderWithThePreset)
{
    needClips();
    const QString source = place("DAY1/A001/CLIP/x.mov");
    const QString proxy = work("Proxy/A001/CLIP/x_proxy.mp4");
    const QString elsewhere = work("Proxy/OTHER/x_proxy.mp4");
    // Builds an earlier record for the source; without out it points at the path this batch would
    // itself write, which is what reuse requires.
    auto rec = [&](ProxyStatus status, ProxyPreset preset = ProxyPreset::h2641080p, const QString &out = {}) {
        return ProxyRecord{source, out.isEmpty() ? proxy : out, preset, status, std::nullopt};
    };
    enum class Proxy { file, missing, link };
    struct Case {
        const char *name;
        std::vector<ProxyRecord> existing;
        Proxy standing;
        bool reused;
    };
    // The last record for the source decides: generated followed by failed means a new conversion,
    // failed followed by generated means reuse. Records of other sources do not count, even when
    // they name this proxy's path.
    const Case cases[] = {
        {"generated", {rec(ProxyStatus::generated)}, Proxy::file, true},
        {"already there", {rec(ProxyStatus::alreadyExists)}, Proxy::file, true},
        {"other preset", {rec(ProxyStatus::generated, ProxyPreset::h264720p)}, Proxy::file, false},
        {"failed", {rec(ProxyStatus::failed)}, Proxy::file, false},
        {"other folder", {rec(ProxyStatus::generated, ProxyPreset::h2641080p, elsewhere)}, Proxy::file, false},
        {"deleted", {rec(ProxyStatus::generated)}, Proxy::missing, false},
        {"link", {rec(ProxyStatus::generated)}, Proxy::link, false},
        {"later record decides: no", {rec(ProxyStatus::generated), rec(ProxyStatus::failed)}, Proxy::file, false},
        {"later record decides: yes", {rec(ProxyStatus::failed), rec(ProxyStatus::generated)}, Proxy::file, true},
        {"another source's record", {ProxyRecord{work("DAY1/A001/CLIP/z.mov"), proxy, ProxyPreset::h2641080p, ProxyStatus::generated, {}}},
         Proxy::file, false},
    };
    QDir().mkpath(QFileInfo(elsewhere).path());
    // The file must exist for two rows: "other folder" has to be turned down for its folder and
    // not for a missing file, and the link in "link" has to lead to a real file.
    QFile(elsewhere).open(QIODevice::WriteOnly);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts without a proxy. After the "link" row this removes the link and not its
        // target; left in place, the next row's write would go through it into the other folder.
        QFile::remove(proxy);
        QDir().mkpath(QFileInfo(proxy).path());
        if (c.standing == Proxy::file) {
            QFile f(proxy);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // These bytes are no video, so the reused rows also show that reuse rests on the
            // record and the standing file, not on the content.
            f.write("earlier proxy");
        } else if (c.standing == Proxy::link) {
            ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(proxy).constData()), 0);
        }
        ProxyQueue::Batch b = batch({source});
        b.existing = c.existing;
        Log log;
        const auto records = m_queue.run(b, log.progress(1), log.completed(1));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(log.converted(source), !c.reused);
        if (c.reused) {
            // The record takes its path from the deciding earlier record, the last one, and its
            // status becomes alreadyExists even where that record said generated.
            EXPECT_EQ(records[0], (ProxyRecord{source, c.existing.back().outputPath, ProxyPreset::h2641080p, ProxyStatus::alreadyExists, QStringLiteral("已存在")}));
        }
        if (c.standing == Proxy::missing) {
            EXPECT_EQ(records[0].status, ProxyStatus::generated);
        }
    }
}

// A batch of three whose second source is reused: (0/3, first, 0), the first's fractions,
// (1/3), (2/3), (2/3, third, 0), the third's fractions, (3/3); each record before the report
// that counts it.
TEST_F(ProxyQueueTest, ProgressCountsFilesAndPassesTheConversionsFractions)
{
    needClips();
    const QString a = place("DAY1/A001/a.mov"), b = place("DAY1/A001/b.mov"), c = place("DAY1/A001/c.mov");
    QDir().mkpath(work("Proxy/A001"));
    // An empty file is enough for b to count as already converted, together with the record on the
    // next lines.
    QFile(work("Proxy/A001/b_proxy.mp4")).open(QIODevice::WriteOnly);
    ProxyQueue::Batch batch3 = batch({a, b, c});
    batch3.existing = {ProxyRecord{b, work("Proxy/A001/b_proxy.mp4"), ProxyPreset::h2641080p, ProxyStatus::generated, {}}};
    Log log;
    const auto records = m_queue.run(batch3, log.progress(1), log.completed(1));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].status, ProxyStatus::alreadyExists);

    // The events with the fractions of one conversion folded into one "~".
    QStringList shape;
    // Highest fraction seen in the current conversion; fractions may repeat but not go back.
    double last = 0;
    for (const Event &e : log.events()) {
        QString text = e.record ? QStringLiteral("record ") + QFileInfo(e.rec.sourcePath).fileName()
                                : QStringLiteral("%1/%2 %3").arg(e.completed).arg(e.total).arg(QFileInfo(e.current).fileName());
        // Fractions vary from run to run, so each positive one is written as "~" and repeats are
        // dropped: 0.3, 0.7 and 1 for a.mov leave a single "0/3 a.mov ~". Reading shape.last()
        // relies on a zero report having come first.
        if (!e.record && !e.current.isEmpty() && e.fraction > 0) {
            EXPECT_GE(e.fraction, last);
            last = e.fraction;
            text += " ~";
            if (shape.last() == text)
                continue;
        } else if (!e.record && !e.current.isEmpty()) {
            // A zero report opens a conversion, so the floor is reset; otherwise c.mov's early
            // fractions would be held against a.mov's last one. Zero reports are not folded, hence
            // two per converted file in the expected list.
            last = 0;
            text += " 0";
        }
        // Between files the current name is empty and "1/3 " is left with a trailing space, which
        // trimmed() takes off.
        shape << text.trimmed();
    }
    EXPECT_EQ(shape, QStringList({"0/3 a.mov 0", "0/3 a.mov 0", "0/3 a.mov ~", "record a.mov", "1/3", "record b.mov", "2/3",
                                  "2/3 c.mov 0", "2/3 c.mov 0", "2/3 c.mov ~", "record c.mov", "3/3"}));
}

// Batches run one after another: the second, submitted while the first converts, reports
// nothing before the first's last report; cancelling it while it waits gives "已取消" for
// every source, still after the first batch.
TEST_F(ProxyQueueTest, BatchesNeverOverlapAndAWaitingBatchCanBeCancelled)
{
    needClips();
    const QString a = place("DAY1/A001/a.mov"), b = place("DAY1/A001/b.mov");
    const QString c = place("DAY1/A001/c.mov"), d = place("DAY1/A001/d.mov");
    Log log;
    std::thread second, third;
    std::vector<ProxyRecord> secondRecords, thirdRecords;
    std::stop_source cancelThird;
    bool started = false;
    auto startOthers = [&](const ProxyQueue::Progress &) {
        if (started)
            return;
        started = true;
        // run() blocks until its batch is done, so the later batches need threads of their own.
        // Calling it directly from this callback would wait for the worker that the callback is
        // holding.
        second = std::thread([&] { secondRecords = m_queue.run(batch({c}), log.progress(2), log.completed(2)); });
        third = std::thread([&] {
            ProxyQueue::Batch t = batch({d, c});
            // A folder of its own, so that its absence at the end shows the cancelled batch made
            // nothing.
            t.outputDirectory = work("Proxy/third");
            thirdRecords = m_queue.run(t, log.progress(3), log.completed(3), cancelThird.get_token());
        });
        // This callback holds the worker: both batches wait in the queue until it returns.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        // The deadline turns a queue that never takes the batches into a failed expectation
        // instead of a hang.
        while (m_queue.waiting() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(m_queue.waiting(), 2);
        // Requested only after both batches are seen waiting, and before the worker is let go, so
        // the third is cancelled in the queue and not halfway through a conversion.
        cancelThird.request_stop();
    };
    const auto first = m_queue.run(batch({a, b}), log.progress(1, startOthers), log.completed(1));
    // The threads write the two record vectors, so both must be joined before those are read.
    second.join();
    third.join();

    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].status, ProxyStatus::generated);
    ASSERT_EQ(secondRecords.size(), 1u);
    EXPECT_EQ(secondRecords[0].status, ProxyStatus::generated);
    EXPECT_EQ(thirdRecords, (std::vector<ProxyRecord>{
                                {d, std::nullopt, ProxyPreset::h2641080p, ProxyStatus::cancelled, QStringLiteral("已取消")},
                                {c, std::nullopt, ProxyPreset::h2641080p, ProxyStatus::cancelled, QStringLiteral("已取消")}}));
    EXPECT_FALSE(QFileInfo::exists(work("Proxy/third")));

    // Each batch's callbacks form one run, the first batch's before the others (the two
    // submitted at once may be accepted in either order).
    std::vector<int> order;
    int lastOfThird = -1;
    const auto events = log.events();
    for (const Event &e : events) {
        if (order.empty() || order.back() != e.batch)
            order.push_back(e.batch);
        if (e.batch == 3 && !e.record)
            lastOfThird = e.completed;
    }
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(std::set<int>(order.begin(), order.end()), (std::set<int>{1, 2, 3}));
    int cancelledRecords = 0;
    for (const Event &e : events)
        cancelledRecords += e.batch == 3 && e.record;
    EXPECT_EQ(cancelledRecords, 2);
    EXPECT_EQ(lastOfThird, 2);   // the cancelled batch still counts every source
}

TEST_F(ProxyQueueTest, CancellingARunningBatchCancelsTheCurrentFileAndSkipsTheRest)
{
    needClips();
    const QString a = place("DAY1/A001/a.mov"), b = place("DAY1/A001/b.mov"), c = place("DAY1/A001/c.mov");
    std::stop_source stop;
    Log log;
    const auto records = m_queue.run(batch({a, b, c}), log.progress(1, [&](const ProxyQueue::Progress &p) {
                                         // Stops at the first positive fraction, when a.mov is
                                         // truly being converted; the zero report would come too
                                         // early to prove that. Later reports may repeat the
                                         // request without effect.
                                         if (p.currentSource && p.currentFraction > 0)
                                             stop.request_stop();
                                     }), log.completed(1), stop.get_token());
    const std::vector<ProxyRecord> expected = {
        {a, std::nullopt, ProxyPreset::h2641080p, ProxyStatus::cancelled, QStringLiteral("已取消")},
        {b, std::nullopt, ProxyPreset::h2641080p, ProxyStatus::cancelled, QStringLiteral("已取消")},
        {c, std::nullopt, ProxyPreset::h2641080p, ProxyStatus::cancelled, QStringLiteral("已取消")},
    };
    EXPECT_EQ(records, expected);
    EXPECT_FALSE(log.converted(b));
    // Hidden entries are listed too, so a partial file under a dotted name would also show up.
    EXPECT_EQ(QDir(work("Proxy/A001")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    const auto events = log.events();
    ASSERT_FALSE(events.empty());
    // Cancelled files still count as completed, so a receiver's progress reaches 3 of 3.
    EXPECT_EQ(events.back().completed, 3);

    // Stopped before it is submitted: nothing is converted and no folder is made.
    std::stop_source early;
    early.request_stop();
    Log earlyLog;
    ProxyQueue::Batch stoppedBatch = batch({a});
    stoppedBatch.outputDirectory = work("Proxy/early");
    // The same record as for a file cancelled halfway: no output path, status cancelled and the
    // same message.
    EXPECT_EQ(m_queue.run(stoppedBatch, earlyLog.progress(2), earlyLog.completed(2), early.get_token()),
              std::vector<ProxyRecord>{expected[0]});
    EXPECT_FALSE(earlyLog.converted(a));
    EXPECT_FALSE(QFileInfo::exists(work("Proxy/early")));
}

// The path table comes first because it needs no ffmpeg; the batch below it then checks that run()
// applies the same rule to each source's own folder.
TEST_F(ProxyQueueTest, OutputFoldersMustLieBelowTheAnchorThroughPlainFolders)
{
    const QString anchor = work("Backup");
    QDir().mkpath(anchor + "/Proxy/A001");
    QDir().mkpath(work("outside"));
    QFile(anchor + "/file").open(QIODevice::WriteOnly);
    ASSERT_EQ(::symlink(QFile::encodeName(work("outside")).constData(), QFile::encodeName(anchor + "/link").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(anchor).constData(), QFile::encodeName(work("anchorLink")).constData()), 0);
    struct Case { QString dir, anchor; bool safe; };
    const Case cases[] = {
        {anchor + "/Proxy/A001", anchor, true},
        {anchor + "/Proxy/A001/CLIP/SUB", anchor, true},       // missing folders are made later
        {anchor + "/New/Deeper", anchor, true},
        {anchor + "/Proxy/../Proxy/A001", anchor, true},
        {work("anchorLink/Proxy/A001"), work("anchorLink"), true},   // a link as the anchor itself is followed
        {anchor + "/Proxy/A001", work("anchorLink"), false},          // paths are compared as written
        {anchor, anchor, false},                              // not strictly below
        {anchor + "/", anchor, false},
        {work("outside/x"), anchor, false},
        {anchor + "/../outside", anchor, false},
        {work("Backup2/x"), anchor, false},                   // a name that merely begins the same
        {anchor + "/link/x", anchor, false},
        {anchor + "/link", anchor, false},
        {anchor + "/file/x", anchor, false},
        {anchor + "/Proxy/A001", work("missing"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir.toStdString() + " under " + c.anchor.toStdString());
        EXPECT_EQ(ProxyQueue::safeDirectory(c.dir, c.anchor), c.safe);
    }

    // In a batch: the source fails alone, the next goes on.
    needClips();
    const QString first = place("DAY1/A001/LINKED/x.mov"), second = place("DAY1/A001/y.mov");
    ProxyQueue::Batch b = batch({first, second});
    b.outputDirectory = anchor + "/Proxy/A001";
    b.outputAnchor = anchor;
    // The batch's output folder itself is plain; just the mirrored subfolder of the first source
    // is a link leading out of the anchor. That is why x.mov fails while y.mov, which goes
    // directly into Proxy/A001, is converted.
    ASSERT_EQ(::symlink(QFile::encodeName(work("outside")).constData(), QFile::encodeName(anchor + "/Proxy/A001/LINKED").constData()), 0);
    const auto records = m_queue.run(b);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (ProxyRecord{first, std::nullopt, ProxyPreset::h2641080p, ProxyStatus::failed, QStringLiteral("代理目录不是备份盘上的普通文件夹")}));
    EXPECT_EQ(records[1].status, ProxyStatus::generated);
    // Nothing may have been written through the link, hidden files included.
    EXPECT_EQ(QDir(work("outside")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// A path may have no link in it and still leave the backup drive, when another volume is mounted
// on one of its folders. Both the mount point and a folder below it are refused under the outer
// anchor.
TEST_F(ProxyQueueTest, AMountedVolumeInsideTheAnchorIsNotAPlainFolder)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    const QString anchor = work("Backup");
    ASSERT_TRUE(QDir().mkpath(anchor + "/Proxy"));
    LoopVolume volume(LoopVolume::Kind::ext4);
    ASSERT_TRUE(volume.ok()) << volume.error().toStdString();
    ASSERT_TRUE(volume.mount(anchor + "/Proxy")) << volume.error().toStdString();
    EXPECT_FALSE(ProxyQueue::safeDirectory(anchor + "/Proxy/A001", anchor));
    EXPECT_FALSE(ProxyQueue::safeDirectory(anchor + "/Proxy", anchor));
    // With the mount point as the anchor the way down stays on one volume, so the same folder is
    // accepted.
    EXPECT_TRUE(ProxyQueue::safeDirectory(anchor + "/Proxy/A001", anchor + "/Proxy"));
}

} // namespace
