#include "platform/VolumeProvider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QVariantList>

#include "PlatformFiles.h"
#include "platform/ShareProbe.h"
#include "platform/VolumeProbe.h"

#include <blkid/blkid.h>
#include <libmount/libmount.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace {

struct FreeTable {
    void operator()(libmnt_table *t) const { mnt_unref_table(t); }
};
struct FreeIter {
    void operator()(libmnt_iter *i) const { mnt_free_iter(i); }
};
struct FreeProbe {
    void operator()(blkid_struct_probe *p) const { blkid_free_probe(p); }
};

QString text(const char *s) { return s ? QString::fromUtf8(s) : QString(); }

QByteArray readSmall(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(64 * 1024) : QByteArray();
}

bool isSkippedMountPoint(const QString &target)
{
    static const QSet<QString> system{QStringLiteral("/"), QStringLiteral("/boot"), QStringLiteral("/boot/efi"),
                                      QStringLiteral("/efi")};
    return system.contains(target) || target.startsWith(QLatin1String("/snap/"));
}

// libmount knows the common network filesystems; these it does not.
bool isNetworkFs(libmnt_fs *fs)
{
    static const QSet<QString> more{QStringLiteral("ceph"), QStringLiteral("glusterfs"), QStringLiteral("fuse.glusterfs"),
                                    QStringLiteral("davfs"), QStringLiteral("fuse.sshfs"), QStringLiteral("smb3"),
                                    QStringLiteral("9p")};
    return mnt_fs_is_netfs(fs) || more.contains(text(mnt_fs_get_fstype(fs)));
}

QString deviceKey(dev_t dev) { return QStringLiteral("%1:%2").arg(major(dev)).arg(minor(dev)); }

std::optional<dev_t> parseDeviceKey(const QByteArray &key)
{
    const QList<QByteArray> parts = key.trimmed().split(':');
    bool okMajor = false, okMinor = false;
    if (parts.size() != 2)
        return std::nullopt;
    const uint maj = parts[0].toUInt(&okMajor), min = parts[1].toUInt(&okMinor);
    if (!okMajor || !okMinor)
        return std::nullopt;
    return makedev(maj, min);
}

// The block device behind a mount: the mount's own device number when sysfs knows it as a
// block device; else (btrfs and others give their files an anonymous number) the device the
// source names.
std::optional<dev_t> blockDevice(const QString &sysfs, dev_t devno, const QString &source)
{
    if (major(devno) != 0 && QFileInfo::exists(sysfs + QStringLiteral("/dev/block/") + deviceKey(devno)))
        return devno;
    if (!source.startsWith(QLatin1String("/dev/")))
        return std::nullopt;
    const QString name = QFileInfo(source).fileName();
    return parseDeviceKey(readSmall(sysfs + QStringLiteral("/class/block/") + name + QStringLiteral("/dev")));
}

// The whole disk of a block device's sysfs folder: a partition's parent, and for a mapped
// device (an encrypted drive) the disk below it.
QString diskFolder(const QString &sysfs, QString dir)
{
    for (int depth = 0; depth < 8; ++depth) {
        if (QFileInfo::exists(dir + QStringLiteral("/partition")))
            dir = QFileInfo(dir).path();
        const QStringList below = QDir(dir + QStringLiteral("/slaves")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        if (below.isEmpty())
            return dir;
        dir = QFileInfo(sysfs + QStringLiteral("/class/block/") + below.first()).canonicalFilePath();
        if (dir.isEmpty())
            return {};
    }
    return dir;
}

// Removable: the kernel's removable flag, a drive on USB, an SD card, or a loop device (so
// that card images mounted by tests count as cards). Anything else is an internal disk.
bool isRemovableDevice(const QString &sysfs, dev_t dev)
{
    const QString dir = QFileInfo(sysfs + QStringLiteral("/dev/block/") + deviceKey(dev)).canonicalFilePath();
    if (dir.isEmpty())
        return false;
    const QString disk = diskFolder(sysfs, dir);
    if (disk.isEmpty())
        return false;
    if (readSmall(disk + QStringLiteral("/removable")).trimmed() == "1" || QFileInfo(disk).fileName().startsWith(QLatin1String("loop")))
        return true;
    const QStringList components = disk.split(u'/', Qt::SkipEmptyParts);
    for (const QString &c : components) {
        if (c.startsWith(QLatin1String("usb")))
            return true;
    }
    // Built-in SD slots report a fixed disk; the card in them is the most removable of all.
    return components.contains(QStringLiteral("mmc_host")) && readSmall(disk + QStringLiteral("/device/type")).trimmed() == "SD";
}

// "\x20"-style escapes of the udev database, undone.
QString decodeUdevText(const QByteArray &enc)
{
    QByteArray out;
    for (qsizetype i = 0; i < enc.size(); ++i) {
        if (enc[i] == '\\' && i + 3 < enc.size() && enc[i + 1] == 'x') {
            bool ok = false;
            const int byte = enc.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out += char(byte);
                i += 3;
                continue;
            }
        }
        out += enc[i];
    }
    return QString::fromUtf8(out);
}

