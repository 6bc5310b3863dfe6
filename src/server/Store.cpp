#include "Store.h"

#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <QSet>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The one schema of both stores. Where the dialects differ a word in braces stands for each's
// own: {serial} a growing row key, {key} an integer row key, {blob} bytes, {int64} a 64-bit
// integer (times in milliseconds), {users_seq} PostgreSQL's stand-in for SQLite's rowid.
constexpr const char *kSchema[] = {
    "CREATE TABLE IF NOT EXISTS users ({users_seq}"
    " id TEXT PRIMARY KEY, email TEXT NOT NULL, email_key TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
    " pw_salt {blob} NOT NULL, pw_hash {blob} NOT NULL, pw_rounds INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS sessions ("
    " token_hash {blob} PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " expires_at {int64} NOT NULL)",
    "CREATE TABLE IF NOT EXISTS email_codes ("
    " email_key TEXT PRIMARY KEY, code_hash {blob} NOT NULL, expires_at {int64} NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS offloads ("
    " seq {serial}, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " record_id TEXT NOT NULL, project_id TEXT, body {blob} NOT NULL, shared_body {blob}, UNIQUE (user_id, record_id))",
    // Rows of one user in rowid order: a user's list needs no sort.
    "CREATE INDEX IF NOT EXISTS offloads_by_user ON offloads (user_id)",
    "CREATE INDEX IF NOT EXISTS offloads_by_project ON offloads (project_id)",
    "CREATE TABLE IF NOT EXISTS projects ("
    " seq {serial}, id TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
    " settings TEXT NOT NULL, version {int64} NOT NULL, owner_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " updated_at {int64} NOT NULL, invite_code TEXT UNIQUE, invite_expires_at {int64})",
    "CREATE TABLE IF NOT EXISTS members ("
    " seq {serial}, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,"
    " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, role TEXT NOT NULL, joined_at {int64} NOT NULL,"
    " UNIQUE (project_id, user_id))",
    "CREATE INDEX IF NOT EXISTS members_by_user ON members (user_id)",
    "CREATE INDEX IF NOT EXISTS offloads_by_record ON offloads (record_id)",
    "CREATE TABLE IF NOT EXISTS counters ("
    " key TEXT PRIMARY KEY, count INTEGER NOT NULL, window_end {int64} NOT NULL, locked_until {int64} NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS sessions_by_expiry ON sessions (expires_at)",
    // Feedback and its images live in the database too, so that every process can take some.
    "CREATE TABLE IF NOT EXISTS feedback ("
    " id {key}, created_at {int64} NOT NULL, app TEXT, version TEXT, platform TEXT,"
    " os TEXT, device TEXT, lang TEXT, message TEXT NOT NULL, contact TEXT)",
    "CREATE TABLE IF NOT EXISTS feedback_images ("
    " feedback_id {int64} NOT NULL REFERENCES feedback(id) ON DELETE CASCADE, position INTEGER NOT NULL,"
    " type TEXT NOT NULL, data {blob} NOT NULL, PRIMARY KEY (feedback_id, position))",
};

QString dialect(const char *sql, bool postgres)
{
    QString out = QString::fromUtf8(sql);
    out.replace(QLatin1String("{serial}"), postgres ? QLatin1String("BIGSERIAL PRIMARY KEY") : QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT"));
    out.replace(QLatin1String("{key}"), postgres ? QLatin1String("BIGSERIAL PRIMARY KEY") : QLatin1String("INTEGER PRIMARY KEY"));
    out.replace(QLatin1String("{blob}"), postgres ? QLatin1String("BYTEA") : QLatin1String("BLOB"));
    out.replace(QLatin1String("{int64}"), postgres ? QLatin1String("BIGINT") : QLatin1String("INTEGER"));
    out.replace(QLatin1String("{users_seq}"), postgres ? QLatin1String(" seq BIGSERIAL UNIQUE,") : QLatin1String(""));
    return out;
}

constexpr const char *kProjectColumns =
    "p.id, p.name, p.settings, p.version, p.owner_id, u.name, p.updated_at, p.invite_code, p.invite_expires_at";

ProjectRow projectFrom(const QSqlQuery &q)
{
    ProjectRow r;
    r.id = q.value(0).toString();
    r.name = q.value(1).toString();
    r.settings = q.value(2).toString().toUtf8();
    r.version = q.value(3).toLongLong();
    r.ownerId = q.value(4).toString();
    r.ownerName = q.value(5).toString();
    r.updatedAt = q.value(6).toLongLong();
    r.inviteCode = q.value(7).toString();
    r.inviteExpiresAt = q.value(8).toLongLong();
    return r;
}

QVariant nullable(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::QString));
}

// Failures of the database rather than of a statement, per thread as connections are.
thread_local quint64 s_unavailable = 0;
// PostgreSQL connections of this thread whose server went away: opened again before their next use.
thread_local std::unordered_set<std::string> s_lost;
// SQLite connections of this thread inside a group of writes: a transaction in there is a savepoint.
thread_local std::unordered_set<std::string> s_grouped;

qint64 steadyMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

bool isPostgres(const QSqlDriver *driver)
{
    return driver && driver->dbmsType() == QSqlDriver::PostgreSQL;
}

// Whether the failure is the database's being away or unable, which passes, rather than the
// statement's own: a lost or refused connection, a server shutting down or starting, too many
// clients; SQLite busy or locked past its wait, out of memory, an I/O error, a full disk.
bool isUnavailable(const QSqlError &e, bool postgres)
{
    const QString code = e.nativeErrorCode();
    // Qt's SQLite driver calls every failed step a connection error: its code says what it was.
    if (e.type() == QSqlError::ConnectionError && (postgres || code.isEmpty()))
        return true;
    if (postgres) {
        // No SQLSTATE at all: libpq's own "server closed the connection", "no connection".
        // 57014: a statement past statement_timeout; 25P03: a transaction left idle past its time.
        return code.isEmpty() || code.startsWith(u"08") || code.startsWith(u"57P") || code.startsWith(u"53") ||
               code == u"57014" || code == u"25P03";
    }
    switch (code.toInt() % 256) {
    case 5:   // SQLITE_BUSY
    case 6:   // SQLITE_LOCKED
    case 7:   // SQLITE_NOMEM
    case 10:  // SQLITE_IOERR
    case 13:  // SQLITE_FULL
    case 14:  // SQLITE_CANTOPEN
        return true;
    default:
        return false;
    }
}

// What a PostgreSQL server says that passes by itself: a server starting, busy or out of reach
// for now. Whatever else it says (a refused password, no such database) waits for its operator.
constexpr const char *kStarting = "the database server is starting up or shutting down";
constexpr const char *kEnded = "the database server ended the connection";
constexpr const char *kRoleLimit = "the database user has as many connections as its limit allows";
constexpr const char *kDatabaseLimit = "the database has as many connections as its limit allows";
constexpr const char *kNoSlot = "the database server has no connection to spare";
constexpr const char *kLost = "the connection to the database server was lost";
constexpr const char *kUnreachable = "the database server cannot be reached";
constexpr const char *kTooLong = "the database server ended a statement that ran too long";
constexpr const char *kLeftIdle = "the database server ended a transaction left idle";
// Why a connection the watch cut was given up.
constexpr const char *kNoAnswer = "no answer from the database server";
constexpr const char *kNoTime = "no time was left to connect to the database server";
constexpr const char *kPassing[] = {kStarting, kEnded, kRoleLimit, kDatabaseLimit, kNoSlot, kLost, kUnreachable,
                                    kTooLong, kLeftIdle, kNoAnswer, kNoTime};

bool passes(const QString &why)
{
    return std::any_of(std::begin(kPassing), std::end(kPassing), [&](const char *t) { return why.startsWith(QLatin1String(t)); });
}

