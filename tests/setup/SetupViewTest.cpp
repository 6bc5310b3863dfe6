#include "SetupFakeModel.h"
#include "QmlHarness.h"
#include "ViewRest.h"
#include "QtTestValues.h"

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "platform/SettingsStore.h"

#include <QAbstractEventDispatcher>
#include <QDir>

#include <gtest/gtest.h>

namespace {

const QColor kAmber = QColor::fromRgbF(1, 0.7, 0.1);

// The page as the root view hosts it, with the chooser placed at the page's anchor, over a
// fake model.
class SetupViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("ZELK.json")));
        auth = std::make_unique<AuthStore>(*settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
        model = std::make_unique<SetupFakeModel>(auth.get(), std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("history"))), settings.get());
    }
    // On the fake model, or with realModel on the harness's own AppModel (app()).
    void load()
    {
        h = realModel ? std::make_unique<QmlHarness>() : std::make_unique<QmlHarness>(model.get());
        ASSERT_NE(h->loadPage(R"(
import QtQuick
import "projects"
import "runs"
import "setup"
Item {
    id: root
    property bool showProxyPresets: false
    SetupView {
        id: view
        projects: ProjectsForSetup {}
        runs: RunsForSetup {}
        showProxyPresets: root.showProxyPresets
        onShowProxyPresetsChanged: root.showProxyPresets = showProxyPresets
    }
    Loader {
        objectName: "chooserLoader"
        active: root.showProxyPresets
        anchors.fill: parent
        sourceComponent: ProxyPresetOverlay {
            anchor: view.proxyPresetAnchor.mapToItem(root, 0, 0, view.proxyPresetAnchor.width, view.proxyPresetAnchor.height)
            onDismiss: root.showProxyPresets = false
        }
    }
}
)"), nullptr);
        ASSERT_TRUE(frameDrawn(h->window()));   // laid out
    }
    void TearDown() override { h.reset(); }

    QString folder(const QString &name)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    bool chooserOpen() const { return h->window()->contentItem()->findChild<QObject *>(QStringLiteral("proxyPanel")) != nullptr || findAll(QStringLiteral("proxyPanel")); }
    bool findAll(const QString &name) const
    {
        std::function<bool(QQuickItem *)> walk = [&](QQuickItem *at) {
            if (at->objectName() == name && at->isVisible())
                return true;
            for (QQuickItem *c : at->childItems())
                if (walk(c))
                    return true;
            return false;
        };
        return walk(h->window()->contentItem());
    }
    QVariantMap proxy() const { return model->fakeSetupProxy(); }
    AppModel &app() { return h->app(); }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<SetupFakeModel> model;
    std::unique_ptr<QmlHarness> h;
    bool realModel = false;
};

} // namespace

TEST_F(SetupViewTest, AnEmptyPageAsksForACardAndCannotStart)
{
    model->setBlocker(QStringLiteral("请添加源素材卡"));
    load();
    EXPECT_EQ(h->text(QStringLiteral("prodLabel")), "PROD.");
    EXPECT_EQ(h->text(QStringLiteral("projectButtonName")), "选项目");
    EXPECT_EQ(h->find(QStringLiteral("projectButton"))->property("accessibleName").toString(), "项目：");
    EXPECT_EQ(h->text(QStringLiteral("nextStep")), "先选一张素材卡");
    EXPECT_EQ(h->text(QStringLiteral("proxyButtonName")), "不生成代理");
    EXPECT_FALSE(h->item(QStringLiteral("startButton"))->isEnabled());
    h->key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(model->startCalls, 0);
    QQuickItem *arrow = h->item(QStringLiteral("setupArrow"));
    EXPECT_EQ(arrow->opacity(), 0);
    EXPECT_EQ(arrow->width(), 64);
    EXPECT_TRUE(settle(h->window(), 1100));   // the bar has risen in
    h->saveScreen(QStringLiteral("setup-empty"));
}

