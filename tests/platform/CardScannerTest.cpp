/*
 * Exercises background card scanning with temporary folders, a mounted ext4 loop volume and a
 * replaceable walk function. The scanner runs that walk off the test's thread and reports through
 * its finished signal, which Results gathers by path while waitFor waits. HeldWalk keeps a scan in
 * progress, so duplicate starts and cancellation can be checked at a known moment. The last test
 * calls scanCardFolder directly, without a scanner or signals.
 */
#include "platform/CardScanner.h"
#include "ExternalTools.h"
#include "LoopVolume.h"
#include "TestFiles.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <semaphore>

namespace {

// Collects what a scanner delivers.
struct Results {
    std::map<QString, std::vector<CardScan>> byPath;
    explicit Results(CardScanner &s)
    {
        // The lambda captures this, so a Results must stay at its address while connected.
        QObject::connect(&s, &CardScanner::finished, [this](const QString &path, const CardScan &scan) {
            byPath[path].push_back(scan);
        });
    }
    size_t count() const
    {
        // Repeated deliveries for one path count separately: two for A001 give 2, not 1.
        size_t n = 0;
        for (const auto &[path, scans] : byPath)
            n += scans.size();
        return n;
    }
};

// A walk that holds until the test lets it go or its scan is cancelled.
struct HeldWalk {
    // Atomic because walks update the counters on their own threads while the test reads them.
    std::atomic<int> calls{0};
    std::atomic<int> cancelled{0};   // walks that noticed their cancellation and ended
    // Each permit lets one walk finish, and one released before a walk asks for it is kept.
    std::counting_semaphore<16> release{0};
    CardScanner::ScanFunction function()
    {
        return [this](const QString &, const IsScanCancelled &isCancelled) {
            ++calls;
            // The short timeout makes a held walk check for cancellation about every 5 ms. The
            // permit is tried first, so a cancelled walk can still take one that is available.
            while (!release.try_acquire_for(std::chrono::milliseconds(5))) {
                if (isCancelled()) {
                    ++cancelled;
                    return CardScan{};
                }
            }
            return CardScan{std::nullopt, CardScan::Stats{1, 2}};
        };
    }
};

} // namespace

TEST(CardScanner, ScansARealCardAsOffloadctlFingerprintsIt)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume card(LoopVolume::Kind::ext4);
    ASSERT_TRUE(card.ok()) << card.error().toStdString();
    ASSERT_TRUE(card.mount()) << card.error().toStdString();
    writeFile(card.mountPoint() + "/DCIM/100CANON/C0001.MP4", randomBytes(70000));
    writeFile(card.mountPoint() + "/DCIM/100CANON/C0002.MP4", randomBytes(1234, 2));
    writeFile(card.mountPoint() + "/PRIVATE/M4ROOT/STATUS.BIN", "x");

    CardScanner scanner;
    Results results(scanner);
    ASSERT_TRUE(scanner.start(card.mountPoint()));
    ASSERT_TRUE(waitFor([&] { return results.count() == 1; }));
    // The path must already be free again by the time its result arrives.
    EXPECT_FALSE(scanner.isRunning(card.mountPoint()));
    const CardScan &scan = results.byPath[card.mountPoint()].at(0);
    ASSERT_TRUE(scan.fingerprint);
    const ToolRun ctl = runTool(ZELK_OFFLOADCTL, {"fingerprint", card.mountPoint()});
    ASSERT_EQ(ctl.exitCode, 0) << ctl.err.toStdString();
    EXPECT_EQ(encodeCardFingerprint(*scan.fingerprint), ctl.out.trimmed());
    // Comparing as QUuid ignores differences in letter case between the two spellings.
    EXPECT_EQ(scan.fingerprint->volumeUUID, QUuid(card.blkidUuid()));
    // lost+found is an empty folder: three files.
    EXPECT_EQ(scan.stats, (CardScan::Stats{3, 70000 + 1234 + 1}));
}

