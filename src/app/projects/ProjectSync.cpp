/*
 * Carries project data between the book and the account server, and runs the debounced sync.
 * schedule sets a due time; when the timer fires, wake takes the lock, opens a session and runs
 * sync, which refreshes the book, uploads dirty projects and then fetches summaries of shared
 * ones. The endpoints go through request, which checks the session before sending and after the
 * reply, and decodedBy turns the JSON into a typed result. Work is tied to a login by account id
 * plus m_generation, which prepareAccount raises when the account changes. Waiting is done by
 * callbacks, so code behind a reply must look again at host and session.
 */
#include "ProjectSync.h"

#include "JsonFields.h"
#include "projects/AccountLink.h"
#include "account/SyncHost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <ctime>

using namespace Qt::StringLiterals;

const QString ProjectSync::kNotConfirmed = u"请先联网确认登录"_s;
const QString ProjectSync::kChanged = u"同步状态已变化，请再试一次"_s;
const QString ProjectSync::kAccountKey = u"zelk.projects.account"_s;

namespace {

// An explicit null counts as absent, so "invite": null reads the same as no invite key at all.
bool present(const QJsonValue &v)
{
    return !v.isUndefined() && !v.isNull();
}

template <class T>
using Decoder = Result<T, QString> (*)(const QJsonValue &);

// The typed end of one request: the JSON reply decoded, or the failure passed on.
template <class T>
ProjectSync::Done<QJsonValue> decodedBy(Decoder<T> decode, ProjectSync::Done<T> done)
{
    // Transport and server failures pass through untouched; a reply that arrived but does not fit
    // the type becomes a DecodingError. Each path calls done once.
    return [decode, done](Result<QJsonValue, ProjectSync::Error> reply) {
        if (!reply)
            return done(reply.error());
        auto value = decode(*reply);
        if (!value)
            return done(ProjectSync::Error(DecodingError{value.error()}));
        done(std::move(*value));
    };
}

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

QString ProjectSync::idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// ---- JSON ----

Result<ProjectSync::RemoteProject, QString> ProjectSync::decodeRemoteProject(const QJsonValue &v)
{
    if (!v.isObject())
        return u"project: not an object"_s;
    JsonFields f{v.toObject(), {}};
    RemoteProject p;
    p.id = f.uuid("id");
    p.name = f.text("name");
    // The isEmpty tests here and below keep the first problem found, so the final message names
    // that field and not a later one.
    if (auto settings = projectSettingsFromJson(f.need("settings", QJsonValue::Object).toObject()))
        p.settings = std::move(*settings);
    else if (f.bad.isEmpty())
        f.bad = u"settings"_s;
    p.version = f.integer("version");
    p.role = f.text("role");
    JsonFields owner{f.need("owner", QJsonValue::Object).toObject(), {}};
    p.owner.name = owner.text("name");
    if (!owner.bad.isEmpty() && f.bad.isEmpty())
        f.bad = u"owner."_s + owner.bad;
    // One unreadable member refuses the whole project, so a shortened member list does not reach
    // the book.
    for (const QJsonValue &m : f.need("members", QJsonValue::Array).toArray()) {
        auto member = m.isObject() ? projectMemberFromJson(m.toObject()) : std::nullopt;
        if (!member && f.bad.isEmpty())
            f.bad = u"members"_s;
        if (member)
            p.members.push_back(std::move(*member));
    }
    // The invite is optional: absent or null leaves p.invite empty, but one that is there and
    // cannot be read fails the project.
    if (const QJsonValue invite = f.o.value(u"invite"); present(invite)) {
        auto i = decodeInvite(invite);
        if (i)
            p.invite = *i;
        else if (f.bad.isEmpty())
            f.bad = u"invite"_s;
    }
    p.updatedAt = f.text("updatedAt");
    if (!f.bad.isEmpty())
        return u"project: bad or missing "_s + f.bad;
    return p;
}

Result<std::vector<ProjectSync::RemoteProject>, QString> ProjectSync::decodeRemoteProjects(const QJsonValue &v)
{
    if (!v.isArray())
        return u"projects: not a list"_s;
    std::vector<RemoteProject> out;
    // The first bad project fails the whole list. A list with gaps would look to the
    // reconciliation like projects gone from the server.
    for (const QJsonValue &e : v.toArray()) {
        auto p = decodeRemoteProject(e);
        if (!p)
            return p.error();
        out.push_back(std::move(*p));
    }
    return out;
}

Result<ProjectSync::Records, QString> ProjectSync::decodeRecords(const QJsonValue &v)
{
    // toObject on anything but an object gives an empty one, so a wrong top-level type also ends
    // in the "not a list" error.
    const QJsonValue list = v.toObject().value(u"records");
    if (!list.isArray())
        return u"records: not a list"_s;
    Records out;
    for (const QJsonValue &e : list.toArray()) {
        // The user id is required because fetchOffloads compares it with the session's account to
        // leave out the user's own summaries.
        const QJsonValue user = e.toObject().value(u"userId");
        if (!user.isString())
            return u"records: a summary without userId"_s;
        auto record = cloudOffloadFromJson(e);
        if (!record)
            return record.error();
        out.records.push_back({user.toString(), std::move(*record)});
    }
    return out;
}

Result<ProjectSync::JoinPreview, QString> ProjectSync::decodeJoinPreview(const QJsonValue &v)
{
    JsonFields f{v.toObject(), {}};
    JoinPreview p{f.text("name"), f.text("ownerName"), f.integer("memberCount")};
    if (!v.isObject() || !f.bad.isEmpty())
        return u"preview: bad or missing "_s + f.bad;
    return p;
}

Result<ProjectInvite, QString> ProjectSync::decodeInvite(const QJsonValue &v)
{
    auto invite = v.isObject() ? projectInviteFromJson(v.toObject()) : std::nullopt;
    if (!invite)
        return u"invite: bad or missing code or expiresAt"_s;
    return *invite;
}

Result<ProjectSync::OK, QString> ProjectSync::decodeOK(const QJsonValue &v)
{
    // {"ok": false} decodes without error to OK{false}; a missing or non-boolean value is the
    // failure. A caller that cares must look at the flag.
    const QJsonValue ok = v.toObject().value(u"ok");
    if (!ok.isBool())
        return u"ok: missing"_s;
    return OK{ok.toBool()};
}

QJsonObject ProjectSync::toJson(const CreateProject &b)
{
    // The :: is needed: inside the class the member toJson overloads hide the free function that
    // writes settings.
    return {{u"id"_s, idText(b.id)}, {u"name"_s, b.name}, {u"settings"_s, ::toJson(b.settings)}};
}

QJsonObject ProjectSync::toJson(const UpdateProject &b)
{
    // baseVersion tells the server which version this edit started from; a 409 reply that carries
    // the server's copy comes back from request as Conflict.
    return {{u"name"_s, b.name}, {u"settings"_s, ::toJson(b.settings)}, {u"baseVersion"_s, b.baseVersion}};
}

// ---- Sessions and requests ----

namespace {

qint64 bootTimeMs()
{
    // CLOCK_BOOTTIME runs on through suspend and ignores changes of the wall clock, so a due time
    // stays comparable. 12 s and 345,678,901 ns give 12,345 ms.
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

} // namespace

ProjectSync::ProjectSync(AccountLink &account, SyncHost *host, Clock clock, QObject *parent)
    : SyncOperations(parent), m_account(account), m_clock(clock ? std::move(clock) : Clock(bootTimeMs)), m_host(host)
{
}

ProjectSync::~ProjectSync() = default;

// ---- Scheduling and the lock ----

// Releases the lock when the last copy goes, on every way out of the body.
class ProjectSync::Held
{
public:
    // Built when a body starts, not when it is queued, so a waiter in the queue holds no lock.
    explicit Held(ProjectSync *sync) : m_sync(sync) {}
    ~Held()
    {
        if (m_sync)
            m_sync->release();
    }
    // A copied Held would release twice; sharing goes through the Guard's shared_ptr instead.
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    // A guard caught in a pending callback can outlive the synchroniser; the pointer is then null
    // and there is nothing to release.
    QPointer<ProjectSync> m_sync;
};

// With the lock free, body runs before serial returns; otherwise it runs later from the event
// loop. Callers must cope with both.
void ProjectSync::serial(std::function<void(Guard)> body)
{
    auto start = [this, body = std::move(body)] { body(std::make_shared<Held>(this)); };
    if (m_running) {
        m_waiters.push_back(std::move(start));
        return;
    }
    m_running = true;
    start();
}

void ProjectSync::release()
{
    // m_running is cleared only with an empty queue. While a waiter is on its way through the
    // event loop it stays true, so a new serial call queues behind it.
    if (m_waiters.empty()) {
        m_running = false;
        return;
    }
    // Straight to the oldest waiter: the lock is never free in between. A turn of the event
    // loop first, so the body that released it has returned.
    std::function<void()> next = std::move(m_waiters.front());
    m_waiters.pop_front();
    QTimer::singleShot(0, this, std::move(next));
}

void ProjectSync::prepareAccount(SyncHost &host)
{
    const std::optional<QString> &confirmed = m_account.confirmedAccountID();
    if (confirmed != m_accountID) {
        m_accountID = confirmed;
        // The counter catches what the id alone cannot: with account A at generation 4, logging
        // out makes 5 and A's return makes 6, so a session from 4 fails check although the id
        // matches again.
        ++m_generation;
        if (!host.memberOffloads().empty())
            host.setMemberOffloads({});
    }
    if (!m_accountID)
        return;  // logged out: the book keeps its links for the same account's return
    // A book with no recorded account is taken over as it stands; one recorded for another account
    // loses its cloud fields first.
    const std::optional<QString> owner = host.projectsAccount();
    if (owner == m_accountID)
        return;
    if (owner) {
        // Another account's links mean nothing here: every project becomes a local one.
        std::vector<ZelkProject> book = host.projectBook();
        for (ZelkProject &p : book)
            p.clearCloudFields();
        if (book != host.projectBook())
            host.setProjectBook(std::move(book));
    }
    // Recorded after the old links are cleared, so the new account is not written beside links
    // that belong to the previous one.
    host.setProjectsAccount(*m_accountID);
}

void ProjectSync::schedule(SyncHost &host)
{
    // Asked for again once the history and the book are read: neither the account's links
    // nor the server's projects touch a book not read yet.
    if (host.syncsWait())
        return;
    prepareAccount(host);
    if (host.syncOffloads() && m_accountID) {
        // Each call pushes the due time back. Calls at 10,000 and 10,800 ms leave it at 12,300;
        // the timer set for 11,500 then wakes early and is armed again for the remaining 800 ms.
        m_nextSync = m_clock() + kDebounceMs;
        m_host = &host;
        // An existing worker is left alone: either its timer is running and wake will see the new
        // due time, or a run is under way and its end arms the timer.
        if (!m_worker)
            armWorker();
        return;
    }
    // The timer is not stopped here; when it fires, wake finds nothing due and armWorker removes
    // it.
    m_nextSync.reset();
    if (!host.memberOffloads().empty())
        host.setMemberOffloads({});
}

void ProjectSync::schedule()
{
    if (m_host)
        schedule(*m_host);
}

void ProjectSync::armWorker()
{
    if (!m_worker) {
        m_worker = new QTimer(this);
        m_worker->setSingleShot(true);
        // Coarse timers, Qt's default, may be about 5% off, some 75 ms on a 1500 ms wait.
        m_worker->setTimerType(Qt::PreciseTimer);
        connect(m_worker, &QTimer::timeout, this, &ProjectSync::wake);
    }
    if (!m_nextSync || !m_host) {
        // deleteLater, because this can be reached from the timer's own timeout signal, where
        // deleting it at once would destroy the sender in mid-call.
        m_worker->deleteLater();
        m_worker = nullptr;
        return;
    }
    // An overdue time becomes 0. The upper bound of 86,400,000 ms keeps the cast to int in range;
    // a longer wait wakes after a day and is armed again.
    m_worker->start(int(std::clamp<qint64>(*m_nextSync - m_clock(), 0, 24 * 3600 * 1000)));
}

void ProjectSync::wake()
{
    if (!m_nextSync || !m_host)
        return armWorker();  // nothing due: the worker ends
    const qint64 due = *m_nextSync;
    if (m_clock() < due)
        return armWorker();  // woke early: never run before the due time
    // The lock may come much later, so due travels with the body to show whether the request it
    // answers still stands.
    serial([this, due](Guard guard) {
        SyncHost *host = m_host.get();
        // Every way out of this body must end in next. Otherwise m_worker stays set with no timer
        // running, and later schedule calls would move the due time without anything waking for
        // it.
        auto next = [this, guard]() mutable {
            guard.reset();
            armWorker();
        };
        // A different due time means schedule was called or cancelled the run while this body
        // waited; next arms the timer for whatever is due now.
        if (!host || m_nextSync != due)
            return next();
        // Cleared before the run, so a schedule during it sets a fresh due time that next then
        // picks up instead of being lost.
        m_nextSync.reset();
        if (!host->syncOffloads())
            return next();
        SyncHost::Pointer weak = host;
        // The switch is read again at each check, so turning it off, or losing the host, stops a
        // run that is already under way.
        auto session = this->session([weak] { return weak && weak->syncOffloads(); });
        if (!session)
            return next();
        if (m_run)
            return m_run(*host, *session, next);
        sync(*host, *session, next);
    });
}

namespace {

// Runs step on each id in turn; a step answers false to end the walk early. Then end.
void eachInTurn(std::vector<QUuid> ids, std::function<void(const QUuid &, std::function<void(bool)>)> step,
                std::function<void()> end)
{
    // The function holds itself weakly, since a strong pointer would form a cycle and leak.
    // Between steps the callback given to step keeps it alive.
    auto walk = std::make_shared<std::function<void(size_t)>>();
    *walk = [ids = std::move(ids), step = std::move(step), end = std::move(end), weakWalk = std::weak_ptr(walk)](size_t i) {
        // With ids A and B, the walk does 0, 1, then reaches 2 and calls end. An empty list calls
        // end at once.
        if (i >= ids.size())
            return end();
        auto self = weakWalk.lock();
        step(ids[i], [self, i, end](bool goOn) {
            if (goOn)
                (*self)(i + 1);
            else
                end();
        });
    };
    (*walk)(0);
}

} // namespace

void ProjectSync::sync(SyncHost &host, const Session &session, std::function<void()> done)
{
    SyncHost::Pointer weak = &host;
    refreshProjects(host, session, [this, weak, session, done](Result<bool, Error> refreshed) {
        // Without a fresh server list nothing is uploaded, as the book has not been matched with
        // the server.
        if (!refreshed || !weak)
            return done();
        // Ids are copied out because uploads can replace the book while the walk is waiting, which
        // would leave references dangling.
        std::vector<QUuid> dirty;
        for (const ZelkProject &p : weak->projectBook())
            if (p.dirty)
                dirty.push_back(p.id);
        auto fetchShared = [this, weak, session, done] {
            if (!weak)
                return done();
            // The book is read again here, after the uploads, since they can change which projects
            // the server holds.
            std::vector<QUuid> shared;
            // Two listed members, or the role "member", make a project shared. One with a single
            // member and another role is skipped, as is one without a version.
            for (const ZelkProject &p : weak->projectBook())
                if (p.version && (p.members.size() >= 2 || p.role == u"member"_s))
                    shared.push_back(p.id);
            eachInTurn(
                std::move(shared),
                [this, weak, session](const QUuid &id, std::function<void(bool)> next) {
                    if (check(session) || !weak)
                        return next(false);
                    // The result is dropped on purpose: one project's failure must not keep the
                    // rest from being fetched. A lost session is caught by the check before the
                    // next step.
                    fetchOffloads(id, *weak, session, {}, [next](Result<bool, Error>) { next(true); });
                },
                done);
        };
        eachInTurn(
            std::move(dirty),
            [this, weak, session](const QUuid &id, std::function<void(bool)> next) {
                if (check(session) || !weak)
                    return next(false);
                upload(id, *weak, session, [next](Result<QUuid, Error>) { next(true); });
            },
            [this, weak, session, fetchShared, done] {
                // Only a run that went through every upload goes on to the summaries.
                if (!weak || check(session))
                    return done();
                fetchShared();
            });
    });
}

void ProjectSync::fetchOffloads(const QUuid &id, SyncHost &host, const Session &session, const CancelToken &cancel,
                                Done<bool> done)
{
    SyncHost::Pointer weak = &host;
    projectOffloads(id, session, cancel, [weak, id, session, done](Result<Records, Error> reply) {
        if (!reply)
            return done(reply.error());
        // On a failed reply the earlier summaries stay in place, because the return above comes
        // before any change.
        std::vector<CloudOffload> others;
        for (MemberOffload &m : reply->records)
            if (m.userID != session.accountID)
                others.push_back(std::move(m.record));
        if (weak) {
            // The whole map is copied, this project's entry replaced and the map set back, so
            // other projects keep theirs. An empty list is stored too and wipes the old entry.
            auto all = weak->memberOffloads();
            all[id] = std::move(others);
            weak->setMemberOffloads(std::move(all));
        }
        done(true);
    });
}

Result<ProjectSync::Session, AuthError> ProjectSync::session(std::function<bool()> enabled) const
{
    const std::optional<QString> &id = m_account.confirmedAccountID();
    if (!id || id->isEmpty())
        return AuthError{kNotConfirmed, 0};
    // The generation is the one from the last prepareAccount, so bind first. check refuses a
    // session with an empty enabled function, hence the default that answers true.
    return Session{*id, m_generation, enabled ? std::move(enabled) : [] { return true; }};
}

std::optional<ProjectSync::Error> ProjectSync::check(const Session &s, const CancelToken &cancel) const
{
    // Cancellation is tested first, so cancelled work reports Cancelled, which shows no text, even
    // if the account changed as well.
    if (cancel && cancel->cancelled)
        return Error(Cancelled{});
    // The account is asked afresh, not read from m_accountID, so a logout is noticed before
    // prepareAccount has raised the generation.
    if (m_account.confirmedAccountID() != s.accountID || m_generation != s.generation || !s.enabled || !s.enabled())
        return Error(AuthError{kChanged, 0});
    return std::nullopt;
}

QString ProjectSync::segment(const QString &text)
{
    QString out;
    // Working on code points keeps a surrogate pair together; encoding its halves separately would
    // not give valid UTF-8. "a/b 1" becomes "a%2Fb%201", so a slash in the text cannot split the
    // path.
    const QList<uint> codePoints = text.toUcs4();
    for (uint c : codePoints) {
        const char32_t ch = char32_t(c);
        if (QChar::isLetterOrNumber(ch) || ch == U'-' || ch == U'_') {
            out += QString::fromUcs4(&ch, 1);
            continue;
        }
        const QByteArray utf8 = QString::fromUcs4(&ch, 1).toUtf8();
        // The cast to uchar stops a signed char from turning bytes above 0x7F negative: "€" gives
        // "%E2%82%AC". The padding makes a line feed "%0A", not "%A".
        for (const char b : utf8)
            out += u'%' + QString::number(uchar(b), 16).toUpper().rightJustified(2, u'0');
    }
    return out;
}

void ProjectSync::request(const QByteArray &method, const QString &path, const Session &session,
                          const std::optional<QByteArray> &body, const CancelToken &cancel, Done<QJsonValue> done)
{
    if (auto refused = check(session, cancel)) {
        // Still an answer that comes later, as every reply does.
        QTimer::singleShot(0, this, [done, error = *refused] { done(error); });
        return;
    }
    m_account.send(method, path, body, this, [this, session, cancel, done](Result<AccountReply, TransportError> reply) {
        if (!reply)
            return done(Error(reply.error()));
        if (auto changed = check(session, cancel))
            return done(*changed);  // whatever came back is not used
        // Judged before the status, so a 502 with an HTML page is a BadServerResponse and its text
        // is not shown as a server message.
        if (reply->status == 0 || mediaType(reply->contentType) != "application/json")
            return done(Error(BadServerResponse{reply->status, reply->contentType}));
        // Parsed before the status is judged, but missing JSON is an error only for 2xx; a refusal
        // with an unreadable body falls back to the status text.
        const std::optional<QJsonValue> json = parseAnyJson(reply->body);
        if (reply->status < 200 || reply->status > 299) {
            std::optional<ServerError> serverError;
            if (json && json->isObject() && json->toObject().value(u"error").isString()) {
                ServerError e{json->toObject().value(u"error").toString(), std::nullopt};
                const QJsonValue project = json->toObject().value(u"project");
                // A project that is present but unreadable discards the server's error text as
                // well, and the generic message with the status number is used.
                bool decoded = true;
                if (present(project)) {
                    auto p = decodeRemoteProject(project);
                    decoded = p.ok();
                    if (p)
                        e.project = *p;
                }
                if (decoded)
                    serverError = std::move(e);
            }
            // A 409 without a project is no Conflict; it goes on as an AuthError with status 409,
            // which lets callers tell the two apart.
            if (reply->status == 409 && serverError && serverError->project)
                return done(Error(Conflict{serverError->error, *serverError->project}));
            const QString message = serverError ? serverError->error : u"服务器返回 "_s + QString::number(reply->status);
            // AuthError stands for the other HTTP refusals too, not just login failures; its
            // status field says which.
            return done(Error(AuthError{message, reply->status}));
        }
        if (!json)
            return done(Error(DecodingError{u"the reply is not JSON"_s}));
        done(*json);
    });
}

// ---- Endpoints ----

void ProjectSync::listProjects(const Session &s, const CancelToken &c, Done<std::vector<RemoteProject>> done)
{
    request("GET", u"/zelk/projects"_s, s, std::nullopt, c, decodedBy<std::vector<RemoteProject>>(decodeRemoteProjects, done));
}

void ProjectSync::createProject(const CreateProject &body, const Session &s, const CancelToken &c, Done<RemoteProject> done)
{
    // The id travels in the body because the caller picks it, and the server can refuse one that
    // is taken.
    request("POST", u"/zelk/projects"_s, s, compact(toJson(body)), c, decodedBy<RemoteProject>(decodeRemoteProject, done));
}

void ProjectSync::updateProject(const QUuid &id, const UpdateProject &body, const Session &s, const CancelToken &c,
                                Done<RemoteProject> done)
{
    request("PATCH", u"/zelk/projects/"_s + idText(id), s, compact(toJson(body)), c,
            decodedBy<RemoteProject>(decodeRemoteProject, done));
}

void ProjectSync::leaveProject(const QUuid &id, const Session &s, const CancelToken &c, Done<OK> done)
{
    // Shares its path with updateProject; the method alone decides between changing the project
    // and leaving it.
    request("DELETE", u"/zelk/projects/"_s + idText(id), s, std::nullopt, c, decodedBy<OK>(decodeOK, done));
}

void ProjectSync::openInvite(const QUuid &id, const Session &s, const CancelToken &c, Done<ProjectInvite> done)
{
    request("POST", u"/zelk/projects/"_s + idText(id) + u"/invite"_s, s, std::nullopt, c,
            decodedBy<ProjectInvite>(decodeInvite, done));
}

void ProjectSync::closeInvite(const QUuid &id, const Session &s, const CancelToken &c, Done<OK> done)
{
    request("DELETE", u"/zelk/projects/"_s + idText(id) + u"/invite"_s, s, std::nullopt, c, decodedBy<OK>(decodeOK, done));
}

void ProjectSync::removeMember(const QUuid &id, const QString &userId, const Session &s, const CancelToken &c,
                               Done<OK> done)
{
    // The user id is free text and needs segment; the project id is hex digits and hyphens, which
    // need no encoding.
    request("DELETE", u"/zelk/projects/"_s + idText(id) + u"/members/"_s + segment(userId), s, std::nullopt, c,
            decodedBy<OK>(decodeOK, done));
}

void ProjectSync::projectOffloads(const QUuid &id, const Session &s, const CancelToken &c, Done<Records> done)
{
    // The reply may include the user's own summaries; fetchOffloads is where they are dropped.
    request("GET", u"/zelk/projects/"_s + idText(id) + u"/offloads"_s, s, std::nullopt, c,
            decodedBy<Records>(decodeRecords, done));
}

void ProjectSync::previewInvite(const QString &code, const Session &s, const CancelToken &c, Done<JoinPreview> done)
{
    // Same path as joinProject, told apart by GET and POST. A preview needs a valid session too,
    // since it goes through request.
    request("GET", u"/zelk/join/"_s + segment(code), s, std::nullopt, c, decodedBy<JoinPreview>(decodeJoinPreview, done));
}

void ProjectSync::joinProject(const QString &code, const Session &s, const CancelToken &c, Done<RemoteProject> done)
{
    request("POST", u"/zelk/join/"_s + segment(code), s, std::nullopt, c, decodedBy<RemoteProject>(decodeRemoteProject, done));
}
