/*
 * Runs batches of proxy files for backed-up cards, one batch at a time and one card at a time
 * within it. submit stores a session and queues its id, startNext takes the front one, and
 * runNextJob hands a card to run, which works on m_worker and posts its events and final records
 * back to the main thread. jobConverted then saves the records into history and jobDone moves on
 * to the next card, until finish closes the batch and startNext looks for another. The sessions,
 * badges and ids are changed on the main thread, and the worker gets copies of the job and its
 * inputs. Steps that arrive late are recognised by comparing their Task with m_task. The rest
 * serves the views with cached values and runs the countdown that submits a follow-up batch after
 * a copy.
 */
#include "ProxyBatches.h"

#include "backups/BackupActions.h"
#include "history/HistoryRecords.h"
#include "settings/CopyChoices.h"
#include "ui/Window.h"
#include "platform/CompletionNotifications.h"
#include "platform/DriveAsk.h"
#include "platform/MainThread.h"
#include "platform/ProcessActivity.h"
#include "TaskClock.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

namespace {

using Keeping = std::map<QString, ProxyRecord>;

// The one text form of an id used for the view maps and their keys: upper case, no braces. Lookups
// by text compare strings, so both sides must come through here or be parsed back with idFrom.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// No id becomes an empty string, which idFrom turns back into no id, so the two round-trip.
QString idText(const std::optional<QUuid> &id)
{
    return id ? idText(*id) : QString();
}

// QUuid::fromString gives the null id for text it can't parse, so malformed, empty and all-zero
// text alike come out as no id.
std::optional<QUuid> idFrom(const QString &text)
{
    const QUuid id = QUuid::fromString(text);
    return id.isNull() ? std::nullopt : std::optional(id);
}

// A valid QVariant holding nullptr reaches QML as null, while a default QVariant would arrive
// there as undefined.
QVariant nullVariant()
{
    return QVariant::fromValue(nullptr);
}

QVariant orNull(const std::optional<double> &value)
{
    return value ? QVariant(*value) : nullVariant();
}

// The pointer looks into the given vector, so it holds only until that vector is changed or goes
// away. Callers that go on to other threads or later callbacks copy the record first.
const CardRecord *recordWithId(const std::vector<CardRecord> &history, const QUuid &id)
{
    const auto it = std::find_if(history.begin(), history.end(), [&](const CardRecord &r) { return r.id == id; });
    return it == history.end() ? nullptr : &*it;
}

// The card's proxies from its last batch, as its history record holds them.
std::vector<ProxyRecord> previousProxies(const std::vector<CardRecord> &history, const QUuid &card)
{
    const CardRecord *record = recordWithId(history, card);
    return record && record->proxies ? *record->proxies : std::vector<ProxyRecord>{};
}

// The usable proxies among them by source path: a cancelled file keeps the one it had.
Keeping keptProxies(const std::vector<ProxyRecord> &previous)
{
    // Keyed by source path, so if two earlier records name the same source the later one in the
    // list wins.
    Keeping keeping;
    for (const ProxyRecord &r : previous)
        if (ready(r.status))
            keeping[r.sourcePath] = r;
    return keeping;
}

// Gives one record for each file of the job, in job order: the usable proxy it already had, or
// else a fresh cancelled record without an output path. A card of three files with one kept proxy
// yields that record and two cancelled ones.
std::vector<ProxyRecord> cancelledProxies(const ProxyJob &job, ProxyPreset preset, const Keeping &keeping)
{
    std::vector<ProxyRecord> records;
    for (const ProxyFile &f : job.files) {
        const QString path = f.source.toLocalFile();
        const auto kept = keeping.find(path);
        records.push_back(kept != keeping.end() ? kept->second
                                                : ProxyRecord{path, std::nullopt, preset, ProxyStatus::cancelled, std::nullopt});
    }
    return records;
}

// Used when a card can't be started at all: each file gets the same message, and earlier proxies
// are not consulted.
std::vector<ProxyRecord> failedProxies(const ProxyJob &job, ProxyPreset preset, const QString &message)
{
    std::vector<ProxyRecord> records;
    for (const ProxyFile &f : job.files)
        records.push_back({f.source.toLocalFile(), std::nullopt, preset, ProxyStatus::failed, message});
    return records;
}

// Whether the card's proxies would land in a folder the copies or the cards themselves use.
bool outputOverlaps(const ProxyJob &job, const std::vector<QUrl> &guarded)
{
    return std::any_of(guarded.begin(), guarded.end(),
                       [&](const QUrl &folder) { return BackupFolder::overlaps(folder, job.output); });
}

QVariantMap fileValue(const ProxyFile &f)
{
    // Fields the clip lacks are left out of the map instead of being set to null, so a file
    // without clip information has an empty clip map.
    QVariantMap clip;
    if (f.record.clip) {
        const ClipInfo &c = *f.record.clip;
        if (c.width)
            clip[QStringLiteral("width")] = qint64(*c.width);
        if (c.height)
            clip[QStringLiteral("height")] = qint64(*c.height);
        if (c.videoCodec)
            clip[QStringLiteral("videoCodec")] = *c.videoCodec;
        if (c.thumbnail)
            clip[QStringLiteral("thumbnail")] = *c.thumbnail;
    }
    return {{QStringLiteral("card"), idText(f.id.card)}, {QStringLiteral("path"), f.id.path},
            {QStringLiteral("relPath"), f.record.relPath}, {QStringLiteral("clip"), clip}};
}

QVariantMap recordValue(const ProxyRecord &r)
{
    return {{QStringLiteral("sourcePath"), r.sourcePath},
            {QStringLiteral("outputPath"), r.outputPath ? QVariant(*r.outputPath) : nullVariant()},
            {QStringLiteral("preset"), rawValue(r.preset)},
            {QStringLiteral("status"), rawValue(r.status)},
            {QStringLiteral("message"), r.message ? QVariant(*r.message) : nullVariant()}};
}

// Turns a whole session into nested plain values for the views. It walks each file of each job,
// which is why batchesValue caches the outcome.
QVariantMap sessionValue(const ProxySession &s)
{
    QVariantList jobs;
    for (const ProxyJob &j : s.jobs) {
        QVariantList files;
        for (const ProxyFile &f : j.files)
            files.append(fileValue(f));
        jobs.append(QVariantMap{{QStringLiteral("id"), idText(j.id)}, {QStringLiteral("cardName"), j.cardName},
                                {QStringLiteral("output"), j.output.toLocalFile()}, {QStringLiteral("files"), files}});
    }
    QVariant current = nullVariant();
    if (s.current)
        current = QVariantMap{{QStringLiteral("card"), idText(s.current->file.id.card)},
                              {QStringLiteral("path"), s.current->file.id.path},
                              {QStringLiteral("fraction"), s.current->fraction},
                              {QStringLiteral("rate"), s.current->rate},
                              {QStringLiteral("validUntil"), s.current->validUntil}};
    QVariantMap results;
    // Results are keyed by card id, a bar and the file's path, because the same path can occur on
    // two cards of one batch. A view must build its key with the same upper-case id.
    for (const auto &[key, record] : s.results)
        results[idText(key.card) + u'|' + key.path] = recordValue(record);
    return {{QStringLiteral("id"), idText(s.id)}, {QStringLiteral("project"), s.project},
            {QStringLiteral("preset"), rawValue(s.preset)}, {QStringLiteral("total"), s.total},
            {QStringLiteral("startedAt"), orNull(s.startedAt)}, {QStringLiteral("finishedAt"), orNull(s.finishedAt)},
            {QStringLiteral("cancelling"), s.cancelling}, {QStringLiteral("jobs"), jobs},
            {QStringLiteral("current"), current}, {QStringLiteral("results"), results}};
}

} // namespace

