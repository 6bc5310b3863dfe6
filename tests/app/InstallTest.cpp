// ZELK as `make install` puts it in place, started the way the desktop entry starts it: the
// launcher of the app folder, with a fresh HOME and nothing else running. Headless.
#include "ChildProcess.h"
#include "ExternalTools.h"
#include "PrivateModes.h"
#include "PrivateBus.h"
#include "Release.h"
#include "TestFiles.h"
#include "Updater.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QUrl>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The same steps as `make install PREFIX=…` and `make uninstall PREFIX=…`, less the build.
int install(const QString &prefix)
{
    return executeChild(QStringLiteral(ZELK_CMAKE), {u"--install"_s, QStringLiteral(ZELK_BUILD_DIR), u"--prefix"_s, prefix});
}

int uninstall(const QString &prefix)
{
    return executeChild(QStringLiteral(ZELK_CMAKE),
                        {u"-DPREFIX="_s + prefix, u"-P"_s, QStringLiteral(ZELK_SOURCE_DIR) + u"/cmake/Uninstall.cmake"_s});
}

struct Process {
    pid_t pid = 0;
    pid_t parent = 0;
};

// The running processes of one program, by the file they run.
QList<Process> processesOf(const QString &program)
{
    const QString wanted = QFileInfo(program).canonicalFilePath();
    QList<Process> found;
    for (const QString &name : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = name.toInt(&number);
        if (!number || QFile::symLinkTarget(u"/proc/"_s + name + u"/exe"_s) != wanted)
            continue;
        // The parent is the fourth field of stat, after the name in parentheses.
        const QByteArray stat = readFile(u"/proc/"_s + name + u"/stat"_s);
        const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // A zombie has ended: its file is gone from the list above anyway.
        if (rest.size() > 1 && rest[0] != "Z")
            found.append({pid, pid_t(rest[1].toInt())});
    }
    return found;
}

QString environmentValue(pid_t pid, const QByteArray &name)
{
    // A process caught in its exec already shows its new program as exe, while its environment
    // reads empty until the kernel has laid the new one out: wait for that.
    const QString file = u"/proc/%1/environ"_s.arg(pid);
    QByteArray environment;
    waitFor([&] { return !(environment = readFile(file)).isEmpty(); }, 10000);
    for (const QByteArray &entry : environment.split('\0'))
        if (entry.startsWith(name + '='))
            return QString::fromUtf8(entry.mid(name.size() + 1));
    return {};
}

// One HTTP exchange with the server, as a second client would see it.
struct Exchange {
    int status = 0;
    QByteArray body;
};

