// The model's proxy batches and the countdown after a copy, in process on cards whose first
// backup holds real clips; and the program making the proxies of a card offloadctl copied.
#include "model/AppModel.h"
#include "history/CardHistory.h"
#include "history/RecordRules.h"
#include "runs/Runs.h"
#include "setup/Sources.h"
#include "quit/QuitController.h"
#include "settings/CopySettings.h"

#include "AccountServer.h"
#include "ChildProcess.h"
#include "HandClock.h"
#include "ChoicesStandIn.h"
#include "HistoryStandIn.h"
#include "HistoryStore.h"
#include "LoopVolume.h"
#include "MediaTools.h"
#include "QmlHarness.h"
#include "ViewRest.h"
#include "TestFiles.h"
#include "DriveGuard.h"
#include "WaitFor.h"
#include "platform/MountMonitor.h"
#include "platform/SettingsStore.h"
#include "proxies/ProxyBatches.h"
#include "ui/Window.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <csignal>

namespace {

using Status = ProxyStatus;

// The volume list is empty, so what the model learns about drives does not depend on the machine
// the tests run on. A test that needs a real drive mounts a LoopVolume itself.
struct NoVolumes : VolumeProvider {
    std::vector<VolumeInfo> volumes() override { return {}; }
    VolumeCapacity capacity(const QString &) override { return {5, 9}; }
};

// What the batches read and move around them, standing in for the front's features: a history
// whose report the test draws, a window that is never quitting, pages and a finished copy that
// count what the batches do to them.
struct StandIns : HistoryStandIn, ChoicesStandIn, Window, ProxyPages, ProxyCopies {
    // Both a counter and the state of the run: runShown() is true while this is 0, so one
    // dismissal hides the finished copy, and setting it back to 0 shows it again.
    int dismissed = 0;
    QStringList alerts;

    void setAlert(const QString &text) override { alerts << text; }
    void addAlert(const QString &text) override { alerts << text; }
    // The line to be replaced is ignored and the new text appended, so alerts keeps every text in
    // the order it came.
    void replaceAlertLine(const QString &, const QString &text) override { alerts << text; }
    void modalOpened(const QString &) override {}
    void modalClosed(const QString &) override {}
    const QStringList &openModals() const override
    {
        // Static because a reference to it is returned and has to outlive the call.
        static const QStringList none;
        return none;
    }
    bool quitting() const override { return false; }
    bool updaterWorking() const override { return false; }
    void cancelAutomaticStart() override {}

    std::optional<QUuid> screenBatch() const override { return std::nullopt; }
    std::optional<QUuid> pageBatch() const override { return std::nullopt; }
    void showBatch(const QUuid &) override {}
    void leaveBatch(const std::optional<QString> &) override {}
    void showProject(const QString &) override {}
    void dismissRun() override { ++dismissed; }

