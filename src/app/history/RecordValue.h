#pragma once
// A card record as the views read it: a map with the record's own names (id, projectName,
// cardName, sourcePath, destinations, start, end, files, totalBytes, strictVerify, mhlFiles,
// proxies) and the derived fileCount, success, saved, failedFiles, unreadBackups, reasons,
// reasonsLabel and shortDate. A file is {relPath,
// error, clip: {thumbnail} or null}, a proxy {sourcePath, outputPath, preset, status, message};
// absent values are null. The id is upper case, as the history stores it.
#include <QVariantMap>

#include <vector>

#include "Models.h"

// With saved false (the record is not on disk) `saved` is false and so is `success`: no view
// shows such a card as done. `unsavedWhy` is then the reason the record gives (the record-not-
// saved sentence with its cause); empty: the sentence alone.
QVariantMap recordValue(const CardRecord &record, bool saved = true, const QString &unsavedWhy = {});
// The same for lists of many cards and the result screen: `files` are listedFiles() (what the
// clip strip and the project tiles show); fileCount still counts them all.
QVariantMap recordListValue(const CardRecord &record, bool saved = true, const QString &unsavedWhy = {});

// The files a list shows of a record, in file order: those up to the sixth with a thumbnail,
// and of the files without one no more than the first six, however many the card holds.
std::vector<const FileRecord *> listedFiles(const CardRecord &record);

// Why a card is not done: each failed file and why, each backup on a full drive, each backup
// without its manifest and the cause, each backup not read back from its drive and what to do,
// the card's second read that did not reach its medium, and a record not saved. In that order
// (Verdicts::Reason's); none for a card that is done.
struct CardReason {
    enum class Kind { notReadBack, notReadAgain, failedFile, noManifest, unsaved, driveFull };
    Kind kind;
    QString where;   // the backup folder, the card, the file's relPath, or "拷卡记录"
    QString why;
};
std::vector<CardReason> cardReasons(const CardRecord &record, bool saved = true, const QString &unsavedWhy = {});
// The kind as the views name it: "notReadBack", "notReadAgain", "failedFile", "noManifest", "unsaved",
// "driveFull".
QString reasonKindName(CardReason::Kind kind);
// The button's label for a card with this many failed files and these reasons, as reasonsLabel().
QString reasonsLabel(qint64 failedFiles, const QStringList &reasonKinds);
// The row's button that opens to the reasons: "N 个失败" where files failed, else the first
// reason's name; empty when nothing but the save is wrong (the row says that itself).
QString reasonsLabel(const CardRecord &record);
// The disks of the backups not read back, as a teammate's summary names them.
QStringList unreadDisks(const CardRecord &record);

// The day a copy ended, "11月12日", in the current time zone; the same in every locale.
QString shortDate(const CardRecord &record);
