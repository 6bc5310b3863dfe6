#pragma once
// The platform's file services, in one place: search-only folder descriptors, volume UUIDs,
// uncached reads, the full drive flush, the rename that never replaces, file dates, folder
// locks, free space and the computer's name. Everything here is Linux; callers never make these
// calls themselves.
#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <time.h>

#include "Result.h"

// ---- Errors ---------------------------------------------------------------------------------

// The system's short text for an error number, in Chinese alone and the same whatever the
// process locale ("找不到文件或文件夹"); nothing goes to standard error.
QString systemErrorText(int errnum);
// The symbolic name of an error number ("ENOENT"), or its decimal value when it has none.
QString errnoName(int errnum);

// A failed system call, by its error number.
struct SysError {
    int code = 0;
    QString text() const { return systemErrorText(code); }
    bool operator==(const SysError &) const = default;
};

// ---- Owners of system resources -------------------------------------------------------------

// Owns one file descriptor and closes it on every way out. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd &&o) noexcept : m_fd(o.release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    int release() { int fd = m_fd; m_fd = -1; return fd; }
    void reset(int fd = -1);   // closes the current descriptor, if any

private:
    int m_fd = -1;
};

// A heap buffer whose start is aligned for O_DIRECT. Move-only; the contents start undefined.
class AlignedBuffer {
public:
    // An alignment of this (or a multiple) also asks the kernel for huge pages: a direct read
    // into the buffer then pins two pages per 4 MiB where it would pin a thousand, which on a
    // virtual machine costs more than the read itself.
    static constexpr size_t kHugePage = 2 * 1024 * 1024;

    AlignedBuffer() = default;
    AlignedBuffer(size_t size, size_t alignment);   // alignment: a power of two
    AlignedBuffer(AlignedBuffer &&o) noexcept;
    AlignedBuffer &operator=(AlignedBuffer &&o) noexcept;
    AlignedBuffer(const AlignedBuffer &) = delete;
    AlignedBuffer &operator=(const AlignedBuffer &) = delete;
    ~AlignedBuffer();

    std::byte *data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    std::byte *m_data = nullptr;
    size_t m_size = 0;
};

// ---- Folder descriptors ---------------------------------------------------------------------

// A search-only descriptor of a folder (O_PATH | O_DIRECTORY): a base for openat, mkdirat,
// unlinkat and fstat that needs no read permission on the folder. Symbolic links in the path
// are followed. Not usable for reading the folder, flock, fsync or syncfs.
Result<UniqueFd, SysError> openSearchFolder(const QString &path);
// The same, for one name inside dirFd; a symbolic link there is refused (ENOTDIR or ELOOP).
Result<UniqueFd, SysError> openSearchFolderAt(int dirFd, const QString &name);
// A readable folder descriptor (O_RDONLY | O_DIRECTORY | O_NOFOLLOW) of name inside dirFd,
// for fdopendir, flock, fsync and syncfs; name "." reopens dirFd's own folder.
Result<UniqueFd, SysError> openReadableFolderAt(int dirFd, const QString &name);

// ---- Private folders -------------------------------------------------------------------------

// Makes path (and any missing parents) and leaves path itself 0700 whatever the umask: what the
// app keeps of its user is no one else's to read. A folder an earlier version made is tightened
// too. A symbolic link at path is left alone. False when path is not a folder afterwards.
bool makePrivateFolder(const QString &path);
// Leaves an existing regular file at path 0600; a missing one is no error.
void makePrivateFile(const QString &path);
// Leaves every regular file directly in the folder of dirFd 0600, as an earlier version may
// have left them open; links and folders are left alone. Failures are passed over one by one.
void makePrivateFilesAt(int dirFd);

// ---- The computer's name ---------------------------------------------------------------------

