#include "OffloadEngine.h"

#include <QCollator>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileHashes.h"
#include "PlatformFiles.h"
#include "XXHash64.h"

namespace {

using namespace Qt::StringLiterals;

constexpr size_t kReadBackChunk = 4 * 1024 * 1024;
constexpr size_t kHashAtChunk = 4 * 1024 * 1024;
constexpr size_t kBufferAlignment = 16 * 1024;
constexpr double kEmitInterval = 0.1;

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QByteArray fsName(const QString &name) { return QFile::encodeName(name); }

QString joinPath(const QString &folder, const QString &rel)
{
    return folder.endsWith(u'/') ? folder + rel : folder + u'/' + rel;
}

QString folderOf(const QString &path) { return path.left(path.lastIndexOf(u'/')); }
QString lastComponent(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }

std::optional<QDateTime> dateOf(const timespec &t)
{
    return QDateTime::fromMSecsSinceEpoch(int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000, Qt::UTC);
}

// Runs f(0) .. f(count - 1) at the same time, f(0) on the calling thread, and waits for all.
template <class F>
void parallelFor(size_t count, F &&f)
{
    if (count == 0)
        return;
    std::vector<std::thread> workers;
    workers.reserve(count - 1);
    for (size_t k = 1; k < count; ++k)
        workers.emplace_back([&f, k] { f(k); });
    f(0);
    for (std::thread &t : workers)
        t.join();
}

// ---- The walk -------------------------------------------------------------------------------

QCollator &nameCollator()
{
    // A fixed locale: the walk order, and so the copy order, never follows the environment.
    thread_local QCollator collator = [] {
        QCollator c(QLocale(QLocale::English, QLocale::UnitedStates));
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

struct Walker {
    const std::set<QString> &excluding;
    const OffloadEngine::CancellationCheck &checkCancellation;
    OffloadEngine::ScanResult out;

    Result<void> cancelled() const
    {
        if (checkCancellation)
            return checkCancellation();
        return {};
    }

    static bool skipped(const QString &name)
    {
        return OffloadEngine::skippedNames().count(name) || name.startsWith("._"_L1)
            || name.endsWith(OffloadEngine::partialSuffix);
    }

    // dir: a readable descriptor of the folder at path, handed over to this call.
    Result<void> walk(UniqueFd dir, const QString &path, const QString &prefix)
    {
        if (auto c = cancelled(); !c)
            return c;
        DIR *listing = fdopendir(dir.get());
        if (!listing)
            return OffloadError::invalid(u"无法读取文件夹："_s + path + u"（"_s + systemErrorText(errno) + u"）"_s);
        dir.release();
        std::unique_ptr<DIR, int (*)(DIR *)> owner(listing, closedir);
        const int fd = dirfd(listing);

        QStringList names;
        for (;;) {
            errno = 0;
            const dirent *e = readdir(listing);
            if (!e) {
                if (errno != 0)
                    return OffloadError::invalid(u"无法读取文件夹："_s + path + u"（"_s + systemErrorText(errno) + u"）"_s);
                break;
            }
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            names.append(QFile::decodeName(e->d_name));
        }
        std::stable_sort(names.begin(), names.end(),
                         [](const QString &a, const QString &b) { return OffloadEngine::compareNames(a, b) < 0; });

        for (const QString &name : std::as_const(names)) {
            if (auto c = cancelled(); !c)
                return c;
            if (skipped(name))
                continue;
            const QString rel = prefix.isEmpty() ? name : prefix + u'/' + name;
            if (!excluding.empty() && excluding.count(rel))
                continue;
            const QString entryPath = joinPath(path, name);
            struct stat st {};
            if (fstatat(fd, fsName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return OffloadError::invalid(u"无法读取文件信息："_s + entryPath + u"（"_s + systemErrorText(errno) + u"）"_s);
            if (S_ISLNK(st.st_mode))
                continue;
            if (S_ISDIR(st.st_mode)) {
                out.dirs.append(rel);
                auto sub = openReadableFolderAt(fd, name);
                if (!sub)
                    return OffloadError::invalid(u"无法读取文件夹："_s + entryPath + u"（"_s + sub.error().text() + u"）"_s);
                if (auto r = walk(std::move(*sub), entryPath, rel); !r)
                    return r;
            } else if (S_ISREG(st.st_mode)) {
                OffloadEngine::Item item;
                item.relPath = rel;
                item.size = int64_t(st.st_size);
                item.modDate = dateOf(st.st_mtim);
                if (auto born = birthTimeAt(fd, name))
                    item.createDate = dateOf(*born);
                out.files.push_back(std::move(item));
            }
        }
        return {};
    }
};

OffloadEngine::CancellationCheck taskCancellation(const OffloadEngine::IsCancelled &isCancelled)
{
    if (!isCancelled)
        return {};
    return [isCancelled]() -> Result<void> {
        if (isCancelled())
            return OffloadError::cancelled();
        return {};
    };
}

void appendBigEndian(XXHash64 &h, uint64_t v)
{
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
    h.update(bytes, 8);
}

} // namespace

const std::set<QString> &OffloadEngine::skippedNames()
{
    static const std::set<QString> names{
        u".DS_Store"_s, u".Spotlight-V100"_s, u".Trashes"_s, u".fseventsd"_s, u".TemporaryItems"_s,
        u".DocumentRevisions-V100"_s, u".VolumeIcon.icns"_s, u"System Volume Information"_s, u"$RECYCLE.BIN"_s,
    };
    return names;
}

int OffloadEngine::compareNames(const QString &a, const QString &b)
{
    if (const int c = nameCollator().compare(a, b))
        return c;
    return QString::compare(a, b, Qt::CaseSensitive);
}

Result<OffloadEngine::ScanResult> OffloadEngine::scan(const QString &root, const std::set<QString> &excluding,
                                                      const CancellationCheck &checkCancellation)
{
    auto search = openSearchFolder(root);
    if (!search)
        return OffloadError::invalid(u"无法读取文件夹："_s + root + u"（"_s + search.error().text() + u"）"_s);
    auto readable = openReadableFolderAt(search->get(), u"."_s);
    if (!readable)
        return OffloadError::invalid(u"无法读取文件夹："_s + root + u"（"_s + readable.error().text() + u"）"_s);
    Walker walker{excluding, checkCancellation, {}};
    if (auto r = walker.walk(std::move(*readable), root, QString()); !r)
        return r.error();
    return std::move(walker.out);
}

std::optional<OffloadEngine::Measure> OffloadEngine::measure(const QString &root)
{
    auto walked = scan(root);
    if (!walked)
        return std::nullopt;
    Measure m;
    for (const Item &item : walked->files) {
        ++m.count;
        m.bytes += item.size;
    }
    return m;
}

Result<CardFingerprint, EngineError> OffloadEngine::fingerprint(const QString &at, const IsCancelled &isCancelled)
{
    auto root = VolumeRoot::open(at, u"源素材卡"_s);
    if (!root)
        return EngineError(root.error());
    auto walked = scan(at, {}, taskCancellation(isCancelled));
    if (!walked)
        return EngineError(walked.error());
    if (auto c = root->check(); !c)
        return c.error();
    return fingerprint(walked->files, root->uuid);
}

CardFingerprint OffloadEngine::fingerprint(const std::vector<Item> &of, const std::optional<QUuid> &volumeUUID)
{
    std::vector<std::pair<QByteArray, int64_t>> entries;
    entries.reserve(of.size());
    for (const Item &item : of)
        entries.emplace_back(item.relPath.toUtf8(), item.size);
    // Plain unsigned byte order, a prefix first: no locale, no case folding.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        const int c = memcmp(a.first.constData(), b.first.constData(), size_t(std::min(a.first.size(), b.first.size())));
        return c != 0 ? c < 0 : a.first.size() < b.first.size();
    });
    XXHash64 h(0);
    CardFingerprint f;
    f.volumeUUID = volumeUUID;
    for (const auto &[path, size] : entries) {
        appendBigEndian(h, uint64_t(path.size()));
        h.update(path.constData(), size_t(path.size()));
        appendBigEndian(h, uint64_t(size));
        f.totalBytes += size;
    }
    f.fileCount = int64_t(entries.size());
    f.layoutHash = XXHash64::hex(h.digest());
    return f;
}

Result<OffloadEngine::Preview> OffloadEngine::previewFiles(const QString &root, const IsCancelled &isCancelled)
{
    auto walked = scan(root, {}, taskCancellation(isCancelled));
    if (!walked)
        return walked.error();
    Preview p;
    for (const Item &item : walked->files) {
        if (MediaKinds::classify(item.relPath) == MediaKind::video)
            p.videos.append(item.relPath);
    }
    p.other = int64_t(walked->files.size()) - p.videos.size();
    return p;
}

// ---- Progress -----------------------------------------------------------------------------------

double OffloadEngine::Progress::fraction() const
{
    double f = 0;
    if (totalWork > 0)
        f = double(doneWork) / double(totalWork);
    else if (fileCount > 0)
        f = double(fileIndex) / double(fileCount);
    return std::clamp(f, 0.0, 1.0);
}

QString rawValue(OffloadEngine::Phase v)
{
    switch (v) {
    case OffloadEngine::Phase::scanning: return u"scanning"_s;
    case OffloadEngine::Phase::copying: return u"copying"_s;
    case OffloadEngine::Phase::paused: return u"paused"_s;
    case OffloadEngine::Phase::finishing: return u"finishing"_s;
    }
    return {};
}

template <>
std::optional<OffloadEngine::Phase> fromRaw<OffloadEngine::Phase>(const QString &raw)
{
    for (auto p : {OffloadEngine::Phase::scanning, OffloadEngine::Phase::copying, OffloadEngine::Phase::paused,
                   OffloadEngine::Phase::finishing})
        if (raw == rawValue(p))
            return p;
    return std::nullopt;
}

OffloadEngine::OffloadEngine() : OffloadEngine(monotonicSeconds) {}

OffloadEngine::OffloadEngine(Clock uptime) : m_uptime(std::move(uptime)) {}

OffloadEngine::~OffloadEngine() = default;

void OffloadEngine::cancel()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_cancelled = true;
    m_wake.notify_all();
}

bool OffloadEngine::isCancelled() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cancelled;
}

