#include "SettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStandardPaths>

#include <cerrno>
#include <unistd.h>

#include "PlatformFiles.h"

namespace {

// QSettings folds "//", drops leading and trailing "/" and reads "/" as a group separator, so on
// its side of the format every key is escaped; the file holds the real key.
QString escapeKey(const QString &key)
{
    QString out;
    out.reserve(key.size());
    for (QChar c : key) {
        if (c == u'%')
            out += QStringLiteral("%25");
        else if (c == u'/')
            out += QStringLiteral("%2F");
        else if (c == u'\\')
            out += QStringLiteral("%5C");
        else
            out += c;
    }
    return out;
}

QString unescapeKey(const QString &key)
{
    QString out;
    out.reserve(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (key.at(i) == u'%' && i + 2 < key.size()) {
            const QStringView hex = QStringView(key).mid(i + 1, 2);
            bool ok = false;
            const int code = hex.toInt(&ok, 16);
            if (ok && (code == 0x25 || code == 0x2F || code == 0x5C)) {
                out += QChar(code);
                i += 2;
                continue;
            }
        }
        out += key.at(i);
    }
    return out;
}

constexpr QLatin1StringView kDataMember("data");

// Bool, Int, String and [String] are plain JSON; Data is {"data": base64}. Anything else the
// file holds is kept as it is, so a rewrite never loses it, and reads as absent.
QVariant fromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const QVariant v = value.toVariant();
        if (v.metaType().id() == QMetaType::LongLong)
            return v;
        break;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QStringList list;
        const QJsonArray array = value.toArray();
        for (const QJsonValue &item : array) {
            if (!item.isString())
                return QVariant::fromValue(value);
            list << item.toString();
        }
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.size() == 1 && object.value(kDataMember).isString()) {
            auto decoded = QByteArray::fromBase64Encoding(object.value(kDataMember).toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                return *decoded;
        }
        break;
    }
    default:
        break;
    }
    return QVariant::fromValue(value);
}

QJsonValue toJson(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return QJsonObject{{kDataMember, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    default:
        if (value.metaType() == QMetaType::fromType<QJsonValue>())
            return value.value<QJsonValue>();
        return QJsonValue::fromVariant(value);
    }
}

bool readJsonFile(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray bytes = device.readAll();
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(escapeKey(it.key()), fromJson(it.value()));
    return true;
}

bool writeJsonFile(QIODevice &device, const QSettings::SettingsMap &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(unescapeKey(it.key()), toJson(it.value()));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    return device.write(bytes) == bytes.size();
}

QSettings::Format jsonFormat()
{
    // QSettings writes through QSaveFile (atomic sync is its default), and keys stay case-sensitive.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJsonFile, writeJsonFile, Qt::CaseSensitive);
    return format;
}

} // namespace

SettingsStore::SettingsStore() : SettingsStore(defaultPath()) {}

SettingsStore::SettingsStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, jsonFormat()))
{
    // E-mail, account and projects: the user's alone. QSaveFile keeps the mode of the file it
    // replaces, so a 0600 file stays 0600.
    makePrivateFolder(QFileInfo(filePath).absolutePath());
    makePrivateFile(filePath);
    m_settings->setFallbacksEnabled(false);
    // A file we cannot read would be replaced by the next write: keep it aside first, each
    // under its own name, never over an earlier one.
    if (m_settings->status() == QSettings::FormatError)
        m_keptAside = keepFileAside(filePath);
    m_unwritable = whyUnwritable(filePath);
}

std::optional<QString> SettingsStore::whyUnwritable(const QString &filePath)
{
    // A write puts a new file in the folder and renames it over the old one: the folder (or the
    // nearest existing one above it, where it is still to be made) must take a new entry, and an
    // existing file must not be immutable. access() answers for root too on a read-only mount
    // or an immutable inode.
    const auto denied = [](const QString &path) -> std::optional<QString> {
        if (::access(QFile::encodeName(path).constData(), W_OK) == 0)
            return std::nullopt;
        return systemErrorText(errno);
    };
    const QFileInfo file(filePath);
    if (file.exists())
        if (auto why = denied(filePath))
            return why;
    QString folder = file.absolutePath();
    while (!QFileInfo(folder).isDir()) {
        const QFileInfo here(folder);
        // A name that stands there as something else (a file, a dangling link) can't be a folder.
        if (here.exists() || here.isSymLink())
            return systemErrorText(here.isSymLink() ? ENOENT : ENOTDIR);
        const QString up = here.absolutePath();
        if (up == folder)
            return systemErrorText(ENOENT);
        folder = up;
    }
    return denied(folder);
}

QString SettingsStore::unwritableText(const QString &filePath, const QString &why)
{
    return QStringLiteral("设置无法保存到 %1：%2。账户、项目列表、记住的目标盘和同步列表暂时只保存在内存中，"
                          "该位置可以写入后才会保存。")
        .arg(QDir::toNativeSeparators(filePath), why);
}

