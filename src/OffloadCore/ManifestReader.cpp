#include "ManifestReader.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ASCMHL.h"
#include "PlatformFiles.h"

using namespace ManifestReader;

namespace {

OffloadError invalid(const QString &message)
{
    return OffloadError::invalid(message);
}

const QString kStructureInvalid = QStringLiteral("哈希清单的 XML 结构无效");

// ---- Algorithms -----------------------------------------------------------------------------

struct AlgorithmName {
    Algorithm algorithm;
    const char *raw;
};
constexpr AlgorithmName kAlgorithms[] = {
    {Algorithm::xxHash64BE, "xxhash64be"}, {Algorithm::xxHash64LE, "xxhash64"},
    {Algorithm::md5, "md5"}, {Algorithm::sha1, "sha1"}, {Algorithm::c4, "c4"},
};

// Hash element local name -> algorithm, the same for both formats. ASC MHL's own xxh64 is the
// canonical big-endian text, as is our xxh64be.
std::optional<Algorithm> algorithmForElement(QStringView name)
{
    if (name == u"xxh64be" || name == u"xxh64" || name == u"xxhash64be")
        return Algorithm::xxHash64BE;
    if (name == u"xxhash64")
        return Algorithm::xxHash64LE;
    if (name == u"md5")
        return Algorithm::md5;
    if (name == u"sha1")
        return Algorithm::sha1;
    if (name == u"c4")
        return Algorithm::c4;
    return std::nullopt;
}

int hexLength(Algorithm a)
{
    switch (a) {
    case Algorithm::xxHash64BE:
    case Algorithm::xxHash64LE: return 16;
    case Algorithm::md5: return 32;
    case Algorithm::sha1: return 40;
    case Algorithm::c4: break;
    }
    return 0;
}

// ---- XML ------------------------------------------------------------------------------------

QString parseErrorText(const QXmlStreamReader &xml)
{
    return QStringLiteral("无法解析哈希清单：%1 (line %2, column %3)")
        .arg(xml.errorString())
        .arg(xml.lineNumber())
        .arg(xml.columnNumber());
}

// A parser error, except that a document that ends before any element has no root.
OffloadError documentError(const QXmlStreamReader &xml, bool rootSeen)
{
    if (!rootSeen && xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
        return invalid(kStructureInvalid);
    return invalid(parseErrorText(xml));
}

// All the text inside the element the reader stands on, through its end tag. Qt's own
// readElementText recurses once per nested element, which a hostile file turns into a
// stack overflow; this keeps a counter.
QString elementText(QXmlStreamReader &xml)
{
    QString text;
    for (int depth = 1; depth > 0 && !xml.atEnd();) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: ++depth; break;
        case QXmlStreamReader::EndElement: --depth; break;
        case QXmlStreamReader::Characters: text += xml.text(); break;
        default: break;
        }
    }
    return text;
}

// One child element of a hash element: its names, attributes and all the text inside it.
struct Child {
    QString localName;
    QString qualifiedName;
    QXmlStreamAttributes attributes;
    QString text;
};

// Reads the children of the element the reader stands on, through its end tag. Only two
// levels are kept, so a deeply nested hostile element costs no more than its text.
std::vector<Child> readChildren(QXmlStreamReader &xml)
{
    std::vector<Child> children;
    while (xml.readNextStartElement()) {
        Child c;
        c.localName = xml.name().toString();
        c.qualifiedName = xml.qualifiedName().toString();
        c.attributes = xml.attributes();
        c.text = elementText(xml);
        children.push_back(std::move(c));
    }
    return children;
}

const Child *firstChild(const std::vector<Child> &children, QStringView name, bool byLocalName)
{
    for (const Child &c : children)
        if ((byLocalName ? c.localName : c.qualifiedName) == name)
            return &c;
    return nullptr;
}

