// zelk-server as the app meets it: the real program on an ephemeral port with its own data
// folder, spoken to through QNetworkAccessManager (one per user, each with its own cookies).
#include "ChildProcess.h"
#include "PostgresCluster.h"
#include "Release.h"
#include "TestFiles.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

#ifndef ZELK_SERVER_BIN
#define ZELK_SERVER_BIN ""
#endif
#ifndef ZELK_SOURCE_DIR
#define ZELK_SOURCE_DIR "."
#endif
#ifndef ZELK_LOAD_BENCH
#define ZELK_LOAD_BENCH ""
#endif

namespace {

// The program under test: the one built beside this test, or another build of it (one with a
// sanitizer, say) named by ZELK_SERVER_BIN.
QString serverBin()
{
    return qEnvironmentVariable("ZELK_SERVER_BIN", QStringLiteral(ZELK_SERVER_BIN));
}

const QByteArray kJsonType = "application/json; charset=utf-8";

// The store the servers run on: SQLite in their data folder, or with ZELK_TEST_STORE=postgresql
// a private PostgreSQL started once per test program, one database per data folder.
bool onPostgres()
{
    return qEnvironmentVariable("ZELK_TEST_STORE") == u"postgresql";
}

// The server under test was built with sanitizers (make asan-server says so): several times
// slower, with memory of its own, so that bounds of the ordinary build are not its.
bool sanitizedServer()
{
    return qEnvironmentVariableIsSet("ZELK_SERVER_SANITIZED");
}

std::unique_ptr<PostgresCluster> s_cluster;
QString s_clusterWhy;

// The cluster, started at the first call; null (with s_clusterWhy) when it cannot run here.
PostgresCluster *postgres()
{
    static bool tried = false;
    if (!std::exchange(tried, true)) {
        s_cluster = std::make_unique<PostgresCluster>();
        if (!s_cluster->start()) {
            s_clusterWhy = u"PostgreSQL cannot run here: "_s + s_cluster->why();
            s_cluster.reset();
        }
    }
    return s_cluster.get();
}

class PostgresEnvironment : public ::testing::Environment {
public:
    void TearDown() override { s_cluster.reset(); }
};
[[maybe_unused]] const auto *const s_postgresEnvironment = ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

// The database of a data folder.
QString databaseOf(const QString &dataDir)
{
    return u"zelk_"_s + QString::fromLatin1(QCryptographicHash::hash(dataDir.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

// One zelk-server process; its log goes to the test's output when ZELK_SERVER_LOG is set.
class Server {
public:
    bool start(const QString &dataDir, const QStringList &extra = {u"--test-controls"_s})
    {
        m_proc = std::make_unique<ChildProcess>();
        m_data = dataDir;
        m_proc->setStderr(qEnvironmentVariableIsSet("ZELK_SERVER_LOG") ? ChildProcess::Output::forward
                                                                       : ChildProcess::Output::discard);
        QStringList args{u"--listen"_s, u"127.0.0.1:0"_s, u"--data"_s, dataDir};
        if (onPostgres()) {
            if (!postgres() || !postgres()->ensureDatabase(databaseOf(dataDir)))
                return false;
            args += {u"--database"_s, postgres()->url(databaseOf(dataDir))};
        }
        // With a log file, the server's log goes there (through a shell that then becomes the server).
        // A wrapper (taskset) becomes the server too.
        const QStringList command = wrapper + QStringList{serverBin()} + args + extra;
        const bool started = logFile.isEmpty()
                                 ? m_proc->start(command.first(), command.mid(1))
                                 : m_proc->start(u"/bin/sh"_s, QStringList{u"-c"_s, u"exec \"$0\" \"$@\" 2>>'%1'"_s.arg(logFile)} + command);
        if (!started)
            return false;
        // A bound, not a pause: a start answers in well under a second, but a machine starved
        // of CPU (two cores, every test at once) may hold it for seconds.
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains('\n') && clock.elapsed() < 30000 && m_proc->waitForOutput(50))
            out += m_proc->readAllStandardOutput();
        out += m_proc->readAllStandardOutput();
        const auto m = QRegularExpression(u"^listening on (http://127\\.0\\.0\\.1:(\\d+))\n"_s).match(QString::fromUtf8(out));
        if (!m.hasMatch()) {
            startFailure = m_proc->running() ? u"no \"listening on\" within %1 ms; it said: %2"_s.arg(clock.elapsed()).arg(QString::fromUtf8(out))
                                             : u"it ended with exit code %1; it said: %2"_s.arg(m_proc->exitCode()).arg(QString::fromUtf8(out));
            return false;
        }
        base = m.captured(1);
        port = quint16(m.captured(2).toUInt());
        return true;
    }
    // Why the last start() failed.
    QString startFailure;
    void stop()
    {
        if (m_proc && m_proc->pid() > 0 && !m_proc->finished()) {
            ::kill(m_proc->pid(), SIGTERM);
            m_proc->waitForFinished(10000);
        }
        m_proc.reset();
    }
    ~Server() { stop(); }
    // Sends the signal and waits for the end; the exit status, or -1 when it crashed or hung.
    int end(int signal)
    {
        ::kill(m_proc->pid(), signal);
        const bool ended = m_proc->waitForFinished(10000);
        return ended ? m_proc->exitCode() : -1;
    }
    // Waits for the end of a process that was told to end; its exit status, or -1 when it
    // crashed or did not end within the time.
    int waitForEnd(int msecs = 15000) { return m_proc->waitForFinished(msecs) ? m_proc->exitCode() : -1; }
    pid_t pid() const { return m_proc->pid(); }
    // The resident memory of the process in KiB.
    qint64 residentKiB() const
    {
        QFile status(u"/proc/%1/status"_s.arg(m_proc->pid()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        const auto m = QRegularExpression(u"VmRSS:\\s+(\\d+) kB"_s).match(QString::fromLatin1(status.readAll()));
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }

    QString base;
    quint16 port = 0;
    QString logFile;  // set before start()
    QStringList wrapper;  // a program that runs the server, with its arguments (taskset -c 6,7); set before start()

private:
    std::unique_ptr<ChildProcess> m_proc;
    QString m_data;
};

struct Answer {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    const QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    const QJsonArray array() const { return QJsonDocument::fromJson(body).array(); }
    QString errorText() const { return object().value(u"error").toString(); }
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QHash<QByteArray, QByteArray> headers;
};

// One user of the app: the two identifying headers on every call, JSON bodies, its own cookies.
class Client {
public:
    explicit Client(const Server &s) : m_base(s.base) { m_nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy); }

    enum Frame { appHeaders = 1, jsonType = 2, full = 3 };

    QNetworkReply *send(const QByteArray &method, const QString &path, const QByteArray &body = {}, int frame = full,
                        const QString &prefix = u"/api/review"_s, const QByteArray &ifNoneMatch = {})
    {
        QNetworkRequest req(QUrl(m_base + prefix + path));
        if (!ifNoneMatch.isEmpty())
            req.setRawHeader("if-none-match", ifNoneMatch);
        if (frame & appHeaders) {
            req.setRawHeader("x-requested-with", "vantor-review");
            req.setRawHeader("x-review-app", "zelk/dev (Linux 6.1)");
        }
        if (!body.isEmpty() && (frame & jsonType))
            req.setRawHeader("content-type", "application/json");
        return m_nam.sendCustomRequest(req, method, body);
    }

    static Answer wait(QNetworkReply *reply, int msecs = 30000)
    {
        waitFor([reply] { return reply->isFinished(); }, msecs);
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.contentType = reply->rawHeader("content-type");
        a.error = reply->error();
        a.body = reply->readAll();
        for (const auto &[k, v] : reply->rawHeaderPairs())
            a.headers.insert(k.toLower(), v);
        reply->deleteLater();
        return a;
    }

    Answer call(const QByteArray &method, const QString &path, const QJsonValue &body = {}, int frame = full)
    {
        QByteArray bytes;
        if (body.isObject())
            bytes = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
        else if (body.isArray())
            bytes = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
        return wait(send(method, path, bytes, frame));
    }
    // A GET naming the tags it has.
    Answer get(const QString &path, const QByteArray &ifNoneMatch)
    {
        return wait(send("GET", path, {}, full, u"/api/review"_s, ifNoneMatch));
    }
    Answer raw(const QByteArray &method, const QString &path, const QByteArray &body, int frame = full)
    {
        return wait(send(method, path, body, frame));
    }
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
    if (!socket.waitForConnected(5000))
        return "no connection";
    socket.write(request);
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000 && socket.state() == QAbstractSocket::ConnectedState && !got.contains("\r\n\r\n"))
        if (socket.waitForReadyRead(200))
            got += socket.readAll();
    return got + socket.readAll();
}

// What one connection written by hand got back until the server closed it or `msecs` passed.
struct Exchange {
    QByteArray reply;
    bool closed = false;
    // The status codes of the replies in order, each reply framed by its Content-Length.
    QList<int> statuses() const
    {
        QList<int> out;
        qsizetype at = 0;
        static const QRegularExpression status(u"^HTTP/1\\.[01] (\\d{3}) "_s);
        static const QRegularExpression length(u"\r\nContent-Length: (\\d+)\r\n"_s, QRegularExpression::CaseInsensitiveOption);
        while (at < reply.size()) {
            const qsizetype end = reply.indexOf("\r\n\r\n", at);
            if (end < 0)
                break;
            const QString head = QString::fromLatin1(reply.mid(at, end - at + 2));
            const auto m = status.match(head);
            if (!m.hasMatch())
                break;
            out.append(m.captured(1).toInt());
            at = end + 4 + length.match(head).captured(1).toLongLong();
        }
        return out;
    }
};

Exchange talk(quint16 port, const QByteArray &request, int msecs = 5000, const QString &from = {})
{
    QTcpSocket socket;
    if (!from.isEmpty())
        socket.bind(QHostAddress(from));
    socket.connectToHost(u"127.0.0.1"_s, port);
    if (!socket.waitForConnected(5000))
        return {"no connection", true};
    socket.write(request);
    Exchange e;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < msecs) {
        if (socket.state() != QAbstractSocket::ConnectedState) {
            e.closed = true;
            break;
        }
        if (socket.waitForReadyRead(50))
            e.reply += socket.readAll();
    }
    e.reply += socket.readAll();
    return e;
}

const QByteArray kAppHeaders = "Host: 127.0.0.1\r\nx-requested-with: vantor-review\r\nx-review-app: raw\r\n";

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

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The code of the newest message in the server's mail spool.
QString spooledCode(const QString &dataDir)
{
    QDir mail(dataDir + u"/mail"_s);
    const QStringList files = mail.entryList(QDir::Files, QDir::Time);
    if (files.isEmpty())
        return {};
    QFile f(mail.filePath(files.first()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QRegularExpression(u"\\b(\\d{6})\\b"_s).match(QString::fromUtf8(f.readAll())).captured(1);
}

const QRegularExpression kTimestamp(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"_s);

class ZelkServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_data = std::make_unique<QTemporaryDir>();
        s_server = std::make_unique<Server>();
        if (!QFileInfo(serverBin()).isExecutable() || !s_server->start(s_data->path()))
            s_server.reset();
    }
    static void TearDownTestSuite()
    {
        s_server.reset();
        s_data.reset();
    }
    void SetUp() override
    {
        if (onPostgres() && !postgres())
            GTEST_SKIP() << s_clusterWhy.toStdString();
        if (!s_server)
            GTEST_SKIP() << "zelk-server is not built or did not start";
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
        EXPECT_EQ(a.status, 200) << a.body.toStdString();
        QHash<QString, QString> ids;
        for (const QJsonValue &u : a.object().value(u"users").toArray())
            ids.insert(u[u"email"].toString(), u[u"id"].toString());
        return ids;
    }
    static void signIn(Client &c, const QString &email, const QString &password = u"password1"_s)
    {
        const Answer a = c.call("POST", u"/account/login"_s, QJsonObject{{u"email"_s, email}, {u"password"_s, password}});
        ASSERT_EQ(a.status, 200) << a.body.toStdString();
    }

    static inline std::unique_ptr<QTemporaryDir> s_data;
    static inline std::unique_ptr<Server> s_server;
};

TEST_F(ZelkServer, ConversationFromSignUpToASharedProjectAndBack)
{
    Client owner(*s_server);
    const QString email = u"Wrangler@Example.org"_s;

    // Sign up with the code from the mail spool.
    ASSERT_EQ(owner.call("POST", u"/account/code"_s, QJsonObject{{u"email"_s, email}}).status, 200);
    const QString code = spooledCode(s_data->path());
    ASSERT_EQ(code.size(), 6);
    Answer a = owner.call("POST", u"/account/register"_s,
                          QJsonObject{{u"name"_s, u"Dana"_s}, {u"email"_s, u"  "_s + email}, {u"password"_s, u"longenough"_s}, {u"code"_s, code}});
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    EXPECT_EQ(a.contentType, kJsonType);
    const QString ownerId = a.object().value(u"id").toString();
    EXPECT_EQ(a.object(), (QJsonObject{{u"id"_s, ownerId}, {u"email"_s, email}, {u"name"_s, u"Dana"_s}}));
    const QByteArray cookie = a.header("set-cookie");
    EXPECT_TRUE(cookie.contains("HttpOnly") && cookie.contains("SameSite=Strict") && cookie.contains("Path=/api/review"));
    EXPECT_FALSE(cookie.contains("Secure"));

    a = owner.call("GET", u"/account/me"_s);
    EXPECT_EQ(a.object(), (QJsonObject{{u"user"_s, QJsonObject{{u"id"_s, ownerId}, {u"email"_s, email}, {u"name"_s, u"Dana"_s}}},
                                       {u"emailCode"_s, true}}));

    // Summaries: three up, listed in order, one deleted, and an unknown id deleted too.
    const QString projectId = newId();
    const QJsonArray three{summary(newId(), u"A001"_s, projectId.toLower()), summary(newId(), u"A002"_s), summary(newId(), u"A003"_s)};
    a = owner.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, three}});
    EXPECT_EQ(a.object(), (QJsonObject{{u"ok"_s, true}, {u"saved"_s, 3}}));
    EXPECT_EQ(owner.call("GET", u"/zelk/offloads"_s).object(), (QJsonObject{{u"records"_s, three}}));
    const QString deleted = three[1][u"id"].toString();
    EXPECT_EQ(owner.call("DELETE", u"/zelk/offloads/"_s + deleted).object(), (QJsonObject{{u"ok"_s, true}}));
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
    EXPECT_EQ(p[u"settings"].toObject(), settings);
    EXPECT_EQ(p[u"version"].toInteger(), 1);
    EXPECT_EQ(p[u"role"].toString(), u"owner"_s);
    EXPECT_EQ(p[u"owner"].toObject(), (QJsonObject{{u"name"_s, u"Dana"_s}}));
    ASSERT_EQ(p[u"members"].toArray().size(), 1);
    EXPECT_EQ(p[u"members"][0][u"id"].toString(), ownerId);
    EXPECT_EQ(p[u"members"][0][u"role"].toString(), u"owner"_s);
    EXPECT_TRUE(kTimestamp.match(p[u"updatedAt"].toString()).hasMatch()) << p[u"updatedAt"].toString().toStdString();
    EXPECT_FALSE(p.contains(u"invite"));
    // Sent again (its reply lost on the way), the creation gives back the same project.
    a = owner.call("POST", u"/zelk/projects"_s, QJsonObject{{u"id"_s, projectId.toLower()}, {u"name"_s, u"Other"_s}, {u"settings"_s, QJsonObject{{u"drives"_s, QJsonArray()}}}});
    EXPECT_EQ(a.object(), p);

    // An update, then one based on the old version: 409 with the server's copy.
    QJsonObject moreSettings = settings;
    moreSettings.insert(u"proxy"_s, QJsonObject{{u"on"_s, true}, {u"preset"_s, u"h264720p"_s}});
    a = owner.call("PATCH", u"/zelk/projects/"_s + projectId,
                   QJsonObject{{u"name"_s, u"Feature"_s}, {u"settings"_s, moreSettings}, {u"baseVersion"_s, 1}});
    EXPECT_EQ(a.object()[u"version"].toInteger(), 2);
    EXPECT_EQ(a.object()[u"settings"].toObject(), moreSettings);
    a = owner.call("PATCH", u"/zelk/projects/"_s + projectId,
                   QJsonObject{{u"name"_s, u"Feature"_s}, {u"settings"_s, settings}, {u"baseVersion"_s, 1}});
    EXPECT_EQ(a.status, 409);
    EXPECT_FALSE(a.errorText().isEmpty());
    EXPECT_EQ(a.object()[u"project"][u"version"].toInteger(), 2);
    EXPECT_EQ(a.object()[u"project"][u"settings"].toObject(), moreSettings);

    // Invite; a second user previews and joins.
    a = owner.call("POST", u"/zelk/projects/"_s + projectId + u"/invite"_s);
    const QString invite = a.object()[u"code"].toString();
    EXPECT_TRUE(QRegularExpression(u"^[A-HJ-NP-Z2-9]{5}-[A-HJ-NP-Z2-9]{5}$"_s).match(invite).hasMatch()) << invite.toStdString();
    EXPECT_TRUE(kTimestamp.match(a.object()[u"expiresAt"].toString()).hasMatch());
    const QString memberId = seedUsers({u"crew@example.org"_s}).value(u"crew@example.org"_s);
    Client member(*s_server);
    signIn(member, u"crew@example.org"_s);
    EXPECT_EQ(member.call("GET", u"/zelk/join/"_s + invite.toLower()).object(),
              (QJsonObject{{u"name"_s, u"Feature"_s}, {u"ownerName"_s, u"Dana"_s}, {u"memberCount"_s, 1}}));
    a = member.call("POST", u"/zelk/join/"_s + invite);
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    EXPECT_EQ(a.object()[u"role"].toString(), u"member"_s);
    EXPECT_EQ(a.object()[u"version"].toInteger(), 4);  // the invite and the new member each raised it
    EXPECT_EQ(a.object()[u"invite"][u"code"].toString(), invite);
    ASSERT_EQ(a.object()[u"members"].toArray().size(), 2);
    EXPECT_EQ(a.object()[u"members"][1][u"id"].toString(), memberId);
    EXPECT_EQ(member.call("POST", u"/zelk/join/"_s + invite).object()[u"version"].toInteger(), 4);

    // The member reads the project's copies: the owner's summary that names the project.
    a = member.call("GET", u"/zelk/projects/"_s + projectId.toLower() + u"/offloads"_s);
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    QJsonObject expected = three[0].toObject();
    expected.insert(u"userId"_s, ownerId);
    expected.insert(u"accountName"_s, u"Dana"_s);
    EXPECT_EQ(a.object(), (QJsonObject{{u"records"_s, QJsonArray{expected}}}));

    // The owner removes the member, whose list no longer has the project.
    ASSERT_EQ(member.call("GET", u"/zelk/projects"_s).array().size(), 1);
    EXPECT_EQ(owner.call("DELETE", u"/zelk/projects/"_s + projectId + u"/members/"_s + memberId).object(), (QJsonObject{{u"ok"_s, true}}));
    EXPECT_EQ(member.call("GET", u"/zelk/projects"_s).array(), QJsonArray());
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
    const QJsonObject seed{{u"projects"_s, QJsonArray{QJsonObject{{u"id"_s, id}, {u"name"_s, u"Feature"_s}, {u"owner"_s, u"o@x.org"_s},
                                                                  {u"members"_s, QJsonArray{u"m1@x.org"_s, u"m2@x.org"_s}}, {u"version"_s, 7}}}}};
    seedUsers({u"o@x.org"_s, u"m1@x.org"_s, u"m2@x.org"_s}, seed);
    Client owner(*s_server), first(*s_server), second(*s_server);
    signIn(owner, u"o@x.org"_s);
    signIn(first, u"m1@x.org"_s);
    signIn(second, u"m2@x.org"_s);
    const QString path = u"/zelk/projects/"_s + id;
    auto version = [&] { return owner.call("GET", u"/zelk/projects"_s).array()[0][u"version"].toInteger(); };

    // A member changes the drive folders; the name stays the owner's.
    const QJsonObject drives{{u"drives"_s, QJsonArray{QJsonObject{{u"volume"_s, u"B"_s}, {u"folder"_s, u"x"_s}}}}, {u"strict"_s, true}};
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
    EXPECT_EQ(version(), 10);
    EXPECT_EQ(first.call("DELETE", path + u"/invite"_s).status, 403);
    EXPECT_EQ(owner.call("DELETE", path + u"/invite"_s).object(), (QJsonObject{{u"ok"_s, true}}));
    EXPECT_EQ(second.call("GET", u"/zelk/join/"_s + newCode).status, 404);
    EXPECT_FALSE(owner.call("GET", u"/zelk/projects"_s).array()[0].toObject().contains(u"invite"));
    EXPECT_EQ(version(), 11);

    // A member leaves; the project stays for the others.
    EXPECT_EQ(first.call("DELETE", path).object(), (QJsonObject{{u"ok"_s, true}}));
    EXPECT_EQ(first.call("GET", u"/zelk/projects"_s).array(), QJsonArray());
    EXPECT_EQ(owner.call("GET", u"/zelk/projects"_s).array()[0][u"members"].toArray().size(), 2);
    EXPECT_EQ(version(), 12);

    // The owner deletes it for everyone.
    EXPECT_EQ(owner.call("DELETE", path).object(), (QJsonObject{{u"ok"_s, true}}));
    EXPECT_EQ(second.call("GET", u"/zelk/projects"_s).array(), QJsonArray());
    EXPECT_EQ(second.call("GET", path + u"/offloads"_s).status, 404);
    EXPECT_EQ(owner.call("GET", u"/zelk/projects"_s).array(), QJsonArray());
}

TEST_F(ZelkServer, InviteCodesHaveTheJoinPanesShapeAndCountHoweverTheyAreTyped)
{
    const QString id = newId();
    seedUsers({u"o@x.org"_s, u"m@x.org"_s},
              QJsonObject{{u"projects"_s, QJsonArray{QJsonObject{{u"id"_s, id}, {u"name"_s, u"Feature"_s}, {u"owner"_s, u"o@x.org"_s}}}}});
    Client owner(*s_server), member(*s_server);
    signIn(owner, u"o@x.org"_s);
    signIn(member, u"m@x.org"_s);
    const QString path = u"/zelk/projects/"_s + id + u"/invite"_s;

    // Ten characters of the join pane's alphabet, shown as two groups of five; over many codes
    // every character of it turns up.
    const QString alphabet = u"ABCDEFGHJKLMNPQRSTUVWXYZ23456789"_s;
    const QRegularExpression shape(u"^[A-HJ-NP-Z2-9]{5}-[A-HJ-NP-Z2-9]{5}$"_s);
    QSet<QChar> seen;
    QString code;
    for (int i = 0; i < 64; ++i) {
        code = owner.call("POST", path).object()[u"code"].toString();
        ASSERT_TRUE(shape.match(code).hasMatch()) << code.toStdString();
        for (QChar c : code)
            seen.insert(c);
    }
    seen.remove(u'-');
    EXPECT_EQ(seen, QSet<QChar>(alphabet.begin(), alphabet.end()));

    // The newest code counts with or without its hyphen, in either case, with blanks.
    const QString plain = QString(code).remove(u'-');
    const QString typed[] = {code, code.toLower(), plain, plain.toLower(), u"%20"_s + code.left(3) + u"%20"_s + code.mid(3) + u"%20"_s};
    for (const QString &t : typed) {
        SCOPED_TRACE(t.toStdString());
        EXPECT_EQ(member.call("GET", u"/zelk/join/"_s + t).object(),
                  (QJsonObject{{u"name"_s, u"Feature"_s}, {u"ownerName"_s, u"O"_s}, {u"memberCount"_s, 1}}));
    }
    // A code of the same letters in another order, or one character short, does not.
    QString swapped = plain;
    std::swap(swapped[0], swapped[9]);
    if (swapped != plain) {
        EXPECT_EQ(member.call("GET", u"/zelk/join/"_s + swapped).status, 404);
    }
    EXPECT_EQ(member.call("GET", u"/zelk/join/"_s + plain.left(9)).status, 404);

    const Answer joined = member.call("POST", u"/zelk/join/"_s + plain.toLower());
    ASSERT_EQ(joined.status, 200) << joined.body.toStdString();
    EXPECT_EQ(joined.object()[u"members"].toArray().size(), 2);
    EXPECT_EQ(joined.object()[u"invite"][u"code"].toString(), code);
}

