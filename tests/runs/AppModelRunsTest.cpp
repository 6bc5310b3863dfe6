#include "model/AppModel.h"
#include "history/CardHistory.h"
#include "projects/ProjectBook.h"
#include "runs/Runs.h"
#include "setup/Sources.h"
#include "backups/Backups.h"
#include "history/HistoryModel.h"
#include "platform/MainThread.h"
#include "settings/CopySettings.h"

#include "AccountServer.h"
#include "ExternalTools.h"
#include "GatedMount.h"
#include "HandClock.h"
#include "HistoryStore.h"
#include "LoopVolume.h"
#include "OffloadEngineTester.h"
#include "PluggedVolumes.h"
#include "MainThreadWatch.h"
#include "MediaTools.h"
#include "NotificationStandIn.h"
#include "PrivateBus.h"
#include "QmlHarness.h"
#include "ViewRest.h"
#include "SessionBus.h"
#include "DriveGuard.h"
#include "TestFiles.h"
#include "UpdaterStandIn.h"
#include "Verdicts.h"
#include "WaitFor.h"
#include "account/AuthStore.h"
#include "account/CloudSync.h"
#include "platform/CompletionNotifications.h"
#include "platform/Ejector.h"
#include "platform/MountMonitor.h"
#include "platform/SettingsStore.h"
#include "proxies/ProxyBatches.h"
#include "quit/QuitController.h"
#include "runs/CopyFlow.h"
#include "runs/RunView.h"
#include "platform/VolumeProvider.h"
#include "setup/AutoStart.h"
#include "setup/SetupRules.h"

#include <QAbstractItemModel>
#include <QDBusConnectionInterface>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

using Status = CardRunState::Status;
using Phase = OffloadEngine::Phase;

// None unless a test plugs a card in; listed on the window's thread unless a test says otherwise.
struct NoVolumes : PluggedVolumes {
    NoVolumes() : PluggedVolumes(false) {}
};

// Card walks that answer at once, except for the folders held back.
struct Scans {
    std::mutex lock;
    QSet<QString> held;
    CardScanner::ScanFunction function()
    {
        return [this](const QString &path, const IsScanCancelled &cancelled) {
            for (;;) {
                {
                    std::lock_guard g(lock);
                    if (!held.contains(path))
                        break;
                }
                if (cancelled())
                    break;
                QThread::msleep(1);
            }
            return CardScan{};
        };
    }
};

// A card's engine the test drives: each run waits until the test lets it end with a record or
// an error, and sends the snapshots the test hands it meanwhile.
struct Script {
    std::mutex lock;
    std::condition_variable wake;
    QStringList started;                                   // card names, in start order
    std::map<QString, std::optional<Result<CardRecord>>> endings;
    std::map<QString, std::vector<OffloadEngine::Progress>> snapshots;
    std::map<QString, OffloadOptions> options;                       // what each card's engine was given
    std::map<QString, std::optional<QString>> subpaths;              // the folder each card's copy went below
    std::map<QString, OffloadEngine::ProgressCallback> callbacks;   // each engine's, kept past its end
    std::atomic<int> cancels{0};

    void end(const QString &card, Result<CardRecord> outcome)
    {
        std::lock_guard g(lock);
        endings[card] = std::move(outcome);
        wake.notify_all();
    }
    void send(const QString &card, OffloadEngine::Progress p)
    {
        std::lock_guard g(lock);
        snapshots[card].push_back(p);
        wake.notify_all();
    }
    QStringList startedCards()
    {
        std::lock_guard g(lock);
        return started;
    }
};

struct ScriptedEngine : Runs::CardEngine {
    Script &script;
    bool cancelled = false;
    explicit ScriptedEngine(Script &s) : script(s) {}
    Result<CardRecord> run(const SourceSpec &source, const QStringList &, const QString &, const OffloadOptions &options,
                           OffloadEngine::ProgressCallback progress) override
    {
        std::unique_lock g(script.lock);
        script.started << source.cardName;
        script.options.insert_or_assign(source.cardName, options);
        script.subpaths.insert_or_assign(source.cardName, source.subpath);
        script.callbacks[source.cardName] = progress;
        for (;;) {
            auto &queue = script.snapshots[source.cardName];
            while (!queue.empty()) {
                auto p = queue.front();
                queue.erase(queue.begin());
                g.unlock();
                progress(p);
                g.lock();
            }
            if (cancelled)
                return OffloadError::cancelled();
            if (auto &e = script.endings[source.cardName])
                return *e;
            script.wake.wait(g);
        }
    }
    void cancel() override
    {
        std::lock_guard g(script.lock);
        cancelled = true;
        ++script.cancels;
        script.wake.notify_all();
    }
};

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    // What the model writes into or reads from is made before it, so that it outlives the model.
    Scans scans;
    std::shared_ptr<NoVolumes> volumes = std::make_shared<NoVolumes>();
    std::unique_ptr<AuthStore> auth;
    UpdateOffer *updater = nullptr;   // the model's, made before it
    int autoStartDelay = AutoStart::kDelayMs;   // an inserted card's countdown, as it starts
    bool realScans = false;
    bool realAnalysis = false;
    QStringList sounds;   // the event sounds the model played
    QString historyDir = dir.filePath("history");
    std::unique_ptr<AppModel> model;

    // The model ends first: its walks and engines stop before anything they write into goes.
    ~Fixture() { model.reset(); }

    QString folder(const QString &name) const
    {
        QDir().mkpath(dir.filePath(name));
        return dir.filePath(name);
    }
    AppModel &start(const QStringList &arguments = {QStringLiteral("zelk")},
                    const std::optional<QString> &testAction = std::nullopt)
    {
        if (!settings)
            settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("ZELK/ZELK.json")));
        model.reset();
        model = std::make_unique<AppModel>(auth.get(), std::make_shared<HistoryStore>(historyDir), settings.get(), updater,
                                           AppServices{volumes, new MountMonitor, std::nullopt,
                                                       [this] { return autoStartDelay; }});
        if (!realScans)
            model->sources()->setCardScanFunction(scans.function());
        model->runs()->setSoundPlayer([this](const char *id) { sounds << id; });
        if (!realAnalysis)
            model->runs()->setCardAnalysis([](CardRecord &, const QString &) {});
        model->start(arguments, testAction);
        EXPECT_TRUE(waitFor([&] { return model->isStarted(); }));
        return *model;
    }
    // Signed in to the server with a confirmed account, before start().
    bool signIn(AccountServer &server)
    {
        if (!server.start() || !server.addUser("dit@example.com", "DIT", "password1"))
            return false;
        qputenv("ZELK_SERVER", server.base().toString().toUtf8());
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("ZELK/ZELK.json")));
        auth = std::make_unique<AuthStore>(*settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(0); });
        bool done = false, ok = false;
        auth->login("dit@example.com", "password1", [&](std::optional<AuthError> e) {
            ok = !e;
            done = true;
        });
        return waitFor([&] { return done; }) && ok && auth->confirmedAccountID();
    }
    // The cards added and the engine run by `script`, copying to "backup" for the project
    // "Film"; false unless the run may start.
    bool readyToCopy(Script &script, const QStringList &cards)
    {
        model->runs()->setEngineFactory([&script] { return std::make_shared<ScriptedEngine>(script); });
        addCards(cards);
        model->sources()->addDestination(QUrl::fromLocalFile(folder("backup")));
        model->settings()->setProjectName(QStringLiteral("Film"));
        return waitFor([&] { return !model->runs()->startBlocker(QDateTime::currentDateTime()); });
    }
    // Cards named as given, each in its own folder with one small file, scanned.
    void addCards(const QStringList &names)
    {
        for (const QString &n : names) {
            const QString at = folder("cards/" + n);
            writeFile(at + "/DCIM/C0001.MP4", randomBytes(3000, n.size()));
            model->sources()->addSource(QUrl::fromLocalFile(at));
        }
        waitFor([&] {
            for (const SourceItem &s : model->sources()->items())
                if (!model->sources()->cardScans().contains(s.url.toLocalFile()) && !scans.held.contains(s.url.toLocalFile()))
                    return false;
            return true;
        });
    }
};

OffloadEngine::Progress snapshot(Phase phase, int64_t total, int64_t done, double elapsed, int64_t sequence = 1,
                                 int64_t files = 10)
{
    OffloadEngine::Progress p;
    p.phase = phase;
    p.totalWork = total;
    p.doneWork = done;
    p.totalBytes = total / 2;
    p.fileCount = files;
    p.activeElapsed = elapsed;
    p.sequence = sequence;
    return p;
}

// Starts the run once nothing holds it back; fails with the alert unless the run began.
testing::AssertionResult startRun(AppModel &m)
{
    if (!waitFor([&] { return !m.runs()->startBlocker(QDateTime::currentDateTime()); }))
        return testing::AssertionFailure() << "the start stayed blocked: "
                                           << m.runs()->startBlocker(QDateTime::currentDateTime())->toStdString();
    m.runs()->start();
    if (!waitFor([&] { return m.runs()->run().has_value(); }))
        return testing::AssertionFailure() << "no run began: " << m.alert().toStdString();
    return testing::AssertionSuccess();
}

// Cancels the run and waits for its end.
testing::AssertionResult cancelRun(AppModel &m)
{
    m.runs()->cancel();
    if (!waitFor([&] { return m.runs()->run()->finished; }))
        return testing::AssertionFailure() << "the cancelled run never finished";
    return testing::AssertionSuccess();
}

// The plugged volumes changed while no listing off the window's thread reads them, then listed
// as a mount is.
void replug(AppModel &m, const std::function<void()> &change, bool allowAutoStart = true)
{
    ASSERT_TRUE(waitFor([&] { return !m.sources()->listingVolumes(); }));
    change();
    m.sources()->requestVolumes(allowAutoStart);
    ASSERT_TRUE(waitFor([&] { return !m.sources()->listingVolumes(); }));
}

// Until what was queued to the object or handed to the main thread before now has had its turn
// there: answers handed over wait in a line of their own, which may take more than one turn.
bool queueDone(QObject *object)
{
    const auto done = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(object, [done] { MainThread::post([done] { *done = true; }); }, Qt::QueuedConnection);
    return waitFor([&] { return *done; });
}

CardRunState card(Status status, std::optional<int64_t> estimate = std::nullopt,
                  OffloadEngine::Progress p = OffloadEngine::Progress{})
{
    CardRunState c;
    c.status = status;
    c.estimatedBytes = estimate;
    c.progress = p;
    return c;
}

// The record of a card whose one file was verified, as the run hands it over.
CardRecord verified(const QString &name)
{
    CardRecord r;
    r.id = QUuid::createUuid();
    r.cardName = name;
    r.projectName = QStringLiteral("Film");
    r.start = r.end = QDateTime::currentDateTimeUtc();
    r.destinations = {"/backup/" + name};
    r.mhlFiles = {"/backup/" + name + "/" + name + ".mhl"};
    FileRecord file;
    file.relPath = QStringLiteral("DCIM/C0001.MP4");
    file.status = FileStatus::verified;
    r.files.push_back(file);
    return r;
}

} // namespace

TEST(RunFigures, FractionWeighsUnscannedCardsByTheirEstimateOrTheKnownMean)
{
    RunState r;
    r.passes = 2;
    r.cards = {card(Status::running, std::nullopt, snapshot(Phase::copying, 1000, 500, 5)), card(Status::queued, 300)};
    EXPECT_DOUBLE_EQ(r.fraction(), 500.0 / 1600);
    r.cards.push_back(card(Status::queued));
    EXPECT_DOUBLE_EQ(r.fraction(), 500.0 / 2400);
    EXPECT_EQ(r.totalBytes(), 500 + 300);
}

TEST(RunFigures, RunEtaPutsQueuedCardsOnTheLaneThatFreesFirst)
{
    RunState r;
    r.parallelism = 2;
    r.passes = 2;
    // Remaining 100 s at 60/s and 40 s at 40/s: mean speed 50.
    r.cards = {card(Status::running, {}, snapshot(Phase::copying, 6000 + 600, 600, 10)),
               card(Status::running, {}, snapshot(Phase::copying, 1600 + 400, 400, 10)),
               card(Status::queued, 1000), card(Status::queued, 500), card(Status::queued, 250)};
    ASSERT_TRUE(r.cards[0].eta());
    EXPECT_DOUBLE_EQ(*r.cards[0].eta(), 100);
    EXPECT_DOUBLE_EQ(*r.cards[1].eta(), 40);
    ASSERT_TRUE(r.eta());
    EXPECT_DOUBLE_EQ(*r.eta(), 110);
    EXPECT_DOUBLE_EQ(r.speed(), 100);

    r.cards.push_back(card(Status::queued));   // no estimate
    EXPECT_FALSE(r.eta());
    r.cards.pop_back();
    r.cancelling = true;
    EXPECT_FALSE(r.eta());
}

TEST(RunFigures, EdgeCasesOfCardsAndRuns)
{
    const CardRunState early = card(Status::running, {}, snapshot(Phase::copying, 1000, 100, 0.8));
    EXPECT_EQ(early.speed(), 0);
    EXPECT_FALSE(early.eta());
    RunState r;
    r.cards = {early};
    EXPECT_FALSE(r.eta());

    const CardRunState paused = card(Status::running, {}, snapshot(Phase::paused, 1000, 500, 5));
    EXPECT_EQ(paused.stage(), "断开等待中…");
    EXPECT_EQ(paused.speed(), 0);
    EXPECT_FALSE(paused.eta());

    r.cards = {card(Status::analyzing), card(Status::analyzing)};
    ASSERT_TRUE(r.eta());
    EXPECT_EQ(*r.eta(), 0);

    CardRunState filed = card(Status::completed);
    filed.record = CardRecord{};
    EXPECT_EQ(filed.fraction(), 1);
    r.cards = {filed, filed};
    EXPECT_TRUE(r.allGood());
    r.cards.push_back(card(Status::cancelled));
    EXPECT_FALSE(r.allGood());
    EXPECT_TRUE(RunState{}.allGood());

    const std::vector<std::pair<CardRunState, const char *>> stages = {
        {card(Status::queued), "排队中"},
        {card(Status::running, {}, snapshot(Phase::scanning, 0, 0, 0)), "扫描素材卡…"},
        {card(Status::running, {}, snapshot(Phase::copying, 1, 0, 0)), "拷贝并校验"},
        {card(Status::running, {}, snapshot(Phase::finishing, 1, 1, 0)), "写入哈希清单…"},
        {card(Status::analyzing), "分析素材信息…"},
        {card(Status::completed), "已完成 ✓"},
        {card(Status::failed), "未通过"},
        {card(Status::cancelled), "已取消"},
    };
    for (const auto &[c, text] : stages)
        EXPECT_EQ(c.stage(), QString::fromUtf8(text));
}

TEST(AppModelRuns, StartBlockerGivesTheFirstReasonInOrder)
{
    // An updater that installs nothing until the test says so.
    UpdaterStandIn updater;
    Fixture f;
    f.updater = &updater;
    AppModel &m = f.start();
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(m.runs()->startBlocker(now), "请添加源素材卡");
    f.addCards({"A001", "B001"});
    EXPECT_EQ(m.runs()->startBlocker(now), "请添加备份目的地");
    m.sources()->addDestination(QUrl::fromLocalFile(f.folder("backup")));
    m.settings()->setProjectName(QStringLiteral("   "));
    EXPECT_EQ(m.runs()->startBlocker(now), "请填写项目名称");
    m.settings()->setProjectName(QStringLiteral("Film"));
    EXPECT_EQ(m.runs()->startBlocker(now), std::nullopt);
    EXPECT_EQ(m.runs()->startBlockerText(), "");

    const std::vector<SourceItem> named = m.sources()->items();
    const std::vector<std::pair<QStringList, const char *>> cases = {
        {{"\t", "B001"}, "素材卡文件夹名不能为空"},
        {{"A001", "a001"}, "多张卡的备份文件夹不能相同"},
        {{QString::fromUtf8("Ä001"), QString::fromUtf8("A\u0308001")}, "多张卡的备份文件夹不能相同"},
        {{"A001", "B001"}, nullptr},
    };
    for (const auto &[names, text] : cases) {
        std::vector<SourceItem> renamed = named;
        renamed[0].cardName = names[0];
        renamed[1].cardName = names[1];
        m.sources()->setSources(renamed);
        EXPECT_EQ(m.runs()->startBlocker(now), text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt)
            << names.join(',').toStdString();
    }

    // A card added a moment ago, still being walked.
    {
        std::lock_guard g(f.scans.lock);
        f.scans.held << f.dir.filePath("cards/C001");
    }
    f.addCards({"C001"});
    EXPECT_EQ(m.runs()->startBlocker(now), "正在识别素材卡…");
    {
        std::lock_guard g(f.scans.lock);
        f.scans.held.clear();
    }
    EXPECT_TRUE(waitFor([&] { return !m.runs()->startBlocker(now); }));

    // Every other condition it reads announces it again: an update being installed, a change
    // of the book, a new day.
    QSignalSpy announced(m.runs(), &Runs::startBlockerChanged);
    updater.setWorking(true);
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(m.runs()->startBlockerText(), "正在更新 ZELK");
    updater.setWorking(false);
    EXPECT_EQ(announced.count(), 2);
    EXPECT_EQ(m.runs()->startBlockerText(), "");

    ASSERT_TRUE(m.projects()->ensureProject(QStringLiteral("Other")));
    EXPECT_EQ(announced.count(), 3);

    HandClock clock(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 30)));
    m.runs()->setClock(clock);
    m.runs()->noteTheDate();
    const int before = int(announced.count());
    clock.advance(20);
    m.runs()->noteTheDate();
    EXPECT_EQ(announced.count(), before);
    clock.advance(20);   // past midnight
    m.runs()->noteTheDate();
    EXPECT_EQ(announced.count(), before + 1);
}

