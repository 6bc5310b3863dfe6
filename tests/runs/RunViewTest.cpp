#include "FakeModelParts.h"
#include "FakeRun.h"
#include "QmlHarness.h"
#include "ViewRest.h"

#include "CopyFlow.h"
#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "platform/SettingsStore.h"

#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QColor kBad = QColor::fromRgbF(1, 0.36, 0.31);

// The run page over a fake model and a fake run that the test ticks.
class RunViewTest : public ::testing::Test, protected FakeModelParts {
protected:
    void SetUp() override
    {
        makeModel();
        h = std::make_unique<QmlHarness>(model.get());
        run.backupDisks = {QVariantMap{{"path", "/media/RAID"}, {"name", "RAID"}, {"destinations", QStringList{"/media/RAID/Backup"}}},
                           QVariantMap{{"path", "/media/T7"}, {"name", "T7 Shield"}, {"destinations", QStringList{"/media/T7/Backup"}}}};
    }
    void TearDown() override
    {
        h.reset();
        model->setRunObject(nullptr);
    }
    void show(const QList<QVariantMap> &cards)
    {
        run.cardList.setCards(cards);
        run.notify();
        model->setRunObject(&run);
        ASSERT_NE(h->loadComponent(QStringLiteral("runs/RunView.qml")), nullptr);
    }
    QList<QQuickItem *> all(const QString &name) const { return h->visibleItems(name); }
    QString textIn(const QString &within, const QString &name) const
    {
        return h->item(h->item(within), name)->property("text").toString();
    }
    static QVariantList rates(double raid, double t7)
    {
        return {QVariantMap{{"path", "/media/RAID/Backup"}, {"bytesPerSecond", raid}},
                QVariantMap{{"path", "/media/T7/Backup"}, {"bytesPerSecond", t7}}};
    }

