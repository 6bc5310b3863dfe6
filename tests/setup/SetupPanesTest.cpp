/*
 * Drives the source and destination panes of the setup page with simulated clicks, hovers, drops
 * and keys, then compares what the QML shows with what the model holds. The fixture builds the
 * stores, the fake model and the page in that order over one temporary folder. A test feeds the
 * model volumes, a project book or a picker answer first, and acts through the harness after that.
 * Changes that reach the screen over later frames are waited for, while the results of a drop are
 * read as soon as it returns. The badge test at the end needs no fixture and steps an animation by
 * hand.
 */
#include "SetupFakeModel.h"
#include "QmlHarness.h"
#include "AnimationClock.h"
#include "ViewRest.h"
#include "QtTestValues.h"

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

// Both panes side by side as the page places them, over a fake model with real temp folders
// as volumes and cards.
class SetupPanesTest : public ::testing::Test {
protected:
    // The order is fixed by who refers to whom: the sign-in store takes the settings, the model
    // takes both, the harness takes the model. A page that doesn't load is a fatal failure here,
    // and GoogleTest then skips the test body, so no test looks for items on a page that isn't
    // there.
    void SetUp() override
    {
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("ZELK.json")));
        auth = std::make_unique<AuthStore>(*settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
        model = std::make_unique<SetupFakeModel>(auth.get(), std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("history"))), settings.get());
        h = std::make_unique<QmlHarness>(model.get());
        // The destination pane hangs on the source pane's width, which follows its implicit width.
        // Empty, the source pane is 380 wide and the other starts at 40 + 380 + 64 = 484; at 432
        // wide it starts at 536.
        ASSERT_NE(h->loadPage(R"(
import QtQuick
import "projects"
import "setup"
Item {
    SourcePane { id: source; x: 40; y: 24; width: implicitWidth; height: 680 }
    DestPane { x: source.x + source.width + 64; y: 24; width: 380; height: 680; projects: ProjectsForSetup {} }
}
)"), nullptr);
    }
    // The harness was given a bare pointer to the model, so it goes first, while the model still
    // lives.
    void TearDown() override { h.reset(); }

    // Makes the folder with its missing parents and returns its path. mkpath also succeeds on a
    // folder that is already there, so two calls with one name are fine.
    QString folder(const QString &name)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    // Describes a real folder below media/ in the keys the model expects. The "url" is a plain
    // path without a scheme. With the default sizes 24 GB of 64 GB are in use, and tests rely on
    // both figures showing up in texts.
    QVariantMap volume(const QString &name, bool cardLike, qint64 total = 64'000'000'000, qint64 free = 40'000'000'000)
    {
        return {{"url", folder(QStringLiteral("media/") + name)}, {"name", name}, {"total", total}, {"free", free},
                {"removable", true}, {"readOnly", false}, {"cardLike", cardLike}};
    }
    // Reads the sources from the model, not from the screen, and keeps their order, so a
    // comparison with a list checks the order too.
    QStringList sourcePaths() const
    {
        QStringList out;
        for (const QVariant &s : model->setupSourceList())
            out << s.toMap().value(QStringLiteral("url")).toUrl().toLocalFile();
        return out;
    }
    // isVisible() is the effective state: an item under a hidden parent counts as not shown even
    // if its own flag is set.
    bool shown(const QString &name) const { return h->item(name)->isVisible(); }
    // Also reaches objects that aren't items, as a menu is. The object has to exist by the time of
    // the call; a property it doesn't have gives an invalid QVariant, which reads as an empty
    // string.
    QVariant prop(const QString &name, const char *property) const { return h->find(name)->property(property); }
    // The other-card menu's volume entries, read with the menu open.
    QStringList menuEntries()
    {
        // The menu stays open on return, so callers can measure it; they press Escape when they
        // are done with it.
        h->click(QStringLiteral("addMenuButton"));
        QStringList out;
        // A std::function because the lambda calls itself for the children, which it couldn't do
        // by name with plain auto.
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *at) {
            if (at->objectName().startsWith(QStringLiteral("addMenuVolume")))
                out << at->property("text").toString();
            for (QQuickItem *child : at->childItems())
                walk(child);
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return h->find(QStringLiteral("addMenu"))->property("opened").toBool(); }))
            << "the menu never opened";
        // The walk starts at the window's content item because an open popup is drawn in the
        // window's overlay, not below the button that opened it.
        walk(h->window()->contentItem());
        return out;
    }
    // Two moves, the first 2 px off the centre: even when the pointer already stands on the
    // centre, the last move is a real change of position.
    void hover(QQuickItem *item)
    {
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseMove(h->window(), at - QPoint(2, 2));
        QTest::mouseMove(h->window(), at);
    }
    // Plays a whole drag by hand: enter, move, drop, in the order a real one gives them, since a
    // drop area must hold the drag before it can take the drop. The point lies 40 px below the
    // target's top, so the target has to be taller than that. sendEvent returns only after
    // delivery, which is why the mime data may live on the stack.
    void drop(const QString &target, const QList<QUrl> &urls)
    {
        QQuickItem *item = h->item(target);
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, 40)).toPoint();
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(h->window(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(h->window(), &move);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(h->window(), &dropped);
        // Holds for each drop made through this helper, also for one that adds nothing because the
        // folder is already a destination.
        EXPECT_TRUE(dropped.isAccepted());
    }

    // Members are destroyed from the last to the first: the harness goes before the model, the
    // model before the stores it points to, and the folder with their files goes at the very end.
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<SetupFakeModel> model;
    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(SetupPanesTest, EmptyPanesOfferTheDropTheMenuAndAnyFolder)
{
    EXPECT_EQ(h->text(QStringLiteral("eyebrowEn")), "FROM");
    EXPECT_EQ(h->find(QStringLiteral("sourceCaption"))->property("zh").toString(), "素材卡");
    // No tip while there is nothing to count; with five sources and three at a time it tells the
    // batch size.
    EXPECT_EQ(h->tip(QStringLiteral("sourceCaption")), "");
    EXPECT_TRUE(shown(QStringLiteral("dropHint")));
    EXPECT_EQ(h->text(QStringLiteral("dropHint")), "插卡，或拖进来");
    EXPECT_EQ(prop(QStringLiteral("addMenuButton"), "title").toString(), "其他卡…");
    // The width for an empty pane; two sources widen it to 432.
    EXPECT_EQ(h->item(QStringLiteral("sourcePane"))->width(), 380);
    EXPECT_FALSE(shown(QStringLiteral("sourceGrid")));
    EXPECT_EQ(h->find(QStringLiteral("destCaption"))->property("en").toString(), "TO");
    EXPECT_EQ(h->find(QStringLiteral("destCaption"))->property("zh").toString(), "备份到");
    EXPECT_EQ(prop(QStringLiteral("destAddButton"), "title").toString(), "其他文件夹…");
    // With no destination at all the warning stays away: it is about having exactly one, not about
    // having fewer than two.
    EXPECT_FALSE(shown(QStringLiteral("singleBackupWarning")));
    h->saveScreen(QStringLiteral("setup-panes-empty"));
}

TEST_F(SetupPanesTest, ADetectedCardIsOfferedUntilItBecomesASource)
{
    // Two cards with different fill levels, so that a row showing the wrong card or the wrong
    // figure is told apart: A001 holds 64 - 40 = 24 GB, B002 holds 32 - 2 = 30 GB.
    model->setVolumes({volume(QStringLiteral("A001"), true), volume(QStringLiteral("B002"), true, 32'000'000'000, 2'000'000'000)});
    EXPECT_SOON(!shown(QStringLiteral("dropHint")));
    EXPECT_TRUE(frameDrawn(h->window()));   // the rows are placed
    // The row gives what is on the card, 24 GB, while the menu entries below give the whole size,
    // 64 GB.
    EXPECT_EQ(h->text(QStringLiteral("suggestDetail")), "24.00 GB");
    EXPECT_EQ(prop(QStringLiteral("cardSuggestion0"), "accessibleName").toString(), "拷这张卡：A001");
    EXPECT_EQ(h->tip(QStringLiteral("cardSuggestion0")), "拷这张卡");
    EXPECT_EQ(menuEntries(), (QStringList{"A001（64.00 GB）", "B002（32.00 GB）"}));
    // Closes the menu that menuEntries() left open, so the next click lands on the row and not on
    // the menu.
    h->key(Qt::Key_Escape);

    h->click(QStringLiteral("cardSuggestion0"));
    EXPECT_SOON(sourcePaths() == QStringList{dir.filePath(QStringLiteral("media/A001"))});
    // Rows are numbered by what is still offered: once A001 is a source, B002 moves up from 1 to
    // 0.
    EXPECT_SOON(prop(QStringLiteral("cardSuggestion0"), "name").toString() == "B002");
    // The same row now speaks of copying together, because there is already a source to join.
    EXPECT_EQ(h->tip(QStringLiteral("cardSuggestion0")), "一起拷");
    EXPECT_EQ(menuEntries(), QStringList{"B002（32.00 GB）"});
    h->key(Qt::Key_Escape);
}

// Two cards of one label at long mount points: each entry of "其他卡…" gives up the start of its
// mount point, never its label nor its size, and stays inside the menu.
TEST_F(SetupPanesTest, AMenuEntryCutsItsNameNeverItsSize)
{
    // The maps are copies, so setting one's address leaves the other's alone. Equal labels are the
    // point: only the mount points and the sizes can tell the entries apart.
    QVariantMap one = volume(QStringLiteral("SHUTTLE"), true), two = one;
    one["url"] = folder(QStringLiteral("media/a-long-mount-point-for-shuttle-1"));
    two["url"] = folder(QStringLiteral("media/a-long-mount-point-for-shuttle-2"));
    two["total"] = qint64(1'570'000'000'000);
    model->setVolumes({one, two});
    EXPECT_SOON(!shown(QStringLiteral("dropHint")));
    const QStringList entries = menuEntries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_TRUE(entries[1].endsWith(QStringLiteral("（1.57 TB）"))) << entries[1].toStdString();
    // A popup is not an item itself and can't be mapped to the scene; its background item gives
    // the frame the entries must stay in.
    auto *menu = h->find(QStringLiteral("addMenu"))->property("background").value<QQuickItem *>();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(frameDrawn(h->window()));
    const QRectF inside = menu->mapRectToScene(QRectF(0, 0, menu->width(), menu->height()));
    const QList<QQuickItem *> sizes = h->allItems(QStringLiteral("addMenuEntrySize"));
    // Pins the number down first, as the loop below would pass over an empty list without checking
    // anything.
    ASSERT_EQ(sizes.size(), 2);
    for (QQuickItem *size : sizes) {
        const QRectF at = size->mapRectToScene(QRectF(0, 0, size->width(), size->height()));
        // Both edges are in scene coordinates, and half a pixel is allowed for fractional
        // positions.
        EXPECT_LE(at.right(), inside.right() + 0.5) << size->property("text").toString().toStdString() << " leaves the menu";
    }
    for (QQuickItem *name : h->allItems(QStringLiteral("addMenuEntryName")))
        EXPECT_FALSE(name->property("truncated").toBool()) << name->property("text").toString().toStdString();
    // The mount points give up their starts: the mount folders that tell the two apart show.
    for (QQuickItem *where : h->allItems(QStringLiteral("addMenuEntryWhere")))
        EXPECT_TRUE(where->property("truncated").toBool()) << where->property("text").toString().toStdString();
    h->saveScreen(QStringLiteral("setup-menu-one-label"));
    h->key(Qt::Key_Escape);
}

TEST_F(SetupPanesTest, DroppedAndChosenFoldersBecomeSourcesInOrder)
{
    // C, A, B on purpose: a pane that sorted its sources by name would fail here, and so would one
    // that reversed them.
    const QStringList folders{folder(QStringLiteral("C")), folder(QStringLiteral("A")), folder(QStringLiteral("B"))};
    QFile file(dir.filePath(QStringLiteral("clip.mov")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QList<QUrl> urls;
    for (const QString &f : folders)
        urls << QUrl::fromLocalFile(f);
    // A plain file goes along with the three folders. The pane hands all four addresses to the
    // model, hence four calls, and only the folders become sources.
    drop(QStringLiteral("sourceDrop"), urls + QList<QUrl>{QUrl::fromLocalFile(file.fileName())});
    EXPECT_EQ(sourcePaths(), folders);
    EXPECT_EQ(model->addSourceCalls.size(), 4);

    // The picker's answer has to be set before the click that opens it. Z before Y checks again
    // that the given order is kept, now behind the three dropped folders.
    model->pickAnswer = {QUrl::fromLocalFile(folder(QStringLiteral("Z"))), QUrl::fromLocalFile(folder(QStringLiteral("Y")))};
    h->click(QStringLiteral("addMenuButton"));
    h->click(QStringLiteral("addMenuPick"));
    EXPECT_SOON(sourcePaths().size() == 5);
    EXPECT_EQ(sourcePaths().mid(3), (QStringList{dir.filePath(QStringLiteral("Z")), dir.filePath(QStringLiteral("Y"))}));
    // One prompt for two folders: the picker was opened once and its whole answer was used.
    EXPECT_EQ(model->pickPrompts, QStringList{"选为素材卡"});
    EXPECT_EQ(h->find(QStringLiteral("sourceCaption"))->property("zh").toString(), "5 张");
    // Five sources are more than the three copied at a time, so the caption now explains that they
    // go in batches.
    model->settings()->setSimultaneousCards(3);
    EXPECT_EQ(h->tip(QStringLiteral("sourceCaption")), "每次拷 3 张");
}

TEST_F(SetupPanesTest, OneBackupWarnsAndTwoDoNot)
{
    drop(QStringLiteral("destDrop"), {QUrl::fromLocalFile(folder(QStringLiteral("RAID")))});
    EXPECT_SOON(shown(QStringLiteral("singleBackupWarning")));
    EXPECT_EQ(h->text(QStringLiteral("singleBackupWarning")), "只有一份备份。再加一块硬盘更稳妥。");
    // The same folder dropped again with a trailing "/" is not a second backup.
    drop(QStringLiteral("destDrop"), {QUrl::fromLocalFile(dir.filePath(QStringLiteral("RAID/")))});
    // No waiting here: the drop has been handled when the helper returns, and a second entry would
    // already be in the list.
    EXPECT_EQ(model->destinations().size(), 1);
    // The second backup comes through the folder picker, so both ways of adding a destination
    // count towards the warning.
    model->pickAnswer = {QUrl::fromLocalFile(folder(QStringLiteral("Shuttle")))};
    h->click(QStringLiteral("destAddButton"));
    EXPECT_SOON(!shown(QStringLiteral("singleBackupWarning")));
    EXPECT_EQ(model->pickPrompts, QStringList{"选为项目文件夹"});
}

TEST_F(SetupPanesTest, ADriveRowOpensThePlacesOfTheProjectFolder)
{
    // The slash and the colon can't stay in a folder name; each becomes a dash, so "A/B:C" is
    // looked for and offered as "A-B-C".
    model->setProjectBook({QVariantMap{{"name", "A/B:C"}, {"drives", QVariantList{}}}});
    model->settings()->setProjectName(QStringLiteral("A/B:C"));
    model->setVolumes({volume(QStringLiteral("RAID"), false), volume(QStringLiteral("SSD"), false)});
    // Only the SSD holds the project's folder. That gives the two wordings: RAID offers to make
    // it, the SSD offers to go on in it.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("media/SSD/A-B-C"))));

    QQuickItem *row = h->item(QStringLiteral("driveSuggestion0"));
    EXPECT_EQ(h->item(row, QStringLiteral("driveHeader"))->property("accessibleName").toString(), "备份到 RAID");
    hover(h->item(row, QStringLiteral("driveHeader")));
    EXPECT_SOON(row->property("active").toBool());
    // Hovering only marks the row as active; the places on the drive stay hidden until the header
    // is clicked.
    EXPECT_FALSE(h->item(row, QStringLiteral("driveStrip"))->isVisible());

    h->click(h->item(row, QStringLiteral("driveHeader")));
    EXPECT_SOON(h->item(row, QStringLiteral("driveStrip"))->isVisible());
    EXPECT_EQ(h->item(row, QStringLiteral("driveBadge"))->property("turned").toBool(), true);
    QQuickItem *button = h->item(row, QStringLiteral("driveProjectFolder"));
    EXPECT_EQ(button->property("text").toString(), "新建「A-B-C」");
    EXPECT_EQ(button->property("tip").toString(), "在盘根目录建一个和项目同名的文件夹");
    // The drive's root is offered only in place of the project folder; without a project it is the
    // one that shows.
    EXPECT_FALSE(h->item(row, QStringLiteral("driveRoot"))->isVisible());

    QQuickItem *ssd = h->item(QStringLiteral("driveSuggestion1"));
    h->click(h->item(ssd, QStringLiteral("driveHeader")));
    QQuickItem *use = h->item(ssd, QStringLiteral("driveProjectFolder"));
    EXPECT_SOON(use->property("text").toString() == "用「A-B-C」");
    EXPECT_EQ(use->property("tip").toString(), "盘里已有这个文件夹，接着往里拷");
    h->saveScreen(QStringLiteral("setup-panes-drive"));
    h->click(use);
    // One destination, though two rows were opened: opening a row alone adds nothing.
    EXPECT_SOON(model->destinations() == QVariantList{dir.filePath(QStringLiteral("media/SSD/A-B-C"))});
    // The choice is also noted for the project, as the volume's name and the folder on it.
    EXPECT_EQ(model->recordedFolders, QStringList{"SSD|A-B-C"});
}

// A project folder's name too long for the drive row is cut in its middle inside its button,
// which leaves room for the folder chooser beside it.
TEST_F(SetupPanesTest, ALongProjectFolderIsCutInItsMiddleInsideItsButton)
{
    const QString name = QStringLiteral("二零二六年冬季第十七号摄影棚的长片项目 Night Harbour Second Unit");
    model->setProjectBook({QVariantMap{{"name", name}, {"drives", QVariantList{}}}});
    model->settings()->setProjectName(name);
    model->setVolumes({volume(QStringLiteral("RAID"), false)});
    QQuickItem *row = h->item(QStringLiteral("driveSuggestion0"));
    h->click(h->item(row, QStringLiteral("driveHeader")));
    QQuickItem *button = h->item(row, QStringLiteral("driveProjectFolder"));
    QQuickItem *choose = h->item(row, QStringLiteral("driveChoose"));
    // Full opacity means the strip has faded in; the settling after it lets the geometry come to
    // rest before it is measured.
    EXPECT_SOON(h->item(row, QStringLiteral("driveStrip"))->opacity() == 1);
    EXPECT_TRUE(settle(h->window(), 200));
    h->saveScreen(QStringLiteral("setup-panes-long-folder"));

    const QRectF rowRect = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
    const QRectF chooseRect = choose->mapRectToScene(QRectF(0, 0, choose->width(), choose->height()));
    EXPECT_LE(chooseRect.right(), rowRect.right());
    QQuickItem *label = nullptr;
    // Finds the text item inside the button by its content. The text property keeps the whole name
    // even when the drawn text is cut, so it can be compared with the button's own; the first
    // match is kept.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *at) {
        if (!label && at->inherits("QQuickText") && at->property("text") == button->property("text"))
            label = at;
        for (QQuickItem *child : at->childItems())
            walk(child);
    };
    walk(button);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("elide").toInt(), int(Qt::ElideMiddle));
    EXPECT_TRUE(label->property("truncated").toBool());
    // The label has to end at least 14 px before the button's right edge. Only the horizontal
    // edges matter, hence rectangles of height 1.
    EXPECT_LE(label->mapRectToScene(QRectF(0, 0, label->width(), 1)).right(),
              button->mapRectToScene(QRectF(0, 0, button->width(), 1)).right() - 14);
}

TEST_F(SetupPanesTest, WithoutAProjectTheDriveRootOrAChosenFolder)
{
    model->setVolumes({volume(QStringLiteral("RAID"), false)});
    QQuickItem *row = h->item(QStringLiteral("driveSuggestion0"));
    h->click(h->item(row, QStringLiteral("driveHeader")));
    EXPECT_SOON(h->item(row, QStringLiteral("driveStrip"))->isVisible());
    EXPECT_FALSE(h->item(row, QStringLiteral("driveProjectFolder"))->isVisible());
    EXPECT_TRUE(h->item(row, QStringLiteral("driveRoot"))->isVisible());
    EXPECT_EQ(h->item(row, QStringLiteral("driveChoose"))->property("text").toString(), "选文件夹…");

    // Cancelled: nothing; the drive's root chosen: a destination not recorded in any project.
    h->click(h->item(row, QStringLiteral("driveChoose")));
    // The fake model has no picker answer yet, which stands for a cancelled dialog.
    EXPECT_TRUE(model->destinations().isEmpty());
    // The picker was asked to start on the drive whose row was clicked.
    EXPECT_EQ(model->pickStarts, QStringList{dir.filePath(QStringLiteral("media/RAID"))});
    EXPECT_EQ(model->pickStays, QStringList{dir.filePath(QStringLiteral("media/RAID"))});
    model->pickAnswer = {QUrl::fromLocalFile(dir.filePath(QStringLiteral("media/RAID")))};
    h->click(h->item(row, QStringLiteral("driveChoose")));
    EXPECT_SOON(model->destinations().size() == 1);
    EXPECT_TRUE(model->recordedFolders.isEmpty());
}

TEST_F(SetupPanesTest, AProjectNamedDotDotMakesNoFolderAboveTheDrive)
{
    // Joined to the drive's path, ".." would name the folder above it, here media/. Clicking the
    // button has to end in an alert, with no destination added and nothing noted for the project.
    model->setProjectBook({QVariantMap{{"name", ".."}, {"drives", QVariantList{}}}});
    model->settings()->setProjectName(QStringLiteral(" .. "));
    model->setVolumes({volume(QStringLiteral("RAID"), false)});
    QQuickItem *row = h->item(QStringLiteral("driveSuggestion0"));
    h->click(h->item(row, QStringLiteral("driveHeader")));
    QQuickItem *button = h->item(row, QStringLiteral("driveProjectFolder"));
    EXPECT_SOON(button->isVisible());
    h->click(button);
    // Only the start is compared: the reason after the colon is left open.
    EXPECT_SOON(model->alert().startsWith(QStringLiteral("无法在 “RAID” 上新建文件夹：")));
    EXPECT_TRUE(model->destinations().isEmpty());
    EXPECT_TRUE(model->recordedFolders.isEmpty());
}

TEST_F(SetupPanesTest, MissingDrivesOfTheCurrentProjectOnly)
{
    // An empty folder stands for the root of the drive and is shown as "盘根目录", not as a blank.
    model->setProjectBook({QVariantMap{{"name", "TinLantern"}, {"drives", QVariantList{QVariantMap{{"volume", "Shuttle"}, {"folder", ""}}}}}});
    model->settings()->setProjectName(QStringLiteral("Nothing like it"));
    EXPECT_TRUE(frameDrawn(h->window()));   // the project's rows, had it any, drawn
    EXPECT_EQ(h->window()->findChild<QObject *>(QStringLiteral("missingDrive0")), nullptr);
    EXPECT_TRUE(h->allItems(QStringLiteral("missingDrive0")).isEmpty());   // found where the rows are: not among the window's QObject children

    // Other case and a blank at the end: the name still finds "TinLantern" in the book.
    model->settings()->setProjectName(QStringLiteral("tinlantern "));
    EXPECT_SOON(h->window()->contentItem()->findChild<QQuickItem *>(QStringLiteral("missingDrive0")) || shown(QStringLiteral("missingDrive0")));
    EXPECT_EQ(h->text(QStringLiteral("missingFolder")), "盘根目录");
    EXPECT_EQ(h->text(QStringLiteral("missingTag")), "没插");
    EXPECT_EQ(h->tip(QStringLiteral("missingDrive0")), "这个项目之前拷到过「Shuttle」，插上后自动选中");

    // Plugged in, the drive leaves the list; unplugged, it is back.
    const auto listed = [&] { return !h->visibleItems(QStringLiteral("missingDrive0")).isEmpty(); };
    model->setVolumes({volume(QStringLiteral("Shuttle"), false)});
    EXPECT_SOON(!listed());
    model->setVolumes({});
    EXPECT_SOON(listed());

    // A drive that is in but no longer holds the folder is not called unplugged.
    model->setProjectBook({QVariantMap{{"name", "TinLantern"},
                                       {"drives", QVariantList{QVariantMap{{"volume", "RAID"}, {"folder", "Jobs/TinLantern"}, {"plugged", true}}}}}});
    model->setVolumes({volume(QStringLiteral("Shuttle"), false)});
    EXPECT_SOON(h->text(QStringLiteral("missingFolder")) == "Jobs/TinLantern");
    EXPECT_EQ(h->text(QStringLiteral("missingTag")), "文件夹不在");
    EXPECT_EQ(h->tip(QStringLiteral("missingDrive0")), "这个项目之前拷到过「RAID / Jobs/TinLantern」，盘插着，但文件夹已不在盘上");
    h->saveScreen(QStringLiteral("setup-panes-folder-gone"));
}

// Thirty drives plugged in at once: their rows are made across frames, and then every drive
// has one whole row, each below the one before; unplugged, every row goes.
TEST_F(SetupPanesTest, ABurstOfDrivesEndsWithEveryRowWholeAndInItsPlace)
{
    QVariantList drives;
    QStringList names;
    // Padded to two digits, RAID00 to RAID29, so the names have one length and a fixed order.
    for (int i = 0; i < 30; ++i) {
        names << QStringLiteral("RAID%1").arg(i, 2, 10, QLatin1Char('0'));
        drives << volume(names.back(), false);
    }
    const auto rows = [&] {
        QList<QQuickItem *> out;
        // Looks ten numbers past the thirty expected and takes each visible item of a name, so
        // surplus or doubled rows make the count wrong instead of going unseen.
        for (int i = 0; i < 40; ++i)
            out += h->visibleItems(QStringLiteral("driveSuggestion%1").arg(i));
        return out;
    };
    // A row is whole once a visible drive name lies somewhere inside it; a row made without its
    // content yet doesn't count.
    const auto whole = [&](QQuickItem *row) {
        const QList<QQuickItem *> shown = h->visibleItems(QStringLiteral("driveName"));
        return std::any_of(shown.begin(), shown.end(), [&](QQuickItem *name) { return row->isAncestorOf(name); });
    };
    // One listing per look: rows() makes a new list each call, and iterators of two lists
    // don't make a range.
    const auto allWhole = [&] {
        const QList<QQuickItem *> now = rows();
        return now.size() == 30 && std::all_of(now.begin(), now.end(), whole);
    };
    model->setVolumes(drives);
    EXPECT_SOON(allWhole());
    EXPECT_TRUE(settle(h->window(), 400));   // the rows' fade and slide
    QList<QQuickItem *> shown = rows();
    ASSERT_EQ(shown.size(), 30);
    // Sorted by where the rows stand, not by their number, so that the comparison of names below
    // proves the order on the screen.
    std::sort(shown.begin(), shown.end(), [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y(); });
    QStringList listed;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        listed << shown[i]->property("volume").toMap().value(QStringLiteral("name")).toString();
        EXPECT_GE(shown[i]->height(), 50) << listed.back().toStdString();
        if (i > 0) {
            // The top of a row may touch the bottom of the one above but not lie higher.
            EXPECT_GE(shown[i]->mapToScene({0, 0}).y(), shown[i - 1]->mapToScene({0, shown[i - 1]->height()}).y())
                << listed.back().toStdString() << " overlaps the row above";
        }
    }
    EXPECT_EQ(listed, names);
    h->saveScreen(QStringLiteral("setup-panes-drive-burst"));

    model->setVolumes({});
    EXPECT_SOON(rows().isEmpty());
}