Exchange exchange(QNetworkAccessManager &network, const QByteArray &method, const QUrl &url, const QJsonObject &body = {})
{
    QNetworkRequest request(url);
    request.setRawHeader("x-requested-with", "vantor-review");
    request.setRawHeader("x-review-app", "zelk/test (Linux 6.1)");
    QByteArray data;
    if (method != "GET") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        data = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    QNetworkReply *reply = network.sendCustomRequest(request, method, data);
    waitFor([reply] { return reply->isFinished(); }, 20000);
    const Exchange e{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return e;
}

// A camera card of three small files.
void makeCard(const QString &card)
{
    writeFile(card + u"/PRIVATE/M4ROOT/CLIP/C0001.MP4"_s, randomBytes(300'000, 1));
    writeFile(card + u"/PRIVATE/M4ROOT/CLIP/C0002.MP4"_s, randomBytes(200'000, 2));
    writeFile(card + u"/DCIM/NOTE.TXT"_s, "slate 12 take 3\n");
}

// Every file below a folder, by its path inside it.
QSet<QString> filesBelow(const QString &folder)
{
    QSet<QString> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(QDir(folder).relativeFilePath(it.next()));
    return files;
}

// What the program wrote for ZELK_TEST_STATE: {"signedIn", "offline", "sources"}.
QJsonObject stateIn(const QString &file)
{
    return QJsonDocument::fromJson(readFile(file)).object();
}

QStringList sourcesIn(const QJsonObject &state)
{
    QStringList paths;
    for (const QJsonValue &v : state.value(u"sources"_s).toArray())
        paths.append(v.toString());
    return paths;
}

QByteArray commandLine(pid_t pid)
{
    return readFile(u"/proc/%1/cmdline"_s.arg(pid));
}

// The servers of either program, the installed one and the build's, on one data folder (other
// tests run the build's server on theirs meanwhile).
QList<Process> serversOf(const QStringList &programs, const QString &data)
{
    QList<Process> found;
    for (const QString &p : programs)
        for (const Process &server : processesOf(p))
            if (commandLine(server.pid).contains(QByteArray("\0--data\0", 8) + data.toUtf8() + '\0'))
                found.append(server);
    return found;
}

class Variables {
public:
    void set(const char *name, const QByteArray &value)
    {
        keep(name);
        qputenv(name, value);
    }
    void unset(const char *name)
    {
        keep(name);
        qunsetenv(name);
    }
    ~Variables()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

private:
    void keep(const char *name)
    {
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    std::vector<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

} // namespace

class Installed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid() && m_work.isValid());
        m_prefix = m_home.filePath(u".local"_s);
        ASSERT_EQ(install(m_prefix), 0);
        m_folder = m_prefix + u"/opt/ZELK"_s;
        m_launcher = m_folder + u"/zelk"_s;
        m_app = m_folder + u"/bin/zelk"_s;
        m_server = m_folder + u"/bin/zelk-server"_s;
        m_data = m_home.filePath(u".local/share/ZELK Server"_s);
        // A fresh HOME: every place the app and its server use lies below it.
        m_env.set("HOME", m_home.path().toUtf8());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "ZELK_SERVER", "ZELK_UPDATE_SERVER",
                                 "ZELK_TEST_LOGIN", "ZELK_TEST_SIGNUP", "ZELK_TEST_ACTION"})
            m_env.unset(name);
        // Nor does it meet the desktop session it runs in: a bus and a runtime folder of its own.
        const QString runtime = m_home.filePath(u"runtime"_s);
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env.set("XDG_RUNTIME_DIR", runtime.toUtf8());
        if (m_bus.ok())
            m_env.set("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
        else
            m_env.unset("DBUS_SESSION_BUS_ADDRESS");
        m_env.set("QT_QPA_PLATFORM", "offscreen");
        m_env.set("ZELK_REDUCE_MOTION", "1");
        m_env.unset("ZELK_TEST_STATE");
        m_env.unset("ZELK_SERVER_DATA");
    }

    // No keeper or server of the test's data is left behind by a test that fails half-way
    // (ZELK goes with its launcher, which its ChildProcess kills).
    void TearDown() override
    {
        for (const QString &program : {u"/bin/bash"_s, m_server, m_buildServer})
            for (const Process &p : processesOf(program))
                if (commandLine(p.pid).contains(m_data.toUtf8()))
                    ::kill(p.pid, SIGKILL);
    }

    bool startLauncher(ChildProcess &launcher, const QStringList &args = {})
    {
        launcher.setStdout(ChildProcess::Output::discard);
        launcher.setStderr(ChildProcess::Output::forward);
        return launcher.start(m_launcher, args);
    }

    QTemporaryDir m_home, m_work;
    PrivateBus m_bus;
    Variables m_env;
    QString m_prefix, m_folder, m_launcher, m_app, m_server, m_data;
    const QString m_buildServer = QStringLiteral(ZELK_BUILD_DIR) + u"/src/server/zelk-server"_s;
};

// The whole way of a first start: the launcher starts the installed zelk-server on loopback as
// its own child, ZELK signs up on it without an e-mail code, copies a card and its summary
// reaches the server; a second launcher joins that server, and SIGTERM to the first ends ZELK
// and the server with it.
TEST_F(Installed, LauncherRunsItsOwnServerThatZelkSignsUpOnAndEndsItOnSigterm)
{
    if (!QStringLiteral(ZELK_BUILT_IN_SERVER).isEmpty())
        GTEST_SKIP() << "this build has a built-in account server, so its launcher starts none";
    const QString card = m_work.filePath(u"A001"_s), shuttle = m_work.filePath(u"Shuttle"_s);
    makeCard(card);
    ASSERT_TRUE(QDir().mkpath(shuttle));
    m_env.set("ZELK_TEST_SIGNUP", "DIT:dit@example.org:secret pass");
    m_env.set("ZELK_TEST_ACTION", ("copy:Show:" + shuttle).toUtf8());
    ChildProcess first;
    ASSERT_TRUE(startLauncher(first, {u"--source"_s, card})) << first.errorString().toStdString();
    m_env.unset("ZELK_TEST_SIGNUP");
    m_env.unset("ZELK_TEST_ACTION");

    // The server: one process of the installed program on 127.0.0.1, run by the app folder's
    // keeper, which the launcher started.
    ASSERT_TRUE(waitFor([&] { return processesOf(m_app).size() == 1 || !first.running(); }, 30000));
    ASSERT_TRUE(first.running()) << "exit code " << first.exitCode();
    const QList<Process> servers = processesOf(m_server);
    ASSERT_EQ(servers.size(), 1);
    EXPECT_TRUE(commandLine(servers[0].parent).contains((m_folder + u"/bin/zelk-launch"_s).toUtf8() + QByteArray("\0keep\0", 6)))
        << commandLine(servers[0].parent).replace('\0', ' ').constData();
    const QString address = QString::fromUtf8(readFile(m_data + u"/server.url"_s)).trimmed();
    ASSERT_TRUE(QRegularExpression(u"^http://127\\.0\\.0\\.1:\\d+$"_s).match(address).hasMatch()) << address.toStdString();
    const QList<Process> apps = processesOf(m_app);
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps[0].parent, first.pid());
    EXPECT_EQ(environmentValue(apps[0].pid, "ZELK_SERVER"), address);

    // ZELK's own sign-up gave the account; its copy's summary is on the server.
    QNetworkAccessManager network;
    const QUrl base(address);
    QJsonArray records;
    const bool arrived = waitFor([&] {
        if (!first.running())
            return true;
        if (exchange(network, "POST", base.resolved(QUrl(u"/api/review/account/login"_s)),
                     {{u"email"_s, u"dit@example.org"_s}, {u"password"_s, u"secret pass"_s}}).status != 200)
            return false;
        records = QJsonDocument::fromJson(exchange(network, "GET", base.resolved(QUrl(u"/api/review/zelk/offloads"_s))).body)
                      .object().value(u"records"_s).toArray();
        return !records.isEmpty();
    }, 90000);
    ASSERT_TRUE(arrived && first.running()) << "exit code " << first.exitCode();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0][u"roll"_s].toString(), u"A001"_s);
    EXPECT_EQ(records[0][u"project"_s].toString(), u"Show"_s);
    EXPECT_EQ(records[0][u"copies"_s].toInteger(), 1);
    // The copy holds the card's files (and its manifest beside them).
    QString copy;
    for (QDirIterator it(shuttle, {u"A001"_s}, QDir::Dirs, QDirIterator::Subdirectories); it.hasNext();)
        copy = it.next();
    ASSERT_FALSE(copy.isEmpty());
    for (const QString &f : filesBelow(card)) {
        SCOPED_TRACE(f.toStdString());
        EXPECT_EQ(readFile(copy + u'/' + f), readFile(card + u'/' + f));
    }

    // Its update feed has nothing published: the app reads that as up to date.
    const Exchange feed = exchange(network, "GET", base.resolved(QUrl(u"/zelk-app/latest.json"_s)));
    EXPECT_EQ(feed.status, 200);
    Updater::Config config;
    config.version = u"1.0"_s;
    config.build = 1;
    config.network = &network;
    Updater updater(config);
    updater.check(base, true);
    ASSERT_TRUE(waitFor([&] { return !updater.checking(); }));
    EXPECT_EQ(updater.rowShortStatus(), u"已是最新版本"_s);
    EXPECT_EQ(updater.rowStatus(), u"已经是最新版本。"_s);

    // A second launcher on the same data starts no server of its own: its ZELK gets the first's.
    ChildProcess second;
    ASSERT_TRUE(startLauncher(second)) << second.errorString().toStdString();
    pid_t secondApp = 0;
    QString secondServer;
    waitFor([&] {
        for (const Process &p : processesOf(m_app))
            if (p.parent == second.pid()) {
                secondApp = p.pid;
                secondServer = environmentValue(p.pid, "ZELK_SERVER");
            }
        return secondApp != 0 || !second.running();
    }, 30000);
    // A second ZELK of the same user brings the first window forward and ends, perhaps before
    // its environment could be read; whatever was read names the first launcher's server.
    if (!secondServer.isEmpty()) {
        EXPECT_EQ(secondServer, address);
    }
    ASSERT_EQ(processesOf(m_server).size(), 1);
    EXPECT_EQ(processesOf(m_server)[0].pid, servers[0].pid);
    if (second.running()) {
        ASSERT_EQ(::kill(second.pid(), SIGTERM), 0);
        EXPECT_TRUE(second.waitForFinished(30000));
    }
    // Its end leaves the server to the first.
    ASSERT_EQ(processesOf(m_server).size(), 1);
    EXPECT_EQ(processesOf(m_server)[0].pid, servers[0].pid);

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    ASSERT_TRUE(first.waitForFinished(30000)) << "the launcher still runs 30 s after SIGTERM";
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(processesOf(m_server).isEmpty());
    EXPECT_TRUE(processesOf(m_app).isEmpty());
}

