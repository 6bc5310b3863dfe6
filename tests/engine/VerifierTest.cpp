#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <iostream>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ASCMHL.h"
#include "ExternalTools.h"
#include "HandClock.h"
#include "LoopVolume.h"
#include "MHL.h"
#include "OrdinaryUser.h"
#include "ManifestCheck.h"
#include "PlatformFiles.h"
#include "QtTestValues.h"
#include "TestFiles.h"
#include "UDisksStandIn.h"
#include "Verifier.h"
#include "XXHash64.h"
#include "SharedFiles.h"

using namespace ManifestCheck;
using Status = Verifier::Status;

namespace {

const QString kFixtures = sharedPath(QStringLiteral("fixtures/manifests"));

QString md5Of(const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Md5).toHex());
}

void flipByte(const QString &path, qint64 at)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(at));
    char c = 0;
    ASSERT_TRUE(f.getChar(&c));
    ASSERT_TRUE(f.seek(at));
    ASSERT_TRUE(f.putChar(char(c ^ 0x01)));
}

// A file of a card as the run records it.
FileRecord fileRecord(const QString &folder, const char *path, bool md5 = false)
{
    FileRecord f;
    f.relPath = QString::fromUtf8(path);
    const QByteArray content = readFile(folder + u'/' + f.relPath);
    f.size = content.size();
    f.hash = XXHash64::hex(XXHash64::hash(content));
    f.status = FileStatus::verified;
    if (md5)
        f.additionalHashes = std::map<AdditionalHashAlgorithm, QString>{
            {AdditionalHashAlgorithm::md5, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex())}};
    return f;
}

CardRecord cardRecord(std::vector<FileRecord> files, const char *end = "2024-05-01T10:45:07Z")
{
    CardRecord r;
    r.cardName = QStringLiteral("A001");
    r.start = utc("2024-05-01T09:30:00Z");
    r.end = utc(end);
    r.hostName = QStringLiteral("cart");
    r.files = std::move(files);
    return r;
}

QString writeManifest(ManifestFormat format, const CardRecord &record, const QString &folder)
{
    auto fd = openSearchFolder(folder);
    EXPECT_TRUE(fd);
    if (!fd)
        return {};
    auto url = format == ManifestFormat::mhl11 ? MHL::write(record, folder, fd->get()) : ASCMHL::write(record, folder, fd->get());
    EXPECT_TRUE(url) << url.error().message.toStdString();
    return url ? *url : QString();
}

// An MHL 1.1 hash list by hand, as another tool writes it. Each entry: path, then hash
// element name and value pairs; a "size" pair becomes the size element.
struct HandEntry {
    QString path;
    std::vector<std::pair<QString, QString>> elements;
};
QByteArray mhl11(const std::vector<HandEntry> &entries, const QString &finishDate = QStringLiteral("2024-05-01T10:00:00Z"))
{
    QString doc = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"1.1\">\n");
    if (!finishDate.isEmpty())
        doc += QStringLiteral("  <creatorinfo><tool>other</tool><finishdate>%1</finishdate></creatorinfo>\n").arg(finishDate);
    for (const HandEntry &e : entries) {
        doc += QStringLiteral("  <hash><file>") + MHL::escape(e.path) + QStringLiteral("</file>");
        for (const auto &[name, value] : e.elements)
            doc += u'<' + name + u'>' + value + QStringLiteral("</") + name + u'>';
        doc += QStringLiteral("</hash>\n");
    }
    return (doc + QStringLiteral("</hashlist>\n")).toUtf8();
}

// A result as lines "status path[ detail]", for whole-result comparisons.
QStringList lines(const Verifier::Result &r)
{
    QStringList out;
    for (const auto &f : r.files)
        out << rawValue(f.status) + u' ' + f.relativePath + (f.detail ? u' ' + *f.detail : QString());
    return out;
}

struct Outcome {
    Result<Verifier::Result> result;
    std::vector<Verifier::Progress> reports;
};
Outcome verifyFolder(const QString &folder, const std::optional<QString> &manifest = {})
{
    std::vector<Verifier::Progress> reports;
    Verifier v;
    auto r = v.verify(folder, manifest, [&](const Verifier::Progress &p) { reports.push_back(p); });
    return {std::move(r), std::move(reports)};
}

std::string errorOf(const Outcome &run)
{
    return run.result ? std::string("success") : run.result.error().message.toStdString();
}

const QString kTooManyLinks = systemErrorText(ELOOP);

} // namespace

// ---- Own backups ------------------------------------------------------------------------------

TEST(Verifier, OwnBackupsVerifyAndEveryKindOfDamageIsNamed)
{
    for (ManifestFormat format : {ManifestFormat::mhl11, ManifestFormat::ascMHL}) {
        SCOPED_TRACE(rawValue(format).toStdString());
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(QStringLiteral("A001"));
        writeFile(folder + QStringLiteral("/Clips/A001C001.mov"), randomBytes(300000, 1));
        writeFile(folder + QStringLiteral("/Clips/A001C002.mov"), randomBytes(50000, 2));
        writeFile(folder + QStringLiteral("/Sidecar.txt"), "sidecar\n");
        writeFile(folder + QStringLiteral("/empty.txt"), "");
        writeFile(folder + QStringLiteral("/Sub/Deep/notes.txt"), "notes\n");
        const QString manifest = writeManifest(
            format,
            cardRecord({fileRecord(folder, "Clips/A001C001.mov", true), fileRecord(folder, "Clips/A001C002.mov"),
                        fileRecord(folder, "Sidecar.txt"), fileRecord(folder, "empty.txt"), fileRecord(folder, "Sub/Deep/notes.txt")}),
            folder);
        ASSERT_FALSE(manifest.isEmpty());
        writeFile(folder + QStringLiteral("/Notes by hand.txt"), "extra");
        writeFile(folder + QStringLiteral("/.DS_Store"), "finder");
        writeFile(folder + QStringLiteral("/Clips/._A001C001.mov"), "resource fork");

        {
            const Outcome run = verifyFolder(folder + u'/');   // a trailing slash changes nothing
            ASSERT_TRUE(run.result) << errorOf(run);
            const Verifier::Result &r = *run.result;
            EXPECT_EQ(r.manifest, manifest);
            EXPECT_EQ(r.format, format);
            EXPECT_EQ(lines(r), QStringList({"matched Clips/A001C001.mov", "matched Clips/A001C002.mov", "matched Sidecar.txt",
                                             "matched empty.txt", "matched Sub/Deep/notes.txt", "extra Notes by hand.txt"}));
            EXPECT_FALSE(r.success());
            const QString clip = folder + QStringLiteral("/Clips/A001C001.mov");
            const std::map<QString, QString> clipHashes{{"xxhash64be", xxhsum(clip)}, {"md5", md5Of(clip)}};
            EXPECT_EQ(r.files[0].expectedHashes, clipHashes);
            EXPECT_EQ(r.files[0].actualHashes, clipHashes);
            EXPECT_TRUE(r.files[5].expectedHashes.empty() && r.files[5].actualHashes.empty());

            // Progress: each file starts at 0 bytes of its listed size, then the final report.
            std::vector<std::pair<int64_t, QString>> starts;
            for (const auto &p : run.reports) {
                EXPECT_EQ(p.totalFiles, 6);
                if (p.currentBytes == 0 && p.currentPath)
                    starts.emplace_back(p.completedFiles, *p.currentPath);
            }
            EXPECT_EQ(starts.size(), 6u);
            EXPECT_EQ(starts[1], std::make_pair(int64_t(1), QStringLiteral("Clips/A001C002.mov")));
            EXPECT_EQ(starts[5], std::make_pair(int64_t(5), QStringLiteral("Notes by hand.txt")));
            EXPECT_EQ(run.reports.front().currentSize, std::optional<int64_t>(300000));
            const Verifier::Progress &last = run.reports.back();
            EXPECT_EQ(last.completedFiles, 6);
            EXPECT_FALSE(last.currentPath || last.currentSize);
            EXPECT_EQ(last.fraction(), 1.0);
        }

        // Damage of every kind, each named on its own line.
        QFile::remove(folder + QStringLiteral("/Notes by hand.txt"));
        const QString clip = folder + QStringLiteral("/Clips/A001C001.mov");
        flipByte(clip, 123456);
        ASSERT_TRUE(QFile::resize(folder + QStringLiteral("/Clips/A001C002.mov"), 49999));
        ASSERT_TRUE(QFile::rename(folder + QStringLiteral("/Sidecar.txt"), tmp.filePath(QStringLiteral("Sidecar.txt"))));
        ASSERT_TRUE(QFile::link(tmp.filePath(QStringLiteral("Sidecar.txt")), folder + QStringLiteral("/Sidecar.txt")));
        ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/empty.txt")));
        ASSERT_TRUE(QDir(folder + QStringLiteral("/Sub")).removeRecursively());

        const Outcome run = verifyFolder(folder);
        ASSERT_TRUE(run.result) << errorOf(run);
        const Verifier::Result &r = *run.result;
        EXPECT_EQ(lines(r), QStringList({"mismatched Clips/A001C001.mov 哈希与清单不符",
                                         "mismatched Clips/A001C002.mov 文件大小与清单不符",
                                         "mismatched Sidecar.txt 无法安全读取文件：" + kTooManyLinks, "missing empty.txt",
                                         "missing Sub/Deep/notes.txt"}));
        EXPECT_FALSE(r.success());
        // The new values are the file's, as independent tools compute them.
        EXPECT_EQ(r.files[0].actualHashes, (std::map<QString, QString>{{"xxhash64be", xxhsum(clip)}, {"md5", md5Of(clip)}}));
        EXPECT_NE(r.files[0].actualHashes, r.files[0].expectedHashes);
        EXPECT_FALSE(r.files[1].actualHashes.empty());
        for (int i : {2, 3, 4}) {
            EXPECT_TRUE(r.files[size_t(i)].actualHashes.empty()) << i;
            EXPECT_FALSE(r.files[size_t(i)].expectedHashes.empty()) << i;
        }
    }
}

