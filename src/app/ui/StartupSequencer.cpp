/*
 * Drives the window's start as a chain of timed steps, each of which changes a state field and
 * announces it. playIntro() runs the phases and hands over to welcome() for the greeting and the
 * content; sign-in changes after the introduction start or cancel a greeting directly, while
 * earlier ones are caught up with when it ends. State changes made through set() also test whether
 * the onboarding should open, so the order of the assignments matters. Account, update and sync
 * requests go to the services when there are any.
 */
#include "StartupSequencer.h"

#include <QDateTime>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace {

// The default clock. Binding the timer to `context` drops the call when that object is destroyed
// first.
class TimerClock : public SequencerClock {
public:
    void after(double seconds, QObject *context, std::function<void()> then) override
    {
        // Whole nanoseconds, fraction dropped; the timer itself counts milliseconds.
        const auto ns = std::chrono::nanoseconds(static_cast<qint64>(seconds * 1e9));
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(ns), Qt::PreciseTimer, context,
                           std::move(then));
    }
};

TimerClock s_timerClock;

} // namespace

StartupSequencer::StartupSequencer(QObject *parent)
    : QObject(parent)
    , m_clock(&s_timerClock)
    , m_hour([] { return QTime::currentTime().hour(); })
    , m_onboardingForced(qEnvironmentVariable("ZELK_ONBOARDING") == QLatin1String("1"))
{
}

StartupSequencer::~StartupSequencer() = default;

double StartupSequencer::slowFactor(const std::optional<QString> &value)
{
    if (!value)
        return 1;
    const QByteArray text = value->toLatin1();
    double factor = 0;
    // from_chars stops at the first character that does not fit, so the end is compared too: "1.5"
    // gives 1.5, while "2x" and " 2" give 1. Zero is accepted and makes the waits zero.
    const auto [end, error] = std::from_chars(text.constData(), text.constData() + text.size(), factor);
    // A factor that can't be a sleep time (negative, infinite, not a number) counts as absent.
    if (text.isEmpty() || error != std::errc() || end != text.constData() + text.size() || !std::isfinite(factor) ||
        factor < 0)
        return 1;
    return factor;
}

double StartupSequencer::slowFactorFromEnvironment()
{
    if (!qEnvironmentVariableIsSet("ZELK_INTRO_SLOW"))
        return 1;
    return slowFactor(qEnvironmentVariable("ZELK_INTRO_SLOW"));
}

int StartupSequencer::graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder returns -1 after the last boundary. A letter with a combining accent counts once,
    // so it takes one typing step.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString StartupSequencer::greetingText(int hour, const QString &name)
{
    // Each bound includes its hour: 4 is still night, 5 is morning, and 18 to 23 fall through to
    // the evening.
    QString text = hour <= 4    ? QStringLiteral("夜深了")
                   : hour <= 10 ? QStringLiteral("早上好")
                   : hour <= 12 ? QStringLiteral("中午好")
                   : hour <= 17 ? QStringLiteral("下午好")
                                : QStringLiteral("晚上好");
    if (!name.isEmpty())
        text += QStringLiteral("，") + name;
    return text;
}


void StartupSequencer::set(int &field, int value)
{
    if (field == value)
        return;
    // Written before the signal, so a handler that reads the property sees the new value, and one
    // that sets it again to the same value ends at the check above.
    field = value;
    Q_EMIT stateChanged();
    checkOnboarding();
}

void StartupSequencer::set(bool &field, bool value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT stateChanged();
    checkOnboarding();
}

// During the introduction only the flag changes and the onboarding closes; the steps of
// playIntro() read m_inside when they get there. Once the phase is done, this starts or cancels
// the greeting itself.
void StartupSequencer::setInside(bool inside)
{
    if (m_inside == inside)
        return;
    m_inside = inside;
    Q_EMIT insideChanged();
    if (!inside)
        set(m_showOnboarding, false);
    if (m_phase == done) {
        if (inside) {
            // Typed once the gate has gone, never over the sign-in form.
            welcome(std::max(0.5, m_factor > 0 ? m_gateLeave / m_factor : 0.0));
        } else {
            // Makes the waiting steps of a running greeting stale, so they can't bring the content
            // in after the sign-out.
            ++m_welcomeRun;
            set(m_greet, pending);
            set(m_contentIn, false);
            // The gate comes back with its title, also when the window started signed in.
            set(m_gateHello, true);
        }
    }
    checkOnboarding();
}

void StartupSequencer::setAccountName(const QString &name)
{
    if (m_accountName == name)
        return;
    m_accountName = name;
    Q_EMIT inputsChanged();
    // Only a greeting already composed but not yet being typed is rewritten; from typing on, its
    // text and the typing time worked out from it stay as they are.
    if (m_greet == pending && !m_greeting.isEmpty()) {
        m_greeting = greetingText(m_hour(), m_accountName);
        Q_EMIT stateChanged();
    }
}

void StartupSequencer::setHasRun(bool run)
{
    if (m_hasRun == run)
        return;
    m_hasRun = run;
    Q_EMIT inputsChanged();
    checkOnboarding();
}

void StartupSequencer::setOnHome(bool home)
{
    if (m_onHome == home)
        return;
    m_onHome = home;
    Q_EMIT inputsChanged();
    checkOnboarding();
}

void StartupSequencer::setConfirmedAccountID(const QString &id)
{
    if (m_confirmedAccountID == id)
        return;
    m_confirmedAccountID = id;
    Q_EMIT confirmedAccountIDChanged();
    // Before the first display nothing is asked; firstShow() schedules the syncs for whatever
    // account is set by then.
    if (m_shown)
        scheduleSyncs(0);
}

void StartupSequencer::setShowOnboarding(bool show) { set(m_showOnboarding, show); }

