#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QObject;

// The user defaults store: one JSON file of typed values under exact keys ("/" and "%" are plain
// characters of a key here, not groups). Values are read from memory; a change is held at once
// and the file rewritten by one writer thread for the whole process, in order, changes that come
// while a write is under way going together into the next one. Each write replaces the whole
// file (temporary file, fsync, rename, fsync of the folder), so a crash leaves the last whole
// file. A value stored as another kind reads as absent.
class SettingsStore
{
public:
    // ~/.config/ZELK/ZELK.json (or under $XDG_CONFIG_HOME)
    SettingsStore();
    explicit SettingsStore(const QString &filePath);
    // Waits for the values set to be written (one more try for any a failed write held back).
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    static QString defaultPath();
    QString filePath() const;
    // How the file read when the store was made. A file that did not read is never written
    // over: its bytes are kept aside first, or it is left alone and the store lives in memory.
    enum class FileState { read, absent, unreadable, unparsable };
    FileState fileState() const { return m_fileState; }
    // Neither read nor there: what the file held (the account, the project book) is not known here.
    bool fileLost() const { return m_fileState != FileState::read; }
    // Why the file could not be opened or read (the system's text), for the unreadable state.
    const std::optional<QString> &unreadable() const { return m_unreadable; }
    // The copy an unreadable file was kept as when the store was made (FILE.unreadable-<UTC
    // time>): a copy of the bytes of a file that does not parse, the file itself moved aside
    // where it can't be opened. None when the file read, there was none, or it was left alone.
    const std::optional<QString> &keptAside() const { return m_keptAside; }
    static QString keptAsideText(const QString &aside);
    // The newest copy kept aside earlier that reads whole, whose values the store took where
    // the file itself did not read; none when there was none.
    const std::optional<QString> &restoredFrom() const { return m_restoredFrom; }
    // What the user is told at start of a file that did not read, with what was kept and what
    // was taken in its place; empty when the file read or simply is not there yet.
    QString startNotice() const;
    static QString unreadableText(const QString &filePath, const QString &why);
    // Why the file can't be written where it is (a read-only or missing folder, a looping link),
    // found when the store was made: the system's text; none when it can. Values set meanwhile
    // are held for this run and written with the first write that succeeds.
    const std::optional<QString> &unwritable() const { return m_unwritable; }
    static QString unwritableText(const QString &filePath, const QString &why);

    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> intValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QByteArray> dataValue(const QString &key) const;
    std::optional<QStringList> stringListValue(const QString &key) const;

    bool contains(const QString &key) const;
    QStringList keys() const;

    // Each setter holds the value (read back at once) and leaves the file's write to the writer
    // thread: it never waits for the disk. False only for an empty key. A write that fails is
    // told (onWriteFailed); its values stay held and are tried again every few seconds, so they
    // reach the file soon after the folder takes them.
    bool setBool(const QString &key, bool value);
    bool setInt(const QString &key, qint64 value);
    bool setString(const QString &key, const QString &value);
    bool setData(const QString &key, const QByteArray &value);
    bool setStringList(const QString &key, const QStringList &value);
    bool remove(const QString &key);
    // Copies the value under key, whatever its kind, to backupKey, or when that holds another
    // value to backupKey-<UTC time>, so no kept value is ever replaced; a value already kept
    // under one of those keys is not kept again. The key it is kept under; none without a value.
    std::optional<QString> keepAside(const QString &key, const QString &backupKey);

    // Waits until every value set so far is in the file, trying again a write that failed:
    // false when it is not. For the end of the program and for tests; the window never calls it.
    bool flush();
    // Called on the thread that made the store, from its event loop, with the system's text
    // when a write fails for a cause not told since the last write that succeeded (the cause
    // unwritable() gave counts as told). An empty function stops it.
    void onWriteFailed(std::function<void(const QString &why)> told);
    // The same for a file that turns unreadable while the program runs: it is not written over,
    // and the values wait in memory until it reads again.
    void onReadFailed(std::function<void(const QString &why)> told);

    struct Shared;

private:
    QVariant raw(const QString &key) const;
    bool put(const QString &key, const QVariant &value);
    static std::optional<QString> keepBytesAside(const QString &filePath, const QByteArray &bytes);
    static std::optional<QString> moveFileAside(const QString &filePath);
    static void makeKeptCopiesPrivate(const QString &folder, const QString &fileName);
    static std::optional<QString> newestReadableCopy(const QString &folder, const QString &fileName,
                                                     std::map<QString, QVariant> &values);
    static std::optional<QString> whyUnwritable(const QString &filePath);

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QObject> m_notifier;
    FileState m_fileState = FileState::read;
    std::optional<QString> m_unreadable;
    std::optional<QString> m_keptAside;
    std::optional<QString> m_restoredFrom;
    std::optional<QString> m_unwritable;
};
