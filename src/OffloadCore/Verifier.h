#pragma once
// Re-checks a backup folder against one of its hash lists, long after the copy: every listed
// file is read back from the drive (never from the page cache) and its digests recomputed,
// listed files that are gone are reported, and so are files the list does not name. Paths
// of a list never lead out of the folder: each folder on the way is opened without following
// a symbolic link. Never writes to the backup. verify and its progress run on the caller's thread,
// which has the listed files read on a few threads of its own; cancel() may come from any
// thread and holds for good.
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/types.h>
#include <vector>

#include "ManifestReader.h"
#include "Models.h"
#include "PlatformFiles.h"
#include "Result.h"

class TaskClock;

class Verifier final {
public:
    enum class Status { matched, mismatched, missing, extra };

    struct FileResult {
        QString relativePath;
        Status status = Status::matched;
        // Keyed by the raw value of ManifestReader::Algorithm ("xxhash64be", "md5" …).
        std::map<QString, QString> expectedHashes;
        std::map<QString, QString> actualHashes;   // empty when the file was not read to its end
        std::optional<QString> detail;             // why a file is mismatched
        bool operator==(const FileResult &) const = default;
    };

    struct Result {
        QString manifest;   // the hash list used
        ManifestFormat format = ManifestFormat::mhl11;
        // One per manifest entry in manifest order, then one per extra file in scan order.
        std::vector<FileResult> files;
        // Set when this user could not drop the drive's device cache: the files were compared,
        // but may have been read from memory, not from the drive. Why, and what to do.
        std::optional<QString> notReadBack;
        bool success() const;   // every file matched, read from the drive; true for none
        // A file mismatched, missing or extra: the backup failed, whether or not its drive
        // was read back as well.
        bool failed() const;
    };

    struct Progress {
        int64_t completedFiles = 0;
        int64_t totalFiles = 0;   // manifest entries plus extra files
        std::optional<QString> currentPath;
        int64_t currentBytes = 0;   // of the current file, read so far
        std::optional<int64_t> currentSize;
        double fraction() const;   // 0 to 1
    };
    using ProgressCallback = std::function<void(const Progress &)>;

    Verifier();                           // on the system's clock
    explicit Verifier(TaskClock &clock);  // tests drive time by hand; it outlives the verifier
    Verifier(const Verifier &) = delete;
    Verifier &operator=(const Verifier &) = delete;

    // Any thread, also while verify runs; every later verify fails at once.
    void cancel();

    // Verifies folder against manifest (the hash list recorded for it), or, without one,
    // against its newest ASC MHL generation, else its newest MHL 1.1 file. An ASC MHL
    // generation's references are followed: the files below a nested history's folder are
    // checked against that history's newest generation, and its ascmhl is no extra file. Fails with
    // OffloadError::cancelled, with an OffloadError::invalid saying why no list could be used,
    // or with the scan's error; problems of single files are results, never failures.
    ::Result<Result> verify(const QString &folder, const std::optional<QString> &manifest = {},
                            const ProgressCallback &progress = {});

    // Per-file reads use one buffer of this size.
    static constexpr size_t kBufferSize = 4 * 1024 * 1024;

private:
    struct AscManifest {
        QString url;
        QByteArray data;
    };

    ::Result<void> check() const;
    // The newest generation of folder/ascmhl, or the one named; nothing when the folder has no
    // ascmhl or no chain.
    ::Result<std::optional<AscManifest>> ascManifest(const QString &folder, int directoryFd,
                                                     const std::optional<QString> &named) const;

    // The hash list a call checks against, read whole, and the names its walk for files the
    // list doesn't name passes over.
    struct ChosenList {
        QString url;
        QByteArray data;
        ManifestFormat format = ManifestFormat::mhl11;
        std::set<QString> ignored;
        void takeAsc(AscManifest &&asc);
    };
    // The list named by manifest, else the folder's newest one. Fails saying why no list can be
    // used.
    ::Result<ChosenList> chooseList(const QString &folder, int directoryFd, const std::optional<QString> &manifest) const;
    ::Result<void> chooseNewest(const QString &folder, int directoryFd,
                                const std::vector<ManifestReader::LegacyManifest> &legacy,
                                const std::map<QString, QString> &refusals, ChosenList &chosen) const;
    ::Result<void> chooseNamed(const QString &folder, int directoryFd, const QString &manifest,
                               const std::vector<ManifestReader::LegacyManifest> &legacy,
                               const std::map<QString, QString> &refusals, ChosenList &chosen) const;
    // The newest generation of a nested history that the chosen ASC MHL generation refers to,
    // directly or through another nested one; folder is relative to the verified folder.
    struct NestedList {
        QString folder;
        QByteArray data;
    };
    // Every nested history data refers to, checked against the references' C4 ids. Fails when
    // one is missing, broken or not the history referred to.
    ::Result<std::vector<NestedList>> nestedLists(const QString &folder, int directoryFd, const QByteArray &data) const;
    // The drive of the folder being verified: its device cache is dropped once for the whole
    // call, and its files are read with O_DIRECT unless a FUSE daemon serves it.
    struct Drive {
        dev_t device = 0;
        bool direct = false;
    };
    static Drive driveOf(int directoryFd);
    // What the threads reading the files of one call share.
    struct Reads;
    // Checks one entry, reading into buffer; onBytes, when given, gets the bytes read so far
    // after every read. A file on another device than drive's drops its own cache and is
    // read with the kernel reading ahead. Any thread; on a thread of the call, with its reads.
    ::Result<FileResult> verify(const ManifestReader::Entry &entry, int directoryFd, const Drive &drive,
                                const AlignedBuffer &buffer, const std::function<void(int64_t)> &onBytes,
                                Reads *reads = nullptr) const;

    TaskClock &m_clock;
    mutable std::mutex m_cancellationLock;
    bool m_cancelled = false;   // under m_cancellationLock
};

QString rawValue(Verifier::Status v);
template <>
std::optional<Verifier::Status> fromRaw<Verifier::Status>(const QString &raw);
size_t qHash(Verifier::Status v, size_t seed = 0);
