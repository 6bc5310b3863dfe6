// The card walk, its order and skip rules, the card fingerprint and the listings built on it.
#include "OffloadEngine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xxhash.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "LoopVolume.h"
#include "TestFiles.h"

namespace {

// A file of size bytes.
void writeFile(const QString &path, qint64 size) { ::writeFile(path, QByteArray(size, 'x')); }

// The order of the items is kept, so comparing the result with a list checks the walk order as
// well as the names.
QStringList relPaths(const std::vector<OffloadEngine::Item> &items)
{
    QStringList out;
    for (const auto &i : items)
        out << i.relPath;
    return out;
}

// The layout hash computed straight from its definition with libxxhash.
QString layoutOracle(std::vector<std::pair<QByteArray, uint64_t>> entries)
{
    // Sorting here lets callers list entries in whatever order they like, so the expected hash
    // depends only on the set of paths and sizes.
    std::sort(entries.begin(), entries.end());   // QByteArray orders by unsigned bytes
    QByteArray fed;
    // Appends a number as eight bytes, highest first, whatever the machine's byte order: 1000
    // becomes six zero bytes, then 03 and e8.
    auto be = [&](uint64_t v) {
        for (int i = 7; i >= 0; --i)
            fed.append(char(v >> (8 * i)));
    };
    for (const auto &[path, size] : entries) {
        // The length in front marks where the path ends and the size begins, so two different
        // lists cannot feed the same bytes. It counts bytes, not characters, which matters for
        // names outside ASCII.
        be(uint64_t(path.size()));
        fed.append(path);
        be(size);
    }
    // Seed 0, printed as 16 lowercase hex digits. The zero padding keeps the text at full width
    // when the top digits of the hash are zero.
    return QStringLiteral("%1").arg(XXH64(fed.constData(), size_t(fed.size()), 0), 16, 16, QLatin1Char('0'));
}

} // namespace

