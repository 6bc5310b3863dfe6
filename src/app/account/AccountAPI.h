#pragma once

#include "account/AccountReply.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class CookieJar;
class QNetworkAccessManager;

// The one HTTP session of the account server: a network manager on the main thread and the
// cookie jar that carries the login session.
class AccountSession : public QObject
{
    Q_OBJECT
public:
    explicit AccountSession(const QString &cookieFile, QObject *parent = nullptr);
    ~AccountSession() override;
    QNetworkAccessManager *network() const { return m_network; }
    CookieJar *cookies() const { return m_cookies; }

    // The last reply of each list read (GET) with its ETag, by address and session cookie: the
    // next read of it names the tag, and a 304 gives that reply again.
    struct Tagged {
        QByteArray etag, contentType, body;
    };
    const Tagged *tagged(const QString &key) const;
    void keepTagged(const QString &key, std::optional<Tagged> reply);
    void forgetTagged() { m_tagged.clear(), m_taggedBytes = 0; }

private:
    QNetworkAccessManager *m_network;
    CookieJar *m_cookies;
    QHash<QString, Tagged> m_tagged;
    qsizetype m_taggedBytes = 0;
};

// The account server's client. Copies are cheap and share one session; every request of the
// account side goes through data(), so each carries the same headers, time-outs and cookies.
// Calls never block: the reply comes to the callback on the main thread, and not at all once
// the context object is gone.
class AccountAPI
{
public:
    using Reply = AccountReply;
    using DataDone = std::function<void(Result<Reply, TransportError>)>;
    using JsonDone = std::function<void(Result<QJsonValue, AccountError>)>;

    // The built-in account server, or ZELK_SERVER when it is https, or http on localhost/127.0.0.1.
    static QUrl resolveBase();
    static QUrl builtInBase();
    // https to any host, http only to localhost or 127.0.0.1; a scheme and a host are required.
    static bool isAllowedServer(const QUrl &url);
    // "zelk/<version> (Linux <major>.<minor>)", sent with every request.
    static QString appTag();

    AccountAPI(QUrl base, std::shared_ptr<AccountSession> session);

    QUrl base() const { return m_base; }
    std::shared_ptr<AccountSession> session() const { return m_session; }

    // One request under <base>/api/review; path begins with "/". Refusals come back as replies.
    void data(const QByteArray &method, const QString &path, const std::optional<QByteArray> &body,
              QObject *context, DataDone done) const;
    // An account call: the reply must be JSON; a refusal becomes AuthError; the body is parsed
    // as any JSON value (null too) for the caller to decode.
    void json(const QByteArray &method, const QString &path, const std::optional<QJsonObject> &body,
              QObject *context, JsonDone done) const;
    // Logs out of base on this machine: its cookies are deleted.
    void clearCookies() const;

private:
    QUrl m_base;
    std::shared_ptr<AccountSession> m_session;
};

// The reply to a json() call, judged from the parts of an HTTP reply.
Result<QJsonValue, AccountError> judgeAccountReply(const AccountAPI::Reply &reply);
