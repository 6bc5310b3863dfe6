// Endpoints. Under /api/review every call needs the headers x-requested-with: vantor-review and
// x-review-app (400 otherwise), a body of at most 1 MiB (413) sent as application/json (415);
// every reply is JSON, a refusal {"error": text}. "session" marks calls answered 401 without one.
// The three lists (own summaries, projects, a project's summaries) carry an ETag of their bytes:
// asked with If-None-Match naming it, an unchanged list is answered 304 without a body.
// Bodies elsewhere: feedback 12 MiB, test controls 64 MiB, any other path 16 KiB. Too many code
// requests or feedback messages of one client get 429, a full password queue 503.
//
//   POST   /api/review/account/register              {name,email,password,code?} → account + cookie
//   POST   /api/review/account/login                 {email,password} → account + cookie
//   POST   /api/review/account/code                  {email} → {ok}; the code goes to the mail spool
//   GET    /api/review/account/me                    → {user|null, emailCode}
//   POST   /api/review/account/logout                → {ok}; the session ends
//   PUT    /api/review/zelk/offloads                 session {records ≤ 200} → {ok, saved}
//   GET    /api/review/zelk/offloads                 session → {records}
//   DELETE /api/review/zelk/offloads/{id}            session → {ok}
//   GET    /api/review/zelk/projects                 session → [project]
//   POST   /api/review/zelk/projects                 session {id,name,settings} → project
//   PATCH  /api/review/zelk/projects/{id}            session {name,settings,baseVersion} → project
//   DELETE /api/review/zelk/projects/{id}            session → {ok}: a member leaves, the owner deletes
//   POST   /api/review/zelk/projects/{id}/invite     session, owner → {code, expiresAt}
//   DELETE /api/review/zelk/projects/{id}/invite     session, owner → {ok}
//   DELETE /api/review/zelk/projects/{id}/members/{user}  session, owner → {ok}
//   GET    /api/review/zelk/projects/{id}/offloads   session, member → {records with userId, accountName}
//   GET    /api/review/zelk/join/{code}              session → {name, ownerName, memberCount}
//   POST   /api/review/zelk/join/{code}              session → project
//   GET    /feedback?embed=1&app&version&platform&os&device&lang   the feedback form (HTML)
//   POST   /feedback?…                               multipart {message, contact, images ≤ 3} → thank-you page
//   GET    /zelk-app/{file}                          with --updates DIR: latest.json and packages
//   GET    /zelk-app/latest.json                     nothing published: a release of build 0
//   *      /__test/…                                 with --test-controls only (see TestControls.h)
#include "ZelkServer.h"

#include "Texts.h"
#include "UpdateFeed.h"

#include <QDebug>
#include <QElapsedTimer>

#include <variant>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kMaxBody = 1024 * 1024;
constexpr qsizetype kMaxFeedbackBody = FeedbackPage::kMaxImageBytes + 2 * 1024 * 1024;
constexpr qsizetype kMaxTestBody = 64 * 1024 * 1024;
constexpr qsizetype kMaxOtherBody = 16 * 1024;
constexpr int kSweepMs = 10 * 60 * 1000;
// On PostgreSQL a call is answered within this, whatever the database does: a call of several
// steps (a sign-in reads, hashes, then writes) may wait for it in each.
constexpr int kAnswerMs = Store::kWaitMs + 1000;
constexpr int kControlsMs = 20000;

Reply refuse(int status, const char *text)
{
    return Reply::error(status, QString::fromUtf8(text));
}

// 405 names the methods the path takes (RFC 9110 §15.5.6); HEAD is taken wherever GET is.
Reply notAllowed(QList<QByteArray> methods)
{
    const qsizetype get = methods.indexOf("GET");
    if (get >= 0 && !methods.contains("HEAD"))
        methods.insert(get + 1, "HEAD");
    Reply reply = refuse(405, Texts::noMethod);
    reply.headers.append({"Allow", methods.join(", ")});
    return reply;
}