// The server killed under a running ZELK: it is started again on the same address, and ZELK,
// offline while it is down, comes back with it. A second launch meanwhile hands its card to the
// running ZELK and ends. The card of the first start and the one handed over are both in set-up.
TEST_F(Installed, AKilledServerComesBackOnItsAddressAndASecondLaunchEnds)
{
    if (!QStringLiteral(ZELK_BUILT_IN_SERVER).isEmpty())
        GTEST_SKIP() << "this build has a built-in account server, so its launcher starts none";
    const QString first_card = m_work.filePath(u"A001"_s), second_card = m_work.filePath(u"B002"_s),
                  state = m_work.filePath(u"state.json"_s);
    makeCard(first_card);
    makeCard(second_card);
    m_env.set("ZELK_TEST_SIGNUP", "DIT:dit@example.org:secret pass");
    m_env.set("ZELK_TEST_STATE", state.toUtf8());
    ChildProcess first;
    ASSERT_TRUE(startLauncher(first, {u"--source"_s, first_card})) << first.errorString().toStdString();
    m_env.unset("ZELK_TEST_SIGNUP");
    const auto reaches = [&](const std::function<bool(const QJsonObject &)> &wanted) {
        return waitFor([&] { return wanted(stateIn(state)) || !first.running(); }, 60000) && first.running();
    };
    const auto online = [](const QJsonObject &s) { return s[u"signedIn"_s].toBool() && !s[u"offline"_s].toBool(); };
    ASSERT_TRUE(reaches(online)) << "exit code " << first.exitCode();
    ASSERT_TRUE(reaches([&](const QJsonObject &s) { return sourcesIn(s) == QStringList{first_card}; }))
        << readFile(state).constData();

    const QString address = QString::fromUtf8(readFile(m_data + u"/server.url"_s)).trimmed();
    // Its port is one no outgoing connection is given, so none can hold it while the server is down.
    const QList<QByteArray> range = readFile(u"/proc/sys/net/ipv4/ip_local_port_range"_s).simplified().split(' ');
    if (range.size() == 2 && range[0].toInt() > 11024) {
        EXPECT_LT(QUrl(address).port(), range[0].toInt()) << address.toStdString();
    }
    const QList<Process> before = processesOf(m_server);
    ASSERT_EQ(before.size(), 1);
    // Its keeper held still, so the server stays down long enough to be seen gone.
    const pid_t keeper = before[0].parent;
    ASSERT_EQ(::kill(keeper, SIGSTOP), 0);
    ASSERT_EQ(::kill(before[0].pid, SIGKILL), 0);
    const bool seen = reaches([](const QJsonObject &s) { return s[u"offline"_s].toBool(); });
    ASSERT_EQ(::kill(keeper, SIGCONT), 0);
    ASSERT_TRUE(seen) << "the header still says online with its server gone";
    ASSERT_TRUE(reaches(online)) << "ZELK did not come back with its server\n" << readFile(m_data + u"/server.log"_s).constData();
    const QList<Process> after = processesOf(m_server);
    ASSERT_EQ(after.size(), 1);
    EXPECT_NE(after[0].pid, before[0].pid);
    EXPECT_TRUE(commandLine(after[0].pid).contains("127.0.0.1:" + QByteArray::number(QUrl(address).port()) + QByteArray(1, '\0')))
        << commandLine(after[0].pid).replace('\0', ' ').constData();
    EXPECT_EQ(QString::fromUtf8(readFile(m_data + u"/server.url"_s)).trimmed(), address);

    ChildProcess second;
    ASSERT_TRUE(startLauncher(second, {u"--source"_s, second_card}));
    ASSERT_TRUE(second.waitForFinished(30000)) << "a second launch still runs beside the first";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(reaches([&](const QJsonObject &s) { return sourcesIn(s) == QStringList{first_card, second_card}; }))
        << readFile(state).constData();
    ASSERT_EQ(processesOf(m_server).size(), 1);
    EXPECT_EQ(processesOf(m_server)[0].pid, after[0].pid);

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(processesOf(m_server).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_data + u"/server.url"_s));
}

