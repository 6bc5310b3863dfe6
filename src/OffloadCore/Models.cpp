#include "Models.h"

#include "HistoryStore.h"
#include "PlatformFiles.h"
#include "XXHash64.h"

#include <QDir>
#include <QHash>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

#include <rapidjson/document.h>
#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <unistd.h>

// ---- Enumerations ---------------------------------------------------------------------------

namespace {

template <class Enum, size_t N>
struct EnumNames {
    std::pair<Enum, QLatin1StringView> entries[N];

    QString raw(Enum v) const
    {
        for (const auto &e : entries)
            if (e.first == v)
                return QString(e.second);
        return {};
    }
    std::optional<Enum> parse(QStringView raw) const
    {
        for (const auto &e : entries)
            if (raw == e.second)
                return e.first;
        return std::nullopt;
    }
    // Raw values are ASCII, so their UTF-8 bytes compare exactly.
    std::optional<Enum> parseUtf8(std::string_view raw) const
    {
        for (const auto &e : entries)
            if (raw == std::string_view(e.second.data(), size_t(e.second.size())))
                return e.first;
        return std::nullopt;
    }
    std::vector<Enum> all() const
    {
        std::vector<Enum> out;
        for (const auto &e : entries)
            out.push_back(e.first);
        return out;
    }
};

using L1 = QLatin1StringView;

constexpr EnumNames<FileStatus, 4> kFileStatus{{
    {FileStatus::verified, L1("verified")},
    {FileStatus::verifiedExisting, L1("verifiedExisting")},
    {FileStatus::failed, L1("failed")},
    {FileStatus::compared, L1("compared")},
}};
constexpr EnumNames<MediaKind, 3> kMediaKind{{
    {MediaKind::video, L1("video")},
    {MediaKind::audio, L1("audio")},
    {MediaKind::other, L1("other")},
}};
constexpr EnumNames<ManifestFormat, 2> kManifestFormat{{
    {ManifestFormat::mhl11, L1("mhl11")},
    {ManifestFormat::ascMHL, L1("ascMHL")},
}};
constexpr EnumNames<AdditionalHashAlgorithm, 2> kHashAlgorithm{{
    {AdditionalHashAlgorithm::md5, L1("md5")},
    {AdditionalHashAlgorithm::sha1, L1("sha1")},
}};
constexpr EnumNames<BackupFolderStructure, 4> kFolderStructure{{
    {BackupFolderStructure::roll, L1("roll")},
    {BackupFolderStructure::project, L1("project")},
    {BackupFolderStructure::projectDate, L1("projectDate")},
    {BackupFolderStructure::projectDateCamera, L1("projectDateCamera")},
}};
constexpr EnumNames<ProxyPreset, 3> kProxyPreset{{
    {ProxyPreset::h2641080p, L1("h2641080p")},
    {ProxyPreset::h264720p, L1("h264720p")},
    {ProxyPreset::proRes422Proxy1080p, L1("proRes422Proxy1080p")},
}};
constexpr EnumNames<ProxyStatus, 5> kProxyStatus{{
    {ProxyStatus::generated, L1("generated")},
    {ProxyStatus::alreadyExists, L1("alreadyExists")},
    {ProxyStatus::unsupportedFormat, L1("unsupportedFormat")},
    {ProxyStatus::cancelled, L1("cancelled")},
    {ProxyStatus::failed, L1("failed")},
}};

template <class Enum> const auto &namesOf();
template <> const auto &namesOf<FileStatus>() { return kFileStatus; }
template <> const auto &namesOf<MediaKind>() { return kMediaKind; }
template <> const auto &namesOf<ManifestFormat>() { return kManifestFormat; }
template <> const auto &namesOf<AdditionalHashAlgorithm>() { return kHashAlgorithm; }
template <> const auto &namesOf<BackupFolderStructure>() { return kFolderStructure; }
template <> const auto &namesOf<ProxyPreset>() { return kProxyPreset; }
template <> const auto &namesOf<ProxyStatus>() { return kProxyStatus; }

// Every case of an enumeration in declaration order, built once.
template <class Enum>
const std::vector<Enum> &allOf()
{
    static const auto all = namesOf<Enum>().all();
    return all;
}

} // namespace

QString rawValue(FileStatus v) { return kFileStatus.raw(v); }
QString rawValue(MediaKind v) { return kMediaKind.raw(v); }
QString rawValue(ManifestFormat v) { return kManifestFormat.raw(v); }
QString rawValue(AdditionalHashAlgorithm v) { return kHashAlgorithm.raw(v); }
QString rawValue(BackupFolderStructure v) { return kFolderStructure.raw(v); }
QString rawValue(ProxyPreset v) { return kProxyPreset.raw(v); }
QString rawValue(ProxyStatus v) { return kProxyStatus.raw(v); }

template <class Enum>
std::optional<Enum> fromRaw(const QString &raw)
{
    return namesOf<Enum>().parse(raw);
}
template std::optional<FileStatus> fromRaw<FileStatus>(const QString &);
template std::optional<MediaKind> fromRaw<MediaKind>(const QString &);
template std::optional<ManifestFormat> fromRaw<ManifestFormat>(const QString &);
template std::optional<AdditionalHashAlgorithm> fromRaw<AdditionalHashAlgorithm>(const QString &);
template std::optional<BackupFolderStructure> fromRaw<BackupFolderStructure>(const QString &);
template std::optional<ProxyPreset> fromRaw<ProxyPreset>(const QString &);
template std::optional<ProxyStatus> fromRaw<ProxyStatus>(const QString &);

const std::vector<ManifestFormat> &AllCases<ManifestFormat>::get() { return allOf<ManifestFormat>(); }
const std::vector<AdditionalHashAlgorithm> &AllCases<AdditionalHashAlgorithm>::get() { return allOf<AdditionalHashAlgorithm>(); }
const std::vector<BackupFolderStructure> &AllCases<BackupFolderStructure>::get() { return allOf<BackupFolderStructure>(); }
const std::vector<ProxyPreset> &AllCases<ProxyPreset>::get() { return allOf<ProxyPreset>(); }

size_t qHash(FileStatus v, size_t seed) { return qHash(rawValue(v), seed); }
size_t qHash(MediaKind v, size_t seed) { return qHash(rawValue(v), seed); }
size_t qHash(ManifestFormat v, size_t seed) { return qHash(rawValue(v), seed); }
size_t qHash(AdditionalHashAlgorithm v, size_t seed) { return qHash(rawValue(v), seed); }
size_t qHash(BackupFolderStructure v, size_t seed) { return qHash(rawValue(v), seed); }
size_t qHash(ProxyPreset v, size_t seed) { return qHash(rawValue(v), seed); }
size_t qHash(ProxyStatus v, size_t seed) { return qHash(rawValue(v), seed); }

// ---- Media kinds ------------------------------------------------------------------------------

namespace MediaKinds {

// Function-local statics: built once, thread-safe on first use, read-only afterwards.
const std::set<QString> &videoExt()
{
    static const std::set<QString> set{"mp4", "mov", "mxf", "m4v", "avi", "mts", "m2ts", "braw", "r3d",
                                       "ari", "arx", "crm", "insv", "360", "mpg", "mkv", "webm"};
    return set;
}

const std::set<QString> &audioExt()
{
    static const std::set<QString> set{"wav", "bwf", "mp3", "aac", "m4a", "aif", "aiff", "flac", "caf"};
    return set;
}

MediaKind classify(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView last = QStringView(path).mid(slash + 1);
    const qsizetype dot = last.lastIndexOf(u'.');
    if (dot < 0)
        return MediaKind::other;
    const QString ext = last.mid(dot + 1).toString().toLower();
    if (videoExt().count(ext))
        return MediaKind::video;
    if (audioExt().count(ext))
        return MediaKind::audio;
    return MediaKind::other;
}

} // namespace MediaKinds

// ---- Records ----------------------------------------------------------------------------------

size_t qHash(const CardFingerprint &f, size_t seed)
{
    return qHashMulti(seed, f.volumeUUID.has_value(), f.volumeUUID.value_or(QUuid()), f.fileCount, f.totalBytes,
                      f.layoutHash);
}

QString FileRecord::name() const
{
    return relPath.mid(relPath.lastIndexOf(u'/') + 1);
}

