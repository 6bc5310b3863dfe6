// The run of one card on real drives: loop-mounted ext4 (kernel) and exFAT (FUSE) destinations,
// copies judged by xxhsum and md5sum, manifests by xmllint against the published schemas,
// unplugging by a lazy unmount, a swapped drive by another image at the same place, a crash
// by SIGKILL of offloadctl.
#include "OffloadEngine.h"
#include "PlatformFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "ExternalTools.h"
#include "GatedMount.h"
#include "HandClock.h"
#include "HistoryStore.h"
#include "LoopVolume.h"
#include "ManifestCheck.h"
#include "OffloadEngineTester.h"
#include "OrdinaryUser.h"
#include "QtTestValues.h"
#include "TestFiles.h"
#include "TwoDriveTest.h"
#include "UDisksStandIn.h"
#include "Verifier.h"
#include "WaitFor.h"

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Progress = OffloadEngine::Progress;
using Phase = OffloadEngine::Phase;

// Relative paths of the files (or, with folders set, the folders) below root.
QStringList listBelow(const QString &root, bool folders = false)
{
    QStringList out;
    QDirIterator it(root, (folders ? QDir::Dirs : QDir::Files) | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

QStringList partialsBelow(const QString &root)
{
    QStringList out;
    for (const QString &f : listBelow(root))
        if (f.endsWith(u".qor-partial"_s))
            out << f;
    return out;
}

// Every file of the card has a copy with the same xxHash64 in backup, and every folder of
// the card, empty ones included, is there.
void expectCopyOf(const QString &card, const QString &backup, const QStringList &except = {})
{
    for (const QString &f : listBelow(card)) {
        if (except.contains(f))
            continue;
        SCOPED_TRACE(f.toStdString());
        EXPECT_EQ(xxhsum(backup + u'/' + f), xxhsum(card + u'/' + f));
    }
    for (const QString &d : listBelow(card, true))
        EXPECT_TRUE(QFileInfo(backup + u'/' + d).isDir()) << d.toStdString();
}

// Clips, sidecars, nested and empty folders, one empty file.
void makeCard(const QString &card, bool withEmptyFile)
{
    writeFile(card + u"/CLIP/A001C001_230101AB.MOV"_s, randomBytes(300000, 1));
    writeFile(card + u"/CLIP/A001C002_230101AB.MOV"_s, randomBytes(150001, 2));
    writeFile(card + u"/CLIP/A001C002_230101ABM01.XML"_s, "<NonRealTimeMeta/>\n");
    writeFile(card + u"/SUB/DEEPER/sound 01.wav"_s, randomBytes(70000, 3));
    writeFile(card + u"/readme.txt"_s, "card\n");
    if (withEmptyFile)
        writeFile(card + u"/SUB/empty.bin"_s, {});
    QDir().mkpath(card + u"/EMPTY"_s);
    QDir().mkpath(card + u"/SUB/DEEPER/ALSO EMPTY"_s);
}

// Snapshots as the application keeps them: only growing sequence numbers, in order.
struct ProgressLog {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Progress> seen;
    std::vector<std::chrono::steady_clock::time_point> arrived;   // when each of seen came

    std::vector<Progress> snapshots()
    {
        std::lock_guard<std::mutex> g(lock);
        return seen;
    }
    static std::string named(const Progress &p)
    {
        return "snapshot " + std::to_string(p.sequence) + " (" + rawValue(p.phase).toStdString() + ", "
               + p.currentFile.toStdString() + ")";
    }
    OffloadEngine::ProgressCallback callback()
    {
        return [this](const Progress &p) {
            std::lock_guard<std::mutex> g(lock);
            if (seen.empty() || p.sequence > seen.back().sequence) {
                seen.push_back(p);
                arrived.push_back(std::chrono::steady_clock::now());
            }
            changed.notify_all();
        };
    }
    std::optional<Progress> waitFor(const std::function<bool(const Progress &)> &pred, std::chrono::seconds limit = 20s)
    {
        std::unique_lock<std::mutex> g(lock);
        std::optional<Progress> found;
        changed.wait_for(g, limit, [&] {
            for (const Progress &p : seen)
                if (pred(p)) {
                    found = p;
                    return true;
                }
            return false;
        });
        return found;
    }
    Progress last()
    {
        std::lock_guard<std::mutex> g(lock);
        return seen.empty() ? Progress() : seen.back();
    }
    // When a snapshot the log holds came.
    std::chrono::steady_clock::time_point arrivalOf(const Progress &p)
    {
        std::lock_guard<std::mutex> g(lock);
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i].sequence == p.sequence)
                return arrived[i];
        return {};
    }
};

// A file under a name given in the file system's own bytes, which need not be UTF-8.
void writeNative(const QByteArray &path, const QByteArray &data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
    ::close(fd);
}

// Holds an exclusive flock on a folder, as another run holds its backup folder.
struct HeldFolder {
    int fd = -1;
    explicit HeldFolder(const QString &folder)
        : fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << folder.toStdString();
    }
    void release()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    ~HeldFolder() { release(); }
};

bool finishes(std::future<Result<CardRecord>> &f, std::chrono::seconds limit = 30s)
{
    return f.wait_for(limit) == std::future_status::ready;
}

