#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The user defaults store: one JSON file of typed values under exact keys ("/" and "%" are plain
// characters of a key here, not groups). Each write replaces the whole file atomically, so a
// crash leaves the previous file. A value stored as another kind reads as absent.
class SettingsStore
{
public:
    // ~/.config/ZELK/ZELK.json (or under $XDG_CONFIG_HOME)
    SettingsStore();
    explicit SettingsStore(const QString &filePath);
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    static QString defaultPath();
    QString filePath() const;
    // The copy an unreadable file was kept as when the store was made (FILE.unreadable-<UTC
    // time>), none when the file read or there was none; and what the user is told of it.
    const std::optional<QString> &keptAside() const { return m_keptAside; }
    static QString keptAsideText(const QString &aside);
    // Why the file can't be written where it is (a read-only or missing folder), found when the
    // store was made: the system's text; none when it can. Values set meanwhile are held for
    // this run and written with the first write that succeeds.
    const std::optional<QString> &unwritable() const { return m_unwritable; }
    static QString unwritableText(const QString &filePath, const QString &why);

    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> intValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QByteArray> dataValue(const QString &key) const;
    std::optional<QStringList> stringListValue(const QString &key) const;

    bool contains(const QString &key) const;
    QStringList keys() const;

    // Each setter writes the file before it returns; false when the file could not be written
    // (the value is still held for this run and written with the next successful write).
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

private:
    QVariant raw(const QString &key) const;
    bool put(const QString &key, const QVariant &value);
    bool write();
    void recoverFromFailedWrite();
    static std::optional<QString> keepFileAside(const QString &filePath);
    static std::optional<QString> whyUnwritable(const QString &filePath);

    std::unique_ptr<QSettings> m_settings;
    bool m_failed = false;
    std::optional<QString> m_keptAside;
    std::optional<QString> m_unwritable;
};
