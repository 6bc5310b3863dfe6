#include "HistoryStore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "PlatformFiles.h"
#include "Verdicts.h"

namespace {

const char kHistoryName[] = "history.json";
const char kThumbsName[] = "Thumbnails";

QString systemText(int err) { return systemErrorText(err); }

// The file system of fd as the settings keep it: its UUID, else its device number.
QString driveIdOf(int fd, const struct stat &st)
{
    if (const std::optional<QUuid> uuid = mountVolumeUUID(fd))
        return QStringLiteral("uuid:") + uuid->toString(QUuid::WithoutBraces);
    return QStringLiteral("device:%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
}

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

// The system error of the last failed save on this thread: the caller names the cause by it.
thread_local int t_lastSaveError = 0;

OffloadError writeError(int err)
{
    t_lastSaveError = err;
    return OffloadError::invalid(QStringLiteral("无法写入历史记录：") + systemText(err));
}

// Why a folder that isn't there can't be had: a file stands at its path or above it, the
// nearest folder above it that exists refuses new folders (a permission, a read-only drive), or
// else it is simply missing.
int missingFolderError(const QString &dir)
{
    QString up = QFileInfo(dir).absoluteFilePath();
    if (struct stat self; ::stat(QFile::encodeName(up).constData(), &self) == 0 && !S_ISDIR(self.st_mode))
        return ENOTDIR;
    while (up != QLatin1String("/")) {
        up = QFileInfo(up).absolutePath();
        struct stat st;
        if (::stat(QFile::encodeName(up).constData(), &st) != 0)
            continue;
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
        return faccessat(AT_FDCWD, QFile::encodeName(up).constData(), W_OK | X_OK, AT_EACCESS) == 0 ? ENOENT : errno;
    }
    return ENOENT;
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

// Writes through a buffer and counts where it stands in the file.
class HistoryWriter {
public:
    explicit HistoryWriter(int fd) : m_fd(fd) { m_buf.reserve(kBuffer); }
    int64_t offset() const { return m_flushed + int64_t(m_buf.size()); }
    int put(QByteArrayView bytes)
    {
        if (m_buf.size() + size_t(bytes.size()) > kBuffer)
            if (int err = flush())
                return err;
        if (size_t(bytes.size()) >= kBuffer) {
            m_flushed += bytes.size();
            return writeAll(m_fd, bytes.data(), size_t(bytes.size()));
        }
        m_buf.insert(m_buf.end(), bytes.begin(), bytes.end());
        return 0;
    }
    int copy(int fromFd, int64_t at, int64_t length)
    {
        if (int err = flush())
            return err;
        m_flushed += length;
        return copyRange(fromFd, at, m_fd, length);
    }
    int flush()
    {
        const int err = writeAll(m_fd, m_buf.data(), m_buf.size());
        m_flushed += int64_t(m_buf.size());
        m_buf.clear();
        return err;
    }

private:
    static constexpr size_t kBuffer = 1 << 20;
    int m_fd;
    int64_t m_flushed = 0;
    std::vector<char> m_buf;
};

// True when the file holds exactly expected at span.
bool holdsAt(int fd, const TextSpan &span, QByteArrayView expected, std::vector<char> &buf)
{
    if (span.length != expected.size())
        return false;
    buf.resize(size_t(span.length));
    for (int64_t done = 0; done < span.length;) {
        const ssize_t n = pread(fd, buf.data() + done, size_t(span.length - done), span.offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return std::memcmp(buf.data(), expected.data(), buf.size()) == 0;
}

} // namespace

struct HistoryStore::Source {
    struct Piece {
        uint64_t digest;
        int64_t offset, length;
    };
    UniqueFd fd;
    Identity identity;
    QHash<QUuid, Piece> pieces;
};

HistoryStore::Identity HistoryStore::identityOf(const struct stat &st)
{
    return {st.st_dev, st.st_ino, int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

HistoryStore::HistoryStore(std::optional<QString> dir)
    : m_dir(dir ? *dir : defaultDir())
{
}

std::optional<HistoryStore::Drive> HistoryStore::Drive::fromList(const QStringList &list)
{
    if (list.size() != 3 || !(list[0].startsWith(QLatin1String("uuid:")) || list[0].startsWith(QLatin1String("device:"))))
        return std::nullopt;
    return Drive{list[0], list[1], list[2]};
}

bool HistoryStore::Drive::ownDrive(const QString &home) const
{
    const QString mount = QDir::cleanPath(mountPoint), at = QDir::cleanPath(home);
    if (mount.isEmpty() || mount == QLatin1String("/"))
        return false;
    return !(at == mount || at.startsWith(mount + QLatin1Char('/')));
}

void HistoryStore::expectDrive(std::optional<Drive> drive, const QString &home)
{
    std::lock_guard<std::mutex> g(m_readableLock);
    m_expected = drive && drive->ownDrive(home) ? drive : std::nullopt;
}

std::optional<HistoryStore::Drive> HistoryStore::drive() const
{
    std::lock_guard<std::mutex> g(m_readableLock);
    return m_drive;
}

HistoryStore::Drive HistoryStore::driveOf(int fd, const struct stat &st) const
{
    Drive d;
    d.id = driveIdOf(fd, st);
    if (auto space = volumeSpace(m_dir))
        d.mountPoint = space->mountPoint;
    // Its label, else its mount point's name.
    d.name = volumeLabel(fd).value_or(QString());
    if (d.name.isEmpty())
        d.name = mountNameByTable(QDir::cleanPath(QFileInfo(m_dir).absoluteFilePath()));
    if (d.name.isEmpty())
        d.name = d.mountPoint;
    return d;
}

std::optional<HistoryStore::Vanished> HistoryStore::awaitedElsewhere(int fd) const
{
    std::optional<Drive> expected;
    {
        std::lock_guard<std::mutex> g(m_readableLock);
        if (m_folder || !m_expected)
            return std::nullopt;
        expected = m_expected;
    }
    struct stat st;
    const bool there = fd >= 0 && fstat(fd, &st) == 0;
    if (there && driveIdOf(fd, st) == expected->id)
        return std::nullopt;
    // Mounted at the folder or above it, but under another mount: covered, not missing.
    for (const dev_t device : devicesMountedOnPath(QDir::cleanPath(QFileInfo(m_dir).absoluteFilePath()))) {
        if (there && device == st.st_dev)
            continue;
        const std::optional<QUuid> uuid = deviceVolumeUUID(device);
        const QString id = uuid ? QStringLiteral("uuid:") + uuid->toString(QUuid::WithoutBraces)
                                : QStringLiteral("device:%1:%2").arg(major(device)).arg(minor(device));
        if (id == expected->id)
            return Vanished::driveCovered;
    }
    return Vanished::driveMissing;
}

QString HistoryStore::defaultDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ZELK Offload");
}

QString HistoryStore::thumbsDir() const { return m_dir + QLatin1Char('/') + QLatin1String(kThumbsName); }

QString HistoryStore::historyFile() const { return m_dir + QLatin1Char('/') + QLatin1String(kHistoryName); }

// Decodes the file as it reads it: the text is never held whole. Remembered, a file read whole
// stays open as the source of the next save's unchanged cards, unless it changed meanwhile.
std::optional<HistoryStore::OnFile> HistoryStore::loadAt(int dirFd, bool remember) const
{
    struct stat before;
    UniqueFd fd = openRegular(dirFd, kHistoryName, before);
    if (!fd)
        return std::nullopt;
    std::vector<TextSpan> spans;
    OnFile out{salvageCardRecords(fd.get(), {}, remember ? &spans : nullptr), std::nullopt};
    struct stat after;
    if (fstat(fd.get(), &after) == 0 && identityOf(after) == identityOf(before))
        out.identity = identityOf(after);
    if (!remember)
        return out;
    // A file read in part is never a source: the text between its cards is not all ours.
    std::shared_ptr<Source> source;
    const std::vector<CardRecord> &cards = out.read.cards;
    if (out.identity && !out.read.error && spans.size() == cards.size()) {
        source = std::make_shared<Source>();
        source->identity = *out.identity;
        source->pieces.reserve(qsizetype(spans.size()));
        // Only text exactly as a save writes it is copied: a card another hand wrote (other
        // spacing, key order or escapes, keys this version passes over) is encoded afresh.
        std::vector<char> buf;
        for (size_t i = 0; i < spans.size(); ++i)
            if (holdsAt(fd.get(), spans[i], encodeListedCardRecord(cards[i]), buf))
                source->pieces.insert(cards[i].id, {cardRecordDigest(cards[i]), spans[i].offset, spans[i].length});
        source->fd = std::move(fd);
    }
    // The form each card had as read: a later change of it in the file, by another hand, is
    // told from a change made here.
    QHash<QUuid, uint64_t> seen;
    seen.reserve(qsizetype(cards.size()));
    for (const CardRecord &r : cards) {
        const auto piece = source ? source->pieces.constFind(r.id) : QHash<QUuid, Source::Piece>::const_iterator();
        seen.insert(r.id, source && piece != source->pieces.cend() ? piece->digest : cardRecordDigest(r));
    }
    std::lock_guard<std::mutex> g(m_readableLock);
    if (source) {
        m_readable = source->identity;
        m_source = std::move(source);
    }
    m_seen.insert(seen);
    return out;
}

bool HistoryStore::holdsReadableBytes(int dirFd) const
{
    std::optional<Identity> known;
    {
        std::lock_guard<std::mutex> g(m_readableLock);
        known = m_readable;
    }
    struct stat st;
    return known && fstatat(dirFd, kHistoryName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
        && identityOf(st) == *known;
}

// The history's text: each card copied from the source's text where its digest is unchanged,
// else encoded. Where each card went is kept in written. 0 or the first error number.
int HistoryStore::writeRecords(int fd, const std::vector<CardRecord> &records, const Source *from, Source &written) const
{
    HistoryWriter out(fd);
    int err = out.put("[");
    written.pieces.reserve(qsizetype(records.size()));
    for (size_t i = 0; i < records.size() && err == 0; ++i) {
        const CardRecord &r = records[i];
        err = out.put(i == 0 ? QByteArrayView("\n  ") : QByteArrayView(",\n  "));
        const uint64_t digest = cardRecordDigest(r);
        const int64_t at = out.offset();
        const auto old = from ? from->pieces.constFind(r.id) : QHash<QUuid, Source::Piece>::const_iterator();
        if (err == 0 && from && old != from->pieces.cend() && old->digest == digest)
            err = out.copy(from->fd.get(), old->offset, old->length);
        else if (err == 0)
            err = out.put(encodeListedCardRecord(r));
        written.pieces.insert(r.id, {digest, at, out.offset() - at});
    }
    if (err == 0)
        err = out.put(records.empty() ? QByteArrayView("]") : QByteArrayView("\n]"));
    if (err == 0)
        err = out.flush();
    return err;
}

std::vector<CardRecord> HistoryStore::load() const
{
    UniqueFd dirFd(open(QFile::encodeName(m_dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd || awaitedElsewhere(dirFd.get()))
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
    // Closed to others already: the start made every file here private before reading.
    return keepCopyAside(dirFd, QStringLiteral("history.unreadable-"), true);
}

std::optional<QString> HistoryStore::keepCopyAside(int dirFd, const QString &prefix, bool link) const
{
    const QString base = prefix + compactUtcStamp(QDateTime::currentDateTimeUtc());
    for (int counter = 1; counter < 1000; ++counter) {
        const QString name = base + (counter == 1 ? QString() : QStringLiteral("-%1").arg(counter)) + QStringLiteral(".json");
        const QByteArray encoded = QFile::encodeName(name);
        if (link && linkat(dirFd, kHistoryName, dirFd, encoded.constData(), 0) == 0)
            return name;
        if (link && errno == EEXIST)
            continue;
        const int made = copyPrivately(dirFd, encoded);
        if (made == 0)
            return name;
        if (made != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

// The history file copied whole under a new name that is the user's alone, whoever wrote the
// file and with what mode; 0 or the error number (EEXIST: the name is taken).
int HistoryStore::copyPrivately(int dirFd, const QByteArray &name)
{
    struct stat st;
    UniqueFd from = openRegular(dirFd, kHistoryName, st);
    if (!from)
        return errno ? errno : EINVAL;
    UniqueFd to(openat(dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!to)
        return errno;
    int err = copyRange(from.get(), 0, to.get(), int64_t(st.st_size));
    if (err == 0 && fsync(to.get()) != 0)
        err = errno;
    if (err != 0) {
        unlinkat(dirFd, name.constData(), 0);
        return err == EEXIST ? EIO : err;
    }
    return 0;
}

HistoryStore::Loaded HistoryStore::loadAtStart() const
{
    Loaded out;
    out.dir = m_dir;
    auto own = ownFolder(Making::first);
    // What stands at the folder is not the history's drive: neither read nor touched.
    if (!own && own.error().away) {
        std::lock_guard<std::mutex> g(m_readableLock);
        m_arriving = true;
        out.driveMissing = true;
        out.driveCovered = own.error().away == Vanished::driveCovered;
        return out;
    }
    if (!own) {
        // A folder that could not be made says why: the folder above refused it.
        out.unusable = systemText(own.error().error);
        return out;
    }
    UniqueFd dirFd = std::move(own.value());
    noteFolder(dirFd.get());
    // Said now, not at the first save that fails: the records read are kept in memory meanwhile.
    if (faccessat(dirFd.get(), ".", W_OK, AT_EACCESS) != 0)
        out.unusable = systemText(errno);
    // Held to the end: no save replaces the file between its reading and its keeping aside. A
    // holder that never lets go (a hung process) costs the sweep, not the start.
    auto lock = FolderLock::tryAcquire(dirFd.get());
    for (int tries = 0; !lock && lock.error().code == EWOULDBLOCK && tries < 100; ++tries) {
        usleep(50000);
        lock = FolderLock::tryAcquire(dirFd.get());
    }
    if (lock) {
        out.swept = sweepStaleTemporaries(dirFd.get());
        // An earlier version left the history and the frames readable by everyone: closed
        // before the file is read, so its identity as read is the one a save compares.
        makePrivateFilesAt(dirFd.get());
        if (UniqueFd thumbs(openat(dirFd.get(), kThumbsName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); thumbs)
            makePrivateFilesAt(thumbs.get());
    }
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
    // The damaged bytes are safe under their new name: a save may now replace them. The second
    // link changed the file's ctime, nothing else.
    struct stat st;
    if (out.keptAs && onFile->identity && fstatat(dirFd.get(), kHistoryName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        Identity now = identityOf(st);
        Identity read = *onFile->identity;
        read.ctimeNs = now.ctimeNs;
        if (now == read) {
            std::lock_guard<std::mutex> g(m_readableLock);
            m_readable = now;
        }
    }
    return out;
}

QString HistoryStore::loadedText(const Loaded &loaded)
{
    QStringList lines;
    if (loaded.unusable)
        lines << QStringLiteral("历史记录文件夹 %1 无法使用：%2。拷卡记录暂时只保存在内存中，文件夹可以写入后才会保存。")
                     .arg(QDir::toNativeSeparators(loaded.dir), *loaded.unusable);
    if (loaded.damaged) {
        const QString kept = loaded.keptAs ? QStringLiteral("原文件已原样保留为 %1").arg(*loaded.keptAs)
                                           : QStringLiteral("原文件会在下次保存前原样保留");
        if (loaded.records.empty())
            lines << QStringLiteral("历史记录文件无法读取，%1；新的历史记录从这次开始。").arg(kept);
        else if (loaded.cut)
            lines << QStringLiteral("历史记录文件不完整，只读出了 %1 条记录，其后的记录无法读取；%2。")
                         .arg(loaded.records.size())
                         .arg(kept);
        else
            lines << QStringLiteral("历史记录里有 %1 条记录无法读取，其余 %2 条已载入；%3。")
                         .arg(loaded.unreadable)
                         .arg(loaded.records.size())
                         .arg(kept);
    }
    return lines.join(QLatin1Char('\n'));
}

// A history file that doesn't decode holds records this version can't read (or a damaged copy
// of them): renamed aside, never replaced, so that nothing in it is lost by a save.
Result<void> HistoryStore::keepUnreadableAside(int dirFd, const std::vector<CardRecord> &given,
                                               std::vector<CardRecord> &foreign) const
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
            // A card changed in the file by another hand since this store knew it (or never
            // known here, and unlike the list's card of that id) can't be merged card by card:
            // the list's form replaces it only once the whole file is kept under another name.
            QHash<QUuid, const CardRecord *> givenById;
            givenById.reserve(qsizetype(given.size()));
            for (const CardRecord &r : given)
                givenById.insert(r.id, &r);
            bool unmergeable = false;
            {
                std::lock_guard<std::mutex> g(m_readableLock);
                for (CardRecord &r : onFile->read.cards) {
                    const auto seen = m_seen.constFind(r.id);
                    const CardRecord *mine = givenById.value(r.id);
                    if (unmergeable || (seen == m_seen.cend() && !mine)) {
                        if (seen == m_seen.cend() && !mine)
                            foreign.push_back(std::move(r));
                        continue;
                    }
                    const uint64_t onDisk = cardRecordDigest(r);
                    if (seen != m_seen.cend() && onDisk == *seen)
                        continue;
                    if (!mine || cardRecordDigest(*mine) != onDisk)
                        unmergeable = true;
                }
            }
            if (unmergeable) {
                const std::optional<QString> kept = keepCopyAside(dirFd, QStringLiteral("history.before-merge-"), false);
                if (!kept)
                    return OffloadError::invalid(QStringLiteral("无法保留原有的历史记录文件，没有保存"));
                std::lock_guard<std::mutex> g(m_readableLock);
                m_mergeKeptAs = kept;
            }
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
        if (moved.error().code != EEXIST) {
            t_lastSaveError = moved.error().code;
            return OffloadError::invalid(QStringLiteral("无法保留无法读取的历史记录：") + moved.error().text());
        }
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

int HistoryStore::lastSaveError()
{
    return t_lastSaveError;
}

Result<void> HistoryStore::saveChecked(const std::vector<CardRecord> &records) const
{
    t_lastSaveError = 0;
    // Never onto what stands in the drive's place: the empty mount point on the system's disk,
    // or another file system mounted over it.
    auto own = ownFolder(Making::first);
    if (!own)
        return refusalError(own.error());
    UniqueFd dirFd = std::move(own.value());
    noteFolder(dirFd.get());
    // Load, merge and replace as one step against every other save of this folder.
    auto lock = FolderLock::acquire(dirFd.get());
    if (!lock)
        return writeError(lock.error().code);
    std::vector<CardRecord> foreign;
    {
        std::lock_guard<std::mutex> g(m_readableLock);
        m_mergeKeptAs.reset();
    }
    if (auto kept = keepUnreadableAside(dirFd.get(), records, foreign); !kept)
        return kept.error();
    if (!foreign.empty()) {
        QSet<QUuid> given;
        for (const CardRecord &r : records)
            given.insert(r.id);
        std::erase_if(foreign, [&](const CardRecord &r) { return given.contains(r.id); });
    }
    bool first = false;
    {
        std::lock_guard<std::mutex> g(m_readableLock);
        first = m_arriving;
    }
    std::vector<CardRecord> merged;
    if (!foreign.empty()) {
        merged.reserve(records.size() + foreign.size());
        // The history found on a drive that came after the start is older than this session's.
        if (first)
            merged.insert(merged.end(), foreign.begin(), foreign.end());
        merged.insert(merged.end(), records.begin(), records.end());
        if (!first)
            merged.insert(merged.end(), foreign.begin(), foreign.end());
    }
    const std::vector<CardRecord> &written = foreign.empty() ? records : merged;

    // The text of unchanged cards comes from the file last read or written, while that file is
    // as it was then (a save elsewhere only unlinks it; a write in place changes its times).
    std::shared_ptr<const Source> from;
    {
        std::lock_guard<std::mutex> g(m_readableLock);
        from = m_source;
    }
    struct stat st;
    if (from && (fstat(from->fd.get(), &st) != 0 || !(identityOf(st) == from->identity)))
        from.reset();

    // Temporary file, flushed, then renamed over the old one: a reader (or a crash) sees the
    // old history or the new one, never a part.
    const QByteArray tmpName = ".history-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper() + ".tmp";
    UniqueFd fd(openat(dirFd.get(), tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd)
        return writeError(errno);
    auto fresh = std::make_shared<Source>();
    int err = writeRecords(fd.get(), written, from.get(), *fresh);
    if (err != 0 && from) {
        // The old text could not be copied: every card is encoded instead.
        fresh = std::make_shared<Source>();
        err = ftruncate(fd.get(), 0) == 0 && lseek(fd.get(), 0, SEEK_SET) == 0 ? writeRecords(fd.get(), written, nullptr, *fresh)
                                                                                 : errno;
    }
    if (err == 0 && fsync(fd.get()) != 0)
        err = errno;
    // Kept as the next save's source, open for reading only: a file held open for writing would
    // stop its file system from being remounted read-only.
    UniqueFd readable;
    struct stat writtenSt;
    if (err == 0 && fstat(fd.get(), &writtenSt) == 0) {
        readable = UniqueFd(openat(dirFd.get(), tmpName.constData(), O_RDONLY | O_CLOEXEC));
        if (readable && (fstat(readable.get(), &st) != 0 || st.st_dev != writtenSt.st_dev || st.st_ino != writtenSt.st_ino))
            readable = UniqueFd();
    }
    if (::close(fd.release()) != 0 && err == 0)
        err = errno;
    if (err == 0 && renameat(dirFd.get(), tmpName.constData(), dirFd.get(), kHistoryName) != 0)
        err = errno;
    if (err != 0) {
        unlinkat(dirFd.get(), tmpName.constData(), 0);
        return writeError(err);
    }
    fsync(dirFd.get());
    // Known only as it stands after the rename, which may have touched its ctime.
    const bool known = readable && fstat(readable.get(), &st) == 0;
    std::lock_guard<std::mutex> g(m_readableLock);
    for (const CardRecord &r : written)
        m_seen.insert(r.id, fresh->pieces.value(r.id).digest);
    if (known) {
        fresh->identity = identityOf(st);
        fresh->fd = std::move(readable);
        m_readable = fresh->identity;
        m_source = std::move(fresh);
    } else {
        m_readable.reset();
        m_source.reset();
    }
    if (!foreign.empty() || m_mergeKeptAs)
        m_merged = Merged{std::move(foreign), first, std::exchange(m_mergeKeptAs, std::nullopt)};
    m_arriving = false;
    return {};
}

std::optional<HistoryStore::Merged> HistoryStore::takeMerged() const
{
    std::lock_guard<std::mutex> g(m_readableLock);
    return std::exchange(m_merged, std::nullopt);
}

QString HistoryStore::mergedText(const Merged &merged, const QString &dir)
{
    QStringList lines;
    if (!merged.records.empty())
        lines << QStringLiteral("%1 中的历史记录另有 %2 条拷卡记录，已与 ZELK 中的记录合并保存。")
                     .arg(QDir::toNativeSeparators(dir))
                     .arg(merged.records.size());
    if (merged.keptAs)
        lines << QStringLiteral("%1 中的历史记录有别处改过的拷卡记录，无法逐条合并：原文件已原样保留为 %2。")
                     .arg(QDir::toNativeSeparators(dir), *merged.keptAs);
    return lines.join(QLatin1Char('\n'));
}

void HistoryStore::save(const std::vector<CardRecord> &records) const { (void)saveChecked(records); }

bool HistoryStore::remakeFolder() const { return ownFolder(Making::again).ok(); }

std::optional<QString> HistoryStore::ownThumbsDir() const
{
    auto dirFd = ownFolder(Making::none);
    if (!dirFd)
        return std::nullopt;
    struct stat st;
    if (fstatat(dirFd.value().get(), kThumbsName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return thumbsDir();
}

Result<UniqueFd, HistoryStore::Refusal> HistoryStore::ownFolder(Making making) const
{
    const QByteArray native = QFile::encodeName(m_dir);
    UniqueFd dirFd(open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int err = dirFd ? 0 : errno;
    if (auto away = awaitedElsewhere(dirFd ? dirFd.get() : -1))
        return Refusal{away, 0};
    if (!dirFd) {
        if (err != ENOENT && err != ENOTDIR)
            return Refusal{std::nullopt, err};
        if (auto away = awayAbove())
            return Refusal{away, 0};
        bool known = false;
        {
            std::lock_guard<std::mutex> g(m_readableLock);
            known = m_folder.has_value();
        }
        // Never at first sight of a history on a drive of its own (awaitedElsewhere said so),
        // and made again only beside where it was: never on another file system.
        const bool make = known ? making == Making::again && mayRemakeFolder() : making == Making::first;
        if (!make)
            return Refusal{std::nullopt, missingFolderError(m_dir)};
        int made = ::mkdir(native.constData(), 0700) == 0 ? 0 : errno;
        if (made == ENOENT && QDir().mkpath(QFileInfo(m_dir).absolutePath()))
            made = ::mkdir(native.constData(), 0700) == 0 ? 0 : errno;
        if (made != 0 && made != EEXIST && made != ENOENT)
            return Refusal{std::nullopt, made};
        dirFd = UniqueFd(open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dirFd)
            return Refusal{std::nullopt, missingFolderError(m_dir)};
    }
    struct stat st;
    if (fstat(dirFd.get(), &st) != 0)
        return Refusal{std::nullopt, errno};
    if (auto away = awayFrom(st, dirFd.get()))
        return Refusal{away, 0};
    // The history names projects, cards and drives, and the thumbnails are frames of the
    // footage: the user's alone, also where an earlier version left them open.
    if ((st.st_mode & 07777) != 0700)
        (void)fchmod(dirFd.get(), 0700);
    if (mkdirat(dirFd.get(), kThumbsName, 0700) != 0 && errno == EEXIST)
        if (UniqueFd thumbs(openat(dirFd.get(), kThumbsName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); thumbs)
            if (fstat(thumbs.get(), &st) == 0 && (st.st_mode & 07777) != 0700)
                (void)fchmod(thumbs.get(), 0700);
    return dirFd;
}

OffloadError HistoryStore::refusalError(const Refusal &refused) const
{
    if (refused.away)
        return OffloadError::invalid(awayReason(*refused.away));
    return writeError(refused.error);
}

bool HistoryStore::mayRemakeFolder() const
{
    std::optional<std::pair<dev_t, ino_t>> folder;
    {
        std::lock_guard<std::mutex> g(m_readableLock);
        folder = m_folder;
    }
    // Only beside where it was: a folder whose drive went would otherwise be made again in the
    // empty mount point, on the system's disk.
    struct stat st;
    const QString parent = QFileInfo(m_dir).absolutePath();
    return folder && ::stat(QFile::encodeName(parent).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_dev == folder->first;
}

void HistoryStore::noteFolder(int dirFd) const
{
    struct stat st;
    if (fstat(dirFd, &st) != 0)
        return;
    {
        std::lock_guard<std::mutex> g(m_readableLock);
        if (m_folder == std::pair(st.st_dev, st.st_ino))
            return;
    }
    const std::optional<QUuid> volume = mountVolumeUUID(dirFd);
    Drive drive = driveOf(dirFd, st);
    std::lock_guard<std::mutex> g(m_readableLock);
    m_folder = std::pair(st.st_dev, st.st_ino);
    m_folderVolume = volume;
    m_drive = std::move(drive);
}

std::optional<HistoryStore::Vanished> HistoryStore::awayFrom(const struct stat &st, int fd) const
{
    std::optional<std::pair<dev_t, ino_t>> folder;
    std::optional<QUuid> volume;
    {
        std::lock_guard<std::mutex> g(m_readableLock);
        folder = m_folder;
        volume = m_folderVolume;
    }
    if (!folder || st.st_dev == folder->first)
        return std::nullopt;
    // The same folder of the same file system, plugged back in under another device number.
    if (volume && st.st_ino == folder->second) {
        UniqueFd own;
        if (fd < 0) {
            own = UniqueFd(open(QFile::encodeName(m_dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            fd = own.get();
        }
        if (fd >= 0 && mountVolumeUUID(fd) == volume) {
            std::lock_guard<std::mutex> g(m_readableLock);
            m_folder = std::pair(st.st_dev, st.st_ino);
            // Its file is read again before a save replaces it: nothing of it is known here.
            m_readable.reset();
            m_source.reset();
            return std::nullopt;
        }
    }
    return unmountedOrCovered(folder->first);
}

std::optional<HistoryStore::Vanished> HistoryStore::awayAbove() const
{
    std::optional<std::pair<dev_t, ino_t>> folder;
    {
        std::lock_guard<std::mutex> g(m_readableLock);
        folder = m_folder;
    }
    if (!folder)
        return std::nullopt;
    QString up = QFileInfo(m_dir).absoluteFilePath();
    struct stat st;
    do {
        up = QFileInfo(up).absolutePath();
    } while (::stat(QFile::encodeName(up).constData(), &st) != 0 && up != QLatin1String("/"));
    // A folder deleted from its own drive leaves the folder above on that drive.
    if (st.st_dev == folder->first)
        return std::nullopt;
    return unmountedOrCovered(folder->first);
}

// A file system still mounted on the history's path or above it, under what the path reaches
// now, is covered; one that is mounted there no more was unmounted (or its drive pulled).
HistoryStore::Vanished HistoryStore::unmountedOrCovered(dev_t device) const
{
    return mountedOnPath(device, QDir::cleanPath(QFileInfo(m_dir).absoluteFilePath())) ? Vanished::driveCovered
                                                                                        : Vanished::driveGone;
}

HistoryStore::Vanished HistoryStore::vanished() const
{
    std::optional<std::pair<dev_t, ino_t>> folder;
    std::optional<Identity> file;
    {
        std::lock_guard<std::mutex> g(m_readableLock);
        folder = m_folder;
        file = m_readable;
    }
    if (!folder) {
        UniqueFd dirFd(open(QFile::encodeName(m_dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return awaitedElsewhere(dirFd ? dirFd.get() : -1).value_or(Vanished::none);
    }
    struct stat st;
    if (::stat(QFile::encodeName(m_dir).constData(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return Vanished::none;
        return awayAbove().value_or(Vanished::folderGone);
    }
    if (auto away = awayFrom(st, -1))
        return *away;
    {
        // Plugged back in under another device number: noted anew.
        std::lock_guard<std::mutex> g(m_readableLock);
        folder = m_folder;
        file = m_readable;
    }
    if (!folder)
        return Vanished::none;
    if (!S_ISDIR(st.st_mode))
        return Vanished::folderGone;
    if (std::pair(st.st_dev, st.st_ino) != *folder)
        return Vanished::folderReplaced;
    if (!file)
        return Vanished::none;
    // A file is told apart by its inode alone: a change of its mode or times is no new file.
    if (::lstat(QFile::encodeName(historyFile()).constData(), &st) != 0)
        return errno == ENOENT ? Vanished::fileGone : Vanished::none;
    return st.st_dev == file->device && st.st_ino == file->inode ? Vanished::none : Vanished::fileReplaced;
}

QString HistoryStore::vanishedText(Vanished what, const QString &dir, int records, const std::optional<QString> &failure)
{
    const QString folder = QDir::toNativeSeparators(dir);
    const QString file = QDir::toNativeSeparators(dir + QLatin1Char('/') + QLatin1String(kHistoryName));
    QString happened;
    switch (what) {
    case Vanished::none:
    case Vanished::driveGone:   // awayText() names the drive
    case Vanished::driveCovered:
    case Vanished::driveMissing:
        return {};
    case Vanished::folderGone:
        happened = QStringLiteral("历史记录文件夹 %1 在 ZELK 运行时被删除或移走了").arg(folder);
        break;
    case Vanished::folderReplaced:
        happened = QStringLiteral("历史记录文件夹 %1 在 ZELK 运行时被换成了另一个文件夹").arg(folder);
        break;
    case Vanished::fileGone:
        happened = QStringLiteral("历史记录文件 %1 在 ZELK 运行时被删除或移走了").arg(file);
        break;
    case Vanished::fileReplaced:
        happened = QStringLiteral("历史记录文件 %1 在 ZELK 运行时被换成了另一个文件").arg(file);
        break;
    }
    if (failure)
        return happened
            + QStringLiteral("。内存中的 %1 条拷卡记录都还在，但暂时无法保存（%2）；ZELK 会继续尝试，"
                             "在这之前请不要退出，否则这些记录会丢失。")
                  .arg(records)
                  .arg(*failure);
    if (what == Vanished::folderGone)
        return happened + QStringLiteral("。ZELK 已重新建立这个文件夹，并把内存中的 %1 条拷卡记录重新保存。").arg(records);
    if (what == Vanished::fileReplaced || what == Vanished::folderReplaced)
        return happened + QStringLiteral("。ZELK 已把内存中的 %1 条拷卡记录与其中的记录合并保存。").arg(records);
    return happened + QStringLiteral("。ZELK 已把内存中的 %1 条拷卡记录重新保存。").arg(records);
}

Verdicts::SaveCause HistoryStore::awayCause(Vanished what)
{
    switch (what) {
    case Vanished::driveGone: return Verdicts::SaveCause::unplugged;
    case Vanished::driveMissing: return Verdicts::SaveCause::missing;
    case Vanished::driveCovered: return Verdicts::SaveCause::covered;
    default: return Verdicts::SaveCause::other;
    }
}

QString HistoryStore::driveName() const
{
    std::lock_guard<std::mutex> g(m_readableLock);
    // The drive awaited since the start, until it came; then the one last read or written.
    const std::optional<Drive> &known = m_expected && !m_folder ? m_expected : m_drive;
    if (known && !known->name.isEmpty())
        return known->name;
    return QDir::toNativeSeparators(m_dir);
}

QString HistoryStore::awayReason(Vanished what) const { return Verdicts::driveAway(awayCause(what), driveName()); }

QString HistoryStore::awayText(Vanished what, int records) const
{
    const QString folder = QDir::toNativeSeparators(m_dir);
    switch (what) {
    case Vanished::driveGone:
        return awayReason(what)
            + QStringLiteral("。内存中的 %1 条拷卡记录都还在，但 ZELK 不会把它们写到 %2：那里已不是这块盘。"
                             "请把这块盘接回并挂载到原处，ZELK 会自动保存到盘上；在这之前退出会丢失这之后的改动。")
                  .arg(records)
                  .arg(folder);
    case Vanished::driveCovered:
        return awayReason(what)
            + QStringLiteral("。内存中的 %1 条拷卡记录都还在，但 ZELK 不会把它们写到盖住它的盘上。"
                             "那个挂载卸下后，ZELK 会自动保存到原来的盘上；在这之前退出会丢失这之后的改动。")
                  .arg(records);
    case Vanished::driveMissing:
        return awayReason(what)
            + QStringLiteral("。ZELK 没有读取 %1，也不会往那里写任何东西：那里现在不是这块盘。这次的拷卡记录先留在内存中；"
                             "把这块盘接上并挂载到 %1 后，ZELK 会读出盘上的历史记录，与内存中的合并后保存到盘上。"
                             "在这之前退出会丢失这些记录。")
                  .arg(folder);
    default:
        return vanishedText(what, m_dir, records, std::nullopt);
    }
}

QString HistoryStore::driveBackText(int records) const
{
    return QStringLiteral("历史记录所在的盘（%1）又回到了 %2，内存中的 %3 条拷卡记录已保存到盘上。")
        .arg(driveName(), QDir::toNativeSeparators(m_dir))
        .arg(records);
}

QString HistoryStore::driveBackFailedText(const QString &failure) const
{
    return QStringLiteral("历史记录所在的盘（%1）又回到了 %2，但内存中的拷卡记录没能保存到盘上：%3。ZELK 会继续尝试，在这之前请不要退出。")
        .arg(driveName(), QDir::toNativeSeparators(m_dir), failure);
}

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
    auto own = ownFolder(Making::none);
    if (!own)
        return;
    UniqueFd thumbsFd(openat(own.value().get(), kThumbsName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!thumbsFd)
        return;
    for (const FileRecord &f : record.files) {
        if (!f.clip || !f.clip->thumbnail || !isThumbnailName(*f.clip->thumbnail))
            continue;
        unlinkat(thumbsFd.get(), QFile::encodeName(*f.clip->thumbnail).constData(), 0);
    }
}