// Why the database cannot be used, in plain words first and the database's own after them: what
// an operator reads when the server will not start.
QString plainWhy(const QSqlError &e, bool postgres, const QString &sqliteFile = {})
{
    const QString own = e.text().simplified();
    const QString code = e.nativeErrorCode();
    const char *plain = nullptr;
    if (postgres) {
        auto says = [&own](const char *text) { return own.contains(QLatin1String(text)); };
        if (code == QLatin1String("28P01") || says("password authentication failed"))
            plain = "the database server refused the user or its password";
        else if (says("no password supplied"))
            plain = "the database server asks for a password and none was given (PGPASSWORD or --database-password-file)";
        else if (says("pg_hba.conf"))
            plain = "the database server does not let this user in from this host";
        else if (code == QLatin1String("28000") || (says("role \"") && says("does not exist")))
            plain = "the database server has no such user";
        else if (code == QLatin1String("3D000") || (says("database \"") && says("does not exist")))
            plain = "there is no such database on the database server";
        else if (code == QLatin1String("57P03") || says("the database system is"))
            plain = kStarting;
        else if (code.startsWith(QLatin1String("57P")) || says("terminating connection"))
            plain = kEnded;
        else if (says("too many connections for role"))
            plain = kRoleLimit;
        else if (says("too many connections for database"))
            plain = kDatabaseLimit;
        else if (code.startsWith(QLatin1String("53")) || says("too many clients") || says("remaining connection slots"))
            plain = kNoSlot;
        else if (says("server closed the connection") || says("no connection to the server") || says("connection not open") ||
                 says("could not receive data") || says("could not send data") || says("SSL SYSCALL error") ||
                 says("Connection reset by peer"))
            plain = kLost;
        else if (code.startsWith(QLatin1String("08")) || says("Connection refused") || says("could not connect") || says("timeout expired") ||
                 says("could not translate host name") || says("No route to host") || says("Network is unreachable") ||
                 says("No such file or directory"))
            plain = kUnreachable;
        else if (code == QLatin1String("57014"))
            plain = kTooLong;
        else if (code == QLatin1String("25P03"))
            plain = kLeftIdle;
    } else {
        switch (code.toInt() % 256) {
        case 5:
        case 6: plain = "another program holds the database's lock"; break;
        case 8: plain = "the database file is read-only"; break;
        case 10: plain = "the disk could not be read or written"; break;
        case 11: plain = "the database file is damaged"; break;
        case 13: plain = "the disk is full"; break;
        case 14: plain = "the database file cannot be created or opened"; break;
        case 26: plain = "the file is not a database"; break;
        default: break;
        }
        // A full disk shows itself in many ways (a journal that cannot be made, an I/O error).
        struct statvfs space {};
        if (!sqliteFile.isEmpty() && ::statvfs(QFile::encodeName(QFileInfo(sqliteFile).absolutePath()).constData(), &space) == 0 &&
            space.f_bavail == 0)
            plain = "the disk is full";
    }
    if (!plain && own.isEmpty())
        return QStringLiteral("the database could not be used and gave no reason");
    if (!plain && !postgres)
        return own;
    if (!plain)
        plain = "the database server gave an error";
    return own.isEmpty() ? QString::fromLatin1(plain) : QString::fromLatin1(plain) + QStringLiteral(" (") + own + u')';
}

// What the log has said about reaching the database, for all connections of the process (each
// thread has its own): each reason it cannot be reached once, until it is reached again, which is
// said once.
struct Reach {
    std::mutex lock;
    QStringList said;        // the reasons logged since the database was last reached
    qint64 reachedAt = -1;   // when a connection was last made
};

Reach &reach()
{
    static Reach r;
    return r;
}

// `why` came from a try begun at `triedAt`.
void sayUnreachable(const QString &text, qint64 triedAt)
{
    // libpq's texts run over lines: one line in the log.
    const QString why = text.simplified();
    Reach &r = reach();
    const std::lock_guard hold(r.lock);
    // A try begun before another connection was made says nothing about now.
    if (r.reachedAt > triedAt || r.said.contains(why))
        return;
    r.said.append(why);
    qWarning().noquote() << "database unreachable, trying again each second:" << why;
}

void sayReached()
{
    Reach &r = reach();
    const std::lock_guard hold(r.lock);
    r.reachedAt = steadyMs();
    if (r.said.isEmpty())
        return;
    r.said.clear();
    qInfo().noquote() << "database reachable again";
}

// Less time than this left, a connection is not begun: the login and a few statements would not fit.
constexpr qint64 kConnectMs = 2500;

// A silent link ends every wait: a connection is given up when the call's time is over (the watch
// cuts it then; libpq's own limit, in whole seconds and never under 2, only backs it up). A
// database slow to take a connection (a loaded host, one still starting) is waited for as long as
// the call may wait, not given up at 2 s while its answer is on the way. An idle connection whose
// peer is gone is found by keep-alives within 9 s, one with bytes unacknowledged within 3 s. The
// server ends a statement that runs past 3 s (the longest a call makes, a list of 10,000 summaries,
// takes a fraction of a second), and a transaction its client left (cut mid-way) after 5 s, so
// that it holds no rows locked. Its notices (a table that exists already) are not sent: they are
// no news.
QString pgOptions(qint64 msLeft)
{
    const qint64 seconds = std::max<qint64>(2, (msLeft + 999) / 1000);
    return QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=5;keepalives_interval=2;"
                          "keepalives_count=2;tcp_user_timeout=3000;application_name=zelk-server;"
                          "options='-c statement_timeout=3000 -c idle_in_transaction_session_timeout=5000"
                          " -c client_min_messages=warning'")
        .arg(seconds);
}

QString noAnswer()
{
    return QStringLiteral("%1 within %2 s: its connection is closed and opened again").arg(QLatin1String(kNoAnswer)).arg(Store::kWaitMs / 1000.0);
}

// libpq's functions, from the library Qt's driver loaded: the server needs no libpq headers to build.
struct LibPq {
    using NoticeProcessor = void (*)(void *, const char *);
    int (*socket)(const void *) = nullptr;
    NoticeProcessor (*setNoticeProcessor)(void *, NoticeProcessor, void *) = nullptr;

    static const LibPq &get()
    {
        static const LibPq api = [] {
            LibPq a;
            if (void *libpq = ::dlopen("libpq.so.5", RTLD_LAZY | RTLD_NOLOAD)) {
                a.socket = reinterpret_cast<decltype(a.socket)>(::dlsym(libpq, "PQsocket"));
                a.setNoticeProcessor = reinterpret_cast<decltype(a.setNoticeProcessor)>(::dlsym(libpq, "PQsetNoticeProcessor"));
            }
            return a;
        }();
        return api;
    }
};

// The connection's libpq handle, or null.
void *pgHandle(const QString &connection)
{
    const QSqlDatabase db = QSqlDatabase::database(connection, false);
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Qt names the handle's type by libpq's struct: "pg_conn*" (its documentation says "PGconn*").
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<void *const *>(handle.constData());
}

// The connection's socket, or -1.
int pgSocket(const QString &connection)
{
    void *conn = pgHandle(connection);
    return conn && LibPq::get().socket ? LibPq::get().socket(conn) : -1;
}

// What the database server says besides its answers (NOTICE, WARNING): each text once to the
// log, rather than libpq's own print of every one to stderr.
void onNotice(void *, const char *message)
{
    static std::mutex lock;
    static QSet<QString> said;
    const QString text = QString::fromUtf8(message).trimmed();
    {
        const std::lock_guard hold(lock);
        if (said.contains(text) || said.size() >= 1000)
            return;
        said.insert(text);
    }
    qInfo().noquote() << "database says (said once):" << text;
}

