#include "RecordValue.h"

#include "Verdicts.h"

#include <QVariantList>

#include <algorithm>

namespace {

QVariant optional(const std::optional<QString> &value) { return value ? QVariant(*value) : QVariant(); }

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
    const QString head = where + QStringLiteral("：");
    if (where.isEmpty() || !text.startsWith(head))
        return std::nullopt;
    return text.mid(head.size());
}

bool hasManifest(const CardRecord &r, const QString &destination)
{
    return std::any_of(r.mhlFiles.begin(), r.mhlFiles.end(),
                       [&](const QString &m) { return m.startsWith(destination + QLatin1Char('/')); });
}

QVariantMap value(const CardRecord &r, bool listed, bool saved, const QString &unsavedWhy)
{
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
    std::vector<CardReason> unreadReasons, again;
    const QStringList unread = r.unreadBackups();
    const QStringList notReadBack = r.notReadBack.value_or(QStringList());
    for (const QString &text : notReadBack) {
        auto backup = std::find_if(r.destinations.begin(), r.destinations.end(),
                                   [&](const QString &d) { return reasonAt(text, d).has_value(); });
        if (backup != r.destinations.end())
            unreadReasons.push_back({Kind::notReadBack, *backup, *reasonAt(text, *backup)});
        else if (const auto why = reasonAt(text, r.sourcePath))
            again.push_back({Kind::notReadAgain, r.sourcePath, *why});
        else
            again.push_back({Kind::notReadAgain, r.sourcePath, text});
    }
    // A backup the record names as not read back without saying why.
    for (const QString &backup : unread)
        if (std::none_of(unreadReasons.begin(), unreadReasons.end(), [&](const CardReason &c) { return c.where == backup; }))
            unreadReasons.push_back({Kind::notReadBack, backup, Verdicts::notReadBackAdvice()});

    // In the order every place names them (Verdicts::Reason): failed files, a full drive, a
    // missing manifest, copies not read back, the card not read again, the record not saved.
    std::vector<CardReason> out;
    bool anyFailed = false;
    for (const FileRecord &f : r.files)
        if (!f.ok()) {
            anyFailed = true;
            out.push_back({Kind::failedFile, f.relPath, f.error.value_or(QStringLiteral("未知错误"))});
        }
    for (const Verdicts::CardReason &v : Verdicts::reasonsOf(r))
        if (v.reason == Verdicts::Reason::driveFull)
            for (const QString &where : v.where)
                out.push_back({Kind::driveFull, where, Verdicts::sentence(v.reason) + QStringLiteral("，请检查硬盘剩余空间")});

    const QStringList manifestErrors = r.manifestErrors.value_or(QStringList());
    for (const QString &backup : r.destinations) {
        if (hasManifest(r, backup))
            continue;
        QString why;
        for (const QString &text : manifestErrors)
            if (const auto at = reasonAt(text, backup)) {
                why = *at;
                break;
            }
        if (why.isEmpty())
            why = anyFailed && r.manifestFormat == ManifestFormat::ascMHL
                ? QStringLiteral("有文件未通过校验：ASC MHL 只记录每个文件都通过校验的卡")
                : Verdicts::sentence(Verdicts::Reason::manifestNotWritten);
        out.push_back({Kind::noManifest, backup, why});
    }
    out.insert(out.end(), unreadReasons.begin(), unreadReasons.end());
    out.insert(out.end(), again.begin(), again.end());

    if (!saved)
        out.push_back({Kind::unsaved, QStringLiteral("拷卡记录"),
                       unsavedWhy.isEmpty() ? Verdicts::sentence(Verdicts::Reason::recordNotSaved) : unsavedWhy});
    return out;
}

QString reasonKindName(CardReason::Kind kind)
{
    static const char *const kinds[] = {"notReadBack", "notReadAgain", "failedFile", "noManifest", "unsaved", "driveFull"};
    return QString::fromLatin1(kinds[int(kind)]);
}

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

QString reasonsLabel(const CardRecord &r)
{
    QStringList kinds;
    for (const CardReason &reason : cardReasons(r))
        kinds << reasonKindName(reason.kind);
    return reasonsLabel(qint64(r.failedFiles().size()), kinds);
}

QStringList unreadDisks(const CardRecord &r)
{
    QStringList disks;
    for (const QString &backup : r.unreadBackups()) {
        const QString disk = Verdicts::diskFromPath(backup);
        if (!disks.contains(disk))
            disks << disk;
    }
    return disks;
}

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

QString shortDate(const CardRecord &record)
{
    // By hand: the process locale must not change a digit or the calendar.
    const QDate day = record.end.toLocalTime().date();
    return QString::number(day.month()) + QStringLiteral("月") + QString::number(day.day()) + QStringLiteral("日");
}