TEST_F(SetupViewTest, TheGearOpensStrictModeAndTurnsAmber)
{
    load();
    h->click(QStringLiteral("optionsButton"));
    EXPECT_SOON(h->item(QStringLiteral("strictSwitch"))->isVisible());
    EXPECT_EQ(h->tip(QStringLiteral("optionsButton")), "选项");
    h->click(QStringLiteral("strictSwitch"));
    EXPECT_SOON(model->settings()->strict());
    EXPECT_EQ(h->color(QStringLiteral("optionsGear")), kAmber);
    EXPECT_TRUE(settle(h->window(), 300));
    h->saveScreen(QStringLiteral("setup-options"));

    // A second click on the gear closes its popover; a third opens it again; a click elsewhere
    // closes it.
    QObject *popover = h->find(QStringLiteral("optionsPopover"));
    h->click(QStringLiteral("optionsButton"));
    EXPECT_SOON(!popover->property("visible").toBool());
    EXPECT_FALSE(h->find(QStringLiteral("setupView"))->property("showOptions").toBool());
    h->click(QStringLiteral("optionsButton"));
    EXPECT_SOON(popover->property("opened").toBool());
    h->click(h->item(QStringLiteral("setupView")), Qt::LeftButton, QPointF(20, 20));
    EXPECT_SOON(!popover->property("visible").toBool());
    EXPECT_TRUE(model->settings()->strict());
}

TEST_F(SetupViewTest, TheChooserWritesOneChoiceAndCloses)
{
    model->setFakeSetupProxy({{"enabled", true}, {"preset", "h264720p"}});
    model->setupProxyWrites = 0;
    load();
    h->click(QStringLiteral("proxyButton"));
    EXPECT_SOON(findAll(QStringLiteral("proxyPanel")));
    // The button only sets the flag: pressed again while the flag is set, it stays set.
    h->find(QStringLiteral("setupView"))->setProperty("showProxyPresets", true);
    EXPECT_TRUE(findAll(QStringLiteral("proxyPanel")));

    QQuickItem *panel = h->item(QStringLiteral("proxyPanel"));
    ASSERT_NE(panel, nullptr);
    QQuickItem *button = h->item(QStringLiteral("proxyButton"));
    const QRectF p = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
    const QRectF b = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
    EXPECT_NEAR(p.bottom(), b.top() - 8, 0.5);
    EXPECT_NEAR(p.right(), b.right(), 0.5);
    EXPECT_EQ(p.width(), 220);
    // Only the chosen format is in chalk with its check.
    for (int i = 0; i < 4; ++i) {
        QQuickItem *option = h->item(QStringLiteral("proxyOption%1").arg(i));
        EXPECT_EQ(option->property("selected").toBool(), i == 2) << i;
    }
    EXPECT_TRUE(settle(h->window(), 600));   // the bar has risen in
    h->saveScreen(QStringLiteral("setup-chooser"));

    h->click(QStringLiteral("proxyOption3"));
    EXPECT_SOON(!findAll(QStringLiteral("proxyPanel")));
    EXPECT_EQ(proxy(), (QVariantMap{{"enabled", true}, {"preset", "proRes422Proxy1080p"}}));
    EXPECT_EQ(h->text(QStringLiteral("proxyButtonName")), "ProRes Proxy 1080p");

    h->click(QStringLiteral("proxyButton"));
    EXPECT_SOON(findAll(QStringLiteral("proxyPanel")));
    h->click(QStringLiteral("proxyOption0"));
    EXPECT_SOON(!findAll(QStringLiteral("proxyPanel")));
    EXPECT_EQ(proxy(), (QVariantMap{{"enabled", false}, {"preset", "proRes422Proxy1080p"}}));
    EXPECT_EQ(h->text(QStringLiteral("proxyButtonName")), "不生成代理");

    // The selected option writes again; Esc and a click outside write nothing.
    h->click(QStringLiteral("proxyButton"));
    EXPECT_SOON(findAll(QStringLiteral("proxyPanel")));
    h->click(QStringLiteral("proxyOption0"));
    EXPECT_SOON(!findAll(QStringLiteral("proxyPanel")));
    EXPECT_EQ(model->setupProxyWrites, 3);
    h->click(QStringLiteral("proxyButton"));
    EXPECT_SOON(findAll(QStringLiteral("proxyPanel")));
    h->key(Qt::Key_Escape);
    EXPECT_SOON(!findAll(QStringLiteral("proxyPanel")));
    h->click(QStringLiteral("proxyButton"));
    EXPECT_SOON(findAll(QStringLiteral("proxyPanel")));
    h->click(h->item(QStringLiteral("proxyDismissLayer")), Qt::LeftButton, QPointF(50, 50));
    EXPECT_SOON(!findAll(QStringLiteral("proxyPanel")));
    EXPECT_EQ(model->setupProxyWrites, 3);
}

