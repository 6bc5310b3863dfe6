#pragma once
// The engine's own inside, shared by its sources only: the file helpers they have in common,
// a file on its way from the card to its backups, and one card's run.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "OffloadEngine.h"
#include "PlatformFiles.h"

namespace EngineFiles {

QByteArray fsName(const QString &name);
QString joinPath(const QString &folder, const QString &rel);
QString folderOf(const QString &path);
QString lastComponent(const QString &path);

// A file of the card, opened through the proven card folder one folder at a time, never
// through a symbolic link, so a folder swapped for a link during the run can't lead the copy
// off the card. Never blocks on a FIFO. Fails with the card's Disconnected, or with the
// system's text of the failing call.
Result<UniqueFd, EngineError> openCardFile(const VolumeRoot &card, const QByteArray &relPath);
// A reader of the card file fd, or none when fd is no regular file (reading a FIFO or a device
// is no copy of a card).
std::optional<AheadReader> readerOfRegularFile(UniqueFd fd, AheadReader::DeviceCache device);

} // namespace EngineFiles

class FileHashes;

// One file between its card read and its publication: what its copies are, where they stand,
// and what went wrong so far. partials, failures and didCopy outlive one attempt.
struct OffloadEngine::Staged {
    enum class Kind { failed, writing, existing };
    struct Dest {
        Kind kind = Kind::failed;
        UniqueFd fd;                        // the partial, open until flushed where it must stay open
        std::shared_ptr<UniqueFd> folder;   // the checked backup folder that holds the copy
        QString tmp;                        // the partial's path while writing
        std::optional<Result<uint64_t>> readBack;
        int flushError = 0;
    };

    const Item *item = nullptr;
    QStringList finalURLs;
    QString partialName;
    std::map<int, QString> partials;
    QStringList failures;
    bool didCopy = false;
    bool fromBackup = false;
    QString sourceName;
    // dropped where the run dropped the card's device cache before its first read of the card.
    AheadReader::DeviceCache cardCache = AheadReader::DeviceCache::drop;

    FileRecord record;
    std::vector<Dest> dest;
    uint64_t digest = 0;
    bool settled = false;     // the record is final: nothing left to flush, read back or publish
    bool published = false;   // proven and published: the record is final
    std::vector<bool> verifiedOn;
    std::atomic<int64_t> counted{0};   // work this file added to the progress so far
    // Whether counted shows in the progress (under the engine's lock). In a run's pipeline only
    // the first file not yet recorded shows its work: what a pause takes back is then that one
    // file, and the files read ahead show once they are proven.
    bool shown = true;

    int destCount() const { return int(dest.size()); }
    void addFailure(const QString &text)
    {
        if (!failures.contains(text))
            failures.append(text);
    }
    // A problem of the card's file; from a backup, it says the backup is not what was recorded.
    void sourceFailure(const QString &message);
    void destFailure(int i, const QString &message);
    // The record as the failures so far tell it.
    void finish();
    void settle()
    {
        finish();
        settled = true;
    }

    // ---- Staging (stageFile), step by step. A step that finds the file can't be copied
    // settles it and succeeds; errors are Disconnected, cancelled, or a volume check's own.

    // A fresh record and no copies yet, for destCount destinations.
    void startAttempt(const VolumeRoot &card, const OffloadOptions &options, int destCount);
    // The card's file, unless the caller opened it ahead, as a regular file whose status
    // goes to first.
    Result<void, EngineError> openSource(const VolumeRoot &card, std::optional<AheadReader> &opened,
                                         struct stat &first);
    Result<void, EngineError> createPartials(const std::vector<VolumeRoot> &drives, const FolderOpener &openFolder,
                                             const struct stat &source);
    // Reads the card's file to its end in reads of chunk's size, each into the digests and
    // every partial.
    Result<void, EngineError> copySource(OffloadEngine &engine, AheadReader &source, const VolumeRoot &card,
                                         const std::vector<VolumeRoot> &drives, std::span<std::byte> chunk,
                                         FileHashes &hashes, int64_t &bytesRead);
    // bytes, which start at offset at of the file, onto every partial still being written.
    Result<void, EngineError> copyChunkToAll(OffloadEngine &engine, std::span<const std::byte> bytes, off_t at,
                                             const std::vector<VolumeRoot> &drives);
    Result<void, EngineError> handleWriteFailures(const std::vector<int> &writers,
                                                  const std::vector<WriteResult> &results,
                                                  const std::vector<VolumeRoot> &drives);
    Result<void, EngineError> checkSourceUnchanged(const AheadReader &source, const VolumeRoot &card,
                                                   const struct stat &first, int64_t bytesRead);
    Result<void, EngineError> readSourceAgain(OffloadEngine &engine, const VolumeRoot &card, size_t chunk);

    // The files of one group still to be proven (proveGroup).
    struct Group;
};

// Files proven together: each drive flushed once for all of them and its copies read back in
// card order, the drives at the same time; then the copies are judged and published in card
// order. Errors are Disconnected, cancelled, or a volume check's own.
struct OffloadEngine::Staged::Group {
    OffloadEngine &engine;
    const std::vector<VolumeRoot> &drives;
    std::vector<Staged *> live;   // card order; none settled or published

    int destsOf(const Staged *f) const { return std::min(int(drives.size()), f->destCount()); }

