#pragma once
// The copy runs: the set-up page's start blocker and start button, the run loop that keeps at
// most `parallelism` engines busy and files every analysed card, the run the views show
// (App.runs.run) and its end. The run and result pages' rules (RunRules, ResultRules) are its own.
// It reads the cards and drives of the next copy from the sources, asks the project book where
// a copy writes, and hands what follows a copy to the proxy batches and the backups.
#include <QDate>
#include <QDateTime>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Models.h"
#include "automation/RunStart.h"
#include "OffloadEngine.h"
#include "ResultRules.h"
#include "RunFollowUps.h"
#include "RunProjects.h"
#include "RunRules.h"
#include "RunState.h"
#include "backups/BackupRuns.h"
#include "platform/VolumeInfo.h"
#include "proxies/ProxyCopies.h"
#include "settings/CopyPreferences.h"
#include "setup/SetupState.h"
#include "setup/SetupRun.h"
#include "setup/SourceItem.h"
#include "TaskClock.h"

class HistoryRecords;
class CopyChoices;
class QTimer;
class RunView;
class Window;

class Runs : public RunRules, public SetupRun, public BackupRuns, public ProxyCopies, public RunStart {
    Q_OBJECT
    // Null outside a run; else the run's cards and figures (RunView).
    Q_MOC_INCLUDE("runs/RunView.h")
    Q_PROPERTY(RunView *run READ runObject NOTIFY runChanged)
    Q_PROPERTY(bool hasRun READ hasRun NOTIFY runChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runChanged)
    Q_PROPERTY(bool canOpenSettings READ canOpenSettings NOTIFY runChanged)
    // The first reason the set-up screen can't start a copy; empty when it can.
    Q_PROPERTY(QString startBlocker READ startBlockerText NOTIFY startBlockerChanged)

public:
    using CopyPlan = RunProjects::CopyPlan;
    // What a start counts for one card instead of walking it (a copy once more: its record's
    // files); none: the card is walked.
    using Listing = std::shared_ptr<const OffloadEngine::ScanResult>;

    // The thumbnails of analysed cards go below thumbnailsDir. The project book and what follows
    // a copy are made after the runs: whoever builds them answers for them until they are. Whether
    // an install is under way is one of the start blocker's conditions; whoever owns the updater
    // announces its change through startBlockerChanged.
    Runs(Window &window, SetupState &sources, CopyChoices &settings, HistoryRecords &history, RunProjects &projects,
         RunFollowUps &followUps, QString thumbnailsDir, std::function<bool()> installing, QObject *parent = nullptr);
    ~Runs() override;
    const QString &thumbnailsDir() const { return m_thumbnailsDir; }

    const std::optional<RunState> &run() const { return m_run; }
    void setRun(std::optional<RunState> run);
    bool hasRun() const { return m_run.has_value(); }
    bool isRunning() const { return m_run && !m_run->finished; }
    bool canOpenSettings() const { return !m_run; }
    // The finished run is being dismissed: the sources it copied leave the list, the others
    // stay for the next copy (a copy once more leaves the list alone). When none is left, the
    // project of its first card, whose page shows next.
    std::optional<QString> releaseCopiedSources();
    RunView *runObject() const;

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
    // Asked on the analysis worker before a card's thumbnails are written: the folder they may go
    // to now, none while the history's drive is away. Unset: thumbnailsDir.
    using ThumbnailFolder = std::function<std::optional<QString>()>;
    void setThumbnailFolder(ThumbnailFolder folder) { m_thumbnailFolder = std::move(folder); }
    // Plays a desktop event sound by its theme name ("complete", "dialog-error"); libcanberra
    // unless a test listens in.
    using SoundPlayer = std::function<void(const char *eventId)>;
    void setSoundPlayer(SoundPlayer player) { m_soundPlayer = std::move(player); }
    bool updaterWorking() const;

