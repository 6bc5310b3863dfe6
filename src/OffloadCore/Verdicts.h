#pragma once
// The words of each reason a card is not done, in one place: the engine's reasons, the history's
// rows, the result screen, a teammate's rows, the report and the verification sheet all read
// them from here, so one fact reads the same sentence wherever it is shown.
#include <QString>
#include <QStringList>

#include <vector>

struct CardRecord;

namespace Verdicts {

// In the order every place names a card's reasons: what failed first, then what is missing.
enum class Reason { filesFailed, driveFull, manifestNotWritten, notReadBack, notReadAgain, recordNotSaved };

// The sentence that says it, without a closing mark; `count` is the number of failed files.
QString sentence(Reason reason, qint64 count = 0);
// The short name a button gives it: "N 个失败", "磁盘已满", "清单未写入", "未回读", "卡未重读",
// "记录未保存".
QString label(Reason reason, qint64 count = 0);

// Why a card's record is not on disk yet, as the history's last save found it: still being
// saved, the drive full, read-only, a folder the user may not write, no folder at the history's
// path (a file in its place), the history's drive unplugged or covered by another mount, or
// another fault.
// missing: the history's own drive has not been mounted since the start.
enum class SaveCause { pending, full, readOnly, permission, folder, unplugged, missing, covered, other };
// The one wording of the history's drive away (unplugged, missing, covered), naming the drive;
// empty for any other cause.
QString driveAway(SaveCause cause, const QString &drive);
// The record-not-saved sentence with its cause and what gets the record saved, without a closing
// mark: `place` is the history's folder, or for a drive away the drive's name; `detail` the
// system's words for `other`.
QString recordNotSaved(SaveCause cause, const QString &place, const QString &detail = {});

// One reason a card is not done: how many files failed (filesFailed), or where it is (the
// backup folders of a full drive, without a manifest, or not read back; the card's own path
// for notReadAgain).
struct CardReason {
    Reason reason;
    qint64 count = 0;
    QStringList where;
};
// A record's reasons, in the order of Reason; none for a card that is done. A backup without
// its manifest only because ASC MHL records no card with a failed file is the failed files'
// doing, not a reason of its own. The record's save is the caller's to add.
std::vector<CardReason> reasonsOf(const CardRecord &record);
// The note a card's reasons make on the result screen and in the notification: "A001：" and
// each reason's sentence in order, "；" between them; a full drive, or a manifest missing for
// no recorded cause, says to check the drives' free space. Backups not read back are named by
// their disks (diskOf), as a teammate's row names them.
QString note(const QString &cardName, const CardRecord &record);
// The same without the card's name, for a card the caller names another way; no closing mark.
// With `sentences`, backups not read back are said with the whole sentence before their disks,
// as a page of the report says it.
QString reasonsText(const CardRecord &record, bool sentences = false);
// The disk a backup folder is on, named from its path alone (no drive is asked): the folder a
// mount base puts a volume in (/media/USER/NAME, /run/media/USER/NAME, /mnt/NAME), else the
// folder holding the backup. A record made before disks were recorded is named so.
QString diskFromPath(const QString &backup);
// The name recorded for a backup folder's disk (`disks` in the order of `destinations`); empty
// where none was.
QString recordedDisk(const QStringList &destinations, const QStringList &disks, const QString &backup);
// The disk a backup folder of a record is on, as every view and the teammate's summary name it:
// the name recorded for it, else diskFromPath.
QString diskOf(const CardRecord &record, const QString &backup);

// The engine's reason for a backup it could not read back past the drive's cache, and for a card
// it could not read a second time past it: the sentence, then why and what to do.
QString notReadBackBecauseOfCache(const QString &device);
QString notReadAgainBecauseOfCache(const QString &device);
// What to do about a backup not read back when the record does not say why.
QString notReadBackAdvice();

} // namespace Verdicts
