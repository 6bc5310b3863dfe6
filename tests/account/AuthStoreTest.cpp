/*
 * Takes AuthStore through registration, login, logout, restarts and periodic checks against a
 * local AccountServer. After a step, the tests compare what the store reports with the settings,
 * the cookie file and the server's request log. The fixture sets the environment first, because
 * the folders and the server address come from it, and only then are settings and stores built.
 * Stores made by the fixture read its now field as their clock, so a test moves time by adding to
 * it. Faults are registered before the call they should affect.
 */
#include "account/AuthStore.h"
#include "platform/CookieJar.h"
#include "platform/SettingsStore.h"

#include "AccountServer.h"
#include "TestFiles.h"
#include "WaitFor.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Gives the nine permission bits, or 0 if stat fails, so a missing file can't pass for one with
// mode 0600.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The message expected whenever no usable answer came back, be it a stopped server or an HTML page
// in place of JSON. It comes with status 0, which sets it apart from a refusal by the server.
const QString kNoConnection = QStringLiteral("连不上服务器。检查一下网络，再试一次。");

// One environment variable for one scope.
struct Variable {
    // Keeps the pointer for the destructor, so the name must outlive the object; the string
    // literals used here do.
    Variable(const char *name, const QByteArray &value) : name(name) { qputenv(name, value); }
    // Unsets the variable even if it had a value before, so a test that overrides ZELK_SERVER this
    // way has to set it again afterwards.
    ~Variable() { qunsetenv(name); }
    const char *name;
};

// Each test has its own settings and data folders, and its own server.
class AuthStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before anything asks for a default path, so that settings and cookies land in this
        // test's own folder.
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(server.start()) << server.why().toStdString();
        qputenv("ZELK_SERVER", server.base().toString().toUtf8());
    }
    // gtest runs this even after a skip or failure in SetUp, so the variables don't leak into the
    // next test.
    void TearDown() override
    {
        qunsetenv("ZELK_SERVER");
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
    }

    // A second call in the same test plays a restart: the new store gets the same settings object
    // and cookie path. The clock lambda reads now through this each time it is called, so later
    // changes to now reach a store that already exists.
    std::unique_ptr<AuthStore> makeStore()
    {
        return std::make_unique<AuthStore>(settings(), CookieJar::defaultPath(), [this] { return now; });
    }
    // Built on first use, not with the fixture, because XDG_CONFIG_HOME is set only in SetUp.
    SettingsStore &settings()
    {
        if (!m_settings)
            m_settings = std::make_unique<SettingsStore>();
        return *m_settings;
    }
    QString settingsPath() const { return SettingsStore::defaultPath(); }
    QString cookiePath() const { return CookieJar::defaultPath(); }

    // Runs one of the store's calls to its end.
    static std::optional<AuthError> await(const std::function<void(AuthStore::Done)> &start)
    {
        bool done = false;
        std::optional<AuthError> error;
        start([&](std::optional<AuthError> e) { error = std::move(e), done = true; });
        EXPECT_TRUE(waitFor([&] { return done; }));
        return error;
    }
    static void awaitLogout(AuthStore &store)
    {
        bool done = false;
        store.logout([&] { done = true; });
        EXPECT_TRUE(waitFor([&] { return done; }));
    }
    // Checks are fire-and-forget: wait until the server has seen the request and the reply is in.
    void awaitRefresh(AuthStore &store, bool force)
    {
        // Must be taken before refresh(), or a quickly logged request would already be in the
        // baseline.
        const qsizetype before = checks();
        store.refresh(force);
        waitFor([&] { return checks() > before; }, 3000);
        // The log shows only that the request arrived. A condition that is never true makes this a
        // fixed pause, in which the reply can reach the store.
        waitFor([] { return false; }, 300);
    }
    // Counts the account checks in the server's log; each comparison adds 0 or 1.
    qsizetype checks()
    {
        qsizetype n = 0;
        for (const QJsonValue &r : server.requests())
            n += r.toObject().value(QLatin1String("path")).toString() == QStringLiteral("/api/review/account/me");
        return n;
    }
    // Returns the body of the latest request to path, given without the "/api/review" prefix.
    // Later matches overwrite earlier ones. With no match, or a body that isn't a JSON object, the
    // result is an empty object.
    QJsonObject lastRequestTo(const QString &path)
    {
        QJsonObject last;
        for (const QJsonValue &r : server.requests()) {
            if (r.toObject().value(QLatin1String("path")).toString() == QStringLiteral("/api/review") + path)
                last = r.toObject();
        }
        return QJsonDocument::fromJson(last.value(QLatin1String("body")).toString().toUtf8()).object();
    }
    // Reads the account from the settings object, not from the file on disk; a test that reads the
    // file calls flush() first.
    std::optional<Account> storedAccount() { return accountFromJson(QJsonDocument::fromJson(settings().dataValue(QStringLiteral("account")).value_or(QByteArray())).object()); }
    // Looks only at the start of the file. A line beginning "zelk_session=;" is a cookie with its
    // value emptied and counts as not stored.
    bool cookieStored()
    {
        const QByteArray file = readFile(cookiePath());
        return file.startsWith("zelk_session=") && !file.startsWith("zelk_session=;");
    }

    // The stores' clock in milliseconds: adding 600'000 moves it by ten minutes.
    qint64 now = 1'000'000;
    QTemporaryDir dir;
    AccountServer server;

