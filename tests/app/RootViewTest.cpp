#include "SetupFakeModel.h"
#include "AccountServer.h"
#include "QmlHarness.h"
#include "ViewRest.h"
#include "AnimationClock.h"
#include "OffloadEngine.h"
#include "ProxySessions.h"
#include "StartupSequencer.h"
#include "TaskClock.h"
#include "TestFiles.h"
#include "VerificationSession.h"

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "backups/Backups.h"
#include "platform/FolderChooser.h"
#include "platform/SavePanel.h"
#include "proxies/ProxyBatches.h"

#include <QElapsedTimer>
#include "platform/SettingsStore.h"

#include <QQuickItem>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <condition_variable>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

namespace {

// Asks no server anything; counts what the start-up asked of it.
class NoServices : public StartupServices {
public:
    void refreshAccount(bool) override { ++accountChecks; }
    void checkForUpdate() override { ++updateChecks; }
    void scheduleProjectSync() override { ++projectSyncs; }
    void scheduleCloudSync(int) override {}
    int accountChecks = 0, updateChecks = 0, projectSyncs = 0;
};

const QColor kAmber = QColor::fromRgbF(1, 0.7, 0.1);

// The real window over the set-up page's fake model (a superset of the plain one), signed in (from the stored login) or not; no server is
// asked anything.
class RootViewTest : public ::testing::Test {
protected:
    // With `motion`, the window starts with full motion: the brand introduction plays.
    void start(bool signedIn, bool onboardingDone = true, bool motion = false)
    {
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("ZELK.json")));
        if (signedIn)
            (void)settings->setData(AuthStore::kAccountKey, R"({"id":"u1","email":"lin@example.com","name":"小林"})");
        if (onboardingDone)
            (void)settings->setBool(QStringLiteral("onboardingDone"), true);
        auth = std::make_unique<AuthStore>(*settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
        model = std::make_unique<SetupFakeModel>(auth.get(), std::make_shared<HistoryStore>(dir.path()), settings.get(),
                                                 AppServices{.startup = &services});
        h = std::make_unique<QmlHarness>(model.get());
        if (motion)
            model->setReduceMotion(false);
        ASSERT_NE(h->loadMain(), nullptr);
    }
    void TearDown() override
    {
        h.reset();
        qunsetenv("XDG_DATA_HOME");
    }
    // An item by name, or null when it is not there (the harness's find fails the test).
    QQuickItem *maybe(const QString &name) const { return findIn(h->window()->contentItem(), name); }
    static QQuickItem *findIn(QQuickItem *within, const QString &name)
    {
        if (within->objectName() == name && within->isVisible())
            return within;
        for (QQuickItem *child : within->childItems())
            if (QQuickItem *found = findIn(child, name))
                return found;
        return nullptr;
    }
    QString pageID() const { return h->find(QStringLiteral("rootContent"))->property("pageID").toString(); }
    bool popupOpen(const char *name) const { return h->find(QString::fromLatin1(name))->property("opened").toBool(); }
    // Waits for the page on show to come in whole: it takes input, and its entrance and the
    // introduction's backdrop have played out (a page replaced from here leaves as a picture).
    void comeIn()
    {
        const auto in = [&] {
            const QQuickItem *page = maybe("page");
            return page && page->opacity() == 1 && !maybe("pageShield");
        };
        ASSERT_TRUE(QTest::qWaitFor(in, 15000)) << "the page never came in";
        EXPECT_TRUE(settle(h->window(), 900));
    }

    QTemporaryDir dir;
    NoServices services;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<FakeAppModel> model;
    std::unique_ptr<QmlHarness> h;
};

} // namespace

// The window's start-up asks the services the model was made with: the login is checked, an
// update looked for and the synchronisers asked for a run as it first shows (and as it is
// activated).
TEST_F(RootViewTest, TheFirstShowAsksTheServicesTheModelWasMadeWith)
{
    start(true);
    EXPECT_SOON(services.accountChecks >= 1 && services.updateChecks >= 1 && services.projectSyncs >= 1)
        << services.accountChecks << " login checks, " << services.updateChecks << " update checks, "
        << services.projectSyncs << " project syncs";
    EXPECT_EQ(h->find(QStringLiteral("startupSequencer"))->property("services").value<StartupServices *>(), &services);
}

TEST_F(RootViewTest, WithoutAccountTheGateUnlessARunOrAProxyPageHoldsTheWindow)
{
    start(false);
    EXPECT_SOON(maybe("gateView"));
    EXPECT_EQ(maybe("page"), nullptr);
    ASSERT_SOON(h->find(QStringLiteral("startupSequencer"))->property("gateHello").toBool());
    EXPECT_TRUE(settle(h->window(), 1200));   // the gate rises in and types its title
    h->saveScreen(QStringLiteral("root-gate"));

    model->runs()->setRun(RunState{});
    EXPECT_SOON(maybe("runView"));
    EXPECT_SOON(maybe("gateView") == nullptr);   // it fades out across the application
    EXPECT_EQ(maybe("accountChip"), nullptr);
    EXPECT_EQ(maybe("gearButton"), nullptr);

    model->runs()->setRun(std::nullopt);
    const QUuid batch = QUuid::createUuid();
    model->setScreenProxy(batch.toString());
    model->setScreen(Screen::proxy(batch));
    EXPECT_SOON(maybe("proxyView"));
    EXPECT_EQ(pageID(), QStringLiteral("proxy:") + batch.toString(QUuid::WithoutBraces).toUpper());
}

// A proxy page replaced by another batch's page keeps showing its own batch while it leaves,
// so its picture never shows the next batch.
TEST_F(RootViewTest, AProxyPageLeavesShowingItsOwnBatch)
{
    start(true);
    const auto text = [](const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); };
    const auto shown = [](QQuickItem *view) { return view->property("batch").toString().toStdString(); };
    const QUuid first = QUuid::createUuid();
    const QUuid next = QUuid::createUuid();
    const auto views = [&] { return h->visibleItems(QStringLiteral("proxyView")); };
    // Two running batches of a card each, so that each page shows its own card.
    const auto batch = [](const QUuid &id, const QString &card) {
        using namespace proxytest;
        const QString idText = id.toString(QUuid::WithoutBraces).toUpper();
        QVariantMap s = session(idText, {job(card, card, {file(card, card + QStringLiteral("C001.MOV"), clip(3840, 2160, QStringLiteral("hevc")))})});
        s[QStringLiteral("startedAt")] = 0.0;
        return s;
    };
    model->setProxySessions({{text(first), batch(first, QStringLiteral("A001"))}, {text(next), batch(next, QStringLiteral("B001"))}});
    model->setScreenProxy(text(first));
    model->setScreen(Screen::proxy(first));
    ASSERT_SOON(views().size() == 1);
    ASSERT_NO_FATAL_FAILURE(comeIn());
    EXPECT_EQ(shown(views().front()), text(first).toStdString());

    model->setScreenProxy(text(next));
    model->setScreen(Screen::proxy(next));
    // The picture of the old page is being taken: it is the only page and still shows its batch.
    ASSERT_EQ(views().size(), 1);
    EXPECT_EQ(shown(views().front()), text(first).toStdString());
    EXPECT_SOON(h->item(QStringLiteral("leavingPage"))->isVisible());
    EXPECT_TRUE(settle(h->window(), 60));
    h->saveScreen(QStringLiteral("root-proxy-leaving"));
    ASSERT_EQ(views().size(), 1);
    EXPECT_EQ(shown(views().front()), text(next).toStdString());
}

