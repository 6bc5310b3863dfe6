#pragma once
// The single state of the application, on the main thread; views read its properties
// and call its operations. It is the engine's only caller in the application.
//
// Settings are read once when the model is built and written back on every assignment, which
// also notifies, changed or not. The history changes only through changeHistory(): one change
// at a time, each saved whole on the history worker before the next begins.
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "CopyPreferences.h"
#include "QuitController.h"
#include "Models.h"
#include "ReportJob.h"
#include "RunState.h"
#include "Screen.h"
#include "SourceItem.h"

class AuthStore;
class HistoryStore;
class SettingsStore;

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

    Q_PROPERTY(QString projectName READ projectName WRITE setProjectName NOTIFY projectNameChanged)
    Q_PROPERTY(bool strict READ strict WRITE setStrict NOTIFY strictChanged)
    Q_PROPERTY(bool autoEject READ autoEject WRITE setAutoEject NOTIFY autoEjectChanged)
    Q_PROPERTY(bool soundOn READ soundOn WRITE setSoundOn NOTIFY soundOnChanged)
    Q_PROPERTY(int simultaneousCards READ simultaneousCards WRITE setSimultaneousCards NOTIFY simultaneousCardsChanged)
    Q_PROPERTY(bool notifyOnCompletion READ notifyOnCompletion WRITE setNotifyOnCompletion NOTIFY notifyOnCompletionChanged)
    // Enumerations reach the views by case name; a name of no case is ignored.
    Q_PROPERTY(QString backupFolderStructure READ backupFolderStructureName WRITE setBackupFolderStructureName NOTIFY backupFolderStructureChanged)
    Q_PROPERTY(QString additionalHashes READ additionalHashesName WRITE setAdditionalHashesName NOTIFY additionalHashesChanged)
    Q_PROPERTY(QString manifestFormat READ manifestFormatName WRITE setManifestFormatName NOTIFY manifestFormatChanged)
    Q_PROPERTY(bool proxyOn READ proxyOn WRITE setProxyOn NOTIFY proxyOnChanged)
    Q_PROPERTY(QString proxyPreset READ proxyPresetName WRITE setProxyPresetName NOTIFY proxyPresetChanged)
    Q_PROPERTY(bool autoStart READ autoStart WRITE setAutoStart NOTIFY autoStartChanged)
    Q_PROPERTY(bool introOn READ introOn WRITE setIntroOn NOTIFY introOnChanged)
    Q_PROPERTY(bool syncOffloads READ syncOffloads WRITE setSyncOffloads NOTIFY syncOffloadsChanged)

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

public:
    // Builds the state up to the settings; start() does the rest. The settings and the login
    // state outlive the model.
    AppModel(AuthStore *auth, std::shared_ptr<HistoryStore> store, SettingsStore *settings,
             QObject *parent = nullptr);
    ~AppModel() override;

    // Reads the history off the main thread, then builds the rest in order on it: project book,
    // saved destinations, volumes, the sources named by --source, the automation hook, the
    // volume observers. testAction is the value of ZELK_TEST_ACTION when it is set.
    void start(const QStringList &arguments, const std::optional<QString> &testAction);
    bool isStarted() const { return m_started; }

    QString alert() const { return m_alert; }
    Q_INVOKABLE void setAlert(const QString &text);
    Q_INVOKABLE void dismissAlert();

    AuthStore *auth() const { return m_auth; }
    QObject *cloudSyncObject() const { return nullptr; }
    QObject *projectSyncObject() const { return nullptr; }
    QuitController *quitCheck() const { return m_quitCheck; }

    // ---- Copy settings ----
    QString projectName() const { return m_projectName; }
    void setProjectName(const QString &name);
    bool strict() const { return m_strict; }
    void setStrict(bool on);
    bool autoEject() const { return m_autoEject; }
    void setAutoEject(bool on);
    bool soundOn() const { return m_soundOn; }
    void setSoundOn(bool on);
    int simultaneousCards() const { return m_simultaneousCards; }
    void setSimultaneousCards(int cards);
    bool notifyOnCompletion() const { return m_notifyOnCompletion; }
    void setNotifyOnCompletion(bool on);
    BackupFolderStructure backupFolderStructure() const { return m_backupFolderStructure; }
    void setBackupFolderStructure(BackupFolderStructure layout);
    AdditionalHashes additionalHashes() const { return m_additionalHashes; }
    void setAdditionalHashes(AdditionalHashes hashes);
    ManifestFormat manifestFormat() const { return m_manifestFormat; }
    void setManifestFormat(ManifestFormat format);
    bool proxyOn() const { return m_proxyOn; }
    void setProxyOn(bool on);
    ProxyPreset proxyPreset() const { return m_proxyPreset; }
    void setProxyPreset(ProxyPreset preset);
    bool autoStart() const { return m_autoStart; }
    void setAutoStart(bool on);
    bool introOn() const { return m_introOn; }
    void setIntroOn(bool on);
    bool syncOffloads() const { return m_syncOffloads; }
    void setSyncOffloads(bool on);

    QString backupFolderStructureName() const { return rawValue(m_backupFolderStructure); }
    void setBackupFolderStructureName(const QString &name);
    QString additionalHashesName() const { return rawValue(m_additionalHashes); }
    void setAdditionalHashesName(const QString &name);
    QString manifestFormatName() const { return rawValue(m_manifestFormat); }
    void setManifestFormatName(const QString &name);
    QString proxyPresetName() const { return rawValue(m_proxyPreset); }
    void setProxyPresetName(const QString &name);

    ProxyChoice setupProxy() const { return m_setupProxy; }
    void setSetupProxy(const ProxyChoice &choice);
    // The remembered copy's proxy choice for this trimmed project name, else the global one.
    ProxyChoice proxyChoice(const QString &projectName) const;
    const std::map<QString, RememberedCopy> &rememberedCopies() const { return m_rememberedCopies; }
    void setRememberedCopies(std::map<QString, RememberedCopy> copies) { m_rememberedCopies = std::move(copies); }

    // ---- Sources ----
    const std::vector<SourceItem> &sources() const { return m_sources; }
    void setSources(std::vector<SourceItem> sources);
    const std::map<QUuid, SourceStats> &sourceStats() const { return m_sourceStats; }
    void setSourceStats(std::map<QUuid, SourceStats> stats);
    qint64 totalSourceBytes() const;

    // ---- History ----
    const std::vector<CardRecord> &history() const { return m_history; }
    using HistoryChange = std::function<void(std::vector<CardRecord> &)>;
    // Applies the change, then saves the whole history on the history worker; onSaved or
    // onFailed follows on the main thread. A change made while another is saving waits for it.
    void changeHistory(HistoryChange change, std::function<void()> onSaved = {},
                       std::function<void(const OffloadError &)> onFailed = {});
    bool historySavePending() const { return m_historyBusy || !m_historyQueue.empty(); }

    // ---- Run ----
    const std::optional<RunState> &run() const { return m_run; }
    void setRun(std::optional<RunState> run);
    bool hasRun() const { return m_run.has_value(); }
    bool isRunning() const { return m_run && !m_run->finished; }
    bool canOpenSettings() const { return !m_run; }
    const std::optional<ReportJob> &report() const { return m_report; }
    void setReport(std::optional<ReportJob> report);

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
    void setUpdater(QObject *updater) { m_updater = updater; }

    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);
    bool autoStartVisible() const { return m_autoStartVisible; }
    void setAutoStartVisible(bool visible) { m_autoStartVisible = visible; }

    // ---- Behaviour of other components the steps above call ----
    Q_INVOKABLE void cancelAutomaticStart();
    void leaveProxy(const QUuid &session, const Screen &target);
    void skipProxyFollowUp();
    void setProxyCountdownPaused(bool paused);
    void updateDetectedCards(const QSet<QString> &previous, bool allowAutoStart);
    void addSource(const QUrl &folder);
    void refreshVolumes(bool allowAutoStart);
    void verifyBackups(const CardRecord &record);
    void redistribute(const CardRecord &record, const QUrl &folder);
    void generateProxies(const CardRecord &record);
    bool hasProxyWork() const;
    void cancelAllWorkForQuit();

