#include "PlatformFiles.h"
#include "ChildProcess.h"
#include "ExternalTools.h"
#include "LoopVolume.h"
#include "OrdinaryUser.h"
#include "QtTestValues.h"
#include "TestFiles.h"
#include "WaitFor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <set>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool writeSynced(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.flush())
        return false;
    return ::fsync(f.handle()) == 0;
}

// Whole content through an UncachedReader, with the given buffer and request size.
QByteArray readUncached(UncachedReader &r, std::byte *buf, size_t count)
{
    QByteArray out;
    for (;;) {
        const ssize_t n = r.read(buf, count);
        if (n < 0) {
            ADD_FAILURE() << "read: " << systemErrorText(errno).toStdString();
            return out;
        }
        if (n == 0)
            return out;
        out.append(reinterpret_cast<const char *>(buf), n);
    }
}

bool fdHasODirect(int fd)
{
    const QByteArray info = readFile(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
    for (const QByteArray &line : info.split('\n'))
        if (line.startsWith("flags:"))
            return (line.mid(6).trimmed().toUInt(nullptr, 8) & O_DIRECT) != 0;
    return false;
}

} // namespace

bool hasAsciiLetter(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128 && c.isLetter(); });
}

TEST(PlatformFiles, ErrorTextsAreChineseAloneAndErrorsAreNamedBySymbol)
{
    struct Case { int code; const char *text; const char *name; };
    const Case cases[] = {
        {ENOSPC, "磁盘空间不足", "ENOSPC"},
        {EDQUOT, "超出磁盘配额", "EDQUOT"},
        {EROFS, "磁盘是只读的", "EROFS"},
        {EACCES, "没有权限", "EACCES"},
        {ENODEV, "设备已断开", "ENODEV"},
        {EIO, "磁盘读写出错", "EIO"},
        {ENOENT, "找不到文件或文件夹", "ENOENT"},
        {ENOTDIR, "路径中有一项不是文件夹", "ENOTDIR"},
        {ELOOP, "符号链接层数太多或指回自己", "ELOOP"},
        {ENAMETOOLONG, "文件名或路径太长", "ENAMETOOLONG"},
        {ETXTBSY, "文件正被程序占用", "ETXTBSY"},
        {EXDEV, "不能跨磁盘移动", "EXDEV"},
        {EMFILE, "打开的文件太多", "EMFILE"},
        {EBADMSG, "磁盘上的数据已损坏", "EBADMSG"},
        {EUCLEAN, "磁盘的文件系统已损坏，需要检查", "EUCLEAN"},
        {EOPNOTSUPP, "不支持这项操作", "EOPNOTSUPP"},
        {ESTALE, "文件已失效（网络磁盘上的文件被换掉或磁盘重新挂载了）", "ESTALE"},
        {EMLINK, "链接或子文件夹太多", "EMLINK"},
        {ERANGE, "数值超出范围", "ERANGE"},
        {EILSEQ, "文件名含有无法识别的字符", "EILSEQ"},
        {ENOKEY, "缺少所需的密钥", "ENOKEY"},
        {9999, "未知的系统错误（错误号 9999）", "9999"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(systemErrorText(c.code), QString::fromUtf8(c.text));
        EXPECT_EQ(SysError{c.code}.text(), QString::fromUtf8(c.text));
        EXPECT_EQ(errnoName(c.code), QString::fromLatin1(c.name));
    }
}

// Whatever a call fails with, the user reads its cause in Chinese, with no word of the C
// library's English and in no locale's words but ours.
TEST(PlatformFiles, EveryErrorNumberHasChineseWordsOfItsOwn)
{
    const QByteArray oldMessages = qgetenv("LC_MESSAGES");
    qputenv("LC_MESSAGES", "de_DE.UTF-8");
    const auto restore = qScopeGuard([&] {
        if (oldMessages.isNull())
            qunsetenv("LC_MESSAGES");
        else
            qputenv("LC_MESSAGES", oldMessages);
    });
    for (int e = 1; e <= 133; ++e) {
        const char *name = strerrorname_np(e);
        if (!name)
            continue;   // the numbers Linux leaves unused (41, 58)
        SCOPED_TRACE(name);
        const QString text = systemErrorText(e);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_FALSE(hasAsciiLetter(text)) << text.toStdString();
        EXPECT_FALSE(text.startsWith(QStringLiteral("未知"))) << text.toStdString();
    }
}

// Errors as the system really gives them, by the calls and places a wrangler meets them: a
// looping link, a file in the path, a long name, a running program's file, a read-only mount,
// another disk.
TEST(PlatformFiles, RealFailuresReadTheirOwnCause)
{
    QTemporaryDir tmp;
    const QByteArray dir = QFile::encodeName(tmp.path());
    const auto at = [&](const char *name) { return dir + '/' + name; };
    ASSERT_EQ(::symlink(at("loop").constData(), at("loop").constData()), 0);
    ASSERT_TRUE(writeSynced(tmp.filePath(QStringLiteral("file")), "x"));
    ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("full/inside")));
    // A running program's file can't be opened for writing.
    const QString program = tmp.filePath(QStringLiteral("sleeper"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    ChildProcess running;
    ASSERT_TRUE(running.start(program, {QStringLiteral("30")}));
    ASSERT_TRUE(waitFor([&] { return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(running.pid())) == QFileInfo(program).canonicalFilePath(); }));

    static const auto failsWith = [](int rc) { return rc < 0 ? errno : 0; };
    struct Case { const char *name; std::function<int()> call; const char *text; };
    std::vector<Case> cases = {
        {"ELOOP", [&] { return failsWith(::open(at("loop/ZELK.json").constData(), O_RDONLY)); }, "符号链接层数太多或指回自己"},
        {"ENOTDIR", [&] { return failsWith(::mkdir(at("file/ZELK").constData(), 0700)); }, "路径中有一项不是文件夹"},
        {"ENAMETOOLONG", [&] { return failsWith(::open(at(QByteArray(300, 'a').constData()).constData(), O_RDONLY)); },
         "文件名或路径太长"},
        {"ETXTBSY", [&] { return failsWith(::open(QFile::encodeName(program).constData(), O_WRONLY)); }, "文件正被程序占用"},
        {"ENOTEMPTY", [&] { return failsWith(::rmdir(at("full").constData())); }, "文件夹不是空的"},
        {"ESPIPE", [] {
             int fds[2];
             if (::pipe(fds) != 0)
                 return 0;
             const int e = failsWith(int(::lseek(fds[0], 0, SEEK_SET)));
             ::close(fds[0]);
             ::close(fds[1]);
             return e;
         }, "无法在管道或设备中定位"},
        // A read the medium can't answer: this process's memory where nothing is mapped.
        {"EIO", [] {
             const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
             char byte;
             const int e = fd < 0 ? 0 : failsWith(int(::pread(fd, &byte, 1, 0)));
             if (fd >= 0)
                 ::close(fd);
             return e;
         }, "磁盘读写出错"},
    };
    struct stat here, shm;
    if (::stat(dir.constData(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev) {
        const QByteArray there = "/dev/shm/zelk-errors-" + QByteArray::number(::getpid());
        cases.push_back({"EXDEV", [&, there] { return failsWith(::rename(at("file").constData(), there.constData())); },
                         "不能跨磁盘移动"});
    }
    QTemporaryDir mounted;
    const QByteArray readOnly = QFile::encodeName(mounted.path());
    const bool haveMount = ::geteuid() == 0 && runTool(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", mounted.path()}).exitCode == 0;
    const auto unmount = qScopeGuard([&] {
        if (haveMount)
            runTool(QStringLiteral("umount"), {mounted.path()});
    });
    if (haveMount)
        cases.push_back({"EROFS", [&] { return failsWith(::open((readOnly + "/ZELK.json").constData(), O_WRONLY | O_CREAT, 0600)); },
                         "磁盘是只读的"});
    else
        std::cout << "[ SKIPPED  ] EROFS: needs root to mount a read-only tmpfs\n";

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int e = c.call();
        ASSERT_NE(e, 0) << "the call did not fail";
        EXPECT_EQ(errnoName(e), QString::fromLatin1(c.name));
        EXPECT_EQ(systemErrorText(e), QString::fromUtf8(c.text));
    }
}

TEST(PlatformFiles, SearchOnlyFolderDescriptorsRefuseLinksAndFiles)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("real/sub")));
    ASSERT_TRUE(QFile::link(tmp.filePath(QStringLiteral("real")), tmp.filePath(QStringLiteral("link"))));
    ASSERT_TRUE(writeSynced(tmp.filePath(QStringLiteral("file")), "x"));

    auto base = openSearchFolder(tmp.path());
    ASSERT_TRUE(base);
    EXPECT_TRUE(openSearchFolderAt(base->get(), QStringLiteral("real")));
    for (const char *refused : {"link", "file", "missing"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(openSearchFolderAt(base->get(), QString::fromLatin1(refused)));
        EXPECT_FALSE(openReadableFolderAt(base->get(), QString::fromLatin1(refused)));
    }
    // The path form follows links: a card reached through a link can be opened.
    EXPECT_TRUE(openSearchFolder(tmp.filePath(QStringLiteral("link/sub"))));
    // A readable descriptor of "." below a search-only one serves fdopendir, fsync and flock.
    auto readable = openReadableFolderAt(base->get(), QStringLiteral("."));
    ASSERT_TRUE(readable);
    EXPECT_EQ(::fsync(readable->get()), 0);
    EXPECT_TRUE(fullFlush(base->get()));
}

