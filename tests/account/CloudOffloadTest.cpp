#include "account/CloudOffload.h"

#include "DriveGuard.h"
#include "LoopVolume.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

CardRecord record(int destinations)
{
    CardRecord r;
    r.id = QUuid::createUuid();
    r.projectName = QStringLiteral("My Film");
    r.cardName = QStringLiteral("A001");
    r.start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    r.end = r.start.addSecs(90);
    r.hostName = QStringLiteral("dit-cart");
    for (int i = 0; i < destinations; ++i) {
        r.destinations.append(QStringLiteral("/media/dit/Shuttle %1/Roll/A001").arg(i));
        r.mhlFiles.append(QStringLiteral("m%1.mhl").arg(i));
    }
    FileRecord good, bad;
    good.relPath = QStringLiteral("CLIP/A.MXF"), good.status = FileStatus::verified;
    bad.relPath = QStringLiteral("CLIP/B.MXF"), bad.status = FileStatus::failed;
    r.files = {good, bad};
    r.totalBytes = 1234;
    return r;
}

const CloudOffload::VolumeNames kNoNames = [](const QString &) { return QString(); };

} // namespace

TEST(CloudOffload, StartRoundsHalfAMillisecondAwayFromZero)
{
    EXPECT_EQ(CloudOffload::startedAtMillis(1'700'000'000.0625), 1'700'000'000'063);
    EXPECT_EQ(CloudOffload::startedAtMillis(-1.0005), -1001);
}

TEST(CloudOffload, BuiltFromARecord)
{
    CardRecord r = record(10);
    r.end = r.start.addSecs(-5);
    const CloudOffload s = CloudOffload::make(r, kNoNames, QString());
    EXPECT_EQ(s.startedAt, 1'700'000'000'000);
    EXPECT_EQ(s.elapsedSec, 0);
    EXPECT_EQ(s.copies, 10);
    ASSERT_EQ(s.destinations.size(), 8);
    EXPECT_EQ(s.destinations.first(), QStringLiteral("Shuttle 0"));
    EXPECT_EQ(s.fileCount, 2);
    EXPECT_EQ(s.failedCount, 1);
    EXPECT_FALSE(s.success);
    EXPECT_EQ(s.machine, QStringLiteral("dit-cart"));  // the platform named no computer
    EXPECT_FALSE(s.projectId);

    const CloudOffload none = CloudOffload::make(record(0), kNoNames, QStringLiteral("Cart"));
    EXPECT_EQ(none.copies, 0);
    EXPECT_TRUE(none.destinations.isEmpty());
    EXPECT_EQ(none.machine, QStringLiteral("Cart"));
}

TEST(CloudOffload, DiskNamesByVolumeThenMountBaseThenFolder)
{
    const CloudOffload::VolumeNames named = [](const QString &folder) {
        return folder.startsWith(QStringLiteral("/srv/raid")) ? QStringLiteral("RAID 1") : QString();
    };
    struct Case { const char *path; const char *name; };
    const Case cases[] = {
        {"/media/dit/Shuttle 3/Roll/A001", "Shuttle 3"},
        {"/run/media/dit/T7/A001", "T7"},
        {"/mnt/Backup/Day 1/A001", "Backup"},
        {"/srv/raid/Roll/A001", "RAID 1"},
        {"/home/dit/Copies/A001", "Copies"},
        {"/A001", "磁盘"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CloudOffload::diskName(QString::fromUtf8(c.path), named), QString::fromUtf8(c.name));
    }
}

TEST(CloudOffload, DestinationOnALabelledVolumeIsNamedByTheLabel)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume vol(LoopVolume::Kind::ext4);
    ASSERT_TRUE(vol.ok()) << vol.error().toStdString();
    ASSERT_EQ(QProcess::execute(QStringLiteral("e2label"), {vol.devicePath(), QStringLiteral("SHUTTLE7")}), 0);
    ASSERT_TRUE(vol.mount()) << vol.error().toStdString();
    {
        DriveTouch touch("the test's own backup folder on its labelled drive");
        ASSERT_TRUE(QDir().mkpath(vol.mountPoint() + QStringLiteral("/Day 1/A001")));
    }
    const QString dest = vol.mountPoint() + QStringLiteral("/Day 1/A001");
    EXPECT_EQ(CloudOffload::diskName(dest, CloudOffload::mountedVolumeNames()), QStringLiteral("SHUTTLE7"));
}

TEST(CloudOffload, JsonKeepsEveryKeyAndRefusesAMissingRequiredOne)
{
    CloudOffload s = CloudOffload::make(record(2), kNoNames, QStringLiteral("Cart"));
    QJsonObject o = toJson(s);
    EXPECT_EQ(o.size(), 15);  // the optional keys are left out when absent; the failed file's reason is there
    EXPECT_EQ(o.value(QStringLiteral("id")).toString(), s.id.toString(QUuid::WithoutBraces).toUpper());
    auto back = cloudOffloadFromJson(o);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, s);

    s.projectId = QUuid::createUuid();
    s.accountName = QStringLiteral("Ann");
    back = cloudOffloadFromJson(toJson(s));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, s);

    o.insert(QStringLiteral("id"), s.id.toString(QUuid::WithoutBraces).toLower());
    EXPECT_TRUE(cloudOffloadFromJson(o).ok());  // either case reads
    for (const char *key : {"machine", "startedAt", "destinations", "success"}) {
        SCOPED_TRACE(key);
        QJsonObject missing = o;
        missing.remove(QLatin1StringView(key));
        EXPECT_FALSE(cloudOffloadFromJson(missing).ok());
    }
    QJsonObject wrong = o;
    wrong.insert(QStringLiteral("fileCount"), 1.5);
    EXPECT_FALSE(cloudOffloadFromJson(wrong).ok());
}

