#include "platform/VolumeProvider.h"
#include "PlatformFiles.h"
#include "DriveGuard.h"
#include "ExternalTools.h"
#include "LoopVolume.h"
#include "TestFiles.h"
#include "WaitFor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// A sysfs tree with an internal SATA disk, a USB stick, a card reader reporting removable
// media, a built-in SD slot, a loop device and an encrypted volume on the USB stick.
void makeSysfs(const QString &sys)
{
    struct Device {
        const char *path;   // below devices/
        const char *dev;    // MAJ:MIN; empty for a whole disk that the table never names
        bool partition;
    };
    const Device devices[] = {
        {"pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1", "8:1", true},
        {"pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda2", "8:2", true},
        {"pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host1/target1:0:0/1:0:0:0/block/sdb/sdb1", "8:17", true},
        {"pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host1/target1:0:0/1:0:0:0/block/sdb/sdb2", "8:18", true},
        {"pci0000:00/0000:00:1f.2/ata2/host2/target2:0:0/2:0:0:0/block/sdc/sdc1", "8:33", true},
        {"pci0000:00/0000:00:1c.0/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0/mmcblk0p1", "179:1", true},
        {"virtual/block/loop7", "7:7", false},
        {"virtual/block/dm-1", "254:1", false},
    };
    for (const Device &d : devices) {
        const QString dir = sys + "/devices/" + d.path;
        ASSERT_TRUE(QDir().mkpath(dir));
        writeFile(dir + "/dev", QByteArray(d.dev) + '\n');
        QString disk = dir;
        if (d.partition) {
            writeFile(dir + "/partition", "1\n");
            disk = QFileInfo(dir).path();
        }
        writeFile(disk + "/removable", disk.endsWith("sdc") ? "1\n" : "0\n");
        const QString name = QFileInfo(dir).fileName();
        QDir().mkpath(sys + "/dev/block");
        QDir().mkpath(sys + "/class/block");
        QFile::link(dir, sys + "/dev/block/" + d.dev);
        QFile::link(dir, sys + "/class/block/" + name);
    }
    // The SD slot's disk says what kind of card it holds; the encrypted volume sits on sdb2.
    const QString mmc = sys + "/devices/pci0000:00/0000:00:1c.0/mmc_host/mmc0/mmc0:aaaa";
    writeFile(mmc + "/type", "SD\n");
    QFile::link(mmc, mmc + "/block/mmcblk0/device");
    QDir().mkpath(sys + "/devices/virtual/block/dm-1/slaves");
    QFile::link(sys + "/class/block/sdb2", sys + "/devices/virtual/block/dm-1/slaves/sdb2");
}

struct Expected {
    const char *mountPoint;   // below the test folder
    const char *name;
    bool removable;
    bool readOnly;
    bool local;
};

// libblkid's cache entry for a device, read at time (seconds since the epoch, as blkid writes it).
QByteArray blkidCacheEntry(const LoopVolume &card, const QString &time, const QString &uuid)
{
    return QStringLiteral("<device DEVNO=\"0x%1\" TIME=\"%2\" LABEL=\"SHUTTLE\" UUID=\"%3\" TYPE=\"exfat\">%4</device>\n")
        .arg(qulonglong(card.deviceNumber()), 4, 16, QLatin1Char('0'))
        .arg(time, uuid, card.devicePath())
        .toUtf8();
}

QString secondsFromNow(int seconds)
{
    return QString::number(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + seconds, 'f', 6);
}

// Gives the device's sysfs folder a time: the kernel gives it the time it is first looked at,
// and again whenever it makes it anew; the test sets it.
void setSysfsTime(const LoopVolume &card, int fromNow)
{
    struct timespec t[2];
    ::clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec += fromNow;
    t[1] = t[0];
    const QByteArray folder = QFile::encodeName(
        QStringLiteral("/sys/dev/block/%1:%2/loop").arg(major(card.deviceNumber())).arg(minor(card.deviceNumber())));
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.constData(), t, 0), 0) << std::strerror(errno);
}

} // namespace

