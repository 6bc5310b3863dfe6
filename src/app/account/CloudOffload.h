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

    static constexpr int kMaxDestinationNames = 8;

    // The name of the volume holding a folder, or empty when none is known.
    using VolumeNames = std::function<QString(const QString &folder)>;
    // Safe off the main thread. machine: computerName(), read once per batch; the record's
    // hostName stands in when it is empty.
    static CloudOffload make(const CardRecord &record, const VolumeNames &volumeName, const QString &machine);
    // The two halves of make(): what the record alone gives (cheap, any thread), and the
    // names that ask the system (off the main thread). Between the two, notReadBack holds the
    // backups' paths; completed() names their disks.
    static CloudOffload head(const CardRecord &record);
    static CloudOffload completed(CloudOffload head, const QStringList &destinations, const QString &hostName,
                                  const VolumeNames &volumeName, const QString &machine);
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

    bool operator==(const CloudOffload &) const = default;
};

QJsonObject toJson(const CloudOffload &summary);
Result<CloudOffload, QString> cloudOffloadFromJson(const QJsonValue &value);
// A UUID as the server writes it: canonical, upper case, without braces.
QString uuidText(const QUuid &id);
