#include "PlatformFiles.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include <blkid/blkid.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QByteArray nativeName(const QString &name) { return QFile::encodeName(name); }

// Keeps errno across calls whose own failure does not matter.
struct ErrnoKeeper {
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
};

int retryOnEintr(auto call)
{
    int r;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    return r;
}

// Short serials (FAT, exFAT, NTFS) become name-based UUIDs in this namespace.
const QUuid kSerialNamespace(QStringLiteral("e5a151ca-b371-4525-ba41-b74f976b1b66"));

QByteArray readSmallFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(64 * 1024);
}

QString deviceKey(dev_t dev) { return QStringLiteral("%1:%2").arg(major(dev)).arg(minor(dev)); }

// One line of /proc/self/mountinfo, the fields used here.
struct MountEntry {
    int id = 0, parent = 0;
    QString device;       // "MAJ:MIN" as the kernel reports it for files on this mount
    QString mountPoint;
    QString fsType;
    QString source;
};

// mountinfo escapes space, tab, newline and backslash as \ooo.
QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray oct = field.mid(i + 1, 3);
            bool ok = false;
            const int v = oct.toInt(&ok, 8);
            if (ok && oct.size() == 3) {
                out.append(char(v));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

QList<MountEntry> readMountTable()
{
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    QList<MountEntry> entries;
    if (!f.open(QIODevice::ReadOnly))
        return entries;
    const QByteArray all = f.readAll();
    for (const QByteArray &line : all.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype sep = fields.indexOf("-");
        if (fields.size() < 5 || sep < 0 || sep + 2 >= fields.size())
            continue;
        entries.append({fields[0].toInt(), fields[1].toInt(), QString::fromLatin1(fields[2]), unescapeMountField(fields[4]),
                        unescapeMountField(fields[sep + 1]), unescapeMountField(fields[sep + 2])});
    }
    return entries;
}

// The block device that holds a filesystem whose files report st_dev dev: dev itself when it is
// a block device; else the mount's source, for filesystems that give their files an anonymous
// device number (btrfs, FUSE without blkdev).
std::optional<dev_t> blockDeviceOf(dev_t dev)
{
    struct stat st;
    const QString key = deviceKey(dev);
    if (::stat(QByteArray("/sys/dev/block/" + key.toLatin1()).constData(), &st) == 0)
        return dev;
    for (const MountEntry &m : readMountTable()) {
        if (m.device != key || !m.source.startsWith(u'/'))
            continue;
        if (::stat(nativeName(m.source).constData(), &st) == 0 && S_ISBLK(st.st_mode))
            return st.st_rdev;
    }
    return std::nullopt;
}

QString &udevDataFolder()
{
    static QString folder = QStringLiteral("/run/udev/data");
    return folder;
}

QString &deviceFolder()
{
    static QString folder = QStringLiteral("/dev");
    return folder;
}

QString &diskByUuidFolder()
{
    static QString folder = QStringLiteral("/dev/disk/by-uuid");
    return folder;
}

struct FsIdentity {
    QString type;
    QString uuid;
    QString label;
};

QString &blkidCacheOverride()
{
    static QString file;
    return file;
}

// libblkid's cache, where libblkid itself looks for it: $BLKID_FILE, else CACHE_FILE of
// /etc/blkid.conf, else /run/blkid/blkid.tab.
QString blkidCacheFile()
{
    if (!blkidCacheOverride().isEmpty())
        return blkidCacheOverride();
    if (const char *env = ::secure_getenv("BLKID_FILE"); env && *env)
        return QFile::decodeName(env);
    for (const QByteArray &line : readSmallFile(QStringLiteral("/etc/blkid.conf")).split('\n'))
        if (line.trimmed().startsWith("CACHE_FILE="))
            return QFile::decodeName(line.trimmed().mid(11));
    return QStringLiteral("/run/blkid/blkid.tab");
}

std::optional<FsIdentity> fromUdevDatabase(dev_t dev)
{
    const QByteArray data = readSmallFile(udevDataFolder() + QStringLiteral("/b") + deviceKey(dev));
    FsIdentity id;
    for (const QByteArray &line : data.split('\n')) {
        if (line.startsWith("E:ID_FS_UUID="))
            id.uuid = QString::fromUtf8(line.mid(13));
        else if (line.startsWith("E:ID_FS_TYPE="))
            id.type = QString::fromUtf8(line.mid(13));
        else if (line.startsWith("E:ID_FS_LABEL="))
            id.label = QString::fromUtf8(line.mid(14));
    }
    if (id.uuid.isEmpty())
        return std::nullopt;
    return id;
}

std::optional<QString> fromDiskByUuid(dev_t dev)
{
    const QString base = diskByUuidFolder();
    const QStringList names = QDir(base).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        struct stat st;
        if (::stat(nativeName(base + u'/' + name).constData(), &st) == 0 && S_ISBLK(st.st_mode)
            && st.st_rdev == dev)
            return name;
    }
    return std::nullopt;
}

// The device node of a block device number, from sysfs (no udev needed).
std::optional<QString> deviceNode(dev_t dev)
{
    const QByteArray uevent = readSmallFile(QStringLiteral("/sys/dev/block/") + deviceKey(dev) + QStringLiteral("/uevent"));
    for (const QByteArray &line : uevent.split('\n')) {
        if (!line.startsWith("DEVNAME="))
            continue;
        const QString node = deviceFolder() + u'/' + QString::fromUtf8(line.mid(8));
        struct stat st;
        if (::stat(nativeName(node).constData(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev)
            return node;
    }
    return std::nullopt;
}

// The filesystem's type, UUID and label as blkid reads them through pr; none without a UUID.
std::optional<FsIdentity> probedIdentity(blkid_probe pr)
{
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL);
    if (blkid_do_safeprobe(pr) != 0)
        return std::nullopt;
    const char *uuid = nullptr;
    const char *type = nullptr;
    const char *label = nullptr;
    if (blkid_probe_lookup_value(pr, "UUID", &uuid, nullptr) != 0 || !uuid)
        return std::nullopt;
    FsIdentity id;
    id.uuid = QString::fromUtf8(uuid);
    if (blkid_probe_lookup_value(pr, "TYPE", &type, nullptr) == 0 && type)
        id.type = QString::fromUtf8(type);
    if (blkid_probe_lookup_value(pr, "LABEL", &label, nullptr) == 0 && label)
        id.label = QString::fromUtf8(label);
    return id;
}

bool &loopBackingFilesRead()
{
    static bool read = true;
    return read;
}

// A loop device's filesystem read from the file it serves, for a user who may read that file
// but not the device (root's /dev/loopN): the kernel names the file the device holds (" (deleted)"
// once it is gone), where in it the device starts and how much of it it serves. A file at that
// path whose size does not give the device's is not the one the device holds.
std::optional<FsIdentity> probeLoopBackingFile(dev_t dev)
{
    if (!loopBackingFilesRead())
        return std::nullopt;
    const QString base = QStringLiteral("/sys/dev/block/") + deviceKey(dev);
    QByteArray file = readSmallFile(base + QStringLiteral("/loop/backing_file"));
    if (file.endsWith('\n'))
        file.chop(1);
    bool okOffset = false, okLimit = false, okSize = false;
    const quint64 offset = readSmallFile(base + QStringLiteral("/loop/offset")).trimmed().toULongLong(&okOffset);
    const quint64 limit = readSmallFile(base + QStringLiteral("/loop/sizelimit")).trimmed().toULongLong(&okLimit);
    const quint64 sectors = readSmallFile(base + QStringLiteral("/size")).trimmed().toULongLong(&okSize);
    if (!file.startsWith('/') || file.endsWith(" (deleted)") || !okOffset || !okLimit || !okSize || sectors == 0)
        return std::nullopt;
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<FsIdentity> result;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && quint64(st.st_size) > offset) {
        quint64 served = quint64(st.st_size) - offset;
        if (limit != 0)
            served = std::min(served, limit);
        if (served / 512 == sectors) {
            if (blkid_probe pr = blkid_new_probe()) {
                if (blkid_probe_set_device(pr, fd, blkid_loff_t(offset), blkid_loff_t(sectors * 512)) == 0)
                    result = probedIdentity(pr);
                blkid_free_probe(pr);
            }
        }
    }
    ::close(fd);
    return result;
}

