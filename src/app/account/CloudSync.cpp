/*
 * Keeps the account server's summaries in step with the local history. schedule() turns a trigger
 * into a pending pass and starts a Drain if none runs. A pass fetches the server's list when that
 * is due, sends queued deletions, then uploads missing records in batches, and runs again if
 * something was asked for meanwhile. What the server has, may have or must drop is kept per server
 * and account in the settings. A change of account raises the generation, which makes replies to
 * the old Drain stale.
 */
#include "CloudSync.h"

#include "account/AccountAPI.h"
#include "account/AuthStore.h"
#include "account/SyncHost.h"
#include "platform/SettingsStore.h"

#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <limits>

using namespace Qt::StringLiterals;

const QString CloudSync::kPath = u"/zelk/offloads"_s;

namespace {

// A steady clock does not jump when the system time is set, so the refresh interval in schedule()
// keeps its length.
double steadyUptime()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

QJsonArray idList(const QSet<QUuid> &ids)
{
    QJsonArray out;
    for (const QUuid &id : ids)
        out.append(uuidText(id));
    return out;
}

// One entry that is not a string or not a UUID voids the whole set; the null UUID is refused too,
// as fromString() gives it for unreadable text.
std::optional<QSet<QUuid>> idSet(const QJsonValue &v)
{
    if (!v.isArray())
        return std::nullopt;
    QSet<QUuid> out;
    for (const QJsonValue &e : v.toArray()) {
        const QUuid id = QUuid::fromString(e.toString());
        if (!e.isString() || id.isNull())
            return std::nullopt;
        out.insert(id);
    }
    return out;
}

} // namespace

// ---- Records and status as JSON ----

QByteArray CloudSync::encode(const Status &s)
{
    QJsonObject o{{u"synced"_s, idList(s.synced)}, {u"attempted"_s, idList(s.attempted)},
                  {u"deletions"_s, idList(s.deletions)}};
    if (s.projectLinks)
        o.insert(u"projectLinks"_s, idList(*s.projectLinks));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The three sets must be there; projectLinks may be absent or null, but a bad one voids the whole
// status. status() then sets the bytes aside and starts from empty.
std::optional<CloudSync::Status> CloudSync::decodeStatus(const QByteArray &bytes)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    auto synced = idSet(o.value(u"synced")), attempted = idSet(o.value(u"attempted")),
         deletions = idSet(o.value(u"deletions"));
    if (!synced || !attempted || !deletions)
        return std::nullopt;
    Status s{*synced, *attempted, *deletions, std::nullopt};
    if (const QJsonValue links = o.value(u"projectLinks"); !links.isUndefined() && !links.isNull()) {
        s.projectLinks = idSet(links);
        if (!s.projectLinks)
            return std::nullopt;
    }
    return s;
}

QByteArray CloudSync::encode(const Records &r)
{
    QJsonArray list;
    for (const CloudOffload &s : r.records)
        list.append(toJson(s));
    return QJsonDocument(QJsonObject{{u"records"_s, list}}).toJson(QJsonDocument::Compact);
}

// One bad summary fails the whole list, so fetch() takes over either the complete list or nothing.
Result<CloudSync::Records, QString> CloudSync::decodeRecords(const QByteArray &bytes)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const QJsonValue list = doc.object().value(u"records");
    if (!doc.isObject() || !list.isArray())
        return u"no records list"_s;
    Records out;
    for (const QJsonValue &v : list.toArray()) {
        auto s = cloudOffloadFromJson(v);
        if (!s)
            return s.error();
        out.records.push_back(std::move(*s));
    }
    return out;
}

std::optional<CloudSync::Acknowledgement> CloudSync::decodeAcknowledgement(const QByteArray &bytes)
{
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    const QJsonValue ok = o.value(u"ok"), saved = o.value(u"saved");
    // toInteger() gives 0 for a number with a fraction, so a saved of 2.5 compares unequal and is
    // refused, while 2 passes.
    if (!ok.isBool() || !saved.isDouble() || saved.toDouble() != double(saved.toInteger()))
        return std::nullopt;
    return Acknowledgement{ok.toBool(), saved.toInteger()};
}

