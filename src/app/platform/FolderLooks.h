#pragma once
// Whether folders on drives are there, for the window's thread: every answer is the last one a
// look off that thread found, and asking starts the next look when the last is older than a
// second. Each look goes through VolumeProbe, so a drive that hangs holds one thread of its own.
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

class FolderLooks : public QObject {
    Q_OBJECT
public:
    static FolderLooks &instance();

    // Whether path was a folder at the last look; none before the first answer.
    std::optional<bool> isFolder(const QString &path);

Q_SIGNALS:
    // An answer differs from the one before (or is the first).
    void changed();

private:
    using QObject::QObject;
    struct Entry {
        std::optional<bool> folder;
        qint64 lookedAt = -1;
        bool out = false;
    };
    QHash<QString, Entry> m_entries;
    QElapsedTimer m_clock;
};
