/*
 * Drives the project picker's QML with simulated keys and clicks and checks both the screen and
 * the model. The ProjectPickerViewTest cases use a fake model and a FakeProjectSync: openPicker()
 * puts a request in the model and loads the view, and a choice lands in model->chosen while the
 * request is cleared. The ProjectPickerJoin tests run the real model, login and synchroniser
 * against an AccountServer, and are skipped where it can't run. Changes that take several frames
 * are awaited with EXPECT_SOON or settle(). A view is torn down before the model it shows.
 */
#include "AnimationClock.h"
#include "FakeModelParts.h"
#include "FakeProjectSync.h"
#include "QmlHarness.h"
#include "AccountServer.h"
#include "ViewRest.h"
#include "WaitFor.h"

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "projects/ProjectSync.h"
#include "model/AppModel.h"
#include "platform/SettingsStore.h"

#include <QQmlContext>
#include <QQmlProperty>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

const QColor kBad = QColor::fromRgbF(1, 0.36, 0.31);

QVariantMap summary(const QString &name, int cards = 0)
{
    QVariantList list;
    for (int i = 0; i < cards; ++i)
        list << QVariantMap{{"id", QString::number(i)}, {"start", QDateTime(QDate(2026, 3, 7), QTime(10, 0))}};
    return {{"name", name}, {"cards", list}, {"cloud", QVariantList{}},
            {"lastStart", QDateTime(QDate(2026, 3, 7), QTime(10, 0))}};
}

QVariantList cardURLs(int n)
{
    QVariantList out;
    for (int i = 1; i <= n; ++i)
        out << QUrl::fromLocalFile(QStringLiteral("/media/dit/A00%1").arg(i));
    return out;
}

// The picker over a fake model signed in as u1, with the test's synchroniser.
class ProjectPickerViewTest : public ::testing::Test, protected FakeModelParts {
protected:
    void SetUp() override
    {
        // Set before the model is made, so that anything it stores under the user's data folder
        // lands in the test's temporary one.
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        makeModel(R"({"id":"u1","email":"ann@example.com","name":"Ann"})");
        model->setProjectSync(&sync);
        h = std::make_unique<QmlHarness>(model.get());
    }
    void TearDown() override
    {
        // The harness was given a plain pointer to the model, so it goes first.
        h.reset();
        qunsetenv("XDG_DATA_HOME");
    }
    QQuickItem *openPicker(const QVariantMap &request)
    {
        // The request goes in twice: the view gets it as a property, and the model holds it as the
        // open picker, which is what closing clears and pickerOpen() reads.
        model->projects()->setProjectPickerValue(request);
        QQuickItem *view = h->loadComponent(QStringLiteral("projects/ProjectPickerView.qml"), {{"request", request}});
        EXPECT_NE(view, nullptr);
        return view;
    }
    // QML writes null as a null variant, the model's "no request".
    bool pickerOpen() const { return model->projects()->projectPicker().has_value(); }
    int highlighted() const { return h->find("projectPickerView")->property("highlighted").toInt(); }
    int rowCount() const { return h->find("projectPickerView")->property("rows").toList().size(); }
    static QString spoken(QObject *item)
    {
        // Accessible is an attached property, so its name has to be resolved in the item's own QML
        // context, where the import is known.
        return QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read().toString();
    }