// ---- The drain ----

// One drain of the current binding. Deleting it drops every reply still on its way to it.
class CloudSync::Drain : public QObject
{
public:
    Drain(CloudSync &sync, SyncHost &host, QString account, qint64 generation)
        : QObject(&sync), m_sync(sync), m_host(&host), m_account(std::move(account)), m_generation(generation)
    {
    }

    void pass()
    {
        if (!current() || !m_sync.m_pending)
            return finish();
        // Cleared before any request goes out: a trigger that arrives during the pass sets it
        // again, and endPass() then runs one more. Clearing it afterwards would lose that trigger.
        m_sync.m_pending = false;
        if (m_sync.m_needsFetch)
            fetch();
        else
            deletions();
    }

private:
    // Asked again after each wait, since account, switch or host may have changed meanwhile. Once
    // it is false, the drain must not change the status or send more.
    bool current() const
    {
        return m_host && m_sync.m_auth.confirmedAccountID() == m_account && m_sync.m_generation == m_generation
            && m_host->syncOffloads();
    }

    void finish()
    {
        // After reset() a newer drain may already stand in m_worker; an old one must not clear
        // that.
        if (m_sync.m_generation == m_generation && m_sync.m_worker == this)
            m_sync.m_worker = nullptr;
        deleteLater();
    }

    void endPass()
    {
        if (current() && m_sync.m_pending)
            pass();
        else
            finish();
    }

    void fetch()
    {
        // Cleared before the outcome is known. A failed fetch still goes on to the deletions, and
        // is tried again after a later refresh trigger, as schedule() sets this from m_fetched.
        m_sync.m_needsFetch = false;
        m_sync.request(this, "GET", kPath, std::nullopt, [this](std::optional<QByteArray> body, Failure) {
            if (!current())
                return finish();  // dropped: nothing is sent any more
            if (!body)
                return deletions();
            auto records = decodeRecords(*body);
            if (!records)
                return deletions();
            takeServerList(std::move(records->records));
            deletions();
        });
    }

    // Shows the server's list and learns what is already there. Summaries waiting for deletion are
    // left out, or a deleted card would come back on screen; of two with the same id the first
    // stays.
    void takeServerList(std::vector<CloudOffload> records)
    {
        m_sync.m_fetched = true;
        const QSet<QUuid> deletions = m_sync.status(m_account).deletions;
        QSet<QUuid> history;
        for (const CardRecord &r : m_host->history())
            history.insert(r.id);
        std::vector<CloudOffload> shown;
        QSet<QUuid> taken;
        for (CloudOffload &s : records) {
            if (deletions.contains(s.id) || taken.contains(s.id))
                continue;
            taken.insert(s.id);
            shown.push_back(std::move(s));
        }
        m_host->setCloudRecords(std::move(shown));

        Status st = m_sync.status(m_account);
        for (const QUuid &id : std::as_const(taken)) {
            // An id in projectLinks is on the server in a form that resync() wants replaced;
            // marking it synced here would stop that upload. Ids outside the local history have
            // nothing to upload.
            if (!history.contains(id) || (st.projectLinks && st.projectLinks->contains(id)))
                continue;
            st.synced.insert(id);
            st.attempted.remove(id);
        }
        m_sync.saveStatus(m_account, st);
    }

    void deletions()
    {
        QList<QUuid> ids = m_sync.status(m_account).deletions.values();
        std::stable_sort(ids.begin(), ids.end(), [](const QUuid &a, const QUuid &b) { return uuidText(a) < uuidText(b); });
        deleteNext(ids, 0);
    }

