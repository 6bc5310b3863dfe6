#pragma once
// The server's data through Qt SQL: one SQLite database (WAL mode) for one server process, or
// one PostgreSQL database shared by several. Every statement binds its values; nothing from a
// request is ever spliced into SQL text. Times are milliseconds since 1970 UTC in 64-bit
// integers on both, so no statement depends on either's clock or time types.
#include "Secrets.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct Account {
    QString id, email, name;
};

struct StoredUser {
    Account account;
    Secrets::PasswordDigest password;
};

struct OffloadRow {
    QString recordId;                // upper-cased
    std::optional<QString> projectId;  // upper-cased
    QByteArray body;                 // the summary's JSON as received
    QByteArray sharedBody;           // the same without "userId" and "accountName", as members see it
};

struct MemberOffload {
    QString userId, userName;
    QByteArray body;
    bool shared = false;  // body is the shared form, without "userId" and "accountName"
};

struct ProjectRow {
    QString id;  // upper-cased
    QString name;
    QByteArray settings;  // the settings' JSON as received
    qint64 version = 1;
    QString ownerId;
    QString ownerName;
    qint64 updatedAt = 0;
    QString inviteCode;  // empty: no invite
    qint64 inviteExpiresAt = 0;
};

struct MemberRow {
    QString userId, name, role;
    qint64 joinedAt = 0;
};

// Where the data lives: a SQLite file, or a PostgreSQL database.
struct StoreLocation {
    QString file;  // SQLite; empty for PostgreSQL
    QString host, user, database, password;
    int port = 5432;
    bool postgres() const { return file.isEmpty(); }
    // Reads postgresql://USER@HOST:PORT/DB; a password in it is refused (it would show in the
    // process list). Empty `error` on success.
    static StoreLocation fromUrl(const QString &url, QString *error);
};

class Store {
public:
    // The schema this server knows; a database of a later one is refused.
    static constexpr int kSchemaVersion = 2;

    enum class Outcome { done, taken, failed };

    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;
    Store(Store &&) = delete;

    // Opens the database, creating or migrating its schema. A store is used on the thread that
    // opened it only; several may be open on one database (readers beside the writer, other
    // processes on PostgreSQL). A reader only reads: it writes nothing at opening, so it never
    // races the writer for the lock.
    // With `waitForDatabase`, a PostgreSQL that cannot be reached yet gives a store that is not
    // ready (with the reason in `error`), which connects when it can.
    // With `anyReason` too, whatever keeps it from connecting is waited out (a connection of a
    // server already serving, whose operator may be mending a password or a database).
    // PostgreSQL: the login and the first statements end by `deadline` (see setDeadline()), or
    // with none within kWaitMs; a connection that could not be made before it is not tried.
    static std::unique_ptr<Store> open(const StoreLocation &where, QString *error, bool reader = false,
                                       bool waitForDatabase = false, bool anyReason = false, qint64 deadline = 0);
    bool postgres() const { return m_postgres; }

    // PostgreSQL: how long a call waits for the database at most, from its queueing. A statement
    // still waiting then has its connection cut (a silent link or a stuck server would hold it
    // for as long as they last), fails as the database away, and the connection is opened again
    // at a later ready(); the server rolls back whatever it had not committed.
    static constexpr int kWaitMs = 3500;
    // Milliseconds on a steady clock, for deadlines.
    static qint64 steadyNow();
    // PostgreSQL: the deadline (steadyNow()) of the statements run from now on, 0 for none. A
    // connection that could not be made before it is not tried. SQLite: nothing.
    void setDeadline(qint64 deadline);
    qint64 deadline() const { return m_deadline; }

    // Whether the database can be used now. A PostgreSQL connection that was lost (the database
    // restarted or stopped) is opened again here, at most once a second, so that a database away
    // costs each request nothing but this test.
    bool ready();
    // PostgreSQL: a connection the last statement found lost is opened again now, not a second
    // later, so that a read can be run again on it; whether it was.
    bool reopenIfLost();
    // How many statements on this thread failed because the database was away or could not do its
    // part (PostgreSQL unreachable, SQLite busy, I/O, disk full), as against a statement refused.
    // A call that saw this grow answers "try again later", never "no such session".
    static quint64 unavailableCount();
    // Makes this thread's statement and connection tables before a thread-local Store is declared,
    // so they outlive it: a Store frees its entries there as it closes at the thread's exit.
    static void holdThreadTables();
    // Whether this thread is opening or closing a connection now. What Qt's driver says meanwhile
    // (its own first statements failing on a link that was cut, its kept statements let go after
    // the close) the store says once in its own words, or is no news.
    static bool opening();

    // SQLite: one transaction around the writes of several requests, each in a part of its own
    // (a savepoint), so that many writes cost one commit and a failing one undoes only its part.
    // A transaction a request opens inside the group becomes a savepoint of it. False when the
    // group could not begin or commit (busy, full, I/O): nothing of it is stored then.
    bool beginGroup();
    bool commitGroup();
    void rollbackGroup();
    bool beginPart();
    // Keeps or undoes the part; false when the group's transaction is gone (SQLite rolled it back
    // by itself on a full disk or an I/O error), so that nothing of the group will be stored.
    bool endPart(bool keep);

