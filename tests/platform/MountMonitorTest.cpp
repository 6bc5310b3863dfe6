/*
 * Checks how changes in the mount table become mounted, unmounted and renamed reports. The first
 * test feeds pairs of made-up listings to diffMounts, so no drive or privilege is needed. The
 * other two mount real ext4 loop volumes while a SystemMountMonitor runs, gather its signals as
 * words in string lists and compare the whole sequence, so a missing, doubled or misplaced report
 * fails. They skip where loop volumes or mount watching can't be had, and each step waits for its
 * report before the next one begins.
 */
#include "platform/MountMonitor.h"
#include "ExternalTools.h"
#include "LoopVolume.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// Failures name the mount points, not bytes.
void PrintTo(const MountChanges &c, std::ostream *os)
{
    *os << "mounted {" << c.mounted.join(u' ').toStdString() << "} unmounted {" << c.unmounted.join(u' ').toStdString()
        << "} renamed {" << c.renamed.join(u' ').toStdString() << "}";
}

namespace {

// Entries made here differ only in id, mount point and options. Device, type and device number
// stay fixed, so a change found between two of them comes from those three alone.
VolumeMount mountAt(int id, const char *at, const char *options = "rw")
{
    return VolumeMount{id, at, "/dev/sdb1", "exfat", options, 0x811};
}

} // namespace

TEST(MountMonitor, ChangesBetweenTwoListings)
{
    // The three lists in changes are mounted, unmounted and renamed, in that order; {} as a whole
    // means nothing is to be reported.
    struct Case {
        const char *what;
        std::vector<VolumeMount> before, after;
        MountChanges changes;
    };
    // Where options hold two rw or ro flags, the first is the mount's and the one after relatime
    // the superblock's. The volume takes writes only while both say rw: "rw,relatime,rw" to
    // "rw,relatime,ro" is reported, but going on to "ro,relatime,ro" is not, since it was
    // read-only already. A new id on the same path (40, then 44) counts as one drive gone and
    // another come, so the path stands in both lists.
    const Case cases[] = {
        {"nothing changed", {mountAt(40, "/media/u/A001")}, {mountAt(40, "/media/u/A001")}, {}},
        {"a new mount point", {mountAt(40, "/media/u/A001")}, {mountAt(40, "/media/u/A001"), mountAt(41, "/media/u/B002")},
         {{"/media/u/B002"}, {}, {}}},
        {"a vanished one", {mountAt(40, "/media/u/A001"), mountAt(41, "/media/u/B002")}, {mountAt(41, "/media/u/B002")},
         {{}, {"/media/u/A001"}, {}}},
        {"remounted read-only", {mountAt(40, "/media/u/A001")}, {mountAt(40, "/media/u/A001", "ro")},
         {{}, {}, {"/media/u/A001"}}},
        {"another drive on the same mount point", {mountAt(40, "/media/u/A001")}, {mountAt(44, "/media/u/A001")},
         {{"/media/u/A001"}, {"/media/u/A001"}, {}}},
        // A remount sets the superblock's flags, then the mount's: a listing may fall between.
        {"read-only halfway: the superblock first", {mountAt(40, "/media/u/A001", "rw,relatime,rw")},
         {mountAt(40, "/media/u/A001", "rw,relatime,ro")}, {{}, {}, {"/media/u/A001"}}},
        {"read-only the rest of the way: the mount", {mountAt(40, "/media/u/A001", "rw,relatime,ro")},
         {mountAt(40, "/media/u/A001", "ro,relatime,ro")}, {}},
        {"read-write halfway: the mount still read-only", {mountAt(40, "/media/u/A001", "ro,relatime,ro")},
         {mountAt(40, "/media/u/A001", "ro,relatime,rw")}, {}},
        {"read-write the rest of the way", {mountAt(40, "/media/u/A001", "ro,relatime,rw")},
         {mountAt(40, "/media/u/A001", "rw,relatime,rw")}, {{}, {}, {"/media/u/A001"}}},
        {"another option of the filesystem", {mountAt(40, "/media/u/A001", "rw,relatime,rw,errors=continue")},
         {mountAt(40, "/media/u/A001", "rw,relatime,rw,errors=remount-ro")}, {{}, {}, {"/media/u/A001"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // On failure gtest prints both sides through PrintTo above, and the trace names the case.
        EXPECT_EQ(diffMounts(c.before, c.after), c.changes);
    }
}

TEST(MountMonitor, ReportsARealMountRemountAndLazyUnmountOnce)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume card(LoopVolume::Kind::ext4);
    ASSERT_TRUE(card.ok()) << card.error().toStdString();

    // Started before the volume is mounted, so that the mount is a change to report and not part
    // of the first state.
    SystemMountMonitor monitor;
    if (!monitor.start())
        GTEST_SKIP() << "libmount cannot watch the mount table here";
    // Other tests mount their own volumes meanwhile: only ours counts.
    const QString at = card.defaultMountPoint();
    QStringList events;
    QObject::connect(&monitor, &MountMonitor::mounted, [&](const QString &p) { if (p == at) events << "mounted"; });
    QObject::connect(&monitor, &MountMonitor::unmounted, [&](const QString &p) { if (p == at) events << "unmounted"; });
    QObject::connect(&monitor, &MountMonitor::renamed, [&](const QString &p) { if (p == at) events << "renamed"; });

    ASSERT_TRUE(card.mount()) << card.error().toStdString();
    // Changes are found by comparing listings, so a step taken before the last one was reported
    // could merge with it into a single difference.
    ASSERT_TRUE(waitFor([&] { return !events.isEmpty(); }));
    ASSERT_EQ(runTool("mount", {"-o", "remount,ro", at}).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return events.size() >= 2; }));
    ASSERT_TRUE(card.unmount());
    ASSERT_TRUE(waitFor([&] { return events.size() >= 3; }));
    // The condition never holds, so this runs its full 200 ms, time for a second report of the
    // same change to show up before the list is compared. The result doesn't matter here.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(events, QStringList({"mounted", "renamed", "unmounted"}));
}