    bool runShown() const override { return dismissed == 0; }
    bool runFinished() const override { return true; }
    std::vector<QUrl> busyFolders() const override { return {}; }
};

// A test writes its cards with copiedCard(), hands them to start() as the saved history, asks for
// proxies with generate() or a follow-up, waits with idle() and reads the outcome with statuses().
// The clips are made once for the suite, while the folder, the settings and the model are new for
// each test. Sounds and notifications end up in the lists at the bottom, where a test can count
// them.
class ProxyBatchesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Returning here leaves s_clips empty, which SetUp() takes as the sign to skip each test.
        if (!MediaTools::haveFfmpeg() || !MediaTools::hasEncoder("libx264"))
            return;
        s_clips = MediaTools::sharedFixtureDir(QStringLiteral(__FILE__ __DATE__ __TIME__), [](const QString &d) {
            // 0.4 s at 25 frames a second is 10 frames of 64×48, so a conversion is real but
            // short. Its height of 48 is also far below the 720p preset, which lets a test see
            // that a proxy is not enlarged.
            MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-c:v", "libx264", "-preset",
                                "ultrafast", "-pix_fmt", "yuv420p", "-t", "0.4", d + "/clip.mov"});
            // 3 frames at full HD, for the test that runs the whole program and expects a proxy
            // 1080 high.
            MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25", "-c:v", "libx264", "-preset",
                                "ultrafast", "-pix_fmt", "yuv420p", "-t", "0.12", d + "/hd.mov"});
        });
    }
    void SetUp() override
    {
        if (s_clips.isEmpty())
            GTEST_SKIP() << "needs ffmpeg and ffprobe with libx264";
        // The variable belongs to the whole process, so it is cleared before and after each test.
        // Otherwise a countdown of 0 or 3600 set by one test would decide when the next one's
        // batch starts.
        qunsetenv("ZELK_PROXY_COUNTDOWN");
    }
    void TearDown() override { qunsetenv("ZELK_PROXY_COUNTDOWN"); }

    // Below the test's folder, or the path itself when absolute.
    QString work(const QString &name) const { return QDir(m_dir.path()).filePath(name); }

    // A card copied to <backup>/<name>, every file verified: a video is the test clip, any
    // other file a few bytes.
    CardRecord copiedCard(const QString &name, const QStringList &files, const QString &backup = QStringLiteral("B1"))
    {
        // Only the backup gets files. The card's own folder is made but stays empty, and the .mhl
        // path is recorded without a file being written there, so these cards suit tests that read
        // from the first backup.
        CardRecord r;
        r.id = QUuid::createUuid();
        r.projectName = QStringLiteral("TinLantern");
        r.cardName = name;
        r.sourcePath = work(QStringLiteral("cards/") + name);
        // Lives until the function returns, so it covers every write below.
        DriveTouch touch("the test's own card and its backup, written before the app sees them");
        QDir().mkpath(r.sourcePath);
        const QString folder = work(backup + u'/' + name);
        r.destinations = {folder};
        r.mhlFiles = {folder + u'/' + name + QStringLiteral(".mhl")};
        r.start = r.end = QDateTime::currentDateTimeUtc();
        for (const QString &relPath : files) {
            FileRecord f;
            f.relPath = relPath;
            // The kind comes from the name alone: C001.MOV is a video and gets the real clip,
            // C001.WAV is not and gets a few bytes.
            f.kind = MediaKinds::classify(relPath);
            f.status = FileStatus::verified;
            f.hash = QStringLiteral("0123456789abcdef");
            const QString path = folder + u'/' + relPath;
            QDir().mkpath(QFileInfo(path).path());
            if (f.kind == MediaKind::video)
                EXPECT_TRUE(QFile::copy(s_clips + QStringLiteral("/clip.mov"), path));
            else
                writeFile(path, "bytes");
            // Read after the file is written, so the recorded size agrees with what is on the
            // disk.
            f.size = QFileInfo(path).size();
            r.files.push_back(f);
        }
        return r;
    }

    AppModel &start(const std::vector<CardRecord> &history)
    {
        // The history has to be on disk before the model starts, since the model reads it through
        // a store of its own on the same folder. Cards added to a test's list afterwards would be
        // unknown to it.
        EXPECT_TRUE(HistoryStore(work(QStringLiteral("history"))).saveChecked(history));
        m_settings = std::make_unique<SettingsStore>(work(QStringLiteral("ZELK/ZELK.json")));
        m_model = std::make_unique<AppModel>(nullptr, std::make_shared<HistoryStore>(work(QStringLiteral("history"))),
                                             m_settings.get(), nullptr,
                                             AppServices{std::make_shared<NoVolumes>(), new MountMonitor});
        // Scanning a source yields an empty card and analysing one does nothing, so adding a
        // source in a test brings no background reading of its files.
        m_model->sources()->setCardScanFunction([](const QString &, const IsScanCancelled &) { return CardScan{}; });
        m_model->runs()->setCardAnalysis([](CardRecord &, const QString &) {});
        // The cues are caught here instead of being played or shown. Each call adds one entry, so
        // the length of a list tells how many batches made a sound or sent a notification.
        m_model->proxies()->setCues({[this](const char *sound) { sounds << QString::fromLatin1(sound); },
                               [this](int cards, int generated, int total, const QString &line) {
                                   posts.push_back({cards, generated, total});
                                   postLines << line;
                               }});
        m_model->start({QStringLiteral("zelk")}, std::nullopt);
        // Starting finishes some time after the call returns, and the tests need the history
        // loaded before they ask anything of the model.
        EXPECT_TRUE(waitFor([&] { return m_model->isStarted(); }));
        // Applies to batches asked for with generate(). A follow-up gets its preset from the run
        // instead.
        m_model->settings()->setProxyPreset(ProxyPreset::h264720p);
        return *m_model;
    }

    // Asks for the card's proxies and waits for the answer of its first backup's drive: the card
    // is queued or refused.
    void generate(const CardRecord &card)
    {
        // The number of batches and the alert are noted before the call, and the wait ends when
        // either differs. A refusal with the same text as the alert already showing would look
        // like no answer at all, so a test that expects repeated refusals clears the alert in
        // between.
        const size_t batches = m_model->proxies()->batches().size();
        const QString alert = m_model->alert();
        m_model->proxies()->generate(card);
        EXPECT_TRUE(waitFor([&] { return m_model->proxies()->batches().size() > batches || m_model->alert() != alert; }));
    }

    bool idle(int msecs = 60000)
    {
        // Work done is not enough: the results are also saved to the history, and a test that
        // reads the file or the records must wait until that save is no longer pending.
        return waitFor([&] { return !m_model->proxies()->hasWork() && !m_model->cardHistory()->savePending(); }, msecs);
    }

    // The reference points into the model's own list, so it should be used before the model gets a
    // chance to change its records.
    const CardRecord &inHistory(const QUuid &id) const
    {
        for (const CardRecord &r : m_model->cardHistory()->records())
            if (r.id == id)
                return r;
        // A missing card fails the test but still returns a valid, empty record, so the caller's
        // next access does not crash and hide the message.
        static const CardRecord none;
        ADD_FAILURE() << "no record " << id.toString().toStdString();
        return none;
    }

    std::vector<Status> statuses(const QUuid &card) const
    {
        // A card without proxies and a card with an empty list both give an empty result. Where
        // the difference matters, a test looks at the record's optional itself.
        std::vector<Status> out;
        for (const ProxyRecord &p : inHistory(card).proxies.value_or(std::vector<ProxyRecord>{}))
            out.push_back(p.status);
        return out;
    }

    // The statuses as the card's row reads them.
    QStringList proxyStatuses(const QUuid &card) const
    {
        QStringList out;
        for (const ProxyRecord &p : inHistory(card).proxies.value_or(std::vector<ProxyRecord>{}))
            out << rawValue(p.status);
        return out;
    }

    // A run that ended with these cards copied, proxies wanted or not.
    static RunState finishedRun(const std::vector<CardRecord> &records, std::optional<ProxyPreset> preset)
    {
        RunState run;
        for (const CardRecord &r : records) {
            CardRunState c;
            // The card's place in the run has an ID of its own. The history and the proxy jobs are
            // looked up by the record's ID.
            c.id = QUuid::createUuid();
            c.cardName = r.cardName;
            // Follows the record, so a test makes a failed card by marking one of its files as
            // failed before calling this.
            c.status = r.success() ? CardRunState::Status::completed : CardRunState::Status::failed;
            c.record = r;
            run.cards.push_back(c);
        }
        run.proxyPreset = preset;
        run.finished = true;
        return run;
    }

    static inline QString s_clips;
    // Members are destroyed in reverse order, so the model goes before the settings it holds a raw
    // pointer to, and both go before the folder with their files is deleted.
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<AppModel> m_model;
    QStringList sounds;
    std::vector<std::array<int, 3>> posts;   // cards, proxies made, proxies in all
    QStringList postLines;
};

} // namespace

