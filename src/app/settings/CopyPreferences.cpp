/*
 * Remembers where and how a project was last copied, and finds out later whether the same folders
 * are there again. RememberedCopy::make takes a fingerprint of each destination folder through
 * Destination::fromUrl: resolved path, mount point, volume, inode and, where the file system
 * offers them, file handle and birth time. The JSON functions carry that to text and back.
 * onlineDestinations then takes a fresh fingerprint at the stored path and lets sameFolder compare
 * the two, so another drive mounted at the same place doesn't pass for the old one. Making,
 * decoding and finding a copy are all or nothing: one destination that fails gives none for the
 * whole copy.
 */
#include "CopyPreferences.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "PlatformFiles.h"

namespace {
// These names are what the JSON stores, and both directions read this table. Renaming one makes
// copies already saved under the old name unreadable, since rememberedCopyFromJson refuses a hash
// name it doesn't find here.
constexpr std::array<std::pair<AdditionalHashes, const char *>, 4> kHashNames{{
    {AdditionalHashes::none, "none"},
    {AdditionalHashes::md5, "md5"},
    {AdditionalHashes::sha1, "sha1"},
    {AdditionalHashes::md5AndSHA1, "md5AndSHA1"},
}};

// Typed as statfs's own f_type, so that the comparisons in fromUrl mix neither width nor sign.
constexpr decltype(statfs::f_type) kMsdosMagic = 0x4d44;
constexpr decltype(statfs::f_type) kExfatMagic = 0x2011BAB0;
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

// The path with every symbolic link resolved; none when it does not exist.
std::optional<QString> resolvedPath(const QString &path)
{
    char buffer[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), buffer) == nullptr)
        return std::nullopt;
    return QFile::decodeName(buffer);
}

// A JSON number that is a whole value in range, as an integer.
template <class Int>
std::optional<Int> wholeNumber(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The value is tested as a double before the cast, because casting one out of range is
    // undefined. For quint64, 12 passes, while 3.5 fails the floor test and -1 the lower bound.
    if (!std::isfinite(d) || std::floor(d) != d || d < double(std::numeric_limits<Int>::min())
        || d > double(std::numeric_limits<Int>::max()))
        return std::nullopt;
    return Int(d);
}

// An explicit null counts as a missing key. An optional field may therefore be left out or null,
// but one present with the wrong type still makes the decoders refuse.
bool isAbsent(const QJsonObject &o, const QString &key)
{
    return !o.contains(key) || o.value(key).isNull();
}
}

QString rawValue(AdditionalHashes v)
{
    for (const auto &[value, name] : kHashNames)
        if (value == v)
            return QString::fromLatin1(name);
    return {};
}

std::optional<AdditionalHashes> additionalHashesFromRaw(const QString &raw)
{
    for (const auto &[value, name] : kHashNames)
        if (raw == QLatin1String(name))
            return value;
    return std::nullopt;
}

const std::vector<AdditionalHashes> &allAdditionalHashes()
{
    static const std::vector<AdditionalHashes> all{AdditionalHashes::none, AdditionalHashes::md5,
                                                   AdditionalHashes::sha1, AdditionalHashes::md5AndSHA1};
    return all;
}

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// value. The return after it covers a value outside the enum.
std::set<AdditionalHashAlgorithm> algorithms(AdditionalHashes v)
{
    switch (v) {
    case AdditionalHashes::none: return {};
    case AdditionalHashes::md5: return {AdditionalHashAlgorithm::md5};
    case AdditionalHashes::sha1: return {AdditionalHashAlgorithm::sha1};
    case AdditionalHashes::md5AndSHA1: return {AdditionalHashAlgorithm::md5, AdditionalHashAlgorithm::sha1};
    }
    return {};
}

// ---- ProxyChoice ----

QJsonObject toJson(const ProxyChoice &c)
{
    return {{QStringLiteral("enabled"), c.enabled}, {QStringLiteral("preset"), rawValue(c.preset)}};
}

// Both fields are required and no default steps in: a missing switch or an unknown preset gives
// none, and with that rememberedCopyFromJson drops the whole copy.
std::optional<ProxyChoice> proxyChoiceFromJson(const QJsonObject &o)
{
    const QJsonValue enabled = o.value(QStringLiteral("enabled"));
    const QJsonValue preset = o.value(QStringLiteral("preset"));
    if (!enabled.isBool() || !preset.isString())
        return std::nullopt;
    const auto p = fromRaw<ProxyPreset>(preset.toString());
    if (!p)
        return std::nullopt;
    return ProxyChoice{enabled.toBool(), *p};
}

