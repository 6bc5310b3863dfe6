#include "Onboarding.h"
#include "QmlHarness.h"
#include "AnimationClock.h"
#include "QtTestValues.h"
#include "platform/SettingsStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The settings file of the test: XDG_CONFIG_HOME in a fresh folder for as long as it lives.
class ConfigHome {
public:
    ConfigHome() : m_old(qgetenv("XDG_CONFIG_HOME")), m_had(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    }
    ~ConfigHome()
    {
        if (m_had)
            qputenv("XDG_CONFIG_HOME", m_old);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
    bool m_had;
};

// What the settings file of the harness's model says of the guide, read afresh.
std::optional<bool> doneIn(const QmlHarness &h)
{
    return SettingsStore(h.settingsPath()).boolValue(QStringLiteral("onboardingDone"));
}

class EnvScope {
public:
    EnvScope(const char *name, std::optional<QByteArray> value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    ~EnvScope() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }

private:
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

// Every moving part of a scene has reached its after pose.
bool settled(QQuickItem *item)
{
    if (item->property("still").isValid() && item->property("value").toDouble() < 1)
        return false;
    const QList<QQuickItem *> children = item->childItems();
    return std::all_of(children.begin(), children.end(), settled);
}

QQuickItem *loadOnboarding(QmlHarness &h)
{
    QQuickItem *view = h.loadComponent(QStringLiteral("qml/onboarding/OnboardingView.qml"),
                                       {{"width", QmlHarness::kWidth}, {"height", QmlHarness::kHeight}});
    if (view) {
        EXPECT_SOON(h.item(QStringLiteral("onboardingCard"))->opacity() == 1);
    }
    return view;
}

} // namespace

TEST(Onboarding, IsForcedOnlyByExactlyOne)
{
    ConfigHome home;
    SettingsStore settings(SettingsStore::defaultPath());
    ASSERT_TRUE(settings.setBool(QStringLiteral("onboardingDone"), true));
    const struct { std::optional<QByteArray> value; bool forced; } cases[] = {
        {"1", true}, {"yes", false}, {"01", false}, {" 1", false}, {"", false}, {std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)").toStdString());
        EnvScope env("ZELK_ONBOARDING", c.value);
        Onboarding onboarding;
        EXPECT_EQ(Onboarding::forced(), c.forced);
        EXPECT_EQ(onboarding.due(), c.forced);
    }
    EnvScope unset("ZELK_ONBOARDING", std::nullopt);
    ASSERT_TRUE(settings.remove(QStringLiteral("onboardingDone")));
    EXPECT_TRUE(Onboarding().due());
}

TEST(OnboardingView, WalksFourStepsAndFinishesOnceAfterTheFade)
{
    ConfigHome home;
    QmlHarness h;
    QQuickItem *view = loadOnboarding(h);
    ASSERT_NE(view, nullptr);
    QSignalSpy done(view, SIGNAL(done()));
    EXPECT_EQ(h.text(QStringLiteral("onboardingCounter")), QStringLiteral("01 / 04"));
    EXPECT_EQ(h.text(QStringLiteral("onboardingTitle")), QStringLiteral("插卡"));
    EXPECT_EQ(h.text(QStringLiteral("onboardingLine")), QStringLiteral("插上的卡会出现在首页"));
    EXPECT_EQ(h.text(QStringLiteral("onboardingNext")), QStringLiteral("下一步"));
    EXPECT_SOON(settled(h.item(QStringLiteral("onboardingScene"))));
    h.saveScreen(QStringLiteral("onboarding-01"));

    for (int i = 0; i < 3; ++i)
        h.key(Qt::Key_Return);
    EXPECT_EQ(h.text(QStringLiteral("onboardingCounter")), QStringLiteral("04 / 04"));
    EXPECT_EQ(h.text(QStringLiteral("onboardingTitle")), QStringLiteral("报告和代理"));
    EXPECT_EQ(h.text(QStringLiteral("onboardingNext")), QStringLiteral("开始用"));
    EXPECT_SOON(h.item(QStringLiteral("onboardingScene"))->property("step").toInt() == 3 &&
                h.item(QStringLiteral("onboardingScene"))->opacity() == 1 && settled(h.item(QStringLiteral("onboardingScene"))));
    h.saveScreen(QStringLiteral("onboarding-04"));
    EXPECT_EQ(doneIn(h), std::nullopt);

    h.key(Qt::Key_Return);
    EXPECT_EQ(doneIn(h), std::optional<bool>(true));
    // Not at once: the fade comes first (a slow machine may already be past it).
    EXPECT_TRUE(done.count() == 0 ? view->property("presence").toReal() > 0 : done.count() == 1);
    EXPECT_SOON(done.count() == 1);
    EXPECT_EQ(view->property("presence").toReal(), 0.0);   // the fade has run its course
    QTest::qWait(300);   // stays: no second close may follow, which only time can show
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(h.text(QStringLiteral("onboardingCounter")), QStringLiteral("04 / 04"));
}

// Escape closes from any step; Return during the fade neither steps on nor finishes again.
TEST(OnboardingView, SkipsWithEscapeAndClosesOnlyOnce)
{
    ConfigHome home;
    QmlHarness h;
    QQuickItem *view = loadOnboarding(h);
    ASSERT_NE(view, nullptr);
    QSignalSpy done(view, SIGNAL(done()));
    h.key(Qt::Key_Return);
    EXPECT_EQ(h.text(QStringLiteral("onboardingCounter")), QStringLiteral("02 / 04"));

    h.key(Qt::Key_Escape);
    h.key(Qt::Key_Return);
    h.key(Qt::Key_Escape);
    EXPECT_EQ(h.text(QStringLiteral("onboardingCounter")), QStringLiteral("02 / 04"));
    EXPECT_EQ(doneIn(h), std::optional<bool>(true));
    // Closed only once the fade is over (a slow machine may already be there).
    EXPECT_TRUE(done.count() == 0 ? view->property("presence").toReal() > 0 : done.count() == 1);
    EXPECT_SOON(done.count() == 1);
    EXPECT_EQ(view->property("presence").toReal(), 0.0);   // the fade has run its course
    QTest::qWait(300);   // stays: no second close may follow, which only time can show
    EXPECT_EQ(done.count(), 1);
}

// Clicks around the card do nothing; under reduce motion the card fades without scaling.
TEST(OnboardingView, IgnoresTheBackdropAndNeverScalesUnderReduceMotion)
{
    ConfigHome home;
    QmlHarness h;
    QQuickItem *view = loadOnboarding(h);
    ASSERT_NE(view, nullptr);
    QSignalSpy done(view, SIGNAL(done()));
    QQuickItem *card = h.item(QStringLiteral("onboardingCard"));
    EXPECT_EQ(card->scale(), 1);

    h.click(h.item(QStringLiteral("onboardingBackdrop")), Qt::LeftButton, QPointF(30, 30));
    QTest::qWait(300);   // stays: the click must neither step on nor close, which only time can show
    EXPECT_EQ(h.text(QStringLiteral("onboardingCounter")), QStringLiteral("01 / 04"));
    EXPECT_EQ(done.count(), 0);
    EXPECT_EQ(doneIn(h), std::nullopt);

    h.click(QStringLiteral("onboardingSkip"));
    EXPECT_SOON(card->opacity() < 1);
    EXPECT_EQ(card->scale(), 1);
    EXPECT_SOON(done.count() == 1);

    // With motion the card grows in from 0.94 and shrinks back as it goes.
    h.app().setReduceMotion(false);
    view = loadOnboarding(h);
    ASSERT_NE(view, nullptr);
    card = h.item(QStringLiteral("onboardingCard"));
    EXPECT_EQ(card->scale(), 1);
    h.key(Qt::Key_Return);
    EXPECT_SOON(h.item(QStringLiteral("onboardingScene"))->property("step").toInt() == 1);
    QSignalSpy closed(view, SIGNAL(done()));
    h.key(Qt::Key_Escape);
    EXPECT_SOON(card->scale() < 0.99);
    EXPECT_SOON(closed.count() == 1);
}

// A step change, frame by frame: with motion the new scene slides in from 30 to the right, the
// words fade in and the step's dot grows, all on the step's spring, which sets off from rest
// (each moves more in its second frame than in its first) and rests by 0.7 s, with the old
// scene gone; under reduce motion the scene only fades, on an ease-out that is over by 0.2 s.
TEST(OnboardingView, StepsChangeOnTheStepsSpringOrFadeUnderReduceMotion)
{
    for (const bool motion : {true, false}) {
        SCOPED_TRACE(motion ? "motion" : "reduce motion");
        ConfigHome home;
        QmlHarness h;
        h.setMotion(motion);
        ASSERT_NE(loadOnboarding(h), nullptr);
        QQuickItem *texts = h.item(QStringLiteral("onboardingTexts"));
        QQuickItem *dot = h.item(QStringLiteral("onboardingDot1"));
        AnimationClock clock;
        h.key(Qt::Key_Return);
        QQuickItem *scene = h.item(QStringLiteral("onboardingScene"));
        ASSERT_EQ(scene->property("step").toInt(), 1);
        EXPECT_EQ(scene->x(), motion ? 30 : 0);
        EXPECT_EQ(scene->opacity(), 0);
        // How far each part has come, 0 to 1.
        const auto progress = [&] {
            return std::array<qreal, 4>{1 - scene->x() / 30, scene->opacity(), texts->opacity(), (dot->width() - 6) / 16};
        };
        std::vector<std::array<qreal, 4>> frames{progress()};
        for (int i = 0; i < 2; ++i) {
            clock.step(16);
            frames.push_back(progress());
        }
        for (size_t part = motion ? 0 : 1; part < 4; ++part) {
            SCOPED_TRACE(part);
            const qreal first = frames[1][part] - frames[0][part], second = frames[2][part] - frames[1][part];
            EXPECT_GT(first, 0);
            if (motion)
                EXPECT_LT(first, second);   // from rest, like a spring
            else
                EXPECT_GT(first, second);   // an ease-out
        }
        if (motion)
            h.saveScreen(QStringLiteral("onboarding-step-sliding"));
        clock.step(motion ? 668 : 176);
        for (const qreal p : progress())
            EXPECT_NEAR(p, 1, motion ? 0.01 : 1e-9);
        EXPECT_EQ(h.allItems(QStringLiteral("onboardingScene")).size(), 1);
        EXPECT_EQ(dot->width(), 22);
    }
}

TEST(OnboardingScene, ShowsTheReportForEveryStepPastTheThird)
{
    QmlHarness h;
    for (const int step : {3, 7, -1}) {
        SCOPED_TRACE(step);
        ASSERT_NE(h.loadComponent(QStringLiteral("qml/onboarding/OnboardingScene.qml"), {{"step", step}}), nullptr);
        EXPECT_EQ(h.text(QStringLiteral("reportHeading")), QStringLiteral("REPORT"));
    }
}

// Under reduce motion the scene goes at once, the film stands still and the checks still
// come in one after another.
TEST(OnboardingScene, StartsAtOnceUnderReduceMotionAndStaggersItsParts)
{
    QmlHarness h;
    QQuickItem *scene = h.loadComponent(QStringLiteral("qml/onboarding/OnboardingScene.qml"), {{"step", 3}});
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(scene->property("go").toBool());
    EXPECT_FALSE(h.find(QStringLiteral("filmStrip"))->property("running").toBool());
    EXPECT_FALSE(h.find(QStringLiteral("filmClock"))->property("running").toBool());

    h.loadComponent(QStringLiteral("qml/onboarding/OnboardingScene.qml"), {{"step", 2}});
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(h.find(QStringLiteral("verifyCheck%1").arg(i))->property("delay").toDouble(), 0.3 + 0.32 * i, 1e-9) << i;

    h.loadComponent(QStringLiteral("qml/onboarding/OnboardingScene.qml"), {{"step", 1}});
    const auto delay = [&](const char *name) { return h.find(QString::fromLatin1(name))->property("delay").toDouble(); };
    EXPECT_NEAR(delay("wire1") - delay("wire0"), 0.15, 1e-9);
    EXPECT_NEAR(delay("driveCheck1") - delay("driveCheck0"), 0.2, 1e-9);

    h.app().setReduceMotion(false);
    scene = h.loadComponent(QStringLiteral("qml/onboarding/OnboardingScene.qml"), {{"step", 3}});
    EXPECT_FALSE(scene->property("go").toBool());
    EXPECT_SOON(h.find(QStringLiteral("filmClock"))->property("running").toBool());
}

TEST(FilmStrip, RunsFortyPerSecondOverSixFramesOfFourColours)
{
    QmlHarness h;
    QQuickItem *strip = h.loadComponent(QStringLiteral("qml/onboarding/FilmStrip.qml"), {{"width", 120}, {"height", 190}});
    ASSERT_NE(strip, nullptr);
    const struct { double t, shift; } cases[] = {{0, 0}, {1.5, 60}, {2, 18}, {3.1, 0}};
    for (const auto &c : cases) {
        QVariant shift;
        QMetaObject::invokeMethod(strip, "shiftAt", Q_RETURN_ARG(QVariant, shift), Q_ARG(QVariant, c.t));
        EXPECT_NEAR(shift.toDouble(), c.shift, 1e-9) << c.t;
    }
    QColor amber = QColor::fromRgbF(1, 0.7, 0.1), chalk = QColor::fromRgbF(0.95, 0.937, 0.9);
    amber.setAlphaF(0.55);
    chalk.setAlphaF(0.35);
    EXPECT_EQ(h.color(QStringLiteral("filmFrame0"), "pictureColor"), amber);
    EXPECT_EQ(h.color(QStringLiteral("filmFrame4"), "pictureColor"), amber);
    EXPECT_EQ(h.color(QStringLiteral("filmFrame5"), "pictureColor"), chalk);
}

// Each scene in its after pose, on the card's ground at the card's width.
TEST(OnboardingScene, SavesEachSceneInItsAfterPose)
{
    QmlHarness h;
    const char *names[] = {"insert", "twoCopies", "verify", "deliver"};
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        QQuickItem *page = h.loadPage(QByteArray(R"QML(
import QtQuick
import "qml/components"
import "qml/onboarding"
Rectangle {
    width: 480; height: 300; color: Theme.surface
    OnboardingScene { objectName: "scene"; x: 40; y: 40; width: 400; height: 220; step: )QML") + QByteArray::number(step) + " } }\n");
        ASSERT_NE(page, nullptr);
        QQuickItem *scene = h.item(QStringLiteral("scene"));
        EXPECT_NE(h.item(scene, QString::fromLatin1(names[step])), nullptr);
        EXPECT_SOON(settled(scene));
        h.saveScreen(QStringLiteral("onboarding-scene-%1").arg(QString::fromLatin1(names[step])));
    }
}