// The label udev recorded for the device; nullopt when udev has no record of it.
std::optional<QString> udevLabel(const QString &udevData, dev_t dev)
{
    QFile f(udevData + QStringLiteral("/b") + deviceKey(dev));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString label, plain;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("E:ID_FS_LABEL_ENC="))
            label = decodeUdevText(line.mid(18));
        else if (line.startsWith("E:ID_FS_LABEL="))
            plain = QString::fromUtf8(line.mid(14));
    }
    return label.isEmpty() ? plain : label;
}

// The label in the filesystem itself. Needs read access to the device: root, or a machine
// where udev has answered already. The mount table names the filesystem: where blkid knows it
// by that name its prober is asked first, not every prober blkid has.
QString probedLabel(const QString &devices, const QString &sysfs, dev_t dev, const QString &fsType)
{
    const QString dir = QFileInfo(sysfs + QStringLiteral("/dev/block/") + deviceKey(dev)).canonicalFilePath();
    if (dir.isEmpty())
        return {};
    const QString node = devices + u'/' + QFileInfo(dir).fileName();
    struct stat st;
    if (::stat(QFile::encodeName(node).constData(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != dev)
        return {};
    std::unique_ptr<blkid_struct_probe, FreeProbe> probe(blkid_new_probe_from_filename(QFile::encodeName(node).constData()));
    if (!probe)
        return {};
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL);
    bool found = false;
    QByteArray type = fsType.toLatin1();
    if (!type.isEmpty() && blkid_known_fstype(type.constData())) {
        char *only[] = {type.data(), nullptr};
        blkid_probe_filter_superblocks_type(probe.get(), BLKID_FLTR_ONLYIN, only);
        found = blkid_do_safeprobe(probe.get()) == 0;
        if (!found)
            blkid_probe_reset_superblocks_filter(probe.get());
    }
    const char *label = nullptr;
    if (!found && blkid_do_safeprobe(probe.get()) != 0)
        return {};
    if (blkid_probe_lookup_value(probe.get(), "LABEL", &label, nullptr) != 0)
        return {};
    return text(label);
}

std::optional<VolumeCapacity> statCapacity(const QString &path)
{
    struct statvfs sv;
    if (::statvfs(QFile::encodeName(path).constData(), &sv) != 0)
        return std::nullopt;
    return VolumeCapacity{int64_t(sv.f_bavail) * int64_t(sv.f_frsize), int64_t(sv.f_blocks) * int64_t(sv.f_frsize)};
}

// A share's figures as the probe last heard them; none while it has not answered, is silent,
// or could not say.
std::optional<VolumeCapacity> shareCapacity(const QString &path)
{
    const ShareProbe::Answer a = ShareProbe::instance().ask(QStringLiteral("space:") + path, [path]() -> QVariant {
        const auto space = statCapacity(path);
        return space ? QVariant(QVariantList{qint64(space->free), qint64(space->total)}) : QVariant();
    });
    if (a.state != ShareProbe::State::answered || !a.value.isValid())
        return std::nullopt;
    const QVariantList figures = a.value.toList();
    return VolumeCapacity{figures.value(0).toLongLong(), figures.value(1).toLongLong()};
}

bool hasOption(const QString &options, const char *name)
{
    return options.split(u',').contains(QLatin1String(name));
}

} // namespace

std::vector<VolumeMount> SystemVolumeProvider::volumeMounts() const
{
    std::unique_ptr<libmnt_table, FreeTable> table(mnt_new_table());
    std::unique_ptr<libmnt_iter, FreeIter> iter(mnt_new_iter(MNT_ITER_FORWARD));
    if (!table || !iter || mnt_table_parse_file(table.get(), QFile::encodeName(m_places.mountTable).constData()) != 0)
        return {};
    // A mount on the same point, or on a folder above, that it does not stand on hides it,
    // whatever it is and wherever the table lists it (a mount moved there keeps its old place):
    // a drive under a tmpfs is not there to see, and the sizes its path gives are the cover's.
    std::vector<MountNode> nodes;
    for (libmnt_fs *fs = nullptr; mnt_table_next_fs(table.get(), iter.get(), &fs) == 0;)
        nodes.push_back({mnt_fs_get_id(fs), mnt_fs_get_parent_id(fs), QDir::cleanPath(text(mnt_fs_get_target(fs)))});
    const std::vector<bool> covered = coveredMounts(nodes);
    mnt_reset_iter(iter.get(), MNT_ITER_FORWARD);
    std::vector<VolumeMount> mounts;
    libmnt_fs *fs = nullptr;
    for (size_t at = 0; mnt_table_next_fs(table.get(), iter.get(), &fs) == 0; ++at) {
        VolumeMount m;
        m.mountPoint = QDir::cleanPath(text(mnt_fs_get_target(fs)));
        if (m.mountPoint.isEmpty() || isSkippedMountPoint(m.mountPoint) || covered[at])
            continue;
        m.id = mnt_fs_get_id(fs);
        m.source = text(mnt_fs_get_source(fs));
        m.fsType = text(mnt_fs_get_fstype(fs));
        m.options = text(mnt_fs_get_vfs_options(fs)) + u',' + text(mnt_fs_get_fs_options(fs));
        if (const auto dev = blockDevice(m_places.sysfs, mnt_fs_get_devno(fs), m.source))
            m.device = *dev;
        else if (!isNetworkFs(fs))
            continue;
        mounts.push_back(std::move(m));
    }
    return mounts;
}