// Cuts the connections whose statements outlast their deadline. libpq waits on its socket for as
// long as the link is silent: TCP keep-alives and tcp_user_timeout end a link whose peer is gone,
// statement_timeout a statement the server runs too long, but a peer that takes the bytes and
// answers nothing (a stuck proxy or switch, a server that lost its disk) is only ended here. The
// socket is shut down, not closed: libpq's wait ends as on a dropped link, and its descriptor stays
// its own. The watch holds a duplicate of it, so that a socket libpq closes meanwhile is never
// mistaken for another one that got its number.
class Watchdog {
public:
    static Watchdog &get()
    {
        static Watchdog w;
        return w;
    }
    void arm(const std::string &connection, int fd, qint64 deadline)
    {
        struct stat given {};
        if (::fstat(fd, &given) != 0)
            return;
        const std::lock_guard hold(m_lock);
        if (auto it = m_armed.find(connection); it != m_armed.end()) {
            struct stat held {};
            if (::fstat(it->second.fd, &held) == 0 && held.st_dev == given.st_dev && held.st_ino == given.st_ino) {
                // The same socket under a new deadline: one that was cut stays cut.
                it->second.deadline = deadline;
                if (m_waitingUntil < 0 || deadline < m_waitingUntil)
                    m_wake.notify_one();
                return;
            }
            ::close(it->second.fd);
            m_armed.erase(it);
        }
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0)
            return;
        m_armed[connection] = {own, deadline, false};
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        // Deadlines mostly come later than the one waited for: no need to wake the watch then.
        if (m_waitingUntil < 0 || deadline < m_waitingUntil)
            m_wake.notify_one();
    }
    void disarm(const std::string &connection)
    {
        const std::lock_guard hold(m_lock);
        if (auto it = m_armed.find(connection); it != m_armed.end()) {
            ::close(it->second.fd);
            m_armed.erase(it);
        }
    }
    // Whether the connection's statements were cut since it was armed.
    bool wasCut(const std::string &connection)
    {
        const std::lock_guard hold(m_lock);
        const auto it = m_armed.find(connection);
        return it != m_armed.end() && it->second.cut;
    }
    ~Watchdog()
    {
        {
            const std::lock_guard hold(m_lock);
            m_stop = true;
            m_wake.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
        for (const auto &[name, armed] : m_armed)
            ::close(armed.fd);
    }

private:
    // Made after the log's state, so that it goes first.
    Watchdog() { (void)reach(); }
    struct Armed {
        int fd = -1;
        qint64 deadline = 0;
        bool cut = false;
    };
    void run()
    {
        std::unique_lock hold(m_lock);
        while (!m_stop) {
            const qint64 now = steadyMs();
            qint64 next = -1;
            int cut = 0;
            for (auto &[name, armed] : m_armed) {
                if (armed.cut)
                    continue;
                if (armed.deadline <= now) {
                    ::shutdown(armed.fd, SHUT_RDWR);
                    armed.cut = true;
                    ++cut;
                } else if (next < 0 || armed.deadline < next) {
                    next = armed.deadline;
                }
            }
            if (cut > 0) {
                hold.unlock();
                sayUnreachable(noAnswer(), now);
                hold.lock();
                continue;
            }
            m_waitingUntil = next;
            if (next < 0)
                m_wake.wait(hold);
            else
                m_wake.wait_for(hold, std::chrono::milliseconds(next - now));
        }
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::unordered_map<std::string, Armed> m_armed;
    std::thread m_thread;
    qint64 m_waitingUntil = -1;  // the deadline the watch sleeps until, -1: until woken
    bool m_stop = false;
};

// A database away fails every statement of every request: one line per ten seconds says so,
// with how many more there were, instead of a line each.
void logUnavailable(const QString &text)
{
    static std::mutex lock;
    static qint64 lastLogged = -1;
    static quint64 quiet = 0;
    const std::lock_guard hold(lock);
    const qint64 t = steadyMs();
    if (lastLogged >= 0 && t - lastLogged < 10000) {
        ++quiet;
        return;
    }
    if (quiet > 0)
        qWarning().noquote() << "database unavailable:" << text << QStringLiteral("(and %1 more such failures in the last seconds)").arg(quiet);
    else
        qWarning().noquote() << "database unavailable:" << text;
    lastLogged = t;
    quiet = 0;
}

void noteFailure(const QString &connection, const QSqlError &e, const QSqlDriver *driver, const char *what = "SQL failed:")
{
    const bool postgres = isPostgres(driver);
    // Cut for want of an answer: the watch has said why, whatever libpq made of it.
    const bool cut = postgres && Watchdog::get().wasCut(connection.toStdString());
    if (!cut && !isUnavailable(e, postgres)) {
        qWarning().noquote() << what << plainWhy(e, postgres);
        return;
    }
    ++s_unavailable;
    if (postgres)
        s_lost.insert(connection.toStdString());
    if (!cut)
        logUnavailable(plainWhy(e, postgres));
}

// Room for `more` bytes, doubling: a list is copied about once in all as it grows.
void grow(QByteArray *out, qsizetype more)
{
    if (out->capacity() - out->size() < more)
        out->reserve(std::max<qsizetype>(2 * out->capacity(), out->size() + more));
}

// The "userId" and "accountName" keys of each member as JSON text, made once per member of a list.
class MemberKeys {
public:
    const QByteArray &of(QByteArrayView userId, QByteArrayView name)
    {
        // Rows of one member mostly come together.
        if (m_last && m_lastId == userId)
            return *m_last;
        auto it = m_keys.find(QByteArray::fromRawData(userId.data(), userId.size()));
        if (it == m_keys.end()) {
            const QByteArray pair =
                QJsonDocument(QJsonObject{{QStringLiteral("userId"), QString::fromUtf8(userId)}, {QStringLiteral("accountName"), QString::fromUtf8(name)}})
                    .toJson(QJsonDocument::Compact);
            it = m_keys.insert(userId.toByteArray(), pair.mid(1, pair.size() - 2));
        }
        m_lastId = it.key();
        m_last = &it.value();
        return *m_last;
    }

private:
    QHash<QByteArray, QByteArray> m_keys;
    QByteArray m_lastId;
    const QByteArray *m_last = nullptr;
};

// Lists read through SQLite's own functions, from the library Qt's driver loaded, on the driver's
// connection: each row's bytes straight from SQLite, with no value, string or copy made per cell.
// Declared here rather than from sqlite3.h: the server needs no SQLite headers to build.
struct sqlite3;
struct sqlite3_stmt;
constexpr int kSqliteOk = 0, kSqliteRow = 100, kSqliteDone = 101, kSqliteNull = 5;

struct SqliteApi {
    int (*prepare)(sqlite3 *, const char *, int, sqlite3_stmt **, const char **) = nullptr;
    int (*bindText)(sqlite3_stmt *, int, const char *, int, void (*)(void *)) = nullptr;
    int (*step)(sqlite3_stmt *) = nullptr;
    const void *(*blob)(sqlite3_stmt *, int) = nullptr;
    int (*bytes)(sqlite3_stmt *, int) = nullptr;
    int (*type)(sqlite3_stmt *, int) = nullptr;
    int (*finalize)(sqlite3_stmt *) = nullptr;

    static const SqliteApi *get()
    {
        static const SqliteApi api = [] {
            SqliteApi a;
            // Looked up from Qt's SQLite plugin, which finds them where the plugin itself does:
            // another copy of SQLite must never touch the driver's connection.
            std::string plugin;
            ::dl_iterate_phdr(
                [](dl_phdr_info *info, size_t, void *found) {
                    const char *name = info->dlpi_name ? info->dlpi_name : "";
                    if (!std::strstr(name, "libqsqlite"))
                        return 0;
                    *static_cast<std::string *>(found) = name;
                    return 1;
                },
                &plugin);
            void *lib = plugin.empty() ? nullptr : ::dlopen(plugin.c_str(), RTLD_LAZY | RTLD_NOLOAD);
            if (!lib)
                return a;
            auto find = [lib](auto &f, const char *name) { f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(::dlsym(lib, name)); };
            find(a.prepare, "sqlite3_prepare_v2");
            find(a.bindText, "sqlite3_bind_text");
            find(a.step, "sqlite3_step");
            find(a.blob, "sqlite3_column_blob");
            find(a.bytes, "sqlite3_column_bytes");
            find(a.type, "sqlite3_column_type");
            find(a.finalize, "sqlite3_finalize");
            return a;
        }();
        return api.prepare && api.bindText && api.step && api.blob && api.bytes && api.type && api.finalize ? &api : nullptr;
    }
};

class SqliteRow {
public:
    SqliteRow(const SqliteApi *api, sqlite3_stmt *statement) : m_api(api), m_statement(statement) {}
    // Good until the next row. A text column gives its UTF-8 bytes.
    QByteArrayView bytes(int column) const
    {
        const char *data = static_cast<const char *>(m_api->blob(m_statement, column));
        return QByteArrayView(data, data ? m_api->bytes(m_statement, column) : 0);
    }
    bool isNull(int column) const { return m_api->type(m_statement, column) == kSqliteNull; }

private:
    const SqliteApi *m_api;
    sqlite3_stmt *m_statement;
};

// Runs `sql` with its one value on the connection's SQLite handle, each row to `row`. Empty when
// this way is not open (another driver, another library); false when it failed, which the caller
// then runs again through Qt for the failure's handling.
std::optional<bool> sqliteRows(const QString &connection, const char *sql, const QString &value,
                               const std::function<void(const SqliteRow &)> &row)
{
    const SqliteApi *api = SqliteApi::get();
    if (!api)
        return std::nullopt;
    const QSqlDatabase db = QSqlDatabase::database(connection, false);
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return std::nullopt;
    sqlite3 *connectionHandle = *static_cast<sqlite3 *const *>(handle.constData());
    if (!connectionHandle)
        return std::nullopt;
    sqlite3_stmt *statement = nullptr;
    if (api->prepare(connectionHandle, sql, -1, &statement, nullptr) != kSqliteOk || !statement) {
        api->finalize(statement);
        return false;
    }
    const QByteArray text = value.toUtf8();
    int rc = api->bindText(statement, 1, text.constData(), int(text.size()), nullptr /* static: outlives the statement */);
    if (rc == kSqliteOk) {
        const SqliteRow current(api, statement);
        while ((rc = api->step(statement)) == kSqliteRow)
            row(current);
    }
    api->finalize(statement);
    return rc == kSqliteDone;
}

// One prepared statement with its values bound in order.
// Statements prepared once per connection and kept: preparing costs more than running most of
// them. Node-based, so a reference stays good while others are added.
// Per thread, as connections are.
thread_local std::unordered_map<std::string, std::unordered_map<std::string, QSqlQuery>> s_prepared;

QSqlQuery *prepared(const QString &connection, const char *sql, QSqlError *why = nullptr)
{
    auto &byText = s_prepared[connection.toStdString()];
    const auto found = byText.find(sql);
    if (found != byText.end())
        return &found->second;
    QSqlQuery q(QSqlDatabase::database(connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(QString::fromUtf8(sql))) {
        noteFailure(connection, q.lastError(), q.driver(), "SQL prepare failed:");
        if (why)
            *why = q.lastError();
        return nullptr;
    }
    return &byText.emplace(sql, q).first->second;
}

void forgetPrepared(const QString &connection)
{
    s_prepared.erase(connection.toStdString());
}

class Statement {
public:
    Statement(const QString &connection, const char *sql, std::initializer_list<QVariant> values = {})
        : m_own(prepared(connection, sql, &m_prepareError) ? std::nullopt
                                                            : std::make_optional<QSqlQuery>(QSqlDatabase::database(connection, false))),
          q(m_own ? *m_own : *prepared(connection, sql))
    {
        if (m_own)
            return;
        for (const QVariant &v : values)
            q.addBindValue(v);
        ok = q.exec();
        if (!ok && !isConstraint())
            noteFailure(connection, q.lastError(), q.driver());
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    // A kept statement lets go of its rows, and with them its read of the database.
    ~Statement() { q.finish(); }
    // A UNIQUE or other constraint refused the change.
    bool isConstraint() const
    {
        const QString code = q.lastError().nativeErrorCode();
        // PostgreSQL names its errors by SQLSTATE: class 23 is "integrity constraint violation".
        if (isPostgres(q.driver()))
            return code.startsWith(QLatin1String("23"));
        return code.toInt() % 256 == 19 /* SQLITE_CONSTRAINT */;
    }
    // Why it failed, whether in its preparing or its running.
    QSqlError error() const { return m_own ? m_prepareError : q.lastError(); }

private:
    QSqlError m_prepareError;  // declared first: the members below are made with its help
    std::optional<QSqlQuery> m_own;  // only when the statement could not be prepared

public:
    QSqlQuery &q;
    bool ok = false;
};

// A transaction rolled back unless committed. On SQLite it is begun IMMEDIATE: the write lock is
// waited for (within the busy timeout) at the start, instead of a reader turned writer failing at
// once when another holds it; and BEGIN and COMMIT run as statements, which keep SQLite's error
// code where the driver's own calls lose it, so that a busy or full database reads as away.
class Transaction {
public:
    explicit Transaction(const QString &connection)
        : db(QSqlDatabase::database(connection, false)), m_sqlite(db.driver() && !isPostgres(db.driver())),
          m_nested(m_sqlite && s_grouped.count(connection.toStdString()) > 0)
    {
        if (m_nested) {
            // Inside a group's transaction, which holds the lock already: its own part of it.
            open = run("SAVEPOINT tx");
            return;
        }
        if (m_sqlite) {
            open = run("BEGIN IMMEDIATE");
            return;
        }
        // A connection closed under a failed reopening has no transaction to begin, and the
        // driver's complaint would repeat for every call of an outage: the database away, said so.
        if (!db.isOpen()) {
            error = QSqlError(QString(), QStringLiteral("no connection to the server"), QSqlError::ConnectionError);
            noteFailure(connection, error, db.driver());
            return;
        }
        open = db.transaction();
        if (!open) {
            error = db.lastError();
            noteFailure(connection, error, db.driver());
        }
    }
    ~Transaction()
    {
        if (!open)
            return;
        if (m_nested) {
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK TO tx"));
            QSqlQuery(db).exec(QStringLiteral("RELEASE tx"));
        } else if (m_sqlite)
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        else if (db.isOpen())
            db.rollback();  // a closed connection's transaction the database server rolled back itself
    }
    bool commit()
    {
        if (!open)
            return false;
        if (m_sqlite) {
            // A failed COMMIT may leave the transaction open (busy): it is still rolled back.
            if (!run(m_nested ? "RELEASE tx" : "COMMIT"))
                return false;
            open = false;
            return true;
        }
        open = false;
        if (db.commit())
            return true;
        error = db.lastError();
        noteFailure(db.connectionName(), error, db.driver());
        return false;
    }
    QSqlDatabase db;
    bool open = false;
    QSqlError error;  // why it did not begin or commit

private:
    bool run(const char *sql)
    {
        QSqlQuery q(db);
        if (q.exec(QString::fromLatin1(sql)))
            return true;
        error = q.lastError();
        noteFailure(db.connectionName(), error, db.driver());
        return false;
    }
    bool m_sqlite;
    bool m_nested;
};

// A JSON array of the rows of `sql` with its one value, written into `out`: on SQLite through the
// connection's own handle, with no copy of each row into Qt's values; elsewhere, or where that way
// fails midway, through Qt, which tells a database away from the rest. `fromSqlite` and `fromQt`
// each write one row's element; the commas between them are written here. False, with `out` as it
// was, when the rows could not be read.
template <typename FromSqlite, typename FromQt>
bool appendJsonArray(const QString &connection, bool postgres, const char *sql, const QString &value, QByteArray *out,
                     FromSqlite fromSqlite, FromQt fromQt)
{
    const qsizetype start = out->size();
    *out += '[';
    bool first = true;
    auto comma = [&] {
        if (!std::exchange(first, false))
            *out += ',';
    };
    if (!postgres) {
        if (const std::optional<bool> done = sqliteRows(connection, sql, value, [&](const SqliteRow &row) {
                comma();
                fromSqlite(row);
            })) {
            if (*done) {
                *out += ']';
                return true;
            }
            out->truncate(start + 1);
            first = true;
        }
    }
    // Forward only (as every kept statement): rows are not cached, each goes into the reply.
    Statement s(connection, sql, {value});
    if (!s.ok) {
        out->truncate(start);
        return false;
    }
    while (s.q.next()) {
        comma();
        fromQt(s.q);
    }
    *out += ']';
    return true;
}

// The connection this thread is opening, with its deadline: libpq makes its socket inside Qt's
// open(), which logs in and runs statements of its own before it gives the connection back.
struct Opening {
    const QString *connection = nullptr;
    qint64 deadline = 0;
};
thread_local Opening t_opening;
// Whether this thread is closing a connection: what Qt's driver says meanwhile is no news.
thread_local bool t_closing = false;

} // namespace

// libpq's connect(2), seen on its way: a socket a store of this thread is opening is under watch
// from its first byte, so that a link that lets the login through and then goes silent cuts the
// login's own statements as it cuts any other. Everything else passes through untouched.
// libpq, loaded by Qt's driver, reaches it only by the symbol `connect` (exported for that in
// CMakeLists.txt): the symbol keeps the system's name, and in the code it has one of its own,
// which no reader or tool takes for QObject::connect.
extern "C" __attribute__((visibility("default"))) int watchedSocketConnect(int fd, const struct sockaddr *address,
                                                                           socklen_t size) __asm__("connect");
extern "C" int watchedSocketConnect(int fd, const struct sockaddr *address, socklen_t size)
{
    using Connect = int (*)(int, const struct sockaddr *, socklen_t);
    static const auto real = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
    if (t_opening.connection && t_opening.deadline > 0)
        Watchdog::get().arm(t_opening.connection->toStdString(), fd, t_opening.deadline);
    return real(fd, address, size);
}

Store::Store(QString connection, StoreLocation where, bool reader)
    : m_connection(std::move(connection)), m_where(std::move(where)), m_postgres(m_where.postgres()), m_reader(reader)
{
}

quint64 Store::unavailableCount()
{
    return s_unavailable;
}

bool Store::opening()
{
    return t_opening.connection != nullptr || t_closing;
}

void Store::holdThreadTables()
{
    (void)s_prepared.size();
    (void)s_lost.size();
    (void)s_grouped.size();
}

bool Store::beginGroup()
{
    if (m_postgres || !Statement(m_connection, "BEGIN IMMEDIATE").ok)
        return false;
    s_grouped.insert(m_connection.toStdString());
    return true;
}

bool Store::commitGroup()
{
    const bool ok = Statement(m_connection, "COMMIT").ok;
    if (!ok)
        QSqlQuery(QSqlDatabase::database(m_connection, false)).exec(QStringLiteral("ROLLBACK"));
    s_grouped.erase(m_connection.toStdString());
    return ok;
}

void Store::rollbackGroup()
{
    // The transaction may be gone already (SQLite rolls back by itself on a full disk or an I/O
    // error): a ROLLBACK then fails, which changes nothing.
    QSqlQuery(QSqlDatabase::database(m_connection, false)).exec(QStringLiteral("ROLLBACK"));
    s_grouped.erase(m_connection.toStdString());
}

bool Store::beginPart()
{
    return Statement(m_connection, "SAVEPOINT part").ok;
}

bool Store::endPart(bool keep)
{
    // A savepoint that is gone means the whole transaction went with it.
    if (!keep && !Statement(m_connection, "ROLLBACK TO part").ok)
        return false;
    return Statement(m_connection, "RELEASE part").ok;
}

Store::~Store()
{
    unwatch();
    if (m_postgres) {
        // Closed before its kept statements are let go: Qt's driver frees each with a statement of
        // its own, one round trip apiece, which a silent database server would hold for as long as
        // it lasts. The session's end frees them all at once.
        t_closing = true;
        QSqlDatabase::database(m_connection, false).close();
        forgetPrepared(m_connection);
        t_closing = false;
    } else {
        forgetPrepared(m_connection);
        QSqlDatabase::database(m_connection, false).close();
    }
    s_lost.erase(m_connection.toStdString());
    s_grouped.erase(m_connection.toStdString());
    QSqlDatabase::removeDatabase(m_connection);
}

StoreLocation StoreLocation::fromUrl(const QString &text, QString *error)
{
    StoreLocation where;
    const QUrl url(text, QUrl::StrictMode);
    error->clear();
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres")) ||
        url.host().isEmpty() || url.userName().isEmpty() || url.path().size() < 2 || url.hasQuery() || url.hasFragment()) {
        *error = QStringLiteral("--database wants postgresql://USER@HOST:PORT/DATABASE");
        return where;
    }
    if (!url.password().isEmpty()) {
        *error = QStringLiteral("no password in --database: give it in PGPASSWORD or a file named by --database-password-file");
        return where;
    }
    where.host = url.host();
    where.port = url.port(5432);
    where.user = url.userName();
    where.database = url.path().mid(1);
    return where;
}

std::unique_ptr<Store> Store::open(const StoreLocation &where, QString *error, bool reader, bool waitForDatabase, bool anyReason,
                                   qint64 deadline)
{
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("zelk-store-%1").arg(++counter);
    std::unique_ptr<Store> store(new Store(name, where, reader));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(where.postgres() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
        if (!db.isValid()) {
            *error = where.postgres() ? QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed") : db.lastError().text();
            return nullptr;
        }
        if (where.postgres()) {
            db.setHostName(where.host);
            db.setPort(where.port);
            db.setUserName(where.user);
            db.setPassword(where.password);
            db.setDatabaseName(where.database);
            // Its options, its wait among them, are set as each attempt begins (openConnection()).
        } else {
            db.setDatabaseName(where.file);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        }
    }
    store->m_deadline = store->m_postgres ? deadline : 0;
    store->m_lastAttempt = steadyMs();
    if (!store->timeToConnect(store->m_lastAttempt)) {
        // Its time went by before it could begin: tried at its next call.
        store->m_lastAttempt = -1000;
        *error = store->m_lastWhy = QLatin1String(kNoTime);
        if (waitForDatabase)
            return store;
        return nullptr;
    }
    if (store->openConnection(error))
        return store;
    // What passes is waited for (a server not up yet, busy, or out of reach for now); a refused
    // password, a missing database or a schema of a later server are the operator's to mend.
    if (waitForDatabase && where.postgres() && !store->m_connected && store->m_lastWhy == *error && (anyReason || passes(*error))) {
        sayUnreachable(*error, store->m_lastAttempt);
        return store;
    }
    return nullptr;
}

bool Store::openConnection(QString *error)
{
    m_connected = false;
    forgetPrepared(m_connection);
    s_lost.erase(m_connection.toStdString());
    // The old socket is libpq's to close now: no longer watched.
    unwatch();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (db.isOpen())
        db.close();
    // PostgreSQL: the login and the driver's own first statements under the watch too, against
    // the call's deadline or, with none, the bound of any call.
    const qint64 deadline = m_postgres ? (m_deadline > 0 ? m_deadline : steadyMs() + kWaitMs) : 0;
    if (m_postgres)
        db.setConnectOptions(pgOptions(deadline - steadyMs()));
    t_opening = {&m_connection, deadline};
    const bool opened = db.open();
    t_opening = {};
    if (!opened || cutShort()) {
        *error = m_lastWhy = cutShort() ? noAnswer() : plainWhy(db.lastError(), m_postgres, m_where.file);
        unwatch();
        db.close();
        return false;
    }
    m_lastWhy.clear();
    if (m_postgres) {
        if (void *conn = pgHandle(m_connection); conn && LibPq::get().setNoticeProcessor)
            LibPq::get().setNoticeProcessor(conn, onNotice, nullptr);
        // Its first statements below under the same watch; with no deadline of the caller's, taken
        // off once they are done.
        if (const int fd = pgSocket(m_connection); fd >= 0)
            Watchdog::get().arm(m_connection.toStdString(), fd, deadline);
    }
    const bool ready = firstStatements(error);
    if (m_postgres && (!ready || cutShort())) {
        if (cutShort())
            *error = noAnswer();
        m_lastWhy = *error;
        unwatch();
        db.close();
        return false;
    }
    if (m_postgres && m_deadline == 0)
        unwatch();
    m_connected = ready;
    return ready;
}

bool Store::firstStatements(QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (m_reader) {
        // The writer made the schema and the WAL mode; a reader must not change them.
        static constexpr const char *kSqlite[] = {"PRAGMA foreign_keys=ON", "PRAGMA query_only=ON"};
        static constexpr const char *kPostgres[] = {"SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"};
        const QList<const char *> pragmas = m_postgres ? QList<const char *>(std::begin(kPostgres), std::end(kPostgres))
                                                       : QList<const char *>(std::begin(kSqlite), std::end(kSqlite));
        for (const char *pragma : pragmas) {
            // Run, not prepared: PostgreSQL prepares no SET.
            QSqlQuery q(db);
            if (!q.exec(QString::fromUtf8(pragma))) {
                *error = plainWhy(q.lastError(), m_postgres, m_where.file);
                return false;
            }
        }
        return true;
    }
    if (!m_postgres) {
        // WAL: readers never wait for the writer. NORMAL sync keeps every commit through a crash
        // of the server; a power cut may lose the latest few, never the file.
        for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
                                   // 16 MiB of pages kept: lists read from memory, not through the system on each call.
                                   "PRAGMA cache_size=-16384"}) {
            Statement s(m_connection, pragma);
            if (!s.ok) {
                *error = plainWhy(s.error(), false, m_where.file);
                return false;
            }
        }
    }
    return migrate(error);
}