// PRETTY_HOSTNAME of /etc/machine-info text, read as systemd reads it (and so as hostname1
// reports it): the last assignment counts, quotes and backslash escapes are undone. Empty when
// unset or set empty.
QString prettyHostname(const QByteArray &machineInfo);
// The name people know the computer by: the pretty host name of `machineInfo`, else the network
// host name; empty if neither is set.
QString computerName(const QString &machineInfo = QStringLiteral("/etc/machine-info"));

// ---- Volume identity and space --------------------------------------------------------------

// The UUID of the filesystem that holds fd, or none (tmpfs, overlay, network shares, an
// all-zero UUID, or nothing to read it from). Looks up the block device of st_dev (or, for
// filesystems with an anonymous device such as btrfs and FUSE mounts without blkdev, the
// mount's source device) in the udev database, then /dev/disk/by-uuid, then probes the device
// itself with libblkid (a loop device this user may not open: the file it serves), and where
// the device may not be read (an ordinary user's FUSE drive) takes libblkid's cache. FAT, exFAT
// and NTFS carry a short serial in place of a UUID: they get a name-based UUID made from the
// filesystem type and the serial, so it still changes when the volume is formatted again.
// Reads no file data; never cached, because a swapped drive may come back under the very same
// device number.
std::optional<QUuid> volumeUUID(int fd);
// The same for the filesystem on device number stDev (a file's st_dev), without opening anything
// on it: asks only sysfs, udev, the device node and libblkid's cache, so a filesystem that keeps
// silent (a stopped FUSE daemon) still tells who it is. What was found of a device is kept for as
// long as it stays attached (by the kernel's disk sequence number), in a file of the user's for
// the runs that follow on this boot: a udev entry that goes or a cache entry that can no longer
// be trusted take nothing away.
std::optional<QUuid> deviceVolumeUUID(dev_t stDev);
// The id of the mount that holds fd, unique for as long as the system runs (a mount made again,
// of the same drive or another, gets a new one); none where the kernel has no such id (before
// Linux 6.8).
std::optional<uint64_t> uniqueMountId(int fd);
// The kernel's handle of what fd opens, handle type first; empty where the filesystem has none.
// For ext4, xfs, btrfs and tmpfs it carries the inode's generation, which is new each time an
// inode number is handed out again.
QByteArray fileHandleOf(int fd);
// volumeUUID(fd), probed once per mount: a mount serves one filesystem for its whole life, so the
// answer is kept under its unique id and a check costs no device I/O. A swapped, reformatted or
// replugged drive is a new mount and is probed again. Where the kernel has no unique mount ids,
// and while a mount reports no UUID, every call probes.
std::optional<QUuid> mountVolumeUUID(int fd);
// The label of the filesystem holding fd, found as volumeUUID finds its UUID; none without one.
std::optional<QString> volumeLabel(int fd);
// The label of the filesystem on block device `device` without opening its node: for a loop
// device, read from the file it serves where this user may read it; else the one libblkid's
// cache holds, taken as volumeUUID takes the cache; else the one found before for this
// attachment of the device, by this run or an earlier one; none without any.
std::optional<QString> unopenedDeviceLabel(dev_t device);
// The UUID a filesystem of the given type with the given UUID text reports through volumeUUID:
// the UUID itself when the text is one, else the name-based UUID of type + serial.
std::optional<QUuid> volumeUUIDFromText(const QString &fsType, const QString &uuidText);

namespace PlatformFilesForTests {
// Where volumeUUID looks for the udev database, the by-uuid links, libblkid's cache and the
// device nodes (machines that run the tests have neither of the first two; an empty cache path
// is libblkid's own), and whether it reads a loop device's file (false: a user who may read
// neither the device nor its file). Call before any volumeUUID; not for use while other
// threads run.
void setDeviceDatabases(const QString &udevData, const QString &diskByUuid, const QString &blkidCache = {},
                        const QString &devices = QStringLiteral("/dev"), bool loopBackingFiles = true);
// Forgets what this process learnt of each device's attachment, as a program started anew, and
// keeps the record of what runs learnt in attachmentRecord from now on (empty: the user's own).
void startAsNewRun(const QString &attachmentRecord);
}

