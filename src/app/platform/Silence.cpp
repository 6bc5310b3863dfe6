#include "platform/Silence.h"

#include "PlatformFiles.h"
#include "platform/FolderKey.h"
#include "platform/VolumeInfo.h"
#include "platform/VolumeProbe.h"

#include <algorithm>

namespace Silence {

QString tag() { return QStringLiteral("没有响应"); }

QString of(const QString &driveName) { return driveName + QLatin1Char(' ') + tag(); }

QString driveName(const std::vector<VolumeInfo> &volumes, const QString &folder)
{
    const QString key = folderKey(folder);
    if (const QString disk = VolumeInfo::diskName(volumes, key); !disk.isEmpty())
        return disk;
    // A listed drive without a name goes by its mount folder's, never by the folder asked about.
    if (const VolumeInfo *v = VolumeInfo::holding(volumes, key))
        return VolumeInfo::driveName(volumes, v->url);
    return VolumeInfo::labelOf(volumes, key);
}

QString of(const std::vector<VolumeInfo> &volumes, const QString &folder) { return of(driveName(volumes, folder)); }

QString of(const QVariantList &volumes, const QString &folder) { return of(VolumeInfo::fromRows(volumes), folder); }

QString sentence(const std::vector<VolumeInfo> &volumes, const QString &folder) { return of(volumes, folder) + QStringLiteral("。"); }

QString sentence(const QVariantList &volumes, const QString &folder) { return sentence(VolumeInfo::fromRows(volumes), folder); }

QString aside(const QString &driveName) { return driveName + QStringLiteral("（") + tag() + QStringLiteral("）"); }

bool answers(const QVariantMap &row) { return row.value(QStringLiteral("answering"), true).toBool(); }

void setAnswers(QVariantMap &row, bool answers) { row.insert(QStringLiteral("answering"), answers); }

bool knownSilent(const QString &folder)
{
    // Only a question about the drive's top counts, as for the set-up's listing: it is short,
    // where one deeper (a big folder listed, a card walked) may take long on a drive that answers.
    const QString mount = mountPointByTable(folderKey(folder));
    if (mount.isEmpty())
        return false;
    const std::vector<QString> silent = VolumeProbe::instance().silentPaths();
    return std::find(silent.begin(), silent.end(), mount) != silent.end();
}

} // namespace Silence