private:
    // Declared after dir, so it is destroyed before the temporary folder is removed.
    std::unique_ptr<SettingsStore> m_settings;
};

} // namespace

// Walks through the whole life of an account. Registration alone must leave the account signed in,
// stored and confirmed; logout must clear all three, and the password must then work for a login.
TEST_F(AuthStoreTest, RegistersWithTheMailedCodeLogsOutAndLogsInAgain)
{
    auto store = makeStore();
    awaitRefresh(*store, true);
    EXPECT_TRUE(store->needsCode());
    EXPECT_FALSE(store->offline());
    EXPECT_FALSE(store->account());

    const QString email = QStringLiteral("dit@set.example");
    ASSERT_EQ(await([&](auto done) { store->sendCode(email, done); }), std::nullopt);
    const QString code = server.mailCode(email);
    ASSERT_EQ(code.size(), 6);
    ASSERT_EQ(await([&](auto done) { store->registerAccount(QStringLiteral("小林"), email, QStringLiteral("secret-pw"), code, done); }),
              std::nullopt);
    ASSERT_TRUE(store->account());
    EXPECT_EQ(store->account()->email, email);
    EXPECT_EQ(store->account()->name, QStringLiteral("小林"));
    EXPECT_EQ(store->confirmedAccountID(), store->account()->id);
    EXPECT_EQ(storedAccount(), store->account());
    EXPECT_EQ(lastRequestTo(QStringLiteral("/account/register")).value(QLatin1String("code")).toString(), code);

    // The session cookie sits only in the 0600 cookie file; the settings hold no secret.
    ASSERT_TRUE(cookieStored());
    EXPECT_EQ(modeOf(cookiePath()), 0600);
    EXPECT_EQ(modeOf(QFileInfo(cookiePath()).path()), 0700);
    // Written out first, so that the search below sees the current settings on disk.
    ASSERT_TRUE(settings().flush());
    const QByteArray settingsFile = readFile(settingsPath());
    EXPECT_FALSE(settingsFile.contains("secret-pw"));
    // Cuts the value out of the first line: "zelk_session=abc; Path=/" is cut at the semicolon to
    // "zelk_session=abc", and the part after "=" is "abc". The length check makes sure a real
    // value is then looked for in the settings.
    const QByteArray cookieLine = readFile(cookiePath()).split('\n').first();
    const QByteArray cookieValue = cookieLine.left(cookieLine.indexOf(';')).split('=').value(1);
    ASSERT_GE(cookieValue.size(), 32);
    EXPECT_FALSE(settingsFile.contains(cookieValue));

    awaitLogout(*store);
    EXPECT_FALSE(store->account());
    EXPECT_FALSE(store->confirmedAccountID());
    EXPECT_FALSE(settings().contains(QStringLiteral("account")));
    EXPECT_FALSE(cookieStored()) << readFile(cookiePath()).constData();

    ASSERT_EQ(await([&](auto done) { store->login(email, QStringLiteral("secret-pw"), done); }), std::nullopt);
    EXPECT_EQ(store->account()->email, email);
    EXPECT_EQ(store->confirmedAccountID(), store->account()->id);
}

