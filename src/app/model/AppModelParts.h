#pragma once
// The front's own parts, for model/*.cpp only: the feature objects, the window-wide states,
// and the steps that build the features and hand each the others it needs.
#include "AppModel.h"
#include "BuildOrder.h"

#include "AuthLink.h"
#include "projects/BookSyncHost.h"
#include "ProxyQueue.h"
#include "history/CardHistory.h"
#include "projects/BookPages.h"
#include "projects/BookSync.h"
#include "projects/ProjectBook.h"
#include "quit/QuitController.h"
#include "runs/Runs.h"
#include "setup/AutoStartPolicy.h"
#include "setup/Sources.h"
#include "backups/Backups.h"
#include "proxies/ProxyBatches.h"
#include "ui/Look.h"

#include <QSet>
#include <QTimer>
#include <QUuid>

// The scene the automatic start looks at, the synchronisers and pages as the project book
// reaches them, the pages as the proxy batches see them, and the follow-ups as the runs reach
// them (made after the runs). The features take each other directly: the set-up, the book and
// the runs, in that order, and the history the proxy batches made after it. The window every
// feature reports to is the front itself.
class AppModel::Parts : public AutoStartScene,
                        public BookSync,
                        public BookPages,
                        public ProxyPages,
                        public RunFollowUps {
public:
    Parts(AppModel &app, AuthStore *auth, std::shared_ptr<HistoryStore> store, SettingsStore *settings,
          UpdateOffer *updater, AppServices services);
    // Makes the features in order, once the front holds these parts.
    void build();

    // ---- Start-up steps, in their order ----
    void wireHistory();
    // The set-up, then the book and the runs that take it; the set-up takes them once made, and
    // makes its automatic start then.
    Sources *makeSources();
    void makeProjects();
    Runs *makeRuns();   // once the settings are read
    void wireAutoStart();
    void makeProxies();
    void wireProjects();   // the book joins the front's features after the proxies
    void makeCloudSync();
    void makeProjectSync();
    void wireRuns();   // once the projects are made
    void makeBackups();
    void wireCloudSync();   // once the features whose saves it sends are made
    // What start() does once the history and the book are in, in a turn of its own.
    void startWithHistory(const QStringList &arguments, const std::optional<QString> &testAction);
    void addCommandLineSources(const QStringList &arguments);

    void scheduleSync();
    // Goes home from the page of a project that a delete left without entries.
    void leaveEmptiedProject(const QString &project);
    // Marks the model as quitting, then cancels the automatic start, the armed batch, every
    // proxy batch and the run. The quit check then waits until no batch runs or waits.
    void cancelAllWorkForQuit();
    bool updaterWorking() const override;

    // ---- What the automatic start looks at ----
    bool autoStartOn() const override;
    bool windowShown() const override;
    bool signedIn() const override;
    bool homeOrProjectShown() const override;
    bool runShown() const override;
    bool quitting() const override;
    bool reportShown() const override;
    bool alertShown() const override;
    bool modalOpen() const override;

    // ---- The synchronisers and pages, for the project book ----
    bool syncsWait() const override;
    void scheduleProjectSync() override;
    void resync(const QList<QUuid> &records) override;
    bool setupShown() const override;
    void beginOffload(const QString &project) override;

    // ---- The pages, as the proxy batches see them ----
    std::optional<QUuid> screenBatch() const override;
    std::optional<QUuid> pageBatch() const override;
    void showBatch(const QUuid &batch) override;
    void leaveBatch(const std::optional<QString> &project) override;
    void showProject(const QString &project) override;
    void dismissRun() override;

    // ---- The follow-ups, as the runs reach them ----
    std::optional<QString> proxyOutput() const override;
    void prepareProxies(const std::vector<std::reference_wrapper<const CardRecord>> &copied,
                        const std::optional<ProxyPreset> &preset, const QString &project) override;
    void fileCopy(const CardRecord &copy, const QUuid &updating,
                  std::function<void(std::optional<QString> failure)> filed) override;

    AppModel &app;
    AuthStore *m_auth;
    std::shared_ptr<HistoryStore> m_store;
    SettingsStore *m_settings;
    UpdateOffer *m_updater;   // none: no updates
    AppServices m_services;   // the monitor goes to the volume listing once it is made

    // The desktop's services, made first: the features hold it, and it asks the set-up for the
    // places its chooser lists.
    std::unique_ptr<Desktop> m_desktop;
    // The features, each the model's child.
    CopySettings *m_copySettings = nullptr;
    CardHistory *m_cardHistory = nullptr;
    Sources *m_sourcesPart = nullptr;
    Runs *m_runs = nullptr;
    ProxyQueue m_proxyQueue;
    ProxyBatches *m_proxies = nullptr;
    ProjectBook *m_projects = nullptr;
    Backups *m_backups = nullptr;
    QuitController *m_quitCheck = nullptr;
    CloudSync *m_cloudSync = nullptr;
    std::unique_ptr<AuthLink> m_authLink;   // the login state as the project synchroniser reaches it
    ProjectSync *m_projectSync = nullptr;
    QTimer *m_projectPoll = nullptr;   // runs while a shared project's page is shown
    std::unique_ptr<BookSyncHost> m_syncHost;

    // The window-wide states.
    bool m_started = false;
    QString m_alert;
    Screen m_screen;
    Screen m_beforeSettings;
    std::optional<QString> m_projectAfterRun;
    bool m_quitting = false;
    bool m_autoStartVisible = false;
    QStringList m_modals;
    std::function<void()> m_openFeedback;
};
