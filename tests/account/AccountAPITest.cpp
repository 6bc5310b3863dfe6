/*
 * Checks AccountAPI from three sides: which base address it picks, how it frames a request, and
 * how it sorts a reply into JSON or one of several error kinds. The fixture starts a local
 * AccountServer, points ZELK_SERVER at it and builds the api from that address. call() turns the
 * callback interface into a blocking one, so a test reads as request, then result. To provoke a
 * failure, a test registers a fault with the server before sending the request it should hit. What
 * was actually sent is read back from the server's request log.
 */
#include "account/AccountAPI.h"

#include "AccountServer.h"
#include "TestFiles.h"
#include "WaitFor.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// ZELK_SERVER set for one scope.
struct ServerVariable {
    explicit ServerVariable(const QByteArray &value) { qputenv("ZELK_SERVER", value); }
    // Removes the variable instead of restoring an earlier value, so two of these must not be
    // nested.
    ~ServerVariable() { qunsetenv("ZELK_SERVER"); }
};

// Sends one request and blocks until its callback has filled out. The callback writes to out by
// reference; context is declared after out and is therefore destroyed first. If nothing arrives
// within the limit, the caller gets a TransportError with code -1 instead of hanging.
Result<QJsonValue, AccountError> call(const AccountAPI &api, const QByteArray &method, const QString &path,
                                      const std::optional<QJsonObject> &body = std::nullopt)
{
    std::optional<Result<QJsonValue, AccountError>> out;
    QObject context;
    api.json(method, path, body, &context, [&](Result<QJsonValue, AccountError> r) { out.emplace(std::move(r)); });
    // The limit has to outlast the stalled-reply test, where the request ends only after fifteen
    // seconds.
    if (!waitFor([&] { return out.has_value(); }, 70'000))
        return AccountError(TransportError{-1, QStringLiteral("the test gave up waiting")});
    return std::move(*out);
}

// The api is optional because it can be built only after the server has started and has an
// address. Members are destroyed in reverse order, so the api goes before the server it talks to
// and the folder that holds its cookie file.
class AccountAPIWithServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a fatal failure in SetUp keeps gtest from running the test body, which is why
        // the tests use api without checking it.
        if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(server.start()) << server.why().toStdString();
        // Needed only while resolveBase() runs below. The added "/api" must be dropped again: the
        // framing test expects the api's base to equal the server's bare address.
        ServerVariable variable(server.base().toString().toUtf8() + "/api");
        api.emplace(AccountAPI::resolveBase(), std::make_shared<AccountSession>(dir.filePath(QStringLiteral("cookies"))));
    }

    QTemporaryDir dir;
    AccountServer server;
    std::optional<AccountAPI> api;
};

} // namespace

TEST(AccountAPI, ChoosesTheBaseAddressFromZelkServerOnlyWhenItIsSafe)
{
    const QUrl builtIn = AccountAPI::builtInBase();
    ASSERT_EQ(builtIn.scheme(), QStringLiteral("https"));
    ASSERT_TRUE(builtIn.path().isEmpty());
    struct Case { const char *value; QUrl base; };
    const Case cases[] = {
        {"http://localhost:8080/api", QUrl(QStringLiteral("http://localhost:8080"))},
        {"http://127.0.0.1:9/x", QUrl(QStringLiteral("http://127.0.0.1:9"))},
        {"https://h.example:8443/x?y", QUrl(QStringLiteral("https://h.example:8443"))},
        {"https://user:pw@h.example/#f", QUrl(QStringLiteral("https://h.example"))},
        {"http://example.org", builtIn},
        {"http://localhost.example.org", builtIn},
        {"localhost:8080", builtIn},
        {"ftp://localhost", builtIn},
        {"", builtIn},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // Lives for one pass, so the check after the loop runs without the variable.
        ServerVariable variable(c.value);
        EXPECT_EQ(AccountAPI::resolveBase(), c.base);
    }
    EXPECT_EQ(AccountAPI::resolveBase(), builtIn);  // unset
}