namespace {

char16_t codeUnit(QChar c) { return c.unicode(); }
char16_t codeUnit(QLatin1Char c) { return c.unicode(); }
char16_t codeUnit(char c) { return static_cast<unsigned char>(c); }

// The value of a lower-case hex digit, or -1: upper case would be written back otherwise.
int lowerHexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Exactly 2 * count lower-case hex digits into count bytes; false, with out untouched, otherwise.
template <class View>
bool packHex(View text, uint8_t *out, int count)
{
    if (text.size() != 2 * count)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (lowerHexDigit(codeUnit(text[i])) < 0)
            return false;
    for (int i = 0; i < count; ++i)
        out[i] = uint8_t(lowerHexDigit(codeUnit(text[2 * i])) << 4 | lowerHexDigit(codeUnit(text[2 * i + 1])));
    return true;
}

} // namespace

QString AdditionalDigests::at(AdditionalHashAlgorithm a) const
{
    if (!holds(int(a)))
        throw std::out_of_range("AdditionalDigests::at");
    return text(int(a));
}

std::pair<AdditionalDigests::iterator, bool> AdditionalDigests::insert_or_assign(AdditionalHashAlgorithm a,
                                                                                 QAnyStringView digest)
{
    const int slot = int(a);
    const uint8_t bit = uint8_t(1 << slot);
    const bool inserted = !holds(slot);
    const int count = kOffset[slot + 1] - kOffset[slot];
    uint8_t *bytes = m_bytes + kOffset[slot];
    if (digest.visit([&](auto text) { return packHex(text, bytes, count); })) {
        m_packed |= bit;
        bool textsLeft = false;
        for (int other = 0; other < kSlots; ++other)
            textsLeft |= other != slot && holds(other) && !packed(other);
        if (!textsLeft)
            m_texts.reset();
        else if (!(*std::as_const(m_texts))[slot].isNull())
            (*m_texts)[slot] = QString();
    } else {
        m_packed &= uint8_t(~bit);
        if (!m_texts)
            m_texts.emplace();
        (*m_texts)[slot] = digest.toString();
    }
    m_present |= bit;
    return {const_iterator(this, slot), inserted};
}

qsizetype AdditionalDigests::spell(int slot, char *hex) const
{
    static constexpr char kDigits[] = "0123456789abcdef";
    const int count = kOffset[slot + 1] - kOffset[slot];
    for (int i = 0; i < count; ++i) {
        const uint8_t b = m_bytes[kOffset[slot] + i];
        hex[2 * i] = kDigits[b >> 4];
        hex[2 * i + 1] = kDigits[b & 15];
    }
    return 2 * count;
}

QString AdditionalDigests::text(int slot) const
{
    if (!packed(slot))
        return (*m_texts)[slot];
    char hex[2 * kMostBytes];
    return QString::fromLatin1(hex, spell(slot, hex));
}

bool operator==(const AdditionalDigests &x, const AdditionalDigests &y)
{
    if (x.m_present != y.m_present || x.m_packed != y.m_packed)
        return false;
    for (int slot = x.nextSlot(0); slot < AdditionalDigests::kSlots; slot = x.nextSlot(slot + 1)) {
        const int offset = AdditionalDigests::kOffset[slot], count = AdditionalDigests::kOffset[slot + 1] - offset;
        const bool same = x.packed(slot) ? std::memcmp(x.m_bytes + offset, y.m_bytes + offset, size_t(count)) == 0
                                         : (*x.m_texts)[slot] == (*y.m_texts)[slot];
        if (!same)
            return false;
    }
    return true;
}

std::vector<FileRecord> CardRecord::failedFiles() const
{
    std::vector<FileRecord> out;
    for (const FileRecord &f : files)
        if (!f.ok())
            out.push_back(f);
    return out;
}

QString notReadBackText(const QString &device) { return Verdicts::notReadBackBecauseOfCache(device); }

QString notReadAgainText(const QString &device) { return Verdicts::notReadAgainBecauseOfCache(device); }

QStringList CardRecord::unreadBackups() const
{
    if (unreadDestinations)
        return *unreadDestinations;
    QStringList out;
    if (!notReadBack)
        return out;
    // Earlier versions named each such folder only at the head of its reason.
    for (const QString &d : destinations)
        if (std::any_of(notReadBack->begin(), notReadBack->end(),
                        [&](const QString &why) { return why.startsWith(d + QStringLiteral("：")); }))
            out.append(d);
    return out;
}

bool CardRecord::readBackOn(qsizetype i) const
{
    if (i < 0 || i >= destinations.size())
        return false;
    if (unreadDestinations)
        return !unreadDestinations->contains(destinations[i]);
    return !unreadBackups().contains(destinations[i]);
}

bool CardRecord::verifiedEverywhere(const FileRecord &file) const
{
    if (!file.proven())
        return false;
    const QStringList unread = unreadBackups();
    return std::none_of(destinations.begin(), destinations.end(), [&](const QString &d) { return unread.contains(d); });
}

bool CardRecord::success() const
{
    return mhlComplete() && readBackFromDrives()
        && std::none_of(files.begin(), files.end(), [](const FileRecord &f) { return !f.ok(); });
}

double CardRecord::elapsed() const
{
    if (elapsedSeconds)
        return *elapsedSeconds;
    return double(start.msecsTo(end)) / 1000.0;
}

std::vector<FileRecord> CardRecord::filesOf(MediaKind kind) const
{
    std::vector<FileRecord> out;
    for (const FileRecord &f : files)
        if (f.kind == kind)
            out.push_back(f);
    return out;
}

namespace {

// What makes two runs runs of one card into the same folders: the card's name, its project by
// its name key, its fingerprint and the set of its folders. Compared part by part, not as one
// text: a long history asks for a key of every run each time its project list is made.
struct CopyKey {
    QString cardName, projectKey;
    CardFingerprint fingerprint;
    QStringList folders;   // sorted, each once
    bool operator==(const CopyKey &) const = default;
};

size_t qHash(const CopyKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.cardName, k.projectKey, k.fingerprint, k.folders);
}

// None for a run that can't tell. A history names few projects: each name's key is made once.
std::optional<CopyKey> sameCopyKey(const CopyIdentity &r, QStringList folders, QHash<QString, QString> &projectKeys)
{
    if (!r.fingerprint || folders.isEmpty())
        return std::nullopt;
    folders.sort();
    folders.removeDuplicates();
    auto project = projectKeys.constFind(r.projectName);
    if (project == projectKeys.cend())
        project = projectKeys.insert(r.projectName, r.projectName.trimmed().normalized(QString::NormalizationForm_C).toLower());
    return CopyKey{r.cardName.trimmed(), *project, *r.fingerprint, std::move(folders)};
}

} // namespace

QStringList CardRecord::runDestinations() const
{
    if (!addedBackups || addedBackups->isEmpty())
        return destinations;
    QStringList out = destinations;
    for (const QString &added : *addedBackups)
        out.removeOne(added);
    return out;
}

