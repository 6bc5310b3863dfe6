// The checks made before any byte is copied: every message, each shown by the smallest tree
// of folders that provokes it.
#include "OffloadEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ExternalTools.h"
#include "LoopVolume.h"
#include "PlatformFiles.h"
#include "QtTestValues.h"

namespace {

using namespace Qt::StringLiterals;

// A scenario inside one temporary folder: "T" in any text stands for that folder's path.
struct Case {
    // Shown by SCOPED_TRACE with each failure, so the text alone has to tell which row broke.
    const char *name;
    // Made with mkpath, so parents come along: "T/d/A001/card" also makes "T/d" and "T/d/A001".
    std::vector<const char *> folders;    // made before the check
    std::vector<const char *> files;      // made before the check (empty files)
    // Made last, because a link such as "T/d/A001" needs its folder "T/d" to be there already.
    std::vector<std::pair<const char *, const char *>> links;   // link -> target
    // The fields are handed to SourceSpec by position. Only root goes through at(); the name and
    // the subpath reach the check exactly as written, spaces and all.
    struct Card {
        const char *root;
        QString cardName;
        // No value and an empty string differ: without a value the backup folder is
        // destination/cardName, while an empty string is refused as an invalid subpath.
        std::optional<QString> subpath;
    };
    // Order shows in the messages: the names of clashing cards are joined in this order, as in
    // "A001、a001", and of two nested backup folders the later card's is the one reported.
    std::vector<Card> sources;
    // Order matters here too: of two equal destinations the message names the later one, spelled
    // as it was given, so "T/d" followed by "T/d/" reports "T/d/".
    std::vector<const char *> destinations;
    QString message;   // empty: the batch passes
};

// 300 characters exceed the 255-byte limit on one file name that common Linux file systems have,
// so looking at the backup folder fails with an error other than "not found".
const QString kLong = QString(300, u'x');
// The accented letter as one code point. It shows the same text as kDecomposed, yet a plain
// QString comparison finds the two different.
const QString kComposed = u"Caf\u00e9"_s;
// The same word with a bare "e" followed by a combining acute accent, one code point longer than
// kComposed.
const QString kDecomposed = u"Cafe\u0301"_s;

// The table is a function-local static, built on the first call from a running test, when the
// QString constants above that some rows use have already been initialised.
const std::vector<Case> &cases()
{
    // Rows fill Case by position: name, folders, files, links, sources, destinations, message. The
    // backup folder under test is destination/subpath/cardName: card B001 with subpath A001 going
    // to T/d lands in T/d/A001/B001, inside card A001's folder T/d/A001, and is refused. Passing
    // rows mark where a rule ends: T/A0012/X merely begins like the card T/A001, and T/d/sub/A001
    // lies beside T/d/A001, not in it. Names are judged without their outer spaces but quoted with
    // them, so " .. " is refused and "  A001 " passes.
    static const std::vector<Case> all = {
        {"no source at all passes, even without a destination", {}, {}, {}, {}, {}, u""_s},
        {"no destination", {"T/card"}, {}, {}, {{"T/card", u"A001"_s, {}}}, {}, u"请至少添加一个备份目的地"_s},
        {"card folder missing", {"T/d"}, {}, {}, {{"T/nocard", u"A001"_s, {}}}, {"T/d"},
         u"找不到源素材卡“A001”：T/nocard"_s},
        {"card folder is a file", {"T/d"}, {"T/card"}, {}, {{"T/card", u"A001"_s, {}}}, {"T/d"},
         u"找不到源素材卡“A001”：T/card"_s},
        {"card name of spaces only", {"T/card", "T/d"}, {}, {}, {{"T/card", u" \t "_s, {}}}, {"T/d"},
         u"素材卡文件夹名无效：“ \t ”"_s},
        {"card name a single dot", {"T/card", "T/d"}, {}, {}, {{"T/card", u"."_s, {}}}, {"T/d"}, u"素材卡文件夹名无效：“.”"_s},
        {"card name a double dot", {"T/card", "T/d"}, {}, {}, {{"T/card", u" .. "_s, {}}}, {"T/d"},
         u"素材卡文件夹名无效：“ .. ”"_s},
        {"card name with a colon", {"T/card", "T/d"}, {}, {}, {{"T/card", u"A:1"_s, {}}}, {"T/d"},
         u"素材卡文件夹名无效：“A:1”"_s},
        {"card name with a slash", {"T/card", "T/d"}, {}, {}, {{"T/card", u"A/1"_s, {}}}, {"T/d"},
         u"素材卡文件夹名无效：“A/1”"_s},
        {"card name with spaces around it passes", {"T/card", "T/d"}, {}, {}, {{"T/card", u"  A001 "_s, {}}}, {"T/d"}, u""_s},
        {"subpath of two folders passes", {"T/card", "T/d"}, {}, {}, {{"T/card", u"A001"_s, u"Day1/CamA"_s}}, {"T/d"}, u""_s},
        {"subpath with a doubled slash", {"T/card", "T/d"}, {}, {}, {{"T/card", u"A001"_s, u"a//b"_s}}, {"T/d"},
         u"“A001” 的备份子路径无效：a//b"_s},
        {"subpath with a leading slash", {"T/card", "T/d"}, {}, {}, {{"T/card", u"A001"_s, u"/a"_s}}, {"T/d"},
         u"“A001” 的备份子路径无效：/a"_s},
        {"subpath with a trailing slash", {"T/card", "T/d"}, {}, {}, {{"T/card", u"A001"_s, u"a/"_s}}, {"T/d"},
         u"“A001” 的备份子路径无效：a/"_s},
        {"subpath with a dot part", {"T/card", "T/d"}, {}, {}, {{"T/card", u"A001"_s, u"a/./b"_s}}, {"T/d"},
         u"“A001” 的备份子路径无效：a/./b"_s},
        {"subpath climbing out", {"T/card", "T/d"}, {}, {}, {{"T/card", u"A001"_s, u"../x"_s}}, {"T/d"},
         u"“A001” 的备份子路径无效：../x"_s},
        {"empty subpath", {"T/card", "T/d"}, {}, {}, {{"T/card", u"A001"_s, u""_s}}, {"T/d"}, u"“A001” 的备份子路径无效："_s},
        {"two cards differing only in case", {"T/c1", "T/c2", "T/d"}, {}, {},
         {{"T/c1", u"A001"_s, {}}, {"T/c2", u"a001"_s, {}}}, {"T/d"},
         u"多张卡的备份文件夹不能相同（不区分大小写）：A001、a001"_s},
        {"two cards differing only in accent composition", {"T/c1", "T/c2", "T/d"}, {}, {},
         {{"T/c1", kComposed, u"x"_s}, {"T/c2", kDecomposed, u"X"_s}}, {"T/d"},
         u"多张卡的备份文件夹不能相同（不区分大小写）：x/"_s + kComposed + u"、X/"_s + kDecomposed},
        {"destination missing", {"T/card"}, {}, {}, {{"T/card", u"A001"_s, {}}}, {"T/none"}, u"目的地不存在：T/none"_s},
        {"destination is a file", {"T/card"}, {"T/d"}, {}, {{"T/card", u"A001"_s, {}}}, {"T/d"}, u"目的地不存在：T/d"_s},
        {"same destination with a trailing slash", {"T/card", "T/d"}, {}, {}, {{"T/card", u"A001"_s, {}}}, {"T/d", "T/d/"},
         u"目的地重复：T/d/"_s},
        {"same destination through a link", {"T/card", "T/d"}, {}, {{"T/link", "T/d"}}, {{"T/card", u"A001"_s, {}}},
         {"T/d", "T/link"}, u"目的地重复：T/link"_s},
        {"destinations differing only in case", {"T/card", "T/Dest", "T/dest"}, {}, {}, {{"T/card", u"A001"_s, {}}},
         {"T/Dest", "T/dest"}, u"目的地重复：T/dest"_s},
        {"destination is the card folder", {"T/card"}, {}, {}, {{"T/card", u"A001"_s, {}}}, {"T/card"},
         u"“A001” 的备份文件夹会和源素材卡重叠：T/card/A001"_s},
        {"destination inside the card", {"T/card/sub"}, {}, {}, {{"T/card", u"A001"_s, {}}}, {"T/card/sub"},
         u"“A001” 的备份文件夹会和源素材卡重叠：T/card/sub/A001"_s},
        {"card inside the backup folder", {"T/d/A001/card"}, {}, {}, {{"T/d/A001/card", u"A001"_s, {}}}, {"T/d"},
         u"“A001” 的备份文件夹会和源素材卡重叠：T/d/A001"_s},
        {"card reached in another case than its backup folder", {"T/d/a001"}, {}, {}, {{"T/d/a001", u"A001"_s, {}}},
         {"T/d"}, u"“A001” 的备份文件夹会和源素材卡重叠：T/d/A001"_s},
        {"a sibling whose name only begins like the card's passes", {"T/A001", "T/d"}, {}, {},
         {{"T/A001", u"X"_s, u"A0012"_s}}, {"T"}, u""_s},
        {"second destination inside the first backup folder", {"T/card", "T/d/A001/sub"}, {}, {},
         {{"T/card", u"A001"_s, {}}}, {"T/d", "T/d/A001/sub"},
         u"“A001” 的备份文件夹会和另一个备份目录重叠：T/d/A001/sub/A001"_s},
        {"second destination a plain sub-folder of the first passes", {"T/card", "T/d/sub"}, {}, {},
         {{"T/card", u"A001"_s, {}}}, {"T/d", "T/d/sub"}, u""_s},
        {"two cards in nested backup folders", {"T/c1", "T/c2", "T/d"}, {}, {},
         {{"T/c1", u"A001"_s, {}}, {"T/c2", u"B001"_s, u"A001"_s}}, {"T/d"},
         u"“B001” 的备份文件夹会和另一个备份目录重叠：T/d/A001/B001"_s},
        {"a file where the backup folder goes", {"T/card", "T/d"}, {"T/d/A001"}, {}, {{"T/card", u"A001"_s, {}}}, {"T/d"},
         u"备份目录不是普通文件夹：T/d/A001"_s},
        {"a file where a subpath folder goes", {"T/card", "T/d"}, {"T/d/Day1"}, {},
         {{"T/card", u"A001"_s, u"Day1/CamA"_s}}, {"T/d"}, u"备份目录不是普通文件夹：T/d/Day1"_s},
        {"a link to a folder where the backup folder goes", {"T/card", "T/d", "T/elsewhere"}, {},
         {{"T/d/A001", "T/elsewhere"}}, {{"T/card", u"A001"_s, {}}}, {"T/d"}, u"备份目录不是普通文件夹：T/d/A001"_s},
        {"backup path that can't be examined", {"T/card", "T/d"}, {}, {}, {{"T/card", kLong, {}}}, {"T/d"},
         u"无法检查备份目录：T/d/"_s + kLong + u"（文件名或路径太长）"_s},
        {"backup path partly there passes", {"T/card", "T/d/Day1"}, {}, {}, {{"T/card", u"A001"_s, u"Day1/CamA"_s}},
         {"T/d"}, u""_s},
    };
    return all;
}

// Only a leading "T" is the folder: card names and messages hold other capital T's.
QString at(const char *path, const QString &base)
{
    // "T" alone gives the base; otherwise mid(1) drops just the first character, so "T/d/" becomes
    // base + "/d/" with its trailing slash kept. A path in the table must therefore begin with T.
    const QString p = QString::fromUtf8(path);
    return p == u"T"_s ? base : base + p.mid(1);
}

TEST(Preflight, EveryCheckSaysWhatIsWrong)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, removed at the end of the round, so no row sees what another
        // left behind.
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QString T = tmp.path();
        for (const char *f : c.folders)
            ASSERT_TRUE(QDir().mkpath(at(f, T)));
        for (const char *f : c.files) {
            // Lets a row name a file without listing its parent folder. The result goes unchecked
            // because a missing parent makes the open below fail.
            QDir().mkpath(QFileInfo(at(f, T)).path());
            QFile file(at(f, T));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // QFile::link takes the target first, the reverse of the order in the pair.
        for (const auto &[link, target] : c.links)
            ASSERT_TRUE(QFile::link(at(target, T), at(link, T)));
        std::vector<SourceSpec> sources;
        for (const Case::Card &card : c.sources)
            sources.push_back({at(card.root, T), card.cardName, card.subpath});
        QStringList destinations;
        for (const char *d : c.destinations)
            destinations << at(d, T);

        // Runs on the finished tree, with sources and destinations in table order, since the
        // expected messages depend on it.
        const auto r = OffloadEngine::validateBatch(sources, destinations);
        if (c.message.isEmpty()) {
            // The error is read only if the check fails, as gtest evaluates the streamed text only
            // then.
            EXPECT_TRUE(r.ok()) << r.error().message.toStdString();
        } else {
            // Must come before r.error() is read. A failing ASSERT returns from the whole test, so
            // the rows after it don't run.
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, OffloadError::Kind::invalid);
            QString expected = c.message;
            // Only a "T/" right after the full-width colon is a path: "：T/nocard" becomes "：" +
            // the temporary folder + "/nocard", while a reported subpath such as "a//b" stays as
            // it is.
            expected.replace(u"：T/"_s, u"："_s + T + u'/');
            EXPECT_EQ(r.error().message, expected);
        }
        // With a single card, validate must reach the same verdict as validateBatch. Only pass or
        // refusal is compared here, not the text; rows with no card or two cards have no such
        // counterpart.
        if (sources.size() == 1) {
            const auto one = OffloadEngine::validate(sources[0], destinations);
            EXPECT_EQ(one.ok(), r.ok());
        }
    }
}