    // Sends one deletion at a time, each success starting the next. After the last one uploads()
    // takes over, with its own check of current().
    void deleteNext(const QList<QUuid> &ids, qsizetype i)
    {
        if (i >= ids.size() || !current())
            return uploads();
        const QUuid id = ids[i];
        m_sync.request(this, "DELETE", kPath + u'/' + uuidText(id), std::nullopt,
                       [this, ids, i, id](std::optional<QByteArray> body, Failure failure) {
            // 404: the summary is gone already, which is what the deletion wanted.
            if (body || failure.status == 404) {
                if (!current())
                    return finish();
                // Read anew for each reply, since resync() or deleted() may have saved changes
                // while the request was out.
                Status st = m_sync.status(m_account);
                st.deletions.remove(id);
                st.synced.remove(id);
                st.attempted.remove(id);
                if (st.projectLinks)
                    st.projectLinks->remove(id);
                m_sync.saveStatus(m_account, st);
                return deleteNext(ids, i + 1);
            }
            uploads();  // the rest wait for a later pass
        });
    }

    void uploads()
    {
        if (!current())
            return finish();
        const Status st = m_sync.status(m_account);
        std::vector<const CardRecord *> list;
        const std::vector<CardRecord> &history = m_host->history();
        for (auto r = history.rbegin(); r != history.rend(); ++r)
            // A record whose save failed, or is still under way, waits for it to succeed.
            if (!st.synced.contains(r->id) && !st.deletions.contains(r->id) && m_host->recordOnDisk(r->id))
                list.push_back(&*r);
        std::vector<std::vector<QUuid>> batches;
        for (size_t at = 0; at < list.size(); at += kBatchSize) {
            // Batches carry ids, not the pointers in list, which may dangle once the event loop
            // runs and the history changes. With a batch size of 3, seven records would make 3, 3
            // and 1.
            std::vector<QUuid> batch;
            for (size_t j = at; j < std::min(list.size(), at + kBatchSize); ++j)
                batch.push_back(list[j]->id);
            batches.push_back(std::move(batch));
        }
        upload(std::move(batches), 0);
    }

    // Handles batch k and is called again for k + 1 once that is acknowledged, so one batch is
    // under way at a time and a failure leaves the rest unsent.
    void upload(std::vector<std::vector<QUuid>> batches, size_t k)
    {
        if (k >= batches.size())
            return endPass();
        if (!current())
            return finish();
        SyncHost::Pointer host = m_host;
        // Static because the lambda below returns a reference, which must stay valid when the host
        // is gone.
        static const std::vector<CardRecord> kNone;
        std::vector<QUuid> ids = batches[k];
        // From here on: a record asked for again (resync) while its summary is made or on its way
        // leaves this set, so the old summary's acknowledgement does not count for it.
        m_sync.m_uploading = QSet<QUuid>(ids.begin(), ids.end());
        summaries([host]() -> const std::vector<CardRecord> & { return host ? host->history() : kNone; },
                  std::move(ids), this, [this, batches = std::move(batches), k](std::vector<CloudOffload> built) mutable {
            sendBatch(std::move(built), std::move(batches), k);
        });
    }

