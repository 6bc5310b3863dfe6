#pragma once
// The single state of the application, on the main thread; views read its properties
// and call its operations. It is the engine's only caller in the application.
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
#include "Screen.h"
#include "SourceItem.h"
#include "platform/CardScanner.h"
#include "platform/FolderChooser.h"
#include "platform/VolumeInfo.h"
#include "platform/VolumeProvider.h"

class AuthStore;
class Backups;
class CopySettings;
class Ejector;
class FileManager;
class MountMonitor;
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
    Q_PROPERTY(bool hasRun READ hasRun NOTIFY runChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runChanged)
    Q_PROPERTY(bool canOpenSettings READ canOpenSettings NOTIFY runChanged)
    Q_PROPERTY(qint64 totalSourceBytes READ totalSourceBytes NOTIFY sourcesChanged)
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
    // Volumes, sources, destinations and cards waiting to be copied, as lists of maps (keys
    // below, at volumeList() and sourceList()); the folder dialog the views serve.
    Q_PROPERTY(QVariantList volumes READ volumeList NOTIFY volumesChanged)
    Q_PROPERTY(QVariantList sources READ sourceList NOTIFY sourcesChanged)
    Q_PROPERTY(QVariantList destinations READ destinationList NOTIFY destinationsChanged)
    Q_PROPERTY(QVariantList detectedCards READ detectedCardList NOTIFY detectedCardsChanged)
    Q_PROPERTY(QObject *folderChooser READ folderChooserObject CONSTANT)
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
    const std::vector<SourceItem> &sources() const { return m_sources; }
    void setSources(std::vector<SourceItem> sources);
    const std::map<QUuid, SourceStats> &sourceStats() const { return m_sourceStats; }
    void setSourceStats(std::map<QUuid, SourceStats> stats);
    // For the views, by source id: {files, bytes} once the card is counted, else null.
    Q_INVOKABLE QVariant sourceStats(const QString &id) const;
    // The card's folder below each destination for a copy started at date ("Film/A001").
    Q_INVOKABLE QString sourceRelativePath(const QString &id, const QDateTime &date) const;
    qint64 totalSourceBytes() const;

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
    const std::optional<RunState> &run() const { return m_run; }
    void setRun(std::optional<RunState> run);
    bool hasRun() const { return m_run.has_value(); }
    bool isRunning() const { return m_run && !m_run->finished; }
    bool canOpenSettings() const { return !m_run; }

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

    // ---- Volumes, sources and destinations ----
    // The system's volume table, mount notifications, ejection, folder dialog and card walk,
    // unless a test hands in its own before start().
    void setVolumeProvider(std::shared_ptr<VolumeProvider> provider) { m_volumeProvider = std::move(provider); }
    void setMountMonitor(MountMonitor *monitor);   // the model becomes its parent
    void setEjector(std::shared_ptr<Ejector> ejector) { m_ejector = std::move(ejector); }
    void setFileManager(std::shared_ptr<FileManager> fileManager) { m_fileManager = std::move(fileManager); }
    void setFolderChooser(std::shared_ptr<FolderChooser> chooser) { m_folderChooser = std::move(chooser); }
    void setCardScanFunction(CardScanner::ScanFunction scan) { m_scanFunction = std::move(scan); }

    const std::vector<VolumeInfo> &volumes() const { return m_volumes; }
    const std::vector<QUrl> &destinations() const { return m_destinations; }
    // Destinations the user removed: a project's folder on a returning drive stays out.
    const QSet<QString> &dismissedProjectFolders() const { return m_dismissedProjectFolders; }
    // Lists the volumes again; without a run under way, drops sources and destinations whose
    // folders are gone (the stored destinations keep them).
    void refreshVolumes(bool allowAutoStart);
    // Folders are taken standardized: "…/B/" and "…/B" are one folder, never source and
    // destination at once. A refusal is set as the alert.
    Q_INVOKABLE void addSource(const QUrl &folder);
    // A card handed in from outside (`--source`, at start or from a second launch): added and
    // scanned like a chosen one, copied automatically where that is set, and kept through the
    // choice of a project until a run is done with it or the user removes it.
    void handInSource(const QUrl &folder);
    Q_INVOKABLE void addDestination(const QUrl &folder);
    Q_INVOKABLE void removeDestination(const QUrl &folder);
    void saveDestinations();
    // Unmounts and ejects in the background; a failure becomes the alert. Volumes are listed
    // again either way.
    Q_INVOKABLE void eject(const QUrl &volume);
    Q_INVOKABLE bool isVolume(const QUrl &url) const;
    // Shows the folders in the desktop's file manager, all selected, in this order; never
    // waits for it. Folders that are gone are simply not shown.
    Q_INVOKABLE void revealInFileManager(const QStringList &paths);
    std::vector<VolumeInfo> detectedCards() const;
    VolumeCapacity freeSpace(const QUrl &url) const;
    // For the views: {free, total} of the folder's volume.
    Q_INVOKABLE QVariantMap freeSpace(const QString &url) const;
    // Never blocks: then gets the chosen folders (none when cancelled) once the user answers.
    // The chooser opens at `start` when it is a folder, else on the newest mounted drive, else
    // at home, never at "/"; it lists home and the drives, the cards' and destinations' first.
    // With `stayOn` (a drive's root) a folder elsewhere is refused with the alert, not handed on.
    void pickFolder(const QString &prompt, bool multiple, bool canCreate, FolderChooser::Done then,
                    const QUrl &start = {}, const QUrl &stayOn = {});
    // The same for the views: then is called with the list of chosen folder URLs.
    Q_INVOKABLE void pickFolder(const QString &prompt, bool multiple, bool canCreate, const QJSValue &then,
                                const QUrl &start = {}, const QUrl &stayOn = {});
    // The folder a chooser opens at, and the places it lists, as pickFolder gives them.
    QString chooserStart(const QUrl &asked) const;
    // Where a chooser of backup folders opens (a backup never goes on the card, the newest
    // mount): the project's drive, else the drive of the newest copy's backups, else home.
    Q_INVOKABLE QUrl backupChooserStart() const;
    static QString backupStartIn(const QStringList &projectFolders, const QStringList &lastBackups,
                                 const std::vector<VolumeInfo> &volumes, const QStringList &cardFolders,
                                 const QString &home);
    QList<FolderChooser::Place> chooserPlaces(const QUrl &stayOn) const;

    // Map keys: url, path, name, total, free, removable, readOnly, cardLike, then for cards
    // scanned, count, bytes, and for cards copied before, duplicateDate and duplicateProject.
    QVariantList volumeList() const;
    QVariantList detectedCardList() const;
    // Map keys: id, url, path, cardName, then as for volumes: scanned … duplicateProject.
    QVariantList sourceList() const;
    QVariantList destinationList() const;   // folder URLs
    // The chooser sheet the views serve, whichever chooser answers.
    QObject *folderChooserObject();
    FolderChooser &folderChooser();

    // ---- Card scans ----
    // Finished scans by cleaned card path. A path has a running scan or a result, never both.
    const QHash<QString, CardScan> &cardScans() const { return m_cardScans; }
    bool isScanning(const QString &path) const;
    const QSet<QString> &pendingAutoCards() const { return m_pendingAutoCards; }
    // Scans unless a scan runs, or without refresh, unless a result is there.
    void scanCard(const QString &path, bool refresh);
    void applyCardStats(const QString &path);
    // The earlier successful copy of the scanned card, the latest to end; none for a card
    // without a fingerprint.
    std::optional<CardRecord> duplicateRecord(const QString &path) const;
    // The same for the views: {id, shortDate, projectName, end}, or null.
    Q_INVOKABLE QVariant duplicateRecord(const QUrl &url) const;
    std::vector<std::pair<SourceItem, CardRecord>> duplicateSources() const;
    // The same for the views: [{source: {id, url, cardName}, record: as duplicateRecord}].
    Q_PROPERTY(QVariantList duplicateSources READ duplicateSourceList NOTIFY duplicateSourcesChanged)
    QVariantList duplicateSourceList() const;
    // Brings scans, pending cards and source statistics in line with the detected cards and
    // sources. previous: the card paths listed before the change.
    void updateDetectedCards(const QSet<QString> &previous, bool allowAutoStart);
    void removeSource(const SourceItem &item);
    Q_INVOKABLE void removeSource(const QString &id);
    // The roll name typed on a source's tile, kept as typed: the copy trims it, and the start
    // blocker names an empty or clashing one.
    Q_INVOKABLE void renameSource(const QString &id, const QString &name);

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
    // The first reason the set-up screen can't start a copy; empty when it can.
    Q_PROPERTY(QString startBlocker READ startBlockerText NOTIFY startBlockerChanged)
    // Null outside a run; else the run's cards and figures (RunView).
    Q_PROPERTY(QObject *run READ runObject NOTIFY runChanged)
