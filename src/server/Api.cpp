#include "Api.h"

#include "FrontThread.h"
#include "Passwords.h"
#include "Secrets.h"
#include "Texts.h"
#include "../OffloadCore/XXHash64.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QtEndian>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kSessionLifetime = 365LL * 24 * 3600 * 1000;
constexpr qint64 kCodeLifetime = 10LL * 60 * 1000;
constexpr qint64 kInviteLifetime = 7LL * 24 * 3600 * 1000;
constexpr int kMaxRecords = 200;
constexpr QByteArrayView kCookie = "zelk_session";

// Throttles. Windows are an hour for codes (wrong passwords: see Passwords).
constexpr qint64 kHour = 3600LL * 1000;
constexpr int kCodesPerAddress = 5;     // codes sent to one address an hour
constexpr int kCodesPerClient = 30;     // codes one client asks for an hour
constexpr int kWrongCodes = 5;          // wrong codes for one address an hour, across its codes
constexpr int kMaxSpoolFiles = 2000;    // mail spool files kept at most
constexpr int kFeedbackPerClient = 10;  // feedback messages one client sends an hour
constexpr int kMaxQueued = 1024;       // signed-in calls waiting for a database thread

std::atomic<qint64> s_clockOffset{0};

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch() + s_clockOffset.load();
}

// Milliseconds on a steady clock that the test controls move on as they move now().
qint64 steadyClock()
{
    return Store::steadyNow() + s_clockOffset.load();
}

Reply error(int status, const char *text)
{
    return Reply::error(status, QString::fromUtf8(text));
}

Reply serverFault()
{
    return error(500, Texts::serverFault);
}

Reply memberRecords(Store &store, const QString &id);

// Whether an If-None-Match list names this tag ("*" names any); weak tags compare as strong ones,
// a list's content being the same bytes either way.
bool namesTag(QByteArrayView list, QByteArrayView tag)
{
    for (QByteArrayView item : list.toByteArray().split(',')) {
        item = item.trimmed();
        if (item.startsWith("W/"))
            item = item.sliced(2);
        if (item == "*" || item == tag)
            return true;
    }
    return false;
}

// A list with its ETag, the digest of its bytes; 304 without them when the client has them already.
// One process (SQLite) digests with XXH64 under two seeds of its own, drawn at start: several
// times cheaper than SHA-256 over a long list, and secret, so that no member can make a list of
// the same tag as another offline; a restart changes every tag, which costs each list one fetch.
// Processes sharing a database (keyed = false) must agree on each tag, hence SHA-256.
Reply tagged(const Request &r, Reply reply, bool keyed)
{
    if (reply.status != 200)
        return reply;
    QByteArray tag;
    if (keyed) {
        static const std::array<uint64_t, 2> seeds = [] {
            std::array<uint64_t, 2> s{};
            const QByteArray random = Secrets::randomBytes(int(sizeof s));
            std::memcpy(s.data(), random.constData(), std::min(sizeof s, size_t(random.size())));
            return s;
        }();
        std::array<uint64_t, 2> digest{};
        for (size_t i = 0; i < seeds.size(); ++i) {
            XXHash64 h(seeds[i]);
            h.update(reply.body.constData(), size_t(reply.body.size()));
            digest[i] = qToBigEndian(h.digest());
        }
        tag = '"' + QByteArray(reinterpret_cast<const char *>(digest.data()), sizeof digest).toHex() + '"';
    } else {
        tag = '"' + Secrets::sha256(reply.body).left(16).toHex() + '"';
    }
    const QByteArray known = r.header("if-none-match");
    if (!known.isEmpty() && namesTag(known, tag)) {
        reply.status = 304;
        reply.body.clear();
    }
    reply.headers.append({"ETag", tag});
    return reply;
}

bool isInteger(const QJsonValue &v)
{
    // JSON numbers arrive as doubles; an integer is one without a fraction within 2^53.
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 9007199254740992.0;
}

bool isUuid(const QString &s)
{
    return s.size() == 36 && !QUuid::fromString(s).isNull();
}

// Reads the keys of one JSON object and remembers the first that is missing or of the wrong type.
class Fields {
public:
    explicit Fields(QJsonObject o) : m_o(std::move(o)) {}

    QString string(const char *key) { return need(key, m_o.value(QLatin1String(key)).isString()).toString(); }
    QJsonObject object(const char *key) { return need(key, m_o.value(QLatin1String(key)).isObject()).toObject(); }
    QJsonArray array(const char *key) { return need(key, m_o.value(QLatin1String(key)).isArray()).toArray(); }
    qint64 integer(const char *key) { return qint64(need(key, isInteger(m_o.value(QLatin1String(key)))).toDouble()); }
    void number(const char *key) { need(key, m_o.value(QLatin1String(key)).isDouble()); }
    void boolean(const char *key) { need(key, m_o.value(QLatin1String(key)).isBool()); }
    // An optional key may be absent or null.
    std::optional<QString> optionalString(const char *key)
    {
        const QJsonValue v = m_o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        return need(key, v.isString()).toString();
    }
    void fail(const QString &key)
    {
        if (m_bad.isEmpty())
            m_bad = key;
    }

    bool ok() const { return m_bad.isEmpty(); }
    const QString &bad() const { return m_bad; }
    const QJsonObject &object() const { return m_o; }
    Reply error() const { return Reply::error(400, QString::fromUtf8(Texts::badField) + m_bad); }

private:
    QJsonValue need(const char *key, bool typeOk)
    {
        if (!typeOk) {
            fail(QString::fromLatin1(key));
            return {};
        }
        return m_o.value(QLatin1String(key));
    }
    QJsonObject m_o;
    QString m_bad;
};

int hexValue(QByteArrayView four)
{
    bool ok = false;
    const int v = four.size() == 4 ? QByteArray(four.data(), 4).toInt(&ok, 16) : -1;
    return ok ? v : -1;
}

