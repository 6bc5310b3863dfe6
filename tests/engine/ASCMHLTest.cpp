/*
 * Exercises the writing, continuing and refusing of ASC MHL histories, which are numbered
 * generation files plus one chain file in the ascmhl subfolder of a backup folder. A typical test
 * turns file contents into a CardRecord, hands it to ASCMHL::write through an open folder
 * descriptor, then reads the resulting folder back and judges the generation, the chain and the
 * list of names. Digests and structure are compared where possible with independent sources: a
 * Python script, xxhsum and the schemas. Histories made by hand must carry C4 ids computed from
 * the exact bytes of their generations, because a write refuses a chained generation whose bytes
 * disagree. Tests of refusals also compare the folder before and after, since a refused write must
 * leave no trace.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "ASCMHL.h"
#include "FileSizeLimit.h"
#include "LoopVolume.h"
#include "ManifestCheck.h"
#include "PlatformFiles.h"
#include "QtTestValues.h"
#include "TestFiles.h"
#include "XXHash64.h"
#include "SharedFiles.h"

using namespace ManifestCheck;

namespace {

// The C4 id of a file as an independent program computes it: Python's SHA-512 and base 58.
const char kPythonC4[] =
    "import hashlib, sys\n"
    "a = b'123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'\n"
    "for p in sys.argv[1:]:\n"
    "    n = int.from_bytes(hashlib.sha512(open(p, 'rb').read()).digest(), 'big')\n"
    "    s = ''\n"
    "    for _ in range(88):\n"
    "        n, r = divmod(n, 58)\n"
    "        s = chr(a[r]) + s\n"
    "    print('c4' + s)\n";

// Runs the script once for all paths and returns one id per path in the order given, so a caller
// can compare the list with its own by position. If the script prints nothing the list is empty,
// and a comparison against real ids then fails instead of passing unnoticed.
QStringList pythonC4(const QStringList &paths)
{
    // The fixed system path comes first, and a python3 found through PATH is only the fallback.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
    const ToolRun r = runTool(python, QStringList{QStringLiteral("-c"), QString::fromLatin1(kPythonC4)} + paths);
    return QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
// value(0) yields an empty string when the script gave no line, where indexing an empty list would
// be out of range.
QString pythonC4(const QString &path) { return pythonC4(QStringList{path}).value(0); }

// A file of a card as the run records it, with digests computed here.
FileRecord fileRecord(const char *path, const QByteArray &content, bool md5 = false, bool sha1 = false)
{
    FileRecord f;
    f.relPath = QString::fromUtf8(path);
    f.size = content.size();
    // The digest comes from the bytes passed in, not from a file on disk, so a test can record
    // content that differs from what the folder holds.
    f.hash = XXHash64::hex(XXHash64::hash(content));
    f.status = FileStatus::verified;
    // One fixed modification time keeps the lastmodificationdate in the written XML predictable,
    // which the literal comparisons below depend on.
    f.modDate = utc("2024-04-30T12:00:00Z");
    // The map has to exist before the two inserts below reach into it through the arrow. With
    // neither flag set it stays absent, so the record carries the xxh64 alone.
    if (md5 || sha1)
        f.additionalHashes.emplace();
    if (md5)
        f.additionalHashes->insert_or_assign(AdditionalHashAlgorithm::md5, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
    if (sha1)
        f.additionalHashes->insert_or_assign(AdditionalHashAlgorithm::sha1, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex()));
    return f;
}

// The end time matters more than the start: it becomes the creation date, the hash dates and the
// time in the file name. The default 2024-05-01T10:45:07Z gives names ending in
// _2024-05-01_104507Z.mhl, which many expectations spell out.
CardRecord record(std::vector<FileRecord> files, const char *end = "2024-05-01T10:45:07Z")
{
    CardRecord r;
    // The card name is A001 in every record, while the generation's file name takes its middle
    // part from the folder. Tests with folders of other names show the difference.
    r.cardName = QStringLiteral("A001");
    r.start = utc("2024-05-01T09:30:00Z");
    r.end = utc(end);
    // The ampersand is there on purpose: the writer must turn it into &amp; for the manifest to
    // stay well-formed.
    r.hostName = QStringLiteral("cart & co");
    r.files = std::move(files);
    return r;
}

// Writes through a search-only descriptor of the folder, the kind the run holds.
Result<QString> writeInto(const CardRecord &card, const QString &folder)
{
    // The descriptor is owned by this local and only lent to the write, so it stays open until the
    // write has returned.
    auto fd = openSearchFolder(folder);
    if (!fd)
        return OffloadError::invalid(QStringLiteral("test: cannot open ") + folder);
    return ASCMHL::write(card, folder, fd->get());
}

// Every action of an element in a generation, keyed "path element" → action.
std::map<QString, QString> actions(const QString &generation)
{
    // A map makes the comparison independent of the order of files and digests in the XML. Should
    // one path carry the same element twice, the later action replaces the earlier one.
    std::map<QString, QString> out;
    const QString text = QString::fromUtf8(readFile(generation));
    // The path must be the first child of its hash element. The dot has to match line breaks
    // because the digests stand on lines of their own, and the lazy group stops at the nearest
    // closing tag so that two files never merge into one match.
    static const QRegularExpression hash(QStringLiteral("<hash>\\s*<path[^>]*>([^<]*)</path>(.*?)</hash>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    // Only digests with a hashdate directly followed by an action are found. That suits
    // generations written by ASCMHL::write, but the short hand-made ones in these tests, which
    // have no hashdate, would yield an empty map.
    static const QRegularExpression digest(QStringLiteral("<(\\w+) hashdate=\"[^\"]*\" action=\"(\\w+)\">"));
    for (auto h = hash.globalMatch(text); h.hasNext();) {
        const auto m = h.next();
        for (auto d = digest.globalMatch(m.captured(2)); d.hasNext();) {
            const auto dm = d.next();
            // The path is taken as raw XML text without unescaping, so a file named "c <1>.txt"
            // appears under the key "c &lt;1&gt;.txt xxh64".
            out[m.captured(1) + QLatin1Char(' ') + dm.captured(1)] = dm.captured(2);
        }
    }
    return out;
}

// Gives the test a private copy to write into, leaving the shared fixture unchanged. The target
// must not exist yet: cp -r would otherwise put the source inside it under its own name, and the
// returned path would be one level too high.
QString copyFixture(const QString &from, const QString &to)
{
    runTool(QStringLiteral("cp"), {QStringLiteral("-r"), from, to});
    // The copy takes over the permissions of the fixture, which may be read-only, and a new
    // generation could then not be added.
    runTool(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), to});
    return to;
}

// A generation with no files at all, used where only its number, its name or its C4 id matters.
const char kMinimalGeneration[] = "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\"><hashes/></hashlist>\n";

// Builds a chain from the given entries without checking or escaping them, so a caller can
// describe any numbering it likes. The caller is responsible for C4 ids that fit the bytes of the
// files it writes.
QByteArray chainOf(const std::vector<ASCMHL::Generation> &gens)
{
    QByteArray c = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n";
    for (const auto &g : gens)
        c += "<hashlist sequencenr=\"" + QByteArray::number(g.number) + "\"><path>" + g.name.toUtf8() + "</path><c4>"
            + g.c4.toLatin1() + "</c4></hashlist>\n";
    return c + "</ascmhldirectory>\n";
}

} // namespace

TEST(ASCMHL, C4IdsAgreeWithAnIndependentComputation)
{
    // The digit for zero in this base 58 alphabet is '1', so 64 zero bytes must give 88 of them
    // after the prefix. A conversion that drops leading zeros would return a shorter id.
    EXPECT_EQ(ASCMHL::c4(QByteArray(64, '\0')), QStringLiteral("c4") + QString(88, QLatin1Char('1')));
    // The largest possible digest shows that 88 digits are enough: 58 to the power of 88 is about
    // 2 to the power of 515, above the 512 bits of a SHA-512.
    EXPECT_TRUE(ASCMHL::isC4(ASCMHL::c4(QByteArray(64, '\xff'))));

    QTemporaryDir tmp;
    // The samples cover an empty file, a short one and one of 100000 bytes.
    const QByteArray samples[] = {QByteArray(), QByteArray("abc"), QByteArray(100000, 'z')};
    QStringList paths, ours;
    for (const QByteArray &s : samples) {
        paths << tmp.path() + QStringLiteral("/s%1").arg(paths.size());
        writeFile(paths.back(), s);
        ours << ASCMHL::c4Of(s);
    }
    EXPECT_EQ(ours, pythonC4(paths));

    // The comparison with Python needs no fixtures and therefore comes before this check.
    SKIP_WITHOUT_SHARED(QStringLiteral("fixtures/manifests"));
    // Another tool's chain: its C4 ids are those of its generations' bytes.
    const QString dir = sharedPath(QStringLiteral("fixtures/manifests/ascmitc-mhl/scenarios/scenario_02/file_server/A002R2EC/ascmhl"));
    auto chain = ASCMHL::parseChain(readFile(dir + QStringLiteral("/ascmhl_chain.xml")));
    ASSERT_TRUE(chain) << chain.error().message.toStdString();
    ASSERT_EQ(chain->size(), 2u);
    for (const auto &g : *chain)
        EXPECT_EQ(ASCMHL::c4Of(readFile(dir + QLatin1Char('/') + g.name)), g.c4);

    struct Text { const char *text; bool ok; };
    // A valid id has 90 characters, "c4" and 88 digits. Each variant below breaks one rule: 89
    // characters, 91 characters, a capital C in the prefix, or a last character outside the
    // alphabet, which leaves out '0' and 'l' as easily confused with others. The accented letter
    // shows that characters beyond ASCII are refused too.
    const QString good = ASCMHL::c4(QByteArray(64, '\x42'));
    for (const auto &[text, ok] : {std::pair{good, true}, {good.chopped(1), false}, {good + QLatin1Char('1'), false},
                                   {QStringLiteral("C4") + good.mid(2), false}, {good.left(89) + QLatin1Char('0'), false},
                                   {good.left(89) + QLatin1Char('l'), false}, {good.left(89) + QChar(0x00e9), false}}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(ASCMHL::isC4(text), ok);
    }
}

// Two runs of a card into one folder: generations 1 and 2, "verified" where an earlier
// generation holds the same digest for the same path, a chain of C4 ids that Python agrees
// with, and every file valid against the published schemas.
TEST(ASCMHL, TwoOffloadsGiveTwoGenerationsAndAChainOtherToolsRead)
{
    QTemporaryDir tmp;
    const QString folder = tmp.path() + QStringLiteral("/A001");
    // The lengths turn up again in the expected XML: "clip a" has 6 bytes and "sidecar & notes"
    // has 15.
    const QByteArray a("clip a"), b1("clip b, first take"), b2("clip b, changed"), c("sidecar & notes");
    writeFile(folder + QStringLiteral("/Clips/a.mov"), a);
    writeFile(folder + QStringLiteral("/Clips/b.mov"), b1);
    // The angle brackets in this file name force the writer to escape the path.
    writeFile(folder + QStringLiteral("/c <1>.txt"), c);

    const CardRecord first = record({fileRecord("Clips/a.mov", a, true), fileRecord("Clips/b.mov", b1),
                                     fileRecord("c <1>.txt", c)});
    auto url1 = writeInto(first, folder);
    ASSERT_TRUE(url1) << url1.error().message.toStdString();
    EXPECT_EQ(*url1, folder + QStringLiteral("/ascmhl/0001_A001_2024-05-01_104507Z.mhl"));
    EXPECT_EQ(entryNames(folder + QStringLiteral("/ascmhl")),
              QStringList({QStringLiteral("0001_A001_2024-05-01_104507Z.mhl"), QStringLiteral("ascmhl_chain.xml")}));
    EXPECT_EQ(schemaProblems(*url1, QStringLiteral("ASCMHL.xsd")), QString());
    const QString gen1 = QString::fromUtf8(readFile(*url1));
    // Only the beginning is compared, up to the first digest's opening tag. That is enough to fix
    // the layout, the escaping of the host name and the use of the run's end time, 10:45:07,
    // rather than its start at 09:30. It also shows that md5 comes before xxh64 within an entry.
    EXPECT_TRUE(gen1.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                               "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
                                               "  <creatorinfo>\n"
                                               "    <creationdate>2024-05-01T10:45:07Z</creationdate>\n"
                                               "    <hostname>cart &amp; co</hostname>\n"
                                               "    <tool>ZELK</tool>\n"
                                               "  </creatorinfo>\n"
                                               "  <processinfo>\n"
                                               "    <process>transfer</process>\n"
                                               "  </processinfo>\n"
                                               "  <hashes>\n"
                                               "    <hash>\n"
                                               "      <path size=\"6\" lastmodificationdate=\"2024-04-30T12:00:00Z\">Clips/a.mov</path>\n"
                                               "      <md5 hashdate=\"2024-05-01T10:45:07Z\" action=\"original\">")))
        << gen1.toStdString();
    EXPECT_TRUE(gen1.contains(QStringLiteral("<path size=\"15\" lastmodificationdate=\"2024-04-30T12:00:00Z\">c &lt;1&gt;.txt</path>")));
    // The xxh64 values are what xxhsum prints for the files.
    for (const char *p : {"Clips/a.mov", "Clips/b.mov", "c <1>.txt"}) {
        // The digest is matched together with its action and closing tag, so an equal value under
        // another element or with another action doesn't satisfy the check.
        EXPECT_TRUE(gen1.contains(QStringLiteral("action=\"original\">") + xxhsum(folder + QLatin1Char('/') + QString::fromUtf8(p))
                                  + QStringLiteral("</xxh64>")))
            << p;
    }

    // Second run, a day later: a gains a SHA-1, b changed, c also listed under a second path.
    writeFile(folder + QStringLiteral("/Clips/b.mov"), b2);
    // The same bytes as the sidecar, but at a path the first generation doesn't know. The lookup
    // goes by path as well as digest, so this file has to come out as "original".
    writeFile(folder + QStringLiteral("/copy/c <1>.txt"), c);
    const CardRecord second = record({fileRecord("Clips/a.mov", a, true, true), fileRecord("Clips/b.mov", b2),
                                      fileRecord("c <1>.txt", c), fileRecord("copy/c <1>.txt", c)},
                                     "2024-05-02T08:00:00Z");
    auto url2 = writeInto(second, folder);
    ASSERT_TRUE(url2) << url2.error().message.toStdString();
    EXPECT_EQ(QFileInfo(*url2).fileName(), QStringLiteral("0002_A001_2024-05-02_080000Z.mhl"));
    EXPECT_EQ(schemaProblems(*url2, QStringLiteral("ASCMHL.xsd")), QString());
    // The action is decided for each digest, not for each file. Clips/a.mov has md5 and xxh64
    // confirmed by generation 1, while its sha1 is new and therefore "original". Clips/b.mov has a
    // known path but a changed value, which also counts as "original" and not as a failure.
    const std::map<QString, QString> expected = {
        {QStringLiteral("Clips/a.mov md5"), QStringLiteral("verified")},
        {QStringLiteral("Clips/a.mov sha1"), QStringLiteral("original")},
        {QStringLiteral("Clips/a.mov xxh64"), QStringLiteral("verified")},
        {QStringLiteral("Clips/b.mov xxh64"), QStringLiteral("original")},
        {QStringLiteral("c &lt;1&gt;.txt xxh64"), QStringLiteral("verified")},
        {QStringLiteral("copy/c &lt;1&gt;.txt xxh64"), QStringLiteral("original")},
    };
    EXPECT_EQ(actions(*url2), expected);

    const QString chainPath = folder + QStringLiteral("/ascmhl/ascmhl_chain.xml");
    EXPECT_EQ(schemaProblems(chainPath, QStringLiteral("ASCMHLDirectory__combined.xsd")), QString());
    // The whole chain is compared, byte for byte. Entries hold the bare file name without a
    // folder, and the C4 ids come from Python reading the files as they are on disk, so a
    // generation altered after it was hashed would show here.
    EXPECT_EQ(QString::fromUtf8(readFile(chainPath)).toStdString(),
              (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
                              "  <hashlist sequencenr=\"1\">\n"
                              "    <path>0001_A001_2024-05-01_104507Z.mhl</path>\n"
                              "    <c4>")
               + pythonC4(*url1)
               + QStringLiteral("</c4>\n"
                                "  </hashlist>\n"
                                "  <hashlist sequencenr=\"2\">\n"
                                "    <path>0002_A001_2024-05-02_080000Z.mhl</path>\n"
                                "    <c4>")
               + pythonC4(*url2)
               + QStringLiteral("</c4>\n"
                                "  </hashlist>\n"
                                "</ascmhldirectory>\n"))
                  .toStdString());

    // The same folder reached through another name: the name's middle part follows the URL.
    const QString alias = tmp.path() + QStringLiteral("/alias");
    // Both names lead to the same ascmhl folder, so the history goes on at 3 instead of starting
    // again. A link to the backup folder is accepted, unlike a link in place of ascmhl itself,
    // which a later test expects to be refused.
    ASSERT_TRUE(QFile::link(folder, alias));
    auto url3 = writeInto(second, alias);
    ASSERT_TRUE(url3);
    EXPECT_EQ(*url3, alias + QStringLiteral("/ascmhl/0003_alias_2024-05-02_080000Z.mhl"));
}

// Histories begun by another tool, or by this system's earlier chain form, go on with a new
// generation; the rewritten chain keeps every earlier entry and is in the published form.
TEST(ASCMHL, ContinuesHistoriesOfOtherToolsAndOfTheEarlierChainForm)
{
    SKIP_WITHOUT_SHARED(QStringLiteral("fixtures/manifests"));
    QTemporaryDir tmp;
    const QString folder = copyFixture(
        sharedPath(QStringLiteral("fixtures/manifests/ascmitc-mhl/scenarios/scenario_02/file_server/A002R2EC")),
        tmp.path() + QStringLiteral("/A002R2EC"));
    // The chain is parsed before the write, since the write replaces the file and the old entries
    // are needed for the comparison below.
    const auto before = ASCMHL::parseChain(readFile(folder + QStringLiteral("/ascmhl/ascmhl_chain.xml")));
    ASSERT_TRUE(before);
    // The records take their digests from the copied files themselves. "verified" below therefore
    // means that the other tool's recorded xxh64 values equal those computed here.
    const CardRecord card = record({fileRecord("Clips/A002C006_141024_R2EC.mov", readFile(folder + QStringLiteral("/Clips/A002C006_141024_R2EC.mov"))),
                                    fileRecord("Sidecar.txt", readFile(folder + QStringLiteral("/Sidecar.txt")))});
    auto url = writeInto(card, folder);
    ASSERT_TRUE(url) << url.error().message.toStdString();
    // Two chained generations make this the third. The middle part is the folder's name, A002R2EC,
    // although the record's card name is A001.
    EXPECT_EQ(QFileInfo(*url).fileName(), QStringLiteral("0003_A002R2EC_2024-05-01_104507Z.mhl"));
    EXPECT_EQ(actions(*url), (std::map<QString, QString>{{QStringLiteral("Clips/A002C006_141024_R2EC.mov xxh64"), QStringLiteral("verified")},
                                                         {QStringLiteral("Sidecar.txt xxh64"), QStringLiteral("verified")}}));
    const QString chainPath = folder + QStringLiteral("/ascmhl/ascmhl_chain.xml");
    EXPECT_EQ(schemaProblems(chainPath, QStringLiteral("ASCMHLDirectory__combined.xsd")), QString());
    auto after = ASCMHL::parseChain(readFile(chainPath));
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 3u);
    // Entries taken over from the other tool must keep their number, name and C4 id; a changed id
    // would make the next write reject that generation.
    EXPECT_EQ((*after)[0], (*before)[0]);
    EXPECT_EQ((*after)[1], (*before)[1]);
    EXPECT_EQ((*after)[2].c4, pythonC4(*url));

    // The earlier form: <ascmhlchain> with <generation number>, digests under xxh64be.
    const QString old = tmp.path() + QStringLiteral("/B001");
    const QByteArray clip("old clip");
    writeFile(old + QStringLiteral("/a.mov"), clip);
    // The digest is the real xxh64 of the clip, placed under the older element name. Only if
    // xxh64be is read as the same algorithm as xxh64 can the next generation say "verified".
    const QByteArray gen = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<hashlist xmlns=\"urn:ASC:MHL:v2.0\" version=\"2.0\">\n"
                           "  <creatorinfo>\n    <creationdate>2024-01-01T00:00:00Z</creationdate>\n    <hostname>h</hostname>\n    <tool>ZELK</tool>\n  </creatorinfo>\n"
                           "  <hashes>\n    <hash>\n      <path size=\"8\">a.mov</path>\n"
                           "      <xxh64be hashdate=\"2024-01-01T00:00:00Z\" action=\"original\">"
                           + XXHash64::hex(XXHash64::hash(clip)).toLatin1() + "</xxh64be>\n    </hash>\n  </hashes>\n</hashlist>\n";
    const QString genName = QStringLiteral("0001_B001_2024-01-01_000000Z.mhl");
    writeFile(old + QStringLiteral("/ascmhl/") + genName, gen);
    // The C4 id is computed from the very bytes written above. Any edit to the generation text
    // carries over to it, so the write isn't stopped by a mismatch.
    writeFile(old + QStringLiteral("/ascmhl/ascmhl_chain.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhlchain xmlns=\"urn:ASC:MHL:v2.0\">\n  <generation number=\"1\">\n    <path>"
                  + genName.toUtf8() + "</path>\n    <c4>" + ASCMHL::c4Of(gen).toLatin1()
                  + "</c4>\n  </generation>\n</ascmhlchain>\n");
    auto next = writeInto(record({fileRecord("a.mov", clip)}), old);
    ASSERT_TRUE(next) << next.error().message.toStdString();
    EXPECT_EQ(actions(*next), (std::map<QString, QString>{{QStringLiteral("a.mov xxh64"), QStringLiteral("verified")}}));
    // The write also converts the chain: what was an ascmhlchain root before must now satisfy the
    // schema of the directory form.
    EXPECT_EQ(schemaProblems(old + QStringLiteral("/ascmhl/ascmhl_chain.xml"), QStringLiteral("ASCMHLDirectory__combined.xsd")), QString());
    auto chain = ASCMHL::parseChain(readFile(old + QStringLiteral("/ascmhl/ascmhl_chain.xml")));
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->size(), 2u);
}

// A history whose last generation records a failed check: the write goes on, and a digest
// recorded as failed never makes a new one "verified"; an earlier true one still does.
TEST(ASCMHL, NeverVerifiesAgainstADigestRecordedAsFailed)
{
    SKIP_WITHOUT_SHARED(QStringLiteral("fixtures/manifests"));
    QTemporaryDir tmp;
    // The reference tool's history: the altered sidecar's current value is recorded as failed.
    const QString folder = copyFixture(
        sharedPath(QStringLiteral("fixtures/manifests/ascmitc-mhl/scenarios/scenario_04/file_server/A002R2EC")),
        tmp.path() + QStringLiteral("/A002R2EC"));
    std::vector<FileRecord> files;
    for (const char *path : {"Clips/A002C006_141024_R2EC.mov", "Clips/A002C007_141024_R2EC.mov", "Sidecar.txt"})
        files.push_back(fileRecord(path, readFile(folder + u'/' + QString::fromLatin1(path))));
    // Pins the fixture: the test depends on the sidecar having exactly the value that its history
    // records as failed. With other content "original" would come out below for a different reason
    // and prove nothing.
    ASSERT_EQ(files[2].hash, QStringLiteral("70d2cf31aaa3eac4"));
    auto url = writeInto(record(files), folder);
    ASSERT_TRUE(url) << url.error().message.toStdString();
    EXPECT_EQ(QFileInfo(*url).fileName(), QStringLiteral("0003_A002R2EC_2024-05-01_104507Z.mhl"));
    // The sidecar's current value does occur in the history, but only as failed, so it is treated
    // as if it had not been seen before.
    EXPECT_EQ(actions(*url), (std::map<QString, QString>{{QStringLiteral("Clips/A002C006_141024_R2EC.mov xxh64"), QStringLiteral("verified")},
                                                         {QStringLiteral("Clips/A002C007_141024_R2EC.mov xxh64"), QStringLiteral("verified")},
                                                         {QStringLiteral("Sidecar.txt xxh64"), QStringLiteral("original")}}));
    EXPECT_EQ(schemaProblems(*url, QStringLiteral("ASCMHL.xsd")), QString());

    // By hand: a's xxh64 failed while its md5 was verified; b's true value precedes a failure
    // record in a later generation.
    const QString hand = tmp.path() + QStringLiteral("/B001");
    const QByteArray a("aaa"), b("bbb");
    // a.mov gets an md5 beside its xxh64, so one file can have a good and a failed digest in the
    // same generation.
    const FileRecord ra = fileRecord("a.mov", a, true), rb = fileRecord("b.mov", b);
    const QByteArray gen1 = "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\"><hashes>"
                            "<hash><path>b.mov</path><xxh64 action=\"original\">" + rb.hash.toLatin1() + "</xxh64></hash>"
                            "</hashes></hashlist>\n";
    // The failed xxh64 of a.mov is the same value the new record will carry, so a lookup that
    // ignores the action would wrongly confirm it. The failed value of b.mov differs from its real
    // one and must not cancel the true record in generation 1.
    const QByteArray gen2 = "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\"><hashes>"
                            "<hash><path>a.mov</path><md5 action=\"original\">" + ra.additionalHashes->at(AdditionalHashAlgorithm::md5).toLatin1()
                            + "</md5><xxh64 action=\"failed\">" + ra.hash.toLatin1() + "</xxh64></hash>"
                            "<hash><path>b.mov</path><xxh64 action=\"failed\">ffffffffffffffff</xxh64></hash>"
                            "</hashes></hashlist>\n";
    const std::vector<ASCMHL::Generation> gens = {{1, QStringLiteral("0001_B001_2024-01-01_000000Z.mhl"), ASCMHL::c4Of(gen1)},
                                                  {2, QStringLiteral("0002_B001_2024-01-02_000000Z.mhl"), ASCMHL::c4Of(gen2)}};
    writeFile(hand + QStringLiteral("/ascmhl/") + gens[0].name, gen1);
    writeFile(hand + QStringLiteral("/ascmhl/") + gens[1].name, gen2);
    writeFile(hand + QStringLiteral("/ascmhl/ascmhl_chain.xml"), chainOf(gens));
    auto next = writeInto(record({ra, rb}), hand);
    ASSERT_TRUE(next) << next.error().message.toStdString();
    // Traced through: the md5 of a.mov matches the "original" in generation 2 and is verified. Its
    // xxh64 matches only a failed entry and is therefore "original". The xxh64 of b.mov matches
    // generation 1, and the later failure doesn't take that away.
    EXPECT_EQ(actions(*next), (std::map<QString, QString>{{QStringLiteral("a.mov md5"), QStringLiteral("verified")},
                                                          {QStringLiteral("a.mov xxh64"), QStringLiteral("original")},
                                                          {QStringLiteral("b.mov xxh64"), QStringLiteral("verified")}}));
}

TEST(ASCMHL, ChainsAreReadStrictly)
{
    const QString c4 = ASCMHL::c4(QByteArray(64, '\x07'));
    const QByteArray c = c4.toLatin1();
    // Wraps entries in the published root, so each case below differs from a valid chain only in
    // the part it is about.
    auto published = [&](const QByteArray &entries) {
        return "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">" + entries + "</ascmhldirectory>";
    };
    // Leaving out the last argument gives a null array, which stands for the valid id. The test is
    // for null and not for empty, so a case could still pass an empty C4 text on purpose.
    auto entry = [&](const char *number, const QByteArray &path, const QByteArray &c4Text = QByteArray()) {
        return QByteArray("<hashlist sequencenr=\"") + number + "\"><path>" + path + "</path><c4>"
            + (c4Text.isNull() ? c : c4Text) + "</c4></hashlist>";
    };
    const QByteArray one = entry("1", "0001_a.mhl");
    // A null error means the chain must parse into count entries. Otherwise error is the beginning
    // of the expected message, and count isn't looked at.
    struct Case { const char *name; QByteArray data; const char *error; int count; };
    // The number in a message is the entry's position and not its sequencenr: a chain whose only
    // entry says 2 is reported as generation 1. A leading plus sign is accepted in a number, while
    // a leading blank is not. Chopping one byte from a chain removes the final bracket of the
    // closing tag, and the altered C4 keeps its length of 90 but ends in '0', which is no base 58
    // digit.
    const Case cases[] = {
        {"published form", published(one + entry("+2", "0002_a.mhl")), nullptr, 2},
        {"earlier form", "<ascmhlchain xmlns=\"urn:ASC:MHL:v2.0\"><generation number=\"1\"><path>0001_a.mhl</path><c4>" + c
                             + "</c4></generation></ascmhlchain>", nullptr, 1},
        {"foreign elements are passed over", published("<x/>" + one + "<hashlist xmlns=\"urn:other\"/>"), nullptr, 1},
        {"DTD", "<?xml version=\"1.0\"?><!DOCTYPE ascmhldirectory [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + published(one),
         "哈希清单的 XML 结构无效", 0},
        {"not well-formed", published(one).chopped(1), "无法解析哈希清单：", 0},
        {"empty file", QByteArray(), "无法解析哈希清单：", 0},
        {"invalid UTF-8", published(entry("1", "0001_\xff\xfe.mhl")), "无法解析哈希清单：", 0},
        {"undeclared entity", published(entry("1", "&x;.mhl")), "无法解析哈希清单：", 0},
        {"hash list as root", "<hashlist xmlns=\"urn:ASC:MHL:v2.0\" version=\"2.0\"/>", "无效的 ASC MHL 代际链", 0},
        {"root without namespace", "<ascmhldirectory>" + one + "</ascmhldirectory>", "无效的 ASC MHL 代际链", 0},
        {"earlier root in the directory namespace", "<ascmhlchain xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"/>", "无效的 ASC MHL 代际链", 0},
        {"no generation", published(""), "ASC MHL 代际链为空", 0},
        {"numbers must count from one", published(entry("2", "0002_a.mhl")), "ASC MHL 代际链第 1 代无效", 0},
        {"number with a blank", published(one + entry(" 2", "0002_a.mhl")), "ASC MHL 代际链第 2 代无效", 0},
        {"path into another folder", published(one + entry("2", "../0002_a.mhl")), "ASC MHL 代际链第 2 代无效", 0},
        {"path in a subfolder", published(entry("1", "x/0001_a.mhl")), "ASC MHL 代际链第 1 代无效", 0},
        {"absolute path", published(entry("1", "/tmp/0001_a.mhl")), "ASC MHL 代际链第 1 代无效", 0},
        {"not a manifest name", published(entry("1", "0001_a.xml")), "ASC MHL 代际链第 1 代无效", 0},
        {"path with a blank after it", published(entry("1", "0001_a.mhl ")), "ASC MHL 代际链第 1 代无效", 0},
        {"same path twice", published(one + entry("2", "0001_a.mhl")), "ASC MHL 代际链第 2 代无效", 0},
        {"bad C4", published(entry("1", "0001_a.mhl", c.chopped(1) + "0")), "ASC MHL 代际链第 1 代无效", 0},
        {"no C4", published("<hashlist sequencenr=\"1\"><path>0001_a.mhl</path></hashlist>"), "ASC MHL 代际链第 1 代无效", 0},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        auto chain = ASCMHL::parseChain(t.data);
        if (!t.error) {
            ASSERT_TRUE(chain) << chain.error().message.toStdString();
            ASSERT_EQ(int(chain->size()), t.count);
            // Every accepted case begins with the same entry, so one comparison serves them all,
            // whichever root form it was read from.
            EXPECT_EQ((*chain)[0], (ASCMHL::Generation{1, QStringLiteral("0001_a.mhl"), c4}));
            continue;
        }
        ASSERT_FALSE(chain);
        // Only the beginning is compared because the parser's own explanation can follow the
        // colon.
        EXPECT_TRUE(chain.error().message.startsWith(QString::fromUtf8(t.error))) << chain.error().message.toStdString();
    }
}

// A write that stopped before its chain was published left a generation behind: the next write
// adopts it. Gaps and duplicates among such files, and a chained generation that is missing or
// altered, stop the write before anything is written.
TEST(ASCMHL, UnchainedAndDamagedGenerations)
{
    const QByteArray clip("clip");
    const CardRecord card = record({fileRecord("a.mov", clip)});
    // Builds a genuine history by repeated writes of the same card. The first generation says
    // "original" for the clip and the later ones "verified", which the case with the hand-made
    // change relies on.
    auto historyOf = [&](const QString &folder, int writes) {
        writeFile(folder + QStringLiteral("/a.mov"), clip);
        for (int i = 0; i < writes; ++i)
            EXPECT_TRUE(writeInto(card, folder));
    };
    const QString chainName = QStringLiteral("ascmhl_chain.xml");

    QTemporaryDir tmp;
    // Chain of three and an unchained fourth: adopted, and the write adds the fifth.
    const QString adopt = tmp.path() + QStringLiteral("/adopt");
    historyOf(adopt, 3);
    // Keeping the chain of three, writing a fourth generation and then putting the old chain back
    // gives the state of a writer that stopped between the two publications: file 0004 exists, but
    // no entry names it.
    const QByteArray chain3 = readFile(adopt + QStringLiteral("/ascmhl/") + chainName);
    ASSERT_TRUE(writeInto(card, adopt));
    writeFile(adopt + QStringLiteral("/ascmhl/") + chainName, chain3);
    auto fifth = writeInto(card, adopt);
    ASSERT_TRUE(fifth) << fifth.error().message.toStdString();
    EXPECT_TRUE(QFileInfo(*fifth).fileName().startsWith(QStringLiteral("0005_")));
    auto chain = ASCMHL::parseChain(readFile(adopt + QStringLiteral("/ascmhl/") + chainName));
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->size(), 5u);
    // The adopted generation needs a C4 id in the chain, and it must belong to the bytes of the
    // file as found on disk.
    EXPECT_EQ((*chain)[3].c4, pythonC4(adopt + QStringLiteral("/ascmhl/") + (*chain)[3].name));

    struct Case {
        const char *name;
        // Receives the path of the ascmhl folder after three good writes and damages it in one
        // way.
        std::function<void(const QString &ascmhl)> damage;
        QString error;
    };
    const Case cases[] = {
        {"unchained 4 and 6",
         [](const QString &d) {
             // Number 4 alone could be adopted, as above. The missing 5 is what makes the set
             // unusable, so the message names 0006.
             writeFile(d + QStringLiteral("/0004_x.mhl"), kMinimalGeneration);
             writeFile(d + QStringLiteral("/0006_x.mhl"), kMinimalGeneration);
         },
         QStringLiteral("ASC MHL 有不连续或重复的清单代数：0006_x.mhl")},
        {"two unchained 4",
         [](const QString &d) {
             // Both files claim the number after the chain's last. The message names the second of
             // them in name order.
             writeFile(d + QStringLiteral("/0004_x.mhl"), kMinimalGeneration);
             writeFile(d + QStringLiteral("/0004_y.mhl"), kMinimalGeneration);
         },
         QStringLiteral("ASC MHL 有不连续或重复的清单代数：0004_y.mhl")},
        {"generation changed by hand",
         [](const QString &d) {
             // The name can be predicted because every write uses the same end time and the folder
             // is called hist.
             const QString g = d + QStringLiteral("/0002_hist_2024-05-01_104507Z.mhl");
             QByteArray bytes = readFile(g);
             // Makes sure there is something to replace. Without a match the file would stay as it
             // was, its C4 id would still fit and the write would rightly succeed.
             ASSERT_TRUE(bytes.contains("action=\"verified\""));
             bytes.replace("action=\"verified\"", "action=\"original\"");
             writeFile(g, bytes);
         },
         QStringLiteral("ASC MHL 清单缺失或与代际链中的 C4 不符：0002_hist_2024-05-01_104507Z.mhl")},
        {"generation removed",
         [](const QString &d) { ASSERT_TRUE(QFile::remove(d + QStringLiteral("/0001_hist_2024-05-01_104507Z.mhl"))); },
         QStringLiteral("ASC MHL 清单缺失或与代际链中的 C4 不符：0001_hist_2024-05-01_104507Z.mhl")},
        {"generation of another tool with no digest this system reads",
         [](const QString &d) {
             // The number follows on correctly and the XML is well-formed, so only the content
             // stands in the way: the one digest is an xxh128, which can't be checked here. The
             // write refuses the file instead of adopting it.
             writeFile(d + QStringLiteral("/0004_x.mhl"),
                       "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\"><hashes><hash><path size=\"1\">a.mov</path>"
                       "<xxh128>00000000000000000000000000000000</xxh128></hash></hashes></hashlist>");
         },
         QStringLiteral("清单条目没有可复核的哈希：a.mov")},
        {"chain with a DTD",
         [&](const QString &d) {
             QByteArray c = readFile(d + QLatin1Char('/') + chainName);
             c.replace("<ascmhldirectory", "<!DOCTYPE ascmhldirectory [<!ENTITY e \"x\">]>\n<ascmhldirectory");
             writeFile(d + QLatin1Char('/') + chainName, c);
         },
         QStringLiteral("哈希清单的 XML 结构无效")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps one kind of damage from influencing the next.
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/hist");
        const QString ascmhl = folder + QStringLiteral("/ascmhl");
        historyOf(folder, 3);
        c.damage(ascmhl);
        // The snapshot is taken after the damage. The refused write must keep even the damaged
        // state as it is: no new file, no repair and no rewritten chain.
        const QStringList before = entryNames(ascmhl);
        const QByteArray chainBefore = readFile(ascmhl + QLatin1Char('/') + chainName);
        auto result = writeInto(card, folder);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
        EXPECT_EQ(entryNames(ascmhl), before);
        EXPECT_EQ(readFile(ascmhl + QLatin1Char('/') + chainName), chainBefore);
    }
}

// A writer killed while publishing on a drive without hard links leaves an empty placeholder
// under the new generation's name and the claim record naming it: the next write removes both
// and takes that number itself.
TEST(ASCMHL, InterruptedPublicationOnACardDriveIsCleanedUpByTheNextWrite)
{
    const QByteArray clip("clip");
    const CardRecord card = record({fileRecord("a.mov", clip)});
    QTemporaryDir tmp;
    const QString folder = tmp.path() + QStringLiteral("/hist");
    writeFile(folder + QStringLiteral("/a.mov"), clip);
    ASSERT_TRUE(writeInto(card, folder));
    const QString ascmhl = folder + QStringLiteral("/ascmhl");
    // The placeholder has the name the next write will itself want, since folder and end time are
    // the same. If it stayed, that name would be taken.
    writeFile(ascmhl + QStringLiteral("/0002_hist_2024-05-01_104507Z.mhl"), {});
    // The content of the claim is the name of the placeholder. This ties the empty file to an
    // interrupted publication.
    writeFile(ascmhl + QStringLiteral("/.qor-claim-0BADF00D.qor-partial"), "0002_hist_2024-05-01_104507Z.mhl");

    auto second = writeInto(card, folder);
    ASSERT_TRUE(second) << second.error().message.toStdString();
    EXPECT_TRUE(QFileInfo(*second).fileName().startsWith(QStringLiteral("0002_")));
    // An empty file under the right name would pass the check of the name, so the size shows that
    // real content has replaced the placeholder.
    EXPECT_GT(QFileInfo(*second).size(), 0);
    // The claim's name begins with a dot, and without the Hidden filter the listing would leave it
    // out and the check would pass whatever was there.
    EXPECT_TRUE(QDir(ascmhl).entryList({QStringLiteral(".qor-claim-*")}, QDir::Files | QDir::Hidden).isEmpty());
    auto chain = ASCMHL::parseChain(readFile(ascmhl + QStringLiteral("/ascmhl_chain.xml")));
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->size(), 2u);
}

// 9999 generations at most: a chain ending at 9998 takes one more, then the write refuses.
TEST(ASCMHL, FourDigitNumberingEndsAt9999)
{
    QTemporaryDir tmp;
    const QString ascmhl = tmp.path() + QStringLiteral("/ascmhl");
    QDir().mkpath(ascmhl);
    // All prepared generations have the same bytes, so one C4 id fits every entry.
    const QString c4 = ASCMHL::c4Of(kMinimalGeneration);
    std::vector<ASCMHL::Generation> gens;
    // The files are written directly, because 9998 real writes would each go through the whole
    // history again. The padding to four digits matches the form of real names, for example
    // 0001_x.mhl.
    for (int n = 1; n <= 9998; ++n) {
        const QString name = QString::asprintf("%04d_x.mhl", n);
        writeFile(ascmhl + QLatin1Char('/') + name, kMinimalGeneration);
        gens.push_back({n, name, c4});
    }
    writeFile(ascmhl + QStringLiteral("/ascmhl_chain.xml"), chainOf(gens));

    const CardRecord card = record({});
    auto last = writeInto(card, tmp.path());
    ASSERT_TRUE(last) << last.error().message.toStdString();
    EXPECT_TRUE(QFileInfo(*last).fileName().startsWith(QStringLiteral("9999_")));
    // Counted after generation 9999 has been added, so that the refused write can be shown to
    // leave nothing behind.
    const int count = entryNames(ascmhl).size();
    auto over = writeInto(card, tmp.path());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, QStringLiteral("ASC MHL 代数超出四位编号范围"));
    EXPECT_EQ(entryNames(ascmhl).size(), count);
}

TEST(ASCMHL, RefusesAnAscmhlThatIsNotItsOwnFolder)
{
    QTemporaryDir tmp;
    const QString elsewhere = tmp.path() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    const CardRecord card = record({fileRecord("a.mov", "a")});

    const QString linked = tmp.path() + QStringLiteral("/linked");
    QDir().mkpath(linked);
    // The link leads to a real, empty and writable folder. Following it would work without any
    // error, so the check that elsewhere stays empty is what shows that nothing was written
    // through it.
    ASSERT_TRUE(QFile::link(elsewhere, linked + QStringLiteral("/ascmhl")));
    auto viaLink = writeInto(card, linked);
    ASSERT_FALSE(viaLink);
    EXPECT_TRUE(viaLink.error().message.startsWith(QStringLiteral("无法打开 ASC MHL 目录："))) << viaLink.error().message.toStdString();
    EXPECT_EQ(entryNames(elsewhere), QStringList());

    const QString plain = tmp.path() + QStringLiteral("/plain");
    // A plain file occupies the name. The write must report it and not replace it.
    writeFile(plain + QStringLiteral("/ascmhl"), "not a folder");
    auto overFile = writeInto(card, plain);
    ASSERT_FALSE(overFile);
    EXPECT_EQ(overFile.error().message, QStringLiteral("无法打开 ASC MHL 目录：") + systemErrorText(ENOTDIR));

    // Here the descriptor itself is a plain file, so the failure comes one step earlier: the
    // message speaks of creating the ascmhl folder, whereas the case above speaks of opening it.
    UniqueFd notFolder(open(QFile::encodeName(plain + QStringLiteral("/ascmhl")).constData(), O_RDONLY));
    auto noFolder = ASCMHL::write(card, plain, notFolder.get());
    ASSERT_FALSE(noFolder);
    EXPECT_EQ(noFolder.error().message, QStringLiteral("无法创建 ASC MHL 目录：") + systemErrorText(ENOTDIR));

    // A host name XML can't carry: no generation, rather than one no reader could parse.
    const QString bad = tmp.path() + QStringLiteral("/bad");
    QDir().mkpath(bad);
    CardRecord control = card;
    // XML 1.0 has no way to express the escape character 0x1b, not even as a character reference,
    // so escaping can't help as it does for an ampersand.
    control.hostName = QStringLiteral("cart\x1b");
    auto refused = writeInto(control, bad);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.startsWith(QStringLiteral("无法写入 ASC MHL 清单："))) << refused.error().message.toStdString();
    // Neither a finished generation nor a temporary file may remain once the write has given up.
    EXPECT_EQ(entryNames(bad + QStringLiteral("/ascmhl")), QStringList());
}

// A full drive while publishing: the temporary file is removed, and a chain that can't be
// published takes its new generation with it; the earlier history is untouched.
TEST(ASCMHL, FailedPublicationLeavesTheHistoryAsItWas)
{
    QTemporaryDir tmp;
    // A long folder name makes every chain entry long while a generation without files stays short.
    const QString folder = tmp.path() + QLatin1Char('/') + QString(200, QLatin1Char('F'));
    const QString ascmhl = folder + QStringLiteral("/ascmhl");
    QDir().mkpath(folder);
    const CardRecord empty = record({});
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writeInto(empty, folder));
    const QStringList before = entryNames(ascmhl);
    const QByteArray chainBefore = readFile(ascmhl + QStringLiteral("/ascmhl_chain.xml"));
    // Secures the assumption of the next block: if a chain of three is already over 1000 bytes, a
    // chain of four is too. With its C4 id each entry takes more than 300 bytes.
    ASSERT_GT(chainBefore.size(), 1000);

    {
        // The generation is published before the chain, so when the chain fails, file 0004 is
        // already there and has to be withdrawn. Otherwise the comparison of names after the block
        // would find it.
        FileSizeLimit limit(1000);   // the generation fits, the chain of four doesn't
        auto chainFails = writeInto(empty, folder);
        ASSERT_FALSE(chainFails);
        EXPECT_EQ(chainFails.error().message, QStringLiteral("无法写入 ASC MHL 清单：") + systemErrorText(EFBIG));
    }
    EXPECT_EQ(entryNames(ascmhl), before);
    EXPECT_EQ(readFile(ascmhl + QStringLiteral("/ascmhl_chain.xml")), chainBefore);

    {
        // The XML declaration, the root element and the creatorinfo line already come to 105
        // bytes, so the failure happens while the generation is being written and the chain isn't
        // reached.
        FileSizeLimit limit(100);   // not even the generation fits
        auto generationFails = writeInto(record({fileRecord("a.mov", "a")}), folder);
        ASSERT_FALSE(generationFails);
        EXPECT_EQ(generationFails.error().message, QStringLiteral("无法写入 ASC MHL 清单：") + systemErrorText(EFBIG));
    }
    EXPECT_EQ(entryNames(ascmhl), before);
    // With the limits gone the next write gets number 4, which shows that neither failed attempt
    // used up a number.
    auto next = writeInto(empty, folder);
    ASSERT_TRUE(next);
    EXPECT_TRUE(QFileInfo(*next).fileName().startsWith(QStringLiteral("0004_")));
}

// Writers of one folder take turns on its lock: every one adds exactly one generation.
TEST(ASCMHL, ConcurrentWritersEachAddOneGeneration)
{
    QTemporaryDir tmp;
    const CardRecord card = record({fileRecord("a.mov", "a")});
    std::vector<std::thread> writers;
    // Elements of type int are separate objects that the threads can write without a lock. The
    // packed bits of a vector<bool> could share a byte and race. The size is fixed beforehand, so
    // nothing is reallocated while the threads run.
    std::vector<int> ok(4, 0);
    // The index is captured by value because the loop goes on changing it. All writers share the
    // record, which they only read, and each opens its own descriptor of the folder.
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&, i] { ok[size_t(i)] = writeInto(card, tmp.path()).ok(); });
    // Joining comes before any check, since the results and the folder are complete only when
    // every writer has finished.
    for (auto &t : writers)
        t.join();
    EXPECT_EQ(ok, std::vector<int>(4, 1));
    auto chain = ASCMHL::parseChain(readFile(tmp.path() + QStringLiteral("/ascmhl/ascmhl_chain.xml")));
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->size(), 4u);
    // Five names are four generations and the chain. The end times are equal, so the names differ
    // in the number alone, and two writers using the same number would leave fewer files.
    EXPECT_EQ(entryNames(tmp.path() + QStringLiteral("/ascmhl")).size(), 5);
}

// Drives formatted as camera cards often are: FAT and exFAT (through FUSE here) have no rename
// that refuses to replace and no hard links, so publication takes the fallback path.
TEST(ASCMHL, KeepsItsHistoryOnExt4FatAndExfat)
{
    // Counts the filesystems really tried. One that isn't available is noted and passed over, so
    // the others are still tested.
    int ran = 0;
    QString reasons;
    for (LoopVolume::Kind kind : {LoopVolume::Kind::ext4, LoopVolume::Kind::vfat, LoopVolume::Kind::exfat}) {
        SCOPED_TRACE(LoopVolume::kindName(kind));
        QString why;
        if (!LoopVolume::available(kind, &why)) {
            reasons += QString::fromLatin1(LoopVolume::kindName(kind)) + QStringLiteral(": ") + why + QStringLiteral("; ");
            continue;
        }
        LoopVolume vol(kind);
        ASSERT_TRUE(vol.ok()) << vol.error().toStdString();
        ASSERT_TRUE(vol.mount()) << vol.error().toStdString();
        const QString folder = vol.mountPoint() + QStringLiteral("/A001");
        writeFile(folder + QStringLiteral("/a.mov"), "a");
        const CardRecord card = record({fileRecord("a.mov", "a")});
        auto first = writeInto(card, folder);
        ASSERT_TRUE(first) << first.error().message.toStdString();
        // The second write reads back what the first one published on this filesystem and must
        // then replace an existing chain, which the first write didn't have to do.
        auto second = writeInto(card, folder);
        ASSERT_TRUE(second) << second.error().message.toStdString();
        EXPECT_EQ(actions(*second), (std::map<QString, QString>{{QStringLiteral("a.mov xxh64"), QStringLiteral("verified")}}));
        const QString ascmhl = folder + QStringLiteral("/ascmhl");
        // The exact list also shows that publication left no other entry in this listing.
        EXPECT_EQ(entryNames(ascmhl), QStringList({QFileInfo(*first).fileName(), QFileInfo(*second).fileName(),
                                                QStringLiteral("ascmhl_chain.xml")}));
        EXPECT_EQ(schemaProblems(ascmhl + QStringLiteral("/ascmhl_chain.xml"), QStringLiteral("ASCMHLDirectory__combined.xsd")), QString());
        auto chain = ASCMHL::parseChain(readFile(ascmhl + QStringLiteral("/ascmhl_chain.xml")));
        ASSERT_TRUE(chain);
        EXPECT_EQ(chain->size(), 2u);
        ++ran;
    }
    // The test counts as skipped only when no filesystem could be tried. If some ran, the result
    // stands and the reasons for the rest go to the error output.
    if (ran == 0)
        GTEST_SKIP() << reasons.toStdString();
    if (!reasons.isEmpty())
        std::cerr << "not tried: " << reasons.toStdString() << "\n";
}

// ascmhl must live on the backup folder's own volume: a filesystem mounted there is refused.
TEST(ASCMHL, RefusesAnAscmhlOnAnotherVolume)
{
    QTemporaryDir tmp;
    const QString ascmhl = tmp.path() + QStringLiteral("/ascmhl");
    QDir().mkpath(ascmhl);
    // A tmpfs mounted on ascmhl is a filesystem of its own, so the folder lies on another device
    // than its parent even though the path looks ordinary.
    const ToolRun m = runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                       QStringLiteral("size=1m"), QStringLiteral("zelk-test"), ascmhl});
    // Mounting usually needs privileges the test may not have. The test is then skipped, because
    // without the mount the write would simply succeed.
    if (m.exitCode != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << m.err.toStdString();
    auto result = writeInto(record({fileRecord("a.mov", "a")}), tmp.path());
    // Unmounted before the assertions, because a failing ASSERT leaves the test at once and the
    // temporary folder can't be removed while something is mounted in it. The -l option detaches
    // the mount even if it is still in use.
    runTool(QStringLiteral("umount"), {QStringLiteral("-l"), ascmhl});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, QStringLiteral("ASC MHL 目录与备份目录不在同一卷"));
}