TEST_F(ZelkServer, RefusesWithTheStatusAndTextTheAppShows)
{
    const QString project = newId(), strangers = newId();
    QJsonObject seed{{u"projects"_s, QJsonArray{QJsonObject{{u"id"_s, project}, {u"name"_s, u"Ours"_s}, {u"owner"_s, u"o@x.org"_s},
                                                            {u"members"_s, QJsonArray{u"m@x.org"_s}}},
                                                QJsonObject{{u"id"_s, strangers}, {u"name"_s, u"Theirs"_s}, {u"owner"_s, u"s@x.org"_s},
                                                            {u"invite"_s, QJsonObject{{u"code"_s, u"OLDCODE2"_s},
                                                                                      {u"expiresAt"_s, u"2024-01-01T00:00:00.000Z"_s}}}}}}};
    const auto ids = seedUsers({u"o@x.org"_s, u"m@x.org"_s, u"s@x.org"_s}, seed);
    Client anonymous(*s_server), owner(*s_server), member(*s_server);
    signIn(owner, u"o@x.org"_s);
    signIn(member, u"m@x.org"_s);

    const QByteArray big = "{\"records\":[" + QByteArray(1024 * 1024, ' ') + "]}";
    struct Case {
        const char *name;
        Client &who;
        QByteArray method;
        QString path;
        QByteArray body;
        int frame;
        int status;
        const char *error;  // nullptr: any text
    };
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
        {"known e-mail in other letter case, wrong code: as for any address", anonymous, "POST", u"/account/register"_s,
         R"({"name":"N","email":" O@X.ORG","password":"12345678","code":"000000"})", Client::full, 400, "验证码不对或已过期"},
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
        EXPECT_FALSE(a.errorText().isEmpty()) << a.body.toStdString();
        if (c.error) {
            EXPECT_EQ(a.errorText(), QString::fromUtf8(c.error));
        }
        EXPECT_FALSE(a.object().contains(u"project"));
    }
    // None of the refusals changed anything.
    const QJsonObject state = owner.control("GET", u"/state"_s).object();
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
    const QString code = quoted.control("GET", u"/mail?email=A'--%40x.org"_s).object()[u"code"].toString();
    EXPECT_EQ(code, spooledCode(s_data->path()));
    Answer a = quoted.call("POST", u"/account/register"_s,
                           QJsonObject{{u"name"_s, u"Quote"_s}, {u"email"_s, email}, {u"password"_s, password}, {u"code"_s, code}});
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    const QString quotedId = a.object()[u"id"].toString();
    // The used code is gone; with a new one the address is known.
    EXPECT_EQ(quoted.call("POST", u"/account/register"_s,
                          QJsonObject{{u"name"_s, u"Again"_s}, {u"email"_s, email}, {u"password"_s, password}, {u"code"_s, code}})
                  .status,
              400);
    ASSERT_EQ(quoted.call("POST", u"/account/code"_s, QJsonObject{{u"email"_s, email}}).status, 200);
    const QString second = quoted.control("GET", u"/mail?email=A'--%40x.org"_s).object()[u"code"].toString();
    EXPECT_EQ(quoted.call("POST", u"/account/register"_s,
                          QJsonObject{{u"name"_s, u"Again"_s}, {u"email"_s, email}, {u"password"_s, password}, {u"code"_s, second}})
                  .errorText(),
              u"这个邮箱已经注册过"_s);
    a = plain.call("POST", u"/account/login"_s, QJsonObject{{u"email"_s, email}, {u"password"_s, password}});
    EXPECT_EQ(a.object()[u"id"].toString(), quotedId);
    const QByteArray cookie = a.header("set-cookie").split(';').first().split('=').last();
    ASSERT_EQ(cookie.size(), 43);  // 32 random bytes in base64url
    EXPECT_EQ(plain.call("POST", u"/account/login"_s, QJsonObject{{u"email"_s, email}, {u"password"_s, u"password1"_s}}).status, 401);

    // Neither the password nor the cookie value is anywhere in the data folder but the spool.
    ASSERT_EQ(quoted.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, QJsonArray{summary(newId(), u"Q001"_s)}}}).status, 200);
    int files = 0;
    for (QDirIterator it(s_data->path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        ++files;
        EXPECT_FALSE(bytes.contains(password.toUtf8())) << f.fileName().toStdString();
        EXPECT_FALSE(bytes.contains(cookie)) << f.fileName().toStdString();
    }
    EXPECT_GE(files, 2);

    // The other user sees none of it and can change none of it.
    const QString project = newId();
    ASSERT_EQ(quoted.call("POST", u"/zelk/projects"_s, QJsonObject{{u"id"_s, project}, {u"name"_s, u"Q"_s}, {u"settings"_s, QJsonObject{{u"drives"_s, QJsonArray()}}}}).status, 200);
    const QString record = quoted.call("GET", u"/zelk/offloads"_s).object()[u"records"][0][u"id"].toString();
    signIn(plain, u"a@x.org"_s);
    EXPECT_EQ(plain.call("GET", u"/zelk/offloads"_s).object(), (QJsonObject{{u"records"_s, QJsonArray()}}));
    EXPECT_EQ(plain.call("GET", u"/zelk/projects"_s).array(), QJsonArray());
    EXPECT_EQ(plain.call("DELETE", u"/zelk/offloads/"_s + record).status, 200);
    EXPECT_EQ(plain.call("DELETE", u"/zelk/projects/"_s + project).status, 404);
    EXPECT_EQ(plain.call("POST", u"/zelk/projects/"_s + project + u"/invite"_s).status, 404);
    EXPECT_EQ(quoted.call("GET", u"/zelk/offloads"_s).object()[u"records"].toArray().size(), 1);
    EXPECT_EQ(quoted.call("GET", u"/zelk/projects"_s).array().size(), 1);
}

TEST_F(ZelkServer, FaultsHitOnlyTheNextMatchingRequests)
{
    Client c(*s_server);
    struct Case {
        const char *name;
        QJsonObject fault;
        int status;
        QByteArray contentType;  // of the faulty reply
    };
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
        fault.insert(u"path"_s, u"/api/review/account/"_s);
        fault.insert(u"count"_s, 2);
        ASSERT_EQ(c.control("POST", u"/faults"_s, fault).status, 200);
        EXPECT_EQ(c.call("POST", u"/account/logout"_s, QJsonObject{}).status, 200);  // another method
        EXPECT_EQ(c.call("GET", u"/zelk/offloads"_s).status, 401);                    // another path
        for (int i = 0; i < 2; ++i) {
            const Answer a = c.call("GET", u"/account/me"_s);
            EXPECT_EQ(a.status, k.status);
            EXPECT_EQ(a.contentType, k.contentType);
            if (k.fault.contains(u"location")) {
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
    const QByteArray request = "GET /api/review/account/me HTTP/1.1\r\nHost: 127.0.0.1\r\nx-requested-with: vantor-review\r\n"
                               "x-review-app: raw\r\n\r\n";
    EXPECT_EQ(rawExchange(s_server->port, request), QByteArray());
    EXPECT_TRUE(rawExchange(s_server->port, request).startsWith("HTTP/1.1 200"));

    // The request log holds every request but the controls', in order, with headers and body.
    const QJsonArray log = c.control("GET", u"/requests"_s).object()[u"requests"].toArray();
    ASSERT_GE(log.size(), 2);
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
    QNetworkReply *delayed = slow.send("GET", u"/zelk/offloads"_s);
    const Answer meanwhile = quick.call("GET", u"/account/me"_s);
    EXPECT_EQ(meanwhile.status, 200);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(delayed->isFinished());
    const Answer late = Client::wait(delayed, 40000);
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.object(), (QJsonObject{{u"records"_s, QJsonArray()}}));
    EXPECT_GE(clock.elapsed(), 15500);
}

TEST_F(ZelkServer, AClientThatGivesUpDuringADelayLeavesTheServerServing)
{
    Client c(*s_server);
    ASSERT_EQ(c.control("POST", u"/faults"_s, {{u"kind"_s, u"delay"_s}, {u"seconds"_s, 1}, {u"path"_s, u"/api/review/account/me"_s}}).status, 200);
    QNetworkReply *abandoned = c.send("GET", u"/account/me"_s);
    QTimer::singleShot(200, abandoned, &QNetworkReply::abort);
    EXPECT_EQ(Client::wait(abandoned).error, QNetworkReply::OperationCanceledError);
    // A second delay, begun after the first: once it is answered, the first has ended with nobody
    // to answer.
    ASSERT_EQ(c.control("POST", u"/faults"_s, {{u"kind"_s, u"delay"_s}, {u"seconds"_s, 1}, {u"path"_s, u"/api/review/account/me"_s}}).status, 200);
    EXPECT_EQ(Client(*s_server).call("GET", u"/account/me"_s).status, 200);
    EXPECT_EQ(Client(*s_server).call("GET", u"/account/me"_s).status, 200);
}

class ZelkServerAlone : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(serverBin()).isExecutable())
            GTEST_SKIP() << "zelk-server is not built";
        if (onPostgres() && !postgres())
            GTEST_SKIP() << s_clusterWhy.toStdString();
    }
    QTemporaryDir data;
};

TEST_F(ZelkServerAlone, ASessionAndItsDataOutliveARestart)
{
    Server first;
    ASSERT_TRUE(first.start(data.path(), {u"--no-email-code"_s}));
    Client c(first);
    EXPECT_EQ(c.call("GET", u"/account/me"_s).object()[u"emailCode"], QJsonValue(false));
    Answer a = c.call("POST", u"/account/register"_s, QJsonObject{{u"name"_s, u"R"_s}, {u"email"_s, u"r@x.org"_s}, {u"password"_s, u"12345678"_s}});
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    const QJsonObject record = summary(newId(), u"R001"_s);
    ASSERT_EQ(c.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, QJsonArray{record}}}).status, 200);
    first.stop();

    // Cookies belong to the host, not the port: the same jar speaks to the new process.
    Server second;
    ASSERT_TRUE(second.start(data.path(), {u"--no-email-code"_s}));
    Client again(second);
    again.cookies()->setCookiesFromUrl(c.cookies()->cookiesForUrl(QUrl(first.base + u"/api/review/x"_s)),
                                       QUrl(second.base + u"/api/review/x"_s));
    EXPECT_EQ(again.call("GET", u"/account/me"_s).object()[u"user"][u"email"].toString(), u"r@x.org"_s);
    EXPECT_EQ(again.call("GET", u"/zelk/offloads"_s).object(), (QJsonObject{{u"records"_s, QJsonArray{record}}}));
    // Started without --test-controls, it has none.
    EXPECT_EQ(again.control("GET", u"/state"_s).status, 404);
    EXPECT_EQ(again.control("POST", u"/reset"_s).status, 404);
    EXPECT_EQ(again.call("GET", u"/zelk/offloads"_s).object()[u"records"].toArray().size(), 1);
}

// The database server stopping and starting under a running zelk-server, as its operator may do:
// a signed-in app is never told to sign in again, nor a right password called wrong; it hears
// "try again later" until the server has found its database again by itself.
TEST_F(ZelkServerAlone, ADatabaseAwayIsTryAgainLaterNeverASignOutAndTheServerFindsItAgain)
{
    if (!onPostgres())
        GTEST_SKIP() << "the database server that stops and starts is PostgreSQL; this run is on SQLite";
    const QString away = u"服务器暂时连不上数据库，请稍后再试"_s;
    const QString log = data.path() + u"/server.log"_s;
    auto logLines = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    };
    const QJsonObject record = summary(newId(), u"A001"_s);
    int signUps = 0;
    // Every kind of call the app makes, each with the answer it gets when the database is there.
    struct Call {
        const char *name;
        std::function<Answer(Client &)> send;
        std::function<bool(const Answer &)> right;
    };
    const Call calls[] = {
        {"the session check", [](Client &c) { return c.call("GET", u"/account/me"_s); },
         [](const Answer &a) { return a.status == 200 && a.object()[u"user"][u"email"].toString() == u"r@x.org"_s; }},
        {"a signed-in list", [](Client &c) { return c.call("GET", u"/zelk/offloads"_s); },
         [&](const Answer &a) { return a.status == 200 && a.object()[u"records"].toArray() == QJsonArray{record}; }},
        {"a signed-in write", [&](Client &c) { return c.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, QJsonArray{record}}}); },
         [](const Answer &a) { return a.status == 200; }},
        {"the projects", [](Client &c) { return c.call("GET", u"/zelk/projects"_s); }, [](const Answer &a) { return a.status == 200; }},
        {"a sign-up",
         [&](Client &c) {
             return c.call("POST", u"/account/register"_s,
                           QJsonObject{{u"name"_s, u"N"_s}, {u"email"_s, u"n%1@x.org"_s.arg(++signUps)}, {u"password"_s, u"12345678"_s}});
         },
         [](const Answer &a) { return a.status == 200; }},
        // Last: it signs the client in as r@x.org again after the sign-up signed it in as another.
        {"a login with the right password",
         [](Client &c) { return c.call("POST", u"/account/login"_s, QJsonObject{{u"email"_s, u"r@x.org"_s}, {u"password"_s, u"12345678"_s}}); },
         [](const Answer &a) { return a.status == 200; }},
    };
    // While away every call is 503 with its text; `sent` counts them.
    int sent = 0;
    auto expectAway = [&](Client &c) {
        for (const Call &call : calls) {
            SCOPED_TRACE(call.name);
            const Answer a = call.send(c);
            ++sent;
            EXPECT_EQ(a.status, 503) << a.body.toStdString();
            EXPECT_EQ(a.errorText(), away);
            EXPECT_EQ(a.header("retry-after"), "1");
        }
    };
    // Back: within a bounded number of tries each call gets its right answer, and meanwhile
    // nothing but that answer or a 503.
    auto expectBack = [&](Client &c) {
        for (const Call &call : calls) {
            SCOPED_TRACE(call.name);
            Answer a;
            for (int attempt = 0; attempt < 40; ++attempt) {
                a = call.send(c);
                if (call.right(a))
                    break;
                EXPECT_EQ(a.status, 503) << a.body.toStdString();
                EXPECT_EQ(a.errorText(), away);
                waitFor([] { return false; }, 100);
            }
            EXPECT_TRUE(call.right(a)) << a.status << " " << a.body.toStdString();
        }
    };

    Server server;
    server.logFile = log;
    ASSERT_TRUE(server.start(data.path(), {u"--no-email-code"_s}));
    Client app(server);
    ASSERT_EQ(app.call("POST", u"/account/register"_s,
                       QJsonObject{{u"name"_s, u"R"_s}, {u"email"_s, u"r@x.org"_s}, {u"password"_s, u"12345678"_s}})
                  .status,
              200);
    ASSERT_EQ(app.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, QJsonArray{record}}}).status, 200);
    expectBack(app);

    {
        SCOPED_TRACE("a restart");
        ASSERT_TRUE(postgres()->restart());
        expectBack(app);
    }
    {
        SCOPED_TRACE("a stop held a few seconds");
        ASSERT_TRUE(postgres()->stop());
        const qsizetype linesBefore = logLines();
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < 3000)
            expectAway(app);
        // One line per request, and only a few more (a message of a few lines each ten seconds) about the database, however many calls failed.
        EXPECT_LE(logLines() - linesBefore, sent + 40) << sent << " calls";
        ASSERT_TRUE(postgres()->resume());
        expectBack(app);
    }
    server.stop();
    {
        SCOPED_TRACE("a server started while the database is down");
        ASSERT_TRUE(postgres()->stop());
        Server later;
        ASSERT_TRUE(later.start(data.path(), {u"--no-email-code"_s}));
        Client again(later);
        again.cookies()->setCookiesFromUrl(app.cookies()->cookiesForUrl(QUrl(server.base + u"/api/review/x"_s)),
                                           QUrl(later.base + u"/api/review/x"_s));
        expectAway(again);
        ASSERT_TRUE(postgres()->resume());
        expectBack(again);
    }
}

// A database server busy for now as the server starts (its user at its connection limit, no
// connection slot free for it): the server listens all the same, answers each call 503 with when to
// come back, says why in words of its own, and serves once a connection is to be had.
TEST_F(ZelkServerAlone, AStartOnADatabaseBusyForNowListensAndServesOnceItCan)
{
    if (!onPostgres())
        GTEST_SKIP() << "the database server's connection limits are PostgreSQL's; this run is on SQLite";
    ASSERT_TRUE(postgres()) << s_clusterWhy.toStdString();
    const QString psql = QStandardPaths::findExecutable(u"psql"_s);
    if (psql.isEmpty())
        GTEST_SKIP() << "no psql to hold the database server's connections";
    // A user of its own: the limits hold for it, where the superuser the cluster has passes them.
    const QString user = u"zelk_busy"_s, database = u"zelk_busy"_s;
    ASSERT_TRUE(postgres()->execute(u"postgres"_s, u"DROP DATABASE IF EXISTS %1"_s.arg(database)));
    ASSERT_TRUE(postgres()->execute(u"postgres"_s, u"DROP ROLE IF EXISTS %1"_s.arg(user)));
    ASSERT_TRUE(postgres()->execute(u"postgres"_s, u"CREATE ROLE %1 LOGIN PASSWORD '%2'"_s.arg(user, postgres()->password())));
    ASSERT_TRUE(postgres()->execute(u"postgres"_s, u"CREATE DATABASE %1 OWNER %2"_s.arg(database, user)));
    // Of 200 connections, 189 kept for superusers: eleven others held leave none to the user.
    std::vector<std::unique_ptr<ChildProcess>> holders;
    const auto restore = qScopeGuard([&] {
        holders.clear();
        postgres()->execute(u"postgres"_s, u"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(600)'"_s);
        postgres()->execute(u"postgres"_s, u"ALTER SYSTEM RESET superuser_reserved_connections"_s);
        postgres()->restart();
    });
    const struct {
        const char *name;
        std::function<bool()> busy, free;
        const char *said;
    } cases[] = {
        {"the user at its connection limit",
         [&] { return postgres()->execute(u"postgres"_s, u"ALTER ROLE %1 CONNECTION LIMIT 0"_s.arg(user)); },
         [&] { return postgres()->execute(u"postgres"_s, u"ALTER ROLE %1 CONNECTION LIMIT -1"_s.arg(user)); },
         "the database user has as many connections as its limit allows"},
        {"no connection slot free",
         [&] {
             if (!postgres()->execute(u"postgres"_s, u"ALTER SYSTEM SET superuser_reserved_connections = 189"_s) || !postgres()->restart())
                 return false;
             for (int i = 0; i < 11; ++i) {
                 holders.push_back(std::make_unique<ChildProcess>());
                 holders.back()->setStdout(ChildProcess::Output::discard);
                 if (!holders.back()->start(psql, {u"-q"_s, u"-X"_s, u"-h"_s, u"127.0.0.1"_s, u"-p"_s, QString::number(postgres()->port()), u"-U"_s,
                                                   QString::fromLatin1(PostgresCluster::kUser), u"-d"_s, u"postgres"_s, u"-c"_s,
                                                   u"SELECT pg_sleep(600)"_s}))
                     return false;
             }
             return waitFor([&] {
                 return postgres()->execute(u"postgres"_s, u"DO $$BEGIN IF (SELECT COUNT(*) FROM pg_stat_activity WHERE query = "
                                                           "'SELECT pg_sleep(600)') < 11 THEN RAISE EXCEPTION 'not yet'; END IF; END$$"_s);
             }, 20000);
         },
         [&] {
             // A backend in pg_sleep does not notice its client is gone: ended by the server.
             holders.clear();
             return postgres()->execute(u"postgres"_s, u"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query = "
                                                       "'SELECT pg_sleep(600)'"_s);
         },
         "the database server has no connection to spare"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.busy());
        QTemporaryDir dir;
        Server server;
        server.logFile = dir.filePath(u"server.log"_s);
        ASSERT_TRUE(server.start(dir.path(), {u"--database"_s, u"postgresql://%1@127.0.0.1:%2/%3"_s.arg(user).arg(postgres()->port()).arg(database)}))
            << server.startFailure.toStdString();
        Client app(server);
        const Answer away = app.call("GET", u"/account/me"_s);
        EXPECT_EQ(away.status, 503) << away.body.toStdString();
        EXPECT_EQ(away.header("retry-after"), "1");
        EXPECT_TRUE(readFile(server.logFile).contains(c.said)) << readFile(server.logFile).toStdString();
        ASSERT_TRUE(c.free());
        EXPECT_TRUE(waitFor([&] { return app.call("GET", u"/account/me"_s).status == 200; }, 20000));
    }
}

// PostgreSQL restarted while nobody calls, as an operator's `pg_ctl restart -m fast` does: every
// pooled connection of the server is closed under it, and the first calls after are answered as
// usual, reads and writes alike, one after another and many at once.
TEST_F(ZelkServerAlone, TheFirstCallsAfterAnIdleDatabaseRestartAreAnswered)
{
    if (!onPostgres())
        GTEST_SKIP() << "the database server that restarts is PostgreSQL; this run is on SQLite";
    Server server;
    ASSERT_TRUE(server.start(data.path(), {u"--no-email-code"_s}));
    Client app(server);
    ASSERT_EQ(app.call("POST", u"/account/register"_s,
                       QJsonObject{{u"name"_s, u"R"_s}, {u"email"_s, u"r@x.org"_s}, {u"password"_s, u"12345678"_s}})
                  .status,
              200);
    QJsonArray stored;
    int n = 0;
    // The calls of an app, each with its right answer.
    auto send = [&](int kind) -> QNetworkReply * {
        switch (kind % 4) {
        case 0: return app.send("GET", u"/account/me"_s);
        case 1: return app.send("GET", u"/zelk/offloads"_s);
        case 2: {
            const QJsonObject record = summary(newId(), u"A%1"_s.arg(++n));
            stored.append(record);
            return app.send("PUT", u"/zelk/offloads"_s, QJsonDocument(QJsonObject{{u"records"_s, QJsonArray{record}}}).toJson());
        }
        default: return app.send("GET", u"/zelk/projects"_s);
        }
    };
    auto burst = [&](int count) {
        QList<QPair<int, QNetworkReply *>> replies;
        for (int i = 0; i < count; ++i)
            replies.append({i, send(i)});
        QList<Answer> answers;
        for (const auto &[kind, reply] : replies)
            answers.append(Client::wait(reply));
        return answers;
    };
    // Every database thread of the server opens its connection.
    for (int round = 0; round < 4; ++round)
        for (const Answer &a : burst(16))
            ASSERT_EQ(a.status, 200) << a.body.toStdString();

    ASSERT_TRUE(postgres()->restart());
    for (int i = 0; i < 24; ++i) {
        const Answer a = Client::wait(send(i));
        EXPECT_EQ(a.status, 200) << i << " " << a.body.toStdString();
    }
    for (const Answer &a : burst(16))
        EXPECT_EQ(a.status, 200) << a.body.toStdString();
    ASSERT_TRUE(postgres()->restart());
    for (const Answer &a : burst(16))
        EXPECT_EQ(a.status, 200) << a.body.toStdString();
    EXPECT_EQ(app.call("POST", u"/account/login"_s, QJsonObject{{u"email"_s, u"r@x.org"_s}, {u"password"_s, u"12345678"_s}}).status, 200);
    // Every upload told stored is.
    EXPECT_EQ(app.call("GET", u"/zelk/offloads"_s).object()[u"records"].toArray().size(), stored.size());
}

// A log as an operator reads it: every entry one line with its time first, every reason the
// database is away in plain words first with the database server's own after them, and none of
// the driver's noise that says nothing the reason does not.
void expectPlainLog(const QByteArray &log)
{
    static const QRegularExpression entry(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "_s);
    static const QRegularExpression reason(u"(database unreachable, trying again each second|database unavailable|SQL failed): (.*)$"_s);
    for (const QByteArray &line : log.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString text = QString::fromUtf8(line);
        EXPECT_TRUE(entry.match(text).hasMatch()) << "not an entry of its own: " << line.toStdString();
        EXPECT_FALSE(line.contains("gave no reason")) << line.toStdString();
        EXPECT_FALSE(line.contains("Database not open")) << line.toStdString();
        EXPECT_FALSE(line.contains("This version of PostgreSQL is not supported")) << line.toStdString();
        const auto m = reason.match(text);
        if (m.hasMatch()) {
            const QString why = m.captured(2);
            EXPECT_TRUE(why.startsWith(u"the "_s) || why.startsWith(u"there "_s) || why.startsWith(u"no answer "_s)) << line.toStdString();
        }
    }
}

// A TCP relay on 127.0.0.1 in front of another port of it that, when told, holds every byte it gets
// for a while before passing it on: a link gone silent, as a stuck switch or a partition makes it,
// where the relay's system still takes the bytes, so that neither TCP nor its keep-alives see
// anything wrong. What one side closes is closed on the other once its bytes are through.
class HoldingRelay {
public:
    explicit HoldingRelay(quint16 target) : m_target(target)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a = loopback(0);
        socklen_t size = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listen, 64) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &size) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~HoldingRelay()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (const Pair &p : m_pairs) {
            ::close(p.fd[0]);
            ::close(p.fd[1]);
        }
        if (m_listen >= 0)
            ::close(m_listen);
    }
    quint16 port() const { return m_port; }
    // Every byte from now on waits `msecs` from now, then passes.
    void hold(int msecs) { m_until = now() + msecs; }
    // While on, each new connection is let through its login (up to PostgreSQL's first
    // ReadyForQuery) and then silent for good: every byte either side sends is taken and dropped,
    // and nothing is closed by the relay. Connections made before or after pass as usual.
    void silenceAfterLogin(bool on) { m_silence = on; }