// Whether every \u escape of a UTF-16 surrogate comes in a high and low pair. Qt's parser would
// take a lone one together with the character after it.
bool surrogatesPaired(QByteArrayView json)
{
    for (qsizetype i = 0; i + 1 < json.size(); ++i) {
        if (json[i] != '\\')
            continue;
        if (json[i + 1] != 'u') {
            ++i;  // an escaped character, perhaps another backslash
            continue;
        }
        const int v = hexValue(json.sliced(i + 2).first(std::min<qsizetype>(4, json.size() - i - 2)));
        if (v >= 0xDC00 && v <= 0xDFFF)
            return false;
        if (v >= 0xD800 && v <= 0xDBFF) {
            const qsizetype next = i + 6;
            if (next + 6 > json.size() || json[next] != '\\' || json[next + 1] != 'u')
                return false;
            const int low = hexValue(json.sliced(next + 2, 4));
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            i = next + 5;
            continue;
        }
        i += 5;
    }
    return true;
}

// The request's body as a JSON object, or the refusal.
std::optional<QJsonObject> bodyObject(const Request &r, Reply *refusal)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject() || !surrogatesPaired(r.body)) {
        *refusal = error(400, Texts::badJson);
        return std::nullopt;
    }
    return doc.object();
}

// An optional list of objects whose named keys are all texts, of at most `most` entries.
void checkTextObjects(Fields &f, const char *key, std::initializer_list<const char *> texts, qsizetype most)
{
    const QJsonValue v = f.object().value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return;
    const QJsonArray list = f.array(key);
    if (list.size() > most)
        f.fail(QString::fromLatin1(key));
    for (const QJsonValue &item : list) {
        Fields one(item.toObject());
        for (const char *text : texts)
            one.string(text);
        if (!item.isObject() || !one.ok())
            f.fail(QString::fromLatin1(key));
    }
}

// The fourteen required keys of a copy summary and the optional ones, with their types, so
// that one malformed record can never make another client's list undecodable.
void checkSummary(Fields &f)
{
    const QString id = f.string("id");
    if (f.ok() && !isUuid(id))
        f.fail(QStringLiteral("id"));
    f.string("project");
    f.string("roll");
    f.integer("startedAt");
    f.number("elapsedSec");
    f.integer("totalBytes");
    f.integer("fileCount");
    f.integer("failedCount");
    f.boolean("success");
    f.boolean("strict");
    f.integer("copies");
    const QJsonArray names = f.array("destinations");
    for (const QJsonValue &n : names)
        if (!n.isString())
            f.fail(QStringLiteral("destinations"));
    f.string("machine");
    f.string("appVersion");
    const std::optional<QString> projectId = f.optionalString("projectId");
    if (projectId && !isUuid(*projectId))
        f.fail(QStringLiteral("projectId"));
    f.optionalString("accountName");
    const QJsonValue unread = f.object().value(QLatin1String("notReadBack"));
    if (!unread.isUndefined() && !unread.isNull()) {
        const QJsonArray disks = f.array("notReadBack");
        for (const QJsonValue &n : disks)
            if (!n.isString())
                f.fail(QStringLiteral("notReadBack"));
    }
    // Which card and which folders, and why it did not pass.
    const QJsonValue fingerprint = f.object().value(QLatin1String("fingerprint"));
    if (!fingerprint.isUndefined() && !fingerprint.isNull()) {
        Fields p(f.object("fingerprint"));
        p.integer("fileCount");
        p.integer("totalBytes");
        p.string("layoutHash");
        const std::optional<QString> volume = p.optionalString("volumeUUID");
        if (!p.ok() || (volume && !isUuid(*volume)))
            f.fail(QStringLiteral("fingerprint"));
    }
    checkTextObjects(f, "folders", {"drive", "folder"}, 64);
    checkTextObjects(f, "reasons", {"kind", "where", "why"}, 200);
}

// Project settings as every client reads them: drives with volume and folder texts, and
// optional structure, strict and proxy.
void checkSettings(Fields &outer, const QJsonObject &settings)
{
    Fields f(settings);
    const QJsonArray drives = f.array("drives");
    for (const QJsonValue &d : drives) {
        Fields drive(d.toObject());
        if (!d.isObject()) {
            f.fail(QStringLiteral("drives"));
            continue;
        }
        drive.string("volume");
        drive.string("folder");
        drive.optionalString("uuid");
        if (!drive.ok())
            f.fail(QStringLiteral("drives.") + drive.bad());
    }
    f.optionalString("structure");
    const QJsonValue strict = settings.value(QLatin1String("strict"));
    if (!strict.isUndefined() && !strict.isNull() && !strict.isBool())
        f.fail(QStringLiteral("strict"));
    const QJsonValue proxy = settings.value(QLatin1String("proxy"));
    if (!proxy.isUndefined() && !proxy.isNull()) {
        Fields p(proxy.toObject());
        if (!proxy.isObject())
            f.fail(QStringLiteral("proxy"));
        else {
            p.boolean("on");
            p.string("preset");
            if (!p.ok())
                f.fail(QStringLiteral("proxy.") + p.bad());
        }
    }
    if (!f.ok())
        outer.fail(QStringLiteral("settings.") + f.bad());
}

QString newUserId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool plausibleEmail(const QString &email)
{
    const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == email.size() - 1 || email.size() > 254)
        return false;
    for (QChar c : email)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    return true;
}

} // namespace

// Reader threads whose connection is open, so that the last can be waited for.
class OpenReaders {
public:
    // One reader thread's part, a thread-local made before its connection.
    class Held {
    public:
        void hold(const std::shared_ptr<OpenReaders> &readers);
        ~Held();

    private:
        std::shared_ptr<OpenReaders> m_readers;
    };
    bool waitForNone(int msecs);

private:
    std::mutex m_lock;
    std::condition_variable m_none;
    int m_open = 0;
};

// One write waiting for SQLite's writer thread.
struct WriteJob {
    std::function<Reply(Store &)> work;
    std::shared_ptr<const std::atomic<bool>> gone;
    Done done;
    std::function<Reply()> away;  // unset: databaseAway()
};

class WriteQueue {
public:
    std::mutex lock;
    std::deque<WriteJob> jobs;
    bool draining = false;  // a task of the writer thread is taking them
};