public:
    QObject *runObject() const;
    // One card's copy as the run loop drives it: the engine itself unless a test scripts one.
    struct CardEngine {
        virtual ~CardEngine() = default;
        // Blocks the worker that calls it; progress may come from any thread.
        virtual Result<CardRecord> run(const SourceSpec &source, const QStringList &destinations,
                                       const QString &project, const OffloadOptions &options,
                                       OffloadEngine::ProgressCallback progress) = 0;
        virtual void cancel() = 0;   // any thread
    };
    using EngineFactory = std::function<std::shared_ptr<CardEngine>()>;
    void setEngineFactory(EngineFactory factory) { m_engineFactory = std::move(factory); }
    // Clip facts and thumbnails of a copied card, on the analysis worker.
    using CardAnalysis = std::function<void(CardRecord &record, const QString &thumbsDir)>;
    void setCardAnalysis(CardAnalysis analysis) { m_cardAnalysis = std::move(analysis); }
    // Plays a desktop event sound by its theme name ("complete", "dialog-error"); libcanberra
    // unless a test listens in.
    using SoundPlayer = std::function<void(const char *eventId)>;
    void setSoundPlayer(SoundPlayer player) { m_soundPlayer = std::move(player); }

    CopyPreferences copyPreferences() const;
    // The card's backup path for a copy started at date, as the source card previews it.
    SourceSpec sourceSpec(const SourceItem &item, const QDateTime &date) const;
    // Whether an earlier copy of the card left its backup folder on a planned destination.
    bool folderExists(const SourceItem &item, const QDateTime &date) const;
    Q_INVOKABLE bool folderExists(const QString &sourceId, const QDateTime &date) const;
    std::optional<QString> startBlocker(const QDateTime &date) const;
    QString startBlockerText() const;
    // The blocker reads the date: the views hear of it again once the day has changed. A
    // timer calls this every minute; tests hand in their own clock.
    void noteTheDate();
    void setWallClock(std::function<QDateTime()> now) { m_wallClock = std::move(now); }
    // The remembered copy of the project of the newest history record.
    std::optional<std::pair<QString, RememberedCopy>> mostRecentCopy() const;
    // The set-up screen's start button.
    Q_INVOKABLE void start();
    void startNewCopy(const std::vector<SourceItem> &sources, const std::vector<QUrl> &destinations,
                      const QString &project, const CopyPreferences &preferences, const QDateTime &date);
    // Returns at once; the copies go on in the background and report to run().
    void startRun(const std::vector<SourceSpec> &specs, std::vector<CardRunState> cards,
                  const std::vector<QUrl> &destinations, const QString &project, const OffloadOptions &options,
                  const std::optional<RememberedCopy> &rememberedCopy, const std::optional<ProxyPreset> &proxyPreset,
                  const std::optional<QUuid> &redistributing);
    Q_INVOKABLE void cancel();
    // Every folder the current run writes or reads; empty outside a run.
    const QStringList &copyingPaths() const { return m_copyingPaths; }
    std::vector<RunState::BackupDisk> backupDisks(const std::vector<QUrl> &destinations) const;

