#include "model/AppModel.h"
#include "history/CardHistory.h"
#include "runs/Runs.h"
#include "setup/Sources.h"
#include "settings/CopySettings.h"

#include "ExternalTools.h"
#include "HistoryStore.h"
#include "DriveGuard.h"
#include "LoopVolume.h"
#include "MainThreadWatch.h"
#include "OffloadEngine.h"
#include "PrivateBus.h"
#include "TestFiles.h"
#include "WaitFor.h"
#include "history/RecordValue.h"
#include "setup/AutoStart.h"
#include "setup/CardDetection.h"
#include "setup/SetupLayout.h"
#include "setup/SetupRules.h"
#include "platform/Ejector.h"
#include "platform/MountMonitor.h"
#include "platform/SettingsStore.h"
#include "projects/ProjectBook.h"
#include "projects/ProjectPicker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// A list as the views read it: the rows of the model the property holds.
QVariantList shownRows(QObject *object, const char *name)
{
    auto *model = object->property(name).value<MapListModel *>();
    return model ? model->rows() : QVariantList();
}

// A volume table set by the test.
struct FakeVolumes : VolumeProvider {
    std::vector<VolumeInfo> list;
    int listed = 0;
    std::vector<VolumeInfo> volumes() override
    {
        ++listed;
        return list;
    }
    VolumeCapacity capacity(const QString &) override { return {5, 9}; }
};

struct FakeEjector : Ejector {
    QStringList asked;
    QString error;
    void eject(const QString &mountPoint, Done done) override
    {
        asked << mountPoint;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [done, e = error] { done(e); }, Qt::QueuedConnection);
    }
};

struct FakeChooser : FolderChooser {
    std::vector<Request> requests;
    Done pending;
    void choose(const Request &request, Done done) override
    {
        requests.push_back(request);
        pending = std::move(done);
    }
};

// A card walk the test holds back: each scan waits until released (or cancelled), then gives
// the result set for its folder; every walk started is counted.
struct HeldScans {
    std::mutex lock;
    std::map<QString, CardScan> results;
    QStringList started;
    std::atomic<bool> released{false};

    CardScanner::ScanFunction function()
    {
        return [this](const QString &path, const IsScanCancelled &cancelled) {
            {
                std::lock_guard g(lock);
                started << path;
            }
            while (!released && !cancelled())
                QThread::msleep(1);
            std::lock_guard g(lock);
            return results.count(path) ? results[path] : CardScan{};
        };
    }
    int startedFor(const QString &path)
    {
        std::lock_guard g(lock);
        return started.count(path);
    }
};

// A FUSE mount whose server never answers: every look at it (statvfs, stat) waits until the
// connection is aborted. Mounted by mount(2) with a /dev/fuse descriptor nobody reads, so it
// needs root; the file system type is ours, so no other program takes it for a volume.
class SilentShare {
public:
    ~SilentShare() { abort(); }
    bool mount(const QString &at, QString *why)
    {
        if (::geteuid() != 0)
            return *why = QStringLiteral("needs root to mount a FUSE file system without a daemon"), false;
        m_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_fd < 0)
            return *why = QStringLiteral("no /dev/fuse: ") + QString::fromLocal8Bit(std::strerror(errno)), false;
        const QByteArray options = "fd=" + QByteArray::number(m_fd) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount("zelk-silent", QFile::encodeName(at).constData(), "fuse.zelksilent", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0) {
            *why = QStringLiteral("FUSE mount refused: ") + QString::fromLocal8Bit(std::strerror(errno));
            ::close(std::exchange(m_fd, -1));
            return false;
        }
        m_at = at;
        return true;
    }
    // Waiting calls fail at once (the descriptor was the connection's last), and the mount goes.
    void abort()
    {
        std::lock_guard g(m_lock);
        if (m_fd < 0)
            return;
        ::close(std::exchange(m_fd, -1));
        ::umount2(QFile::encodeName(m_at).constData(), MNT_DETACH);
    }

private:
    std::mutex m_lock;
    int m_fd = -1;
    QString m_at;
};

// A model over a settings file, a history folder and volume services of the test's own;
// start() builds it afresh from what those hold.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    // What the model writes into or reads from is made before it, so that it outlives the model.
    std::shared_ptr<FakeVolumes> volumes = std::make_shared<FakeVolumes>();
    std::shared_ptr<FakeEjector> ejector = std::make_shared<FakeEjector>();
    std::shared_ptr<FakeChooser> chooser = std::make_shared<FakeChooser>();
    MountMonitor *monitor = nullptr;   // for the next start(); the model then owns it
    HeldScans held;
    bool holdScans = false;
    std::shared_ptr<VolumeProvider> provider;   // the system's, when set; else the fake
    std::function<void(AppModel &)> beforeStart;   // what a view binds to the model before it starts
    std::unique_ptr<AppModel> model;

    // The model ends first: a card walk it cancelled writes into `held` until it has stopped. A
    // monitor no start() took goes with the fixture.
    ~Fixture()
    {
        model.reset();
        delete monitor;
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    QString folder(const QString &name) const
    {
        QDir().mkpath(path(name));
        return path(name);
    }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

    AppModel &start(const QStringList &arguments = {QStringLiteral("zelk")})
    {
        model.reset();
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("ZELK/ZELK.json")));
        model = std::make_unique<AppModel>(
            nullptr, std::make_shared<HistoryStore>(dir.filePath("history")), settings.get(), nullptr,
            AppServices{provider ? provider : volumes, monitor ? std::exchange(monitor, nullptr) : new MountMonitor});
        model->desktop()->setEjector(ejector);
        model->desktop()->setFolderChooser(chooser);
        if (holdScans)
            model->sources()->setCardScanFunction(held.function());
        if (beforeStart)
            beforeStart(*model);
        model->start(arguments, std::nullopt);
        EXPECT_TRUE(waitFor([&] { return model->isStarted(); }));
        return *model;
    }
    // The system's mount table and volumes for the next start(), the table's watch started;
    // none where libmount can't watch it here.
    SystemMountMonitor *systemMounts()
    {
        auto *system = new SystemMountMonitor;
        if (!system->start()) {
            delete system;
            return nullptr;
        }
        monitor = system;
        provider = std::make_shared<SystemVolumeProvider>();
        return system;
    }
    QStringList stored() const
    {
        return SettingsStore(dir.filePath(QStringLiteral("ZELK/ZELK.json"))).stringListValue("destinations").value_or(QStringList());
    }
};

QStringList sourcePaths(const AppModel &m)
{
    QStringList out;
    for (const SourceItem &s : m.sources()->items())
        out << s.url.toLocalFile();
    return out;
}

QStringList destinationPaths(const AppModel &m)
{
    QStringList out;
    for (const QUrl &d : m.sources()->destinations())
        out << d.toLocalFile();
    return out;
}

QStringList cardPaths(const std::vector<VolumeInfo> &cards)
{
    QStringList out;
    for (const VolumeInfo &v : cards)
        out << v.url;
    return out;
}