// The running batch: a copy of its jobs as they were when it started, the card under way and
// the stop that cancels it.
struct ProxyBatches::Task {
    // The session is named by id and looked up again at each step, so a session that has been
    // erased meanwhile is noticed and not reached through a stale pointer.
    QUuid session;
    ProxyPreset preset = ProxyPreset::h2641080p;
    std::vector<ProxyJob> jobs;
    size_t next = 0;        // the card under way, then the one after it
    // Refilled by run for each card that has files; jobEvent and the final callback read it to put
    // kept proxies in place of cancelled ones.
    Keeping keeping;        // of the card under way
    // One stop serves the whole batch: once requested it stays so, and the cards still to come
    // take the cancelled path in run without reaching the worker.
    std::stop_source stop;
    // Begun in startNext and ended in runNextJob after the last card, so it spans the whole batch.
    ProcessActivity activity;
};

ProxyBatches::ProxyBatches(HistoryRecords &history, const CopyChoices &settings, Window &window, ProxyPages &pages,
                           ProxyCopies &copies, ProxyQueue &queue, TaskClock &clock, QObject *parent)
    : ProxyRules(parent), m_history(history), m_settings(settings), m_window(window), m_pages(pages),
      m_copies(copies), m_queue(queue), m_clock(clock)
{
    // Whether the chip shows depends on both the global batch and the batch on screen, so a change
    // in either is passed on as a possible change of the chip.
    for (auto signal : {&ProxyBatches::batchesChanged, &ProxyBatches::screenBatchChanged})
        connect(this, signal, this, &ProxyBatches::chipShownChanged);
    connect(this, &ProxyBatches::detailsChanged, this, &ProxyBatches::refreshDetailsRecord);
}

ProxyBatches::~ProxyBatches()
{
    // The worker's function uses this object's queue and clock, so it has to end before the
    // members are destroyed.
    stopWork();
}

// ---- Accepting and starting batches ----

namespace {

const QString kFirstBackupMissing = QStringLiteral("请连接第一块备份盘");

// Whether the record's first backup is there, its drive asked within the patience; one that
// does not answer in time is not.
bool firstBackupOnline(const CardRecord &record)
{
    // A record without destinations has no first backup to ask, and first() on an empty list is
    // not allowed.
    if (record.destinations.isEmpty())
        return false;
    const QUrl first = QUrl::fromLocalFile(QDir::cleanPath(record.destinations.first()));
    // An empty answer means the time ran out, which counts as offline.
    return DriveAsk::within<bool>([first] { return BackupFolder::online(first); }).value_or(false);
}

} // namespace

// What the window's thread can tell by itself.
std::optional<QString> ProxyBatches::heldBack(const CardRecord &record) const
{
    // The first reason that applies is the one shown, and none means nothing here stands in the
    // way. No drive is asked, so this can be called again cheaply after a wait.
    if (m_jobs.count(record.id))
        return QStringLiteral("这张卡已在代理队列中");
    if (m_window.updaterWorking())
        return QStringLiteral("正在更新 ZELK");
    if (!record.success())
        return QStringLiteral("整张卡须通过校验");
    // One verified video is enough; other files, verified or not, don't hold the card back.
    if (std::none_of(record.files.begin(), record.files.end(),
                     [](const FileRecord &f) { return f.ok() && f.kind == MediaKind::video; }))
        return QStringLiteral("没有已校验的视频");
    if (record.destinations.isEmpty())
        return kFirstBackupMissing;
    return std::nullopt;
}

std::optional<QString> ProxyBatches::blocker(const CardRecord &record) const
{
    // The quick checks come first, so a drive is asked only when nothing else already rules the
    // card out.
    if (auto why = heldBack(record))
        return why;
    if (!firstBackupOnline(record))
        return kFirstBackupMissing;
    return std::nullopt;
}

