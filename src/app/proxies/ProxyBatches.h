#pragma once
// Proxy batches: made on request for one history card or armed after a copy, queued first in,
// first out, run one at a time and card after card through the proxy queue, each card's results
// written into its history record; and the countdown that starts the batch armed after a copy.
// The views reach it as `App.proxies`, with the rules they apply to a batch
// (`App.proxies.batchFraction(batch)`). It lives on the main thread; it reads and writes the
// history and reads the settings itself, and reaches the window, the pages and the copy through
// the interfaces below.
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Models.h"
#include "ProxyCopies.h"
#include "ProxyJobs.h"
#include "ProxyQueue.h"
#include "ProxyRules.h"
#include "automation/RecordProxies.h"
#include "history/HistoryProxies.h"

class HistoryRecords;
class CopyChoices;
class TaskClock;
class Window;

// The pages the batches move between; the front owns navigation.
class ProxyPages {
public:
    virtual ~ProxyPages() = default;
    // The batch the proxy page shows; none on any other page.
    virtual std::optional<QUuid> screenBatch() const = 0;
    // The same under the settings page: the batch shown again once it closes.
    virtual std::optional<QUuid> pageBatch() const = 0;
    virtual void showBatch(const QUuid &batch) = 0;
    // To the project's page; none: home.
    virtual void leaveBatch(const std::optional<QString> &project) = 0;
    virtual void showProject(const QString &project) = 0;
    // Leaves the finished run's result page, as its close button does.
    virtual void dismissRun() = 0;
};

class ProxyBatches : public ProxyRules, public HistoryProxies, public RecordProxies {
    Q_OBJECT
    // Batches by id in the shape ProxyRules reads; identifiers are upper-case UUID text, empty
    // when absent, and optional values are null. jobs: per record id {total, completed,
    // fraction, cancelling}. followUp: null or {duration, remaining, deadline, session}.
    Q_PROPERTY(QVariantMap batches READ batchesValue NOTIFY batchesChanged)
    Q_PROPERTY(QVariant globalBatch READ globalBatchValue NOTIFY batchesChanged)
    Q_PROPERTY(bool hasWork READ hasWork NOTIFY batchesChanged)
    Q_PROPERTY(QVariantMap jobs READ jobsValue NOTIFY jobsChanged)
    Q_PROPERTY(QString activeID READ activeIDText NOTIFY activeChanged)
    Q_PROPERTY(QString activeBatchID READ activeBatchIDText NOTIFY activeChanged)
    // The record being converted, in its stored form; null between cards.
    Q_PROPERTY(QVariant activeRecord READ activeRecordValue NOTIFY activeChanged)
    Q_PROPERTY(QString sheet READ sheetText WRITE setSheetText NOTIFY sheetChanged)
    Q_PROPERTY(QString details READ detailsText WRITE setDetailsText NOTIFY detailsChanged)
    // The history record `details` names, as App.history.record() gives it; null when there is none.
    Q_PROPERTY(QVariant detailsRecord READ detailsRecord NOTIFY detailsRecordChanged)
    // The batch of the proxy page on screen; empty on any other page.
    Q_PROPERTY(QString screenBatch READ screenBatchText NOTIFY screenBatchChanged)
    // Whether the header offers the global batch: there is one and its page is not the one shown.
    Q_PROPERTY(bool chipShown READ chipShown NOTIFY chipShownChanged)
    Q_PROPERTY(QVariant followUp READ followUpValue NOTIFY followUpChanged)
public:
    // The clock times the batches and the countdown (it outlives this).
    ProxyBatches(HistoryRecords &history, const CopyChoices &settings, Window &window, ProxyPages &pages,
                 ProxyCopies &copies, ProxyQueue &queue, TaskClock &clock, QObject *parent = nullptr);
    ~ProxyBatches() override;

    const std::map<QUuid, ProxySession> &batches() const { return m_sessions; }
    const std::map<QUuid, ProxyJobState> &jobs() const { return m_jobs; }
    const std::optional<QUuid> &activeID() const { return m_activeID; }
    const std::optional<QUuid> &activeBatchID() const { return m_activeSessionID; }
    const std::deque<QUuid> &pending() const { return m_pending; }
    const std::optional<QUuid> &sheet() const { return m_sheet; }
    void setSheet(std::optional<QUuid> id);
    const std::optional<QUuid> &details() const { return m_details; }
    void setDetails(std::optional<QUuid> id);
    const std::optional<ProxyFollowUp> &followUp() const { return m_followUp; }
    const std::optional<QString> &output() const { return m_output; }
    void setOutput(std::optional<QString> folder) { m_output = std::move(folder); }

