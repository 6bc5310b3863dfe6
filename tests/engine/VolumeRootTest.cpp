/*
 * Runs VolumeRoot against real directories, loop-mounted volumes and tmpfs mounts. The tests
 * record a folder with makeRoot, change what lies at its path (delete, unmount, remount, reformat,
 * mount over it), then compare the result of check() or withBackupFolder(), flattened to one line
 * by outcome(), with the exact text expected. The point throughout is which of two errors comes
 * back: Disconnected for a folder that has gone or was replaced, OffloadError for one that can't
 * be used for another reason. Parts that need root or a loop volume skip instead of failing, and a
 * skip ends the whole test, including the loop rounds still to come.
 */
#include "VolumeRoot.h"
#include "ChildProcess.h"
#include "LoopVolume.h"
#include "QtTestValues.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Follows directly after the volume's name, hence the leading space: "Shuttle" + kGone is the full
// reason.
const QString kGone = QStringLiteral(" 断开了，重新接上会自动继续");
// Goes before the folder path, which the message repeats exactly as the caller passed it.
const QString kUnavailable = QStringLiteral("备份目录不可用或已被更换：");

// "ok", "disconnected: <reason>" or "invalid: <message>": one comparable line per outcome.
QString outcome(const Result<void, EngineError> &r)
{
    if (r)
        return QStringLiteral("ok");
    if (const auto *d = std::get_if<Disconnected>(&r.error()))
        return QStringLiteral("disconnected: ") + d->reason;
    // std::get throws when the variant holds something else, so a further alternative in
    // EngineError would need its own branch above this line.
    return QStringLiteral("invalid: ") + std::get<OffloadError>(r.error()).message;
}

// The body ignores the descriptor, so the outcome depends only on whether the folder could be
// reached or made.
QString openFolder(const VolumeRoot &root, const QString &folder, bool create)
{
    return outcome(root.withBackupFolder(folder, create, [](int) {}));
}

// A failed open is reported with EXPECT because ASSERT can't be used in a function that returns a
// value. The test then goes on with a default-constructed root, so failures after this one may
// only be its consequence.
VolumeRoot makeRoot(const QString &path, const QString &name)
{
    auto root = VolumeRoot::open(path, name);
    EXPECT_TRUE(root) << (root ? "" : root.error().message.toStdString());
    return root ? *root : VolumeRoot{};
}

// QDir::System is needed because the links of pipes and sockets point at no existing file, and
// QDir leaves such entries out otherwise. Listing the directory opens a descriptor itself, so the
// number is only good for comparing two calls.
int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::Dirs).size()); }

// Follows links, so a link yields the inode of its target. 0 stands for a path that can't be
// reached.
ino_t inodeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Needs root. True only if mount ran and exited with 0.
bool mountTmpfs(const QString &at)
{
    return executeChild(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                       QStringLiteral("size=1m"), QStringLiteral("tmpfs"), at}) == 0;
}
// The lazy form detaches the mount from the tree even while something still uses it. The exit code
// is dropped because this also serves as cleanup.
void unmountLazily(const QString &at) { executeChild(QStringLiteral("umount"), {QStringLiteral("-l"), at}); }

// Makes the kernel forget every unused inode, as memory pressure does during a long copy.
bool dropInodeCaches()
{
    ::sync();
    // Writing 2 frees cached directory entries and inodes but not file contents. Only clean
    // objects can be dropped, which is why the sync comes first. Without root the open fails, and
    // the caller can skip on the false returned.
    QFile f(QStringLiteral("/proc/sys/vm/drop_caches"));
    return f.open(QIODevice::WriteOnly) && f.write("2\n") == 2;
}

// Read calls this process has made so far.
qint64 readCalls()
{
    // Takes the number after the seven characters of "syscr: ", so "syscr: 123" gives 123. If the
    // file can't be read or has no such line the result is -1, which can't be mistaken for a real
    // count.
    for (const QByteArray &line : readFile(QStringLiteral("/proc/self/io")).split('\n'))
        if (line.startsWith("syscr: "))
            return line.mid(7).toLongLong();
    return -1;
}

} // namespace

