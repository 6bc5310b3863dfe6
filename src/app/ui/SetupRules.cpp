/*
 * Works out the capacity bar's proportions and picks the volume name to show for a folder,
 * comparing cleaned local paths.
 */
#include "SetupRules.h"

#include <QDir>
#include <QUrl>

#include <algorithm>

namespace {

QString pathOf(const QString &urlOrPath)
{
    // A plain path has no file scheme and passes through unchanged.
    const QUrl url(urlOrPath);
    const QString path = url.isLocalFile() ? url.toLocalFile() : urlOrPath;
    return QDir::cleanPath(path);
}

bool holds(const QString &mount, const QString &folder)
{
    if (mount == QLatin1String("/"))
        return folder.startsWith(QLatin1Char('/'));
    // The added slash keeps "/Volumes/A" from holding "/Volumes/AB/x".
    return folder == mount || folder.startsWith(mount + QLatin1Char('/'));
}

} // namespace

bool SetupRules::isShort(double need, double free) { return need > 0 && free < need; }

QVariantMap SetupRules::capacityBar(double total, double free, double need, double width)
{
    if (total < 1)
        return {};
    const double used = std::clamp((total - free) / total, 0.0, 1.0);
    const double minimum = need >= 1 ? 3 : 0;
    // Total 100, free 30, need 50, width 200: used is 0.7 and the segment min(0.5, 0.3) × 200 =
    // 60, starting at 140. A need of 1 would give 2 and is raised to 3.
    const double segment = std::max(minimum, std::min(need / total, 1 - used) * width);
    return {{QStringLiteral("used"), used},
            {QStringLiteral("segmentX"), used * width},
            {QStringLiteral("segmentWidth"), segment},
            {QStringLiteral("short"), isShort(need, free)}};
}

QString SetupRules::volumeName(const QString &folder, const QVariantList &volumes)
{
    const QString path = pathOf(folder);
    QString bestMount, bestName;
    for (const QVariant &v : volumes) {
        const QVariantMap volume = v.toMap();
        const QString mount = pathOf(volume.value(QStringLiteral("url")).toString());
        // The longest mount wins, so a nested volume beats the one around it.
        if (holds(mount, path) && mount.size() > bestMount.size()) {
            bestMount = mount;
            bestName = volume.value(QStringLiteral("name")).toString();
        }
    }
    if (bestMount.isEmpty() || bestMount == QLatin1String("/") || bestMount == path)
        return {};
    return bestName;
}
