#include "model/AppModel.h"
#include "model/BuildOrder.h"
#include "history/CardHistory.h"
#include "runs/Runs.h"
#include "setup/AutoStart.h"
#include "setup/Sources.h"
#include "quit/QuitController.h"
#include "settings/CopySettings.h"

#include "DriveGuard.h"
#include "HistoryStore.h"
#include "LoopVolume.h"
#include "platform/SettingsStore.h"
#include "TestFiles.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

#include "PlatformFiles.h"

namespace {

// A model over a settings file and a history folder of its own; build() starts it afresh
// from what those hold.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AppModel> model;
    // Why, where a test places the settings folder on a mount of its own: the store reads its
    // folder as it is made, before any window (in the app, the user's config folder).
    const char *settingsOnTestMount = nullptr;

    QString settingsFile() const { return dir.filePath(QStringLiteral("ZELK/ZELK.json")); }
    QString historyDir() const { return dir.filePath(QStringLiteral("history")); }
    // What the settings file holds now, read as the next start will.
    SettingsStore stored() const { return SettingsStore(settingsFile()); }

    AppModel &build()
    {
        model.reset();
        {
            std::optional<DriveTouch> touch;
            if (settingsOnTestMount)
                touch.emplace(settingsOnTestMount);
            settings = std::make_unique<SettingsStore>(settingsFile());
        }
        model = std::make_unique<AppModel>(nullptr, std::make_shared<HistoryStore>(historyDir()), settings.get());
        return *model;
    }
    AppModel &started()
    {
        AppModel &m = build();
        m.start({QStringLiteral("zelk")}, std::nullopt);
        EXPECT_TRUE(waitFor([&] { return m.isStarted(); }));
        return m;
    }
};

CardRecord record(const QString &project, const QString &card, const QString &source, bool ok)
{
    CardRecord r;
    r.id = QUuid::createUuid();
    r.projectName = project;
    r.cardName = card;
    r.sourcePath = source;
    r.destinations = {QStringLiteral("/backup/") + card};
    r.mhlFiles = {QStringLiteral("/backup/") + card + QStringLiteral("/x.mhl")};
    FileRecord f;
    f.relPath = QStringLiteral("C0001.MP4");
    f.status = ok ? FileStatus::verified : FileStatus::failed;
    r.files.push_back(f);
    return r;
}

SourceItem source(const QString &path)
{
    return {QUuid::createUuid(), QUrl::fromLocalFile(path), QDir(path).dirName()};
}

RunState runOf(std::vector<CardRecord> records, bool finished, bool redistribution = false)
{
    RunState run;
    for (CardRecord &r : records) {
        CardRunState card;
        card.id = QUuid::createUuid();
        card.cardName = r.cardName;
        card.status = CardRunState::Status::completed;
        card.record = std::move(r);
        run.cards.push_back(std::move(card));
    }
    run.finished = finished;
    run.redistribution = redistribution;
    return run;
}

QStringList sourcePaths(const AppModel &m)
{
    QStringList out;
    for (const SourceItem &s : m.sources()->items())
        out << s.url.toLocalFile();
    return out;
}
}

