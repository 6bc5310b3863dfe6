/*
 * Lets a test drive the server from outside: it seeds, wipes and dumps the store, moves the clock,
 * slows password work, records requests and makes chosen ones fail. handle() chooses the control
 * from the route's segments and the method, and answers 404 when none fits. log() must run before
 * answered(), which uses the number log() gave to add the status to the same entry. addFault()
 * queues faults that takeFault() hands out and uses up as matching requests come. The log, the
 * faults and the codes live in members, the rest in the store and the Api, so a reset has to clear
 * both sides.
 */
#include "TestControls.h"

#include "Api.h"
#include "Passwords.h"
#include "Store.h"
#include "Texts.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

Reply bad(const QString &what)
{
    return Reply::error(400, what);
}

// A missing value or one that is not a string reads as an empty string here, which is no valid
// date, so it gives nullopt just as a malformed time does. A time written without a zone is taken
// as local time, so a seed that means UTC has to end in Z.
std::optional<qint64> parseTime(const QJsonValue &v)
{
    const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (!t.isValid())
        return std::nullopt;
    return t.toMSecsSinceEpoch();
}

} // namespace

TestControls::TestControls(Store &store, Api &api) : m_store(store), m_api(api) {}

// Returns the entry's running number, not its index in the log: m_logged keeps counting when the
// log is emptied, so a number is never given twice.
qint64 TestControls::log(const Request &r)
{
    QJsonObject headers;
    // Names are lower-cased so that a test can look them up in one spelling; of a header sent
    // twice, the later value replaces the earlier one.
    for (const auto &[k, v] : r.headers)
        headers.insert(QString::fromLatin1(k).toLower(), QString::fromUtf8(v));
    m_log.append(QJsonObject{{u"method"_s, QString::fromLatin1(r.method)},
                             {u"path"_s, r.path},
                             {u"query"_s, r.query.toString(QUrl::FullyEncoded)},
                             {u"headers"_s, headers},
                             {u"body"_s, QString::fromUtf8(r.body)}});
    return m_logged++;
}

// The entry's index is its running number less the entries already dropped. With 5 logged and the
// log emptied after the first 3, the log holds 2 and 3 are gone: entry 3 is at index 0, while
// entry 2 comes out at -1 and is ignored.
void TestControls::answered(qint64 entry, int status)
{
    // An entry cleared from the log meanwhile is gone.
    const qint64 at = entry - (m_logged - m_log.size());
    if (at < 0 || at >= m_log.size())
        return;
    // A QJsonArray hands out its object as a copy, so the changed one has to be put back with
    // replace().
    QJsonObject o = m_log.at(at).toObject();
    o.insert(u"status"_s, status);
    m_log.replace(at, o);
}

// The oldest fault that fits wins, so faults with overlapping prefixes are used up in the order
// they were added. A fault without a method fits any method.
std::optional<TestControls::Fault> TestControls::takeFault(const Request &r)
{
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        Fault &f = m_faults[i];
        if ((!f.method.isEmpty() && f.method != r.method) || !r.path.startsWith(f.pathPrefix))
            continue;
        // Copied before the count goes down, because f refers into the list and removeAt() ends
        // its life. A fault with count 2 is left at 1 by the first match and removed by the
        // second.
        const Fault taken = f;
        if (--f.remaining <= 0)
            m_faults.removeAt(i);
        return taken;
    }
    return std::nullopt;
}

