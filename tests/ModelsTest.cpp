/*
 * Pins down the plain data types and the text made from them: enum names, media kinds, card
 * results, fingerprints, backup paths, sizes, times and dates. Tables pair an input with its
 * expected text and run through one function each. Two scope guards change process-wide state, the
 * time zone and the decimal locale, and put it back when they end, so later tests are not
 * affected. Instants are built in UTC, which leaves the zone a test passes in or sets to decide
 * the local day.
 */
#include "Models.h"

#include "CommaLocale.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace {

// Sets TZ for the process while it lives.
class TimeZoneScope {
public:
    // Both members read the old state before the body overwrites it. m_had is needed because
    // qgetenv gives an empty array for an unset TZ as well as for an empty one.
    explicit TimeZoneScope(const char *tz) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", tz);
        // The C library caches the zone, so a changed TZ is sure to count only after tzset().
        tzset();
    }
    ~TimeZoneScope()
    {
        // An empty TZ means UTC to the C library, not the system's zone, so a variable that was
        // unset has to be removed rather than set to an empty value.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

// Holds a locale with a decimal comma while it lives. An empty why means the switch worked;
// otherwise it carries the reason, and the test must skip itself.
class CommaLocaleScope {
public:
    CommaLocaleScope() : why(useCommaDecimalLocale()) {}
    ~CommaLocaleScope() { restoreDefaultLocale(); }
    QString why;
};

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Derives kind from the path, so a test picks the kind through the extension it writes.
FileRecord file(const QString &relPath, FileStatus status)
{
    FileRecord f;
    f.relPath = relPath;
    f.status = status;
    f.kind = MediaKinds::classify(relPath);
    return f;
}

} // namespace

// ---- Enumerations and kinds ----------------------------------------------------------------------

TEST(Models, EnumsRoundTripByCaseNameAndRefuseAnythingElse)
{
    for (ProxyPreset p : allCases<ProxyPreset>())
        EXPECT_EQ(fromRaw<ProxyPreset>(rawValue(p)), p);
    EXPECT_EQ(allCases<ProxyPreset>(),
              (std::vector<ProxyPreset>{ProxyPreset::h2641080p, ProxyPreset::h264720p, ProxyPreset::proRes422Proxy1080p}));
    EXPECT_EQ(allCases<BackupFolderStructure>(),
              (std::vector<BackupFolderStructure>{BackupFolderStructure::roll, BackupFolderStructure::project,
                                                  BackupFolderStructure::projectDate, BackupFolderStructure::projectDateCamera}));
    EXPECT_EQ(rawValue(ManifestFormat::ascMHL), "ascMHL");
    EXPECT_EQ(rawValue(FileStatus::verifiedExisting), "verifiedExisting");
    EXPECT_EQ(rawValue(ProxyStatus::unsupportedFormat), "unsupportedFormat");
    EXPECT_EQ(fromRaw<ProxyPreset>("proRes422Proxy1080p"), ProxyPreset::proRes422Proxy1080p);
    // Names match exactly: letter case, an added underscore and a leading space each make the
    // lookup fail.
    for (const char *bad : {"H2641080p", "h264_1080p", "", " h2641080p"})
        EXPECT_FALSE(fromRaw<ProxyPreset>(bad)) << bad;
    EXPECT_FALSE(fromRaw<FileStatus>("Verified"));
    EXPECT_FALSE(fromRaw<ManifestFormat>("ascmhl"));
    // An enum value hashes as its raw name does in a QString with the same seed.
    EXPECT_EQ(qHash(MediaKind::video, 7), qHash(QStringLiteral("video"), 7));
}

// Case is ignored and only the text after the file name's last dot counts: a.mov.tmp is judged by
// tmp, and dir.mov/README has no extension because its dot belongs to the folder.
TEST(Models, ClassifiesByTheLastExtensionOnly)
{
    struct Case { const char *path; MediaKind kind; };
    const Case cases[] = {
        {"A001C002.MOV", MediaKind::video}, {"CLIP/A001.R3D", MediaKind::video}, {"x.MXF", MediaKind::video},
        {"x.Braw", MediaKind::video},       {"VR/x.360", MediaKind::video},      {"a.WAV", MediaKind::audio},
        {"a.AIFF", MediaKind::audio},       {"a.mov.tmp", MediaKind::other},     {"notes.txt", MediaKind::other},
        {"README", MediaKind::other},       {"clip.", MediaKind::other},         {"dir.mov/README", MediaKind::other},
        {"", MediaKind::other},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MediaKinds::classify(QString::fromUtf8(c.path)), c.kind) << c.path;
    // Adding or dropping an extension fails here until the count is changed too.
    EXPECT_EQ(MediaKinds::videoExt().size(), 17u);
    EXPECT_EQ(MediaKinds::audioExt().size(), 9u);
}

