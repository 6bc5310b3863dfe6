#include "ManifestReader.h"

#include "ExternalTools.h"
#include "FileHashes.h"
#include "TestFiles.h"
#include "XXHash64.h"
#include "SharedFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace ManifestReader;
using Alg = ManifestReader::Algorithm;

namespace {
const QString kFixtures = sharedPath(QStringLiteral("fixtures/manifests/"));

QString errorOf(const Result<std::vector<Entry>> &r)
{
    return r.ok() ? QStringLiteral("<ok>") : r.error().message;
}

struct Fd {
    int fd;
    explicit Fd(const QString &path) : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Fd() { if (fd >= 0) ::close(fd); }
};

QByteArray mhl11(const QByteArray &hashes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"1.1\">\n" + hashes + "</hashlist>\n";
}

QByteArray asc(const QByteArray &hashes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
           "<hashes>\n" + hashes + "</hashes>\n</hashlist>\n";
}

const QByteArray kX = "0123456789abcdef";   // a well-formed xxHash64 text
const QByteArray kC4 = "c4" + QByteArray(88, '1');

// The digest the manifest should hold for these bytes, computed independently of it.
QString digestOf(const QByteArray &data, Alg alg)
{
    FileHashes h({AdditionalHashAlgorithm::md5, AdditionalHashAlgorithm::sha1});
    h.update(data.constData(), size_t(data.size()));
    switch (alg) {
    case Alg::xxHash64BE: return XXHash64::hex(h.xxHash.digest());
    case Alg::xxHash64LE: return XXHash64::swappedHex(h.xxHash.digest());
    case Alg::md5: return h.additional().at(AdditionalHashAlgorithm::md5);
    case Alg::sha1: return h.additional().at(AdditionalHashAlgorithm::sha1);
    case Alg::c4: break;
    }
    return {};
}
} // namespace

// Manifests other tools wrote, with their media beside them: every entry is read, and every
// digest the reader returns matches the file it names (which proves the byte order of both
// xxHash64 forms on real data).
TEST(ManifestReader, ReadsOtherToolsManifestsAndTheirDigestsMatchTheMedia)
{
    SKIP_WITHOUT_SHARED(QStringLiteral("fixtures/manifests"));
    struct Case { const char *manifest, *root; ManifestFormat format; size_t entries; };
    const Case cases[] = {
        {"mhl-tool-generated/A003R3EF/A003R3EF_2026-12-14_134820.mhl", "mhl-tool-generated/A003R3EF", ManifestFormat::mhl11, 5},
        {"mhl-tool-generated/A003R3EF/A003R3EF_2026-12-14_134924.mhl", "mhl-tool-generated/A003R3EF", ManifestFormat::mhl11, 6},
        {"mhl-tool-generated/A004R4GH/A004R4GH_2026-12-14_134932.mhl", "mhl-tool-generated/A004R4GH", ManifestFormat::mhl11, 3},
        {"ascmhl-ref-generated/multi-hash/A001R1AB/ascmhl/0002_A001R1AB_2026-12-14_134735Z.mhl", "ascmhl-ref-generated/multi-hash/A001R1AB", ManifestFormat::ascMHL, 5},
        {"ascmhl-ref-generated/multi-hash/A001R1AB/ascmhl/0004_A001R1AB_2026-12-14_134738Z.mhl", "ascmhl-ref-generated/multi-hash/A001R1AB", ManifestFormat::ascMHL, 5},
        {"ascmitc-mhl/scenarios/scenario_03/file_server/A002R2EC/ascmhl/0002_A002R2EC_2020-01-17_143000Z.mhl", "ascmitc-mhl/scenarios/scenario_03/file_server/A002R2EC", ManifestFormat::ascMHL, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.manifest);
        const auto list = entries(readFile(kFixtures + c.manifest), c.format);
        ASSERT_TRUE(list.ok()) << errorOf(list).toStdString();
        EXPECT_EQ(list->size(), c.entries);
        for (const Entry &e : *list) {
            SCOPED_TRACE(e.path.toStdString());
            const QString path = kFixtures + c.root + u'/' + e.path;
            ASSERT_TRUE(QFile::exists(path));
            const QByteArray data = readFile(path);
            if (e.size) {
                EXPECT_EQ(*e.size, data.size());
            }
            for (const auto &[alg, value] : e.hashes) {
                if (alg == Alg::c4) {
                    EXPECT_EQ(value.size(), 90);
                } else {
                    EXPECT_EQ(value, digestOf(data, alg)) << rawValue(alg).toStdString();
                }
            }
        }
    }
}

