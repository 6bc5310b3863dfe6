#include "UpdateFeed.h"

#include "Texts.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace {

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QByteArray contentTypeOf(const QString &name)
{
    if (name.endsWith(u".json"))
        return "application/json; charset=utf-8";
    if (name.endsWith(u".zip"))
        return "application/zip";
    return "application/octet-stream";
}

} // namespace

Reply nothingPublished()
{
    Reply r;
    r.body = R"({"version":"","build":0,"notes":null,"zip":"","sha256":""})";
    return r;
}

Reply serveUpdateFile(const QString &folder, const QStringList &segments)
{
    // One plain name: no subfolder, no "." or "..", no hidden file.
    if (segments.size() != 1 || segments[0].isEmpty() || segments[0].startsWith(u'.') || segments[0].contains(u'/') ||
        segments[0].contains(QChar(0)))
        return Reply::error(404, QString::fromUtf8(Texts::noFile));
    Fd dir{::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0)
        return Reply::error(404, QString::fromUtf8(Texts::noFile));
    // O_NOFOLLOW on the one name below the folder: a symbolic link can lead nowhere.
    Fd file{::openat(dir.fd, QFile::encodeName(segments[0]).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0 && errno == ENOENT && segments[0] == u"latest.json")
        return nothingPublished();
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Reply::error(404, QString::fromUtf8(Texts::noFile));
    // Streamed from the file as the client reads it: a package is never held in memory.
    auto stream = std::make_shared<QFile>();
    if (!stream->open(file.fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return Reply::error(404, QString::fromUtf8(Texts::noFile));
    file.fd = -1;
    Reply r;
    r.stream = stream;
    r.streamSize = st.st_size;
    r.contentType = contentTypeOf(segments[0]);
    return r;
}