// What the lists of summaries were last read from, so that one asked again with its tag is
// answered 304 without reading it. Every write of summaries or of a project's members counts a
// generation of each account it touched, after its commit; a list read is known by the
// generations of its accounts, taken before it was read. A SQLite server is the only writer of
// its file, so nothing changes a list without its generations moving on.
class ListTags {
public:
    struct Stamp {
        quint64 epoch = 0;
        QList<quint64> gens;
    };
    Stamp stamp(const QStringList &users)
    {
        const std::lock_guard hold(m_lock);
        Stamp s{m_epoch, {}};
        s.gens.reserve(users.size());
        for (const QString &u : users)
            s.gens.append(m_gens.value(u));
        return s;
    }
    // The list's tag when it was read at this stamp, for the same accounts.
    std::optional<QByteArray> tag(const QString &list, const QStringList &users, const Stamp &s)
    {
        const std::lock_guard hold(m_lock);
        const auto known = m_known.constFind(list);
        if (known == m_known.cend() || known->epoch != s.epoch || known->users != users || known->gens != s.gens)
            return std::nullopt;
        return known->tag;
    }
    void remember(const QString &list, const QStringList &users, const Stamp &s, const QByteArray &tag)
    {
        const std::lock_guard hold(m_lock);
        if (s.epoch == m_epoch)
            m_known.insert(list, {s.epoch, users, s.gens, tag});
    }
    void bump(const QStringList &users)
    {
        const std::lock_guard hold(m_lock);
        for (const QString &u : users)
            ++m_gens[u];
    }
    void forget()
    {
        const std::lock_guard hold(m_lock);
        ++m_epoch;
        m_known.clear();
    }

private:
    struct Known {
        quint64 epoch;
        QStringList users;
        QList<quint64> gens;
        QByteArray tag;
    };
    std::mutex m_lock;
    quint64 m_epoch = 0;
    QHash<QString, quint64> m_gens;  // by account
    QHash<QString, Known> m_known;   // by list
};

namespace {

// The accounts whose summaries or memberships this thread's write changed, counted after its commit.
thread_local QStringList s_touched;

void touch(const QString &userId)
{
    s_touched.append(userId);
}

constexpr int kWriterCheckpointPages = 4000;  // 16 MB of WAL
// Writes in one transaction at most: a long group would keep its first ones waiting.
constexpr size_t kMaxGroup = 64;
constexpr int kCheckpointMs = 1000;

Store *threadStore(const StoreLocation &where, bool write, const std::shared_ptr<OpenReaders> &open, qint64 deadline = 0);

} // namespace

Reply databaseAway()
{
    Reply reply = Reply::error(503, QString::fromUtf8(Texts::databaseAway));
    reply.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
    return reply;
}

QString Api::emailKey(const QString &email)
{
    return email.trimmed().toCaseFolded();
}

QString Api::timestamp(qint64 ms)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    const QDate d = t.date();
    const QTime c = t.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", d.year(), d.month(), d.day(), c.hour(), c.minute(),
                             c.second(), c.msec());
}

Api::Api(Store &store, Options options, QObject *context)
    : m_store(store), m_options(std::move(options)), m_context(context), m_openReaders(std::make_shared<OpenReaders>()),
      m_passwords(std::make_unique<Passwords>(context, steadyClock))
{
    // Database threads and their connections stay for the server's life.
    m_readPool = std::make_unique<QThreadPool>();
    m_readPool->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 2, 4));
    m_readPool->setExpiryTimeout(-1);
    // SQLite takes one writer at a time: one thread writes, in the order the calls came, and never
    // waits on another's lock. PostgreSQL takes several, as it takes several processes.
    m_writePool = std::make_unique<QThreadPool>();
    m_writePool->setMaxThreadCount(m_options.readers && m_options.readers->postgres()
                                       ? std::clamp(QThread::idealThreadCount() - 1, 2, 4) : 1);
    m_writePool->setExpiryTimeout(-1);
    if (m_options.readers && !m_options.readers->postgres()) {
        m_writes = std::make_unique<WriteQueue>();
        m_tags = std::make_unique<ListTags>();
    }
    if (m_options.readers && !m_options.readers->postgres() && context) {
        m_store.setAutoCheckpoint(kWriterCheckpointPages);
        m_checkpointPool = std::make_unique<QThreadPool>();
        m_checkpointPool->setMaxThreadCount(1);
        m_checkpointPool->setExpiryTimeout(-1);
        auto *timer = new QTimer(context);
        QObject::connect(timer, &QTimer::timeout, context, [this, where = *m_options.readers] {
            if (m_checkpointing.exchange(true))
                return;  // the last one is still going
            m_checkpointPool->start([this, where, open = m_openReaders] {
                if (Store *store = threadStore(where, true, open); store && store->ready())
                    store->checkpointPassive();
                m_checkpointing = false;
            });
        });
        timer->start(kCheckpointMs);
    }
}

Api::~Api()
{
    m_passwords.reset();
    m_readPool.reset();
    m_writePool.reset();
    m_checkpointPool.reset();
    // The pools' threads report their end before their thread-locals go: each thread's connection
    // is closed after that, and must be before the process's exit takes Qt SQL's tables away.
    m_openReaders->waitForNone(10000);
}

void OpenReaders::Held::hold(const std::shared_ptr<OpenReaders> &readers)
{
    m_readers = readers;
    const std::lock_guard lock(readers->m_lock);
    ++readers->m_open;
}

OpenReaders::Held::~Held()
{
    if (!m_readers)
        return;
    // OpenSSL's state of this thread (its random generators, from session tokens) would otherwise
    // be freed by the system's thread-exit hook after the owner was told of the end: at the
    // process's exit that races OpenSSL's own clean-up, and the two free the same memory.
    Secrets::releaseThreadState();
    const std::lock_guard lock(m_readers->m_lock);
    --m_readers->m_open;
    m_readers->m_none.notify_all();
}

bool OpenReaders::waitForNone(int msecs)
{
    std::unique_lock lock(m_lock);
    return m_none.wait_for(lock, std::chrono::milliseconds(msecs), [this] { return m_open == 0; });
}

std::optional<Account> Api::caller(Store &store, const Request &r)
{
    const QByteArray token = r.cookie(kCookie);
    if (token.isEmpty())
        return std::nullopt;
    return store.sessionUser(Secrets::sha256(token), now());
}

