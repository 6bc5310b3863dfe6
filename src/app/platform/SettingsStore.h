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

private:
    QVariant raw(const QString &key) const;
    bool put(const QString &key, const QVariant &value);
    bool write();
    void recoverFromFailedWrite();

    std::unique_ptr<QSettings> m_settings;
    bool m_failed = false;
};
