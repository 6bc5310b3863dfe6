#pragma once
// Copies one card to every destination at once and proves every copy by reading it back from
// the drive. One engine serves one card of one run; its lock guards only the cancel flag, the
// progress and the write-speed windows, and progress leaves through a callback called outside
// the lock, at most every 0.1 s unless forced. Also the card walk, the card fingerprint and
// the card listings that the application uses before any copy starts.
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "Models.h"
#include "Result.h"
#include "VolumeRoot.h"
#include "WriteSpeedWindow.h"

class TaskClock;

class OffloadEngine {
public:
    // ---- Card walk ----------------------------------------------------------------------------

    // One regular file found by the walk.
    struct Item {
        QString relPath;   // below the scanned root, "/"-joined, no leading or trailing "/"
        int64_t size = 0;
        std::optional<QDateTime> modDate;
        std::optional<QDateTime> createDate;
        // The same path in the file system's own bytes, as the walk found it; empty for an item
        // made by hand, which stands for relPath in UTF-8.
        QByteArray nativePath;

        QByteArray fsPath() const;
        // Whether relPath is the exact text of the name on the card. A name that is not UTF-8
        // has no such text: relPath then shows each stray byte as "\xFF", and no manifest or
        // history can name the file.
        bool nameIsText() const;
    };
    struct ScanResult {
        std::vector<Item> files;   // walk order
        // Folders entered, each before anything inside it; a folder whose path is not UTF-8
        // is walked but not listed, as no backup can name it.
        QStringList dirs;
    };
    // Fails to end a walk (the run's and the verifier's cancel tests).
    using CancellationCheck = std::function<Result<void>()>;
    // Answers whether the caller's task was cancelled (fingerprint and preview).
    using IsCancelled = std::function<bool()>;

    // Entry names never listed or entered, at any depth.
    static const std::set<QString> &skippedNames();

    // The one walk of a card folder: depth first, each folder's entries in the name order of
    // compareNames, skipping the names above, "._*", "*.qor-partial", the excluded relative
    // paths, symbolic links and anything that is neither a folder nor a regular file. Any
    // listing or status failure ends the walk with no partial list. A name of known that its
    // folder lists as a regular file is passed over unlooked-at, as the caller reads it anyway.
    static Result<ScanResult> scan(const QString &root, const std::set<QString> &excluding = {},
                                   const CancellationCheck &checkCancellation = {},
                                   const std::set<QString> &known = {});
    // The walk's name order: case ignored, runs of digits by value (clip2 before clip10), the
    // same for every process locale; names equal that way fall back to code-point order.
    static int compareNames(const QString &a, const QString &b);
    // A file system name as text: valid UTF-8 as it stands, each byte that is no part of
    // valid UTF-8 as "\x" and two upper-case hex digits.
    static QString displayName(QByteArrayView native);

    struct Measure {
        int64_t count = 0;
        int64_t bytes = 0;
    };
    // Fails like a failed walk when isCancelled answers true on the way.
    static std::optional<Measure> measure(const QString &root, const IsCancelled &isCancelled = {});

    // The card at `at`, walked; fails when the card was pulled or swapped meanwhile.
    static Result<CardFingerprint, EngineError> fingerprint(const QString &at, const IsCancelled &isCancelled = {});
    // Paths in plain UTF-8 byte order, each fed as its 64-bit big-endian length, its bytes and
    // its 64-bit big-endian size into xxHash64; contents and dates take no part.
    static CardFingerprint fingerprint(const std::vector<Item> &of, const std::optional<QUuid> &volumeUUID);

    struct Preview {
        QStringList videos;   // walk order
        int64_t other = 0;
    };
    static Result<Preview> previewFiles(const QString &root, const IsCancelled &isCancelled = {});

    // ---- Progress -----------------------------------------------------------------------------

    enum class Phase { scanning, copying, paused, finishing };

    struct DestinationProgress {
        QString path;
        QString name;
        int64_t processedBytes = 0;   // written plus read back, whole run
        double elapsed = 0;           // seconds writing, flushing and reading back
        double bytesPerSecond = 0;    // current write speed
    };

    struct Progress {
        Phase phase = Phase::scanning;
        int64_t totalWork = 0;
        int64_t doneWork = 0;
        int64_t totalBytes = 0;
        int64_t fileCount = 0;
        int64_t fileIndex = 0;
        QString currentFile;
        int64_t failedCount = 0;
        std::vector<DestinationProgress> destinations;
        std::optional<QString> pauseReason;
        double activeElapsed = 0;
        int64_t sequence = 0;   // grows by one per emitted snapshot; keep only growing ones