Result<void> OffloadEngine::checkCancelled() const
{
    if (isCancelled())
        return OffloadError::cancelled();
    return {};
}

double OffloadEngine::activeTimeLocked(double now) const
{
    return m_pausedAt.value_or(now) - m_startedAt - m_pausedDuration;
}

void OffloadEngine::finishMutation(bool force, std::span<const Written> written, std::unique_lock<std::mutex> &lock)
{
    const double now = m_uptime();
    m_prog.activeElapsed = activeTimeLocked(now);
    for (const Written &w : written) {
        if (w.bytes > 0 && w.index >= 0 && size_t(w.index) < m_writeWindows.size())
            m_writeWindows[size_t(w.index)].record(m_prog.activeElapsed, w.bytes);
    }
    if (!force && !(now - m_lastEmit > kEmitInterval))
        return;
    if (m_copyStartedAt) {
        for (size_t i = 0; i < m_prog.destinations.size() && i < m_writeWindows.size(); ++i)
            m_prog.destinations[i].bytesPerSecond = m_writeWindows[i].rate(m_prog.activeElapsed, *m_copyStartedAt);
    }
    m_lastEmit = now;
    ++m_prog.sequence;
    const Progress snapshot = m_prog;
    const ProgressCallback callback = m_onProgress;
    lock.unlock();
    // Outside the lock: a slow receiver never holds up the copy.
    if (callback)
        callback(snapshot);
}

