/*
 * Stateless answers for the set-up panes: sizes and captions worked out from a count of sources,
 * and volume lists, drive texts and place names worked out from the maps and paths the caller
 * passes in. Places are compared only after standardPath has turned them into folder keys, so a
 * path and a file URL of one folder match. The two volume lists filter first and label afterwards,
 * so a name is lengthened only when its twin is in the list too.
 */
#include "SetupLayout.h"

#include "Models.h"
#include "platform/FolderKey.h"
#include "platform/Silence.h"
#include "platform/VolumeInfo.h"

#include <QHash>
#include <QDir>
#include <QUrl>

#include <algorithm>

QString SetupLayout::cardSize(int n)
{
    // Zero and negative counts land here too. The column functions take their steps from this one,
    // so tiles and spacing change at the same count.
    if (n < 2)
        return QStringLiteral("large");
    return n == 2 ? QStringLiteral("regular") : QStringLiteral("compact");
}

int SetupLayout::sourceWidth(int n)
{
    // From two sources on, the width is exactly the columns and their gaps: 2 × 208 + 16 = 432 and
    // 3 × 150 + 2 × 14 = 478. A change to columnWidth or columnSpacing has to be carried over here
    // by hand.
    switch (n) {
    case 0: return 380;
    case 1: return 300;
    case 2: return 432;
    default: return 478;
    }
}

int SetupLayout::columns(int n)
{
    // Needed because cardSize calls an empty set-up "large", and a negative n would come back from
    // the min below.
    if (n <= 0)
        return 0;
    return cardSize(n) == QLatin1String("compact") ? 3 : std::min(n, 2);
}

int SetupLayout::columnWidth(int n)
{
    const QString size = cardSize(n);
    return size == QLatin1String("large") ? 264 : size == QLatin1String("regular") ? 208 : 150;
}

int SetupLayout::columnSpacing(int n) { return cardSize(n) == QLatin1String("compact") ? 14 : 16; }

QString SetupLayout::sourceCaption(int n) { return n <= 1 ? QStringLiteral("素材卡") : QStringLiteral("%1 张").arg(n); }

QString SetupLayout::copyMode(int n, int simultaneous)
{
    // Three cards with two at once give 2; two cards with four at once also give 2. A limit of
    // zero or less reads as one by one.
    const int atOnce = std::min(n, simultaneous);
    return atOnce <= 1 ? QStringLiteral("逐张拷贝") : QStringLiteral("每次拷 %1 张").arg(atOnce);
}

QString SetupLayout::sourceCaptionTip(int n, int simultaneous) { return n >= 2 ? copyMode(n, simultaneous) : QString(); }

QString SetupLayout::suggestAction(int sourceCount) { return sourceCount == 0 ? QStringLiteral("拷这张卡") : QStringLiteral("一起拷"); }

QString SetupLayout::volumeEntry(const QVariantMap &volume)
{
    // Only maps that went through toldApart carry shownName; a plain volume map falls back to its
    // name.
    const QString shown = volume.value(QStringLiteral("shownName")).toString();
    return (shown.isEmpty() ? volume.value(QStringLiteral("name")).toString() : shown) + QStringLiteral("（") +
           Fmt::bytes(volume.value(QStringLiteral("total")).toLongLong()) + QStringLiteral("）");
}

QString SetupLayout::standardPath(const QVariant &pathOrUrl) { return folderKey(pathOrUrl); }

namespace {

QStringList paths(const QVariantList &items, bool sources)
{
    QStringList out;
    // Sources are maps holding a url, destinations are the path or URL itself, hence the flag.
    for (const QVariant &item : items)
        out << SetupLayout::standardPath(sources ? item.toMap().value(QStringLiteral("url")) : item);
    return out;
}

QString rootOf(const QVariant &volume) { return SetupLayout::standardPath(volume.toMap().value(QStringLiteral("url"))); }

} // namespace

namespace {
// Two entries that would read the same are told apart by where each is mounted.
QVariantList toldApart(const QVariantList &volumes)
{
    // Counted in a pass of its own, since an entry has to know of a twin that comes later in the
    // list.
    QHash<QString, int> names;
    for (const QVariant &v : volumes)
        ++names[v.toMap().value(QStringLiteral("name")).toString()];
    QVariantList out;
    for (const QVariant &v : volumes) {
        QVariantMap m = v.toMap();
        const QString name = m.value(QStringLiteral("name")).toString();
        m.insert(QStringLiteral("shownName"),
                 names.value(name) > 1 ? name + QStringLiteral(" · ") + rootOf(v) : name);
        out << m;
    }
    return out;
}
} // namespace

QVariantList SetupLayout::menuVolumes(const QVariantList &volumes, const QVariantList &sources, const QVariantList &destinations)
{
    // Only an exact match with the volume's root counts: with "/media/u/A/Film" as a destination,
    // "/media/u/A" stays in this menu, while diskSuggestions drops it.
    const QStringList taken = paths(destinations, false) + paths(sources, true);
    QVariantList out;
    for (const QVariant &v : volumes)
        if (!taken.contains(rootOf(v)))
            out << v;
    return toldApart(out);
}

