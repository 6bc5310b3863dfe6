// The per-file copy on real drives: loop-mounted ext4 (kernel) and exFAT (FUSE, no
// RENAME_NOREPLACE, no hard links) destinations, judged by xxhsum, md5sum and sha1sum.
#include "OffloadEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ExternalTools.h"
#include "HandClock.h"
#include "LoopVolume.h"
#include "OffloadEngineTester.h"
#include "PlatformFiles.h"
#include "QtTestValues.h"
#include "TestFiles.h"
#include "TwoDriveTest.h"

namespace {

using Progress = OffloadEngine::Progress;
// Serves as both the engine's chunk size and the size of the one buffer the rig lends it, so a
// chunk always fills at most that buffer.
constexpr qint64 kChunk = 65536;
// 200000 = 3 × 65536 + 3392, so one pass takes four chunks and a progress callback after the first
// still has three to go. That gap is where the tests pull drives, change files or cancel.
constexpr qint64 kClipSize = 200000;   // several chunks, not a multiple of the block size

// Byte offset on the device of a file's first extent.
std::optional<qint64> physicalOffset(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // struct fiemap ends in an array without a size of its own, so room for one extent is added
    // behind it. The zeroes also set fm_start to 0, and alignas makes the cast below valid.
    alignas(fiemap) char raw[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
    auto *map = reinterpret_cast<fiemap *>(raw);
    map->fm_length = FIEMAP_MAX_OFFSET;
    // The kernel writes the file out before it maps it. Without this, freshly written data may
    // have no place on the device yet, and the offset would mean nothing.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    // An empty file has no mapped extent, so it ends here as nullopt just like a failed open or
    // ioctl.
    if (::ioctl(f.handle(), FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents < 1)
        return std::nullopt;
    return qint64(map->fm_extents[0].fe_physical);
}

// Flips the first bytes of a file on the medium, behind the filesystem and its cache.
void corruptOnMedium(LoopVolume &vol, const QString &path)
{
    // The path must lie on vol, because the offset is used directly as a position on that volume's
    // medium. A failed ASSERT here leaves this helper but not the calling test.
    const auto where = physicalOffset(path);
    ASSERT_TRUE(where) << "no extent for " << path.toStdString();
    QByteArray flipped = vol.readOnMedium(*where, 16);
    ASSERT_EQ(flipped.size(), 16);
    // The complement differs from the old value for any byte, for example 0x41 becomes 0xBE, so
    // the damage is certain whatever the file holds.
    for (char &c : flipped)
        c = char(~c);
    ASSERT_TRUE(vol.writeOnMedium(*where, flipped)) << vol.error().toStdString();
}

// Partial names begin with a dot, as in .qor-1A2B3C4D-0.qor-partial, so QDir::Hidden is needed to
// see them. Subfolders are not searched.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({"*.qor-partial"}, QDir::Files | QDir::Hidden | QDir::System);
}

// Gathers what one processFile call returns and what it writes through its reference arguments.
// Handing an Outcome back to Rig::copy carries the partials and failures into the next attempt, as
// in a repeated run.
struct Outcome {
    // Starts as an error, so an Outcome that never went through processFile can't pass for a
    // success.
    Result<FileRecord, EngineError> result = EngineError(OffloadError::invalid("not run"));
    // Maps the destination's index in destFolders to the path of a temporary file still on that
    // drive. An entry goes away when the copy is published; after a failure it stays for the run
    // to delete.
    std::map<int, QString> partials;
    QStringList failures;
    bool didCopy = false;

    // Needs a successful result, so tests assert on result first. A file that failed still has a
    // record; a disconnect or a cancel has none.
    const FileRecord &record() const { return result.value(); }
};

// One card and its destinations, with an engine started the way the run starts it, copying
// one file at a time.
struct Rig {
    // Members are initialised in declaration order, so this must stay above card, whose path is
    // built from it.
    QTemporaryDir cardTmp;
    QString card = cardTmp.filePath("A001");
    std::vector<QString> destFolders;   // destination folders; the backup folder is <dest>/A001
    // Must be declared before engine: the engine's initialiser emplaces the clock here and takes a
    // reference to it. Declared later, the optional would be initialised after that, and it would
    // also be destroyed before the engine.
    std::optional<FunctionClock> ticking;   // the engine's clock where the test moves it
    OffloadEngine engine;
    OffloadEngineTester tester{engine};
    std::optional<VolumeRoot> source;
    // Filled by start() in the order of destFolders, so one index means the same drive in dests,
    // finals and Outcome::partials.
    std::vector<VolumeRoot> dests;
    AlignedBuffer buffer{size_t(kChunk), 16384};
    OffloadOptions options{false, {}, ManifestFormat::mhl11, std::nullopt};
    std::vector<Progress> seen;
    // Runs inside the engine's progress callback, in the middle of a copy. Tests set it to
    // interfere at a known amount of doneWork, and reset it before a clean attempt.
    std::function<void(const Progress &)> onProgress;
    // Goes up with each copy() call, not with each file, so a retry gets a new partial name and
    // can't collide with one left by the attempt before.
    int fileIndex = 0;

    // Creates the folders but opens nothing, so a test can still write card files or change card
    // and destFolders before start(). Without a clock function the engine runs on the system
    // clock; the cast gives both branches the same reference type.
    explicit Rig(std::vector<QString> destinations, std::function<double()> clock = {})
        : destFolders(std::move(destinations)),
          engine(clock ? static_cast<TaskClock &>(ticking.emplace(std::move(clock))) : TaskClock::system())
    {
        options.chunkSize = kChunk;
        QDir().mkpath(card);
        for (const QString &d : destFolders)
            QDir().mkpath(d + "/A001");
    }

    QString backup(int i) const { return destFolders[size_t(i)] + "/A001"; }
    QString finalPath(int i, const QString &rel) const { return backup(i) + "/" + rel; }

    // Call once, after the card files are written: the scan here sets the expected totals, and
    // dests is appended to without being cleared. A failed ASSERT leaves start() but not the test.
    void start()
    {
        // This display name comes back in the disconnect message and in front of source errors, so
        // the tests below spell it out in full.
        auto s = VolumeRoot::open(card, "源素材卡“A001”");
        ASSERT_TRUE(s) << s.error().message.toStdString();
        source = *s;
        for (const QString &d : destFolders) {
            // A destination goes by its folder name, which is why the unplug test expects its own
            // test name in the message.
            auto r = VolumeRoot::open(d, QFileInfo(d).fileName());
            ASSERT_TRUE(r) << r.error().message.toStdString();
            dests.push_back(*r);
        }
        tester.startRun(*source, dests, [this](const Progress &p) {
            seen.push_back(p);
            if (onProgress)
                onProgress(p);
        });
        auto walked = OffloadEngine::scan(card);
        ASSERT_TRUE(walked);
        int64_t total = 0;
        for (const auto &i : walked->files)
            total += i.size;
        // Counts the passes over the bytes: copy and read-back, plus the second source read in
        // strict mode.
        tester.startCopying(total, options.strictSourceReverify ? 3 : 2, int64_t(walked->files.size()));
    }

    // Scans the card afresh on each call, so the item describes the card as it is now. A test that
    // alters or removes the source must fetch its item first, then pass it to copy().
    OffloadEngine::Item item(const QString &rel) const
    {
        auto walked = OffloadEngine::scan(card);
        if (walked)
            for (const auto &i : walked->files)
                if (i.relPath == rel)
                    return i;
        OffloadEngine::Item made;   // not on the card any more: as the scan saw it earlier
        made.relPath = rel;
        made.size = QFileInfo(card + "/" + rel).size();
        return made;
    }

    // One attempt at one file on all destinations. The result is replaced, while partials and
    // failures from previous stay in place for processFile to build on.
    Outcome copy(const OffloadEngine::Item &item, Outcome previous = {})
    {
        Outcome o = std::move(previous);
        QStringList finals;
        for (int i = 0; i < int(destFolders.size()); ++i) {
            finals << finalPath(i, item.relPath);
            // The parent folder is made on each destination before the engine runs, so a file in a
            // subfolder such as CLIP has somewhere to go.
            QDir().mkpath(QFileInfo(finals.last()).path());
        }
        o.result = tester.processFile(item, *source, dests, finals, options,
                                      std::span<std::byte>(buffer.data(), buffer.size()),
                                      QStringLiteral("1A2B3C4D-%1").arg(fileIndex++), o.partials, o.failures,
                                      o.didCopy);
        return o;
    }
    Outcome copy(const QString &rel) { return copy(item(rel)); }
};

// The drives are set up once for the whole suite, 32 MiB as the size given, and the tests share
// them. A test that unmounts one has to mount it again before using it.
class OffloadEngineCopy : public TwoDriveTest {
protected:
    static void SetUpTestSuite() { setUpDrives(32 << 20); }
};

} // namespace

// Takes the full path with strict re-reading and both extra digests, on a clip of several chunks,
// an empty file and a single byte. The standard tools judge source and copies, so the engine's
// hashing isn't checked against itself.
TEST_F(OffloadEngineCopy, CopiesToTwoDrivesAtOnceAndEveryCopyMatchesXxhsum)
{
    Rig rig({ext4Dest, otherDest});
    rig.options.strictSourceReverify = true;
    rig.options.additionalHashes = {AdditionalHashAlgorithm::md5, AdditionalHashAlgorithm::sha1};
    writeFile(rig.card + "/CLIP/A001C001.MOV", randomBytes(kClipSize, 1));
    writeFile(rig.card + "/empty.bin", {});
    writeFile(rig.card + "/one.txt", "x");
    // Dates well before the copy: a copy that kept the time it was written can't pass for one that
    // carries the source's date.
    const timespec shot[2] = {{1700000000, 0}, {1600000000, 456000000}};
    // The first entry is the access time, the second the modification time. Its 456 ms show
    // whether the fraction of a second survives on ext4.
    for (const char *rel : {"CLIP/A001C001.MOV", "empty.bin", "one.txt"})
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(rig.card + "/" + rel).constData(), shot, 0), 0);
    rig.start();

    int64_t bytes = 0;
    for (const QString rel : {"CLIP/A001C001.MOV", "empty.bin", "one.txt"}) {
        SCOPED_TRACE(rel.toStdString());
        const QString src = rig.card + "/" + rel;
        Outcome o = rig.copy(rel);
        ASSERT_TRUE(o.result) << errorDescription(o.result.error()).toStdString();
        const FileRecord &r = o.record();
        EXPECT_EQ(r.status, FileStatus::verified) << r.error.value_or("").toStdString();
        EXPECT_TRUE(o.didCopy);
        // Nothing is left listed once each temporary file has taken its final name.
        EXPECT_TRUE(o.partials.empty());
        EXPECT_TRUE(o.failures.isEmpty());
        EXPECT_EQ(r.hash, xxhsum(src));
        ASSERT_TRUE(r.additionalHashes);
        EXPECT_EQ(r.additionalHashes->at(AdditionalHashAlgorithm::md5), toolDigest("md5sum", {src}));
        EXPECT_EQ(r.additionalHashes->at(AdditionalHashAlgorithm::sha1), toolDigest("sha1sum", {src}));
        for (int i = 0; i < 2; ++i) {
            const QString copy = rig.finalPath(i, rel);
            // The read-back read the drive: nothing of the copy is left in memory.
            EXPECT_EQ(residentPages(copy), 0) << copy.toStdString();
            EXPECT_EQ(xxhsum(copy), r.hash) << copy.toStdString();
            // The source's date to the millisecond; FAT-family volumes keep it to 2 s.
            const qint64 drift = QFileInfo(copy).lastModified().toMSecsSinceEpoch()
                - QFileInfo(src).lastModified().toMSecsSinceEpoch();
            // Index 0 is the ext4 drive and must match exactly; index 1 may be off by up to 2000
            // ms.
            EXPECT_LE(std::abs(drift), i == 0 ? 0 : 2000) << copy.toStdString();
            EXPECT_EQ(leftovers(QFileInfo(copy).path()), QStringList());
        }
        bytes += r.size;
    }
    EXPECT_EQ(rig.item("empty.bin").size, 0);
    // Zero bytes move no counter, so this extra attempt leaves the totals checked below unchanged.
    EXPECT_EQ(rig.copy("empty.bin").record().status, FileStatus::verifiedExisting);   // xxh64 of nothing
    // Each destination: every byte written once and read back once.
    const Progress live = rig.tester.live();
    // The three files add up to 200000 + 0 + 1 = 200001 bytes, so each drive must show 400002.
    for (const auto &d : live.destinations)
        EXPECT_EQ(d.processedBytes, 2 * bytes) << d.name.toStdString();
    // The clip counts 200000 for the copy, 200000 for the second read and 100000 for each of two
    // read-backs, 600000 in all. The one-byte file adds 1 + 1 + 0 + 0, which makes 600002.
    EXPECT_EQ(live.doneWork, 3 * kClipSize + 2);   // copy, second read, two half read-backs; "x" halves to 0

    // Again onto the same drives: every copy is read back, none is written.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(rig.finalPath(1, "CLIP/A001C001.MOV")).constData(), &before), 0);
    // A fresh Outcome, so didCopy reports on this attempt alone.
    Outcome again = rig.copy("CLIP/A001C001.MOV");
    ASSERT_TRUE(again.result);
    EXPECT_EQ(again.record().status, FileStatus::verifiedExisting);
    EXPECT_FALSE(again.didCopy);
    EXPECT_EQ(again.record().hash, xxhsum(rig.card + "/CLIP/A001C001.MOV"));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(rig.finalPath(1, "CLIP/A001C001.MOV")).constData(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Something is planted under the final name on the first drive, and the engine must leave it
// alone, report it, and still serve the second drive.
TEST_F(OffloadEngineCopy, ExistingNamesAreNeverReplaced)
{
    struct Case {
        const char *name;
        std::function<void(const QString &finalPath)> plant;
        const char *message;
    };
    // The first case has the right size, so only reading the content can tell it apart. The
    // 10-byte file is refused by size, the link and the folder by their kind.
    const Case cases[] = {
        {"same size, other content", [](const QString &p) { writeFile(p, randomBytes(kClipSize, 99)); },
         "已存在的同名文件内容与源不一致，未覆盖"},
        {"other size", [](const QString &p) { writeFile(p, randomBytes(10, 99)); }, "已存在同名但大小不同的文件，未覆盖"},
        {"symbolic link", [](const QString &p) { ASSERT_EQ(::symlink("elsewhere", QFile::encodeName(p).constData()), 0); },
         "已存在同名的非普通文件，未覆盖"},
        {"folder", [](const QString &p) { QDir().mkpath(p); }, "已存在同名的非普通文件，未覆盖"},
    };
    Rig rig({ext4Dest, otherDest});
    for (const Case &c : cases)
        writeFile(rig.card + "/" + c.name + ".mov", randomBytes(kClipSize, 1));
    rig.start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString rel = QString::fromUtf8(c.name) + ".mov";
        const QString planted = rig.finalPath(0, rel);
        c.plant(planted);
        const QByteArray plantedBytes = readFile(planted);
        // Empty unless the planted entry is a link, so the comparison after the copy matters for
        // the link case.
        const QString plantedLink = QFileInfo(planted).symLinkTarget();

        Outcome o = rig.copy(rel);
        ASSERT_TRUE(o.result) << errorDescription(o.result.error()).toStdString();
        const FileRecord &r = o.record();
        EXPECT_EQ(r.status, FileStatus::failed);
        EXPECT_EQ(r.error, planted + "：" + c.message);
        // The record keeps the source's digest although one destination failed, because the source
        // itself was read without trouble.
        EXPECT_EQ(r.hash, xxhsum(rig.card + "/" + rel));
        EXPECT_EQ(readFile(planted), plantedBytes);
        EXPECT_EQ(QFileInfo(planted).symLinkTarget(), plantedLink);
        // The other drive still gets its verified copy.
        EXPECT_TRUE(o.didCopy);
        EXPECT_EQ(xxhsum(rig.finalPath(1, rel)), r.hash);
        EXPECT_TRUE(o.partials.empty());
    }
}