TEST(VolumeProvider, ListsVolumesFromTheMountTableWithTheirKinds)
{
    QTemporaryDir dir;
    const QString t = dir.path();
    makeSysfs(t + "/sys");
    for (const char *m : {"home", "media/u/A001", "media/u/My Drive", "media/u/sd", "mnt/loop", "mnt/nas", "mnt/share",
                          "media/u/vault", "scratch", "stacked", "covered", "above/drive", "moved/drive"})
        ASSERT_TRUE(QDir().mkpath(t + "/" + m));
    // The USB stick's label as udev records it, and a record without a label for the reader.
    writeFile(t + "/udev/b8:17", "S:disk/by-label/A001\\x20CARD\nE:ID_FS_LABEL=A001_CARD\nE:ID_FS_LABEL_ENC=A001\\x20CARD\n");
    writeFile(t + "/udev/b8:33", "E:ID_FS_TYPE=exfat\n");
    QDir().mkpath(t + "/dev");
    const QByteArray T = QFile::encodeName(t);
    writeFile(t + "/mountinfo",
              "27 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
              "28 27 8:3 / /boot rw,relatime - ext4 /dev/sda3 rw\n"
              "29 28 8:4 / /boot/efi rw,relatime - vfat /dev/sda4 rw\n"
              "30 27 8:5 / /snap/core/123 ro,relatime - squashfs /dev/loop9 ro\n"
              "31 27 0:50 / " + T + "/home rw,relatime - btrfs /dev/sda2 rw,subvol=/@home\n"
              "32 27 8:17 / " + T + "/media/u/A001 rw,nosuid,nodev - fuseblk /dev/sdb1 rw,user_id=0\n"
              "33 27 8:33 / " + T + "/media/u/My\\040Drive ro,nosuid - exfat /dev/sdc1 rw\n"
              "34 27 179:1 / " + T + "/media/u/sd rw - exfat /dev/mmcblk0p1 rw\n"
              "35 27 7:7 / " + T + "/mnt/loop rw - ext4 /dev/loop7 rw\n"
              "36 27 0:60 / " + T + "/mnt/nas rw,relatime - nfs4 server:/export rw,vers=4.2\n"
              "37 27 0:61 / " + T + "/mnt/share rw,relatime - cifs //server/share rw\n"
              "38 27 0:22 / " + T + "/scratch rw - tmpfs tmpfs rw\n"
              "39 27 254:1 / " + T + "/media/u/vault rw - ext4 /dev/mapper/vault ro\n"
              "40 27 8:1 / " + T + "/stacked rw - ext4 /dev/sda1 rw\n"
              "41 40 7:7 / " + T + "/stacked rw - ext4 /dev/loop7 rw\n"
              "42 27 8:17 / " + T + "/gone rw - ext4 /dev/sdb1 rw\n"
              // Drives a tmpfs covers, on their own point and on a folder above theirs: not
              // listed, so never with the cover's sizes under the drive's name.
              "43 27 7:7 / " + T + "/covered rw - ext4 /dev/loop7 rw\n"
              "44 43 0:23 / " + T + "/covered rw - tmpfs tmpfs rw\n"
              "45 27 8:18 / " + T + "/above/drive rw - ext4 /dev/sdb2 rw\n"
              "46 27 0:24 / " + T + "/above rw - tmpfs tmpfs rw\n"
              // A tmpfs moved (mount --move) over a drive's parent keeps its earlier place in
              // the table: it covers the drive all the same.
              "47 27 0:25 / " + T + "/moved rw - tmpfs tmpfs rw\n"
              "48 27 8:18 / " + T + "/moved/drive rw - ext4 /dev/sdb2 rw\n");

    // The table's device numbers are real ones on this machine (a loop device attached by another
    // program may be 7:7): its labels are asked of this test's databases and record alone.
    struct OwnDatabases {
        explicit OwnDatabases(const QString &t)
        {
            PlatformFilesForTests::setDeviceDatabases(t + "/udev", t + "/by-uuid", t + "/blkid.tab", t + "/dev", false);
            PlatformFilesForTests::startAsNewRun(t + "/attachments.json");
        }
        ~OwnDatabases()
        {
            PlatformFilesForTests::setDeviceDatabases("/run/udev/data", "/dev/disk/by-uuid");
            PlatformFilesForTests::startAsNewRun({});
        }
    } own(t);
    SystemVolumeProvider provider({t + "/mountinfo", t + "/sys", t + "/udev", t + "/dev"});
    const Expected expected[] = {
        {"home", "home", false, false, true},                // internal btrfs, found through its source
        {"media/u/A001", "A001 CARD", true, false, true},    // USB, label from udev
        {"media/u/My Drive", "My Drive", true, true, true},  // removable flag, read-only mount
        {"media/u/sd", "sd", true, false, true},             // built-in SD slot
        {"mnt/loop", "loop", true, false, true},
        {"mnt/nas", "nas", false, false, false},
        {"mnt/share", "share", false, false, false},
        {"media/u/vault", "vault", true, true, true},        // encrypted, on the USB stick, superblock read-only
        {"stacked", "stacked", true, false, true},           // the upper of two mounts
    };
    // The shares are asked off this thread: they are listed once they answered.
    std::vector<MountedVolume> got;
    EXPECT_TRUE(waitFor([&] { return (got = provider.mountedVolumes()).size() == std::size(expected); }));
    ASSERT_EQ(got.size(), std::size(expected));
    for (size_t i = 0; i < got.size(); ++i) {
        const Expected &e = expected[i];
        SCOPED_TRACE(e.mountPoint);
        EXPECT_EQ(got[i].mount.mountPoint, t + "/" + e.mountPoint);
        EXPECT_EQ(got[i].name, QString::fromUtf8(e.name));
        EXPECT_EQ(got[i].removable, e.removable);
        EXPECT_EQ(got[i].readOnly, e.readOnly);
        EXPECT_EQ(got[i].local, e.local);
    }
    // Not local: never a card, whatever its name.
    MountedVolume nas = got[5];
    nas.name = "A001";
    nas.removable = true;
    EXPECT_FALSE(SystemVolumeProvider::volumeInfo(nas).cardLike);
}