// Opening through a link must record the folder behind it, so the inode is compared with that of
// CARD itself.
TEST(VolumeRoot, RecordsFoldersOnlyAndFollowsALinkToTheCard)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("CARD")));
    ASSERT_TRUE(QFile::link(tmp.filePath(QStringLiteral("CARD")), tmp.filePath(QStringLiteral("card-link"))));
    QFile(tmp.filePath(QStringLiteral("file"))).open(QIODevice::WriteOnly);

    const VolumeRoot viaLink = makeRoot(tmp.filePath(QStringLiteral("card-link")), QStringLiteral("源素材卡“A001”"));
    EXPECT_EQ(viaLink.inode, inodeOf(tmp.filePath(QStringLiteral("CARD"))));
    EXPECT_EQ(viaLink.name, QStringLiteral("源素材卡“A001”"));
    EXPECT_EQ(outcome(viaLink.check()), QStringLiteral("ok"));

    // The three ways a path can be unusable: it exists but is no folder, it doesn't exist, or it
    // is empty. For the empty one path is a null QString, so the expected message ends right after
    // its colon.
    for (const char *bad : {"file", "missing", ""}) {
        SCOPED_TRACE(bad);
        const QString path = *bad ? tmp.filePath(QString::fromLatin1(bad)) : QString();
        auto root = VolumeRoot::open(path, QStringLiteral("源素材卡"));
        ASSERT_FALSE(root);
        EXPECT_EQ(root.error().kind, OffloadError::Kind::invalid);
        EXPECT_EQ(root.error().message, QStringLiteral("无法检查源素材卡：") + path);
    }
}

// One recorded root is checked against a series of things placed at the same path. The root isn't
// opened again in between, so each answer compares the present state with what was recorded at the
// start.
TEST(VolumeRoot, CheckTellsAGoneOrReplacedFolderFromAnUnreachableOne)
{
    QTemporaryDir tmp;
    const QString dest = tmp.filePath(QStringLiteral("Shuttle"));
    ASSERT_TRUE(QDir().mkpath(dest));
    const VolumeRoot root = makeRoot(dest, QStringLiteral("Shuttle"));
    const QString gone = QStringLiteral("disconnected: Shuttle") + kGone;

    ASSERT_TRUE(QDir(dest).removeRecursively());
    EXPECT_EQ(outcome(root.check()), gone) << "missing";
    ASSERT_TRUE(QDir().mkpath(dest));
    // ext4 tends to give the new folder the freed inode number: only its creation time differs.
    EXPECT_EQ(outcome(root.check()), gone) << "made again under the same path";
    ASSERT_TRUE(QDir(dest).removeRecursively());
    QFile(dest).open(QIODevice::WriteOnly);
    EXPECT_EQ(outcome(root.check()), gone) << "now a file";
    // The file has to go first, because QFile::link doesn't replace an existing name.
    ASSERT_TRUE(QFile::remove(dest));
    // A link loop is no sign of a pulled drive: the folder can't be reached for another reason.
    ASSERT_TRUE(QFile::link(dest, dest));
    // Resolving a link that points to itself fails with ELOOP, not with ENOENT as a missing folder
    // does, and the error text for it is part of the message.
    EXPECT_EQ(outcome(root.check()), QStringLiteral("invalid: 无法访问Shuttle：符号链接层数太多或指回自己"));
}