// The kernel remounts in two steps, the superblock's flags and then the mount's, and a listing
// woken by another drive can fall between them: the monitor still tells one change. The half-done
// remount is made on purpose here (the superblock alone made read-only) and a second drive's
// mount makes the listing that sees it.
TEST(MountMonitor, ARemountSeenHalfwayIsOneChange)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume card(LoopVolume::Kind::ext4);
    // A second volume with a superblock of its own: mounting it changes the mount table without
    // touching the card's state.
    LoopVolume other(LoopVolume::Kind::ext4);
    ASSERT_TRUE(card.ok()) << card.error().toStdString();
    ASSERT_TRUE(other.ok()) << other.error().toStdString();

    SystemMountMonitor monitor;
    if (!monitor.start())
        GTEST_SKIP() << "libmount cannot watch the mount table here";
    const QString at = card.defaultMountPoint();
    const QString otherAt = other.defaultMountPoint();
    QStringList events, otherEvents;
    // Sorts each report by mount point and drops those of other volumes, so the order within each
    // list is that of one drive.
    const auto note = [&](const QString &p, const char *what) {
        if (p == at)
            events << what;
        else if (p == otherAt)
            otherEvents << what;
    };
    QObject::connect(&monitor, &MountMonitor::mounted, [&](const QString &p) { note(p, "mounted"); });
    QObject::connect(&monitor, &MountMonitor::unmounted, [&](const QString &p) { note(p, "unmounted"); });
    QObject::connect(&monitor, &MountMonitor::renamed, [&](const QString &p) { note(p, "renamed"); });

    ASSERT_TRUE(card.mount()) << card.error().toStdString();
    ASSERT_TRUE(waitFor([&] { return !events.isEmpty(); }));

    // The first step alone: the superblock read-only, the mount still read-write.
    const int fs = fspick(AT_FDCWD, at.toLocal8Bit().constData(), FSPICK_CLOEXEC);
    if (fs < 0)
        GTEST_SKIP() << "this kernel can't pick a mounted filesystem (fspick): " << strerror(errno);
    // Setting the flag only stages it in the fspick context; the reconfigure command applies it to
    // the superblock. The && keeps the second call from running, and from replacing errno, when
    // the first has failed.
    const bool reconfigured = fsconfig(fs, FSCONFIG_SET_FLAG, "ro", nullptr, 0) == 0
                              && fsconfig(fs, FSCONFIG_CMD_RECONFIGURE, nullptr, nullptr, 0) == 0;
    // Saved before close, which may set errno itself.
    const int reconfigureError = errno;
    close(fs);
    ASSERT_TRUE(reconfigured) << strerror(reconfigureError);
    ASSERT_TRUE(other.mount()) << other.error().toStdString();
    // Once the other drive's mount has been told, the listing that also saw the card's superblock
    // has been dealt with, so the card's events are compared next without a further wait.
    ASSERT_TRUE(waitFor([&] { return otherEvents == QStringList{"mounted"}; })) << otherEvents.join(',').toStdString();
    // Writes are refused from this step on: that is the change.
    EXPECT_EQ(events.join(u',').toStdString(), "mounted,renamed");

    // The second step, then listings after it (the other drive's unplugging is told after it).
    ASSERT_EQ(runTool("mount", {"-o", "remount,ro", at}).exitCode, 0);
    // Unmounted before the card, so that a listing is made while the card is still mounted with
    // both flags read-only.
    ASSERT_TRUE(other.unmount());
    ASSERT_TRUE(waitFor([&] { return otherEvents.size() == 2; }));
    ASSERT_TRUE(card.unmount());
    ASSERT_TRUE(waitFor([&] { return events.size() >= 3; }));
    // Had the second step been told as well, the list would read "mounted,renamed,renamed" after
    // the wait for three events; comparing the whole text catches that where a count would not.
    EXPECT_EQ(events.join(u',').toStdString(), "mounted,renamed,unmounted");
}
