/*
 * Drives a StartupSequencer through its opening, sign-in and sign-out on a clock that the tests
 * move by hand, and checks at which second its outputs first change. Rig ties the parts together:
 * it gives the sequencer a FakeClock and a RecordingServices, shows it, and notes phase, greeting
 * state and flags in a Timeline at each stateChanged. A test then moves the clock on and compares
 * the noted times with sums of waits counted from the first show. Other tests call the static
 * rules directly or build a bare sequencer to choose its inputs themselves.
 */
#include "RootRules.h"
#include "StartupSequencer.h"

#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// Time moves only when the test says so; due steps run in order, same-time steps as queued.
class FakeClock : public SequencerClock {
public:
    // The due time counts from m_now, which inside advanceTo is the running step's own time. So a
    // chain of waits adds up however far one call moves: 0.4 and then 0.8 fall at 0.4 and 1.2 even
    // within a single advanceTo(20).
    void after(double seconds, QObject *context, std::function<void()> then) override
    {
        m_due.emplace(m_now + seconds, Step{context, std::move(then)});
    }
    void advanceTo(double t)
    {
        // Steps queued by a running step join this same loop if they are due by t. The 1e-9 lets
        // in a step whose time, a sum of floating-point waits, comes out a hair above t.
        while (!m_due.empty() && m_due.begin()->first <= t + 1e-9) {
            // Taken out of the map before it runs, because the step may queue others and must not
            // be found due a second time.
            auto step = m_due.extract(m_due.begin());
            m_now = step.key();
            // The QPointer turns null once its object is destroyed; such a step is dropped without
            // a call.
            if (step.mapped().context)
                step.mapped().then();
        }
        // Ends at t even when the last step was earlier, so that the next wait counts from t.
        m_now = t;
    }
    double now() const { return m_now; }

private:
    struct Step {
        QPointer<QObject> context;
        std::function<void()> then;
    };
    double m_now = 0;
    // A multimap keeps entries of equal key in the order they were inserted, which gives same-time
    // steps their queue order.
    std::multimap<double, Step> m_due;
};

// Writes each request with its argument into one list, so a test compares which calls came and in
// what order at once.
class RecordingServices : public StartupServices {
public:
    void refreshAccount(bool force) override { calls << (force ? "refresh(true)" : "refresh(false)"); }
    // With holdChecks, a check answers only when the test calls answer().
    void refreshAccountThen(bool force, std::function<void()> answered) override
    {
        refreshAccount(force);
        // Without holdChecks the answer runs inside the call, so whatever waits for it is logged
        // before the caller's next request.
        if (holdChecks)
            pending.push_back(std::move(answered));
        else
            answered();
    }
    void answer()
    {
        // pending is emptied before the first answer runs: an answer that asks for another check
        // adds to the new list, not to the one being walked.
        for (auto &answered : std::exchange(pending, {}))
            answered();
    }
    bool holdChecks = false;
    std::vector<std::function<void()>> pending;
    void checkForUpdate() override { calls << "update"; }
    void scheduleProjectSync() override { calls << "project"; }
    void scheduleCloudSync(int trigger) override { calls << QStringLiteral("cloud(%1)").arg(trigger); }
    QStringList calls;
};

// Sets a variable, or clears it for null, until the block ends, and then leaves it unset whatever
// it held before. Only the pointer to the name is kept, so the name must outlive the scope, as a
// literal does.
class EnvScope {
public:
    EnvScope(const char *name, const char *value) : m_name(name)
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~EnvScope() { qunsetenv(m_name); }

private:
    const char *m_name;
};

// When each output first took each value, by the fake clock.
struct Timeline {
    std::map<QString, double> first;
    // emplace leaves an existing entry alone, so a value that comes back later keeps its first
    // time.
    void note(const QString &what, double at) { first.emplace(what, at); }
    double at(const QString &what) const
    {
        auto it = first.find(what);
        // -1 stands for an output that was not seen; the fake clock starts at 0 and is only moved
        // forward here, so no noted time can equal it.
        return it == first.end() ? -1 : it->second;
    }
};