Reply Api::signedIn(Store &store, const Account &a) const
{
    const QByteArray token = Secrets::newSessionToken();
    if (!store.addSession(Secrets::sha256(token), a.id, now() + kSessionLifetime))
        return serverFault();
    Reply reply = Reply::json(QJsonObject{{u"id"_s, a.id}, {u"email"_s, a.email}, {u"name"_s, a.name}});
    QByteArray cookie = kCookie.toByteArray() + '=' + token + "; Path=/api/review; Max-Age=" +
                        QByteArray::number(kSessionLifetime / 1000) + "; HttpOnly; SameSite=Strict";
    if (m_options.secureCookie)
        cookie += "; Secure";
    reply.headers.append({"Set-Cookie", cookie});
    return reply;
}

namespace {

// The first step of a sign-in or sign-up lets the next go on with this reply.
Reply goOn()
{
    Reply reply;
    reply.status = 100;
    return reply;
}

} // namespace

void Api::registerAccount(const Request &r, const Done &done)
{
    Reply refusal;
    const auto body = bodyObject(r, &refusal);
    if (!body)
        return done(refusal);
    Fields f(*body);
    const QString name = f.string("name").trimmed();
    const QString email = f.string("email").trimmed();
    const QString password = f.string("password");
    const QString code = m_options.emailCodes ? f.string("code").trimmed() : QString();
    if (!f.ok())
        return done(f.error());
    if (name.isEmpty())
        return done(error(400, Texts::needName));
    if (!plausibleEmail(email))
        return done(error(400, Texts::badEmail));
    if (!Passwords::longEnough(password))
        return done(error(400, Texts::shortPassword));
    const QString key = emailKey(email);
    // On the writer: taking the code writes, and so does counting a wrong one.
    const bool codes = m_options.emailCodes;
    auto check = [codes, key, code](Store &store) {
        if (codes) {
            // The code first: until it is right, an address with an account answers like any other.
            // Wrong codes count per address across all its codes; past a handful the address waits.
            const QString wrongKey = u"code-wrong:"_s + key;
            const qint64 t = now();
            if (store.counter(wrongKey, t).count >= kWrongCodes || !store.takeCode(key, Secrets::sha256(code.toUtf8()), t)) {
                store.countHit(wrongKey, t, kHour);
                return error(400, Texts::badCode);
            }
        }
        if (store.userByEmailKey(key))
            return error(409, Texts::emailTaken);
        return goOn();
    };
    onPool(r.gone, true, check, [this, r, name, email, key, password, done](const Reply &checked) {
        if (checked.status != 100)
            return done(checked);
        const bool queued = m_passwords->hash(r, password, [this, r, name, email, key, done](const Secrets::PasswordDigest &digest) {
            onPool(r.gone, true, [this, digest, name, email, key](Store &store) {
                const Account account{newUserId(), email, name};
                switch (store.addUser({account, digest}, key)) {
                case Store::Outcome::done: return signedIn(store, account);
                case Store::Outcome::taken: return error(409, Texts::emailTaken);
                case Store::Outcome::failed: break;
                }
                return serverFault();
            }, done);
        });
        if (!queued)
            done(error(503, Texts::busy));
    });
}

void Api::login(const Request &r, const Done &done)
{
    Reply refusal;
    const auto body = bodyObject(r, &refusal);
    if (!body)
        return done(refusal);
    Fields f(*body);
    const QString email = f.string("email");
    const QString password = f.string("password");
    if (!f.ok())
        return done(f.error());
    const QString key = emailKey(email);
    const QString addressKey = u"login:"_s + key, clientKey = u"login-client:"_s + r.client;
    auto user = std::make_shared<std::optional<StoredUser>>();
    // Reads only, on a reader. Not found because the database is away is not a wrong password:
    // the pool answers "try again later" then, with no password work and no count.
    auto look = [key, addressKey, clientKey, user](Store &store) {
        const qint64 t = now();
        // While the address or the client waits, no password is checked and the answer is the one
        // of a wrong password: guessing learns nothing and costs the server nothing.
        if (store.counter(addressKey, t).lockedUntil > t || store.counter(clientKey, t).lockedUntil > t)
            return error(401, Texts::badLogin);
        *user = store.userByEmailKey(key);
        return goOn();
    };
    onPool(r.gone, false, look, [this, r, password, user, addressKey, clientKey, done](const Reply &looked) {
        if (looked.status != 100)
            return done(looked);
        const bool queued = m_passwords->check(
            r, password, *user ? std::optional((*user)->password) : std::nullopt,
            [this, r, user, addressKey, clientKey, done](bool matched) {
                onPool(r.gone, true, [this, user, matched, addressKey, clientKey](Store &store) {
                    if (matched) {
                        const quint64 faultsBefore = Store::unavailableCount();
                        store.clearCounter(addressKey);
                        // A database away fails the session too; one wait for it is enough.
                        if (Store::unavailableCount() != faultsBefore)
                            return databaseAway();
                        return signedIn(store, (*user)->account);
                    }
                    const qint64 t = now();
                    Passwords::countWrong(store, addressKey, Passwords::kFreeWrong, t);
                    Passwords::countWrong(store, clientKey, Passwords::kFreeWrongClient, t);
                    return error(401, Texts::badLogin);
                }, done);
            });
        if (!queued)
            done(error(503, Texts::busy));
    });
}


namespace {

// The connection of this pool thread, opened at its first call and kept while the thread lives.
// Thread-locals die in the reverse order of their making, so the tables a store cleans up as it
// closes are made first. On PostgreSQL the call's `deadline` holds from here on: its connection's
// login and first statements are under it as much as the call's own.
Store *threadStore(const StoreLocation &where, bool write, const std::shared_ptr<OpenReaders> &open, qint64 deadline)
{
    // Thread-locals die in the reverse order of their making. `held`, which tells the pool's owner
    // that this thread is done with everything the process's exit takes away, is made first, so
    // it goes last; then the tables the connection cleans up as it closes, so they outlive it.
    thread_local OpenReaders::Held held;
    Store::holdThreadTables();
    (void)s_touched.size();
    thread_local std::unique_ptr<Store> store;
    thread_local bool opened = false;
    thread_local bool cacheSet = false;
    if (!std::exchange(opened, true)) {
        held.hold(open);
        QString why;
        store = Store::open(where, &why, !write, true, true, deadline);
        if (!store)
            qWarning().noquote() << (write ? "writer" : "reader") << "cannot open the database:" << why;
    } else if (store) {
        store->setDeadline(deadline);
    }
    // A few MiB each: the system's own cache holds the file, and memory stays bounded. A SQLite
    // writer leaves the WAL to the checkpoint thread, keeping the write-back (and its sync of the
    // file) out of its commits; a large WAL it still writes back itself.
    if (store && !cacheSet && store->ready()) {
        store->setCacheKiB(4096);
        if (write)
            store->setAutoCheckpoint(kWriterCheckpointPages);
        cacheSet = true;
    }
    return store.get();
}

} // namespace

