// The backups of copied cards, and the history's report export: cards copied by offloadctl into a
// history, re-verified and copied once more by the real engine, reports drawn to real PDFs and
// read back with poppler; the program itself re-copying a card unattended for a signed-in account.
#include "backups/BackupActions.h"
#include "backups/Backups.h"
#include "model/AppModel.h"
#include "history/CardHistory.h"
#include "runs/Runs.h"
#include "setup/Sources.h"
#include "quit/QuitController.h"
#include "account/AuthStore.h"
#include "account/CloudSync.h"
#include "projects/ProjectBook.h"
#include "projects/ProjectSync.h"
#include "settings/CopySettings.h"
#include "proxies/ProxyBatches.h"
#include "quit/QuitController.h"
#include "runs/Runs.h"
#include "runs/RunView.h"

#include "AccountServer.h"
#include "ChildProcess.h"
#include "DesktopStandIns.h"
#include "ExternalTools.h"
#include "HistoryStore.h"
#include "DriveGuard.h"
#include "LoopVolume.h"
#include "MainThreadWatch.h"
#include "OpenedUrls.h"
#include "TestFiles.h"
#include "WaitFor.h"
#include "platform/FolderListing.h"
#include "platform/MountMonitor.h"
#include "platform/SavePanel.h"
#include "platform/SettingsStore.h"
#include "platform/VolumeProbe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <csignal>
#include <mutex>