// Source and destination share an inode here, so size and content match perfectly and a plain
// comparison would report a verified copy. Only a check of the file's identity can refuse it.
TEST_F(OffloadEngineCopy, AHardLinkOfTheSourceIsNoBackup)
{
    // The destination path depends on the rig's own temporary folder, so the rig starts without
    // destinations and the folder is set and created by hand. Both must be on one filesystem,
    // since hard links can't cross to another.
    Rig rig({});
    const QString dest = rig.cardTmp.filePath("SameDisk");
    rig.destFolders = {dest};
    QDir().mkpath(dest + "/A001");
    writeFile(rig.card + "/A001C001.MOV", randomBytes(1000, 1));
    ASSERT_EQ(::link(QFile::encodeName(rig.card + "/A001C001.MOV").constData(),
                     QFile::encodeName(dest + "/A001/A001C001.MOV").constData()), 0);
    rig.start();
    Outcome o = rig.copy("A001C001.MOV");
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.record().status, FileStatus::failed);
    EXPECT_EQ(o.record().error, dest + "/A001/A001C001.MOV：目标与源是同一个文件（硬链接），不算备份");
    EXPECT_FALSE(o.didCopy);
}

// A copy the drive does not hold must fail even while the right bytes still sit in memory.
TEST_F(OffloadEngineCopy, ReadBackComesFromTheDriveNotFromTheCache)
{
    Rig rig({ext4Dest, otherDest});
    writeFile(rig.card + "/A001C001.MOV", randomBytes(kClipSize, 1));
    rig.start();
    std::vector<QString> readBackPaths;
    // The hook runs after the data is written and before it is verified, with one path per
    // destination in index order.
    rig.tester.beforeReadBack([&](const std::vector<QString> &paths) {
        readBackPaths = paths;
        const QByteArray cached = readFile(paths[0]);   // the good bytes, now in the page cache
        // The order matters: the cache is filled first, then the medium is changed underneath it.
        // An engine that verified through the cache would see the good bytes and pass this copy.
        corruptOnMedium(*s_ext4, paths[0]);
        ASSERT_EQ(readFile(paths[0]), cached) << "the cache should still serve the good bytes";
    });

    Outcome o = rig.copy("A001C001.MOV");
    ASSERT_TRUE(o.result);
    ASSERT_EQ(readBackPaths.size(), 2u);
    // The name is built from the token that copy() passes in; the 0 is the rig's fileIndex on the
    // first attempt.
    EXPECT_TRUE(readBackPaths[0].endsWith("/.qor-1A2B3C4D-0.qor-partial"));
    EXPECT_EQ(o.record().status, FileStatus::failed);
    EXPECT_EQ(o.failures, QStringList{rig.finalPath(0, "A001C001.MOV") + "：回读校验不一致，已删除损坏的副本"});
    EXPECT_FALSE(QFileInfo::exists(rig.finalPath(0, "A001C001.MOV")));
    ASSERT_EQ(o.partials.size(), 1u);   // the bad copy stays listed for the run to delete
    EXPECT_EQ(o.partials.at(0), readBackPaths[0]);
    EXPECT_TRUE(QFileInfo::exists(readBackPaths[0]));
    EXPECT_EQ(xxhsum(rig.finalPath(1, "A001C001.MOV")), o.record().hash);

    // An existing copy that went bad on the drive is caught the same way, and left alone.
    rig.tester.beforeReadBack({});
    // The bad partial from the first attempt is still on the drive, but this attempt uses
    // 1A2B3C4D-1 and doesn't meet it. One new copy is enough for verified instead of
    // verifiedExisting.
    Outcome good = rig.copy("A001C001.MOV");   // publishes on drive 0, drive 1 already holds it
    ASSERT_TRUE(good.result);
    ASSERT_EQ(good.record().status, FileStatus::verified);
    rig.tester.beforeReadBack([&](const std::vector<QString> &paths) {
        // An existing copy is checked under its final name, since no partial was written for it.
        EXPECT_EQ(paths[0], rig.finalPath(0, "A001C001.MOV"));
        // Read just to fill the cache with the good bytes; the result isn't needed.
        readFile(paths[0]);
        corruptOnMedium(*s_ext4, paths[0]);
    });
    Outcome existing = rig.copy("A001C001.MOV");
    ASSERT_TRUE(existing.result);
    EXPECT_EQ(existing.failures, QStringList{rig.finalPath(0, "A001C001.MOV") + "：已存在的同名文件内容与源不一致，未覆盖"});
    EXPECT_FALSE(existing.didCopy);
}