private:
    static qint64 now()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    // Two sockets and what each sent that the other has not been given yet.
    struct Pair {
        int fd[2];
        QByteArray held[2];
        bool ended[2] = {false, false};   // the side sent its last byte
        bool passed[2] = {false, false};  // and its end was passed on
        bool silenced = false;            // made while silenceAfterLogin was on
        bool loggedIn = false;            // and its login is through: everything is dropped
        QByteArray login;                 // what the database sent until then
    };
    // Takes `n` bytes one side sent: held for the other side, or dropped.
    static void take(Pair &p, int side, const char *bytes, ssize_t n)
    {
        if (p.silenced && p.loggedIn)
            return;
        if (!p.silenced || side == 0) {
            p.held[side].append(bytes, n);
            return;
        }
        // ReadyForQuery, idle: 'Z', its length 5, 'I'. The login ends with the first.
        static const QByteArray ready("Z\0\0\0\x05I", 6);
        const qsizetype before = p.login.size();
        p.login.append(bytes, n);
        const qsizetype at = p.login.indexOf(ready);
        if (at < 0) {
            p.held[side].append(bytes, n);
            return;
        }
        p.held[side].append(bytes, at + ready.size() - before);
        p.loggedIn = true;
    }
    void run()
    {
        while (!m_stop) {
            const bool holding = now() < m_until;
            std::vector<pollfd> polls{{m_listen, POLLIN, 0}};
            for (const Pair &p : m_pairs)
                for (int side : {0, 1})
                    polls.push_back({p.fd[side], short((p.ended[side] ? 0 : POLLIN) | (!holding && !p.held[1 - side].isEmpty() ? POLLOUT : 0)), 0});
            ::poll(polls.data(), polls.size(), 20);
            if (polls[0].revents & POLLIN) {
                const int in = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                const int out = in < 0 ? -1 : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in target = loopback(m_target);
                if (out >= 0 && ::connect(out, reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0) {
                    ::fcntl(out, F_SETFL, O_NONBLOCK);
                    m_pairs.emplace_back();
                    m_pairs.back().fd[0] = in;
                    m_pairs.back().fd[1] = out;
                    m_pairs.back().silenced = m_silence;
                } else {
                    if (in >= 0)
                        ::close(in);
                    if (out >= 0)
                        ::close(out);
                }
            }
            for (Pair &p : m_pairs) {
                for (int side : {0, 1}) {
                    char buffer[65536];
                    while (!p.ended[side]) {
                        const ssize_t n = ::recv(p.fd[side], buffer, sizeof buffer, 0);
                        if (n > 0)
                            take(p, side, buffer, n);
                        else if (n == 0 || errno != EAGAIN)
                            p.ended[side] = true;
                        if (n <= 0)
                            break;
                    }
                }
                if (now() < m_until)
                    continue;
                for (int side : {0, 1}) {
                    while (!p.held[side].isEmpty()) {
                        const ssize_t n = ::send(p.fd[1 - side], p.held[side].constData(), size_t(p.held[side].size()), MSG_NOSIGNAL);
                        if (n <= 0) {
                            if (errno != EAGAIN)
                                p.held[side].clear();
                            break;
                        }
                        p.held[side].remove(0, n);
                    }
                    // A silenced link tells the server's side nothing, not even the database's end.
                    if (p.silenced && p.loggedIn && side == 1)
                        continue;
                    if (p.ended[side] && p.held[side].isEmpty() && !std::exchange(p.passed[side], true))
                        ::shutdown(p.fd[1 - side], SHUT_WR);
                }
            }
            std::erase_if(m_pairs, [](const Pair &p) {
                if (!p.passed[0] || !p.passed[1])
                    return false;
                ::close(p.fd[0]);
                ::close(p.fd[1]);
                return true;
            });
        }
    }
    quint16 m_target;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<qint64> m_until{0};
    std::atomic<bool> m_silence{false};
    std::atomic<bool> m_stop{false};
    std::vector<Pair> m_pairs;  // the relay thread's own
    std::thread m_thread;
};

// Starts server on the test's own PostgreSQL database, reached through relay.
bool startThroughRelay(Server &server, const HoldingRelay &relay, const QString &folder)
{
    const QString database = databaseOf(folder);
    return relay.port() != 0 && postgres()->ensureDatabase(database)
        && server.start(folder, {u"--no-email-code"_s, u"--database"_s,
                                 u"postgresql://zelk@127.0.0.1:%1/%2"_s.arg(relay.port()).arg(database)});
}

// A database slow to take a new connection (a loaded host, one still starting up) answers the
// first call of each database thread a while later: the call waits for it within its bound and
// gets its right answer, never "try again later" while the database's answer is on its way.
TEST_F(ZelkServerAlone, ACallWaitsForADatabaseSlowToTakeANewConnection)
{
    if (!onPostgres())
        GTEST_SKIP() << "the slow link is one to PostgreSQL; this run is on SQLite";
    HoldingRelay relay(quint16(postgres()->port()));
    Server server;
    ASSERT_TRUE(startThroughRelay(server, relay, data.path()));
    // The server's database threads have no connection yet: the sign-up's is the first, and the
    // database answers it 2.5 s late, past libpq's least wait and within a call's.
    relay.hold(2500);
    Client app(server);
    const Answer a = app.call("POST", u"/account/register"_s,
                              QJsonObject{{u"name"_s, u"S"_s}, {u"email"_s, u"slow@x.org"_s}, {u"password"_s, u"12345678"_s}});
    EXPECT_EQ(a.status, 200) << a.body.toStdString();
}

// PostgreSQL behind a link that goes silent for 20 s while the app's calls keep coming: every call
// is answered within 5 s, "try again later" or its right answer, and every write answered as
// stored is in the database afterwards, each whole (a project never without its owner's
// membership).
TEST_F(ZelkServerAlone, ASilentDatabaseHoldsNoCallPastFiveSeconds)
{
    if (!onPostgres())
        GTEST_SKIP() << "the silent link is one to PostgreSQL; this run is on SQLite";
    HoldingRelay relay(quint16(postgres()->port()));
    Server server;
    server.logFile = data.path() + u"/server.log"_s;
    ASSERT_TRUE(startThroughRelay(server, relay, data.path()));
    const QString database = databaseOf(data.path());
    // Six apps of three accounts, each with one call under way at a time.
    std::vector<std::unique_ptr<Client>> apps;
    for (int i = 0; i < 6; ++i) {
        apps.push_back(std::make_unique<Client>(server));
        const QJsonObject account{{u"name"_s, u"S"_s}, {u"email"_s, u"s%1@x.org"_s.arg(i % 3)}, {u"password"_s, u"12345678"_s}};
        const Answer a = apps.back()->call("POST", i < 3 ? u"/account/register"_s : u"/account/login"_s, account);
        ASSERT_EQ(a.status, 200) << a.body.toStdString();
    }
    struct Answered {
        int kind;
        int status;
        qint64 ms;
        QString written;  // the record or project id a write stored, when answered 200
        QByteArray body, retryAfter;
    };
    std::vector<Answered> done;
    // The app's calls in turn: reads, an upload, a new project (two rows in one transaction), a sign-in.
    auto send = [&](Client &app, int kind, QString *id) -> QNetworkReply * {
        switch (kind % 6) {
        case 0: return app.send("GET", u"/account/me"_s);
        case 1: return app.send("GET", u"/zelk/offloads"_s);
        case 2:
            *id = newId();
            return app.send("PUT", u"/zelk/offloads"_s, QJsonDocument(QJsonObject{{u"records"_s, QJsonArray{summary(*id, u"S1"_s)}}}).toJson());
        case 3: return app.send("GET", u"/zelk/projects"_s);
        case 4:
            *id = newId();
            return app.send("POST", u"/zelk/projects"_s,
                            QJsonDocument(QJsonObject{{u"id"_s, *id}, {u"name"_s, u"P"_s}, {u"settings"_s, QJsonObject{{u"drives"_s, QJsonArray()}}}}).toJson());
        default:
            return app.send("POST", u"/account/login"_s, QJsonDocument(QJsonObject{{u"email"_s, u"s0@x.org"_s}, {u"password"_s, u"12345678"_s}}).toJson());
        }
    };
    // Runs the calls of every app for `msecs`; what each got, from `done`'s size on.
    auto run = [&](int msecs) {
        const size_t first = done.size();
        QElapsedTimer clock;
        clock.start();
        int running = 0, turn = 0;
        std::function<void(size_t)> next = [&](size_t app) {
            if (clock.elapsed() >= msecs)
                return;
            const int kind = turn++;
            auto id = std::make_shared<QString>();
            QNetworkReply *reply = send(*apps[app], kind, id.get());
            ++running;
            auto took = std::make_shared<QElapsedTimer>();
            took->start();
            QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply, kind, id, took, app] {
                const qint64 ms = took->elapsed();
                const Answer a = Client::wait(reply);
                done.push_back({kind % 6, a.status, ms, a.status == 200 ? *id : QString(), a.body, a.header("retry-after")});
                --running;
                next(app);
            });
        };
        for (size_t app = 0; app < apps.size(); ++app)
            next(app);
        waitFor([&] { return clock.elapsed() >= msecs && running == 0; }, msecs + 60000);
        return first;
    };
    for (size_t i = run(2000); i < done.size(); ++i)
        ASSERT_EQ(done[i].status, 200) << done[i].kind << " " << done[i].body.toStdString();

    relay.hold(20000);
    const size_t held = run(21000);
    const size_t after = done.size();
    std::vector<qint64> times;
    int away = 0;
    for (size_t i = held; i < after; ++i) {
        const Answered &d = done[i];
        SCOPED_TRACE(u"call %1 of kind %2"_s.arg(i - held).arg(d.kind).toStdString());
        times.push_back(d.ms);
        EXPECT_LT(d.ms, 5000);
        EXPECT_TRUE(d.status == 200 || d.status == 503) << d.status << " " << d.body.toStdString();
        if (d.status == 503) {
            ++away;
            EXPECT_EQ(QJsonDocument::fromJson(d.body).object()[u"error"].toString(), u"服务器暂时连不上数据库，请稍后再试"_s);
            EXPECT_EQ(d.retryAfter, "1");
        }
    }
    std::sort(times.begin(), times.end());
    ASSERT_FALSE(times.empty());
    std::cout << "[ MEASURED ] " << times.size() << " calls while the link held every byte for 20 s, " << away
              << " answered 503: median " << times[times.size() / 2] << " ms, slowest " << times.back() << " ms" << std::endl;

    // Back: every kind of call gets its right answer again, on connections opened anew.
    bool back = false;
    for (int attempt = 0; attempt < 20 && !back; ++attempt) {
        const size_t from = run(1500);
        back = std::all_of(done.begin() + qsizetype(from), done.end(), [](const Answered &d) { return d.status == 200; });
    }
    EXPECT_TRUE(back);

    // Every upload and project told stored is there, as the database's own tool reads it, and no
    // project is there without its owner.
    QStringList records, projects;
    for (const Answered &d : done) {
        if (!d.written.isEmpty())
            (d.kind == 2 ? records : projects).append(u"'"_s + d.written + u"'"_s);
    }
    ASSERT_FALSE(records.isEmpty());
    ASSERT_FALSE(projects.isEmpty());
    EXPECT_TRUE(postgres()->execute(
        database, u"DO $$BEGIN IF (SELECT COUNT(*) FROM offloads WHERE record_id IN (%1)) <> %2"
                  " OR (SELECT COUNT(*) FROM projects WHERE id IN (%3)) <> %4"
                  " OR EXISTS (SELECT 1 FROM projects p WHERE NOT EXISTS (SELECT 1 FROM members m WHERE m.project_id = p.id AND m.role = 'owner'))"
                  " THEN RAISE EXCEPTION 'an acknowledged write is missing, or a project lacks its owner'; END IF; END$$"_s
                      .arg(records.join(u','))
                      .arg(records.size())
                      .arg(projects.join(u','))
                      .arg(projects.size())));
    QFile log(server.logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray all = log.readAll();
    expectPlainLog(all);
    for (const QByteArray &line : all.split('\n'))
        if (line.contains("database") && !line.contains(" ms"))
            std::cout << "[ LOG      ] " << line.toStdString() << std::endl;
}

// A link to PostgreSQL that lets each new connection log in and then takes every byte and answers
// nothing (a stuck proxy or switch in front of the database), met by a server as it starts and by
// the new database threads of a running one: every call is answered within 5 s, "try again later"
// or its right answer, and the log says why; once the link is healthy again every call is answered
// as usual within 20 s with nobody's help; SIGTERM ends the process within 10 s whatever its
// connections wait for.
TEST_F(ZelkServerAlone, AConnectionSilentAfterItsLoginIsCutAndTheServerComesBackByItself)
{
    if (!onPostgres())
        GTEST_SKIP() << "the silent link is one to PostgreSQL; this run is on SQLite";
    const QString database = databaseOf(data.path());
    ASSERT_TRUE(postgres()->ensureDatabase(database));
    // Two accounts and their sessions, made on a healthy link.
    QList<QNetworkCookie> sessions[2];
    {
        Server direct;
        ASSERT_TRUE(direct.start(data.path(), {u"--no-email-code"_s}));
        for (int i = 0; i < 2; ++i) {
            Client c(direct);
            const Answer a = c.call("POST", u"/account/register"_s,
                                    QJsonObject{{u"name"_s, u"S"_s}, {u"email"_s, u"s%1@x.org"_s.arg(i)}, {u"password"_s, u"12345678"_s}});
            ASSERT_EQ(a.status, 200) << a.body.toStdString();
            sessions[i] = c.cookies()->cookiesForUrl(QUrl(direct.base + u"/api/review/x"_s));
        }
    }
    struct Answered {
        int kind, status;
        qint64 ms;
        QByteArray body;
    };
    // One call of every app at once, each of the kind its turn gives: reads, an upload, a new
    // project, a sign-in.
    auto round = [](std::vector<std::unique_ptr<Client>> &apps, int turn) {
        std::vector<Answered> out;
        int running = 0;
        for (size_t i = 0; i < apps.size(); ++i) {
            Client &app = *apps[i];
            const int kind = int(turn + i) % 5;
            QNetworkReply *reply = nullptr;
            switch (kind) {
            case 0: reply = app.send("GET", u"/account/me"_s); break;
            case 1: reply = app.send("GET", u"/zelk/offloads"_s); break;
            case 2:
                reply = app.send("PUT", u"/zelk/offloads"_s,
                                 QJsonDocument(QJsonObject{{u"records"_s, QJsonArray{summary(newId(), u"Q1"_s)}}}).toJson());
                break;
            case 3:
                reply = app.send("POST", u"/zelk/projects"_s,
                                 QJsonDocument(QJsonObject{{u"id"_s, newId()}, {u"name"_s, u"P"_s},
                                                           {u"settings"_s, QJsonObject{{u"drives"_s, QJsonArray()}}}})
                                     .toJson());
                break;
            default:
                reply = app.send("POST", u"/account/login"_s,
                                 QJsonDocument(QJsonObject{{u"email"_s, u"s%1@x.org"_s.arg(i % 2)}, {u"password"_s, u"12345678"_s}}).toJson());
            }
            ++running;
            auto took = std::make_shared<QElapsedTimer>();
            took->start();
            QObject::connect(reply, &QNetworkReply::finished, reply, [&out, &running, reply, kind, took] {
                const qint64 ms = took->elapsed();
                const Answer a = Client::wait(reply);
                out.push_back({kind, a.status, ms, a.body});
                --running;
            });
        }
        waitFor([&] { return running == 0; }, 60000);
        return out;
    };
    // Every call of a silent time: answered within 5 s, as usual or "try again later".
    auto expectBounded = [](const std::vector<Answered> &answers, std::vector<qint64> *times, int *away) {
        for (const Answered &a : answers) {
            SCOPED_TRACE(u"a call of kind %1"_s.arg(a.kind).toStdString());
            times->push_back(a.ms);
            EXPECT_LT(a.ms, 5000);
            EXPECT_TRUE(a.status == 200 || a.status == 503) << a.status << " " << a.body.toStdString();
            if (a.status == 503) {
                ++*away;
                EXPECT_EQ(QJsonDocument::fromJson(a.body).object()[u"error"].toString(), u"服务器暂时连不上数据库，请稍后再试"_s);
            }
        }
    };

    const struct {
        const char *name;
        bool atStart;  // the link is silent as the server starts; else once it serves
        bool heal;     // the link is healthy again before SIGTERM; else it is sent while it is silent
        bool twice;    // a second SIGTERM right after the first, which ends it at once
    } cases[] = {
        {"silent as the server starts", true, true, false},
        {"silent for the new database threads of a running server", false, true, false},
        {"stopped while its new connections wait on the silent link", false, false, false},
        {"stopped twice while its new connections wait on the silent link", false, false, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HoldingRelay relay(quint16(postgres()->port()));
        ASSERT_NE(relay.port(), 0);
        Server server;
        server.logFile = data.path() + u"/server-%1.log"_s.arg(++n);
        relay.silenceAfterLogin(c.atStart);
        QElapsedTimer started;
        started.start();
        ASSERT_TRUE(server.start(data.path(), {u"--no-email-code"_s, u"--database"_s,
                                               u"postgresql://zelk@127.0.0.1:%1/%2"_s.arg(relay.port()).arg(database)}))
            << server.startFailure.toStdString();
        const qint64 startMs = started.elapsed();
        std::vector<std::unique_ptr<Client>> apps;
        for (int i = 0; i < 8; ++i) {
            apps.push_back(std::make_unique<Client>(server));
            apps.back()->cookies()->setCookiesFromUrl(sessions[i % 2], QUrl(server.base + u"/api/review/x"_s));
        }
        int turn = 0;
        if (!c.atStart) {
            // One call at a time: one database thread of each pool opens its connection.
            for (int i = 0; i < 10; ++i) {
                std::vector<std::unique_ptr<Client>> one;
                one.push_back(std::make_unique<Client>(server));
                one.back()->cookies()->setCookiesFromUrl(sessions[0], QUrl(server.base + u"/api/review/x"_s));
                const std::vector<Answered> a = round(one, i);
                ASSERT_EQ(a.size(), 1u);
                ASSERT_EQ(a[0].status, 200) << a[0].body.toStdString();
            }
            relay.silenceAfterLogin(true);
        }
        // Silent: calls at once, so that new database threads open connections on the silent link.
        std::vector<qint64> times;
        int away = 0;
        QElapsedTimer silent;
        silent.start();
        while (silent.elapsed() < 8000)
            expectBounded(round(apps, turn++), &times, &away);
        EXPECT_GT(away, 0) << "no call met the silent link";
        auto logSays = [&](const char *text) {
            QFile f(server.logFile);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
        };
        EXPECT_TRUE(logSays("no answer from the database server within 3.5 s")) << c.name;
        std::sort(times.begin(), times.end());
        std::cout << "[ MEASURED ] " << c.name << ": \"listening on\" after " << startMs << " ms; " << times.size()
                  << " calls while silent, " << away << " answered 503: median " << times[times.size() / 2] << " ms, slowest "
                  << times.back() << " ms" << std::endl;

        if (c.heal) {
            relay.silenceAfterLogin(false);
            QElapsedTimer healed;
            healed.start();
            qint64 backAfter = -1;
            std::vector<qint64> after;
            while (backAfter < 0 && healed.elapsed() < 30000) {
                const std::vector<Answered> answers = round(apps, turn++);
                for (const Answered &a : answers)
                    after.push_back(a.ms);
                if (std::all_of(answers.begin(), answers.end(), [](const Answered &a) { return a.status == 200; }))
                    backAfter = healed.elapsed();
            }
            EXPECT_GE(backAfter, 0) << "never answered as usual again";
            EXPECT_LE(backAfter, 20000);
            std::sort(after.begin(), after.end());
            std::cout << "[ MEASURED ] " << c.name << ": every call of a round answered 200 " << backAfter
                      << " ms after the link healed (calls meanwhile: median " << after[after.size() / 2] << " ms, slowest "
                      << after.back() << " ms)" << std::endl;
        } else {
            // Stopped with calls under way, sent whole: their threads' connections wait on the silent link.
            std::vector<std::unique_ptr<QTcpSocket>> pending;
            for (int i = 0; i < 8; ++i) {
                QByteArray cookie;
                for (const QNetworkCookie &k : sessions[i % 2])
                    cookie += k.toRawForm(QNetworkCookie::NameAndValueOnly);
                pending.push_back(std::make_unique<QTcpSocket>());
                pending.back()->connectToHost(u"127.0.0.1"_s, server.port);
                pending.back()->write((i % 2 ? "GET /api/review/zelk/offloads" : "GET /api/review/zelk/projects") +
                                      QByteArray(" HTTP/1.1\r\n") + kAppHeaders + "Cookie: " + cookie + "\r\n\r\n");
            }
            for (auto &socket : pending)
                EXPECT_TRUE(socket->waitForBytesWritten(5000));
        }
        QElapsedTimer stopping;
        stopping.start();
        ::kill(server.pid(), SIGTERM);
        if (c.twice) {
            // Once the first is taken (two sent together are one to the system).
            EXPECT_TRUE(waitFor([&] { return logSays(" stopping\n"); }, 5000));
            stopping.restart();
            ::kill(server.pid(), SIGTERM);
        }
        const int status = server.waitForEnd(20000);
        const qint64 stopMs = stopping.elapsed();
        EXPECT_EQ(status, 0);
        EXPECT_LT(stopMs, c.twice ? 1500 : 10000);
        std::cout << "[ MEASURED ] " << c.name << ": SIGTERM ended it in " << stopMs << " ms" << std::endl;
        QFile log(server.logFile);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray all = log.readAll();
        expectPlainLog(all);
        for (const QByteArray &line : all.split('\n'))
            if (!line.isEmpty() && !line.endsWith(" ms"))
                std::cout << "[ LOG      ] " << line.toStdString() << std::endl;
    }
}

// What the operator reads while the database cannot be reached: one line for each new reason with
// the database server's own words (stopped; a password changed under the server; its database
// gone), one line once it is back, and neither Qt's complaint about each kept statement nor
// PostgreSQL's notices more than once. Meanwhile the app hears "try again later", never a sign-out.
TEST_F(ZelkServerAlone, TheLogSaysEachReasonTheDatabaseIsAwayOnceAndItsReturnOnce)
{
    if (!onPostgres())
        GTEST_SKIP() << "the database server that goes away is PostgreSQL; this run is on SQLite";
    const QString database = databaseOf(data.path());
    Server server;
    server.logFile = data.path() + u"/server.log"_s;
    ASSERT_TRUE(server.start(data.path(), {u"--no-email-code"_s}));
    Client app(server);
    ASSERT_EQ(app.call("POST", u"/account/register"_s, QJsonObject{{u"name"_s, u"R"_s}, {u"email"_s, u"r@x.org"_s}, {u"password"_s, u"12345678"_s}})
                  .status,
              200);
    auto lines = [&](const char *text) {
        QFile f(server.logFile);
        QByteArrayList found;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (line.contains(text))
                    found.append(line);
        return found;
    };
    // The app's calls, a read and a write at a time, until `done` holds (false after `msecs`).
    // Each is answered as usual or "try again later".
    bool lastServed = false;
    auto callUntil = [&](const std::function<bool()> &done, int msecs = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < msecs) {
            QNetworkReply *read = app.send("GET", u"/account/me"_s);
            QNetworkReply *write =
                app.send("PUT", u"/zelk/offloads"_s, QJsonDocument(QJsonObject{{u"records"_s, QJsonArray{summary(newId(), u"L1"_s)}}}).toJson());
            const Answer me = Client::wait(read), put = Client::wait(write);
            EXPECT_TRUE(me.status == 503 || (me.status == 200 && me.object()[u"user"][u"email"] == u"r@x.org"_s)) << me.body.toStdString();
            EXPECT_TRUE(put.status == 503 || put.status == 200) << put.body.toStdString();
            lastServed = me.status == 200 && put.status == 200;
            if (done())
                return true;
            waitFor([] { return false; }, 50);
        }
        return false;
    };
    const char *const unreachable = "database unreachable, trying again each second: ";
    auto reasons = [&](int n) { return [&, n] { return lines(unreachable).size() >= n; }; };
    auto back = [&](int n) { return [&, n] { return lastServed && lines("database reachable again").size() >= n; }; };

    // Stopped.
    ASSERT_TRUE(postgres()->stop());
    EXPECT_TRUE(callUntil(reasons(1)));
    callUntil([] { return false; }, 3000);  // a while longer: still the one line
    ASSERT_TRUE(postgres()->resume());
    EXPECT_TRUE(callUntil(back(1)));

    // A password changed under the running server: the connections it has keep working until the
    // database server ends them; new ones are refused.
    const QByteArray password = postgres()->password().toUtf8(), changed = "changed-" + password;
    bool renamed = false;
    // The cluster is the other tests' too.
    const auto restore = qScopeGuard([&] {
        if (qgetenv("PGPASSWORD") != password) {
            postgres()->execute(u"postgres"_s, u"ALTER USER zelk PASSWORD '%1'"_s.arg(QString::fromUtf8(password)));
            qputenv("PGPASSWORD", password);
        }
        if (renamed)
            postgres()->execute(u"postgres"_s, u"ALTER DATABASE %1_gone RENAME TO %1"_s.arg(database));
    });
    ASSERT_TRUE(postgres()->execute(u"postgres"_s, u"ALTER USER zelk PASSWORD '%1'"_s.arg(QString::fromUtf8(changed))));
    qputenv("PGPASSWORD", changed);
    const QString endSessions = u"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'zelk-server'"_s;
    ASSERT_TRUE(postgres()->execute(u"postgres"_s, endSessions));
    EXPECT_TRUE(callUntil(reasons(2)));

    // The database renamed away, with the password right again.
    renamed = waitFor([&] { return postgres()->execute(u"postgres"_s, u"ALTER DATABASE %1 RENAME TO %1_gone"_s.arg(database)); }, 10000);
    ASSERT_TRUE(renamed);
    ASSERT_TRUE(postgres()->execute(u"postgres"_s, u"ALTER USER zelk PASSWORD '%1'"_s.arg(QString::fromUtf8(password))));
    qputenv("PGPASSWORD", password);
    EXPECT_TRUE(callUntil(reasons(3)));
    callUntil([] { return false; }, 3000);
    ASSERT_TRUE(postgres()->execute(u"postgres"_s, u"ALTER DATABASE %1_gone RENAME TO %1"_s.arg(database)));
    renamed = false;
    EXPECT_TRUE(callUntil(back(2)));

    const QByteArrayList said = lines(unreachable);
    ASSERT_EQ(said.size(), 3) << said.join('\n').toStdString();
    const struct {
        const char *plain, *own;
    } expected[] = {
        {"the database server cannot be reached", "Connection refused"},
        {"the database server refused the user or its password", "password authentication failed for user \"zelk\""},
        {"there is no such database on the database server", "does not exist"},
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(said[i].contains(expected[i].plain) && said[i].contains(expected[i].own)) << said[i].toStdString();
        EXPECT_TRUE(said[i].startsWith("20") && said[i].contains("warning: database unreachable")) << said[i].toStdString();
    }
    EXPECT_EQ(lines("database reachable again").size(), 2);
    EXPECT_LE(lines("Unable to free statement").size(), 1);
    EXPECT_TRUE(lines("NOTICE").isEmpty()) << lines("NOTICE").join('\n').toStdString();
    QFile log(server.logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray all = log.readAll();
    expectPlainLog(all);
    std::cout << "[ MEASURED ] log: " << all.count('\n') << " lines, " << lines(" ms").size() << " of them requests; the others:" << std::endl;
    for (const QByteArray &line : all.split('\n'))
        if (!line.isEmpty() && !line.endsWith(" ms"))
            std::cout << "[ LOG      ] " << line.toStdString() << std::endl;
}

// The SQLite file unable to do its part for a while: another process holding the write lock past
// the server's wait for it, or a full disk. Reads that can still be served are; everything else is
// "try again later", never a sign-out, a right password called wrong or a fault, and each call
// has its right answer again once the lock or the space is back.
TEST_F(ZelkServerAlone, ABusyOrFullSqliteIsTryAgainLaterNeverASignOut)
{
    if (onPostgres())
        GTEST_SKIP() << "the lock and the disk here are the SQLite file's; PostgreSQL is covered by the restart test";
    if (QStandardPaths::findExecutable(u"sqlite3"_s).isEmpty())
        GTEST_SKIP() << "no sqlite3 to hold the database's write lock";
    // The data on a small tmpfs of its own, which the test can fill.
    const QString dir = data.path() + u"/small"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    const bool ownDisk = executeChild(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=4m"_s, u"zelk-test"_s, dir}) == 0;
    const auto unmount = qScopeGuard([&] {
        if (ownDisk)
            executeChild(u"umount"_s, {u"-l"_s, dir});
    });
    const QString db = dir + u"/zelk-server.sqlite"_s;
    const QString away = u"服务器暂时连不上数据库，请稍后再试"_s;

    Server server;
    ASSERT_TRUE(server.start(dir, {u"--no-email-code"_s}));
    Client app(server);
    ASSERT_EQ(app.call("POST", u"/account/register"_s,
                       QJsonObject{{u"name"_s, u"R"_s}, {u"email"_s, u"r@x.org"_s}, {u"password"_s, u"12345678"_s}})
                  .status,
              200);
    const QJsonObject record = summary(newId(), u"A001"_s);
    ASSERT_EQ(app.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, QJsonArray{record}}}).status, 200);
    // What the account holds: the first record, and each upload a full disk still had room for.
    QJsonArray stored{record};

    int signUps = 0;
    struct Call {
        const char *name;
        bool writes;  // it cannot be answered without writing to the database
        std::function<Answer(Client &)> send;
        std::function<bool(const Answer &)> right;
    };
    const Call calls[] = {
        {"the session check", false, [](Client &c) { return c.call("GET", u"/account/me"_s); },
         [](const Answer &a) { return a.status == 200 && a.object()[u"user"][u"email"].toString() == u"r@x.org"_s; }},
        {"a signed-in list", false, [](Client &c) { return c.call("GET", u"/zelk/offloads"_s); },
         [&](const Answer &a) {
             const QJsonArray listed = a.object()[u"records"].toArray();
             return a.status == 200 && listed.size() == stored.size() &&
                    std::all_of(stored.begin(), stored.end(), [&](const QJsonValue &r) { return listed.contains(r); });
         }},
        {"a signed-in write", true,
         [&](Client &c) { return c.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, QJsonArray{record}}}); },
         [](const Answer &a) { return a.status == 200 && a.object()[u"saved"].toInt() == 1; }},
        {"a new project", true,
         [](Client &c) {
             return c.call("POST", u"/zelk/projects"_s,
                           QJsonObject{{u"id"_s, newId()}, {u"name"_s, u"P"_s}, {u"settings"_s, QJsonObject{{u"drives"_s, QJsonArray()}}}});
         },
         [](const Answer &a) { return a.status == 200 && a.object()[u"name"].toString() == u"P"_s; }},
        {"a sign-up", true,
         [&](Client &c) {
             return c.call("POST", u"/account/register"_s,
                           QJsonObject{{u"name"_s, u"N"_s}, {u"email"_s, u"n%1@x.org"_s.arg(++signUps)}, {u"password"_s, u"12345678"_s}});
         },
         [](const Answer &a) { return a.status == 200; }},
        // Last: it signs the client in as r@x.org again after the sign-up signed it in as another.
        {"a login with the right password", true,
         [](Client &c) { return c.call("POST", u"/account/login"_s, QJsonObject{{u"email"_s, u"r@x.org"_s}, {u"password"_s, u"12345678"_s}}); },
         [](const Answer &a) { return a.status == 200 && a.object()[u"email"].toString() == u"r@x.org"_s; }},
    };
    auto expectAway = [&](const Answer &a) {
        EXPECT_EQ(a.status, 503) << a.body.toStdString();
        EXPECT_EQ(a.errorText(), away);
        EXPECT_EQ(a.header("retry-after"), "1");
    };

    // Another process's transaction holds the write lock until the flag file goes (at most a minute).
    const QString flag = data.path() + u"/hold"_s, held = data.path() + u"/held"_s, script = data.path() + u"/hold.sh"_s;
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(u"touch '%1'; i=0; while [ -e '%2' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"_s.arg(held, flag).toUtf8());
    }
    ChildProcess holder;
    auto lock = [&] {
        QFile(flag).open(QIODevice::WriteOnly);
        QFile::remove(held);
        return holder.start(u"sqlite3"_s, {u"-bail"_s, db, u"BEGIN IMMEDIATE;"_s, u".system sh "_s + script, u"COMMIT;"_s}) &&
               waitFor([&] { return QFile::exists(held); }, 10000);
    };
    auto unlock = [&] {
        QFile::remove(flag);
        return holder.waitForFinished(10000) && holder.exitCode() == 0;
    };
    // Every free page of the disk taken by one file.
    const QString filler = dir + u"/filler"_s;
    auto fill = [&] {
        QFile f(filler);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        for (const qsizetype size : {64 * 1024, 4096}) {
            const QByteArray block(size, 'f');
            for (int i = 0; i < 1024 && f.write(block) == size; ++i) {
            }
        }
        QFile probe(dir + u"/probe"_s);
        return probe.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && probe.write(QByteArray(4096, 'p')) != 4096;
    };
    auto unfill = [&] { return QFile::remove(filler) && QFile::remove(dir + u"/probe"_s); };

    struct Way {
        const char *name;
        std::function<bool()> begin, end;
        bool needsOwnDisk;
        // A full disk refuses only what needs a new page: a write that fits in room the
        // database's files already hold (a WAL the last checkpoint left free) is stored, and
        // rightly answered as stored.
        bool roomMayRemain;
    };
    const Way ways[] = {
        {"another process holds the write lock", lock, unlock, false, false},
        {"the disk is full", fill, unfill, true, true},
    };
    // Uploads sent at once, which the writer stores together: while the database is away each
    // of them is told to come again.
    auto burst = [&] {
        QList<QNetworkReply *> replies;
        QList<QJsonObject> sent;
        for (int i = 0; i < 6; ++i) {
            sent.append(summary(newId(), u"B%1"_s.arg(i)));
            replies.append(app.send("PUT", u"/zelk/offloads"_s, QJsonDocument(QJsonObject{{u"records"_s, QJsonArray{sent.back()}}}).toJson()));
        }
        QList<Answer> answers;
        for (qsizetype i = 0; i < replies.size(); ++i) {
            answers.append(Client::wait(replies[i]));
            if (answers.back().status == 200)
                stored.append(sent[i]);
        }
        return answers;
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        if (way.needsOwnDisk && !ownDisk)
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root), so no disk to fill";
        ASSERT_TRUE(way.begin());
        for (const Call &call : calls) {
            SCOPED_TRACE(call.name);
            const Answer a = call.send(app);
            if (way.roomMayRemain && call.right(a))
                continue;
            if (call.writes || !call.right(a))
                expectAway(a);
        }
        for (const Answer &a : burst()) {
            if (way.roomMayRemain && a.status == 200 && a.object() == QJsonObject{{u"ok"_s, true}, {u"saved"_s, 1}})
                continue;
            expectAway(a);
        }
        ASSERT_TRUE(way.end());
        for (const Call &call : calls) {
            SCOPED_TRACE(call.name);
            Answer a;
            for (int attempt = 0; attempt < 20; ++attempt) {
                a = call.send(app);
                if (call.right(a))
                    break;
                expectAway(a);
                waitFor([] { return false; }, 100);
            }
            EXPECT_TRUE(call.right(a)) << a.status << " " << a.body.toStdString();
        }
    }
    // And stored together again once the database is back. Last: the writes would leave room in
    // the files that a full disk then no longer refuses.
    for (const Answer &a : burst())
        EXPECT_EQ(a.object(), (QJsonObject{{u"ok"_s, true}, {u"saved"_s, 1}})) << a.status << " " << a.body.toStdString();
}

