/*
 * Copies a card to several drives at once and proves each copy against the digest taken while the
 * card was read. run() validates, scans, copies, flushes and writes manifests. Each file passes
 * through stageFile, where one read feeds the digests and the hidden partials, then proveGroup,
 * which flushes, reads back, compares and renames, so a final name appears after its bytes have
 * matched. Progress and pause times are shared under m_lock. A missing volume travels up as
 * Disconnected to retryWhenConnected, which pauses and runs the step again from its start; such
 * steps must therefore bear repeating.
 */
#include "OffloadEngine.h"

#include <QCollator>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "ASCMHL.h"
#include "FileHashes.h"
#include "MHL.h"
#include "ManifestReader.h"
#include "PlatformFiles.h"
#include "Run.h"
#include "TaskClock.h"
#include "XXHash64.h"

using namespace EngineFiles;

namespace EngineFiles {

QByteArray fsName(const QString &name) { return QFile::encodeName(name); }

// The root folder already ends in a slash, so "/" and "a" give "/a", while "/mnt" and "a" give
// "/mnt/a".
QString joinPath(const QString &folder, const QString &rel)
{
    return folder.endsWith(u'/') ? folder + rel : folder + u'/' + rel;
}

// Together with lastComponent this splits at the last slash, and joinPath puts the two halves
// back: "/a.mov" splits into an empty folder and "a.mov", which join to "/a.mov" again. A path
// without a slash comes back whole from both.
QString folderOf(const QString &path) { return path.left(path.lastIndexOf(u'/')); }
QString lastComponent(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }

} // namespace EngineFiles

