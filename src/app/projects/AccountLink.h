#pragma once
// The login as a feature that calls the account server for the signed-in user sees it: the
// account the server confirmed in this run, and requests in the login's one HTTP session. The
// front hands the login state over as it. Main thread only.
#include "account/AccountReply.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QObject;

class AccountLink {
public:
    using DataDone = std::function<void(Result<AccountReply, TransportError>)>;

    // None until the server has confirmed the signed-in account in this run.
    virtual const std::optional<QString> &confirmedAccountID() const = 0;
    // One request under the server's API (path begins with "/"), with the session's headers,
    // time-outs and cookies; the reply comes to done on the main thread, and not at all once
    // context is gone.
    virtual void send(const QByteArray &method, const QString &path, const std::optional<QByteArray> &body,
                      QObject *context, DataDone done) const = 0;

protected:
    ~AccountLink() = default;
};
