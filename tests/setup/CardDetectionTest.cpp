/*
 * Checks the decisions made about a folder or card before a copy starts: whether it may be a
 * source or a destination, whether a drive can take backups, which volumes count as cards, and
 * whether a card was copied before. Most tests pass hand-made paths, volume lists and records
 * straight to the functions and compare the returned outcome or sentence. Two tests need a real
 * ext4 loop volume and skip themselves where none is available. The last one chains the steps,
 * since the mounted path, the volume list, the scan and the copy's record each feed the next
 * check.
 */
#include "setup/CardDetection.h"
#include "ExternalTools.h"
#include "DriveGuard.h"
#include "LoopVolume.h"
#include "OffloadEngine.h"
#include "TestFiles.h"
#include "WaitFor.h"
#include "platform/MountMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Outcome = FolderChoice::Outcome;

// One row of kChoices: a folder offered, what is already chosen, and the expected answer. The
// alert is empty unless the outcome is refuse.
struct ChoiceCase {
    const char *what;
    bool asSource;           // addSource, else addDestination
    const char *url;         // below the test folder
    QStringList sources;     // below the test folder, as the model holds them
    QStringList destinations;
    Outcome outcome;
    const char *folder;      // below the test folder; the folder added or refused
    const char *alert;
};

// A folder already in its own list is ignored silently, while one in the opposite list is refused
// with a sentence. Spelling must not matter: "A001/." and "B/../A001/" both come down to "A001"
// before they are compared, so neither gets past the lists.
const ChoiceCase kChoices[] = {
    {"a card folder", true, "A001/", {}, {}, Outcome::add, "A001", ""},
    {"the same folder twice", true, "A001/.", {"A001"}, {}, Outcome::ignore, "A001", ""},
    {"a file", true, "notes.txt", {}, {}, Outcome::ignore, "notes.txt", ""},
    {"a missing folder", true, "gone", {}, {}, Outcome::ignore, "gone", ""},
    {"a destination as source, written with a slash", true, "B/", {}, {"B"}, Outcome::refuse, "B",
     "“B” 已经是目的地，不能同时作为源。"},
    {"a source folder as destination", false, "A001", {"A001"}, {"B"}, Outcome::refuse, "A001",
     "“A001” 已经是源素材卡，不能同时作为目的地。"},
    {"a source folder as destination, written with a slash", false, "B/../A001/", {"A001"}, {}, Outcome::refuse, "A001",
     "“A001” 已经是源素材卡，不能同时作为目的地。"},
    {"a destination folder", false, "D/", {}, {}, Outcome::add, "D", ""},
    {"the same destination with a slash", false, "D/", {}, {"D"}, Outcome::ignore, "D", ""},
    {"a file as destination", false, "notes.txt", {}, {}, Outcome::ignore, "notes.txt", ""},
};

// Joins names to the base as they stand, with no cleaning, so {"A001"} gives base/A001 and an
// empty list stays empty.
QStringList below(const QString &base, const QStringList &names)
{
    QStringList out;
    for (const QString &n : names)
        out << base + u'/' + n;
    return out;
}

// Builds a history record with one file. The defaults describe a successful copy, with one
// manifest for its one destination; 2 destinations with 1 manifest give /backup/0 and /backup/1
// but a manifest in /backup/0 alone, which makes the copy incomplete.
CardRecord record(const char *id, const CardFingerprint &fp, const char *end, int destinations = 1, int manifests = 1,
                  bool failedFile = false)
{
    CardRecord r;
    r.id = QUuid(QString::fromLatin1(id));
    r.fingerprint = fp;
    r.end = QDateTime::fromString(QString::fromLatin1(end), Qt::ISODate);
    for (int i = 0; i < destinations; ++i)
        r.destinations << QStringLiteral("/backup/%1").arg(i);
    for (int i = 0; i < manifests; ++i)
        r.mhlFiles << QStringLiteral("/backup/%1/A001.mhl").arg(i);
    FileRecord f;
    f.relPath = QStringLiteral("DCIM/C0001.MP4");
    f.status = failedFile ? FileStatus::failed : FileStatus::verified;
    r.files.push_back(f);
    return r;
}

} // namespace