void Api::onWriter(const Request &r, std::function<Reply(Store &)> work, std::function<Reply()> away, const Done &done)
{
    onPool(r.gone, true, std::move(work), done, std::move(away));
}

void Api::onPool(const std::shared_ptr<const std::atomic<bool>> &gone, bool write, std::function<Reply(Store &)> work, const Done &done,
                 std::function<Reply()> away)
{
    if (!m_options.readers) {
        Reply reply = work(m_store);
        s_touched.clear();
        return done(reply);
    }
    // A bounded queue: a flood is told to come back rather than making everyone wait.
    if (m_queued.fetch_add(1) >= kMaxQueued) {
        --m_queued;
        return done(error(503, Texts::busy));
    }
    if (write && m_writes) {
        {
            const std::lock_guard hold(m_writes->lock);
            m_writes->jobs.push_back({std::move(work), gone, done, std::move(away)});
            if (std::exchange(m_writes->draining, true))
                return;  // the writer takes it with the others queued
        }
        m_writePool->start([this] { drainWrites(); });
        return;
    }
    QThreadPool *pool = write ? m_writePool.get() : m_readPool.get();
    if (!away)
        away = databaseAway;
    // PostgreSQL: the call waits for the database a bounded time from now, queue included.
    const qint64 deadline = m_options.readers->postgres() ? Store::steadyNow() + Store::kWaitMs : 0;
    pool->start([this, write, where = *m_options.readers, open = m_openReaders, gone, work = std::move(work), done, away = std::move(away),
                 context = m_context, deadline]() mutable {
        const bool dropped = gone && gone->load();
        Reply reply;
        if (!dropped) {
            // Its time may have gone by in the queue, behind calls the database held: then no
            // connection is tried for it.
            Store *store = threadStore(where, write, open, deadline);
            quint64 faultsBefore = Store::unavailableCount();
            if (!store)
                reply = serverFault();
            else if (deadline > 0 && Store::steadyNow() >= deadline)
                reply = away();
            else {
                if (!store->ready())
                    reply = away();
                else {
                    reply = work(*store);
                    // A read that met a connection the database had closed runs once more on a new one.
                    if (!write && Store::unavailableCount() != faultsBefore && store->reopenIfLost()) {
                        faultsBefore = Store::unavailableCount();
                        reply = work(*store);
                    }
                }
                store->setDeadline(0);
            }
            s_touched.clear();  // no lists' tags are kept where several processes write
            // While the database is away a call is answered "try again later", whatever it found.
            if (Store::unavailableCount() != faultsBefore)
                reply = away();
        }
        --m_queued;
        // The reply moves to the event loop's side whole, so it is never released here.
        FrontThread::post(context, [dropped, reply = std::move(reply), done = std::move(done)] {
            if (!dropped)
                done(reply);
        });
    });
}

void Api::drainWrites()
{
    for (;;) {
        std::vector<WriteJob> group;
        {
            const std::lock_guard hold(m_writes->lock);
            if (m_writes->jobs.empty()) {
                m_writes->draining = false;
                return;
            }
            while (!m_writes->jobs.empty() && group.size() < kMaxGroup) {
                group.push_back(std::move(m_writes->jobs.front()));
                m_writes->jobs.pop_front();
            }
        }
        m_queued -= int(group.size());
        std::vector<Reply> replies(group.size());
        std::vector<bool> dropped(group.size());
        Store *store = threadStore(*m_options.readers, true, m_openReaders);
        auto away = [&](size_t i) { return group[i].away ? group[i].away() : databaseAway(); };
        // Runs one write in the part of the transaction it is given; its reply.
        auto run = [&](size_t i) {
            const quint64 faultsBefore = Store::unavailableCount();
            replies[i] = group[i].work(*store);
            // While the database is away a call is answered "try again later", whatever it found.
            if (Store::unavailableCount() != faultsBefore)
                replies[i] = away(i);
        };
        size_t live = 0;
        for (size_t i = 0; i < group.size(); ++i) {
            dropped[i] = group[i].gone && group[i].gone->load();
            live += dropped[i] ? 0 : 1;
        }
        if (!store || !store->ready()) {
            for (size_t i = 0; i < group.size(); ++i)
                replies[i] = store ? away(i) : serverFault();
        } else if (live == 1) {
            // Alone: as it comes, its own transactions its own.
            for (size_t i = 0; i < group.size(); ++i)
                if (!dropped[i])
                    run(i);
        } else {
            // Each write in a part of one transaction: a failure of its own undoes its part only;
            // a failure of the transaction (busy, full, I/O) leaves nothing of the group stored,
            // so every write of it is told to come again, and the rest go on in a new group.
            size_t i = 0;
            while (i < group.size()) {
                const size_t first = i;
                if (!store->beginGroup()) {
                    // Busy past its wait, or full: none of the rest now either.
                    for (; i < group.size(); ++i)
                        replies[i] = away(i);
                    break;
                }
                bool whole = true;
                for (; whole && i < group.size(); ++i) {
                    if (dropped[i])
                        continue;
                    if (!store->beginPart()) {
                        whole = false;
                        continue;
                    }
                    run(i);
                    whole = store->endPart(replies[i].status < 500);
                }
                if (whole)
                    whole = store->commitGroup();
                else
                    store->rollbackGroup();
                if (!whole) {
                    for (size_t k = first; k < i; ++k)
                        replies[k] = away(k);
                }
            }
        }
        // Committed or not: a list read meanwhile is known by the generations before these.
        m_tags->bump(std::exchange(s_touched, {}));
        // Each reply moves to the event loop's side whole, so it is never released here.
        for (size_t i = 0; i < group.size(); ++i) {
            FrontThread::post(m_context, [dropped = bool(dropped[i]), reply = std::move(replies[i]), done = std::move(group[i].done)] {
                if (!dropped)
                    done(reply);
            });
        }
    }
}