TEST(AppModelRuns, StartCopiesEveryCardToBothDestinationsAndFilesTheRecords)
{
    Fixture f;
    AppModel &m = f.start();
    const QString card = f.folder("cards/A001");
    writeFile(card + "/DCIM/100/C0001.MP4", randomBytes(300000, 1));
    writeFile(card + "/DCIM/100/C0002.MP4", randomBytes(70000, 2));
    writeFile(card + "/PRIVATE/M4ROOT/STATUS.BIN", randomBytes(512, 3));
    m.sources()->addSource(QUrl::fromLocalFile(card));
    const QString a = f.folder("driveA"), b = f.folder("driveB");
    m.sources()->addDestination(QUrl::fromLocalFile(a));
    m.sources()->addDestination(QUrl::fromLocalFile(b));
    m.settings()->setProjectName(QStringLiteral("Film"));
    m.settings()->setSimultaneousCards(3);
    ASSERT_TRUE(waitFor([&] { return !m.runs()->startBlocker(QDateTime::currentDateTime()); }));

    ASSERT_TRUE(startRun(m));
    EXPECT_EQ(m.runs()->run()->parallelism, 1);
    EXPECT_EQ(m.runs()->run()->passes, 2);
    ASSERT_EQ(m.runs()->run()->backupDisks.size(), 1u);   // both folders on one file system
    EXPECT_EQ(m.runs()->run()->backupDisks[0].destinations, (std::vector<QString>{a, b}));
    EXPECT_EQ(m.runs()->copyingPaths().size(), 3);
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->finished && !m.cardHistory()->savePending(); }));

    const RunState &r = *m.runs()->run();
    ASSERT_EQ(r.cards.size(), 1u);
    EXPECT_EQ(r.cards[0].status, Status::completed) << r.errors().join('\n').toStdString();
    EXPECT_EQ(r.cards[0].stage(), "已完成 ✓");
    EXPECT_TRUE(r.allGood());
    EXPECT_EQ(r.fraction(), 1);
    EXPECT_EQ(r.totalBytes(), 300000 + 70000 + 512);
    EXPECT_TRUE(m.runs()->copyingPaths().isEmpty());

    // The views read the same run: one row, changed in place.
    auto *view = m.runs()->property("run").value<QObject *>();
    ASSERT_TRUE(view);
    auto *rows = qobject_cast<QAbstractItemModel *>(view->property("cards").value<QObject *>());
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rowCount(), 1);
    const auto role = [&](const char *name) { return rows->roleNames().key(name); };
    EXPECT_EQ(rows->index(0, 0).data(role("status")).toString(), "completed");
    EXPECT_EQ(rows->index(0, 0).data(role("stage")).toString(), "已完成 ✓");
    EXPECT_EQ(view->property("fraction").toDouble(), 1);
    EXPECT_TRUE(view->property("finished").toBool());

    // Filed and saved: the store read afresh holds the record.
    ASSERT_EQ(m.cardHistory()->records().size(), 1u);
    const CardRecord &rec = m.cardHistory()->records()[0];
    EXPECT_TRUE(rec.success());
    EXPECT_EQ(rec.projectName, "Film");
    EXPECT_EQ(rec.files.size(), 3u);
    const auto stored = HistoryStore(f.dir.filePath("history")).load();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.at(0).id, rec.id);

    // Every copy matches its source by an independent xxHash64.
    ASSERT_EQ(rec.destinations.size(), 2);
    for (const QString &backup : rec.destinations) {
        QDirIterator it(card, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString src = it.next();
            const QString copy = backup + "/" + QDir(card).relativeFilePath(src);
            EXPECT_EQ(xxhsum(copy), xxhsum(src)) << copy.toStdString();
        }
    }
    // The project remembers the copy for the next card.
    ASSERT_TRUE(m.runs()->mostRecentCopy());
    EXPECT_EQ(m.runs()->mostRecentCopy()->first, "Film");
}

// The end of a card hands its record to the result screen and the history by pointer, its
// copy for the run made by the analysis worker: both must be the whole record.
TEST(AppModelRuns, ACardOfManyFilesReachesTheResultScreenAndTheHistoryWhole)
{
    Fixture f;
    AppModel &m = f.start();
    // Every clip gets a thumbnail: the result screen's strip shows the first six.
    m.runs()->setCardAnalysis([](CardRecord &r, const QString &) {
        for (FileRecord &file : r.files)
            if (file.relPath.endsWith(".MP4")) {
                ClipInfo clip;
                clip.thumbnail = QFileInfo(file.relPath).baseName() + ".jpg";
                file.clip = clip;
            }
    });
    const QString card = f.folder("cards/A001");
    constexpr int kPlain = 1500, kClips = 8;
    for (int i = 0; i < kPlain; ++i)
        writeFile(card + QString("/A/F%1.BIN").arg(i, 4, 10, QChar('0')), randomBytes(64, quint64(i) + 1));
    for (int i = 1; i <= kClips; ++i)
        writeFile(card + QString("/CLIP/C%1.MP4").arg(i, 4, 10, QChar('0')), randomBytes(300, quint64(i) + 9000));
    m.sources()->addSource(QUrl::fromLocalFile(card));
    m.sources()->addDestination(QUrl::fromLocalFile(f.folder("driveA")));
    m.settings()->setProjectName(QStringLiteral("Film"));
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->finished && !m.cardHistory()->savePending(); }, 60000));
    ASSERT_TRUE(m.runs()->run()->allGood()) << m.runs()->run()->errors().join('\n').toStdString();

    // The run's record, the history's and the one read afresh from disk hold every file alike,
    // each hash as xxhsum reads the copy on the drive.
    const CardRecord &shown = *m.runs()->run()->cards[0].record;
    ASSERT_EQ(m.cardHistory()->records().size(), 1u);
    const auto stored = HistoryStore(f.historyDir).load();
    ASSERT_EQ(stored.size(), 1u);
    const QString backup = m.cardHistory()->records()[0].destinations.value(0);
    QStringList copies;
    for (const FileRecord &file : shown.files)
        copies << backup + "/" + file.relPath;
    QHash<QString, QString> digests;
    for (const QString &line : toolOutput("xxhsum", QStringList{"-H64"} + copies).split('\n', Qt::SkipEmptyParts))
        digests.insert(line.section("  ", 1), line.section("  ", 0, 0));
    ASSERT_EQ(shown.files.size(), size_t(kPlain + kClips));
    for (const CardRecord *r : {&m.cardHistory()->records()[0], &stored[0]}) {
        ASSERT_EQ(r->id, shown.id);
        ASSERT_EQ(r->files.size(), shown.files.size());
        for (size_t i = 0; i < shown.files.size(); ++i) {
            const FileRecord &a = shown.files[i], &b = r->files[i];
            ASSERT_EQ(a.relPath, b.relPath);
            ASSERT_EQ(a.hash, b.hash) << a.relPath.toStdString();
            ASSERT_EQ(a.hash, digests.value(backup + "/" + a.relPath)) << a.relPath.toStdString();
            ASSERT_EQ(a.clip.has_value(), b.clip.has_value());
            if (a.clip) {
                ASSERT_EQ(a.clip->thumbnail, b.clip->thumbnail);
            }
        }
    }
    // A copy of the run shares the record rather than copying its files.
    const RunState copy = *m.runs()->run();
    EXPECT_EQ(&*copy.cards[0].record, &shown);

    // The result screen and the history row list what they show of it, not every file: the
    // first six other files and the clips up to the sixth thumbnail, with the count of all.
    QStringList listed;
    for (int i = 0; i < 6; ++i)
        listed << QString("A/F%1.BIN").arg(i, 4, 10, QChar('0'));
    for (int i = 1; i <= 6; ++i)
        listed << QString("CLIP/C%1.MP4").arg(i, 4, 10, QChar('0'));
    const auto relPaths = [](const QVariantMap &record) {
        QStringList out;
        for (const QVariant &file : record.value("files").toList())
            out << file.toMap().value("relPath").toString();
        return out;
    };
    const QVariantList results = m.runs()->runObject()->property("results").toList();
    ASSERT_EQ(results.size(), 1);
    HistoryModel &rows = *m.cardHistory()->rows();
    const QVariantMap row = rows.data(rows.index(0), HistoryModel::RecordRole).toMap();
    for (const QVariantMap &record : {results[0].toMap(), row}) {
        EXPECT_EQ(relPaths(record), listed);
        EXPECT_EQ(record.value("fileCount").toLongLong(), kPlain + kClips);
        EXPECT_TRUE(record.value("saved").toBool());
        EXPECT_TRUE(record.value("success").toBool());
        EXPECT_TRUE(record.value("failedFiles").toList().isEmpty());
    }
}

// Every core spins until the test ends: the copy and the model's thread run on a loaded machine.
struct Load {
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    Load()
    {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            spinners.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!stop.load(std::memory_order_relaxed))
                    x = x + 1;
            });
    }
    ~Load()
    {
        stop = true;
        for (std::thread &t : spinners)
            t.join();
    }
};

// Files below a backup folder that are published (no partials).
int publishedFiles(const QString &backup)
{
    int n = 0;
    QDirIterator it(backup, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (!it.next().endsWith(OffloadEngine::partialSuffix) && !it.filePath().endsWith(".mhl"))
            ++n;
    return n;
}

// A confirmed quit in the middle of a copy on a loaded machine: the real engine stops, nothing
// is filed, the question goes, and the program may end once the card has stopped.
TEST(AppModelRuns, AConfirmedQuitCancelsTheCopyUnderLoadAndFilesNothing)
{
    Fixture f;
    AppModel &m = f.start();
    const QString card = f.folder("cards/A001");
    // Several groups of files, each proven and published whole.
    constexpr int kFiles = 640;
    for (int i = 0; i < kFiles; ++i)
        writeFile(card + QString("/CLIP/C%1.MP4").arg(i, 4, 10, QChar('0')), randomBytes(128 * 1024, quint64(i) + 1));
    m.sources()->addSource(QUrl::fromLocalFile(card));
    m.sources()->addDestination(QUrl::fromLocalFile(f.folder("driveA")));
    m.settings()->setProjectName(QStringLiteral("Film"));
    ASSERT_TRUE(waitFor([&] { return !m.runs()->startBlocker(QDateTime::currentDateTime()); }));
    QuitController &quit = *m.quitCheck();
    quit.setWindowShown(true);
    bool approved = false;
    QObject::connect(&quit, &QuitController::quitApproved, [&] { approved = true; });

    Load load;
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->fraction() >= 0.4 || m.runs()->run()->finished; }, 120000));
    ASSERT_FALSE(m.runs()->run()->finished) << "the copy ended before the quit";
    const double shownAtClick = m.runs()->run()->fraction();
    ASSERT_EQ(quit.request(), QuitController::Answer::cancel);
    ASSERT_TRUE(quit.asking());
    const QString backup = f.dir.filePath("driveA/Film/A001");
    quit.cancelAndQuit();
    const int publishedAtClick = publishedFiles(backup);
    EXPECT_FALSE(quit.asking());

    ASSERT_TRUE(waitFor([&] { return approved; }, 120000));
    const RunState &run = *m.runs()->run();
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.cards[0].status, Status::cancelled) << run.errors().join('\n').toStdString();
    EXPECT_FALSE(run.cards[0].record);
    EXPECT_TRUE(m.cardHistory()->records().empty());
    EXPECT_TRUE(HistoryStore(f.historyDir).load().empty());
    // At most the group being published when the click came follows it, never the rest.
    EXPECT_LT(publishedFiles(backup), kFiles);
    EXPECT_LE(publishedFiles(backup), publishedAtClick + 256) << "at the click: " << publishedAtClick
                                                             << ", shown " << shownAtClick;
}

// The real engine, telling the test when a card's copy has ended, before the run hears of it.
struct TellingEngine : Runs::CardEngine {
    std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);
    Result<CardRecord> run(const SourceSpec &source, const QStringList &destinations, const QString &project,
                           const OffloadOptions &options, OffloadEngine::ProgressCallback progress) override
    {
        auto outcome = engine.run(source, destinations, project, options, std::move(progress));
        ++*ended;
        return outcome;
    }
    void cancel() override { engine.cancel(); }
    OffloadEngine engine;
};

// A confirmed quit that comes as a card's copy ends, before the run has heard of its end:
// the card is not analysed, filed or shown as copied, and the program may end.
TEST(AppModelRuns, AQuitAsACardEndsFilesNothing)
{
    Fixture f;
    AppModel &m = f.start();
    const QString card = f.folder("cards/A001");
    for (int i = 0; i < 20; ++i)
        writeFile(card + QString("/CLIP/C%1.MP4").arg(i, 4, 10, QChar('0')), randomBytes(64 * 1024, quint64(i) + 1));
    m.sources()->addSource(QUrl::fromLocalFile(card));
    m.sources()->addDestination(QUrl::fromLocalFile(f.folder("driveA")));
    m.settings()->setProjectName(QStringLiteral("Film"));
    auto engine = std::make_shared<TellingEngine>();
    m.runs()->setEngineFactory([engine] { return engine; });
    ASSERT_TRUE(waitFor([&] { return !m.runs()->startBlocker(QDateTime::currentDateTime()); }));
    QuitController &quit = *m.quitCheck();
    quit.setWindowShown(true);
    bool approved = false;
    QObject::connect(&quit, &QuitController::quitApproved, [&] { approved = true; });

    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->cards[0].status == Status::running; }));
    ASSERT_EQ(quit.request(), QuitController::Answer::cancel);
    // The window's thread is held until the engine has ended, as a busy one would be.
    for (int ms = 0; *engine->ended == 0 && ms < 60000; ++ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(*engine->ended, 1);
    ASSERT_TRUE(m.runs()->isRunning());
    quit.cancelAndQuit();

    ASSERT_TRUE(waitFor([&] { return approved; }, 60000));
    const RunState &run = *m.runs()->run();
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.cards[0].status, Status::cancelled);
    EXPECT_FALSE(run.cards[0].record);
    EXPECT_TRUE(m.cardHistory()->records().empty());
    EXPECT_TRUE(HistoryStore(f.historyDir).load().empty());
}

// A confirmed quit while one card is copied and being analysed, the next copies and a third
// waits for its turn, on a loaded machine: every card stops at once, none is filed, the
// third never starts.
TEST(AppModelRuns, AQuitStopsEveryCardOfTheRunAndFilesNone)
{
    Fixture f;
    AppModel &m = f.start();
    const QString small = f.folder("cards/A001"), big = f.folder("cards/B001"), waiting = f.folder("cards/C001");
    writeFile(small + "/CLIP/C0001.MP4", randomBytes(64 * 1024, 1));
    constexpr int kBigFiles = 640;
    for (int i = 0; i < kBigFiles; ++i)
        writeFile(big + QString("/CLIP/C%1.MP4").arg(i, 4, 10, QChar('0')), randomBytes(128 * 1024, quint64(i) + 2));
    writeFile(waiting + "/CLIP/C0001.MP4", randomBytes(64 * 1024, 3));
    for (const QString &c : {small, big, waiting})
        m.sources()->addSource(QUrl::fromLocalFile(c));
    m.sources()->addDestination(QUrl::fromLocalFile(f.folder("driveA")));
    m.settings()->setProjectName(QStringLiteral("Film"));
    m.settings()->setSimultaneousCards(1);
    // The copied card's look at its clips lasts until the test lets it go (at the latest as
    // the test ends, before the model waits for it).
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        void pass()
        {
            std::unique_lock<std::mutex> held(lock);
            opened.wait(held, [this] { return open; });
        }
        void openNow()
        {
            {
                std::lock_guard<std::mutex> held(lock);
                open = true;
            }
            opened.notify_all();
        }
        ~Gate() { openNow(); }
    } gate;
    std::atomic<int> analysed{0};
    m.runs()->setCardAnalysis([&](CardRecord &, const QString &) {
        ++analysed;
        gate.pass();
    });
    ASSERT_TRUE(waitFor([&] { return !m.runs()->startBlocker(QDateTime::currentDateTime()); }));
    QuitController &quit = *m.quitCheck();
    quit.setWindowShown(true);
    bool approved = false;
    QObject::connect(&quit, &QuitController::quitApproved, [&] { approved = true; });

    Load load;
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(waitFor([&] {
        const RunState &r = *m.runs()->run();
        const Status big = r.cards[1].status;
        return analysed > 0 && (r.cards[1].fraction() > 0.05 || (big != Status::queued && big != Status::running));
    }, 120000));
    ASSERT_EQ(m.runs()->run()->cards[0].status, Status::analyzing);
    ASSERT_EQ(m.runs()->run()->cards[1].status, Status::running) << "the big card ended before the quit";
    ASSERT_EQ(m.runs()->run()->cards[2].status, Status::queued);
    ASSERT_EQ(quit.request(), QuitController::Answer::cancel);
    quit.cancelAndQuit();
    gate.openNow();

    ASSERT_TRUE(waitFor([&] { return approved; }, 120000));
    const RunState &run = *m.runs()->run();
    EXPECT_TRUE(run.finished);
    for (const CardRunState &c : run.cards) {
        SCOPED_TRACE(c.cardName.toStdString());
        EXPECT_EQ(c.status, Status::cancelled);
        EXPECT_FALSE(c.record);
    }
    EXPECT_TRUE(m.cardHistory()->records().empty());
    EXPECT_TRUE(HistoryStore(f.historyDir).load().empty());
    EXPECT_LT(publishedFiles(f.dir.filePath("driveA/Film/B001")), kBigFiles);
    EXPECT_FALSE(QFileInfo::exists(f.dir.filePath("driveA/Film/C001")));
}

