/*
 * Holds the signed-in account and keeps it in step with the settings and the server. Requests go
 * out through m_api, and their outcomes come back through set(), confirm() and setOffline(), which
 * change the state and emit the signals. The account loaded at start counts as unconfirmed until a
 * check or sign-in reaches the server. m_accountRevision lets refresh() discard an answer
 * overtaken by an account change, and m_signingOut holds checks back during a logout. After
 * watchServer(), a single-shot timer keeps asking whether the server is there.
 */
#include "AuthStore.h"

#include "platform/CookieJar.h"
#include "platform/SettingsStore.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QTimer>

#include <chrono>

const QString AuthStore::kAccountKey = QStringLiteral("account");
const QString AuthStore::kLastEmailKey = QStringLiteral("lastEmail");

namespace {

const QString kNoConnection = QStringLiteral("连不上服务器。检查一下网络，再试一次。");

// A steady clock, so setting the system's time does not stretch or shorten the pauses between
// checks.
qint64 uptimeMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Only the server's refusals keep their text; every other failure is "no connection".
AuthError userFacing(const AccountError &error)
{
    if (const auto *auth = std::get_if<AuthError>(&error))
        return *auth;
    return AuthError{kNoConnection, 0};
}

// A missing or null user means nobody is signed in. A user of the wrong shape is an error instead,
// so refresh() goes offline and keeps the account rather than signing out on a malformed reply.
Result<AuthStore::Me, AccountError> decodeMe(const QJsonValue &value)
{
    if (!value.isObject())
        return AccountError(DecodingError{QStringLiteral("me: not an object")});
    const QJsonObject object = value.toObject();
    AuthStore::Me me;
    const QJsonValue user = object.value(QLatin1String("user"));
    if (!user.isUndefined() && !user.isNull()) {
        me.user = accountFromJson(user);
        if (!me.user)
            return AccountError(DecodingError{QStringLiteral("me: user is not an account")});
    }
    const QJsonValue emailCode = object.value(QLatin1String("emailCode"));
    if (!emailCode.isUndefined() && !emailCode.isNull()) {
        if (!emailCode.isBool())
            return AccountError(DecodingError{QStringLiteral("me: emailCode is not a boolean")});
        me.emailCode = emailCode.toBool();
    }
    return me;
}

// An account, or none for JSON null.
Result<std::optional<Account>, AccountError> decodeAccountOrNull(const QJsonValue &value)
{
    if (value.isNull())
        return std::optional<Account>();
    std::optional<Account> account = accountFromJson(value);
    if (!account)
        return AccountError(DecodingError{QStringLiteral("not an account")});
    return account;
}

} // namespace

// set() stores this form and the constructor reads it back through accountFromJson(), so the
// member names must stay the same in both.
QJsonObject toJson(const Account &account)
{
    return QJsonObject{{QStringLiteral("id"), account.id},
                       {QStringLiteral("email"), account.email},
                       {QStringLiteral("name"), account.name}};
}

// The three members must be strings, though empty ones pass, and further members are ignored.
// Reading them before the isObject() test does no harm, as toObject() gives an empty object for
// other values.
std::optional<Account> accountFromJson(const QJsonValue &value)
{
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value(QLatin1String("id")), email = o.value(QLatin1String("email")),
                     name = o.value(QLatin1String("name"));
    if (!value.isObject() || !id.isString() || !email.isString() || !name.isString())
        return std::nullopt;
    return Account{id.toString(), email.toString(), name.toString()};
}

AuthStore::AuthStore(SettingsStore &settings, QObject *parent)
    : AuthStore(settings, CookieJar::defaultPath(), uptimeMs, parent)
{
}

AuthStore::AuthStore(SettingsStore &settings, const QString &cookieFile, Clock clock, QObject *parent)
    : QObject(parent),
      m_settings(settings),
      m_clock(std::move(clock)),
      m_api(AccountAPI::resolveBase(), std::make_shared<AccountSession>(cookieFile))
{
    // The stored account is taken over directly, not through set(): nothing is emitted or written
    // back, and confirmedAccountID stays empty. A value that does not parse leaves the store
    // signed out.
    if (const std::optional<QByteArray> stored = m_settings.dataValue(kAccountKey)) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(*stored, &error);
        if (error.error == QJsonParseError::NoError)
            m_account = accountFromJson(doc.object());
    }
    startTestLogin();
}