VolumeInfo card(const QString &path, const QString &name)
{
    return {path, name, 64'000'000'000, 1'000'000, true, false, true};
}

const VolumeInfo *listed(const AppModel &m, const QString &path)
{
    for (const VolumeInfo &v : m.sources()->volumes())
        if (v.url == path)
            return &v;
    return nullptr;
}

CardRecord copyOf(const CardFingerprint &fp, const char *end, bool failedFile = false, int manifests = 1)
{
    CardRecord r;
    r.id = QUuid::createUuid();
    r.cardName = QStringLiteral("A001");
    r.projectName = QStringLiteral("夜戏");
    r.fingerprint = fp;
    r.end = QDateTime::fromString(QString::fromLatin1(end), Qt::ISODate);
    r.destinations = {QStringLiteral("/backup/A001")};
    for (int i = 0; i < manifests; ++i)
        r.mhlFiles << QStringLiteral("/backup/A001/A001.mhl");
    FileRecord f;
    f.relPath = QStringLiteral("DCIM/C0001.MP4");
    f.status = failedFile ? FileStatus::failed : FileStatus::verified;
    r.files.push_back(f);
    return r;
}

void setHistory(AppModel &m, std::vector<CardRecord> records)
{
    bool saved = false;
    m.cardHistory()->changeHistory([&](std::vector<CardRecord> &h) { h = std::move(records); }, [&] { saved = true; });
    EXPECT_TRUE(waitFor([&] { return saved; }));
}

} // namespace


namespace {
// The listing at once, on the test's thread: the machine's every drive is asked (another test's
// too), where the app asks them off the window's thread.
void relist(AppModel &m, bool allowAutoStart)
{
    DriveTouch touch("the listing the test asks for at once, on its own thread");
    m.sources()->refreshVolumes(allowAutoStart);
}
} // namespace

TEST(AppModelVolumes, SourcesAndDestinationsAreOneStandardizedFolderEach)
{
    struct Step {
        const char *what;
        std::function<void(Fixture &, AppModel &)> act;
        QStringList sources, destinations;   // below the test folder, afterwards
        const char *alert;
    };
    const std::vector<Step> steps = {
        {"a card folder", [](Fixture &f, AppModel &m) { f.folder("A001"); m.sources()->addSource(f.url("A001/")); }, {"A001"}, {}, ""},
        {"the same folder twice", [](Fixture &f, AppModel &m) { m.sources()->addSource(f.url("A001/.")); }, {"A001"}, {}, ""},
        {"a file", [](Fixture &f, AppModel &m) { writeFile(f.path("notes.txt"), "x"); m.sources()->addSource(f.url("notes.txt")); m.sources()->addDestination(f.url("notes.txt")); }, {"A001"}, {}, ""},
        {"a destination", [](Fixture &f, AppModel &m) { f.folder("B"); m.sources()->addDestination(f.url("B")); }, {"A001"}, {"B"}, ""},
        {"the destination as source, with a slash", [](Fixture &f, AppModel &m) { m.sources()->addSource(f.url("B/")); }, {"A001"}, {"B"},
         "“B” 已经是目的地，不能同时作为源。"},
        {"the source as destination", [](Fixture &f, AppModel &m) { m.sources()->addDestination(f.url("B/../A001/")); }, {"A001"}, {"B"},
         "“A001” 已经是源素材卡，不能同时作为目的地。"},
        {"a destination with a slash after it without", [](Fixture &f, AppModel &m) { f.folder("D"); m.sources()->addDestination(f.url("D")); m.sources()->addDestination(f.url("D/")); }, {"A001"}, {"B", "D"}, ""},
        {"a destination removed, written with a slash", [](Fixture &f, AppModel &m) { m.sources()->removeDestination(f.url("B/")); }, {"A001"}, {"D"}, ""},
    };
    Fixture f;
    AppModel &m = f.start();
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        m.dismissAlert();
        s.act(f, m);
        QStringList sources, destinations;
        for (const QString &n : s.sources)
            sources << f.path(n);
        for (const QString &n : s.destinations)
            destinations << f.path(n);
        EXPECT_EQ(sourcePaths(m), sources);
        EXPECT_EQ(destinationPaths(m), destinations);
        EXPECT_EQ(f.stored(), destinations);
        EXPECT_EQ(m.alert(), QString::fromUtf8(s.alert));
    }
    EXPECT_EQ(m.sources()->dismissedProjectFolders(), QSet<QString>{f.path("B")});
    EXPECT_EQ(m.sources()->items().at(0).cardName, "A001");
}

TEST(AppModelVolumes, StartUpRestoresExistingDestinationsAndAddsCommandLineSources)
{
    Fixture f;
    (void)SettingsStore(f.dir.filePath("ZELK/ZELK.json")).setStringList("destinations", {f.folder("B") + "/", f.path("gone"), f.folder("C")});
    f.folder("A001");
    f.folder("A002");
    AppModel &m = f.start({"zelk", "--source", f.path("A001"), "--source", f.path("B"), "--source", f.path("A001"), "--source"});
    EXPECT_EQ(destinationPaths(m), (QStringList{f.path("B"), f.path("C")}));
    // The stored list is not rewritten at start.
    EXPECT_EQ(f.stored(), (QStringList{f.path("B") + "/", f.path("gone"), f.path("C")}));
    EXPECT_EQ(sourcePaths(m), QStringList{f.path("A001")});
    EXPECT_EQ(m.alert(), "“B” 已经是目的地，不能同时作为源。");
}

// A card handed in (at start or by a second launch) is the copy's card: choosing the project
// for a new copy keeps it selected and scanned, where leftovers of an earlier choice go.
TEST(AppModelVolumes, CardsHandedInStaySelectedThroughTheChoiceOfAProject)
{
    Fixture f;
    f.volumes->list = {card(f.folder("A001"), "A001"), card(f.folder("A002"), "A002"), card(f.folder("A003"), "A003")};
    AppModel &m = f.start({"zelk", "--source", f.path("A001")});
    EXPECT_EQ(sourcePaths(m), QStringList{f.path("A001")});
    m.sources()->handInSource(f.url("A002"));   // handed over while home is shown
    m.sources()->addSource(f.url("A003"));       // chosen by hand before the copy was begun
    m.projects()->openProjectPicker({}, false);
    m.projects()->chooseProject("Night", {});
    EXPECT_EQ(m.currentScreen().kind, Screen::Kind::setup);
    EXPECT_EQ(sourcePaths(m), (QStringList{f.path("A001"), f.path("A002")}));
    EXPECT_EQ(cardPaths(m.sources()->detectedCards()), QStringList{f.path("A003")});
    ASSERT_TRUE(waitFor([&] { return m.sources()->cardScans().contains(f.path("A001")) && m.sources()->cardScans().contains(f.path("A002")); }));

    // Removed by the user, it is a handed-in card no more.
    m.sources()->removeSource(m.sources()->items().at(0).id.toString());
    m.setScreen(Screen::home());
    m.projects()->openProjectPicker({}, false);
    m.projects()->chooseProject("Night", {});
    EXPECT_EQ(sourcePaths(m), QStringList{f.path("A002")});
}