TEST(CardDetection, SourcesAndDestinationsAreOneStandardizedFolderEach)
{
    QTemporaryDir dir;
    // The expected paths are built on the canonical base, so they still compare equal if the
    // temporary folder is reached through a link.
    const QString base = QDir(dir.path()).canonicalPath();
    // The row with "gone" depends on that folder not being made here.
    for (const char *d : {"A001", "B", "D"})
        ASSERT_TRUE(QDir(base).mkdir(QString::fromLatin1(d)));
    writeFile(base + "/notes.txt", "not a folder");

    for (const ChoiceCase &c : kChoices) {
        SCOPED_TRACE(c.what);
        const QString url = base + u'/' + QString::fromUtf8(c.url);
        const QStringList sources = below(base, c.sources), destinations = below(base, c.destinations);
        const FolderChoice got = c.asSource ? chooseSource(url, sources, destinations)
                                            : chooseDestination(url, sources, destinations);
        EXPECT_EQ(got.outcome, c.outcome);
        // Checked for ignored and refused rows too: the answer carries the cleaned folder even
        // when nothing is to be added.
        EXPECT_EQ(got.folder, base + u'/' + QString::fromUtf8(c.folder));
        EXPECT_EQ(got.alert, QString::fromUtf8(c.alert));
    }
}

TEST(CardDetection, SystemFoldersAndFoldersNoOneCanWriteNeverTakeBackups)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("drive/Day 1"));
    // The link must come after mkpath, which makes the drive folder it sits in.
    QFile::link(QStringLiteral("/etc"), dir.filePath("drive/looks-like-a-folder"));
    struct Case {
        QString folder;
        QString refusal;   // empty: it may take backups
    };
    // The sentence names the cleaned path, so "/etc/" is reported as "/etc". The link is refused
    // for where it leads, yet is named by its own path, the one the user picked.
    const Case cases[] = {
        {"/", "“/” 是系统文件夹，不能作为备份位置。"},
        {"/bin", "“/bin” 是系统文件夹，不能作为备份位置。"},
        {"/usr/local/share", "“/usr/local/share” 是系统文件夹，不能作为备份位置。"},
        {"/etc/", "“/etc” 是系统文件夹，不能作为备份位置。"},
        {"/home", "“/home” 是系统文件夹，不能作为备份位置。"},
        {"/media", "“/media” 是系统文件夹，不能作为备份位置。"},
        {"/proc/self", "“/proc/self” 是系统文件夹，不能作为备份位置。"},
        {dir.filePath("drive/looks-like-a-folder"),
         "“" + dir.filePath("drive/looks-like-a-folder") + "” 是系统文件夹，不能作为备份位置。"},
        {dir.filePath("drive/Day 1"), ""},
        {dir.filePath("drive"), ""},
    };
    // A folder to be made on a writable drive may take them.
    EXPECT_EQ(backupFolderRefusal(dir.filePath("drive/Day 2/A001")), QString());
    // A path that does not exist yet is still judged by where it would lie, here below /usr.
    EXPECT_EQ(backupFolderRefusal("/usr/not/made/yet"), QStringLiteral("“/usr/not/made/yet” 是系统文件夹，不能作为备份位置。"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        EXPECT_EQ(backupFolderRefusal(c.folder), c.refusal);
        // The same sentence when it is added as a destination, and nothing is added.
        const FolderChoice choice = chooseDestination(c.folder, {}, {});
        // The expected outcome follows from the refusal: an empty sentence means add, any other
        // means refuse.
        EXPECT_EQ(choice.outcome, c.refusal.isEmpty() ? Outcome::add : Outcome::refuse);
        EXPECT_EQ(choice.alert, c.refusal);
    }
}

TEST(CardDetection, AReadOnlyDriveTakesNoBackups)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume drive(LoopVolume::Kind::ext4);
    ASSERT_TRUE(drive.mount()) << drive.error().toStdString();
    DriveTouch touch("the rules the app asks off the window's thread, asked here directly");
    ASSERT_TRUE(QDir().mkpath(drive.mountPoint() + "/Day 1"));
    EXPECT_EQ(backupFolderRefusal(drive.mountPoint() + "/Day 1"), QString());
    // Remounting the same drive leaves its folder in place, so the read-only state is the one
    // thing that differs between the answer before and the answer after.
    ASSERT_EQ(runTool("mount", {"-o", "remount,ro", drive.mountPoint()}).exitCode, 0);
    EXPECT_EQ(backupFolderRefusal(drive.mountPoint() + "/Day 1"), QStringLiteral("“Day 1” 所在的盘是只读的，不能作为备份位置。"));
    EXPECT_EQ(chooseDestination(drive.mountPoint(), {}, {}).outcome, Outcome::refuse);
}