TEST(AppModel, StoredSettingsReadByTheirRules)
{
    struct Case {
        const char *name;
        std::function<void(SettingsStore &)> store;
        std::function<bool(const AppModel &)> reads;
    };
    const Case cases[] = {
        {"cards 0", [](SettingsStore &s) { (void)s.setInt("simultaneousCards", 0); }, [](const AppModel &m) { return m.settings()->simultaneousCards() == 2; }},
        {"cards 4", [](SettingsStore &s) { (void)s.setInt("simultaneousCards", 4); }, [](const AppModel &m) { return m.settings()->simultaneousCards() == 2; }},
        {"cards x", [](SettingsStore &s) { (void)s.setString("simultaneousCards", "x"); }, [](const AppModel &m) { return m.settings()->simultaneousCards() == 2; }},
        {"cards absent", [](SettingsStore &) {}, [](const AppModel &m) { return m.settings()->simultaneousCards() == 2; }},
        {"cards 3", [](SettingsStore &s) { (void)s.setInt("simultaneousCards", 3); }, [](const AppModel &m) { return m.settings()->simultaneousCards() == 3; }},
        {"sound yes", [](SettingsStore &s) { (void)s.setString("soundOn", "yes"); }, [](const AppModel &m) { return m.settings()->soundOn(); }},
        {"sound off", [](SettingsStore &s) { (void)s.setBool("soundOn", false); }, [](const AppModel &m) { return !m.settings()->soundOn(); }},
        {"strict absent", [](SettingsStore &) {}, [](const AppModel &m) { return !m.settings()->strict(); }},
        {"ascmhl", [](SettingsStore &s) { (void)s.setString("manifestFormat", "ascmhl"); }, [](const AppModel &m) { return m.settings()->manifestFormat() == ManifestFormat::mhl11; }},
        {"ascMHL", [](SettingsStore &s) { (void)s.setString("manifestFormat", "ascMHL"); }, [](const AppModel &m) { return m.settings()->manifestFormat() == ManifestFormat::ascMHL; }},
        {"preset h265", [](SettingsStore &s) { (void)s.setString("proxyPreset", "h265"); }, [](const AppModel &m) { return m.settings()->proxyPreset() == ProxyPreset::h2641080p; }},
        {"preset ProRes", [](SettingsStore &s) { (void)s.setString("proxyPreset", "proRes422Proxy1080p"); }, [](const AppModel &m) { return m.settings()->proxyPreset() == ProxyPreset::proRes422Proxy1080p; }},
        {"layout Project", [](SettingsStore &s) { (void)s.setString("backupFolderStructure", "Project"); }, [](const AppModel &m) { return m.settings()->backupFolderStructure() == BackupFolderStructure::roll; }},
        {"layout projectDate", [](SettingsStore &s) { (void)s.setString("backupFolderStructure", "projectDate"); }, [](const AppModel &m) { return m.settings()->backupFolderStructure() == BackupFolderStructure::projectDate; }},
        {"hashes MD5", [](SettingsStore &s) { (void)s.setString("additionalHashes", "MD5"); }, [](const AppModel &m) { return m.settings()->additionalHashes() == AdditionalHashes::none; }},
        {"hashes both", [](SettingsStore &s) { (void)s.setString("additionalHashes", "md5AndSHA1"); }, [](const AppModel &m) { return m.settings()->additionalHashes() == AdditionalHashes::md5AndSHA1; }},
        {"sync absent", [](SettingsStore &) {}, [](const AppModel &m) { return m.settings()->syncOffloads() && m.settings()->introOn() && m.settings()->notifyOnCompletion(); }},
        {"project", [](SettingsStore &s) { (void)s.setString("projectName", "夜戏"); }, [](const AppModel &m) { return m.settings()->projectName() == "夜戏"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        {
            SettingsStore raw(f.settingsFile());
            c.store(raw);
        }
        EXPECT_TRUE(c.reads(f.build()));
    }
}

TEST(AppModel, EveryAssignmentIsStoredAndNotifiedAsGiven)
{
    Fixture f;
    AppModel &m = f.build();
    m.settings()->setSimultaneousCards(5);
    EXPECT_EQ(f.stored().intValue("simultaneousCards"), 5);
    EXPECT_EQ(f.build().settings()->simultaneousCards(), 2);

    AppModel &again = *f.model;
    int notified = 0;
    QObject::connect(again.settings(), &CopySettings::soundOnChanged, [&] { ++notified; });
    QObject::connect(again.settings(), &CopySettings::syncOffloadsChanged, [&] { ++notified; });
    ASSERT_FALSE(f.stored().contains("soundOn"));
    again.settings()->setSoundOn(true);
    again.settings()->setSyncOffloads(true);
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(f.stored().boolValue("soundOn"), true);
    EXPECT_EQ(f.stored().boolValue("syncOffloads"), true);

    again.settings()->setManifestFormatName("ascMHL");
    again.settings()->setManifestFormatName("MHL");   // no such format: nothing changes
    EXPECT_EQ(f.stored().stringValue("manifestFormat"), "ascMHL");
}

TEST(AppModel, ProjectNameRefreshesTheProxyChoiceOnlyOnTheSetupPage)
{
    Fixture f;
    AppModel &m = f.build();
    const ProxyChoice remembered{true, ProxyPreset::proRes422Proxy1080p};
    RememberedCopy night;
    night.proxy = remembered;
    m.settings()->setRememberedCopies({{QStringLiteral("Night"), night}});
    m.settings()->setProxyOn(true);
    m.settings()->setProxyPreset(ProxyPreset::h264720p);
    const ProxyChoice global{true, ProxyPreset::h264720p};

    m.settings()->setProjectName(QStringLiteral("Night"));
    EXPECT_EQ(m.settings()->setupProxy(), ProxyChoice{});   // home page: untouched

    m.beginOffload(std::nullopt, std::nullopt);
    EXPECT_EQ(m.settings()->projectName(), "Night");
    EXPECT_EQ(m.currentScreen(), Screen::setup());
    EXPECT_EQ(m.settings()->setupProxy(), remembered);

    m.settings()->setProjectName(QStringLiteral(" Day\n"));
    EXPECT_EQ(m.settings()->setupProxy(), global);
    m.settings()->setProjectName(QStringLiteral("  Night "));
    EXPECT_EQ(m.settings()->setupProxy(), remembered);
}

TEST(AppModel, NavigationFollowsRunsAndTheSettingsPage)
{
    const QString a = QStringLiteral("/media/A001"), b = QStringLiteral("/media/B001");
    {
        SCOPED_TRACE("settings twice, then back");
        Fixture f;
        AppModel &m = f.build();
        m.showProject(QStringLiteral("P"));
        m.openSettings();
        m.openSettings();
        m.goBack();
        EXPECT_EQ(m.currentScreen(), Screen::project("P"));
    }
    for (bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "settings during a finished run" : "settings during a run");
        Fixture f;
        AppModel &m = f.build();
        m.runs()->setRun(runOf({}, finished));
        EXPECT_FALSE(m.runs()->canOpenSettings());
        m.openSettings();
        EXPECT_EQ(m.currentScreen(), Screen::home());
    }
    {
        SCOPED_TRACE("project asked for during a run");
        Fixture f;
        AppModel &m = f.build();
        m.sources()->setSources({source(a), source(b)});
        m.runs()->setRun(runOf({record("Night", "A001", a, true)}, true));
        m.showProject(QStringLiteral("Day"));
        EXPECT_EQ(m.currentScreen(), Screen::home());
        m.dismissRun();
        EXPECT_EQ(m.currentScreen(), Screen::project("Day"));
        EXPECT_EQ(sourcePaths(m), QStringList{b});
        EXPECT_FALSE(m.runs()->hasRun());
        EXPECT_FALSE(m.projectAfterRun());
    }
    {
        SCOPED_TRACE("unfinished run");
        Fixture f;
        AppModel &m = f.build();
        m.sources()->setSources({source(a)});
        m.runs()->setRun(runOf({record("Night", "A001", a, true)}, false));
        m.dismissRun();
        EXPECT_TRUE(m.runs()->hasRun());
        EXPECT_EQ(sourcePaths(m), QStringList{a});
    }
    {
        SCOPED_TRACE("every card copied");
        Fixture f;
        AppModel &m = f.build();
        m.sources()->setSources({source(a), source(b + "/")});
        m.runs()->setRun(runOf({record("Night", "A001", a, true), record("Day", "B001", b, true)}, true));
        m.dismissRun();
        EXPECT_TRUE(m.sources()->items().empty());
        EXPECT_EQ(m.currentScreen(), Screen::project("Night"));
    }
    {
        SCOPED_TRACE("a failed card stays a source");
        Fixture f;
        AppModel &m = f.build();
        m.sources()->setSources({source(a), source(b)});
        m.runs()->setRun(runOf({record("Night", "A001", a, true), record("Night", "B001", b, false)}, true));
        m.dismissRun();
        EXPECT_EQ(sourcePaths(m), QStringList{b});
        EXPECT_EQ(m.currentScreen(), Screen::home());
    }
    {
        SCOPED_TRACE("copy once more");
        Fixture f;
        AppModel &m = f.build();
        m.sources()->setSources({source(a)});
        m.runs()->setRun(runOf({record("Night", "A001", a, true)}, true, true));
        m.dismissRun();
        EXPECT_EQ(sourcePaths(m), QStringList{a});
        EXPECT_EQ(m.currentScreen(), Screen::home());
        EXPECT_FALSE(m.runs()->hasRun());
    }
}

TEST(AppModel, HistoryIsReadAfterStartAndChangedOneSaveAtATime)
{
    Fixture f;
    const CardRecord first = record("Night", "A001", "/media/A001", true);
    ASSERT_TRUE(HistoryStore(f.historyDir()).saveChecked({first}).ok());

    AppModel &m = f.build();
    m.start({QStringLiteral("zelk")}, std::nullopt);
    EXPECT_TRUE(m.cardHistory()->records().empty());   // read off the main thread
    ASSERT_TRUE(waitFor([&] { return m.isStarted(); }));
    ASSERT_EQ(m.cardHistory()->records().size(), 1u);

    QStringList events;
    const CardRecord second = record("Night", "A002", "/media/A002", true);
    const CardRecord third = record("Night", "A003", "/media/A003", true);
    m.cardHistory()->changeHistory([&](std::vector<CardRecord> &h) { events << "change 2"; h.push_back(second); },
                    [&] { events << "saved 2"; });
    m.cardHistory()->changeHistory([&](std::vector<CardRecord> &h) { events << "change 3"; h.push_back(third); },
                    [&] { events << "saved 3"; });
    EXPECT_EQ(events, QStringList{"change 2"});   // the next change waits for this save
    EXPECT_TRUE(m.cardHistory()->savePending());
    ASSERT_TRUE(waitFor([&] { return !m.cardHistory()->savePending(); }));
    EXPECT_EQ(events, (QStringList{"change 2", "saved 2", "change 3", "saved 3"}));

    const std::vector<CardRecord> saved = HistoryStore(f.historyDir()).load();
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[2].id, third.id);

    // The history folder is gone and a file stands in its place: the save fails, and says so.
    QDir(f.historyDir()).removeRecursively();
    QFile blocker(f.historyDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    std::optional<QString> failure;
    m.cardHistory()->changeHistory([](std::vector<CardRecord> &) {}, [] { ADD_FAILURE() << "reported as saved"; },
                    [&](const OffloadError &e) { failure = e.message; });
    ASSERT_TRUE(waitFor([&] { return !m.cardHistory()->savePending(); }));
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->isEmpty());
}