QVariant AuthStore::accountValue() const
{
    // An invalid QVariant reaches QML as undefined, which is how bindings see that nobody is
    // signed in.
    return m_account ? QVariant::fromValue(*m_account) : QVariant();
}

void AuthStore::startTestLogin()
{
    const bool login = qEnvironmentVariableIsSet("ZELK_TEST_LOGIN");
    const bool signUp = qEnvironmentVariableIsSet("ZELK_TEST_SIGNUP");
    if (!login && !signUp)
        return;
    const QUrl base = m_api.base();
    // The variables count only against a plain http loopback base, so such a login is not sent to
    // another server. With both set, ZELK_TEST_LOGIN wins.
    const bool loopbackHttp = base.scheme() == QLatin1String("http")
        && (base.host() == QLatin1String("127.0.0.1") || base.host() == QLatin1String("localhost"));
    if (!loopbackHttp)
        return;
    // "e-mail:password", or for a sign-up "name:e-mail:password"; the password keeps its colons.
    QString value = qEnvironmentVariable(login ? "ZELK_TEST_LOGIN" : "ZELK_TEST_SIGNUP");
    QString name;
    if (!login) {
        const qsizetype colon = value.indexOf(u':');
        if (colon < 0)
            return;
        name = value.left(colon);
        value = value.mid(colon + 1);
    }
    // For a sign-up, "a:b:c:d" has already lost its name "a"; this split gives the address "b" and
    // the password "c:d".
    const qsizetype colon = value.indexOf(u':');
    if (colon < 0)
        return;
    const QString email = value.left(colon), password = value.mid(colon + 1);
    // Runs from the event loop, after the constructor has returned, so the owner can connect to
    // the signals first.
    QTimer::singleShot(0, this, [this, login, name, email, password] {
        auto signInIfNeeded = [this, login, name, email, password] {
            if (m_account)
                return;
            if (login)
                return this->login(email, password, [](std::optional<AuthError>) {});
            // A sign-up with no code, for a server that asks for none; an address already taken signs in.
            // A server that asks for codes answers a taken address like a wrong code (400), not 409.
            registerAccount(name, email, password, QString(), [this, email, password](std::optional<AuthError> error) {
                if (error && (error->status == 409 || error->status == 400))
                    this->login(email, password, [](std::optional<AuthError>) {});
            });
        };
        // Another account is signed out first, and signInIfNeeded runs from the logout's callback,
        // when m_account is empty; called earlier, it would find the old account and do nothing.
        if (m_account && m_account->email != email)
            logout(signInIfNeeded);
        else
            signInIfNeeded();
    });
}

void AuthStore::refresh(bool force, std::function<void()> answered)
{
    const auto answer = [answered] {
        if (answered)
            answered();
    };
    if (m_signingOut)
        return answer();
    const qint64 now = m_clock();
    // With the last check 1,200,000 ms ago, a confirmed account skips this one (limit 1,800,000),
    // while an unconfirmed one is checked (limit 600,000). A skipped check still answers the
    // waiter.
    if (!force && m_lastCheck) {
        const qint64 limit = m_confirmedAccountID ? kConfirmedCheckLimitMs : kCheckLimitMs;
        if (now - *m_lastCheck <= limit)
            return answer();
    }
    // Stamped when the request leaves, not when it is answered, so unforced calls made meanwhile
    // send no second one, and a failed check also counts towards the limit.
    m_lastCheck = now;
    const qint64 revision = m_accountRevision;
    m_api.json("GET", QStringLiteral("/account/me"), std::nullopt, this,
               [this, revision, answer](Result<QJsonValue, AccountError> reply) {
        // Whichever way it ends, the waiter hears of it after the outcome is applied.
        const auto done = qScopeGuard(answer);
        // A login or logout since the request left makes this answer stale. Applying it could
        // bring back the old account, so it is dropped whole, the offline state included; the
        // guard still tells the waiter.
        if (m_accountRevision != revision)
            return;
        Result<Me, AccountError> me = reply ? decodeMe(*reply) : Result<Me, AccountError>(reply.error());
        if (!me) {
            setOffline(true);
            return;
        }
        setOffline(false);
        // A server that does not mention emailCode is taken to ask for codes.
        setNeedsCode(me->emailCode.value_or(true));
        // For an unchanged account only the confirmation is updated, which avoids a settings write
        // and an accountChanged. A different one goes through set(), and so does no user at all,
        // which signs out here.
        if (me->user == m_account)
            confirm(m_account ? std::optional(m_account->id) : std::nullopt);
        else
            set(me->user);
    });
}