TEST_F(ZelkServerAlone, ServesTheUpdateFeedFromItsFolderOnly)
{
    QTemporaryDir outside;
    const QString feed = data.path() + u"/feed"_s;
    ASSERT_TRUE(QDir().mkpath(feed));
    const QByteArray latest = R"({"version":"1.2.0","build":120,"zip":"zelk-app/ZELK-1.2.0.zip","sha256":"00"})";
    QFile l(feed + u"/latest.json"_s), z(feed + u"/ZELK-1.2.0.zip"_s), secret(outside.path() + u"/secret.txt"_s);
    ASSERT_TRUE(l.open(QIODevice::WriteOnly) && l.write(latest) && z.open(QIODevice::WriteOnly) && z.write("PK\x03\x04zip"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly) && secret.write("secret"));
    l.close(), z.close(), secret.close();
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
        const QByteArray reply = rawExchange(server.port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 404")) << reply.left(200).toStdString();
        EXPECT_FALSE(reply.contains("secret") || reply.contains("SQLite") || reply.contains("root:"));
    }
}

TEST_F(ZelkServer, AnAddressIsNotTakenByGuessingItsCode)
{
    Client c(*s_server);
    const QString email = u"victim@x.org"_s;
    auto sendCode = [&](const QString &to) { return c.call("POST", u"/account/code"_s, QJsonObject{{u"email"_s, to}}); };
    auto registerWith = [&](const QString &code) {
        return c.call("POST", u"/account/register"_s,
                      QJsonObject{{u"name"_s, u"V"_s}, {u"email"_s, email}, {u"password"_s, u"12345678"_s}, {u"code"_s, code}});
    };
    auto mailed = [&](const QString &to) { return c.control("GET", u"/mail?email="_s + to).object()[u"code"].toString(); };
    ASSERT_EQ(sendCode(email).status, 200);
    const QString first = mailed(email);
    const QString wrong = first == u"000000"_s ? u"000001"_s : u"000000"_s;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(registerWith(wrong).errorText(), u"验证码不对或已过期"_s);
    // A new code does not start the count again: the address waits, even for the right code.
    ASSERT_EQ(sendCode(email).status, 200);
    const QString second = mailed(email);
    EXPECT_EQ(registerWith(second).errorText(), u"验证码不对或已过期"_s);
    EXPECT_EQ(c.control("GET", u"/state"_s).object()[u"users"].toArray().size(), 0);
    // An hour later the address may try again; the codes sent meanwhile count towards its limit.
    ASSERT_EQ(c.control("POST", u"/clock"_s, {{u"advanceMs"_s, 3601000}}).status, 200);
    ASSERT_EQ(sendCode(email).status, 200);
    const Answer a = registerWith(mailed(email));
    EXPECT_EQ(a.status, 200) << a.body.toStdString();

    // Code requests: a handful per address an hour, a few dozen per client.
    struct Case {
        const char *name;
        int allowed;
        std::function<QString(int)> address;
    };
    const Case cases[] = {
        {"one address", 5, [](int) { return u"one@x.org"_s; }},
        {"one client, many addresses", 30, [](int i) { return u"many%1@x.org"_s.arg(i); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(c.control("POST", u"/reset"_s).status, 200);
        for (int i = 0; i < k.allowed; ++i)
            ASSERT_EQ(sendCode(k.address(i)).status, 200) << i;
        const Answer refused = sendCode(k.address(k.allowed));
        EXPECT_EQ(refused.status, 429);
        EXPECT_EQ(refused.errorText(), u"请求太频繁，请稍后再试"_s);
        // One live code per address at most.
        EXPECT_EQ(c.control("GET", u"/state"_s).object()[u"codes"].toInteger(), k.allowed == 5 ? 1 : 30);
    }
}

TEST_F(ZelkServer, WrongPasswordsMakeTheAddressAndTheClientWaitLongerEachTime)
{
    seedUsers({u"o@x.org"_s, u"p@x.org"_s});
    Client c(*s_server);
    auto login = [&](const QString &email, const QString &password) {
        return c.call("POST", u"/account/login"_s, QJsonObject{{u"email"_s, email}, {u"password"_s, password}});
    };
    auto advance = [&](qint64 ms) { ASSERT_EQ(c.control("POST", u"/clock"_s, {{u"advanceMs"_s, ms}}).status, 200); };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(login(u"o@x.org"_s, u"guess%1"_s.arg(i)).errorText(), u"邮箱或密码不对"_s);
    // Locked for a second: even the right password gets the wrong-password answer.
    Answer a = login(u"o@x.org"_s, u"password1"_s);
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.errorText(), u"邮箱或密码不对"_s);
    // Another address of the same client is not locked by it.
    EXPECT_EQ(login(u"p@x.org"_s, u"password1"_s).status, 200);
    advance(1100);
    // One more wrong try: now two seconds.
    EXPECT_EQ(login(u"o@x.org"_s, u"guess5"_s).status, 401);
    advance(1500);
    EXPECT_EQ(login(u"o@x.org"_s, u"password1"_s).status, 401);
    advance(600);
    EXPECT_EQ(login(u"o@x.org"_s, u"password1"_s).status, 200);
    // The right password clears the address's count.
    EXPECT_EQ(login(u"o@x.org"_s, u"guess6"_s).status, 401);
    EXPECT_EQ(login(u"o@x.org"_s, u"password1"_s).status, 200);

    // A client guessing across addresses is locked as a whole.
    ASSERT_EQ(c.control("POST", u"/reset"_s).status, 200);
    seedUsers({u"o@x.org"_s});
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(login(u"someone%1@x.org"_s.arg(i), u"password1"_s).status, 401);
    EXPECT_EQ(login(u"o@x.org"_s, u"password1"_s).status, 401);
    advance(1100);
    EXPECT_EQ(login(u"o@x.org"_s, u"password1"_s).status, 200);
}

TEST_F(ZelkServer, ARecordIdBelongsToTheAccountThatFirstStoredIt)
{
    const QString project = newId();
    seedUsers({u"o@x.org"_s, u"m@x.org"_s},
              {{u"projects"_s, QJsonArray{QJsonObject{{u"id"_s, project}, {u"name"_s, u"P"_s}, {u"owner"_s, u"o@x.org"_s},
                                                      {u"members"_s, QJsonArray{u"m@x.org"_s}}}}}});
    Client owner(*s_server), member(*s_server);
    signIn(owner, u"o@x.org"_s);
    signIn(member, u"m@x.org"_s);
    const QString id = newId();
    const QJsonObject mine = summary(id, u"A001"_s, project);
    ASSERT_EQ(owner.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, QJsonArray{mine}}}).status, 200);
    // The member sends a record of that id, in either letter case, beside one of its own.
    const QJsonObject own = summary(newId(), u"B001"_s, project);
    for (const QString &taken : {id, id.toLower()}) {
        const Answer a = member.call("PUT", u"/zelk/offloads"_s,
                                     QJsonObject{{u"records"_s, QJsonArray{summary(taken, u"HIDDEN"_s, project), own}}});
        EXPECT_EQ(a.object(), (QJsonObject{{u"ok"_s, true}, {u"saved"_s, 1}}));
    }
    const QJsonArray seen = owner.call("GET", u"/zelk/projects/"_s + project + u"/offloads"_s).object()[u"records"].toArray();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0][u"roll"].toString(), u"A001"_s);
    EXPECT_EQ(seen[1][u"roll"].toString(), u"B001"_s);
    EXPECT_EQ(member.call("GET", u"/zelk/offloads"_s).object()[u"records"].toArray(), QJsonArray{own});
}

TEST_F(ZelkServer, ATeamListIsItsMembersSummariesOfTheProjectInOrderEachWithItsAuthor)
{
    // Names the JSON text must escape; the members' rows interleaved; one row of another project,
    // one of none, and one stored before rows kept a shared form.
    const QString project = newId(), other = newId();
    const QJsonObject seeded = Client(*s_server)
                                   .control("POST", u"/seed"_s,
                                            {{u"users"_s, QJsonArray{QJsonObject{{u"email"_s, u"o@x.org"_s}, {u"name"_s, u"Dana \"D\" 李"_s},
                                                                                 {u"password"_s, u"password1"_s}},
                                                                     QJsonObject{{u"email"_s, u"m@x.org"_s}, {u"name"_s, u"Zoë \\ Crew\t"_s},
                                                                                 {u"password"_s, u"password1"_s}}}},
                                             {u"projects"_s, QJsonArray{QJsonObject{{u"id"_s, project}, {u"name"_s, u"P"_s}, {u"owner"_s, u"o@x.org"_s},
                                                                                    {u"members"_s, QJsonArray{u"m@x.org"_s}}},
                                                                        QJsonObject{{u"id"_s, other}, {u"name"_s, u"Q"_s}, {u"owner"_s, u"m@x.org"_s}}}}})
                                   .object();
    QHash<QString, QJsonObject> authors;  // by e-mail: the two keys a member's rows get
    for (const QJsonValue &u : seeded[u"users"].toArray())
        authors.insert(u[u"email"].toString(), {{u"userId"_s, u[u"id"]}, {u"accountName"_s, u[u"name"]}});
    ASSERT_EQ(authors.size(), 2);
    Client owner(*s_server), member(*s_server);
    signIn(owner, u"o@x.org"_s);
    signIn(member, u"m@x.org"_s);
    struct Row {
        Client *by;
        QString author, roll;
        std::optional<QString> project;
        bool listed;
    };
    const Row rows[] = {
        {&owner, u"o@x.org"_s, u"A001"_s, project, true},   {&member, u"m@x.org"_s, u"B001"_s, project, true},
        {&member, u"m@x.org"_s, u"B002"_s, project, true},  {&owner, u"o@x.org"_s, u"A002"_s, project, true},
        {&member, u"m@x.org"_s, u"B003"_s, other, false},   {&owner, u"o@x.org"_s, u"A003"_s, std::nullopt, false},
        {&member, u"m@x.org"_s, u"B004"_s, project, true},
    };
    QJsonArray expected;
    QString older;
    for (const Row &row : rows) {
        QJsonObject record = summary(newId(), row.roll, row.project);
        // The app's own copy may name its author: the list names the one who stored it.
        record.insert(u"accountName"_s, u"someone else"_s);
        ASSERT_EQ(row.by->call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, QJsonArray{record}}}).status, 200);
        if (row.roll == u"B002")
            older = record[u"id"].toString();
        if (!row.listed)
            continue;
        for (auto key = authors[row.author].begin(); key != authors[row.author].end(); ++key)
            record.insert(key.key(), key.value());
        expected.append(record);
    }
    const QString path = u"/zelk/projects/"_s + project + u"/offloads"_s;
    EXPECT_EQ(owner.call("GET", path).object(), (QJsonObject{{u"records"_s, expected}}));

    const QString db = s_data->path() + u"/zelk-server.sqlite"_s;
    const QString unshared = u"UPDATE offloads SET shared_body = NULL WHERE record_id = '%1'"_s.arg(older.toUpper());
    if (!onPostgres() && QStandardPaths::findExecutable(u"sqlite3"_s).isEmpty())
        GTEST_SKIP() << "no sqlite3 to make a row of the older form";
    ASSERT_TRUE(onPostgres() ? postgres()->execute(databaseOf(s_data->path()), unshared) : executeChild(u"sqlite3"_s, {db, unshared}) == 0);
    for (Client *reader : {&owner, &member}) {
        const Answer list = reader->call("GET", path);
        ASSERT_EQ(list.status, 200) << list.body.toStdString();
        EXPECT_EQ(list.object(), (QJsonObject{{u"records"_s, expected}}));
    }
}

TEST_F(ZelkServer, OnePutStoresItsSummariesInOrderAndAnIdSentTwiceOnceWithItsLastContent)
{
    seedUsers({u"o@x.org"_s});
    Client c(*s_server);
    signIn(c, u"o@x.org"_s);
    const QString a = newId(), b = newId(), d = newId();
    const QJsonArray records{summary(a, u"A001"_s), summary(b, u"B001"_s), summary(a, u"A002"_s), summary(d, u"D001"_s)};
    EXPECT_EQ(c.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, records}}).object(),
              (QJsonObject{{u"ok"_s, true}, {u"saved"_s, 4}}));
    // Sent again in another order, the stored ones keep their places and take the new content.
    EXPECT_EQ(c.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, QJsonArray{summary(d, u"D002"_s), summary(b, u"B002"_s)}}})
                  .object()[u"saved"],
              2);
    const QJsonArray stored = c.call("GET", u"/zelk/offloads"_s).object()[u"records"].toArray();
    QStringList rolls;
    for (const QJsonValue &r : stored)
        rolls << r[u"roll"].toString();
    EXPECT_EQ(rolls, (QStringList{u"A002"_s, u"B002"_s, u"D002"_s}));
}