// What was found damaged at start is said at once: settings kept aside, a history that lost
// records (the good ones shown), and both together.
TEST(AppModel, DamagedSettingsAndHistoryAreToldAtStart)
{
    const auto dated = [](CardRecord r) {
        r.start = r.end = QDateTime::fromString(QStringLiteral("2025-03-01T10:00:00Z"), Qt::ISODate);
        return encodeCardRecord(r);
    };
    const QByteArray a1 = dated(record("Night", "A001", "/media/A001", true));
    const QByteArray a2 = dated(record("Night", "A002", "/media/A002", true));
    struct Case {
        const char *name;
        QByteArray settings;   // empty: none
        QByteArray history;    // empty: none
        QStringList cards;
        QStringList told;      // the lines of the alert, each by its beginning
    };
    const Case cases[] = {
        {"settings cut short", "{\"introOn\": fal", {}, {}, {"设置文件无法读取，已原样保留为 "}},
        {"a record that doesn't read", {}, "[" + a1 + ", {\"id\": 1}, " + a2 + "]", {"A001", "A002"},
         {"历史记录里有 1 条记录无法读取，其余 2 条已载入；原文件已原样保留为 history.unreadable-",
          "设置文件 ",
          "项目“Night”不在读出的项目列表中，已按拷卡记录重新建立；这些项目不会上传覆盖账号上的项目"}},
        {"both", "[]", "[" + a1 + ",", {"A001"},
         {"设置文件无法读取，已原样保留为 ", "历史记录文件不完整，只读出了 1 条记录，其后的记录无法读取",
          "项目“Night”不在读出的项目列表中，已按拷卡记录重新建立；这些项目不会上传覆盖账号上的项目"}},
        {"nothing wrong", "{\"introOn\": false}", "[" + a1 + "]", {"A001"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (!c.settings.isEmpty())
            writeFile(f.settingsFile(), c.settings);
        if (!c.history.isEmpty())
            writeFile(f.historyDir() + QStringLiteral("/history.json"), c.history);
        AppModel &m = f.started();
        QStringList cards;
        for (const CardRecord &r : m.cardHistory()->records())
            cards << r.cardName;
        EXPECT_EQ(cards, c.cards);
        const QStringList lines = m.alert().isEmpty() ? QStringList() : m.alert().split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), c.told.size()) << m.alert().toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(c.told[i])) << lines[i].toStdString();
        if (!c.settings.isEmpty() && !c.told.isEmpty() && c.told[0].startsWith(QStringLiteral("设置"))) {
            const QString kept = QDir(f.dir.filePath(QStringLiteral("ZELK")))
                                     .entryList({QStringLiteral("ZELK.json.unreadable-*")}, QDir::Files).value(0);
            EXPECT_EQ(readFile(f.dir.filePath(QStringLiteral("ZELK/")) + kept), c.settings);
            EXPECT_TRUE(lines[0].contains(kept));
        }
    }
}

