// The application's screens over the real model and a history the real engine wrote: a card of
// two clips copied through the set-up page's start, then the result, proxy, project, home and
// settings pages and their sheets as they read that model. Any QML warning fails the walk.
// Screens are saved as build/screens/real-*.png.
#include "QmlHarness.h"
#include "history/CardHistory.h"
#include "projects/ProjectBook.h"
#include "runs/Runs.h"
#include "setup/Sources.h"

#include "ExternalTools.h"
#include "HistoryStore.h"
#include "OffloadEngine.h"
#include "MediaTools.h"
#include "StartupSequencer.h"
#include "TestFiles.h"
#include "Thumbs.h"
#include "WaitFor.h"
#include "account/AuthStore.h"
#include "account/CloudOffload.h"
#include "backups/Backups.h"
#include "platform/MountMonitor.h"
#include "platform/SettingsStore.h"
#include "proxies/ProxyBatches.h"
#include "settings/CopySettings.h"
#include "setup/AutoStart.h"
#include "ui/Intro.h"
#include "ui/Onboarding.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>

#include <gtest/gtest.h>

namespace {

class NoServices : public StartupServices {
public:
    void refreshAccount(bool) override {}
    void checkForUpdate() override {}
    void scheduleProjectSync() override {}
    void scheduleCloudSync(int) override {}
};

// Folders on the machine's own disk, every one with room (as much as `free` says); the volumes
// listed are the test's.
struct Volumes : VolumeProvider {
    std::vector<VolumeInfo> list;
    std::atomic<int64_t> free{int64_t(1) << 40};
    std::vector<VolumeInfo> volumes() override { return list; }
    VolumeCapacity capacity(const QString &) override { return {free.load(), int64_t(1) << 41}; }
};

// The engine itself, held at its first snapshot of the copy until the test lets go.
struct HeldEngine : Runs::CardEngine {
    OffloadEngine engine;
    std::shared_ptr<std::atomic<bool>> held;
    explicit HeldEngine(std::shared_ptr<std::atomic<bool>> h) : held(std::move(h)) {}
    Result<CardRecord> run(const SourceSpec &source, const QStringList &destinations, const QString &project,
                           const OffloadOptions &options, OffloadEngine::ProgressCallback progress) override
    {
        return engine.run(source, destinations, project, options, [&](const OffloadEngine::Progress &p) {
            progress(p);
            if (p.phase == OffloadEngine::Phase::copying)
                while (held->load())
                    QThread::msleep(5);
        });
    }
    void cancel() override { engine.cancel(); }
};

class RealScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!MediaTools::haveFfmpeg())
            GTEST_SKIP() << "needs ffmpeg and ffprobe";
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        qputenv("ZELK_SERVER", "http://127.0.0.1:9");   // nothing answers there
        settings = std::make_unique<SettingsStore>(dir.filePath("ZELK/ZELK.json"));
        (void)settings->setData(AuthStore::kAccountKey, R"({"id":"u1","email":"lin@example.com","name":"小林"})");
        Onboarding(*settings).markDone();
        auth = std::make_unique<AuthStore>(*settings, dir.filePath("cookies"), [] { return qint64(1); });
        model = std::make_unique<AppModel>(auth.get(), std::make_shared<HistoryStore>(historyDir), settings.get(), nullptr,
                                           AppServices{volumes, new MountMonitor, QStringList{},
                                                       [this] { return autoStartDelay; }, &services});
        model->runs()->setSoundPlayer([](const char *) {});
        model->settings()->setIntroOn(false);
        model->start(QStringList{QStringLiteral("zelk")}, std::nullopt);
        ASSERT_TRUE(waitFor([&] { return model->isStarted(); }));
        model->runs()->setEngineFactory([held = held] { return std::make_shared<HeldEngine>(held); });
        Thumbs::clearCache();
        h = std::make_unique<QmlHarness>(model.get(), historyDir + "/Thumbnails");
        ASSERT_NE(h->loadMain(), nullptr);
    }
    void TearDown() override
    {
        *held = false;
        h.reset();
        model.reset();
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("ZELK_SERVER");
    }

    QString folder(const QString &name) const
    {
        QDir().mkpath(dir.filePath(name));
        return dir.filePath(name);
    }
    // A visible item of that name, menus and sheets included, or null.
    QQuickItem *shown(const QString &name) const { return findIn(h->window()->contentItem(), name); }
    static QQuickItem *findIn(QQuickItem *within, const QString &name)
    {
        if (!within->isVisible())
            return nullptr;
        if (within->objectName() == name)
            return within;
        for (QQuickItem *child : within->childItems())
            if (QQuickItem *found = findIn(child, name))
                return found;
        return nullptr;
    }
    static QList<QQuickItem *> allIn(QQuickItem *within, const QString &name)
    {
        QList<QQuickItem *> out;
        if (!within->isVisible())
            return out;
        if (within->objectName() == name)
            out << within;
        for (QQuickItem *child : within->childItems())
            out << allIn(child, name);
        return out;
    }
    QList<QQuickItem *> all(const QString &name) const { return allIn(h->window()->contentItem(), name); }
    // The shown row of that card; rows are made afresh whenever the history changes.
    QQuickItem *row(const QString &cardName) const
    {
        for (QQuickItem *r : all("cardResultRow"))
            if (findIn(r, "cardNameText") && findIn(r, "cardNameText")->property("text").toString() == cardName)
                return r;
        return nullptr;
    }
    // Every block that rises in has risen, and the page cross-fade has ended.
    bool settled(QQuickItem *within) const
    {
        if (!within->isVisible())
            return true;
        const bool moving = within->objectName() == QLatin1String("page")
                            || QByteArray(within->metaObject()->className()).startsWith("Rise_");
        if (moving && within->opacity() < 1)
            return false;
        for (QQuickItem *child : within->childItems())
            if (!settled(child))
                return false;
        return true;
    }
    void saveSettled(const QString &name)
    {
        EXPECT_SOON(settled(h->window()->contentItem())) << name.toStdString();
        h->saveScreen(name);
    }
    // The images of a clip strip that show a loaded picture.
    int loadedSlots(QQuickItem *strip) const
    {
        int n = 0;
        for (QQuickItem *image : allIn(strip, "clipSlotImage"))
            n += image->property("status").toInt() == 1 && image->property("implicitWidth").toReal() > 0;
        return n;
    }
    void expectNoWarnings(const char *screen)
    {
        const QStringList warnings = h->takeWarnings();
        EXPECT_TRUE(warnings.isEmpty()) << screen << ":\n" << warnings.join('\n').toStdString();
    }

    QTemporaryDir dir;
    QString historyDir = dir.filePath("history");
    NoServices services;
    std::shared_ptr<Volumes> volumes = std::make_shared<Volumes>();
    int autoStartDelay = AutoStart::kDelayMs;   // an inserted card's countdown, as it starts
    std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(RealScreensTest, ACardCopiedForRealShowsOnTheResultProjectHomeAndSettingsPages)
{
    AppModel &m = *model;
    const QString card = dir.filePath("cards/A001");
    folder("cards/A001/DCIM/100");
    for (const QString clip : {"C0001.MP4", "C0002.MP4"})
        ASSERT_TRUE(MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "1", "-c:v", "libx264",
                                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", card + "/DCIM/100/" + clip}));
    writeFile(card + "/PRIVATE/STATUS.BIN", randomBytes(700, 1));

    // ---- The set-up page of a new project, its card counted ----
    m.projects()->chooseProject(QStringLiteral("Film"), {});
    ASSERT_SOON(shown("setupView"));
    m.sources()->addSource(QUrl::fromLocalFile(card));
    m.sources()->addDestination(QUrl::fromLocalFile(folder("driveA")));
    m.sources()->addDestination(QUrl::fromLocalFile(folder("driveB")));
    ASSERT_TRUE(waitFor([&] { return !m.runs()->startBlocker(QDateTime::currentDateTime()); }))
        << m.runs()->startBlockerText().toStdString();
    ASSERT_SOON(shown("startButton") && shown("startButton")->isEnabled());
    saveSettled("real-setup");
    expectNoWarnings("set-up");

    // ---- The run, through the set-up's start, to its result ----
    h->click("startButton");
    // Held as its copy begins: the card's name, its files and its backup.
    ASSERT_SOON(shown("runView") && shown("cardName") && m.runs()->run()
                && m.runs()->run()->cards[0].progress.phase == OffloadEngine::Phase::copying);
    EXPECT_EQ(h->text("cardName"), QStringLiteral("A001"));
    EXPECT_SOON(h->item(shown("filesFact"), "factValue")->property("text").toString() == QStringLiteral("0 / 3"));
    saveSettled("real-run");
    expectNoWarnings("run");
    *held = false;
    ASSERT_TRUE(waitFor([&] { return m.runs()->run() && m.runs()->run()->finished && !m.cardHistory()->savePending(); }, 60000))
        << m.alert().toStdString();
    ASSERT_EQ(m.cardHistory()->records().size(), 1u);
    ASSERT_TRUE(m.cardHistory()->records()[0].success());
    ASSERT_SOON(shown("resultView"));
    EXPECT_EQ(h->item(h->item("resultStamp"), "stampZh")->property("text").toString(), QStringLiteral("校验通过"));
    EXPECT_EQ(all("cardResultRow").size(), 1);
    EXPECT_EQ(h->text("cardNameText"), QStringLiteral("A001"));
    EXPECT_EQ(h->item(h->item("filesFact"), "rowFactValue")->property("text").toString(), QStringLiteral("3"));
    EXPECT_EQ(h->item(h->item("copiesFact"), "rowFactValue")->property("text").toString(), QStringLiteral("2"));
    ASSERT_SOON(shown("clipStrip"));
    EXPECT_SOON(loadedSlots(shown("clipStrip")) == 2);
    saveSettled("real-result");
    expectNoWarnings("result");
    h->click("doneButton");
    EXPECT_SOON(!m.runs()->hasRun());

    // A second card of the project, one of whose files failed.
    CardRecord failed = m.cardHistory()->records()[0];
    failed.id = QUuid::createUuid();
    failed.cardName = QStringLiteral("A002");
    failed.start = failed.start.addSecs(-3600);
    failed.end = failed.end.addSecs(-3600);
    for (FileRecord &f : failed.files)
        f.clip.reset();
    failed.files[0].status = FileStatus::failed;
    failed.files[0].error = QStringLiteral("第 2 块备份的内容与源卡不一致");
    bool saved = false;
    m.cardHistory()->changeHistory([&](std::vector<CardRecord> &h) { h.push_back(failed); }, [&] { saved = true; });
    ASSERT_TRUE(waitFor([&] { return saved; }));

    // ---- The project page ----
    m.showProject(QStringLiteral("Film"));
    ASSERT_SOON(shown("projectView"));
    EXPECT_SOON(all("cardResultRow").size() == 2);
    EXPECT_EQ(h->item(h->item("cardsFact"), "factValue")->property("text").toString(), QStringLiteral("2"));
    EXPECT_TRUE(shown("failedFact"));
    QQuickItem *failedButton = shown("failedFilesButton");
    ASSERT_TRUE(failedButton);
    EXPECT_EQ(failedButton->property("text").toString(), QStringLiteral("1 个失败 ▾"));
    h->click(failedButton);
    EXPECT_SOON(shown("failedFileEntry"));
    EXPECT_EQ(h->text("failedFileError"), failed.files[0].error.value());
    saveSettled("real-project");
    expectNoWarnings("project");

    // The good card's menu: both backups are here, so nothing holds its actions back.
    ASSERT_TRUE(row("A001"));
    h->click(h->item(row("A001"), "backupActionButton"));
    ASSERT_SOON(shown("redistributeItem"));
    // Which backup is online is asked off the window's thread: the item opens once it answers.
    EXPECT_SOON(shown("redistributeItem") && shown("redistributeItem")->property("enabled").toBool());
    saveSettled("real-action-menu");

    // "复核备份" opens the sheet, which reads both backups back against their manifests.
    QQuickItem *verifyItem = shown("verifyBackupsItem");
    ASSERT_TRUE(verifyItem);
    h->click(verifyItem);
    EXPECT_SOON(m.backups()->verification().has_value());
    EXPECT_SOON(shown("verificationDoneButton"));
    QStringList verdicts;
    for (QQuickItem *v : all("resultVerdict"))
        verdicts << v->property("text").toString();
    EXPECT_EQ(verdicts, (QStringList{QStringLiteral("全部一致 ✓"), QStringLiteral("全部一致 ✓")}));
    saveSettled("real-verify");
    h->click("verificationDoneButton");
    EXPECT_SOON(!m.backups()->verification().has_value());
    expectNoWarnings("verification");

    // "生成代理" queues the card; its row shows the job.
    h->click(h->item(row("A001"), "backupActionButton"));
    QQuickItem *proxiesItem = nullptr;
    ASSERT_SOON((proxiesItem = shown("generateProxiesItem")));
    // Whether the first backup is there is asked off the window's thread: the item opens once it answers.
    EXPECT_SOON(proxiesItem->property("enabled").toBool());
    h->click(proxiesItem);
    const QString id = m.cardHistory()->records()[0].id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_SOON(m.proxies()->property("jobs").toMap().contains(id) || m.cardHistory()->records()[0].proxies.has_value());
    // Made, the row sums them up.
    ASSERT_TRUE(waitFor([&] { return m.cardHistory()->records()[0].proxies.has_value() && !m.proxies()->hasWork(); }, 60000));
    // The batch's page shows them; "完成" leads back to the project.
    ASSERT_SOON(shown("proxyView") && shown("proxyDoneButton"));
    saveSettled("real-proxy");
    h->click("proxyDoneButton");
    ASSERT_SOON(shown("projectView"));
    ASSERT_SOON(row("A001") && findIn(row("A001"), "proxySummaryButton"));
    EXPECT_EQ(findIn(row("A001"), "proxySummaryButton")->property("text").toString(), QStringLiteral("代理已生成"));
    // The summary opens the card's per-file results, once the page has faded in.
    ASSERT_SOON(h->find("page")->property("opacity").toDouble() == 1.0);
    h->click(findIn(row("A001"), "proxySummaryButton"));
    ASSERT_SOON(shown("proxySheetDoneButton"));
    EXPECT_SOON(all("proxySheetRow").size() == 2);
    saveSettled("real-proxy-details");
    h->click("proxySheetDoneButton");
    EXPECT_SOON(m.proxies()->property("details").toString().isEmpty());
    expectNoWarnings("proxies");

    // A card another computer copied into the project, as the account's summaries give it.
    CloudOffload other;
    other.id = QUuid::createUuid();
    other.project = QStringLiteral("Film");
    other.roll = QStringLiteral("B001");
    other.startedAt = m.cardHistory()->records()[0].start.toMSecsSinceEpoch() + 60000;
    other.elapsedSec = 754;
    other.totalBytes = 68'720'000'000;
    other.fileCount = 212;
    other.success = true;
    other.copies = 2;
    other.machine = QStringLiteral("DIT-Cart");
    m.projects()->setCloudRecords({other});
    EXPECT_SOON(all("cardResultRow").size() == 2 && shown("cloudCardRow"));
    EXPECT_EQ(h->item(h->item("cardsFact"), "factValue")->property("text").toString(), QStringLiteral("3"));
    QStringList cloudFacts;
    for (QQuickItem *fact : allIn(h->item("cloudCardRow"), "rowFactValue"))
        cloudFacts << fact->property("text").toString();
    EXPECT_EQ(cloudFacts, (QStringList{QStringLiteral("68.72 GB"), QStringLiteral("212"), QStringLiteral("00:12:34"),
                                       QStringLiteral("2")}));
    saveSettled("real-project-cloud");
    expectNoWarnings("cloud");

    // "导出报告" draws this computer's cards of the project behind the report overlay.
    const QString report = dir.filePath("report.pdf");
    qputenv("ZELK_REPORT_PATH", report.toUtf8());
    h->click("exportReportButton");
    EXPECT_SOON(shown("reportOverlay"));
    ASSERT_SOON(!m.cardHistory()->drawingReport() && QFileInfo(report).size() > 0);
    qunsetenv("ZELK_REPORT_PATH");
    const QString text = toolOutput("pdftotext", {report, "-"});
    EXPECT_TRUE(text.contains("A001") && text.contains("A002") && !text.contains("B001")) << text.toStdString();
    EXPECT_SOON(!shown("reportOverlay"));
    expectNoWarnings("report");

    // ---- Home: the card inserted again, known; the project's tile with its frames ----
    volumes->list.push_back({card, QStringLiteral("A001"), 64'000'000'000, 63'000'000'000, true, false, true});
    m.sources()->refreshVolumes(false);
    m.goBack();
    ASSERT_SOON(shown("homeView"));
    ASSERT_SOON(shown("detectedCard_A001"));
    EXPECT_SOON(findIn(shown("detectedCard_A001"), "duplicateCardNote"));

    // A new card, with the automatic start on: the bar counts down to copying it to the
    // project's two drives, until it is stopped.
    m.settings()->setAutoStart(true);
    autoStartDelay = 600'000;
    const QString next = folder("cards/A003");
    writeFile(next + "/DCIM/100/C0001.MP4", randomBytes(5000, 3));
    volumes->list.push_back({next, QStringLiteral("A003"), 64'000'000'000, 63'000'000'000, true, false, true});
    m.sources()->refreshVolumes(true);
    ASSERT_SOON(shown("autoStartText"));
    EXPECT_TRUE(h->text("autoStartText").contains(QStringLiteral("秒后开始把 A003 拷到 driveA、driveB")))
        << h->text("autoStartText").toStdString();
    saveSettled("real-autostart");
    h->click("cancelAutoStartButton");
    EXPECT_SOON(!m.sources()->autoStart()->countdown() && !shown("autoStartText"));
    volumes->list.pop_back();
    m.sources()->refreshVolumes(false);
    expectNoWarnings("automatic start");
    QQuickItem *tile = shown("projectTile_Film");
    ASSERT_TRUE(tile);
    EXPECT_EQ(h->item(tile, "projectBadgeText")->property("text").toString(), QStringLiteral("1 张未通过"));
    EXPECT_EQ(h->item(h->item("productionsEyebrow"), "eyebrowZh")->property("text").toString(),
              QStringLiteral("1 个项目 · 3 张卡"));
    EXPECT_SOON([&] {
        int frames = 0;
        std::function<void(QQuickItem *)> count = [&](QQuickItem *i) {
            frames += i->inherits("QQuickImage") && i->isVisible() && i->property("status").toInt() == 1;
            for (QQuickItem *child : i->childItems())
                count(child);
        };
        count(tile);
        return frames == 2;
    }());
    saveSettled("real-home");
    expectNoWarnings("home");

    // ---- Settings: the number of cards on record ----
    m.openSettings();
    ASSERT_SOON(shown("settingsView"));
    EXPECT_EQ(h->find("localRecordsRow")->property("tip").toString(), QStringLiteral("本机保存了 2 张卡的拷卡记录和缩略图。"));
    saveSettled("real-settings");
    expectNoWarnings("settings");

    // ---- Deleting the failed card's record from its row's menu ----
    m.showProject(QStringLiteral("Film"));
    ASSERT_SOON(shown("projectView") && all("cardResultRow").size() == 2);
    ASSERT_TRUE(row("A002"));
    h->click(row("A002"), Qt::RightButton);
    ASSERT_SOON(shown("deleteRecordItem"));
    h->click(shown("deleteRecordItem"));
    ASSERT_SOON(shown("deleteConfirmButton"));
    h->click(shown("deleteConfirmButton"));
    EXPECT_SOON(m.cardHistory()->records().size() == 1 && !m.cardHistory()->savePending());
    EXPECT_EQ(m.cardHistory()->records()[0].cardName, QStringLiteral("A001"));
    EXPECT_SOON(all("cardResultRow").size() == 1);
    expectNoWarnings("delete");
}

TEST_F(RealScreensTest, NothingBelowAModalActsAndTheRollNameTypedIsTheCopys)
{
    AppModel &m = *model;
    const QString card = dir.filePath("cards/A001");
    writeFile(card + "/DCIM/100/C0001.MXF", randomBytes(5000, 1));
    m.projects()->chooseProject(QStringLiteral("Film"), {});
    ASSERT_SOON(shown("setupView"));
    m.sources()->addSource(QUrl::fromLocalFile(card));
    const QString drive = folder("driveA");
    m.sources()->addDestination(QUrl::fromLocalFile(drive));
    ASSERT_TRUE(waitFor([&] { return !m.runs()->startBlocker(QDateTime::currentDateTime()); }))
        << m.runs()->startBlockerText().toStdString();
    ASSERT_SOON(shown("startButton") && shown("startButton")->isEnabled());

    // The roll name typed on the tile reaches the model; the tile, and its focus, stay.
    QQuickItem *field = shown("rollField");
    ASSERT_TRUE(field);
    h->click(field);
    h->key(Qt::Key_A, Qt::ControlModifier);
    h->type(QStringLiteral("B007"));
    EXPECT_SOON(m.sources()->items().at(0).cardName == QStringLiteral("B007"));
    EXPECT_EQ(shown("rollField"), field);
    EXPECT_TRUE(field->hasActiveFocus());
    expectNoWarnings("roll name");

    // Whatever is up over the page, Ctrl+Return starts nothing.
    QObject *sequencer = h->find(QStringLiteral("startupSequencer"));
    struct Case {
        const char *name;
        std::function<void()> open, close;
    };
    const Case cases[] = {
        {"onboarding", [&] { Q_EMIT m.replayOnboarding(); }, [&] { sequencer->setProperty("showOnboarding", false); }},
        {"alert", [&] { m.setAlert(QStringLiteral("请连接这张卡的任意一份备份。")); }, [&] { m.dismissAlert(); }},
        {"folderChooserSheet",
         [&] { m.sources()->pickFolder(QStringLiteral("再拷一份到这里"), false, true, [](const QList<QUrl> &) {}); },
         [&] { h->click(shown("chooserCancel")); }},
        // Last: the picker takes the keys as its own Return and chooses the project again.
        {"projectPicker", [&] { m.projects()->openProjectPicker({}, true); }, [&] { m.projects()->setProjectPicker(std::nullopt); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        ASSERT_SOON(m.openModals().contains(QString::fromLatin1(c.name)));
        h->key(Qt::Key_Return, Qt::ControlModifier);
        waitFor([] { return false; }, 200);
        EXPECT_FALSE(m.runs()->hasRun());
        c.close();
        ASSERT_SOON(!m.modalOpen()) << m.openModals().join(',').toStdString();
    }
    expectNoWarnings("modals");
    // The picker took the keys as its own Return and chose the project again, which has no
    // drives of its own yet: the drive goes back.
    EXPECT_EQ(m.settings()->projectName(), QStringLiteral("Film"));
    m.sources()->addDestination(QUrl::fromLocalFile(drive));

    // Nothing up: the shortcut starts the copy, under the name typed.
    ASSERT_SOON(shown("startButton") && shown("startButton")->isEnabled()) << m.screenName().toStdString();
    h->key(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_SOON(m.runs()->hasRun());
    *held = false;
    ASSERT_TRUE(waitFor([&] { return m.runs()->run() && m.runs()->run()->finished && !m.cardHistory()->savePending(); }, 60000))
        << m.alert().toStdString();
    ASSERT_EQ(m.cardHistory()->records().size(), 1u);
    const CardRecord record = m.cardHistory()->records()[0];
    EXPECT_TRUE(record.success());
    EXPECT_EQ(record.cardName, QStringLiteral("B007"));
    EXPECT_EQ(record.destinations, QStringList{drive + "/B007"});
    EXPECT_EQ(xxhsum(drive + "/B007/DCIM/100/C0001.MXF"), xxhsum(card + "/DCIM/100/C0001.MXF"));
    ASSERT_FALSE(record.mhlFiles.isEmpty());
    EXPECT_TRUE(QFileInfo(record.mhlFiles[0]).fileName().startsWith(QStringLiteral("B007")))
        << record.mhlFiles[0].toStdString();
    EXPECT_EQ(HistoryStore(historyDir).load().at(0).cardName, QStringLiteral("B007"));
    ASSERT_SOON(shown("resultView"));
    EXPECT_EQ(h->text("cardNameText"), QStringLiteral("B007"));

    // The report overlay over the result page: Return does not end the result beneath it.
    qputenv("ZELK_REPORT_PATH", dir.filePath("report.pdf").toUtf8());
    m.cardHistory()->exportReport(QStringLiteral("Film"), QList<QUuid>{record.id});
    ASSERT_SOON(m.openModals().contains(QStringLiteral("reportOverlay")));
    h->key(Qt::Key_Return);
    waitFor([] { return false; }, 200);
    EXPECT_TRUE(m.runs()->hasRun());
    ASSERT_SOON(!m.modalOpen()) << m.openModals().join(',').toStdString();
    qunsetenv("ZELK_REPORT_PATH");
    EXPECT_TRUE(QFileInfo(dir.filePath("report.pdf")).size() > 0);
    ASSERT_SOON(!shown("reportOverlay"));

    // The project page's sheets and menus: its back shortcut waits under them.
    h->click("doneButton");
    ASSERT_SOON(shown("projectView"));
    ASSERT_SOON(h->find("page")->property("opacity").toDouble() == 1.0);
    h->click("shareButton");
    ASSERT_SOON(m.topModal() == QStringLiteral("shareSheet"));
    h->key(Qt::Key_BracketLeft, Qt::ControlModifier);
    waitFor([] { return false; }, 200);
    EXPECT_EQ(m.currentScreen(), Screen::project(QStringLiteral("Film")));
    saveSettled("real-share-sheet-modal");
    h->click(shown("shareDoneButton"));
    ASSERT_SOON(!m.modalOpen()) << m.openModals().join(',').toStdString();

    h->rightClick("localRowMenuArea");
    ASSERT_SOON(shown("deleteRecordItem"));
    EXPECT_EQ(m.topModal(), QStringLiteral("recordMenu"));
    h->click(shown("deleteRecordItem"));
    ASSERT_SOON(m.topModal() == QStringLiteral("deleteConfirm"));
    h->key(Qt::Key_Escape);
    ASSERT_SOON(!m.modalOpen()) << m.openModals().join(',').toStdString();
    EXPECT_EQ(m.cardHistory()->records().size(), 1u);
    expectNoWarnings("project page");
}

namespace {
// Calls back on a view's signals, by their names.
class Relay : public QObject {
    Q_OBJECT
public:
    std::function<void(QQuickItem *)> onItem;
    std::function<void()> onLoaded;
public Q_SLOTS:
    void itemAdded(int, QQuickItem *item) { onItem(item); }
    void loaded() { onLoaded(); }

public:
    // Runs onLoaded ahead of everything already queued: before the next turn's calls.
    void soon() { QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority); }
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        onLoaded();
        return true;
    }
};
QQuickItem *anyIn(QQuickItem *within, const QString &name)
{
    if (within->objectName() == name)
        return within;
    for (QQuickItem *child : within->childItems())
        if (QQuickItem *found = anyIn(child, name))
            return found;
    return nullptr;
}
} // namespace

// Home is left for the set-up page as soon as a new project tile is made, its picture taken at
// once: the tile's late sizing goes with its page, with no error.
TEST_F(RealScreensTest, LeavingHomeAsAProjectTileIsMadeRaisesNoError)
{
    AppModel &m = *model;
    ASSERT_SOON(shown("homeView"));
    auto *grid = qobject_cast<QQuickItem *>(h->find(QStringLiteral("projectGrid")));
    QObject *pageArea = h->find(QStringLiteral("pageArea"));
    ASSERT_TRUE(grid && pageArea);
    QQuickItem *repeater = nullptr;
    for (QQuickItem *child : grid->childItems())
        if (QByteArray(child->metaObject()->className()).contains("Repeater"))
            repeater = child;
    ASSERT_TRUE(repeater);
    expectNoWarnings("home");

    Relay relay;
    int made = 0;
    bool left = false;
    // The slot may come made with its tile, in the turn the tile was loaded.
    relay.onItem = [&](QQuickItem *slot) {
        QQuickItem *loader = anyIn(slot, QStringLiteral("projectTileLoader"));
        if (!loader)
            return;
        ++made;
        if (loader->property("status").toInt() == 1)   // Loader.Ready
            relay.soon();
        else
            QObject::connect(loader, SIGNAL(loaded()), &relay, SLOT(loaded()));
    };
    relay.onLoaded = [&] {
        if (left)
            return;
        left = true;
        m.projects()->chooseProject(QStringLiteral("Film"), {});
        QMetaObject::invokeMethod(pageArea, "switchNow");
    };
    ASSERT_TRUE(bool(QObject::connect(repeater, SIGNAL(itemAdded(int,QQuickItem*)), &relay, SLOT(itemAdded(int,QQuickItem*)))));

    CardRecord record;
    record.id = QUuid::createUuid();
    record.projectName = QStringLiteral("Film");
    record.cardName = QStringLiteral("A001");
    record.sourcePath = dir.filePath("cards/A001");
    record.destinations = {dir.filePath("driveA/A001")};
    record.start = QDateTime::currentDateTime();
    record.end = record.start.addSecs(60);
    FileRecord file;
    file.relPath = QStringLiteral("C0001.MXF");
    file.status = FileStatus::verified;
    record.files.push_back(file);
    m.cardHistory()->changeHistory([&](std::vector<CardRecord> &list) { list.push_back(record); });

    ASSERT_SOON(left) << made << " tiles watched; projects: " << m.projects()->summaries().size();
    EXPECT_EQ(made, 1);
    ASSERT_SOON(shown("setupView"));
    waitFor([] { return false; }, 300);
    expectNoWarnings("leaving home");
    saveSettled("real-home-left-for-setup");
}

#include "RealScreensTest.moc"

// What the set-up, the home page and a hand-over show follows the model as soon as it changes,
// without a tick of the page: the "续拷" badge when a drive holding the card's folder is added,
// the tile's path when the project changes, the free space, a deleted backup folder, the
// greeting's hour; and a card handed over on home opens the set-up with it.
TEST_F(RealScreensTest, ShownValuesFollowTheModelAtOnceAndAHandedInCardShowsWhereItWent)
{
    AppModel &m = *model;
    const QString card = folder("cards/A001");
    writeFile(card + "/DCIM/C0001.MP4", randomBytes(5000, 3));
    m.settings()->setBackupFolderStructureName(QStringLiteral("projectDate"));
    m.projects()->chooseProject(QStringLiteral("Film"), {});
    ASSERT_SOON(shown("setupView"));
    m.sources()->addSource(QUrl::fromLocalFile(card));
    const QString id = m.sources()->items().at(0).id.toString(QUuid::WithoutBraces);
    ASSERT_SOON(shown("sourceCard0"));
    const auto tileText = [&](const char *name) {
        QQuickItem *item = findIn(shown("sourceCard0"), name);
        return item ? item->property("text").toString() : QString();
    };
    const QString filmPath = m.runs()->sourceRelativePath(id, QDateTime::currentDateTime());
    ASSERT_TRUE(filmPath.startsWith("Film/")) << filmPath.toStdString();
    EXPECT_SOON(tileText("sourceRelativePath") == filmPath);

    // A drive without the folder, then one that holds it from an earlier copy.
    m.sources()->addDestination(QUrl::fromLocalFile(folder("driveA")));
    folder("driveB/" + filmPath);
    ASSERT_SOON(shown("destRow0"));
    EXPECT_FALSE(findIn(shown("sourceCard0"), "resumeBadge"));
    m.sources()->addDestination(QUrl::fromLocalFile(dir.filePath("driveB")));
    EXPECT_SOON(findIn(shown("sourceCard0"), "resumeBadge"));
    saveSettled("live-resume-badge");

    // Another project: the tile's path is the new project's, and its folder is on no drive.
    m.settings()->setProjectName(QStringLiteral("Night"));
    EXPECT_SOON(tileText("sourceRelativePath").startsWith("Night/"));
    EXPECT_SOON(!findIn(shown("sourceCard0"), "resumeBadge"));

    // The room on the drives changes with nothing to announce it.
    const auto freeText = [&] {
        QQuickItem *row = shown("destRow0");
        QQuickItem *free = row ? findIn(row, "destFree") : nullptr;
        return free ? free->property("text").toString() : QString();
    };
    EXPECT_SOON(freeText() == QStringLiteral("1.10 TB"));
    const QString before = freeText();
    volumes->free = int64_t(804) * 1000 * 1000;
    EXPECT_SOON(freeText() == QStringLiteral("804.00 MB")) << before.toStdString() << " → " << freeText().toStdString();

    // The first drive's folder is deleted while the drive stays: it is no backup any more.
    ASSERT_TRUE(QDir(dir.filePath("driveA")).removeRecursively());
    EXPECT_SOON(m.sources()->destinations().size() == 1);
    EXPECT_SOON(all("destRow0").size() == 1 && all("destRow1").isEmpty());
    saveSettled("live-folder-gone");
    expectNoWarnings("set-up");

    // The greeting follows the hour.
    auto *greeting = m.property("greeting").value<Greeting *>();
    ASSERT_NE(greeting, nullptr);
    QDateTime now = QDateTime::currentDateTime();
    now.setTime(QTime(10, 30));
    greeting->setClock([&] { return now; }, 50);
    m.setScreen(Screen::home());
    ASSERT_SOON(shown("greetingTitle"));
    EXPECT_SOON(h->text("greetingTitle") == QStringLiteral("早上好，小林"));
    now.setTime(QTime(14, 0));
    EXPECT_SOON(h->text("greetingTitle") == QStringLiteral("下午好，小林"));
    saveSettled("live-greeting");

    // A card handed over while home shows: the set-up opens with it, for the current project.
    const QString handed = folder("cards/B001");
    writeFile(handed + "/DCIM/C0001.MP4", randomBytes(3000, 4));
    m.handInSources({QUrl::fromLocalFile(handed)});
    ASSERT_SOON(shown("setupView"));
    EXPECT_EQ(m.settings()->projectName(), QStringLiteral("Night"));
    const auto tileOf = [&](const QString &name) {
        for (QQuickItem *field : all("rollField"))
            if (field->property("text").toString() == name)
                return true;
        return false;
    };
    EXPECT_SOON(tileOf(QStringLiteral("B001")));
    saveSettled("live-handed-in");

    // From a project's page it opens for that project; during a run it waits in the list.
    m.setScreen(Screen::project(QStringLiteral("Film")));
    ASSERT_SOON(shown("projectView"));
    const QString third = folder("cards/C001");
    writeFile(third + "/DCIM/C0001.MP4", randomBytes(3000, 5));
    m.handInSources({QUrl::fromLocalFile(third)});
    ASSERT_SOON(shown("setupView"));
    EXPECT_EQ(m.settings()->projectName(), QStringLiteral("Film"));
    expectNoWarnings("handed in");
}