TEST(VolumeProvider, NoMountTableNoVolumes)
{
    SystemVolumeProvider provider({"/nonexistent/mountinfo", "/sys", "/run/udev/data", "/dev"});
    EXPECT_TRUE(provider.volumes().empty());
    EXPECT_EQ(provider.capacity("/nonexistent/folder").total, 0);
}

namespace {

std::optional<VolumeInfo> listed(const QString &url)
{
    DriveTouch touch("the volume listing under test, which the app runs on a worker, asked directly here");
    SystemVolumeProvider provider;
    for (const VolumeInfo &v : provider.volumes())
        if (v.url == url)
            return v;
    return std::nullopt;
}

} // namespace

TEST(VolumeProvider, RealVolumesByLabelOrMountPointName)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();

    LoopVolume card(LoopVolume::Kind::ext4);
    ASSERT_TRUE(card.ok()) << card.error().toStdString();
    ASSERT_EQ(runTool("e2label", {card.devicePath(), "A001"}).exitCode, 0);
    ASSERT_TRUE(card.mount()) << card.error().toStdString();
    const auto a001 = listed(card.mountPoint());
    ASSERT_TRUE(a001);
    EXPECT_EQ(a001->name, "A001");
    EXPECT_TRUE(a001->removable);
    EXPECT_FALSE(a001->readOnly);
    EXPECT_TRUE(a001->cardLike);
    // Sizes as statfs reports them to an independent tool.
    const QStringList df = toolOutput("stat", {"-f", "-c", "%a %b %S", card.mountPoint()}).split(' ');
    ASSERT_EQ(df.size(), 3);
    EXPECT_EQ(a001->free, df[0].toLongLong() * df[2].toLongLong());
    EXPECT_EQ(a001->total, df[1].toLongLong() * df[2].toLongLong());
    SystemVolumeProvider provider;
    {
        DriveTouch touch("the capacity under test, which the app asks on a worker, asked directly here");
        EXPECT_EQ(provider.capacity(card.mountPoint() + "/lost+found").total, a001->total);
    }

    QTemporaryDir place;
    const QString shuttleAt = place.filePath("SHUTTLE");
    ASSERT_TRUE(QDir().mkdir(shuttleAt));
    LoopVolume shuttle(LoopVolume::Kind::ext4);
    ASSERT_TRUE(shuttle.ok()) << shuttle.error().toStdString();
    ASSERT_TRUE(shuttle.mount(shuttleAt)) << shuttle.error().toStdString();
    const auto s = listed(shuttleAt);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "SHUTTLE");
    EXPECT_FALSE(s->cardLike);

    ASSERT_TRUE(card.unmount());
    EXPECT_FALSE(listed(a001->url));
}