// The largest file the filesystem holding fd can store, for a filesystem whose limit a card's
// clip can pass: FAT's 4 GiB less one byte, through the kernel driver or FUSE. No value for
// every other filesystem.
std::optional<int64_t> fileSizeLimit(int fd);

struct VolumeSpace {
    int64_t freeBytes = 0;   // what a new file may still use (f_bavail * f_frsize)
    // Files and folders that may still be made (f_favail); none where the filesystem keeps no
    // count of them (FAT, exFAT, most FUSE drives, btrfs report 0 inodes in all).
    std::optional<int64_t> freeInodes;
    QString mountPoint;      // the mount that holds the folder; groups folders by volume
};
// Free space and mount point of the volume holding path (symbolic links resolved).
Result<VolumeSpace, SysError> volumeSpace(const QString &path);
// Whether the file system whose files report st_dev device is mounted at path or at a folder
// above it, on top or hidden under a later mount: one that no longer reaches path this way was
// covered, not unmounted. path is taken as written (absolute, cleaned).
bool mountedOnPath(dev_t device, const QString &path);
// The st_dev of every file system the table mounts at path or at a folder above it, on top or hidden.
std::vector<dev_t> devicesMountedOnPath(const QString &path);
// The name of the mount that holds path by the mount table alone (nothing on it is asked, so a
// drive that hangs costs nothing): the label the system's by-label links give its device, else
// its mount point's last component; empty on the system's root mount or without a table.
// path is taken as written (absolute, cleaned).
QString mountNameByTable(const QString &path);
// The mount point of the mount that holds path by the mount table alone; empty on the system's
// root mount or without a table.
QString mountPointByTable(const QString &path);
// One mount as the kernel ties them: its ID, the ID of the mount it was mounted on, and where.
struct MountNode {
    int id = 0, parent = 0;
    QString mountPoint;   // cleaned
};
// For each mount, whether another hides it: one on the same mount point or on a folder above it
// that is not one it stands on (directly or through others), and not hidden itself. Told by the
// mounts' ties, never by their order in the table: a mount moved over a folder above keeps the
// place in the table it had before.
std::vector<bool> coveredMounts(const std::vector<MountNode> &mounts);
// Whether the mount that holds path by the mount table's names is hidden under another mount,
// so that path now reaches the other. path is taken as written (absolute, cleaned).
bool pathCovered(const QString &path);

// ---- Writing and publishing -----------------------------------------------------------------

// Moves from (in fromDir) to to (in toDir) and never replaces an existing target: EEXIST, and
// nothing changes, when to exists. renameat2(RENAME_NOREPLACE) where the filesystem has it;
// else a hard link and unlink of the old name; else (FAT, exFAT) an empty placeholder created
// exclusively under the target name, then renamed over. Never a test-then-rename. Either folder
// may be AT_FDCWD with a path.
//
// The placeholder way leaves an empty file under the target name when the process dies between
// its two steps. So a claim record, a small file in the target's folder naming the target, is
// written first and removed last; recoverInterruptedClaim tells such a placeholder from a real
// file after a crash. Its name ends in kClaimRecordSuffix, so sweeps of temporary files find it.
Result<void, SysError> renameNoReplace(int fromDir, const QString &from, int toDir, const QString &to);
inline Result<void, SysError> renameNoReplace(int dir, const QString &from, const QString &to)
{
    return renameNoReplace(dir, from, dir, to);
}
inline constexpr char kClaimRecordPrefix[] = ".qor-claim-";
inline constexpr char kClaimRecordSuffix[] = ".qor-partial";
bool isClaimRecordName(const QString &name);
// Finishes what an interrupted placeholder rename left in dirFd: when the record names a file
// there that is still an empty regular file, that placeholder is removed (it never held data);
// then the record itself goes. A target with content, a link or a folder is left alone.
void recoverInterruptedClaim(int dirFd, const QString &recordName);
// The same for every claim record in the folder. Only for a folder whose writers are excluded
// (a held FolderLock): a live publication's record would be taken for an interrupted one.
void recoverInterruptedClaims(int dirFd);

