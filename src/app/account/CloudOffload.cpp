/*
 * Builds the short summary of one copied card for the account server and turns it into JSON and
 * back. A summary comes about in two steps: head() reads the history record alone, then
 * completed() replaces the paths it left with drive and volume names. The lookups for those names
 * are closures over their own copy of a volume listing, so one pair serves a whole batch. On
 * reading, a bad required key refuses the summary, while an unreadable fingerprint, folder list or
 * reason list is left out.
 */
#include "CloudOffload.h"

#include "JsonFields.h"
#include "PlatformFiles.h"
#include "Verdicts.h"
#include "history/RecordValue.h"
#include "platform/VolumeProvider.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <cmath>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The ellipsis counts towards the limit: 301 characters become the first 299 and the ellipsis, 300
// in all, while a text of exactly 300 stays as it is.
QString shortened(const QString &text)
{
    return text.size() > CloudOffload::kMaxReasonText ? text.left(CloudOffload::kMaxReasonText - 1) + u'…' : text;
}

QJsonObject fingerprintJson(const CardFingerprint &f)
{
    QJsonObject o{{u"fileCount"_s, qint64(f.fileCount)}, {u"totalBytes"_s, qint64(f.totalBytes)}, {u"layoutHash"_s, f.layoutHash}};
    if (f.volumeUUID)
        o.insert(u"volumeUUID"_s, uuidText(*f.volumeUUID));
    return o;
}

// Optional keys of later versions: a value this client can't read is left out, not a reason to
// refuse the summary.
std::optional<CardFingerprint> fingerprintFromJson(const QJsonValue &v)
{
    if (!v.isObject())
        return std::nullopt;
    JsonFields r{v.toObject(), {}};
    CardFingerprint f;
    f.fileCount = r.integer("fileCount");
    f.totalBytes = r.integer("totalBytes");
    f.layoutHash = r.text("layoutHash");
    // Null counts as absent. A value that is there but does not read as a UUID costs the whole
    // fingerprint, not just this field, because bad is then set.
    if (const QJsonValue u = r.o.value(u"volumeUUID"); !u.isUndefined() && !u.isNull())
        f.volumeUUID = r.uuid("volumeUUID");
    if (!r.bad.isEmpty())
        return std::nullopt;
    return f;
}

// Reads a list all or nothing: one bad item gives none for the whole list, while an empty array
// gives an empty list. Each item has a JsonFields of its own, so a failure leaves the caller's bad
// untouched and the summary is still accepted.
template <class T>
std::optional<QList<T>> objectsFromJson(const QJsonValue &v, const std::function<std::optional<T>(JsonFields &)> &read)
{
    if (!v.isArray())
        return std::nullopt;
    QList<T> out;
    for (const QJsonValue &item : v.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        JsonFields r{item.toObject(), {}};
        std::optional<T> one = read(r);
        if (!one || !r.bad.isEmpty())
            return std::nullopt;
        out.append(std::move(*one));
    }
    return out;
}

// Gives an empty string when there is no bus or no proper reply, which makes computerName() fall
// back. The call may block for 1000 ms, so keep it off the main thread.
QString prettyHostFromDBus()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return {};
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.hostname1"_s, u"/org/freedesktop/hostname1"_s,
                                                       u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    call << u"org.freedesktop.hostname1"_s << u"PrettyHostname"_s;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toString();
}

} // namespace

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// 0.0625 s is 62.5 ms and becomes 63, and -62.5 becomes -63; the cast alone would cut the fraction
// off and give 62.
qint64 CloudOffload::startedAtMillis(double secondsSince1970)
{
    return qint64(std::round(secondsSince1970 * 1000.0));  // std::round: halves away from zero
}

QString CloudOffload::computerName()
{
    const QString name = prettyHostFromDBus();
    // The leading :: picks the free function; without it the member would call itself.
    return name.isEmpty() ? ::computerName() : name;
}

QString CloudOffload::appVersionText()
{
    const QString version = QStringLiteral(ZELK_PROJECT_VERSION);
    return version.isEmpty() ? u"dev"_s : version;
}

namespace {

// The mounted volumes as a bounded listing finds them: a drive that keeps silent is named by its
// mount point and never holds the summaries, which are made for every card.
VolumeListing boundedListing()
{
    SystemVolumeProvider provider;
    return provider.list({});
}

} // namespace