TEST(CardDetection, EjectAlertNamesTheFolder)
{
    // The slash at the end must not leave the name empty, and the system's message is passed on
    // unchanged.
    EXPECT_EQ(ejectAlert("/media/u/A001/", "Device is busy"), "无法弹出 “A001”：Device is busy");
}

TEST(CardDetection, CardNameIsTheVolumeNameElseTheFolderName)
{
    const std::vector<VolumeInfo> volumes{{"/media/u/disk", "A001", 64, 32, true, false, true}};
    EXPECT_EQ(cardNameFor("/media/u/disk", volumes), "A001");
    // The volume's name belongs to its root alone; a folder inside it goes by its own name.
    EXPECT_EQ(cardNameFor("/media/u/disk/DCIM", volumes), "DCIM");
}

TEST(CardDetection, DetectedCardsLeaveOutSourcesAndDestinations)
{
    // SHUTTLE is the one volume whose last field, cardLike, is false.
    const std::vector<VolumeInfo> volumes{
        {"/media/u/A001", "A001", 64, 32, true, false, true},
        {"/media/u/B002", "B002", 64, 32, true, false, true},
        {"/media/u/SHUTTLE", "SHUTTLE", 64, 32, true, false, false},
        {"/media/u/C003", "C003", 64, 32, true, true, true},
    };
    const auto cards = detectedCards(volumes, {"/media/u/A001"}, {"/media/u/B002", "/media/u/SHUTTLE"});
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].name, "C003");
    // With nothing chosen, A001, B002 and C003 remain: SHUTTLE is left out even when it is no
    // destination, because it is not like a card.
    EXPECT_EQ(detectedCards(volumes, {}, {}).size(), 3u);
}

TEST(CardDetection, DuplicateIsTheLatestSuccessfulCopyWithTheSameFingerprint)
{
    const CardFingerprint card{QUuid("{0b5c3e0e-1d7e-4a53-9a52-1f0ad1a0c001}"), 2, 300, "0123456789abcdef"};
    CardFingerprint other = card;
    // Differs from card in the layout hash alone, so its later record of 1 June must not be taken
    // for a copy of card.
    other.layoutHash = "fedcba9876543210";
    const CardFingerprint empty{std::nullopt, 0, 0, "ef46db3751d8e999"};
    const char *a = "{00000000-0000-0000-0000-00000000000a}", *b = "{00000000-0000-0000-0000-00000000000b}",
               *c = "{00000000-0000-0000-0000-00000000000c}", *d = "{00000000-0000-0000-0000-00000000000d}";

    // For card, the records of 3 and 4 May are newer but unsuccessful, so the latest that counts
    // is d of 2 May, ahead of a of 1 May. The ids b and c are used twice; the fingerprint tells
    // those records apart.
    const std::vector<CardRecord> history{
        record(a, card, "2026-05-01T10:00:00Z"),
        record(b, card, "2026-05-03T10:00:00Z", 2, 1),          // a manifest missing
        record(c, card, "2026-05-04T10:00:00Z", 1, 1, true),    // a file failed
        record(d, card, "2026-05-02T10:00:00Z"),
        record(b, other, "2026-06-01T10:00:00Z"),
        record(c, empty, "2026-06-02T10:00:00Z"),
    };
    const CardRecord *dup = duplicateRecord(CardScan{card, CardScan::Stats{2, 300}}, history);
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->id, QUuid(d));

    // A card without files is matched by its fingerprint like any other, here to the record of 2
    // June.
    const CardRecord *emptyDup = duplicateRecord(CardScan{empty, CardScan::Stats{0, 0}}, history);
    ASSERT_TRUE(emptyDup);
    EXPECT_EQ(emptyDup->id, QUuid(c));

    EXPECT_FALSE(duplicateRecord(CardScan{std::nullopt, CardScan::Stats{2, 300}}, history));   // measured only
    EXPECT_FALSE(duplicateRecord(std::nullopt, history));
    // With just the two unsuccessful copies to look through, there is no duplicate.
    EXPECT_FALSE(duplicateRecord(CardScan{card, {}}, {history[1], history[2]}));

    // Equal ends: the first of them.
    const std::vector<CardRecord> tie{record(a, card, "2026-05-01T10:00:00Z"), record(b, card, "2026-05-01T10:00:00Z")};
    // The scan's stats are left empty and the record is still found: the match does not need them.
    EXPECT_EQ(duplicateRecord(CardScan{card, {}}, tie)->id, QUuid(a));
}

