/*
 * Makes a real filesystem inside an image file: the constructor creates the image, attaches a loop
 * device and formats it, and mount() then mounts it, through the kernel for ext4 and through a
 * FUSE daemon for vfat and exfat. The tools that change something go through run(), which leaves
 * the reason for a failure in m_error. The medium calls work on the image file itself, below the
 * filesystem. Before the device is formatted or mounted again, unmount() waits for the old daemon
 * to go.
 */
#include "LoopVolume.h"
#include "ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList kToolDirs = {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"),
                               QStringLiteral("/bin")};

QString tool(const QString &name)
{
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, kToolDirs);
    return found;
}

QStringList toolsFor(LoopVolume::Kind kind)
{
    QStringList tools = {QStringLiteral("losetup"), QStringLiteral("umount"), QStringLiteral("blkid")};
    switch (kind) {
    case LoopVolume::Kind::ext4:
        tools << QStringLiteral("mkfs.ext4") << QStringLiteral("mount");
        break;
    case LoopVolume::Kind::vfat:
        tools << QStringLiteral("mkfs.vfat") << QStringLiteral("fusefat");
        break;
    case LoopVolume::Kind::exfat:
        tools << QStringLiteral("mkfs.exfat") << QStringLiteral("mount.exfat-fuse");
        break;
    }
    return tools;
}

bool isMountPoint(const QString &path)
{
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The spaces make the needle a whole field of the line, so /a/mnt isn't found in /a/mnt2.
    const QByteArray needle = ' ' + QFile::encodeName(path) + ' ';
    return f.readAll().contains(needle);
}

} // namespace

const char *LoopVolume::kindName(Kind kind)
{
    switch (kind) {
    case Kind::ext4: return "ext4";
    case Kind::vfat: return "vfat";
    case Kind::exfat: return "exfat";
    }
    return "?";
}

// Stops at the first thing lacking and names it in reason, which may be null. /dev/fuse is asked
// for only by the kinds a FUSE daemon serves.
bool LoopVolume::available(Kind kind, QString *reason)
{
    const auto no = [&](const QString &why) {
        if (reason)
            *reason = QStringLiteral("%1 volume unavailable: %2").arg(QLatin1String(kindName(kind)), why);
        return false;
    };
    if (::geteuid() != 0)
        return no(QStringLiteral("mounting needs root"));
    if (!QFileInfo::exists(QStringLiteral("/dev/loop-control")))
        return no(QStringLiteral("no /dev/loop-control (no loop devices)"));
    if (kind != Kind::ext4 && !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        return no(QStringLiteral("no /dev/fuse"));
    for (const QString &t : toolsFor(kind))
        if (tool(t).isEmpty())
            return no(QStringLiteral("needs %1").arg(t));
    return true;
}

// Leaves the volume formatted but not mounted. A step that fails sets m_error and ends the work;
// m_tmpfs and m_device are set only once their step has worked, so the destructor undoes no more
// than was done.
LoopVolume::LoopVolume(Kind kind, qint64 bytes, Medium medium) : m_kind(kind), m_dir(std::make_unique<QTemporaryDir>())
{
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    m_image = m_dir->filePath(QStringLiteral("volume.img"));
    if (medium == Medium::tmpfs) {
        // The size below is the image plus 1 MiB, rounded up to whole 4096-byte blocks: 10000000
        // bytes become 11048576, then 2698 blocks or 11051008 bytes.
        const QString at = m_dir->filePath(QStringLiteral("medium"));
        QDir().mkdir(at);
        // Room for the whole image and nothing more: a filler then takes every free page.
        const qint64 room = (bytes + (1 << 20) + 4095) / 4096 * 4096;
        if (!run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                           QStringLiteral("size=%1").arg(room), QStringLiteral("tmpfs"), at}))
            return;
        m_tmpfs = at;
        m_image = at + QStringLiteral("/volume.img");
    }
    QFile image(m_image);
    if (!image.open(QIODevice::WriteOnly) || !image.resize(bytes)) {
        m_error = QStringLiteral("can't make the image: ") + image.errorString();
        return;
    }
    image.close();
    QDir(m_dir->path()).mkdir(QStringLiteral("mnt"));
    if (attach())
        format();
}