TEST(VolumeRoot, FollowsTheVolumeAcrossReplugAndRefusesASwappedOne)
{
    for (auto kind : {LoopVolume::Kind::ext4, LoopVolume::Kind::vfat, LoopVolume::Kind::exfat}) {
        SCOPED_TRACE(LoopVolume::kindName(kind));
        QString why;
        // Skipping returns from the test, so the first kind that isn't available also keeps the
        // kinds after it from running.
        if (!LoopVolume::available(kind, &why))
            GTEST_SKIP() << why.toStdString();
        LoopVolume vol(kind);
        ASSERT_TRUE(vol.ok() && vol.mount()) << vol.error().toStdString();
        // The folder lies on the volume, not in the directory it is mounted on, so it vanishes
        // from this path with the unmount.
        const QString dest = vol.mountPoint() + QStringLiteral("/Backup");
        ASSERT_TRUE(QDir().mkpath(dest));
        const VolumeRoot root = makeRoot(dest, QStringLiteral("Backup"));
        // The steps below rely on the volume being recognised by its UUID, so a root recorded
        // without one would make them meaningless.
        ASSERT_TRUE(root.uuid);
        const QString gone = QStringLiteral("disconnected: Backup") + kGone;

        ASSERT_TRUE(vol.unmount());
        EXPECT_EQ(outcome(root.check()), gone) << "unplugged";
        // Creation is asked for on purpose: without the identity check, Backup/Day1 would be made
        // on the disk that holds the mount point. The next line shows that not even the parent was
        // made.
        EXPECT_EQ(openFolder(root, dest + QStringLiteral("/Day1"), true), gone) << "nothing is made on the empty mount point";
        EXPECT_FALSE(QFileInfo::exists(dest));

        // Back on another device number: the UUID, not the number, proves the volume.
        ASSERT_TRUE(vol.mount({}, true)) << vol.error().toStdString();
        // Makes sure the number really changed. With the same number, the "ok" below would not
        // show that the UUID decides.
        EXPECT_NE(vol.deviceNumber(), root.device);
        EXPECT_EQ(outcome(root.check()), QStringLiteral("ok"));

        // Plugged in elsewhere, it is still the same folder of the same volume.
        QTemporaryDir elsewhere;
        ASSERT_TRUE(vol.mount(elsewhere.path()));
        const VolumeRoot moved = makeRoot(elsewhere.path() + QStringLiteral("/Backup"), QStringLiteral("Backup"));
        // UUID and inode match although the path differs, so the two roots describe the same
        // folder.
        EXPECT_EQ(moved.uuid, root.uuid);
        EXPECT_EQ(moved.inode, root.inode);
        // A matching volume mounted somewhere else isn't enough: check() looks at the recorded
        // path and finds nothing of this volume there.
        EXPECT_EQ(outcome(root.check()), gone) << "not at its own path";

        // Another card in the same slot: formatted again, same folder name made again.
        ASSERT_TRUE(vol.reformat()) << vol.error().toStdString();
        ASSERT_TRUE(vol.mount()) << vol.error().toStdString();
        // Gives the new volume the same path as the old one, so the refusal can't come from a
        // missing folder.
        ASSERT_TRUE(QDir().mkpath(dest));
        EXPECT_EQ(outcome(root.check()), gone) << "swapped volume";
        EXPECT_EQ(openFolder(root, dest + QStringLiteral("/Day1"), true), gone);
        // The refusal has to come before any folder is made, or a backup would start on the wrong
        // card.
        EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/Day1")));
    }
}

// Killing the daemon leaves the mount in place but with nobody to answer for it, so calls on it
// fail with ENOTCONN, not ENOENT. That must count as a disconnected volume too.
TEST(VolumeRoot, AFuseVolumeWhoseDaemonDiedIsGone)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume vol(LoopVolume::Kind::exfat);
    ASSERT_TRUE(vol.ok() && vol.mount()) << vol.error().toStdString();
    ASSERT_TRUE(QDir().mkpath(vol.mountPoint() + QStringLiteral("/Backup")));
    const VolumeRoot root = makeRoot(vol.mountPoint() + QStringLiteral("/Backup"), QStringLiteral("Backup"));
    // Guards the kill below: a pid of 0 or less would signal a whole process group or more.
    ASSERT_GT(vol.daemonPid(), 0);
    ASSERT_EQ(::kill(pid_t(vol.daemonPid()), SIGKILL), 0);
    // Cached attributes keep answering for up to a second.
    for (int i = 0; i < 300 && ::access(QFile::encodeName(vol.mountPoint()).constData(), F_OK) == 0; ++i)
        ::usleep(10000);
    // Reads the errno left by the access() call that ended the loop, so no other call may be put
    // in between. The loop waits at most 300 rounds of 10 ms, about 3 s.
    EXPECT_EQ(errno, ENOTCONN);
    EXPECT_EQ(outcome(root.check()), QStringLiteral("disconnected: Backup") + kGone);
}

