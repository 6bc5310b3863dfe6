// ZELK's own folder chooser over the real model and two real loop-mounted drives: the places it
// lists, where it opens, picking several folders, a new folder made on the drive, taking the
// empty folder you are in, staying on one drive; then the settings' "添加…", the set-up page's
// "其他文件夹…" and the drive row's "选文件夹…" through it, and the settings through the desktop
// portal's dialog. Screens are saved as build/screens/folder-chooser-*.png.
#include "QmlHarness.h"
#include "setup/Sources.h"

#include "ExternalTools.h"
#include "LoopVolume.h"
#include "MainThreadWatch.h"
#include "OpenedUrls.h"
#include "TestFiles.h"
#include "WaitFor.h"
#include "DesktopStandIns.h"
#include "DriveGuard.h"
#include "PortalStandIn.h"
#include "PrivateBus.h"
#include "history/CardHistory.h"
#include "platform/PortalFolderChooser.h"
#include "platform/Silence.h"
#include "platform/VolumeProbe.h"
#include "platform/VolumeProvider.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <mutex>
#include <optional>

#include <signal.h>

#include <gtest/gtest.h>

namespace {

// The machine's own mount table, the test's drives alone (other mounts come and go meanwhile),
// listed off the window's thread as the system's volumes are: a stopped drive then holds only the
// threads that ask it, never the window's.
struct OffThreadDrives : VolumeProvider {
    mutable std::mutex lock;
    QString under;   // under lock: read on the listing's thread
    SystemVolumeProvider system;
    bool listsOffThread() const override { return true; }
    std::vector<VolumeInfo> volumes() override { return {}; }
    VolumeListing list(const QStringList &folders) const override
    {
        VolumeListing listing = system.list(folders);
        const QString root = [this] {
            std::lock_guard g(lock);
            return under + QLatin1Char('/');
        }();
        std::erase_if(listing.volumes, [&](const VolumeInfo &v) { return !v.url.startsWith(root); });
        std::erase_if(listing.mounts, [&](const VolumeMount &m) { return !m.mountPoint.startsWith(root); });
        return listing;
    }
    void setUnder(const QString &folder)
    {
        std::lock_guard g(lock);
        under = folder;
    }
    void adopt(const VolumeListing &listing) override { system.adopt(listing); }
    VolumeCapacity capacity(const QString &path) override { return system.capacity(path); }
    bool folderPresent(const QString &path) override { return system.folderPresent(path); }
};

const QByteArray kPage = R"(
import QtQuick
import Zelk
import "setup"
Item {
    FolderChooserSheet { chooser: App.sources.folderChooser }
}
)";

class FolderChooserSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
            GTEST_SKIP() << why.toStdString();
        home = dir.filePath("home");
        QDir().mkpath(home + "/Footage");
        oldHome = qgetenv("HOME");
        qputenv("HOME", home.toUtf8());
        qputenv("ZELK_FOLDER_CHOOSER", "zelk");
        // Mounted in this order: SSD_B is the newest drive.
        ASSERT_TRUE(mountDrive(raid, "RAID_A"));
        ASSERT_TRUE(mountDrive(ssd, "SSD_B"));
        drives->setUnder(dir.path());
        h = std::make_unique<QmlHarness>(AppServices{.volumes = listed});
        ASSERT_TRUE(listDrives(2));
    }
    void TearDown() override
    {
        h.reset();
        qputenv("HOME", oldHome);
        qunsetenv("ZELK_FOLDER_CHOOSER");
    }

    bool mountDrive(std::optional<LoopVolume> &volume, const QString &label, const QString &under = "media")
    {
        volume.emplace(LoopVolume::Kind::ext4);
        const QString at = dir.filePath(under + "/" + label);
        if (!volume->ok() || !QDir().mkpath(at))
            return false;
        if (runTool("e2label", {volume->devicePath(), label}).exitCode != 0)
            return false;
        return volume->mount(at);
    }
    // A listing asked for and come back with `count` drives.
    bool listDrives(size_t count)
    {
        h->app().sources()->requestVolumes(false);
        return waitFor([&] { return !h->app().sources()->listingVolumes() && h->app().sources()->volumes().size() == count; });
    }
    // A folder the test makes on its drive itself.
    static void makeFolder(const QString &path)
    {
        DriveTouch touch("the test's own folders on its drives");
        QDir().mkpath(path);
    }
    QString on(const std::optional<LoopVolume> &drive, const QString &folder = {}) const
    {
        return folder.isEmpty() ? drive->mountPoint() : drive->mountPoint() + "/" + folder;
    }

    // Asks as the model's callers do; the answer lands in `answer`.
    void ask(bool multiple, bool canCreate, const QUrl &start = {}, const QUrl &stayOn = {})
    {
        answer.reset();
        h->app().sources()->pickFolder(QStringLiteral("选为备份位置"), multiple, canCreate,
                            [this](const QList<QUrl> &folders) { answer = folders; }, start, stayOn);
    }
    QObject *sheet() const { return h->find("folderChooserSheet"); }
    bool up() const { return sheet()->property("visible").toBool(); }
    QString shownFolder() const { return sheet()->property("folder").toString(); }
    QStringList placeNames() const
    {
        QStringList out;
        for (const QVariant &p : h->app().sources()->folderChooserObject()->property("places").toList())
            out << p.toMap().value("name").toString();
        return out;
    }
    // The row of a folder in the list, once listed: by name in the folder shown, or by path.
    QQuickItem *row(const QString &nameOrPath) const
    {
        const QString path = nameOrPath.startsWith('/') ? nameOrPath : shownFolder() + "/" + nameOrPath;
        for (QQuickItem *r : h->visibleItems("chooserFolder:" + QFileInfo(path).fileName()))
            if (r->property("filePath").toString() == path)
                return r;
        return nullptr;
    }
    // The settings' button sits below the window's fold: pressed as a click would.
    void press(const QString &button)
    {
        QQuickItem *item = h->item(button);
        if (item->property("pressed").isValid())
            QMetaObject::invokeMethod(item, "clicked");
        else
            h->click(item);
    }
    static QList<QUrl> urls(const QStringList &paths)
    {
        QList<QUrl> out;
        for (const QString &p : paths)
            out << QUrl::fromLocalFile(p);
        return out;
    }

    QTemporaryDir dir;
    QString home;
    QByteArray oldHome;
    std::optional<LoopVolume> raid, ssd;
    std::shared_ptr<OffThreadDrives> drives = std::make_shared<OffThreadDrives>();
    std::shared_ptr<SwitchedVolumes> listed = std::make_shared<SwitchedVolumes>(drives);   // the model's
    std::unique_ptr<QmlHarness> h;
    std::optional<QList<QUrl>> answer;
};

} // namespace

