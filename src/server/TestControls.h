#pragma once
// Controls for tests, present only when the server is started with --test-controls: reset,
// seed, state, the request log, the last e-mail code of an address, and faults injected into the
// next requests that match a method and a path prefix.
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

    void log(const Request &r);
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
    QList<Fault> m_faults;
    QHash<QString, QString> m_codes;
};