// The filesystem on device dev, read from the device itself (off the window's thread: a drive
// may take its time); for a loop device this user may not open, from the file it serves.
std::optional<FsIdentity> probeDevice(dev_t dev)
{
    if (const auto node = deviceNode(dev)) {
        if (blkid_probe pr = blkid_new_probe_from_filename(nativeName(*node).constData())) {
            const auto id = probedIdentity(pr);
            blkid_free_probe(pr);
            if (id)
                return id;
        }
    }
    return probeLoopBackingFile(dev);
}

bool isFullUuidText(const QString &text) { return text.size() == 36 && !QUuid(text).isNull(); }

// The disk's sequence number (Linux 5.15 on): new each time a loop device gets a file, a
// medium is changed or a disk appears, and never given twice while the system runs. A
// partition goes by its disk's. None on older kernels.
std::optional<quint64> diskSequence(dev_t dev)
{
    const QString base = QStringLiteral("/sys/dev/block/") + deviceKey(dev);
    for (const QString &file : {base + QStringLiteral("/diskseq"), base + QStringLiteral("/../diskseq")}) {
        bool ok = false;
        const quint64 seq = readSmallFile(file).trimmed().toULongLong(&ok);
        if (ok)
            return seq;
    }
    return std::nullopt;
}

// What was learnt of each attachment of a device: when it was first seen, and what the
// filesystem on it is. Keyed by device and disk sequence, so an attachment's facts never pass
// to the next one. Kept in a file of this user's as well, so that a run started later knows an
// attachment as the earlier run did: the kernel gives a device's sysfs folder the time it is
// first looked at, after blkid read it, and a new run could no longer trust that entry.
struct Attachment {
    std::optional<struct timespec> since;
    std::optional<FsIdentity> identity;
};
using AttachmentKey = std::pair<dev_t, quint64>;
struct Attachments {
    std::mutex lock;
    bool loaded = false;
    QString file;   // empty: where attachmentRecordFile() says
    std::map<AttachmentKey, Attachment> known;
};
Attachments &attachments()
{
    static Attachments a;
    return a;
}

constexpr size_t kMaxAttachments = 1024;

// The boot this process runs in: disk sequences start again with each boot, so a record made in
// another one says nothing.
const QByteArray &bootId()
{
    static const QByteArray id = readSmallFile(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed();
    return id;
}

// The user's runtime folder is emptied at each boot and is the user's alone; without one, the
// user's cache folder (records of another boot are dropped on reading).
QString attachmentRecordFile(const Attachments &a)
{
    if (!a.file.isEmpty())
        return a.file;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString base = runtime.startsWith('/') ? QFile::decodeName(runtime)
                                                 : QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/zelk/attachments.json");
}

std::map<AttachmentKey, Attachment> readAttachmentRecord(const QString &file)
{
    std::map<AttachmentKey, Attachment> out;
    QFile f(file);
    if (bootId().isEmpty() || !f.open(QIODevice::ReadOnly))
        return out;
    const QJsonObject doc = QJsonDocument::fromJson(f.read(4 * 1024 * 1024)).object();
    if (doc.value(u"boot").toString().toLatin1() != bootId())
        return out;
    for (const QJsonValue &v : doc.value(u"attachments").toArray()) {
        const QJsonObject o = v.toObject();
        const QStringList dev = o.value(u"device").toString().split(u':');
        bool okSeq = false, okMajor = false, okMinor = false;
        const quint64 seq = o.value(u"sequence").toString().toULongLong(&okSeq);
        if (dev.size() != 2 || !okSeq)
            continue;
        const dev_t number = makedev(dev[0].toUInt(&okMajor), dev[1].toUInt(&okMinor));
        if (!okMajor || !okMinor)
            continue;
        Attachment &at = out[{number, seq}];
        if (o.contains(u"since"))
            at.since = timespec{time_t(o.value(u"since").toInteger()), long(o.value(u"sinceNanoseconds").toInteger())};
        if (o.contains(u"uuid"))
            at.identity = FsIdentity{o.value(u"type").toString(), o.value(u"uuid").toString(), o.value(u"label").toString()};
    }
    return out;
}

void loadAttachments(Attachments &a)
{
    if (a.loaded)
        return;
    a.loaded = true;
    a.known = readAttachmentRecord(attachmentRecordFile(a));
}

// Writes what this process knows, beside what other runs (a command line tool beside the
// window) wrote since it read the file. `current` is the attachment just learnt of.
void saveAttachments(Attachments &a, const AttachmentKey &current)
{
    const QString file = attachmentRecordFile(a);
    if (file.isEmpty() || bootId().isEmpty())
        return;
    for (auto &[key, at] : readAttachmentRecord(file)) {
        Attachment &mine = a.known[key];
        if (!mine.since)
            mine.since = at.since;
        if (!mine.identity)
            mine.identity = at.identity;
    }
    if (a.known.size() > kMaxAttachments) {
        // The attachments longest gone go first (the lowest sequences). One still attached is
        // kept whatever its sequence: a disk attached since the boot has a low one, and its
        // entry gone, a later run would take the time the kernel gives its sysfs folder then.
        // Asked from the lowest up, only until enough are gone: a handful of disks at most are
        // still attached below the first one gone.
        std::vector<AttachmentKey> oldest;
        for (const auto &entry : a.known)
            if (entry.first != current)
                oldest.push_back(entry.first);
        std::sort(oldest.begin(), oldest.end(), [](const AttachmentKey &x, const AttachmentKey &y) { return x.second < y.second; });
        for (auto it = oldest.begin(); it != oldest.end() && a.known.size() > kMaxAttachments; ++it)
            if (diskSequence(it->first) != it->second)
                a.known.erase(*it);
    }
    QJsonArray list;
    for (const auto &[key, at] : a.known) {
        QJsonObject o{{QStringLiteral("device"), deviceKey(key.first)}, {QStringLiteral("sequence"), QString::number(key.second)}};
        if (at.since) {
            o.insert(u"since", qint64(at.since->tv_sec));
            o.insert(u"sinceNanoseconds", qint64(at.since->tv_nsec));
        }
        if (at.identity) {
            o.insert(u"type", at.identity->type);
            o.insert(u"uuid", at.identity->uuid);
            o.insert(u"label", at.identity->label);
        }
        list.append(o);
    }
    const QString folder = QFileInfo(file).path();
    ::mkdir(nativeName(folder).constData(), 0700);
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(QJsonDocument(QJsonObject{{QStringLiteral("boot"), QString::fromLatin1(bootId())}, {QStringLiteral("attachments"), list}})
                  .toJson(QJsonDocument::Compact));
    out.commit();
}

// Since when device dev holds what it holds now, as far as sysfs tells: a device's folder is
// made as the device appears, and a loop device's "loop" folder each time a file is attached.
// The kernel gives such a folder a new time later on as it pleases (its inode is dropped and
// made again), so the time seen first for the attachment is kept.
std::optional<struct timespec> deviceSince(dev_t dev)
{
    const QString base = QStringLiteral("/sys/dev/block/") + deviceKey(dev);
    struct stat st;
    if (::stat(nativeName(base + QStringLiteral("/loop")).constData(), &st) != 0
        && ::stat(nativeName(base).constData(), &st) != 0)
        return std::nullopt;
    const auto seq = diskSequence(dev);
    if (!seq)
        return st.st_mtim;
    Attachments &a = attachments();
    const std::lock_guard g(a.lock);
    loadAttachments(a);
    const AttachmentKey key{dev, *seq};
    Attachment &at = a.known[key];
    if (at.since)
        return at.since;
    at.since = st.st_mtim;
    const auto since = at.since;
    saveAttachments(a, key);
    return since;
}

// The identity last found for device dev's present attachment by any route, kept while it
// stays attached: a udev entry that goes, a cache rewritten or dropped take nothing away.
void rememberIdentity(dev_t dev, const FsIdentity &id)
{
    const auto seq = diskSequence(dev);
    if (!seq)
        return;
    Attachments &a = attachments();
    const std::lock_guard g(a.lock);
    loadAttachments(a);
    const AttachmentKey key{dev, *seq};
    std::optional<FsIdentity> &kept = a.known[key].identity;
    FsIdentity next = id;
    if (kept && next.label.isEmpty() && kept->uuid == id.uuid)
        next.label = kept->label;
    if (kept && kept->type == next.type && kept->uuid == next.uuid && kept->label == next.label)
        return;
    kept = next;
    saveAttachments(a, key);
}

std::optional<FsIdentity> rememberedIdentity(dev_t dev)
{
    const auto seq = diskSequence(dev);
    if (!seq)
        return std::nullopt;
    Attachments &a = attachments();
    const std::lock_guard g(a.lock);
    loadAttachments(a);
    const auto it = a.known.find({dev, *seq});
    return it == a.known.end() ? std::nullopt : it->second.identity;
}

// The value of NAME="…" in one entry of libblkid's cache.
QByteArray cacheField(const QByteArray &entry, const char *name)
{
    const QByteArray key = ' ' + QByteArray(name) + "=\"";
    const qsizetype at = entry.indexOf(key);
    if (at < 0)
        return {};
    const qsizetype from = at + key.size();
    const qsizetype to = entry.indexOf('"', from);
    return to < 0 ? QByteArray() : entry.mid(from, to - from);
}

// What libblkid's cache says of device dev: the identity root's last blkid run read from it,
// which anybody may read where the device itself may not be. Taken only when read after the
// device got what it holds now (a loop device attached again, a drive plugged in again is
// probed again); libblkid's own readers give such an entry out unverified as well.
std::optional<FsIdentity> fromBlkidCache(dev_t dev)
{
    // Asked first, cache or none: the time seen at the first look is kept, and an entry blkid
    // writes after it is taken.
    const auto since = deviceSince(dev);
    const QByteArray cache = readSmallFile(blkidCacheFile());
    if (cache.isEmpty() || !since)
        return std::nullopt;
    const double sinceSeconds = double(since->tv_sec) + double(since->tv_nsec) / 1e9;
    std::optional<FsIdentity> found;
    for (const QByteArray &line : cache.split('\n')) {
        if (!line.startsWith("<device "))
            continue;
        bool ok = false;
        const qulonglong devno = cacheField(line, "DEVNO").toULongLong(&ok, 0);
        if (!ok || dev_t(devno) != dev)
            continue;
        const double time = cacheField(line, "TIME").toDouble(&ok);
        if (!ok || time < sinceSeconds)
            continue;
        FsIdentity id{QString::fromUtf8(cacheField(line, "TYPE")), QString::fromUtf8(cacheField(line, "UUID")),
                      QString::fromUtf8(cacheField(line, "LABEL"))};
        if (!id.uuid.isEmpty() || !id.label.isEmpty())
            found = id;   // a later entry of one device is the newer one
    }
    return found;
}

// The filesystem the mount table names for files of device number stDev, as udev and blkid
// name it; empty where it names none (FUSE mounts say "fuseblk" or "fuse").
QString mountedFsType(dev_t stDev)
{
    const QString key = deviceKey(stDev);
    for (const MountEntry &m : readMountTable()) {
        if (m.device != key)
            continue;
        QString type = m.fsType;
        for (const char *fuse : {"fuseblk.", "fuse."})
            if (type.startsWith(QLatin1String(fuse)))
                type = type.mid(qsizetype(std::strlen(fuse)));
        if (type == u"msdos" || type == u"fat")
            return QStringLiteral("vfat");
        if (type == u"ntfs3" || type == u"ntfs-3g")
            return QStringLiteral("ntfs");
        if (type == u"fuseblk" || type == u"fuse")
            return {};
        return type;
    }
    return {};
}

constexpr int kMaxClaimedName = 4096;

// Writes a fresh claim record naming target into dir; returns the record's file name.
Result<QByteArray, SysError> writeClaimRecord(int dir, const QByteArray &target)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray name = QByteArray(kClaimRecordPrefix)
                                + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1().left(18)
                                + kClaimRecordSuffix;
        const int fd = retryOnEintr([&] {
            return ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(SysError{errno});
        }
        qsizetype done = 0;
        while (done < target.size()) {
            const ssize_t n = retryOnEintr([&] { return ::write(fd, target.constData() + done, size_t(target.size() - done)); });
            if (n <= 0) {
                const int e = n < 0 ? errno : EIO;
                ::close(fd);
                ::unlinkat(dir, name.constData(), 0);
                return fail(SysError{e});
            }
            done += n;
        }
        ::close(fd);
        return name;
    }
    return fail(SysError{EEXIST});
}

} // namespace

