// The engine's progress: snapshots and their rate limit, sequence numbers, the share done,
// write speeds, and pausing while a volume is gone.
#include "OffloadEngine.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HandClock.h"
#include "OffloadEngineTester.h"

namespace {

using Phase = OffloadEngine::Phase;
using Progress = OffloadEngine::Progress;
constexpr int64_t MB = 1000 * 1000;

// A hand-driven uptime, readable from any thread.
struct ManualClock {
    std::atomic<double> now{0};
    FunctionClock reading{[this] { return now.load(); }};
    TaskClock &clock() { return reading; }
};

// A card folder and two destination folders, each with its volume root.
struct Folders {
    QTemporaryDir tmp;
    QString card = tmp.filePath("card"), d1 = tmp.filePath("DriveA"), d2 = tmp.filePath("DriveB");
    std::optional<VolumeRoot> source;
    std::vector<VolumeRoot> dests;

    Folders()
    {
        for (const QString &p : {card, d1, d2})
            QDir().mkpath(p);
        source = root(card, "源素材卡“A001”");
        dests = {root(d1, "DriveA"), root(d2, "DriveB")};
    }
    static VolumeRoot root(const QString &path, const QString &name)
    {
        auto r = VolumeRoot::open(path, name);
        if (!r) {
            ADD_FAILURE() << r.error().message.toStdString();
            return VolumeRoot();
        }
        return *r;
    }
    // Moves a folder away (the drive is gone) and back (the very same folder returns).
    static void unplug(const QString &p) { ASSERT_TRUE(QDir().rename(p, p + ".away")); }
    static void plugIn(const QString &p) { ASSERT_TRUE(QDir().rename(p + ".away", p)); }
};

struct Recorder {
    std::mutex lock;
    std::vector<Progress> seen;
    OffloadEngine::ProgressCallback callback()
    {
        return [this](const Progress &p) {
            std::lock_guard<std::mutex> l(lock);
            seen.push_back(p);
        };
    }
};

} // namespace

TEST(OffloadEngineProgress, PhaseTextsRoundTripExactly)
{
    for (Phase p : {Phase::scanning, Phase::copying, Phase::paused, Phase::finishing})
        EXPECT_EQ(fromRaw<Phase>(rawValue(p)), p);
    EXPECT_EQ(rawValue(Phase::copying), "copying");
    EXPECT_FALSE(fromRaw<Phase>("Copying"));
    EXPECT_FALSE(fromRaw<Phase>(""));
}

TEST(OffloadEngineProgress, FractionIsWorkShareElseFileShareCappedAtOne)
{
    struct Case {
        const char *name;
        int64_t totalWork, doneWork, fileCount, fileIndex;
        double expected;
    };
    const Case cases[] = {
        {"work", 200, 50, 10, 9, 0.25},
        {"no work yet: files", 0, 0, 10, 3, 0.3},
        {"nothing at all", 0, 0, 0, 0, 0},
        {"work overshoots", 100, 150, 0, 0, 1},
        {"files overshoot", 0, 0, 2, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Progress p;
        p.totalWork = c.totalWork;
        p.doneWork = c.doneWork;
        p.fileCount = c.fileCount;
        p.fileIndex = c.fileIndex;
        EXPECT_DOUBLE_EQ(p.fraction(), c.expected);
    }
    EXPECT_EQ(Progress().phase, Phase::scanning);
    EXPECT_EQ(Progress().sequence, 0);
}

TEST(OffloadEngineProgress, SnapshotsLeaveAtMostEveryTenthOfASecondUnlessForced)
{
    ManualClock t;
    OffloadEngine engine(t.clock());
    OffloadEngineTester tester{engine};
    Recorder rec;
    Folders f;

    // A fresh engine: the first update always emits, forced or not.
    tester.mutate(false, {}, [](Progress &p) { p.doneWork = 1; });
    EXPECT_EQ(tester.live().sequence, 1);

    t.now = 100;
    tester.startRun(*f.source, f.dests, rec.callback());   // reset: forced, sequence back to 0, then 1
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0].sequence, 1);
    EXPECT_EQ(rec.seen[0].doneWork, 0);
    ASSERT_EQ(rec.seen[0].destinations.size(), 2u);
    EXPECT_EQ(rec.seen[0].destinations[1].name, "DriveB");
    EXPECT_EQ(rec.seen[0].destinations[1].path, f.d2);

    struct Step {
        double at;
        bool force;
        bool emits;
    };
    const Step steps[] = {
        {100.05, false, false},   // too soon
        {100.10, false, false},   // exactly 0.1 s: still too soon
        {100.11, false, true},
        {100.12, true, true},     // forced
        {100.15, false, false},
        {100.30, false, true},
    };
    int64_t expectedSequence = 1;
    int64_t done = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.at);
        t.now = s.at;
        const size_t before = rec.seen.size();
        tester.mutate(s.force, {}, [](Progress &p) { p.doneWork += 10; });
        done += 10;
        EXPECT_EQ(rec.seen.size(), before + (s.emits ? 1 : 0));
        if (s.emits) {
            // An update that didn't emit shows in the next snapshot.
            EXPECT_EQ(rec.seen.back().doneWork, done);
            EXPECT_EQ(rec.seen.back().sequence, ++expectedSequence);
        }
        EXPECT_DOUBLE_EQ(tester.live().activeElapsed, s.at - 100);   // every update keeps it current
    }

    // Current file: forced for the first file only.
    t.now = 100.31;
    tester.setCurrentFile(0, "A001.MOV");
    EXPECT_EQ(rec.seen.back().currentFile, "A001.MOV");
    EXPECT_EQ(rec.seen.back().fileIndex, 1);
    t.now = 100.32;
    tester.setCurrentFile(1, "A002.MOV");
    EXPECT_EQ(rec.seen.back().currentFile, "A001.MOV");
    EXPECT_EQ(tester.live().fileIndex, 2);
}