    FakeRun run;
    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(RunViewTest, OneCardShowsItsStageFiguresAndFailedCountOnlyFromTheFirstFailure)
{
    show({fakeCard("A001", "running", "copying", 0.42,
                   {{"fileIndex", 3}, {"fileCount", 10}, {"speed", 182e6}, {"eta", 754.0},
                    {"currentFile", "A001/CLIP/A001C003_240611_R2EC.MXF"}, {"destinations", rates(120e6, 62e6)}})});
    ASSERT_SOON(!all("singleProgress").isEmpty());
    EXPECT_EQ(textIn("rollEyebrow", "eyebrowEn"), QStringLiteral("ROLL"));
    EXPECT_EQ(textIn("rollEyebrow", "eyebrowZh"), QStringLiteral("拷贝并校验"));
    EXPECT_EQ(h->text("cardName"), QStringLiteral("A001"));
    EXPECT_EQ(h->find("cardPercentage")->property("number").toString(), QStringLiteral("42"));
    EXPECT_EQ(h->find("speedFact")->property("label").toString(), QStringLiteral("速度"));
    EXPECT_EQ(h->find("speedFact")->property("value").toString(), QStringLiteral("182.00 MB/s"));
    EXPECT_EQ(h->find("timeLeftFact")->property("label").toString(), QStringLiteral("剩余"));
    EXPECT_EQ(h->find("timeLeftFact")->property("value").toString(), QStringLiteral("00:12:34"));
    EXPECT_EQ(h->find("filesFact")->property("value").toString(), QStringLiteral("3 / 10"));
    EXPECT_FALSE(h->item("failedFact")->isVisible());
    EXPECT_EQ(h->text("rollingFileText"), QStringLiteral("A001/CLIP/A001C003_240611_R2EC.MXF"));
    EXPECT_EQ(all("sourcePlate").size(), 1);
    EXPECT_EQ(all("diskPlate").size(), 2);
    EXPECT_TRUE(settle(h->window(), 400));
    h->saveScreen(QStringLiteral("run-single"));

    run.cardList.update(0, {{"failedCount", 1}});
    EXPECT_SOON(h->item("failedFact")->isVisible());
    EXPECT_EQ(h->find("failedFact")->property("label").toString(), QStringLiteral("失败"));
    EXPECT_LT(colorDistance(h->color("failedFact"), kBad), 3);
}

// A long roll name never runs into the big percentage: it shrinks, then is cut in the middle,
// with the whole name on hover.
TEST_F(RunViewTest, ALongRollNameStopsShortOfThePercentage)
{
    show({fakeCard("B008_CAMA_DAY03_NIGHT_EXT", "running", "copying", 1.0, {{"fileIndex", 10}, {"fileCount", 10}})});
    ASSERT_SOON(!all("singleProgress").isEmpty());
    QQuickItem *name = h->item("cardName");
    QQuickItem *percentage = h->item("cardPercentage");
    EXPECT_EQ(h->text("cardName"), QStringLiteral("B008_CAMA_DAY03_NIGHT_EXT"));
    EXPECT_EQ(percentage->property("number").toString(), QStringLiteral("100"));
    EXPECT_TRUE(settle(h->window(), 400));
    h->saveScreen(QStringLiteral("run-single-long-name"));
    const QRectF nameBox = name->mapRectToScene(QRectF(0, 0, name->width(), name->height()));
    const QRectF numberBox = percentage->mapRectToScene(QRectF(0, 0, percentage->width(), percentage->height()));
    EXPECT_LE(name->property("contentWidth").toReal(), name->width() + 0.5);
    EXPECT_LT(nameBox.right(), numberBox.left());
    if (name->property("truncated").toBool()) {
        h->hover(name);
        EXPECT_SOON(h->shownTip() == QStringLiteral("B008_CAMA_DAY03_NIGHT_EXT"));
    }
}

TEST_F(RunViewTest, AFreshCardShowsNoFilesAndDashes)
{
    show({fakeCard("B002", "running", "scanning", 0)});
    ASSERT_SOON(!all("singleProgress").isEmpty());
    EXPECT_EQ(h->find("filesFact")->property("value").toString(), QStringLiteral("0 / 0"));
    EXPECT_EQ(h->find("speedFact")->property("value").toString(), QStringLiteral("—"));
    EXPECT_EQ(h->find("timeLeftFact")->property("value").toString(), QStringLiteral("—"));
    EXPECT_EQ(h->text("rollingFileText"), QStringLiteral(" "));
    EXPECT_EQ(h->text("sourceStatus"), QStringLiteral("扫描中"));
}

// A drive of the run that keeps silent is named in the banner, one card or several, beside a
// pause; the line goes when the drive answers again.
TEST_F(RunViewTest, ADriveThatKeepsSilentIsNamedInTheBanner)
{
    const struct {
        const char *what;
        QList<QVariantMap> cards;
        const char *layout;
    } layouts[] = {
        {"one card", {fakeCard("A001", "running", "copying", 0.4)}, "singleProgress"},
        {"two cards", {fakeCard("A001", "running", "copying", 0.4), fakeCard("A002", "running", "copying", 0.2)}, "batchProgress"},
    };
    for (const auto &l : layouts) {
        SCOPED_TRACE(l.what);
        run.silence.clear();
        show(l.cards);
        ASSERT_SOON(!all(QString::fromLatin1(l.layout)).isEmpty());
        EXPECT_FALSE(h->item("pauseBanner")->isVisible());

        run.silence = {QStringLiteral("T7 Shield 没有响应")};
        run.notify();
        EXPECT_SOON(h->item("pauseBanner")->isVisible());
        QList<QQuickItem *> lines = all("pauseReason");
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0]->property("text").toString(), QStringLiteral("T7 Shield 没有响应"));

        run.cardList.update(0, {{"phase", "paused"}, {"pauseReason", "等待 RAID 重新连接"}});
        EXPECT_SOON(all("pauseReason").size() == 2);

        run.silence.clear();
        run.notify();
        run.cardList.update(0, {{"phase", "copying"}, {"pauseReason", QString()}});
        EXPECT_SOON(!h->item("pauseBanner")->isVisible());
    }
}

