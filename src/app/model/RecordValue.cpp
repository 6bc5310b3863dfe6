#include "RecordValue.h"

#include <QVariantList>

#include "CardDetection.h"

namespace {

QVariant optional(const std::optional<QString> &value) { return value ? QVariant(*value) : QVariant(); }

QVariantList fileValues(const std::vector<FileRecord> &files)
{
    QVariantList out;
    for (const FileRecord &f : files)
        out << QVariantMap{{QStringLiteral("relPath"), f.relPath},
                           {QStringLiteral("error"), optional(f.error)},
                           {QStringLiteral("thumbnail"), f.clip ? optional(f.clip->thumbnail) : QVariant()}};
    return out;
}

} // namespace

QVariantMap recordValue(const CardRecord &r)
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
    return {{QStringLiteral("id"), r.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("projectName"), r.projectName},
            {QStringLiteral("cardName"), r.cardName},
            {QStringLiteral("sourcePath"), r.sourcePath},
            {QStringLiteral("destinations"), r.destinations},
            {QStringLiteral("start"), r.start},
            {QStringLiteral("end"), r.end},
            {QStringLiteral("files"), fileValues(r.files)},
            {QStringLiteral("totalBytes"), qint64(r.totalBytes)},
            {QStringLiteral("strictVerify"), r.strictVerify},
            {QStringLiteral("mhlFiles"), r.mhlFiles},
            {QStringLiteral("proxies"), proxies},
            {QStringLiteral("success"), r.success()},
            {QStringLiteral("failedFiles"), fileValues(r.failedFiles())},
            {QStringLiteral("shortDate"), shortDate(r)}};
}
