#pragma once
// The single state of the application, on the main thread; views read its properties
// and call its operations. Its runs (Runs) are the engine's only caller in the application.
//
// The copy settings (CopySettings) are read once when the model is built and written back on
// every assignment, which also notifies, changed or not. The history (CardHistory) changes only
// through changeHistory().
#include <QDateTime>
#include <QHash>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>
#include <QVariantList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "settings/CopyPreferences.h"
#include "account/Projects.h"
#include "account/SyncHost.h"
#include "projects/ProjectBook.h"
#include "ProxyQueue.h"
#include "QuitController.h"
#include "Models.h"
#include "ReportJob.h"
#include "history/CardHistory.h"
#include "RunState.h"
#include "runs/Runs.h"
#include "Screen.h"
#include "SourceItem.h"
#include "sources/Sources.h"
#include "platform/CardScanner.h"
#include "platform/FolderChooser.h"
#include "platform/VolumeInfo.h"
#include "platform/VolumeProvider.h"

class AuthStore;
class Backups;
class CopySettings;
class FileManager;
class Formatters;
class Greeting;
class Onboarding;
class Symbols;
class ViewRules;
class CloudSync;
class ProjectSync;
class HistoryModel;
class HistoryStore;
class ProxyBatches;
class SettingsStore;

class AppModel : public QObject, public SyncHost {
    Q_OBJECT
    Q_PROPERTY(QString alert READ alert NOTIFY alertChanged)
    Q_MOC_INCLUDE("account/AuthStore.h")
    Q_PROPERTY(AuthStore *auth READ auth CONSTANT)
    Q_PROPERTY(QObject *cloudSync READ cloudSyncObject CONSTANT)
    Q_PROPERTY(QObject *projectSync READ projectSyncObject CONSTANT)
    Q_PROPERTY(QuitController *quitCheck READ quitCheck CONSTANT)
    // The one updater; the program hands it in before any view is loaded.
    Q_PROPERTY(QObject *updater READ updater CONSTANT)

    // The copy settings: App.settings.strict …
    Q_MOC_INCLUDE("settings/CopySettings.h")
    Q_PROPERTY(CopySettings *settings READ settings CONSTANT)

    Q_PROPERTY(QString screen READ screenName NOTIFY screenChanged)
    Q_PROPERTY(QString screenProject READ screenProject NOTIFY screenChanged)
    Q_PROPERTY(QString feedbackTitle READ feedbackTitle CONSTANT)
    // Every moving piece of the views reads this: Linux has no system switch that Qt reads,
    // so it starts from ZELK_REDUCE_MOTION=1 and tests set it.
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    // Written by the root view: shown, content in, nothing over it. An automatic start is
    // armed only while it holds.
    Q_PROPERTY(bool autoStartVisible READ autoStartVisible WRITE setAutoStartVisible)
    // Whether any of the app's sheets, dialogs, overlays or pickers is up (modalOpened), and
    // the latest of them.
    Q_PROPERTY(bool modalOpen READ modalOpen NOTIFY modalsChanged)
    Q_PROPERTY(QString topModal READ topModal NOTIFY modalsChanged)
    // The cards and drives of the next copy, the folder dialog and the automatic start.
    Q_PROPERTY(Sources *sources READ sources CONSTANT)
    // The project book, the picker, the project folders and the project list: App.projects.book …
    Q_PROPERTY(ProjectBook *projects READ projects CONSTANT)
    // The history of copied cards, its rows and its report: App.history.records …
    Q_PROPERTY(CardHistory *history READ cardHistory CONSTANT)
    // Shared view pieces: the views' rules (App.view), the symbol table (App.symbols), the
    // engine's formatters (App.formats), the greeting on a clock tests can set (App.greeting)
    // and the first-run guide's switches on the model's settings (App.onboarding).
    Q_MOC_INCLUDE("ui/Formatters.h")
    Q_MOC_INCLUDE("ui/Intro.h")
    Q_MOC_INCLUDE("ui/Onboarding.h")
    Q_MOC_INCLUDE("ui/Symbols.h")
    Q_MOC_INCLUDE("ui/ViewRules.h")
    Q_PROPERTY(ViewRules *view MEMBER m_view CONSTANT)
    Q_PROPERTY(Symbols *symbols MEMBER m_symbols CONSTANT)
    Q_PROPERTY(Formatters *formats MEMBER m_formats CONSTANT)
    Q_PROPERTY(Greeting *greeting MEMBER m_greeting CONSTANT)
    Q_PROPERTY(Onboarding *onboarding MEMBER m_onboarding CONSTANT)
    ViewRules *m_view;
    Symbols *m_symbols;
    Formatters *m_formats;
    Greeting *m_greeting;
    Onboarding *m_onboarding;

public:
    // Builds the state up to the settings; start() does the rest. The settings and the login
    // state outlive the model.
    AppModel(AuthStore *auth, std::shared_ptr<HistoryStore> store, SettingsStore *settings,
             QObject *parent = nullptr);
    ~AppModel() override;