// value(0) gives an empty string for an empty list, so a route without segments falls through to
// the 404 at the end.
Reply TestControls::handle(const Request &r, const QStringList &s)
{
    const QByteArray &m = r.method;
    const QString what = s.value(0);
    // The wipe comes last and decides the answer: after a 500 the log, faults, codes, clock and
    // extra work are already back to their start.
    if (s.size() == 1 && what == u"reset" && m == "POST") {
        m_log = {};
        m_faults.clear();
        m_codes.clear();
        Api::resetClock();
        m_api.passwords().setExtraWork(0);
        return m_store.wipe() ? Reply::ok() : Reply::error(500, QString::fromUtf8(Texts::serverFault));
    }
    if (s.size() == 1 && what == u"seed" && m == "POST")
        return seed(r);
    if (s.size() == 1 && what == u"state" && m == "GET")
        return state();
    if (s.size() == 1 && what == u"requests" && m == "GET")
        return Reply::json(QJsonObject{{u"requests"_s, m_log}});
    if (s.size() == 1 && what == u"requests" && m == "DELETE") {
        m_log = {};
        return Reply::ok();
    }
    if (s.size() == 1 && what == u"mail" && m == "GET") {
        const QString email = r.query.queryItemValue(u"email"_s, QUrl::FullyDecoded);
        const auto code = m_codes.constFind(Api::emailKey(email));
        if (code == m_codes.cend())
            return Reply::error(404, u"no code sent to this address"_s);
        return Reply::json(QJsonObject{{u"email"_s, email}, {u"code"_s, *code}});
    }
    if (s.size() == 1 && what == u"clock" && m == "POST") {
        // {"advanceMs": N}: the server's clock moves on, and what expired by then is swept.
        const QJsonValue ms = QJsonDocument::fromJson(r.body).object().value(u"advanceMs");
        // A body that is not JSON parses to an empty object, so it ends here too, as a missing
        // number.
        if (!ms.isDouble())
            return bad(u"clock: advanceMs"_s);
        // The clock has to move before the sweep, or what expires in the skipped time would still
        // be there afterwards.
        Api::advanceClock(qint64(ms.toDouble()));
        m_api.sweep();
        return Reply::ok();
    }
    if (s.size() == 1 && what == u"password-cost" && m == "POST") {
        // {"ms": N}: password work is taken to cost N ms each, as a busy machine measures it.
        const QJsonValue ms = QJsonDocument::fromJson(r.body).object().value(u"ms");
        if (!ms.isDouble() || ms.toDouble() < 0)
            return bad(u"password-cost: ms"_s);
        // The cost is passed in thousandths of a millisecond, so 2.5 becomes 2500; the extra work
        // below is passed in whole milliseconds, so there 2.5 becomes 2.
        m_api.passwords().setCost(qint64(ms.toDouble() * 1000));
        return Reply::ok();
    }
    if (s.size() == 1 && what == u"password-work" && m == "POST") {
        // {"ms": N}: each password's work takes N ms longer, as on a machine whose password threads
        // other work holds up.
        const QJsonValue ms = QJsonDocument::fromJson(r.body).object().value(u"ms");
        if (!ms.isDouble() || ms.toDouble() < 0)
            return bad(u"password-work: ms"_s);
        m_api.passwords().setExtraWork(qint64(ms.toDouble()));
        return Reply::ok();
    }
    if (s.size() == 1 && what == u"faults" && m == "POST")
        return addFault(r);
    if (s.size() == 1 && what == u"faults" && m == "DELETE") {
        m_faults.clear();
        return Reply::ok();
    }
    return Reply::error(404, QString::fromUtf8(Texts::noRoute));
}

