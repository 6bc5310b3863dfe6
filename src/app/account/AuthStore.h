#pragma once

#include "account/AccountAPI.h"
#include "account/AccountReply.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QTimer;
class SettingsStore;

// The signed-in user, stored as {"id", "email", "name"}.
struct Account {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString email MEMBER email CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
public:
    QString id, email, name;
    bool operator==(const Account &) const = default;
};
QJsonObject toJson(const Account &account);
std::optional<Account> accountFromJson(const QJsonValue &value);

// The one login state. The account survives restarts (settings key "account"; the session
// cookie lives in the cookie file, never in the settings) and stays usable offline;
// confirmedAccountID says the server confirmed it in this run. A check's outcome applies only
// when no account change happened while it was out (accountRevision). Main thread only.
class AuthStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant account READ accountValue NOTIFY accountChanged)
    Q_PROPERTY(QString confirmedAccountID READ confirmedAccountIDText NOTIFY confirmedAccountIDChanged)
    Q_PROPERTY(bool offline READ offline NOTIFY offlineChanged)
    Q_PROPERTY(bool needsCode READ needsCode NOTIFY needsCodeChanged)

public:
    // The reply of GET /account/me.
    struct Me {
        std::optional<Account> user;
        std::optional<bool> emailCode;
    };
    // A reply that carries nothing of use: any JSON.
    struct OK {};
    using Done = std::function<void(std::optional<AuthError>)>;
    using DataDone = std::function<void(Result<AccountReply, TransportError>)>;
    // Monotonic milliseconds (system uptime).
    using Clock = std::function<qint64()>;

    static constexpr qint64 kCheckLimitMs = 600'000;
    static constexpr qint64 kConfirmedCheckLimitMs = 1'800'000;
    static const QString kAccountKey;    // "account"
    static const QString kLastEmailKey;  // "lastEmail"

    // The base comes from resolveBase(), the cookies from CookieJar::defaultPath().
    explicit AuthStore(SettingsStore &settings, QObject *parent = nullptr);
    AuthStore(SettingsStore &settings, const QString &cookieFile, Clock clock, QObject *parent = nullptr);

    const std::optional<Account> &account() const { return m_account; }
    const std::optional<QString> &confirmedAccountID() const { return m_confirmedAccountID; }
    bool offline() const { return m_offline; }
    bool needsCode() const { return m_needsCode; }
    const AccountAPI &api() const { return m_api; }
    void send(const QByteArray &method, const QString &path, const std::optional<QByteArray> &body, QObject *context,
              DataDone done) const
    {
        m_api.data(method, path, body, context, std::move(done));
    }
    std::optional<qint64> lastCheck() const { return m_lastCheck; }
    qint64 accountRevision() const { return m_accountRevision; }
    bool signingOut() const { return m_signingOut; }

    // Checks the login with the server unless a recent check makes it unnecessary; never fails,
    // a failure only sets offline.
    Q_INVOKABLE void refresh(bool force) { refresh(force, {}); }
    // The same; answered (optional) runs once the check's outcome is applied, or at once when
    // no check was sent.
    void refresh(bool force, std::function<void()> answered);
    void login(const QString &email, const QString &password, Done done);
    void sendCode(const QString &email, Done done);
    // "register" is a C++ keyword.
    void registerAccount(const QString &name, const QString &email, const QString &password, const QString &code,
                         Done done);
    // Always ends signed out locally; done (optional) runs once it has.
    Q_INVOKABLE void logout() { logout({}); }
    void logout(std::function<void()> done);
    // ZELK_UPDATE_SERVER under the same rule as ZELK_SERVER, else the account server's base:
    // updates are code that gets run.
    Q_INVOKABLE QUrl updateBase() const;

    std::optional<QString> lastEmail() const;
    void setLastEmail(const QString &email);

    // From now on, while an account is signed in or the last check could not reach the server,
    // asks now and then whether the server answers, so offline follows a server that stops or
    // comes back (the installed launcher starts its own again when it dies). A loopback server
    // is asked every few seconds, another every few minutes, and more often while offline; once
    // it answers again the login is checked as at start, so a valid cookie signs in again
    // without the password.
    void watchServer();
    // The pause between two questions, online and offline (tests shorten it).
    void setWatchIntervals(int onlineMs, int offlineMs);

Q_SIGNALS:
    void accountChanged();
    void confirmedAccountIDChanged();
    void offlineChanged();
    void needsCodeChanged();

private:
    QVariant accountValue() const;
    QString confirmedAccountIDText() const { return m_confirmedAccountID.value_or(QString()); }
    void set(const std::optional<Account> &account);
    void confirm(const std::optional<QString> &id);
    void setOffline(bool offline);
    void setNeedsCode(bool needsCode);
    void startTestLogin();
    // login and register: on success the reply's account (or none) is set.
    void signIn(const QString &path, const QJsonObject &body, Done done);
    void watchOnce();
    void scheduleWatch();

    SettingsStore &m_settings;
    Clock m_clock;
    AccountAPI m_api;
    std::optional<Account> m_account;
    std::optional<QString> m_confirmedAccountID;
    bool m_offline = false;
    bool m_needsCode = true;
    std::optional<qint64> m_lastCheck;  // none: the distant past
    qint64 m_accountRevision = 0;
    bool m_signingOut = false;
    QTimer *m_watch = nullptr;
    int m_watchOnlineMs = 0, m_watchOfflineMs = 0;
    bool m_watchAsking = false;
};