TEST_F(AuthStoreTest, ARestartBringsTheAccountBackUnconfirmedUntilTheFirstCheck)
{
    ASSERT_TRUE(server.addUser(QStringLiteral("a@b.c"), QStringLiteral("A"), QStringLiteral("password1")));
    std::optional<Account> account;
    {
        // This store is gone at the end of the block, so the next one can know the account only
        // from what was saved.
        auto store = makeStore();
        ASSERT_EQ(await([&](auto done) { store->login(QStringLiteral("a@b.c"), QStringLiteral("password1"), done); }), std::nullopt);
        account = store->account();
    }
    auto store = makeStore();
    EXPECT_EQ(store->account(), account);
    EXPECT_FALSE(store->confirmedAccountID());
    EXPECT_FALSE(store->offline());
    // Whoever waits for the check hears of it once its outcome is in place.
    bool answered = false;
    std::optional<QString> confirmedThen;
    // Copies the confirmed id inside the callback, which shows that the store was already up to
    // date when it called back, not just some time later.
    store->refresh(true, [&] {
        answered = true;
        confirmedThen = store->confirmedAccountID();
    });
    // The callback of a check that goes to the server must not run inside refresh() itself.
    EXPECT_FALSE(answered);
    ASSERT_TRUE(waitFor([&] { return answered; }));
    EXPECT_EQ(confirmedThen, account->id);
    EXPECT_EQ(store->confirmedAccountID(), account->id);
    EXPECT_EQ(store->account(), account);
    // A check that is not due answers at once.
    bool atOnce = false;
    // The clock hasn't moved since the last check, so none is due and the callback runs before
    // refresh() returns.
    store->refresh(false, [&] { atOnce = true; });
    EXPECT_TRUE(atOnce);
}

TEST_F(AuthStoreTest, FailuresReachTheCallerAndChangeNothing)
{
    ASSERT_TRUE(server.addUser(QStringLiteral("a@b.c"), QStringLiteral("A"), QStringLiteral("password1")));
    auto store = makeStore();
    ASSERT_EQ(await([&](auto done) { store->login(QStringLiteral("a@b.c"), QStringLiteral("password1"), done); }), std::nullopt);
    const std::optional<Account> account = store->account();
    ASSERT_TRUE(settings().flush());
    // Byte copies of both files, compared again after the failures to show that none of them wrote
    // anything.
    const QByteArray settingsBefore = readFile(settingsPath()), cookiesBefore = readFile(cookiePath());

    // Here the server did answer, so its own message and status reach the caller unchanged.
    const std::optional<AuthError> refused =
        await([&](auto done) { store->login(QStringLiteral("a@b.c"), QStringLiteral("wrong-one"), done); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, QStringLiteral("邮箱或密码不对"));
    EXPECT_EQ(refused->status, 401);

    ASSERT_TRUE(server.fault({{"kind", "html"}, {"path", "/account/code"}}));
    const std::optional<AuthError> proxyPage = await([&](auto done) { store->sendCode(QStringLiteral("x@y.z"), done); });
    ASSERT_TRUE(proxyPage);
    EXPECT_EQ(proxyPage->message, kNoConnection);
    EXPECT_EQ(proxyPage->status, 0);

    server.stop();
    // With the server stopped, all three calls must fail alike, with the connection message and
    // status 0.
    for (const auto &start : std::vector<std::function<void(AuthStore::Done)>>{
             [&](auto done) { store->login(QStringLiteral("a@b.c"), QStringLiteral("password1"), done); },
             [&](auto done) { store->sendCode(QStringLiteral("x@y.z"), done); },
             [&](auto done) { store->registerAccount(QStringLiteral("X"), QStringLiteral("x@y.z"), QStringLiteral("password1"), QStringLiteral("123456"), done); }}) {
        const std::optional<AuthError> error = await(start);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, kNoConnection);
        EXPECT_EQ(error->status, 0);
    }
    EXPECT_EQ(store->account(), account);
    EXPECT_EQ(store->confirmedAccountID(), account->id);
    // A failed login, code request or registration doesn't make the store offline; only a failed
    // check does, as shown below.
    EXPECT_FALSE(store->offline());
    EXPECT_TRUE(settings().flush());
    EXPECT_EQ(readFile(settingsPath()), settingsBefore);
    EXPECT_EQ(readFile(cookiePath()), cookiesBefore);

    // A check that fails only marks the login offline; logging out still ends it here.
    store->refresh(true);
    ASSERT_TRUE(waitFor([&] { return store->offline(); }));
    EXPECT_EQ(store->account(), account);
    // The server is still stopped, so the logout has to finish and clear the cookie without an
    // answer from it.
    awaitLogout(*store);
    EXPECT_FALSE(store->account());
    EXPECT_FALSE(cookieStored());
}