// Another tool's history in which the second generation records the altered sidecar with
// action="failed": that value is what the file holds now, so offering it as expected would
// verify the altered file.
TEST(ManifestReader, KeepsDigestsRecordedAsFailedApart)
{
    SKIP_WITHOUT_SHARED(QStringLiteral("fixtures/manifests"));
    const QString set = kFixtures + "ascmitc-mhl/scenarios/scenario_04/file_server/A002R2EC/";
    const auto second = entries(readFile(set + "ascmhl/0002_A002R2EC_2020-01-17_143000Z.mhl"), ManifestFormat::ascMHL);
    ASSERT_TRUE(second.ok()) << errorOf(second).toStdString();
    ASSERT_EQ(second->size(), 3u);
    const Entry &sidecar = (*second)[2];
    EXPECT_EQ(sidecar.path, "Sidecar.txt");
    EXPECT_TRUE(sidecar.hashes.empty());
    EXPECT_EQ(sidecar.failedHashes, (std::map<Alg, QString>{{Alg::xxHash64BE, "70d2cf31aaa3eac4"}}));
    EXPECT_EQ(digestOf(readFile(set + "Sidecar.txt"), Alg::xxHash64BE), "70d2cf31aaa3eac4");
    for (const Entry &clip : {(*second)[0], (*second)[1]}) {
        EXPECT_FALSE(clip.recordsFailure()) << clip.path.toStdString();
        EXPECT_EQ(clip.hashes.at(Alg::xxHash64BE), digestOf(readFile(set + clip.path), Alg::xxHash64BE));
    }

    // The schema's own example marks its sidecar failed too.
    const auto example = entries(readFile(kFixtures + "ascmitc-mhl/xsd-example/0001_TEST01_2019-10-11_155603.mhl"), ManifestFormat::ascMHL);
    ASSERT_TRUE(example.ok()) << errorOf(example).toStdString();
    std::vector<QString> failed;
    for (const Entry &e : *example)
        if (e.recordsFailure())
            failed.push_back(e.path);
    EXPECT_EQ(failed, std::vector<QString>{"Sidecar.txt"});
}

// Manifests without media: what each tool's quirks turn into.
TEST(ManifestReader, ReadsQuirksOfOtherTools)
{
    SKIP_WITHOUT_SHARED(QStringLiteral("fixtures/manifests"));
    // OffShoot writes both byte orders in one entry.
    auto offshoot = entries(readFile(kFixtures + "mhl-suite/offshoot_legacymhl.mhl"), ManifestFormat::mhl11);
    ASSERT_TRUE(offshoot.ok()) << errorOf(offshoot).toStdString();
    for (const Entry &e : *offshoot) {
        ASSERT_TRUE(e.hashes.contains(Alg::xxHash64BE) && e.hashes.contains(Alg::xxHash64LE));
        bool ok = false;
        EXPECT_EQ(XXHash64::swappedHex(e.hashes.at(Alg::xxHash64BE).toULongLong(&ok, 16)), e.hashes.at(Alg::xxHash64LE));
    }

    // Silverstack leaves out the size of one file; sizes above 4 GiB survive.
    auto silverstack = entries(readFile(kFixtures + "mhl-suite/silverstack_ascmhl_example.mhl"), ManifestFormat::ascMHL);
    ASSERT_TRUE(silverstack.ok()) << errorOf(silverstack).toStdString();
    bool sawMissingSize = false, sawHuge = false;
    for (const Entry &e : *silverstack) {
        sawMissingSize |= e.path == u"SONY/SONYCARD.IND" && !e.size;
        sawHuge |= e.size && *e.size > (int64_t(1) << 32);
    }
    EXPECT_TRUE(sawMissingSize);

    // Every other tool's well-formed file reads in its own format; directory hashes are not files.
    const char *const mhlFiles[] = {"ocopy_legacymhl.mhl", "ocopy_legacymhl_example.mhl", "offshoot_classicmhl_example.mhl",
                                    "shotputpro_legacymhl.mhl", "shotputpro_legacymhl_example.mhl", "silverstack_legacymhl_example.mhl"};
    const char *const ascFiles[] = {"ocopy_ascmhl.mhl", "ocopy_ascmhl_example.mhl", "shotputpro_ascmhl.mhl", "shotputpro_ascmhl_example.mhl"};
    for (const char *f : mhlFiles) {
        const auto r = entries(readFile(kFixtures + "mhl-suite/" + f), ManifestFormat::mhl11);
        EXPECT_TRUE(r.ok()) << f << ": " << errorOf(r).toStdString();
        for (const Entry &e : r.ok() ? *r : std::vector<Entry>())
            sawHuge |= e.size && *e.size > (int64_t(1) << 32);
    }
    for (const char *f : ascFiles) {
        const auto r = entries(readFile(kFixtures + "mhl-suite/" + f), ManifestFormat::ascMHL);
        EXPECT_TRUE(r.ok()) << f << ": " << errorOf(r).toStdString();
    }
    EXPECT_TRUE(sawHuge);
    const auto shotput = entries(readFile(kFixtures + "mhl-suite/shotputpro_ascmhl.mhl"), ManifestFormat::ascMHL);
    ASSERT_TRUE(shotput.ok());
    EXPECT_EQ(shotput->size(), 13u);
}

