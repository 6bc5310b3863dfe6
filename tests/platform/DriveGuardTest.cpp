#include "DriveGuard.h"
#include "LoopVolume.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

// The guard's own tests run under it whatever ZELK_DRIVE_GUARD says.
extern const bool kDriveGuardAlwaysOn = true;

namespace {

struct Call {
    const char *name;                                    // as the report names it
    std::function<void(const QByteArray &path)> make;    // the call on path
};

// The calls that ask a drive, as the app's code and Qt's make them.
const std::vector<Call> &calls()
{
    static const std::vector<Call> list{
        {"stat", [](const QByteArray &p) { struct stat st; (void)::stat(p.constData(), &st); }},
        {"lstat", [](const QByteArray &p) { struct stat st; (void)::lstat(p.constData(), &st); }},
        {"fstatat", [](const QByteArray &p) { struct stat st; (void)::fstatat(AT_FDCWD, p.constData(), &st, 0); }},
        {"statx", [](const QByteArray &p) { struct statx sx; (void)::statx(AT_FDCWD, p.constData(), 0, STATX_BASIC_STATS, &sx); }},
        {"open", [](const QByteArray &p) { const int fd = ::open(p.constData(), O_RDONLY); if (fd >= 0) ::close(fd); }},
        {"openat", [](const QByteArray &p) { const int fd = ::openat(AT_FDCWD, p.constData(), O_RDONLY); if (fd >= 0) ::close(fd); }},
        {"access", [](const QByteArray &p) { (void)::access(p.constData(), R_OK); }},
        {"readlink", [](const QByteArray &p) { char b[64]; (void)::readlink(p.constData(), b, sizeof b); }},
        {"realpath", [](const QByteArray &p) { char b[PATH_MAX]; (void)::realpath(p.constData(), b); }},
        {"statvfs", [](const QByteArray &p) { struct statvfs s; (void)::statvfs(p.constData(), &s); }},
        {"opendir", [](const QByteArray &p) { if (DIR *d = ::opendir(p.constData())) ::closedir(d); }},
        {"fopen", [](const QByteArray &p) { if (FILE *f = ::fopen(p.constData(), "r")) ::fclose(f); }},
    };
    return list;
}

class DriveGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!DriveGuard::active())
            GTEST_SKIP() << "the drive guard is not loaded in this build (a sanitizer build leaves it out)";
        QString why;
        if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
            GTEST_SKIP() << why.toStdString();
        drive = std::make_unique<LoopVolume>(LoopVolume::Kind::ext4);
        ASSERT_TRUE(drive->ok()) << drive->error().toStdString();
        ASSERT_TRUE(drive->mount()) << drive->error().toStdString();
        file = QFile::encodeName(drive->mountPoint() + QStringLiteral("/clip.mov"));
        DriveTouch touch("the drive's one file, before the calls on it");
        writeFile(QFile::decodeName(file), "frames");
    }
    std::unique_ptr<LoopVolume> drive;
    QByteArray file;
};

} // namespace

// Each call on a drive from the main thread is reported with its name, its path, the drive
// and the stack down to the caller; the drive was mounted after the guard was armed.
TEST_F(DriveGuardTest, EveryCallOnADriveFromTheMainThreadIsReportedWithPathAndStack)
{
    for (const Call &c : calls()) {
        SCOPED_TRACE(c.name);
        DriveGuardReports reports;
        c.make(file);
        ASSERT_GE(reports.texts().size(), 1u);
        const std::string &text = reports.texts().front();
        EXPECT_NE(text.find(std::string(c.name) + "(\""), std::string::npos) << text;
        EXPECT_NE(text.find(file.toStdString()), std::string::npos) << text;
        EXPECT_NE(text.find("on the drive mounted at " + QFile::encodeName(drive->mountPoint()).toStdString()), std::string::npos) << text;
        EXPECT_NE(text.find("EveryCallOnADriveFromTheMainThreadIsReportedWithPathAndStack_Test::TestBody()"), std::string::npos)
            << "the stack names the caller:\n" << text;
    }
}

// A path relative to a folder on the drive is judged where it leads, and one that leads off
// the drive is not a drive's.
TEST_F(DriveGuardTest, RelativePathsAreJudgedWhereTheyLead)
{
    int folder = -1;
    {
        DriveTouch touch("opens the drive's root to look below it");
        folder = ::open(QFile::encodeName(drive->mountPoint()).constData(), O_RDONLY | O_DIRECTORY);
    }
    ASSERT_GE(folder, 0);
    DriveGuardReports reports;
    struct stat st;
    (void)::fstatat(folder, "clip.mov", &st, 0);
    ASSERT_EQ(reports.texts().size(), 1u);
    EXPECT_NE(reports.texts()[0].find(file.toStdString()), std::string::npos) << reports.texts()[0];
    (void)::stat(QFile::encodeName(drive->mountPoint() + QStringLiteral("/../image")).constData(), &st);
    EXPECT_EQ(reports.texts().size(), 1u) << reports.texts().back();
    ::close(folder);
}

// Not reported: the same calls from another thread, inside a test's declared touch, on the
// system's own disk, and on the drive's folder once it is unmounted.
TEST_F(DriveGuardTest, OtherThreadsDeclaredTouchesTheSystemDiskAndUnmountedFoldersPass)
{
    DriveGuardReports reports;
    std::thread([&] {
        for (const Call &c : calls())
            c.make(file);
    }).join();
    {
        DriveTouch touch("shows that a declared touch passes");
        for (const Call &c : calls())
            c.make(file);
    }
    for (const Call &c : calls())
        c.make(QFile::encodeName(QDir::tempPath()));
    const QString mountPoint = drive->mountPoint();
    ASSERT_TRUE(drive->unmount()) << drive->error().toStdString();
    for (const Call &c : calls())
        c.make(QFile::encodeName(mountPoint));
    EXPECT_TRUE(reports.texts().empty()) << reports.texts().front();

    // Mounted again, it is a drive again, also to Qt's own calls.
    ASSERT_TRUE(drive->mount()) << drive->error().toStdString();
    (void)QFileInfo::exists(mountPoint + QStringLiteral("/clip.mov"));
    (void)QStorageInfo(mountPoint).bytesFree();
    EXPECT_GE(reports.texts().size(), 2u);
}
