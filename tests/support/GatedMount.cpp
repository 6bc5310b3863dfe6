/*
 * Serves a FUSE mount by hand over /dev/fuse, passing file requests on to the same path below a
 * backing folder. The constructor mounts and starts one thread, which reads a request, handles it
 * and replies before it reads the next, so a sync held at the gate holds up every later request
 * too. The test's thread steers it from outside; m_lock guards the state the two share, apart from
 * the atomic write error. The maps between node numbers and paths belong to the server thread once
 * it runs.
 */
#include "GatedMount.h"

#include "DriveGuard.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

fuse_attr attrOf(const struct stat &st)
{
    fuse_attr a{};
    a.ino = st.st_ino;
    a.size = uint64_t(st.st_size);
    a.blocks = uint64_t(st.st_blocks);
    a.atime = uint64_t(st.st_atim.tv_sec);
    a.mtime = uint64_t(st.st_mtim.tv_sec);
    a.ctime = uint64_t(st.st_ctim.tv_sec);
    a.atimensec = uint32_t(st.st_atim.tv_nsec);
    a.mtimensec = uint32_t(st.st_mtim.tv_nsec);
    a.ctimensec = uint32_t(st.st_ctim.tv_nsec);
    a.mode = st.st_mode;
    a.nlink = uint32_t(st.st_nlink);
    a.uid = st.st_uid;
    a.gid = st.st_gid;
    a.rdev = uint32_t(st.st_rdev);
    a.blksize = uint32_t(st.st_blksize);
    return a;
}

// Paths are kept relative to the backing folder, with the root as the empty string, so a name in
// the root gets no leading slash: "" and "a" give "a", "a" and "b" give "a/b".
std::string joined(const std::string &dir, const char *name)
{
    return dir.empty() ? std::string(name) : dir + '/' + name;
}

} // namespace

std::optional<QString> GatedMount::unavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root to mount a FUSE folder");
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return QStringLiteral("needs /dev/fuse");
    return std::nullopt;
}

// On failure m_error is set, m_fd is -1 and no thread runs, which lets the destructor return
// early. The maps are filled before the thread starts, as it uses them without a lock.
GatedMount::GatedMount(const QString &backing, const QString &mountPoint)
    : m_backing(QFile::encodeName(backing).toStdString()), m_mountPoint(mountPoint)
{
    m_paths[FUSE_ROOT_ID] = std::string();
    m_nodes[std::string()] = FUSE_ROOT_ID;
    m_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = QStringLiteral("/dev/fuse: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // fd names the open /dev/fuse this mount is served through, rootmode is octal for a directory,
    // and allow_other lets users besides user_id 0 in.
    const std::string options = "fd=" + std::to_string(m_fd) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount("zelk-gated", QFile::encodeName(mountPoint).constData(), "fuse.zelk-gated", MS_NOSUID | MS_NODEV,
                options.c_str()) != 0) {
        m_error = QStringLiteral("mount: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_thread = std::thread([this] { serve(); });
}

GatedMount::~GatedMount()
{
    // A sync held at the gate keeps the server thread from reading on; without this the stat below
    // would get no answer and the join would never end.
    open();
    if (m_fd < 0)
        return;
    const QByteArray mountPoint = QFile::encodeName(m_mountPoint);
    // Taken while the mount is still in place: the minor part of its device number names the
    // connection's folder under /sys/fs/fuse/connections.
    struct stat st {};
    bool known = false;
    {
        DriveTouch touch("the test's own gated drive, open again, to find its connection before unmounting it");
        known = ::stat(mountPoint.constData(), &st) == 0;
    }
    if (::umount2(mountPoint.constData(), 0) != 0) {
        // Still in use: detach it, and end the connection so the server's read returns.
        ::umount2(mountPoint.constData(), MNT_DETACH);
        if (known) {
            const std::string abort = "/sys/fs/fuse/connections/" + std::to_string(minor(st.st_dev)) + "/abort";
            if (FILE *f = std::fopen(abort.c_str(), "w")) {
                std::fputs("1", f);
                std::fclose(f);
            }
        }
    }
    m_thread.join();
    ::close(m_fd);
}

void GatedMount::shut()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_shut = true;
}

void GatedMount::open()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_shut = false;
    }
    m_changed.notify_all();
}

