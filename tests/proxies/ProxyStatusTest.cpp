/*
 * Drives small QML components by object name, clicking items and reading their texts, to check how
 * proxy work appears around a card. A test sets the state on a fake application model, waits for
 * the bindings to follow, and then looks at what a click did to the model. The history and the
 * backups behind the menu are real and work in a temporary folder, so their answers arrive later
 * and are waited for with EXPECT_SOON. The last test mounts a drive and stops its daemon to see
 * how the menu copes with silence.
 */
#include "DesktopStandIns.h"
#include "DriveGuard.h"
#include "LoopVolume.h"
#include "FakeAppModel.h"
#include "QmlHarness.h"
#include "ViewRest.h"

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "backups/Backups.h"
#include "history/CardHistory.h"
#include "platform/SettingsStore.h"
#include "setup/Sources.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>

namespace {

// Names the one card of these tests: used as text in the maps for QML, and parsed to a QUuid for
// the history.
const QString kCard = QStringLiteral("7D1A5C3E-0000-4000-8000-0000000000A1");

// The proxy line of a card, the header chip, the per-file sheet and the automatic-start bar
// over a model whose proxy batches the test sets; the record menu over the real backups, the
// card in the real history, the folder chooser the test's (it cancels).
class ProxyStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each object is handed on to the next by reference or raw pointer: settings to auth, both
        // to the model, the model to the harness. That fixes the order in which they are made.
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("ZELK.json")));
        auth = std::make_unique<AuthStore>(*settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
        model = std::make_unique<FakeAppModel>(auth.get(), std::make_shared<HistoryStore>(dir.path()), settings.get(),
                                               nullptr, AppServices{.volumes = volumes});
        model->desktop()->setFolderChooser(chooser);
        h = std::make_unique<QmlHarness>(model.get());
    }
    // The QML goes first, while the model that its bindings read still exists.
    void TearDown() override { h.reset(); }
    // The card as the history holds it, its backups in the test's folder and not there yet.
    QVariantMap storedRecord()
    {
        CardRecord r;
        r.id = QUuid::fromString(kCard);
        r.cardName = QStringLiteral("A001");
        r.destinations = {dir.filePath(QStringLiteral("RAID/P/A001")), dir.filePath(QStringLiteral("T7/P/A001"))};
        bool saved = false;
        // The change is saved in the background, and the second callback reports it. Without the
        // wait a test could open the menu for a card that the history does not hold yet.
        model->cardHistory()->changeHistory([&](std::vector<CardRecord> &history) { history = {r}; }, [&] { saved = true; });
        EXPECT_SOON(saved);
        QVariantMap shown = record({});
        // The map for QML has to name the same folders as the stored card, in place of the fixed
        // /media paths that record() gives.
        shown["destinations"] = QStringList(r.destinations.begin(), r.destinations.end());
        return shown;
    }
    int asked(const QString &prompt) const
    {
        return int(std::count_if(chooser->asked.begin(), chooser->asked.end(),
                                 [&](const FolderChooser::Request &r) { return r.prompt == prompt; }));
    }
    // isVisible() gives the effective state, so an item inside a hidden parent counts as not
    // shown.
    bool shown(const char *name) { return h->item(QString::fromLatin1(name))->isVisible(); }
    // The card's action menu with the proxy items at its end, composed as the card's row composes it.
    QQuickItem *loadActionMenu(const QVariantMap &record)
    {
        QQuickItem *page = h->loadPage("import QtQuick\nimport \"backups\"\nimport \"proxies\"\n"
                                       "BackupActionMenu { id: actions; x: 200; y: 40\n"
                                       "  ProxyMenuItems { menu: actions.menu; record: actions.record } }");
        // The record is set after loading, and the proxy items follow it through their binding to
        // actions.record. When the page does not load, null is returned and the callers' ASSERT
        // ends the test.
        if (page)
            page->setProperty("record", record);
        return page;
    }
    // Searches the whole tree below the item, because a list keeps its rows under an inner content
    // item and not as its own direct children.
    static QList<QQuickItem *> rowsOf(QQuickItem *within)
    {
        QList<QQuickItem *> rows;
        for (QQuickItem *child : within->childItems()) {
            if (child->objectName() == QLatin1String("proxySheetRow"))
                rows << child;
            rows << rowsOf(child);
        }
        return rows;
    }

    // The order of the destinations counts: the sheet shortens paths under the first one and shows
    // those under the second in full.
    static QVariantMap record(const QVariantList &proxies)
    {
        return {{"id", kCard}, {"cardName", "A001"}, {"destinations", QStringList{"/media/RAID/P/A001", "/media/T7/P/A001"}},
                {"proxies", proxies}};
    }
    // Two generated, one already there, one unsupported and one failed. Ready are 2 + 1 = 3 of 5,
    // skipped are 1 + 1 = 2. The file already there counts in both groups, so 3, 2 and 1 in the
    // summary add up to more than 5.
    static QVariantList fiveProxies()
    {
        return {QVariantMap{{"sourcePath", "/media/RAID/P/A001/CLIP/C001.MXF"}, {"status", "generated"}},
                QVariantMap{{"sourcePath", "/media/RAID/P/A001/CLIP/C002.MXF"}, {"status", "alreadyExists"}, {"message", "已存在"}},
                QVariantMap{{"sourcePath", "/media/RAID/P/A001/CLIP/C003.MXF"}, {"status", "generated"}},
                QVariantMap{{"sourcePath", "/media/RAID/P/A001/CLIP/C004.R3D"}, {"status", "unsupportedFormat"}},
                QVariantMap{{"sourcePath", "/media/T7/P/A001/CLIP/C005.MXF"}, {"status", "failed"}, {"message", "解码失败"}}};
    }

    // Members are destroyed in reverse order, so the harness goes before the model, the model
    // before the stores it points to, and the folder last. A new member has to be placed with that
    // in mind.
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AuthStore> auth;
    std::shared_ptr<StandInChooser> chooser = std::make_shared<StandInChooser>();
    // The system's drives, until a test lists its own.
    std::shared_ptr<SwitchedVolumes> volumes = std::make_shared<SwitchedVolumes>(std::make_shared<SystemVolumeProvider>());
    std::unique_ptr<FakeAppModel> model;
    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(ProxyStatusTest, ACardLineGoesFromQueuedToProgressToTheSummaryThatOpensTheSheet)
{
    // The card has a job but is not the active one, and that makes its line say queued instead of
    // 0/5.
    model->setProxyJobs({{kCard, QVariantMap{{"total", 5}, {"completed", 0}, {"fraction", 0.0}, {"cancelling", false}}}});
    ASSERT_NE(h->loadComponent(QStringLiteral("proxies/ProxyCardStatus.qml"), {{"record", record({})}, {"width", 400}}), nullptr);
    EXPECT_EQ(h->text("proxyLine"), QStringLiteral("代理排队中"));
    EXPECT_TRUE(shown("proxyBar"));
    EXPECT_LE(h->item("proxyBar")->width(), 156);

    // Making the card active switches the line to completed over total.
    model->setActiveProxyID(kCard);
    model->setProxyJobs({{kCard, QVariantMap{{"total", 5}, {"completed", 2}, {"fraction", 0.4}, {"cancelling", false}}}});
    EXPECT_SOON(h->text("proxyLine") == QStringLiteral("代理 2/5"));

    model->setProxyJobs({{kCard, QVariantMap{{"total", 5}, {"completed", 2}, {"fraction", 0.4}, {"cancelling", true}}}});
    EXPECT_SOON(h->text("proxyLine") == QStringLiteral("正在取消代理…"));

    // The batch is over and the results are in the record.
    QQuickItem *status = h->item("proxySummaryButton")->parentItem();
    // The results go in before the job is withdrawn. The other way round, the line would for a
    // moment have neither and would be hidden.
    status->setProperty("record", record(fiveProxies()));
    model->setProxyJobs({});
    EXPECT_SOON(shown("proxySummaryButton"));
    EXPECT_FALSE(shown("proxyLine"));
    EXPECT_EQ(h->text("proxySummaryButton"), QStringLiteral("代理 3/5，2 个跳过，1 个失败"));
    EXPECT_EQ(h->find("proxySummaryButton")->property("symbol").toString(), QStringLiteral("film"));
    EXPECT_EQ(h->tip("proxySummaryButton"), QStringLiteral("查看逐文件代理结果"));
    // The signal is reached through a plain item pointer whose C++ type does not declare it, so
    // the spy has to find it by its text.
    QSignalSpy opening(status, SIGNAL(detailsOpening()));
    h->click("proxySummaryButton");
    EXPECT_EQ(opening.size(), 1);
    EXPECT_EQ(model->proxyDetails(), kCard);

    // The card's row that composes the line stops an automatic start before the results open.
    model->setProxyDetails(QString());
    ASSERT_NE(h->loadComponent(QStringLiteral("runs/CardResultRow.qml"),
                               {{"record", record(fiveProxies())}, {"showActions", true}, {"width", 1020}}),
              nullptr);
    // The difference is checked, not the value, so calls counted earlier in the test do not
    // matter.
    const int cancels = model->cancelAutomaticStartCalls;
    h->click("proxySummaryButton");
    EXPECT_EQ(model->cancelAutomaticStartCalls, cancels + 1);
    EXPECT_EQ(model->proxyDetails(), kCard);
}