// A failure leaves the account and the offline state as they were and reaches the caller as an
// AuthError. A JSON null reply counts as success and sets no account.
void AuthStore::signIn(const QString &path, const QJsonObject &body, Done done)
{
    m_api.json("POST", path, body, this, [this, done](Result<QJsonValue, AccountError> reply) {
        Result<std::optional<Account>, AccountError> account =
            reply ? decodeAccountOrNull(*reply) : Result<std::optional<Account>, AccountError>(reply.error());
        if (!account) {
            done(userFacing(account.error()));
            return;
        }
        setOffline(false);
        // A successful sign-in counts as a check, so unforced refreshes wait out the limit. The
        // account is set before done runs, so the callback sees the new state.
        m_lastCheck = m_clock();
        set(*account);
        done(std::nullopt);
    });
}

void AuthStore::login(const QString &email, const QString &password, Done done)
{
    signIn(QStringLiteral("/account/login"),
           QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}, std::move(done));
}

void AuthStore::registerAccount(const QString &name, const QString &email, const QString &password,
                                const QString &code, Done done)
{
    QJsonObject body{{QStringLiteral("name"), name},
                     {QStringLiteral("email"), email},
                     {QStringLiteral("password"), password}};
    // m_needsCode is true until a check says otherwise, so before the first answer the code is
    // sent along.
    if (m_needsCode)
        body.insert(QStringLiteral("code"), code);
    signIn(QStringLiteral("/account/register"), body, std::move(done));
}

void AuthStore::sendCode(const QString &email, Done done)
{
    m_api.json("POST", QStringLiteral("/account/code"), QJsonObject{{QStringLiteral("email"), email}}, this,
               [this, done](Result<QJsonValue, AccountError> reply) {
        if (!reply) {
            done(userFacing(reply.error()));
            return;
        }
        setOffline(false);
        // The server has just answered, so this counts as a check as well, although it says
        // nothing about the account.
        m_lastCheck = m_clock();
        done(std::nullopt);
    });
}

void AuthStore::logout(std::function<void()> done)
{
    if (m_signingOut)
        return;
    m_signingOut = true;
    // Raising the revision here makes a refresh() already under way drop its answer, and
    // m_signingOut stops new ones until the reply is in.
    ++m_accountRevision;
    // The synchronisers stop before the server is asked.
    confirm(std::nullopt);
    m_api.json("POST", QStringLiteral("/account/logout"), QJsonObject{}, this,
               [this, done](Result<QJsonValue, AccountError>) {
        // The reply is not looked at: refused or unreachable, the logout still clears the cookies
        // and the account on this machine.
        m_api.clearCookies();
        set(std::nullopt);
        // Cleared only after set(), so a refresh() called from an accountChanged handler sends
        // nothing; done runs after it and may start checks again.
        m_signingOut = false;
        if (done)
            done();
    });
}

// Raises the revision even when the account is the same. accountChanged goes out before the
// settings are written and before confirm(), so its handlers still see the previous
// confirmedAccountID.
void AuthStore::set(const std::optional<Account> &account)
{
    ++m_accountRevision;
    m_account = account;
    Q_EMIT accountChanged();
    if (account) {
        (void)m_settings.setData(kAccountKey, QJsonDocument(toJson(*account)).toJson(QJsonDocument::Compact));
        confirm(account->id);
    } else {
        (void)m_settings.remove(kAccountKey);
        confirm(std::nullopt);
    }
}