Result<void, EngineError> OffloadEngine::checkVolumes() const
{
    if (m_sourceRoot) {
        if (auto c = m_sourceRoot->check(); !c)
            return c;
    }
    for (const VolumeRoot &root : m_destinationRoots) {
        if (auto c = root.check(); !c)
            return c;
    }
    return {};
}

Result<void> OffloadEngine::retryWhenConnected(Phase phase, std::optional<int64_t> workBeforeFile,
                                               const std::function<Result<void, EngineError>()> &body)
{
    for (;;) {
        if (auto c = checkCancelled(); !c)
            return c;
        Result<void, EngineError> attempt = checkVolumes();
        if (attempt)
            attempt = body();
        if (attempt)
            return {};
        EngineError error = std::move(attempt).error();
        if (auto *other = std::get_if<OffloadError>(&error))
            return *other;
        QString reason = std::get<Disconnected>(error).reason;

        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_pausedAt = m_uptime();
        }
        mutate(true, {}, [&](Progress &p) {
            p.phase = Phase::paused;
            p.pauseReason = reason;
            if (workBeforeFile)
                p.doneWork = *workBeforeFile;
        });
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_lock);
                const auto deadline = std::chrono::steady_clock::now()
                    + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(m_retryInterval));
                for (;;) {
                    if (m_cancelled)
                        return OffloadError::cancelled();
                    if (m_wake.wait_until(lock, deadline) == std::cv_status::timeout) {
                        if (m_cancelled)
                            return OffloadError::cancelled();
                        break;
                    }
                }
            }
            auto check = checkVolumes();
            if (check)
                break;
            EngineError again = std::move(check).error();
            if (auto *other = std::get_if<OffloadError>(&again))
                return *other;
            const QString newReason = std::get<Disconnected>(again).reason;
            if (newReason != reason) {
                reason = newReason;
                mutate(true, {}, [&](Progress &p) { p.pauseReason = reason; });
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_pausedDuration += m_uptime() - *m_pausedAt;
            m_pausedAt.reset();
        }
        mutate(true, {}, [&](Progress &p) {
            p.phase = phase;
            p.pauseReason.reset();
        });
    }
}