namespace {

using Status = CardRunState::Status;

struct AnsweringSavePanel : SavePanel {
    std::optional<QUrl> answer;
    QList<Request> asked;
    void choose(const Request &request, Done done) override
    {
        asked << request;
        done(answer);
    }
};

// A card of a few files, copied by offloadctl into the history of `historyDir`.
std::optional<CardRecord> offload(const QString &card, const QStringList &destinations, const QString &historyDir,
                                  ManifestFormat format = ManifestFormat::mhl11, int expectedExit = 0)
{
    QStringList args{QStringLiteral("offload"), QStringLiteral("--card"), card, QStringLiteral("--name"),
                     QStringLiteral("A001"), QStringLiteral("--project"), QStringLiteral("Tin Lantern"),
                     QStringLiteral("--format"), rawValue(format), QStringLiteral("--md5"),
                     QStringLiteral("--history"), historyDir + QStringLiteral("/history.json")};
    DriveTouch touch("the test's own backup folders, made before offloadctl copies into them");
    for (const QString &d : destinations) {
        QDir().mkpath(d);
        args << QStringLiteral("--dest") << d;
    }
    const ToolRun ran = runTool(QStringLiteral(ZELK_OFFLOADCTL), args);
    EXPECT_EQ(ran.exitCode, expectedExit) << ran.err.toStdString();
    const std::vector<CardRecord> history = HistoryStore(historyDir).load();
    if (history.empty())
        return std::nullopt;
    return history.back();
}

void makeCard(const QString &card)
{
    writeFile(card + QStringLiteral("/PRIVATE/M4ROOT/CLIP/C0001.MP4"), randomBytes(300'000, 1));
    writeFile(card + QStringLiteral("/PRIVATE/M4ROOT/CLIP/C0002.MP4"), randomBytes(200'000, 2));
    writeFile(card + QStringLiteral("/DCIM/NOTE.TXT"), "slate 12 take 3\n");
}

// xxhsum's own check of a folder against the digests the record holds.
void expectPassesXxhsum(const QString &folder, const CardRecord &record)
{
    QByteArray sums;
    for (const FileRecord &f : record.files)
        sums += f.hash.toUtf8() + "  " + QFile::encodeName(folder + u'/' + f.relPath) + '\n';
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("sums.xxh64")), sums);
    const ToolRun check = runTool(QStringLiteral("xxhsum"), {QStringLiteral("-c"), dir.filePath(QStringLiteral("sums.xxh64"))});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
}

class BackupsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<StandInChooser> chooser = std::make_shared<StandInChooser>();
    std::shared_ptr<AnsweringSavePanel> panel = std::make_shared<AnsweringSavePanel>();

    QString path(const QString &name) const { return dir.filePath(name); }
    // A new drive's folder, made as the folder dialog would.
    QUrl newFolder(const QString &name) const
    {
        QDir().mkpath(path(name));
        return QUrl::fromLocalFile(path(name));
    }
    QString historyDir() const { return path(QStringLiteral("history")); }

    // The system's drives as `volumes` lists them.
    AppModel &start(std::shared_ptr<VolumeProvider> volumes = std::make_shared<StandInVolumes>())
    {
        // A computer that has been used: its settings file is there beside the history.
        if (!QFile::exists(path(QStringLiteral("settings.json"))))
            writeFile(path(QStringLiteral("settings.json")), "{}");
        settings = std::make_unique<SettingsStore>(path(QStringLiteral("settings.json")));
        // Drives mount below the test's own folder.
        model = std::make_unique<AppModel>(nullptr, std::make_shared<HistoryStore>(historyDir()), settings.get(), nullptr,
                                           AppServices{std::move(volumes), new MountMonitor,
                                                       QStringList{path(QStringLiteral("media/dit"))}});
        model->desktop()->setFolderChooser(chooser);
        model->cardHistory()->setSavePanel(panel);
        model->runs()->setCardAnalysis([](CardRecord &, const QString &) {});
        model->start({QStringLiteral("zelk")}, std::nullopt);
        EXPECT_TRUE(waitFor([&] { return model->isStarted(); }));
        return *model;
    }
    // A card copied to two folders of the test, and the model started over that history.
    CardRecord copiedCard(ManifestFormat format = ManifestFormat::mhl11)
    {
        makeCard(path(QStringLiteral("card")));
        const auto record = offload(path(QStringLiteral("card")), {path(QStringLiteral("B1")), path(QStringLiteral("B2"))},
                                    historyDir(), format);
        EXPECT_TRUE(record);
        start();
        return record.value_or(CardRecord{});
    }
    const CardRecord &current(const QUuid &id) const
    {
        for (const CardRecord &r : model->cardHistory()->records())
            if (r.id == id)
                return r;
        ADD_FAILURE() << "no record " << id.toString().toStdString();
        static const CardRecord none;
        return none;
    }
    bool runEnded() const { return model->runs()->run() && model->runs()->run()->finished && !model->cardHistory()->savePending(); }
};

// The same cards, for the model's report export and its file browser.
class ReportsTest : public BackupsTest {};

} // namespace

TEST_F(BackupsTest, EachBackupIsVerifiedAgainstItsOwnManifestAndARecopyAddsOne)
{
    for (const ManifestFormat format : {ManifestFormat::mhl11, ManifestFormat::ascMHL}) {
        SCOPED_TRACE(rawValue(format).toStdString());
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        const CardRecord record = copiedCard(format);
        ASSERT_EQ(record.mhlFiles.size(), 2);

        model->backups()->verifyBackups(QVariantMap{{QStringLiteral("id"), record.id.toString()}});
        ASSERT_TRUE(waitFor([&] { return model->backups()->verification().has_value(); }));
        EXPECT_EQ(model->backups()->verification()->name, QStringLiteral("A001"));
        const auto manifestFolder = [&](const QString &backup) {
            return format == ManifestFormat::ascMHL ? backup + QStringLiteral("/ascmhl") : backup;
        };
        ASSERT_EQ(model->backups()->verification()->targets.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const auto &t = model->backups()->verification()->targets[i];
            EXPECT_EQ(t.folder.toLocalFile(), record.destinations[qsizetype(i)]);
            ASSERT_TRUE(t.manifest);
            EXPECT_EQ(QFileInfo(t.manifest->toLocalFile()).path(), manifestFolder(record.destinations[qsizetype(i)]));
        }

        model->backups()->redistribute(record, newFolder(QStringLiteral("B3")));
        ASSERT_TRUE(waitFor([&] { return runEnded(); }));
        const CardRunState &card = model->runs()->run()->cards.at(0);
        EXPECT_EQ(card.status, Status::completed) << card.error.value_or(QString()).toStdString();
        const CardRecord &now = current(record.id);
        EXPECT_EQ(now.destinations, record.destinations + QStringList{path(QStringLiteral("B3/A001"))});
        EXPECT_EQ(now.mhlFiles.size(), 3);
        EXPECT_EQ(now.files.size(), record.files.size());
        EXPECT_EQ(now.start, record.start);
        expectPassesXxhsum(path(QStringLiteral("B3/A001")), record);
        // The same digests again, the additional ones included, and nothing else.
        for (const FileRecord &f : card.record->files)
            EXPECT_EQ(f.additionalHashes.has_value(), true) << f.relPath.toStdString();
        EXPECT_EQ(HistoryStore(historyDir()).load().back().destinations.size(), 3);

        model->dismissRun();
        model->backups()->verifyBackups(now);
        ASSERT_TRUE(waitFor([&] { return model->backups()->verification()->targets.size() == 3u; }));
        const auto &third = model->backups()->verification()->targets[2];
        ASSERT_TRUE(third.manifest);
        EXPECT_EQ(QFileInfo(third.manifest->toLocalFile()).path(), manifestFolder(path(QStringLiteral("B3/A001"))));

        // The sheet closes it through the property.
        model->backups()->setProperty("verification", QVariant::fromValue(nullptr));
        EXPECT_FALSE(model->backups()->verification());
        model.reset();
    }
}

TEST_F(BackupsTest, APickedFolderIsVerifiedWithoutAManifestAndACancelChangesNothing)
{
    start();
    chooser->answer = {};
    model->backups()->pickBackupToVerify();
    EXPECT_FALSE(model->backups()->verification());
    ASSERT_EQ(chooser->asked.size(), 1);
    EXPECT_EQ(chooser->asked[0].prompt, QStringLiteral("复核这个文件夹"));
    EXPECT_FALSE(chooser->asked[0].multiple);
    EXPECT_FALSE(chooser->asked[0].canCreate);

    QDir().mkpath(path(QStringLiteral("Shuttle/A002")));
    chooser->answer = {QUrl::fromLocalFile(path(QStringLiteral("Shuttle/A002")))};
    model->backups()->pickBackupToVerify();
    ASSERT_TRUE(waitFor([&] { return model->backups()->verification().has_value(); }));
    const QVariantMap shown = model->backups()->property("verification").toMap();
    EXPECT_EQ(shown.value(QStringLiteral("name")), QStringLiteral("A002"));
    const QVariantList targets = shown.value(QStringLiteral("targets")).toList();
    ASSERT_EQ(targets.size(), 1);
    EXPECT_EQ(targets[0].toMap().value(QStringLiteral("folder")).toUrl().toLocalFile(),
              QFileInfo(path(QStringLiteral("Shuttle/A002"))).canonicalFilePath());
    EXPECT_TRUE(targets[0].toMap().value(QStringLiteral("manifest")).isNull());
}

TEST_F(BackupsTest, RecopyRefusalsNameTheProblemAndStartNothing)
{
    const CardRecord record = copiedCard();
    CardRecord allFailed = record;
    allFailed.id = QUuid::createUuid();
    for (FileRecord &f : allFailed.files)
        f.status = FileStatus::failed;
    CardRecord offline = record;
    offline.id = QUuid::createUuid();
    offline.destinations = {path(QStringLiteral("gone/A001"))};
    bool saved = false;
    model->cardHistory()->changeHistory([&](std::vector<CardRecord> &h) { h.push_back(allFailed); h.push_back(offline); },
                         [&] { saved = true; });
    ASSERT_TRUE(waitFor([&] { return saved; }));
    model->sources()->addSource(QUrl::fromLocalFile(path(QStringLiteral("card"))));
    ASSERT_EQ(model->sources()->items().size(), 1u);
    QString b1Upper = record.destinations[0];
    b1Upper.replace(QStringLiteral("/B1/A001"), QStringLiteral("/b1/a001"));

    struct Case {
        const char *name;
        CardRecord record;
        std::optional<QString> to;   // none: the menu's form, which asks for the folder
        QString alert;
    };
    const Case cases[] = {
        {"no backup online", offline, std::nullopt, QStringLiteral("请连接这张卡的任意一份备份。")},
        {"no backup online any more", offline, path(QStringLiteral("B3")), QStringLiteral("源备份已断开。")},
        {"every file failed", allFailed, path(QStringLiteral("B3")), QStringLiteral("这条记录没有完整的已校验文件清单。")},
        {"the card's own backup", record, record.destinations[1],
         QStringLiteral("不能拷进这张卡已有的备份里，请选另一块盘或它上面的其他文件夹。")},
        {"inside its own backup, other case", record, b1Upper + QStringLiteral("/more"),
         QStringLiteral("不能拷进这张卡已有的备份里，请选另一块盘或它上面的其他文件夹。")},
        {"inside a card being copied", record, path(QStringLiteral("card")),
         QStringLiteral("请选择新的备份位置，卷号文件夹不能和已有备份或素材卡重叠。")},
        {"a system folder", record, QStringLiteral("/usr/bin"), QStringLiteral("“/usr/bin” 是系统文件夹，不能作为备份位置。")},
        {"the root", record, QStringLiteral("/"), QStringLiteral("“/” 是系统文件夹，不能作为备份位置。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model->dismissAlert();
        chooser->asked.clear();
        if (c.to)
            model->backups()->redistribute(c.record, QUrl::fromLocalFile(*c.to));
        else
            model->backups()->redistribute(QVariantMap{{QStringLiteral("id"), c.record.id.toString()}});
        EXPECT_TRUE(waitFor([&] { return !model->alert().isEmpty(); }));
        EXPECT_EQ(model->alert(), c.alert);
        EXPECT_TRUE(chooser->asked.isEmpty());
        EXPECT_FALSE(model->runs()->run());
    }
    // Nothing was made for the refused ones.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/usr/bin/A001")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/A001")));
    EXPECT_EQ(model->backups()->firstOnlineBackup(QVariantMap{{QStringLiteral("id"), offline.id.toString()}}), QString());
    EXPECT_EQ(model->backups()->firstOnlineBackup(QVariantMap{{QStringLiteral("id"), record.id.toString()}}), record.destinations[0]);

    // A leftover folder where a drive would be mounted is no backup: the next one is.
    CardRecord leftover = record;
    leftover.destinations.prepend(path(QStringLiteral("media/dit/SHUTTLE/A001")));
    QDir().mkpath(leftover.destinations[0]);
    EXPECT_EQ(model->backups()->firstOnlineBackup(leftover), QUrl::fromLocalFile(record.destinations[0]));

    // The menu's form asks where, with a new-folder button; a cancel starts nothing.
    chooser->answer = {};
    model->backups()->redistribute(QVariantMap{{QStringLiteral("id"), record.id.toString()}});
    ASSERT_TRUE(waitFor([&] { return chooser->asked.size() == 1; }));
    EXPECT_EQ(chooser->asked[0].prompt, QStringLiteral("再拷一份到这里"));
    EXPECT_TRUE(chooser->asked[0].canCreate);
    EXPECT_FALSE(chooser->asked[0].multiple);
    // It opens where a new backup goes, as adding a backup drive does: never inside a backup
    // of the card, where one click would choose the backup itself.
    EXPECT_EQ(chooser->asked[0].start, model->sources()->backupChooserStart());
    for (const QString &d : record.destinations)
        EXPECT_FALSE(BackupFolder::overlaps(QUrl::fromLocalFile(d), chooser->asked[0].start)) << d.toStdString();
    EXPECT_FALSE(model->runs()->run());
}

// Keeps the question open until the test answers it, as a person at the dialog does.
struct HeldChooser : FolderChooser {
    Done pending;
    void choose(const Request &, Done done) override { pending = std::move(done); }
};

TEST_F(BackupsTest, AFolderChosenAfterAnotherCopyBeganSaysWhyNothingStarts)
{
    const CardRecord record = copiedCard();
    auto held = std::make_shared<HeldChooser>();
    model->desktop()->setFolderChooser(held);
    model->backups()->redistribute(QVariantMap{{QStringLiteral("id"), record.id.toString()}});
    ASSERT_TRUE(waitFor([&] { return bool(held->pending); }));

    // While the dialog is up another card's copy begins (an automatic start, say).
    makeCard(path(QStringLiteral("card2")));
    model->runs()->startNewCopy({SourceItem{QUuid::createUuid(), QUrl::fromLocalFile(path(QStringLiteral("card2"))),
                                    QStringLiteral("A002")}},
                        {newFolder(QStringLiteral("B9"))}, QStringLiteral("Tin Lantern"), CopyPreferences{},
                        QDateTime::currentDateTime());
    ASSERT_TRUE(waitFor([&] { return model->runs()->run().has_value(); })) << model->alert().toStdString();
    ASSERT_FALSE(model->runs()->run()->redistribution);

    held->pending({newFolder(QStringLiteral("B3"))});
    EXPECT_EQ(model->alert(), QStringLiteral("另一次拷卡正在进行，等它结束并关掉结果后，再拷一份。"));
    EXPECT_FALSE(model->runs()->run()->redistribution);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("B3/A001"))));
    EXPECT_TRUE(waitFor([&] { return model->runs()->run()->finished && !model->cardHistory()->savePending(); }));
}