TEST_F(RunViewTest, APausedCardShowsItsReasonAndABarWithoutStripes)
{
    model->setReduceMotion(false);
    show({fakeCard("A001", "running", "copying", 0.4, {{"destinations", rates(100e6, 100e6)}})});
    ASSERT_SOON(!all("singleProgress").isEmpty());
    EXPECT_TRUE(h->find("cardBar")->property("striped").toBool());
    EXPECT_FALSE(h->item("pauseBanner")->isVisible());

    run.cardList.update(0, {{"phase", "paused"}, {"pauseReason", "等待 T7 Shield 重新连接"}, {"destinations", QVariantList()}});
    EXPECT_SOON(h->item("pauseBanner")->isVisible());
    const QList<QQuickItem *> lines = all("pauseReason");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]->property("text").toString(), QStringLiteral("等待 T7 Shield 重新连接"));
    EXPECT_EQ(textIn("rollEyebrow", "eyebrowZh"), QStringLiteral("已暂停"));
    EXPECT_FALSE(h->find("cardBar")->property("striped").toBool());
    EXPECT_SOON(h->text("sourceStatus") == QStringLiteral("等待重新连接"));

    // Paused without a reason: no banner.
    run.cardList.update(0, {{"pauseReason", QString()}});
    EXPECT_SOON(!h->item("pauseBanner")->isVisible());
}

TEST_F(RunViewTest, CancelAsksTheModelOnceAndThenWaits)
{
    show({fakeCard("A001", "running", "copying", 0.4)});
    ASSERT_SOON(!all("singleProgress").isEmpty());
    EXPECT_EQ(h->text("cancelRunButton"), QStringLiteral("取消拷卡"));
    h->click("cancelRunButton");
    EXPECT_EQ(model->cancelCalls, 1);

    run.cancelling = true;
    run.notify();
    EXPECT_SOON(h->text("cancelRunButton") == QStringLiteral("正在取消…"));
    EXPECT_FALSE(h->find("cancelRunButton")->property("enabled").toBool());
    EXPECT_EQ(textIn("rollEyebrow", "eyebrowZh"), QStringLiteral("正在取消…"));
    h->click("cancelRunButton");
    EXPECT_EQ(model->cancelCalls, 1);
}

TEST_F(RunViewTest, ABatchShowsTheRunMergedReasonsAndOneRowPerCardUpdatedInPlace)
{
    const QString reason = QStringLiteral("等待 RAID 重新连接");
    run.parallelism = 2;
    run.fraction = 0.37;
    run.speed = 240e6;
    run.eta = 1800.0;
    show({fakeCard("A001", "running", "paused", 0.52, {{"pauseReason", reason}, {"currentFile", "A001/CLIP/C001.MXF"}}),
          fakeCard("A002", "running", "paused", 0.18, {{"pauseReason", reason}}),
          fakeCard("B001", "queued", "scanning", 0),
          fakeCard("B002", "analyzing", "finishing", 1, {{"stage", "分析素材信息…"}, {"eta", 0.0}}),
          fakeCard("C001", "failed", "copying", 0.3, {{"stage", "未通过"}})});
    ASSERT_SOON(!all("batchProgress").isEmpty());
    EXPECT_EQ(textIn("rollsEyebrow", "eyebrowEn"), QStringLiteral("5 ROLLS"));
    EXPECT_EQ(textIn("rollsEyebrow", "eyebrowZh"), QStringLiteral("每次同时拷 2 张"));
    EXPECT_EQ(h->find("runPercentage")->property("number").toString(), QStringLiteral("37"));
    EXPECT_EQ(h->find("totalSpeedFact")->property("value").toString(), QStringLiteral("240.00 MB/s"));
    EXPECT_EQ(h->find("totalTimeLeftFact")->property("value").toString(), QStringLiteral("00:30:00"));
    ASSERT_EQ(all("pauseReason").size(), 1);
    EXPECT_EQ(all("pauseReason")[0]->property("text").toString(), reason);

    ASSERT_SOON(all("cardRow").size() == 5);
    QList<QQuickItem *> rows = all("cardRow");
    auto rowText = [&](int row, const char *name) { return h->item(rows[row], QString::fromLatin1(name))->property("text").toString(); };
    EXPECT_EQ(rowText(2, "rowStage"), QStringLiteral("排队中"));
    EXPECT_EQ(rowText(3, "rowStage"), QStringLiteral("分析素材信息…"));
    EXPECT_EQ(rowText(3, "rowPercent"), QStringLiteral("100%"));
    EXPECT_EQ(rowText(3, "rowSpeed"), QStringLiteral("—"));
    EXPECT_EQ(rowText(3, "rowTimeLeft"), QStringLiteral("00:00:00"));
    EXPECT_LT(colorDistance(h->item(rows[4], "rowStage")->property("color").value<QColor>(), kBad), 3);
    EXPECT_TRUE(h->item(rows[0], "rowFile")->isVisible());
    EXPECT_FALSE(h->item(rows[1], "rowFile")->isVisible());
    // Lanes: the two running cards and the analysing one.
    const QList<QQuickItem *> plates = all("sourcePlate");
    EXPECT_EQ(plates.size(), 3);

    run.cardList.update(0, {{"phase", "copying"}, {"pauseReason", QString()}, {"fraction", 0.61}});
    run.cardList.update(2, {{"status", "running"}, {"stage", "拷贝并校验"}, {"phase", "copying"}, {"fraction", 0.05},
                            {"destinations", rates(90e6, 40e6)}});
    EXPECT_SOON(rowText(0, "rowPercent") == QStringLiteral("61%"));
    EXPECT_EQ(all("cardRow"), rows);   // the same delegates
    EXPECT_EQ(rowText(2, "rowStage"), QStringLiteral("拷贝并校验"));
    EXPECT_SOON(all("sourcePlate").size() == 4);
    for (QQuickItem *plate : plates)   // a card arriving leaves the others' plates in place
        EXPECT_TRUE(all("sourcePlate").contains(plate));

    run.cancelling = true;
    run.notify();
    EXPECT_SOON(textIn("rollsEyebrow", "eyebrowZh") == QStringLiteral("正在取消…"));
    EXPECT_EQ(rowText(0, "rowStage"), QStringLiteral("正在取消…"));
    EXPECT_EQ(rowText(3, "rowStage"), QStringLiteral("分析素材信息…"));
    run.cancelling = false;
    run.notify();
    EXPECT_TRUE(settle(h->window(), 400));
    h->saveScreen(QStringLiteral("run-batch"));
}