bool Store::cutShort() const
{
    return m_postgres && Watchdog::get().wasCut(m_connection.toStdString());
}

bool Store::ready()
{
    if (m_connected && s_lost.count(m_connection.toStdString()) == 0) {
        if (!m_postgres || !hungUp())
            return true;
        // Ended by the server while idle (a restart of the database): opened again now, before a
        // statement fails on it, rather than after the call has been answered "try again later".
        return reopenLost();
    }
    const qint64 t = steadyMs();
    if (t - m_lastAttempt < 1000 || !timeToConnect(t))
        return false;
    m_lastAttempt = t;
    QString why;
    if (openConnection(&why)) {
        sayReached();
        return true;
    }
    // Every connection of the process tries each second: the log has one line per reason.
    sayUnreachable(why, t);
    return false;
}

bool Store::reopenLost()
{
    const qint64 t = steadyMs();
    if (!m_postgres || !m_connected || !timeToConnect(t))
        return false;
    m_lastAttempt = t;
    QString why;
    if (openConnection(&why)) {
        // Every connection of every thread finds it so after a restart of the database: one line
        // for them all.
        static std::atomic<qint64> saidAt{-1};
        qint64 last = saidAt.load();
        if ((last < 0 || t - last >= 10000) && saidAt.compare_exchange_strong(last, t))
            qInfo().noquote() << "database connections closed by the database server: opened again";
        sayReached();
        return true;
    }
    sayUnreachable(why, t);
    return false;
}

