// zelk-server under a mix of many app clients at once: each client has its own account and keep-
// alive connection, belongs to a team sharing one project, and loops over the calls the app makes
// (summaries up, its projects, the login check, project settings changes, the team's and its own
// summaries), naming the ETag it last got of each list as the app does. Prints throughput,
// latency percentiles and the server's peak resident memory.
//   ServerLoadBench --port P --pid PID [--clients 50] [--seconds 10] [--records 100] [--team 5]
// --port given several times (processes on one database) spreads the clients over the ports in
// turn; memory and CPU are then those of the process --pid names.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The defaults here are repeated as text in main()'s command-line options, and main() overwrites
// them with the parsed values, so a default has to be changed in both places. port is the first
// entry of ports, with 0 meaning that none was given.
struct Options {
    quint16 port = 0;
    QList<quint16> ports;
    qint64 pid = 0;
    int clients = 50, seconds = 10, records = 100, team = 5;
};

// Upper case without braces, as Latin-1 bytes, so that an id can be joined straight into a request
// path.
QByteArray newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

// n varies the roll and the start time: 1042 gives roll A042 and a startedAt 1042 above the base.
// The roll repeats after 1000 records, but the id is new at each call, so no two records share
// one.
QJsonObject summary(const QByteArray &projectId, int n)
{
    return {{u"id"_s, QString::fromLatin1(newId())},
            {u"project"_s, u"Feature"_s},
            {u"roll"_s, u"A%1"_s.arg(n % 1000, 3, 10, QChar(u'0'))},
            {u"startedAt"_s, 1700000000063LL + n},
            {u"elapsedSec"_s, 612.5},
            {u"totalBytes"_s, 256060514304LL},
            {u"fileCount"_s, 2042},
            {u"failedCount"_s, 0},
            {u"success"_s, true},
            {u"strict"_s, false},
            {u"copies"_s, 2},
            {u"destinations"_s, QJsonArray{u"RAID"_s, u"Shuttle 3"_s}},
            {u"machine"_s, u"DIT cart"_s},
            {u"appVersion"_s, u"1.2.0"_s},
            {u"projectId"_s, QString::fromLatin1(projectId)}};
}

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// One app client on one keep-alive connection: one request at a time.
class Client {
public:
    using Reply = std::function<void(int status, const QByteArray &body)>;

    explicit Client(quint16 port) : m_port(port) {}

    // Holds one callback and one input buffer, so the next call has to wait until done has run; an
    // earlier one would replace the pending callback and drop what had been read of its reply.
    void send(const QByteArray &method, const QByteArray &path, const QByteArray &body, Reply done)
    {
        m_done = std::move(done);
        QByteArray r = method + " /api/review" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-requested-with: vantor-review\r\n"
                                                         "x-review-app: zelk/bench (Linux)\r\n";
        if (!m_cookie.isEmpty())
            r += "Cookie: " + m_cookie + "\r\n";
        // As the app does, a list read again names the tag it last got.
        m_path = method == "GET" ? path : QByteArray();
        // m_path is empty for anything but a GET, so a change carries no tag here, and read()
        // stores none from its reply.
        if (const auto tag = m_tags.find(m_path); !m_path.isEmpty() && tag != m_tags.end())
            r += "If-None-Match: " + tag->second + "\r\n";
        if (!body.isEmpty())
            r += "content-type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        r += "\r\n" + body;
        m_in.clear();
        // The signal is connected once per client, not once per connection: the socket object
        // outlives a reconnect, and a second connection would run read() twice for the same data.
        if (!m_connected) {
            QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { read(); });
            m_connected = true;
        }
        // Connected at the first call, and again when the server closed an idle connection.
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            // Brings the socket back to the unconnected state, whatever state it was left in,
            // before a new connection is started.
            m_socket.abort();
            m_socket.connectToHost(u"127.0.0.1"_s, m_port);
        }
        // connectToHost() has only begun connecting at this point; the socket buffers the request
        // and sends it once the connection is up.
        m_socket.write(r);
    }

    QByteArray projectId;
    // Sent as baseVersion with each project change and replaced by the version the server answers,
    // on success and on a conflict alike.
    qint64 version = 1;
    // Counts the summaries built so far, in set-up and in the mix, so that n goes on rising across
    // batches; the project change also puts it in its folder name.
    int made = 0;

