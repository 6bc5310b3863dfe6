// Proxy batches: made on request for one history card or armed after a copy, queued first in,
// first out, run one at a time and card after card through the proxy queue, each card's results
// written into its history record; and the countdown that starts the batch armed after a copy.
// All of it runs on the main thread: the queue converts on its own threads, a worker waits on it
// for the card under way, and their reports come back as queued calls, in the order they left.
#include "AppModel.h"
#include "settings/CopySettings.h"

#include "BackupActions.h"
#include "platform/CompletionNotifications.h"
#include "platform/ProcessActivity.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

namespace {

using Keeping = std::map<QString, ProxyRecord>;

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString idText(const std::optional<QUuid> &id)
{
    return id ? idText(*id) : QString();
}

std::optional<QUuid> idFrom(const QString &text)
{
    const QUuid id = QUuid::fromString(text);
    return id.isNull() ? std::nullopt : std::optional(id);
}

QVariant nullVariant()
{
    return QVariant::fromValue(nullptr);
}

QVariant orNull(const std::optional<double> &value)
{
    return value ? QVariant(*value) : nullVariant();
}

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
    Keeping keeping;
    for (const ProxyRecord &r : previous)
        if (ready(r.status))
            keeping[r.sourcePath] = r;
    return keeping;
}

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
struct AppModel::ProxyTask {
    QUuid session;
    ProxyPreset preset = ProxyPreset::h2641080p;
    std::vector<ProxyJob> jobs;
    size_t next = 0;        // the card under way, then the one after it
    Keeping keeping;        // of the card under way
    std::stop_source stop;
    ProcessActivity activity;
};

// ---- Accepting and starting batches ----

std::optional<QString> AppModel::proxyBlocker(const CardRecord &record) const
{
    if (m_proxyJobs.count(record.id))
        return QStringLiteral("这张卡已在代理队列中");
    if (updaterWorking())
        return QStringLiteral("正在更新 ZELK");
    if (!record.success())
        return QStringLiteral("整张卡须通过校验");
    if (std::none_of(record.files.begin(), record.files.end(),
                     [](const FileRecord &f) { return f.ok() && f.kind == MediaKind::video; }))
        return QStringLiteral("没有已校验的视频");
    if (record.destinations.isEmpty()
        || !BackupFolder::online(QUrl::fromLocalFile(QDir::cleanPath(record.destinations.first()))))
        return QStringLiteral("请连接第一块备份盘");
    return std::nullopt;
}

QString AppModel::proxyBlocker(const QVariant &record) const
{
    const auto id = idFrom(record.toMap().value(QStringLiteral("id")).toString());
    const CardRecord *found = id ? recordWithId(m_history, *id) : nullptr;
    return found ? proxyBlocker(*found).value_or(QString()) : QString();
}

void AppModel::generateProxies(const CardRecord &record)
{
    if (const auto why = proxyBlocker(record)) {
        setAlert(*why);
        return;
    }
    auto job = ProxyJob::make(record);
    if (!job)
        return;
    submitProxySession(ProxySession::make(record.projectName, m_copySettings->proxyPreset(), {std::move(*job)}));
}

void AppModel::generateProxies(const QVariant &record)
{
    const auto id = idFrom(record.toMap().value(QStringLiteral("id")).toString());
    if (const CardRecord *found = id ? recordWithId(m_history, *id) : nullptr)
        generateProxies(CardRecord(*found));
}

bool AppModel::hasProxyJob(const QUuid &card) const
{
    return m_proxyJobs.count(card) > 0;
}

void AppModel::submitProxySession(ProxySession session)
{
    if (m_quitting || updaterWorking())
        return;
    for (const ProxyJob &job : session.jobs)
        if (m_proxyJobs.count(job.id)) {
            setAlert(QStringLiteral("这批素材中已有卡在代理队列中。"));
            return;
        }
    const QUuid id = session.id;
    for (const ProxyJob &job : session.jobs)
        m_proxyJobs[job.id] = ProxyJobState{qint64(job.files.size()), 0, 0, false};
    m_proxySessions.emplace(id, std::move(session));
    m_proxyPending.push_back(id);
    proxyJobsEdited();
    proxySessionsEdited();
    showProxy(id);
    startNextProxy();
}