TEST_F(FolderChooserSheetTest, ListsHomeAndEveryDriveByLabelAndOpensWhereAskedNeverAtTheRoot)
{
    ASSERT_NE(h->loadPage(kPage), nullptr);
    // A card on RAID_A: its drive comes before the others.
    makeFolder(on(raid, "A001"));
    h->app().sources()->addSource(QUrl::fromLocalFile(on(raid, "A001")));
    ASSERT_SOON(h->app().sources()->items().size() == 1);
    // The chooser opens on a folder its last look off the window's thread found there.
    ASSERT_SOON(h->app().sources()->folderKnownNow(on(raid, "A001")));

    struct Case {
        const char *what;
        QUrl start;
        QString opens;
    };
    const Case cases[] = {
        {"nothing named: the newest drive", {}, on(ssd)},
        {"the root: the newest drive", QUrl::fromLocalFile("/"), on(ssd)},
        {"a folder named", QUrl::fromLocalFile(on(raid, "A001")), on(raid, "A001")},
        {"a folder gone: the newest drive", QUrl::fromLocalFile(on(raid, "gone")), on(ssd)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ask(true, true, c.start);
        ASSERT_SOON(up());
        ASSERT_SOON(shownFolder() == c.opens);
        EXPECT_EQ(placeNames(), (QStringList{"主目录", "RAID_A", "SSD_B"}));
        EXPECT_EQ(h->item("chooserAccept")->property("text").toString(), QStringLiteral("选择"));
        EXPECT_EQ(h->text("chooserTitle"), QStringLiteral("选为备份位置"));
        // Nothing picked: the note says the folder shown is what "选择" takes.
        EXPECT_TRUE(sheet()->property("picked").toList().isEmpty());
        EXPECT_EQ(h->text("chooserNote"), "没有选中文件夹时，选当前文件夹“" + QFileInfo(c.opens).fileName() + "”");
        h->click("chooserCancel");
        ASSERT_SOON(answer.has_value());
        EXPECT_TRUE(answer->isEmpty());
        EXPECT_SOON(!up());
    }

    // No drive at all: home.
    drives->setUnder(dir.filePath("nowhere"));
    ASSERT_TRUE(listDrives(0));
    ask(false, false);
    ASSERT_SOON(up());
    EXPECT_SOON(shownFolder() == home);
    EXPECT_EQ(placeNames(), QStringList{"主目录"});
    h->click("chooserCancel");
}

TEST_F(FolderChooserSheetTest, PicksSeveralFoldersAndMakesANewOneOnTheDrive)
{
    ASSERT_NE(h->loadPage(kPage), nullptr);
    makeFolder(on(ssd, "Day 1"));
    makeFolder(on(ssd, "Day 2"));
    ask(true, true, QUrl::fromLocalFile(on(ssd)));
    ASSERT_SOON(up());
    ASSERT_SOON(row("Day 2") && row("Day 1"));
    h->click(row("Day 2"));
    h->click(row("Day 1"));

    h->click("chooserNewFolder");
    ASSERT_SOON(h->item("chooserNewConfirm")->x() > 200);   // laid out beside the name field
    QObject *name = h->find("chooserNewName");
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("新建文件夹"));
    name->setProperty("text", QStringLiteral("夜戏 Day 3"));
    h->click("chooserNewConfirm");
    ASSERT_SOON(row("夜戏 Day 3"));
    {
        DriveTouch touch("the test reads back the folder made on the drive");
        EXPECT_TRUE(QFileInfo(on(ssd, "夜戏 Day 3")).isDir());
    }
    // The same name again is refused in words, and nothing changes.
    h->click("chooserNewFolder");
    ASSERT_SOON(h->item("chooserNewConfirm")->x() > 200);
    h->find("chooserNewName")->setProperty("text", QStringLiteral("Day 1"));
    h->click("chooserNewConfirm");
    EXPECT_SOON(h->text("chooserNote") == QStringLiteral("这里已经有 “Day 1”。"));
    h->find("chooserNewName")->setProperty("text", QStringLiteral(" "));
    h->click("chooserNewConfirm");
    EXPECT_EQ(h->text("chooserNote"), QStringLiteral("请给新文件夹起个名字。"));
    sheet()->setProperty("making", false);
    sheet()->setProperty("problem", QString());

    // A folder on the other drive joins them: picks survive moving about.
    makeFolder(on(raid, "Proj"));
    h->click("chooserPlace:RAID_A");
    ASSERT_SOON(row("Proj"));
    h->click(row("Proj"));
    EXPECT_EQ(h->text("chooserNote"), QStringLiteral("已选 4 个：Day 2（SSD_B）、Day 1（SSD_B）、夜戏 Day 3（SSD_B）、Proj（RAID_A）"));
    h->saveScreen("folder-chooser-several");
    // Picked twice is unpicked.
    h->click(row("Proj"));
    h->click(row("Proj"));
    h->click("chooserAccept");
    ASSERT_SOON(answer.has_value());
    EXPECT_EQ(*answer, urls({on(ssd, "Day 2"), on(ssd, "Day 1"), on(ssd, "夜戏 Day 3"), on(raid, "Proj")}));

    // One folder only: a second pick replaces the first; no new-folder button unless allowed.
    ask(false, false, QUrl::fromLocalFile(on(ssd)));
    ASSERT_SOON(up());
    EXPECT_FALSE(h->item("chooserNewFolder")->isVisible());
    ASSERT_SOON(row("Day 1"));
    h->click(row("Day 1"));
    h->click(row("Day 2"));
    h->click("chooserAccept");
    ASSERT_SOON(answer.has_value());
    EXPECT_EQ(*answer, urls({on(ssd, "Day 2")}));
}

