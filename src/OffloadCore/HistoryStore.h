#pragma once
// The local history of copied cards: one JSON file, "history.json", replaced whole and
// atomically on every save, and a flat folder of clip thumbnails. A history file that exists
// but can't be read is never overwritten: the next save first keeps it aside under a new name.
// Saves of several processes (or stores) on one folder take turns under a lock on the folder,
// and a save keeps every record another one added since this store last read or wrote the file.
// A card unchanged since this store last read or wrote it is copied from that file's text, not
// encoded again: a save costs the cards that changed and the copy of the rest.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Models.h"
#include "Verdicts.h"

class UniqueFd;

// What can be read of a damaged history file: every card that decodes, the number of array
// elements that don't (with the card the text broke off in), the first failure, and whether the
// text broke off, so that cards after that point are unknown. Read piece by piece, as
// readCardRecords() reads.
struct SalvagedCards {
    std::vector<CardRecord> cards;
    int unreadable = 0;
    std::optional<OffloadError> error;   // none: the text was read whole
    bool cut = false;
};
// With spans, where each card read stands in the text, one span per card.
SalvagedCards salvageCardRecords(int fd, const std::function<void(QByteArrayView)> &onBytes = {},
                                 std::vector<TextSpan> *spans = nullptr);

class HistoryStore final {
public:
    // No folder: the default one. Touches nothing on disk: the folder is made, and made private,
    // by the first load or save that finds it is the history's own.
    explicit HistoryStore(std::optional<QString> dir = std::nullopt);

    static QString defaultDir();   // <GenericDataLocation>/ZELK Offload

    // The file system a history lives on, as the settings keep it from one start to the next:
    // "uuid:" and its UUID, or without one "device:MAJ:MIN"; its name (its label, else its mount
    // point's last component) and where it was mounted.
    struct Drive {
        QString id, name, mountPoint;
        QStringList toList() const { return {id, name, mountPoint}; }
        static std::optional<Drive> fromList(const QStringList &list);
        // A drive of the history's own, mounted neither at the home folder nor above it: while
        // it is away the history's path reaches another file system (an empty mount point on the
        // system's disk). A history on the system's disk moves with the home (a new computer, a
        // restored backup) and is taken wherever it is found.
        bool ownDrive(const QString &home) const;
    };
    // The drive the settings say the history was last on, given before loadAtStart(). When it
    // is a drive of its own and not at the folder, nothing at the folder is read or written (no
    // history, no thumbnail folder) until it is: vanished() says driveMissing meanwhile, and
    // the first save on it merges what it holds.
    void expectDrive(std::optional<Drive> drive, const QString &home);
    // The drive the history was last read from or written to; none before.
    std::optional<Drive> drive() const;

    const QString &dir() const { return m_dir; }
    QString thumbsDir() const;
    QString historyFile() const;

    // Every record of the history file that can be read: one that doesn't decode is passed
    // over, and a file cut short gives the records before the cut. Empty when there is no file.
    std::vector<CardRecord> load() const;

