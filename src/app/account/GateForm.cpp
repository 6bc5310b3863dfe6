/*
 * Keeps the state behind a login and registration form and an account menu, and hands their
 * actions to AuthStore. Setters store a value and emit its signal; in GateForm derivedChanged
 * follows where values computed on read may differ, since those are not stored. submit() and
 * sendCode() test the conditions again, raise a flag, and end in a callback that lowers it. The
 * resend wait is worked out from one stored send time, and the timer only makes the view read it
 * again.
 */
#include "GateForm.h"

#include "account/AuthStore.h"

#include <QTextBoundaryFinder>
#include <QtQml>

#include <chrono>

namespace {

// A steady clock does not jump when the wall time is set, so the resend wait keeps its length. Its
// origin is arbitrary: only the difference of two readings means anything.
qint64 uptimeMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

GateForm::GateForm(QObject *parent) : QObject(parent), m_clock(uptimeMs)
{
    m_countdown.setInterval(1000);
    connect(&m_countdown, &QTimer::timeout, this, [this] {
        if (!secondsSinceCodeSent())
            m_countdown.stop();
        // Emitted on the last tick too, after the stop; without it the button would stay disabled
        // with its last countdown text.
        Q_EMIT derivedChanged();
    });
}

GateForm::GateForm(AuthStore *auth, Clock clock, QObject *parent) : GateForm(parent)
{
    m_clock = std::move(clock);
    // Must come before start(), which reads the last e-mail from the login state.
    setAuth(auth);
    start();
}

void GateForm::componentComplete()
{
    start();
}

void GateForm::start()
{
    m_started = true;
    // An e-mail set before the start wins over the remembered one.
    if (m_auth && m_email.isEmpty())
        setEmail(m_auth->lastEmail().value_or(QString()));
    if (m_shown)
        setFocus(m_email.isEmpty() ? Email : Password);
}

AuthStore *GateForm::auth() const
{
    return m_auth;
}

void GateForm::setAuth(AuthStore *auth)
{
    if (m_auth == auth)
        return;
    // Drops every connection from the old login state to this form, so its changes no longer reach
    // the view.
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
    m_auth = auth;
    if (m_auth)
        connect(m_auth, &AuthStore::needsCodeChanged, this, &GateForm::derivedChanged);
    Q_EMIT authChanged();
    Q_EMIT derivedChanged();
}

void GateForm::setShown(bool shown)
{
    if (m_shown == shown)
        return;
    m_shown = shown;
    Q_EMIT shownChanged();
    // Before the start the e-mail may still be filled in, so choosing here would pick the wrong
    // field; start() makes the choice then.
    if (m_shown && m_started)
        setFocus(m_email.isEmpty() ? Email : Password);
}

void GateForm::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
    Q_EMIT derivedChanged();
}

void GateForm::setEmail(const QString &email)
{
    if (m_email == email)
        return;
    m_email = email;
    Q_EMIT emailChanged();
    Q_EMIT derivedChanged();
}

void GateForm::setPassword(const QString &password)
{
    if (m_password == password)
        return;
    m_password = password;
    Q_EMIT passwordChanged();
    Q_EMIT derivedChanged();
}

void GateForm::setCode(const QString &code)
{
    QString kept;
    int count = 0;
    // Walks code points, not UTF-16 units, so a digit outside the basic plane is neither split nor
    // counted twice. "12a34567" becomes "123456".
    for (char32_t c : code.toUcs4()) {
        if (count == kCodeLength)
            break;
        if (QChar::isNumber(c)) {
            kept += QString::fromUcs4(&c, 1);
            ++count;
        }
    }
    // Emitted also when the kept text equals the old one, so a field showing "12a" goes back.
    m_code = kept;
    Q_EMIT codeChanged();
    Q_EMIT derivedChanged();
}

void GateForm::setFocus(Field focus)
{
    if (m_focus == focus)
        return;
    m_focus = focus;
    Q_EMIT focusChanged();
}

void GateForm::setBusy(bool busy)
{
    m_busy = busy;
    Q_EMIT busyChanged();
    Q_EMIT derivedChanged();
}

void GateForm::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void GateForm::setSendingCode(bool sending)
{
    m_sendingCode = sending;
    Q_EMIT sendingCodeChanged();
    Q_EMIT derivedChanged();
}

bool GateForm::wantsCode() const
{
    return m_mode == Register && m_auth && m_auth->needsCode();
}

bool GateForm::canSubmit() const
{
    if (m_busy || !m_email.contains(u'@') || m_password.isEmpty())
        return false;
    if (m_mode == Login)
        return true;
    // A name of blanks alone counts as missing. The password is measured in visible characters,
    // not in UTF-16 units.
    if (trimSpacesAndTabs(m_name).isEmpty() || visibleLength(m_password) < kMinPasswordLength)
        return false;
    // Counts code points as setCode() does; size() would give 12 for six digits made of surrogate
    // pairs.
    return !wantsCode() || m_code.toUcs4().size() == kCodeLength;
}

std::optional<qint64> GateForm::secondsSinceCodeSent() const
{
    if (!m_codeSentAt)
        return std::nullopt;
    // Whole seconds, rounded down: 1,500 ms after sending gives 1 and the button shows 59; at
    // 60,000 ms the result is 60 and the wait is over.
    const qint64 seconds = (m_clock() - *m_codeSentAt) / 1000;
    if (seconds >= kResendAfterMs / 1000)
        return std::nullopt;
    return seconds;
}