// A file that takes the final name after the copy began is never replaced, also on exFAT,
// which has neither RENAME_NOREPLACE nor hard links.
TEST_F(OffloadEngineCopy, ANewcomerAtTheFinalNameIsNeverReplaced)
{
    Rig rig({ext4Dest, otherDest});
    writeFile(rig.card + "/A001C001.MOV", randomBytes(kClipSize, 1));
    rig.start();
    const QByteArray newcomer = "somebody else's file";
    // The final names were free when the copy began, so a check at the start can't see these
    // files. They appear just before publishing, and the step that gives the copy its final name
    // has to refuse them itself.
    rig.tester.beforeReadBack([&](const std::vector<QString> &) {
        for (int i = 0; i < 2; ++i)
            writeFile(rig.finalPath(i, "A001C001.MOV"), newcomer);
    });
    Outcome o = rig.copy("A001C001.MOV");
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.record().status, FileStatus::failed);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(readFile(rig.finalPath(i, "A001C001.MOV")), newcomer);
        // Both drives must report EEXIST, whichever way the filesystem lets the engine claim a
        // name.
        EXPECT_TRUE(o.failures.contains(rig.finalPath(i, "A001C001.MOV") + "：无法完成文件（" + systemErrorText(EEXIST) + "）"))
            << o.failures.join("\n").toStdString();
        // Asserted first, because at() throws when the index has no entry.
        ASSERT_TRUE(o.partials.count(i));
        EXPECT_TRUE(QFileInfo::exists(o.partials.at(i)));
    }
    EXPECT_FALSE(o.didCopy);
}