void AppModel::startNextProxy()
{
    if (m_quitting || m_activeProxySessionID || m_proxyPending.empty())
        return;
    const QUuid id = m_proxyPending.front();
    m_proxyPending.pop_front();
    const auto stored = m_proxySessions.find(id);
    if (stored == m_proxySessions.end())
        return;
    m_activeProxySessionID = id;
    stored->second.startedAt = uptimeSeconds();
    auto task = std::make_shared<ProxyTask>();
    task->session = id;
    task->preset = stored->second.preset;
    task->jobs = stored->second.jobs;
    task->activity.begin(QStringLiteral("ZELK 正在生成代理"));
    m_proxyTask = task;
    proxySessionsEdited();
    Q_EMIT activeProxyChanged();
    // The batch starts once this call has returned, like any task on the main thread.
    QMetaObject::invokeMethod(this, [this, task] { runNextProxyJob(task); }, Qt::QueuedConnection);
}

// ---- Running a batch ----

void AppModel::runNextProxyJob(const std::shared_ptr<ProxyTask> &task)
{
    if (m_proxyTask != task)
        return;
    if (task->next < task->jobs.size()) {
        const ProxyJob &job = task->jobs[task->next];
        m_activeProxyID = job.id;
        m_proxyOutput = job.output.toLocalFile();
        Q_EMIT activeProxyChanged();
        runProxy(task, job);
        return;
    }
    task->activity.end();
    m_activeProxyID.reset();
    m_activeProxySessionID.reset();
    m_proxyOutput.reset();
    m_proxyTask.reset();
    Q_EMIT activeProxyChanged();
    finishProxySession(task->session);
    startNextProxy();
}

void AppModel::runProxy(const std::shared_ptr<ProxyTask> &task, const ProxyJob &job)
{
    if (job.files.empty())
        return proxyJobConverted(task, {});
    const std::vector<ProxyRecord> previous = previousProxies(m_history, job.id);
    task->keeping = keptProxies(previous);
    if (task->stop.stop_requested())
        return proxyJobConverted(task, cancelledProxies(job, task->preset, task->keeping));
    if (!BackupFolder::online(job.source) || !job.location || !job.location->currentURL())
        return proxyJobConverted(task, failedProxies(job, task->preset, QStringLiteral("第一块备份盘已断开或备份文件夹已更换")));

    std::vector<QUrl> guarded;
    for (const CardRecord &r : m_history)
        for (const QString &d : r.destinations)
            guarded.push_back(QUrl::fromLocalFile(QDir::cleanPath(d)));
    for (const QString &p : m_copyingPaths)
        guarded.push_back(QUrl::fromLocalFile(p));
    for (const SourceItem &s : m_sources)
        guarded.push_back(s.url);
    for (const VolumeInfo &v : m_volumes)
        if (v.cardLike)
            guarded.push_back(QUrl::fromLocalFile(v.url));
    guarded.push_back(job.original);
    guarded.push_back(job.source);
    if (outputOverlaps(job, guarded))
        return proxyJobConverted(task, failedProxies(job, task->preset, QStringLiteral("代理文件夹与备份或素材卡重叠")));

    ProxyQueue::Batch batch;
    for (const ProxyFile &f : job.files)
        batch.sources.push_back(f.source.toLocalFile());
    batch.relativeTo = job.source.toLocalFile();
    batch.outputDirectory = job.output.toLocalFile();
    batch.preset = task->preset;
    // The folder that holds the card folder and its "Proxy" folder: no output leaves it.
    batch.outputAnchor = QFileInfo(batch.relativeTo).path();
    batch.existing = previous;
    const size_t index = task->next;
    m_proxyWorker.start([this, task, index, batch = std::move(batch), stop = task->stop.get_token()]() mutable {
        const auto post = [this, task, index](ProxyEvent event) {
            QMetaObject::invokeMethod(this, [this, task, index, event] { proxyEvent(task, index, event); },
                                      Qt::QueuedConnection);
        };
        const ProxyQueue::ProgressCallback progress = [&post](const ProxyQueue::Progress &p) {
            post({ProxyEvent::Progress{p, uptimeSeconds()}});
        };
        const ProxyQueue::RecordCallback completed = [&post](const ProxyRecord &r) { post({r}); };
        auto records = m_proxyQueue.run(std::move(batch), progress, completed, stop);
        // Queued behind every event of the card, so they are all handled before it.
        QMetaObject::invokeMethod(this, [this, task, records = std::move(records)]() mutable {
            for (ProxyRecord &r : records)
                if (const auto kept = task->keeping.find(r.sourcePath);
                    r.status == ProxyStatus::cancelled && kept != task->keeping.end())
                    r = kept->second;
            proxyJobConverted(task, std::move(records));
        }, Qt::QueuedConnection);
    });
}