TEST_F(FolderChooserSheetTest, TakesTheEmptyFolderYouAreInAndGoesWhereAPathIsTyped)
{
    ASSERT_NE(h->loadPage(kPage), nullptr);
    makeFolder(on(raid, "Empty"));
    ask(false, true, QUrl::fromLocalFile(on(raid)));
    ASSERT_SOON(up());
    ASSERT_SOON(!h->visibleItems("chooserOpen:Empty").isEmpty());
    h->click(h->visibleItems("chooserOpen:Empty").first());
    ASSERT_SOON(shownFolder() == on(raid, "Empty"));
    EXPECT_SOON(h->item("chooserEmpty")->isVisible());
    h->saveScreen("folder-chooser-empty");
    h->click("chooserAccept");
    ASSERT_SOON(answer.has_value());
    EXPECT_EQ(*answer, urls({on(raid, "Empty")}));

    // Typed or pasted: "~" is home; a path that is no folder is said so and nothing moves.
    ask(false, false, QUrl::fromLocalFile(on(raid)));
    ASSERT_SOON(up());
    ASSERT_SOON(shownFolder() == on(raid));
    QObject *path = h->find("chooserPath");
    path->setProperty("text", QStringLiteral("~/Footage"));
    QMetaObject::invokeMethod(path, "accepted");
    ASSERT_SOON(shownFolder() == home + "/Footage");
    path->setProperty("text", on(raid, "nope"));
    QMetaObject::invokeMethod(path, "accepted");
    EXPECT_SOON(h->text("chooserNote") == "没有这个文件夹：" + on(raid, "nope"));
    EXPECT_EQ(shownFolder(), home + "/Footage");
    // Up goes up; Esc cancels.
    h->click("chooserUp");
    EXPECT_SOON(shownFolder() == home);
    h->key(Qt::Key_Escape);
    ASSERT_SOON(answer.has_value());
    EXPECT_TRUE(answer->isEmpty());
}

