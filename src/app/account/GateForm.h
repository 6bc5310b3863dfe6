#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <optional>

class AuthStore;

// Every decision of the login gate: its fields, what may be submitted, the code button's
// countdown and the focus. One form lives as long as one showing of the gate, so a gate shown
// anew starts afresh. The view only binds to it and calls submit(), sendCode() and switchMode().
class GateForm : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(AuthStore *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    Q_PROPERTY(Mode mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool sendingCode READ sendingCode NOTIFY sendingCodeChanged)
    Q_PROPERTY(Field focus READ focus WRITE setFocus NOTIFY focusChanged)
    Q_PROPERTY(bool wantsCode READ wantsCode NOTIFY derivedChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY derivedChanged)
    Q_PROPERTY(QString codeButtonText READ codeButtonText NOTIFY derivedChanged)
    Q_PROPERTY(bool codeButtonEnabled READ codeButtonEnabled NOTIFY derivedChanged)
    Q_PROPERTY(QString title READ title NOTIFY modeChanged)
    Q_PROPERTY(QString submitText READ submitText NOTIFY modeChanged)
    Q_PROPERTY(QString switchText READ switchText NOTIFY modeChanged)
    Q_PROPERTY(QString passwordCaption READ passwordCaption NOTIFY modeChanged)
    Q_PROPERTY(QString passwordPlaceholder READ passwordPlaceholder NOTIFY modeChanged)

public:
    enum Mode { Login, Register };
    Q_ENUM(Mode)
    enum Field { NoField, Name, Email, Code, Password };
    Q_ENUM(Field)
    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;

    static constexpr qint64 kResendAfterMs = 60'000;
    static constexpr int kCodeLength = 6;
    static constexpr int kMinPasswordLength = 8;

    // For QML: the form starts once its properties are set.
    explicit GateForm(QObject *parent = nullptr);
    // For C++: starts at once (the e-mail is the last one that signed in).
    GateForm(AuthStore *auth, Clock clock, QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    AuthStore *auth() const;
    void setAuth(AuthStore *auth);
    bool shown() const { return m_shown; }
    void setShown(bool shown);
    Mode mode() const { return m_mode; }
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    QString code() const { return m_code; }
    // Keeps the characters that are numbers (digits of any script), at most six of them.
    void setCode(const QString &code);
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    bool sendingCode() const { return m_sendingCode; }
    Field focus() const { return m_focus; }
    void setFocus(Field focus);

    bool wantsCode() const;
    bool canSubmit() const;
    QString codeButtonText() const;
    bool codeButtonEnabled() const;
    QString title() const;
    QString submitText() const;
    QString switchText() const;
    QString passwordCaption() const;
    QString passwordPlaceholder() const;

    Q_INVOKABLE void submit();
    Q_INVOKABLE void sendCode();
    Q_INVOKABLE void switchMode();

    // Characters as the user sees them: "e" with a combining accent is one.
    static int visibleLength(const QString &text);
    static QString trimSpacesAndTabs(const QString &text);

Q_SIGNALS:
    void authChanged();
    void shownChanged();
    void modeChanged();
    void nameChanged();
    void emailChanged();
    void passwordChanged();
    void codeChanged();
    void busyChanged();
    void errorChanged();
    void sendingCodeChanged();
    void focusChanged();
    void derivedChanged();

private:
    void start();
    void setBusy(bool busy);
    void setError(const QString &error);
    void setSendingCode(bool sending);
    std::optional<qint64> secondsSinceCodeSent() const;

    QPointer<AuthStore> m_auth;
    Clock m_clock;
    bool m_started = false;
    bool m_shown = false;
    Mode m_mode = Login;
    QString m_name, m_email, m_password, m_code;
    bool m_busy = false;
    QString m_error;
    std::optional<qint64> m_codeSentAt;
    bool m_sendingCode = false;
    Field m_focus = NoField;
    QTimer m_countdown;
};

// What the account menu in the header shows for the signed-in account.
class AccountMenu : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AuthStore *auth READ auth WRITE setAuth NOTIFY changed)
    Q_PROPERTY(QVariant account READ account WRITE setAccount NOTIFY changed)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(bool offline READ offline NOTIFY changed)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed)
    Q_PROPERTY(bool canLogOut READ canLogOut NOTIFY changed)

public:
    explicit AccountMenu(QObject *parent = nullptr) : QObject(parent) {}

    AuthStore *auth() const;
    void setAuth(AuthStore *auth);
    QVariant account() const { return m_account; }
    void setAccount(const QVariant &account);
    bool running() const { return m_running; }
    void setRunning(bool running);

    QString name() const;
    QString email() const;
    bool offline() const;
    QString tooltip() const;
    bool canLogOut() const { return !m_running; }

    Q_INVOKABLE void logOut();

Q_SIGNALS:
    void changed();

private:
    QPointer<AuthStore> m_auth;
    QVariant m_account;
    bool m_running = false;
};

// Makes GateForm, AccountMenu and AuthStore known to QML under "Zelk".
void registerGateTypes();
