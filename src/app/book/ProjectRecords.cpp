/*
 * Describes projects and the drive folders they copy to, and carries both to and from JSON. A path
 * becomes a DriveFolder (drive uuid, drive name, path below the mount point), and mountedURL turns
 * that back into a path on whatever is mounted now, giving none when the match is missing or
 * ambiguous. Reading a stored book first tries the strict readers, which refuse a record for one
 * bad value, then falls back to a lenient pass that keeps what it can, and DecodedBook carries the
 * losses on to the user's message. Edits and same-name merges work on the decoded list and set
 * dirty when they change a project.
 */
#include "ProjectRecords.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

#include "PlatformFiles.h"
#include "platform/ShareProbe.h"
#include "platform/VolumeProvider.h"

namespace {
// realpath needs every step of the path to exist, so a missing file or folder gives no value
// rather than a tidied text. Links are followed, so the result may lie on another volume than the
// path suggests.
std::optional<QString> resolvedPath(const QString &path)
{
    char buffer[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), buffer) == nullptr)
        return std::nullopt;
    return QFile::decodeName(buffer);
}

// stat follows links, so a link to a folder counts as a folder; mountedURL therefore checks
// separately where such a link ends.
bool isFolder(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Upper case without braces is the one spelling used for a drive's uuid: sameDrive compares the
// texts exactly, so another spelling of the same uuid would count as another drive.
std::optional<QString> uuidTextOf(const QString &mountPoint)
{
    const auto fd = openSearchFolder(mountPoint);
    if (!fd)
        return std::nullopt;
    if (const auto uuid = mountVolumeUUID(fd->get()))
        return uuid->toString(QUuid::WithoutBraces).toUpper();
    return std::nullopt;
}

// A folder text from the book or the server that names a folder below the drive's root and
// nothing else.
bool staysBelowRoot(const QString &folder)
{
    // Empty means the drive's root itself and passes. Otherwise each step between slashes must be
    // a real name: "a/b" passes, while "/a", "a//b", "a/" and "a/../b" fail.
    if (folder.isEmpty())
        return true;
    if (folder.startsWith(u'/'))
        return false;
    for (const QString &step : folder.split(u'/'))
        if (step.isEmpty() || step == u'.' || step == QStringLiteral(".."))
            return false;
    return true;
}

// A JSON null counts the same as a missing key, so optional members may be written either way.
bool isAbsent(const QJsonObject &o, const QString &key)
{
    return !o.contains(key) || o.value(key).isNull();
}

// An optional text member: absent, or a text; anything else fails the record.
bool readOptionalText(const QJsonObject &o, const QString &key, std::optional<QString> &out)
{
    // Absence succeeds and leaves out as it was, so the caller's value must start empty for
    // "absent" to show.
    if (isAbsent(o, key))
        return true;
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

QString uuidText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Zero point of the stored times: referenceSeconds and fromReferenceSeconds both count from this
// moment, and changing it would shift every updatedAt already saved.
const QDateTime &referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

// Ranks copies of one project from 0 to 7. The weights make each trait outrank the lesser ones
// together: a shared copy with unsent changes scores at least 4 and beats an unshared, clean one
// with a version, 2 + 1 = 3.
int mergeScore(const ZelkProject &p)
{
    return (p.shared() ? 4 : 0) + (p.version ? 2 : 0) + (p.dirty ? 0 : 1);
}
}

// Key under which two names count as the same project: surrounding space, letter case and composed
// or decomposed accents make no difference, so " Film A" and "film a" share one. It is for
// comparing; the name shown stays as typed.
QString projectNameKey(const QString &name)
{
    return name.trimmed().normalized(QString::NormalizationForm_C).toLower();
}

// ---- Volumes ----

std::vector<DriveVolume> mountedDriveVolumes()
{
    std::vector<DriveVolume> out;
    for (const MountedVolume &v : SystemVolumeProvider().mountedVolumes()) {
        std::optional<QString> uuid;
        if (v.local) {
            uuid = uuidTextOf(v.mount.mountPoint);
        } else {
            // Opening a share's root waits as long as the share keeps silent.
            const QString at = v.mount.mountPoint;
            // The lambda holds its own copy of the mount point, so it does not lean on this loop's
            // variables. A share whose root gives no uuid answers with an invalid QVariant.
            const ShareProbe::Answer a = ShareProbe::instance().ask(QStringLiteral("uuid:") + at, [at] {
                const auto text = uuidTextOf(at);
                return text ? QVariant(*text) : QVariant();
            });
            // No answer and an answer without a uuid end alike: the share is still listed, just
            // without a uuid, and can then be matched by name only.
            if (a.state == ShareProbe::State::answered && a.value.isValid())
                uuid = a.value.toString();
        }
        out.push_back({v.mount.mountPoint, uuid, v.name});
    }
    return out;
}

// Finds the volume from the resolved path, so a link is credited to the drive it leads to. The
// name comes from the provider's list, or else from the last step of the mount point; with neither
// there is no result, since a folder without uuid is recognised by its drive's name.
std::optional<DriveVolume> driveVolumeOf(const QString &path)
{
    const auto resolved = resolvedPath(path);
    if (!resolved)
        return std::nullopt;
    const auto space = volumeSpace(*resolved);
    if (!space || space->mountPoint.isEmpty())
        return std::nullopt;
    DriveVolume volume{space->mountPoint, uuidTextOf(space->mountPoint), {}};
    for (const MountedVolume &v : SystemVolumeProvider().mountedVolumes())
        if (v.mount.mountPoint == volume.url)
            volume.name = v.name;
    if (volume.name.isEmpty())
        volume.name = QFileInfo(volume.url).fileName();
    if (volume.name.isEmpty())
        return std::nullopt;
    return volume;
}

// ---- DriveFolder ----

std::optional<DriveFolder> DriveFolder::fromUrl(const QUrl &url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const auto resolved = resolvedPath(url.toLocalFile());
    if (!resolved)
        return std::nullopt;
    const auto volume = driveVolumeOf(*resolved);
    if (!volume)
        return std::nullopt;
    // With the mount point "/Volumes/A", the path "/Volumes/A/x/y" leaves "/x/y", and the loop
    // makes it "x/y". The leading slash must go, because staysBelowRoot refuses a folder that
    // starts with one; the mount point itself leaves an empty folder.
    QString folder = resolved->mid(volume->url.size());
    while (folder.startsWith(u'/'))
        folder.remove(0, 1);
    return DriveFolder{volume->uuid, volume->name, folder};
}

// Picks the deepest named volume above the path by comparing texts, without touching the disk. The
// result points into volumes and is valid only as long as that vector stays unchanged.
const DriveVolume *holdingDrive(const QString &path, const std::vector<DriveVolume> &volumes)
{
    const DriveVolume *holder = nullptr;
    for (const DriveVolume &v : volumes) {
        // The slash added to the mount point keeps "/Volumes/AB/x" from counting as below
        // "/Volumes/A". The root needs its own case, since "/" plus a slash would match no
        // ordinary path.
        const bool below = path == v.url || v.url == u"/" || path.startsWith(v.url + u'/');
        // The longer mount point wins: for "/Volumes/A/x" both "/" and "/Volumes/A" fit, and the
        // second is taken.
        if (below && !v.name.isEmpty() && (!holder || v.url.size() > holder->url.size()))
            holder = &v;
    }
    return holder;
}

// Unlike fromUrl, works on the list it is given and resolves no links, so the path need not exist;
// it is credited to the drive its text names.
std::optional<DriveFolder> DriveFolder::fromPath(const QString &path, const std::vector<DriveVolume> &volumes)
{
    const DriveVolume *holder = holdingDrive(path, volumes);
    if (!holder)
        return std::nullopt;
    QString folder = path.mid(holder->url.size());
    while (folder.startsWith(u'/'))
        folder.remove(0, 1);
    return DriveFolder{holder->uuid, holder->name, folder};
}

QString DriveFolder::label() const
{
    return folder.isEmpty() ? volume : volume + QStringLiteral(" / ") + folder;
}

// Two uuids decide alone, whatever the names, so a renamed drive is still itself. Names count only
// when neither side has a uuid; with a uuid on one side the answer is no, and the overload taking
// the mounted volumes settles that case.
bool DriveFolder::sameDrive(const DriveFolder &other) const
{
    if (uuid && other.uuid)
        return *uuid == *other.uuid;
    return !uuid && !other.uuid && volume == other.volume;
}

bool DriveFolder::sameDrive(const DriveVolume &v) const
{
    if (uuid && v.uuid)
        return *uuid == *v.uuid;
    // An empty name matches nothing here, so a volume without a name is not taken for a folder
    // whose drive name is empty too.
    return !uuid && !v.uuid && !v.name.isEmpty() && volume == v.name;
}

// Finds the drive meant by a folder known by name alone. The name must belong to exactly one
// mounted volume, and that volume must have a uuid; two drives called "CARD" give none, as there
// is no telling which is meant.
const DriveVolume *DriveFolder::namedDriveWithUuid(const std::vector<DriveVolume> &mounted) const
{
    if (uuid || volume.isEmpty())
        return nullptr;
    const DriveVolume *only = nullptr;
    for (const DriveVolume &v : mounted) {
        if (v.name != volume)
            continue;
        if (only)
            return nullptr;
        only = &v;
    }
    return only && only->uuid ? only : nullptr;
}

// v must be an element of mounted, not a copy: the match by name compares addresses, so a copy
// would fail it even with equal values.
bool DriveFolder::onDrive(const DriveVolume &v, const std::vector<DriveVolume> &mounted) const
{
    return sameDrive(v) || (!uuid && v.uuid && namedDriveWithUuid(mounted) == &v);
}

// Adds the mixed case to the plain comparison: one side has a uuid, the other just a name. They
// are the same drive when the names agree and the one mounted volume of that name carries that
// uuid. With the drive unplugged the answer is no, so it can change as drives come and go.
bool DriveFolder::sameDrive(const DriveFolder &other, const std::vector<DriveVolume> &mounted) const
{
    if (sameDrive(other))
        return true;
    if (uuid.has_value() == other.uuid.has_value() || volume != other.volume)
        return false;
    const DriveFolder &byName = uuid ? other : *this;
    const DriveFolder &withUuid = uuid ? *this : other;
    const DriveVolume *drive = byName.namedDriveWithUuid(mounted);
    return drive && drive->uuid == withUuid.uuid;
}

std::optional<QUrl> DriveFolder::mountedURL() const
{
    // Asks the system for its volumes on each call, shares included; a caller with several folders
    // can fetch the list once and use the other overload.
    return mountedURL(mountedDriveVolumes());
}

std::optional<QUrl> DriveFolder::mountedURL(const std::vector<DriveVolume> &volumes) const
{
    // The folder text may come from outside, so it is checked before it is joined to a mount
    // point; a ".." step could otherwise lead out of the drive.
    if (!staysBelowRoot(folder))
        return std::nullopt;
    const DriveVolume *match = nullptr;
    for (const DriveVolume &v : volumes) {
        if (!onDrive(v, volumes))
            continue;
        if (match)
            return std::nullopt;   // two drives answer to this folder: neither is taken
        match = &v;
    }
    if (!match)
        return std::nullopt;
    const QString candidate = folder.isEmpty() ? match->url : match->url + u'/' + folder;
    if (!isFolder(candidate))
        return std::nullopt;
    // A link inside the drive may lead anywhere: the folder must still be on this volume.
    const auto resolved = resolvedPath(candidate);
    if (!resolved)
        return std::nullopt;
    // The resolved path is used just for this check. What is returned is the candidate as spelled,
    // so a link inside the drive keeps its own path in the result.
    const auto space = volumeSpace(*resolved);
    if (!space || space->mountPoint != match->url)
        return std::nullopt;
    return QUrl::fromLocalFile(candidate);
}

// ---- ZelkProject ----

bool ZelkProject::shared() const
{
    // An owner alone in the member list without an invite is not shared; a second member, an open
    // invite or being a member of someone else's project makes it so.
    return members.size() >= 2 || invite || role == QStringLiteral("member");
}

void ZelkProject::clearCloudFields()
{
    // Must run before role is reset below. A member's copy gets a new id, so it no longer passes
    // for the owner's project; any other project keeps its id. Name, settings and change time
    // stay.
    if (role == QStringLiteral("member"))
        id = QUuid::createUuid();
    version.reset();
    role.reset();
    ownerName.reset();
    invite.reset();
    members.clear();
    dirty = false;
}

double referenceSeconds(const QDateTime &t)
{
    return double(referenceDate().msecsTo(t)) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds)
{
    // Rounds to the nearest millisecond instead of cutting off, so a time that went through
    // referenceSeconds comes back the same even if the product lands just below a whole number:
    // 1.5 gives 1500 ms.
    return referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

// ---- JSON ----

QJsonObject toJson(const DriveFolder &d)
{
    QJsonObject o{{QStringLiteral("volume"), d.volume}, {QStringLiteral("folder"), d.folder}};
    // Optional values are left out when unset rather than written as null, here and in the other
    // writers; the readers take both as absent.
    if (d.uuid)
        o.insert(QStringLiteral("uuid"), *d.uuid);
    return o;
}

std::optional<DriveFolder> driveFolderFromJson(const QJsonObject &o)
{
    DriveFolder d;
    const QJsonValue volume = o.value(QStringLiteral("volume"));
    const QJsonValue folder = o.value(QStringLiteral("folder"));
    if (!volume.isString() || !folder.isString() || !readOptionalText(o, QStringLiteral("uuid"), d.uuid))
        return std::nullopt;
    d.volume = volume.toString();
    d.folder = folder.toString();
    return d;
}

QJsonObject toJson(const ProjectSettings &s)
{
    QJsonArray drives;
    for (const DriveFolder &d : s.drives)
        drives.append(toJson(d));
    QJsonObject o{{QStringLiteral("drives"), drives}};
    if (s.structure)
        o.insert(QStringLiteral("structure"), *s.structure);
    if (s.strict)
        o.insert(QStringLiteral("strict"), *s.strict);
    if (s.proxy)
        o.insert(QStringLiteral("proxy"),
                 QJsonObject{{QStringLiteral("on"), s.proxy->on}, {QStringLiteral("preset"), s.proxy->preset}});
    return o;
}

// Strict: drives must be present, if only as an empty array, and one unreadable folder or option
// refuses the whole settings. mendedProjectFromJson is the one that saves the rest.
std::optional<ProjectSettings> projectSettingsFromJson(const QJsonObject &o)
{
    ProjectSettings s;
    const QJsonValue drives = o.value(QStringLiteral("drives"));
    if (!drives.isArray() || !readOptionalText(o, QStringLiteral("structure"), s.structure))
        return std::nullopt;
    for (const QJsonValue &v : drives.toArray()) {
        auto d = v.isObject() ? driveFolderFromJson(v.toObject()) : std::nullopt;
        if (!d)
            return std::nullopt;
        s.drives.push_back(std::move(*d));
    }
    // strict stays unset when absent, which is kept apart from an explicit false; the writer
    // preserves that difference.
    if (!isAbsent(o, QStringLiteral("strict"))) {
        const QJsonValue strict = o.value(QStringLiteral("strict"));
        if (!strict.isBool())
            return std::nullopt;
        s.strict = strict.toBool();
    }
    if (!isAbsent(o, QStringLiteral("proxy"))) {
        const QJsonValue v = o.value(QStringLiteral("proxy"));
        if (!v.isObject())
            return std::nullopt;
        const QJsonValue on = v.toObject().value(QStringLiteral("on"));
        const QJsonValue preset = v.toObject().value(QStringLiteral("preset"));
        if (!on.isBool() || !preset.isString())
            return std::nullopt;
        s.proxy = ProjectSettings::Proxy{on.toBool(), preset.toString()};
    }
    return s;
}

QJsonObject toJson(const ProjectMember &m)
{
    QJsonObject o{{QStringLiteral("id"), m.id}, {QStringLiteral("name"), m.name}, {QStringLiteral("role"), m.role}};
    if (m.joinedAt)
        o.insert(QStringLiteral("joinedAt"), *m.joinedAt);
    return o;
}

std::optional<ProjectMember> projectMemberFromJson(const QJsonObject &o)
{
    ProjectMember m;
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue name = o.value(QStringLiteral("name"));
    const QJsonValue role = o.value(QStringLiteral("role"));
    if (!id.isString() || !name.isString() || !role.isString()
        || !readOptionalText(o, QStringLiteral("joinedAt"), m.joinedAt))
        return std::nullopt;
    m.id = id.toString();
    m.name = name.toString();
    m.role = role.toString();
    return m;
}

QJsonObject toJson(const ProjectInvite &i)
{
    return {{QStringLiteral("code"), i.code}, {QStringLiteral("expiresAt"), i.expiresAt}};
}

std::optional<ProjectInvite> projectInviteFromJson(const QJsonObject &o)
{
    const QJsonValue code = o.value(QStringLiteral("code"));
    const QJsonValue expires = o.value(QStringLiteral("expiresAt"));
    if (!code.isString() || !expires.isString())
        return std::nullopt;
    return ProjectInvite{code.toString(), expires.toString()};
}

QJsonObject toJson(const ZelkProject &p)
{
    QJsonArray members;
    for (const ProjectMember &m : p.members)
        members.append(toJson(m));
    QJsonObject o{{QStringLiteral("id"), uuidText(p.id)},
                  {QStringLiteral("name"), p.name},
                  {QStringLiteral("settings"), toJson(p.settings)},
                  {QStringLiteral("updatedAt"), referenceSeconds(p.updatedAt)},
                  {QStringLiteral("members"), members},
                  {QStringLiteral("dirty"), p.dirty}};
    // JSON numbers are doubles, which is why the readers accept a version only as a whole number
    // within a fixed bound.
    if (p.version)
        o.insert(QStringLiteral("version"), double(*p.version));
    if (p.role)
        o.insert(QStringLiteral("role"), *p.role);
    if (p.ownerName)
        o.insert(QStringLiteral("ownerName"), *p.ownerName);
    if (p.invite)
        o.insert(QStringLiteral("invite"), toJson(*p.invite));
    // Written only when true, so an ordinary entry has no such key and reads back as not salvaged.
    if (p.salvaged)
        o.insert(QStringLiteral("salvaged"), true);
    return o;
}

// All or nothing: the first six members are required and each one present must have its proper
// type. A refusal does not lose the entry when a book is decoded, since mendedProjectFromJson then
// reads it value by value.
std::optional<ZelkProject> zelkProjectFromJson(const QJsonObject &o)
{
    ZelkProject p;
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue name = o.value(QStringLiteral("name"));
    const QJsonValue settings = o.value(QStringLiteral("settings"));
    const QJsonValue updatedAt = o.value(QStringLiteral("updatedAt"));
    const QJsonValue members = o.value(QStringLiteral("members"));
    const QJsonValue dirty = o.value(QStringLiteral("dirty"));
    if (!id.isString() || !name.isString() || !settings.isObject() || !updatedAt.isDouble()
        || !members.isArray() || !dirty.isBool())
        return std::nullopt;
    p.id = QUuid(id.toString());
    // QUuid turns a text it can't parse into the null id, so this test also catches a malformed
    // id.
    if (p.id.isNull() || !std::isfinite(updatedAt.toDouble()))
        return std::nullopt;
    p.name = name.toString();
    auto s = projectSettingsFromJson(settings.toObject());
    if (!s)
        return std::nullopt;
    p.settings = std::move(*s);
    p.updatedAt = fromReferenceSeconds(updatedAt.toDouble());
    for (const QJsonValue &v : members.toArray()) {
        auto m = v.isObject() ? projectMemberFromJson(v.toObject()) : std::nullopt;
        if (!m)
            return std::nullopt;
        p.members.push_back(std::move(*m));
    }
    p.dirty = dirty.toBool();
    if (!isAbsent(o, QStringLiteral("version"))) {
        const QJsonValue v = o.value(QStringLiteral("version"));
        const double d = v.toDouble();
        if (!v.isDouble() || std::floor(d) != d || std::fabs(d) > 9007199254740992.0)
            return std::nullopt;
        p.version = qint64(d);
    }
    if (!readOptionalText(o, QStringLiteral("role"), p.role)
        || !readOptionalText(o, QStringLiteral("ownerName"), p.ownerName))
        return std::nullopt;
    // An invite that is there but can't be read refuses the project, where the lenient reader
    // would just leave it out.
    if (!isAbsent(o, QStringLiteral("invite"))) {
        const QJsonValue v = o.value(QStringLiteral("invite"));
        p.invite = v.isObject() ? projectInviteFromJson(v.toObject()) : std::nullopt;
        if (!p.invite)
            return std::nullopt;
    }
    if (!isAbsent(o, QStringLiteral("salvaged"))) {
        const QJsonValue v = o.value(QStringLiteral("salvaged"));
        if (!v.isBool())
            return std::nullopt;
        p.salvaged = v.toBool();
    }
    return p;
}

namespace {
// A stored entry taken as far as it reads: none without an id and a name; any other value that
// doesn't read takes its default and sets mended. Links (version, role, owner, members, drive
// folders) are kept one by one, so one bad member or folder costs only itself.
std::optional<ZelkProject> mendedProjectFromJson(const QJsonObject &o, bool &mended)
{
    mended = false;
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue name = o.value(QStringLiteral("name"));
    if (!id.isString() || !name.isString() || QUuid(id.toString()).isNull())
        return std::nullopt;
    // The strict reader goes first, so a sound entry comes back untouched and mended stays false.
    // An entry salvaged and saved earlier takes this way too and keeps its salvaged mark.
    if (auto whole = zelkProjectFromJson(o))
        return whole;
    mended = true;
    ZelkProject p;
    p.id = QUuid(id.toString());
    p.name = name.toString();
    // toObject and toArray give empty values for a wrong type, so the reads below find nothing and
    // leave the defaults.
    const QJsonObject settings = o.value(QStringLiteral("settings")).toObject();
    for (const QJsonValue &v : settings.value(QStringLiteral("drives")).toArray())
        if (auto d = v.isObject() ? driveFolderFromJson(v.toObject()) : std::nullopt)
            p.settings.drives.push_back(std::move(*d));
    (void)readOptionalText(settings, QStringLiteral("structure"), p.settings.structure);
    if (const QJsonValue strict = settings.value(QStringLiteral("strict")); strict.isBool())
        p.settings.strict = strict.toBool();
    if (const QJsonObject proxy = settings.value(QStringLiteral("proxy")).toObject();
        proxy.value(QStringLiteral("on")).isBool() && proxy.value(QStringLiteral("preset")).isString())
        p.settings.proxy = ProjectSettings::Proxy{proxy.value(QStringLiteral("on")).toBool(),
                                                  proxy.value(QStringLiteral("preset")).toString()};
    for (const QJsonValue &v : o.value(QStringLiteral("members")).toArray())
        if (auto m = v.isObject() ? projectMemberFromJson(v.toObject()) : std::nullopt)
            p.members.push_back(std::move(*m));
    const QJsonValue version = o.value(QStringLiteral("version"));
    const double d = version.toDouble();
    if (version.isDouble() && std::floor(d) == d && std::fabs(d) <= 9007199254740992.0)
        p.version = qint64(d);
    (void)readOptionalText(o, QStringLiteral("role"), p.role);
    (void)readOptionalText(o, QStringLiteral("ownerName"), p.ownerName);
    if (const QJsonValue invite = o.value(QStringLiteral("invite")); invite.isObject())
        p.invite = projectInviteFromJson(invite.toObject());
    // An unknown change time is the oldest one: the server's copy of a shared project is newer.
    const QJsonValue updatedAt = o.value(QStringLiteral("updatedAt"));
    p.updatedAt = updatedAt.isDouble() && std::isfinite(updatedAt.toDouble())
        ? fromReferenceSeconds(updatedAt.toDouble())
        : referenceDate();
    // Unknown whether it holds changes: one the server never had is sent; a server's project
    // takes the server's values rather than pushing defaults over them.
    const QJsonValue dirty = o.value(QStringLiteral("dirty"));
    p.dirty = dirty.isBool() ? dirty.toBool() : !p.version;
    // The mark outlasts this run, as toJson stores it. It keeps mergingSameName from adding these
    // drive folders to an account's project and bookDamageText from listing the project as fully
    // kept.
    p.salvaged = true;
    return p;
}

// The elements of a JSON array text that may be cut short or spoilt in places: each element's
// bytes, found by its brackets and strings alone, so one bad element costs only itself. The
// last may be cut off; the walk ends where the text stops making sense.
QList<QByteArrayView> arrayElements(QByteArrayView text, bool &cut)
{
    QList<QByteArrayView> out;
    cut = false;
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < text.size() && QChar::isSpace(uchar(text[i])))
            ++i;
    };
    skipSpace();
    if (i >= text.size() || text[i] != '[')
        return out;
    ++i;
    while (true) {
        skipSpace();
        if (i >= text.size()) {
            cut = true;
            return out;
        }
        if (text[i] == ']')
            return out;
        const qsizetype start = i;
        int depth = 0;
        bool inString = false;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (inString) {
                // Skips the escaped character too, so the quote in \" does not end the string and
                // brackets after it are not miscounted. A text ending right after the backslash
                // leaves i past the end, which the size test below covers.
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    break;   // the array's own end
                --depth;
            } else if (c == ',' && depth == 0) {
                // Only a comma outside all brackets and strings parts two elements: in
                // [{"a":[1,2]},3] the one between 1 and 2 is at depth 2 and is passed over.
                break;
            }
        }
        if (i >= text.size()) {
            // The unfinished rest is handed on as an element; it won't parse if it was cut inside
            // a bracket or a string, and the caller then counts it as dropped.
            out.append(text.sliced(start));
            cut = true;
            return out;
        }
        out.append(text.sliced(start, i - start));
        if (text[i] == ',')
            ++i;
    }
}
}