// Whatever page is on show while the brand introduction plays, its content waits for the
// introduction to let it in (the home page's wait for its greeting is followed below).
TEST_F(RootViewTest, EveryPageWaitsForTheContentToComeIn)
{
    const QUuid batch = QUuid::createUuid();
    const struct { const char *view; std::function<void(FakeAppModel &)> go; } kPages[] = {
        {"setupView", [](FakeAppModel &m) { m.setScreen(Screen::setup()); }},
        {"settingsView", [](FakeAppModel &m) { m.openSettings(); }},
        {"projectView", [](FakeAppModel &m) { m.setScreen(Screen::project(QStringLiteral("A"))); }},
        {"proxyView", [&](FakeAppModel &m) {
             m.setScreenProxy(batch.toString());
             m.setScreen(Screen::proxy(batch));
         }},
    };
    for (const auto &page : kPages) {
        SCOPED_TRACE(page.view);
        start(true, true, true);
        QObject *sequencer = h->find(QStringLiteral("startupSequencer"));
        page.go(*model);
        ASSERT_SOON(maybe(QString::fromLatin1(page.view)));
        ASSERT_FALSE(sequencer->property("contentIn").toBool());
        EXPECT_FALSE(maybe(QString::fromLatin1(page.view))->property("entered").toBool());
        EXPECT_SOON(sequencer->property("contentIn").toBool());
        EXPECT_TRUE(maybe(QString::fromLatin1(page.view))->property("entered").toBool());
        TearDown();
    }
}

TEST_F(RootViewTest, ARunReplacesThePageAndTheBackButtonAndGearUntilItIsDismissed)
{
    start(true);
    EXPECT_SOON(maybe("homeView") && maybe("gearButton") && maybe("accountChip"));
    EXPECT_EQ(maybe("backButton"), nullptr);
    EXPECT_TRUE(settle(h->window(), 900));   // the clapper bar and the page fade in
    h->saveScreen(QStringLiteral("root-home"));

    model->openSettings();
    EXPECT_SOON(maybe("settingsView"));
    EXPECT_EQ(h->text(QStringLiteral("backLabel")), QStringLiteral("返回"));
    QQuickItem *gear = h->item(QStringLiteral("gearSymbol"));
    EXPECT_SOON(colorDistance(h->pixel(gear, {7, 2}), kAmber) < 40 || colorDistance(h->pixel(gear, {7, 7}), kAmber) < 40
                || colorDistance(h->pixel(gear, {2, 7}), kAmber) < 40);

    model->runs()->setRun(RunState{});
    EXPECT_SOON(maybe("runView"));
    EXPECT_EQ(pageID(), QStringLiteral("run"));
    EXPECT_EQ(maybe("backButton"), nullptr);
    EXPECT_EQ(maybe("gearButton"), nullptr);
    EXPECT_NE(maybe("accountChip"), nullptr);

    model->runs()->setRun(std::nullopt);
    EXPECT_SOON(maybe("settingsView"));
}

TEST_F(RootViewTest, TheBackShortcutExistsOnlyWithTheBackButton)
{
    start(true);
    EXPECT_SOON(maybe("homeView"));
    h->key(Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(model->goBackCalls, 0);

    model->showProject(QStringLiteral("A"));
    EXPECT_SOON(maybe("projectView"));
    EXPECT_EQ(h->text(QStringLiteral("backLabel")), QStringLiteral("项目"));
    QQuickItem *first = maybe("page");
    model->showProject(QStringLiteral("B"));
    EXPECT_SOON(pageID() == QStringLiteral("project:B"));
    EXPECT_SOON(maybe("page") && maybe("page") != first);

    h->key(Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(model->goBackCalls, 1);
    EXPECT_SOON(maybe("homeView"));
}

TEST_F(RootViewTest, TheOneAlertClearsItsTextWhicheverWayItCloses)
{
    start(true);
    for (bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Esc" : "好");
        model->setAlert(QStringLiteral("导出报告失败：x"));
        EXPECT_SOON(popupOpen("alertDialog"));
        EXPECT_EQ(h->find(QStringLiteral("alertDialog"))->property("title").toString(), QStringLiteral("提示"));
        EXPECT_EQ(h->text(QStringLiteral("alertText")), QStringLiteral("导出报告失败：x"));
        EXPECT_EQ(h->text(QStringLiteral("alertOkButton")), QStringLiteral("好"));
        if (!byKey) {
            EXPECT_TRUE(settle(h->window(), 900));
            h->saveScreen(QStringLiteral("root-alert"));
        }
        if (byKey)
            h->key(Qt::Key_Escape);
        else
            h->click(QStringLiteral("alertOkButton"));
        EXPECT_SOON(model->alert().isEmpty());
        EXPECT_SOON(!popupOpen("alertDialog"));
    }
}

// Settings that could not be read bring the first-run guide back: the alert over it says why.
TEST_F(RootViewTest, UnreadableSettingsAreToldOverTheFirstRunGuide)
{
    writeFile(dir.filePath(QStringLiteral("ZELK.json")), "{\"introOn\": fal");
    start(true, false);
    EXPECT_SOON(maybe("onboardingView"));
    EXPECT_SOON(popupOpen("alertDialog"));
    const QString text = h->text(QStringLiteral("alertText"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("设置文件无法读取，已原样保留为 ") + dir.filePath(QStringLiteral("ZELK.json.unreadable-"))))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("；设置已恢复为默认值。")));
    EXPECT_TRUE(settle(h->window(), 900));
    h->saveScreen(QStringLiteral("root-settings-unreadable"));
    h->click(QStringLiteral("alertOkButton"));
    EXPECT_SOON(!popupOpen("alertDialog"));
    EXPECT_TRUE(maybe("onboardingView"));
}