void ProxyBatches::askBlocker(const QVariant &record)
{
    // The record comes from a view as a plain map, so only its id is taken and the current record
    // is looked up in history.
    const auto id = idFrom(record.toMap().value(QStringLiteral("id")).toString());
    const CardRecord *found = id ? recordWithId(m_history.records(), *id) : nullptr;
    // The answer carries an id so the asker can tell which card it is about: the usual upper-case
    // form for a known record, or the text just as it was given for an unknown one.
    const QString shownId = found ? found->id.toString(QUuid::WithoutBraces).toUpper()
                                  : record.toMap().value(QStringLiteral("id")).toString();
    QPointer<ProxyBatches> self(this);
    const auto answer = [self, shownId](const QString &why) {
        // Queued, so the asker has always set itself up to hear it.
        QMetaObject::invokeMethod(self, [self, shownId, why] {
            if (self)
                Q_EMIT self->blockerFound(shownId, why);
        }, Qt::QueuedConnection);
    };
    // An unknown record is answered with an empty reason, the same answer as for a card that
    // nothing blocks.
    if (!found)
        return answer(QString());
    if (const auto why = heldBack(*found))
        return answer(*why);
    // The record is copied into the function, because history may change while the drive is being
    // asked on another thread.
    DriveAsk::offMain<bool>(this, [record = *found] { return firstBackupOnline(record); },
                            [self, shownId](bool online) {
                                if (self)
                                    Q_EMIT self->blockerFound(shownId, online ? QString() : kFirstBackupMissing);
                            });
}

void ProxyBatches::generate(const CardRecord &record)
{
    // Checked before asking the drive, so that an obvious obstacle is reported at once.
    if (const auto why = heldBack(record)) {
        m_window.setAlert(*why);
        return;
    }
    QPointer<ProxyBatches> self(this);
    struct Asked {
        bool online = false;
        std::optional<ProxyJob> job;   // made where the drive is asked: making it looks at the backup
    };
    // The drive work runs off the main thread and the second function receives its result, which
    // is where the members are used again.
    DriveAsk::offMain<Asked>(this, [record] {
        Asked asked{firstBackupOnline(record), std::nullopt};
        if (asked.online) {
            // Two optionals are nested here: the outer one is empty when the drive did not answer
            // in time, the inner one when there is no job to make. Silence turns into the
            // missing-backup alert, while an answer without a job ends below with no alert.
            const auto made = DriveAsk::within<std::optional<ProxyJob>>([record] { return ProxyJob::make(record); });
            asked.online = made.has_value();   // silent since it answered: as missing
            asked.job = made.value_or(std::nullopt);
        }
        return asked;
    }, [self, record](Asked asked) {
        if (!self)
            return;
        // Things may have moved on while the drive was asked.
        const auto why = asked.online ? self->heldBack(record) : std::optional<QString>(kFirstBackupMissing);
        if (why) {
            self->m_window.setAlert(*why);
            return;
        }
        if (!asked.job)
            return;
        self->submit(ProxySession::make(record.projectName, self->m_settings.proxyPreset(), {std::move(*asked.job)}));
    });
}

void ProxyBatches::generate(const QVariant &record)
{
    const auto id = idFrom(record.toMap().value(QStringLiteral("id")).toString());
    // A copy is passed on, so the record stays valid even if history changes while it is being
    // handled.
    if (const CardRecord *found = id ? recordWithId(m_history.records(), *id) : nullptr)
        generate(CardRecord(*found));
}

void ProxyBatches::submit(ProxySession session)
{
    if (m_window.quitting() || m_window.updaterWorking())
        return;
    // One card already queued refuses the whole session, before anything is stored. m_jobs has a
    // single entry per card, so two batches sharing a card would overwrite each other's progress.
    for (const ProxyJob &job : session.jobs)
        if (m_jobs.count(job.id)) {
            m_window.setAlert(QStringLiteral("这批素材中已有卡在代理队列中。"));
            return;
        }
    // Taken before the session is moved into the map, since it is needed afterwards for the queue
    // and for show.
    const QUuid id = session.id;
    for (const ProxyJob &job : session.jobs)
        m_jobs[job.id] = ProxyJobState{qint64(job.files.size()), 0, 0, false};
    m_sessions.emplace(id, std::move(session));
    // Stored and queued before show, whose prune drops sessions that nothing refers to.
    m_pending.push_back(id);
    jobsEdited();
    batchesEdited();
    show(id);
    startNext();
}

void ProxyBatches::startNext()
{
    // m_activeSessionID is the lock that keeps it to one batch at a time. A call while a batch
    // runs does nothing, because runNextJob calls here again when that batch has run out.
    if (m_window.quitting() || m_activeSessionID || m_pending.empty())
        return;
    const QUuid id = m_pending.front();
    m_pending.pop_front();
    const auto stored = m_sessions.find(id);
    if (stored == m_sessions.end())
        return;
    m_activeSessionID = id;
    stored->second.startedAt = m_clock.now();
    // Shared, because queued calls and the worker's function hold on to it after m_task may have
    // moved on. Its address is what tells a current step from a stale one.
    auto task = std::make_shared<Task>();
    task->session = id;
    task->preset = stored->second.preset;
    // Copied, so the job references and indices used during the run stay good whatever happens to
    // the stored session.
    task->jobs = stored->second.jobs;
    task->activity.begin(QStringLiteral("ZELK 正在生成代理"));
    m_task = task;
    batchesEdited();
    Q_EMIT activeChanged();
    // The batch starts once this call has returned, like any task on the main thread.
    QMetaObject::invokeMethod(this, [this, task] { runNextJob(task); }, Qt::QueuedConnection);
}