private:
    // A reply can arrive in several pieces, so each call adds to m_in and returns until the head
    // and the whole body are there. The reply's cookie and tag are stored before the callback
    // runs, because the callback may send the next request, which needs them.
    void read()
    {
        m_in += m_socket.readAll();
        const qsizetype end = m_in.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = m_in.left(end);
        // The leading line break ties the match to the start of a header line. Without such a
        // header the capture is empty and converts to 0, so the reply is complete as soon as its
        // head is.
        static const QRegularExpression length(u"\r\ncontent-length: (\\d+)"_s, QRegularExpression::CaseInsensitiveOption);
        const qsizetype size = length.match(QString::fromLatin1(head)).captured(1).toLongLong();
        // The 4 is the blank line's \r\n\r\n: a head of 120 bytes with a body of 50 is complete at
        // 174 bytes.
        if (m_in.size() < end + 4 + size)
            return;
        static const QRegularExpression cookie(u"\r\nset-cookie: (zelk_session=[^;]*)"_s, QRegularExpression::CaseInsensitiveOption);
        if (const auto m = cookie.match(QString::fromLatin1(head)); m.hasMatch())
            m_cookie = m.captured(1).toLatin1();
        // The code follows "HTTP/1.1 ", which is nine characters long.
        const int status = head.mid(9, 3).toInt();
        static const QRegularExpression etag(u"\r\netag: ([^\r]*)"_s, QRegularExpression::CaseInsensitiveOption);
        if (const auto m = etag.match(QString::fromLatin1(head)); m.hasMatch() && status == 200 && !m_path.isEmpty())
            m_tags[m_path] = m.captured(1).toLatin1();
        const QByteArray body = m_in.mid(end + 4, size);
        m_in.clear();
        // The callback is taken out before it is called, since it may call send(), which sets
        // m_done and m_in for the next request; clearing them afterwards would wipe that request's
        // state.
        Reply done = std::exchange(m_done, nullptr);
        if (done)
            done(status, body);
    }

    quint16 m_port;
    QTcpSocket m_socket;
    QByteArray m_in, m_cookie, m_path;
    std::map<QByteArray, QByteArray> m_tags;  // by path
    Reply m_done;
    // Tells whether readyRead has been hooked up, not whether the socket is connected.
    bool m_connected = false;
};

