/*
 * Checks the folder rules behind backups: when two folders overlap, when a folder counts as
 * online, which manifest each backup is verified against, and how a verified file is labelled. The
 * folder tests build real directories and symlinks in a temporary directory, since the answers
 * depend on what is on disk. One part mounts a tmpfs and so runs only as root.
 */
#include "backups/BackupActions.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {
QUrl dirUrl(const QString &path) { return QUrl::fromLocalFile(path); }

// True only for a program that started, ended normally within 20 seconds and returned 0.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
}

TEST(BackupFolder, OverlapIgnoresCaseUnicodeFormAndLinks)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("A");
    ASSERT_TRUE(QDir().mkpath(a + "/B"));
    ASSERT_EQ(::symlink(QFile::encodeName(a + "/B").constData(), QFile::encodeName(dir.filePath("link")).constData()), 0);
    struct Case { const char *name; QString x, y; bool overlaps; };
    // The link points at A/B. So link/C resolves to A/B/C, inside A/B, even though C does not
    // exist, while link against A/Bx shares only the leading letters of a name and does not
    // overlap.
    const Case cases[] = {
        {"inside, other case", "/A/B", "/a/b/c", true},
        {"a longer name is no folder inside", "/A/B", "/A/BC", false},
        {"composed and decomposed", QString::fromUtf8("/X/caf\u00e9"), QString::fromUtf8("/X/cafe\u0301"), true},
        {"the root holds everything", "/", "/anything/at/all", true},
        {"a link into a folder", dir.filePath("link/C"), a + "/B", true},
        {"a link beside a folder", dir.filePath("link"), a + "/Bx", false},
        {"unrelated", "/A/B", "/C/B", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Asked both ways round, since the answer must not depend on which folder is the outer
        // one.
        EXPECT_EQ(BackupFolder::overlaps(dirUrl(c.x), dirUrl(c.y)), c.overlaps);
        EXPECT_EQ(BackupFolder::overlaps(dirUrl(c.y), dirUrl(c.x)), c.overlaps);
    }
}

TEST(BackupFolder, OnlineBelowAMountBaseOnlyOnTheDriveMountedThere)
{
    QTemporaryDir dir;
    const QString base = dir.filePath("media/user");
    const QString folder = base + "/SHUTTLE/Show/A001";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString outside = dir.filePath("work/A001");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(dir.filePath("linked")).constData()), 0);

    EXPECT_FALSE(BackupFolder::online(dirUrl(folder), {base}));   // a leftover on the system disk
    // Outside the mount base, an existing folder is enough.
    EXPECT_TRUE(BackupFolder::online(dirUrl(outside), {base}));
    // The link leads to the folder just accepted, yet the path through the link is not online.
    EXPECT_FALSE(BackupFolder::online(dirUrl(dir.filePath("linked")), {base}));
    EXPECT_FALSE(BackupFolder::online(dirUrl(dir.filePath("missing")), {base}));

    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a volume at the base";
    const QString at = base + "/SHUTTLE";
    ASSERT_TRUE(run("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", at}));
    // The fresh tmpfs hides the folders made earlier under SHUTTLE, so the same path has to be
    // created again on the mounted volume.
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(BackupFolder::online(dirUrl(folder), {base}));
    EXPECT_TRUE(BackupFolder::online(dirUrl(at), {base}));
    // Has to come before the temporary directory is cleaned up, as a mount point cannot be removed
    // while mounted; -l detaches it even if still in use.
    run("umount", {"-l", at});
}

TEST(VerificationRequest, EachBackupGetsTheManifestWrittenIntoIt)
{
    QTemporaryDir dir;
    const QString b1 = dir.filePath("B1/A001"), b2 = dir.filePath("B2/A001"), b3 = dir.filePath("B3/A001");
    for (const QString &d : {b1, b2 + "/ascmhl", b3})
        ASSERT_TRUE(QDir().mkpath(d));
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("B1")).constData(), QFile::encodeName(dir.filePath("L1")).constData()), 0);
    CardRecord r;
    r.cardName = "A001";
    r.destinations = {dir.filePath("L1/A001"), b2, b3};
    // Listed in the opposite order to the destinations, and the first backup's manifest is given
    // by its real path while its destination goes through L1. Pairing therefore has to go by
    // resolved folder, not by index. The manifest files are never created, so the paths alone
    // decide.
    r.mhlFiles = {b2 + "/ascmhl/0001_A001_2025-01-01_000000Z.mhl", b1 + "/A001_2025-01-01_000000.mhl"};
    const VerificationRequest request = VerificationRequest::forRecord(r);
    EXPECT_EQ(request.name, "A001");
    EXPECT_FALSE(request.id.isNull());
    // Targets keep the destinations' order and spelling, link included; B3 has no manifest under
    // it and gets none.
    const std::vector<VerificationRequest::Target> want{
        {dirUrl(dir.filePath("L1/A001")), QUrl::fromLocalFile(r.mhlFiles[1])},
        {dirUrl(b2), QUrl::fromLocalFile(r.mhlFiles[0])},
        {dirUrl(b3), std::nullopt},
    };
    EXPECT_EQ(request.targets, want);
    EXPECT_NE(VerificationRequest::forRecord(r).id, request.id);

    const VerificationRequest picked = VerificationRequest::forFolder(dirUrl(dir.filePath("L1/A001")));
    EXPECT_EQ(picked.name, "A001");
    ASSERT_EQ(picked.targets.size(), 1u);
    // Unlike forRecord, a picked folder is stored with its links resolved: L1/A001 becomes
    // B1/A001.
    EXPECT_EQ(picked.targets[0].folder, dirUrl(QFileInfo(b1).canonicalFilePath()));
    EXPECT_FALSE(picked.targets[0].manifest);
}

TEST(VerificationRequest, ReVerifiedFileLabels)
{
    EXPECT_EQ(verifyFileLabel("mismatched", ""), QStringLiteral("不一致"));
    EXPECT_EQ(verifyFileLabel("mismatched", QStringLiteral("哈希与清单不符")), QStringLiteral("不一致 · 哈希与清单不符"));
    // The detail is appended only for a mismatch; here "x" is dropped.
    EXPECT_EQ(verifyFileLabel("missing", QStringLiteral("x")), QStringLiteral("文件缺失"));
    EXPECT_EQ(verifyFileLabel("extra", ""), QStringLiteral("清单外文件"));
}