qint64 Store::steadyNow()
{
    return steadyMs();
}

void Store::setDeadline(qint64 deadline)
{
    if (!m_postgres)
        return;
    m_deadline = deadline;
    if (deadline > 0 && m_connected)
        watch();
    else
        unwatch();
}

bool Store::timeToConnect(qint64 now) const
{
    return m_deadline == 0 || m_deadline - now >= kConnectMs;
}

void Store::watch()
{
    const int fd = m_deadline > 0 ? pgSocket(m_connection) : -1;
    if (fd >= 0)
        Watchdog::get().arm(m_connection.toStdString(), fd, m_deadline);
}

void Store::unwatch()
{
    if (m_postgres)
        Watchdog::get().disarm(m_connection.toStdString());
}

bool Store::reopenIfLost()
{
    return s_lost.count(m_connection.toStdString()) > 0 && reopenLost();
}

bool Store::hungUp() const
{
    // libpq's own socket, found through the driver's handle; libpq is loaded with Qt's driver.
    const void *conn = pgHandle(m_connection);
    if (!conn || !LibPq::get().socket)
        return false;
    const int fd = LibPq::get().socket(conn);
    if (fd < 0)
        return true;
    // Between statements the server sends nothing unless it ends the session (its last message,
    // then the close).
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool Store::migrate(QString *error)
{
    auto run = [&](const QString &sql) {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        if (q.exec(sql))
            return true;
        *error = plainWhy(q.lastError(), m_postgres, m_where.file);
        return false;
    };
    // One process at a time: servers started together on one database would race to create the
    // same tables. PostgreSQL changes its schema inside a transaction; SQLite's write lock is taken
    // by the first statement.
    Transaction t(m_connection);
    if (!t.open) {
        *error = plainWhy(t.error, m_postgres, m_where.file);
        return false;
    }
    // Another process may be changing the schema: its time, not a call's.
    if (m_postgres && !run(QStringLiteral("SET LOCAL statement_timeout = '60s'")))
        return false;
    if (m_postgres && !run(QStringLiteral("SELECT pg_advisory_xact_lock(7336151)")))
        return false;
    if (!run(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return false;
    int version = 0;
    {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.next()) {
            *error = plainWhy(q.lastError(), m_postgres, m_where.file);
            return false;
        }
        version = q.value(0).toInt();
    }
    if (version > kSchemaVersion) {
        *error = QStringLiteral("the database has schema version %1, newer than this zelk-server knows (%2): run a newer zelk-server")
                     .arg(version)
                     .arg(kSchemaVersion);
        return false;
    }
    if (version < kSchemaVersion) {
        // Versions 0 and 1: SQLite files from before the version table, whose offloads may lack
        // the shared form (kept NULL there and served the slow way).
        if (!m_postgres) {
            QSqlQuery cols(QSqlDatabase::database(m_connection, false));
            if (cols.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'offloads'")) && cols.next() &&
                cols.exec(QStringLiteral("SELECT 1 FROM pragma_table_info('offloads') WHERE name = 'shared_body'")) && !cols.next() &&
                !run(QStringLiteral("ALTER TABLE offloads ADD COLUMN shared_body BLOB")))
                return false;
        }
        for (const char *sql : kSchema) {
            if (!run(dialect(sql, m_postgres)))
                return false;
        }
        if (!run(QStringLiteral("DELETE FROM schema_version")) ||
            !run(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(kSchemaVersion)))
            return false;
    }
    // A write now, so that a database that cannot be written is found at start, not by 500s later.
    if (!m_postgres && !run(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion)))
        return false;
    if (!t.commit()) {
        *error = plainWhy(t.error, m_postgres, m_where.file);
        return false;
    }
    return true;
}

Store::Outcome Store::addUser(const StoredUser &user, const QString &emailKey)
{
    Statement s(m_connection,
                "INSERT INTO users (id, email, email_key, name, pw_salt, pw_hash, pw_rounds) VALUES (?, ?, ?, ?, ?, ?, ?)",
                {user.account.id, user.account.email, emailKey, user.account.name, user.password.salt, user.password.hash,
                 user.password.rounds});
    return s.ok ? Outcome::done : s.isConstraint() ? Outcome::taken : Outcome::failed;
}

std::optional<StoredUser> Store::userByEmailKey(const QString &emailKey)
{
    Statement s(m_connection, "SELECT id, email, name, pw_salt, pw_hash, pw_rounds FROM users WHERE email_key = ?", {emailKey});
    if (!s.ok || !s.q.next())
        return std::nullopt;
    StoredUser u;
    u.account = {s.q.value(0).toString(), s.q.value(1).toString(), s.q.value(2).toString()};
    u.password = {s.q.value(3).toByteArray(), s.q.value(4).toByteArray(), s.q.value(5).toInt()};
    return u;
}

bool Store::addSession(const QByteArray &tokenHash, const QString &userId, qint64 expiresAt)
{
    return Statement(m_connection, "INSERT INTO sessions (token_hash, user_id, expires_at) VALUES (?, ?, ?)",
                     {tokenHash, userId, expiresAt})
        .ok;
}

std::optional<Account> Store::sessionUser(const QByteArray &tokenHash, qint64 now)
{
    Statement s(m_connection,
                "SELECT u.id, u.email, u.name FROM sessions s JOIN users u ON u.id = s.user_id"
                " WHERE s.token_hash = ? AND s.expires_at > ?",
                {tokenHash, now});
    if (!s.ok || !s.q.next())
        return std::nullopt;
    return Account{s.q.value(0).toString(), s.q.value(1).toString(), s.q.value(2).toString()};
}

void Store::removeSession(const QByteArray &tokenHash)
{
    Statement(m_connection, "DELETE FROM sessions WHERE token_hash = ?", {tokenHash});
}

bool Store::putCode(const QString &emailKey, const QByteArray &codeHash, qint64 expiresAt)
{
    return Statement(m_connection,
                     "INSERT INTO email_codes (email_key, code_hash, expires_at, attempts) VALUES (?, ?, ?, 0)"
                     " ON CONFLICT (email_key) DO UPDATE SET code_hash = excluded.code_hash,"
                     " expires_at = excluded.expires_at, attempts = 0",
                     {emailKey, codeHash, expiresAt})
        .ok;
}

bool Store::takeCode(const QString &emailKey, const QByteArray &codeHash, qint64 now)
{
    Statement s(m_connection, "SELECT code_hash, expires_at, attempts FROM email_codes WHERE email_key = ?", {emailKey});
    if (!s.ok || !s.q.next())
        return false;
    const bool live = s.q.value(1).toLongLong() > now && s.q.value(2).toInt() < kCodeAttempts;
    if (live && Secrets::sameBytes(s.q.value(0).toByteArray(), codeHash)) {
        // Taken once: another process may be taking the same code, or counting it wrong, now.
        Statement take(m_connection, "DELETE FROM email_codes WHERE email_key = ? AND code_hash = ? AND attempts < ? AND expires_at > ?",
                       {emailKey, codeHash, kCodeAttempts, now});
        return take.ok && take.q.numRowsAffected() == 1;
    }
    Statement(m_connection, "UPDATE email_codes SET attempts = attempts + 1 WHERE email_key = ?", {emailKey});
    return false;
}

Store::Counter Store::counter(const QString &key, qint64 now)
{
    Statement s(m_connection, "SELECT count, window_end, locked_until FROM counters WHERE key = ?", {key});
    if (!s.ok || !s.q.next())
        return {};
    Counter c;
    c.count = s.q.value(1).toLongLong() > now ? s.q.value(0).toInt() : 0;
    c.lockedUntil = s.q.value(2).toLongLong();
    return c;
}

int Store::countHit(const QString &key, qint64 now, qint64 windowMs)
{
    // A window that has passed starts again with this hit.
    Statement s(m_connection,
                "INSERT INTO counters (key, count, window_end) VALUES (?, 1, ?)"
                " ON CONFLICT (key) DO UPDATE SET"
                " count = CASE WHEN counters.window_end > ? THEN counters.count + 1 ELSE 1 END,"
                " window_end = CASE WHEN counters.window_end > ? THEN counters.window_end ELSE excluded.window_end END"
                " RETURNING count",
                {key, now + windowMs, now, now});
    if (!s.ok || !s.q.next())
        return -1;
    return s.q.value(0).toInt();
}

void Store::lockCounter(const QString &key, qint64 until)
{
    Statement(m_connection,
              m_postgres ? "UPDATE counters SET locked_until = ?, window_end = GREATEST(window_end, ?) WHERE key = ?"
                         : "UPDATE counters SET locked_until = ?, window_end = MAX(window_end, ?) WHERE key = ?",
              {until, until, key});
}

void Store::clearCounter(const QString &key)
{
    Statement(m_connection, "DELETE FROM counters WHERE key = ?", {key});
}

void Store::sweep(qint64 now)
{
    Statement(m_connection, "DELETE FROM sessions WHERE expires_at <= ?", {now});
    Statement(m_connection, "DELETE FROM email_codes WHERE expires_at <= ?", {now});
    Statement(m_connection, "DELETE FROM counters WHERE window_end <= ? AND locked_until <= ?", {now, now});
}

qint64 Store::rowCount(const char *table)
{
    const QByteArray sql = QByteArray("SELECT COUNT(*) FROM ") + table;
    Statement s(m_connection, sql.constData());
    return s.ok && s.q.next() ? s.q.value(0).toLongLong() : -1;
}

void Store::setCacheKiB(int kib)
{
    if (m_postgres)
        return;
    const QByteArray sql = "PRAGMA cache_size=-" + QByteArray::number(kib);
    Statement(m_connection, sql.constData());
}

void Store::checkpointPassive()
{
    if (!m_postgres)
        Statement(m_connection, "PRAGMA wal_checkpoint(PASSIVE)");
}

void Store::setAutoCheckpoint(int pages)
{
    if (m_postgres)
        return;
    const QByteArray sql = "PRAGMA wal_autocheckpoint=" + QByteArray::number(pages);
    Statement(m_connection, sql.constData());
}

void Store::checkpoint()
{
    if (!m_postgres)
        Statement(m_connection, "PRAGMA wal_checkpoint(TRUNCATE)");
}

namespace {

// The upsert of n summaries in one statement, in the dialect's words: rows keep their order (the
// first insertion fixes a record's place in the list; later uploads replace its content), a
// record id another account stored is left out, and the ids stored come back.
QByteArray upsertSql(qsizetype n, bool postgres)
{
    QByteArray sql = "WITH v (n, r, p, b, s) AS (VALUES ";
    const char *row = postgres ? "(CAST(? AS INTEGER), CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS BYTEA), CAST(? AS BYTEA))"
                               : "(?, ?, ?, ?, ?)";
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0)
            sql += ", ";
        sql += row;
    }
    sql += ") INSERT INTO offloads (user_id, record_id, project_id, body, shared_body)";
    sql += postgres ? " SELECT CAST(? AS TEXT), v.r, v.p, v.b, v.s FROM v" : " SELECT ?, v.r, v.p, v.b, v.s FROM v";
    sql += " WHERE NOT EXISTS (SELECT 1 FROM offloads o WHERE o.record_id = v.r AND o.user_id <> ?) ORDER BY v.n"
           " ON CONFLICT (user_id, record_id) DO UPDATE SET"
           " project_id = excluded.project_id, body = excluded.body, shared_body = excluded.shared_body"
           " RETURNING record_id";
    return sql;
}

} // namespace

