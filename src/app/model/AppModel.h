#pragma once
// The application's front, on the main thread: the feature objects the views reach as
// `App.<feature>`, and what belongs to the whole window: the alert, what is modal, the page
// shown, reduced motion, the login state, the quit check, the updater and the feedback menu.
// The features are built and wired to each other by its parts (AppModelParts.h).
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "AppServices.h"
#include "Screen.h"
#include "ui/Window.h"

// The features and shared pieces are named here, not included: a change inside a feature rebuilds
// that feature, the front's sources and the tests that include the feature themselves. The views'
// meta-objects include what they show.
class AuthStore;
class Backups;
class CardHistory;
class CloudSync;
class CopySettings;
class Desktop;
class Formatters;
class Greeting;
class HistoryStore;
class Look;
class Onboarding;
class ProjectBook;
class ProjectSync;
class ProxyBatches;
class QuitController;
class Runs;
class SettingsStore;
class Sources;
class Symbols;
class SyncHost;
class UpdateOffer;
class ViewRules;

class AppModel : public QObject, public Window {
    Q_OBJECT
    Q_MOC_INCLUDE("account/AuthStore.h")
    Q_MOC_INCLUDE("settings/CopySettings.h")
    Q_MOC_INCLUDE("proxies/ProxyBatches.h")
    Q_MOC_INCLUDE("backups/Backups.h")
    Q_MOC_INCLUDE("history/CardHistory.h")
    Q_MOC_INCLUDE("projects/ProjectBook.h")
    Q_MOC_INCLUDE("quit/QuitController.h")
    Q_MOC_INCLUDE("runs/Runs.h")
    Q_MOC_INCLUDE("setup/Sources.h")
    // The features: App.settings.strict, App.sources.items, App.projects.book, App.history.records …
    Q_PROPERTY(CopySettings *settings READ settings CONSTANT)
    Q_PROPERTY(Sources *sources READ sources CONSTANT)
    Q_PROPERTY(ProjectBook *projects READ projects CONSTANT)
    Q_PROPERTY(CardHistory *history READ cardHistory CONSTANT)

    Q_PROPERTY(Runs *runs READ runs CONSTANT)
    Q_PROPERTY(ProxyBatches *proxies READ proxies CONSTANT)
    Q_PROPERTY(Backups *backups READ backups CONSTANT)
    Q_PROPERTY(AuthStore *auth READ auth CONSTANT)
    Q_MOC_INCLUDE("account/CloudSync.h")
    Q_MOC_INCLUDE("projects/ProjectSync.h")
    Q_PROPERTY(CloudSync *cloudSync READ cloudSync CONSTANT)
    Q_PROPERTY(ProjectSync *projectSync READ projectSync CONSTANT)
    Q_PROPERTY(QuitController *quitCheck READ quitCheck CONSTANT)
    // What the root view's start-up sequencer asks of the login, the updater and the synchronisers.
    Q_MOC_INCLUDE("ui/StartupSequencer.h")
    Q_PROPERTY(StartupServices *startupServices READ startupServices CONSTANT)
    // The one updater, handed in when the model is made; none where no update is installed.
    Q_MOC_INCLUDE("update/UpdateOffer.h")
    Q_PROPERTY(UpdateOffer *updater READ updater CONSTANT)
    Q_PROPERTY(QString alert READ alert NOTIFY alertChanged)
    Q_PROPERTY(QString screen READ screenName NOTIFY screenChanged)
    Q_PROPERTY(QString screenProject READ screenProject NOTIFY screenChanged)
    Q_PROPERTY(QString feedbackTitle READ feedbackTitle CONSTANT)
    // Linux has no system switch that Qt reads: it starts from ZELK_REDUCE_MOTION=1.
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    // Written by the root view: shown, content in, nothing over it; else no automatic start.
    Q_PROPERTY(bool autoStartVisible READ autoStartVisible WRITE setAutoStartVisible)
    // Whether any sheet, dialog, overlay or picker is up, and the latest of them.
    Q_PROPERTY(bool modalOpen READ modalOpen NOTIFY modalsChanged)
    Q_PROPERTY(QString topModal READ topModal NOTIFY modalsChanged)
    // The root view's decisions: inside the application or at the gate, the identity of the page
    // on show, the back button, the proxy chip.
    Q_PROPERTY(bool inside READ inside NOTIFY rootChanged)
    Q_PROPERTY(QString pageID READ pageID NOTIFY rootChanged)
    Q_PROPERTY(bool showBack READ showBack NOTIFY rootChanged)
    Q_PROPERTY(bool showProxyChip READ showProxyChip NOTIFY rootChanged)
    // Shared view pieces: the views' rules (App.view), the symbol table (App.symbols), the
    // engine's formatters (App.formats), all three the shared components' `Look` holds; the
    // greeting on a clock tests can set (App.greeting) and the first-run guide's switches on the
    // model's settings (App.onboarding).
    Q_MOC_INCLUDE("ui/Intro.h")
    Q_MOC_INCLUDE("ui/Onboarding.h")
    Q_MOC_INCLUDE("ui/Look.h")
    Q_PROPERTY(ViewRules *view READ view CONSTANT)
    Q_PROPERTY(Symbols *symbols READ symbols CONSTANT)
    Q_PROPERTY(Formatters *formats READ formats CONSTANT)
    Q_PROPERTY(Greeting *greeting MEMBER m_greeting CONSTANT)
    Q_PROPERTY(Onboarding *onboarding MEMBER m_onboarding CONSTANT)

public:
    // Builds the features up to the settings; start() does the rest. The stores outlive it.
    // The updater (none: no updates) holds back a copy's start while it installs. The services
    // are the system's own where none are given.
    AppModel(AuthStore *auth, std::shared_ptr<HistoryStore> store, SettingsStore *settings, UpdateOffer *updater = nullptr,
             AppServices services = {}, QObject *parent = nullptr);
    ~AppModel() override;