std::vector<size_t> countedRuns(const std::vector<CopyIdentity> &runs)
{
    // Runs sharing a key in either spelling are one copy, and so are runs linked through a third:
    // a local run and its own summary link this computer's spelling to the drives'.
    std::vector<size_t> parent(runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
        parent[i] = i;
    const auto root = [&](size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    // Every key with its run, in the runs' order; then, sorted by hash, each joins the run of the
    // first equal key before it. (A hash table of the keys themselves spends most of a long
    // project's list on moving them as it grows.)
    struct Keyed {
        size_t hash;
        size_t run;
        CopyKey key;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(2 * runs.size());
    QHash<QString, QString> projectKeys;
    for (size_t i = 0; i < runs.size(); ++i)
        for (const QStringList *folders : {&runs[i].folders, &runs[i].driveFolders})
            if (std::optional<CopyKey> key = sameCopyKey(runs[i], *folders, projectKeys)) {
                const size_t hash = qHash(*key);
                keyed.push_back({hash, i, std::move(*key)});
            }
    std::vector<size_t> byHash(keyed.size());
    for (size_t k = 0; k < keyed.size(); ++k)
        byHash[k] = k;
    std::stable_sort(byHash.begin(), byHash.end(), [&](size_t a, size_t b) { return keyed[a].hash < keyed[b].hash; });
    for (size_t from = 0; from < byHash.size();) {
        size_t to = from + 1;
        while (to < byHash.size() && keyed[byHash[to]].hash == keyed[byHash[from]].hash)
            ++to;
        for (size_t j = from + 1; j < to; ++j) {
            const Keyed &later = keyed[byHash[j]];
            for (size_t k = from; k < j; ++k)
                if (keyed[byHash[k]].key == later.key) {
                    parent[root(later.run)] = root(keyed[byHash[k]].run);
                    break;
                }
        }
        from = to;
    }
    // Whether run i, later in the list than run n, counts over it.
    const auto countsOver = [&](size_t i, size_t n) {
        const CopyIdentity &a = runs[i], &b = runs[n];
        if (a.startMs != b.startMs)
            return a.startMs > b.startMs;
        if ((a.local && b.local) || a.failed == b.failed)
            return true;
        return a.failed;
    };
    std::vector<size_t> newest(runs.size(), SIZE_MAX);   // by group root
    for (size_t i = 0; i < runs.size(); ++i) {
        size_t &n = newest[root(i)];
        if (n == SIZE_MAX || countsOver(i, n))
            n = i;
    }
    std::vector<size_t> out;
    out.reserve(runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
        if (newest[root(i)] == i)
            out.push_back(i);
    return out;
}

std::vector<const CardRecord *> countedCopies(const std::vector<const CardRecord *> &records)
{
    std::vector<CopyIdentity> runs;
    runs.reserve(records.size());
    for (const CardRecord *r : records) {
        QStringList folders;
        for (const QString &d : r->runDestinations())
            folders << QDir::cleanPath(d);
        runs.push_back({r->cardName, r->projectName, r->fingerprint, folders, r->start.toMSecsSinceEpoch(), {}, !r->success(), true});
    }
    std::vector<const CardRecord *> out;
    for (size_t i : countedRuns(runs))
        out.push_back(records[i]);
    return out;
}

// ---- Backup folder layout -----------------------------------------------------------------------

namespace {

bool isProjectNameSpace(char32_t c)
{
    switch (c) {
    case u'\t': case u'\n': case u'\v': case u'\f': case u'\r': case 0x85:
        return true;
    default:
        return QChar::category(c) == QChar::Separator_Space || QChar::category(c) == QChar::Separator_Line
            || QChar::category(c) == QChar::Separator_Paragraph;
    }
}

bool isCardNameSpace(char32_t c)
{
    return c == u'\t' || QChar::category(c) == QChar::Separator_Space;
}

// Every character this trims lies in the BMP, so trimming by UTF-16 unit is exact.
template <class Pred>
QString trimmed(const QString &s, Pred isSpace)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isSpace(s.at(b).unicode()))
        ++b;
    while (e > b && isSpace(s.at(e - 1).unicode()))
        --e;
    return s.mid(b, e - b);
}

void appendPadded(QString &out, int64_t v, int width)
{
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    for (int pad = width - int(end - buf); pad > 0 && v >= 0; --pad)
        out += u'0';
    out += QLatin1StringView(buf, end - buf);
}

QString isoDay(const QDate &d)
{
    QString out;
    appendPadded(out, d.year(), 4);
    out += u'-';
    appendPadded(out, d.month(), 2);
    out += u'-';
    appendPadded(out, d.day(), 2);
    return out;
}

// The camera folder of a card name: its first character upper-cased + "机", when that
// character is a letter.
std::optional<QString> cameraFolder(const QString &cardName)
{
    const QString name = trimmed(cardName, isCardNameSpace);
    if (name.isEmpty())
        return std::nullopt;
    const char32_t first = name.at(0).isHighSurrogate() && name.size() > 1 ? QChar::surrogateToUcs4(name.at(0), name.at(1))
                                                                            : char32_t(name.at(0).unicode());
    if (!u_hasBinaryProperty(UChar32(first), UCHAR_ALPHABETIC))
        return std::nullopt;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : name.size()).toUpper() + QStringLiteral("机");
}

} // namespace

namespace BackupFolderLayout {

QString projectFolderName(const QString &projectName)
{
    QString name = trimmed(projectName, isProjectNameSpace);
    name.replace(u'/', u'-');
    name.replace(u':', u'-');
    return name;
}

std::optional<QString> subpath(BackupFolderStructure layout, const QString &project, const QDateTime &date,
                               const QString &cardName, bool includeProject, const QTimeZone &timeZone)
{
    if (layout == BackupFolderStructure::roll)
        return std::nullopt;
    const QString p = projectFolderName(project);
    if (layout == BackupFolderStructure::project)
        return includeProject ? std::optional<QString>(p) : std::nullopt;
    const QString d = isoDay(date.toTimeZone(timeZone).date());
    QString s = includeProject ? p + u'/' + d : d;
    if (layout == BackupFolderStructure::projectDateCamera)
        if (auto camera = cameraFolder(cardName))
            s += u'/' + *camera;
    return s;
}

} // namespace BackupFolderLayout

QString SourceSpec::folderName() const
{
    return trimmed(cardName, isCardNameSpace);
}

QString SourceSpec::relativePath() const
{
    return subpath ? *subpath + u'/' + folderName() : folderName();
}

QString SourceSpec::backupFolder(const QString &destination) const
{
    QString base = destination;
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    if (base == QStringLiteral("/"))
        base.clear();
    return base + u'/' + relativePath();
}

// ---- Display formatting -------------------------------------------------------------------------

namespace {

// Fixed-point text of v with the given decimals: ASCII digits and '.', whatever the locale.
QString fixed(double v, int decimals)
{
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return {};
    return QString::fromLatin1(buf, end - buf);
}

int64_t clampToInt64(double v)
{
    if (!(v > 0))
        return 0;
    if (v >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    return int64_t(v);
}

QString joinClock(std::initializer_list<int64_t> parts)
{
    QString out;
    for (int64_t p : parts) {
        if (!out.isEmpty())
            out += u':';
        appendPadded(out, p, 2);
    }
    return out;
}

} // namespace

namespace Fmt {

QString bytes(int64_t n)
{
    if (n < 1000) {
        QString out;
        appendPadded(out, n, 1);
        return out + QStringLiteral(" B");
    }
    static const char *const kUnits[] = {"KB", "MB", "GB", "TB"};
    double x = double(n) / 1000.0;
    size_t unit = 0;
    while (x >= 1000.0 && unit + 1 < std::size(kUnits)) {
        x /= 1000.0;
        ++unit;
    }
    return fixed(x, 2) + u' ' + QLatin1StringView(kUnits[unit]);
}

QString hms(double seconds)
{
    const int64_t s = clampToInt64(std::round(seconds));
    return joinClock({s / 3600, s % 3600 / 60, s % 60});
}

QString timecode(double seconds, std::optional<double> fps)
{
    const double w = std::trunc(seconds);
    const int64_t whole = clampToInt64(w);
    int64_t frames = 0;
    if (fps)
        frames = clampToInt64(std::floor((seconds - w) * *fps));
    return joinClock({whole / 3600, whole % 3600 / 60, whole % 60, frames});
}

QString fps(double rate)
{
    QString text = fixed(rate, 3);
    if (text.endsWith(QLatin1StringView(".000")))
        text.chop(4);
    return text;
}

QString dateTime(const QDateTime &date)
{
    if (!date.isValid())
        return {};
    const QDateTime local = date.toLocalTime();
    const QTime t = local.time();
    QString out = isoDay(local.date());
    out += u' ';
    appendPadded(out, t.hour(), 2);
    out += u':';
    appendPadded(out, t.minute(), 2);
    out += u':';
    appendPadded(out, t.second(), 2);
    return out;
}

QString day(const QDateTime &date)
{
    if (!date.isValid())
        return {};
    const QDate d = date.toLocalTime().date();
    QString out;
    appendPadded(out, d.year(), 4);
    out += u'年';
    appendPadded(out, d.month(), 1);
    out += u'月';
    appendPadded(out, d.day(), 1);
    out += u'日';
    return out;
}

} // namespace Fmt

// ---- Stored JSON form ---------------------------------------------------------------------------
// RapidJSON rather than QJsonDocument: the history holds millions of file records and is
// read and rewritten whole.

namespace {

// ---- Dates ----

constexpr int64_t kSecsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's algorithms).
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = int64_t(yoe) + era * 400 + (m <= 2);
}

constexpr int64_t kFirstSec = daysFromCivil(1, 1, 1) * kSecsPerDay;
constexpr int64_t kLastSec = daysFromCivil(9999, 12, 31) * kSecsPerDay + kSecsPerDay - 1;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Writes the 20 characters of secs (since the epoch, within kFirstSec..kLastSec) into out.
void writeDate(int64_t secs, char *out)
{
    const int64_t days = floorDiv(secs, kSecsPerDay);
    int64_t sod = secs - days * kSecsPerDay;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    auto two = [](char *p, unsigned v) { p[0] = char('0' + v / 10); p[1] = char('0' + v % 10); };
    two(out, unsigned(y / 100));
    two(out + 2, unsigned(y % 100));
    out[4] = '-';
    two(out + 5, m);
    out[7] = '-';
    two(out + 8, d);
    out[10] = 'T';
    two(out + 11, unsigned(sod / 3600));
    out[13] = ':';
    two(out + 14, unsigned(sod % 3600 / 60));
    out[16] = ':';
    two(out + 17, unsigned(sod % 60));
    out[19] = 'Z';
}

std::optional<int64_t> dateSecs(const QDateTime &date)
{
    if (!date.isValid())
        return std::nullopt;
    const int64_t secs = floorDiv(date.toMSecsSinceEpoch(), 1000);
    if (secs < kFirstSec || secs > kLastSec)
        return std::nullopt;
    return secs;
}

// The seconds since the epoch of an exact "yyyy-MM-ddTHH:mm:ssZ" text.
template <class Ch>
std::optional<int64_t> parseDate(const Ch *s, size_t len)
{
    if (len != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z')
        return std::nullopt;
    int v[14];
    static constexpr int kDigitAt[14] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
    for (int i = 0; i < 14; ++i) {
        const Ch c = s[kDigitAt[i]];
        if (c < '0' || c > '9')
            return std::nullopt;
        v[i] = int(c - '0');
    }
    const int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
    const unsigned mo = unsigned(v[4] * 10 + v[5]), d = unsigned(v[6] * 10 + v[7]);
    const int h = v[8] * 10 + v[9], mi = v[10] * 10 + v[11], sec = v[12] * 10 + v[13];
    static constexpr unsigned kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] || h > 23 || mi > 59 || sec > 59)
        return std::nullopt;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap)
        return std::nullopt;
    return daysFromCivil(y, mo, d) * kSecsPerDay + h * 3600 + mi * 60 + sec;
}

