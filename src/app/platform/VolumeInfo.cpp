/*
 * Tells a camera card from other drives and finds, for a folder, the listed volume it lies on and
 * the name to show for it. The name lookups go through holding(), which compares path text as
 * given, so each of them cleans the folder path first. They work on the list the caller passes in
 * and keep no state of their own. Only the card test lists a drive's top level, and it does so
 * last.
 */
#include "platform/VolumeInfo.h"
#include "platform/FolderKey.h"

#include <QDir>
#include <QHashFunctions>
#include <QRegularExpression>
#include <QVariantMap>

#include <algorithm>

#include "PlatformFiles.h"

namespace {

constexpr int64_t kLargestCard = 2'200'000'000'000;

// The pattern is tied to the start only, so "A001_0102" matches, while "AB01" fails at its second
// character.
bool hasRollName(const QString &name)
{
    // \d with Unicode properties: any decimal digit, as a volume name may carry; no locale.
    static const QRegularExpression roll(QStringLiteral("^[A-Za-z]\\d{3}"), QRegularExpression::UseUnicodePropertiesOption);
    return roll.match(name).hasMatch();
}

bool hasCameraFolder(const QString &url)
{
    // A listing that fails gives no entries.
    const QStringList entries = QDir(url).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // The set is in upper case, so a card that lists "dcim" matches too.
        const QString upper = entry.toUpper();
        if (VolumeInfo::cameraDirs().contains(upper) || upper.endsWith(QLatin1String(".RDM")))
            return true;
    }
    return false;
}

} // namespace

const QSet<QString> &VolumeInfo::cameraDirs()
{
    static const QSet<QString> dirs{
        QStringLiteral("DCIM"),  QStringLiteral("PRIVATE"), QStringLiteral("CLIP"),    QStringLiteral("CLIPS"),
        QStringLiteral("CONTENTS"), QStringLiteral("XDROOT"), QStringLiteral("AVCHD"), QStringLiteral("M4ROOT"),
        QStringLiteral("BPAV"),  QStringLiteral("CRM"),     QStringLiteral("MISC"),    QStringLiteral("ARRIRAW"),
        QStringLiteral("MAGIC"),
    };
    return dirs;
}

bool VolumeInfo::looksLikeCard(const QString &url, const QString &name, int64_t total, bool removable, bool local)
{
    if (!removable || !local || total < 1 || total > kLargestCard)
        return false;
    // A roll-like name settles it without listing the drive.
    return hasRollName(name) || hasCameraFolder(url);
}

size_t qHash(const VolumeInfo &v, size_t seed)
{
    // Takes in the same fields as the defaulted operator==, so equal volumes hash alike; a field
    // added to the struct belongs here too.
    return qHashMulti(seed, v.url, v.name, v.total, v.free, v.removable, v.readOnly, v.cardLike, v.answering);
}

const VolumeInfo *VolumeInfo::holding(const std::vector<VolumeInfo> &volumes, const QString &folder)
{
    const VolumeInfo *best = nullptr;
    for (const VolumeInfo &v : volumes) {
        // An empty url would become the prefix "/" and hold every absolute path.
        if (v.url.isEmpty() || v.url == QLatin1String("/"))
            continue;
        // The added slash keeps "/media/A" from holding "/media/AB/clip".
        const bool holds = folder == v.url || folder.startsWith(v.url + QLatin1Char('/'));
        if (holds && (!best || v.url.size() > best->url.size()))
            best = &v;
    }
    // Points into the caller's vector, so it is good only while that vector lives unchanged.
    return best;
}

QString VolumeInfo::labelOf(const std::vector<VolumeInfo> &volumes, const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    if (!holding(volumes, clean))
        if (const QString name = mountNameByTable(clean); !name.isEmpty())
            return name;
    return driveName(volumes, clean);
}

QString VolumeInfo::diskName(const std::vector<VolumeInfo> &volumes, const QString &folder)
{
    const VolumeInfo *v = holding(volumes, QDir::cleanPath(folder));
    if (!v || v->name.isEmpty())
        return {};
    // Comparing urls keeps the volume from counting as its own namesake.
    const bool shared = std::any_of(volumes.begin(), volumes.end(),
                                    [v](const VolumeInfo &o) { return o.url != v->url && o.name == v->name; });
    return shared ? v->url : v->name;
}

QString VolumeInfo::driveName(const std::vector<VolumeInfo> &volumes, const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    if (const VolumeInfo *v = holding(volumes, clean); v && !v->name.isEmpty())
        return v->name;
    const QString own = clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
    // For "/" nothing follows the last slash, so the path itself is the name.
    return own.isEmpty() ? clean : own;
}

std::vector<VolumeInfo> VolumeInfo::fromRows(const QVariantList &rows)
{
    std::vector<VolumeInfo> out;
    for (const QVariant &row : rows) {
        const QVariantMap v = row.toMap();
        VolumeInfo info;
        info.url = folderKey(v.value(QStringLiteral("url")));
        info.name = v.value(QStringLiteral("name")).toString();
        // Sizes and flags keep their defaults, so these volumes serve lookups by path and name
        // only.
        out.push_back(info);
    }
    return out;
}