    FakeProjectSync sync;
    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(ProjectPickerViewTest, TypingANewNameAndReturnCreatesItWithTheCards)
{
    model->setProjects({summary("Alpha", 3), summary("beta")});
    const QVariantList cards = cardURLs(6);
    openPicker({{"cards", cards}, {"switching", false}});
    EXPECT_EQ(h->text("eyebrowZh"), "拷到哪个项目");
    QQuickItem *strip = h->item("pickerCards");
    // Six cards show as four capsules and "+2". The capsules are counted by object name among the
    // strip's direct children, so other children don't add to the count.
    int capsules = 0;
    for (QQuickItem *c : strip->childItems())
        capsules += c->objectName() == "pickerCardCapsule";
    EXPECT_EQ(capsules, 4);
    EXPECT_EQ(h->text("pickerMoreCards"), "+2");
    EXPECT_EQ(h->find("projectNameField")->property("placeholderText").toString(), "新项目名，或搜索");

    h->type("x");
    // x occurs in neither project's name, so the create row is the one row left, and Return takes
    // it.
    EXPECT_SOON(rowCount() == 1);
    EXPECT_EQ(h->text("pickerRowTitle"), "新建「x」");
    EXPECT_EQ(h->text("pickerKeyHint"), QString("↑↓ 选择") + QChar(0x3000) + "⏎ 确定");
    EXPECT_EQ(h->item("pickerList")->height(), 72);
    EXPECT_SOON(h->item("pickerCard")->opacity() == 1);
    h->saveScreen("picker-create-x");

    h->key(Qt::Key_Return);
    ASSERT_EQ(model->chosen.size(), 1);
    EXPECT_EQ(model->chosen[0].first, "x");
    EXPECT_EQ(model->chosen[0].second, cards);
    EXPECT_FALSE(pickerOpen());
}

TEST_F(ProjectPickerViewTest, ArrowsWrapTypingResetsAndTheListStopsGrowingAt308)
{
    model->setProjects({summary("Alpha"), summary("Bravo"), summary("Charlie")});
    openPicker({{"cards", QVariantList{}}, {"switching", true}});
    EXPECT_EQ(h->text("eyebrowZh"), "换个项目");
    EXPECT_FALSE(h->item("pickerCards")->isVisible());
    ASSERT_EQ(rowCount(), 3);
    // The three rows have indexes 0 to 2 and the highlight starts at 0: two steps down reach the
    // end, the third wraps to the start.
    h->key(Qt::Key_Down);
    h->key(Qt::Key_Down);
    EXPECT_EQ(highlighted(), 2);
    h->key(Qt::Key_Down);
    EXPECT_EQ(highlighted(), 0);
    h->key(Qt::Key_Up);
    EXPECT_EQ(highlighted(), 2);
    h->type("a");
    EXPECT_EQ(highlighted(), 0);

    QVariantList ten;
    for (int i = 0; i < 10; ++i)
        ten << summary(QStringLiteral("Day %1").arg(i));
    model->setProjects(ten);
    h->key(Qt::Key_Backspace);
    EXPECT_SOON(rowCount() == 10);
    EXPECT_EQ(h->item("pickerList")->height(), 308);
    // From 0 the first step wraps to 9 and the other eight climb to 1.
    for (int i = 0; i < 9; ++i)
        h->key(Qt::Key_Up);   // wraps to the end, then climbs: the highlight stays in view
    EXPECT_EQ(highlighted(), 1);
    h->key(Qt::Key_Down);
    h->key(Qt::Key_Up);
    h->key(Qt::Key_Up);
    EXPECT_EQ(highlighted(), 0);
    h->key(Qt::Key_Up);
    EXPECT_EQ(highlighted(), 9);
    auto *list = h->item("pickerList");
    EXPECT_SOON(list->property("contentY").toReal() > 100);
}

TEST_F(ProjectPickerViewTest, EscAndABackdropClickClose)
{
    const QVariantMap request{{"cards", QVariantList{}}, {"switching", false}};
    openPicker(request);
    h->key(Qt::Key_Escape);
    EXPECT_FALSE(pickerOpen());

    openPicker(request);
    // Near the corner, since a click in the middle of the backdrop could land on the card instead.
    h->click(h->item("pickerBackdrop"), Qt::LeftButton, QPointF(20, 20));
    EXPECT_FALSE(pickerOpen());
    EXPECT_TRUE(model->chosen.isEmpty());
}

TEST_F(ProjectPickerViewTest, WithoutProjectsItAsksForANameAndReturnDoesNothing)
{
    openPicker({{"cards", cardURLs(1)}, {"switching", false}});
    EXPECT_EQ(h->find("projectNameField")->property("placeholderText").toString(), "给项目起个名字");
    EXPECT_EQ(h->text("pickerEmptyText"), "输入名字后按回车");
    EXPECT_FALSE(h->item("pickerMoreCards")->isVisible());
    EXPECT_SOON(h->item("pickerCard")->opacity() == 1);
    h->saveScreen("picker-empty");
    h->key(Qt::Key_Return);
    // An empty field and no rows leave Return nothing to choose, and the picker stays open rather
    // than closing with no project.
    EXPECT_TRUE(model->chosen.isEmpty());
    EXPECT_TRUE(pickerOpen());

    model->setProjects({summary("Alpha")});
    h->type("zz");
    EXPECT_SOON(rowCount() == 1);   // the create row
    EXPECT_EQ(h->find("projectNameField")->property("placeholderText").toString(), "新项目名，或搜索");
}

TEST_F(ProjectPickerViewTest, ProjectRowsShowTheirCopiesDrivesAndSharing)
{
    QVariantMap cloudOnly = summary("Night");
    // The copy is known only from the cloud record, whose start is in milliseconds since the
    // epoch: 10:00 UTC on 7 March 2026.
    cloudOnly["cloud"] = QVariantList{QVariantMap{{"id", "c1"}, {"startedAt", qint64(1772877600000)}}};
    model->setProjects({cloudOnly});
    // Carries the same name as the summary, which is how the drives and the sharing find their
    // row.
    model->setProjectBook({QVariantMap{{"id", "P1"}, {"name", "Night"}, {"role", "owner"}, {"shared", true},
                                       {"members", QVariantList{}},
                                       {"invite", QVariantMap{{"code", "ABCDE-FGHJK"}, {"expiresAt", "2026-03-20T00:00:00Z"}}},
                                       {"settings", QVariantMap{{"drives", QVariantList{
                                           QVariantMap{{"volume", "RAID-A"}, {"folder", ""}}, QVariantMap{{"volume", "SSD2"}, {"folder", ""}},
                                           QVariantMap{{"volume", "T7"}, {"folder", ""}}, QVariantMap{{"volume", "X9"}, {"folder", ""}},
                                           QVariantMap{{"volume", "Z"}, {"folder", ""}}}}}}}});
    openPicker({{"cards", QVariantList{}}, {"switching", false}});
    const QString detail = h->text("pickerRowDetail");
    // The date between the two ends isn't compared: this test pins neither locale nor time zone.
    EXPECT_TRUE(detail.startsWith(QString("1 张卡") + QChar(0x3000))) << detail.toStdString();
    EXPECT_TRUE(detail.endsWith(QString(QChar(0x3000)) + "RAID-A · SSD2 · T7")) << detail.toStdString();
    // With no members listed the number on the badge has a floor of 1, while the spoken name gives
    // the list's length, 0.
    EXPECT_EQ(h->text("sharedBadgeCount"), "1");
    EXPECT_EQ(spoken(h->item("sharedBadge")), "共享，0 人");

    // The book is replaced under the open view, so the badge has to follow the model: three
    // members now, their names joined by 、 in the tip.
    model->setProjectBook({QVariantMap{{"id", "P1"}, {"name", "Night"}, {"role", "owner"}, {"shared", true},
                                       {"members", QVariantList{QVariantMap{{"id", "u1"}, {"name", "Ann"}, {"role", "owner"}},
                                                                QVariantMap{{"id", "u2"}, {"name", "Bo"}, {"role", "member"}},
                                                                QVariantMap{{"id", "u3"}, {"name", "Cy"}, {"role", "member"}}}}}});
    EXPECT_SOON(h->text("sharedBadgeCount") == "3");
    EXPECT_EQ(h->item("sharedBadge")->property("tip").toString(), "Ann、Bo、Cy");
    EXPECT_EQ(spoken(h->item("sharedBadge")), "共享，3 人");
}

TEST_F(ProjectPickerViewTest, JoinPaneLooksUpJoinsAndChoosesTheProject)
{
    model->setProjects({summary("Alpha")});
    const QVariantList cards = cardURLs(2);
    openPicker({{"cards", cards}, {"switching", false}});
    h->type("al");
    h->click("joinByCodeButton");
    ASSERT_SOON(h->find("joinProjectPane"));
    EXPECT_EQ(h->text("joinHint"), "向项目里的人要一个邀请码");
    EXPECT_FALSE(h->item("joinButton")->isEnabled());
    // The focused, empty field shows its prompt in faint chalk.
    EXPECT_SOON(h->item("codeField")->hasActiveFocus());
    QQuickItem *prompt = h->item("codePrompt");
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->property("text").toString(), "XXXXX-XXXXX");
    // A visible prompt could still be laid out with no width; this shows that its text takes up
    // room.
    EXPECT_GT(prompt->property("contentWidth").toDouble(), 60);
    EXPECT_TRUE(settle(h->window(), 400));   // the panes have crossed over
    EXPECT_TRUE(prompt->isVisible());
    h->saveScreen(QStringLiteral("picker-join-empty"));

