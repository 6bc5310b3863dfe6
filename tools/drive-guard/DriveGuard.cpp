// Loaded before everything else (LD_PRELOAD), this library stands in front of the C library's
// file-system calls. Once armed, a call made on the process's first thread (the window's
// thread) on a path inside a mounted drive is reported with the call, the path and the stack:
// such a call can hold the window for as long as the drive keeps silent. Every other call, and
// every call before arming, goes straight through.
//
// Armed by zelk_drive_guard_arm() (the test programs), or at load by ZELK_DRIVE_GUARD=1 (the
// app: a report then ends the process). The mount list is read once and again only when
// /proc/self/mountinfo says it changed, so a guarded call costs a poll() and a prefix match.
#include "DriveGuard.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

std::atomic<bool> g_armed{false};
std::atomic<ZelkDriveGuardReport> g_report{nullptr};
pid_t g_mainThread = 0;
int g_allowed = 0;          // nesting of allowed scopes; touched on the main thread only
int g_reported = 0;
thread_local bool t_inside = false;

struct Mount {
    std::string target;
    bool drive = false;
};
std::vector<Mount> g_mounts;    // read and refreshed on the main thread only
int g_mountInfo = -1;

// Raw system calls: the guard's own reading must not pass through its own hooks.
long rawOpen(const char *path) { return syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC); }

std::string readAll(int fd)
{
    std::string text;
    char buf[8192];
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
    }
    return text;
}

// mountinfo writes a space, tab, newline and backslash in a path as \ooo.
std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// Inside a folder (or the folder itself), by whole components.
bool within(const std::string &path, const std::string &folder)
{
    if (folder == "/")
        return true;
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The system's own file systems: where the window's thread reads its settings, fonts and
// libraries. Everything else on a block device, a network or FUSE is a drive.
bool isSystemTarget(const std::string &t)
{
    static const char *const exact[] = {"/", "/boot", "/boot/efi", "/efi", "/home", "/usr", "/var", "/opt", "/srv", "/tmp", "/root"};
    for (const char *e : exact) {
        if (t == e)
            return true;
    }
    static const char *const below[] = {"/proc", "/sys", "/dev", "/etc", "/usr", "/snap", "/var/lib", "/var/cache", "/var/log"};
    for (const char *b : below) {
        if (within(t, b))
            return true;
    }
    return within(t, "/run") && !within(t, "/run/media");
}

bool isDriveFs(const std::string &fsType, const std::string &source, unsigned major)
{
    static const char *const virtualFs[] = {"tmpfs", "ramfs", "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2",
                                            "overlay", "squashfs", "autofs", "mqueue", "hugetlbfs", "fusectl", "bpf",
                                            "tracefs", "debugfs", "securityfs", "pstore", "configfs", "binfmt_misc",
                                            "efivarfs", "nsfs", "rpc_pipefs"};
    for (const char *v : virtualFs) {
        if (fsType == v)
            return false;
    }
    static const char *const networkFs[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "afs", "davfs"};
    for (const char *n : networkFs) {
        if (fsType == n)
            return true;
    }
    return major != 0 || startsWith(source, "/dev/") || startsWith(fsType, "fuse");
}

void readMounts()
{
    std::vector<Mount> mounts;
    const std::string text = readAll(g_mountInfo);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // id parent major:minor root target options [optional...] - fstype source superoptions
        std::vector<std::string> f;
        size_t p = 0;
        while (p < line.size()) {
            size_t q = line.find(' ', p);
            if (q == std::string::npos)
                q = line.size();
            f.push_back(line.substr(p, q - p));
            p = q + 1;
        }
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        if (f.size() < 5 || dash + 2 >= f.size())
            continue;
        Mount m;
        m.target = unescape(f[4]);
        const unsigned major = unsigned(strtoul(f[2].c_str(), nullptr, 10));
        m.drive = !isSystemTarget(m.target) && isDriveFs(f[dash + 1], unescape(f[dash + 2]), major);
        mounts.push_back(std::move(m));
    }
    g_mounts = std::move(mounts);
}

void refreshMounts()
{
    if (g_mountInfo < 0) {
        g_mountInfo = int(rawOpen("/proc/self/mountinfo"));
        if (g_mountInfo < 0)
            return;
        readMounts();
        return;
    }
    pollfd p{g_mountInfo, POLLPRI, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)))
        readMounts();
}

// The mount a path lies on: the last-mounted of the longest targets holding it.
const Mount *mountOf(const std::string &path)
{
    const Mount *best = nullptr;
    for (const Mount &m : g_mounts) {
        if (within(path, m.target) && (!best || m.target.size() >= best->target.size()))
            best = &m;
    }
    return best;
}

