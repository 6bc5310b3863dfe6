// The automatic start on stand-ins for the set-up's cards, the window's scene, the history, the
// run and the book: a card inserted while the window is idle counts down, then starts its copy
// onto the newest project's remembered folders; anything that casts doubt calls it off.
#include "setup/AutoStart.h"
#include "setup/SetupProjects.h"
#include "setup/SetupRun.h"
#include "platform/CardScanner.h"

#include "ChoicesStandIn.h"
#include "HandClock.h"
#include "HistoryStandIn.h"
#include "TestFiles.h"
#include "WaitFor.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Cards : AutoStartCards {
    std::vector<VolumeInfo> waiting;   // inserted cards, neither a source nor a destination
    QHash<QString, CardScan> scans;
    const CardRecord *before = nullptr;
    std::vector<VolumeInfo> listed;

    std::vector<VolumeInfo> waitingCards() const override { return waiting; }
    const CardScan *finishedScan(const QString &path) const override
    {
        const auto scan = scans.constFind(path);
        return scan == scans.constEnd() ? nullptr : &*scan;
    }
    const CardRecord *copiedBefore(const QString &) const override { return before; }
    const std::vector<VolumeInfo> &listedVolumes() const override { return listed; }
};

// An idle window, shown and signed in, on the home page; each fact a field the test flips.
struct Scene : AutoStartScene {
    bool on = true, shown = true, signedIn_ = true, home = true, run = false, updater = false, quit = false,
         report = false, alert = false, modal = false;
    bool autoStartOn() const override { return on; }
    bool windowShown() const override { return shown; }
    bool signedIn() const override { return signedIn_; }
    bool homeOrProjectShown() const override { return home; }
    bool runShown() const override { return run; }
    bool updaterWorking() const override { return updater; }
    bool quitting() const override { return quit; }
    bool reportShown() const override { return report; }
    bool alertShown() const override { return alert; }
    bool modalOpen() const override { return modal; }
};

struct Run : SetupRun {
    struct Started {
        std::vector<SourceItem> sources;
        std::vector<QUrl> destinations;
        QString project;
        CopyPreferences preferences;
        QDateTime date;
    };
    std::optional<std::pair<QString, RememberedCopy>> recent;
    std::vector<Started> started;

    bool isRunning() const override { return false; }
    std::optional<std::pair<QString, RememberedCopy>> mostRecentCopy() const override { return recent; }
    QVariantMap tileFacts(const SourceItem &) const override { return {}; }
    std::vector<QStringList> backupFoldersNow(const std::vector<SourceItem> &) const override { return {}; }
    void startNewCopy(const std::vector<SourceItem> &sources, const std::vector<QUrl> &destinations,
                      const QString &project, const CopyPreferences &preferences, const QDateTime &date) override
    {
        started.push_back({sources, destinations, project, preferences, date});
    }
    // What the start would refuse for room; asked, with the cards and folders it was asked of.
    QString roomRefusal;
    std::vector<std::pair<std::vector<SourceSpec>, QStringList>> roomAsked;
    void roomBeforeStart(const std::vector<SourceSpec> &specs, const QStringList &destinations, QObject *,
                         std::function<void(std::optional<QString>)> done) override
    {
        roomAsked.emplace_back(specs, destinations);
        done(roomRefusal);
    }
};

// A book without the project: the remembered copy's own folders are where it goes.
struct Book : SetupProjects {
    std::optional<ZelkProject> project(const QString &) const override { return std::nullopt; }
    std::vector<QUrl> mountedFolders(const ZelkProject &) const override { return {}; }
    std::vector<QUrl> currentProjectFolders() const override { return {}; }
    CopyPlan copyPlan(const std::vector<QUrl> &destinations, const QString &, BackupFolderStructure) const override
    {
        return {destinations, true};
    }
    void applyChoicesOf(const ZelkProject &, CopyPreferences &) const override {}
    void setListedDriveVolumes(std::optional<std::vector<DriveVolume>>) override {}
    void forgetShownDriveFolders() override {}
    void restoreReturnedProjectFolders() override {}
};

constexpr int kDelayMs = 300;