// The path for the log, with an invite code left out: the code lets anyone into the project.
QString loggedPath(const Request &r)
{
    if (r.segments.size() >= 4 && r.segments[2] == u"zelk" && r.segments[3] == u"join")
        return u"/api/review/zelk/join/…"_s;
    return r.path;
}

// Matches the segments against a pattern in which "*" takes any one segment.
bool matches(const QStringList &s, std::initializer_list<const char *> pattern)
{
    if (s.size() != qsizetype(pattern.size()))
        return false;
    qsizetype i = 0;
    for (const char *p : pattern) {
        if (qstrcmp(p, "*") != 0 && s[i] != QLatin1String(p))
            return false;
        ++i;
    }
    return true;
}

// What a signed-in call gets on its database thread, with its own connection: copies of the
// request and of the path's segments.
struct SignedIn {
    Api &api;
    Store &db;
    const Account &account;
    const Request &r;
    const QStringList &s;
    QString id() const { return s.value(2); }
};

// One call under /api/review: its method, its path ("*" takes any one segment) and what
// answers it. Account calls answer on their own; the rest run signed in, the reads on a
// reader's connection, the rest on a writer's.
struct ApiRoute {
    using Own = void (Api::*)(const Request &, const Done &);
    using Call = Reply (*)(const SignedIn &);

    const char *method;
    std::initializer_list<const char *> pattern;
    std::variant<Own, Call> answer;

    void operator()(Api &api, const Request &r, const QStringList &s, const Done &done) const
    {
        if (const Own *own = std::get_if<Own>(&answer))
            return (api.**own)(r, done);
        api.signedInCall(r, r.method != "GET", [&api, call = std::get<Call>(answer), r, s](Store &db, const Account &a) {
            return call({api, db, a, r, s});
        }, done);
    }
};

// In order: a path's methods are named in this order when it does not take the one asked.
const ApiRoute kApiRoutes[] = {
    {"POST", {"account", "register"}, &Api::registerAccount},
    {"POST", {"account", "login"}, &Api::login},
    {"POST", {"account", "code"}, &Api::sendCode},
    {"GET", {"account", "me"}, &Api::me},
    {"POST", {"account", "logout"}, &Api::logout},
    {"PUT", {"zelk", "offloads"}, [](const SignedIn &c) { return c.api.putOffloads(c.db, c.account, c.r); }},
    {"GET", {"zelk", "offloads"}, [](const SignedIn &c) { return c.api.listOffloads(c.db, c.account, c.r); }},
    {"DELETE", {"zelk", "offloads", "*"}, [](const SignedIn &c) { return c.api.deleteOffload(c.db, c.account, c.id()); }},
    {"GET", {"zelk", "projects"}, [](const SignedIn &c) { return c.api.listProjects(c.db, c.account, c.r); }},
    {"POST", {"zelk", "projects"}, [](const SignedIn &c) { return c.api.createProject(c.db, c.account, c.r); }},
    {"PATCH", {"zelk", "projects", "*"}, [](const SignedIn &c) { return c.api.updateProject(c.db, c.account, c.id(), c.r); }},
    {"DELETE", {"zelk", "projects", "*"}, [](const SignedIn &c) { return c.api.leaveOrDeleteProject(c.db, c.account, c.id()); }},
    {"POST", {"zelk", "projects", "*", "invite"}, [](const SignedIn &c) { return c.api.openInvite(c.db, c.account, c.id()); }},
    {"DELETE", {"zelk", "projects", "*", "invite"}, [](const SignedIn &c) { return c.api.closeInvite(c.db, c.account, c.id()); }},
    {"DELETE", {"zelk", "projects", "*", "members", "*"},
     [](const SignedIn &c) { return c.api.removeMember(c.db, c.account, c.id(), c.s.value(4)); }},
    {"GET", {"zelk", "projects", "*", "offloads"}, [](const SignedIn &c) { return c.api.projectOffloads(c.db, c.account, c.id(), c.r); }},
    {"GET", {"zelk", "join", "*"}, [](const SignedIn &c) { return c.api.previewInvite(c.db, c.account, c.id()); }},
    {"POST", {"zelk", "join", "*"}, [](const SignedIn &c) { return c.api.join(c.db, c.account, c.id()); }},
};

} // namespace

