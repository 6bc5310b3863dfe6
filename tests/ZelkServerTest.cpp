// zelk-server as the app meets it: the real program on an ephemeral port with its own data
// folder, spoken to through QNetworkAccessManager (one per user, each with its own cookies).
#include "ChildProcess.h"
#include "Release.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

#ifndef ZELK_SERVER_BIN
#define ZELK_SERVER_BIN ""
#endif

namespace {

const QByteArray kJsonType = "application/json; charset=utf-8";

// One zelk-server process; its log goes to the test's output when ZELK_SERVER_LOG is set.
class Server {
public:
    // Port 0 lets the system pick a free port, so parallel runs don't collide; the real one is
    // learnt from the first line the server prints. Options passed in `extra` replace the default,
    // so a caller that passes its own gets no test controls unless it names them.
    bool start(const QString &dataDir, const QStringList &extra = {u"--test-controls"_s})
    {
        m_proc = std::make_unique<ChildProcess>();
        m_proc->setStderr(qEnvironmentVariableIsSet("ZELK_SERVER_LOG") ? ChildProcess::Output::forward
                                                                       : ChildProcess::Output::discard);
        if (!m_proc->start(QStringLiteral(ZELK_SERVER_BIN), QStringList{u"--listen"_s, u"127.0.0.1:0"_s, u"--data"_s, dataDir} + extra))
            return false;
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        // Ends at the first full line, after 10 seconds, or when the process is gone, so a server
        // that fails at startup doesn't cost the whole wait.
        while (!out.contains('\n') && clock.elapsed() < 10000 && m_proc->running())
            out += m_proc->readAllStandardOutput();
        // One more read, for output that arrived between the last read and the moment the process
        // was seen to have ended.
        out += m_proc->readAllStandardOutput();
        // Anchored at the very start of the output: anything printed before this line makes
        // start() fail. The first capture is the base address without a trailing slash, the second
        // the port alone, for hand-written requests.
        const auto m = QRegularExpression(u"^listening on (http://127\\.0\\.0\\.1:(\\d+))\n"_s).match(QString::fromUtf8(out));
        if (!m.hasMatch())
            return false;
        base = m.captured(1);
        port = quint16(m.captured(2).toUInt());
        return true;
    }
    // Asks the server to end with SIGTERM and gives it up to 10 seconds. Without a process, or
    // with one that has already finished, nothing is signalled, so the destructor may run after an
    // explicit stop().
    void stop()
    {
        if (m_proc && m_proc->pid() > 0 && !m_proc->finished()) {
            ::kill(m_proc->pid(), SIGTERM);
            m_proc->waitForFinished(10000);
        }
        m_proc.reset();
    }
    ~Server() { stop(); }

    // Filled by a successful start() and left as it is by stop(); the restart test still needs the
    // first server's address after that server has ended.
    QString base;
    quint16 port = 0;

private:
    std::unique_ptr<ChildProcess> m_proc;
};

// A copy of everything the tests look at in a reply, so it can be kept after the reply object is
// deleted. `status` stays 0 when no HTTP status was received, as on an aborted request.
struct Answer {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // A body that isn't a JSON object gives an empty object, so a comparison fails instead of
    // crashing. The const return type makes operator[] pick the reading overload, which gives an
    // undefined value for a missing key and inserts nothing.
    const QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    const QJsonArray array() const { return QJsonDocument::fromJson(body).array(); }
    QString errorText() const { return object().value(u"error").toString(); }
    // HTTP header names have no letter case of their own, so wait() stores them in lower case and
    // the lookup lowers the name asked for.
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QHash<QByteArray, QByteArray> headers;
};

// One user of the app: the two identifying headers on every call, JSON bodies, its own cookies.
class Client {
public:
    // Redirects are left alone so that a test sees the 302 itself; Qt 6 would otherwise follow it.
    // The base address is copied here, so a client made before a restart keeps speaking to the old
    // port.
    explicit Client(const Server &s) : m_base(s.base) { m_nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy); }

    // Bits that can be combined: full is 1 | 2. A frame of 0 sends neither the identifying headers
    // nor a content type, as the update check does.
    enum Frame { appHeaders = 1, jsonType = 2, full = 3 };

    // Starts a request and returns at once; hand the reply to wait(), which reads it and disposes
    // of it. `path` is appended to `prefix` as it stands, so an empty prefix reaches addresses
    // outside the API.
    QNetworkReply *send(const QByteArray &method, const QString &path, const QByteArray &body = {}, int frame = full,
                        const QString &prefix = u"/api/review"_s)
    {
        QNetworkRequest req(QUrl(m_base + prefix + path));
        if (frame & appHeaders) {
            req.setRawHeader("x-requested-with", "vantor-review");
            req.setRawHeader("x-review-app", "zelk/dev (Linux 6.1)");
        }
        // A request without a body gets no content type whatever the frame says. With a body,
        // leaving out the jsonType bit is how the 415 case is made.
        if (!body.isEmpty() && (frame & jsonType))
            req.setRawHeader("content-type", "application/json");
        return m_nam.sendCustomRequest(req, method, body);
    }

    // Turns an asynchronous reply into an Answer by running a local event loop until it finishes
    // or the time is up. Other replies of this thread move on in the same loop. After a timeout
    // the answer is read from the unfinished reply, usually with status 0.
    static Answer wait(QNetworkReply *reply, int msecs = 30000)
    {
        // A reply that has already finished won't emit the signal again, so waiting for it would
        // last until the timer fires.
        if (!reply->isFinished()) {
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.contentType = reply->rawHeader("content-type");
        a.error = reply->error();
        a.body = reply->readAll();
        for (const auto &[k, v] : reply->rawHeaderPairs())
            a.headers.insert(k.toLower(), v);
        // The reply is not to be used after this; its contents live on in the Answer.
        reply->deleteLater();
        return a;
    }

    // Sends an object or an array as compact JSON and anything else, such as the default null, as
    // no body. An empty object still goes out as {}, which the request log test relies on.
    Answer call(const QByteArray &method, const QString &path, const QJsonValue &body = {}, int frame = full)
    {
        QByteArray bytes;
        if (body.isObject())
            bytes = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
        else if (body.isArray())
            bytes = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
        return wait(send(method, path, bytes, frame));
    }
    // Sends the bytes untouched, for bodies that call() could not produce, such as broken or
    // oversized JSON.
    Answer raw(const QByteArray &method, const QString &path, const QByteArray &body, int frame = full)
    {
        return wait(send(method, path, body, frame));
    }
    // Reaches the server's test controls, which sit under their own prefix and need neither a
    // session nor the identifying headers. Unlike in call(), an empty object here means no body at
    // all.
    Answer control(const QByteArray &method, const QString &path, const QJsonObject &body = {})
    {
        return wait(send(method, path, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(), jsonType, u"/__test"_s));
    }
    QNetworkCookieJar *cookies() { return m_nam.cookieJar(); }

private:
    QString m_base;
    QNetworkAccessManager m_nam;
};

// The reply of a request written by hand on a fresh connection; empty when the server closed it
// without a word.
QByteArray rawExchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, port);
    // A failed connection gives a text of its own, because an empty result means that the server
    // accepted the connection and then closed it silently.
    if (!socket.waitForConnected(5000))
        return "no connection";
    socket.write(request);
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    // Waits in slices of 200 ms so that the 5 second limit and a closed connection are noticed.
    // Reading stops at the blank line that ends the headers, so a body may be missing or cut
    // short.
    while (clock.elapsed() < 5000 && socket.state() == QAbstractSocket::ConnectedState && !got.contains("\r\n\r\n"))
        if (socket.waitForReadyRead(200))
            got += socket.readAll();
    // Picks up bytes that were still buffered when the connection closed.
    return got + socket.readAll();
}