// Losing a drive must stop the attempt with an error the run can wait on, not mark the file as
// failed. After the drive returns, the same file must copy normally.
TEST_F(OffloadEngineCopy, ADriveUnpluggedDuringTheCopyRaisesDisconnectedAndKeepsThePartials)
{
    // A clock that moves a second per reading: every progress update is emitted.
    auto ticks = std::make_shared<std::atomic<int>>(0);
    // The ext4 drive comes second here, so index 1 is the one that vanishes while index 0 stays
    // readable for the checks. The shared pointer keeps the counter alive as long as the clock
    // function.
    Rig rig({otherDest, ext4Dest}, [ticks] { return double(++*ticks); });
    writeFile(rig.card + "/A001C001.MOV", randomBytes(kClipSize, 1));
    rig.start();
    bool unplugged = false;
    rig.onProgress = [&](const Progress &p) {
        // doneWork above 0 means at least one chunk has been processed, so the drive goes away in
        // mid-copy. The flag makes it happen once.
        if (!unplugged && p.doneWork > 0) {
            unplugged = true;
            ASSERT_TRUE(s_ext4->unmount());
        }
    };
    Outcome o = rig.copy("A001C001.MOV");
    ASSERT_TRUE(unplugged);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), EngineError(Disconnected{"ADriveUnpluggedDuringTheCopyRaisesDisconnectedAndKeepsThePartials 断开了，重新接上会自动继续"}));
    // The drive is gone for now, so nothing is held against the file itself.
    EXPECT_TRUE(o.failures.isEmpty());
    EXPECT_FALSE(o.didCopy);
    ASSERT_EQ(o.partials.size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(rig.finalPath(0, "A001C001.MOV")));   // nothing published anywhere
    EXPECT_TRUE(QFileInfo::exists(o.partials.at(0)));

    // The same drive back: its partial is there for the run to clean up; the file is redone.
    ASSERT_TRUE(s_ext4->mount()) << s_ext4->error().toStdString();
    EXPECT_TRUE(QFileInfo::exists(o.partials.at(1)));
    for (const auto &[i, path] : o.partials)
        ASSERT_TRUE(QFile::remove(path));
    // The files were just deleted, so their entries must go too before the Outcome is handed to
    // the next attempt, as the run would do.
    o.partials.clear();
    rig.onProgress = {};
    Outcome redo = rig.copy(rig.item("A001C001.MOV"), std::move(o));
    ASSERT_TRUE(redo.result) << errorDescription(redo.result.error()).toStdString();
    EXPECT_EQ(redo.record().status, FileStatus::verified);
    EXPECT_EQ(xxhsum(rig.finalPath(1, "A001C001.MOV")), redo.record().hash);
}

