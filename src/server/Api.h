#pragma once
// The account, summary and project calls below /api/review. Each call gets the request already
// framed (headers, size and content type checked) and, except the account calls, the signed-in
// caller; every resource is checked against that caller here.
#include "Http.h"
#include "Store.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>

class QThreadPool;

class ListTags;
class OpenReaders;
class Passwords;
class WriteQueue;

// 503 with Retry-After: the database is away for now.
Reply databaseAway();

class Api {
public:
    struct Options {
        bool emailCodes = true;      // a registration needs a code sent by e-mail
        bool secureCookie = false;   // served over https: the cookie gets Secure
        QString mailDir;             // the spool each e-mail code is written to
        // The database again for the pools: reads and writes of the signed-in calls run on threads of
        // their own, each with its own connection, so no call holds the event loop. Unset: here.
        std::optional<StoreLocation> readers;
    };

    // context: the object on whose thread replies of work done elsewhere are made.
    Api(Store &store, Options options, QObject *context);
    ~Api();

    // Called with every e-mail code sent, for the test controls.
    std::function<void(const QString &emailKey, const QString &code)> onMailCode;

    // The account behind the request's session cookie.
    std::optional<Account> caller(const Request &r) { return caller(m_store, r); }
    static std::optional<Account> caller(Store &store, const Request &r);

    void registerAccount(const Request &r, const Done &done);
    void login(const Request &r, const Done &done);
    void sendCode(const Request &r, const Done &done);
    void me(const Request &r, const Done &done);
    void logout(const Request &r, const Done &done);

    // The signed-in calls, each on the connection it is given.
    Reply putOffloads(Store &store, const Account &a, const Request &r);
    Reply listOffloads(Store &store, const Account &a, const Request &r);
    Reply deleteOffload(Store &store, const Account &a, const QString &id);

    Reply listProjects(Store &store, const Account &a, const Request &r);
    Reply createProject(Store &store, const Account &a, const Request &r);
    Reply updateProject(Store &store, const Account &a, const QString &id, const Request &r);
    Reply leaveOrDeleteProject(Store &store, const Account &a, const QString &id);
    Reply openInvite(Store &store, const Account &a, const QString &id);
    Reply closeInvite(Store &store, const Account &a, const QString &id);
    Reply removeMember(Store &store, const Account &a, const QString &id, const QString &userId);
    Reply projectOffloads(Store &store, const Account &a, const QString &id, const Request &r);
    Reply previewInvite(Store &store, const Account &a, const QString &code);
    Reply join(Store &store, const Account &a, const QString &code);

    // Runs a signed-in call on a pool thread with that thread's own connection (a reader's for a
    // read, a writer's otherwise) and answers on the event loop: 401 without a session, 503 while
    // the database is away or the queue is full.
    using Call = std::function<Reply(Store &, const Account &)>;
    void signedInCall(const Request &r, bool write, Call call, const Done &done);
    // Runs a write that is no API call (a feedback message) on the writer: `away` answers it
    // while the database is away.
    void onWriter(const Request &r, std::function<Reply(Store &)> work, std::function<Reply()> away, const Done &done);

    // The project as its member `userId` sees it, or null when it does not exist.
    QJsonValue remoteProject(const QString &id, const QString &userId) { return remoteProject(m_store, id, userId); }
    QJsonValue remoteProject(Store &store, const QString &id, const QString &userId);

    // Removes expired sessions, codes, counters and spool files: now, on the event loop's
    // connection, or on the writer.
    void sweep();
    void sweepLater();
    // Whether this client may send one more feedback message now (counted).
    static bool admitFeedback(Store &store, const Request &r);
    // The test controls changed the data behind the server's back: no list is known unchanged.
    void forgetLists();
    // The password work, for the test controls.
    Passwords &passwords() { return *m_passwords; }
    // Moves the server's clock on, for the test controls.
    static void advanceClock(qint64 ms);
    static void resetClock();

    // A checked summary as the store keeps it.
    static OffloadRow offloadRow(const QJsonObject &record);

    static QString emailKey(const QString &email);
    static QString timestamp(qint64 msecsSinceEpoch);

private:
    Reply signedIn(Store &store, const Account &a) const;
    void sweep(Store &store) const;
    void writeMail(const QString &email, const QString &code);
    // Runs `work` on a thread of the pool with that thread's own connection and answers with its
    // reply on the event loop.
    // A list of summaries read by `read`, or 304 without reading it when the tag the client
    // names is the one it had when none of `users` had written since.
    Reply knownOrRead(const QString &list, const QStringList &users, const Request &r, const std::function<Reply()> &read);
    void onPool(const std::shared_ptr<const std::atomic<bool>> &gone, bool write, std::function<Reply(Store &)> work,
                const Done &done, std::function<Reply()> away = {});
    // SQLite's one writer: takes every write queued meanwhile and runs them in one transaction.
    void drainWrites();

    Store &m_store;
    Options m_options;
    QPointer<QObject> m_context;
    std::atomic<int> m_queued{0};
    std::shared_ptr<OpenReaders> m_openReaders;  // database threads with a connection open
    std::unique_ptr<QThreadPool> m_readPool;
    std::unique_ptr<QThreadPool> m_writePool;
    std::unique_ptr<WriteQueue> m_writes;  // SQLite: writes waiting for the writer thread
    std::unique_ptr<ListTags> m_tags;      // SQLite: the tags of lists known unchanged
    std::unique_ptr<QThreadPool> m_checkpointPool;  // SQLite: the WAL written back off the writer's way
    std::atomic<bool> m_checkpointing{false};
    std::unique_ptr<Passwords> m_passwords;  // last: its jobs finish before the rest goes
};
