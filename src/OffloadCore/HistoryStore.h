#pragma once
// The local history of copied cards: one JSON file, "history.json", replaced whole and
// atomically on every save, and a flat folder of clip thumbnails. A history file that exists
// but can't be read is never overwritten: the next save first keeps it aside under a new name.
// Saves of several processes (or stores) on one folder take turns under a lock on the folder,
// and a save keeps every record another one added since this store last read or wrote the file.
// A card unchanged since this store last read or wrote it is copied from that file's text, not
// encoded again: a save costs the cards that changed and the copy of the rest.
#include <QSet>
#include <QString>
#include <QUuid>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Models.h"

class HistoryStore final {
public:
    // No folder: the default one. Makes the thumbnail folder and its parents; never fails.
    explicit HistoryStore(std::optional<QString> dir = std::nullopt);

    static QString defaultDir();   // <GenericDataLocation>/ZELK Offload

    const QString &dir() const { return m_dir; }
    QString thumbsDir() const;
    QString historyFile() const;

    // Every record of the history file; an empty list on any failure.
    std::vector<CardRecord> load() const;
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
    // The file this store last decoded or wrote, as the file system tells it apart: every save
    // puts a new file in place by rename, and any write changes its size or times, so a save
    // that finds the same identity knows the file is readable without decoding it again.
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
    std::optional<std::vector<CardRecord>> loadAt(int dirFd, bool remember) const;
    bool holdsReadableBytes(int dirFd) const;
    int writeRecords(int fd, const std::vector<CardRecord> &records, const Source *from, Source &written) const;
    // Sets an unreadable file aside; a readable one that isn't the last this store knew comes
    // back in foreign: the records it holds that this store has never seen.
    Result<void> keepUnreadableAside(int dirFd, std::vector<CardRecord> &foreign) const;

    QString m_dir;
    mutable std::mutex m_readableLock;
    mutable std::optional<Identity> m_readable;
    mutable std::shared_ptr<const Source> m_source;   // guarded by m_readableLock
    mutable QSet<QUuid> m_seen;
    mutable std::optional<QString> m_setAside;   // guarded by m_readableLock   // ids of every record this store read from or wrote to the file
};