std::string folderOf(int dirfd)
{
    char buf[4096];
    long n;
    if (dirfd == AT_FDCWD) {
        n = syscall(SYS_getcwd, buf, sizeof buf);
        return n > 0 ? std::string(buf) : std::string();
    }
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    n = syscall(SYS_readlinkat, AT_FDCWD, link, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Lexically: "." and ".." folded, slashes single. A symbolic link out of a drive is not followed.
std::string absolute(int dirfd, const char *path)
{
    std::string joined = path[0] == '/' ? std::string(path) : folderOf(dirfd) + "/" + path;
    std::vector<std::string> parts;
    size_t p = 0;
    while (p <= joined.size()) {
        size_t q = joined.find('/', p);
        if (q == std::string::npos)
            q = joined.size();
        const std::string part = joined.substr(p, q - p);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        p = q + 1;
    }
    std::string out;
    for (const std::string &part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

std::string stackText()
{
    void *frames[48];
    const int n = backtrace(frames, 48);
    std::string text;
    // The guard's own frames are left out: the stack starts at the caller of the call.
    Dl_info self{};
    dladdr(reinterpret_cast<void *>(&zelk_drive_guard_arm), &self);
    int shown = 0;
    for (int i = 0; i < n; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) && info.dli_fbase == self.dli_fbase)
            continue;
        std::string name;
        if (info.dli_sname) {
            int status = 0;
            char *demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
            name = status == 0 && demangled ? demangled : info.dli_sname;
            free(demangled);
        }
        char line[160];
        snprintf(line, sizeof line, "  #%-2d %p ", shown++, frames[i]);
        text += line;
        text += name.empty() ? "?" : name;
        if (info.dli_fname) {
            text += "  (";
            text += info.dli_fname;
            snprintf(line, sizeof line, "+%#lx)", (unsigned long)((char *)frames[i] - (char *)info.dli_fbase));
            text += line;
        }
        text += "\n";
    }
    return text;
}

bool onMainThread() { return g_mainThread != 0 && pid_t(syscall(SYS_gettid)) == g_mainThread; }

void check(const char *call, int dirfd, const char *path)
{
    if (!g_armed.load(std::memory_order_relaxed) || !path || t_inside || !onMainThread())
        return;
    t_inside = true;
    if (g_allowed == 0 && (path[0] || dirfd != AT_FDCWD)) {
        refreshMounts();
        const std::string where = absolute(dirfd, path[0] ? path : ".");
        const Mount *m = mountOf(where);
        if (m && m->drive) {
            std::string text = std::string("the window's thread called ") + call + "(\"" + path + "\")";
            if (where != path)
                text += " = " + where;
            text += " on the drive mounted at " + m->target;
            text += ++g_reported <= 20 ? "\n" + stackText() : std::string(" (stack left out: too many reports)\n");
            if (ZelkDriveGuardReport report = g_report.load()) {
                report(text.c_str());
            } else {
                fprintf(stderr, "ZELK drive guard: %s", text.c_str());
                fflush(stderr);
                abort();
            }
        }
    }
    t_inside = false;
}

bool hasMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

struct ArmFromEnvironment {
    ArmFromEnvironment()
    {
        const char *on = getenv("ZELK_DRIVE_GUARD");
        if (on && strcmp(on, "1") == 0) {
            // The programs the app starts run unguarded.
            unsetenv("ZELK_DRIVE_GUARD");
            unsetenv("LD_PRELOAD");
            zelk_drive_guard_arm(nullptr);
        }
    }
} armFromEnvironment;

} // namespace

extern "C" {

void zelk_drive_guard_arm(ZelkDriveGuardReport report)
{
    g_mainThread = getpid();
    g_report = report;
    // The first backtrace loads what it needs: done here, not in the middle of a report.
    void *frame[2];
    backtrace(frame, 2);
    g_armed = true;
}

void zelk_drive_guard_allow(int delta)
{
    if (onMainThread())
        g_allowed += delta;
}

// Each hook is exported under the C library's name; its C++ name differs, so that the C
// library's own declaration of the call (noexcept or not) does not meet it.
#define ZELK_AT_HOOK(ret, name, params, args, dirfd, path)                                                             \
    ret hook_##name params __asm__(#name);                                                                             \
    ret hook_##name params                                                                                             \
    {                                                                                                                  \
        check(#name, dirfd, path);                                                                                     \
        static const auto real = reinterpret_cast<decltype(&hook_##name)>(dlsym(RTLD_NEXT, #name));                    \
        return real args;                                                                                              \
    }
#define ZELK_PATH_HOOK(ret, name, params, args, path) ZELK_AT_HOOK(ret, name, params, args, AT_FDCWD, path)

ZELK_PATH_HOOK(int, stat, (const char *p, struct stat *s), (p, s), p)
ZELK_PATH_HOOK(int, stat64, (const char *p, struct stat64 *s), (p, s), p)
ZELK_PATH_HOOK(int, lstat, (const char *p, struct stat *s), (p, s), p)
ZELK_PATH_HOOK(int, lstat64, (const char *p, struct stat64 *s), (p, s), p)
ZELK_AT_HOOK(int, fstatat, (int d, const char *p, struct stat *s, int f), (d, p, s, f), d, p)
ZELK_AT_HOOK(int, fstatat64, (int d, const char *p, struct stat64 *s, int f), (d, p, s, f), d, p)
ZELK_AT_HOOK(int, statx, (int d, const char *p, int f, unsigned m, struct statx *s), (d, p, f, m, s), d, p)
ZELK_PATH_HOOK(int, access, (const char *p, int m), (p, m), p)
ZELK_PATH_HOOK(int, euidaccess, (const char *p, int m), (p, m), p)
ZELK_PATH_HOOK(int, eaccess, (const char *p, int m), (p, m), p)
ZELK_AT_HOOK(int, faccessat, (int d, const char *p, int m, int f), (d, p, m, f), d, p)
ZELK_PATH_HOOK(ssize_t, readlink, (const char *p, char *b, size_t n), (p, b, n), p)
ZELK_AT_HOOK(ssize_t, readlinkat, (int d, const char *p, char *b, size_t n), (d, p, b, n), d, p)
ZELK_PATH_HOOK(char *, realpath, (const char *p, char *r), (p, r), p)
ZELK_PATH_HOOK(char *, canonicalize_file_name, (const char *p), (p), p)
ZELK_PATH_HOOK(int, statfs, (const char *p, struct statfs *s), (p, s), p)
ZELK_PATH_HOOK(int, statfs64, (const char *p, struct statfs64 *s), (p, s), p)
ZELK_PATH_HOOK(int, statvfs, (const char *p, struct statvfs *s), (p, s), p)
ZELK_PATH_HOOK(int, statvfs64, (const char *p, struct statvfs64 *s), (p, s), p)
ZELK_PATH_HOOK(DIR *, opendir, (const char *p), (p), p)
ZELK_PATH_HOOK(FILE *, fopen, (const char *p, const char *m), (p, m), p)
ZELK_PATH_HOOK(FILE *, fopen64, (const char *p, const char *m), (p, m), p)
ZELK_PATH_HOOK(int, mkdir, (const char *p, mode_t m), (p, m), p)
ZELK_PATH_HOOK(int, rmdir, (const char *p), (p), p)
ZELK_PATH_HOOK(int, unlink, (const char *p), (p), p)
ZELK_PATH_HOOK(int, rename, (const char *a, const char *b), (a, b), a)
ZELK_PATH_HOOK(int, creat, (const char *p, mode_t m), (p, m), p)
ZELK_PATH_HOOK(int, creat64, (const char *p, mode_t m), (p, m), p)

// What fortified callers (-D_FORTIFY_SOURCE) reach instead of realpath() and open().
ZELK_PATH_HOOK(char *, __realpath_chk, (const char *p, char *r, size_t n), (p, r, n), p)
ZELK_PATH_HOOK(int, __open_2, (const char *p, int f), (p, f), p)
ZELK_PATH_HOOK(int, __open64_2, (const char *p, int f), (p, f), p)
ZELK_AT_HOOK(int, __openat_2, (int d, const char *p, int f), (d, p, f), d, p)
ZELK_AT_HOOK(int, __openat64_2, (int d, const char *p, int f), (d, p, f), d, p)

// open() and openat() take a mode only where they create; it is read only then.
#define ZELK_MODE(flags)                                                                                               \
    mode_t mode = 0;                                                                                                   \
    if (hasMode(flags)) {                                                                                              \
        va_list ap;                                                                                                    \
        va_start(ap, flags);                                                                                           \
        mode = va_arg(ap, mode_t);                                                                                     \
        va_end(ap);                                                                                                    \
    }
#define ZELK_OPEN_HOOK(name)                                                                                           \
    int hook_##name(const char *p, int flags, ...) __asm__(#name);                                                    \
    int hook_##name(const char *p, int flags, ...)                                                                     \
    {                                                                                                                  \
        ZELK_MODE(flags)                                                                                               \
        check(#name, AT_FDCWD, p);                                                                                     \
        static const auto real = reinterpret_cast<int (*)(const char *, int, ...)>(dlsym(RTLD_NEXT, #name));           \
        return real(p, flags, mode);                                                                                   \
    }
#define ZELK_OPENAT_HOOK(name)                                                                                         \
    int hook_##name(int d, const char *p, int flags, ...) __asm__(#name);                                             \
    int hook_##name(int d, const char *p, int flags, ...)                                                              \
    {                                                                                                                  \
        ZELK_MODE(flags)                                                                                               \
        check(#name, d, p);                                                                                            \
        static const auto real = reinterpret_cast<int (*)(int, const char *, int, ...)>(dlsym(RTLD_NEXT, #name));      \
        return real(d, p, flags, mode);                                                                                \
    }
ZELK_OPEN_HOOK(open)
ZELK_OPEN_HOOK(open64)
ZELK_OPENAT_HOOK(openat)
ZELK_OPENAT_HOOK(openat64)

} // extern "C"