TEST_F(OffloadEngineCopy, ACardPulledDuringTheCopyRaisesDisconnectedNotAFailedFile)
{
    // The usual card folder sits in a temporary directory that can't be unmounted, so this test
    // gives the card a volume of its own. Declared before the rig, it outlives the engine that
    // reads from it.
    LoopVolume cardVolume(LoopVolume::Kind::ext4, 8 << 20);
    ASSERT_TRUE(cardVolume.ok() && cardVolume.mount()) << cardVolume.error().toStdString();
    auto ticks = std::make_shared<std::atomic<int>>(0);
    Rig rig({ext4Dest, otherDest}, [ticks] { return double(++*ticks); });
    // Replaces the folder the constructor made, which works because start() opens card later.
    rig.card = cardVolume.mountPoint() + "/A001";
    writeFile(rig.card + "/A001C001.MOV", randomBytes(kClipSize, 1));
    rig.start();
    // Taken before the card is pulled, since item() scans the card.
    const auto item = rig.item("A001C001.MOV");
    bool pulled = false;
    rig.onProgress = [&](const Progress &p) {
        if (!pulled && p.doneWork > 0) {
            pulled = true;
            ASSERT_TRUE(cardVolume.unmount());
        }
    };
    Outcome o = rig.copy(item);
    ASSERT_TRUE(pulled);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), EngineError(Disconnected{"源素材卡“A001” 断开了，重新接上会自动继续"}));
    EXPECT_TRUE(o.failures.isEmpty());
    EXPECT_EQ(o.partials.size(), 2u);
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(QFileInfo::exists(rig.finalPath(i, "A001C001.MOV")));
}

// One case changes the size, the other leaves it alone, and both must be noticed after the first
// chunk has already been read. Neither drive may end up with a published copy.
TEST_F(OffloadEngineCopy, ASourceChangedDuringTheCopyFailsTheFileAndPublishesNothing)
{
    struct Case {
        const char *name;
        QByteArray change;   // appended, or written over the start
        bool append;
        QString failure;
    };
    // The grown file is expected with 200000 bytes and read with 201000, so reading must go on to
    // the real end of the file. The rewrite keeps the size, which leaves the modification time as
    // the sign.
    const Case cases[] = {
        {"grows", QByteArray(1000, 'g'), true,
         QStringLiteral("源文件在拷贝过程中被修改或大小变化（预期 %1 字节，读到 %2）").arg(kClipSize).arg(kClipSize + 1000)},
        {"rewritten in place", QByteArray(10, 'r'), false, "源文件在拷贝过程中被修改（大小未变，修改时间变了）"},
    };
    auto ticks = std::make_shared<std::atomic<int>>(0);
    Rig rig({ext4Dest, otherDest}, [ticks] { return double(++*ticks); });
    for (const Case &c : cases)
        writeFile(rig.card + "/" + c.name + ".mov", randomBytes(kClipSize, 1));
    rig.start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = rig.card + "/" + c.name + ".mov";
        const auto item = rig.item(QString::fromUtf8(c.name) + ".mov");
        bool changed = false;
        rig.onProgress = [&](const Progress &p) {
            if (changed || p.doneWork == 0)
                return;
            changed = true;
            QFile f(src);
            // ReadWrite opens without truncating, so the 10 bytes replace the start and the size
            // stays at 200000.
            ASSERT_TRUE(f.open(c.append ? QIODevice::Append : QIODevice::ReadWrite));
            f.write(c.change);
            f.close();
            // A rewrite within the same clock tick must still show: move the date on.
            const timespec later[2] = {{0, UTIME_OMIT}, {QFileInfo(src).lastModified().toSecsSinceEpoch() + 5, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), later, 0), 0);
        };
        Outcome o = rig.copy(item);
        ASSERT_TRUE(changed);
        ASSERT_TRUE(o.result);
        EXPECT_EQ(o.record().status, FileStatus::failed);
        // One text for the file as a whole, not one for each destination.
        EXPECT_EQ(o.failures, QStringList{c.failure});
        // No digest is recorded, as the bytes read may mix the old and the new content.
        EXPECT_EQ(o.record().hash, "");
        EXPECT_EQ(o.partials.size(), 2u);
        for (int i = 0; i < 2; ++i)
            EXPECT_FALSE(QFileInfo::exists(rig.finalPath(i, QString::fromUtf8(c.name) + ".mov")));
    }
}