QDateTime dateFromSecs(int64_t secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

// ---- Writing ----

// A growing byte buffer that RapidJSON writes into, handed over without a copy.
class ByteArrayStream {
public:
    using Ch = char;
    void Put(char c)
    {
        if (m_pos == m_cap)
            grow();
        m_data[m_pos++] = c;
    }
    void Flush() {}
    QByteArray take()
    {
        m_buf.resize(m_pos);
        return std::move(m_buf);
    }

private:
    void grow()
    {
        m_buf.resize(std::max<qsizetype>(4096, m_cap * 2));
        m_data = m_buf.data();
        m_cap = m_buf.size();
    }
    QByteArray m_buf;
    char *m_data = nullptr;
    qsizetype m_pos = 0, m_cap = 0;
};

using JsonWriter = rapidjson::PrettyWriter<ByteArrayStream>;

// Takes the values the encoder writes, without their JSON spelling, into a digest: each value
// tagged with its kind and length, text in the form it is held. The values are small: they are
// gathered and hashed a buffer at a time, which gives the same digest far faster.
class DigestWriter {
public:
    explicit DigestWriter(XXHash64 &hash) : m_hash(hash) {}
    ~DigestWriter() { flush(); }
    DigestWriter(const DigestWriter &) = delete;
    DigestWriter &operator=(const DigestWriter &) = delete;
    void flush()
    {
        m_hash.update(m_buf, m_used);
        m_used = 0;
    }
    bool StartObject() { return tag('{'); }
    bool EndObject(rapidjson::SizeType = 0) { return tag('}'); }
    bool StartArray() { return tag('['); }
    bool EndArray(rapidjson::SizeType = 0) { return tag(']'); }
    bool Key(const char *s, rapidjson::SizeType n) { return bytes('k', s, n); }
    bool String(const char *s, rapidjson::SizeType n) { return bytes('s', s, n); }
    bool Text(const QString &s) { return bytes('u', s.constData(), size_t(s.size()) * sizeof(QChar)); }
    bool Int64(int64_t v) { return bytes('i', &v, sizeof v); }
    bool Bool(bool v) { return bytes('b', &v, sizeof v); }
    bool Double(double v) { return bytes('d', &v, sizeof v); }

private:
    void put(const void *data, size_t n)
    {
        if (m_used + n > sizeof m_buf) {
            flush();
            if (n > sizeof m_buf) {
                m_hash.update(data, n);
                return;
            }
        }
        std::memcpy(m_buf + m_used, data, n);
        m_used += n;
    }
    bool tag(char t)
    {
        put(&t, 1);
        return true;
    }
    bool bytes(char t, const void *data, size_t n)
    {
        const uint64_t length = n;
        tag(t);
        put(&length, sizeof length);
        put(data, n);
        return true;
    }
    XXHash64 &m_hash;
    char m_buf[4096];
    size_t m_used = 0;
};

// Walks a record in its stored form into a JSON writer, or into a DigestWriter.
template <class Writer>
class EncoderOf {
public:
    template <class Out>
    explicit EncoderOf(Out &out) : m_w(out)
    {
        if constexpr (std::is_same_v<Writer, JsonWriter>)
            m_w.SetIndent(' ', 2);
    }

    void card(const CardRecord &c)
    {
        m_w.StartObject();
        key("id"), uuid(c.id);
        key("projectName"), string(c.projectName);
        key("cardName"), string(c.cardName);
        key("sourcePath"), string(c.sourcePath);
        key("destinations"), strings(c.destinations);
        key("start"), requiredDate(c.start);
        key("end"), requiredDate(c.end);
        key("files");
        m_w.StartArray();
        for (const FileRecord &f : c.files)
            file(f);
        m_w.EndArray();
        key("totalBytes"), m_w.Int64(c.totalBytes);
        key("strictVerify"), m_w.Bool(c.strictVerify);
        key("hostName"), string(c.hostName);
        key("mhlFiles"), strings(c.mhlFiles);
        if (c.fingerprint)
            key("fingerprint"), fingerprint(*c.fingerprint);
        if (c.manifestFormat)
            key("manifestFormat"), string(rawValue(*c.manifestFormat));
        if (c.proxies) {
            key("proxies");
            m_w.StartArray();
            for (const ProxyRecord &p : *c.proxies)
                proxy(p);
            m_w.EndArray();
        }
        if (c.manifestErrors)
            key("manifestErrors"), strings(*c.manifestErrors);
        if (c.notReadBack)
            key("notReadBack"), strings(*c.notReadBack);
        if (c.unreadDestinations)
            key("unreadDestinations"), strings(*c.unreadDestinations);
        if (c.addedBackups)
            key("addedBackups"), strings(*c.addedBackups);
        if (c.destinationDisks)
            key("destinationDisks"), strings(*c.destinationDisks);
        optDouble("elapsedSeconds", c.elapsedSeconds);
        m_w.EndObject();
    }

    void file(const FileRecord &f)
    {
        m_w.StartObject();
        key("relPath"), string(f.relPath);
        key("size"), m_w.Int64(f.size);
        key("hash"), string(f.hash);
        key("status"), string(rawValue(f.status));
        if (f.error)
            key("error"), string(*f.error);
        if (f.modDate)
            if (auto secs = dateSecs(*f.modDate))
                key("modDate"), date(*secs);
        key("kind"), string(rawValue(f.kind));
        if (f.clip)
            key("clip"), clip(*f.clip);
        if (f.additionalHashes) {
            key("additionalHashes");
            m_w.StartObject();
            f.additionalHashes->forEachText([&](AdditionalHashAlgorithm algorithm, QAnyStringView digest) {
                string(rawValue(algorithm)), string(digest);
            });
            m_w.EndObject();
        }
        m_w.EndObject();
    }

    void clip(const ClipInfo &c)
    {
        m_w.StartObject();
        optString("videoCodec", c.videoCodec);
        optDouble("fps", c.fps);
        optInt("width", c.width);
        optInt("height", c.height);
        optDouble("duration", c.duration);
        optString("audioCodec", c.audioCodec);
        optDouble("sampleRate", c.sampleRate);
        optInt("channels", c.channels);
        optString("startTimecode", c.startTimecode);
        optDouble("timecodeFrameRate", c.timecodeFrameRate);
        if (c.timecodeFrameRateAssumed)
            key("timecodeFrameRateAssumed"), m_w.Bool(*c.timecodeFrameRateAssumed);
        optString("audioTimecode", c.audioTimecode);
        optInt("audioTimecodeChannel", c.audioTimecodeChannel);
        optString("colorPrimaries", c.colorPrimaries);
        optString("transferFunction", c.transferFunction);
        optString("yCbCrMatrix", c.yCbCrMatrix);
        optString("cameraMake", c.cameraMake);
        optString("cameraModel", c.cameraModel);
        optString("cameraSerialNumber", c.cameraSerialNumber);
        optString("thumbnail", c.thumbnail);
        m_w.EndObject();
    }

    void fingerprint(const CardFingerprint &f)
    {
        m_w.StartObject();
        if (f.volumeUUID)
            key("volumeUUID"), uuid(*f.volumeUUID);
        key("fileCount"), m_w.Int64(f.fileCount);
        key("totalBytes"), m_w.Int64(f.totalBytes);
        key("layoutHash"), string(f.layoutHash);
        m_w.EndObject();
    }

    void proxy(const ProxyRecord &p)
    {
        m_w.StartObject();
        key("sourcePath"), string(p.sourcePath);
        optString("outputPath", p.outputPath);
        key("preset"), string(rawValue(p.preset));
        key("status"), string(rawValue(p.status));
        optString("message", p.message);
        m_w.EndObject();
    }

    void startArray() { m_w.StartArray(); }
    void endArray() { m_w.EndArray(); }

private:
    template <size_t N>
    bool key(const char (&name)[N]) { return m_w.Key(name, N - 1); }
    bool string(const QString &s)
    {
        if constexpr (std::is_same_v<Writer, DigestWriter>)
            return m_w.Text(s);
        m_utf8 = s.toUtf8();
        return m_w.String(m_utf8.constData(), rapidjson::SizeType(m_utf8.size()));
    }
    // A view in UTF-8, or in Latin-1 that is all ASCII (spelled-out hex), is written as it is.
    bool string(QAnyStringView s)
    {
        const bool utf8 = s.visit([](auto text) {
            using View = decltype(text);
            if constexpr (std::is_same_v<View, QUtf8StringView>)
                return true;
            else if constexpr (std::is_same_v<View, QLatin1StringView>)
                return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            else
                return false;
        });
        if (!utf8)
            return string(s.toString());
        return m_w.String(static_cast<const char *>(s.data()), rapidjson::SizeType(s.size()));
    }
    void strings(const QStringList &list)
    {
        m_w.StartArray();
        for (const QString &s : list)
            string(s);
        m_w.EndArray();
    }
    bool uuid(const QUuid &id) { return string(id.toString(QUuid::WithoutBraces).toUpper()); }
    bool date(int64_t secs)
    {
        char text[20];
        writeDate(secs, text);
        return m_w.String(text, 20);
    }
    bool requiredDate(const QDateTime &d)
    {
        if (auto secs = dateSecs(d))
            return date(*secs);
        if (!d.isValid())
            return date(0);
        return date(d.toMSecsSinceEpoch() < 0 ? kFirstSec : kLastSec);
    }
    template <size_t N>
    void optString(const char (&name)[N], const std::optional<QString> &v)
    {
        if (v)
            key(name), string(*v);
    }
    template <size_t N>
    void optInt(const char (&name)[N], const std::optional<int64_t> &v)
    {
        if (v)
            key(name), m_w.Int64(*v);
    }
    template <size_t N>
    void optDouble(const char (&name)[N], const std::optional<double> &v)
    {
        if (v && std::isfinite(*v))
            key(name), m_w.Double(*v);
    }

    Writer m_w;
    QByteArray m_utf8;
};
using Encoder = EncoderOf<JsonWriter>;

template <class Fn>
QByteArray encodeWith(Fn &&fn)
{
    ByteArrayStream out;
    {
        Encoder e(out);
        fn(e);
    }
    return out.take();
}

// ---- Reading ----

using Value = rapidjson::Value;

// Where a value failed and why; the location grows outward as the failure unwinds.
struct DecodeError {
    QString where;
    QString what;

    bool in(std::string_view key)
    {
        prepend(QString::fromUtf8(key.data(), qsizetype(key.size())));
        return false;
    }
    bool at(qsizetype index)
    {
        prepend(u'[' + QString::number(index) + u']');
        return false;
    }
    void prepend(const QString &step)
    {
        if (!where.isEmpty() && !where.startsWith(u'['))
            where.prepend(u'.');
        where.prepend(step);
    }
    bool fail(const char *text)
    {
        what = QString::fromUtf8(text);
        return false;
    }
    OffloadError toError() const
    {
        return OffloadError::invalid(where.isEmpty() ? what : where + QStringLiteral(": ") + what);
    }
};

// The parser validates raw UTF-8 but lets an escaped lone low surrogate ("\udc00") through
// as the bytes ED B0..BF; valid UTF-8 never holds ED A0..BF.
bool holdsSurrogate(const char *s, size_t len)
{
    const char *end = s + len;
    while (const void *hit = std::memchr(s, 0xED, size_t(end - s))) {
        s = static_cast<const char *>(hit) + 1;
        if (s < end && (unsigned char)*s >= 0xA0)
            return true;
    }
    return false;
}

// A JSON string that a QString can hold.
bool isText(const Value &v, DecodeError &e)
{
    if (!v.IsString())
        return e.fail(v.IsNull() ? "为 null" : "不是字符串");
    if (holdsSurrogate(v.GetString(), v.GetStringLength()))
        return e.fail("含有不成对的代理码点");
    return true;
}

bool read(const Value &v, QString &out, DecodeError &e)
{
    if (!isText(v, e))
        return false;
    out = QString::fromUtf8(v.GetString(), v.GetStringLength());
    // Room was made for one UTF-16 unit per UTF-8 byte: text beyond ASCII would keep the rest.
    out.squeeze();
    return true;
}

bool read(const Value &v, int64_t &out, DecodeError &e)
{
    if (v.IsInt64()) {
        out = v.GetInt64();
        return true;
    }
    if (!v.IsNumber())
        return e.fail(v.IsNull() ? "为 null" : "不是数字");
    if (v.IsDouble()) {
        // 2^63 is the first double above the int64 range.
        const double d = v.GetDouble();
        if (d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            out = int64_t(d);
            return true;
        }
        if (d != std::floor(d))
            return e.fail("不是整数");
    }
    return e.fail("整数超出范围");
}

bool read(const Value &v, double &out, DecodeError &e)
{
    if (!v.IsNumber())
        return e.fail(v.IsNull() ? "为 null" : "不是数字");
    out = v.GetDouble();
    return true;
}

bool read(const Value &v, bool &out, DecodeError &e)
{
    if (!v.IsBool())
        return e.fail(v.IsNull() ? "为 null" : "不是布尔值");
    out = v.GetBool();
    return true;
}

bool read(const Value &v, QStringList &out, DecodeError &e)
{
    if (!v.IsArray())
        return e.fail(v.IsNull() ? "为 null" : "不是数组");
    out.clear();
    out.reserve(v.Size());
    for (rapidjson::SizeType i = 0; i < v.Size(); ++i)
        if (!read(v[i], out.emplace_back(), e))
            return e.at(i);
    return true;
}

bool read(const Value &v, QUuid &out, DecodeError &e)
{
    if (!v.IsString())
        return e.fail(v.IsNull() ? "为 null" : "不是字符串");
    const std::string_view s(v.GetString(), v.GetStringLength());
    bool ok = s.size() == 36;
    for (size_t i = 0; ok && i < s.size(); ++i)
        ok = (i == 8 || i == 13 || i == 18 || i == 23) ? s[i] == '-' : std::isxdigit((unsigned char)s[i]) != 0;
    if (!ok)
        return e.fail("不是格式正确的 UUID");
    out = QUuid::fromString(QLatin1StringView(s.data(), qsizetype(s.size())));
    return true;
}

bool read(const Value &v, QDateTime &out, DecodeError &e)
{
    if (!v.IsString())
        return e.fail(v.IsNull() ? "为 null" : "不是字符串");
    const auto secs = parseDate(v.GetString(), v.GetStringLength());
    if (!secs)
        return e.fail("不是格式正确的日期");
    out = dateFromSecs(*secs);
    return true;
}

template <class Enum>
bool readEnum(const Value &v, Enum &out, DecodeError &e)
{
    if (!v.IsString())
        return e.fail(v.IsNull() ? "为 null" : "不是字符串");
    const auto parsed = namesOf<Enum>().parseUtf8(std::string_view(v.GetString(), v.GetStringLength()));
    if (!parsed)
        return e.fail("是无法识别的值");
    out = *parsed;
    return true;
}
bool read(const Value &v, FileStatus &out, DecodeError &e) { return readEnum(v, out, e); }
bool read(const Value &v, MediaKind &out, DecodeError &e) { return readEnum(v, out, e); }
bool read(const Value &v, ManifestFormat &out, DecodeError &e) { return readEnum(v, out, e); }
bool read(const Value &v, ProxyPreset &out, DecodeError &e) { return readEnum(v, out, e); }
bool read(const Value &v, ProxyStatus &out, DecodeError &e) { return readEnum(v, out, e); }

// An optional field: null or absent is no value.
template <class T>
bool read(const Value &v, std::optional<T> &out, DecodeError &e)
{
    if (v.IsNull()) {
        out.reset();
        return true;
    }
    return read(v, out.emplace(), e);
}

template <class T>
bool read(const Value &v, SharedOptional<T> &out, DecodeError &e)
{
    if (v.IsNull()) {
        out.reset();
        return true;
    }
    T value;
    if (!read(v, value, e))
        return false;
    out = std::move(value);
    return true;
}

// Clip facts repeat across a shoot (codecs, cameras, colour names, rates): equal texts read in one
// decode share one string. Per thread, so decodes on several threads never meet.
class TextPool {
public:
    bool take(const Value &v, std::optional<QString> &out, DecodeError &e)
    {
        if (v.IsNull()) {
            out.reset();
            return true;
        }
        if (!v.IsString() || v.GetStringLength() > kLongest)
            return read(v, out, e);
        const QByteArray key = QByteArray::fromRawData(v.GetString(), qsizetype(v.GetStringLength()));
        if (const auto it = m_texts.constFind(key); it != m_texts.cend()) {
            out = *it;
            return true;
        }
        if (!read(v, out, e))
            return false;
        if (m_texts.size() >= kMostTexts)
            m_texts.clear();
        m_texts.insert(QByteArray(key.constData(), key.size()), *out);
        return true;
    }
    static TextPool &current()
    {
        thread_local TextPool pool;
        return pool;
    }

private:
    static constexpr rapidjson::SizeType kLongest = 64;
    static constexpr qsizetype kMostTexts = 4096;
    QHash<QByteArray, QString> m_texts;
};

bool read(const Value &v, AdditionalDigests &out, DecodeError &e)
{
    if (!v.IsObject())
        return e.fail("不是对象");
    out.clear();
    for (const auto &m : v.GetObject()) {
        const auto algorithm = kHashAlgorithm.parseUtf8(std::string_view(m.name.GetString(), m.name.GetStringLength()));
        if (!algorithm)
            return e.fail("是无法识别的哈希算法");
        if (!isText(m.value, e))
            return e.in(algorithm == AdditionalHashAlgorithm::md5 ? "md5" : "sha1");
        out.insert_or_assign(*algorithm, QUtf8StringView(m.value.GetString(), m.value.GetStringLength()));
    }
    return true;
}

template <class T>
bool read(const Value &v, std::vector<T> &out, DecodeError &e)
{
    if (!v.IsArray())
        return e.fail(v.IsNull() ? "为 null" : "不是数组");
    out.clear();
    out.reserve(v.Size());
    for (rapidjson::SizeType i = 0; i < v.Size(); ++i)
        if (!read(v[i], out.emplace_back(), e))
            return e.at(i);
    return true;
}

// Reads one member into its field, naming the key on failure.
template <class T>
bool member(const Value &value, T &field, std::string_view key, DecodeError &e)
{
    return read(value, field, e) || e.in(key);
}

bool objectOrFail(const Value &v, DecodeError &e)
{
    return v.IsObject() || e.fail(v.IsNull() ? "为 null" : "不是对象");
}

// Each record reads its members in one pass; a required key sets its bit in `seen`, in the
// order of `required`, and a missing one is named.
template <size_t N>
bool allPresent(uint32_t seen, const char *const (&required)[N], DecodeError &e)
{
    for (size_t i = 0; i < N; ++i)
        if (!(seen & (1u << i)))
            return e.fail("缺失"), e.in(required[i]);
    return true;
}

bool read(const Value &v, ClipInfo &out, DecodeError &e)
{
    if (!objectOrFail(v, e))
        return false;
    TextPool &pool = TextPool::current();
    for (const auto &m : v.GetObject()) {
        const std::string_view k(m.name.GetString(), m.name.GetStringLength());
        const Value &x = m.value;
        bool ok = true;
        if (k == "videoCodec") ok = pool.take(x, out.videoCodec, e) || e.in(k);
        else if (k == "fps") ok = member(x, out.fps, k, e);
        else if (k == "width") ok = member(x, out.width, k, e);
        else if (k == "height") ok = member(x, out.height, k, e);
        else if (k == "duration") ok = member(x, out.duration, k, e);
        else if (k == "audioCodec") ok = pool.take(x, out.audioCodec, e) || e.in(k);
        else if (k == "sampleRate") ok = member(x, out.sampleRate, k, e);
        else if (k == "channels") ok = member(x, out.channels, k, e);
        else if (k == "startTimecode") ok = pool.take(x, out.startTimecode, e) || e.in(k);
        else if (k == "timecodeFrameRate") ok = member(x, out.timecodeFrameRate, k, e);
        else if (k == "timecodeFrameRateAssumed") ok = member(x, out.timecodeFrameRateAssumed, k, e);
        else if (k == "audioTimecode") ok = pool.take(x, out.audioTimecode, e) || e.in(k);
        else if (k == "audioTimecodeChannel") ok = member(x, out.audioTimecodeChannel, k, e);
        else if (k == "colorPrimaries") ok = pool.take(x, out.colorPrimaries, e) || e.in(k);
        else if (k == "transferFunction") ok = pool.take(x, out.transferFunction, e) || e.in(k);
        else if (k == "yCbCrMatrix") ok = pool.take(x, out.yCbCrMatrix, e) || e.in(k);
        else if (k == "cameraMake") ok = pool.take(x, out.cameraMake, e) || e.in(k);
        else if (k == "cameraModel") ok = pool.take(x, out.cameraModel, e) || e.in(k);
        else if (k == "cameraSerialNumber") ok = pool.take(x, out.cameraSerialNumber, e) || e.in(k);
        else if (k == "thumbnail") ok = member(x, out.thumbnail, k, e);
        if (!ok)
            return false;
    }
    return true;
}

bool read(const Value &v, CardFingerprint &out, DecodeError &e)
{
    static const char *const kRequired[] = {"fileCount", "totalBytes", "layoutHash"};
    if (!objectOrFail(v, e))
        return false;
    uint32_t seen = 0;
    for (const auto &m : v.GetObject()) {
        const std::string_view k(m.name.GetString(), m.name.GetStringLength());
        bool ok = true;
        if (k == "volumeUUID") ok = member(m.value, out.volumeUUID, k, e);
        else if (k == "fileCount") ok = member(m.value, out.fileCount, k, e), seen |= 1;
        else if (k == "totalBytes") ok = member(m.value, out.totalBytes, k, e), seen |= 2;
        else if (k == "layoutHash") ok = member(m.value, out.layoutHash, k, e), seen |= 4;
        if (!ok)
            return false;
    }
    return allPresent(seen, kRequired, e);
}

bool read(const Value &v, ProxyRecord &out, DecodeError &e)
{
    static const char *const kRequired[] = {"sourcePath", "preset", "status"};
    if (!objectOrFail(v, e))
        return false;
    uint32_t seen = 0;
    for (const auto &m : v.GetObject()) {
        const std::string_view k(m.name.GetString(), m.name.GetStringLength());
        bool ok = true;
        if (k == "sourcePath") ok = member(m.value, out.sourcePath, k, e), seen |= 1;
        else if (k == "outputPath") ok = member(m.value, out.outputPath, k, e);
        else if (k == "preset") ok = member(m.value, out.preset, k, e), seen |= 2;
        else if (k == "status") ok = member(m.value, out.status, k, e), seen |= 4;
        else if (k == "message") ok = member(m.value, out.message, k, e);
        if (!ok)
            return false;
    }
    return allPresent(seen, kRequired, e);
}

bool read(const Value &v, FileRecord &out, DecodeError &e)
{
    static const char *const kRequired[] = {"relPath", "size", "hash", "status", "kind"};
    if (!objectOrFail(v, e))
        return false;
    uint32_t seen = 0;
    for (const auto &m : v.GetObject()) {
        const std::string_view k(m.name.GetString(), m.name.GetStringLength());
        const Value &x = m.value;
        bool ok = true;
        if (k == "relPath") ok = member(x, out.relPath, k, e), seen |= 1;
        else if (k == "size") ok = member(x, out.size, k, e), seen |= 2;
        else if (k == "hash") ok = member(x, out.hash, k, e), seen |= 4;
        else if (k == "status") ok = member(x, out.status, k, e), seen |= 8;
        else if (k == "error") ok = member(x, out.error, k, e);
        else if (k == "modDate") ok = member(x, out.modDate, k, e);
        else if (k == "kind") ok = member(x, out.kind, k, e), seen |= 16;
        else if (k == "clip") ok = member(x, out.clip, k, e);
        else if (k == "additionalHashes") ok = member(x, out.additionalHashes, k, e);
        if (!ok)
            return false;
    }
    return allPresent(seen, kRequired, e);
}

bool read(const Value &v, CardRecord &out, DecodeError &e)
{
    static const char *const kRequired[] = {"id",       "projectName", "cardName",     "sourcePath",
                                            "destinations", "start",   "end",          "files",
                                            "totalBytes", "strictVerify", "hostName",  "mhlFiles"};
    if (!objectOrFail(v, e))
        return false;
    uint32_t seen = 0;
    for (const auto &m : v.GetObject()) {
        const std::string_view k(m.name.GetString(), m.name.GetStringLength());
        const Value &x = m.value;
        bool ok = true;
        if (k == "id") ok = member(x, out.id, k, e), seen |= 1 << 0;
        else if (k == "projectName") ok = member(x, out.projectName, k, e), seen |= 1 << 1;
        else if (k == "cardName") ok = member(x, out.cardName, k, e), seen |= 1 << 2;
        else if (k == "sourcePath") ok = member(x, out.sourcePath, k, e), seen |= 1 << 3;
        else if (k == "destinations") ok = member(x, out.destinations, k, e), seen |= 1 << 4;
        else if (k == "start") ok = member(x, out.start, k, e), seen |= 1 << 5;
        else if (k == "end") ok = member(x, out.end, k, e), seen |= 1 << 6;
        else if (k == "files") ok = member(x, out.files, k, e), seen |= 1 << 7;
        else if (k == "totalBytes") ok = member(x, out.totalBytes, k, e), seen |= 1 << 8;
        else if (k == "strictVerify") ok = member(x, out.strictVerify, k, e), seen |= 1 << 9;
        else if (k == "hostName") ok = member(x, out.hostName, k, e), seen |= 1 << 10;
        else if (k == "mhlFiles") ok = member(x, out.mhlFiles, k, e), seen |= 1 << 11;
        else if (k == "fingerprint") ok = member(x, out.fingerprint, k, e);
        else if (k == "manifestFormat") ok = member(x, out.manifestFormat, k, e);
        else if (k == "proxies") ok = member(x, out.proxies, k, e);
        else if (k == "manifestErrors") ok = member(x, out.manifestErrors, k, e);
        else if (k == "notReadBack") ok = member(x, out.notReadBack, k, e);
        else if (k == "unreadDestinations") ok = member(x, out.unreadDestinations, k, e);
        else if (k == "addedBackups") ok = member(x, out.addedBackups, k, e);
        else if (k == "destinationDisks") ok = member(x, out.destinationDisks, k, e);
        else if (k == "elapsedSeconds") ok = member(x, out.elapsedSeconds, k, e);
        if (!ok)
            return false;
    }
    return allPresent(seen, kRequired, e);
}

// Strict parsing: valid UTF-8 only, no NaN or Infinity, numbers at full precision, and the
// iterative parser, so that deep nesting can't exhaust the stack.
constexpr unsigned kParseFlags =
    rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;

// The parser's reason in the words every other message of ours uses.
QString parseReason(rapidjson::ParseErrorCode code)
{
    using namespace rapidjson;
    switch (code) {
    case kParseErrorDocumentEmpty: return QStringLiteral("文本是空的");
    case kParseErrorDocumentRootNotSingular: return QStringLiteral("第一个值之后还有别的内容");
    case kParseErrorValueInvalid: return QStringLiteral("不是有效的值");
    case kParseErrorObjectMissName: return QStringLiteral("对象缺少键名");
    case kParseErrorObjectMissColon: return QStringLiteral("键名后缺少冒号");
    case kParseErrorObjectMissCommaOrCurlyBracket: return QStringLiteral("对象成员之后缺少逗号或 }");
    case kParseErrorArrayMissCommaOrSquareBracket: return QStringLiteral("数组元素之后缺少逗号或 ]");
    case kParseErrorStringUnicodeEscapeInvalidHex: return QStringLiteral("\\u 转义后不是有效的十六进制数");
    case kParseErrorStringUnicodeSurrogateInvalid: return QStringLiteral("代理码点不成对");
    case kParseErrorStringEscapeInvalid: return QStringLiteral("无效的转义字符");
    case kParseErrorStringMissQuotationMark: return QStringLiteral("字符串缺少结尾的引号");
    case kParseErrorStringInvalidEncoding: return QStringLiteral("不是有效的 UTF-8 编码");
    case kParseErrorNumberTooBig: return QStringLiteral("数字太大");
    case kParseErrorNumberMissFraction: return QStringLiteral("小数点后缺少数字");
    case kParseErrorNumberMissExponent: return QStringLiteral("指数缺少数字");
    case kParseErrorTermination: return QStringLiteral("读取中止");
    case kParseErrorNone:
    case kParseErrorUnspecificSyntaxError: break;
    }
    return QStringLiteral("语法错误");
}

OffloadError parseError(rapidjson::ParseErrorCode code, size_t offset)
{
    return OffloadError::invalid(QStringLiteral("JSON 格式错误：%1（第 %2 字节处）").arg(parseReason(code)).arg(offset));
}

// The parser's stream ends at a NUL byte; JSON text never holds a raw one.
std::optional<OffloadError> nulByte(QByteArrayView json)
{
    const qsizetype at = json.indexOf('\0');
    if (at < 0)
        return std::nullopt;
    return OffloadError::invalid(QStringLiteral("JSON 格式错误：含有 NUL 字节（第 %1 字节处）").arg(at));
}

template <class T>
Result<T> decodeOne(QByteArrayView json)
{
    if (auto e = nulByte(json))
        return *e;
    rapidjson::MemoryStream in(json.data(), size_t(json.size()));
    rapidjson::Document doc;
    doc.ParseStream<kParseFlags, rapidjson::UTF8<>>(in);
    if (doc.HasParseError())
        return parseError(doc.GetParseError(), doc.GetErrorOffset());
    T out;
    DecodeError e;
    if (!read(doc, out, e))
        return e.toError();
    return out;
}

// Reads the history's top-level array one card at a time: the parser's events for a card
// build a small DOM, the card is decoded from it, and its memory is released before the
// next card, so the whole history never stands in memory as a DOM.
class CardArrayReader {
public:
    explicit CardArrayReader(bool salvage = false) : m_salvage(salvage) {}

    std::vector<CardRecord> cards;
    std::optional<OffloadError> error;
    int skipped = 0;   // salvaging: elements of the array that are no readable card
    // With both, where each card read stands. The iterative parser calls the handler before it
    // takes the brace, so tell() is the brace's own offset.
    std::vector<TextSpan> *spans = nullptr;
    std::function<size_t()> tell;

    bool Null() { return atTop("null") || m_doc.Null(); }
    bool Bool(bool b) { return atTop("不是对象") || m_doc.Bool(b); }
    bool Int(int i) { return atTop("不是对象") || m_doc.Int(i); }
    bool Uint(unsigned i) { return atTop("不是对象") || m_doc.Uint(i); }
    bool Int64(int64_t i) { return atTop("不是对象") || m_doc.Int64(i); }
    bool Uint64(uint64_t i) { return atTop("不是对象") || m_doc.Uint64(i); }
    bool Double(double d) { return atTop("不是对象") || m_doc.Double(d); }
    bool RawNumber(const char *s, rapidjson::SizeType n, bool copy) { return atTop("不是对象") || m_doc.RawNumber(s, n, copy); }
    bool String(const char *s, rapidjson::SizeType n, bool copy) { return atTop("不是对象") || m_doc.String(s, n, copy); }
    bool Key(const char *s, rapidjson::SizeType n, bool copy) { return m_doc.Key(s, n, copy); }

    bool StartObject()
    {
        if (m_depth == 0)
            return refuse("不是数组");
        if (m_depth == 1 && spans)
            m_cardStart = int64_t(tell());
        ++m_depth;
        return m_doc.StartObject();
    }
    bool EndObject(rapidjson::SizeType members)
    {
        if (!m_doc.EndObject(members))
            return false;
        return --m_depth > 1 || finishCard();
    }
    bool StartArray()
    {
        if (m_depth == 1 && !m_salvage)
            return refuse("不是对象");
        ++m_depth;
        return m_depth == 1 || m_doc.StartArray();
    }
    bool EndArray(rapidjson::SizeType elements)
    {
        if (--m_depth == 0)
            return true;
        if (!m_doc.EndArray(elements))
            return false;
        if (m_depth > 1)
            return true;
        // Salvaging: an array where a card belongs is passed over.
        dropDocument();
        return refuse("不是对象");
    }
    // A card (or more) in the middle of being read when the text stopped.
    bool insideCard() const { return m_depth > 1; }

private:
    // True when a value stands where only the top array or a card may: that is refused.
    bool atTop(const char *what)
    {
        if (m_depth > 1)
            return false;
        refuse(m_depth == 0 ? "不是数组" : what);
        return true;
    }
    // Salvaging, an element of the array that is no card is counted and the reading goes on.
    bool refuse(const char *what)
    {
        DecodeError e;
        e.fail(what);
        if (m_depth == 1)
            e.at(qsizetype(cards.size() + size_t(skipped)));
        if (!error)
            error = e.toError();
        if (m_salvage && m_depth == 1) {
            ++skipped;
            return true;
        }
        return false;
    }
    void dropDocument()
    {
        auto none = [](rapidjson::Document &) { return true; };
        m_doc.Populate(none);
        m_doc.SetNull();
        m_doc.GetAllocator().Clear();
    }
    bool finishCard()
    {
        // The card's object is the one value on the document's stack: make it the root.
        auto none = [](rapidjson::Document &) { return true; };
        m_doc.Populate(none);
        DecodeError e;
        CardRecord &card = cards.emplace_back();
        const bool ok = read(static_cast<const Value &>(m_doc), card, e);
        m_doc.SetNull();
        m_doc.GetAllocator().Clear();
        if (ok) {
            if (spans)
                spans->push_back({m_cardStart, int64_t(tell()) + 1 - m_cardStart});
            return true;
        }
        e.at(qsizetype(cards.size() - 1 + size_t(skipped)));
        if (!error)
            error = e.toError();
        if (!m_salvage)
            return false;
        cards.pop_back();
        ++skipped;
        return true;
    }

    rapidjson::Document m_doc;
    int m_depth = 0;
    bool m_salvage;
    int64_t m_cardStart = 0;
};

// A rapidjson input stream over a descriptor, read in pieces: the text never stands in memory
// whole. Every byte read is shown to onBytes; a NUL byte ends the stream and is remembered, so
// that the text is refused as a whole.
class DescriptorStream {
public:
    using Ch = char;
    DescriptorStream(int fd, const std::function<void(QByteArrayView)> &onBytes)
        : m_fd(fd), m_onBytes(onBytes), m_buf(kPiece)
    {
        fill();
    }

    Ch Peek() const { return m_pos < m_end ? m_buf[m_pos] : '\0'; }
    Ch Take()
    {
        if (m_pos >= m_end)
            return '\0';
        const Ch c = m_buf[m_pos++];
        if (m_pos == m_end)
            fill();
        return c;
    }
    size_t Tell() const { return m_consumed + m_pos; }
    Ch *PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch *) { return 0; }

    int readError() const { return m_error; }
    std::optional<size_t> nulOffset() const { return m_nulAt; }

private:
    static constexpr size_t kPiece = 1 << 20;

    void fill()
    {
        m_consumed += m_end;
        m_pos = m_end = 0;
        if (m_nulAt || m_error)
            return;
        ssize_t n;
        do {
            n = ::read(m_fd, m_buf.data(), m_buf.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            m_error = errno;
            return;
        }
        if (m_onBytes && n > 0)
            m_onBytes(QByteArrayView(m_buf.data(), qsizetype(n)));
        m_end = size_t(n);
        if (const void *nul = std::memchr(m_buf.data(), 0, m_end)) {
            m_end = size_t(static_cast<const char *>(nul) - m_buf.data());
            m_nulAt = m_consumed + m_end;
        }
    }

    int m_fd;
    const std::function<void(QByteArrayView)> &m_onBytes;
    std::vector<char> m_buf;
    size_t m_pos = 0, m_end = 0, m_consumed = 0;
    std::optional<size_t> m_nulAt;
    int m_error = 0;
};

Result<std::vector<CardRecord>> readCardArray(int fd, const std::function<void(QByteArrayView)> &onBytes)
{
    DescriptorStream in(fd, onBytes);
    CardArrayReader handler;
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<kParseFlags>(in, handler);
    if (in.readError())
        return OffloadError::invalid(systemErrorText(in.readError()));
    if (const auto at = in.nulOffset())
        return OffloadError::invalid(QStringLiteral("JSON 格式错误：含有 NUL 字节（第 %1 字节处）").arg(*at));
    if (handler.error)
        return *handler.error;
    if (result.IsError())
        return parseError(result.Code(), result.Offset());
    return std::move(handler.cards);
}

SalvagedCards salvageCardArray(int fd, const std::function<void(QByteArrayView)> &onBytes, std::vector<TextSpan> *spans)
{
    DescriptorStream in(fd, onBytes);
    CardArrayReader handler(true);
    if (spans) {
        spans->clear();
        handler.spans = spans;
        handler.tell = [&in] { return in.Tell(); };
    }
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<kParseFlags>(in, handler);
    SalvagedCards out;
    out.unreadable = handler.skipped;
    if (in.readError()) {
        out.error = OffloadError::invalid(systemErrorText(in.readError()));
        out.cut = true;
    } else if (const auto at = in.nulOffset()) {
        out.error = OffloadError::invalid(QStringLiteral("JSON 格式错误：含有 NUL 字节（第 %1 字节处）").arg(*at));
        out.cut = true;
    } else if (result.IsError()) {
        out.error = handler.error ? *handler.error : parseError(result.Code(), result.Offset());
        out.cut = true;
    } else if (handler.error) {
        out.error = *handler.error;
    }
    // The card the text broke off in is lost too.
    if (out.cut && handler.insideCard())
        ++out.unreadable;
    out.cards = std::move(handler.cards);
    return out;
}

Result<std::vector<CardRecord>> decodeCardArray(QByteArrayView json)
{
    if (auto e = nulByte(json))
        return *e;
    rapidjson::MemoryStream in(json.data(), size_t(json.size()));
    CardArrayReader handler;
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<kParseFlags>(in, handler);
    if (handler.error)
        return *handler.error;
    if (result.IsError())
        return parseError(result.Code(), result.Offset());
    return std::move(handler.cards);
}

} // namespace