    // Reads the history off the main thread, then the book, the drives, the --source cards and
    // the automation hook (testAction: ZELK_TEST_ACTION), each in a turn of its own.
    void start(const QStringList &arguments, const std::optional<QString> &testAction);
    bool isStarted() const;
    // From here (or start()) until the history and the book are read, the synchronisers wait.
    void holdSyncsUntilStarted();
    SyncHost &syncHost() const;   // what the synchronisers read and change of the features

    CopySettings *settings() const;
    Sources *sources() const;
    // The file manager, folder chooser and ejector the features share.
    Desktop *desktop() const;
    ProjectBook *projects() const;
    CardHistory *cardHistory() const;
    Runs *runs() const;
    ProxyBatches *proxies() const;
    Backups *backups() const;
    AuthStore *auth() const;
    CloudSync *cloudSync() const;
    ProjectSync *projectSync() const;
    QuitController *quitCheck() const;
    StartupServices *startupServices() const;
    UpdateOffer *updater() const;

    QString alert() const;
    Q_INVOKABLE void setAlert(const QString &text) override;
    Q_INVOKABLE void dismissAlert();
    void addAlert(const QString &text) override;   // a line more for the alert shown, or the alert
    void replaceAlertLine(const QString &old, const QString &text) override;

    // ---- Navigation ----
    const Screen &currentScreen() const;
    void setScreen(const Screen &screen);
    QString screenName() const { return currentScreen().name(); }
    QString screenProject() const { return currentScreen().projectName; }
    const std::optional<QString> &projectAfterRun() const;
    const Screen &beforeSettings() const;
    Q_INVOKABLE void showProject(const QString &name);
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void goBack();
    void beginOffload(const std::optional<QString> &project, const std::optional<QUrl> &card);
    // From the views: an empty name or URL stands for none.
    Q_INVOKABLE void beginOffloadFor(const QString &project, const QUrl &card);
    Q_INVOKABLE void dismissRun() override;
    // Cards handed in from outside (`--source`, from a second launch): added as sources, and
    // shown where they went: from home or a project's page the set-up opens with them (for
    // that project); elsewhere they wait in the set-up's list.
    void handInSources(const QList<QUrl> &folders);
    // While a shared project's page is shown its members are read again this often; tests
    // shorten the wait.
    void setProjectPollInterval(int msecs);
    // Inside the application: signed in, or a run or a proxy page on show.
    bool inside() const;
    QString pageID() const;
    bool showBack() const;
    bool showProxyChip() const;

    // Every sheet, dialog, overlay and picker says so while it is up, a name maybe more than
    // once. Nothing of a page below acts under one, and no card starts by itself.
    Q_INVOKABLE void modalOpened(const QString &name) override;
    Q_INVOKABLE void modalClosed(const QString &name) override;
    bool modalOpen() const { return !openModals().isEmpty(); }
    QString topModal() const { return modalOpen() ? openModals().last() : QString(); }
    const QStringList &openModals() const override;

    // "反馈与建议…" for a Chinese first preferred language, else "Send Feedback…".
    static QString feedbackMenuTitle(const QStringList &uiLanguages);
    QString feedbackTitle() const;
    Q_INVOKABLE void showFeedback();
    void setFeedbackOpener(std::function<void()> open);   // the window lives outside the model
    bool reduceMotion() const;
    void setReduceMotion(bool on);
    // What the shared components read of the window (`Look` in QML).
    Look *look() const { return m_look; }
    ViewRules *view() const;
    Symbols *symbols() const;
    Formatters *formats() const;
    bool autoStartVisible() const;
    void setAutoStartVisible(bool visible);
    bool quitting() const override;   // once the quit check has cancelled the work
    bool updaterWorking() const override;
    void cancelAutomaticStart() override;

Q_SIGNALS:
    void alertChanged();
    // The settings page asks for the first-run guide once more; the root view shows it.
    void replayOnboarding();
    void screenChanged();
    void reduceMotionChanged();
    void modalsChanged();
    void rootChanged();
    // Every start-up step has run.
    void started();

private:
    Look *m_look;
    Greeting *m_greeting;
    Onboarding *m_onboarding;
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