Q_SIGNALS:
    void alertChanged();
    void projectNameChanged();
    void strictChanged();
    void autoEjectChanged();
    void soundOnChanged();
    void simultaneousCardsChanged();
    void notifyOnCompletionChanged();
    void backupFolderStructureChanged();
    void additionalHashesChanged();
    void manifestFormatChanged();
    void proxyOnChanged();
    void proxyPresetChanged();
    void autoStartChanged();
    void introOnChanged();
    void syncOffloadsChanged();
    void setupProxyChanged();
    void sourcesChanged();
    void historyChanged();
    void runChanged();
    void reportChanged();
    void screenChanged();
    void reduceMotionChanged();
    // Every start-up step has run.
    void started();

private:
    // Start-up steps, in their order.
    void makeCloudSync();
    void makeProjectSync();
    void readSettings();
    void loadHistory(std::function<void()> then);
    void loadProjectBook();
    void restoreDestinations();
    void addCommandLineSources(const QStringList &arguments);
    void armAutomationHook(const std::optional<QString> &value);
    void observeVolumes();

    void scheduleSync();
    void runNextHistoryChange();

    AuthStore *m_auth;
    std::shared_ptr<HistoryStore> m_store;
    SettingsStore *m_settings;
    QuitController *m_quitCheck = nullptr;
    bool m_started = false;

    QString m_alert;
    QString m_projectName;
    bool m_strict = false;
    bool m_autoEject = false;
    bool m_soundOn = true;
    int m_simultaneousCards = 2;
    bool m_notifyOnCompletion = true;
    BackupFolderStructure m_backupFolderStructure = BackupFolderStructure::roll;
    AdditionalHashes m_additionalHashes = AdditionalHashes::none;
    ManifestFormat m_manifestFormat = ManifestFormat::mhl11;
    bool m_proxyOn = false;
    ProxyPreset m_proxyPreset = ProxyPreset::h2641080p;
    ProxyChoice m_setupProxy;
    bool m_autoStart = false;
    bool m_introOn = true;
    bool m_syncOffloads = true;
    std::map<QString, RememberedCopy> m_rememberedCopies;

    std::vector<SourceItem> m_sources;
    std::map<QUuid, SourceStats> m_sourceStats;
    std::vector<CardRecord> m_history;
    std::optional<RunState> m_run;
    std::optional<ReportJob> m_report;
    Screen m_screen;
    Screen m_beforeSettings;
    std::optional<QString> m_projectAfterRun;
    bool m_quitting = false;
    bool m_reduceMotion = qEnvironmentVariable("ZELK_REDUCE_MOTION") == QLatin1String("1");
    bool m_autoStartVisible = false;
    std::function<void()> m_openFeedback;
    QObject *m_updater = nullptr;

    struct HistoryTransaction {
        HistoryChange change;
        std::function<void()> onSaved;
        std::function<void(const OffloadError &)> onFailed;
    };
    std::deque<HistoryTransaction> m_historyQueue;
    bool m_historyBusy = false;   // the history is being read or saved on the worker
    // One thread: the load and every save run one after another, never beside a change.
    QThreadPool m_historyWorker;
};