// A server that dies while its keeper runs a command of its own in the foreground (its look for
// users, once a second) is started again all the same: the shell has already taken it out of the
// jobs the keeper waits on. A slow flock that says when the keeper calls it holds that moment open.
TEST_F(Installed, AServerThatDiesWhileItsKeeperLooksForUsersComesBack)
{
    if (!QStringLiteral(ZELK_BUILT_IN_SERVER).isEmpty())
        GTEST_SKIP() << "this build has a built-in account server, so its launcher starts none";
    const QString flock = QStandardPaths::findExecutable(u"flock"_s);
    ASSERT_FALSE(flock.isEmpty());
    const QString bin = m_work.filePath(u"bin"_s), mark = m_work.filePath(u"keeper-looks"_s),
                  state = m_work.filePath(u"state.json"_s), card = m_work.filePath(u"A001"_s);
    ASSERT_TRUE(QDir().mkpath(bin));
    writeFile(bin + u"/flock"_s, "#!/bin/sh\n"
                                 "[ \"$*\" = \"-n 9\" ] && : >\"" + mark.toUtf8() + "\"\n"
                                 "sleep 1\n"
                                 "exec \"" + flock.toUtf8() + "\" \"$@\"\n");
    ASSERT_TRUE(QFile::setPermissions(bin + u"/flock"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_env.set("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
    makeCard(card);
    m_env.set("ZELK_TEST_SIGNUP", "DIT:dit@example.org:secret pass");
    m_env.set("ZELK_TEST_STATE", state.toUtf8());
    ChildProcess launcher;
    ASSERT_TRUE(startLauncher(launcher, {u"--source"_s, card})) << launcher.errorString().toStdString();
    const auto reaches = [&](const std::function<bool(const QJsonObject &)> &wanted) {
        return waitFor([&] { return wanted(stateIn(state)) || !launcher.running(); }, 60000) && launcher.running();
    };
    const auto online = [](const QJsonObject &s) { return s[u"signedIn"_s].toBool() && !s[u"offline"_s].toBool(); };
    ASSERT_TRUE(reaches(online)) << "exit code " << launcher.exitCode();
    const QList<Process> before = processesOf(m_server);
    ASSERT_EQ(before.size(), 1);
    const QUrl address(QString::fromUtf8(readFile(m_data + u"/server.url"_s)).trimmed());

    QFile::remove(mark);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(mark); }, 20000)) << "the keeper never looked for users";
    ASSERT_EQ(::kill(before[0].pid, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] {
        const QList<Process> now = processesOf(m_server);
        return now.size() == 1 && now[0].pid != before[0].pid;
    }, 30000)) << "the keeper did not start its server again\n" << readFile(m_data + u"/server.log"_s).constData();
    // On its old address. Asked until it says so: a process caught in the middle of its exec shows
    // no arguments yet, and one that failed to start is followed by another.
    const QByteArray wanted = "127.0.0.1:" + QByteArray::number(address.port()) + '\0';
    QByteArray seenLine;
    EXPECT_TRUE(waitFor([&] {
        const QList<Process> now = processesOf(m_server);
        seenLine = now.size() == 1 ? commandLine(now[0].pid) : QByteArray();
        return seenLine.contains(wanted);
    }, 30000)) << seenLine.replace('\0', ' ').constData() << "\n" << readFile(m_data + u"/server.log"_s).constData();
    EXPECT_TRUE(reaches(online)) << "ZELK did not come back with its server";

    ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
    ASSERT_TRUE(launcher.waitForFinished(60000));
    EXPECT_EQ(launcher.exitCode(), 0);
    EXPECT_TRUE(processesOf(m_server).isEmpty());
}

