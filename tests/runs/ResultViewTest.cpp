// The result screen of a finished run and the report overlay, over a fake model and run.
#include "FakeModelParts.h"
#include "FakeRun.h"
#include "QmlHarness.h"
#include "ViewRest.h"

#include "HistoryStore.h"
#include "Models.h"
#include "account/AuthStore.h"
#include "platform/SettingsStore.h"
#include "runs/ResultRules.h"

#include <QImage>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

QVariantMap record(const QString &card, bool success = true, const QString &project = QStringLiteral("夏日短片"))
{
    // Every call makes a new id, so two records of the same card stay distinct. The upper-case
    // form without braces matters, because the project report test compares exported ids with this
    // very text.
    return {{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
            {"projectName", project},
            {"cardName", card},
            {"sourcePath", "/media/u/" + card},
            {"destinations", QStringList{"/media/u/RAID/" + card, "/media/u/T7/" + card}},
            {"files", QVariantList{QVariantMap{{"relPath", "CLIP/C001.MXF"}, {"clip", QVariantMap{{"thumbnail", "c001.jpg"}}}}}},
            {"success", success}};
}
// The model's own record of a view's record map: its id, project and card.
CardRecord stored(const QVariantMap &view)
{
    // Fields not set here keep their defaults. That is enough for the history, where the tests
    // look up records by project and id; QUuid reads the id without braces and in either case.
    CardRecord r;
    r.id = QUuid::fromString(view.value("id").toString());
    r.projectName = view.value("projectName").toString();
    r.cardName = view.value("cardName").toString();
    return r;
}
// The URL points to the same path as the sourcePath that record() gives for this name, so adding
// the volume is what makes that card count as mounted.
QVariantMap volume(const QString &name) { return {{"url", "file:///media/u/" + name}, {"name", name}}; }

// Puts a result page on screen from three parts: the fake model from the base class, one fake run,
// and the harness that loads the QML. A test sets up the model and any special run flags first,
// then calls show(), and reads the page through the helpers. The run is reused when show() is
// called again, so flags set on it by a test stay in force.
class ResultViewTest : public ::testing::Test, protected FakeModelParts {
protected:
    void SetUp() override
    {
        makeModel();
        // Every record's clip shows the same thumbnail.
        QImage thumbnail(320, 180, QImage::Format_RGB32);
        // A mid-tone fill, clearly lighter than the near-black ink, lets the corner check tell
        // picture from background.
        thumbnail.fill(QColor(90, 120, 150));
        // The file name has to match the thumbnail named in record(), or the strip would have no
        // picture to show.
        ASSERT_TRUE(thumbnail.save(dir.filePath(QStringLiteral("c001.jpg")), "JPG"));
        // The harness takes the model's pointer, so the model has to exist by now.
        h = std::make_unique<QmlHarness>(model.get(), thumbnailsFromDir());
    }

    // The result of a finished run of `cards` cards.
    void show(int cards, const QVariantList &results, const QStringList &errors, bool allGood)
    {
        // The run's cards and its records are separate: these cards supply the count and status,
        // while the page's rows come from `results`. A test can therefore show two cards with one
        // record, as for a card that failed before it had any.
        QList<QVariantMap> list;
        for (int i = 0; i < cards; ++i)
            list << fakeCard(QStringLiteral("C%1").arg(i), allGood ? "completed" : "failed", "finishing", 1);
        run.cardList.setCards(list);
        run.results = results;
        run.errors = errors;
        run.allGood = allGood;
        run.finished = true;
        // Notifies after every field is set, so that a page still bound to this run from an
        // earlier show() does not see half of the new result.
        run.notify();
        QQuickItem *view = h->loadComponent(QStringLiteral("runs/ResultView.qml"), {{"run", QVariant::fromValue<QObject *>(&run)}});
        ASSERT_NE(view, nullptr) << h->takeWarnings().join(QLatin1Char('\n')).toStdString();
    }
    // Counts visible items only. Tests that ask whether something has been built at all use the
    // harness's allItems instead.
    QList<QQuickItem *> all(const QString &name) const { return h->visibleItems(name); }
    bool shows(const QString &name) const { return !all(name).isEmpty(); }
    // Looks for the part inside the stamp, so a text of the same name elsewhere on the page cannot
    // be picked up.
    QString stampText(const char *part) const { return h->item(h->item("resultStamp"), QString::fromLatin1(part))->property("text").toString(); }

    // Members are destroyed in reverse order, so the harness and its page go before the run they
    // point to, and the base class's model goes last.
    FakeRun run;
    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(ResultViewTest, OneGoodCardIsVerifiedWithItsStripEjectAndReports)
{
    const QVariantMap a = record("A001");
    // One more record of the same project and one of another: the project report must take in the
    // first and leave out the second.
    QVariantMap other = record("B009"), elsewhere = record("Z001", true, QStringLiteral("别的项目"));
    bool saved = false;
    model->cardHistory()->changeHistory([&](std::vector<CardRecord> &history) { history = {stored(other), stored(elsewhere), stored(a)}; },
                         [&] { saved = true; });
    // The change reports back through a callback, so the test waits for it; otherwise the project
    // export could read the history too early.
    ASSERT_SOON(saved);
    model->setVolumes({volume("A001")});
    show(1, {a}, {}, true);
    EXPECT_EQ(stampText("stampEn"), QStringLiteral("VERIFIED"));
    EXPECT_EQ(stampText("stampZh"), QStringLiteral("校验通过"));
    EXPECT_EQ(h->text("resultTitle"), QStringLiteral("这张卡可以安全交还了"));
    EXPECT_EQ(h->text("resultSubtitle"), QStringLiteral("每个文件都已从目的地回读，并和源卡的 xxHash64 比对一致。"));
    EXPECT_EQ(all("cardResultRow").size(), 1);
    EXPECT_TRUE(shows("clipStrip"));
    EXPECT_TRUE(all("errorNote").isEmpty());
    EXPECT_EQ(h->text("ejectButton"), QStringLiteral("弹出素材卡"));
    EXPECT_FALSE(h->item("skipProxiesButton")->isVisible());
    // Lets the entry animations finish, because the screenshot and the pixel checks below read
    // what is actually drawn.
    EXPECT_TRUE(settle(h->window(), 1500));
    h->saveScreen(QStringLiteral("result-good"));
    // The clip's picture is round at its four corners, as its outline is.
    {
        QQuickItem *slot = h->item("clipSlot");
        const QColor ink = QColor::fromRgbF(0.055, 0.055, 0.063);
        const qreal w = slot->width(), ht = slot->height();
        // The centre's distance from the ink serves as the yardstick. A corner must come closer
        // than half of it, which leaves room for smoothed edges, while a square picture would show
        // its own colour there and fail.
        const int picture = colorDistance(h->pixel(slot, {w / 2, ht / 2}), ink);
        EXPECT_GT(picture, 60);
        for (const QPointF &corner : {QPointF(0.5, 0.5), QPointF(w - 1, 0.5), QPointF(0.5, ht - 1), QPointF(w - 1, ht - 1)})
            EXPECT_LT(colorDistance(h->pixel(slot, corner), ink), picture / 2) << corner.x() << "," << corner.y();
    }

    h->click("exportRunReportButton");
    h->click("exportProjectReportButton");
    ASSERT_EQ(model->exported.size(), 2);
    // The run report hands over the whole records of this run, whereas the project report hands
    // over ids from the history, in history order.
    EXPECT_EQ(model->exported[0], std::make_pair(QStringLiteral("夏日短片"), QVariantList{a}));
    // The project's records as the history holds them, by id.
    EXPECT_EQ(model->exported[1], std::make_pair(QStringLiteral("夏日短片"), QVariantList{other["id"], a["id"]}));

    h->click("doneButton");
    // The page is still up after the click, so Return can be shown to do the same as the button:
    // two dismissals in all.
    h->key(Qt::Key_Return);
    EXPECT_EQ(model->runActions, (QStringList{"dismissRun", "dismissRun"}));
}

TEST_F(ResultViewTest, AFailedCardShowsItsNoteAndTheRecordsThatExist)
{
    struct Case {
        const char *name;
        int cards;
        QStringList errors;
    };
    // A card that failed before any record; a card whose record could not be saved; a card
    // written and compared but not read back from one of its drives, as the model words it.
    const Case cases[] = {
        {"result-failed", 2, {QStringLiteral("B002：源卡读取失败：输入/输出错误")}},
        {"record-unsaved", 1, {QStringLiteral("A001：保存拷卡记录失败：磁盘已满")}},
        {"not-read-back", 1,
         {QStringLiteral("A001：未回读：T7。")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model->setVolumes({volume("A001")});
        // Every case passes a single record, so one row is expected whatever the number of cards.
        // In the first case the failed B002 appears in its note and has no row.
        show(c.cards, {record("A001")}, c.errors, false);
        EXPECT_EQ(stampText("stampEn"), QStringLiteral("FAILED"));
        EXPECT_EQ(stampText("stampZh"), QStringLiteral("未通过"));
        EXPECT_EQ(h->text("resultTitle"), QStringLiteral("先别格式化素材卡"));
        // The failure subtitle must not mention reading back, since that would claim a check these
        // cards did not complete.
        EXPECT_FALSE(h->text("resultSubtitle").contains(QStringLiteral("回读"))) << h->text("resultSubtitle").toStdString();
        const QList<QQuickItem *> notes = all("errorNoteText");
        ASSERT_EQ(notes.size(), 1);
        EXPECT_EQ(notes[0]->property("text").toString(), c.errors[0]);
        EXPECT_EQ(all("cardResultRow").size(), 1);
        EXPECT_SOON(shows("clipStrip"));   // made by its loader, which may come a turn later
        // The two-card case alone is kept as a picture; the others check the wording.
        if (c.cards == 2) {
            EXPECT_TRUE(settle(h->window(), 1500));
            h->saveScreen(QString::fromLatin1(c.name));
        }
    }
}

// Every file verified, but the record could not be saved: told as that, in the record's own
// words, not as a verification that failed.
TEST_F(ResultViewTest, ACardWhoseRecordAloneWasNotSavedIsToldAsThat)
{
    model->setVolumes({volume("A001")});
    // The run is still not all good, as show() is passed false below. This flag is what turns the
    // stamp from FAILED to UNSAVED and changes the title.
    run.onlyUnsaved = true;
    // Written without a closing full stop, because the subtitle joins it after a semicolon and
    // adds the stop itself.
    run.unsavedWhy = QStringLiteral("拷卡记录还没写入磁盘：历史记录所在的盘（/media/u/HOME/history）已被拔出；接回并挂载到原处后会自动再保存");
    const QString error = QStringLiteral("A001：文件已通过校验，拷卡记录保存失败：历史记录所在的盘（/media/u/HOME/history）已被拔出");
    show(1, {record("A001")}, {error}, false);
    EXPECT_EQ(stampText("stampEn"), QStringLiteral("UNSAVED"));
    EXPECT_EQ(stampText("stampZh"), QStringLiteral("记录未保存"));
    EXPECT_EQ(h->text("resultTitle"), QStringLiteral("文件已通过校验，记录未保存"));
    EXPECT_EQ(h->text("resultSubtitle"),
              QStringLiteral("每个文件都已从目的地回读，并和源卡的 xxHash64 比对一致；") + run.unsavedWhy + QStringLiteral("。"));
    // This phrase belongs to the ordinary failure subtitle and would be wrong here, where every
    // file was verified.
    EXPECT_FALSE(h->text("resultSubtitle").contains(QStringLiteral("未完成校验")));
    const QList<QQuickItem *> notes = all("errorNoteText");
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0]->property("text").toString(), error);
    EXPECT_TRUE(settle(h->window(), 1500));
    h->saveScreen(QStringLiteral("result-record-unsaved"));
}

TEST_F(ResultViewTest, NoRecordNoReportsRowsStripNorSplash)
{
    // Motion is on, so the missing splash comes from the lack of a record and not from the reduce
    // motion setting.
    model->setReduceMotion(false);
    show(1, {}, {QStringLiteral("A001：已取消")}, false);
    EXPECT_FALSE(shows("finishSplash"));
    EXPECT_FALSE(h->item("exportRunReportButton")->isVisible());
    EXPECT_FALSE(h->item("exportProjectReportButton")->isVisible());
    EXPECT_FALSE(h->item("ejectButton")->isVisible());
    EXPECT_TRUE(all("cardResultRow").isEmpty());
    EXPECT_FALSE(shows("clipStrip"));
    // With no splash to wait for, the stamp still has to land by itself.
    EXPECT_SOON(h->item("resultStamp")->property("landed").toBool());
}

TEST_F(ResultViewTest, AnArmedFollowUpLeadsOnToTheProxiesUntilSkipped)
{
    // A deadline of 1030 and a duration of 30 put the start of the countdown at 1000.
    model->setProxyFollowUp(QVariantMap{{"deadline", 1030.0}, {"duration", 30.0}});
    show(1, {record("A001")}, {}, true);
    EXPECT_FALSE(h->item("doneButton")->isVisible());
    EXPECT_TRUE(h->item("startProxiesButton")->isVisible());
    EXPECT_TRUE(shows("proxyCountdownRing"));
    // Return follows the leading button: with a follow-up armed it starts the proxies and does not
    // dismiss the run.
    h->key(Qt::Key_Return);
    EXPECT_EQ(model->runActions, QStringList{"beginProxyFollowUp"});

    h->click("skipProxiesButton");
    // Skipping clears the follow-up, and the page returns to the plain Done button, which the
    // Return below then triggers.
    EXPECT_SOON(h->item("doneButton")->isVisible());
    EXPECT_FALSE(h->item("startProxiesButton")->isVisible());
    EXPECT_FALSE(h->item("skipProxiesButton")->isVisible());
    h->key(Qt::Key_Return);
    EXPECT_EQ(model->runActions, (QStringList{"beginProxyFollowUp", "skipProxyFollowUp", "dismissRun"}));
}

TEST_F(ResultViewTest, EjectTakesEveryMountedGoodCardInOrderAndARefusalStopsNone)
{
    // To be offered, a card needs both a mounted volume and a good record. D004 has a volume but
    // no record in the results, E005 a record but no volume, and C003 is marked as failed, which
    // leaves A001 and B002.
    model->setVolumes({volume("A001"), volume("B002"), volume("D004")});
    model->refusals.insert("A001", QStringLiteral("设备忙"));
    // C003 failed, D004's record failed, E005 is no longer mounted.
    show(5, {record("A001"), record("B002"), record("C003", false), record("E005")}, {}, false);
    EXPECT_EQ(h->text("ejectButton"), QStringLiteral("弹出 2 张卡"));
    h->click("ejectButton");
    // The list holds attempts, so the refused A001 is in it too, and B002 after it shows that the
    // refusal did not end the loop.
    EXPECT_EQ(model->ejected, (QStringList{"A001", "B002"}));
    EXPECT_EQ(model->alert(), QStringLiteral("无法弹出 “A001”：设备忙"));
    // The refused card is still there to eject.
    EXPECT_SOON(h->text("ejectButton") == QStringLiteral("弹出素材卡"));
}

namespace {
// Asynchronous building goes on only when the test says, a step at a time.
class HeldIncubation : public QQmlIncubationController {};
} // namespace

TEST_F(ResultViewTest, UnderTheSplashThePageComesInBetweenFramesAfterTheVerdict)
{
    model->setReduceMotion(false);
    HeldIncubation held;
    // Has to be in place before show(), or the page's asynchronous parts could be built before the
    // test looks.
    h->engine().setIncubationController(&held);
    show(1, {record("A001")}, {}, true);
    // The verdict is up at once, before any of the page under it is built.
    ASSERT_TRUE(shows("finishSplash"));
    EXPECT_EQ(h->find("finishSplash")->property("good").toBool(), true);
    // Searches hidden items as well, so an empty answer means the rows have not been built yet,
    // not merely that the splash covers them.
    EXPECT_TRUE(h->allItems("cardResultRow").isEmpty());
    EXPECT_TRUE(h->allItems("doneButton").isEmpty());
    // Short steps, as between frames, bring in the whole page.
    int steps = 0;
    // The step limit turns a page that never finishes building into a failed check instead of an
    // endless loop.
    while (held.incubatingObjectCount() > 0 && steps < 10000) {
        held.incubateFor(1);
        ++steps;
    }
    // More than one step shows that the work is split up; a page built in one go would hold up the
    // splash's frames.
    EXPECT_GT(steps, 1);
    EXPECT_EQ(h->allItems("cardResultRow").size(), 1);
    EXPECT_EQ(h->text("resultTitle"), QStringLiteral("这张卡可以安全交还了"));
    EXPECT_EQ(stampText("stampEn"), QStringLiteral("VERIFIED"));
    EXPECT_EQ(h->allItems("doneButton").size(), 1);
    EXPECT_SOON(!shows("finishSplash"));
    EXPECT_SOON(h->item("resultContent")->opacity() == 1);
    EXPECT_TRUE(h->item("doneButton")->isVisible());
    // The controller is a local variable and ends before the engine does, so it is taken off
    // first.
    h->engine().setIncubationController(nullptr);
}

TEST_F(ResultViewTest, TheSplashPlaysOnceARunWithMotionOn)
{
    model->setReduceMotion(false);
    // Kept in a variable because record() makes a new id on each call; the second show() needs the
    // same one to count as the same run.
    const QVariantMap a = record("A001");
    show(1, {a}, {}, true);
    ASSERT_TRUE(shows("finishSplash"));
    EXPECT_EQ(h->find("finishSplash")->property("good").toBool(), true);
    // The page exists under the splash but is transparent and disabled, so its buttons cannot be
    // pressed before they can be seen.
    EXPECT_EQ(h->item("resultContent")->opacity(), 0);
    EXPECT_FALSE(h->item("resultContent")->isEnabled());
    // The word fades in; waiting for it keeps the screenshot from catching it half drawn.
    EXPECT_SOON(h->find("splashWord")->property("opacity").toDouble() > 0.99);
    EXPECT_EQ(h->text("splashWord"), QStringLiteral("VERIFIED"));
    h->saveScreen(QStringLiteral("result-splash"));
    EXPECT_SOON(h->item("resultStamp")->property("landed").toBool());
    EXPECT_SOON(!shows("finishSplash"));
    EXPECT_SOON(h->item("resultContent")->opacity() == 1);

    // The same run's page built again: straight to the content.
    show(1, {a}, {}, true);
    EXPECT_FALSE(shows("finishSplash"));
    EXPECT_SOON(h->item("resultStamp")->property("landed").toBool());

    // A failed run: the exclamation mark and "CHECK".
    show(2, {record("B001")}, {QStringLiteral("B002：失败")}, false);
    // The run object is the same as before, but its result carries a new record, so the splash
    // plays again.
    ASSERT_TRUE(shows("finishSplash"));
    EXPECT_EQ(h->text("splashWord"), QStringLiteral("CHECK"));
    EXPECT_TRUE(shows("splashExclamation"));

    // Reduce motion: never, and everything at once.
    model->setReduceMotion(true);
    // Uses a fresh record, so the splash is absent because of the setting and not because it was
    // already played.
    show(1, {record("C001")}, {}, true);
    EXPECT_FALSE(shows("finishSplash"));
    // Checked at once and not waited for: with reduced motion the stamp must be in place as soon
    // as the page loads.
    EXPECT_TRUE(h->item("resultStamp")->property("landed").toBool());
}

TEST_F(ResultViewTest, EightRecordsRiseBySteppedDelaysUpToTheSeventhRow)
{
    QVariantList records;
    // Pads the number to three digits, giving A001 to A008.
    for (int i = 1; i <= 8; ++i)
        records << record(QStringLiteral("A%1").arg(i, 3, 10, QLatin1Char('0')));
    show(8, records, {}, true);
    const QList<QQuickItem *> rises = all("resultRowRise");
    ASSERT_EQ(rises.size(), 8);
    EXPECT_NEAR(rises[0]->property("delay").toDouble(), 0.45, 1e-9);
    // The sixth row gets 0.45 + 5 × 0.07 = 0.80 and the seventh 0.87, where the eighth stays too.
    EXPECT_NEAR(rises[5]->property("delay").toDouble(), 0.80, 1e-9);
    EXPECT_NEAR(rises[6]->property("delay").toDouble(), 0.87, 1e-9);
    EXPECT_NEAR(rises[7]->property("delay").toDouble(), 0.87, 1e-9);
    // The single-card pages above show the clip strip; with eight records it is left out.
    EXPECT_FALSE(shows("clipStrip"));
    EXPECT_EQ(h->text("resultTitle"), QStringLiteral("这批卡可以安全交还了"));
}

TEST_F(ResultViewTest, ACopyOfABackupOffersNoEjectAndNoSplash)
{
    model->setReduceMotion(false);
    // The card is mounted and its record is good, so in an ordinary run it could be ejected. With
    // motion on as well, the redistribution flag alone explains why both the button and the splash
    // are missing.
    model->setVolumes({volume("A001")});
    run.redistribution = true;
    show(1, {record("A001")}, {}, true);
    EXPECT_FALSE(shows("finishSplash"));
    EXPECT_EQ(h->text("resultTitle"), QStringLiteral("新备份已通过校验"));
    EXPECT_FALSE(h->item("ejectButton")->isVisible());
}

TEST_F(ResultViewTest, TheReportOverlayFollowsTheJobUntilItIsCleared)
{
    model->setReduceMotion(false);
    // An empty title and zero files try the placeholder name and the zero count on the real
    // overlay.
    model->setReport(QVariantMap{{"title", ""}, {"cards", 1}, {"files", 0}, {"done", false}});
    // The Loader is bound to the model's report, so setting a report builds the overlay and
    // clearing it removes it. Both null and undefined count as no report.
    ASSERT_NE(h->loadPage("import QtQuick\nimport Zelk\nimport \"runs\"\nItem { Loader { anchors.fill: parent; active: App.history.report !== null && App.history.report !== undefined;"
                          " sourceComponent: ReportOverlay { job: App.history.report } } }"),
              nullptr);
    ASSERT_SOON(shows("reportOverlay"));
    EXPECT_EQ(h->item(h->item("reportEyebrow"), "eyebrowEn")->property("text").toString(), QStringLiteral("REPORT"));
    EXPECT_EQ(h->item(h->item("reportEyebrow"), "eyebrowZh")->property("text").toString(), QStringLiteral("正在生成报告…"));
    EXPECT_EQ(h->text("reportTitle"), QStringLiteral("未命名项目"));
    EXPECT_EQ(h->text("reportCounts"), QStringLiteral("1 张卡 · 0 个文件"));
    EXPECT_FALSE(h->find("reportStamp")->property("landed").toBool());
    EXPECT_FALSE(shows("reportLogo"));
    // The sheet rises in and its bars grow to their full width.
    EXPECT_SOON(h->item("reportPaper")->opacity() > 0.99);
    // The last bar has the longest delay, so once it has width the whole sheet is on its way.
    EXPECT_SOON(all("reportBar").last()->width() > 0);

    // The report is replaced and never cleared in between, so the Loader stays active and the open
    // overlay has to take up the new title, counts and state.
    model->setReport(QVariantMap{{"title", "夏日短片"}, {"cards", 3}, {"files", 412}, {"done", true}});
    EXPECT_SOON(h->item(h->item("reportEyebrow"), "eyebrowZh")->property("text").toString() == QStringLiteral("已生成，正在打开"));
    // Needs no wait of its own, since the caption above has already changed for the same finished
    // job.
    EXPECT_TRUE(h->find("reportStamp")->property("landed").toBool());
    EXPECT_EQ(h->text("reportCounts"), QStringLiteral("3 张卡 · 412 个文件"));
    EXPECT_TRUE(settle(h->window(), 1600));
    h->saveScreen(QStringLiteral("report-overlay"));

    // An empty QVariant reaches QML as undefined, one of the two values that switch the Loader
    // off.
    model->setReport(QVariant());
    EXPECT_SOON(!shows("reportOverlay"));
}