// The set-up's warning and the start's refusal are one rule: the same verdict and the same
// words, the margin said, on real drives whose free space and inodes are set for each case.
TEST(AppModelRuns, SetUpWarnsOfADriveExactlyAsTheStartRefusesIt)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    // The room as the system gives it, for the drive under test.
    struct SystemRoom : NoVolumes {
        SystemRoom() { offThread = true; }
        VolumeCapacity capacity(const QString &path) override { return SystemVolumeProvider().capacity(path); }
    };
    constexpr int64_t kCard = 1'000'000, kMargin = 64 << 20;
    enum class Drive { roomy, shortByTheMargin, fewInodes };
    struct Case {
        const char *name;
        Drive drive;
        int files;         // the card's, kCard bytes in all
        bool resumed;      // every file already in its backup folder
        int64_t need;      // what set-up says this copy still writes
        const char *refusal;   // its opening words; empty: no warning, and the copy goes through
    };
    const Case cases[] = {
        {"fits", Drive::roomy, 4, false, kCard, ""},
        {"short by the margin only", Drive::shortByTheMargin, 4, false, kCard, "目的地空间不足："},
        {"a resume needing no room", Drive::shortByTheMargin, 4, true, 0, ""},
        {"too few inodes", Drive::fewInodes, 250, false, kCard, "目的地可新建的文件数不足："},   // of some 150
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopVolume vol(LoopVolume::Kind::ext4, 160 << 20);
        ASSERT_TRUE(vol.ok()) << vol.error().toStdString();
        if (c.drive == Drive::fewInodes) {
            ASSERT_TRUE(vol.reformatWithInodes(64)) << vol.error().toStdString();
        }
        ASSERT_TRUE(vol.mount()) << vol.error().toStdString();
        const QString dest = vol.mountPoint() + "/Backups";
        std::optional<DriveTouch> touch;
        touch.emplace("the test's backup folder and filler, made before the app starts");
        ASSERT_TRUE(QDir().mkpath(dest));

        Fixture f;
        f.realScans = true;
        f.volumes = std::make_shared<SystemRoom>();
        const QString card = f.folder("cards/A001");
        for (int k = 0; k < c.files; ++k)
            writeFile(card + QString("/DCIM/C%1.MP4").arg(k, 4, 10, QChar('0')), randomBytes(kCard / c.files, quint32(k)));
        if (c.resumed) {
            ASSERT_EQ(runTool("cp", {"-r", card, dest + "/A001"}).exitCode, 0);
        }
        // Leave the drive the room the case asks for: the card and part of the margin.
        if (c.drive == Drive::shortByTheMargin) {
            const int64_t free = OffloadEngine::freeSpace(dest).free;
            QFile filler(vol.mountPoint() + "/filler");
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            ASSERT_EQ(::posix_fallocate(filler.handle(), 0, free - kCard - kMargin / 2), 0);
            filler.close();
            ::sync();
        }
        touch.reset();
        AppModel &m = f.start();
        m.settings()->setProjectName("Film");
        m.settings()->setBackupFolderStructure(BackupFolderStructure::roll);
        m.sources()->addSource(QUrl::fromLocalFile(card));
        m.sources()->addDestination(QUrl::fromLocalFile(dest));
        ASSERT_TRUE(waitFor([&] { return !m.runs()->startBlocker(QDateTime::currentDateTime()); }));

        // Set-up: what the destination row shows, once its look has the card's counts.
        const QString key = QUrl::fromLocalFile(dest).toString();
        const auto room = [&] { return m.sources()->room().value(key).toMap(); };
        ASSERT_TRUE(waitFor([&] {
            m.sources()->lookAtRoom();
            return room().value("need").toLongLong() == c.need && room().contains("refusal");
        })) << room().value("need").toLongLong();
        const QString warning = room().value("refusal").toString();
        if (*c.refusal) {
            EXPECT_TRUE(warning.startsWith(QString::fromUtf8(c.refusal))) << warning.toStdString();
        } else {
            EXPECT_TRUE(warning.isEmpty()) << warning.toStdString();
        }
        EXPECT_EQ(SetupRules::isShort(double(room().value("need").toLongLong()), room().value("free").toDouble()),
                  c.drive == Drive::shortByTheMargin && !c.resumed);
        if (c.drive == Drive::shortByTheMargin && !c.resumed) {
            // In the figures df gives, with the margin kept beside them.
            const QStringList df = toolOutput("stat", {"-f", "-c", "%a %S", dest}).split(' ');
            ASSERT_EQ(df.size(), 2);
            EXPECT_EQ(warning, "目的地空间不足：" + vol.mountPoint() + " 需要 1.00 MB（另留 67.11 MB 余量），仅剩 "
                                   + Fmt::bytes(df[0].toLongLong() * df[1].toLongLong()));
        }

        // The start: refused in the very words before any card begins, or copied.
        m.runs()->start();
        if (warning.isEmpty()) {
            ASSERT_TRUE(waitFor([&] { return m.runs()->run().has_value(); })) << m.alert().toStdString();
            ASSERT_TRUE(waitFor([&] { return m.runs()->run()->finished && !m.cardHistory()->savePending(); }, 60000));
            const CardRunState &done = m.runs()->run()->cards.at(0);
            EXPECT_EQ(done.status, Status::completed) << m.runs()->run()->errors().join('\n').toStdString();
        } else {
            ASSERT_TRUE(waitFor([&] { return !m.alert().isEmpty(); }));
            EXPECT_EQ(m.alert(), warning);
            EXPECT_FALSE(m.runs()->run());
            DriveTouch look("the test reads back what the start left on the drive");
            EXPECT_FALSE(QFileInfo::exists(dest + "/A001"));
        }
    }
}

namespace {

// The room as the system gives it, for real drives; the cards a test plugs in are listed, off
// the window's thread as the system's volumes are.
struct SystemRoom : NoVolumes {
    SystemRoom() { offThread = true; }
    VolumeCapacity capacity(const QString &path) override { return SystemVolumeProvider().capacity(path); }
};

constexpr int64_t kRoomMargin = 64 << 20;

// Leaves exactly `free` bytes free on the drive, as df counts them, by a filler file at its top.
::testing::AssertionResult leaveFree(const LoopVolume &vol, int64_t free)
{
    DriveTouch touch("the test fills the drive itself");
    const QString path = vol.mountPoint() + "/filler";
    QFile::remove(path);
    ::sync();
    const int64_t now = OffloadEngine::freeSpace(vol.mountPoint()).free;
    if (now < free)
        return ::testing::AssertionFailure() << "only " << now << " free";
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly))
        return ::testing::AssertionFailure() << "no filler";
    if (now > free && ::posix_fallocate(filler.handle(), 0, now - free) != 0)
        return ::testing::AssertionFailure() << "fallocate";
    filler.close();
    ::sync();
    const int64_t left = OffloadEngine::freeSpace(vol.mountPoint()).free;
    // The filesystem keeps a block or two for the filler's own map.
    if (left > free || left < free - (1 << 20))
        return ::testing::AssertionFailure() << left << " free, not " << free;
    return ::testing::AssertionSuccess();
}

// The refusal the set-up's row and the start both give, in the figures df gives.
QString shortText(const QString &mountPoint, const QString &need)
{
    const QStringList df = toolOutput("stat", {"-f", "-c", "%a %S", mountPoint}).split(' ');
    return "目的地空间不足：" + mountPoint + " 需要 " + need + "（另留 67.11 MB 余量），仅剩 "
        + Fmt::bytes(df.value(0).toLongLong() * df.value(1).toLongLong());
}

// A card of `bytes` in four clips named after it (no two cards look alike).
QString roomCard(Fixture &f, const QString &name, int64_t bytes, quint32 seed)
{
    const QString card = f.folder("cards/" + name);
    for (int k = 0; k < 4; ++k)
        writeFile(card + QString("/DCIM/%1C%2.MP4").arg(name).arg(k, 4, 10, QChar('0')), randomBytes(int(bytes / 4), seed * 8 + k));
    return card;
}

// A first copy by hand of the card, in the project "Film": filed as a success, its run
// dismissed and the card no longer a source.
testing::AssertionResult copyByHand(AppModel &m, const QString &card, const QStringList &destinations)
{
    m.settings()->setProjectName("Film");
    m.settings()->setBackupFolderStructure(BackupFolderStructure::roll);
    m.sources()->addSource(QUrl::fromLocalFile(card));
    for (const QString &d : destinations)
        m.sources()->addDestination(QUrl::fromLocalFile(d));
    if (auto started = startRun(m); !started)
        return started;
    if (!waitFor([&] { return m.runs()->run()->finished && !m.cardHistory()->savePending(); }, 60000))
        return testing::AssertionFailure() << "the copy never ended: " << m.alert().toStdString();
    if (m.cardHistory()->records().size() != 1 || !m.cardHistory()->records()[0].success())
        return testing::AssertionFailure() << "no successful record";
    m.dismissRun();
    for (const SourceItem &s : std::vector<SourceItem>(m.sources()->items()))
        m.sources()->removeSource(s);
    return testing::AssertionSuccess();
}

} // namespace

// Four cards, two at a time, to three drives: one roomy, one short by the four cards together
// though any one fits, one short only by the margin. The start refuses the whole batch before
// any card begins, in the words of the set-up's row; a resume that needs only what is missing
// fits where the whole card would not.
TEST(AppModelRuns, TheWholeBatchIsRefusedForRoomBeforeAnyCardBegins)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    constexpr int64_t kCard = 1'000'000;
    LoopVolume roomy(LoopVolume::Kind::ext4, 160 << 20), bySum(LoopVolume::Kind::ext4, 160 << 20),
        byMargin(LoopVolume::Kind::ext4, 160 << 20);
    for (LoopVolume *v : {&roomy, &bySum, &byMargin}) {
        ASSERT_TRUE(v->ok()) << v->error().toStdString();
        ASSERT_TRUE(v->mount()) << v->error().toStdString();
        DriveTouch touch("the test's backup folder, made before the app starts");
        ASSERT_TRUE(QDir().mkpath(v->mountPoint() + "/Backups"));
    }
    const QString roomyDest = roomy.mountPoint() + "/Backups", sumDest = bySum.mountPoint() + "/Backups",
                  marginDest = byMargin.mountPoint() + "/Backups";
    ASSERT_TRUE(leaveFree(bySum, kRoomMargin + 5 * kCard / 2));   // room for two cards and a half
    ASSERT_TRUE(leaveFree(byMargin, 4 * kCard + kRoomMargin / 2));

    Fixture f;
    f.realScans = true;
    f.volumes = std::make_shared<SystemRoom>();
    const QStringList names = {"A001", "B001", "C001", "D001"};
    QStringList cards;
    for (int i = 0; i < names.size(); ++i)
        cards << roomCard(f, names[i], kCard, quint32(i + 1));
    AppModel &m = f.start();
    m.settings()->setProjectName("Film");
    m.settings()->setBackupFolderStructure(BackupFolderStructure::roll);
    m.settings()->setSimultaneousCards(2);
    for (const QString &c : cards)
        m.sources()->addSource(QUrl::fromLocalFile(c));
    for (const QString &d : {roomyDest, sumDest, marginDest})
        m.sources()->addDestination(QUrl::fromLocalFile(d));
    ASSERT_TRUE(waitFor([&] { return !m.runs()->startBlocker(QDateTime::currentDateTime()); }));

    const auto row = [&](const QString &dest) { return m.sources()->room().value(QUrl::fromLocalFile(dest).toString()).toMap(); };
    const auto rowsSay = [&](int64_t need) {
        return waitFor([&] {
            m.sources()->lookAtRoom();
            for (const QString &d : {roomyDest, sumDest, marginDest})
                if (row(d).value("need").toLongLong() != need || !row(d).contains("refusal"))
                    return false;
            return true;
        });
    };
    const auto nothingWritten = [&] {
        DriveTouch touch("the test reads back what the start left on the drives");
        for (const QString &d : {roomyDest, sumDest, marginDest})
            for (const QString &n : names)
                EXPECT_FALSE(QFileInfo::exists(d + "/" + n)) << (d + "/" + n).toStdString();
    };

    // Set-up: each row by the whole batch.
    ASSERT_TRUE(rowsSay(4 * kCard));
    EXPECT_EQ(row(roomyDest).value("refusal").toString(), "");
    EXPECT_EQ(row(sumDest).value("refusal").toString(), shortText(bySum.mountPoint(), "4.00 MB"));
    EXPECT_EQ(row(marginDest).value("refusal").toString(), shortText(byMargin.mountPoint(), "4.00 MB"));
    // Any one card alone would fit either drive.
    {
        DriveTouch touch("the test asks the drive's room itself");
        EXPECT_FALSE(SetupRules::isShort(double(kCard), double(OffloadEngine::freeSpace(sumDest).free)));
    }

    // The start: the first short drive's words, no run, nothing on any drive.
    m.runs()->start();
    ASSERT_TRUE(waitFor([&] { return !m.alert().isEmpty(); }));
    EXPECT_EQ(m.alert(), row(sumDest).value("refusal").toString());
    EXPECT_FALSE(m.runs()->run());
    nothingWritten();
    m.dismissAlert();

    // Without it, the drive short by the margin refuses the same way.
    m.sources()->removeDestination(QUrl::fromLocalFile(sumDest));
    ASSERT_TRUE(waitFor([&] { return m.sources()->destinations().size() == 2; }));
    m.runs()->start();
    ASSERT_TRUE(waitFor([&] { return !m.alert().isEmpty(); }));
    EXPECT_EQ(m.alert(), row(marginDest).value("refusal").toString());
    EXPECT_EQ(m.alert(), shortText(byMargin.mountPoint(), "4.00 MB"));
    EXPECT_FALSE(m.runs()->run());
    nothingWritten();
    m.dismissAlert();

    // A resume: three cards already there. The drive holds the missing card with its margin,
    // not the whole batch.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(runTool("cp", {"-r", cards[i], marginDest + "/" + names[i]}).exitCode, 0);
    ASSERT_TRUE(leaveFree(byMargin, kCard + kRoomMargin + kCard / 2));
    const auto marginRow = [&] {
        return waitFor([&] {
            m.sources()->lookAtRoom();
            return row(marginDest).value("need").toLongLong() == kCard && row(marginDest).contains("refusal");
        });
    };
    ASSERT_TRUE(marginRow());
    EXPECT_EQ(row(marginDest).value("refusal").toString(), "");
    {
        DriveTouch touch("the test asks the drive's room itself");
        EXPECT_TRUE(SetupRules::isShort(double(4 * kCard), double(OffloadEngine::freeSpace(marginDest).free)));
    }
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->finished && !m.cardHistory()->savePending(); }, 60000));
    for (const CardRunState &c : m.runs()->run()->cards)
        EXPECT_EQ(c.status, Status::completed) << m.runs()->run()->errors().join('\n').toStdString();
    for (int i = 0; i < names.size(); ++i)
        for (const QString &d : {roomyDest, marginDest})
            EXPECT_EQ(xxhsum(d + "/" + names[i] + "/DCIM/" + names[i] + "C0003.MP4"),
                      xxhsum(cards[i] + "/DCIM/" + names[i] + "C0003.MP4"));
}