// The rename that never replaces, on the host filesystem and on the FUSE volumes where the
// kernel refuses RENAME_NOREPLACE and hard links, so the fallbacks carry it.
class RenameNoReplace : public ::testing::TestWithParam<const char *> {};

TEST_P(RenameNoReplace, MovesWhenFreeAndNeverReplaces)
{
    const QString kind = QString::fromLatin1(GetParam());
    QTemporaryDir tmp;
    std::unique_ptr<LoopVolume> vol;
    QString dir = tmp.path();
    if (kind != u"host") {
        const auto k = kind == u"ext4" ? LoopVolume::Kind::ext4 : kind == u"vfat" ? LoopVolume::Kind::vfat : LoopVolume::Kind::exfat;
        QString why;
        if (!LoopVolume::available(k, &why))
            GTEST_SKIP() << why.toStdString();
        vol = std::make_unique<LoopVolume>(k);
        ASSERT_TRUE(vol->ok() && vol->mount()) << vol->error().toStdString();
        dir = vol->mountPoint();
    }
    auto fd = openSearchFolder(dir);
    ASSERT_TRUE(fd);
    const int d = fd->get();

    ASSERT_TRUE(writeSynced(dir + QStringLiteral("/a.tmp"), "new"));
    ASSERT_TRUE(renameNoReplace(d, QStringLiteral("a.tmp"), QStringLiteral("a.mov")));
    EXPECT_EQ(readFile(dir + QStringLiteral("/a.mov")), QByteArray("new"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.mov")});

    ASSERT_TRUE(writeSynced(dir + QStringLiteral("/b.tmp"), "intruder"));
    auto clash = renameNoReplace(d, QStringLiteral("b.tmp"), QStringLiteral("a.mov"));
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().code, EEXIST);
    EXPECT_EQ(readFile(dir + QStringLiteral("/a.mov")), QByteArray("new"));
    EXPECT_EQ(readFile(dir + QStringLiteral("/b.tmp")), QByteArray("intruder"));

    // Many writers race for one name: exactly one wins, nobody's copy is replaced.
    constexpr int kWriters = 8;
    for (int i = 0; i < kWriters; ++i)
        ASSERT_TRUE(writeSynced(dir + QStringLiteral("/r%1.tmp").arg(i), QByteArray::number(i)));
    std::atomic<int> wins{0}, exists{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i)
        threads.emplace_back([&, i] {
            auto r = renameNoReplace(d, QStringLiteral("r%1.tmp").arg(i), QStringLiteral("race.mov"));
            if (r)
                ++wins;
            else if (r.error().code == EEXIST)
                ++exists;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(exists.load(), kWriters - 1);
    const QByteArray winner = readFile(dir + QStringLiteral("/race.mov"));
    ASSERT_FALSE(winner.isEmpty());
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/r%1.tmp").arg(winner.toInt())));
    EXPECT_EQ(QDir(dir).entryList({QStringLiteral("r*.tmp")}, QDir::Files).size(), kWriters - 1);
    // The path form, as the proxies use it, works the same from any working folder.
    ASSERT_TRUE(writeSynced(dir + QStringLiteral("/p.tmp"), "proxy"));
    ASSERT_TRUE(renameNoReplace(AT_FDCWD, dir + QStringLiteral("/p.tmp"), AT_FDCWD, dir + QStringLiteral("/p.mov")));
    EXPECT_EQ(readFile(dir + QStringLiteral("/p.mov")), QByteArray("proxy"));
    // Claim records of the placeholder way never outlive the call, won or lost.
    EXPECT_TRUE(QDir(dir).entryList({QStringLiteral(".qor-claim-*")}, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QDir().entryList({QStringLiteral(".qor-claim-*")}, QDir::Files | QDir::Hidden).isEmpty());
}

// A process killed between the placeholder and the rename leaves an empty file under the final
// name and its claim record: recovery removes exactly that placeholder and nothing else.
TEST(PlatformFiles, InterruptedPlaceholderIsRemovedOnlyWhereItsRecordNamesAnEmptyFile)
{
    QTemporaryDir tmp;
    QDir(tmp.path()).mkdir(QStringLiteral("card"));
    const QString dir = tmp.filePath(QStringLiteral("card"));
    auto record = [&](const char *name, const QByteArray &target) {
        writeFile(dir + u'/' + QLatin1String(kClaimRecordPrefix) + QLatin1String(name) + QLatin1String(kClaimRecordSuffix), target);
        return QLatin1String(kClaimRecordPrefix) + QLatin1String(name) + QLatin1String(kClaimRecordSuffix);
    };
    writeFile(dir + QStringLiteral("/placeholder.mov"), {});
    writeFile(dir + QStringLiteral("/published.mov"), "verified copy");
    writeFile(dir + QStringLiteral("/empty-target.txt"), {});
    ASSERT_EQ(::symlink("empty-target.txt", QFile::encodeName(dir + QStringLiteral("/link.mov")).constData()), 0);
    writeFile(tmp.filePath(QStringLiteral("outside.mov")), {});
    QDir(dir).mkdir(QStringLiteral("folder.mov"));

    struct Case { const char *record; QByteArray target; const char *file; bool removed; };
    const Case cases[] = {
        {"a", "placeholder.mov", "placeholder.mov", true},
        {"b", "published.mov", "published.mov", false},   // the rename happened: a real copy
        {"c", "link.mov", "link.mov", false},
        {"d", "../outside.mov", "../outside.mov", false},
        {"e", "folder.mov", "folder.mov", false},
        {"f", "", "empty-target.txt", false},
    };
    auto fd = openSearchFolder(dir);
    ASSERT_TRUE(fd);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        const QString name = record(c.record, c.target);
        EXPECT_TRUE(isClaimRecordName(name));
        recoverInterruptedClaim(fd->get(), name);
        EXPECT_FALSE(QFileInfo::exists(dir + u'/' + name));
        EXPECT_EQ(!QFileInfo(dir + u'/' + QLatin1String(c.file)).exists() && !QFileInfo(dir + u'/' + QLatin1String(c.file)).isSymLink(),
                  c.removed);
    }
    EXPECT_EQ(readFile(dir + QStringLiteral("/published.mov")), QByteArray("verified copy"));
    EXPECT_FALSE(isClaimRecordName(QStringLiteral(".qor-1A2B3C4D-17.qor-partial")));
}

INSTANTIATE_TEST_SUITE_P(Filesystems, RenameNoReplace, ::testing::Values("host", "ext4", "vfat", "exfat"));

TEST(PlatformFiles, FuseCardVolumesReallyLackNoReplaceRenameAndHardLinks)
{
    // What the fallbacks above stand in for; if this ever passes natively the test says so.
    for (auto kind : {LoopVolume::Kind::vfat, LoopVolume::Kind::exfat}) {
        SCOPED_TRACE(LoopVolume::kindName(kind));
        QString why;
        if (!LoopVolume::available(kind, &why))
            GTEST_SKIP() << why.toStdString();
        LoopVolume vol(kind);
        ASSERT_TRUE(vol.ok() && vol.mount()) << vol.error().toStdString();
        const QByteArray a = QFile::encodeName(vol.mountPoint() + QStringLiteral("/a"));
        const QByteArray b = QFile::encodeName(vol.mountPoint() + QStringLiteral("/b"));
        ASSERT_TRUE(writeSynced(QString::fromUtf8(a), "x"));
        EXPECT_NE(::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE), 0);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_NE(::link(a.constData(), b.constData()), 0);
    }
}

TEST(PlatformFiles, UncachedReaderReturnsTheWholeFileWhateverTheRequests)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("clip.bin"));
    const QByteArray data = randomBytes(3 * 65536 + 1234, 7);
    ASSERT_TRUE(writeSynced(path, data));

    struct Case { const char *name; size_t count; size_t offset; bool staysDirect; };
    const Case cases[] = {
        {"aligned 64 KiB", 65536, 0, true},
        {"aligned 4 KiB", 4096, 0, true},
        {"odd size", 5000, 0, true},          // rounded down to whole blocks
        {"unaligned buffer", 65536, 1, false},
        {"tiny requests", 100, 0, false},
    };
    AlignedBuffer buf(65536 + 4096, UncachedReader::kAlignment);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = UncachedReader::open(path);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->direct());
        EXPECT_EQ(readUncached(*r, buf.data() + c.offset, c.count), data);
        EXPECT_EQ(r->direct(), c.staysDirect);
        EXPECT_EQ(fdHasODirect(r->fd()), c.staysDirect);
    }
    // Empty file, and a descriptor the caller opened itself (the copy's source).
    ASSERT_TRUE(writeSynced(tmp.filePath(QStringLiteral("empty")), {}));
    auto empty = UncachedReader::open(tmp.filePath(QStringLiteral("empty")));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->read(buf.data(), 65536), 0);
    UniqueFd own(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(own);
    auto adopted = UncachedReader::adopt(std::move(own));
    EXPECT_TRUE(adopted.direct());
    EXPECT_TRUE(fdHasODirect(adopted.fd()));
    EXPECT_EQ(readUncached(adopted, buf.data(), 65536), data);
    // A link is not followed to a file somewhere else.
    ASSERT_TRUE(QFile::link(path, tmp.filePath(QStringLiteral("link"))));
    auto link = UncachedReader::open(tmp.filePath(QStringLiteral("link")));
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().code, ELOOP);
}