private:
    struct RunLoop;
    void wireRuns();   // from the constructor
    // Every folder a run of these cards into these destinations writes or reads.
    static QStringList runPaths(const std::vector<SourceSpec> &specs, const QStringList &destinations);
    // Why such a run may not start beside the proxy batch under way; none when it may.
    std::optional<QString> proxyOverlap(const std::vector<SourceSpec> &specs, const QStringList &destinations) const;
    bool updaterWorking() const;
    std::vector<SourceSpec> specsFor(const std::vector<SourceItem> &sources, const QString &project,
                                     BackupFolderStructure structure, bool includeProject,
                                     const QDateTime &date) const;
    void startNext();
    void runEvent(const std::shared_ptr<RunLoop> &loop, int index, std::function<void(CardRunState &)> apply,
                  bool copied);
    // `shown` is the run's copy of the record, `kept` the one the history takes.
    void cardInspected(const std::shared_ptr<RunLoop> &loop, int index, std::shared_ptr<const CardRecord> shown,
                       std::shared_ptr<CardRecord> kept);
    void endLoopIfDone();
    void finishRun(const QString &project);
    using CardUpdate = std::function<void(CardRunState &)>;
    // Completes a card copied once more, given the new copy's record: the card shows the record;
    // a successful one is added to the history record `updating`, and once that is saved (or
    // has failed) `filed` gets the card's last change. Returns whether that save is under way.
    bool finishRedistribution(const CardRecord &record, const QUuid &updating, CardRunState &card,
                              std::function<void(CardUpdate)> filed);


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
    // ---- Automatic start ----
    // Null, or {source: {url, cardName}, diskNames, deadline}.
    Q_PROPERTY(QVariant countdown READ countdownValue NOTIFY countdownChanged)
public:
    struct AutoStartCountdown {
        SourceItem source;
        QStringList diskNames;
        QDateTime deadline;
    };
    struct AutomaticCopy {
        QString project;
        CopyPreferences preferences;
        std::vector<QUrl> destinations;
    };
    const std::optional<AutoStartCountdown> &countdown() const { return m_countdown; }
    // The countdown's words for the destinations: each drive by its volume's name, a folder's
    // own name only where no volume name can be read.
    static QStringList countdownDiskNames(const std::vector<QUrl> &destinations, const std::vector<VolumeInfo> &volumes);
    QVariant countdownValue() const;
    // The copy an inserted card would get without a click; none when anything is in doubt.
    std::optional<AutomaticCopy> automaticCopy(const QString &url) const;
    void setAutoStartDelay(int msecs) { m_autoStartDelay = msecs; }   // tests shorten the wait