void AppModel::proxyEvent(const std::shared_ptr<ProxyTask> &task, size_t index, const ProxyEvent &event)
{
    if (m_proxyTask != task)
        return;
    const ProxyJob &job = task->jobs[index];
    const auto stored = m_proxySessions.find(task->session);
    const auto badge = m_proxyJobs.find(job.id);
    if (const auto *completed = std::get_if<ProxyRecord>(&event.event)) {
        ProxyRecord record = *completed;
        if (const auto kept = task->keeping.find(record.sourcePath);
            record.status == ProxyStatus::cancelled && kept != task->keeping.end())
            record = kept->second;
        if (stored != m_proxySessions.end())
            stored->second.store({record}, job.id);
        if (badge != m_proxyJobs.end()) {
            ProxyJobState &state = badge->second;
            ++state.completed;
            state.fraction = state.total > 0 ? double(state.completed) / double(state.total) : 1;
        }
    } else {
        const auto &[q, at] = std::get<ProxyEvent::Progress>(event.event);
        if (!q.currentSource || q.completedFiles < 0 || size_t(q.completedFiles) >= job.files.size()
            || stored == m_proxySessions.end() || stored->second.cancelling)
            return;
        ProxySession &s = stored->second;
        s.current = ProxyFileProgress::smoothed(s.current, job.files[size_t(q.completedFiles)], q.currentFraction, at);
        if (badge != m_proxyJobs.end())
            badge->second.fraction = q.totalFiles == 0 ? 1 : (q.completedFiles + q.currentFraction) / q.totalFiles;
    }
    proxyJobsEdited();
    proxySessionsEdited();
}

void AppModel::proxyJobConverted(const std::shared_ptr<ProxyTask> &task, std::vector<ProxyRecord> records)
{
    if (m_proxyTask != task)
        return;
    const QUuid card = task->jobs[task->next].id;
    if (records.empty())
        return proxyJobDone(task);
    if (const auto stored = m_proxySessions.find(task->session); stored != m_proxySessions.end()) {
        stored->second.store(records, card);
        proxySessionsEdited();
    }
    const QString failure = QStringLiteral("保存代理结果失败：");
    if (!recordWithId(m_history, card)) {
        setAlert(failure + QStringLiteral("找不到这条拷卡记录"));
        return proxyJobDone(task);
    }
    // The proxies the record had, so that a failed save can put them back.
    auto before = std::make_shared<std::optional<std::optional<std::vector<ProxyRecord>>>>();
    changeHistory(
        [card, records = std::move(records), before](std::vector<CardRecord> &history) {
            const auto it = std::find_if(history.begin(), history.end(), [&](const CardRecord &r) { return r.id == card; });
            if (it == history.end())
                return;
            *before = it->proxies;
            it->proxies = records;
        },
        [this, task, before, failure] {
            if (!*before)
                setAlert(failure + QStringLiteral("找不到这条拷卡记录"));
            proxyJobDone(task);
        },
        [this, task, card, before, failure](const OffloadError &error) {
            // The history worker is idle while this runs: the list may be changed here.
            for (CardRecord &r : m_history)
                if (*before && r.id == card) {
                    r.proxies = **before;
                    Q_EMIT historyChanged();
                    break;
                }
            setAlert(failure + error.message);
            proxyJobDone(task);
        });
}

void AppModel::proxyJobDone(const std::shared_ptr<ProxyTask> &task)
{
    if (m_proxyTask != task)
        return;
    m_proxyJobs.erase(task->jobs[task->next].id);
    proxyJobsEdited();
    ++task->next;
    runNextProxyJob(task);
}