// ---- Running a batch ----

void ProxyBatches::runNextJob(const std::shared_ptr<Task> &task)
{
    // A call queued for a batch that is no longer the running one ends here.
    if (m_task != task)
        return;
    if (task->next < task->jobs.size()) {
        const ProxyJob &job = task->jobs[task->next];
        m_activeID = job.id;
        m_output = job.output.toLocalFile();
        Q_EMIT activeChanged();
        run(task, job);
        return;
    }
    // The active ids and m_task are cleared before finish, so that its prune no longer counts this
    // batch as active, and before startNext, which would otherwise find the place taken and
    // return.
    task->activity.end();
    m_activeID.reset();
    m_activeSessionID.reset();
    m_output.reset();
    m_task.reset();
    Q_EMIT activeChanged();
    finish(task->session);
    startNext();
}

void ProxyBatches::run(const std::shared_ptr<Task> &task, const ProxyJob &job)
{
    // A card without files has nothing to save; jobConverted takes the empty list as done and goes
    // straight to the next card.
    if (job.files.empty())
        return jobConverted(task, {});
    // Read on the main thread and then copied into the batch, so the worker has no need to look at
    // history.
    const std::vector<ProxyRecord> previous = previousProxies(m_history.records(), job.id);
    task->keeping = keptProxies(previous);
    // After a cancel, the remaining cards still go through jobConverted, so their files get
    // cancelled or kept records and those are saved like others.
    if (task->stop.stop_requested())
        return jobConverted(task, cancelledProxies(job, task->preset, task->keeping));

    std::vector<QUrl> guarded;
    // The folders to keep clear of are the destinations of all history records, the folders in use
    // by copies, and this card's own original and source. They are gathered here because they are
    // read from main-thread state.
    for (const CardRecord &r : m_history.records())
        for (const QString &d : r.destinations)
            guarded.push_back(QUrl::fromLocalFile(QDir::cleanPath(d)));
    for (const QUrl &busy : m_copies.busyFolders())
        guarded.push_back(busy);
    guarded.push_back(job.original);
    guarded.push_back(job.source);

    ProxyQueue::Batch batch;
    for (const ProxyFile &f : job.files)
        batch.sources.push_back(f.source.toLocalFile());
    batch.relativeTo = job.source.toLocalFile();
    batch.outputDirectory = job.output.toLocalFile();
    batch.preset = task->preset;
    // The folder that holds the card folder and its "Proxy" folder: no output leaves it.
    batch.outputAnchor = QFileInfo(batch.relativeTo).path();
    batch.existing = previous;
    // The index is captured by value, so each event stays tied to this card and the worker doesn't
    // read task->next, which the main thread advances.
    const size_t index = task->next;
    // The job is copied into the function, and the stop token lets a cancel on the main thread
    // reach the queue while it runs.
    m_worker.start([this, task, index, job, guarded = std::move(guarded), batch = std::move(batch),
                    stop = task->stop.get_token()]() mutable {
        // The backup and the folders are looked at here, off the window's thread.
        const auto failed = [this, task, &job](const QString &why) {
            MainThread::post(this, [this, task, records = failedProxies(job, task->preset, why)]() mutable {
                jobConverted(task, std::move(records));
            });
        };
        // Asked again just before the work, because the card may have waited behind others since
        // its job was made and the backup may have gone in that time.
        if (!BackupFolder::online(job.source) || !job.location || !job.location->currentURL())
            return failed(QStringLiteral("第一块备份盘已断开或备份文件夹已更换"));
        // Comes before the queue is run, so nothing is written when the output folder overlaps a
        // guarded one; the whole card is recorded as failed.
        if (outputOverlaps(job, guarded))
            return failed(QStringLiteral("代理文件夹与备份或素材卡重叠"));
        const auto post = [this, task, index](ProxyEvent event) {
            MainThread::post(this, [this, task, index, event] { jobEvent(task, index, event); });
        };
        const ProxyQueue::ProgressCallback progress = [this, &post](const ProxyQueue::Progress &p) {
            // The time is taken here, when the progress happens, and not when the main thread gets
            // to it. A busy window would otherwise distort the rate worked out from it.
            post({ProxyEvent::Progress{p, m_clock.now()}});
        };
        const ProxyQueue::RecordCallback completed = [&post](const ProxyRecord &r) { post({r}); };
        auto records = m_queue.run(std::move(batch), progress, completed, stop);
        // Queued behind every event of the card, so they are all handled before it.
        MainThread::post(this, [this, task, records = std::move(records)]() mutable {
            // The queue reports a stopped file as cancelled even if it had a usable proxy before;
            // the older record is put back so that a cancel does not lose it from history.
            for (ProxyRecord &r : records)
                if (const auto kept = task->keeping.find(r.sourcePath);
                    r.status == ProxyStatus::cancelled && kept != task->keeping.end())
                    r = kept->second;
            jobConverted(task, std::move(records));
        });
    });
}