// Every way into a run meets the one room rule before a card begins: the start button, the
// automatic start of an inserted card, the automation's copy action and the copy of a backup
// once more, each onto a drive that holds the card but not its margin.
TEST(AppModelRuns, EveryWayIntoARunIsRefusedForRoomBeforeItsFirstByte)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    constexpr int64_t kCard = 1'000'000;
    LoopVolume vol(LoopVolume::Kind::ext4, 160 << 20);
    ASSERT_TRUE(vol.ok()) << vol.error().toStdString();
    ASSERT_TRUE(vol.mount()) << vol.error().toStdString();
    const QString small = vol.mountPoint() + "/Backups";
    {
        DriveTouch touch("the test's backup folder, made before the app starts");
        ASSERT_TRUE(QDir().mkpath(small));
    }

    Fixture f;
    f.realScans = true;
    auto volumes = std::make_shared<SystemRoom>();
    // The small drive is listed, as a backup drive is: the project's drive folder is online.
    const VolumeInfo drive{vol.mountPoint(), "SMALL", 160 << 20, 100 << 20, true, false, false};
    volumes->plugged = {drive};
    f.volumes = volumes;
    f.settings = std::make_unique<SettingsStore>(f.dir.filePath(QStringLiteral("ZELK/ZELK.json")));
    (void)f.settings->setData(QStringLiteral("account"), R"({"id":"u1","email":"dit@example.com","name":"DIT"})");
    f.auth = std::make_unique<AuthStore>(*f.settings, f.dir.filePath(QStringLiteral("cookies")), [] { return qint64(0); });
    const QString roomy = f.folder("driveA");
    const QString first = roomCard(f, "A001", kCard, 1);
    QStringList cards;
    for (const char *n : {"B001", "C001", "D001"})
        cards << roomCard(f, n, kCard, quint32(cards.size() + 2));

    // A first copy by hand: the project remembers both drives, and the card has a backup.
    ASSERT_TRUE(copyByHand(f.start(), first, {roomy, small}));
    ASSERT_TRUE(leaveFree(vol, kCard + kRoomMargin / 2));
    {
        DriveTouch touch("the test's folder for the copy once more, made while no look is on");
        ASSERT_TRUE(QDir().mkpath(vol.mountPoint() + "/Again"));
    }
    const QString refusal = shortText(vol.mountPoint(), "1.00 MB");

    struct Way {
        const char *name;
        QString card;   // the folder that must not appear on the small drive
        std::function<void(AppModel &)> start;
    };
    const Way ways[] = {
        {"the start button", "B001",
         [&](AppModel &m) {
             m.sources()->addSource(QUrl::fromLocalFile(cards[0]));
             ASSERT_TRUE(waitFor([&] { return !m.runs()->startBlocker(QDateTime::currentDateTime()); }));
             // The set-up's row says it first, in the same words.
             const QString key = QUrl::fromLocalFile(small).toString();
             ASSERT_TRUE(waitFor([&] {
                 m.sources()->lookAtRoom();
                 return m.sources()->room().value(key).toMap().value("need").toLongLong() == kCard;
             }));
             EXPECT_EQ(m.sources()->room().value(key).toMap().value("refusal").toString(), refusal);
             m.runs()->start();
         }},
        {"the automatic start of an inserted card", "C001",
         [&](AppModel &m) {
             // No countdown for a copy the start would refuse: the reason is said instead.
             f.autoStartDelay = 300;
             m.setScreen(Screen::home());
             m.settings()->setAutoStart(true);
             m.setAutoStartVisible(true);
             replug(m, [&] { volumes->plugged.push_back({cards[1], "C001", 64'000'000'000, 1'000'000, true, false, true}); });
         }},
        {"the copy of a backup once more", "Again/A001",
         [&](AppModel &m) {
             m.backups()->redistribute(m.cardHistory()->records().front(), QUrl::fromLocalFile(vol.mountPoint() + "/Again"));
         }},
    };
    AppModel &m = f.start();
    bool countedDown = false;
    QObject::connect(m.sources()->autoStart(), &AutoStart::countdownChanged, m.sources(),
                     [&] { countedDown = countedDown || m.sources()->autoStart()->countdown().has_value(); });
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        m.dismissAlert();
        way.start(m);
        ASSERT_TRUE(waitFor([&] { return !m.alert().isEmpty(); }, 15000));
        EXPECT_EQ(m.alert(), refusal);
        EXPECT_FALSE(countedDown);
        EXPECT_FALSE(m.runs()->run());
        {
            DriveTouch touch("the test reads back what the start left on the drive");
            EXPECT_FALSE(QFileInfo::exists(small + "/" + way.card));
            EXPECT_FALSE(QFileInfo::exists(vol.mountPoint() + "/" + way.card));
        }
        for (const SourceItem &s : std::vector<SourceItem>(m.sources()->items()))
            m.sources()->removeSource(s);
        replug(m, [&] { volumes->plugged = {drive}; }, false);
    }

    // The automation's copy action: a card handed in on the command line, copied at start.
    {
        SCOPED_TRACE("the automation's copy action");
        AppModel &again = f.start({"zelk", "--source", cards[2]}, "copy:Film:" + small);
        ASSERT_TRUE(waitFor([&] { return !again.alert().isEmpty(); }, 15000));
        EXPECT_EQ(again.alert(), refusal);
        EXPECT_FALSE(again.runs()->run());
        DriveTouch touch("the test reads back what the start left on the drive");
        EXPECT_FALSE(QFileInfo::exists(small + "/D001"));
    }
}

// A copy once more writes only the files its record lists, and needs room for them alone: a
// backup folder that also holds the DIT's own notes is copied onto a drive that holds the
// card's files with their margin, though not the notes as well.
TEST(AppModelRuns, ACopyOnceMoreNeedsRoomOnlyForTheFilesItsRecordLists)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    constexpr int64_t kCard = 1'000'000;
    LoopVolume vol(LoopVolume::Kind::ext4, 160 << 20);
    ASSERT_TRUE(vol.ok()) << vol.error().toStdString();
    ASSERT_TRUE(vol.mount()) << vol.error().toStdString();
    const QString again = vol.mountPoint() + "/Again";
    {
        DriveTouch touch("the test's folder for the copy once more, made before the app starts");
        ASSERT_TRUE(QDir().mkpath(again));
    }

    Fixture f;
    f.realScans = true;
    f.volumes = std::make_shared<SystemRoom>();
    const QString roomy = f.folder("driveA");
    const QString card = roomCard(f, "A001", kCard, 1);
    AppModel &m = f.start();
    ASSERT_TRUE(copyByHand(m, card, {roomy}));

    writeFile(roomy + "/A001/NOTES/day1.bin", randomBytes(int(4 * kCard), 9));

    struct Way {
        const char *name;
        QString folder;
        std::function<AppModel &(const QString &)> start;
    };
    const Way ways[] = {
        {"the history's menu", again,
         [&](const QString &folder) -> AppModel & {
             m.backups()->redistribute(m.cardHistory()->records().front(), QUrl::fromLocalFile(folder));
             return m;
         }},
        {"the automation's action", vol.mountPoint() + "/Again2",
         [&](const QString &folder) -> AppModel & { return f.start({"zelk"}, "recopy:A001:" + folder); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        {
            DriveTouch touch("the test's folder for the copy once more, made while no copy runs");
            ASSERT_TRUE(QDir().mkpath(way.folder));
        }
        ASSERT_TRUE(leaveFree(vol, kCard + kRoomMargin + kCard / 2));
        AppModel &now = way.start(way.folder);
        ASSERT_TRUE(waitFor([&] { return now.runs()->run().has_value() || !now.alert().isEmpty(); }, 15000));
        ASSERT_TRUE(now.runs()->run()) << now.alert().toStdString();
        ASSERT_TRUE(waitFor([&] { return now.runs()->run()->finished; }, 60000));
        for (int k = 0; k < 4; ++k) {
            const QString clip = QString("/DCIM/A001C%1.MP4").arg(k, 4, 10, QChar('0'));
            EXPECT_EQ(xxhsum(way.folder + "/A001" + clip), xxhsum(card + clip)) << clip.toStdString();
        }
        DriveTouch touch("the test reads back what the copy left on the drive");
        EXPECT_FALSE(QFileInfo::exists(way.folder + "/A001/NOTES/day1.bin"));
    }
}

// A batch whose first card stops answering while the start counts it: the start waits its
// patience for that card's walk, then refuses, naming the card and its drive, and writes
// nothing. Once the card answers again, the same batch goes through.
TEST(AppModelRuns, ABatchWhoseCardDoesNotAnswerIsRefusedNamingTheCard)
{
    QString why;
    for (LoopVolume::Kind kind : {LoopVolume::Kind::exfat, LoopVolume::Kind::ext4})
        if (!LoopVolume::available(kind, &why))
            GTEST_SKIP() << why.toStdString();
    QTemporaryDir place;   // where the card is mounted: it goes after the card's drive
    LoopVolume cardDrive(LoopVolume::Kind::exfat, 64LL << 20);
    LoopVolume backup(LoopVolume::Kind::ext4, 160 << 20);
    ASSERT_TRUE(backup.ok()) << backup.error().toStdString();
    ASSERT_TRUE(backup.mount()) << backup.error().toStdString();
    const QString dest = backup.mountPoint() + "/Backups";
    std::optional<DriveTouch> touch;
    touch.emplace("the test's backup folder and card, made before the app starts");
    ASSERT_TRUE(QDir().mkpath(dest));

    Fixture f;
    f.realScans = true;
    // Listed off the window's thread, so that nothing the window does asks the stopped card.
    f.volumes->offThread = true;
    const QString at = place.filePath("CARD_A");
    ASSERT_TRUE(QDir().mkpath(at) && cardDrive.mount(at)) << cardDrive.error().toStdString();
    ASSERT_GT(cardDrive.daemonPid(), 0);
    const QString first = at + "/A001";
    writeFile(first + "/DCIM/A001C0001.MP4", randomBytes(200'000, 1));
    const QString second = roomCard(f, "B001", 400'000, 2);
    touch.reset();
    AppModel &m = f.start();
    m.runs()->setCardWalkPatience(1500);
    m.settings()->setProjectName("Film");
    m.settings()->setBackupFolderStructure(BackupFolderStructure::roll);
    m.sources()->addSource(QUrl::fromLocalFile(first));
    m.sources()->addSource(QUrl::fromLocalFile(second));
    m.sources()->addDestination(QUrl::fromLocalFile(dest));
    ASSERT_TRUE(waitFor([&] { return !m.runs()->startBlocker(QDateTime::currentDateTime()); }));
    // The set-up's row has counted both cards before the card falls silent.
    const QString key = QUrl::fromLocalFile(dest).toString();
    ASSERT_TRUE(waitFor([&] {
        m.sources()->lookAtRoom();
        return m.sources()->room().value(key).toMap().value("need").toLongLong() == 600'000;
    }));

    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid_t(cardDrive.daemonPid())};
    ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);
    {
        MainThreadWatch watch([&] { ::kill(resume.pid, SIGCONT); });
        m.runs()->start();
        ASSERT_TRUE(waitFor([&] { return !m.alert().isEmpty() || m.runs()->run(); }, 15000));
        EXPECT_EQ(m.alert(), "素材卡没有响应：A001（CARD_A）。拷卡没有开始。");
        EXPECT_FALSE(m.runs()->run());
        EXPECT_FALSE(watch.rescued()) << "the main thread waited on the stopped card";
        EXPECT_LT(watch.longestMs(), 1000);
    }
    {
        DriveTouch look("the test reads back what the start left on the drive");
        EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    ::kill(resume.pid, SIGCONT);
    m.dismissAlert();
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->finished && !m.cardHistory()->savePending(); }, 60000));
    for (const CardRunState &c : m.runs()->run()->cards)
        EXPECT_EQ(c.status, Status::completed) << m.runs()->run()->errors().join('\n').toStdString();
    EXPECT_EQ(xxhsum(dest + "/A001/DCIM/A001C0001.MP4"), xxhsum(first + "/DCIM/A001C0001.MP4"));
    EXPECT_EQ(xxhsum(dest + "/B001/DCIM/B001C0003.MP4"), xxhsum(second + "/DCIM/B001C0003.MP4"));
}

TEST(AppModelRuns, RefusedBatchLeavesNoTraceAndOverlapWithProxiesIsRefused)
{
    Script script;
    Fixture f;
    AppModel &m = f.start();
    f.addCards({"A001"});
    const QString proxy = f.folder("Proxy");
    m.sources()->addDestination(QUrl::fromLocalFile(f.folder("Proxy2")));
    m.settings()->setProjectName(QStringLiteral("Film"));
    m.proxies()->setOutput(proxy);
    m.runs()->setEngineFactory([&] { return std::make_shared<ScriptedEngine>(script); });
    ASSERT_TRUE(waitFor([&] { return !m.runs()->startBlocker(QDateTime::currentDateTime()); }));

    // A card inside the proxy output.
    std::vector<SourceSpec> inside = {{proxy + "/A001", "A001", std::nullopt}};
    QDir().mkpath(proxy + "/A001");
    m.runs()->startRun(inside, {card(Status::queued)}, {QUrl::fromLocalFile(f.dir.filePath("Proxy2"))}, "Film",
               OffloadOptions(false, {}, ManifestFormat::mhl11, std::nullopt), std::nullopt, std::nullopt,
               std::nullopt);
    EXPECT_TRUE(waitFor([&] { return !m.alert().isEmpty(); }));
    EXPECT_EQ(m.alert(), "素材卡或备份文件夹与正在生成的代理目录重叠。");
    EXPECT_FALSE(m.runs()->run());
    m.dismissAlert();

    // The same overlap through the set-up's start: refused before the project is made or
    // marked changed.
    const std::vector<ZelkProject> bookBefore = m.projects()->projectBook();
    m.proxies()->setOutput(f.dir.filePath("Proxy2/A001/CLIP"));
    m.runs()->start();
    EXPECT_TRUE(waitFor([&] { return !m.alert().isEmpty(); }));
    EXPECT_EQ(m.alert(), "素材卡或备份文件夹与正在生成的代理目录重叠。");
    EXPECT_FALSE(m.runs()->run());
    EXPECT_EQ(m.projects()->projectBook(), bookBefore);
    EXPECT_FALSE(m.projects()->project("Film"));
    m.dismissAlert();
    m.proxies()->setOutput(proxy);

    // A destination the engine refuses: its message, nothing else changes.
    const auto book = m.projects()->projectBook().size();
    m.runs()->startNewCopy(m.sources()->items(), {QUrl::fromLocalFile(f.dir.filePath("gone"))}, "Other", m.runs()->copyPreferences(),
                   QDateTime::currentDateTime());
    EXPECT_TRUE(waitFor([&] { return !m.alert().isEmpty(); }));
    EXPECT_FALSE(m.runs()->run());
    EXPECT_EQ(m.projects()->projectBook().size(), book);

    // "Proxy2" beside "Proxy" is no overlap.
    m.dismissAlert();
    ASSERT_TRUE(startRun(m));
    EXPECT_TRUE(m.alert().isEmpty()) << m.alert().toStdString();
    ASSERT_TRUE(cancelRun(m));
}

// A started card's folder is of the day the runs' wall clock shows, as its tile says before.
TEST(AppModelRuns, AStartedCardsFolderIsOfTheDayOfTheRunsClock)
{
    Script script;
    HandClock clock;
    Fixture f;
    AppModel &m = f.start();
    m.settings()->setBackupFolderStructure(BackupFolderStructure::projectDate);
    m.runs()->setClock(clock);
    ASSERT_TRUE(f.readyToCopy(script, {"A001"}));
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(waitFor([&] { return script.startedCards().size() == 1; }));
    {
        std::lock_guard g(script.lock);
        EXPECT_EQ(script.subpaths["A001"], "Film/2025-05-17");
    }
    ASSERT_TRUE(cancelRun(m));
}

TEST(AppModelRuns, ScriptedEnginesRunInParallelInOrderAndStopOnCancel)
{
    Script script;
    Fixture f;
    AppModel &m = f.start();
    m.settings()->setSimultaneousCards(2);
    ASSERT_TRUE(f.readyToCopy(script, {"A001", "B001", "C001"}));
    ASSERT_TRUE(startRun(m));
    EXPECT_EQ(m.runs()->run()->parallelism, 2);
    ASSERT_TRUE(waitFor([&] { return script.startedCards().size() == 2; }));
    QStringList firstTwo = script.startedCards();   // side by side: either may log first
    firstTwo.sort();
    EXPECT_EQ(firstTwo, (QStringList{"A001", "B001"}));

    // Sequence 9, then a late 7: the card keeps 9.
    script.send("A001", snapshot(Phase::copying, 100, 90, 2, 9));
    script.send("A001", snapshot(Phase::copying, 100, 70, 2, 7));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->cards[0].progress.sequence == 9; }));
    waitFor([] { return false; }, 100);
    EXPECT_EQ(m.runs()->run()->cards[0].progress.doneWork, 90);

    // A failure frees a lane: the third card starts only then.
    waitFor([] { return false; }, 100);
    EXPECT_EQ(script.startedCards().size(), 2);
    script.end("B001", OffloadError::invalid(QStringLiteral("No space left")));
    ASSERT_TRUE(waitFor([&] { return script.startedCards().size() == 3; }));
    EXPECT_EQ(script.startedCards().last(), "C001");
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->cards[1].status == Status::failed; }));
    EXPECT_EQ(m.runs()->run()->cards[1].error, "B001：No space left");

    // Messages naming the card in quotes are shown as they are.
    script.end("C001", OffloadError::invalid(QStringLiteral("“C001” 断开了…")));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->cards[2].status == Status::failed; }));
    EXPECT_EQ(m.runs()->run()->cards[2].error, "“C001” 断开了…");

    ASSERT_TRUE(cancelRun(m));
    EXPECT_EQ(m.runs()->run()->cards[0].status, Status::cancelled);
    EXPECT_EQ(m.runs()->run()->cards[0].error, "A001：已取消。已完成的文件均已校验，下次备份到同一文件夹可续拷。");
    EXPECT_FALSE(m.runs()->run()->allGood());
    EXPECT_TRUE(m.cardHistory()->records().empty());
    EXPECT_FALSE(m.runs()->mostRecentCopy());
}

TEST(AppModelRuns, StrictRunsReadThreeTimesAndASnapshotAfterTheCopyIsDropped)
{
    Script script;
    Fixture f;
    AppModel &m = f.start();
    m.settings()->setStrict(true);
    ASSERT_TRUE(f.readyToCopy(script, {"A001", "B001"}));
    ASSERT_TRUE(startRun(m));
    EXPECT_EQ(m.runs()->run()->passes, 3);
    ASSERT_TRUE(waitFor([&] { return script.startedCards().contains("A001"); }));
    {
        std::lock_guard g(script.lock);
        const OffloadOptions &given = script.options.at("A001");
        EXPECT_TRUE(given.strictSourceReverify);
        EXPECT_EQ(given.chunkSize, 8 * 1024 * 1024);
    }

    // A001 ends with a failure; a snapshot its engine sends afterwards changes nothing.
    script.send("A001", snapshot(Phase::copying, 100, 40, 2, 3));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->cards[0].progress.sequence == 3; }));
    script.end("A001", OffloadError::invalid(QStringLiteral("No space left")));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->cards[0].status == Status::failed; }));
    OffloadEngine::ProgressCallback late;
    {
        std::lock_guard g(script.lock);
        late = script.callbacks.at("A001");
    }
    late(snapshot(Phase::copying, 100, 99, 3, 4));
    ASSERT_TRUE(queueDone(m.runs()));   // the late snapshot has had its turn
    EXPECT_EQ(m.runs()->run()->cards[0].progress.sequence, 3);
    EXPECT_EQ(m.runs()->run()->cards[0].progress.doneWork, 40);
    ASSERT_TRUE(cancelRun(m));
}

TEST(AppModelRuns, CancelLeavesQueuedCardsUncopied)
{
    Script script;
    Fixture f;
    AppModel &m = f.start();
    m.settings()->setSimultaneousCards(2);
    ASSERT_TRUE(f.readyToCopy(script, {"A001", "B001", "C001"}));
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(waitFor([&] { return script.startedCards().size() == 2; }));
    ASSERT_TRUE(cancelRun(m));
    EXPECT_EQ(script.cancels, 2);
    EXPECT_EQ(script.startedCards().size(), 2);
    EXPECT_EQ(m.runs()->run()->errors(),
              (QStringList{"A001：已取消。已完成的文件均已校验，下次备份到同一文件夹可续拷。",
                           "B001：已取消。已完成的文件均已校验，下次备份到同一文件夹可续拷。", "C001：已取消，尚未拷贝。"}));
}