    // Reads the history off the main thread, then builds the rest in order on it, in turns of
    // the event loop of their own: project book; saved destinations, volumes, the sources named by --source, the automation hook, the
    // volume observers. testAction is the value of ZELK_TEST_ACTION when it is set.
    void start(const QStringList &arguments, const std::optional<QString> &testAction);
    bool isStarted() const { return m_started; }
    // The program's model starts after the window's first frame: from this call (or start())
    // until the history and the project book are read, the synchronisers wait, and nothing
    // writes the stored book. start() then asks for both synchronisations, so summaries left
    // from the last session go up.
    void holdSyncsUntilStarted() { m_syncsWait = true; }
    bool syncsWait() const override { return m_syncsWait; }

    QString alert() const { return m_alert; }
    Q_INVOKABLE void setAlert(const QString &text);
    Q_INVOKABLE void dismissAlert();
    // Adds a line to the alert shown, or shows it alone.
    void addAlert(const QString &text);

    AuthStore *auth() const { return m_auth; }
    QObject *cloudSyncObject() const;
    QObject *projectSyncObject() const;
    QuitController *quitCheck() const { return m_quitCheck; }

    // ---- Copy settings ----
    CopySettings *settings() const { return m_copySettings; }
    // The copy defaults the synchronisers read.
    bool syncOffloads() const override;
    bool strict() const override;
    BackupFolderStructure backupFolderStructure() const override;
    bool proxyOn() const override;
    ProxyPreset proxyPreset() const override;

    // ---- Sources ----
    Sources *sources() const { return m_sourcesPart; }
    // For the project and run parts and the backups.
    void setSources(std::vector<SourceItem> sources);
    void addSource(const QUrl &folder);
    void addDestination(const QUrl &folder);
    void removeDestination(const QUrl &folder);
    void saveDestinations();
    void refreshVolumes(bool allowAutoStart);
    bool isVolume(const QUrl &url) const;
    void eject(const QUrl &volume);
    void cancelAutomaticStart();
    std::optional<Sources::AutomaticCopy> automaticCopy(const QString &url) const;

    // ---- History ----
    CardHistory *cardHistory() const { return m_cardHistory; }
    // The history as the rest of the model reads and changes it.
    const std::vector<CardRecord> &history() const override { return m_history; }
    HistoryModel *historyModel() const { return m_historyModel; }
    using HistoryChange = CardHistory::HistoryChange;
    void changeHistory(HistoryChange change, std::function<void()> onSaved = {},
                       std::function<void(const OffloadError &)> onFailed = {})
    {
        m_cardHistory->changeHistory(std::move(change), std::move(onSaved), std::move(onFailed));
    }
    bool historySavePending() const { return m_cardHistory->savePending(); }
    bool recordSaved(const QUuid &id) const { return m_cardHistory->recordSaved(id); }
    bool recordOnDisk(const QUuid &id) const override { return m_cardHistory->recordOnDisk(id); }

    // ---- Run ----
    Runs *runs() const { return m_runs; }
    // What the navigation, the quit check, the updater and the tests still ask of the runs here.
    const std::optional<RunState> &run() const { return m_runs->run(); }
    void setRun(std::optional<RunState> run) { m_runs->setRun(std::move(run)); }
    bool isRunning() const { return m_runs->isRunning(); }

