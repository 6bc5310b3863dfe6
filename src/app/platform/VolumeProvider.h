#pragma once
// The mounted volumes as the application sees them. The model asks a VolumeProvider; the
// system one reads the mount table through libmount and asks sysfs, the udev database (else
// the filesystem itself, through libblkid) and statvfs about each volume.
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>
#include <sys/types.h>

#include "platform/VolumeInfo.h"

struct VolumeCapacity {
    int64_t free = 0;    // bytes a new file may still use
    int64_t total = 0;
};

class VolumeProvider {
public:
    virtual ~VolumeProvider() = default;
    // The listed volumes in mount-table order; none when the table can't be read.
    virtual std::vector<VolumeInfo> volumes() = 0;
    // Free and total bytes of the volume holding path; (0, 0) when they can't be read.
    virtual VolumeCapacity capacity(const QString &path) = 0;
    // Whether a folder is still there. Never waits on a network share: one that has not
    // answered within a second counts as gone, one whose answer is still on its way as there.
    virtual bool folderPresent(const QString &path) { return QFileInfo::exists(path); }
};

// One mount of the table that counts as a volume.
struct VolumeMount {
    int id = 0;           // the kernel's mount ID: a new mount gets a new one
    QString mountPoint;   // cleaned
    QString source;       // "/dev/sdb1", "server:/export"
    QString fsType;
    QString options;      // VFS and superblock options together
    dev_t device = 0;     // the block device; 0 for a network share
    bool operator==(const VolumeMount &) const = default;
};

// Everything the system says of one listed volume.
struct MountedVolume {
    VolumeMount mount;
    QString name;          // the filesystem label, else the mount point's last component
    VolumeCapacity space;
    bool removable = false;   // removable medium, on USB, an SD card, or a loop device
    bool readOnly = false;
    bool local = true;        // false for network filesystems
};

class SystemVolumeProvider : public VolumeProvider {
public:
    // Where the system's tables are read; tests point these at fixture trees.
    struct Places {
        QString mountTable = QStringLiteral("/proc/self/mountinfo");
        QString sysfs = QStringLiteral("/sys");
        QString udevData = QStringLiteral("/run/udev/data");
        QString devices = QStringLiteral("/dev");
    };
    SystemVolumeProvider() = default;
    explicit SystemVolumeProvider(Places places) : m_places(std::move(places)) {}

    // The mounts that are volumes: those on a block device or a network share, except the root
    // file system, /boot, /boot/efi, /efi and /snap/…; of mounts stacked on one mount point
    // the visible one.
    std::vector<VolumeMount> volumeMounts() const;
    // The same with names, sizes and kinds; a volume whose sizes can't be read is left out. On
    // the main thread network shares are asked through ShareProbe: one that has not answered
    // yet, or not within a second, is left out too.
    std::vector<MountedVolume> mountedVolumes() const { return mountedVolumes(volumeMounts()); }

    std::vector<VolumeInfo> volumes() override;
    VolumeCapacity capacity(const QString &path) override;
    bool folderPresent(const QString &path) override;

    static VolumeInfo volumeInfo(const MountedVolume &v);

private:
    std::vector<MountedVolume> mountedVolumes(std::vector<VolumeMount> mounts) const;
    // The network share holding path, from the mounts of the last listing; none for a local path.
    std::optional<VolumeMount> shareHolding(const QString &path);

    Places m_places;
    std::vector<VolumeMount> m_mounts;
    bool m_listed = false;
};