// `make run` and the installed launcher, whichever comes first, join one server on one data
// folder: the second start hands its card to the running ZELK and ends, and the first's server
// serves on; the last one out stops it.
TEST_F(Installed, MakeRunAndTheLauncherJoinOneServer)
{
    if (!QStringLiteral(ZELK_BUILT_IN_SERVER).isEmpty())
        GTEST_SKIP() << "this build has a built-in account server, so its launcher starts none";
    struct Way {
        const char *name;
        QString program;
        QStringList args;
    };
    const Way run{"make run", u"bash"_s, {QStringLiteral(ZELK_SOURCE_DIR) + u"/tools/run-local.sh"_s}};
    const Way installed{"installed", m_launcher, {}};
    m_env.set("BUILD", ZELK_BUILD_DIR);
    const QString card = m_work.filePath(u"A001"_s);
    makeCard(card);
    for (const auto &[one, other] : {std::pair(run, installed), std::pair(installed, run)}) {
        SCOPED_TRACE(std::string(one.name) + " first");
        const QString state = m_work.filePath(QString::fromUtf8(one.name) + u".json"_s);
        m_env.set("ZELK_TEST_STATE", state.toUtf8());
        ChildProcess first;
        first.setStdout(ChildProcess::Output::discard);
        first.setStderr(ChildProcess::Output::forward);
        ASSERT_TRUE(first.start(one.program, one.args)) << first.errorString().toStdString();
        m_env.unset("ZELK_TEST_STATE");
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(state) || !first.running(); }, 60000));
        ASSERT_TRUE(first.running()) << "exit code " << first.exitCode();
        const QList<Process> servers = serversOf({m_server, m_buildServer}, m_data);
        ASSERT_EQ(servers.size(), 1);
        const QString address = QString::fromUtf8(readFile(m_data + u"/server.url"_s)).trimmed();

        ChildProcess second;
        second.setStdout(ChildProcess::Output::discard);
        second.setStderr(ChildProcess::Output::forward);
        ASSERT_TRUE(second.start(other.program, other.args + QStringList{u"--source"_s, card}));
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(waitFor([&] { return sourcesIn(stateIn(state)) == QStringList{card}; }, 30000))
            << readFile(state).constData();
        const QList<Process> now = serversOf({m_server, m_buildServer}, m_data);
        ASSERT_EQ(now.size(), 1);
        EXPECT_EQ(now[0].pid, servers[0].pid);
        EXPECT_EQ(QString::fromUtf8(readFile(m_data + u"/server.url"_s)).trimmed(), address);

        ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
        ASSERT_TRUE(first.waitForFinished(30000));
        EXPECT_EQ(first.exitCode(), 0);
        EXPECT_TRUE(serversOf({m_server, m_buildServer}, m_data).isEmpty());
    }
}

