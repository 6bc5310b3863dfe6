#include "HistoryStore.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "PlatformFiles.h"
#include "XXHash64.h"

namespace {

const char kHistoryName[] = "history.json";

QString systemText(int err) { return systemErrorText(err); }

// The whole buffer, repeating on interruption; 0 or the first error number.
int writeAll(int fd, const char *data, size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        data += n;
        count -= size_t(n);
    }
    return 0;
}

OffloadError writeError(int err)
{
    return OffloadError::invalid(QStringLiteral("无法写入历史记录：") + systemText(err));
}

// Whole file through a descriptor, and its status as read; nothing when it can't be opened or read.
std::optional<QByteArray> readAll(int dirFd, const char *name, struct stat &st)
{
    UniqueFd fd(openat(dirFd, name, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    QByteArray data;
    data.reserve(qsizetype(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        data.append(buf, qsizetype(n));
    }
    return data;
}


// Whole seconds, UTC, ASCII digits whatever the locale: 20240501T102030Z.
QString compactUtcStamp(const QDateTime &t)
{
    const QDateTime u = t.toUTC();
    const QDate d = u.date();
    const QTime tm = u.time();
    return QString::asprintf("%04d%02d%02dT%02d%02d%02dZ", d.year(), d.month(), d.day(), tm.hour(), tm.minute(),
                             tm.second());
}

} // namespace

HistoryStore::HistoryStore(std::optional<QString> dir)
    : m_dir(dir ? *dir : defaultDir())
{
    QDir().mkpath(thumbsDir());
}

QString HistoryStore::defaultDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ZELK Offload");
}

QString HistoryStore::thumbsDir() const { return m_dir + QStringLiteral("/Thumbnails"); }

QString HistoryStore::historyFile() const { return m_dir + QLatin1Char('/') + QLatin1String(kHistoryName); }

std::optional<std::vector<CardRecord>> HistoryStore::loadAt(int dirFd) const
{
    struct stat st;
    const auto data = readAll(dirFd, kHistoryName, st);
    if (!data)
        return std::nullopt;
    auto records = decodeCardRecords(*data);
    if (!records)
        return std::nullopt;
    std::lock_guard<std::mutex> g(m_readableLock);
    m_readable = Digest{data->size(), XXHash64::hash(*data)};
    return std::move(records).value();
}

// Streams the file through xxHash64 without holding it: far cheaper than decoding it.
bool HistoryStore::holdsReadableBytes(int dirFd) const
{
    std::optional<Digest> known;
    {
        std::lock_guard<std::mutex> g(m_readableLock);
        known = m_readable;
    }
    if (!known)
        return false;
    UniqueFd fd(openat(dirFd, kHistoryName, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != known->size)
        return false;
    XXHash64 hash;
    int64_t total = 0;
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = read(fd.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        hash.update(buf.data(), size_t(n));
        total += n;
    }
    return total == known->size && hash.digest() == known->xxh64;
}

std::vector<CardRecord> HistoryStore::load() const
{
    UniqueFd dirFd(open(QFile::encodeName(m_dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd)
        return {};
    auto records = loadAt(dirFd.get());
    return records ? std::move(*records) : std::vector<CardRecord>{};
}

// A history file that doesn't decode holds records this version can't read (or a damaged copy
// of them): renamed aside, never replaced, so that nothing in it is lost by a save.
Result<void> HistoryStore::keepUnreadableAside(int dirFd) const
{
    struct stat st;
    if (fstatat(dirFd, kHistoryName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {};
        return writeError(errno);
    }
    if (S_ISREG(st.st_mode) && (holdsReadableBytes(dirFd) || loadAt(dirFd)))
        return {};

    const QString base = QStringLiteral("history.unreadable-") + compactUtcStamp(QDateTime::currentDateTimeUtc());
    for (int counter = 1;; ++counter) {
        const QString name = base + (counter == 1 ? QString() : QStringLiteral("-%1").arg(counter)) + QStringLiteral(".json");
        auto moved = renameNoReplace(dirFd, QLatin1String(kHistoryName), name);
        if (moved)
            return {};
        if (moved.error().code != EEXIST)
            return OffloadError::invalid(QStringLiteral("无法保留无法读取的历史记录：") + moved.error().text());
    }
}

Result<void> HistoryStore::saveChecked(const std::vector<CardRecord> &records) const
{
    const QByteArray bytes = encodeCardRecords(records);

    UniqueFd dirFd(open(QFile::encodeName(m_dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd)
        return writeError(errno);
    if (auto kept = keepUnreadableAside(dirFd.get()); !kept)
        return kept.error();

    // Temporary file, flushed, then renamed over the old one: a reader (or a crash) sees the
    // old history or the new one, never a part.
    const QByteArray tmpName = ".history-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper() + ".tmp";
    UniqueFd fd(openat(dirFd.get(), tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd)
        return writeError(errno);
    int err = writeAll(fd.get(), bytes.constData(), size_t(bytes.size()));
    if (err == 0 && fsync(fd.get()) != 0)
        err = errno;
    if (::close(fd.release()) != 0 && err == 0)
        err = errno;
    if (err == 0 && renameat(dirFd.get(), tmpName.constData(), dirFd.get(), kHistoryName) != 0)
        err = errno;
    if (err != 0) {
        unlinkat(dirFd.get(), tmpName.constData(), 0);
        return writeError(err);
    }
    fsync(dirFd.get());
    std::lock_guard<std::mutex> g(m_readableLock);
    m_readable = Digest{bytes.size(), XXHash64::hash(bytes)};
    return {};
}

void HistoryStore::save(const std::vector<CardRecord> &records) const { (void)saveChecked(records); }

std::optional<CardRecord> HistoryStore::successfulRecord(const CardFingerprint &fingerprint,
                                                         const std::optional<std::vector<CardRecord>> &records) const
{
    const std::vector<CardRecord> loaded = records ? std::vector<CardRecord>{} : load();
    const std::vector<CardRecord> &list = records ? *records : loaded;
    const CardRecord *answer = nullptr;
    for (const CardRecord &r : list) {
        if (!r.fingerprint || !(*r.fingerprint == fingerprint) || !r.success())
            continue;
        if (!answer || answer->end < r.end)
            answer = &r;
    }
    if (!answer)
        return std::nullopt;
    return *answer;
}

bool HistoryStore::isThumbnailName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

void HistoryStore::removeThumbnails(const CardRecord &record) const
{
    UniqueFd thumbsFd(open(QFile::encodeName(thumbsDir()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!thumbsFd)
        return;
    for (const FileRecord &f : record.files) {
        if (!f.clip || !f.clip->thumbnail || !isThumbnailName(*f.clip->thumbnail))
            continue;
        unlinkat(thumbsFd.get(), QFile::encodeName(*f.clip->thumbnail).constData(), 0);
    }
}
