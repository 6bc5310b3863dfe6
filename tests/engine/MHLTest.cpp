/*
 * Checks the MHL 1.1 manifests that are written for a copied card. Most tests build a CardRecord
 * with record() and file(), then either compare the text from MHL::document or let MHL::write
 * create a file in a temporary folder. Independent tools judge the result where they can: xmllint,
 * xxhsum, date and the project's own ManifestReader. A replacement fsync notes which files were
 * flushed, so that wasSynced can ask later. The locale test changes process-wide settings and must
 * restore them before any check that can leave the test.
 */
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "CommaLocale.h"
#include "FileSizeLimit.h"
#include "MHL.h"
#include "ManifestCheck.h"
#include "ManifestReader.h"
#include "PlatformFiles.h"
#include "QtTestValues.h"
#include "TestFiles.h"
#include "TimeZoneScope.h"
#include "XXHash64.h"

using namespace ManifestCheck;

// Every fsync of this process, by the inode it reached: the manifest and its folder must be
// among them before write() returns.
namespace {
// fsync can be called from any thread, so the list is guarded on both the writing and the reading
// side.
std::mutex g_syncedLock;
// Inode numbers are unique only within one file system, so the device is stored with them.
std::vector<std::pair<dev_t, ino_t>> g_synced;
}
// A definition in the test program comes before the C library's in dynamic symbol lookup, so calls
// from the code under test land here. C linkage keeps the name unmangled, without which nothing
// would be intercepted.
extern "C" int fsync(int fd)
{
    using Fn = int (*)(int);
    // RTLD_NEXT skips this definition and finds the next one; a plain lookup by name would return
    // this function and recurse. The static is initialised once, even when threads race.
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    struct stat st;
    // The descriptor has no path, so the file is identified by what fstat says. An entry records
    // that fsync was called, not that it succeeded; if fstat fails, the call is just passed on.
    if (fstat(fd, &st) == 0) {
        std::lock_guard<std::mutex> g(g_syncedLock);
        g_synced.emplace_back(st.st_dev, st.st_ino);
    }
    return real(fd);
}

namespace {

// Matches by device and inode, so it doesn't matter how the code under test opened the file. The
// path must still exist at the time of asking; otherwise the answer is false.
bool wasSynced(const QString &path)
{
    struct stat st;
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    std::lock_guard<std::mutex> g(g_syncedLock);
    return std::find(g_synced.begin(), g_synced.end(), std::make_pair(st.st_dev, st.st_ino)) != g_synced.end();
}

// The path is read as UTF-8, as some tests use names beyond ASCII, while digests are plain ASCII
// hex. The modification date and the additional hashes stay unset unless a test fills them in.
FileRecord file(const char *path, int64_t size, const char *hash, FileStatus status = FileStatus::verified)
{
    FileRecord f;
    f.relPath = QString::fromUtf8(path);
    f.size = size;
    f.hash = QString::fromLatin1(hash);
    f.status = status;
    return f;
}

// Fixed times make the output repeatable. The end time matters twice: it goes into the manifest's
// file name and into the hashdate of each entry. The host name contains & and < so that escaping
// in the header is tested as well.
CardRecord record(std::vector<FileRecord> files)
{
    CardRecord r;
    r.cardName = QStringLiteral("A001");
    r.start = utc("2024-05-01T09:30:00Z");
    r.end = utc("2024-05-01T10:45:07Z");
    r.hostName = QStringLiteral("Cart & Co <2>");
    r.files = std::move(files);
    return r;
}

// The local time of a date as `date` prints it: an independent reading of the local zone.
QString dateCommand(const QDateTime &t, const char *format)
{
    // The @ form passes seconds since the epoch, which are free of any zone, so the conversion to
    // local time is left wholly to the date command.
    const ToolRun r = runTool(QStringLiteral("date"), {QStringLiteral("-d"), QStringLiteral("@%1").arg(t.toSecsSinceEpoch()),
                                                      QString::fromLatin1(format)});
    return QString::fromUtf8(r.out).trimmed();
}

// Tied to the values in record() and to the names "Ann <DIT>" and "ann" passed to MHL::document;
// change them together, as the text is compared byte for byte.
const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<hashlist version=\"1.1\">\n"
    "  <creatorinfo>\n"
    "    <name>Ann &lt;DIT&gt;</name>\n"
    "    <username>ann</username>\n"
    "    <hostname>Cart &amp; Co &lt;2&gt;</hostname>\n"
    "    <tool>ZELK</tool>\n"
    "    <startdate>2024-05-01T09:30:00Z</startdate>\n"
    "    <finishdate>2024-05-01T10:45:07Z</finishdate>\n"
    "  </creatorinfo>\n";

} // namespace