std::optional<QString> SettingsStore::keepFileAside(const QString &filePath)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    for (int counter = 1; counter < 1000; ++counter) {
        const QString aside = filePath + QStringLiteral(".unreadable-") + stamp
            + (counter == 1 ? QString() : QStringLiteral("-%1").arg(counter));
        if (QFileInfo::exists(aside))
            continue;
        if (QFile::copy(filePath, aside))
            return aside;
        if (!QFileInfo::exists(aside))
            return std::nullopt;
    }
    return std::nullopt;
}

QString SettingsStore::keptAsideText(const QString &aside)
{
    return QStringLiteral("设置文件无法读取，已原样保留为 %1；设置已恢复为默认值。").arg(aside);
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/ZELK/ZELK.json");
}

QString SettingsStore::filePath() const
{
    return m_settings->fileName();
}

QVariant SettingsStore::raw(const QString &key) const
{
    if (key.isEmpty())
        return {};
    return m_settings->value(escapeKey(key));
}

std::optional<bool> SettingsStore::boolValue(const QString &key) const
{
    const QVariant v = raw(key);
    if (v.metaType().id() != QMetaType::Bool)
        return std::nullopt;
    return v.toBool();
}

std::optional<qint64> SettingsStore::intValue(const QString &key) const
{
    const QVariant v = raw(key);
    const int type = v.metaType().id();
    if (type != QMetaType::LongLong && type != QMetaType::Int)
        return std::nullopt;
    return v.toLongLong();
}

std::optional<QString> SettingsStore::stringValue(const QString &key) const
{
    const QVariant v = raw(key);
    if (v.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> SettingsStore::dataValue(const QString &key) const
{
    const QVariant v = raw(key);
    if (v.metaType().id() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

std::optional<QStringList> SettingsStore::stringListValue(const QString &key) const
{
    const QVariant v = raw(key);
    if (v.metaType().id() != QMetaType::QStringList)
        return std::nullopt;
    return v.toStringList();
}

bool SettingsStore::contains(const QString &key) const
{
    return !key.isEmpty() && m_settings->contains(escapeKey(key));
}

QStringList SettingsStore::keys() const
{
    QStringList out;
    const QStringList all = m_settings->allKeys();
    for (const QString &key : all)
        out << unescapeKey(key);
    return out;
}

bool SettingsStore::put(const QString &key, const QVariant &value)
{
    if (key.isEmpty())
        return false;
    // The file already holds this value: writing it again only costs the caller a file write.
    const QVariant held = m_failed ? QVariant() : raw(key);
    if (held.isValid() && held.metaType() == value.metaType() && held == value)
        return true;
    recoverFromFailedWrite();
    m_settings->setValue(escapeKey(key), value);
    return write();
}

std::optional<QString> SettingsStore::keepAside(const QString &key, const QString &backupKey)
{
    const QVariant value = raw(key);
    if (!value.isValid() || backupKey.isEmpty())
        return std::nullopt;
    // The same value kept before (at an earlier start) is not kept twice.
    const QString stamped = backupKey + QLatin1Char('-');
    for (const QString &k : keys())
        if ((k == backupKey || k.startsWith(stamped)) && raw(k) == value)
            return k;
    QString target = backupKey;
    if (contains(target)) {
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        target = stamped + stamp;
        for (int counter = 2; contains(target); ++counter)
            target = stamped + stamp + QStringLiteral("-%1").arg(counter);
    }
    put(target, value);
    return target;
}

bool SettingsStore::setBool(const QString &key, bool value) { return put(key, value); }
bool SettingsStore::setInt(const QString &key, qint64 value) { return put(key, value); }
bool SettingsStore::setString(const QString &key, const QString &value) { return put(key, value); }
bool SettingsStore::setData(const QString &key, const QByteArray &value) { return put(key, value); }
bool SettingsStore::setStringList(const QString &key, const QStringList &value) { return put(key, value); }

bool SettingsStore::remove(const QString &key)
{
    if (key.isEmpty())
        return false;
    recoverFromFailedWrite();
    m_settings->remove(escapeKey(key));
    return write();
}

bool SettingsStore::write()
{
    m_settings->sync();
    makePrivateFile(m_settings->fileName());   // the first write made it with the umask's mode
    m_failed = m_settings->status() != QSettings::NoError;
    return !m_failed;
}

void SettingsStore::recoverFromFailedWrite()
{
    if (!m_failed)
        return;
    // QSettings keeps its first error for good. A fresh instance on the same file shares the
    // unwritten values (they belong to the file, not the instance) and reports its own writes.
    auto fresh = std::make_unique<QSettings>(m_settings->fileName(), jsonFormat());
    fresh->setFallbacksEnabled(false);
    m_settings = std::move(fresh);
    m_failed = false;
}