// Flips the first bytes of a file on the medium, behind the filesystem and its cache.
void corruptOnMedium(LoopVolume &vol, const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    alignas(fiemap) char raw[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
    auto *map = reinterpret_cast<fiemap *>(raw);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    ASSERT_EQ(::ioctl(f.handle(), FS_IOC_FIEMAP, map), 0);
    ASSERT_GE(map->fm_mapped_extents, 1u) << "no extent for " << path.toStdString();
    const qint64 where = qint64(map->fm_extents[0].fe_physical);
    QByteArray flipped = vol.readOnMedium(where, 16);
    ASSERT_EQ(flipped.size(), 16);
    for (char &c : flipped)
        c = char(~c);
    ASSERT_TRUE(vol.writeOnMedium(where, flipped)) << vol.error().toStdString();
}


// The copies published below backup, manifests left out. On a drive without hard links a
// publication claims the final name with an empty file first and records the claim beside it;
// a kill between the two steps leaves that placeholder, which is not a published copy (the next
// run removes it). Anything else under a final name is.
QStringList publishedBelow(const QString &backup)
{
    const QStringList all = listBelow(backup);
    QSet<QString> claimed;
    for (const QString &f : all) {
        const QString name = QFileInfo(f).fileName();
        if (name.startsWith(u".qor-claim-"_s) && name.endsWith(u".qor-partial"_s)) {
            const QString folder = QFileInfo(f).path();
            const QString target = QString::fromUtf8(readFile(backup + u'/' + f));
            claimed << (folder == u"."_s ? target : folder + u'/' + target);
        }
    }
    QStringList done;
    for (const QString &f : all)
        if (!f.endsWith(u".qor-partial"_s) && !f.endsWith(u".mhl"_s)
            && !(claimed.contains(f) && QFileInfo(backup + u'/' + f).size() == 0))
            done << f;
    return done;
}

// xxhsum -H64 of the given files below root, in one call, by relative path.
std::map<QString, QString> digestsOf(const QString &root, const QStringList &files)
{
    std::map<QString, QString> out;
    if (files.isEmpty())
        return out;
    QStringList paths;
    for (const QString &f : files)
        paths << root + u'/' + f;
    for (const QString &line : toolOutput(u"xxhsum"_s, QStringList{u"-H64"_s} + paths).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype gap = line.indexOf(u"  "_s);
        out[QDir(root).relativeFilePath(line.mid(gap + 2))] = line.left(gap);
    }
    return out;
}

// xxhsum -H64 of every file below root, in one call, by relative path.
std::map<QString, QString> digestsBelow(const QString &root)
{
    QStringList files;
    for (const QString &f : listBelow(root))
        if (!f.endsWith(u".mhl"_s))   // a backup's manifest is no copy of the card
            files << f;
    return digestsOf(root, files);
}

// Three clips proven one by one, then 300 sidecars proven in two groups.
void makeGroupedCard(const QString &card)
{
    for (int k = 1; k <= 3; ++k)
        writeFile(card + u"/CLIP/C%1.MOV"_s.arg(k), randomBytes((5 << 20) + k, 40 + quint32(k)));
    for (int k = 0; k < 300; ++k)
        writeFile(card + u"/SIDE/S%1.XML"_s.arg(k, 3, 10, QChar(u'0')), randomBytes(16384 + k, 100 + quint32(k)));
}

// Each test writes below a folder named after it on both drives.
class OffloadRun : public TwoDriveTest {
protected:
    static constexpr qint64 kVolumeBytes = 160 << 20;   // room for a card beside the 64 MiB margin

    static void SetUpTestSuite() { setUpDrives(kVolumeBytes); }
    void SetUp() override
    {
        TwoDriveTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(QDir().mkpath(ext4Dest) && QDir().mkpath(otherDest));
        card = cardTmp.path() + u"/A001"_s;
    }
    // The drives serve the whole suite: each test's copies go with it, so that the next one
    // still finds room for its card beside the margin.
    void TearDown() override
    {
        if (s_ext4 && s_ext4->mounted() && !ext4Dest.isEmpty())
            QDir(ext4Dest).removeRecursively();
        if (s_other && s_other->mounted() && !otherDest.isEmpty())
            QDir(otherDest).removeRecursively();
    }

    // A run on its own thread, as the application makes it; progress goes to log.
    std::future<Result<CardRecord>> start(OffloadEngine &engine, const QStringList &destinations, ProgressLog &log,
                                          const QString &name = u"A001"_s)
    {
        return std::async(std::launch::async, [&engine, destinations, &log, name, this] {
            const OffloadOptions options(false, {}, ManifestFormat::mhl11, std::nullopt);
            return engine.run({card, name, std::nullopt}, destinations, u"Project"_s, options, log.callback());
        });
    }

    // A run of the card onto both drives, its card's drive pulled (unmounted) once, as the
    // finishing snapshot is handed out: that comes on the run's own thread, before the flush.
    std::future<Result<CardRecord>> startPullingAtFinish(OffloadEngine &engine, LoopVolume &cardDrive, ProgressLog &log)
    {
        return std::async(std::launch::async, [&engine, &cardDrive, &log, this] {
            std::atomic<bool> pulled{false};
            auto callback = log.callback();
            const OffloadOptions options(false, {}, ManifestFormat::mhl11, std::nullopt);
            return engine.run({card, u"A001"_s, std::nullopt}, {ext4Dest, otherDest}, {}, options, [&](const Progress &p) {
                callback(p);
                if (p.phase == Phase::finishing && !pulled.exchange(true)) {
                    EXPECT_TRUE(cardDrive.unmount());
                }
            });
        });
    }

    QTemporaryDir cardTmp;
    QString card;
};

// A copy is dated by the engine's clock: its start and its end, in UTC as the history keeps them.
TEST_F(OffloadRun, ACopyIsDatedByTheEnginesClock)
{
    writeFile(card + u"/CLIP/A001C001.MOV"_s, randomBytes(30000, 1));
    HandClock clock;
    OffloadEngine engine(clock);
    ProgressLog log;
    auto run = start(engine, {ext4Dest}, log);
    ASSERT_TRUE(finishes(run));
    const auto record = run.get();
    ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
    EXPECT_EQ(record->start, clock.date());
    EXPECT_EQ(record->end, clock.date());
    EXPECT_EQ(record->start.timeSpec(), Qt::UTC);
    EXPECT_EQ(record->end.timeSpec(), Qt::UTC);
}

// Under memory pressure the kernel forgets inodes, and a FUSE daemon then numbers a folder
// afresh: a destination folder and a card below exFAT mounts that are renumbered during the run
// are still the same folders, and the run never pauses.
TEST_F(OffloadRun, FoldersRenumberedByAFuseDaemonNeverPauseTheRun)
{
    if (!LoopVolume::available(LoopVolume::Kind::exfat))
        GTEST_SKIP() << "needs exFAT through FUSE";
    const auto dropInodeCaches = [] {
        ::sync();
        QFile f(u"/proc/sys/vm/drop_caches"_s);
        return f.open(QIODevice::WriteOnly) && f.write("2\n") == 2;
    };
    if (!dropInodeCaches())
        GTEST_SKIP() << "can't drop the kernel's inode cache (needs root)";
    card = otherDest + u"/Cards/A001"_s;
    for (int k = 0; k < 5; ++k)
        writeFile(card + u"/CLIP/C%1.MOV"_s.arg(k), randomBytes(200000 + k, 30 + k));
    const QString day1 = otherDest + u"/Backups/Day1"_s;
    ASSERT_TRUE(QDir().mkpath(day1));

    OffloadEngine engine;
    OffloadEngineTester tester{engine};
    tester.setRetryInterval(0.1);
    tester.beforeReadBack([&](const std::vector<QString> &) { dropInodeCaches(); });
    ProgressLog log;
    auto run = start(engine, {day1, ext4Dest}, log);
    if (!finishes(run)) {
        const QString reason = log.last().pauseReason.value_or(QString());
        engine.cancel();
        FAIL() << "the run did not finish: " << reason.toStdString();
    }
    auto record = run.get();
    ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
    EXPECT_TRUE(record->success());
    EXPECT_FALSE(log.waitFor([](const Progress &p) { return p.phase == Phase::paused; }, 0s));
    for (const QString &backup : record->destinations)
        expectCopyOf(card, backup);
}

// A FUSE daemon reads its card through the device's page cache. Every file of the card is in
// that cache when a failing card changes one small file on the medium: the run copies and
// records what the medium holds, for that file and every other.
TEST_F(OffloadRun, AFuseCardIsReadFromItsMediumNotFromTheDevicesCache)
{
    if (!LoopVolume::available(LoopVolume::Kind::exfat))
        GTEST_SKIP() << "needs exFAT through FUSE";
    card = otherDest + u"/Cards/A001"_s;
    writeFile(card + u"/CLIP/C1.MOV"_s, randomBytes(3 << 20, 60));
    for (int k = 0; k < 60; ++k)
        writeFile(card + u"/SIDE/S%1.XML"_s.arg(k, 2, 10, QChar(u'0')), randomBytes(20000 + k, 61 + quint32(k)));
    ::sync();
    const QStringList files = listBelow(card);
    for (const QString &f : files)
        ASSERT_FALSE(readFile(card + u'/' + f).isEmpty());

    const QString changed = u"SIDE/S30.XML"_s;
    QByteArray medium = readFile(card + u'/' + changed);
    const qint64 where = s_other->findOnMedium(medium.left(4096));
    ASSERT_GE(where, 0) << "the file's bytes should be on the medium";
    const QByteArray flipped(16, char(0xa5));
    ASSERT_TRUE(s_other->writeOnMedium(where, flipped)) << s_other->error().toStdString();
    {
        // The premise: the device's cache still holds the bytes as they were.
        QFile dev(s_other->devicePath());
        ASSERT_TRUE(dev.open(QIODevice::ReadOnly) && dev.seek(where));
        ASSERT_EQ(dev.read(16), medium.left(16));
    }
    medium.replace(0, 16, flipped);

    OffloadEngine engine;
    ProgressLog log;
    auto run = start(engine, {ext4Dest}, log);
    ASSERT_TRUE(finishes(run));
    auto record = run.get();
    ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
    EXPECT_TRUE(record->success());
    const QString backup = record->destinations.value(0);
    EXPECT_EQ(readFile(backup + u'/' + changed), medium);
    const auto copies = digestsBelow(backup);
    ASSERT_EQ(int(copies.size()), int(files.size()));
    for (const FileRecord &f : record->files)
        EXPECT_EQ(f.hash, copies.at(f.relPath)) << f.relPath.toStdString();
}

#ifndef ZELK_OFFLOADCTL
#define ZELK_OFFLOADCTL ""
#endif

TEST_F(OffloadRun, NestedCardOnTwoDrivesThroughOffloadctlWithManifestsAndHistory)
{
    if (!QFileInfo(QStringLiteral(ZELK_OFFLOADCTL)).isExecutable())
        GTEST_SKIP() << "offloadctl is not built";
    // The schema of MHL 1.1 refuses a file of size 0, so the first card has none.
    makeCard(card, false);
    const QString cardB = cardTmp.path() + u"/B001"_s;
    makeCard(cardB, true);
    // Leftovers of an interrupted earlier copy are swept; other files stay as they are.
    writeFile(ext4Dest + u"/A001/CLIP/.qor-0BADF00D-1.qor-partial"_s, "stale");
    writeFile(ext4Dest + u"/A001/CLIP/notes.qor-partial"_s, "mine");
    // A copy killed between the placeholder and the rename (card drives without hard links)
    // left an empty file under a final name with its claim record: the run copies it afresh.
    writeFile(otherDest + u"/A001/CLIP/A001C002_230101AB.MOV"_s, {});
    writeFile(otherDest + u"/A001/CLIP/.qor-claim-0BADF00D.qor-partial"_s, "A001C002_230101AB.MOV");
    QTemporaryDir historyDir;
    const QString history = historyDir.filePath(u"history.json"_s);

    struct Pass {
        QString card, name, format;
    };
    std::vector<CardRecord> printed;
    for (const Pass &pass : {Pass{card, u"A001"_s, u"mhl11"_s}, Pass{cardB, u" B001 "_s, u"ascMHL"_s}}) {
        SCOPED_TRACE(pass.format.toStdString());
        ChildProcess p;
        ASSERT_TRUE(p.start(QStringLiteral(ZELK_OFFLOADCTL), {u"offload"_s, u"--card"_s, pass.card, u"--name"_s, pass.name, u"--dest"_s,
                                                  ext4Dest, u"--dest"_s, otherDest, u"--project"_s, u"Feature"_s, u"--format"_s,
                                                  pass.format, u"--md5"_s, u"--history"_s, history}));
        ASSERT_TRUE(p.waitForFinished(60000));
        const QByteArray errText = p.readAllStandardError();
        ASSERT_EQ(p.exitCode(), 0) << errText.toStdString();
        EXPECT_TRUE(QString::fromUtf8(errText).contains(u"收尾 100.0%"_s)) << errText.toStdString();
        auto record = decodeCardRecord(p.readAllStandardOutput());
        ASSERT_TRUE(record) << record.error().message.toStdString();
        printed.push_back(*record);

        const QString folder = QFileInfo(pass.card).fileName();
        EXPECT_EQ(record->cardName, folder);
        EXPECT_EQ(record->destinations, (QStringList{ext4Dest + u'/' + folder, otherDest + u'/' + folder}));
        EXPECT_TRUE(record->success());
        EXPECT_EQ(record->files.size(), size_t(listBelow(pass.card).size()));
        for (const FileRecord &f : record->files) {
            SCOPED_TRACE(f.relPath.toStdString());
            EXPECT_EQ(f.status, FileStatus::verified);
            EXPECT_EQ(f.hash, xxhsum(pass.card + u'/' + f.relPath));
            ASSERT_TRUE(f.additionalHashes);
            EXPECT_EQ(f.additionalHashes->at(AdditionalHashAlgorithm::md5),
                      toolDigest(u"md5sum"_s, {pass.card + u'/' + f.relPath}));
        }
        for (const QString &backup : record->destinations) {
            SCOPED_TRACE(backup.toStdString());
            expectCopyOf(pass.card, backup);
            EXPECT_EQ(partialsBelow(backup), backup.startsWith(ext4Dest + u"/A001"_s) ? QStringList{u"CLIP/notes.qor-partial"_s} : QStringList{});
            if (pass.format == u"mhl11"_s) {
                const QStringList manifests = QDir(backup).entryList({u"*.mhl"_s}, QDir::Files);
                ASSERT_EQ(manifests.size(), 1);
                EXPECT_TRUE(record->mhlFiles.contains(backup + u'/' + manifests[0]));
                EXPECT_EQ(ManifestCheck::schemaProblems(backup + u'/' + manifests[0], u"MediaHashList_v1_1.nodsig.xsd"_s), QString());
            } else {
                const QStringList generations = QDir(backup + u"/ascmhl"_s).entryList({u"*.mhl"_s}, QDir::Files);
                ASSERT_EQ(generations.size(), 1);
                EXPECT_TRUE(record->mhlFiles.contains(backup + u"/ascmhl/"_s + generations[0]));
                EXPECT_EQ(ManifestCheck::schemaProblems(backup + u"/ascmhl/"_s + generations[0], u"ASCMHL.xsd"_s), QString());
                EXPECT_EQ(ManifestCheck::schemaProblems(backup + u"/ascmhl/ascmhl_chain.xml"_s, u"ASCMHLDirectory__combined.xsd"_s),
                          QString());
            }
        }
    }

    const std::vector<CardRecord> stored = HistoryStore(historyDir.path()).load();
    ASSERT_EQ(stored.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(stored[k].id, printed[k].id);
        EXPECT_EQ(stored[k].files.size(), printed[k].files.size());
        EXPECT_EQ(stored[k].mhlFiles, printed[k].mhlFiles);
        EXPECT_EQ(stored[k].fingerprint, printed[k].fingerprint);
    }
}

TEST_F(OffloadRun, UnpluggedDriveResumesOnlyWhenTheSameVolumeComesBack)
{
    for (int k = 0; k < 6; ++k)
        writeFile(card + u"/CLIP/C%1.MOV"_s.arg(k), randomBytes(200000 + k, 10 + k));

    OffloadEngine engine;
    OffloadEngineTester tester{engine};
    tester.setRetryInterval(0.1);
    tester.proveEachFileAlone();
    const QString unplugAt = u"CLIP/C3.MOV"_s;
    std::atomic<bool> unplugged{false};
    // The drive goes while the fourth file is being verified.
    tester.beforeReadBack([&](const std::vector<QString> &paths) {
        if (!unplugged && !paths.empty() && paths[0].startsWith(ext4Dest + u"/A001/CLIP/.qor-"_s)
            && QFileInfo::exists(ext4Dest + u"/A001/CLIP/C2.MOV"_s) && !QFileInfo::exists(ext4Dest + u"/A001/CLIP/C3.MOV"_s)) {
            unplugged = true;
            EXPECT_TRUE(s_ext4->unmount());
        }
    });
    ProgressLog log;
    struct stat firstCopy {};
    auto run = start(engine, {ext4Dest, otherDest}, log);

    const QString reason = QFileInfo(ext4Dest).fileName() + u" 断开了，重新接上会自动继续"_s;
    const auto paused = log.waitFor([](const Progress &p) { return p.phase == Phase::paused; });
    ASSERT_TRUE(paused) << "the run never paused";
    EXPECT_EQ(paused->pauseReason, reason);
    EXPECT_EQ(paused->currentFile, unplugAt);
    EXPECT_EQ(paused->doneWork, 2 * (200000 + 200001 + 200002));   // back to the work before the file

    // Still paused after several volume tests; time paused is not active time.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(log.last().phase, Phase::paused);
    EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);
    ASSERT_TRUE(s_ext4->mount()) << s_ext4->error().toStdString();
    ASSERT_EQ(::stat(QFile::encodeName(ext4Dest + u"/A001/CLIP/C0.MOV"_s).constData(), &firstCopy), 0);

    ASSERT_TRUE(finishes(run));
    auto record = run.get();
    ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
    EXPECT_TRUE(record->success());
    const auto resumed = log.waitFor([&](const Progress &p) { return p.sequence > paused->sequence && p.phase == Phase::copying; }, 1s);
    ASSERT_TRUE(resumed);
    EXPECT_FALSE(resumed->pauseReason);
    EXPECT_LT(log.last().activeElapsed, record->elapsed() - 0.4);
    for (const FileRecord &f : record->files)
        EXPECT_EQ(f.status, FileStatus::verified) << f.relPath.toStdString() << ": " << f.error.value_or(u""_s).toStdString();
    for (const QString &backup : record->destinations) {
        expectCopyOf(card, backup);
        EXPECT_EQ(partialsBelow(backup), QStringList());
    }
    EXPECT_EQ(record->mhlFiles.size(), 2);
    // The files copied before the drive went were left alone.
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(ext4Dest + u"/A001/CLIP/C0.MOV"_s).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, firstCopy.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, firstCopy.st_mtim.tv_nsec);
}

TEST_F(OffloadRun, AnotherDriveAtTheSamePlaceNeverResumesAndCancelEndsTheWait)
{
    for (int k = 0; k < 4; ++k)
        writeFile(card + u"/C%1.MOV"_s.arg(k), randomBytes(100000, 20 + k));

    OffloadEngine engine;
    OffloadEngineTester tester{engine};
    tester.setRetryInterval(0.1);
    std::atomic<bool> unplugged{false};
    tester.beforeReadBack([&](const std::vector<QString> &) {
        if (!unplugged.exchange(true)) {
            EXPECT_TRUE(s_ext4->unmount());
        }
    });
    ProgressLog log;
    auto run = start(engine, {ext4Dest, otherDest}, log);
    ASSERT_TRUE(log.waitFor([](const Progress &p) { return p.phase == Phase::paused; })) << "the run never paused";

    // A freshly formatted drive at the very same mount point, holding a folder of the same name.
    LoopVolume impostor(LoopVolume::Kind::ext4, kVolumeBytes);
    ASSERT_TRUE(impostor.ok() && impostor.mount(s_ext4->defaultMountPoint())) << impostor.error().toStdString();
    ASSERT_TRUE(QDir().mkpath(ext4Dest + u"/A001"_s));
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(log.last().phase, Phase::paused);
    EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);

    const auto asked = std::chrono::steady_clock::now();
    engine.cancel();
    ASSERT_TRUE(finishes(run, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
    auto record = run.get();
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), OffloadError::cancelled());
    EXPECT_EQ(record.error().errorDescription(), u"已取消"_s);
    EXPECT_EQ(listBelow(ext4Dest), QStringList());   // nothing was written onto the impostor
    EXPECT_EQ(partialsBelow(otherDest), QStringList());
    ASSERT_TRUE(impostor.unmount());
}

TEST_F(OffloadRun, CardPulledAfterTheLastFilePausesTheFinishAndCompletesWhenItIsBack)
{
    LoopVolume cardDrive(LoopVolume::Kind::ext4);
    ASSERT_TRUE(cardDrive.ok() && cardDrive.mount()) << cardDrive.error().toStdString();
    card = cardDrive.mountPoint() + u"/A001"_s;
    makeCard(card, true);

    OffloadEngine engine;
    OffloadEngineTester{engine}.setRetryInterval(0.1);
    ProgressLog log;
    auto run = startPullingAtFinish(engine, cardDrive, log);
    const auto paused = log.waitFor([](const Progress &p) { return p.phase == Phase::paused; });
    ASSERT_TRUE(paused) << "the run never paused";
    EXPECT_EQ(paused->pauseReason, u"源素材卡“A001” 断开了，重新接上会自动继续"_s);
    EXPECT_EQ(paused->doneWork, paused->totalWork);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);
    ASSERT_TRUE(cardDrive.mount()) << cardDrive.error().toStdString();

    ASSERT_TRUE(finishes(run));
    auto record = run.get();
    ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
    EXPECT_TRUE(record->success());
    EXPECT_EQ(log.last().phase, Phase::finishing);
    EXPECT_FALSE(log.last().pauseReason);
    for (const QString &backup : record->destinations)
        expectCopyOf(card, backup);
    ASSERT_TRUE(cardDrive.unmount());
}