TEST(AccountAPI, TagNamesTheVersionAndTheKernel)
{
    const QByteArray release = readFile(QStringLiteral("/proc/sys/kernel/osrelease"));
    // Keeps major and minor only: a release of "6.8.0-41-generic" gives "6.8", and the tag then
    // ends in "(Linux 6.8)".
    const QRegularExpressionMatch kernel = QRegularExpression(QStringLiteral("^(\\d+\\.\\d+)")).match(QString::fromLatin1(release));
    ASSERT_TRUE(kernel.hasMatch());
    EXPECT_EQ(AccountAPI::appTag(), QStringLiteral("zelk/%1 (Linux %2)").arg(QStringLiteral(ZELK_VERSION), kernel.captured(1)));
}

// Sends a GET, a POST and a DELETE one after another, then compares the log by position, so each
// call has to finish before the next starts.
TEST_F(AccountAPIWithServer, FramesEveryRequestUnderApiReviewWithBothHeaders)
{
    EXPECT_EQ(api->base(), server.base());
    ASSERT_TRUE(call(*api, "GET", QStringLiteral("/account/me")).ok());
    ASSERT_TRUE(call(*api, "POST", QStringLiteral("/account/logout"), QJsonObject{}).ok());
    std::optional<Result<AccountAPI::Reply, TransportError>> raw;
    QObject context;
    api->data("DELETE", QStringLiteral("/zelk/offloads/ABC"), std::nullopt, &context,
              [&](Result<AccountAPI::Reply, TransportError> r) { raw.emplace(std::move(r)); });
    ASSERT_TRUE(waitFor([&] { return raw.has_value(); }));
    ASSERT_TRUE(raw->ok());
    EXPECT_EQ((*raw)->status, 401);  // data() hands refusals back as replies

    const QJsonArray log = server.requests();
    // The exact count also shows that no call was sent twice.
    ASSERT_EQ(log.size(), 3);
    const QString paths[] = {QStringLiteral("/api/review/account/me"), QStringLiteral("/api/review/account/logout"),
                             QStringLiteral("/api/review/zelk/offloads/ABC")};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject request = log.at(i).toObject();
        const QJsonObject headers = request.value(QLatin1String("headers")).toObject();
        EXPECT_EQ(request.value(QLatin1String("path")).toString(), paths[i]);
        EXPECT_EQ(headers.value(QLatin1String("x-requested-with")).toString(), QStringLiteral("vantor-review"));
        EXPECT_EQ(headers.value(QLatin1String("x-review-app")).toString(), AccountAPI::appTag());
        // Only the POST was given a body. An empty object still counts as one: it goes out as "{}"
        // with a content type, whereas nullopt sends neither.
        const bool logout = i == 1;
        EXPECT_EQ(headers.contains(QLatin1String("content-type")), logout);
        EXPECT_EQ(request.value(QLatin1String("body")).toString(), logout ? QStringLiteral("{}") : QString());
        if (logout) {
            EXPECT_EQ(headers.value(QLatin1String("content-type")).toString(), QStringLiteral("application/json"));
        }
    }
}