TEST_F(BackupsTest, ARecopyGoesToTheNewFolderMadeInTheChooser)
{
    const CardRecord record = copiedCard();
    // Made as the chooser's "新建文件夹" makes it, on a drive of its own.
    QDir().mkpath(path(QStringLiteral("B4")));
    FolderListing listing;
    QSignalSpy made(&listing, &FolderListing::made);
    listing.makeFolder(path(QStringLiteral("B4")), QStringLiteral(" 第二天 "));
    ASSERT_TRUE(waitFor([&] { return !made.isEmpty(); }));
    ASSERT_EQ(made.first().at(0).toString(), path(QStringLiteral("B4/第二天")));
    chooser->answer = {QUrl::fromLocalFile(made.first().at(0).toString())};
    model->backups()->redistribute(QVariantMap{{QStringLiteral("id"), record.id.toString()}});
    ASSERT_TRUE(waitFor([&] { return chooser->asked.size() == 1; }));
    EXPECT_EQ(chooser->asked[0].start, model->sources()->backupChooserStart());
    ASSERT_TRUE(waitFor([&] { return runEnded(); }));
    const CardRunState &card = model->runs()->run()->cards.at(0);
    EXPECT_EQ(card.status, Status::completed) << card.error.value_or(QString()).toStdString();
    EXPECT_EQ(current(record.id).destinations, record.destinations + QStringList{path(QStringLiteral("B4/第二天/A001"))});
    expectPassesXxhsum(path(QStringLiteral("B4/第二天/A001")), record);
}

TEST_F(BackupsTest, AFailedRecopyNamesItsFirstBadFileOrTheMissingManifest)
{
    // A byte flipped in the backup the copy reads: the file fails against the recorded digest.
    const CardRecord record = copiedCard();
    const QString clip = QStringLiteral("PRIVATE/M4ROOT/CLIP/C0002.MP4");
    {
        QFile f(record.destinations[0] + u'/' + clip);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(1234);
        char byte = 0;
        f.getChar(&byte);
        f.seek(1234);
        f.putChar(char(byte ^ 0x20));
    }
    model->backups()->redistribute(record, newFolder(QStringLiteral("B3")));
    ASSERT_TRUE(waitFor([&] { return runEnded(); }));
    const CardRunState &card = model->runs()->run()->cards.at(0);
    EXPECT_EQ(card.status, Status::failed);
    ASSERT_TRUE(card.record);
    const auto failed = card.record->failedFiles();
    ASSERT_EQ(failed.size(), 1u);
    ASSERT_TRUE(failed[0].error);
    const auto recorded = std::find_if(record.files.begin(), record.files.end(), [&](const FileRecord &f) { return f.relPath == clip; });
    ASSERT_NE(recorded, record.files.end());
    EXPECT_TRUE(failed[0].error->contains(recorded->hash)) << failed[0].error->toStdString();
    EXPECT_EQ(card.error, clip + QStringLiteral(" · ") + *failed[0].error);
    EXPECT_EQ(current(record.id).destinations, record.destinations);
    model->dismissRun();

    // A name no XML manifest can carry: every file verified, no manifest written.
    QTemporaryDir other;
    makeCard(other.filePath(QStringLiteral("card")));
    writeFile(other.filePath(QStringLiteral("card/DCIM/bell\x07.txt")), "ding");
    const auto unlisted = offload(other.filePath(QStringLiteral("card")), {other.filePath(QStringLiteral("B1"))},
                                  historyDir(), ManifestFormat::mhl11, 1);
    ASSERT_TRUE(unlisted);
    ASSERT_TRUE(unlisted->failedFiles().empty());
    model.reset();
    start();
    QDir().mkpath(other.filePath(QStringLiteral("B2")));
    model->backups()->redistribute(*unlisted, QUrl::fromLocalFile(other.filePath(QStringLiteral("B2"))));
    ASSERT_TRUE(waitFor([&] { return runEnded(); }));
    EXPECT_EQ(model->runs()->run()->cards.at(0).status, Status::failed);
    // With the reason the engine kept for the folder that got none.
    const CardRunState &noManifest = model->runs()->run()->cards.at(0);
    ASSERT_TRUE(noManifest.record && noManifest.record->manifestErrors);
    EXPECT_EQ(noManifest.error, QStringLiteral("哈希清单 (MHL) 没能写入所有目的地：") + noManifest.record->manifestErrors->join(QStringLiteral("；"))
                                    + QStringLiteral("。"));
    EXPECT_EQ(current(unlisted->id).destinations, unlisted->destinations);
}

namespace {
// A copy that waits until the test lets it return the record it was handed.
struct HeldEngine : Runs::CardEngine {
    std::mutex lock;
    std::condition_variable wake;
    bool started = false, released = false;
    CardRecord result;
    Result<CardRecord> run(const SourceSpec &, const QStringList &, const QString &, const OffloadOptions &,
                           OffloadEngine::ProgressCallback) override
    {
        std::unique_lock g(lock);
        started = true;
        wake.wait(g, [&] { return released; });
        return result;
    }
    void cancel() override {}
    void release()
    {
        std::lock_guard g(lock);
        released = true;
        wake.notify_all();
    }
};
} // namespace