void AppModel::finishProxySession(const QUuid &id)
{
    const auto stored = m_proxySessions.find(id);
    if (stored == m_proxySessions.end()) {
        proxySessionsEdited();
        return;
    }
    ProxySession &s = stored->second;
    s.current.reset();
    s.finishedAt = uptimeSeconds();
    const bool cue = !m_quitting && !s.cancelling && s.total > 0;
    const int cards = int(s.jobs.size());
    const int total = int(s.total);
    const int readyCount = int(std::count_if(s.results.begin(), s.results.end(),
                                             [](const auto &entry) { return ready(entry.second.status); }));
    pruneProxySessions();
    proxySessionsEdited();
    if (!cue)
        return;
    if (m_copySettings->soundOn()) {
        const char *sound = readyCount == total ? "complete" : "dialog-error";
        m_proxyCues.play ? m_proxyCues.play(sound) : SystemSounds::play(sound);
    }
    if (m_copySettings->notifyOnCompletion())
        QMetaObject::invokeMethod(this, [this, cards, readyCount, total] {
            m_proxyCues.post ? m_proxyCues.post(cards, readyCount, total)
                             : CompletionNotifications::postProxies(cards, readyCount, total);
        }, Qt::QueuedConnection);
}

// ---- Cancelling ----

void AppModel::cancelProxySession(const QUuid &id)
{
    const auto stored = m_proxySessions.find(id);
    if (stored == m_proxySessions.end() || stored->second.finished() || stored->second.cancelling)
        return;
    ProxySession &s = stored->second;
    s.cancelling = true;
    for (const ProxyJob &job : s.jobs)
        if (const auto badge = m_proxyJobs.find(job.id); badge != m_proxyJobs.end())
            badge->second.cancelling = true;
    proxyJobsEdited();
    proxySessionsEdited();
    if (m_activeProxySessionID == id) {
        // The queue stops the file under way; the batch runs out, saving what it kept.
        if (m_proxyTask)
            m_proxyTask->stop.request_stop();
        return;
    }
    std::erase(m_proxyPending, id);
    for (const ProxyJob &job : s.jobs) {
        s.store(cancelledProxies(job, s.preset, keptProxies(previousProxies(m_history, job.id))), job.id);
        m_proxyJobs.erase(job.id);
    }
    proxyJobsEdited();
    finishProxySession(id);
}

void AppModel::cancelProxySession(const QString &id)
{
    if (const auto parsed = idFrom(id))
        cancelProxySession(*parsed);
}

void AppModel::cancelAllWorkForQuit()
{
    m_quitting = true;
    cancelAutomaticStart();
    skipProxyFollowUp();
    const std::deque<QUuid> pending = m_proxyPending;
    for (const QUuid &id : pending)
        cancelProxySession(id);
    if (m_activeProxySessionID)
        cancelProxySession(*m_activeProxySessionID);
    cancel();
}

void AppModel::stopProxyWork()
{
    if (m_proxyTask)
        m_proxyTask->stop.request_stop();
    m_proxyWorker.waitForDone();
}

// ---- Showing and forgetting batches ----

void AppModel::showProxy(const QUuid &id)
{
    if (!m_proxySessions.count(id))
        return;
    cancelAutomaticStart();
    if (m_run)
        setProxySheet(id);
    else
        setScreen(Screen::proxy(id));
    pruneProxySessions();
}

void AppModel::showProxy(const QString &id)
{
    if (const auto parsed = idFrom(id))
        showProxy(*parsed);
}

void AppModel::leaveProxy(const QUuid &session, const Screen &target)
{
    const bool toProject = target.kind == Screen::Kind::project;
    if (m_proxySheet == session) {
        setProxySheet(std::nullopt);
        if (toProject && !target.projectName.isEmpty())
            showProject(target.projectName);
    } else {
        setScreen(target);
    }
    if (const auto stored = m_proxySessions.find(session);
        toProject && stored != m_proxySessions.end() && stored->second.finished()) {
        m_proxySessions.erase(stored);
        proxySessionsEdited();
    }
    pruneProxySessions();
}

