#pragma once
// Proven identity of a card or destination folder. Holds no descriptor: every call reopens the
// root, proves it is still the same folder on the same volume, and closes what it opened.
// Identity is the volume (UUID, else device number), the folder's inode number and, where the
// filesystem has them, its file handle (inode number + generation) and creation time: Linux
// filesystems hand a freed inode number to the next new folder, so a folder deleted and made
// again often gets the very same number. A check costs a few status calls and no device I/O:
// the volume's UUID is read once per mount.
// Folders below the root are reached one name at a time through directory descriptors, never
// through a symbolic link and never onto another device.
#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <sys/types.h>

#include "Models.h"
#include "PlatformFiles.h"
#include "Result.h"

// A root that vanished or was swapped. Never leaves OffloadCore: the run turns it into a pause.
struct Disconnected {
    QString reason;   // the root's name + " 断开了，重新接上会自动继续"
    QString errorDescription() const { return reason; }
    bool operator==(const Disconnected &) const = default;
};
using EngineError = std::variant<OffloadError, Disconnected>;

inline bool isDisconnected(const EngineError &e) { return std::holds_alternative<Disconnected>(e); }
// The text shown to the user for either kind of error.
QString errorDescription(const EngineError &e);

// Immutable; safe to use from several threads at once.
struct VolumeRoot {
    QString url;    // the root folder's path: the card's folder or a destination folder
    QString name;   // used in messages
    dev_t device = 0;
    ino_t inode = 0;
    std::optional<QUuid> uuid;   // the volume's, when it reports one
    std::optional<uint64_t> mountId;      // uniqueMountId of the root's mount, where the kernel has one
    std::optional<int64_t> birthTimeNs;   // creation time, ns since 1970, when the filesystem has one
    QByteArray fileHandle;                // name_to_handle_at, empty when the filesystem has none

    // Records the identity of the folder at url (symbolic links followed). Fails with
    // "无法检查" + name + "：" + url when it can't be opened as a folder.
    static Result<VolumeRoot> open(const QString &url, const QString &name);
    // volumeUUID(fd) of PlatformFiles, named as the engine knows it.
    static std::optional<QUuid> volumeUUID(int fd) { return ::volumeUUID(fd); }

    // Opens and proves the root, runs body(rootFd, device) and closes the root. body returns
    // void or a Result<T, EngineError>; its errors pass up unchanged. Fails with Disconnected
    // when the root is gone or swapped, with invalid "无法访问" + name + "：" + the system text
    // when it can't be opened for another reason.
    template <class Body>
    auto withRoot(Body &&body) const;

    // Fails exactly when the root is gone, swapped or can't be opened. Cheap: no file data.
    Result<void, EngineError> check() const;

    // Opens the folder at path folder, which must lie below the root, relative to the proven
    // root (making missing folders on the way when create is set) and runs body(folderFd).
    // The descriptor is search-only (O_PATH). A folder outside the root, a symbolic link or a
    // mount point on the way, or a folder that can't be opened on a present drive gives
    // invalid "备份目录不可用或已被更换：" + folder; a folder that can't be made gives
    // "无法创建备份目录：" + folder + "（" + system text + "）"; a drive that went away gives
    // Disconnected.
    template <class Body>
    auto withBackupFolder(const QString &folder, bool create, Body &&body) const;

    // The steps of the two calls above, for callers that keep the descriptor themselves.
    Result<UniqueFd, EngineError> openProvenRoot(dev_t *deviceOut = nullptr) const;
    Result<UniqueFd, EngineError> openBackupFolder(const QString &folder, bool create) const;

    Disconnected disconnected() const;
};

namespace VolumeRootDetail {
template <class R>
struct IsEngineResult : std::false_type {};
template <class T>
struct IsEngineResult<Result<T, EngineError>> : std::true_type {};

template <class Body, class... Args>
auto invokeBody(Body &&body, Args... args)
{
    using R = std::invoke_result_t<Body, Args...>;
    if constexpr (std::is_void_v<R>) {
        std::forward<Body>(body)(args...);
        return Result<void, EngineError>();
    } else {
        static_assert(IsEngineResult<R>::value, "body must return void or Result<T, EngineError>");
        return std::forward<Body>(body)(args...);
    }
}
}

template <class Body>
auto VolumeRoot::withRoot(Body &&body) const
{
    using R = decltype(VolumeRootDetail::invokeBody(std::forward<Body>(body), int(), dev_t()));
    dev_t device = 0;
    auto root = openProvenRoot(&device);
    if (!root)
        return R(std::move(root).error());
    return VolumeRootDetail::invokeBody(std::forward<Body>(body), root->get(), device);
}

template <class Body>
auto VolumeRoot::withBackupFolder(const QString &folder, bool create, Body &&body) const
{
    using R = decltype(VolumeRootDetail::invokeBody(std::forward<Body>(body), int()));
    auto dir = openBackupFolder(folder, create);
    if (!dir)
        return R(std::move(dir).error());
    return VolumeRootDetail::invokeBody(std::forward<Body>(body), dir->get());
}