TEST_F(ProxyBatchesTest, ACardsProxiesAreMadeBesideItAndSavedWhileASecondRequestIsRefused)
{
    const CardRecord card = copiedCard(QStringLiteral("A001"), {"CLIP/C001.MOV", "CLIP/C002.MOV", "C003.WAV"});
    AppModel &model = start({card});
    // A job leaves the map when its batch is over, so the lookup can fail on the last change. What
    // is collected are the fractions while the job still existed.
    std::vector<double> fractions;   // the card's badge, as the views see it change
    QObject::connect(model.proxies(), &ProxyBatches::jobsChanged, [&] {
        if (const auto it = model.proxies()->jobs().find(card.id); it != model.proxies()->jobs().end())
            fractions.push_back(it->second.fraction);
    });

    generate(card);
    ASSERT_EQ(model.currentScreen().kind, Screen::Kind::proxy);
    const QUuid batch = model.currentScreen().proxyID;
    EXPECT_TRUE(model.proxies()->hasWork());
    // The total is 2 although the card has three files: the WAV gets no proxy.
    EXPECT_EQ(model.proxies()->jobs().at(card.id), (ProxyJobState{2, 0, 0, false}));
    EXPECT_EQ(model.proxies()->blocker(card), QStringLiteral("这张卡已在代理队列中"));
    // The second request comes while the first is still at work. It must raise the alert and leave
    // the number of batches at 1.
    generate(card);
    EXPECT_EQ(model.alert(), QStringLiteral("这张卡已在代理队列中"));
    EXPECT_EQ(model.proxies()->batches().size(), 1u);

    ASSERT_TRUE(idle());
    EXPECT_EQ(statuses(card.id), (std::vector<Status>{Status::generated, Status::generated}));
    for (const ProxyRecord &p : *inHistory(card.id).proxies) {
        ASSERT_TRUE(p.outputPath);
        // The proxy folder lies next to the card's folder on the backup and repeats its layout:
        // B1/A001/CLIP/C001.MOV leads to a file below B1/Proxy/A001/CLIP/.
        EXPECT_TRUE(p.outputPath->startsWith(work(QStringLiteral("B1/Proxy/A001/CLIP/")))) << p.outputPath->toStdString();
        const QJsonObject probe = MediaTools::ffprobe(*p.outputPath);
        const QJsonObject video = probe[QStringLiteral("streams")].toArray().at(0).toObject();
        EXPECT_EQ(video[QStringLiteral("codec_name")].toString(), QStringLiteral("h264"));
        EXPECT_EQ(video[QStringLiteral("height")].toInt(), 48);   // never scaled up
    }
    // A store opened afresh reads from the disk, so this compares what was really saved with what
    // the model holds in memory.
    const auto saved = HistoryStore(work(QStringLiteral("history"))).load();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].proxies, inHistory(card.id).proxies);

    ASSERT_TRUE(model.proxies()->globalBatch());
    EXPECT_EQ(model.proxies()->globalBatch()->id, batch);
    EXPECT_EQ(model.proxies()->globalBatch()->results.size(), 2u);
    EXPECT_FALSE(model.proxies()->activeID());
    // Once the batch is over the card has no job left, and with it goes the reason to refuse a new
    // request.
    EXPECT_TRUE(model.proxies()->jobs().empty());
    EXPECT_FALSE(model.proxies()->blocker(card));
    EXPECT_EQ(sounds, QStringList{QStringLiteral("complete")});
    // The notification may arrive after the work and the save are done, so it is waited for
    // separately.
    ASSERT_TRUE(waitFor([&] { return !posts.empty(); }));
    EXPECT_EQ(posts, (std::vector<std::array<int, 3>>{{1, 2, 2}}));
    EXPECT_EQ(RecordText::proxySummary(proxyStatuses(card.id)), QStringLiteral("代理已生成"));
    ASSERT_FALSE(fractions.empty());
    // The badge must not run backwards, and it has to reach 1 before the job is taken away. Equal
    // neighbours are allowed.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1);

    // The views' form of the finished batch.
    const QVariantMap shown = model.proxies()->batchesValue().value(model.proxies()->screenBatchText()).toMap();
    EXPECT_EQ(shown.value("total").toInt(), 2);
    EXPECT_FALSE(shown.value("finishedAt").isNull());
    const QVariantMap firstFile = shown.value("jobs").toList().at(0).toMap().value("files").toList().at(0).toMap();
    // The views' map of results is keyed by the card and the path joined with a bar, so a view can
    // build the key from a file's own entry.
    const QString key = firstFile.value("card").toString() + u'|' + firstFile.value("path").toString();
    EXPECT_EQ(shown.value("results").toMap().value(key).toMap().value("status"), QStringLiteral("generated"));
}

// A second batch of the same card finds every proxy made: it made nothing, and neither the
// notification nor the card's chip says it did.
TEST_F(ProxyBatchesTest, ABatchThatFindsEveryProxyMadeSaysItSkippedThem)
{
    const CardRecord card = copiedCard(QStringLiteral("A001"), {"CLIP/C001.MOV", "CLIP/C002.MOV"});
    start({card});
    generate(card);
    ASSERT_TRUE(idle());
    // The first notification has to be in before the second batch starts, or the count of 2 below
    // could not be put down to the second batch.
    ASSERT_TRUE(waitFor([&] { return posts.size() == 1; }));
    generate(card);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitFor([&] { return posts.size() == 2; }));

    // The second batch's records take the place of the first's: the same two files went from
    // generated to alreadyExists.
    EXPECT_EQ(statuses(card.id), (std::vector<Status>{Status::alreadyExists, Status::alreadyExists}));
    // One card, none made, two in all. The files that were skipped still count in the total, which
    // is why the card's chip reads 2/2.
    EXPECT_EQ(posts.back(), (std::array<int, 3>{1, 0, 2}));
    EXPECT_EQ(postLines.back(), QStringLiteral("0 个已生成，2 个跳过"));
    EXPECT_EQ(RecordText::proxySummary(proxyStatuses(card.id)), QStringLiteral("代理 2/2，2 个跳过"));
}