// ---- Choosing the hash list ---------------------------------------------------------------------

TEST(Verifier, NewestMhl11ListIsChosenByDateThenCounterThenName)
{
    struct Manifest {
        const char *name;
        const char *finishDate;   // "" for none: the file's modification date counts
    };
    struct Case {
        const char *what;
        std::vector<Manifest> manifests;
        const char *chosen;
    };
    const Case cases[] = {
        {"a later date wins, wherever it stands", {{"A_late.mhl", "2024-05-01T11:00:00Z"}, {"B_early.mhl", "2024-05-01T10:00:00Z"}}, "A_late.mhl"},
        {"dates compare across zones", {{"A.mhl", "2024-05-01T11:30:00+02:00"}, {"B.mhl", "2024-05-01T10:00:00Z"}}, "B.mhl"},
        {"same date: counter 3 beats 2", {{"C_1-3.mhl", "2024-05-01T10:00:00Z"}, {"C_1-2.mhl", "2024-05-01T10:00:00Z"}}, "C_1-3.mhl"},
        {"counters by value", {{"C_1-10.mhl", "2024-05-01T10:00:00Z"}, {"C_1-9.mhl", "2024-05-01T10:00:00Z"}}, "C_1-10.mhl"},
        {"no counter counts as 1", {{"C_1-2.mhl", "2024-05-01T10:00:00Z"}, {"C_1.mhl", "2024-05-01T10:00:00Z"}}, "C_1-2.mhl"},
        {"same counter: the name sorting last", {{"C_a.mhl", "2024-05-01T10:00:00Z"}, {"C_b.mhl", "2024-05-01T10:00:00Z"}}, "C_b.mhl"},
        {"no finish date: the file's date", {{"A_dated.mhl", "2024-05-01T10:00:00Z"}, {"B_undated.mhl", ""}}, "B_undated.mhl"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        writeFile(tmp.filePath(QStringLiteral("a.txt")), "a");
        for (const Manifest &m : c.manifests)
            writeFile(tmp.filePath(QString::fromUtf8(m.name)),
                      mhl11({{QStringLiteral("a.txt"), {{"xxhash64be", xxhsum(tmp.filePath(QStringLiteral("a.txt")))}}}},
                            QString::fromLatin1(m.finishDate)));
        const Outcome run = verifyFolder(tmp.path());
        ASSERT_TRUE(run.result) << errorOf(run);
        EXPECT_EQ(run.result->manifest, tmp.path() + u'/' + QString::fromUtf8(c.chosen));
        EXPECT_EQ(lines(*run.result), QStringList({"matched a.txt"}));   // the other manifests are not extra
    }

    // Our own writer's collision name for a second list of the same run time.
    QTemporaryDir tmp;
    const QString folder = tmp.path();
    writeFile(folder + QStringLiteral("/a.mov"), "a");
    const QString first = writeManifest(ManifestFormat::mhl11, cardRecord({fileRecord(folder, "a.mov")}), folder);
    writeFile(folder + QStringLiteral("/b.mov"), "b");
    const QString second = writeManifest(ManifestFormat::mhl11, cardRecord({fileRecord(folder, "a.mov"), fileRecord(folder, "b.mov")}), folder);
    ASSERT_TRUE(second.endsWith(QStringLiteral("-2.mhl")));
    const Outcome run = verifyFolder(folder);
    ASSERT_TRUE(run.result) << errorOf(run);
    EXPECT_EQ(run.result->manifest, second);
    EXPECT_TRUE(run.result->success());
    const Outcome older = verifyFolder(folder, first);
    ASSERT_TRUE(older.result) << errorOf(older);
    EXPECT_EQ(lines(*older.result), QStringList({"matched a.mov", "extra b.mov"}));
}

TEST(Verifier, AscMhlHistoryComesFirstAndHidesOnlyWhatItOwns)
{
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("A001"));
    writeFile(folder + QStringLiteral("/a.mov"), "a");
    writeManifest(ManifestFormat::mhl11, cardRecord({fileRecord(folder, "a.mov")}), folder);
    const QString gen1 = writeManifest(ManifestFormat::ascMHL, cardRecord({fileRecord(folder, "a.mov")}), folder);
    writeFile(folder + QStringLiteral("/b.mov"), "b");
    const QString gen2 = writeManifest(ManifestFormat::ascMHL,
                                       cardRecord({fileRecord(folder, "a.mov"), fileRecord(folder, "b.mov")}, "2024-05-02T08:00:00Z"),
                                       folder);
    ASSERT_NE(gen1, gen2);

    // The newest generation; neither the MHL 1.1 file nor anything in ascmhl is extra.
    Outcome run = verifyFolder(folder);
    ASSERT_TRUE(run.result) << errorOf(run);
    EXPECT_EQ(run.result->manifest, gen2);
    EXPECT_EQ(run.result->format, ManifestFormat::ascMHL);
    EXPECT_EQ(lines(*run.result), QStringList({"matched a.mov", "matched b.mov"}));

    // The generation recorded for the run, reached through a link to the folder too.
    const QString viaLink = folder + QStringLiteral("-link");
    ASSERT_TRUE(QFile::link(folder, viaLink));
    run = verifyFolder(folder, viaLink + QStringLiteral("/ascmhl/") + QFileInfo(gen1).fileName());
    ASSERT_TRUE(run.result) << errorOf(run);
    EXPECT_EQ(run.result->manifest, gen1);
    EXPECT_EQ(lines(*run.result), QStringList({"matched a.mov", "extra b.mov"}));

    // The recorded MHL 1.1 file while a chain exists: ascmhl still isn't extra.
    const QString legacy = QDir(folder).entryList({QStringLiteral("*.mhl")}, QDir::Files).value(0);
    run = verifyFolder(folder, folder + u'/' + legacy);
    ASSERT_TRUE(run.result) << errorOf(run);
    EXPECT_EQ(run.result->format, ManifestFormat::mhl11);
    EXPECT_EQ(lines(*run.result), QStringList({"matched a.mov", "extra b.mov"}));

    // A generation edited after it was chained fails the call; MHL 1.1 is no way around it.
    {
        QFile f(gen2);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\n");
    }
    run = verifyFolder(folder);
    EXPECT_EQ(errorOf(run), ("ASC MHL 清单缺失或与代际链中的 C4 不符：" + QFileInfo(gen2).fileName()).toStdString());
    run = verifyFolder(folder, gen2);
    EXPECT_EQ(errorOf(run), ("ASC MHL 清单缺失或与代际链中的 C4 不符：" + QFileInfo(gen2).fileName()).toStdString());

    // Without its chain, ascmhl is just files: the MHL 1.1 list is used and they are extra.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/ascmhl/ascmhl_chain.xml")));
    run = verifyFolder(folder);
    ASSERT_TRUE(run.result) << errorOf(run);
    EXPECT_EQ(run.result->format, ManifestFormat::mhl11);
    EXPECT_EQ(lines(*run.result), QStringList({"matched a.mov", "extra ascmhl/" + QFileInfo(gen1).fileName(),
                                               "extra ascmhl/" + QFileInfo(gen2).fileName(), "extra b.mov"}));
}