// A complete record that the tests compare field by field with what the server gives back. The
// byte total doesn't fit in 32 bits and the seconds have a fraction, so an exact echo shows that
// neither was narrowed. Without a project the key is absent, not null.
QJsonObject summary(const QString &id, const QString &roll, std::optional<QString> projectId = std::nullopt)
{
    QJsonObject o{{u"id"_s, id},
                  {u"project"_s, u"Feature"_s},
                  {u"roll"_s, roll},
                  {u"startedAt"_s, 1700000000063LL},
                  {u"elapsedSec"_s, 12.5},
                  {u"totalBytes"_s, 123456789012LL},
                  {u"fileCount"_s, 42},
                  {u"failedCount"_s, 0},
                  {u"success"_s, true},
                  {u"strict"_s, false},
                  {u"copies"_s, 2},
                  {u"destinations"_s, QJsonArray{u"RAID"_s, u"Shuttle 3"_s}},
                  {u"machine"_s, u"DIT cart"_s},
                  {u"appVersion"_s, u"dev"_s}};
    if (projectId)
        o.insert(u"projectId"_s, *projectId);
    return o;
}

// Upper case without braces is the form in which the server gives project ids back; the tests also
// send the lower-case form to check that both mean the same project.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The code of the newest message in the server's mail spool.
QString spooledCode(const QString &dataDir)
{
    // QDir::Time sorts the newest file first. The result is an empty string when there is no
    // message or it can't be read, which callers catch by checking the size or comparing codes.
    QDir mail(dataDir + u"/mail"_s);
    const QStringList files = mail.entryList(QDir::Files, QDir::Time);
    if (files.isEmpty())
        return {};
    QFile f(mail.filePath(files.first()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The word boundaries accept a run of exactly six digits, not six out of a longer number.
    return QRegularExpression(u"\\b(\\d{6})\\b"_s).match(QString::fromUtf8(f.readAll())).captured(1);
}

// UTC with exactly three digits of milliseconds and a closing Z, the one form the server's
// timestamps may take.
const QRegularExpression kTimestamp(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"_s);

// Runs one server and one data folder for the whole suite, since starting a process for each test
// would be slow, and empties the server before each test. A test can therefore count on finding
// only what it puts there itself, but not on a fresh process.
class ZelkServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_data = std::make_unique<QTemporaryDir>();
        s_server = std::make_unique<Server>();
        // A null s_server stands for a server that can't be used; SetUp() turns that into a
        // skipped test instead of a failed one.
        if (!QFileInfo(QStringLiteral(ZELK_SERVER_BIN)).isExecutable() || !s_server->start(s_data->path()))
            s_server.reset();
    }
    static void TearDownTestSuite()
    {
        // The server goes first, because its data folder must exist for as long as it runs.
        s_server.reset();
        s_data.reset();
    }
    void SetUp() override
    {
        if (!s_server)
            GTEST_SKIP() << "zelk-server is not built or did not start";
        // Clears what the previous test left, so that several tests can seed the same addresses. A
        // throwaway client will do, as the controls need no session.
        ASSERT_EQ(Client(*s_server).control("POST", u"/reset"_s).status, 200);
    }

    // Seeds users (e-mail, name; password "password1") and returns their ids by e-mail.
    QHash<QString, QString> seedUsers(const QStringList &emails, QJsonObject more = {})
    {
        QJsonArray users;
        for (const QString &e : emails)
            users.append(QJsonObject{{u"email"_s, e}, {u"name"_s, e.section(u'@', 0, 0).toUpper()}, {u"password"_s, u"password1"_s}});
        more.insert(u"users"_s, users);
        const Answer a = Client(*s_server).control("POST", u"/seed"_s, more);
        // EXPECT, not ASSERT: GoogleTest's ASSERT macros return without a value and so work only
        // in void functions.
        EXPECT_EQ(a.status, 200) << a.body.toStdString();
        QHash<QString, QString> ids;
        for (const QJsonValue &u : a.object().value(u"users").toArray())
            ids.insert(u[u"email"].toString(), u[u"id"].toString());
        return ids;
    }
    // Leaves the session cookie in the client's own jar, so the calls that follow are made as this
    // user. A failed assertion here ends this helper but not the test that called it.
    static void signIn(Client &c, const QString &email, const QString &password = u"password1"_s)
    {
        const Answer a = c.call("POST", u"/account/login"_s, QJsonObject{{u"email"_s, email}, {u"password"_s, password}});
        ASSERT_EQ(a.status, 200) << a.body.toStdString();
    }

    static inline std::unique_ptr<QTemporaryDir> s_data;
    static inline std::unique_ptr<Server> s_server;
};

// One continuous story: each step builds on the ids, versions and sessions of the steps before it,
// so moving or dropping one changes the numbers expected further down.
TEST_F(ZelkServer, ConversationFromSignUpToASharedProjectAndBack)
{
    Client owner(*s_server);
    const QString email = u"Wrangler@Example.org"_s;

    // Sign up with the code from the mail spool.
    ASSERT_EQ(owner.call("POST", u"/account/code"_s, QJsonObject{{u"email"_s, email}}).status, 200);
    const QString code = spooledCode(s_data->path());
    ASSERT_EQ(code.size(), 6);
    // The address is sent with two spaces in front and comes back without them, but with its
    // capitals as typed.
    Answer a = owner.call("POST", u"/account/register"_s,
                          QJsonObject{{u"name"_s, u"Dana"_s}, {u"email"_s, u"  "_s + email}, {u"password"_s, u"longenough"_s}, {u"code"_s, code}});
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    EXPECT_EQ(a.contentType, kJsonType);
    const QString ownerId = a.object().value(u"id").toString();
    EXPECT_EQ(a.object(), (QJsonObject{{u"id"_s, ownerId}, {u"email"_s, email}, {u"name"_s, u"Dana"_s}}));
    const QByteArray cookie = a.header("set-cookie");
    // The path limits the cookie to the API. That is why the cookie lookups further down ask for a
    // made-up address below the same path.
    EXPECT_TRUE(cookie.contains("HttpOnly") && cookie.contains("SameSite=Strict") && cookie.contains("Path=/api/review"));
    // The test speaks plain HTTP, over which a cookie jar would not send a Secure cookie back, and
    // every later call would look signed out.
    EXPECT_FALSE(cookie.contains("Secure"));

    a = owner.call("GET", u"/account/me"_s);
    EXPECT_EQ(a.object(), (QJsonObject{{u"user"_s, QJsonObject{{u"id"_s, ownerId}, {u"email"_s, email}, {u"name"_s, u"Dana"_s}}},
                                       {u"emailCode"_s, true}}));

    // Summaries: three up, listed in order, one deleted, and an unknown id deleted too.
    const QString projectId = newId();
    // The first record names a project that doesn't exist yet, in lower case. It has to come back
    // exactly as sent, and must still be found later under the upper-case id.
    const QJsonArray three{summary(newId(), u"A001"_s, projectId.toLower()), summary(newId(), u"A002"_s), summary(newId(), u"A003"_s)};
    a = owner.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, three}});
    EXPECT_EQ(a.object(), (QJsonObject{{u"ok"_s, true}, {u"saved"_s, 3}}));
    EXPECT_EQ(owner.call("GET", u"/zelk/offloads"_s).object(), (QJsonObject{{u"records"_s, three}}));
    const QString deleted = three[1][u"id"].toString();
    EXPECT_EQ(owner.call("DELETE", u"/zelk/offloads/"_s + deleted).object(), (QJsonObject{{u"ok"_s, true}}));
    // Deleting is repeatable: an id the server doesn't know gets the same 200, so a client that
    // lost the first reply can simply ask again.
    a = owner.call("DELETE", u"/zelk/offloads/"_s + newId());
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(owner.call("GET", u"/zelk/offloads"_s).object(), (QJsonObject{{u"records"_s, QJsonArray{three[0], three[2]}}}));

    // A project with the client's id, settings echoed as sent.
    const QJsonObject settings{{u"drives"_s, QJsonArray{QJsonObject{{u"uuid"_s, u"1234-ABCD"_s}, {u"volume"_s, u"RAID"_s}, {u"folder"_s, u"Jobs/Film"_s}},
                                                        QJsonObject{{u"volume"_s, u"SHUTTLE"_s}, {u"folder"_s, u""_s}}}},
                               {u"structure"_s, u"projectDate"_s}};
    a = owner.call("POST", u"/zelk/projects"_s, QJsonObject{{u"id"_s, projectId}, {u"name"_s, u"Feature"_s}, {u"settings"_s, settings}});
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    const QJsonObject p = a.object();
    EXPECT_EQ(p[u"id"].toString(), projectId);
    // The second drive has no uuid and an empty folder; neither may be filled in or dropped on the
    // way.
    EXPECT_EQ(p[u"settings"].toObject(), settings);
    EXPECT_EQ(p[u"version"].toInteger(), 1);
    EXPECT_EQ(p[u"role"].toString(), u"owner"_s);
    EXPECT_EQ(p[u"owner"].toObject(), (QJsonObject{{u"name"_s, u"Dana"_s}}));
    ASSERT_EQ(p[u"members"].toArray().size(), 1);
    EXPECT_EQ(p[u"members"][0][u"id"].toString(), ownerId);
    EXPECT_EQ(p[u"members"][0][u"role"].toString(), u"owner"_s);
    EXPECT_TRUE(kTimestamp.match(p[u"updatedAt"].toString()).hasMatch()) << p[u"updatedAt"].toString().toStdString();
    // The key is absent, not null, until the owner makes an invite.
    EXPECT_FALSE(p.contains(u"invite"));
    // Sent again (its reply lost on the way), the creation gives back the same project.
    a = owner.call("POST", u"/zelk/projects"_s, QJsonObject{{u"id"_s, projectId.toLower()}, {u"name"_s, u"Other"_s}, {u"settings"_s, QJsonObject{{u"drives"_s, QJsonArray()}}}});
    // Equal in every field, so the other name and the empty drive list were ignored and the
    // version is still 1. Only the id decides, in either letter case.
    EXPECT_EQ(a.object(), p);

    // An update, then one based on the old version: 409 with the server's copy.
    QJsonObject moreSettings = settings;
    moreSettings.insert(u"proxy"_s, QJsonObject{{u"on"_s, true}, {u"preset"_s, u"h264720p"_s}});
    // The base version must equal the server's current one: 1 matches, so the update is taken and
    // the version becomes 2.
    a = owner.call("PATCH", u"/zelk/projects/"_s + projectId,
                   QJsonObject{{u"name"_s, u"Feature"_s}, {u"settings"_s, moreSettings}, {u"baseVersion"_s, 1}});
    EXPECT_EQ(a.object()[u"version"].toInteger(), 2);
    EXPECT_EQ(a.object()[u"settings"].toObject(), moreSettings);
    a = owner.call("PATCH", u"/zelk/projects/"_s + projectId,
                   QJsonObject{{u"name"_s, u"Feature"_s}, {u"settings"_s, settings}, {u"baseVersion"_s, 1}});
    EXPECT_EQ(a.status, 409);
    EXPECT_FALSE(a.errorText().isEmpty());
    EXPECT_EQ(a.object()[u"project"][u"version"].toInteger(), 2);
    // The refused update left no trace: the copy still has the proxy settings of the accepted one,
    // which gives the client something to merge with.
    EXPECT_EQ(a.object()[u"project"][u"settings"].toObject(), moreSettings);

    // Invite; a second user previews and joins.
    a = owner.call("POST", u"/zelk/projects/"_s + projectId + u"/invite"_s);
    const QString invite = a.object()[u"code"].toString();
    // Eight characters from an alphabet without I, L, O, 0 and 1, which are easily mixed up when a
    // code is read out or typed.
    EXPECT_TRUE(QRegularExpression(u"^[A-HJKMNP-Z2-9]{8}$"_s).match(invite).hasMatch()) << invite.toStdString();
    EXPECT_TRUE(kTimestamp.match(a.object()[u"expiresAt"].toString()).hasMatch());
    // Seeding adds to what is there: the owner's account, session and project all stay usable
    // afterwards.
    const QString memberId = seedUsers({u"crew@example.org"_s}).value(u"crew@example.org"_s);
    Client member(*s_server);
    signIn(member, u"crew@example.org"_s);
    // The preview takes the code in lower case and joins nobody: the count is still 1, the owner
    // alone.
    EXPECT_EQ(member.call("GET", u"/zelk/join/"_s + invite.toLower()).object(),
              (QJsonObject{{u"name"_s, u"Feature"_s}, {u"ownerName"_s, u"Dana"_s}, {u"memberCount"_s, 1}}));
    a = member.call("POST", u"/zelk/join/"_s + invite);
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    EXPECT_EQ(a.object()[u"role"].toString(), u"member"_s);
    EXPECT_EQ(a.object()[u"version"].toInteger(), 4);  // the invite and the new member each raised it
    EXPECT_EQ(a.object()[u"invite"][u"code"].toString(), invite);
    ASSERT_EQ(a.object()[u"members"].toArray().size(), 2);
    EXPECT_EQ(a.object()[u"members"][1][u"id"].toString(), memberId);
    // Joining a second time succeeds without doing anything, so the version stays at 4.
    EXPECT_EQ(member.call("POST", u"/zelk/join/"_s + invite).object()[u"version"].toInteger(), 4);

    // The member reads the project's copies: the owner's summary that names the project.
    a = member.call("GET", u"/zelk/projects/"_s + projectId.toLower() + u"/offloads"_s);
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    // Only the first record is expected: the second was deleted and the third names no project.
    // The server adds whose copy it is, since members see each other's records here.
    QJsonObject expected = three[0].toObject();
    expected.insert(u"userId"_s, ownerId);
    expected.insert(u"accountName"_s, u"Dana"_s);
    EXPECT_EQ(a.object(), (QJsonObject{{u"records"_s, QJsonArray{expected}}}));

    // The owner removes the member, whose list no longer has the project.
    ASSERT_EQ(member.call("GET", u"/zelk/projects"_s).array().size(), 1);
    EXPECT_EQ(owner.call("DELETE", u"/zelk/projects/"_s + projectId + u"/members/"_s + memberId).object(), (QJsonObject{{u"ok"_s, true}}));
    EXPECT_EQ(member.call("GET", u"/zelk/projects"_s).array(), QJsonArray());
    // A former member gets 404, the same answer as for a project that doesn't exist.
    EXPECT_EQ(member.call("GET", u"/zelk/projects/"_s + projectId + u"/offloads"_s).status, 404);
    EXPECT_EQ(owner.call("GET", u"/zelk/projects"_s).array()[0][u"members"].toArray().size(), 1);

    // Logging out ends the session on the server, not only in the client.
    const QList<QNetworkCookie> before = owner.cookies()->cookiesForUrl(QUrl(s_server->base + u"/api/review/x"_s));
    ASSERT_EQ(owner.call("POST", u"/account/logout"_s, QJsonObject{}).status, 200);
    Client replay(*s_server);
    replay.cookies()->setCookiesFromUrl(before, QUrl(s_server->base + u"/api/review/x"_s));
    EXPECT_EQ(replay.call("GET", u"/zelk/offloads"_s).errorText(), u"请先登录"_s);
}