TEST_F(RootViewTest, EachSheetOpensFromItsPropertyAndClearsItOnClose)
{
    start(true);
    struct Case {
        const char *sheet;
        QObject *owner;
        const char *property;
        std::function<void()> open;
        QVariant cleared;
    };
    QObject *proxies = model->fakeProxies();
    const auto set = [&](QObject *owner, const char *property, QVariant value) {
        return [=] { owner->setProperty(property, value); };
    };
    const Case cases[] = {
        {"verificationSheet", model->backups(), "verification",
         [&] { model->backups()->setVerification(VerificationRequest::forFolder(QUrl::fromLocalFile("/media/A001"))); }, QVariant()},
        // No record has this id: nothing in the sheet, Esc still closes it.
        {"proxyDetailsSheet", proxies, "details", set(proxies, "details", QStringLiteral("no-such-record")), QString()},
        {"proxySheet", proxies, "sheet", set(proxies, "sheet", QUuid::createUuid().toString()), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sheet);
        EXPECT_SOON(maybe("homeView"));
        c.open();
        EXPECT_SOON(popupOpen(c.sheet));
        EXPECT_FALSE(model->autoStartVisible());
        // A verification can't be dismissed while it runs; an unplugged folder ends it at once.
        if (QByteArray(c.sheet) == "verificationSheet") {
            EXPECT_SOON(maybe("verificationDoneButton") && maybe("verificationDoneButton")->isVisible());
        }
        h->key(Qt::Key_Escape);
        EXPECT_SOON(!popupOpen(c.sheet));
        ASSERT_NE(c.owner->metaObject()->indexOfProperty(c.property), -1) << c.property;
        EXPECT_SOON(c.owner->property(c.property) == c.cleared || !c.owner->property(c.property).isValid()
                    || c.owner->property(c.property).isNull());
    }
    EXPECT_SOON(model->autoStartVisible());
}

TEST_F(RootViewTest, TheVerificationSheetStaysWhileItRunsAndEscCancelsInstead)
{
    // A backup the engine wrote, whose reads the test holds.
    const QString card = dir.filePath("A001-card"), backup = dir.filePath("backup");
    writeFile(card + "/CLIP/C001.MXF", randomBytes(9 * 1024 * 1024, 3));
    ASSERT_TRUE(QDir().mkpath(backup));
    OffloadEngine engine;
    ASSERT_TRUE(engine.run({card, "A001", std::nullopt}, {backup}, "P", OffloadOptions(false, {}, ManifestFormat::mhl11, std::nullopt)));
    // The verifier's clock, read at each file: it holds the reads until opened.
    struct Gate final : TaskClock {
        mutable std::mutex lock;
        mutable std::condition_variable changed;
        bool open = false;
        mutable bool waiting = false;
        double now() const override
        {
            std::unique_lock<std::mutex> l(lock);
            waiting = true;
            changed.wait(l, [&] { return open; });
            return 0.0;
        }
        void after(int, QObject *, std::function<void()>) override {}
    };
    const auto gate = std::make_shared<Gate>();
    const auto waiting = [gate] {
        std::lock_guard<std::mutex> l(gate->lock);
        return gate->waiting;
    };

    start(true);
    model->backups()->setClock(*gate);
    EXPECT_SOON(maybe("homeView"));
    model->backups()->setVerification(VerificationRequest{QUuid::createUuid(), "A001", {{QUrl::fromLocalFile(backup + "/A001"), std::nullopt}}});
    EXPECT_SOON(popupOpen("verificationSheet"));
    ASSERT_SOON(waiting());
    h->key(Qt::Key_Escape);
    EXPECT_SOON(h->text("cancelVerificationButton") == QStringLiteral("正在取消…"));
    EXPECT_TRUE(popupOpen("verificationSheet"));
    EXPECT_TRUE(model->backups()->verification().has_value());
    {
        std::lock_guard<std::mutex> l(gate->lock);
        gate->open = true;
    }
    gate->changed.notify_all();
    EXPECT_SOON(h->item("verificationDoneButton")->isVisible());
    h->key(Qt::Key_Escape);
    EXPECT_SOON(!popupOpen("verificationSheet"));
    EXPECT_SOON(!model->backups()->verification().has_value());
    EXPECT_TRUE(QTest::qWaitFor([] { return VerificationSession::workersRunning() == 0; }, 5000));
}

TEST_F(RootViewTest, OverlaysBlockTheColumnAndTheReportLiesAboveThem)
{
    start(true, false);
    EXPECT_SOON(maybe("onboardingView"));   // not done yet: shown once
    QObject *sequencer = h->find(QStringLiteral("startupSequencer"));
    sequencer->setProperty("showOnboarding", false);
    EXPECT_SOON(model->autoStartVisible());
    const int cancels = model->cancelAutomaticStartCalls;

    model->projects()->setProjectPickerValue(QVariantMap{{"switching", false}});
    EXPECT_SOON(maybe("projectPickerView"));
    EXPECT_FALSE(h->item(QStringLiteral("rootColumn"))->isEnabled());
    EXPECT_FALSE(model->autoStartVisible());
    EXPECT_GT(model->cancelAutomaticStartCalls, cancels);

    Q_EMIT model->replayOnboarding();
    model->setReport(QVariantMap{{"done", false}});
    EXPECT_SOON(maybe("onboardingView") && maybe("reportOverlay"));
    QQuickItem *root = h->item(QStringLiteral("rootContent"));
    auto layer = [&](const char *name) {
        QQuickItem *item = maybe(QString::fromLatin1(name));
        while (item && item->parentItem() != root)
            item = item->parentItem();
        return root->childItems().indexOf(item);
    };
    EXPECT_GT(layer("reportOverlay"), layer("onboardingView"));
    EXPECT_GT(layer("onboardingView"), layer("projectPickerView"));
    EXPECT_GE(layer("projectPickerView"), 0);

    // Cleared once done, it fades out still showing the finished job, then goes.
    model->setReport(QVariantMap{{"title", "P"}, {"cards", 1}, {"files", 2}, {"done", true}});
    model->setReport(QVariant());
    ASSERT_NE(maybe("reportOverlay"), nullptr);
    EXPECT_EQ(h->item(h->item("reportEyebrow"), "eyebrowZh")->property("text").toString(), QStringLiteral("已生成，正在打开"));
    EXPECT_SOON(maybe("reportOverlay") == nullptr);
}