TEST(OffloadEngineScan, WalksFoldersDepthFirstInNaturalNameOrderSkippingSystemEntriesAndLinks)
{
    QTemporaryDir dir;
    const QString r = dir.path();
    // The six files that must be listed add up to 25 bytes. The entries to be skipped hold one
    // byte each, so one that slipped through would change both the count and the total.
    writeFile(r + "/clip10.mov", 10);
    writeFile(r + "/clip2.mov", 2);
    writeFile(r + "/a.txt", 1);
    writeFile(r + "/B/x.bin", 3);
    writeFile(r + "/B/C/d.txt", 4);
    writeFile(r + "/.hidden.bin", 5);
    // A folder without files can only show up in dirs, never in files.
    QDir().mkpath(r + "/Empty");
    // Never listed, at any depth.
    writeFile(r + "/.DS_Store", 1);
    writeFile(r + "/B/.DS_Store", 1);
    writeFile(r + "/._clip2.mov", 1);
    writeFile(r + "/clip2.mov.qor-partial", 1);
    writeFile(r + "/B/.qor-1A2B3C4D-17.qor-partial", 1);
    writeFile(r + "/.Trashes/501/old.mov", 1);
    writeFile(r + "/System Volume Information/IndexerVolumeGuid", 1);
    writeFile(r + "/$RECYCLE.BIN/x", 1);
    writeFile(r + "/.Spotlight-V100/store.db", 1);
    writeFile(r + "/.fseventsd/0001", 1);
    // Links and special files add nothing.
    ASSERT_EQ(symlink("B", QFile::encodeName(r + "/link-to-B").constData()), 0);
    ASSERT_EQ(symlink("a.txt", QFile::encodeName(r + "/link-to-a.txt").constData()), 0);
    // The target doesn't exist, so this also checks that a link leading nowhere doesn't fail the
    // whole walk.
    ASSERT_EQ(symlink("/nowhere", QFile::encodeName(r + "/dangling").constData()), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so a walk that opened it
    // could hang here.
    ASSERT_EQ(mkfifo(QFile::encodeName(r + "/fifo").constData(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sockPath = QFile::encodeName(r + "/sock");
    // sun_path has a small fixed size. With a long temporary path the bind is left out and the
    // walk simply meets no socket; the strict comparison leaves room for the terminating zero.
    if (size_t(sockPath.size()) < sizeof(addr.sun_path)) {
        memcpy(addr.sun_path, sockPath.constData(), size_t(sockPath.size()));
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    }

    auto walked = OffloadEngine::scan(r);
    // Closed before the assertion below, because a failing ASSERT returns from the test at once.
    close(sock);
    ASSERT_TRUE(walked) << walked.error().message.toStdString();
    // A folder's contents stand where its name sorts: B falls between a.txt and clip2.mov, and
    // inside it C comes before x.bin. A plain hidden file is listed, since a leading dot alone is
    // no reason to skip.
    EXPECT_EQ(relPaths(walked->files),
              QStringList({".hidden.bin", "a.txt", "B/C/d.txt", "B/x.bin", "clip2.mov", "clip10.mov"}));
    EXPECT_EQ(walked->dirs, QStringList({"B", "B/C", "Empty"}));
    EXPECT_EQ(walked->files[5].size, 10);
    ASSERT_TRUE(walked->files[5].modDate);
    EXPECT_EQ(walked->files[5].modDate->toSecsSinceEpoch(), QFileInfo(r + "/clip10.mov").lastModified().toSecsSinceEpoch());

    // The fingerprint orders by bytes instead: B/... before a.txt, clip10 before clip2.
    const auto f = OffloadEngine::fingerprint(walked->files, std::nullopt);
    EXPECT_EQ(f.fileCount, 6);
    EXPECT_EQ(f.totalBytes, 25);
    EXPECT_EQ(f.layoutHash, layoutOracle({{".hidden.bin", 5}, {"a.txt", 1}, {"B/C/d.txt", 4}, {"B/x.bin", 3},
                                          {"clip2.mov", 2}, {"clip10.mov", 10}}));
    // The same items backwards must give an equal fingerprint, so it can't depend on the order it
    // is handed.
    std::vector<OffloadEngine::Item> reversed(walked->files.rbegin(), walked->files.rend());
    EXPECT_EQ(OffloadEngine::fingerprint(reversed, std::nullopt), f);

    const auto m = OffloadEngine::measure(r);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->count, 6);
    EXPECT_EQ(m->bytes, 25);
    EXPECT_FALSE(OffloadEngine::measure(r + "/no-such-card"));
}

TEST(OffloadEngineScan, NameOrderIgnoresCaseAndComparesNumbersByValue)
{
    struct Case {
        const char *before, *after;
    };
    const Case cases[] = {
        {"clip2.mov", "clip10.mov"}, {"A2", "A10"},       {"a.txt", "B"},        {"A001C002", "A001C010"},
        {"9", "10"},                 {"clip9", "Clip10"}, {".hidden", "a"},      {"A001.MOV", "a002.mov"},
        {"A", "a"},                  // equal but for case: code-point order keeps the walk total
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.before) + " < " + c.after);
        // Both directions are checked because sorting needs a consistent order. For clip9 and
        // Clip10 the letters tie without case, then 9 is less than 10, although as text "1" sorts
        // before "9".
        EXPECT_LT(OffloadEngine::compareNames(c.before, c.after), 0);
        EXPECT_GT(OffloadEngine::compareNames(c.after, c.before), 0);
    }
    EXPECT_EQ(OffloadEngine::compareNames("clip2", "clip2"), 0);
}

TEST(OffloadEngineScan, ExcludedPathKeepsOnlyThatPathOut)
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/ascmhl/0001_card_2026-01-01_000000Z.mhl", 10);
    writeFile(dir.path() + "/A001/ascmhl/keep.mhl", 1);
    writeFile(dir.path() + "/A001/clip.mov", 2);
    // The exclusion is a path relative to the scanned root, not a folder name: the top ascmhl goes
    // with its contents, while A001/ascmhl stays in both lists.
    auto walked = OffloadEngine::scan(dir.path(), {"ascmhl"});
    ASSERT_TRUE(walked);
    EXPECT_EQ(relPaths(walked->files), QStringList({"A001/ascmhl/keep.mhl", "A001/clip.mov"}));
    EXPECT_EQ(walked->dirs, QStringList({"A001", "A001/ascmhl"}));
}

TEST(OffloadEngineScan, FingerprintVectors)
{
    // Empty folder: xxHash64 of nothing.
    QTemporaryDir empty;
    auto none = OffloadEngine::fingerprint(empty.path());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->fileCount, 0);
    EXPECT_EQ(none->totalBytes, 0);
    EXPECT_EQ(none->layoutHash, "ef46db3751d8e999");

    // One file A001.MOV of 1000 bytes.
    QTemporaryDir card;
    writeFile(card.path() + "/A001.MOV", 1000);
    auto one = OffloadEngine::fingerprint(card.path());
    ASSERT_TRUE(one);
    EXPECT_EQ(one->fileCount, 1);
    EXPECT_EQ(one->totalBytes, 1000);
    // The fixed value pins the format. The hashed input is 24 bytes: the length 8, the eight bytes
    // of the name, then the size 1000.
    EXPECT_EQ(one->layoutHash, "9083cfd26985f118");
    EXPECT_EQ(one->layoutHash, layoutOracle({{"A001.MOV", 1000}}));
    // Contents and dates take no part.
    writeFile(card.path() + "/A001.MOV", 0);
    writeFile(card.path() + "/A001.MOV", QByteArray(1000, 'y'));
    auto again = OffloadEngine::fingerprint(card.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *one);
}