// Another tool's generation that records failed checks: such a file is never matched, not
// even when it now holds the very digest that was recorded as failed.
TEST(Verifier, FileRecordedAsFailedIsNeverMatched)
{
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("A001"));
    for (const char *name : {"a.mov", "b.mov", "c.mov"})
        writeFile(folder + u'/' + QString::fromLatin1(name), QByteArray(name).repeated(3));
    const auto xxh = [&](const char *name) { return xxhsum(folder + u'/' + QString::fromLatin1(name)).toLatin1(); };
    const QByteArray md5b = md5Of(folder + QStringLiteral("/b.mov")).toLatin1();
    const QByteArray generation =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n<hashes>\n"
        "<hash><path size=\"15\">a.mov</path><xxh64 action=\"original\">" + xxh("a.mov") + "</xxh64></hash>\n"
        "<hash><path size=\"15\">b.mov</path><md5 action=\"verified\">" + md5b + "</md5><xxh64 action=\"failed\">" + xxh("b.mov") + "</xxh64></hash>\n"
        "<hash><path size=\"99\">c.mov</path><xxh64 action=\"failed\">" + xxh("c.mov") + "</xxh64></hash>\n"
        "<hash><path>gone.mov</path><xxh64 action=\"failed\">0123456789abcdef</xxh64></hash>\n"
        "</hashes>\n</hashlist>\n";
    const QString name = QStringLiteral("0001_A001_2024-05-01_104507Z.mhl");
    writeFile(folder + QStringLiteral("/ascmhl/") + name, generation);
    writeFile(folder + QStringLiteral("/ascmhl/ascmhl_chain.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n<hashlist sequencenr=\"1\"><path>"
                  + name.toUtf8() + "</path><c4>" + ASCMHL::c4Of(generation).toLatin1() + "</c4></hashlist>\n</ascmhldirectory>\n");

    const Outcome run = verifyFolder(folder);
    ASSERT_TRUE(run.result) << errorOf(run);
    // The recorded failure is the reason even where the size listed beside it differs.
    EXPECT_EQ(lines(*run.result), QStringList({"matched a.mov", "mismatched b.mov 清单记录此文件上次校验失败",
                                               "mismatched c.mov 清单记录此文件上次校验失败", "missing gone.mov"}));
    EXPECT_FALSE(run.result->success());
    const Verifier::FileResult &b = run.result->files[1];
    EXPECT_EQ(b.expectedHashes, (std::map<QString, QString>{{"md5", QString::fromLatin1(md5b)}}));
    EXPECT_EQ(b.actualHashes, (std::map<QString, QString>{{"md5", QString::fromLatin1(md5b)}, {"xxhash64be", QString::fromLatin1(xxh("b.mov"))}}));
}

TEST(Verifier, RefusesListsItCannotUse)
{
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("A001"));
    writeFile(folder + QStringLiteral("/a.mov"), "a");
    writeFile(folder + QStringLiteral("/A001.mhl"), mhl11({{QStringLiteral("a.mov"), {{"xxhash64be", xxhsum(folder + QStringLiteral("/a.mov"))}}}}));
    writeFile(tmp.filePath(QStringLiteral("Elsewhere/outside.mhl")), readFile(folder + QStringLiteral("/A001.mhl")));
    QDir().mkpath(tmp.filePath(QStringLiteral("Empty")));
    QDir().mkpath(tmp.filePath(QStringLiteral("Chainless/ascmhl")));
    writeFile(tmp.filePath(QStringLiteral("Chainless/a.mov")), "a");

    QTemporaryDir chained;
    writeFile(chained.filePath(QStringLiteral("a.mov")), "a");
    const QString generation = writeManifest(ManifestFormat::ascMHL, cardRecord({fileRecord(chained.path(), "a.mov")}), chained.path());
    // A history that is a link to another folder's history is not this folder's.
    const QString linked = tmp.filePath(QStringLiteral("Linked"));
    writeFile(linked + QStringLiteral("/a.mov"), "a");
    ASSERT_TRUE(QFile::link(chained.filePath(QStringLiteral("ascmhl")), linked + QStringLiteral("/ascmhl")));

    struct Case {
        QString folder;
        std::optional<QString> manifest;
        QString error;
    };
    const Case cases[] = {
        {tmp.filePath(QStringLiteral("Gone")), std::nullopt, "无法打开复核目录：" + systemErrorText(ENOENT)},
        {folder + QStringLiteral("/a.mov"), std::nullopt, "无法打开复核目录：" + systemErrorText(ENOTDIR)},
        {tmp.filePath(QStringLiteral("Empty")), std::nullopt, QStringLiteral("备份目录里找不到 MHL 1.1 或 ASC MHL 清单")},
        {folder, tmp.filePath(QStringLiteral("Elsewhere/outside.mhl")), QStringLiteral("哈希清单不在备份目录内")},
        {folder, folder + QStringLiteral("/../Elsewhere/outside.mhl"), QStringLiteral("哈希清单不在备份目录内")},
        {folder, folder + QStringLiteral("/Clips/A001.mhl"), QStringLiteral("哈希清单不在备份目录内")},
        {folder, folder + QStringLiteral("/A001-2.mhl"), QStringLiteral("找不到记录里的 MHL 1.1 清单：A001-2.mhl")},
        {folder, folder + QStringLiteral("/a.mov"), QStringLiteral("找不到记录里的 MHL 1.1 清单：a.mov")},
        {tmp.filePath(QStringLiteral("Chainless")), tmp.filePath(QStringLiteral("Chainless/ascmhl/0001_A001.mhl")),
         QStringLiteral("找不到记录里的 ASC MHL 清单")},
        {folder, folder + QStringLiteral("/ascmhl/0001_A001.mhl"), QStringLiteral("找不到记录里的 ASC MHL 清单")},
        {chained.path(), chained.filePath(QStringLiteral("ascmhl/0002_A001.mhl")), QStringLiteral("找不到记录里的 ASC MHL 清单：0002_A001.mhl")},
        {linked, std::nullopt, QStringLiteral("备份目录里找不到 MHL 1.1 或 ASC MHL 清单")},
        {linked, linked + QStringLiteral("/ascmhl/") + QFileInfo(generation).fileName(), QStringLiteral("哈希清单不在备份目录内")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder.toStdString() + " " + c.manifest.value_or(QString()).toStdString());
        EXPECT_EQ(errorOf(verifyFolder(c.folder, c.manifest)), c.error.toStdString());
    }
}

// A file of the backup whose name is not UTF-8 is reported as a file the list does not name,
// under a name that shows its stray byte; the rest is verified as usual.
TEST(Verifier, ANameThatIsNotUtf8IsAnExtraFileNotAFailedVerification)
{
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("A001"));
    writeFile(folder + QStringLiteral("/a.mov"), "a");
    writeFile(folder + QStringLiteral("/A001.mhl"), mhl11({{QStringLiteral("a.mov"), {{"xxhash64be", xxhsum(folder + QStringLiteral("/a.mov"))}}}}));
    const QByteArray stray = QFile::encodeName(folder) + "/x\xff.bin";
    const int fd = ::open(stray.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const Outcome run = verifyFolder(folder);
    ASSERT_TRUE(run.result) << errorOf(run);
    EXPECT_EQ(lines(*run.result), (QStringList{QStringLiteral("matched a.mov"), QStringLiteral("extra x\\xFF.bin")}));
}

// A file that may be the newest list but is refused (a DTD, over 256 MiB) is reported as such,
// never passed over for an older list nor called missing.
TEST(Verifier, ARefusedListIsReportedNeverPassedOver)
{
    struct Case {
        const char *name;
        std::function<void(const QString &path)> make;
        QString error;
    };
    const Case cases[] = {
        {"dtd.mhl", [](const QString &p) { writeFile(p, "<!DOCTYPE hashlist>\n<hashlist version=\"1.1\"/>\n"); },
         QStringLiteral("哈希清单含有 DTD，已拒绝：dtd.mhl")},
        {"huge.mhl",
         [](const QString &p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize((int64_t(256) << 20) + 1));   // sparse
         },
         QStringLiteral("哈希清单过大（超过 256 MiB），已拒绝：huge.mhl")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(QStringLiteral("A001"));
        writeFile(folder + QStringLiteral("/a.mov"), "a");
        writeFile(folder + QStringLiteral("/older.mhl"),
                  mhl11({{QStringLiteral("a.mov"), {{"xxhash64be", xxhsum(folder + QStringLiteral("/a.mov"))}}}}));
        c.make(folder + u'/' + QString::fromUtf8(c.name));
        EXPECT_EQ(errorOf(verifyFolder(folder)), c.error.toStdString());
        EXPECT_EQ(errorOf(verifyFolder(folder, folder + u'/' + QString::fromUtf8(c.name))), c.error.toStdString());
        EXPECT_EQ(errorOf(verifyFolder(folder, folder + QStringLiteral("/older.mhl"))), "success");
    }
}