TEST_F(ProxyStatusTest, NoProxiesShowNothing)
{
    ASSERT_NE(h->loadComponent(QStringLiteral("proxies/ProxyCardStatus.qml"), {{"record", record({})}}), nullptr);
    // The button's parent is the component's root: with neither job nor results the whole line is
    // hidden, not just its parts.
    EXPECT_FALSE(h->item("proxySummaryButton")->parentItem()->isVisible());
}

TEST_F(ProxyStatusTest, TheChipOpensTheBatchAndItsCancelAsksFirst)
{
    const QString batch = QStringLiteral("5f0c2b9e-0000-4000-8000-000000000001");
    // The chip takes the number done from the length of the results list, 3 of 12, so plain
    // numbers will do as entries.
    model->setGlobalProxySession(QVariantMap{{"id", batch}, {"total", 12}, {"results", QVariantList{1, 2, 3}}, {"cancelling", false}});
    model->setActiveProxySessionID(batch);
    ASSERT_NE(h->loadComponent(QStringLiteral("proxies/GlobalProxyStatus.qml"), {{"x", 300}, {"y", 20}}), nullptr);
    EXPECT_EQ(h->text("proxyChip"), QStringLiteral("正在生成代理 · 3/12"));
    EXPECT_EQ(h->tip("proxyChip"), QStringLiteral("查看代理任务"));
    h->click("proxyChip");
    EXPECT_EQ(model->shownProxies, QStringList{batch});

    // "继续生成" cancels nothing; "取消生成" cancels the batch.
    ASSERT_TRUE(shown("cancelProxyBatchButton"));
    h->click("cancelProxyBatchButton");
    // A popup's opened property turns true once its enter transition is over. Waiting for it keeps
    // the next click from aiming at a button that still moves.
    EXPECT_SOON(h->find("confirmProxyCancellation")->property("opened").toBool());
    EXPECT_EQ(h->find("confirmProxyCancellation")->property("title").toString(), QStringLiteral("取消生成代理？"));
    EXPECT_EQ(h->text("confirmProxyCancellationText"), QStringLiteral("已生成的代理会保留。"));
    EXPECT_TRUE(settle(h->window(), 300));
    h->saveScreen(QStringLiteral("proxy-confirm-cancel"));
    h->click("keepProxyButton");
    // The dialog stays visible until its exit transition ends. A click before that could land on
    // it instead of on the cancel button behind.
    EXPECT_SOON(!h->find("confirmProxyCancellation")->property("visible").toBool());
    EXPECT_TRUE(model->cancelledProxySessions.isEmpty());
    h->click("cancelProxyBatchButton");
    EXPECT_SOON(h->find("confirmProxyCancellation")->property("opened").toBool());
    h->click("cancelProxyConfirmButton");
    // One entry after two rounds of asking: only the confirming answer reached the model.
    EXPECT_EQ(model->cancelledProxySessions, QStringList{batch});

    model->setGlobalProxySession(QVariantMap{{"id", batch}, {"total", 12}, {"results", QVariantList{1, 2, 3}}, {"cancelling", true}});
    EXPECT_SOON(h->text("proxyChip") == QStringLiteral("正在取消代理…"));
    // A batch already being cancelled offers no second cancellation.
    EXPECT_FALSE(h->find("cancelProxyBatchButton")->property("enabled").toBool());

    // The finishing time marks the batch as over: the chip now leads to the results, and the
    // cancel button is gone.
    model->setGlobalProxySession(QVariantMap{{"id", batch}, {"total", 12}, {"results", QVariantList{}}, {"finishedAt", 1.0e9}});
    EXPECT_SOON(h->text("proxyChip") == QStringLiteral("查看代理结果"));
    EXPECT_FALSE(shown("cancelProxyBatchButton"));
}

