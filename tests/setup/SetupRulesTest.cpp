/*
 * Tests the decisions behind the setup page, and then the tiles and rows that show them. The rules
 * are plain functions run over tables of cases, where the trace names the case that failed. For
 * the tiles, a fixture fills a list model with three different sources, a small page draws them in
 * three sizes next to two destinations, and clicks, typing and hovering go through the harness.
 * What the user does on screen is read back from the calls the fake model records, and the free
 * space shown comes from figures set on that model.
 */
#include "FakeAppModel.h"
#include "HistoryStore.h"
#include "QmlHarness.h"
#include "QtTestValues.h"
#include "SetupRules.h"
#include "account/AuthStore.h"
#include "setup/AutoStartPolicy.h"
#include "platform/SettingsStore.h"

#include <QStandardItemModel>

#include <array>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// Decimal units, as in the texts expected below: 3.2 * TB is shown as "3.20 TB".
constexpr double GB = 1e9, TB = 1e12;

// Each fact of the moment as a test sets it: by default the one that lets a card start.
struct Scene : AutoStartScene {
    // Four facts must hold and six must not, so the defaults alone allow a start. Where a field
    // would share its method's name it is called something else, as a class can't have both.
    bool on = true, shown = true, signedInNow = true, homeOrProject = true;
    bool run = false, updating = false, quittingNow = false, report = false, alert = false, modal = false;
    bool autoStartOn() const override { return on; }
    bool windowShown() const override { return shown; }
    bool signedIn() const override { return signedInNow; }
    bool homeOrProjectShown() const override { return homeOrProject; }
    bool runShown() const override { return run; }
    bool updaterWorking() const override { return updating; }
    bool quitting() const override { return quittingNow; }
    bool reportShown() const override { return report; }
    bool alertShown() const override { return alert; }
    bool modalOpen() const override { return modal; }
};
}