// Large older lists beside the newest are read one at a time as streams, never held together:
// under a data limit far below their sum, the verification still succeeds.
TEST(Verifier, LargeOlderListsAreNeverHeldInMemoryTogether)
{
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("A001"));
    writeFile(folder + QStringLiteral("/a.mov"), "a");
    constexpr int kOlder = 3;
    constexpr qsizetype kListBytes = 48 << 20;
    QByteArray big = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"1.1\">\n"
                     "  <creatorinfo><finishdate>2020-01-01T00:00:00Z</finishdate></creatorinfo>\n";
    big.reserve(kListBytes + 200);
    for (int i = 0; big.size() < kListBytes; ++i)
        big += "  <hash><file>old/" + QByteArray::number(i) + ".mov</file><xxhash64be>0123456789abcdef</xxhash64be></hash>\n";
    big += "</hashlist>\n";
    for (int k = 0; k < kOlder; ++k)
        writeFile(folder + QStringLiteral("/old-%1.mhl").arg(k), big);
    big.clear();
    big.squeeze();
    writeFile(folder + QStringLiteral("/new.mhl"),
              mhl11({{QStringLiteral("a.mov"), {{"xxhash64be", xxhsum(folder + QStringLiteral("/a.mov"))}}}},
                    QStringLiteral("2025-01-01T00:00:00Z")));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for one large list at a time, not for the three of them.
        QFile status(QStringLiteral("/proc/self/status"));
        int64_t dataKiB = 0;
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmData:"))
                    dataKiB = line.mid(7).trimmed().split(' ').value(0).toLongLong();
        const rlim_t limit = rlim_t(dataKiB) * 1024 + rlim_t(kListBytes) * 2;
        const struct rlimit lim {limit, limit};
        if (dataKiB == 0 || ::setrlimit(RLIMIT_DATA, &lim) != 0)
            ::_exit(3);
        Verifier v;
        auto r = v.verify(folder);
        ::_exit(r && r->success() && r->manifest.endsWith(QStringLiteral("/new.mhl")) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the verification died, signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- Hostile lists ------------------------------------------------------------------------------

TEST(Verifier, HostileListsNeverLeadOutOfTheFolder)
{
    // Outside the backup: a file whose true digest the lists below carry, so a read of it would
    // show as "matched".
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("A001"));
    const QString secret = tmp.filePath(QStringLiteral("Outside/secret.txt"));
    writeFile(secret, "secret");
    const QString digest = xxhsum(secret);
    writeFile(folder + QStringLiteral("/ok.txt"), "secret");
    // A folder where a list names a file: the files in it are still found.
    writeFile(folder + QStringLiteral("/Clips/Dir.mov/inner.mov"), "inner");
    ASSERT_TRUE(QFile::link(tmp.filePath(QStringLiteral("Outside")), folder + QStringLiteral("/Linked")));
    ASSERT_TRUE(QFile::link(secret, folder + QStringLiteral("/Clips/leaf.mov")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/Clips/fifo.mov")).constData(), 0600), 0);

    struct Case {
        const char *what;
        QString path;
        QStringList lines;   // empty: the list is refused with error
        QString error;
    };
    const Case cases[] = {
        {"a way up", QStringLiteral("../Outside/secret.txt"), {}, QStringLiteral("哈希清单存在无效或重复的路径：../Outside/secret.txt")},
        {"a way up inside", QStringLiteral("Clips/../../Outside/secret.txt"), {}, QStringLiteral("哈希清单存在无效或重复的路径：Clips/../../Outside/secret.txt")},
        {"an absolute path", secret, {}, "哈希清单存在无效或重复的路径：" + secret},
        {"a linked folder", QStringLiteral("Linked/secret.txt"), {"mismatched Linked/secret.txt 无法安全读取文件夹：" + systemErrorText(ENOTDIR)}, {}},
        {"a linked file", QStringLiteral("Clips/leaf.mov"), {"mismatched Clips/leaf.mov 无法安全读取文件：" + kTooManyLinks}, {}},
        {"a FIFO", QStringLiteral("Clips/fifo.mov"), {"mismatched Clips/fifo.mov 清单指向的路径不是普通文件"}, {}},
        {"a folder", QStringLiteral("Clips/Dir.mov"), {"mismatched Clips/Dir.mov 清单指向的路径不是普通文件"}, {}},
        {"a file as a folder", QStringLiteral("ok.txt/secret.txt"), {"mismatched ok.txt/secret.txt 无法安全读取文件夹：" + systemErrorText(ENOTDIR)}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(folder + QStringLiteral("/A001.mhl"),
                  mhl11({{QStringLiteral("ok.txt"), {{"xxhash64be", digest}}}, {c.path, {{"xxhash64be", digest}}}}));
        const Outcome run = verifyFolder(folder);
        if (c.lines.isEmpty()) {
            EXPECT_EQ(errorOf(run), c.error.toStdString());
            continue;
        }
        ASSERT_TRUE(run.result) << errorOf(run);
        EXPECT_EQ(lines(*run.result), QStringList{"matched ok.txt"} + c.lines + QStringList{"extra Clips/Dir.mov/inner.mov"});
    }
}

// ---- Other tools' backups -----------------------------------------------------------------------

TEST(Verifier, ReverifiesOtherToolsBackups)
{
    SKIP_WITHOUT_SHARED(QStringLiteral("fixtures/manifests"));
    struct Case {
        const char *set;
        const char *manifest;   // inside the set; "" for the newest
        const char *format;
        QStringList lines;      // empty: refused with error
        QString error;
    };
    const QStringList scenario = {"matched Clips/A002C006_141024_R2EC.mov", "matched Clips/A002C007_141024_R2EC.mov", "matched Sidecar.txt"};
    const Case cases[] = {
        // MHL 1.1 with xxhash64be, md5 + sha1 (the newer list names the older one), and the
        // reversed-byte xxhash64 + md5.
        {"mhl-tool-generated/A003R3EF", "", "mhl11",
         {"matched Sidecar.txt", "matched empty.txt", "matched Clips/A003C002_250103_R3EF.mov", "matched Clips/A003C001_250103_R3EF.mov",
          "matched Sub Folder/naïve café & notes.txt", "matched A003R3EF_2026-12-14_134820.mhl"}, {}},
        {"mhl-tool-generated/A003R3EF", "A003R3EF_2026-12-14_134820.mhl", "mhl11",
         {"matched Sidecar.txt", "matched empty.txt", "matched Clips/A003C002_250103_R3EF.mov", "matched Clips/A003C001_250103_R3EF.mov",
          "matched Sub Folder/naïve café & notes.txt"}, {}},   // the newer list is a manifest, not extra
        {"mhl-tool-generated/A004R4GH", "", "mhl11", {"matched CLIPS/A004C001.MXF", "matched CLIPS/A004C002.MXF", "matched CLIPS/A004C001M01.XML"}, {}},
        // ASC MHL: xxh64, xxh64 + md5, xxh64 + c4 / md5 / sha1 over four generations.
        {"ascmitc-mhl/scenarios/scenario_02/file_server/A002R2EC", "", "ascMHL", scenario, {}},
        {"ascmitc-mhl/scenarios/scenario_03/file_server/A002R2EC", "", "ascMHL", scenario, {}},
        {"ascmhl-ref-generated/multi-hash/A001R1AB", "", "ascMHL",
         {"matched Clips/A001C001_250101_R1AB.mov", "matched Clips/A001C002_250101_R1AB.mov", "matched Sub Folder/naïve café & notes.txt",
          "matched Sidecar.txt", "matched empty.txt"}, {}},
        // The sidecar changed after the first generation; the second records its new value
        // as failed, which proves nothing even though the file now holds it.
        {"ascmitc-mhl/scenarios/scenario_04/file_server/A002R2EC", "", "ascMHL",
         {scenario[0], scenario[1], "mismatched Sidecar.txt 清单记录此文件上次校验失败"}, {}},
        {"ascmitc-mhl/scenarios/scenario_04/file_server/A002R2EC", "ascmhl/0001_A002R2EC_2020-01-16_091500Z.mhl", "ascMHL",
         {scenario[0], scenario[1], "mismatched Sidecar.txt 文件大小与清单不符"}, {}},
        // MHL 1.0 is not a format this system reads.
        {"pomfort-mhl-tool/mhl_verify_md5", "", "", {}, QStringLiteral("备份目录里找不到 MHL 1.1 或 ASC MHL 清单")},
        {"pomfort-mhl-tool/mhl_verify_md5", "md5.mhl", "", {}, QStringLiteral("找不到记录里的 MHL 1.1 清单：md5.mhl")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + c.manifest);
        const QString folder = kFixtures + u'/' + QString::fromUtf8(c.set);
        const std::optional<QString> manifest = *c.manifest ? std::optional(folder + u'/' + QString::fromUtf8(c.manifest)) : std::nullopt;
        const Outcome run = verifyFolder(folder, manifest);
        if (c.lines.isEmpty()) {
            EXPECT_EQ(errorOf(run), c.error.toStdString());
            continue;
        }
        ASSERT_TRUE(run.result) << errorOf(run);
        EXPECT_EQ(rawValue(run.result->format), QString::fromLatin1(c.format));
        EXPECT_EQ(lines(*run.result), c.lines);
    }

    // What the failed sidecar holds now is shown, as xxhsum computes it; nothing is expected.
    {
        const QString set = kFixtures + QStringLiteral("/ascmitc-mhl/scenarios/scenario_04/file_server/A002R2EC");
        const Outcome run = verifyFolder(set);
        ASSERT_TRUE(run.result) << errorOf(run);
        EXPECT_FALSE(run.result->success());
        const Verifier::FileResult &sidecar = run.result->files.at(2);
        EXPECT_TRUE(sidecar.expectedHashes.empty());
        EXPECT_EQ(sidecar.actualHashes, (std::map<QString, QString>{{"xxhash64be", xxhsum(set + QStringLiteral("/Sidecar.txt"))}}));
    }

    // A chain whose C4 does not match its generation.
    QTemporaryDir tmp;
    for (const char *name : {"0001_TEST01_2019-10-11_155603.mhl", "ascmhl_chain.xml"})
        writeFile(tmp.filePath(QStringLiteral("ascmhl/") + QString::fromLatin1(name)),
                  readFile(kFixtures + QStringLiteral("/ascmitc-mhl/xsd-example/") + QString::fromLatin1(name)));
    EXPECT_EQ(errorOf(verifyFolder(tmp.path())), "ASC MHL 清单缺失或与代际链中的 C4 不符：0001_TEST01_2019-10-11_155603.mhl");

    // Damage in a copy of a set with the reversed-byte xxhash64 and md5: the new values are
    // the file's, as xxhsum and md5 compute them.
    const QString copy = tmp.filePath(QStringLiteral("A004R4GH"));
    const QString source = kFixtures + QStringLiteral("/mhl-tool-generated/A004R4GH");
    for (const QString &rel : {QStringLiteral("A004R4GH_2026-12-14_134932.mhl"), QStringLiteral("CLIPS/A004C001.MXF"),
                               QStringLiteral("CLIPS/A004C002.MXF"), QStringLiteral("CLIPS/A004C001M01.XML")})
        writeFile(copy + u'/' + rel, readFile(source + u'/' + rel));
    const QString clip = copy + QStringLiteral("/CLIPS/A004C002.MXF");
    flipByte(clip, 0);
    const Outcome run = verifyFolder(copy);
    ASSERT_TRUE(run.result) << errorOf(run);
    EXPECT_EQ(lines(*run.result), QStringList({"matched CLIPS/A004C001.MXF", "mismatched CLIPS/A004C002.MXF 哈希与清单不符",
                                               "matched CLIPS/A004C001M01.XML"}));
    const QString canonical = xxhsum(clip);
    QString reversed;
    for (int i = 14; i >= 0; i -= 2)
        reversed += canonical.mid(i, 2);
    EXPECT_EQ(run.result->files[1].actualHashes, (std::map<QString, QString>{{"xxhash64", reversed}, {"md5", md5Of(clip)}}));
}

// The reference ASC MHL tool's sample histories (its scenario logs say what it found): every
// backup folder gets the tool's verdict, a Reels folder whose generation refers to each card's
// own history among them.
TEST(Verifier, SampleHistoriesOfTheReferenceToolGetItsVerdict)
{
    SKIP_WITHOUT_SHARED(QStringLiteral("fixtures/manifests/ascmitc-mhl/scenarios"));
    struct Case {
        const char *folder;
        int matched;
        bool passes;
    };
    const Case cases[] = {
        {"scenario_01/travel_01/A002R2EC", 3, true},
        {"scenario_02/travel_01/A002R2EC", 3, true},
        {"scenario_02/file_server/A002R2EC", 3, true},
        {"scenario_03/travel_01/A002R2EC", 3, true},
        {"scenario_03/file_server/A002R2EC", 3, true},
        {"scenario_04/travel_01/A002R2EC", 3, true},
        {"scenario_04/file_server/A002R2EC", 2, false},   // the sidecar changed on its way there
        {"scenario_05/travel_01/Reels/A002R2EC", 3, true},
        {"scenario_05/travel_01/Reels/A003R2EC", 3, true},
        {"scenario_05/file_server/Reels/A002R2EC", 3, true},
        {"scenario_05/file_server/Reels/A003R2EC", 3, true},
        {"scenario_05/file_server/Reels", 7, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        const Outcome run = verifyFolder(kFixtures + QStringLiteral("/ascmitc-mhl/scenarios/") + QString::fromLatin1(c.folder));
        ASSERT_TRUE(run.result) << errorOf(run);
        EXPECT_EQ(run.result->failed(), !c.passes) << lines(*run.result).join(u'\n').toStdString();
        EXPECT_EQ(std::count_if(run.result->files.begin(), run.result->files.end(),
                                [](const Verifier::FileResult &f) { return f.status == Status::matched; }),
                  c.matched);
    }
    const Outcome reels = verifyFolder(kFixtures + QStringLiteral("/ascmitc-mhl/scenarios/scenario_05/file_server/Reels"));
    ASSERT_TRUE(reels.result) << errorOf(reels);
    QStringList sorted = lines(*reels.result);
    sorted.sort();
    EXPECT_EQ(sorted, QStringList({"matched A002R2EC/Clips/A002C006_141024_R2EC.mov", "matched A002R2EC/Clips/A002C007_141024_R2EC.mov",
                                   "matched A002R2EC/Sidecar.txt", "matched A003R2EC/Clips/A003C011_141024_R2EC.mov",
                                   "matched A003R2EC/Clips/A003C012_141024_R2EC.mov", "matched A003R2EC/Sidecar.txt",
                                   "matched Summary.txt"}));
    EXPECT_EQ(reels.result->manifest, kFixtures + QStringLiteral("/ascmitc-mhl/scenarios/scenario_05/file_server/Reels/ascmhl/0001_Reels_2020-01-17_143000Z.mhl"));
}

// A fault inside a nested history fails the folder that refers to it: a damaged, missing or
// extra file below a card is named by its path from the Reels folder, and a nested history that
// is gone, broken or not the one referred to ends the call.
TEST(Verifier, AFaultInsideANestedHistoryFailsTheWhole)
{
    SKIP_WITHOUT_SHARED(QStringLiteral("fixtures/manifests/ascmitc-mhl/scenarios"));
    const QString sample = kFixtures + QStringLiteral("/ascmitc-mhl/scenarios/scenario_05/file_server/Reels");
    const QString a002Generation = QStringLiteral("A002R2EC/ascmhl/0002_A002R2EC_2020-01-17_143000Z.mhl");
    struct Case {
        const char *name;
        std::function<void(const QString &reels)> damage;
        const char *line;    // the one line that is not matched
        const char *error;   // or the call's error
    };
    const Case cases[] = {
        {"a byte changed", [](const QString &r) { flipByte(r + QStringLiteral("/A003R2EC/Sidecar.txt"), 3); },
         "mismatched A003R2EC/Sidecar.txt 哈希与清单不符", nullptr},
        {"a clip gone", [](const QString &r) { QFile::remove(r + QStringLiteral("/A002R2EC/Clips/A002C007_141024_R2EC.mov")); },
         "missing A002R2EC/Clips/A002C007_141024_R2EC.mov", nullptr},
        {"a file no history names", [](const QString &r) { writeFile(r + QStringLiteral("/A002R2EC/Clips/extra.mov"), "x"); },
         "extra A002R2EC/Clips/extra.mov", nullptr},
        {"a nested generation changed", [&](const QString &r) {
             QFile f(r + u'/' + a002Generation);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("\n");
         }, nullptr, "ASC MHL 清单缺失或与代际链中的 C4 不符：0002_A002R2EC_2020-01-17_143000Z.mhl"},
        {"a nested history gone", [](const QString &r) { QDir(r + QStringLiteral("/A003R2EC/ascmhl")).removeRecursively(); },
         nullptr, "找不到 ASC MHL 引用的历史：A003R2EC/ascmhl/0002_A003R2EC_2020-01-17_143000Z.mhl"},
        {"a nested history sealed again", [&](const QString &r) {
             // Whole in itself: its chain names the changed generation's new C4 id, which is not
             // the one the Reels generation refers to.
             const QString generation = r + u'/' + a002Generation;
             const QByteArray before = readFile(generation), after = before + "\n";
             writeFile(generation, after);
             const QString chain = r + QStringLiteral("/A002R2EC/ascmhl/ascmhl_chain.xml");
             writeFile(chain, readFile(chain).replace(ASCMHL::c4Of(before).toLatin1(), ASCMHL::c4Of(after).toLatin1()));
         }, nullptr, "ASC MHL 引用的历史与引用的 C4 不符：A002R2EC/ascmhl/0002_A002R2EC_2020-01-17_143000Z.mhl"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString reels = tmp.filePath(QStringLiteral("Reels"));
        ASSERT_EQ(runTool(QStringLiteral("cp"), {QStringLiteral("-r"), sample, reels}).exitCode, 0);
        ASSERT_EQ(runTool(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), reels}).exitCode, 0);
        c.damage(reels);
        if (HasFatalFailure())
            return;
        const Outcome run = verifyFolder(reels);
        if (c.error) {
            EXPECT_EQ(errorOf(run), c.error);
            continue;
        }
        ASSERT_TRUE(run.result) << errorOf(run);
        EXPECT_TRUE(run.result->failed());
        QStringList faults;
        for (const QString &line : lines(*run.result))
            if (!line.startsWith(QStringLiteral("matched ")))
                faults << line;
        EXPECT_EQ(faults, QStringList{QString::fromUtf8(c.line)});
    }
}

// ---- Reading ------------------------------------------------------------------------------------

TEST(Verifier, FileChangedWhileReadIsMismatchedAndProgressIsPaced)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("big.mov"));
    const qint64 size = 3 * int64_t(Verifier::kBufferSize) + 100;
    writeFile(file, randomBytes(size, 7));
    writeFile(tmp.filePath(QStringLiteral("A001.mhl")),
              mhl11({{QStringLiteral("big.mov"), {{"size", QString::number(size)}, {"xxhash64be", xxhsum(file)}}}}));

    // A clock that moves 0.06 s per look: a byte report after every second read.
    double now = 0;
    FunctionClock clock([&] { return now += 0.06; });
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "appended to while read" : "left alone");
        Verifier v(clock);
        std::vector<int64_t> bytes;
        auto r = v.verify(tmp.path(), std::nullopt, [&](const Verifier::Progress &p) {
            if (!p.currentPath)
                return;
            bytes.push_back(p.currentBytes);
            if (append && p.currentBytes > 0) {
                QFile f(file);
                ASSERT_TRUE(f.open(QIODevice::Append));
                f.write("x");
            }
        });
        ASSERT_TRUE(r) << r.error().message.toStdString();
        const int64_t chunk = int64_t(Verifier::kBufferSize);
        if (append) {
            EXPECT_EQ(lines(*r), QStringList({"mismatched big.mov 文件在复核过程中发生变化"}));
            EXPECT_FALSE(r->files[0].actualHashes.empty());
        } else {
            EXPECT_EQ(lines(*r), QStringList({"matched big.mov"}));
            EXPECT_EQ(bytes, (std::vector<int64_t>{0, 2 * chunk, size}));
        }
    }
}

