#include "platform/MountMonitor.h"
#include "ExternalTools.h"
#include "LoopVolume.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

bool waitUntil(const std::function<bool()> &done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

VolumeMount mountAt(int id, const char *at, const char *options = "rw")
{
    return VolumeMount{id, at, "/dev/sdb1", "exfat", options, 0x811};
}

} // namespace

TEST(MountMonitor, ChangesBetweenTwoListings)
{
    struct Case {
        const char *what;
        std::vector<VolumeMount> before, after;
        MountChanges changes;
    };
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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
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
    ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
    ASSERT_EQ(runTool("mount", {"-o", "remount,ro", at}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return events.size() >= 2; }));
    ASSERT_TRUE(card.unmount());
    ASSERT_TRUE(waitUntil([&] { return events.size() >= 3; }));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(events, QStringList({"mounted", "renamed", "unmounted"}));
}