// A new copy written, compared and given its manifest, but not read back from its drive (the
// user could not drop the drive's cache): the card says so, not that a manifest failed.
TEST_F(BackupsTest, ARecopyNotReadBackSaysSoAndNoManifestFailure)
{
    const CardRecord record = copiedCard();
    auto engine = std::make_shared<HeldEngine>();
    engine->result = record;
    const QString folder = path(QStringLiteral("B3/A001"));
    engine->result.destinations = {folder};
    engine->result.mhlFiles = {folder + QStringLiteral("/x.mhl")};
    engine->result.notReadBack = QStringList{folder + QStringLiteral("：") + notReadBackText(QStringLiteral("/dev/sdz"))};
    engine->result.unreadDestinations = QStringList{folder};
    engine->release();
    model->runs()->setEngineFactory([engine] { return engine; });
    model->backups()->redistribute(record, newFolder(QStringLiteral("B3")));
    ASSERT_TRUE(waitFor([&] { return runEnded(); }));
    const CardRunState &card = model->runs()->run()->cards.at(0);
    EXPECT_EQ(card.status, Status::failed);
    EXPECT_EQ(card.error, QStringLiteral("新备份未回读：") + engine->result.notReadBack->at(0) + QStringLiteral("。"));
    EXPECT_EQ(current(record.id).destinations, record.destinations);
}

TEST_F(BackupsTest, ARecordDeletedDuringTheCopyKeepsTheCardFailedWithTheReason)
{
    const CardRecord record = copiedCard();
    auto engine = std::make_shared<HeldEngine>();
    engine->result = record;
    engine->result.destinations = {path(QStringLiteral("B3/A001"))};
    engine->result.mhlFiles = {path(QStringLiteral("B3/A001/x.mhl"))};
    model->runs()->setEngineFactory([engine] { return engine; });
    model->backups()->redistribute(record, newFolder(QStringLiteral("B3")));
    ASSERT_TRUE(waitFor([&] { return model->runs()->run().has_value(); }));
    ASSERT_TRUE(waitFor([&] { std::lock_guard g(engine->lock); return engine->started; }));
    model->cardHistory()->deleteRecord(record);
    engine->release();
    ASSERT_TRUE(waitFor([&] { return runEnded(); }));
    EXPECT_EQ(model->runs()->run()->cards.at(0).status, Status::failed);
    EXPECT_EQ(model->runs()->run()->cards.at(0).error, QStringLiteral("文件已通过校验，保存新备份位置失败：找不到这条拷卡记录"));
    EXPECT_TRUE(model->cardHistory()->records().empty());
}

TEST_F(ReportsTest, AReportIsWrittenBehindTheOverlayForItsMinimumTimeThenItsDoneMoment)
{
    const CardRecord record = copiedCard();
    OpenedUrls opened;
    const QString pdf = path(QStringLiteral("out/report.pdf"));
    QDir().mkpath(path(QStringLiteral("out")));
    qputenv("ZELK_REPORT_PATH", QFile::encodeName(pdf));
    QElapsedTimer clock;
    std::vector<std::pair<qint64, QVariant>> changes;
    QObject::connect(model->cardHistory(), &CardHistory::reportChanged, model.get(),
                     [&] { changes.emplace_back(clock.elapsed(), model->cardHistory()->property("report")); });
    clock.start();
    model->cardHistory()->exportReport(QStringLiteral("Tin Lantern 第 3 天"), QVariantList{QVariantMap{{QStringLiteral("id"), record.id.toString()}}});
    const QVariantMap job = model->cardHistory()->property("report").toMap();
    EXPECT_EQ(job.value(QStringLiteral("title")), QStringLiteral("Tin Lantern 第 3 天"));
    EXPECT_EQ(job.value(QStringLiteral("cards")).toLongLong(), 1);
    EXPECT_EQ(job.value(QStringLiteral("files")).toLongLong(), qint64(record.files.size()));
    EXPECT_FALSE(job.value(QStringLiteral("done")).toBool());
    EXPECT_TRUE(model->cardHistory()->drawingReport());
    // A second export, even of other cards, is ignored.
    model->cardHistory()->exportReport(QStringLiteral("Other"), QList<QUuid>{record.id});
    EXPECT_EQ(model->cardHistory()->report()->title, QStringLiteral("Tin Lantern 第 3 天"));

    ASSERT_TRUE(waitFor([&] { return !model->cardHistory()->report(); }, 10000));
    qunsetenv("ZELK_REPORT_PATH");
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_TRUE(changes[1].second.toMap().value(QStringLiteral("done")).toBool());
    EXPECT_GE(changes[1].first, 1700);
    EXPECT_NEAR(double(changes[2].first - changes[1].first), 900, 150);
    EXPECT_TRUE(changes[2].second.isNull());
    EXPECT_TRUE(toolOutput(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).contains(QStringLiteral("Tin Lantern 第 3 天")));
    EXPECT_TRUE(opened.urls.isEmpty());
    EXPECT_TRUE(model->alert().isEmpty());
}

TEST_F(ReportsTest, ASavedReportIsOpenedAndAFailureOrACancelLeavesNoOverlay)
{
    const CardRecord record = copiedCard();
    OpenedUrls opened;
    panel->answer = std::nullopt;
    model->cardHistory()->exportReport(QStringLiteral("A001"), QList<QUuid>{record.id});
    ASSERT_EQ(panel->asked.size(), 1);
    EXPECT_EQ(panel->asked[0].suggestedName, QStringLiteral("A001_拷卡报告.pdf"));
    EXPECT_EQ(panel->asked[0].nameFilters, QStringList{QStringLiteral("PDF (*.pdf)")});
    EXPECT_FALSE(model->cardHistory()->report());

    // A name typed without the suffix gets it.
    panel->answer = QUrl::fromLocalFile(path(QStringLiteral("Day 3")));
    model->cardHistory()->exportReport(QStringLiteral("A001"), QList<QUuid>{record.id});
    ASSERT_TRUE(model->cardHistory()->report());
    ASSERT_TRUE(waitFor([&] { return !opened.urls.isEmpty(); }, 10000));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(path(QStringLiteral("Day 3.pdf")))});
    EXPECT_FALSE(model->cardHistory()->report());
    EXPECT_TRUE(toolOutput(QStringLiteral("pdftotext"), {path(QStringLiteral("Day 3.pdf")), QStringLiteral("-")}).contains(QStringLiteral("A001")));

    panel->answer = QUrl::fromLocalFile(path(QStringLiteral("missing/folder/r.pdf")));
    model->cardHistory()->exportReport(QStringLiteral("A001"), QList<QUuid>{record.id});
    ASSERT_TRUE(waitFor([&] { return !model->cardHistory()->report(); }, 10000));
    EXPECT_TRUE(model->alert().startsWith(QStringLiteral("导出报告失败：无法创建 PDF："))) << model->alert().toStdString();
    EXPECT_EQ(opened.urls.size(), 1);
    EXPECT_FALSE(model->cardHistory()->drawingReport());
}