bool Store::upsertOffloads(const QString &userId, const QList<OffloadRow> &rows, qsizetype *saved)
{
    if (saved)
        *saved = 0;
    if (rows.isEmpty())
        return true;
    // One row per record id: a later copy of an id in one upload replaces the earlier one's
    // content and keeps its place, as two uploads one after the other would.
    QList<const OffloadRow *> unique;
    QHash<QString, qsizetype> place;
    QHash<QString, int> copies;
    unique.reserve(rows.size());
    for (const OffloadRow &row : rows) {
        ++copies[row.recordId];
        const auto at = place.constFind(row.recordId);
        if (at == place.cend()) {
            place.insert(row.recordId, unique.size());
            unique.append(&row);
        } else {
            unique[*at] = &row;
        }
    }
    Transaction t(m_connection);
    // Not begun (busy, full): no statement runs outside it, nor waits for the lock a second time.
    if (!t.open)
        return false;
    if (m_postgres) {
        // Two accounts storing one record id through two connections would both find it free:
        // claims of an id take turns, in one order so that two uploads never wait on each other.
        QStringList ids = place.keys();
        ids.sort();
        Statement claim(m_connection,
                        "SELECT pg_advisory_xact_lock(hashtext(id)) FROM (SELECT unnest(string_to_array(?, ',')) AS id ORDER BY 1) ids",
                        {ids.join(QLatin1Char(','))});
        if (!claim.ok)
            return false;
        while (claim.q.next()) {
        }
    }
    const QByteArray sql = upsertSql(unique.size(), m_postgres);
    QSqlQuery *q = prepared(m_connection, sql.constData());
    if (!q)
        return false;
    int n = 0;
    for (const OffloadRow *row : std::as_const(unique)) {
        q->addBindValue(n++);
        q->addBindValue(row->recordId);
        q->addBindValue(nullable(row->projectId));
        q->addBindValue(row->body);
        q->addBindValue(row->sharedBody.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(row->sharedBody));
    }
    q->addBindValue(userId);
    q->addBindValue(userId);
    if (!q->exec()) {
        noteFailure(m_connection, q->lastError(), q->driver());
        q->finish();
        return false;
    }
    qsizetype stored = 0;
    while (q->next())
        stored += copies.value(q->value(0).toString());
    q->finish();
    if (!t.commit())
        return false;
    if (saved)
        *saved = stored;
    return true;
}