TEST_F(ProxyStatusTest, TheSheetListsEachFileAndDoneClearsIt)
{
    // The Done button is expected to clear this id, so it has to be set first for the click to
    // prove anything.
    model->setProxyDetails(kCard);
    ASSERT_NE(h->loadPage("import QtQuick\nimport \"proxies\"\nItem { width: 650; height: 420; x: 225; y: 160\n"
                          "  ProxyDetailsSheet { record: null } }"),
              nullptr);
    QQuickItem *sheet = h->item("proxyDetailsContent");
    // The sheet starts with a null record and must cope with it; the name and rows have to appear
    // once a record is set.
    sheet->setProperty("record", record(fiveProxies()));
    EXPECT_EQ(h->text("proxySheetCardName"), QStringLiteral("A001"));
    // The rows may be built later, so the count is waited for. The test ends here if they are
    // missing, as the row checks below depend on them.
    ASSERT_SOON(h->find("proxySheetList")->property("count").toInt() == 5);
    QQuickItem *list = h->item("proxySheetList");
    QList<QString> paths, statuses;
    for (QQuickItem *row : rowsOf(list)) {
        paths << h->item(row, "proxySheetPath")->property("text").toString();
        statuses << h->item(row, "proxySheetStatus")->property("text").toString();
    }
    // A file in the card's first backup is shown relative to that folder. One in another backup
    // keeps its full path, so the reader can see which copy it belongs to.
    EXPECT_TRUE(paths.contains("CLIP/C001.MXF"));
    EXPECT_TRUE(paths.contains("/media/T7/P/A001/CLIP/C005.MXF"));
    EXPECT_TRUE(statuses.contains("已存在"));
    EXPECT_TRUE(statuses.contains("失败 · 解码失败"));
    EXPECT_TRUE(settle(h->window(), 900));
    h->saveScreen(QStringLiteral("proxy-sheet"));
    h->click("proxySheetDoneButton");
    EXPECT_EQ(model->proxyDetails(), QString());
}