TEST(ManifestReader, RefusesOtherToolsManifestsItCannotTrust)
{
    SKIP_WITHOUT_SHARED(QStringLiteral("fixtures/manifests"));
    struct Case { const char *file; ManifestFormat format; const char *messageStart; };
    const Case cases[] = {
        // MHL 1.0 is not 1.1, however well its hashes would check.
        {"pomfort-mhl-tool/mhl_verify_xxhash64be/xxhash64be.mhl", ManifestFormat::mhl11, "不支持的 MHL 清单格式或版本"},
        {"pomfort-mhl-tool/charsets/aux_files_utf-8_unixln_mixed_2012-12-14_165427.mhl", ManifestFormat::mhl11, "不支持的 MHL 清单格式或版本"},
        // UTF-16 without a byte-order mark can't be decoded.
        {"pomfort-mhl-tool/charsets/aux_files_utf-16be_winln_mixed_2012-12-14_165427.mhl", ManifestFormat::mhl11, "无法解析哈希清单："},
        // Each format read as the other.
        {"mhl-suite/ocopy_ascmhl.mhl", ManifestFormat::mhl11, "不支持的 MHL 清单格式或版本"},
        {"mhl-suite/ocopy_legacymhl.mhl", ManifestFormat::ascMHL, "不支持的 MHL 清单格式或版本"},
        // A chain is not a hash list.
        {"ascmhl-ref-generated/multi-hash/A001R1AB/ascmhl/ascmhl_chain.xml", ManifestFormat::ascMHL, "不支持的 MHL 清单格式或版本"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray data = readFile(kFixtures + c.file);
        ASSERT_FALSE(data.isEmpty());
        const auto r = entries(data, c.format);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, OffloadError::Kind::invalid);
        EXPECT_TRUE(r.error().message.startsWith(QString::fromUtf8(c.messageStart))) << r.error().message.toStdString();
    }
}

