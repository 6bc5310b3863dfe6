#include "Models.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>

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
    std::vector<Enum> all() const
    {
        std::vector<Enum> out;
        for (const auto &e : entries)
            out.push_back(e.first);
        return out;
    }
};

using L1 = QLatin1StringView;

const EnumNames<FileStatus, 3> kFileStatus{{
    {FileStatus::verified, L1("verified")},
    {FileStatus::verifiedExisting, L1("verifiedExisting")},
    {FileStatus::failed, L1("failed")},
}};
const EnumNames<MediaKind, 3> kMediaKind{{
    {MediaKind::video, L1("video")},
    {MediaKind::audio, L1("audio")},
    {MediaKind::other, L1("other")},
}};
const EnumNames<ManifestFormat, 2> kManifestFormat{{
    {ManifestFormat::mhl11, L1("mhl11")},
    {ManifestFormat::ascMHL, L1("ascMHL")},
}};
const EnumNames<AdditionalHashAlgorithm, 2> kHashAlgorithm{{
    {AdditionalHashAlgorithm::md5, L1("md5")},
    {AdditionalHashAlgorithm::sha1, L1("sha1")},
}};
const EnumNames<BackupFolderStructure, 4> kFolderStructure{{
    {BackupFolderStructure::roll, L1("roll")},
    {BackupFolderStructure::project, L1("project")},
    {BackupFolderStructure::projectDate, L1("projectDate")},
    {BackupFolderStructure::projectDateCamera, L1("projectDateCamera")},
}};
const EnumNames<ProxyPreset, 3> kProxyPreset{{
    {ProxyPreset::h2641080p, L1("h2641080p")},
    {ProxyPreset::h264720p, L1("h264720p")},
    {ProxyPreset::proRes422Proxy1080p, L1("proRes422Proxy1080p")},
}};
const EnumNames<ProxyStatus, 5> kProxyStatus{{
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

const std::vector<ManifestFormat> &AllCases<ManifestFormat>::get()
{
    static const auto all = kManifestFormat.all();
    return all;
}
const std::vector<AdditionalHashAlgorithm> &AllCases<AdditionalHashAlgorithm>::get()
{
    static const auto all = kHashAlgorithm.all();
    return all;
}
const std::vector<BackupFolderStructure> &AllCases<BackupFolderStructure>::get()
{
    static const auto all = kFolderStructure.all();
    return all;
}
const std::vector<ProxyPreset> &AllCases<ProxyPreset>::get()
{
    static const auto all = kProxyPreset.all();
    return all;
}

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
    QtPrivate::QHashCombine combine;
    seed = combine(seed, f.volumeUUID.has_value());
    if (f.volumeUUID)
        seed = combine(seed, qHash(*f.volumeUUID));
    seed = combine(seed, f.fileCount);
    seed = combine(seed, f.totalBytes);
    seed = combine(seed, qHash(f.layoutHash));
    return seed;
}

QString FileRecord::name() const
{
    return relPath.mid(relPath.lastIndexOf(u'/') + 1);
}

std::vector<FileRecord> CardRecord::failedFiles() const
{
    std::vector<FileRecord> out;
    for (const FileRecord &f : files)
        if (!f.ok())
            out.push_back(f);
    return out;
}

bool CardRecord::success() const
{
    return mhlComplete() && std::none_of(files.begin(), files.end(), [](const FileRecord &f) { return !f.ok(); });
}

double CardRecord::elapsed() const
{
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
