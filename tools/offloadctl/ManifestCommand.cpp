// offloadctl manifest FILE: the entries of a hash list as "DIGEST  PATH" lines, which
// `xxhsum -c`, `md5sum -c` or `sha1sum -c` run inside the backup folder check independently.
// offloadctl metadata FOLDER: the top-level names of a backup folder that are manifests.
#include "Commands.h"
#include "ManifestReader.h"
#include "XXHash64.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {
using ManifestReader::Algorithm;

// The digest to print for an entry, or nothing when the entry has none of that kind.
std::optional<QString> digestFor(const ManifestReader::Entry &e, const QString &kind)
{
    if (kind == u"xxh64") {
        if (e.hashes.contains(Algorithm::xxHash64BE))
            return e.hashes.at(Algorithm::xxHash64BE);
        if (e.hashes.contains(Algorithm::xxHash64LE))   // the reversed bytes: turn back to the canonical text
            return XXHash64::swappedHex(e.hashes.at(Algorithm::xxHash64LE).toULongLong(nullptr, 16));
        return std::nullopt;
    }
    const Algorithm a = kind == u"md5" ? Algorithm::md5 : Algorithm::sha1;
    if (e.hashes.contains(a))
        return e.hashes.at(a);
    return std::nullopt;
}

int manifest(const QStringList &args)
{
    QStringList files;
    QString kind = QStringLiteral("xxh64");
    std::optional<ManifestFormat> format;
    bool formatOk = true;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--format" && i + 1 < args.size())
            formatOk = bool(format = fromRaw<ManifestFormat>(args[++i]));
        else if (args[i] == u"--hash" && i + 1 < args.size())
            kind = args[++i];
        else
            files << args[i];
    }
    const QString file = files.value(0);
    if (files.size() != 1 || !formatOk || !(kind == u"xxh64" || kind == u"md5" || kind == u"sha1")) {
        err() << "用法：offloadctl manifest FILE [--format mhl11|ascMHL] [--hash xxh64|md5|sha1]\n";
        return 2;
    }
    const QFileInfo info(file);
    const int dirFd = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        err() << "无法打开 " << info.absolutePath() << '\n';
        return 1;
    }
    const auto data = ManifestReader::read(dirFd, info.fileName());
    ::close(dirFd);
    if (!data || !data->has_value()) {
        err() << (data ? QStringLiteral("没有这个文件：") + file : data.error().message) << '\n';
        return 1;
    }
    // Without --format: MHL 1.1 when the file is one, else ASC MHL.
    auto list = ManifestReader::entries(**data, format.value_or(ManifestFormat::mhl11));
    if (!format && !list)
        list = ManifestReader::entries(**data, ManifestFormat::ascMHL);
    if (!list) {
        err() << list.error().message << '\n';
        return 1;
    }
    int rc = 0;
    for (const auto &e : *list) {
        const auto digest = digestFor(e, kind);
        if (!digest || e.path.contains(u'\n')) {
            err() << "没有 " << kind << " 值：" << e.path << '\n';
            rc = 1;
            continue;
        }
        out() << *digest << "  " << e.path << '\n';
    }
    return rc;
}

int metadata(const QStringList &args)
{
    if (args.size() != 1) {
        err() << "用法：offloadctl metadata FOLDER\n";
        return 2;
    }
    const auto names = ManifestReader::metadataPaths(args[0]);
    if (!names) {
        err() << names.error().message << '\n';
        return 1;
    }
    for (const QString &n : *names)
        out() << n << '\n';
    return 0;
}

const bool registeredManifest = registerCommand(QStringLiteral("manifest"),
    QStringLiteral("FILE [--format mhl11|ascMHL] [--hash xxh64|md5|sha1]"), manifest);
const bool registeredMetadata = registerCommand(QStringLiteral("metadata"), QStringLiteral("FOLDER"), metadata);
} // namespace