TEST_F(SetupPanesTest, FilledPanes)
{
    // The project's drive Shuttle is not among the volumes, so the filled panes are drawn with a
    // project drive that is absent.
    model->setProjectBook({QVariantMap{{"name", "TinLantern"}, {"drives", QVariantList{QVariantMap{{"volume", "Shuttle"}, {"folder", "TinLantern"}}}}}});
    model->settings()->setProjectName(QStringLiteral("TinLantern"));
    model->setVolumes({volume(QStringLiteral("A001"), true), volume(QStringLiteral("A002"), true), volume(QStringLiteral("B003"), true),
                       volume(QStringLiteral("RAID"), false, 8'000'000'000'000, 5'100'000'000'000),
                       volume(QStringLiteral("SSD"), false, 2'000'000'000'000, 1'400'000'000'000)});
    EXPECT_TRUE(frameDrawn(h->window()));   // the rows are placed
    h->click(QStringLiteral("cardSuggestion0"));
    EXPECT_SOON(model->setupSourceList().size() == 1);
    EXPECT_TRUE(frameDrawn(h->window()));   // the next card's offer in its place
    // The same name is clicked twice on purpose: with A001 taken, A002 is the first offer.
    // Clicking before the frame is drawn could miss the moved row.
    h->click(QStringLiteral("cardSuggestion0"));
    EXPECT_SOON(model->setupSourceList().size() == 2);
    EXPECT_EQ(h->find(QStringLiteral("sourceCaption"))->property("zh").toString(), "2 张");
    EXPECT_EQ(h->tip(QStringLiteral("cardSuggestion0")), "一起拷");
    // Drives are numbered apart from cards: RAID is the fourth volume but the first drive.
    QQuickItem *raid = h->item(QStringLiteral("driveSuggestion0"));
    h->click(h->item(raid, QStringLiteral("driveHeader")));
    EXPECT_SOON(h->item(raid, QStringLiteral("driveStrip"))->isVisible());
    EXPECT_EQ(sourcePaths(), (QStringList{dir.filePath(QStringLiteral("media/A001")), dir.filePath(QStringLiteral("media/A002"))}));
    EXPECT_EQ(h->item(QStringLiteral("sourcePane"))->width(), 432);
    EXPECT_TRUE(settle(h->window(), 100));
    h->saveScreen(QStringLiteral("setup-panes-filled"));
}