TEST_F(ProxyBatchesTest, ABlockerSaysWhyACardCantGetProxiesNow)
{
    const CardRecord good = copiedCard(QStringLiteral("A001"), {"C001.MOV"});
    CardRecord failed = copiedCard(QStringLiteral("A002"), {"C001.MOV", "C002.MOV"});
    // One failed file out of two is enough to block the whole card, even though C001.MOV was
    // verified.
    failed.files[1].status = FileStatus::failed;
    const CardRecord noVideo = copiedCard(QStringLiteral("A003"), {"C001.WAV"});
    CardRecord offline = copiedCard(QStringLiteral("A004"), {"C001.MOV"});
    // This path is never created, so the card's only backup looks like one on a drive that is not
    // connected. The files copied to B1 do not help it.
    offline.destinations = {work(QStringLiteral("gone/A004"))};
    AppModel &model = start({good, failed, noVideo, offline});
    const struct { const char *name; CardRecord record; QString blocker; } cases[] = {
        {"not fully verified", failed, QStringLiteral("整张卡须通过校验")},
        {"no verified video", noVideo, QStringLiteral("没有已校验的视频")},
        {"first backup not connected", offline, QStringLiteral("请连接第一块备份盘")},
        {"ready", good, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The same rule is asked for in three ways: directly here, then through the signal the
        // views use, and last through generate(), which puts the reason in the alert.
        EXPECT_EQ(model.proxies()->blocker(c.record).value_or(QString()), c.blocker);
        // Only the ID is passed, in capitals and without braces, so everything else about the card
        // has to come from the model's history. The answer carries the same ID text, which lets a
        // view match it to the row that asked.
        const QVariantMap asShown{{QStringLiteral("id"), c.record.id.toString(QUuid::WithoutBraces).toUpper()}};
        // The spy listens before the question is put, so an answer cannot slip past it.
        QSignalSpy found(model.proxies(), &ProxyBatches::blockerFound);
        model.proxies()->askBlocker(QVariant(asShown));
        ASSERT_TRUE(waitFor([&] { return !found.isEmpty(); }));
        EXPECT_EQ(found.first().at(0).toString(), asShown.value(QStringLiteral("id")).toString());
        EXPECT_EQ(found.first().at(1).toString(), c.blocker);
        // Two cases in a row must each be seen as a new alert, because generate() waits for the
        // alert's text to change.
        model.dismissAlert();
        if (!c.blocker.isEmpty()) {
            generate(c.record);
            EXPECT_EQ(model.alert(), c.blocker);
            EXPECT_TRUE(model.proxies()->batches().empty());
        }
    }
}

// Cards whose proxies can't be made get a failed record per file; the batch goes on.
TEST_F(ProxyBatchesTest, CardsWhoseOutputIsUnsafeOrWhoseBackupChangedGetFailedRecords)
{
    // Its proxies would go to B3/Proxy/Proxy, which lies inside the card's own backup B3/Proxy.
    // The cards meant to fail for other reasons are spread over B1, B2 and B4 so that changing one
    // folder does not disturb the rest.
    const CardRecord named = copiedCard(QStringLiteral("Proxy"), {"C001.MOV", "C002.MOV"}, QStringLiteral("B3"));
    const CardRecord replaced = copiedCard(QStringLiteral("A002"), {"C001.MOV"});
    const CardRecord unplugged = copiedCard(QStringLiteral("A003"), {"C001.MOV"}, QStringLiteral("B2"));
    const CardRecord fine = copiedCard(QStringLiteral("A004"), {"C001.MOV"});
    const CardRecord besideASource = copiedCard(QStringLiteral("A006"), {"C001.MOV"}, QStringLiteral("B4"));
    std::vector<CardRecord> cards{named, replaced, unplugged, fine, besideASource};
    // A first backup on a drive that is reformatted, with the folder made again on it.
    std::unique_ptr<LoopVolume> drive;
    // This case needs a real file system to format. Where none can be mounted the other cases
    // still run, and drive stays null as the sign to leave this one out.
    if (LoopVolume::available(LoopVolume::Kind::ext4)) {
        drive = std::make_unique<LoopVolume>(LoopVolume::Kind::ext4);
        ASSERT_TRUE(drive->ok() && drive->mount()) << drive->error().toStdString();
        cards.push_back(copiedCard(QStringLiteral("A005"), {"C001.MOV"}, drive->mountPoint() + QStringLiteral("/Show")));
    }
    AppModel &model = start(cards);
    model.runs()->setRun(finishedRun(cards, ProxyPreset::h264720p));
    // An hour gives the test time to change the folders below. The batch starts when
    // beginFollowUp() is called, not by the countdown.
    qputenv("ZELK_PROXY_COUNTDOWN", "3600");
    model.proxies()->prepareFollowUp(model.runs()->run()->results(), model.runs()->run()->proxyPreset, QStringLiteral("TinLantern"));
    ASSERT_TRUE(waitFor([&] { return model.proxies()->followUp().has_value(); }));
    // Before the batch's turn: one first backup is another folder now, one is gone.
    ASSERT_TRUE(QDir().rename(work("B1/A002"), work("B1/A002-old")));
    // A folder with the right name is back at the right path, but it is not the one the card was
    // copied to. The path alone must not be enough for the batch to write there.
    ASSERT_TRUE(QDir().mkpath(work("B1/A002")));
    ASSERT_TRUE(QDir(work("B2")).removeRecursively());
    if (drive) {
        const QString at = drive->mountPoint();
        // Mounted again at the same place, so the path is unchanged while the file system beneath
        // it is new.
        ASSERT_TRUE(drive->reformat() && drive->mount(at)) << drive->error().toStdString();
        DriveTouch touch("the test's own backup folder, made again on the reformatted drive");
        ASSERT_TRUE(QDir().mkpath(at + QStringLiteral("/Show/A005")));
    }
    // A folder waiting in the set-up as a card holds where a card's proxies would go.
    ASSERT_TRUE(QDir().mkpath(work("B4/Proxy")));
    // The source was added after the countdown was armed, so the overlap has to be noticed when
    // the batch reaches the card. B4/Proxy is also the folder where the proxies of B4/A006 would
    // go.
    model.sources()->addSource(QUrl::fromLocalFile(work("B4/Proxy")));
    ASSERT_EQ(model.sources()->items().size(), 1u);
    model.proxies()->beginFollowUp();
    // Starting the follow-up puts the finished run away at once, before the batch has done its
    // work.
    EXPECT_FALSE(model.runs()->hasRun());
    ASSERT_TRUE(idle());

    const QString overlap = QStringLiteral("代理文件夹与备份或素材卡重叠");
    const QString changed = QStringLiteral("第一块备份盘已断开或备份文件夹已更换");
    const struct { const char *name; QUuid card; std::vector<Status> statuses; QString message; } cases[] = {
        {"a card folder named Proxy", named.id, {Status::failed, Status::failed}, overlap},
        {"first backup replaced", replaced.id, {Status::failed}, changed},
        {"first backup unplugged", unplugged.id, {Status::failed}, changed},
        {"a source of the set-up in the way", besideASource.id, {Status::failed}, overlap},
        {"the batch goes on", fine.id, {Status::generated}, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A card that can't be handled gets one failed record for each video, so the card with two
        // files has two. A004, between the failing cards, must still come out as generated.
        EXPECT_EQ(statuses(c.card), c.statuses);
        for (const ProxyRecord &p : inHistory(c.card).proxies.value_or(std::vector<ProxyRecord>{}))
            if (p.status == Status::failed) {
                EXPECT_EQ(p.message.value_or(QString()), c.message);
            }
    }
    if (drive) {
        SCOPED_TRACE("first backup reformatted");
        // The card on the drive was added last, so it is the one at the back of the list.
        EXPECT_EQ(inHistory(cards.back().id).proxies->at(0).message.value_or(QString()), changed);
    }
    EXPECT_FALSE(QFileInfo::exists(work("B3/Proxy/Proxy")));
    // One sound for the whole batch, and it is the one for errors although one card succeeded.
    EXPECT_EQ(sounds, QStringList{QStringLiteral("dialog-error")});
}

// A finished batch's proxy folder is looked for on its drive off the window's thread: there while
// the backup is, not once the drive is gone.
TEST_F(ProxyBatchesTest, TheProxyFolderIsFoundOnItsDriveAndNotOnceTheDriveIsGone)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume drive(LoopVolume::Kind::ext4);
    ASSERT_TRUE(drive.ok() && drive.mount()) << drive.error().toStdString();
    const CardRecord card = copiedCard(QStringLiteral("A001"), {"C001.MOV"}, drive.mountPoint() + QStringLiteral("/Show"));
    AppModel &model = start({card});
    generate(card);
    const QString batch = model.currentScreen().proxyID.toString(QUuid::WithoutBraces);
    ASSERT_TRUE(idle());
    ASSERT_EQ(statuses(card.id), std::vector<Status>{Status::generated});
    // The answer comes by signal, so the helper connects, asks and waits. It disconnects before
    // returning because the slot writes to a local variable that would be gone by the next signal.
    // Without an answer the wait fails the test and the result is false.
    const auto ask = [&] {
        std::optional<bool> answer;
        const auto heard = QObject::connect(model.proxies(), &ProxyBatches::outputAnswered,
                                            [&](const QString &, const QString &, bool available) { answer = available; });
        model.proxies()->askOutput(batch, card.id.toString(QUuid::WithoutBraces));
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
        QObject::disconnect(heard);
        return answer.value_or(false);
    };
    EXPECT_TRUE(ask());
    // The record still says generated after this, so the second answer must come from looking at
    // the drive and not from the history.
    ASSERT_TRUE(drive.unmount());
    EXPECT_FALSE(ask());
}

TEST_F(ProxyBatchesTest, AFailedSaveSaysSoAndKeepsTheEarlierResults)
{
    // A card named Proxy is refused for its overlapping folders, so the batch ends with a result
    // to save and without converting anything.
    const CardRecord card = copiedCard(QStringLiteral("Proxy"), {"C001.MOV"});
    AppModel &model = start({card});
    // A file where the history folder was: the folder can't be made again, so the save fails.
    ASSERT_TRUE(QDir(work("history")).removeRecursively());
    QFile blocker(work("history"));
    // Opening for writing is what creates the file; it can stay empty.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    generate(card);
    ASSERT_TRUE(idle());
    // Only the beginning is compared, since what follows depends on the system's own words for the
    // failure.
    EXPECT_TRUE(model.alert().startsWith(QStringLiteral("保存代理结果失败：无法写入历史记录："))) << model.alert().toStdString();
    // The record in memory must not run ahead of the disk: with the save failed, it shows no
    // proxies either.
    EXPECT_FALSE(inHistory(card.id).proxies);
    // The batch itself keeps what it found.
    ASSERT_TRUE(model.proxies()->globalBatch());
    EXPECT_EQ(model.proxies()->globalBatch()->results.size(), 1u);
}

TEST_F(ProxyBatchesTest, CancellingAWaitingBatchFillsItWithoutTouchingTheHistory)
{
    const CardRecord first = copiedCard(QStringLiteral("A001"), {"C001.MOV"});
    CardRecord second = copiedCard(QStringLiteral("A002"), {"C001.MOV", "C002.MOV"});
    // A result is found by the card and the path of the original on the first backup, not by the
    // path on the card or that of the proxy.
    const QString keptPath = second.destinations[0] + QStringLiteral("/C001.MOV");
    const ProxyRecord earlier{keptPath, work("B1/Proxy/A002/C001_proxy.mp4"), ProxyPreset::h264720p,
                              Status::generated, std::nullopt};
    second.proxies = std::vector<ProxyRecord>{earlier};
    AppModel &model = start({first, second});
    generate(first);
    generate(second);
    // The first batch is already at work, so just the second one waits. It was asked for last, and
    // it is the one on the screen.
    ASSERT_EQ(model.proxies()->pending().size(), 1u);
    const QUuid waiting = model.proxies()->pending().front();
    EXPECT_EQ(model.proxies()->screenBatchText(), waiting.toString(QUuid::WithoutBraces).toUpper());

    model.proxies()->cancelBatch(waiting);
    // A reference into the model's map, so it shows what the cancel does. The comparison further
    // down needs a copy taken before the second cancel.
    const ProxySession &s = model.proxies()->batches().at(waiting);
    EXPECT_TRUE(s.finished());
    // Finished without ever having started: a view that works out a duration has to allow for a
    // missing start.
    EXPECT_FALSE(s.startedAt);
    EXPECT_TRUE(s.cancelling);
    const QString otherPath = second.destinations[0] + QStringLiteral("/C002.MOV");
    // The file with an earlier proxy keeps that result, while the one without gets a cancelled
    // record with no output path. Cancelling therefore does not make the batch forget a proxy that
    // exists.
    EXPECT_EQ(s.results.at({second.id, keptPath}), earlier);
    EXPECT_EQ(s.results.at({second.id, otherPath}),
              (ProxyRecord{otherPath, std::nullopt, ProxyPreset::h264720p, Status::cancelled, std::nullopt}));
    EXPECT_FALSE(model.proxies()->jobs().count(second.id));
    EXPECT_TRUE(model.proxies()->pending().empty());
    EXPECT_EQ(inHistory(second.id).proxies, second.proxies);
    const ProxySession before = s;
    model.proxies()->cancelBatch(waiting);   // again: nothing changes
    EXPECT_EQ(model.proxies()->batches().at(waiting).finishedAt, before.finishedAt);

    ASSERT_TRUE(idle());
    EXPECT_EQ(statuses(first.id), std::vector<Status>{Status::generated});
    // Checked again after the first batch has saved its results, since that save must not carry
    // the cancelled records of the second along with it.
    EXPECT_EQ(inHistory(second.id).proxies, second.proxies);
    EXPECT_EQ(sounds, QStringList{QStringLiteral("complete")});   // the first batch's only
}

TEST_F(ProxyBatchesTest, CancellingTheRunningBatchMidCardSavesWhatItHasAndTheNextBatchStarts)
{
    const CardRecord one = copiedCard(QStringLiteral("A001"), {"C001.MOV"});
    // Three files, so that there is work left on this card when the cancel comes after the first
    // one.
    const CardRecord two = copiedCard(QStringLiteral("A002"), {"C001.MOV", "C002.MOV", "C003.MOV"});
    CardRecord three = copiedCard(QStringLiteral("A003"), {"C001.MOV", "C002.MOV"});
    const ProxyRecord kept{three.destinations[0] + QStringLiteral("/C002.MOV"), work("B1/Proxy/A003/C002_proxy.mp4"),
                           ProxyPreset::h264720p, Status::generated, std::nullopt};
    three.proxies = std::vector<ProxyRecord>{kept};
    const CardRecord next = copiedCard(QStringLiteral("A004"), {"C001.MOV"});
    AppModel &model = start({one, two, three, next});
    model.runs()->setRun(finishedRun({one, two, three}, ProxyPreset::h264720p));
    // With no seconds to wait the batch starts by itself, so the test waits for work and not for a
    // follow-up that may already be gone.
    qputenv("ZELK_PROXY_COUNTDOWN", "0");
    model.proxies()->prepareFollowUp(model.runs()->run()->results(), model.runs()->run()->proxyPreset, QStringLiteral("TinLantern"));
    ASSERT_TRUE(waitFor([&] { return model.proxies()->hasWork(); }));
    const QUuid running = *model.proxies()->activeBatchID();
    // A batch of its own, queued behind the running one, to show that the cancel ends one batch
    // and not the queue.
    generate(next);
    ASSERT_EQ(model.proxies()->pending().size(), 1u);

    // Cancelled as soon as the second card's first file is done.
    bool cancelled = false;
    QObject::connect(model.proxies(), &ProxyBatches::batchesChanged, [&] {
        const auto it = model.proxies()->batches().find(running);
        if (cancelled || it == model.proxies()->batches().end())
            return;
        for (const auto &[key, record] : it->second.results)
            if (key.card == two.id) {
                // Set before the cancel, because cancelBatch() may report a change itself and
                // bring this slot in again.
                cancelled = true;
                model.proxies()->cancelBatch(running);
                EXPECT_TRUE(model.proxies()->jobs().at(two.id).cancelling);
                // The third card has not been reached yet but belongs to the same batch, so it is
                // marked too. The card of the next batch is not.
                EXPECT_TRUE(model.proxies()->jobs().at(three.id).cancelling);
                EXPECT_FALSE(model.proxies()->jobs().at(next.id).cancelling);
                // Leaves at once, since the cancel may have changed the very results this loop is
                // walking through.
                return;
            }
    });
    ASSERT_TRUE(idle());
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(statuses(one.id), std::vector<Status>{Status::generated});
    const std::vector<Status> second = statuses(two.id);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0], Status::generated);
    // Whether the second file was done before the cancel took hold is a matter of timing, so both
    // outcomes are right. The third must be cancelled either way.
    EXPECT_TRUE(second[1] == Status::generated || second[1] == Status::cancelled);
    EXPECT_EQ(second[2], Status::cancelled);
    ASSERT_TRUE(inHistory(three.id).proxies);
    // The card that was not reached still gets its results saved: cancelled for C001, and for C002
    // the proxy it had before.
    EXPECT_EQ(*inHistory(three.id).proxies,
              (std::vector<ProxyRecord>{{three.destinations[0] + QStringLiteral("/C001.MOV"), std::nullopt,
                                         ProxyPreset::h264720p, Status::cancelled, std::nullopt},
                                        kept}));
    EXPECT_EQ(statuses(next.id), std::vector<Status>{Status::generated});
    EXPECT_EQ(sounds, QStringList{QStringLiteral("complete")});   // the next batch's only
}