QByteArray encodeCardRecords(const std::vector<CardRecord> &cards)
{
    return encodeWith([&](Encoder &e) {
        e.startArray();
        for (const CardRecord &c : cards)
            e.card(c);
        e.endArray();
    });
}

QByteArray encodeCardRecord(const CardRecord &card) { return encodeWith([&](Encoder &e) { e.card(card); }); }
QByteArray encodeFileRecord(const FileRecord &file) { return encodeWith([&](Encoder &e) { e.file(file); }); }
QByteArray encodeClipInfo(const ClipInfo &clip) { return encodeWith([&](Encoder &e) { e.clip(clip); }); }
QByteArray encodeCardFingerprint(const CardFingerprint &f) { return encodeWith([&](Encoder &e) { e.fingerprint(f); }); }
QByteArray encodeProxyRecord(const ProxyRecord &proxy) { return encodeWith([&](Encoder &e) { e.proxy(proxy); }); }

Result<std::vector<CardRecord>> decodeCardRecords(QByteArrayView json) { return decodeCardArray(json); }
QByteArray encodeListedCardRecord(const CardRecord &card)
{
    QByteArray listed = encodeWith([&](Encoder &e) {
        e.startArray();
        e.card(card);
        e.endArray();
    });
    // "[\n  " before the card, "\n]" after it.
    return listed.sliced(4, listed.size() - 6);
}