TEST_F(FolderChooserSheetTest, ADriveRowsChooserKeepsToItsDrive)
{
    ASSERT_NE(h->loadPage(kPage), nullptr);
    makeFolder(on(raid, "Proj"));
    ask(false, true, QUrl::fromLocalFile(on(raid)), QUrl::fromLocalFile(on(raid)));
    ASSERT_SOON(up());
    EXPECT_EQ(placeNames(), QStringList{"RAID_A"});
    ASSERT_SOON(shownFolder() == on(raid));
    EXPECT_FALSE(h->item("chooserUp")->isEnabled());   // at the drive's root
    QObject *path = h->find("chooserPath");
    path->setProperty("text", on(ssd));
    QMetaObject::invokeMethod(path, "accepted");
    ASSERT_SOON(shownFolder() == on(ssd));
    EXPECT_FALSE(h->item("chooserAccept")->isEnabled());
    EXPECT_EQ(h->text("chooserNote"), QStringLiteral("只能选这块盘上的文件夹"));
    ASSERT_SOON(row("lost+found") && !row("Proj"));   // SSD_B's own list
    h->saveScreen("folder-chooser-one-drive");
    h->click("chooserPlace:RAID_A");
    EXPECT_SOON(h->item("chooserAccept")->isEnabled());
    h->click("chooserAccept");
    ASSERT_SOON(answer.has_value());
    EXPECT_EQ(*answer, urls({on(raid)}));

    // A chooser that answers with a folder elsewhere (a desktop's dialog can't be held to a
    // drive): the model refuses it in words and hands nothing on.
    ask(false, true, {}, QUrl::fromLocalFile(on(raid)));
    ASSERT_SOON(up());
    QMetaObject::invokeMethod(h->app().sources()->folderChooserObject(), "answer", Q_ARG(QList<QUrl>, urls({on(ssd)})));
    ASSERT_SOON(answer.has_value());
    EXPECT_TRUE(answer->isEmpty());
    EXPECT_EQ(h->app().alert(), QStringLiteral("“SSD_B” 不在 “RAID_A” 上，请在这块盘里选文件夹。"));
}

// Two drives of one label: where two places would read the same, each adds where it is mounted,
// opens its own drive, and a folder picked on it is named by that place; other places keep their
// label alone.
TEST_F(FolderChooserSheetTest, DrivesOfOneLabelAreToldApartByWhereEachIsMounted)
{
    std::optional<LoopVolume> twin;
    ASSERT_TRUE(mountDrive(twin, "SSD_B", "media2"));
    ASSERT_TRUE(listDrives(3));
    makeFolder(on(ssd, "Day 1"));
    makeFolder(on(twin, "Day 1"));
    ASSERT_NE(h->loadPage(kPage), nullptr);
    ask(false, false, QUrl::fromLocalFile(on(raid)));
    ASSERT_SOON(up());
    ASSERT_SOON(shownFolder() == on(raid));
    const QString first = "SSD_B · " + on(ssd), second = "SSD_B · " + on(twin);
    QStringList names = placeNames();
    names.sort();
    QStringList expected{"主目录", "RAID_A", first, second};
    expected.sort();
    EXPECT_EQ(names.join(" | ").toStdString(), expected.join(" | ").toStdString());
    const struct {
        QString place;
        QString drive;
    } cases[] = {{first, on(ssd)}, {second, on(twin)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.place.toStdString());
        h->click("chooserPlace:" + c.place);
        ASSERT_SOON(shownFolder() == c.drive);
        ASSERT_SOON(row("Day 1") != nullptr);
        h->click(row("Day 1"));
        EXPECT_SOON(h->text("chooserNote") == "已选 1 个：Day 1（" + c.place + "）");
    }
    h->click("chooserAccept");
    ASSERT_SOON(answer.has_value());
    EXPECT_EQ(*answer, urls({on(twin, "Day 1")}));
}