// Moves from to to in one step, replacing to when it exists.
Result<void, SysError> renameReplacing(int fromDir, const QString &from, int toDir, const QString &to);

// Appends length bytes of fromFd, read at offset, at toFd's position: in the kernel where the
// file system allows (copy_file_range), else through a buffer. 0, or the first error number;
// EIO when fromFd ends before them.
int copyRange(int fromFd, int64_t offset, int toFd, int64_t length);

// Syncs the whole filesystem that holds folderFd (syncfs) and then the folder itself (fsync).
// folderFd may be a search-only descriptor. Returns false when either call failed; callers
// that only ask for the best the drive can do ignore it.
bool fullFlush(int folderFd);

// Asks the drive now to start writing bytes [offset, offset + length) of fd, without waiting
// for them: a copy's bytes go to the drive while the next chunks are read, instead of all at
// the flush before its read-back. Waits only where the drive's queue is full.
void startWriteBack(int fd, off_t offset, off_t length);

// Writes out the pages of fd still waiting in memory and waits for them: 0, or the error
// number of a failed write, also one that came before fd was opened. No read gets past such a
// page to the drive; once written, it can be dropped and read from the drive.
int writeOutPages(int fd);

// Sets the modification date of name inside dirFd without following a symbolic link. Linux
// can't set a creation date, so created is accepted and ignored. Returns false on failure.
bool setFileDates(int dirFd, const QString &name, const std::optional<timespec> &created,
                  const std::optional<timespec> &modified);
// A date in seconds since 1970 as a timespec: whole seconds (floor) and the nanoseconds of the
// rest, truncated.
timespec timespecFromSeconds(double seconds);
// The creation date of name inside dirFd (not following a link), where the filesystem keeps one.
std::optional<timespec> birthTimeAt(int dirFd, const QString &name);
// The same for a name given in the file system's own bytes.
std::optional<timespec> birthTimeAt(int dirFd, const QByteArray &nativeName);

// ---- Folder lock ----------------------------------------------------------------------------

// An exclusive flock on a folder, held until this object goes. It opens its own descriptor of
// the folder, so two locks on one folder exclude each other inside one process as well as
// between processes.
class FolderLock {
public:
    // Waits until the lock is granted. name "." locks dirFd's own folder; a symbolic link at
    // name is refused.
    static Result<FolderLock, SysError> acquire(int dirFd, const QString &name = QStringLiteral("."));
    // Takes the lock only when nobody holds it: EWOULDBLOCK otherwise.
    static Result<FolderLock, SysError> tryAcquire(int dirFd, const QString &name = QStringLiteral("."));
    int fd() const { return m_fd.get(); }   // the locked folder, readable

private:
    explicit FolderLock(UniqueFd fd) : m_fd(std::move(fd)) {}
    static Result<FolderLock, SysError> lock(int dirFd, const QString &name, int how);
    UniqueFd m_fd;
};

// ---- Uncached reads -------------------------------------------------------------------------

// A caller that reads each page of a drive once, after one dropDeviceCache() of that drive,
// passes DeviceCache::dropped and spares every file the drop of the whole device.
enum class DeviceCache { drop, dropped };

// Reads a file from the drive, not from the page cache, so that a read-back proves what the
// drive holds. Call after the writer's fsync. The file's cached pages are dropped on opening;
// reads then use O_DIRECT where the filesystem takes it, and otherwise buffered reads that drop
// each chunk's pages before and after reading them.
class UncachedReader {
public:
    static constexpr size_t kAlignment = 4096;   // buffer address and chunk size for O_DIRECT

    // Opens path read-only (a symbolic link as the last component is refused).
    static Result<UncachedReader, SysError> open(const QString &path);
    static Result<UncachedReader, SysError> openAt(int dirFd, const QString &name, DeviceCache device = DeviceCache::drop);
    // Takes over a descriptor the caller opened for reading (the copy's source) and turns
    // caching off for it.
    static UncachedReader adopt(UniqueFd fd, DeviceCache device = DeviceCache::drop);