TEST_F(ZelkServer, MembersEditAndLeaveOwnersReinviteAndDelete)
{
    const QString id = newId();
    // Starting at version 7 makes each later number traceable to one change. With the owner the
    // project has three people, although only two are listed as members.
    const QJsonObject seed{{u"projects"_s, QJsonArray{QJsonObject{{u"id"_s, id}, {u"name"_s, u"Feature"_s}, {u"owner"_s, u"o@x.org"_s},
                                                                  {u"members"_s, QJsonArray{u"m1@x.org"_s, u"m2@x.org"_s}}, {u"version"_s, 7}}}}};
    seedUsers({u"o@x.org"_s, u"m1@x.org"_s, u"m2@x.org"_s}, seed);
    Client owner(*s_server), first(*s_server), second(*s_server);
    signIn(owner, u"o@x.org"_s);
    signIn(first, u"m1@x.org"_s);
    signIn(second, u"m2@x.org"_s);
    const QString path = u"/zelk/projects/"_s + id;
    // Reads the version through the owner's list, which doesn't raise it. It needs the owner to
    // have exactly this project, so it can't be used after the deletion.
    auto version = [&] { return owner.call("GET", u"/zelk/projects"_s).array()[0][u"version"].toInteger(); };

    // A member changes the drive folders; the name stays the owner's.
    const QJsonObject drives{{u"drives"_s, QJsonArray{QJsonObject{{u"volume"_s, u"B"_s}, {u"folder"_s, u"x"_s}}}}, {u"strict"_s, true}};
    // The member's name differs in letter case and has a trailing space. It is dropped without an
    // error while the settings are taken, and the version goes from 7 to 8.
    Answer a = first.call("PATCH", path, QJsonObject{{u"name"_s, u"feature "_s}, {u"settings"_s, drives}, {u"baseVersion"_s, 7}});
    EXPECT_EQ(a.object()[u"version"].toInteger(), 8);
    EXPECT_EQ(a.object()[u"name"].toString(), u"Feature"_s);
    EXPECT_EQ(a.object()[u"settings"].toObject(), drives);
    EXPECT_EQ(a.object()[u"role"].toString(), u"member"_s);

    // A new invite replaces the old; closing it leaves none; each raises the version.
    const QString oldCode = owner.call("POST", path + u"/invite"_s).object()[u"code"].toString();
    const QString newCode = owner.call("POST", path + u"/invite"_s).object()[u"code"].toString();
    EXPECT_NE(oldCode, newCode);
    EXPECT_EQ(second.call("GET", u"/zelk/join/"_s + oldCode).status, 404);
    EXPECT_EQ(second.call("GET", u"/zelk/join/"_s + newCode).object()[u"memberCount"].toInt(), 3);
    // 8 after the member's update, plus one for each of the two invites. The previews in between
    // count for nothing.
    EXPECT_EQ(version(), 10);
    EXPECT_EQ(first.call("DELETE", path + u"/invite"_s).status, 403);
    EXPECT_EQ(owner.call("DELETE", path + u"/invite"_s).object(), (QJsonObject{{u"ok"_s, true}}));
    EXPECT_EQ(second.call("GET", u"/zelk/join/"_s + newCode).status, 404);
    EXPECT_FALSE(owner.call("GET", u"/zelk/projects"_s).array()[0].toObject().contains(u"invite"));
    // Only the owner's closing of the invite counted, from 10 to 11; the member's refused attempt
    // did not.
    EXPECT_EQ(version(), 11);

    // A member leaves; the project stays for the others.
    EXPECT_EQ(first.call("DELETE", path).object(), (QJsonObject{{u"ok"_s, true}}));
    EXPECT_EQ(first.call("GET", u"/zelk/projects"_s).array(), QJsonArray());
    EXPECT_EQ(owner.call("GET", u"/zelk/projects"_s).array()[0][u"members"].toArray().size(), 2);
    // Leaving is a change for those who stay, so it raises the version as well, from 11 to 12.
    EXPECT_EQ(version(), 12);

    // The owner deletes it for everyone.
    EXPECT_EQ(owner.call("DELETE", path).object(), (QJsonObject{{u"ok"_s, true}}));
    EXPECT_EQ(second.call("GET", u"/zelk/projects"_s).array(), QJsonArray());
    EXPECT_EQ(second.call("GET", path + u"/offloads"_s).status, 404);
    EXPECT_EQ(owner.call("GET", u"/zelk/projects"_s).array(), QJsonArray());
}