// Reads as much of the book as it can and tells what was lost. Text that parses as an array is
// taken directly, anything else element by element; either way each entry then goes through the
// lenient reader. For [A, spoilt, B with B cut short, A is kept and dropped is 2.
DecodedBook decodeProjectBook(const QByteArray &json)
{
    DecodedBook out;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    QJsonArray entries;
    if (error.error == QJsonParseError::NoError && doc.isArray()) {
        entries = doc.array();
    } else {
        // A write cut short or a spoilt byte: every element that still reads is taken.
        out.whole = false;
        bool cut = false;
        for (QByteArrayView element : arrayElements(json, cut)) {
            // Brackets around the element make it a document of its own whatever its type. Exactly
            // one value must come out: the gap in [A,,B] becomes "[]", has size 0 and counts as
            // dropped.
            const QJsonDocument one = QJsonDocument::fromJson(QByteArray("[").append(element).append(']'));
            if (one.isArray() && one.array().size() == 1)
                entries.append(one.array().at(0));
            else
                ++out.dropped;
        }
    }
    for (const QJsonValue &v : std::as_const(entries)) {
        bool mended = false;
        auto p = v.isObject() ? mendedProjectFromJson(v.toObject(), mended) : std::nullopt;
        if (!p) {
            out.whole = false;
            ++out.dropped;
            continue;
        }
        // A mended project is kept and named, not counted as dropped, but the book no longer
        // passes for whole.
        if (mended) {
            out.whole = false;
            out.mended << p->name;
        }
        out.projects.push_back(std::move(*p));
    }
    return out;
}

