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

class AppSyncHost;
class AuthStore;
class Backups;
class CopySettings;
class FileManager;
class CloudSync;
class ProjectSync;
class HistoryModel;
class HistoryStore;
class ProxyBatches;
class SettingsStore;
class SyncHost;

class AppModel : public QObject {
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
    void holdSyncsUntilStarted();
    // What the synchronisers read and change of the features.
    SyncHost &syncHost() const;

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

    // ---- Sources ----
    Sources *sources() const { return m_sourcesPart; }

    // ---- History ----
    CardHistory *cardHistory() const { return m_cardHistory; }

    // ---- Run ----
    Runs *runs() const { return m_runs; }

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

    // ---- Copy summaries ----
    CloudSync *cloudSync() const { return m_cloudSync; }

    // ---- Shared projects ----
    ProjectSync *projectSync() const { return m_projectSync; }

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
    // The settings page asks for the first-run guide once more; the root view shows it.
    void replayOnboarding();
    void screenChanged();
    void reduceMotionChanged();
    void modalsChanged();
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
    // A finished run still on screen shows its cards whose records a later save filed.
    void settleFiledCards(const QSet<QUuid> &filed);
    // Goes home from the page of a project that a delete left without entries.
    void leaveEmptiedProject(const QString &project);

    AuthStore *m_auth;
    std::shared_ptr<HistoryStore> m_store;
    SettingsStore *m_settings;
    QuitController *m_quitCheck = nullptr;
    bool m_started = false;

    QString m_alert;
    CopySettings *m_copySettings = nullptr;

    // ---- Projects ----
    ProjectBook *m_projects = nullptr;   // the model's child

    CardHistory *m_cardHistory;   // the model's child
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
    // ---- Copy summaries ----
    CloudSync *m_cloudSync = nullptr;

    // ---- Shared projects ----
    ProjectSync *m_projectSync = nullptr;
    std::unique_ptr<AppSyncHost> m_syncHost;
    // ---- Runs ----
    Runs *m_runs = nullptr;   // the model's child

    // ---- Proxy batches ----
    ProxyQueue m_proxyQueue;
    ProxyBatches *m_proxies = nullptr;

};