// A hosted server, chosen with ZELK_SERVER or built in: the launcher is ZELK itself, and no
// server starts.
TEST_F(Installed, WithAHostedServerTheLauncherStartsNoServer)
{
    struct Case { const char *name; const char *server; };
    std::vector<Case> cases{{"ZELK_SERVER set", "https://zelk.example.org"}};
    if (!QStringLiteral(ZELK_BUILT_IN_SERVER).isEmpty())
        cases.push_back({"built in", nullptr});
    const QString app = QFileInfo(m_app).canonicalFilePath();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.server)
            m_env.set("ZELK_SERVER", c.server);
        else
            m_env.unset("ZELK_SERVER");
        ChildProcess launcher;
        ASSERT_TRUE(startLauncher(launcher)) << launcher.errorString().toStdString();
        ASSERT_TRUE(waitFor([&] {
            return QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(launcher.pid())) == app || !launcher.running();
        }, 30000));
        ASSERT_TRUE(launcher.running()) << "exit code " << launcher.exitCode();
        EXPECT_TRUE(processesOf(m_server).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(m_data));
        ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
        EXPECT_TRUE(launcher.waitForFinished(30000));
    }
}

// The desktop entry starts the installed launcher and shows the app folder's icon; uninstalling
// removes every file the install put in place and nothing of the user's.
TEST_F(Installed, DesktopEntryStartsTheLauncherAndUninstallLeavesOnlyTheUsersData)
{
    const QString entry = m_prefix + u"/share/applications/zelk.desktop"_s;
    const QString text = QString::fromUtf8(readFile(entry));
    EXPECT_TRUE(text.contains(u"\nExec=\""_s + m_launcher + u"\"\n"_s)) << text.toStdString();
    const auto icon = QRegularExpression(u"\nIcon=(.*)\n"_s).match(text);
    ASSERT_TRUE(icon.hasMatch()) << text.toStdString();
    EXPECT_EQ(readFile(icon.captured(1)), readFile(QStringLiteral(ZELK_SOURCE_DIR) + u"/packaging/zelk.svg"_s));
    EXPECT_TRUE(QFileInfo(m_launcher).isExecutable());
    EXPECT_TRUE(QFileInfo(m_server).isExecutable());
    if (const QString validate = QStandardPaths::findExecutable(u"desktop-file-validate"_s); !validate.isEmpty()) {
        EXPECT_EQ(executeChild(validate, {entry}), 0);
    }

    const QStringList userFiles{u"share/ZELK Server/zelk-server.sqlite"_s, u"share/ZELK Offload/history.json"_s,
                                u"share/ZELK/cookies"_s};
    for (const QString &f : userFiles)
        writeFile(m_prefix + u'/' + f, "mine");
    ASSERT_EQ(uninstall(m_prefix), 0);
    EXPECT_EQ(filesBelow(m_prefix), QSet<QString>(userFiles.begin(), userFiles.end()));
    EXPECT_FALSE(QFileInfo::exists(m_prefix + u"/opt"_s));
    // Twice is harmless.
    EXPECT_EQ(uninstall(m_prefix), 0);
}