TEST(Preflight, ReadOnlyDestinationRefused)
{
    QTemporaryDir tmp;
    const QString card = tmp.path() + u"/card"_s, ro = tmp.path() + u"/ro"_s;
    ASSERT_TRUE(QDir().mkpath(card) && QDir().mkpath(ro));
    // Mounting needs privileges, and a process that has them can usually write past permission
    // bits, so the folder is made unwritable by a read-only mount instead.
    if (::mount("tmpfs", QFile::encodeName(ro).constData(), "tmpfs", MS_RDONLY, "size=1m") != 0)
        GTEST_SKIP() << "can't mount a read-only tmpfs here: " << strerror(errno);
    // The verdict is taken while the mount is up, and the unmount comes before any ASSERT: a
    // failing one would return and leave the mount in the way of removing the temporary folder.
    // MNT_DETACH takes it down even if it is still busy.
    const auto r = OffloadEngine::validate({card, u"A001"_s, {}}, {ro});
    ::umount2(QFile::encodeName(ro).constData(), MNT_DETACH);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, u"目的地不可写："_s + ro);
}

TEST(Preflight, FreeSpaceNamesTheMountHoldingTheFolder)
{
    QTemporaryDir tmp;
    QString mount = tmp.path() + u"/m"_s;
    ASSERT_TRUE(QDir().mkpath(mount));
    // The small size makes this volume's free space easy to tell from that of the disk beneath it.
    if (::mount("tmpfs", QFile::encodeName(mount).constData(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "can't mount a tmpfs here: " << strerror(errno);
    ASSERT_TRUE(QDir().mkpath(mount + u"/a/b"_s));
    // Two folders below the mount point, so the answer has to name the mount and not just repeat
    // the path it was given.
    const auto inside = OffloadEngine::freeSpace(mount + u"/a/b"_s);
    // Nothing exists at this path; the expected answer is the path itself as the volume, with zero
    // bytes free.
    const auto missing = OffloadEngine::freeSpace(tmp.path() + u"/nothing/here"_s);
    ::umount2(QFile::encodeName(mount).constData(), MNT_DETACH);

    EXPECT_EQ(inside.volume, mount);
    // Between 7 and 8 MiB: the upper bound shows that the tmpfs was measured and not the disk
    // around it, the lower one leaves room for what the tmpfs itself uses.
    EXPECT_GT(inside.free, 7 * 1024 * 1024);
    EXPECT_LE(inside.free, 8 * 1024 * 1024);
    EXPECT_EQ(missing.volume, tmp.path() + u"/nothing/here"_s);
    EXPECT_EQ(missing.free, 0);
}

// One folder under two paths (a bind mount): judged by the folder itself, not by its path. The
// card's own parent given as a destination is refused, the run writes nothing into the card,
// and a destination given once more through another mount is a repeated destination.
TEST(Preflight, FoldersReachedThroughABindMountAreJudgedByIdentity)
{
    QTemporaryDir tmp;
    const QString parent = tmp.path() + u"/cards"_s, card = parent + u"/A001"_s, bound = tmp.path() + u"/bound"_s;
    const QString dest = tmp.path() + u"/dest"_s, destAgain = tmp.path() + u"/destAgain"_s;
    ASSERT_TRUE(QDir().mkpath(card) && QDir().mkpath(bound) && QDir().mkpath(dest) && QDir().mkpath(destAgain));
    QFile clip(card + u"/clip.MOV"_s);
    // These four bytes are the card's whole content, which the listing at the end relies on.
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly) && clip.write("clip") == 4);
    clip.close();
    // Makes cards/A001 reachable as bound/A001 too. Card A001 backed up to bound would go to
    // bound/A001, the card itself, though neither path is a prefix of the other.
    if (::mount(QFile::encodeName(parent).constData(), QFile::encodeName(bound).constData(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "can't bind-mount here: " << strerror(errno);
    // Skipping returns at once, so the first bind mount has to be undone here.
    if (::mount(QFile::encodeName(dest).constData(), QFile::encodeName(destAgain).constData(), nullptr, MS_BIND, nullptr) != 0) {
        ::umount2(QFile::encodeName(bound).constData(), MNT_DETACH);
        GTEST_SKIP() << "can't bind-mount here: " << strerror(errno);
    }
    const auto intoCard = OffloadEngine::validate({card, u"A001"_s, {}}, {bound});
    const auto twice = OffloadEngine::validate({card, u"A001"_s, {}}, {dest, destAgain});
    OffloadEngine engine;
    // Calls run directly with the refused pair, to show that it makes the check itself and doesn't
    // count on the caller having called validate.
    const auto ran = engine.run({card, u"A001"_s, {}}, {bound}, {}, OffloadOptions(false, {}, ManifestFormat::mhl11, std::nullopt));
    // Hidden entries are included, so even a dot file left by the run would show up.
    const QStringList onCard = QDir(card).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ::umount2(QFile::encodeName(bound).constData(), MNT_DETACH);
    ::umount2(QFile::encodeName(destAgain).constData(), MNT_DETACH);

    ASSERT_FALSE(intoCard.ok());
    // The message gives the path through the mount the user chose, not the card's own path.
    EXPECT_EQ(intoCard.error().message, u"“A001” 的备份文件夹会和源素材卡重叠："_s + bound + u"/A001"_s);
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().message, u"目的地重复："_s + destAgain);
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error(), intoCard.error());
    EXPECT_EQ(onCard, QStringList{u"clip.MOV"_s});
}

TEST(Preflight, PathKeysFoldCaseAndCompositionAndOverlapOnlyAtFolderBounds)
{
    // The two paths differ in the case of "Vol", in the case of the last folder and in how its
    // accent is composed; the keys must still be equal.
    EXPECT_EQ(OffloadEngine::pathKey(u"/Vol/"_s + kDecomposed), OffloadEngine::pathKey(u"/vol/"_s + kComposed.toUpper()));
    struct Overlap {
        const char *a, *b;
        bool overlap;
    };
    // Overlap holds in both directions and for equal keys. "/d/a0012" begins with "/d/a001" but is
    // another folder, so a bare prefix test would be wrong. "/" and "/d/" already end in a slash:
    // adding one more would give "//", which "/d" doesn't begin with.
    const Overlap table[] = {
        {"/d/a001", "/d/a001", true},     {"/d/a001", "/d/a001/x", true}, {"/d/a001/x", "/d/a001", true},
        {"/d/a001", "/d/a0012", false},   {"/", "/d", true},              {"/d/", "/d/x", true},
        {"/d/a", "/e/a", false},
    };
    for (const Overlap &o : table) {
        SCOPED_TRACE(std::string(o.a) + " vs " + o.b);
        // The strings go in as finished keys, without pathKey, so this tests the comparison alone.
        EXPECT_EQ(OffloadEngine::keysOverlap(QString::fromUtf8(o.a), QString::fromUtf8(o.b)), o.overlap);
    }
}

} // namespace

// A drive hidden under a tmpfs mounted over its parent: a copy into the drive's folder would land
// in memory on the cover. Refused, saying so, whichever the mount table lists first: a cover
// mounted there lists after the drive, one moved there (mount --move) keeps its earlier place.
TEST(Preflight, ADestinationOnADriveCoveredFromAboveIsRefusedInAnyOrder)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    // Each round builds its own folders, drive and cover; only the way the cover gets over the
    // parent differs.
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved over the parent" : "mounted over the parent");
        QTemporaryDir tmp;
        const QString card = tmp.path() + u"/card"_s, parent = tmp.path() + u"/parent"_s, at = parent + u"/drive"_s;
        const QString staging = tmp.path() + u"/staging"_s;
        ASSERT_TRUE(QDir().mkpath(card) && QDir().mkpath(at) && QDir().mkpath(staging));
        QFile clip(card + u"/clip.MOV"_s);
        ASSERT_TRUE(clip.open(QIODevice::WriteOnly) && clip.write("clip") == 4);
        clip.close();
        // Declared after tmp and before the uncover guard. Destruction runs in reverse, so the
        // cover comes off first, then the drive object goes, and the temporary folder is removed
        // last.
        LoopVolume drive(LoopVolume::Kind::ext4);
        ASSERT_TRUE(drive.ok() && drive.mount(at)) << drive.error().toStdString();
        // The same path before the cover is on: without this, a pathCovered that returned true for
        // everything would pass the check further down.
        EXPECT_FALSE(pathCovered(at));
        // The cover holds a folder of the drive's name, so the path is still there to write to.
        const QString coverAt = moved ? staging : parent;
        ASSERT_EQ(runTool(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=8m"_s, u"zelk-cover"_s, coverAt}).exitCode, 0);
        // Runs however the round ends, including the return from a failing ASSERT. The lazy
        // unmount works even if something still has the cover open.
        const auto uncover = qScopeGuard([&] { runTool(u"umount"_s, {u"-l"_s, parent}); });
        // Written onto the cover, not the drive's parent: in the first round the path already
        // resolves to the tmpfs, in the second the folder travels along with the move.
        ASSERT_TRUE(QDir().mkpath(coverAt + u"/drive"_s));
        if (moved) {
            ASSERT_EQ(runTool(u"mount"_s, {u"--move"_s, staging, parent}).exitCode, 0);
        }

        EXPECT_TRUE(pathCovered(at));
        // The folder exists and can be written to, so the cover is the only thing here to refuse.
        const auto checked = OffloadEngine::validate({card, u"A001"_s, {}}, {at});
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error().message, u"目的地所在的盘已被另一个挂载盖住："_s + at);
        OffloadEngine engine;
        // As with the bind mount, run has to refuse by itself and with the same error.
        const auto ran = engine.run({card, u"A001"_s, {}}, {at}, {}, OffloadOptions(false, {}, ManifestFormat::mhl11, std::nullopt));
        ASSERT_FALSE(ran.ok());
        EXPECT_EQ(ran.error(), checked.error());
        // The path now leads to the folder on the cover, where a wrongly allowed copy would have
        // landed, so it must still be empty.
        EXPECT_EQ(QDir(at).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}