// A card folder with one clip, scanned, and two backup folders the project "Film" remembers.
struct Fixture {
    QTemporaryDir dir;
    Cards cards;
    Scene scene;
    HistoryStandIn history;
    Run run;
    Book book;
    ChoicesStandIn choices;
    HandClock clock;   // the countdown ends only as the test moves it
    AutoStart start{{cards, scene, history, run, book, choices}, [] { return kDelayMs; }};
    QSignalSpy started{&start, &AutoStart::automaticCopyStarted};
    QString card = dir.filePath(QStringLiteral("A001"));
    std::vector<QUrl> backups{QUrl::fromLocalFile(dir.filePath(QStringLiteral("b1"))),
                              QUrl::fromLocalFile(dir.filePath(QStringLiteral("b2")))};

    explicit Fixture(BackupFolderStructure folders = BackupFolderStructure::roll)
    {
        start.setClock(clock);
        writeFile(card + QStringLiteral("/DCIM/C0001.MP4"), randomBytes(4000, 1));
        for (const QUrl &b : backups)
            QDir().mkpath(b.toLocalFile());
        CopyPreferences prefs;
        prefs.strict = true;
        prefs.folders = folders;
        prefs.proxy = ProxyChoice{false, ProxyPreset::h264720p};
        const auto remembered = RememberedCopy::make(backups, prefs);
        EXPECT_TRUE(remembered);
        if (remembered)
            run.recent = std::pair{QStringLiteral("Film"), *remembered};
        insert();
    }
    // The card shows up and its scan comes; the automatic start hears of both.
    void insert()
    {
        VolumeInfo v;
        v.url = card;
        v.name = QStringLiteral("A001");
        v.removable = v.cardLike = true;
        cards.waiting = {v};
        cards.listed = {v};
        cards.scans.insert(card, scanCardFolder(card, [] { return false; }));
        start.cardsDetected({card}, {}, true);
        start.cardScanned(card);
    }
    bool countingDown()
    {
        return waitFor([&] { return start.countdown().has_value(); });
    }
};

} // namespace

TEST(AutoStart, AnInsertedCardCountsDownThenCopiesOntoTheRememberedFolders)
{
    Fixture f;
    ASSERT_TRUE(f.countingDown());
    const AutoStart::Countdown &c = *f.start.countdown();
    EXPECT_EQ(c.source.url, QUrl::fromLocalFile(f.card));
    EXPECT_EQ(c.source.cardName, "A001");
    EXPECT_EQ(c.diskNames.size(), 2);
    // Shown ending by the clock the countdown runs on, and the copy dated by it too.
    EXPECT_EQ(c.deadline, f.clock.date().addMSecs(kDelayMs));
    EXPECT_TRUE(f.start.pendingCards().isEmpty());

    f.clock.advance(kDelayMs / 2000.0);   // halfway: still counting down
    EXPECT_TRUE(f.start.countdown());
    EXPECT_EQ(f.clock.waiting(), 1);
    f.clock.advance(kDelayMs / 1000.0);
    ASSERT_TRUE(waitFor([&] { return f.started.count() == 1; }));
    EXPECT_EQ(f.started.at(0).at(0).toString(), "Film");
    EXPECT_FALSE(f.start.countdown());
    ASSERT_EQ(f.run.started.size(), 1u);
    const Run::Started &s = f.run.started[0];
    ASSERT_EQ(s.sources.size(), 1u);
    EXPECT_EQ(s.sources[0].url, QUrl::fromLocalFile(f.card));
    EXPECT_EQ(s.destinations, f.backups);
    EXPECT_EQ(s.project, "Film");
    EXPECT_EQ(s.date, f.clock.date());
    EXPECT_TRUE(s.preferences.strict);   // as the project's copy was made
    EXPECT_EQ(s.preferences.proxy, (ProxyChoice{false, ProxyPreset::h264720p}));
}

// Under a dated layout the card's folder, as the start's checks are asked of it, is named for
// the day of the clock the countdown runs on.
TEST(AutoStart, ADatedCardFolderTakesTheDayOfItsClock)
{
    Fixture f(BackupFolderStructure::projectDate);
    ASSERT_TRUE(f.countingDown());
    ASSERT_EQ(f.run.roomAsked.size(), 1u);
    ASSERT_EQ(f.run.roomAsked[0].first.size(), 1u);
    EXPECT_EQ(f.run.roomAsked[0].first[0].subpath, "Film/2025-05-17");
}