TEST_F(RootViewTest, OnboardingStaysAwayWhenDoneAndTheReplayShowsItAnywhere)
{
    start(true, true);
    EXPECT_SOON(maybe("homeView"));
    EXPECT_EQ(maybe("onboardingView"), nullptr);
    model->openSettings();
    EXPECT_SOON(maybe("settingsView"));
    Q_EMIT model->replayOnboarding();
    EXPECT_SOON(maybe("onboardingView"));
    EXPECT_FALSE(h->item(QStringLiteral("rootColumn"))->isEnabled());
    EXPECT_TRUE(settle(h->window(), 600));   // risen in

    // Skipped, it fades out over the page rather than vanishing, then goes: 100 ms into the
    // fade on the stopped clock, however loaded the machine.
    {
        AnimationClock clock;
        h->click(QStringLiteral("onboardingSkip"));
        clock.step(100);
        QQuickItem *guide = maybe("onboardingView");
        ASSERT_NE(guide, nullptr);
        const qreal presence = guide->property("presence").toReal();
        EXPECT_GT(presence, 0);
        EXPECT_LT(presence, 1);
        h->saveScreen(QStringLiteral("root-onboarding-leaving"));
    }
    EXPECT_SOON(maybe("onboardingView") == nullptr);
    EXPECT_TRUE(h->item(QStringLiteral("rootColumn"))->isEnabled());
}

TEST_F(RootViewTest, AFolderQuestionOpensTheChooserOnItsStartAndEachAnswerReachesTheAsker)
{
    start(true);
    QObject *sheet = h->find(QStringLiteral("folderChooserSheet"));
    ASSERT_NE(sheet, nullptr);
    const QUrl drive = QUrl::fromLocalFile(dir.path());
    std::vector<QList<QUrl>> answers;
    const auto ask = [&](const QUrl &from) {
        QObject *chooser = model->sources()->property("folderChooser").value<QObject *>();
        ASSERT_NE(chooser, nullptr);
        static_cast<ViewFolderChooser *>(chooser)->choose({QStringLiteral("选为备份位置"), true, true, from, {}, {}, {}, {}},
                                                          [&](const QList<QUrl> &f) { answers.push_back(f); });
    };

    ask(drive);
    EXPECT_SOON(sheet->property("visible").toBool());
    EXPECT_EQ(h->text(QStringLiteral("chooserTitle")), QStringLiteral("选为备份位置"));
    // Shown once its listing, made off the window's thread, is in.
    EXPECT_SOON(sheet->property("folder").toString() == dir.path());
    h->click(QStringLiteral("chooserCancel"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].isEmpty());   // cancelled: nothing chosen
    EXPECT_SOON(!sheet->property("visible").toBool());

    // Nothing picked: the folder shown is taken.
    ask(drive);
    EXPECT_SOON(sheet->property("visible").toBool());
    ASSERT_SOON(sheet->property("folder").toString() == dir.path());
    h->click(QStringLiteral("chooserAccept"));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], QList<QUrl>{drive});
}

// The first shown item under `within` that `match` accepts.
static QQuickItem *firstShown(QQuickItem *within, const std::function<bool(QQuickItem *)> &match)
{
    if (within->isVisible() && match(within))
        return within;
    for (QQuickItem *child : within->childItems())
        if (QQuickItem *found = firstShown(child, match))
            return found;
    return nullptr;
}