TEST_F(RunViewTest, NoCardsShowsAnEmptyBatch)
{
    show({});
    ASSERT_SOON(!all("batchProgress").isEmpty());
    EXPECT_EQ(textIn("rollsEyebrow", "eyebrowEn"), QStringLiteral("0 ROLLS"));
    EXPECT_EQ(h->find("runPercentage")->property("number").toString(), QStringLiteral("0"));
    EXPECT_TRUE(all("cardRow").isEmpty());
    EXPECT_FALSE(h->item("pauseBanner")->isVisible());
}

TEST_F(RunViewTest, NothingWithoutARunAndTheResultOnceFinished)
{
    ASSERT_NE(h->loadComponent(QStringLiteral("runs/RunView.qml")), nullptr);
    EXPECT_TRUE(all("singleProgress").isEmpty());
    EXPECT_TRUE(all("batchProgress").isEmpty());

    show({fakeCard("A001", "completed", "finishing", 1)});
    ASSERT_SOON(!all("singleProgress").isEmpty());
    run.finished = true;
    run.notify();
    EXPECT_SOON(!all("resultView").isEmpty());
    EXPECT_TRUE(all("singleProgress").isEmpty());
}

TEST_F(RunViewTest, TheSlowDriveIsMarkedInTheDiagram)
{
    const std::vector<CopyFlow::DiskInput> disks{{"/media/RAID", "RAID", {"/media/RAID/Backup"}},
                                                 {"/media/T7", "T7 Shield", {"/media/T7/Backup"}}};
    const std::vector<CopyFlow::CardInput> cards{
        {"a", "A001", "running", "copying", 0.46, false, {{"/media/RAID/Backup", 60e6}, {"/media/T7/Backup", 30e6}}},
        {"b", "A002", "running", "copying", 0.12, false, {{"/media/RAID/Backup", 40e6}, {"/media/T7/Backup", 29e6}}},
        {"c", "B001", "running", "paused", 0.3, false, {}},
    };
    const CopyFlow::Diagram d = CopyFlow::build(cards, disks);
    MapListModel plateRows(CopyFlow::plateRoles());
    plateRows.setRows(CopyFlow::toVariant(d.sources));
    QQuickItem *flow = h->loadComponent(QStringLiteral("runs/CopyFlow.qml"),
                                        {{"sources", CopyFlow::toVariant(d.sources)}, {"disks", CopyFlow::toVariant(d.disks)},
                                         {"plates", QVariant::fromValue<QObject *>(&plateRows)},
                                         {"width", 1000}, {"x", 50}, {"y", 40}});
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->height(), 168);
    const QList<QQuickItem *> notes = all("limitingNote");
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0]->property("text").toString(), QStringLiteral("最慢，整体速度受它限制"));
    const QList<QQuickItem *> rates = all("diskRate");
    ASSERT_EQ(rates.size(), 2);
    EXPECT_EQ(rates[0]->property("text").toString(), QStringLiteral("100.0 MB/s"));
    EXPECT_EQ(rates[1]->property("text").toString(), QStringLiteral("59.0 MB/s"));
    EXPECT_EQ(all("sourceStatus")[2]->property("text").toString(), QStringLiteral("等待重新连接"));
    EXPECT_TRUE(settle(h->window(), 300));
    h->saveScreen(QStringLiteral("copyflow-limiting"));
}

