#pragma once
// The project book's records and their stored JSON, and the drive folders that let a project
// find its folders on backup drives again wherever those are mounted.
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

// Names are one project when their keys are equal: trimmed, NFC, lower case. An empty key
// names no project.
QString projectNameKey(const QString &name);

// A mounted volume as a drive folder sees it.
struct DriveVolume {
    QString url;                   // the mount point
    std::optional<QString> uuid;   // upper case; none on a volume without one
    QString name;                  // the filesystem label, else the mount point's last component
    bool answering = true;         // false while the volume keeps its listing unanswered
};
// The listed volumes (those the volume list shows), each with its UUID.
std::vector<DriveVolume> mountedDriveVolumes();
// The longest listed volume with a name whose mount point holds path, by text alone.
const DriveVolume *holdingDrive(const QString &path, const std::vector<DriveVolume> &volumes);
// The volume holding path (links resolved), when it has a mount point and a name.
std::optional<DriveVolume> driveVolumeOf(const QString &path);

// One project folder on one backup drive, as a path below the drive's root.
struct DriveFolder {
    std::optional<QString> uuid;
    QString volume;
    QString folder;   // no leading "/"; empty for the drive's root

    bool operator==(const DriveFolder &) const = default;

    static std::optional<DriveFolder> fromUrl(const QUrl &url);
    // The same from the path's text alone, on the longest listed volume holding it: asks no drive.
    static std::optional<DriveFolder> fromPath(const QString &path, const std::vector<DriveVolume> &volumes);
    QString label() const;   // "A" or "A / Jobs/Film"
    bool sameDrive(const DriveFolder &other) const;
    bool sameDrive(const DriveVolume &volume) const;
    bool sameDriveFolder(const DriveFolder &other) const { return sameDrive(other) && folder == other.folder; }
    // The same among the mounted volumes: a folder kept by name alone (earlier versions knew
    // FUSE drives by their label only) is also on the drive of that name that now shows a
    // UUID, while that drive is the only mounted volume of the name.
    bool onDrive(const DriveVolume &volume, const std::vector<DriveVolume> &mounted) const;
    bool sameDrive(const DriveFolder &other, const std::vector<DriveVolume> &mounted) const;
    bool sameDriveFolder(const DriveFolder &other, const std::vector<DriveVolume> &mounted) const
    {
        return sameDrive(other, mounted) && folder == other.folder;
    }
    // For a folder kept by name alone: the one mounted volume of its name, when that shows a
    // UUID the folder may take.
    const DriveVolume *namedDriveWithUuid(const std::vector<DriveVolume> &mounted) const;
    // The folder on the one mounted volume of its drive, while it is a folder there. A folder
    // text that could leave the drive ("..", ".", empty steps, a leading "/") has none, and
    // neither has a folder whose links lead off the volume: such names come from other users.
    std::optional<QUrl> mountedURL() const;
    std::optional<QUrl> mountedURL(const std::vector<DriveVolume> &volumes) const;
};

struct ProjectSettings {
    struct Proxy {
        bool on = false;
        QString preset;   // a ProxyPreset case name, kept as stored
        bool operator==(const Proxy &) const = default;
    };
    std::vector<DriveFolder> drives;
    std::optional<QString> structure;   // a BackupFolderStructure case name, kept as stored
    std::optional<bool> strict;
    std::optional<Proxy> proxy;
    bool operator==(const ProjectSettings &) const = default;
};

struct ProjectMember {
    QString id;
    QString name;
    QString role;
    std::optional<QString> joinedAt;
    bool operator==(const ProjectMember &) const = default;
};

struct ProjectInvite {
    QString code;
    QString expiresAt;
    bool operator==(const ProjectInvite &) const = default;
};

struct ZelkProject {
    QUuid id;
    QString name;
    ProjectSettings settings;
    QDateTime updatedAt;
    std::optional<qint64> version;
    std::optional<QString> role;
    std::optional<QString> ownerName;
    std::vector<ProjectMember> members;
    std::optional<ProjectInvite> invite;
    bool dirty = false;
    // Read in part from a damaged book, or made again from the history after one: its settings
    // may be defaults, so the server's copy wins over them and it is not sent until a read of
    // the server's list has settled it. Stored as "salvaged" only while true.
    bool salvaged = false;

    bool operator==(const ZelkProject &) const = default;

    bool shared() const;
    // Makes the record a local project of the user's own: a joined project gets a new id.
    void clearCloudFields();
};

QJsonObject toJson(const DriveFolder &d);
std::optional<DriveFolder> driveFolderFromJson(const QJsonObject &o);
QJsonObject toJson(const ProjectSettings &s);
std::optional<ProjectSettings> projectSettingsFromJson(const QJsonObject &o);
QJsonObject toJson(const ProjectMember &m);
std::optional<ProjectMember> projectMemberFromJson(const QJsonObject &o);
QJsonObject toJson(const ProjectInvite &i);
std::optional<ProjectInvite> projectInviteFromJson(const QJsonObject &o);
QJsonObject toJson(const ZelkProject &p);
std::optional<ZelkProject> zelkProjectFromJson(const QJsonObject &o);

// Seconds since 2001-01-01 00:00:00 UTC, the stored form of updatedAt.
double referenceSeconds(const QDateTime &t);
QDateTime fromReferenceSeconds(double seconds);

// The stored book, read entry by entry, also from a text cut short or spoilt in places: every
// entry that reads is kept whole. An entry whose id and name read but some values don't is kept
// with its links (server version, role, members, drive folders), defaults for the rest and
// salvaged set, and is named in mended; one without them is left out and counted in dropped.
// Either turns whole false, so the caller can keep the raw bytes before the book is stored again.
struct DecodedBook {
    std::vector<ZelkProject> projects;
    bool whole = true;
    QStringList mended;   // the names of the entries taken with defaults
    int dropped = 0;      // entries left out (an unreadable book counts none)
};
DecodedBook decodeProjectBook(const QByteArray &json);
// What the user is told of a book that did not read whole: what was kept, what was lost and
// the projects made again from the history in place of lost ones. Empty for a whole book.
QString bookDamageText(const DecodedBook &book, const QStringList &rebuilt = {});
// The book's stored bytes as they stand in the text of a settings file that does not read.
std::optional<QByteArray> bookInSettingsText(const QByteArray &text, const QString &key);
QByteArray encodeProjectBook(const std::vector<ZelkProject> &book);

// What the project picker was opened for: the cards to copy once a project is chosen, and
// whether choosing only switches the set-up's project in place (its sources and screen stay).
struct ProjectPickerRequest {
    std::vector<QUrl> cards;
    bool switching = false;
    bool operator==(const ProjectPickerRequest &) const = default;
};

// One project per name key: the better of two (shared, on the server, clean) stands in the
// place of the first, taking the other's folders on drives it does not know yet.
std::vector<ZelkProject> mergingSameName(const std::vector<ZelkProject> &projects);

// How the app edits a book's project: changed, stamped now and marked for the next upload.
// A change that alters nothing leaves the project as it was. Whether it changed.
bool editProject(std::vector<ZelkProject> &book, const QUuid &id, const std::function<void(ZelkProject &)> &change);