// Where no portal answers, the report's save question is ZELK's own chooser with a name field:
// its texts read on their grounds, a cancel and an answer reach the asker, and a name typed
// without the suffix gets it.
TEST_F(RootViewTest, ASaveQuestionOpensZelksOwnChooserWithTheSuggestedPdfAndTheAnswerReachesTheAsker)
{
    start(true);
    QObject *sheet = h->find(QStringLiteral("folderChooserSheet"));
    ASSERT_NE(sheet, nullptr);
    std::vector<std::optional<QUrl>> answers;
    const auto ask = [&] {
        auto *panel = static_cast<ViewSavePanel *>(model->cardHistory()->savePanelObject());
        ASSERT_NE(panel, nullptr);
        panel->choose({QStringLiteral("Day 3_拷卡报告.pdf"), {QStringLiteral("PDF (*.pdf)")}, QStringLiteral("导出报告"), {}},
                      [&](const std::optional<QUrl> &f) { answers.push_back(f); });
    };
    const QUrl folder = ViewSavePanel::startFolder();

    ask();
    ASSERT_SOON(sheet->property("opened").toBool());
    EXPECT_EQ(h->text(QStringLiteral("chooserTitle")), QStringLiteral("导出报告"));
    EXPECT_EQ(h->text(QStringLiteral("chooserFileName")), QStringLiteral("Day 3_拷卡报告.pdf"));
    EXPECT_EQ(h->text(QStringLiteral("chooserAccept")), QStringLiteral("保存"));
    EXPECT_SOON(sheet->property("folder").toString() == folder.toLocalFile());
    EXPECT_EQ(h->text(QStringLiteral("chooserNote")), QStringLiteral("保存到“") + QFileInfo(folder.toLocalFile()).fileName() + QStringLiteral("”"));
    QQuickItem *field = h->item(QStringLiteral("chooserFileName"));
    const QColor ground = h->pixel(field, {field->width() - 6, field->height() / 2});
    EXPECT_GE(colorDistance(field->property("color").value<QColor>(), ground), 100);
    h->saveScreen(QStringLiteral("save-report-sheet"));
    h->click(QStringLiteral("chooserCancel"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);   // cancelled

    // Accepted as suggested: the suggested file in the start folder.
    ask();
    ASSERT_SOON(sheet->property("opened").toBool());
    ASSERT_SOON(sheet->property("folder").toString() == folder.toLocalFile());
    h->click(QStringLiteral("chooserAccept"));
    // Whether a file of that name is there is asked off the window's thread first.
    ASSERT_SOON(answers.size() == 2u);
    ASSERT_TRUE(answers[1]);
    EXPECT_EQ(*answers[1], QUrl::fromLocalFile(folder.toLocalFile() + QStringLiteral("/Day 3_拷卡报告.pdf")));

    // A name typed without the suffix gets it; an empty name can't be saved.
    ask();
    ASSERT_SOON(sheet->property("opened").toBool());
    ASSERT_SOON(sheet->property("folder").toString() == folder.toLocalFile());
    field->setProperty("text", QString());
    EXPECT_FALSE(h->item(QStringLiteral("chooserAccept"))->isEnabled());
    EXPECT_EQ(h->text(QStringLiteral("chooserNote")), QStringLiteral("请填写文件名"));
    field->setProperty("text", QStringLiteral("第三天"));
    h->click(QStringLiteral("chooserAccept"));
    ASSERT_SOON(answers.size() == 3u);
    ASSERT_TRUE(answers[2]);
    EXPECT_EQ(*answers[2], QUrl::fromLocalFile(folder.toLocalFile() + QStringLiteral("/第三天.pdf")));
}

TEST_F(RootViewTest, AHoveredMenuEntryAndItsOpenTitleReadOnGroundsLighterThanTheMenu)
{
    start(true);
    QQuickItem *title = firstShown(h->window()->contentItem(), [](QQuickItem *i) {
        return i->inherits("QQuickMenuBarItem") && i->property("text").toString() == QLatin1String("ZELK");
    });
    ASSERT_NE(title, nullptr);
    h->click(title);
    QObject *menu = h->find(QStringLiteral("appMenu"));
    ASSERT_SOON(menu->property("opened").toBool());
    menu->setProperty("currentIndex", 0);   // what the pointer resting on the entry does
    QQuickItem *hovered = h->item(QStringLiteral("settingsMenuItem"));
    ASSERT_SOON(hovered->property("highlighted").toBool());
    EXPECT_TRUE(settle(h->window(), 100));
    h->saveScreen(QStringLiteral("app-menu-hovered"));

    const QColor chalk = QColor::fromRgbF(0.95, 0.937, 0.9);
    const auto ground = [&](QQuickItem *item) { return h->pixel(item, {item->width() - 8, item->height() / 2}); };
    const QColor hoveredGround = ground(hovered);
    EXPECT_GE(colorDistance(hoveredGround, chalk), 100);
    EXPECT_GT(hoveredGround.lightness(), ground(h->item(QStringLiteral("quitMenuItem"))).lightness() + 15);
    EXPECT_GE(colorDistance(h->pixel(title, {2, title->height() / 2}), chalk), 100);

    // Each entry shows its shortcut, as desktop menus do.
    EXPECT_EQ(h->text(QStringLiteral("settingsMenuItemShortcut")), QStringLiteral("Ctrl+,"));
    EXPECT_EQ(h->text(QStringLiteral("quitMenuItemShortcut")), QStringLiteral("Ctrl+Q"));
    EXPECT_TRUE(h->item(QStringLiteral("settingsMenuItemShortcut"))->isVisible());
}

// Help texts wear the app's look: a dark box under chalk text, not the toolkit's white box.
TEST_F(RootViewTest, HelpTextsShowInADarkBoxUnderChalkText)
{
    start(true);
    QQuickItem *gear = h->item(QStringLiteral("gearButton"));
    ASSERT_SOON(gear->isVisible() && gear->opacity() > 0.99);
    h->hover(gear);
    ASSERT_SOON(h->shownTip() == QStringLiteral("设置（Ctrl+,）"));
    QQuickItem *tip = nullptr;
    for (QObject *o : h->engine().findChildren<QObject *>())
        if (o->inherits("QQuickToolTip") && o->property("visible").toBool())
            tip = o->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(settle(h->window(), 300));   // faded in
    h->saveScreen(QStringLiteral("tooltip"));

    const QColor chalk = QColor::fromRgbF(0.95, 0.937, 0.9);
    const QColor ground = h->pixel(tip, {-2, tip->height() / 2});
    EXPECT_LT(ground.lightness(), 80) << ground.name().toStdString();
    EXPECT_EQ(tip->property("color").value<QColor>().rgb(), chalk.rgb());
}

TEST_F(RootViewTest, AnOpenSettingsDropDownKeepsItsDarkBoxUnderChalkText)
{
    start(true);
    model->openSettings();
    ASSERT_SOON(maybe("settingsView"));
    ASSERT_NO_FATAL_FAILURE(comeIn());
    QQuickItem *box = h->item(QStringLiteral("additionalHashesBox"));
    h->click(box);
    ASSERT_SOON(box->property("popup").value<QObject *>()->property("opened").toBool());
    ASSERT_TRUE(box->property("down").toBool());
    EXPECT_TRUE(settle(h->window(), 100));
    h->saveScreen(QStringLiteral("settings-picker-open"));

    const QColor chalk = QColor::fromRgbF(0.95, 0.937, 0.9);
    const QColor ground = h->pixel(box, {6, box->height() / 2});
    EXPECT_GE(colorDistance(ground, chalk), 100);
    const QColor text = box->property("contentItem").value<QQuickItem *>()->property("color").value<QColor>();
    EXPECT_GE(colorDistance(text, ground), 100);
}

TEST_F(RootViewTest, TheStrictSwitchLooksDifferentOnAndOffAndItsKnobStandsOutOfItsTrack)
{
    start(true);
    model->setScreen(Screen::setup());
    ASSERT_SOON(maybe("setupView") && maybe("optionsButton"));
    h->click(QStringLiteral("optionsButton"));
    ASSERT_SOON(maybe("strictSwitch"));
    QQuickItem *toggle = h->item(QStringLiteral("strictSwitch"));
    auto *track = toggle->property("indicator").value<QQuickItem *>();
    ASSERT_FALSE(track->childItems().isEmpty());
    QQuickItem *knob = track->childItems().first();
    // The knob's middle, and the middle of the stretch of track it leaves bare.
    const auto look = [&] {
        EXPECT_TRUE(settle(h->window(), 400));   // the knob has come to rest
        const qreal bare = knob->x() > track->width() / 2 ? knob->x() / 2 : (knob->x() + knob->width() + track->width()) / 2;
        return std::pair{h->pixel(knob, {knob->width() / 2, knob->height() / 2}), h->pixel(track, {bare, track->height() / 2})};
    };

    ASSERT_FALSE(toggle->property("checked").toBool());
    const auto [knobOff, trackOff] = look();
    h->click(toggle);
    ASSERT_SOON(model->settings()->strict());
    const auto [knobOn, trackOn] = look();
    h->saveScreen(QStringLiteral("setup-strict-on"));

    EXPECT_GE(colorDistance(knobOff, trackOff), 100);
    EXPECT_GE(colorDistance(knobOn, trackOn), 100);
    EXPECT_GE(colorDistance(trackOff, trackOn), 100);
}

namespace {
QRectF sceneRectOf(QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
bool sameRect(const QRectF &a, const QRectF &b)
{
    return std::abs(a.x() - b.x()) < 0.5 && std::abs(a.y() - b.y()) < 0.5 && std::abs(a.width() - b.width()) < 0.5
           && std::abs(a.height() - b.height()) < 0.5;
}
} // namespace

// The landed mark follows its slot wherever the slot's parents move it: on the gate when the
// sign-up form grows the column (it would cover "欢迎加入 ZELK"), and in the header after
// signing in (the slot's loader takes its size after the slot was published).
TEST_F(RootViewTest, TheBrandMarkRestsOnItsSlotWhenTheFormGrowsAndAfterSigningIn)
{
    AccountServer server;
    if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(server.start()) << server.why().toStdString();
    ASSERT_TRUE(server.addUser(QStringLiteral("a@b.c"), QStringLiteral("小林"), QStringLiteral("password1")));
    qputenv("ZELK_SERVER", server.base().toString().toUtf8());
    start(false);
    QObject *sequencer = h->find(QStringLiteral("startupSequencer"));
    ASSERT_SOON(sequencer->property("phase").toInt() == StartupSequencer::done);
    QQuickItem *mark = h->item(QStringLiteral("introMark"));
    EXPECT_SOON(sameRect(sceneRectOf(mark), sceneRectOf(h->item(QStringLiteral("gateBrand")))));

    h->click(QStringLiteral("switchModeButton"));
    EXPECT_SOON(h->item(QStringLiteral("nameRow"))->opacity() == 1);
    EXPECT_SOON(sameRect(sceneRectOf(mark), sceneRectOf(h->item(QStringLiteral("gateBrand")))));
    EXPECT_FALSE(sceneRectOf(mark).intersects(sceneRectOf(h->item(QStringLiteral("gateTitle")))));
    EXPECT_TRUE(settle(h->window(), 900));   // the intro's backdrop has faded and the title is typed
    EXPECT_TRUE(sameRect(sceneRectOf(mark), sceneRectOf(h->item(QStringLiteral("gateBrand")))));
    h->saveScreen(QStringLiteral("root-gate-register"));

    // With motion, signing in flies the application in and greets.
    model->setReduceMotion(false);
    bool signedIn = false;
    auth->login(QStringLiteral("a@b.c"), QStringLiteral("password1"), [&](auto error) { signedIn = !error; });
    ASSERT_SOON(signedIn);
    // The greeting names the account and is typed over a page whose content waits for it.
    EXPECT_SOON(sequencer->property("greet").toInt() == StartupSequencer::typing);
    EXPECT_TRUE(sequencer->property("greeting").toString().endsWith(QStringLiteral("，小林")));
    ASSERT_SOON(maybe("homeView"));
    EXPECT_FALSE(h->item(QStringLiteral("homeView"))->property("entered").toBool());
    EXPECT_TRUE(settle(h->window(), 300));
    h->saveScreen(QStringLiteral("root-greeting-typing"));
    EXPECT_SOON(sequencer->property("greet").toInt() == StartupSequencer::greetDone);
    EXPECT_TRUE(h->item(QStringLiteral("homeView"))->property("entered").toBool());
    ASSERT_SOON(maybe("brandSlot"));
    EXPECT_SOON(sameRect(sceneRectOf(mark), sceneRectOf(h->item(QStringLiteral("brandSlot")))));
    EXPECT_NEAR(sceneRectOf(mark).center().y(), sceneRectOf(h->item(QStringLiteral("rootHeader"))).center().y(), 0.5);
    EXPECT_TRUE(settle(h->window(), 300));
    h->saveScreen(QStringLiteral("root-signed-in"));
    qunsetenv("ZELK_SERVER");
}

// A card's path tip goes when its click opens the picker, and the picker fades out on close
// still showing its request, then goes.
TEST_F(RootViewTest, ThePickerCoversTheCardTipAndFadesOut)
{
    start(true);
    const QString card = dir.filePath(QStringLiteral("A002"));
    ASSERT_TRUE(QDir().mkpath(card));
    static_cast<SetupFakeModel *>(model.get())->setVolumes({QVariantMap{{"url", QUrl::fromLocalFile(card)}, {"name", "A002"}, {"cardLike", true},
                                   {"total", qint64(64'000'000'000)}, {"free", qint64(24'000'000'000)}}});
    ASSERT_SOON(maybe("detectedCardButton_A002"));
    ASSERT_NO_FATAL_FAILURE(comeIn());
    h->hover(h->item(QStringLiteral("detectedCardButton_A002")));
    EXPECT_SOON(h->shownTip() == card);
    h->click(QStringLiteral("detectedCardButton_A002"));
    ASSERT_SOON(maybe("projectPickerView"));
    EXPECT_SOON(h->shownTip().isEmpty());
    EXPECT_TRUE(settle(h->window(), 400));
    h->saveScreen(QStringLiteral("root-picker"));

    QQuickItem *layer = h->item(QStringLiteral("pickerLayer"));
    model->projects()->setProjectPicker(std::nullopt);
    EXPECT_TRUE(settle(h->window(), 60));
    ASSERT_NE(maybe("projectPickerView"), nullptr);
    EXPECT_GT(layer->opacity(), 0);
    EXPECT_LT(layer->opacity(), 1);
    h->saveScreen(QStringLiteral("root-picker-leaving"));
    EXPECT_SOON(maybe("projectPickerView") == nullptr);
}

// The delete confirmation of a project page in the real window dims every row of the page.
TEST_F(RootViewTest, TheDeleteConfirmationDimsTheWholePage)
{
    start(true);
    // The page lists the project's cards from the history.
    std::vector<CardRecord> records;
    for (int i = 0; i < 9; ++i) {
        CardRecord r;
        r.id = QUuid::createUuid();
        r.projectName = QStringLiteral("A");
        r.cardName = QStringLiteral("A00%1").arg(i);
        r.start = QDateTime(QDate(2026, 12, 9), QTime(9, i));
        r.end = r.start.addSecs(600);
        r.totalBytes = qint64(30) << 30;
        records.push_back(r);
    }
    bool saved = false;
    model->cardHistory()->changeHistory([&](std::vector<CardRecord> &history) { history = records; }, [&] { saved = true; });
    ASSERT_SOON(saved);
    const QVariant last = model->cardHistory()->record(records.back().id.toString(QUuid::WithoutBraces).toUpper());
    model->setScreen(Screen::project(QStringLiteral("A")));
    ASSERT_SOON(maybe("projectView"));
    ASSERT_SOON(h->visibleItems(QStringLiteral("cardResultRow")).size() == int(records.size()));
    EXPECT_TRUE(settle(h->window(), 900));
    const QImage before = h->grab();
    h->find(QStringLiteral("projectView"))->setProperty("pendingDelete", last);
    QObject *confirm = h->find(QStringLiteral("projectView"))->findChild<QObject *>(QStringLiteral("deleteConfirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_SOON(confirm->property("opened").toBool());
    EXPECT_TRUE(settle(h->window(), 400));
    const QImage after = h->grab();
    h->saveScreen(QStringLiteral("root-project-delete"));
    // Away from the dialog, everything is about half as bright as before: the menu bar, the
    // header, the gap between two rows near the bottom and a row's own ground there.
    const struct { const char *name; QPoint at; } kPlaces[] = {
        {"menu bar", {300, 20}},
        {"header", {300, 60}},
        {"gap near the bottom", {80, after.height() - 60}},
        {"row near the bottom", {600, after.height() - 30}},
    };
    for (const auto &place : kPlaces) {
        SCOPED_TRACE(place.name);
        const int was = qGray(before.pixel(place.at));
        const int now = qGray(after.pixel(place.at));
        EXPECT_GT(was, 5);
        EXPECT_LE(now, was * 0.6 + 1) << "not dimmed";
    }
}

// A replaced page leaves as a picture: the old page is gone at once, so every name exists once,
// and the picture takes no input, fades where it stands and is dropped at the end.
TEST_F(RootViewTest, AReplacedPageLeavesAsAPictureWhileOnlyTheNewPageLives)
{
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "full motion");
        start(true);
        model->setReduceMotion(reduce);
        ASSERT_SOON(maybe("homeView"));
        ASSERT_NO_FATAL_FAILURE(comeIn());
        QQuickItem *picture = h->item(QStringLiteral("leavingPage"));
        QQuickItem *area = h->item(QStringLiteral("pageArea"));
        EXPECT_FALSE(picture->isVisible());

        model->openSettings();
        ASSERT_SOON(picture->isVisible());
        EXPECT_TRUE(settle(h->window(), 40));
        ASSERT_TRUE(picture->isVisible());
        // Every item of that name in the window's tree, shown or not.
        const auto named = [&](const char *name) { return h->allItems(QString::fromLatin1(name)); };
        EXPECT_EQ(named("page").size(), 1);
        EXPECT_EQ(named("settingsView").size(), 1);
        EXPECT_TRUE(named("homeView").isEmpty());
        EXPECT_FALSE(picture->isEnabled());
        EXPECT_TRUE(picture->childItems().isEmpty());
        EXPECT_GT(picture->opacity(), 0);
        EXPECT_LT(picture->opacity(), 1);
        EXPECT_EQ(picture->mapToScene({0, 0}).y(), area->mapToScene({0, 0}).y());
        h->saveScreen(reduce ? QStringLiteral("root-page-leaving-reduced") : QStringLiteral("root-page-leaving"));

        EXPECT_SOON(!picture->isVisible());
        EXPECT_EQ(named("page").size(), 1);
        EXPECT_NE(maybe("settingsView"), nullptr);
        if (!reduce)
            h->saveScreen(QStringLiteral("root-page-left"));
        h.reset();
        model.reset();
        auth.reset();
        settings.reset();
    }
}

// With motion on, the replacement is a cross-fade on one 0.16 s ease-out: frame by frame the
// leaving picture and the new page never show at once beyond their sum, neither moves, and the
// picture is gone once the new page is opaque.
TEST_F(RootViewTest, AReplacedPageCrossFadesOnOneShortEaseOut)
{
    start(true, true, true);
    ASSERT_SOON(maybe("homeView"));
    ASSERT_NO_FATAL_FAILURE(comeIn());
    QQuickItem *picture = h->item(QStringLiteral("leavingPage"));
    QQuickItem *area = h->item(QStringLiteral("pageArea"));
    model->openSettings();
    ASSERT_SOON(picture->isVisible());
    QElapsedTimer clock;
    clock.start();
    QQuickItem *page = nullptr;
    int frames = 0;
    qreal worst = 0;
    {
        AnimationClock frame;   // every frame of the fade is read, however loaded the machine is
        while (picture->isVisible() && clock.elapsed() < 5000) {
            page = h->item(QStringLiteral("page"));
            ASSERT_NE(page, nullptr);
            worst = std::max(worst, picture->opacity() + page->opacity());
            EXPECT_EQ(picture->mapToScene({0, 0}).y(), area->mapToScene({0, 0}).y());
            EXPECT_EQ(page->mapToScene({0, 0}).y(), area->mapToScene({0, 0}).y());
            if (picture->opacity() > 0 && picture->opacity() < 1 && frames++ == 1)
                h->saveScreen(QStringLiteral("root-page-crossfade"));
            frame.step(AnimationClock::kFrame);
        }
    }
    EXPECT_FALSE(picture->isVisible());
    EXPECT_LE(worst, 1.05);   // the fly curve kept the old page at 0.8 while the new one was at 0.9
    EXPECT_GT(frames, 0);
    EXPECT_SOON(h->item(QStringLiteral("page"))->opacity() == 1);
    EXPECT_FALSE(h->item(QStringLiteral("pageShield"))->isVisible());
}

// A page asked away and back before its picture is taken stays, usable, with no picture.
TEST_F(RootViewTest, APageAskedAwayAndBackAtOnceStaysUsable)
{
    start(true);
    ASSERT_SOON(maybe("homeView"));
    ASSERT_NO_FATAL_FAILURE(comeIn());
    QQuickItem *home = maybe("homeView");
    model->openSettings();
    model->goBack();
    // The picture asked for has come (or its wait ran out) and was turned down.
    const QObject *area = h->find(QStringLiteral("pageArea"));
    EXPECT_SOON(!area->property("grabbing").toBool());
    EXPECT_EQ(maybe("homeView"), home);
    EXPECT_FALSE(h->item(QStringLiteral("leavingPage"))->isVisible());
    EXPECT_TRUE(h->item(QStringLiteral("page"))->isEnabled());
    EXPECT_EQ(maybe("settingsView"), nullptr);
}

// The proxy-details sheet over the real model: it shows the record the model finds by id, follows
// that record through a history change, and is left empty when the record goes.
TEST(RootViewRealModel, TheProxyDetailsSheetShowsTheRecordOfItsIdAndFollowsIt)
{
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    NoServices services;
    SettingsStore settings(dir.filePath(QStringLiteral("ZELK.json")));
    (void)settings.setData(AuthStore::kAccountKey, R"({"id":"u1","email":"lin@example.com","name":"小林"})");
    (void)settings.setBool(QStringLiteral("onboardingDone"), true);
    AuthStore auth(settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
    AppModel model(&auth, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("history"))), &settings, nullptr,
                   AppServices{.startup = &services});
    auto card = [](const char *name, int proxies) {
        CardRecord r;
        r.id = QUuid::createUuid();
        r.projectName = QStringLiteral("P");
        r.cardName = QString::fromLatin1(name);
        r.destinations = {QStringLiteral("/media/T7/P/") + r.cardName};
        std::vector<ProxyRecord> list;
        for (int i = 0; i < proxies; ++i)
            list.push_back({QStringLiteral("CLIP/C%1.MXF").arg(i), std::nullopt, ProxyPreset::h2641080p, ProxyStatus::generated, std::nullopt});
        r.proxies = list;
        return r;
    };
    const CardRecord a = card("A001", 1), b = card("B002", 3);
    bool saved = false;
    model.cardHistory()->changeHistory([&](std::vector<CardRecord> &history) { history = {a, b}; }, [&] { saved = true; });
    ASSERT_SOON(saved);
    {
        QmlHarness h(&model);
        ASSERT_NE(h.loadMain(), nullptr);
        auto rows = [&] { return h.visibleItems(QStringLiteral("proxySheetRow")).size(); };

        model.proxies()->setDetails(b.id);
        EXPECT_SOON(h.find("proxyDetailsSheet")->property("opened").toBool());
        EXPECT_SOON(h.text("proxySheetCardName") == QStringLiteral("B002"));
        EXPECT_SOON(rows() == 3);

        saved = false;
        model.cardHistory()->changeHistory([](std::vector<CardRecord> &history) { history[1].proxies->push_back(history[1].proxies->front()); },
                            [&] { saved = true; });
        ASSERT_SOON(saved);
        EXPECT_SOON(rows() == 4);
        EXPECT_TRUE(settle(h.window(), 600));
        h.saveScreen(QStringLiteral("root-proxy-details"));

        saved = false;
        model.cardHistory()->changeHistory([](std::vector<CardRecord> &history) { history.pop_back(); }, [&] { saved = true; });
        ASSERT_SOON(saved);
        EXPECT_SOON(h.visibleItems(QStringLiteral("proxyDetailsCloseButton")).size() == 1);
        EXPECT_EQ(rows(), 0);
        h.click("proxyDetailsCloseButton");
        EXPECT_SOON(!model.proxies()->details().has_value());
    }
    qunsetenv("XDG_DATA_HOME");
}

// Started signed in with motion: the page under the greeting takes no pointer until the
// greeting is done. Signed out, the gate has its title, though it never said hello before.
TEST_F(RootViewTest, TheGreetingHoldsThePageAndSignedOutTheGateHasItsTitle)
{
    qputenv("ZELK_SERVER", "http://127.0.0.1:9");   // nothing answers the sign-out there
    start(true, true, true);
    QObject *sequencer = h->find(QStringLiteral("startupSequencer"));
    ASSERT_SOON(sequencer->property("greet").toInt() == StartupSequencer::typing);
    ASSERT_SOON(maybe("page"));
    // Held by the shield over it, not disabled: its buttons keep their colour meanwhile.
    EXPECT_NE(maybe("pageShield"), nullptr);
    EXPECT_TRUE(h->item(QStringLiteral("copyNewCardButton"))->isEnabled());
    h->click(h->item(QStringLiteral("copyNewCardButton")));
    EXPECT_FALSE(model->projects()->projectPickerValue().isValid());
    ASSERT_SOON(sequencer->property("greet").toInt() == StartupSequencer::greetDone);
    EXPECT_TRUE(maybe("page")->isEnabled());
    EXPECT_EQ(maybe("pageShield"), nullptr);

    bool out = false;
    auth->logout([&] { out = true; });
    ASSERT_SOON(out);
    ASSERT_SOON(maybe("gateView"));
    QQuickItem *title = h->item(QStringLiteral("gateTitle"));
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("欢迎使用 ZELK"));
    EXPECT_SOON(title->property("shown").toBool());
    EXPECT_SOON(maybe("typeOnChar0") && maybe("typeOnChar0")->opacity() == 1);
    EXPECT_TRUE(settle(h->window(), 1200));
    h->saveScreen(QStringLiteral("root-gate-after-sign-out"));
    qunsetenv("ZELK_SERVER");
}