TEST_F(ReportsTest, AQuitWhileAReportIsDrawnWaitsForTheWholeFile)
{
    const CardRecord record = copiedCard();
    // Enough pages that the drawing is still going when the quit is asked.
    std::vector<CardRecord> cards;
    CardRecord big = record;
    big.files.clear();
    for (int i = 0; i < 4000; ++i) {
        FileRecord f = record.files[0];
        f.relPath = QStringLiteral("CLIP/C%1.MP4").arg(i, 5, 10, QChar(u'0'));
        big.files.push_back(f);
    }
    QList<QUuid> ids;
    for (int c = 0; c < 10; ++c) {
        big.id = QUuid::createUuid();
        ids << big.id;
        cards.push_back(big);
    }
    bool saved = false;
    model->cardHistory()->changeHistory([&](std::vector<CardRecord> &h) { h.insert(h.end(), cards.begin(), cards.end()); },
                         [&] { saved = true; });
    ASSERT_TRUE(waitFor([&] { return saved; }));
    const QString pdf = path(QStringLiteral("quit.pdf"));
    qputenv("ZELK_REPORT_PATH", QFile::encodeName(pdf));
    model->cardHistory()->exportReport(QStringLiteral("Quit Test"), ids);
    qunsetenv("ZELK_REPORT_PATH");
    QSignalSpy approved(model->quitCheck(), &QuitController::quitApproved);
    EXPECT_EQ(model->quitCheck()->request(), QuitController::Answer::now);
    EXPECT_TRUE(model->cardHistory()->drawingReport());
    EXPECT_TRUE(approved.isEmpty());
    EXPECT_FALSE(QFile::exists(pdf));
    ASSERT_TRUE(waitFor([&] { return !approved.isEmpty(); }, 60000));
    EXPECT_FALSE(model->cardHistory()->drawingReport());
    const QString info = toolOutput(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_TRUE(info.contains(QStringLiteral("Quit Test"))) << info.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("quit*")}, QDir::Files), QStringList{QStringLiteral("quit.pdf")});
}

TEST_F(ReportsTest, FoldersOpenInTheFileBrowser)
{
    start();
    OpenedUrls opened;
    QDir().mkpath(path(QStringLiteral("B1/Proxy/A001")));
    model->cardHistory()->openFolder(path(QStringLiteral("B1/Proxy/A001")));
    model->cardHistory()->openFolder(QString());
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(path(QStringLiteral("B1/Proxy/A001")))});
}

// The program as a wrangler leaves it: a card copied to two drives and recorded, the first
// drive unplugged; ZELK_TEST_ACTION copies the card once more from the second drive to a new
// folder, unattended, and the account's summary of the card goes up to three copies.
TEST(BackupsProgram, RecopyActionCopiesFromTheSecondDriveAndTheAccountSeesThreeCopies)
{
    if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume d1(LoopVolume::Kind::ext4, 160 << 20), d2(LoopVolume::Kind::ext4, 160 << 20);
    ASSERT_TRUE(d1.ok() && d1.mount()) << d1.error().toStdString();
    ASSERT_TRUE(d2.ok() && d2.mount()) << d2.error().toStdString();
    AccountServer server;
    ASSERT_TRUE(server.start()) << server.why().toStdString();
    ASSERT_TRUE(server.addUser(QStringLiteral("dit@example.org"), QStringLiteral("DIT"), QStringLiteral("secret pass")));

    QTemporaryDir home;
    const QString historyDir = home.filePath(QStringLiteral("data/ZELK Offload"));
    makeCard(home.filePath(QStringLiteral("card")));
    const auto record = offload(home.filePath(QStringLiteral("card")),
                                {d1.mountPoint() + QStringLiteral("/Show"), d2.mountPoint() + QStringLiteral("/Show")}, historyDir);
    ASSERT_TRUE(record);
    ASSERT_TRUE(d1.unmount()) << d1.error().toStdString();
    const QString target = home.filePath(QStringLiteral("Shuttle"));
    ASSERT_TRUE(QDir().mkpath(target));

    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("ZELK_SERVER", server.base().toString().toUtf8());
    qputenv("ZELK_TEST_LOGIN", "dit@example.org:secret pass");
    qputenv("ZELK_TEST_ACTION", ("recopy:A001:" + target).toUtf8());
    qputenv("ZELK_REDUCE_MOTION", "1");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ChildProcess app;
    app.setStdout(ChildProcess::Output::discard);
    app.setStderr(ChildProcess::Output::forward);
    ASSERT_TRUE(app.start(QStringLiteral(ZELK_APP_BIN), {})) << app.errorString().toStdString();
    qunsetenv("ZELK_TEST_ACTION");

    const auto copiesSent = [&] {
        qint64 most = 0;
        for (const QJsonValue &r : server.requests()) {
            if (r[QStringLiteral("method")] != QStringLiteral("PUT"))
                continue;
            const auto body = QJsonDocument::fromJson(r[QStringLiteral("body")].toString().toUtf8()).object();
            for (const QJsonValue &s : body.value(QStringLiteral("records")).toArray())
                most = std::max<qint64>(most, s[QStringLiteral("copies")].toInteger());
        }
        return most;
    };
    EXPECT_TRUE(waitFor([&] { return copiesSent() == 3 || !app.running(); }, 60000));
    ASSERT_TRUE(app.running()) << "exit code " << app.exitCode();
    EXPECT_EQ(copiesSent(), 3);

    expectPassesXxhsum(target + QStringLiteral("/A001"), *record);
    const std::vector<CardRecord> saved = HistoryStore(historyDir).load();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].destinations, record->destinations + QStringList{target + QStringLiteral("/A001")});
    ASSERT_EQ(saved[0].mhlFiles.size(), 3);
    EXPECT_TRUE(saved[0].mhlFiles[2].startsWith(target + QStringLiteral("/A001/")));

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitCode(), 0);
}