TEST(Verifier, CancelStopsBeforeTheNextReadAndHoldsForGood)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("big.mov"));
    writeFile(file, randomBytes(3 * int64_t(Verifier::kBufferSize), 9));
    writeFile(tmp.filePath(QStringLiteral("A001.mhl")), mhl11({{QStringLiteral("big.mov"), {{"xxhash64be", xxhsum(file)}}}}));

    double now = 0;
    FunctionClock clock([&] { return now += 1; });
    Verifier v(clock);
    std::vector<int64_t> bytes;
    auto r = v.verify(tmp.path(), std::nullopt, [&](const Verifier::Progress &p) {
        bytes.push_back(p.currentBytes);
        if (p.currentBytes > 0)
            v.cancel();
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, OffloadError::Kind::cancelled);
    EXPECT_EQ(bytes, (std::vector<int64_t>{0, int64_t(Verifier::kBufferSize)}));

    bytes.clear();
    r = v.verify(tmp.path(), std::nullopt, [&](const Verifier::Progress &p) { bytes.push_back(p.currentBytes); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, OffloadError::Kind::cancelled);
    EXPECT_TRUE(bytes.empty());

    // From another thread while the walk runs: the call ends cancelled, whatever it reached.
    Verifier other;
    std::atomic<bool> started = false, cancelled = false;
    std::thread canceller([&] {
        while (!started)
            std::this_thread::yield();
        other.cancel();
        cancelled = true;
    });
    auto third = other.verify(tmp.path(), std::nullopt, [&](const Verifier::Progress &) {
        started = true;
        while (!cancelled)
            std::this_thread::yield();
    });
    canceller.join();
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().kind, OffloadError::Kind::cancelled);
}