// A copy whose backups were written and compared but not all read back from their drives is
// never a success in its summary, which names the disks not read back; a record of an earlier
// version that said so only in its reasons gives the same summary, and a summary without the
// key, as earlier versions sent, reads as before.
TEST(CloudOffload, ACopyNotReadBackFromADriveIsNoSuccessAndNamesTheDisk)
{
    CardRecord r = record(2);
    r.files.pop_back();   // every file compared equal
    r.files[0].status = FileStatus::compared;
    r.unreadDestinations = QStringList{r.destinations[1]};
    r.notReadBack = QStringList{r.destinations[1] + QStringLiteral("：") + notReadBackText(QStringLiteral("/dev/sdb1"))};
    CardRecord earlier = r;
    earlier.files[0].status = FileStatus::verified;
    earlier.unreadDestinations.reset();
    CardRecord cardOnly = earlier;   // the card's second read, not a backup
    cardOnly.notReadBack = QStringList{QStringLiteral("/media/dit/A001：") + notReadAgainText(QStringLiteral("/dev/sdc1"))};
    CardRecord proven = earlier;
    proven.notReadBack.reset();

    struct Case { const char *name; const CardRecord &record; bool success; std::optional<QStringList> unread; };
    const Case cases[] = {
        {"this version", r, false, QStringList{QStringLiteral("Shuttle 1")}},
        {"an earlier version", earlier, false, QStringList{QStringLiteral("Shuttle 1")}},
        {"the card's second read", cardOnly, false, std::nullopt},
        {"read back", proven, true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CloudOffload s = CloudOffload::make(c.record, kNoNames, QStringLiteral("Cart"));
        EXPECT_EQ(s.failedCount, 0);
        EXPECT_EQ(s.success, c.success);
        EXPECT_EQ(s.notReadBack, c.unread);
        const QJsonObject o = toJson(s);
        EXPECT_EQ(o.contains(QStringLiteral("notReadBack")), c.unread.has_value());
        auto back = cloudOffloadFromJson(o);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, s);
    }
    QJsonObject bad = toJson(CloudOffload::make(r, kNoNames, QStringLiteral("Cart")));
    bad.insert(QStringLiteral("notReadBack"), QJsonArray{1});
    EXPECT_FALSE(cloudOffloadFromJson(bad).ok());
    bad.insert(QStringLiteral("notReadBack"), QJsonValue::Null);
    EXPECT_TRUE(cloudOffloadFromJson(bad).ok());
}