// The entry rules, one small hand-written list per row; the expected text is the whole error
// message, or "<ok>" with the entries checked by `check`.
TEST(ManifestReader, EntryRules)
{
    using Check = std::function<void(const std::vector<Entry> &)>;
    struct Case { const char *name; ManifestFormat format; QByteArray xml; const char *error; Check check; };
    const auto one = [](const char *path, std::optional<int64_t> size, std::map<Alg, QString> hashes,
                        std::map<Alg, QString> failed = {}) -> Check {
        return [=](const std::vector<Entry> &list) {
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0], (Entry{QString::fromUtf8(path), size, hashes, failed}));
        };
    };
    const QByteArray kMd5 = QByteArray(32, 'a');
    const auto m = ManifestFormat::mhl11;
    const auto a = ManifestFormat::ascMHL;
    const Case cases[] = {
        {"mhl xxhash64 is little-endian", m, mhl11("<hash><file>a.mov</file><size>3</size><xxhash64>" + kX + "</xxhash64></hash>"),
         nullptr, one("a.mov", 3, {{Alg::xxHash64LE, kX}})},
        {"mhl xxhash64be is canonical", m, mhl11("<hash><file>a.mov</file><xxhash64be>" + kX + "</xxhash64be></hash>"),
         nullptr, one("a.mov", std::nullopt, {{Alg::xxHash64BE, kX}})},
        {"asc xxh64 is canonical, upper case lowered", a, asc("<hash><path size=\"0\">a</path><xxh64>0123456789ABCDEF</xxh64></hash>"),
         nullptr, one("a", 0, {{Alg::xxHash64BE, kX}})},
        {"later element of one algorithm wins", a, asc("<hash><path>a</path><xxh64>" + kX + "</xxh64><xxh64be>ffffffffffffffff</xxh64be></hash>"),
         nullptr, one("a", std::nullopt, {{Alg::xxHash64BE, "ffffffffffffffff"}})},
        {"md5 sha1 c4 and unknown kinds", a,
         asc("<hash><path>a</path><xxh128>00</xxh128><md5>" + QByteArray(32, 'A') + "</md5><sha1>\n " + QByteArray(40, 'b') +
             " \n</sha1><c4>" + kC4 + "</c4></hash>"),
         nullptr, one("a", std::nullopt, {{Alg::md5, QString(32, u'a')}, {Alg::sha1, QString(40, u'b')}, {Alg::c4, QString::fromLatin1(kC4)}})},
        {"size with white space, path with white space kept", m,
         mhl11("<hash><file> a b </file><size>\n 42 \n</size><md5>" + QByteArray(32, '0') + "</md5></hash>"),
         nullptr, one(" a b ", 42, {{Alg::md5, QString(32, u'0')}})},
        {"escaped and CDATA text", m, mhl11("<hash><file>x &amp; <![CDATA[y<z]]></file><xxhash64be>" + kX + "</xxhash64be></hash>"),
         nullptr, one("x & y<z", std::nullopt, {{Alg::xxHash64BE, kX}})},
        {"asc directories skipped", a,
         asc("<hash><path>.</path><xxh64>" + kX + "</xxh64></hash><hash><path>Clips/</path><xxh64>" + kX +
             "</xxh64></hash><hash><path type=\"directory\">Clips</path><xxh64>" + kX +
             "</xxh64></hash><directoryhash><path>Clips</path></directoryhash>"),
         nullptr, [](const std::vector<Entry> &l) { EXPECT_TRUE(l.empty()); }},
        {"no hash elements", m, mhl11(""), nullptr, [](const std::vector<Entry> &l) { EXPECT_TRUE(l.empty()); }},
        // A digest recorded as failed is what a failed check found: kept apart, never expected.
        {"asc failed digest is not expected", a, asc("<hash><path size=\"60\">a</path><xxh64 action=\"failed\">" + kX + "</xxh64></hash>"),
         nullptr, one("a", 60, {}, {{Alg::xxHash64BE, kX}})},
        {"asc failed md5 beside a verified xxh64", a,
         asc("<hash><path>a</path><md5 action=\" FAILED \">" + kMd5 + "</md5><xxh64 action=\"verified\">" + kX + "</xxh64></hash>"),
         nullptr, one("a", std::nullopt, {{Alg::xxHash64BE, kX}}, {{Alg::md5, QString::fromLatin1(kMd5)}})},
        {"asc failure record is not undone by a later element", a,
         asc("<hash><path>a</path><xxh64 action=\"failed\">" + kX + "</xxh64><xxh64be action=\"original\">ffffffffffffffff</xxh64be></hash>"),
         nullptr, one("a", std::nullopt, {}, {{Alg::xxHash64BE, kX}})},
        {"asc failure record takes back an earlier element", a,
         asc("<hash><path>a</path><xxh64 action=\"original\">ffffffffffffffff</xxh64><xxh64be action=\"failed\">" + kX + "</xxh64be></hash>"),
         nullptr, one("a", std::nullopt, {}, {{Alg::xxHash64BE, kX}})},
        {"mhl 1.1 has no actions", m, mhl11("<hash><file>a</file><xxhash64be action=\"failed\">" + kX + "</xxhash64be></hash>"),
         nullptr, one("a", std::nullopt, {{Alg::xxHash64BE, kX}})},
        {"asc failed digest still checked for form", a, asc("<hash><path>a</path><xxh64 action=\"failed\">xyz</xxh64></hash>"),
         "哈希值无效：a · xxh64", nullptr},

        {"15 digits", m, mhl11("<hash><file>a</file><xxhash64be>0123456789abcde</xxhash64be></hash>"), "哈希值无效：a · xxhash64be", nullptr},
        {"17 digits", a, asc("<hash><path>a</path><xxh64>0123456789abcdef0</xxh64></hash>"), "哈希值无效：a · xxh64", nullptr},
        {"not hex", m, mhl11("<hash><file>a</file><sha1>" + QByteArray(39, '0') + "g</sha1></hash>"), "哈希值无效：a · sha1", nullptr},
        {"bad c4", a, asc("<hash><path>a</path><c4>c4" + QByteArray(88, '0') + "</c4></hash>"), "C4 哈希值无效：a", nullptr},
        {"only other tools' kinds", m, mhl11("<hash><file>a</file><xxhash>3204945916</xxhash><null></null></hash>"),
         "清单条目没有可复核的哈希：a", nullptr},
        {"no path", m, mhl11("<hash><xxhash64be>" + kX + "</xxhash64be></hash>"), "哈希清单条目缺少文件路径", nullptr},
        {"empty path", a, asc("<hash><path size=\"1\"></path><xxh64>" + kX + "</xxh64></hash>"), "哈希清单条目缺少文件路径", nullptr},
        {"dot", m, mhl11("<hash><file>.</file><xxhash64be>" + kX + "</xxhash64be></hash>"), "哈希清单存在无效或重复的路径：.", nullptr},
        {"dot dot", m, mhl11("<hash><file>Clips/../../etc/passwd</file><xxhash64be>" + kX + "</xxhash64be></hash>"),
         "哈希清单存在无效或重复的路径：Clips/../../etc/passwd", nullptr},
        {"absolute", a, asc("<hash><path>/etc/passwd</path><xxh64>" + kX + "</xxh64></hash>"), "哈希清单存在无效或重复的路径：/etc/passwd", nullptr},
        {"double slash", m, mhl11("<hash><file>a//b</file><xxhash64be>" + kX + "</xxhash64be></hash>"), "哈希清单存在无效或重复的路径：a//b", nullptr},
        {"trailing slash in mhl", m, mhl11("<hash><file>a/</file><xxhash64be>" + kX + "</xxhash64be></hash>"), "哈希清单存在无效或重复的路径：a/", nullptr},
        {"duplicate", a, asc("<hash><path>a</path><xxh64>" + kX + "</xxh64></hash><hash><path>a</path><md5>" + QByteArray(32, '0') + "</md5></hash>"),
         "哈希清单存在无效或重复的路径：a", nullptr},
        {"negative size", m, mhl11("<hash><file>a</file><size>-1</size><xxhash64be>" + kX + "</xxhash64be></hash>"), "哈希清单的文件大小无效：a", nullptr},
        {"size with unit", a, asc("<hash><path size=\"12kb\">a</path><xxh64>" + kX + "</xxh64></hash>"), "哈希清单的文件大小无效：a", nullptr},
        {"size beyond 64 bits", m, mhl11("<hash><file>a</file><size>9223372036854775808</size><xxhash64be>" + kX + "</xxhash64be></hash>"),
         "哈希清单的文件大小无效：a", nullptr},
        {"wrong version", m, "<hashlist version=\"1.0\"/>", "不支持的 MHL 清单格式或版本", nullptr},
        {"mhl with a namespace", m, "<hashlist version=\"1.1\" xmlns=\"urn:x\"/>", "不支持的 MHL 清单格式或版本", nullptr},
        {"asc without its namespace", a, "<hashlist version=\"2.0\"><hashes/></hashlist>", "不支持的 MHL 清单格式或版本", nullptr},
        {"other root", m, "<ascmhlchain version=\"1.1\"/>", "不支持的 MHL 清单格式或版本", nullptr},
        {"asc without hashes", a, "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\"><creatorinfo/></hashlist>", "ASC MHL 缺少 hashes 元素", nullptr},
        {"empty document", m, "", "哈希清单的 XML 结构无效", nullptr},
        {"prolog only", m, "<?xml version=\"1.0\"?>\n", "哈希清单的 XML 结构无效", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = entries(c.xml, c.format);
        if (c.error) {
            EXPECT_EQ(errorOf(r), QString::fromUtf8(c.error));
        } else {
            ASSERT_TRUE(r.ok()) << errorOf(r).toStdString();
            c.check(*r);
        }
    }
}

