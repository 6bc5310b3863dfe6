#include "DesktopStandIns.h"
#include "QmlHarness.h"
#include "model/AppServices.h"
#include "platform/Desktop.h"
#include "platform/MountMonitor.h"
#include "setup/Sources.h"
#include "ViewRest.h"

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "platform/SettingsStore.h"
#include "settings/CopySettings.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Compared with == against the colour of the structure marks, so the page's amber has to match it
// component for component, not just look alike.
const QColor kAmber = QColor::fromRgbF(1, 0.7, 0.1);

// The page over the model's own settings in a file of the test's, signed in or not; the folder
// chooser and the file manager are the test's.
class SettingsViewTest : public ::testing::Test {
protected:
    // volumes: the system's drives as the test lists them; none, the machine's own.
    void start(bool signedIn, std::shared_ptr<VolumeProvider> volumes = nullptr)
    {
        // Set before any store or model exists, so that code resolving the XDG data folder while
        // they are built finds the test's folder, not the user's.
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        settings = std::make_unique<SettingsStore>(file());
        // The account is in the settings before AuthStore is built over them, so a signed-in test
        // begins with a stored account and needs no login exchange.
        if (signedIn)
            (void)settings->setData(AuthStore::kAccountKey, R"({"id":"u1","email":"ann@example.com","name":"Ann"})");
        auth = std::make_unique<AuthStore>(*settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
        // Given volumes come with a plain MountMonitor, which the model takes over and owns;
        // without them the shorter constructor call leaves both choices to the model.
        model = volumes ? std::make_unique<AppModel>(auth.get(), std::make_shared<HistoryStore>(dir.filePath("history")),
                                                     settings.get(), nullptr, AppServices{volumes, new MountMonitor})
                        : std::make_unique<AppModel>(auth.get(), std::make_shared<HistoryStore>(dir.filePath("history")),
                                                     settings.get());
        model->desktop()->setFolderChooser(chooser);
        model->desktop()->setFileManager(fileManager);
        h = std::make_unique<QmlHarness>(model.get());
        // ASSERT_NE needs a function returning void, and on failure it leaves start() alone: the
        // calling test still runs on.
        ASSERT_NE(h->loadPage("import QtQuick\nimport \"proxies\"\nimport \"settings\"\nimport \"setup\"\n"
                              "SettingsView {\n    backupPlaces: DestinationsForSettings {}\n    proxyWork: ProxyWork {}\n}"),
                  nullptr);
    }
    // The page goes first, while the model it was built over still lives. The variables are
    // process-wide, so both are unset here, also ZELK_SERVER which a single test sets; otherwise
    // later tests would inherit them.
    void TearDown() override
    {
        h.reset();
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("ZELK_SERVER");
    }
    QString file() const { return dir.filePath(QStringLiteral("ZELK.json")); }
    // What the settings file says now.
    SettingsStore stored() const { return SettingsStore(file()); }
    // Divider lines drawn in a group. The lookup goes through the group because its "dividers"
    // item shares that name with those of other groups.
    int lines(const char *group) const
    {
        QQuickItem *dividers = h->item(h->item(QString::fromLatin1(group)), QStringLiteral("dividers"));
        return dividers->property("lineCount").toInt();
    }
    // Rows the group currently shows, as its dividers item lists them. Lines stand between rows,
    // so the tests expect one fewer: 8 rows, 7 lines.
    int rows(const char *group) const
    {
        QQuickItem *dividers = h->item(h->item(QString::fromLatin1(group)), QStringLiteral("dividers"));
        return dividers->property("shownRows").toList().size();
    }
    // Scrolls the page until the item is on screen.
    QQuickItem *reach(const QString &name)
    {
        QQuickItem *item = h->item(name);
        // The scroll view's contentItem is the flickable, and the flickable's own contentItem is
        // the surface that moves; the two lookups are different objects.
        auto *flick = h->item("settingsScroll")->property("contentItem").value<QQuickItem *>();
        auto *content = flick->property("contentItem").value<QQuickItem *>();
        // Measured against the moving surface, not the window, so the result does not depend on
        // how far the page is already scrolled.
        const QPointF at = item->mapToItem(content, QPointF(0, 0));
        // Leaves 200 pixels above the item: one at 950 scrolls the page to 750, while one at 120
        // would give -80 and is held at 0.
        flick->setProperty("contentY", std::max<qreal>(0, at.y() - 200));
        EXPECT_TRUE(frameDrawn(h->window()));   // the rows laid out where they now stand
        return item;
    }
    void reachAndClick(const QString &name) { h->click(reach(name)); }
    QVariantList destinations() const
    {
        QVariantList out;
        for (const QUrl &d : model->sources()->destinations())
            out << d;
        return out;
    }
    // A drive's backup folder, there to be chosen.
    QUrl drive(const QString &name) const
    {
        QDir().mkpath(dir.filePath(name));
        return QUrl::fromLocalFile(dir.filePath(name));
    }
    // Counts the chooser requests with exactly this prompt, so requests made by other buttons
    // don't disturb the number.
    int asked(const QString &prompt) const
    {
        return int(std::count_if(chooser->asked.begin(), chooser->asked.end(),
                                 [&](const FolderChooser::Request &r) { return r.prompt == prompt; }));
    }
    // Emits the combo box's activated signal with the index, as a choice from its menu would,
    // without opening the popup. The row name plus "Box" has to be the box's object name.
    void pick(const char *row, int index)
    {
        QObject *box = h->find(QString::fromLatin1(row) + "Box");
        QMetaObject::invokeMethod(box, "activated", Q_ARG(int, index));
    }

    // Members are destroyed from the last to the first, so this order matters: the model goes
    // before the auth store and settings it points to, and the folder holding their files goes
    // last.
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AuthStore> auth;
    std::shared_ptr<StandInChooser> chooser = std::make_shared<StandInChooser>();
    std::shared_ptr<StandInFileManager> fileManager = std::make_shared<StandInFileManager>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(SettingsViewTest, EachControlStoresItsKey)
{
    start(true);
    EXPECT_EQ(rows("copyGroup"), 8);
    EXPECT_EQ(lines("copyGroup"), 7);
    // Each menu shows the stored choice from the start.
    for (const auto &[box, shown] : {std::pair{"additionalHashesBox", "无"}, std::pair{"manifestFormatBox", "MHL 1.1"},
                                     std::pair{"proxyPresetBox", "H.264 1080p"}})
        EXPECT_EQ(h->find(box)->property("displayText").toString(), QString::fromUtf8(shown)) << box;

    h->click("simultaneous3");
    // stored() opens the file anew, so this passes only when the choice has already been written
    // to disk, not merely kept in the running store.
    EXPECT_EQ(stored().intValue("simultaneousCards"), 3);
    pick("additionalHashes", 3);
    // The file holds the choice by name, not by menu index, so a reordered menu breaks the index
    // passed to pick() but not the stored value.
    EXPECT_EQ(stored().stringValue("additionalHashes"), "md5AndSHA1");
    pick("manifestFormat", 1);
    EXPECT_EQ(stored().stringValue("manifestFormat"), "ascMHL");
    pick("proxyPreset", 2);
    EXPECT_EQ(stored().stringValue("proxyPreset"), "proRes422Proxy1080p");
    reachAndClick("structure_projectDate");
    EXPECT_EQ(stored().stringValue("backupFolderStructure"), "projectDate");

    for (const char *key : {"autoStart", "strict", "autoEject", "soundOn", "notifyOnCompletion", "proxyOn", "introOn", "syncOffloads"}) {
        SCOPED_TRACE(key);
        // Read before the click so that the check is a flip, whatever the default: a switch that
        // starts on must be stored as off.
        const bool before = model->settings()->property(key).toBool();
        reachAndClick(QString::fromLatin1(key) + "Switch");
        EXPECT_EQ(stored().boolValue(key), !before);
    }
    h->item("settingsScroll")->property("contentItem").value<QObject *>()->setProperty("contentY", 0);
    EXPECT_TRUE(settle(h->window(), 600));
    h->saveScreen("settings-top");
}

TEST_F(SettingsViewTest, DrivesAreListedRemovedAndAddedInOrder)
{
    start(true);
    EXPECT_TRUE(h->item("noDrives")->isVisible());
    // With no drives, the noDrives row and one lasting row make 2. Three drives replace the
    // noDrives row, giving 3 + 1 = 4.
    EXPECT_EQ(rows("drivesGroup"), 2);
    EXPECT_EQ(lines("drivesGroup"), 1);

    const QVariantList three{drive("RAID-A"), drive("SSD2"), drive("T7")};
    model->sources()->setDestinations({three[0].toUrl(), three[1].toUrl(), three[2].toUrl()});
    EXPECT_SOON(rows("drivesGroup") == 4);
    EXPECT_EQ(lines("drivesGroup"), 3);
    EXPECT_FALSE(h->item("noDrives")->isVisible());
    // Row names count from 0, so this removes SSD2; RAID-A and T7 must remain in their old order.
    reachAndClick("removeDrive1");
    EXPECT_EQ(destinations(), (QVariantList{three[0], three[2]}));

    model->sources()->setDestinations({});
    chooser->answer = {drive("X9"), drive("Y1")};
    reachAndClick("addDriveButton");
    // Each is asked of its drive off the window's thread.
    EXPECT_SOON(destinations() == (QVariantList{chooser->answer[0], chooser->answer[1]}));
    // Fatal, since the next line indexes the first request. That reference points into the list of
    // requests, which the second click may grow, so it is used up before then.
    ASSERT_EQ(chooser->asked.size(), 1);
    const FolderChooser::Request &ask = chooser->asked[0];
    EXPECT_EQ((QVariantList{ask.prompt, ask.multiple, ask.canCreate}), (QVariantList{"选为备份位置", true, true}));
    chooser->answer = {};
    reachAndClick("addDriveButton");   // cancelled: nothing added
    EXPECT_EQ(destinations().size(), 2);
}

// Two drives of one label, each holding a folder of one name, one of them silent: the rows are
// told apart by where each drive is mounted, and the silent one says so.
TEST_F(SettingsViewTest, PlacesOfOneNameAreToldApartAndASilentOneIsMarked)
{
    auto volumes = std::make_shared<StandInVolumes>();
    // Makes one listed drive. Despite its name, url takes a plain path here, and silence is just
    // the answering flag: the folder below it is on the local disk and stays readable.
    const auto beta = [&](const QString &at, bool answering) {
        VolumeInfo v;
        v.url = dir.filePath(at);
        v.name = QStringLiteral("Beta");
        v.total = 9;
        v.answering = answering;
        return v;
    };
    volumes->list = {beta("media/shut1", true), beta("media/shut2", false)};
    start(true, volumes);
    // The listing arrives later, so the test waits for both drives before it sets the destinations
    // whose labels depend on them.
    model->sources()->requestVolumes(false);
    ASSERT_SOON(model->sources()->volumes().size() == 2);
    const QUrl one = drive("media/shut1/Beta"), two = drive("media/shut2/Beta");
    model->sources()->setDestinations({one, two});
    EXPECT_SOON(rows("drivesGroup") == 3);
    QStringList names;
    for (QQuickItem *name : h->allItems("driveName"))
        names << name->property("text").toString();
    // Folder and drive are both called Beta, so the mount point is what remains to tell the rows
    // apart.
    EXPECT_EQ(names, (QStringList{"Beta · " + dir.filePath("media/shut1"), "Beta · " + dir.filePath("media/shut2")}));
    reach("driveSilent1");
    EXPECT_FALSE(h->item("driveSilent0")->isVisible());
    EXPECT_TRUE(h->item("driveSilent1")->isVisible());
    EXPECT_EQ(h->text("driveSilent1"), "没有响应");
    settle(h->window(), 1500);   // the page has risen in
    h->saveScreen("settings-drives-one-label");
}

TEST_F(SettingsViewTest, ToolsAndTheAppPanel)
{
    start(true);
    int replays = 0;
    QObject::connect(model.get(), &AppModel::replayOnboarding, [&] { ++replays; });
    reachAndClick("replayOnboardingButton");
    EXPECT_EQ(replays, 1);
    reachAndClick("verifyBackupButton");
    EXPECT_EQ(asked("复核这个文件夹"), 1);
    reachAndClick("revealHistoryButton");
    EXPECT_EQ(fileManager->revealed.size(), 1);
    // The count is 0 because the history folder is new and empty for each test.
    EXPECT_EQ(h->tip("localRecordsRow"), "本机保存了 0 张卡的拷卡记录和缩略图。");
    EXPECT_TRUE(h->item("accountRow")->isVisible());
    EXPECT_EQ(h->text("accountName"), "Ann");
    EXPECT_EQ(h->tip("accountRow"), "ann@example.com");
    QQuickItem *scroll = h->item("settingsScroll");
    QObject *flick = scroll->property("contentItem").value<QObject *>();
    // The lowest scroll position is content height minus visible height: 1800 in a 700 view gives
    // 1100. Content shorter than the view would give a negative number, hence the 0.
    flick->setProperty("contentY", std::max(0.0, flick->property("contentHeight").toReal() - flick->property("height").toReal()));
    EXPECT_TRUE(settle(h->window(), 300));
    h->saveScreen("settings-app");
}

// The app row's install button says it waits while the proxy work the page is handed runs.
TEST_F(SettingsViewTest, TheInstallButtonWaitsForTheProxyWorkThePageIsHanded)
{
    start(true);
    // Replaces the page start() loaded. Its hasWork follows the root's busy property, so the test
    // can switch proxy work on and off without running any; the object name lets find() reach the
    // root.
    ASSERT_NE(h->loadPage("import QtQuick\nimport \"settings\"\n"
                          "SettingsView { id: view; objectName: \"busyPage\"; property bool busy: false\n"
                          "    proxyWork: QtObject { property bool hasWork: view.busy } }"),
              nullptr);
    EXPECT_EQ(h->find("updateInstallButton")->property("text").toString(), "更新并重新打开");
    // Setting the property re-evaluates the bindings at once, so the new text can be read on the
    // next line without waiting.
    h->find("busyPage")->setProperty("busy", true);
    EXPECT_EQ(h->find("updateInstallButton")->property("text").toString(), "等待代理任务结束");
}

TEST_F(SettingsViewTest, WithoutAnAccountTheAppPanelEndsWithTheLocalRecords)
{
    start(false);
    EXPECT_FALSE(h->item("accountRow")->isVisible());
    // shownRows leaves out hidden rows, so its last entry tells where the panel visibly ends,
    // which an invisible account row must not change.
    QVariantList shown = h->item(h->item("appGroup"), "dividers")->property("shownRows").toList();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last().value<QObject *>()->objectName(), "localRecordsRow");
}

TEST_F(SettingsViewTest, RowsShowTheirTooltipOnHover)
{
    start(true);
    const struct { const char *row, *tip; } rows[] = {
        {"autoEject", "校验通过后自动弹出素材卡"},   // neither detail nor hint: the title
        {"autoStart", "沿用项目上次的设置。备份盘全部在线才开始，开始前有 10 秒可取消。"},
        {"manifestFormat", "ASC MHL 是新标准，部分老软件不支持。"},
        {"structure_projectDateCamera", "TinLantern/2026-12-09/A机/A001"},
        {"localRecordsRow", "本机保存了 0 张卡的拷卡记录和缩略图。"},
        {"accountRow", "ann@example.com"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        // The row is scrolled into view first, as the pointer can only hover what is on screen;
        // the tooltip is then awaited.
        h->hover(reach(QString::fromUtf8(r.row)));
        EXPECT_SOON(h->shownTip() == QString::fromUtf8(r.tip));
    }
    // A toggle without a detail line is one line high.
    EXPECT_FALSE(h->item(h->item("autoEject"), "detail")->isVisible());
    EXPECT_TRUE(h->item(h->item("autoStart"), "detail")->isVisible());
}

TEST_F(SettingsViewTest, FolderStructureRowsActAsRadioButtonsThatAlwaysWrite)
{
    start(true);
    const QStringList cases{"roll", "project", "projectDate", "projectDateCamera"};
    // Returns the rows whose icon is the filled circle, and checks that amber goes with exactly
    // those. A list, not one name, makes two chosen rows or none show up as a mismatch.
    const auto marks = [&] {
        QStringList amber;
        for (const QString &c : cases) {
            QObject *mark = h->find("structure_" + c + "Mark");
            const bool on = mark->property("name").toString() == "largecircle.fill.circle";
            EXPECT_EQ(mark->property("color").value<QColor>() == kAmber, on) << c.toStdString();
            if (on)
                amber << c;
        }
        return amber;
    };
    // Counts change signals, since a second write of the same value leaves the file looking the
    // same and could not be seen there.
    int writes = 0;
    QObject::connect(model->settings(), &CopySettings::backupFolderStructureChanged, [&] { ++writes; });
    EXPECT_EQ(marks(), QStringList{"roll"});
    EXPECT_EQ(h->find("structure_projectMark")->property("name").toString(), "circle");

    reachAndClick("structure_roll");   // the chosen one: written again, nothing moves
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(stored().stringValue("backupFolderStructure"), "roll");
    EXPECT_EQ(marks(), QStringList{"roll"});
    reachAndClick("structure_project");
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(marks(), QStringList{"project"});
    QTest::mouseMove(h->window(), QPoint(5, 5));   // off the rows: no tooltip in the picture
    EXPECT_SOON(h->shownTip().isEmpty());
    EXPECT_TRUE(settle(h->window(), 300));
    h->saveScreen("settings-rows");
}

TEST_F(SettingsViewTest, OfflineAccountAndLogout)
{
    qputenv("ZELK_SERVER", "http://127.0.0.1:9");   // nothing answers there
    start(true);
    // The note is still hidden: the server's silence comes to light with the refresh below, not by
    // being signed in.
    EXPECT_FALSE(h->item("offlineNote")->isVisible());
    auth->refresh(true);
    EXPECT_SOON(h->item("offlineNote")->isVisible());
    EXPECT_EQ(h->text("offlineNote"), "离线可拷卡");

    // The click returns while the server is asked; the account goes whatever it answers.
    reachAndClick("logoutButton");
    // Checked before the test waits for anything, while the sign-out is still under way; the
    // account row is given time to go on the next line.
    EXPECT_TRUE(auth->signingOut());
    EXPECT_SOON(!h->item("accountRow")->isVisible());
    EXPECT_FALSE(auth->account());
    // The key must be gone from the file too, or the next start would find the account again.
    EXPECT_FALSE(stored().contains(AuthStore::kAccountKey));
}