TEST(VolumeProvider, FuseCardsWithDcimAreCardLike)
{
    for (LoopVolume::Kind kind : {LoopVolume::Kind::vfat, LoopVolume::Kind::exfat}) {
        SCOPED_TRACE(LoopVolume::kindName(kind));
        QString why;
        if (!LoopVolume::available(kind, &why))
            GTEST_SKIP() << why.toStdString();
        LoopVolume card(kind);
        ASSERT_TRUE(card.ok()) << card.error().toStdString();
        ASSERT_TRUE(card.mount()) << card.error().toStdString();
        const auto before = listed(card.mountPoint());
        ASSERT_TRUE(before);
        EXPECT_TRUE(before->removable);
        EXPECT_FALSE(before->cardLike);   // "mnt", no camera folder yet
        {
            DriveTouch touch("the test's own camera folder on its card");
            ASSERT_TRUE(QDir(card.mountPoint()).mkdir("DCIM"));
        }
        const auto after = listed(card.mountPoint());
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->cardLike);
    }
}

// A drive whose device (and loop file) this user may not read and that udev never saw (an
// ordinary user's FUSE drive on a machine without udev): its name is the label libblkid's cache recorded of it since
// it was attached, else its mount point's name.
TEST(VolumeProvider, AnUnreadableDevicesLabelComesFromLibblkidsCache)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why))
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir t;   // outlives the drive mounted in it
    LoopVolume card(LoopVolume::Kind::exfat);
    ASSERT_TRUE(card.ok()) << card.error().toStdString();
    ASSERT_EQ(runTool("exfatlabel", {card.devicePath(), "SHUTTLE"}).exitCode, 0);
    const QString at = t.filePath("mnt");
    ASSERT_TRUE(QDir().mkpath(at) && QDir().mkpath(t.filePath("udev")) && QDir().mkpath(t.filePath("dev")));
    ASSERT_TRUE(card.mount(at)) << card.error().toStdString();
    // No udev records, no device nodes: as the user sees it, nothing can be probed.
    SystemVolumeProvider provider({"/proc/self/mountinfo", "/sys", t.filePath("udev"), t.filePath("dev")});
    const auto nameNow = [&] {
        DriveTouch touch("the volume listing under test, which the app runs on a worker, asked directly here");
        for (const VolumeInfo &v : provider.volumes())
            if (v.url == at)
                return v.name;
        return QStringLiteral("(not listed)");
    };
    const QString cache = t.filePath("blkid.tab");
    PlatformFilesForTests::setDeviceDatabases(t.filePath("udev"), t.filePath("by-uuid"), cache, t.filePath("dev"), false);
    struct Restore {
        ~Restore() { PlatformFilesForTests::setDeviceDatabases("/run/udev/data", "/dev/disk/by-uuid"); }
    } restore;
    const auto entry = [&](const char *time) { return blkidCacheEntry(card, QString::fromLatin1(time), "1234-ABCD"); };
    const struct {
        const char *name;
        QByteArray cache;
        const char *expected;
    } cases[] = {
        {"no cache", {}, "mnt"},
        {"read before the drive came", entry("1000.5"), "mnt"},
        {"read since", entry("4102444800.0"), "SHUTTLE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(cache);
        if (!c.cache.isEmpty())
            writeFile(cache, c.cache);
        EXPECT_EQ(nameNow(), QString::fromLatin1(c.expected));
    }
}