TEST_F(AuthStoreTest, ChecksFollowTheServersAnswer)
{
    ASSERT_TRUE(server.addUser(QStringLiteral("a@b.c"), QStringLiteral("A"), QStringLiteral("password1")));
    auto store = makeStore();
    ASSERT_EQ(await([&](auto done) { store->login(QStringLiteral("a@b.c"), QStringLiteral("password1"), done); }), std::nullopt);
    const Account account = *store->account();
    // Prepares a 200 reply with the given body for /account/me. It has to be called before the
    // refresh that should receive it.
    auto meReply = [&](const QJsonObject &body) {
        ASSERT_TRUE(server.fault({{"kind", "status"}, {"status", 200}, {"path", "/account/me"}, {"body", body}}));
    };

    // emailCode: absent reads as needed; false sends no code with a registration.
    meReply({{"user", toJson(account)}, {"emailCode", false}});
    awaitRefresh(*store, true);
    EXPECT_FALSE(store->needsCode());
    (void)await([&](auto done) { store->registerAccount(QStringLiteral("X"), QStringLiteral("x@y.z"), QStringLiteral("password1"), QStringLiteral("123456"), done); });
    // The code "123456" was passed in but left out of the request, because the store had learned
    // that none is needed. The outcome of that registration is ignored; only its body matters.
    EXPECT_FALSE(lastRequestTo(QStringLiteral("/account/register")).contains(QLatin1String("code")));
    meReply({{"user", toJson(account)}});
    awaitRefresh(*store, true);
    EXPECT_TRUE(store->needsCode());

    // A renamed user replaces the account, is stored and confirmed.
    Account renamed = account;
    renamed.name = QStringLiteral("新名字");
    meReply({{"user", toJson(renamed)}, {"emailCode", true}});
    awaitRefresh(*store, true);
    EXPECT_EQ(store->account(), renamed);
    EXPECT_EQ(storedAccount(), renamed);
    EXPECT_EQ(store->confirmedAccountID(), renamed.id);

    // The server's database away (503): the account stays, stored and confirmed, and is only
    // offline until the next check answers.
    ASSERT_TRUE(server.fault({{"kind", "status"}, {"status", 503}, {"path", "/account/me"},
                              {"body", QJsonObject{{"error", QStringLiteral("服务器暂时连不上数据库，请稍后再试")}}}}));
    awaitRefresh(*store, true);
    EXPECT_TRUE(store->offline());
    EXPECT_EQ(store->account(), renamed);
    EXPECT_EQ(storedAccount(), renamed);
    EXPECT_TRUE(cookieStored());
    meReply({{"user", toJson(renamed)}, {"emailCode", true}});
    awaitRefresh(*store, true);
    // One answered check is enough to end the offline state that the 503 caused.
    EXPECT_FALSE(store->offline());
    EXPECT_EQ(store->confirmedAccountID(), renamed.id);

    // No user: signed out, but the cookies stay.
    meReply({{"user", QJsonValue::Null}, {"emailCode", true}});
    awaitRefresh(*store, true);
    EXPECT_FALSE(store->account());
    EXPECT_FALSE(settings().contains(QStringLiteral("account")));
    EXPECT_TRUE(cookieStored());

    // A login answered with null signs out without an error.
    ASSERT_EQ(await([&](auto done) { store->login(QStringLiteral("a@b.c"), QStringLiteral("password1"), done); }), std::nullopt);
    ASSERT_TRUE(server.fault({{"kind", "status"}, {"status", 200}, {"path", "/account/login"}, {"body", "null"}}));
    EXPECT_EQ(await([&](auto done) { store->login(QStringLiteral("a@b.c"), QStringLiteral("password1"), done); }), std::nullopt);
    EXPECT_FALSE(store->account());
}