namespace {

// Name, kind and sizes of one mount, given its sizes.
MountedVolume describe(const SystemVolumeProvider::Places &places, VolumeMount m, VolumeCapacity space)
{
    MountedVolume v;
    v.space = space;
    v.readOnly = hasOption(m.options, "ro");
    v.local = m.device != 0;
    if (v.local) {
        v.removable = isRemovableDevice(places.sysfs, m.device);
        // udev probed the device already where it runs; ask the device only where it doesn't.
        const auto recorded = udevLabel(places.udevData, m.device);
        v.name = recorded ? *recorded : probedLabel(places.devices, places.sysfs, m.device, m.fsType);
        // A device this user may not read (a FUSE drive root mounted for the user): its loop
        // file, else what libblkid's cache recorded of it, as the volume's UUID is found.
        if (!recorded && v.name.isEmpty())
            v.name = unopenedDeviceLabel(m.device).value_or(QString());
    }
    if (v.name.isEmpty())
        v.name = QFileInfo(m.mountPoint).fileName();
    v.mount = std::move(m);
    return v;
}

// What the last answer of each mount said, for the time it keeps silent.
struct LastFacts {
    std::mutex mutex;
    std::map<QString, std::pair<VolumeInfo, QString>> byMount;   // with its UUID
};
LastFacts &lastFacts()
{
    static LastFacts facts;
    return facts;
}

QString mountKey(const VolumeMount &m) { return QStringLiteral("volume:%1:").arg(m.id) + m.mountPoint; }

QString uuidText(const std::optional<QUuid> &uuid) { return uuid ? uuid->toString(QUuid::WithoutBraces).toUpper() : QString(); }

// Who a mount that keeps silent is, from what its last answer said, else from the device alone
// (sysfs, udev, the device node, libblkid's cache: nothing on the silent filesystem), so that a
// drive silent from the start is known by its label and UUID, never by its mount point's name.
// Its sizes are not known then: none are made up.
std::pair<VolumeInfo, QString> notAnswering(const SystemVolumeProvider::Places &places, const VolumeMount &m)
{
    std::pair<VolumeInfo, QString> out;
    bool known = false;
    {
        LastFacts &last = lastFacts();
        const std::lock_guard lock(last.mutex);
        if (const auto it = last.byMount.find(mountKey(m)); it != last.byMount.end()) {
            out = it->second;
            known = true;
        }
    }
    VolumeInfo &info = out.first;
    if (!known && m.device != 0) {
        auto who = std::make_shared<std::pair<MountedVolume, QString>>();
        if (VolumeProbe::instance().ask(QStringLiteral("identity:") + mountKey(m), [places, m, who] {
                who->first = describe(places, m, VolumeCapacity{});
                who->second = uuidText(deviceVolumeUUID(m.device));
            })) {
            info.name = who->first.name;
            info.removable = who->first.removable;
            out.second = who->second;
        }
    }
    info.url = m.mountPoint;
    if (info.name.isEmpty())
        info.name = QFileInfo(m.mountPoint).fileName();
    info.readOnly = hasOption(m.options, "ro");
    // Nothing walks a card that does not answer.
    info.cardLike = false;
    info.answering = false;
    return out;
}

} // namespace

std::vector<MountedVolume> SystemVolumeProvider::mountedVolumes(std::vector<VolumeMount> mounts) const
{
    std::vector<MountedVolume> out;
    for (VolumeMount &m : mounts) {
        // A share that stops answering would hold the caller in statvfs for as long as it keeps silent.
        const auto space = m.device != 0 ? statCapacity(m.mountPoint) : shareCapacity(m.mountPoint);
        if (space)
            out.push_back(describe(m_places, std::move(m), *space));
    }
    return out;
}