// Entries are handed on one by one as they are read, in document order; a list that fails
// further on fails this form too, after handing on the entries before the fault.
TEST(ManifestReader, HandsEachEntryOnAsItIsRead)
{
    const auto entry = [](const char *path) {
        return "<hash><path>" + QByteArray(path) + "</path><xxh64>" + kX + "</xxh64></hash>";
    };
    struct Case { const char *name; QByteArray xml; QStringList paths; const char *error; };
    const Case cases[] = {
        {"whole list", asc(entry("a") + entry("b/c") + entry("d")), {"a", "b/c", "d"}, nullptr},
        {"twin third", asc(entry("a") + entry("b") + entry("a")), {"a", "b"}, "哈希清单存在无效或重复的路径：a"},
        {"bad second", asc(entry("a") + entry("/b") + entry("c")), {"a"}, "哈希清单存在无效或重复的路径：/b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList handed;
        const auto r = entries(c.xml, ManifestFormat::ascMHL, [&](Entry &&e) { handed << e.path; });
        EXPECT_EQ(handed, c.paths);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, QString::fromUtf8(c.error));
        } else {
            EXPECT_TRUE(r.ok());
        }
    }
}

// Drives anyone may have written: nothing in the file is obeyed, nothing outside it is read.
TEST(ManifestReader, RefusesHostileDocuments)
{
    const QByteArray entry = "<hash><file>a</file><xxhash64be>" + kX + "</xxhash64be></hash>";
    struct Case { const char *name; QByteArray xml; const char *messageStart; };
    const Case cases[] = {
        {"billion laughs", "<?xml version=\"1.0\"?>\n<!DOCTYPE hashlist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                           "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>\n<hashlist version=\"1.1\"><hash><file>&c;</file></hash></hashlist>",
         "哈希清单的 XML 结构无效"},
        {"external entity in a DTD", "<!DOCTYPE hashlist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n" + mhl11("<hash><file>&x;</file></hash>"),
         "哈希清单的 XML 结构无效"},
        {"external DTD", "<!DOCTYPE hashlist SYSTEM \"http://127.0.0.1:1/x.dtd\">\n<hashlist version=\"1.1\"/>", "哈希清单的 XML 结构无效"},
        {"undeclared entity", mhl11("<hash><file>&x;</file><xxhash64be>" + kX + "</xxhash64be></hash>"), "无法解析哈希清单："},
        {"invalid UTF-8 in a path", mhl11("<hash><file>a\xff\xfe</file><xxhash64be>" + kX + "</xxhash64be></hash>"), "无法解析哈希清单："},
        {"not closed", mhl11(entry).chopped(5), "无法解析哈希清单："},
        // Well-formedness is judged on the whole document, before any entry.
        {"bad entry, then broken", mhl11("<hash><file>/x</file></hash>" + entry + "<hash>"), "无法解析哈希清单："},
        {"text after the root", mhl11(entry) + "<hashlist/>", "无法解析哈希清单："},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = entries(c.xml, ManifestFormat::mhl11);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().message.startsWith(QString::fromUtf8(c.messageStart))) << r.error().message.toStdString();
    }

    // Deep nesting inside an entry costs nothing but its text and does not overflow the stack.
    QByteArray deep = "<hash><file>a</file><xxhash64be>" + kX + "</xxhash64be><junk>";
    for (int i = 0; i < 100000; ++i)
        deep += "<j>";
    for (int i = 0; i < 100000; ++i)
        deep += "</j>";
    deep += "</junk></hash>";
    const auto r = entries(mhl11(deep), ManifestFormat::mhl11);
    EXPECT_TRUE(r.ok()) << errorOf(r).toStdString();
}