void OffloadEngine::startRun(const VolumeRoot &source, const std::vector<VolumeRoot> &destinations,
                             ProgressCallback onProgress)
{
    m_sourceRoot = source;
    m_destinationRoots = destinations;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_onProgress = std::move(onProgress);
        m_startedAt = m_uptime();
        m_pausedAt.reset();
        m_pausedDuration = 0;
        m_copyStartedAt.reset();
        m_writeWindows.assign(destinations.size(), WriteSpeedWindow());
    }
    mutate(true, {}, [&](Progress &p) {
        p = Progress();
        for (const VolumeRoot &root : destinations)
            p.destinations.push_back({root.url, root.name, 0, 0, 0});
    });
}

void OffloadEngine::startCopying(int64_t totalBytes, int passes, int64_t fileCount)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_copyStartedAt = activeTimeLocked(m_uptime());
    }
    mutate(true, {}, [&](Progress &p) {
        p.phase = Phase::copying;
        p.totalBytes = totalBytes;
        p.totalWork = totalBytes * passes;
        p.fileCount = fileCount;
    });
}

void OffloadEngine::setCurrentFile(int64_t index, const QString &relPath)
{
    mutate(index == 0, {}, [&](Progress &p) {
        p.fileIndex = index + 1;
        p.currentFile = relPath;
    });
}

// ---- Per-file copy ------------------------------------------------------------------------------

OffloadEngine::WriteResult OffloadEngine::writeAll(int fd, const void *buf, size_t count)
{
    const double start = monotonicSeconds();
    const auto *bytes = static_cast<const char *>(buf);
    WriteResult r;
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n == 0) {
            r.error = EIO;
            break;
        } else if (errno != EINTR) {
            r.error = errno;
            break;
        }
    }
    r.bytes = int64_t(done);
    r.elapsed = monotonicSeconds() - start;
    return r;
}

void OffloadEngine::restoreTimestamps(const QString &name, int folderFd, const Item &from)
{
    auto toSpec = [](const std::optional<QDateTime> &d) -> std::optional<timespec> {
        if (!d || !d->isValid())
            return std::nullopt;
        return timespecFromSeconds(double(d->toMSecsSinceEpoch()) / 1000.0);
    };
    const auto created = toSpec(from.createDate);
    const auto modified = toSpec(from.modDate);
    if (!created && !modified)
        return;
    (void)setFileDates(folderFd, name, created, modified);
}