// ---- Derived values ----------------------------------------------------------------------------

TEST(Models, CardSuccessNeedsNoFailedFileAndOneManifestPerDestination)
{
    CardRecord card;
    // An empty card succeeds: no file failed, and zero manifests are enough for zero destinations.
    EXPECT_TRUE(card.mhlComplete());
    EXPECT_TRUE(card.success());

    card.files = {file("C/A.MOV", FileStatus::verified), file("C/A.XML", FileStatus::verifiedExisting),
                  file("B.WAV", FileStatus::verified), file("C/B.XML", FileStatus::verified)};
    card.destinations = {"/d1/A001", "/d2/A001"};
    card.mhlFiles = {"/d1/A001/x.mhl"};
    // A file that was already there and verified counts as good, just like a fresh copy.
    EXPECT_TRUE(card.files[1].ok());
    EXPECT_TRUE(card.failedFiles().empty());
    // Two destinations but one manifest: the card fails although its files are all good.
    EXPECT_FALSE(card.mhlComplete());
    EXPECT_FALSE(card.success());

    card.mhlFiles << "/d2/A001/x.mhl";
    EXPECT_TRUE(card.success());
    card.files[2].status = FileStatus::failed;
    EXPECT_FALSE(card.success());
    ASSERT_EQ(card.failedFiles().size(), 1u);
    EXPECT_EQ(card.failedFiles()[0].name(), "B.WAV");

    // Matches keep their order from files.
    const auto others = card.filesOf(MediaKind::other);
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0].relPath, "C/A.XML");
    EXPECT_EQ(others[1].relPath, "C/B.XML");
    EXPECT_EQ(card.files[0].name(), "A.MOV");
}

TEST(Models, ElapsedIsSignedSeconds)
{
    CardRecord card;
    card.start = utc(2026, 12, 9, 10, 0, 0);
    card.end = utc(2026, 12, 9, 10, 1, 30, 250);
    // 90 seconds plus 250 ms: the fraction is kept.
    EXPECT_DOUBLE_EQ(card.elapsed(), 90.25);
    std::swap(card.start, card.end);
    // An end before the start gives a negative time, not zero.
    EXPECT_DOUBLE_EQ(card.elapsed(), -90.25);
}

TEST(Models, FingerprintsEqualAndHashOnAllFourFields)
{
    const CardFingerprint a{QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")), 3, 100, "00112233aabbccdd"};
    CardFingerprint b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a, 1), qHash(b, 1));
    // A missing UUID is a value of its own and differs from a present one.
    b.volumeUUID.reset();
    EXPECT_NE(a, b);
    CardFingerprint c = b;
    // Equal fingerprints must hash alike even when neither has a UUID.
    EXPECT_EQ(qHash(b), qHash(c));
    c.totalBytes = 101;
    EXPECT_NE(b, c);
    EXPECT_EQ(OffloadError::invalid("x"), OffloadError::invalid("x"));
    // The same message under another kind of error is not equal.
    EXPECT_FALSE(OffloadError::invalid("x") == OffloadError::insufficientSpace("x"));
    EXPECT_EQ(OffloadError::cancelled().errorDescription(), "已取消");
}

// ---- Backup folder layout ----------------------------------------------------------------------