// Files after the current one are read on threads of their own; whatever thread reads a file,
// results come in list order, each damage is named where it is, and a cancel ends the call.
TEST(Verifier, FilesReadAheadKeepListOrderAndEveryDamage)
{
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("A001"));
    std::vector<FileRecord> files;
    std::vector<QByteArray> names;
    for (int i = 0; i < 120; ++i) {
        // A few large files among many small ones, so that threads finish out of order.
        const qint64 size = i % 40 == 3 ? 3 * int64_t(Verifier::kBufferSize) + 17 : 1000 + i;
        names.push_back(QStringLiteral("Clips%1/C%2.mov").arg(i % 4).arg(i, 3, 10, QChar(u'0')).toUtf8());
        writeFile(folder + u'/' + QString::fromUtf8(names.back()), randomBytes(size, quint32(100 + i)));
        files.push_back(fileRecord(folder, names.back().constData()));
    }
    ASSERT_FALSE(writeManifest(ManifestFormat::ascMHL, cardRecord(files), folder).isEmpty());
    const auto path = [&](int i) { return folder + u'/' + QString::fromUtf8(names[size_t(i)]); };
    flipByte(path(2), 500);
    flipByte(path(43), 2 * int64_t(Verifier::kBufferSize) + 5);
    ASSERT_TRUE(QFile::remove(path(77)));
    ASSERT_TRUE(QFile::resize(path(119), 10));

    QStringList expected;
    for (int i = 0; i < 120; ++i) {
        const QString name = QString::fromUtf8(names[size_t(i)]);
        if (i == 2 || i == 43)
            expected << QStringLiteral("mismatched ") + name + QStringLiteral(" 哈希与清单不符");
        else if (i == 77)
            expected << QStringLiteral("missing ") + name;
        else if (i == 119)
            expected << QStringLiteral("mismatched ") + name + QStringLiteral(" 文件大小与清单不符");
        else
            expected << QStringLiteral("matched ") + name;
    }
    for (int round = 0; round < 3; ++round) {
        const Outcome run = verifyFolder(folder);
        ASSERT_TRUE(run.result) << errorOf(run);
        EXPECT_EQ(lines(*run.result), expected);
        int64_t started = 0;
        for (const auto &p : run.reports)
            if (p.currentPath && p.currentBytes == 0) {
                EXPECT_EQ(p.completedFiles, started++);
            }
        EXPECT_EQ(started, 120);
    }

    Verifier v;
    auto r = v.verify(folder, std::nullopt, [&](const Verifier::Progress &p) {
        if (p.completedFiles == 30)
            v.cancel();
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, OffloadError::Kind::cancelled);
}

// The threads start on the first entries while the list is still parsed: a list that turns out
// bad further on is still refused whole, whatever was read meanwhile.
TEST(Verifier, AListBadAfterItsFirstEntriesIsRefusedWhole)
{
    QTemporaryDir tmp;
    std::vector<HandEntry> good;
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("C%1.mov").arg(i);
        writeFile(tmp.filePath(name), randomBytes(5000 + i, quint64(i)));
        good.push_back({name, {{"xxhash64be", xxhsum(tmp.filePath(name))}}});
    }
    struct Case {
        const char *what;
        std::vector<HandEntry> tail;
        QString error;
    };
    const Case cases[] = {
        {"a twin of the first entry", {good[0]}, QStringLiteral("哈希清单存在无效或重复的路径：C0.mov")},
        {"a way out", {{QStringLiteral("../x.mov"), {{"xxhash64be", good[0].elements[0].second}}}},
         QStringLiteral("哈希清单存在无效或重复的路径：../x.mov")},
        {"a digest that is no digest", {{QStringLiteral("y.mov"), {{"xxhash64be", QStringLiteral("xyz")}}}},
         QStringLiteral("哈希值无效：y.mov · xxhash64be")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<HandEntry> entries = good;
        entries.insert(entries.end(), c.tail.begin(), c.tail.end());
        writeFile(tmp.filePath(QStringLiteral("A001.mhl")), mhl11(entries));
        const Outcome run = verifyFolder(tmp.path());
        EXPECT_EQ(errorOf(run), c.error.toStdString());
        EXPECT_TRUE(run.reports.empty());
    }
}