// What the automatic start refuses before any countdown: each case leaves it with nothing to
// count down, where the same card otherwise would.
TEST(AutoStart, NoCountdownForACardThatMayNotStartByItself)
{
    // planless: the copy itself has no plan for the card, whatever the window (the run's own
    // checks would also refuse a card that is a remembered folder; this one must not rely on them).
    struct Case {
        const char *what;
        void (*set)(Fixture &);
        bool planless;
    };
    const Case cases[] = {
        {"the setting is off", [](Fixture &f) { f.scene.on = false; }, false},
        {"an alert is up", [](Fixture &f) { f.scene.alert = true; }, false},
        {"a sheet is open", [](Fixture &f) { f.scene.modal = true; }, false},
        {"the card was copied before", [](Fixture &f) { f.cards.before = &f.history.history.emplace_back(); }, false},
        {"the card is one of the remembered folders",
         [](Fixture &f) { f.card = f.backups[0].toLocalFile(); writeFile(f.card + "/C0001.MP4", "x"); }, true},
        {"no copy is remembered", [](Fixture &f) { f.run.recent.reset(); }, true},
        {"a remembered folder is gone", [](Fixture &f) { QDir(f.backups[1].toLocalFile()).removeRecursively(); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        ASSERT_TRUE(f.countingDown());   // the same card, untouched, counts down
        f.start.cancel();
        c.set(f);
        f.insert();
        // Some refusals are decided only once the remembered folders have answered off this thread.
        QTest::qWait(2 * kDelayMs);   // stays: no countdown may come, which only time can show
        EXPECT_FALSE(f.start.countdown());
        EXPECT_TRUE(f.run.started.empty());
        if (c.planless) {
            EXPECT_FALSE(f.start.automaticCopy(f.card));
        }
    }
}

// A card whose copy the start would refuse for room gets no countdown: the automatic start asks
// the start's own count for the card onto the planned folders, and says the refusal instead.
TEST(AutoStart, NoCountdownForACopyTheStartWouldRefuseForRoomAndTheReasonIsSaid)
{
    Fixture f;
    ASSERT_TRUE(f.countingDown());
    f.start.cancel();
    f.run.roomAsked.clear();
    f.run.roomRefusal = QStringLiteral("目的地空间不足：/media/B 需要 21.38 MB（另留 67.11 MB 余量），仅剩 69.65 MB");
    QSignalSpy said(&f.start, &AutoStart::notStarted);
    QSignalSpy counted(&f.start, &AutoStart::countdownChanged);
    f.insert();
    ASSERT_TRUE(waitFor([&] { return said.count() == 1; }));
    EXPECT_EQ(said.at(0).at(0).toString(), f.run.roomRefusal);
    EXPECT_EQ(counted.count(), 0);
    EXPECT_FALSE(f.start.countdown());
    ASSERT_EQ(f.run.roomAsked.size(), 1u);
    ASSERT_EQ(f.run.roomAsked[0].first.size(), 1u);
    EXPECT_EQ(f.run.roomAsked[0].first[0].root, f.card);
    EXPECT_EQ(f.run.roomAsked[0].second,
              (QStringList{f.backups[0].toLocalFile(), f.backups[1].toLocalFile()}));
    EXPECT_TRUE(f.run.started.empty());
}

// Once counting down, the copy is called off by anything that casts doubt: at once when the
// card leaves, the user acts or the window is no longer idle; at the countdown's end when the
// card was changed or a remembered folder went meanwhile.
TEST(AutoStart, ACountdownIsCalledOffByAnythingThatCastsDoubt)
{
    struct Case {
        const char *what;
        void (*doubt)(Fixture &);
        bool atOnce;
    };
    const Case cases[] = {
        {"the card leaves", [](Fixture &f) {
             f.cards.waiting.clear();
             f.start.cardsDetected({}, {f.card}, true);
             f.start.recheck();
         }, true},
        {"the user acts", [](Fixture &f) { f.start.cancel(); }, true},
        {"a sheet opens", [](Fixture &f) { f.scene.modal = true; f.start.recheck(); }, true},
        {"a remembered folder goes", [](Fixture &f) { QDir(f.backups[0].toLocalFile()).removeRecursively(); }, false},
        {"the card is changed", [](Fixture &f) { writeFile(f.card + "/DCIM/C0002.MP4", "more"); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        ASSERT_TRUE(f.countingDown());
        c.doubt(f);
        if (c.atOnce) {
            EXPECT_FALSE(f.start.countdown());
        }
        f.clock.advance(kDelayMs / 1000.0);
        ASSERT_TRUE(waitFor([&] { return !f.start.countdown(); }));
        QTest::qWait(2 * kDelayMs);   // stays: past the countdown's end nothing may start, which only time can show
        EXPECT_TRUE(f.run.started.empty());
        EXPECT_EQ(f.started.count(), 0);
    }
}