TEST(CardScanner, OneScanPerFolderAtATime)
{
    HeldWalk walk;
    CardScanner scanner(nullptr, walk.function());
    Results results(scanner);
    EXPECT_TRUE(scanner.start("/media/u/A001"));
    EXPECT_FALSE(scanner.start("/media/u/A001"));   // detected again while scanning
    // A trailing slash must not make the same folder count as another one.
    EXPECT_FALSE(scanner.start("/media/u/A001/"));  // added as a source meanwhile
    EXPECT_TRUE(scanner.start("/media/u/B002"));
    EXPECT_TRUE(scanner.isRunning("/media/u/A001"));
    walk.release.release(2);
    ASSERT_TRUE(waitFor([&] { return results.count() == 2; }));
    // Four starts but two walks: the refused starts never reached the walk function.
    EXPECT_EQ(walk.calls, 2);
    EXPECT_EQ(results.byPath["/media/u/A001"].size(), 1u);
    EXPECT_TRUE(scanner.runningPaths().isEmpty());
}

TEST(CardScanner, ACancelledScanNeverDelivers)
{
    HeldWalk walk;
    CardScanner scanner(nullptr, walk.function());
    Results results(scanner);
    ASSERT_TRUE(scanner.start("/media/u/A001"));
    ASSERT_TRUE(waitFor([&] { return walk.calls == 1; }));
    scanner.cancel("/media/u/A001");   // unmounted mid-scan
    // Cancelling frees the path at once, even though the old walk may still be between two checks.
    EXPECT_FALSE(scanner.isRunning("/media/u/A001"));
    // Scanned again at once: only the new scan's result arrives.
    ASSERT_TRUE(scanner.start("/media/u/A001"));
    ASSERT_TRUE(waitFor([&] { return walk.calls == 2; }));
    // The cancelled walk stops by itself; the new one is let go only then, so it is the one.
    ASSERT_TRUE(waitFor([&] { return walk.cancelled == 1; }));
    // There is one permit for the new walk; released earlier, the cancelled walk could have taken
    // it and left the new one held.
    walk.release.release(1);
    ASSERT_TRUE(waitFor([&] { return results.count() == 1; }));
    // The condition never holds, so this spends the whole 100 ms giving a stray second result time
    // to show up.
    waitFor([] { return false; }, 100);
    EXPECT_EQ(results.count(), 1u);
    EXPECT_EQ(results.byPath["/media/u/A001"].at(0).stats, (CardScan::Stats{1, 2}));
}

TEST(CardScanner, ScanOfAFolderFallsBackToMeasuringAndLeavesNothingWhenCancelled)
{
    QTemporaryDir card;
    writeFile(card.filePath("DCIM/C0001.MP4"), "12345");
    writeFile(card.filePath("DCIM/C0002.MP4"), "678");
    QTemporaryDir empty;

    const CardScan whole = scanCardFolder(card.path(), [] { return false; });
    ASSERT_TRUE(whole.fingerprint);
    // Two files of 5 and 3 bytes make 8.
    EXPECT_EQ(whole.stats, (CardScan::Stats{2, 8}));

    // An empty cancellation function is accepted, and an empty folder still gets a fingerprint,
    // with a file count of 0.
    const CardScan none = scanCardFolder(empty.path(), {});
    ASSERT_TRUE(none.fingerprint);
    EXPECT_EQ(none.fingerprint->fileCount, 0);
    EXPECT_EQ(none.stats, (CardScan::Stats{0, 0}));

    // The fingerprint's walk fails, the scan is not cancelled: the measured stats alone.
    int asked = 0;
    // Only the first question is answered with true, which ends the fingerprint's walk; from the
    // second on the answer is false, so measuring runs through.
    const CardScan measured = scanCardFolder(card.path(), [&] { return ++asked == 1; });
    EXPECT_FALSE(measured.fingerprint);
    EXPECT_EQ(measured.stats, (CardScan::Stats{2, 8}));

    EXPECT_EQ(scanCardFolder(card.path(), [] { return true; }), CardScan{});
    // A missing folder gives the same empty result as a cancelled scan.
    EXPECT_EQ(scanCardFolder(card.filePath("missing"), [] { return false; }), CardScan{});
}