// Where udev keeps no record and the device can't be read (an ordinary user's card through
// FUSE), the card is known by libblkid's cache entry, written after it was attached. Pulled
// during the copy, its sysfs folder given a new time by the kernel meanwhile, and put back, it is
// still that card: the copy goes on.
TEST_F(OffloadRun, ACardKnownByLibblkidsCacheAlonePulledAndPutBackResumes)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume cardDrive(LoopVolume::Kind::exfat);
    ASSERT_TRUE(cardDrive.ok() && cardDrive.mount()) << cardDrive.error().toStdString();
    const QString serial = cardDrive.blkidUuid();
    ASSERT_FALSE(serial.isEmpty());
    QTemporaryDir places;
    ASSERT_TRUE(QDir().mkpath(places.filePath(u"udev"_s)) && QDir().mkpath(places.filePath(u"dev"_s)));
    const QString cache = places.filePath(u"blkid.tab"_s);
    const QString read = QString::number(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + 1, 'f', 6);
    writeFile(cache, u"<device DEVNO=\"0x%1\" TIME=\"%2\" UUID=\"%3\" TYPE=\"exfat\">%4</device>\n"_s
                         .arg(qulonglong(cardDrive.deviceNumber()), 4, 16, QLatin1Char('0'))
                         .arg(read, serial, cardDrive.devicePath())
                         .toUtf8());
    // No udev records, no by-uuid links, no device nodes and no loop file: only the cache tells.
    PlatformFilesForTests::setDeviceDatabases(places.filePath(u"udev"_s), places.filePath(u"by-uuid"_s), cache,
                                              places.filePath(u"dev"_s), false);
    struct Restore {
        ~Restore() { PlatformFilesForTests::setDeviceDatabases(u"/run/udev/data"_s, u"/dev/disk/by-uuid"_s); }
    } restore;
    // The device's sysfs folder: the kernel gives it the time it is first looked at; here it
    // says the card was attached a minute ago, before the cache entry was written.
    const QByteArray loopFolder = QFile::encodeName(
        u"/sys/dev/block/%1:%2/loop"_s.arg(major(cardDrive.deviceNumber())).arg(minor(cardDrive.deviceNumber())));
    const auto sysfsTime = [&](int fromNow) {
        struct timespec t[2];
        ::clock_gettime(CLOCK_REALTIME, &t[0]);
        t[0].tv_sec += fromNow;
        t[1] = t[0];
        return ::utimensat(AT_FDCWD, loopFolder.constData(), t, 0) == 0;
    };
    ASSERT_TRUE(sysfsTime(-60)) << std::strerror(errno);
    card = cardDrive.mountPoint() + u"/A001"_s;
    makeCard(card, true);
    {
        auto root = openSearchFolder(cardDrive.mountPoint());
        ASSERT_TRUE(root);
        ASSERT_EQ(mountVolumeUUID(root->get()), volumeUUIDFromText(u"exfat"_s, serial)) << "the cache is not taken";
    }

    OffloadEngine engine;
    OffloadEngineTester{engine}.setRetryInterval(0.1);
    ProgressLog log;
    auto run = startPullingAtFinish(engine, cardDrive, log);
    const auto paused = log.waitFor([](const Progress &p) { return p.phase == Phase::paused; });
    ASSERT_TRUE(paused) << "the run never paused";
    // The kernel makes the device's sysfs folder again as it pleases, with the time of then.
    ASSERT_TRUE(sysfsTime(3600)) << std::strerror(errno);
    ASSERT_TRUE(cardDrive.mount(cardDrive.mountPoint())) << cardDrive.error().toStdString();

    ASSERT_TRUE(finishes(run)) << "the card put back was not taken for itself";
    auto record = run.get();
    ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
    EXPECT_TRUE(record->success());
    ASSERT_TRUE(record->fingerprint);
    EXPECT_EQ(record->fingerprint->volumeUUID, volumeUUIDFromText(u"exfat"_s, serial));
    for (const QString &backup : record->destinations)
        expectCopyOf(card, backup);
    ASSERT_TRUE(cardDrive.unmount());
}

TEST_F(OffloadRun, KilledMidCardThenRunAgainContinuesWithoutUnverifiedOrPartialFiles)
{
    if (!QFileInfo(QStringLiteral(ZELK_OFFLOADCTL)).isExecutable())
        GTEST_SKIP() << "offloadctl is not built";
    // Clips large enough to be proven and published one by one, not as one group.
    constexpr int kFiles = 10;
    for (int k = 0; k < kFiles; ++k)
        writeFile(card + u"/CLIP/C%1.MOV"_s.arg(k, 2, 10, QChar(u'0')), randomBytes((4 << 20) + k, 40 + k));
    const QStringList args{u"offload"_s, u"--card"_s, card, u"--name"_s, u"A001"_s, u"--dest"_s, ext4Dest, u"--dest"_s, otherDest};
    const QString backup1 = ext4Dest + u"/A001"_s, backup2 = otherDest + u"/A001"_s;
    const auto published = [](const QString &backup) { return publishedBelow(backup); };

    ChildProcess first;
    ASSERT_TRUE(first.start(QStringLiteral(ZELK_OFFLOADCTL), args));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The run goes on in short steps and stands still while it is looked at, so a busy machine
    // can't let it finish unseen.
    while (published(backup1).size() < 3 && std::chrono::steady_clock::now() < deadline
           && first.running()) {
        ::kill(first.pid(), SIGCONT);
        std::this_thread::sleep_for(2ms);
        ::kill(first.pid(), SIGSTOP);
    }
    ::kill(first.pid(), SIGKILL);
    ASSERT_TRUE(first.waitForFinished());
    ASSERT_TRUE(first.crashed());

    // Whatever reached its final name was verified before it got there.
    const QStringList before1 = published(backup1), before2 = published(backup2);
    ASSERT_GE(before1.size(), 3);
    ASSERT_LT(before1.size(), kFiles) << "the card was done before it could be killed";
    for (const QString &backup : {backup1, backup2})
        for (const QString &f : published(backup))
            EXPECT_EQ(xxhsum(backup + u'/' + f), xxhsum(card + u'/' + f)) << (backup + u'/' + f).toStdString();

    ChildProcess again;
    ASSERT_TRUE(again.start(QStringLiteral(ZELK_OFFLOADCTL), args));
    ASSERT_TRUE(again.waitForFinished(60000));
    ASSERT_EQ(again.exitCode(), 0) << again.readAllStandardError().toStdString();
    auto record = decodeCardRecord(again.readAllStandardOutput());
    ASSERT_TRUE(record);
    int existing = 0;
    for (const FileRecord &f : record->files) {
        EXPECT_TRUE(f.ok()) << f.relPath.toStdString();
        if (f.status == FileStatus::verifiedExisting) {
            ++existing;
            EXPECT_TRUE(before1.contains(f.relPath) && before2.contains(f.relPath)) << f.relPath.toStdString();
        }
    }
    EXPECT_GE(existing, std::min(before1.size(), before2.size()));
    for (const QString &backup : {backup1, backup2}) {
        expectCopyOf(card, backup);
        EXPECT_EQ(partialsBelow(backup), QStringList());
    }
}

// Killed again and again at random points of a card of many small files (before the walk, in the
// middle of a group, while publishing, while finishing), a copy never stands under its final
// name unless it equals the card, and the run that is let finish leaves every file copied and
// no temporary file behind.
TEST_F(OffloadRun, KilledAtRandomPointsOfASmallFileCardNeverLeavesAnUnprovenCopy)
{
    if (!QFileInfo(QStringLiteral(ZELK_OFFLOADCTL)).isExecutable())
        GTEST_SKIP() << "offloadctl is not built";
    constexpr int kFiles = 2000;
    constexpr int kKills = 20;
    for (int k = 0; k < kFiles; ++k)
        writeFile(card + u"/DCIM%1/IMG_%2.DNG"_s.arg(k / 250).arg(k, 4, 10, QChar(u'0')),
                  randomBytes(1024 + (k * 7919) % 12288, 7000 + quint64(k)));
    writeFile(card + u"/CLIP/C001.MOV"_s, randomBytes(5 << 20, 6999));
    const std::map<QString, QString> cardDigests = digestsBelow(card);
    ASSERT_EQ(cardDigests.size(), size_t(kFiles + 1));
    const QStringList args{u"offload"_s, u"--card"_s, card, u"--name"_s, u"A001"_s, u"--dest"_s, ext4Dest, u"--dest"_s, otherDest};
    const QStringList backups{ext4Dest + u"/A001"_s, otherDest + u"/A001"_s};

    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The share of the card at which to kill; below 2 %, at once, before the first snapshot.
    std::uniform_real_distribution<double> killAt(0, 100);
    // The last progress share offloadctl printed, or -1 before the first snapshot.
    auto lastShare = [](const QByteArray &err) {
        const qsizetype end = err.lastIndexOf('%');
        if (end < 0)
            return -1.0;
        const qsizetype start = err.lastIndexOf(' ', end) + 1;
        return err.mid(start, end - start).toDouble();
    };

    int kills = 0;
    for (int round = 0; kills < kKills && round < 3 * kKills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const double at = killAt(random);
        ChildProcess run;
        ASSERT_TRUE(run.start(QStringLiteral(ZELK_OFFLOADCTL), args));
        QByteArray err;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (at >= 2 && run.running() && lastShare(err) < at && std::chrono::steady_clock::now() < deadline) {
            err += run.readAllStandardError();
            std::this_thread::sleep_for(1ms);
        }
        if (!run.finished()) {
            ::kill(run.pid(), SIGKILL);
            ASSERT_TRUE(run.waitForFinished());
            kills += run.crashed();
        }
        ASSERT_TRUE(run.crashed() || run.exitCode() == 0) << run.readAllStandardError().toStdString();
        for (const QString &backup : backups) {
            for (const auto &[path, digest] : digestsOf(backup, publishedBelow(backup))) {
                ASSERT_TRUE(cardDigests.count(path)) << (backup + u'/' + path).toStdString();
                EXPECT_EQ(digest, cardDigests.at(path)) << (backup + u'/' + path).toStdString();
            }
        }
    }
    EXPECT_EQ(kills, kKills);

    ChildProcess last;
    ASSERT_TRUE(last.start(QStringLiteral(ZELK_OFFLOADCTL), args));
    ASSERT_TRUE(last.waitForFinished(120000));
    ASSERT_EQ(last.exitCode(), 0) << last.readAllStandardError().toStdString();
    auto record = decodeCardRecord(last.readAllStandardOutput());
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->success());
    EXPECT_EQ(record->files.size(), cardDigests.size());
    for (const QString &backup : backups) {
        SCOPED_TRACE(backup.toStdString());
        EXPECT_EQ(digestsBelow(backup), cardDigests);
        EXPECT_EQ(partialsBelow(backup), QStringList());
    }
}

TEST_F(OffloadRun, DestinationTooSmallRefusedBeforeAnythingIsWrittenUnlessEveryFileIsThere)
{
    makeCard(card, true);
    LoopVolume tiny(LoopVolume::Kind::ext4);   // 16 MiB: never the 64 MiB margin
    ASSERT_TRUE(tiny.ok() && tiny.mount()) << tiny.error().toStdString();
    const QString small = tiny.mountPoint() + u"/dest"_s;
    ASSERT_TRUE(QDir().mkpath(small));
    int64_t need = 0;
    for (const QString &f : listBelow(card))
        need += QFileInfo(card + u'/' + f).size();
    const OffloadOptions options(false, {}, ManifestFormat::mhl11, std::nullopt);

    {
        OffloadEngine engine;
        const auto free = OffloadEngine::freeSpace(small);
        auto record = engine.run({card, u"A001"_s, std::nullopt}, {ext4Dest, small}, {}, options);
        ASSERT_FALSE(record);
        // The margin kept is said: 64 MiB, in the units of the other figures.
        EXPECT_EQ(record.error(), OffloadError::insufficientSpace(u"目的地空间不足："_s + tiny.mountPoint() + u" 需要 "_s
                                                                  + Fmt::bytes(need) + u"（另留 67.11 MB 余量），仅剩 "_s
                                                                  + Fmt::bytes(free.free)));
        EXPECT_FALSE(QFileInfo::exists(small + u"/A001"_s));
        EXPECT_FALSE(QFileInfo::exists(ext4Dest + u"/A001"_s));
    }
    {
        // Two destinations on one volume need the card twice.
        OffloadEngine engine;
        const QString a = s_ext4->mountPoint() + u"/twice-a"_s, b = s_ext4->mountPoint() + u"/twice-b"_s;
        ASSERT_TRUE(QDir().mkpath(a) && QDir().mkpath(b));
        const int64_t free = OffloadEngine::freeSpace(a).free;
        const int64_t clip = (free - OffloadEngine::kSpaceMargin) / 2 + 4096;
        QTemporaryDir bigTmp;
        const QString big = bigTmp.path() + u"/B001"_s;
        QDir().mkpath(big);
        QFile f(big + u"/big.MOV"_s);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(clip));   // sparse: only its size matters here
        f.close();
        auto record = engine.run({big, u"B001"_s, std::nullopt}, {a, b}, {}, options);
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error().kind, OffloadError::Kind::insufficientSpace);
        EXPECT_TRUE(record.error().message.contains(u" 需要 "_s + Fmt::bytes(2 * clip) + u"（"_s)) << record.error().message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(a + u"/B001"_s));
    }
    {
        // A copy where every file is already in place needs no space at all.
        ASSERT_EQ(runTool(u"cp"_s, {u"-r"_s, card, small + u"/A001"_s}).exitCode, 0);
        OffloadEngine engine;
        auto record = engine.run({card, u"A001"_s, std::nullopt}, {small}, {}, options);
        ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
        EXPECT_TRUE(record->success());
        for (const FileRecord &f : record->files)
            EXPECT_EQ(f.status, FileStatus::verifiedExisting) << f.relPath.toStdString();
    }
    ASSERT_TRUE(tiny.unmount());
}