TEST(ManifestReader, ReadsTensOfMegabytes)
{
    QByteArray body;
    const int n = 150000;
    body.reserve(n * 200);
    for (int i = 0; i < n; ++i)
        body += "  <hash>\n    <file>Clips/A001C" + QByteArray::number(i) + ".mov</file>\n    <size>123456789</size>\n"
                "    <xxhash64be>" + kX + "</xxhash64be>\n    <hashdate>2024-05-01T09:30:00Z</hashdate>\n  </hash>\n";
    const QByteArray xml = mhl11(body);
    ASSERT_GT(xml.size(), 20 * 1000 * 1000);
    const auto r = entries(xml, ManifestFormat::mhl11);
    ASSERT_TRUE(r.ok()) << errorOf(r).toStdString();
    ASSERT_EQ(r->size(), size_t(n));
    EXPECT_EQ(r->back().path, QStringLiteral("Clips/A001C%1.mov").arg(n - 1));
}

TEST(ManifestReader, TextChecks)
{
    struct Hex { const char *text; int length; bool ok; };
    const Hex hex[] = {{"0123456789abcdef", 16, true}, {"0123456789ABCDEF", 16, true}, {"0123456789abcde", 16, false},
                       {"0123456789abcdef0", 16, false}, {"0123456789abcdeg", 16, false}, {" 123456789abcdef", 16, false},
                       {"", 0, true}, {"０123456789abcde", 16, false}};
    for (const Hex &h : hex)
        EXPECT_EQ(isHex(QString::fromUtf8(h.text), h.length), h.ok) << h.text;

    struct Rel { QString path; bool ok; };
    const Rel rel[] = {{"a", true}, {"Clips/A001.mov", true}, {" a ", true}, {"..a/b..", true}, {"", false}, {"/a", false},
                       {"a/", false}, {"a//b", false}, {".", false}, {"..", false}, {"a/./b", false}, {"a/../b", false},
                       {QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), false}};
    for (const Rel &r : rel)
        EXPECT_EQ(isRelativePath(r.path), r.ok) << r.path.toStdString();

    for (Alg a : allCases<Alg>())
        EXPECT_EQ(fromRaw<Alg>(rawValue(a)), a);
    EXPECT_EQ(rawValue(Alg::xxHash64LE), QStringLiteral("xxhash64"));
    EXPECT_FALSE(fromRaw<Alg>(QStringLiteral("XXHASH64")));
}

TEST(ManifestReader, ReadsOneFileByNameWithoutFollowingLinks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.filePath("m.mhl"), "<hashlist/>");
    writeFile(dir.filePath("empty.mhl"), "");
    QDir(dir.path()).mkdir("sub.mhl");
    ASSERT_EQ(::symlink("m.mhl", QFile::encodeName(dir.filePath("link.mhl")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.mhl")).constData(), 0600), 0);
    Fd fd(dir.path());

    auto ok = read(fd.fd, "m.mhl");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(**ok, QByteArray("<hashlist/>"));
    auto empty = read(fd.fd, "empty.mhl");
    ASSERT_TRUE(empty.ok() && empty->has_value());
    EXPECT_TRUE((*empty)->isEmpty());
    auto absent = read(fd.fd, "none.mhl");
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent->has_value());

    struct Case { const char *name, *error; };
    const Case refused[] = {
        {"sub.mhl", "哈希清单不是普通文件：sub.mhl"},
        {"fifo.mhl", "哈希清单不是普通文件：fifo.mhl"},
        {"link.mhl", "无法读取哈希清单 link.mhl：符号链接层数太多或指回自己"},
        {"../m.mhl", "无法读取哈希清单 ../m.mhl：参数无效"},
    };
    for (const Case &c : refused) {
        const auto r = read(fd.fd, QString::fromUtf8(c.name));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message, QString::fromUtf8(c.error));
    }
}