    void sendBatch(std::vector<CloudOffload> summaries, std::vector<std::vector<QUuid>> batches, size_t k)
    {
        if (!current())
            return finish();
        // Building the summaries let the event loop run, and a card deleted in that time must not
        // reach the server.
        QSet<QUuid> history;
        for (const CardRecord &r : m_host->history())
            history.insert(r.id);
        std::erase_if(summaries, [&](const CloudOffload &s) { return !history.contains(s.id); });
        // Set at the last moment, so the summary carries the project link as it is when sent.
        for (CloudOffload &s : summaries)
            s.projectId = m_host->linkedProjectId(s.project);
        if (summaries.empty())
            return upload(std::move(batches), k + 1);
        const QByteArray body = encode(Records{summaries});

        Status st = m_sync.status(m_account);
        // newlyAttempted holds the ids not yet marked by an earlier request. If the server refuses
        // this one, just these can be taken back.
        QSet<QUuid> ids, newlyAttempted;
        for (const CloudOffload &s : summaries) {
            ids.insert(s.id);
            if (!st.attempted.contains(s.id))
                newlyAttempted.insert(s.id);
        }
        st.attempted.unite(ids);
        // Saved before the request goes out: should the reply be lost, or the program end first,
        // deleted() still knows that the server may hold the summary and queues its deletion.
        m_sync.saveStatus(m_account, st);
        m_sync.m_uploading.intersect(ids);
        const qint64 sent = qint64(summaries.size());

        m_sync.request(this, "PUT", kPath, body,
                       [this, batches = std::move(batches), k, sent, newlyAttempted](std::optional<QByteArray> reply,
                                                                                    Failure failure) mutable {
            if (reply) {
                if (!current())
                    return finish();
                const auto ack = decodeAcknowledgement(*reply);
                // A short count does not tell which summaries are missing, so with 3 sent and 2
                // saved none is marked synced. They stay attempted and go out again in a later
                // pass.
                if (!ack || !ack->ok || ack->saved != sent)
                    return endPass();
                Status st = m_sync.status(m_account);
                // Goes by m_uploading and not by the batch: an id that resync() removed meanwhile
                // has newer content to send and stays unsynced.
                for (const QUuid &id : std::as_const(m_sync.m_uploading)) {
                    st.synced.insert(id);
                    st.attempted.remove(id);
                    if (st.projectLinks)
                        st.projectLinks->remove(id);
                }
                m_sync.saveStatus(m_account, st);
                return upload(std::move(batches), k + 1);
            }
            // On these two answers the batch counts as not stored, so ids first tried here lose
            // their mark, along with a deletion queued meanwhile. Other failures leave the marks,
            // since the server may have stored it.
            if (failure.status == 401 || failure.status == 404) {
                if (!current())
                    return finish();
                Status st = m_sync.status(m_account);
                st.attempted.subtract(newlyAttempted);
                st.deletions.subtract(newlyAttempted);
                m_sync.saveStatus(m_account, st);
            }
            endPass();
        });
    }

    CloudSync &m_sync;
    SyncHost::Pointer m_host;
    const QString m_account;
    const qint64 m_generation;
};

// ---- The synchroniser ----

CloudSync::CloudSync(AuthStore &auth, SettingsStore &settings, SyncHost *host, Uptime uptime, QObject *parent)
    : QObject(parent), m_auth(auth), m_settings(settings), m_host(host),
      m_uptime(uptime ? std::move(uptime) : Uptime(steadyUptime)),
      m_lastRefresh(-std::numeric_limits<double>::infinity())
{
}

CloudSync::~CloudSync() = default;

QString CloudSync::key(const QString &account) const
{
    return u"zelk.offloads."_s + m_auth.api().base().toString() + u'.' + account;
}

// Gives an empty status when nothing usable is stored, setting an unusable value aside first.
// Records then count as unsent until a fetch or an upload marks them again.
CloudSync::Status CloudSync::status(const QString &account)
{
    const QString k = key(account);
    const std::optional<QByteArray> bytes = m_settings.dataValue(k);
    if (!bytes) {
        // A value of another kind is no status either; keep its text aside like undecodable bytes.
        if (m_settings.contains(k)) {
            if (auto text = m_settings.stringValue(k))
                (void)m_settings.setData(k + u".unreadable"_s, text->toUtf8());
            else
                (void)m_settings.setData(k + u".unreadable"_s, QByteArray());
        }
        return {};
    }
    if (auto s = decodeStatus(*bytes))
        return *s;
    (void)m_settings.setData(k + u".unreadable"_s, *bytes);
    return {};
}

// Replaces the whole status. Callers read, change and save it without returning to the event loop
// in between, or one change would wipe out another.
void CloudSync::saveStatus(const QString &account, const Status &s)
{
    (void)m_settings.setData(key(account), encode(s));
}

void CloudSync::schedule(int trigger)
{
    if (m_host && trigger >= 0 && trigger <= 3)
        schedule(Trigger(trigger), *m_host);
}