TEST_F(AccountAPIWithServer, JudgesEachKindOfReply)
{
    // The server's own replies are "application/json; charset=utf-8": a plain check passes.
    const auto me = call(*api, "GET", QStringLiteral("/account/me"));
    ASSERT_TRUE(me.ok());
    EXPECT_TRUE(me->toObject().contains(QLatin1String("user")));

    struct Case {
        const char *name;
        QJsonObject fault;
        std::function<void(const AccountError &)> check;
    };
    // Builds a check for one message and status. The returned lambda captures both by value
    // because it outlives this call, and its ASSERT_TRUE returns before std::get could throw on
    // another alternative.
    auto authError = [](QString message, int status) {
        return [message, status](const AccountError &e) {
            ASSERT_TRUE(std::holds_alternative<AuthError>(e));
            EXPECT_EQ(std::get<AuthError>(e).message, message);
            EXPECT_EQ(std::get<AuthError>(e).status, status);
        };
    };
    auto badResponse = [](const AccountError &e) { EXPECT_TRUE(std::holds_alternative<BadServerResponse>(e)); };
    // The content type is judged before the status: a 502 HTML page is a BadServerResponse, not an
    // AuthError. For JSON with an error status, the message is the "error" field if that is text,
    // otherwise one made from the status, so 409 with the number 7 gives "服务器返回 409".
    const Case cases[] = {
        {"502 HTML page", {{"kind", "html"}, {"status", 502}}, badResponse},
        {"empty 204", {{"kind", "contentType"}, {"status", 204}, {"contentType", ""}, {"body", ""}}, badResponse},
        {"JSON under another type", {{"kind", "contentType"}, {"contentType", "text/plain"}}, badResponse},
        {"401 with error", {{"kind", "status"}, {"status", 401}, {"body", QJsonObject{{"error", "X"}}}}, authError("X", 401)},
        {"500 {}", {{"kind", "status"}, {"status", 500}, {"body", QJsonObject{}}}, authError("服务器返回 500", 500)},
        {"409 error not text", {{"kind", "status"}, {"status", 409}, {"body", QJsonObject{{"error", 7}}}}, authError("服务器返回 409", 409)},
        {"200 not JSON", {{"kind", "status"}, {"status", 200}, {"body", "{"}},
         [](const AccountError &e) { EXPECT_TRUE(std::holds_alternative<DecodingError>(e)); }},
        // Qt sends a request again once when a kept-alive connection closes before the reply.
        {"dropped connection", {{"kind", "drop"}, {"count", 2}},
         [](const AccountError &e) { EXPECT_TRUE(std::holds_alternative<TransportError>(e)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject fault = c.fault;
        // Fault paths are written without the "/api/review" prefix that appears in the request
        // log.
        fault.insert(QStringLiteral("path"), QStringLiteral("/account/me"));
        ASSERT_TRUE(server.fault(fault));
        const auto reply = call(*api, "GET", QStringLiteral("/account/me"));
        ASSERT_FALSE(reply.ok());
        c.check(reply.error());
    }
}

TEST_F(AccountAPIWithServer, AStoppedServerIsATransportFailure)
{
    // The api keeps the address it got in SetUp, so the request goes to a port where the server no
    // longer listens.
    server.stop();
    const auto reply = call(*api, "GET", QStringLiteral("/account/me"));
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(std::holds_alternative<TransportError>(reply.error()));
}

// The server would answer after 16 s; fifteen seconds without data end the request first.
TEST_F(AccountAPIWithServer, AReplyThatStallsFifteenSecondsIsAbandoned)
{
    ASSERT_TRUE(server.fault({{"kind", "delay"}, {"seconds", 16}, {"path", "/account/me"}}));
    const auto reply = call(*api, "GET", QStringLiteral("/account/me"));
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(std::holds_alternative<TransportError>(reply.error()));
}

TEST_F(AccountAPIWithServer, ARedirectToAnotherServerIsNotFollowed)
{
    // A 307 asks the client to repeat the same method and body, so following it would hand the
    // email and password to the second server. That server's empty log proves nothing was sent
    // there.
    AccountServer other;
    ASSERT_TRUE(other.start()) << other.why().toStdString();
    const QString elsewhere = other.base().toString() + QStringLiteral("/api/review/account/login");
    ASSERT_TRUE(server.fault({{"kind", "redirect"}, {"status", 307}, {"location", elsewhere}, {"path", "/account/login"}}));
    const auto reply = call(*api, "POST", QStringLiteral("/account/login"),
                            QJsonObject{{"email", "a@b.c"}, {"password", "password1"}});
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(std::holds_alternative<TransportError>(reply.error()));
    EXPECT_TRUE(other.requests().isEmpty());
}