void Api::signedInCall(const Request &r, bool write, Call call, const Done &done)
{
    onPool(r.gone, write, [r, call = std::move(call)](Store &store) {
        const std::optional<Account> a = caller(store, r);
        if (!a)
            return error(401, Texts::signInFirst);
        return call(store, *a);
    }, done);
}

void Api::writeMail(const QString &email, const QString &code)
{
    // No mail transport: the message goes to the log and to a spool file the person running
    // the server can read. The spool is capped; the log still has every code.
    qInfo().noquote() << "mail to" << email << "- code" << code;
    QDir().mkpath(m_options.mailDir);
    QFile::setPermissions(m_options.mailDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (QDir(m_options.mailDir).entryList(QDir::Files).size() >= kMaxSpoolFiles) {
        qWarning().noquote() << "mail spool full:" << m_options.mailDir;
        return;
    }
    const QString file = QStringLiteral("%1/%2-%3.txt")
                             .arg(m_options.mailDir, QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss-zzz"_s),
                                  QString::fromLatin1(Secrets::randomBytes(4).toHex()));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qWarning().noquote() << "cannot write" << file << out.errorString();
        return;
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(QStringLiteral("To: %1\nSubject: ZELK 注册验证码\n\n你的验证码是 %2，10 分钟内有效。\n").arg(email, code).toUtf8());
}

void Api::sendCode(const Request &r, const Done &done)
{
    Reply refusal;
    const auto body = bodyObject(r, &refusal);
    if (!body)
        return done(refusal);
    Fields f(*body);
    const QString email = f.string("email").trimmed();
    if (!f.ok())
        return done(f.error());
    if (!plausibleEmail(email))
        return done(error(400, Texts::badEmail));
    const QString key = emailKey(email);
    auto code = std::make_shared<QString>();
    onPool(r.gone, true, [key, client = r.client, code](Store &store) {
        const qint64 t = now();
        if (store.countHit(u"code-client:"_s + client, t, kHour) > kCodesPerClient ||
            store.countHit(u"code-send:"_s + key, t, kHour) > kCodesPerAddress)
            return error(429, Texts::tooMany);
        *code = Secrets::newEmailCode();
        if (!store.putCode(key, Secrets::sha256(code->toUtf8()), t + kCodeLifetime))
            return serverFault();
        return Reply::ok();
    }, [this, email, key, code, done](const Reply &reply) {
        // Sent once it is stored: a code the database lost is never mailed.
        if (reply.status == 200) {
            writeMail(email, *code);
            if (onMailCode)
                onMailCode(key, *code);
        }
        done(reply);
    });
}

void Api::sweep()
{
    sweep(m_store);
}

void Api::sweep(Store &store) const
{
    const qint64 t = now();
    store.sweep(t);
    // Spool files of codes that have expired are of no use to anyone.
    QDir mail(m_options.mailDir);
    for (const QFileInfo &file : mail.entryInfoList(QDir::Files)) {
        if (file.lastModified().toMSecsSinceEpoch() + kCodeLifetime <= t)
            QFile::remove(file.filePath());
    }
}

void Api::sweepLater()
{
    onPool(nullptr, true, [this](Store &store) {
        sweep(store);
        return Reply::ok();
    }, [](const Reply &) {});
}

void Api::forgetLists()
{
    if (m_tags)
        m_tags->forget();
}

void Api::advanceClock(qint64 ms)
{
    s_clockOffset += ms;
}

void Api::resetClock()
{
    s_clockOffset = 0;
}

bool Api::admitFeedback(Store &store, const Request &r)
{
    return store.countHit(u"feedback-client:"_s + r.client, now(), kHour) <= kFeedbackPerClient;
}

void Api::me(const Request &r, const Done &done)
{
    onPool(r.gone, false, [r, codes = m_options.emailCodes](Store &store) {
        const std::optional<Account> a = caller(store, r);
        QJsonValue user = QJsonValue::Null;
        if (a)
            user = QJsonObject{{u"id"_s, a->id}, {u"email"_s, a->email}, {u"name"_s, a->name}};
        return Reply::json(QJsonObject{{u"user"_s, user}, {u"emailCode"_s, codes}});
    }, done);
}

void Api::logout(const Request &r, const Done &done)
{
    Reply reply = Reply::ok();
    reply.headers.append({"Set-Cookie", kCookie.toByteArray() + "=; Path=/api/review; Max-Age=0; HttpOnly; SameSite=Strict" +
                                            (m_options.secureCookie ? "; Secure" : "")});
    const QByteArray token = r.cookie(kCookie);
    if (token.isEmpty())
        return done(reply);
    onPool(r.gone, true, [token, reply](Store &store) {
        store.removeSession(Secrets::sha256(token));
        return reply;
    }, done);
}

Reply Api::putOffloads(Store &store, const Account &a, const Request &r)
{
    Reply refusal;
    const auto body = bodyObject(r, &refusal);
    if (!body)
        return refusal;
    Fields f(*body);
    const QJsonArray records = f.array("records");
    if (!f.ok())
        return f.error();
    if (records.size() > kMaxRecords)
        return error(400, Texts::tooManyRecords);
    QList<OffloadRow> rows;
    rows.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QJsonValue v = records.at(i);
        Fields s(v.toObject());
        if (!v.isObject())
            return Reply::error(400, QString::fromUtf8(Texts::badField) + QStringLiteral("records[%1]").arg(i));
        checkSummary(s);
        if (!s.ok())
            return Reply::error(400, QString::fromUtf8(Texts::badField) + QStringLiteral("records[%1].").arg(i) + s.bad());
        rows.append(offloadRow(v.toObject()));
    }
    qsizetype saved = 0;
    touch(a.id);
    if (!store.upsertOffloads(a.id, rows, &saved))
        return serverFault();
    return Reply::json(QJsonObject{{u"ok"_s, true}, {u"saved"_s, saved}});
}