    // What the application reads as it starts: the readable records, and what became of the rest.
    struct Loaded {
        std::vector<CardRecord> records;
        bool damaged = false;            // a history file exists but can't be read whole
        int unreadable = 0;              // records that could not be read
        bool cut = false;                // the text broke off: records after the cut are unknown
        std::optional<QString> keptAs;   // the name the damaged file is kept under, whole
        int swept = 0;                   // temporaries of saves cut short, removed
        // The folder can't be opened or written (gone, a link to a drive not mounted, read
        // only): the system's text. No save can succeed until it can.
        std::optional<QString> unusable;
        // The history's own drive is not at the folder: nothing was read there.
        bool driveMissing = false;
        bool driveCovered = false;   // it is mounted there, hidden under another mount
        QString dir;
    };
    // Removes the temporaries that saves cut short left behind (no live save owns one: each
    // holds the folder's lock while its temporary exists), then loads. A damaged file is kept
    // whole under a new name at once (a second link to it), so the next save may replace it.
    Loaded loadAtStart() const;
    // What the user is told of a damaged history; empty when there is nothing to tell.
    static QString loadedText(const Loaded &loaded);
    // Replaces the history file with these records, plus the records someone else saved
    // meanwhile: a record in the file that this store has never seen (by id) is kept, after the
    // given ones; one it has seen and that is missing from the list was deleted and goes.
    // Fails with the encoder's or the file system's error; the old file then stays as it was.
    Result<void> saveChecked(const std::vector<CardRecord> &records) const;
    void save(const std::vector<CardRecord> &records) const;
    // The system error (ENOSPC, EROFS, EACCES …) that the last failed saveChecked() on the
    // calling thread met; 0 when it failed for another reason or did not fail.
    static int lastSaveError();
    // The name an unreadable history file was kept under by a save since the last call, if any:
    // the caller tells the user, who would otherwise find the old records gone without a word.
    std::optional<QString> takeSetAside() const;
    // What the last save took in from the file it replaced: the records someone else saved there
    // (another ZELK on the same history, or a history drive's copy holding other cards), which the
    // caller adds to its list so that its next save keeps them too; first: they go before the
    // caller's own (the history found on a drive that came after the start). keptAs: the file
    // held a card that differs from both this store's last known form of it and the list given,
    // so it was kept whole under that name before being replaced.
    struct Merged {
        std::vector<CardRecord> records;
        bool first = false;
        std::optional<QString> keptAs;
    };
    std::optional<Merged> takeMerged() const;
    // What the user is told of such a merge; empty when there is nothing to tell.
    static QString mergedText(const Merged &merged, const QString &dir);
    // What the user is told about such a file.
    static QString setAsideText(const QString &name);

    // The successful record of this card with the latest end (the first of equals), or none.
    // Without a list the history file is read as load() does.
    std::optional<CardRecord> successfulRecord(const CardFingerprint &fingerprint,
                                               const std::optional<std::vector<CardRecord>> &records = std::nullopt) const;

    // What became, since this store last read or wrote them, of the history's folder and file:
    // removed (or moved away), or another put in their place. A file this store never read whole
    // or wrote is none of its business. Costs two stats. The folder's path reaching another file
    // system than the one it was read from means its drive was unmounted (driveGone) or another
    // mount hides it (driveCovered): no save writes there until the same file system is back.
    // driveMissing: the history's own drive has not been at the folder since the start.
    enum class Vanished { none, folderGone, folderReplaced, fileGone, fileReplaced, driveGone, driveCovered, driveMissing };
    Vanished vanished() const;
    static bool driveAway(Vanished what)
    {
        return what == Vanished::driveGone || what == Vanished::driveCovered || what == Vanished::driveMissing;
    }
    // Makes the folder again after it went while this store held it, only beside where it was:
    // a folder whose drive went is not made in the empty mount point. Whether it is there now.
    bool remakeFolder() const;
    // Where a card's thumbnails may be written now: the thumbnail folder while the history's
    // folder is its own file system; none while its drive is away or the folder is gone. Any thread.
    std::optional<QString> ownThumbsDir() const;
    // What the user is told when a save after such a change put the records back, or failed;
    // empty for a drive away, which awayText() tells.
    static QString vanishedText(Vanished what, const QString &dir, int records, const std::optional<QString> &failure);
    // The cause a drive away is told by, for every place that tells it.
    static Verdicts::SaveCause awayCause(Vanished what);
    // The history's drive by its label (else its mount point's name), the one awaited since the
    // start before any other; the folder where none is known.
    QString driveName() const;
    // The short reason a save refused while the drive is away gives, and the alert's line for it.
    QString awayReason(Vanished what) const;
    QString awayText(Vanished what, int records) const;
    // What the user is told when the drive is back and the history saved on it (records: those
    // held in memory, the drive's own not counted), or not saved.
    QString driveBackText(int records) const;
    QString driveBackFailedText(const QString &failure) const;

    // Deletes the record's thumbnail files; a name that isn't a plain file name is passed over,
    // so nothing outside the thumbnail folder is touched. Failures are ignored one by one.
    void removeThumbnails(const CardRecord &record) const;