// Order matters: the filesystem goes first, then the device's owner is put back while the device
// is still attached, then device and tmpfs go. m_dir deletes its folder after this body, hence the
// last check.
LoopVolume::~LoopVolume()
{
    const bool wasMounted = mounted();
    if (wasMounted)
        unmount();
    if (!m_device.isEmpty()) {
        if (m_deviceOwner)   // the next test to get this device finds it as udev left it
            (void)::chown(QFile::encodeName(m_device).constData(), m_deviceOwner->first, m_deviceOwner->second);
        detach(m_device);
    }
    // The detached device lets go of the image when its last user does.
    if (!m_tmpfs.isEmpty())
        run(QStringLiteral("umount"), {QStringLiteral("-l"), m_tmpfs});
    // Never delete through a mount that is still there.
    if (isMountPoint(defaultMountPoint()))
        m_dir->setAutoRemove(false);
}

QString LoopVolume::defaultMountPoint() const { return m_dir->filePath(QStringLiteral("mnt")); }

// Searches the raw image, so it can also find bytes that no file holds any more; data still in the
// filesystem's cache isn't there yet. Gives the first offset, or -1 if absent or the image can't
// be opened.
qint64 LoopVolume::findOnMedium(const QByteArray &bytes) const
{
    QFile image(m_image);
    return image.open(QIODevice::ReadOnly) ? image.readAll().indexOf(bytes) : -1;
}

QByteArray LoopVolume::readOnMedium(qint64 offset, qint64 size) const
{
    QFile image(m_image);
    if (!image.open(QIODevice::ReadOnly) || !image.seek(offset))
        return {};
    return image.read(size);
}

// Changes the image underneath its filesystem. ReadWrite opens it without emptying it, and flush
// must come before fsync, as QFile holds written bytes in its own buffer.
bool LoopVolume::writeOnMedium(qint64 offset, const QByteArray &bytes)
{
    QFile image(m_image);
    if (!image.open(QIODevice::ReadWrite) || !image.seek(offset) || image.write(bytes) != bytes.size() || !image.flush()
        || ::fsync(image.handle()) != 0) {
        m_error = QStringLiteral("can't write %1 bytes at %2 of %3: %4").arg(bytes.size()).arg(offset).arg(m_image, image.errorString());
        return false;
    }
    return true;
}