// A backup drive whose FUSE daemon has stopped answering (a stuck reader leaves it so): the
// record's actions ask it off the window's thread. The re-verification still shows both
// backups, proxies are refused where the first backup is on it, a re-copy onto it says it does
// not answer and starts nothing, a re-copy elsewhere reads from the backup that answers, and
// the window's thread is never held.
TEST_F(BackupsTest, RecordActionsNeverWaitOnAStoppedDrive)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume shuttle(LoopVolume::Kind::exfat, 128LL << 20);
    const QString at = path(QStringLiteral("mnt/SHUTTLE"));
    QDir().mkpath(at);
    ASSERT_TRUE(shuttle.mount(at)) << shuttle.error().toStdString();
    ASSERT_GT(shuttle.daemonPid(), 0);
    makeCard(path(QStringLiteral("card")));
    const auto copied = offload(path(QStringLiteral("card")), {path(QStringLiteral("B1")), at + QStringLiteral("/B2")}, historyDir());
    ASSERT_TRUE(copied);
    const CardRecord record = *copied;
    start();
    {
        DriveTouch touch("the test's folder for a re-copy, made on the drive before the drive stops");
        QDir().mkpath(at + QStringLiteral("/B3"));
    }

    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid_t(shuttle.daemonPid())};
    ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);
    MainThreadWatch watch([&] { ::kill(resume.pid, SIGCONT); });

    model->backups()->verifyBackups(QVariantMap{{QStringLiteral("id"), record.id.toString()}});
    ASSERT_TRUE(waitFor([&] { return model->backups()->verification().has_value(); }));
    ASSERT_EQ(model->backups()->verification()->targets.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto &t = model->backups()->verification()->targets[i];
        EXPECT_EQ(t.folder.toLocalFile(), record.destinations[qsizetype(i)]);
        // The stopped drive's folder is taken as recorded, with its manifest.
        ASSERT_TRUE(t.manifest);
        EXPECT_EQ(t.manifest->toLocalFile(), record.mhlFiles[qsizetype(i)]);
    }
    model->backups()->setVerification(std::nullopt);

    // Settings' "re-verify a backup folder", a folder picked on the stopped drive: the sheet opens
    // with the folder as picked.
    chooser->answer = {QUrl::fromLocalFile(record.destinations[1])};
    model->backups()->pickBackupToVerify();
    ASSERT_TRUE(waitFor([&] { return model->backups()->verification().has_value(); }));
    ASSERT_EQ(model->backups()->verification()->targets.size(), 1u);
    EXPECT_EQ(model->backups()->verification()->targets[0].folder.toLocalFile(), record.destinations[1]);
    EXPECT_EQ(model->backups()->verification()->name, QStringLiteral("A001"));
    model->backups()->setVerification(std::nullopt);

    // The action menu's look: the backup that answers.
    QSignalSpy found(model->backups(), &Backups::onlineBackupFound);
    model->backups()->askOnlineBackup(QVariantMap{{QStringLiteral("id"), record.id.toString()}});
    ASSERT_TRUE(waitFor([&] { return !found.isEmpty(); }));
    EXPECT_EQ(found.first().at(0).toString(), record.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(found.first().at(1).toString(), record.destinations[0]);
    // Proxies need the first backup: the menu hears that this one answers; a card whose first
    // backup is on the stopped drive is refused as not connected.
    QSignalSpy heldBack(model->proxies(), &ProxyBatches::blockerFound);
    model->proxies()->askBlocker(QVariantMap{{QStringLiteral("id"), record.id.toString()}});
    ASSERT_TRUE(waitFor([&] { return !heldBack.isEmpty(); }));
    EXPECT_EQ(heldBack.first().at(1).toString(), QString());
    CardRecord firstOnShuttle = record;
    std::swap(firstOnShuttle.destinations[0], firstOnShuttle.destinations[1]);
    model->dismissAlert();
    model->proxies()->generate(firstOnShuttle);
    ASSERT_TRUE(waitFor([&] { return !model->alert().isEmpty(); }));
    EXPECT_EQ(model->alert(), QStringLiteral("请连接第一块备份盘")) << model->alert().toStdString();
    EXPECT_TRUE(model->proxies()->batches().empty());
    model->dismissAlert();

    model->backups()->redistribute(record, QUrl::fromLocalFile(at + QStringLiteral("/B3")));
    ASSERT_TRUE(waitFor([&] { return !model->alert().isEmpty(); }));
    EXPECT_EQ(model->alert(), QStringLiteral("SHUTTLE 没有响应，没有开始拷贝。"));
    EXPECT_FALSE(model->runs()->run());
    model->dismissAlert();

    model->backups()->redistribute(record, newFolder(QStringLiteral("B4")));
    ASSERT_TRUE(waitFor([&] { return runEnded(); }, 30000)) << model->alert().toStdString();
    const CardRunState &card = model->runs()->run()->cards.at(0);
    EXPECT_EQ(card.status, Status::completed) << card.error.value_or(QString()).toStdString();
    expectPassesXxhsum(path(QStringLiteral("B4/A001")), record);
    EXPECT_EQ(current(record.id).destinations, record.destinations + QStringList{path(QStringLiteral("B4/A001"))});

    EXPECT_FALSE(watch.rescued()) << "the main thread waited on the stopped drive";
    EXPECT_LT(watch.longestMs(), 1000);
}

namespace {
// The stand-in drives, listed off the window's thread as the system's are: nothing the set-up
// looks at meanwhile asks a stopped drive on the window's thread.
struct OffThreadVolumes : StandInVolumes {
    bool listsOffThread() const override { return true; }
    VolumeListing list(const QStringList &folders) const override
    {
        VolumeListing listing{{}, {}, {}, {}};
        for (const QString &folder : folders)
            if (QFileInfo::exists(folder))
                listing.presentFolders.insert(folder);
        return listing;
    }
};

// The real engine, which stops a drive's FUSE daemon as it first reports: the copy is then held
// on that drive in the kernel for as long as the daemon stays stopped. Only the first engine
// made stops it; each counts itself while it runs.
struct StoppingEngine : Runs::CardEngine {
    OffloadEngine engine;
    pid_t daemon = 0;
    std::shared_ptr<std::atomic<qint64>> stoppedAt;   // ms since the epoch; 0 until stopped
    std::shared_ptr<std::atomic<int>> running;
    Result<CardRecord> run(const SourceSpec &source, const QStringList &destinations, const QString &project,
                           const OffloadOptions &options, OffloadEngine::ProgressCallback progress) override
    {
        ++*running;
        auto out = engine.run(source, destinations, project, options, [this, progress](const OffloadEngine::Progress &p) {
            if (daemon > 0 && *stoppedAt == 0 && ::kill(daemon, SIGSTOP) == 0)
                *stoppedAt = QDateTime::currentMSecsSinceEpoch();
            progress(p);
        });
        --*running;
        return out;
    }
    void cancel() override { engine.cancel(); }
};
} // namespace

