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

#include <algorithm>
#include <iterator>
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

// Opens name for reading without waiting: a FIFO or device planted under the name would
// otherwise hold the open (or the read) for ever. Only a regular file is handed back.
UniqueFd openRegular(int dirFd, const char *name, struct stat &st)
{
    UniqueFd fd(openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return fd;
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

// Decodes the file as it reads it, and hashes the same bytes: the text is never held whole.
std::optional<std::vector<CardRecord>> HistoryStore::loadAt(int dirFd, bool remember) const
{
    struct stat st;
    UniqueFd fd = openRegular(dirFd, kHistoryName, st);
    if (!fd)
        return std::nullopt;
    XXHash64 hash;
    int64_t size = 0;
    auto records = readCardRecords(fd.get(), [&](QByteArrayView bytes) {
        hash.update(bytes.data(), size_t(bytes.size()));
        size += bytes.size();
    });
    if (!records)
        return std::nullopt;
    if (remember) {
        std::lock_guard<std::mutex> g(m_readableLock);
        m_readable = Digest{size, hash.digest()};
        for (const CardRecord &r : *records)
            m_seen.insert(r.id);
    }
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
    struct stat st;
    UniqueFd fd = openRegular(dirFd, kHistoryName, st);
    if (!fd || st.st_size != known->size)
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
    auto records = loadAt(dirFd.get(), true);
    return records ? std::move(*records) : std::vector<CardRecord>{};
}

// A history file that doesn't decode holds records this version can't read (or a damaged copy
// of them): renamed aside, never replaced, so that nothing in it is lost by a save.
Result<void> HistoryStore::keepUnreadableAside(int dirFd, std::vector<CardRecord> &foreign) const
{
    struct stat st;
    if (fstatat(dirFd, kHistoryName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {};
        return writeError(errno);
    }
    if (S_ISREG(st.st_mode)) {
        if (holdsReadableBytes(dirFd))
            return {};
        if (auto onFile = loadAt(dirFd, false)) {
            std::lock_guard<std::mutex> g(m_readableLock);
            for (CardRecord &r : *onFile)
                if (!m_seen.contains(r.id))
                    foreign.push_back(std::move(r));
            return {};
        }
    }

    const QString base = QStringLiteral("history.unreadable-") + compactUtcStamp(QDateTime::currentDateTimeUtc());
    for (int counter = 1;; ++counter) {
        const QString name = base + (counter == 1 ? QString() : QStringLiteral("-%1").arg(counter)) + QStringLiteral(".json");
        auto moved = renameNoReplace(dirFd, QLatin1String(kHistoryName), name);
        if (moved) {
            std::lock_guard<std::mutex> guard(m_readableLock);
            m_setAside = name;
            return {};
        }
        if (moved.error().code != EEXIST)
            return OffloadError::invalid(QStringLiteral("无法保留无法读取的历史记录：") + moved.error().text());
    }
}

std::optional<QString> HistoryStore::takeSetAside() const
{
    std::lock_guard<std::mutex> guard(m_readableLock);
    return std::exchange(m_setAside, std::nullopt);
}

QString HistoryStore::setAsideText(const QString &name)
{
    return QStringLiteral("历史记录文件无法读取，已原样保留为 %1；新的历史记录从这次开始。").arg(name);
}

Result<void> HistoryStore::saveChecked(const std::vector<CardRecord> &records) const
{
    UniqueFd dirFd(open(QFile::encodeName(m_dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd)
        return writeError(errno);
    // Load, merge and replace as one step against every other save of this folder.
    auto lock = FolderLock::acquire(dirFd.get());
    if (!lock)
        return writeError(lock.error().code);
    std::vector<CardRecord> foreign;
    if (auto kept = keepUnreadableAside(dirFd.get(), foreign); !kept)
        return kept.error();
    if (!foreign.empty()) {
        QSet<QUuid> given;
        for (const CardRecord &r : records)
            given.insert(r.id);
        std::erase_if(foreign, [&](const CardRecord &r) { return given.contains(r.id); });
    }
    std::vector<CardRecord> merged;
    if (!foreign.empty()) {
        merged.reserve(records.size() + foreign.size());
        merged.insert(merged.end(), records.begin(), records.end());
        std::move(foreign.begin(), foreign.end(), std::back_inserter(merged));
    }
    const std::vector<CardRecord> &written = foreign.empty() ? records : merged;
    const QByteArray bytes = encodeCardRecords(written);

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
    for (const CardRecord &r : written)
        m_seen.insert(r.id);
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