    CopyPreferences copyPreferences() const;
    // The card's backup path for a copy started at date, as the source card previews it.
    SourceSpec sourceSpec(const SourceItem &item, const QDateTime &date) const;
    // The card's folder below each destination for a copy started at date ("Film/A001").
    Q_INVOKABLE QString sourceRelativePath(const QString &id, const QDateTime &date) const;
    // Whether an earlier copy of the card left its backup folder on a planned destination.
    bool folderExists(const SourceItem &item, const QDateTime &date) const;
    Q_INVOKABLE bool folderExists(const QString &sourceId, const QDateTime &date) const;
    // What the source's tile shows for a copy started now: relativePath and resumes.
    QVariantMap tileFacts(const SourceItem &item) const;
    std::vector<QStringList> backupFoldersNow(const std::vector<SourceItem> &sources) const override;
    std::optional<QString> startBlocker(const QDateTime &date) const override;
    QString startBlockerText() const;
    // The blocker reads the date: the views hear of it again once the day has changed. A
    // timer calls this at the start of every minute; tests hand in their own clock.
    void noteTheDate();
    // The clock whose date the blocker, the tiles and a start read: the system's, or one a test moves.
    void setClock(TaskClock &clock) { m_clock = &clock; }
    // The remembered copy of the project of the newest history record.
    std::optional<std::pair<QString, RememberedCopy>> mostRecentCopy() const;
    // The set-up screen's start button.
    Q_INVOKABLE void start() override;
    void startNewCopy(const std::vector<SourceItem> &sources, const std::vector<QUrl> &destinations,
                      const QString &project, const CopyPreferences &preferences, const QDateTime &date);
    // Returns at once; the drives are asked off this thread, then the run starts (run()) or the
    // alert says why not; the copies go on in the background and report to run().
    void startRun(const std::vector<SourceSpec> &specs, std::vector<CardRunState> cards,
                  const std::vector<QUrl> &destinations, const QString &project, const OffloadOptions &options,
                  const std::optional<RememberedCopy> &rememberedCopy, const std::optional<ProxyPreset> &proxyPreset,
                  const std::optional<QUuid> &redistributing, const std::vector<Listing> &listings = {});
    // The room refusal a start of these cards onto these folders would meet, counted as the
    // start counts it; done (on context's thread) gets it, empty when the copy fits, none when
    // a destination did not answer.
    void roomBeforeStart(const std::vector<SourceSpec> &specs, const QStringList &destinations, QObject *context,
                         std::function<void(std::optional<QString>)> done) override;
    // How long a start waits for each card's walk before it refuses, naming the card.
    void setCardWalkPatience(int ms) { m_cardWalkPatienceMs = ms; }
    // The result page is on show, or the run page.
    bool runShown() const override { return m_run.has_value() || m_starting; }
    // A start is asking its drives: the run comes (or the alert) once they answered.
    bool starting() const { return m_starting; }
    bool runFinished() const override { return m_run && m_run->finished; }
    std::vector<QUrl> busyFolders() const override;
    // A copy once more of a card from one of its backups: one card, one destination.
    void copyOnceMore(const SourceSpec &spec, const std::vector<FileRecord> &listed, const QUrl &destination,
                      const QString &project, const OffloadOptions &options, const QUuid &updating) override;
    // Every card at once. Cards whose drive keeps silent are left to their workers (their late
    // word dropped) as soon as the drive is seen silent: the cancel never waits on such a drive.
    Q_INVOKABLE void cancel();
    // Copies under way on any run's worker, those left on a silent drive included.
    static int enginesOut();
    // Every folder the current run writes or reads; empty outside a run.
    const QStringList &copyingPaths() const { return m_copyingPaths; }
    std::vector<RunState::BackupDisk> backupDisks(const std::vector<QUrl> &destinations) const;

    // The result page's and the report overlay's texts and shapes.
    Q_INVOKABLE QString title(bool redistribution, bool allGood, int cardCount, bool onlyUnsaved = false) const
    {
        return m_resultRules.title(redistribution, allGood, cardCount, onlyUnsaved);
    }
    Q_INVOKABLE QString subtitle(bool redistribution, bool allGood, bool onlyUnsaved = false, const QString &unsavedWhy = {}) const
    {
        return m_resultRules.subtitle(redistribution, allGood, onlyUnsaved, unsavedWhy);
    }
    // File URLs of the volumes to eject: the records' cards that are mounted volumes.
    Q_INVOKABLE QStringList ejectable(bool redistribution, const QVariant &records) const
    {
        return m_resultRules.ejectable(redistribution, records, [this](const QUrl &url) { return m_sources.isVolume(url); });
    }
    Q_INVOKABLE QString ejectLabel(int volumes) const { return m_resultRules.ejectLabel(volumes); }
    Q_INVOKABLE double rowDelay(int index) const { return m_resultRules.rowDelay(index); }
    Q_INVOKABLE QVariantList checkMark(double width, double height, double trim) const
    {
        return m_resultRules.checkMark(width, height, trim);
    }
    Q_INVOKABLE bool claimSplash(const QString &firstRecordId) const { return m_resultRules.claimSplash(firstRecordId); }
    Q_INVOKABLE QVariantList reportBars() const { return m_resultRules.reportBars(); }
    Q_INVOKABLE double reportBarDelay(int index) const { return m_resultRules.reportBarDelay(index); }
    Q_INVOKABLE QString reportCaption(bool done) const { return m_resultRules.reportCaption(done); }
    Q_INVOKABLE QString reportTitle(const QString &title) const { return m_resultRules.reportTitle(title); }
    Q_INVOKABLE QString reportCounts(qint64 cards, qint64 files) const { return m_resultRules.reportCounts(cards, files); }
    Q_INVOKABLE bool hasImage(const QString &name) const { return m_resultRules.hasImage(name); }