TEST_F(ZelkServer, RefusesWithTheStatusAndTextTheAppShows)
{
    const QString project = newId(), strangers = newId();
    // Two projects with different roles: the first belongs to the signed-in owner and member, the
    // second to a third user whom neither has anything to do with. The second also has an invite
    // that ran out long ago.
    QJsonObject seed{{u"projects"_s, QJsonArray{QJsonObject{{u"id"_s, project}, {u"name"_s, u"Ours"_s}, {u"owner"_s, u"o@x.org"_s},
                                                            {u"members"_s, QJsonArray{u"m@x.org"_s}}},
                                                QJsonObject{{u"id"_s, strangers}, {u"name"_s, u"Theirs"_s}, {u"owner"_s, u"s@x.org"_s},
                                                            {u"invite"_s, QJsonObject{{u"code"_s, u"OLDCODE2"_s},
                                                                                      {u"expiresAt"_s, u"2024-01-01T00:00:00.000Z"_s}}}}}}};
    const auto ids = seedUsers({u"o@x.org"_s, u"m@x.org"_s, u"s@x.org"_s}, seed);
    Client anonymous(*s_server), owner(*s_server), member(*s_server);
    signIn(owner, u"o@x.org"_s);
    signIn(member, u"m@x.org"_s);

    // Valid JSON padded with spaces, so that its size alone can be the reason for refusal: 12
    // bytes before and 2 after the 1,048,576 spaces make it 14 bytes over the limit.
    const QByteArray big = "{\"records\":[" + QByteArray(1024 * 1024, ' ') + "]}";
    struct Case {
        const char *name;
        // A reference, because the session lives in the client's cookie jar and a client can't be
        // copied. The clients must therefore be declared before the table.
        Client &who;
        QByteArray method;
        QString path;
        QByteArray body;
        int frame;
        int status;
        const char *error;  // nullptr: any text
    };
    // Some rows matter as pairs. A wrong password and an unknown address get the same text, so the
    // reply doesn't tell which addresses have accounts. A taken address gives 409 and a new one
    // 400 for the same useless code, so the address is checked before the code. Projects the
    // caller isn't in give 404; a member who lacks the right gets 403.
    const Case cases[] = {
        {"no identifying headers", anonymous, "GET", u"/account/me"_s, {}, Client::jsonType, 400, nullptr},
        {"body without content type", anonymous, "POST", u"/account/login"_s, R"({"email":"o@x.org","password":"password1"})", Client::appHeaders, 415, nullptr},
        {"body over 1 MiB", owner, "PUT", u"/zelk/offloads"_s, big, Client::full, 413, nullptr},
        {"not JSON", anonymous, "POST", u"/account/login"_s, "{email:", Client::full, 400, nullptr},
        {"password of the wrong type", anonymous, "POST", u"/account/login"_s, R"({"email":"o@x.org","password":1})", Client::full, 400, nullptr},
        {"wrong password", anonymous, "POST", u"/account/login"_s, R"({"email":"o@x.org","password":"password2"})", Client::full, 401, "邮箱或密码不对"},
        {"unknown address", anonymous, "POST", u"/account/login"_s, R"({"email":"nobody@x.org","password":"password1"})", Client::full, 401, "邮箱或密码不对"},
        {"7-character password", anonymous, "POST", u"/account/register"_s,
         R"({"name":"N","email":"new@x.org","password":"1234567","code":"000000"})", Client::full, 400, "密码至少要 8 位"},
        {"same e-mail in other letter case", anonymous, "POST", u"/account/register"_s,
         R"({"name":"N","email":" O@X.ORG","password":"12345678","code":"000000"})", Client::full, 409, nullptr},
        {"wrong e-mail code", anonymous, "POST", u"/account/register"_s,
         R"({"name":"N","email":"new@x.org","password":"12345678","code":"000000"})", Client::full, 400, nullptr},
        {"no session", anonymous, "GET", u"/zelk/projects"_s, {}, Client::full, 401, "请先登录"},
        {"invite by a member", member, "POST", u"/zelk/projects/"_s + project + u"/invite"_s, {}, Client::full, 403, "只有项目所有者可以这样做"},
        {"member removal by a member", member, "DELETE", u"/zelk/projects/"_s + project + u"/members/"_s + ids[u"o@x.org"_s], {}, Client::full, 403, "只有项目所有者可以这样做"},
        {"PATCH of a stranger's project", member, "PATCH", u"/zelk/projects/"_s + strangers,
         R"({"name":"X","settings":{"drives":[]},"baseVersion":1})", Client::full, 404, nullptr},
        {"offloads of a stranger's project", owner, "GET", u"/zelk/projects/"_s + strangers + u"/offloads"_s, {}, Client::full, 404, nullptr},
        {"removing the owner", owner, "DELETE", u"/zelk/projects/"_s + project + u"/members/"_s + ids[u"o@x.org"_s], {}, Client::full, 400, nullptr},
        {"expired seeded code", member, "GET", u"/zelk/join/OLDCODE2"_s, {}, Client::full, 404, "邀请码无效或已过期"},
        {"joining with an expired code", member, "POST", u"/zelk/join/oldcode2"_s, {}, Client::full, 404, "邀请码无效或已过期"},
        {"unknown code", member, "GET", u"/zelk/join/ab%20c%2F1"_s, {}, Client::full, 404, "邀请码无效或已过期"},
        {"create with a taken id", owner, "POST", u"/zelk/projects"_s,
         QByteArray(R"({"id":")") + strangers.toLower().toUtf8() + R"(","name":"Mine","settings":{"drives":[]}})", Client::full, 409, nullptr},
        {"settings without drives", owner, "POST", u"/zelk/projects"_s,
         QByteArray(R"({"id":")") + newId().toUtf8() + R"(","name":"Mine","settings":{}})", Client::full, 400, nullptr},
        {"summary without machine", owner, "PUT", u"/zelk/offloads"_s,
         QJsonDocument(QJsonObject{{u"records"_s, QJsonArray{[] { auto s = summary(newId(), u"A"_s); s.remove(u"machine"_s); return s; }()}}}).toJson(),
         Client::full, 400, nullptr},
        {"unknown call", owner, "GET", u"/zelk/nothing"_s, {}, Client::full, 404, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = c.who.raw(c.method, c.path, c.body, c.frame);
        EXPECT_EQ(a.status, c.status) << a.body.toStdString();
        EXPECT_EQ(a.contentType, kJsonType);
        // Every refusal, even for an unknown call, carries a JSON body with an error text, so the
        // app has something to show in each case.
        EXPECT_FALSE(a.errorText().isEmpty()) << a.body.toStdString();
        if (c.error) {
            EXPECT_EQ(a.errorText(), QString::fromUtf8(c.error));
        }
        // A stale update answers 409 with the project inside, but a taken id must not: that
        // project may be somebody else's.
        EXPECT_FALSE(a.object().contains(u"project"));
    }
    // None of the refusals changed anything.
    const QJsonObject state = owner.control("GET", u"/state"_s).object();
    // The three seeded users only; none of the refused registrations made a fourth. The projects
    // come back in the order they were seeded, which the next two checks depend on.
    EXPECT_EQ(state[u"users"].toArray().size(), 3);
    EXPECT_EQ(state[u"projects"][0][u"members"].toArray().size(), 2);
    EXPECT_EQ(state[u"projects"][1][u"name"].toString(), u"Theirs"_s);
    EXPECT_EQ(state[u"offloads"].toArray(), QJsonArray());
}

TEST_F(ZelkServer, KeepsSecretsAndKeepsUsersApart)
{
    // An address with a quote and an SQL comment in it is just an address.
    seedUsers({u"a@x.org"_s});
    Client quoted(*s_server), plain(*s_server);
    const QString email = u"a'--@x.org"_s, password = u"correct horse battery"_s;
    ASSERT_EQ(quoted.call("POST", u"/account/code"_s, QJsonObject{{u"email"_s, email}}).status, 200);
    // The mail control finds the message although the address is asked for with a capital A; %40
    // is the escaped @ sign.
    const QString code = quoted.control("GET", u"/mail?email=A'--%40x.org"_s).object()[u"code"].toString();
    EXPECT_EQ(code, spooledCode(s_data->path()));
    Answer a = quoted.call("POST", u"/account/register"_s,
                           QJsonObject{{u"name"_s, u"Quote"_s}, {u"email"_s, email}, {u"password"_s, password}, {u"code"_s, code}});
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    const QString quotedId = a.object()[u"id"].toString();
    // The same code again, now for an address that has an account: the reply is 409, as for any
    // taken address.
    EXPECT_EQ(quoted.call("POST", u"/account/register"_s,
                          QJsonObject{{u"name"_s, u"Again"_s}, {u"email"_s, email}, {u"password"_s, password}, {u"code"_s, code}})
                  .status,
              409);
    a = plain.call("POST", u"/account/login"_s, QJsonObject{{u"email"_s, email}, {u"password"_s, password}});
    EXPECT_EQ(a.object()[u"id"].toString(), quotedId);
    // Takes the value out of "name=value; attributes": the part before the first semicolon, then
    // what follows the equals sign. That works because the value has no = padding: 256 bits at 6
    // per character make 43 characters.
    const QByteArray cookie = a.header("set-cookie").split(';').first().split('=').last();
    ASSERT_EQ(cookie.size(), 43);  // 32 random bytes in base64url
    EXPECT_EQ(plain.call("POST", u"/account/login"_s, QJsonObject{{u"email"_s, email}, {u"password"_s, u"password1"_s}}).status, 401);

    // Neither the password nor the cookie value is anywhere in the data folder but the spool.
    ASSERT_EQ(quoted.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, QJsonArray{summary(newId(), u"Q001"_s)}}}).status, 200);
    int files = 0;
    // Goes through subfolders too and looks for both values as plain bytes, whatever the file
    // format.
    for (QDirIterator it(s_data->path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        ++files;
        EXPECT_FALSE(bytes.contains(password.toUtf8())) << f.fileName().toStdString();
        EXPECT_FALSE(bytes.contains(cookie)) << f.fileName().toStdString();
    }
    // An empty folder would pass the loop without a single check, so at least two files must have
    // been read.
    EXPECT_GE(files, 2);

    // The other user sees none of it and can change none of it.
    const QString project = newId();
    ASSERT_EQ(quoted.call("POST", u"/zelk/projects"_s, QJsonObject{{u"id"_s, project}, {u"name"_s, u"Q"_s}, {u"settings"_s, QJsonObject{{u"drives"_s, QJsonArray()}}}}).status, 200);
    const QString record = quoted.call("GET", u"/zelk/offloads"_s).object()[u"records"][0][u"id"].toString();
    // Until now this client was signed in as the quoted user. The new login replaces its session
    // cookie; without it the checks below would find that user's own data.
    signIn(plain, u"a@x.org"_s);
    EXPECT_EQ(plain.call("GET", u"/zelk/offloads"_s).object(), (QJsonObject{{u"records"_s, QJsonArray()}}));
    EXPECT_EQ(plain.call("GET", u"/zelk/projects"_s).array(), QJsonArray());
    // Someone else's record is treated like an unknown id: 200, but nothing deleted, as the count
    // further down shows.
    EXPECT_EQ(plain.call("DELETE", u"/zelk/offloads/"_s + record).status, 200);
    EXPECT_EQ(plain.call("DELETE", u"/zelk/projects/"_s + project).status, 404);
    EXPECT_EQ(plain.call("POST", u"/zelk/projects/"_s + project + u"/invite"_s).status, 404);
    EXPECT_EQ(quoted.call("GET", u"/zelk/offloads"_s).object()[u"records"].toArray().size(), 1);
    EXPECT_EQ(quoted.call("GET", u"/zelk/projects"_s).array().size(), 1);
}

// Faults are planted through the controls and matched by method and path prefix. Each one is used
// up by the requests it hits, after which the server answers normally again.
TEST_F(ZelkServer, FaultsHitOnlyTheNextMatchingRequests)
{
    Client c(*s_server);
    struct Case {
        const char *name;
        QJsonObject fault;
        int status;
        QByteArray contentType;  // of the faulty reply
    };
    // The third row changes nothing but the content type: the status stays 200, as for a reply
    // spoilt by something on the way.
    const Case cases[] = {
        {"status", {{u"kind"_s, u"status"_s}, {u"status"_s, 503}, {u"body"_s, QJsonObject{{u"error"_s, u"维护中"_s}}}}, 503, kJsonType},
        {"html", {{u"kind"_s, u"html"_s}}, 502, "text/html; charset=utf-8"},
        {"content type", {{u"kind"_s, u"contentType"_s}, {u"contentType"_s, u"text/plain"_s}}, 200, "text/plain"},
        {"redirect", {{u"kind"_s, u"redirect"_s}, {u"location"_s, u"http://127.0.0.1:9/elsewhere"_s}}, 302, kJsonType},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        QJsonObject fault = k.fault;
        fault.insert(u"method"_s, u"GET"_s);
        // A prefix: it matches every call below the account path, so the logout further down is
        // spared only by its method.
        fault.insert(u"path"_s, u"/api/review/account/"_s);
        // Two requests are to be hit; the loop below makes exactly two and the call after it must
        // be normal again.
        fault.insert(u"count"_s, 2);
        ASSERT_EQ(c.control("POST", u"/faults"_s, fault).status, 200);
        // Neither this call nor the next may use up the count, otherwise the second round of the
        // loop would get a normal reply.
        EXPECT_EQ(c.call("POST", u"/account/logout"_s, QJsonObject{}).status, 200);  // another method
        // The ordinary answer for a client that isn't signed in, not a planted one.
        EXPECT_EQ(c.call("GET", u"/zelk/offloads"_s).status, 401);                    // another path
        for (int i = 0; i < 2; ++i) {
            const Answer a = c.call("GET", u"/account/me"_s);
            EXPECT_EQ(a.status, k.status);
            EXPECT_EQ(a.contentType, k.contentType);
            if (k.fault.contains(u"location")) {
                // Visible only because the client doesn't follow redirects; nothing is expected to
                // answer at the target.
                EXPECT_EQ(a.header("location"), "http://127.0.0.1:9/elsewhere");
            }
            if (k.fault.contains(u"body")) {
                EXPECT_EQ(a.errorText(), u"维护中"_s);
            }
        }
        const Answer after = c.call("GET", u"/account/me"_s);
        EXPECT_EQ(after.status, 200);
        EXPECT_TRUE(after.object().contains(u"emailCode"));
    }

    // A dropped connection: no reply at all, once.
    ASSERT_EQ(c.control("POST", u"/faults"_s, {{u"kind"_s, u"drop"_s}, {u"path"_s, u"/api/review/account/me"_s}}).status, 200);
    // Written by hand because QNetworkAccessManager may send a request again by itself when its
    // connection drops, and would then use up the fault unseen. No count is given, so only one
    // request is hit, whatever its method.
    const QByteArray request = "GET /api/review/account/me HTTP/1.1\r\nHost: 127.0.0.1\r\nx-requested-with: vantor-review\r\n"
                               "x-review-app: raw\r\n\r\n";
    EXPECT_EQ(rawExchange(s_server->port, request), QByteArray());
    EXPECT_TRUE(rawExchange(s_server->port, request).startsWith("HTTP/1.1 200"));

    // The request log holds every request but the controls', in order, with headers and body.
    const QJsonArray log = c.control("GET", u"/requests"_s).object()[u"requests"].toArray();
    // Keeps the look at the first and last entry from running on an empty list.
    ASSERT_GE(log.size(), 2);
    // The log starts with this test: its first entry is the logout from the first round of the
    // loop, although setting the fault came before it. The two raw requests are the newest.
    EXPECT_EQ(log[0][u"method"].toString(), u"POST"_s);
    EXPECT_EQ(log[0][u"path"].toString(), u"/api/review/account/logout"_s);
    EXPECT_EQ(log[0][u"body"].toString(), u"{}"_s);
    EXPECT_EQ(log[0][u"headers"][u"x-requested-with"].toString(), u"vantor-review"_s);
    EXPECT_EQ(log[0][u"headers"][u"content-type"].toString(), u"application/json"_s);
    EXPECT_EQ(log.last()[u"headers"][u"x-review-app"].toString(), u"raw"_s);
}

TEST_F(ZelkServer, ADelayedReplyHoldsUpNoOtherRequest)
{
    seedUsers({u"o@x.org"_s});
    Client slow(*s_server), quick(*s_server);
    signIn(slow, u"o@x.org"_s);
    ASSERT_EQ(slow.control("POST", u"/faults"_s, {{u"kind"_s, u"delay"_s}, {u"seconds"_s, 16}, {u"method"_s, u"GET"_s}, {u"path"_s, u"/api/review/zelk/offloads"_s}}).status, 200);
    QElapsedTimer clock;
    clock.start();
    // send() instead of call(), so the test goes on while the reply is outstanding. The request
    // moves only while an event loop runs, here inside the wait of the next call.
    QNetworkReply *delayed = slow.send("GET", u"/zelk/offloads"_s);
    const Answer meanwhile = quick.call("GET", u"/account/me"_s);
    EXPECT_EQ(meanwhile.status, 200);
    // Far below the 16 seconds of the delay, yet roomy enough for a slow machine: a server that
    // handled one request at a time could not stay under it.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(delayed->isFinished());
    // The limit must exceed the planted delay, and the default of 30 seconds would leave less room
    // on a busy machine.
    const Answer late = Client::wait(delayed, 40000);
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.object(), (QJsonObject{{u"records"_s, QJsonArray()}}));
    // Half a second under the 16 planted, to allow for timers that don't agree exactly.
    EXPECT_GE(clock.elapsed(), 15500);
}