// clock and services are declared before seq and so outlive it, as seq holds pointers to both.
struct Rig {
    FakeClock clock;
    RecordingServices services;
    StartupSequencer seq;
    Timeline seen;
    Rig(bool inside, const char *slow = nullptr)
    {
        // The variable is set only while this constructor runs, after seq has been built, so the
        // slow factor has to be read during the calls below; later waits use it with the variable
        // gone.
        EnvScope env("ZELK_INTRO_SLOW", slow);
        seq.setClock(&clock);
        seq.setServices(&services);
        // Hour 9 and the two-character name make the greeting 早上好，小林, six characters, on which the
        // landing times in the tests rest.
        seq.setHourSource([] { return 9; });
        seq.setProperty("accountName", QStringLiteral("小林"));
        seq.setProperty("onboardingDone", true);
        seq.setInside(inside);
        // Connected before firstShow so that states passed through during it are noted; the
        // record() after it takes in the state at time 0 even if no signal came.
        QObject::connect(&seq, &StartupSequencer::stateChanged, [this] { record(); });
        seq.firstShow();
        record();
    }
    void record()
    {
        const double t = clock.now();
        seen.note(QStringLiteral("phase%1").arg(seq.phase()), t);
        seen.note(QStringLiteral("greet%1").arg(seq.greet()), t);
        if (seq.entered())
            seen.note("entered", t);
        if (seq.contentIn())
            seen.note("contentIn", t);
        if (seq.gateHello())
            seen.note("gateHello", t);
    }
};

#define EXPECT_AT(rig, what, seconds) EXPECT_NEAR((rig).seen.at(what), seconds, 1e-6) << what

} // namespace

TEST(StartupSequencer, SlowFactorIsAWholeNonNegativeFiniteNumberElseOne)
{
    struct Case {
        std::optional<QString> value;
        double factor;
    };
    // The whole text has to be the number, so a leading space or a trailing x falls back to 1.
    // QString's own conversion accepts inf and nan, so these need a refusal beyond a failed parse.
    const Case cases[] = {
        {QStringLiteral("2"), 2},      {QStringLiteral("0"), 0},     {QStringLiteral("0.5"), 0.5},
        {QStringLiteral("abc"), 1},    {QStringLiteral(" 2"), 1},    {QStringLiteral("2x"), 1},
        {QStringLiteral("-1"), 1},     {QStringLiteral("inf"), 1},   {QStringLiteral("nan"), 1},
        {QStringLiteral(""), 1},       {std::nullopt, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)").toStdString());
        EXPECT_EQ(StartupSequencer::slowFactor(c.value), c.factor);
    }
}

TEST(StartupSequencer, PageIDFollowsTheScreenAndIsRunWhileARunExists)
{
    struct Case {
        const char *screen, *project, *proxy, *page;
    };
    // The proxy's id loses its braces and turns to upper case; a run overrides the screen in each
    // case.
    const Case cases[] = {
        {"home", "", "", "home"},
        {"setup", "", "", "setup"},
        {"settings", "", "", "settings"},
        {"project", "Tin Lantern", "", "project:Tin Lantern"},
        {"proxy", "", "{6f1c2a4e-8b1d-4c2e-9a7f-0b3d5e6f7a8b}", "proxy:6F1C2A4E-8B1D-4C2E-9A7F-0B3D5E6F7A8B"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screen);
        EXPECT_EQ(RootRules::pageID(false, c.screen, c.project, c.proxy), QString::fromUtf8(c.page));
        EXPECT_EQ(RootRules::pageID(true, c.screen, c.project, c.proxy), QStringLiteral("run"));
    }
}

TEST(StartupSequencer, GreetingCountsCharactersAsSeenAndNamesTheHour)
{
    EXPECT_EQ(StartupSequencer::graphemeCount(QStringLiteral("早上好，小林")), 6);
    // Six UTF-16 units but two characters as seen: e with its combining accent, and a thumb with
    // its skin tone.
    EXPECT_EQ(StartupSequencer::graphemeCount(QStringLiteral("e\u0301👍🏽")), 2);
    // 4 against 5 and 17 against 18 pin the hours at which the wording changes; an empty name also
    // drops the comma.
    EXPECT_EQ(StartupSequencer::greetingText(4, {}), QStringLiteral("夜深了"));
    EXPECT_EQ(StartupSequencer::greetingText(5, QStringLiteral("林")), QStringLiteral("早上好，林"));
    EXPECT_EQ(StartupSequencer::greetingText(12, {}), QStringLiteral("中午好"));
    EXPECT_EQ(StartupSequencer::greetingText(17, {}), QStringLiteral("下午好"));
    EXPECT_EQ(StartupSequencer::greetingText(18, {}), QStringLiteral("晚上好"));
}