TEST(OffloadEngineProgress, TheRunsUpdatesMoveTheCountersFromResetToFinishing)
{
    ManualClock t;
    OffloadEngine engine(t.clock());
    OffloadEngineTester tester{engine};
    Recorder rec;
    Folders f;
    tester.startRun(*f.source, f.dests, rec.callback());
    tester.startCopying(1000, 3, 4);   // 3 files scanned, 1 expected file missing
    tester.setCurrentFile(0, "A.MOV");
    tester.mutate(false, {}, [](Progress &p) { p.doneWork += 700; });   // part of the file
    tester.fileDone(0, 600, 3, false);   // rolled to exactly the file's share
    EXPECT_EQ(tester.live().doneWork, 1800);
    t.now = 1;
    tester.setCurrentFile(1, "B.MOV");
    tester.fileDone(1800, 400, 3, true);
    tester.setCurrentFile(2, "C.MOV");
    tester.fileDone(3000, 0, 3, false);
    t.now = 2;
    tester.startFinishing(1);
    const Progress &last = rec.seen.back();
    EXPECT_EQ(last.phase, Phase::finishing);
    EXPECT_EQ(last.doneWork, 3000);
    EXPECT_EQ(last.totalWork, 3000);
    EXPECT_EQ(last.fileIndex, 4);
    EXPECT_EQ(last.fileCount, 4);
    EXPECT_EQ(last.failedCount, 2);
    EXPECT_DOUBLE_EQ(last.fraction(), 1);
}

TEST(OffloadEngineProgress, WriteSpeedsAppearOnceCopyingHasRunASecond)
{
    ManualClock t;
    OffloadEngine engine(t.clock());
    OffloadEngineTester tester{engine};
    Recorder rec;
    Folders f;
    t.now = 50;
    tester.startRun(*f.source, f.dests, rec.callback());

    // Before copying began: samples are kept but no speed is shown.
    t.now = 50.5;
    tester.mutate(true, {{0, 5 * MB}}, [](Progress &) {});
    EXPECT_EQ(rec.seen.back().destinations[0].bytesPerSecond, 0);

    t.now = 52;   // active time 2
    tester.startCopying(100 * MB, 2, 3);
    EXPECT_EQ(rec.seen.back().phase, Phase::copying);
    EXPECT_EQ(rec.seen.back().totalWork, 200 * MB);
    EXPECT_EQ(rec.seen.back().fileCount, 3);

    t.now = 52.5;
    tester.mutate(true, {{0, 10 * MB}, {1, 0}}, [](Progress &) {});
    EXPECT_EQ(rec.seen.back().destinations[0].bytesPerSecond, 0);   // first second of copying

    t.now = 53;
    tester.mutate(true, {{0, 10 * MB}, {1, 4 * MB}}, [](Progress &) {});
    t.now = 53.5;
    tester.mutate(false, {{0, 10 * MB}}, [](Progress &) {});   // not emitted, still sampled
    t.now = 54;   // 2 s after copying began, 30 MB in the window (the 5 MB is older than 3 s)
    tester.mutate(true, {}, [](Progress &) {});
    EXPECT_DOUBLE_EQ(rec.seen.back().destinations[0].bytesPerSecond, 15.0 * MB);
    EXPECT_DOUBLE_EQ(rec.seen.back().destinations[1].bytesPerSecond, 2.0 * MB);
}