TEST_F(ZelkServer, AClientThatGivesUpDuringADelayLeavesTheServerServing)
{
    Client c(*s_server);
    ASSERT_EQ(c.control("POST", u"/faults"_s, {{u"kind"_s, u"delay"_s}, {u"seconds"_s, 1}, {u"path"_s, u"/api/review/account/me"_s}}).status, 200);
    QNetworkReply *abandoned = c.send("GET", u"/account/me"_s);
    // Gives up after 0.2 s, well inside the 1 s delay. With the reply as the timer's context
    // object, the call is dropped if the reply is deleted first.
    QTimer::singleShot(200, abandoned, &QNetworkReply::abort);
    // Aborting also emits finished(), so wait() returns at once and doesn't run into its timeout.
    EXPECT_EQ(Client::wait(abandoned).error, QNetworkReply::OperationCanceledError);
    QEventLoop pause;
    // Together with the 0.2 s before it, this outlasts the 1 s delay, so the server has already
    // tried to answer the lost connection when the last call comes.
    QTimer::singleShot(1500, &pause, &QEventLoop::quit);
    pause.exec();  // the delay ends with nobody to answer
    // A new client means a new connection, so the answer shows that the server itself is still
    // there.
    EXPECT_EQ(Client(*s_server).call("GET", u"/account/me"_s).status, 200);
}