TEST(StartupSequencer, SignedInOnHomeThePhasesThenTheGreetingThenTheContent)
{
    Rig r(true);
    r.clock.advanceTo(20);
    EXPECT_AT(r, "phase1", 0.4);
    EXPECT_AT(r, "phase2", 1.2);
    EXPECT_AT(r, "phase3", 2.15);
    EXPECT_AT(r, "entered", 2.61);
    EXPECT_EQ(r.seq.greeting(), QStringLiteral("早上好，小林"));
    // Six characters at 0.055 s each and a hold of 1.07 s: 2.61 + 0.33 + 1.07 = 4.01. The content
    // follows at 4.51 and the last phase at 5.07.
    const double landing = 2.61 + 6 * 0.055 + 1.07;
    EXPECT_AT(r, "greet1", 2.61);
    EXPECT_AT(r, "greet2", landing);
    EXPECT_AT(r, "contentIn", landing + 0.5);
    EXPECT_AT(r, "greet3", landing + 0.86);
    EXPECT_AT(r, "phase4", landing + 1.06);
}

TEST(StartupSequencer, OnTheGateTheHelloThenTheEntry)
{
    Rig r(false);
    r.clock.advanceTo(20);
    EXPECT_AT(r, "phase3", 2.15);
    EXPECT_AT(r, "gateHello", 2.91);
    EXPECT_AT(r, "entered", 3.36);
    EXPECT_AT(r, "phase4", 3.56);
    // Nobody signed in, so the content must not have come in at any time up to 20 s.
    EXPECT_EQ(r.seen.at("contentIn"), -1);
}

TEST(StartupSequencer, SlowFactorScalesEveryWait)
{
    Rig r(true, "2");
    r.clock.advanceTo(30);
    EXPECT_AT(r, "phase1", 0.8);
    EXPECT_AT(r, "entered", 5.22);
}

TEST(StartupSequencer, ReduceMotionOrIntroOffLetsInAtOnceWithoutGreeting)
{
    for (const char *input : {"reduceMotion", "introOn"}) {
        SCOPED_TRACE(input);
        FakeClock clock;
        StartupSequencer seq;
        seq.setClock(&clock);
        // Gives reduceMotion true but introOn false, the value of each that turns the intro off.
        seq.setProperty(input, QString(input) == "reduceMotion");
        seq.setInside(true);
        seq.firstShow();
        // The clock is not moved in this test, so all of this has to happen inside firstShow.
        EXPECT_EQ(seq.phase(), StartupSequencer::done);
        EXPECT_TRUE(seq.entered());
        EXPECT_TRUE(seq.contentIn());
        EXPECT_TRUE(seq.gateHello());
        EXPECT_EQ(seq.greet(), StartupSequencer::greetDone);
        EXPECT_EQ(seq.greeting(), QString());
        bool returned = false;
        seq.playIntro([&] { returned = true; });
        EXPECT_TRUE(returned);   // a second intro never plays
    }
}

TEST(StartupSequencer, SigningInWhileTheGateLeavesStillBringsTheContentIn)
{
    Rig r(false);
    r.clock.advanceTo(3.0);
    r.seq.setInside(true);
    r.clock.advanceTo(20);
    EXPECT_AT(r, "phase4", 3.56);
    // The sign-in at 3.0 does not cut the gate short: the greeting starts 0.5 s after the last
    // phase, at 4.06, and the content comes in at 5.96.
    const double typing = 3.56 + 0.5;
    EXPECT_AT(r, "greet1", typing);
    EXPECT_AT(r, "contentIn", typing + 6 * 0.055 + 1.07 + 0.5);
    EXPECT_EQ(r.seq.greet(), StartupSequencer::greetDone);
}

// After a sign-up the account (inside) can arrive before its name is read: the greeting takes
// the name while it waits to be typed, and types for as long as the named text needs.
TEST(StartupSequencer, ANameThatArrivesBeforeTheGreetingIsTypedIsGreeted)
{
    Rig r(false);
    r.clock.advanceTo(5);
    r.seq.setProperty("accountName", QString());
    r.seq.setInside(true);
    EXPECT_EQ(r.seq.greeting(), QStringLiteral("早上好"));
    r.clock.advanceTo(5.2);
    r.seq.setProperty("accountName", QStringLiteral("小林"));
    EXPECT_EQ(r.seq.greeting(), QStringLiteral("早上好，小林"));
    r.clock.advanceTo(20);
    EXPECT_AT(r, "greet1", 5.5);
    // With the bare three-character greeting this would be 6.735; the name, six characters in all,
    // makes it 6.9.
    EXPECT_AT(r, "greet2", 5.5 + 6 * 0.055 + 1.07);
    EXPECT_EQ(r.seq.greeting(), QStringLiteral("早上好，小林"));

    // Once typed, a renamed account leaves the shown greeting alone.
    r.seq.setProperty("accountName", QStringLiteral("老林"));
    EXPECT_EQ(r.seq.greeting(), QStringLiteral("早上好，小林"));
}

