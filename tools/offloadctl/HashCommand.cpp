// offloadctl hash FILE...: one "DIGEST  PATH" line per file, byte for byte what
// `xxhsum -H64 FILE...` prints, so either tool can check the other's output.
#include "Commands.h"
#include "PlatformFiles.h"
#include "XXHash64.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr size_t kReadSize = 16u << 20;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { if (fd >= 0) ::close(fd); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// The arguments exactly as the shell passed them: Qt decodes argv as UTF-8, which can't carry
// a file name that isn't valid UTF-8 back to the file system.
QList<QByteArray> rawArguments()
{
    QFile f(QStringLiteral("/proc/self/cmdline"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> args = f.readAll().split('\0');
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}

QByteArray nativePath(const QString &arg, const QList<QByteArray> &raw)
{
    const QByteArray encoded = QFile::encodeName(arg);
    if (!arg.contains(QChar::ReplacementCharacter))
        return encoded;
    for (const QByteArray &r : raw)
        if (QString::fromLocal8Bit(r) == arg)
            return r;
    return encoded;
}

// The digest of one file, or an error text naming the file and the system's reason.
std::optional<uint64_t> hashFile(const QByteArray &path, unsigned char *buf, QString &error)
{
    Fd file(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) {
        error = QStringLiteral("无法打开 %1：%2").arg(QFile::decodeName(path), systemErrorText(errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        error = QStringLiteral("%1：是文件夹").arg(QFile::decodeName(path));
        return std::nullopt;
    }
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    XXHash64 h;
    for (;;) {
        const ssize_t n = ::read(file.fd, buf, kReadSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = QStringLiteral("无法读取 %1：%2").arg(QFile::decodeName(path), systemErrorText(errno));
            return std::nullopt;
        }
        if (n == 0)
            break;
        h.update(buf, size_t(n));
    }
    return h.digest();
}

const bool registered = registerCommand(QStringLiteral("hash"), QStringLiteral("FILE..."), [](const QStringList &args) {
    if (args.isEmpty()) {
        err() << "用法：offloadctl hash FILE...\n";
        return 2;
    }
    const QList<QByteArray> raw = rawArguments();
    const auto buf = std::make_unique<unsigned char[]>(kReadSize);
    int rc = 0;
    out().flush();
    for (const QString &arg : args) {
        const QByteArray path = nativePath(arg, raw);
        QString error;
        const auto digest = hashFile(path, buf.get(), error);
        if (!digest) {
            err() << error << '\n';
            err().flush();
            rc = 1;
            continue;
        }
        // The name goes out as the bytes it was given, like xxhsum: no quoting, no escapes.
        const QByteArray line = XXHash64::hex(*digest).toLatin1() + "  " + path + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
    std::fflush(stdout);
    return rc;
});
} // namespace