TEST(OffloadEngineScan, FingerprintCarriesTheVolumeUuidAndRefusesACardSwappedDuringTheWalk)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume vol(LoopVolume::Kind::ext4);
    ASSERT_TRUE(vol.ok()) << vol.error().toStdString();
    ASSERT_TRUE(vol.mount()) << vol.error().toStdString();
    // A subfolder rather than the mount point, so the test can delete and recreate it while the
    // volume stays mounted. The UUID must still be found from there.
    const QString card = vol.mountPoint() + "/DCIM";
    writeFile(card + "/A001.MOV", 1000);
    writeFile(card + "/A002.MOV", 1000);

    auto f = OffloadEngine::fingerprint(card);
    ASSERT_TRUE(f) << errorDescription(f.error()).toStdString();
    ASSERT_TRUE(f->volumeUUID);
    EXPECT_EQ(f->volumeUUID->toString(QUuid::WithoutBraces), vol.blkidUuid());

    // The card folder is replaced by another one while the walk runs: no fingerprint.
    bool swapped = false;
    // The cancellation check serves as a hook into the running walk. It swaps the folder on its
    // first call only and returns false, so the walk is never cancelled. The path exists again
    // afterwards, so looking at the path alone would not reveal the swap.
    auto swappedWalk = OffloadEngine::fingerprint(card, [&] {
        if (!swapped) {
            swapped = true;
            EXPECT_TRUE(QDir(card).removeRecursively());
            writeFile(card + "/A001.MOV", 1000);
        }
        return false;
    });
    ASSERT_FALSE(swappedWalk);
    EXPECT_EQ(swappedWalk.error(), EngineError(Disconnected{"源素材卡 断开了，重新接上会自动继续"}));
}

TEST(OffloadEngineScan, CancellationEndsTheWalkMidFolder)
{
    QTemporaryDir dir;
    for (int i = 0; i < 10; ++i)
        writeFile(QStringLiteral("%1/A%2.MOV").arg(dir.path()).arg(i), 1);
    int asked = 0;
    // The first four calls return false and the fifth returns true. One call goes to the folder,
    // so the walk stops before its fourth entry, with ten files present.
    auto f = OffloadEngine::fingerprint(dir.path(), [&] { return ++asked > 4; });
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), EngineError(OffloadError::cancelled()));
    EXPECT_EQ(asked, 5);   // before the folder, then before each entry: stopped in the middle
    auto p = OffloadEngine::previewFiles(dir.path(), [] { return true; });
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, OffloadError::Kind::cancelled);
    int measureAsked = 0;
    EXPECT_FALSE(OffloadEngine::measure(dir.path(), [&] { return ++measureAsked > 4; }));
    EXPECT_EQ(measureAsked, 5);
}

TEST(OffloadEngineScan, FailuresEndTheWalkWithoutAPartialList)
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/file", 1);
    auto missing = OffloadEngine::scan(dir.path() + "/gone");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.contains(dir.path() + "/gone")) << missing.error().message.toStdString();
    // A plain file as the root is an error, not an empty list.
    auto notAFolder = OffloadEngine::scan(dir.path() + "/file");
    EXPECT_FALSE(notAFolder);
    auto noCard = OffloadEngine::fingerprint(dir.path() + "/gone");
    ASSERT_FALSE(noCard);
    // A card missing from the start is reported as invalid, unlike one replaced during the walk,
    // which gives Disconnected.
    EXPECT_EQ(noCard.error(), EngineError(OffloadError::invalid("无法检查源素材卡：" + dir.path() + "/gone")));
}

TEST(OffloadEngineScan, PreviewListsVideosInWalkOrderAndCountsTheRest)
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/A001.XML", 1);
    writeFile(dir.path() + "/A001.WAV", 1);
    writeFile(dir.path() + "/A001.MOV", 1);
    writeFile(dir.path() + "/B/clip10.mp4", 1);
    writeFile(dir.path() + "/B/clip2.MXF", 1);
    auto p = OffloadEngine::previewFiles(dir.path());
    ASSERT_TRUE(p);
    // Extensions match in either case, and clip2 comes before clip10 as in the walk. The XML and
    // WAV files make up the count of two others.
    EXPECT_EQ(p->videos, QStringList({"A001.MOV", "B/clip2.MXF", "B/clip10.mp4"}));
    EXPECT_EQ(p->other, 2);
}