TEST(StartupSequencer, ANewGreetingEndsTheOlderOne)
{
    FakeClock clock;
    StartupSequencer seq;
    seq.setClock(&clock);
    seq.setHourSource([] { return 9; });
    seq.setInside(true);
    bool firstReturned = false;
    seq.welcome(0, [&] { firstReturned = true; });
    clock.advanceTo(0.5);
    ASSERT_EQ(seq.greet(), StartupSequencer::typing);
    // The account has no name here, so the greeting has three characters. The second welcome
    // restarts it at 0.5 and lands at 1.735, and the first one's callback must still be called.
    seq.welcome(0);
    clock.advanceTo(1.3);   // the first would have landed at 1.235
    EXPECT_EQ(seq.greet(), StartupSequencer::typing);
    EXPECT_TRUE(firstReturned);
    // Just past 2.235, when the content is due, and before the greeting would be done at 2.595.
    clock.advanceTo(0.5 + 3 * 0.055 + 1.07 + 0.5 + 0.01);
    EXPECT_EQ(seq.greet(), StartupSequencer::landing);
    EXPECT_TRUE(seq.contentIn());
}

TEST(StartupSequencer, AsksForTheAccountTheUpdateAndTheSyncsInOrder)
{
    Rig r(true);
    EXPECT_EQ(r.services.calls, (QStringList{"refresh(true)", "update", "project", "cloud(0)"}));
    r.services.calls.clear();
    // A newly confirmed account repeats the syncs alone, without another login check or update
    // check.
    r.seq.setConfirmedAccountID(QStringLiteral("u1"));
    EXPECT_EQ(r.services.calls, (QStringList{"project", "cloud(0)"}));
    r.services.calls.clear();
    r.seq.activated();
    EXPECT_EQ(r.services.calls, (QStringList{"refresh(false)", "project", "cloud(1)", "update"}));

    // The syncs of a return to the app wait for the login check to answer.
    r.services.calls.clear();
    r.services.holdChecks = true;
    // The update check does not wait for the login answer, so it now comes before the syncs.
    r.seq.activated();
    EXPECT_EQ(r.services.calls, (QStringList{"refresh(false)", "update"}));
    r.services.answer();
    EXPECT_EQ(r.services.calls, (QStringList{"refresh(false)", "update", "project", "cloud(1)"}));
}

TEST(StartupSequencer, OnboardingShowsOnceOnHomeUnlessDoneAndOnEveryReplay)
{
    for (bool done : {false, true}) {
        SCOPED_TRACE(done);
        StartupSequencer seq;
        seq.setProperty("reduceMotion", true);
        seq.setProperty("onboardingDone", done);
        seq.setInside(true);
        seq.firstShow();
        EXPECT_EQ(seq.showOnboarding(), !done);
        // Closes the guide without setting onboardingDone, so the next return home has reason to
        // show it again.
        seq.setShowOnboarding(false);
        seq.setOnHome(false);
        seq.setOnHome(true);
        EXPECT_EQ(seq.showOnboarding(), !done) << "each return to a free home page asks again";
        seq.setShowOnboarding(false);
        seq.setOnHome(false);
        // A replay ignores both onboardingDone and being away from home; signing out still takes
        // the guide down.
        seq.replayOnboarding();
        EXPECT_TRUE(seq.showOnboarding());
        seq.setInside(false);
        EXPECT_FALSE(seq.showOnboarding());
    }
}

// Signed out, the gate comes back with its title, also after a start signed in (whose gate
// never said hello); signed in again, the greeting waits until the gate has faded away.
TEST(StartupSequencer, SignedOutTheGateSaysHelloAndSignedInTheGreetingWaitsForTheGateToGo)
{
    Rig r(true);
    r.clock.advanceTo(10);
    ASSERT_EQ(r.seq.greet(), StartupSequencer::greetDone);
    EXPECT_FALSE(r.seq.gateHello());
    r.seq.setInside(false);
    EXPECT_TRUE(r.seq.gateHello());
    EXPECT_EQ(r.seq.greet(), StartupSequencer::pending);

    // The greeting now waits for gateLeave: signed in at 12, it is due at 12.82, between the two
    // checks below.
    r.seq.setProperty("gateLeave", 0.82);
    r.clock.advanceTo(12);
    r.seq.setInside(true);
    r.clock.advanceTo(12.81);
    EXPECT_EQ(r.seq.greet(), StartupSequencer::pending);
    r.clock.advanceTo(12.83);
    EXPECT_EQ(r.seq.greet(), StartupSequencer::typing);
}
