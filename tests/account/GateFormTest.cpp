/*
 * Checks GateForm and AccountMenu directly, without loading QML, on top of a real AuthStore whose
 * settings and cookies live in a temporary directory. The store and the forms read the time
 * through callbacks onto the fixture's `now`, so it moves only when a test assigns it. The
 * server's address travels through the environment and is set before the store is built. Requests
 * finish asynchronously: a test starts one, checks the state that changes at once, then waits and
 * checks the outcome in the form, the store or the settings.
 */
#include "account/GateForm.h"

#include "account/AuthStore.h"
#include "platform/SettingsStore.h"

#include "AccountServer.h"
#include "WaitFor.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class GateFormTest : public ::testing::Test {
protected:
    // The login state of a signed-out user of the test's server (or of no server at all).
    void SetUp() override
    {
        // On Linux, Qt derives its per-user data paths from this variable, so data written there
        // lands in the temporary directory.
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        // A server that cannot start is no failure here, because several tests need only the form;
        // ZELK_SERVER is then left untouched.
        if (AccountServer::unavailableReason().isEmpty() && server.start())
            qputenv("ZELK_SERVER", server.base().toString().toUtf8());
        makeAuth();
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so values left behind would leak into
        // later tests.
        qunsetenv("ZELK_SERVER");
        qunsetenv("XDG_DATA_HOME");
    }
    void makeAuth()
    {
        // Destroys the old store first. Assignment alone would build the new one while the old one
        // still held the same settings and cookie path.
        auth.reset();
        auth = std::make_unique<AuthStore>(settings, dir.filePath(QStringLiteral("cookies")), [this] { return now; });
    }
    // The form gets a plain pointer; the fixture keeps ownership of the store.
    std::unique_ptr<GateForm> makeForm() { return std::make_unique<GateForm>(auth.get(), [this] { return now; }); }
    void needServer()
    {
        // If the machine could run a server, the message is why the start failed; otherwise it is
        // why none is available.
        if (!server.running())
            GTEST_SKIP() << (AccountServer::unavailableReason().isEmpty() ? server.why() : AccountServer::unavailableReason()).toStdString();
    }
    void awaitIdle(const GateForm &form)
    {
        // submit() raises busy() and sendCode() raises sendingCode(), so waiting for both to clear
        // serves either request.
        ASSERT_TRUE(waitFor([&] { return !form.busy() && !form.sendingCode(); }));
    }

    qint64 now = 5'000'000;
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath(QStringLiteral("ZELK.json"))};
    AccountServer server;
    // Declared last and therefore destroyed first, while the settings it refers to and the clock
    // it reads still exist.
    std::unique_ptr<AuthStore> auth;
};

} // namespace

TEST_F(GateFormTest, SubmitsOnlyAWholeForm)
{
    // The register cases below expect a code to be required, which depends on this state of the
    // store.
    ASSERT_TRUE(auth->needsCode());
    struct Case {
        const char *name;
        GateForm::Mode mode;
        QString name_, email, password, code;
        bool canSubmit;
    };
    const QString e = QStringLiteral("e\u0301");  // one visible character, two code points
    // Password length counts visible characters: "123456" plus two accented letters is 8 in 10
    // code points and passes, while one accented letter gives 7 in 8 code points and fails. The
    // address " a @ " passes, so the form looks for an @ and does not validate the address.
    const Case cases[] = {
        {"login", GateForm::Login, {}, QStringLiteral("a@b.c"), QStringLiteral("x"), {}, true},
        {"login without @", GateForm::Login, {}, QStringLiteral("ab.c"), QStringLiteral("x"), {}, false},
        {"login with spaces around @", GateForm::Login, {}, QStringLiteral(" a @ "), QStringLiteral("x"), {}, true},
        {"login without password", GateForm::Login, {}, QStringLiteral("a@b.c"), {}, {}, false},
        {"register", GateForm::Register, QStringLiteral("小林"), QStringLiteral("a@b.c"), QStringLiteral("12345678"), QStringLiteral("123456"), true},
        {"register, 7 characters", GateForm::Register, QStringLiteral("小林"), QStringLiteral("a@b.c"), QStringLiteral("1234567"), QStringLiteral("123456"), false},
        {"register, 8 visible characters", GateForm::Register, QStringLiteral("小林"), QStringLiteral("a@b.c"), QStringLiteral("123456") + e + e, QStringLiteral("123456"), true},
        {"register, 7 visible in 8 code points", GateForm::Register, QStringLiteral("小林"), QStringLiteral("a@b.c"), QStringLiteral("123456") + e, QStringLiteral("123456"), false},
        {"register, blank name", GateForm::Register, QStringLiteral(" \t "), QStringLiteral("a@b.c"), QStringLiteral("12345678"), QStringLiteral("123456"), false},
        {"register, 5 digits", GateForm::Register, QStringLiteral("小林"), QStringLiteral("a@b.c"), QStringLiteral("12345678"), QStringLiteral("12345"), false},
        {"register without @", GateForm::Register, QStringLiteral("小林"), QStringLiteral("ab.c"), QStringLiteral("12345678"), QStringLiteral("123456"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto form = makeForm();
        // A new form starts in Login, so one switch reaches Register.
        if (c.mode == GateForm::Register)
            form->switchMode();
        form->setName(c.name_);
        form->setEmail(c.email);
        form->setPassword(c.password);
        form->setCode(c.code);
        EXPECT_EQ(form->wantsCode(), c.mode == GateForm::Register);
        EXPECT_EQ(form->canSubmit(), c.canSubmit);
    }
}

// The code is filtered first and cut to six afterwards: "12a3456789" loses the letter, then
// everything after the 6. Digits stay in the script they were typed in. A digit outside the BMP
// takes two UTF-16 units, so counting QChars would miscount it.
TEST_F(GateFormTest, KeepsSixNumbersOfAnyScriptInTheCode)
{
    auto form = makeForm();
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("12a3456789"), QStringLiteral("123456")},
        {QStringLiteral("١٢٣-٤٥٦٧"), QStringLiteral("١٢٣٤٥٦")},   // Arabic-Indic digits
        {QStringLiteral("１２ ３"), QStringLiteral("１２３")},        // full-width
        {QStringLiteral("𝟙2"), QStringLiteral("𝟙2")},                // outside the BMP: one number
        {QStringLiteral("abc"), QString()},
    };
    for (const auto &[typed, kept] : cases) {
        SCOPED_TRACE(typed.toStdString());
        // The same form is reused, so each call must replace the previous code; the last case has
        // to leave it empty.
        form->setCode(typed);
        EXPECT_EQ(form->code(), kept);
    }
}