bool LoopVolume::failWritesAt(qint64 offset, qint64 length)
{
    if (m_tmpfs.isEmpty()) {
        m_error = QStringLiteral("failWritesAt needs a tmpfs medium");
        return false;
    }
    // The range becomes a hole, and a filler then takes every free page of the tmpfs: the loop
    // device's writes into any hole fail, which its filesystem sees as I/O errors.
    // Whole pages of the tmpfs: a page the range covers in part would stay, and take writes.
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    // With 4096-byte pages, offset 5000 and length 100 give from 4096 and to 8192, the one page
    // touched. A length of 0 at a page boundary gives an empty range; the punch is then skipped,
    // as fallocate refuses a length of 0.
    const qint64 from = offset / page * page, to = (offset + length + page - 1) / page * page;
    const int image = ::open(QFile::encodeName(m_image).constData(), O_RDWR | O_CLOEXEC);
    const bool punched = image >= 0
        && (to == from || ::fallocate(image, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from) == 0);
    if (image >= 0)
        ::close(image);
    struct stat had {};
    // The filler stays on the tmpfs after this returns and keeps its pages taken. A later call
    // finds its size in had and goes on from its end.
    const int filler = ::open(QFile::encodeName(m_tmpfs + QStringLiteral("/filler")).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    bool filled = filler >= 0 && ::fstat(filler, &had) == 0;
    // In ever smaller pieces down to one page, as a FUSE daemon may still be writing meanwhile.
    for (off_t end = had.st_size, piece = 1 << 20; filled && piece >= page; piece /= 2) {
        // Grows the filler until a piece no longer fits, then tries half: 1 MiB, 512 KiB and so on
        // down to a page. ENOSPC is the wanted end of each round; another error stops the loop and
        // fails the call.
        while (::fallocate(filler, 0, end, piece) == 0)
            end += piece;
        filled = errno == ENOSPC;
    }
    if (filler >= 0)
        ::close(filler);
    if (!punched || !filled) {
        m_error = QStringLiteral("can't fail the medium at %1: %2").arg(offset).arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

// Runs a tool to its end, with 30 seconds to finish; anything but exit code 0 counts as failure.
// The output comes back trimmed, so the path losetup prints can be used as it is.
bool LoopVolume::run(const QString &program, const QStringList &args, QString *output)
{
    ChildProcess p;
    // FUSE daemons stay behind holding whatever output they were given.
    if (!output)
        p.setStdout(ChildProcess::Output::discard);
    if (!p.start(tool(program), args) || !p.waitForFinished(30000) || p.exitCode() != 0) {
        const QString why = p.errorString().isEmpty() ? QString::fromLocal8Bit(p.readAllStandardError()).trimmed() : p.errorString();
        m_error = QStringLiteral("%1 %2 failed: %3").arg(program, args.join(u' '), why);
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    return true;
}

// Adds to the error the mounts that still name this device: a test that left one behind shows
// up here when the device is handed to the next test.
void LoopVolume::noteMountsOfDevice()
{
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (m_device.isEmpty() || !f.open(QIODevice::ReadOnly))
        return;
    QStringList found;
    const QByteArray device = QFile::encodeName(m_device);
    // Compared as whole fields, so /dev/loop1 doesn't match /dev/loop10.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.split(' ').contains(device))
            found << QString::fromLocal8Bit(line);
    if (!found.isEmpty())
        m_error += QStringLiteral("\nstill mounted:\n") + found.join(u'\n');
}

bool LoopVolume::attach()
{
    QString device;
    if (!run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), m_image}, &device))
        return false;
    m_device = device;
    return true;
}

bool LoopVolume::detach(const QString &device)
{
    // A busy device is detached when its last user lets go.
    return run(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
}

// The device must not be mounted. ext4Options go to mkfs.ext4 alone; the other kinds ignore them.
bool LoopVolume::format(const QStringList &ext4Options)
{
    bool done = false;
    switch (m_kind) {
    case Kind::ext4:
        done = run(QStringLiteral("mkfs.ext4"), QStringList{QStringLiteral("-q"), QStringLiteral("-F")} + ext4Options + QStringList{m_device});
        break;
    case Kind::vfat:
        done = run(QStringLiteral("mkfs.vfat"), {m_device});
        break;
    case Kind::exfat:
        done = run(QStringLiteral("mkfs.exfat"), {m_device});
        break;
    }
    if (!done)
        noteMountsOfDevice();
    return done;
}

// A mounted volume is unmounted first, so it is mounted at one place at a time. newDevice puts the
// same image, with its data, behind another loop device. The new mount point and daemon are noted
// only once the mount has worked.
bool LoopVolume::mount(const QString &mountPoint, bool newDevice)
{
    if (m_device.isEmpty()) {
        m_error = QStringLiteral("no device");
        return false;
    }
    if (mounted() && !unmount())
        return false;
    if (newDevice) {
        const QString old = m_device;
        if (!attach())   // attached before the old one goes, so the number differs
            return false;
        detach(old);
    }
    const QString at = mountPoint.isEmpty() ? defaultMountPoint() : mountPoint;
    bool done = false;
    switch (m_kind) {
    case Kind::ext4:
        done = run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("ext4"), m_device, at});
        break;
    case Kind::vfat:
        // blkdev + fsname: a fuseblk mount of the device, as a kernel FAT mount would be.
        done = run(QStringLiteral("fusefat"),
                   {QStringLiteral("-o"),
                    QStringLiteral("rw+,blkdev,fsname=") + m_device + (m_fuseOptions.isEmpty() ? QString() : u',' + m_fuseOptions),
                    m_device, at});
        break;
    case Kind::exfat:
        done = run(QStringLiteral("mount.exfat-fuse"),
                   m_fuseOptions.isEmpty() ? QStringList{m_device, at}
                                           : QStringList{QStringLiteral("-o"), m_fuseOptions, m_device, at});
        break;
    }
    if (!done) {
        noteMountsOfDevice();
        return false;
    }
    m_mountPoint = at;
    m_daemonPid = m_kind == Kind::ext4 ? 0 : findDaemon(at);
    return true;
}