Result<uint64_t> OffloadEngine::hashFile(const QString &path, size_t chunk,
                                         const std::function<void(int64_t, double)> &onBytes)
{
    auto reader = UncachedReader::open(path);
    if (!reader)
        return OffloadError::invalid(reader.error().text());
    AlignedBuffer buffer(std::max<size_t>(chunk, 1), kBufferAlignment);
    XXHash64 digest(0);
    for (;;) {
        if (auto c = checkCancelled(); !c)
            return c.error();
        const double start = monotonicSeconds();
        const ssize_t n = reader->read(buffer.data(), buffer.size());
        if (n > 0) {
            digest.update(buffer.data(), size_t(n));
            if (onBytes)
                onBytes(int64_t(n), monotonicSeconds() - start);
        } else if (n == 0) {
            return digest.digest();
        } else if (errno != EINTR) {
            return OffloadError::invalid(systemErrorText(errno));
        }
    }
}

Result<QString> OffloadEngine::hashFile(const QString &at)
{
    OffloadEngine engine;
    auto digest = engine.hashFile(at, kHashAtChunk, {});
    if (!digest)
        return digest.error();
    return XXHash64::hex(*digest);
}

namespace {

// One destination of one file.
struct DestState {
    enum class Kind { failed, writing, existing };
    Kind kind = Kind::failed;
    UniqueFd fd;   // the open partial while writing; closed after the flush
    QString tmp;   // the partial's path while writing
};

} // namespace