// For tests that start servers with options of their own. Nothing is shared: each test gets a new
// data folder, which outlives the servers declared in the test's body and is removed after they
// have stopped.
class ZelkServerAlone : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral(ZELK_SERVER_BIN)).isExecutable())
            GTEST_SKIP() << "zelk-server is not built";
    }
    QTemporaryDir data;
};

TEST_F(ZelkServerAlone, ASessionAndItsDataOutliveARestart)
{
    Server first;
    // These options replace the default ones, so this server runs without the test controls.
    // Registration then needs no code, and the account reply tells the app so.
    ASSERT_TRUE(first.start(data.path(), {u"--no-email-code"_s}));
    Client c(first);
    EXPECT_EQ(c.call("GET", u"/account/me"_s).object()[u"emailCode"], QJsonValue(false));
    Answer a = c.call("POST", u"/account/register"_s, QJsonObject{{u"name"_s, u"R"_s}, {u"email"_s, u"r@x.org"_s}, {u"password"_s, u"12345678"_s}});
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    const QJsonObject record = summary(newId(), u"R001"_s);
    ASSERT_EQ(c.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, QJsonArray{record}}}).status, 200);
    // Waits for the process to end before the second one opens the same data folder.
    first.stop();

    // Cookies belong to the host, not the port: the same jar speaks to the new process.
    Server second;
    ASSERT_TRUE(second.start(data.path(), {u"--no-email-code"_s}));
    Client again(second);
    // Each client has a jar of its own, so the session is carried over by hand. The lookup uses
    // the first server's address, which stays readable after stop().
    again.cookies()->setCookiesFromUrl(c.cookies()->cookiesForUrl(QUrl(first.base + u"/api/review/x"_s)),
                                       QUrl(second.base + u"/api/review/x"_s));
    EXPECT_EQ(again.call("GET", u"/account/me"_s).object()[u"user"][u"email"].toString(), u"r@x.org"_s);
    EXPECT_EQ(again.call("GET", u"/zelk/offloads"_s).object(), (QJsonObject{{u"records"_s, QJsonArray{record}}}));
    // Started without --test-controls, it has none.
    EXPECT_EQ(again.control("GET", u"/state"_s).status, 404);
    EXPECT_EQ(again.control("POST", u"/reset"_s).status, 404);
    // The reset was not only answered with 404 but had no effect: the record is still there.
    EXPECT_EQ(again.call("GET", u"/zelk/offloads"_s).object()[u"records"].toArray().size(), 1);
}