        // Share of the card done, 0 to 1.
        double fraction() const;
    };
    using ProgressCallback = std::function<void(const Progress &)>;

    // ---- Per-file copy ------------------------------------------------------------------------

    struct WriteResult {
        int64_t bytes = 0;
        double elapsed = 0;   // seconds spent in write calls
        int error = 0;        // errno of the failing write, 0 when every byte went out
    };
    // Writes the whole buffer, repeating on EINTR; a write of 0 bytes ends with EIO.
    static WriteResult writeAll(int fd, const void *buf, size_t count);

    // Copies in flight are named ".qor-<tag>.qor-partial" beside their final name.
    static constexpr QLatin1String partialSuffix{".qor-partial"};

    // xxHash64 of a file read from the drive, never from the page cache: 16 lowercase digits.
    static Result<QString> hashFile(const QString &at);

    // ---- Pre-flight checks ----------------------------------------------------------------------

    // Refuses, with the first failing check's message, a batch whose cards or destinations
    // would make the copy unsafe or ambiguous: a missing card, an unusable card name or
    // subpath, two cards in one backup folder, a missing, read-only or repeated destination, a
    // backup folder overlapping a card or another backup folder, or a non-folder in the way.
    // Paths are compared by pathKey. No source at all passes. With destinationsMayBeMade, a
    // destination not made yet passes when the nearest folder above it that exists is a
    // writable folder: the caller checks before it makes anything.
    static Result<void> validateBatch(const std::vector<SourceSpec> &sources, const QStringList &destinations,
                                      bool destinationsMayBeMade = false);
    static Result<void> validate(const SourceSpec &source, const QStringList &destinations);

    // Canonical composition, then lower case: two paths a case-insensitive volume would merge
    // have equal keys.
    static QString pathKey(const QString &path);
    // Equal keys, or one key a folder inside the other.
    static bool keysOverlap(const QString &a, const QString &b);

    struct FreeSpace {
        QString volume;   // mount point holding the folder, or the folder itself when unknown
        int64_t free = 0;
        // Files and folders that may still be made; none where the filesystem counts none.
        std::optional<int64_t> freeInodes;
    };
    // Never fails: a volume that can't be asked has 0 free bytes.
    static FreeSpace freeSpace(const QString &at);
    // Space kept free on every destination volume beyond what the card needs.
    static constexpr int64_t kSpaceMargin = 64 * 1024 * 1024;
    // Inodes a backup folder needs beyond the card's files and folders: its manifest, the
    // ascmhl folder with its chain, and the temporary names they are published from.
    static constexpr int64_t kInodeMargin = 8;
    // What copies still need of one volume: the bytes and the files and folders not in place
    // yet, and how many backup folders they go to.
    struct SpaceNeed {
        int64_t bytes = 0;
        int64_t inodes = 0;
        int64_t backupFolders = 0;
        SpaceNeed &operator+=(const SpaceNeed &more);
    };
    // A card's need in one backup folder: the files (those of provision, when given) and
    // folders of the walk whose final path is not there yet, so a resumed copy needs only
    // what is missing.
    static SpaceNeed spaceNeeded(const ScanResult &card, const QString &backupFolder,
                                 const std::vector<bool> *provision = nullptr);
    // The one space rule, for the start's refusal and the set-up's warning alike: a volume
    // takes a need when it keeps kSpaceMargin free beyond the bytes, and where the file system
    // counts inodes, kInodeMargin per backup folder beyond the files and folders. Empty when it
    // does; else the refusal, with the margin in its words.
    static QString spaceRefusal(const QString &volume, const SpaceNeed &need, const FreeSpace &space);

    // ---- Offload run ----------------------------------------------------------------------------

    // Copies one card into its backup folder on every destination, verifies every copy,
    // flushes the drives and writes one manifest per backup folder. A failed file is a failed
    // record, not an error; a vanished drive pauses until the very same folder on the very
    // same volume is back. Blocks the calling thread; one run per engine.
    Result<CardRecord> run(const SourceSpec &source, const QStringList &destinations, const QString &projectName,
                           const OffloadOptions &options, ProgressCallback progress = {});

