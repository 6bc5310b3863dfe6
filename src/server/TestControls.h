#pragma once
// Controls for tests, present only when the server is started with --test-controls (404
// otherwise). They need no identifying headers and no session.
//   POST   /__test/reset               data, request log, faults and codes all gone
//   POST   /__test/seed                {"users","projects","offloads"} (see seed()) → {ok, users: [{id,email,name}]}
//   GET    /__test/state               {"users","projects","offloads": [{userId, record}],
//                                      "sessions","codes","counters": number of rows}
//   POST   /__test/clock               {"advanceMs": N}: the server's clock moves on; expired rows go
//   GET    /__test/requests            {"requests": [{method,path,query,headers,body,status}]}, oldest
//                                      first, every request but these controls' (status once
//                                      answered); DELETE empties it
//   GET    /__test/mail?email=ADDRESS  {"email","code"}: the last code sent to that address
//   POST   /__test/faults              {"kind","method"?,"path","count"?,…} (see addFault()): the next
//                                      `count` requests of that method whose path starts with `path`
//                                      get the fault; DELETE removes every fault
#include "Http.h"

#include <QHash>
#include <QJsonArray>

#include <optional>

class Api;
class Store;

class TestControls {
public:
    struct Fault {
        enum class Kind { status, html, contentType, redirect, delay, drop };
        Kind kind = Kind::status;
        QByteArray method;  // empty: any
        QString pathPrefix;
        int remaining = 1;
        Reply reply;        // status, html, contentType, redirect
        int delayMs = 0;
    };

    TestControls(Store &store, Api &api);

    // Logs a request; its entry gets the reply's status through answered() with the number given.
    qint64 log(const Request &r);
    void answered(qint64 entry, int status);
    // The fault for this request, counting it against the fault's remaining requests.
    std::optional<Fault> takeFault(const Request &r);
    void rememberCode(const QString &emailKey, const QString &code) { m_codes.insert(emailKey, code); }

    // segments: the path below /__test/.
    Reply handle(const Request &r, const QStringList &segments);

private:
    Reply seed(const Request &r);
    Reply state();
    Reply addFault(const Request &r);

    Store &m_store;
    Api &m_api;
    QJsonArray m_log;
    qint64 m_logged = 0;  // entries ever logged; the first in m_log is number m_logged - m_log.size()
    QList<Fault> m_faults;
    QHash<QString, QString> m_codes;
};