ZelkServer::ZelkServer(Store &store, Options options, QObject *parent)
    : QObject(parent), m_store(store), m_options(std::move(options)), m_api(store, m_options.api, this),
      m_front(m_options.limits,
              [testControls = m_options.testControls](const QByteArray &method, const QString &path) {
                  return bodyLimit(method, path, testControls);
              },
              [this](const Request &r, const Done &done) { handle(r, done); }, this)
{
    if (m_options.testControls) {
        m_controls = std::make_unique<TestControls>(store, m_api);
        m_api.onMailCode = [this](const QString &key, const QString &code) { m_controls->rememberCode(key, code); };
    }
    m_feedback.admit = &Api::admitFeedback;
    m_feedback.here = &m_store;
    m_feedback.write = [this](const Request &r, FeedbackPage::Work work, std::function<Reply()> away, const Done &done) {
        m_api.onWriter(r, std::move(work), std::move(away), done);
    };
    // Expired sessions, codes and counters go as they expire. On PostgreSQL on a database thread,
    // under the bound of any call: the event loop never waits for the database.
    if (m_store.postgres())
        m_api.sweepLater();
    else if (m_store.ready())
        m_api.sweep();
    m_sweep.setInterval(kSweepMs);
    connect(&m_sweep, &QTimer::timeout, this, [this] { m_api.sweepLater(); });
    m_sweep.start();
}

ZelkServer::~ZelkServer() = default;

qsizetype ZelkServer::bodyLimit(const QByteArray &method, const QString &path, bool testControls)
{
    if (path.startsWith(u"/api/review/"))
        return kMaxBody;
    if (path == u"/feedback" && method == "POST")
        return kMaxFeedbackBody;
    if (testControls && path.startsWith(u"/__test/"))
        return kMaxTestBody;
    return kMaxOtherBody;
}

void ZelkServer::handle(const Request &r, const Done &reply)
{
    QElapsedTimer clock;
    clock.start();
    // While the database is away a call is answered "try again later": never "sign in first", a
    // null user or "wrong password", which would sign the app out or blame the person.
    const bool api = r.segments.value(0) == u"api";
    const quint64 faultsBefore = Store::unavailableCount();
    // The test controls' log entry of the request, which gets the reply's status.
    auto entry = std::make_shared<qint64>(-1);
    // Answered once: a reply that comes after the call was given up on goes nowhere.
    auto answered = std::make_shared<bool>(false);
    const Done done = [this, entry, answered, reply, clock, api, faultsBefore, method = r.method, path = loggedPath(r)](const Reply &given) {
        if (std::exchange(*answered, true))
            return;
        const Reply &answer = api && !given.drop && Store::unavailableCount() != faultsBefore ? databaseAway() : given;
        qInfo().noquote() << method << path << (answer.drop ? 0 : answer.status) << clock.elapsed() << "ms";
        if (*entry >= 0 && !answer.drop)
            m_controls->answered(*entry, answer.status);
        reply(answer);
    };
    // On PostgreSQL each database thread tries its own connection: here it would hold the event
    // loop for as long as a connection takes to fail. The test controls use this one.
    if (m_store.postgres()) {
        // The test controls' statements bounded too, if more loosely than a call's (a seed writes many rows).
        if (r.segments.value(0) == u"__test" && m_controls) {
            m_store.setDeadline(Store::steadyNow() + kControlsMs);
            m_store.ready();
        }
    } else if (api && !m_store.ready()) {
        return done(databaseAway());
    }

    if (r.segments.value(0) == u"__test") {
        if (!m_controls)
            return done(refuse(404, Texts::noRoute));
        // Reset and seed write behind the lists' tags: none is known unchanged across them.
        m_api.forgetLists();
        const Reply reply = m_controls->handle(r, r.segments.mid(1));
        m_api.forgetLists();
        m_store.setDeadline(0);
        return done(reply);
    }
    if (m_controls) {
        *entry = m_controls->log(r);
        if (const auto fault = m_controls->takeFault(r)) {
            switch (fault->kind) {
            case TestControls::Fault::Kind::drop: {
                Reply dropped;
                dropped.drop = true;
                return done(dropped);
            }
            case TestControls::Fault::Kind::delay:
                // A timer, not a wait: every other request is served meanwhile. Precise: a
                // coarse timer may fire 5% early, and a 16-second delay must outlast 15 seconds.
                QTimer::singleShot(fault->delayMs, Qt::PreciseTimer, this, [this, r, done] {
                    if (!r.gone || !r.gone->load())
                        route(r, done);
                });
                return;
            default:
                return done(fault->reply);
            }
        }
    }
    if (api && m_store.postgres())
        boundDatabaseWaits(r.ownWork, answered, done, kAnswerMs, 0);
    route(r, done);
}