TEST(VolumeRoot, AVolumeWithoutUuidMustComeBackAsTheSameFolderOnItsOwnDevice)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting tmpfs needs root";
    // A fresh tmpfs may well get the freed device number and hand out the same inode numbers;
    // with another tmpfs holding that number it gets a different one.
    for (bool sameNumber : {true, false}) {
        SCOPED_TRACE(sameNumber ? "same device number" : "other device number");
        // The blocker is used only in the second round, where its tmpfs is there to occupy the
        // device number that was freed.
        QTemporaryDir tmp, blocker;
        ASSERT_TRUE(mountTmpfs(tmp.path()));
        const QString dest = tmp.filePath(QStringLiteral("Backup"));
        ASSERT_TRUE(QDir().mkpath(dest));
        const VolumeRoot root = makeRoot(dest, QStringLiteral("Backup"));
        // tmpfs has no UUID, so the check has to rest on the device and on the folder itself.
        EXPECT_FALSE(root.uuid);
        EXPECT_EQ(outcome(root.check()), QStringLiteral("ok"));

        unmountLazily(tmp.path());
        // Has to happen after the unmount has freed the number and before the new mount asks for
        // one. In any other order the new tmpfs could still receive the old number.
        if (!sameNumber) {
            ASSERT_TRUE(mountTmpfs(blocker.path()));
        }
        ASSERT_TRUE(mountTmpfs(tmp.path()));
        ASSERT_TRUE(QDir().mkpath(dest));
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(dest).constData(), &st), 0);
        // The kernel picks the number, so a different one is only noted. The expectation below
        // holds either way, but the first round then no longer covers the case it is named for.
        if (sameNumber && st.st_dev != root.device) {
            std::cout << "note: the new tmpfs got another device number\n";
        }
        EXPECT_EQ(outcome(root.check()), QStringLiteral("disconnected: Backup") + kGone);
        // Must come before the end of the round: the QTemporaryDir destructor can't remove a
        // directory that is still a mount point.
        unmountLazily(tmp.path());
        if (!sameNumber)
            unmountLazily(blocker.path());
    }
}

TEST(VolumeRoot, BackupFoldersAreReachedOnlyBelowTheRoot)
{
    QTemporaryDir tmp;
    const QString dest = tmp.filePath(QStringLiteral("Shuttle"));
    ASSERT_TRUE(QDir().mkpath(dest + QStringLiteral("/Existing")));
    // Its path starts with the same characters as the root's, so a plain string prefix test would
    // take ShuttleX/Other for a folder below Shuttle.
    ASSERT_TRUE(QDir().mkpath(tmp.filePath(QStringLiteral("ShuttleX/Other"))));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath(QStringLiteral("Outside"))));
    ASSERT_TRUE(QFile::link(tmp.filePath(QStringLiteral("Outside")), dest + QStringLiteral("/Link")));
    QFile(dest + QStringLiteral("/File")).open(QIODevice::WriteOnly);

    // madePath is the folder, relative to dest, whose inode the body must see. nullptr leaves that
    // comparison out, as in the refused cases.
    struct Case { const char *name; QString folder; bool create; bool ok; const char *madePath; };
    // "//Existing/./Sub/../" comes down to Existing, and Sub need not exist for that. The cases
    // share one directory tree, so Project/Day 1/A001 is made in the first pass over the roots and
    // already there in the second.
    const Case cases[] = {
        {"made from the root down", dest + QStringLiteral("/Project/Day 1/A001"), true, true, "Project/Day 1/A001"},
        {"an existing folder counts as made", dest + QStringLiteral("/Existing"), true, true, "Existing"},
        {"an existing folder without creating", dest + QStringLiteral("/Existing"), false, true, "Existing"},
        {"redundant separators and dots", dest + QStringLiteral("//Existing/./Sub/../"), true, true, "Existing"},
        {"missing without creating", dest + QStringLiteral("/Missing/A001"), false, false, nullptr},
        {"the root itself", dest, true, false, nullptr},
        {"outside the root", tmp.filePath(QStringLiteral("Outside/A001")), true, false, nullptr},
        {"a sibling that shares the prefix", tmp.filePath(QStringLiteral("ShuttleX/Other")), false, false, nullptr},
        {"climbing out", dest + QStringLiteral("/../Outside"), true, false, nullptr},
        {"through a link", dest + QStringLiteral("/Link/A001"), true, false, nullptr},
        {"a link as the folder", dest + QStringLiteral("/Link"), false, false, nullptr},
        {"through a file", dest + QStringLiteral("/File/A001"), true, false, nullptr},
    };
    // A root given with a trailing slash must behave exactly like one without.
    for (const QString &rootPath : {dest, dest + u'/'}) {
        const VolumeRoot root = makeRoot(rootPath, QStringLiteral("Shuttle"));
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / root " + rootPath.toStdString());
            // Taken before the call and compared after it, so a descriptor left open on a refused
            // path shows up as well as one left open after success.
            const int fdsBefore = openDescriptors();
            ino_t seen = 0;
            // Looks at the descriptor, not at a path, to prove that the folder handed to the body
            // is the one that was asked for.
            const auto r = root.withBackupFolder(c.folder, c.create, [&](int fd) {
                struct stat st;
                if (::fstat(fd, &st) == 0)
                    seen = st.st_ino;
            });
            EXPECT_EQ(outcome(r), c.ok ? QStringLiteral("ok") : QStringLiteral("invalid: ") + kUnavailable + c.folder);
            if (c.madePath) {
                EXPECT_EQ(seen, inodeOf(dest + u'/' + QString::fromUtf8(c.madePath)));
            }
            EXPECT_EQ(openDescriptors(), fdsBefore) << "every descriptor is closed again";
        }
    }
    // Checked once after all cases, because Outside/A001 could have been made in two ways: by its
    // own path or through the link.
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("Outside/A001"))));
}