TEST_F(GateFormTest, FocusFollowsTheModeAndStartsWhereTypingIsNeeded)
{
    auto empty = makeForm();
    EXPECT_EQ(empty->focus(), GateForm::NoField);
    empty->setShown(true);
    EXPECT_EQ(empty->focus(), GateForm::Email);

    // Stored only after the first form was made, so that one starts without an address and the
    // next one starts with it.
    settings.setString(QStringLiteral("lastEmail"), QStringLiteral("dit@set.example"));
    auto remembered = makeForm();
    EXPECT_EQ(remembered->email(), QStringLiteral("dit@set.example"));
    remembered->setShown(true);
    EXPECT_EQ(remembered->focus(), GateForm::Password);

    remembered->setPassword(QStringLiteral("typed"));
    remembered->switchMode();
    EXPECT_EQ(remembered->mode(), GateForm::Register);
    // Switching modes picks the first field of the new mode, even if it is filled: going back
    // lands on Email, although showing this form earlier chose Password. The typed text survives
    // both switches.
    EXPECT_EQ(remembered->focus(), GateForm::Name);
    EXPECT_EQ(remembered->submitText(), QStringLiteral("注册并进入"));
    remembered->switchMode();
    EXPECT_EQ(remembered->focus(), GateForm::Email);
    EXPECT_EQ(remembered->email(), QStringLiteral("dit@set.example"));
    EXPECT_EQ(remembered->password(), QStringLiteral("typed"));
    EXPECT_EQ(remembered->submitText(), QStringLiteral("登录"));
}

TEST_F(GateFormTest, WithoutAnEmailCodeRegistrationNeedsNone)
{
    needServer();
    // Replaces the server's answer to the account check with one that has no user and turns the
    // email code off.
    ASSERT_TRUE(server.fault({{"kind", "status"}, {"status", 200}, {"path", "/account/me"},
                              {"body", QJsonObject{{"user", QJsonValue::Null}, {"emailCode", false}}}}));
    auth->refresh(true);
    // The requirement changes only once the reply has arrived, so the form is built after this
    // wait. No code is entered below, yet the form must be complete.
    ASSERT_TRUE(waitFor([&] { return !auth->needsCode(); }));
    auto form = makeForm();
    form->switchMode();
    form->setName(QStringLiteral("小林"));
    form->setEmail(QStringLiteral("a@b.c"));
    form->setPassword(QStringLiteral("12345678"));
    EXPECT_FALSE(form->wantsCode());
    EXPECT_TRUE(form->canSubmit());
}