void PlatformFilesForTests::setDeviceDatabases(const QString &udevData, const QString &diskByUuid, const QString &blkidCache,
                                               const QString &devices, bool loopBackingFiles)
{
    loopBackingFilesRead() = loopBackingFiles;
    udevDataFolder() = udevData;
    diskByUuidFolder() = diskByUuid;
    blkidCacheOverride() = blkidCache;
    deviceFolder() = devices;
}



// ---- Errors ---------------------------------------------------------------------------------

namespace {

// Every error number Linux has, in the words of the messages it ends up in. The everyday few
// name the cause as a wrangler sees it (the disk, the card); the rest say what the system says.
const char *chineseErrorText(int errnum)
{
    switch (errnum) {
    case EPERM: return "没有权限";
    case ENOENT: return "找不到文件或文件夹";
    case ESRCH: return "找不到这个进程";
    case EINTR: return "操作被中断";
    case EIO: return "磁盘读写出错";
    case ENXIO: return "设备已断开";
    case E2BIG: return "参数太长";
    case ENOEXEC: return "不是可以运行的程序";
    case EBADF: return "文件已关闭";
    case ECHILD: return "没有子进程";
    case EAGAIN: return "资源暂时不可用，请稍后再试";
    case ENOMEM: return "内存不足";
    case EACCES: return "没有权限";
    case EFAULT: return "内存地址无效";
    case ENOTBLK: return "不是块设备";
    case EBUSY: return "设备或文件正被占用";
    case EEXIST: return "文件已存在";
    case EXDEV: return "不能跨磁盘移动";
    case ENODEV: return "设备已断开";
    case ENOTDIR: return "路径中有一项不是文件夹";
    case EISDIR: return "这是文件夹，不是文件";
    case EINVAL: return "参数无效";
    case ENFILE: return "整个系统打开的文件太多";
    case EMFILE: return "打开的文件太多";
    case ENOTTY: return "设备不支持这项操作";
    case ETXTBSY: return "文件正被程序占用";
    case EFBIG: return "文件太大，这个磁盘存不下";
    case ENOSPC: return "磁盘空间不足";
    case ESPIPE: return "无法在管道或设备中定位";
    case EROFS: return "磁盘是只读的";
    case EMLINK: return "链接或子文件夹太多";
    case EPIPE: return "连接已断开";
    case EDOM: return "数值超出定义域";
    case ERANGE: return "数值超出范围";
    case EDEADLK: return "会造成死锁，已避免";
    case ENAMETOOLONG: return "文件名或路径太长";
    case ENOLCK: return "没有可用的文件锁";
    case ENOSYS: return "系统没有实现这项功能";
    case ENOTEMPTY: return "文件夹不是空的";
    case ELOOP: return "符号链接层数太多或指回自己";
    case ENOMSG: return "没有所需类型的消息";
    case EIDRM: return "标识符已被删除";
    case ECHRNG: return "通道号超出范围";
    case EL2NSYNC: return "第二层未同步";
    case EL3HLT: return "第三层已停止";
    case EL3RST: return "第三层已重置";
    case ELNRNG: return "链接号超出范围";
    case EUNATCH: return "协议驱动程序没有连接";
    case ENOCSI: return "没有可用的控制结构";
    case EL2HLT: return "第二层已停止";
    case EBADE: return "交换无效";
    case EBADR: return "请求描述符无效";
    case EXFULL: return "交换区已满";
    case ENOANO: return "没有节点";
    case EBADRQC: return "请求代码无效";
    case EBADSLT: return "槽位无效";
    case EBFONT: return "字体文件格式错误";
    case ENOSTR: return "设备不是流设备";
    case ENODATA: return "没有可用的数据";
    case ETIME: return "计时器已到期";
    case ENOSR: return "流资源不足";
    case ENONET: return "这台电脑不在网络上";
    case ENOPKG: return "没有安装所需的软件包";
    case EREMOTE: return "对象在远程";
    case ENOLINK: return "连接已被切断";
    case EADV: return "通告错误";
    case ESRMNT: return "远程挂载错误";
    case ECOMM: return "发送时通信出错";
    case EPROTO: return "通信协议出错";
    case EMULTIHOP: return "尝试了多跳连接";
    case EDOTDOT: return "远程文件系统出错";
    case EBADMSG: return "磁盘上的数据已损坏";
    case EOVERFLOW: return "文件太大，无法处理";
    case ENOTUNIQ: return "网络上的名称不唯一";
    case EBADFD: return "文件描述符状态错误";
    case EREMCHG: return "远程地址已改变";
    case ELIBACC: return "无法访问所需的共享库";
    case ELIBBAD: return "共享库已损坏";
    case ELIBSCN: return "程序库的段已损坏";
    case ELIBMAX: return "要链接的共享库太多";
    case ELIBEXEC: return "不能直接运行共享库";
    case EILSEQ: return "文件名含有无法识别的字符";
    case ERESTART: return "被中断的系统调用需要重新开始";
    case ESTRPIPE: return "流管道出错";
    case EUSERS: return "用户太多";
    case ENOTSOCK: return "不是网络套接字";
    case EDESTADDRREQ: return "需要目标地址";
    case EMSGSIZE: return "消息太长";
    case EPROTOTYPE: return "套接字的协议类型不对";
    case ENOPROTOOPT: return "协议选项不可用";
    case EPROTONOSUPPORT: return "不支持这个协议";
    case ESOCKTNOSUPPORT: return "不支持这种套接字";
    case EOPNOTSUPP: return "不支持这项操作";
    case EPFNOSUPPORT: return "不支持这个协议族";
    case EAFNOSUPPORT: return "不支持这种网络地址";
    case EADDRINUSE: return "地址已被占用";
    case EADDRNOTAVAIL: return "无法使用这个地址";
    case ENETDOWN: return "网络已断开";
    case ENETUNREACH: return "网络不通";
    case ENETRESET: return "网络重置，连接已断开";
    case ECONNABORTED: return "连接已中止";
    case ECONNRESET: return "连接被对方断开";
    case ENOBUFS: return "缓冲区空间不足";
    case EISCONN: return "已经连接";
    case ENOTCONN: return "设备已断开";
    case ESHUTDOWN: return "连接已关闭，无法发送";
    case ETOOMANYREFS: return "引用太多";
    case ETIMEDOUT: return "连接超时";
    case ECONNREFUSED: return "连接被拒绝";
    case EHOSTDOWN: return "对方主机已关闭";
    case EHOSTUNREACH: return "无法到达对方主机";
    case EALREADY: return "操作已在进行";
    case EINPROGRESS: return "操作正在进行";
    case ESTALE: return "文件已失效（网络磁盘上的文件被换掉或磁盘重新挂载了）";
    case EUCLEAN: return "磁盘的文件系统已损坏，需要检查";
    case ENOTNAM: return "不是命名类型的文件";
    case ENAVAIL: return "没有可用的信号量";
    case EISNAM: return "是命名类型的文件";
    case EREMOTEIO: return "远程磁盘读写出错";
    case EDQUOT: return "超出磁盘配额";
    case ENOMEDIUM: return "设备已断开";
    case EMEDIUMTYPE: return "介质类型不对";
    case ECANCELED: return "操作已取消";
    case ENOKEY: return "缺少所需的密钥";
    case EKEYEXPIRED: return "密钥已过期";
    case EKEYREVOKED: return "密钥已被吊销";
    case EKEYREJECTED: return "密钥被拒绝";
    case EOWNERDEAD: return "锁的持有者已结束";
    case ENOTRECOVERABLE: return "状态无法恢复";
    case ERFKILL: return "无线设备已被关闭";
    case EHWPOISON: return "内存页有硬件错误";
    default: return nullptr;
    }
}

} // namespace

