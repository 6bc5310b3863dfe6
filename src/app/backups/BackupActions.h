#pragma once
// What re-verifying a card's backups asks the verification sheet to check, and the two folder
// tests every backup action makes: whether a backup folder is there on its own drive, and
// whether two folders are the same or one lies inside the other.
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

#include "Models.h"

// A request to check backup folders, shown by the verification sheet. QML reads its id's text,
// its name and its targets ({folder, manifest} maps, manifest null for none); a QVariant of it
// converts to that map whole.
struct VerificationRequest {
    Q_GADGET
    Q_PROPERTY(QString id READ idText CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QVariantList targets READ targetList CONSTANT)

public:
    // One folder to check, with the manifest written into it when there is one.
    struct Target {
        QUrl folder;
        std::optional<QUrl> manifest;
        bool operator==(const Target &) const = default;
    };
    QUuid id;
    QString name;
    std::vector<Target> targets;
    bool operator==(const VerificationRequest &) const = default;

    // One target per backup folder of the record, in order, each with the first of the
    // record's manifests that lies in it (ASC MHL: in its "ascmhl" folder).
    // folderKey gives a folder's path with links resolved (realpath, unless the caller asks the
    // drive another way, say with a time limit).
    static VerificationRequest forRecord(const CardRecord &record);
    static VerificationRequest forRecord(const CardRecord &record, const std::function<QString(const QString &)> &folderKey);
    // One picked folder, links resolved (as folderKey gives it), no manifest.
    static VerificationRequest forFolder(const QUrl &folder);
    static VerificationRequest forFolder(const QUrl &folder, const std::function<QString(const QString &)> &folderKey);

    QString idText() const;
    QVariantList targetList() const;
    QVariantMap toMap() const;
};
Q_DECLARE_METATYPE(VerificationRequest)

namespace BackupFolder {
// The folders below which drives are mounted, one per drive name: /media/USER, /run/media/USER
// and /mnt, for the user running the program.
QStringList defaultMountBases();
// A folder (not a link to one) that exists; below a mount base it must also sit on the drive
// mounted at base/NAME, so a leftover folder on the system disk is not taken for the backup.
bool online(const QUrl &folder, const QStringList &mountBases = defaultMountBases());
// The same folder, or one inside the other: links resolved as far as the path exists, then
// compared without regard to letter case or Unicode form.
bool overlaps(const QUrl &a, const QUrl &b);
// The path of the folder with links resolved; the path as given, cleaned, where it can't be.
QString resolvedKey(const QString &path);
}

// A re-verified file's label by its status case name ("mismatched", "missing", "extra").
QString verifyFileLabel(const QString &status, const QString &detail);
