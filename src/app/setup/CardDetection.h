#pragma once
// The rules behind the model's sources, destinations and detected cards, as plain functions of
// their inputs: which folder a choice stands for, whether it may be added, which volumes are
// cards waiting to be copied, and which earlier copy a scanned card repeats.
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "Models.h"
#include "platform/CardScanner.h"
#include "platform/VolumeInfo.h"

// What adding a folder does: nothing, add `folder`, or refuse with `alert`.
struct FolderChoice {
    enum class Outcome { ignore, add, refuse };
    Outcome outcome = Outcome::ignore;
    QString folder;   // the standardized folder
    QString alert;    // the refusal, for the model's alert
};

// A card folder as a copy source: ignored when it is not an existing folder or already a
// source, refused when it is a destination.
FolderChoice chooseSource(const QString &url, const QStringList &sourceFolders, const QStringList &destinations);
// The same, given whether the folder is one (asked of its drive beforehand).
FolderChoice chooseSource(const QString &url, const QStringList &sourceFolders, const QStringList &destinations,
                          bool isFolder);
// Why a folder can't take backups: a system folder ("/", "/usr", "/etc" …, by its real path),
// or one this user can't write into (no permission, a read-only drive); a folder not made yet is
// judged by the nearest folder above it that exists. Empty when it can.
QString backupFolderRefusal(const QString &folder);

// A destination folder: ignored when it is not an existing folder or already a destination,
// refused when it is a source or can't take backups. Standardized like a source, so "…/B/" and "…/B" are one folder.
FolderChoice chooseDestination(const QString &url, const QStringList &sourceFolders, const QStringList &destinations);
// What a destination's drive says of it: whether it is a folder, and if so backupFolderRefusal.
struct DestinationFacts {
    bool isFolder = false;
    QString refusal;
};
DestinationFacts destinationFacts(const QString &folder);
// chooseDestination given those facts, asked of the drive beforehand: asks no drive itself.
FolderChoice chooseDestination(const QString &url, const QStringList &sourceFolders, const QStringList &destinations,
                               const DestinationFacts &facts);

// A new source's card name: the name of the listed volume rooted at the folder, else the
// folder's own name.
QString cardNameFor(const QString &folder, const std::vector<VolumeInfo> &volumes);

// Card-like volumes, in list order, that are neither a source nor a destination.
std::vector<VolumeInfo> detectedCards(const std::vector<VolumeInfo> &volumes, const QStringList &sourceFolders,
                                      const QStringList &destinations);

// The earlier successful copy of a scanned card: among the records whose fingerprint equals
// the scan's, with no failed file and one manifest per destination, the one that ended last
// (the first of equals). None without a scan or without a fingerprint.
const CardRecord *duplicateRecord(const std::optional<CardScan> &scan, const std::vector<CardRecord> &history);

// The alert for a volume that could not be ejected: its folder's name and the system's reason.
QString ejectAlert(const QString &url, const QString &error);