    h->type("abcde fghjk");
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_EQ(h->text("codeField"), "ABCDE-FGHJK");
    // Eleven keystrokes, one lookup: until the last letter the code is short of ten characters.
    // The spinner runs until the test answers.
    ASSERT_EQ(sync.callsOf("preview").size(), 1);
    EXPECT_TRUE(h->item("joinSpinner")->isVisible());
    FakeProjectSync::finish(sync.calls.last(), QVariantMap{{"projectName", "Night Shoot"}, {"ownerName", "Ann"}, {"memberCount", 2}});
    EXPECT_SOON(h->item("joinButton")->isEnabled());
    EXPECT_EQ(h->text("previewName"), "Night Shoot");
    EXPECT_EQ(h->text("previewOwner"), "Ann 创建 · 2 人");
    EXPECT_TRUE(settle(h->window(), 250));
    h->saveScreen("join-preview");

    h->key(Qt::Key_Return);
    h->key(Qt::Key_Return);   // while joining: nothing more
    ASSERT_EQ(sync.callsOf("join").size(), 1);
    EXPECT_EQ(sync.callsOf("join")[0].args, QStringList{"ABCDE-FGHJK"});
    FakeProjectSync::fail(sync.callsOf("join")[0], "邀请码已失效");
    EXPECT_SOON(h->text("joinError") == "邀请码已失效");
    EXPECT_LE(colorDistance(h->color("joinError"), kBad), 1);
    EXPECT_FALSE(h->item("joinButton")->isEnabled());
    EXPECT_SOON(!h->item("previewCard")->isVisible());