// A run whose drive's FUSE daemon stops while it copies (a stuck reader leaves a drive so):
// within the drives' patience the run names the drive that keeps silent, and however the run is
// ended (its cancel button, a quit that cancels it), it ends at once, cancelled: the copy on the
// silent drive is left behind and what it says when the drive wakes is dropped, never filed.
// Dismissed, the next copy starts and finishes; the model then goes as the program ends. The
// window's thread never waits on the drive.
TEST_F(BackupsTest, ARunWhoseDriveKeepsSilentSaysSoAndEndsAtOnceHoweverItIsEnded)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why))
        GTEST_SKIP() << why.toStdString();
    enum class Stopped { destination, source };
    enum class Start { recopy, setup };
    enum class End { cancelButton, quit };
    const struct {
        const char *what;
        Start start;
        Stopped stopped;
        End end;
    } rows[] = {
        {"a re-copy onto the drive, cancelled", Start::recopy, Stopped::destination, End::cancelButton},
        {"a re-copy from a backup on the drive, cancelled", Start::recopy, Stopped::source, End::cancelButton},
        {"a copy from set-up onto the drive, cancelled", Start::setup, Stopped::destination, End::cancelButton},
        {"a re-copy onto the drive, the program quit", Start::recopy, Stopped::destination, End::quit},
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString tag = QString::number(++n);
        LoopVolume shuttle(LoopVolume::Kind::exfat, 128LL << 20);
        const QString at = path(QStringLiteral("mnt/SHUTTLE") + tag);
        QDir().mkpath(at);
        ASSERT_TRUE(shuttle.mount(at)) << shuttle.error().toStdString();
        ASSERT_GT(shuttle.daemonPid(), 0);
        const QString card = path(QStringLiteral("card") + tag), b1 = path(QStringLiteral("B1-") + tag);
        makeCard(card);
        const bool onShuttle = row.stopped == Stopped::source;
        // The first backup is the one a re-copy reads.
        const auto copied = offload(card, onShuttle ? QStringList{at + QStringLiteral("/B2"), b1} : QStringList{b1, at + QStringLiteral("/B2")},
                                    historyDir());
        ASSERT_TRUE(copied);
        const CardRecord record = *copied;
        start(std::make_shared<OffThreadVolumes>());
        const size_t recordsBefore = model->cardHistory()->records().size();

        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{pid_t(shuttle.daemonPid())};
        auto stoppedAt = std::make_shared<std::atomic<qint64>>(0);
        auto running = std::make_shared<std::atomic<int>>(0);
        bool made = false;
        model->runs()->setEngineFactory([&] {
            auto engine = std::make_shared<StoppingEngine>();
            engine->daemon = std::exchange(made, true) ? 0 : resume.pid;
            engine->stoppedAt = stoppedAt;
            engine->running = running;
            return engine;
        });
        const QString into = onShuttle ? path(QStringLiteral("B3-") + tag) : at + QStringLiteral("/B3");
        {
            DriveTouch touch("the test's folder for the copy, made before the drive stops");
            QDir().mkpath(into);
        }
        MainThreadWatch watch([&] { ::kill(resume.pid, SIGCONT); });
        if (row.start == Start::recopy) {
            model->backups()->redistribute(record, QUrl::fromLocalFile(into));
        } else {
            model->sources()->addSource(QUrl::fromLocalFile(card));
            model->sources()->addDestination(QUrl::fromLocalFile(into));
            model->settings()->setProjectName(QStringLiteral("Film"));
            ASSERT_TRUE(waitFor([&] { return !model->runs()->startBlocker(QDateTime::currentDateTime()); }))
                << model->runs()->startBlockerText().toStdString();
            model->runs()->start();
        }
        ASSERT_TRUE(waitFor([&] { return *stoppedAt != 0; }, 30000)) << model->alert().toStdString();
        QObject *run = model->runs()->runObject();
        ASSERT_TRUE(run);
        const auto silence = [&] { return run->property("silence").toStringList(); };
        ASSERT_TRUE(waitFor([&] { return !silence().isEmpty(); }, 4000))
            << "the run did not say its drive keeps silent after " << QDateTime::currentMSecsSinceEpoch() - *stoppedAt << " ms";
        std::cout << "[ " << row.what << " ] silent after " << QDateTime::currentMSecsSinceEpoch() - *stoppedAt << " ms" << std::endl;
        ASSERT_EQ(silence().size(), 1);
        EXPECT_TRUE(silence()[0].endsWith(QStringLiteral(" 没有响应")) && silence()[0].size() > 5) << silence()[0].toStdString();
        EXPECT_EQ(*running, 1);

        QElapsedTimer ending;
        ending.start();
        if (row.end == End::cancelButton) {
            QMetaObject::invokeMethod(model->runs(), "cancel");   // what the run screen's button calls
            ASSERT_TRUE(waitFor([&] { return model->runs()->run() && model->runs()->run()->finished; }, 2000))
                << "still cancelling after " << ending.elapsed() << " ms";
        } else {
            QSignalSpy approved(model->quitCheck(), &QuitController::quitApproved);
            model->quitCheck()->setWindowShown(true);
            ASSERT_EQ(model->quitCheck()->request(), QuitController::Answer::cancel);
            model->quitCheck()->cancelAndQuit();
            ASSERT_TRUE(waitFor([&] { return !approved.isEmpty(); }, 2000)) << "the quit still waits after " << ending.elapsed() << " ms";
        }
        const CardRunState &ended = model->runs()->run()->cards.at(0);
        EXPECT_EQ(ended.status, Status::cancelled);
        EXPECT_FALSE(ended.record);
        EXPECT_EQ(*running, 1) << "the copy on the stopped drive was not left behind";

        if (row.end == End::cancelButton) {
            model->dismissRun();
            EXPECT_FALSE(model->runs()->run());
            if (row.start == Start::recopy) {
                // The next copy starts beside the one left behind, from a backup that answers.
                model->backups()->redistribute(record, newFolder(QStringLiteral("B4-") + tag));
                ASSERT_TRUE(waitFor([&] { return runEnded(); }, 30000)) << model->alert().toStdString();
                EXPECT_EQ(model->runs()->run()->cards.at(0).status, Status::completed)
                    << model->runs()->run()->cards.at(0).error.value_or(QString()).toStdString();
            }
        }
        EXPECT_LT(watch.longestMs(), 1000);
        watch.restart();
        model.reset();   // as the program ends
        EXPECT_FALSE(watch.rescued()) << "the window's thread waited on the stopped drive";
        // The set-up's last look at its destinations may still be out: it is given the drive's
        // patience as the program ends, never more.
        EXPECT_LT(watch.longestMs(), VolumeProbe::kPatienceMs + 1000);

        // Woken, the copy left behind ends, and nothing it says is filed.
        ::kill(resume.pid, SIGCONT);
        EXPECT_TRUE(waitFor([&] { return *running == 0 && Runs::enginesOut() == 0; }, 30000));
        QCoreApplication::processEvents();
        const std::vector<CardRecord> saved = HistoryStore(historyDir()).load();
        EXPECT_EQ(saved.size(), recordsBefore);
        for (const CardRecord &r : saved) {
            if (r.id != record.id)
                continue;
            for (const QString &d : r.destinations) {
                EXPECT_FALSE(d.startsWith(into)) << d.toStdString();
            }
        }
        EXPECT_TRUE(shuttle.unmount()) << shuttle.error().toStdString();
    }
}

namespace {

// One person on their own computer: settings, cookies, a signed-in account and a model over a
// history of their own, against the shared server.
struct Teammate {
    Teammate(const QString &folder, const QString &email)
        : settings(folder + QStringLiteral("/settings.json")),
          auth(settings, folder + QStringLiteral("/cookies"), [] { return qint64(0); }), historyDir(folder + QStringLiteral("/history"))
    {
        bool done = false, ok = false;
        auth.login(email, QStringLiteral("password1"), [&](std::optional<AuthError> e) { ok = !e, done = true; });
        signedIn = waitFor([&] { return done; }, 30000) && ok;
    }
    AppModel &start()
    {
        model = std::make_unique<AppModel>(&auth, std::make_shared<HistoryStore>(historyDir), &settings, nullptr,
                                           AppServices{std::make_shared<StandInVolumes>(), new MountMonitor});
        model->runs()->setCardAnalysis([](CardRecord &, const QString &) {});
        model->start({QStringLiteral("zelk")}, std::nullopt);
        EXPECT_TRUE(waitFor([&] { return model->isStarted(); }));
        model->setProjectPollInterval(2000);
        model->settings()->setSyncOffloads(true);
        // As the window does when it first shows: the account's summaries go up and come back.
        model->cloudSync()->schedule(CloudSync::Trigger::accountOrSwitch, model->syncHost());
        return *model;
    }
    // What the tile, the project page and the picker read of the project.
    QString figures(const QString &project) const
    {
        const QVariantMap p = model->projects()->summary(project).toMap();
        return QStringLiteral("%1 cards · %2 bytes · %3 files · %4 failed")
            .arg(model->projects()->cardCount(p))
            .arg(p.value(QStringLiteral("totalBytes")).toLongLong())
            .arg(p.value(QStringLiteral("fileCount")).toLongLong())
            .arg(p.value(QStringLiteral("failedCount")).toLongLong());
    }

    SettingsStore settings;
    AuthStore auth;
    QString historyDir;
    bool signedIn = false;
    std::unique_ptr<AppModel> model;
};

} // namespace