TEST_F(ProxyStatusTest, TheAutoStartBarCountsDownAndCancels)
{
    // The deadline is 9.2 s after this instant, and the same instant is passed as now. Rounded up
    // that reads 10, however long the loading takes. Once the bar reads the clock again and 0.2 s
    // have gone by, it reads 9 or less.
    const QDateTime armed = QDateTime::currentDateTime();
    const QVariantMap countdown{{"source", QVariantMap{{"cardName", "A001"}}}, {"diskNames", QStringList{"RAID", "T7 Shield"}},
                                {"deadline", armed.addMSecs(9200)}};
    ASSERT_NE(h->loadComponent(QStringLiteral("setup/AutoStartBar.qml"),
                               {{"countdown", countdown}, {"now", armed}, {"width", 1100}}),
              nullptr);
    EXPECT_EQ(h->text("autoStartText"), QStringLiteral("10 秒后开始把 A001 拷到 RAID、T7 Shield"));
    // It rises in once shown (reduce motion leaves the fade).
    EXPECT_SOON(h->find("autoStartRise")->property("progress").toDouble() == 1.0);
    // The next second's redraw reads the clock again.
    EXPECT_SOON(!h->text("autoStartText").startsWith(QLatin1String("10 ")));
    h->saveScreen(QStringLiteral("autostart-bar"));
    EXPECT_EQ(h->find("cancelAutoStartButton")->property("text").toString(), QStringLiteral("取消"));
    const int cancels = model->cancelAutomaticStartCalls;
    h->click("cancelAutoStartButton");
    EXPECT_EQ(model->cancelAutomaticStartCalls, cancels + 1);

    // The deadline is half a second in the past. The bar then shows no zero or negative count, but
    // says that the backup places are being confirmed.
    h->item("autoStartBar")->setProperty("countdown", QVariantMap{{"source", QVariantMap{{"cardName", "A001"}}},
                                                                  {"diskNames", QStringList{"RAID"}},
                                                                  {"deadline", QDateTime::currentDateTime().addMSecs(-500)}});
    EXPECT_SOON(h->text("autoStartText") == QStringLiteral("正在确认 A001 的备份位置…"));
}