// A FIFO under a manifest's name is refused without being opened: opening it would release a
// writer that waits for a reader, and hand that writer's data to the reader.
TEST(ManifestReader, AFifoUnderAManifestsNameIsNeverOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray fifo = QFile::encodeName(dir.filePath("ascmhl_chain.xml"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
    std::atomic<bool> writerOpened{false};
    std::thread writer([&] {
        const int fd = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);   // waits for a reader
        writerOpened = true;
        if (fd >= 0)
            ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    Fd fd(dir.path());
    const auto r = read(fd.fd, "ascmhl_chain.xml");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, QStringLiteral("哈希清单不是普通文件：ascmhl_chain.xml"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(writerOpened);

    const int release = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (release >= 0)
        ::close(release);
}

TEST(ManifestReader, FindsTopLevelLegacyManifests)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray withDate = "<hashlist version=\"1.1\"><creatorinfo><finishdate>2024-05-01T09:30:00+02:00</finishdate>"
                                "</creatorinfo></hashlist>";
    writeFile(dir.filePath("b.mhl"), withDate);
    writeFile(dir.filePath("A.MHL"), "<hashlist version=\"1.1\"><creatorinfo><finishdate>2024-05-01 09:30</finishdate></creatorinfo></hashlist>");
    writeFile(dir.filePath("broken.mhl"), "<hashlist version=\"1.1\">");
    writeFile(dir.filePath("generation.mhl"), asc(""));
    writeFile(dir.filePath("dtd.mhl"), "<!DOCTYPE hashlist>\n<hashlist version=\"1.1\"/>");
    writeFile(dir.filePath("notes.txt"), withDate);
    QDir(dir.path()).mkdir("folder.mhl");
    QDir(dir.path()).mkdir("sub");
    writeFile(dir.filePath("sub/deep.mhl"), withDate);
    ASSERT_EQ(::symlink("b.mhl", QFile::encodeName(dir.filePath("link.mhl")).constData()), 0);
    const struct utimbuf times {1700000000, 1700000000};
    ASSERT_EQ(::utime(QFile::encodeName(dir.filePath("A.MHL")).constData(), &times), 0);

    Fd fd(dir.path());
    const auto found = legacyManifests(dir.path(), fd.fd);
    ASSERT_TRUE(found.ok()) << found.error().message.toStdString();
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].url, dir.path() + "/A.MHL");
    EXPECT_EQ((*found)[0].date, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));   // no usable finishdate
    EXPECT_EQ((*found)[1].url, dir.path() + "/b.mhl");
    EXPECT_EQ((*found)[1].data, withDate);
    EXPECT_EQ((*found)[1].date, QDateTime(QDate(2024, 5, 1), QTime(7, 30), Qt::UTC));

    // Real ones: the newer of two mhl-tool manifests lists the older.
    SKIP_WITHOUT_SHARED(QStringLiteral("fixtures/manifests"));
    const QString real = kFixtures + "mhl-tool-generated/A003R3EF";
    Fd realFd(real);
    const auto two = legacyManifests(real, realFd.fd);
    ASSERT_TRUE(two.ok());
    ASSERT_EQ(two->size(), 2u);
    EXPECT_LT((*two)[0].date, (*two)[1].date);
    EXPECT_EQ((*two)[1].date, QDateTime(QDate(2026, 12, 14), QTime(13, 49, 24), Qt::UTC));
}

// A manifest that can't be read is refused with the system's reason in Chinese: this process's
// own memory file bound under a manifest's name, whose first page is never mapped (EIO).
TEST(ManifestReader, AManifestThatCannotBeReadIsRefusedInChinese)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a bind mount";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString at = dir.filePath("a.mhl");
    writeFile(at, "");
    const ToolRun bound = runTool("mount", {"--bind", QString("/proc/%1/mem").arg(::getpid()), at});
    if (bound.exitCode != 0)
        GTEST_SKIP() << "can't bind a file: " << bound.err.toStdString();
    std::map<QString, QString> refusals;
    {
        Fd fd(dir.path());
        const auto found = legacyManifests(dir.path(), fd.fd, false, &refusals);
        EXPECT_TRUE(found.ok() && found->empty());
    }
    runTool("umount", {at});
    EXPECT_EQ(refusals["a.mhl"], "无法读取哈希清单 a.mhl：磁盘读写出错");
}