// A drive of few inodes: bytes to spare, but no room for the card's files. Refused before any
// folder is made, by the count df -i reports; a card that fits is copied, and a drive that keeps
// no count of inodes (exFAT through FUSE) is never refused for them.
TEST_F(OffloadRun, DestinationWithoutInodesForTheCardRefusedBeforeAnythingIsWritten)
{
    LoopVolume few(LoopVolume::Kind::ext4, kVolumeBytes);
    ASSERT_TRUE(few.ok() && few.reformatWithInodes(64) && few.mount()) << few.error().toStdString();
    const QString dest = few.mountPoint() + u"/dest"_s;
    ASSERT_TRUE(QDir().mkpath(dest));
    const ToolRun df = runTool(u"df"_s, {u"--output=iavail"_s, dest});
    ASSERT_EQ(df.exitCode, 0);
    const qint64 freeInodes = QString::fromLatin1(df.out).split(u'\n', Qt::SkipEmptyParts).last().trimmed().toLongLong();
    ASSERT_GT(freeInodes, 20);
    ASSERT_LT(freeInodes, 200);

    struct Case {
        const char *name;
        int files;
        bool onExfat;
        bool refused;
    };
    const bool exfat = LoopVolume::available(LoopVolume::Kind::exfat);   // then the second drive is exFAT
    const Case cases[] = {
        {"more files than inodes", 200, false, true},
        {"a card that fits", 10, false, false},
        {"a drive without inode counts", 200, true, false},
    };
    const OffloadOptions options(false, {}, ManifestFormat::mhl11, std::nullopt);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.onExfat && !exfat)
            continue;
        QTemporaryDir tmp;
        const QString many = tmp.path() + u"/C001"_s;
        for (int k = 0; k < c.files; ++k)
            writeFile(many + u"/F%1.XML"_s.arg(k, 3, 10, QChar(u'0')), randomBytes(100 + k, quint32(k)));
        const QString to = c.onExfat ? otherDest : dest;
        ASSERT_TRUE(QDir().mkpath(to));
        OffloadEngine engine;
        auto record = engine.run({many, u"C001"_s, std::nullopt}, {to}, {}, options);
        if (c.refused) {
            ASSERT_FALSE(record);
            EXPECT_EQ(record.error(), OffloadError::insufficientSpace(u"目的地可新建的文件数不足："_s + few.mountPoint() + u" 需要 "_s
                                                                      + QString::number(c.files + OffloadEngine::kInodeMargin)
                                                                      + u" 个，仅剩 "_s + QString::number(freeInodes) + u" 个"_s));
            EXPECT_FALSE(QFileInfo::exists(to + u"/C001"_s));
            continue;
        }
        ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
        EXPECT_TRUE(record->success());
        EXPECT_EQ(record->files.size(), size_t(c.files));
        for (const FileRecord &f : record->files)
            EXPECT_EQ(xxhsum(record->destinations[0] + u'/' + f.relPath), xxhsum(many + u'/' + f.relPath)) << f.relPath.toStdString();
    }
    ASSERT_TRUE(few.unmount());
}

TEST_F(OffloadRun, CopyFromABackupWithAMissingAndADamagedFile)
{
    makeCard(card, false);
    // The original copy: its backup folder, manifest included, is the source of the second copy.
    OffloadEngine original;
    const OffloadOptions plain(false, {}, ManifestFormat::mhl11, std::nullopt);
    auto first = original.run({card, u"A001"_s, std::nullopt}, {ext4Dest}, {}, plain);
    ASSERT_TRUE(first && first->success());
    const QString backup = first->destinations[0];
    std::map<QString, QString> expected;
    for (const FileRecord &f : first->files)
        expected[f.relPath] = f.hash;
    expected[u"readme.txt"_s] = expected[u"readme.txt"_s].toUpper();   // upper-case digits still match

    const QString damaged = u"CLIP/A001C002_230101AB.MOV"_s, missing = u"SUB/DEEPER/sound 01.wav"_s;
    writeFile(backup + u'/' + damaged, randomBytes(150001, 99));   // same size, other bytes
    ASSERT_TRUE(QFile::remove(backup + u'/' + missing));
    writeFile(backup + u"/stray.txt"_s, "not in the record");

    for (const ManifestFormat format : {ManifestFormat::mhl11, ManifestFormat::ascMHL}) {
        SCOPED_TRACE(rawValue(format).toStdString());
        const QString name = format == ManifestFormat::mhl11 ? u"A001-mhl"_s : u"A001-asc"_s;
        OffloadEngine engine;
        ProgressLog log;
        const OffloadOptions options(false, {}, format, expected);
        auto record = engine.run({backup, name, std::nullopt}, {otherDest}, {}, options, log.callback());
        ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
        const QString out = otherDest + u'/' + name;

        std::map<QString, FileRecord> byPath;
        for (const FileRecord &f : record->files)
            byPath[f.relPath] = f;
        EXPECT_EQ(record->files.back().relPath, missing);
        const QString prefix = u"源素材卡“"_s + name + u"”："_s;
        EXPECT_EQ(byPath[damaged].status, FileStatus::failed);
        EXPECT_EQ(byPath[damaged].error, prefix + u"源备份已损坏或与原始记录不符：xxHash64 预期 "_s + expected[damaged]
                                             + u"，实际 "_s + xxhsum(backup + u'/' + damaged));
        EXPECT_EQ(byPath[missing].error, u"源备份已损坏或与原始记录不符：缺少文件"_s);
        EXPECT_EQ(byPath[missing].kind, MediaKind::audio);
        EXPECT_EQ(byPath[u"stray.txt"_s].error, prefix + u"源备份已损坏或与原始记录不符：文件未列在原始记录中"_s);
        EXPECT_FALSE(QFileInfo::exists(out + u'/' + damaged));
        EXPECT_FALSE(QFileInfo::exists(out + u"/stray.txt"_s));
        expectCopyOf(backup, out, {damaged, u"stray.txt"_s, QFileInfo(first->mhlFiles[0]).fileName()});
        EXPECT_EQ(byPath[u"readme.txt"_s].status, FileStatus::verified);
        // The backup's own manifest is not one of the card's files.
        EXPECT_FALSE(byPath.count(QFileInfo(first->mhlFiles[0]).fileName()));
        EXPECT_EQ(log.last().fileCount, int64_t(record->files.size()));
        EXPECT_EQ(log.last().failedCount, 3);
        EXPECT_EQ(log.last().fileIndex, log.last().fileCount);
        if (format == ManifestFormat::mhl11) {
            EXPECT_EQ(record->mhlFiles.size(), 1);
            EXPECT_EQ(QDir(out).entryList({u"*.mhl"_s}, QDir::Files).size(), 1);
        } else {
            EXPECT_EQ(record->mhlFiles, QStringList());
            EXPECT_FALSE(QFileInfo::exists(out + u"/ascmhl"_s));
        }
        EXPECT_FALSE(record->success());
    }
}

// A name that is not UTF-8 has no text a manifest or the history could hold: that file fails
// alone, saying so, and never lands under the name of its U+FFFD twin, whose own copy is
// verified and listed once. offloadctl scan writes every name so that each line is one file.
TEST_F(OffloadRun, ANameThatIsNotUtf8FailsAloneAndNeverTakesItsTwinsPlace)
{
    const QByteArray raw = QFile::encodeName(card);
    ASSERT_TRUE(QDir().mkpath(card));
    writeNative(raw + "/x\xff.MOV", randomBytes(40000, 1));
    writeNative(raw + "/x\xef\xbf\xbd.MOV", randomBytes(40000, 2));
    ASSERT_EQ(::mkdir(raw + "/F\xfe", 0755), 0);
    writeNative(raw + "/F\xfe/in.MOV", randomBytes(1000, 3));
    writeFile(card + u"/ok.txt"_s, "ok\n");
    const QString twin = u"x\uFFFD.MOV"_s;

    OffloadEngine engine;
    auto record = engine.run({card, u"A001"_s, std::nullopt}, {ext4Dest, otherDest}, {},
                             OffloadOptions(false, {}, ManifestFormat::mhl11, std::nullopt));
    ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
    std::map<QString, FileRecord> byPath;
    for (const FileRecord &f : record->files)
        byPath[f.relPath] = f;
    ASSERT_EQ(byPath.size(), 4u);
    for (const QString &alone : {u"x\\xFF.MOV"_s, u"F\\xFE/in.MOV"_s}) {
        SCOPED_TRACE(alone.toStdString());
        EXPECT_EQ(byPath[alone].status, FileStatus::failed);
        EXPECT_EQ(byPath[alone].error, u"源素材卡“A001”：文件名不是有效的 UTF-8，清单和历史记录都无法记下它，未拷贝"_s);
    }
    EXPECT_EQ(byPath[twin].status, FileStatus::verified);
    EXPECT_EQ(byPath[u"ok.txt"_s].status, FileStatus::verified);
    EXPECT_EQ(record->mhlFiles.size(), 2);
    for (const QString &backup : record->destinations) {
        SCOPED_TRACE(backup.toStdString());
        EXPECT_EQ(listBelow(backup).filter(u".MOV"_s), QStringList{twin});
        EXPECT_EQ(xxhsum(backup + u'/' + twin), xxhsum(card + u'/' + twin));
        Verifier verifier;
        auto verified = verifier.verify(backup);
        ASSERT_TRUE(verified) << verified.error().message.toStdString();
        EXPECT_TRUE(verified->success());
        EXPECT_EQ(verified->files.size(), 2u);
    }

    if (!QFileInfo(QStringLiteral(ZELK_OFFLOADCTL)).isExecutable())
        GTEST_SKIP() << "offloadctl is not built";
    writeFile(card + u"/two\nlines.txt"_s, "2");
    writeFile(card + u"/back\\slash.txt"_s, "3");
    const auto scanned = runTool(QStringLiteral(ZELK_OFFLOADCTL), {u"scan"_s, card});
    ASSERT_EQ(scanned.exitCode, 0) << scanned.err.toStdString();
    QStringList lines = QString::fromUtf8(scanned.out).split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    EXPECT_EQ(lines, (QStringList{u"F\\xFE/in.MOV\t1000"_s, u"back\\\\slash.txt\t1"_s, u"ok.txt\t3"_s, u"two\\nlines.txt\t1"_s,
                                  u"x\\xFF.MOV\t40000"_s, u"x\uFFFD.MOV\t40000"_s}));
}

// A second run of a backup folder waits, saying why, until the first lets go; the sweep takes
// no partial of a folder that a live run holds. Two runs of one card started together both end
// verified, each with its own ASC MHL generation.
TEST_F(OffloadRun, RunsOfOneBackupFolderTakeTurnsAndTheSweepSparesALiveRunsPartials)
{
    makeCard(card, false);
    ASSERT_TRUE(QDir().mkpath(otherDest + u"/A001"_s) && QDir().mkpath(ext4Dest + u"/A001/NESTED"_s));
    const QString livePartial = otherDest + u"/A001/.qor-0BADF00D-0.qor-partial"_s;
    const QString nestedPartial = ext4Dest + u"/A001/NESTED/.qor-0BADF00D-1.qor-partial"_s;
    writeFile(livePartial, "live");
    writeFile(nestedPartial, "live too");
    HeldFolder other(otherDest + u"/A001"_s);
    HeldFolder nested(ext4Dest + u"/A001/NESTED"_s);

    OffloadEngine engine;
    OffloadEngineTester{engine}.setRetryInterval(0.1);
    ProgressLog log;
    auto run = start(engine, {ext4Dest, otherDest}, log);
    const auto waiting = log.waitFor([](const Progress &p) { return p.phase == Phase::paused; });
    ASSERT_TRUE(waiting) << "the run never waited";
    EXPECT_EQ(waiting->pauseReason, u"另一个拷贝正在使用备份文件夹 "_s + otherDest + u"/A001，它结束后自动继续"_s);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(QFileInfo::exists(livePartial));
    EXPECT_FALSE(QFileInfo::exists(ext4Dest + u"/A001/readme.txt"_s));

    other.release();
    ASSERT_TRUE(finishes(run));
    auto record = run.get();
    ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
    EXPECT_TRUE(record->success());
    EXPECT_FALSE(QFileInfo::exists(livePartial));   // its owner is gone now
    EXPECT_TRUE(QFileInfo::exists(nestedPartial));  // its owner still holds its folder

    const QString twice = s_ext4->mountPoint() + u"/twice-"_s + QFileInfo(ext4Dest).fileName();
    ASSERT_TRUE(QDir().mkpath(twice));
    const OffloadOptions asc(false, {}, ManifestFormat::ascMHL, std::nullopt);
    OffloadEngine first, second;
    auto both = [&](OffloadEngine &e) {
        return std::async(std::launch::async, [&] { return e.run({card, u"A001"_s, std::nullopt}, {twice}, {}, asc); });
    };
    auto a = both(first), b = both(second);
    ASSERT_TRUE(finishes(a) && finishes(b));
    for (auto *f : {&a, &b}) {
        auto r = f->get();
        ASSERT_TRUE(r) << r.error().errorDescription().toStdString();
        EXPECT_TRUE(r->success()) << (r->failedFiles().empty() ? "" : r->failedFiles()[0].error->toStdString());
    }
    EXPECT_EQ(QDir(twice + u"/A001/ascmhl"_s).entryList({u"*.mhl"_s}, QDir::Files).size(), 2);
    Verifier verifier;
    auto verified = verifier.verify(twice + u"/A001"_s);
    ASSERT_TRUE(verified) << verified.error().message.toStdString();
    EXPECT_TRUE(verified->success());
}