void ProxyBatches::jobEvent(const std::shared_ptr<Task> &task, size_t index, const ProxyEvent &event)
{
    // Events posted for a batch that has since ended are dropped, so they can't touch the badge or
    // session of a later one.
    if (m_task != task)
        return;
    const ProxyJob &job = task->jobs[index];
    const auto stored = m_sessions.find(task->session);
    const auto badge = m_jobs.find(job.id);
    if (const auto *completed = std::get_if<ProxyRecord>(&event.event)) {
        ProxyRecord record = *completed;
        // The same replacement as for the final records, made here too so that the views show the
        // kept proxy as soon as the event arrives.
        if (const auto kept = task->keeping.find(record.sourcePath);
            record.status == ProxyStatus::cancelled && kept != task->keeping.end())
            record = kept->second;
        if (stored != m_sessions.end())
            stored->second.store({record}, job.id);
        if (badge != m_jobs.end()) {
            ProxyJobState &state = badge->second;
            // Counts files dealt with, whatever their status. With 3 of 4 done the fraction is
            // 0.75; a total of zero counts as complete and avoids the division.
            ++state.completed;
            state.fraction = state.total > 0 ? double(state.completed) / double(state.total) : 1;
        }
    } else {
        const auto &[q, at] = std::get<ProxyEvent::Progress>(event.event);
        // completedFiles doubles as the index of the file under way, so it must lie within the
        // job's files: with 5 files, 0 to 4 pass and 5 is dropped. The sign is tested before the
        // cast, which would turn a negative number into a huge one. Once a cancel is under way,
        // progress no longer moves the display.
        if (!q.currentSource || q.completedFiles < 0 || size_t(q.completedFiles) >= job.files.size()
            || stored == m_sessions.end() || stored->second.cancelling)
            return;
        ProxySession &s = stored->second;
        // The former progress goes in as well, so the new value can build on it; finish clears it
        // at the end of the batch.
        s.current = ProxyFileProgress::smoothed(s.current, job.files[size_t(q.completedFiles)], q.currentFraction, at);
        // Whole files plus the part of the current one: 2 done and half of the third, out of 4,
        // gives 2.5 / 4 = 0.625.
        if (badge != m_jobs.end())
            badge->second.fraction = q.totalFiles == 0 ? 1 : (q.completedFiles + q.currentFraction) / q.totalFiles;
    }
    jobsEdited();
    batchesEdited();
}

// The end of a card's conversion, whether it ran, failed early or was cancelled. Each path out of
// here, except for a stale task, leads to jobDone, without which the batch would stand still.
void ProxyBatches::jobConverted(const std::shared_ptr<Task> &task, std::vector<ProxyRecord> records)
{
    if (m_task != task)
        return;
    const QUuid card = task->jobs[task->next].id;
    if (records.empty())
        return jobDone(task);
    if (const auto stored = m_sessions.find(task->session); stored != m_sessions.end()) {
        // The session gets the records before the save, so the views show the outcome even if
        // writing history fails.
        stored->second.store(records, card);
        batchesEdited();
    }
    const QString failure = QStringLiteral("保存代理结果失败：");
    // The card may have been removed from history while it was converting. There is then nowhere
    // to save the proxies, but the batch still goes on.
    if (!recordWithId(m_history.records(), card)) {
        m_window.setAlert(failure + QStringLiteral("找不到这条拷卡记录"));
        return jobDone(task);
    }
    // The proxies the record had, so that a failed save can put them back.
    auto before = std::make_shared<std::optional<std::optional<std::vector<ProxyRecord>>>>();
    // The outer optional of before says whether the change found the card, the inner one whether
    // that card had any proxies. Empty outside means no record was touched; empty inside means the
    // record had none, and that is what a failed save restores.
    m_history.changeHistory(
        [card, records = std::move(records), before](std::vector<CardRecord> &history) {
            const auto it = std::find_if(history.begin(), history.end(), [&](const CardRecord &r) { return r.id == card; });
            if (it == history.end())
                return;
            *before = it->proxies;
            it->proxies = records;
        },
        [this, task, before, failure] {
            // The save went through but the card was gone by the time the change was applied, so
            // its proxies are not in history and the user is told.
            if (!*before)
                m_window.setAlert(failure + QStringLiteral("找不到这条拷卡记录"));
            // The next card starts from this callback, so it waits until the save of this one has
            // ended.
            jobDone(task);
        },
        [this, task, card, before, failure](const OffloadError &error) {
            // Skipped when the change never reached the card, because there is nothing to undo.
            if (*before)
                putBackProxies(card, **before);
            m_window.setAlert(failure + error.message);
            jobDone(task);
        });
}

void ProxyBatches::putBackProxies(const QUuid &card, const std::optional<std::vector<ProxyRecord>> &proxies)
{
    // Avoids making a change at all for a card that is no longer in history.
    if (!m_history.findRecord(card))
        return;
    m_history.changeUnsaved([&](std::vector<CardRecord> &history) {
        for (CardRecord &r : history)
            if (r.id == card) {
                r.proxies = proxies;
                break;
            }
    });
}

void ProxyBatches::jobDone(const std::shared_ptr<Task> &task)
{
    if (m_task != task)
        return;
    // The badge goes before the index moves on, since the index names the card. From here heldBack
    // and submit accept the card again.
    m_jobs.erase(task->jobs[task->next].id);
    jobsEdited();
    ++task->next;
    runNextJob(task);
}