TEST(AutoStartPolicy, ACardStartsByItselfOnlyWhenNothingStandsInTheWay)
{
    Scene scene;
    // Built once and asked again after each change: the policy has to read the scene at the time
    // of the call, not keep what it saw when it was made.
    const AutoStartPolicy policy(scene);
    EXPECT_TRUE(policy.mayStartByItself());
    struct Case {
        const char *name;
        // A pointer to member lets the table name the field to flip, so one loop covers all ten
        // facts.
        bool Scene::*fact;
    };
    const Case cases[] = {
        {"setting off", &Scene::on},           {"window hidden", &Scene::shown},
        {"signed out", &Scene::signedInNow},   {"another page", &Scene::homeOrProject},
        {"run shown", &Scene::run},            {"updating", &Scene::updating},
        {"quitting", &Scene::quittingNow},     {"report shown", &Scene::report},
        {"alert shown", &Scene::alert},        {"modal open", &Scene::modal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One fact is turned at a time and then turned back. The first answer proves that this
        // fact alone is enough to stop a start, the second that the refusal doesn't stick.
        scene.*c.fact = !(scene.*c.fact);
        EXPECT_FALSE(policy.mayStartByItself());
        scene.*c.fact = !(scene.*c.fact);
        EXPECT_TRUE(policy.mayStartByItself());
    }
}

TEST(SetupRules, CapacityBarAndShortage)
{
    struct Case {
        const char *name;
        double free, total, need;
        bool isShort;
        double used, segment;   // shares of a 200-wide bar
    };
    // With 100 GB free of 1 TB the used part is 0.9. A need of 50 GB takes 0.05 of the 200 wide
    // bar, 10; a need of 250 GB stops at the free tenth, 20; a single byte still gets 3 so that it
    // can be seen, and no need gets nothing. For the margin of 67,108,864 bytes: 100e6 - 50e6
    // leaves too little, 120e6 - 50e6 leaves 70e6, which is enough.
    const Case cases[] = {
        {"room for it", 100 * GB, TB, 50 * GB, false, 0.9, 0.05 * 200},
        {"too big", 100 * GB, TB, 250 * GB, true, 0.9, 0.1 * 200},
        {"one byte", 100 * GB, TB, 1, false, 0.9, 3},
        {"not counted yet", 100 * GB, TB, 0, false, 0.9, 0},
        {"no free space reported", 0, TB, 5 * GB, true, 1, 3},
        // The start keeps 64 MiB free beyond the copy: so does the warning.
        {"short by the margin only", 100e6, TB, 50e6, true, 1 - 100e6 / TB, 3},
        {"room with the margin", 120e6, TB, 50e6, false, 1 - 120e6 / TB, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap bar = SetupRules::capacityBar(c.total, c.free, c.need, 200);
        EXPECT_EQ(SetupRules::isShort(c.need, c.free), c.isShort);
        // The warning in the bar and the separate question must agree, or a row could show a
        // shortage that another place denies.
        EXPECT_EQ(bar.value("short").toBool(), c.isShort);
        EXPECT_NEAR(bar.value("used").toDouble(), c.used, 1e-9);
        // The segment starts where the used part ends, so the two never overlap: 0.9 used puts it
        // at 180.
        EXPECT_NEAR(bar.value("segmentX").toDouble(), c.used * 200, 1e-9);
        EXPECT_NEAR(bar.value("segmentWidth").toDouble(), c.segment, 1e-9);
    }
    // No capacity: no bar; nothing free and nothing known with a need: short.
    EXPECT_TRUE(SetupRules::capacityBar(0, 0, 5 * GB, 200).isEmpty());
    EXPECT_TRUE(SetupRules::isShort(5 * GB, 0));
    // The margin counts only when there is something to copy: without a need even a full disk
    // isn't short.
    EXPECT_FALSE(SetupRules::isShort(0, 0));
}

TEST(SetupRules, VolumeNameIsThatOfTheLongestMountHoldingTheFolder)
{
    // Shut begins like Shuttle but isn't a folder above it, so comparing the bare text of the
    // paths would mix them up. The system volume at "/" holds every path, and the inner mount lies
    // inside another one.
    const QVariantList volumes{QVariantMap{{"url", "file:///"}, {"name", "System"}},
                               QVariantMap{{"url", "file:///media/lin/Shuttle"}, {"name", "Shuttle"}},
                               QVariantMap{{"url", "file:///media/lin/Shuttle/inner"}, {"name", "Inner"}},
                               QVariantMap{{"url", "file:///media/lin/Shut"}, {"name", "Shut"}}};
    EXPECT_EQ(SetupRules::volumeName("file:///media/lin/Shuttle/Backups", volumes), QStringLiteral("Shuttle"));
    // Three mounts hold this folder, "/", Shuttle and inner; the longest one names it.
    EXPECT_EQ(SetupRules::volumeName("file:///media/lin/Shuttle/inner/x", volumes), QStringLiteral("Inner"));
    // A folder that is the mount itself gets no volume name, with or without the slash at its end.
    EXPECT_EQ(SetupRules::volumeName("file:///media/lin/Shuttle", volumes), QString());
    EXPECT_EQ(SetupRules::volumeName("file:///media/lin/Shuttle/", volumes), QString());
    // Only the system volume holds this one, and that is not named.
    EXPECT_EQ(SetupRules::volumeName("file:///home/lin/Backups", volumes), QString());
    // A plain path works like a file address.
    EXPECT_EQ(SetupRules::volumeName("/media/lin/Shuttle/Backups", volumes), QStringLiteral("Shuttle"));
}

namespace {

class SetupTiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("ZELK.json")));
        auth = std::make_unique<AuthStore>(*settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
        model = std::make_unique<FakeAppModel>(auth.get(), std::make_shared<HistoryStore>(dir.path()), settings.get());
        // The rows as the model's list gives them: the counts, the backup folder and a copy before.
        sources.setItemRoleNames({{Qt::UserRole, "id"}, {Qt::UserRole + 1, "url"}, {Qt::UserRole + 2, "cardName"},
                                  {Qt::UserRole + 3, "count"}, {Qt::UserRole + 4, "bytes"}, {Qt::UserRole + 5, "resumes"},
                                  {Qt::UserRole + 6, "relativePath"}, {Qt::UserRole + 7, "duplicate"}});
        // C003 is left out, so its row has no count and no size at all, which is different from a
        // size of 0: its tile says that counting goes on.
        const QHash<QString, std::pair<int, qint64>> counted{{"A001", {412, 128'000'000'000}}, {"B001", {37, 21'400'000'000}}};
        // Each row stands for another state: A001 was copied before, B001 continues an earlier
        // folder, C003 is not counted yet.
        for (const char *name : {"A001", "B001", "C003"}) {
            auto *row = new QStandardItem;
            row->setData(QString::fromLatin1(name), Qt::UserRole);
            row->setData(QStringLiteral("file:///media/lin/") + QString::fromLatin1(name), Qt::UserRole + 1);
            row->setData(QString::fromLatin1(name), Qt::UserRole + 2);
            if (counted.contains(name)) {
                row->setData(counted[name].first, Qt::UserRole + 3);
                row->setData(counted[name].second, Qt::UserRole + 4);
            }
            row->setData(QString::fromLatin1(name) == "B001", Qt::UserRole + 5);
            row->setData(QStringLiteral("TinLantern/2026-12-09/") + QString::fromLatin1(name), Qt::UserRole + 6);
            if (QString::fromLatin1(name) == "A001")
                row->setData(QVariantMap{{"badgeDate", "12/8"}, {"shortDate", "12月8日"}, {"projectName", "TinLantern"}},
                             Qt::UserRole + 7);
            // The list model takes ownership of the row, so nothing here deletes it.
            sources.appendRow(row);
        }
        // The tiles read this list, while the bytes to copy come from the model's own source list
        // filled further down; the two are independent here.
        model->sourceModel = &sources;
        model->settings()->setBackupFolderStructureName("projectDate");
        model->setVolumes({QVariantMap{{"url", "file:///media/lin/Shuttle"}, {"name", "Shuttle"}},
                           QVariantMap{{"url", "file:///media/lin/RAID"}, {"name", "RAID"}}});
        // Space is looked up by the destination's full address, not by its volume. With 250 GB to
        // copy, 100 GB free is too little and 3.2 TB is plenty, so one row is short and the other
        // isn't.
        model->space["file:///media/lin/Shuttle/Backups"] = QVariantMap{{"free", 100 * GB}, {"total", TB}};
        model->space["file:///media/lin/RAID"] = QVariantMap{{"free", 3.2 * TB}, {"total", 8 * TB}};
        // What this copy writes, as the model sums it.
        model->sources()->setSources({SourceItem{QUuid::createUuid(), QUrl(), "X"}});
        // The size is filed under the source's id, so the source has to be in the list before its
        // id can be read.
        model->sources()->setSourceStats({{model->sources()->items().front().id, SourceStats{1, qint64(250 * GB)}}});
        h = std::make_unique<QmlHarness>(model.get());
    }
    // There is no TearDown here: the order of the members alone makes the harness go first, then
    // the model, and only then the list and the stores they point to.
    QTemporaryDir dir;
    QStandardItemModel sources;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<FakeAppModel> model;
    std::unique_ptr<QmlHarness> h;
};