// The lookup keeps its own copy of the list, so it stays valid after this returns but does not
// notice drives mounted later.
CloudOffload::VolumeNames CloudOffload::mountedVolumeNames()
{
    std::vector<std::pair<QString, QString>> roots;  // mount point, volume name
    for (const VolumeInfo &v : boundedListing().volumes)
        if (!v.name.isEmpty())
            roots.emplace_back(v.url, v.name);
    // Longest mount point first: the innermost volume holds the folder.
    std::sort(roots.begin(), roots.end(), [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    return [roots](const QString &folder) -> QString {
        // The slash in the test keeps /media/USER/CARD from claiming a folder on
        // /media/USER/CARD2.
        for (const auto &[root, name] : roots)
            if (folder == root || folder.startsWith(root + u'/'))
                return name;
        return {};
    };
}

CloudOffload::DriveRoots CloudOffload::mountedDriveRoots()
{
    struct Drive {
        QString root, identity;   // the drive's UUID where the listing read one, else its name
    };
    std::vector<Drive> drives;
    const VolumeListing listing = boundedListing();
    for (const VolumeInfo &v : listing.volumes)
        drives.push_back({v.url, listing.uuids.value(v.url, v.name)});
    // Longest root first, so a drive mounted inside another wins; / is the shortest, comes last,
    // and is reached when no other drive holds the path.
    std::sort(drives.begin(), drives.end(), [](const Drive &a, const Drive &b) { return a.root.size() > b.root.size(); });
    return [drives](const QString &path) -> std::optional<DriveRoot> {
        for (const Drive &d : drives) {
            if (d.root != u"/" && path != d.root && !path.startsWith(d.root + u'/'))
                continue;
            if (d.root == u"/")
                return std::nullopt;   // the system's own disk: no drive to name
            return DriveRoot{d.root, d.identity};
        }
        return std::nullopt;
    };
}

// Cleans the path first, so doubled or trailing slashes do not make a second folder of the same
// place. A drive that is found has its root cut off: /media/USER/CARD/2024/day1 on
// /media/USER/CARD leaves 2024/day1.
CloudOffload::BackupFolder CloudOffload::backupFolder(const QString &destination, const DriveRoots &roots)
{
    const QString path = QDir::cleanPath(destination);
    if (roots)
        if (const auto held = roots(path))
            return {held->drive, path.mid(held->root.size()).section(u'/', 0, -1, QString::SectionSkipEmpty)};
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    // The index of the drive's own folder: /run/media/USER/CARD/day1 has CARD at 3, giving drive
    // CARD and folder day1. The length tests make sure parts[base] exists; /media/CARD has just
    // two parts, so it gets -1 and stays a whole path.
    const qsizetype base = parts.size() >= 3 && parts[0] == u"media" ? 2
        : parts.size() >= 4 && parts[0] == u"run" && parts[1] == u"media" ? 3
        : parts.size() >= 2 && parts[0] == u"mnt"                         ? 1
                                                                          : -1;
    if (base < 0)
        return {QString(), path};
    return {parts[base], parts.mid(base + 1).join(u'/')};
}

QStringList CloudOffload::driveFolderKeys(const QList<BackupFolder> &folders)
{
    QStringList out;
    // The line break keeps drive and folder apart: with a slash, drive A with folder B/C and drive
    // A/B with folder C would give the same key.
    for (const BackupFolder &f : folders)
        out << f.drive + u'\n' + f.folder;
    return out;
}

// Keeps the length and order of the summaries. Fingerprint and folders are handed over together or
// not at all; one without the other leaves both empty.
std::vector<CopyIdentity> CloudOffload::identities(const std::vector<CloudOffload> &summaries)
{
    std::vector<CopyIdentity> out;
    out.reserve(summaries.size());
    for (const CloudOffload &s : summaries) {
        CopyIdentity run{s.roll, s.project, std::nullopt, {}, s.startedAt, {}, !s.success, false};
        if (s.fingerprint && s.folders) {
            run.fingerprint = s.fingerprint;
            run.driveFolders = driveFolderKeys(*s.folders);
        }
        out.push_back(std::move(run));
    }
    return out;
}

QString CloudOffload::diskName(const QString &destination, const VolumeNames &volumeName)
{
    if (volumeName) {
        // The lookup is asked about the folder that holds the destination, not the destination
        // itself: for /media/USER/CARD/day1 that is /media/USER/CARD.
        QString folder = QDir::cleanPath(destination);
        const qsizetype slash = folder.lastIndexOf(u'/');
        folder = slash <= 0 ? u"/"_s : folder.left(slash);
        const QString name = volumeName(folder);
        if (!name.isEmpty())
            return name;
    }
    return Verdicts::diskFromPath(destination);
}

CloudOffload CloudOffload::make(const CardRecord &record, const VolumeNames &volumeName, const QString &machine,
                                const DriveRoots &roots)
{
    return completed(head(record), record.destinations, record.hostName, volumeName, machine, roots,
                     record.destinationDisks.value_or(QStringList()));
}

// Leaves machine, appVersion and destinations empty for completed(), and projectId for the drain
// in CloudSync, which sets it just before sending.
CloudOffload CloudOffload::head(const CardRecord &record)
{
    CloudOffload s;
    s.id = record.id;
    s.project = record.projectName;
    s.roll = record.cardName;
    s.startedAt = startedAtMillis(double(record.start.toMSecsSinceEpoch()) / 1000.0);
    s.elapsedSec = std::max(0.0, record.elapsed());
    s.totalBytes = record.totalBytes;
    s.fileCount = qint64(record.files.size());
    s.failedCount = std::count_if(record.files.begin(), record.files.end(), [](const FileRecord &f) { return !f.ok(); });
    // Not a success where some drive could not be read back: the owner's screens say so too.
    s.success = record.success();
    if (const QStringList unread = record.unreadBackups(); !unread.isEmpty())
        s.notReadBack = unread;
    s.strict = record.strictVerify;
    // Counts every destination, while completed() lists at most kMaxDestinationNames of them: ten
    // backups give copies 10 and 8 names.
    s.copies = record.destinations.size();
    s.fingerprint = record.fingerprint;
    if (s.fingerprint) {
        QList<BackupFolder> paths;
        for (const QString &d : record.runDestinations())
            paths.append(BackupFolder{QString(), d});
        s.folders = paths;
    }
    QList<Reason> reasons;
    int failedListed = 0;
    for (const CardReason &r : cardReasons(record)) {
        // The counter moves for failed files alone, since && stops before it for other kinds. The
        // 20th sees 19 and is listed, the 21st sees 20 and is skipped; continue, not break, lets
        // later reasons through.
        if (r.kind == CardReason::Kind::failedFile && failedListed++ >= kMaxFailedReasons)
            continue;
        reasons.append(Reason{reasonKindName(r.kind), shortened(r.where), shortened(r.why)});
    }
    if (!reasons.isEmpty())
        s.reasons = reasons;
    return s;
}

// Expects a summary fresh from head(), since folders and notReadBack must still hold paths; run on
// its own result it would look up names of names. It works on a copy, so the caller's head stays
// as it was.
CloudOffload CloudOffload::completed(CloudOffload s, const QStringList &destinations, const QString &hostName,
                                     const VolumeNames &volumeName, const QString &machine, const DriveRoots &roots,
                                     const QStringList &disks)
{
    const auto nameOf = [&](const QString &backup) {
        const QString recorded = Verdicts::recordedDisk(destinations, disks, backup);
        return recorded.isEmpty() ? diskName(backup, volumeName) : recorded;
    };
    s.destinations.clear();
    // The folders the run copied into, as head() took them (a copy once more adds backups to
    // the card, not to which copy it was); every destination for a head made without them.
    QStringList runFolders = destinations;
    if (s.folders) {
        runFolders.clear();
        for (const BackupFolder &f : *s.folders)
            runFolders << f.folder;
    }
    QList<BackupFolder> folders;
    for (const QString &d : runFolders)
        folders.append(backupFolder(d, roots));
    s.folders.reset();
    // Folders are kept only beside a fingerprint, as identities() uses the two together.
    if (s.fingerprint && !folders.isEmpty())
        s.folders = folders;
    for (qsizetype i = 0; i < destinations.size() && i < kMaxDestinationNames; ++i)
        s.destinations.append(nameOf(destinations[i]));
    // Paths become names in place, without the limit that destinations has, so each unproven
    // backup stays listed.
    if (s.notReadBack)
        for (QString &backup : *s.notReadBack)
            backup = nameOf(backup);
    s.machine = machine.isEmpty() ? hostName : machine;
    s.appVersion = appVersionText();
    return s;
}

// An optional field that is not set writes no key, and one set to an empty list writes an empty
// array, so reading the object back keeps the difference.
QJsonObject toJson(const CloudOffload &s)
{
    QJsonObject o{{u"id"_s, uuidText(s.id)},
                  {u"project"_s, s.project},
                  {u"roll"_s, s.roll},
                  {u"startedAt"_s, s.startedAt},
                  {u"elapsedSec"_s, s.elapsedSec},
                  {u"totalBytes"_s, s.totalBytes},
                  {u"fileCount"_s, s.fileCount},
                  {u"failedCount"_s, s.failedCount},
                  {u"success"_s, s.success},
                  {u"strict"_s, s.strict},
                  {u"copies"_s, s.copies},
                  {u"destinations"_s, QJsonArray::fromStringList(s.destinations)},
                  {u"machine"_s, s.machine},
                  {u"appVersion"_s, s.appVersion}};
    if (s.projectId)
        o.insert(u"projectId"_s, uuidText(*s.projectId));
    if (s.accountName)
        o.insert(u"accountName"_s, *s.accountName);
    if (s.notReadBack)
        o.insert(u"notReadBack"_s, QJsonArray::fromStringList(*s.notReadBack));
    if (s.fingerprint)
        o.insert(u"fingerprint"_s, fingerprintJson(*s.fingerprint));
    if (s.folders) {
        QJsonArray list;
        for (const CloudOffload::BackupFolder &f : *s.folders)
            list.append(QJsonObject{{u"drive"_s, f.drive}, {u"folder"_s, f.folder}});
        o.insert(u"folders"_s, list);
    }
    if (s.reasons) {
        QJsonArray list;
        for (const CloudOffload::Reason &r : *s.reasons)
            list.append(QJsonObject{{u"kind"_s, r.kind}, {u"where"_s, r.where}, {u"why"_s, r.why}});
        o.insert(u"reasons"_s, list);
    }
    return o;
}

// Reads all fields first and decides once at the end, where bad names the key to report.
// projectId, accountName and notReadBack may be absent but refuse the summary when present with a
// wrong value.
Result<CloudOffload, QString> cloudOffloadFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return u"not an object"_s;
    const QJsonObject o = value.toObject();
    JsonFields r{o, {}};
    CloudOffload s;
    s.id = r.uuid("id");
    s.project = r.text("project");
    s.roll = r.text("roll");
    s.startedAt = r.integer("startedAt");
    s.elapsedSec = r.number("elapsedSec");
    s.totalBytes = r.integer("totalBytes");
    s.fileCount = r.integer("fileCount");
    s.failedCount = r.integer("failedCount");
    s.success = r.flag("success");
    s.strict = r.flag("strict");
    s.copies = r.integer("copies");
    for (const QJsonValue &d : r.need("destinations", QJsonValue::Array).toArray()) {
        if (!d.isString() && r.bad.isEmpty())
            r.bad = u"destinations"_s;
        s.destinations.append(d.toString());
    }
    s.machine = r.text("machine");
    s.appVersion = r.text("appVersion");
    // Optional keys: absent or null means none.
    if (const QJsonValue p = o.value(u"projectId"); !p.isUndefined() && !p.isNull())
        s.projectId = r.uuid("projectId");
    if (const QJsonValue a = o.value(u"accountName"); !a.isUndefined() && !a.isNull())
        s.accountName = r.text("accountName");
    if (const QJsonValue n = o.value(u"notReadBack"); !n.isUndefined() && !n.isNull()) {
        // Set before the loop, so that an empty array reads as an empty list and not as absent.
        s.notReadBack = QStringList();
        for (const QJsonValue &d : r.need("notReadBack", QJsonValue::Array).toArray()) {
            if (!d.isString() && r.bad.isEmpty())
                r.bad = u"notReadBack"_s;
            s.notReadBack->append(d.toString());
        }
    }
    // These last three are read with a bad of their own, so a failure there does not reach r and
    // ends as none.
    s.fingerprint = fingerprintFromJson(o.value(u"fingerprint"));
    s.folders = objectsFromJson<CloudOffload::BackupFolder>(o.value(u"folders"), [](JsonFields &f) {
        return std::optional(CloudOffload::BackupFolder{f.text("drive"), f.text("folder")});
    });
    s.reasons = objectsFromJson<CloudOffload::Reason>(o.value(u"reasons"), [](JsonFields &f) {
        return std::optional(CloudOffload::Reason{f.text("kind"), f.text("where"), f.text("why")});
    });
    if (!r.bad.isEmpty())
        return u"bad or missing "_s + r.bad;
    return s;
}