    // ---- Navigation ----
    const Screen &currentScreen() const { return m_screen; }
    void setScreen(const Screen &screen);
    QString screenName() const { return m_screen.name(); }
    QString screenProject() const { return m_screen.projectName; }
    const std::optional<QString> &projectAfterRun() const { return m_projectAfterRun; }
    const Screen &beforeSettings() const { return m_beforeSettings; }
    bool quitting() const { return m_quitting; }

    Q_INVOKABLE void showProject(const QString &name);
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void goBack();
    void beginOffload(const std::optional<QString> &project, const std::optional<QUrl> &card);
    // From the views: an empty name or URL stands for none.
    Q_INVOKABLE void beginOffloadFor(const QString &project, const QUrl &card);
    Q_INVOKABLE void dismissRun();

    // "反馈与建议…" for a Chinese first preferred language, else "Send Feedback…".
    static QString feedbackMenuTitle(const QStringList &uiLanguages);
    QString feedbackTitle() const;
    Q_INVOKABLE void showFeedback();
    // The feedback window lives outside the model; the program hands in how to open it.
    void setFeedbackOpener(std::function<void()> open) { m_openFeedback = std::move(open); }
    QObject *updater() const { return m_updater; }
    // Its `working` state is one of the start blocker's conditions.
    void setUpdater(QObject *updater);

    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);
    bool autoStartVisible() const { return m_autoStartVisible; }
    void setAutoStartVisible(bool visible) { m_autoStartVisible = visible; }

    // ---- What is modal ----
    // Every sheet, dialog, overlay and picker says so while it is up; a name may be up more
    // than once. Nothing of a page below acts under one, and no card starts by itself.
    Q_INVOKABLE void modalOpened(const QString &name);
    Q_INVOKABLE void modalClosed(const QString &name);
    bool modalOpen() const { return !m_modals.isEmpty(); }
    // The latest opened of those still up; empty when none is.
    QString topModal() const { return m_modals.isEmpty() ? QString() : m_modals.last(); }
    const QStringList &openModals() const { return m_modals; }

    // ---- Projects ----
    ProjectBook *projects() const { return m_projects; }
    // What the runs, the sources and the synchronisers still ask of the book here.
    const std::vector<ZelkProject> &projectBook() const override;
    void setProjectBook(std::vector<ZelkProject> book) override;
    std::optional<ZelkProject> project(const QString &named) const;
    std::optional<ZelkProject> project(const char *named) const { return project(QString::fromUtf8(named)); }
    std::vector<QUrl> mountedFolders(const ZelkProject &project) const;
    void restoreReturnedProjectFolders();
    using CopyPlan = ProjectBook::CopyPlan;
    CopyPlan copyPlan(const std::vector<QUrl> &destinations, const QString &project,
                      BackupFolderStructure structure) const;
    void recordProjectRun(const QString &project, const CopyPreferences &preferences);

    // The destination list as the project part changes it: through addDestination and
    // removeDestination, saved and announced like any other change.
    bool addDestinationForProject(const QUrl &folder);
    void removeDestinationForProject(const QUrl &folder);
    void setDestinationsForProject(std::vector<QUrl> folders);

private:
    void forgetShownDriveFolders();
    std::optional<ZelkProject> currentProject() const;

public:
    // ---- Copy summaries ----
    CloudSync *cloudSync() const { return m_cloudSync; }
    // The synchronisers' summaries, kept by the projects.
    const std::vector<CloudOffload> &cloudRecords() const override;
    void setCloudRecords(std::vector<CloudOffload> records) override;
    const std::map<QUuid, std::vector<CloudOffload>> &memberOffloads() const override;
    void setMemberOffloads(std::map<QUuid, std::vector<CloudOffload>> offloads) override;
    std::optional<QUuid> linkedProjectId(const QString &projectName) const override;
    void resyncProjectOffloads(const QString &name) override;

    // ---- Shared projects ----
    ProjectSync *projectSync() const { return m_projectSync; }
    // The account the project book belongs to (zelk.projects.account), if any yet.
    std::optional<QString> projectsAccount() const override;
    void setProjectsAccount(const QString &accountID) override;

    // ---- Runs ----
    // The copy runs and the run shown: App.runs.run …
    Q_PROPERTY(Runs *runs READ runs CONSTANT)