    void flushDrives();
    // Seconds spent flushing drive i.
    double flushDrive(size_t i);
    Result<void, EngineError> recordFlushFailures();
    void readBackDrives();
    void readBackDrive(size_t i);
    // The digest of f's copy on drive i, read through the reader asked ahead for it, else with
    // direct reads.
    Result<uint64_t> readBackDigest(Staged &f, size_t i, AheadReader *askedAhead);
    Result<void, EngineError> judgeReadBacks();
    Result<void, EngineError> confirmFoldersUnchanged();
    Result<void, EngineError> publish();
};

struct OffloadEngine::Run {
    OffloadEngine &engine;
    const SourceSpec &source;
    const QStringList &destinations;
    const OffloadOptions &options;

    Run(OffloadEngine &e, const SourceSpec &s, const QStringList &d, const OffloadOptions &o)
        : engine(e), source(s), destinations(d), options(o) {}

    QString cardName;
    QStringList backupFolders;
    std::optional<VolumeRoot> sourceRoot;
    std::vector<VolumeRoot> destinationRoots;
    ScanResult scanned;
    QStringList missing;               // expected paths the walk did not find, sorted
    std::vector<bool> toProvision;     // per scanned file: does it count towards the space
    CardFingerprint fingerprint;
    int passes = 2;
    // Per scanned file, per destination: the copy there was verified.
    std::vector<std::vector<bool>> verifiedOn;
    // The backup folders this run holds, one lock per destination; let go while a drive is away.
    std::vector<std::optional<FolderLock>> locks;

    static QString tempName(const QString &url) { return EngineFiles::lastComponent(url); }

    Result<void> checkExpectedHashes() const;
    Result<void> makeRoots();
    Result<void, EngineError> scanSource();
    Result<void> checkCardLayout();
    // A file larger than a destination's file system can hold fails before anything is written.
    Result<void, EngineError> checkFileSizeLimits() const;
    Result<void, EngineError> prepareDestinations();
    // The backup folder, reached through its drive, must be neither the card nor inside it,
    // however it was reached (a bind mount shows one folder under two paths).
    Result<void, EngineError> refuseTheCard(size_t i) const;
    // Takes the lock of every backup folder not held yet; while another run holds one, waits
    // paused, saying so, and tries again once a second.
    Result<void, EngineError> holdBackupFolders(Phase phase);
    // Removes one temporary file; a file already gone counts as removed.
    Result<void, EngineError> cleanPartial(int i, const QString &url) const;

    // ---- The pipeline ----
    // The card is read once, file after file, on the run's thread; a second thread flushes,
    // reads back and publishes what was read, in card order, while the next files are read.
    // Small files travel in groups that one flush per drive covers. A drive that goes away,
    // a cancel or an error stops both; files not yet published are redone whole from their
    // first byte after the pause, as a single file was.

    static constexpr int64_t kGroupBytes = 64 * 1024 * 1024;
    static constexpr size_t kGroupFiles = 256;

    // What an interrupted file keeps for its next attempt.
    struct Carry {
        std::map<int, QString> partials;
        QStringList failures;
        bool didCopy = false;
    };
    std::map<size_t, Carry> carried;
    std::vector<FileRecord> records;   // card order; the first records.size() files are done
    // Under the engine's lock: the first file not recorded yet, and the files on their way.
    size_t front = 0;
    std::map<size_t, Staged *> live;
    bool stopping = false;   // the pause is shown: no file shows its work until the resume
    QString tag;

    // Where a destination's own flush does not reach a closed file's data: a FUSE daemon
    // hears of a file's flush only from fsync of that file.
    std::vector<bool> keepOpen;

    Result<void, EngineError> pipelineAttempt(std::span<std::byte> buffer, const OffloadOptions &fileOptions);
    // One attempt's queue between the run's thread and the prover.
    struct Pipeline;
    Result<void, EngineError> cleanCarriedPartials();
    // Sets keepOpen per destination; answers how many destinations keep their partials open.
    Result<size_t, EngineError> findKeepOpen();
    // Scanned file k on its way, with what an earlier attempt carried for it.
    std::unique_ptr<Staged> fileInFlight(size_t k);
    // The prover's thread: proves the queued files group by group and records them in card
    // order until the card is read and every file proven, or the attempt stops.
    void proveQueued(Pipeline &line);
    // The run's thread: reads the card from file first on, each file into its partials, and
    // queues it for its proof.
    void stageCard(Pipeline &line, size_t first, std::span<std::byte> buffer, const OffloadOptions &fileOptions,
                   const FolderOpener &openFolder);
    void carryUnfinished(std::vector<std::unique_ptr<Staged>> &leftovers);
    // Shows the pause as soon as either thread meets a volume that is gone, while the other
    // still finishes what it holds (a group's flush can take seconds on a busy drive).
    void showPause(const EngineError &e);
    // A file whose record is final: its work counts whole, in card order.
    void record(Staged &f);
    Result<void> copyAll(std::span<std::byte> buffer, const OffloadOptions &fileOptions);
    Result<void, EngineError> flushDestinations();
    // The record as the manifest of destination i tells it: every file verified on that
    // drive, also one that failed on another drive, and nothing else.
    CardRecord listedOn(size_t i, const CardRecord &record) const;
    // The manifest's URL in written, or, when the writer failed while the drive is present,
    // the folder and the writer's reason in why.
    Result<void, EngineError> writeManifest(size_t i, const CardRecord &record, std::optional<QString> &written,
                                            std::optional<QString> &why);
};