    // A finished run still on screen shows its cards whose records a later save filed.
    void settleFiledCards(const QSet<QUuid> &filed);

Q_SIGNALS:
    void runChanged();
    // A start's look at its drives has ended: the run is there, or the alert says why not.
    void startSettled();
    void startBlockerChanged();
    // Records a run added or changed are on disk: their summaries may go up.
    void recordsSaved();
    // At the start of every minute, after noteTheDate().
    void minutePassed();

private:
    struct RunLoop;
    // Every folder a run of these cards into these destinations writes or reads.
    static QStringList runPaths(const std::vector<SourceSpec> &specs, const QStringList &destinations);
    // The start's checks on the drives, off this thread (listings: what a card writes where it
    // is not walked; destinations: the run's; toMake: the plan's folders that the start makes,
    // checked again once made; remember: the project's remembered copy, which names the drives).
    // start follows here once they passed, with the run's disks and that copy; a refusal, a card
    // not walked within the card walk's patience, or drives that did not answer within
    // DriveAsk::kPatienceMs, become the alert (naming what kept silent) and nothing starts.
    struct StartLook;
    void lookBeforeStart(const std::vector<SourceSpec> &specs, const std::vector<Listing> &listings,
                         const QStringList &destinations, const std::optional<QStringList> &toMake,
                         std::function<std::optional<RememberedCopy>()> remember, std::function<void(StartLook)> start);
    void launchRun(const std::vector<SourceSpec> &specs, std::vector<CardRunState> cards,
                   const std::vector<QUrl> &destinations, std::vector<RunState::BackupDisk> disks,
                   std::vector<RunState::BackupDisk> cardDisks, const QString &project, const OffloadOptions &options,
                   const std::optional<RememberedCopy> &rememberedCopy, const std::optional<ProxyPreset> &proxyPreset,
                   const std::optional<QUuid> &redistributing);
    // Any thread: the listed volume holding each destination, else the mount the system names.
    // The disk each backup folder is on, as the record keeps it (VolumeInfo::diskName), from the
    // volumes the model lists; none where no listed volume names one. Asks no drive.
    std::optional<QStringList> recordDisks(const QStringList &backups) const;
    static std::vector<RunState::BackupDisk> backupDisks(const std::vector<VolumeInfo> &volumes,
                                                         const QStringList &destinations);
    std::vector<SourceSpec> specsFor(const std::vector<SourceItem> &sources, const QString &project,
                                     BackupFolderStructure structure, bool includeProject,
                                     const QDateTime &date) const;
    void startNext();
    void cardCopied(const std::shared_ptr<RunLoop> &loop, int index, Result<CardRecord> &outcome);
    // Looks at the run's watch i now and again; the run shows which of its drives keep silent.
    void watchDrive(const std::weak_ptr<RunLoop> &weak, size_t i);
    void showSilence();
    // While a cancel is under way: the cards whose drive keeps silent end cancelled now.
    void leaveSilentWorkBehind();
    void runEvent(const std::shared_ptr<RunLoop> &loop, int index, std::function<void(CardRunState &)> apply,
                  bool copied);
    // `shown` is the run's copy of the record, `kept` the one the history takes.
    void cardInspected(const std::shared_ptr<RunLoop> &loop, int index, std::shared_ptr<const CardRecord> shown,
                       std::shared_ptr<CardRecord> kept);
    void endLoopIfDone();
    // A card the cancel stopped: no record, the text that says what was kept.
    static void markCancelled(CardRunState &card);
    void finishRun(const QString &project);
    using CardUpdate = std::function<void(CardRunState &)>;
    // Completes a card copied once more, given the new copy's record: the card shows the record;
    // a successful one is added to the history record `updating`, and once that is saved (or
    // has failed) `filed` gets the card's last change. Returns whether that save is under way.
    bool finishRedistribution(const CardRecord &record, const QUuid &updating, CardRunState &card,
                              std::function<void(CardUpdate)> filed);
    static QString redistributionFailure(const CardRecord &record);

    ResultRules m_resultRules;
    Window &m_window;
    SetupState &m_sources;
    CopyChoices &m_copySettings;
    HistoryRecords &m_history;
    RunProjects &m_projects;
    RunFollowUps &m_followUps;
    const QString m_thumbnailsDir;
    std::optional<RunState> m_run;
    bool m_starting = false;   // a start's look at the drives is out
    int m_cardWalkPatienceMs = 30'000;
    std::function<bool()> m_installing;
    EngineFactory m_engineFactory;
    CardAnalysis m_cardAnalysis;
    ThumbnailFolder m_thumbnailFolder;
    SoundPlayer m_soundPlayer;
    QStringList m_copyingPaths;
    TaskClock *m_clock = &TaskClock::system();
    QDate m_blockerDate;   // the day the start blocker was last announced for
    struct Owner;
    std::shared_ptr<Owner> m_owner;   // what the run's workers post back to
    std::shared_ptr<RunLoop> m_loop;   // the run loop of the run under way
    RunView *m_runView = nullptr;      // this object's child
    // While a run copies, each backup drive's room is looked at off this thread once a second.
    void lookAtDriveRoom();
    QTimer *m_roomTimer = nullptr;
    bool m_roomLookPending = false;
};