// A folder on a drive the listing leaves out (mounted by hand elsewhere) whose daemon is stopped:
// a chooser asked to start there never asks it on the window's thread (a wait there lasts until
// the drive wakes, far past the watchdog's bound) and opens on the newest listed drive.
TEST_F(FolderChooserSheetTest, AStartOnAStoppedDriveThatIsNotListedNeverHoldsTheWindow)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume aside(LoopVolume::Kind::exfat, 64LL << 20);
    const QString at = dir.filePath("aside/SHUTTLE");
    QDir().mkpath(at);
    ASSERT_TRUE(aside.mount(at)) << aside.error().toStdString();
    ASSERT_GT(aside.daemonPid(), 0);
    auto offThread = std::make_shared<OffThreadDrives>();
    offThread->under = dir.filePath("media");
    listed->use(offThread);
    h->app().sources()->requestVolumes(false);
    ASSERT_SOON(h->app().sources()->volumes().size() == 2);
    ASSERT_NE(h->loadPage(kPage), nullptr);

    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid_t(aside.daemonPid())};
    ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);
    MainThreadWatch watch([&] { ::kill(resume.pid, SIGCONT); });
    // Folders never looked at before: the kernel holds nothing of them that could answer instead.
    for (const QString &start : {at + "/Day 1", at + "/Day 2/Reel"}) {
        SCOPED_TRACE(start.toStdString());
        ask(true, true, QUrl::fromLocalFile(start));
        ASSERT_SOON(up());
        EXPECT_SOON(shownFolder() == on(ssd));
        h->click("chooserCancel");
        ASSERT_SOON(answer.has_value());
        ASSERT_SOON(!up());
    }
    EXPECT_FALSE(watch.rescued()) << "the window's thread waited on the stopped drive";
    EXPECT_LT(watch.longestMs(), 1000);
}

// A drive whose FUSE daemon stops (a stuck reader leaves it so) while the chooser is up: a folder
// inside it, its place and a chooser asked to start on it each say within the drives' patience
// that it does not answer and open nothing there; the window's thread never waits on it (a wait
// on the stopped drive lasts until it wakes, far past the watchdog's bound; the window's tighter
// figure is DriveHoldsBench's) and the chooser still answers "取消".
TEST_F(FolderChooserSheetTest, AStoppedDriveNeverHoldsTheWindowAndItsPlaceAndFoldersSayTheyAreSilent)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume shuttle(LoopVolume::Kind::exfat, 64LL << 20);
    const QString at = dir.filePath("media/SHUTTLE");
    QDir().mkpath(at);
    ASSERT_TRUE(shuttle.mount(at)) << shuttle.error().toStdString();
    ASSERT_GT(shuttle.daemonPid(), 0);
    makeFolder(at + "/Day 1/Reel");
    auto offThread = std::make_shared<OffThreadDrives>();
    offThread->under = dir.path();
    listed->use(offThread);
    h->app().sources()->requestVolumes(false);
    ASSERT_SOON(h->app().sources()->volumes().size() == 3);
    QString name;
    for (const VolumeInfo &v : h->app().sources()->volumes())
        if (v.url == at)
            name = v.name;
    ASSERT_FALSE(name.isEmpty());
    const QString place = "chooserPlace:" + name, placeSilent = "chooserPlaceSilent:" + name;
    ASSERT_NE(h->loadPage(kPage), nullptr);

    // Answering, the drive is listed as any other.
    ask(true, true, QUrl::fromLocalFile(on(raid)));
    ASSERT_SOON(up());
    ASSERT_SOON(shownFolder() == on(raid));
    h->click(place);
    ASSERT_SOON(shownFolder() == at);
    ASSERT_SOON(!h->visibleItems("chooserOpen:Day 1").isEmpty());

    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid_t(shuttle.daemonPid())};
    ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);
    MainThreadWatch watch([&] { ::kill(resume.pid, SIGCONT); });
    // The drives' 2 s patience, with room for a loaded machine.
    const auto within = [](const std::function<bool()> &done) { return waitFor(done, 4000); };

    // A folder inside it: not opened, said silent.
    h->click(h->visibleItems("chooserOpen:Day 1").first());
    EXPECT_TRUE(within([&] { return h->text("chooserNote") == name + QStringLiteral(" 没有响应。"); }))
        << h->text("chooserNote").toStdString();
    EXPECT_EQ(shownFolder(), at);
    // Its place, from another drive: not opened, read "没有响应".
    h->click("chooserPlace:RAID_A");
    ASSERT_SOON(shownFolder() == on(raid));
    h->click(place);
    QObject *listing = h->find("chooserListing");
    EXPECT_TRUE(within([&] { return h->item(placeSilent)->isVisible() && listing->property("opening").toString().isEmpty(); }));
    EXPECT_EQ(shownFolder(), on(raid));
    EXPECT_EQ(h->text("chooserNote"), name + QStringLiteral(" 没有响应。"));
    // A path typed on the drive now known silent is answered as it is entered: nothing waits
    // out the drive's patience once more. Known silent: a question to its top is out past its
    // patience (on a loaded machine that one may be asked after the place's own).
    ASSERT_TRUE(within([&] { return Silence::knownSilent(at + "/Day 1/Reel"); }));
    QObject *typed = h->find("chooserPath");
    typed->setProperty("text", at + "/Day 1/Reel");
    QMetaObject::invokeMethod(typed, "accepted");
    EXPECT_EQ(listing->property("opening").toString(), QString()) << "the typed path waits on the silent drive again";
    EXPECT_TRUE(listing->property("silent").toStringList().contains(at + "/Day 1/Reel"));
    EXPECT_EQ(h->text("chooserNote"), name + QStringLiteral(" 没有响应。"));
    EXPECT_EQ(shownFolder(), on(raid));
    qint64 longest = watch.longestMs();
    h->saveScreen("folder-chooser-silent-drive");
    watch.restart();   // the screenshot is drawn on the window's thread
    h->click("chooserCancel");
    ASSERT_SOON(answer.has_value());
    EXPECT_TRUE(answer->isEmpty());
    ASSERT_SOON(!up());

    // Asked to start on it once the set-up's own listing knows it silent: its place reads
    // "没有响应" unasked, and the chooser opens at home, never on another drive unasked.
    longest = std::max(longest, watch.longestMs());
    const auto listedSilent = [&] {
        for (const VolumeInfo &v : h->app().sources()->volumes())
            if (v.url == at)
                return !v.answering;
        return false;
    };
    h->app().sources()->requestVolumes(false);
    ASSERT_TRUE(within(listedSilent)) << "the set-up's listing never said the stopped drive keeps silent";
    ask(true, true, QUrl::fromLocalFile(at + "/Day 1"));
    ASSERT_SOON(up());
    watch.restart();   // building the sheet's rows as it opens is the view's own work
    EXPECT_TRUE(within([&] { return shownFolder() == home; })) << shownFolder().toStdString();
    EXPECT_TRUE(within([&] { return h->item(placeSilent)->isVisible(); }));
    h->click("chooserCancel");
    ASSERT_SOON(answer.has_value());

    EXPECT_FALSE(watch.rescued()) << "the window's thread waited on the stopped drive";
    EXPECT_LT(std::max(longest, watch.longestMs()), 1000);

    // Woken, the drive's place answers again and opens.
    ::kill(resume.pid, SIGCONT);
    ask(true, true, QUrl::fromLocalFile(on(raid)));
    ASSERT_SOON(up());
    // Once the questions put to its top while it slept have come back, it is no longer known silent.
    ASSERT_SOON(!h->item(placeSilent)->isVisible() && !VolumeProbe::instance().stuck("chooser:" + at)
                && !Silence::knownSilent(at));
    h->click(place);
    ASSERT_SOON(shownFolder() == at);
    h->click("chooserCancel");
    ASSERT_SOON(answer.has_value());
}