    UncachedReader(UncachedReader &&) noexcept = default;
    UncachedReader &operator=(UncachedReader &&) noexcept = default;

    // Like read(2): bytes read, 0 at the end, -1 with errno set. May return fewer bytes than
    // asked before the end. An AlignedBuffer with a multiple of kAlignment keeps O_DIRECT on;
    // any other buffer or length switches this reader to dropped-cache buffered reads.
    ssize_t read(void *buf, size_t count);
    // Whether reads bypass the page cache with O_DIRECT right now.
    bool direct() const { return m_direct; }
    int fd() const { return m_fd.get(); }

private:
    UncachedReader(UniqueFd fd, DeviceCache device);
    bool leaveDirectMode();
    ssize_t readBuffered(void *buf, size_t count);

    UniqueFd m_fd;
    bool m_direct = false;
    off_t m_pos = 0;
};

// A FUSE daemon on a block device (exFAT, FAT, NTFS through FUSE) reads the device through the
// device's own page cache, which still holds what was written or read before: this flushes the
// device of the drive fd is on and drops that cache, so what is read through the drive next
// comes from the medium. Does nothing on other drives. Returns false when such a cache stands
// and this user can't drop it (no access to the device, and no opener hands it over, see
// setDeviceOpener()): reads through fd may then come from memory, never proof of the medium.
// device, when given, gets the device's path.
bool dropDeviceCache(int fd, QString *device = nullptr);
// Where the kernel won't let this user open a drive's device, the desktop may hand over a
// descriptor of it for a drive the user mounted (UDisks2's OpenDevice). An opener returns a
// read-only descriptor of the block device number device (node: its path), or -1; it is called
// from any thread and gives up within a few seconds. dropDeviceCache() uses a descriptor only
// when it is that very device. nullptr: none (the default).
using DeviceOpener = int (*)(dev_t device, const QString &node);
void setDeviceOpener(DeviceOpener opener);
// Whether fd is on a drive served by a FUSE daemon, which answers each direct read in turn.
bool onFuseDrive(int fd);

// Reads a file from the drive at the drive's full speed: the file's cached pages are dropped on
// opening (the writer has fsynced), so every page read afterwards came from the drive; while
// the caller works on one chunk the kernel already reads the next two, and every page is
// dropped once read. A direct read would wait for each request in turn.
class AheadReader {
public:
    using DeviceCache = ::DeviceCache;
    static Result<AheadReader, SysError> openAt(int dirFd, const QString &name, DeviceCache device = DeviceCache::drop);
    // Takes over a descriptor the caller opened for reading (a card file, perhaps opened with
    // O_NONBLOCK so that a FIFO could not block the open); reads on it block again.
    static AheadReader adopt(UniqueFd fd, DeviceCache device = DeviceCache::drop);

    AheadReader(AheadReader &&) noexcept = default;
    AheadReader &operator=(AheadReader &&) noexcept;
    ~AheadReader();   // drops the pages still asked ahead

    // Like read(2): bytes read, 0 at the end, -1 with errno set.
    ssize_t read(void *buf, size_t count);
    // Asks the drive now for the first bytes of the file, without waiting: a file read in one
    // go is then already on its way while the caller works on the files before it.
    void readAhead(off_t bytes);
    int fd() const { return m_fd.get(); }
    // The device whose cache this user could not drop on opening (DeviceCache::drop): what is
    // read may come from memory. Empty when every read comes from the drive.
    const QString &cacheStands() const { return m_cacheStands; }

private:
    AheadReader(UniqueFd fd, DeviceCache device);
    void dropRead(bool toEnd);

    UniqueFd m_fd;
    off_t m_pos = 0;       // next byte to read
    off_t m_dropped = 0;   // pages before this offset are dropped (page-aligned)
    off_t m_ahead = 0;     // read ahead up to here
    QString m_cacheStands;
};