// {"users": [{"email", "name", "password", "id"?}],
//  "projects": [{"id", "name", "owner": e-mail, "settings"?, "members"?: [e-mail], "version"?,
//                "updatedAt"?, "invite"?: {"code", "expiresAt"}}],
//  "offloads": [{"user": e-mail, "records": [summary]}]}
Reply TestControls::seed(const Request &r)
{
    // The first failure ends the seeding with a 400, and nothing here undoes what was stored
    // before it. Users go in first, since projects and offloads name them by e-mail.
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    if (!doc.isObject())
        return bad(u"seed: not a JSON object"_s);
    const QJsonObject o = doc.object();
    QHash<QString, QString> idOf;  // e-mail key → user id
    QJsonArray users;
    // The passwords first: their work (seconds for a team on a busy machine) is no wait for the
    // database, whose bound moves on by as much.
    const QJsonArray given = o.value(u"users").toArray();
    QElapsedTimer hashing;
    hashing.start();
    QList<Secrets::PasswordDigest> digests;
    // One digest for each given user, in the same order; the loop below pairs them by index.
    for (const QJsonValue &v : given)
        digests.append(Secrets::hashPassword(v.toObject().value(u"password").toString()));
    // A deadline of 0 means none and has to stay 0: adding the hashing time would turn it into a
    // real one. A deadline of 10000 after 2000 ms of hashing becomes 12000.
    if (m_store.deadline() > 0)
        m_store.setDeadline(m_store.deadline() + hashing.elapsed());
    for (qsizetype i = 0; i < given.size(); ++i) {
        const QJsonObject u = given.at(i).toObject();
        const QString email = u.value(u"email").toString().trimmed();
        // The fallback is a fresh UUID, used when "id" is missing or not a string; the answer's
        // "users" tells the test which id was given.
        const Account account{u.value(u"id").toString(QUuid::createUuid().toString(QUuid::WithoutBraces)), email,
                              u.value(u"name").toString()};
        if (m_store.addUser({account, digests.at(i)}, Api::emailKey(email)) != Store::Outcome::done)
            return bad(u"seed: user "_s + email);
        users.append(QJsonObject{{u"id"_s, account.id}, {u"email"_s, account.email}, {u"name"_s, account.name}});
    }
    // Asks the store rather than this request's list, so a project may also name an account that
    // was there before. Only found ids are remembered; an unknown address gives nullopt.
    auto userId = [&](const QJsonValue &email) -> std::optional<QString> {
        const QString key = Api::emailKey(email.toString());
        if (!idOf.contains(key)) {
            const auto u = m_store.userByEmailKey(key);
            if (!u)
                return std::nullopt;
            idOf.insert(key, u->account.id);
        }
        return idOf.value(key);
    };
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const QJsonValue &v : o.value(u"projects").toArray()) {
        const QJsonObject p = v.toObject();
        const auto owner = userId(p.value(u"owner"));
        if (!owner)
            return bad(u"seed: unknown owner of a project"_s);
        ProjectRow row;
        row.id = p.value(u"id").toString().toUpper();
        row.name = p.value(u"name").toString();
        // The default applies only when the key is absent; settings that are present but no object
        // become an empty one.
        const QJsonObject settings = p.contains(u"settings") ? p.value(u"settings").toObject()
                                                             : QJsonObject{{u"drives"_s, QJsonArray()}};
        row.settings = QJsonDocument(settings).toJson(QJsonDocument::Compact);
        row.ownerId = *owner;
        row.updatedAt = now;
        if (m_store.createProject(row, now) != Store::Outcome::done)
            return bad(u"seed: project "_s + row.id);
        for (const QJsonValue &m : p.value(u"members").toArray()) {
            const auto member = userId(m);
            if (!member || !m_store.addMember(row.id, *member, u"member"_s, now))
                return bad(u"seed: member "_s + m.toString());
        }
        // These fields are filled in after the project and its members are stored and written last
        // by setProjectFields(), so the seeded version and time are the final write.
        row.version = p.value(u"version").toInteger(1);
        if (p.contains(u"updatedAt"))
            row.updatedAt = parseTime(p.value(u"updatedAt")).value_or(now);
        const QJsonObject invite = p.value(u"invite").toObject();
        row.inviteCode = invite.value(u"code").toString();
        // Without an invite the code stays empty, which means no invite, and the time set here has
        // no bearing.
        row.inviteExpiresAt = parseTime(invite.value(u"expiresAt")).value_or(now);
        if (!m_store.setProjectFields(row))
            return bad(u"seed: project fields"_s);
    }
    for (const QJsonValue &v : o.value(u"offloads").toArray()) {
        const QJsonObject batch = v.toObject();
        const auto owner = userId(batch.value(u"user"));
        if (!owner)
            return bad(u"seed: unknown user of offloads"_s);
        QList<OffloadRow> rows;
        for (const QJsonValue &rec : batch.value(u"records").toArray()) {
            rows.append(Api::offloadRow(rec.toObject()));
        }
        // The number of rows stored is not asked for, so rows the store leaves out do not fail the
        // seed.
        if (!m_store.upsertOffloads(*owner, rows))
            return bad(u"seed: offloads"_s);
    }
    return Reply::json(QJsonObject{{u"ok"_s, true}, {u"users"_s, users}});
}

