#pragma once
// The short summary of one copied card that the account server keeps, built from a history
// record. Plain value; the JSON form is strict: fourteen keys must be there with their types,
// and an optional one present has its own.
#include "Models.h"
#include "Result.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

struct CloudOffload {
    QUuid id;
    QString project;
    QString roll;
    qint64 startedAt = 0;     // ms since 1970, UTC
    double elapsedSec = 0;
    qint64 totalBytes = 0;
    qint64 fileCount = 0;
    qint64 failedCount = 0;
    bool success = false;
    bool strict = false;
    qint64 copies = 0;
    QStringList destinations; // at most kMaxDestinationNames disk names
    QString machine;
    QString appVersion;
    std::optional<QUuid> projectId;
    std::optional<QString> accountName;
    // The disk names of the backups whose copies were written and compared but not read back
    // from the drive: the card is not proven there. Absent when every backup was read back,
    // and in summaries of earlier versions.
    std::optional<QStringList> notReadBack;
    // Which card and which folders, so that a card copied again into the same folders counts
    // once on every member's screens: the card's fingerprint, and each backup folder as its
    // drive (UUID, else name) and the folder on it. Absent in summaries of earlier versions.
    struct BackupFolder {
        QString drive;
        QString folder;
        bool operator==(const BackupFolder &) const = default;
    };
    std::optional<CardFingerprint> fingerprint;
    std::optional<QList<BackupFolder>> folders;
    // Why the card is not done, as its own row says it (kind as the history's reasons name it):
    // the failed files up to kMaxFailedReasons, then every other reason.
    struct Reason {
        QString kind, where, why;
        bool operator==(const Reason &) const = default;
    };
    std::optional<QList<Reason>> reasons;

    static constexpr int kMaxDestinationNames = 8;
    static constexpr int kMaxFailedReasons = 20;
    static constexpr int kMaxReasonText = 300;

    // The name of the volume holding a folder, or empty when none is known.
    using VolumeNames = std::function<QString(const QString &folder)>;
    // The root of the mounted drive that holds a path and the drive's identity (its UUID, else
    // its name); none when no mounted drive holds it.
    struct DriveRoot {
        QString root, drive;
    };
    using DriveRoots = std::function<std::optional<DriveRoot>(const QString &path)>;
    // Safe off the main thread. machine: computerName(), read once per batch; the record's
    // hostName stands in when it is empty.
    static CloudOffload make(const CardRecord &record, const VolumeNames &volumeName, const QString &machine,
                             const DriveRoots &roots = {});
    // The two halves of make(): what the record alone gives (cheap, any thread), and the
    // names that ask the system (off the main thread). Between the two, notReadBack holds the
    // backups' paths and folders the paths the run copied into; completed() names their disks:
    // by the names the record has for them (`disks`, in the order of destinations), as the
    // owner's own views name them, else by the volumes mounted now.
    static CloudOffload head(const CardRecord &record);
    static CloudOffload completed(CloudOffload head, const QStringList &destinations, const QString &hostName,
                                  const VolumeNames &volumeName, const QString &machine, const DriveRoots &roots = {},
                                  const QStringList &disks = {});
    // The disk name of one destination path: the holding folder's volume name, else the
    // mount point's folder below /media/USER, /run/media/USER or /mnt, else the folder's last
    // component, else "磁盘".
    static QString diskName(const QString &destination, const VolumeNames &volumeName);
    // Seconds since 1970 in ms, halves away from zero.
    static qint64 startedAtMillis(double secondsSince1970);
    // The pretty host name (hostname1, else /etc/machine-info as the engine reads it), else the
    // host name; empty if none.
    static QString computerName();
    // The program's version, or "dev" when it has none.
    static QString appVersionText();
    // A volume-name lookup over the volumes mounted now; read once, so cheap per record.
    static VolumeNames mountedVolumeNames();
    // Over the drives mounted now; each drive's UUID is read once, on first use.
    static DriveRoots mountedDriveRoots();
    // A backup folder as its drive and the folder on it: by the drive that holds it, else by the
    // mount base (/media/USER/NAME, /run/media/USER/NAME, /mnt/NAME), else the whole path on "".
    static BackupFolder backupFolder(const QString &destination, const DriveRoots &roots);
    // The runs these summaries are of, for countedRuns(): one that does not name its card and
    // folders counts on its own.
    static std::vector<CopyIdentity> identities(const std::vector<CloudOffload> &summaries);
    // Backup folders as CopyIdentity::driveFolders spells them.
    static QStringList driveFolderKeys(const QList<BackupFolder> &folders);

    bool operator==(const CloudOffload &) const = default;
};

QJsonObject toJson(const CloudOffload &summary);
Result<CloudOffload, QString> cloudOffloadFromJson(const QJsonValue &value);
// A UUID as the server writes it: canonical, upper case, without braces.
QString uuidText(const QUuid &id);
