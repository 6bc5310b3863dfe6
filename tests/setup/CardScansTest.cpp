// The set-up's card scans on a walk the test holds and lets go: one walk per card, results kept
// while the card is listed, walks under an unmounted volume stopped without a trace, and the
// history's earlier copy of a scanned card found by its fingerprint.
#include "setup/CardScans.h"

#include "HistoryStandIn.h"
#include "WaitFor.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Card walks the test drives: each waits while its folder is held, gives up when cancelled,
// and returns the fingerprint the test set for the folder.
struct Walks {
    std::mutex lock;
    QSet<QString> held;
    QHash<QString, int> started;   // walks begun, by folder
    QHash<QString, int> ended;     // walks that returned a result, cancelled or not
    QHash<QString, CardFingerprint> prints;

    CardScanner::ScanFunction function()
    {
        return [this](const QString &path, const IsScanCancelled &cancelled) {
            {
                std::lock_guard g(lock);
                ++started[path];
            }
            for (;;) {
                {
                    std::lock_guard g(lock);
                    if (!held.contains(path))
                        break;
                }
                if (cancelled())
                    break;
                QThread::msleep(1);
            }
            std::lock_guard g(lock);
            ++ended[path];
            CardScan scan;
            scan.fingerprint = prints.value(path, CardFingerprint{std::nullopt, 1, 100, QStringLiteral("00000000000000aa")});
            return scan;
        };
    }
    void hold(const QString &path)
    {
        std::lock_guard g(lock);
        held.insert(path);
    }
    void release(const QString &path)
    {
        std::lock_guard g(lock);
        held.remove(path);
    }
    int startedFor(const QString &path)
    {
        std::lock_guard g(lock);
        return started.value(path);
    }
    int endedFor(const QString &path)
    {
        std::lock_guard g(lock);
        return ended.value(path);
    }
};

struct Scans {
    HistoryStandIn history;
    Walks walks;
    CardScans scans{history};
    QSignalSpy changed{&scans, &CardScans::changed};
    QSignalSpy scanned{&scans, &CardScans::scanned};

    Scans() { scans.setScanFunction(walks.function()); }
    ~Scans()
    {
        // Nothing held past the test: the scanner's workers end before the walks go.
        std::lock_guard g(walks.lock);
        walks.held.clear();
    }
    bool done(const QString &path)
    {
        return waitFor([&] { return scans.finished(path) != nullptr; });
    }
};

const QString kA = QStringLiteral("/media/u/A001");
const QString kB = QStringLiteral("/media/u/B001");

} // namespace

TEST(CardScans, EachCardIsWalkedOnceUnlessRefreshedAndItsResultComesWithTheSignals)
{
    Scans s;
    s.walks.hold(kA);
    s.scans.scan(kA + QStringLiteral("/"), false);   // one card however it is spelled
    ASSERT_TRUE(waitFor([&] { return s.walks.startedFor(kA) == 1; }));
    EXPECT_TRUE(s.scans.isScanning(kA));
    EXPECT_FALSE(s.scans.finished(kA));
    s.scans.scan(kA, true);   // a walk already runs: no second one, even for a refresh
    s.walks.release(kA);
    ASSERT_TRUE(s.done(kA));
    EXPECT_FALSE(s.scans.isScanning(kA));
    EXPECT_EQ(s.walks.startedFor(kA), 1);
    EXPECT_EQ(s.changed.count(), 1);
    ASSERT_EQ(s.scanned.count(), 1);
    EXPECT_EQ(s.scanned.at(0).at(0).toString(), kA);
    EXPECT_EQ(s.scans.all().size(), 1);

    // Scanned: asked again without a refresh, nothing is walked; with one, the result goes
    // at once and a fresh walk brings the new one.
    s.scans.scan(kA, false);
    EXPECT_FALSE(s.scans.isScanning(kA));
    s.walks.hold(kA);
    s.scans.scan(kA, true);
    EXPECT_FALSE(s.scans.finished(kA));
    EXPECT_EQ(s.changed.count(), 2);
    s.walks.release(kA);
    ASSERT_TRUE(s.done(kA));
    EXPECT_EQ(s.walks.startedFor(kA), 2);
    EXPECT_EQ(s.changed.count(), 3);
    EXPECT_EQ(s.scanned.count(), 2);
}