    // Reads chunkSize bytes per read, limited to this range.
    static constexpr int64_t kMinChunk = 64 * 1024;
    static constexpr int64_t kMaxChunk = 64 * 1024 * 1024;

    // ---- Engine -------------------------------------------------------------------------------

    OffloadEngine();                           // on the system's clock
    explicit OffloadEngine(TaskClock &clock);  // tests drive time by hand; it outlives the engine
    OffloadEngine(const OffloadEngine &) = delete;
    OffloadEngine &operator=(const OffloadEngine &) = delete;
    ~OffloadEngine();

    // Sets the cancel flag for good and wakes a run waiting for a drive. Any thread.
    void cancel();
    bool isCancelled() const;

private:
    friend struct OffloadEngineTester;

    struct Written {
        int index = 0;   // destination index
        int64_t bytes = 0;
    };

    // Applies update to the live progress under the lock, brings activeElapsed and the write
    // windows up to date, and emits a snapshot when forced or 0.1 s after the last one. The
    // callback runs after the lock is released. Any thread.
    template <class Update>
    void mutate(bool force, std::span<const Written> written, Update &&update)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        update(m_prog);
        finishMutation(force, written, lock);
    }
    void finishMutation(bool force, std::span<const Written> written, std::unique_lock<std::mutex> &lock);
    double activeTimeLocked(double now) const;

    // Cancel test under the lock: cancelled when the flag is set.
    Result<void> checkCancelled() const;
    // The run's volume test: the source root, then every destination root in order.
    Result<void, EngineError> checkVolumes() const;

    // Runs body after a cancel test and checkVolumes; a Disconnected on the way pauses (phase
    // paused, doneWork rolled back to workBeforeFile when given), waits in one-second steps
    // until every volume passes again, resumes in `phase` and repeats the whole attempt.
    // Only the run calls this, from its own thread.
    Result<void> retryWhenConnected(Phase phase, std::optional<int64_t> workBeforeFile,
                                    const std::function<Result<void, EngineError>()> &body);

    // The live doneWork, read by the run's thread between files.
    int64_t doneWorkOfRun() const;
    // One card's run, step by step; lives only inside run().
    struct Run;
    // run()'s steps: a fresh clock, progress and read-back stands; the file records the copy
    // made, the files missing from a source backup last; the manifests written into each
    // backup folder (none for an ASC MHL card with failed files); the backups (and, strict, the
    // card) whose reads could not reach the medium named, and their files only compared.
    void resetForRun(ProgressCallback progress, size_t destinations);
    static std::vector<FileRecord> filesOf(Run &run);
    Result<void> writeManifests(Run &run, const OffloadOptions &options, CardRecord &record);
    void markNotReadBack(const Run &run, const SourceSpec &source, const OffloadOptions &options,
                         CardRecord &record) const;

    // Every part of path below the destination in that is present must be a real folder.
    static Result<void> checkExistingFolders(const QString &in, const QString &path);
    // Deletes ".qor-*.qor-partial" leftovers of any earlier run anywhere below the backup
    // folder in, then checks the volume; only Disconnected or that check's error come back.
    static Result<void, EngineError> sweepStalePartials(const QString &in, const VolumeRoot &on);

    // The run's progress steps that change the time base; only the run's thread calls them,
    // while no per-file worker runs.
    void startRun(const VolumeRoot &source, const std::vector<VolumeRoot> &destinations, ProgressCallback onProgress);
    void startCopying(int64_t totalBytes, int passes, int64_t fileCount);
    void setCurrentFile(int64_t index, const QString &relPath);
    void fileDone(int64_t workBeforeFile, int64_t fileSize, int passes, bool failed);
    void startFinishing(int64_t missingFiles);

    // One file between its card read and its publication.
    struct Staged;
    // The checked backup folder of destination i at folder (search-only).
    using FolderOpener = std::function<Result<std::shared_ptr<UniqueFd>, EngineError>(int, const QString &)>;
    // Reads the file from the card into a partial on every destination, with its digest; the
    // file is settled when it failed before any copy could be proven. keepOpen: per
    // destination, whether the partial stays open for a flush of its own (else the drive's
    // flush covers it). opened: the card file, when the caller opened it ahead of its turn.
    // Errors are Disconnected, cancelled, or a volume check's own failure.
    Result<void, EngineError> stageFile(Staged &file, const VolumeRoot &sourceVolume,
                                        const std::vector<VolumeRoot> &destinationVolumes, const OffloadOptions &options,
                                        std::span<std::byte> buffer, const FolderOpener &openFolder,
                                        const std::vector<bool> &keepOpen, std::optional<AheadReader> opened = {});
    // Flushes the staged files' copies, reads every copy back and publishes those that match,
    // in order; a file is published once its record is final. Same errors as stageFile.
    Result<void, EngineError> proveGroup(std::span<Staged *const> group, const VolumeRoot &sourceVolume,
                                         const std::vector<VolumeRoot> &destinationVolumes);

    // Copies one file to every destination and reads every copy back. Problems of the file or
    // of one destination end in the returned record; errors are Disconnected, cancelled, or a
    // volume check's own failure. partials, failures and didCopy outlive one attempt;
    // verifiedOn, when given, gets per destination whether a verified copy stands there.
    Result<FileRecord, EngineError> processFile(const Item &item, const VolumeRoot &sourceVolume,
                                                const std::vector<VolumeRoot> &destinationVolumes,
                                                const QStringList &finalURLs, const OffloadOptions &options,
                                                std::span<std::byte> buffer, const QString &tmpTag,
                                                std::map<int, QString> &partials, QStringList &failures,
                                                bool &didCopy, std::vector<bool> *verifiedOn = nullptr);
    // Dates of the source item onto name in folderFd (only the modification date on Linux).
    static void restoreTimestamps(const QString &name, int folderFd, const Item &from);
    // Reads path from the drive in chunk-byte reads; onBytes(bytes, seconds) after each one.
    Result<uint64_t> hashFile(const QString &path, size_t chunk,
                              const std::function<void(int64_t, double)> &onBytes);
    Result<uint64_t> hashFile(AheadReader &reader, size_t chunk,
                              const std::function<void(int64_t, double)> &onBytes);
    // The same with direct reads, asking no further than the size the file had when written.
    Result<uint64_t> hashFile(UncachedReader &reader, int64_t size, size_t chunk,
                              const std::function<void(int64_t, double)> &onBytes);
    template <class Reader, class Request>
    Result<uint64_t> hashWith(Reader &reader, const Request &request, size_t chunk,
                              const std::function<void(int64_t, double)> &onBytes);

    TaskClock &m_clock;
    double m_retryInterval = 1.0;   // seconds between volume tests while paused

    mutable std::mutex m_lock;
    std::condition_variable m_wake;   // the pause wait; cancel() signals it
    // Under m_lock:
    bool m_cancelled = false;
    Progress m_prog;
    double m_lastEmit = -std::numeric_limits<double>::infinity();
    std::vector<WriteSpeedWindow> m_writeWindows;
    ProgressCallback m_onProgress;
    // The run's time base, written by the run's thread and read by mutate: under m_lock too.
    double m_startedAt = 0;
    std::optional<double> m_pausedAt;
    double m_pausedDuration = 0;
    std::optional<double> m_copyStartedAt;

    // The run's volume roots, set once by startRun.
    std::optional<VolumeRoot> m_sourceRoot;
    std::vector<VolumeRoot> m_destinationRoots;

    // Called by the run's thread when a drive went away, before the pause: the run lets go of
    // what it holds on the drives, so a drive that is unplugged is not kept busy.
    std::function<void()> m_onDisconnect;
    // While another run holds a backup folder: the pause shows reason and the run tries
    // again once a second; tryTake answers whether the folder is ours now.
    Result<void, EngineError> waitForFolder(Phase phase, const QString &reason,
                                            const std::function<Result<bool, EngineError>()> &tryTake);

    // A file at or above this size is flushed and read back alone; smaller ones in groups.
    int64_t m_smallFile = 4 * 1024 * 1024;

    // Per destination of the run: the device whose cache this user could not drop before a
    // read-back there, so that its read-backs may have come from memory (empty: from the drive).
    // Each drive's read-back writes its own entry only.
    std::vector<QString> m_cacheStands;
    // The card's device, when a strict second read could not drop its cache. Under m_lock.
    QString m_cardCacheStands;

    // Runs between the flush and the read-back of each file; tests plant faults here.
    std::function<void(const std::vector<QString> &readBackPaths)> m_beforeReadBack;
};

QString rawValue(OffloadEngine::Phase v);
template <>
std::optional<OffloadEngine::Phase> fromRaw<OffloadEngine::Phase>(const QString &raw);