// Nothing mounted counts as done. The lazy umount works even while files are open, and the wait
// for the daemon comes after it, since the daemon ends only once its mount is gone.
bool LoopVolume::unmount()
{
    if (!mounted())
        return true;
    if (!run(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint}))
        return false;
    m_mountPoint.clear();
    waitForDaemonExit();
    return true;
}

bool LoopVolume::reformat()
{
    if (!unmount())
        return false;
    return format();
}

bool LoopVolume::reformatWithInodes(int inodes)
{
    if (m_kind != Kind::ext4) {
        m_error = QStringLiteral("only ext4 is made with a count of inodes");
        return false;
    }
    if (mounted() && !unmount())
        return false;
    return format({QStringLiteral("-N"), QString::number(inodes)});
}

bool LoopVolume::chownDevice(uid_t uid, gid_t gid)
{
    struct stat st;
    // Only the first successful look notes the owner, so after several calls the destructor still
    // gives back the one found then.
    if (!m_deviceOwner && ::stat(QFile::encodeName(m_device).constData(), &st) == 0)
        m_deviceOwner.emplace(st.st_uid, st.st_gid);
    if (::chown(QFile::encodeName(m_device).constData(), uid, gid) != 0) {
        m_error = QStringLiteral("chown %1: %2").arg(m_device, QString::fromLocal8Bit(::strerror(errno)));
        return false;
    }
    return true;
}

qint64 LoopVolume::sectorsRead() const
{
    // /dev/loop3 gives /sys/block/loop3/stat. The count is a running total, so what one step read
    // is the difference between two calls.
    QFile f(QStringLiteral("/sys/block/%1/stat").arg(m_device.section(u'/', -1)));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The third field: sectors read.
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    bool ok = false;
    const qint64 n = fields.size() > 2 ? fields[2].toLongLong(&ok) : -1;
    return ok ? n : -1;
}

dev_t LoopVolume::deviceNumber() const
{
    struct stat st;
    if (::stat(QFile::encodeName(m_device).constData(), &st) != 0)
        return 0;
    return st.st_rdev;
}

// With -p blkid probes the device itself and not its cache, so a volume just reformatted shows its
// new UUID.
QString LoopVolume::blkidUuid() const
{
    ChildProcess p;
    if (!p.start(tool(QStringLiteral("blkid")), {QStringLiteral("-p"), QStringLiteral("-s"), QStringLiteral("UUID"),
                                                 QStringLiteral("-o"), QStringLiteral("value"), m_device}))
        return {};
    p.waitForFinished(30000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// The FUSE daemon serving mountPoint: the process with it among its arguments.
qint64 LoopVolume::findDaemon(const QString &mountPoint) const
{
    const QByteArray wanted = QFile::encodeName(mountPoint);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool numeric = false;
        const qint64 n = pid.toLongLong(&numeric);
        if (!numeric || n == ::getpid())
            continue;
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // cmdline holds the arguments with zero bytes between them, so splitting matches one whole
        // argument and not part of a longer path.
        if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().split('\0').contains(wanted))
            return n;
    }
    return 0;
}

// A FUSE daemon writes its last state back after the unmount; the device is not free for
// mkfs or another mount until it is gone.
void LoopVolume::waitForDaemonExit()
{
    if (m_daemonPid <= 0)
        return;
    const auto alive = [pid = m_daemonPid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // A zombie nobody reaps has let go of everything already.
        const QByteArray line = stat.readAll();
        // The process name stands in brackets and may hold a bracket or space itself, so the state
        // is looked for after the last one: in "7 (a) b) Z 1" it is the Z.
        const qsizetype close = line.lastIndexOf(')');
        return close < 0 || line.mid(close + 2, 1) != "Z";
    };
    // At most 500 waits of 10 ms, about 5 seconds; after that the daemon is forgotten either way.
    for (int i = 0; i < 500 && alive(); ++i)
        QThread::msleep(10);
    m_daemonPid = 0;
}