TEST(AppModelVolumes, DetectedCardsLeaveOutSourcesAndDestinationsAndEachIsScannedOnce)
{
    Fixture f;
    f.holdScans = true;
    f.volumes->list = {card(f.folder("A001"), "A001"), card(f.folder("A002"), "A002"), card(f.folder("A003"), "A003"),
                       VolumeInfo{f.folder("DATA"), "DATA", 4'000'000'000'000, 0, true, false, false}};
    AppModel &m = f.start();
    EXPECT_EQ(cardPaths(m.sources()->detectedCards()), (QStringList{f.path("A001"), f.path("A002"), f.path("A003")}));
    m.sources()->addSource(f.url("A002"));
    m.sources()->addDestination(f.url("A003"));
    EXPECT_EQ(cardPaths(m.sources()->detectedCards()), QStringList{f.path("A001")});
    EXPECT_EQ(m.sources()->items().at(0).cardName, "A002");
    EXPECT_TRUE(m.sources()->isVolume(f.url("A001/")));
    EXPECT_FALSE(m.sources()->isVolume(QUrl::fromLocalFile(f.dir.path())));

    // Detected again while its scan runs: still one walk.
    ASSERT_TRUE(waitFor([&] { return f.held.startedFor(f.path("A001")) == 1; }));
    relist(m, true);
    relist(m, false);
    EXPECT_TRUE(m.sources()->isScanning(f.path("A001")));
    // The card chosen as destination is no card to scan.
    EXPECT_FALSE(m.sources()->isScanning(f.path("A003")));
    f.held.released = true;
    ASSERT_TRUE(waitFor([&] { return m.sources()->cardScans().contains(f.path("A001")) && m.sources()->cardScans().contains(f.path("A002")); }));
    EXPECT_EQ(f.held.startedFor(f.path("A001")), 1);
    EXPECT_EQ(f.held.startedFor(f.path("A002")), 1);
    // Detected at start, then chosen as destination: its walk was stopped, its result never kept.
    EXPECT_FALSE(m.sources()->cardScans().contains(f.path("A003")));
    // A finished result is reused by every later refresh.
    relist(m, false);
    waitFor([] { return false; }, 100);
    EXPECT_EQ(f.held.startedFor(f.path("A001")), 1);

    const QVariantList shown = shownRows(m.sources(), "detectedCards");
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].toMap().value("name"), "A001");
    EXPECT_EQ(shown[0].toMap().value("scanned"), true);
}

TEST(AppModelVolumes, OneScanServesEverySourceOfItsFolder)
{
    Fixture f;
    f.holdScans = true;
    f.held.results[f.folder("A001")] = CardScan{std::nullopt, CardScan::Stats{12, 3400}};
    AppModel &m = f.start();
    m.sources()->addSource(f.url("A001"));
    ASSERT_TRUE(waitFor([&] { return f.held.startedFor(f.path("A001")) == 1; }));
    // A second item of the same folder, as a run's dismissal can leave behind, and another
    // addSource while the walk runs: no second walk.
    std::vector<SourceItem> two = m.sources()->items();
    two.push_back({QUuid::createUuid(), f.url("A001"), "A001"});
    m.sources()->setSources(two);
    m.sources()->scanCard(f.path("A001/"), true);
    f.held.released = true;
    ASSERT_TRUE(waitFor([&] { return m.sources()->sourceStats().size() == 2; }));
    EXPECT_EQ(f.held.startedFor(f.path("A001")), 1);
    for (const SourceItem &s : m.sources()->items()) {
        EXPECT_EQ(m.sources()->sourceStats().at(s.id).count, 12);
        EXPECT_EQ(m.sources()->sourceStats().at(s.id).bytes, 3400);
    }
    EXPECT_EQ(m.sources()->totalSourceBytes(), 6800);
    // Measured only: never a duplicate, whatever the history holds.
    setHistory(m, {copyOf(CardFingerprint{}, "2026-11-12T10:00:00Z")});
    EXPECT_FALSE(m.sources()->duplicateRecord(f.path("A001")));
    EXPECT_TRUE(m.sources()->duplicateSources().empty());
    EXPECT_FALSE(m.sources()->property("asksBeforeStart").toBool());
    EXPECT_EQ(shownRows(m.sources(), "items").at(0).toMap().value("count"), 12);

    // Removed while still a source by its other item: scan and stats stay for that one.
    m.sources()->removeSource(m.sources()->items().at(0));
    EXPECT_TRUE(m.sources()->cardScans().contains(f.path("A001")));
    EXPECT_EQ(m.sources()->sourceStats().size(), 1u);
    m.sources()->removeSource(m.sources()->items().at(0).id.toString());
    EXPECT_TRUE(m.sources()->items().empty());
    EXPECT_FALSE(m.sources()->cardScans().contains(f.path("A001")));
    EXPECT_TRUE(m.sources()->sourceStats().empty());
}

TEST(AppModelVolumes, DuplicateIsTheLatestSuccessfulCopyOfTheSameFingerprint)
{
    Fixture f;
    f.holdScans = true;
    f.held.released = true;
    const CardFingerprint fp{QUuid::createUuid(), 2, 57000, QStringLiteral("ab12")};
    f.held.results[f.folder("A001")] = CardScan{fp, CardScan::Stats{2, 57000}};
    f.held.results[f.folder("A002")] = CardScan{CardFingerprint{std::nullopt, 0, 0, QStringLiteral("00")}, CardScan::Stats{0, 0}};
    AppModel &m = f.start();
    const CardRecord earlier = copyOf(fp, "2026-03-05T10:00:00Z");
    const CardRecord later = copyOf(fp, "2026-11-12T10:00:00Z");
    setHistory(m, {earlier, later, copyOf(fp, "2026-12-01T10:00:00Z", true), copyOf(fp, "2026-12-02T10:00:00Z", false, 0)});
    m.sources()->addSource(f.url("A001"));
    m.sources()->addSource(f.url("A002"));
    ASSERT_TRUE(waitFor([&] { return m.sources()->sourceStats().size() == 2; }));
    ASSERT_TRUE(m.sources()->duplicateRecord(f.path("A001")));
    EXPECT_EQ(m.sources()->duplicateRecord(f.path("A001"))->id, later.id);
    const auto dups = m.sources()->duplicateSources();
    ASSERT_EQ(dups.size(), 1u);
    EXPECT_EQ(dups[0].first.url, f.url("A001"));
    EXPECT_EQ(dups[0].second->id, later.id);
    EXPECT_EQ(m.sources()->sourceStats().at(m.sources()->items().at(1).id).count, 0);
    const QVariantMap tile = shownRows(m.sources(), "items").at(0).toMap();
    EXPECT_EQ(tile.value("duplicateProject"), "夜戏");
    EXPECT_FALSE(tile.value("duplicateDate").toString().isEmpty());
}

TEST(AppModelVolumes, AFolderThatLeavesMidScanLeavesNoTrace)
{
    Fixture f;
    f.holdScans = true;
    f.held.results[f.folder("A001")] = CardScan{std::nullopt, CardScan::Stats{1, 1}};
    f.volumes->list = {card(f.path("A001"), "A001")};
    AppModel &m = f.start();
    ASSERT_TRUE(waitFor([&] { return f.held.startedFor(f.path("A001")) == 1; }));
    f.volumes->list.clear();
    relist(m, false);
    EXPECT_FALSE(m.sources()->isScanning(f.path("A001")));
    f.held.released = true;
    waitFor([] { return false; }, 200);
    EXPECT_FALSE(m.sources()->cardScans().contains(f.path("A001")));
    EXPECT_TRUE(m.sources()->sourceStats().empty());
    EXPECT_TRUE(m.sources()->autoStart()->pendingCards().isEmpty());
}

TEST(AppModelVolumes, EjectFailureBecomesTheAlertAndVolumesAreListedAgain)
{
    Fixture f;
    f.volumes->list = {card(f.folder("A001"), "A001")};
    AppModel &m = f.start();
    f.ejector->error = "Device is busy";
    const int listedBefore = f.volumes->listed;
    m.sources()->eject(f.url("A001/"));
    ASSERT_TRUE(waitFor([&] { return f.volumes->listed > listedBefore; }));
    EXPECT_EQ(f.ejector->asked, QStringList{f.path("A001")});
    EXPECT_EQ(m.alert(), "无法弹出 “A001”：Device is busy");
    EXPECT_EQ(m.sources()->freeSpace(f.url("A001")).free, 5);
}