// The clapper bar's entrance, frame by frame: with motion it waits 0.12 s, then swings level on
// its spring, bouncing past level before it rests, and fades in on the same spring; with reduce
// motion it stays level and fades in at once on its ease-out.
TEST(ClapperBar, SwingsInOnALateSpringOrOnlyFadesUnderReduceMotion)
{
    struct Frame { int ms; qreal minTilt, maxTilt, minOpacity, maxOpacity; };
    const struct { bool motion; std::vector<Frame> frames; } cases[] = {
        {true, {{112, -3.2, -3.2, 0, 0}, {320, 0.2, 1, 1, 1}, {1500, -0.02, 0.02, 1, 1}}},
        {false, {{112, 0, 0, 0.4, 0.95}, {320, 0, 0, 1, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.motion ? "motion" : "reduce motion");
        QmlHarness h;
        h.setMotion(c.motion);
        QQuickItem *bar = h.loadComponent(QStringLiteral("qml/root/ClapperBar.qml"), {{"entered", false}, {"width", 600}});
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->opacity(), 0);
        AnimationClock clock;
        bar->setProperty("entered", true);
        for (const Frame &f : c.frames) {
            SCOPED_TRACE(f.ms);
            clock.step(int(f.ms - clock.now()));
            const qreal tilt = bar->property("tilt").toReal();
            EXPECT_GE(tilt, f.minTilt - 1e-6);
            EXPECT_LE(tilt, f.maxTilt + 1e-6);
            EXPECT_GE(bar->opacity(), f.minOpacity - 1e-6);
            EXPECT_LE(bar->opacity(), f.maxOpacity + 1e-6);
        }
    }
}

// Under the greeting the page is held, not disabled: frame by frame, as the page rises while
// the greeting lands, its amber button shows amber, and a click on it does nothing yet.
TEST_F(RootViewTest, APageHeldUnderTheGreetingKeepsItsAmberButtonAmber)
{
    qputenv("ZELK_INTRO_SLOW", "3");   // the greeting's steps last long enough to be watched
    start(true, true, true);
    QObject *sequencer = h->find(QStringLiteral("startupSequencer"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sequencer->property("greet").toInt() == StartupSequencer::landing
                                             && sequencer->property("contentIn").toBool(); }, 45000));
    AnimationClock clock;
    QQuickItem *button = h->item(QStringLiteral("copyNewCardButton"));
    h->click(button);
    EXPECT_FALSE(model->projects()->projectPickerValue().isValid());
    int shown = 0;
    for (int frame = 0; frame < 12 && sequencer->property("greet").toInt() == StartupSequencer::landing; ++frame) {
        clock.step(80);
        const QColor c = h->grab().pixelColor(button->mapToScene({12, button->height() / 2}).toPoint());
        if (button->parentItem()->opacity() < 0.5)
            continue;   // not risen far enough yet
        SCOPED_TRACE(clock.now());
        EXPECT_GT(c.red() - c.blue(), 40) << c.name().toStdString();
        EXPECT_GT(c.green() - c.blue(), 20) << c.name().toStdString();
        if (++shown == 3)
            h->saveScreen(QStringLiteral("root-greeting-landing-over-home"));
    }
    EXPECT_GE(shown, 3);
    qunsetenv("ZELK_INTRO_SLOW");
}