    // The same code again, by way of one edit: Backspace makes it incomplete and K completes it,
    // which starts the lookup answered next.
    h->key(Qt::Key_Backspace);
    h->type("K");
    FakeProjectSync::finish(sync.calls.last(), QVariantMap{{"projectName", "Night Shoot"}, {"ownerName", "Ann"}, {"memberCount", 2}});
    EXPECT_SOON(h->item("joinButton")->isEnabled());
    h->click("joinButton");
    FakeProjectSync::finish(sync.callsOf("join").last(), QStringLiteral("Night Shoot"));
    ASSERT_SOON(model->chosen.size() == 1);
    EXPECT_EQ(model->chosen[0].first, "Night Shoot");
    EXPECT_EQ(model->chosen[0].second, cards);
    EXPECT_FALSE(pickerOpen());
}

TEST_F(ProjectPickerViewTest, EscInTheJoinPaneGoesBackWithTheQueryKept)
{
    model->setProjects({summary("Alpha")});
    const QVariantMap request{{"cards", QVariantList{}}, {"switching", false}};
    openPicker(request);
    h->type("alp");
    h->click("joinByCodeButton");
    ASSERT_SOON(h->find("joinProjectPane"));
    h->type("ABCDEFGHJK");
    FakeProjectSync::finish(sync.calls.last(), QVariantMap{{"projectName", "N"}, {"ownerName", "A"}, {"memberCount", 1}});
    EXPECT_SOON(h->item("joinButton")->isEnabled());
    h->click("joinButton");
    // The join is still unanswered, and Esc leaves just the join pane: the request stays and the
    // name field has its "alp" again.
    h->key(Qt::Key_Escape);
    EXPECT_TRUE(pickerOpen());
    EXPECT_SOON(h->item("pickPane")->isVisible());
    EXPECT_EQ(h->text("projectNameField"), "alp");

    // The picker moved on to another request: the late join chooses nothing.
    model->projects()->setProjectPickerValue(QVariantMap{{"cards", cardURLs(1)}, {"switching", false}});
    FakeProjectSync::finish(sync.callsOf("join").last(), QStringLiteral("N"));
    QTest::qWait(50);   // stays: the late join must choose nothing, which only time can show
    EXPECT_TRUE(model->chosen.isEmpty());
}