uint64_t cardRecordDigest(const CardRecord &card)
{
    XXHash64 hash;
    {
        EncoderOf<DigestWriter> walk(hash);
        walk.card(card);
    }   // the writer hands the hash what it still holds as it goes
    return hash.digest();
}

Result<std::vector<CardRecord>> readCardRecords(int fd, const std::function<void(QByteArrayView)> &onBytes)
{
    return readCardArray(fd, onBytes);
}
SalvagedCards salvageCardRecords(int fd, const std::function<void(QByteArrayView)> &onBytes, std::vector<TextSpan> *spans)
{
    return salvageCardArray(fd, onBytes, spans);
}
Result<CardRecord> decodeCardRecord(QByteArrayView json) { return decodeOne<CardRecord>(json); }
Result<FileRecord> decodeFileRecord(QByteArrayView json) { return decodeOne<FileRecord>(json); }
Result<ClipInfo> decodeClipInfo(QByteArrayView json) { return decodeOne<ClipInfo>(json); }
Result<CardFingerprint> decodeCardFingerprint(QByteArrayView json) { return decodeOne<CardFingerprint>(json); }
Result<ProxyRecord> decodeProxyRecord(QByteArrayView json) { return decodeOne<ProxyRecord>(json); }

std::optional<QString> historyDateText(const QDateTime &date)
{
    const auto secs = dateSecs(date);
    if (!secs)
        return std::nullopt;
    char text[20];
    writeDate(*secs, text);
    return QString::fromLatin1(text, 20);
}

std::optional<QDateTime> parseHistoryDate(QStringView text)
{
    const auto secs = parseDate(text.utf16(), size_t(text.size()));
    if (!secs)
        return std::nullopt;
    return dateFromSecs(*secs);
}