TEST_F(SetupViewTest, TheProjectButtonAsksForThePickerSwitching)
{
    model->setProjectBook({QVariantMap{{"name", "TinLantern"}, {"shared", true}}, QVariantMap{{"name", "Solo"}, {"shared", false}}});
    model->settings()->setProjectName(QStringLiteral("Solo"));
    load();
    EXPECT_EQ(h->find(QStringLiteral("projectButton"))->property("accessibleName").toString(), "项目：Solo");
    EXPECT_FALSE(h->item(QStringLiteral("projectSharedSymbol"))->isVisible());
    // The name as the model holds it, spaces and all.
    model->settings()->setProjectName(QStringLiteral(" Solo  2 "));
    EXPECT_SOON(h->text(QStringLiteral("projectButtonName")) == QStringLiteral(" Solo  2 "));
    EXPECT_EQ(h->find(QStringLiteral("projectButton"))->property("accessibleName").toString(), "项目： Solo  2 ");
    model->settings()->setProjectName(QStringLiteral("TinLantern"));
    EXPECT_SOON(h->item(QStringLiteral("projectSharedSymbol"))->isVisible());
    // The underline turns amber under the pointer.
    QQuickItem *underline = h->item(QStringLiteral("projectButtonUnderline"));
    EXPECT_EQ(underline->height(), 1.5);
    h->hover(h->item(QStringLiteral("projectButton")));
    EXPECT_SOON(underline->property("color").value<QColor>().alphaF() > 0.5
                && underline->property("color").value<QColor>().red() == 255);
    h->saveScreen(QStringLiteral("setup-project-button-hover"));
    h->click(QStringLiteral("projectButton"));
    EXPECT_SOON(model->projects()->projectPickerValue().isValid());
    const QVariantMap request = model->projects()->projectPickerValue().toMap();
    EXPECT_EQ(request.value(QStringLiteral("cards")).toList().size(), 0);
    EXPECT_EQ(request.value(QStringLiteral("switching")).toBool(), true);
}

TEST_F(SetupViewTest, CardsCopiedBeforeAskFirst)
{
    model->settings()->setProjectName(QStringLiteral("TinLantern"));
    QVariantList duplicates;
    for (const char *name : {"A001", "A002", "B003"})
        duplicates << QVariantMap{{"source", QVariantMap{{"cardName", name}}},
                                  {"record", QVariantMap{{"shortDate", "6月3日"}, {"projectName", "TinLantern"}}}};
    model->setDuplicateSources(duplicates);
    load();
    h->click(QStringLiteral("startButton"));
    EXPECT_SOON(findAll(QStringLiteral("duplicateSheet")));
    EXPECT_EQ(h->text(QStringLiteral("duplicateTitle")), "这 3 张卡拷过了");
    EXPECT_EQ(h->text(QStringLiteral("duplicateWhen")), "6月3日 · TinLantern");
    EXPECT_EQ(h->item(h->item(QStringLiteral("duplicateRow2")), QStringLiteral("duplicateCard"))->property("text").toString(), "B003");
    // Two hairlines between three rows, and the two answers equally tall.
    EXPECT_FALSE(h->item(QStringLiteral("duplicateSeparator0"))->isVisible());
    for (const char *line : {"duplicateSeparator1", "duplicateSeparator2"}) {
        EXPECT_TRUE(h->item(QString::fromLatin1(line))->isVisible()) << line;
        EXPECT_EQ(h->item(QString::fromLatin1(line))->height(), 1);
    }
    EXPECT_EQ(h->item(QStringLiteral("duplicateCancel"))->height(), 44);
    EXPECT_EQ(h->item(QStringLiteral("duplicateStart"))->height(), 44);
    EXPECT_TRUE(settle(h->window(), 200));
    h->saveScreen(QStringLiteral("setup-duplicates"));
    h->key(Qt::Key_Escape);
    EXPECT_SOON(!findAll(QStringLiteral("duplicateSheet")));
    EXPECT_EQ(model->startCalls, 0);

    h->key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_SOON(findAll(QStringLiteral("duplicateSheet")));
    model->setDuplicateSources({duplicates.first()});
    EXPECT_SOON(h->text(QStringLiteral("duplicateTitle")) == "这张卡拷过了");
    h->key(Qt::Key_Return);
    EXPECT_SOON(!findAll(QStringLiteral("duplicateSheet")));
    EXPECT_EQ(model->startCalls, 1);

    model->setDuplicateSources({});
    h->key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(model->startCalls, 2);
}