TEST(AppModelVolumes, PickFolderContinuesWithTheChosenFolders)
{
    Fixture f;
    AppModel &m = f.start();
    QList<QUrl> got{QUrl("file:///before")};
    m.sources()->pickFolder("添加目的地", true, false, [&](const QList<QUrl> &folders) { got = folders; });
    ASSERT_EQ(f.chooser->requests.size(), 1u);
    EXPECT_EQ(f.chooser->requests[0].prompt, "添加目的地");
    EXPECT_TRUE(f.chooser->requests[0].multiple);
    EXPECT_FALSE(f.chooser->requests[0].canCreate);
    f.chooser->pending({f.url("B"), f.url("C")});
    EXPECT_EQ(got, (QList<QUrl>{f.url("B"), f.url("C")}));

    // The views' chooser: a second request cancels an open one, so no caller waits for ever.
    ViewFolderChooser view;
    QList<QUrl> first{QUrl("file:///x")}, second;
    view.choose({}, [&](const QList<QUrl> &folders) { first = folders; });
    view.choose({}, [&](const QList<QUrl> &folders) { second = folders; });
    EXPECT_TRUE(first.isEmpty());
    view.answer({f.url("D")});
    EXPECT_EQ(second, QList<QUrl>{f.url("D")});
    EXPECT_FALSE(view.isOpen());

    // Among the places, every camera card is a card, chosen as a source or not; other drives
    // are drives.
    f.volumes->list = {VolumeInfo{f.folder("A001"), "A001", 64'000'000'000, 0, true, false, true},
                       VolumeInfo{f.folder("B001"), "B001", 64'000'000'000, 0, true, false, true},
                       VolumeInfo{f.folder("RAID"), "RAID", 4'000'000'000'000, 0, false, false, false}};
    relist(m, false);
    for (const QString &chosen : {QString(), QStringLiteral("B001")}) {
        SCOPED_TRACE(chosen.toStdString());
        if (!chosen.isEmpty())
            m.sources()->addSource(f.url(chosen));
        m.sources()->pickFolder("添加目的地", true, false, [](const QList<QUrl> &) {});
        QMap<QString, QString> kinds;
        for (const FolderChooser::Place &p : f.chooser->requests.back().places)
            kinds.insert(p.name, p.kind);
        EXPECT_EQ(kinds.value("A001"), "card");
        EXPECT_EQ(kinds.value("B001"), "card");
        EXPECT_EQ(kinds.value("RAID"), "drive");
    }
}

// ---- Real mounts ----

namespace {
// An ext4 card, labelled when label is given, mounted at a folder of that name in place.
bool mountCard(LoopVolume &volume, const QString &at, const QString &label)
{
    if (!volume.ok() || !QDir().mkpath(at))
        return false;
    if (!label.isEmpty() && runTool("e2label", {volume.devicePath(), label}).exitCode != 0)
        return false;
    return volume.mount(at);
}
}

TEST(AppModelVolumes, AMountedCardIsListedDetectedAndScannedLikeOffloadctl)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    Fixture f;
    SystemMountMonitor *monitor = f.systemMounts();
    if (!monitor)
        GTEST_SKIP() << "libmount cannot watch the mount table here";
    AppModel &m = f.start();

    LoopVolume a001(LoopVolume::Kind::ext4);
    const QString at = f.path("mnt/CARD");
    int mounts = 0, unmounts = 0;
    QObject::connect(monitor, &MountMonitor::mounted, [&](const QString &p) { mounts += p == at; });
    QObject::connect(monitor, &MountMonitor::unmounted, [&](const QString &p) { unmounts += p == at; });
    ASSERT_TRUE(mountCard(a001, at, "A001")) << a001.error().toStdString();
    writeFile(at + "/DCIM/100MSDCF/C0001.MP4", randomBytes(50000));
    writeFile(at + "/DCIM/100MSDCF/C0002.MP4", randomBytes(7000, 7));
    ASSERT_TRUE(waitFor([&] { return listed(m, at); }));
    waitFor([] { return false; }, 200);
    EXPECT_EQ(mounts, 1);
    const VolumeInfo *v = listed(m, at);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->name, "A001");
    EXPECT_TRUE(v->cardLike);
    EXPECT_TRUE(cardPaths(m.sources()->detectedCards()).contains(at));
    // Scanned as it came in; the files written after the mount may have missed that walk, so
    // adding it as a source walks it again.
    m.sources()->addSource(QUrl::fromLocalFile(at + "/"));
    ASSERT_TRUE(waitFor([&] { return !m.sources()->items().empty(); }));
    EXPECT_EQ(m.sources()->items().at(0).cardName, "A001");
    ASSERT_TRUE(waitFor([&] { return m.sources()->cardScans().contains(at); }));
    const CardScan scan = m.sources()->cardScans().value(at);
    ASSERT_TRUE(scan.fingerprint);
    const ToolRun ctl = runTool(ZELK_OFFLOADCTL, {"fingerprint", at});
    ASSERT_EQ(ctl.exitCode, 0) << ctl.err.toStdString();
    EXPECT_EQ(encodeCardFingerprint(*scan.fingerprint), ctl.out.trimmed());
    EXPECT_EQ(m.sources()->sourceStats().at(m.sources()->items().at(0).id).bytes, 57000);

    // Copied before: the same card is now a duplicate of that copy.
    QTemporaryDir backup;
    OffloadEngine engine;
    DriveTouch touch("the test copies the card itself, as offloadctl would, to have a record of it");
    auto copied = engine.run({at, "A001", std::nullopt}, {backup.path()}, "Project",
                             OffloadOptions(false, {}, ManifestFormat::mhl11, std::nullopt));
    ASSERT_TRUE(copied) << copied.error().message.toStdString();
    setHistory(m, {*copied});
    ASSERT_TRUE(m.sources()->duplicateRecord(at));
    EXPECT_EQ(m.sources()->duplicateRecord(at)->id, copied->id);

    // An unlabelled drive is named after its mount point.
    LoopVolume shuttle(LoopVolume::Kind::ext4);
    ASSERT_TRUE(mountCard(shuttle, f.path("mnt/SHUTTLE"), {})) << shuttle.error().toStdString();
    ASSERT_TRUE(waitFor([&] { return listed(m, f.path("mnt/SHUTTLE")); }));
    EXPECT_EQ(listed(m, f.path("mnt/SHUTTLE"))->name, "SHUTTLE");

    // Unplugged: gone from the volumes, the source and its scan with it.
    ASSERT_TRUE(a001.unmount());
    ASSERT_TRUE(waitFor([&] { return !listed(m, at); }));
    EXPECT_EQ(unmounts, 1);
    EXPECT_TRUE(m.sources()->items().empty());
    EXPECT_FALSE(m.sources()->cardScans().contains(at));
    EXPECT_TRUE(m.sources()->sourceStats().empty());
}