// The text of the engine's one shared tip if it is open on `item`: a tip another tile's field
// left open reads the same name, so its text alone proves nothing.
QString tipOpenOn(QQmlEngine &engine, QQuickItem *item)
{
    // The shared tip belongs to the engine and not to a tile, so it is searched for there. With
    // none open on the item the result is an empty string, and a caller waiting for a name just
    // keeps waiting.
    for (QObject *o : engine.findChildren<QObject *>())
        if (o->inherits("QQuickToolTip") && o->property("visible").toBool() && o->property("parent").value<QQuickItem *>() == item)
            return o->property("text").toString();
    return {};
}

// The row's index picks the size, so A001 is the large tile, B001 the regular and C003 the compact
// one. The list of sizes has three entries; a fourth source would get none.
const QByteArray kPage = R"(
    import QtQuick
    import Zelk
    import "setup"
    Item {
        Row {
            x: 56; y: 40; spacing: 30
            Repeater {
                model: App.sources.items
                delegate: SourceCard {
                    required property var model
                    required property int index
                    item: model
                    size: ["large", "regular", "compact"][index]
                }
            }
        }
        Column {
            x: 56; y: 420; width: 560; spacing: 10
            DestRow { url: "file:///media/lin/Shuttle/Backups"; width: parent.width }
            DestRow { url: "file:///media/lin/RAID"; width: parent.width }
        }
    })";

} // namespace