TEST(PlatformFiles, UncachedReaderLeavesNothingInThePageCache)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("clip.bin"));
    ASSERT_TRUE(writeSynced(path, randomBytes(1 << 20, 3)));
    ASSERT_GT(residentPages(path), 0) << "freshly written pages should be cached";

    AlignedBuffer buf(1 << 16, UncachedReader::kAlignment);
    for (size_t offset : {size_t(0), size_t(1)}) {   // O_DIRECT, then the dropped-cache fallback
        SCOPED_TRACE(offset ? "buffered" : "direct");
        auto r = UncachedReader::open(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(residentPages(path), 0) << "opening drops the cached pages";
        EXPECT_EQ(readUncached(*r, buf.data() + offset, (1 << 16) - 4096).size(), 1 << 20);
        EXPECT_EQ(r->direct(), offset == 0);
        EXPECT_EQ(residentPages(path), 0) << "reading leaves none behind";
    }
}

// The drive's bytes change behind the filesystem's back while old bytes sit in a cache (the
// file's pages for ext4; the device's pages that the FUSE daemon reads through for FAT and
// exFAT): the read-back must show what the drive holds, in both of its modes.
TEST(PlatformFiles, UncachedReaderSeesTheDriveNotTheCache)
{
    for (auto kind : {LoopVolume::Kind::ext4, LoopVolume::Kind::vfat, LoopVolume::Kind::exfat}) {
        SCOPED_TRACE(LoopVolume::kindName(kind));
        QString why;
        if (!LoopVolume::available(kind, &why)) {
            std::cout << "[  SKIPPED ] " << why.toStdString() << '\n';
            continue;
        }
        LoopVolume vol(kind);
        ASSERT_TRUE(vol.ok() && vol.mount()) << vol.error().toStdString();
        for (size_t offset : {size_t(0), size_t(1)}) {
            SCOPED_TRACE(offset ? "buffered" : "direct");
            const QString path = vol.mountPoint() + QStringLiteral("/A00%1.MOV").arg(offset);
            const QByteArray original = randomBytes(65536, 11 + quint32(offset));
            ASSERT_TRUE(writeSynced(path, original));
            ASSERT_EQ(readFile(path), original);
            AlignedBuffer buf(65536 + 4096, UncachedReader::kAlignment);
            {
                // fusefat's fsync stops at the device's cache; the reader takes it to the medium.
                auto first = UncachedReader::open(path);
                ASSERT_TRUE(first);
                ASSERT_EQ(readUncached(*first, buf.data(), 65536), original);
            }
            ASSERT_EQ(readFile(path), original);
            const qint64 where = vol.findOnMedium(original.left(4096));
            ASSERT_GE(where, 0) << "the file's bytes should be on the medium";

            // Flip the first bytes on the medium.
            const QByteArray flipped = QByteArray(16, char(offset ? 0x5a : 0xa5));
            ASSERT_TRUE(vol.writeOnMedium(where, flipped)) << vol.error().toStdString();
            // The premise: a cache still holds the old bytes.
            if (kind == LoopVolume::Kind::ext4) {
                EXPECT_EQ(readFile(path), original);
            } else {
                QFile dev(vol.devicePath());
                ASSERT_TRUE(dev.open(QIODevice::ReadOnly));
                ASSERT_TRUE(dev.seek(where));
                EXPECT_EQ(dev.read(16), original.left(16));
            }

            auto r = UncachedReader::open(path);
            ASSERT_TRUE(r);
            const QByteArray back = readUncached(*r, buf.data() + offset, 65536 - (offset ? 4096 : 0));
            EXPECT_EQ(r->direct(), offset == 0);
            EXPECT_EQ(back.left(16), flipped);
            EXPECT_EQ(back.mid(16), original.mid(16));
        }
    }
}