// A card reader that hands out different bytes on the second read: the file fails, whatever
// the copies say.
TEST_F(OffloadEngineCopy, TheStrictSecondReadCatchesAnUnstableCard)
{
    auto ticks = std::make_shared<std::atomic<int>>(0);
    Rig rig({ext4Dest, otherDest}, [ticks] { return double(++*ticks); });
    rig.options.strictSourceReverify = true;
    const QString src = rig.card + "/A001C001.MOV";
    writeFile(src, randomBytes(kClipSize, 1));
    rig.start();
    bool flipped = false;
    rig.onProgress = [&](const Progress &p) {
        // The copy pass ends at 200000, so the first update above that comes from a later pass.
        if (flipped || p.doneWork <= kClipSize)
            return;   // still in the copy pass
        flipped = true;
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(src).constData(), &st), 0);
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The change starts at byte 199990, inside the last chunk, which begins at 196608. It lies
        // far ahead of where the second read has just started, so that read still meets the new
        // bytes.
        ASSERT_TRUE(f.seek(kClipSize - 10));
        f.write("0123456789");
        f.close();
        // With size and dates as before, the check for a changed source has nothing to go on and
        // only comparing the two digests can reveal the difference.
        const timespec same[2] = {st.st_atim, st.st_mtim};   // the card shows no sign of it
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), same, 0), 0);
    };
    Outcome o = rig.copy("A001C001.MOV");
    ASSERT_TRUE(flipped);
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.failures, QStringList{"源卡两次读取结果不一致（读卡器/卡可能不稳定）"});
    EXPECT_FALSE(o.record().hash.isEmpty());   // the first read's digest
    EXPECT_EQ(o.partials.size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(rig.finalPath(0, "A001C001.MOV")));
}

// The clip is 6 MiB and the first volume 4 MiB, so writing there must run out of space part-way
// while the second drive carries on to a verified copy.
TEST_F(OffloadEngineCopy, AFullDriveFailsOnlyItsOwnCopy)
{
    LoopVolume tiny(LoopVolume::Kind::ext4, 4 << 20);
    ASSERT_TRUE(tiny.ok() && tiny.mount()) << tiny.error().toStdString();
    Rig rig({tiny.mountPoint() + "/Full", otherDest});
    writeFile(rig.card + "/A001C001.MOV", randomBytes(6 << 20, 1));
    rig.start();
    Outcome o = rig.copy("A001C001.MOV");
    // A full drive is a failure of that copy, so the call still returns a record instead of an
    // error that would stop the run.
    ASSERT_TRUE(o.result) << errorDescription(o.result.error()).toStdString();
    EXPECT_EQ(o.failures, QStringList{rig.finalPath(0, "A001C001.MOV") + "：写入失败（" + systemErrorText(ENOSPC) + "）"});
    EXPECT_TRUE(o.didCopy);
    EXPECT_EQ(xxhsum(rig.finalPath(1, "A001C001.MOV")), o.record().hash);
    EXPECT_TRUE(o.partials.count(0));   // the run deletes it
}

// A copy already at the final name whose bytes a writer left in memory, on a drive that can
// no longer take them: it is proven from the drive, so it fails there and is never taken as
// verified from the pages waiting in memory; the other drive still gets its copy.
TEST_F(OffloadEngineCopy, AnExistingCopyStillInMemoryIsProvenFromTheDrive)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    // This test makes writes fail for good, so it uses a volume of its own and leaves the shared
    // drives alone.
    LoopVolume failing(LoopVolume::Kind::ext4, 16 << 20, LoopVolume::Medium::tmpfs);
    ASSERT_TRUE(failing.ok() && failing.mount()) << failing.error().toStdString();
    Rig rig({failing.mountPoint() + "/Failing", otherDest});
    const QByteArray clip = randomBytes(kClipSize, 3);
    writeFile(rig.card + "/A001C001.MOV", clip);
    const QString existing = rig.finalPath(0, "A001C001.MOV");
    writeFile(existing, clip);
    // Finding the offset also forces the file out to the drive, so this must come before writes
    // start to fail. The failing range begins here and is rounded up to whole blocks: (200000 +
    // 4095) / 4096 = 49, times 4096 = 200704 bytes.
    const auto where = physicalOffset(existing);   // written out, on the drive now
    ASSERT_TRUE(where);
    // The drive loses the copy and every later write there; the same bytes written again then
    // wait in memory for a drive that can't take them.
    ASSERT_TRUE(failing.failWritesAt(*where, (kClipSize + 4095) / 4096 * 4096)) << failing.error().toStdString();
    QFile f(existing);
    // ReadWrite keeps the file's length instead of truncating it, and Unbuffered hands the bytes
    // straight to the kernel without a buffer in QFile.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    ASSERT_EQ(f.write(clip), clip.size());
    f.close();

    rig.start();
    Outcome o = rig.copy("A001C001.MOV");
    ASSERT_TRUE(o.result) << errorDescription(o.result.error()).toStdString();
    EXPECT_EQ(o.record().status, FileStatus::failed);
    ASSERT_EQ(o.failures.size(), 1);
    // Only the beginning is compared, so the reason in brackets may vary.
    EXPECT_TRUE(o.failures[0].startsWith(existing + "：无法校验已存在的文件（")) << o.failures[0].toStdString();
    EXPECT_TRUE(o.didCopy);
    EXPECT_EQ(xxhsum(rig.finalPath(1, "A001C001.MOV")), o.record().hash);
}