// A summary says which card and which folders, and why the card did not pass, as the card's own
// row says it; with them a teammate counts a card copied again into the same folders once. A
// summary of an earlier version, without them, and one whose later keys this version can't
// read, still load and count on their own.
TEST(CloudOffload, ASummarySaysWhichCardAndFoldersAndWhy)
{
    CardRecord r = record(2);
    r.destinations = {QStringLiteral("/media/dit/Shuttle/Roll/A001"), QStringLiteral("/srv/raid/Roll/A001")};
    r.fingerprint = CardFingerprint{QUuid::createUuid(), 2, 1234, QStringLiteral("0123456789abcdef")};
    for (int i = 0; i < 30; ++i) {
        FileRecord f;
        f.relPath = QStringLiteral("CLIP/F%1.MXF").arg(i), f.status = FileStatus::failed, f.error = QString(400, u'x');
        r.files.push_back(f);
    }
    // /srv/raid is a drive with a UUID; /media/dit/Shuttle answers no volume.
    const CloudOffload::DriveRoots roots = [](const QString &path) -> std::optional<CloudOffload::DriveRoot> {
        if (path.startsWith(QStringLiteral("/srv/raid/")))
            return CloudOffload::DriveRoot{QStringLiteral("/srv/raid"), QStringLiteral("9F2C-UUID")};
        return std::nullopt;
    };
    const CloudOffload s = CloudOffload::make(r, kNoNames, QStringLiteral("Cart"), roots);
    EXPECT_EQ(s.fingerprint, r.fingerprint);
    EXPECT_EQ(s.folders, (QList<CloudOffload::BackupFolder>{{"Shuttle", "Roll/A001"}, {"9F2C-UUID", "Roll/A001"}}));
    ASSERT_TRUE(s.reasons);
    // 31 failed files: the first 20 are named, each why cut short; the count says all of them.
    EXPECT_EQ(s.failedCount, 31);
    EXPECT_EQ(std::count_if(s.reasons->begin(), s.reasons->end(), [](const auto &x) { return x.kind == u"failedFile"; }), 20);
    EXPECT_EQ(s.reasons->at(1).why.size(), CloudOffload::kMaxReasonText);
    EXPECT_EQ(s.reasons->at(0).where, QStringLiteral("CLIP/B.MXF"));
    auto back = cloudOffloadFromJson(toJson(s));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, s);

    // Where each backup folder lies when no drive is known for it.
    for (const auto &[path, drive, folder] : {std::tuple{"/media/u/T7/A/A001", "T7", "A/A001"},
                                              std::tuple{"/run/media/u/T7/A001", "T7", "A001"},
                                              std::tuple{"/mnt/raid/A001", "raid", "A001"},
                                              std::tuple{"/home/u/Backups/A001", "", "/home/u/Backups/A001"}}) {
        const CloudOffload::BackupFolder f = CloudOffload::backupFolder(QString::fromLatin1(path), {});
        EXPECT_EQ(f, (CloudOffload::BackupFolder{QString::fromLatin1(drive), QString::fromLatin1(folder)})) << path;
    }

    // A run and its resume into the same folders count once, by the resume; an earlier
    // version's summary, a copy into other folders and an unreadable later key each count.
    CardRecord resumedRecord = r;
    resumedRecord.id = QUuid::createUuid(), resumedRecord.start = r.start.addSecs(600);
    const CloudOffload resumed = CloudOffload::make(resumedRecord, kNoNames, QStringLiteral("Cart"), roots);
    CardRecord elsewhereRecord = r;
    elsewhereRecord.destinations = {QStringLiteral("/media/dit/Other/Roll/A001")};
    const CloudOffload elsewhere = CloudOffload::make(elsewhereRecord, kNoNames, QStringLiteral("Cart"), roots);
    QJsonObject earlierJson = toJson(s);
    earlierJson.remove(QStringLiteral("fingerprint"));
    earlierJson.remove(QStringLiteral("folders"));
    QJsonObject oddJson = toJson(s);
    oddJson.insert(QStringLiteral("folders"), QJsonArray{QJsonObject{{"drive", 7}}});
    const auto earlier = cloudOffloadFromJson(earlierJson), odd = cloudOffloadFromJson(oddJson);
    ASSERT_TRUE(earlier.ok() && odd.ok());
    EXPECT_FALSE(odd->folders);
    const std::vector<CloudOffload> list{s, resumed, elsewhere, *earlier, *odd};
    EXPECT_EQ(countedRuns(CloudOffload::identities(list)), (std::vector<size_t>{1, 2, 3, 4}));

    // Runs of one copy that started in the same second: a summary that failed counts over one that
    // passed in either order, on either side; of this computer's own records the later one counts.
    CopyIdentity passed = CloudOffload::identities({resumed})[0], failed = passed;
    passed.failed = false, failed.failed = true;
    CopyIdentity mine = passed, mineFailed = failed;
    mine.local = mineFailed.local = true;
    const struct {
        const char *what;
        std::vector<CopyIdentity> runs;
        size_t counted;
    } ties[] = {
        {"failed summary first", {failed, passed}, 0},
        {"failed summary last", {passed, failed}, 1},
        {"own passed record, then a failed summary", {mine, failed}, 1},
        {"failed summary, then an own passed record", {failed, mine}, 0},
        {"own failed record, then its own resume", {mineFailed, mine}, 1},
        {"own passed record, then an own failed one", {mine, mineFailed}, 1},
    };
    for (const auto &t : ties)
        EXPECT_EQ(countedRuns(t.runs), std::vector<size_t>{t.counted}) << t.what;
}