TEST(CardScans, CardsNoLongerListedLoseTheirResultAndTheirWalk)
{
    Scans s;
    s.scans.scan(kA, false);
    ASSERT_TRUE(s.done(kA));
    s.walks.hold(kB);
    s.scans.scan(kB, false);
    ASSERT_TRUE(waitFor([&] { return s.walks.startedFor(kB) == 1; }));
    const int before = s.changed.count();

    // Both listed: nothing changes.
    s.scans.keepOnly({kA, kB});
    EXPECT_EQ(s.changed.count(), before);
    EXPECT_TRUE(s.scans.isScanning(kB));

    // B001 left while walked: its walk stops and no result comes; the change is none of the
    // results', so nothing is announced.
    s.scans.keepOnly({kA});
    EXPECT_FALSE(s.scans.isScanning(kB));
    EXPECT_EQ(s.changed.count(), before);
    ASSERT_TRUE(waitFor([&] { return s.walks.endedFor(kB) == 1; }));   // the walk saw its cancel
    QTest::qWait(100);   // stays: the stopped walk's result must never come, which only time can show
    EXPECT_FALSE(s.scans.finished(kB));
    EXPECT_EQ(s.scanned.count(), 1);

    // A001 left: its result goes, announced.
    s.scans.keepOnly({});
    EXPECT_FALSE(s.scans.finished(kA));
    EXPECT_TRUE(s.scans.all().isEmpty());
    EXPECT_EQ(s.changed.count(), before + 1);
}

TEST(CardScans, AVolumeThatGoesStopsTheWalksBelowItOnly)
{
    Scans s;
    const QString card = QStringLiteral("/media/u/CARD"), inside = card + QStringLiteral("/DCIM"),
                  sibling = QStringLiteral("/media/u/CARD2");
    for (const QString &path : {card, inside, sibling}) {
        s.walks.hold(path);
        s.scans.scan(path, false);
    }
    // On two cores some walks wait for a worker: stopped, they stop all the same.
    s.scans.stopUnder(card);
    EXPECT_FALSE(s.scans.isScanning(card));
    EXPECT_FALSE(s.scans.isScanning(inside));
    EXPECT_TRUE(s.scans.isScanning(sibling));   // a name that only begins the same is another volume
    ASSERT_TRUE(waitFor([&] { return s.walks.startedFor(sibling) == 1; }));
    s.walks.release(sibling);
    ASSERT_TRUE(s.done(sibling));
    QTest::qWait(100);   // stays: the stopped walks' results must never come, which only time can show
    EXPECT_FALSE(s.scans.finished(card));
    EXPECT_FALSE(s.scans.finished(inside));
    EXPECT_EQ(s.scanned.count(), 1);
}

TEST(CardScans, TheEarlierCopyIsTheLatestSuccessfulOneWithTheSameFingerprint)
{
    Scans s;
    const CardFingerprint print{std::nullopt, 3, 3000, QStringLiteral("0123456789abcdef")};
    const auto record = [&](const QString &name, std::optional<CardFingerprint> fingerprint, int endedAt, bool verified) {
        CardRecord r;
        r.id = QUuid::createUuid();
        r.cardName = name;
        r.fingerprint = fingerprint;
        r.destinations = {QStringLiteral("/backup/") + name};
        r.mhlFiles = {r.destinations[0] + QStringLiteral("/x.mhl")};
        r.start = QDateTime::fromSecsSinceEpoch(1'765'000'000, Qt::UTC);
        r.end = r.start.addSecs(endedAt);
        FileRecord f;
        f.relPath = QStringLiteral("C0001.MP4");
        f.status = verified ? FileStatus::verified : FileStatus::failed;
        r.files = {f};
        return r;
    };
    s.history.history = {record("first", print, 10, true), record("latest", print, 30, true),
                         record("failed later", print, 50, false),
                         record("other card", CardFingerprint{std::nullopt, 3, 3000, QStringLiteral("fedcba9876543210")}, 60, true),
                         record("no print", std::nullopt, 70, true)};
    s.walks.prints.insert(kA, print);
    s.walks.prints.insert(kB, CardFingerprint{std::nullopt, 1, 1, QStringLiteral("1111111111111111")});

    EXPECT_EQ(s.scans.copiedBefore(kA), nullptr);   // not scanned yet
    s.scans.scan(kA, false);
    s.scans.scan(kB, false);
    ASSERT_TRUE(s.done(kA) && s.done(kB));
    const CardRecord *before = s.scans.copiedBefore(kA + QStringLiteral("/"));
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->cardName, "latest");
    EXPECT_EQ(s.scans.copiedBefore(kB), nullptr);
}