namespace {
bool runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A folder made read-only by a bind mount of itself, for as long as this lives: root writes
// past mode bits, not past a read-only mount.
struct ReadOnlyFolder {
    QString path;
    bool ok = false;
    explicit ReadOnlyFolder(const QString &at) : path(at)
    {
        ok = runTool("mount", {"--bind", path, path});
        if (ok && !runTool("mount", {"-o", "remount,bind,ro", path, path})) {
            release();
            ok = false;
        }
    }
    void release()
    {
        if (!path.isEmpty())
            runTool("umount", {path});
        path.clear();
    }
    ~ReadOnlyFolder() { release(); }
};
}

// A settings folder that can't be written and a history folder that is a link to a drive not
// mounted are each told as the window opens; what is set meanwhile is held, and written once
// the folder takes it.
TEST(AppModel, UnwritableSettingsAndAMissingHistoryFolderAreToldAtStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a read-only bind mount";
    Fixture f;
    writeFile(f.settingsFile(), "{\"soundOn\": false}");
    ReadOnlyFolder readOnly(f.dir.filePath(QStringLiteral("ZELK")));
    if (!readOnly.ok)
        GTEST_SKIP() << "can't bind-mount a folder read-only here";
    const QString drive = f.dir.filePath(QStringLiteral("unmounted-drive/ZELK Offload"));
    ASSERT_TRUE(QFile::link(drive, f.historyDir()));
    f.settingsOnTestMount = "the settings store reads its own folder as it is made, here the test's read-only mount";

    AppModel &m = f.started();
    EXPECT_TRUE(m.cardHistory()->records().empty());
    const QStringList lines = m.alert().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << m.alert().toStdString();
    EXPECT_EQ(lines[0], SettingsStore::unwritableText(f.settingsFile(), systemErrorText(EROFS)));
    EXPECT_EQ(lines[1], QStringLiteral("历史记录文件夹 %1 无法使用：%2。拷卡记录暂时只保存在内存中，文件夹可以写入后才会保存。")
                            .arg(f.historyDir(), systemErrorText(ENOENT)));
    EXPECT_FALSE(QFileInfo::exists(drive));   // nothing was made in the mount point's place

    // Held for this run while the folder refuses it, and written with the next write it takes.
    // The file itself is read: a store in this process would share the values held.
    const auto onDisk = [&] { return QJsonDocument::fromJson(readFile(f.settingsFile())).object(); };
    // The cause was told as the window opened: writes that fail for it again, after the alert
    // was put away, bring it back no more (an alert per write took the next click).
    m.dismissAlert();
    m.settings()->setSoundOn(true);
    EXPECT_TRUE(m.settings()->soundOn());
    EXPECT_FALSE(f.settings->flush());
    m.settings()->setAutoEject(true);
    EXPECT_FALSE(f.settings->flush());
    EXPECT_FALSE(waitFor([&] { return !m.alert().isEmpty(); }, 500)) << m.alert().toStdString();
    EXPECT_EQ(onDisk().value("soundOn"), false);
    // The folder takes the file again: what was held is written within seconds, unasked.
    readOnly.release();
    EXPECT_TRUE(waitFor([&] { return onDisk().value("soundOn") == true; }, 10000));
    m.settings()->setSimultaneousCards(3);
    ASSERT_TRUE(f.settings->flush());
    EXPECT_EQ(onDisk().value("soundOn"), true);
    EXPECT_EQ(onDisk().value("simultaneousCards"), 3);

    // A folder that can be written says nothing.
    f.model.reset();
    QFile::remove(f.historyDir());
    EXPECT_TRUE(f.started().alert().isEmpty()) << f.model->alert().toStdString();
}

