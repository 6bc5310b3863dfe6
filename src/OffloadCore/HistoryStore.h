#pragma once
// The local history of copied cards: one JSON file, "history.json", replaced whole and
// atomically on every save, and a flat folder of clip thumbnails. A history file that exists
// but can't be read is never overwritten: the next save first keeps it aside under a new name.
// Saves of several processes (or stores) on one folder take turns under a lock on the folder,
// and a save keeps every record another one added since this store last read or wrote the file.
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "Models.h"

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
SalvagedCards salvageCardRecords(int fd, const std::function<void(QByteArrayView)> &onBytes = {});

class HistoryStore final {
public:
    // No folder: the default one. Makes the thumbnail folder and its parents; never fails.
    explicit HistoryStore(std::optional<QString> dir = std::nullopt);

    static QString defaultDir();   // <GenericDataLocation>/ZELK Offload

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
    // The name an unreadable history file was kept under by a save since the last call, if any:
    // the caller tells the user, who would otherwise find the old records gone without a word.
    std::optional<QString> takeSetAside() const;
    // What the user is told about such a file.
    static QString setAsideText(const QString &name);

    // The successful record of this card with the latest end (the first of equals), or none.
    // Without a list the history file is read as load() does.
    std::optional<CardRecord> successfulRecord(const CardFingerprint &fingerprint,
                                               const std::optional<std::vector<CardRecord>> &records = std::nullopt) const;

    // Deletes the record's thumbnail files; a name that isn't a plain file name is passed over,
    // so nothing outside the thumbnail folder is touched. Failures are ignored one by one.
    void removeThumbnails(const CardRecord &record) const;

    // A name that may stand for a file inside the thumbnail folder.
    static bool isThumbnailName(const QString &name);

private:
    // Size and xxHash64 of the history bytes this store last decoded or wrote: a save that finds
    // exactly those bytes knows the file is readable without decoding it again.
    struct Digest {
        int64_t size;
        uint64_t xxh64;
        bool operator==(const Digest &) const = default;
    };
    struct OnFile {
        SalvagedCards read;
        Digest digest;
    };
    // nullopt: no regular file under the history's name. With remember, the records' ids are
    // noted, and the digest too when the file was read whole.
    std::optional<OnFile> loadAt(int dirFd, bool remember) const;
    std::optional<QString> linkAside(int dirFd) const;
    static int sweepStaleTemporaries(int dirFd);
    bool holdsReadableBytes(int dirFd) const;
    // Sets an unreadable file aside; a readable one that isn't the last this store knew comes
    // back in foreign: the records it holds that this store has never seen.
    Result<void> keepUnreadableAside(int dirFd, std::vector<CardRecord> &foreign) const;

    QString m_dir;
    mutable std::mutex m_readableLock;
    mutable std::optional<Digest> m_readable;
    mutable QSet<QUuid> m_seen;
    mutable std::optional<QString> m_setAside;   // guarded by m_readableLock   // ids of every record this store read from or wrote to the file
};