TEST_F(ProxyStatusTest, TheActionMenuAsksAsItOpensAndOffersWhatIsPossible)
{
    const QVariantMap rec = storedRecord();
    // The blocker is the model's reason against making proxies for this card. It disables the menu
    // item and is shown as the note.
    model->proxyBlockers.insert(kCard, QStringLiteral("这张卡已在代理队列中"));
    ASSERT_NE(loadActionMenu(rec), nullptr);
    h->click("backupActionButton");
    EXPECT_SOON(h->find("backupActionMenu")->property("opened").toBool());
    EXPECT_TRUE(h->find("verifyBackupsItem")->property("enabled").toBool());
    // Copying on from a backup needs one that can be reached, so the item starts disabled and does
    // not wait for the drives to answer. Verifying is offered even though neither folder exists.
    EXPECT_FALSE(h->find("redistributeItem")->property("enabled").toBool());
    EXPECT_TRUE(shown("offlineNote"));
    // The drives answer off the window's thread, a moment after the menu is up.
    EXPECT_SOON(h->text("offlineNote") == QStringLiteral("请连接这张卡的任意一份备份"));
    EXPECT_FALSE(h->find("redistributeItem")->property("enabled").toBool());
    EXPECT_FALSE(h->find("generateProxiesItem")->property("enabled").toBool());
    EXPECT_TRUE(shown("blockerNote"));
    EXPECT_EQ(h->text("blockerNote"), QStringLiteral("这张卡已在代理队列中"));
    EXPECT_FALSE(shown("cancelProxiesItem"));
    EXPECT_TRUE(settle(h->window(), 300));
    h->saveScreen(QStringLiteral("action-menu"));
    h->click("verifyBackupsItem");
    ASSERT_SOON(model->backups()->verification().has_value());
    const VerificationRequest &verifying = *model->backups()->verification();
    EXPECT_EQ(verifying.name, QStringLiteral("A001"));
    // Both destinations become targets, in the order of the record, although neither folder is
    // there yet.
    ASSERT_EQ(verifying.targets.size(), 2u);
    EXPECT_EQ(verifying.targets[0].folder, QUrl::fromLocalFile(rec["destinations"].toStringList()[0]));

    // A backup comes back and the queue empties: asked again as the menu opens.
    ASSERT_TRUE(QDir().mkpath(rec["destinations"].toStringList()[0]));
    // The menu was closed by the last choice, so opening it again makes it ask afresh. One
    // reachable backup of the two is enough to enable copying and hide the note.
    model->proxyBlockers.clear();
    h->click("backupActionButton");
    EXPECT_SOON(h->find("backupActionMenu")->property("opened").toBool());
    EXPECT_SOON(h->find("redistributeItem")->property("enabled").toBool());
    EXPECT_FALSE(shown("offlineNote"));
    h->click("redistributeItem");
    EXPECT_SOON(asked(QStringLiteral("再拷一份到这里")) == 1);
}