// The sheet follows its cards: a pulled card leaves the list, and the last one pulled closes
// the sheet, with nothing started.
TEST_F(SetupViewTest, TheDuplicateSheetFollowsItsCardsOut)
{
    model->settings()->setProjectName(QStringLiteral("TinLantern"));
    QVariantList duplicates;
    for (const char *name : {"A001", "A002"})
        duplicates << QVariantMap{{"source", QVariantMap{{"cardName", name}}},
                                  {"record", QVariantMap{{"shortDate", "6月3日"}, {"projectName", "TinLantern"}}}};
    model->setDuplicateSources(duplicates);
    load();
    h->click(QStringLiteral("startButton"));
    EXPECT_SOON(findAll(QStringLiteral("duplicateSheet")));
    EXPECT_EQ(h->text(QStringLiteral("duplicateTitle")), "这 2 张卡拷过了");

    // A001 pulled: the sheet asks of A002 alone.
    model->setDuplicateSources({duplicates.last()});
    EXPECT_SOON(h->text(QStringLiteral("duplicateTitle")) == "这张卡拷过了");
    EXPECT_EQ(h->item(h->item(QStringLiteral("duplicateRow0")), QStringLiteral("duplicateCard"))->property("text").toString(), "A002");
    EXPECT_TRUE(findAll(QStringLiteral("duplicateSheet")));

    // A002 pulled too: nothing left to ask of, the sheet closes.
    model->setDuplicateSources({});
    EXPECT_SOON(!findAll(QStringLiteral("duplicateSheet")));
    EXPECT_EQ(model->startCalls, 0);
    // The page's own start works again at once.
    h->key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(model->startCalls, 1);
}