namespace {

using namespace Qt::StringLiterals;

constexpr size_t kReadBackChunk = 4 * 1024 * 1024;
// Copies of a drive asked ahead of their read-back, at most.
constexpr size_t kReadBackAheadFiles = 32;
// Tested before a copy is added, not after, so the total asked for can pass it by one copy. It is
// also the size above which readBackDrive chooses direct reads on a drive that is not FUSE.
constexpr int64_t kReadBackAheadBytes = 8 * 1024 * 1024;
constexpr size_t kHashAtChunk = 4 * 1024 * 1024;
constexpr size_t kBufferAlignment = 16 * 1024;
constexpr double kEmitInterval = 0.1;
// The raw-byte twin of OffloadEngine::partialSuffix: sweepFolder matches it against names straight
// from the directory, while processFile builds partial names with the other. Both have to spell
// the same ending, or leftovers of a run would not be found.
constexpr char partialSuffixBytes[] = ".qor-partial";

// Meaningful only as a difference between two calls. Speeds are measured with it rather than with
// m_clock, so a clock handed to the engine does not touch them.
double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Whole milliseconds, rounded down also before 1970, because tv_nsec is counted upward from
// tv_sec: -1 s with 500,000,000 ns becomes -500 ms.
std::optional<QDateTime> dateOf(const timespec &t)
{
    return QDateTime::fromMSecsSinceEpoch(int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000, Qt::UTC);
}

// Runs f(0) .. f(count - 1) at the same time, f(0) on the calling thread, and waits for all.
template <class F>
void parallelFor(size_t count, F &&f)
{
    // With nothing to do, count - 1 below would wrap round to a huge reservation.
    if (count == 0)
        return;
    std::vector<std::thread> workers;
    workers.reserve(count - 1);
    // The first index without a thread of its own; 0 belongs to the caller. With count 4 and no
    // thread to be had for 2, thread 1 runs, and the caller does 0, then 2 and 3. f must not
    // throw: an exception leaving a worker, or leaving f(0) while workers are still unjoined, ends
    // the program.
    size_t started = 1;
    try {
        for (; started < count; ++started)
            workers.emplace_back([&f, k = started] { f(k); });
    } catch (const std::system_error &) {
        // No thread to be had: the rest runs here, one after the other, rather than not at all.
    }
    f(0);
    for (size_t k = started; k < count; ++k)
        f(k);
    for (std::thread &t : workers)
        t.join();
}

// ---- The walk -------------------------------------------------------------------------------

QCollator &nameCollator()
{
    // A fixed locale: the walk order, and so the copy order, never follows the environment.
    thread_local QCollator collator = [] {
        QCollator c(QLocale(QLocale::English, QLocale::UnitedStates));
        // Digits compare by value, so "clip2" comes before "clip10". Since case is ignored as
        // well, the collator calls some different names equal, and compareNames has to break the
        // tie.
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

// Gathers the tree depth first into out, a folder before what lies in it. The two sets and the
// check are held by reference and must outlive the walk. An empty excluding or known switches that
// filter off.
struct Walker {
    const std::set<QString> &excluding;
    const std::set<QString> &known;
    const OffloadEngine::CancellationCheck &checkCancellation;
    OffloadEngine::ScanResult out;

    Result<void> cancelled() const
    {
        if (checkCancellation)
            return checkCancellation();
        return {};
    }

    // Applies at each depth and to files and folders alike; a skipped folder is not entered, so
    // what is inside it is left out as well. Partials are among the names, which keeps unfinished
    // copies out of a scan of a backup.
    static bool skipped(const QString &name)
    {
        return OffloadEngine::skippedNames().count(name) || name.startsWith("._"_L1)
            || name.endsWith(OffloadEngine::partialSuffix);
    }

    // dir: a readable descriptor of the folder at path, handed over to this call. prefix and
    // nativePrefix are the folder's path below the root, as text and in the file system's bytes.
    Result<void> walk(UniqueFd dir, const QString &path, const QString &prefix, const QByteArray &nativePrefix)
    {
        if (auto c = cancelled(); !c)
            return c;
        DIR *listing = fdopendir(dir.get());
        if (!listing)
            return OffloadError::invalid(u"无法读取文件夹："_s + path + u"（"_s + systemErrorText(errno) + u"）"_s);
        // fdopendir takes the descriptor over only when it succeeds. Releasing it earlier would
        // leak it on failure; not releasing it would close it twice, once here and once through
        // closedir.
        dir.release();
        std::unique_ptr<DIR, int (*)(DIR *)> owner(listing, closedir);
        // Borrowed from the listing, which closes it on return. Entries are examined and opened
        // relative to it, so they are looked up in the very folder being listed, even if its path
        // comes to lead elsewhere.
        const int fd = dirfd(listing);

        // Every file call below uses the name's own bytes: a name that is not UTF-8 does not
        // survive a trip through text, and could come back as another file's name.
        struct Entry {
            QString name;
            QByteArray native;
            unsigned char type;   // as the listing tells it, DT_UNKNOWN where it doesn't
        };
        std::vector<Entry> entries;
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart. A value left by an earlier call would turn a normal end into a failure.
            errno = 0;
            const dirent *e = readdir(listing);
            if (!e) {
                if (errno != 0)
                    return OffloadError::invalid(u"无法读取文件夹："_s + path + u"（"_s + systemErrorText(errno) + u"）"_s);
                break;
            }
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            const QByteArray native(e->d_name);
            entries.push_back({OffloadEngine::displayName(native), native, e->d_type});
        }
        // Listing order is arbitrary, so the folder is read whole before it is sorted. The sort is
        // stable for names that read the same: the byte FF and the four characters \xFF have one
        // display text, and keep the order the listing gave them.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry &a, const Entry &b) { return OffloadEngine::compareNames(a.name, b.name) < 0; });

        for (const Entry &entry : entries) {
            const QString &name = entry.name;
            if (auto c = cancelled(); !c)
                return c;
            if (skipped(name))
                continue;
            // The text path and the byte path grow side by side. At the root both prefixes are
            // empty, so the paths begin without a slash: "DCIM", then "DCIM/A.MOV".
            const QString rel = prefix.isEmpty() ? name : prefix + u'/' + name;
            const QByteArray nativeRel = nativePrefix.isEmpty() ? entry.native : nativePrefix + '/' + entry.native;
            // Matched before the kind is known, so an excluded path may be a folder, and its whole
            // subtree is then left out.
            if (!excluding.empty() && excluding.count(rel))
                continue;
            // Spares a stat for each file the caller already has, which counts when a large tree
            // is scanned again. It needs the type from the listing: where that says DT_UNKNOWN,
            // the file goes on and is listed even though it is known.
            if (entry.type == DT_REG && !known.empty() && known.count(rel))
                continue;
            const QString entryPath = joinPath(path, name);
            struct stat st {};
            // One entry that can't be examined fails the whole scan. A list that silently lacked a
            // file would pass for a complete one in the copy and in the fingerprint.
            if (fstatat(fd, entry.native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return OffloadError::invalid(u"无法读取文件信息："_s + entryPath + u"（"_s + systemErrorText(errno) + u"）"_s);
            if (S_ISLNK(st.st_mode))
                continue;
            if (S_ISDIR(st.st_mode)) {
                // A folder whose name is not text is kept out of dirs but still entered. Its files
                // are found that way, and stageFile later refuses each of them with a reason
                // instead of their going unmentioned.
                if (QFile::encodeName(rel) == nativeRel)
                    out.dirs.append(rel);
                // Should the entry have become a link since fstatat looked at it, O_NOFOLLOW makes
                // the open fail rather than lead the walk somewhere else.
                UniqueFd sub(::openat(fd, entry.native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!sub)
                    return OffloadError::invalid(u"无法读取文件夹："_s + entryPath + u"（"_s + systemErrorText(errno) + u"）"_s);
                // Each level keeps its listing open while it is inside a subfolder, so the number
                // of open descriptors follows the depth of the tree, not the number of folders.
                if (auto r = walk(std::move(sub), entryPath, rel, nativeRel); !r)
                    return r;
            } else if (S_ISREG(st.st_mode)) {
                // Regular files alone come this far. FIFOs, sockets and device nodes match neither
                // branch and are passed over without an error, as links were above.
                OffloadEngine::Item item;
                item.relPath = rel;
                item.size = int64_t(st.st_size);
                item.modDate = dateOf(st.st_mtim);
                // Not every file system keeps a birth time. Without one createDate stays empty,
                // and restoreTimestamps then leaves the copy's creation date alone.
                if (auto born = birthTimeAt(fd, entry.native))
                    item.createDate = dateOf(*born);
                item.nativePath = nativeRel;
                out.files.push_back(std::move(item));
            }
        }
        return {};
    }
};

// Length of the valid UTF-8 sequence that starts at p, n bytes at most; 0 when none starts there.
int utf8SequenceLength(const unsigned char *p, qsizetype n)
{
    // Read without a check of n, so the caller must have at least one byte left.
    const unsigned lead = p[0];
    if (lead < 0x80)
        return 1;
    int length = 0;
    // C0 and C1 could only begin overlong two-byte forms, and F5 upward only values past U+10FFFF;
    // neither falls in a range, so length stays 0 and the byte is refused.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 0 || n < length)
        return 0;
    // Keeps the payload bits of the lead byte. For E4 B8 AD the length is 3 and the mask 0F,
    // leaving 4; the next two bytes add six bits each, giving 138 and then 4E2D in hex.
    uint32_t cp = lead & (0x7Fu >> length);
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

// Turns a yes-or-no question into the check the walk expects. Without a question it returns an
// empty function, which Walker::cancelled takes as "go on".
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

// A fixed byte order keeps the digest the same on each machine, whatever its own order: 258 goes
// in as six zero bytes, then 01 and 02.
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
    // Compared as whole names, case included. Built on the first call and shared from then on.
    static const std::set<QString> names{
        u".DS_Store"_s, u".Spotlight-V100"_s, u".Trashes"_s, u".fseventsd"_s, u".TemporaryItems"_s,
        u".DocumentRevisions-V100"_s, u".VolumeIcon.icns"_s, u"System Volume Information"_s, u"$RECYCLE.BIN"_s,
    };
    return names;
}

// The bytes to open the file by. Items that did not come from a scan may carry no nativePath, and
// their text is encoded instead.
QByteArray OffloadEngine::Item::fsPath() const
{
    return nativePath.isEmpty() ? QFile::encodeName(relPath) : nativePath;
}

// True when the text leads back to the same bytes. A name shown as \xFF because it holds the byte
// FF encodes to four characters, not to one byte, so it fails here and stageFile refuses the file.
bool OffloadEngine::Item::nameIsText() const
{
    return nativePath.isEmpty() || QFile::encodeName(relPath) == nativePath;
}

// Valid UTF-8 passes unchanged and each byte outside it becomes \x with two hex digits, so 61 FF
// 62 reads a\xFFb. This is for people and for sorting; nameIsText tells whether the text can still
// stand for the file.
QString OffloadEngine::displayName(QByteArrayView native)
{
    QString text;
    const auto *bytes = reinterpret_cast<const unsigned char *>(native.data());
    const qsizetype n = native.size();
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < n;) {
        const int length = utf8SequenceLength(bytes + i, n - i);
        if (length > 0) {
            i += length;
            continue;
        }
        // The stray byte ends a run of valid text, which is converted in one go. Only that single
        // byte is then stepped over, so a valid character right behind it is still recognised.
        text += QString::fromUtf8(native.sliced(runStart, i - runStart));
        text += QString::asprintf("\\x%02X", bytes[i]);
        runStart = ++i;
    }
    text += QString::fromUtf8(native.sliced(runStart));
    return text;
}

// Zero only for identical strings. To the collator "a.mov" and "A.MOV" are equal; the second
// comparison puts them in a fixed order, so the copy order does not hang on how the folder happens
// to list them.
int OffloadEngine::compareNames(const QString &a, const QString &b)
{
    if (const int c = nameCollator().compare(a, b))
        return c;
    return QString::compare(a, b, Qt::CaseSensitive);
}

// Gives the complete list or an error, not a part of one. An empty checkCancellation means the
// scan can't be stopped.
Result<OffloadEngine::ScanResult> OffloadEngine::scan(const QString &root, const std::set<QString> &excluding,
                                                      const CancellationCheck &checkCancellation,
                                                      const std::set<QString> &known)
{
    auto search = openSearchFolder(root);
    if (!search)
        return OffloadError::invalid(u"无法读取文件夹："_s + root + u"（"_s + search.error().text() + u"）"_s);
    auto readable = openReadableFolderAt(search->get(), u"."_s);
    if (!readable)
        return OffloadError::invalid(u"无法读取文件夹："_s + root + u"（"_s + readable.error().text() + u"）"_s);
    // The walk goes on from the opened folder, not from the path. The text of root only serves the
    // messages from here on.
    Walker walker{excluding, known, checkCancellation, {}};
    if (auto r = walker.walk(std::move(*readable), root, QString(), QByteArray()); !r)
        return r.error();
    return std::move(walker.out);
}

// A cancelled scan and a failed one both give nullopt; a caller that must tell them apart has to
// use scan().
std::optional<OffloadEngine::Measure> OffloadEngine::measure(const QString &root, const IsCancelled &isCancelled)
{
    auto walked = scan(root, {}, taskCancellation(isCancelled));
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
    // The volume was opened before the walk. Checking it again afterwards ties the list of files
    // to the volume whose UUID goes into the result.
    if (auto c = root->check(); !c)
        return c.error();
    return fingerprint(walked->files, root->uuid);
}

// Built from relative paths and sizes alone. Scan order does not matter, since entries are sorted
// first, but neither would a change of content that keeps the size. The UUID is kept beside
// layoutHash and not mixed in, so the same layout on another volume has the same hash.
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
        // The length goes in before the path and the size has a fixed width, so two different
        // lists can't run together into the same bytes: without it "ab" next to "c" would look
        // like "a" next to "bc".
        appendBigEndian(h, uint64_t(path.size()));
        h.update(path.constData(), size_t(path.size()));
        appendBigEndian(h, uint64_t(size));
        f.totalBytes += size;
    }
    f.fileCount = int64_t(entries.size());
    f.layoutHash = XXHash64::hex(h.digest());
    return f;
}

// Goes by the file's name alone, without opening it. Videos keep the scan's order, and whatever is
// not a video is merely counted.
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
    // Bytes decide where there are any. A card of empty files has no work to divide by and falls
    // back to files: the third of four gives 0.75. Before anything is known the result is 0.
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

// The reverse of rawValue, found by trying each phase against it, so the spellings stand in one
// place. A new phase must join this list as well as the switch, or its text would not be read
// back.
template <>
std::optional<OffloadEngine::Phase> fromRaw<OffloadEngine::Phase>(const QString &raw)
{
    for (auto p : {OffloadEngine::Phase::scanning, OffloadEngine::Phase::copying, OffloadEngine::Phase::paused,
                   OffloadEngine::Phase::finishing})
        if (raw == rawValue(p))
            return p;
    return std::nullopt;
}

OffloadEngine::OffloadEngine() : OffloadEngine(TaskClock::system()) {}

OffloadEngine::OffloadEngine(TaskClock &clock) : m_clock(clock) {}

OffloadEngine::~OffloadEngine() = default;

// Set under the lock, so a thread about to wait can't miss it between its test and its sleep. The
// wake-up ends the pauses in retryWhenConnected and waitForFolder at once instead of after their
// interval. resetForRun leaves the flag alone, so a cancel that comes before run() still stops it.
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

// Needs m_lock held. Time since the start less the pauses, standing still during one: started at
// 100 with 10 paused earlier, a clock at 160 gives 50, but if a pause began at 150 it stays at 40
// however late it gets.
double OffloadEngine::activeTimeLocked(double now) const
{
    return m_pausedAt.value_or(now) - m_startedAt - m_pausedDuration;
}

// Ends a change of m_prog: lock comes in held and is let go before the callback runs. Worker
// threads reach this too, so the callback may be called from several threads, even at the same
// time. The rising sequence lets a receiver recognise a snapshot that is older than one it already
// has.
void OffloadEngine::finishMutation(bool force, std::span<const Written> written, std::unique_lock<std::mutex> &lock)
{
    const double now = m_clock.now();
    m_prog.activeElapsed = activeTimeLocked(now);
    for (const Written &w : written) {
        // Recorded also when no snapshot goes out below, so the speeds miss none of the bytes
        // written between two emissions.
        if (w.bytes > 0 && w.index >= 0 && size_t(w.index) < m_writeWindows.size())
            m_writeWindows[size_t(w.index)].record(m_prog.activeElapsed, w.bytes);
    }
    // Held back while the last snapshot is no more than kEmitInterval seconds old. The change
    // itself is kept in m_prog and shows in the next snapshot; phase changes pass force so that
    // they are seen right away.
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

// The source first, then the drives in their order; the first failure is the one returned. Before
// startRun there are no roots, and the check succeeds.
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

// Runs body until it succeeds, pausing whenever a volume is gone. Any other error is passed on at
// once. After a pause body starts over from the beginning, so it has to reset its own results, and
// workBeforeFile takes doneWork back to where it stood before the file, or the repeated bytes
// would count twice.
Result<void> OffloadEngine::retryWhenConnected(Phase phase, std::optional<int64_t> workBeforeFile,
                                               const std::function<Result<void, EngineError>()> &body)
{
    for (;;) {
        if (auto c = checkCancelled(); !c)
            return c;
        // Looked at before body, so a step does not begin on a volume that is already missing.
        Result<void, EngineError> attempt = checkVolumes();
        if (attempt)
            attempt = body();
        if (attempt)
            return {};
        EngineError error = std::move(attempt).error();
        if (auto *other = std::get_if<OffloadError>(&error))
            return *other;
        QString reason = std::get<Disconnected>(error).reason;
        if (m_onDisconnect)
            m_onDisconnect();

        {
            // The run may have shown the pause already, as soon as it met the missing volume.
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_pausedAt)
                m_pausedAt = m_clock.now();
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
                // Set once, outside the inner loop: a wake-up without a cancel goes back to
                // waiting for the same moment and does not lengthen the interval.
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
            // The drive may be back while another has gone. Receivers hear of it only when the
            // text changes, not at each look.
            if (newReason != reason) {
                reason = newReason;
                mutate(true, {}, [&](Progress &p) { p.pauseReason = reason; });
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The pause is booked before the next snapshot is made, so activeElapsed goes on from
            // where it stood when the volume went away.
            m_pausedDuration += m_clock.now() - *m_pausedAt;
            m_pausedAt.reset();
        }
        mutate(true, {}, [&](Progress &p) {
            p.phase = phase;
            p.pauseReason.reset();
        });
    }
}

// Waits while somebody else holds a folder. tryTake answers true once it is taken, false to go on
// waiting, or an error, which ends the wait; a missing volume is such an error too and is left to
// the caller. The first try comes after one full interval. Whichever way the loop ends, a cancel
// included, the pause is booked and the phase put back.
Result<void, EngineError> OffloadEngine::waitForFolder(Phase phase, const QString &reason,
                                                      const std::function<Result<bool, EngineError>()> &tryTake)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pausedAt = m_clock.now();
    }
    mutate(true, {}, [&](Progress &p) {
        p.phase = Phase::paused;
        p.pauseReason = reason;
    });
    Result<void, EngineError> outcome;
    for (bool waiting = true; waiting;) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            const auto deadline = std::chrono::steady_clock::now()
                + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(m_retryInterval));
            m_wake.wait_until(lock, deadline, [this] { return m_cancelled; });
            if (m_cancelled) {
                outcome = EngineError(OffloadError::cancelled());
                break;
            }
        }
        auto taken = tryTake();
        if (!taken)
            outcome = std::move(taken).error();
        waiting = taken && !*taken;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pausedDuration += m_clock.now() - *m_pausedAt;
        m_pausedAt.reset();
    }
    mutate(true, {}, [&](Progress &p) {
        p.phase = phase;
        p.pauseReason.reset();
    });
    return outcome;
}

void OffloadEngine::startRun(const VolumeRoot &source, const std::vector<VolumeRoot> &destinations,
                             ProgressCallback onProgress)
{
    m_sourceRoot = source;
    m_destinationRoots = destinations;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_onProgress = std::move(onProgress);
        m_startedAt = m_clock.now();
        m_pausedAt.reset();
        m_pausedDuration = 0;
        m_copyStartedAt.reset();
        // One window per destination, in the same order as p.destinations and m_destinationRoots:
        // an index means the same drive in all three, and finishMutation relies on that.
        m_writeWindows.assign(destinations.size(), WriteSpeedWindow());
    }
    mutate(true, {}, [&](Progress &p) {
        p = Progress();
        for (const VolumeRoot &root : destinations)
            p.destinations.push_back({root.url, root.name, 0, 0, 0});
    });
}