TEST(PlatformFiles, FolderLockExcludesOtherHoldersUntilReleased)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("ascmhl")));
    ASSERT_TRUE(QFile::link(tmp.filePath(QStringLiteral("ascmhl")), tmp.filePath(QStringLiteral("link"))));
    auto base = openSearchFolder(tmp.path());
    ASSERT_TRUE(base);

    EXPECT_FALSE(FolderLock::acquire(base->get(), QStringLiteral("link")));
    {
        auto held = FolderLock::acquire(base->get(), QStringLiteral("ascmhl"));
        ASSERT_TRUE(held);
        auto second = FolderLock::tryAcquire(base->get(), QStringLiteral("ascmhl"));
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().code, EWOULDBLOCK);

        // Another process is excluded too.
        const QByteArray folder = QFile::encodeName(tmp.filePath(QStringLiteral("ascmhl")));
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
            ::_exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(WEXITSTATUS(status), 1);
    }
    // A waiting locker gets the lock as soon as it is released.
    auto first = FolderLock::acquire(base->get(), QStringLiteral("ascmhl"));
    ASSERT_TRUE(first);
    std::atomic<bool> granted{false};
    auto holder = std::make_unique<Result<FolderLock, SysError>>(std::move(first));
    std::thread waiter([&] {
        auto l = FolderLock::acquire(base->get(), QStringLiteral("ascmhl"));
        granted = l.ok();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(granted.load());
    holder.reset();
    waiter.join();
    EXPECT_TRUE(granted.load());
}

TEST(PlatformFiles, FileDatesCarryTheModificationTimeAndNeverFollowLinks)
{
    struct Case { double seconds; time_t sec; long nsec; };
    const Case conversions[] = {
        {1.5, 1, 500000000},
        {1700000000.25, 1700000000, 250000000},
        {-1.25, -2, 750000000},
        {0.0, 0, 0},
    };
    for (const Case &c : conversions) {
        SCOPED_TRACE(c.seconds);
        const timespec ts = timespecFromSeconds(c.seconds);
        EXPECT_EQ(ts.tv_sec, c.sec);
        EXPECT_EQ(ts.tv_nsec, c.nsec);
    }

    QTemporaryDir tmp;
    ASSERT_TRUE(writeSynced(tmp.filePath(QStringLiteral("clip")), "x"));
    ASSERT_TRUE(QFile::link(tmp.filePath(QStringLiteral("clip")), tmp.filePath(QStringLiteral("link"))));
    auto dir = openSearchFolder(tmp.path());
    ASSERT_TRUE(dir);
    const timespec when{1600000000, 123456789};
    const timespec read[2] = {{1550000000, 5000}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(dir->get(), "clip", read, 0), 0);
    EXPECT_TRUE(setFileDates(dir->get(), QStringLiteral("clip"), timespec{1500000000, 0}, when));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(tmp.filePath(QStringLiteral("clip"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, when.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, when.tv_nsec);
    EXPECT_EQ(st.st_atim.tv_sec, read[0].tv_sec) << "the access date stays";
    EXPECT_EQ(st.st_atim.tv_nsec, read[0].tv_nsec);

    EXPECT_TRUE(setFileDates(dir->get(), QStringLiteral("link"), std::nullopt, timespec{1400000000, 0}));
    ASSERT_EQ(::stat(QFile::encodeName(tmp.filePath(QStringLiteral("clip"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, when.tv_sec) << "the link's target must keep its date";
    EXPECT_FALSE(setFileDates(dir->get(), QStringLiteral("missing"), std::nullopt, when));

    // ext4 keeps a creation date; statx reports it.
    const auto born = birthTimeAt(dir->get(), QStringLiteral("clip"));
    ASSERT_TRUE(born);
    EXPECT_GT(born->tv_sec, 1600000000);
    EXPECT_FALSE(birthTimeAt(dir->get(), QStringLiteral("missing")));
}

TEST(PlatformFiles, VolumeSpaceMatchesFindmntAndDf)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir tmp;
    // mountinfo escapes the blank in the mount point.
    const QString drive = tmp.filePath(QStringLiteral("My Drive"));
    ASSERT_TRUE(QDir().mkpath(drive));
    LoopVolume vol(LoopVolume::Kind::ext4);
    ASSERT_TRUE(vol.ok() && vol.mount(drive)) << vol.error().toStdString();
    ASSERT_TRUE(QDir(vol.mountPoint()).mkpath(QStringLiteral("Backup/Day 1")));

    for (const QString &folder : {vol.mountPoint() + QStringLiteral("/Backup/Day 1"), tmp.path()}) {
        SCOPED_TRACE(folder.toStdString());
        auto space = volumeSpace(folder);
        ASSERT_TRUE(space);
        EXPECT_EQ(space->mountPoint, toolOutput(QStringLiteral("findmnt"), {QStringLiteral("-n"), QStringLiteral("-o"),
                                                                        QStringLiteral("TARGET"), QStringLiteral("--target"), folder})
                                             .trimmed());
        // The host's own disk is busy with other writers; the test volume is quiet.
        if (folder.startsWith(vol.mountPoint())) {
            const qint64 df = toolOutput(QStringLiteral("df"), {QStringLiteral("--output=avail"), QStringLiteral("-B1"), folder})
                                  .trimmed().split(u'\n').last().trimmed().toLongLong();
            EXPECT_EQ(space->freeBytes, df);
        }
    }
    EXPECT_EQ(volumeSpace(vol.mountPoint() + QStringLiteral("/Backup"))->mountPoint, drive);
    EXPECT_FALSE(volumeSpace(tmp.filePath(QStringLiteral("missing"))));
    ASSERT_TRUE(vol.unmount());
}

TEST(PlatformFiles, VolumeUuidFromTextKeepsUuidsAndNamesSerials)
{
    const QString ext4 = QStringLiteral("6bedd313-f165-4ecf-bdb6-cf3f79851cf3");
    EXPECT_EQ(volumeUUIDFromText(QStringLiteral("ext4"), ext4), QUuid(ext4));
    EXPECT_EQ(volumeUUIDFromText(QStringLiteral("ext4"), ext4.toUpper()), QUuid(ext4));

    const auto fat = volumeUUIDFromText(QStringLiteral("vfat"), QStringLiteral("6ECF-2044"));
    ASSERT_TRUE(fat);
    EXPECT_EQ(fat->version(), QUuid::Sha1);
    EXPECT_EQ(volumeUUIDFromText(QStringLiteral("vfat"), QStringLiteral("6ecf-2044")), fat);
    EXPECT_NE(volumeUUIDFromText(QStringLiteral("exfat"), QStringLiteral("6ECF-2044")), fat);
    EXPECT_NE(volumeUUIDFromText(QStringLiteral("vfat"), QStringLiteral("6ECF-2045")), fat);
    EXPECT_TRUE(volumeUUIDFromText(QStringLiteral("ntfs"), QStringLiteral("0123456789ABCDEF")));

    EXPECT_TRUE(volumeUUIDFromText(QStringLiteral("iso9660"), QStringLiteral("2024-05-01-12-00-00-00")));
    for (const char *none : {"", "00000000-0000-0000-0000-000000000000", "0000-0000"}) {
        SCOPED_TRACE(none);
        EXPECT_FALSE(volumeUUIDFromText(QStringLiteral("vfat"), QString::fromLatin1(none)));
    }
}

// /etc/machine-info is shell assignments: each text here reads as the shell reads the file.
TEST(PlatformFiles, PrettyHostnameIsTheMachineInfosLastAssignmentUnquoted)
{
    const struct {
        const char *info, *pretty;
    } cases[] = {
        {"", ""},
        {"PRETTY_HOSTNAME=Cart\n", "Cart"},
        {"PRETTY_HOSTNAME=\"Lena's Cart\"\n", "Lena's Cart"},
        {"PRETTY_HOSTNAME='DIT \"B\" cart'\n", "DIT \"B\" cart"},
        {"PRETTY_HOSTNAME=\"say \\\"hi\\\" \\\\ \\$HOME \\n\"\n", "say \"hi\" \\ $HOME \\n"},
        {"PRETTY_HOSTNAME=Cart\\ 2\n", "Cart 2"},
        {"# PRETTY_HOSTNAME=old\nICON_NAME=computer-laptop\n  PRETTY_HOSTNAME=\"数据车 A\"  \nCHASSIS=laptop\n", "数据车 A"},
        {"PRETTY_HOSTNAMES=Cart\nMY_PRETTY_HOSTNAME=Cart\n", ""},
        {"PRETTY_HOSTNAME=\n", ""},
        {"PRETTY_HOSTNAME=\"\"\n", ""},
        {"PRETTY_HOSTNAME=Old\nPRETTY_HOSTNAME=New\n", "New"},
        {"PRETTY_HOSTNAME=Old\nPRETTY_HOSTNAME=\"\"\n", ""},
    };
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("machine-info"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.info);
        EXPECT_EQ(prettyHostname(c.info), QString::fromUtf8(c.pretty));
        ASSERT_TRUE(writeSynced(file, c.info));
        const ToolRun shell = runTool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral(". \"$1\"; printf %s \"$PRETTY_HOSTNAME\""),
                                                              QStringLiteral("sh"), file});
        ASSERT_EQ(shell.exitCode, 0) << shell.err.constData();
        EXPECT_EQ(QString::fromUtf8(shell.out), QString::fromUtf8(c.pretty));
    }
}

// Without a pretty name, or with an empty one, the computer goes by its host name.
TEST(PlatformFiles, ComputerNameIsThePrettyNameElseTheHostName)
{
    const QString host = toolOutput(QStringLiteral("hostname"), {}).trimmed();
    ASSERT_FALSE(host.isEmpty());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("machine-info"));
    EXPECT_EQ(computerName(file), host);   // no file
    const struct {
        const char *info;
        QString name;
    } cases[] = {
        {"PRETTY_HOSTNAME=\"Lena's Cart\"\n", QStringLiteral("Lena's Cart")},
        {"PRETTY_HOSTNAME=\"\"\n", host},
        {"PRETTY_HOSTNAME=Old\nPRETTY_HOSTNAME=\n", host},
        {"ICON_NAME=computer\n", host},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.info);
        ASSERT_TRUE(writeSynced(file, c.info));
        EXPECT_EQ(computerName(file), c.name);
    }
}

TEST(PlatformFiles, VolumeUuidOfRealVolumes)
{
    for (auto kind : {LoopVolume::Kind::ext4, LoopVolume::Kind::vfat, LoopVolume::Kind::exfat}) {
        SCOPED_TRACE(LoopVolume::kindName(kind));
        QString why;
        if (!LoopVolume::available(kind, &why)) {
            std::cout << "[  SKIPPED ] " << why.toStdString() << '\n';
            continue;
        }
        LoopVolume vol(kind);
        ASSERT_TRUE(vol.ok() && vol.mount()) << vol.error().toStdString();
        const auto uuidAt = [](const QString &path) {
            auto fd = openSearchFolder(path);
            return fd ? volumeUUID(fd->get()) : std::nullopt;
        };
        const QString blkid = vol.blkidUuid();
        ASSERT_FALSE(blkid.isEmpty());
        const auto first = uuidAt(vol.mountPoint());
        ASSERT_TRUE(first);
        EXPECT_EQ(first, volumeUUIDFromText(QString::fromLatin1(LoopVolume::kindName(kind)), blkid));
        if (kind == LoopVolume::Kind::ext4) {
            EXPECT_EQ(first->toString(QUuid::WithoutBraces), blkid);
        }

        // Unplugged and back on another device and another path: the same volume.
        ASSERT_TRUE(QDir(vol.mountPoint()).mkpath(QStringLiteral("Backup")));
        QTemporaryDir elsewhere;
        const dev_t before = vol.deviceNumber();
        ASSERT_TRUE(vol.unmount());
        ASSERT_TRUE(vol.mount(elsewhere.path(), true)) << vol.error().toStdString();
        EXPECT_NE(vol.deviceNumber(), before);
        EXPECT_EQ(uuidAt(elsewhere.path() + QStringLiteral("/Backup")), first);

        // Formatted again: another volume.
        ASSERT_TRUE(vol.reformat()) << vol.error().toStdString();
        ASSERT_TRUE(vol.mount()) << vol.error().toStdString();
        const auto second = uuidAt(vol.mountPoint());
        ASSERT_TRUE(second);
        EXPECT_NE(second, first);
    }
}

// A desktop has udev: its database wins, then the by-uuid links; a device neither knows is
// probed. Fake databases stand in for udev on machines without it.
TEST(PlatformFiles, VolumeUuidPrefersUdevThenByUuidLinksThenProbing)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume vol(LoopVolume::Kind::ext4);
    ASSERT_TRUE(vol.ok() && vol.mount()) << vol.error().toStdString();
    const QUuid probed(vol.blkidUuid());
    const QUuid fromUdev(QStringLiteral("11111111-2222-4333-8444-555555555555"));
    const QUuid fromLink(QStringLiteral("66666666-7777-4888-9999-aaaaaaaaaaaa"));
    const dev_t dev = vol.deviceNumber();

    QTemporaryDir fake;
    const QString udev = fake.filePath(QStringLiteral("udev")), links = fake.filePath(QStringLiteral("by-uuid"));
    ASSERT_TRUE(QDir().mkpath(udev) && QDir().mkpath(links));
    PlatformFilesForTests::setDeviceDatabases(udev, links);
    struct Restore {
        ~Restore() { PlatformFilesForTests::setDeviceDatabases(QStringLiteral("/run/udev/data"), QStringLiteral("/dev/disk/by-uuid")); }
    } restore;
    const auto uuidNow = [&] {
        auto fd = openSearchFolder(vol.mountPoint());
        return fd ? volumeUUID(fd->get()) : std::nullopt;
    };
    const QString record = udev + QStringLiteral("/b%1:%2").arg(major(dev)).arg(minor(dev));

    EXPECT_EQ(uuidNow(), probed) << "neither database knows the device";
    ASSERT_TRUE(QFile::link(vol.devicePath(), links + u'/' + fromLink.toString(QUuid::WithoutBraces)));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), links + QStringLiteral("/ABCD-1234")));
    EXPECT_EQ(uuidNow(), fromLink);
    {
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("S:disk/by-uuid/x\nE:ID_FS_TYPE=ext4\nE:ID_FS_UUID=" + fromUdev.toString(QUuid::WithoutBraces).toLatin1()
                + "\nE:ID_FS_UUID_ENC=x\nG:systemd\n");
    }
    EXPECT_EQ(uuidNow(), fromUdev);
    {
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("E:ID_FS_TYPE=vfat\nE:ID_FS_UUID=6ECF-2044\n");
    }
    EXPECT_EQ(uuidNow(), volumeUUIDFromText(QStringLiteral("vfat"), QStringLiteral("6ECF-2044")));
}