TEST_F(SetupTiles, TilesShowSizesFoldersAndTheRollNameGoesToTheModel)
{
    ASSERT_NE(h->loadPage(kPage), nullptr);
    QQuickItem *compact = h->item(QStringLiteral("sourceCard_compact"));
    QQuickItem *regular = h->item(QStringLiteral("sourceCard_regular"));
    QQuickItem *large = h->item(QStringLiteral("sourceCard_large"));
    // Compact with an existing folder: size and "续拷", no count.
    EXPECT_EQ(h->item(compact, QStringLiteral("sourceSize"))->property("text").toString(), QStringLiteral("统计中…"));
    // The bytes of the row, 21,400,000,000, in decimal gigabytes with two digits.
    EXPECT_EQ(h->item(regular, QStringLiteral("sourceSize"))->property("text").toString(), QStringLiteral("21.40 GB"));
    EXPECT_TRUE(h->item(regular, QStringLiteral("resumeBadge"))->isVisible());
    EXPECT_EQ(h->item(regular, QStringLiteral("sourceCount"))->property("text").toString(), QStringLiteral("37 个文件"));
    EXPECT_TRUE(h->item(large, QStringLiteral("sourceDuplicateNote"))->isVisible());
    EXPECT_FALSE(h->item(regular, QStringLiteral("sourceDuplicateNote"))->isVisible());
    EXPECT_EQ(h->item(large, QStringLiteral("sourceRelativePath"))->property("text").toString(),
              QStringLiteral("TinLantern/2026-12-09/A001"));

    // The pointer hasn't been over the tile or the row yet; the same buttons are expected once it
    // has.
    EXPECT_FALSE(h->item(large, QStringLiteral("removeSourceButton"))->isVisible());
    EXPECT_FALSE(h->item(h->item(QStringLiteral("destRow_RAID")), QStringLiteral("removeDestinationButton"))->isVisible());

    // A roll name shows from its first letter to its last on every tile size: whole, shrunk a
    // little, or cut in the middle with the whole name on hover; never scrolled to its end.
    for (const QString &name : {QStringLiteral("A001R1AB"), QStringLiteral("B008_CAMA_DAY03_NIGHT_EXT")}) {
        // The three rows get one name, so the tile's size is the only thing that differs between
        // the checks.
        for (int row = 0; row < 3; ++row)
            sources.item(row)->setData(name, Qt::UserRole + 2);
        for (QQuickItem *tile : {large, regular, compact}) {
            SCOPED_TRACE((name + QLatin1Char(' ') + tile->property("size").toString()).toStdString());
            QQuickItem *label = h->item(tile, QStringLiteral("rollName"));
            QQuickItem *rollField = h->item(tile, QStringLiteral("rollField"));
            EXPECT_TRUE(label->isVisible());
            EXPECT_EQ(label->property("text").toString(), name);
            // The input field is laid over the label and must be see-through here, or the name
            // would be drawn twice.
            EXPECT_EQ(rollField->property("color").value<QColor>().alpha(), 0);
            EXPECT_LE(label->property("contentWidth").toReal(), label->width() + 0.5);
            // The 8 letters of the first name have to fit whole on the large tile; smaller tiles
            // and the longer name may be cut.
            if (name.size() == 8 && tile == large) {
                EXPECT_FALSE(label->property("truncated").toBool());
            }
            // Straight from the last tile's field to this one's, as a quick pointer goes.
            if (label->property("truncated").toBool()) {
                h->hover(rollField);
                EXPECT_SOON(tipOpenOn(h->engine(), rollField) == name);
            }
        }
        h->saveScreen(QStringLiteral("setup-tiles-roll-") + QString::number(name.size()));
    }
    // The rows still hold the long name here. The check also makes sure that the hover branch in
    // the loop ran at least once.
    EXPECT_TRUE(h->item(compact, QStringLiteral("rollName"))->property("truncated").toBool());
    // Gives the rows their own names back before the rest of the test looks at them.
    for (int row = 0; row < 3; ++row)
        sources.item(row)->setData(QString::fromLatin1(std::array{"A001", "B001", "C003"}[row]), Qt::UserRole + 2);

    // Each keystroke reaches the model.
    QQuickItem *field = h->item(large, QStringLiteral("rollField"));
    // The field and the row are both emptied first, so the text typed below starts from nothing.
    field->setProperty("text", QString());
    sources.item(0)->setData(QString(), Qt::UserRole + 2);
    h->click(field);
    // Only the last letter is typed in each round, while the model has to receive the whole text
    // so far: after the third key that is "B00".
    for (const QString &typed : {QStringLiteral("B"), QStringLiteral("B0"), QStringLiteral("B00"), QStringLiteral("B002")}) {
        h->type(typed.right(1));
        ASSERT_FALSE(model->renamedSources.isEmpty());
        // The call carries the id of the source and the new name; the id stays A001 whatever is
        // typed.
        EXPECT_EQ(model->renamedSources.last(), (QStringList{QStringLiteral("A001"), typed}));
    }
    field->setProperty("text", QString());
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("A001"));

    // Hover shows the remove buttons, and off the field the tile's own tip: the card's folder.
    h->hover(h->item(large, QStringLiteral("sourceSize")));
    EXPECT_SOON(h->item(large, QStringLiteral("removeSourceButton"))->isVisible());
    // The tip hangs on the parent of the name block and gives the source's address as a plain
    // path, without its scheme.
    EXPECT_SOON(tipOpenOn(h->engine(), h->item(large, QStringLiteral("sourceRollBlock"))->parentItem()) == QStringLiteral("/media/lin/A001"));
    // The button takes a click only while the pointer is over the tile, so the hover above has to
    // come first.
    h->click(h->item(large, QStringLiteral("removeSourceButton")));
    EXPECT_EQ(model->removedSources, QStringList{QStringLiteral("A001")});

    QQuickItem *shortRow = h->item(QStringLiteral("destRow_Backups"));
    // 250 GB don't fit into 100 GB: the words take the place of the free space.
    EXPECT_EQ(h->item(shortRow, QStringLiteral("destFree"))->property("text").toString(), QStringLiteral("空间不足"));
    // Backups is a folder on a volume, so the volume is named beside it. The RAID row is the
    // volume itself and leaves that name out.
    EXPECT_EQ(h->item(shortRow, QStringLiteral("destVolumeName"))->property("text").toString(), QStringLiteral("Shuttle"));
    EXPECT_EQ(colorDistance(shortRow->property("border").value<QObject *>()->property("color").value<QColor>(),
                            QColor::fromRgbF(1, 0.36, 0.31, 0.6)), 0);
    QQuickItem *okRow = h->item(QStringLiteral("destRow_RAID"));
    EXPECT_EQ(h->item(okRow, QStringLiteral("destFree"))->property("text").toString(), QStringLiteral("3.20 TB"));
    EXPECT_FALSE(h->item(okRow, QStringLiteral("destVolumeName"))->isVisible());
    h->hover(h->item(okRow, QStringLiteral("destFolderName")));
    EXPECT_SOON(h->item(okRow, QStringLiteral("removeDestinationButton"))->isVisible());
    h->saveScreen(QStringLiteral("setup-tiles"));
    h->click(h->item(okRow, QStringLiteral("removeDestinationButton")));
    EXPECT_EQ(model->removedDestinations, QStringList{QStringLiteral("file:///media/lin/RAID")});
}