QString systemErrorText(int errnum)
{
    const char *chinese = chineseErrorText(errnum);
    // strerror_r would follow LC_MESSAGES: the message stays the same whatever the process locale.
    return chinese ? QString::fromUtf8(chinese) : QStringLiteral("未知的系统错误（错误号 %1）").arg(errnum);
}

QString errnoName(int errnum)
{
    if (const char *name = strerrorname_np(errnum))
        return QString::fromLatin1(name);
    return QString::number(errnum);
}

// ---- Owners ---------------------------------------------------------------------------------

UniqueFd &UniqueFd::operator=(UniqueFd &&o) noexcept
{
    if (this != &o)
        reset(o.release());
    return *this;
}

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0) {
        ErrnoKeeper keep;
        ::close(m_fd);   // never retried: on Linux the descriptor is gone even after EINTR
    }
    m_fd = fd;
}

AlignedBuffer::AlignedBuffer(size_t size, size_t alignment)
{
    if (alignment < sizeof(void *))
        alignment = sizeof(void *);
    void *p = nullptr;
    const size_t rounded = size == 0 ? alignment : (size + alignment - 1) / alignment * alignment;
    if (posix_memalign(&p, alignment, rounded) != 0)
        throw std::bad_alloc();
    m_data = static_cast<std::byte *>(p);
    m_size = size;
    if (alignment % kHugePage == 0)
        (void)::madvise(p, rounded, MADV_HUGEPAGE);   // a hint: without huge pages it works as before
}

AlignedBuffer::AlignedBuffer(AlignedBuffer &&o) noexcept
    : m_data(std::exchange(o.m_data, nullptr)), m_size(std::exchange(o.m_size, 0))
{
}

AlignedBuffer &AlignedBuffer::operator=(AlignedBuffer &&o) noexcept
{
    if (this != &o) {
        std::free(m_data);
        m_data = std::exchange(o.m_data, nullptr);
        m_size = std::exchange(o.m_size, 0);
    }
    return *this;
}

AlignedBuffer::~AlignedBuffer() { std::free(m_data); }

// ---- Folder descriptors ---------------------------------------------------------------------

bool makePrivateFolder(const QString &path)
{
    const QByteArray native = nativeName(path);
    if (!QDir().mkpath(path))
        return false;
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & 07777) != 0700)
        ::chmod(native.constData(), 0700);
    return true;
}

void makePrivateFile(const QString &path)
{
    const QByteArray native = nativeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
        ::chmod(native.constData(), 0600);
}

void makePrivateFilesAt(int dirFd)
{
    // A descriptor of its own: readdir moves the offset it reads from.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR *listing = ::fdopendir(listFd);
    if (!listing) {
        ::close(listFd);
        return;
    }
    while (const dirent *entry = ::readdir(listing)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && (st.st_mode & 07777) != 0600)
            ::fchmodat(dirFd, entry->d_name, 0600, 0);
    }
    ::closedir(listing);
}