OffloadRow Api::offloadRow(const QJsonObject &given)
{
    QJsonObject o = given;
    // A copy not read back from some drive is never stored as a success, whatever sent it.
    if (!o.value(u"notReadBack").toArray().isEmpty())
        o.insert(u"success"_s, false);
    const QJsonValue projectId = o.value(u"projectId");
    QJsonObject shared = o;
    shared.remove(u"userId"_s);
    shared.remove(u"accountName"_s);
    return {o.value(u"id").toString().toUpper(), projectId.isString() ? std::optional(projectId.toString().toUpper()) : std::nullopt,
            QJsonDocument(o).toJson(QJsonDocument::Compact), QJsonDocument(shared).toJson(QJsonDocument::Compact)};
}

Reply Api::listOffloads(Store &store, const Account &a, const Request &r)
{
    return knownOrRead(u"u:"_s + a.id, {a.id}, r, [&] {
        // The stored texts are compact JSON already: joined as they are, with no parse per record,
        // straight into the reply.
        Reply reply;
        reply.body.reserve(1 << 16);
        reply.body += "{\"records\":";
        if (!store.appendOffloadsJson(a.id, &reply.body))
            return serverFault();
        reply.body += '}';
        return reply;
    });
}

Reply Api::knownOrRead(const QString &list, const QStringList &users, const Request &r, const std::function<Reply()> &read)
{
    if (!m_tags)
        return tagged(r, read(), false);
    // Taken before the read: a write committed after it moves a generation past this stamp.
    const ListTags::Stamp stamp = m_tags->stamp(users);
    const QByteArray asked = r.header("if-none-match");
    if (!asked.isEmpty()) {
        if (const auto tag = m_tags->tag(list, users, stamp); tag && namesTag(asked, *tag)) {
            Reply reply;
            reply.status = 304;
            reply.headers.append({"ETag", *tag});
            return reply;
        }
    }
    Reply reply = tagged(r, read(), true);
    if (reply.status == 200 || reply.status == 304) {
        for (const auto &[name, value] : std::as_const(reply.headers))
            if (name == "ETag")
                m_tags->remember(list, users, stamp, value);
    }
    return reply;
}

Reply Api::deleteOffload(Store &store, const Account &a, const QString &id)
{
    touch(a.id);
    return store.removeOffload(a.id, id.toUpper()) ? Reply::ok() : serverFault();
}

namespace {

// A project as its member sees it, from its row and its members (the owner first).
QJsonObject projectJson(const ProjectRow &p, const QList<MemberRow> &members, const QString &userId)
{
    QJsonArray list;
    QString role;
    for (const MemberRow &m : members) {
        list.append(QJsonObject{{u"id"_s, m.userId}, {u"name"_s, m.name}, {u"role"_s, m.role},
                                {u"joinedAt"_s, Api::timestamp(m.joinedAt)}});
        if (m.userId == userId)
            role = m.role;
    }
    QJsonObject o{{u"id"_s, p.id},
                  {u"name"_s, p.name},
                  {u"settings"_s, QJsonDocument::fromJson(p.settings).object()},
                  {u"version"_s, p.version},
                  {u"role"_s, role},
                  {u"owner"_s, QJsonObject{{u"name"_s, p.ownerName}}},
                  {u"members"_s, list},
                  {u"updatedAt"_s, Api::timestamp(p.updatedAt)}};
    // An expired invite is no longer open.
    if (!p.inviteCode.isEmpty() && p.inviteExpiresAt > now())
        o.insert(u"invite"_s, QJsonObject{{u"code"_s, p.inviteCode}, {u"expiresAt"_s, Api::timestamp(p.inviteExpiresAt)}});
    return o;
}

} // namespace

QJsonValue Api::remoteProject(Store &store, const QString &id, const QString &userId)
{
    const std::optional<ProjectRow> p = store.project(id);
    const auto members = store.members(id);
    if (!p || !members)
        return QJsonValue::Null;
    return projectJson(*p, *members, userId);
}

Reply Api::listProjects(Store &store, const Account &a, const Request &r)
{
    // Two statements whatever the number of projects: their rows, and all their members.
    const auto rows = store.projectsOf(a.id);
    const auto members = rows ? store.membersOfProjectsOf(a.id) : std::nullopt;
    if (!rows || !members)
        return serverFault();
    QJsonArray list;
    for (const ProjectRow &p : *rows) {
        // A project whose members went between the two is one deleted or left meanwhile.
        const auto found = members->constFind(p.id);
        if (found == members->cend() || std::none_of(found->cbegin(), found->cend(), [&](const MemberRow &m) { return m.userId == a.id; }))
            continue;
        list.append(projectJson(p, *found, a.id));
    }
    return tagged(r, Reply::json(list), m_tags != nullptr);
}

Reply Api::createProject(Store &store, const Account &a, const Request &r)
{
    Reply refusal;
    const auto body = bodyObject(r, &refusal);
    if (!body)
        return refusal;
    Fields f(*body);
    const QString id = f.string("id");
    if (f.ok() && !isUuid(id))
        f.fail(QStringLiteral("id"));
    const QString name = f.string("name");
    const QJsonObject settings = f.object("settings");
    if (f.ok())
        checkSettings(f, settings);
    if (!f.ok())
        return f.error();
    ProjectRow row;
    row.id = id.toUpper();
    row.name = name;
    row.settings = QJsonDocument(settings).toJson(QJsonDocument::Compact);
    row.version = 1;
    row.ownerId = a.id;
    row.updatedAt = now();
    switch (store.createProject(row, row.updatedAt)) {
    case Store::Outcome::done: break;
    case Store::Outcome::taken: {
        // The owner sending its own project again (its first reply was lost) gets the project,
        // not a refusal that would make it start a second one under a new id.
        const std::optional<ProjectRow> existing = store.project(row.id);
        if (existing && existing->ownerId == a.id)
            return Reply::json(remoteProject(store, row.id, a.id));
        return error(409, Texts::projectIdTaken);
    }
    case Store::Outcome::failed: return serverFault();
    }
    const QJsonValue p = remoteProject(store, row.id, a.id);
    return p.isNull() ? serverFault() : Reply::json(p);
}

