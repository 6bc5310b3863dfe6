#include "platform/VolumeInfo.h"
#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr int64_t kGB = 1'000'000'000;

struct Case {
    const char *what;
    const char *name;
    QStringList topLevel;   // folders made at the volume's root; a name ending in "*" is a file
    int64_t total;
    bool removable;
    bool local;
    bool cardLike;
};

const Case kCases[] = {
    {"4 TB removable drive holding DCIM", "BIGDRIVE", {"DCIM"}, 4000 * kGB, true, true, false},
    {"removable volume reporting no capacity", "A001", {"DCIM"}, 0, true, true, false},
    {"empty removable local volume named A001", "A001", {}, 64 * kGB, true, true, true},
    {"letter and three digits start the name", "b123_extra", {}, 64 * kGB, true, true, true},
    {"A01: too few digits", "A01", {}, 64 * kGB, true, true, false},
    {"0A01: a digit first", "0A01", {}, 64 * kGB, true, true, false},
    {"0A01 holding PRIVATE", "0A01", {"PRIVATE"}, 64 * kGB, true, true, true},
    {"top-level dcim in lower case", "SDCARD", {"dcim"}, 64 * kGB, true, true, true},
    {"top-level A001_C001.RDM", "SDCARD", {"A001_C001.RDM"}, 64 * kGB, true, true, true},
    {"a file named like a camera folder still counts", "SDCARD", {"M4Root*"}, 64 * kGB, true, true, true},
    {"unrelated folders only", "SDCARD", {"Photos", "DCIM2"}, 64 * kGB, true, true, false},
    {"not removable", "A001", {"DCIM"}, 64 * kGB, false, true, false},
    {"not local", "A001", {"DCIM"}, 64 * kGB, true, false, false},
    {"exactly 2.2 TB", "SDCARD", {"CONTENTS"}, 2'200'000'000'000, true, true, true},
    {"one byte over 2.2 TB", "A001", {"CONTENTS"}, 2'200'000'000'001, true, true, false},
    {"one byte", "SDCARD", {"XDROOT"}, 1, true, true, true},
};

} // namespace

TEST(VolumeInfo, CameraCardTest)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        for (const QString &entry : c.topLevel) {
            if (entry.endsWith(u'*'))
                writeFile(root.filePath(entry.chopped(1)), "x");
            else
                ASSERT_TRUE(QDir(root.path()).mkdir(entry));
        }
        EXPECT_EQ(VolumeInfo::looksLikeCard(root.path(), QString::fromUtf8(c.name), c.total, c.removable, c.local), c.cardLike);
    }
}

TEST(VolumeInfo, UnlistableTopLevelFindsNoCameraFolder)
{
    QTemporaryDir root;
    writeFile(root.filePath("SDCARD"), "a file, not a folder");
    EXPECT_FALSE(VolumeInfo::looksLikeCard(root.filePath("SDCARD"), "SDCARD", 64 * kGB, true, true));
    EXPECT_FALSE(VolumeInfo::looksLikeCard(root.filePath("gone"), "gone", 64 * kGB, true, true));
}

// A drive is named by its volume, the innermost that holds the folder; a folder on no volume
// listed (the system's disk) by its own name. The automatic start's countdown says these names.
TEST(VolumeInfo, DriveNameIsTheVolumesElseTheFolders)
{
    const std::vector<VolumeInfo> volumes{{"/media/lin/RAID1", "RAID1"},
                                          {"/media/lin/SHUTTLE", "SHUTTLE"},
                                          {"/media/lin/RAID1/nested", "INNER"},
                                          {"/media/lin/NONAME", ""},
                                          {"/", "system"}};
    struct Case {
        const char *folder;
        const char *name;
    };
    const Case cases[] = {
        {"/media/lin/RAID1/Backups", "RAID1"},
        {"/media/lin/SHUTTLE/Backups", "SHUTTLE"},
        {"/media/lin/SHUTTLE/Backups/", "SHUTTLE"},
        {"/media/lin/RAID1", "RAID1"},
        {"/media/lin/RAID1/nested/Backups", "INNER"},
        {"/media/lin/RAID10/Backups", "Backups"},   // a longer name, not inside RAID1
        {"/media/lin/NONAME/Backups", "Backups"},
        {"/home/lin/Backups", "Backups"},           // "/" never names a folder
        {"/home/lin/Backups/", "Backups"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VolumeInfo::driveName(volumes, QString::fromUtf8(c.folder)), QString::fromUtf8(c.name)) << c.folder;
    EXPECT_EQ(VolumeInfo::holding(volumes, "/media/lin/RAID1/nested/x")->name, "INNER");
    EXPECT_EQ(VolumeInfo::holding(volumes, "/home/lin"), nullptr);
}

// A record keeps the disk a backup is on by its drive, whatever folders lead to it and wherever
// the drive is mounted; two drives of one label are told apart by where they are mounted.
TEST(VolumeInfo, ADiskIsNamedByItsDriveAndTwoOfOneLabelByTheirMountPoints)
{
    const std::vector<VolumeInfo> volumes{{"/tmp/zelk-test/fuse/bk3", "BK3"},
                                          {"/srv/a/SSD", "T7"},
                                          {"/srv/b/SSD", "T7"},
                                          {"/media/lin/NONAME", ""},
                                          {"/", "system"}};
    struct Case {
        const char *folder;
        const char *disk;
    };
    const Case cases[] = {
        {"/tmp/zelk-test/fuse/bk3/Film/2026-12-17/A001", "BK3"},   // project and date folders
        {"/tmp/zelk-test/fuse/bk3", "BK3"},
        {"/srv/a/SSD/Film/A001", "/srv/a/SSD"},
        {"/srv/b/SSD/Film/A001", "/srv/b/SSD"},
        {"/media/lin/NONAME/A001", ""},   // no name to keep: the views name it from its path
        {"/home/lin/Backups/A001", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VolumeInfo::diskName(volumes, QString::fromUtf8(c.folder)), QString::fromUtf8(c.disk)) << c.folder;
}