void ProxyBatches::finish(const QUuid &id)
{
    const auto stored = m_sessions.find(id);
    // The session may have been dropped already; the views are told anyway because the active
    // batch has changed.
    if (stored == m_sessions.end()) {
        batchesEdited();
        return;
    }
    ProxySession &s = stored->second;
    s.current.reset();
    s.finishedAt = m_clock.now();
    // No sound or notification for a batch that was cancelled, had no files, or ends while the
    // window is quitting.
    const bool cue = !m_window.quitting() && !s.cancelling && s.total > 0;
    const int cards = int(s.jobs.size());
    const int total = int(s.total);
    const int readyCount = int(std::count_if(s.results.begin(), s.results.end(),
                                             [](const auto &entry) { return ::ready(entry.second.status); }));
    // Existing proxies and unsupported formats count together as skipped, so the four sums cover
    // the recorded results. For example, 3 generated, 1 existing and 1 failed give 3, 1, 1 and 0.
    int generated = 0, skipped = 0, failed = 0, cancelled = 0;
    for (const auto &entry : s.results)
        switch (entry.second.status) {
        case ProxyStatus::generated: ++generated; break;
        case ProxyStatus::alreadyExists:
        case ProxyStatus::unsupportedFormat: ++skipped; break;
        case ProxyStatus::failed: ++failed; break;
        case ProxyStatus::cancelled: ++cancelled; break;
        }
    const QString countLine = ProxyRules::countLine(generated, skipped, failed, cancelled);
    // This may erase the session and leave s dangling, so the figures used below are taken as
    // plain values beforehand.
    prune();
    batchesEdited();
    if (!cue)
        return;
    if (m_settings.soundOn()) {
        // The success sound needs a usable proxy for each file of the batch: 4 ready out of 5
        // already plays the other one.
        const char *sound = readyCount == total ? "complete" : "dialog-error";
        m_cues.play ? m_cues.play(sound) : SystemSounds::play(sound);
    }
    if (m_settings.notifyOnCompletion())
        QMetaObject::invokeMethod(this, [this, cards, generated, total, countLine] {
            m_cues.post ? m_cues.post(cards, generated, total, countLine)
                        : CompletionNotifications::postProxies(cards, generated, total, countLine);
        }, Qt::QueuedConnection);
}

// ---- Cancelling ----

void ProxyBatches::cancelBatch(const QUuid &id)
{
    const auto stored = m_sessions.find(id);
    // Unknown, finished or already cancelling batches are left alone, so a second click changes
    // nothing.
    if (stored == m_sessions.end() || stored->second.finished() || stored->second.cancelling)
        return;
    ProxySession &s = stored->second;
    s.cancelling = true;
    for (const ProxyJob &job : s.jobs)
        if (const auto badge = m_jobs.find(job.id); badge != m_jobs.end())
            badge->second.cancelling = true;
    jobsEdited();
    batchesEdited();
    // The running batch is not finished here: the worker has to return first, and runNextJob then
    // calls finish once its cards have run out.
    if (m_activeSessionID == id) {
        // The queue stops the file under way; the batch runs out, saving what it kept.
        if (m_task)
            m_task->stop.request_stop();
        return;
    }
    // A waiting batch has no worker to wait for, so it is settled at once. It leaves the queue,
    // its files get kept or cancelled records, its badges go, and finish closes it. History is not
    // changed, since nothing was converted.
    std::erase(m_pending, id);
    for (const ProxyJob &job : s.jobs) {
        s.store(cancelledProxies(job, s.preset, keptProxies(previousProxies(m_history.records(), job.id))), job.id);
        m_jobs.erase(job.id);
    }
    jobsEdited();
    finish(id);
}

void ProxyBatches::cancelBatch(const QString &id)
{
    if (const auto parsed = idFrom(id))
        cancelBatch(*parsed);
}

void ProxyBatches::cancelAll()
{
    // First of all, so that no countdown can submit a new batch after the others have been
    // cancelled.
    skipFollowUp();
    // Looped over a copy, because cancelBatch removes ids from m_pending. The waiting batches go
    // before the running one, which leaves none to start when it ends.
    const std::deque<QUuid> pending = m_pending;
    for (const QUuid &id : pending)
        cancelBatch(id);
    if (m_activeSessionID)
        cancelBatch(*m_activeSessionID);
}

void ProxyBatches::stopWork()
{
    if (m_task)
        m_task->stop.request_stop();
    // Blocks the calling thread until the worker has returned, so the stop is requested first to
    // keep the wait short.
    m_worker.waitForDone();
}

// ---- Showing and forgetting batches ----

void ProxyBatches::show(const QUuid &id)
{
    if (!m_sessions.count(id))
        return;
    // Comes after the check above, so an unknown id leaves the automatic start as it was.
    m_window.cancelAutomaticStart();
    // While a copy run is on screen the batch opens as a sheet over it; otherwise it gets a page
    // of its own.
    if (m_copies.runShown())
        setSheet(id);
    else
        m_pages.showBatch(id);
    // Another batch may just have lost the page or sheet that kept it in m_sessions.
    prune();
}

void ProxyBatches::show(const QString &id)
{
    if (const auto parsed = idFrom(id))
        show(*parsed);
}

void ProxyBatches::leave(const QUuid &session, const std::optional<QString> &project)
{
    // A project, even an empty name, means the user is going to a project; no value means leaving
    // to somewhere else.
    const bool toProject = project.has_value();
    if (m_sheet == session) {
        setSheet(std::nullopt);
        // With an empty name the sheet is closed and the page beneath stays as it is.
        if (toProject && !project->isEmpty())
            m_pages.showProject(*project);
    } else {
        m_pages.leaveBatch(project);
    }
    if (const auto stored = m_sessions.find(session);
        toProject && stored != m_sessions.end() && stored->second.finished()) {
        // Erased by hand, because prune would keep it as the latest completion and it would go on
        // being the global batch.
        m_sessions.erase(stored);
        batchesEdited();
    }
    prune();
}

void ProxyBatches::leave(const QString &session, const QString &screen, const QString &project)
{
    // Any screen name other than "project" drops the project name, and the finished batch is then
    // left to prune.
    if (const auto parsed = idFrom(session))
        leave(*parsed, screen == QLatin1String("project") ? std::optional(project) : std::nullopt);
}

void ProxyBatches::prune()
{
    // A session stays while it is waiting, running, the latest to finish, or shown on the page or
    // sheet; the others are erased. Any new place that holds a session id has to be added here, or
    // its session can vanish from under it.
    std::set<QUuid> keep(m_pending.begin(), m_pending.end());
    if (m_activeSessionID)
        keep.insert(*m_activeSessionID);
    if (const auto latest = latestCompletion())
        keep.insert(latest->id);
    if (const auto page = m_pages.pageBatch())
        keep.insert(*page);
    if (m_sheet)
        keep.insert(*m_sheet);
    // The views are told only if something was erased.
    if (std::erase_if(m_sessions, [&](const auto &entry) { return !keep.count(entry.first); }) > 0)
        batchesEdited();
}