TEST(AppModelRuns, AnInsertedCardIsCopiedAfterTheCountdownToTheNewestProjectsDrives)
{
    Fixture f;
    f.realScans = true;
    f.settings = std::make_unique<SettingsStore>(f.dir.filePath(QStringLiteral("ZELK/ZELK.json")));
    // Signed in, as the last session left it.
    (void)f.settings->setData(QStringLiteral("account"), R"({"id":"u1","email":"dit@example.com","name":"DIT"})");
    f.auth = std::make_unique<AuthStore>(*f.settings, f.dir.filePath(QStringLiteral("cookies")), [] { return qint64(0); });
    ASSERT_TRUE(f.auth->account());
    AppModel &m = f.start();
    f.autoStartDelay = 300;

    // A first copy by hand: the project remembers its two drives.
    const QString first = f.folder("cards/A001");
    writeFile(first + "/DCIM/C0001.MP4", randomBytes(4000, 1));
    m.sources()->addSource(QUrl::fromLocalFile(first));
    const QString a = f.folder("driveA"), b = f.folder("driveB");
    m.sources()->addDestination(QUrl::fromLocalFile(a));
    m.sources()->addDestination(QUrl::fromLocalFile(b));
    m.settings()->setProjectName(QStringLiteral("Film"));
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->finished && !m.cardHistory()->savePending(); }));
    ASSERT_TRUE(m.runs()->mostRecentCopy());
    m.dismissRun();
    m.setScreen(Screen::home());
    m.settings()->setAutoStart(true);
    m.setAutoStartVisible(true);

    const auto plugIn = [&](const QString &path, const QString &name) {
        f.volumes->plugged.push_back({path, name, 64'000'000'000, 1'000'000, true, false, true});
        m.sources()->refreshVolumes(true);
    };

    // The same card again is known: no countdown.
    plugIn(first, "A001");
    waitFor([] { return false; }, 300);
    EXPECT_FALSE(m.sources()->autoStart()->countdown());
    f.volumes->plugged.clear();
    m.sources()->refreshVolumes(true);

    // An empty card: none either.
    const QString empty = f.folder("cards/EMPTY");
    plugIn(empty, "EMPTY");
    waitFor([] { return false; }, 300);
    EXPECT_FALSE(m.sources()->autoStart()->countdown());
    f.volumes->plugged.clear();
    m.sources()->refreshVolumes(true);

    // A new card: a countdown naming both drives, then the run, and the project shows.
    const QString next = f.folder("cards/A002");
    writeFile(next + "/DCIM/C0001.MP4", randomBytes(5000, 2));
    plugIn(next, "A002");
    ASSERT_TRUE(waitFor([&] { return m.sources()->autoStart()->countdown().has_value(); }));
    EXPECT_EQ(m.sources()->autoStart()->countdown()->diskNames.size(), 2);
    EXPECT_EQ(m.sources()->autoStart()->countdown()->source.cardName, "A002");
    ASSERT_TRUE(waitFor([&] { return m.runs()->run() && m.runs()->run()->finished && !m.cardHistory()->savePending(); }));
    EXPECT_FALSE(m.sources()->autoStart()->countdown());
    EXPECT_EQ(m.currentScreen(), Screen::project("Film"));
    ASSERT_EQ(m.cardHistory()->records().size(), 2u);
    EXPECT_EQ(m.cardHistory()->records()[1].cardName, "A002");
    EXPECT_TRUE(m.cardHistory()->records()[1].success());
    EXPECT_EQ(xxhsum(a + "/A002/DCIM/C0001.MP4"), xxhsum(next + "/DCIM/C0001.MP4"));
    EXPECT_EQ(xxhsum(b + "/A002/DCIM/C0001.MP4"), xxhsum(next + "/DCIM/C0001.MP4"));

    // Back home with only a new card in, of one clip.
    const auto newCardAlone = [&](const QString &name, int size, int seed) {
        m.dismissRun();
        m.setScreen(Screen::home());
        f.volumes->plugged.clear();
        m.sources()->refreshVolumes(true);
        const QString card = f.folder("cards/" + name);
        writeFile(card + "/DCIM/C0001.MP4", randomBytes(size, seed));
        plugIn(card, name);
        return card;
    };

    // Called off on the home page with the card still in: nothing starts when its time would
    // have been up.
    newCardAlone("A004", 7000, 5);
    ASSERT_TRUE(waitFor([&] { return m.sources()->autoStart()->countdown().has_value(); }));
    m.sources()->cancelAutomaticStart();
    waitFor([] { return false; }, 800);
    EXPECT_FALSE(m.runs()->run());

    // A file added during the countdown, or the settings opened: no copy.
    const QString third = newCardAlone("A003", 6000, 3);
    ASSERT_TRUE(waitFor([&] { return m.sources()->autoStart()->countdown().has_value(); }));
    writeFile(third + "/DCIM/C0002.MP4", randomBytes(100, 4));
    ASSERT_TRUE(waitFor([&] { return !m.sources()->autoStart()->countdown(); }));
    waitFor([] { return false; }, 300);
    EXPECT_FALSE(m.runs()->run());

    f.volumes->plugged.clear();
    m.sources()->refreshVolumes(true);
    plugIn(third, "A003");
    ASSERT_TRUE(waitFor([&] { return m.sources()->autoStart()->countdown().has_value(); }));
    m.openSettings();
    EXPECT_FALSE(m.sources()->autoStart()->countdown());
    waitFor([] { return false; }, 500);
    EXPECT_FALSE(m.runs()->run());

    // Any sheet, dialog or overlay of the app: the countdown ends, and none starts under it,
    // however many are up, until the last has gone.
    m.goBack();
    m.setScreen(Screen::home());
    const auto replug = [&] {
        f.volumes->plugged.clear();
        m.sources()->refreshVolumes(true);
        plugIn(third, "A003");
    };
    replug();
    ASSERT_TRUE(waitFor([&] { return m.sources()->autoStart()->countdown().has_value(); }));
    m.modalOpened(QStringLiteral("deleteConfirm"));
    EXPECT_FALSE(m.sources()->autoStart()->countdown());
    m.modalOpened(QStringLiteral("saveDialog"));
    m.modalClosed(QStringLiteral("deleteConfirm"));
    EXPECT_TRUE(m.modalOpen());
    EXPECT_EQ(m.topModal(), QStringLiteral("saveDialog"));
    replug();
    waitFor([] { return false; }, 500);
    EXPECT_FALSE(m.sources()->autoStart()->countdown());
    EXPECT_FALSE(m.runs()->run());
    m.modalClosed(QStringLiteral("saveDialog"));
    EXPECT_FALSE(m.modalOpen());
    replug();
    EXPECT_TRUE(waitFor([&] { return m.sources()->autoStart()->countdown().has_value(); }));
    m.sources()->cancelAutomaticStart();
}

TEST(AppModelRuns, ACardWhoseRecordIsNotSavedFailsUntilALaterSaveFilesIt)
{
    Script script;
    Fixture f;
    AppModel &m = f.start();
    m.settings()->setSimultaneousCards(2);
    ASSERT_TRUE(f.readyToCopy(script, {"A001", "B001"}));
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(waitFor([&] { return script.startedCards().size() == 2; }));

    // The history folder is out of reach: A001's record stays in memory, the card fails.
    const QString history = f.dir.filePath("history");
    ASSERT_TRUE(QDir().rename(history, history + ".away"));
    writeFile(history, "not a folder");
    script.end("A001", verified("A001"));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->cards[0].status == Status::failed; }));
    EXPECT_TRUE(m.runs()->run()->cards[0].error->startsWith("A001：文件已通过校验，拷卡记录保存失败："))
        << m.runs()->run()->cards[0].error->toStdString();
    EXPECT_EQ(m.cardHistory()->records().size(), 1u);

    // Back in reach: the next save files both, and A001 is completed after all.
    QFile::remove(history);
    ASSERT_TRUE(QDir().rename(history + ".away", history));
    script.end("B001", verified("B001"));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->finished && !m.cardHistory()->savePending(); }));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->cards[0].status == Status::completed; }));
    EXPECT_FALSE(m.runs()->run()->cards[0].error);
    EXPECT_EQ(m.runs()->run()->cards[1].status, Status::completed);
    EXPECT_TRUE(m.runs()->run()->allGood());
    EXPECT_EQ(HistoryStore(history).load().size(), 2u);
    // The run ends once that save is done, and sounds as the cards finally stand.
    EXPECT_EQ(f.sounds, QStringList{"complete"});

    // The result screen reads the records, in card order.
    ASSERT_TRUE(waitFor([&] { return m.runs()->runObject()->property("allGood").toBool(); }));
    const QVariantList results = m.runs()->runObject()->property("results").toList();
    ASSERT_EQ(results.size(), 2);
    const QVariantMap a = results[0].toMap();
    EXPECT_EQ(a.value("cardName").toString(), "A001");
    EXPECT_EQ(a.value("projectName").toString(), "Film");
    EXPECT_EQ(a.value("id").toString(), m.runs()->run()->cards[0].record->id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_TRUE(a.value("success").toBool());
    EXPECT_EQ(a.value("files").toList().value(0).toMap().value("relPath").toString(), "DCIM/C0001.MP4");
    EXPECT_TRUE(a.value("failedFiles").toList().isEmpty());
    EXPECT_TRUE(a.value("proxies").isNull());
    EXPECT_EQ(results[1].toMap().value("cardName").toString(), "B001");
}

// ---- Real drives ----

namespace {

// An ext4 drive of the test's own, labelled and mounted at mnt/<label> below base. Big enough
// for the engine's free-space margin; the image is sparse.
struct Drive {
    LoopVolume volume{LoopVolume::Kind::ext4, 160 * 1024 * 1024};
    QString at;

    bool plugIn(const QString &base, const QString &label)
    {
        at = base + "/mnt/" + label;
        return volume.ok() && QDir().mkpath(at) && runTool("e2label", {volume.devicePath(), label}).exitCode == 0
            && volume.mount(at);
    }
    bool remount(const char *how) { return runTool("mount", {"-o", QString("remount,") + how, at}).exitCode == 0; }
};

// The real engine, with hooks the test runs on the engine's own threads: before the copy, and
// at every snapshot before the model gets it.
struct HookedEngine : Runs::CardEngine {
    OffloadEngine engine;
    std::function<void(const SourceSpec &)> before;
    std::function<void(const OffloadEngine::Progress &)> onProgress;

    Result<CardRecord> run(const SourceSpec &source, const QStringList &destinations, const QString &project,
                           const OffloadOptions &options, OffloadEngine::ProgressCallback progress) override
    {
        if (before)
            before(source);
        return engine.run(source, destinations, project, options, [&](const OffloadEngine::Progress &p) {
            if (onProgress)
                onProgress(p);
            progress(p);
        });
    }
    void cancel() override { engine.cancel(); }
};

// Reports come at most every 100 ms: a hook that holds each report of the copy that long sees
// it as it goes, so a point part way is seen however fast warm drives copy.
void reportAsItGoes(const OffloadEngine::Progress &p)
{
    if (p.phase == Phase::copying)
        QThread::msleep(100);
}

// `xxhsum -c` over the sums of the card's files, pointed at their copies in backup.
void expectCopiesPass(const QString &card, const QString &backup)
{
    QStringList files;
    QDirIterator it(card, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    ASSERT_FALSE(files.isEmpty());
    QString sums = toolOutput("xxhsum", QStringList{"-H64"} + files);
    sums.replace("  " + card + "/", "  " + backup + "/");
    QTemporaryDir d;
    writeFile(d.filePath("sums"), sums.toUtf8());
    const ToolRun check = runTool("xxhsum", {"-c", d.filePath("sums")});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
}

// The summaries the server was sent, by id.
QStringList summariesPut(AccountServer &server)
{
    QStringList ids;
    for (const QJsonValue &v : server.requests()) {
        const QJsonObject r = v.toObject();
        if (r.value("method").toString() != "PUT" || !r.value("path").toString().contains("/zelk/offloads"))
            continue;
        const QJsonArray records = QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object().value("records").toArray();
        for (const QJsonValue &rec : records)
            ids << rec.toObject().value("id").toString();
    }
    return ids;
}

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Fills the drive to its last block: one big file, then one-byte files until even those fail.
void fillUp(const QString &at)
{
    DriveTouch touch("the test fills the drive itself");
    runTool("dd", {"if=/dev/zero", "of=" + at + "/fill", "bs=1M"});   // ends with "No space left"
    for (int i = 0; i < 10000; ++i) {
        QFile f(at + QString("/fill%1").arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write("x", 1) != 1 || !f.flush() || ::fsync(f.handle()) != 0)
            break;
    }
}

// The history the model saved on a drive, read back by the test.
std::vector<CardRecord> storedOn(const QString &historyDir)
{
    DriveTouch touch("the test reads back the history the model saved on its drive");
    return HistoryStore(historyDir).load();
}

// A copy remembered as the test writes it down itself: naming its drives reads them.
RememberedCopy rememberedOf(const std::vector<QUrl> &drives, const CopyPreferences &preferences)
{
    DriveTouch touch("the test names the remembered drives itself");
    return *RememberedCopy::make(drives, preferences);
}

class RunOnDrives : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
            GTEST_SKIP() << why.toStdString();
        // Listed off the window's thread, as the system's volumes are: the window asks no drive.
        f.volumes->offThread = true;
    }
    void TearDown() override { qunsetenv("ZELK_SERVER"); }

    // Two drives plugged in and listed as the set-up's destinations, the project named.
    void setUp(AppModel &m)
    {
        ASSERT_TRUE(a.plugIn(f.dir.path(), "RAID_A")) << a.volume.error().toStdString();
        ASSERT_TRUE(b.plugIn(f.dir.path(), "RAID_B")) << b.volume.error().toStdString();
        m.sources()->addDestination(QUrl::fromLocalFile(a.at));
        m.sources()->addDestination(QUrl::fromLocalFile(b.at));
        m.settings()->setProjectName("Film");
    }
    static bool finished(AppModel &m, int msecs = 60000)
    {
        return waitFor([&] { return m.runs()->run() && m.runs()->run()->finished && !m.cardHistory()->savePending(); }, msecs);
    }

    Fixture f;   // before the drives: its folder holds their mount points
    Drive a, b;
};

} // namespace

TEST(AppModelRuns, ARecordWhoseSaveFailedIsNotUploadedUntilASaveSucceeds)
{
    if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    Script script;
    AccountServer server;
    Fixture f;
    ASSERT_TRUE(f.signIn(server)) << server.why().toStdString();
    AppModel &m = f.start();
    ASSERT_TRUE(f.readyToCopy(script, {"A001", "B001"}));
    m.settings()->setSimultaneousCards(2);
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(waitFor([&] { return script.startedCards().size() == 2; }));

    // A001's save fails: its record is in memory only.
    const QString history = f.dir.filePath("history");
    ASSERT_TRUE(QDir().rename(history, history + ".away"));
    writeFile(history, "not a folder");
    const CardRecord a = verified("A001");
    script.end("A001", a);
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->cards[0].status == Status::failed; }));

    // A pass asked for any other reason sends everything but that record.
    server.control("DELETE", "requests");
    m.cloudSync()->schedule(CloudSync::Trigger::recordsChanged, m.syncHost());
    ASSERT_TRUE(waitFor([&] { return !m.cloudSync()->draining(); }));
    EXPECT_FALSE(summariesPut(server).contains(idText(a.id)));

    // Once a save files it, it goes up.
    QFile::remove(history);
    ASSERT_TRUE(QDir().rename(history + ".away", history));
    script.end("B001", verified("B001"));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->finished && !m.cardHistory()->savePending(); }));
    EXPECT_TRUE(waitFor([&] { return summariesPut(server).contains(idText(a.id)); }));
}

TEST_F(RunOnDrives, TwoCardsOfClipsAreCopiedAnalysedFiledAndSummarised)
{
    if (!MediaTools::haveFfmpeg())
        GTEST_SKIP() << "needs ffmpeg and ffprobe";
    if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    f.realAnalysis = true;
    AccountServer server;
    ASSERT_TRUE(f.signIn(server)) << server.why().toStdString();
    AppModel &m = f.start();
    setUp(m);
    if (HasFatalFailure())
        return;
    for (const QString card : {"A001", "B001"}) {
        const QString clip = f.folder("cards/" + card + "/DCIM/100") + "/C0001.MP4";
        ASSERT_TRUE(MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "1", "-c:v", "libx264",
                                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip}));
        writeFile(f.dir.filePath("cards/" + card + "/PRIVATE/STATUS.BIN"), randomBytes(700, card.size()));
        m.sources()->addSource(QUrl::fromLocalFile(f.dir.filePath("cards/" + card)));
    }
    m.settings()->setSimultaneousCards(2);
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(finished(m));
    EXPECT_TRUE(m.runs()->run()->allGood()) << m.runs()->run()->errors().join('\n').toStdString();

    // The history file, read afresh, holds both with their clip facts; thumbnails are made.
    const auto stored = storedOn(f.historyDir);
    ASSERT_EQ(stored.size(), 2u);
    for (const CardRecord &r : stored) {
        SCOPED_TRACE(r.cardName.toStdString());
        EXPECT_TRUE(r.success());
        const auto clip = std::find_if(r.files.begin(), r.files.end(), [](const FileRecord &x) { return x.clip.has_value(); });
        ASSERT_NE(clip, r.files.end());
        const QJsonObject probed = MediaTools::ffprobe(r.destinations[0] + "/" + clip->relPath)
                                       .value("streams").toArray().at(0).toObject();
        EXPECT_EQ(clip->clip->width, probed.value("width").toInt());
        EXPECT_EQ(clip->clip->height, probed.value("height").toInt());
        ASSERT_TRUE(clip->clip->thumbnail);
        DriveTouch touch("the test reads back the thumbnail the model saved on its drive");
        EXPECT_TRUE(QFileInfo(f.historyDir + "/Thumbnails/" + *clip->clip->thumbnail).size() > 0);
        for (const QString &backup : r.destinations)
            expectCopiesPass(f.dir.filePath("cards/" + r.cardName), backup);
    }
    // Each summary reaches the server once its record is saved.
    ASSERT_TRUE(waitFor([&] {
        const QStringList put = summariesPut(server);
        return put.contains(idText(stored[0].id)) && put.contains(idText(stored[1].id));
    }));
}