TEST_F(ZelkServerAlone, ServesTheUpdateFeedFromItsFolderOnly)
{
    QTemporaryDir outside;
    const QString feed = data.path() + u"/feed"_s;
    ASSERT_TRUE(QDir().mkpath(feed));
    const QByteArray latest = R"({"version":"1.2.0","build":120,"zip":"zelk-app/ZELK-1.2.0.zip","sha256":"00"})";
    // The feed and the server's data folder lie side by side in one temporary folder, while the
    // secret is in another one altogether.
    QFile l(feed + u"/latest.json"_s), z(feed + u"/ZELK-1.2.0.zip"_s), secret(outside.path() + u"/secret.txt"_s);
    ASSERT_TRUE(l.open(QIODevice::WriteOnly) && l.write(latest) && z.open(QIODevice::WriteOnly) && z.write("PK\x03\x04zip"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly) && secret.write("secret"));
    // Closing writes out what QFile still buffers, so the server finds complete files.
    l.close(), z.close(), secret.close();
    // The link's target exists and can be read, so the 404 expected for it below can't come from a
    // missing file.
    ASSERT_TRUE(QFile::link(secret.fileName(), feed + u"/link.txt"_s));

    Server server;
    ASSERT_TRUE(server.start(data.path() + u"/data"_s, {u"--updates"_s, feed}));
    Client c(server);
    // The update check sends no identifying headers.
    Answer a = c.wait(c.send("GET", u"/zelk-app/latest.json"_s, {}, 0, {}));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.contentType, kJsonType);
    EXPECT_EQ(a.body, latest);
    a = c.wait(c.send("GET", u"/zelk-app/ZELK-1.2.0.zip"_s, {}, 0, {}));
    EXPECT_EQ(a.body, QByteArray("PK\x03\x04zip"));
    EXPECT_EQ(a.contentType, "application/zip");
    EXPECT_EQ(c.wait(c.send("GET", u"/zelk-app/link.txt"_s, {}, 0, {})).status, 404);
    EXPECT_EQ(c.wait(c.send("GET", u"/zelk-app/missing.zip"_s, {}, 0, {})).status, 404);
    // Written by hand: a client library would tidy the ".." away before sending.
    for (const QByteArray &path : {QByteArray("/zelk-app/../data/zelk-server.sqlite"), QByteArray("/zelk-app/%2e%2e/feed/latest.json"),
                                   QByteArray("/zelk-app/..%2F..%2Fetc%2Fpasswd")}) {
        SCOPED_TRACE(path.toStdString());
        // The first path would lead to the server's own database next to the feed folder. The
        // second would end at a file that is in fact published, and is refused all the same,
        // because it leaves the folder on its way.
        const QByteArray reply = rawExchange(server.port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 404")) << reply.left(200).toStdString();
        EXPECT_FALSE(reply.contains("secret") || reply.contains("SQLite") || reply.contains("root:"));
    }
}

