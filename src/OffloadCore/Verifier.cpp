#include "Verifier.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <set>
#include <variant>
#include <condition_variable>
#include <semaphore>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "ASCMHL.h"
#include "FileHashes.h"
#include "OffloadEngine.h"
#include "PlatformFiles.h"
#include "TaskClock.h"
#include "XXHash64.h"

using ManifestReader::Algorithm;
using ManifestReader::Entry;

namespace {

constexpr size_t kBufferAlignment = AlignedBuffer::kHugePage;
constexpr double kReportInterval = 0.1;

OffloadError invalid(const QString &message)
{
    return OffloadError::invalid(message);
}

QByteArray nativeName(const QString &name)
{
    return QFile::encodeName(name);
}

// Why a listed file was not opened: it is missing, or it can't be read safely (detail).
struct NotOpened {
    bool missing = false;
    QString detail;
};

// The listed file at path below directoryFd, opened for reading. Every folder on the way is
// opened without following a link, so a planted link can't lead the read out of the backup;
// the file is looked at before it is opened, as opening a device node or a FIFO can act on it
// or block.
std::variant<UniqueFd, NotOpened> openListedFile(const QString &path, int directoryFd)
{
    const NotOpened missing{true, {}};
    QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return missing;
    const QString fileName = pieces.takeLast();
    UniqueFd parent;
    int at = directoryFd;
    for (const QString &piece : std::as_const(pieces)) {
        auto next = openSearchFolderAt(at, piece);
        if (!next) {
            if (next.error().code == ENOENT)
                return missing;
            return NotOpened{false, QStringLiteral("无法安全读取文件夹：") + next.error().text()};
        }
        parent = std::move(*next);
        at = parent.get();
    }

    const QByteArray name = nativeName(fileName);
    struct stat before {};
    if (::fstatat(at, name.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return missing;
        return NotOpened{false, QStringLiteral("无法安全读取文件：") + systemErrorText(errno)};
    }
    if (S_ISLNK(before.st_mode))
        return NotOpened{false, QStringLiteral("无法安全读取文件：") + systemErrorText(ELOOP)};
    if (!S_ISREG(before.st_mode))
        return NotOpened{false, QStringLiteral("清单指向的路径不是普通文件")};
    UniqueFd fd(::openat(at, name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT)
            return missing;
        return NotOpened{false, QStringLiteral("无法安全读取文件：") + systemErrorText(errno)};
    }
    return fd;
}

// The folder at the relative path below directoryFd, each piece opened without following a link.
std::optional<UniqueFd> openFolderBelow(int directoryFd, const QString &path)
{
    UniqueFd folder;
    int at = directoryFd;
    for (const QString &piece : path.split(u'/', Qt::SkipEmptyParts)) {
        auto next = openSearchFolderAt(at, piece);
        if (!next)
            return std::nullopt;
        folder = std::move(*next);
        at = folder.get();
    }
    if (!folder)
        return std::nullopt;
    return folder;
}

// The nested folder among folders whose files path belongs to: the deepest that holds it, or
// the verified folder itself (empty).
QString ownerOf(const QString &path, const std::vector<QString> &folders)
{
    QString owner;
    for (const QString &f : folders)
        if (f.size() > owner.size() && path.startsWith(f) && path.size() > f.size() && path[f.size()] == u'/')
            owner = f;
    return owner;
}

// Listed files are verified on a few threads of their own, so that the drive serves several
// reads at once; each file is still read by one thread from start to end, and the caller takes
// the results in list order. The threads start on the second entry while the caller still
// parses the rest of the list and walks the folder for files the list doesn't name. The first
// file, and any file no thread got to by its turn, the caller verifies itself, with its byte
// progress; while it waits for a file a thread is reading, it passes on that thread's byte count.
class AheadPool {
public:
    using Outcome = ::Result<Verifier::FileResult>;
    using OnBytes = std::function<void(int64_t)>;
    using VerifyOne = std::function<Outcome(const Entry &entry, const AlignedBuffer &buffer, const OnBytes &onBytes)>;

    explicit AheadPool(VerifyOne verifyOne) : m_verify(std::move(verifyOne)) {}
    AheadPool(const AheadPool &) = delete;
    AheadPool &operator=(const AheadPool &) = delete;
    ~AheadPool()
    {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_work.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }

    // The next entry of the list, from the caller's thread.
    void add(Entry entry)
    {
        {
            std::lock_guard lock(m_lock);
            m_entries.push_back(std::move(entry));
            m_done.emplace_back();
        }
        // A list of one file has no thread: the caller reads it.
        if (m_threads.empty() && m_entries.size() == 2) {
            m_slots.resize(kThreads);
            for (Slot &slot : m_slots)
                m_threads.emplace_back([this, &slot] { work(slot); });
        }
        m_work.notify_one();
    }

    // From the caller's thread once the list is whole: its entries stay as they are.
    size_t size() const { return m_entries.size(); }
    const Entry &entry(size_t k) const { return m_entries[k]; }

    // The caller's turn has come to file k (in list order, from 0). here verifies it when no
    // thread has taken it; waiting is told the bytes read so far of a thread's file, about
    // every 0.1 s.
    Outcome take(size_t k, const std::function<Outcome(const AlignedBuffer &)> &here, const OnBytes &waiting)
    {
        std::unique_lock lock(m_lock);
        m_turn = k;
        // Threads held back by the window go on; idle ones at the end of the list sleep on.
        if (m_next < m_entries.size())
            m_work.notify_all();
        if (m_next <= k || k == 0) {
            m_next = std::max(m_next, k + 1);
            lock.unlock();
            if (!m_buffer.data())
                m_buffer = AlignedBuffer(Verifier::kBufferSize, kBufferAlignment);
            return here(m_buffer);
        }
        m_waitingFor = k;
        int64_t told = 0;   // a file's start was told with 0 bytes; only news follows
        while (!m_result.wait_for(lock, kWaitReport, [&] { return m_done[k].has_value(); })) {
            const auto reading = std::find_if(m_slots.begin(), m_slots.end(), [&](const Slot &s) { return s.index == k; });
            if (reading == m_slots.end() || !waiting)
                continue;
            const int64_t bytes = reading->bytes.load(std::memory_order_relaxed);
            if (bytes <= told)
                continue;
            told = bytes;
            lock.unlock();
            waiting(bytes);
            lock.lock();
        }
        m_waitingFor = SIZE_MAX;
        Outcome out = std::move(*m_done[k]);
        m_done[k].reset();
        return out;
    }

private:
    // Several small files in flight keep an SSD, a RAID or a virtual disk busy, where one at a
    // time waits on every request. Large files take turns (see Verifier::Reads).
    static constexpr size_t kThreads = 8;
    // Results waiting to be taken are a few hundred bytes each; the window only bounds them
    // for a list of millions.
    static constexpr size_t kAheadFiles = 8192;
    static constexpr std::chrono::milliseconds kWaitReport{100};

    struct Slot {
        size_t index = SIZE_MAX;          // the file this thread reads, under m_lock
        std::atomic<int64_t> bytes = 0;   // of it, read so far
    };

    void work(Slot &slot)
    {
        // Mapping 4 MiB afresh for every file costs more than reading a small one.
        AlignedBuffer buffer(Verifier::kBufferSize, kBufferAlignment);
        const OnBytes onBytes = [&slot](int64_t bytes) { slot.bytes.store(bytes, std::memory_order_relaxed); };
        for (;;) {
            size_t index = 0;
            const Entry *entry = nullptr;
            {
                std::unique_lock lock(m_lock);
                slot.index = SIZE_MAX;
                m_work.wait(lock, [&] {
                    return m_stop || (m_next < m_entries.size() && m_next <= m_turn + kAheadFiles);
                });
                if (m_stop)
                    return;
                index = m_next++;
                entry = &m_entries[index];   // a deque's elements stay where they are as it grows
                slot.index = index;
                slot.bytes.store(0, std::memory_order_relaxed);
            }
            Outcome outcome = m_verify(*entry, buffer, onBytes);
            bool awaited = false;
            {
                std::lock_guard lock(m_lock);
                m_done[index].emplace(std::move(outcome));
                awaited = m_waitingFor == index;
            }
            if (awaited)
                m_result.notify_one();
        }
    }

    const VerifyOne m_verify;
    AlignedBuffer m_buffer;   // the caller's
    std::mutex m_lock;
    std::condition_variable m_work;     // for the threads: an entry to take, or stop
    std::condition_variable m_result;   // for the caller: the result it waits for
    std::deque<Entry> m_entries;   // grows under m_lock
    size_t m_turn = 0;             // the file the caller is at
    size_t m_next = 1;             // the first file no one has taken; the first file is the caller's
    size_t m_waitingFor = SIZE_MAX;   // the file whose result the caller waits for
    bool m_stop = false;
    std::deque<std::optional<Outcome>> m_done;   // finished by a thread, not yet taken
    std::deque<Slot> m_slots;                    // set once, before the threads start
    std::vector<std::thread> m_threads;
};

// The folder as given, without trailing slashes, so that names join with one "/".
QString trimmedFolder(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

// Absolute, links resolved as far as the path exists, "." and ".." gone: a recorded
// ascmhl that has since disappeared still names the folder's own ascmhl.
QString canonicalPath(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (const QString c = QFileInfo(absolute).canonicalFilePath(); !c.isEmpty())
        return c;
    const qsizetype slash = absolute.lastIndexOf(u'/');
    if (slash <= 0)
        return absolute;
    const QString parent = canonicalPath(absolute.left(slash));
    return (parent == u"/" ? QString() : parent) + absolute.mid(slash);
}

QString lastComponent(const QString &url)
{
    return url.mid(url.lastIndexOf(u'/') + 1);
}

// ---- Choosing among MHL 1.1 files -----------------------------------------------------------

QString withoutExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

// The number after the last "-" of the name without extension: the writer's collision
// counter. 1 when there is none.
int64_t manifestCounter(const QString &name)
{
    const QString stem = withoutExtension(name);
    const qsizetype dash = stem.lastIndexOf(u'-');
    if (dash < 0)
        return 1;
    QStringView digits = QStringView(stem).mid(dash + 1);
    bool negative = false;
    if (!digits.isEmpty() && (digits[0] == u'+' || digits[0] == u'-')) {
        negative = digits[0] == u'-';
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return 1;
    int64_t value = 0;
    for (QChar ch : digits) {
        if (ch < u'0' || ch > u'9' || value > (INT64_MAX - 9) / 10)
            return 1;
        value = value * 10 + (ch.unicode() - u'0');
    }
    return negative ? -value : value;
}

// Order by Unicode scalar values, which UTF-8 bytes keep (UTF-16 units do not).
bool sortsAfter(const QString &a, const QString &b)
{
    return a.toUtf8() > b.toUtf8();
}

// The newest of the folder's MHL 1.1 files: latest date, then highest counter, then the name
// that sorts last. Among manifests of one run time, that is the one written last.
const ManifestReader::LegacyManifest &newestLegacy(const std::vector<ManifestReader::LegacyManifest> &all)
{
    const ManifestReader::LegacyManifest *best = &all.front();
    for (const auto &candidate : all) {
        if (candidate.date != best->date) {
            if (candidate.date > best->date)
                best = &candidate;
            continue;
        }
        const QString candidateName = lastComponent(candidate.url), bestName = lastComponent(best->url);
        const int64_t candidateCounter = manifestCounter(candidateName), bestCounter = manifestCounter(bestName);
        if (candidateCounter != bestCounter) {
            if (candidateCounter > bestCounter)
                best = &candidate;
            continue;
        }
        if (sortsAfter(withoutExtension(candidateName), withoutExtension(bestName)))
            best = &candidate;
    }
    return *best;
}

// The bytes of one MHL 1.1 file of the folder, read when it is the chosen one.
Result<QByteArray> legacyBytes(int directoryFd, const ManifestReader::LegacyManifest &m)
{
    auto bytes = ManifestReader::read(directoryFd, lastComponent(m.url));
    if (!bytes)
        return bytes.error();
    if (!*bytes)
        return invalid(QStringLiteral("找不到记录里的 MHL 1.1 清单：") + lastComponent(m.url));
    return std::move(**bytes);
}

// The files of folder that the list does not name. Listed files are the threads' to open: the
// walk looks only at what the list doesn't name.
Result<std::vector<OffloadEngine::Item>> unlistedFiles(const QString &folder, const std::set<QString> &ignored,
                                                       const std::set<QString> &listed,
                                                       const OffloadEngine::CancellationCheck &checkCancellation)
{
    auto scanned = OffloadEngine::scan(folder, ignored, checkCancellation, listed);
    if (!scanned)
        return scanned.error();
    std::vector<OffloadEngine::Item> extras;
    for (OffloadEngine::Item &item : scanned->files)
        if (!listed.count(item.relPath))
            extras.push_back(std::move(item));
    return extras;
}

// ---- One file's digests -----------------------------------------------------------------------

struct FreeDigest {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

class Sha512 {
public:
    Sha512() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx.get(), EVP_sha512(), nullptr); }
    void update(const void *data, size_t length) { EVP_DigestUpdate(m_ctx.get(), data, length); }
    QByteArray digest()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_ctx.get(), out, &length);
        return QByteArray(reinterpret_cast<const char *>(out), int(length));
    }

private:
    std::unique_ptr<EVP_MD_CTX, FreeDigest> m_ctx;
};

// Every algorithm an entry names: its expected digests and those recorded as failed, whose
// current values show what the file holds now.
std::set<Algorithm> listedAlgorithms(const Entry &entry)
{
    std::set<Algorithm> out;
    for (const auto &[algorithm, value] : entry.hashes)
        out.insert(algorithm);
    for (const auto &[algorithm, value] : entry.failedHashes)
        out.insert(algorithm);
    return out;
}

// The digests one entry asks for, fed as the file is read.
struct EntryDigests {
    explicit EntryDigests(const Entry &entry)
        : algorithms(listedAlgorithms(entry)),
          hashes([&] {
              std::set<AdditionalHashAlgorithm> extra;
              if (algorithms.count(Algorithm::md5))
                  extra.insert(AdditionalHashAlgorithm::md5);
              if (algorithms.count(Algorithm::sha1))
                  extra.insert(AdditionalHashAlgorithm::sha1);
              return extra;
          }())
    {
        if (algorithms.count(Algorithm::c4))
            sha512.emplace();
    }