// A backup folder on an ext4 drive whose reads are throttled, so that a read lasts: B.mov of
// 1,000 bytes and A.mov of three buffers. Needs root and the cgroup v1 blkio throttle.
class ThrottledBackup {
public:
    static constexpr int64_t kLongSize = 3 * int64_t(Verifier::kBufferSize);

    // Why this machine can't have one; empty when it can.
    static QString unavailable()
    {
        QString why;
        if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
            return why;
        if (::access(kThrottle, W_OK) != 0 || !readFile(QStringLiteral("/proc/self/cgroup")).contains(":blkio:/\n"))
            return QStringLiteral("no cgroup v1 blkio throttle for this process");
        return {};
    }
    // Makes the drive, the files and the throttle; the error when that fails.
    QString make()
    {
        m_volume = std::make_unique<LoopVolume>(LoopVolume::Kind::ext4, 64 * 1024 * 1024);
        if (!m_volume->ok() || !m_volume->mount())
            return m_volume->error();
        writeFile(folder() + QStringLiteral("/A.mov"), randomBytes(kLongSize, 31));
        writeFile(folder() + QStringLiteral("/B.mov"), randomBytes(1000, 32));
        ::sync();
        const dev_t dev = m_volume->deviceNumber();
        m_device = QByteArray::number(major(dev)) + ':' + QByteArray::number(minor(dev));
        return throttle(16 * 1024 * 1024) ? QString() : QStringLiteral("the throttle can't be set");   // A: about 0.75 s
    }
    ~ThrottledBackup()
    {
        if (!m_device.isEmpty())
            throttle(0);
    }

    QString folder() const { return m_volume->mountPoint() + QStringLiteral("/A001"); }
    // Bytes read from the drive since it was attached.
    int64_t bytesRead() const
    {
        const QString stat = QStringLiteral("/sys/block/%1/stat").arg(QFileInfo(m_volume->devicePath()).fileName());
        const QList<QByteArray> fields = readFile(stat).simplified().split(' ');
        return fields.size() > 2 ? fields[2].toLongLong() * 512 : -1;
    }

private:
    static constexpr const char *kThrottle = "/sys/fs/cgroup/blkio/blkio.throttle.read_bps_device";
    bool throttle(int64_t bytesPerSecond) const
    {
        QFile f(QString::fromLatin1(kThrottle));
        return f.open(QIODevice::WriteOnly) && f.write(m_device + ' ' + QByteArray::number(bytesPerSecond) + '\n') > 0;
    }
    std::unique_ptr<LoopVolume> m_volume;
    QByteArray m_device;
};