TEST(AppModelVolumes, UnpluggedFoldersLeaveTheListsOnlyOutsideARun)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    Fixture f;
    f.provider = std::make_shared<SystemVolumeProvider>();
    LoopVolume a001(LoopVolume::Kind::ext4), drive(LoopVolume::Kind::ext4);
    ASSERT_TRUE(mountCard(a001, f.path("mnt/A001"), "A001")) << a001.error().toStdString();
    ASSERT_TRUE(mountCard(drive, f.path("mnt/RAID"), "RAID")) << drive.error().toStdString();
    {
        DriveTouch touch("the test's backup folder, made before the app starts");
        QDir().mkpath(f.path("mnt/RAID/Backups"));
    }
    AppModel &m = f.start();
    // Listed off the window's thread.
    ASSERT_TRUE(waitFor([&] { return listed(m, f.path("mnt/A001")) && listed(m, f.path("mnt/RAID")); }));
    m.sources()->addSource(f.url("mnt/A001"));
    m.sources()->addDestination(f.url("mnt/RAID/Backups"));
    ASSERT_TRUE(waitFor([&] { return m.sources()->items().size() == 1 && m.sources()->destinations().size() == 1; }));

    // During a run both stay, though the card is gone.
    RunState run;
    run.cards.resize(1);
    m.runs()->setRun(run);
    ASSERT_TRUE(a001.unmount());
    relist(m, false);
    EXPECT_EQ(m.sources()->items().size(), 1u);
    run.finished = true;
    m.runs()->setRun(run);
    relist(m, false);
    EXPECT_TRUE(m.sources()->items().empty());
    m.runs()->setRun(std::nullopt);

    // The drive leaves the list, not the stored list: back at the next start once mounted.
    ASSERT_TRUE(drive.unmount());
    relist(m, false);
    EXPECT_TRUE(m.sources()->destinations().empty());
    EXPECT_EQ(f.stored(), QStringList{f.path("mnt/RAID/Backups")});
    ASSERT_TRUE(drive.mount(f.path("mnt/RAID")));
    AppModel &again = f.start();
    EXPECT_EQ(destinationPaths(again), QStringList{f.path("mnt/RAID/Backups")});
}

TEST(AppModelVolumes, EjectWithoutUDisks2UnmountsTheCardItself)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << bus.error();
    Fixture f;
    f.provider = std::make_shared<SystemVolumeProvider>();
    LoopVolume a001(LoopVolume::Kind::ext4);
    const QString at = f.path("mnt/A001");
    ASSERT_TRUE(mountCard(a001, at, "A001")) << a001.error().toStdString();
    f.ejector.reset();
    AppModel &m = f.start();
    m.desktop()->setEjector(std::make_shared<SystemEjector>(QDBusConnection::connectToBus(bus.address(), "no-udisks")));
    ASSERT_TRUE(waitFor([&] { return listed(m, at); }));
    // A walk still reading the card would keep it busy.
    ASSERT_TRUE(waitFor([&] { return m.sources()->cardScans().contains(at); }));
    m.sources()->eject(QUrl::fromLocalFile(at));
    ASSERT_TRUE(waitFor([&] { return !listed(m, at); })) << m.alert().toStdString();
    EXPECT_EQ(m.alert(), "");
    EXPECT_NE(runTool("mountpoint", {"-q", at}).exitCode, 0);
}

// What the card tiles ask of the model, through the meta-object as the views do: a source's
// figures, folder and earlier backup by its id, and an earlier copy of a card by its URL.
TEST(AppModelVolumes, TheViewsAskAboutASourceByItsIdAndACardByItsUrl)
{
    Fixture f;
    f.holdScans = true;
    f.held.released = true;
    const CardFingerprint fp{QUuid::createUuid(), 2, 57000, QStringLiteral("ab12")};
    f.held.results[f.folder("A001")] = CardScan{fp, CardScan::Stats{2, 57000}};
    f.held.results[f.folder("B001")] = CardScan{std::nullopt, CardScan::Stats{1, 10}};
    AppModel &m = f.start();
    const CardRecord before = copyOf(fp, "2026-11-12T10:00:00Z");
    setHistory(m, {before});
    m.settings()->setProjectName(QStringLiteral("TinLantern"));
    m.settings()->setBackupFolderStructure(BackupFolderStructure::projectDate);
    m.sources()->addSource(f.url("A001"));
    m.sources()->addSource(f.url("B001"));
    m.sources()->addDestination(QUrl::fromLocalFile(f.folder("RAID")));
    ASSERT_TRUE(waitFor([&] { return m.sources()->sourceStats().size() == 2; }));
    const QString a = m.sources()->items().at(0).id.toString(QUuid::WithoutBraces);
    const QString unknown = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDateTime noon(QDate(2026, 12, 9), QTime(12, 0), Qt::UTC);

    const auto stats = [&](const QString &id) {
        QVariant out;
        EXPECT_TRUE(QMetaObject::invokeMethod(m.sources(), "sourceStats", Q_RETURN_ARG(QVariant, out), Q_ARG(QString, id)));
        return out;
    };
    EXPECT_EQ(stats(a), (QVariantMap{{"files", qint64(2)}, {"bytes", qint64(57000)}}));
    EXPECT_FALSE(stats(unknown).isValid());

    const auto relative = [&](const QString &id) {
        QString out;
        EXPECT_TRUE(QMetaObject::invokeMethod(m.runs(), "sourceRelativePath", Q_RETURN_ARG(QString, out), Q_ARG(QString, id),
                                              Q_ARG(QDateTime, noon)));
        return out;
    };
    EXPECT_EQ(relative(a), "TinLantern/2026-12-09/A001");
    EXPECT_EQ(relative(unknown), "");

    const auto exists = [&](const QString &id) {
        bool out = true;
        EXPECT_TRUE(QMetaObject::invokeMethod(m.runs(), "folderExists", Q_RETURN_ARG(bool, out), Q_ARG(QString, id),
                                              Q_ARG(QDateTime, noon)));
        return out;
    };
    EXPECT_FALSE(exists(a));
    ASSERT_TRUE(QDir().mkpath(f.path("RAID/TinLantern/2026-12-09/A001")));
    EXPECT_TRUE(exists(a));
    EXPECT_FALSE(exists(unknown));

    const auto duplicate = [&](const QUrl &url) {
        QVariant out;
        EXPECT_TRUE(QMetaObject::invokeMethod(m.sources(), "duplicateRecord", Q_RETURN_ARG(QVariant, out), Q_ARG(QUrl, url)));
        return out;
    };
    EXPECT_EQ(duplicate(QUrl::fromLocalFile(f.path("A001") + "/")),
              (QVariantMap{{"id", before.id.toString(QUuid::WithoutBraces)}, {"shortDate", shortDate(before)},
                           {"projectName", "夜戏"}, {"end", before.end}}));
    EXPECT_FALSE(duplicate(f.url("B001")).isValid());   // measured only, no fingerprint
    const QVariantList duplicates = shownRows(m.sources(), "duplicateSources");
    ASSERT_EQ(duplicates.size(), 1);
    EXPECT_TRUE(m.sources()->property("asksBeforeStart").toBool());
    EXPECT_EQ(duplicates[0].toMap().value("source").toMap().value("cardName"), "A001");
    EXPECT_EQ(duplicates[0].toMap().value("record"), duplicate(f.url("A001")));

    QVariantMap space;
    EXPECT_TRUE(QMetaObject::invokeMethod(m.sources(), "freeSpace", Q_RETURN_ARG(QVariantMap, space),
                                          Q_ARG(QString, f.url("RAID").toString())));
    EXPECT_EQ(space, (QVariantMap{{"free", qint64(5)}, {"total", qint64(9)}}));
}

