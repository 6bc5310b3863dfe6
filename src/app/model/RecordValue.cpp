/*
 * Builds the maps the views read from a card record. Both public functions go through value() and
 * differ only in how many files it lists; fileValues() makes the file entries for that list and
 * for the failed files alike. Each call builds a new map, so a later change to the record does not
 * show in one already handed out.
 */
#include "RecordValue.h"

#include <QVariantList>

#include "CardDetection.h"

namespace {

// An invalid QVariant keeps an absent text apart from an empty one, which stays a valid value.
QVariant optional(const std::optional<QString> &value) { return value ? QVariant(*value) : QVariant(); }

// Every file, or with `thumbnails` the files up to the one with that many-th thumbnail.
QVariantList fileValues(const std::vector<FileRecord> &files, std::optional<int> thumbnails = std::nullopt)
{
    QVariantList out;
    int seen = 0;
    for (const FileRecord &f : files) {
        // Tested before a file is added, so the file with the last wanted thumbnail is still
        // listed. With a limit of 2 and thumbnails on files 1, 3 and 4, files 1 to 3 are listed;
        // with fewer thumbnails than the limit, all files are.
        if (thumbnails && seen >= *thumbnails)
            break;
        // Stays invalid without a thumbnail, even if the file has a clip, and such a file does not
        // count towards the limit.
        QVariant clip;
        if (f.clip && f.clip->thumbnail) {
            clip = QVariantMap{{QStringLiteral("thumbnail"), *f.clip->thumbnail}};
            ++seen;
        }
        out << QVariantMap{{QStringLiteral("relPath"), f.relPath},
                           {QStringLiteral("error"), optional(f.error)},
                           {QStringLiteral("clip"), clip}};
    }
    return out;
}

QVariantMap value(const CardRecord &r, std::optional<int> thumbnails, bool saved)
{
    // Invalid when the record has no proxy list at all; an empty list stays a valid, empty one.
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
    // Only `files` is cut short. The count and the failed files come from the whole record, so a
    // failure past the cut is still reported.
    return {{QStringLiteral("id"), r.id.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("projectName"), r.projectName},
            {QStringLiteral("cardName"), r.cardName},
            {QStringLiteral("sourcePath"), r.sourcePath},
            {QStringLiteral("destinations"), r.destinations},
            {QStringLiteral("start"), r.start},
            {QStringLiteral("end"), r.end},
            {QStringLiteral("files"), fileValues(r.files, thumbnails)},
            {QStringLiteral("fileCount"), qint64(r.files.size())},
            {QStringLiteral("totalBytes"), qint64(r.totalBytes)},
            {QStringLiteral("strictVerify"), r.strictVerify},
            {QStringLiteral("mhlFiles"), r.mhlFiles},
            {QStringLiteral("proxies"), proxies},
            {QStringLiteral("success"), saved && r.success()},
            {QStringLiteral("saved"), saved},
            {QStringLiteral("failedFiles"), fileValues(r.failedFiles())},
            {QStringLiteral("shortDate"), shortDate(r)}};
}

} // namespace

QVariantMap recordValue(const CardRecord &r, bool saved) { return value(r, std::nullopt, saved); }

QVariantMap recordListValue(const CardRecord &r, bool saved) { return value(r, 6, saved); }