// Work is counted in bytes times passes: 100 GB copied and read back is 200 GB of work, and 300 GB
// with a second read of the source. The start is noted in active time, the scale the speed windows
// use.
void OffloadEngine::startCopying(int64_t totalBytes, int passes, int64_t fileCount)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_copyStartedAt = activeTimeLocked(m_clock.now());
    }
    mutate(true, {}, [&](Progress &p) {
        p.phase = Phase::copying;
        p.totalBytes = totalBytes;
        p.totalWork = totalBytes * passes;
        p.fileCount = fileCount;
    });
}

// index counts from 0, the shown number from 1. The first file is sent out at once; later ones may
// wait for the next snapshot, so many small files don't flood the receiver.
void OffloadEngine::setCurrentFile(int64_t index, const QString &relPath)
{
    mutate(index == 0, {}, [&](Progress &p) {
        p.fileIndex = index + 1;
        p.currentFile = relPath;
    });
}

// Sets doneWork outright instead of adding to it. A file of 10 in two passes that began at 100
// ends at 120, even if it failed after 3 or if the shares of a read-back were rounded down.
void OffloadEngine::fileDone(int64_t workBeforeFile, int64_t fileSize, int passes, bool failed)
{
    mutate(false, {}, [&](Progress &p) {
        p.doneWork = workBeforeFile + fileSize * passes;
        if (failed)
            ++p.failedCount;
    });
}

// Files the original record lists but the card lacks never came up for copying. They are counted
// here, as passed and as failed, so that the numbers match the records filesOf builds.
void OffloadEngine::startFinishing(int64_t missingFiles)
{
    mutate(true, {}, [&](Progress &p) {
        p.phase = Phase::finishing;
        p.doneWork = p.totalWork;
        p.fileIndex += missingFiles;
        p.failedCount += missingFiles;
    });
}

// ---- Per-file copy ------------------------------------------------------------------------------