// gate() raises m_atGate and, when the gate is open, lowers it again without letting go of the
// lock, so a sync that passes straight through is not seen here. One already waiting counts at
// once.
bool GatedMount::waitForSyncAtGate(int timeoutMs)
{
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return m_atGate > 0; });
}

// Counted by the last name alone: a rename onto a/x and one onto b/x both count for x.
int GatedMount::renamesOnto(const QString &name)
{
    std::lock_guard<std::mutex> g(m_lock);
    const auto it = m_renamesOnto.find(QFile::encodeName(name).toStdString());
    return it == m_renamesOnto.end() ? 0 : it->second;
}

// Gives a known path the number it already has, and enters a new one in both maps. Numbers count
// up from 2, as 1 is the root.
uint64_t GatedMount::nodeFor(const std::string &path)
{
    const auto it = m_nodes.find(path);
    if (it != m_nodes.end())
        return it->second;
    const uint64_t node = m_nextNode++;
    m_nodes[path] = node;
    m_paths[node] = path;
    return node;
}

std::string GatedMount::pathOf(uint64_t node)
{
    const auto it = m_paths.find(node);
    const std::string rel = it == m_paths.end() ? std::string() : it->second;
    return rel.empty() ? m_backing : m_backing + '/' + rel;
}

// Header and data go out in a single write, since the kernel takes one write as one whole reply.
// Errors are sent negated and without data: for ENOENT, which is 2, the reply is the 16-byte
// header with error -2.
void GatedMount::reply(uint64_t unique, int error, const void *data, size_t size)
{
    fuse_out_header header{};
    header.len = uint32_t(sizeof header + (error == 0 ? size : 0));
    header.error = -error;
    header.unique = unique;
    std::vector<char> out(header.len);
    std::memcpy(out.data(), &header, sizeof header);
    if (error == 0 && size)
        std::memcpy(out.data() + sizeof header, data, size);
    (void)!::write(m_fd, out.data(), out.size());
}

void GatedMount::serve()
{
    // The kernel refuses a read into a buffer too small for its largest request, so this must hold
    // the 1 MiB max_write promised in FUSE_INIT and the headers before the data.
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 1024 * 1024);
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
            continue;
        if (n <= 0)
            return;   // ENODEV: unmounted
        handle(buffer.data(), size_t(n));
    }
}