    // A name that may stand for a file inside the thumbnail folder.
    static bool isThumbnailName(const QString &name);

private:
    // A history file as the file system tells it apart: every save puts a new file in place by
    // rename, and any write changes its size or times. m_readable is the one a save may replace
    // without decoding it again: the last this store read whole or wrote, or a damaged one it
    // has already kept aside under another name.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        int64_t size = 0;
        int64_t mtimeNs = 0, ctimeNs = 0;
        bool operator==(const Identity &) const = default;
    };
    // That file kept open, and where each card's text stands in it, with the card's digest.
    struct Source;
    static Identity identityOf(const struct stat &st);
    struct OnFile {
        SalvagedCards read;
        std::optional<Identity> identity;   // none: the file changed while it was read
    };
    // nullopt: no regular file under the history's name. With remember, the records' ids are
    // noted, and a file read whole and unchanged becomes the next save's source.
    std::optional<OnFile> loadAt(int dirFd, bool remember) const;
    std::optional<QString> linkAside(int dirFd) const;
    // With link, a second name where the file system has hard links; else, or without, a copy of
    // mode 0600.
    std::optional<QString> keepCopyAside(int dirFd, const QString &prefix, bool link) const;
    static int copyPrivately(int dirFd, const QByteArray &name);
    // driveMissing while the expected drive of its own has not been at the folder since the
    // start and fd (-1: the folder can't be opened) is not on it; driveCovered when it is mounted
    // at the folder or above it but another mount hides it.
    std::optional<Vanished> awaitedElsewhere(int fd) const;
    Drive driveOf(int fd, const struct stat &st) const;
    static int sweepStaleTemporaries(int dirFd);
    void noteFolder(int dirFd) const;
    // Whether a folder at the history's path, as st tells it, is away from the file system the
    // history was read from; none when it is that file system (or one never noted).
    std::optional<Vanished> awayFrom(const struct stat &st, int fd) const;
    // The same for a history folder that is not there: judged by the nearest folder above it.
    std::optional<Vanished> awayAbove() const;
    Vanished unmountedOrCovered(dev_t device) const;
    bool mayRemakeFolder() const;
    // Why the gate below refused: the history's drive is away, else the system's error number.
    struct Refusal {
        std::optional<Vanished> away;
        int error = 0;
    };
    // The one way in for everything that makes, writes, removes or changes a mode in the
    // history's folder: the folder opened and proven to be the history's own file system (never
    // the empty mount point of a drive away, nor a mount over it). A folder that is not there is
    // made only where that can't land on another file system: first, by a store that never held
    // one and awaits no drive of its own; again, beside where it was. The folder and its
    // thumbnail folder are made private here, and only here.
    enum class Making { none, first, again };
    Result<UniqueFd, Refusal> ownFolder(Making making) const;
    OffloadError refusalError(const Refusal &refused) const;
    bool holdsReadableBytes(int dirFd) const;
    int writeRecords(int fd, const std::vector<CardRecord> &records, const Source *from, Source &written) const;
    // Sets an unreadable file aside; a readable one that isn't the last this store knew comes
    // back in foreign: the records it holds that this store has never seen.
    Result<void> keepUnreadableAside(int dirFd, const std::vector<CardRecord> &given, std::vector<CardRecord> &foreign) const;

    QString m_dir;
    mutable std::mutex m_readableLock;
    // The folder last read or written, as (device, inode); guarded by m_readableLock.
    mutable std::optional<std::pair<dev_t, ino_t>> m_folder;
    // The UUID of m_folder's file system, where it has one: a drive plugged back in may come
    // back under another device number. Guarded by m_readableLock.
    mutable std::optional<QUuid> m_folderVolume;
    mutable std::optional<Identity> m_readable;
    mutable std::shared_ptr<const Source> m_source;   // guarded by m_readableLock
    // Every record this store read from or wrote to the file, with the digest of its form then.
    mutable QHash<QUuid, uint64_t> m_seen;
    mutable std::optional<Drive> m_drive;      // m_folder's; guarded by m_readableLock
    mutable std::optional<Drive> m_expected;   // the drive of its own awaited; guarded likewise
    mutable bool m_arriving = false;           // the next merge puts the drive's records first
    mutable std::optional<Merged> m_merged;    // guarded by m_readableLock
    mutable std::optional<QString> m_mergeKeptAs;   // the save under way kept the file so; likewise
    mutable std::optional<QString> m_setAside;   // guarded by m_readableLock
};
