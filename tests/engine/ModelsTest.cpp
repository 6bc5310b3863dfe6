/*
 * Checks the record types with their derived values, backup folder paths, display formatting, and
 * the JSON form in which cards are stored. Most tests run a table of inputs with literal expected
 * results, and a trace names the case where the value alone would not. The JSON tests encode and
 * decode in turn, and also read the bytes with Qt's own parser, so that an error shared by encoder
 * and decoder still shows. One hand-written history serves as the base for the refusal cases, each
 * of which edits a copy of it. Tests that depend on locale or time zone hold a scope object while
 * they run.
 */
#include "Models.h"

#include "CommaLocale.h"
#include "TimeZoneScope.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace {

// Ties the locale change to a C++ scope, so leaving a test early, as GTEST_SKIP and a failed
// ASSERT do by returning, still runs the destructor.
class CommaLocaleScope {
public:
    // The result is kept as text: tests treat an empty string as success and anything else as the
    // reason to skip.
    CommaLocaleScope() : why(useCommaDecimalLocale()) {}
    ~CommaLocaleScope() { restoreDefaultLocale(); }
    QString why;
};

// Naming the UTC spec keeps the instants the same on every machine; the default spec would be
// local time and would shift the expected texts with the host's zone.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// The kind is derived from the path, as in "C/A.XML" giving MediaKind::other, so filesOf() can be
// tested without setting kinds by hand. Size, hash and the optional facts keep their defaults.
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
    // Goes through the raw text and back, so two cases sharing one name, or a name the parser does
    // not know, would fail here.
    for (ProxyPreset p : allCases<ProxyPreset>())
        EXPECT_EQ(fromRaw<ProxyPreset>(rawValue(p)), p);
    // Vector equality compares order as well as members, so moving a case in the list fails this
    // as surely as adding one.
    EXPECT_EQ(allCases<ProxyPreset>(),
              (std::vector<ProxyPreset>{ProxyPreset::h2641080p, ProxyPreset::h264720p, ProxyPreset::proRes422Proxy1080p}));
    EXPECT_EQ(allCases<BackupFolderStructure>(),
              (std::vector<BackupFolderStructure>{BackupFolderStructure::roll, BackupFolderStructure::project,
                                                  BackupFolderStructure::projectDate, BackupFolderStructure::projectDateCamera}));
    // These raw names are also the words written to the JSON history, so renaming one would make
    // stored records unreadable.
    EXPECT_EQ(rawValue(ManifestFormat::ascMHL), "ascMHL");
    EXPECT_EQ(rawValue(FileStatus::verifiedExisting), "verifiedExisting");
    EXPECT_EQ(rawValue(ProxyStatus::unsupportedFormat), "unsupportedFormat");
    EXPECT_EQ(fromRaw<ProxyPreset>("proRes422Proxy1080p"), ProxyPreset::proRes422Proxy1080p);
    // Matching is exact: a capital letter, an added underscore, an empty text and a leading space
    // are each refused, with no trimming or case folding.
    for (const char *bad : {"H2641080p", "h264_1080p", "", " h2641080p"})
        EXPECT_FALSE(fromRaw<ProxyPreset>(bad)) << bad;
    EXPECT_FALSE(fromRaw<FileStatus>("Verified"));
    EXPECT_FALSE(fromRaw<ManifestFormat>("ascmhl"));
    // The enum hashes like its raw text under the same seed, so the hash follows the name and not
    // the numeric value of the case.
    EXPECT_EQ(qHash(MediaKind::video, 7), qHash(QStringLiteral("video"), 7));
}

// Case is ignored, and only what follows the last dot of the last path component counts.
TEST(Models, ClassifiesByTheLastExtensionOnly)
{
    struct Case { const char *path; MediaKind kind; };
    // The rows at the end hold the edge cases: "a.mov.tmp" goes by "tmp", "clip." has an empty
    // extension, and in "dir.mov/README" the dot belongs to the folder, so the file has none. Each
    // of them falls back to other.
    const Case cases[] = {
        {"A001C002.MOV", MediaKind::video}, {"CLIP/A001.R3D", MediaKind::video}, {"x.MXF", MediaKind::video},
        {"x.Braw", MediaKind::video},       {"VR/x.360", MediaKind::video},      {"a.WAV", MediaKind::audio},
        {"a.AIFF", MediaKind::audio},       {"a.mov.tmp", MediaKind::other},     {"notes.txt", MediaKind::other},
        {"README", MediaKind::other},       {"clip.", MediaKind::other},         {"dir.mov/README", MediaKind::other},
        {"", MediaKind::other},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MediaKinds::classify(QString::fromUtf8(c.path)), c.kind) << c.path;
    // The table above samples only some extensions. Pinning the set sizes makes an addition or a
    // removal show up even when no sampled row covers it.
    EXPECT_EQ(MediaKinds::videoExt().size(), 17u);
    EXPECT_EQ(MediaKinds::audioExt().size(), 9u);
}

// ---- Derived values ----------------------------------------------------------------------------

TEST(Models, CardSuccessNeedsNoFailedFileAndOneManifestPerDestination)
{
    // With no destinations, no manifests are needed, and with no files none has failed, so an
    // untouched record counts as a success.
    CardRecord card;
    EXPECT_TRUE(card.mhlComplete());
    EXPECT_TRUE(card.success());

    // The mix is deliberate: verifiedExisting must count as good, and the two XML files are what
    // filesOf() picks out at the end. Index 2, B.WAV, is the one whose status changes below.
    card.files = {file("C/A.MOV", FileStatus::verified), file("C/A.XML", FileStatus::verifiedExisting),
                  file("B.WAV", FileStatus::verified), file("C/B.XML", FileStatus::verified)};
    card.destinations = {"/d1/A001", "/d2/A001"};
    // One manifest for two destinations: no file has failed, yet the card is not a success until
    // the second manifest is added.
    card.mhlFiles = {"/d1/A001/x.mhl"};
    EXPECT_TRUE(card.files[1].ok());
    EXPECT_TRUE(card.failedFiles().empty());
    EXPECT_FALSE(card.mhlComplete());
    EXPECT_FALSE(card.success());

    card.mhlFiles << "/d2/A001/x.mhl";
    EXPECT_TRUE(card.success());
    card.files[2].status = FileStatus::failed;
    EXPECT_FALSE(card.success());
    ASSERT_EQ(card.failedFiles().size(), 1u);
    // Copies compared but not read back from a drive are never a success.
    card.files[2].status = FileStatus::verified;
    // With the files good again and both manifests present, this list is the only thing left that
    // can turn success() false, so the checks below isolate it.
    card.notReadBack = QStringList{"/d2/A001：" + notReadBackText("/dev/loop7")};
    EXPECT_TRUE(card.failedFiles().empty() && card.mhlComplete());
    EXPECT_FALSE(card.readBackFromDrives());
    EXPECT_FALSE(card.success());
    // Clears the read-back reason and brings the failed file back, so that failedFiles() has one
    // entry whose name can be checked.
    card.notReadBack.reset();
    card.files[2].status = FileStatus::failed;
    ASSERT_EQ(card.failedFiles().size(), 1u);
    EXPECT_EQ(card.failedFiles()[0].name(), "B.WAV");

    // Both the selection and its order are checked: the result keeps the order of card.files.
    const auto others = card.filesOf(MediaKind::other);
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0].relPath, "C/A.XML");
    EXPECT_EQ(others[1].relPath, "C/B.XML");
    EXPECT_EQ(card.files[0].name(), "A.MOV");
}