// A start with the settings file gone (the account with it) while the server can't be reached:
// the login gate shows, but the cookie from the last session is still good. Once the server
// answers again on its address, the watch tries the cookie and signs in without the password.
TEST_F(AuthStoreTest, AnOfflineStartWithTheSettingsGoneSignsInByTheCookieWhenTheServerComes)
{
    ASSERT_TRUE(server.addUser(QStringLiteral("a@b.c"), QStringLiteral("A"), QStringLiteral("password1")));
    {
        auto first = makeStore();
        ASSERT_EQ(await([&](auto done) { first->login(QStringLiteral("a@b.c"), QStringLiteral("password1"), done); }), std::nullopt);
        ASSERT_TRUE(settings().flush());
    }
    ASSERT_TRUE(cookieStored());
    // Only the email is compared later, so the id is left empty.
    const Account account{QString(), QStringLiteral("a@b.c"), QStringLiteral("A")};
    // Remembered so that the server can come back where the store, built while it is away, will
    // look for it.
    const quint16 port = quint16(server.base().port());
    server.stop();
    ASSERT_TRUE(QFile::remove(settingsPath()));

    // A new settings object on the same path, because the one from settings() still holds the
    // account in memory. The state check confirms that it found no file, while the cookie file is
    // left in place.
    SettingsStore gone(dir.filePath(QStringLiteral("config/ZELK/ZELK.json")));
    ASSERT_EQ(gone.fileState(), SettingsStore::FileState::absent);
    AuthStore store(gone, cookiePath(), [this] { return now; });
    ASSERT_FALSE(store.account());
    bool answered = false;
    // This check fails and marks the store offline, which is the state the watch starts from.
    store.refresh(true, [&] { answered = true; });
    ASSERT_TRUE(waitFor([&] { return answered; }));
    EXPECT_TRUE(store.offline());
    // Short intervals, so that the watch tries again well within the wait below.
    store.setWatchIntervals(200, 100);
    store.watchServer();

    // The server back on the same address, with the same sessions.
    ASSERT_TRUE(server.start(port)) << server.why().toStdString();
    ASSERT_EQ(server.base().port(), port);
    ASSERT_TRUE(waitFor([&] { return store.account().has_value() && store.confirmedAccountID(); }, 15000));
    EXPECT_EQ(store.account()->email, account.email);
    EXPECT_FALSE(store.offline());
    // No login request in the log means that the cookie alone brought the account back.
    for (const QJsonValue &r : server.requests())
        EXPECT_NE(r.toObject().value(QLatin1String("path")).toString(), QStringLiteral("/api/review/account/login"));

    // Signed out by the server (no user for the cookie), nothing more is asked while it answers.
    awaitLogout(store);
    const qsizetype asked = checks();
    // Five times the first interval set above: if the watch were still asking, the count would
    // have risen by now.
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(checks(), asked);
}