TEST_F(SetupViewTest, AFilledPageSumsUpAndPreviewsACard)
{
    model->settings()->setProjectName(QStringLiteral("TinLantern"));
    load();
    model->addSource(QUrl::fromLocalFile(folder(QStringLiteral("A001"))));
    model->addSource(QUrl::fromLocalFile(folder(QStringLiteral("A002"))));
    model->addDestination(QUrl::fromLocalFile(folder(QStringLiteral("RAID/TinLantern"))));
    model->setFakeTotalSourceBytes(128'000'000'000);
    EXPECT_SOON(h->text(QStringLiteral("nextStep")) == "2 张卡 · 128.00 GB → 1 份备份");
    EXPECT_SOON(h->item(QStringLiteral("setupArrow"))->opacity() == 1);
    EXPECT_TRUE(h->item(QStringLiteral("singleBackupWarning"))->isVisible());
    EXPECT_TRUE(settle(h->window(), 1100));   // the page and its tiles have risen in
    h->saveScreen(QStringLiteral("setup-filled"));

    h->click(h->item(h->item(QStringLiteral("sourceCard1")), QStringLiteral("previewChip")));
    EXPECT_SOON(findAll(QStringLiteral("sourcePreviewSheet")));
    EXPECT_EQ(h->text(QStringLiteral("previewCardName")), "A002");
    h->click(QStringLiteral("previewDone"));
    EXPECT_SOON(!findAll(QStringLiteral("sourcePreviewSheet")));
    EXPECT_FALSE(h->find(QStringLiteral("setupView"))->property("previewSource").isValid() &&
                 !h->find(QStringLiteral("setupView"))->property("previewSource").isNull());
}

TEST_F(SetupViewTest, CountChangesSpringIntoPlace)
{
    load();
    EXPECT_TRUE(settle(h->window(), 1000));   // risen in
    model->setReduceMotion(false);
    QQuickItem *dest = h->item(QStringLiteral("destPane"));
    QQuickItem *arrow = h->item(QStringLiteral("setupArrow"));
    const auto x = [&] { return dest->mapToScene(QPointF(0, 0)).x(); };
    const qreal from = x();

    model->addSource(QUrl::fromLocalFile(folder(QStringLiteral("A001"))));
    QList<qreal> xs, fades;
    (void)QTest::qWaitFor([&] {
        xs << x();
        fades << arrow->opacity();
        return false;
    }, 1500);
    // The card column narrows from 380 to 300 and the row centres again: 40 to the left in all.
    EXPECT_NEAR(xs.last(), from - 40, 0.5);
    EXPECT_EQ(fades.last(), 1);
    EXPECT_TRUE(std::any_of(xs.begin(), xs.end(), [&](qreal v) { return v < from - 5 && v > from - 35; }));
    EXPECT_TRUE(std::any_of(fades.begin(), fades.end(), [](qreal v) { return v > 0.1 && v < 0.9; }));
}

// The page on the application's own model: its names, the proxy choice it stores, and a start
// that the engine's pre-flight refuses.
TEST_F(SetupViewTest, OnTheModelARefusedStartAlertsAndLeavesTheDrivesAlone)
{
    realModel = true;
    load();
    AppModel &m = app();
    m.settings()->setBackupFolderStructure(BackupFolderStructure::projectDate);
    m.settings()->setProjectName(QStringLiteral("TinLantern"));
    m.sources()->addSource(QUrl::fromLocalFile(folder(QStringLiteral("A001"))));
    m.sources()->addSource(QUrl::fromLocalFile(folder(QStringLiteral("B001"))));
    const QStringList drives{folder(QStringLiteral("RAID")), folder(QStringLiteral("SSD"))};
    for (const QString &d : drives)
        m.sources()->addDestination(QUrl::fromLocalFile(d));
    EXPECT_SOON(h->text(QStringLiteral("nextStep")) == "2 张卡 → 2 份备份");

    h->click(QStringLiteral("proxyButton"));
    EXPECT_SOON(findAll(QStringLiteral("proxyPanel")));
    h->click(QStringLiteral("proxyOption3"));
    EXPECT_SOON(m.settings()->setupProxy() == (ProxyChoice{true, ProxyPreset::proRes422Proxy1080p}));
    EXPECT_SOON(h->text(QStringLiteral("proxyButtonName")) == "ProRes Proxy 1080p");

    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("B001"))).removeRecursively());   // the card went away
    h->click(QStringLiteral("startButton"));
    // The start asks the drives off the window's thread; its refusal comes when they answer.
    EXPECT_SOON(m.alert().startsWith(QStringLiteral("找不到源素材卡“B001”"))) << m.alert().toStdString();
    EXPECT_FALSE(m.runs()->run());
    EXPECT_FALSE(m.projects()->project(QStringLiteral("TinLantern")));
    for (const QString &d : drives)
        EXPECT_EQ(QDir(d).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList()) << d.toStdString();
}