TEST(MHL, DocumentListsEveryFileThatDidNotFailInRecordOrder)
{
    // The size is above 2^32: cut to 32 bits, it would be written as 705032704.
    FileRecord clip = file("Clips/A001C001.mov", 5000000000, "0123456789abcdef");
    clip.modDate = utc("2024-04-30T23:59:59Z");
    // Inserted SHA-1 first: MD5 is still written first.
    clip.additionalHashes = std::map<AdditionalHashAlgorithm, QString>{
        {AdditionalHashAlgorithm::sha1, QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709")},
        {AdditionalHashAlgorithm::md5, QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")}};
    // Has no modification date, so its entry must lack that element altogether instead of carrying
    // an empty one. Files that were already there and verified are listed like copied ones.
    FileRecord existing = file("Clips/A001C002.mov", 12, "fedcba9876543210", FileStatus::verifiedExisting);
    existing.additionalHashes = std::map<AdditionalHashAlgorithm, QString>{
        {AdditionalHashAlgorithm::sha1, QStringLiteral("0000000000000000000000000000000000000001")}};
    // Placed second in the record below, so the test also shows that leaving it out doesn't
    // disturb the order of the others.
    FileRecord failed = file("Clips/A001C003.mov", 7, "", FileStatus::failed);
    failed.error = QStringLiteral("A001C003.mov：读取失败");
    // An empty file is still listed, with size 0 and the XXH64 digest of no input.
    FileRecord empty = file("empty.txt", 0, "ef46db3751d8e999");

    auto doc = MHL::document(record({clip, failed, existing, empty}), QStringLiteral("Ann <DIT>"), QStringLiteral("ann"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(QString::fromUtf8(*doc).toStdString(),
              std::string(kHeader) +
                  "  <hash>\n"
                  "    <file>Clips/A001C001.mov</file>\n"
                  "    <size>5000000000</size>\n"
                  "    <lastmodificationdate>2024-04-30T23:59:59Z</lastmodificationdate>\n"
                  "    <xxhash64be>0123456789abcdef</xxhash64be>\n"
                  "    <md5>d41d8cd98f00b204e9800998ecf8427e</md5>\n"
                  "    <sha1>da39a3ee5e6b4b0d3255bfef95601890afd80709</sha1>\n"
                  "    <hashdate>2024-05-01T10:45:07Z</hashdate>\n"
                  "  </hash>\n"
                  "  <hash>\n"
                  "    <file>Clips/A001C002.mov</file>\n"
                  "    <size>12</size>\n"
                  "    <xxhash64be>fedcba9876543210</xxhash64be>\n"
                  "    <sha1>0000000000000000000000000000000000000001</sha1>\n"
                  "    <hashdate>2024-05-01T10:45:07Z</hashdate>\n"
                  "  </hash>\n"
                  "  <hash>\n"
                  "    <file>empty.txt</file>\n"
                  "    <size>0</size>\n"
                  "    <xxhash64be>ef46db3751d8e999</xxhash64be>\n"
                  "    <hashdate>2024-05-01T10:45:07Z</hashdate>\n"
                  "  </hash>\n"
                  "</hashlist>\n");

    // No file to list, or only failed ones: the header alone.
    for (const auto &files : {std::vector<FileRecord>{}, std::vector<FileRecord>{failed}}) {
        // The list may be empty, yet the document is still produced and closed, not reported as an
        // error.
        auto headerOnly = MHL::document(record(files), QStringLiteral("Ann <DIT>"), QStringLiteral("ann"));
        ASSERT_TRUE(headerOnly);
        EXPECT_EQ(headerOnly->toStdString(), std::string(kHeader) + "</hashlist>\n");
    }
}

// Real files, hashed by us, judged by xxhsum and by the published schema.
TEST(MHL, WrittenManifestPassesTheSchemaAndAgreesWithXxhsum)
{
    QTemporaryDir tmp;
    const QString folder = tmp.path() + QStringLiteral("/A001");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Clips")));
    std::vector<FileRecord> files;
    const char *names[] = {"Clips/A001C001.mov", "Clips/A001C002.mov", "notes & <marks>.txt"};
    // Gives sizes of 1000, 1777 and 2554 bytes, each filled with its own letter, so the three
    // digests differ. The third name needs escaping.
    for (int i = 0; i < 3; ++i) {
        QByteArray content(1000 + i * 777, char('a' + i));
        writeFile(folder + QLatin1Char('/') + QString::fromUtf8(names[i]), content);
        FileRecord r = file(names[i], content.size(), "");
        r.hash = XXHash64::hex(XXHash64::hash(content));
        r.modDate = utc("2024-04-30T12:00:00Z");
        files.push_back(r);
    }
    const CardRecord card = record(files);

    // Through a search-only descriptor, the kind the run holds.
    auto folderFd = openSearchFolder(folder);
    ASSERT_TRUE(folderFd);
    // get() only lends the descriptor; folderFd stays its owner and outlives the call.
    auto url = MHL::write(card, folder, folderFd->get());
    ASSERT_TRUE(url) << url.error().message.toStdString();
    // On the drive before the card is reported: the file and the folder that names it.
    EXPECT_TRUE(wasSynced(*url));
    EXPECT_TRUE(wasSynced(folder));
    // The file name uses local time, unlike the dates inside, so the expected text comes from the
    // date command in whatever zone the machine has.
    const QString expectedName = QStringLiteral("A001_") + dateCommand(card.end, "+%Y-%m-%d_%H%M%S") + QStringLiteral(".mhl");
    EXPECT_EQ(*url, folder + QLatin1Char('/') + expectedName);
    // An empty string means that the schema check found no problems.
    EXPECT_EQ(schemaProblems(*url, QStringLiteral("MediaHashList_v1_1.nodsig.xsd")), QString());

    const QString text = QString::fromUtf8(readFile(*url));
    for (const char *name : names) {
        SCOPED_TRACE(name);
        // -H64 selects the 64-bit hash, the one stored as xxhash64be. The output line is the
        // digest, a space and the path, so the first field is what must appear in the manifest.
        const ToolRun x = runTool(QStringLiteral("xxhsum"), {QStringLiteral("-H64"), folder + QLatin1Char('/') + QString::fromUtf8(name)});
        ASSERT_EQ(x.exitCode, 0);
        const QString digest = QString::fromUtf8(x.out).section(QLatin1Char(' '), 0, 0);
        EXPECT_TRUE(text.contains(QStringLiteral("<xxhash64be>") + digest + QStringLiteral("</xxhash64be>")));
    }
    // Creator names are the account's, as the system reports them.
    const QString login = QString::fromUtf8(runTool(QStringLiteral("id"), {QStringLiteral("-un")}).out).trimmed();
    // The login passes through the same escaping as the manifest, so an account name with a
    // special character would still match.
    EXPECT_TRUE(text.contains(QStringLiteral("<username>") + MHL::escape(login) + QStringLiteral("</username>")));
}

// Each special character becomes its entity, and xmllint reads the original text back.
TEST(MHL, PathsAreEscapedSoThatXmlReadsThemBack)
{
    struct Case { const char *path; const char *written; };
    // A raw carriage return would be turned into a line feed by an XML parser, so it has to be a
    // character reference. Quotes need no entity in element text. A name that literally contains
    // &amp; must have its ampersand escaped again, or it would read back as a bare &.
    const Case cases[] = {
        {"a&b.mov", "a&amp;b.mov"},
        {"<x>.mov", "&lt;x&gt;.mov"},
        {"cr\r.mov", "cr&#xD;.mov"},
        {"lf\n.mov", "lf&#xA;.mov"},
        {"q\"'.mov", "q\"'.mov"},
        {"&amp;.mov", "&amp;amp;.mov"},
        {"tab\t Ünïcödé 素材.mov", "tab\t Ünïcödé 素材.mov"},
    };
    std::vector<FileRecord> files;
    for (const Case &c : cases)
        files.push_back(file(c.path, 1, "0123456789abcdef"));
    auto doc = MHL::document(record(files), QStringLiteral("n"), QStringLiteral("u"));
    ASSERT_TRUE(doc);
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/m.mhl");
    writeFile(path, *doc);

    // XPath positions start at 1, hence the increment before use. Case number i matches hash
    // element i because entries keep the record's order.
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ++i;
        EXPECT_TRUE(doc->contains(QByteArray("    <file>") + c.written + "</file>\n"));
        const ToolRun x = runTool(QStringLiteral("xmllint"),
                                  {QStringLiteral("--nonet"), QStringLiteral("--xpath"),
                                   QStringLiteral("string(/hashlist/hash[%1]/file)").arg(i), path});
        ASSERT_EQ(x.exitCode, 0) << x.err.toStdString();
        ASSERT_TRUE(x.out.endsWith('\n'));   // xmllint ends its answer with a line feed
        // Removes exactly the one line feed xmllint added, so white space that belongs to the path
        // would still be compared.
        EXPECT_EQ(x.out.chopped(1).toStdString(), std::string(c.path));
    }
}

// A text XML 1.0 can't carry means no manifest at all, never one that no reader can parse.
TEST(MHL, TextThatXmlCannotCarryGivesNoManifest)
{
    struct Case { const char *name; CardRecord card; };
    // A good file comes first: one bad entry must refuse the whole manifest, not just vanish from
    // an otherwise valid list.
    CardRecord controlInPath = record({file("ok.mov", 1, "0123456789abcdef"), file("bell\x07.mov", 1, "0123456789abcdef")});
    CardRecord controlInHost = record({file("ok.mov", 1, "0123456789abcdef")});
    controlInHost.hostName = QStringLiteral("cart\x1b[0m");
    CardRecord nonCharacter = record({file("ok.mov", 1, "0123456789abcdef")});
    // U+FFFE is outside the characters XML 1.0 allows, even as a reference.
    nonCharacter.files[0].relPath = QStringLiteral("x") + QChar(0xFFFE);
    CardRecord loneSurrogate = record({file("ok.mov", 1, "0123456789abcdef")});
    // Half of a surrogate pair is no character and has no valid UTF-8 form.
    loneSurrogate.files[0].relPath = QStringLiteral("x") + QChar(0xD800);
    CardRecord controlInMD5 = record({file("ok.mov", 1, "0123456789abcdef")});
    // Digest texts are checked too, not only names.
    controlInMD5.files[0].additionalHashes = std::map<AdditionalHashAlgorithm, QString>{{AdditionalHashAlgorithm::md5, QStringLiteral("\x01")}};
    const Case cases[] = {
        {"control character in a path", controlInPath},
        {"escape sequence in the host name", controlInHost},
        {"non-character U+FFFE", nonCharacter},
        {"lone surrogate", loneSurrogate},
        {"control character in an MD5 text", controlInMD5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        auto url = MHL::write(c.card, tmp.path());
        ASSERT_FALSE(url);
        EXPECT_TRUE(url.error().message.startsWith(QStringLiteral("无法写入哈希清单："))) << url.error().message.toStdString();
        // The folder must be empty, so the refusal leaves neither a finished manifest nor a
        // partial one.
        EXPECT_EQ(entryNames(tmp.path()), QStringList());
    }

    // A failed file is not listed, so its name doesn't stop the manifest.
    QTemporaryDir tmp;
    CardRecord failedOnly = record({file("ok.mov", 1, "0123456789abcdef"), file("bell\x07.mov", 1, "", FileStatus::failed)});
    auto url = MHL::write(failedOnly, tmp.path());
    ASSERT_TRUE(url) << url.error().message.toStdString();
    // With --noout xmllint only parses, and exit code 0 means that the file is well-formed.
    EXPECT_EQ(runTool(QStringLiteral("xmllint"), {QStringLiteral("--nonet"), QStringLiteral("--noout"), *url}).exitCode, 0);
}

TEST(MHL, TakenNamesMoveOnToTheNextCounter)
{
    const CardRecord card = record({file("a.mov", 1, "0123456789abcdef")});
    // Cuts off the four characters of ".mhl", which leaves the stem that counters are appended to.
    const QString base = MHL::fileName(card, 1).chopped(4);

    QTemporaryDir tmp;
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        auto url = MHL::write(card, tmp.path());
        ASSERT_TRUE(url);
        names << QFileInfo(*url).fileName();
    }
    // Counter 1 adds nothing to the name; the second manifest is the first to carry a number, -2.
    EXPECT_EQ(names, QStringList({base + QStringLiteral(".mhl"), base + QStringLiteral("-2.mhl"), base + QStringLiteral("-3.mhl")}));
    // Earlier manifests are untouched.
    EXPECT_EQ(readFile(tmp.path() + QLatin1Char('/') + names[0]), readFile(tmp.path() + QLatin1Char('/') + names[2]));

    struct Taken { const char *kind; std::function<void(const QString &)> make; };
    // None of these is a regular file, but each takes the name. A test for existence that follows
    // links would call the dangling one free, and opening a fifo for writing can block until a
    // reader comes.
    const Taken taken[] = {
        {"folder", [](const QString &p) { QDir().mkpath(p); }},
        {"dangling symbolic link", [](const QString &p) { QFile::link(QStringLiteral("/nonexistent/target"), p); }},
        {"fifo", [](const QString &p) { mkfifo(QFile::encodeName(p).constData(), 0644); }},
    };
    for (const Taken &t : taken) {
        SCOPED_TRACE(t.kind);
        QTemporaryDir dir;
        t.make(dir.path() + QLatin1Char('/') + base + QStringLiteral(".mhl"));
        auto url = MHL::write(card, dir.path());
        ASSERT_TRUE(url) << url.error().message.toStdString();
        EXPECT_EQ(QFileInfo(*url).fileName(), base + QStringLiteral("-2.mhl"));
        // The entry that took the name and the new manifest, with no temporary file beside them.
        EXPECT_EQ(entryNames(dir.path()).size(), 2);
    }
}

// File name in local time, every date in UTC: ASCII digits and the Gregorian calendar under a
// comma-decimal C locale, an Arabic Qt locale and a zone nine hours east.
TEST(MHL, NamesAndDatesDoNotDependOnTheLocale)
{
    const QString why = useCommaDecimalLocale();
    if (!why.isEmpty()) {
        // GTEST_SKIP returns from the test, so the default locale has to be back first or later
        // tests would inherit a half-made change.
        restoreDefaultLocale();
        GTEST_SKIP() << why.toStdString();
    }
    // With this default, Qt's locale-aware formatting would write Arabic-Indic digits.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    // POSIX zone strings count west as positive, so -9 means nine hours ahead of UTC.
    TimeZoneScope tz("JST-9");
    CardRecord card = record({file("a.mov", 1, "0123456789abcdef")});
    // Nine hours on, 23:30:05 becomes 08:30:05 of the next day, so day, month and year all differ
    // between the file name and the finishdate.
    card.end = utc("2024-12-31T23:30:05Z");
    card.files[0].modDate = utc("2024-02-29T01:02:03Z");
    const QString name = MHL::fileName(card, 1);
    auto doc = MHL::document(card, QStringLiteral("n"), QStringLiteral("u"));
    // Both texts are made by now. Restoring before the checks matters because a failed ASSERT_TRUE
    // leaves the test at once.
    restoreDefaultLocale();

    EXPECT_EQ(name, QStringLiteral("A001_2025-01-01_083005.mhl"));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->contains("<finishdate>2024-12-31T23:30:05Z</finishdate>"));
    EXPECT_TRUE(doc->contains("<lastmodificationdate>2024-02-29T01:02:03Z</lastmodificationdate>"));
}

TEST(MHL, FailuresLeaveNoManifestAndSayWhy)
{
    const CardRecord card = record({file("a.mov", 1, "0123456789abcdef")});
    QTemporaryDir tmp;

    // A full drive: the partly written manifest is removed.
    {
        // The write runs into the limit and ends with EFBIG. The block confines the limit to this
        // one case, so the next writes fail for their own reasons.
        FileSizeLimit limit(64);
        auto full = MHL::write(card, tmp.path());
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error().message, QStringLiteral("无法写入哈希清单：") + systemErrorText(EFBIG));
    }
    EXPECT_EQ(entryNames(tmp.path()), QStringList());

    // Without a descriptor write() opens the folder itself, so a missing one is reported as a
    // failure to open, with a different text from a failure to create.
    auto missing = MHL::write(card, tmp.path() + QStringLiteral("/gone"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, QStringLiteral("无法打开哈希清单目录：") + systemErrorText(ENOENT));

    // Creation fails for another reason than a taken name: no counter, no retry.
    const QString plain = tmp.path() + QStringLiteral("/plain");
    QFile(plain).open(QIODevice::WriteOnly);
    // A descriptor of a regular file passed as the folder gets past the opening step. Creating a
    // name relative to it then fails with ENOTDIR, which is not a taken name.
    UniqueFd notFolder(open(QFile::encodeName(plain).constData(), O_RDONLY));
    auto create = MHL::write(card, plain, notFolder.get());
    ASSERT_FALSE(create);
    EXPECT_EQ(create.error().message, QStringLiteral("无法创建哈希清单：") + systemErrorText(ENOTDIR));
}

// What the verifier will later read: every listed file with its size and digests, texts
// exactly as recorded, failed files absent.
TEST(MHL, ManifestReaderReadsBackWhatWasWritten)
{
    // Combines the hard cases: markup characters, a carriage return, a line feed, quotes and a
    // size of 0.
    FileRecord odd = file("a&b <c>\r\n\"d\".mov", 0, "0123456789abcdef");
    odd.additionalHashes = std::map<AdditionalHashAlgorithm, QString>{
        {AdditionalHashAlgorithm::md5, QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")},
        {AdditionalHashAlgorithm::sha1, QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709")}};
    const CardRecord card = record({odd, file("x/failed.mov", 3, "", FileStatus::failed), file("x/y.mov", 42, "fedcba9876543210")});
    auto doc = MHL::document(card, QStringLiteral("n"), QStringLiteral("u"));
    ASSERT_TRUE(doc);
    auto entries = ManifestReader::entries(*doc, ManifestFormat::mhl11);
    ASSERT_TRUE(entries) << entries.error().message.toStdString();
    using A = ManifestReader::Algorithm;
    // Digests are expected in the order written: XXH64, MD5, SHA-1. The failed file between the
    // two others is absent and leaves no gap.
    const std::vector<ManifestReader::Entry> expected = {
        {odd.relPath, 0, {{A::xxHash64BE, odd.hash}, {A::md5, odd.additionalHashes->at(AdditionalHashAlgorithm::md5)},
                          {A::sha1, odd.additionalHashes->at(AdditionalHashAlgorithm::sha1)}}, {}},
        {QStringLiteral("x/y.mov"), 42, {{A::xxHash64BE, QStringLiteral("fedcba9876543210")}}, {}},
    };
    EXPECT_EQ(*entries, expected);
}