Result<FileRecord, EngineError> OffloadEngine::processFile(const Item &item, const VolumeRoot &sourceVolume,
                                                           const std::vector<VolumeRoot> &destinationVolumes,
                                                           const QStringList &finalURLs, const OffloadOptions &options,
                                                           std::span<std::byte> buffer, const QString &tmpTag,
                                                           std::map<int, QString> &partials, QStringList &failures,
                                                           bool &didCopy)
{
    using Kind = DestState::Kind;
    const int destCount = int(std::min<qsizetype>(qsizetype(destinationVolumes.size()), finalURLs.size()));

    FileRecord record;
    record.relPath = item.relPath;
    record.size = item.size;
    record.status = FileStatus::failed;
    record.modDate = item.modDate;
    record.kind = MediaKinds::classify(item.relPath);

    const bool fromBackup = options.expectedHashes.has_value();
    auto addFailure = [&](const QString &text) {
        if (!failures.contains(text))
            failures.append(text);
    };
    auto sourceFailure = [&](const QString &message) {
        addFailure(fromBackup ? u"源备份已损坏或与原始记录不符："_s + message : message);
    };
    auto destFailure = [&](int i, const QString &message) { addFailure(finalURLs[i] + u"："_s + message); };
    auto finish = [&]() -> Result<FileRecord, EngineError> {
        if (failures.isEmpty()) {
            record.status = didCopy ? FileStatus::verified : FileStatus::verifiedExisting;
            record.error.reset();
        } else {
            record.status = FileStatus::failed;
            record.error = sourceVolume.name + u"："_s + failures.join(u"；"_s);
        }
        return record;
    };

    // 1. A copy from a backup copies only what the original record lists.
    std::optional<QString> expected;
    if (fromBackup) {
        const auto it = options.expectedHashes->find(item.relPath);
        if (it == options.expectedHashes->end()) {
            addFailure(u"源备份已损坏或与原始记录不符：文件未列在原始记录中"_s);
            return finish();
        }
        expected = it->second;
    }

    // 2-4. The source, opened without following a link and without blocking on a FIFO.
    const QString sourcePath = joinPath(sourceVolume.url, item.relPath);
    UniqueFd sourceFd(::open(fsName(sourcePath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!sourceFd) {
        const QString text = systemErrorText(errno);
        if (auto c = sourceVolume.check(); !c)
            return c.error();
        sourceFailure(u"无法读取源文件："_s + text);
        return finish();
    }
    struct stat first {};
    if (fstat(sourceFd.get(), &first) != 0 || !S_ISREG(first.st_mode)) {
        if (auto c = sourceVolume.check(); !c)
            return c.error();
        sourceFailure(u"源文件不是普通文件，已跳过"_s);
        return finish();
    }
    if (const int flags = fcntl(sourceFd.get(), F_GETFL); flags >= 0)
        (void)fcntl(sourceFd.get(), F_SETFL, flags & ~O_NONBLOCK);
    UncachedReader source = UncachedReader::adopt(std::move(sourceFd));

    // 5. One partial per destination, created exclusively; an existing name is never replaced.
    const QString partialName = ".qor-"_L1 + tmpTag + partialSuffix;
    std::vector<DestState> dest(static_cast<size_t>(destCount));

    auto useBackupFolder = [&](int i, const std::function<Result<void, EngineError>(int)> &body) -> Result<void, EngineError> {
        auto r = destinationVolumes[size_t(i)].withBackupFolder(folderOf(finalURLs[i]), false, body);
        if (r)
            return {};
        EngineError error = std::move(r).error();
        if (isDisconnected(error))
            return error;
        if (auto c = destinationVolumes[size_t(i)].check(); !c)
            return c;
        destFailure(i, errorDescription(error));
        dest[size_t(i)] = DestState();
        return {};
    };
    auto checkDest = [&](int i) { return destinationVolumes[size_t(i)].check(); };

    for (int i = 0; i < destCount; ++i) {
        const QString finalName = lastComponent(finalURLs[i]);
        auto created = useBackupFolder(i, [&](int folder) -> Result<void, EngineError> {
            struct stat st {};
            if (fstatat(folder, fsName(finalName).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                const int fd = openat(folder, fsName(partialName).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0) {
                    const QString text = systemErrorText(errno);
                    if (auto c = checkDest(i); !c)
                        return c;
                    destFailure(i, u"无法创建文件（"_s + text + u"）"_s);
                    return {};
                }
                const QString tmp = joinPath(folderOf(finalURLs[i]), partialName);
                partials[i] = tmp;
                dest[size_t(i)].kind = Kind::writing;
                dest[size_t(i)].fd.reset(fd);
                dest[size_t(i)].tmp = tmp;
            } else if (!S_ISREG(st.st_mode)) {
                destFailure(i, u"已存在同名的非普通文件，未覆盖"_s);
            } else if (st.st_dev == first.st_dev && st.st_ino == first.st_ino) {
                destFailure(i, u"目标与源是同一个文件（硬链接），不算备份"_s);
            } else if (int64_t(st.st_size) == item.size) {
                dest[size_t(i)].kind = Kind::existing;
            } else {
                destFailure(i, u"已存在同名但大小不同的文件，未覆盖"_s);
            }
            return {};
        });
        if (!created)
            return created.error();
    }

    // 6-7. One read of the source feeds the digests and every open copy from the same buffer.
    FileHashes hashes(options.additionalHashes);
    const size_t chunk = options.chunkSize > 0 ? std::min(size_t(options.chunkSize), buffer.size()) : buffer.size();
    int64_t bytesRead = 0;
    for (;;) {
        if (auto c = checkCancelled(); !c)
            return EngineError(c.error());
        const ssize_t n = source.read(buffer.data(), chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const QString text = systemErrorText(errno);
            if (auto c = sourceVolume.check(); !c)
                return c.error();
            sourceFailure(u"读取源文件出错："_s + text);
            return finish();
        }
        if (n == 0)
            break;
        hashes.update(buffer.data(), size_t(n));
        if (__builtin_add_overflow(bytesRead, int64_t(n), &bytesRead))
            qFatal("byte count overflow");

        std::vector<int> writers;
        for (int i = 0; i < destCount; ++i)
            if (dest[size_t(i)].kind == Kind::writing && dest[size_t(i)].fd)
                writers.push_back(i);
        std::vector<WriteResult> results(writers.size());
        parallelFor(writers.size(), [&](size_t k) {
            results[k] = writeAll(dest[size_t(writers[k])].fd.get(), buffer.data(), size_t(n));
        });

        std::vector<Written> written;
        written.reserve(writers.size());
        for (size_t k = 0; k < writers.size(); ++k)
            written.push_back({writers[k], results[k].bytes});
        mutate(false, written, [&](Progress &p) {
            p.doneWork += n;
            for (size_t k = 0; k < writers.size(); ++k) {
                if (size_t(writers[k]) < p.destinations.size()) {
                    p.destinations[size_t(writers[k])].processedBytes += results[k].bytes;
                    p.destinations[size_t(writers[k])].elapsed += results[k].elapsed;
                }
            }
        });

        std::optional<EngineError> gone;
        for (size_t k = 0; k < writers.size(); ++k) {
            if (results[k].error == 0)
                continue;
            const int i = writers[k];
            dest[size_t(i)].fd.reset();
            dest[size_t(i)].kind = Kind::failed;
            if (auto c = checkDest(i); !c) {
                if (!isDisconnected(c.error()))
                    return c.error();
                if (!gone)
                    gone = c.error();
                continue;
            }
            destFailure(i, u"写入失败（"_s + systemErrorText(results[k].error) + u"）"_s);
        }
        if (gone)
            return *gone;
    }

    // 8. Every volume still in place.
    if (auto c = sourceVolume.check(); !c)
        return c.error();
    for (int i = 0; i < destCount; ++i)
        if (auto c = checkDest(i); !c)
            return c.error();

    // 9. The file read must be the file scanned, unchanged while it was read.
    struct stat second {};
    const bool unchanged = bytesRead == item.size && fstat(source.fd(), &second) == 0 && second.st_size == first.st_size
        && second.st_mtim.tv_sec == first.st_mtim.tv_sec && second.st_mtim.tv_nsec == first.st_mtim.tv_nsec;
    if (!unchanged) {
        if (auto c = sourceVolume.check(); !c)
            return c.error();
        sourceFailure(u"源文件在拷贝过程中被修改或大小变化（预期 "_s + QString::number(item.size) + u" 字节，读到 "_s
                      + QString::number(bytesRead) + u"）"_s);
        return finish();
    }

    // 10-11. The digest, and for a copy from a backup the digest the original record holds.
    const uint64_t digest = hashes.xxHash.digest();
    record.hash = XXHash64::hex(digest);
    if (auto extra = hashes.additional(); !extra.empty())
        record.additionalHashes = std::move(extra);
    if (expected && expected->toLower() != record.hash) {
        sourceFailure(u"xxHash64 预期 "_s + *expected + u"，实际 "_s + record.hash);
        return finish();
    }

    // 12. Each copy's data on its drive before it is read back.
    for (int i = 0; i < destCount; ++i) {
        DestState &d = dest[size_t(i)];
        if (d.kind != Kind::writing || !d.fd)
            continue;
        const double start = monotonicSeconds();
        const int rc = fsync(d.fd.get());
        const int syncErrno = errno;
        const double seconds = monotonicSeconds() - start;
        d.fd.reset();
        mutate(false, {}, [&](Progress &p) {
            if (size_t(i) < p.destinations.size())
                p.destinations[size_t(i)].elapsed += seconds;
        });
        if (rc != 0) {
            if (auto c = checkDest(i); !c)
                return c.error();
            destFailure(i, u"落盘失败（"_s + systemErrorText(syncErrno) + u"）"_s);
            d.kind = Kind::failed;
        }
    }

    // 13. Optionally, a second read of the source proves the reader gave the same bytes twice.
    if (options.strictSourceReverify) {
        if (auto c = sourceVolume.check(); !c)
            return c.error();
        auto again = hashFile(sourcePath, chunk, [&](int64_t n, double) {
            mutate(false, {}, [&](Progress &p) { p.doneWork += n; });
        });
        if (!again && again.error().kind == OffloadError::Kind::cancelled)
            return EngineError(again.error());
        if (auto c = sourceVolume.check(); !c)
            return c.error();
        if (!again) {
            sourceFailure(u"二次读取源文件失败："_s + again.error().errorDescription());
            return finish();
        }
        if (*again != digest) {
            sourceFailure(u"源卡两次读取结果不一致（读卡器/卡可能不稳定）"_s);
            return finish();
        }
    }

    // 14. Every copy read back from its drive, all at once.
    struct ReadBack {
        int index;
        QString path;
        bool partial;
    };
    std::vector<ReadBack> readBacks;
    for (int i = 0; i < destCount; ++i) {
        if (dest[size_t(i)].kind == Kind::writing)
            readBacks.push_back({i, dest[size_t(i)].tmp, true});
        else if (dest[size_t(i)].kind == Kind::existing)
            readBacks.push_back({i, finalURLs[i], false});
    }
    if (m_beforeReadBack) {
        std::vector<QString> paths;
        for (const ReadBack &r : readBacks)
            paths.push_back(r.path);
        m_beforeReadBack(paths);
    }
    std::vector<std::optional<Result<uint64_t>>> outcomes(readBacks.size());
    const int64_t share = std::max<int64_t>(1, int64_t(readBacks.size()));
    parallelFor(readBacks.size(), [&](size_t k) {
        const int i = readBacks[k].index;
        outcomes[k] = hashFile(readBacks[k].path, kReadBackChunk, [&, i](int64_t n, double seconds) {
            mutate(false, {}, [&](Progress &p) {
                p.doneWork += n / share;
                if (size_t(i) < p.destinations.size()) {
                    p.destinations[size_t(i)].processedBytes += n;
                    p.destinations[size_t(i)].elapsed += seconds;
                }
            });
        });
    });

    // 15. Nothing is judged on a volume that went away meanwhile.
    if (auto c = checkCancelled(); !c)
        return EngineError(c.error());
    if (auto c = sourceVolume.check(); !c)
        return c.error();
    for (int i = 0; i < destCount; ++i)
        if (auto c = checkDest(i); !c)
            return c.error();

    // 16-17. Only a copy that reads back the source digest stays in the race.
    std::optional<EngineError> gone;
    for (size_t k = 0; k < readBacks.size(); ++k) {
        const ReadBack &r = readBacks[k];
        const Result<uint64_t> &outcome = *outcomes[k];
        if (!outcome) {
            if (auto c = checkDest(r.index); !c) {
                if (!isDisconnected(c.error()))
                    return c.error();
                if (!gone)
                    gone = c.error();
                continue;
            }
            const QString message = outcome.error().errorDescription();
            destFailure(r.index, r.partial ? u"回读失败（"_s + message + u"）"_s : u"无法校验已存在的文件（"_s + message + u"）"_s);
            dest[size_t(r.index)].kind = Kind::failed;
        } else if (*outcome != digest) {
            destFailure(r.index, r.partial ? u"回读校验不一致，已删除损坏的副本"_s : u"已存在的同名文件内容与源不一致，未覆盖"_s);
            dest[size_t(r.index)].kind = Kind::failed;
        }
    }
    if (gone)
        return *gone;

    // 18. Publication: one rename that never replaces a file already there.
    for (int i = 0; i < destCount; ++i) {
        if (dest[size_t(i)].kind != Kind::writing)
            continue;
        const QString finalName = lastComponent(finalURLs[i]);
        auto published = useBackupFolder(i, [&](int folder) -> Result<void, EngineError> {
            restoreTimestamps(partialName, folder, item);
            auto renamed = renameNoReplace(folder, partialName, finalName);
            if (!renamed) {
                if (auto c = checkDest(i); !c)
                    return c;
                destFailure(i, u"无法完成文件（"_s + renamed.error().text() + u"）"_s);
                dest[size_t(i)].kind = Kind::failed;
                return {};
            }
            partials.erase(i);
            didCopy = true;
            return {};
        });
        if (!published)
            return published.error();
    }

    return finish();
}