void StartupSequencer::scheduleSyncs(int trigger)
{
    if (StartupServices *s = services()) {
        s->scheduleProjectSync();
        s->scheduleCloudSync(trigger);
    }
}

void StartupSequencer::firstShow()
{
    if (m_shown)
        return;
    // Set before playIntro(), which may finish at once without motion: checkOnboarding() needs it
    // to see the window turn free.
    m_shown = true;
    playIntro();
    if (StartupServices *s = services()) {
        s->refreshAccount(true);
        s->checkForUpdate();
    }
    scheduleSyncs(0);
    checkOnboarding();
}

void StartupSequencer::activated()
{
    if (StartupServices *s = services()) {
        // The synchronisers go by the login the check confirms, not by the one before it.
        QPointer<StartupSequencer> self(this);
        // The answer may come after the sequencer is gone, so the callback holds a guarded pointer
        // instead of `this`.
        s->refreshAccountThen(false, [self] {
            if (self)
                self->scheduleSyncs(1);
        });
        s->checkForUpdate();
    }
}

void StartupSequencer::replayOnboarding() { set(m_showOnboarding, true); }

// Shows the onboarding when the window turns free on the home page, unless it was done.
void StartupSequencer::checkOnboarding()
{
    static thread_local bool busy = false;
    if (busy)
        return;
    const bool trigger = m_shown && m_inside && m_contentIn && m_phase == done && !m_hasRun && m_onHome;
    // Only the change from false to true opens the onboarding. Closing it leaves the trigger true,
    // so it does not open again until one of the conditions has been lost and regained.
    const bool rose = trigger && !m_lastTrigger;
    m_lastTrigger = trigger;
    if (rose && (m_onboardingForced || !m_onboardingDone)) {
        // set() calls this method again; the flag ends that inner call at once.
        busy = true;
        set(m_showOnboarding, true);
        busy = false;
    }
}

void StartupSequencer::wait(double seconds, std::function<void()> then)
{
    // The factor is taken when the wait starts, so a later change of it leaves running waits
    // alone.
    m_clock->after(seconds * m_factor, this, std::move(then));
}

void StartupSequencer::playIntro(std::function<void()> then)
{
    // The introduction plays once. A later call runs `then` at once, even while the first is still
    // under way.
    if (m_phase != dark) {
        if (then)
            then();
        return;
    }
    m_factor = slowFactorFromEnvironment();
    auto finish = [this, then] {
        set(m_phase, done);
        // Signed in while the gate was leaving: nothing else would ever bring the content in.
        if (m_inside && !m_contentIn)
            welcome(0.5);
        // Signed out before the end: the gate that came has its title.
        if (!m_inside)
            set(m_gateHello, true);
        if (then)
            then();
    };
    // Without the animation the end state is set in one go, with no greeting text. The content
    // comes in last, after the phase, so the onboarding trigger rises on a complete state.
    if (m_reduceMotion || !m_introOn) {
        set(m_phase, done);
        set(m_greet, m_inside ? greetDone : pending);
        set(m_gateHello, true);
        set(m_entered, true);
        set(m_contentIn, true);
        if (then)
            then();
        return;
    }
    // Unscaled, the sign-in branch is chosen after 0.4 + 0.8 + 0.95 + 0.46 = 2.61 s. Signed out,
    // the phase is done 0.3 + 0.45 + 0.2 s later, at 3.56 s.
    wait(0.4, [this, finish] {
        set(m_phase, mark);
        wait(0.8, [this, finish] {
            set(m_phase, clap);
            wait(0.95, [this, finish] {
                set(m_phase, fly);
                wait(0.46, [this, finish] {
                    if (m_inside) {
                        set(m_entered, true);
                        // The phase turns done only after the greeting has ended, which holds the
                        // onboarding back until then.
                        welcome(0, [this, finish] { wait(0.2, finish); });
                        return;
                    }
                    wait(0.3, [this, finish] {
                        set(m_gateHello, true);
                        wait(0.45, [this, finish] {
                            set(m_entered, true);
                            wait(0.2, finish);
                        });
                    });
                });
            });
        });
    });
}

void StartupSequencer::welcome(double delay, std::function<void()> then)
{
    // Each greeting takes a new number; its later steps compare it with the latest and stop
    // touching the state once it is outdated.
    const quint64 run = ++m_welcomeRun;
    m_factor = slowFactorFromEnvironment();
    auto finish = [then] {
        if (then)
            then();
    };
    // With reduced motion, during a run or away from the home page there is no greeting: the
    // content comes in at once.
    if (m_reduceMotion || m_hasRun || !m_onHome) {
        set(m_greet, greetDone);
        set(m_contentIn, true);
        finish();
        return;
    }
    // A newer greeting owns the state: an older one only lets its caller go on.
    auto current = [this, run] { return run == m_welcomeRun; };
    set(m_contentIn, false);
    set(m_greet, pending);
    m_greeting = greetingText(m_hour(), m_accountName);
    Q_EMIT stateChanged();
    wait(delay, [=, this] {
        // An outdated greeting still calls `finish`, since playIntro() waits for it to complete
        // its own sequence.
        if (!current())
            return finish();
        // Counted now: the name may have come in while the greeting waited.
        const double typingTime = graphemeCount(m_greeting) * 0.055 + 0.62 + 0.45;
        set(m_greet, typing);
        // Five characters take 5 × 0.055 + 0.62 + 0.45 = 1.345 s before the greeting lands.
        wait(typingTime, [=, this] {
            if (!current())
                return finish();
            set(m_greet, landing);
            wait(0.5, [=, this] {
                if (!current())
                    return finish();
                set(m_contentIn, true);
                wait(0.36, [=, this] {
                    if (current())
                        set(m_greet, greetDone);
                    finish();
                });
            });
        });
    });
}