// A decimal signed 64-bit integer with an optional sign and nothing else.
std::optional<int64_t> parseInt64(QStringView text)
{
    bool negative = false;
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    if (i == text.size())
        return std::nullopt;
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t ch = text[i].unicode();
        if (ch < u'0' || ch > u'9')
            return std::nullopt;
        const uint64_t digit = ch - u'0';
        if (magnitude > (uint64_t(INT64_MAX) + 1 - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative)
        return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
    if (magnitude > uint64_t(INT64_MAX))
        return std::nullopt;
    return int64_t(magnitude);
}

bool rootMatches(const QXmlStreamReader &xml, ManifestFormat format)
{
    if (xml.name() != u"hashlist")
        return false;
    const QStringView version = xml.attributes().value(QStringLiteral("version"));
    if (format == ManifestFormat::ascMHL)
        return version == u"2.0" && xml.namespaceUri() == kAscMhlNamespace;
    return version == u"1.1" && xml.namespaceUri().isEmpty();
}

// ASC MHL's action "failed", read leniently: a failure record must never be taken for a digest.
bool isFailedAction(QStringView action)
{
    return action.trimmed().compare(u"failed", Qt::CaseInsensitive) == 0;
}

// Turns one hash element into an entry. Returns an error, or nothing with the entry appended
// (or skipped, for an ASC MHL directory).
std::optional<OffloadError> addEntry(const std::vector<Child> &children, ManifestFormat format,
                                     QSet<QString> &seen, const std::function<void(Entry &&)> &out)
{
    const bool asc = format == ManifestFormat::ascMHL;
    const Child *pathElement = asc ? firstChild(children, u"path", true) : firstChild(children, u"file", false);
    if (!pathElement || pathElement->text.isEmpty())
        return invalid(QStringLiteral("哈希清单条目缺少文件路径"));
    const QString &path = pathElement->text;

    if (asc && (path == u"." || path.endsWith(u'/')
                || pathElement->attributes.value(QStringLiteral("type")) == u"directory"))
        return std::nullopt;

    if (!isRelativePath(path) || seen.contains(path))
        return invalid(QStringLiteral("哈希清单存在无效或重复的路径：") + path);
    seen.insert(path);

    Entry entry;
    entry.path = path;
    std::optional<QString> sizeText;
    if (asc) {
        if (pathElement->attributes.hasAttribute(QStringLiteral("size")))
            sizeText = pathElement->attributes.value(QStringLiteral("size")).toString();
    } else if (const Child *size = firstChild(children, u"size", false)) {
        sizeText = size->text;
    }
    if (sizeText) {
        const auto size = parseInt64(sizeText->trimmed());
        if (!size || *size < 0)
            return invalid(QStringLiteral("哈希清单的文件大小无效：") + path);
        entry.size = size;
    }

    for (const Child &c : children) {
        const auto algorithm = algorithmForElement(c.localName);
        if (!algorithm)
            continue;
        QString value = c.text.trimmed();
        if (*algorithm == Algorithm::c4) {
            if (!ASCMHL::isC4(value))
                return invalid(QStringLiteral("C4 哈希值无效：") + path);
        } else {
            if (!isHex(value, hexLength(*algorithm)))
                return invalid(QStringLiteral("哈希值无效：") + path + QStringLiteral(" · ") + c.localName);
            value = value.toLower();
        }
        // A digest an ASC MHL tool recorded as failed is what it found in a file that no longer
        // matched: offering it as expected would verify the altered file. Once an algorithm
        // has such a record, no value of it is expected, whatever the order of the elements.
        if (asc && isFailedAction(c.attributes.value(QStringLiteral("action")))) {
            entry.failedHashes[*algorithm] = value;
            entry.hashes.erase(*algorithm);
        } else if (!entry.failedHashes.count(*algorithm)) {
            entry.hashes[*algorithm] = value;
        }
    }
    if (entry.hashes.empty() && entry.failedHashes.empty())
        return invalid(QStringLiteral("清单条目没有可复核的哈希：") + path);
    out(std::move(entry));
    return std::nullopt;
}

// ---- Legacy manifests -----------------------------------------------------------------------

// An ISO 8601 internet date-time: whole seconds and a zone, "Z" or an offset.
std::optional<QDateTime> parseInternetDate(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:(Z)|([+-])(\\d{2}):?(\\d{2}))$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (m.captured(7).isEmpty()) {
        const int hours = m.captured(9).toInt(), minutes = m.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 60 + minutes) * 60 * (m.captured(8) == u"-" ? -1 : 1);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
}

struct LegacyInfo {
    enum class Kind { manifest, other, withDtd, damaged };
    Kind kind = Kind::other;
    std::optional<QDateTime> finishDate;
    QString damage;   // damaged: why the text can't be read as XML
};

// The XML reader's reason in our words: its own text is English.
QString xmlDamage(const QXmlStreamReader &xml)
{
    if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
        return QStringLiteral("文件不完整，在第 %1 行第 %2 列处中断").arg(xml.lineNumber()).arg(xml.columnNumber());
    return QStringLiteral("XML 格式不正确（第 %1 行第 %2 列）").arg(xml.lineNumber()).arg(xml.columnNumber());
}