QVariantList SetupLayout::diskSuggestions(const QVariantList &volumes, const QVariantList &sources, const QVariantList &destinations)
{
    const QStringList dests = paths(destinations, false);
    const QStringList srcs = paths(sources, true);
    QVariantList out;
    for (const QVariant &v : volumes) {
        const QVariantMap m = v.toMap();
        // A key missing from the map reads as false, so a volume that says nothing of either is
        // still offered.
        if (m.value(QStringLiteral("cardLike")).toBool() || m.value(QStringLiteral("readOnly")).toBool())
            continue;
        // The root "/" gets no second slash, as no clean path starts with "//".
        const QString root = rootOf(v);
        // "/media/u/A" is not on "/media/u/AB": the prefix takes the "/".
        const QString below = root == QLatin1String("/") ? root : root + u'/';
        const bool used = std::any_of(dests.begin(), dests.end(), [&](const QString &d) { return d == root || d.startsWith(below); });
        // A source is compared by root alone: a card folder deeper in a drive does not withdraw
        // that drive.
        if (!used && !srcs.contains(root))
            out << v;
    }
    return toldApart(out);
}

QString SetupLayout::projectFolderLabel(const QString &folderName, bool exists)
{
    return (exists ? QStringLiteral("用「") : QStringLiteral("新建「")) + folderName + QStringLiteral("」");
}

QString SetupLayout::projectFolderSymbol(bool exists) { return exists ? QStringLiteral("folder") : QStringLiteral("folder.badge.plus"); }

QString SetupLayout::projectFolderHelp(bool exists)
{
    return exists ? QStringLiteral("盘里已有这个文件夹，接着往里拷") : QStringLiteral("在盘根目录建一个和项目同名的文件夹");
}

bool SetupLayout::projectFolderUsable(const QString &folderName)
{
    // An empty name is refused because it would add no level below the root.
    return !folderName.isEmpty() && folderName != QLatin1String(".") && folderName != QLatin1String("..");
}

QString SetupLayout::projectFolderName(const QString &projectName) { return BackupFolderLayout::projectFolderName(projectName); }

QString SetupLayout::missingDriveFolder(const QString &folder) { return folder.isEmpty() ? QStringLiteral("盘根目录") : folder; }

QString SetupLayout::missingDriveHelp(const QString &volume, const QString &folder, bool plugged, int sameLabel)
{
    const QString label = folder.isEmpty() ? volume : volume + QStringLiteral(" / ") + folder;
    // Asked before plugged: with several drives of one label, nobody can say that the folder is
    // gone from the right one. Counts of 0 and 1 fall through to the plugged test.
    if (sameLabel > 1)
        return QStringLiteral("插着 %1 块叫「").arg(sameLabel) + volume
            + QStringLiteral("」的盘，分不出这个项目的文件夹在哪一块上；只留它所在的那块，就会自动选中");
    if (plugged)
        return QStringLiteral("这个项目之前拷到过「") + label + QStringLiteral("」，盘插着，但文件夹已不在盘上");
    return QStringLiteral("这个项目之前拷到过「") + label + QStringLiteral("」，插上后自动选中");
}

QString SetupLayout::missingDriveTag(bool plugged, int sameLabel)
{
    // The same order of tests as in missingDriveHelp, so the tag and its help tell the same story.
    if (sameLabel > 1)
        return QStringLiteral("同名的盘有 %1 块").arg(sameLabel);
    return plugged ? QStringLiteral("文件夹不在") : QStringLiteral("没插");
}

bool SetupLayout::samePath(const QVariant &a, const QVariant &b) { return standardPath(a) == standardPath(b); }

QString SetupLayout::silentTag() { return Silence::tag(); }

QString SetupLayout::silentAside(const QString &driveName) { return Silence::aside(driveName); }

bool SetupLayout::answers(const QVariantMap &row) { return Silence::answers(row); }

bool SetupLayout::offerToldByMissingRow(const QVariantMap &volume, const QVariantList &missingDrives)
{
    // A volume that answers keeps its own offer, whatever the rows say.
    if (Silence::answers(volume))
        return false;
    const QString path = folderKey(volume.value(QStringLiteral("url")));
    return std::any_of(missingDrives.begin(), missingDrives.end(), [&](const QVariant &row) {
        const QString drive = row.toMap().value(QStringLiteral("silentDrive")).toString();
        // Rows without a silent drive are passed over before their path is compared, so an empty
        // value can't match.
        return !drive.isEmpty() && folderKey(drive) == path;
    });
}

QString SetupLayout::placeName(const QVariant &place, const QVariantList &places, const QVariantList &volumes)
{
    const QString path = standardPath(place);
    // "/media/u/A/Film" gives "Film". Without a slash lastIndexOf is -1, and the whole string is
    // the name.
    const auto nameOf = [](const QString &p) { return p.mid(p.lastIndexOf(u'/') + 1); };
    const QString name = nameOf(path);
    // The places as the views list them: paths or file URLs, or rows holding a url.
    QStringList all;
    for (const QVariant &p : places)
        all << standardPath(p.typeId() == QMetaType::QVariantMap ? p.toMap().value(QStringLiteral("url")) : p);
    // The place is normally in the list itself, so entries with its own path don't count as
    // sharing the name.
    const bool shared = std::any_of(all.begin(), all.end(), [&](const QString &p) { return p != path && nameOf(p) == name; });
    if (!shared)
        return name;
    QString drive = VolumeInfo::diskName(VolumeInfo::fromRows(volumes), path);
    // Off every listed drive the folder above stands in: "/home/u/Film" gives "/home/u". The
    // minimum of 1 keeps the "/" for a folder right under the root, where the slash is at index 0.
    if (drive.isEmpty())
        drive = path.left(std::max<qsizetype>(path.lastIndexOf(u'/'), 1));
    return name + QStringLiteral(" · ") + drive;
}