// The badge of an offer row turns into a cross on the row's spring, part of the way after three
// frames and still by 0.4 s; under reduce motion it takes the cross at once, without turning.
TEST(PlusBadge, TurnsOnTheRowsSpringOrAtOnceUnderReduceMotion)
{
    // A fresh harness for each setting, so the second round starts from an unturned badge and not
    // from where the first one ended.
    for (const bool motion : {true, false}) {
        SCOPED_TRACE(motion ? "motion" : "reduce motion");
        QmlHarness h;
        h.setMotion(motion);
        QQuickItem *badge = h.loadComponent(QStringLiteral("setup/PlusBadge.qml"), {{"turned", false}});
        ASSERT_NE(badge, nullptr);
        AnimationClock clock;
        // There and back: the turn to 45 degrees and the return to 0 have to behave alike.
        for (const qreal to : {45.0, 0.0}) {
            const qreal from = badge->property("turn").toReal();
            badge->setProperty("turned", to == 45.0);
            // Three frames of 16 ms. With motion the badge must have left its start by more than 5
            // degrees but be well short of 45; without motion it must be exactly at its end. The
            // 352 ms further down bring the total to 400 ms.
            clock.step(48);
            const qreal moved = std::abs(badge->property("turn").toReal() - from);
            if (motion) {
                EXPECT_GT(moved, 5);
                EXPECT_LT(moved, 30);
            } else {
                EXPECT_EQ(badge->property("turn").toReal(), to);
            }
            clock.step(352);
            EXPECT_NEAR(badge->property("turn").toReal(), to, 0.1);
            if (motion && to == 45.0)
                h.saveScreen(QStringLiteral("plus-badge-turned"));
        }
    }
}