std::optional<ProxySession> ProxyBatches::latestCompletion() const
{
    const ProxySession *latest = nullptr;
    for (const auto &[id, s] : m_sessions)
        if (s.finishedAt && (!latest || *s.finishedAt > *latest->finishedAt))
            latest = &s;
    return latest ? std::optional(*latest) : std::nullopt;
}

std::optional<ProxySession> ProxyBatches::globalBatch() const
{
    // The running batch goes before any finished one; without either there is none. A copy is
    // returned, so it outlives a later prune.
    if (m_activeSessionID)
        if (const auto running = m_sessions.find(*m_activeSessionID); running != m_sessions.end())
            return running->second;
    return latestCompletion();
}

std::optional<CardRecord> ProxyBatches::activeRecord() const
{
    const CardRecord *record = m_activeID ? recordWithId(m_history.records(), *m_activeID) : nullptr;
    return record ? std::optional(*record) : std::nullopt;
}

void ProxyBatches::setSheet(std::optional<QUuid> id)
{
    if (m_sheet == id)
        return;
    m_sheet = id;
    Q_EMIT sheetChanged();
}

void ProxyBatches::setDetails(std::optional<QUuid> id)
{
    if (m_details == id)
        return;
    m_details = id;
    Q_EMIT detailsChanged();
}

void ProxyBatches::batchesEdited()
{
    // The cached value must be dropped before the signal, since views read batchesValue in answer
    // to it. Code that changes a session has to end here, or the views keep seeing the old values.
    m_sessionsValue.reset();
    Q_EMIT batchesChanged();
}

void ProxyBatches::jobsEdited()
{
    Q_EMIT jobsChanged();
}

// ---- Readings for the views ----

double ProxyBatches::uptime() const
{
    return m_clock.now();
}

QVariant ProxyBatches::eta(const QString &session, double at) const
{
    const auto id = idFrom(session);
    const auto stored = id ? m_sessions.find(*id) : m_sessions.end();
    // Covers both unreadable ids and sessions that are gone; the view gets null for either.
    if (stored == m_sessions.end())
        return nullVariant();
    return orNull(stored->second.eta(at));
}

void ProxyBatches::askOutput(const QString &session, const QString &job)
{
    const auto sessionID = idFrom(session);
    const auto jobID = idFrom(job);
    const auto stored = sessionID ? m_sessions.find(*sessionID) : m_sessions.end();
    // The job is copied out on the main thread, so the drive check needs nothing from m_sessions.
    // If it isn't found, the answer is still sent, as not available.
    std::optional<ProxyJob> found;
    if (jobID && stored != m_sessions.end())
        for (const ProxyJob &j : stored->second.jobs)
            if (j.id == *jobID)
                found = j;
    QPointer<ProxyBatches> self(this);
    DriveAsk::offMain<bool>(this, [found] {
        // A drive that keeps silent has no folder to show.
        return found && found->location
            && DriveAsk::within<bool>([j = *found] { return j.location->currentURL() && BackupFolder::online(j.source); })
                   .value_or(false);
    }, [self, session, job](bool available) {
        // The ids go back exactly as they were given, so the asker can match them against its own
        // text.
        if (self)
            Q_EMIT self->outputAnswered(session, job, available);
    });
}

QVariantMap ProxyBatches::batchesValue() const
{
    // Built on the first read after a change and reused until batchesEdited clears it, which
    // spares the views a full rebuild on each reading.
    if (!m_sessionsValue) {
        QVariantMap all;
        for (const auto &[id, s] : m_sessions)
            all[idText(id)] = sessionValue(s);
        m_sessionsValue = all;
    }
    return *m_sessionsValue;
}

QVariant ProxyBatches::globalBatchValue() const
{
    const auto s = globalBatch();
    // Taken from the shared map by id, so it matches what batchesValue shows and is not built a
    // second time.
    return s ? batchesValue().value(idText(s->id)) : nullVariant();
}

QVariantMap ProxyBatches::jobsValue() const
{
    QVariantMap all;
    for (const auto &[id, state] : m_jobs)
        all[idText(id)] = QVariantMap{{QStringLiteral("total"), state.total},
                                      {QStringLiteral("completed"), state.completed},
                                      {QStringLiteral("fraction"), state.fraction},
                                      {QStringLiteral("cancelling"), state.cancelling}};
    return all;
}

QString ProxyBatches::activeIDText() const
{
    return idText(m_activeID);
}

QString ProxyBatches::activeBatchIDText() const
{
    return idText(m_activeSessionID);
}

QVariant ProxyBatches::activeRecordValue() const
{
    const auto record = activeRecord();
    return record ? QJsonDocument::fromJson(encodeCardRecord(*record)).toVariant() : nullVariant();
}

QString ProxyBatches::sheetText() const
{
    return idText(m_sheet);
}

void ProxyBatches::setSheetText(const QString &id)
{
    // Text that isn't an id, the empty one included, closes the sheet.
    setSheet(idFrom(id));
}

QString ProxyBatches::detailsText() const
{
    return idText(m_details);
}

void ProxyBatches::setDetailsText(const QString &id)
{
    setDetails(idFrom(id));
}

void ProxyBatches::refreshDetailsRecord()
{
    QVariant value = m_details ? m_history.record(m_details->toString()) : QVariant();
    // Compared with the last value, so views bound to the record aren't stirred when it reads the
    // same.
    if (value == m_detailsRecord)
        return;
    m_detailsRecord = std::move(value);
    Q_EMIT detailsRecordChanged();
}

