#include "VolumeRoot.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "." and ".." resolved by text, redundant and trailing separators dropped: the same path
// however it was typed. No link is followed.
QString standardPath(const QString &path)
{
    const bool absolute = path.startsWith(u'/');
    QStringList parts;
    for (const QString &piece : path.split(u'/', Qt::SkipEmptyParts)) {
        if (piece == u'.')
            continue;
        if (piece == QStringLiteral("..")) {
            if (!parts.isEmpty() && parts.last() != QStringLiteral(".."))
                parts.removeLast();
            else if (!absolute)
                parts.append(piece);
            continue;
        }
        parts.append(piece);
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
    struct stat st;
    if (::fstat(fd->get(), &st) != 0 || !S_ISDIR(st.st_mode))
        return refused();
    VolumeRoot root;
    root.url = url;
    root.name = name;
    root.device = st.st_dev;
    root.inode = st.st_ino;
    root.uuid = volumeUUID(fd->get());
    return root;
}

Result<UniqueFd, EngineError> VolumeRoot::openProvenRoot(dev_t *deviceOut) const
{
    auto opened = openSearchFolder(url);
    struct stat st;
    int e = 0;
    if (!opened)
        e = opened.error().code;
    else if (::fstat(opened->get(), &st) != 0)
        e = errno;
    if (e != 0) {
        if (meansGone(e))
            return fail(disconnected());
        return fail(OffloadError::invalid(QStringLiteral("无法访问") + name + u'：' + systemErrorText(e)));
    }
    UniqueFd fd = std::move(*opened);

    // A volume with a UUID may come back under another device number; one without must not.
    const bool sameVolume = uuid ? volumeUUID(fd.get()) == uuid : st.st_dev == device;
    if (!sameVolume || st.st_ino != inode || !S_ISDIR(st.st_mode))
        return fail(disconnected());
    if (deviceOut)
        *deviceOut = st.st_dev;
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
    const QStringList pieces = folderPath.mid(rootPath.size()).split(u'/', Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        if (create && ::mkdirat(current.get(), QFile::encodeName(piece).constData(), 0777) != 0 && errno != EEXIST) {
            const int e = errno;
            return blame(OffloadError::invalid(QStringLiteral("无法创建备份目录：") + folder + u'（'
                                               + systemErrorText(e) + u'）'));
        }
        // A symbolic link on the way is refused, and so is a mount point: its device differs.
        auto next = openSearchFolderAt(current.get(), piece);
        struct stat st;
        if (!next || ::fstat(next->get(), &st) != 0 || st.st_dev != device)
            return blame(folderUnavailable(folder));
        current = std::move(*next);
    }
    return current;
}