// Into the join pane and back out: the panes cross-fade over 0.2 s on an ease-out and the card's
// height eases from one pane's height to the other's with them; nothing jumps, and the pane that
// leaves is gone once it has faded.
TEST_F(ProjectPickerViewTest, SwitchingPanesCrossFadesAndEasesTheCardsHeight)
{
    model->setProjects({summary("Alpha"), summary("Bravo"), summary("Charlie")});
    // With reduced motion there might be no fade to measure, so that setting is turned off here.
    h->app().setReduceMotion(false);
    openPicker({{"cards", cardURLs(2)}, {"switching", false}});
    QQuickItem *card = h->item("pickerCard");
    QQuickItem *pick = h->item("pickPane");
    // Waits for the card's own entrance to end; otherwise the height taken as the starting point
    // could still be moving.
    ASSERT_SOON(card->opacity() == 1 && card->scale() == 1);
    const qreal pickHeight = card->height();

    AnimationClock clock;   // from here on a frame comes when the test asks for it
    // Looked up at each use because the join pane comes and goes, while the pick pane stays and is
    // just hidden, which keeps the pick pointer good for both rounds.
    const auto joinLayer = [&] { return h->item("joinPaneLayer"); };
    const struct {
        const char *button;
        bool joining;
    } switches[] = {{"joinByCodeButton", true}, {"joinBackButton", false}};
    for (const auto &s : switches) {
        SCOPED_TRACE(s.button);
        const qreal from = card->height();
        h->click(s.button);
        ASSERT_NE(h->find("joinProjectPane"), nullptr);   // entering or leaving, it is there now
        // On the way in the card ends 52 higher than the pane inside it; on the way out it returns
        // to the height measured at first.
        const qreal to = s.joining ? h->item("joinProjectPane")->implicitHeight() + 52 : pickHeight;
        // The midway checks need room: with nearly equal heights, being more than 2 from one and
        // more than 1 from the other would prove little.
        ASSERT_GT(std::abs(to - from), 20);
        QQuickItem *leaving = s.joining ? pick : joinLayer();
        QQuickItem *arriving = s.joining ? joinLayer() : pick;
        // The clock hasn't been stepped since the click, so the height must not have moved; a jump
        // would show here.
        EXPECT_NEAR(card->height(), from, 0.5);

        // Each reading is of a drawn frame: layout is brought up to date before drawing.
        clock.step(100);
        h->saveScreen(QStringLiteral("picker-panes-midway-%1").arg(s.joining ? "in" : "out"));
        // Halfway through, at 100 of 200 ms, both panes must be partly see-through and still
        // shown; the margins rule out a pane that has already switched.
        for (QQuickItem *pane : {leaving, arriving}) {
            EXPECT_GT(pane->opacity(), 0.02) << pane->objectName().toStdString();
            EXPECT_LT(pane->opacity(), 0.98) << pane->objectName().toStdString();
            EXPECT_TRUE(pane->isVisible()) << pane->objectName().toStdString();
        }
        EXPECT_GT(arriving->opacity(), leaving->opacity());   // ease-out: past half-way at half time
        // The height is under way too: it has left the start, hasn't reached the goal, and is
        // nearer the goal than at first, which rules out a move the wrong way.
        EXPECT_GT(std::abs(card->height() - from), 2);
        EXPECT_GT(std::abs(to - card->height()), 1);
        EXPECT_LT(std::abs(to - card->height()), std::abs(to - from));

        // 100 + 150 = 250 ms, past the end of the 200 ms animation; grab() then draws the frame
        // that the readings are taken from.
        clock.step(150);
        h->grab();
        EXPECT_EQ(arriving->opacity(), 1);
        EXPECT_NEAR(card->height(), to, 0.01);
        // One join pane after the way in, none after the way out: it is removed, not merely
        // hidden.
        EXPECT_EQ(s.joining, h->allItems("joinProjectPane").size() == 1);
        EXPECT_EQ(pick->isVisible(), !s.joining);
    }
    EXPECT_SOON(h->item("projectNameField")->hasActiveFocus());
    h->saveScreen("picker-panes-back");
}