// Tests both limits at their exact edge by moving the clock. An unconfirmed account is checked
// again only after more than 600 s, a confirmed one only after more than 1800 s. The account is
// put into the settings by hand, so the store starts with it unconfirmed and without a cookie.
TEST_F(AuthStoreTest, OrdinaryChecksWaitTenMinutesUnconfirmedAndHalfAnHourConfirmed)
{
    ASSERT_TRUE(server.addUser(QStringLiteral("a@b.c"), QStringLiteral("A"), QStringLiteral("password1")));
    (void)settings().setData(QStringLiteral("account"),
                             QJsonDocument(QJsonObject{{"id", "old"}, {"email", "a@b.c"}, {"name", "A"}}).toJson());
    auto store = makeStore();
    ASSERT_TRUE(store->account());

    // A failed check also counts as a check.
    ASSERT_TRUE(server.fault({{"kind", "drop"}, {"count", 2}, {"path", "/account/me"}}));
    awaitRefresh(*store, false);
    EXPECT_TRUE(store->offline());
    EXPECT_FALSE(store->confirmedAccountID());
    // Clears any drop that is left over, so that the next check gets the server's real answer.
    ASSERT_TRUE(server.control("DELETE", QStringLiteral("faults")).isObject());
    const qsizetype afterFailure = checks();
    now += 600'000;
    // Calls refresh() directly, because awaitRefresh() would first wait for a request that must
    // not come. Exactly 600 s have passed, which is not yet enough.
    store->refresh(false);
    waitFor([] { return false; }, 300);
    EXPECT_EQ(checks(), afterFailure);
    // Now 601 s after the failed check, so an ordinary check is due.
    now += 1'000;
    awaitRefresh(*store, false);
    EXPECT_EQ(checks(), afterFailure + 1);
    EXPECT_FALSE(store->offline());
    EXPECT_FALSE(store->account());  // the restored id was not the server's: no user for this cookie-less store

    ASSERT_EQ(await([&](auto done) { store->login(QStringLiteral("a@b.c"), QStringLiteral("password1"), done); }), std::nullopt);
    ASSERT_TRUE(store->confirmedAccountID());
    // The login has confirmed the account, so the half hour counts from here without any check
    // being sent.
    const qsizetype confirmed = checks();
    // Past the ten minutes that hold for an unconfirmed account, yet no check may go out.
    now += 601'000;
    store->refresh(false);
    // 601'000 + 1'199'000 = 1'800'000, exactly the limit, so still nothing is sent; the next 1'000
    // tips it over.
    now += 1'199'000;  // 1800 s since the login
    store->refresh(false);
    waitFor([] { return false; }, 300);
    EXPECT_EQ(checks(), confirmed);
    now += 1'000;
    awaitRefresh(*store, false);
    EXPECT_EQ(checks(), confirmed + 1);
    // The clock stands still since the last check, so only the force flag can send this one.
    awaitRefresh(*store, true);
    EXPECT_EQ(checks(), confirmed + 2);
}

TEST_F(AuthStoreTest, ACheckOutDuringALogoutChangesNothing)
{
    ASSERT_TRUE(server.addUser(QStringLiteral("a@b.c"), QStringLiteral("A"), QStringLiteral("password1")));
    auto store = makeStore();
    ASSERT_EQ(await([&](auto done) { store->login(QStringLiteral("a@b.c"), QStringLiteral("password1"), done); }), std::nullopt);
    // Connected after the login, so the login's own change isn't counted.
    int accountChanges = 0;
    QObject::connect(store.get(), &AuthStore::accountChanged, [&] { ++accountChanges; });

    // The check is held at the server; the server goes away after the logout, so the check fails.
    ASSERT_TRUE(server.fault({{"kind", "delay"}, {"seconds", 30}, {"path", "/account/me"}}));
    const qsizetype before = checks();
    store->refresh(true);
    // The logout may start only once the server holds the check; otherwise the two wouldn't
    // overlap.
    ASSERT_TRUE(waitFor([&] { return checks() > before; }));
    awaitLogout(*store);
    server.stop();
    // Leaves time for the broken check to report back, so that a late effect on the store would
    // show below.
    waitFor([] { return false; }, 500);

    EXPECT_FALSE(store->account());
    EXPECT_FALSE(store->offline());
    EXPECT_FALSE(store->confirmedAccountID());
    // The one change is the logout itself; the late failure adds none.
    EXPECT_EQ(accountChanges, 1);
    store->refresh(true);  // only now, after the logout, a failed check marks the login offline
    EXPECT_TRUE(waitFor([&] { return store->offline(); }));
}