TEST(Models, BackupPathsFollowEachLayout)
{
    const QTimeZone zone(QByteArrayLiteral("Asia/Shanghai"));
    ASSERT_TRUE(zone.isValid());
    // 04:00 UTC is noon in Shanghai, so the day is the 9th in both.
    const QDateTime date = utc(2026, 12, 9, 4, 0, 0);
    using S = BackupFolderStructure;
    // include says whether the project folder leads the path. With false it drops out and the date
    // and camera folders stay; roll has no project folder either way.
    struct Case { S layout; const char *project, *card; bool include; const char *relative; };
    // The camera folder is the trimmed card name's first character in upper case plus 机: b002 goes
    // under B机 but keeps its own name, and ß becomes SS. That character may span several code
    // points, so e and its combining accent stay together. Names starting with a digit, an
    // underscore or an emoji get no camera folder. In project names, slashes and colons turn into
    // hyphens, so a name cannot add a folder level.
    const Case cases[] = {
        {S::roll, "TinLantern", "A001", true, "A001"},
        {S::roll, "TinLantern", "A001", false, "A001"},
        {S::project, "TinLantern", "A001", true, "TinLantern/A001"},
        {S::project, "TinLantern", "A001", false, "A001"},
        {S::projectDate, "TinLantern", "A001", true, "TinLantern/2026-12-09/A001"},
        {S::projectDate, "TinLantern", "A001", false, "2026-12-09/A001"},
        {S::projectDateCamera, "TinLantern", "A001", true, "TinLantern/2026-12-09/A机/A001"},
        {S::projectDateCamera, "TinLantern", "A001", false, "2026-12-09/A机/A001"},
        {S::projectDateCamera, "Day 1/2: Night", "A001", true, "Day 1-2- Night/2026-12-09/A机/A001"},
        {S::projectDateCamera, " \u3000TinLantern\n\t", " b002", true, "TinLantern/2026-12-09/B机/b002"},
        {S::projectDateCamera, "TinLantern", "\tb002\t", true, "TinLantern/2026-12-09/B机/b002"},
        {S::projectDateCamera, "TinLantern", "001", true, "TinLantern/2026-12-09/001"},
        {S::projectDateCamera, "TinLantern", "_A01", true, "TinLantern/2026-12-09/_A01"},
        {S::projectDateCamera, "TinLantern", "\U0001F3AC01", true, "TinLantern/2026-12-09/\U0001F3AC01"},
        {S::projectDateCamera, "TinLantern", "甲001", true, "TinLantern/2026-12-09/甲机/甲001"},
        {S::projectDateCamera, "TinLantern", "ß01", true, "TinLantern/2026-12-09/SS机/ß01"},
        {S::projectDateCamera, "TinLantern", "e\u0301001", true, "TinLantern/2026-12-09/E\u0301机/e\u0301001"},
        {S::projectDateCamera, "TinLantern", "\u24B6001", true, "TinLantern/2026-12-09/\u24B6机/\u24B6001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.relative);
        // subpath gives only the folders above the card, such as TinLantern/2026-12-09; SourceSpec
        // then appends the trimmed card name, and backupFolder puts the destination in front.
        const auto sub = BackupFolderLayout::subpath(c.layout, QString::fromUtf8(c.project), date, QString::fromUtf8(c.card),
                                                     c.include, zone);
        const SourceSpec spec{"/media/card", QString::fromUtf8(c.card), sub};
        EXPECT_EQ(spec.relativePath(), QString::fromUtf8(c.relative));
        EXPECT_EQ(spec.backupFolder("/mnt/RAID"), "/mnt/RAID/" + QString::fromUtf8(c.relative));
    }
    EXPECT_EQ(BackupFolderLayout::projectFolderName(" \t\n "), "");
    // Only the outer blanks go; the dot and the inner space stay.
    EXPECT_EQ(BackupFolderLayout::projectFolderName(" a.b /c:D "), "a.b -c-D");
    // Line breaks end a card name's trim, not a project name's.
    EXPECT_EQ((SourceSpec{"/c", "\nA001 ", std::nullopt}.folderName()), "\nA001");
    // A subpath that is present but empty still brings its slash. A layout with no parent folders
    // therefore has to give nullopt, or the roll cases above would read /A001.
    EXPECT_EQ((SourceSpec{"/c", "A001", QString()}.relativePath()), "/A001");
    // A root destination must not double the slash into //A001.
    EXPECT_EQ((SourceSpec{"/c", "A001", std::nullopt}.backupFolder("/")), "/A001");
}

TEST(Models, DateFolderIsTheLocalDayInAsciiWhateverTheLocale)
{
    CommaLocaleScope locale;
    if (!locale.why.isEmpty())
        GTEST_SKIP() << locale.why.toStdString();
    // 00:30 in UTC+8 is the previous day in UTC.
    const QDateTime date = utc(2026, 12, 8, 16, 30, 0);
    const auto east = BackupFolderLayout::subpath(BackupFolderStructure::projectDate, "P", date, "A", false,
                                                  QTimeZone(8 * 3600));
    // Five hours behind UTC it is 11:30, still on the 8th.
    const auto west = BackupFolderLayout::subpath(BackupFolderStructure::projectDate, "P", date, "A", false,
                                                  QTimeZone(-5 * 3600));
    EXPECT_EQ(east, "2026-12-09");
    EXPECT_EQ(west, "2026-12-08");
}

// ---- Display formatting ------------------------------------------------------------------------

TEST(Models, FormatsNumbersTheSameUnderACommaLocale)
{
    CommaLocaleScope locale;
    if (!locale.why.isEmpty())
        GTEST_SKIP() << locale.why.toStdString();

    struct Bytes { int64_t n; const char *text; };
    // Units step by 1000 and the unit is chosen before rounding, so 999999 stays in KB and shows
    // as 1000.00 KB, not 1.00 MB. TB is the largest unit, so bigger values just grow. Negative
    // values stay in plain bytes; the int64 minimum is listed because its sign cannot be flipped
    // without overflow.
    const Bytes bytes[] = {
        {0, "0 B"},                         {999, "999 B"},
        {1000, "1.00 KB"},                  {1536, "1.54 KB"},
        {999999, "1000.00 KB"},             {1000000, "1.00 MB"},
        {512000000000, "512.00 GB"},        {2000000000000000000, "2000000.00 TB"},
        {1000000000000000000, "1000000.00 TB"}, {-5, "-5 B"},
        {1005, "1.00 KB"},  // 1.005 is 1.00499999... as a double
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808 B"},
        {std::numeric_limits<int64_t>::max(), "9223372.04 TB"},
    };
    for (const Bytes &c : bytes)
        EXPECT_EQ(Fmt::bytes(c.n), c.text) << c.n;

    struct Hms { double s; const char *text; };
    // Seconds are rounded to a whole number before the split, so 59.5 becomes 60 and carries into
    // the minute, and 86399.6 gives 24:00:00. Hours run past 24 instead of wrapping; negative and
    // NaN inputs show as zero.
    const Hms hms[] = {{0.5, "00:00:01"}, {59.5, "00:01:00"}, {86399.6, "24:00:00"}, {360000, "100:00:00"},
                       {-3, "00:00:00"},  {90000, "25:00:00"}, {0.49, "00:00:00"},   {NAN, "00:00:00"}};
    for (const Hms &c : hms)
        EXPECT_EQ(Fmt::hms(c.s), c.text) << c.s;

    struct Tc { double s; std::optional<double> fps; const char *text; };
    // Unlike hms, this cuts off instead of rounding: 0.999 s at 25 fps is 24.975 frames and shows
    // as 24, so the frame number never reaches the rate. A missing or zero rate leaves the frame
    // field at 00.
    const Tc tcs[] = {{10.999, 25.0, "00:00:10:24"}, {3661.5, 24.0, "01:01:01:12"}, {90, std::nullopt, "00:01:30:00"},
                      {10.5, 0.0, "00:00:10:00"},    {0.9999, 23.976, "00:00:00:23"}, {360000.5, 50.0, "100:00:00:25"}};
    for (const Tc &c : tcs)
        EXPECT_EQ(Fmt::timecode(c.s, c.fps), c.text) << c.s;

    struct Fps { double rate; const char *text; };
    // A rate very close to a whole number prints as that number, so 29.9999 gives 30; others get
    // three decimals, so 29.97 gives 29.970.
    const Fps fps[] = {{25, "25"}, {24.0001, "24"}, {23.976, "23.976"}, {29.97, "29.970"}, {59.94, "59.940"},
                       {29.9999, "30"}, {0, "0"}, {119.88, "119.880"}};
    for (const Fps &c : fps)
        EXPECT_EQ(Fmt::fps(c.rate), c.text) << c.rate;
}

TEST(Models, FormatsDatesInTheLocalZoneAndGregorianDigits)
{
    CommaLocaleScope locale;
    if (!locale.why.isEmpty())
        GTEST_SKIP() << locale.why.toStdString();
    // The 900 ms are there to show that dateTime drops them: the second stays 03.
    const QDateTime instant = utc(2026, 12, 9, 10, 5, 3, 900);
    {
        // Fmt takes no zone argument and reads the process's zone, so TZ is switched. The inner
        // block restores it before the next zone is set.
        TimeZoneScope tz("Asia/Shanghai");
        EXPECT_EQ(Fmt::dateTime(instant), "2026-12-09 18:05:03");
        EXPECT_EQ(Fmt::day(instant), "2026年12月9日");
        // 20:00 UTC is 04:00 the next day in Shanghai, which moves the month on. Month and day
        // have no leading zero.
        EXPECT_EQ(Fmt::day(utc(2026, 1, 31, 20, 0, 0)), "2026年2月1日");
    }
    {
        TimeZoneScope tz("America/Los_Angeles");
        EXPECT_EQ(Fmt::dateTime(instant), "2026-12-09 02:05:03");
        // 07:00 UTC is 23:00 the evening before in Los Angeles, so even the year steps back.
        EXPECT_EQ(Fmt::day(utc(2026, 1, 1, 7, 0, 0)), "2025年12月31日");
    }
}
