#include "VolumeRoot.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr decltype(statfs::f_type) kMsdosMagic = 0x4d44;
constexpr decltype(statfs::f_type) kExfatMagic = 0x2011BAB0;
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
// statx's mount id that is never reused while the system runs (Linux 6.8); older headers lack it.
constexpr unsigned kStatxMountIdUnique = 0x4000;

// "." and ".." resolved by text, redundant and trailing separators dropped: the same path
// however it was typed. No link is followed.
QString standardPath(const QString &path)
{
    const bool absolute = path.startsWith(u'/');
    QStringList parts;
    for (const QString &component : path.split(u'/', Qt::SkipEmptyParts)) {
        if (component == u'.')
            continue;
        if (component == QStringLiteral("..")) {
            if (!parts.isEmpty() && parts.last() != QStringLiteral(".."))
                parts.removeLast();
            else if (!absolute)
                parts.append(component);
            continue;
        }
        parts.append(component);
    }
    const QString joined = parts.join(u'/');
    return absolute ? u'/' + joined : joined;
}

// Error numbers that mean the root's drive or folder is gone, not that it is unreadable.
// ENOTCONN: a FUSE volume whose daemon ended when its drive was pulled.
bool meansGone(int e)
{
    switch (e) {
    case ENOENT:
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
    case ESTALE:
    case ENOTCONN:
        return true;
    default:
        return false;
    }
}

// What identifies the root folder, read from its open descriptor.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool isFolder = false;
    std::optional<int64_t> birthTimeNs;
    QByteArray handle;
    bool persistentInodes = true;
    bool fuse = false;
    std::optional<uint64_t> mountId;
};

// 0 or the error number.
int identify(int fd, FolderIdentity &id)
{
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME | kStatxMountIdUnique, &sx) != 0)
        return errno;
    if (sx.stx_mask & kStatxMountIdUnique)
        id.mountId = sx.stx_mnt_id;
    id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.inode = sx.stx_ino;
    id.isFolder = S_ISDIR(sx.stx_mode);
    if (sx.stx_mask & STATX_BTIME)
        id.birthTimeNs = int64_t(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
    // FAT and exFAT number an inode afresh each time it is read in (every mount, and again
    // after the kernel let it go); their folders' creation times are kept on the medium. A FUSE
    // daemon (exFAT, FAT, NTFS through FUSE) renumbers a folder the same way and shows no
    // creation time at all.
    struct statfs fs;
    if (::fstatfs(fd, &fs) == 0) {
        id.fuse = fs.f_type == kFuseMagic;
        id.persistentInodes = fs.f_type != kMsdosMagic && fs.f_type != kExfatMagic && !id.fuse;
    }
    if (id.persistentInodes)
        id.handle = fileHandleOf(fd);
    return 0;
}

OffloadError folderUnavailable(const QString &folder)
{
    return OffloadError::invalid(QStringLiteral("备份目录不可用或已被更换：") + folder);
}

} // namespace

QString errorDescription(const EngineError &e)
{
    if (const auto *d = std::get_if<Disconnected>(&e))
        return d->errorDescription();
    return std::get<OffloadError>(e).errorDescription();
}

Disconnected VolumeRoot::disconnected() const
{
    return Disconnected{name + QStringLiteral(" 断开了，重新接上会自动继续")};
}

Result<VolumeRoot> VolumeRoot::open(const QString &url, const QString &name)
{
    const auto refused = [&] { return OffloadError::invalid(QStringLiteral("无法检查") + name + u'：' + url); };
    auto fd = openSearchFolder(url);
    if (!fd)
        return refused();
    FolderIdentity id;
    if (identify(fd->get(), id) != 0 || !id.isFolder)
        return refused();
    VolumeRoot root;
    root.url = url;
    root.name = name;
    root.device = id.device;
    root.inode = id.inode;
    root.uuid = mountVolumeUUID(fd->get());
    root.mountId = id.mountId;
    root.birthTimeNs = id.birthTimeNs;
    root.fileHandle = id.handle;
    return root;
}

Result<UniqueFd, EngineError> VolumeRoot::openProvenRoot(dev_t *deviceOut) const
{
    auto opened = openSearchFolder(url);
    FolderIdentity id;
    int e = 0;
    if (!opened)
        e = opened.error().code;
    else
        e = identify(opened->get(), id);
    if (e != 0) {
        if (meansGone(e))
            return fail(disconnected());
        return fail(OffloadError::invalid(QStringLiteral("无法访问") + name + u'：' + systemErrorText(e)));
    }
    UniqueFd fd = std::move(*opened);

    // One mount serves one volume for its whole life, so while the mount is the one the root was
    // found on nothing but the folder can have changed. A volume with a UUID may come back under
    // another device number; one without must not.
    const bool sameMount = mountId && id.mountId == mountId;
    const bool sameVolume = sameMount || (uuid ? mountVolumeUUID(fd.get()) == uuid : id.device == device);
    const bool sameBirth = !birthTimeNs || id.birthTimeNs == birthTimeNs;
    // Where inode numbers don't survive a remount, the creation time stands in for them. A FUSE
    // folder has neither: the daemon gives it a new number whenever the kernel forgot it, so
    // there the volume and the path re-resolved on it are what identify the folder.
    const bool sameInode = id.inode == inode || (birthTimeNs && !id.persistentInodes) || (id.fuse && (sameMount || uuid));
    const bool sameHandle = fileHandle.isEmpty() || id.handle == fileHandle;
    if (!sameVolume || !sameBirth || !sameInode || !sameHandle || !id.isFolder)
        return fail(disconnected());
    if (deviceOut)
        *deviceOut = id.device;
    return fd;
}

Result<void, EngineError> VolumeRoot::check() const
{
    return withRoot([](int, dev_t) {});
}

Result<UniqueFd, EngineError> VolumeRoot::openBackupFolder(const QString &folder, bool create) const
{
    QString rootPath = standardPath(url);
    if (!rootPath.endsWith(u'/'))
        rootPath += u'/';
    const QString folderPath = standardPath(folder);
    if (!folderPath.startsWith(rootPath))
        return fail(folderUnavailable(folder));

    dev_t device = 0;
    auto root = openProvenRoot(&device);
    if (!root)
        return std::move(root).error();

    // A failure below a proven root is the drive's when the root is gone by now, else the folder's.
    const auto blame = [&](OffloadError folderError) -> EngineError {
        if (auto gone = check(); !gone)
            return std::move(gone).error();
        return folderError;
    };

    UniqueFd current = std::move(*root);
    const QStringList components = folderPath.mid(rootPath.size()).split(u'/', Qt::SkipEmptyParts);
    for (const QString &component : components) {
        if (create && ::mkdirat(current.get(), QFile::encodeName(component).constData(), 0777) != 0 && errno != EEXIST) {
            const int e = errno;
            return blame(OffloadError::invalid(QStringLiteral("无法创建备份目录：") + folder + u'（'
                                               + systemErrorText(e) + u'）'));
        }
        // A symbolic link on the way is refused, and so is a mount point: its device differs.
        auto next = openSearchFolderAt(current.get(), component);
        struct stat st;
        if (!next || ::fstat(next->get(), &st) != 0 || st.st_dev != device)
            return blame(folderUnavailable(folder));
        current = std::move(*next);
    }
    return current;
}
