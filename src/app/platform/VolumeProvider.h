#pragma once
// The mounted volumes as the application sees them. The model asks a VolumeProvider; the
// system one reads the mount table through libmount and asks sysfs, the udev database (else
// the filesystem itself, through libblkid) and statvfs about each volume.
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <sys/types.h>

#include "platform/VolumeInfo.h"

struct VolumeCapacity {
    int64_t free = 0;    // bytes a new file may still use
    int64_t total = 0;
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

// One listing of the volumes, made on a worker: the volumes, the mounts they came from, and
// which of the folders asked about are there.
struct VolumeListing {
    std::vector<VolumeInfo> volumes;
    std::vector<VolumeMount> mounts;
    QSet<QString> presentFolders;
    QHash<QString, QString> uuids;   // by mount point, upper case, of the volumes known to have one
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
    // Whether list() may run on a worker while the calls above go on on the main thread.
    virtual bool listsOffThread() const { return false; }
    virtual VolumeListing list(const QStringList &folders) const
    {
        Q_UNUSED(folders);
        return {};
    }
    // A listing reached the main thread: the calls above go by its mounts from now on.
    virtual void adopt(const VolumeListing &listing) { Q_UNUSED(listing); }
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
    bool listsOffThread() const override { return true; }
    // Each volume is asked through VolumeProbe: a network share that keeps silent is left out
    // (offline), a local volume that keeps silent is listed as not answering, and a folder on
    // it counts as there without being asked.
    VolumeListing list(const QStringList &folders) const override;
    void adopt(const VolumeListing &listing) override;

    static VolumeInfo volumeInfo(const MountedVolume &v);

private:
    std::vector<MountedVolume> mountedVolumes(std::vector<VolumeMount> mounts) const;
    // The network share holding path, from the mounts of the last listing; none for a local path.
    std::optional<VolumeMount> shareHolding(const QString &path);

    // The mounts of the last listing, as one snapshot: replaced whole on the window's thread,
    // read on the threads that ask drives (capacity, folderPresent); each reader keeps its own.
    using Mounts = std::shared_ptr<const std::vector<VolumeMount>>;
    Mounts mounts();
    void setMounts(std::vector<VolumeMount> mounts);

    Places m_places;
    std::mutex m_mountsLock;
    Mounts m_mounts;   // none until the first listing
};