// Whatever the body returns, a value or an error, must come out of withBackupFolder and withRoot
// unchanged. withRoot also gives its body a device number, which has to be the recorded one.
TEST(VolumeRoot, BodyResultsAndErrorsPassThrough)
{
    QTemporaryDir tmp;
    const VolumeRoot root = makeRoot(tmp.path(), QStringLiteral("Shuttle"));
    auto value = root.withBackupFolder(tmp.filePath(QStringLiteral("A")), true,
                                       [](int fd) -> Result<int, EngineError> { return fd >= 0 ? 42 : 0; });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 42);
    auto failed = root.withRoot([](int, dev_t) -> Result<int, EngineError> {
        return fail(OffloadError::invalid(QStringLiteral("写入失败")));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(errorDescription(failed.error()), QStringLiteral("写入失败"));
    auto device = root.withRoot([&](int, dev_t d) -> Result<dev_t, EngineError> { return d; });
    ASSERT_TRUE(device);
    EXPECT_EQ(*device, root.device);
}

TEST(VolumeRoot, FolderErrorsNameTheFolderAndTheSystemText)
{
    QTemporaryDir tmp;
    const VolumeRoot root = makeRoot(tmp.path(), QStringLiteral("Shuttle"));
    // A name of 300 characters exceeds the 255 that common Linux filesystems allow. The failing
    // part is the parent, yet the message names the whole folder asked for, down to A001.
    const QString tooLong = tmp.filePath(QString(300, u'x') + QStringLiteral("/A001"));
    EXPECT_EQ(openFolder(root, tooLong, true),
              QStringLiteral("invalid: 无法创建备份目录：") + tooLong + QStringLiteral("（文件名或路径太长）"));

    // A mount point planted inside the backup path is another device: refused.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting tmpfs needs root";
    const QString planted = tmp.filePath(QStringLiteral("Project/Day1"));
    // Made on the ordinary disk first; the tmpfs then covers it, and the unmount further down
    // uncovers it again.
    ASSERT_TRUE(QDir().mkpath(planted));
    ASSERT_TRUE(mountTmpfs(planted));
    EXPECT_EQ(openFolder(root, planted + QStringLiteral("/A001"), true), QStringLiteral("invalid: ") + kUnavailable + planted + QStringLiteral("/A001"));
    EXPECT_EQ(openFolder(root, planted, false), QStringLiteral("invalid: ") + kUnavailable + planted);
    unmountLazily(planted);
    // The same call succeeds once the mount is gone, so it was the other device and not the folder
    // that caused the refusal.
    EXPECT_EQ(openFolder(root, planted, false), QStringLiteral("ok"));

    // A read-only volume can't take a new folder.
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume vol(LoopVolume::Kind::ext4);
    ASSERT_TRUE(vol.ok() && vol.mount()) << vol.error().toStdString();
    const VolumeRoot ro = makeRoot(vol.mountPoint(), QStringLiteral("RO"));
    // Done only after the root was recorded. The volume stays the same one, so the error expected
    // below comes from making the folder and not from the identity check.
    ASSERT_EQ(executeChild(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), vol.mountPoint()}), 0);
    const QString folder = vol.mountPoint() + QStringLiteral("/A001");
    EXPECT_EQ(openFolder(ro, folder, true), QStringLiteral("invalid: 无法创建备份目录：") + folder + QStringLiteral("（磁盘是只读的）"));
}

