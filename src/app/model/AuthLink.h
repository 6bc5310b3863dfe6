#pragma once
// The login state as the project synchroniser reaches the account server through it.
#include "account/AuthStore.h"
#include "projects/AccountLink.h"

class AuthLink final : public AccountLink {
public:
    explicit AuthLink(const AuthStore &auth) : m_auth(auth) {}

    const std::optional<QString> &confirmedAccountID() const override { return m_auth.confirmedAccountID(); }
    void send(const QByteArray &method, const QString &path, const std::optional<QByteArray> &body, QObject *context,
              DataDone done) const override
    {
        m_auth.send(method, path, body, context, std::move(done));
    }

private:
    const AuthStore &m_auth;
};