// Gives -1 when the process's status file can't be opened, which leaves a peak taken with max()
// unchanged.
qint64 residentKiB(qint64 pid)
{
    QFile f(u"/proc/%1/status"_s.arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const auto m = QRegularExpression(u"VmRSS:\\s+(\\d+) kB"_s).match(QString::fromLatin1(f.readAll()));
    return m.captured(1).toLongLong();
}

// CPU seconds the process has used.
double cpuSeconds(qint64 pid)
{
    QFile f(u"/proc/%1/stat"_s.arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    // The command name stands in parentheses and may itself hold spaces or brackets, so the split
    // starts after the last ')'. The list then begins at the third field of the file, which makes
    // indexes 11 and 12 the user and system time in clock ticks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK)) : 0;
}

// Takes the values by copy because it sorts them. For four values, p 0.5 picks index 2, the third
// smallest; p 1.0 would give index 4 and is held to 3, the largest.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Runs steps one after another, each calling its `next` when its replies are in.
void chain(std::vector<std::function<void(std::function<void()>)>> steps, std::function<void()> end)
{
    // Steps, position and runner live on the heap because chain() returns while the first reply is
    // still awaited; the runner holds a reference to itself for the later calls.
    auto shared = std::make_shared<std::vector<std::function<void(std::function<void()>)>>>(std::move(steps));
    auto index = std::make_shared<size_t>(0);
    auto run = std::make_shared<std::function<void()>>();
    *run = [shared, index, run, end] {
        if (*index == shared->size())
            return end();
        (*shared)[(*index)++]([run] { (*run)(); });
    };
    (*run)();
}

} // namespace

// Runs two event loops in turn: one for the set-up, made of requests in strict sequence, and one
// for the timed mix with all clients at once. Returns 1 when the set-up failed and 2 when the mix
// had errors.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption port(u"port"_s, u"Port"_s, u"P"_s), pid(u"pid"_s, u"Server process"_s, u"PID"_s),
        clients(u"clients"_s, u"Clients"_s, u"N"_s, u"50"_s), seconds(u"seconds"_s, u"Seconds"_s, u"S"_s, u"10"_s),
        records(u"records"_s, u"Summaries per client before the run"_s, u"N"_s, u"100"_s),
        team(u"team"_s, u"Clients per shared project"_s, u"N"_s, u"5"_s);
    parser.addOptions({port, pid, clients, seconds, records, team});
    parser.process(app);
    Options o;
    for (const QString &p : parser.values(port))
        o.ports.append(quint16(p.toUInt()));
    o.port = o.ports.value(0);
    // This check also guarantees at least one port for the remainder by ports.size() below.
    if (o.port == 0 || !parser.isSet(pid)) {
        // Run bare (make bench runs every benchmark so): it needs a server, which bench/server.sh starts.
        printf("ServerLoadBench: needs --port and --pid of a running zelk-server; bench/server.sh runs it\n");
        return 0;
    }
    o.pid = parser.value(pid).toLongLong();
    o.clients = parser.value(clients).toInt();
    o.seconds = parser.value(seconds).toInt();
    o.records = parser.value(records).toInt();
    // At least 1, since the team size is a divisor when owners are picked.
    o.team = std::max(1, parser.value(team).toInt());

    std::vector<std::unique_ptr<Client>> all;
    for (int i = 0; i < o.clients; ++i)
        all.push_back(std::make_unique<Client>(o.ports[i % o.ports.size()]));
    // Part of every account's email, so that runs against the same database don't register the
    // same addresses.
    const QByteArray run = QByteArray::number(QRandomGenerator::global()->generate(), 16);

    // Set-up, one client after another: accounts, team projects, invites, and the summaries.
    std::vector<std::function<void(std::function<void()>)>> setup;
    int failures = 0;
    // Counts every answer other than 200 but prints only the first four. The steps carry on
    // regardless; the count is checked once the whole set-up is over.
    auto expectOk = [&failures](const char *what) {
        return [&failures, what](int status, const QByteArray &body) {
            if (status != 200 && ++failures < 5)
                fprintf(stderr, "ServerLoadBench: %s answered %d %s\n", what, status, body.left(200).constData());
        };
    };
    for (int i = 0; i < o.clients; ++i) {
        Client *c = all[size_t(i)].get();
        // The first client of each team owns its project: with teams of 5, client 7 gets owner 5,
        // and so do clients 6, 8 and 9.
        Client *owner = all[size_t(i - i % o.team)].get();
        setup.push_back([=, &expectOk](std::function<void()> next) {
            const QJsonObject account{{u"name"_s, u"Load %1"_s.arg(i)}, {u"email"_s, u"load%1-%2@x.org"_s.arg(i).arg(QString::fromLatin1(run))},
                                      {u"password"_s, u"benchmark1"_s}};
            c->send("POST", "/account/register", compact(account), [=, &expectOk](int status, const QByteArray &body) {
                expectOk("register")(status, body);
                next();
            });
        });
        if (c == owner) {
            setup.push_back([=, &expectOk](std::function<void()> next) {
                c->projectId = newId();
                const QJsonObject project{{u"id"_s, QString::fromLatin1(c->projectId)}, {u"name"_s, u"Team %1"_s.arg(i)},
                                          {u"settings"_s, QJsonObject{{u"drives"_s, QJsonArray{QJsonObject{{u"volume"_s, u"RAID"_s}, {u"folder"_s, u"Jobs"_s}}}}}}};
                c->send("POST", "/zelk/projects", compact(project), [=, &expectOk](int status, const QByteArray &body) {
                    expectOk("create project")(status, body);
                    next();
                });
            });
        } else {
            setup.push_back([=, &expectOk](std::function<void()> next) {
                owner->send("POST", "/zelk/projects/" + owner->projectId + "/invite", {}, [=, &expectOk](int status, const QByteArray &body) {
                    expectOk("invite")(status, body);
                    const QByteArray code = QJsonDocument::fromJson(body).object().value(u"code").toString().toLatin1();
                    // Copied when the step runs, not when it is queued: the owner's id is still
                    // empty while the list is being built. The owner's steps stand earlier in the
                    // list, so it is set by now.
                    c->projectId = owner->projectId;
                    c->send("POST", "/zelk/join/" + code, {}, [=, &expectOk](int status, const QByteArray &body) {
                        expectOk("join")(status, body);
                        next();
                    });
                });
            });
        }
        // Uploads go in batches of at most 200: 450 records make 200, 200 and 50, and 0 records
        // add no step.
        for (int done = 0; done < o.records; done += 200) {
            setup.push_back([=, &expectOk](std::function<void()> next) {
                QJsonArray batch;
                for (int k = done; k < std::min(done + 200, o.records); ++k)
                    batch.append(summary(c->projectId, c->made++));
                c->send("PUT", "/zelk/offloads", compact({{u"records"_s, batch}}), [=, &expectOk](int status, const QByteArray &body) {
                    expectOk("upload")(status, body);
                    next();
                });
            });
        }
    }
    bool setUp = false;
    chain(std::move(setup), [&] {
        setUp = true;
        app.quit();
    });
    app.exec();
    if (!setUp || failures > 0) {
        fprintf(stderr, "ServerLoadBench: set-up failed\n");
        return 1;
    }

    // The mix.
    struct Op {
        const char *name;
        int weight;
    };
    // An entry's position is its operation number, used by the switch below and by the tests for 3
    // in finish, so reordering the table means changing those too. Weights are relative shares and
    // need not add up to 100.
    const Op ops[] = {{"PUT 5 summaries", 30}, {"GET projects", 25}, {"GET me", 15}, {"PATCH project", 10},
                      {"GET team summaries", 10}, {"GET own summaries", 10}};
    int totalWeight = 0;
    for (const Op &op : ops)
        totalWeight += op.weight;
    std::map<int, std::vector<double>> latencies;  // by op
    std::vector<double> everything;
    int errors = 0, unchanged = 0;
    qint64 peakKiB = residentKiB(o.pid);
    QTimer sampler;
    // The peak is the highest of samples taken every 50 ms, so a shorter spike between two of them
    // can go unseen.
    QObject::connect(&sampler, &QTimer::timeout, [&] { peakKiB = std::max(peakKiB, residentKiB(o.pid)); });
    sampler.start(50);
    const double cpuBefore = cpuSeconds(o.pid), ownBefore = cpuSeconds(QCoreApplication::applicationPid());
    QElapsedTimer clock;
    clock.start();
    const qint64 endAt = qint64(o.seconds) * 1000;
    int running = o.clients;
    // Each client sends its next request when the last one is answered, so there are at most as
    // many requests under way as clients, and slower answers lower the throughput. At the end time
    // a client finishes its current request, which still counts, and the last one to stop ends the
    // event loop.
    std::function<void(Client *)> next = [&](Client *c) {
        if (clock.elapsed() >= endAt) {
            if (--running == 0)
                app.quit();
            return;
        }
        int pick = int(QRandomGenerator::global()->bounded(totalWeight)), op = 0;
        // Walks the weights until the remainder falls inside one: a pick of 60 becomes 30 after
        // the first entry and 5 after the second, which is below 15, so it is operation 2.
        while (pick >= ops[op].weight)
            pick -= ops[op++].weight;
        // Taken before the request is built, so the latency includes encoding the body; parsing
        // the reply comes after the time is read and is left out.
        const qint64 started = clock.nsecsElapsed();
        auto finish = [&, c, op, started](int status, const QByteArray &body) {
            const double ms = double(clock.nsecsElapsed() - started) / 1e6;
            latencies[op].push_back(ms);
            everything.push_back(ms);
            // A 409 is expected when a teammate changed the shared project first. It isn't counted
            // as an error; the current version, nested under "project" in this answer and at the
            // top level in a 200, becomes the base of the next change.
            if (status == 409 && op == 3)
                c->version = QJsonDocument::fromJson(body).object().value(u"project"_s).toObject().value(u"version"_s).toInteger();
            else if (status == 200 && op == 3)
                c->version = QJsonDocument::fromJson(body).object().value(u"version"_s).toInteger();
            else if (status == 304)
                ++unchanged;
            else if (status != 200)
                ++errors;
            next(c);
        };
        switch (op) {
        case 0: {
            QJsonArray batch;
            for (int k = 0; k < 5; ++k)
                batch.append(summary(c->projectId, c->made++));
            return c->send("PUT", "/zelk/offloads", compact({{u"records"_s, batch}}), finish);
        }
        case 1: return c->send("GET", "/zelk/projects", {}, finish);
        case 2: return c->send("GET", "/account/me", {}, finish);
        case 3: {
            const QJsonObject change{{u"name"_s, u"Team"_s},
                                     {u"settings"_s, QJsonObject{{u"drives"_s, QJsonArray{QJsonObject{{u"volume"_s, u"RAID"_s},
                                                                                                     {u"folder"_s, u"Jobs/%1"_s.arg(c->made)}}}}}},
                                     {u"baseVersion"_s, c->version}};
            return c->send("PATCH", "/zelk/projects/" + c->projectId, compact(change), finish);
        }
        case 4: return c->send("GET", "/zelk/projects/" + c->projectId + "/offloads", {}, finish);
        default: return c->send("GET", "/zelk/offloads", {}, finish);
        }
    };
    // Sends every client's first request; the replies are handled once the event loop below runs.
    for (auto &c : all)
        next(c.get());
    app.exec();
    // Measured rather than taken from the option, because the last replies come in after the end
    // time.
    const double elapsed = double(clock.elapsed()) / 1000;
    const double cpu = cpuSeconds(o.pid) - cpuBefore;
    // Shows how hard this single-threaded generator worked: close to 100 % of a core, it may be
    // what limits the figures rather than the server.
    const double ownCpu = cpuSeconds(QCoreApplication::applicationPid()) - ownBefore;

    printf("  %d clients in teams of %d, %d summaries each before the run (%d in all), %d s of the mix:",
           o.clients, o.team, o.records, o.records * o.clients, o.seconds);
    for (const Op &op : ops)
        printf(" %s %d%%%s", op.name, op.weight * 100 / totalWeight, &op == &ops[std::size(ops) - 1] ? "\n" : ",");
    // CPU per request is the server's CPU time spread over all requests: 8 s over 20,000 requests
    // is 0.40 ms.
    printf("    %.0f req/s, p50 %.1f ms, p99 %.1f ms, max %.1f ms; %d errors; server peak resident %.1f MiB; "
           "server CPU %.0f %% of a core, %.2f ms per request\n",
           double(everything.size()) / elapsed, percentile(everything, 0.5), percentile(everything, 0.99),
           percentile(everything, 1.0), errors, double(peakKiB) / 1024, cpu * 100 / elapsed,
           everything.empty() ? 0.0 : cpu * 1000 / double(everything.size()));
    printf("    (the load generator itself used %.0f %% of a core; %d lists answered 304 to the tag the client had)\n",
           ownCpu * 100 / elapsed, unchanged);
    // An operation that was not picked gets an empty list here, and its percentiles print as 0.
    for (size_t i = 0; i < std::size(ops); ++i)
        printf("    %-20s %6zu calls, p50 %6.1f ms, p99 %6.1f ms\n", ops[i].name, latencies[int(i)].size(),
               percentile(latencies[int(i)], 0.5), percentile(latencies[int(i)], 0.99));
    printf("RESULT rps=%.0f p99=%.1f rss=%.1f errors=%d\n", double(everything.size()) / elapsed, percentile(everything, 0.99),
           double(peakKiB) / 1024, errors);
    return errors > 0 ? 2 : 0;
}