    // Accounts and sessions.
    Outcome addUser(const StoredUser &user, const QString &emailKey);
    std::optional<StoredUser> userByEmailKey(const QString &emailKey);
    bool addSession(const QByteArray &tokenHash, const QString &userId, qint64 expiresAt);
    std::optional<Account> sessionUser(const QByteArray &tokenHash, qint64 now);
    void removeSession(const QByteArray &tokenHash);

    // E-mail codes: one live code per address; a code dies after kCodeAttempts wrong tries.
    static constexpr int kCodeAttempts = 5;
    bool putCode(const QString &emailKey, const QByteArray &codeHash, qint64 expiresAt);
    bool takeCode(const QString &emailKey, const QByteArray &codeHash, qint64 now);

    // Counters of throttles (wrong codes, wrong passwords, anonymous writes), by a key such as
    // "login:ADDRESS" or "code-client:IP". A counter counts within a window that starts with its
    // first hit; a lock holds until its time whatever the count.
    struct Counter {
        int count = 0;
        qint64 lockedUntil = 0;
    };
    Counter counter(const QString &key, qint64 now);
    // Counts one more hit; the new count, or -1 when the store failed.
    int countHit(const QString &key, qint64 now, qint64 windowMs);
    void lockCounter(const QString &key, qint64 until);
    void clearCounter(const QString &key);

    // Removes expired sessions, codes and counters.
    void sweep(qint64 now);

    // Copy summaries, kept per user in the order first received. A record id belongs to the
    // account that first stored it: another account's rows of that id are left out; `saved` gets
    // the number stored.
    bool upsertOffloads(const QString &userId, const QList<OffloadRow> &rows, qsizetype *saved = nullptr);
    // The user's summaries as one JSON array text, appended to `out`; false when the store failed.
    bool appendOffloadsJson(const QString &userId, QByteArray *out);
    bool removeOffload(const QString &userId, const QString &recordId);
    // The summaries of the project's present members that name the project, each with the
    // member's "userId" and "accountName", as one JSON array text appended to `out`; false when
    // the store failed.
    bool appendProjectOffloadsJson(const QString &projectId, QByteArray *out);

    // Projects and their members.
    std::optional<ProjectRow> project(const QString &id);
    std::optional<ProjectRow> projectByInvite(const QString &code);
    std::optional<QList<ProjectRow>> projectsOf(const QString &userId);
    std::optional<QList<MemberRow>> members(const QString &projectId);
    // The members of every project the user is a member of, by project id, each list as members() gives it.
    std::optional<QHash<QString, QList<MemberRow>>> membersOfProjectsOf(const QString &userId);
    std::optional<QString> roleOf(const QString &projectId, const QString &userId);
    Outcome createProject(const ProjectRow &row, qint64 now);
    // Compare-and-set on the version: taken when the project moved on meanwhile. One statement,
    // so exact under PostgreSQL's READ COMMITTED too: a concurrent update of the row makes the
    // second wait and then test the version the first wrote.
    Outcome updateProject(const QString &id, qint64 baseVersion, const QString &name, const QByteArray &settings, qint64 now);
    Outcome setInvite(const QString &id, const QString &code, qint64 expiresAt, qint64 now);
    bool clearInvite(const QString &id, qint64 now);
    bool addMember(const QString &projectId, const QString &userId, const QString &role, qint64 now);
    bool removeMember(const QString &projectId, const QString &userId, qint64 now);
    bool removeProject(const QString &id);

    // Feedback: its bytes stored so far, and one message with its images (type, data) stored
    // whole or not at all. `items` are app, version, platform, os, device and lang.
    qint64 feedbackBytes();
    bool addFeedback(qint64 createdAt, const QStringList &items, const QString &message, const QString &contact,
                     const QList<QPair<QString, QByteArray>> &images);

    // Pages of the database kept in memory by this connection.
    void setCacheKiB(int kib);

    // The Qt SQL connection, for pages that keep tables of their own.
    QString connectionName() const { return m_connection; }

    // Test controls only.
    bool wipe();
    std::optional<QList<Account>> accounts();
    // Rows of a table (sessions, email_codes, counters), for the test controls.
    qint64 rowCount(const char *table);
    // Writes the WAL back into the database file, so that closing leaves no -wal file.
    void checkpoint();
    // SQLite: writes back what the WAL holds without waiting for anyone, and how many pages of
    // WAL make a commit of this connection do it itself.
    void checkpointPassive();
    void setAutoCheckpoint(int pages);
    std::optional<QList<ProjectRow>> allProjects();
    std::optional<QList<MemberOffload>> allOffloads();
    bool setProjectFields(const ProjectRow &row);

private:
    Store(QString connection, StoreLocation where, bool reader);
    bool openConnection(QString *error);
    // The session's settings (a reader's), or the schema made or checked (a writer's).
    bool firstStatements(QString *error);
    // PostgreSQL: whether the watch cut the connection for want of an answer.
    bool cutShort() const;
    bool migrate(QString *error);
    bool reopenLost();
    // PostgreSQL: whether the server has closed this idle connection.
    bool hungUp() const;
    // Whether a connection may be tried now: one that could outlast the deadline is not.
    bool timeToConnect(qint64 now) const;
    // The watch on the connection's statements against the deadline, set and taken off.
    void watch();
    void unwatch();
    QString m_connection;
    StoreLocation m_where;
    bool m_postgres = false;
    bool m_reader = false;
    bool m_connected = false;
    qint64 m_lastAttempt = 0;  // ms on a steady clock
    qint64 m_deadline = 0;
    QString m_lastWhy;
};