// Under a desktop's umask the launcher, its keeper and the server still write nothing another
// user may read: the server's database with its -wal and -shm, the log, the pid, the port, the
// address and the locks. What an earlier version left open is closed at the next start. ZELK
// itself runs with the desktop's umask, so the copies it makes on backup drives are as before.
TEST(Launcher, WhatItAndItsServerWriteIsTheUsersAloneWhateverTheUmask)
{
    const UmaskScope desktop(022);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString data = home.filePath(u"ZELK Server"_s), app = home.filePath(u"zelk"_s),
                  umaskSeen = home.filePath(u"umask"_s), stop = home.filePath(u"stop"_s);
    // ZELK stands in as a script that says its umask and runs until told to stop. The umask
    // file appears whole (a redirection makes it empty before the shell writes to it).
    writeFile(app, "#!/bin/bash\numask >\"$1.part\" && mv \"$1.part\" \"$1\"\nwhile [ ! -e \"$2\" ]; do sleep 0.1; done\n");
    ASSERT_EQ(::chmod(QFile::encodeName(app).constData(), 0755), 0);
    // Each entry below the data folder as find sees it: "f 600", "d 700".
    const auto modes = [&] {
        QMap<QString, QString> out;
        const ToolRun found = runTool(u"find"_s, {data, u"-mindepth"_s, u"1"_s, u"-printf"_s, u"%P\t%y %m\n"_s});
        for (const QString &line : QString::fromUtf8(found.out).split(u'\n', Qt::SkipEmptyParts))
            out.insert(line.section(u'\t', 0, 0), line.section(u'\t', 1));
        return out;
    };
    const auto expectPrivate = [&](const QMap<QString, QString> &found) {
        for (auto it = found.begin(); it != found.end(); ++it)
            EXPECT_EQ(it.value().toStdString(), it.value().startsWith(u'd') ? "d 700" : "f 600") << it.key().toStdString();
    };
    const QStringList written{u"server.log"_s, u"keeper.pid"_s, u"last-port"_s, u"server.url"_s, u"keeper.lock"_s,
                              u"users.lock"_s, u"launch.lock"_s, u"server.lock"_s, u"zelk-server.sqlite"_s,
                              u"zelk-server.sqlite-wal"_s, u"zelk-server.sqlite-shm"_s, u"updates"_s};

    for (const char *round : {"a first start", "a start after an earlier version left everything open"}) {
        SCOPED_TRACE(round);
        QFile::remove(stop);
        QFile::remove(umaskSeen);
        ChildProcess launcher;
        launcher.setStdout(ChildProcess::Output::discard);
        launcher.setStderr(ChildProcess::Output::forward);
        ASSERT_TRUE(launcher.start(u"/bin/bash"_s, {QStringLiteral(ZELK_SOURCE_DIR) + u"/packaging/zelk-launch"_s, u"run"_s, app,
                                                    QStringLiteral(ZELK_BUILD_DIR) + u"/src/server/zelk-server"_s, data,
                                                    u"--no-email-code"_s, u"--"_s, umaskSeen, stop}));
        ASSERT_TRUE(waitFor([&] {
            return !launcher.running()
                || (QFileInfo::exists(umaskSeen) && QFileInfo::exists(data + u"/zelk-server.sqlite-wal"_s));
        }, 30000));
        ASSERT_TRUE(launcher.running()) << "exit code " << launcher.exitCode();
        EXPECT_EQ(readFile(umaskSeen).trimmed(), "0022");
        const QMap<QString, QString> running = modes();
        for (const QString &name : written)
            EXPECT_TRUE(running.contains(name)) << name.toStdString();
        expectPrivate(running);

        writeFile(stop, "");
        ASSERT_TRUE(launcher.waitForFinished(30000));
        EXPECT_EQ(launcher.exitCode(), 0);
        expectPrivate(modes());
        // As an earlier version, and a umask of 022, left them.
        ASSERT_EQ(runTool(u"chmod"_s, {u"-R"_s, u"go+rX"_s, data}).exitCode, 0);
        ASSERT_EQ(modes().value(u"server.log"_s).toStdString(), "f 644");
    }
}

