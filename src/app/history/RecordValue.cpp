/*
 * Builds the maps in which the views read a card record, and works out why a card is not done. The
 * full and the list form share one builder and differ in which files they carry. cardReasons()
 * opens each verdict into entries for single files, backups or the card; both the `reasons` list
 * and the button's label are made from its result. Nothing here changes the record or keeps state.
 */
#include "RecordValue.h"

#include "Verdicts.h"

#include <QVariantList>

#include <algorithm>

namespace {

// Keeps an absent text apart from an empty one: absence becomes an invalid QVariant, an empty
// string stays a string.
QVariant optional(const std::optional<QString> &value) { return value ? QVariant(*value) : QVariant(); }

// Two separate budgets, so plain files at the head of a card can't use up the places of those with
// a thumbnail.
constexpr int kListedThumbnails = 6, kListedPlainFiles = 6;

bool hasThumbnail(const FileRecord &f) { return f.clip && f.clip->thumbnail; }

QVariantMap fileValue(const FileRecord &f)
{
    QVariant clip;
    if (hasThumbnail(f))
        clip = QVariantMap{{QStringLiteral("thumbnail"), *f.clip->thumbnail}};
    return {{QStringLiteral("relPath"), f.relPath}, {QStringLiteral("error"), optional(f.error)},
            {QStringLiteral("clip"), clip}};
}

QVariantList fileValues(const std::vector<FileRecord> &files)
{
    QVariantList out;
    out.reserve(qsizetype(files.size()));
    for (const FileRecord &f : files)
        out << fileValue(f);
    return out;
}

QVariantList fileValues(const std::vector<const FileRecord *> &files)
{
    QVariantList out;
    out.reserve(qsizetype(files.size()));
    for (const FileRecord *f : files)
        out << fileValue(*f);
    return out;
}

QVariantList failedFileValues(const CardRecord &r)
{
    QVariantList out;
    for (const FileRecord &f : r.files)
        if (!f.ok())
            out << fileValue(f);
    return out;
}

// Only the unsaved reason carries a label of its own; for the other kinds `label` is an empty
// string.
QVariantList reasonValues(const CardRecord &r, bool saved, const QString &unsavedWhy)
{
    QVariantList out;
    for (const CardReason &reason : cardReasons(r, saved, unsavedWhy))
        out << QVariantMap{{QStringLiteral("kind"), reasonKindName(reason.kind)},
                           {QStringLiteral("label"), reason.kind == CardReason::Kind::unsaved
                                                         ? Verdicts::label(Verdicts::Reason::recordNotSaved) : QString()},
                           {QStringLiteral("where"), reason.where},
                           {QStringLiteral("why"), reason.why}};
    return out;
}

// "where：why" as the engine writes its reasons, split at the folder it names, when it names one.
std::optional<QString> reasonAt(const QString &text, const QString &where)
{
    // The full-width colon is part of what must match: for "/mnt/A", the text "/mnt/A：读取失败" gives
    // "读取失败", while "/mnt/AB：读取失败" gives nothing. An empty folder never matches, or a text
    // starting with the colon would.
    const QString head = where + QStringLiteral("：");
    if (where.isEmpty() || !text.startsWith(head))
        return std::nullopt;
    return text.mid(head.size());
}

QVariantMap value(const CardRecord &r, bool listed, bool saved, const QString &unsavedWhy)
{
    // Stays invalid when the record holds no proxy list at all; a list that is present but empty
    // becomes an empty QVariantList.
    QVariant proxies;
    if (r.proxies) {
        QVariantList list;
        for (const ProxyRecord &p : *r.proxies)
            list << QVariantMap{{QStringLiteral("sourcePath"), p.sourcePath},
                                {QStringLiteral("outputPath"), optional(p.outputPath)},
                                {QStringLiteral("preset"), rawValue(p.preset)},
                                {QStringLiteral("status"), rawValue(p.status)},
                                {QStringLiteral("message"), optional(p.message)}};
        proxies = list;
    }
    // `success` needs both the record's own success and the save. `fileCount` and `failedFiles`
    // come from the whole record, so they hold even when `files` is cut down for a list.
    // `reasonsLabel` is asked without the save state; an unsaved record shows in `saved` and
    // `reasons` instead.
    return {{QStringLiteral("id"), r.id.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("projectName"), r.projectName},
            {QStringLiteral("cardName"), r.cardName},
            {QStringLiteral("sourcePath"), r.sourcePath},
            {QStringLiteral("destinations"), r.destinations},
            {QStringLiteral("start"), r.start},
            {QStringLiteral("end"), r.end},
            {QStringLiteral("elapsed"), r.elapsed()},
            {QStringLiteral("files"), listed ? fileValues(listedFiles(r)) : fileValues(r.files)},
            {QStringLiteral("fileCount"), qint64(r.files.size())},
            {QStringLiteral("totalBytes"), qint64(r.totalBytes)},
            {QStringLiteral("strictVerify"), r.strictVerify},
            {QStringLiteral("mhlFiles"), r.mhlFiles},
            {QStringLiteral("proxies"), proxies},
            {QStringLiteral("success"), saved && r.success()},
            {QStringLiteral("saved"), saved},
            {QStringLiteral("failedFiles"), failedFileValues(r)},
            {QStringLiteral("unreadBackups"), r.unreadBackups()},
            // Named by their disks, as a teammate's row of the same card names them.
            {QStringLiteral("unreadDisks"), unreadDisks(r)},
            {QStringLiteral("notReadBackLabel"), Verdicts::label(Verdicts::Reason::notReadBack)},
            {QStringLiteral("notReadBackSentence"), Verdicts::sentence(Verdicts::Reason::notReadBack)},
            {QStringLiteral("reasons"), reasonValues(r, saved, unsavedWhy)},
            {QStringLiteral("reasonsLabel"), reasonsLabel(r)},
            {QStringLiteral("shortDate"), shortDate(r)}};
}

} // namespace