private:
    void countdownEnded(const QString &url, const CardFingerprint &kept, const AutomaticCopy &plan,
                        const SourceItem &source);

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
    // ---- Behaviour of other components the steps above call ----
    // A detected card whose scan has been looked at; the automatic start decides.
    void considerAutomaticStart(const QString &path);
    bool canConsiderAutomaticStart() const;
    Q_INVOKABLE void cancelAutomaticStart();

Q_SIGNALS:
    void alertChanged();
    void sourcesChanged();
    void historyChanged();
    // The settings page asks for the first-run guide once more; the root view shows it.
    void replayOnboarding();
    void runChanged();
    void reportChanged();   // the history's report export
    void screenChanged();
    void reduceMotionChanged();
    void modalsChanged();
    void volumesChanged();
    void destinationsChanged();
    void detectedCardsChanged();
    void cardScansChanged();
    void duplicateSourcesChanged();
    void startBlockerChanged();
    void countdownChanged();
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
    void restoreDestinations();
    void addCommandLineSources(const QStringList &arguments);
    void armAutomationHook(const std::optional<QString> &value);
    void observeVolumes();

    void scheduleSync();
    void markUnsaved(const QUuid &record) { m_cardHistory->markUnsaved(record); }
    // A finished run still on screen shows its cards whose records a later save filed.
    void settleFiledCards(const QSet<QUuid> &filed);
    // Goes home from the page of a project that a delete left without entries.
    void leaveEmptiedProject(const QString &project);

    VolumeProvider &volumeProvider();
    FileManager &fileManager();
    CardScanner &cardScanner();
    void cardScanned(const QString &path, const CardScan &scan);
    QVariantMap scanFacts(const QString &path) const;
    QStringList sourceFolders() const;
    QStringList destinationFolders() const;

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

    std::vector<SourceItem> m_sources;
    std::map<QUuid, SourceStats> m_sourceStats;
    CardHistory *m_cardHistory;   // the model's child
    // The history's records, rows and report export, as the rest of the model reads them.
    const std::vector<CardRecord> &m_history;
    HistoryModel *m_historyModel;
    std::optional<RunState> m_run;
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

    // ---- Volumes, sources and destinations ----
    std::shared_ptr<VolumeProvider> m_volumeProvider;
    MountMonitor *m_mountMonitor = nullptr;
    std::shared_ptr<Ejector> m_ejector;
    std::shared_ptr<FileManager> m_fileManager;
    std::shared_ptr<FolderChooser> m_folderChooser;
    std::shared_ptr<ViewFolderChooser> m_viewFolderChooser;
    quint64 m_folderQuestions = 0;
    CardScanner::ScanFunction m_scanFunction;
    CardScanner *m_cardScanner = nullptr;
    std::vector<VolumeInfo> m_volumes;
    std::vector<QUrl> m_destinations;
    QSet<QString> m_dismissedProjectFolders;
    QHash<QString, CardScan> m_cardScans;
    QSet<QString> m_pendingAutoCards;
    QSet<QString> m_handedInSources;   // standardized folders
    QSet<QString> m_volumeRootsSeen;   // every mount point listed since start
    // ---- Copy summaries ----
    CloudSync *m_cloudSync = nullptr;

    // ---- Shared projects ----
    ProjectSync *m_projectSync = nullptr;
    // ---- Runs ----
    EngineFactory m_engineFactory;
    CardAnalysis m_cardAnalysis;
    SoundPlayer m_soundPlayer;
    QStringList m_copyingPaths;
    std::function<QDateTime()> m_wallClock = [] { return QDateTime::currentDateTime(); };
    QDate m_blockerDate;   // the day the start blocker was last announced for
    std::shared_ptr<RunLoop> m_loop;   // the run loop of the run under way
    QObject *m_runView = nullptr;      // a RunView, the model's child

    // ---- Proxy batches ----
    ProxyQueue m_proxyQueue;
    ProxyBatches *m_proxies = nullptr;

    // ---- Automatic start ----
    std::optional<AutoStartCountdown> m_countdown;
    QPointer<QObject> m_autoStartTask;                  // the countdown's timer
    std::shared_ptr<std::atomic<bool>> m_autoStartCancel;   // the fresh fingerprint's cancel flag
    int m_autoStartDelay = 10000;
    QThreadPool m_autoStartPool;
};