// A file that one drive refused is still a verified copy on the other, and that drive's
// manifest lists it, so its backup verifies. The failure names the drive, not the card.
TEST_F(OffloadRun, AFileThatFailedOnOneDriveIsListedInTheOtherDrivesManifest)
{
    makeCard(card, false);
    writeFile(ext4Dest + u"/A001/readme.txt"_s, "CARD\n");   // same size, other bytes
    OffloadEngine engine;
    auto record = engine.run({card, u"A001"_s, std::nullopt}, {ext4Dest, otherDest}, {},
                             OffloadOptions(false, {}, ManifestFormat::mhl11, std::nullopt));
    ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
    ASSERT_EQ(record->failedFiles().size(), 1u);
    EXPECT_EQ(record->failedFiles()[0].error, ext4Dest + u"/A001/readme.txt：已存在的同名文件内容与源不一致，未覆盖"_s);
    ASSERT_EQ(record->mhlFiles.size(), 2);

    Verifier verifier;
    auto good = verifier.verify(otherDest + u"/A001"_s);
    ASSERT_TRUE(good) << good.error().message.toStdString();
    EXPECT_TRUE(good->success());
    EXPECT_EQ(good->files.size(), size_t(listBelow(card).size()));
    auto refused = verifier.verify(ext4Dest + u"/A001"_s);
    ASSERT_TRUE(refused);
    for (const Verifier::FileResult &f : refused->files)
        EXPECT_EQ(f.status, f.relativePath == u"readme.txt"_s ? Verifier::Status::extra : Verifier::Status::matched)
            << f.relativePath.toStdString();
}

// FAT32 holds no file of 4 GiB or more: such a clip is refused before anything is written.
TEST(OffloadRunFat, AFileFat32CantHoldIsRefusedBeforeAnythingIsWritten)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::vfat, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume fat(LoopVolume::Kind::vfat);
    ASSERT_TRUE(fat.ok() && fat.mount()) << fat.error().toStdString();
    const QString dest = fat.mountPoint() + u"/dest"_s;
    ASSERT_TRUE(QDir().mkpath(dest));
    QTemporaryDir tmp;
    const QString cardPath = tmp.path() + u"/A001"_s;
    writeFile(cardPath + u"/small.txt"_s, "s");
    const int64_t big = (int64_t(4) << 30) + 1;
    QFile f(cardPath + u"/big.MOV"_s);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(big));   // sparse: only its size matters
    f.close();

    OffloadEngine engine;
    auto record = engine.run({cardPath, u"A001"_s, std::nullopt}, {dest}, {},
                             OffloadOptions(false, {}, ManifestFormat::mhl11, std::nullopt));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), OffloadError::invalid(u"目的地 "_s + dest + u" 的文件系统（FAT32）存不下 4 GB 以上的文件：big.MOV（"_s
                                                    + Fmt::bytes(big) + u"）"_s));
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// A folder whose manifest can't be written while its drive is present gets none, and the card
// reports it: a name XML 1.0 can't carry makes every manifest impossible. offloadctl says so
// by its exit status: 1 for a card that ran but failed, 2 for a run that could not be made.
TEST(OffloadRunManifests, ManifestThatCantBeWrittenLeavesTheCardIncomplete)
{
    QTemporaryDir tmp;
    const QString cardPath = tmp.path() + u"/card"_s, d1 = tmp.path() + u"/d1"_s, d2 = tmp.path() + u"/d2"_s;
    writeFile(cardPath + u"/clip\u0001.MOV"_s, randomBytes(5000, 7));
    writeFile(cardPath + u"/ok.txt"_s, "ok");
    QDir().mkpath(d1);
    QDir().mkpath(d2);
    OffloadEngine engine;
    auto record = engine.run({cardPath, u"R1"_s, std::nullopt}, {d1, d2}, {},
                             OffloadOptions(false, {}, ManifestFormat::mhl11, std::nullopt));
    ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
    EXPECT_TRUE(record->failedFiles().empty());
    EXPECT_EQ(record->mhlFiles, QStringList());
    EXPECT_FALSE(record->success());
    EXPECT_EQ(QDir(d1 + u"/R1"_s).entryList({u"*.mhl"_s}, QDir::Files), QStringList());

    if (!QFileInfo(QStringLiteral(ZELK_OFFLOADCTL)).isExecutable())
        GTEST_SKIP() << "offloadctl is not built";
    const auto ran = runTool(QStringLiteral(ZELK_OFFLOADCTL),
                                            {u"offload"_s, u"--card"_s, cardPath, u"--name"_s, u"R2"_s, u"--dest"_s, d1});
    EXPECT_EQ(ran.exitCode, 1) << ran.err.toStdString();
    EXPECT_TRUE(decodeCardRecord(ran.out).ok());
    const auto refused = runTool(QStringLiteral(ZELK_OFFLOADCTL),
                                                {u"offload"_s, u"--card"_s, tmp.path() + u"/none"_s, u"--name"_s, u"R3"_s,
                                                 u"--dest"_s, d1});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(QString::fromUtf8(refused.err).trimmed(), u"找不到源素材卡“R3”："_s + tmp.path() + u"/none"_s);
    EXPECT_TRUE(refused.out.isEmpty());
}

// Why a folder got no manifest reaches the record and offloadctl's output; a card name whose
// manifest would need a file name over 255 bytes is refused before anything is copied.
TEST(OffloadRunManifests, AManifestThatCantBeWrittenSaysWhyAndATooLongCardNameIsRefusedFirst)
{
    QTemporaryDir tmp;
    const QString cardPath = tmp.path() + u"/card"_s, d1 = tmp.path() + u"/d1"_s;
    writeFile(cardPath + u"/clip\u0001.MOV"_s, randomBytes(5000, 7));
    QDir().mkpath(d1);
    OffloadEngine engine;
    auto record = engine.run({cardPath, u"R1"_s, std::nullopt}, {d1}, {},
                             OffloadOptions(false, {}, ManifestFormat::mhl11, std::nullopt));
    ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
    const QString why = d1 + u"/R1：无法写入哈希清单：含有 XML 无法表示的字符：clip\uFFFD.MOV"_s;
    EXPECT_EQ(record->manifestErrors, QStringList{why});
    auto stored = decodeCardRecord(encodeCardRecord(*record));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->manifestErrors, record->manifestErrors);

    const QString longName(230, u'x');
    OffloadEngine refusing;
    auto refused = refusing.run({cardPath, longName, std::nullopt}, {d1}, {},
                                OffloadOptions(false, {}, ManifestFormat::mhl11, std::nullopt));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), OffloadError::invalid(u"素材卡名太长，哈希清单的文件名会超过 255 字节：“"_s + longName + u"”"_s));
    EXPECT_FALSE(QFileInfo::exists(d1 + u'/' + longName));

    if (!QFileInfo(QStringLiteral(ZELK_OFFLOADCTL)).isExecutable())
        GTEST_SKIP() << "offloadctl is not built";
    const auto ran = runTool(QStringLiteral(ZELK_OFFLOADCTL),
                             {u"offload"_s, u"--card"_s, cardPath, u"--name"_s, u"R2"_s, u"--dest"_s, d1});
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_TRUE(QString::fromUtf8(ran.err).contains(u"没有哈希清单："_s + d1 + u"/R2：无法写入哈希清单：含有 XML 无法表示的字符"_s))
        << ran.err.toStdString();
}

// Refusals that come before anything is written; plain folders serve as destinations.
TEST(OffloadRunRefusals, CardsAndRecordsThatCantBeCopiedSafely)
{
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, QByteArray>> files;
        std::vector<const char *> folders;
        ManifestFormat format;
        std::optional<std::map<QString, QString>> expected;
        QString message;   // "CARD" stands for the card's path; empty: the run succeeds
    };
    const std::vector<Case> cases = {
        {"a card of folders only", {}, {"A", "B/C"}, ManifestFormat::mhl11, {}, u"源素材卡里没有可拷贝的文件：CARD"_s},
        {"two paths differing only in case", {{"A001/Clip.MOV", "1"}, {"A001/clip.mov", "2"}}, {}, ManifestFormat::mhl11, {},
         u"源卡里有两个仅大小写不同的路径，无法安全备份到不区分大小写的硬盘：A001/Clip.MOV 与 A001/clip.mov"_s},
        {"two paths differing only in composition", {{"caf\u00e9.txt", "1"}, {"cafe\u0301.txt", "2"}}, {}, ManifestFormat::mhl11, {},
         u"源卡里有两个看起来相同、仅 Unicode 组合方式不同的路径，无法安全备份：cafe\u0301.txt 与 caf\u00e9.txt"_s},
        {"a top-level ASCMHL folder with ASC MHL", {{"x.txt", "1"}}, {"ASCMHL"}, ManifestFormat::ascMHL, {},
         u"源素材卡的 ascmhl 路径与 ASC MHL 清单目录冲突"_s},
        {"a top-level ascmhl file with ASC MHL", {{"ascmhl", "1"}}, {}, ManifestFormat::ascMHL, {},
         u"源素材卡的 ascmhl 路径与 ASC MHL 清单目录冲突"_s},
        {"a deeper ascmhl folder with ASC MHL", {{"x.txt", "1"}, {"sub/ascmhl/y.txt", "2"}}, {}, ManifestFormat::ascMHL, {}, u""_s},
        {"a top-level ascmhl folder with MHL 1.1", {{"ascmhl/y.txt", "2"}}, {}, ManifestFormat::mhl11, {}, u""_s},
        {"empty expected hashes", {{"x.txt", "1"}}, {}, ManifestFormat::mhl11, std::map<QString, QString>{},
         u"二次分发需要完整、有效的源备份 xxHash64 记录"_s},
        {"an expected hash of 15 digits", {{"x.txt", "1"}}, {}, ManifestFormat::mhl11,
         std::map<QString, QString>{{u"x.txt"_s, u"0123456789abcde"_s}}, u"二次分发需要完整、有效的源备份 xxHash64 记录"_s},
        {"an expected hash with a non-hex digit", {{"x.txt", "1"}}, {}, ManifestFormat::mhl11,
         std::map<QString, QString>{{u"x.txt"_s, u"0123456789abcdeg"_s}}, u"二次分发需要完整、有效的源备份 xxHash64 记录"_s},
        {"an expected path leaving the folder", {{"x.txt", "1"}}, {}, ManifestFormat::mhl11,
         std::map<QString, QString>{{u"../x.txt"_s, u"0123456789abcdef"_s}}, u"二次分发需要完整、有效的源备份 xxHash64 记录"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString cardPath = tmp.path() + u"/card"_s, dest = tmp.path() + u"/dest"_s;
        QDir().mkpath(cardPath);
        QDir().mkpath(dest);
        for (const auto &[path, data] : c.files)
            writeFile(cardPath + u'/' + QString::fromUtf8(path), data);
        for (const char *folder : c.folders)
            QDir().mkpath(cardPath + u'/' + QString::fromUtf8(folder));
        OffloadEngine engine;
        const OffloadOptions options(false, {}, c.format, c.expected);
        auto record = engine.run({cardPath, u"R1"_s, std::nullopt}, {dest}, {}, options);
        if (c.message.isEmpty()) {
            ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
            EXPECT_TRUE(record->success());
            continue;
        }
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error(), OffloadError::invalid(QString(c.message).replace(u"CARD"_s, cardPath)));
        EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A cancelled engine never starts.
    QTemporaryDir tmp;
    writeFile(tmp.path() + u"/card/x.txt"_s, "1");
    QDir().mkpath(tmp.path() + u"/dest"_s);
    OffloadEngine engine;
    engine.cancel();
    auto record = engine.run({tmp.path() + u"/card"_s, u"R1"_s, std::nullopt}, {tmp.path() + u"/dest"_s}, {},
                             OffloadOptions(false, {}, ManifestFormat::mhl11, std::nullopt));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), OffloadError::cancelled());
}

} // namespace

// A FIFO under the history's name holds neither the run that saves its card there nor a report
// that reads it: the copy ends with its record saved, the report ends with a reason.
TEST(OffloadRunHistory, AFifoNamedHistoryHoldsNoCommand)
{
    if (!QFileInfo(QStringLiteral(ZELK_OFFLOADCTL)).isExecutable())
        GTEST_SKIP() << "offloadctl is not built";
    QTemporaryDir tmp;
    const QString cardPath = tmp.path() + u"/card"_s, dest = tmp.path() + u"/dest"_s;
    const QString history = tmp.path() + u"/history/history.json"_s, other = tmp.path() + u"/other.json"_s;
    writeFile(cardPath + u"/C001.MOV"_s, randomBytes(5000, 9));
    ASSERT_TRUE(QDir().mkpath(dest) && QDir().mkpath(tmp.path() + u"/history"_s));
    ASSERT_EQ(::mkfifo(QFile::encodeName(history).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(other).constData(), 0600), 0);

    const auto ran = runTool(QStringLiteral(ZELK_OFFLOADCTL), {u"offload"_s, u"--card"_s, cardPath, u"--name"_s, u"R1"_s,
                                                              u"--dest"_s, dest, u"--history"_s, history});
    EXPECT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    EXPECT_EQ(HistoryStore(tmp.path() + u"/history"_s).load().size(), 1u);
    // The FIFO was no history: it was kept aside, and the command says so.
    EXPECT_TRUE(QString::fromUtf8(ran.err).contains(u"已原样保留为 history.unreadable-"_s)) << ran.err.toStdString();

    const auto report = runTool(QStringLiteral(ZELK_OFFLOADCTL), {u"report"_s, u"--history"_s, other, u"--title"_s,
                                                                 u"T"_s, u"--out"_s, tmp.path() + u"/r.pdf"_s});
    EXPECT_EQ(report.exitCode, 1);
    EXPECT_EQ(QString::fromUtf8(report.err).trimmed(), other + u"：不是普通文件"_s);
}