void ZelkServer::boundDatabaseWaits(std::shared_ptr<const Request::OwnWork> own, std::shared_ptr<bool> answered, Done done,
                                    qint64 msecs, qint64 ownCounted)
{
    QTimer::singleShot(int(msecs), this, [this, own = std::move(own), answered = std::move(answered), done = std::move(done), ownCounted] {
        if (*answered)
            return;
        // The call's own work since the last look (a password, seconds on a machine busy with
        // other work) was no wait for the database: the bound moves on by as much.
        const qint64 spent = own ? own->spentMs(Store::steadyNow()) : 0;
        if (spent > ownCounted)
            return boundDatabaseWaits(own, answered, done, spent - ownCounted, spent);
        done(databaseAway());
    });
}

void ZelkServer::route(const Request &r, const Done &done)
{
    const QStringList &s = r.segments;
    if (m_feedback.serves(r))
        return m_feedback.handle(r, done);
    if (s.value(0) == u"zelk-app" && !m_options.updatesDir.isEmpty()) {
        if (r.method != "GET")
            return done(notAllowed({"GET"}));
        return done(serveUpdateFile(m_options.updatesDir, s.mid(1)));
    }
    // Without a feed folder nothing is published, which the app reads as up to date.
    if (s == QStringList{u"zelk-app"_s, u"latest.json"_s})
        return done(r.method == "GET" ? nothingPublished() : notAllowed({"GET"}));
    if (s.size() < 2 || s[0] != u"api" || s[1] != u"review")
        return done(refuse(404, Texts::noRoute));

    // The two headers are also the cross-site guard of a cookie API: a form or a plain link
    // cannot set them, and a script of another site cannot without a preflight we never allow.
    if (r.header("x-requested-with") != "vantor-review" || r.header("x-review-app").isEmpty())
        return done(refuse(400, Texts::missingAppHeaders));
    if (r.body.size() > kMaxBody)
        return done(refuse(413, Texts::tooLarge));
    if (!r.body.isEmpty() && r.mediaType() != "application/json")
        return done(refuse(415, Texts::notJsonType));
    routeApi(r, s.mid(2), done);
}

void ZelkServer::routeApi(const Request &r, const QStringList &s, const Done &done)
{
    QList<QByteArray> allowed;  // the methods of the path
    for (const ApiRoute &route : kApiRoutes) {
        if (!matches(s, route.pattern))
            continue;
        if (r.method == route.method)
            return route(m_api, r, s, done);
        allowed.append(route.method);
    }
    done(allowed.isEmpty() ? refuse(404, Texts::noRoute) : notAllowed(allowed));
}
