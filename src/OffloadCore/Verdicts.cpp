/*
 * Works out from a card's record why the card is not done, and puts each reason into words.
 * reasonsOf gathers the reasons in a fixed order from the record's failed files, manifests and
 * read-back notes; reasonsText turns that list into clauses, and note puts the card's name in
 * front. Both rest on matching text: recorded errors are tied to a backup by the folder path they
 * begin with, and to a full drive by the system's own error wording. A change to how those texts
 * are built therefore has to be matched here.
 */
#include "Verdicts.h"

#include "Models.h"
#include "PlatformFiles.h"

#include <QDir>

#include <algorithm>
#include <cerrno>

namespace Verdicts {

// Only filesFailed uses count; the other reasons ignore it.
QString sentence(Reason reason, qint64 count)
{
    switch (reason) {
    case Reason::notReadBack: return QStringLiteral("已写入并比对，但没能从盘上回读");
    case Reason::notReadAgain: return QStringLiteral("第二次读取无法从卡上读取");
    case Reason::filesFailed: return QStringLiteral("%1 个文件未通过校验").arg(count);
    case Reason::driveFull: return QStringLiteral("目的地磁盘已满");
    case Reason::manifestNotWritten: return QStringLiteral("哈希清单 (MHL) 没能写入所有目的地");
    case Reason::recordNotSaved: return QStringLiteral("拷卡记录还没写入磁盘");
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // can warn when a new Reason has no wording.
    return {};
}

QString driveAway(SaveCause cause, const QString &drive)
{
    switch (cause) {
    case SaveCause::unplugged: return QStringLiteral("历史记录所在的盘（%1）已被拔出").arg(drive);
    case SaveCause::missing: return QStringLiteral("历史记录所在的盘（%1）没有接上").arg(drive);
    case SaveCause::covered: return QStringLiteral("历史记录所在的盘（%1）已被另一个挂载盖住").arg(drive);
    default: return {};
    }
}

// Each cause adds its own ending to the same opening sentence, except pending, which has nothing
// to explain yet. For the three drive-away causes place is handed to driveAway as the drive's
// name; for the others that use it, it is worded as a folder or as what the history's drive is
// called.
QString recordNotSaved(SaveCause cause, const QString &place, const QString &detail)
{
    const QString head = sentence(Reason::recordNotSaved);
    switch (cause) {
    case SaveCause::pending:
        return head;
    case SaveCause::full:
        return head + QStringLiteral("：历史记录所在的盘（%1）空间不足；腾出空间后会自动再保存").arg(place);
    case SaveCause::readOnly:
        return head + QStringLiteral("：历史记录所在的盘（%1）是只读的；可以写入后会自动再保存").arg(place);
    case SaveCause::permission:
        return head + QStringLiteral("：没有权限写入历史记录文件夹 %1；有了写入权限后会自动再保存").arg(place);
    case SaveCause::folder:
        return head + QStringLiteral("：历史记录文件夹 %1 已不是一个可以写入的文件夹；它能写入后会自动再保存").arg(place);
    case SaveCause::unplugged:
        return head + QStringLiteral("：") + driveAway(cause, place) + QStringLiteral("；接回并挂载到原处后会自动再保存");
    case SaveCause::missing:
        return head + QStringLiteral("：") + driveAway(cause, place) + QStringLiteral("；接上并挂载到原处后会自动再保存");
    case SaveCause::covered:
        return head + QStringLiteral("：") + driveAway(cause, place) + QStringLiteral("；那个挂载卸下后会自动再保存");
    case SaveCause::other:
        break;
    }
    // Only `other` gets here. An empty detail also drops its "：", so the sentence runs straight on
    // to the closing advice.
    return head + (detail.isEmpty() ? QString() : QStringLiteral("：") + detail) + QStringLiteral("；问题解决后会自动再保存");
}

QString label(Reason reason, qint64 count)
{
    switch (reason) {
    case Reason::notReadBack: return QStringLiteral("未回读");
    case Reason::notReadAgain: return QStringLiteral("卡未重读");
    case Reason::filesFailed: return QStringLiteral("%1 个失败").arg(count);
    case Reason::driveFull: return QStringLiteral("磁盘已满");
    case Reason::manifestNotWritten: return QStringLiteral("清单未写入");
    case Reason::recordNotSaved: return QStringLiteral("记录未保存");
    }
    return {};
}

namespace {

// Whether a text ends in the system's words for a full drive.
bool saysFull(const QString &text)
{
    // Looked up on the first call and kept, as this runs for every failed file and again for each
    // part of its error.
    static const QString full = systemErrorText(ENOSPC);
    return text.contains(full);
}

// The character after the folder must be "/" or "：", so /mnt/A does not claim a text about
// /mnt/AB/clip.mov.
bool inside(const QString &text, const QString &folder)
{
    return text.startsWith(folder + QLatin1Char('/')) || text.startsWith(folder + QStringLiteral("："));
}

} // namespace

// The order of the pushes is the order in which the clauses are shown, so a new reason has to go
// in at its place in the enum.
std::vector<CardReason> reasonsOf(const CardRecord &r)
{
    std::vector<CardReason> out;
    const std::vector<FileRecord> failed = r.failedFiles();
    if (!failed.empty())
        out.push_back({Reason::filesFailed, qint64(failed.size()), {}});

    QStringList full;
    for (const FileRecord &f : failed) {
        const QString text = f.error.value_or(QString());
        if (!saysFull(text))
            continue;
        // One file's error can hold several parts, and only those that speak of a full drive
        // count. With backups /mnt/A and /mnt/B, a text whose /mnt/A part says full and whose
        // /mnt/B part says something else adds /mnt/A alone. A folder is added once, however many
        // files failed on it.
        for (const QString &part : text.split(QStringLiteral("；")))
            if (saysFull(part))
                for (const QString &d : r.destinations)
                    if (inside(part, d) && !full.contains(d))
                        full << d;
    }
    // The empty name keeps the list from being empty, so driveFull is still reported below. Code
    // that reads `where` must expect it.
    if (full.isEmpty() && std::any_of(failed.begin(), failed.end(), [](const FileRecord &f) { return saysFull(f.error.value_or(QString())); }))
        full << QString();   // a full drive the text does not place
    if (!full.isEmpty())
        out.push_back({Reason::driveFull, 0, full});

    // ASC MHL records no card with a failed file: a backup without its manifest for that alone
    // is the failed files' doing; one whose manifest was refused for its own cause is not.
    const bool byFailures = !failed.empty() && r.manifestFormat == ManifestFormat::ascMHL;
    const QStringList manifestErrors = r.manifestErrors.value_or(QStringList());
    if (!r.mhlComplete() && !(byFailures && manifestErrors.isEmpty())) {
        QStringList missing, refused;
        // A backup has its manifest when some recorded manifest path lies below its folder;
        // `refused` is the part of `missing` that also has an error naming it.
        for (const QString &d : r.destinations)
            if (std::none_of(r.mhlFiles.begin(), r.mhlFiles.end(), [&](const QString &m) { return m.startsWith(d + QLatin1Char('/')); })) {
                missing << d;
                if (std::any_of(manifestErrors.begin(), manifestErrors.end(), [&](const QString &e) { return inside(e, d); }))
                    refused << d;
            }
        // Say an ASC MHL card has a failed file, neither /mnt/A nor /mnt/B has a manifest, and the
        // only error names /mnt/B: just /mnt/B is listed. If no error can be tied to a folder, all
        // the missing ones are.
        out.push_back({Reason::manifestNotWritten, 0, byFailures && !refused.isEmpty() ? refused : missing});
    }

    if (const QStringList unread = r.unreadBackups(); !unread.isEmpty())
        out.push_back({Reason::notReadBack, 0, unread});
    const QStringList notReadBack = r.notReadBack.value_or(QStringList());
    // A note that begins with none of the backup folders is taken to be about the card itself,
    // hence the source path as its place.
    const bool again = std::any_of(notReadBack.begin(), notReadBack.end(), [&](const QString &text) {
        return std::none_of(r.destinations.begin(), r.destinations.end(), [&](const QString &d) { return inside(text, d); });
    });
    if (again)
        out.push_back({Reason::notReadAgain, 0, {r.sourcePath}});
    return out;
}

// The backup's own name is cut off first, then the mount bases are tried. /media/u/DISK/day1/A001
// becomes /media/u/DISK/day1 and gives DISK; /srv/backup/A001 matches no base and gives backup. A
// backup directly below the root leaves no folder to name and gets the generic word.
QString diskFromPath(const QString &backup)
{
    QString folder = QDir::cleanPath(backup);
    const qsizetype slash = folder.lastIndexOf(u'/');
    folder = slash <= 0 ? QStringLiteral("/") : folder.left(slash);
    const QStringList parts = folder.split(u'/', Qt::SkipEmptyParts);
    if (parts.size() >= 3 && parts[0] == u"media")
        return parts[2];
    if (parts.size() >= 4 && parts[0] == u"run" && parts[1] == u"media")
        return parts[3];
    if (parts.size() >= 2 && parts[0] == u"mnt")
        return parts[1];
    if (!parts.isEmpty())
        return parts.last();
    return QStringLiteral("磁盘");
}

QString recordedDisk(const QStringList &destinations, const QStringList &disks, const QString &backup)
{
    const qsizetype i = destinations.indexOf(backup);
    // The two lists are paired by position, and disks may be the shorter one or empty.
    return i >= 0 && i < disks.size() ? disks[i] : QString();
}

QString diskOf(const CardRecord &r, const QString &backup)
{
    const QString recorded = recordedDisk(r.destinations, r.destinationDisks.value_or(QStringList()), backup);
    return recorded.isEmpty() ? diskFromPath(backup) : recorded;
}

QString reasonsText(const CardRecord &r, bool sentences)
{
    const std::vector<CardReason> reasons = reasonsOf(r);
    const QString advice = QStringLiteral("，请检查硬盘剩余空间");
    const QStringList manifestErrors = r.manifestErrors.value_or(QStringList());
    // Also true when no manifest error is recorded, so that case gets the free-space advice too. A
    // single error of another kind makes it false, and then all the errors are quoted.
    const bool manifestForSpace = std::all_of(manifestErrors.begin(), manifestErrors.end(), saysFull);
    const bool full = std::any_of(reasons.begin(), reasons.end(), [](const CardReason &c) { return c.reason == Reason::driveFull; });
    QStringList clauses;
    for (const CardReason &c : reasons) {
        switch (c.reason) {
        case Reason::filesFailed:
            clauses << sentence(c.reason, c.count);
            break;
        case Reason::driveFull:
            clauses << sentence(c.reason) + advice;
            break;
        case Reason::manifestNotWritten:
            // Its own cause where the record has one; a full drive's is said once.
            if (!manifestForSpace)
                clauses << sentence(c.reason) + QStringLiteral("：") + manifestErrors.join(QStringLiteral("；"));
            else
                clauses << sentence(c.reason) + (full ? QString() : advice);
            break;
        case Reason::notReadBack: {
            QStringList disks;
            // Two backups on one disk name it once.
            for (const QString &backup : c.where) {
                const QString disk = diskOf(r, backup);
                if (!disks.contains(disk))
                    disks << disk;
            }
            clauses << (sentences ? sentence(c.reason) : label(c.reason)) + QStringLiteral("：") + disks.join(QStringLiteral("、"));
            break;
        }
        // reasonsOf never yields recordNotSaved; the case keeps the switch complete.
        case Reason::notReadAgain:
        case Reason::recordNotSaved:
            clauses << sentence(c.reason);
            break;
        }
    }
    return clauses.join(QStringLiteral("；"));
}

// Empty for a card with no reasons, so that a bare card name is never shown.
QString note(const QString &cardName, const CardRecord &r)
{
    const QString text = reasonsText(r);
    if (text.isEmpty())
        return {};
    return cardName + QStringLiteral("：") + text + QStringLiteral("。");
}

QString notReadBackBecauseOfCache(const QString &device)
{
    // arg applies to the joined literal alone, not to the sentence before it.
    return sentence(Reason::notReadBack)
        + QStringLiteral("：没有权限清空 %1 的缓存，比对的可能是内存里的数据。"
                         "请以管理员身份重新校验，或把这块盘交给桌面挂载后再校验").arg(device);
}

QString notReadAgainBecauseOfCache(const QString &device)
{
    return sentence(Reason::notReadAgain)
        + QStringLiteral("：没有权限清空 %1 的缓存，读到的可能是内存里的数据。"
                         "请以管理员身份重新拷贝，或把这张卡交给桌面挂载后再拷贝").arg(device);
}

QString notReadBackAdvice()
{
    return sentence(Reason::notReadBack) + QStringLiteral("。请重新校验这份备份");
}

} // namespace Verdicts