// An exFAT card labelled SHUTTLE on a loop device, mounted in a folder of its own, as an ordinary
// user on a machine without udev sees it: no udev records, no by-uuid links, no device nodes, no
// loop file (unless a test lets it be read), libblkid's cache in cache.
class VolumeProviderWithoutUdev : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!LoopVolume::available(LoopVolume::Kind::exfat, &why))
            GTEST_SKIP() << why.toStdString();
        card = std::make_unique<LoopVolume>(LoopVolume::Kind::exfat);
        ASSERT_TRUE(card->ok()) << card->error().toStdString();
        ASSERT_EQ(runTool("exfatlabel", {card->devicePath(), "SHUTTLE"}).exitCode, 0);
        serial = card->blkidUuid();
        ASSERT_FALSE(serial.isEmpty());
        uuid = volumeUUIDFromText("exfat", serial)->toString(QUuid::WithoutBraces).toUpper();
        ASSERT_TRUE(QDir().mkpath(at) && QDir().mkpath(t.filePath("udev")) && QDir().mkpath(t.filePath("dev")));
        ASSERT_TRUE(card->mount(at)) << card->error().toStdString();
        readLoopFile(false);
    }
    void TearDown() override
    {
        PlatformFilesForTests::setDeviceDatabases("/run/udev/data", "/dev/disk/by-uuid");
        PlatformFilesForTests::startAsNewRun({});
    }
    void readLoopFile(bool read)
    {
        PlatformFilesForTests::setDeviceDatabases(t.filePath("udev"), t.filePath("by-uuid"), cache, t.filePath("dev"), read);
    }
    // The card's name and UUID as provider lists them.
    QString seenBy(const SystemVolumeProvider &provider) const
    {
        const VolumeListing l = provider.list({});
        for (const VolumeInfo &v : l.volumes)
            if (v.url == at)
                return v.name + u' ' + l.uuids.value(at, QStringLiteral("(no UUID)"));
        return QStringLiteral("(not listed)");
    }
    SystemVolumeProvider::Places places() const { return {"/proc/self/mountinfo", "/sys", t.filePath("udev"), t.filePath("dev")}; }

    QTemporaryDir t;   // outlives the drive mounted in it
    const QString at = t.filePath("mnt");
    const QString cache = t.filePath("blkid.tab");
    std::unique_ptr<LoopVolume> card;
    QString serial, uuid;
};