// The mount table names a network share at a folder of the test's; the folder answers as the
// share would, until a FUSE mount nobody serves is put over it.
TEST(AppModelVolumes, AShareThatStopsAnsweringNeverHoldsTheWindowAndCountsAsOffline)
{
    Fixture f;
    const QString nas = f.folder("mnt/NAS");
    const QString backups = f.folder("mnt/NAS/Backups");
    writeFile(f.path("mountinfo"), ("36 27 0:99 / " + nas + " rw,relatime - nfs4 nas:/export rw,vers=4.2\n").toUtf8());
    f.provider = std::make_shared<SystemVolumeProvider>(
        SystemVolumeProvider::Places{f.path("mountinfo"), QStringLiteral("/sys"), QStringLiteral("/run/udev/data"), QStringLiteral("/dev")});
    AppModel &m = f.start();
    ASSERT_TRUE(waitFor([&] { return listed(m, nas); }));   // once the share answered
    EXPECT_GT(listed(m, nas)->total, 0);
    m.sources()->addDestination(QUrl::fromLocalFile(backups));
    ASSERT_TRUE(waitFor([&] { return destinationPaths(m) == QStringList{backups}; }));

    SilentShare silent;
    QString why;
    if (!silent.mount(nas, &why))
        GTEST_SKIP() << why.toStdString();

    // A refresh that waited on the share would wait for ever: after a while this ends the wait,
    // and the test fails.
    std::atomic<bool> refreshed{false}, rescued{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !refreshed; ++i)
            QThread::msleep(50);
        if (!refreshed) {
            rescued = true;
            silent.abort();
        }
    });
    relist(m, false);
    for (int i = 0; i < 5; ++i)
        (void)m.sources()->freeSpace(QUrl::fromLocalFile(backups));
    refreshed = true;
    watchdog.join();
    EXPECT_FALSE(rescued) << "the refresh waited on the silent share";

    // Unanswered for a second, the share counts as offline: gone from the volumes, its folder
    // from the destinations (the stored list keeps it for the next start).
    EXPECT_TRUE(waitFor([&] { return !listed(m, nas) && m.sources()->destinations().empty(); }, 10000));
    EXPECT_EQ(f.stored(), QStringList{backups});

    // Answering again, it is back.
    silent.abort();
    EXPECT_TRUE(waitFor([&] { return listed(m, nas) != nullptr; }, 10000));
}

// An exFAT card served through FUSE whose daemon stops answering, as a stuck reader leaves it:
// drives mounted afterwards are listed all the same, the card stays listed as not answering
// with its folder kept, and the window never waits on it.
TEST(AppModelVolumes, ADriveWhoseDaemonStopsHoldsNothingAndShowsAsNotAnswering)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why) || !LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    Fixture f;
    if (!f.systemMounts())
        GTEST_SKIP() << "libmount cannot watch the mount table here";
    AppModel &m = f.start();

    LoopVolume card(LoopVolume::Kind::exfat);
    const QString at = f.path("mnt/A001");
    ASSERT_TRUE(mountCard(card, at, {})) << card.error().toStdString();
    ASSERT_GT(card.daemonPid(), 0);
    {
        DriveTouch touch("the test's backup folder, made before the daemon stops");
        QDir().mkpath(at + "/Backups");
    }
    ASSERT_TRUE(waitFor([&] { return listed(m, at); }));
    m.sources()->addDestination(QUrl::fromLocalFile(at + "/Backups"));
    ASSERT_TRUE(waitFor([&] { return destinationPaths(m) == QStringList{at + "/Backups"}; }));
    const int64_t total = listed(m, at)->total;

    // Whatever happens, the daemon goes on before the volumes are torn down.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid_t(card.daemonPid())};
    ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);

    // Should the main thread stop ticking for seconds, the daemon is woken (or this test would
    // hang for ever) and the test fails.
    MainThreadWatch watch([pid = resume.pid] { ::kill(pid, SIGCONT); });

    std::vector<std::unique_ptr<LoopVolume>> drives;
    for (int i = 0; i < 3; ++i) {
        drives.push_back(std::make_unique<LoopVolume>(LoopVolume::Kind::ext4));
        ASSERT_TRUE(mountCard(*drives.back(), f.path(QStringLiteral("mnt/RAID%1").arg(i)), {})) << drives.back()->error().toStdString();
    }
    const auto allListed = [&] {
        for (int i = 0; i < 3; ++i)
            if (!listed(m, f.path(QStringLiteral("mnt/RAID%1").arg(i))))
                return false;
        return listed(m, at) && !listed(m, at)->answering;
    };
    EXPECT_TRUE(waitFor(allListed, 20000));
    if (const VolumeInfo *v = listed(m, at)) {
        EXPECT_EQ(v->name, "A001");
        EXPECT_EQ(v->total, total);
        EXPECT_FALSE(v->cardLike);
    }
    // Its folder is not asked about, and stays; its free space is not asked for either.
    EXPECT_EQ(destinationPaths(m), QStringList{at + "/Backups"});
    EXPECT_EQ(m.sources()->freeSpace(QUrl::fromLocalFile(at + "/Backups")).total, 0);
    const QVariantList rows = m.sources()->volumeList();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const QVariant &r) { return r.toMap()["path"] == at; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->toMap()["answering"], false);
    // The folder chooser does not open on it, and a countdown names it by the mount table alone,
    // also where the volume list lacks it.
    const QString start = m.sources()->backupChooserStart().toLocalFile();
    EXPECT_FALSE(start.startsWith(at)) << start.toStdString();
    EXPECT_EQ(AutoStart::countdownDiskNames({QUrl::fromLocalFile(at + "/Backups")}, {}), QStringList{"A001"});
    EXPECT_FALSE(watch.rescued()) << "the main thread waited on the stopped drive";

    // Going on, it answers again.
    ::kill(resume.pid, SIGCONT);
    EXPECT_TRUE(waitFor([&] { return listed(m, at) && listed(m, at)->answering && listed(m, at)->cardLike; }, 10000));
}

// ---- Drives that hang and folders that come and go ----

namespace {
// The project's drive folders as its page reads them.
QVariantList pageDrives(const AppModel &m, const QString &project)
{
    return m.projects()->project(QVariant(project)).toMap()["settings"].toMap()["drives"].toList();
}
} // namespace