// A long file count beside the "续拷" badge is never drawn under it: the badge moves above the
// figures where both don't fit on one line.
TEST_F(SetupTiles, TheFileCountIsNeverUnderTheResumeBadge)
{
    // Row 1 is the regular tile, the one with the badge. The long figures are set before the page
    // loads, so the first layout already has to cope with them.
    sources.item(1)->setData(30001, Qt::UserRole + 3);
    sources.item(1)->setData(qint64(999'990'000'000), Qt::UserRole + 4);
    ASSERT_NE(h->loadPage(kPage), nullptr);
    QQuickItem *regular = h->item(QStringLiteral("sourceCard_regular"));
    QQuickItem *count = h->item(regular, QStringLiteral("sourceCount"));
    QQuickItem *badge = h->item(regular, QStringLiteral("resumeBadge"));
    // Hidden items could pass the overlap check without being drawn, so both must be visible
    // first.
    ASSERT_TRUE(count->isVisible() && badge->isVisible());
    EXPECT_EQ(count->property("text").toString(), QStringLiteral("30001 个文件"));
    const QRectF countBox = count->mapRectToScene(QRectF(0, 0, count->width(), count->height()));
    const QRectF badgeBox = badge->mapRectToScene(QRectF(0, 0, badge->width(), badge->height()));
    EXPECT_FALSE(countBox.intersects(badgeBox));
    const QRectF tileBox = regular->mapRectToScene(QRectF(0, 0, regular->width(), regular->height()));
    // Moving the badge away from the count must not push either of them out of the tile.
    EXPECT_TRUE(tileBox.contains(countBox) && tileBox.contains(badgeBox));
    h->saveScreen(QStringLiteral("setup-tiles-long-count"));
}

// The bar is a capsule and everything on it is cut to that capsule: the segment of a copy that
// fills the free space to the end of the bar ends round, as the track does at the other end.
TEST_F(SetupTiles, TheCapacityBarEndsRoundWhereTheCopyFillsIt)
{
    model->setReduceMotion(false);
    ASSERT_NE(h->loadPage(kPage), nullptr);
    QQuickItem *row = h->item(QStringLiteral("destRow_Backups"));
    QQuickItem *bar = h->item(row, QStringLiteral("capacityBar"));
    // The colours are read from the items, so a change of the palette doesn't break the test. The
    // need exceeds the free space, so the segment reaches the right end of the bar.
    const QColor bad = h->item(row, QStringLiteral("capacitySegment"))->property("color").value<QColor>();
    const QColor ground = row->property("color").value<QColor>();
    // The pixel positions below are worked out for a bar 5 high, whose ends have a radius of 2.5.
    ASSERT_EQ(bar->height(), 5);
    const qreal w = bar->width();
    // Pixels by their top-left corner in the bar: the last column's corner pixels lie mostly
    // outside a 2.5-radius end, the ones two in from the end wholly inside it.
    const struct {
        QPointF at;
        bool inside;
    } pixels[] = {{{w - 1, 0}, false}, {{w - 1, 4}, false}, {{w - 3, 2}, true}, {{w - 4, 1}, true}};
    const QImage image = h->grab();
    for (const auto &p : pixels) {
        SCOPED_TRACE(QString("%1,%2").arg(p.at.x()).arg(p.at.y()).toStdString());
        // Half a pixel is added to aim at the pixel's centre, and the cast then finds the pixel it
        // lies in. Scene and image positions are the same only at a device pixel ratio of 1.
        const QPointF scene = bar->mapToScene(p.at + QPointF(0.5, 0.5));
        const QColor seen = image.pixelColor(int(scene.x()), int(scene.y()));
        if (p.inside) {
            EXPECT_LE(colorDistance(seen, bad), 6);
        } else {
            // A corner pixel may be a blend from smoothing, so it needn't equal the row's ground:
            // it has to be far from the segment's colour and nearer to the ground.
            EXPECT_GT(colorDistance(seen, bad), 80);
            EXPECT_LT(colorDistance(seen, ground), colorDistance(seen, bad));
        }
    }
    h->saveScreen(QStringLiteral("setup-capacity-short"));
}

TEST(SetupRules, NextStepNamesWhatIsMissingFirstThenTheSummary)
{
    struct Case {
        int sources, destinations;
        const char *project, *blocker;
        qint64 total;
        const char *hint;
    };
    // The first thing missing decides: card, then destination, then project, and only after those
    // the blocker's own words. With no sources the blocker "请添加源素材卡" is passed over for the
    // shorter hint, and a project of blanks counts as none. In the summary a total of 0 leaves the
    // size out, and 999 stays in bytes.
    const Case cases[] = {
        {0, 0, "TinLantern", "", 0, "先选一张素材卡"},
        {0, 2, "", "请添加源素材卡", 0, "先选一张素材卡"},
        {2, 0, "", "", 0, "再选备份到哪里"},
        {2, 0, "TinLantern", "", 0, "再选备份到哪里"},
        {2, 3, " \n", "请填写项目名称", 0, "先选项目"},
        {2, 3, "TinLantern", "正在识别素材卡…", 0, "正在识别素材卡…"},
        {2, 3, "TinLantern", "", 128'000'000'000, "2 张卡 · 128.00 GB → 3 份备份"},
        {2, 3, "TinLantern", "", 0, "2 张卡 → 3 份备份"},
        {1, 1, "TinLantern", "", 999, "1 张卡 · 999 B → 1 份备份"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hint);
        EXPECT_EQ(SetupRules::nextStep(c.sources, c.destinations, QString::fromUtf8(c.project), QString::fromUtf8(c.blocker), c.total),
                  QString::fromUtf8(c.hint));
    }
}

TEST(SetupRules, TheChooserStandsAboveItsButtonWithRightEdgesInLine)
{
    // A button at the bottom right of a 1100 × 740 window.
    const QRectF button(900, 680, 156, 44);
    // The button ends at 900 + 156 = 1056, so a frame 220 wide starts at 836, and its bottom is at
    // 680 - 8 = 672. QRectF's right() is x plus width, without the odd 1 of QRect.
    const QRectF frame = SetupRules::chooserFrame(button, 220);
    EXPECT_EQ(frame.right(), button.right());
    EXPECT_EQ(frame.width(), 220);
    EXPECT_EQ(frame.bottom(), button.top() - 8);   // the panel sits at the frame's bottom
    // A button 5 from the top would put the bottom at -3; the height stops at 0 and doesn't turn
    // negative.
    EXPECT_EQ(SetupRules::chooserFrame(QRectF(900, 5, 156, 44), 220).height(), 0);
}

TEST(SetupRules, TheMinuteTimerLandsJustPastTheNextMinute)
{
    // Milliseconds since 1970 are far beyond an int, hence the double; the wait itself is small
    // enough for one.
    const double minute = 29'000'000.0 * 60'000;   // a whole minute since 1970
    // The rest of the minute plus 20 ms: at 23,500 it is 36,500 + 20. Exactly on a minute the wait
    // is a whole one, so the timer doesn't fire again at once.
    const struct { double at; int wait; } cases[] = {
        {minute, 60'020}, {minute + 1, 60'019}, {minute + 23'500, 36'520}, {minute + 59'999, 21},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at - minute);
        EXPECT_EQ(SetupRules::msToNextMinute(c.at), c.wait);
    }
}

TEST(SetupRules, DuplicateTitleAndProxyNames)
{
    // The number appears only from two cards on; 0 reads like 1.
    EXPECT_EQ(SetupRules::duplicateTitle(0), "这张卡拷过了");
    EXPECT_EQ(SetupRules::duplicateTitle(1), "这张卡拷过了");
    EXPECT_EQ(SetupRules::duplicateTitle(3), "这 3 张卡拷过了");
    QStringList names;
    for (const QString &p : SetupRules::proxyPresets())
        names << SetupRules::proxyName(p);
    // Each preset has a name of its own to show, and the order of the presets is part of what is
    // checked.
    EXPECT_EQ(names, (QStringList{"H.264 1080p", "H.264 720p", "ProRes Proxy 1080p"}));
}

TEST(SetupRules, TheAutomaticStartCountdownNeverShowsANegativeNumber)
{
    struct Case {
        double left;
        QStringList disks;
        const char *text;
    };
    // Seconds are rounded up: 9.2 reads as 10 and 0.2 still as 1, so a 0 is never shown. From 0
    // down the text changes to confirming the backup place, and the disks are no longer named.
    const Case cases[] = {
        {9.2, {"A", "B"}, "10 秒后开始把 A001 拷到 A、B"},
        {10, {"A"}, "10 秒后开始把 A001 拷到 A"},
        {1.0, {"A"}, "1 秒后开始把 A001 拷到 A"},
        {0.2, {"A"}, "1 秒后开始把 A001 拷到 A"},
        {0, {"A"}, "正在确认 A001 的备份位置…"},
        {-0.5, {"A", "B"}, "正在确认 A001 的备份位置…"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.left);
        EXPECT_EQ(SetupRules::countdownText(c.left, "A001", c.disks), QString::fromUtf8(c.text));
    }
    // The time is taken once and passed in, so the 9.2 s left don't shrink while the test runs,
    // and the result must match the first case of the table.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QVariantMap countdown{{"source", QVariantMap{{"cardName", "A001"}}}, {"diskNames", QStringList{"A", "B"}},
                                {"deadline", now.addMSecs(9200)}};
    EXPECT_EQ(SetupRules::countdownText(countdown, now), QStringLiteral("10 秒后开始把 A001 拷到 A、B"));
}
