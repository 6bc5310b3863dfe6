/*
 * Decides whether a folder may become a source or a destination, which volumes to offer as cards
 * and whether a card was copied before, and words the alerts. The functions keep no state: each
 * judges by the lists handed to it and leaves changing them to the caller. Folders are compared as
 * plain strings, so the lists must hold paths in the form standardizedFolder() gives, or a match
 * is missed.
 */
#include "model/CardDetection.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString lastComponent(const QString &folder)
{
    // The file name is empty for the root "/", which then stands for itself; "/media/u/A001" gives
    // "A001".
    const QString name = QFileInfo(folder).fileName();
    return name.isEmpty() ? folder : name;
}

QString quoted(const QString &name) { return QStringLiteral("“") + name + QStringLiteral("”"); }

bool isFolder(const QString &path) { return QFileInfo(path).isDir(); }

} // namespace

QString standardizedFolder(const QString &path)
{
    // Without this an empty path would resolve to the current directory.
    if (path.isEmpty())
        return {};
    // Works on the text alone: "/media/u/./A001/" becomes "/media/u/A001", but symbolic links are
    // not followed, so two names of one folder stay different.
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

FolderChoice chooseSource(const QString &url, const QStringList &sourceFolders, const QStringList &destinations)
{
    FolderChoice c;
    c.folder = standardizedFolder(url);
    // A path that is no folder, or a source already listed, is passed over without an alert; only
    // a clash with a destination is worth telling the user.
    if (!isFolder(c.folder) || sourceFolders.contains(c.folder))
        return c;
    if (destinations.contains(c.folder)) {
        c.outcome = FolderChoice::Outcome::refuse;
        c.alert = quoted(lastComponent(c.folder)) + QStringLiteral(" 已经是目的地，不能同时作为源。");
        return c;
    }
    c.outcome = FolderChoice::Outcome::add;
    return c;
}

// The mirror of chooseSource(): here a listed destination is passed over silently and a listed
// source is refused with an alert.
FolderChoice chooseDestination(const QString &url, const QStringList &sourceFolders, const QStringList &destinations)
{
    FolderChoice c;
    c.folder = standardizedFolder(url);
    if (!isFolder(c.folder) || destinations.contains(c.folder))
        return c;
    if (sourceFolders.contains(c.folder)) {
        c.outcome = FolderChoice::Outcome::refuse;
        c.alert = quoted(lastComponent(c.folder)) + QStringLiteral(" 已经是源素材卡，不能同时作为目的地。");
        return c;
    }
    c.outcome = FolderChoice::Outcome::add;
    return c;
}

// A volume's own name is used only when the folder is exactly its url; a folder further down, such
// as "/media/u/A001/DCIM", is called "DCIM".
QString cardNameFor(const QString &folder, const std::vector<VolumeInfo> &volumes)
{
    for (const VolumeInfo &v : volumes) {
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

// The result points into `history`, so it holds only while that vector is unchanged.
const CardRecord *duplicateRecord(const std::optional<CardScan> &scan, const std::vector<CardRecord> &history)
{
    // Without a fingerprint there is nothing to compare, so no duplicate is claimed.
    if (!scan || !scan->fingerprint)
        return nullptr;
    const CardRecord *found = nullptr;
    for (const CardRecord &r : history) {
        if (!r.fingerprint || !(*r.fingerprint == *scan->fingerprint) || !r.success())
            continue;
        // The latest end wins: of matches that ended on 3 and 5 May the second is returned. With
        // equal ends the one listed first stays.
        if (!found || found->end < r.end)
            found = &r;
    }
    return found;
}

QString ejectAlert(const QString &url, const QString &error)
{
    return QStringLiteral("无法弹出 ") + quoted(lastComponent(standardizedFolder(url))) + QStringLiteral("：") + error;
}

QString shortDate(const CardRecord &record)
{
    // By hand: the process locale must not change a digit or the calendar.
    const QDate day = record.end.toLocalTime().date();
    return QString::number(day.month()) + QStringLiteral("月") + QString::number(day.day()) + QStringLiteral("日");
}