// The remove button overhangs its tile's bottom-right corner by 7: it stays shown and takes the
// click on the part outside the tile as well, for each tile size and for a tile at the pane's
// right edge.
TEST_F(SetupViewTest, TheRemoveButtonTakesClicksWhereItOverhangsTheTile)
{
    realModel = true;
    load();
    AppModel &m = app();
    m.setReduceMotion(false);
    // Whether the engine's one shared tooltip waits out its delay to open.
    const auto tipWaiting = [&] {
        for (QObject *tip : h->engine().findChildren<QObject *>())
            if (tip->inherits("QQuickToolTip") && !QAbstractEventDispatcher::instance()->registeredTimers(tip).isEmpty())
                return true;
        return false;
    };
    const QStringList names{QStringLiteral("A001"), QStringLiteral("B001"), QStringLiteral("C001")};
    for (const QString &name : names)
        m.sources()->addSource(QUrl::fromLocalFile(folder(name)));
    // Points of the 20 × 20 button outside its tile: right of it, below it, past the corner.
    const struct {
        int tiles;
        const char *size;
        QPointF onButton;
    } steps[] = {{3, "compact", {16, 10}}, {2, "regular", {10, 16}}, {1, "large", {15, 15}}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.size);
        ASSERT_SOON(m.sources()->items().size() == size_t(step.tiles) && h->allItems(QStringLiteral("sourceCard%1").arg(step.tiles)).isEmpty());
        EXPECT_TRUE(settle(h->window(), 800));   // grown in and sprung into place
        QQuickItem *card = h->item(QStringLiteral("sourceCard%1").arg(step.tiles - 1));
        EXPECT_EQ(card->property("size").toString(), step.size);
        QQuickItem *button = h->item(card, QStringLiteral("removeSourceButton"));
        QQuickItem *tile = button->parentItem();
        const QPointF inTile = tile->mapFromItem(button, step.onButton);
        EXPECT_TRUE(inTile.x() > tile->width() || inTile.y() > tile->height());

        h->hover(h->item(card, QStringLiteral("sourceSize")));
        ASSERT_SOON(button->isVisible());
        QTest::mouseMove(h->window(), button->mapToScene(step.onButton).toPoint());
        EXPECT_TRUE(button->isVisible());
        EXPECT_TRUE(tipWaiting() || h->shownTip() == QStringLiteral("移除这张卡"));
        // Drawn there in the card's ink, which is a shade off the page's ground beside it.
        const QColor ink = button->property("background").value<QQuickItem *>()->property("color").value<QColor>();
        const QColor seen = h->pixel(button, step.onButton);
        EXPECT_LE(colorDistance(seen, ink), 1);
        EXPECT_GE(colorDistance(seen, h->pixel(button, step.onButton + QPointF(30, 0))), 3);
        if (step.tiles == 3)
            h->saveScreen(QStringLiteral("setup-tile-remove-overhang"));
        h->click(button, Qt::LeftButton, step.onButton);
        // The tile leaves with its tooltip: none may be left to open after it has gone.
        EXPECT_FALSE(tipWaiting());
        ASSERT_SOON(m.sources()->items().size() == size_t(step.tiles - 1));
        QStringList left;
        for (const SourceItem &source : m.sources()->items())
            left << source.cardName;
        EXPECT_EQ(left, names.mid(0, step.tiles - 1));
    }
}

