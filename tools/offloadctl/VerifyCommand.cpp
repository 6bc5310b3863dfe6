// offloadctl verify FOLDER [--manifest FILE]: re-reads a backup folder from the drive against
// its newest hash list (or the one given) and prints one "STATUS<TAB>PATH[<TAB>DETAIL]" line
// per file (STATUS as the verifier names it: matched, mismatched, missing, extra), then a
// summary and the verdict: "校验通过", "未通过" when any file is mismatched, missing or extra,
// "未回读" when all matched but not from the drive, "未通过（未回读）" for both. Exit 0 when every file matched, read from the drive, 1 otherwise, 2 on bad usage.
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
            differing << key + QStringLiteral(" 应为 ") + expected + QStringLiteral("，实际为 ") + actual->second;
    }
    if (!differing.isEmpty())
        detail += QStringLiteral("（") + differing.join(QStringLiteral("；")) + QStringLiteral("）");
    return detail;
}

// A fault found fails the backup even where the drive was not read back; then both are said.
const char *verdictOf(const Verifier::Result &r)
{
    if (r.failed())
        return r.notReadBack ? "未通过（未回读）" : "未通过";
    return r.notReadBack ? "未回读" : "校验通过";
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
        err() << "用法：offloadctl verify FOLDER [--manifest FILE]\n";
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
    out() << "哈希清单：" << result->manifest << "（" << rawValue(result->format) << "）\n"
          << result->files.size() << " 个文件：" << counts[Verifier::Status::matched] << " 个一致，"
          << counts[Verifier::Status::mismatched] << " 个不一致，" << counts[Verifier::Status::missing]
          << " 个缺失，" << counts[Verifier::Status::extra] << " 个多出\n"
          << verdictOf(*result) << '\n';
    if (result->notReadBack)
        err() << "未回读：" << *result->notReadBack << '\n';
    return result->success() ? 0 : 1;
}

const bool registered =
    registerCommand(QStringLiteral("verify"), QStringLiteral("FOLDER [--manifest FILE]"), verify);

} // namespace