TEST_F(RunOnDrives, AnUnpluggedDrivePausesTheCardAndTheSameDriveResumesIt)
{
    AppModel &m = f.start();
    setUp(m);
    if (HasFatalFailure())
        return;
    const QString card = f.folder("cards/A001");
    for (int k = 0; k < 8; ++k)
        writeFile(card + QString("/CLIP/C%1.MOV").arg(k), randomBytes(600000 + k, 20 + k));
    m.sources()->addSource(QUrl::fromLocalFile(card));
    // The second drive goes as soon as the copy begins.
    std::atomic<bool> unplugged{false};
    m.runs()->setEngineFactory([&] {
        auto e = std::make_shared<HookedEngine>();
        e->onProgress = [&](const OffloadEngine::Progress &p) {
            if (p.phase == Phase::copying && !unplugged.exchange(true)) {
                EXPECT_TRUE(b.volume.unmount()) << b.volume.error().toStdString();
            }
        };
        return e;
    });
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->cards[0].progress.phase == Phase::paused; }))
        << m.runs()->run()->errors().join('\n').toStdString();
    {
        const CardRunState &c = m.runs()->run()->cards[0];
        EXPECT_EQ(c.status, Status::running);
        EXPECT_EQ(c.stage(), "断开等待中…");
        EXPECT_EQ(c.speed(), 0);
        EXPECT_FALSE(c.eta());
        EXPECT_FALSE(m.runs()->run()->eta());
    }
    QTest::qWait(1500);   // stays: the pause must hold while the drive is away, which only time can show
    EXPECT_EQ(m.runs()->run()->cards[0].progress.phase, Phase::paused);

    ASSERT_TRUE(b.volume.mount(b.at)) << b.volume.error().toStdString();
    ASSERT_TRUE(finished(m));
    EXPECT_EQ(m.runs()->run()->cards[0].status, Status::completed) << m.runs()->run()->errors().join('\n').toStdString();
    for (const QString &backup : {a.at + "/A001", b.at + "/A001"})
        expectCopiesPass(card, backup);
}

// A drive pulled out at half way takes back the files not yet proven, but the card and the run
// keep the share they showed.
TEST_F(RunOnDrives, APausedCardKeepsTheShareItShowed)
{
    AppModel &m = f.start();
    setUp(m);
    if (HasFatalFailure())
        return;
    const QString card = f.folder("cards/A001");
    for (int k = 0; k < 24; ++k)
        writeFile(card + QString("/CLIP/C%1.MOV").arg(k, 2, 10, QChar('0')), randomBytes(400000 + k, 40 + k));
    m.sources()->addSource(QUrl::fromLocalFile(card));
    std::atomic<bool> unplugged{false};
    m.runs()->setEngineFactory([&] {
        auto e = std::make_shared<HookedEngine>();
        // Each clip proven alone, so that the card's share grows clip by clip.
        OffloadEngineTester{e->engine}.proveEachFileAlone();
        e->onProgress = [&](const OffloadEngine::Progress &p) {
            if (p.phase == Phase::copying && p.fraction() >= 0.5 && !unplugged.exchange(true)) {
                EXPECT_TRUE(b.volume.unmount()) << b.volume.error().toStdString();
            }
            if (!unplugged)
                reportAsItGoes(p);
        };
        return e;
    });
    double shownCard = 0, shownRun = 0;
    QObject::connect(m.runs(), &Runs::runChanged, [&] {
        const auto &r = m.runs()->run();
        if (!r || r->cards[0].progress.phase == Phase::paused)
            return;
        shownCard = std::max(shownCard, r->cards[0].fraction());
        shownRun = std::max(shownRun, r->fraction());
    });
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->cards[0].progress.phase == Phase::paused; }))
        << m.runs()->run()->errors().join('\n').toStdString();
    EXPECT_GT(shownCard, 0.3);
    // The engine took back the work of the file in flight, and no more than it showed.
    const OffloadEngine::Progress &paused = m.runs()->run()->cards[0].progress;
    EXPECT_LT(double(paused.doneWork) / double(paused.totalWork), 1.0);
    // The same share reached by two sums may differ in its last bit.
    EXPECT_LE(double(paused.doneWork) / double(paused.totalWork), shownCard + 1e-12);
    const QObject *view = m.runs()->runObject();
    const auto *rows = qobject_cast<const QAbstractItemModel *>(view->property("cards").value<QObject *>());
    ASSERT_NE(rows, nullptr);
    const int fractionRole = rows->roleNames().key("fraction");
    for (int i = 0; i < 5; ++i) {
        EXPECT_GE(m.runs()->run()->cards[0].fraction(), shownCard);
        EXPECT_GE(m.runs()->run()->fraction(), shownRun);
        EXPECT_GE(rows->index(0, 0).data(fractionRole).toDouble(), shownCard);
        EXPECT_GE(view->property("fraction").toDouble(), shownRun);
        QTest::qWait(200);   // stays: no share may fall back while paused, which only time can show
    }
    {
        // The run page says the same while it waits.
        QmlHarness h(&m);
        ASSERT_NE(h.loadComponent(QStringLiteral("runs/RunView.qml")), nullptr);
        EXPECT_SOON(h.find("pauseBanner")->property("visible").toBool());
        EXPECT_GE(h.find("cardPercentage")->property("number").toString().toInt(), int(shownCard * 100));
        EXPECT_TRUE(settle(h.window(), 600));   // the page rises in
        h.saveScreen(QStringLiteral("run-paused-keeps-its-share"));
    }

    ASSERT_TRUE(b.volume.mount(b.at)) << b.volume.error().toStdString();
    ASSERT_TRUE(finished(m));
    EXPECT_EQ(m.runs()->run()->cards[0].status, Status::completed) << m.runs()->run()->errors().join('\n').toStdString();
}

TEST_F(RunOnDrives, ADriveThatFillsUpMidRunIsCalledFullNotSlowest)
{
    AppModel &m = f.start();
    setUp(m);
    if (HasFatalFailure())
        return;
    const QString card = f.folder("cards/A001");
    for (int k = 0; k < 24; ++k)
        writeFile(card + QString("/CLIP/C%1.MOV").arg(k, 2, 10, QChar('0')), randomBytes(400000 + k, 40 + k));
    m.sources()->addSource(QUrl::fromLocalFile(card));
    // Something else fills the second drive at a third of the way; the copy waits until the
    // run has said so.
    std::atomic<bool> filled{false}, told{false};
    m.runs()->setEngineFactory([&] {
        auto e = std::make_shared<HookedEngine>();
        e->onProgress = [&](const OffloadEngine::Progress &p) {
            if (!filled)
                reportAsItGoes(p);
            if (p.phase != Phase::copying || p.fraction() < 0.3 || filled.exchange(true))
                return;
            fillUp(b.at);
            for (int i = 0; i < 300 && !told; ++i)
                QThread::msleep(50);
        };
        return e;
    });
    RunFlow flow;
    const auto calledFull = [&] {
        flow.setRun(m.runs()->runObject());
        const QVariantList disks = flow.disks();
        return disks.size() == 2 && disks[1].toMap().value("full").toBool()
               && !disks[1].toMap().value("limiting").toBool() && !disks[0].toMap().value("full").toBool();
    };
    QObject::connect(m.runs(), &Runs::runChanged, [&] {
        const auto &r = m.runs()->run();
        if (r && r->backupDisks.size() == 2 && r->backupDisks[1].full)
            told = true;
    });
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(waitFor([&] { return told.load(); }, 20000));
    EXPECT_TRUE(waitFor(calledFull, 5000));
    ASSERT_TRUE(finished(m));
    EXPECT_EQ(m.runs()->run()->cards[0].status, Status::failed);
}

TEST_F(RunOnDrives, ADriveTooFullForItsManifestFailsTheCard)
{
    AppModel &m = f.start();
    setUp(m);
    if (HasFatalFailure())
        return;
    m.settings()->setSoundOn(true);
    const QString card = f.folder("cards/A001");
    writeFile(card + "/CLIP/C0001.MOV", randomBytes(300000, 5));
    writeFile(card + "/CLIP/C0002.MOV", randomBytes(200000, 6));
    m.sources()->addSource(QUrl::fromLocalFile(card));
    // The second drive holds the files already and not one block more.
    ASSERT_EQ(runTool("cp", {"-a", card, b.at + "/A001"}).exitCode, 0);
    fillUp(b.at);
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(finished(m));

    const CardRunState &c = m.runs()->run()->cards[0];
    EXPECT_EQ(c.status, Status::failed);
    EXPECT_EQ(c.error, "A001：哈希清单 (MHL) 没能写入所有目的地，请检查硬盘剩余空间。");
    ASSERT_TRUE(c.record);
    EXPECT_FALSE(c.record->mhlComplete());
    EXPECT_FALSE(m.runs()->run()->allGood());
    EXPECT_EQ(f.sounds, QStringList{"dialog-error"});
    expectCopiesPass(card, a.at + "/A001");
}

// The history's drive is full as the card ends: its record stays in memory and never shows as
// saved, a quit asks first and names the card, and room on the drive files it with no other change.
TEST_F(RunOnDrives, ARecordAFullHistoryDriveRefusedNeverShowsSavedAndIsSavedWhenRoomReturns)
{
    Drive home;
    ASSERT_TRUE(home.plugIn(f.dir.path(), "HOME")) << home.volume.error().toStdString();
    f.historyDir = home.at + "/history";
    AppModel &m = f.start();
    m.cardHistory()->setSaveRetryInterval(200);
    setUp(m);
    if (HasFatalFailure())
        return;
    const QString card = f.folder("cards/A001");
    writeFile(card + "/CLIP/C0001.MOV", randomBytes(200000, 9));
    m.sources()->addSource(QUrl::fromLocalFile(card));
    fillUp(home.at);
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(finished(m));
    const CardRunState &c = m.runs()->run()->cards[0];
    EXPECT_EQ(c.status, Status::failed);
    EXPECT_EQ(c.error, "A001：文件已通过校验，拷卡记录保存失败：无法写入历史记录：磁盘空间不足");
    ASSERT_TRUE(c.record);
    const QUuid id = c.record->id;
    EXPECT_FALSE(m.cardHistory()->recordSaved(id));
    EXPECT_TRUE(storedOn(f.historyDir).empty());
    // The result screen's row says so too, and the screen tells it as a record not saved, not
    // as a verification that failed.
    const QVariantMap result = m.runs()->runObject()->property("results").toList().value(0).toMap();
    EXPECT_FALSE(result.value("saved").toBool());
    EXPECT_FALSE(result.value("success").toBool());
    EXPECT_FALSE(m.runs()->runObject()->property("allGood").toBool());
    EXPECT_TRUE(m.runs()->runObject()->property("onlyUnsaved").toBool());
    EXPECT_EQ(m.runs()->title(false, false, 1, true), "文件已通过校验，记录未保存");

    // What the project page and the home read: not saved, so not done.
    const auto shown = [&] {
        const QVariantMap project = m.projects()->summariesValue().value(0).toMap();
        return std::pair{project, m.cardHistory()->record(project.value("cards").toList().value(0).toString()).toMap()};
    };
    {
        const auto [project, row] = shown();
        EXPECT_EQ(row.value("cardName").toString(), "A001");
        EXPECT_FALSE(row.value("saved").toBool());
        EXPECT_FALSE(row.value("success").toBool());
        EXPECT_EQ(project.value("failedCount").toLongLong(), 1);
        HistoryModel &rows = *m.cardHistory()->rows();
        EXPECT_FALSE(rows.data(rows.index(0), HistoryModel::RecordRole).toMap().value("saved").toBool());
        EXPECT_FALSE(rows.data(rows.index(0), HistoryModel::SuccessRole).toBool());
    }

    // A quit asks, naming the card whose record it would lose.
    QuitController &quit = *m.quitCheck();
    quit.setWindowShown(true);
    EXPECT_EQ(quit.request(), QuitController::Answer::cancel);
    EXPECT_EQ(quit.message(), "有拷卡记录还没保存，确定要退出吗？");
    EXPECT_TRUE(quit.informativeText().startsWith("A001 的拷卡记录还没写入磁盘")) << quit.informativeText().toStdString();
    quit.keepWorking();

    // Still full: nothing lands. Room again: saved with no other change to the history.
    QTest::qWait(1000);   // stays: its retries find no room and leave no trace, so only time can show nothing lands
    EXPECT_FALSE(m.cardHistory()->recordSaved(id));
    {
        DriveTouch touch("the test makes room on the drive itself");
        for (const QString &name : QDir(home.at).entryList({"fill*"}, QDir::Files))
            ASSERT_TRUE(QFile::remove(home.at + "/" + name));
    }
    ASSERT_TRUE(waitFor([&] { return m.cardHistory()->recordSaved(id) && !m.cardHistory()->savePending(); }, 30000));
    const auto stored = storedOn(f.historyDir);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, id);
    EXPECT_TRUE(stored[0].success());
    // The result screen, still up, shows the card done.
    EXPECT_EQ(m.runs()->run()->cards[0].status, Status::completed);
    EXPECT_FALSE(m.runs()->run()->cards[0].error);
    EXPECT_TRUE(m.runs()->runObject()->property("results").toList().value(0).toMap().value("saved").toBool());
    m.dismissRun();
    {
        const auto [project, row] = shown();
        EXPECT_TRUE(row.value("saved").toBool());
        EXPECT_TRUE(row.value("success").toBool());
        EXPECT_EQ(project.value("failedCount").toLongLong(), 0);
    }
    EXPECT_EQ(quit.request(), QuitController::Answer::now);
}

// A verified card whose record is not on disk says why, in the cause's own words, wherever the
// record shows: the result screen's subtitle and row, the history's row and the project page.
// Each cause made for real under a history on its own drive: full, remounted read-only, a folder
// that refuses its user (through FUSE, as root passes any mode), unplugged, covered by a tmpfs.
TEST_F(RunOnDrives, ARecordNotSavedSaysItsRealCauseWhereverItShows)
{
    using Verdicts::SaveCause;
    const std::pair<const char *, SaveCause> cases[] = {{"full", SaveCause::full},
                                                        {"read-only", SaveCause::readOnly},
                                                        {"a folder that refuses its user", SaveCause::permission},
                                                        {"unplugged", SaveCause::unplugged},
                                                        {"covered by a tmpfs", SaveCause::covered}};
    QStringList said;
    for (const auto &[name, cause] : cases) {
        SCOPED_TRACE(name);
        Fixture each;
        each.volumes->offThread = true;   // as the system's volumes are
        Drive home, raid;
        ASSERT_TRUE(home.plugIn(each.dir.path(), "HOME") && raid.plugIn(each.dir.path(), "RAID")) << home.volume.error().toStdString();
        std::optional<GatedMount> gate;
        each.historyDir = home.at + "/history";
        if (cause == SaveCause::permission) {
            if (const auto no = GatedMount::unavailable()) {
                std::cout << "[  SKIPPED ] " << name << ": " << no->toStdString() << '\n';
                continue;
            }
            const QString gated = each.dir.filePath("gated");
            ASSERT_TRUE(QDir().mkpath(gated));
            gate.emplace(home.at, gated);
            ASSERT_FALSE(gate->error()) << gate->error()->toStdString();
            each.historyDir = gated + "/history";
        }
        AppModel &m = each.start();
        m.sources()->addDestination(QUrl::fromLocalFile(raid.at));
        m.settings()->setProjectName("Film");
        writeFile(each.dir.filePath("cards/A001/CLIP/C0001.MOV"), randomBytes(100000, 3));
        m.sources()->addSource(QUrl::fromLocalFile(each.dir.filePath("cards/A001")));
        ASSERT_TRUE(waitFor([&] { return !m.cardHistory()->savePending(); }));

        bool covered = false;
        const auto uncover = qScopeGuard([&] {
            if (covered)
                runTool("umount", {home.at});
        });
        switch (cause) {
        case SaveCause::full: fillUp(home.at); break;
        case SaveCause::readOnly: ASSERT_TRUE(home.remount("ro")); break;
        case SaveCause::permission: gate->refuseEntering("history", EACCES); break;
        case SaveCause::unplugged: ASSERT_EQ(runTool("umount", {"-l", home.at}).exitCode, 0); break;
        case SaveCause::covered:
            ASSERT_EQ(runTool("mount", {"-t", "tmpfs", "-o", "size=4m", "cover", home.at}).exitCode, 0);
            covered = true;
            break;
        default: break;
        }
        ASSERT_TRUE(startRun(m));
        ASSERT_TRUE(finished(m));

        // A drive away is named by its label, as the alert names it.
        const bool away = cause == SaveCause::unplugged || cause == SaveCause::covered;
        const QString sentence = Verdicts::recordNotSaved(cause, away ? QStringLiteral("HOME") : QDir::toNativeSeparators(each.historyDir));
        said << sentence;
        const CardRunState &card = m.runs()->run()->cards[0];
        EXPECT_EQ(card.status, Status::failed);
        ASSERT_TRUE(card.record);
        EXPECT_TRUE(card.error && card.error->startsWith("A001：文件已通过校验，拷卡记录保存失败：")) << card.error.value_or("").toStdString();
        const auto unsavedWhy = [](const QVariantMap &record) {
            for (const QVariant &reason : record.value("reasons").toList())
                if (reason.toMap().value("kind") == "unsaved")
                    return reason.toMap().value("why").toString();
            return QString();
        };
        QObject *run = m.runs()->runObject();
        EXPECT_EQ(unsavedWhy(run->property("results").toList().value(0).toMap()), sentence);
        EXPECT_EQ(run->property("unsavedWhy").toString(), sentence);
        EXPECT_EQ(m.runs()->subtitle(false, false, true, run->property("unsavedWhy").toString()),
                  "每个文件都已从目的地回读，并和源卡的 xxHash64 比对一致；" + sentence + "。");
        EXPECT_EQ(unsavedWhy(m.cardHistory()->record(idText(card.record->id)).toMap()), sentence);
        HistoryModel &rows = *m.cardHistory()->rows();
        EXPECT_EQ(unsavedWhy(rows.data(rows.index(0), HistoryModel::RecordRole).toMap()), sentence);
        if (gate) {
            DriveTouch touch("the test takes its gate off the drive");
            gate.reset();
        }
    }
    said.removeDuplicates();
    EXPECT_EQ(said.size(), 5 - (GatedMount::unavailable() ? 1 : 0));
}

