// offloadctl verify FOLDER [--manifest FILE]: re-reads a backup folder from the drive against
// its newest hash list (or the one given) and prints one "STATUS<TAB>PATH[<TAB>DETAIL]" line
// per file, then a summary and the verdict: "verified", "FAILED" when any file is mismatched,
// missing or extra, "NOT READ BACK" when all matched but not from the drive, "FAILED (NOT READ
// BACK)" for both. Exit 0 when every file matched, read from the drive, 1 otherwise, 2 on bad usage.
#include "Commands.h"
#include "Verifier.h"

#include <map>

namespace {

// Tabs and line breaks in a name would break the columns: written as \t, \n and \r.
QString column(QString text)
{
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'\t', QStringLiteral("\\t"));
    text.replace(u'\n', QStringLiteral("\\n"));
    text.replace(u'\r', QStringLiteral("\\r"));
    return text;
}

// A hash mismatch names the values that differ, so the line alone says what was found.
QString detailOf(const Verifier::FileResult &f)
{
    QString detail = f.detail.value_or(QString());
    if (f.status != Verifier::Status::mismatched || f.actualHashes.empty())
        return detail;
    QStringList differing;
    for (const auto &[key, expected] : f.expectedHashes) {
        const auto actual = f.actualHashes.find(key);
        if (actual != f.actualHashes.end() && actual->second != expected)
            differing << key + QStringLiteral(" expected ") + expected + QStringLiteral(" actual ") + actual->second;
    }
    if (!differing.isEmpty())
        detail += QStringLiteral(" (") + differing.join(QStringLiteral("; ")) + u')';
    return detail;
}

// A fault found fails the backup even where the drive was not read back; then both are said.
const char *verdictOf(const Verifier::Result &r)
{
    if (r.failed())
        return r.notReadBack ? "FAILED (NOT READ BACK)" : "FAILED";
    return r.notReadBack ? "NOT READ BACK" : "verified";
}

int verify(const QStringList &args)
{
    QStringList folders;
    std::optional<QString> manifest;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--manifest" && i + 1 < args.size())
            manifest = args[++i];
        else
            folders << args[i];
    }
    if (folders.size() != 1) {
        err() << "usage: offloadctl verify FOLDER [--manifest FILE]\n";
        return 2;
    }

    Verifier verifier;
    auto result = verifier.verify(folders.first(), manifest);
    if (!result) {
        err() << result.error().errorDescription() << '\n';
        return 1;
    }
    std::map<Verifier::Status, int64_t> counts;
    for (const Verifier::FileResult &f : result->files) {
        ++counts[f.status];
        out() << rawValue(f.status) << '\t' << column(f.relativePath);
        if (const QString detail = detailOf(f); !detail.isEmpty())
            out() << '\t' << column(detail);
        out() << '\n';
    }
    out() << "manifest: " << result->manifest << " (" << rawValue(result->format) << ")\n"
          << result->files.size() << " files: " << counts[Verifier::Status::matched] << " matched, "
          << counts[Verifier::Status::mismatched] << " mismatched, " << counts[Verifier::Status::missing]
          << " missing, " << counts[Verifier::Status::extra] << " extra\n"
          << verdictOf(*result) << '\n';
    if (result->notReadBack)
        err() << "not read back from the drive: " << *result->notReadBack << '\n';
    return result->success() ? 0 : 1;
}

const bool registered =
    registerCommand(QStringLiteral("verify"), QStringLiteral("FOLDER [--manifest FILE]"), verify);

} // namespace
