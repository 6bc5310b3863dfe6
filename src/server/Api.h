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

class OpenReaders;

// 503 with Retry-After: the database is away for now.
Reply databaseAway();

class Api {
public:
    struct Options {
        bool emailCodes = true;      // a registration needs a code sent by e-mail
        bool secureCookie = false;   // served over https: the cookie gets Secure
        QString mailDir;             // the spool each e-mail code is written to
        std::optional<StoreLocation> readers;  // long lists are read from it on threads of their own; unset: here
    };

    // context: the object on whose thread replies of work done elsewhere are made.
    Api(Store &store, Options options, QObject *context);
    ~Api();

    // Called with every e-mail code sent, for the test controls.
    std::function<void(const QString &emailKey, const QString &code)> onMailCode;

    // The account behind the request's session cookie.
    std::optional<Account> caller(const Request &r);

    void registerAccount(const Request &r, const Done &done);
    void login(const Request &r, const Done &done);
    Reply sendCode(const Request &r);
    Reply me(const Request &r);
    Reply logout(const Request &r);

    Reply putOffloads(const Account &a, const Request &r);
    void listOffloads(const Account &a, const Request &r, const Done &done);
    Reply deleteOffload(const Account &a, const QString &id);

    Reply listProjects(const Account &a);
    Reply createProject(const Account &a, const Request &r);
    Reply updateProject(const Account &a, const QString &id, const Request &r);
    Reply leaveOrDeleteProject(const Account &a, const QString &id);
    Reply openInvite(const Account &a, const QString &id);
    Reply closeInvite(const Account &a, const QString &id);
    Reply removeMember(const Account &a, const QString &id, const QString &userId);
    void projectOffloads(const Account &a, const QString &id, const Request &r, const Done &done);
    Reply previewInvite(const Account &a, const QString &code);
    Reply join(const Account &a, const QString &code);

    // The project as its member `userId` sees it, or null when it does not exist.
    QJsonValue remoteProject(const QString &id, const QString &userId);

    // Removes expired sessions, codes, counters and spool files.
    void sweep();
    // Whether this client may send one more feedback message now (counted).
    bool admitFeedback(const Request &r);
    // Moves the server's clock on, for the test controls.
    static void advanceClock(qint64 ms);
    static void resetClock();

    // A checked summary as the store keeps it.
    static OffloadRow offloadRow(const QJsonObject &record);

    static QString emailKey(const QString &email);
    static QString timestamp(qint64 msecsSinceEpoch);

private:
    Reply signedIn(const Account &a);
    void writeMail(const QString &email, const QString &code);
    void countWrongLogin(const QString &key, int free);
    // Runs `work` on a password thread and then `then` on the event loop, unless the request's
    // client has gone by then; false when the queue is full.
    bool offLoop(const Request &r, std::function<void()> work, std::function<void()> then);
    // Runs a read on a reader thread with its own connection, so that a long list holds up no
    // other request, and answers with its reply on the event loop.
    void offRead(const Request &r, std::function<Reply(Store &)> read, const Done &done);

    Store &m_store;
    Options m_options;
    QPointer<QObject> m_context;
    std::atomic<int> m_hashQueued{0};
    int m_maxHashQueued = 0;
    std::atomic<int> m_readsQueued{0};
    std::shared_ptr<OpenReaders> m_openReaders;  // reader threads with a connection open
    std::unique_ptr<QThreadPool> m_readPool;
    std::unique_ptr<QThreadPool> m_hashPool;  // last: its jobs finish before the rest goes
};
