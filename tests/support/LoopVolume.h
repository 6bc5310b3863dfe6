#pragma once
// A small real filesystem for tests that need a removable drive: an image file on a loop
// device, formatted as ext4 (kernel driver), vfat (FUSE, fusefat) or exFAT (FUSE, exfat-fuse),
// mounted on a temporary folder. Unplugging is unmount() (umount -l), plugging back in is
// mount() again, at the same or another place, on the same or another device number. The
// destructor unmounts, detaches and deletes everything.
//
//   QString why;
//   if (!LoopVolume::available(LoopVolume::Kind::ext4, &why)) GTEST_SKIP() << why;
//   LoopVolume vol(LoopVolume::Kind::ext4);
//   ASSERT_TRUE(vol.mount()) << vol.error();
//   ... write below vol.mountPoint() ...
//
// Needs root, /dev/loop-control, and for the FUSE kinds /dev/fuse; available() says which is
// missing. The FAT and exFAT mounts are fuseblk mounts of the loop device, so files on them
// report the loop device's number as st_dev, as the kernel drivers would.
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <utility>
#include <sys/types.h>

class LoopVolume {
public:
    enum class Kind { ext4, vfat, exfat };
    // Where the image lives: a file on the machine's disk, or a tmpfs of its own just large
    // enough for it, on which a test can make parts of the medium fail (failWritesAt).
    enum class Medium { file, tmpfs };

    // Whether this machine can make and mount a volume of this kind; reason says why not.
    static bool available(Kind kind, QString *reason = nullptr);
    static const char *kindName(Kind kind);

    // Makes the image (sparse, bytes long), attaches it and formats it; check ok().
    explicit LoopVolume(Kind kind, qint64 bytes = 16 * 1024 * 1024, Medium medium = Medium::file);
    ~LoopVolume();
    LoopVolume(const LoopVolume &) = delete;
    LoopVolume &operator=(const LoopVolume &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }   // the last failure, with the tool's own output

    // Mounts at mountPoint (an existing empty folder that outlives the mount), or at the
    // volume's own folder when empty.
    // newDevice: come back on another loop device, as a drive plugged into another port does.
    bool mount(const QString &mountPoint = {}, bool newDevice = false);
    // The FUSE kinds' mounts from now on are the desktop's mount for an ordinary user: the
    // files are that user's (uid=, gid=) and others may enter (allow_other). The device itself
    // stays root's unless chownDevice() gives it to the user.
    void mountFor(uid_t uid, gid_t gid) { m_fuseOptions = QStringLiteral("uid=%1,gid=%2,allow_other").arg(uid).arg(gid); }
    bool chownDevice(uid_t uid, gid_t gid);
    // Sectors read from the device so far (/sys/block/loopN/stat), -1 when unknown.
    qint64 sectorsRead() const;
    // Lazy unmount: the drive is gone from its path at once, even with files still open.
    bool unmount();
    // A fresh filesystem on the same image, so a new UUID or serial; unmounts first.
    bool reformat();
    // ext4 only: a fresh filesystem with room for about this many files and folders in all
    // (mkfs.ext4 -N), as a drive of many small files runs out of inodes; unmounts first.
    bool reformatWithInodes(int inodes);

    bool mounted() const { return !m_mountPoint.isEmpty(); }
    QString mountPoint() const { return m_mountPoint; }
    QString devicePath() const { return m_device; }   // /dev/loopN
    QString imagePath() const { return m_image; }
    dev_t deviceNumber() const;                        // st_rdev of devicePath()
    // What blkid reads from the device: `blkid -s UUID -o value`.
    QString blkidUuid() const;
    QString defaultMountPoint() const;
    // The drive's own bytes, behind the filesystem and every cache of the mount, as a failing
    // drive changes them: where bytes first stand on the medium (-1: nowhere), what stands at
    // an offset, and writing over it, synced to the image (false, with error(), on failure).
    qint64 findOnMedium(const QByteArray &bytes) const;
    QByteArray readOnMedium(qint64 offset, qint64 size) const;
    bool writeOnMedium(qint64 offset, const QByteArray &bytes);
    // A failing drive (Medium::tmpfs only): the bytes at [offset, offset + length), widened to
    // whole memory pages, are lost (they read as zeros) and from now on every write there, or
    // anywhere the medium was never written, fails with an I/O error. length 0 loses nothing.
    bool failWritesAt(qint64 offset, qint64 length);
    // The FUSE daemon serving the mount (0 for ext4): killing it leaves a mount whose calls fail
    // with ENOTCONN, as when a FUSE drive's daemon dies with the drive.
    qint64 daemonPid() const { return m_daemonPid; }

private:
    bool run(const QString &program, const QStringList &args, QString *output = nullptr);
    bool attach();
    bool detach(const QString &device);
    bool format(const QStringList &ext4Options = {});
    void noteMountsOfDevice();
    void waitForDaemonExit();
    qint64 findDaemon(const QString &mountPoint) const;

    Kind m_kind;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_tmpfs;   // the image's own tmpfs, when it has one
    QString m_image;
    QString m_device;
    QString m_mountPoint;
    QString m_fuseOptions;
    std::optional<std::pair<uid_t, gid_t>> m_deviceOwner;   // before chownDevice()
    qint64 m_daemonPid = 0;
    QString m_error;
};