OffloadEngine::WriteResult OffloadEngine::writeAll(int fd, const void *buf, size_t count)
{
    // Gives the bytes that reached the file even when an error ended the loop, so progress stays
    // right for a partial write.
    const double start = monotonicSeconds();
    const auto *bytes = static_cast<const char *>(buf);
    WriteResult r;
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n == 0) {
            // A write of nothing while bytes remain sets no errno, and trying again could go on
            // forever; it is reported as an I/O error.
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

// Dates are carried over as far as the drive allows: the result is dropped on purpose, as a copy
// whose bytes are proven does not fail over its dates.
void OffloadEngine::restoreTimestamps(const QString &name, int folderFd, const Item &from)
{
    // Straight from whole milliseconds: a detour through a double second count would lose one.
    auto toSpec = [](const std::optional<QDateTime> &d) -> std::optional<timespec> {
        if (!d || !d->isValid())
            return std::nullopt;
        const int64_t ms = d->toMSecsSinceEpoch();
        // Rounds toward the past, since tv_nsec must not be negative: -1500 ms becomes -2 s and
        // 500,000,000 ns, where plain division would give -1 s and -500,000,000 ns.
        const int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        return timespec{time_t(seconds), long((ms - seconds * 1000) * 1000000)};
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
    auto reader = AheadReader::openAt(AT_FDCWD, path);
    if (!reader)
        return OffloadError::invalid(reader.error().text());
    return hashFile(*reader, chunk, onBytes);
}

// The loop behind both readers. request says how much to ask for, given the bytes done and the
// buffer's size. Cancelling is looked at before each read and comes back as an error like the
// others; callers tell it by its kind. The seconds given to onBytes cover reading and hashing
// together.
template <class Reader, class Request>
Result<uint64_t> OffloadEngine::hashWith(Reader &reader, const Request &request, size_t chunk,
                                         const std::function<void(int64_t, double)> &onBytes)
{
    AlignedBuffer buffer(std::max<size_t>(chunk, 1), kBufferAlignment);
    XXHash64 digest(0);
    size_t done = 0;
    for (;;) {
        if (auto c = checkCancelled(); !c)
            return c.error();
        const double start = monotonicSeconds();
        const ssize_t n = reader.read(buffer.data(), request(done, buffer.size()));
        if (n > 0) {
            done += size_t(n);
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

Result<uint64_t> OffloadEngine::hashFile(AheadReader &reader, size_t chunk,
                                         const std::function<void(int64_t, double)> &onBytes)
{
    return hashWith(reader, [](size_t, size_t whole) { return whole; }, chunk, onBytes);
}

Result<uint64_t> OffloadEngine::hashFile(UncachedReader &reader, int64_t size, size_t chunk,
                                         const std::function<void(int64_t, double)> &onBytes)
{
    // A direct read asked past the end costs the kernel zeroing the rest of the request: whole
    // blocks up to the size written, then one block to see the end.
    return hashWith(reader, [size](size_t done, size_t whole) {
        const size_t block = UncachedReader::kAlignment;
        // With blocks of 4096, say, and a size of 10000, the first request is three blocks, 12288
        // bytes. Once 10000 are done, left is held at 1, so one more block is asked for and the
        // read returns 0, which ends the loop.
        const int64_t left = std::max<int64_t>(size - int64_t(done), 1);
        return std::min(whole, size_t((left + int64_t(block) - 1) / int64_t(block)) * block);
    }, chunk, onBytes);
}

// Works on an engine of its own, which nobody else can cancel, and which reports no progress.
Result<QString> OffloadEngine::hashFile(const QString &at)
{
    OffloadEngine engine;
    auto digest = engine.hashFile(at, kHashAtChunk, {});
    if (!digest)
        return digest.error();
    return XXHash64::hex(*digest);
}

namespace EngineFiles {

// Goes down from the proven root one folder at a time, so a link at any step is refused and not
// just one at the end. relPath is in the file system's bytes, as Item::fsPath gives it.
Result<UniqueFd, EngineError> openCardFile(const VolumeRoot &card, const QByteArray &relPath)
{
    auto root = card.openProvenRoot();
    if (!root)
        return std::move(root).error();
    QList<QByteArray> parts = relPath.split('/');
    const QByteArray name = parts.takeLast();
    UniqueFd folder = std::move(*root);
    for (const QByteArray &part : std::as_const(parts)) {
        UniqueFd next(::openat(folder.get(), part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        // O_PATH together with O_NOFOLLOW may yield a descriptor of a link itself, so the kind is
        // looked at once more. No call has failed in that case, hence errno is set by hand for the
        // message below.
        if (next && ::fstat(next.get(), &st) == 0 && !S_ISDIR(st.st_mode))
            errno = ENOTDIR, next.reset();
        if (!next)
            return EngineError(OffloadError::invalid(systemErrorText(errno)));
        folder = std::move(next);
    }
    // O_NONBLOCK keeps the open from waiting for a writer should the name belong to a FIFO.
    // Whether it is a regular file is for the caller to find out.
    UniqueFd fd(::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return EngineError(OffloadError::invalid(systemErrorText(errno)));
    return fd;
}

// Takes the descriptor over in either case: when the file is not a regular one, it is closed on
// return.
std::optional<AheadReader> readerOfRegularFile(UniqueFd fd, AheadReader::DeviceCache device)
{
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return AheadReader::adopt(std::move(fd), device);
}

} // namespace EngineFiles

namespace {

// Below this size a chunk goes to the drives one after the other: the page cache takes it
// faster than a thread starts.
constexpr size_t kParallelWrite = 1024 * 1024;
// Closed partials of one drive flushed each by itself rather than with the whole drive, at most.
constexpr size_t kFlushEachUpTo = 4;

// The card, then each of the drives, still in place.
Result<void, EngineError> checkInPlace(const VolumeRoot &card, std::span<const VolumeRoot> drives)
{
    if (auto c = card.check(); !c)
        return c.error();
    for (const VolumeRoot &drive : drives)
        if (auto c = drive.check(); !c)
            return c.error();
    return {};
}

// Whether drive is there for a failed copy's record. A drive gone away is kept in gone (the
// first one), so that the run pauses once every copy has been looked at; any other failing
// check is the error.
Result<bool, EngineError> presentOrGone(const VolumeRoot &drive, std::optional<EngineError> &gone)
{
    auto c = drive.check();
    if (c)
        return true;
    if (!isDisconnected(c.error()))
        return c.error();
    if (!gone)
        gone = c.error();
    return false;
}

} // namespace

void OffloadEngine::Staged::sourceFailure(const QString &message)
{
    addFailure(fromBackup ? u"源备份已损坏或与原始记录不符："_s + message : message);
}

// The text begins with the copy's final path and a full-width colon. finish() recognises a
// destination's failure by just that, so the form must change in both places or in neither.
void OffloadEngine::Staged::destFailure(int i, const QString &message)
{
    addFailure(finalURLs[i] + u"："_s + message);
}

// One failure is enough to make the file failed, even when its copies on other drives are proven
// and published; verifiedOn keeps the result for each drive. Without failures, a file counts as
// verifiedExisting when no drive needed a new copy.
void OffloadEngine::Staged::finish()
{
    if (failures.isEmpty()) {
        record.status = didCopy ? FileStatus::verified : FileStatus::verifiedExisting;
        record.error.reset();
    } else {
        record.status = FileStatus::failed;
        QStringList texts;
        // A destination's text already begins with the copy's path, which names the drive;
        // only the card's own problems carry the card's name.
        for (const QString &text : std::as_const(failures)) {
            const bool ofCopy = std::any_of(finalURLs.begin(), finalURLs.end(),
                                            [&](const QString &final) { return text.startsWith(final + u"："_s); });
            texts.append(ofCopy ? text : sourceName + u"："_s + text);
        }
        record.error = texts.join(u"；"_s);
    }
}

// Resets what belongs to a single attempt; clearing dest also lets go of the descriptors an
// interrupted one left behind. failures, partials and didCopy are not touched, since they tell
// what happened across attempts. The record starts as failed, so a file dropped halfway can't pass
// for a good one.
void OffloadEngine::Staged::startAttempt(const VolumeRoot &card, const OffloadOptions &options, int destCount)
{
    record = FileRecord();
    record.relPath = item->relPath;
    record.size = item->size;
    record.status = FileStatus::failed;
    record.modDate = item->modDate;
    record.kind = MediaKinds::classify(item->relPath);
    fromBackup = options.expectedHashes.has_value();
    sourceName = card.name;
    settled = published = false;
    dest.clear();
    dest.resize(size_t(destCount));
    verifiedOn.assign(size_t(destCount), false);
}

// Below the proven card folder without following a link and without blocking on a FIFO, and
// read at the reader's full speed, every byte from the card.
Result<void, EngineError> OffloadEngine::Staged::openSource(const VolumeRoot &card, std::optional<AheadReader> &opened,
                                                            struct stat &first)
{
    if (!opened) {
        auto fd = openCardFile(card, item->fsPath());
        if (!fd) {
            // An error is sorted before it is blamed on the file. A missing card goes up so that
            // the run can pause; the card is then checked itself, as its loss may show as an
            // ordinary I/O error; only after that does the failure count against the file. The
            // drives are treated the same way further down.
            if (isDisconnected(fd.error()))
                return std::move(fd).error();
            if (auto c = card.check(); !c)
                return c.error();
            sourceFailure(u"无法读取源文件："_s + errorDescription(fd.error()));
            settle();
            return {};
        }
        opened = readerOfRegularFile(std::move(*fd), cardCache);
    }
    // first is kept for checkSourceUnchanged, which compares it with a second look after the last
    // byte.
    if (!opened || fstat(opened->fd(), &first) != 0 || !S_ISREG(first.st_mode)) {
        if (auto c = card.check(); !c)
            return c.error();
        sourceFailure(u"源文件不是普通文件，已跳过"_s);
        settle();
        return {};
    }
    return {};
}

// One partial per destination, created exclusively; an existing name is never replaced.
Result<void, EngineError> OffloadEngine::Staged::createPartials(const std::vector<VolumeRoot> &drives,
                                                                const FolderOpener &openFolder, const struct stat &source)
{
    for (int i = 0; i < destCount(); ++i) {
        Dest &d = dest[size_t(i)];
        const QString finalName = lastComponent(finalURLs[i]);
        auto folder = openFolder(i, folderOf(finalURLs[i]));
        if (!folder) {
            EngineError error = std::move(folder).error();
            if (isDisconnected(error))
                return error;
            if (auto c = drives[size_t(i)].check(); !c)
                return c;
            destFailure(i, errorDescription(error));
            d = Dest();
            continue;
        }
        const int folderFd = (*folder)->get();
        struct stat st {};
        // Tells that the name is free now, not that it stays so: nothing reserves it, which is why
        // publish() renames without replacing.
        if (fstatat(folderFd, fsName(finalName).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int fd = openat(folderFd, fsName(partialName).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                // Turned into text before the check below, whose own system calls may overwrite
                // errno.
                const QString text = systemErrorText(errno);
                if (auto c = drives[size_t(i)].check(); !c)
                    return c;
                destFailure(i, u"无法创建文件（"_s + text + u"）"_s);
                continue;
            }
            const QString tmp = joinPath(folderOf(finalURLs[i]), partialName);
            // Entered as soon as the file exists and erased by publish() after its rename, so the
            // map names the partials still lying on the drives, even after a failed or interrupted
            // attempt.
            partials[i] = tmp;
            d.kind = Kind::writing;
            d.fd.reset(fd);
            d.tmp = tmp;
            // Kept open for the flush, the read-back and the rename, so these steps work in the
            // same folder the partial was made in.
            d.folder = std::move(*folder);
        } else if (!S_ISREG(st.st_mode)) {
            destFailure(i, u"已存在同名的非普通文件，未覆盖"_s);
        } else if (st.st_dev == source.st_dev && st.st_ino == source.st_ino) {
            // Same device and inode means the bytes exist once. Reading them back would match the
            // source without there being a second copy.
            destFailure(i, u"目标与源是同一个文件（硬链接），不算备份"_s);
        } else if (int64_t(st.st_size) == item->size) {
            // An equal size is only a reason to look closer: the file is left as it is and later
            // read back against the source digest like a new copy.
            d.kind = Kind::existing;
            d.folder = std::move(*folder);
        } else {
            destFailure(i, u"已存在同名但大小不同的文件，未覆盖"_s);
        }
    }
    return {};
}

// One read of the source feeds the digests and every open copy from the same buffer.
Result<void, EngineError> OffloadEngine::Staged::copySource(OffloadEngine &engine, AheadReader &source,
                                                            const VolumeRoot &card, const std::vector<VolumeRoot> &drives,
                                                            std::span<std::byte> chunk, FileHashes &hashes,
                                                            int64_t &bytesRead)
{
    for (;;) {
        if (auto c = engine.checkCancelled(); !c)
            return EngineError(c.error());
        const ssize_t n = source.read(chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const QString text = systemErrorText(errno);
            if (auto c = card.check(); !c)
                return c.error();
            sourceFailure(u"读取源文件出错："_s + text);
            settle();
            return {};
        }
        if (n == 0)
            return {};
        hashes.update(chunk.data(), size_t(n));
        if (__builtin_add_overflow(bytesRead, int64_t(n), &bytesRead))
            qFatal("byte count overflow");
        // bytesRead already includes this chunk, so the chunk begins n bytes earlier: after two
        // chunks of 4 MiB the second one is at 4 MiB.
        if (auto c = copyChunkToAll(engine, chunk.first(size_t(n)), off_t(bytesRead - n), drives); !c)
            return c;
    }
}

Result<void, EngineError> OffloadEngine::Staged::copyChunkToAll(OffloadEngine &engine, std::span<const std::byte> bytes,
                                                                off_t at, const std::vector<VolumeRoot> &drives)
{
    const int64_t n = int64_t(bytes.size());
    // Collected anew for each chunk, so a drive that failed drops out of the next one. k counts
    // writers and i counts drives: with drive 1 already holding the file, writers is {0, 2} and
    // results[1] belongs to drive 2.
    std::vector<int> writers;
    for (int i = 0; i < destCount(); ++i)
        if (dest[size_t(i)].kind == Kind::writing && dest[size_t(i)].fd)
            writers.push_back(i);
    std::vector<WriteResult> results(writers.size());
    auto writeOne = [&](size_t k) {
        const int fd = dest[size_t(writers[k])].fd.get();
        // Each thread fills the slot of its own k in a vector sized beforehand, so no lock is
        // needed here; progress is updated once, after the threads are joined.
        results[k] = writeAll(fd, bytes.data(), size_t(n));
        if (results[k].error == 0)
            startWriteBack(fd, at, off_t(n));
    };
    if (size_t(n) >= kParallelWrite) {
        parallelFor(writers.size(), writeOne);
    } else {
        for (size_t k = 0; k < writers.size(); ++k)
            writeOne(k);
    }

    std::vector<Written> written;
    written.reserve(writers.size());
    for (size_t k = 0; k < writers.size(); ++k)
        written.push_back({writers[k], results[k].bytes});
    engine.mutate(false, written, [&](Progress &p) {
        // The chunk counts once toward the work, however many drives took it, while bytes and
        // seconds are kept for each drive. counted grows even when the file is not shown yet,
        // which leaves a record of what it has contributed.
        counted += n;
        if (shown)
            p.doneWork += n;
        for (size_t k = 0; k < writers.size(); ++k) {
            if (size_t(writers[k]) < p.destinations.size()) {
                p.destinations[size_t(writers[k])].processedBytes += results[k].bytes;
                p.destinations[size_t(writers[k])].elapsed += results[k].elapsed;
            }
        }
    });
    return handleWriteFailures(writers, results, drives);
}

// A copy whose write failed is given up; a drive gone away pauses the run once every other
// copy of the chunk has been looked at.
Result<void, EngineError> OffloadEngine::Staged::handleWriteFailures(const std::vector<int> &writers,
                                                                     const std::vector<WriteResult> &results,
                                                                     const std::vector<VolumeRoot> &drives)
{
    std::optional<EngineError> gone;
    for (size_t k = 0; k < writers.size(); ++k) {
        if (results[k].error == 0)
            continue;
        const int i = writers[k];
        dest[size_t(i)].fd.reset();
        dest[size_t(i)].kind = Kind::failed;
        auto present = presentOrGone(drives[size_t(i)], gone);
        if (!present)
            return std::move(present).error();
        // No failure is written down for a drive that went away, because the file is copied again
        // once the drive is back.
        if (!*present)
            continue;
        destFailure(i, u"写入失败（"_s + systemErrorText(results[k].error) + u"）"_s);
    }
    if (gone)
        return *gone;
    return {};
}

// The file read must be the file scanned, unchanged while it was read.
Result<void, EngineError> OffloadEngine::Staged::checkSourceUnchanged(const AheadReader &source, const VolumeRoot &card,
                                                                      const struct stat &first, int64_t bytesRead)
{
    struct stat second {};
    const bool statted = fstat(source.fd(), &second) == 0;
    // Three sizes have to agree: the scanned one, the bytes actually read, and the file's size
    // before and after. fstat goes through the descriptor that was read, so the answer is about
    // that file even if its name now belongs to another.
    const bool sameSize = bytesRead == item->size && statted && second.st_size == first.st_size;
    const bool sameDate = statted && second.st_mtim.tv_sec == first.st_mtim.tv_sec
        && second.st_mtim.tv_nsec == first.st_mtim.tv_nsec;
    if (!sameSize || !sameDate) {
        if (auto c = card.check(); !c)
            return c.error();
        if (sameSize)
            sourceFailure(u"源文件在拷贝过程中被修改（大小未变，修改时间变了）"_s);
        else
            sourceFailure(u"源文件在拷贝过程中被修改或大小变化（预期 "_s + QString::number(item->size) + u" 字节，读到 "_s
                          + QString::number(bytesRead) + u"）"_s);
        settle();
    }
    return {};
}

// A second read of the source proves the reader gave the same bytes twice.
Result<void, EngineError> OffloadEngine::Staged::readSourceAgain(OffloadEngine &engine, const VolumeRoot &card,
                                                                 size_t chunk)
{
    if (auto c = card.check(); !c)
        return c.error();
    // Starts as an error so that there is something to hold; each branch below replaces it or
    // returns.
    Result<uint64_t> again = OffloadError::invalid(QString());
    // Opened again from the root of the card rather than rewound, so the second pass goes through
    // the whole path and a reader of its own.
    if (auto reopened = openCardFile(card, item->fsPath()); reopened) {
        AheadReader second = AheadReader::adopt(std::move(*reopened));
        // A second read from memory proves nothing about the card: noted for the record.
        if (!second.cacheStands().isEmpty()) {
            std::lock_guard<std::mutex> lock(engine.m_lock);
            engine.m_cardCacheStands = second.cacheStands();
        }
        again = engine.hashFile(second, chunk, [&](int64_t n, double) {
            engine.mutate(false, {}, [&](Progress &p) {
                counted += n;
                if (shown)
                    p.doneWork += n;
            });
        });
    } else if (isDisconnected(reopened.error())) {
        return std::move(reopened).error();
    } else {
        again = std::get<OffloadError>(reopened.error());
    }
    // Being cancelled is not the file's fault: it ends the attempt and leaves no failure text.
    if (!again && again.error().kind == OffloadError::Kind::cancelled)
        return EngineError(again.error());
    if (auto c = card.check(); !c)
        return c.error();
    if (!again) {
        sourceFailure(u"二次读取源文件失败："_s + again.error().errorDescription());
        settle();
        return {};
    }
    if (*again != digest) {
        sourceFailure(u"源卡两次读取结果不一致（读卡器/卡可能不稳定）"_s);
        settle();
    }
    return {};
}

// An error ends the attempt, by a cancel or a missing volume for instance. Success with settled
// set means the file itself failed, its reason is recorded and nothing is left to do. Success
// without it means the partials are written and existing copies noted, but nothing is proven: the
// file still has to go through proveGroup.
Result<void, EngineError> OffloadEngine::stageFile(Staged &file, const VolumeRoot &sourceVolume,
                                                   const std::vector<VolumeRoot> &destinationVolumes,
                                                   const OffloadOptions &options, std::span<std::byte> buffer,
                                                   const FolderOpener &openFolder, const std::vector<bool> &keepOpen,
                                                   std::optional<AheadReader> opened)
{
    const Item &item = *file.item;
    const int destCount = int(std::min<qsizetype>(qsizetype(destinationVolumes.size()), file.finalURLs.size()));
    file.startAttempt(sourceVolume, options, destCount);

    // No manifest and no history can name a file whose name is not text; two such names could
    // even stand for one. The file stays on the card and says why.
    if (!item.nameIsText()) {
        file.sourceFailure(u"文件名不是有效的 UTF-8，清单和历史记录都无法记下它，未拷贝"_s);
        file.settle();
        return {};
    }

    // A copy from a backup copies only what the original record lists.
    std::optional<QString> expected;
    if (file.fromBackup) {
        const auto it = options.expectedHashes->find(item.relPath);
        if (it == options.expectedHashes->end()) {
            file.addFailure(u"源备份已损坏或与原始记录不符：文件未列在原始记录中"_s);
            file.settle();
            return {};
        }
        expected = it->second;
    }

    struct stat first {};
    if (auto c = file.openSource(sourceVolume, opened, first); !c || file.settled)
        return c;
    AheadReader &source = *opened;
    // Comes after the source is open, so a file that can't be read leaves no empty partials on the
    // drives.
    if (auto c = file.createPartials(destinationVolumes, openFolder, first); !c)
        return c;

    FileHashes hashes(options.additionalHashes);
    // buffer is the upper limit whatever the options ask for; a chunk size of 0 or less uses all
    // of it.
    const size_t chunk = options.chunkSize > 0 ? std::min(size_t(options.chunkSize), buffer.size()) : buffer.size();
    int64_t bytesRead = 0;
    if (auto c = file.copySource(*this, source, sourceVolume, destinationVolumes, buffer.first(chunk), hashes, bytesRead);
        !c || file.settled)
        return c;

    // Every volume still in place.
    if (auto c = checkInPlace(sourceVolume, std::span(destinationVolumes).first(size_t(destCount))); !c)
        return c;
    if (auto c = file.checkSourceUnchanged(source, sourceVolume, first, bytesRead); !c || file.settled)
        return c;

    // For a copy from a backup, the digest must be the one the original record holds.
    file.digest = hashes.xxHash.digest();
    file.record.hash = XXHash64::hex(file.digest);
    if (auto extra = hashes.additional(); !extra.empty())
        file.record.additionalHashes = std::move(extra);
    // Only the expected digest is folded to lower case, which lets a record in capitals match. The
    // comparison therefore needs hex() to give lower case.
    if (expected && expected->toLower() != file.record.hash) {
        file.sourceFailure(u"xxHash64 预期 "_s + *expected + u"，实际 "_s + file.record.hash);
        file.settle();
        return {};
    }

    if (options.strictSourceReverify)
        if (auto c = file.readSourceAgain(*this, sourceVolume, chunk); !c || file.settled)
            return c;

    // A partial the drive's own flush reaches whole is closed now; the rest stay open until
    // their own flush.
    for (int i = 0; i < destCount; ++i)
        if (size_t(i) >= keepOpen.size() || !keepOpen[size_t(i)])
            file.dest[size_t(i)].fd.reset();
    return {};
}

// Each copy's data on its drive before it is read back. The drives flush at the same time: a
// flush waits on its drive, so one after the other would add up every drive's wait.
void OffloadEngine::Staged::Group::flushDrives()
{
    // One slot per drive, each written by its own thread and added to progress together after the
    // join.
    std::vector<double> flushSeconds(drives.size(), 0);
    parallelFor(drives.size(), [&](size_t i) { flushSeconds[i] = flushDrive(i); });
    engine.mutate(false, {}, [&](Progress &p) {
        for (size_t i = 0; i < flushSeconds.size() && i < p.destinations.size(); ++i)
            p.destinations[i].elapsed += flushSeconds[i];
    });
}

// A partial written and closed is flushed with the rest of its drive in one step; one kept
// open is flushed on its own.
double OffloadEngine::Staged::Group::flushDrive(size_t i)
{
    const double start = monotonicSeconds();
    const UniqueFd *wholeDrive = nullptr;
    size_t closed = 0;
    // Counts this drive's closed partials and remembers one of their folders. Any of them will do,
    // since syncfs works on the whole file system the folder is on.
    for (Staged *f : live)
        if (int(i) < destsOf(f) && f->dest[i].kind == Kind::writing && !f->dest[i].fd && f->dest[i].folder) {
            wholeDrive = f->dest[i].folder.get();
            ++closed;
        }
    // A few closed partials are flushed each by itself: the drive's own flush would also
    // wait for every other file written to it meanwhile, the next copies included.
    if (closed <= kFlushEachUpTo) {
        for (Staged *f : live) {
            if (int(i) >= destsOf(f) || f->dest[i].kind != Kind::writing || f->dest[i].fd || !f->dest[i].folder)
                continue;
            Staged::Dest &d = f->dest[i];
            // fsync covers the file's written pages, not just those of the descriptor it is given,
            // so a partial that was closed can be flushed through a new one.
            UniqueFd reopened(::openat(d.folder->get(), fsName(f->partialName).constData(),
                                       O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!reopened || ::fsync(reopened.get()) != 0)
                d.flushError = errno;
        }
        // Keeps the flush of the whole drive from running too: three closed partials mean three
        // fsync calls, ten mean a single syncfs.
        wholeDrive = nullptr;
    }
    int driveError = 0;
    if (wholeDrive) {
        // syncfs refuses an O_PATH descriptor, so the folder is opened again for reading.
        auto readable = openReadableFolderAt(wholeDrive->get(), u"."_s);
        if (!readable)
            driveError = readable.error().code;
        else if (::syncfs(readable->get()) != 0)
            driveError = errno;
    }
    for (Staged *f : live) {
        if (int(i) >= destsOf(f) || f->dest[i].kind != Kind::writing)
            continue;
        Staged::Dest &d = f->dest[i];
        // A partial kept open has to be closed here even when its flush fails; the read-back opens
        // it by name again. A failed syncfs can't say which file it hit, so it counts against each
        // closed partial of the drive.
        if (d.fd) {
            if (fsync(d.fd.get()) != 0)
                d.flushError = errno;
            d.fd.reset();
        } else if (driveError != 0) {
            d.flushError = driveError;
        }
    }
    // A copy already there may hold pages a writer left in memory, which a read takes
    // from memory: they go to the drive first, and a drive that can't take them can't
    // prove the copy.
    for (Staged *f : live) {
        if (int(i) >= destsOf(f) || f->dest[i].kind != Kind::existing)
            continue;
        Staged::Dest &d = f->dest[i];
        UniqueFd existing(::openat(d.folder->get(), fsName(lastComponent(f->finalURLs[int(i)])).constData(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        d.flushError = existing ? writeOutPages(existing.get()) : errno;
    }
    return monotonicSeconds() - start;
}

// A copy its drive could not flush is given up; the drive must still be there to say so.
Result<void, EngineError> OffloadEngine::Staged::Group::recordFlushFailures()
{
    // The drives' threads left only numbers in flushError, because one file's list of failures is
    // shared by all its copies. The texts are added here, after the threads have ended.
    for (Staged *f : live) {
        for (int i = 0; i < destsOf(f); ++i) {
            Staged::Dest &d = f->dest[size_t(i)];
            if ((d.kind != Kind::writing && d.kind != Kind::existing) || d.flushError == 0)
                continue;
            if (auto c = drives[size_t(i)].check(); !c)
                return c.error();
            const QString text = systemErrorText(d.flushError);
            f->destFailure(i, d.kind == Kind::writing ? u"落盘失败（"_s + text + u"）"_s
                                                      : u"无法校验已存在的文件（"_s + text + u"）"_s);
            d.kind = Kind::failed;
            d.flushError = 0;
        }
    }
    return {};
}

// Every copy read back from its drive, each through the backup folder checked when the copy
// was made, never by its path; the drives at once, the files of a drive in turn.
void OffloadEngine::Staged::Group::readBackDrives()
{
    // Called once per group on the calling thread, before a drive is read: partials by their
    // temporary paths, existing copies by their final ones.
    if (engine.m_beforeReadBack) {
        std::vector<QString> paths;
        for (Staged *f : live)
            for (int i = 0; i < destsOf(f); ++i) {
                const Staged::Dest &d = f->dest[size_t(i)];
                if (d.kind == Kind::writing)
                    paths.push_back(d.tmp);
                else if (d.kind == Kind::existing)
                    paths.push_back(f->finalURLs[i]);
            }
        engine.m_beforeReadBack(paths);
    }
    parallelFor(drives.size(), [&](size_t i) { readBackDrive(i); });
}

void OffloadEngine::Staged::Group::readBackDrive(size_t i)
{
    std::vector<Staged *> order;
    for (Staged *f : live)
        if (int(i) < destsOf(f) && (f->dest[i].kind == Kind::writing || f->dest[i].kind == Kind::existing))
            order.push_back(f);
    if (order.empty())
        return;
    // The group is flushed and each of its pages is read back once: one drop of a FUSE
    // drive's device cache puts every read-back of the group on the medium.
    // Where this user can't drop it, the copies there are compared but not proven.
    if (QString device; !dropDeviceCache(order.front()->dest[i].folder->get(), &device) && i < engine.m_cacheStands.size())
        engine.m_cacheStands[i] = device;
    // A copy larger than what is asked ahead is read with O_DIRECT in large requests: no
    // page is filled, copied and dropped again. A FUSE daemon answers direct reads one small
    // request at a time, so there the kernel reads ahead.
    const bool direct = !onFuseDrive(order.front()->dest[i].folder->get());
    // The next copies are asked of the drive ahead of their turn, as the card's files are:
    // the drive always has requests to serve, never one small file at a time.
    struct Pending {
        // A reader that has been asked ahead, an error to report at its turn, or the mark for
        // direct reading. asked is what the entry takes of the byte limit, and stays 0 for the
        // last two.
        std::optional<AheadReader> reader;
        QString error;
        int64_t asked = 0;
        bool directly = false;   // opened at its turn, for direct reads
    };
    std::deque<Pending> ahead;
    size_t next = 0;
    int64_t aheadBytes = 0;
    auto askAhead = [&] {
        // ahead runs in step with order, so its front belongs to the file whose turn is next. An
        // empty queue has no bytes outstanding, so at least one entry is added while files remain,
        // and front() below finds one. With copies of 3 MiB, three are queued: the third is let in
        // at 6 and brings the total to 9.
        while (next < order.size() && ahead.size() < kReadBackAheadFiles && aheadBytes < kReadBackAheadBytes) {
            const Staged *g = order[next++];
            const Staged::Dest &d = g->dest[i];
            const QString name = d.kind == Kind::writing ? g->partialName : lastComponent(g->finalURLs[int(i)]);
            Pending p;
            if (direct && g->item->size > kReadBackAheadBytes) {
                p.directly = true;
            } else if (auto opened = AheadReader::openAt(d.folder->get(), name, AheadReader::DeviceCache::dropped)) {
                p.asked = std::min(g->item->size, kReadBackAheadBytes);
                opened->readAhead(off_t(p.asked));
                p.reader.emplace(std::move(*opened));
            } else {
                p.error = opened.error().text();
            }
            aheadBytes += p.asked;
            ahead.push_back(std::move(p));
        }
    };
    askAhead();
    for (Staged *f : order) {
        Pending turn = std::move(ahead.front());
        ahead.pop_front();
        aheadBytes -= turn.asked;
        // Refilled before this copy is read, so the drive can work on the next ones while this one
        // is hashed.
        askAhead();
        Staged::Dest &d = f->dest[i];
        if (!turn.directly && !turn.reader) {
            d.readBack = Result<uint64_t>(OffloadError::invalid(turn.error));
            continue;
        }
        d.readBack = readBackDigest(*f, i, turn.reader ? &*turn.reader : nullptr);
        // The remaining copies are left without a result. proveGroup looks for a cancel before it
        // judges, so they are not mistaken for checked ones.
        if (!*d.readBack && d.readBack->error().kind == OffloadError::Kind::cancelled)
            return;
    }
}

Result<uint64_t> OffloadEngine::Staged::Group::readBackDigest(Staged &f, size_t i, AheadReader *askedAhead)
{
    const Staged::Dest &d = f.dest[i];
    // Reading back counts as one pass over the file however many drives take part, so each adds
    // only its part: with two copies, a chunk of 4 MiB moves the work by 2 MiB per drive. The
    // kinds don't change while the drives read, so each thread finds the same number; what the
    // division drops is made up in fileDone.
    int64_t share = 0;
    for (const Staged::Dest &other : f.dest)
        share += other.kind == Kind::writing || other.kind == Kind::existing;
    share = std::max<int64_t>(1, share);
    // A small file needs no buffer of a clip's size.
    const size_t chunk = size_t(std::clamp<int64_t>(f.item->size + 4096, 64 * 1024, int64_t(kReadBackChunk)));
    const auto onBytes = [&, i](int64_t n, double seconds) {
        engine.mutate(false, {}, [&](Progress &p) {
            f.counted += n / share;
            if (f.shown)
                p.doneWork += n / share;
            if (i < p.destinations.size()) {
                p.destinations[i].processedBytes += n;
                p.destinations[i].elapsed += seconds;
            }
        });
    };
    if (askedAhead)
        return engine.hashFile(*askedAhead, chunk, onBytes);
    const QString name = d.kind == Kind::writing ? f.partialName : lastComponent(f.finalURLs[int(i)]);
    auto opened = UncachedReader::openAt(d.folder->get(), name, DeviceCache::dropped);
    if (!opened)
        return OffloadError::invalid(opened.error().text());
    return engine.hashFile(*opened, f.item->size, chunk, onBytes);
}

// Only a copy that reads back the source digest stays in the race.
Result<void, EngineError> OffloadEngine::Staged::Group::judgeReadBacks()
{
    std::optional<EngineError> gone;
    for (Staged *f : live) {
        for (int i = 0; i < destsOf(f); ++i) {
            Staged::Dest &d = f->dest[size_t(i)];
            if ((d.kind != Kind::writing && d.kind != Kind::existing) || !d.readBack)
                continue;
            const bool partial = d.kind == Kind::writing;
            // Taken out of the copy first, so a result is judged once and can't be met again in a
            // later attempt.
            const Result<uint64_t> outcome = std::move(*d.readBack);
            d.readBack.reset();
            if (!outcome) {
                // A read error may only mean that the drive has gone. The other copies are still
                // judged, and the run pauses after the loop.
                auto present = presentOrGone(drives[size_t(i)], gone);
                if (!present)
                    return std::move(present).error();
                if (!*present)
                    continue;
                const QString message = outcome.error().errorDescription();
                f->destFailure(i, partial ? u"回读失败（"_s + message + u"）"_s : u"无法校验已存在的文件（"_s + message + u"）"_s);
                d.kind = Kind::failed;
            } else if (*outcome != f->digest) {
                f->destFailure(i, partial ? u"回读校验不一致，已删除损坏的副本"_s : u"已存在的同名文件内容与源不一致，未覆盖"_s);
                d.kind = Kind::failed;
            }
        }
    }
    if (gone)
        return *gone;
    return {};
}

// A backup folder deleted and made again since its copies were made is not where the copies
// would be published: each folder must still be the one at its path.
Result<void, EngineError> OffloadEngine::Staged::Group::confirmFoldersUnchanged()
{
    // Files of one folder may share its descriptor, so each pair of drive and folder is looked at
    // once, not once per file.
    std::vector<std::pair<int, const UniqueFd *>> seen;
    for (Staged *f : live) {
        for (int i = 0; i < destsOf(f); ++i) {
            Staged::Dest &d = f->dest[size_t(i)];
            if (d.kind != Kind::writing
                || std::find(seen.begin(), seen.end(), std::make_pair(i, (const UniqueFd *)d.folder.get())) != seen.end())
                continue;
            seen.emplace_back(i, d.folder.get());
            const QString folder = folderOf(f->finalURLs[i]);
            // Opened afresh by its path and compared with the folder held since the copy was made.
            // Different device or inode numbers mean that the path now leads to another folder,
            // and a rename in the held one would put the copy where nobody looks.
            auto now = drives[size_t(i)].openBackupFolder(folder, false);
            struct stat held {}, current {};
            const bool same = now && ::fstat(d.folder->get(), &held) == 0 && ::fstat(now->get(), &current) == 0
                && held.st_dev == current.st_dev && held.st_ino == current.st_ino;
            if (same)
                continue;
            if (!now && isDisconnected(now.error()))
                return std::move(now).error();
            if (auto c = drives[size_t(i)].check(); !c)
                return c.error();
            // The pair is in seen and won't come up again, so the other partials in the same
            // folder have to be failed here as well.
            for (Staged *g : live)
                if (i < destsOf(g) && g->dest[size_t(i)].folder == d.folder && g->dest[size_t(i)].kind == Kind::writing) {
                    g->destFailure(i, u"备份目录不可用或已被更换："_s + folder);
                    g->dest[size_t(i)].kind = Kind::failed;
                }
        }
    }
    return {};
}

// In card order: one rename that never replaces a file already there.
Result<void, EngineError> OffloadEngine::Staged::Group::publish()
{
    std::vector<const UniqueFd *> folders;
    for (Staged *f : live) {
        for (int i = 0; i < destsOf(f); ++i) {
            Staged::Dest &d = f->dest[size_t(i)];
            if (d.kind != Kind::writing)
                continue;
            const int folder = d.folder->get();
            // Dates are set before the rename, so the file appears under its final name complete.
            restoreTimestamps(f->partialName, folder, *f->item);
            auto renamed = renameNoReplace(folder, f->partialName, lastComponent(f->finalURLs[i]));
            if (!renamed) {
                if (auto c = drives[size_t(i)].check(); !c)
                    return c.error();
                f->destFailure(i, u"无法完成文件（"_s + renamed.error().text() + u"）"_s);
                d.kind = Kind::failed;
                continue;
            }
            // The partial's path no longer exists after the rename, so it must not stay in the map
            // of leftovers.
            f->partials.erase(i);
            f->didCopy = true;
            if (std::find(folders.begin(), folders.end(), d.folder.get()) == folders.end())
                folders.push_back(d.folder.get());
        }
        // Covers copies that were already there and matched, as well as new ones.
        for (int i = 0; i < destsOf(f); ++i)
            f->verifiedOn[size_t(i)] = f->dest[size_t(i)].kind != Kind::failed;
        f->finish();
        // Marks the file as finished for a repeated attempt: if a later rename meets a missing
        // drive, proveGroup leaves this one out the next time.
        f->published = true;
    }
    // The names of a group go to the drive together; the run's last flush covers a lone file.
    if (live.size() > 1)
        for (const UniqueFd *folder : folders)
            if (auto readable = openReadableFolderAt(folder->get(), u"."_s))
                (void)fsync(readable->get());
    return {};
}

// The order carries the proof. Reading back before the flush could be answered from memory, and
// renaming before the verdict would show an unproven copy under its final name. An error on the
// way leaves the files not yet published as partials, to be staged again. Settled and published
// files are left out of live.
Result<void, EngineError> OffloadEngine::proveGroup(std::span<Staged *const> group, const VolumeRoot &sourceVolume,
                                                    const std::vector<VolumeRoot> &destinationVolumes)
{
    Staged::Group proof{*this, destinationVolumes, {}};
    for (Staged *f : group)
        if (!f->settled && !f->published)
            proof.live.push_back(f);

    proof.flushDrives();
    if (auto c = proof.recordFlushFailures(); !c)
        return c;
    proof.readBackDrives();
    // Nothing is judged on a volume that went away meanwhile.
    if (auto c = checkCancelled(); !c)
        return EngineError(c.error());
    if (auto c = checkInPlace(sourceVolume, destinationVolumes); !c)
        return c;
    if (auto c = proof.judgeReadBacks(); !c)
        return c;
    if (auto c = proof.confirmFoldersUnchanged(); !c)
        return c;
    return proof.publish();
}

Result<FileRecord, EngineError> OffloadEngine::processFile(const Item &item, const VolumeRoot &sourceVolume,
                                                           const std::vector<VolumeRoot> &destinationVolumes,
                                                           const QStringList &finalURLs, const OffloadOptions &options,
                                                           std::span<std::byte> buffer, const QString &tmpTag,
                                                           std::map<int, QString> &partials, QStringList &failures,
                                                           bool &didCopy, std::vector<bool> *verifiedOn)
{
    Staged file;
    file.item = &item;
    file.finalURLs = finalURLs;
    // The form sweepFolder searches for, and the ending Walker passes over: a partial left by a
    // crash is recognised later and is not taken for material.
    file.partialName = ".qor-"_L1 + tmpTag + partialSuffix;
    file.partials = std::move(partials);
    file.failures = std::move(failures);
    file.didCopy = didCopy;
    // Set to false up front, so that a return on an error or a settled file does not leave an
    // earlier attempt's answers standing.
    if (verifiedOn)
        verifiedOn->assign(size_t(std::min<qsizetype>(qsizetype(destinationVolumes.size()), finalURLs.size())), false);
    // Hands the collected state back to the caller on each way out, errors included. Without it a
    // pause in the middle would lose the failures so far and the names of partials still on the
    // drives.
    struct GiveBack {
        Staged &file;
        std::map<int, QString> &partials;
        QStringList &failures;
        bool &didCopy;
        ~GiveBack()
        {
            partials = std::move(file.partials);
            failures = std::move(file.failures);
            didCopy = file.didCopy;
        }
    } giveBack{file, partials, failures, didCopy};

    auto openFolder = [&](int i, const QString &folder) -> Result<std::shared_ptr<UniqueFd>, EngineError> {
        auto fd = destinationVolumes[size_t(i)].openBackupFolder(folder, false);
        if (!fd)
            return std::move(fd).error();
        return std::make_shared<UniqueFd>(std::move(*fd));
    };
    // A lone file is flushed through its own descriptors; flushing a whole drive for it would wait
    // for everything else written there.
    const std::vector<bool> keepOpen(destinationVolumes.size(), true);
    if (auto staged = stageFile(file, sourceVolume, destinationVolumes, options, buffer, openFolder, keepOpen); !staged)
        return std::move(staged).error();
    if (!file.settled) {
        Staged *one = &file;
        if (auto proven = proveGroup(std::span<Staged *const>(&one, 1), sourceVolume, destinationVolumes); !proven)
            return std::move(proven).error();
        if (verifiedOn)
            *verifiedOn = file.verifiedOn;
    }
    return file.record;
}

// ---- Pre-flight checks --------------------------------------------------------------------------

namespace {

// Accepts a single path component. For a subpath each part is tested, and since an empty part is
// refused, "A//B" and a leading or trailing slash are refused too.
bool isUsableFolderName(const QString &name)
{
    return !name.isEmpty() && name != "."_L1 && name != ".."_L1 && !name.contains(u'/') && !name.contains(u':')
        && !name.contains(QChar(0));
}

// The path with symbolic links resolved and "." and ".." folded away; the path itself
// (standardised) when it can't be resolved.
QString resolvedPath(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// Where a folder stands as the file system sees it, from "/" down to path: each folder on the
// way that exists by its device and inode numbers, each below the deepest existing one by that
// one's numbers and the key of the rest. One folder reached by two paths (a bind mount, a
// second mount of one drive) has one identity, which plain path keys can't see.
std::vector<QString> identityChain(const QString &path)
{
    std::vector<QString> chain;
    QString anchor, rest, walked;
    const QStringList parts = QDir::cleanPath(path).split(u'/', Qt::SkipEmptyParts);
    for (qsizetype k = -1; k < parts.size(); ++k) {
        if (k >= 0)
            walked += u'/' + parts[k];
        struct stat st {};
        // The first round, k = -1, stands for "/". Once a part is missing, rest is no longer empty
        // and everything below is added by name. With /mnt/a existing, /mnt/a/new/x gives the
        // numbers of "/", "/mnt" and "/mnt/a", then those of "a" with "/new" and with "/new/x".
        if (rest.isEmpty() && ::stat(fsName(walked.isEmpty() ? u"/"_s : walked).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            anchor = QString::number(st.st_dev) + u':' + QString::number(st.st_ino);
            chain.push_back(anchor);
        } else {
            rest += u'/' + OffloadEngine::pathKey(parts[k]);
            chain.push_back(anchor + rest);
        }
    }
    return chain;
}

// The last element is the folder itself. If it stands anywhere in the other chain, the folder is
// the other one or lies above it. Chains must not be empty, which identityChain ensures by always
// entering the root.
bool chainsOverlap(const std::vector<QString> &a, const std::vector<QString> &b)
{
    return std::find(b.begin(), b.end(), a.back()) != b.end() || std::find(a.begin(), a.end(), b.back()) != a.end();
}

// Bytes a manifest's file name adds to the card's folder name: "0001_" … "_2024-05-01_093000Z.mhl"
// for ASC MHL, which leaves room for MHL 1.1's "_2024-05-01_093000-NNNN.mhl" as well.
constexpr qsizetype kManifestNameExtra = 28;
// Counted in bytes, not characters: a folder name of 227 bytes still fits and one of 228 does not.
// At three UTF-8 bytes per Chinese character that allows 75 of them.
constexpr qsizetype kMaxNameBytes = 255;

} // namespace

// For comparing, not for opening files. Composed and decomposed accents give one key, and so do
// names that differ in case, even on a drive that would keep them apart: there a conflict is
// reported rather than overlooked.
QString OffloadEngine::pathKey(const QString &path)
{
    return path.normalized(QString::NormalizationForm_C).toLower();
}

bool OffloadEngine::keysOverlap(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    // The slash makes the test work on whole components, so "/a/card" overlaps "/a/card/x" but not
    // "/a/card2".
    const QString aDir = a.endsWith(u'/') ? a : a + u'/';
    const QString bDir = b.endsWith(u'/') ? b : b + u'/';
    return a.startsWith(bDir) || b.startsWith(aDir);
}

Result<void> OffloadEngine::validate(const SourceSpec &source, const QStringList &destinations)
{
    return validateBatch({source}, destinations);
}

// Looks and changes nothing, and returns the first problem it meets. An empty list of sources is
// fine whatever the destinations. With destinationsMayBeMade a destination may be missing, and the
// nearest folder above it must exist and be writable instead.
Result<void> OffloadEngine::validateBatch(const std::vector<SourceSpec> &sources, const QStringList &destinations,
                                          bool destinationsMayBeMade)
{
    if (sources.empty())
        return {};
    if (destinations.isEmpty())
        return OffloadError::invalid(u"请至少添加一个备份目的地"_s);

    for (const SourceSpec &s : sources) {
        if (!QFileInfo(s.root).isDir())
            return OffloadError::invalid(u"找不到源素材卡“"_s + s.cardName + u"”："_s + s.root);
        if (!isUsableFolderName(s.folderName()))
            return OffloadError::invalid(u"素材卡文件夹名无效：“"_s + s.cardName + u"”"_s);

        if (s.subpath) {
            const QStringList parts = s.subpath->split(u'/');
            if (!std::all_of(parts.begin(), parts.end(), isUsableFolderName))
                return OffloadError::invalid(u"“"_s + s.cardName + u"” 的备份子路径无效："_s + *s.subpath);
        }
    }

    // A set keeps equal keys once, so fewer keys than cards means that two cards would share a
    // backup folder.
    std::set<QString> relKeys;
    for (const SourceSpec &s : sources)
        relKeys.insert(pathKey(s.relativePath()));
    if (relKeys.size() != sources.size()) {
        QStringList all;
        for (const SourceSpec &s : sources)
            all.append(s.relativePath());
        return OffloadError::invalid(u"多张卡的备份文件夹不能相同（不区分大小写）："_s + all.join(u"、"_s));
    }

    // Two views of each place, since each sees what the other misses: the key finds names that
    // differ in case or accents, the chain finds one folder reached through two mounts.
    std::vector<QString> sourceKeys;
    std::vector<std::vector<QString>> sourceChains;
    for (const SourceSpec &s : sources) {
        sourceKeys.push_back(pathKey(resolvedPath(s.root)));
        sourceChains.push_back(identityChain(resolvedPath(s.root)));
    }

    std::vector<QString> destinationKeys;
    std::vector<std::vector<QString>> destinationChains;
    std::vector<QString> backupKeys;
    std::vector<std::vector<QString>> backupChains;
    for (const QString &destination : destinations) {
        // A folder still to be made stands below the nearest one that exists.
        QString existing = QDir::cleanPath(destination), rest;
        if (destinationsMayBeMade)
            while (!QFileInfo::exists(existing) && existing != u"/"_s && !existing.isEmpty()) {
                const QFileInfo parts(existing);
                // Parts are put back in front as the loop climbs: for "/mnt/d/new/day1" with only
                // "/mnt/d" there, rest becomes "day1", then "new/day1".
                rest = rest.isEmpty() ? parts.fileName() : parts.fileName() + u'/' + rest;
                existing = parts.path();
            }
        if (!QFileInfo(existing).isDir())
            return OffloadError::invalid(u"目的地不存在："_s + destination);
        if (::access(fsName(existing).constData(), W_OK) != 0)
            return OffloadError::invalid(u"目的地不可写："_s + destination);
        const QString resolved = rest.isEmpty() ? resolvedPath(existing) : joinPath(resolvedPath(existing), rest);
        // The drive named by the path is hidden under another mount, whichever the table lists
        // first: what would be written lands on the cover (memory, for a tmpfs), not on the drive.
        if (pathCovered(QDir::cleanPath(resolvedPath(existing))))
            return OffloadError::invalid(u"目的地所在的盘已被另一个挂载盖住："_s + destination);
        const QString key = pathKey(resolved);
        const std::vector<QString> chain = identityChain(resolved);
        const bool repeated = std::find(destinationKeys.begin(), destinationKeys.end(), key) != destinationKeys.end()
            || std::any_of(destinationChains.begin(), destinationChains.end(),
                           [&](const auto &earlier) { return earlier.back() == chain.back(); });
        if (repeated)
            return OffloadError::invalid(u"目的地重复："_s + destination);
        destinationKeys.push_back(key);
        destinationChains.push_back(chain);

        for (size_t k = 0; k < sources.size(); ++k) {
            const SourceSpec &s = sources[k];
            // Tested against each source, not just its own, and against the backup folders
            // accepted so far, on this destination and on earlier ones. It joins those lists only
            // after passing, so it is not compared with itself.
            const QString backup = s.backupFolder(resolved);
            const QString backupKey = pathKey(backup);
            const std::vector<QString> backupChain = identityChain(backup);
            for (size_t j = 0; j < sourceKeys.size(); ++j)
                if (keysOverlap(backupKey, sourceKeys[j]) || chainsOverlap(backupChain, sourceChains[j]))
                    return OffloadError::invalid(u"“"_s + s.cardName + u"” 的备份文件夹会和源素材卡重叠："_s + backup);
            for (size_t j = 0; j < backupKeys.size(); ++j)
                if (keysOverlap(backupKey, backupKeys[j]) || chainsOverlap(backupChain, backupChains[j]))
                    return OffloadError::invalid(u"“"_s + s.cardName + u"” 的备份文件夹会和另一个备份目录重叠："_s + backup);
            if (auto c = checkExistingFolders(resolved, s.relativePath()); !c)
                return c;
            backupKeys.push_back(backupKey);
            backupChains.push_back(backupChain);
        }
    }
    // Last, as the folder itself may be fine: its manifest would still have no name.
    for (const SourceSpec &s : sources)
        if (QFile::encodeName(s.folderName()).size() + kManifestNameExtra > kMaxNameBytes)
            return OffloadError::invalid(u"素材卡名太长，哈希清单的文件名会超过 255 字节：“"_s + s.cardName + u"”"_s);
    return {};
}

// Goes down path one part at a time with lstat, so a link on the way is seen as a link and
// refused. The first part that does not exist ends the test, as nothing can lie below it.
Result<void> OffloadEngine::checkExistingFolders(const QString &in, const QString &path)
{
    QString current = in;
    for (const QString &part : path.split(u'/')) {
        current = joinPath(current, part);
        struct stat st {};
        if (::lstat(fsName(current).constData(), &st) != 0) {
            if (errno == ENOENT)
                return {};   // the rest is made by the run
            return OffloadError::invalid(u"无法检查备份目录："_s + current + u"（"_s + systemErrorText(errno) + u"）"_s);
        }
        if (!S_ISDIR(st.st_mode))
            return OffloadError::invalid(u"备份目录不是普通文件夹："_s + current);
    }
    return {};
}

OffloadEngine::SpaceNeed &OffloadEngine::SpaceNeed::operator+=(const SpaceNeed &more)
{
    bytes += more.bytes;
    inodes += more.inodes;
    backupFolders += more.backupFolders;
    return *this;
}

// Counts what would have to be created in backupFolder. A file already at its path needs nothing,
// whatever its size, since it is not overwritten. Each missing file or folder takes an inode.
// provision picks files by their position in the scan; without it they all count, and positions
// past its end do not.
OffloadEngine::SpaceNeed OffloadEngine::spaceNeeded(const ScanResult &card, const QString &backupFolder,
                                                    const std::vector<bool> *provision)
{
    SpaceNeed need;
    need.backupFolders = 1;
    for (size_t k = 0; k < card.files.size(); ++k) {
        if (provision && (k >= provision->size() || !(*provision)[k]))
            continue;
        if (!QFileInfo::exists(joinPath(backupFolder, card.files[k].relPath))) {
            need.bytes += card.files[k].size;
            ++need.inodes;
        }
    }
    for (const QString &dir : card.dirs)
        if (!QFileInfo::exists(joinPath(backupFolder, dir)))
            ++need.inodes;
    return need;
}

// An empty text means there is room. The margins apply only when something has to be written, so a
// backup that is already complete passes on a full drive. Inodes are compared only where the file
// system tells how many are free.
QString OffloadEngine::spaceRefusal(const QString &volume, const SpaceNeed &need, const FreeSpace &space)
{
    if (need.bytes >= 1 && space.free < need.bytes + kSpaceMargin)
        return u"目的地空间不足："_s + volume + u" 需要 "_s + Fmt::bytes(need.bytes) + u"（另留 "_s
            + Fmt::bytes(kSpaceMargin) + u" 余量），仅剩 "_s + Fmt::bytes(space.free);
    const int64_t inodes = need.inodes + need.backupFolders * kInodeMargin;
    if (need.inodes >= 1 && space.freeInodes && *space.freeInodes < inodes)
        return u"目的地可新建的文件数不足："_s + volume + u" 需要 "_s + QString::number(inodes) + u" 个，仅剩 "_s
            + QString::number(*space.freeInodes) + u" 个"_s;
    return {};
}

// A place whose space can't be found out counts as full, so spaceRefusal turns it down as soon as
// bytes are needed. The mount point is returned as its name when there is one, else the path asked
// about.
OffloadEngine::FreeSpace OffloadEngine::freeSpace(const QString &at)
{
    auto space = volumeSpace(at);
    if (!space)
        return {at, 0, std::nullopt};
    return {space->mountPoint.isEmpty() ? at : space->mountPoint, std::max<int64_t>(0, space->freeBytes), space->freeInodes};
}

namespace {

// Removes the stale partials and claim records in the folder dirFd and below it. A subfolder
// that another process holds locked is the backup folder of a live run (or an ASC MHL writer's
// folder), whose partials are not stale: it is left alone. Links and other devices are never
// entered.
void sweepFolder(int dirFd, dev_t device)
{
    auto readable = openReadableFolderAt(dirFd, u"."_s);
    if (!readable)
        return;
    DIR *listing = fdopendir(readable->get());
    if (!listing)
        return;
    readable->release();
    std::unique_ptr<DIR, int (*)(DIR *)> owner(listing, closedir);
    // Names are gathered first and dealt with after the listing: removing entries while readdir is
    // under way leaves open which ones it still returns.
    std::vector<QByteArray> partials, folders;
    while (const dirent *e = readdir(listing)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        if (name.startsWith(".qor-") && name.endsWith(QByteArray(partialSuffixBytes)))
            partials.push_back(name);
        else
            folders.push_back(name);
    }
    for (const QByteArray &name : partials) {
        // A claim record of an interrupted publication first takes its empty placeholder with it.
        if (isClaimRecordName(QFile::decodeName(name)))
            recoverInterruptedClaim(dirFd, QFile::decodeName(name));
        else
            (void)::unlinkat(dirFd, name.constData(), 0);
    }
    for (const QByteArray &name : folders) {
        // Anything that is not a partial was put down as a folder. Plain files and links are
        // weeded out here, since the open fails for them.
        UniqueFd sub(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!sub || ::fstat(sub.get(), &st) != 0 || st.st_dev != device)
            continue;
        // The lock is only tried and let go at once, not kept while the folder is swept.
        // Subfolders alone are tested; the folder handed in is swept whoever holds it.
        if (::flock(sub.get(), LOCK_EX | LOCK_NB) != 0)
            continue;   // held: a live writer's folder
        ::flock(sub.get(), LOCK_UN);
        sweepFolder(sub.get(), device);
    }
}

} // namespace

Result<void, EngineError> OffloadEngine::sweepStalePartials(const QString &in, const VolumeRoot &on)
{
    auto swept = on.withBackupFolder(in, false, [&](int folder) {
        struct stat st {};
        if (::fstat(folder, &st) == 0)
            sweepFolder(folder, st.st_dev);
    });
    // A folder that can't be opened for another reason is no error, as leftovers are not worth
    // failing a run for. Only a missing drive is passed on, and the check at the end looks at the
    // drive once more.
    if (!swept && isDisconnected(swept.error()))
        return swept;
    return on.check();
}

// ---- Offload run ----------------------------------------------------------------------------------

int64_t OffloadEngine::doneWorkOfRun() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_prog.doneWork;
}

// Runs before anything in run() can fail, so no figures of an earlier run are left. startRun sets
// the times again, which keeps validation out of the active time. An empty entry in m_cacheStands
// means that the drive's cache gave no cause for doubt.
void OffloadEngine::resetForRun(ProgressCallback progress, size_t destinations)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_onProgress = std::move(progress);
    m_startedAt = m_clock.now();
    m_pausedAt.reset();
    m_pausedDuration = 0;
    m_copyStartedAt.reset();
    m_cacheStands.assign(destinations, QString());
    m_cardCacheStands.clear();
}

// Moves the records out of run, so it can be called once. Files the original record lists but the
// card lacks are added at the end as failed, which puts them in the same history as the rest.
std::vector<FileRecord> OffloadEngine::filesOf(Run &run)
{
    std::vector<FileRecord> files = std::move(run.records);
    files.reserve(run.scanned.files.size() + size_t(run.missing.size()));
    for (const QString &path : std::as_const(run.missing)) {
        FileRecord r;
        r.relPath = path;
        r.status = FileStatus::failed;
        r.error = u"源备份已损坏或与原始记录不符：缺少文件"_s;
        r.kind = MediaKinds::classify(path);
        files.push_back(std::move(r));
    }
    return files;
}

Result<void> OffloadEngine::writeManifests(Run &run, const OffloadOptions &options, CardRecord &record)
{
    // ASC MHL histories only ever record a card whose every file was verified.
    const bool anyFailed = std::any_of(record.files.begin(), record.files.end(),
                                       [](const FileRecord &f) { return f.status == FileStatus::failed; });
    // In this format a single failed file means that no manifest is written at all; the other
    // format goes on with a failed card.
    if (options.manifestFormat == ManifestFormat::ascMHL && anyFailed)
        return {};
    QStringList errors;
    for (size_t i = 0; i < run.destinationRoots.size(); ++i) {
        const CardRecord listed = run.listedOn(i, record);
        std::optional<QString> written, why;
        auto w = retryWhenConnected(Phase::finishing, std::nullopt, [&] {
            // The step may run again after a pause, and results of the interrupted attempt must
            // not be entered beside the new ones.
            written.reset();
            why.reset();
            return run.writeManifest(i, listed, written, why);
        });
        if (!w)
            return w.error();
        if (written)
            record.mhlFiles.append(*written);
        // A manifest that could not be written does not fail the run: the reason goes into the
        // record, and the other destinations still get theirs. A cancel, or an error that
        // retryWhenConnected passes on, does end it.
        if (why)
            errors.append(*why);
    }
    if (!errors.isEmpty())
        record.manifestErrors = errors;
    return {};
}

// A backup whose read-backs could not reach the medium is never called proven, nor is a file
// with a copy there.
void OffloadEngine::markNotReadBack(const Run &run, const SourceSpec &source, const OffloadOptions &options,
                                    CardRecord &record) const
{
    QStringList unread, unreadBackups;
    for (size_t i = 0; i < m_cacheStands.size() && i < size_t(run.backupFolders.size()); ++i)
        if (!m_cacheStands[i].isEmpty()) {
            unread.append(run.backupFolders[int(i)] + u"："_s + notReadBackText(m_cacheStands[i]));
            unreadBackups.append(run.backupFolders[int(i)]);
        }
    if (!unreadBackups.isEmpty()) {
        record.unreadDestinations = unreadBackups;
        // The status belongs to the file and not to one of its copies, so a single drive that
        // could not be read from the medium lowers each verified file. Failed ones keep their
        // status.
        for (FileRecord &f : record.files)
            if (f.ok())
                f.status = FileStatus::compared;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Matters only when a second read of the source was asked for; without one, no claim is
        // made about it.
        if (options.strictSourceReverify && !m_cardCacheStands.isEmpty())
            unread.append(source.root + u"："_s + notReadAgainText(m_cardCacheStands));
    }
    if (!unread.isEmpty())
        record.notReadBack = unread;
}

// A failed file does not make this fail: it stands in the record with its reason. An error is
// returned when the run as a whole can't go on, as with a cancel or a refused destination.
Result<CardRecord> OffloadEngine::run(const SourceSpec &source, const QStringList &destinations,
                                      const QString &projectName, const OffloadOptions &options,
                                      ProgressCallback progress)
{
    resetForRun(progress, size_t(destinations.size()));
    // Dated by the engine's clock, in UTC as the history and the manifests keep it.
    const QDateTime start = m_clock.date().toUTC();
    if (auto c = checkCancelled(); !c)
        return c.error();

    Run run(*this, source, destinations, options);
    if (auto c = run.checkExpectedHashes(); !c)
        return c.error();
    if (auto c = validate(source, destinations); !c)
        return c.error();
    if (auto c = run.makeRoots(); !c)
        return c.error();
    startRun(*run.sourceRoot, run.destinationRoots, std::move(progress));
    // No lock is kept on a drive that went away: it would keep the drive busy, and the drive
    // that comes back is another mount.
    m_onDisconnect = [&run] { run.locks.clear(); };
    // The hook refers to the local run, so it has to be gone before run is. Declared after run,
    // this object is destroyed before it, on each of the returns below.
    struct ForgetHook {
        std::function<void()> &hook;
        ~ForgetHook() { hook = nullptr; }
    } forget{m_onDisconnect};
    if (auto c = checkCancelled(); !c)
        return c.error();

    if (auto c = retryWhenConnected(Phase::scanning, std::nullopt, [&] { return run.scanSource(); }); !c)
        return c.error();
    if (auto c = run.checkCardLayout(); !c)
        return c.error();
    if (auto c = retryWhenConnected(Phase::scanning, std::nullopt, [&] { return run.prepareDestinations(); }); !c)
        return c.error();

    // Copying and reading back are two passes over the bytes, and the strict second read of the
    // card is a third. The bar would not add up if this disagreed with the steps actually taken.
    run.passes = options.strictSourceReverify ? 3 : 2;
    // Eight hex digits of a new UUID mark this run's partials, so they do not collide with those
    // an earlier run left in the same folder.
    run.tag = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    startCopying(run.fingerprint.totalBytes, run.passes, int64_t(run.scanned.files.size()) + run.missing.size());
    OffloadOptions fileOptions = options;
    // Only the copying gets the limited chunk size; the manifests and the record work from the
    // options as given. The buffer is made to the same size, so a chunk fills it.
    fileOptions.chunkSize = std::clamp(options.chunkSize, kMinChunk, kMaxChunk);
    AlignedBuffer buffer(size_t(fileOptions.chunkSize), kBufferAlignment);
    if (auto copied = run.copyAll(std::span<std::byte>(buffer.data(), buffer.size()), fileOptions); !copied)
        return copied.error();
    std::vector<FileRecord> files = filesOf(run);
    startFinishing(run.missing.size());
    // Before the record and the manifests are made, so that they do not speak of copies whose
    // names might not have reached the drives yet.
    if (auto c = retryWhenConnected(Phase::finishing, std::nullopt, [&] { return run.flushDestinations(); }); !c)
        return c.error();

    CardRecord record;
    record.end = m_clock.date().toUTC();
    record.id = QUuid::createUuid();
    record.projectName = projectName;
    record.cardName = run.cardName;
    record.sourcePath = source.root;
    record.destinations = run.backupFolders;
    record.start = start;
    // Taken from dates, not from a steady clock, so a clock set back during the run could give a
    // negative span; that is shown as 0.
    record.elapsedSeconds = std::max(0.0, double(start.msecsTo(record.end)) / 1000.0);
    record.files = std::move(files);
    record.totalBytes = run.fingerprint.totalBytes;
    record.strictVerify = options.strictSourceReverify;
    record.hostName = computerName();
    record.fingerprint = run.fingerprint;
    record.manifestFormat = options.manifestFormat;
    if (auto w = writeManifests(run, options, record); !w)
        return w.error();
    // Needs record.files in place and runs after the manifests, so the lowered status shows in the
    // returned record.
    markNotReadBack(run, source, options, record);

    if (auto c = retryWhenConnected(Phase::finishing, std::nullopt, [&] { return run.holdBackupFolders(Phase::finishing); }); !c)
        return c.error();
    return record;
}