Reply TestControls::state()
{
    const auto accounts = m_store.accounts();
    const auto projects = m_store.allProjects();
    const auto offloads = m_store.allOffloads();
    // All three lists are read before anything is built, so a failed read gives a 500 and never a
    // partial state.
    if (!accounts || !projects || !offloads)
        return Reply::error(500, QString::fromUtf8(Texts::serverFault));
    QJsonArray users, projectList, offloadList;
    for (const Account &a : *accounts)
        users.append(QJsonObject{{u"id"_s, a.id}, {u"email"_s, a.email}, {u"name"_s, a.name}});
    for (const ProjectRow &p : *projects) {
        // The project is built as its owner sees it. The role belongs to that one viewer, so it is
        // taken out and the owner's id put in instead.
        QJsonObject project = m_api.remoteProject(p.id, p.ownerId).toObject();
        project.remove(u"role"_s);
        project.insert(u"ownerId"_s, p.ownerId);
        projectList.append(project);
    }
    for (const MemberOffload &o : *offloads)
        offloadList.append(QJsonObject{{u"userId"_s, o.userId}, {u"record"_s, QJsonDocument::fromJson(o.body).object()}});
    return Reply::json(QJsonObject{{u"users"_s, users}, {u"projects"_s, projectList}, {u"offloads"_s, offloadList},
                                   {u"sessions"_s, m_store.rowCount("sessions")}, {u"codes"_s, m_store.rowCount("email_codes")},
                                   {u"counters"_s, m_store.rowCount("counters")}});
}

// {"kind": "status"|"html"|"contentType"|"redirect"|"delay"|"drop", "method"?, "path": prefix,
//  "count"?: N (1), "status"?, "body"?: JSON or text, "contentType"?, "location"?, "seconds"?}
// status (500), html (502), contentType (200, text/plain) and redirect (302, Location) answer
// in the request's place, which is not carried out; delay carries the request out and answers
// after `seconds`; drop closes the connection without a word.
Reply TestControls::addFault(const Request &r)
{
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    Fault f;
    const QString kind = o.value(u"kind").toString();
    // Upper-cased because takeFault() compares it exactly with the request's method: "post" would
    // otherwise never match POST.
    f.method = o.value(u"method").toString().toUpper().toLatin1();
    f.pathPrefix = o.value(u"path").toString();
    f.remaining = o.value(u"count").toInt(1);
    const QJsonValue body = o.value(u"body");
    // An object or array is sent as JSON text and a string as its plain bytes; anything else, such
    // as a number or no body, gives the kind's fallback.
    auto bodyBytes = [&](const QByteArray &fallback) {
        if (body.isObject() || body.isArray())
            return Reply::json(body).body;
        return body.isString() ? body.toString().toUtf8() : fallback;
    };
    // 0 stands for "not given", and the kinds that answer in the request's place put their own
    // default there.
    f.reply.status = o.value(u"status").toInt(0);
    if (kind == u"status") {
        f.kind = Fault::Kind::status;
        f.reply.status = f.reply.status ? f.reply.status : 500;
        f.reply.body = bodyBytes("{}");
    } else if (kind == u"html") {
        f.kind = Fault::Kind::html;
        f.reply.status = f.reply.status ? f.reply.status : 502;
        f.reply.contentType = "text/html; charset=utf-8";
        f.reply.body = bodyBytes("<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>");
    } else if (kind == u"contentType") {
        f.kind = Fault::Kind::contentType;
        f.reply.status = f.reply.status ? f.reply.status : 200;
        f.reply.contentType = o.value(u"contentType").toString(u"text/plain"_s).toLatin1();
        f.reply.body = bodyBytes("{}");
    } else if (kind == u"redirect") {
        f.kind = Fault::Kind::redirect;
        f.reply.status = f.reply.status ? f.reply.status : 302;
        f.reply.headers.append({"Location", o.value(u"location").toString().toUtf8()});
        f.reply.body = bodyBytes("{}");
    } else if (kind == u"delay") {
        f.kind = Fault::Kind::delay;
        // Fractions count: 1.5 seconds gives 1500 ms, and a missing value gives no delay.
        f.delayMs = int(o.value(u"seconds").toDouble() * 1000);
    } else if (kind == u"drop") {
        f.kind = Fault::Kind::drop;
    } else {
        return bad(u"fault: unknown kind"_s);
    }
    // Every path starts with an empty prefix, so such a fault would catch requests to any route.
    // The fault is queued only after this test, so a refused one leaves nothing behind.
    if (f.pathPrefix.isEmpty() || f.remaining < 1)
        return bad(u"fault: needs a path prefix and a count of at least 1"_s);
    m_faults.append(f);
    return Reply::ok();
}
