#include "RecordValue.h"

#include <QVariantList>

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

QVariantMap value(const CardRecord &r, bool listed, bool saved)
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
            {QStringLiteral("files"), listed ? fileValues(listedFiles(r)) : fileValues(r.files)},
            {QStringLiteral("fileCount"), qint64(r.files.size())},
            {QStringLiteral("totalBytes"), qint64(r.totalBytes)},
            {QStringLiteral("strictVerify"), r.strictVerify},
            {QStringLiteral("mhlFiles"), r.mhlFiles},
            {QStringLiteral("proxies"), proxies},
            {QStringLiteral("success"), saved && r.success()},
            {QStringLiteral("saved"), saved},
            {QStringLiteral("failedFiles"), failedFileValues(r)},
            {QStringLiteral("shortDate"), shortDate(r)}};
}

} // namespace

QVariantMap recordValue(const CardRecord &r, bool saved) { return value(r, false, saved); }

QVariantMap recordListValue(const CardRecord &r, bool saved) { return value(r, true, saved); }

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