private:
    Runs *makeRuns();   // from the constructor, once the settings are read
    void wireRuns();   // from the constructor, once the projects are made
    bool updaterWorking() const;


    // ---- Proxy batches ----
    Q_MOC_INCLUDE("proxies/ProxyBatches.h")
    Q_PROPERTY(ProxyBatches *proxies READ proxies CONSTANT)
public:
    ProxyBatches *proxies() const { return m_proxies; }
    // Marks the model as quitting, then cancels the automatic start, the armed batch, every
    // proxy batch and the run. The quit check then waits until no batch runs or waits.
    void cancelAllWorkForQuit();

private:
    void makeProxies();   // from the constructor

public:
    // ---- Backups ----
    // Re-verifying backups and copying a card once more.
    Q_MOC_INCLUDE("backups/Backups.h")
    Q_PROPERTY(Backups *backups READ backups CONSTANT)
public:
    Backups *backups() const { return m_backups; }

private:
    Backups *m_backups = nullptr;   // the model's child

public:

Q_SIGNALS:
    void alertChanged();
    void historyChanged();
    // The settings page asks for the first-run guide once more; the root view shows it.
    void replayOnboarding();
    void reportChanged();   // the history's report export
    void screenChanged();
    void reduceMotionChanged();
    void modalsChanged();
    // Told on to the sources part: the project part changes the destinations through these.
    void destinationsChanged();
    void detectedCardsChanged();
    // Every start-up step has run.
    void started();

private:
    // Start-up steps, in their order.
    CardHistory::Host historyHost();
    void makeCloudSync();
    void makeBackups();
    void makeProjectSync();
    void makeProjects();
    void readSettings();
    // What start() does once the history and the book are in, in a turn of its own.
    void startWithHistory(const QStringList &arguments, const std::optional<QString> &testAction);
    Sources *makeSources();   // from the member list, before the aliases below
    void addCommandLineSources(const QStringList &arguments);
    void armAutomationHook(const std::optional<QString> &value);

    void scheduleSync();
    void markUnsaved(const QUuid &record) { m_cardHistory->markUnsaved(record); }
    // A finished run still on screen shows its cards whose records a later save filed.
    void settleFiledCards(const QSet<QUuid> &filed);
    // Goes home from the page of a project that a delete left without entries.
    void leaveEmptiedProject(const QString &project);

    FileManager &fileManager();

    AuthStore *m_auth;
    std::shared_ptr<HistoryStore> m_store;
    SettingsStore *m_settings;
    QuitController *m_quitCheck = nullptr;
    bool m_started = false;
    bool m_syncsWait = false;

    QString m_alert;
    CopySettings *m_copySettings = nullptr;

    // ---- Projects ----
    ProjectBook *m_projects = nullptr;   // the model's child

    CardHistory *m_cardHistory;   // the model's child
    // The history's records, rows and report export, as the rest of the model reads them.
    const std::vector<CardRecord> &m_history;
    HistoryModel *m_historyModel;
    const std::optional<ReportJob> &m_report;
    Screen m_screen;
    Screen m_beforeSettings;
    std::optional<QString> m_projectAfterRun;
    bool m_quitting = false;
    bool m_reduceMotion = qEnvironmentVariable("ZELK_REDUCE_MOTION") == QLatin1String("1");
    bool m_autoStartVisible = false;
    QStringList m_modals;
    std::function<void()> m_openFeedback;
    QObject *m_updater = nullptr;

    // ---- Sources ----
    Sources *m_sourcesPart;   // the model's child
    // The project and run parts read and change these lists of the sources part in place.
    const std::vector<SourceItem> &m_sources;
    const std::vector<VolumeInfo> &m_volumes;
    std::vector<QUrl> &m_destinations;
    QSet<QString> &m_dismissedProjectFolders;
    const QSet<QString> &m_handedInSources;
    // ---- Copy summaries ----
    CloudSync *m_cloudSync = nullptr;

    // ---- Shared projects ----
    ProjectSync *m_projectSync = nullptr;
    // ---- Runs ----
    Runs *m_runs = nullptr;   // the model's child

    // ---- Proxy batches ----
    ProxyQueue m_proxyQueue;
    ProxyBatches *m_proxies = nullptr;

};
