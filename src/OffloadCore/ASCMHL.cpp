/*
 * Records a finished card as a new numbered generation in the backup's ascmhl folder and extends
 * the chain file that lists every generation with its C4 digest. write() drives it all under a
 * folder lock: it parses the chain, picks up generation files the chain doesn't list yet, checks
 * each earlier manifest and collects its digests, then publishes the new manifest and after it the
 * chain. The digests collected decide whether a hash is marked "verified" or "original". Errors
 * travel back as Result values, and a chain that can't be published takes its new manifest with
 * it.
 */
#include "ASCMHL.h"

#include <QFile>
#include <QUuid>
#include <QXmlStreamReader>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "MHL.h"
#include "ManifestReader.h"
#include "OffloadEngine.h"
#include "PlatformFiles.h"

namespace {

const QString kFolderName = QStringLiteral("ascmhl");
const QString kChainName = QStringLiteral("ascmhl_chain.xml");
// Used here to recognise the earlier chain form only; the manifest writer spells the namespace out
// in its own text.
const QString kHashListNamespace = QStringLiteral("urn:ASC:MHL:v2.0");
const QString kDirectoryNamespace = QStringLiteral("urn:ASC:MHL:DIRECTORY:v2.0");

OffloadError invalid(const QString &text) { return OffloadError::invalid(text); }
// Callers pass errno as an argument right after the failing call, before another call can
// overwrite it.
OffloadError invalid(const char *prefix, int err) { return invalid(QString::fromUtf8(prefix) + systemErrorText(err)); }

// One digest an earlier generation recorded for one path.
using FileDigest = std::tuple<QString, ManifestReader::Algorithm, QString>;

// A decimal integer with an optional sign and nothing else around it.
std::optional<int64_t> parseDecimal(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    // Catches both an empty text and a lone sign.
    if (i == text.size())
        return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Tests for overflow before multiplying. INT64_MAX ends in 7: with 922337203685477580 read
        // so far, a next digit 7 passes and an 8 is refused. Only ASCII digits count.
        if (c < '0' || c > '9' || value > (INT64_MAX - (c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// ---- Documents ------------------------------------------------------------------------------

void line(QString &doc, int indent, const QString &text)
{
    doc += QString(indent, QLatin1Char(' '));
    doc += text;
    doc += QLatin1Char('\n');
}

// The error quotes the offending text, with the control characters XML forbids replaced by U+FFFD
// so that the message can be shown; tab, line feed and carriage return stay.
OffloadError notCarried(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown)
        if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            c = QChar(0xFFFD);
    return invalid(QStringLiteral("无法写入 ASC MHL 清单：含有 XML 无法表示的字符：") + shown);
}

// The published ASC MHL v2.0 generation: processinfo "transfer", digests in the schema's order
// (md5, sha1, xxh64), each marked "verified" when an earlier generation holds the same value
// for the same path.
Result<QByteArray> manifestData(const CardRecord &record, const std::set<FileDigest> &previous)
{
    using ManifestReader::Algorithm;
    // Escaping can't express a character XML forbids, so such a text fails the whole manifest
    // instead of being altered. Paths and digests below get the same test.
    if (!MHL::xmlCarries(record.hostName))
        return notCarried(record.hostName);
    // The card's end time serves as creation date and as the date of every hash, so the output
    // doesn't depend on when it is written.
    const QString date = MHL::isoDate(record.end);
    QString doc;
    line(doc, 0, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    line(doc, 0, QStringLiteral("<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">"));
    line(doc, 2, QStringLiteral("<creatorinfo>"));
    line(doc, 4, QStringLiteral("<creationdate>") + date + QStringLiteral("</creationdate>"));
    line(doc, 4, QStringLiteral("<hostname>") + MHL::escape(record.hostName) + QStringLiteral("</hostname>"));
    line(doc, 4, QStringLiteral("<tool>ZELK</tool>"));
    line(doc, 2, QStringLiteral("</creatorinfo>"));
    line(doc, 2, QStringLiteral("<processinfo>"));
    line(doc, 4, QStringLiteral("<process>transfer</process>"));
    line(doc, 2, QStringLiteral("</processinfo>"));
    line(doc, 2, QStringLiteral("<hashes>"));
    for (const FileRecord &f : record.files) {
        // Files that aren't ok() are left out, so the manifest doesn't vouch for them.
        if (!f.ok())
            continue;
        // The order of the pushes below is the order of the elements in the document, so keep md5,
        // sha1, xxh64.
        struct Digest { const char *element; Algorithm algorithm; QString value; };
        std::vector<Digest> digests;
        if (f.additionalHashes) {
            if (auto it = f.additionalHashes->find(AdditionalHashAlgorithm::md5); it != f.additionalHashes->end())
                digests.push_back({"md5", Algorithm::md5, it->second});
            if (auto it = f.additionalHashes->find(AdditionalHashAlgorithm::sha1); it != f.additionalHashes->end())
                digests.push_back({"sha1", Algorithm::sha1, it->second});
        }
        digests.push_back({"xxh64", Algorithm::xxHash64BE, f.hash});
        if (!MHL::xmlCarries(f.relPath))
            return notCarried(f.relPath);

        line(doc, 4, QStringLiteral("<hash>"));
        QString path = QStringLiteral("<path size=\"") + QString::number(f.size) + QLatin1Char('"');
        if (f.modDate)
            path += QStringLiteral(" lastmodificationdate=\"") + MHL::isoDate(*f.modDate) + QLatin1Char('"');
        path += QLatin1Char('>') + MHL::escape(f.relPath) + QStringLiteral("</path>");
        line(doc, 6, path);
        for (const Digest &d : digests) {
            if (!MHL::xmlCarries(d.value))
                return notCarried(d.value);
            // Path, algorithm and value must all match exactly, and each digest is judged alone:
            // if an earlier generation held just the same xxh64 for this path, xxh64 becomes
            // "verified" while a newly added md5 is "original".
            const bool seen = previous.count({f.relPath, d.algorithm, d.value}) > 0;
            const QString e = QLatin1String(d.element);
            line(doc, 6, QLatin1Char('<') + e + QStringLiteral(" hashdate=\"") + date + QStringLiteral("\" action=\"")
                             + (seen ? QStringLiteral("verified") : QStringLiteral("original")) + QStringLiteral("\">")
                             + MHL::escape(d.value) + QStringLiteral("</") + e + QLatin1Char('>'));
        }
        line(doc, 4, QStringLiteral("</hash>"));
    }
    line(doc, 2, QStringLiteral("</hashes>"));
    line(doc, 0, QStringLiteral("</hashlist>"));
    return doc.toUtf8();
}

// The published chain: ascmhldirectory with one hashlist per generation.
QByteArray chainData(const std::vector<ASCMHL::Generation> &generations)
{
    QString doc;
    line(doc, 0, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    line(doc, 0, QStringLiteral("<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">"));
    for (const ASCMHL::Generation &g : generations) {
        line(doc, 2, QStringLiteral("<hashlist sequencenr=\"%1\">").arg(g.number));
        line(doc, 4, QStringLiteral("<path>") + MHL::escape(g.name) + QStringLiteral("</path>"));
        // Needs no escaping: a C4 from c4Of() or one accepted by isC4() holds only letters and
        // digits.
        line(doc, 4, QStringLiteral("<c4>") + g.c4 + QStringLiteral("</c4>"));
        line(doc, 2, QStringLiteral("</hashlist>"));
    }
    line(doc, 0, QStringLiteral("</ascmhldirectory>"));
    return doc.toUtf8();
}

// ---- Files inside ascmhl ----------------------------------------------------------------------

// Written under a temporary name, flushed, then moved into place: replacing the target only
// when asked, otherwise failing when it exists. Nothing is left behind on failure.
Result<void> publish(const QByteArray &bytes, int ascmhlFd, const QString &name, bool replace)
{
    // Made in the target folder itself, so the rename stays on one file system. The fifth
    // character isn't "_", so generationNumber() ignores a temporary file left by a killed
    // process.
    const QString tmp = QStringLiteral(".zelk-ascmhl-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray tmpName = QFile::encodeName(tmp);
    UniqueFd fd(openat(ascmhlFd, tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd)
        return invalid("无法创建 ASC MHL 临时文件：", errno);
    int err = OffloadEngine::writeAll(fd.get(), bytes.constData(), size_t(bytes.size())).error;
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file. The first error is the one kept.
    if (err == 0 && fsync(fd.get()) != 0)
        err = errno;
    // close() can report a late write error, so its result counts too. release() gives up
    // ownership first, so that fd doesn't close the descriptor a second time.
    if (::close(fd.release()) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        unlinkat(ascmhlFd, tmpName.constData(), 0);
        return invalid("无法写入 ASC MHL 清单：", err);
    }
    // The chain may replace its older self, but a generation must not overwrite an existing file.
    auto moved = replace ? renameReplacing(ascmhlFd, tmp, ascmhlFd, name) : renameNoReplace(ascmhlFd, tmp, name);
    if (!moved) {
        unlinkat(ascmhlFd, tmpName.constData(), 0);
        return invalid("无法发布 ASC MHL 清单：", moved.error().code);
    }
    return {};
}

// Number of a generation file name: "NNNN_….mhl", the four leading characters a decimal
// integer (sign allowed); no value for any other name.
std::optional<int64_t> generationNumber(const QByteArray &name)
{
    // "0003_A001.mhl" gives 3, while "12345_A001.mhl" has a "5" where the underscore belongs and
    // is passed over.
    if (name.size() < 5 || name[4] != '_' || !name.endsWith(".mhl"))
        return std::nullopt;
    return parseDecimal(QString::fromLatin1(name.left(4)));
}

// Generation files in ascmhl beyond the chain's last one (a write that stopped before its
// chain was published): they must follow on without gap or duplicate.
Result<std::vector<ASCMHL::Generation>> unchainedGenerations(int ascmhlFd, int after)
{
    // Opens the folder anew because the directory stream takes over its descriptor and moves its
    // read position; ascmhlFd stays the caller's.
    auto listFd = openReadableFolderAt(ascmhlFd, QStringLiteral("."));
    if (!listFd)
        return invalid("无法读取 ASC MHL 目录：", listFd.error().code);
    DIR *dir = fdopendir(listFd->get());
    if (!dir)
        return invalid("无法读取 ASC MHL 目录：", errno);
    // The stream now owns the descriptor and closedir() closes it. Had fdopendir() failed, listFd
    // would still close it.
    listFd->release();
    std::vector<std::pair<int64_t, QString>> found;
    for (;;) {
        // readdir() returns null both at the end and on an error; only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        const dirent *e = readdir(dir);
        if (!e)
            break;
        const QByteArray raw(e->d_name);
        const auto number = generationNumber(raw);
        if (number && *number > after)
            found.emplace_back(*number, QString::fromUtf8(raw));
    }
    // Saved before closedir(), which may change errno.
    const int listErr = errno;
    closedir(dir);
    if (listErr != 0)
        return invalid("无法读取 ASC MHL 目录：", listErr);

    std::sort(found.begin(), found.end());
    std::vector<ASCMHL::Generation> generations;
    for (size_t i = 0; i < found.size(); ++i) {
        const auto &[number, name] = found[i];
        const OffloadError broken = invalid(QStringLiteral("ASC MHL 有不连续或重复的清单代数：") + name);
        // With after = 2, files 3 and 4 pass. A lone 4 fails because 3 is expected, and a second 3
        // fails because 4 is.
        if (number != int64_t(after) + int64_t(i) + 1)
            return broken;
        auto bytes = ManifestReader::read(ascmhlFd, name);
        if (!bytes)
            return bytes.error();
        if (!*bytes)
            return broken;
        // The chain holds no C4 for this file, so its present content sets the value. The number
        // has at most four characters and fits an int.
        generations.push_back({int(number), name, ASCMHL::c4Of(**bytes)});
    }
    return generations;
}

// The last path component of a folder URL, trailing slashes ignored.
QString lastComponent(const QString &url)
{
    QString u = url;
    // "/mnt/RAID/A001//" is cut to "/mnt/RAID/A001" and gives "A001". A lone "/" is kept and gives
    // an empty name.
    while (u.size() > 1 && u.endsWith(QLatin1Char('/')))
        u.chop(1);
    return u.mid(u.lastIndexOf(QLatin1Char('/')) + 1);
}

QString joined(const QString &folderUrl, const QString &rest)
{
    return folderUrl.endsWith(QLatin1Char('/')) ? folderUrl + rest : folderUrl + QLatin1Char('/') + rest;
}

} // namespace

namespace ASCMHL {

const QByteArray &alphabet()
{
    static const QByteArray a("123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz");
    return a;
}

QString c4(const QByteArray &sha512)
{
    // Long division of the 64-byte big-endian number by 58, 88 times: the digits come out least
    // significant first, leading zeros included.
    std::vector<unsigned char> n(sha512.begin(), sha512.end());
    // A SHA-512 digest already has 64 bytes; this fixes the length for other input by adding zeros
    // at the end or cutting there.
    n.resize(64, 0);
    QByteArray digits(88, '1');
    // 88 digits are enough because 58^88 exceeds 2^512, while 58^87 does not. For the number 59
    // the first two passes both leave remainder 1, so the text ends in "22" after 86 times "1".
    for (int pos = 87; pos >= 0; --pos) {
        unsigned remainder = 0;
        for (unsigned char &byte : n) {
            // The remainder is at most 57, so value is at most 57 * 256 + 255 = 14847 and its
            // quotient by 58 at most 255, which fits the byte.
            const unsigned value = (remainder << 8) | byte;
            byte = static_cast<unsigned char>(value / 58);
            remainder = value % 58;
        }
        digits[pos] = alphabet()[int(remainder)];
    }
    return QStringLiteral("c4") + QString::fromLatin1(digits);
}

QString c4Of(const QByteArray &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha512(), nullptr);
    return c4(QByteArray(reinterpret_cast<const char *>(digest), int(length)));
}

bool isC4(const QString &text)
{
    // 90 characters are the prefix "c4" and the 88 digits c4() writes.
    if (text.size() != 90 || !text.startsWith(QLatin1String("c4")))
        return false;
    const QByteArray &a = alphabet();
    for (qsizetype i = 2; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The range test comes before the cast to char, which would cut U+0131 down to "1" and let
        // it pass.
        if (c > 0x7f || !a.contains(char(c)))
            return false;
    }
    return true;
}

// Generation 3 of /mnt/RAID/A001 ending 2026-12-09 08:30:00 UTC is named
// 0003_A001_2026-12-09_083000Z.mhl. The folder name is joined on outside the format strings, so a
// percent sign in it stays plain text. The padded number is what generationNumber() reads back.
QString generationName(int number, const QString &folderUrl, const QDateTime &end)
{
    const QDateTime t = end.toUTC();
    return QString::asprintf("%04d_", number) + lastComponent(folderUrl)
        + QString::asprintf("_%04d-%02d-%02d_%02d%02d%02dZ.mhl", t.date().year(), t.date().month(), t.date().day(),
                            t.time().hour(), t.time().minute(), t.time().second());
}

// Both forms of the chain: the published <ascmhldirectory> with <hashlist sequencenr> entries,
// and this system's earlier <ascmhlchain> with <generation number> entries. A DTD is refused
// where it stands, before anything it declares could be used.
Result<std::vector<Generation>> parseChain(const QByteArray &data)
{
    QXmlStreamReader xml(data);
    // Filled in by the root element. With an unknown root, ns stays empty and no entry is read.
    QString entryName, numberAttribute, ns;
    std::optional<OffloadError> firstError;
    std::vector<Generation> generations;
    std::set<QString> names;
    bool sawRoot = false;
    int depth = 0;

    // The entry being read: its number text, and the texts of its first path and first c4.
    std::optional<QString> number, path, c4Text;
    enum class Capture { none, path, c4 } capture = Capture::none;
    int captureDepth = 0;
    bool inEntry = false;
    bool seenPath = false, seenC4 = false;

    // Remembers the first content error while reading goes on, so that malformed XML further down
    // is still found and reported in its place.
    auto fail = [&](OffloadError e) {
        if (!firstError)
            firstError = std::move(e);
    };

    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            return invalid(QStringLiteral("哈希清单的 XML 结构无效"));
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1) {
                sawRoot = true;
                if (xml.name() == QLatin1String("ascmhldirectory") && xml.namespaceUri() == kDirectoryNamespace) {
                    entryName = QStringLiteral("hashlist");
                    numberAttribute = QStringLiteral("sequencenr");
                    ns = kDirectoryNamespace;
                } else if (xml.name() == QLatin1String("ascmhlchain") && xml.namespaceUri() == kHashListNamespace) {
                    entryName = QStringLiteral("generation");
                    numberAttribute = QStringLiteral("number");
                    ns = kHashListNamespace;
                } else {
                    fail(invalid(QStringLiteral("无效的 ASC MHL 代际链")));
                }
            } else if (depth == 2 && !ns.isEmpty() && xml.name() == entryName && xml.namespaceUri() == ns) {
                // Clears what the previous entry left, so that a missing path, C4 or number can't
                // be filled from it.
                inEntry = true;
                seenPath = seenC4 = false;
                path.reset();
                c4Text.reset();
                number.reset();
                if (xml.attributes().hasAttribute(numberAttribute))
                    number = xml.attributes().value(numberAttribute).toString();
            } else if (depth == 3 && inEntry && xml.namespaceUri() == ns) {
                // Only the first path and the first c4 of an entry count; repeats are ignored.
                if (xml.name() == QLatin1String("path") && !seenPath) {
                    seenPath = true;
                    // An empty string, not a missing value, so that the text can be appended as it
                    // arrives, perhaps in several pieces.
                    path = QString();
                    capture = Capture::path;
                    captureDepth = depth;
                } else if (xml.name() == QLatin1String("c4") && !seenC4) {
                    seenC4 = true;
                    c4Text = QString();
                    capture = Capture::c4;
                    captureDepth = depth;
                }
            }
            break;
        case QXmlStreamReader::Characters:
            if (capture == Capture::path)
                *path += xml.text();
            else if (capture == Capture::c4)
                *c4Text += xml.text();
            break;
        case QXmlStreamReader::EndElement:
            // Compared before depth is lowered, so it is the captured element's own end tag that
            // stops the capture, not that of a child.
            if (capture != Capture::none && depth == captureDepth)
                capture = Capture::none;
            if (depth == 2 && inEntry) {
                inEntry = false;
                const int position = int(generations.size()) + 1;
                const auto n = number ? parseDecimal(*number) : std::nullopt;
                // The path must be a plain .mhl file name within the folder that no earlier entry
                // uses.
                const bool pathOk = path && ManifestReader::isRelativePath(*path) && !path->contains(QLatin1Char('/'))
                    && path->endsWith(QLatin1String(".mhl")) && !names.count(*path);
                // Numbers must run 1, 2, 3 in document order, so afterwards the size of the list
                // equals the last generation's number.
                if (!n || *n != position || !pathOk || !c4Text || !isC4(*c4Text)) {
                    fail(invalid(QStringLiteral("ASC MHL 代际链第 %1 代无效").arg(position)));
                    // The empty entry keeps the count right: if the second of three is bad, the
                    // third is still checked against 3. The list isn't returned once an error is
                    // noted.
                    generations.push_back({});
                } else {
                    names.insert(*path);
                    generations.push_back({position, *path, *c4Text});
                }
            }
            --depth;
            break;
        default:
            break;
        }
    }
    if (xml.hasError())
        return invalid(QStringLiteral("无法解析哈希清单：") + xml.errorString());
    if (!sawRoot)
        return invalid(QStringLiteral("哈希清单的 XML 结构无效"));
    if (firstError)
        return *firstError;
    // A chain file without entries is an error, whereas write() takes a missing chain file as a
    // fresh start.
    if (generations.empty())
        return invalid(QStringLiteral("ASC MHL 代际链为空"));
    return generations;
}

// Hands out a manifest only when its bytes match the C4 recorded for it, so a changed or missing
// file stops the caller.
Result<QByteArray> read(const Generation &generation, int ascmhlFd)
{
    auto bytes = ManifestReader::read(ascmhlFd, generation.name);
    if (!bytes)
        return bytes.error();
    if (!*bytes || c4Of(**bytes) != generation.c4)
        return invalid(QStringLiteral("ASC MHL 清单缺失或与代际链中的 C4 不符：") + generation.name);
    return std::move(**bytes);
}

Result<QString> write(const CardRecord &record, const QString &folderUrl, int directoryFd)
{
    const QByteArray folderName = QFile::encodeName(kFolderName);
    // An existing folder is the normal case from the second generation on.
    if (mkdirat(directoryFd, folderName.constData(), 0777) != 0 && errno != EEXIST)
        return invalid("无法创建 ASC MHL 目录：", errno);
    auto folder = openReadableFolderAt(directoryFd, kFolderName);
    if (!folder)
        return invalid("无法打开 ASC MHL 目录：", folder.error().code);
    const int ascmhlFd = folder->get();
    struct stat backupSt, ascmhlSt;
    // Refuses an ascmhl folder that lies on another device, such as one mounted there, since the
    // manifest belongs with the copies.
    if (fstat(directoryFd, &backupSt) != 0 || fstat(ascmhlFd, &ascmhlSt) != 0 || backupSt.st_dev != ascmhlSt.st_dev)
        return invalid(QStringLiteral("ASC MHL 目录与备份目录不在同一卷"));

    // Held until this function returns: every writer of this folder, in any process, waits here.
    auto lock = FolderLock::acquire(ascmhlFd);
    // The lock must come before the chain is read: two writers both seeing generation 2 as the
    // last would otherwise both choose 3.
    if (!lock)
        return invalid("无法锁定 ASC MHL 目录：", lock.error().code);
    // A writer killed while publishing on a drive without hard links may have left an empty
    // placeholder under a generation's name; under the lock it can only be such a leftover.
    recoverInterruptedClaims(ascmhlFd);

    auto chainBytes = ManifestReader::read(ascmhlFd, kChainName);
    if (!chainBytes)
        return chainBytes.error();
    // Remembered for publishing: an existing chain is replaced, while a first chain must not meet
    // one already there.
    const bool chainExisted = chainBytes->has_value();
    std::vector<Generation> generations;
    if (chainExisted) {
        auto chained = parseChain(**chainBytes);
        if (!chained)
            return chained.error();
        generations = std::move(chained).value();
    }
    auto unchained = unchainedGenerations(ascmhlFd, int(generations.size()));
    if (!unchained)
        return unchained.error();
    // Adopted generations are listed in the chain written below, which completes the interrupted
    // write.
    generations.insert(generations.end(), unchained->begin(), unchained->end());

    std::set<FileDigest> previous;
    for (const Generation &g : generations) {
        // Every earlier manifest is checked again, so one damaged generation prevents a new one
        // from being added on top.
        auto bytes = read(g, ascmhlFd);
        if (!bytes)
            return bytes.error();
        auto entries = ManifestReader::entries(*bytes, ManifestFormat::ascMHL);
        if (!entries)
            return entries.error();
        // Only digests an earlier generation vouched for: a value another tool recorded as
        // failed is what it found in an altered file, and a copy equal to it is "original".
        for (const ManifestReader::Entry &e : *entries)
            for (const auto &[algorithm, value] : e.hashes)
                previous.insert({e.path, algorithm, value});
    }

    // With two generations in the chain and an unlisted third file, the new one is 4.
    const int number = generations.empty() ? 1 : generations.back().number + 1;
    if (number > kMaxGenerations)
        return invalid(QStringLiteral("ASC MHL 代数超出四位编号范围"));
    const QString name = generationName(number, folderUrl, record.end);
    // The name contains the backup folder's name and goes into the chain's XML, so it is tested
    // before anything is published.
    if (!MHL::xmlCarries(name))
        return notCarried(name);
    auto manifest = manifestData(record, previous);
    if (!manifest)
        return manifest.error();

    // Manifest first, chain second: if the process dies in between, unchainedGenerations() finds
    // the file next time. The other order could leave a chain naming a file that doesn't exist.
    if (auto published = publish(*manifest, ascmhlFd, name, false); !published)
        return published.error();
    generations.push_back({number, name, c4Of(*manifest)});
    // Flushes the manifest's new name before the chain that refers to it is published.
    fsync(ascmhlFd);

    if (auto published = publish(chainData(generations), ascmhlFd, kChainName, chainExisted); !published) {
        // Withdraws the new manifest so that a failed write isn't later adopted as a generation.
        unlinkat(ascmhlFd, QFile::encodeName(name).constData(), 0);
        fsync(ascmhlFd);
        return published.error();
    }
    // Both files were flushed before their renames; this flushes the renames. Once the chain
    // is in place the generation stands, so a failure here can no longer be undone.
    fsync(ascmhlFd);
    return joined(folderUrl, kFolderName + QLatin1Char('/') + name);
}

} // namespace ASCMHL