// Uploads of several users at once all land, each in its user's list; one the database refuses
// fails alone. On SQLite the writes come in while another process holds the write lock, so that
// they wait together and are stored together.
TEST_F(ZelkServer, ManyUploadsAtOnceAllLandAndOneRefusedFailsAlone)
{
    const QStringList emails{u"a@x.org"_s, u"b@x.org"_s, u"c@x.org"_s, u"d@x.org"_s};
    seedUsers(emails);
    std::vector<std::unique_ptr<Client>> users;
    for (const QString &e : emails) {
        users.push_back(std::make_unique<Client>(*s_server));
        signIn(*users.back(), e);
    }
    const QString db = s_data->path() + u"/zelk-server.sqlite"_s;
    auto sql = [&](const QString &sqlite, const QString &postgresql) {
        return onPostgres() ? postgres()->execute(databaseOf(s_data->path()), postgresql) : executeChild(u"sqlite3"_s, {db, sqlite}) == 0;
    };
    if (!onPostgres() && QStandardPaths::findExecutable(u"sqlite3"_s).isEmpty())
        GTEST_SKIP() << "no sqlite3 to make the database refuse a write";
    const QString refused = newId();
    ASSERT_TRUE(sql(u"CREATE TRIGGER refuse BEFORE INSERT ON offloads WHEN NEW.record_id = '%1' BEGIN SELECT RAISE(ABORT, 'refused'); END;"_s.arg(refused),
                    u"CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN IF NEW.record_id = '%1' THEN"
                    " RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END$$;"
                    " CREATE TRIGGER refuse BEFORE INSERT ON offloads FOR EACH ROW EXECUTE FUNCTION refuse();"_s.arg(refused)));
    const auto dropTrigger = qScopeGuard([&] { sql(u"DROP TRIGGER refuse;"_s, u"DROP TRIGGER refuse ON offloads; DROP FUNCTION refuse();"_s); });

    ChildProcess holder;
    const QString flag = s_data->path() + u"/hold"_s, held = s_data->path() + u"/held"_s, script = s_data->path() + u"/hold.sh"_s;
    if (!onPostgres()) {
        // Held until the flag goes, for ten seconds at most.
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(u"touch '%1'; i=0; while [ -e '%2' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"_s.arg(held, flag).toUtf8());
        f.close();
        QFile(flag).open(QIODevice::WriteOnly);
        QFile::remove(held);
        ASSERT_TRUE(holder.start(u"sqlite3"_s, {u"-bail"_s, db, u"BEGIN IMMEDIATE;"_s, u".system sh "_s + script, u"COMMIT;"_s}));
        ASSERT_TRUE(waitFor([&] { return QFile::exists(held); }, 10000));
    }
    // Five uploads of three summaries per user; the third of the second user carries the refused id.
    constexpr int kUploads = 5;
    struct Sent {
        size_t user;
        QJsonArray records;
        QNetworkReply *reply;
    };
    std::vector<Sent> inFlight;
    for (int k = 0; k < kUploads; ++k) {
        for (size_t u = 0; u < users.size(); ++u) {
            QJsonArray records;
            for (int n = 0; n < 3; ++n)
                records.append(summary(u == 1 && k == 2 && n == 1 ? refused : newId(), u"R%1-%2-%3"_s.arg(u).arg(k).arg(n)));
            inFlight.push_back({u, records, users[u]->send("PUT", u"/zelk/offloads"_s,
                                                            QJsonDocument(QJsonObject{{u"records"_s, records}}).toJson(QJsonDocument::Compact))});
        }
    }
    if (!onPostgres()) {
        // Let them all arrive and wait for the lock, then let it go.
        waitFor([] { return false; }, 1000);
        QFile::remove(flag);
        ASSERT_TRUE(holder.waitForFinished(10000));
        EXPECT_EQ(holder.exitCode(), 0);
    }
    std::vector<QJsonArray> expected(users.size());
    for (const Sent &one : inFlight) {
        const Answer a = Client::wait(one.reply);
        if (one.records.contains(summary(refused, u"R1-2-1"_s))) {
            EXPECT_EQ(a.status, 500) << a.body.toStdString();
            EXPECT_EQ(a.errorText(), u"服务器出错了，请稍后再试"_s);
            continue;
        }
        EXPECT_EQ(a.object(), (QJsonObject{{u"ok"_s, true}, {u"saved"_s, 3}})) << a.status;
        for (const QJsonValue &r : one.records)
            expected[one.user].append(r);
    }
    // Each list holds its user's stored summaries; none of the refused upload, not even its others.
    for (size_t u = 0; u < users.size(); ++u) {
        SCOPED_TRACE(emails[qsizetype(u)].toStdString());
        QJsonArray stored = users[u]->call("GET", u"/zelk/offloads"_s).object()[u"records"].toArray();
        ASSERT_EQ(stored.size(), expected[u].size());
        auto roll = [](const QJsonValue &v) { return v[u"roll"].toString(); };
        QStringList got, want;
        for (const QJsonValue &v : stored)
            got << roll(v);
        for (const QJsonValue &v : expected[u])
            want << roll(v);
        got.sort();
        want.sort();
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(users[0]->control("GET", u"/state"_s).object()[u"offloads"].toArray().size(), 3 * kUploads * qsizetype(users.size()) - 3);
}

// The app's lists carry a tag of their content: asked again with it, each answers 304 without a
// body until it changes.
TEST_F(ZelkServer, ListsAnswerNotModifiedToTheirTagUntilTheyChange)
{
    const QString project = newId();
    const auto ids = seedUsers({u"o@x.org"_s, u"m@x.org"_s, u"n@x.org"_s},
                               {{u"projects"_s, QJsonArray{QJsonObject{{u"id"_s, project}, {u"name"_s, u"P"_s}, {u"owner"_s, u"o@x.org"_s},
                                                                       {u"members"_s, QJsonArray{u"m@x.org"_s}}}}}});
    Client owner(*s_server), member(*s_server), newcomer(*s_server);
    signIn(owner, u"o@x.org"_s);
    signIn(member, u"m@x.org"_s);
    signIn(newcomer, u"n@x.org"_s);
    auto put = [&](Client &c, const QString &roll, const QString &id = newId()) {
        return c.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, QJsonArray{summary(id, roll, project)}}}).status;
    };
    const QString gone = newId();
    ASSERT_EQ(put(owner, u"A001"_s), 200);
    ASSERT_EQ(put(owner, u"A000"_s, gone), 200);
    // The newcomer's summary names the project before it joins.
    ASSERT_EQ(put(newcomer, u"N001"_s), 200);
    auto join = [&](Client &c) {
        const QString code = owner.call("POST", u"/zelk/projects/"_s + project + u"/invite"_s).object()[u"code"].toString();
        return c.call("POST", u"/zelk/join/"_s + code).status;
    };
    const QString team = u"/zelk/projects/"_s + project + u"/offloads"_s;
    const QJsonObject settings{{u"drives"_s, QJsonArray{}}};
    struct List {
        QString path;
        std::function<int()> change;  // by another request, of the owner or a member
    };
    const List lists[] = {
        {u"/zelk/offloads"_s, [&] { return put(owner, u"A002"_s); }},
        {u"/zelk/projects"_s,
         [&] {
             const qint64 version = owner.call("GET", u"/zelk/projects"_s).array()[0][u"version"].toInteger();
             return member.call("PATCH", u"/zelk/projects/"_s + project,
                                QJsonObject{{u"name"_s, u"P"_s}, {u"settings"_s, settings}, {u"baseVersion"_s, version}})
                 .status;
         }},
        {u"/zelk/projects/"_s + project + u"/offloads"_s, [&] { return put(member, u"B001"_s); }},
        // Whatever changes whose summaries a list holds, also when it was read just before.
        {u"/zelk/offloads"_s, [&] { return owner.call("DELETE", u"/zelk/offloads/"_s + gone).status; }},
        {team, [&] { return member.call("DELETE", u"/zelk/projects/"_s + project).status; }},
        {team, [&] { return join(newcomer); }},
        {team, [&] { return owner.call("DELETE", u"/zelk/projects/"_s + project + u"/members/"_s + ids[u"n@x.org"_s]).status; }},
        {team, [&] { return join(member); }},
    };
    for (const List &list : lists) {
        SCOPED_TRACE(list.path.toStdString());
        const Answer first = owner.call("GET", list.path);
        ASSERT_EQ(first.status, 200);
        const QByteArray tag = first.header("etag");
        ASSERT_TRUE(QRegularExpression(u"^\"[0-9a-f]{32}\"$"_s).match(QString::fromLatin1(tag)).hasMatch()) << tag.toStdString();
        // The tag alone, among others, weak: unchanged. Another tag: the list again.
        for (const QByteArray &known : {tag, "\"0\", W/" + tag + ", \"1\"", QByteArray("*")}) {
            const Answer again = owner.get(list.path, known);
            EXPECT_EQ(again.status, 304) << known.toStdString();
            EXPECT_TRUE(again.body.isEmpty());
            EXPECT_EQ(again.header("etag"), tag);
        }
        const Answer other = owner.get(list.path, "\"0\"");
        EXPECT_EQ(other.status, 200);
        EXPECT_EQ(other.body, first.body);
        EXPECT_EQ(other.header("etag"), tag);

        ASSERT_EQ(list.change(), 200);
        const Answer changed = owner.get(list.path, tag);
        EXPECT_EQ(changed.status, 200);
        EXPECT_NE(changed.body, first.body);
        EXPECT_NE(changed.header("etag"), tag);
        EXPECT_FALSE(changed.header("etag").isEmpty());
    }

    // On the wire a 304 names no length and carries nothing: the next reply on the connection
    // follows its head at once.
    const Answer list = owner.call("GET", u"/zelk/offloads"_s);
    QByteArray cookie;
    for (const QNetworkCookie &c : owner.cookies()->cookiesForUrl(QUrl(s_server->base + u"/api/review/x"_s)))
        cookie += c.toRawForm(QNetworkCookie::NameAndValueOnly);
    const QByteArray conditional = "GET /api/review/zelk/offloads HTTP/1.1\r\n" + kAppHeaders + "Cookie: " + cookie +
                                   "\r\nIf-None-Match: " + list.header("etag") + "\r\n\r\n";
    const Exchange e = talk(s_server->port, conditional + QByteArray(conditional).replace("If-None-Match: \"", "If-None-Match: \"x"), 1500);
    EXPECT_EQ(e.statuses(), (QList<int>{304, 200})) << e.reply.toStdString();
    const QByteArray head = e.reply.left(e.reply.indexOf("\r\n\r\n"));
    EXPECT_FALSE(head.contains("Content-Length")) << head.toStdString();
    EXPECT_TRUE(e.reply.endsWith(list.body)) << e.reply.toStdString();
}

TEST_F(ZelkServer, ExpiredSessionsCodesAndSpoolFilesAreRemoved)
{
    seedUsers({u"o@x.org"_s});
    Client c(*s_server);
    signIn(c, u"o@x.org"_s);
    ASSERT_EQ(c.call("POST", u"/account/code"_s, QJsonObject{{u"email"_s, u"new@x.org"_s}}).status, 200);
    auto state = [&] { return c.control("GET", u"/state"_s).object(); };
    auto spooled = [&] { return QDir(s_data->path() + u"/mail"_s).entryList(QDir::Files).size(); };
    EXPECT_EQ(state()[u"sessions"].toInteger(), 1);
    EXPECT_EQ(state()[u"codes"].toInteger(), 1);
    EXPECT_GE(spooled(), 1);
    ASSERT_EQ(c.control("POST", u"/clock"_s, {{u"advanceMs"_s, 11 * 60 * 1000}}).status, 200);
    EXPECT_EQ(state()[u"codes"].toInteger(), 0);
    EXPECT_EQ(spooled(), 0);
    EXPECT_EQ(state()[u"sessions"].toInteger(), 1);
    ASSERT_EQ(c.control("POST", u"/clock"_s, {{u"advanceMs"_s, 366LL * 24 * 3600 * 1000}}).status, 200);
    EXPECT_EQ(state()[u"sessions"].toInteger(), 0);
    EXPECT_EQ(state()[u"counters"].toInteger(), 0);
    EXPECT_EQ(c.call("GET", u"/account/me"_s).object()[u"user"], QJsonValue(QJsonValue::Null));
}

TEST_F(ZelkServer, AnswersMalformedInputAndStorageFaultsExactly)
{
    const QString project = newId();
    const auto ids = seedUsers({u"o@x.org"_s, u"m@x.org"_s},
                               {{u"projects"_s, QJsonArray{QJsonObject{{u"id"_s, project}, {u"name"_s, u"P"_s}, {u"owner"_s, u"o@x.org"_s},
                                                                       {u"members"_s, QJsonArray{u"m@x.org"_s}}}}}});
    Client owner(*s_server);
    signIn(owner, u"o@x.org"_s);
    QByteArray record = QJsonDocument(summary(newId(), u"ROLL"_s)).toJson(QJsonDocument::Compact);
    struct Case {
        const char *name;
        QByteArray body;
        int status;
        const char *error;
    };
    const Case cases[] = {
        {"a number for a record", R"({"records":[5]})", 400, "缺少或错误的字段：records[0]"},
        {"null for a record", R"({"records":[null]})", 400, "缺少或错误的字段：records[0]"},
        {"a text for a record", R"({"records":["x"]})", 400, "缺少或错误的字段：records[0]"},
        {"a lone high surrogate", QByteArray(record).replace("\"ROLL\"", R"("\ud800A")"), 400, "请求内容不是有效的 JSON"},
        {"a lone low surrogate", QByteArray(record).replace("\"ROLL\"", R"("A\uDC00")"), 400, "请求内容不是有效的 JSON"},
        {"a high surrogate before another escape", QByteArray(record).replace("\"ROLL\"", R"("\ud800\u0041")"), 400, "请求内容不是有效的 JSON"},
        {"a number for a disk not read back", QByteArray(record).replace("\"roll\":", R"("notReadBack":[7],"roll":)"), 400,
         "缺少或错误的字段：records[0].notReadBack"},
        {"a text for the disks not read back", QByteArray(record).replace("\"roll\":", R"("notReadBack":"T7","roll":)"), 400,
         "缺少或错误的字段：records[0].notReadBack"},
        {"a fingerprint without its layout", QByteArray(record).replace("\"roll\":", R"("fingerprint":{"fileCount":1,"totalBytes":2},"roll":)"),
         400, "缺少或错误的字段：records[0].fingerprint"},
        {"a fingerprint of a card whose UUID is no UUID",
         QByteArray(record).replace("\"roll\":", R"("fingerprint":{"fileCount":1,"totalBytes":2,"layoutHash":"ab","volumeUUID":"x"},"roll":)"),
         400, "缺少或错误的字段：records[0].fingerprint"},
        {"a folder without its drive", QByteArray(record).replace("\"roll\":", R"("folders":[{"folder":"A001"}],"roll":)"), 400,
         "缺少或错误的字段：records[0].folders"},
        {"a reason that is a text", QByteArray(record).replace("\"roll\":", R"("reasons":["disk full"],"roll":)"), 400,
         "缺少或错误的字段：records[0].reasons"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const QByteArray body = k.body.startsWith("{\"records\"") ? k.body : "{\"records\":[" + k.body + "]}";
        const Answer a = owner.raw("PUT", u"/zelk/offloads"_s, body);
        EXPECT_EQ(a.status, k.status) << a.body.toStdString();
        EXPECT_EQ(a.errorText(), QString::fromUtf8(k.error));
    }
    // A pair is one character, and an escaped backslash before "u" is no escape at all.
    const QByteArray paired = "{\"records\":[" + QByteArray(record).replace("\"ROLL\"", R"("\ud83c\udfac \\ud800")") + "]}";
    ASSERT_EQ(owner.raw("PUT", u"/zelk/offloads"_s, paired).status, 200);
    EXPECT_EQ(owner.call("GET", u"/zelk/offloads"_s).object()[u"records"][0][u"roll"].toString(), u"🎬 \\ud800"_s);
    EXPECT_EQ(owner.control("GET", u"/state"_s).object()[u"offloads"].toArray().size(), 1);
    // Which card, which folders and why come back as they were sent.
    const QJsonObject told{{u"fingerprint"_s, QJsonObject{{u"fileCount"_s, 3}, {u"totalBytes"_s, 300}, {u"layoutHash"_s, u"00ff00ff00ff00ff"_s}}},
                           {u"folders"_s, QJsonArray{QJsonObject{{u"drive"_s, u"T7"_s}, {u"folder"_s, u"A/A001"_s}}}},
                           {u"reasons"_s, QJsonArray{QJsonObject{{u"kind"_s, u"failedFile"_s}, {u"where"_s, u"C1.MOV"_s}, {u"why"_s, u"磁盘已满"_s}}}}};
    QJsonObject withThem = summary(newId(), u"ROLL2"_s);
    for (auto it = told.begin(); it != told.end(); ++it)
        withThem.insert(it.key(), it.value());
    ASSERT_EQ(owner.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, QJsonArray{withThem}}}).status, 200);
    bool found = false;
    for (const QJsonValue &r : owner.call("GET", u"/zelk/offloads"_s).object()[u"records"].toArray())
        if (r[u"roll"].toString() == u"ROLL2") {
            found = true;
            for (auto it = told.begin(); it != told.end(); ++it)
                EXPECT_EQ(r[it.key()], it.value()) << it.key().toStdString();
        }
    EXPECT_TRUE(found);

    // A member's id in capitals names the same member.
    EXPECT_EQ(owner.call("DELETE", u"/zelk/projects/"_s + project + u"/members/"_s + ids[u"m@x.org"_s].toUpper()).status, 200);
    EXPECT_EQ(owner.call("GET", u"/zelk/projects"_s).array()[0][u"members"].toArray().size(), 1);

    // An update the database refuses is the server's fault, not a conflict.
    const QString db = s_data->path() + u"/zelk-server.sqlite"_s;
    auto sql = [&](const QString &sqlite, const QString &postgresql) {
        return onPostgres() ? postgres()->execute(databaseOf(s_data->path()), postgresql) : executeChild(u"sqlite3"_s, {db, sqlite}) == 0;
    };
    if (!onPostgres() && QStandardPaths::findExecutable(u"sqlite3"_s).isEmpty())
        GTEST_SKIP() << "no sqlite3 to make the database refuse a write";
    // One that fails in the statement itself is too, and not "try again later" either.
    struct Refusal {
        const char *name;
        QString sqlite, postgresql;  // the trigger's body
    };
    const Refusal refusals[] = {
        {"refused by a trigger", u"SELECT RAISE(ABORT, 'refused');"_s, u"RAISE EXCEPTION 'refused';"_s},
        {"failed in a trigger", u"SELECT json('not json');"_s, u"PERFORM 'not json'::json; RETURN NEW;"_s},
    };
    for (const Refusal &k : refusals) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(sql(u"CREATE TRIGGER refuse BEFORE UPDATE ON projects BEGIN "_s + k.sqlite + u" END;"_s,
                        u"CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "_s + k.postgresql + u" END$$;"
                        " CREATE TRIGGER refuse BEFORE UPDATE ON projects FOR EACH ROW EXECUTE FUNCTION refuse();"_s));
        const Answer a = owner.call("PATCH", u"/zelk/projects/"_s + project,
                                    QJsonObject{{u"name"_s, u"Q"_s}, {u"settings"_s, QJsonObject{{u"drives"_s, QJsonArray()}}}, {u"baseVersion"_s, 2}});
        ASSERT_TRUE(sql(u"DROP TRIGGER refuse;"_s, u"DROP TRIGGER refuse ON projects; DROP FUNCTION refuse();"_s));
        EXPECT_EQ(a.status, 500) << a.body.toStdString();
        EXPECT_EQ(a.errorText(), u"服务器出错了，请稍后再试"_s);
        EXPECT_FALSE(a.object().contains(u"project"));
    }
}