Result<UniqueFd, SysError> openSearchFolder(const QString &path)
{
    const int fd = retryOnEintr([&] { return ::open(nativeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return fail(SysError{errno});
    return UniqueFd(fd);
}

Result<UniqueFd, SysError> openSearchFolderAt(int dirFd, const QString &name)
{
    const int fd = retryOnEintr([&] {
        return ::openat(dirFd, nativeName(name).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0)
        return fail(SysError{errno});
    UniqueFd owned(fd);
    // O_PATH | O_NOFOLLOW may hand out the link itself; only a real folder passes.
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return fail(SysError{errno});
    if (!S_ISDIR(st.st_mode))
        return fail(SysError{ENOTDIR});
    return owned;
}

Result<UniqueFd, SysError> openReadableFolderAt(int dirFd, const QString &name)
{
    const int fd = retryOnEintr([&] {
        return ::openat(dirFd, nativeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0)
        return fail(SysError{errno});
    return UniqueFd(fd);
}

// ---- The computer's name ---------------------------------------------------------------------

QString prettyHostname(const QByteArray &machineInfo)
{
    QByteArray found;
    for (const QByteArray &raw : machineInfo.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype eq = line.indexOf('=');
        if (eq < 0 || line.left(eq).trimmed() != "PRETTY_HOSTNAME")
            continue;
        // Shell words, as systemd's env-file reader takes them: '…' literal; "…" with \" \\ \`
        // \$ escaped; outside quotes a backslash escapes any character.
        const QByteArray v = line.mid(eq + 1).trimmed();
        QByteArray value;
        char quote = 0;
        for (qsizetype i = 0; i < v.size(); ++i) {
            const char c = v[i];
            if (quote == '\'') {
                if (c == '\'')
                    quote = 0;
                else
                    value += c;
            } else if (quote == '"') {
                if (c == '"')
                    quote = 0;
                else if (c == '\\' && i + 1 < v.size() && std::strchr("\"\\`$", v[i + 1]))
                    value += v[++i];
                else
                    value += c;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '\\' && i + 1 < v.size()) {
                value += v[++i];
            } else {
                value += c;
            }
        }
        found = value;   // a later line overrides an earlier one, also with an empty value
    }
    return QString::fromUtf8(found);
}

QString computerName(const QString &machineInfo)
{
    QFile info(machineInfo);
    if (info.open(QIODevice::ReadOnly)) {
        const QString pretty = prettyHostname(info.read(64 * 1024));
        if (!pretty.isEmpty())
            return pretty;
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        return QString::fromLocal8Bit(host);
    return {};
}

// ---- Volume identity and space --------------------------------------------------------------

std::optional<QUuid> volumeUUIDFromText(const QString &fsType, const QString &uuidText)
{
    const QString text = uuidText.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (isFullUuidText(text))
        return QUuid(text);
    // A serial or UUID of only zeros marks a volume that has none.
    bool allZero = true;
    for (QChar c : text)
        if (c != u'0' && c != u'-')
            allZero = false;
    if (allZero)
        return std::nullopt;
    return QUuid::createUuidV5(kSerialNamespace, fsType.toLower() + u':' + text.toUpper());
}

std::optional<QUuid> volumeUUID(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return deviceVolumeUUID(st.st_dev);
}

namespace {
std::optional<QUuid> freshDeviceUUID(dev_t stDev, dev_t dev)
{
    if (const auto id = fromUdevDatabase(dev)) {
        rememberIdentity(dev, *id);
        return volumeUUIDFromText(id->type, id->uuid);
    }
    // A link names a short serial without its filesystem, which the serial's UUID needs: the
    // mount table names it for kernel drivers, libblkid's cache for FUSE mounts.
    const auto link = fromDiskByUuid(dev);
    if (link && isFullUuidText(*link))
        return volumeUUIDFromText({}, *link);
    if (link) {
        QString type = mountedFsType(stDev);
        if (type.isEmpty())
            if (const auto cached = fromBlkidCache(dev); cached && cached->uuid == *link)
                type = cached->type;
        if (!type.isEmpty())
            return volumeUUIDFromText(type, *link);
    }
    if (const auto id = probeDevice(dev)) {
        rememberIdentity(dev, *id);
        return volumeUUIDFromText(id->type, id->uuid);
    }
    // The device can't be read (an ordinary user's drive mounted through FUSE by root).
    if (const auto id = fromBlkidCache(dev); id && !id->uuid.isEmpty()) {
        rememberIdentity(dev, *id);
        return volumeUUIDFromText(id->type, id->uuid);
    }
    return std::nullopt;
}
} // namespace

std::optional<QUuid> deviceVolumeUUID(dev_t stDev)
{
    const auto dev = blockDeviceOf(stDev);
    if (!dev)
        return std::nullopt;   // tmpfs, overlay, network shares: nothing that identifies a volume
    if (const auto uuid = freshDeviceUUID(stDev, *dev))
        return uuid;
    // Nothing says now what the drive is: what was found while this attachment lasts holds.
    if (const auto id = rememberedIdentity(*dev); id && !id->uuid.isEmpty())
        return volumeUUIDFromText(id->type, id->uuid);
    return std::nullopt;
}

std::optional<QString> volumeLabel(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    const auto dev = blockDeviceOf(st.st_dev);
    if (!dev)
        return std::nullopt;
    std::optional<FsIdentity> id = fromUdevDatabase(*dev);
    if (!id)
        id = probeDevice(*dev);
    if (!id)
        id = fromBlkidCache(*dev);
    if (!id || id->label.isEmpty())
        return std::nullopt;
    return id->label;
}

std::optional<QString> unopenedDeviceLabel(dev_t device)
{
    if (const auto id = probeLoopBackingFile(device)) {
        rememberIdentity(device, *id);
        return id->label;
    }
    if (const auto id = fromBlkidCache(device)) {
        rememberIdentity(device, *id);
        return id->label;
    }
    if (const auto id = rememberedIdentity(device); id && !id->label.isEmpty())
        return id->label;
    return std::nullopt;
}

std::optional<int64_t> fileSizeLimit(int fd)
{
    constexpr decltype(statfs::f_type) kMsdosMagic = 0x4d44;
    constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
    constexpr int64_t kFatLimit = 0xFFFFFFFFLL;
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0)
        return std::nullopt;
    if (fs.f_type == kMsdosMagic)
        return kFatLimit;
    struct stat st;
    if (fs.f_type != kFuseMagic || ::fstat(fd, &st) != 0)
        return std::nullopt;
    // Through FUSE only the device tells what the daemon serves.
    const auto dev = blockDeviceOf(st.st_dev);
    if (!dev)
        return std::nullopt;
    std::optional<FsIdentity> id = fromUdevDatabase(*dev);
    if (!id || id->type.isEmpty())
        id = probeDevice(*dev);
    if (id && (id->type == u"vfat" || id->type == u"msdos"))
        return kFatLimit;
    return std::nullopt;
}

QByteArray fileHandleOf(int fd)
{
    alignas(file_handle) unsigned char raw[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto *fh = reinterpret_cast<file_handle *>(raw);
    fh->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(fd, "", fh, &mountId, AT_EMPTY_PATH) != 0)
        return {};
    QByteArray out(reinterpret_cast<const char *>(&fh->handle_type), sizeof fh->handle_type);
    out.append(reinterpret_cast<const char *>(fh->f_handle), fh->handle_bytes);
    return out;
}

std::optional<uint64_t> uniqueMountId(int fd)
{
#ifndef STATX_MNT_ID_UNIQUE
    constexpr unsigned STATX_MNT_ID_UNIQUE = 0x4000;
#endif
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID_UNIQUE, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID_UNIQUE))
        return std::nullopt;
    return uint64_t(sx.stx_mnt_id);
}

namespace {
struct MountUUIDs {
    std::mutex lock;
    std::unordered_map<uint64_t, QUuid> known;
};
MountUUIDs &mountUUIDs()
{
    static MountUUIDs m;
    return m;
}
} // namespace

std::optional<QUuid> mountVolumeUUID(int fd)
{
    MountUUIDs &m = mountUUIDs();
    const auto mount = uniqueMountId(fd);
    if (mount) {
        std::lock_guard<std::mutex> g(m.lock);
        if (const auto it = m.known.find(*mount); it != m.known.end())
            return it->second;
    }
    const auto uuid = volumeUUID(fd);
    if (mount && uuid) {
        std::lock_guard<std::mutex> g(m.lock);
        if (m.known.size() >= 4096)   // mounts come and go; their ids never come back
            m.known.clear();
        m.known.emplace(*mount, *uuid);
    }
    return uuid;
}

void PlatformFilesForTests::startAsNewRun(const QString &attachmentRecord)
{
    {
        Attachments &a = attachments();
        const std::lock_guard g(a.lock);
        a.file = attachmentRecord;
        a.loaded = false;
        a.known.clear();
    }
    MountUUIDs &m = mountUUIDs();
    const std::lock_guard g(m.lock);
    m.known.clear();
}

Result<VolumeSpace, SysError> volumeSpace(const QString &path)
{
    const QByteArray native = nativeName(path);
    struct statvfs vfs;
    if (retryOnEintr([&] { return ::statvfs(native.constData(), &vfs); }) != 0)
        return fail(SysError{errno});
    char *real = ::realpath(native.constData(), nullptr);
    if (!real)
        return fail(SysError{errno});
    const QString canonical = QFile::decodeName(real);
    std::free(real);

    VolumeSpace space;
    space.freeBytes = int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
    if (vfs.f_files > 0)
        space.freeInodes = int64_t(vfs.f_favail);
    // The longest mount point that holds the path; of equal ones the later mount is on top.
    for (const MountEntry &m : readMountTable()) {
        const QString &mp = m.mountPoint;
        const bool holds = mp == u'/' || canonical == mp || canonical.startsWith(mp + u'/');
        if (holds && mp.size() >= space.mountPoint.size())
            space.mountPoint = mp;
    }
    return space;
}

bool mountedOnPath(dev_t device, const QString &path)
{
    const QString key = deviceKey(device);
    for (const MountEntry &m : readMountTable()) {
        const QString &mp = m.mountPoint;
        if (m.device == key && (mp == u'/' || path == mp || path.startsWith(mp + u'/')))
            return true;
    }
    return false;
}

std::vector<dev_t> devicesMountedOnPath(const QString &path)
{
    std::vector<dev_t> out;
    for (const MountEntry &m : readMountTable()) {
        const QString &mp = m.mountPoint;
        const qsizetype colon = m.device.indexOf(u':');
        if (colon > 0 && (mp == u'/' || path == mp || path.startsWith(mp + u'/')))
            out.push_back(makedev(m.device.left(colon).toUInt(), m.device.mid(colon + 1).toUInt()));
    }
    return out;
}

// udev's link names escape what a path can't hold as \xHH.
static QString udevUnescape(const QByteArray &name)
{
    QByteArray out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        bool ok = false;
        const int v = i + 3 < name.size() && name[i] == '\\' && name[i + 1] == 'x' ? name.mid(i + 2, 2).toInt(&ok, 16) : 0;
        if (ok) {
            out.append(char(v));
            i += 3;
        } else {
            out.append(name[i]);
        }
    }
    return QString::fromUtf8(out);
}

namespace {
bool atOrAbove(const QString &mountPoint, const QString &path)
{
    return mountPoint == u'/' || path == mountPoint || path.startsWith(mountPoint + u'/');
}
} // namespace

std::vector<bool> coveredMounts(const std::vector<MountNode> &mounts)
{
    QHash<int, size_t> byId;
    for (size_t i = 0; i < mounts.size(); ++i)
        byId.insert(mounts[i].id, i);
    // 0: not yet known, 1: being judged, 2: visible, 3: covered.
    std::vector<char> state(mounts.size(), 0);
    const std::function<bool(size_t)> covered = [&](size_t i) -> bool {
        if (state[i] >= 2)
            return state[i] == 3;
        if (state[i] == 1)
            return false;   // a loop of ties (not one the kernel makes): judged visible
        state[i] = 1;
        QSet<int> under;   // the mounts this one stands on
        for (auto at = byId.constFind(mounts[i].parent); at != byId.cend() && !under.contains(mounts[*at].id);
             at = byId.constFind(mounts[*at].parent))
            under.insert(mounts[*at].id);
        bool hidden = false;
        for (size_t j = 0; j < mounts.size() && !hidden; ++j)
            hidden = j != i && !under.contains(mounts[j].id) && atOrAbove(mounts[j].mountPoint, mounts[i].mountPoint)
                && !covered(j);
        state[i] = hidden ? 3 : 2;
        return hidden;
    };
    std::vector<bool> out(mounts.size());
    for (size_t i = 0; i < mounts.size(); ++i)
        out[i] = covered(i);
    return out;
}

bool pathCovered(const QString &path)
{
    std::vector<MountNode> nodes;
    for (const MountEntry &m : readMountTable())
        nodes.push_back({m.id, m.parent, QDir::cleanPath(m.mountPoint)});
    const std::vector<bool> covered = coveredMounts(nodes);
    // The mounts on the longest mount point that holds the path by name: hidden all, the path
    // reaches what covers them.
    qsizetype longest = -1;
    bool reached = false;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!atOrAbove(nodes[i].mountPoint, path) || nodes[i].mountPoint.size() < longest)
            continue;
        if (nodes[i].mountPoint.size() > longest)
            reached = false;
        longest = nodes[i].mountPoint.size();
        reached = reached || !covered[i];
    }
    return longest >= 0 && !reached;
}

namespace {

// The mount of the table that holds path: the last match of the longest mount point, as a later
// mount covers an earlier one; null without one.
const MountEntry *holdingMount(const QList<MountEntry> &table, const QString &path)
{
    const MountEntry *holding = nullptr;
    for (const MountEntry &m : table) {
        const QString &mp = m.mountPoint;
        if ((mp == u'/' || path == mp || path.startsWith(mp + u'/')) && (!holding || mp.size() >= holding->mountPoint.size()))
            holding = &m;
    }
    return holding;
}

} // namespace

QString mountPointByTable(const QString &path)
{
    const QList<MountEntry> table = readMountTable();
    const MountEntry *holding = holdingMount(table, path);
    if (!holding || holding->mountPoint == u'/')
        return {};
    return holding->mountPoint;
}

QString mountNameByTable(const QString &path)
{
    const QList<MountEntry> table = readMountTable();
    const MountEntry *holding = holdingMount(table, path);
    if (!holding || holding->mountPoint == u'/')
        return {};
    // Only a device node is resolved: a mount of an image file names a path on another drive.
    if (holding->source.startsWith(QLatin1String("/dev/"))) {
        const QString device = QFileInfo(holding->source).canonicalFilePath();
        QDirIterator labels(QStringLiteral("/dev/disk/by-label"), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
        while (!device.isEmpty() && labels.hasNext()) {
            const QString link = labels.next();
            if (QFileInfo(link).canonicalFilePath() == device)
                return udevUnescape(labels.fileName().toUtf8());
        }
    }
    return QFileInfo(holding->mountPoint).fileName();
}

// ---- Writing and publishing -----------------------------------------------------------------

Result<void, SysError> renameNoReplace(int fromDir, const QString &from, int toDir, const QString &to)
{
    const QByteArray src = nativeName(from), dst = nativeName(to);
    if (::renameat2(fromDir, src.constData(), toDir, dst.constData(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return fail(SysError{errno});

    // EINVAL: no RENAME_NOREPLACE here; link + unlink still never replaces a file.
    if (::linkat(fromDir, src.constData(), toDir, dst.constData(), 0) == 0) {
        // The file is published under its final name; a leftover old name is only untidy.
        ::unlinkat(fromDir, src.constData(), 0);
        return {};
    }
    if (errno == EEXIST || errno == ENOENT || errno == EXDEV || errno == ENOSPC || errno == EDQUOT || errno == EROFS
        || errno == EACCES || errno == EIO || errno == ENOTDIR)
        return fail(SysError{errno});

    // No hard links (FAT, exFAT): claim the final name exclusively, then rename over our claim.
    // The record goes down first, so a crash between the two steps leaves proof of whose empty
    // file stands under the final name.
    // The record lies beside the target and names it by its plain name, also when the target
    // was given as a path.
    UniqueFd parent;
    int recordDir = toDir;
    QByteArray targetName = dst;
    if (const qsizetype slash = dst.lastIndexOf('/'); slash >= 0) {
        const QByteArray folder = slash == 0 ? QByteArray("/") : dst.left(slash);
        parent = UniqueFd(retryOnEintr([&] { return ::openat(toDir, folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
        if (!parent)
            return fail(SysError{errno});
        recordDir = parent.get();
        targetName = dst.mid(slash + 1);
    }
    auto record = writeClaimRecord(recordDir, targetName);
    if (!record)
        return fail(record.error());
    auto dropRecord = [&] { ::unlinkat(recordDir, record->constData(), 0); };
    const int claim = retryOnEintr([&] {
        return ::openat(toDir, dst.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (claim < 0) {
        const int e = errno;
        dropRecord();
        return fail(SysError{e});
    }
    struct stat claimed;
    const bool known = ::fstat(claim, &claimed) == 0;
    ::close(claim);
    if (::renameat(fromDir, src.constData(), toDir, dst.constData()) == 0) {
        dropRecord();
        return {};
    }
    const int e = errno;
    // Remove the placeholder, but only while it is still our own empty file.
    struct stat now;
    if (known && ::fstatat(toDir, dst.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == claimed.st_ino
        && now.st_dev == claimed.st_dev && now.st_size == 0)
        ::unlinkat(toDir, dst.constData(), 0);
    dropRecord();
    return fail(SysError{e});
}

bool isClaimRecordName(const QString &name)
{
    return name.startsWith(QLatin1String(kClaimRecordPrefix)) && name.endsWith(QLatin1String(kClaimRecordSuffix));
}

void recoverInterruptedClaim(int dirFd, const QString &recordName)
{
    const QByteArray record = nativeName(recordName);
    const int fd = retryOnEintr([&] { return ::openat(dirFd, record.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd >= 0) {
        char buf[kMaxClaimedName + 1];
        ssize_t n = 0, got = 0;
        while (n < ssize_t(sizeof buf) && (got = retryOnEintr([&] { return ::read(fd, buf + n, sizeof buf - size_t(n)); })) > 0)
            n += got;
        ::close(fd);
        const QByteArray target(buf, int(std::max<ssize_t>(n, 0)));
        // Only a plain name in this folder, and only while it is still an empty regular file.
        struct stat st;
        if (got == 0 && !target.isEmpty() && target.size() <= kMaxClaimedName && !target.contains('/')
            && !target.contains('\0') && target != "." && target != ".."
            && ::fstatat(dirFd, target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_size == 0)
            ::unlinkat(dirFd, target.constData(), 0);
    }
    ::unlinkat(dirFd, record.constData(), 0);
}

void recoverInterruptedClaims(int dirFd)
{
    auto readable = openReadableFolderAt(dirFd, QStringLiteral("."));
    if (!readable)
        return;
    const int listFd = ::dup(readable->get());
    if (listFd < 0)
        return;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    QStringList records;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (isClaimRecordName(name))
            records << name;
    }
    ::closedir(dir);
    for (const QString &name : std::as_const(records))
        recoverInterruptedClaim(dirFd, name);
}

Result<void, SysError> renameReplacing(int fromDir, const QString &from, int toDir, const QString &to)
{
    if (::renameat(fromDir, nativeName(from).constData(), toDir, nativeName(to).constData()) != 0)
        return fail(SysError{errno});
    return {};
}

int copyRange(int fromFd, int64_t offset, int toFd, int64_t length)
{
    loff_t at = offset;
    bool inKernel = true;
    std::vector<char> buf;
    while (length > 0) {
        ssize_t n;
        if (inKernel) {
            n = copy_file_range(fromFd, &at, toFd, nullptr, size_t(length), 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
        } else {
            if (buf.empty())
                buf.resize(1 << 20);
            n = pread(fromFd, buf.data(), size_t(std::min<int64_t>(length, int64_t(buf.size()))), at);
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = write(toFd, buf.data() + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    return errno;
                done += w;
            }
            if (n > 0)
                at += n;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        length -= n;
    }
    return 0;
}

bool fullFlush(int folderFd)
{
    // syncfs and fsync need a descriptor that is open for reading, not a search-only one.
    auto dir = openReadableFolderAt(folderFd, QStringLiteral("."));
    if (!dir)
        return false;
    const bool synced = ::syncfs(dir->get()) == 0;
    const bool folderSynced = retryOnEintr([&] { return ::fsync(dir->get()); }) == 0;
    return synced && folderSynced;
}

void startWriteBack(int fd, off_t offset, off_t length)
{
    ErrnoKeeper keep;
    // Errors show at the flush, which every copy goes through before its read-back.
    (void)::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

int writeOutPages(int fd)
{
    const int flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (retryOnEintr([&] { return ::sync_file_range(fd, 0, 0, flags); }) == 0)
        return 0;
    // A file system that refuses the call keeps no pages of its own to write out.
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? 0 : errno;
}

timespec timespecFromSeconds(double seconds)
{
    const double whole = std::floor(seconds);
    timespec ts{};
    ts.tv_sec = time_t(whole);
    ts.tv_nsec = long((seconds - whole) * 1'000'000'000.0);
    if (ts.tv_nsec >= 1'000'000'000L)
        ts.tv_nsec = 999'999'999L;
    if (ts.tv_nsec < 0)
        ts.tv_nsec = 0;
    return ts;
}

bool setFileDates(int dirFd, const QString &name, const std::optional<timespec> &created,
                  const std::optional<timespec> &modified)
{
    (void)created;   // Linux has no call that sets a creation date.
    if (!modified)
        return true;
    const QByteArray native = nativeName(name);
    // The access date goes along unchanged rather than as UTIME_OMIT: FUSE daemons on libfuse 2
    // (exFAT and FAT drives) apply dates only when both come, and drop a lone modification
    // date while reporting success.
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    struct stat st;
    if (::fstatat(dirFd, native.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        times[0] = st.st_atim;
    times[1] = *modified;
    return ::utimensat(dirFd, native.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<timespec> birthTimeAt(int dirFd, const QString &name)
{
    return birthTimeAt(dirFd, nativeName(name));
}

std::optional<timespec> birthTimeAt(int dirFd, const QByteArray &name)
{
    struct statx sx;
    if (::statx(dirFd, name.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0)
        return std::nullopt;
    if (!(sx.stx_mask & STATX_BTIME))
        return std::nullopt;
    timespec ts{};
    ts.tv_sec = time_t(sx.stx_btime.tv_sec);
    ts.tv_nsec = long(sx.stx_btime.tv_nsec);
    return ts;
}

// ---- Folder lock ----------------------------------------------------------------------------

Result<FolderLock, SysError> FolderLock::lock(int dirFd, const QString &name, int how)
{
    auto dir = openReadableFolderAt(dirFd, name);
    if (!dir)
        return std::move(dir).error();
    if (retryOnEintr([&] { return ::flock(dir->get(), how); }) != 0)
        return fail(SysError{errno});
    return FolderLock(std::move(*dir));
}

Result<FolderLock, SysError> FolderLock::acquire(int dirFd, const QString &name)
{
    return lock(dirFd, name, LOCK_EX);
}

Result<FolderLock, SysError> FolderLock::tryAcquire(int dirFd, const QString &name)
{
    return lock(dirFd, name, LOCK_EX | LOCK_NB);
}

// ---- Uncached reads -------------------------------------------------------------------------

namespace {
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
std::atomic<DeviceOpener> s_deviceOpener{nullptr};

// A descriptor handed over by someone else counts only when it is the block device asked for.
UniqueFd openedFor(int fd, dev_t device)
{
    UniqueFd dev(fd);
    struct stat st;
    if (dev && (::fstat(dev.get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != device))
        dev.reset();
    return dev;
}
} // namespace

void setDeviceOpener(DeviceOpener opener) { s_deviceOpener.store(opener); }

bool dropDeviceCache(int fd, QString *device)
{
    ErrnoKeeper keep;
    struct statfs fs;
    struct stat st;
    if (::fstatfs(fd, &fs) != 0 || fs.f_type != kFuseMagic || ::fstat(fd, &st) != 0)
        return true;
    const auto node = deviceNode(st.st_dev);
    if (!node)
        return true;   // not a block device mount: no device cache stands behind it
    if (device)
        *device = *node;
    // Dropping clean pages of a file needs no privilege, only a descriptor: a user who may
    // read the device (its owner, a member of its group) drops its cache as root does.
    UniqueFd dev(retryOnEintr([&] { return ::open(nativeName(*node).constData(), O_RDONLY | O_CLOEXEC); }));
    if (!dev && (errno == EACCES || errno == EPERM))
        if (const DeviceOpener opener = s_deviceOpener.load())
            dev = openedFor(opener(st.st_dev, *node), st.st_dev);
    if (!dev)
        return false;
    ::fsync(dev.get());
    return ::posix_fadvise(dev.get(), 0, 0, POSIX_FADV_DONTNEED) == 0;
}

bool onFuseDrive(int fd)
{
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == kFuseMagic;
}

Result<UncachedReader, SysError> UncachedReader::open(const QString &path)
{
    return openAt(AT_FDCWD, path);
}

Result<UncachedReader, SysError> UncachedReader::openAt(int dirFd, const QString &name, DeviceCache device)
{
    const int fd = retryOnEintr([&] {
        return ::openat(dirFd, nativeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0)
        return fail(SysError{errno});
    return UncachedReader(UniqueFd(fd), device);
}

UncachedReader UncachedReader::adopt(UniqueFd fd, DeviceCache device) { return UncachedReader(std::move(fd), device); }

UncachedReader::UncachedReader(UniqueFd fd, DeviceCache device) : m_fd(std::move(fd))
{
    ErrnoKeeper keep;
    const int f = m_fd.get();
    // The writer has fsynced, so every cached page is clean and can go.
    ::posix_fadvise(f, 0, 0, POSIX_FADV_DONTNEED);
    if (device == DeviceCache::drop)
        dropDeviceCache(f);
    // Read back with O_DIRECT: a page-cache hit would prove the RAM, not the drive. A
    // descriptor opened with O_NONBLOCK (so that a FIFO could not block the open) blocks again.
    const int flags = ::fcntl(f, F_GETFL);
    m_direct = flags >= 0
        && (((flags & O_DIRECT) && !(flags & O_NONBLOCK)) || ::fcntl(f, F_SETFL, (flags | O_DIRECT) & ~O_NONBLOCK) == 0);
    if (!m_direct && flags >= 0 && (flags & O_NONBLOCK))
        (void)::fcntl(f, F_SETFL, flags & ~(O_DIRECT | O_NONBLOCK));
    const off_t pos = ::lseek(f, 0, SEEK_CUR);
    m_pos = pos > 0 ? pos : 0;
}

bool UncachedReader::leaveDirectMode()
{
    const int flags = ::fcntl(m_fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(m_fd.get(), F_SETFL, flags & ~O_DIRECT) != 0)
        return false;
    m_direct = false;
    return true;
}

ssize_t UncachedReader::read(void *buf, size_t count)
{
    if (count == 0)
        return 0;
    if (m_direct) {
        const bool aligned = reinterpret_cast<uintptr_t>(buf) % kAlignment == 0 && count >= kAlignment;
        if (aligned) {
            const ssize_t n = ::read(m_fd.get(), buf, count / kAlignment * kAlignment);
            if (n >= 0) {
                m_pos += n;
                return n;
            }
            if (errno != EINVAL)
                return n;
        }
        // Refused (EINVAL) or unsuitable buffer: go on with buffered reads that drop the cache.
        if (!leaveDirectMode()) {
            errno = EINVAL;
            return -1;
        }
    }
    return readBuffered(buf, count);
}

ssize_t UncachedReader::readBuffered(void *buf, size_t count)
{
    {
        ErrnoKeeper keep;
        ::posix_fadvise(m_fd.get(), m_pos, off_t(count), POSIX_FADV_DONTNEED);
    }
    const ssize_t n = ::read(m_fd.get(), buf, count);
    if (n > 0) {
        ErrnoKeeper keep;
        ::posix_fadvise(m_fd.get(), m_pos, n, POSIX_FADV_DONTNEED);
        m_pos += n;
    }
    return n;
}

// ---- Reads ahead --------------------------------------------------------------------------------

Result<AheadReader, SysError> AheadReader::openAt(int dirFd, const QString &name, DeviceCache device)
{
    const int fd = retryOnEintr([&] {
        return ::openat(dirFd, nativeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0)
        return fail(SysError{errno});
    return AheadReader(UniqueFd(fd), device);
}

AheadReader AheadReader::adopt(UniqueFd fd, DeviceCache device) { return AheadReader(std::move(fd), device); }

AheadReader::AheadReader(UniqueFd fd, DeviceCache device) : m_fd(std::move(fd))
{
    ErrnoKeeper keep;
    const int f = m_fd.get();
    // Clean pages go, so what follows comes from the drive; no page is ever read twice.
    ::posix_fadvise(f, 0, 0, POSIX_FADV_DONTNEED);
    if (QString node; device == DeviceCache::drop && !dropDeviceCache(f, &node))
        m_cacheStands = node;
    ::posix_fadvise(f, 0, 0, POSIX_FADV_SEQUENTIAL);
    const int flags = ::fcntl(f, F_GETFL);
    if (flags >= 0 && (flags & (O_DIRECT | O_NONBLOCK)))
        (void)::fcntl(f, F_SETFL, flags & ~(O_DIRECT | O_NONBLOCK));
    const off_t pos = ::lseek(f, 0, SEEK_CUR);
    m_pos = pos > 0 ? pos : 0;
    m_dropped = m_pos & ~off_t(4095);
    m_ahead = m_pos;
}

void AheadReader::readAhead(off_t bytes)
{
    const off_t want = m_pos + bytes;
    if (want <= m_ahead)
        return;
    ErrnoKeeper keep;
    const off_t from = std::max(m_ahead, m_pos);
    ::posix_fadvise(m_fd.get(), from, want - from, POSIX_FADV_WILLNEED);
    m_ahead = want;
}

AheadReader &AheadReader::operator=(AheadReader &&o) noexcept
{
    if (this != &o) {
        if (m_fd)
            dropRead(true);
        m_fd = std::move(o.m_fd);
        m_pos = o.m_pos;
        m_dropped = o.m_dropped;
        m_ahead = o.m_ahead;
    }
    return *this;
}

AheadReader::~AheadReader()
{
    if (m_fd)
        dropRead(true);
}

void AheadReader::dropRead(bool toEnd)
{
    ErrnoKeeper keep;
    // Whole pages only: the kernel keeps a page that the range covers in part.
    const off_t end = toEnd ? 0 : (m_pos & ~off_t(4095));
    if (toEnd || end > m_dropped) {
        ::posix_fadvise(m_fd.get(), m_dropped, toEnd ? 0 : end - m_dropped, POSIX_FADV_DONTNEED);
        if (!toEnd)
            m_dropped = end;
    }
}

ssize_t AheadReader::read(void *buf, size_t count)
{
    if (count == 0)
        return 0;
    const ssize_t n = ::read(m_fd.get(), buf, count);
    if (n < 0)
        return n;
    m_pos += n;
    if (n == 0) {
        dropRead(true);
        return 0;
    }
    dropRead(false);
    // Two chunks asked ahead: the drive is never idle while the caller hashes and writes.
    readAhead(off_t(count) * 2);
    return n;
}