void CloudSync::reset(const std::optional<QString> &binding, SyncHost &host)
{
    // Raised because deleteLater() leaves the old drain alive until the event loop runs; current()
    // is false for it from here on.
    ++m_generation;
    if (m_worker) {
        m_worker->deleteLater();  // its pending replies go nowhere
        m_worker = nullptr;
    }
    m_uploading.clear();
    m_accountID = binding;
    m_pending = m_needsFetch = m_fetched = false;
    // The time since minus infinity is infinite, so the next refresh passes the interval test
    // whatever the uptime is.
    m_lastRefresh = -std::numeric_limits<double>::infinity();
    host.setCloudRecords({});
}

void CloudSync::schedule(Trigger trigger, SyncHost &host)
{
    // Asked for again once the history and the book are read.
    if (host.syncsWait())
        return;
    const std::optional<QString> &confirmed = m_auth.confirmedAccountID();
    bool isNew = false;
    if (host.syncOffloads() && confirmed) {
        if (*confirmed != m_accountID) {
            reset(*confirmed, host);
            isNew = true;
        }
    } else {
        // Resets once when the switch goes off or the account goes; later calls find no
        // m_accountID and leave the host alone.
        if (m_accountID)
            reset(std::nullopt, host);
        return;
    }
    const double uptime = m_uptime();
    if (isNew || trigger == Trigger::accountOrSwitch || trigger == Trigger::becameActive) {
        // Too soon means that this trigger asks for nothing: m_pending stays as it was. For a new
        // account the test passes, as reset() has just cleared the last refresh.
        if (uptime - m_lastRefresh < kRefreshInterval)
            return;
        m_lastRefresh = uptime;
        m_needsFetch = !m_fetched;
    }
    // A running drain sees this in endPass(), so a second one is not started.
    m_pending = true;
    if (!m_worker)
        startWorker(host);
}

void CloudSync::resync(const QList<QUuid> &ids, SyncHost &host)
{
    const std::optional<QString> &account = m_auth.confirmedAccountID();
    if (ids.isEmpty() || !account)
        return;
    Status s = status(*account);
    QSet<QUuid> links = s.projectLinks.value_or(QSet<QUuid>());
    for (const QUuid &id : ids) {
        // The server still holds the older summary, so the id moves to attempted, where deleted()
        // can find it. Its entry in links keeps takeServerList() from marking it synced because of
        // that older copy.
        if (s.synced.remove(id))
            s.attempted.insert(id);
        links.insert(id);
        m_uploading.remove(id);
    }
    s.projectLinks = links;
    saveStatus(*account, s);
    schedule(Trigger::recordsChanged, host);
}

void CloudSync::deleted(const QUuid &id, SyncHost &host)
{
    std::vector<CloudOffload> records = host.cloudRecords();
    const auto gone = std::remove_if(records.begin(), records.end(), [&](const CloudOffload &s) { return s.id == id; });
    if (gone != records.end()) {
        records.erase(gone, records.end());
        host.setCloudRecords(std::move(records));
    }
    // Takes account() and not the confirmed id, so a deletion is noted even while no id is
    // confirmed; schedule() starts sending once there is one.
    const std::optional<Account> &account = m_auth.account();
    if (!account)
        return;
    Status s = status(account->id);
    if (!s.synced.contains(id) && !s.attempted.contains(id))
        return;  // the server never received it
    s.deletions.insert(id);
    saveStatus(account->id, s);
    schedule(Trigger::recordDeleted, host);
}

// Brings each outcome down to a body or a Failure, whose status is the server's own for a refusal
// and 0 where no usable answer came.
void CloudSync::request(QObject *drain, const QByteArray &method, const QString &path,
                        const std::optional<QByteArray> &body, Done done)
{
    m_auth.api().data(method, path, body, drain, [done](Result<AccountAPI::Reply, TransportError> reply) {
        if (!reply)
            return done(std::nullopt, Failure{0});
        if (reply->status == 0)
            return done(std::nullopt, Failure{0});
        // The status first: a refusal's body is never read.
        if (reply->status < 200 || reply->status > 299)
            return done(std::nullopt, Failure{reply->status});
        // Content of another type counts as a failure even with a success status. An empty body
        // passes without this test, as a reply to DELETE may have none.
        if (!reply->body.isEmpty() && mediaType(reply->contentType) != "application/json")
            return done(std::nullopt, Failure{0});
        done(reply->body, Failure{});
    });
}