void AppModel::leaveProxy(const QString &session, const QString &screen, const QString &project)
{
    if (const auto parsed = idFrom(session))
        leaveProxy(*parsed, screen == QLatin1String("project") ? Screen::project(project) : Screen::home());
}

void AppModel::pruneProxySessions()
{
    std::set<QUuid> keep(m_proxyPending.begin(), m_proxyPending.end());
    if (m_activeProxySessionID)
        keep.insert(*m_activeProxySessionID);
    if (const auto latest = latestProxyCompletion())
        keep.insert(latest->id);
    const Screen &page = m_screen.kind == Screen::Kind::settings ? m_beforeSettings : m_screen;
    if (page.kind == Screen::Kind::proxy)
        keep.insert(page.proxyID);
    if (m_proxySheet)
        keep.insert(*m_proxySheet);
    if (std::erase_if(m_proxySessions, [&](const auto &entry) { return !keep.count(entry.first); }) > 0)
        proxySessionsEdited();
}

std::optional<ProxySession> AppModel::latestProxyCompletion() const
{
    const ProxySession *latest = nullptr;
    for (const auto &[id, s] : m_proxySessions)
        if (s.finishedAt && (!latest || *s.finishedAt > *latest->finishedAt))
            latest = &s;
    return latest ? std::optional(*latest) : std::nullopt;
}

std::optional<ProxySession> AppModel::globalProxySession() const
{
    if (m_activeProxySessionID)
        if (const auto running = m_proxySessions.find(*m_activeProxySessionID); running != m_proxySessions.end())
            return running->second;
    return latestProxyCompletion();
}

std::optional<CardRecord> AppModel::activeProxyRecord() const
{
    const CardRecord *record = m_activeProxyID ? recordWithId(m_history, *m_activeProxyID) : nullptr;
    return record ? std::optional(*record) : std::nullopt;
}

void AppModel::setProxySheet(std::optional<QUuid> id)
{
    if (m_proxySheet == id)
        return;
    m_proxySheet = id;
    Q_EMIT proxySheetChanged();
}

void AppModel::setProxyDetails(std::optional<QUuid> id)
{
    if (m_proxyDetails == id)
        return;
    m_proxyDetails = id;
    Q_EMIT proxyDetailsChanged();
}

void AppModel::proxySessionsEdited()
{
    m_proxySessionsValue.reset();
    Q_EMIT proxySessionsChanged();
}

void AppModel::proxyJobsEdited()
{
    Q_EMIT proxyJobsChanged();
}

// ---- Readings for the views ----

double AppModel::uptime() const
{
    return uptimeSeconds();
}

QVariant AppModel::proxyEta(const QString &session, double at) const
{
    const auto id = idFrom(session);
    const auto stored = id ? m_proxySessions.find(*id) : m_proxySessions.end();
    if (stored == m_proxySessions.end())
        return nullVariant();
    return orNull(stored->second.eta(at));
}

bool AppModel::proxyOutputAvailable(const QString &session, const QString &job) const
{
    const auto sessionID = idFrom(session);
    const auto jobID = idFrom(job);
    const auto stored = sessionID ? m_proxySessions.find(*sessionID) : m_proxySessions.end();
    if (!jobID || stored == m_proxySessions.end())
        return false;
    for (const ProxyJob &j : stored->second.jobs)
        if (j.id == *jobID)
            return j.location && j.location->currentURL() && BackupFolder::online(j.source);
    return false;
}

QVariantMap AppModel::proxySessionsValue() const
{
    if (!m_proxySessionsValue) {
        QVariantMap all;
        for (const auto &[id, s] : m_proxySessions)
            all[idText(id)] = sessionValue(s);
        m_proxySessionsValue = all;
    }
    return *m_proxySessionsValue;
}

QVariant AppModel::globalProxySessionValue() const
{
    const auto s = globalProxySession();
    return s ? proxySessionsValue().value(idText(s->id)) : nullVariant();
}

QVariantMap AppModel::proxyJobsValue() const
{
    QVariantMap all;
    for (const auto &[id, state] : m_proxyJobs)
        all[idText(id)] = QVariantMap{{QStringLiteral("total"), state.total},
                                      {QStringLiteral("completed"), state.completed},
                                      {QStringLiteral("fraction"), state.fraction},
                                      {QStringLiteral("cancelling"), state.cancelling}};
    return all;
}