QString GateForm::codeButtonText() const
{
    if (const std::optional<qint64> seconds = secondsSinceCodeSent())
        return QString::number(kResendAfterMs / 1000 - *seconds) + QStringLiteral(" 秒后可重发");
    // The send time stays set after the wait ends, which tells a resend from a first send.
    return m_codeSentAt ? QStringLiteral("重新发送") : QStringLiteral("发送验证码");
}

bool GateForm::codeButtonEnabled() const
{
    return !secondsSinceCodeSent() && !m_sendingCode && m_email.contains(u'@');
}

QString GateForm::title() const
{
    return m_mode == Register ? QStringLiteral("欢迎加入 ZELK") : QStringLiteral("欢迎使用 ZELK");
}

QString GateForm::submitText() const
{
    return m_mode == Register ? QStringLiteral("注册并进入") : QStringLiteral("登录");
}

QString GateForm::switchText() const
{
    return m_mode == Register ? QStringLiteral("已经有账号，去登录") : QStringLiteral("还没有账号？注册一个");
}

QString GateForm::passwordCaption() const
{
    return m_mode == Register ? QStringLiteral("密码 · 至少 8 位") : QStringLiteral("密码");
}

QString GateForm::passwordPlaceholder() const
{
    return m_mode == Register ? QStringLiteral("设一个密码") : QStringLiteral("ZELK 账号的密码");
}

void GateForm::submit()
{
    if (!canSubmit() || !m_auth)
        return;
    // Makes canSubmit() false, so a second submit() before the reply does nothing.
    setBusy(true);
    setError({});
    const QString email = trimSpacesAndTabs(m_email);
    // The reply may come after the form is destroyed; the callback then sees null and leaves.
    QPointer<GateForm> self(this);
    auto done = [self, email](std::optional<AuthError> error) {
        if (!self)
            return;
        if (error) {
            self->setError(error->message);
        } else {
            if (self->m_auth)
                self->m_auth->setLastEmail(email);
            // Only success clears these; after an error the user's input stays for another try.
            self->setPassword({});
            self->setCode({});
        }
        self->setBusy(false);
    };
    if (m_mode == Register)
        m_auth->registerAccount(trimSpacesAndTabs(m_name), email, m_password, m_code, done);
    else
        m_auth->login(email, m_password, done);
}

void GateForm::sendCode()
{
    if (!codeButtonEnabled() || !m_auth)
        return;
    setSendingCode(true);
    setError({});
    QPointer<GateForm> self(this);
    m_auth->sendCode(trimSpacesAndTabs(m_email), [self](std::optional<AuthError> error) {
        if (!self)
            return;
        if (error) {
            self->setError(error->message);
        } else {
            // Taken when the send succeeds, not at the click, so a failed send starts no wait.
            self->m_codeSentAt = self->m_clock();
            self->m_countdown.start();
            self->setFocus(Code);
        }
        // Its derivedChanged also makes the view read the wait just started, as setting the send
        // time emits nothing.
        self->setSendingCode(false);
    });
}

void GateForm::switchMode()
{
    m_mode = m_mode == Login ? Register : Login;
    setError({});
    Q_EMIT modeChanged();
    // Needed beside modeChanged, because wantsCode and canSubmit depend on the mode but notify
    // through this signal. The typed fields are kept.
    Q_EMIT derivedChanged();
    setFocus(m_mode == Register ? Name : Email);
}

int GateForm::visibleLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Each boundary after the start ends one visible character, and -1 ends the loop. For "e", a
    // combining accent and "x" the boundaries are 2 and 3, so the count is 2.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString GateForm::trimSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin)))
        ++begin;
    // Stops at begin, so text of blanks alone gives an empty string. " a b\t" gives begin 1 and
    // end 4, thus "a b"; inner blanks and line breaks stay.
    while (end > begin && isSpaceOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

AuthStore *AccountMenu::auth() const
{
    return m_auth;
}

void AccountMenu::setAuth(AuthStore *auth)
{
    if (m_auth == auth)
        return;
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
    m_auth = auth;
    if (m_auth)
        connect(m_auth, &AuthStore::offlineChanged, this, &AccountMenu::changed);
    Q_EMIT changed();
}

void AccountMenu::setAccount(const QVariant &account)
{
    m_account = account;
    Q_EMIT changed();
}

void AccountMenu::setRunning(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    Q_EMIT changed();
}

QString AccountMenu::name() const
{
    // An empty variant yields a default-made Account, so no check is needed before an account is
    // set.
    return m_account.value<Account>().name;
}

QString AccountMenu::email() const
{
    return m_account.value<Account>().email;
}

bool AccountMenu::offline() const
{
    return m_auth && m_auth->offline();
}

QString AccountMenu::tooltip() const
{
    return offline() ? QStringLiteral("离线 · ") + email() : email();
}

void AccountMenu::logOut()
{
    // Tested here as well as in the view, so a call while running is set does nothing.
    if (canLogOut() && m_auth)
        m_auth->logout();
}

// Must run before QML that imports Zelk 1.0 is loaded. QML can hold an AuthStore in a property but
// cannot create one.
void registerGateTypes()
{
    qmlRegisterType<GateForm>("Zelk", 1, 0, "GateForm");
    qmlRegisterType<AccountMenu>("Zelk", 1, 0, "AccountMenu");
    qmlRegisterUncreatableType<AuthStore>("Zelk", 1, 0, "AuthStore", QStringLiteral("the application makes the one login state"));
}