// Cancelling from inside a progress callback must take effect at the next chunk boundary. The
// ticking clock ensures an update arrives early enough to do so.
TEST_F(OffloadEngineCopy, CancellingStopsBeforeTheNextChunk)
{
    auto ticks = std::make_shared<std::atomic<int>>(0);
    Rig rig({ext4Dest, otherDest}, [ticks] { return double(++*ticks); });
    writeFile(rig.card + "/A001C001.MOV", randomBytes(kClipSize, 1));
    rig.start();
    int64_t doneAtCancel = -1;
    rig.onProgress = [&](const Progress &p) {
        if (doneAtCancel < 0 && p.doneWork > 0) {
            doneAtCancel = p.doneWork;
            rig.engine.cancel();
        }
    };
    Outcome o = rig.copy("A001C001.MOV");
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), EngineError(OffloadError::cancelled()));
    // The live counter must stand exactly where it stood at the cancel; another chunk read or
    // written would have raised it.
    EXPECT_EQ(rig.tester.live().doneWork, doneAtCancel);   // not one chunk more
    EXPECT_EQ(o.partials.size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(rig.finalPath(0, "A001C001.MOV")));
}

// Each source can't be read for a different reason, and each must be refused before a partial is
// created. The exact texts are checked because the user sees them.
TEST_F(OffloadEngineCopy, SourceProblemsFailTheFileWithTheirOwnText)
{
    Rig rig({ext4Dest});
    writeFile(rig.card + "/gone.mov", randomBytes(100, 1));
    writeFile(rig.card + "/target.mov", randomBytes(100, 1));
    ASSERT_EQ(::symlink("target.mov", QFile::encodeName(rig.card + "/link.mov").constData()), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so an engine that opened
    // it carelessly would hang here instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(rig.card + "/fifo.mov").constData(), 0644), 0);
    rig.start();
    // Fetched while the file still exists, so the item carries the scan's view of a file that is
    // then removed.
    const auto gone = rig.item("gone.mov");
    ASSERT_TRUE(QFile::remove(rig.card + "/gone.mov"));

    struct Case {
        OffloadEngine::Item item;
        QString failure;
    };
    // Builds the item by hand, so the link and the FIFO reach processFile whether or not a scan
    // would list them.
    auto named = [](const char *rel) {
        OffloadEngine::Item i;
        i.relPath = rel;
        i.size = 100;
        return i;
    };
    const Case cases[] = {
        {gone, "无法读取源文件：" + systemErrorText(ENOENT)},
        {named("link.mov"), "无法读取源文件：" + systemErrorText(ELOOP)},
        {named("fifo.mov"), "源文件不是普通文件，已跳过"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item.relPath.toStdString());
        Outcome o = rig.copy(c.item);
        ASSERT_TRUE(o.result);
        EXPECT_EQ(o.record().status, FileStatus::failed);
        // The record's error names the card in front, while the failures list holds the bare text.
        EXPECT_EQ(o.record().error, "源素材卡“A001”：" + c.failure);
        EXPECT_TRUE(o.partials.empty());   // nothing was created
        // A repeated attempt keeps the list and doesn't repeat a text.
        Outcome again = rig.copy(c.item, std::move(o));
        // The first attempt's list goes in with the Outcome, so a second identical entry would
        // show up here.
        EXPECT_EQ(again.failures, QStringList{c.failure});
    }
}

// A card folder swapped for a link to somewhere else after the walk: the copy never follows
// it, so a file of the same name outside the card is never taken for the card's clip.
TEST_F(OffloadEngineCopy, ACardFolderSwappedForALinkIsNeverFollowed)
{
    Rig rig({ext4Dest});
    writeFile(rig.card + "/CLIP/A001C001.MOV", randomBytes(kClipSize, 1));
    const QString outside = rig.cardTmp.filePath("outside");
    // Same name and size as the card's clip but other content, so a size check alone would not
    // notice the swap.
    writeFile(outside + "/A001C001.MOV", randomBytes(kClipSize, 2));
    rig.start();
    // Must be taken before the swap, since a later scan would see the link in place of the folder.
    const auto item = rig.item("CLIP/A001C001.MOV");
    ASSERT_TRUE(QDir().rename(rig.card + "/CLIP", rig.card + "/CLIP.old"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(rig.card + "/CLIP").constData()), 0);

    Outcome o = rig.copy(item);
    ASSERT_TRUE(o.result) << errorDescription(o.result.error()).toStdString();
    EXPECT_EQ(o.record().status, FileStatus::failed);
    // The link sits in the middle of the path, where a folder is required, hence ENOTDIR. A link
    // as the last part of the path gives ELOOP, as in the test for source problems.
    EXPECT_EQ(o.failures, QStringList{"无法读取源文件：" + systemErrorText(ENOTDIR)});
    EXPECT_FALSE(QFileInfo::exists(rig.finalPath(0, "CLIP/A001C001.MOV")));
    EXPECT_FALSE(o.didCopy);
}

// With no destination left to write to, the source must still be read to the end, so the record
// has a digest.
TEST_F(OffloadEngineCopy, EveryDestinationRefusedStillHashesTheWholeSource)
{
    // The third destination is a second folder on the ext4 drive, there to give its own reason for
    // refusal.
    Rig rig({ext4Dest, otherDest, ext4Dest + "-third"});
    writeFile(rig.card + "/CLIP/A001C001.MOV", randomBytes(kClipSize, 1));
    rig.start();
    const QString rel = "CLIP/A001C001.MOV";
    QDir().mkpath(rig.finalPath(0, rel));                       // a folder holds the name
    writeFile(rig.finalPath(1, rel), "short");                  // another file holds it
    QDir().mkpath(rig.destFolders[2] + "/elsewhere");           // the way there is a link
    ASSERT_EQ(::symlink("../elsewhere", QFile::encodeName(rig.backup(2) + "/CLIP").constData()), 0);
    Outcome o = rig.copy(rel);
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.record().hash, xxhsum(rig.card + "/" + rel));
    // The failures come in destination order, and the record's error is the same list joined into
    // one text.
    EXPECT_EQ(o.failures, QStringList({rig.finalPath(0, rel) + "：已存在同名的非普通文件，未覆盖",
                                       rig.finalPath(1, rel) + "：已存在同名但大小不同的文件，未覆盖",
                                       rig.finalPath(2, rel) + "：备份目录不可用或已被更换：" + rig.backup(2) + "/CLIP"}));
    EXPECT_EQ(o.record().error, o.failures.join("；"));
    EXPECT_EQ(rig.tester.live().doneWork, kClipSize);   // read once, nothing to read back
    // The folder behind the link must stay empty, which shows that nothing was written through it.
    EXPECT_TRUE(QDir(rig.destFolders[2] + "/elsewhere").isEmpty());
}