bool ProxyBatches::chipShown() const
{
    const auto global = globalBatch();
    // Shown when there is a batch to tell of that isn't the one already on screen. With no batch
    // on screen the text is empty and differs from the id.
    return global && screenBatchText() != idText(global->id);
}

QString ProxyBatches::screenBatchText() const
{
    return idText(m_pages.screenBatch());
}

QVariant ProxyBatches::followUpValue() const
{
    if (!m_followUp)
        return nullVariant();
    const ProxyFollowUp &f = *m_followUp;
    return QVariantMap{{QStringLiteral("duration"), f.duration}, {QStringLiteral("remaining"), f.remaining},
                       {QStringLiteral("deadline"), orNull(f.deadline)},
                       {QStringLiteral("session"), sessionValue(f.session)}};
}

// ---- The countdown after a copy ----

void ProxyBatches::prepareFollowUp(const std::vector<std::reference_wrapper<const CardRecord>> &copied,
                                   const std::optional<ProxyPreset> &preset, const QString &project)
{
    if (m_window.quitting() || !preset)
        return;
    // Each request takes a new number, and the answer from the drives is used only if the number
    // hasn't moved. If requests 4 and 5 overlap, the answer to 4 finds 5 and is dropped.
    const quint64 ticket = ++m_followUpTicket;
    // Which cards get a job is known here; only where their backups stand needs the drives.
    std::vector<CardRecord> records;
    for (const CardRecord &record : copied)
        if (ProxyJob::planned(record))
            records.push_back(record);
    if (records.empty())
        return;
    QPointer<ProxyBatches> self(this);
    // Making a job looks at its backup: off the window's thread, each drive within the patience;
    // one that keeps silent gets the job of a backup that is not there.
    DriveAsk::offMain<std::vector<ProxyJob>>(this, [records] {
        std::vector<ProxyJob> jobs;
        for (const CardRecord &record : records) {
            // The planned job stands in only when the drive didn't answer in time; a drive that
            // answered without a job adds none.
            auto job = DriveAsk::within<std::optional<ProxyJob>>([record] { return ProxyJob::make(record); })
                           .value_or(ProxyJob::planned(record));
            if (job)
                jobs.push_back(std::move(*job));
        }
        return jobs;
    }, [self, ticket, preset = *preset, project](std::vector<ProxyJob> jobs) {
        // Skipped or asked again meanwhile: this answer is old.
        if (!self || ticket != self->m_followUpTicket || self->m_window.quitting() || jobs.empty())
            return;
        const double seconds = ProxyFollowUp::countdownDuration();
        self->m_followUp = ProxyFollowUp{ProxySession::make(project, preset, std::move(jobs)), seconds, seconds, std::nullopt};
        Q_EMIT self->followUpChanged();
        // The follow-up is stored without a deadline, and this call starts its clock, or leaves it
        // paused if history has a report to show.
        self->setCountdownPaused(self->m_history.report().has_value());
    });
}

void ProxyBatches::setCountdownPaused(bool paused)
{
    if (!m_followUp)
        return;
    const double now = m_clock.now();
    // The former wait is deleted first, so at most one countdown runs. Deleting through a null
    // pointer is harmless when there was none.
    delete m_countdownTask.data();
    // Worked out from the old deadline before it is overwritten. Pausing at 104 with 6 seconds
    // left stores 6 and no deadline; resuming at 200 with those 6 left sets the deadline to 206.
    const double left = m_followUp->secondsLeft(now);
    m_followUp->remaining = left;
    m_followUp->deadline = paused ? std::nullopt : std::optional(now + left);
    Q_EMIT followUpChanged();
    if (!paused)
        armCountdown(left);
}

void ProxyBatches::armCountdown(double seconds)
{
    // The wait is the model's child: it never ends once the model is gone.
    auto *wait = new QObject(this);
    // Remembered, so that pausing or skipping can delete the wait, and so the callback can tell
    // whether it is still the current one.
    m_countdownTask = wait;
    // Timers count in int milliseconds: a longer wait is slept in steps.
    m_clock.after(int(std::min(std::ceil(seconds * 1000), double(INT_MAX))), wait, [this, wait] {
        wait->deleteLater();
        // Another wait has taken over, so this one must not start the batch.
        if (m_countdownTask != wait)
            return;
        m_countdownTask.clear();
        // The deadline decides, not the timer: if time is left, because the wait was cut to a step
        // or the timer fired early, it waits again for the rest.
        const double left = m_followUp && m_followUp->deadline ? *m_followUp->deadline - m_clock.now() : 0;
        if (left > 0)
            armCountdown(left);
        else
            beginFollowUp();
    });
}

void ProxyBatches::beginFollowUp()
{
    // Checked again at the end of the countdown, because a report may have appeared or the window
    // may be closing by now. The follow-up is then left in place and not submitted.
    if (!m_followUp || !m_copies.runFinished() || m_history.report().has_value() || m_window.quitting())
        return;
    // Copied out before the pages change, so the session stays good even if m_followUp is reset
    // during those calls.
    ProxySession session = m_followUp->session;
    m_pages.dismissRun();
    // The sheet is closed before submit, whose show then decides where the new batch appears.
    setSheet(std::nullopt);
    submit(std::move(session));
}

void ProxyBatches::skipFollowUp()
{
    delete m_countdownTask.data();
    // Raised even when there is no follow-up yet, so that one still being prepared on the drives
    // is dropped when its answer comes.
    ++m_followUpTicket;
    if (!m_followUp)
        return;
    m_followUp.reset();
    Q_EMIT followUpChanged();
}