// btrfs and FUSE without blkdev give files an anonymous device number (major 0): the volume is
// then found through the mount's source device.
TEST(PlatformFiles, VolumeUuidOfAnAnonymousDeviceMountComesFromItsSource)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::vfat, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume vol(LoopVolume::Kind::vfat);
    ASSERT_TRUE(vol.ok()) << vol.error().toStdString();
    const auto expected = volumeUUIDFromText(QStringLiteral("vfat"), vol.blkidUuid());
    ASSERT_TRUE(expected);

    struct Case { const char *name; QString options; bool known; };
    const Case cases[] = {
        {"source names the device", QStringLiteral("rw+,fsname=") + vol.devicePath(), true},
        {"source names nothing", QStringLiteral("rw+"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir at;
        ASSERT_EQ(executeChild(QStringLiteral("fusefat"), {QStringLiteral("-o"), c.options, vol.devicePath(), at.path()}), 0);
        // Detached whatever happens below: a mount left behind names a loop device that the
        // next test may be given.
        const auto unmount = qScopeGuard([&] { executeChild(QStringLiteral("umount"), {QStringLiteral("-l"), at.path()}); });
        auto fd = openSearchFolder(at.path());
        ASSERT_TRUE(fd);
        struct stat st;
        ASSERT_EQ(::fstat(fd->get(), &st), 0);
        EXPECT_EQ(major(st.st_dev), 0u);
        EXPECT_EQ(volumeUUID(fd->get()), c.known ? expected : std::nullopt);
    }
}

// An ordinary user's FUSE drive, mounted by root, on a machine without udev: the user may not
// read the device, so its UUID is what libblkid's cache recorded of it since it was attached,
// and the very UUID root gets by probing. offloadctl asks as the user.
TEST(PlatformFilesAsUser, AFuseDrivesUuidComesFromWhatTheUserMayRead)
{
#ifndef ZELK_OFFLOADCTL
    GTEST_SKIP() << "offloadctl is not built";
#else
    QString why;
    const auto user = OrdinaryUser::get(&why);
    if (!user)
        GTEST_SKIP() << why.toStdString();
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why))
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir tmp;
    ASSERT_TRUE(OrdinaryUser::open(tmp.path()));
    LoopVolume vol(LoopVolume::Kind::exfat);
    ASSERT_TRUE(vol.ok()) << vol.error().toStdString();
    vol.mountFor(user->uid, user->gid);
    const QString at = tmp.filePath(QStringLiteral("SHUTTLE"));
    ASSERT_TRUE(QDir().mkpath(at) && OrdinaryUser::open(at));
    ASSERT_TRUE(vol.mount(at)) << vol.error().toStdString();
    const QString serial = vol.blkidUuid();
    const auto expected = volumeUUIDFromText(QStringLiteral("exfat"), serial);
    ASSERT_TRUE(expected);
    {
        auto fd = openSearchFolder(at);
        ASSERT_TRUE(fd);
        EXPECT_EQ(volumeUUID(fd->get()), expected) << "root probes the device";
    }
    const QString expectedText = expected->toString(QUuid::WithoutBraces).toUpper();

    const auto entry = [&](dev_t devno, const QString &time, const QString &uuid) {
        return QStringLiteral("<device DEVNO=\"0x%1\" TIME=\"%2\" LABEL=\"SHUTTLE\" UUID=\"%3\" BLOCK_SIZE=\"512\" "
                              "TYPE=\"exfat\">%4</device>\n")
            .arg(qulonglong(devno), 4, 16, QLatin1Char('0')).arg(time, uuid, vol.devicePath())
            .toUtf8();
    };
    const QString now = QString::number(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + 1, 'f', 6);
    struct Case {
        const char *name;
        QByteArray cache;
        bool ownsDevice;
        QString uuid;
    };
    const dev_t dev = vol.deviceNumber();
    const Case cases[] = {
        {"nothing to read", {}, false, QStringLiteral("none")},
        {"the cache, read since the drive came", entry(dev, now, serial), false, expectedText},
        {"the cache, read before the drive came", entry(dev, QStringLiteral("1000.000000"), serial), false,
         QStringLiteral("none")},
        {"the cache, of another device", entry(makedev(7, 200), now, serial), false, QStringLiteral("none")},
        {"the device, owned by the user", {}, true, expectedText},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString cache = tmp.filePath(QStringLiteral("blkid.tab"));
        QFile::remove(cache);
        if (!c.cache.isEmpty()) {
            ASSERT_TRUE(writeSynced(cache, c.cache));
            ASSERT_TRUE(OrdinaryUser::open(cache));
        }
        if (c.ownsDevice) {
            ASSERT_TRUE(vol.chownDevice(user->uid, user->gid)) << vol.error().toStdString();
        }
        const ToolRun r = user->run(QStringLiteral(ZELK_OFFLOADCTL), {QStringLiteral("volume-uuid"), at}, tmp.path(),
                                    {QStringLiteral("BLKID_FILE=") + cache});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(QString::fromUtf8(r.out).trimmed(), c.uuid);
    }
#endif
}

TEST(PlatformFiles, VolumesWithoutIdentityHaveNoUuid)
{
    QTemporaryDir tmp;
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting tmpfs needs root";
    const QByteArray at = QFile::encodeName(tmp.path());
    ASSERT_EQ(executeChild(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                          QStringLiteral("-o"), QStringLiteral("size=1m"),
                                                          QStringLiteral("tmpfs"), tmp.path()}), 0);
    auto fd = openSearchFolder(tmp.path());
    ASSERT_TRUE(fd);
    EXPECT_FALSE(volumeUUID(fd->get()));
    fd->reset();
    EXPECT_EQ(executeChild(QStringLiteral("umount"), {QStringLiteral("-l"), tmp.path()}), 0);
    // A descriptor that is no longer valid has no volume either.
    EXPECT_FALSE(volumeUUID(-1));
}