// A FUSE daemon numbers a folder afresh each time the kernel has forgotten it: no unplugged
// drive, for a destination or for a card below such a mount. A drive really pulled, plugged
// back or swapped is still told apart.
TEST(VolumeRoot, AFuseFolderRenumberedByItsDaemonStaysTheSameFolder)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why))
        GTEST_SKIP() << why.toStdString();
    // Tries the drop once up front, so that a lack of rights skips the test and a later failure
    // inside the loop counts as a real one.
    if (!dropInodeCaches())
        GTEST_SKIP() << "can't drop the kernel's inode cache (needs root)";
    LoopVolume vol(LoopVolume::Kind::exfat);
    ASSERT_TRUE(vol.ok() && vol.mount()) << vol.error().toStdString();
    const QString dest = vol.mountPoint() + QStringLiteral("/Backups/Day1");
    const QString card = vol.mountPoint() + QStringLiteral("/Cards/A001");
    ASSERT_TRUE(QDir().mkpath(dest) && QDir().mkpath(card));
    const VolumeRoot destRoot = makeRoot(dest, QStringLiteral("Day1"));
    const VolumeRoot cardRoot = makeRoot(card, QStringLiteral("源素材卡“A001”"));
    ASSERT_TRUE(destRoot.uuid);

    // Dropping the caches before each round gives the daemon a new chance to renumber both
    // folders, while the roots keep the numbers recorded before the loop. A001 is made in the
    // first round and found in the later ones.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(dropInodeCaches());
        EXPECT_EQ(outcome(destRoot.check()), QStringLiteral("ok")) << "round " << i;
        EXPECT_EQ(outcome(cardRoot.check()), QStringLiteral("ok")) << "round " << i;
        EXPECT_EQ(openFolder(destRoot, dest + QStringLiteral("/A001"), true), QStringLiteral("ok"));
    }
    // If the number never changed, the rounds above didn't exercise renumbering. That is the
    // daemon's choice, so it is noted and not failed.
    if (inodeOf(dest) == destRoot.inode)
        std::cout << "note: the FUSE daemon kept the folder's number\n";

    const QString gone = QStringLiteral("disconnected: Day1") + kGone;
    ASSERT_TRUE(vol.unmount());
    EXPECT_EQ(outcome(destRoot.check()), gone) << "unplugged";
    ASSERT_TRUE(vol.mount({}, true)) << vol.error().toStdString();
    // After the remount on another device number, this also lets the folder's number change, which
    // leaves the UUID as the lasting evidence.
    ASSERT_TRUE(dropInodeCaches());
    EXPECT_EQ(outcome(destRoot.check()), QStringLiteral("ok")) << "plugged back in";
    ASSERT_TRUE(vol.reformat()) << vol.error().toStdString();
    ASSERT_TRUE(vol.mount()) << vol.error().toStdString();
    // The same path exists again on the new volume, so only the volume's identity can tell the two
    // apart.
    ASSERT_TRUE(QDir().mkpath(dest));
    EXPECT_EQ(outcome(destRoot.check()), gone) << "swapped volume";
}

// The volume's identity is read from the device once per mount; a check after that reads
// nothing (no udev file, no sysfs entry, no block device), however often it runs.
TEST(VolumeRoot, ACheckReadsNoDeviceOrUdevFile)
{
    for (auto kind : {LoopVolume::Kind::ext4, LoopVolume::Kind::exfat}) {
        SCOPED_TRACE(LoopVolume::kindName(kind));
        QString why;
        if (!LoopVolume::available(kind, &why))
            GTEST_SKIP() << why.toStdString();
        if (readCalls() < 0)
            GTEST_SKIP() << "no /proc/self/io";
        LoopVolume vol(kind);
        ASSERT_TRUE(vol.ok() && vol.mount()) << vol.error().toStdString();
        const QString dest = vol.mountPoint() + QStringLiteral("/Backup");
        ASSERT_TRUE(QDir().mkpath(dest));
        const VolumeRoot root = makeRoot(dest, QStringLiteral("Backup"));
        ASSERT_TRUE(root.uuid);

        constexpr int kChecks = 1000;
        // Taken after makeRoot, so the reads that identify the volume aren't counted.
        const qint64 before = readCalls();
        int ok = 0;
        for (int i = 0; i < kChecks; ++i)
            ok += root.check() ? 1 : 0;
        // Even one read per check would bring this to 1000 or more, far above the limit of 10,
        // while the few reads of the measurement itself stay below it.
        const qint64 reads = readCalls() - before;
        EXPECT_EQ(ok, kChecks);
        // Reading /proc/self/io is itself a read or two.
        EXPECT_LT(reads, 10) << reads << " read calls for " << kChecks << " checks";
    }
}
