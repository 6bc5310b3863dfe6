/*
 * Builds the list of folders a verification checks, and answers questions about where backup
 * folders really lie. A record or a picked folder becomes a request whose targets pair each folder
 * with its manifest, and the request is turned into plain maps for QML. Paths are compared after
 * links are resolved, in two ways: all or nothing for matching manifests, and as deep as the path
 * exists for overlap, where the folder may not have been created yet. Most of these calls touch
 * the drive.
 */
#include "BackupActions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OffloadEngine.h"
#include "PlatformFiles.h"

namespace {
// The path with symbolic links resolved as far as it exists; the missing rest is kept as
// given, cleaned.
QString resolvedAsFarAsItExists(const QString &path)
{
    QString existing = QDir::cleanPath(path);
    QStringList rest;
    char buffer[PATH_MAX];
    // Steps up one folder at a time until one resolves. If /b/A links to /data, then /b/A/new/x
    // fails twice, /b/A gives /data, and the result is /data/new/x.
    while (true) {
        if (::realpath(QFile::encodeName(existing).constData(), buffer) != nullptr) {
            QString resolved = QFile::decodeName(buffer);
            for (const QString &step : rest)
                resolved += (resolved.endsWith(u'/') ? QString() : QStringLiteral("/")) + step;
            return QDir::cleanPath(resolved);
        }
        const qsizetype cut = existing.lastIndexOf(u'/');
        // No parent is left to try but the root, or none at all for a relative path, so the path
        // is returned as given.
        if (cut <= 0)
            return QDir::cleanPath(path);
        rest.prepend(existing.mid(cut + 1));
        existing = existing.left(cut);
    }
}

QString resolvedFolderKey(const QString &path)
{
    char buffer[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), buffer) != nullptr)
        return QDir::cleanPath(QFile::decodeName(buffer));
    return QDir::cleanPath(path);
}
}

VerificationRequest VerificationRequest::forRecord(const CardRecord &record)
{
    return forRecord(record, resolvedFolderKey);
}

VerificationRequest VerificationRequest::forRecord(const CardRecord &record,
                                                   const std::function<QString(const QString &)> &folderKey)
{
    VerificationRequest request{QUuid::createUuid(), record.cardName, {}};
    for (const QString &destination : record.destinations) {
        Target target{QUrl::fromLocalFile(QDir::cleanPath(destination)), std::nullopt};
        // folderKey gets the destination exactly as the record spells it, and below the manifest's
        // parent as QFileInfo gives it. Backups::verifyBackups looks its answers up by these same
        // strings, so cleaning them first would miss its entries.
        const QString key = folderKey(destination);
        for (const QString &manifest : record.mhlFiles) {
            const QString parent = folderKey(QFileInfo(manifest).path());
            // A destination /b/A takes /b/A/x.mhl or /b/A/ascmhl/x.mhl, but not a manifest deeper
            // down. The keys serve only for matching; the target keeps the unresolved folder.
            if (parent == key || parent == key + QStringLiteral("/ascmhl")) {
                target.manifest = QUrl::fromLocalFile(manifest);
                break;
            }
        }
        request.targets.push_back(std::move(target));
    }
    return request;
}

VerificationRequest VerificationRequest::forFolder(const QUrl &folder)
{
    return forFolder(folder, resolvedFolderKey);
}

VerificationRequest VerificationRequest::forFolder(const QUrl &folder, const std::function<QString(const QString &)> &folderKey)
{
    const QString path = folderKey(folder.toLocalFile());
    // The name comes from the resolved path, so a picked link shows the name of the folder it
    // leads to.
    return {QUuid::createUuid(), QFileInfo(path).fileName(), {{QUrl::fromLocalFile(path), std::nullopt}}};
}

QString VerificationRequest::idText() const { return id.toString(QUuid::WithoutBraces).toUpper(); }

QVariantList VerificationRequest::targetList() const
{
    QVariantList list;
    for (const Target &t : targets)
        list << QVariantMap{{QStringLiteral("folder"), t.folder},
                            {QStringLiteral("manifest"), t.manifest ? QVariant(*t.manifest) : QVariant::fromValue(nullptr)}};
    return list;
}

QVariantMap VerificationRequest::toMap() const
{
    return {{QStringLiteral("id"), idText()}, {QStringLiteral("name"), name}, {QStringLiteral("targets"), targetList()}};
}

namespace {
// Registered during static initialisation, for its side effect; the flag itself is not read.
[[maybe_unused]] const bool kConvertsToMap = QMetaType::registerConverter<VerificationRequest, QVariantMap>(&VerificationRequest::toMap);
}

QStringList BackupFolder::defaultMountBases()
{
    QString user;
    struct passwd pw;
    struct passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found)
        user = QFile::decodeName(found->pw_name);
    QStringList bases{QStringLiteral("/mnt")};
    // Without a user name these bases are left out: "/media/" alone would take the user's folder
    // for the drive's name.
    if (!user.isEmpty())
        bases << QStringLiteral("/media/") + user << QStringLiteral("/run/media/") + user;
    return bases;
}

bool BackupFolder::online(const QUrl &folder, const QStringList &mountBases)
{
    const QString path = QDir::cleanPath(folder.toLocalFile());
    struct stat st;
    // lstat doesn't follow a link at the end of the path, so a link to a folder is refused.
    // Cleaning has dropped a trailing slash, which would have made it follow.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    for (const QString &base : mountBases) {
        // The slash keeps /mnt from matching /mntx.
        const QString prefix = QDir::cleanPath(base) + u'/';
        if (!path.startsWith(prefix))
            continue;
        const QString name = path.mid(prefix.size()).section(u'/', 0, 0);
        const auto space = volumeSpace(path);
        // For /media/u/DISK/A the mount point must be /media/u/DISK. With the drive unplugged, a
        // leftover folder there belongs to another mount, and the answer is false, as it is when
        // the volume can't be read.
        return space && QDir::cleanPath(space->mountPoint) == prefix + name;
    }
    return true;
}

bool BackupFolder::overlaps(const QUrl &a, const QUrl &b)
{
    const QString ka = OffloadEngine::pathKey(resolvedAsFarAsItExists(a.toLocalFile()));
    const QString kb = OffloadEngine::pathKey(resolvedAsFarAsItExists(b.toLocalFile()));
    if (ka == kb)
        return true;
    // The added slash makes whole folder names count: /b/A holds /b/A/x but not /b/AB. The root
    // already ends in one, and a second would match nothing.
    const QString aDir = ka == u'/' ? ka : ka + u'/';
    const QString bDir = kb == u'/' ? kb : kb + u'/';
    return ka.startsWith(bDir) || kb.startsWith(aDir);
}

QString BackupFolder::resolvedKey(const QString &path)
{
    return resolvedFolderKey(path);
}

QString verifyFileLabel(const QString &status, const QString &detail)
{
    if (status == QLatin1String("missing"))
        return QStringLiteral("文件缺失");
    if (status == QLatin1String("extra"))
        return QStringLiteral("清单外文件");
    if (status == QLatin1String("mismatched"))
        return detail.isEmpty() ? QStringLiteral("不一致") : QStringLiteral("不一致 · ") + detail;
    // Other statuses get an empty label.
    return {};
}