TEST_F(ProxyStatusTest, CancellingTheActiveRecordsProxiesAsksFirst)
{
    model->setActiveProxyID(kCard);
    model->setActiveProxySessionID("s7");
    model->setProxyJobs({{kCard, QVariantMap{{"total", 5}, {"completed", 1}, {"fraction", 0.2}, {"cancelling", false}}}});
    ASSERT_NE(loadActionMenu(storedRecord()), nullptr);
    // Both answers go through the same dialog, but only the second may reach the model. After the
    // loop the list therefore holds a single entry, and it is the batch id s7, not the card's id.
    for (const char *answer : {"keepProxyButton", "cancelProxyConfirmButton"}) {
        SCOPED_TRACE(answer);
        h->click("backupActionButton");
        EXPECT_SOON(h->find("backupActionMenu")->property("opened").toBool());
        ASSERT_TRUE(shown("cancelProxiesItem"));
        // The row's own signal: after other tests in this process, a pointer click on this row
        // of a freshly opened menu was not delivered offscreen.
        QMetaObject::invokeMethod(h->find("cancelProxiesItem"), "triggered");
        EXPECT_SOON(h->find("confirmProxyCancellation")->property("opened").toBool());
        h->click(QString::fromLatin1(answer));
        // The next round clicks the menu button, which a dialog that is still closing could cover.
        EXPECT_SOON(!h->find("confirmProxyCancellation")->property("visible").toBool());
    }
    EXPECT_EQ(model->cancelledProxySessions, QStringList{"s7"});

    // The job is still there but on its way out: the item is disabled, so the same batch is not
    // cancelled twice.
    model->setProxyJobs({{kCard, QVariantMap{{"total", 5}, {"completed", 1}, {"fraction", 0.2}, {"cancelling", true}}}});
    h->click("backupActionButton");
    EXPECT_SOON(h->find("backupActionMenu")->property("opened").toBool());
    EXPECT_FALSE(h->find("cancelProxiesItem")->property("enabled").toBool());
}

TEST_F(ProxyStatusTest, TheDuplicateNoteGivesTheDateAndWhereTheCardWent)
{
    // 04:00 UTC falls on the same calendar day in time zones from UTC-4 to UTC+14, so the expected
    // day holds there if it is taken from the end time.
    const QVariantMap earlier{{"id", "r0"}, {"projectName", "夏日短片"}, {"shortDate", "3月5日"},
                              {"end", QDateTime::fromString("2026-03-05T04:00:00Z", Qt::ISODate)}};
    ASSERT_NE(h->loadPage("import QtQuick\nimport \"history\"\nColumn { x: 40; y: 40; spacing: 12\n"
                          "  property alias first: onCard.record\n  property alias second: onPage.record\n"
                          "  DuplicateCardNote { id: onCard; objectName: \"noteOnCard\" }\n"
                          "  DuplicateCardNote { id: onPage; objectName: \"noteOnPage\"; onCard: false } }"),
              nullptr);
    // The note's parent is the Column, which carries the two aliases through which both records
    // are set.
    QObject *page = h->item("noteOnCard")->parentItem();
    page->setProperty("first", earlier);
    page->setProperty("second", earlier);
    EXPECT_EQ(h->item(h->item("noteOnCard"), "duplicateDate")->property("text").toString(), QStringLiteral("3/5"));
    EXPECT_EQ(h->tip("noteOnCard"), QStringLiteral("这张卡 3月5日 已拷到「夏日短片」，校验通过"));
    // The first note keeps the default of onCard and is 20 high; the second sets it to false and
    // is 22.
    EXPECT_EQ(h->item("noteOnCard")->height(), 20);
    EXPECT_EQ(h->item("noteOnPage")->height(), 22);
    h->saveScreen(QStringLiteral("duplicate-note"));
}

