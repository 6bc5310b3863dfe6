/*
 * Decides whether a folder may join the sources or destinations, and filters volumes and history
 * records for cards still to copy. The choices put paths through folderKey first, so comparisons
 * with both lists and the system tables work on one spelling. The short overloads ask the drive
 * and hand its answer to the longer ones, so a caller can also gather the facts beforehand.
 * Nothing here keeps state or changes the lists: the caller acts on the outcome returned.
 */
#include "CardDetection.h"
#include "platform/FolderKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <unistd.h>
#include <sys/statvfs.h>

namespace {

QString lastComponent(const QString &folder)
{
    // fileName() is empty for "/", so the root is shown by its whole path rather than as empty
    // quotes.
    const QString name = QFileInfo(folder).fileName();
    return name.isEmpty() ? folder : name;
}

QString quoted(const QString &name) { return QStringLiteral("“") + name + QStringLiteral("”"); }

bool isFolder(const QString &path) { return QFileInfo(path).isDir(); }

// The system's own trees: nothing below them is ever a backup.
const QStringList kSystemTrees{"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32",
                               "/proc", "/sbin", "/sys", "/usr"};
// Folders that hold the system's or others' places; their insides may be drives or homes.
const QStringList kSystemFolders{"/", "/home", "/media", "/mnt", "/opt", "/root", "/run", "/run/media",
                                 "/srv", "/tmp", "/var"};

bool systemFolder(const QString &path)
{
    // These match exactly: /media itself is refused, while /media/user/DISK goes on to the trees
    // and passes.
    if (kSystemFolders.contains(path))
        return true;
    // The added slash keeps the match to whole components: /usr/share falls under /usr, but
    // /usrdata does not.
    return std::any_of(kSystemTrees.begin(), kSystemTrees.end(),
                       [&](const QString &t) { return path == t || path.startsWith(t + QLatin1Char('/')); });
}

} // namespace


FolderChoice chooseSource(const QString &url, const QStringList &sourceFolders, const QStringList &destinations)
{
    return chooseSource(url, sourceFolders, destinations, isFolder(folderKey(url)));
}

FolderChoice chooseSource(const QString &url, const QStringList &sourceFolders, const QStringList &destinations,
                          bool isFolder)
{
    FolderChoice c;
    c.folder = folderKey(url);
    // A folder that is already a source keeps the default outcome, ignore, with no alert; only a
    // clash with the other list is worth telling.
    if (!isFolder || sourceFolders.contains(c.folder))
        return c;
    if (destinations.contains(c.folder)) {
        c.outcome = FolderChoice::Outcome::refuse;
        c.alert = quoted(lastComponent(c.folder)) + QStringLiteral(" 已经是目的地，不能同时作为源。");
        return c;
    }
    c.outcome = FolderChoice::Outcome::add;
    return c;
}

QString backupFolderRefusal(const QString &folder)
{
    const QString path = folderKey(folder);
    // By the real path too: /bin is /usr/bin on a merged system, a link may point anywhere.
    const QString real = QFileInfo(path).canonicalFilePath();
    if (systemFolder(path) || (!real.isEmpty() && systemFolder(real)))
        return quoted(path) + QStringLiteral(" 是系统文件夹，不能作为备份位置。");
    // A folder still to be made is made in the nearest one that exists.
    QString existing = path;
    // With only /mnt/disk in place, /mnt/disk/a/b climbs through /mnt/disk/a to /mnt/disk. The
    // test for "/" ends the climb, as the parent of the root is the root again.
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).path();
    const QByteArray name = QFile::encodeName(existing);
    struct statvfs fs {};
    // Asked before access(), which fails on a read-only drive as well and would give the
    // permission message instead. When statvfs itself fails, access() decides.
    if (::statvfs(name.constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
        return quoted(lastComponent(path)) + QStringLiteral(" 所在的盘是只读的，不能作为备份位置。");
    // Making an entry in a folder takes both write and search permission on it.
    if (::access(name.constData(), W_OK | X_OK) != 0)
        return quoted(lastComponent(path)) + QStringLiteral(" 没有写入权限，不能作为备份位置。");
    return {};
}

DestinationFacts destinationFacts(const QString &folder)
{
    const QString path = folderKey(folder);
    DestinationFacts facts;
    facts.isFolder = isFolder(path);
    // A path that is no folder gets no refusal; chooseDestination ignores it before it would read
    // one.
    if (facts.isFolder)
        facts.refusal = backupFolderRefusal(path);
    return facts;
}

FolderChoice chooseDestination(const QString &url, const QStringList &sourceFolders, const QStringList &destinations)
{
    return chooseDestination(url, sourceFolders, destinations, destinationFacts(url));
}

FolderChoice chooseDestination(const QString &url, const QStringList &sourceFolders, const QStringList &destinations,
                               const DestinationFacts &facts)
{
    FolderChoice c;
    c.folder = folderKey(url);
    // Membership is tested before the refusal, so a listed destination whose drive has since
    // turned read-only is ignored rather than refused.
    if (!facts.isFolder || destinations.contains(c.folder))
        return c;
    if (sourceFolders.contains(c.folder)) {
        c.outcome = FolderChoice::Outcome::refuse;
        c.alert = quoted(lastComponent(c.folder)) + QStringLiteral(" 已经是源素材卡，不能同时作为目的地。");
        return c;
    }
    if (!facts.refusal.isEmpty()) {
        c.outcome = FolderChoice::Outcome::refuse;
        c.alert = facts.refusal;
        return c;
    }
    c.outcome = FolderChoice::Outcome::add;
    return c;
}

QString cardNameFor(const QString &folder, const std::vector<VolumeInfo> &volumes)
{
    for (const VolumeInfo &v : volumes) {
        // Only the volume's root matches: for a volume at /media/CARD, the folder /media/CARD/DCIM
        // is named DCIM.
        if (v.url == folder)
            return v.name;
    }
    return lastComponent(folder);
}

std::vector<VolumeInfo> detectedCards(const std::vector<VolumeInfo> &volumes, const QStringList &sourceFolders,
                                      const QStringList &destinations)
{
    std::vector<VolumeInfo> cards;
    for (const VolumeInfo &v : volumes) {
        if (v.cardLike && !sourceFolders.contains(v.url) && !destinations.contains(v.url))
            cards.push_back(v);
    }
    return cards;
}

const CardRecord *duplicateRecord(const std::optional<CardScan> &scan, const std::vector<CardRecord> &history)
{
    if (!scan || !scan->fingerprint)
        return nullptr;
    const CardRecord *found = nullptr;
    for (const CardRecord &r : history) {
        // A record without a fingerprint can't be matched, and an unsuccessful copy must not pass
        // as a backup of the card.
        if (!r.fingerprint || !(*r.fingerprint == *scan->fingerprint) || !r.success())
            continue;
        // The strict comparison keeps the earlier entry on a tie: ends of 9:00, 11:00 and 11:00
        // give the second record. The pointer refers into history, so the vector must stay
        // unchanged while it is used.
        if (!found || found->end < r.end)
            found = &r;
    }
    return found;
}

QString ejectAlert(const QString &url, const QString &error)
{
    return QStringLiteral("无法弹出 ") + quoted(lastComponent(folderKey(url))) + QStringLiteral("：") + error;
}