// A feed folder with nothing in it yet, and a server started without one, both answer
// latest.json with a release the app never takes for newer; a latest.json that can't be read
// stays a missing file.
TEST_F(ZelkServerAlone, AFeedWithNothingPublishedAnswersABuildOfZero)
{
    const QString feed = data.path() + u"/feed"_s;
    ASSERT_TRUE(QDir().mkpath(feed));
    struct Case { const char *name; QStringList options; int status; };
    // The rows share one feed folder and their order matters: the last one puts something into it
    // that would spoil the first.
    const Case cases[] = {
        {"empty feed folder", {u"--updates"_s, feed}, 200},
        {"no feed folder", {}, 200},
        {"latest.json a folder", {u"--updates"_s, feed}, 404},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.status == 404) {
            // A folder in the file's place is there but can't be read as a file. That must not
            // pass for an empty feed.
            ASSERT_TRUE(QDir().mkpath(feed + u"/latest.json"_s));
        }
        // Stopped at the end of each round, also after the continue, so the next server gets the
        // same data folder to itself.
        Server server;
        ASSERT_TRUE(server.start(data.path() + u"/data"_s, c.options));
        Client client(server);
        const Answer a = client.wait(client.send("GET", u"/zelk-app/latest.json"_s, {}, 0, {}));
        EXPECT_EQ(a.status, c.status);
        if (c.status != 200)
            continue;
        EXPECT_EQ(a.contentType, kJsonType);
        // Parsed with the app's own function: the reply must be a release the app accepts, not
        // merely valid JSON.
        const std::optional<Release> release = releaseFromJson(a.body);
        ASSERT_TRUE(release) << a.body.constData();
        EXPECT_EQ(release->build, 0);
        // Having an answer for latest.json doesn't mean that a download exists; any other name is
        // still missing.
        EXPECT_EQ(client.wait(client.send("GET", u"/zelk-app/ZELK-1.0.zip"_s, {}, 0, {})).status, 404);
    }
}

} // namespace