TEST_F(AuthStoreTest, TestLoginSignsInOnlyAgainstALoopbackServer)
{
    ASSERT_TRUE(server.addUser(QStringLiteral("a@b.c"), QStringLiteral("A"), QStringLiteral("p:q")));
    // Counts all logged requests, not just logins, so 0 means that the store didn't contact the
    // server at all.
    auto logins = [&] { return server.requests().size(); };
    {
        Variable login("ZELK_TEST_LOGIN", "a@b.c");
        auto store = makeStore();
        waitFor([] { return false; }, 300);
        EXPECT_FALSE(store->account());
        EXPECT_EQ(logins(), 0);
    }
    {
        Variable login("ZELK_TEST_LOGIN", "a@b.c:p:q");
        Variable https("ZELK_SERVER", "https://h.example");
        auto store = makeStore();
        // Makes sure that the store took the other address; otherwise the missing login would
        // prove nothing.
        EXPECT_NE(store->api().base(), server.base());
        waitFor([] { return false; }, 300);
        EXPECT_FALSE(store->account());
    }
    {
        (void)settings().setData(QStringLiteral("account"),
                                 QJsonDocument(QJsonObject{{"id", "x"}, {"email", "other@b.c"}, {"name", "O"}}).toJson());
        // The Variable in the block above unset ZELK_SERVER when it ended, so the local address
        // has to be set again.
        qputenv("ZELK_SERVER", server.base().toString().toUtf8());
        Variable login("ZELK_TEST_LOGIN", "a@b.c:p:q");
        auto store = makeStore();
        ASSERT_TRUE(waitFor([&] { return store->account() && store->account()->email == QStringLiteral("a@b.c"); }));
        const QJsonArray log = server.requests();
        ASSERT_EQ(log.size(), 2);
        EXPECT_EQ(log.at(0).toObject().value(QLatin1String("path")).toString(), QStringLiteral("/api/review/account/logout"));
        EXPECT_EQ(lastRequestTo(QStringLiteral("/account/login")).value(QLatin1String("password")).toString(), QStringLiteral("p:q"));
    }
}

// The sign-up hook registers without a code (a server that asks for one refuses that), and an
// address that is already taken signs in with the same password instead.
TEST_F(AuthStoreTest, TestSignUpRegistersOrSignsInWhenTheAddressIsTaken)
{
    ASSERT_TRUE(server.addUser(QStringLiteral("dit@example.org"), QStringLiteral("A"), QStringLiteral("pass:word:9")));
    Variable signUp("ZELK_TEST_SIGNUP", "New A:dit@example.org:pass:word:9");
    auto store = makeStore();
    ASSERT_TRUE(waitFor([&] { return store->account().has_value(); }));
    // The name is the one the existing user has, not "New A", so the store signed in rather than
    // registered.
    EXPECT_EQ(store->account()->name, QStringLiteral("A"));
    const QJsonObject registration = lastRequestTo(QStringLiteral("/account/register"));
    EXPECT_EQ(registration.value(QLatin1String("name")).toString(), QStringLiteral("New A"));
    EXPECT_EQ(lastRequestTo(QStringLiteral("/account/login")).value(QLatin1String("password")).toString(), QStringLiteral("pass:word:9"));
}

TEST(AuthStore, UpdatesComeOnlyFromAServerThatWouldBeAcceptedForAccounts)
{
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("ZELK.json")));
    AuthStore store(settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(0); });
    struct Case { const char *value; QUrl base; };
    const Case cases[] = {
        {"https://u.example/feed", QUrl(QStringLiteral("https://u.example/feed"))},
        {"http://127.0.0.1:9/x", QUrl(QStringLiteral("http://127.0.0.1:9/x"))},
        {"http://u.example", store.api().base()},
        {"not an address", store.api().base()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Variable update("ZELK_UPDATE_SERVER", c.value);
        EXPECT_EQ(store.updateBase(), c.base);
    }
    EXPECT_EQ(store.updateBase(), store.api().base());
}
