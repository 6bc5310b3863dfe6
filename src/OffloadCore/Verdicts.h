#pragma once
// The words of each reason a card is not done, in one place: the engine's reasons, the history's
// rows, the result screen, a teammate's rows, the report and the verification sheet all read
// them from here, so one fact reads the same sentence wherever it is shown.
#include <QString>

namespace Verdicts {

enum class Reason { notReadBack, notReadAgain, filesFailed, manifestNotWritten, recordNotSaved };

// The sentence that says it, without a closing mark; `count` is the number of failed files.
QString sentence(Reason reason, qint64 count = 0);
// The short name a button gives it: "未回读", "卡未重读", "N 个失败", "清单未写入", "记录未保存".
QString label(Reason reason, qint64 count = 0);

// Why a card's record is not on disk yet, as the history's last save found it: still being
// saved, the drive full, read-only, a folder the user may not write, no folder at the history's
// path (a file in its place), the history's drive unplugged or covered by another mount, or
// another fault.
enum class SaveCause { pending, full, readOnly, permission, folder, unplugged, covered, other };
// The record-not-saved sentence with its cause and what gets the record saved, without a closing
// mark: `folder` is the history's folder, `detail` the system's words for `other`.
QString recordNotSaved(SaveCause cause, const QString &folder, const QString &detail = {});

// The engine's reason for a backup it could not read back past the drive's cache, and for a card
// it could not read a second time past it: the sentence, then why and what to do.
QString notReadBackBecauseOfCache(const QString &device);
QString notReadAgainBecauseOfCache(const QString &device);
// What to do about a backup not read back when the record does not say why.
QString notReadBackAdvice();

} // namespace Verdicts
