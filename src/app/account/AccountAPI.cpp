/*
 * Sends the account server's HTTP requests and turns their replies into values. json() serialises
 * its body, passes it to data() and gives the reply to judgeAccountReply(), which sorts it into a
 * JSON value or an error. data() builds the request, sends it through the shared AccountSession
 * and reports to a callback. The session holds the network manager, the cookies and the tagged
 * copies of GET replies, so copies of an AccountAPI share one login, and clearCookies() on one of
 * them affects the others.
 */
#include "AccountAPI.h"

#include "platform/CookieJar.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>

#ifndef ZELK_ACCOUNT_SERVER
#define ZELK_ACCOUNT_SERVER "https://account.zelk.invalid"
#endif

namespace {

constexpr int kRequestTimeoutMs = 60'000;
constexpr int kTransferTimeoutMs = 15'000;

bool isLoopbackHost(const QString &host)
{
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1");
}

// Keeps only the leading numbers: "6.8.0-45-generic" gives "6.8", and a version of another form
// gives "0.0".
QString kernelMajorMinor()
{
    static const QRegularExpression re(QStringLiteral("^(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch m = re.match(QSysInfo::kernelVersion());
    return m.hasMatch() ? m.captured(1) + u'.' + m.captured(2) : QStringLiteral("0.0");
}

} // namespace

QByteArray mediaType(const QByteArray &contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    return (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

std::optional<QJsonValue> parseAnyJson(const QByteArray &body)
{
    // The added brackets let a bare scalar or null parse as an array element. The size check then
    // refuses bodies that parse only because of the brackets: an empty one gives 0 elements and
    // "1,2" gives 2, while "null" gives 1.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson('[' + body + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().first();
}

const AccountSession::Tagged *AccountSession::tagged(const QString &key) const
{
    const auto it = m_tagged.constFind(key);
    return it == m_tagged.cend() ? nullptr : &*it;
}

void AccountSession::keepTagged(const QString &key, std::optional<Tagged> reply)
{
    // Lists of a few accounts and projects: past this, the copies start again from none.
    constexpr qsizetype kMaxTaggedBytes = 64LL * 1024 * 1024;
    // The old copy leaves the total before the new one is measured, so a replacement is not
    // counted twice. Without a reply, dropping the old copy is the whole effect.
    if (const auto it = m_tagged.constFind(key); it != m_tagged.cend()) {
        m_taggedBytes -= it->body.size();
        m_tagged.erase(it);
    }
    if (!reply)
        return;
    // With 40 MiB held, a 30 MiB reply would make 70, so the held copies go and the total restarts
    // at 30. A single reply above the limit is still kept, alone.
    if (m_taggedBytes + reply->body.size() > kMaxTaggedBytes)
        forgetTagged();
    m_taggedBytes += reply->body.size();
    m_tagged.insert(key, std::move(*reply));
}

AccountSession::AccountSession(const QString &cookieFile, QObject *parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_cookies(new CookieJar(cookieFile))
{
    m_network->setCookieJar(m_cookies);  // the manager owns the jar
    m_network->setTransferTimeout(kTransferTimeoutMs);
}

AccountSession::~AccountSession() = default;

QUrl AccountAPI::builtInBase()
{
    return QUrl(QStringLiteral(ZELK_ACCOUNT_SERVER));
}

QUrl AccountAPI::resolveBase()
{
    const QUrl fallback = builtInBase();
    if (!qEnvironmentVariableIsSet("ZELK_SERVER"))
        return fallback;
    const QUrl given(qEnvironmentVariable("ZELK_SERVER"), QUrl::StrictMode);
    if (!isAllowedServer(given))
        return fallback;
    // Only scheme, host and port are carried over. A path, query or user name in the variable is
    // dropped, since data() appends its own path directly to the base.
    QUrl base;
    base.setScheme(given.scheme());
    base.setHost(given.host());
    base.setPort(given.port());
    return base.isValid() ? base : fallback;
}

bool AccountAPI::isAllowedServer(const QUrl &url)
{
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return false;
    return url.scheme() == QLatin1String("https") || (url.scheme() == QLatin1String("http") && isLoopbackHost(url.host()));
}

// Built on the first call and reused afterwards; an empty project version shows as "dev".
QString AccountAPI::appTag()
{
    static const QString tag = [] {
        const QString version = QStringLiteral(ZELK_PROJECT_VERSION);
        return QStringLiteral("zelk/") + (version.isEmpty() ? QStringLiteral("dev") : version)
            + QStringLiteral(" (Linux ") + kernelMajorMinor() + u')';
    }();
    return tag;
}

AccountAPI::AccountAPI(QUrl base, std::shared_ptr<AccountSession> session)
    : m_base(std::move(base)), m_session(std::move(session))
{
}

void AccountAPI::data(const QByteArray &method, const QString &path, const std::optional<QByteArray> &body,
                      QObject *context, DataDone done) const
{
    const QUrl url(m_base.toString(QUrl::FullyEncoded) + QStringLiteral("/api/review") + path, QUrl::StrictMode);
    if (!url.isValid()) {
        // The failure is reported from the event loop, so the callback does not run inside the
        // caller's own call, just as with a real reply. It is dropped if the context is gone by
        // then.
        QTimer::singleShot(0, context, [done] {
            done(TransportError{QNetworkReply::ProtocolInvalidOperationError, QStringLiteral("bad address")});
        });
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A password or a session never follows a redirect to another server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("x-requested-with", "vantor-review");
    request.setRawHeader("x-review-app", appTag().toUtf8());
    if (body)
        request.setRawHeader("content-type", "application/json");
    // A list read again names the tag of the copy kept of it; the server answers 304 while it
    // has not changed, and the copy is the reply.
    QString taggedKey;
    // The cookies are part of the key, so a copy read under one login is not offered under
    // another. A GET with a body is left out because the key does not cover the body. An empty key
    // tells the reply handler to keep nothing.
    if (method == "GET" && !body) {
        taggedKey = url.toString(QUrl::FullyEncoded) + u'\n';
        for (const QNetworkCookie &c : m_session->cookies()->cookiesForUrl(url))
            taggedKey += QString::fromLatin1(c.toRawForm(QNetworkCookie::NameAndValueOnly)) + u';';
        if (const AccountSession::Tagged *kept = m_session->tagged(taggedKey))
            request.setRawHeader("if-none-match", kept->etag);
    }

    QNetworkAccessManager *network = m_session->network();
    QNetworkReply *reply = body ? network->sendCustomRequest(request, method, *body)
                                : network->sendCustomRequest(request, method);
    // The manager's transfer time-out ends a stalled reply; this ends a slow one.
    auto *deadline = new QTimer(reply);
    // As a child of the reply, the timer goes away with it. abort() finishes the reply with
    // OperationCanceledError (5), which the handler below counts as a transport failure even if a
    // status line had already arrived.
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(kRequestTimeoutMs);

    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // The captured session keeps the network manager, and with it the reply, alive while the
    // request is out, even if the AccountAPI that sent it is gone. Destroying the context cuts
    // this connection, but the separate deleteLater above still frees the reply. A transport
    // failure returns before the copies are touched, so the kept one serves the next read.
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, done, session = m_session, taggedKey] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError error = reply->error();
        // Errors below 200 are the connection's (network, proxy); above, the server answered.
        const bool transport = (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
            || !status.isValid();
        if (transport) {
            done(TransportError{int(error), reply->errorString()});
            return;
        }
        Reply answer{status.toInt(), reply->rawHeader("content-type"), reply->readAll()};
        if (!taggedKey.isEmpty()) {
            const AccountSession::Tagged *kept = session->tagged(taggedKey);
            if (answer.status == 304 && kept) {
                // Status 200 with the kept type and body lets callers, judgeAccountReply() among
                // them, handle this like a fresh reply; a bare 304 would count as a refusal or a
                // wrong type.
                answer = Reply{200, kept->contentType, kept->body, true};
            } else if (answer.status == 200 && !reply->rawHeader("etag").isEmpty()) {
                session->keepTagged(taggedKey, AccountSession::Tagged{reply->rawHeader("etag"), answer.contentType, answer.body});
            } else {
                // Another status, or a 200 without a tag, drops the copy, so the next read asks
                // without if-none-match.
                session->keepTagged(taggedKey, std::nullopt);
            }
        }
        done(std::move(answer));
    });
}

void AccountAPI::json(const QByteArray &method, const QString &path, const std::optional<QJsonObject> &body,
                      QObject *context, JsonDone done) const
{
    std::optional<QByteArray> bytes;
    if (body)
        bytes = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    data(method, path, bytes, context, [done](Result<Reply, TransportError> reply) {
        if (!reply)
            done(AccountError(reply.error()));
        else
            done(judgeAccountReply(*reply));
    });
}

void AccountAPI::clearCookies() const
{
    // The copies of the whole session go, whatever address they came from; the cookies go only for
    // this base.
    m_session->forgetTagged();
    m_session->cookies()->clearCookiesFor(m_base);
}

Result<QJsonValue, AccountError> judgeAccountReply(const AccountAPI::Reply &reply)
{
    // The type is judged before the status, so a proxy's HTML page with status 502 becomes
    // BadServerResponse and its text is not taken for a refusal.
    if (mediaType(reply.contentType) != "application/json")
        return AccountError(BadServerResponse{reply.status, reply.contentType});
    if (reply.status < 200 || reply.status > 299) {
        const std::optional<QJsonValue> body = parseAnyJson(reply.body);
        // toObject() gives an empty object for a non-object, so a 500 with body [] falls through
        // to the message built from the status, while {"error":"x"} yields "x".
        const QJsonValue error = body ? body->toObject().value(QLatin1String("error")) : QJsonValue();
        const QString message = error.isString() ? error.toString()
                                                 : QStringLiteral("服务器返回 ") + QString::number(reply.status);
        return AccountError(AuthError{message, reply.status});
    }
    std::optional<QJsonValue> value = parseAnyJson(reply.body);
    if (!value)
        return AccountError(DecodingError{QStringLiteral("the reply is not JSON")});
    return *value;
}