TEST_F(ZelkServer, RefusesBodiesByTheirSizeBeforeReadingThem)
{
    const QByteArray put = "PUT /api/review/zelk/offloads HTTP/1.1\r\n" + kAppHeaders + "content-type: application/json\r\n";
    struct Case {
        const char *name;
        QByteArray request;
        int status;
    };
    const Case cases[] = {
        {"an API body of 1 GB announced", put + "Content-Length: 1073741824\r\n\r\n", 413},
        {"a feedback body of 100 MB announced", "POST /feedback HTTP/1.1\r\nHost: x\r\nContent-Length: 104857600\r\n\r\n", 413},
        {"an unknown path with 1 MB announced", "POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n", 413},
        {"a chunk past the limit", put + "Transfer-Encoding: chunked\r\n\r\n100001\r\n", 413},
        {"chunks past the limit", put + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray("80000\r\n") + QByteArray(0x80000, ' ') + "\r\n80001\r\n", 413},
        {"a chunk size that is not hex", put + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"a chunk without its line end", put + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}xx", 400},
        {"both lengths", put + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400},
        {"two different lengths", put + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
        {"a coding other than chunked", put + "Transfer-Encoding: gzip\r\n\r\n", 501},
        {"a folded header", "GET /api/review/account/me HTTP/1.1\r\n" + kAppHeaders + "x-a: 1\r\n b\r\n\r\n", 400},
        {"headers over 16 KiB", "GET /api/review/account/me HTTP/1.1\r\nx-a: " + QByteArray(17000, 'a') + "\r\n\r\n", 431},
        {"HTTP/2 in words", "GET / HTTP/2.0\r\n\r\n", 505},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const Exchange e = talk(s_server->port, k.request);
        EXPECT_EQ(e.statuses(), QList<int>{k.status}) << e.reply.left(300).toStdString();
        EXPECT_TRUE(e.closed);
    }
    // A chunked body within the limit is taken whole.
    const Exchange e = talk(s_server->port, put + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n1\r\n{\r\n1;x=y\r\n}\r\n0\r\nx-t: 1\r\n\r\n");
    EXPECT_EQ(e.statuses(), QList<int>{401});
}

TEST_F(ZelkServer, PipelinedRepliesComeBackInOrderAndHttp10IsAnsweredIn10)
{
    seedUsers({u"o@x.org"_s});
    const QByteArray wrong = R"({"email":"o@x.org","password":"wrong-one"})";
    auto post = [&](const QByteArray &body, const QByteArray &more = {}) {
        return "POST /api/review/account/login HTTP/1.1\r\n" + kAppHeaders + more + "content-type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    const QByteArray me = "GET /api/review/account/me HTTP/1.1\r\n" + kAppHeaders + "\r\n";
    // Password work finishes after the quick calls would: the replies still keep the requests' order.
    // The last asks to close, which ends the exchange; the long bound is for a slow build (sanitizers).
    const Exchange e = talk(s_server->port, post(wrong) + post(wrong) + me + post(wrong) + "GET /api/review/zelk/nothing HTTP/1.1\r\n" +
                                                kAppHeaders + "\r\n" + post(R"({"email":"o@x.org","password":"password1"})", "Connection: close\r\n"),
                            60000);
    EXPECT_EQ(e.statuses(), (QList<int>{401, 401, 200, 401, 404, 200}));
    EXPECT_TRUE(e.closed);

    struct Case {
        const char *name;
        QByteArray request;
        QList<int> statuses;
        bool keptAlive;
    };
    const QByteArray me10 = "GET /api/review/account/me HTTP/1.0\r\n" + kAppHeaders;
    const Case cases[] = {
        {"1.0", me10 + "\r\n" + me10 + "\r\n", {200}, false},
        {"1.0 kept alive", me10 + "Connection: keep-alive\r\n\r\n" + me10 + "\r\n", {200, 200}, true},
        {"1.1 closed", "GET /api/review/account/me HTTP/1.1\r\n" + kAppHeaders + "Connection: close\r\n\r\n" + me, {200}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const Exchange x = talk(s_server->port, k.request);
        EXPECT_EQ(x.statuses(), k.statuses);
        EXPECT_TRUE(x.closed);
        const bool v10 = k.request.contains("HTTP/1.0");
        EXPECT_TRUE(x.reply.startsWith(v10 ? "HTTP/1.0 200" : "HTTP/1.1 200")) << x.reply.left(100).toStdString();
        EXPECT_EQ(x.reply.contains("Connection: keep-alive"), k.keptAlive);
    }
}

// The status of each reply and whether a body followed it; replies to HEAD (by `heads`) carry
// their Content-Length and no body. Empty when the bytes are not exactly such replies.
QList<QPair<int, qint64>> framed(const QByteArray &reply, const QList<bool> &heads)
{
    QList<QPair<int, qint64>> out;
    static const QRegularExpression status(u"^HTTP/1\\.[01] (\\d{3}) "_s);
    static const QRegularExpression length(u"\r\nContent-Length: (\\d+)\r\n"_s, QRegularExpression::CaseInsensitiveOption);
    qsizetype at = 0;
    while (at < reply.size()) {
        const qsizetype end = reply.indexOf("\r\n\r\n", at);
        const QString head = QString::fromLatin1(reply.mid(at, end - at + 2));
        const auto m = status.match(head);
        const auto n = length.match(head);
        if (end < 0 || !m.hasMatch() || !n.hasMatch())
            return {};
        out.append({m.captured(1).toInt(), n.captured(1).toLongLong()});
        at = end + 4 + (heads.value(out.size() - 1) ? 0 : n.captured(1).toLongLong());
    }
    return at == reply.size() ? out : QList<QPair<int, qint64>>{};
}

TEST_F(ZelkServerAlone, SpeaksHttp11AsAProxyExpects)
{
    const QString feed = data.path() + u"/feed"_s;
    ASSERT_TRUE(QDir().mkpath(feed));
    const QByteArray latest = R"({"version":"1.2.0","build":120,"zip":"zelk-app/ZELK-1.2.0.zip","sha256":"00"})";
    QFile l(feed + u"/latest.json"_s), z(feed + u"/ZELK-1.2.0.zip"_s);
    ASSERT_TRUE(l.open(QIODevice::WriteOnly) && l.write(latest) && z.open(QIODevice::WriteOnly) && z.write(QByteArray(300000, 'z')));
    l.close(), z.close();
    Server server;
    ASSERT_TRUE(server.start(data.path() + u"/data"_s, {u"--updates"_s, feed}));

    const QByteArray me = "GET /api/review/account/me HTTP/1.1\r\n" + kAppHeaders;
    const QByteArray put = "PUT /api/review/zelk/offloads HTTP/1.1\r\n" + kAppHeaders + "content-type: application/json\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n";
    const qint64 meLength = framed(talk(server.port, me + "Connection: close\r\n\r\n").reply, {}).value(0).second;
    ASSERT_GT(meLength, 0);
    struct Case {
        const char *name;
        QByteArray request;
        QList<QPair<int, qint64>> replies;  // status and Content-Length; -1: any length
        QList<bool> heads = {};
        QByteArray allow = {};  // the Allow header of the first reply
    };
    const Case cases[] = {
        // HEAD is GET without the body, wherever GET is; the connection goes on after it.
        {"HEAD of an API call", "HEAD /api/review/account/me HTTP/1.1\r\n" + kAppHeaders + "\r\n" + me + "Connection: close\r\n\r\n",
         {{200, meLength}, {200, meLength}}, {true, false}},
        {"HEAD of the feed", "HEAD /zelk-app/latest.json HTTP/1.1\r\nHost: x\r\n\r\nGET /zelk-app/latest.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         {{200, latest.size()}, {200, latest.size()}}, {true, false}},
        {"HEAD of a package", "HEAD /zelk-app/ZELK-1.2.0.zip HTTP/1.1\r\nHost: x\r\n\r\nHEAD /zelk-app/none.zip HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         {{200, 300000}, {404, -1}}, {true, true}},
        {"HEAD of HTTP/1.0", "HEAD /zelk-app/latest.json HTTP/1.0\r\n\r\n", {{200, latest.size()}}, {true}},
        // Host: exactly once in HTTP/1.1, at most once in 1.0.
        {"no Host", "GET /zelk-app/latest.json HTTP/1.1\r\nConnection: close\r\n\r\n", {{400, -1}}},
        {"two Hosts", "GET /zelk-app/latest.json HTTP/1.1\r\nHost: a\r\nHost: b\r\nConnection: close\r\n\r\n", {{400, -1}}},
        {"two Hosts in 1.0", "GET /zelk-app/latest.json HTTP/1.0\r\nHost: a\r\nhost: a\r\n\r\n", {{400, -1}}},
        {"HEAD without Host", "HEAD /zelk-app/latest.json HTTP/1.1\r\n\r\n", {{400, -1}}, {true}},
        // The absolute form names the resource by its path.
        {"absolute form", "GET http://127.0.0.1/zelk-app/latest.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
         {{200, latest.size()}}},
        {"absolute form with port and query", "GET HTTPS://zelk.example.org:443/api/review/account/me?x=1 HTTP/1.1\r\n" + kAppHeaders +
         "Connection: close\r\n\r\n", {{200, meLength}}},
        {"absolute form without a path", "GET http://127.0.0.1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", {{404, -1}}},
        // Lines ended by LF alone are answered at once, not left to the header timeout.
        {"bare LF in the head", "GET /zelk-app/latest.json HTTP/1.1\nHost: x\n\n", {{400, -1}}},
        {"bare LF after one header", "GET /zelk-app/latest.json HTTP/1.1\r\nHost: x\n\r\n", {{400, -1}}},
        {"bare LF after a chunk size", put + "2\n{}", {{400, -1}}},
        {"bare LF in the trailers", put + "2\r\n{}\r\n0\r\nx-t: 1\n\r\n", {{400, -1}}},
        // A chunk size is hex digits only.
        {"a blank after a chunk size", put + "2 \r\n{}\r\n0\r\n\r\n", {{400, -1}}},
        {"a blank before a chunk size", put + " 2\r\n{}\r\n0\r\n\r\n", {{400, -1}}},
        {"a tab before a chunk extension", put + "2\t;x=y\r\n{}\r\n0\r\n\r\n", {{400, -1}}},
        // A method the path does not take: 405 naming those it does, HEAD wherever GET is.
        {"POST to the feed", "POST /zelk-app/latest.json HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         {{405, -1}}, {}, "GET, HEAD"},
        {"DELETE of a package", "DELETE /zelk-app/ZELK-1.2.0.zip HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", {{405, -1}}, {}, "GET, HEAD"},
        {"POST to the session check", "POST /api/review/account/me HTTP/1.1\r\n" + kAppHeaders + "Content-Length: 0\r\nConnection: close\r\n\r\n",
         {{405, -1}}, {}, "GET, HEAD"},
        {"GET of the login", "GET /api/review/account/login HTTP/1.1\r\n" + kAppHeaders + "Connection: close\r\n\r\n", {{405, -1}}, {}, "POST"},
        {"HEAD of the login", "HEAD /api/review/account/login HTTP/1.1\r\n" + kAppHeaders + "Connection: close\r\n\r\n", {{405, -1}}, {true}, "POST"},
        {"DELETE of the summary list", "DELETE /api/review/zelk/offloads HTTP/1.1\r\n" + kAppHeaders + "Connection: close\r\n\r\n",
         {{405, -1}}, {}, "PUT, GET, HEAD"},
        {"GET of one project", "GET /api/review/zelk/projects/" + newId().toLatin1() + " HTTP/1.1\r\n" + kAppHeaders + "Connection: close\r\n\r\n",
         {{405, -1}}, {}, "PATCH, DELETE"},
        {"PUT to the feedback form", "PUT /feedback HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", {{405, -1}}, {}, "GET, HEAD, POST"},
        {"GET of an invite", "GET /api/review/zelk/projects/" + newId().toLatin1() + "/invite HTTP/1.1\r\n" + kAppHeaders +
         "Connection: close\r\n\r\n", {{405, -1}}, {}, "POST, DELETE"},
        {"GET of a member", "GET /api/review/zelk/projects/" + newId().toLatin1() + "/members/" + newId().toLatin1() +
         " HTTP/1.1\r\n" + kAppHeaders + "Connection: close\r\n\r\n", {{405, -1}}, {}, "DELETE"},
        {"DELETE of an invite code", "DELETE /api/review/zelk/join/ABCD2345 HTTP/1.1\r\n" + kAppHeaders + "Connection: close\r\n\r\n",
         {{405, -1}}, {}, "GET, HEAD, POST"},
        // A path no call takes, whatever its method.
        {"an unknown account call", "GET /api/review/account/nothing HTTP/1.1\r\n" + kAppHeaders + "Connection: close\r\n\r\n", {{404, -1}}},
        {"below an account call", "POST /api/review/account/login/x HTTP/1.1\r\n" + kAppHeaders + "Content-Length: 0\r\nConnection: close\r\n\r\n",
         {{404, -1}}},
        {"below the API's calls", "GET /api/review/zelk/projects/a/offloads/b HTTP/1.1\r\n" + kAppHeaders + "Connection: close\r\n\r\n", {{404, -1}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const Exchange e = talk(server.port, k.request);
        QList<QPair<int, qint64>> got = framed(e.reply, k.heads);
        for (qsizetype i = 0; i < got.size() && i < k.replies.size(); ++i)
            if (k.replies[i].second < 0)
                got[i].second = -1;
        EXPECT_EQ(got, k.replies) << e.reply.left(400).toStdString();
        EXPECT_TRUE(e.closed);
        if (!k.allow.isEmpty()) {
            const QByteArray head = e.reply.left(e.reply.indexOf("\r\n\r\n") + 2);
            const auto allow = QRegularExpression(u"\r\nAllow: ([^\r]*)\r\n"_s, QRegularExpression::CaseInsensitiveOption)
                                   .match(QString::fromLatin1(head));
            EXPECT_EQ(allow.captured(1).toLatin1(), k.allow) << head.toStdString();
        }
    }
}

TEST_F(ZelkServerAlone, ClosesSlowAndIdleConnectionsAndCapsThemPerClient)
{
    Server server;
    ASSERT_TRUE(server.start(data.path(), {u"--idle-timeout"_s, u"0.5"_s, u"--header-timeout"_s, u"0.5"_s}));
    const QByteArray me = "GET /api/review/account/me HTTP/1.1\r\n" + kAppHeaders + "\r\n";
    struct Case {
        const char *name;
        QByteArray request;
        QList<int> statuses;
    };
    const Case cases[] = {
        {"nothing sent", {}, {}},
        {"headers never finished", "GET /api/review/account/me HTTP/1.1\r\nHost: x\r\n", {408}},
        {"a body never finished", "POST /api/review/account/login HTTP/1.1\r\n" + kAppHeaders + "Content-Length: 100\r\n\r\n{", {408}},
        {"idle after a reply", me, {200}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const Exchange e = talk(server.port, k.request, 8000);
        EXPECT_TRUE(e.closed);
        EXPECT_EQ(e.statuses(), k.statuses) << e.reply.left(200).toStdString();
    }
    server.stop();

    // Three connections per client: a fourth from the same address has its request answered 503 while
    // another address is served.
    ASSERT_TRUE(server.start(data.path(), {u"--client-connections"_s, u"3"_s}));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(u"127.0.0.1"_s, server.port);
        ASSERT_TRUE(held.back()->waitForConnected(5000));
    }
    const Exchange turnedAway = talk(server.port, me);
    EXPECT_EQ(turnedAway.statuses(), QList<int>{503});
    EXPECT_TRUE(turnedAway.closed);
    EXPECT_EQ(talk(server.port, "GET /api/review/account/me HTTP/1.1\r\n" + kAppHeaders + "Connection: close\r\n\r\n", 5000, u"127.0.0.2"_s).statuses(),
              QList<int>{200});
    held.pop_back();
    QList<int> later;
    for (int i = 0; i < 50 && later != QList<int>{200}; ++i)
        later = talk(server.port, "GET /api/review/account/me HTTP/1.1\r\n" + kAppHeaders + "Connection: close\r\n\r\n").statuses();
    EXPECT_EQ(later, QList<int>{200});
}

// A login storm from one address past its 32 connections, from clients that write a request's
// head and its body apart: every one reads its answer, those over the cap a 503 that says the
// connection closes, and none meets a reset or a broken pipe.
TEST_F(ZelkServerAlone, EveryClientOverTheCapReadsItsRefusal)
{
    Server server;
    ASSERT_TRUE(server.start(data.path(), {u"--no-email-code"_s}));
    constexpr int kClients = 40;
    struct Outcome {
        QByteArray head;  // the reply's status line and headers
        int error = 0;    // errno of a send or receive that failed
    };
    std::vector<Outcome> outcomes(kClients);
    std::atomic<int> answered{0};
    auto client = [&](int i) {
        Outcome &o = outcomes[size_t(i)];
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto closing = qScopeGuard([&] { ::close(fd); });
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const timeval wait{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
            o.error = errno;
            ++answered;
            return;
        }
        const QByteArray body = "{\"email\":\"storm" + QByteArray::number(i) + "@x.org\",\"password\":\"not-the-password\"}";
        const QByteArray head = "POST /api/review/account/login HTTP/1.1\r\n" + kAppHeaders + "content-type: application/json\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\n\r\n";
        QByteArray got;
        if (::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL) < 0)
            o.error = errno;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!o.error && ::send(fd, body.constData(), size_t(body.size()), MSG_NOSIGNAL) < 0)
            o.error = errno;
        // The reply's head and its body by its length.
        while (!o.error) {
            const qsizetype end = got.indexOf("\r\n\r\n");
            if (end >= 0) {
                const auto length = QRegularExpression(u"\r\nContent-Length: (\\d+)"_s, QRegularExpression::CaseInsensitiveOption)
                                        .match(QString::fromLatin1(got.left(end + 2)));
                if (length.hasMatch() && got.size() >= end + 4 + length.captured(1).toLongLong()) {
                    o.head = got.left(end);
                    break;
                }
            }
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0)
                o.error = errno;
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        // A refused one is closed by the server after its answer, and then by the client.
        if (o.head.contains("\r\nConnection: close")) {
            char byte;
            if (::recv(fd, &byte, 1, 0) < 0)
                o.error = errno;
        }
        // The others stay open until all are answered, so that the cap is reached.
        ++answered;
        for (int k = 0; k < 3000 && answered.load() < kClients && !o.head.contains("\r\nConnection: close"); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back(client, i);
    for (std::thread &t : threads)
        t.join();
    int refused = 0;
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        const Outcome &o = outcomes[size_t(i)];
        EXPECT_EQ(o.error, 0) << strerror(o.error);
        const int status = o.head.mid(9, 3).toInt();
        EXPECT_TRUE(o.head.startsWith("HTTP/1.1 ") && (status == 401 || status == 503)) << o.head.toStdString();
        // Over the cap: refused with the connection; a full queue of password work keeps it.
        if (status == 503 && o.head.contains("\r\nConnection: close")) {
            ++refused;
            EXPECT_TRUE(o.head.contains("\r\nRetry-After: 1")) << o.head.toStdString();
        }
    }
    EXPECT_EQ(refused, kClients - 32);
}

TEST_F(ZelkServerAlone, StreamsUpdatePackagesFromDisk)
{
    const QString feed = data.path() + u"/feed"_s;
    ASSERT_TRUE(QDir().mkpath(feed));
    QFile package(feed + u"/ZELK-9.zip"_s);
    ASSERT_TRUE(package.open(QIODevice::WriteOnly));
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char(i * 7 + i / 4096);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(package.write(block), block.size());
    package.close();

    Server server;
    ASSERT_TRUE(server.start(data.path() + u"/data"_s, {u"--updates"_s, feed}));
    const qint64 before = server.residentKiB();
    // Eight downloads that read nothing yet.
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<QTcpSocket>());
        slow.back()->setReadBufferSize(64 * 1024);
        slow.back()->connectToHost(u"127.0.0.1"_s, server.port);
        ASSERT_TRUE(slow.back()->waitForConnected(5000));
        slow.back()->write("GET /zelk-app/ZELK-9.zip HTTP/1.1\r\nHost: x\r\n\r\n");
        slow.back()->waitForBytesWritten(1000);
    }
    Client c(server);
    EXPECT_EQ(c.call("GET", u"/account/me"_s).status, 200);
    const qint64 during = server.residentKiB();
    // A sanitizer build keeps freed memory aside and maps its own besides: its resident size is no
    // measure of the server's.
    if (sanitizedServer())
        std::cout << "[  SKIPPED ] the resident memory bound: a sanitizer build's memory is not the server's" << std::endl;
    else
        EXPECT_LT(during - before, 32 * 1024) << before << " KiB before, " << during << " KiB during";
    // One of them read to the end gets every byte.
    QTcpSocket &reader = *slow.front();
    reader.setReadBufferSize(0);
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && got.size() < 100 * 1024 * 1024 + 100 && reader.waitForReadyRead(5000))
        got += reader.readAll();
    const qsizetype head = got.indexOf("\r\n\r\n") + 4;
    ASSERT_GT(head, 4);
    EXPECT_TRUE(got.startsWith("HTTP/1.1 200")) << got.left(200).toStdString();
    EXPECT_TRUE(got.left(head).contains("Content-Length: 104857600"));
    ASSERT_EQ(got.size() - head, 100 * 1024 * 1024);
    EXPECT_EQ(QByteArrayView(got).sliced(head + 42 * block.size(), block.size()), QByteArrayView(block));
}

TEST_F(ZelkServerAlone, EndsCleanlyOnSignalsAndRefusesAFolderItCannotOwn)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Server server;
        ASSERT_TRUE(server.start(data.path(), {u"--no-email-code"_s}));
        Client c(server);
        ASSERT_EQ(c.call("POST", u"/account/register"_s,
                         QJsonObject{{u"name"_s, u"R"_s}, {u"email"_s, u"r%1@x.org"_s.arg(signal)}, {u"password"_s, u"12345678"_s}})
                      .status,
                  200);
        if (onPostgres()) {
            EXPECT_EQ(server.end(signal), 0);
            continue;
        }
        // A second server on the same folder says so and ends.
        ChildProcess second;
        ASSERT_TRUE(second.start(serverBin(), {u"--listen"_s, u"127.0.0.1:0"_s, u"--data"_s, data.path()}));
        ASSERT_TRUE(second.waitForFinished(10000));
        EXPECT_EQ(second.exitCode(), 1);
        EXPECT_TRUE(second.readAllStandardError().contains("another zelk-server is using the data folder"));
        EXPECT_TRUE(second.readAllStandardOutput().isEmpty());

        EXPECT_EQ(server.end(signal), 0);
        const QStringList left = QDir(data.path()).entryList(QDir::Files);
        EXPECT_TRUE(left.contains(u"zelk-server.sqlite"_s));
        EXPECT_FALSE(left.contains(u"zelk-server.sqlite-wal"_s)) << left.join(u' ').toStdString();
        EXPECT_FALSE(left.contains(u"zelk-server.sqlite-shm"_s)) << left.join(u' ').toStdString();
    }

    if (onPostgres())
        GTEST_SKIP() << "the folder's lock and its database files are SQLite's; processes share a PostgreSQL";
    // A folder the server cannot write is reported at start. Root writes anywhere, so a
    // read-only mount stands for it.
    const QString mountPoint = data.path() + u"/ro"_s;
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    if (executeChild(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=8m"_s, u"zelk-test"_s, mountPoint}) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const auto unmount = qScopeGuard([&] { executeChild(u"umount"_s, {mountPoint}); });
    {
        Server first;
        ASSERT_TRUE(first.start(mountPoint, {u"--no-email-code"_s}));
    }
    ASSERT_EQ(executeChild(u"mount"_s, {u"-o"_s, u"remount,ro"_s, mountPoint}), 0);
    ChildProcess readOnly;
    ASSERT_TRUE(readOnly.start(serverBin(), {u"--listen"_s, u"127.0.0.1:0"_s, u"--data"_s, mountPoint}));
    ASSERT_TRUE(readOnly.waitForFinished(10000));
    EXPECT_EQ(readOnly.exitCode(), 1);
    EXPECT_TRUE(readOnly.readAllStandardError().contains("is not writable")) ;
}

// SIGTERM as a restart sends it: the server takes no new connection from then on, closes a
// keep-alive connection that waits idle, answers what it has received (a slow request too) with
// Connection: close, and then exits with 0.
TEST_F(ZelkServerAlone, OnSigtermAnswersWhatItReceivedAndTakesNothingNew)
{
    Server server;
    ASSERT_TRUE(server.start(data.path(), {u"--test-controls"_s, u"--no-email-code"_s}));
    Client c(server);
    ASSERT_EQ(c.control("POST", u"/faults"_s, {{u"kind"_s, u"delay"_s}, {u"seconds"_s, 2}, {u"method"_s, u"POST"_s},
                                             {u"path"_s, u"/api/review/account/register"_s}}).status, 200);
    auto readUntil = [](QTcpSocket &socket, const std::function<bool(const QByteArray &)> &done) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (!done(got) && clock.elapsed() < 10000 && socket.state() == QAbstractSocket::ConnectedState)
            if (socket.waitForReadyRead(50))
                got += socket.readAll();
        return got + socket.readAll();
    };
    // A keep-alive connection that has had its answer and waits for the next request.
    QTcpSocket idle;
    idle.connectToHost(u"127.0.0.1"_s, server.port);
    ASSERT_TRUE(idle.waitForConnected(5000));
    idle.write("GET /api/review/account/me HTTP/1.1\r\n" + kAppHeaders + "\r\n");
    ASSERT_TRUE(readUntil(idle, [](const QByteArray &got) { return got.endsWith("}"); }).startsWith("HTTP/1.1 200 "));
    // A request the server has received and answers late.
    const QByteArray body = R"({"name":"S","email":"s@x.org","password":"password1"})";
    QTcpSocket slow;
    slow.connectToHost(u"127.0.0.1"_s, server.port);
    ASSERT_TRUE(slow.waitForConnected(5000));
    slow.write("POST /api/review/account/register HTTP/1.1\r\n" + kAppHeaders + "content-type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(waitFor([&] { return c.control("GET", u"/requests"_s).body.contains("/api/review/account/register"); }, 5000));

    ::kill(server.pid(), SIGTERM);
    // No new connection from now on.
    EXPECT_TRUE(waitFor([&] {
        QTcpSocket late;
        late.connectToHost(u"127.0.0.1"_s, server.port);
        return !late.waitForConnected(1000) && late.error() == QAbstractSocket::ConnectionRefusedError;
    }, 5000));
    // The idle connection is closed without a word, while the slow request still waits.
    const QByteArray idleGot = readUntil(idle, [](const QByteArray &) { return false; });
    EXPECT_TRUE(idleGot.isEmpty()) << idleGot.toStdString();
    EXPECT_EQ(idle.state(), QAbstractSocket::UnconnectedState);
    // The slow request is answered, and its connection closed after it.
    const QByteArray answer = readUntil(slow, [](const QByteArray &) { return false; });
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("\r\nConnection: close\r\n")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("\"email\":\"s@x.org\"")) << answer.toStdString();
    EXPECT_EQ(server.waitForEnd(), 0);

    // And stored: a server on the same data knows the account.
    Server again;
    ASSERT_TRUE(again.start(data.path(), {u"--no-email-code"_s}));
    EXPECT_EQ(Client(again).call("POST", u"/account/login"_s, QJsonObject{{u"email"_s, u"s@x.org"_s}, {u"password"_s, u"password1"_s}}).status,
              200);
}

// A server that cannot start says why in words an operator acts on, never a colon with nothing
// after it: the disk full, the database's lock held by another program, the port taken, the
// database server refusing or lacking the database.
TEST_F(ZelkServerAlone, EveryStartFailureSaysWhy)
{
    struct Case {
        const char *name;
        std::function<QString(QStringList &args)> arrange;  // a reason to skip, or empty
        const char *said;
    };
    const QString dir = data.path() + u"/d"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    bool mounted = false;
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            executeChild(u"umount"_s, {u"-l"_s, dir});
    });
    ChildProcess holder;
    const QString flag = data.path() + u"/hold"_s;
    const auto release = qScopeGuard([&] {
        QFile::remove(flag);
        holder.waitForFinished(10000);
    });
    QTcpServer taken;
    const Case sqlite[] = {
        {"the disk is full",
         [&](QStringList &) {
             if (executeChild(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=1m"_s, u"zelk-test"_s, dir}) != 0)
                 return u"cannot mount a tmpfs here (needs root), so no disk to fill"_s;
             mounted = true;
             QFile filler(dir + u"/filler"_s);
             if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                 return u"cannot fill the disk"_s;
             for (const qsizetype size : {64 * 1024, 1024, 1})
                 for (const QByteArray block(size, 'f'); filler.write(block) == size;) {
                 }
             return QString();
         },
         "the disk is full"},
        {"another program holds the database's lock",
         [&](QStringList &) {
             if (QStandardPaths::findExecutable(u"sqlite3"_s).isEmpty())
                 return u"no sqlite3 to hold the lock"_s;
             {
                 Server first;
                 if (!first.start(data.path(), {u"--no-email-code"_s}))
                     return u"no first server"_s;
             }
             QFile(flag).open(QIODevice::WriteOnly);
             const QString held = data.path() + u"/held"_s;
             const QString script = data.path() + u"/hold.sh"_s;
             QFile f(script);
             if (!f.open(QIODevice::WriteOnly) ||
                 f.write(u"touch '%1'; while [ -e '%2' ]; do sleep 0.05; done\n"_s.arg(held, flag).toUtf8()) < 0)
                 return u"cannot write the script"_s;
             f.close();
             if (!holder.start(u"sqlite3"_s, {data.path() + u"/zelk-server.sqlite"_s, u"BEGIN EXCLUSIVE;"_s, u".system sh "_s + script, u"COMMIT;"_s}) ||
                 !waitFor([&] { return QFile::exists(held); }, 10000))
                 return u"sqlite3 did not take the lock"_s;
             return QString();
         },
         "another program holds the database's lock"},
    };
    const Case anyStore[] = {
        {"the port is taken",
         [&](QStringList &args) {
             if (!taken.listen(QHostAddress::LocalHost, 0))
                 return u"no port to take"_s;
             args += {u"--listen"_s, u"127.0.0.1:%1"_s.arg(taken.serverPort())};
             return QString();
         },
         "is already in use"},
    };
    const Case postgresql[] = {
        {"the database server refuses the password",
         [&](QStringList &args) {
             QFile wrong(data.path() + u"/wrong"_s);
             wrong.open(QIODevice::WriteOnly);
             wrong.write("not the password\n");
             args += {u"--database"_s, postgres()->url(databaseOf(dir)), u"--database-password-file"_s, wrong.fileName()};
             return QString();
         },
         "the database server refused the user or its password"},
        {"the database does not exist",
         [&](QStringList &args) {
             args += {u"--database"_s, postgres()->url(u"zelk_none"_s)};
             return QString();
         },
         "there is no such database"},
        // Started with no PGPASSWORD (see below): one line, plain words first and libpq's after.
        {"no password is given",
         [&](QStringList &args) {
             args += {u"--database"_s, postgres()->url(databaseOf(dir))};
             return QString();
         },
         "the database server asks for a password and none was given (PGPASSWORD or --database-password-file) "
         "(connection to server at \"127.0.0.1\""},
    };
    QList<const Case *> cases;
    for (const Case &c : anyStore)
        cases.append(&c);
    for (const Case &c : onPostgres() ? std::span<const Case>(postgresql) : std::span<const Case>(sqlite))
        cases.append(&c);
    for (const Case *c : cases) {
        SCOPED_TRACE(c->name);
        QStringList args{u"--listen"_s, u"127.0.0.1:0"_s, u"--data"_s, c == &sqlite[1] ? data.path() : dir, u"--no-email-code"_s};
        const QString skip = c->arrange(args);
        if (!skip.isEmpty()) {
            std::cout << "[  SKIPPED ] " << c->name << ": " << skip.toStdString() << std::endl;
            continue;
        }
        ChildProcess p;
        {
            const QByteArray password = qgetenv("PGPASSWORD");
            const bool none = c == &postgresql[2];
            if (none)
                qunsetenv("PGPASSWORD");
            const auto restore = qScopeGuard([&] {
                if (none)
                    qputenv("PGPASSWORD", password);
            });
            ASSERT_TRUE(p.start(serverBin(), args));
        }
        ASSERT_TRUE(p.waitForFinished(30000));
        const QByteArray said = p.readAllStandardError();
        if (c == &postgresql[2]) {
            EXPECT_TRUE(said.contains("fe_sendauth: no password supplied") && said.trimmed().count('\n') == 0) << said.toStdString();
        }
        EXPECT_EQ(p.exitCode(), 1) << said.toStdString();
        EXPECT_TRUE(said.contains(c->said)) << said.toStdString();
        EXPECT_FALSE(said.trimmed().endsWith(':')) << said.toStdString();
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
        // A taken port is found before the data folder or the database is touched.
        if (c == &anyStore[0]) {
            EXPECT_FALSE(QFileInfo::exists(dir + u"/zelk-server.sqlite"_s));
        }
    }
}

TEST_F(ZelkServer, AnonymousFeedbackIsRatedPerClient)
{
    const QByteArray boundary = "zelkboundary", message = "Hello " + newId().toLatin1();
    const QByteArray image = "\x89PNG\r\n\x1a\n" + QByteArray(64, 'p');
    const QByteArray body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"message\"\r\n\r\n" + message + "\r\n--" + boundary +
                            "\r\nContent-Disposition: form-data; name=\"images\"; filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\n" +
                            image + "\r\n--" + boundary + "--\r\n";
    const QByteArray request = "POST /feedback?lang=en&app=zelk HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                               "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(talk(s_server->port, request).statuses(), QList<int>{200}) << i;
    const Exchange refused = talk(s_server->port, request);
    EXPECT_EQ(refused.statuses(), QList<int>{429});
    EXPECT_TRUE(refused.reply.contains("save it now. Please try again later."));
    // Another client is not held up by it.
    EXPECT_EQ(talk(s_server->port, request, 5000, u"127.0.0.3"_s).statuses(), QList<int>{200});

    // Each message accepted is stored with its query's items and its image, as the database's own tool reads it.
    const QString count = u"SELECT COUNT(*) FROM feedback f JOIN feedback_images i ON i.feedback_id = f.id"
                          " WHERE f.message = '%1' AND f.app = 'zelk' AND f.lang = 'en' AND i.type = 'image/png' AND LENGTH(i.data) = %2"_s
                              .arg(QString::fromLatin1(message))
                              .arg(image.size());
    if (onPostgres()) {
        EXPECT_TRUE(postgres()->execute(databaseOf(s_data->path()),
                                        u"DO $$BEGIN IF (%1) <> 11 THEN RAISE EXCEPTION 'not stored'; END IF; END$$"_s.arg(count)));
    } else if (!QStandardPaths::findExecutable(u"sqlite3"_s).isEmpty()) {
        ChildProcess sqlite;
        ASSERT_TRUE(sqlite.start(u"sqlite3"_s, {s_data->path() + u"/zelk-server.sqlite"_s, count}));
        ASSERT_TRUE(sqlite.waitForFinished(10000));
        EXPECT_EQ(sqlite.readAllStandardOutput().trimmed(), "11");
    }
}

TEST_F(ZelkServerAlone, OnlyTheNamedProxyMaySayWhoTheClientIs)
{
    // The proxies in one option or in several: each one named counts.
    const QStringList forms[] = {{u"--trust-proxy"_s, u"127.0.0.2,10.9.0.0/16"_s},
                                 {u"--trust-proxy"_s, u"127.0.0.2"_s, u"--trust-proxy"_s, u"10.9.0.0/16"_s}};
    for (const QStringList &form : forms) {
        SCOPED_TRACE(form.join(u' ').toStdString());
        QTemporaryDir dir;
        Server server;
        ASSERT_TRUE(server.start(dir.path(), form + QStringList{u"--client-connections"_s, u"3"_s}));
        // Connections held open from an address: the proxy's are not capped per client, anyone
        // else's are.
        auto holds = [&](const QString &from, int count) {
            std::vector<std::unique_ptr<QTcpSocket>> held;
            for (int i = 0; i < count; ++i) {
                held.push_back(std::make_unique<QTcpSocket>());
                held.back()->bind(QHostAddress(from));
                held.back()->connectToHost(u"127.0.0.1"_s, server.port);
                if (!held.back()->waitForConnected(5000))
                    return false;
            }
            // The last one asks: a capped one is answered 503.
            held.back()->write("GET /api/review/account/me HTTP/1.1\r\n" + kAppHeaders + "\r\n");
            QByteArray got;
            for (int i = 0; i < 100 && !got.contains("\r\n\r\n"); ++i)
                if (held.back()->waitForReadyRead(50))
                    got += held.back()->readAll();
            return !got.startsWith("HTTP/1.1 503 ");
        };
        int n = 0;
        auto codeFor = [&](const QString &peer, const QByteArray &forwarded) {
            const QByteArray body = "{\"email\":\"p" + QByteArray::number(++n) + "@x.org\"}";
            return talk(server.port, "POST /api/review/account/code HTTP/1.1\r\n" + kAppHeaders + "X-Forwarded-For: " + forwarded +
                                         "\r\ncontent-type: application/json\r\nConnection: close\r\nContent-Length: " +
                                         QByteArray::number(body.size()) + "\r\n\r\n" + body, 5000, peer)
                .statuses();
        };
        // Through the proxy the client is the header's last address; the first is the client's own
        // word, not counted.
        for (int i = 0; i < 30; ++i)
            ASSERT_EQ(codeFor(u"127.0.0.2"_s, "203.0.113.9, 10.0.0.1"), QList<int>{200}) << i;
        EXPECT_EQ(codeFor(u"127.0.0.2"_s, "203.0.113.9, 10.0.0.1"), QList<int>{429});
        EXPECT_EQ(codeFor(u"127.0.0.2"_s, "10.0.0.1, 10.0.0.2"), QList<int>{200});
        // A peer on this machine that is not the proxy is itself, whatever it says: naming a new
        // client each time does not get it past its own allowance.
        for (int i = 0; i < 30; ++i)
            ASSERT_EQ(codeFor(u"127.0.0.3"_s, "10.1.0." + QByteArray::number(i)), QList<int>{200}) << i;
        EXPECT_EQ(codeFor(u"127.0.0.3"_s, "10.1.0.99"), QList<int>{429});
        // And the clients it named are not charged for it.
        EXPECT_EQ(codeFor(u"127.0.0.2"_s, "10.1.0.1"), QList<int>{200});
        EXPECT_TRUE(holds(u"127.0.0.2"_s, 4));
        EXPECT_FALSE(holds(u"127.0.0.3"_s, 4));
    }

    // What --trust-proxy takes, and what it refuses at start with the form it wants.
    const struct {
        QStringList args;
        const char *said;
    } refused[] = {
        {{u"--trust-proxy"_s}, "--trust-proxy wants the proxy's addresses"},
        {{u"--trust-proxy"_s, u"--no-email-code"_s}, "--trust-proxy wants the proxy's addresses"},
        {{u"--trust-proxy"_s, u"localhost"_s}, "--trust-proxy wants addresses or networks"},
        {{u"--trust-proxy"_s, u"10.0.0.0/33"_s}, "--trust-proxy wants addresses or networks"},
        {{u"--trust-proxy"_s, u"127.0.0.1,"_s}, "--trust-proxy wants addresses or networks"},
    };
    for (const auto &[args, said] : refused) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        ChildProcess p;
        ASSERT_TRUE(p.start(serverBin(), QStringList{u"--listen"_s, u"127.0.0.1:0"_s, u"--data"_s, data.path() + u"/other"_s} + args));
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 2);
        EXPECT_TRUE(p.readAllStandardError().contains(said));
    }
    for (const QString &taken : {u"::1"_s, u"127.0.0.1,10.0.0.0/8"_s, u"fd00::/8, 192.168.1.7"_s}) {
        SCOPED_TRACE(taken.toStdString());
        Server other;
        EXPECT_TRUE(other.start(data.path() + u"/other"_s, {u"--trust-proxy"_s, taken}));
    }
}

// A free port of 127.0.0.1 for a process the test starts.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// A real nginx of the test's own on a free port of 127.0.0.1, plain http, with the given lines in
// its `http { }`; its folder holds its configuration, pid file, logs and temporary files,
// readable by the worker, which drops to another user when started as root.
class Nginx {
public:
    static QString program()
    {
        const QString found = QStandardPaths::findExecutable(u"nginx"_s);
        return found.isEmpty() ? QStandardPaths::findExecutable(u"nginx"_s, {u"/usr/sbin"_s, u"/usr/local/sbin"_s}) : found;
    }
    // The lines of `http { }`; "LISTEN" in them stands for nginx's own port.
    bool start(const QByteArray &http)
    {
        port = freePort();
        if (port == 0 || !QFile::setPermissions(m_prefix.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                                     QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                                     QFileDevice::ExeGroup))
            return false;
        const QByteArray prefix = m_prefix.path().toUtf8();
        QByteArray conf = "daemon off;\nmaster_process on;\nworker_processes 1;\npid " + prefix + "/nginx.pid;\nerror_log " + prefix +
                          "/error.log;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n";
        for (const char *temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += "  " + QByteArray(temp) + "_temp_path " + prefix + "/" + temp + ";\n";
        conf += QByteArray(http).replace("LISTEN", QByteArray::number(port)) + "}\n";
        QFile confFile(m_prefix.path() + u"/nginx.conf"_s);
        if (!confFile.open(QIODevice::WriteOnly) || confFile.write(conf) != conf.size())
            return false;
        confFile.close();
        m_proc.setStdout(ChildProcess::Output::discard);
        if (!m_proc.start(program(), {u"-p"_s, m_prefix.path(), u"-c"_s, confFile.fileName(), u"-e"_s, m_prefix.path() + u"/error.log"_s}))
            return false;
        for (int i = 0; i < 200 && m_proc.running(); ++i) {
            QTcpSocket probe;
            probe.connectToHost(u"127.0.0.1"_s, port);
            if (probe.waitForConnected(50))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    std::string errorLog() const
    {
        QFile f(m_prefix.path() + u"/error.log"_s);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    // Quit, not kill: a killed master leaves its worker behind.
    ~Nginx()
    {
        if (m_proc.running()) {
            ::kill(m_proc.pid(), SIGQUIT);
            if (!m_proc.waitForFinished(10000))
                ::kill(m_proc.pid(), SIGTERM);
            m_proc.waitForFinished(5000);
        }
    }
    quint16 port = 0;

private:
    QTemporaryDir m_prefix;
    ChildProcess m_proc;
};

// The team recipe of the README: zelk-server with its options there, behind a real nginx (this
// test's own, on loopback, plain http) with the README's `location`.
class BehindNginx : public ZelkServerAlone {
protected:
    // The lines of the README's nginx `location / { … }`, and the options of its team server.
    static bool readRecipe(QByteArrayList &location, QStringList &options)
    {
        QFile readme(QStringLiteral(ZELK_SOURCE_DIR "/README.md"));
        if (!readme.open(QIODevice::ReadOnly))
            return false;
        const QByteArrayList lines = readme.readAll().split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (options.isEmpty() && line.startsWith("zelk-server --listen 127.0.0.1:8080 --data /var/lib/zelk-server")) {
                QByteArray rest = line.mid(qsizetype(strlen("zelk-server --listen 127.0.0.1:8080 --data /var/lib/zelk-server")));
                rest = rest.left(rest.indexOf('[') < 0 ? rest.size() : rest.indexOf('['));
                for (const QByteArray &o : rest.simplified().split(' '))
                    if (!o.isEmpty())
                        options.append(QString::fromLatin1(o));
                options.append(u"--keep"_s);  // a marker: the line was found
            }
            if (location.isEmpty() && line == "location / {") {
                for (qsizetype j = i; j < lines.size(); ++j) {
                    location.append(lines[j]);
                    if (lines[j].trimmed() == "}")
                        break;
                }
            }
        }
        const bool found = options.removeAll(u"--keep"_s) > 0;
        return found && location.size() > 2 && location.last().trimmed() == "}";
    }
    // The README's recipe for several processes: its `upstream zelk { … }` and the `location / { … }`
    // after it.
    static bool readPoolRecipe(QByteArrayList &upstream, QByteArrayList &location)
    {
        QFile readme(QStringLiteral(ZELK_SOURCE_DIR "/README.md"));
        if (!readme.open(QIODevice::ReadOnly))
            return false;
        const QByteArrayList lines = readme.readAll().split('\n');
        auto block = [&](qsizetype from, QByteArrayList &into) {
            for (qsizetype j = from; j < lines.size(); ++j) {
                into.append(lines[j]);
                if (lines[j].trimmed() == "}")
                    return j;
            }
            return lines.size();
        };
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (upstream.isEmpty() && lines[i].trimmed() == "upstream zelk {")
                i = block(i, upstream);
            else if (!upstream.isEmpty() && lines[i].trimmed() == "location / {") {
                block(i, location);
                break;
            }
        }
        return upstream.size() > 2 && location.size() > 2;
    }
};

TEST_F(BehindNginx, TwoUsersAreThrottledApart)
{
    if (Nginx::program().isEmpty())
        GTEST_SKIP() << "nginx is not installed (Debian: nginx-light)";
    QByteArrayList location;
    QStringList options;
    ASSERT_TRUE(readRecipe(location, options)) << "the README has no nginx location or team server line";

    Server server;
    ASSERT_TRUE(server.start(data.path() + u"/data"_s, options + QStringList{u"--test-controls"_s}));
    Client direct(server);
    ASSERT_EQ(direct.control("POST", u"/seed"_s, {{u"users"_s, QJsonArray{
        QJsonObject{{u"email"_s, u"a@x.org"_s}, {u"name"_s, u"A"_s}, {u"password"_s, u"password1"_s}},
        QJsonObject{{u"email"_s, u"b@x.org"_s}, {u"name"_s, u"B"_s}, {u"password"_s, u"password1"_s}}}}}).status, 200);

    QByteArray http = "  server {\n    listen 127.0.0.1:LISTEN;\n";
    for (const QByteArray &line : location)
        http += "    " + QByteArray(line).replace("127.0.0.1:8080", "127.0.0.1:" + QByteArray::number(server.port)) + "\n";
    http += "  }\n";
    Nginx proxy;
    ASSERT_TRUE(proxy.start(http)) << "nginx did not start: " << proxy.errorLog();
    const quint16 port = proxy.port;
    auto errorLog = [&] { return proxy.errorLog(); };

    // Each user from an address of their own, through nginx.
    auto login = [&](const QString &from, const QByteArray &email, const QByteArray &password, const QByteArray &more = {}) {
        const QByteArray body = "{\"email\":\"" + email + "\",\"password\":\"" + password + "\"}";
        return talk(port, "POST /api/review/account/login HTTP/1.1\r\n" + kAppHeaders + more + "content-type: application/json\r\n"
                          "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body, 10000, from)
            .statuses();
    };
    auto code = [&](const QString &from, int n) {
        const QByteArray body = "{\"email\":\"new" + QByteArray::number(n) + "@x.org\"}";
        return talk(port, "POST /api/review/account/code HTTP/1.1\r\n" + kAppHeaders + "content-type: application/json\r\n"
                          "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body, 10000, from)
            .statuses();
    };
    const QString userA = u"127.0.0.2"_s, userB = u"127.0.0.3"_s;
    ASSERT_EQ(login(userA, "a@x.org", "password1"), QList<int>{200}) << errorLog();
    // A guesses across addresses until A, as a client, is locked out.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(login(userA, "someone" + QByteArray::number(i) + "@x.org", "guess"), QList<int>{401}) << i;
    EXPECT_EQ(login(userA, "a@x.org", "password1"), QList<int>{401});
    // A's own word on who it is changes nothing: nginx adds the address it sees last.
    EXPECT_EQ(login(userA, "a@x.org", "password1", "X-Forwarded-For: 198.51.100.7\r\n"), QList<int>{401});
    // B, behind the same proxy, is not.
    EXPECT_EQ(login(userB, "b@x.org", "password1"), QList<int>{200});

    // Sign-up codes: A's allowance is A's alone.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(code(userA, i), QList<int>{200}) << i;
    EXPECT_EQ(code(userA, 30), QList<int>{429});
    EXPECT_EQ(code(userB, 31), QList<int>{200});
}

// The README's recipe for several processes: two on one PostgreSQL behind a real nginx, app
// clients calling all the while (sign-ins, uploads, lists), and each process stopped with
// SIGTERM and started again in turn, as an upgrade does. No call fails and no upload is lost.
TEST_F(BehindNginx, ARollingRestartLosesNoCall)
{
    if (!onPostgres())
        GTEST_SKIP() << "two processes share one database: the PostgreSQL run of this suite has them";
    if (Nginx::program().isEmpty())
        GTEST_SKIP() << "nginx is not installed (Debian: nginx-light)";
    QByteArrayList upstream, location;
    ASSERT_TRUE(readPoolRecipe(upstream, location)) << "the README has no nginx upstream for several processes";

    const quint16 ports[2] = {freePort(), freePort()};
    Server servers[2];
    auto startServer = [&](int i) {
        return servers[i].start(data.path(), {u"--no-email-code"_s, u"--trust-proxy"_s, u"127.0.0.1"_s, u"--listen"_s,
                                              u"127.0.0.1:%1"_s.arg(ports[i])});
    };
    ASSERT_TRUE(startServer(0) && startServer(1));
    QByteArray http;
    for (const QByteArray &line : upstream)
        http += "  " + QByteArray(line).replace("127.0.0.1:8081", "127.0.0.1:" + QByteArray::number(ports[0]))
                           .replace("127.0.0.1:8082", "127.0.0.1:" + QByteArray::number(ports[1])) + "\n";
    http += "  server {\n    listen 127.0.0.1:LISTEN;\n";
    for (const QByteArray &line : location)
        http += "    " + line + "\n";
    http += "  }\n";
    Nginx proxy;
    ASSERT_TRUE(proxy.start(http)) << "nginx did not start: " << proxy.errorLog();

    // One app client per thread, each request on a connection of its own to nginx.
    struct Tally {
        std::atomic<int> calls{0};
        QStringList failures;
        QStringList stored;  // ids of the summaries it was told are stored
    };
    constexpr int kClients = 6;
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<Tally> tallies(kClients);
    auto client = [&](int n) {
        Tally &t = tallies[n];
        QByteArray cookie;
        const QByteArray email = "c" + QByteArray::number(n) + "@x.org", password = "password" + QByteArray::number(n);
        auto call = [&](const QByteArray &method, const QByteArray &path, const QByteArray &body = {}) {
            QByteArray request = method + " /api/review" + path + " HTTP/1.1\r\n" + kAppHeaders + "Connection: close\r\n";
            if (!cookie.isEmpty())
                request += "Cookie: " + cookie + "\r\n";
            if (!body.isEmpty())
                request += "content-type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
            // The server's own "busy" answer (its bounded password work, full on a small machine
            // while one process serves everyone) refused the call before doing anything: asked
            // again, as the app does. A 502, a cut connection or nginx's own 503 is a lost call.
            Exchange e = talk(proxy.port, request + "\r\n" + body, 15000);
            for (int again = 1; again <= 10 && e.statuses() == QList<int>{503} && e.reply.contains("Content-Type: application/json"); ++again) {
                QThread::msleep(100 * again);
                e = talk(proxy.port, request + "\r\n" + body, 15000);
            }
            const QList<int> statuses = e.statuses();
            ++t.calls;
            if (statuses != QList<int>{200})
                t.failures.append(QString::fromLatin1(method + ' ' + path + " -> " + e.reply.left(300)));
            const auto set = QRegularExpression(u"\r\nSet-Cookie: (zelk_session=[^;]+)"_s, QRegularExpression::CaseInsensitiveOption)
                                 .match(QString::fromLatin1(e.reply));
            if (set.hasMatch())
                cookie = set.captured(1).toLatin1();
            return e.reply.mid(e.reply.indexOf("\r\n\r\n") + 4);
        };
        call("POST", "/account/register", "{\"name\":\"C\",\"email\":\"" + email + "\",\"password\":\"" + password + "\"}");
        ++ready;
        for (int i = 0; !stop; ++i) {
            switch (i % 4) {
            case 0:
                call("POST", "/account/login", "{\"email\":\"" + email + "\",\"password\":\"" + password + "\"}");
                break;
            case 1: {
                const QString id = newId();
                const QByteArray body = QJsonDocument(QJsonObject{{u"records"_s, QJsonArray{summary(id, u"R%1"_s.arg(i))}}}).toJson(QJsonDocument::Compact);
                if (QJsonDocument::fromJson(call("PUT", "/zelk/offloads", body)).object().value(u"saved").toInt() == 1)
                    t.stored.append(id);
                break;
            }
            case 2: call("GET", "/zelk/offloads"); break;
            default: call("GET", "/account/me"); break;
            }
        }
        // Every upload it was told is stored is in its list.
        const QJsonArray records = QJsonDocument::fromJson(call("GET", "/zelk/offloads")).object().value(u"records").toArray();
        QSet<QString> listed;
        for (const QJsonValue &r : records)
            listed.insert(r[u"id"].toString());
        for (const QString &id : t.stored)
            if (!listed.contains(id))
                t.failures.append(u"lost upload "_s + id);
    };
    std::vector<std::thread> threads;
    for (int n = 0; n < kClients; ++n)
        threads.emplace_back(client, n);
    const auto join = qScopeGuard([&] {
        stop = true;
        for (std::thread &t : threads)
            t.join();
    });
    auto callsNow = [&] {
        int calls = 0;
        for (const Tally &t : tallies)
            calls += t.calls;
        return calls;
    };
    ASSERT_TRUE(waitFor([&] { return ready == kClients; }, 60000));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Calls in flight at the signal: sign-ins take a while on the password.
        const int before = callsNow();
        ASSERT_TRUE(waitFor([&] { return callsNow() > before + 20; }, 60000));
        EXPECT_EQ(servers[i].end(SIGTERM), 0);
        ASSERT_TRUE(startServer(i)) << servers[i].startFailure.toStdString();
    }
    const int before = callsNow();
    ASSERT_TRUE(waitFor([&] { return callsNow() > before + 20; }, 60000));
    stop = true;
    for (std::thread &t : threads)
        t.join();
    threads.clear();
    for (int n = 0; n < kClients; ++n) {
        EXPECT_TRUE(tallies[n].failures.isEmpty()) << n << ": " << tallies[n].failures.join(u"\n"_s).toStdString() << "\n" << proxy.errorLog();
        EXPECT_GT(tallies[n].stored.size(), 0) << n;
    }
}

TEST_F(ZelkServerAlone, BodiesShareOneMemoryBudget)
{
    Server server;
    ASSERT_TRUE(server.start(data.path(), {u"--body-memory"_s, u"1"_s}));
    const QByteArray put = "PUT /api/review/zelk/offloads HTTP/1.1\r\n" + kAppHeaders + "content-type: application/json\r\nContent-Length: 700000\r\n\r\n{";
    // One body of 700 kB on its way takes most of the megabyte: a second waits for none.
    QTcpSocket first;
    first.connectToHost(u"127.0.0.1"_s, server.port);
    ASSERT_TRUE(first.waitForConnected(5000));
    first.write(put);
    ASSERT_TRUE(first.waitForBytesWritten(5000));
    QList<int> second;
    for (int i = 0; i < 50 && second != QList<int>{503}; ++i)
        second = talk(server.port, put).statuses();
    EXPECT_EQ(second, QList<int>{503});
    // Once the first has gone, its share is free again.
    first.abort();
    QList<int> later;
    for (int i = 0; i < 50 && later != QList<int>{401}; ++i)
        later = talk(server.port, QByteArray(put).replace("\r\n\r\n", "\r\nConnection: close\r\n\r\n") + QByteArray(699999, ' ')).statuses();
    EXPECT_EQ(later, QList<int>{401});
}

// 600 sign-ins at once to accounts that do not exist, each on a connection of its own, all sent.
std::vector<std::unique_ptr<QTcpSocket>> floodSignIns(quint16 port)
{
    std::vector<std::unique_ptr<QTcpSocket>> logins;
    for (int i = 0; i < 600; ++i) {
        const QByteArray body = "{\"email\":\"x" + QByteArray::number(i) + "@x.org\",\"password\":\"password1\"}";
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(u"127.0.0.1"_s, port);
        socket->write("POST /api/review/account/login HTTP/1.1\r\n" + kAppHeaders + "content-type: application/json\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        logins.push_back(std::move(socket));
    }
    for (auto &socket : logins)
        socket->waitForBytesWritten(5000);
    return logins;
}

// A reply's status line and headers as they come on `socket`, each part waited for up to `waitMs`;
// what came when the wait ran out.
QByteArray replyHead(QTcpSocket &socket, int waitMs)
{
    QByteArray got;
    while (!got.contains("\r\n\r\n") && socket.waitForReadyRead(waitMs))
        got += socket.readAll();
    return got;
}

// A flood of 600 sign-ins, each answered 401 (no such account) or 503: a machine quick enough
// to take them all within the wait the password queue allows refuses none; a slower one tells
// the excess to come back.
void expectFloodBounded(const QMap<int, int> &answers, qint64 elapsedMs)
{
    EXPECT_GT(answers.value(401), 0);
    EXPECT_EQ(answers.value(401) + answers.value(503), 600);
    if (answers.value(503) == 0) {
        EXPECT_LT(elapsedMs, 5000) << "none was told to come back, yet the flood took " << elapsedMs << " ms";
    }
}

TEST_F(ZelkServerAlone, PasswordWorkIsQueuedWithinBoundsAndOthersAreServedMeanwhile)
{
    Server server;
    ASSERT_TRUE(server.start(data.path(), {u"--client-connections"_s, u"700"_s}));
    // Far more logins at once than the password queue holds: the excess is told to come back.
    QElapsedTimer flood;
    flood.start();
    const std::vector<std::unique_ptr<QTcpSocket>> logins = floodSignIns(server.port);
    EXPECT_EQ(talk(server.port, "GET /api/review/account/me HTTP/1.1\r\n" + kAppHeaders + "Connection: close\r\n\r\n").statuses(), QList<int>{200});
    QMap<int, int> answers;
    // Each admitted one is answered; on a machine that other work keeps busy, password threads
    // (which give way to it) may take well past their estimate.
    for (const auto &socket : logins)
        ++answers[replyHead(*socket, 60000).mid(9, 3).toInt()];
    expectFloodBounded(answers, flood.elapsed());
}

// On a machine whose password threads other work holds up (or a sanitizer build), a password's
// work outlasts the bound on a call's waits for the database: a sign-up and a sign-in are answered
// all the same, never told the database is away while it is there.
TEST_F(ZelkServerAlone, APasswordSlowerThanTheDatabaseBoundIsNeverTheDatabaseAway)
{
    Server server;
    ASSERT_TRUE(server.start(data.path(), {u"--test-controls"_s, u"--no-email-code"_s})) << server.startFailure.toStdString();
    // Longer than the 4.5 s a call may wait for the database in all.
    ASSERT_EQ(Client(server).control("POST", u"/password-work"_s, QJsonObject{{u"ms"_s, 5000}}).status, 200);
    Client app(server);
    const Answer signedUp = app.call("POST", u"/account/register"_s,
                                     QJsonObject{{u"name"_s, u"P"_s}, {u"email"_s, u"p@x.org"_s}, {u"password"_s, u"password1"_s}});
    EXPECT_EQ(signedUp.status, 200) << signedUp.body.toStdString();
    const Answer signedIn = app.call("POST", u"/account/login"_s, QJsonObject{{u"email"_s, u"p@x.org"_s}, {u"password"_s, u"password1"_s}});
    EXPECT_EQ(signedIn.status, 200) << signedIn.body.toStdString();
}

// The last two cores this test may run on, as taskset names them ("6,7"); empty with fewer.
QString lastTwoCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return {};
    QStringList cores;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && cores.size() < 2; --cpu)
        if (CPU_ISSET(cpu, &set))
            cores.prepend(QString::number(cpu));
    return cores.size() == 2 ? cores.join(u',') : QString();
}

// A team signing in at once on a small machine (two cores, as a team's box or a CI runner often
// has): six and then twelve sign-ins at once are all answered, none told the server is busy; a
// flood of them is still told to come back, each refusal saying when.
// A machine busy when the server measured its password work (at its start or later) makes the
// queue's bound refuse all but what a free thread takes: a sign-up or sign-in with a thread free
// is answered, and so are the next ones, however slow the last measure was.
TEST_F(ZelkServerAlone, ASignInWithAPasswordThreadFreeIsNeverToldTheServerIsBusy)
{
    Server server;
    ASSERT_TRUE(server.start(data.path(), {u"--test-controls"_s, u"--no-email-code"_s}));
    ASSERT_EQ(Client(server).control("POST", u"/password-cost"_s, QJsonObject{{u"ms"_s, 10000}}).status, 200);
    Client app(server);
    const Answer signedUp = Client::wait(app.send("POST", u"/account/register"_s,
        QJsonDocument(QJsonObject{{u"email"_s, u"busy@x.org"_s}, {u"name"_s, u"B"_s}, {u"password"_s, u"password1"_s}}).toJson()));
    EXPECT_EQ(signedUp.status, 200) << signedUp.body.toStdString();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Answer a = Client::wait(app.send("POST", u"/account/login"_s,
            QJsonDocument(QJsonObject{{u"email"_s, u"busy@x.org"_s}, {u"password"_s, u"password1"_s}}).toJson()));
        EXPECT_EQ(a.status, 200) << a.body.toStdString();
    }
}

// The two cores a team test pins the server to, or empty with why it cannot run here. A sanitizer
// build does its password work several times slower: the bound a team meets on two cores is the
// ordinary build's.
QString teamCores(std::string *why)
{
    if (sanitizedServer()) {
        *why = "a sanitizer build's password work is several times the ordinary build's, whose bound this is";
        return {};
    }
    const QString cores = lastTwoCores();
    if (cores.isEmpty() || QStandardPaths::findExecutable(u"taskset"_s).isEmpty())
        *why = "needs taskset and two cores to pin the server to";
    return why->empty() ? cores : QString();
}

// Twelve accounts, t0@x.org to t11@x.org, each with the password "password1".
int seedTeam(const Server &server)
{
    QJsonArray users;
    for (int i = 0; i < 12; ++i)
        users.append(QJsonObject{{u"email"_s, u"t%1@x.org"_s.arg(i)}, {u"name"_s, u"T"_s}, {u"password"_s, u"password1"_s}});
    return Client(server).control("POST", u"/seed"_s, QJsonObject{{u"users"_s, users}}).status;
}

TEST_F(ZelkServerAlone, ATeamSigningInAtOnceOnTwoCoresIsAnswered)
{
    std::string why;
    const QString cores = teamCores(&why);
    if (cores.isEmpty())
        GTEST_SKIP() << why;
    Server server;
    server.wrapper = {u"taskset"_s, u"-c"_s, cores};
    ASSERT_TRUE(server.start(data.path(), {u"--test-controls"_s, u"--client-connections"_s, u"700"_s})) << server.startFailure.toStdString();
    // The system's word that it has those two cores and no other.
    QFile status(u"/proc/%1/status"_s.arg(server.pid()));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QString allowed = QRegularExpression(u"Cpus_allowed_list:\\s*(\\S+)"_s).match(QString::fromLatin1(status.readAll())).captured(1);
    EXPECT_TRUE(allowed == cores || allowed == cores.section(u',', 0, 0) + u'-' + cores.section(u',', 1, 1)) << allowed.toStdString();

    ASSERT_EQ(seedTeam(server), 200);
    for (const int team : {6, 12}) {
        SCOPED_TRACE(team);
        std::vector<std::unique_ptr<Client>> apps;
        QList<QNetworkReply *> replies;
        for (int i = 0; i < team; ++i) {
            apps.push_back(std::make_unique<Client>(server));
            replies.append(apps.back()->send("POST", u"/account/login"_s,
                                             QJsonDocument(QJsonObject{{u"email"_s, u"t%1@x.org"_s.arg(i)}, {u"password"_s, u"password1"_s}}).toJson()));
        }
        QElapsedTimer clock;
        clock.start();
        int answered = 0;
        for (QNetworkReply *reply : replies) {
            const Answer a = Client::wait(reply);
            EXPECT_EQ(a.status, 200) << a.body.toStdString();
            answered += a.status == 200 ? 1 : 0;
        }
        std::cout << "[ MEASURED ] " << team << " sign-ins at once on cores " << cores.toStdString() << ": "
                  << (answered == team ? "all"_ba : QByteArray::number(answered) + " of " + QByteArray::number(team)).constData()
                  << " answered in " << clock.elapsed() << " ms" << std::endl;
    }

    // A flood: the excess is told to come back, and when.
    QElapsedTimer flood;
    flood.start();
    const std::vector<std::unique_ptr<QTcpSocket>> logins = floodSignIns(server.port);
    QMap<int, int> answers;
    // As in the flood above: password threads give way to other work, so an admitted one may take
    // well past its estimate on a machine that other tests keep busy.
    for (const auto &socket : logins) {
        const QByteArray got = replyHead(*socket, 60000);
        const int code = got.mid(9, 3).toInt();
        ++answers[code];
        if (code == 503) {
            EXPECT_TRUE(got.contains("\r\nRetry-After: 1\r\n")) << got.toStdString();
        }
    }
    expectFloodBounded(answers, flood.elapsed());
}

// Sign-ins at once from `team` apps of the seeded accounts t0@x.org…; how many were answered 200.
int signInAtOnce(const Server &server, int team)
{
    std::vector<std::unique_ptr<Client>> apps;
    QList<QNetworkReply *> replies;
    for (int i = 0; i < team; ++i) {
        apps.push_back(std::make_unique<Client>(server));
        replies.append(apps.back()->send("POST", u"/account/login"_s,
                                         QJsonDocument(QJsonObject{{u"email"_s, u"t%1@x.org"_s.arg(i)}, {u"password"_s, u"password1"_s}}).toJson()));
    }
    int answered = 0;
    for (QNetworkReply *reply : replies)
        answered += Client::wait(reply).status == 200 ? 1 : 0;
    return answered;
}

// Programs that kept the server's two cores busy have ended and the machine has idled 20 s (the
// server's clock moved on): a team signing in at once is answered as on a machine never busy.
TEST_F(ZelkServerAlone, ATeamOnIdleCoresIsAnsweredAfterABusySpell)
{
    std::string why;
    const QString cores = teamCores(&why);
    if (cores.isEmpty())
        GTEST_SKIP() << why;
    Server server;
    server.wrapper = {u"taskset"_s, u"-c"_s, cores};
    ASSERT_TRUE(server.start(data.path(), {u"--test-controls"_s})) << server.startFailure.toStdString();
    ASSERT_EQ(seedTeam(server), 200);
    // The machine's own cost, measured as a team signs in (the team test holds it to its bound).
    signInAtOnce(server, 12);
    {
        // The spell: busy loops on the server's cores, six each, while two teams of six sign in.
        std::vector<std::unique_ptr<ChildProcess>> hogs;
        for (int i = 0; i < 12; ++i) {
            hogs.push_back(std::make_unique<ChildProcess>());
            ASSERT_TRUE(hogs.back()->start(u"taskset"_s, {u"-c"_s, cores, u"sh"_s, u"-c"_s, u"while :; do :; done"_s}));
        }
        for (int burst = 0; burst < 2; ++burst)
            signInAtOnce(server, 6);
    }
    ASSERT_EQ(Client(server).control("POST", u"/clock"_s, QJsonObject{{u"advanceMs"_s, 20000}}).status, 200);
    EXPECT_EQ(signInAtOnce(server, 12), 12) << "after the spell and 20 s idle";
}

// Past a client's cap and past the connections read before they are refused: a client that sends
// its whole request and only then reads gets its 503, never a reset. The requests are all there
// before the server takes a connection (it is stopped meanwhile), as a flood meets a busy server.
TEST_F(ZelkServerAlone, AFloodOverTheCapReadsItsRefusalsWhenItSendsBeforeReading)
{
    Server server;
    ASSERT_TRUE(server.start(data.path(), {u"--client-connections"_s, u"4"_s}));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(u"127.0.0.1"_s, server.port);
        ASSERT_TRUE(held.back()->waitForConnected(5000));
    }
    ASSERT_TRUE(waitFor([&] {
        return talk(server.port, "GET /api/review/account/me HTTP/1.1\r\n" + kAppHeaders + "\r\n", 2000).statuses() == QList<int>{503};
    }, 10000));
    const QByteArray body = R"({"email":"flood@x.org","password":"password1"})";
    const QByteArray request = "POST /api/review/account/login HTTP/1.1\r\n" + kAppHeaders + "content-type: application/json\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // Within the listening backlog (50), past the 32 connections read before they are refused.
    constexpr int kClients = 48;
    std::vector<int> fds;
    const auto closing = qScopeGuard([&] {
        for (const int fd : fds)
            ::close(fd);
    });
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    {
        const auto resume = qScopeGuard([&] { ::kill(server.pid(), SIGCONT); });
        for (int i = 0; i < kClients; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            fds.push_back(fd);
            sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_port = htons(server.port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const timeval wait{20, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0) << strerror(errno);
            ASSERT_EQ(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL), request.size()) << strerror(errno);
        }
    }
    // Each read to the server's close.
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        QByteArray got;
        int error = 0;
        char buffer[4096];
        for (ssize_t n = 1; n > 0;) {
            n = ::recv(fds[size_t(i)], buffer, sizeof buffer, 0);
            if (n < 0)
                error = errno;
            else
                got.append(buffer, n);
        }
        EXPECT_EQ(error, 0) << strerror(error) << " after " << got.toStdString();
        EXPECT_TRUE(got.startsWith("HTTP/1.1 503 ")) << got.toStdString();
        EXPECT_TRUE(got.contains("\r\nRetry-After: 1\r\n")) << got.toStdString();
    }
}

// SIGTERM once every request is answered: the server ends within a second, on a database server
// that has gone silent too (its connections are closed without waiting for it).
TEST_F(ZelkServerAlone, OnSigtermWithEveryRequestAnsweredItEndsWithinASecond)
{
    std::unique_ptr<HoldingRelay> relay;
    QStringList options{u"--no-email-code"_s};
    if (onPostgres()) {
        const QString database = databaseOf(data.path());
        ASSERT_TRUE(postgres()->ensureDatabase(database));
        relay = std::make_unique<HoldingRelay>(quint16(postgres()->port()));
        ASSERT_NE(relay->port(), 0);
        options += {u"--database"_s, u"postgresql://zelk@127.0.0.1:%1/%2"_s.arg(relay->port()).arg(database)};
    }
    Server server;
    ASSERT_TRUE(server.start(data.path(), options));
    // Reads and writes, so that the database threads hold their connections. Each is asked again
    // while it is told to come back (a slow build on a busy machine may miss a call's bound).
    Client app(server);
    int signUps = 0;
    ASSERT_TRUE(waitFor([&] {
        return app.call("POST", u"/account/register"_s,
                        QJsonObject{{u"name"_s, u"R"_s}, {u"email"_s, u"r%1@x.org"_s.arg(++signUps)}, {u"password"_s, u"12345678"_s}})
                   .status == 200;
    }, 30000));
    for (int i = 0; i < 4; ++i) {
        const QJsonObject records{{u"records"_s, QJsonArray{summary(newId(), u"A001"_s)}}};
        ASSERT_TRUE(waitFor([&] { return app.call("PUT", u"/zelk/offloads"_s, records).status == 200; }, 30000));
        ASSERT_TRUE(waitFor([&] { return app.call("GET", u"/zelk/offloads"_s).status == 200; }, 30000));
    }
    if (relay)
        relay->hold(60000);
    QElapsedTimer clock;
    clock.start();
    ::kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.waitForEnd(), 0);
    EXPECT_LT(clock.elapsed(), 1000) << "ended " << clock.elapsed() << " ms after SIGTERM";
}