// The real model and synchroniser: Ann's project seeded with an invite, Bo joins it by code.
TEST(ProjectPickerJoin, JoiningByCodeAgainstTheServerMakesTheProjectCurrent)
{
    if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    AccountServer server;
    ASSERT_TRUE(server.start()) << server.why().toStdString();
    // Set before the login and the model are made, so both talk to this server.
    qputenv("ZELK_SERVER", server.base().toString().toUtf8());
    ASSERT_TRUE(server.addUser(QStringLiteral("a@b.c"), QStringLiteral("Ann"), QStringLiteral("password1")));
    ASSERT_TRUE(server.addUser(QStringLiteral("c@b.c"), QStringLiteral("Cy"), QStringLiteral("password1")));
    ASSERT_TRUE(server.addUser(QStringLiteral("b@b.c"), QStringLiteral("Bo"), QStringLiteral("password1")));
    // Chosen here so that the end of the test can tell the seeded project from another of the same
    // name.
    const QUuid id = QUuid::createUuid();
    // Ann owns the project and Cy is in it, so the preview counts 2 and the list after Bo's join
    // counts 3. The invite expires in 2099, far enough off to stay valid.
    ASSERT_TRUE(server.control("POST", QStringLiteral("seed"),
                               {{"projects", QJsonArray{QJsonObject{
                                     {"id", ProjectSync::idText(id)}, {"name", "Night Shoot"}, {"owner", "a@b.c"},
                                     {"members", QJsonArray{"c@b.c"}},
                                     {"invite", QJsonObject{{"code", "ABCDE-FGHJK"}, {"expiresAt", "2099-01-01T00:00:00.000Z"}}}}}}})
                    .isObject());

    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("ZELK.json")));
    AuthStore auth(settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
    bool loggedIn = false;
    // The answer comes later through the event loop, so loggedIn starts false, and a refused login
    // leaves it false until waitFor gives up.
    auth.login(QStringLiteral("b@b.c"), QStringLiteral("password1"), [&](std::optional<AuthError> e) { loggedIn = !e; });
    ASSERT_TRUE(waitFor([&] { return loggedIn; }));
    AppModel model(&auth, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("history"))), &settings);
    model.settings()->setSyncOffloads(false);
    {
        // In a block of its own, so the view is gone before the model and the checks on it below.
        QmlHarness h(&model);
        const QVariantMap request{{"cards", QVariantList{}}, {"switching", false}};
        model.projects()->setProjectPickerValue(request);
        ASSERT_NE(h.loadComponent(QStringLiteral("projects/ProjectPickerView.qml"), {{"request", request}}), nullptr);
        h.click("joinByCodeButton");
        ASSERT_SOON(h.find("joinProjectPane"));

        // Ten letters of the code's alphabet, so the pane takes the code as complete and it is the
        // server that turns it down.
        h.type("zzzzz-zzzzz");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.text("joinError").isEmpty(); }, 10000));
        EXPECT_EQ(h.text("joinError"), "邀请码无效或已过期");
        EXPECT_LE(colorDistance(h.color("joinError"), kBad), 1);
        // The code has ten letters and a hyphen. The hyphen goes along with the sixth letter, so
        // ten presses would do; one more on an empty field changes nothing.
        for (int i = 0; i < 11; ++i)
            h.key(Qt::Key_Backspace);
        h.type("abcde fghjk");
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.item("joinButton")->isEnabled(); }, 10000));
        EXPECT_EQ(h.text("previewName"), "Night Shoot");
        EXPECT_EQ(h.text("previewOwner"), "Ann 创建 · 2 人");
        // The card grows to the join pane as it comes in; until then the button may lie below
        // its edge, where a click lands on the backdrop and closes the picker.
        ASSERT_SOON(h.clickable(h.item("joinButton")));
        EXPECT_TRUE(settle(h.window(), 250));
        h.saveScreen("join-preview-server");
        h.click("joinButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.settings()->projectName() == "Night Shoot"; }, 15000))
            << h.text("joinError").toStdString();
        EXPECT_FALSE(model.projects()->projectPicker().has_value());
    }
    const auto joined = model.projects()->project(QStringLiteral("Night Shoot"));
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->id, id);
    EXPECT_EQ(joined->role, QStringLiteral("member"));
    EXPECT_EQ(joined->members.size(), 3u);
    // The variable outlives the test, so it is removed for those that run after it.
    qunsetenv("ZELK_SERVER");
}