// ---- Destination ----

std::optional<RememberedCopy::Destination> RememberedCopy::Destination::fromUrl(const QUrl &url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    // Links are resolved first, so the stored path names the real folder and sameFolder can
    // compare paths as plain text.
    const std::optional<QString> path = resolvedPath(url.toLocalFile());
    if (!path)
        return std::nullopt;
    const auto space = volumeSpace(*path);
    if (!space || space->mountPoint.isEmpty())
        return std::nullopt;
    // One descriptor serves all the questions that follow, so inode, volume UUID, file system type
    // and handle describe the same folder even if the path is renamed or mounted over meanwhile.
    const auto fd = openSearchFolder(*path);
    if (!fd)
        return std::nullopt;
    struct statx sx;
    // With AT_EMPTY_PATH and an empty name, statx describes the open descriptor itself instead of
    // looking up a path again.
    if (::statx(fd->get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0
        || !S_ISDIR(sx.stx_mode))
        return std::nullopt;

    Destination d;
    d.path = *path;
    d.volumeRoot = space->mountPoint;
    // sameFolder compares the UUID as text, so it is kept in a single spelling: upper case, no
    // braces.
    if (const auto uuid = mountVolumeUUID(fd->get()))
        d.volumeUUID = uuid->toString(QUuid::WithoutBraces).toUpper();
    d.directoryInode = sx.stx_ino;
    // The device number stands in only where the volume has no UUID. It can change from one mount
    // to the next, so storing it beside a UUID would make sameFolder refuse a drive that merely
    // came back under another number.
    if (!d.volumeUUID)
        d.uuidlessDevice = qint64(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    Identity id;
    // Not every file system reports a birth time; the mask tells whether the field was filled.
    // Seconds and nanoseconds become one number: 5 s and 7 ns give 5'000'000'007.
    if (sx.stx_mask & STATX_BTIME)
        id.birthTimeNs = qint64(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
    // FAT, exFAT and FUSE daemons number a folder afresh on every mount; their handles are as
    // fleeting, so only the volume and the path identify such a folder.
    struct statfs fs;
    if (::fstatfs(fd->get(), &fs) == 0)
        id.persistentInodes = fs.f_type != kMsdosMagic && fs.f_type != kExfatMagic && fs.f_type != kFuseMagic;
    if (id.persistentInodes)
        id.handle = fileHandleOf(fd->get());
    d.identity = id;
    return d;
}

// Decides whether the folder found now is the one remembered. Path, mount point and volume must
// match exactly; the finer marks count only where both sides have them, so a mark that is missing
// never refuses by itself.
bool RememberedCopy::Destination::sameFolder(const Destination &fresh) const
{
    if (fresh.path != path || fresh.volumeRoot != volumeRoot || fresh.volumeUUID != volumeUUID
        || fresh.uuidlessDevice != uuidlessDevice)
        return false;
    // A destination decoded without folderIdentity has no such marks, so the inode alone decides.
    if (!identity || !fresh.identity)
        return fresh.directoryInode == directoryInode;
    const Identity &was = *identity;
    const Identity &now = *fresh.identity;
    // Inodes that change with every mount are passed over only when a volume UUID vouches for the
    // drive. An exFAT folder remembered as inode 812 and now 97 still matches if the UUID is the
    // same; without a UUID it is refused.
    const bool inodesCount = was.persistentInodes || !volumeUUID;
    if (inodesCount && fresh.directoryInode != directoryInode)
        return false;
    if (!was.handle.isEmpty() && !now.handle.isEmpty() && was.handle != now.handle)
        return false;
    if (was.birthTimeNs && now.birthTimeNs && was.birthTimeNs != now.birthTimeNs)
        return false;
    return true;
}

std::optional<QUrl> RememberedCopy::Destination::currentURL() const
{
    const QUrl url = QUrl::fromLocalFile(path);
    // fromUrl resolves the path anew. If a link has since taken the folder's place, the fresh path
    // differs from the stored one and the answer is none.
    const auto fresh = fromUrl(url);
    if (!fresh || !sameFolder(*fresh))
        return std::nullopt;
    return url;
}

QJsonObject toJson(const RememberedCopy::Destination &d)
{
    QJsonObject o{{QStringLiteral("path"), d.path},
                  {QStringLiteral("volumeRoot"), d.volumeRoot},
                  {QStringLiteral("directoryInode"), double(d.directoryInode)}};
    // Optional values are left out when unset, which destinationFromJson reads back as unset.
    if (d.volumeUUID)
        o.insert(QStringLiteral("volumeUUID"), *d.volumeUUID);
    if (d.uuidlessDevice)
        o.insert(QStringLiteral("uuidlessDevice"), double(*d.uuidlessDevice));
    if (d.identity) {
        QJsonObject id{{QStringLiteral("persistentInodes"), d.identity->persistentInodes}};
        if (!d.identity->handle.isEmpty())
            id.insert(QStringLiteral("handle"), QString::fromLatin1(d.identity->handle.toBase64()));
        if (d.identity->birthTimeNs)
            // Text: nanoseconds since 1970 need more digits than a JSON number keeps.
            id.insert(QStringLiteral("birthTime"), QString::number(*d.identity->birthTimeNs));
        o.insert(QStringLiteral("folderIdentity"), id);
    }
    return o;
}

// Path, volume root and inode are required. The other fields may be absent, but one that is there
// and malformed refuses the destination instead of being ignored, as sameFolder would otherwise
// compare less than was stored.
std::optional<RememberedCopy::Destination> destinationFromJson(const QJsonObject &o)
{
    const QJsonValue path = o.value(QStringLiteral("path"));
    const QJsonValue root = o.value(QStringLiteral("volumeRoot"));
    const auto inode = wholeNumber<quint64>(o.value(QStringLiteral("directoryInode")));
    if (!path.isString() || !root.isString() || !inode)
        return std::nullopt;
    RememberedCopy::Destination d;
    d.path = path.toString();
    d.volumeRoot = root.toString();
    d.directoryInode = *inode;
    if (!isAbsent(o, QStringLiteral("volumeUUID"))) {
        const QJsonValue uuid = o.value(QStringLiteral("volumeUUID"));
        if (!uuid.isString())
            return std::nullopt;
        d.volumeUUID = uuid.toString();
    }
    if (!isAbsent(o, QStringLiteral("uuidlessDevice"))) {
        const auto device = wholeNumber<qint64>(o.value(QStringLiteral("uuidlessDevice")));
        if (!device)
            return std::nullopt;
        d.uuidlessDevice = *device;
    }
    if (!isAbsent(o, QStringLiteral("folderIdentity"))) {
        const QJsonValue v = o.value(QStringLiteral("folderIdentity"));
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject id = v.toObject();
        RememberedCopy::Destination::Identity identity;
        const QJsonValue persistent = id.value(QStringLiteral("persistentInodes"));
        if (!persistent.isBool())
            return std::nullopt;
        identity.persistentInodes = persistent.toBool();
        if (!isAbsent(id, QStringLiteral("handle"))) {
            const QJsonValue handle = id.value(QStringLiteral("handle"));
            if (!handle.isString())
                return std::nullopt;
            identity.handle = QByteArray::fromBase64(handle.toString().toLatin1());
        }
        if (!isAbsent(id, QStringLiteral("birthTime"))) {
            const QJsonValue birth = id.value(QStringLiteral("birthTime"));
            bool ok = false;
            const qint64 ns = birth.toString().toLongLong(&ok);
            // A birth time written as a JSON number is refused too: toString() gives empty text
            // for it, so the conversion fails as well.
            if (!birth.isString() || !ok)
                return std::nullopt;
            identity.birthTimeNs = ns;
        }
        d.identity = identity;
    }
    return d;
}

// ---- RememberedCopy ----

std::optional<RememberedCopy> RememberedCopy::make(const std::vector<QUrl> &destinations,
                                                   const CopyPreferences &preferences)
{
    RememberedCopy copy;
    for (const QUrl &url : destinations)
        if (auto d = Destination::fromUrl(url))
            copy.destinations.push_back(std::move(*d));
    // Destinations that could not be captured were skipped above, so the sizes tell: two captured
    // out of three give none, as does an empty list.
    if (copy.destinations.empty() || copy.destinations.size() != destinations.size())
        return std::nullopt;
    copy.strict = preferences.strict;
    copy.hashes = preferences.hashes;
    copy.manifest = preferences.manifest;
    copy.folderStructure = rawValue(preferences.folders);
    copy.proxy = preferences.proxy;
    return copy;
}

std::optional<std::vector<QUrl>> RememberedCopy::onlineDestinations() const
{
    std::vector<QUrl> online;
    for (const Destination &d : destinations) {
        const auto url = d.currentURL();
        // access() answers EROFS for a folder on a read-only mount, whoever asks.
        if (url && ::access(QFile::encodeName(url->toLocalFile()).constData(), W_OK) == 0)
            online.push_back(*url);
    }
    // The copy is offered only when every folder is back and writable. The URLs keep the order in
    // which the destinations were remembered.
    if (online.empty() || online.size() != destinations.size())
        return std::nullopt;
    return online;
}

QJsonObject toJson(const RememberedCopy &c)
{
    QJsonArray destinations;
    for (const auto &d : c.destinations)
        destinations.append(toJson(d));
    QJsonObject o{{QStringLiteral("destinations"), destinations},
                  {QStringLiteral("strict"), c.strict},
                  {QStringLiteral("hashes"), rawValue(c.hashes)},
                  {QStringLiteral("manifest"), rawValue(c.manifest)},
                  {QStringLiteral("folderStructure"), c.folderStructure}};
    if (c.proxy)
        o.insert(QStringLiteral("proxy"), toJson(*c.proxy));
    return o;
}

std::optional<RememberedCopy> rememberedCopyFromJson(const QJsonObject &o)
{
    const QJsonValue destinations = o.value(QStringLiteral("destinations"));
    const QJsonValue strict = o.value(QStringLiteral("strict"));
    const QJsonValue hashes = o.value(QStringLiteral("hashes"));
    const QJsonValue manifest = o.value(QStringLiteral("manifest"));
    const QJsonValue structure = o.value(QStringLiteral("folderStructure"));
    if (!destinations.isArray() || !strict.isBool() || !hashes.isString() || !manifest.isString()
        || !structure.isString())
        return std::nullopt;
    RememberedCopy c;
    for (const QJsonValue &v : destinations.toArray()) {
        if (!v.isObject())
            return std::nullopt;
        auto d = destinationFromJson(v.toObject());
        if (!d)
            return std::nullopt;
        c.destinations.push_back(std::move(*d));
    }
    const auto h = additionalHashesFromRaw(hashes.toString());
    const auto m = fromRaw<ManifestFormat>(manifest.toString());
    if (!h || !m)
        return std::nullopt;
    c.strict = strict.toBool();
    c.hashes = *h;
    c.manifest = *m;
    // Unlike the hashes and the manifest, the folder structure stays text and isn't checked here,
    // so an unknown name doesn't cost the project its remembered copy.
    c.folderStructure = structure.toString();
    if (!isAbsent(o, QStringLiteral("proxy"))) {
        const QJsonValue proxy = o.value(QStringLiteral("proxy"));
        if (!proxy.isObject())
            return std::nullopt;
        c.proxy = proxyChoiceFromJson(proxy.toObject());
        if (!c.proxy)
            return std::nullopt;
    }
    return c;
}

// Reads what encodeRememberedCopies wrote, project by project. A damaged entry is skipped and
// clears whole, while the others are kept: three projects with one unreadable give two copies and
// whole false. Encoding that result again would lose the third, which is what whole lets a caller
// notice. Text that doesn't parse, empty input included, gives no copies and whole false.
DecodedCopies decodeRememberedCopies(const QByteArray &json)
{
    DecodedCopies out;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        out.whole = false;
        return out;
    }
    const QJsonObject all = doc.object();
    for (auto it = all.begin(); it != all.end(); ++it) {
        std::optional<RememberedCopy> copy;
        if (it.value().isObject())
            copy = rememberedCopyFromJson(it.value().toObject());
        if (copy)
            out.copies.emplace(it.key(), std::move(*copy));
        else
            out.whole = false;
    }
    return out;
}

// One object keyed by project name; the map's keys are unique, so no insert replaces another.
QByteArray encodeRememberedCopies(const std::map<QString, RememberedCopy> &copies)
{
    QJsonObject all;
    for (const auto &[name, copy] : copies)
        all.insert(name, toJson(copy));
    return QJsonDocument(all).toJson(QJsonDocument::Compact);
}