// A file is verified on a backup only where that backup was read back from its drive: a record
// says so per destination, and one of an earlier version, which named such a backup only at the
// head of its reason and kept its files "verified", reads the same way.
TEST(Models, AFileIsVerifiedOnlyOnTheBackupsReadBackFromTheirDrives)
{
    // The reason starts with the backup's folder, then a full-width colon, then the text. For
    // records without unreadDestinations, that head is the only link between reason and backup.
    const QString unreadWhy = "/d2/A001：" + notReadBackText("/dev/loop7");
    CardRecord current;
    current.id = QUuid::createUuid();
    current.destinations = {"/d1/A001", "/d2/A001"};
    current.mhlFiles = {"/d1/A001/x.mhl", "/d2/A001/x.mhl"};
    // The first file changes from case to case, while the failed second one must never count as
    // verified, even on a backup that was read back.
    current.files = {file("C/A.MOV", FileStatus::compared), file("C/B.MOV", FileStatus::failed)};
    current.notReadBack = QStringList{unreadWhy};
    current.unreadDestinations = QStringList{"/d2/A001"};
    // Copies the current record and then takes away what the older form lacks: the compared status
    // and the per-destination list. The reason in notReadBack stays, and the answers must be the
    // same as for the current record.
    CardRecord earlier = current;
    earlier.files[0].status = FileStatus::verified;
    earlier.unreadDestinations.reset();
    // A reason about the card's own second read names no backup.
    CardRecord cardOnly = earlier;
    // The head here is the card's own path, which is not among the destinations. Both backups
    // therefore count as read back, while the reason still stands in the record.
    cardOnly.notReadBack = QStringList{"/media/u/CARD/A001：" + notReadAgainText("/dev/sdc1")};
    // A backup whose folder name merely begins like another's is not that one.
    CardRecord lookalike = earlier;
    // "/d2/A001" is a prefix of "/d2/A0012", so comparing only the start of the reason would mark
    // both folders as unread. The match has to take in the whole folder name.
    lookalike.destinations = {"/d2/A001", "/d2/A0012"};
    lookalike.notReadBack = QStringList{"/d2/A0012：" + notReadBackText("/dev/loop7")};

    // The card is held by reference, which works because the four records are locals that outlive
    // the table. The readBack entries follow the order of the card's destinations.
    struct Case { const char *name; const CardRecord &card; QStringList unread; std::vector<bool> readBack; };
    const Case cases[] = {
        {"this version", current, {"/d2/A001"}, {true, false}},
        {"an earlier version", earlier, {"/d2/A001"}, {true, false}},
        {"only the card's second read", cardOnly, {}, {true, true}},
        {"a look-alike folder", lookalike, {"/d2/A0012"}, {true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each record is checked as built and again after a trip through JSON, so the answers
        // cannot rest on something that is not stored.
        for (const CardRecord &card : {c.card, *decodeCardRecord(encodeCardRecord(c.card))}) {
            EXPECT_EQ(card.unreadBackups(), c.unread);
            EXPECT_FALSE(card.success());
            EXPECT_EQ(card.failedFiles().size(), 1u);
            // Each of the four cards has exactly two destinations, so indexes 0 and 1 cover them
            // all.
            for (qsizetype i = 0; i < 2; ++i) {
                EXPECT_EQ(card.readBackOn(i), c.readBack[size_t(i)]) << i;
                EXPECT_EQ(card.verifiedOn(card.files[0], i), c.readBack[size_t(i)]) << i;
                EXPECT_FALSE(card.verifiedOn(card.files[1], i)) << i;
            }
            // Only the case about the card's second read has an empty unread list, so it is the
            // only one where the good file is verified everywhere.
            EXPECT_EQ(card.verifiedEverywhere(card.files[0]), c.unread.isEmpty());
            EXPECT_FALSE(card.verifiedEverywhere(card.files[1]));
        }
    }
    // The stored form: the new status and the per-destination key, neither in an earlier record.
    const QJsonObject stored = QJsonDocument::fromJson(encodeCardRecord(current)).object();
    EXPECT_EQ(stored["files"][0]["status"].toString(), "compared");
    EXPECT_EQ(stored["unreadDestinations"].toArray(), QJsonArray{"/d2/A001"});
    // The key is absent, not an empty array, so a reader can tell "not recorded" from "recorded as
    // none".
    EXPECT_FALSE(QJsonDocument::fromJson(encodeCardRecord(earlier)).object().contains("unreadDestinations"));
    EXPECT_EQ(fromRaw<FileStatus>("compared"), FileStatus::compared);
    // A compared file is good enough not to count as failed, but it is not proven. The two
    // predicates must stay apart, or an unread copy would pass as a verified one.
    EXPECT_TRUE(file("x", FileStatus::compared).ok());
    EXPECT_FALSE(file("x", FileStatus::compared).proven());
}

TEST(Models, ElapsedIsSignedSeconds)
{
    CardRecord card;
    card.start = utc(2026, 12, 9, 10, 0, 0);
    // One minute, 30 seconds and 250 ms make 90.25, so the milliseconds must survive. The value is
    // exact in binary.
    card.end = utc(2026, 12, 9, 10, 1, 30, 250);
    EXPECT_DOUBLE_EQ(card.elapsed(), 90.25);
    // An end before the start gives the negative value, not zero, so a clock set back during a
    // copy remains visible.
    std::swap(card.start, card.end);
    EXPECT_DOUBLE_EQ(card.elapsed(), -90.25);
}

TEST(Models, FingerprintsEqualAndHashOnAllFourFields)
{
    const CardFingerprint a{QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")), 3, 100, "00112233aabbccdd"};
    CardFingerprint b = a;
    EXPECT_EQ(a, b);
    // Equal values must hash alike under the same seed, or lookups in hashed containers would miss
    // them.
    EXPECT_EQ(qHash(a, 1), qHash(b, 1));
    // An unset UUID differs from a set one, and two unset ones are equal, as the copy made next
    // shows.
    b.volumeUUID.reset();
    EXPECT_NE(a, b);
    CardFingerprint c = b;
    EXPECT_EQ(qHash(b), qHash(c));
    c.totalBytes = 101;
    EXPECT_NE(b, c);
    EXPECT_EQ(OffloadError::invalid("x"), OffloadError::invalid("x"));
    // The text is "x" on both sides, so the error kind alone must make them unequal.
    EXPECT_FALSE(OffloadError::invalid("x") == OffloadError::insufficientSpace("x"));
    EXPECT_EQ(OffloadError::cancelled().errorDescription(), "已取消");
}

// A digest is kept as text, whatever its form: nothing is checked, lower-cased or cut. This
// matters because a stored record must be written back exactly as it was read.
TEST(Models, AdditionalDigestsGiveBackEveryTextAsGiven)
{
    using A = AdditionalHashAlgorithm;
    struct Case { const char *name; A algorithm; QString digest; };
    // Two proper digests come first. Then come near misses that a compact binary form could not
    // hold as they are: upper case, one digit too few or too many, the length of the other
    // algorithm, a non-hex letter, an empty text, and a text with control characters and an emoji.
    const Case kCases[] = {
        {"md5", A::md5, "d41d8cd98f00b204e9800998ecf8427e"},
        {"sha1", A::sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"upper case", A::md5, "D41D8CD98F00B204E9800998ECF8427E"},
        {"a digit short", A::md5, "d41d8cd98f00b204e9800998ecf8427"},
        {"a digit long", A::sha1, "da39a3ee5e6b4b0d3255bfef95601890afd807090"},
        {"the other algorithm's length", A::md5, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"not hex", A::md5, "g41d8cd98f00b204e9800998ecf8427e"},
        {"empty", A::sha1, ""},
        {"any text", A::sha1, QStringLiteral("漢字\u0001\t\"\\/😀")},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        AdditionalDigests digests;
        // As with std::map, the second member of the result is true when the key is new.
        EXPECT_TRUE(digests.insert_or_assign(c.algorithm, c.digest).second);
        EXPECT_EQ(digests.at(c.algorithm), c.digest);
        EXPECT_EQ(digests, (std::map<A, QString>{{c.algorithm, c.digest}}));
        FileRecord f = file("A001C001.MOV", FileStatus::verified);
        f.additionalHashes = digests;
        const QByteArray json = encodeFileRecord(f);
        // Reads the text through Qt's parser, so a wrong escape in the encoder cannot be hidden by
        // the project's own decoder undoing it.
        EXPECT_EQ(QJsonDocument::fromJson(json)["additionalHashes"][rawValue(c.algorithm)].toString(), c.digest);
        const auto back = decodeFileRecord(json);
        ASSERT_TRUE(back) << back.error().message.toStdString();
        EXPECT_EQ(back->additionalHashes, digests);
        EXPECT_EQ(back->additionalHashes->at(c.algorithm), c.digest);
        // Encoding the decoded record must give the same bytes, so loading and saving a history
        // does not alter it.
        EXPECT_EQ(encodeFileRecord(*back), json);
    }
}

// Checks value semantics: writing to one copy must not show in another, also when an entry changes
// between a proper digest and a free text.
TEST(Models, AdditionalDigestsWrittenChangeOnlyTheirOwnCopy)
{
    using A = AdditionalHashAlgorithm;
    using Map = std::map<A, QString>;
    const QString md5 = "d41d8cd98f00b204e9800998ecf8427e", sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    // Listed with sha1 first, yet it compares equal to a map built in the other order, so the
    // insertion order leaves no trace.
    const AdditionalDigests original{{A::sha1, "x"}, {A::md5, "y"}};
    AdditionalDigests copy = original;
    copy.insert_or_assign(A::sha1, sha1);
    // The key exists already, so the text is replaced and the result's second member is false.
    EXPECT_FALSE(copy.insert_or_assign(A::md5, "Y").second);
    EXPECT_EQ(original, (Map{{A::md5, "y"}, {A::sha1, "x"}}));
    EXPECT_EQ(copy, (Map{{A::md5, "Y"}, {A::sha1, sha1}}));

    AdditionalDigests again = copy;
    // Reverses both entries: md5 goes from free text to a proper digest, and sha1 from a proper
    // digest to free text. The source of the copy must keep its own values through both.
    again.insert_or_assign(A::md5, md5);
    again.insert_or_assign(A::sha1, "z");
    EXPECT_EQ(copy, (Map{{A::md5, "Y"}, {A::sha1, sha1}}));
    EXPECT_EQ(again, (Map{{A::md5, md5}, {A::sha1, "z"}}));
    EXPECT_FALSE(again == copy);
    EXPECT_EQ(again.find(A::sha1)->second, "z");
    std::vector<A> keys;
    for (const auto &[algorithm, digest] : again)
        keys.push_back(algorithm);
    // Iteration runs in key order, md5 before sha1, although the first container was filled the
    // other way round.
    EXPECT_EQ(keys, (std::vector<A>{A::md5, A::sha1}));

    // After clearing, lookups behave as on an empty std::map: find() gives end() and at() throws.
    // The copy still holds its two entries.
    again.clear();
    EXPECT_TRUE(again.empty());
    EXPECT_TRUE(again.find(A::md5) == again.end());
    EXPECT_THROW((void)again.at(A::md5), std::out_of_range);
    EXPECT_EQ(copy.size(), 2u);
}

// ---- Backup folder layout ----------------------------------------------------------------------

TEST(Models, BackupPathsFollowEachLayout)
{
    const QTimeZone zone(QByteArrayLiteral("Asia/Shanghai"));
    // Fails early where the system has no data for the zone, since the dates in the paths below
    // would then mean nothing.
    ASSERT_TRUE(zone.isValid());
    // 04:00 UTC is noon in Shanghai, so the folder day is 2026-12-09 with a wide margin. The day
    // boundary has its own test below.
    const QDateTime date = utc(2026, 12, 9, 4, 0, 0);
    using S = BackupFolderStructure;
    // The include flag says whether the project's name becomes a folder; relative is the whole
    // expected path, card folder included.
    struct Case { S layout; const char *project, *card; bool include; const char *relative; };
    // The roll layout ignores the include flag. The camera folder is the card name's first
    // character in upper case plus 机, and is left out when the name starts with a digit, an
    // underscore or an emoji. One character may be several code points: "ß" becomes "SS", and "e"
    // keeps its combining accent. Slashes and colons in a project name turn into "-", so "Day 1/2:
    // Night" gives the single folder "Day 1-2- Night". Blanks around either name are trimmed.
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
        // subpath() yields only the folders above the card. SourceSpec then adds the trimmed card
        // name, so the two are tested together.
        const auto sub = BackupFolderLayout::subpath(c.layout, QString::fromUtf8(c.project), date, QString::fromUtf8(c.card),
                                                     c.include, zone);
        const SourceSpec spec{"/media/card", QString::fromUtf8(c.card), sub};
        EXPECT_EQ(spec.relativePath(), QString::fromUtf8(c.relative));
        EXPECT_EQ(spec.backupFolder("/mnt/RAID"), "/mnt/RAID/" + QString::fromUtf8(c.relative));
    }
    // A name of nothing but blanks comes out empty, with no placeholder put in its place.
    EXPECT_EQ(BackupFolderLayout::projectFolderName(" \t\n "), "");
    EXPECT_EQ(BackupFolderLayout::projectFolderName(" a.b /c:D "), "a.b -c-D");
    // Line breaks end a card name's trim, not a project name's.
    EXPECT_EQ((SourceSpec{"/c", "\nA001 ", std::nullopt}.folderName()), "\nA001");
    // A null QString still counts as a given subpath and leaves a leading slash; std::nullopt is
    // the way to say there is none.
    EXPECT_EQ((SourceSpec{"/c", "A001", QString()}.relativePath()), "/A001");
    // A destination that already ends in a slash gets no second one: "/" and "A001" give "/A001".
    EXPECT_EQ((SourceSpec{"/c", "A001", std::nullopt}.backupFolder("/")), "/A001");
}

TEST(Models, DateFolderIsTheLocalDayInAsciiWhateverTheLocale)
{
    CommaLocaleScope locale;
    if (!locale.why.isEmpty())
        GTEST_SKIP() << locale.why.toStdString();
    // 00:30 in UTC+8 is the previous day in UTC.
    const QDateTime date = utc(2026, 12, 8, 16, 30, 0);
    // The include flag is off and the result is the date alone, so neither the project "P" nor the
    // card "A" appears in it.
    const auto east = BackupFolderLayout::subpath(BackupFolderStructure::projectDate, "P", date, "A", false,
                                                  QTimeZone(8 * 3600));
    // The same instant is 11:30 on the 8th at UTC-5, so the two calls differ only because of the
    // zone passed in.
    const auto west = BackupFolderLayout::subpath(BackupFolderStructure::projectDate, "P", date, "A", false,
                                                  QTimeZone(-5 * 3600));
    EXPECT_EQ(east, "2026-12-09");
    EXPECT_EQ(west, "2026-12-08");
}

// ---- Display formatting ------------------------------------------------------------------------

TEST(Models, FormatsNumbersTheSameUnderACommaLocale)
{
    // Declared before the skip check, so the default locale comes back whether the test runs or is
    // skipped.
    CommaLocaleScope locale;
    if (!locale.why.isEmpty())
        GTEST_SKIP() << locale.why.toStdString();

    struct Bytes { int64_t n; const char *text; };
    // Units are steps of 1000, so 1536 is 1.536 and shows as 1.54 KB. The unit is picked before
    // rounding, which is why 999999 reads 1000.00 KB and not 1.00 MB. TB is the largest unit, so
    // bigger counts just grow. Negative counts stay in plain bytes, and the minimum of int64_t
    // must print without being negated, which would overflow.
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
    // Rounds to the nearest second, halves upward, before splitting: 59.5 becomes 60 and carries
    // into the minutes. Hours do not wrap at 24, so 90000 is 25:00:00. Negative input and NaN give
    // zero.
    const Hms hms[] = {{0.5, "00:00:01"}, {59.5, "00:01:00"}, {86399.6, "24:00:00"}, {360000, "100:00:00"},
                       {-3, "00:00:00"},  {90000, "25:00:00"}, {0.49, "00:00:00"},   {NAN, "00:00:00"}};
    for (const Hms &c : hms)
        EXPECT_EQ(Fmt::hms(c.s), c.text) << c.s;

    struct Tc { double s; std::optional<double> fps; const char *text; };
    // Frames are cut, not rounded: at 25 fps the 0.999 in 10.999 is 24.975 frames and shows as 24,
    // because rounding up would give frame 25, which does not exist. A missing or zero rate shows
    // 00 frames. For 0.9999 at 23.976 the result is frame 23.
    const Tc tcs[] = {{10.999, 25.0, "00:00:10:24"}, {3661.5, 24.0, "01:01:01:12"}, {90, std::nullopt, "00:01:30:00"},
                      {10.5, 0.0, "00:00:10:00"},    {0.9999, 23.976, "00:00:00:23"}, {360000.5, 50.0, "100:00:00:25"}};
    for (const Tc &c : tcs)
        EXPECT_EQ(Fmt::timecode(c.s, c.fps), c.text) << c.s;

    struct Fps { double rate; const char *text; };
    // A rate very close to a whole number prints as that number, so 24.0001 is "24" and 29.9999 is
    // "30". Others get three decimals, as in 29.97 giving "29.970".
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
    // The 900 ms are there to show that the time is cut to the second: the texts below end in 03,
    // not 04.
    const QDateTime instant = utc(2026, 12, 9, 10, 5, 3, 900);
    {
        // Fmt takes no zone argument and uses the local one, so the zone must be set around the
        // calls. Separate blocks end the first scope before the second begins.
        TimeZoneScope tz("Asia/Shanghai");
        EXPECT_EQ(Fmt::dateTime(instant), "2026-12-09 18:05:03");
        EXPECT_EQ(Fmt::day(instant), "2026年12月9日");
        // 20:00 UTC is 04:00 the next day in Shanghai, which also carries into February. Month and
        // day have no leading zeros.
        EXPECT_EQ(Fmt::day(utc(2026, 1, 31, 20, 0, 0)), "2026年2月1日");
    }
    {
        TimeZoneScope tz("America/Los_Angeles");
        EXPECT_EQ(Fmt::dateTime(instant), "2026-12-09 02:05:03");
        // 07:00 UTC is 23:00 of the day before in Los Angeles, so the day, the month and the year
        // all step back.
        EXPECT_EQ(Fmt::day(utc(2026, 1, 1, 7, 0, 0)), "2025年12月31日");
    }
}

// ---- Stored JSON form --------------------------------------------------------------------------

namespace {

// Sets 20 facts, the number the round-trip test expects to find in the JSON object. A new field
// needs a value here and a higher count there.
ClipInfo fullClip()
{
    ClipInfo c;
    c.videoCodec = "ProRes 422 HQ";
    c.fps = 23.976;
    c.width = 3840;
    c.height = 2160;
    c.duration = 0.1 + 0.2;   // a double that only round-trips at full precision
    c.audioCodec = "Linear PCM";
    c.sampleRate = 48000;
    c.channels = 2;
    c.startTimecode = "01:00:00;00";
    c.timecodeFrameRate = 29.97;
    c.timecodeFrameRateAssumed = true;
    c.audioTimecode = "01:00:00:00";
    c.audioTimecodeChannel = 2;
    c.colorPrimaries = "ITU_R_709_2";
    c.transferFunction = "ITU_R_709_2";
    c.yCbCrMatrix = "ITU_R_709_2";
    c.cameraMake = "Sony";
    c.cameraModel = "FX6";
    // The leading zeros would be lost if the serial number were ever handled as a number.
    c.cameraSerialNumber = "0012345";
    c.thumbnail = "6F9619FF-clip.jpg";
    return c;
}

// A record filled with awkward values: quotes and non-ASCII characters in paths, a size beyond 32
// bits, control characters in an error and a date before 1970. The JSON test checks them one by
// one.
CardRecord fullCard()
{
    CardRecord card;
    card.id = QUuid::fromString(QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"));
    card.projectName = "TinLantern";
    card.cardName = "A001";
    card.sourcePath = "/media/dit/A001";
    card.destinations = {"/mnt/RAID/A001", "/mnt/Shuttle \"1\"/A001"};
    card.start = utc(2024, 5, 1, 10, 20, 30);
    card.end = utc(2024, 5, 1, 11, 0, 0);
    FileRecord clip = file("CLIP/A001C001_漢字.MOV", FileStatus::verified);
    clip.size = 123456789012;
    clip.hash = "0123456789abcdef";
    // One second before the epoch, so the stored time is negative and must neither be refused nor
    // rounded up to 1970.
    clip.modDate = utc(1969, 12, 31, 23, 59, 59);
    clip.clip = fullClip();
    clip.additionalHashes = std::map<AdditionalHashAlgorithm, QString>{
        {AdditionalHashAlgorithm::md5, "d41d8cd98f00b204e9800998ecf8427e"},
        {AdditionalHashAlgorithm::sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"}};
    FileRecord bad = file("CLIP/A001C002.MOV", FileStatus::failed);
    bad.error = QStringLiteral("A001C002.MOV：读取失败\n\t\u0001 \\ /");
    // An empty map is set, which is not the same as no map: it must be written as {} and come back
    // as present.
    bad.additionalHashes.emplace();
    card.files = {clip, bad, file("A001.XML", FileStatus::verifiedExisting)};
    card.totalBytes = 123456789012;
    card.strictVerify = true;
    card.hostName = "DIT Cart";
    card.mhlFiles = {"/mnt/RAID/A001/A001_2024-05-01_102030.mhl"};
    card.fingerprint = CardFingerprint{card.id, 3, 123456789012, "00112233aabbccdd"};
    card.manifestFormat = ManifestFormat::ascMHL;
    // The two proxies complement each other: the first has an output path and no message, the
    // second a message and no output path. Between them, each optional key is seen both written
    // and left out.
    card.proxies = std::vector<ProxyRecord>{
        {"/media/dit/A001/CLIP/A001C001.MOV", "/mnt/RAID/Proxies/A001C001.mp4", ProxyPreset::h264720p, ProxyStatus::generated,
         std::nullopt},
        {"/media/dit/A001/CLIP/A001C002.MOV", std::nullopt, ProxyPreset::proRes422Proxy1080p, ProxyStatus::failed,
         QStringLiteral("代理生成失败：x")}};
    card.notReadBack = QStringList{"/d2/A001：" + notReadBackText("/dev/loop7")};
    return card;
}

QStringList keysOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object().keys();
}

// Applied to both sides of a comparison, so the key checks do not depend on the order in which
// keys are listed or written.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

} // namespace

TEST(ModelsJson, HistoryRoundTripsEveryFieldAndReadsInQtToo)
{
    // Pairs a filled card with a default one, to cover both the optional keys and their absence in
    // one array.
    const std::vector<CardRecord> cards{fullCard(), CardRecord{}};
    const QByteArray json = encodeCardRecords(cards);
    auto back = decodeCardRecords(json);
    ASSERT_TRUE(back) << back.error().message.toStdString();
    ASSERT_EQ(back->size(), 2u);
    // Equal bytes show that decoding lost nothing that was written. A field the encoder forgot
    // would pass this, which is why values are compared with the originals below.
    EXPECT_EQ(encodeCardRecords(*back), json);

    const CardRecord &c = (*back)[0];
    EXPECT_EQ(c.id, cards[0].id);
    EXPECT_EQ(c.destinations, cards[0].destinations);
    EXPECT_EQ(c.start, cards[0].start);
    ASSERT_EQ(c.files.size(), 3u);
    EXPECT_EQ(c.files[0].relPath, cards[0].files[0].relPath);
    EXPECT_EQ(c.files[0].relPath.capacity(), c.files[0].relPath.size());   // no room kept from decoding
    EXPECT_EQ(c.files[0].modDate, cards[0].files[0].modDate);
    EXPECT_EQ(c.files[0].clip, fullClip());
    EXPECT_EQ(c.files[0].additionalHashes, cards[0].files[0].additionalHashes);
    EXPECT_EQ(c.files[1].error, cards[0].files[1].error);
    EXPECT_EQ(c.files[1].additionalHashes, (std::map<AdditionalHashAlgorithm, QString>{}));
    EXPECT_FALSE(c.files[2].clip);
    EXPECT_EQ(c.fingerprint, cards[0].fingerprint);
    EXPECT_EQ(c.manifestFormat, ManifestFormat::ascMHL);
    EXPECT_EQ(c.proxies, cards[0].proxies);
    EXPECT_EQ(c.notReadBack, cards[0].notReadBack);

    // An independent reader sees the documented form.
    QJsonParseError error;
    const QJsonArray qt = QJsonDocument::fromJson(json, &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    const QJsonObject card = qt[0].toObject();
    // Written in upper case and without braces, although the record's id was built from a
    // lower-case text with them.
    EXPECT_EQ(card["id"].toString(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(card["start"].toString(), "2024-05-01T10:20:30Z");
    EXPECT_EQ(card["fingerprint"]["volumeUUID"].toString(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    const QJsonObject f0 = card["files"][0].toObject();
    EXPECT_EQ(f0["modDate"].toString(), "1969-12-31T23:59:59Z");
    EXPECT_EQ(f0["size"].toInteger(), 123456789012);
    EXPECT_EQ(f0["status"].toString(), "verified");
    EXPECT_EQ(f0["kind"].toString(), "video");
    // Compared exactly on purpose: 0.1 + 0.2 is not the double 0.3, so writing too few digits
    // would fail here.
    EXPECT_EQ(f0["clip"]["duration"].toDouble(), 0.1 + 0.2);
    EXPECT_EQ(f0["clip"].toObject().size(), 20);
    EXPECT_EQ(card["files"][1]["additionalHashes"].toObject().size(), 0);
    EXPECT_EQ(sorted(card["proxies"][1].toObject().keys()), sorted({"sourcePath", "preset", "status", "message"}));
    EXPECT_EQ(sorted(card["proxies"][0].toObject().keys()), sorted({"sourcePath", "outputPath", "preset", "status"}));
    EXPECT_EQ(card["notReadBack"].toArray().size(), 1);   // an optional key: older histories read as before
    // The empty record: only its required keys, no nulls, dates still readable.
    EXPECT_EQ(sorted(qt[1].toObject().keys()),
              sorted({"id", "projectName", "cardName", "sourcePath", "destinations", "start", "end", "files",
                      "totalBytes", "strictVerify", "hostName", "mhlFiles"}));
    EXPECT_FALSE(json.contains("null"));
    EXPECT_TRUE(json.contains("\n  {\n    \"id\": "));   // pretty-printed, one member per line
}

TEST(ModelsJson, OptionalFactsWithoutValueAreLeftOut)
{
    FileRecord f = file("A.txt", FileStatus::verified);
    // The required keys are there even with nothing set for size and hash, while optional ones
    // such as clip or modDate are left out.
    EXPECT_EQ(sorted(keysOf(encodeFileRecord(f))), sorted({"relPath", "size", "hash", "status", "kind"}));

    ClipInfo clip;
    // JSON has no form for NaN or infinity, so such values are dropped as if unset. The sample
    // rate shows that the rest of the clip is still written.
    clip.fps = std::numeric_limits<double>::quiet_NaN();
    clip.duration = std::numeric_limits<double>::infinity();
    clip.sampleRate = 48000;
    const QByteArray json = encodeClipInfo(clip);
    EXPECT_EQ(keysOf(json), QStringList{"sampleRate"});
    auto back = decodeClipInfo(json);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->fps);
    EXPECT_EQ(back->sampleRate, 48000.0);

    // A modDate the history form can't hold is left out; a card's own dates are pinned.
    f.modDate = QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_FALSE(keysOf(encodeFileRecord(f)).contains("modDate"));
    // start and end are required keys, so they cannot be dropped like modDate. The start left
    // unset is written as 1970-01-01, and the end beyond the range as the last second of 9999.
    CardRecord card;
    card.end = QDateTime(QDate(12000, 1, 1), QTime(0, 0), Qt::UTC);
    const QJsonObject o = QJsonDocument::fromJson(encodeCardRecord(card)).object();
    EXPECT_EQ(o["start"].toString(), "1970-01-01T00:00:00Z");
    EXPECT_EQ(o["end"].toString(), "9999-12-31T23:59:59Z");
}

TEST(ModelsJson, HistoryDatesAreWholeUtcSeconds)
{
    struct Case { QDateTime date; const char *text; };
    // Fractions are cut towards the past, also before 1970: 23:59:59.500 on 31 December 1969 stays
    // at 23:59:59 and does not become midnight. Other zones are converted first, so 18:20:30 at
    // UTC+8 is stored as 10:20:30Z.
    const Case cases[] = {
        {utc(2024, 5, 1, 10, 20, 30, 999), "2024-05-01T10:20:30Z"},
        {utc(1969, 12, 31, 23, 59, 59, 500), "1969-12-31T23:59:59Z"},
        {QDateTime(QDate(2024, 5, 1), QTime(18, 20, 30), QTimeZone(8 * 3600)), "2024-05-01T10:20:30Z"},
        {utc(2024, 2, 29, 0, 0, 0), "2024-02-29T00:00:00Z"},
        {utc(1, 1, 1, 0, 0, 0), "0001-01-01T00:00:00Z"},
        {utc(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(historyDateText(c.date), QString::fromLatin1(c.text));
        const auto back = parseHistoryDate(QString::fromLatin1(c.text));
        ASSERT_TRUE(back);
        // toSecsSinceEpoch() cuts towards zero, so half a second before the epoch gives 0 while
        // the stored text means -1. The comparison subtracts one exactly when the millisecond
        // remainder is negative: -500 % 1000 is -500, and 0 - 1 is -1.
        EXPECT_EQ(back->toSecsSinceEpoch(), c.date.toSecsSinceEpoch() - (c.date.toMSecsSinceEpoch() % 1000 < 0));
    }
    EXPECT_FALSE(historyDateText(QDateTime()));
    EXPECT_FALSE(historyDateText(utc(10000, 1, 1, 0, 0, 0)));
    // One exact shape is accepted. Refused are fractions, numeric offsets, a small "z", missing
    // zeros, full-width digits and trailing blanks, as well as well-shaped texts for times that do
    // not exist, such as 29 February 2023 or second 60.
    for (const char *bad : {"2024-05-01T10:20:30.5Z", "2024-05-01T10:20:30+00:00", "2024-05-01T10:20:30z",
                            "2024-05-01 10:20:30Z", "2024-5-01T10:20:30Z", "2023-02-29T00:00:00Z",
                            "2024-04-31T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T10:60:00Z",
                            "2024-05-01T10:20:60Z", "0000-01-01T00:00:00Z", "+024-05-01T10:20:30Z",
                            "2024-05-01T10:20:30Z ", "２０２４-05-01T10:20:30Z", ""})
        EXPECT_FALSE(parseHistoryDate(QString::fromUtf8(bad))) << bad;
}

namespace {

// One card, one file, written by hand so that each case below changes one thing.
const QByteArray kHistory = R"([{
  "id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "projectName": "P", "cardName": "A001",
  "sourcePath": "/media/A001", "destinations": ["/d1/A001"], "start": "2024-05-01T10:20:30Z",
  "end": "2024-05-01T10:25:00Z", "totalBytes": 10, "strictVerify": false, "hostName": "cart",
  "mhlFiles": [], "manifestFormat": "mhl11",
  "fingerprint": {"fileCount": 1, "totalBytes": 10, "layoutHash": "00112233aabbccdd", "volumeUUID": null},
  "proxies": [{"sourcePath": "/media/A001/A.MOV", "preset": "h2641080p", "status": "cancelled", "outputPath": null}],
  "files": [{"relPath": "A.MOV", "size": 10, "hash": "0123456789abcdef", "status": "verified", "kind": "video",
             "modDate": "2024-05-01T10:00:00Z", "additionalHashes": {"md5": "d41d8cd98f00b204e9800998ecf8427e"},
             "clip": {"fps": 25, "width": 1920, "channels": 2.0, "cameraMake": null, "future": [1]}}],
  "unknownKey": {"nested": [[[]]]}
}])";

// Returns an edited copy of the history. The search text must occur in it, or the edit would do
// nothing and the case would test the unchanged text. replace() changes every occurrence, so the
// search text should also be unique.
QByteArray mutated(const char *from, const QByteArray &to)
{
    QByteArray text = kHistory;
    EXPECT_TRUE(text.contains(from)) << from;
    return text.replace(QByteArray(from), to);
}

} // namespace

TEST(ModelsJson, ReadsAnyKeyOrderNullOptionalsAndIntegralNumbers)
{
    // The base text must itself be readable, or the refusal cases below would prove nothing. It
    // has an unknown key at card level and another inside the clip, and both are skipped.
    auto cards = decodeCardRecords(kHistory);
    ASSERT_TRUE(cards) << cards.error().message.toStdString();
    const CardRecord &c = cards->at(0);
    EXPECT_EQ(c.id.toString(QUuid::WithoutBraces), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    ASSERT_TRUE(c.fingerprint);
    EXPECT_FALSE(c.fingerprint->volumeUUID);
    ASSERT_TRUE(c.proxies && c.proxies->size() == 1);
    EXPECT_FALSE(c.proxies->at(0).outputPath);
    const ClipInfo &clip = *c.files[0].clip;
    EXPECT_EQ(clip.fps, 25.0);
    // Written as 2.0 in the text: a number with a zero fraction is accepted for an integer field.
    EXPECT_EQ(clip.channels, 2);
    EXPECT_FALSE(clip.cameraMake);

    // Optional facts may be absent altogether.
    QByteArray lean = kHistory;
    // Each removed text includes its trailing comma, so what remains is still valid JSON.
    for (const char *drop : {R"("manifestFormat": "mhl11",)", R"("modDate": "2024-05-01T10:00:00Z",)"})
        lean.replace(drop, "");
    auto leanCards = decodeCardRecords(lean);
    ASSERT_TRUE(leanCards) << leanCards.error().message.toStdString();
    EXPECT_FALSE(leanCards->at(0).manifestFormat);
    EXPECT_FALSE(leanCards->at(0).files[0].modDate);

    // No key of a clip is required, so an empty object and one with only unknown keys both give a
    // default clip.
    EXPECT_EQ(decodeClipInfo("{}").value(), ClipInfo());
    EXPECT_EQ(decodeClipInfo(R"({"unknown": 1})").value(), ClipInfo());
    EXPECT_TRUE(decodeCardRecords(" [ ] \n").value().empty());
}

// There is no partial result: one bad value refuses the whole array, so no card can vanish
// unnoticed from a history that is read and then saved again.
TEST(ModelsJson, RefusesTheWholeHistoryOverOneBadValue)
{
    // The last member is a part of the expected message. For a bad value it starts with the path
    // to it, so a case also proves that the refusal came from the intended place.
    struct Case { const char *from; QByteArray to; const char *where; };
    // Some rows sit just past a limit: 9223372036854775808 is one more than int64_t holds, and
    // 1e400 is too large for a double. One bad id has the usual 36 characters with a dash missing,
    // so checking the length is not enough. The NUL row passes its length of 8, since the text
    // would otherwise end before that byte. A repeated key is still checked, so the second
    // hostName fails by its type.
    const Case cases[] = {
        // required keys missing or null
        {R"("kind": "video",)", "", "[0].files[0].kind: 缺失"},
        {R"("hostName": "cart",)", "", "[0].hostName: 缺失"},
        {R"("strictVerify": false,)", "", "[0].strictVerify: 缺失"},
        {R"("mhlFiles": [],)", R"("mhlFiles": null,)", "[0].mhlFiles: 为 null"},
        {R"("layoutHash": "00112233aabbccdd",)", "", "[0].fingerprint.layoutHash: 缺失"},
        {R"("status": "cancelled",)", "", "[0].proxies[0].status: 缺失"},
        // wrong JSON types
        {R"("size": 10,)", R"("size": "10",)", "[0].files[0].size: 不是数字"},
        {R"("strictVerify": false)", R"("strictVerify": 0)", "[0].strictVerify: 不是布尔值"},
        {R"("destinations": ["/d1/A001"])", R"("destinations": "/d1/A001")", "[0].destinations: 不是数组"},
        {R"("destinations": ["/d1/A001"])", R"("destinations": ["/d1/A001", 7])", "[0].destinations[1]: 不是字符串"},
        {R"("clip": {)", R"("clip": [], "x": {)", "[0].files[0].clip: 不是对象"},
        {R"("fps": 25)", R"("fps": "25")", "[0].files[0].clip.fps: 不是数字"},
        {R"("cameraMake": null)", R"("cameraMake": false)", "[0].files[0].clip.cameraMake: 不是字符串"},
        // numbers that don't fit
        {R"("size": 10,)", R"("size": 1.5,)", "[0].files[0].size: 不是整数"},
        {R"("size": 10,)", R"("size": 18446744073709551616,)", "[0].files[0].size: 整数超出范围"},
        {R"("size": 10,)", R"("size": 9223372036854775808,)", "[0].files[0].size: 整数超出范围"},
        {R"("size": 10,)", R"("size": -9.3e18,)", "[0].files[0].size: 整数超出范围"},
        {R"("width": 1920)", R"("width": 1e300)", "[0].files[0].clip.width: 整数超出范围"},
        {R"("size": 10,)", R"("size": 1e400,)", "数字太大"},
        {R"("fps": 25)", R"("fps": NaN)", "不是有效的值"},
        // texts that don't parse
        {R"("id": "6f9619ff-8b86-d011-b42d-00c04fc964ff")", R"("id": "{6f9619ff-8b86-d011-b42d-00c04fc964ff}")",
         "[0].id: 不是格式正确的 UUID"},
        {R"("id": "6f9619ff-8b86-d011-b42d-00c04fc964ff")", R"("id": "6f9619ff8b86-d011-b42d-00c04fc964ff0")",
         "[0].id: 不是格式正确的 UUID"},
        {R"("volumeUUID": null)", R"("volumeUUID": "")", "[0].fingerprint.volumeUUID: 不是格式正确的 UUID"},
        {R"("start": "2024-05-01T10:20:30Z")", R"("start": "2024-05-01T10:20:30.000Z")", "[0].start: 不是格式正确的日期"},
        {R"("modDate": "2024-05-01T10:00:00Z")", R"("modDate": 1714557600)", "[0].files[0].modDate: 不是字符串"},
        {R"("status": "verified")", R"("status": "Verified")", "[0].files[0].status: 是无法识别的值"},
        {R"("kind": "video")", R"("kind": "")", "[0].files[0].kind: 是无法识别的值"},
        {R"("manifestFormat": "mhl11")", R"("manifestFormat": "mhl")", "[0].manifestFormat: 是无法识别的值"},
        {R"("preset": "h2641080p")", R"("preset": "H2641080p")", "[0].proxies[0].preset: 是无法识别的值"},
        {R"({"md5": )", R"({"sha256": "x", "md5": )", "[0].files[0].additionalHashes: 是无法识别的哈希算法"},
        {R"({"md5": "d41d8cd98f00b204e9800998ecf8427e"})", R"({"md5": 5})", "[0].files[0].additionalHashes.md5: 不是字符串"},
        // broken text
        {R"("cardName": "A001")", "\"cardName\": \"A\xff\"", "不是有效的 UTF-8 编码"},
        {R"("cardName": "A001")", "\"cardName\": \"\xc0\xaf" "A\"", "不是有效的 UTF-8 编码"},
        {R"("cardName": "A001")", "\"cardName\": \"\xed\xa0\x80\"", "不是有效的 UTF-8 编码"},
        {R"("cardName": "A001")", R"("cardName": "\ud800")", "代理码点不成对"},
        {R"("cardName": "A001")", R"("cardName": "\udc00")", "[0].cardName: "},
        {R"("cardName": "A001")", "\"cardName\": \"A\tB\"", "无效的转义字符"},
        {"]]]}\n}]", QByteArray("]]]}\n}]\0", 8), "含有 NUL 字节"},
        {"]]]}\n}]", "]]]}\n}][]", "第一个值之后还有别的内容"},
        {"]]]}\n}]", "]]]}\n}, {\"id\": 1}]", "[1].id: 不是字符串"},
        {"]]]}\n}]", "]]]}\n}, []]", "[1]: 不是对象"},
        {"]]]}\n}]", "]]]}\n}", "数组元素之后缺少逗号或 ]"},
        {"]]]}\n}]", "]]]}\n}],", "第一个值之后还有别的内容"},
        {R"("hostName": "cart")", R"("hostName": "cart", "hostName": 1)", "[0].hostName: 不是字符串"},
    };
    for (const Case &c : cases) {
        const QByteArray text = mutated(c.from, c.to);
        // Shows up to 120 bytes, starting 20 before the edit, to identify the row. Near the start
        // of the text the position is negative, and mid() then returns a shorter piece.
        SCOPED_TRACE(text.mid(kHistory.indexOf(c.from) - 20, 120).toStdString());
        auto cards = decodeCardRecords(text);
        ASSERT_FALSE(cards);
        EXPECT_EQ(cards.error().kind, OffloadError::Kind::invalid);
        EXPECT_TRUE(cards.error().message.contains(QString::fromUtf8(c.where))) << cards.error().message.toStdString();
    }
}

// Input of this kind must come back as an error, never as a crash or an endless loop.
TEST(ModelsJson, SurvivesHostileShapes)
{
    // A parser that recurses once per bracket without a limit would run out of stack at this
    // depth.
    const QByteArray deep(100000, '[');
    const QByteArray deepClosed = QByteArray(100000, '[') + QByteArray(100000, ']');
    // Values of unknown keys are normally skipped, so here the depth is what gets the text
    // refused. Skipping must obey the limit as well.
    const QByteArray deepInside = "[{\"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}]";
    struct Case { const char *name; QByteArray text; };
    const Case cases[] = {
        {"empty", ""},
        {"deep open", deep},
        {"deep closed", deepClosed},
        {"deep in an unknown key", deepInside},
        {"truncated", kHistory.left(kHistory.size() / 2)},
        {"top-level object", "{}"},
        {"array of numbers", "[1]"},
        {"array of nulls", "[null]"},
        {"byte order mark", "\xef\xbb\xbf[]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto cards = decodeCardRecords(c.text);
        EXPECT_FALSE(cards);
    }
    // A single record must be an object at the top level, just as a history must be an array.
    EXPECT_FALSE(decodeFileRecord("[]"));
    EXPECT_FALSE(decodeProxyRecord(R"({"sourcePath": "/a", "preset": "h264720p", "status": "done"})"));
    // Differs from the refused text above in having a known status. The unknown key "x" is
    // ignored, and a generated proxy is accepted without an output path.
    EXPECT_TRUE(decodeProxyRecord(R"({"sourcePath": "/a", "preset": "h264720p", "status": "generated", "x": 1})"));
}