// Every backup of the card is on an exFAT drive whose FUSE daemon is stopped: the menu names the
// silent drive instead of asking for a backup to be plugged in. The daemon goes on whatever happens.
TEST_F(ProxyStatusTest, TheActionMenuNamesABackupWhoseDriveKeepsSilent)
{
    QString why;
    // Mounting such a volume depends on what the machine offers. Where it cannot be done, the test
    // is skipped with the reason instead of failing.
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume drive(LoopVolume::Kind::exfat);
    const QString at = dir.filePath(QStringLiteral("SHUTTLE"));
    ASSERT_TRUE(drive.ok() && QDir().mkpath(at) && drive.mount(at)) << drive.error().toStdString();
    // The pid is used for kill() below, where 0 or a negative number would address a group of
    // processes instead of this daemon.
    ASSERT_GT(drive.daemonPid(), 0);
    {
        // The folder has to be made while the daemon still runs; after the stop, a call into this
        // mount would block.
        DriveTouch touch("the test's own backup folder, made before the drive stops");
        ASSERT_TRUE(QDir().mkpath(at + QStringLiteral("/P/A001")));
    }
    CardRecord r;
    r.id = QUuid::fromString(kCard);
    r.cardName = QStringLiteral("A001");
    r.destinations = {at + QStringLiteral("/P/A001")};
    bool saved = false;
    // storedRecord() does not fit here, because this card has a single backup and it lies on the
    // mounted drive.
    model->cardHistory()->changeHistory([&](std::vector<CardRecord> &history) { history = {r}; }, [&] { saved = true; });
    ASSERT_SOON(saved);
    model->setVolumes({QVariantMap{{"url", QUrl::fromLocalFile(at)}, {"path", at}, {"name", "SHUTTLE"},
                                   {"answering", false}}});
    // The backups name the drive from the set-up's own listing, as the views' list shows it.
    auto listed = std::make_shared<StandInVolumes>();
    VolumeInfo shuttle;
    shuttle.url = at;
    shuttle.name = QStringLiteral("SHUTTLE");
    shuttle.answering = false;
    listed->list = {shuttle};
    // The qualified call takes AppModel's own sources(), whatever FakeAppModel declares under that
    // name.
    Sources *sources = model->AppModel::sources();
    // The model was given this same object in SetUp, so changing the listing behind it reaches the
    // running model without building a new one.
    volumes->use(listed);
    sources->requestVolumes(false);
    // Wait until the listing has arrived and a path inside the drive is matched to its name; the
    // menu's note depends on both.
    ASSERT_SOON(sources->silenceOf(r.destinations[0]) == QStringLiteral("SHUTTLE 没有响应"));
    QVariantMap shownRecord = record({});
    shownRecord["destinations"] = QStringList{r.destinations[0]};

    // The destructor lets the daemon go on at any exit from the test, a failed ASSERT included. It
    // is declared after the drive and so destroyed before it: the daemon runs again by the time
    // the volume is taken down.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid_t(drive.daemonPid())};
    // SIGSTOP cannot be caught or ignored, so from here on the drive stays mounted but gives no
    // answer.
    ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);
    ASSERT_NE(h->loadComponent(QStringLiteral("backups/BackupActionMenu.qml"), {{"record", shownRecord}, {"x", 200}, {"y", 40}}),
              nullptr);
    h->click("backupActionButton");
    // The menu must open although the drive is silent. A file check made on the window's thread
    // would hang at this point.
    EXPECT_SOON(h->find("backupActionMenu")->property("opened").toBool());
    EXPECT_SOON(h->text("offlineNote") == QStringLiteral("SHUTTLE 没有响应"));
    // A silent drive counts as out of reach, so copying on from it is not offered.
    EXPECT_FALSE(h->find("redistributeItem")->property("enabled").toBool());
}