// A settings folder that is a link to itself is one alert, naming the loop, however often the
// settings are written after.
TEST(AppModel, ALoopingSettingsFolderIsOneAlertNamingTheLoop)
{
    Fixture f;
    const QString folder = QFileInfo(f.settingsFile()).absolutePath();
    ASSERT_TRUE(QFile::link(folder, folder));
    AppModel &m = f.started();
    EXPECT_EQ(m.alert(), SettingsStore::unwritableText(f.settingsFile(), QStringLiteral("符号链接层数太多或指回自己")));
    const QString first = m.alert();
    m.settings()->setSoundOn(!m.settings()->soundOn());
    EXPECT_FALSE(f.settings->flush());
    m.settings()->setAutoEject(!m.settings()->autoEject());
    EXPECT_FALSE(f.settings->flush());
    EXPECT_FALSE(waitFor([&] { return m.alert() != first; }, 500)) << m.alert().toStdString();
}

TEST(AppModel, FeedbackEntryFollowsTheFirstPreferredLanguage)
{
    struct Case {
        QStringList languages;
        const char *title;
    };
    const Case cases[] = {
        {{"zh-CN", "en-US"}, "反馈与建议…"},
        {{"ZH-tw"}, "反馈与建议…"},
        {{"en-US", "zh-CN"}, "Send Feedback…"},
        {{}, "Send Feedback…"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.languages.join(",").toStdString());
        EXPECT_EQ(AppModel::feedbackMenuTitle(c.languages), QString::fromUtf8(c.title));
    }
}

// The countdown names the drives, not the folders: two "Backups" folders read as their drives.
TEST(AppModel, CountdownNamesEachDestinationByItsDrive)
{
    const std::vector<VolumeInfo> volumes{{"/media/lin/A002", "A002"}, {"/media/lin/RAID1", "RAID1"}, {"/media/lin/SHUTTLE", "SHUTTLE"}};
    QTemporaryDir home;
    const QString local = home.filePath("Backups");
    ASSERT_TRUE(QDir().mkpath(local));
    const std::vector<QUrl> destinations{QUrl::fromLocalFile("/media/lin/RAID1/Backups"),
                                         QUrl::fromLocalFile("/media/lin/SHUTTLE/Backups"), QUrl::fromLocalFile(local)};
    EXPECT_EQ(AutoStart::countdownDiskNames(destinations, volumes), (QStringList{"RAID1", "SHUTTLE", "Backups"}));
}