TEST_F(ProxyBatchesTest, QuittingCancelsTheRunningAndTheWaitingBatchesSilentlyAndTheWaitEnds)
{
    std::vector<CardRecord> cards;
    for (const char *name : {"A001", "A002", "A003"})
        cards.push_back(copiedCard(QString::fromLatin1(name), {"C001.MOV", "C002.MOV"}));
    AppModel &model = start(cards);
    for (const CardRecord &c : cards)
        generate(c);
    ASSERT_EQ(model.proxies()->pending().size(), 2u);
    // The quit should come while a conversion is under way, so the test first waits until the
    // first card is the active one.
    ASSERT_TRUE(waitFor([&] { return model.proxies()->activeID() == cards[0].id; }));

    QuitController &quit = *model.quitCheck();
    bool approved = false;
    QObject::connect(&quit, &QuitController::quitApproved, [&] { approved = true; });
    quit.setWindowShown(true);
    // The request is held back because proxies are still being made. The answer to it is given by
    // cancelAndQuit() on the next line.
    ASSERT_EQ(quit.request(), QuitController::Answer::cancel);
    quit.cancelAndQuit();
    EXPECT_TRUE(model.quitting());
    // Approval comes later, after the running batch has wound down, so by then there must be no
    // work left.
    ASSERT_TRUE(waitFor([&] { return approved; }, 60000));
    EXPECT_FALSE(model.proxies()->hasWork());
    for (const auto &[id, s] : model.proxies()->batches())
        EXPECT_TRUE(s.cancelling);
    // The second card's batch was still waiting, so nothing was written for it, not even cancelled
    // records.
    EXPECT_EQ(statuses(cards[1].id), std::vector<Status>{});
    EXPECT_TRUE(sounds.isEmpty());
    EXPECT_TRUE(posts.empty());
}