namespace {
// A signed-in user of the test's server with the real model over a folder of their own.
struct SignedIn {
    // The order matters: the settings and the login keep files in dir, and the model uses both.
    // Members are destroyed in reverse, so the model goes first and the folder last.
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath(QStringLiteral("ZELK.json"))};
    AuthStore auth{settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); }};
    std::unique_ptr<AppModel> model;

    bool signIn(const QString &email)
    {
        // Two flags, so that a refused login ends the wait at once instead of running into the 10
        // seconds.
        bool done = false, ok = false;
        auth.login(email, QStringLiteral("password1"), [&](std::optional<AuthError> e) { done = true; ok = !e; });
        if (!waitFor([&] { return done; }, 10000) || !ok)
            return false;
        model = std::make_unique<AppModel>(&auth, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("history"))), &settings);
        return true;
    }
};
} // namespace

// The way a user shares: the owner generates a code on the project page, the code the sheet shows
// is typed into another DIT's join pane, and after the next sync the owner's page counts two.
TEST(ProjectPickerJoin, TheCodeTheShareSheetShowsJoinsTheOwnersProject)
{
    if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    AccountServer server;
    ASSERT_TRUE(server.start()) << server.why().toStdString();
    qputenv("ZELK_SERVER", server.base().toString().toUtf8());
    ASSERT_TRUE(server.addUser(QStringLiteral("a@b.c"), QStringLiteral("Ann"), QStringLiteral("password1")));
    ASSERT_TRUE(server.addUser(QStringLiteral("b@b.c"), QStringLiteral("Bo"), QStringLiteral("password1")));
    SignedIn ann, bo;
    ASSERT_TRUE(ann.signIn(QStringLiteral("a@b.c")));
    ASSERT_TRUE(bo.signIn(QStringLiteral("b@b.c")));
    bo.model->settings()->setSyncOffloads(false);
    // Nothing is seeded on the server here: the project starts in Ann's model and has to reach the
    // server before Bo can join it.
    ASSERT_TRUE(ann.model->projects()->ensureProject(QStringLiteral("Night Shoot")));

    // Outlives the two blocks: read off Ann's screen in the first, typed on Bo's in the second.
    QString code;
    {
        QmlHarness h(ann.model.get());
        ASSERT_NE(h.loadComponent(QStringLiteral("projects/ProjectView.qml"), {{"name", "Night Shoot"}}), nullptr);
        EXPECT_EQ(h.text("shareButton"), "共享");
        h.click("shareButton");
        ASSERT_SOON(h.item("generateCodeButton")->isVisible());
        h.click("generateCodeButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.item("inviteBlock")->isVisible(); }, 10000)) << h.text("shareError").toStdString();
        code = h.text("inviteCode");
        EXPECT_EQ(h.text("shareError"), "");
        EXPECT_TRUE(settle(h.window(), 250));
        h.saveScreen("share-invite-server");
    }
    // The characters leave out I, O, 0 and 1, the ones the join field drops, so a code of this
    // form survives being typed.
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^[A-HJ-NP-Z2-9]{5}-[A-HJ-NP-Z2-9]{5}$")).match(code).hasMatch()) << code.toStdString();

    {
        QmlHarness h(bo.model.get());
        const QVariantMap request{{"cards", QVariantList{}}, {"switching", false}};
        bo.model->projects()->setProjectPickerValue(request);
        ASSERT_NE(h.loadComponent(QStringLiteral("projects/ProjectPickerView.qml"), {{"request", request}}), nullptr);
        h.click("joinByCodeButton");
        ASSERT_SOON(h.find("joinProjectPane"));
        h.type(code);
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.item("joinButton")->isEnabled(); }, 10000)) << h.text("joinError").toStdString();
        EXPECT_EQ(h.text("previewName"), "Night Shoot");
        EXPECT_EQ(h.text("previewOwner"), "Ann 创建 · 1 人");
        ASSERT_SOON(h.clickable(h.item("joinButton")));
        h.click("joinButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return bo.model->settings()->projectName() == "Night Shoot"; }, 15000))
            << h.text("joinError").toStdString();
        EXPECT_FALSE(bo.model->projects()->projectPicker().has_value());
    }

    {
        QmlHarness h(ann.model.get());
        ASSERT_NE(h.loadComponent(QStringLiteral("projects/ProjectView.qml"), {{"name", "Night Shoot"}}), nullptr);
        // Bo joined through the server, so Ann's model learns of it by a sync. The button then
        // turns from the plain share label into the count.
        ann.model->projectSync()->schedule(ann.model->syncHost());
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.text("shareButton") == "2 人"; }, 15000)) << h.text("shareButton").toStdString();
        h.click("shareButton");
        ASSERT_SOON(h.item("memberBlock")->isVisible());
        ASSERT_SOON(h.visibleItems("memberName").size() == 2);
        EXPECT_EQ(h.visibleItems("memberName")[0]->property("text").toString(), "Ann");
        EXPECT_EQ(h.visibleItems("memberName")[1]->property("text").toString(), "Bo");
        EXPECT_TRUE(settle(h.window(), 250));
        h.saveScreen("share-two-members-server");
    }
    qunsetenv("ZELK_SERVER");
}

// A card is named by its label, wherever it is mounted; a folder that is no volume's root by its
// own name.
TEST_F(ProjectPickerViewTest, CardsAreNamedByTheirLabel)
{
    // The folder name h1-A001 differs from the label A001, so the result shows which of the two
    // was used. /home/dit/B002 matches no volume and falls back to its last path part.
    model->setVolumes({QVariantMap{{"url", QUrl::fromLocalFile("/media/dit/h1-A001")}, {"path", "/media/dit/h1-A001"},
                                   {"name", "A001"}, {"total", qint64(64'000'000'000)}, {"free", qint64(1'000'000)},
                                   {"cardLike", true}, {"answering", true}}});
    model->setProjects({summary("Alpha")});
    openPicker({{"cards", QVariantList{QUrl::fromLocalFile("/media/dit/h1-A001"), QUrl::fromLocalFile("/home/dit/B002")}},
                {"switching", false}});
    EXPECT_SOON(spoken(h->item("pickerCards")) == QStringLiteral("A001，B002"));
}