// Far past a client's connections: every connection over the cap, however many at once, reads a
// 503 that says when to come back and that the connection closes.
TEST_F(ZelkServerAlone, EveryConnectionOverTheCapIsToldWhenToComeBack)
{
    Server server;
    ASSERT_TRUE(server.start(data.path(), {u"--client-connections"_s, u"4"_s}));
    auto open = [&] {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(u"127.0.0.1"_s, server.port);
        EXPECT_TRUE(socket->waitForConnected(5000));
        return socket;
    };
    // The client's four, held open and idle.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(open());
    const QByteArray request = "GET /api/review/account/me HTTP/1.1\r\n" + kAppHeaders + "\r\n";
    // Taken by the server: a fifth is refused.
    ASSERT_TRUE(waitFor([&] { return talk(server.port, request, 2000).statuses() == QList<int>{503}; }, 10000));
    // 200 more at once, all open before any asks.
    std::vector<std::unique_ptr<QTcpSocket>> over;
    for (int i = 0; i < 200; ++i)
        over.push_back(open());
    for (auto &socket : over)
        socket->write(request);
    int told = 0;
    for (size_t i = 0; i < over.size(); ++i) {
        SCOPED_TRACE(i);
        QTcpSocket &socket = *over[i];
        QByteArray got = socket.readAll();
        QElapsedTimer clock;
        clock.start();
        while (!got.contains("\r\n\r\n") && clock.elapsed() < 10000 && (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable()))
            if (socket.waitForReadyRead(100) || socket.bytesAvailable())
                got += socket.readAll();
        const QByteArray head = got.left(got.indexOf("\r\n\r\n") + 2);
        EXPECT_TRUE(head.startsWith("HTTP/1.1 503 ")) << got.toStdString();
        EXPECT_TRUE(head.contains("\r\nRetry-After: 1\r\n")) << head.toStdString();
        EXPECT_TRUE(head.contains("\r\nConnection: close\r\n")) << head.toStdString();
        told += head.contains("\r\nRetry-After: 1\r\n") ? 1 : 0;
    }
    EXPECT_EQ(told, 200);
}