// The road of a card before any copy: mounted, listed, detected, scanned, and recognised as a
// card copied before.
TEST(CardDetection, AMountedCardIsDetectedScannedAndKnownWhenCopiedBefore)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume card(LoopVolume::Kind::ext4);
    ASSERT_TRUE(card.ok()) << card.error().toStdString();
    // The label is written before the volume is mounted, and is the name the volume list must
    // report further down.
    ASSERT_EQ(runTool("e2label", {card.devicePath(), "A001"}).exitCode, 0);

    // The monitor has to be running before the mount, or the mount would go by unseen.
    SystemMountMonitor monitor;
    if (!monitor.start())
        GTEST_SKIP() << "libmount cannot watch the mount table here";
    const QString at = card.defaultMountPoint();
    int mounts = 0;
    // Counts this card's mount point alone, so another drive mounted meanwhile does not disturb
    // the count.
    QObject::connect(&monitor, &MountMonitor::mounted, [&](const QString &p) { mounts += p == at; });
    ASSERT_TRUE(card.mount()) << card.error().toStdString();
    // The clips are written after mounting; earlier, they would land in the folder underneath
    // instead of on the card.
    writeFile(at + "/DCIM/100MSDCF/C0001.MP4", randomBytes(50000));
    writeFile(at + "/DCIM/100MSDCF/C0002.MP4", randomBytes(7000, 7));
    ASSERT_TRUE(waitFor([&] { return mounts > 0; }));
    // The condition never holds, so this just lets time pass for a second signal to arrive; one
    // mount must be announced exactly once.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(mounts, 1);

    SystemVolumeProvider provider;
    std::vector<VolumeInfo> volumes;
    {
        DriveTouch touch("the test lists the volumes on its own thread (the app lists them off the window's)");
        volumes = provider.volumes();
    }
    const std::vector<VolumeInfo> cards = detectedCards(volumes, {}, {});
    const auto it = std::find_if(cards.begin(), cards.end(), [&](const VolumeInfo &v) { return v.url == at; });
    ASSERT_NE(it, cards.end());
    EXPECT_EQ(it->name, "A001");
    EXPECT_EQ(cardNameFor(at, volumes), "A001");

    CardScanner scanner;
    std::optional<CardScan> scan;
    // Connected before the scan starts, so that its result cannot be missed.
    QObject::connect(&scanner, &CardScanner::finished, [&](const QString &p, const CardScan &s) { if (p == at) scan = s; });
    ASSERT_TRUE(scanner.start(at));
    ASSERT_TRUE(waitFor([&] { return scan.has_value(); }));
    ASSERT_TRUE(scan->fingerprint);
    // Two clips, 50000 + 7000 = 57000 bytes.
    EXPECT_EQ(scan->stats, (CardScan::Stats{2, 57000}));
    EXPECT_FALSE(duplicateRecord(scan, {}));

    // Copied once: the same card is now a duplicate of that copy.
    QTemporaryDir backup;
    OffloadEngine engine;
    DriveTouch touch("the test copies the card itself, as offloadctl would, to have a record of it");
    // One destination and one manifest format, so that the record can pass as a successful copy in
    // duplicateRecord.
    auto copied = engine.run({at, "A001", std::nullopt}, {backup.path()}, "Project",
                             OffloadOptions(false, {}, ManifestFormat::mhl11, std::nullopt));
    ASSERT_TRUE(copied) << copied.error().message.toStdString();
    const std::vector<CardRecord> history{*copied};
    // The scan made before the copy is reused: its fingerprint and the one the engine put in the
    // record must agree, or a copied card would not be recognised.
    const CardRecord *dup = duplicateRecord(scan, history);
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->id, copied->id);
}