// When the source is itself a backup, expectedHashes holds the digests from its original record. A
// file that is missing there or differs must not be published, even if it copies perfectly.
TEST_F(OffloadEngineCopy, ACopyFromABackupMustMatchTheOriginalRecord)
{
    Rig rig({ext4Dest});
    writeFile(rig.card + "/A001C001.MOV", randomBytes(1000, 1));
    writeFile(rig.card + "/extra.txt", "x");
    rig.start();
    const QString digest = xxhsum(rig.card + "/A001C001.MOV");
    struct Case {
        const char *name;
        QString rel, expected, failure;
    };
    const Case cases[] = {
        {"not listed", "extra.txt", "", "源备份已损坏或与原始记录不符：文件未列在原始记录中"},
        {"other digest", "A001C001.MOV", "00000000000000AB",
         "源备份已损坏或与原始记录不符：xxHash64 预期 00000000000000AB，实际 " + digest},
        {"upper-case digest", "A001C001.MOV", digest.toUpper(), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The map lists just the clip, so extra.txt is absent from it whatever the case's expected
        // text is.
        rig.options.expectedHashes = std::map<QString, QString>{{"A001C001.MOV", c.expected}};
        Outcome o = rig.copy(c.rel);
        ASSERT_TRUE(o.result);
        if (c.failure.isEmpty()) {
            // The mismatch case before this one published nothing, so the name is still free and
            // the status is verified, not verifiedExisting. It also shows that the digests are
            // compared without regard to upper or lower case.
            EXPECT_EQ(o.record().status, FileStatus::verified);
        } else {
            EXPECT_EQ(o.failures, QStringList{c.failure});
            EXPECT_FALSE(QFileInfo::exists(rig.finalPath(0, c.rel)));
        }
    }
}

TEST(OffloadEngineWriteAll, WritesEverythingAndReportsTheFailingErrno)
{
    QTemporaryDir tmp;
    const QByteArray data = randomBytes(3 << 20, 5);
    QFile f(tmp.filePath("out"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const auto ok = OffloadEngine::writeAll(f.handle(), data.constData(), size_t(data.size()));
    // Closed before the size and content are read back through other handles.
    f.close();
    EXPECT_EQ(ok.bytes, data.size());
    EXPECT_EQ(ok.error, 0);
    EXPECT_GE(ok.elapsed, 0);
    EXPECT_EQ(readFile(tmp.filePath("out")), data);

    QFile ro(tmp.filePath("out"));
    ASSERT_TRUE(ro.open(QIODevice::ReadOnly));
    // Writing to a read-only descriptor fails at once with EBADF, so no byte may be counted.
    const auto refused = OffloadEngine::writeAll(ro.handle(), data.constData(), 10);
    EXPECT_EQ(refused.bytes, 0);
    EXPECT_EQ(refused.error, EBADF);

    // A full drive: the bytes that fit, then ENOSPC.
    QFile full("/dev/full");
    // The device accepts an open but answers each write with ENOSPC. Where it can't be opened,
    // this part is left out without failing the test.
    if (full.open(QIODevice::WriteOnly)) {
        const auto r = OffloadEngine::writeAll(full.handle(), data.constData(), 10);
        EXPECT_EQ(r.error, ENOSPC);
    }

    auto digest = OffloadEngine::hashFile(tmp.filePath("out"));
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, xxhsum(tmp.filePath("out")));
    // A missing file comes back as an error with the system's text, not as the digest of empty
    // content.
    auto missing = OffloadEngine::hashFile(tmp.filePath("nothing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), OffloadError::invalid(systemErrorText(ENOENT)));
}