// offloadctl speaks one language: its own lines are Chinese like the reasons they carry, every
// system error goes through the same Chinese words, and nothing else reaches standard error.
// Data lines stay as tools read them: the record's JSON, the verifier's "STATUS<TAB>PATH" lines.
TEST(OffloadctlLines, AFailingOffloadVerifyAndReportSayEveryLineInChinese)
{
    if (!QFileInfo(QStringLiteral(ZELK_OFFLOADCTL)).isExecutable())
        GTEST_SKIP() << "offloadctl is not built";
    const QString ctl = QStringLiteral(ZELK_OFFLOADCTL);
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString card = tmp.filePath(u"card"_s), dest = tmp.filePath(u"dest"_s), file = tmp.filePath(u"afile"_s);
    writeFile(card + u"/C001.MOV"_s, randomBytes(5000, 11));
    writeFile(card + u"/bad\u0001.MOV"_s, randomBytes(3000, 12));
    writeFile(file, "not a folder");
    ASSERT_TRUE(QDir().mkpath(dest));
    const QStringList offload{u"offload"_s, u"--card"_s, card, u"--name"_s, u"R1"_s, u"--dest"_s, dest};

    struct Case {
        QString name;
        ToolRun ran;
        int exitCode;
        QStringList errLines;   // each must be a line of standard error
        QStringList outLines;   // each must be a line of standard output
    };
    std::vector<Case> cases;
    cases.push_back({u"a history not called history.json"_s, runTool(ctl, offload + QStringList{u"--history"_s, tmp.filePath(u"h.json"_s)}), 2,
                     {u"--history 必须指向名为 history.json 的文件"_s}, {}});
    // A manifest can't hold the name: the card fails, and the history's folder is a file.
    cases.push_back({u"a manifest not written, a history through a file"_s,
                     runTool(ctl, offload + QStringList{u"--history"_s, file + u"/history.json"_s}), 2,
                     {u"无法写入历史记录：路径中有一项不是文件夹"_s}, {}});
    cases.push_back({u"a manifest not written"_s, runTool(ctl, offload), 1,
                     {u"没有哈希清单："_s + dest + u"/R1：无法写入哈希清单：含有 XML 无法表示的字符：bad\uFFFD.MOV"_s,
                      u"哈希清单 (MHL) 只写入了 0 个目的地，共 1 个"_s},
                     {}});
    std::optional<GatedMount> quota;
    const QString backing = tmp.filePath(u"backing"_s), quotaAt = tmp.filePath(u"q"_s);
    if (const auto no = GatedMount::unavailable(); !no) {
        ASSERT_TRUE(QDir().mkpath(backing) && QDir().mkpath(quotaAt));
        quota.emplace(backing, quotaAt);
        ASSERT_FALSE(quota->error()) << quota->error()->toStdString();
        quota->refuseWrites(EDQUOT);
        cases.push_back({u"a drive over its quota"_s, runTool(ctl, {u"offload"_s, u"--card"_s, card, u"--name"_s, u"R2"_s, u"--dest"_s, quotaAt}), 1,
                         {}, {}});
        quota->refuseWrites(0);
    } else {
        std::cout << "[  SKIPPED ] the quota case: " << no->toStdString() << '\n';
    }

    // A backup copied whole, then one file spoiled and one removed.
    QFile::remove(card + u"/bad\u0001.MOV"_s);
    writeFile(card + u"/C002.MOV"_s, randomBytes(4000, 13));
    const QString history = tmp.filePath(u"history/history.json"_s);
    const ToolRun copied = runTool(ctl, {u"offload"_s, u"--card"_s, card, u"--name"_s, u"R3"_s, u"--dest"_s, dest, u"--history"_s, history});
    ASSERT_EQ(copied.exitCode, 0) << copied.err.toStdString();
    writeFile(dest + u"/R3/C001.MOV"_s, randomBytes(5000, 14));
    ASSERT_TRUE(QFile::remove(dest + u"/R3/C002.MOV"_s));
    cases.push_back({u"a spoiled backup verified"_s, runTool(ctl, {u"verify"_s, dest + u"/R3"_s}), 1, {},
                     {u"2 个文件：0 个一致，1 个不一致，1 个缺失，0 个多出"_s, u"未通过"_s}});
    // A history and manifests that are there but damaged: named damaged, with the reader's reason.
    const QString damagedHistory = tmp.filePath(u"damaged/history.json"_s), cutHistory = tmp.filePath(u"cut/history.json"_s);
    writeFile(damagedHistory, R"([{"id": 1}])");
    writeFile(cutHistory, R"([{"id": "x", )");
    for (const QString &h : {damagedHistory, cutHistory})
        cases.push_back({u"a report of a damaged history"_s,
                         runTool(ctl, {u"report"_s, u"--history"_s, h, u"--title"_s, u"T"_s, u"--out"_s, tmp.filePath(u"r.pdf"_s)}), 1,
                         {}, {}});
    const QStringList manifests = QDir(dest + u"/R3"_s).entryList({u"*.mhl"_s}, QDir::Files);
    ASSERT_EQ(manifests.size(), 1);
    const QByteArray manifestText = readFile(dest + u"/R3/"_s + manifests[0]);
    const struct {
        const char *name;
        QByteArray text;
    } spoiled[] = {{"cut", manifestText.left(manifestText.size() / 2)},
                   {"renamed", QByteArray(manifestText).replace("</file>", "</fle>")}};
    const size_t firstDamagedManifest = cases.size();
    for (const auto &m : spoiled) {
        const QString folder = tmp.filePath(QString::fromUtf8(m.name));
        writeFile(folder + u"/C001.MOV"_s, randomBytes(5000, 11));
        writeFile(folder + u'/' + manifests[0], m.text);
        cases.push_back({u"a damaged manifest verified"_s, runTool(ctl, {u"verify"_s, folder}), 1, {}, {}});
        cases.push_back({u"a damaged manifest named"_s,
                         runTool(ctl, {u"verify"_s, folder, u"--manifest"_s, folder + u'/' + manifests[0]}), 1, {}, {}});
    }
    for (size_t i = firstDamagedManifest; i < cases.size(); ++i) {
        const QString err = QString::fromUtf8(cases[i].ran.err);
        EXPECT_TRUE(err.startsWith(u"哈希清单 "_s + manifests[0] + u" 已损坏，无法读取："_s)) << err.toStdString();
    }
    EXPECT_TRUE(QString::fromUtf8(cases[firstDamagedManifest].ran.err).contains(u"文件不完整"_s));
    EXPECT_TRUE(QString::fromUtf8(cases[firstDamagedManifest + 2].ran.err).contains(u"XML 格式不正确"_s));
    cases.push_back({u"a report of a history through a file"_s,
                     runTool(ctl, {u"report"_s, u"--history"_s, file + u"/history.json"_s, u"--title"_s, u"T"_s, u"--out"_s, tmp.filePath(u"r.pdf"_s)}),
                     1, {file + u"/history.json：路径中有一项不是文件夹"_s}, {}});
    QString why;
    if (const auto user = OrdinaryUser::get(&why)) {
        ASSERT_TRUE(OrdinaryUser::open(QFileInfo(history).path()));
        ASSERT_EQ(::chmod(QFile::encodeName(history).constData(), 0600), 0);
        cases.push_back({u"a report of a history another user may not read"_s,
                         user->run(ctl, {u"report"_s, u"--history"_s, history, u"--title"_s, u"T"_s, u"--out"_s, u"/tmp/never.pdf"_s}), 1,
                         {history + u"：没有权限"_s}, {}});
    } else {
        std::cout << "[  SKIPPED ] the other user's report: " << why.toStdString() << '\n';
    }

    // Words of the English lines and of the C library's error texts.
    const QRegularExpression english(u"\\b(usage|failed|manifests?|written|must|called|read|drive|system|error|shown|"
                                     "permission|denied|directory|such|quota|exceeded|files?|matched|missing|extra|"
                                     "verified|scanning|copying|paused|finishing|not|invalid|value|offset|string|"
                                     "premature|document|tag|mismatch)\\b"_s,
                                     QRegularExpression::CaseInsensitiveOption);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString err = QString::fromUtf8(c.ran.err), out = QString::fromUtf8(c.ran.out);
        EXPECT_EQ(c.ran.exitCode, c.exitCode) << err.toStdString();
        const QStringList errLines = err.split(u'\n', Qt::SkipEmptyParts), outLines = out.split(u'\n', Qt::SkipEmptyParts);
        for (const QString &line : c.errLines)
            EXPECT_TRUE(errLines.contains(line)) << line.toStdString() << "\n--- in ---\n" << err.toStdString();
        for (const QString &line : c.outLines)
            EXPECT_TRUE(outLines.contains(line)) << line.toStdString() << "\n--- in ---\n" << out.toStdString();
        for (QString line : errLines) {
            line.remove(tmp.path());
            EXPECT_FALSE(english.match(line).hasMatch()) << line.toStdString();
        }
        // The verifier's lines past the file lines are its own.
        if (!out.startsWith(u'{')) {   // not the record's JSON
            for (QString line : outLines) {
                if (!line.contains(u'\t')) {
                    EXPECT_FALSE(english.match(line.remove(tmp.path())).hasMatch()) << line.toStdString();
                }
            }
        }
    }
    // Each phase of the run is named in Chinese as it goes.
    const QString progress = QString::fromUtf8(copied.err);
    for (const QString &phase : {u"扫描 "_s, u"拷贝 "_s, u"收尾 100.0% "_s})
        EXPECT_TRUE(progress.contains(u'\n' + phase) || progress.startsWith(phase)) << phase.toStdString() << '\n' << progress.toStdString();
    if (quota) {
        const QString err = QString::fromUtf8(cases[3].ran.err);
        EXPECT_TRUE(err.contains(u"未通过校验：C001.MOV："_s)) << err.toStdString();
        EXPECT_TRUE(err.contains(u"超出磁盘配额"_s)) << err.toStdString();
    }
}

// A copy of one small file that the drive does not hold as written, in the middle of a group:
// that file alone fails on that drive, the group's other files are published, nothing is lost.
namespace {
// bad failed on the first drive alone, saying error, and every other file was verified: the
// second drive holds the whole card, the first all of it but bad.
void expectOnlyTheFirstDrivesCopyFailed(const CardRecord &record, const QString &card, const QString &bad,
                                        const QString &error)
{
    for (const FileRecord &f : record.files) {
        if (f.relPath == bad) {
            EXPECT_EQ(f.status, FileStatus::failed);
            EXPECT_EQ(f.error, record.destinations[0] + u'/' + bad + u"："_s + error);
        } else {
            EXPECT_EQ(f.status, FileStatus::verified) << f.relPath.toStdString();
        }
    }
    std::map<QString, QString> expected = digestsBelow(card);
    EXPECT_EQ(digestsBelow(record.destinations[1]), expected);
    expected.erase(bad);
    EXPECT_EQ(digestsBelow(record.destinations[0]), expected);
}
} // namespace

TEST_F(OffloadRun, ABadCopyInAGroupFailsThatFileAlone)
{
    makeGroupedCard(card);
    const QString bad = u"SIDE/S100.XML"_s;   // the 104th file, in the first group of sidecars
    struct Case {
        const char *name;
        std::function<void(const QString &partial)> damage;
        QString error;
    };
    const std::vector<Case> cases = {
        {"flipped on the medium under the cached copy",
         [&](const QString &partial) {
             ASSERT_FALSE(readFile(partial).isEmpty());   // the good bytes now sit in the cache
             corruptOnMedium(*s_ext4, partial);
         },
         u"回读校验不一致，已删除损坏的副本"_s},
        {"read back short", [](const QString &partial) { ASSERT_TRUE(QFile::resize(partial, 100)); },
         u"回读校验不一致，已删除损坏的副本"_s},
        {"read back failing", [](const QString &partial) { ASSERT_TRUE(QFile::remove(partial)); },
         u"回读失败（"_s + systemErrorText(ENOENT) + u"）"_s},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case &c = cases[k];
        SCOPED_TRACE(c.name);
        const QString sub = u"case%1"_s.arg(k);
        const QStringList dests = {ext4Dest + u'/' + sub, otherDest + u'/' + sub};
        for (const QString &d : dests)
            ASSERT_TRUE(QDir().mkpath(d));
        OffloadEngine engine;
        OffloadEngineTester tester{engine};
        std::atomic<int> groupSize{0};
        tester.beforeReadBack([&](const std::vector<QString> &paths) {
            for (const QString &path : paths)
                if (path.startsWith(dests[0]) && path.endsWith(u"-103.qor-partial"_s)) {
                    groupSize = int(paths.size());
                    c.damage(path);
                }
        });
        ProgressLog log;
        auto run = start(engine, dests, log);
        ASSERT_TRUE(finishes(run));
        auto record = run.get();
        ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
        EXPECT_GT(groupSize, 2 * 100) << "the file should be read back with its group";
        ASSERT_EQ(record->files.size(), 303u);
        expectOnlyTheFirstDrivesCopyFailed(*record, card, bad, c.error);
        EXPECT_FALSE(QFileInfo::exists(record->destinations[0] + u'/' + bad));
        for (const QString &backup : record->destinations)
            EXPECT_EQ(partialsBelow(backup), QStringList());
        for (const QString &d : dests)   // room on the drives for the next case and test
            QDir(d).removeRecursively();
    }
}