// A file a thread reads while the caller waits for it still shows its bytes: the caller passes
// on the thread's count. The caller's own clock never moves, so no byte report can come from a
// read of its own.
TEST(Verifier, WaitingForAFileAThreadReadsReportsItsBytes)
{
    if (const QString why = ThrottledBackup::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ThrottledBackup backup;
    ASSERT_EQ(backup.make(), QString());
    // The first file is the caller's; the second, a thread's.
    writeManifest(ManifestFormat::mhl11, cardRecord({fileRecord(backup.folder(), "B.mov"), fileRecord(backup.folder(), "A.mov")}),
                  backup.folder());

    HandClock clock(0);
    Verifier v(clock);
    std::vector<Verifier::Progress> reports;
    auto r = v.verify(backup.folder(), std::nullopt, [&](const Verifier::Progress &p) {
        reports.push_back(p);
        // The threads took A when the list was read; holding the caller here leaves it no
        // chance to come first.
        if (reports.size() == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    ASSERT_TRUE(r) << r.error().message.toStdString();
    EXPECT_EQ(lines(*r), QStringList({"matched B.mov", "matched A.mov"}));
    std::vector<int64_t> during;
    int starts = 0;
    for (const auto &p : reports) {
        if (p.currentPath != QStringLiteral("A.mov"))
            continue;
        EXPECT_EQ(p.completedFiles, 1);
        if (p.currentBytes == 0) {
            ++starts;
            continue;
        }
        EXPECT_EQ(p.currentSize, ThrottledBackup::kLongSize);
        during.push_back(p.currentBytes);
    }
    EXPECT_EQ(starts, 1);
    ASSERT_FALSE(during.empty());
    // Each report is news: a count of 0 would read as the file starting again.
    EXPECT_TRUE(std::adjacent_find(during.begin(), during.end(), std::greater_equal<int64_t>()) == during.end());
    EXPECT_LE(during.back(), ThrottledBackup::kLongSize);
}

// A list found bad after its first entries ends the call without reading on: the thread that
// began the long file stops before its next request.
TEST(Verifier, AListBadFurtherOnStopsTheReadsItBegan)
{
    if (const QString why = ThrottledBackup::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ThrottledBackup backup;
    ASSERT_EQ(backup.make(), QString());
    const QString a = backup.folder() + QStringLiteral("/A.mov"), b = backup.folder() + QStringLiteral("/B.mov");
    writeFile(backup.folder() + QStringLiteral("/A001.mhl"),
              mhl11({{QStringLiteral("B.mov"), {{"xxhash64be", xxhsum(b)}}},
                     {QStringLiteral("A.mov"), {{"xxhash64be", xxhsum(a)}}},
                     {QStringLiteral("B.mov"), {{"xxhash64be", xxhsum(b)}}}}));
    ::sync();
    const int64_t before = backup.bytesRead();
    ASSERT_GE(before, 0);
    EXPECT_EQ(errorOf(verifyFolder(backup.folder())), "哈希清单存在无效或重复的路径：B.mov");
    EXPECT_LT(backup.bytesRead() - before, ThrottledBackup::kLongSize);
}

TEST(Verifier, EmptyListOfAnEmptyFolderSucceeds)
{
    QTemporaryDir tmp;
    writeFile(tmp.filePath(QStringLiteral("A001.mhl")), mhl11({}));
    const Outcome run = verifyFolder(tmp.path());
    ASSERT_TRUE(run.result) << errorOf(run);
    EXPECT_TRUE(run.result->files.empty());
    EXPECT_TRUE(run.result->success());
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0].totalFiles, 0);
    EXPECT_EQ(run.reports[0].fraction(), 1.0);
}

TEST(Verifier, ProgressFraction)
{
    struct Case {
        Verifier::Progress p;
        double fraction;
    };
    const Case cases[] = {
        {{0, 0, std::nullopt, 0, std::nullopt}, 1.0},
        {{1, 4, QStringLiteral("a"), 50, 100}, 0.375},
        {{1, 4, QStringLiteral("a"), 500, 100}, 0.5},   // a file that grew counts as done
        {{1, 4, QStringLiteral("a"), 50, 0}, 0.25},
        {{1, 4, QStringLiteral("a"), 50, std::nullopt}, 0.25},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(c.p.fraction(), c.fraction);
}

// Two clips and their MHL 1.1 list in folder on vol, each clip's bytes cached in memory while
// one byte of each is changed on the medium below them.
static void changeUnderTheCache(LoopVolume &vol, const QString &folder)
{
    struct Clip {
        const char *name;
        QByteArray bytes;
        qint64 flipAt;
    };
    const Clip clips[] = {
        {"A001C001.mov", randomBytes(65536, 21), 100},
        {"A001C002.mov", randomBytes(2 * int64_t(Verifier::kBufferSize) + 5000, 22), int64_t(Verifier::kBufferSize) + 300},
    };
    std::vector<FileRecord> files;
    for (const Clip &c : clips) {
        writeFile(folder + u'/' + QLatin1String(c.name), c.bytes);
        files.push_back(fileRecord(folder, c.name));
    }
    writeManifest(ManifestFormat::mhl11, cardRecord(files), folder);
    ::sync();
    for (const Clip &c : clips) {
        const QString clip = folder + u'/' + QLatin1String(c.name);
        ASSERT_EQ(readFile(clip), c.bytes);   // now cached
        // Whole blocks of the file, so that the bytes stand once on the medium.
        const qint64 block = c.flipAt / 4096 * 4096;
        const qint64 where = vol.findOnMedium(c.bytes.mid(block, 4096));
        ASSERT_GE(where, 0);
        const qint64 at = where + c.flipAt - block;
        ASSERT_TRUE(vol.writeOnMedium(at, QByteArray(1, char(c.bytes[c.flipAt] ^ 0x40)))) << vol.error().toStdString();
        ASSERT_EQ(readFile(clip), c.bytes);   // the premise: the cache still holds the old bytes
    }
}

// The drive's bytes, not the page cache: a byte changed on the medium under cached files, on a
// drive of the kernel's and on one a FUSE daemon serves, for a file read in one request and for
// one read in several.
TEST(Verifier, ReadsTheDriveNotThePageCache)
{
    int ran = 0;
    QString reasons;
    for (const LoopVolume::Kind kind : {LoopVolume::Kind::ext4, LoopVolume::Kind::exfat}) {
        SCOPED_TRACE(LoopVolume::kindName(kind));
        QString why;
        if (!LoopVolume::available(kind, &why)) {
            reasons += QString::fromLatin1(LoopVolume::kindName(kind)) + QStringLiteral(": ") + why + QStringLiteral("; ");
            continue;
        }
        ++ran;
        LoopVolume vol(kind);
        ASSERT_TRUE(vol.ok() && vol.mount()) << vol.error().toStdString();
        const QString folder = vol.mountPoint() + QStringLiteral("/A001");
        changeUnderTheCache(vol, folder);
        if (HasFatalFailure())
            return;

        const Outcome run = verifyFolder(folder);
        ASSERT_TRUE(run.result) << errorOf(run);
        EXPECT_EQ(lines(*run.result), QStringList({"mismatched A001C001.mov 哈希与清单不符", "mismatched A001C002.mov 哈希与清单不符"}));
    }
    if (ran == 0)
        GTEST_SKIP() << reasons.toStdString();
    if (!reasons.isEmpty())
        std::cerr << "not tried: " << reasons.toStdString() << "\n";
}

#ifndef ZELK_OFFLOADCTL
#define ZELK_OFFLOADCTL ""
#endif

// The same as an ordinary user, through offloadctl verify: ext4 through O_DIRECT, and a FUSE
// drive whose device the user owns or UDisks2 hands over, are read from the medium and fail; a
// FUSE drive on a device the user may not open and UDisks2 refuses can't be, and is never
// called verified.
TEST(Verifier, ReadsTheDriveNotThePageCacheAsAnOrdinaryUser)
{
    if (!QFileInfo(QStringLiteral(ZELK_OFFLOADCTL)).isExecutable())
        GTEST_SKIP() << "offloadctl is not built";
    QString why;
    const auto user = OrdinaryUser::get(&why);
    if (!user)
        GTEST_SKIP() << why.toStdString();
    enum class UDisks { none, grants, refuses };
    struct Case {
        LoopVolume::Kind kind;
        bool ownsDevice;
        UDisks udisks;
        bool readBack;
    };
    const Case cases[] = {
        {LoopVolume::Kind::ext4, false, UDisks::none, true},
        {LoopVolume::Kind::exfat, true, UDisks::none, true},
        {LoopVolume::Kind::exfat, false, UDisks::none, false},
        {LoopVolume::Kind::exfat, false, UDisks::grants, true},
        {LoopVolume::Kind::exfat, false, UDisks::refuses, false},
    };
    int ran = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(LoopVolume::kindName(c.kind)) + (c.ownsDevice ? ", the user's device" : ", root's device")
                     + (c.udisks == UDisks::grants ? ", UDisks2 hands it over" : c.udisks == UDisks::refuses ? ", UDisks2 refuses" : ""));
        if (!LoopVolume::available(c.kind))
            continue;
        ++ran;
        QTemporaryDir tmp;   // outlives the mount on it
        LoopVolume vol(c.kind);
        ASSERT_TRUE(vol.ok()) << vol.error().toStdString();
        vol.mountFor(user->uid, user->gid);
        if (c.ownsDevice) {
            ASSERT_TRUE(vol.chownDevice(user->uid, user->gid)) << vol.error().toStdString();
        }
        std::optional<UDisksStandIn> udisks;
        QStringList env;
        if (c.udisks != UDisks::none) {
            udisks.emplace(vol.devicePath(), c.udisks == UDisks::grants ? UDisksStandIn::Answer::grant : UDisksStandIn::Answer::refuse);
            ASSERT_TRUE(udisks->ok()) << udisks->error();
            env = {udisks->systemBusSetting()};
        }
        ASSERT_TRUE(OrdinaryUser::open(tmp.path()));
        ASSERT_TRUE(vol.mount(tmp.path())) << vol.error().toStdString();
        const QString folder = tmp.filePath(QStringLiteral("A001"));
        changeUnderTheCache(vol, folder);
        if (HasFatalFailure())
            return;
        if (c.kind == LoopVolume::Kind::ext4) {
            ASSERT_EQ(runTool(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), tmp.path()}).exitCode, 0);
        }

        const ToolRun r = user->run(QStringLiteral(ZELK_OFFLOADCTL), {QStringLiteral("verify"), folder}, {}, env);
        if (udisks) {
            EXPECT_FALSE(udisks->calls().isEmpty());
        }
        const QString out = QString::fromUtf8(r.out);
        EXPECT_EQ(r.exitCode, 1) << out.toStdString() << r.err.toStdString();
        EXPECT_FALSE(out.endsWith(QStringLiteral("\n校验通过\n"))) << out.toStdString();
        if (c.readBack) {
            EXPECT_TRUE(out.startsWith(QStringLiteral("mismatched\tA001C001.mov")) && out.contains(QStringLiteral("\nmismatched\tA001C002.mov")))
                << out.toStdString() << r.err.toStdString();
            EXPECT_TRUE(out.endsWith(QStringLiteral("\n未通过\n"))) << out.toStdString();
        } else {
            EXPECT_TRUE(out.endsWith(QStringLiteral("\n未回读\n"))) << out.toStdString();
            EXPECT_TRUE(r.err.contains(("未回读：" + notReadBackText(vol.devicePath())).toUtf8()))
                << r.err.toStdString();
        }
    }
    if (ran == 0)
        GTEST_SKIP() << "needs ext4 or exFAT through FUSE";
}

// A backup that could not be read back from its drive and holds a changed, a missing and an
// extra file failed: the verdict is FAILED, and it says as well that the drive was not read.
TEST(Verifier, FaultsFailABackupAlsoWhereItsDriveWasNotReadBack)
{
    if (!QFileInfo(QStringLiteral(ZELK_OFFLOADCTL)).isExecutable())
        GTEST_SKIP() << "offloadctl is not built";
    if (!LoopVolume::available(LoopVolume::Kind::exfat))
        GTEST_SKIP() << "needs exFAT through FUSE";
    QString why;
    const auto user = OrdinaryUser::get(&why);
    if (!user)
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir tmp;   // outlives the mount on it
    LoopVolume vol(LoopVolume::Kind::exfat);   // on root's device: the user can't drop its cache
    ASSERT_TRUE(vol.ok()) << vol.error().toStdString();
    vol.mountFor(user->uid, user->gid);
    ASSERT_TRUE(OrdinaryUser::open(tmp.path()));
    ASSERT_TRUE(vol.mount(tmp.path())) << vol.error().toStdString();
    const QString folder = tmp.filePath(QStringLiteral("A001"));
    std::vector<FileRecord> files;
    for (const char *name : {"A001C001.mov", "A001C002.mov", "A001C003.mov"}) {
        writeFile(folder + u'/' + QLatin1String(name), randomBytes(65536, quint32(name[7])));
        files.push_back(fileRecord(folder, name));
    }
    writeManifest(ManifestFormat::mhl11, cardRecord(files), folder);
    flipByte(folder + QStringLiteral("/A001C001.mov"), 10);
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/A001C002.mov")));
    writeFile(folder + QStringLiteral("/notes.txt"), "x");
    ::sync();

    const ToolRun r = user->run(QStringLiteral(ZELK_OFFLOADCTL), {QStringLiteral("verify"), folder});
    const QString out = QString::fromUtf8(r.out);
    EXPECT_EQ(r.exitCode, 1) << out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(out.startsWith(QStringLiteral("mismatched\tA001C001.mov\t哈希与清单不符（xxhash64be 应为 ") + files[0].hash
                               + QStringLiteral("，实际为 ") + xxhsum(folder + QStringLiteral("/A001C001.mov")) + QStringLiteral("）")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\nmissing\tA001C002.mov\nmatched\tA001C003.mov\nextra\tnotes.txt\n"))) << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("\n4 个文件：1 个一致，1 个不一致，1 个缺失，1 个多出\n未通过（未回读）\n")))
        << out.toStdString();
    EXPECT_TRUE(r.err.contains(("未回读：" + notReadBackText(vol.devicePath())).toUtf8()))
        << r.err.toStdString();
}