TEST_F(ProxyBatchesTest, ABatchOfNoFilesClosesQuietlyAndLeavingAFinishedBatchKeepsItOnlyForHome)
{
    const CardRecord audio = copiedCard(QStringLiteral("A001"), {"C001.WAV"});
    AppModel &model = start({audio});
    model.runs()->setRun(finishedRun({audio}, ProxyPreset::h264720p));
    qputenv("ZELK_PROXY_COUNTDOWN", "0");
    model.proxies()->prepareFollowUp(model.runs()->run()->results(), model.runs()->run()->proxyPreset, QStringLiteral("TinLantern"));
    // The batch has no files and may start and finish between two looks, so the wait is for what
    // it leaves behind: the run put away and a latest batch present.
    ASSERT_TRUE(waitFor([&] { return !model.runs()->hasRun() && model.proxies()->globalBatch(); }));
    ASSERT_TRUE(idle());
    const QUuid batch = model.proxies()->globalBatch()->id;
    EXPECT_TRUE(model.proxies()->globalBatch()->finished());
    EXPECT_EQ(model.proxies()->globalBatch()->total, 0);
    EXPECT_TRUE(sounds.isEmpty());
    // Gives a notification that was queued the chance to arrive, so that the empty list means none
    // was sent.
    QCoreApplication::processEvents();
    EXPECT_TRUE(posts.empty());
    EXPECT_FALSE(inHistory(audio.id).proxies);
    ASSERT_EQ(model.currentScreen(), Screen::proxy(batch));

    model.goBack();   // for home: still the latest finished batch, which the header shows
    EXPECT_EQ(model.currentScreen(), Screen::home());
    // Going home keeps the finished batch, which is why it can be shown again on the next line.
    // Leaving for a project drops it, and the header's latest batch goes with it.
    EXPECT_TRUE(model.proxies()->batches().count(batch));
    model.proxies()->show(batch);
    EXPECT_EQ(model.currentScreen(), Screen::proxy(batch));
    model.proxies()->leave(batch.toString(), QStringLiteral("project"), QStringLiteral("TinLantern"));
    EXPECT_EQ(model.currentScreen(), Screen::project(QStringLiteral("TinLantern")));
    EXPECT_FALSE(model.proxies()->batches().count(batch));
    EXPECT_FALSE(model.proxies()->globalBatch());
}

TEST_F(ProxyBatchesTest, TheCountdownStandsStillWhileAReportIsDrawnAndNothingStartsMeanwhile)
{
    const CardRecord card = copiedCard(QStringLiteral("A001"), {"C001.MOV"});
    AppModel &model = start({card});
    model.runs()->setRun(finishedRun({card}, ProxyPreset::h264720p));
    qputenv("ZELK_PROXY_COUNTDOWN", "30");
    model.proxies()->prepareFollowUp(model.runs()->run()->results(), model.runs()->run()->proxyPreset, QStringLiteral("TinLantern"));
    ASSERT_TRUE(waitFor([&] { return model.proxies()->followUp().has_value(); }));
    EXPECT_EQ(model.proxies()->followUp()->duration, 30);
    ASSERT_TRUE(model.proxies()->followUp()->deadline);
    // This test runs on the real clock, so the time left is compared with half a second to spare.
    EXPECT_NEAR(*model.proxies()->followUp()->deadline - model.proxies()->uptime(), 30, 0.5);

    // How the time left is held and spent is shown on a clock moved by hand (ProxyCountdown):
    // here, that the model's report pauses and resumes it.
    model.cardHistory()->setReport(ReportJob{QStringLiteral("TinLantern"), 1, 1, false});
    const double left = model.proxies()->followUp()->remaining;
    // While paused there is no deadline, and the time left is held in remaining. A view has to
    // read one or the other depending on which is there.
    EXPECT_FALSE(model.proxies()->followUp()->deadline);
    EXPECT_LE(left, 30);
    EXPECT_GT(left, 29);
    model.proxies()->beginFollowUp();   // the start control while the report is drawn
    EXPECT_TRUE(model.runs()->hasRun());
    EXPECT_FALSE(model.proxies()->hasWork());
    EXPECT_EQ(model.proxies()->followUp()->remaining, left);

    model.cardHistory()->setReport(std::nullopt);
    ASSERT_TRUE(model.proxies()->followUp()->deadline);
    // The new deadline is counted from now with the time that was left, so the pause costs the
    // user nothing.
    EXPECT_NEAR(*model.proxies()->followUp()->deadline - model.proxies()->uptime(), left, 0.05);
    // Putting the run away also calls off its follow-up, so no batch starts for a run that is no
    // longer shown.
    model.dismissRun();
    EXPECT_FALSE(model.proxies()->followUp());
    EXPECT_FALSE(model.proxies()->hasWork());

    // A copy that ends while a report is drawn arms the countdown paused, with all its time.
    model.cardHistory()->setReport(ReportJob{QStringLiteral("TinLantern"), 1, 1, false});
    model.runs()->setRun(finishedRun({card}, ProxyPreset::h264720p));
    model.proxies()->prepareFollowUp(model.runs()->run()->results(), model.runs()->run()->proxyPreset, QStringLiteral("TinLantern"));
    ASSERT_TRUE(waitFor([&] { return model.proxies()->followUp().has_value(); }));
    EXPECT_FALSE(model.proxies()->followUp()->deadline);
    // Exactly 30 and not nearly: the countdown has not run for a moment yet.
    EXPECT_EQ(model.proxies()->followUp()->remaining, 30);
    model.proxies()->skipFollowUp();
    EXPECT_FALSE(model.proxies()->followUp());
}