namespace {
QString quotedNames(const QStringList &names)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted << QStringLiteral("“%1”").arg(name);
    return quoted.join(QStringLiteral("、"));
}
}

// Builds the user's message from what decoding lost and the names of projects set up anew. Empty
// means nothing to report; otherwise at least one part is added below, so the closing full stop
// never stands alone.
QString bookDamageText(const DecodedBook &book, const QStringList &rebuilt)
{
    if (book.whole && rebuilt.isEmpty())
        return {};
    QStringList parts;
    // Names of the projects that read completely, not to be confused with book.whole, which speaks
    // of the entire list.
    QStringList whole;
    for (const ZelkProject &p : book.projects)
        if (!p.salvaged)
            whole << p.name;
    if (!book.whole && !whole.isEmpty())
        parts << QStringLiteral("项目列表损坏，项目%1已完整保留（设置和备份盘文件夹不变）").arg(quotedNames(whole));
    if (!book.mended.isEmpty())
        parts << QStringLiteral("项目%1的部分设置无法读取，项目、成员和备份盘文件夹均已保留，无法读取的设置已恢复为默认值")
                     .arg(quotedNames(book.mended));
    if (book.dropped > 0)
        parts << QStringLiteral("项目列表中有 %1 个项目无法读取，已略过").arg(book.dropped);
    // Covers text in which no element was found at all; with dropped above 0 the count before has
    // already said it.
    if (!book.whole && book.projects.empty() && book.dropped == 0)
        parts << QStringLiteral("项目列表无法读取");
    if (!rebuilt.isEmpty())
        parts << QStringLiteral("项目%1不在读出的项目列表中，已按拷卡记录重新建立").arg(quotedNames(rebuilt));
    if (!book.mended.isEmpty() || !rebuilt.isEmpty())
        parts << QStringLiteral("这些项目不会上传覆盖账号上的项目：登录后以账号上的同名项目为准");
    if (!book.whole)
        parts << QStringLiteral("原始项目列表已原样另存");
    return parts.join(QStringLiteral("；")) + QStringLiteral("。");
}