TEST_F(RunOnDrives, ARecordSavedToAReadOnlyHistoryFailsTheCardUntilALaterSaveFilesIt)
{
    if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    Drive home;
    ASSERT_TRUE(home.plugIn(f.dir.path(), "HOME")) << home.volume.error().toStdString();
    f.historyDir = home.at + "/history";
    AccountServer server;
    ASSERT_TRUE(f.signIn(server)) << server.why().toStdString();
    AppModel &m = f.start();
    setUp(m);
    if (HasFatalFailure())
        return;
    for (const QString name : {"A001", "B001"}) {
        writeFile(f.dir.filePath("cards/" + name + "/CLIP/C0001.MOV"), randomBytes(200000, name.size()));
        m.sources()->addSource(QUrl::fromLocalFile(f.dir.filePath("cards/" + name)));
    }
    m.settings()->setSimultaneousCards(1);
    // B001 waits for the test.
    std::atomic<bool> goOn{false};
    m.runs()->setEngineFactory([&] {
        auto e = std::make_shared<HookedEngine>();
        e->before = [&](const SourceSpec &s) {
            while (s.cardName == "B001" && !goOn)
                QThread::msleep(5);
        };
        return e;
    });

    ASSERT_TRUE(home.remount("ro"));
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->cards[0].status == Status::failed; }))
        << m.runs()->run()->errors().join('\n').toStdString();
    EXPECT_TRUE(m.runs()->run()->cards[0].error->startsWith("A001：文件已通过校验，拷卡记录保存失败：")) << m.runs()->run()->cards[0].error->toStdString();
    EXPECT_EQ(m.cardHistory()->records().size(), 1u);
    QTest::qWait(500);   // stays: no upload may follow, which only time can show
    EXPECT_TRUE(summariesPut(server).isEmpty());

    ASSERT_TRUE(home.remount("rw"));
    goOn = true;
    ASSERT_TRUE(finished(m));
    ASSERT_TRUE(waitFor([&] { return m.runs()->run()->cards[0].status == Status::completed; }));
    EXPECT_EQ(m.runs()->run()->cards[1].status, Status::completed);
    EXPECT_TRUE(m.runs()->run()->errors().isEmpty()) << m.runs()->run()->errors().join('\n').toStdString();
    const auto stored = storedOn(f.historyDir);
    ASSERT_EQ(stored.size(), 2u);
    ASSERT_TRUE(waitFor([&] {
        const QStringList put = summariesPut(server);
        return put.contains(idText(stored[0].id)) && put.contains(idText(stored[1].id));
    }));
}

// The history on a drive of its own, mounted at the history folder: a start while that drive is
// not there writes nothing into the empty mount point (no history, no thumbnails), keeps the
// card copied meanwhile in memory, tells why, and once the drive is mounted while ZELK runs, reads
// the history on it and saves both cards there; the system disk's folder stays empty.
TEST_F(RunOnDrives, AHistoryDriveMissingAtStartIsWaitedForAndItsHistoryKept)
{
    const auto everything = [](const QString &folder) {
        DriveTouch touch("the test reads back what the model left at the drive's place");
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    };
    const auto names = [](const std::vector<CardRecord> &records) {
        QStringList out;
        for (const CardRecord &r : records)
            out << r.cardName;
        return out;
    };
    f.realAnalysis = true;   // clip facts and thumbnails
    Drive history;
    ASSERT_TRUE(history.volume.ok()) << history.volume.error().toStdString();
    ASSERT_TRUE(QDir().mkpath(f.historyDir));
    ASSERT_EQ(runTool("e2label", {history.volume.devicePath(), "HISTORY"}).exitCode, 0);
    ASSERT_TRUE(history.volume.mount(f.historyDir)) << history.volume.error().toStdString();
    const auto copyCard = [&](AppModel &m, const QString &name) {
        const QString card = f.folder("cards/" + name);
        ASSERT_TRUE(QDir().mkpath(card + "/CLIP"));
        ASSERT_TRUE(MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "1", "-c:v", "libx264",
                                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", card + "/CLIP/C0001.MOV"}));
        m.sources()->addSource(QUrl::fromLocalFile(card));
        ASSERT_TRUE(startRun(m));
        ASSERT_TRUE(finished(m));
    };

    // A first session on the drive.
    {
        AppModel &m = f.start();
        setUp(m);
        if (HasFatalFailure())
            return;
        copyCard(m, "A001");
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m.runs()->run()->allGood()) << m.runs()->run()->errors().join('\n').toStdString();
        m.dismissRun();
        f.model.reset();
    }
    ASSERT_EQ(names(storedOn(f.historyDir)), QStringList{"A001"});
    ASSERT_TRUE(history.volume.unmount()) << history.volume.error().toStdString();
    ASSERT_EQ(everything(f.historyDir), QStringList());
    // Its empty mount point removed as well.
    ASSERT_TRUE(QDir().rmdir(f.historyDir));

    // Started without it: told, and a card copied is kept in memory only.
    AppModel &m = f.start();
    EXPECT_TRUE(m.alert().startsWith("历史记录所在的盘（HISTORY）没有接上")) << m.alert().toStdString();
    EXPECT_TRUE(m.cardHistory()->records().empty());
    copyCard(m, "B001");
    if (HasFatalFailure())
        return;
    const CardRunState &c = m.runs()->run()->cards[0];
    EXPECT_EQ(c.status, Status::failed);
    EXPECT_EQ(c.error, "B001：文件已通过校验，拷卡记录保存失败：历史记录所在的盘（HISTORY）没有接上");
    // The result's subtitle names the same cause as the alert.
    EXPECT_TRUE(m.runs()->runObject()->property("unsavedWhy").toString().contains("历史记录所在的盘（HISTORY）没有接上"))
        << m.runs()->runObject()->property("unsavedWhy").toString().toStdString();
    ASSERT_TRUE(c.record);
    const QUuid b001 = c.record->id;
    EXPECT_EQ(m.cardHistory()->unsavedCardNames(), QStringList{"B001"});
    QuitController &quit = *m.quitCheck();
    quit.setWindowShown(true);
    EXPECT_EQ(quit.request(), QuitController::Answer::cancel);
    EXPECT_TRUE(quit.informativeText().startsWith("B001 的拷卡记录还没写入磁盘")) << quit.informativeText().toStdString();
    quit.keepWorking();
    DriveTouch look("the test reads back what the model left at the drive's place");
    EXPECT_FALSE(QFileInfo::exists(f.historyDir)) << "made where the drive's mount point was: "
                                                  << everything(f.historyDir).join(' ').toStdString();

    // The drive mounted while ZELK runs: its history is read, and both cards are saved on it.
    ASSERT_TRUE(QDir().mkpath(f.historyDir));
    ASSERT_TRUE(history.volume.mount(f.historyDir)) << history.volume.error().toStdString();
    ASSERT_TRUE(waitFor([&] { return m.cardHistory()->recordSaved(b001) && !m.cardHistory()->savePending(); }, 30000))
        << m.alert().toStdString();
    EXPECT_EQ(names(storedOn(f.historyDir)), (QStringList{"A001", "B001"}));
    EXPECT_EQ(names(m.cardHistory()->records()), (QStringList{"A001", "B001"}));
    EXPECT_TRUE(waitFor([&] { return m.runs()->run()->cards[0].status == Status::completed; }));
    EXPECT_EQ(quit.request(), QuitController::Answer::now);
    // B001's clip gets the thumbnail it could not have while the drive was away, on the drive.
    const auto thumbnailOnDrive = [&] {
        for (const CardRecord &r : storedOn(f.historyDir))
            for (const FileRecord &file : r.files)
                if (r.cardName == "B001" && file.clip && file.clip->thumbnail) {
                    DriveTouch touch("the test reads back the thumbnail on the drive");
                    return QFileInfo(f.historyDir + "/Thumbnails/" + *file.clip->thumbnail).size() > 0;
                }
        return false;
    };
    EXPECT_TRUE(waitFor(thumbnailOnDrive, 30000));

    // The system disk's folder under the mount point holds nothing.
    f.model.reset();
    ASSERT_TRUE(history.volume.unmount()) << history.volume.error().toStdString();
    EXPECT_EQ(everything(f.historyDir), QStringList());
}

TEST_F(RunOnDrives, TheCopyIsRememberedWhenOneCardSucceedsAndNotWhenNoneDoes)
{
    for (const bool oneGood : {true, false}) {
        SCOPED_TRACE(oneGood ? "one of three copied" : "none copied");
        Fixture each;
        each.volumes->offThread = true;   // as the system's volumes are
        AppModel &m = each.start();
        Drive x, y;
        ASSERT_TRUE(x.plugIn(each.dir.path(), "RAID_A") && y.plugIn(each.dir.path(), "RAID_B"));
        m.sources()->addDestination(QUrl::fromLocalFile(x.at));
        m.sources()->addDestination(QUrl::fromLocalFile(y.at));
        m.settings()->setProjectName("Film");
        for (const QString name : {"A001", "B001", "C001"}) {
            writeFile(each.dir.filePath("cards/" + name + "/CLIP/C0001.MOV"), randomBytes(50000, name.size()));
            m.sources()->addSource(QUrl::fromLocalFile(each.dir.filePath("cards/" + name)));
        }
        // Each card is taken once its drive has answered: the run is of all three.
        ASSERT_TRUE(waitFor([&] { return m.sources()->items().size() == 3; }));
        // A file where a card's backup folder goes: the engine refuses that card.
        m.runs()->setEngineFactory([&, oneGood] {
            auto e = std::make_shared<HookedEngine>();
            e->before = [&, oneGood](const SourceSpec &s) {
                if (!(oneGood && s.cardName == "B001"))
                    writeFile(y.at + "/" + s.cardName, "in the way");
            };
            return e;
        });
        ASSERT_TRUE(startRun(m));
        ASSERT_TRUE(finished(m));
        const auto &cards = m.runs()->run()->cards;
        ASSERT_EQ(cards.size(), 3u);
        EXPECT_EQ(cards[0].status, Status::failed);
        EXPECT_EQ(cards[1].status, oneGood ? Status::completed : Status::failed);
        EXPECT_EQ(cards[2].status, Status::failed);
        EXPECT_EQ(m.settings()->rememberedCopies().count("Film"), oneGood ? 1u : 0u);
        EXPECT_EQ(SettingsStore(each.dir.filePath("ZELK/ZELK.json")).contains("projectLastCopy"), oneGood);
    }
}

TEST_F(RunOnDrives, AutoEjectUnmountsTheCardThatWasCopied)
{
    AppModel &m = f.start();
    setUp(m);
    if (HasFatalFailure())
        return;
    LoopVolume a001(LoopVolume::Kind::ext4);
    const QString at = f.dir.filePath("mnt/A001");
    ASSERT_TRUE(a001.ok() && QDir().mkpath(at) && a001.mount(at)) << a001.error().toStdString();
    writeFile(at + "/DCIM/100/C0001.MP4", randomBytes(80000, 9));
    const QString sum = xxhsum(at + "/DCIM/100/C0001.MP4");
    replug(m, [&] { f.volumes->plugged.push_back({at, "A001", 16'000'000, 8'000'000, true, false, true}); }, false);
    // No UDisks2 on this bus: the model unmounts the card itself.
    m.desktop()->setEjector(std::make_shared<SystemEjector>(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "no-bus")));
    m.settings()->setAutoEject(true);
    m.sources()->addSource(QUrl::fromLocalFile(at));
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(finished(m));
    EXPECT_TRUE(m.runs()->run()->allGood()) << m.runs()->run()->errors().join('\n').toStdString();
    EXPECT_TRUE(waitFor([&] { return runTool("mountpoint", {"-q", at}).exitCode != 0; })) << m.alert().toStdString();
    EXPECT_EQ(xxhsum(a.at + "/A001/DCIM/100/C0001.MP4"), sum);
    EXPECT_EQ(xxhsum(b.at + "/A001/DCIM/100/C0001.MP4"), sum);
}