// The countdown after a copy, on a clock the test moves: it runs while no report is drawn, stands
// still while one is, holds on to the time it had left, and starts the armed batch when it is up.
TEST(ProxyCountdown, StandsStillWhileAReportIsDrawnAndStartsTheBatchWhenItsTimeIsUp)
{
    qputenv("ZELK_PROXY_COUNTDOWN", "30");
    // There is no fixture here to clear the variable, and a failed assertion returns early, so the
    // guard does it on each way out.
    const auto unset = qScopeGuard([] { qunsetenv("ZELK_PROXY_COUNTDOWN"); });
    QTemporaryDir dir;
    HandClock clock;
    // Declared before the batches, which work with these objects until they are destroyed. The one
    // object is passed five times because it plays the history, the choices, the window, the pages
    // and the copies.
    StandIns around;
    ProxyQueue queue;
    ProxyBatches batches(around, around, around, around, around, queue, clock);
    batches.setCues({[](const char *) {}, [](int, int, int, const QString &) {}});
    // A copied card with nothing to convert: its batch ends as soon as it starts.
    CardRecord card;
    card.id = QUuid::createUuid();
    card.projectName = QStringLiteral("TinLantern");
    card.cardName = QStringLiteral("A001");
    card.sourcePath = dir.filePath(QStringLiteral("A001"));
    card.destinations = {dir.filePath(QStringLiteral("B1/A001"))};
    card.mhlFiles = {card.destinations[0] + QStringLiteral("/A001.mhl")};
    card.start = card.end = QDateTime::currentDateTimeUtc();
    FileRecord sound;
    sound.relPath = QStringLiteral("A.WAV");
    sound.kind = MediaKinds::classify(sound.relPath);
    sound.status = FileStatus::verified;
    card.files = {sound};
    around.history = {card};
    const auto arm = [&] {
        // Passes a reference to the record inside around.history, not to the local card, so that
        // list must not be changed while the call uses it.
        batches.prepareFollowUp({std::cref(around.history[0])}, ProxyPreset::h264720p, QStringLiteral("TinLantern"));
    };

    arm();
    // Arming takes real time that the hand clock does not cover, hence the wait. After it the
    // clock still stands where it was, and the deadline is exactly 30 ahead.
    ASSERT_TRUE(waitFor([&] { return batches.followUp().has_value(); }));
    EXPECT_EQ(batches.followUp()->duration, 30);
    ASSERT_TRUE(batches.followUp()->deadline);
    EXPECT_NEAR(*batches.followUp()->deadline, clock.now() + 30, 1e-9);

    // It runs, then a report is drawn: it stands at the time it had left.
    clock.advance(0.3);
    around.drawn = ReportJob{QStringLiteral("TinLantern"), 1, 1, false};
    // Setting drawn changes only what the batches read when they ask; the call is what tells them
    // to stop the countdown. Both are needed, in this order. 0.3 of the 30 seconds are spent, so
    // 29.7 remain.
    batches.setCountdownPaused(true);   // as the front does on every report change
    EXPECT_FALSE(batches.followUp()->deadline);
    EXPECT_NEAR(batches.followUp()->remaining, 29.7, 1e-9);
    batches.beginFollowUp();   // the start control while the report is drawn
    clock.advance(60);         // longer than the whole countdown
    EXPECT_EQ(around.dismissed, 0);
    EXPECT_TRUE(batches.batches().empty());
    EXPECT_NEAR(batches.followUp()->remaining, 29.7, 1e-9);

    // The report done, it runs on with what it had left and starts the batch at its end.
    around.drawn.reset();
    batches.setCountdownPaused(false);
    ASSERT_TRUE(batches.followUp()->deadline);
    EXPECT_NEAR(*batches.followUp()->deadline, clock.now() + 29.7, 1e-9);
    // Leaves 0.1 of the 29.7 seconds, so nothing may have started yet. The next step of 0.2 passes
    // the end.
    clock.advance(29.6);
    EXPECT_EQ(around.dismissed, 0);
    EXPECT_TRUE(batches.batches().empty());
    clock.advance(0.2);
    EXPECT_EQ(around.dismissed, 1);
    EXPECT_EQ(batches.batches().size(), 1u);

    // Called off: its wait goes with it, and nothing starts when its time would have come.
    around.dismissed = 0;
    arm();
    ASSERT_TRUE(waitFor([&] { return batches.followUp() && batches.followUp()->deadline; }));
    batches.skipFollowUp();
    EXPECT_FALSE(batches.followUp());
    // No timer is left on the clock. Skipping must remove the wait itself, not merely ignore it
    // when it ends.
    EXPECT_EQ(clock.waiting(), 0);
    clock.advance(60);
    EXPECT_EQ(around.dismissed, 0);
    // The batch started earlier may still be finishing, and it uses objects that are about to go
    // out of scope.
    EXPECT_TRUE(waitFor([&] { return !batches.hasWork(); }));
}