std::optional<QByteArray> bookInSettingsText(const QByteArray &text, const QString &key)
{
    // A data value is stored as {"data": base64}: found by its key even where the file around it is spoilt.
    const QRegularExpression stored(QStringLiteral("\"%1\"\\s*:\\s*\\{\\s*\"data\"\\s*:\\s*\"([A-Za-z0-9+/=]*)\"")
                                        .arg(QRegularExpression::escape(key)));
    // Latin-1 maps each byte to one character, so spoilt bytes elsewhere can't upset the
    // conversion. The first match is taken.
    const QRegularExpressionMatch m = stored.match(QString::fromLatin1(text));
    if (!m.hasMatch())
        return std::nullopt;
    // Strict decoding: damaged base64 gives no value instead of a shortened book. An empty data
    // text is still a value, namely empty bytes.
    const auto decoded = QByteArray::fromBase64Encoding(m.captured(1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// Counterpart of decodeProjectBook; an empty book becomes "[]", which reads back as whole and not
// as damage.
QByteArray encodeProjectBook(const std::vector<ZelkProject> &book)
{
    QJsonArray all;
    for (const ZelkProject &p : book)
        all.append(toJson(p));
    return QJsonDocument(all).toJson(QJsonDocument::Compact);
}

// Applies change to a copy and stores it only if something differs. False means either no project
// with this id or a change without effect, so a caller can skip saving.
bool editProject(std::vector<ZelkProject> &book, const QUuid &id, const std::function<void(ZelkProject &)> &change)
{
    const auto it = std::find_if(book.begin(), book.end(), [&](const ZelkProject &p) { return p.id == id; });
    if (it == book.end())
        return false;
    ZelkProject changed = *it;
    change(changed);
    // Compared before the time and dirty are set: stamping first would make every call look like a
    // change and mark untouched projects for sending.
    if (changed == *it)
        return false;
    changed.updatedAt = QDateTime::currentDateTimeUtc();
    changed.dirty = true;
    *it = std::move(changed);
    return true;
}

// Leaves one project per name key, in the order the names first appear. A later copy that wins
// takes the earlier one's place: an unshared clean copy without version scores 1, a shared clean
// one with version 7, so the second replaces the first and gains its missing drives.
std::vector<ZelkProject> mergingSameName(const std::vector<ZelkProject> &projects)
{
    std::vector<ZelkProject> result;
    for (const ZelkProject &p : projects) {
        const QString key = projectNameKey(p.name);
        const auto e = std::find_if(result.begin(), result.end(),
                                    [&](const ZelkProject &r) { return projectNameKey(r.name) == key; });
        if (e == result.end()) {
            result.push_back(p);
            continue;
        }
        // A tie goes to the earlier copy, so the order of the input matters between equals.
        const bool earlierWins = mergeScore(*e) >= mergeScore(p);
        // The same project listed twice: the weaker repeat is dropped without taking over its
        // folders.
        if (earlierWins && e->id == p.id)
            continue;
        ZelkProject winner = earlierWins ? *e : p;
        // May refer to the entry in result itself, so that entry must not be overwritten until the
        // loser's folders have been gone through.
        const ZelkProject &loser = earlierWins ? p : *e;
        // A salvaged copy never adds to the account's project: its folders may be stale.
        const bool takesDrives = !(loser.salvaged && winner.version && !winner.salvaged);
        for (const DriveFolder &d : takesDrives ? loser.settings.drives : std::vector<DriveFolder>{}) {
            // Compares the drive, not the folder on it: if the winner already has "A / x", the
            // loser's "A / y" is left out. Only a drive the winner lacks is added, and that marks
            // it dirty.
            const bool known = std::any_of(winner.settings.drives.begin(), winner.settings.drives.end(),
                                           [&](const DriveFolder &w) { return w.sameDrive(d); });
            if (!known) {
                winner.settings.drives.push_back(d);
                winner.dirty = true;
            }
        }
        *e = std::move(winner);
    }
    return result;
}