// Where a backup folder chooser opens: the project's drive, else the drive of the newest copy's
// backups, else home; never a card's drive, nor a folder on no drive listed.
TEST(AppModel, BackupChooserOpensOnTheProjectsDriveElseTheLastBackupsElseHome)
{
    VolumeInfo card{"/media/lin/A002", "A002"};
    card.cardLike = true;
    const std::vector<VolumeInfo> volumes{{"/media/lin/RAID1", "RAID1"}, {"/media/lin/SHUTTLE", "SHUTTLE"},
                                          {"/media/lin/T7", "T7"}, card};
    const QString home = "/home/lin";
    struct Case {
        const char *what;
        QStringList project, last, cards;
        QString opens;
    };
    const Case cases[] = {
        {"the project's drive", {"/media/lin/SHUTTLE/Film"}, {"/media/lin/RAID1/Backups/A001"}, {"/media/lin/A002"}, "/media/lin/SHUTTLE"},
        {"no project drive: the last backups' drive", {}, {"/media/lin/RAID1/Backups/A001"}, {"/media/lin/A002"}, "/media/lin/RAID1"},
        {"the project's folder on the system's disk", {"/home/lin/Film"}, {"/media/lin/RAID1/Backups/A001"}, {}, "/media/lin/RAID1"},
        {"a backup on the card's drive is passed over", {"/media/lin/A002/Film"}, {"/media/lin/T7/B"}, {}, "/media/lin/T7"},
        {"a drive holding a source is passed over", {"/media/lin/T7/Film"}, {}, {"/media/lin/T7/CARD"}, home},
        {"nothing known: home, not the newest mount", {}, {}, {"/media/lin/A002"}, home},
        {"a drive gone: home", {"/media/lin/GONE/Film"}, {}, {}, home},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Sources::backupStartIn(c.project, c.last, volumes, c.cards, home), c.opens) << c.what;
}

// The settings say the history lives on a drive of its own that is not at the folder: nothing
// there is read or written until it is. Started with --adopt-history, the history is taken where it stands and its file system remembered.
TEST(AppModel, AHistoryWhoseDriveIsNotThereIsLeftAloneUntilAdoptedOnPurpose)
{
    Fixture f;
    ASSERT_TRUE(HistoryStore(f.historyDir()).saveChecked({record("Night", "A001", "/media/A001", true)}).ok());
    const QByteArray before = readFile(f.historyDir() + "/history.json");
    {
        SettingsStore s(f.settingsFile());
        ASSERT_TRUE(s.setStringList("historyDrive", {"uuid:6f1c2d3e-0000-4000-8000-00000000a001", "SHUTTLE", f.historyDir()}));
        ASSERT_TRUE(s.flush());
    }
    AppModel &m = f.started();
    EXPECT_TRUE(m.alert().startsWith("历史记录所在的盘（SHUTTLE）没有接上")) << m.alert().toStdString();
    EXPECT_TRUE(m.cardHistory()->records().empty());
    EXPECT_EQ(readFile(f.historyDir() + "/history.json"), before);

    AppModel &adopted = f.build();
    adopted.start({QStringLiteral("zelk"), QStringLiteral("--adopt-history")}, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return adopted.isStarted(); }));
    EXPECT_TRUE(adopted.alert().isEmpty()) << adopted.alert().toStdString();
    ASSERT_EQ(adopted.cardHistory()->records().size(), 1u);
    const QStringList kept = f.settings->stringListValue("historyDrive").value_or(QStringList());
    ASSERT_EQ(kept.size(), 3);
    EXPECT_NE(kept[0], "uuid:6f1c2d3e-0000-4000-8000-00000000a001");
}

