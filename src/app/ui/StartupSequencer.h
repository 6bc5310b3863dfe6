#pragma once
// The window's time-driven start: the brand introduction, the greeting, the onboarding
// trigger, and the account, update and sync requests made on first display, on a change of
// the confirmed account and on activation. Every wait goes through the clock, so tests run
// the whole sequence on a clock of their own; every wait is scaled by ZELK_INTRO_SLOW.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

// Calls `then` once `seconds` have passed, on the main thread, unless `context` is gone.
class SequencerClock {
public:
    virtual ~SequencerClock() = default;
    virtual void after(double seconds, QObject *context, std::function<void()> then) = 0;
};

// What the start-up asks of the account store, the updater and the synchronisers. The model
// holds the window's (App.startupServices), which the root view hands its sequencer.
class StartupServices : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void refreshAccount(bool force) = 0;
    // The same, then `answered` once the server's answer (or its failure) is in, or at once
    // when no check was due.
    virtual void refreshAccountThen(bool force, std::function<void()> answered)
    {
        refreshAccount(force);
        answered();
    }
    virtual void checkForUpdate() = 0;
    virtual void scheduleProjectSync() = 0;
    virtual void scheduleCloudSync(int trigger) = 0;
};

class StartupSequencer : public QObject {
    Q_OBJECT
    // Inputs, bound by the root view.
    Q_PROPERTY(bool inside READ inside WRITE setInside NOTIFY insideChanged)
    Q_PROPERTY(StartupServices *services READ services WRITE setServices)
    Q_PROPERTY(bool reduceMotion MEMBER m_reduceMotion NOTIFY inputsChanged)
    Q_PROPERTY(bool introOn MEMBER m_introOn NOTIFY inputsChanged)
    Q_PROPERTY(bool hasRun READ hasRun WRITE setHasRun NOTIFY inputsChanged)
    Q_PROPERTY(bool onHome READ onHome WRITE setOnHome NOTIFY inputsChanged)
    Q_PROPERTY(QString accountName READ accountName WRITE setAccountName NOTIFY inputsChanged)
    Q_PROPERTY(QString confirmedAccountID READ confirmedAccountID WRITE setConfirmedAccountID NOTIFY confirmedAccountIDChanged)
    Q_PROPERTY(bool onboardingDone MEMBER m_onboardingDone NOTIFY inputsChanged)
    // Seconds the login gate takes to fade out once signed in: the greeting types after it.
    Q_PROPERTY(double gateLeave MEMBER m_gateLeave NOTIFY inputsChanged)
    // Outputs.
    Q_PROPERTY(int phase READ phase NOTIFY stateChanged)   // IntroPhase: dark, mark, clap, fly, done
    Q_PROPERTY(bool entered READ entered NOTIFY stateChanged)
    Q_PROPERTY(bool contentIn READ contentIn NOTIFY stateChanged)
    Q_PROPERTY(int greet READ greet NOTIFY stateChanged)   // GreetPhase: pending, typing, landing, done
    Q_PROPERTY(QString greeting READ greeting NOTIFY stateChanged)
    Q_PROPERTY(bool gateHello READ gateHello NOTIFY stateChanged)
    Q_PROPERTY(bool showOnboarding READ showOnboarding WRITE setShowOnboarding NOTIFY stateChanged)
    // True (a "1" in ZELK_ONBOARDING): the onboarding shows whatever was stored.
    Q_PROPERTY(bool onboardingForced MEMBER m_onboardingForced NOTIFY inputsChanged)

public:
    enum Phase { dark, mark, clap, fly, done };
    enum Greet { pending, typing, landing, greetDone };

    explicit StartupSequencer(QObject *parent = nullptr);
    ~StartupSequencer() override;

    // The factor on every wait: ZELK_INTRO_SLOW read whole as a decimal number; absent, not a
    // number, negative or infinite gives 1.
    static double slowFactor(const std::optional<QString> &value);
    static double slowFactorFromEnvironment();
    // Characters as the reader sees them.
    static int graphemeCount(const QString &text);
    // "夜深了", "早上好", "中午好", "下午好" or "晚上好" by the hour, then "，" and the name.
    static QString greetingText(int hour, const QString &name);

    // None: nothing is asked.
    StartupServices *services() const { return m_services; }
    void setServices(StartupServices *services) { m_services = services; }
    void setClock(SequencerClock *clock) { m_clock = clock; }
    void setHourSource(std::function<int()> hour) { m_hour = std::move(hour); }

    bool inside() const { return m_inside; }
    void setInside(bool inside);
    bool hasRun() const { return m_hasRun; }
    void setHasRun(bool run);
    bool onHome() const { return m_onHome; }
    void setOnHome(bool home);
    QString accountName() const { return m_accountName; }
    // A name that arrives before the greeting is typed goes into it.
    void setAccountName(const QString &name);
    QString confirmedAccountID() const { return m_confirmedAccountID; }
    void setConfirmedAccountID(const QString &id);

    int phase() const { return m_phase; }
    bool entered() const { return m_entered; }
    bool contentIn() const { return m_contentIn; }
    int greet() const { return m_greet; }
    QString greeting() const { return m_greeting; }
    bool gateHello() const { return m_gateHello; }
    bool showOnboarding() const { return m_showOnboarding; }
    void setShowOnboarding(bool show);

    // The window is shown: the introduction, a forced account check and an update check start
    // together, and the syncs are scheduled for the current account.
    Q_INVOKABLE void firstShow();
    // The application became active.
    Q_INVOKABLE void activated();
    // The settings page asked for the onboarding again.
    Q_INVOKABLE void replayOnboarding();
    void playIntro(std::function<void()> then = {});
    void welcome(double delay, std::function<void()> then = {});

Q_SIGNALS:
    void insideChanged();
    void inputsChanged();
    void confirmedAccountIDChanged();
    void stateChanged();

private:
    void wait(double seconds, std::function<void()> then);
    void set(int &field, int value);
    void set(bool &field, bool value);
    void scheduleSyncs(int trigger);
    void checkOnboarding();

    SequencerClock *m_clock;
    QPointer<StartupServices> m_services;
    std::function<int()> m_hour;
    double m_factor = 1;
    bool m_shown = false;
    quint64 m_welcomeRun = 0;   // a new greeting ends the older one
    bool m_lastTrigger = false;

    bool m_inside = false, m_reduceMotion = false, m_introOn = true, m_hasRun = false, m_onHome = true;
    bool m_onboardingDone = false, m_onboardingForced = false;
    double m_gateLeave = 0;
    QString m_accountName, m_confirmedAccountID;

    int m_phase = dark;
    bool m_entered = false, m_contentIn = false, m_gateHello = false, m_showOnboarding = false;
    int m_greet = pending;
    QString m_greeting;
};