// A removed tile goes at once and leaves as a picture of itself that takes no input, shrinks
// towards 0.9 and fades, then is dropped; the remaining tile is the only one of its name.
TEST_F(SetupViewTest, ARemovedTileLeavesAsAShrinkingPicture)
{
    realModel = true;
    load();
    AppModel &m = app();
    m.setReduceMotion(false);
    m.sources()->addSource(QUrl::fromLocalFile(folder(QStringLiteral("A001"))));
    m.sources()->addSource(QUrl::fromLocalFile(folder(QStringLiteral("B001"))));
    ASSERT_SOON(findAll(QStringLiteral("sourceCard1")));
    EXPECT_TRUE(settle(h->window(), 600));   // grown in
    QQuickItem *second = h->item(QStringLiteral("sourceCard1"));
    h->hover(h->item(second, QStringLiteral("sourceSize")));
    ASSERT_SOON(h->item(second, QStringLiteral("removeSourceButton"))->isVisible());
    // Every item of that name in the window's tree, shown or not.
    const auto named = [&](const char *name) { return h->allItems(QString::fromLatin1(name)); };
    {
        AnimationClock clock;   // the leaving is read 80 ms in
        h->click(h->item(second, QStringLiteral("removeSourceButton")));

        ASSERT_SOON(named("leavingTile").size() == 1 && m.sources()->items().size() == 1);
        clock.step(80);
        QQuickItem *picture = named("leavingTile").value(0);
        ASSERT_NE(picture, nullptr);
        EXPECT_FALSE(picture->isEnabled());
        EXPECT_TRUE(picture->childItems().isEmpty());
        EXPECT_LT(picture->scale(), 1);
        EXPECT_GE(picture->scale(), 0.9);
        EXPECT_GT(picture->opacity(), 0);
        EXPECT_LT(picture->opacity(), 1);
        EXPECT_EQ(named("sourceCard0").size(), 1);
        EXPECT_TRUE(named("sourceCard1").isEmpty());
        h->saveScreen(QStringLiteral("setup-tile-leaving"));
    }
    EXPECT_SOON(named("leavingTile").isEmpty());
    EXPECT_EQ(m.sources()->items().front().cardName, QStringLiteral("A001"));
}

// However many cards there are, at the window's smallest size and at its first size, the
// source list's last row ("其他卡…") can be scrolled whole into view above the bottom bar, and
// nothing of the page is drawn below the bar's top edge.
TEST_F(SetupViewTest, TheSourceListsLastRowIsNeverCutByTheBar)
{
    model->settings()->setProjectName(QStringLiteral("TinLantern"));
    load();
    model->addDestination(QUrl::fromLocalFile(folder(QStringLiteral("RAID/TinLantern"))));
    const QList<QSize> sizes = {QSize(980, 680), QSize(1100, 740)};
    int added = 0;
    for (int cards : {1, 6, 14, 30}) {
        for (; added < cards; ++added)
            model->addSource(QUrl::fromLocalFile(folder(QStringLiteral("cards/A%1").arg(added + 1, 3, 10, QChar('0')))));
        for (const QSize &size : sizes) {
            SCOPED_TRACE(QStringLiteral("%1 cards at %2×%3").arg(cards).arg(size.width()).arg(size.height()).toStdString());
            h->window()->resize(size);
            QQuickItem *page = h->item(QStringLiteral("setupView"))->parentItem();
            page->setSize(size);
            EXPECT_TRUE(settle(h->window(), 800));
            h->saveScreen(QStringLiteral("setup-first-row-%1-%2x%3").arg(cards).arg(size.width()).arg(size.height()));
            auto *work = qobject_cast<QQuickItem *>(h->find(QStringLiteral("setupWork")));
            QQuickItem *bar = h->item(QStringLiteral("setupBar"));
            QQuickItem *last = h->item(QStringLiteral("sourceAddMenu"));
            work->setProperty("contentY", std::max(0.0, work->property("contentHeight").toDouble() - work->height()));
            EXPECT_TRUE(settle(h->window(), 200));
            const QRectF lastInScene = last->mapRectToScene(QRectF(0, 0, last->width(), last->height()));
            const QRectF view = work->mapRectToScene(QRectF(0, 0, work->width(), work->height()));
            const qreal barTop = bar->mapToScene(QPointF(0, 0)).y();
            EXPECT_LE(view.bottom(), barTop + 0.5);
            EXPECT_NEAR(barTop + bar->height(), size.height(), 0.5);
            EXPECT_GE(lastInScene.top(), view.top() - 0.5);
            EXPECT_LE(lastInScene.bottom(), view.bottom() + 0.5) << "last row ends at " << lastInScene.bottom()
                                                                 << ", the list's view at " << view.bottom();
            h->saveScreen(QStringLiteral("setup-last-row-%1-%2x%3").arg(cards).arg(size.width()).arg(size.height()));
        }
    }
}