// Files proven one at a time are flushed each by itself, not with the whole drive: a copy
// flipped on the medium under its cached pages still fails its read-back, on that drive alone,
// whether it is read back in one request or, larger than what is asked ahead, directly.
TEST_F(OffloadRun, ALoneCopyFlippedUnderItsCachedPagesFailsItsReadBack)
{
    const QString bad = u"CLIP/C1.MOV"_s;
    for (const qint64 badSize : {qint64(300001), qint64(9 << 20) + 5001}) {
        SCOPED_TRACE(badSize);
        QDir(card).removeRecursively();
        for (int k = 0; k < 3; ++k)
            writeFile(card + u"/CLIP/C%1.MOV"_s.arg(k), randomBytes(k == 1 ? badSize : 300000 + k, 40 + k));
        const QString sub = u"/case%1"_s.arg(badSize);
        const QStringList dests = {ext4Dest + sub, otherDest + sub};
        for (const QString &d : dests)
            ASSERT_TRUE(QDir().mkpath(d));
        OffloadEngine engine;
        OffloadEngineTester tester{engine};
        tester.proveEachFileAlone();
        std::atomic<int> damaged{0};
        tester.beforeReadBack([&](const std::vector<QString> &paths) {
            for (const QString &path : paths)
                if (path.startsWith(dests[0] + u"/A001/CLIP/.qor-"_s) && path.endsWith(u"-1.qor-partial"_s)) {
                    ++damaged;
                    ASSERT_FALSE(readFile(path).isEmpty());   // the good bytes now sit in the cache
                    corruptOnMedium(*s_ext4, path);
                }
        });
        ProgressLog log;
        auto run = start(engine, dests, log);
        ASSERT_TRUE(finishes(run));
        auto record = run.get();
        ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
        EXPECT_EQ(damaged, 1);
        ASSERT_EQ(record->files.size(), 3u);
        expectOnlyTheFirstDrivesCopyFailed(*record, card, bad, u"回读校验不一致，已删除损坏的副本"_s);
        for (const QString &d : dests)   // room on the drives for the next case and test
            QDir(d).removeRecursively();
    }
}

// A drive that stops taking writes before the card starts fails every copy on it at the
// latest by its read-back, whether flushed with its group or alone, through the kernel or a
// FUSE daemon; the run goes on to the end and the other drive gets the whole card. (The failing
// drive may turn read-only on the way, so its temporary files wait for the next run's sweep.)
TEST_F(OffloadRun, ADriveThatCanNoLongerWriteFailsItsCopiesAndNeverTheOthers)
{
    makeGroupedCard(card);
    for (const auto kind : {LoopVolume::Kind::ext4, LoopVolume::Kind::exfat}) {
        SCOPED_TRACE(LoopVolume::kindName(kind));
        if (!LoopVolume::available(kind))
            continue;
        LoopVolume failing(kind, kVolumeBytes, LoopVolume::Medium::tmpfs);
        ASSERT_TRUE(failing.ok() && failing.mount()) << failing.error().toStdString();
        const QString sub = u"/"_s + QLatin1String(LoopVolume::kindName(kind));
        const QStringList dests = {failing.mountPoint() + u"/Failing"_s, otherDest + sub};
        for (const QString &d : dests)
            ASSERT_TRUE(QDir().mkpath(d));
        ASSERT_TRUE(failing.failWritesAt(0, 0)) << failing.error().toStdString();
        OffloadEngine engine;
        ProgressLog log;
        auto run = start(engine, dests, log);
        ASSERT_TRUE(finishes(run, 60s));
        auto record = run.get();
        ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
        ASSERT_EQ(record->files.size(), 303u);
        for (const FileRecord &f : record->files) {
            EXPECT_EQ(f.status, FileStatus::failed) << f.relPath.toStdString();
            EXPECT_TRUE(f.error && f.error->startsWith(record->destinations[0] + u'/' + f.relPath + u"："_s))
                << f.relPath.toStdString() << ": " << f.error.value_or(QString()).toStdString();
            EXPECT_FALSE(QFileInfo::exists(record->destinations[0] + u'/' + f.relPath)) << f.relPath.toStdString();
        }
        EXPECT_EQ(digestsBelow(record->destinations[1]), digestsBelow(card));
        EXPECT_EQ(partialsBelow(record->destinations[1]), QStringList());
        EXPECT_FALSE(log.waitFor([](const Progress &p) { return p.phase == Phase::paused; }, 0s));
        QDir(dests[1]).removeRecursively();
    }
}

// A drive that goes between a group's flush and its read-back pauses the run; with the same
// image back, the run completes and every copy matches the card.
TEST_F(OffloadRun, ADriveGoneBetweenAGroupsFlushAndItsReadBackPausesAndResumes)
{
    makeGroupedCard(card);
    OffloadEngine engine;
    OffloadEngineTester tester{engine};
    tester.setRetryInterval(0.1);
    std::atomic<bool> unplugged{false}, unpluggedDone{false};
    tester.beforeReadBack([&](const std::vector<QString> &paths) {
        if (!unplugged && paths.size() > 2) {
            unplugged = true;
            EXPECT_TRUE(s_ext4->unmount());
            unpluggedDone = true;
        }
    });
    ProgressLog log;
    auto run = start(engine, {ext4Dest, otherDest}, log);
    const auto paused = log.waitFor([](const Progress &p) { return p.phase == Phase::paused; });
    ASSERT_TRUE(paused) << "the run never paused";
    // The card's reader may show the pause as soon as the drive is gone, before the unplug
    // itself has returned.
    ASSERT_TRUE(waitFor([&] { return unpluggedDone.load(); }));
    // Back to the three clips' work: the group's files are redone whole.
    EXPECT_EQ(paused->doneWork, 2 * (3 * (5 << 20) + 1 + 2 + 3));
    EXPECT_EQ(paused->currentFile, u"SIDE/S000.XML"_s);
    ASSERT_TRUE(s_ext4->mount()) << s_ext4->error().toStdString();
    ASSERT_TRUE(finishes(run));
    auto record = run.get();
    ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
    EXPECT_TRUE(record->success());
    const std::map<QString, QString> expected = digestsBelow(card);
    EXPECT_EQ(expected.size(), 303u);
    for (const QString &backup : record->destinations) {
        EXPECT_EQ(digestsBelow(backup), expected);
        EXPECT_EQ(partialsBelow(backup), QStringList());
    }
}


// A resumed card's figures, sampled through a pause among its small files: the work and the
// file count never go back, but for the one file the pause redoes, and after the resume they
// go on from where the pause left them.
TEST_F(OffloadRun, AResumedCardsProgressGoesBackNoFurtherThanTheFileItRedoes)
{
    makeGroupedCard(card);
    // The engine's clock steps a second at each look: every change of the figures is handed
    // out, none held back for the interval between snapshots.
    FunctionClock clock([ticks = std::make_shared<std::atomic<int64_t>>(0)] { return double(++*ticks); });
    OffloadEngine engine(clock);
    OffloadEngineTester tester{engine};
    tester.setRetryInterval(0.1);
    std::atomic<int> groups{0};
    std::atomic<bool> unplugged{false};
    // The drive goes as the second group of sidecars is read back: the first group is proven,
    // and the files read after the second wait in the queue.
    tester.beforeReadBack([&](const std::vector<QString> &paths) {
        if (!unplugged && paths.size() > 2 && ++groups == 2) {
            unplugged = true;
            EXPECT_TRUE(s_ext4->unmount());
        }
    });
    ProgressLog log;
    auto run = start(engine, {ext4Dest, otherDest}, log);
    const auto paused = log.waitFor([](const Progress &p) { return p.phase == Phase::paused; });
    ASSERT_TRUE(paused) << "the run never paused";
    ASSERT_TRUE(s_ext4->mount()) << s_ext4->error().toStdString();
    ASSERT_TRUE(finishes(run));
    auto record = run.get();
    ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
    EXPECT_TRUE(record->success());

    const std::vector<Progress> seen = log.snapshots();
    const std::map<QString, int64_t> sizes = [&] {
        std::map<QString, int64_t> out;
        for (const QString &f : listBelow(card))
            out[f] = QFileInfo(card + u'/' + f).size();
        return out;
    }();
    int pauses = 0;
    for (size_t k = 1; k < seen.size(); ++k) {
        const Progress &a = seen[k - 1];
        const Progress &b = seen[k];
        SCOPED_TRACE(ProgressLog::named(b));
        if (a.phase == Phase::scanning || b.phase == Phase::scanning)
            continue;
        EXPECT_GE(b.fileIndex, a.fileIndex);
        if (b.phase == Phase::paused && a.phase != Phase::paused) {
            ++pauses;
            // Back to the work before the file the run goes on with, and no further.
            ASSERT_TRUE(sizes.count(b.currentFile));
            EXPECT_LE(a.doneWork - b.doneWork, 2 * sizes.at(b.currentFile));
            EXPECT_GT(b.fileIndex, 128) << "the first group was proven before the pause";
        } else {
            EXPECT_GE(b.doneWork, a.doneWork);
        }
        if (a.phase == Phase::paused && b.phase == Phase::copying) {
            // The resume goes on from the file the pause named.
            EXPECT_EQ(b.fileIndex, a.fileIndex);
            EXPECT_EQ(b.currentFile, a.currentFile);
        }
    }
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(seen.back().doneWork, seen.back().totalWork);
}

// A run cancelled as its second group of sidecars is read back ends with its figures where
// they stood: no attempt follows to redo a file, so no work is taken back.
TEST_F(OffloadRun, ACancelledRunsProgressNeverGoesBack)
{
    makeGroupedCard(card);
    // Every change of the figures is handed out, as above.
    FunctionClock clock([ticks = std::make_shared<std::atomic<int64_t>>(0)] { return double(++*ticks); });
    OffloadEngine engine(clock);
    OffloadEngineTester tester{engine};
    std::atomic<int> groups{0};
    tester.beforeReadBack([&](const std::vector<QString> &paths) {
        if (paths.size() > 2 && ++groups == 2)
            engine.cancel();
    });
    ProgressLog log;
    auto run = start(engine, {ext4Dest, otherDest}, log);
    ASSERT_TRUE(finishes(run));
    auto record = run.get();
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().kind, OffloadError::Kind::cancelled);

    const std::vector<Progress> seen = log.snapshots();
    for (size_t k = 1; k < seen.size(); ++k) {
        const Progress &a = seen[k - 1];
        const Progress &b = seen[k];
        SCOPED_TRACE(ProgressLog::named(b));
        if (a.phase == Phase::scanning || b.phase == Phase::scanning)
            continue;
        EXPECT_NE(b.phase, Phase::paused);
        EXPECT_GE(b.fileIndex, a.fileIndex);
        EXPECT_GE(b.doneWork, a.doneWork);
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_GT(seen.back().fileIndex, 128) << "the first group was proven before the cancel";
}