// Whether the document is a well-formed MHL 1.1 hash list, and its finishdate when it has one.
// Reads the device as a stream: only one token at a time is held.
LegacyInfo legacyInfo(QIODevice *device)
{
    QXmlStreamReader xml(device);
    LegacyInfo info;
    const LegacyInfo other;
    int depth = 0;
    bool rootSeen = false, creatorSeen = false, inCreator = false, finishSeen = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::DTD)
            return {LegacyInfo::Kind::withDtd, std::nullopt, {}};
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 1) {
                rootSeen = true;
                if (xml.name() != u"hashlist" || xml.attributes().value(QStringLiteral("version")) != u"1.1")
                    return other;
            } else if (depth == 2 && !creatorSeen && xml.qualifiedName() == u"creatorinfo") {
                creatorSeen = inCreator = true;
            } else if (depth == 3 && inCreator && !finishSeen && xml.qualifiedName() == u"finishdate") {
                finishSeen = true;
                info.finishDate = parseInternetDate(elementText(xml));
                --depth;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == 2)
                inCreator = false;
            --depth;
        }
    }
    // Text that breaks off or doesn't close what it opened is a damaged file, not another kind:
    // a list cut short by a pulled drive must never read as no list at all.
    if (xml.hasError() && xml.error() != QXmlStreamReader::CustomError)
        return {LegacyInfo::Kind::damaged, std::nullopt, xmlDamage(xml)};
    if (xml.hasError() || !rootSeen)
        return other;
    info.kind = LegacyInfo::Kind::manifest;
    return info;
}

// Reads a descriptor of ours and keeps the error number of a read that failed: the reason is
// told in the system's own words, not in QFile's English.
class FdReader : public QIODevice {
public:
    FdReader(int fd, qint64 size) : m_fd(fd), m_size(size) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    qint64 size() const override { return m_size; }
    int readErrno() const { return m_errno; }

protected:
    // From where the last read ended: the reader never seeks.
    qint64 readData(char *data, qint64 maxSize) override
    {
        for (;;) {
            const ssize_t n = ::read(m_fd, data, size_t(maxSize));
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            m_errno = errno;
            return -1;
        }
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    int m_fd;
    qint64 m_size;
    int m_errno = 0;
};

struct CloseDir {
    void operator()(DIR *d) const { closedir(d); }
};

// Reads a manifest to its end, handing each element below a root that matches `format` to
// `start(depth, failure)` (the root is at depth 1) and each end tag below it to `end(depth)`.
// `start` returns true when it read its element through the end tag (readChildren), and may set
// the first content failure; after one, nothing more is handed over, but the document is still
// read to its end, because one that is not well-formed reports that instead.
template <typename Start, typename End>
Result<void> walkElements(QXmlStreamReader &xml, ManifestFormat format, Start start, End end)
{
    std::optional<OffloadError> failure;
    int depth = 0;
    bool rootSeen = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::DTD)
            return invalid(kStructureInvalid);   // before any entity in it could be used
        if (failure)
            continue;
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 1) {
                rootSeen = true;
                if (!rootMatches(xml, format))
                    failure = invalid(QStringLiteral("不支持的 MHL 清单格式或版本"));
            } else if (start(depth, failure)) {
                --depth;
                if (xml.hasError())
                    break;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth > 1)
                end(depth);
            --depth;
        }
    }
    if (xml.hasError())
        return documentError(xml, rootSeen);
    if (!rootSeen)
        return invalid(kStructureInvalid);
    if (failure)
        return *failure;
    return {};
}

} // namespace

// ---- Public ---------------------------------------------------------------------------------

QString ManifestReader::rawValue(Algorithm a)
{
    for (const auto &n : kAlgorithms)
        if (n.algorithm == a)
            return QLatin1String(n.raw);
    return {};
}

const std::vector<Algorithm> &AllCases<Algorithm>::get()
{
    static const std::vector<Algorithm> all = {Algorithm::xxHash64BE, Algorithm::xxHash64LE, Algorithm::md5,
                                               Algorithm::sha1, Algorithm::c4};
    return all;
}

template <>
std::optional<Algorithm> fromRaw<Algorithm>(const QString &raw)
{
    for (const auto &n : kAlgorithms)
        if (raw == QLatin1String(n.raw))
            return n.algorithm;
    return std::nullopt;
}