TEST(OffloadEngineProgress, PauseFreezesActiveTimeFollowsTheMissingVolumeAndResumes)
{
    ManualClock t;
    OffloadEngine engine(t.clock());
    OffloadEngineTester tester{engine};
    tester.setRetryInterval(0.005);
    Folders f;
    std::vector<Progress> seen;
    // Runs on the engine's thread: the card is pulled; once its pause shows, the card comes
    // back but drive B is gone; once that shows, 15 s later, drive B comes back too.
    auto onProgress = [&](const Progress &p) {
        seen.push_back(p);
        if (p.phase != Phase::paused)
            return;
        if (p.pauseReason == "源素材卡“A001” 断开了，重新接上会自动继续") {
            EXPECT_DOUBLE_EQ(p.activeElapsed, 10);
            EXPECT_EQ(p.doneWork, 500);
            t.now = 20;
            Folders::plugIn(f.card);
            Folders::unplug(f.d2);
        } else {
            EXPECT_EQ(p.pauseReason, "DriveB 断开了，重新接上会自动继续");
            EXPECT_DOUBLE_EQ(p.activeElapsed, 10);
            t.now = 25;
            Folders::plugIn(f.d2);
        }
    };
    tester.startRun(*f.source, f.dests, onProgress);
    tester.startCopying(1000, 2, 1);
    t.now = 10;
    tester.mutate(true, {}, [](Progress &p) { p.doneWork = 800; });
    Folders::unplug(f.card);

    int attempts = 0;
    auto r = tester.retryWhenConnected(Phase::copying, 500, [&]() -> Result<void, EngineError> {
        ++attempts;
        t.now = 27;
        tester.mutate(true, {}, [](Progress &) {});
        return {};
    });
    ASSERT_TRUE(r) << r.error().errorDescription().toStdString();
    EXPECT_EQ(attempts, 1);   // the body never ran while a volume was missing

    // reset, copying, doneWork 800, pause (card), pause reason (drive B), resume, body.
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[3].phase, Phase::paused);
    EXPECT_EQ(seen[4].phase, Phase::paused);
    EXPECT_EQ(seen[5].phase, Phase::copying);
    EXPECT_FALSE(seen[5].pauseReason);
    EXPECT_DOUBLE_EQ(seen[5].activeElapsed, 10);   // the 15 s paused don't count
    EXPECT_DOUBLE_EQ(seen[6].activeElapsed, 12);
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].sequence, int64_t(i + 1));
}

TEST(OffloadEngineProgress, RetryPassesOtherErrorsAndRepeatsTheWholeAttemptAfterAPause)
{
    OffloadEngine engine;
    OffloadEngineTester tester{engine};
    tester.setRetryInterval(0.005);
    Folders f;
    tester.startRun(*f.source, f.dests);

    auto invalid = tester.retryWhenConnected(Phase::copying, std::nullopt, []() -> Result<void, EngineError> {
        return EngineError(OffloadError::invalid("坏了"));
    });
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), OffloadError::invalid("坏了"));

    // A Disconnected from inside the body pauses too; the body then runs again from the start.
    int attempts = 0;
    auto again = tester.retryWhenConnected(Phase::finishing, std::nullopt, [&]() -> Result<void, EngineError> {
        if (++attempts == 1)
            return EngineError(Disconnected{"DriveA 断开了，重新接上会自动继续"});
        return {};
    });
    EXPECT_TRUE(again);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(tester.live().phase, Phase::finishing);
}

TEST(OffloadEngineProgress, CancelEndsAPauseAtOnce)
{
    OffloadEngine engine;
    OffloadEngineTester tester{engine};
    tester.setRetryInterval(3600);   // only the cancel signal can end this wait
    Folders f;
    std::atomic<bool> paused{false};
    tester.startRun(*f.source, f.dests, [&](const Progress &p) {
        // Callbacks run outside the lock: asking the engine from here must not deadlock.
        EXPECT_FALSE(engine.isCancelled());
        if (p.phase == Phase::paused)
            paused = true;
    });
    Folders::unplug(f.d1);
    std::thread canceller([&] {
        while (!paused)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        engine.cancel();
    });
    auto r = tester.retryWhenConnected(Phase::copying, std::nullopt, []() -> Result<void, EngineError> { return {}; });
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), OffloadError::cancelled());
    // Once cancelled, always cancelled.
    Folders::plugIn(f.d1);
    auto later = tester.retryWhenConnected(Phase::copying, std::nullopt, []() -> Result<void, EngineError> { return {}; });
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().errorDescription(), "已取消");
}

TEST(OffloadEngineProgress, UpdatesFromManyThreadsAreCountedOnceAndSequencedInOrder)
{
    OffloadEngine engine;
    OffloadEngineTester tester{engine};
    Folders f;
    std::mutex lock;
    int64_t lastKept = 0;
    std::vector<int64_t> sequences;
    tester.startRun(*f.source, f.dests, [&](const Progress &p) {
        std::lock_guard<std::mutex> l(lock);
        sequences.push_back(p.sequence);
        if (p.sequence > lastKept)
            lastKept = p.sequence;
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < 20000; ++i)
                tester.mutate(i % 5000 == 0, {{w % 2, 1}}, [&](Progress &p) {
                    p.doneWork += 1;
                    p.destinations[size_t(w % 2)].processedBytes += 1;
                });
        });
    for (auto &t : workers)
        t.join();
    const Progress live = tester.live();
    EXPECT_EQ(live.doneWork, 80000);
    EXPECT_EQ(live.destinations[0].processedBytes + live.destinations[1].processedBytes, 80000);
    std::sort(sequences.begin(), sequences.end());
    for (size_t i = 0; i < sequences.size(); ++i)
        EXPECT_EQ(sequences[i], int64_t(i + 1));   // each number once, none skipped
    EXPECT_EQ(lastKept, live.sequence);
}