// The proofs as an ordinary user, with offloadctl run as one. A FUSE drive's daemon reads the
// drive's device through the device's page cache, which only a user who may open the device
// can drop: one who owns it, or to whom UDisks2 hands a descriptor of it, gets every copy read
// back from the medium (the device reads at least every byte copied), as on ext4 through
// O_DIRECT; one who may not open it and gets nothing of it from UDisks2 (a refusal, no answer
// in time, a descriptor of another file) gets the copies compared but never called read back
// from the drive.
TEST(OffloadRunAsUser, ACopyIsProvenFromTheMediumOrNotCalledReadBack)
{
    if (!QFileInfo(QStringLiteral(ZELK_OFFLOADCTL)).isExecutable())
        GTEST_SKIP() << "offloadctl is not built";
    QString why;
    const auto user = OrdinaryUser::get(&why);
    if (!user)
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir tmp;
    ASSERT_TRUE(OrdinaryUser::open(tmp.path()));
    const QString card = tmp.filePath(u"A001"_s);
    int64_t total = 0;
    for (int k = 0; k < 3; ++k) {
        const QByteArray clip = randomBytes((2 << 20) + 4096 * k + 7, 80 + quint32(k));
        writeFile(card + u"/CLIP/C%1.MOV"_s.arg(k), clip);
        total += clip.size();
    }
    for (int k = 0; k < 20; ++k) {
        const QByteArray side = randomBytes(3000 + k, 90 + quint32(k));
        writeFile(card + u"/SIDE/S%1.XML"_s.arg(k, 2, 10, QChar(u'0')), side);
        total += side.size();
    }
    for (const QString &f : listBelow(card, true) + listBelow(card))
        ASSERT_TRUE(OrdinaryUser::open(card + u'/' + f));

    enum class UDisks { none, grants, refuses, neverAnswers, handsOverAnotherFile };
    struct Case {
        LoopVolume::Kind kind;
        bool ownsDevice;
        UDisks udisks;
        bool readBack;   // from the medium
    };
    const Case cases[] = {
        {LoopVolume::Kind::ext4, false, UDisks::none, true},
        {LoopVolume::Kind::exfat, true, UDisks::none, true},
        {LoopVolume::Kind::exfat, false, UDisks::none, false},
        {LoopVolume::Kind::exfat, false, UDisks::grants, true},
        {LoopVolume::Kind::exfat, false, UDisks::refuses, false},
        {LoopVolume::Kind::exfat, false, UDisks::neverAnswers, false},
        {LoopVolume::Kind::exfat, false, UDisks::handsOverAnotherFile, false},
    };
    const std::map<UDisks, std::pair<const char *, UDisksStandIn::Answer>> standIns = {
        {UDisks::grants, {", UDisks2 hands it over", UDisksStandIn::Answer::grant}},
        {UDisks::refuses, {", UDisks2 refuses", UDisksStandIn::Answer::refuse}},
        {UDisks::neverAnswers, {", UDisks2 never answers", UDisksStandIn::Answer::never}},
        {UDisks::handsOverAnotherFile, {", UDisks2 hands over another file", UDisksStandIn::Answer::otherFile}},
    };
    int ran = 0;
    for (const Case &c : cases) {
        const auto standIn = standIns.find(c.udisks);
        SCOPED_TRACE(std::string(LoopVolume::kindName(c.kind)) + (c.ownsDevice ? ", the user's device" : ", root's device")
                     + (standIn != standIns.end() ? standIn->second.first : ""));
        if (!LoopVolume::available(c.kind))
            continue;
        ++ran;
        LoopVolume vol(c.kind, 160 << 20);   // above the 64 MiB the run keeps free
        ASSERT_TRUE(vol.ok()) << vol.error().toStdString();
        vol.mountFor(user->uid, user->gid);
        if (c.ownsDevice) {
            ASSERT_TRUE(vol.chownDevice(user->uid, user->gid)) << vol.error().toStdString();
        }
        std::optional<UDisksStandIn> udisks;
        QStringList env;
        if (standIn != standIns.end()) {
            udisks.emplace(vol.devicePath(), standIn->second.second);
            ASSERT_TRUE(udisks->ok()) << udisks->error();
            env = {udisks->systemBusSetting()};
        }
        const QString at = tmp.filePath(u"mnt-%1"_s.arg(ran));
        ASSERT_TRUE(QDir().mkpath(at) && OrdinaryUser::open(at));
        ASSERT_TRUE(vol.mount(at)) << vol.error().toStdString();
        if (c.kind == LoopVolume::Kind::ext4) {
            ASSERT_EQ(::chown(QFile::encodeName(at).constData(), user->uid, user->gid), 0);
        }
        const qint64 readBefore = vol.sectorsRead();

        const ToolRun r = user->run(QStringLiteral(ZELK_OFFLOADCTL),
                                    {u"offload"_s, u"--card"_s, card, u"--name"_s, u"A001"_s, u"--dest"_s, at}, tmp.path(), env);
        const qint64 readDuring = vol.sectorsRead() - readBefore;
        if (udisks) {
            // Asked as the user, for reading, never with a password prompt.
            const QStringList calls = udisks->calls();
            EXPECT_FALSE(calls.isEmpty());
            for (const QString &call : calls)
                EXPECT_EQ(call, u"OpenDevice r auth.no_user_interaction=true uid %1"_s.arg(user->uid));
        }
        auto record = decodeCardRecord(r.out);
        ASSERT_TRUE(record) << r.err.toStdString();
        const QString backup = record->destinations.value(0);
        // Written and compared either way: every copy is the card's. Verified only where read back.
        EXPECT_EQ(digestsBelow(backup), digestsBelow(card));
        for (const FileRecord &f : record->files)
            EXPECT_EQ(f.status, c.readBack ? FileStatus::verified : FileStatus::compared) << f.relPath.toStdString();
        if (c.readBack) {
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_TRUE(record->success());
            EXPECT_FALSE(record->notReadBack);
            EXPECT_FALSE(record->unreadDestinations);
            EXPECT_GE(readDuring * 512, total) << "the read-back never reached the medium";
        } else {
            EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
            EXPECT_FALSE(record->success());
            EXPECT_EQ(record->notReadBack, QStringList{backup + u"："_s + notReadBackText(vol.devicePath())});
            EXPECT_EQ(record->unreadDestinations, QStringList{backup});
            EXPECT_TRUE(r.err.contains("未回读：" + backup.toUtf8())) << r.err.toStdString();
            // The history keeps it so: no file of the card reads back as verified.
            const QByteArray stored = encodeCardRecords({*record});
            EXPECT_FALSE(stored.contains("\"verified\"")) << stored.left(2000).toStdString();
        }
        // The report of this very record, read by pdftotext: each clip and the backup carry the
        // record's verdict, and nothing is ticked verified where the drive was not read back.
        if (c.kind == LoopVolume::Kind::ext4 || (!c.ownsDevice && c.udisks == UDisks::none)) {
            const QString history = tmp.filePath(u"history-%1.json"_s.arg(ran)), pdf = tmp.filePath(u"report-%1.pdf"_s.arg(ran));
            QFile out(history);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(encodeCardRecords({*record})) > 0);
            out.close();
            const ToolRun report = runTool(QStringLiteral(ZELK_OFFLOADCTL),
                                           {u"report"_s, u"--history"_s, history, u"--title"_s, u"Day"_s, u"--out"_s, pdf});
            ASSERT_EQ(report.exitCode, 0) << report.err.toStdString();
            const QString text = toolOutput(u"pdftotext"_s, {u"-enc"_s, u"UTF-8"_s, pdf, u"-"_s}).remove(QRegularExpression(u"\\s+"_s));
            const qsizetype files = qsizetype(record->files.size());
            EXPECT_EQ(text.count(u"✓已校验"_s), c.readBack ? files : 0) << text.toStdString();
            EXPECT_EQ(text.count(u"✕未回读"_s), c.readBack ? 0 : files + 1) << text.toStdString();
            EXPECT_EQ(text.contains(u"全部通过"_s), c.readBack) << text.toStdString();
        }
    }
    if (ran == 0)
        GTEST_SKIP() << "needs ext4 or exFAT through FUSE";
}

// The card's strict second read, as an ordinary user, of a card on a FUSE drive whose device
// the user may not open: it reaches the card's medium where UDisks2 hands over the device (the
// device reads the card's bytes again), and otherwise can't, and the record says so.
TEST(OffloadRunAsUser, AStrictSecondReadIsProvenFromTheCardOrNotCalledSo)
{
    if (!QFileInfo(QStringLiteral(ZELK_OFFLOADCTL)).isExecutable())
        GTEST_SKIP() << "offloadctl is not built";
    QString why;
    const auto user = OrdinaryUser::get(&why);
    if (!user)
        GTEST_SKIP() << why.toStdString();
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why) || !LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    for (const bool udisksHandsOver : {false, true}) {
        SCOPED_TRACE(udisksHandsOver ? "UDisks2 hands the card's device over" : "no UDisks2");
        QTemporaryDir tmp;
        ASSERT_TRUE(OrdinaryUser::open(tmp.path()));
        LoopVolume cardDrive(LoopVolume::Kind::exfat), backupDrive(LoopVolume::Kind::ext4, 160 << 20);
        ASSERT_TRUE(cardDrive.ok() && backupDrive.ok()) << cardDrive.error().toStdString() << backupDrive.error().toStdString();
        cardDrive.mountFor(user->uid, user->gid);
        const QString cardAt = tmp.filePath(u"card"_s), backupAt = tmp.filePath(u"backup"_s);
        ASSERT_TRUE(QDir().mkpath(cardAt) && QDir().mkpath(backupAt) && OrdinaryUser::open(cardAt) && OrdinaryUser::open(backupAt));
        ASSERT_TRUE(cardDrive.mount(cardAt)) << cardDrive.error().toStdString();
        ASSERT_TRUE(backupDrive.mount(backupAt)) << backupDrive.error().toStdString();
        ASSERT_EQ(::chown(QFile::encodeName(backupAt).constData(), user->uid, user->gid), 0);
        const QString card = cardAt + u"/A001"_s;
        const qint64 clipBytes = 1 << 20;
        writeFile(card + u"/CLIP/C1.MOV"_s, randomBytes(clipBytes, 95));
        std::optional<UDisksStandIn> udisks;
        QStringList env;
        if (udisksHandsOver) {
            udisks.emplace(cardDrive.devicePath(), UDisksStandIn::Answer::grant);
            ASSERT_TRUE(udisks->ok()) << udisks->error();
            env = {udisks->systemBusSetting()};
        }
        const qint64 readBefore = cardDrive.sectorsRead();

        const ToolRun r = user->run(QStringLiteral(ZELK_OFFLOADCTL),
                                    {u"offload"_s, u"--card"_s, card, u"--name"_s, u"A001"_s, u"--dest"_s, backupAt, u"--strict"_s},
                                    {}, env);
        const qint64 readDuring = cardDrive.sectorsRead() - readBefore;
        auto record = decodeCardRecord(r.out);
        ASSERT_TRUE(record) << r.err.toStdString();
        EXPECT_EQ(digestsBelow(record->destinations.value(0)), digestsBelow(card));
        if (udisksHandsOver) {
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_FALSE(record->notReadBack);
            EXPECT_TRUE(record->success());
            EXPECT_GE(readDuring * 512, clipBytes) << "the second read never reached the card's medium";
        } else {
            EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
            EXPECT_EQ(record->notReadBack, QStringList{card + u"："_s + notReadAgainText(cardDrive.devicePath())});
        }
    }
}

// A FUSE card pulled (a lazy unmount) among its thousands of small files is seen within two
// seconds, every time, wherever in the walk the pull comes.
TEST_F(OffloadRun, AFuseCardPulledAmongItsSmallFilesPausesWithinTwoSeconds)
{
    QString why;
    const LoopVolume::Kind kind = LoopVolume::available(LoopVolume::Kind::exfat) ? LoopVolume::Kind::exfat : LoopVolume::Kind::vfat;
    if (!LoopVolume::available(kind, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume cardDrive(kind, 96 << 20);
    ASSERT_TRUE(cardDrive.ok() && cardDrive.mount()) << cardDrive.error().toStdString();
    card = cardDrive.mountPoint() + u"/A001"_s;
    constexpr int kFiles = 3000;
    for (int k = 0; k < kFiles; ++k)
        writeFile(card + u"/F%1/S%2.XML"_s.arg(k / 100, 2, 10, QChar(u'0')).arg(k, 4, 10, QChar(u'0')),
                  randomBytes(2048 + k % 512, quint32(k)));
    ::sync();

    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE(attempt);
        OffloadEngine engine;
        OffloadEngineTester{engine}.setRetryInterval(0.1);
        ProgressLog log;
        const QString dest = ext4Dest + u"/T%1"_s.arg(attempt);
        ASSERT_TRUE(QDir().mkpath(dest));
        const QString other = otherDest + u"/T%1"_s.arg(attempt);
        ASSERT_TRUE(QDir().mkpath(other));
        auto run = start(engine, {dest, other}, log);
        const int at = 300 + 250 * attempt;
        ASSERT_TRUE(log.waitFor([&](const Progress &p) { return p.phase == Phase::copying && p.fileIndex >= at; }, 60s))
            << "the copy never reached file " << at << "; last " << log.last().fileIndex;
        const auto pulledAt = std::chrono::steady_clock::now();
        // The unmount returns once the FUSE daemon has gone, which another program's copy of the
        // mount (a mount namespace made meanwhile) can hold up: the pause is timed from the log.
        ASSERT_TRUE(cardDrive.unmount()) << cardDrive.error().toStdString();
        const auto paused = log.waitFor([](const Progress &p) { return p.phase == Phase::paused; }, 10s);
        EXPECT_TRUE(paused) << "no pause; last phase " << rawValue(log.last().phase).toStdString() << " at file "
                            << log.last().fileIndex;
        if (paused) {
            // Two seconds, with room for a loaded machine.
            const auto seenAfter = log.arrivalOf(*paused) - pulledAt;
            EXPECT_LE(seenAfter, 4s) << std::chrono::duration_cast<std::chrono::milliseconds>(seenAfter).count() << " ms";
        }
        engine.cancel();
        ASSERT_TRUE(finishes(run));
        ASSERT_TRUE(cardDrive.mount()) << cardDrive.error().toStdString();
        QDir(dest).removeRecursively();
        QDir(other).removeRecursively();
    }
    ASSERT_TRUE(cardDrive.unmount());
}

// A card pulled while its files wait for their proof is seen at once: the read of the card
// stops there, and the pause shows without waiting for the proof of the files read before.
TEST_F(OffloadRun, AFuseCardPulledWhileItsFilesWaitForTheirProofPausesAtOnce)
{
    QString why;
    const LoopVolume::Kind kind = LoopVolume::available(LoopVolume::Kind::exfat) ? LoopVolume::Kind::exfat : LoopVolume::Kind::vfat;
    if (!LoopVolume::available(kind, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume cardDrive(kind, 32 << 20);
    ASSERT_TRUE(cardDrive.ok() && cardDrive.mount()) << cardDrive.error().toStdString();
    card = cardDrive.mountPoint() + u"/A001"_s;
    for (int k = 0; k < 900; ++k)
        writeFile(card + u"/F%1/S%2.XML"_s.arg(k / 100).arg(k, 3, 10, QChar(u'0')), randomBytes(2048 + k, quint32(k)));
    ::sync();

    OffloadEngine engine;
    OffloadEngineTester tester{engine};
    tester.setRetryInterval(0.1);
    ProgressLog log;
    std::atomic<bool> pulled{false};
    std::promise<std::optional<std::chrono::milliseconds>> seen;   // how long after the pull
    // The proof of the first group of files is held up, as a slow drive's flush holds it, and
    // the card is pulled meanwhile.
    tester.beforeReadBack([&](const std::vector<QString> &paths) {
        if (paths.size() <= 2 || pulled.exchange(true))
            return;
        const auto at = std::chrono::steady_clock::now();
        EXPECT_TRUE(cardDrive.unmount()) << cardDrive.error().toStdString();
        std::optional<std::chrono::milliseconds> after;
        if (log.waitFor([](const Progress &p) { return p.phase == Phase::paused; }, 5s))
            after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at);
        seen.set_value(after);
    });
    auto run = start(engine, {ext4Dest, otherDest}, log);
    auto seenAfterFuture = seen.get_future();
    ASSERT_EQ(seenAfterFuture.wait_for(60s), std::future_status::ready) << "the card was never pulled";
    const std::optional<std::chrono::milliseconds> seenAfter = seenAfterFuture.get();
    const auto paused = log.waitFor([](const Progress &p) { return p.phase == Phase::paused; }, 20s);
    ASSERT_TRUE(paused) << "the run never paused";
    EXPECT_TRUE(seenAfter) << "the pause showed only once the held proof ended";
    if (seenAfter) {
        // Two seconds, with room for a loaded machine: the old wait lasted the whole proof.
        EXPECT_LE(*seenAfter, 4000ms) << seenAfter->count() << " ms";
    }
    EXPECT_EQ(paused->pauseReason, u"源素材卡“A001” 断开了，重新接上会自动继续"_s);

    ASSERT_TRUE(cardDrive.mount()) << cardDrive.error().toStdString();
    ASSERT_TRUE(finishes(run));
    auto record = run.get();
    ASSERT_TRUE(record) << record.error().errorDescription().toStdString();
    EXPECT_TRUE(record->success());
    for (const QString &backup : record->destinations) {
        expectCopyOf(card, backup);
        EXPECT_EQ(partialsBelow(backup), QStringList());
    }
    ASSERT_TRUE(cardDrive.unmount());
}