// The server benchmark where PostgreSQL is not to be had: it still prints its SQLite figures and
// its table of targets and ends with 0, saying why the PostgreSQL mix is left out. Run short.
TEST_F(ZelkServerAlone, TheServerBenchmarkRunsWithoutPostgreSQL)
{
    if (onPostgres())
        GTEST_SKIP() << "the benchmark starts servers of its own: it runs once, with the SQLite tests";
    const QString loadBench = QStringLiteral(ZELK_LOAD_BENCH);
    if (loadBench.isEmpty() || !QFileInfo(loadBench).isExecutable())
        GTEST_SKIP() << "the load generator (ServerLoadBench) is not built";
    const QString build = QFileInfo(QFileInfo(loadBench).absolutePath()).absolutePath();
    const QString script = QStringLiteral(ZELK_SOURCE_DIR) + u"/bench/server.sh"_s;
    const QStringList shortRun{u"BUILD="_s + build, u"SERVER_BENCH_RUNS=2"_s, u"LOAD_SECONDS=1"_s, u"LOAD_CLIENTS=5"_s, u"LOAD_RECORDS=10"_s};
    const QString installed = u"/usr/lib/postgresql"_s;
    const struct {
        const char *name;
        QStringList command;
        const char *said;  // why the PostgreSQL mix is left out
    } cases[] = {
        // The folder PostgreSQL installs into, empty for this run only (a mount seen by it alone;
        // an ordinary user makes it in a namespace of its own, where it is root).
        {"no PostgreSQL installed",
         QFileInfo::exists(installed)
             ? QStringList{u"unshare"_s, ::geteuid() == 0 ? u"-m"_s : u"-rm"_s, u"--"_s, u"sh"_s, u"-c"_s,
                           u"mount -t tmpfs zelk-test \"$0\" && exec env -u SERVER_BENCH_PGBIN \"$@\""_s, installed}
             : QStringList{u"env"_s, u"-u"_s, u"SERVER_BENCH_PGBIN"_s},
         "no PostgreSQL (not installed"},
        {"SERVER_BENCH_PGBIN naming a folder without it", {u"env"_s, u"SERVER_BENCH_PGBIN=/nonexistent/bin"_s},
         "no PostgreSQL (SERVER_BENCH_PGBIN names /nonexistent/bin, which holds no initdb)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess bench;
        bench.setStdout(ChildProcess::Output::capture);
        bench.setStderr(ChildProcess::Output::capture);
        const QStringList command = c.command + QStringList{u"env"_s} + shortRun + QStringList{u"bash"_s, script};
        ASSERT_TRUE(bench.start(command.first(), command.mid(1)));
        ASSERT_TRUE(bench.waitForFinished(300000));
        const QByteArray out = bench.readAllStandardOutput(), err = bench.readAllStandardError();
        if (bench.exitCode() != 0 && (err.contains("unshare failed") || (err.contains("zelk-test") && err.contains("mount"))))
            GTEST_SKIP() << "cannot hide the PostgreSQL folder here (needs root): " << err.toStdString();
        EXPECT_EQ(bench.exitCode(), 0) << err.toStdString();
        EXPECT_TRUE(out.contains("PUT 200 new summaries:")) << out.toStdString();
        EXPECT_TRUE(out.contains("figures and their targets, this run")) << out.toStdString();
        EXPECT_TRUE(out.contains("summaries per client, SQLite")) << out.toStdString();
        EXPECT_FALSE(out.contains("PostgreSQL, four processes")) << out.toStdString();
        EXPECT_TRUE(err.contains(c.said)) << err.toStdString();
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
    const Case cases[] = {
        {"empty feed folder", {u"--updates"_s, feed}, 200},
        {"no feed folder", {}, 200},
        {"latest.json a folder", {u"--updates"_s, feed}, 404},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.status == 404) {
            ASSERT_TRUE(QDir().mkpath(feed + u"/latest.json"_s));
        }
        Server server;
        ASSERT_TRUE(server.start(data.path() + u"/data"_s, c.options));
        Client client(server);
        const Answer a = client.wait(client.send("GET", u"/zelk-app/latest.json"_s, {}, 0, {}));
        EXPECT_EQ(a.status, c.status);
        if (c.status != 200)
            continue;
        EXPECT_EQ(a.contentType, kJsonType);
        const std::optional<Release> release = releaseFromJson(a.body);
        ASSERT_TRUE(release) << a.body.constData();
        EXPECT_EQ(release->build, 0);
        EXPECT_EQ(client.wait(client.send("GET", u"/zelk-app/ZELK-1.0.zip"_s, {}, 0, {})).status, 404);
        const Answer post = client.wait(client.send("POST", u"/zelk-app/latest.json"_s, {}, 0, {}));
        EXPECT_EQ(post.status, 405);
        EXPECT_EQ(post.header("allow"), "GET, HEAD");
        const Exchange head = talk(server.port, "HEAD /zelk-app/latest.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(framed(head.reply, {true}), (QList<QPair<int, qint64>>{{200, a.body.size()}})) << head.reply.toStdString();
    }
}

} // namespace

TEST_F(ZelkServerAlone, ProcessesOnOneDatabaseAnswerAsOne)
{
    if (!onPostgres())
        GTEST_SKIP() << "processes share a PostgreSQL database only; this run is on SQLite";
    Server a, b;
    ASSERT_TRUE(a.start(data.path()));
    {
        // The second reads its password from a file, with none in its environment.
        const QByteArray password = qgetenv("PGPASSWORD");
        qunsetenv("PGPASSWORD");
        const auto restore = qScopeGuard([&] { qputenv("PGPASSWORD", password); });
        ASSERT_TRUE(b.start(data.path(), {u"--test-controls"_s, u"--database-password-file"_s, postgres()->passwordFile()}));
    }
    const QString project = newId();
    Client seeder(a);
    QJsonArray users;
    for (const char *e : {"o@x.org", "m@x.org"})
        users.append(QJsonObject{{u"email"_s, QString::fromLatin1(e)}, {u"name"_s, u"N"_s}, {u"password"_s, u"password1"_s}});
    ASSERT_EQ(seeder.control("POST", u"/seed"_s,
                             {{u"users"_s, users},
                              {u"projects"_s, QJsonArray{QJsonObject{{u"id"_s, project}, {u"name"_s, u"P"_s}, {u"owner"_s, u"o@x.org"_s},
                                                                     {u"members"_s, QJsonArray{u"m@x.org"_s}}}}}})
                  .status,
              200);

    // A session made by one is honoured by the other.
    Client ownerA(a), ownerB(b);
    ASSERT_EQ(ownerA.call("POST", u"/account/login"_s, QJsonObject{{u"email"_s, u"o@x.org"_s}, {u"password"_s, u"password1"_s}}).status, 200);
    ownerB.cookies()->setCookiesFromUrl(ownerA.cookies()->cookiesForUrl(QUrl(a.base + u"/api/review/x"_s)), QUrl(b.base + u"/api/review/x"_s));
    EXPECT_EQ(ownerB.call("GET", u"/account/me"_s).object()[u"user"][u"email"].toString(), u"o@x.org"_s);
    Client memberB(b);
    ASSERT_EQ(memberB.call("POST", u"/account/login"_s, QJsonObject{{u"email"_s, u"m@x.org"_s}, {u"password"_s, u"password1"_s}}).status, 200);

    // Wrong codes count on every process: five wrong tries through both kill the code.
    Client stranger(a), strangerB(b);
    const QString email = u"new@x.org"_s;
    ASSERT_EQ(stranger.call("POST", u"/account/code"_s, QJsonObject{{u"email"_s, email}}).status, 200);
    const QString code = stranger.control("GET", u"/mail?email="_s + email).object()[u"code"].toString();
    ASSERT_EQ(code.size(), 6);
    const QString wrong = code == u"000000"_s ? u"000001"_s : u"000000"_s;
    auto registerWith = [&](Client &c, const QString &with) {
        return c.call("POST", u"/account/register"_s,
                      QJsonObject{{u"name"_s, u"N"_s}, {u"email"_s, email}, {u"password"_s, u"12345678"_s}, {u"code"_s, with}});
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(registerWith(i % 2 ? strangerB : stranger, wrong).status, 400) << i;
    EXPECT_EQ(registerWith(strangerB, code).errorText(), u"验证码不对或已过期"_s);
    EXPECT_EQ(seeder.control("GET", u"/state"_s).object()[u"users"].toArray().size(), 2);

    // Two updates from one version, one through each: one wins, the other is told of the new one.
    const qint64 version = ownerA.call("GET", u"/zelk/projects"_s).array()[0][u"version"].toInteger();
    const QString path = u"/zelk/projects/"_s + project;
    auto patch = [&](const QString &name, qint64 base) {
        return QJsonDocument(QJsonObject{{u"name"_s, name}, {u"settings"_s, QJsonObject{{u"drives"_s, QJsonArray()}}}, {u"baseVersion"_s, base}})
            .toJson(QJsonDocument::Compact);
    };
    Answer first = ownerA.raw("PATCH", path, patch(u"A"_s, version));
    EXPECT_EQ(first.status, 200) << first.body.toStdString();
    Answer second = ownerB.raw("PATCH", path, patch(u"B"_s, version));
    EXPECT_EQ(second.status, 409) << second.body.toStdString();
    EXPECT_EQ(second.object()[u"project"][u"name"].toString(), u"A"_s);
    // The same race at once: of twenty updates from one version through both, exactly one wins.
    QList<QNetworkReply *> racing;
    for (int i = 0; i < 20; ++i)
        racing.append((i % 2 ? ownerB : ownerA).send("PATCH", path, patch(u"R%1"_s.arg(i), version + 1)));
    int won = 0, lost = 0;
    for (QNetworkReply *r : racing) {
        const int status = Client::wait(r).status;
        won += status == 200;
        lost += status == 409;
    }
    EXPECT_EQ(won, 1);
    EXPECT_EQ(lost, 19);
    EXPECT_EQ(ownerB.call("GET", u"/zelk/projects"_s).array()[0][u"version"].toInteger(), version + 2);

    // Summaries uploaded through both are listed by either.
    const QJsonObject mine = summary(newId(), u"A001"_s, project), theirs = summary(newId(), u"B001"_s, project);
    ASSERT_EQ(ownerA.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, QJsonArray{mine}}}).status, 200);
    ASSERT_EQ(memberB.call("PUT", u"/zelk/offloads"_s, QJsonObject{{u"records"_s, QJsonArray{theirs}}}).status, 200);
    for (Client *c : {&ownerA, &ownerB}) {
        QStringList rolls;
        for (const QJsonValue &r : c->call("GET", path + u"/offloads"_s).object()[u"records"].toArray())
            rolls.append(r[u"roll"].toString());
        EXPECT_EQ(rolls, (QStringList{u"A001"_s, u"B001"_s}));
        EXPECT_EQ(c->call("GET", u"/zelk/offloads"_s).object()[u"records"].toArray(), QJsonArray{mine});
    }
    // A record id claimed by two accounts at once through both belongs to one of them.
    QJsonArray contested;
    for (int i = 0; i < 20; ++i)
        contested.append(summary(newId(), u"C%1"_s.arg(i)));
    const QByteArray upload = QJsonDocument(QJsonObject{{u"records"_s, contested}}).toJson(QJsonDocument::Compact);
    QList<QNetworkReply *> claims;
    for (int i = 0; i < 4; ++i)
        claims.append((i % 2 ? memberB : ownerA).send("PUT", u"/zelk/offloads"_s, upload));
    for (QNetworkReply *r : claims)
        EXPECT_EQ(Client::wait(r).status, 200);
    QSet<QString> owned;
    qsizetype listed = 0;
    for (Client *c : {&ownerA, &memberB}) {
        for (const QJsonValue &r : c->call("GET", u"/zelk/offloads"_s).object()[u"records"].toArray()) {
            owned.insert(r[u"id"].toString());
            ++listed;
        }
    }
    EXPECT_EQ(listed, 2 + contested.size());
    EXPECT_EQ(owned.size(), listed);

    // A session ended through one is gone on the other.
    ASSERT_EQ(ownerB.call("POST", u"/account/logout"_s).status, 200);
    EXPECT_EQ(ownerA.call("GET", u"/zelk/projects"_s).status, 401);
}

TEST_F(ZelkServerAlone, RefusesADatabaseOfANewerSchemaAndAPasswordOnTheCommandLine)
{
    {
        Server first;
        ASSERT_TRUE(first.start(data.path(), {u"--no-email-code"_s}));
    }
    const QString set = u"UPDATE schema_version SET version = 99"_s;
    if (onPostgres()) {
        ASSERT_TRUE(postgres()->execute(databaseOf(data.path()), set));
    } else {
        if (QStandardPaths::findExecutable(u"sqlite3"_s).isEmpty())
            GTEST_SKIP() << "no sqlite3 to change the schema's version";
        ASSERT_EQ(executeChild(u"sqlite3"_s, {data.path() + u"/zelk-server.sqlite"_s, set}), 0);
    }
    Server later;
    EXPECT_FALSE(later.start(data.path(), {u"--no-email-code"_s}));

    ChildProcess newer;
    QStringList args{u"--listen"_s, u"127.0.0.1:0"_s, u"--data"_s, data.path()};
    if (onPostgres())
        args += {u"--database"_s, postgres()->url(databaseOf(data.path()))};
    ASSERT_TRUE(newer.start(serverBin(), args));
    ASSERT_TRUE(newer.waitForFinished(10000));
    EXPECT_EQ(newer.exitCode(), 1);
    EXPECT_TRUE(newer.readAllStandardError().contains("the database has schema version 99, newer than this zelk-server knows"));

    // A password in the address would show in the process list.
    ChildProcess shown;
    ASSERT_TRUE(shown.start(serverBin(),
                            {u"--listen"_s, u"127.0.0.1:0"_s, u"--data"_s, data.path(), u"--database"_s, u"postgresql://zelk:secret@127.0.0.1:1/db"_s}));
    ASSERT_TRUE(shown.waitForFinished(10000));
    EXPECT_EQ(shown.exitCode(), 2);
    EXPECT_TRUE(shown.readAllStandardError().contains("no password in --database"));
}