// Without udev a drive is known by libblkid's cache entry, written after it was attached. The
// kernel gives the device's sysfs folder a new time as it pleases, and the cache may be dropped:
// while the drive stays attached, unplugged and plugged back in included, it keeps its label and
// UUID. A drive on another attachment takes nothing from it.
TEST_F(VolumeProviderWithoutUdev, ADriveKeepsItsLabelAndUuidWhileItStaysAttached)
{
    writeFile(cache, blkidCacheEntry(*card, secondsFromNow(1), serial));
    const SystemVolumeProvider provider(places());
    const auto sysfsTime = [&](int fromNow) { setSysfsTime(*card, fromNow); };
    sysfsTime(-60);   // attached a minute ago, the cache entry written since
    const struct {
        const char *name;
        std::function<void()> act;
        QString expected;
    } steps[] = {
        {"read since it was attached", [] {}, "SHUTTLE " + uuid},
        {"its sysfs folder given a new time", [&] { sysfsTime(3600); }, "SHUTTLE " + uuid},
        {"unplugged and plugged back in", [&] { ASSERT_TRUE(card->unmount() && card->mount(at)) << card->error().toStdString(); },
         "SHUTTLE " + uuid},
        {"the cache dropped", [&] { QFile::remove(cache); }, "SHUTTLE " + uuid},
        {"plugged into another port", [&] {
             ASSERT_TRUE(card->unmount() && card->mount(at, true)) << card->error().toStdString();
             writeFile(cache, {});
         }, "mnt (no UUID)"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(seenBy(provider), s.expected);
    }
}

// Without udev a drive is known by libblkid's cache entry, written after it was attached; a run
// started later finds the device's sysfs folder with the time the kernel gave it as that run
// first looked, after the entry was written. What an earlier run learnt of this attachment (when
// it first saw it, its label and UUID) holds: the drive keeps its label and UUID, its cache entry
// dropped included. A drive on another attachment takes nothing from it.
TEST_F(VolumeProviderWithoutUdev, ADriveKeepsItsLabelAndUuidAcrossARestart)
{
    const QString record = t.filePath("run/attachments.json");
    const auto seenByANewRun = [&] {
        PlatformFilesForTests::startAsNewRun(record);
        return seenBy(SystemVolumeProvider(places()));
    };
    setSysfsTime(*card, -60);   // attached a minute ago
    const struct {
        const char *name;
        std::function<void()> act;
        QString expected;
    } steps[] = {
        {"the first run, before blkid read the drive", [] {}, "mnt (no UUID)"},
        {"started again, blkid read it since", [&] { writeFile(cache, blkidCacheEntry(*card, secondsFromNow(1), serial)); },
         "SHUTTLE " + uuid},
        {"started again, its sysfs folder first looked at since the entry", [&] { setSysfsTime(*card, 3600); },
         "SHUTTLE " + uuid},
        {"started again, the cache dropped", [&] { QFile::remove(cache); }, "SHUTTLE " + uuid},
        {"started again, plugged into another port", [&] {
             ASSERT_TRUE(card->unmount() && card->mount(at, true)) << card->error().toStdString();
             writeFile(cache, blkidCacheEntry(*card, secondsFromNow(-30), serial));
             setSysfsTime(*card, 3600);
         }, "mnt (no UUID)"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(seenByANewRun(), s.expected);
    }
    EXPECT_TRUE(QFile::exists(record));
}

// A record that reached its bound with attachments since gone, every one later than the drive's
// (a disk attached since the boot has a low sequence): the drive's own entry is what is kept, so
// a run started later still knows it by its label and UUID.
TEST_F(VolumeProviderWithoutUdev, ARecordFullOfAttachmentsSinceGoneKeepsTheOnesStillAttached)
{
    const QString record = t.filePath("run/attachments.json");
    const auto text = [](const QString &file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    };
    bool known = false;
    const quint64 sequence = text(QStringLiteral("/sys/dev/block/%1:%2/diskseq")
                                               .arg(major(card->deviceNumber()))
                                               .arg(minor(card->deviceNumber())))
                                 .toULongLong(&known);
    if (!known)
        GTEST_SKIP() << "this kernel gives disks no sequence numbers";
    QJsonArray gone;
    for (int i = 0; i < 1100; ++i)   // devices no disk of this machine has
        gone.append(QJsonObject{{"device", QStringLiteral("4095:%1").arg(i)},
                                {"sequence", QString::number(sequence + 1 + i)},
                                {"since", 1}, {"sinceNanoseconds", 0}});
    const QByteArray boot = text("/proc/sys/kernel/random/boot_id");
    writeFile(record, QJsonDocument(QJsonObject{{"boot", QString::fromLatin1(boot)}, {"attachments", gone}}).toJson());

    setSysfsTime(*card, -60);   // attached a minute ago
    PlatformFilesForTests::startAsNewRun(record);
    EXPECT_EQ(seenBy(SystemVolumeProvider(places())).toStdString(), "mnt (no UUID)");
    // blkid reads the drive; the kernel gives its sysfs folder a new time as a later run looks.
    writeFile(cache, blkidCacheEntry(*card, secondsFromNow(1), serial));
    setSysfsTime(*card, 3600);
    PlatformFilesForTests::startAsNewRun(record);
    EXPECT_EQ(seenBy(SystemVolumeProvider(places())).toStdString(), ("SHUTTLE " + uuid).toStdString());
}

// A loop drive this user may not open, that udev never saw and libblkid never read, whose sysfs
// folder is first looked at now: it is known by its label and UUID from the first look, read from
// the file the device serves.
TEST_F(VolumeProviderWithoutUdev, ALoopDriveIsKnownFromTheFirstLookByTheFileItServes)
{
    readLoopFile(true);
    PlatformFilesForTests::startAsNewRun(t.filePath("run/attachments.json"));
    setSysfsTime(*card, 3600);
    EXPECT_EQ(seenBy(SystemVolumeProvider(places())).toStdString(), ("SHUTTLE " + uuid).toStdString());
}
