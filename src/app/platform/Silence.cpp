#include "platform/Silence.h"

#include "PlatformFiles.h"
#include "platform/FolderKey.h"
#include "platform/VolumeInfo.h"
#include "platform/VolumeProbe.h"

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

bool knownSilent(const QString &folder)
{
    const QString mount = mountPointByTable(folderKey(folder));
    if (mount.isEmpty())
        return false;
    for (const QString &path : VolumeProbe::instance().silentPaths())
        if (mountPointByTable(path) == mount)
            return true;
    return false;
}

} // namespace Silence