// ---- The callers, end to end ----

TEST_F(FolderChooserSheetTest, SettingsAndTheSetUpPaneAddTwoFoldersAndRefuseASystemFolder)
{
    makeFolder(on(raid, "Proj"));
    makeFolder(on(ssd, "Proj"));
    struct Case {
        const char *what, *page, *button;
        QStringList folders;
    };
    const Case cases[] = {
        {"settings 添加…", "import \"settings\"\nSettingsView { backupPlaces: DestinationsForSettings {} }", "addDriveButton", {on(raid, "Proj"), on(ssd, "Proj")}},
        {"set-up 其他文件夹…", "import \"projects\"\nDestPane { width: 500; height: 600; projects: ProjectsForSetup {} }", "destAddButton",
         {on(ssd, "Proj"), on(raid, "Proj")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QUrl &d : std::vector<QUrl>(h->app().sources()->destinations()))
            h->app().sources()->removeDestination(d);
        QByteArray page(c.page);
        page.insert(page.indexOf('{') + 1, "\n FolderChooserSheet { chooser: App.sources.folderChooser }\n");
        ASSERT_NE(h->loadPage("import QtQuick\nimport Zelk\nimport \"setup\"\n" + page), nullptr);
        press(c.button);
        ASSERT_SOON(up());
        for (const QString &folder : c.folders) {
            h->click("chooserPlace:" + QFileInfo(QFileInfo(folder).path()).fileName());
            ASSERT_SOON(row(folder));
            h->click(row(folder));
        }
        h->click("chooserAccept");
        const QList<QUrl> chosen = urls(c.folders);
        EXPECT_SOON(h->app().sources()->destinations() == std::vector<QUrl>(chosen.begin(), chosen.end()));

        // A system folder typed in is refused with the reason, and not added.
        press(c.button);
        ASSERT_SOON(up());
        QObject *path = h->find("chooserPath");
        path->setProperty("text", QStringLiteral("/usr"));
        QMetaObject::invokeMethod(path, "accepted");
        ASSERT_SOON(shownFolder() == QStringLiteral("/usr"));
        h->click("chooserAccept");
        EXPECT_SOON(h->app().alert() == QStringLiteral("“/usr” 是系统文件夹，不能作为备份位置。"));
        EXPECT_EQ(h->app().sources()->destinations().size(), 2u);
        h->app().dismissAlert();
    }
}

TEST_F(FolderChooserSheetTest, TheDesktopsDialogAddsTwoBackupFoldersToTheSettings)
{
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << bus.error();
    PortalStandIn portal(bus.address());
    ASSERT_TRUE(portal.claim());
    const QDBusConnection app = QDBusConnection::connectToBus(bus.address(), QStringLiteral("zelk-app"));
    struct NoFallback : FolderChooser {
        void choose(const Request &, Done done) override
        {
            ADD_FAILURE() << "the portal answers here";
            done({});
        }
    };
    h->app().desktop()->setFolderChooser(std::make_shared<PortalFolderChooser>(app, std::make_shared<NoFallback>()));
    makeFolder(on(raid, "Proj"));
    makeFolder(on(ssd, "Proj"));
    ASSERT_NE(h->loadPage("import QtQuick\nimport \"settings\"\nimport \"setup\"\n"
                          "SettingsView { backupPlaces: DestinationsForSettings {} }"),
              nullptr);

    press("addDriveButton");
    ASSERT_SOON(portal.asked.size() == 1);
    EXPECT_EQ(portal.asked[0].title, QStringLiteral("选为备份位置"));
    EXPECT_EQ(portal.asked[0].options.value("multiple"), QVariant(true));
    // No project drive and no copy yet: it opens at home, as our own does, not on the newest drive.
    EXPECT_EQ(portal.asked[0].options.value("current_folder").toByteArray(), QFile::encodeName(home) + '\0');
    portal.respond(portal.asked[0], 0, {on(raid, "Proj"), on(ssd, "Proj")});
    EXPECT_SOON(h->app().sources()->destinations() == (std::vector<QUrl>{QUrl::fromLocalFile(on(raid, "Proj")), QUrl::fromLocalFile(on(ssd, "Proj"))}));

    // Cancelled: nothing more. Asked again at once, before the cancel is read: the old dialog's
    // late answer does not end the new one, whose folder is added.
    press("addDriveButton");
    ASSERT_SOON(portal.asked.size() == 2);
    portal.respond(portal.asked[1], 1);
    makeFolder(on(ssd, "Day 2"));
    press("addDriveButton");
    ASSERT_SOON(portal.asked.size() == 3);
    portal.respond(portal.asked[2], 0, {on(ssd, "Day 2")});
    EXPECT_SOON(h->app().sources()->destinations().size() == 3);
    EXPECT_EQ(h->app().sources()->destinations().back(), QUrl::fromLocalFile(on(ssd, "Day 2")));
    h.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("zelk-app"));
}