TEST_F(RunViewTest, WithMotionOnTheLanesRedrawWhileStillWithoutIt)
{
    show({fakeCard("A001", "running", "copying", 0.4, {{"destinations", rates(100e6, 50e6)}})});
    ASSERT_SOON(!all("singleProgress").isEmpty());
    QQuickItem *lanes = h->item("flowLanes");
    // Drawn, risen in, and the frame after that out: whatever the loading asked to redraw is.
    ASSERT_SOON(lanes->property("paints").toInt() > 0);
    EXPECT_TRUE(settle(h->window(), 300));
    ASSERT_TRUE(frameDrawn(h->window()));
    const int still = lanes->property("paints").toInt();
    QTest::qWait(300);   // frames in which moving lanes would be redrawn
    EXPECT_EQ(lanes->property("paints").toInt(), still);

    model->setReduceMotion(false);
    EXPECT_SOON(lanes->property("paints").toInt() > still + 3);
}

// A card plate holds its name and its status line whole, both above its 2-pt progress line.
TEST_F(RunViewTest, ACardPlateHoldsItsStatusAboveItsProgressLine)
{
    const std::vector<CopyFlow::DiskInput> disks{{"/media/RAID", "RAID", {"/media/RAID/Backup"}}};
    const std::vector<CopyFlow::CardInput> cards{
        {"a", "A001", "running", "copying", 0.56, false, {{"/media/RAID/Backup", 60e6}}},
        {"b", "B001", "running", "paused", 0.3, false, {}},
        {"c", "C001", "running", "scanning", 0, false, {}},
    };
    const CopyFlow::Diagram d = CopyFlow::build(cards, disks);
    MapListModel plateRows(CopyFlow::plateRoles());
    plateRows.setRows(CopyFlow::toVariant(d.sources));
    QQuickItem *flow = h->loadComponent(QStringLiteral("runs/CopyFlow.qml"),
                                        {{"sources", CopyFlow::toVariant(d.sources)}, {"disks", CopyFlow::toVariant(d.disks)},
                                         {"plates", QVariant::fromValue<QObject *>(&plateRows)},
                                         {"width", 1000}, {"x", 50}, {"y", 40}});
    ASSERT_NE(flow, nullptr);
    const QList<QQuickItem *> plates = all("sourcePlate");
    ASSERT_EQ(plates.size(), 3);
    EXPECT_EQ(h->item(plates[0], "sourceStatus")->property("text").toString(), QStringLiteral("拷贝并校验 56%"));
    EXPECT_EQ(h->item(plates[1], "sourceStatus")->property("text").toString(), QStringLiteral("等待重新连接"));
    for (QQuickItem *plate : plates) {
        QQuickItem *ground = h->item(plate, "sourcePlateGround");
        ASSERT_EQ(ground->height(), 44);
        const QRectF status = h->item(plate, "sourceStatus")->mapRectToItem(ground, h->item(plate, "sourceStatus")->boundingRect());
        // The name's box: its figures, which have no descent, fill it; the status by its text.
        QQuickItem *nameText = h->item(plate, "sourceName");
        const QRectF name = nameText->mapRectToItem(ground, QRectF(0, 0, nameText->width(), nameText->height()));
        SCOPED_TRACE(h->item(plate, "sourceStatus")->property("text").toString().toStdString());
        EXPECT_GE(name.top(), 0);
        EXPECT_LE(name.bottom(), status.top());
        EXPECT_LE(status.bottom(), ground->height() - 2) << "the status line crosses the progress line";
        EXPECT_GE(status.left(), 12);
    }
    EXPECT_TRUE(settle(h->window(), 300));
    h->saveScreen(QStringLiteral("copyflow-plates"));
}