// Loop drives coming and going every 0.1 s, side by side, as a card reader of several slots or
// a dock makes them: one drive mounted and unmounted, another bound at two more places and
// unbound, each by a thread of its own a third of a period after the one before, with the
// system calls themselves (a mount tool started each time would cost a busy machine more than
// the period). All of it is stopped, unmounted and detached when this goes.
class MountChurn {
public:
    static bool available(QString *why) { return LoopVolume::available(LoopVolume::Kind::ext4, why); }
    MountChurn()
    {
        const QString base = m_places.filePath(QStringLiteral("base"));
        QDir().mkpath(base);
        if (!m_drives[0]->ok() || !m_drives[1]->ok() || !m_drives[1]->mount(base))
            return;
        for (int i = 0; i < 3; ++i) {
            const QString at = m_places.filePath(QString::number(i));
            QDir().mkpath(at);
            m_points << at;
            const QByteArray source = QFile::encodeName(i == 0 ? m_drives[0]->devicePath() : base);
            m_threads.emplace_back([this, i, source, target = QFile::encodeName(at)] {
                std::this_thread::sleep_for(std::chrono::milliseconds(33 * i));
                while (!m_stop) {
                    if (i == 0)
                        ::mount(source.constData(), target.constData(), "ext4", 0, nullptr);
                    else
                        ::mount(source.constData(), target.constData(), nullptr, MS_BIND, nullptr);
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    ::umount2(target.constData(), MNT_DETACH);
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
        }
    }
    ~MountChurn()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
        for (const QString &at : m_points)
            while (::umount2(QFile::encodeName(at).constData(), MNT_DETACH) == 0) {
            }
    }
    // Started, and its first drive has come and gone once.
    bool underWay()
    {
        if (m_threads.empty())
            return false;
        const auto mounted = [this] {
            QFile table(QStringLiteral("/proc/self/mounts"));
            return table.open(QIODevice::ReadOnly) && table.readAll().contains(" " + QFile::encodeName(m_points[0]) + " ");
        };
        return waitFor(mounted, 5000) && waitFor([&] { return !mounted(); }, 5000);
    }

private:
    QTemporaryDir m_places;
    std::unique_ptr<LoopVolume> m_drives[2]{std::make_unique<LoopVolume>(LoopVolume::Kind::ext4),
                                            std::make_unique<LoopVolume>(LoopVolume::Kind::ext4)};
    QStringList m_points;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The history's folder or file taken away while the program runs: told at once, without a save
// to find it, every record held in memory saved again, and where that can't be done yet the
// quit names every record and gives the advice that fits. Drives mounted and unmounted every
// 0.1 s meanwhile put the look off by at most its wait, never for as long as they come and go.
TEST(AppModel, AHistoryTakenAwayWhileRunningIsToldAndSavedAgain)
{
    struct Case {
        const char *name;
        std::function<void(const QString &dir, const CardRecord &foreign)> act;
        const char *told;        // how the alert begins, after the folder or file's kind
        QStringList onDisk;      // the cards in the file afterwards, in order
        bool blocked = false;    // a file stands where the folder was
        bool churn = false;      // loop drives mount and unmount every 0.1 s meanwhile
    };
    const QStringList three{"A001", "B001", "C001"};
    const Case cases[] = {
        {"the folder removed", [](const QString &dir, const CardRecord &) { QDir(dir).removeRecursively(); },
         "历史记录文件夹 %1 在 ZELK 运行时被删除或移走了。ZELK 已重新建立这个文件夹", three},
        {"the folder moved away", [](const QString &dir, const CardRecord &) { QDir().rename(dir, dir + ".moved"); },
         "历史记录文件夹 %1 在 ZELK 运行时被删除或移走了。ZELK 已重新建立这个文件夹", three},
        {"the file removed", [](const QString &dir, const CardRecord &) { QFile::remove(dir + "/history.json"); },
         "历史记录文件 %1/history.json 在 ZELK 运行时被删除或移走了。ZELK 已把内存中的 3 条拷卡记录重新保存", three},
        {"the file replaced by another history",
         [](const QString &dir, const CardRecord &foreign) {
             QTemporaryDir other;
             ASSERT_TRUE(HistoryStore(other.path()).saveChecked({foreign}).ok());
             ASSERT_TRUE(::rename(QFile::encodeName(other.filePath("history.json")).constData(),
                                  QFile::encodeName(dir + "/history.json").constData()) == 0);
         },
         "历史记录文件 %1/history.json 在 ZELK 运行时被换成了另一个文件。ZELK 已把内存中的 3 条拷卡记录与其中的记录合并保存",
         three + QStringList{"X009"}},
        {"the folder removed and a file put in its place",
         [](const QString &dir, const CardRecord &) {
             QDir(dir).removeRecursively();
             writeFile(dir, "not a folder");
         },
         "历史记录文件夹 %1 在 ZELK 运行时被删除或移走了。内存中的 3 条拷卡记录都还在，但暂时无法保存", three, true},
        {"the folder moved away while drives come and go",
         [](const QString &dir, const CardRecord &) { QDir().rename(dir, dir + ".moved"); },
         "历史记录文件夹 %1 在 ZELK 运行时被删除或移走了。ZELK 已重新建立这个文件夹", three, false, true},
        {"the file replaced while drives come and go",
         [](const QString &dir, const CardRecord &foreign) {
             QTemporaryDir other;
             ASSERT_TRUE(HistoryStore(other.path()).saveChecked({foreign}).ok());
             ASSERT_TRUE(::rename(QFile::encodeName(other.filePath("history.json")).constData(),
                                  QFile::encodeName(dir + "/history.json").constData()) == 0);
         },
         "历史记录文件 %1/history.json 在 ZELK 运行时被换成了另一个文件。ZELK 已把内存中的 3 条拷卡记录与其中的记录合并保存",
         three + QStringList{"X009"}, false, true},
    };
    QString noChurn;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.churn && (!noChurn.isEmpty() || !MountChurn::available(&noChurn)))
            continue;
        Fixture f;
        std::vector<CardRecord> held;
        for (const QString &card : three)
            held.push_back(record(QStringLiteral("Night"), card, QStringLiteral("/media/") + card, true));
        ASSERT_TRUE(HistoryStore(f.historyDir()).saveChecked(held).ok());
        writeFile(f.settingsFile(), "{}");   // the settings the last session left beside its history
        AppModel &m = f.started();
        m.cardHistory()->setSaveRetryInterval(200);
        ASSERT_EQ(m.cardHistory()->records().size(), 3u);
        ASSERT_TRUE(m.alert().isEmpty()) << m.alert().toStdString();

        std::unique_ptr<MountChurn> churn;
        if (c.churn) {
            churn = std::make_unique<MountChurn>();
            ASSERT_TRUE(churn->underWay());
        }
        c.act(f.historyDir(), record(QStringLiteral("Day"), QStringLiteral("X009"), QStringLiteral("/media/X009"), true));
        // Nothing else happens: the watch alone finds it, however busy the mounts are.
        ASSERT_TRUE(waitFor([&] { return !m.alert().isEmpty(); }, 5000)) << "nothing told";
        churn.reset();
        const QString begins = QString::fromUtf8(c.told).arg(f.historyDir());
        EXPECT_TRUE(m.alert().startsWith(begins)) << m.alert().toStdString();
        // In Chinese but for the paths (the system's words for a failed save are the errors' own).
        if (!c.blocked) {
            EXPECT_FALSE(QString(m.alert()).remove(f.historyDir() + "/history.json").remove(f.historyDir()).remove("ZELK")
                             .contains(QRegularExpression("[A-Za-z]{2,}")))
                << m.alert().toStdString();
        }
        // A card another hand put in the file is taken in: the next save keeps it too.
        EXPECT_EQ(m.cardHistory()->records().size(), size_t(c.onDisk.size()));

        // The file as the next start reads it, its cards read by a plain JSON reader.
        const auto cardsOnDisk = [&] {
            QStringList cards;
            for (const QJsonValue &v : QJsonDocument::fromJson(readFile(f.historyDir() + "/history.json")).array())
                cards << v.toObject().value("cardName").toString();
            return cards;
        };
        QuitController &quit = *m.quitCheck();
        if (c.blocked) {
            EXPECT_EQ(m.cardHistory()->unsavedCardNames(), three);
            EXPECT_EQ(quit.request(), QuitController::Answer::cancel);
            EXPECT_TRUE(quit.informativeText().startsWith("A001、B001、C001 的拷卡记录还没写入磁盘"))
                << quit.informativeText().toStdString();
            EXPECT_TRUE(quit.informativeText().contains(QStringLiteral("历史记录文件夹 %1 可以写入后").arg(f.historyDir())))
                << quit.informativeText().toStdString();
            EXPECT_FALSE(quit.informativeText().contains("腾出空间"));
            quit.keepWorking();
            // Once the folder can be made again, the records are saved without being asked.
            ASSERT_TRUE(QFile::remove(f.historyDir()));
            ASSERT_TRUE(waitFor([&] { return m.cardHistory()->unsavedCardNames().isEmpty(); }, 5000));
        }
        ASSERT_TRUE(waitFor([&] { return !m.cardHistory()->savePending(); }));
        EXPECT_EQ(cardsOnDisk(), c.onDisk);
        EXPECT_TRUE(m.cardHistory()->unsavedCardNames().isEmpty());
        // And every later save: a card deleted here goes, the other hand's card stays.
        m.cardHistory()->deleteRecord(m.cardHistory()->records().front());
        ASSERT_TRUE(waitFor([&] { return m.cardHistory()->records().size() == size_t(c.onDisk.size() - 1)
                                         && !m.cardHistory()->savePending(); }));
        EXPECT_EQ(cardsOnDisk(), c.onDisk.mid(1));
    }
    if (!noChurn.isEmpty())
        GTEST_SKIP() << "the cases with drives coming and going need loop mounts: " << noChurn.toStdString();
}

// A feature the front hands on before it has made it (the set-up asks the runs, the runs the book,
// the history the proxy batches) answers nothing quietly no more: reached too early, the program
// stops and names it.
TEST(AppModelDeathTest, AFeatureReachedBeforeItIsMadeStopsTheProgramAndSaysWhich)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int runs = 0;
    EXPECT_EQ(made(&runs, "the runs"), &runs);
    EXPECT_DEATH(made(static_cast<int *>(nullptr), "the runs"), "the runs reached before it is made");
}