// A backup folder is never chosen on the card, however new its mount: the set-up pane's chooser
// opens on the project's drive, and at home while there is none. Two folders of one name are
// told apart by their drives.
TEST_F(FolderChooserSheetTest, ABackupChooserOpensOnTheProjectsDriveNeverOnTheCard)
{
    makeFolder(on(ssd, "DCIM/100"));
    h->app().sources()->addSource(QUrl::fromLocalFile(on(ssd)));   // the card, the newest mount
    ASSERT_SOON(h->app().sources()->items().size() == 1);
    makeFolder(on(raid, "Backups"));
    QDir().mkpath(home + "/Backups");
    ASSERT_NE(h->loadPage("import QtQuick\nimport Zelk\nimport \"projects\"\nimport \"setup\"\n"
                          "DestPane { width: 500; height: 600; projects: ProjectsForSetup {}\n"
                          " FolderChooserSheet { chooser: App.sources.folderChooser }\n}"),
              nullptr);
    press("destAddButton");
    ASSERT_SOON(up());
    EXPECT_SOON(shownFolder() == home);
    h->click("chooserCancel");
    ASSERT_SOON(!up());

    h->app().sources()->addDestination(QUrl::fromLocalFile(on(raid, "Backups")));
    ASSERT_SOON(h->app().sources()->destinations().size() == 1u);
    press("destAddButton");
    ASSERT_SOON(up());
    EXPECT_SOON(shownFolder() == on(raid));
    ASSERT_SOON(row("Backups"));
    h->click(row("Backups"));
    h->click("chooserPlace:主目录");
    ASSERT_SOON(row(home + "/Backups"));
    h->click(row(home + "/Backups"));
    EXPECT_EQ(h->text("chooserNote"), QStringLiteral("已选 2 个：Backups（RAID_A）、Backups（主目录）"));
    h->saveScreen("folder-chooser-two-backups");
    h->click("chooserCancel");
    ASSERT_SOON(!up());
}