Result<std::optional<QByteArray>> ManifestReader::read(int dirFd, const QString &name)
{
    const QString cantRead = QStringLiteral("无法读取哈希清单 ") + name + QStringLiteral("：");
    // One name inside the folder, never a path through it.
    if (!isRelativePath(name) || name.contains(u'/'))
        return invalid(cantRead + systemErrorText(EINVAL));

    // Looked at before it is opened: opening a FIFO or a device can act on it (a FIFO's writer
    // waits for exactly that).
    struct stat seen {};
    if (::fstatat(dirFd, QFile::encodeName(name).constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return std::optional<QByteArray>();
        return invalid(cantRead + systemErrorText(errno));
    }
    if (S_ISLNK(seen.st_mode))
        return invalid(cantRead + systemErrorText(ELOOP));
    if (!S_ISREG(seen.st_mode))
        return invalid(QStringLiteral("哈希清单不是普通文件：") + name);
    // O_NONBLOCK: a FIFO put in its place since must not hang the open.
    UniqueFd fd(::openat(dirFd, QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT)
            return std::optional<QByteArray>();
        return invalid(cantRead + systemErrorText(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return invalid(QStringLiteral("哈希清单不是普通文件：") + name);
    if (st.st_size > kMaxManifestBytes)
        return invalid(QStringLiteral("哈希清单过大：") + name);

    QByteArray data;
    data.reserve(qsizetype(st.st_size));
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return invalid(cantRead + systemErrorText(errno));
        if (n == 0)
            break;
        if (data.size() + n > kMaxManifestBytes)   // it grew while we read
            return invalid(QStringLiteral("哈希清单过大：") + name);
        data.append(buf, qsizetype(n));
    }
    return std::optional<QByteArray>(std::move(data));
}

bool ManifestReader::isRelativePath(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(u'\0')))
        return false;
    for (QStringView piece : QStringView(path).split(u'/'))
        if (piece.isEmpty() || piece == u"." || piece == u"..")
            return false;
    return true;
}

bool ManifestReader::isHex(const QString &text, int length)
{
    if (text.size() != length)
        return false;
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

Result<std::vector<Entry>> ManifestReader::entries(const QByteArray &data, ManifestFormat format)
{
    std::vector<Entry> out;
    if (auto r = entries(data, format, [&](Entry &&e) { out.push_back(std::move(e)); }); !r)
        return r.error();
    return out;
}

Result<void> ManifestReader::entries(const QByteArray &data, ManifestFormat format,
                                     const std::function<void(Entry &&)> &onEntry)
{
    QXmlStreamReader xml(data);
    QSet<QString> seen;
    bool hashesSeen = false, inHashes = false;
    const bool asc = format == ManifestFormat::ascMHL;
    auto start = [&](int depth, std::optional<OffloadError> &failure) {
        if (asc && depth == 2 && !hashesSeen && xml.name() == u"hashes" && xml.namespaceUri() == kAscMhlNamespace) {
            hashesSeen = inHashes = true;
            return false;
        }
        const bool isHash = asc ? (depth == 3 && inHashes && xml.name() == u"hash" && xml.namespaceUri() == kAscMhlNamespace)
                                : (depth == 2 && xml.qualifiedName() == u"hash");
        if (!isHash)
            return false;
        const std::vector<Child> children = readChildren(xml);   // through </hash>
        if (!xml.hasError())
            failure = addEntry(children, format, seen, onEntry);
        return true;
    };
    auto end = [&](int depth) {
        if (depth == 2)
            inHashes = false;
    };
    if (Result<void> walked = walkElements(xml, format, start, end); !walked)
        return walked;
    if (asc && !hashesSeen)
        return invalid(QStringLiteral("ASC MHL 缺少 hashes 元素"));
    return {};
}

Result<std::vector<ManifestReader::Reference>> ManifestReader::references(const QByteArray &data)
{
    QXmlStreamReader xml(data);
    std::vector<Reference> out;
    bool inReferences = false;
    auto start = [&](int depth, std::optional<OffloadError> &failure) {
        const bool ours = xml.namespaceUri() == kAscMhlNamespace;
        if (depth == 2) {
            inReferences = ours && xml.name() == u"references";
            return false;
        }
        if (depth != 3 || !inReferences || !ours || xml.name() != u"hashlistreference")
            return false;
        const std::vector<Child> children = readChildren(xml);   // through </hashlistreference>
        if (xml.hasError())
            return true;
        const Child *path = firstChild(children, u"path", true);
        const Child *c4 = firstChild(children, u"c4", true);
        const QString text = path ? path->text.trimmed() : QString();
        const QString marker = u'/' + kAscMhlFolder + u'/';
        const qsizetype at = text.lastIndexOf(marker);
        const QString generation = at > 0 ? text.mid(at + marker.size()) : QString();
        if (!isRelativePath(text) || at <= 0 || generation.contains(u'/') || !c4 || !ASCMHL::isC4(c4->text.trimmed()))
            failure = invalid(QStringLiteral("ASC MHL 历史引用无效：") + text);
        else
            out.push_back({text.left(at), generation, c4->text.trimmed()});
        return true;
    };
    auto end = [&](int depth) {
        if (depth == 2)
            inReferences = false;
    };
    if (Result<void> walked = walkElements(xml, ManifestFormat::ascMHL, start, end); !walked)
        return std::move(walked).error();
    return out;
}

Result<std::vector<LegacyManifest>> ManifestReader::legacyManifests(const QString &folder, int dirFd, bool keepData,
                                                                    std::map<QString, QString> *refusals)
{
    // A readable descriptor of our own: dirFd may be search-only, and readdir moves the offset.
    UniqueFd listFd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listFd)
        return invalid(QStringLiteral("无法读取目录 ") + folder + QStringLiteral("：") + systemErrorText(errno));
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listFd.get()));
    if (!dir)
        return invalid(QStringLiteral("无法读取目录 ") + folder + QStringLiteral("：") + systemErrorText(errno));
    listFd.release();

    std::vector<QString> names;
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(dir.get());
        if (!e) {
            if (errno != 0)
                return invalid(QStringLiteral("无法读取目录 ") + folder + QStringLiteral("：") + systemErrorText(errno));
            break;
        }
        const QString name = QFile::decodeName(e->d_name);
        // A name that isn't valid UTF-8 doesn't survive decoding: it can't be opened by it.
        if (QFile::encodeName(name) != QByteArray(e->d_name))
            continue;
        if (name.size() > 4 && name.right(4).toLower() == u".mhl")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());

    std::vector<LegacyManifest> out;
    for (const QString &name : names) {
        auto refuse = [&](const QString &why) {
            if (refusals)
                (*refusals)[name] = why;
        };
        const QByteArray native = QFile::encodeName(name);
        struct stat st {};
        if (::fstatat(dirFd, native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (st.st_size > kMaxManifestBytes) {
            refuse(QStringLiteral("哈希清单过大（超过 256 MiB），已拒绝：") + name);
            continue;
        }
        UniqueFd fd(::openat(dirFd, native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino) {
            refuse(QStringLiteral("无法读取哈希清单 ") + name + QStringLiteral("：")
                   + systemErrorText(fd ? ESTALE : errno));
            continue;
        }
        FdReader file(fd.get(), qint64(opened.st_size));
        const LegacyInfo info = legacyInfo(&file);
        if (file.readErrno() != 0) {
            refuse(QStringLiteral("无法读取哈希清单 ") + name + QStringLiteral("：") + systemErrorText(file.readErrno()));
            continue;
        }
        if (info.kind == LegacyInfo::Kind::withDtd) {
            refuse(QStringLiteral("哈希清单含有 DTD，已拒绝：") + name);
            continue;
        }
        if (info.kind == LegacyInfo::Kind::damaged) {
            refuse(QStringLiteral("哈希清单 %1 已损坏，无法读取：%2").arg(name, info.damage));
            continue;
        }
        if (info.kind != LegacyInfo::Kind::manifest)
            continue;
        QByteArray data;
        if (keepData) {
            auto bytes = read(dirFd, name);
            if (!bytes || !bytes->has_value())
                continue;
            data = std::move(**bytes);
        }
        QDateTime date = info.finishDate.value_or(
            QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC).addMSecs(st.st_mtim.tv_nsec / 1000000));
        out.push_back({folder + u'/' + name, std::move(data), std::move(date)});
    }
    return out;
}

Result<std::set<QString>> ManifestReader::metadataPaths(const QString &folder, int dirFd)
{
    auto legacy = legacyManifests(folder, dirFd, false);
    if (!legacy)
        return legacy.error();
    std::set<QString> names;
    for (const LegacyManifest &m : *legacy)
        names.insert(m.url.mid(m.url.lastIndexOf(u'/') + 1));

    UniqueFd asc(::openat(dirFd, QFile::encodeName(kAscMhlFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!asc)
        return names;
    const auto chain = read(asc.get(), kChainFileName);
    if (chain && chain->has_value() && ASCMHL::parseChain(**chain))
        names.insert(kAscMhlFolder);
    return names;
}

Result<std::set<QString>> ManifestReader::metadataPaths(const QString &folder)
{
    UniqueFd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return invalid(QStringLiteral("无法打开源备份目录：") + systemErrorText(errno));
    return metadataPaths(folder, fd.get());
}