QVariantMap recordValue(const CardRecord &r, bool saved, const QString &unsavedWhy)
{
    return value(r, false, saved, unsavedWhy);
}

QVariantMap recordListValue(const CardRecord &r, bool saved, const QString &unsavedWhy)
{
    return value(r, true, saved, unsavedWhy);
}

std::vector<CardReason> cardReasons(const CardRecord &r, bool saved, const QString &unsavedWhy)
{
    using Kind = CardReason::Kind;
    using Verdicts::Reason;
    // The card's one list of reasons (Verdicts::reasonsOf), each opened to where it is and why:
    // the note, the notification and the report read the same list.
    const QStringList notReadBack = r.notReadBack.value_or(QStringList());
    const QStringList manifestErrors = r.manifestErrors.value_or(QStringList());
    // The first text naming the folder wins; no match gives nullopt, and each caller then puts its
    // own wording in place.
    const auto causeAt = [](const QStringList &texts, const QString &where) -> std::optional<QString> {
        for (const QString &text : texts)
            if (const auto why = reasonAt(text, where))
                return why;
        return std::nullopt;
    };
    // Worked out once before the loop, because a failed file can be the explanation for a missing
    // ASC MHL manifest further down.
    const bool anyFailed = std::any_of(r.files.begin(), r.files.end(), [](const FileRecord &f) { return !f.ok(); });
    std::vector<CardReason> out;
    for (const Verdicts::CardReason &v : Verdicts::reasonsOf(r)) {
        switch (v.reason) {
        case Reason::filesFailed:
            // One verdict becomes one entry per failed file, in the record's file order. A file
            // without an error text still gets an entry, with a general wording.
            for (const FileRecord &f : r.files)
                if (!f.ok())
                    out.push_back({Kind::failedFile, f.relPath, f.error.value_or(QStringLiteral("未知错误"))});
            break;
        case Reason::driveFull:
            for (const QString &where : v.where)
                out.push_back({Kind::driveFull, where, Verdicts::sentence(v.reason) + QStringLiteral("，请检查硬盘剩余空间")});
            break;
        case Reason::manifestNotWritten:
            for (const QString &backup : v.where) {
                // A cause that is found but empty is treated like none found, so the entry always
                // tries for a better sentence. The failed-file explanation applies only to the ASC
                // MHL format; otherwise the verdict's own sentence stands.
                QString why = causeAt(manifestErrors, backup).value_or(QString());
                if (why.isEmpty())
                    why = anyFailed && r.manifestFormat == ManifestFormat::ascMHL
                        ? QStringLiteral("有文件未通过校验：ASC MHL 只记录每个文件都通过校验的卡")
                        : Verdicts::sentence(v.reason);
                out.push_back({Kind::noManifest, backup, why});
            }
            break;
        case Reason::notReadBack:
            for (const QString &backup : v.where)
                out.push_back({Kind::notReadBack, backup, causeAt(notReadBack, backup).value_or(Verdicts::notReadBackAdvice())});
            break;
        case Reason::notReadAgain:
            // What the record says of the card, and nothing it says of a backup.
            for (const QString &text : notReadBack)
                if (std::none_of(r.destinations.begin(), r.destinations.end(), [&](const QString &d) {
                        // A text is about a backup when the folder is followed by the colon or by
                        // a path below it. Comparing the bare folder would also catch a sibling:
                        // "/mnt/A" is the start of "/mnt/A2".
                        return text.startsWith(d + u'：') || text.startsWith(d + u'/');
                    }))
                    out.push_back({Kind::notReadAgain, r.sourcePath, reasonAt(text, r.sourcePath).value_or(text)});
            break;
        // Left to the `saved` argument after the loop, so an unsaved record can't be listed twice.
        case Reason::recordNotSaved:
            break;
        }
    }
    if (!saved)
        out.push_back({Kind::unsaved, QStringLiteral("拷卡记录"),
                       unsavedWhy.isEmpty() ? Verdicts::sentence(Verdicts::Reason::recordNotSaved) : unsavedWhy});
    return out;
}