TEST_F(GateFormTest, TheCodeButtonCountsDownSixtySecondsAfterASentCode)
{
    needServer();
    auto form = makeForm();
    EXPECT_EQ(form->codeButtonText(), QStringLiteral("发送验证码"));
    EXPECT_FALSE(form->codeButtonEnabled());
    // The spaces are deliberate: the mail is looked up below under the trimmed address.
    form->setEmail(QStringLiteral(" new@set.example "));
    EXPECT_TRUE(form->codeButtonEnabled());
    form->setShown(true);

    form->sendCode();
    // Must hold right after the call, before any reply, so that a second click cannot send another
    // code.
    EXPECT_TRUE(form->sendingCode());
    EXPECT_FALSE(form->codeButtonEnabled());
    awaitIdle(*form);
    EXPECT_TRUE(form->error().isEmpty()) << form->error().toStdString();
    EXPECT_EQ(server.mailCode(QStringLiteral("new@set.example")).size(), 6);
    EXPECT_EQ(form->focus(), GateForm::Code);

    // The clock has not moved since the code was sent, so this is also the start of the countdown.
    const qint64 sentAt = now;
    struct Step { qint64 after; QString text; bool enabled; };
    // Remaining time is rounded up to whole seconds: after 500 ms, 59.5 s are left and show as 60;
    // after 59,500 ms, half a second shows as 1. At exactly 60,000 ms the button is enabled again
    // with its resend text.
    const Step steps[] = {
        {500, QStringLiteral("60 秒后可重发"), false},
        {1'000, QStringLiteral("59 秒后可重发"), false},
        {59'500, QStringLiteral("1 秒后可重发"), false},
        {60'000, QStringLiteral("重新发送"), true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.after);
        // No event loop runs between this and the checks, so the text and the enabled state must
        // follow from the clock when read.
        now = sentAt + s.after;
        EXPECT_EQ(form->codeButtonText(), s.text);
        EXPECT_EQ(form->codeButtonEnabled(), s.enabled);
    }

    // A refused request shows the server's text.
    ASSERT_TRUE(server.fault({{"kind", "status"}, {"status", 429}, {"path", "/account/code"}, {"body", QJsonObject{{"error", "太频繁了"}}}}));
    // The loop left the clock at 60 seconds, so the button is enabled and another request may go
    // out.
    form->sendCode();
    awaitIdle(*form);
    EXPECT_EQ(form->error(), QStringLiteral("太频繁了"));
}

TEST_F(GateFormTest, SignsInWithTheTrimmedAddressAndRemembersIt)
{
    needServer();
    ASSERT_TRUE(server.addUser(QStringLiteral("a@b.c"), QStringLiteral("A"), QStringLiteral("password1")));
    auto form = makeForm();
    form->setEmail(QStringLiteral(" a@b.c\t"));
    form->setPassword(QStringLiteral("wrong-one"));
    form->submit();
    // The fields are still filled, so only the running request can make canSubmit() false here.
    EXPECT_TRUE(form->busy());
    EXPECT_FALSE(form->canSubmit());
    awaitIdle(*form);
    EXPECT_EQ(form->error(), QStringLiteral("邮箱或密码不对"));
    // A refused login keeps the password for correction and must not store the address.
    EXPECT_EQ(form->password(), QStringLiteral("wrong-one"));
    EXPECT_FALSE(settings.contains(QStringLiteral("lastEmail")));

    form->setPassword(QStringLiteral("password1"));
    // A leftover code does not matter for a login, but it must be cleared with the password on
    // success.
    form->setCode(QStringLiteral("12"));
    form->submit();
    // The old error goes away when the new attempt starts, not when its reply arrives.
    EXPECT_TRUE(form->error().isEmpty());
    awaitIdle(*form);
    ASSERT_TRUE(auth->account());
    EXPECT_EQ(auth->account()->email, QStringLiteral("a@b.c"));
    EXPECT_EQ(settings.stringValue(QStringLiteral("lastEmail")), QStringLiteral("a@b.c"));
    EXPECT_TRUE(form->password().isEmpty());
    EXPECT_TRUE(form->code().isEmpty());
    EXPECT_TRUE(form->error().isEmpty());
}

TEST_F(GateFormTest, TheAccountMenuShowsTheLoginAndRefusesToLogOutDuringARun)
{
    AccountMenu menu;
    menu.setAuth(auth.get());
    // The account is handed to the menu directly; nobody has signed in to the store.
    menu.setAccount(QVariant::fromValue(Account{QStringLiteral("1"), QStringLiteral("a@b.c"), QStringLiteral("小林")}));
    EXPECT_EQ(menu.name(), QStringLiteral("小林"));
    EXPECT_FALSE(menu.offline());
    EXPECT_EQ(menu.tooltip(), QStringLiteral("a@b.c"));
    EXPECT_TRUE(menu.canLogOut());
    menu.setRunning(true);
    EXPECT_FALSE(menu.canLogOut());

    // Offline: the check could not reach a server.
    qputenv("ZELK_SERVER", "http://127.0.0.1:1");
    makeAuth();
    // makeAuth() destroyed the store the menu was using, so the menu needs the new one.
    menu.setAuth(auth.get());
    auth->refresh(true);
    ASSERT_TRUE(waitFor([&] { return menu.offline(); }));
    // The address still comes from the account set above; being offline only adds the prefix.
    EXPECT_EQ(menu.tooltip(), QStringLiteral("离线 · a@b.c"));
}