    void update(const void *data, size_t length)
    {
        hashes.update(data, length);
        if (sha512)
            sha512->update(data, length);
    }

    // The recomputed value of every algorithm the entry lists, keyed by raw value.
    std::map<QString, QString> actual()
    {
        const uint64_t xxh = hashes.xxHash.digest();
        const auto additional = hashes.additional();
        std::map<QString, QString> out;
        for (const Algorithm algorithm : algorithms) {
            QString value;
            switch (algorithm) {
            case Algorithm::xxHash64BE: value = XXHash64::hex(xxh); break;
            case Algorithm::xxHash64LE: value = XXHash64::swappedHex(xxh); break;
            case Algorithm::md5: value = additional.at(AdditionalHashAlgorithm::md5); break;
            case Algorithm::sha1: value = additional.at(AdditionalHashAlgorithm::sha1); break;
            case Algorithm::c4: value = ASCMHL::c4(sha512->digest()); break;
            }
            out[ManifestReader::rawValue(algorithm)] = value;
        }
        return out;
    }

    std::set<Algorithm> algorithms;
    FileHashes hashes;
    std::optional<Sha512> sha512;
};

std::map<QString, QString> keyedByRawValue(const std::map<Algorithm, QString> &hashes)
{
    std::map<QString, QString> out;
    for (const auto &[algorithm, value] : hashes)
        out[ManifestReader::rawValue(algorithm)] = value;
    return out;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

// Files larger than one read are streams: a few of them at once keep an SSD or a RAID busy
// without making a single spinning drive seek between many; small files in flight beside them
// cost it no more than the seeks it makes for them anyway.
struct Verifier::Reads {
    static constexpr int64_t kLarge = int64_t(Verifier::kBufferSize);
    static constexpr ptrdiff_t kLargeAtOnce = 4;

    // Held while a large file is read.
    class LargeTurn {
    public:
        explicit LargeTurn(Reads &reads) : m_reads(reads) { m_reads.largeTurns.acquire(); }
        ~LargeTurn() { m_reads.largeTurns.release(); }
        LargeTurn(const LargeTurn &) = delete;
        LargeTurn &operator=(const LargeTurn &) = delete;

    private:
        Reads &m_reads;
    };

    std::counting_semaphore<> largeTurns{kLargeAtOnce};
    // Set when the call ends early (a bad list, a failed walk): the threads stop before their
    // next read.
    std::atomic<bool> abandoned = false;
};

// ---- Records ----------------------------------------------------------------------------------

bool Verifier::Result::success() const
{
    return !notReadBack
        && std::all_of(files.begin(), files.end(), [](const FileResult &f) { return f.status == Status::matched; });
}

bool Verifier::Result::failed() const
{
    return std::any_of(files.begin(), files.end(), [](const FileResult &f) { return f.status != Status::matched; });
}

double Verifier::Progress::fraction() const
{
    if (totalFiles <= 0)
        return 1;
    double part = 0;
    if (currentSize && *currentSize > 0)
        part = std::min(double(currentBytes) / double(*currentSize), 1.0);
    return (double(completedFiles) + part) / double(totalFiles);
}

QString rawValue(Verifier::Status v)
{
    switch (v) {
    case Verifier::Status::matched: return QStringLiteral("matched");
    case Verifier::Status::mismatched: return QStringLiteral("mismatched");
    case Verifier::Status::missing: return QStringLiteral("missing");
    case Verifier::Status::extra: return QStringLiteral("extra");
    }
    return {};
}

template <>
std::optional<Verifier::Status> fromRaw<Verifier::Status>(const QString &raw)
{
    for (auto s : {Verifier::Status::matched, Verifier::Status::mismatched, Verifier::Status::missing,
                   Verifier::Status::extra})
        if (raw == rawValue(s))
            return s;
    return std::nullopt;
}

size_t qHash(Verifier::Status v, size_t seed)
{
    return qHash(rawValue(v), seed);
}

// ---- Verifier ---------------------------------------------------------------------------------

Verifier::Verifier() : Verifier(TaskClock::system()) {}

Verifier::Verifier(TaskClock &clock) : m_clock(clock) {}

void Verifier::cancel()
{
    std::lock_guard<std::mutex> lock(m_cancellationLock);
    m_cancelled = true;
}

::Result<void> Verifier::check() const
{
    std::lock_guard<std::mutex> lock(m_cancellationLock);
    if (m_cancelled)
        return OffloadError::cancelled();
    return {};
}

void Verifier::ChosenList::takeAsc(AscManifest &&asc)
{
    url = asc.url;
    data = std::move(asc.data);
    format = ManifestFormat::ascMHL;
    ignored.insert(ManifestReader::kAscMhlFolder);
}

::Result<Verifier::ChosenList> Verifier::chooseList(const QString &folder, int directoryFd,
                                                    const std::optional<QString> &manifest) const
{
    // Only the chosen list is read whole, once chosen; each of the others is read as a stream.
    std::map<QString, QString> refusals;
    auto legacy = ManifestReader::legacyManifests(folder, directoryFd, false, &refusals);
    if (!legacy)
        return legacy.error();
    ChosenList chosen;
    for (const auto &m : *legacy)
        chosen.ignored.insert(lastComponent(m.url));
    auto chose = manifest ? chooseNamed(folder, directoryFd, *manifest, *legacy, refusals, chosen)
                          : chooseNewest(folder, directoryFd, *legacy, refusals, chosen);
    if (!chose)
        return chose.error();
    return chosen;
}

// ASC MHL before MHL 1.1.
::Result<void> Verifier::chooseNewest(const QString &folder, int directoryFd,
                                      const std::vector<ManifestReader::LegacyManifest> &legacy,
                                      const std::map<QString, QString> &refusals, ChosenList &chosen) const
{
    auto asc = ascManifest(folder, directoryFd, std::nullopt);
    if (!asc)
        return asc.error();   // a broken chain is reported, never passed over for MHL 1.1
    if (*asc) {
        chosen.takeAsc(std::move(**asc));
        return {};
    }
    // A refused list may be the newest: never pass it over for an older one.
    if (!refusals.empty())
        return invalid(refusals.begin()->second);
    if (legacy.empty())
        return invalid(QStringLiteral("备份目录里找不到 MHL 1.1 或 ASC MHL 清单"));
    const auto &newest = newestLegacy(legacy);
    chosen.url = newest.url;
    auto data = legacyBytes(directoryFd, newest);
    if (!data)
        return data.error();
    chosen.data = std::move(*data);
    return {};
}

// The list must lie in the folder or in its ascmhl folder.
::Result<void> Verifier::chooseNamed(const QString &folder, int directoryFd, const QString &manifest,
                                     const std::vector<ManifestReader::LegacyManifest> &legacy,
                                     const std::map<QString, QString> &refusals, ChosenList &chosen) const
{
    const QString canonicalFolder = canonicalPath(folder);
    const QString canonicalAscMhl = canonicalFolder + u'/' + ManifestReader::kAscMhlFolder;
    const QFileInfo given(manifest);
    const QString parent = canonicalPath(given.absolutePath());
    const QString name = given.fileName();
    if (parent.isEmpty() || canonicalFolder.isEmpty() || (parent != canonicalFolder && parent != canonicalAscMhl))
        return invalid(QStringLiteral("哈希清单不在备份目录内"));
    if (parent == canonicalAscMhl) {
        auto asc = ascManifest(folder, directoryFd, name);
        if (!asc)
            return asc.error();
        if (!*asc)
            return invalid(QStringLiteral("找不到记录里的 ASC MHL 清单"));
        chosen.takeAsc(std::move(**asc));
        return {};
    }
    if (auto meta = ManifestReader::metadataPaths(folder, directoryFd); meta && meta->count(ManifestReader::kAscMhlFolder))
        chosen.ignored.insert(ManifestReader::kAscMhlFolder);
    const auto named = std::find_if(legacy.begin(), legacy.end(),
                                    [&](const auto &m) { return lastComponent(m.url) == name; });
    if (named == legacy.end()) {
        if (const auto why = refusals.find(name); why != refusals.end())
            return invalid(why->second);
        return invalid(QStringLiteral("找不到记录里的 MHL 1.1 清单：") + name);
    }
    chosen.url = named->url;
    auto data = legacyBytes(directoryFd, *named);
    if (!data)
        return data.error();
    chosen.data = std::move(*data);
    return {};
}

Verifier::Drive Verifier::driveOf(int directoryFd)
{
    struct stat folderStat {};
    Drive drive;
    if (::fstat(directoryFd, &folderStat) == 0) {
        drive.device = folderStat.st_dev;
        drive.direct = !onFuseDrive(directoryFd);
    }
    return drive;
}

::Result<Verifier::Result> Verifier::verify(const QString &folderArgument, const std::optional<QString> &manifest,
                                            const ProgressCallback &progress)
{
    if (auto c = check(); !c)
        return c.error();
    const QString folder = trimmedFolder(folderArgument);
    // A symbolic link to the folder is accepted; nothing below it is followed.
    UniqueFd dir(::open(nativeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return invalid(QStringLiteral("无法打开复核目录：") + systemErrorText(errno));
    auto list = chooseList(folder, dir.get(), manifest);
    if (!list)
        return list.error();

    // Each page of the folder's drive is read once: one drop of a FUSE drive's device cache
    // puts every read on the medium, where a drop per file would also throw away what the
    // drive's daemon read ahead for the other threads.
    const Drive drive = driveOf(dir.get());
    QString device;
    const bool fromDrive = dropDeviceCache(dir.get(), &device);
    // The threads read the listed files after the first while the rest of the list is parsed
    // and the folder is walked for files the list doesn't name.
    Reads reads;
    AheadPool pool([&](const Entry &entry, const AlignedBuffer &buffer, const AheadPool::OnBytes &onBytes) {
        return verify(entry, dir.get(), drive, buffer, onBytes, &reads);
    });
    struct Abandon {
        Reads &reads;
        ~Abandon() { reads.abandoned = true; }
    } abandonOnReturn{reads};

    std::vector<NestedList> nested;
    if (list->format == ManifestFormat::ascMHL) {
        auto found = nestedLists(folder, dir.get(), list->data);
        if (!found)
            return found.error();
        nested = std::move(*found);
    }
    std::vector<QString> nestedFolders;
    for (const NestedList &n : nested) {
        nestedFolders.push_back(n.folder);
        list->ignored.insert(n.folder + u'/' + ManifestReader::kAscMhlFolder);
    }

    // A listed file is checked even when its name looks like a manifest. A file below a nested
    // history is checked against that history alone.
    std::set<QString> listed;
    auto addEntries = [&](const QByteArray &data, ManifestFormat format, const QString &owner) {
        const QString prefix = owner.isEmpty() ? QString() : owner + u'/';
        return ManifestReader::entries(data, format, [&](Entry &&e) {
            e.path.prepend(prefix);
            if (ownerOf(e.path, nestedFolders) != owner)
                return;
            listed.insert(e.path);
            list->ignored.erase(e.path);
            pool.add(std::move(e));
        });
    };
    if (auto parsed = addEntries(list->data, list->format, QString()); !parsed)
        return parsed.error();
    list->data.clear();
    for (NestedList &n : nested) {
        if (auto parsed = addEntries(n.data, ManifestFormat::ascMHL, n.folder); !parsed)
            return parsed.error();
        n.data.clear();
    }
    auto extras = unlistedFiles(folder, list->ignored, listed, [this] { return check(); });
    if (!extras)
        return extras.error();

    const int64_t total = int64_t(pool.size() + extras->size());
    auto report = [&](const Progress &p) {
        if (progress)
            progress(p);
    };

    Result result;
    if (!fromDrive)
        result.notReadBack = notReadBackText(device);
    result.manifest = list->url;
    result.format = list->format;
    result.files.reserve(size_t(total));
    for (size_t k = 0; k < pool.size(); ++k) {
        const Entry &entry = pool.entry(k);
        const int64_t done = int64_t(result.files.size());
        if (auto c = check(); !c)
            return c.error();
        report({done, total, entry.path, 0, entry.size});
        if (auto c = check(); !c)
            return c.error();
        auto bytesRead = [&](int64_t bytes) { report({done, total, entry.path, bytes, entry.size}); };
        auto file = pool.take(
            k,
            [&](const AlignedBuffer &buffer) -> AheadPool::Outcome {
                // At most one byte report every 0.1 s of the file's read. Only the caller's own
                // thread looks at the clock: a test's clock need not be shared.
                double lastReport = m_clock.now();
                return verify(entry, dir.get(), drive, buffer, [&](int64_t bytes) {
                    if (!progress)
                        return;
                    const double now = m_clock.now();
                    if (now - lastReport >= kReportInterval) {
                        bytesRead(bytes);
                        lastReport = now;
                    }
                });
            },
            bytesRead);
        if (!file)
            return file.error();
        result.files.push_back(std::move(*file));
    }
    for (const OffloadEngine::Item &extra : *extras) {
        if (auto c = check(); !c)
            return c.error();
        report({int64_t(result.files.size()), total, extra.relPath, 0, extra.size});
        result.files.push_back({extra.relPath, Status::extra, {}, {}, std::nullopt});
    }
    if (auto c = check(); !c)
        return c.error();
    report({total, total, std::nullopt, 0, std::nullopt});
    return result;
}

::Result<std::optional<Verifier::AscManifest>> Verifier::ascManifest(const QString &folder, int directoryFd,
                                                                     const std::optional<QString> &named) const
{
    UniqueFd asc(::openat(directoryFd, nativeName(ManifestReader::kAscMhlFolder).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!asc) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            return std::optional<AscManifest>();
        return invalid(QStringLiteral("无法打开 ASC MHL 目录：") + systemErrorText(errno));
    }
    auto chainData = ManifestReader::read(asc.get(), ManifestReader::kChainFileName);
    if (!chainData)
        return chainData.error();
    if (!*chainData)
        return std::optional<AscManifest>();
    auto chain = ASCMHL::parseChain(**chainData);
    if (!chain)
        return chain.error();

    const ASCMHL::Generation *generation = nullptr;
    if (!named) {
        generation = &chain->back();
    } else {
        const auto it = std::find_if(chain->begin(), chain->end(), [&](const auto &g) { return g.name == *named; });
        if (it == chain->end())
            return invalid(QStringLiteral("找不到记录里的 ASC MHL 清单：") + *named);
        generation = &*it;
    }
    auto bytes = ASCMHL::read(*generation, asc.get());
    if (!bytes)
        return bytes.error();
    return std::optional<AscManifest>(
        AscManifest{folder + u'/' + ManifestReader::kAscMhlFolder + u'/' + generation->name, std::move(*bytes)});
}

::Result<std::vector<Verifier::NestedList>> Verifier::nestedLists(const QString &folder, int directoryFd,
                                                                 const QByteArray &data) const
{
    // Each nested folder lies below the one that refers to it, so the walk ends; the cap only
    // bounds a hostile tower of them.
    constexpr int kMaxDepth = 16;
    struct Referrer {
        QString folder;   // "" for the verified folder
        QByteArray data;
        int depth = 0;
    };
    std::deque<Referrer> referrers{{QString(), data, 0}};
    std::vector<NestedList> out;
    std::set<QString> seen;
    while (!referrers.empty()) {
        const Referrer referrer = std::move(referrers.front());
        referrers.pop_front();
        auto references = ManifestReader::references(referrer.data);
        if (!references)
            return references.error();
        for (const ManifestReader::Reference &ref : *references) {
            const QString nested = referrer.folder.isEmpty() ? ref.folder : referrer.folder + u'/' + ref.folder;
            const QString named = nested + u'/' + ManifestReader::kAscMhlFolder + u'/' + ref.generation;
            if (!seen.insert(nested).second)
                continue;
            if (referrer.depth >= kMaxDepth)
                return invalid(QStringLiteral("ASC MHL 历史引用层级过深：") + named);
            const auto nestedFd = openFolderBelow(directoryFd, nested);
            if (!nestedFd)
                return invalid(QStringLiteral("找不到 ASC MHL 引用的历史：") + named);
            const QString url = folder + u'/' + nested;
            auto referred = ascManifest(url, nestedFd->get(), ref.generation);
            if (!referred)
                return referred.error();
            if (!*referred)
                return invalid(QStringLiteral("找不到 ASC MHL 引用的历史：") + named);
            if (ASCMHL::c4Of((*referred)->data) != ref.c4)
                return invalid(QStringLiteral("ASC MHL 引用的历史与引用的 C4 不符：") + named);
            auto newest = ascManifest(url, nestedFd->get(), std::nullopt);
            if (!newest)
                return newest.error();
            if (!*newest)
                return invalid(QStringLiteral("找不到 ASC MHL 引用的历史：") + named);
            referrers.push_back({nested, (*newest)->data, referrer.depth + 1});
            out.push_back({nested, std::move((*newest)->data)});
        }
    }
    return out;
}

::Result<Verifier::FileResult> Verifier::verify(const Entry &entry, int directoryFd, const Drive &drive,
                                                const AlignedBuffer &buffer,
                                                const std::function<void(int64_t)> &onBytes,
                                                Reads *reads) const
{
    FileResult result;
    result.relativePath = entry.path;
    result.expectedHashes = keyedByRawValue(entry.hashes);
    auto mismatched = [&](const QString &detail) {
        result.status = Status::mismatched;
        result.detail = detail;
        return result;
    };
    auto missing = [&] {
        result.status = Status::missing;
        return result;
    };

    auto fd = openListedFile(entry.path, directoryFd);
    if (const auto *problem = std::get_if<NotOpened>(&fd))
        return problem->missing ? missing() : mismatched(problem->detail);
    UniqueFd opened = std::move(std::get<UniqueFd>(fd));
    struct stat start {};
    if (::fstat(opened.get(), &start) != 0 || !S_ISREG(start.st_mode))
        return mismatched(QStringLiteral("清单指向的路径不是普通文件"));
    std::optional<Reads::LargeTurn> turn;
    if (reads && start.st_size > Reads::kLarge)
        turn.emplace(*reads);

    // The drive's stored bytes, not cached pages, are what a re-verification proves. Direct
    // reads fill no page that must be copied and dropped again; several files are read at
    // once, so the drive is never idle while a chunk is hashed. A FUSE daemon answers direct
    // reads one small request at a time: there the kernel reads ahead instead.
    const bool onDrive = start.st_dev == drive.device;
    std::optional<UncachedReader> direct;
    std::optional<AheadReader> ahead;
    if (onDrive && drive.direct)
        direct.emplace(UncachedReader::adopt(std::move(opened), DeviceCache::dropped));
    else
        ahead.emplace(AheadReader::adopt(std::move(opened), onDrive ? DeviceCache::dropped : DeviceCache::drop));
    const int readFd = direct ? direct->fd() : ahead->fd();

    EntryDigests digests(entry);
    int64_t bytesRead = 0;
    // A direct read asked past the end of the file costs the kernel zeroing the rest of the
    // request: it asks for the blocks the file had, and one more block to see the end.
    auto request = [&]() -> size_t {
        if (!direct)
            return buffer.size();
        const size_t block = UncachedReader::kAlignment;
        const int64_t left = std::max<int64_t>(int64_t(start.st_size) - bytesRead, 1);
        return std::min(buffer.size(), size_t((left + int64_t(block) - 1) / int64_t(block)) * block);
    };
    auto read = [&](void *into, size_t count) { return direct ? direct->read(into, count) : ahead->read(into, count); };
    for (;;) {
        if (auto c = check(); !c)
            return c.error();
        if (reads && reads->abandoned)
            return OffloadError::cancelled();
        const ssize_t n = read(buffer.data(), request());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return mismatched(QStringLiteral("回读失败：") + systemErrorText(errno));
        }
        if (n == 0)
            break;
        digests.update(buffer.data(), size_t(n));
        bytesRead += n;
        if (onBytes)
            onBytes(bytesRead);
    }
    result.actualHashes = digests.actual();

    struct stat end {};
    if (::fstat(readFd, &end) != 0 || !sameFile(start, end) || bytesRead != int64_t(end.st_size))
        return mismatched(QStringLiteral("文件在复核过程中发生变化"));
    // The list itself says this file failed its last check; its size and any digest recorded
    // beside the failure may be just what was found then, so a match proves nothing.
    if (entry.recordsFailure())
        return mismatched(QStringLiteral("清单记录此文件上次校验失败"));
    if (entry.size && *entry.size != bytesRead)
        return mismatched(QStringLiteral("文件大小与清单不符"));
    for (const auto &[key, expected] : result.expectedHashes)
        if (result.actualHashes[key] != expected)
            return mismatched(QStringLiteral("哈希与清单不符"));
    result.status = Status::matched;
    return result;
}