void AuthStore::confirm(const std::optional<QString> &id)
{
    if (id == m_confirmedAccountID)
        return;
    m_confirmedAccountID = id;
    Q_EMIT confirmedAccountIDChanged();
}

void AuthStore::setOffline(bool offline)
{
    // Emits only on a real change; otherwise each repeated outcome would restart the watch timer
    // through scheduleWatch().
    if (offline == m_offline)
        return;
    m_offline = offline;
    Q_EMIT offlineChanged();
}

void AuthStore::setNeedsCode(bool needsCode)
{
    m_needsCode = needsCode;
    Q_EMIT needsCodeChanged();
}

void AuthStore::watchServer()
{
    if (m_watch)
        return;
    const QString host = m_api.base().host();
    const bool loopback = host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost");
    // Pauses set beforehand are kept; 0 means none were. The defaults are 5 s online and 2 s
    // offline for a loopback server, 180 s and 30 s for others.
    if (!m_watchOnlineMs)
        setWatchIntervals(loopback ? 5'000 : 180'000, loopback ? 2'000 : 30'000);
    m_watch = new QTimer(this);
    m_watch->setSingleShot(true);
    connect(m_watch, &QTimer::timeout, this, &AuthStore::watchOnce);
    connect(this, &AuthStore::offlineChanged, this, &AuthStore::scheduleWatch);
    scheduleWatch();
}

void AuthStore::setWatchIntervals(int onlineMs, int offlineMs)
{
    m_watchOnlineMs = onlineMs;
    m_watchOfflineMs = offlineMs;
    scheduleWatch();
}

void AuthStore::scheduleWatch()
{
    // Does nothing before watchServer() has made the timer or while a question is out, so
    // questions do not overlap. Otherwise start() restarts the pause from zero with the length for
    // the current state.
    if (m_watch && !m_watchAsking)
        m_watch->start(m_offline ? m_watchOfflineMs : m_watchOnlineMs);
}

void AuthStore::watchOnce()
{
    // Signed out because the server could not be asked (a start with the settings file gone and
    // no server): the cookie may still sign in, so it is tried again as the server comes back.
    if (m_signingOut || (!m_account && !m_offline))
        return scheduleWatch();
    m_watchAsking = true;
    // The flag must fall before scheduleWatch(), which would otherwise not start the timer, and
    // the watch would end. Each path that sets the flag has to end in this call.
    const auto asked = [this] {
        m_watchAsking = false;
        scheduleWatch();
    };
    // Forced, because the offline pause is far shorter than the limits in refresh(), which would
    // skip the request.
    if (m_offline) {
        // The whole check: it also confirms the account with the server that came back.
        refresh(true, asked);
        return;
    }
    // Online, only a connection that fails counts: a refusal or an error page still comes from
    // a server that is there, and the check that sets those apart runs at its own times.
    m_api.data("GET", QStringLiteral("/account/me"), std::nullopt, this,
               [this, asked](Result<AccountAPI::Reply, TransportError> reply) {
        // Going offline first lets asked() pick the shorter pause. The scheduleWatch() that
        // offlineChanged triggers here has no effect, as the question still counts as out.
        if (!reply)
            setOffline(true);
        asked();
    });
}

QUrl AuthStore::updateBase() const
{
    if (qEnvironmentVariableIsSet("ZELK_UPDATE_SERVER")) {
        const QUrl given(qEnvironmentVariable("ZELK_UPDATE_SERVER"), QUrl::StrictMode);
        // An accepted address is returned whole, path included, unlike resolveBase(); a refused
        // one falls back to the account server.
        if (AccountAPI::isAllowedServer(given))
            return given;
    }
    return m_api.base();
}

std::optional<QString> AuthStore::lastEmail() const
{
    return m_settings.stringValue(kLastEmailKey);
}

void AuthStore::setLastEmail(const QString &email)
{
    (void)m_settings.setString(kLastEmailKey, email);
}
