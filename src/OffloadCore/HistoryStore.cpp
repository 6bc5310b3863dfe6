#include "HistoryStore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <dirent.h>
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
std::optional<HistoryStore::OnFile> HistoryStore::loadAt(int dirFd, bool remember) const
{
    struct stat st;
    UniqueFd fd = openRegular(dirFd, kHistoryName, st);
    if (!fd)
        return std::nullopt;
    XXHash64 hash;
    int64_t size = 0;
    SalvagedCards read = salvageCardRecords(fd.get(), [&](QByteArrayView bytes) {
        hash.update(bytes.data(), size_t(bytes.size()));
        size += bytes.size();
    });
    const Digest digest{size, hash.digest()};
    if (remember) {
        std::lock_guard<std::mutex> g(m_readableLock);
        if (!read.error)
            m_readable = digest;
        for (const CardRecord &r : read.cards)
            m_seen.insert(r.id);
    }
    return OnFile{std::move(read), digest};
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
    auto onFile = loadAt(dirFd.get(), true);
    return onFile ? std::move(onFile->read.cards) : std::vector<CardRecord>{};
}

int HistoryStore::sweepStaleTemporaries(int dirFd)
{
    static const QRegularExpression temporary(QStringLiteral("^\\.history-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.tmp$"));
    UniqueFd listing(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR *d = listing ? fdopendir(listing.get()) : nullptr;
    if (!d)
        return 0;
    (void)listing.release();   // the stream owns it now
    int swept = 0;
    while (const dirent *e = readdir(d)) {
        if (!temporary.match(QString::fromLatin1(e->d_name)).hasMatch())
            continue;
        struct stat st;
        if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && unlinkat(dirFd, e->d_name, 0) == 0)
            ++swept;
    }
    closedir(d);
    return swept;
}

// A second name for the damaged file, made without replacing anything: a hard link where the
// file system has them, else a copy.
std::optional<QString> HistoryStore::linkAside(int dirFd) const
{
    // Kept at an earlier start and not replaced since: that name still holds it.
    struct stat file;
    if (fstatat(dirFd, kHistoryName, &file, AT_SYMLINK_NOFOLLOW) == 0 && file.st_nlink > 1) {
        const QStringList kept = QDir(m_dir).entryList({QStringLiteral("history.unreadable-*.json")}, QDir::Files);
        for (const QString &name : kept) {
            struct stat st;
            if (fstatat(dirFd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                && st.st_dev == file.st_dev && st.st_ino == file.st_ino)
                return name;
        }
    }
    const QString base = QStringLiteral("history.unreadable-") + compactUtcStamp(QDateTime::currentDateTimeUtc());
    for (int counter = 1; counter < 1000; ++counter) {
        const QString name = base + (counter == 1 ? QString() : QStringLiteral("-%1").arg(counter)) + QStringLiteral(".json");
        const QByteArray encoded = QFile::encodeName(name);
        if (linkat(dirFd, kHistoryName, dirFd, encoded.constData(), 0) == 0)
            return name;
        if (errno == EEXIST)
            continue;
        if (QFile::copy(historyFile(), m_dir + QLatin1Char('/') + name))
            return name;
        if (!QFileInfo::exists(m_dir + QLatin1Char('/') + name))
            return std::nullopt;
    }
    return std::nullopt;
}

HistoryStore::Loaded HistoryStore::loadAtStart() const
{
    Loaded out;
    UniqueFd dirFd(open(QFile::encodeName(m_dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd)
        return out;
    // Held to the end: no save replaces the file between its reading and its keeping aside. A
    // holder that never lets go (a hung process) costs the sweep, not the start.
    auto lock = FolderLock::tryAcquire(dirFd.get());
    for (int tries = 0; !lock && lock.error().code == EWOULDBLOCK && tries < 100; ++tries) {
        usleep(50000);
        lock = FolderLock::tryAcquire(dirFd.get());
    }
    if (lock)
        out.swept = sweepStaleTemporaries(dirFd.get());
    auto onFile = loadAt(dirFd.get(), true);
    if (!onFile)
        return out;
    out.records = std::move(onFile->read.cards);
    if (!onFile->read.error)
        return out;
    out.damaged = true;
    out.unreadable = onFile->read.unreadable;
    out.cut = onFile->read.cut;
    if (!lock)
        return out;   // the first save sets it aside instead
    out.keptAs = linkAside(dirFd.get());
    if (out.keptAs) {
        // The damaged bytes are safe under their new name: a save may now replace them.
        std::lock_guard<std::mutex> g(m_readableLock);
        m_readable = onFile->digest;
    }
    return out;
}

QString HistoryStore::loadedText(const Loaded &loaded)
{
    if (!loaded.damaged)
        return {};
    const QString kept = loaded.keptAs ? QStringLiteral("原文件已原样保留为 %1").arg(*loaded.keptAs)
                                       : QStringLiteral("原文件会在下次保存前原样保留");
    if (loaded.records.empty())
        return QStringLiteral("历史记录文件无法读取，%1；新的历史记录从这次开始。").arg(kept);
    if (loaded.cut)
        return QStringLiteral("历史记录文件不完整，只读出了 %1 条记录，其后的记录无法读取；%2。").arg(loaded.records.size()).arg(kept);
    return QStringLiteral("历史记录里有 %1 条记录无法读取，其余 %2 条已载入；%3。")
        .arg(loaded.unreadable)
        .arg(loaded.records.size())
        .arg(kept);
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
        if (auto onFile = loadAt(dirFd, false); onFile && !onFile->read.error) {
            std::lock_guard<std::mutex> g(m_readableLock);
            for (CardRecord &r : onFile->read.cards)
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