QString reasonKindName(CardReason::Kind kind)
{
    // Indexed by the enum's value, so the names must stand in the order of CardReason::Kind. A new
    // kind needs its name at the same position, or the index picks a wrong name or runs past the
    // end.
    static const char *const kinds[] = {"notReadBack", "notReadAgain", "failedFile", "noManifest", "unsaved", "driveFull"};
    return QString::fromLatin1(kinds[int(kind)]);
}

// Failed files outrank every other reason: with 2 failed files and "noManifest" the label is the
// one for 2 failures. The kinds "failedFile" and "unsaved" are not looked up, so with a count of 0
// they alone give an empty label.
QString reasonsLabel(qint64 failedFiles, const QStringList &reasonKinds)
{
    using Verdicts::Reason;
    if (failedFiles >= 1)
        return Verdicts::label(Reason::filesFailed, failedFiles);
    // The first in the one order, whatever order a summary of an earlier version lists them in.
    for (const auto &[kind, reason] : {std::pair{u"driveFull", Reason::driveFull}, std::pair{u"noManifest", Reason::manifestNotWritten},
                                       std::pair{u"notReadBack", Reason::notReadBack}, std::pair{u"notReadAgain", Reason::notReadAgain}})
        if (reasonKinds.contains(QString::fromUtf16(kind)))
            return Verdicts::label(reason);
    return {};
}

// Asks for the reasons with `saved` left at true, so the save never enters the kinds. The count
// comes from the record, not from the number of failedFile entries.
QString reasonsLabel(const CardRecord &r)
{
    QStringList kinds;
    for (const CardReason &reason : cardReasons(r))
        kinds << reasonKindName(reason.kind);
    return reasonsLabel(qint64(r.failedFiles().size()), kinds);
}

// Several backups on one disk give that disk once, in the order of its first backup.
QStringList unreadDisks(const CardRecord &r)
{
    QStringList disks;
    for (const QString &backup : r.unreadBackups()) {
        const QString disk = Verdicts::diskOf(r, backup);
        if (!disks.contains(disk))
            disks << disk;
    }
    return disks;
}

// With ten plain files followed by seven with thumbnails, the first six plain ones are listed, the
// next four skipped, then six thumbnails: 12 entries, the most there can be. The walk stops at the
// sixth thumbnail, so nothing after it is listed. The pointers lead into `r.files` and hold only
// while that vector is alive and unchanged.
std::vector<const FileRecord *> listedFiles(const CardRecord &r)
{
    std::vector<const FileRecord *> out;
    int thumbnails = 0, plain = 0;
    for (const FileRecord &f : r.files) {
        if (thumbnails >= kListedThumbnails)
            break;
        if (hasThumbnail(f))
            ++thumbnails;
        else if (plain++ >= kListedPlainFiles)
            continue;
        out.push_back(&f);
    }
    return out;
}

// The day is the local one: a copy that ended on November 11 at 16:30 UTC reads "11月12日" at UTC+8.
QString shortDate(const CardRecord &record)
{
    // By hand: the process locale must not change a digit or the calendar.
    const QDate day = record.end.toLocalTime().date();
    return QString::number(day.month()) + QStringLiteral("月") + QString::number(day.day()) + QStringLiteral("日");
}