bool Store::appendOffloadsJson(const QString &userId, QByteArray *out)
{
    static constexpr char kSql[] = "SELECT body FROM offloads WHERE user_id = ? ORDER BY seq";
    auto append = [out](QByteArrayView body) {
        grow(out, body.size() + 1);
        *out += body;
    };
    return appendJsonArray(
        m_connection, m_postgres, kSql, userId, out, [&](const SqliteRow &row) { append(row.bytes(0)); },
        [&](const QSqlQuery &q) { append(q.value(0).toByteArray()); });
}

bool Store::removeOffload(const QString &userId, const QString &recordId)
{
    return Statement(m_connection, "DELETE FROM offloads WHERE user_id = ? AND record_id = ?", {userId, recordId}).ok;
}

bool Store::appendProjectOffloadsJson(const QString &projectId, QByteArray *out)
{
    // The shared form first: NULL in rows stored before there was one.
    static constexpr char kSql[] = "SELECT o.user_id, u.name, o.shared_body, o.body, o.shared_body IS NOT NULL FROM offloads o"
                                   " JOIN members m ON m.project_id = o.project_id AND m.user_id = o.user_id"
                                   " JOIN users u ON u.id = o.user_id WHERE o.project_id = ? ORDER BY o.seq";
    MemberKeys keys;
    auto append = [&](QByteArrayView userId, QByteArrayView name, QByteArrayView shared, bool isShared, QByteArrayView body) {
        // The stored shared form gets the member's two keys spliced in as text: no parse per record.
        if (isShared && shared.size() >= 2 && shared.back() == '}') {
            const QByteArray &pair = keys.of(userId, name);
            grow(out, shared.size() + pair.size() + 2);
            *out += shared.chopped(1);
            if (shared.size() > 2)
                *out += ',';
            *out += pair;
            *out += '}';
            return;
        }
        QJsonObject o = QJsonDocument::fromJson((isShared ? shared : body).toByteArray()).object();
        o.insert(QStringLiteral("userId"), QString::fromUtf8(userId));
        o.insert(QStringLiteral("accountName"), QString::fromUtf8(name));
        *out += QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    return appendJsonArray(
        m_connection, m_postgres, kSql, projectId, out,
        [&](const SqliteRow &row) {
            append(row.bytes(0), row.bytes(1), row.bytes(2), !row.isNull(2), row.isNull(2) ? row.bytes(3) : QByteArrayView());
        },
        [&](const QSqlQuery &q) {
            const bool shared = q.value(4).toBool();
            append(q.value(0).toString().toUtf8(), q.value(1).toString().toUtf8(), q.value(2).toByteArray(), shared,
                   shared ? QByteArray() : q.value(3).toByteArray());
        });
}

std::optional<ProjectRow> Store::project(const QString &id)
{
    const QByteArray sql = QByteArray("SELECT ") + kProjectColumns + " FROM projects p JOIN users u ON u.id = p.owner_id WHERE p.id = ?";
    Statement s(m_connection, sql.constData(), {id});
    if (!s.ok || !s.q.next())
        return std::nullopt;
    return projectFrom(s.q);
}

std::optional<ProjectRow> Store::projectByInvite(const QString &code)
{
    const QByteArray sql =
        QByteArray("SELECT ") + kProjectColumns + " FROM projects p JOIN users u ON u.id = p.owner_id WHERE p.invite_code = ?";
    Statement s(m_connection, sql.constData(), {code});
    if (!s.ok || !s.q.next())
        return std::nullopt;
    return projectFrom(s.q);
}

std::optional<QList<ProjectRow>> Store::projectsOf(const QString &userId)
{
    const QByteArray sql = QByteArray("SELECT ") + kProjectColumns +
                           " FROM projects p JOIN users u ON u.id = p.owner_id"
                           " JOIN members m ON m.project_id = p.id WHERE m.user_id = ? ORDER BY p.seq";
    Statement s(m_connection, sql.constData(), {userId});
    if (!s.ok)
        return std::nullopt;
    QList<ProjectRow> out;
    while (s.q.next())
        out.append(projectFrom(s.q));
    return out;
}

std::optional<QList<MemberRow>> Store::members(const QString &projectId)
{
    // The owner first, then the members in the order they joined.
    Statement s(m_connection,
                "SELECT m.user_id, u.name, m.role, m.joined_at FROM members m JOIN users u ON u.id = m.user_id"
                " WHERE m.project_id = ? ORDER BY (m.role = 'owner') DESC, m.seq",
                {projectId});
    if (!s.ok)
        return std::nullopt;
    QList<MemberRow> out;
    while (s.q.next())
        out.append({s.q.value(0).toString(), s.q.value(1).toString(), s.q.value(2).toString(), s.q.value(3).toLongLong()});
    return out;
}

std::optional<QHash<QString, QList<MemberRow>>> Store::membersOfProjectsOf(const QString &userId)
{
    Statement s(m_connection,
                "SELECT m.project_id, m.user_id, u.name, m.role, m.joined_at FROM members m JOIN users u ON u.id = m.user_id"
                " WHERE m.project_id IN (SELECT project_id FROM members WHERE user_id = ?)"
                " ORDER BY m.project_id, (m.role = 'owner') DESC, m.seq",
                {userId});
    if (!s.ok)
        return std::nullopt;
    QHash<QString, QList<MemberRow>> out;
    while (s.q.next())
        out[s.q.value(0).toString()].append({s.q.value(1).toString(), s.q.value(2).toString(), s.q.value(3).toString(), s.q.value(4).toLongLong()});
    return out;
}

std::optional<QString> Store::roleOf(const QString &projectId, const QString &userId)
{
    Statement s(m_connection, "SELECT role FROM members WHERE project_id = ? AND user_id = ?", {projectId, userId});
    if (!s.ok || !s.q.next())
        return std::nullopt;
    return s.q.value(0).toString();
}

Store::Outcome Store::createProject(const ProjectRow &row, qint64 now)
{
    Transaction t(m_connection);
    if (!t.open)
        return Outcome::failed;
    Statement p(m_connection,
                "INSERT INTO projects (id, name, settings, version, owner_id, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                {row.id, row.name, QString::fromUtf8(row.settings), row.version, row.ownerId, row.updatedAt});
    if (!p.ok)
        return p.isConstraint() ? Outcome::taken : Outcome::failed;
    Statement m(m_connection, "INSERT INTO members (project_id, user_id, role, joined_at) VALUES (?, ?, 'owner', ?)",
                {row.id, row.ownerId, now});
    if (!m.ok)
        return Outcome::failed;
    return t.commit() ? Outcome::done : Outcome::failed;
}

Store::Outcome Store::updateProject(const QString &id, qint64 baseVersion, const QString &name, const QByteArray &settings, qint64 now)
{
    Statement s(m_connection,
                "UPDATE projects SET name = ?, settings = ?, version = version + 1, updated_at = ? WHERE id = ? AND version = ?",
                {name, QString::fromUtf8(settings), now, id, baseVersion});
    if (!s.ok)
        return Outcome::failed;
    return s.q.numRowsAffected() == 1 ? Outcome::done : Outcome::taken;
}

Store::Outcome Store::setInvite(const QString &id, const QString &code, qint64 expiresAt, qint64 now)
{
    Statement s(m_connection,
                "UPDATE projects SET invite_code = ?, invite_expires_at = ?, version = version + 1, updated_at = ? WHERE id = ?",
                {code, expiresAt, now, id});
    return s.ok ? Outcome::done : s.isConstraint() ? Outcome::taken : Outcome::failed;
}

bool Store::clearInvite(const QString &id, qint64 now)
{
    return Statement(m_connection,
                     "UPDATE projects SET invite_code = NULL, invite_expires_at = NULL, version = version + 1,"
                     " updated_at = ? WHERE id = ? AND invite_code IS NOT NULL",
                     {now, id})
        .ok;
}

bool Store::addMember(const QString &projectId, const QString &userId, const QString &role, qint64 now)
{
    Transaction t(m_connection);
    if (!t.open)
        return false;
    Statement m(m_connection, "INSERT INTO members (project_id, user_id, role, joined_at) VALUES (?, ?, ?, ?)",
                {projectId, userId, role, now});
    if (!m.ok)
        return false;
    Statement p(m_connection, "UPDATE projects SET version = version + 1, updated_at = ? WHERE id = ?", {now, projectId});
    return p.ok && t.commit();
}

bool Store::removeMember(const QString &projectId, const QString &userId, qint64 now)
{
    Transaction t(m_connection);
    if (!t.open)
        return false;
    Statement m(m_connection, "DELETE FROM members WHERE project_id = ? AND user_id = ? AND role <> 'owner'", {projectId, userId});
    if (!m.ok)
        return false;
    if (m.q.numRowsAffected() == 0)
        return t.commit();
    Statement p(m_connection, "UPDATE projects SET version = version + 1, updated_at = ? WHERE id = ?", {now, projectId});
    return p.ok && t.commit();
}

bool Store::removeProject(const QString &id)
{
    return Statement(m_connection, "DELETE FROM projects WHERE id = ?", {id}).ok;
}

qint64 Store::feedbackBytes()
{
    // Bytes, not characters: SQLite counts a text cast to a blob, PostgreSQL has octet_length.
    Statement s(m_connection,
                m_postgres ? "SELECT (SELECT COALESCE(SUM(octet_length(message) + octet_length(COALESCE(contact, ''))), 0) FROM feedback)"
                             " + (SELECT COALESCE(SUM(octet_length(data)), 0) FROM feedback_images)"
                           : "SELECT (SELECT COALESCE(SUM(LENGTH(CAST(message AS BLOB)) + LENGTH(CAST(COALESCE(contact, '') AS BLOB))), 0) FROM feedback)"
                             " + (SELECT COALESCE(SUM(LENGTH(data)), 0) FROM feedback_images)");
    return s.ok && s.q.next() ? s.q.value(0).toLongLong() : 0;
}

bool Store::addFeedback(qint64 createdAt, const QStringList &items, const QString &message, const QString &contact,
                        const QList<QPair<QString, QByteArray>> &images)
{
    Transaction t(m_connection);
    if (!t.open)
        return false;
    QVariant id;
    {
        Statement f(m_connection,
                    "INSERT INTO feedback (created_at, app, version, platform, os, device, lang, message, contact)"
                    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {createdAt, items.value(0), items.value(1), items.value(2), items.value(3), items.value(4), items.value(5),
                     message, contact});
        if (!f.ok)
            return false;
        id = f.q.lastInsertId();
    }
    for (qsizetype i = 0; i < images.size(); ++i) {
        if (!Statement(m_connection, "INSERT INTO feedback_images (feedback_id, position, type, data) VALUES (?, ?, ?, ?)",
                       {id, int(i), images[i].first, images[i].second})
                 .ok)
            return false;
    }
    return t.commit();
}

bool Store::wipe()
{
    Transaction t(m_connection);
    if (!t.open)
        return false;
    for (const char *sql : {"DELETE FROM members", "DELETE FROM projects", "DELETE FROM offloads", "DELETE FROM email_codes",
                            "DELETE FROM sessions", "DELETE FROM users", "DELETE FROM counters"}) {
        if (!Statement(m_connection, sql).ok)
            return false;
    }
    return t.commit();
}

std::optional<QList<Account>> Store::accounts()
{
    Statement s(m_connection, m_postgres ? "SELECT id, email, name FROM users ORDER BY seq" : "SELECT id, email, name FROM users ORDER BY rowid");
    if (!s.ok)
        return std::nullopt;
    QList<Account> out;
    while (s.q.next())
        out.append({s.q.value(0).toString(), s.q.value(1).toString(), s.q.value(2).toString()});
    return out;
}

std::optional<QList<ProjectRow>> Store::allProjects()
{
    const QByteArray sql = QByteArray("SELECT ") + kProjectColumns + " FROM projects p JOIN users u ON u.id = p.owner_id ORDER BY p.seq";
    Statement s(m_connection, sql.constData());
    if (!s.ok)
        return std::nullopt;
    QList<ProjectRow> out;
    while (s.q.next())
        out.append(projectFrom(s.q));
    return out;
}

std::optional<QList<MemberOffload>> Store::allOffloads()
{
    Statement s(m_connection, "SELECT o.user_id, u.name, o.body FROM offloads o JOIN users u ON u.id = o.user_id ORDER BY o.seq");
    if (!s.ok)
        return std::nullopt;
    QList<MemberOffload> out;
    while (s.q.next())
        out.append({s.q.value(0).toString(), s.q.value(1).toString(), s.q.value(2).toByteArray()});
    return out;
}

bool Store::setProjectFields(const ProjectRow &row)
{
    return Statement(m_connection,
                     "UPDATE projects SET version = ?, updated_at = ?, invite_code = ?, invite_expires_at = ? WHERE id = ?",
                     {row.version, row.updatedAt, row.inviteCode.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(row.inviteCode),
                      row.inviteCode.isEmpty() ? QVariant(QMetaType(QMetaType::LongLong)) : QVariant(row.inviteExpiresAt), row.id})
        .ok;
}