TEST_F(ProxyBatchesTest, ARunWithoutProxiesOrWithoutASuccessfulCardArmsNothing)
{
    const CardRecord card = copiedCard(QStringLiteral("A001"), {"C001.MOV"});
    CardRecord failed = copiedCard(QStringLiteral("A002"), {"C001.MOV"});
    // The card's only file failed, so the run made from it holds no successful card.
    failed.files[0].status = FileStatus::failed;
    AppModel &model = start({card, failed});
    // Each case lacks one of the two things needed: the first has a good card but no preset, the
    // second a preset but no good card.
    const struct { const char *name; RunState run; } cases[] = {
        {"no proxies wanted", finishedRun({card}, std::nullopt)},
        {"every card failed", finishedRun({failed}, ProxyPreset::h264720p)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        model.proxies()->prepareFollowUp(c.run.results(), c.run.proxyPreset, QStringLiteral("TinLantern"));
        EXPECT_FALSE(model.proxies()->followUp());
    }
}

// The program as a tester drives it: offloadctl copies a card onto a drive with a history,
// and ZELK_TEST_ACTION makes the card's proxies without a click.
TEST_F(ProxyBatchesTest, TheTestActionMakesTheProxiesOfTheNamedCardInTheProgram)
{
    if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume drive(LoopVolume::Kind::ext4, 128 * 1024 * 1024);   // room for the copy's margin
    ASSERT_TRUE(drive.ok()) << drive.error().toStdString();
    ASSERT_TRUE(drive.mount()) << drive.error().toStdString();
    AccountServer server;
    ASSERT_TRUE(server.start()) << server.why().toStdString();
    ASSERT_TRUE(server.addUser(QStringLiteral("dit@example.org"), QStringLiteral("DIT"), QStringLiteral("secret pass")));

    const QString cardDir = work(QStringLiteral("A001"));
    ASSERT_TRUE(QDir().mkpath(cardDir + QStringLiteral("/CLIP")));
    ASSERT_TRUE(QFile::copy(s_clips + QStringLiteral("/hd.mov"), cardDir + QStringLiteral("/CLIP/C001.MOV")));
    const QString home = work(QStringLiteral("home"));
    // The path lies under the data folder the program is pointed to below, so the history
    // offloadctl writes here is the one the program opens.
    const QString history = home + QStringLiteral("/data/ZELK Offload/history.json");
    const QString backup = drive.mountPoint() + QStringLiteral("/Show");
    {
        // The block ends the touch before offloadctl starts, so it covers just the making of this
        // folder.
        DriveTouch touch("the test's own backup folder, made before offloadctl copies into it");
        ASSERT_TRUE(QDir().mkpath(backup));
    }
    ASSERT_EQ(executeChild(QStringLiteral(ZELK_OFFLOADCTL),
                           {QStringLiteral("offload"), QStringLiteral("--card"), cardDir, QStringLiteral("--name"),
                            QStringLiteral("A001"), QStringLiteral("--dest"), backup, QStringLiteral("--project"),
                            QStringLiteral("Show"), QStringLiteral("--history"), history}),
              0);

    // The child process inherits its environment from this one, so these must be set before it is
    // started. They give it a home, settings and data below the test's folder.
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8());
    qputenv("ZELK_SERVER", server.base().toString().toUtf8());
    qputenv("ZELK_TEST_LOGIN", "dit@example.org:secret pass");
    qputenv("ZELK_TEST_ACTION", "proxy:A001");
    ChildProcess app;
    app.setStdout(ChildProcess::Output::discard);
    app.setStderr(ChildProcess::Output::forward);
    ASSERT_TRUE(app.start(QStringLiteral(ZELK_APP_BIN), {})) << app.errorString().toStdString();
    // The program already has its own copy, so clearing it here affects only what this process
    // starts later.
    qunsetenv("ZELK_TEST_ACTION");

    const auto savedProxies = [&] {
        // Reads the file anew on each call. A history that can't be parsed yields an empty array,
        // which counts as no proxies yet, so the wait below simply looks again.
        const QJsonArray records = QJsonDocument::fromJson(readFile(history)).array();
        return records.isEmpty() ? QJsonArray() : records.at(0)[QStringLiteral("proxies")].toArray();
    };
    // Also ends when the program dies, so a crash is reported with its exit code at once and not
    // after a minute.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !savedProxies().isEmpty() || !app.running(); }, 60000));
    ASSERT_TRUE(app.running()) << "exit code " << app.exitCode();
    const QJsonArray proxies = savedProxies();
    ASSERT_EQ(proxies.size(), 1);
    EXPECT_EQ(proxies.at(0)[QStringLiteral("status")].toString(), QStringLiteral("generated"));
    const QString output = proxies.at(0)[QStringLiteral("outputPath")].toString();
    // The copy is at Show/A001/CLIP/C001.MOV on the drive. The proxy goes to Show/Proxy/A001/CLIP/
    // with _proxy added to the name and mp4 as its extension.
    EXPECT_EQ(output, backup + QStringLiteral("/Proxy/A001/CLIP/C001_proxy.mp4"));
    const QJsonObject video = MediaTools::ffprobe(output)[QStringLiteral("streams")].toArray().at(0).toObject();
    EXPECT_EQ(video[QStringLiteral("codec_name")].toString(), QStringLiteral("h264"));
    // The program runs with its own settings. The 720p preset that start() chooses is not in play,
    // so the full HD clip keeps its height.
    EXPECT_EQ(video[QStringLiteral("height")].toInt(), 1080);

    // A terminate signal has to end the program in the ordinary way, with exit code 0 and within
    // five seconds.
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(5000));
    EXPECT_EQ(app.exitCode(), 0);
}

TEST_F(ProxyBatchesTest, OverTheRunScreenABatchShowsAsASheetThatLeavesForItsProjectAfterTheRun)
{
    const CardRecord card = copiedCard(QStringLiteral("Proxy"), {"C001.MOV"}, QStringLiteral("B3"));
    AppModel &model = start({card});
    // The run wants no proxies itself. It is here to occupy the window, which is what turns the
    // batch into a sheet instead of a page.
    model.runs()->setRun(finishedRun({card}, std::nullopt));
    generate(card);
    ASSERT_TRUE(model.proxies()->sheet());
    // A copy of the ID, because the sheet is empty once the batch is left and the ID is still
    // needed after that.
    const QUuid batch = *model.proxies()->sheet();
    EXPECT_EQ(model.currentScreen(), Screen::home());
    ASSERT_TRUE(idle());

    // The run is still on the screen, so the project can't be opened yet. It is remembered in
    // projectAfterRun() and opened when the run is dismissed, while the batch itself is dropped
    // right away.
    model.proxies()->leave(batch, QStringLiteral("TinLantern"));
    EXPECT_FALSE(model.proxies()->sheet());
    EXPECT_EQ(model.projectAfterRun(), QStringLiteral("TinLantern"));
    EXPECT_FALSE(model.proxies()->batches().count(batch));
    model.dismissRun();
    EXPECT_EQ(model.currentScreen(), Screen::project(QStringLiteral("TinLantern")));
}

// The batch as the model publishes it is what the proxy page draws.
TEST_F(ProxyBatchesTest, TheProxyPageDrawsTheModelsBatch)
{
    const CardRecord card = copiedCard(QStringLiteral("A001"), {"CLIP/C001.MOV", "CLIP/C002.MOV"});
    AppModel &model = start({card});
    generate(card);
    ASSERT_TRUE(idle());
    // Local to the test, so the window and its page are gone before the fixture destroys the model
    // they draw from.
    QmlHarness h(&model);
    ASSERT_NE(h.loadPage("import QtQuick\nimport \"proxies\"\nimport Zelk\nProxyView { batch: App.proxies.screenBatch }"), nullptr);
    // The batch is finished, so the page must load its results part and not the progress part.
    EXPECT_TRUE(h.find(QStringLiteral("proxyResultsLoader"))->property("active").toBool());
    EXPECT_FALSE(h.find(QStringLiteral("proxyProgressLoader"))->property("active").toBool());
    EXPECT_TRUE(settle(h.window(), 2000));   // the stamp lands, the results and their last button rise
    h.saveScreen(QStringLiteral("proxy-model-results"));
}