TEST(ManifestReader, MetadataPathsNameManifestsNotMedia)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir d(dir.path());
    writeFile(dir.filePath("Card_2024.mhl"), "<hashlist version=\"1.1\"/>");
    writeFile(dir.filePath("clip.mov"), "x");
    const QString ascmhl = dir.filePath("ascmhl");
    d.mkdir("ascmhl");

    // No chain, then an unreadable chain, then our own chain form, then the published one.
    auto paths = metadataPaths(dir.path());
    ASSERT_TRUE(paths.ok());
    EXPECT_EQ(*paths, (std::set<QString>{"Card_2024.mhl"}));
    writeFile(ascmhl + "/ascmhl_chain.xml", "<ascmhlchain xmlns=\"urn:ASC:MHL:v2.0\">");
    EXPECT_EQ(*metadataPaths(dir.path()), (std::set<QString>{"Card_2024.mhl"}));

    QFile::remove(ascmhl + "/ascmhl_chain.xml");
    writeFile(ascmhl + "/ascmhl_chain.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhlchain xmlns=\"urn:ASC:MHL:v2.0\">\n  <generation number=\"1\">\n"
              "    <path>0001_Card_2024-05-01_093000Z.mhl</path>\n    <c4>" + kC4 + "</c4>\n  </generation>\n</ascmhlchain>\n");
    EXPECT_EQ(*metadataPaths(dir.path()), (std::set<QString>{"Card_2024.mhl", "ascmhl"}));

    // ascmhl as a link to a folder with a good chain is not ours to skip.
    QTemporaryDir other;
    QDir(other.path()).mkdir("real");
    ASSERT_EQ(::symlink(QFile::encodeName(ascmhl).constData(), QFile::encodeName(other.filePath("ascmhl")).constData()), 0);
    EXPECT_EQ(*metadataPaths(other.path()), (std::set<QString>{}));

    const auto missing = metadataPaths(dir.filePath("nowhere"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, QStringLiteral("无法打开源备份目录：找不到文件或文件夹"));

    // A reference tool's backup.
    SKIP_WITHOUT_SHARED(QStringLiteral("fixtures/manifests"));
    const auto published = metadataPaths(kFixtures + "ascmhl-ref-generated/multi-hash/A001R1AB");
    ASSERT_TRUE(published.ok());
    EXPECT_EQ(*published, (std::set<QString>{"ascmhl"}));
}

// A generation's references to nested histories: a reference that would lead out of the
// folder, into no ascmhl folder, or names a malformed C4 id fails the list whole.
TEST(ManifestReader, ReferencesLeadOnlyIntoNestedHistories)
{
    const QByteArray c4 = "c45kfAU9bNHnT32pMzSdio6Qb7us3xkd65ff8uAvJcgdkpoQZUKoPFckwtVHozxgftZj4uUoXrRiAiwSqNGAxLUAKM";
    const auto references = [&](const QByteArrayList &paths) {
        QByteArray refs = "</hashes><references>";
        for (const QByteArray &p : paths)
            refs += "<hashlistreference><path>" + p + "</path><c4>" + (p.endsWith("bad-c4.mhl") ? "c4nope" : c4) + "</c4></hashlistreference>";
        QByteArray doc = asc("");
        return ManifestReader::references(doc.replace("</hashes>", refs + "</references>"));
    };
    const auto ok = references({"A002/ascmhl/0002_A002.mhl", "Day 1/B003/ascmhl/0001_B003.mhl"});
    ASSERT_TRUE(ok) << ok.error().message.toStdString();
    EXPECT_EQ(*ok, (std::vector<ManifestReader::Reference>{{"A002", "0002_A002.mhl", QString::fromLatin1(c4)},
                                                          {"Day 1/B003", "0001_B003.mhl", QString::fromLatin1(c4)}}));
    EXPECT_TRUE(references({})->empty());
    for (const QByteArray &bad : {QByteArray("../A002/ascmhl/0002.mhl"), QByteArray("/A002/ascmhl/0002.mhl"),
                                  QByteArray("ascmhl/0002.mhl"), QByteArray("A002/0002.mhl"), QByteArray("A002/ascmhl/x/0002.mhl"),
                                  QByteArray("A002/ascmhl/bad-c4.mhl")}) {
        SCOPED_TRACE(bad.toStdString());
        const auto refused = references({"A002/ascmhl/0002_A002.mhl", bad});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, QStringLiteral("ASC MHL 历史引用无效：") + QString::fromLatin1(bad));
    }
}