// A project's exFAT drive whose FUSE daemon is stopped before ZELK starts: neither the start, nor
// the picker choosing that project, nor a card handed in meanwhile holds the window; the drive
// shows as not answering on the project page, in the picker and among the set-up's missing
// drives, and as itself again once it answers.
TEST(AppModelVolumes, AProjectDriveThatHangsBeforeTheStartHoldsNeitherTheStartNorThePickerNorAHandIn)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why) || !LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    Fixture f;
    f.provider = std::make_shared<SystemVolumeProvider>();
    LoopVolume shuttle(LoopVolume::Kind::exfat), card(LoopVolume::Kind::ext4);
    const QString at = f.path("mnt/SHUTTLE"), cardAt = f.path("mnt/A001");
    ASSERT_TRUE(mountCard(shuttle, at, {})) << shuttle.error().toStdString();
    ASSERT_GT(shuttle.daemonPid(), 0);
    ASSERT_TRUE(mountCard(card, cardAt, "A001")) << card.error().toStdString();
    writeFile(cardAt + "/DCIM/100MSDCF/C0001.MP4", randomBytes(5000));
    {
        DriveTouch touch("the project's folder on its drive, made before the app starts");
        ASSERT_TRUE(QDir().mkpath(at + "/Night"));
    }
    {
        AppModel &m = f.start();
        ASSERT_TRUE(waitFor([&] { return listed(m, at) && listed(m, cardAt); }));
        const auto night = m.projects()->ensureProject("Night");
        ASSERT_TRUE(night);
        m.projects()->rememberDrive(QUrl::fromLocalFile(at + "/Night"), night->id);
        ASSERT_EQ(m.projects()->project("Night")->settings.drives.size(), 1u);
        m.sources()->addDestination(QUrl::fromLocalFile(at + "/Night"));
        ASSERT_TRUE(waitFor([&] { return f.stored() == QStringList{at + "/Night"}; }));
        f.model.reset();
    }

    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid_t(shuttle.daemonPid())};
    ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);
    // Should the window be held for seconds, the daemon is woken (or this test would hang).
    MainThreadWatch watch([pid = resume.pid] { ::kill(pid, SIGCONT); });

    // The views read the project's drives as soon as the book is read, before the first listing.
    const auto readsBeforeListing = std::make_shared<int>(0);
    f.beforeStart = [readsBeforeListing](AppModel &started) {
        QObject::connect(started.projects(), &ProjectBook::projectsChanged, started.projects(), [&started, readsBeforeListing] {
            if (started.isStarted())
                return;
            ++*readsBeforeListing;
            pageDrives(started, "Night");
            started.projects()->missingDrives(QVariant(QVariantMap{{"name", "Night"}}));
        });
    };
    AppModel &m = f.start();
    EXPECT_GT(*readsBeforeListing, 0);
    EXPECT_LT(watch.longestMs(), 1000) << "the views' first look at the book held the window";
    const auto notAnswering = [&] {
        const QVariantList drives = pageDrives(m, "Night");
        return drives.size() == 1 && drives[0].toMap()["answering"] == false;
    };
    EXPECT_TRUE(waitFor(notAnswering, 10000)) << "the project page never said the drive does not answer";
    EXPECT_TRUE(PickerRow::detail({}, m.projects()->project(QVariant("Night"))).contains("SHUTTLE（没有响应）"));
    EXPECT_LT(watch.longestMs(), 1000) << "the start held the window";

    m.projects()->openProjectPicker({}, false);
    m.projects()->chooseProject("Night", {});
    EXPECT_EQ(m.currentScreen().kind, Screen::Kind::setup);
    const QVariantList missing = m.projects()->missingDrives(QVariant(QVariantMap{{"name", "Night"}}));
    ASSERT_EQ(missing.size(), 1);
    EXPECT_EQ(missing[0].toMap()["answering"], false);
    // The drive is one row on the set-up, as one that goes silent later: its missing-drive row
    // says it keeps silent, and the drives offered do not name it once more.
    const auto offeredSilent = [&] {
        for (const QVariant &v : shownRows(m.sources(), "driveSuggestions"))
            if (v.toMap()["path"] == at && v.toMap()["answering"] == false)
                return v.toMap();
        return QVariantMap();
    };
    ASSERT_TRUE(waitFor([&] { return !offeredSilent().isEmpty(); }, 10000)) << "the listing never said the drive keeps silent";
    const QVariantList missingNow = m.projects()->missingDrives(QVariant(QVariantMap{{"name", "Night"}}));
    EXPECT_EQ(missingNow.size(), 1);
    EXPECT_TRUE(SetupLayout::offerToldByMissingRow(offeredSilent(), missingNow))
        << "set-up shows the silent drive twice: its missing-drive row and an offer";

    // A card handed in is taken at once; its tile asks whether its backup folder is on the
    // drive, which keeps silent.
    m.handInSources({QUrl::fromLocalFile(cardAt)});
    EXPECT_TRUE(waitFor([&] { return sourcePaths(m) == QStringList{cardAt}; }, 1000));
    EXPECT_TRUE(waitFor([&] { return m.sources()->cardScans().contains(cardAt); }));
    m.sources()->addDestination(QUrl::fromLocalFile(f.folder("local")));
    waitFor([] { return false; }, 2500);
    EXPECT_LT(watch.longestMs(), 1000) << "the picker or the hand-in held the window";
    EXPECT_FALSE(watch.rescued());

    // Answering again, the drive and its folder are back.
    ::kill(resume.pid, SIGCONT);
    EXPECT_TRUE(waitFor([&] {
        const QVariantList drives = pageDrives(m, "Night");
        return drives.size() == 1 && drives[0].toMap()["answering"] == true
            && drives[0].toMap()["mountedURL"].toUrl() == QUrl::fromLocalFile(at + "/Night");
    }, 15000));
}

// With only the project page open, a drive folder moved away from its drive shows as gone from
// the plugged drive, and moved back as there, each within two seconds (a second's grace).
TEST(AppModelVolumes, TheProjectPageFollowsItsDriveFolderAwayAndBack)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    Fixture f;
    f.provider = std::make_shared<SystemVolumeProvider>();
    LoopVolume raid(LoopVolume::Kind::ext4);
    const QString at = f.path("mnt/RAID");
    ASSERT_TRUE(mountCard(raid, at, "RAID")) << raid.error().toStdString();
    {
        DriveTouch touch("the project's folder on its drive, made before the app starts");
        ASSERT_TRUE(QDir().mkpath(at + "/Night"));
    }
    AppModel &m = f.start();
    ASSERT_TRUE(waitFor([&] { return listed(m, at); }));
    const auto night = m.projects()->ensureProject("Night");
    m.projects()->rememberDrive(QUrl::fromLocalFile(at + "/Night"), night->id);
    m.setScreen(Screen::project("Night"));

    const auto shown = [&](bool there) {
        const QVariantList drives = pageDrives(m, "Night");
        if (drives.size() != 1)
            return false;
        const QVariantMap d = drives[0].toMap();
        return d["plugged"] == true && (d["mountedURL"].toUrl() == QUrl::fromLocalFile(at + "/Night")) == there;
    };
    ASSERT_TRUE(waitFor([&] { return shown(true); }, 5000));
    for (const bool there : {false, true, false, true}) {
        SCOPED_TRACE(there ? "moved back" : "moved away");
        {
            DriveTouch touch("the user moves the project's folder on the drive");
            ASSERT_TRUE(QDir().rename(there ? at + "/Away" : at + "/Night", there ? at + "/Night" : at + "/Away"));
        }
        EXPECT_TRUE(waitFor([&] { return shown(there); }, 3000));
    }
}