VolumeListing SystemVolumeProvider::list(const QStringList &folders) const
{
    VolumeListing out;
    out.mounts = volumeMounts();
    for (const VolumeMount &m : out.mounts) {
        auto info = std::make_shared<std::optional<VolumeInfo>>();
        auto uuid = std::make_shared<QString>();
        const bool answered = VolumeProbe::instance().ask(mountKey(m), [places = m_places, m, info, uuid] {
            const auto space = statCapacity(m.mountPoint);
            if (!space)
                return;
            *info = volumeInfo(describe(places, m, *space));
            if (const auto root = openSearchFolder(m.mountPoint))
                if (const auto id = mountVolumeUUID(root->get()))
                    *uuid = id->toString(QUuid::WithoutBraces).toUpper();
        });
        if (answered && *info) {
            LastFacts &last = lastFacts();
            const std::lock_guard lock(last.mutex);
            last.byMount[mountKey(m)] = {**info, *uuid};
        }
        if (answered) {
            if (*info)
                out.volumes.push_back(**info);
            if (*info && !uuid->isEmpty())
                out.uuids.insert(m.mountPoint, *uuid);
        } else if (m.device != 0) {
            auto [silent, silentUuid] = notAnswering(m_places, m);
            out.volumes.push_back(std::move(silent));
            if (!silentUuid.isEmpty())
                out.uuids.insert(m.mountPoint, silentUuid);
        }
        // A share that keeps silent counts as offline: it is left out.
    }
    for (const QString &folder : folders) {
        if (const VolumeInfo *v = VolumeInfo::holding(out.volumes, folder); v && !v->answering) {
            out.presentFolders.insert(folder);
            continue;
        }
        auto there = std::make_shared<bool>(false);
        if (VolumeProbe::instance().ask(QStringLiteral("exists:") + folder, [folder, there] { *there = QFileInfo::exists(folder); })
            && *there)
            out.presentFolders.insert(folder);
    }
    return out;
}

void SystemVolumeProvider::adopt(const VolumeListing &listing)
{
    setMounts(listing.mounts);
}

SystemVolumeProvider::Mounts SystemVolumeProvider::mounts()
{
    {
        const std::lock_guard lock(m_mountsLock);
        if (m_mounts)
            return m_mounts;
    }
    // Read outside the lock: the table is a file, never a drive.
    setMounts(volumeMounts());
    const std::lock_guard lock(m_mountsLock);
    return m_mounts;
}

void SystemVolumeProvider::setMounts(std::vector<VolumeMount> mounts)
{
    auto snapshot = std::make_shared<const std::vector<VolumeMount>>(std::move(mounts));
    const std::lock_guard lock(m_mountsLock);
    m_mounts = std::move(snapshot);
}

VolumeInfo SystemVolumeProvider::volumeInfo(const MountedVolume &v)
{
    VolumeInfo info;
    info.url = v.mount.mountPoint;
    info.name = v.name;
    info.total = v.space.total;
    info.free = v.space.free;
    info.removable = v.removable;
    info.readOnly = v.readOnly;
    info.cardLike = VolumeInfo::looksLikeCard(info.url, info.name, info.total, info.removable, v.local);
    return info;
}

std::vector<VolumeInfo> SystemVolumeProvider::volumes()
{
    std::vector<VolumeMount> table = volumeMounts();
    setMounts(table);
    std::vector<VolumeInfo> out;
    for (const MountedVolume &v : mountedVolumes(std::move(table)))
        out.push_back(volumeInfo(v));
    return out;
}

std::optional<VolumeMount> SystemVolumeProvider::shareHolding(const QString &path)
{
    const Mounts table = mounts();
    const QString clean = QDir::cleanPath(path);
    const VolumeMount *holder = nullptr;
    for (const VolumeMount &m : *table) {
        const bool below = clean == m.mountPoint || m.mountPoint == u"/"
            || clean.startsWith(m.mountPoint + u'/');
        if (below && (!holder || m.mountPoint.size() > holder->mountPoint.size()))
            holder = &m;
    }
    if (!holder || holder->device != 0)
        return std::nullopt;
    return *holder;
}

VolumeCapacity SystemVolumeProvider::capacity(const QString &path)
{
    if (shareHolding(path))
        return shareCapacity(QDir::cleanPath(path)).value_or(VolumeCapacity{});
    return statCapacity(path).value_or(VolumeCapacity{});
}

bool SystemVolumeProvider::folderPresent(const QString &path)
{
    if (!shareHolding(path))
        return QFileInfo::exists(path);
    const ShareProbe::Answer a = ShareProbe::instance().ask(QStringLiteral("exists:") + path,
                                                            [path] { return QVariant(QFileInfo::exists(path)); });
    switch (a.state) {
    case ShareProbe::State::silent:
        return false;
    case ShareProbe::State::waiting:
        return true;
    case ShareProbe::State::answered:
        break;
    }
    return a.value.toBool();
}