QString AppModel::activeProxyIDText() const
{
    return idText(m_activeProxyID);
}

QString AppModel::activeProxySessionIDText() const
{
    return idText(m_activeProxySessionID);
}

QVariant AppModel::activeProxyRecordValue() const
{
    const auto record = activeProxyRecord();
    return record ? QJsonDocument::fromJson(encodeCardRecord(*record)).toVariant() : nullVariant();
}

QString AppModel::proxySheetText() const
{
    return idText(m_proxySheet);
}

void AppModel::setProxySheetText(const QString &id)
{
    setProxySheet(idFrom(id));
}

QString AppModel::proxyDetailsText() const
{
    return idText(m_proxyDetails);
}

void AppModel::setProxyDetailsText(const QString &id)
{
    setProxyDetails(idFrom(id));
}

QString AppModel::screenProxyText() const
{
    return m_screen.kind == Screen::Kind::proxy ? idText(m_screen.proxyID) : QString();
}

QVariant AppModel::proxyFollowUpValue() const
{
    if (!m_proxyFollowUp)
        return nullVariant();
    const ProxyFollowUp &f = *m_proxyFollowUp;
    return QVariantMap{{QStringLiteral("duration"), f.duration}, {QStringLiteral("remaining"), f.remaining},
                       {QStringLiteral("deadline"), orNull(f.deadline)},
                       {QStringLiteral("session"), sessionValue(f.session)}};
}

// ---- The countdown after a copy ----

void AppModel::prepareProxyFollowUp(const RunState &run, const QString &project)
{
    if (m_quitting || !run.proxyPreset)
        return;
    std::vector<ProxyJob> jobs;
    for (const CardRecord &record : run.results())
        if (auto job = ProxyJob::make(record))
            jobs.push_back(std::move(*job));
    if (jobs.empty())
        return;
    const double seconds = ProxyFollowUp::countdownDuration();
    m_proxyFollowUp = ProxyFollowUp{ProxySession::make(project, *run.proxyPreset, std::move(jobs)), seconds, seconds,
                                    std::nullopt};
    Q_EMIT proxyFollowUpChanged();
    setProxyCountdownPaused(m_report.has_value());
}

void AppModel::setProxyCountdownPaused(bool paused)
{
    if (!m_proxyFollowUp)
        return;
    const double now = uptimeSeconds();
    delete m_proxyCountdownTask.data();
    const double left = m_proxyFollowUp->secondsLeft(now);
    m_proxyFollowUp->remaining = left;
    m_proxyFollowUp->deadline = paused ? std::nullopt : std::optional(now + left);
    Q_EMIT proxyFollowUpChanged();
    if (!paused)
        armProxyCountdown(left);
}

void AppModel::armProxyCountdown(double seconds)
{
    // The timer is the model's child: it never fires once the model is gone.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // QTimer counts in int milliseconds: a longer wait is slept in steps.
    timer->setInterval(int(std::min(std::ceil(seconds * 1000), double(INT_MAX))));
    connect(timer, &QTimer::timeout, this, [this, timer] {
        timer->deleteLater();
        if (m_proxyCountdownTask != timer)
            return;
        m_proxyCountdownTask.clear();
        const double left = m_proxyFollowUp && m_proxyFollowUp->deadline ? *m_proxyFollowUp->deadline - uptimeSeconds() : 0;
        if (left > 0)
            armProxyCountdown(left);
        else
            beginProxyFollowUp();
    });
    m_proxyCountdownTask = timer;
    timer->start();
}

void AppModel::beginProxyFollowUp()
{
    if (!m_proxyFollowUp || !m_run || !m_run->finished || m_report || m_quitting)
        return;
    ProxySession session = m_proxyFollowUp->session;
    dismissRun();
    setProxySheet(std::nullopt);
    submitProxySession(std::move(session));
}

void AppModel::skipProxyFollowUp()
{
    delete m_proxyCountdownTask.data();
    if (!m_proxyFollowUp)
        return;
    m_proxyFollowUp.reset();
    Q_EMIT proxyFollowUpChanged();
}
