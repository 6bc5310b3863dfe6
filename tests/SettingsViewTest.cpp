/*
 * Operates the QML settings page over a fake model and a settings file in a temporary directory,
 * then checks the stored keys or the calls the model recorded. A test calls start() first, since
 * it builds the stores, the model and the harness in the order they depend on each other. Clicks
 * go from the page through the model to the file, which a second store reads back. Changes made on
 * the model go the other way and are checked on the page's rows.
 */
#include "FakeAppModel.h"
#include "QmlHarness.h"

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "platform/SettingsStore.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The page over the model's own settings in a file of the test's, signed in or not.
class SettingsViewTest : public ::testing::Test {
protected:
    void start(bool signedIn)
    {
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        settings = std::make_unique<SettingsStore>(file());
        // The account goes into the store before AuthStore is built on it, so it is there from the
        // beginning.
        if (signedIn)
            (void)settings->setData(AuthStore::kAccountKey, R"({"id":"u1","email":"ann@example.com","name":"Ann"})");
        auth = std::make_unique<AuthStore>(*settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
        // The model takes raw pointers to auth and settings. Both are declared before it and are
        // therefore destroyed after it.
        model = std::make_unique<FakeAppModel>(auth.get(), std::make_shared<HistoryStore>(dir.filePath("history")), settings.get());
        h = std::make_unique<QmlHarness>(model.get());
        ASSERT_NE(h->loadComponent(QStringLiteral("settings/SettingsView.qml")), nullptr);
    }
    void TearDown() override
    {
        // The page goes before the model it was loaded over.
        h.reset();
        qunsetenv("XDG_DATA_HOME");
    }
    // start() and stored() share this path, so a check sees what has reached the disk and not what
    // the first store holds in memory.
    QString file() const { return dir.filePath(QStringLiteral("ZELK.json")); }
    // What the settings file says now.
    SettingsStore stored() const { return SettingsStore(file()); }
    // Looks for the dividers inside the named group, since other groups have an item of that name
    // too. Lines stand between rows, so the count is one below that of the shown rows: 7 for 8.
    int lines(const char *group) const
    {
        QQuickItem *dividers = h->item(h->item(QString::fromLatin1(group)), QStringLiteral("dividers"));
        return dividers->property("lineCount").toInt();
    }
    int rows(const char *group) const
    {
        QQuickItem *dividers = h->item(h->item(QString::fromLatin1(group)), QStringLiteral("dividers"));
        return dividers->property("shownRows").toList().size();
    }
    // Scrolls the page until the item is on screen, then clicks it.
    void reachAndClick(const QString &name)
    {
        QQuickItem *item = h->item(name);
        auto *flick = h->item("settingsScroll")->property("contentItem").value<QQuickItem *>();
        auto *content = flick->property("contentItem").value<QQuickItem *>();
        // Measured against the scrolled content, the position does not depend on the current
        // offset. The item ends up 200 below the top: one at 900 scrolls to 700, while one at 150
        // is clamped to 0.
        const QPointF at = item->mapToItem(content, QPointF(0, 0));
        flick->setProperty("contentY", std::max<qreal>(0, at.y() - 200));
        QTest::qWait(50);
        h->click(item);
    }
    void pick(const char *row, int index)
    {
        // Emits the box's activated signal directly, without opening its list.
        QObject *box = h->find(QString::fromLatin1(row) + "Box");
        QMetaObject::invokeMethod(box, "activated", Q_ARG(int, index));
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<FakeAppModel> model;
    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(SettingsViewTest, EachControlStoresItsKey)
{
    start(true);
    EXPECT_EQ(rows("copyGroup"), 8);
    EXPECT_EQ(lines("copyGroup"), 7);

    h->click("simultaneous3");
    // Read back right after the click with no wait, so the change has to be in the file at once.
    EXPECT_EQ(stored().intValue("simultaneousCards"), 3);
    pick("additionalHashes", 3);
    EXPECT_EQ(stored().stringValue("additionalHashes"), "md5AndSHA1");
    pick("manifestFormat", 1);
    EXPECT_EQ(stored().stringValue("manifestFormat"), "ascMHL");
    pick("proxyPreset", 2);
    EXPECT_EQ(stored().stringValue("proxyPreset"), "proRes422Proxy1080p");
    reachAndClick("structure_projectDateRadio");
    EXPECT_EQ(stored().stringValue("backupFolderStructure"), "projectDate");

    for (const char *key : {"autoStart", "strict", "autoEject", "soundOn", "notifyOnCompletion", "proxyOn", "introOn", "syncOffloads"}) {
        SCOPED_TRACE(key);
        // Starts from the current value and expects its opposite, so the defaults of the switches
        // don't matter.
        const bool before = model->property(key).toBool();
        reachAndClick(QString::fromLatin1(key) + "Switch");
        EXPECT_EQ(stored().boolValue(key), !before);
    }
    h->item("settingsScroll")->property("contentItem").value<QObject *>()->setProperty("contentY", 0);
    QTest::qWait(600);
    h->saveScreen("settings-top");
}

TEST_F(SettingsViewTest, DrivesAreListedRemovedAndAddedInOrder)
{
    start(true);
    EXPECT_TRUE(h->item("noDrives")->isVisible());
    // Without drives there is the placeholder and one row that stays. Three drives take the
    // placeholder's place, which makes 3 + 1 = 4.
    EXPECT_EQ(rows("drivesGroup"), 2);
    EXPECT_EQ(lines("drivesGroup"), 1);

    const QVariantList three{QUrl::fromLocalFile("/media/a/RAID-A"), QUrl::fromLocalFile("/media/a/SSD2"), QUrl::fromLocalFile("/media/a/T7")};
    model->setDestinations(three);
    EXPECT_SOON(rows("drivesGroup") == 4);
    EXPECT_EQ(lines("drivesGroup"), 3);
    EXPECT_FALSE(h->item("noDrives")->isVisible());
    // The names count from 0, so this removes SSD2, and the other two keep their order.
    reachAndClick("removeDrive1");
    EXPECT_EQ(model->destinations(), (QVariantList{three[0], three[2]}));

    model->setDestinations({});
    model->pickedFolders = {QUrl::fromLocalFile("/media/b/X9"), QUrl::fromLocalFile("/media/b/Y1")};
    reachAndClick("addDriveButton");
    EXPECT_EQ(model->destinations(), model->pickedFolders);
    ASSERT_EQ(model->folderAsks.size(), 1);
    EXPECT_EQ(model->folderAsks[0], (QVariantList{"选为备份位置", true, true}));
    model->pickedFolders = {};
    reachAndClick("addDriveButton");   // cancelled: nothing added
    EXPECT_EQ(model->destinations().size(), 2);
}

TEST_F(SettingsViewTest, ToolsAndTheAppPanel)
{
    start(true);
    int replays = 0;
    QObject::connect(model.get(), &FakeAppModel::replayOnboarding, [&] { ++replays; });
    reachAndClick("replayOnboardingButton");
    EXPECT_EQ(replays, 1);
    reachAndClick("verifyBackupButton");
    EXPECT_EQ(model->pickBackupCalls, 1);
    reachAndClick("revealHistoryButton");
    EXPECT_EQ(model->revealHistoryCalls, 1);
    // The history directory starts out empty, so the count is 0.
    EXPECT_EQ(h->tip("localRecordsRow"), "本机保存了 0 张卡的拷卡记录和缩略图。");
    EXPECT_TRUE(h->item("accountRow")->isVisible());
    EXPECT_EQ(h->text("accountName"), "Ann");
    EXPECT_EQ(h->tip("accountRow"), "ann@example.com");
    QQuickItem *scroll = h->item("settingsScroll");
    QObject *flick = scroll->property("contentItem").value<QObject *>();
    // The lowest offset is the content height less the view height; max keeps it at 0 when the
    // content is shorter than the view.
    flick->setProperty("contentY", std::max(0.0, flick->property("contentHeight").toReal() - flick->property("height").toReal()));
    QTest::qWait(300);
    h->saveScreen("settings-app");
}

TEST_F(SettingsViewTest, WithoutAnAccountTheAppPanelEndsWithTheLocalRecords)
{
    start(false);
    EXPECT_FALSE(h->item("accountRow")->isVisible());
    QVariantList shown = h->item(h->item("appGroup"), "dividers")->property("shownRows").toList();
    ASSERT_FALSE(shown.isEmpty());
    // shownRows leaves out the hidden account row, which makes the local records the last row of
    // the group.
    EXPECT_EQ(shown.last().value<QObject *>()->objectName(), "localRecordsRow");
}