namespace {

struct PendingSummary {
    CloudOffload head;
    QStringList destinations;
    QString hostName;
    QStringList disks;
};

struct SummaryJob {
    CloudSync::History history;
    std::vector<QUuid> ids;
    size_t next = 0;
    std::vector<PendingSummary> work;
    QPointer<QObject> context;
    CloudSync::SummariesDone done;
};

// The watcher hands the result back on the thread of context. If context is deleted first, the
// watcher goes with it and done is not called.
void finishOnPool(std::shared_ptr<SummaryJob> job)
{
    auto *watcher = new QFutureWatcher<std::vector<CloudOffload>>(job->context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, job->context, [watcher, job] {
        watcher->deleteLater();
        job->done(watcher->result());
    });
    // work is moved out, so a job can be finished once. The lookups are made here, once for all
    // its records, because listing drives and asking the bus may block.
    watcher->setFuture(QtConcurrent::run([work = std::move(job->work)] {
        const CloudOffload::VolumeNames names = CloudOffload::mountedVolumeNames();
        const CloudOffload::DriveRoots roots = CloudOffload::mountedDriveRoots();
        const QString machine = CloudOffload::computerName();
        std::vector<CloudOffload> out;
        out.reserve(work.size());
        for (const PendingSummary &p : work)
            out.push_back(CloudOffload::completed(p.head, p.destinations, p.hostName, names, machine, roots, p.disks));
        return out;
    }));
}

// A few records per turn: counting a card's thousands of files must not hold up a frame.
void readSomeRecords(std::shared_ptr<SummaryJob> job)
{
    if (!job->context)
        return;
    const size_t end = std::min(job->ids.size(), job->next + CloudSync::kRecordsPerTurn);
    // Asked for again each turn: the history may have changed, so the pointers in byId hold for
    // this turn only.
    const std::vector<CardRecord> &history = job->history();
    QHash<QUuid, const CardRecord *> byId;
    const QSet<QUuid> wanted(job->ids.begin() + qsizetype(job->next), job->ids.begin() + qsizetype(end));
    for (const CardRecord &r : history)
        if (wanted.contains(r.id) && !byId.contains(r.id))
            byId.insert(r.id, &r);
    // An id no longer in the history is passed over, so the result may be shorter than ids but
    // keeps their order.
    for (; job->next < end; ++job->next)
        if (const CardRecord *r = byId.value(job->ids[job->next]))
            job->work.push_back({CloudOffload::head(*r), r->destinations, r->hostName, r->destinationDisks.value_or(QStringList())});
    if (job->next < job->ids.size())
        QTimer::singleShot(0, job->context, [job] { readSomeRecords(job); });
    else
        finishOnPool(job);
}

} // namespace

// The first few records are read before this returns, the rest in later turns. done comes later
// through the event loop, with an empty list when there are no ids.
void CloudSync::summaries(History history, std::vector<QUuid> ids, QObject *context, SummariesDone done)
{
    auto job = std::make_shared<SummaryJob>();
    job->history = std::move(history);
    job->ids = std::move(ids);
    job->context = context;
    job->done = std::move(done);
    job->work.reserve(job->ids.size());
    readSomeRecords(job);
}

void CloudSync::startWorker(SyncHost &host)
{
    // m_accountID must have a value; schedule() makes sure of that before it comes here.
    m_worker = new Drain(*this, host, *m_accountID, m_generation);
    // A task of its own: the caller returns first, and the pass starts from the event loop.
    QPointer<Drain> worker = m_worker;
    // reset() may delete the drain before this runs, hence the guarded pointer.
    QMetaObject::invokeMethod(this, [worker] {
        if (worker)
            worker->pass();
    }, Qt::QueuedConnection);
}