Reply Api::updateProject(Store &store, const Account &a, const QString &rawId, const Request &r)
{
    const QString id = rawId.toUpper();
    const std::optional<QString> role = store.roleOf(id, a.id);
    const std::optional<ProjectRow> current = store.project(id);
    if (!role || !current)
        return error(404, Texts::noProject);
    Reply refusal;
    const auto body = bodyObject(r, &refusal);
    if (!body)
        return refusal;
    Fields f(*body);
    const QString name = f.string("name");
    const QJsonObject settings = f.object("settings");
    const qint64 baseVersion = f.integer("baseVersion");
    if (f.ok())
        checkSettings(f, settings);
    if (!f.ok())
        return f.error();
    auto conflict = [&] {
        QJsonObject o{{u"error"_s, QString::fromUtf8(Texts::staleProject)}, {u"project"_s, remoteProject(store, id, a.id)}};
        return Reply::json(o, 409);
    };
    if (baseVersion != current->version)
        return conflict();
    // Any member may change the settings (drive folders); only the owner renames the project.
    const QString newName = *role == u"owner" ? name : current->name;
    switch (store.updateProject(id, baseVersion, newName, QJsonDocument(settings).toJson(QJsonDocument::Compact), now())) {
    case Store::Outcome::done: break;
    case Store::Outcome::taken: return conflict();
    case Store::Outcome::failed: return serverFault();
    }
    const QJsonValue p = remoteProject(store, id, a.id);
    return p.isNull() ? serverFault() : Reply::json(p);
}

Reply Api::leaveOrDeleteProject(Store &store, const Account &a, const QString &rawId)
{
    const QString id = rawId.toUpper();
    const std::optional<QString> role = store.roleOf(id, a.id);
    if (!role)
        return error(404, Texts::noProject);
    // The owner takes the project away from everyone; a member only leaves it.
    touch(a.id);
    const bool done = *role == u"owner" ? store.removeProject(id) : store.removeMember(id, a.id, now());
    return done ? Reply::ok() : serverFault();
}

Reply Api::openInvite(Store &store, const Account &a, const QString &rawId)
{
    const QString id = rawId.toUpper();
    const std::optional<QString> role = store.roleOf(id, a.id);
    if (!role)
        return error(404, Texts::noProject);
    if (*role != u"owner")
        return error(403, Texts::ownerOnly);
    const qint64 expires = now() + kInviteLifetime;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString code = Secrets::newInviteCode();
        switch (store.setInvite(id, code, expires, now())) {
        case Store::Outcome::done:
            return Reply::json(QJsonObject{{u"code"_s, code}, {u"expiresAt"_s, timestamp(expires)}});
        case Store::Outcome::taken: continue;  // the code is another project's: draw again
        case Store::Outcome::failed: return serverFault();
        }
    }
    return serverFault();
}

Reply Api::closeInvite(Store &store, const Account &a, const QString &rawId)
{
    const QString id = rawId.toUpper();
    const std::optional<QString> role = store.roleOf(id, a.id);
    if (!role)
        return error(404, Texts::noProject);
    if (*role != u"owner")
        return error(403, Texts::ownerOnly);
    return store.clearInvite(id, now()) ? Reply::ok() : serverFault();
}

Reply Api::removeMember(Store &store, const Account &a, const QString &rawId, const QString &rawUserId)
{
    const QString id = rawId.toUpper();
    // Account ids are UUIDs in small letters; one sent in capitals names the same account.
    const QString userId = isUuid(rawUserId) ? rawUserId.toLower() : rawUserId;
    const std::optional<QString> role = store.roleOf(id, a.id);
    if (!role)
        return error(404, Texts::noProject);
    if (*role != u"owner")
        return error(403, Texts::ownerOnly);
    if (userId == a.id)
        return error(400, Texts::removeOwner);
    // Removing someone who is not (or no longer) a member leaves nothing to do: done.
    touch(userId);
    return store.removeMember(id, userId, now()) ? Reply::ok() : serverFault();
}

Reply Api::projectOffloads(Store &store, const Account &a, const QString &rawId, const Request &r)
{
    const QString id = rawId.toUpper();
    if (!m_tags) {
        if (!store.roleOf(id, a.id))
            return error(404, Texts::noProject);
        return tagged(r, memberRecords(store, id), false);
    }
    // The list is its members' summaries: known unchanged while none of them wrote or came or went.
    const auto members = store.members(id);
    if (!members)
        return serverFault();
    QStringList users;
    for (const MemberRow &m : *members)
        users.append(m.userId);
    if (!users.contains(a.id))
        return error(404, Texts::noProject);
    return knownOrRead(u"p:"_s + id, users, r, [&] { return memberRecords(store, id); });
}

namespace {

Reply memberRecords(Store &store, const QString &id)
{
    Reply reply;
    reply.body.reserve(1 << 16);
    reply.body += "{\"records\":";
    if (!store.appendProjectOffloadsJson(id, &reply.body))
        return serverFault();
    reply.body += '}';
    return reply;
}

} // namespace

Reply Api::previewInvite(Store &store, const Account &, const QString &code)
{
    const std::optional<ProjectRow> p = store.projectByInvite(Secrets::inviteCodeForm(code));
    if (!p || p->inviteExpiresAt <= now())
        return error(404, Texts::badInvite);
    const auto members = store.members(p->id);
    if (!members)
        return serverFault();
    return Reply::json(QJsonObject{{u"name"_s, p->name}, {u"ownerName"_s, p->ownerName}, {u"memberCount"_s, members->size()}});
}

Reply Api::join(Store &store, const Account &a, const QString &code)
{
    const std::optional<ProjectRow> p = store.projectByInvite(Secrets::inviteCodeForm(code));
    if (!p || p->inviteExpiresAt <= now())
        return error(404, Texts::badInvite);
    touch(a.id);
    if (!store.roleOf(p->id, a.id) && !store.addMember(p->id, a.id, u"member"_s, now()))
        return serverFault();
    const QJsonValue v = remoteProject(store, p->id, a.id);
    return v.isNull() ? serverFault() : Reply::json(v);
}