// A request is a fixed header, then the opcode's own struct, if it has one, then any names, each
// ending in a zero byte. path is the node's full path in the backing folder; rel is the part below
// it, to which a child's name is joined.
void GatedMount::handle(const char *request, size_t length)
{
    fuse_in_header in;
    std::memcpy(&in, request, sizeof in);
    const char *arg = request + sizeof in;
    const std::string path = pathOf(in.nodeid);
    const std::string rel = m_paths.count(in.nodeid) ? m_paths[in.nodeid] : std::string();
    const auto entry = [&](const std::string &childRel) {
        struct stat st;
        const std::string full = m_backing + '/' + childRel;
        if (::lstat(full.c_str(), &st) != 0)
            return reply(in.unique, errno);
        // The validity times stay zero, so the kernel asks again at each use instead of relying on
        // an earlier answer. That is how refuseEntering() takes hold even on names found before.
        fuse_entry_out e{};
        e.nodeid = nodeFor(childRel);
        e.attr = attrOf(st);
        reply(in.unique, 0, &e, sizeof e);
    };
    const auto attr = [&](const std::string &full) {
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0)
            return reply(in.unique, errno);
        fuse_attr_out a{};
        a.attr = attrOf(st);
        reply(in.unique, 0, &a, sizeof a);
    };
    // A slow disk: a sync waits while the gate is shut.
    const auto gate = [&] {
        // Counted and announced before the wait, so waitForSyncAtGate() can return while the sync
        // is still held.
        std::unique_lock<std::mutex> g(m_lock);
        ++m_atGate;
        m_changed.notify_all();
        m_changed.wait(g, [this] { return !m_shut; });
        --m_atGate;
    };
    // errno is read here, straight after the call whose result is passed in; nothing may come
    // between the two.
    const auto result = [&](int r) { reply(in.unique, r == 0 ? 0 : errno); };

    // A folder that can't be entered: nothing in it is found, made or opened.
    {
        std::lock_guard<std::mutex> g(m_lock);
        const bool inside = in.opcode == FUSE_LOOKUP || in.opcode == FUSE_CREATE || in.opcode == FUSE_MKDIR
                            || in.opcode == FUSE_OPENDIR || in.opcode == FUSE_MKNOD || in.opcode == FUSE_SYMLINK;
        // Only the folder itself is compared. A path to anything deeper passes through a lookup in
        // it, which fails here.
        if (m_closedError != 0 && inside && rel == m_closedFolder && m_paths.count(in.nodeid))
            return reply(in.unique, m_closedError);
    }

    switch (in.opcode) {
    case FUSE_INIT: {
        const auto *init = reinterpret_cast<const fuse_init_in *>(arg);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<uint32_t>(init->minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init->max_readahead;
        out.max_write = 1024 * 1024;
        // 256 pages of 4 KiB make the 1 MiB of max_write. The kernel heeds this only with
        // FUSE_MAX_PAGES, which is taken up if it was offered.
        out.max_pages = 256;
        out.flags = init->flags & FUSE_MAX_PAGES;
        reply(in.unique, 0, &out, sizeof out);
        return;
    }
    case FUSE_DESTROY:
        reply(in.unique, 0);
        return;
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
        return;
    case FUSE_LOOKUP:
        return entry(joined(rel, arg));
    case FUSE_GETATTR:
        return attr(path);
    case FUSE_SETATTR: {
        const auto *s = reinterpret_cast<const fuse_setattr_in *>(arg);
        // Only the parts marked in valid are changed, and the first failure skips the rest. Times
        // come last, because truncating the file would overwrite a modification time set before
        // it.
        int r = 0;
        if (s->valid & FATTR_MODE)
            r = ::chmod(path.c_str(), s->mode & 07777);
        if (r == 0 && (s->valid & (FATTR_UID | FATTR_GID)))
            r = ::lchown(path.c_str(), (s->valid & FATTR_UID) ? s->uid : uid_t(-1), (s->valid & FATTR_GID) ? s->gid : gid_t(-1));
        if (r == 0 && (s->valid & FATTR_SIZE))
            r = (s->valid & FATTR_FH) ? ::ftruncate(int(s->fh), off_t(s->size)) : ::truncate(path.c_str(), off_t(s->size));
        if (r == 0 && (s->valid & (FATTR_ATIME | FATTR_MTIME))) {
            timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
            if (s->valid & FATTR_ATIME)
                times[0] = (s->valid & FATTR_ATIME_NOW) ? timespec{0, UTIME_NOW} : timespec{time_t(s->atime), long(s->atimensec)};
            if (s->valid & FATTR_MTIME)
                times[1] = (s->valid & FATTR_MTIME_NOW) ? timespec{0, UTIME_NOW} : timespec{time_t(s->mtime), long(s->mtimensec)};
            r = ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        if (r != 0)
            return reply(in.unique, errno);
        return attr(path);
    }
    case FUSE_ACCESS:
        return result(::access(path.c_str(), reinterpret_cast<const fuse_access_in *>(arg)->mask));
    case FUSE_OPEN:
    case FUSE_OPENDIR: {
        const int flags = in.opcode == FUSE_OPENDIR ? O_RDONLY | O_DIRECTORY
                                                    : reinterpret_cast<const fuse_open_in *>(arg)->flags & ~(O_CREAT | O_EXCL | O_NOCTTY);
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd < 0)
            return reply(in.unique, errno);
        fuse_open_out out{};
        out.fh = uint64_t(fd);
        // Direct I/O is for files; folders get 0. It keeps file data out of the page cache, so a
        // refused write fails in the write call itself.
        out.open_flags = FOPEN_DIRECT_IO * (in.opcode == FUSE_OPEN);
        reply(in.unique, 0, &out, sizeof out);
        return;
    }
    case FUSE_CREATE: {
        const auto *c = reinterpret_cast<const fuse_create_in *>(arg);
        const std::string childRel = joined(rel, arg + sizeof *c);
        const int fd = ::open((m_backing + '/' + childRel).c_str(), int(c->flags) | O_CREAT | O_CLOEXEC, c->mode & 07777);
        if (fd < 0)
            return reply(in.unique, errno);
        struct stat st;
        ::fstat(fd, &st);
        // Creating also opens, so the kernel expects the entry and the open handle back to back in
        // one reply.
        struct {
            fuse_entry_out e;
            fuse_open_out o;
        } out{};
        out.e.nodeid = nodeFor(childRel);
        out.e.attr = attrOf(st);
        out.o.fh = uint64_t(fd);
        out.o.open_flags = FOPEN_DIRECT_IO;
        reply(in.unique, 0, &out, sizeof out);
        return;
    }
    case FUSE_READ: {
        const auto *r = reinterpret_cast<const fuse_read_in *>(arg);
        std::vector<char> data(r->size);
        const ssize_t n = ::pread(int(r->fh), data.data(), r->size, off_t(r->offset));
        if (n < 0)
            return reply(in.unique, errno);
        reply(in.unique, 0, data.data(), size_t(n));
        return;
    }
    case FUSE_WRITE: {
        // Checked before the backing file is touched, so a refused write leaves its contents
        // alone.
        if (const int refused = m_refuseWrites.load())
            return reply(in.unique, refused);
        const auto *w = reinterpret_cast<const fuse_write_in *>(arg);
        const ssize_t n = ::pwrite(int(w->fh), arg + sizeof *w, w->size, off_t(w->offset));
        if (n < 0)
            return reply(in.unique, errno);
        fuse_write_out out{};
        out.size = uint32_t(n);
        reply(in.unique, 0, &out, sizeof out);
        return;
    }
    case FUSE_FLUSH:
        reply(in.unique, 0);
        return;
    case FUSE_RELEASE:
    case FUSE_RELEASEDIR:
        ::close(int(reinterpret_cast<const fuse_release_in *>(arg)->fh));
        reply(in.unique, 0);
        return;
    case FUSE_FSYNC:
    case FUSE_FSYNCDIR:
        // The gate comes before the real fsync, so while it is shut this request has synced
        // nothing yet.
        gate();
        return result(::fsync(int(reinterpret_cast<const fuse_fsync_in *>(arg)->fh)));
    case FUSE_READDIR: {
        const auto *r = reinterpret_cast<const fuse_read_in *>(arg);
        DIR *d = ::opendir(path.c_str());
        if (!d)
            return reply(in.unique, errno);
        std::vector<char> out;
        // Each request reads the folder from its start and skips what was sent. An entry's off is
        // the count of entries up to it: after a reply ending at off 3 the kernel asks with offset
        // 3, and the first three are passed over. An empty reply means the end.
        uint64_t index = 0;
        while (const dirent *e = ::readdir(d)) {
            if (index++ < r->offset)
                continue;
            const size_t nameLength = std::strlen(e->d_name);
            // Records are padded to 8 bytes: the name begins at byte 24, so a three-letter name
            // needs 27 and takes 32.
            const size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + nameLength);
            if (out.size() + size > r->size)
                break;
            std::vector<char> record(size, 0);
            fuse_dirent fd{};
            fd.ino = e->d_ino;
            fd.off = index;
            fd.namelen = uint32_t(nameLength);
            fd.type = e->d_type;
            std::memcpy(record.data(), &fd, FUSE_NAME_OFFSET);
            std::memcpy(record.data() + FUSE_NAME_OFFSET, e->d_name, nameLength);
            out.insert(out.end(), record.begin(), record.end());
        }
        ::closedir(d);
        reply(in.unique, 0, out.data(), out.size());
        return;
    }
    case FUSE_MKDIR: {
        const auto *m = reinterpret_cast<const fuse_mkdir_in *>(arg);
        const std::string childRel = joined(rel, arg + sizeof *m);
        if (::mkdir((m_backing + '/' + childRel).c_str(), m->mode & 07777) != 0)
            return reply(in.unique, errno);
        return entry(childRel);
    }
    case FUSE_UNLINK:
    case FUSE_RMDIR: {
        const std::string full = m_backing + '/' + joined(rel, arg);
        return result(in.opcode == FUSE_UNLINK ? ::unlink(full.c_str()) : ::rmdir(full.c_str()));
    }
    case FUSE_RENAME:
    case FUSE_RENAME2: {
        const size_t head = in.opcode == FUSE_RENAME ? sizeof(fuse_rename_in) : sizeof(fuse_rename2_in);
        const uint64_t newDir = reinterpret_cast<const fuse_rename_in *>(arg)->newdir;
        if (in.opcode == FUSE_RENAME2 && reinterpret_cast<const fuse_rename2_in *>(arg)->flags != 0)
            return reply(in.unique, EINVAL);
        const char *from = arg + head;
        const char *to = from + std::strlen(from) + 1;
        const std::string fromRel = joined(rel, from);
        const std::string toRel = joined(m_paths.count(newDir) ? m_paths[newDir] : std::string(), to);
        if (::rename((m_backing + '/' + fromRel).c_str(), (m_backing + '/' + toRel).c_str()) != 0)
            return reply(in.unique, errno);
        // The node of the old name now stands for the new one.
        if (const auto it = m_nodes.find(fromRel); it != m_nodes.end()) {
            // The kernel goes on using the moved file's number. With x.tmp as node 5 renamed onto
            // x, which was node 3, x becomes node 5 and 3 is dropped, so the two don't both stand
            // for x.
            const uint64_t node = it->second;
            m_nodes.erase(it);
            if (const auto old = m_nodes.find(toRel); old != m_nodes.end()) {
                m_paths.erase(old->second);
                m_nodes.erase(old);
            }
            m_nodes[toRel] = node;
            m_paths[node] = toRel;
        }
        {
            // Reached only by renames that worked; renamesOnto() reads the count from the test's
            // thread.
            std::lock_guard<std::mutex> g(m_lock);
            ++m_renamesOnto[to];
        }
        reply(in.unique, 0);
        return;
    }
    case FUSE_STATFS: {
        struct statvfs sv;
        if (::statvfs(m_backing.c_str(), &sv) != 0)
            return reply(in.unique, errno);
        fuse_statfs_out out{};
        out.st.blocks = sv.f_blocks;
        out.st.bfree = sv.f_bfree;
        out.st.bavail = sv.f_bavail;
        out.st.files = sv.f_files;
        out.st.ffree = sv.f_ffree;
        out.st.bsize = uint32_t(sv.f_bsize);
        out.st.namelen = uint32_t(sv.f_namemax);
        out.st.frsize = uint32_t(sv.f_frsize);
        reply(in.unique, 0, &out, sizeof out);
        return;
    }
    default:
        (void)length;
        // Tells the kernel that this operation isn't offered, as for making symbolic links.
        reply(in.unique, ENOSYS);
        return;
    }
}

// One folder at a time: a second call replaces the first. Both fields change under one lock, so
// the server never pairs the new folder with the old error.
void GatedMount::refuseEntering(const QString &rel, int error)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_closedFolder = rel.toStdString();
    m_closedError = rel.isEmpty() ? 0 : error;
}