// A report saved twice under one name through ZELK's own save sheet, which lists the drives and
// the folder's PDF files: the second save asks before it replaces the first; "不替换" leaves the
// first file byte for byte and the sheet up, "替换" writes the new report in its place.
TEST_F(FolderChooserSheetTest, ASavedReportIsReplacedOnlyWhenTheUserSaysSo)
{
    ASSERT_NE(h->loadPage(kPage), nullptr);
    OpenedUrls opened;
    CardHistory &history = *h->app().cardHistory();
    const auto card = [](const QString &name) {
        CardRecord r;
        r.id = QUuid::createUuid();
        r.projectName = QStringLiteral("雾港");
        r.cardName = name;
        r.start = QDateTime::fromSecsSinceEpoch(1714556400, Qt::UTC);
        r.end = r.start.addSecs(90);
        FileRecord f;
        f.relPath = QStringLiteral("CLIP/C0001.MP4");
        f.size = 1000;
        f.hash = QStringLiteral("0123456789abcdef");
        f.status = FileStatus::verified;
        r.files = {f};
        r.totalBytes = 1000;
        return r;
    };
    const CardRecord first = card(QStringLiteral("A001")), second = card(QStringLiteral("B007"));
    bool saved = false;
    history.changeHistory([&](std::vector<CardRecord> &list) { list = {first, second}; }, [&] { saved = true; });
    ASSERT_SOON(saved);
    int reportsDone = 0;
    QObject::connect(&history, &CardHistory::reportShown, [&](bool shown) { reportsDone += !shown; });
    const QString pdf = on(ssd, QStringLiteral("雾港_拷卡报告.pdf"));
    const auto pdfText = [&] { return QString::fromUtf8(runTool("pdftotext", {pdf, "-"}).out); };

    // The first: saved on the drive, listed there the next time.
    history.exportReport(QStringLiteral("雾港"), QList<QUuid>{first.id});
    ASSERT_SOON(up());
    // Home, then the drives, the newest first.
    EXPECT_EQ(placeNames(), (QStringList{"主目录", "SSD_B", "RAID_A"}));
    EXPECT_EQ(h->find("chooserFileName")->property("text").toString(), QStringLiteral("雾港_拷卡报告.pdf"));
    h->click("chooserPlace:SSD_B");
    ASSERT_SOON(shownFolder() == on(ssd));
    h->click("chooserAccept");
    ASSERT_SOON(reportsDone == 1);
    ASSERT_TRUE(pdfText().contains(QStringLiteral("A001"))) << pdfText().toStdString();
    QByteArray firstBytes;
    {
        DriveTouch touch("the test reads back the report written on the drive");
        QFile written(pdf);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        firstBytes = written.readAll();
    }

    // Another card's report under the same name: asked first; not replaced.
    makeFolder(on(ssd, QStringLiteral("Day 1")));
    {
        DriveTouch touch("the test's own file on its drive");
        writeFile(on(ssd, QStringLiteral("notes.txt")), "not a report");
    }
    history.exportReport(QStringLiteral("雾港"), QList<QUuid>{second.id});
    ASSERT_SOON(up());
    h->click("chooserPlace:SSD_B");
    ASSERT_SOON(!h->visibleItems(QStringLiteral("chooserFile:雾港_拷卡报告.pdf")).isEmpty());
    EXPECT_TRUE(h->visibleItems(QStringLiteral("chooserFile:notes.txt")).isEmpty());
    EXPECT_NE(row(QStringLiteral("Day 1")), nullptr);
    h->saveScreen(QStringLiteral("folder-chooser-save-lists-pdf"));
    h->click("chooserAccept");
    ASSERT_SOON(h->item("chooserReplaceAsk")->isVisible());
    EXPECT_EQ(h->text("chooserReplaceQuestion"), QStringLiteral("已有同名文件，替换吗？"));
    h->saveScreen(QStringLiteral("folder-chooser-save-asks"));
    h->click("chooserKeep");
    EXPECT_SOON(!h->item("chooserReplaceAsk")->isVisible());
    EXPECT_TRUE(up());
    EXPECT_FALSE(history.report());
    h->click("chooserCancel");
    EXPECT_SOON(!up());
    {
        DriveTouch touch("the test reads back the report written on the drive");
        QFile written(pdf);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), firstBytes);
    }
    EXPECT_EQ(reportsDone, 1);

    // Asked again and told to replace: the second card's report stands there now.
    history.exportReport(QStringLiteral("雾港"), QList<QUuid>{second.id});
    ASSERT_SOON(up());
    h->click("chooserPlace:SSD_B");
    ASSERT_SOON(shownFolder() == on(ssd));
    h->click("chooserAccept");
    ASSERT_SOON(h->item("chooserReplaceAsk")->isVisible());
    h->click("chooserReplace");
    ASSERT_SOON(reportsDone == 2);
    EXPECT_TRUE(pdfText().contains(QStringLiteral("B007"))) << pdfText().toStdString();
    EXPECT_FALSE(pdfText().contains(QStringLiteral("A001")));
    EXPECT_EQ(opened.urls, (QList<QUrl>{QUrl::fromLocalFile(pdf), QUrl::fromLocalFile(pdf)}));
}