// Two exFAT drives labelled SHUTTLE through FUSE, mounted at h1-SHA and h1-SHB, each holding one
// project's folder, and a folder kept by the label alone. Silence is one drive's own, whether it
// keeps silent from before the start or goes silent later: the other drive keeps its state on
// the project page, in the picker and in set-up, and is taken as a destination; the silent one
// is known by its label, offered with no free space, and one folder has one row. The daemons are
// stopped with SIGSTOP and woken on every way out.
TEST(AppModelVolumes, TwoDrivesOfOneLabelEachAnswerForThemselves)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why))
        GTEST_SKIP() << why.toStdString();
    Fixture f;
    if (!f.systemMounts())
        GTEST_SKIP() << "libmount cannot watch the mount table here";
    // A label of this run's own: other tests on the machine may plug in drives called SHUTTLE.
    const QString label = QStringLiteral("SHT%1").arg(::getpid() % 100000);
    LoopVolume a(LoopVolume::Kind::exfat), b(LoopVolume::Kind::exfat);
    const QString atA = f.path("mnt/h1-SHA"), atB = f.path("mnt/h1-SHB");
    for (auto [drive, at] : {std::pair{&a, atA}, std::pair{&b, atB}}) {
        ASSERT_TRUE(drive->ok()) << drive->error().toStdString();
        ASSERT_EQ(runTool("exfatlabel", {drive->devicePath(), label}).exitCode, 0);
        ASSERT_TRUE(QDir().mkpath(at) && drive->mount(at)) << drive->error().toStdString();
        ASSERT_GT(drive->daemonPid(), 0);
    }
    {
        DriveTouch touch("the projects' folders on their drives, made before the app starts");
        ASSERT_TRUE(QDir().mkpath(atA + "/TinLantern") && QDir().mkpath(atB + "/RustBucket"));
    }
    {
        AppModel &m = f.start();
        ASSERT_TRUE(waitFor([&] { return listed(m, atA) && listed(m, atB); }));
        for (auto [name, folder] : {std::pair{"Tin Lantern", atA + "/TinLantern"}, std::pair{"Rust Bucket", atB + "/RustBucket"}}) {
            const auto p = m.projects()->ensureProject(name);
            ASSERT_TRUE(p);
            m.projects()->rememberDrive(QUrl::fromLocalFile(folder), p->id);
        }
        const auto old = m.projects()->ensureProject("Label Only");
        m.projects()->updateProject(old->id, [&](ZelkProject &p) { p.settings.drives.push_back({std::nullopt, label, "Old"}); });
        const auto tin = m.projects()->project("Tin Lantern"), rust = m.projects()->project("Rust Bucket");
        ASSERT_EQ(tin->settings.drives.size(), 1u);
        ASSERT_EQ(rust->settings.drives.size(), 1u);
        ASSERT_TRUE(tin->settings.drives[0].uuid && rust->settings.drives[0].uuid) << "the drives show no UUID";
        ASSERT_NE(tin->settings.drives[0].uuid, rust->settings.drives[0].uuid);
        f.model.reset();
    }
    // h1-SHB plugged in again, as on a new day: nothing this process heard of it carries over.
    ASSERT_TRUE(b.unmount() && b.mount(atB)) << b.error().toStdString();
    ASSERT_GT(b.daemonPid(), 0);

    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resumeA{pid_t(a.daemonPid())}, resumeB{pid_t(b.daemonPid())};
    // Should the window be held for seconds, both daemons are woken (or this test would hang).
    MainThreadWatch watch([&] {
        ::kill(resumeA.pid, SIGCONT);
        ::kill(resumeB.pid, SIGCONT);
    });
    ASSERT_EQ(::kill(resumeB.pid, SIGSTOP), 0);

    AppModel &m = f.start();
    m.projects()->openProjectPicker({}, false);
    m.projects()->chooseProject("Tin Lantern", {});
    const QString mnt = f.path("mnt");
    const auto shortPath = [&](QString path) { return path.replace(mnt, "mnt"); };
    // What each view says, in words.
    const auto state = [&] {
        QStringList out;
        for (const char *name : {"Tin Lantern", "Rust Bucket", "Label Only"}) {
            const QVariantMap d = pageDrives(m, name).value(0).toMap();
            const QString page = d["answering"] == false ? "没有响应"
                : d["mountedURL"].toUrl().isValid()    ? "在"
                : SetupLayout::missingDriveTag(d["plugged"].toBool(), d["sameLabel"].toInt());
            const QString detail = PickerRow::detail({}, m.projects()->project(QVariant(name)));
            const QString picker = detail.contains("（没有响应）") ? "没有响应" : detail.section(QChar(0x3000), -1);
            QStringList rows;
            for (const QVariant &r : m.projects()->missingDrives(QVariant(QVariantMap{{"name", name}}))) {
                const QVariantMap row = r.toMap();
                rows << (row["answering"] == false ? QStringLiteral("没有响应")
                                                   : SetupLayout::missingDriveTag(row["plugged"].toBool(), row["sameLabel"].toInt()));
            }
            out << QStringLiteral("%1: page %2 · picker %3 · set-up %4").arg(name, page, picker, rows.isEmpty() ? "—" : rows.join(", "));
        }
        // Other drives of the machine (other tests' among them) are left out.
        const auto ours = [&](const QVariantList &list) {
            QVariantList out;
            for (const QVariant &v : list)
                if (v.toMap()["path"].toString().startsWith(mnt + "/"))
                    out << v;
            return out;
        };
        const auto offers = [&](const QVariantList &list, const char *name) {
            QStringList words;
            for (const QVariant &v : ours(list)) {
                const QVariantMap row = v.toMap();
                words << shortPath(row[name].toString())
                        + (row["answering"] == false ? " 没有响应" : row["free"].toLongLong() > 0 ? " 可用" : " 可用 0 B");
            }
            return words.join(", ");
        };
        const QVariantList volumes = shownRows(m.sources(), "volumes");
        out << "offers: " + offers(shownRows(m.sources(), "driveSuggestions"), "name");
        out << "every drive offered: " + offers(SetupLayout::diskSuggestions(ours(volumes), {}, {}), "shownName");
        QStringList dests;
        for (const QString &d : destinationPaths(m))
            dests << shortPath(d) + (SetupRules::volumeAnswers(d, volumes) ? "" : " 没有响应");
        out << "destinations: " + dests.join(", ");
        return out;
    };
    const struct {
        const char *phase;
        std::function<void()> act;
        QStringList expected;   // SHUTTLE stands for the label
    } phases[] = {
        {"h1-SHB silent from before the start", [] {},
         {"Tin Lantern: page 在 · picker SHUTTLE · set-up —",
          "Rust Bucket: page 没有响应 · picker 没有响应 · set-up 没有响应",
          "Label Only: page 同名的盘有 2 块 · picker SHUTTLE · set-up 同名的盘有 2 块",
          "offers: SHUTTLE 没有响应",
          "every drive offered: SHUTTLE · mnt/h1-SHA 可用, SHUTTLE · mnt/h1-SHB 没有响应",
          "destinations: mnt/h1-SHA/TinLantern"}},
        {"h1-SHB answering again", [&] { ::kill(resumeB.pid, SIGCONT); },
         {"Tin Lantern: page 在 · picker SHUTTLE · set-up —",
          "Rust Bucket: page 在 · picker SHUTTLE · set-up —",
          "Label Only: page 同名的盘有 2 块 · picker SHUTTLE · set-up 同名的盘有 2 块",
          "offers: SHUTTLE 可用",
          "every drive offered: SHUTTLE · mnt/h1-SHA 可用, SHUTTLE · mnt/h1-SHB 可用",
          "destinations: mnt/h1-SHA/TinLantern"}},
        {"h1-SHA, a destination, gone silent", [&] { ASSERT_EQ(::kill(resumeA.pid, SIGSTOP), 0); },
         {"Tin Lantern: page 没有响应 · picker 没有响应 · set-up —",
          "Rust Bucket: page 在 · picker SHUTTLE · set-up —",
          "Label Only: page 同名的盘有 2 块 · picker SHUTTLE · set-up 同名的盘有 2 块",
          "offers: SHUTTLE 可用",
          "every drive offered: SHUTTLE · mnt/h1-SHA 没有响应, SHUTTLE · mnt/h1-SHB 可用",
          "destinations: mnt/h1-SHA/TinLantern 没有响应"}},
        {"h1-SHA answering again", [&] { ::kill(resumeA.pid, SIGCONT); },
         {"Tin Lantern: page 在 · picker SHUTTLE · set-up —",
          "Rust Bucket: page 在 · picker SHUTTLE · set-up —",
          "Label Only: page 同名的盘有 2 块 · picker SHUTTLE · set-up 同名的盘有 2 块",
          "offers: SHUTTLE 可用",
          "every drive offered: SHUTTLE · mnt/h1-SHA 可用, SHUTTLE · mnt/h1-SHB 可用",
          "destinations: mnt/h1-SHA/TinLantern"}},
    };
    for (const auto &p : phases) {
        SCOPED_TRACE(p.phase);
        QElapsedTimer took;
        took.start();
        p.act();
        QStringList expected = p.expected;
        expected.replaceInStrings("SHUTTLE", label);
        EXPECT_TRUE(waitFor([&] { return state() == expected; }, 10000))
            << state().join("\n").toStdString() << "\n-- expected --\n" << expected.join("\n").toStdString();
        // Folders looked at the same way twice agree: the state stays.
        EXPECT_EQ(state().join("\n").toStdString(), expected.join("\n").toStdString());
        // For the record: how long every view took to follow (the aim is two seconds).
        std::cout << p.phase << ": every view followed in " << took.elapsed() << " ms\n";
    }
    EXPECT_LT(watch.longestMs(), 1000) << "the window was held";
    EXPECT_FALSE(watch.rescued());
}