// A card fails on the owner's computer (a drive filled), is resumed into the same folders and
// then copied once more to a third drive; a teammate on the same project resumes it into the
// same folders too. Each side counts the one card once, in every figure, and so does the
// owner's report of the project.
TEST(BackupsTeam, AFailedRunItsResumeARecopyAndATeammatesResumeCountOneCardOnBothSides)
{
    if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    AccountServer server;
    ASSERT_TRUE(server.start()) << server.why().toStdString();
    qputenv("ZELK_SERVER", server.base().toString().toUtf8());
    ASSERT_TRUE(server.addUser(QStringLiteral("ann@example.org"), QStringLiteral("Ann"), QStringLiteral("password1")));
    ASSERT_TRUE(server.addUser(QStringLiteral("bo@example.org"), QStringLiteral("Bo"), QStringLiteral("password1")));
    QTemporaryDir dir;
    const auto at = [&](const char *name) { return dir.filePath(QString::fromUtf8(name)); };
    QDir().mkpath(at("ann")), QDir().mkpath(at("bo"));
    const QString project = QStringLiteral("Tin Lantern");
    const QStringList folders{at("B1"), at("B2")};
    makeCard(at("card"));

    // The owner's failed run, as the engine records a drive that filled under one file, then the
    // resume into the same folders.
    const auto first = offload(at("card"), folders, at("ann/history"));
    ASSERT_TRUE(first);
    {
        HistoryStore store(at("ann/history"));
        std::vector<CardRecord> records = store.load();
        ASSERT_EQ(records.size(), 1u);
        FileRecord &f = records[0].files[0];
        f.status = FileStatus::failed;
        f.error = folders[1] + QStringLiteral("/A001/") + f.relPath + QStringLiteral("：写入失败（磁盘空间不足）");
        ASSERT_TRUE(store.saveChecked(records).ok());
    }
    // Records keep whole seconds: a run made after another starts in a later one.
    const auto nextSecond = [] {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        ASSERT_TRUE(waitFor([&] { return QDateTime::currentSecsSinceEpoch() > now; }, 3000));
    };
    nextSecond();
    const auto resumed = offload(at("card"), folders, at("ann/history"));
    ASSERT_TRUE(resumed);
    ASSERT_TRUE(resumed->success());

    Teammate ann(at("ann"), QStringLiteral("ann@example.org"));
    ASSERT_TRUE(ann.signedIn);
    AppModel &owner = ann.start();
    owner.projects()->chooseProject(project, {});
    const auto mine = owner.projects()->project(project);
    ASSERT_TRUE(mine);
    std::optional<bool> shared;
    owner.projectSync()->share(mine->id, owner.syncHost(), [&](auto r) { shared = r.ok(); });
    ASSERT_TRUE(waitFor([&] { return shared.has_value(); }, 30000));
    ASSERT_TRUE(*shared);
    const auto invite = owner.projects()->project(project);
    ASSERT_TRUE(invite && invite->invite);

    // The copy once more, by the program's own engine.
    QDir().mkpath(at("B3"));
    owner.backups()->redistribute(*resumed, QUrl::fromLocalFile(at("B3")));
    ASSERT_TRUE(waitFor([&] { return owner.runs()->run() && owner.runs()->run()->finished && !owner.cardHistory()->savePending(); }, 30000));
    ASSERT_EQ(owner.runs()->run()->cards.at(0).status, CardRunState::Status::completed)
        << owner.runs()->run()->cards.at(0).error.value_or(QString()).toStdString();
    owner.dismissRun();
    const std::vector<CardRecord> ownerHistory = HistoryStore(at("ann/history")).load();
    ASSERT_EQ(ownerHistory.size(), 2u);
    EXPECT_EQ(ownerHistory[1].destinations.size(), 3);
    const QString one = QStringLiteral("1 cards · %1 bytes · %2 files · 0 failed").arg(resumed->totalBytes).arg(resumed->files.size());
    EXPECT_EQ(ann.figures(project).toStdString(), one.toStdString());

    // The teammate joins and resumes the card into the same folders on their computer.
    nextSecond();
    const auto theirs = offload(at("card"), folders, at("bo/history"));
    ASSERT_TRUE(theirs);
    Teammate bo(at("bo"), QStringLiteral("bo@example.org"));
    ASSERT_TRUE(bo.signedIn);
    AppModel &teammate = bo.start();
    std::optional<bool> joined;
    teammate.projectSync()->join(invite->invite->code, teammate.syncHost(), [&](auto r) { joined = r.ok(); });
    ASSERT_TRUE(waitFor([&] { return joined.has_value(); }, 30000));
    ASSERT_TRUE(*joined);
    // The teammate's summary may have gone up before the join, without the project: again with it.
    teammate.projects()->resyncProjectOffloads(project);
    // The owner opens the project's page, which reads the team's projects again now and then:
    // on any other page nothing tells this computer that a teammate joined.
    owner.showProject(project);

    // Each side sees the other's summaries by the next syncs, and still counts one card.
    const auto seesOthers = [&](AppModel &m) {
        const QVariantMap p = m.projects()->summary(project).toMap();
        return p.value(QStringLiteral("cards")).toList().size() + p.value(QStringLiteral("cloud")).toList().size() == 3;
    };
    const auto listed = [&](AppModel &m) {
        const QVariantMap p = m.projects()->summary(project).toMap();
        return QStringLiteral("%1 here, %2 from the server").arg(p.value(QStringLiteral("cards")).toList().size()).arg(p.value(QStringLiteral("cloud")).toList().size()).toStdString();
    };
    // Where a side never hears of the other, what it stood on: its screen, its login and the
    // project as its book holds it.
    const auto standing = [&](AppModel &m, Teammate &t) {
        const auto p = m.projects()->project(project);
        return QStringLiteral("screen %1 %2, offline %3, members %4, role %5, version %6")
            .arg(m.screenName(), m.screenProject())
            .arg(t.auth.offline())
            .arg(p ? qsizetype(p->members.size()) : -1)
            .arg(p && p->role ? *p->role : QStringLiteral("-"))
            .arg(p && p->version ? *p->version : -1)
            .toStdString();
    };
    EXPECT_TRUE(waitFor([&] { return seesOthers(owner) && seesOthers(teammate); }, 90000))
        << listed(owner) << " / " << listed(teammate) << "\n" << standing(owner, ann) << " / " << standing(teammate, bo);
    // Each side names its own cards' drives off the window's thread, a moment after the list.
    waitFor([&] { return ann.figures(project) == one && bo.figures(project) == one; }, 20000);
    // What each side counted from: its own cards and the summaries it holds of others.
    const auto runsOf = [&](AppModel &m) {
        const QVariantMap p = m.projects()->summary(project).toMap();
        QStringList out;
        for (const QVariant &id : p.value(QStringLiteral("cards")).toList())
            for (const CardRecord &r : m.cardHistory()->records())
                if (r.id == QUuid::fromString(id.toString()))
                    out << QStringLiteral("here %1 start %2 ok %3").arg(id.toString()).arg(r.start.toMSecsSinceEpoch()).arg(r.success());
        for (const QVariant &v : p.value(QStringLiteral("cloud")).toList()) {
            const QVariantMap c = v.toMap();
            out << QStringLiteral("server %1 start %2 ok %3 folders %4")
                       .arg(c.value(QStringLiteral("id")).toString())
                       .arg(c.value(QStringLiteral("startedAt")).toLongLong())
                       .arg(c.value(QStringLiteral("success")).toBool())
                       .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(c.value(QStringLiteral("folders")).toList())).toJson(QJsonDocument::Compact)));
        }
        return out.join(QStringLiteral("; ")).toStdString();
    };
    EXPECT_EQ(ann.figures(project).toStdString(), one.toStdString()) << runsOf(owner);
    EXPECT_EQ(bo.figures(project).toStdString(), one.toStdString()) << runsOf(teammate);

    // The owner's report of the project: every run has its pages, the cover counts the card once.
    const QString pdf = at("report.pdf");
    qputenv("ZELK_REPORT_PATH", QFile::encodeName(pdf));
    QList<QUuid> ids;
    for (const CardRecord &r : ownerHistory)
        ids << r.id;
    owner.cardHistory()->exportReport(project, ids);
    EXPECT_TRUE(waitFor([&] { return !owner.cardHistory()->report(); }, 20000));
    qunsetenv("ZELK_REPORT_PATH");
    const QString text = toolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")})
                             .remove(QRegularExpression(QStringLiteral("\\s+")));
    EXPECT_TRUE(text.contains(QStringLiteral("1素材卡数"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("全部文件已通过xxHash64回读校验"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("个文件未通过校验，请查看"))) << text.toStdString();
    qunsetenv("ZELK_SERVER");
}