// Told to stop while it still starts its server, before ZELK's window: the launcher ends the
// start at once, starts no ZELK, and the server it started for this start alone never serves.
TEST(Launcher, ASignalWhileItsServerStartsEndsTheStart)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString data = home.filePath(u"ZELK Server"_s), app = home.filePath(u"zelk"_s), server = home.filePath(u"server"_s),
                  appRan = home.filePath(u"app-ran"_s), serverRan = home.filePath(u"server-ran"_s);
    // ZELK stands in as a script that says it ran; the server as one that says its process and
    // takes a few seconds before it becomes the real one (same process).
    writeFile(app, u"#!/bin/bash\ntouch '%1'\nsleep 60\n"_s.arg(appRan).toUtf8());
    writeFile(server, u"#!/bin/bash\necho $$ >'%1.part' && mv '%1.part' '%1'\nsleep 2\nexec '%2' \"$@\"\n"_s
                          .arg(serverRan, QStringLiteral(ZELK_BUILD_DIR) + u"/src/server/zelk-server"_s)
                          .toUtf8());
    for (const QString &script : {app, server})
        ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0755), 0);

    ChildProcess launcher;
    launcher.setStdout(ChildProcess::Output::discard);
    launcher.setStderr(ChildProcess::Output::forward);
    ASSERT_TRUE(launcher.start(u"/bin/bash"_s, {QStringLiteral(ZELK_SOURCE_DIR) + u"/packaging/zelk-launch"_s, u"run"_s, app, server,
                                                data, u"--no-email-code"_s, u"--"_s}));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(serverRan) || !launcher.running(); }, 30000));
    ASSERT_TRUE(launcher.running()) << "exit code " << launcher.exitCode();
    const pid_t serverPid = readFile(serverRan).trimmed().toInt();
    ASSERT_GT(serverPid, 0);
    ::kill(launcher.pid(), SIGTERM);
    ASSERT_TRUE(launcher.waitForFinished(10000)) << "the launcher went on after SIGTERM";
    EXPECT_NE(launcher.exitCode(), 0);
    // The server's process ends (a zombie has no command line), and with it everything of this start.
    const QString cmdline = u"/proc/%1/cmdline"_s.arg(serverPid);
    EXPECT_TRUE(waitFor([&] { return readFile(cmdline).isEmpty(); }, 10000)) << readFile(cmdline).replace('\0', ' ').toStdString();
    EXPECT_TRUE(waitFor([&] { return runTool(u"flock"_s, {u"-n"_s, data + u"/keeper.lock"_s, u"true"_s}).exitCode == 0; }, 10000))
        << "the keeper is still there";
    EXPECT_FALSE(QFileInfo::exists(appRan)) << "ZELK was started after the launcher was told to stop";
}