TEST_F(RunOnDrives, AutomaticStartCopiesANewCardImageToTheRememberedDrivesAndStandsAsideForAnyDoubt)
{
    // The project's drives are listed as the system lists them, beside the plugged cards.
    f.volumes->realDrivesUnder = QDir(f.dir.path()).canonicalPath();
    f.realScans = true;
    f.settings = std::make_unique<SettingsStore>(f.dir.filePath("ZELK/ZELK.json"));
    (void)f.settings->setData("account", R"({"id":"u1","email":"dit@example.com","name":"DIT"})");
    f.auth = std::make_unique<AuthStore>(*f.settings, f.dir.filePath("cookies"), [] { return qint64(0); });
    AppModel &m = f.start();
    f.autoStartDelay = 300;
    setUp(m);
    if (HasFatalFailure())
        return;
    // A first copy by hand: the project remembers both drives.
    const QString first = f.folder("cards/A001");
    writeFile(first + "/DCIM/C0001.MP4", randomBytes(4000, 1));
    m.sources()->addSource(QUrl::fromLocalFile(first));
    ASSERT_TRUE(startRun(m));
    ASSERT_TRUE(finished(m));
    ASSERT_TRUE(m.runs()->mostRecentCopy());
    const auto remembered = m.settings()->rememberedCopies();
    const QUuid project = m.projects()->project("Film")->id;
    m.dismissRun();
    m.setScreen(Screen::home());
    m.settings()->setAutoStart(true);
    m.setAutoStartVisible(true);

    using Card = std::pair<QString, QString>;   // where, name
    int made = 0;
    const auto newCard = [&] {
        const QString name = QString("B%1").arg(++made, 3, 10, QChar(u'0'));
        const QString at = f.folder("cards/" + name);
        writeFile(at + "/DCIM/C0001.MP4", randomBytes(3000 + made, made));
        return Card{at, name};
    };
    const auto plugIn = [&](const std::vector<Card> &cards) {
        replug(m, [&] {
            for (const auto &[at, name] : cards)
                f.volumes->plugged.push_back({at, name, 64'000'000'000, 1'000'000, true, false, true});
        });
    };
    const auto unplugAll = [&] { replug(m, [&] { f.volumes->plugged.clear(); }); };
    // What stands between a card and its countdown, said when none came.
    const auto whyNoCountdown = [&](const QString &card) {
        const QString path = QDir::cleanPath(card);
        return QStringLiteral("scanning %1, scanned %2, fingerprint %3, a plan %4, a run %5, alert \"%6\"")
            .arg(m.sources()->isScanning(path))
            .arg(m.sources()->cardScans().contains(path))
            .arg(m.sources()->cardScans().value(path).fingerprint.has_value())
            .arg(m.sources()->autoStart()->automaticCopy(path).has_value())
            .arg(m.runs()->run().has_value())
            .arg(m.alert())
            .toStdString();
    };
    // Whether a fresh card gets a countdown; the countdown, if any, is called off again.
    const auto countsDown = [&] {
        plugIn({newCard()});
        const bool shown = waitFor([&] { return m.sources()->autoStart()->countdown().has_value(); }, 1000);
        m.sources()->cancelAutomaticStart();
        unplugAll();
        return shown;
    };
    ASSERT_TRUE(countsDown());

    Drive c;
    ASSERT_TRUE(c.plugIn(f.dir.path(), "RAID_C")) << c.volume.error().toStdString();
    const auto setDrives = [&](const std::vector<QString> &folders) {
        std::vector<DriveFolder> drives;
        {
            DriveTouch touch("the test names the project's drive folders itself, as a project made elsewhere holds them");
            for (const QString &d : folders)
                drives.push_back(*DriveFolder::fromUrl(QUrl::fromLocalFile(d)));
        }
        m.projects()->updateProject(project, [&](ZelkProject &p) { p.settings.drives = drives; });
    };
    const struct {
        const char *what;
        std::function<void()> set, undo;
    } doubts[] = {
        {"automatic start off", [&] { m.settings()->setAutoStart(false); }, [&] { m.settings()->setAutoStart(true); }},
        {"an alert open", [&] { m.setAlert("无法弹出"); }, [&] { m.dismissAlert(); }},
        {"a remembered drive unplugged", [&] { ASSERT_TRUE(b.volume.unmount()); },
         [&] { ASSERT_TRUE(b.volume.mount(b.at)) << b.volume.error().toStdString(); }},
        {"two of the project's three drives mounted",
         [&] {
             setDrives({a.at, b.at, c.at});
             ASSERT_TRUE(c.volume.unmount());
         },
         [&] { setDrives({}); }},
    };
    for (const auto &d : doubts) {
        SCOPED_TRACE(d.what);
        d.set();
        EXPECT_FALSE(countsDown());
        d.undo();
    }
    {
        // A remembered drive whose FUSE daemon stopped answering (a stuck reader leaves it so):
        // it counts as offline, and the window's thread is never held by it.
        SCOPED_TRACE("a remembered drive that does not answer");
        QString why;
        if (LoopVolume::available(LoopVolume::Kind::exfat, &why)) {
            LoopVolume shuttle(LoopVolume::Kind::exfat, 64LL << 20);
            const QString at = f.dir.filePath("mnt/SHUTTLE");
            ASSERT_TRUE(QDir().mkpath(at) && shuttle.mount(at)) << shuttle.error().toStdString();
            {
                DriveTouch touch("the test's backup folder, made before the drive stops");
                ASSERT_TRUE(QDir().mkpath(at + "/Backup"));
            }
            auto copies = remembered;
            copies["Film"] = rememberedOf({QUrl::fromLocalFile(a.at), QUrl::fromLocalFile(at + "/Backup")}, {});
            m.settings()->setRememberedCopies(copies);
            struct Resume {
                pid_t pid;
                ~Resume() { ::kill(pid, SIGCONT); }
            } resume{pid_t(shuttle.daemonPid())};
            ASSERT_GT(resume.pid, 0);
            ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);
            {
                MainThreadWatch watch([&] { ::kill(resume.pid, SIGCONT); });
                plugIn({newCard()});
                EXPECT_FALSE(waitFor([&] { return m.sources()->autoStart()->countdown().has_value(); }, 3000));
                m.sources()->cancelAutomaticStart();
                unplugAll();
                EXPECT_FALSE(watch.rescued()) << "the main thread waited on the stopped drive";
                EXPECT_LT(watch.longestMs(), 1000);
            }
            ::kill(resume.pid, SIGCONT);
            m.settings()->setRememberedCopies(remembered);
            EXPECT_TRUE(shuttle.unmount()) << shuttle.error().toStdString();
        } else {
            std::cout << "[ SKIPPED part ] " << why.toStdString() << std::endl;
        }
    }
    {
        SCOPED_TRACE("the card among the remembered destinations");
        const Card card = newCard();
        auto copies = remembered;
        copies["Film"] = rememberedOf({QUrl::fromLocalFile(card.first), QUrl::fromLocalFile(a.at)}, {});
        m.settings()->setRememberedCopies(copies);
        plugIn({card});
        EXPECT_FALSE(waitFor([&] { return m.sources()->autoStart()->countdown().has_value(); }, 1000));
        EXPECT_FALSE(m.sources()->autoStart()->automaticCopy(card.first));
        unplugAll();
        m.settings()->setRememberedCopies(remembered);
    }
    ASSERT_TRUE(countsDown());

    // A project's proxy preset that names no preset leaves the remembered choice whole.
    {
        auto copies = remembered;
        CopyPreferences prefs;
        prefs.proxy = {false, ProxyPreset::h264720p};
        copies["Film"] = rememberedOf({QUrl::fromLocalFile(a.at), QUrl::fromLocalFile(b.at)}, prefs);
        m.settings()->setRememberedCopies(copies);
        setDrives({a.at, b.at});
        const Card card = newCard();
        plugIn({card});
        const std::pair<const char *, ProxyChoice> presets[] = {
            {"no such preset", {false, ProxyPreset::h264720p}},
            {"h2641080p", {true, ProxyPreset::h2641080p}},
        };
        for (const auto &[preset, expected] : presets) {
            SCOPED_TRACE(preset);
            m.projects()->updateProject(project, [&](ZelkProject &p) { p.settings.proxy = ProjectSettings::Proxy{true, preset}; });
            // A plan once the card is scanned.
            ASSERT_TRUE(waitFor([&] { return m.sources()->autoStart()->automaticCopy(card.first).has_value(); }))
                << whyNoCountdown(card.first);
            const auto plan = m.sources()->autoStart()->automaticCopy(card.first);
            ASSERT_TRUE(plan);
            EXPECT_EQ(plan->preferences.proxy, expected);
        }
        m.sources()->cancelAutomaticStart();
        unplugAll();
        m.projects()->updateProject(project, [&](ZelkProject &p) { p.settings.proxy.reset(); });
        setDrives({});
        m.settings()->setRememberedCopies(remembered);
    }

    // A copy started by hand during the countdown calls it off. The countdown is long here so
    // that a loaded machine still starts the hand copy inside it; after the run, a wait longer
    // than the countdown shows that nothing starts by itself.
    {
        f.autoStartDelay = 3000;
        const Card card = newCard(), manual = newCard();
        plugIn({card});
        ASSERT_TRUE(waitFor([&] { return m.sources()->autoStart()->countdown().has_value(); })) << whyNoCountdown(card.first);
        m.runs()->startNewCopy({SourceItem{QUuid::createUuid(), QUrl::fromLocalFile(manual.first), manual.second}},
                       {QUrl::fromLocalFile(a.at), QUrl::fromLocalFile(b.at)}, "Film", m.runs()->copyPreferences(),
                       QDateTime::currentDateTime());
        ASSERT_TRUE(waitFor([&] { return m.runs()->run().has_value(); })) << m.alert().toStdString();
        EXPECT_FALSE(m.sources()->autoStart()->countdown());
        ASSERT_TRUE(finished(m));
        QTest::qWait(3500);   // stays: longer than the countdown, nothing may start by itself
        ASSERT_EQ(m.runs()->run()->cards.size(), 1u);
        EXPECT_EQ(m.runs()->run()->cards[0].cardName, manual.second);
        EXPECT_EQ(m.cardHistory()->records().back().cardName, manual.second);
        m.dismissRun();
        m.setScreen(Screen::home());
        unplugAll();
        f.autoStartDelay = 300;
    }

    // Two cards at once: one is copied, the other is left for a copy by hand.
    {
        const Card one = newCard(), two = newCard();
        plugIn({one, two});
        ASSERT_TRUE(waitFor([&] { return m.sources()->autoStart()->countdown().has_value(); }))
            << whyNoCountdown(one.first) << "; " << whyNoCountdown(two.first);
        const QString chosen = m.sources()->autoStart()->countdown()->source.cardName;
        ASSERT_TRUE(finished(m));
        ASSERT_EQ(m.runs()->run()->cards.size(), 1u);
        EXPECT_EQ(m.runs()->run()->cards[0].cardName, chosen);
        m.dismissRun();
        m.setScreen(Screen::home());
        EXPECT_FALSE(waitFor([&] { return m.sources()->autoStart()->countdown().has_value(); }, 1000));
        EXPECT_EQ(m.cardHistory()->records().back().cardName, chosen);
        unplugAll();
    }

    // A real card image: a countdown naming both drives, then the copy, and the project shows.
    LoopVolume image(LoopVolume::Kind::ext4);
    const QString at = f.dir.filePath("mnt/A010");
    ASSERT_TRUE(image.ok() && QDir().mkpath(at) && image.mount(at)) << image.error().toStdString();
    writeFile(at + "/DCIM/100/C0001.MP4", randomBytes(90000, 10));
    plugIn({{at, "A010"}});
    ASSERT_TRUE(waitFor([&] { return m.sources()->autoStart()->countdown().has_value(); })) << whyNoCountdown(at);
    EXPECT_EQ(m.sources()->autoStart()->countdown()->diskNames, (QStringList{"RAID_A", "RAID_B"}));
    EXPECT_EQ(m.sources()->autoStart()->countdown()->source.cardName, "A010");
    ASSERT_TRUE(finished(m));
    EXPECT_EQ(m.currentScreen(), Screen::project("Film"));
    EXPECT_TRUE(m.runs()->run()->allGood()) << m.runs()->run()->errors().join('\n').toStdString();
    for (const QString &drive : {a.at, b.at})
        EXPECT_EQ(xxhsum(drive + "/A010/DCIM/100/C0001.MP4"), xxhsum(at + "/DCIM/100/C0001.MP4"));
}

// ---- The desktop at the end of a run ----

namespace {

// Stands in for logind's manager on the system bus: each Inhibit hands out the write end of a
// pipe and keeps the read end, which sees the lock let go when every copy of that end is closed.
class LogindStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    explicit LogindStandIn(const QString &address) : bus(QDBusConnection::connectToBus(address, "logind-stand-in"))
    {
        bus.registerObject("/org/freedesktop/login1", this, QDBusConnection::ExportAllSlots);
        bus.registerService("org.freedesktop.login1");
    }
    ~LogindStandIn() override
    {
        for (int fd : held)
            ::close(fd);
        QDBusConnection::disconnectFromBus("logind-stand-in");
    }
    // Whether the n-th lock is still held by someone.
    bool holding(size_t n) const
    {
        pollfd p{held.at(n), POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

    QDBusConnection bus;
    std::vector<QStringList> asked;
    std::vector<int> held;

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        asked.push_back({what, who, why, mode});
        int ends[2];
        if (::pipe(ends) != 0)
            return {};
        held.push_back(ends[0]);
        QDBusUnixFileDescriptor lock(ends[1]);   // a copy goes out with the reply
        ::close(ends[1]);
        return lock;
    }
};

} // namespace

TEST(AppModelRunsDesktop, TheRunHoldsOffSleepAndTellsTheDesktopHowItEnded)
{
    // Both buses are private to this process; they must be in place before anything talks to one.
    PrivateBus system;
    QString why;
    if (!system.ok())
        GTEST_SKIP() << system.error();
    if (!startPrivateSessionBus(&why))
        GTEST_SKIP() << why.toStdString();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", system.address().toUtf8());
    LogindStandIn logind(system.address());
    QDBusConnectionInterface *systemBus = QDBusConnection::systemBus().interface();
    if (!systemBus || systemBus->serviceOwner("org.freedesktop.login1").value() != logind.bus.baseService())
        GTEST_SKIP() << "this process opened the system bus before the test; run the test on its own";
    CompletionNotifications::install();
    NotificationStandIn notifications;
    ASSERT_TRUE(notifications.claim());   // whether or not the centre has heard of it by the end

    struct Case {
        const char *what;
        bool active, cancel;
        const char *title;   // none: no notification
        bool unread = false;   // B001's backup written and compared, not read back from its drive
    };
    const Case cases[] = {
        {"in the background", false, false, "拷卡完成：全部通过校验"},
        {"not read back, in the background", false, false, "拷卡结束：有文件未通过", true},
        {"cancelled in the background", false, true, nullptr},
        {"in front", true, false, nullptr},   // last: the application stays active
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QWindow> window;
        if (c.active) {
            window = std::make_unique<QWindow>();
            window->show();
            window->requestActivate();
            ASSERT_TRUE(waitFor([] { return qApp->applicationState() == Qt::ApplicationActive; }));
        }
        ASSERT_TRUE(waitFor([&] { return (qApp->applicationState() == Qt::ApplicationActive) == c.active; }));
        notifications.received.clear();
        Script script;
        Fixture f;
        AppModel &m = f.start();
        m.settings()->setSimultaneousCards(2);
        ASSERT_TRUE(f.readyToCopy(script, {"A001", "B001"}));
        const size_t lock = logind.asked.size();
        ASSERT_TRUE(startRun(m));
        ASSERT_TRUE(waitFor([&] { return logind.asked.size() > lock && script.startedCards().size() == 2; }));
        EXPECT_EQ(logind.asked.back(), (QStringList{"idle:sleep", "ZELK", "ZELK 正在拷卡", "block"}));
        QTest::qWait(200);   // stays: the block must not be let go early, which only time can show
        EXPECT_TRUE(logind.holding(lock));

        if (c.cancel) {
            m.runs()->cancel();
        } else {
            for (const QString name : {"A001", "B001"}) {
                CardRecord r;
                r.id = QUuid::createUuid();
                r.cardName = name;
                r.projectName = "Film";
                r.start = r.end = QDateTime::currentDateTimeUtc();
                r.destinations = {f.dir.filePath("backup/" + name)};
                r.mhlFiles = {r.destinations[0] + "/" + name + ".mhl"};
                if (c.unread && name == QStringLiteral("B001")) {
                    r.unreadDestinations = r.destinations;
                    r.notReadBack = QStringList{r.destinations[0] + "：" + notReadBackText("/dev/sdb1")};
                }
                script.end(name, r);
            }
        }
        ASSERT_TRUE(waitFor([&] { return m.runs()->run()->finished && !m.cardHistory()->savePending(); }));
        EXPECT_TRUE(waitFor([&] { return !logind.holding(lock); }));
        EXPECT_EQ(f.sounds, QStringList{c.cancel || c.unread ? "dialog-error" : "complete"});
        if (c.title) {
            ASSERT_TRUE(waitFor([&] { return !notifications.received.empty(); }));
            EXPECT_EQ(notifications.received[0].summary, QString::fromUtf8(c.title));
            // A card not done is named as its note on the result screen names it.
            EXPECT_EQ(notifications.received[0].body, "Film · 2 张卡 · " + Fmt::bytes(m.runs()->run()->totalBytes())
                                                          + (c.unread ? QStringLiteral("\nB001：未回读：backup。") : QString()));
        }
        QTest::qWait(300);   // stays: no second notification may follow, which only time can show
        EXPECT_EQ(notifications.received.size(), c.title ? 1u : 0u);
    }
}

// A card's record keeps the disk each backup is on, named from the drives listed when the card
// ends: by its label wherever the drive is mounted and whatever folders lead to the backup; by
// its mount point where two listed drives share the label. The result note names it so.
TEST(AppModelRuns, ACardsRecordNamesTheDiskOfEachBackupByItsDrive)
{
    struct Case {
        const char *what;
        bool twoOfOneLabel;
    };
    for (const Case &c : {Case{"one drive labelled BK3", false}, Case{"two drives labelled BK3", true}}) {
        SCOPED_TRACE(c.what);
        Script script;
        Fixture f;
        const QString mount = f.folder("drives/fuse-7"), twin = f.folder("drives/fuse-8");
        f.volumes->plugged = {{mount, "BK3"}};
        if (c.twoOfOneLabel)
            f.volumes->plugged.push_back({twin, "BK3"});
        AppModel &m = f.start();
        ASSERT_TRUE(f.readyToCopy(script, {"B001"}));
        ASSERT_TRUE(startRun(m));
        ASSERT_TRUE(waitFor([&] { return script.startedCards().size() == 1; }));
        CardRecord r;
        r.id = QUuid::createUuid();
        r.cardName = "B001";
        r.projectName = "Film";
        r.start = r.end = QDateTime::currentDateTimeUtc();
        r.destinations = {mount + "/Film/2026-12-17/B001"};
        r.mhlFiles = {r.destinations[0] + "/B001.mhl"};
        r.unreadDestinations = r.destinations;
        r.notReadBack = QStringList{r.destinations[0] + "：" + notReadBackText("/dev/sdb1")};
        script.end("B001", r);
        ASSERT_TRUE(waitFor([&] { return m.runs()->run()->finished && !m.cardHistory()->savePending(); }));

        const QString disk = c.twoOfOneLabel ? mount : QStringLiteral("BK3");
        ASSERT_EQ(m.cardHistory()->records().size(), 1u);
        EXPECT_EQ(m.cardHistory()->records()[0].destinationDisks, QStringList{disk});
        EXPECT_EQ(m.runs()->run()->cards[0].error, "B001：未回读：" + disk + "。");
        // As the history reads it back after a restart.
        const std::vector<CardRecord> saved = storedOn(f.historyDir);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].destinationDisks, QStringList{disk});
    }
}

#include "AppModelRunsTest.moc"

// A destination drive whose FUSE daemon has stopped answering: the start asks it off the
// window's thread, says it does not answer and starts nothing; the window's thread is never held.
TEST(AppModelRuns, ACopyDoesNotStartOntoADriveThatDoesNotAnswer)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why))
        GTEST_SKIP() << why.toStdString();
    Script script;
    Fixture f;
    // Listed off the window's thread as the system's volumes are, so that nothing else the window
    // does meanwhile (a mount elsewhere, the minute's redraw of the tiles) asks the stopped drive.
    f.volumes->offThread = true;
    AppModel &m = f.start();
    LoopVolume shuttle(LoopVolume::Kind::exfat, 128LL << 20);
    const QString at = f.folder("mnt/SHUTTLE");
    ASSERT_TRUE(shuttle.mount(at)) << shuttle.error().toStdString();
    ASSERT_GT(shuttle.daemonPid(), 0);
    m.runs()->setEngineFactory([&] { return std::make_shared<ScriptedEngine>(script); });
    f.addCards({"A001"});
    m.sources()->addDestination(QUrl::fromLocalFile(at));
    m.settings()->setProjectName(QStringLiteral("Film"));
    ASSERT_TRUE(waitFor([&] { return !m.runs()->startBlocker(QDateTime::currentDateTime()); }));

    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid_t(shuttle.daemonPid())};
    ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);
    MainThreadWatch watch([&] { ::kill(resume.pid, SIGCONT); });
    m.runs()->start();
    ASSERT_TRUE(waitFor([&] { return !m.alert().isEmpty() || m.runs()->run(); }));
    // Named as the destination it is, with its drive's name.
    EXPECT_EQ(m.alert(), "备份目的地没有响应：" + at + "（SHUTTLE）。拷卡没有开始。");
    EXPECT_FALSE(m.runs()->run());
    EXPECT_TRUE(script.startedCards().empty());
    EXPECT_FALSE(watch.rescued()) << "the main thread waited on the stopped drive";
    EXPECT_LT(watch.longestMs(), 1000);

    // Answering again, the same start goes through.
    ::kill(resume.pid, SIGCONT);
    m.dismissAlert();
    ASSERT_TRUE(startRun(m));
    EXPECT_TRUE(cancelRun(m));
}