    // Why the card can't get proxies now; none when it can. Asks the first backup's drive: not
    // for the window's thread.
    std::optional<QString> blocker(const CardRecord &record) const;
    // The same, asked off this thread: blockerFound(the record's id, the reason or empty) follows,
    // a first backup whose drive did not answer in time counting as not connected.
    Q_INVOKABLE void askBlocker(const QVariant &record);
    // Proxies of one history card, in a batch of its own, once its first backup's drive has
    // answered (off this thread); a refusal becomes the alert.
    void generate(const CardRecord &record) override;
    Q_INVOKABLE void generate(const QVariant &record);
    // Whether a proxy job of this card is under way.
    bool hasJob(const QUuid &card) const { return m_jobs.count(card) > 0; }
    bool proxiesBusy(const QUuid &card) const override { return hasJob(card); }
    // A waiting batch closes at once; the running one stops its file and saves what it has.
    void cancelBatch(const QUuid &id);
    Q_INVOKABLE void cancelBatch(const QString &id);
    // The armed batch goes, then every batch is cancelled, waiting ones first.
    void cancelAll();
    // As a sheet while the run screen is up, else as the proxy page.
    void show(const QUuid &id);
    Q_INVOKABLE void show(const QString &id);
    // To the project's page, or home without one.
    void leave(const QUuid &batch, const std::optional<QString> &project);
    // screen: "home" or "project" (with its name).
    Q_INVOKABLE void leave(const QString &batch, const QString &screen, const QString &project);
    // The running batch, else the latest finished one.
    std::optional<ProxySession> globalBatch() const;
    std::optional<CardRecord> activeRecord() const;
    bool hasWork() const { return m_activeSessionID || !m_pending.empty(); }
    // Seconds of system uptime: the clock of every time in a batch and of the countdown.
    Q_INVOKABLE double uptime() const;
    // The batch's remaining seconds at uptime `at`, or null.
    Q_INVOKABLE QVariant eta(const QString &batch, double at) const;
    // Whether the job's first backup folder is still the same folder, so its proxies are there
    // to show: asked of its drive off the window's thread, answered by outputAnswered.
    Q_INVOKABLE void askOutput(const QString &batch, const QString &job);

    void prepareFollowUp(const std::vector<std::reference_wrapper<const CardRecord>> &copied,
                         const std::optional<ProxyPreset> &preset, const QString &project);
    void setCountdownPaused(bool paused);
    Q_INVOKABLE void beginFollowUp();
    Q_INVOKABLE void skipFollowUp();

    // What the end of a batch plays and posts: the desktop's sound and notification unless a
    // test hands in its own.
    struct Cues {
        std::function<void(const char *sound)> play;
        std::function<void(int cards, int generated, int total, const QString &countLine)> post;
    };
    void setCues(Cues cues) { m_cues = std::move(cues); }

    // The history changed: the record `details` names is read again.
    void refreshDetailsRecord();
    // Stops the file under way and waits for the worker; nothing is heard of the batch after.
    void stopWork();

    QVariantMap batchesValue() const;
    QVariant globalBatchValue() const;
    QVariantMap jobsValue() const;
    QString activeIDText() const;
    QString activeBatchIDText() const;
    QVariant activeRecordValue() const;
    QString sheetText() const;
    void setSheetText(const QString &id);
    QString detailsText() const;
    void setDetailsText(const QString &id);
    QVariant detailsRecord() const { return m_detailsRecord; }
    QString screenBatchText() const;
    bool chipShown() const;
    QVariant followUpValue() const;

Q_SIGNALS:
    void blockerFound(const QString &recordId, const QString &why);
    void outputAnswered(const QString &batch, const QString &job, bool available);
    void batchesChanged();
    void jobsChanged();
    void activeChanged();
    void sheetChanged();
    void detailsChanged();
    void detailsRecordChanged();
    // The owner tells of a page change.
    void screenBatchChanged();
    void chipShownChanged();
    void followUpChanged();

private:
    struct Task;
    // The blocker's reasons but the first backup's drive.
    std::optional<QString> heldBack(const CardRecord &record) const;
    void submit(ProxySession session);
    void startNext();
    void runNextJob(const std::shared_ptr<Task> &task);
    void run(const std::shared_ptr<Task> &task, const ProxyJob &job);
    // The steps of the card under way: an event of its conversion, its records, its end.
    void jobEvent(const std::shared_ptr<Task> &task, size_t index, const ProxyEvent &event);
    void jobConverted(const std::shared_ptr<Task> &task, std::vector<ProxyRecord> records);
    void jobDone(const std::shared_ptr<Task> &task);
    void finish(const QUuid &id);
    void prune();
    std::optional<ProxySession> latestCompletion() const;
    void batchesEdited();
    void jobsEdited();
    void armCountdown(double seconds);

    // The proxies that were there before a save that failed go back into the record (the
    // history worker is idle then).
    void putBackProxies(const QUuid &card, const std::optional<std::vector<ProxyRecord>> &proxies);

    HistoryRecords &m_history;
    const CopyChoices &m_settings;
    Window &m_window;
    ProxyPages &m_pages;
    ProxyCopies &m_copies;
    ProxyQueue &m_queue;
    TaskClock &m_clock;
    std::map<QUuid, ProxySession> m_sessions;
    std::map<QUuid, ProxyJobState> m_jobs;
    std::optional<QUuid> m_activeID;
    std::optional<QUuid> m_details;
    QVariant m_detailsRecord;
    std::optional<QUuid> m_sheet;
    std::optional<ProxyFollowUp> m_followUp;
    quint64 m_followUpTicket = 0;   // which asking for the follow-up's jobs is the latest
    std::deque<QUuid> m_pending;
    std::optional<QUuid> m_activeSessionID;
    std::optional<QString> m_output;
    std::shared_ptr<Task> m_task;
    QPointer<QObject> m_countdownTask;   // the countdown's wait: deleting it calls the wait off
    Cues m_cues;
    mutable std::optional<QVariantMap> m_sessionsValue;   // built once per change
    QThreadPool m_worker;   // waits on the queue for the card being converted
};
