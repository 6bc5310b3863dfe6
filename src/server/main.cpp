// zelk-server: the account server of ZELK (accounts, copy summaries, shared projects) and,
// with --updates, its update feed.
#include "Store.h"
#include "ZelkServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <optional>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString defaultDataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/ZELK Server"_s;
}

bool parseListen(const QString &text, QHostAddress *host, quint16 *port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    if (!ok || p > 65535 || !host->setAddress(text.left(colon)))
        return false;
    *port = quint16(p);
    return true;
}

int s_signalPipe[2] = {-1, -1};

// The first signal stops the server as a rolling restart needs it: no new connection, every
// request already received answered (for at most kDrainMs), then the event loop ends, so that the
// database is closed properly. The process ends kStopS after that signal at the latest, whatever
// still holds it (a thread on a database that does not answer); a second signal ends it at once.
constexpr int kDrainMs = 8000;
constexpr unsigned kStopS = 10;
std::atomic<int> s_signals{0};

void onSignal(int)
{
    // Both async-signal-safe: the alarm is the stop that needs nothing else of the process to work.
    ::alarm(s_signals.fetch_add(1) == 0 ? kStopS : 1);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(s_signalPipe[1], &byte, 1);
}

// The local time's offset from UTC, taken at start: the signal handler below may not ask for it.
long s_utcOffsetS = 0;

void onStopDue(int)
{
    // A log entry as the others are, made with nothing but arithmetic (async-signal-safe).
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long t = now.tv_sec + s_utcOffsetS;
    long long days = t / 86400, secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Days since 1970 to a civil date (proleptic Gregorian).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097, doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365, doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153, day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2);
    char line[160] = "0000-00-00T00:00:00.000 warning: ended with work still under way: the time to stop was up\n";
    auto put = [&line](int at, long long value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            line[at + i] = char('0' + value % 10);
    };
    put(0, year, 4);
    put(5, month, 2);
    put(8, day, 2);
    put(11, secs / 3600, 2);
    put(14, secs / 60 % 60, 2);
    put(17, secs % 60, 2);
    put(20, now.tv_nsec / 1000000, 3);
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line, ::strlen(line));
    ::_exit(0);
}

// The socket of --listen, bound before the data folder or the database is touched, so that a taken
// port is said at once; it listens once the server can serve. -1 with why not.
int bindListening(const QHostAddress &host, quint16 port, QString *why)
{
    const bool v6 = host.protocol() == QAbstractSocket::IPv6Protocol;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(strerror(errno));
        return -1;
    }
    // As Qt's own listen: a port of connections still closing is taken again; an IPv6 address is IPv6 only.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address {};
    socklen_t size = 0;
    if (v6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = host.toIPv6Address();
        std::memcpy(&a->sin6_addr, bytes.c, sizeof bytes.c);
        if (const QString scope = host.scopeId(); !scope.isEmpty()) {
            bool number = false;
            a->sin6_scope_id = scope.toUInt(&number);
            if (!number)
                a->sin6_scope_id = ::if_nametoindex(scope.toLocal8Bit().constData());
        }
        size = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(host.toIPv4Address());
        size = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0) {
        const int error = errno;
        ::close(fd);
        *why = error == EADDRINUSE ? u"the address is already in use"_s : QString::fromLocal8Bit(strerror(error));
        return -1;
    }
    return fd;
}

// SIGTERM and SIGINT are caught from the start; a signal that comes before the server serves
// waits in the pipe until stopOnSignals() reads it.
bool catchSignals()
{
    const time_t t = ::time(nullptr);
    tm local {};
    if (::localtime_r(&t, &local))
        s_utcOffsetS = local.tm_gmtoff;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalPipe) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction due {};
    due.sa_handler = onStopDue;
    sigemptyset(&due.sa_mask);
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGALRM, &due, nullptr) == 0;
}

void stopOnSignals(QCoreApplication &app, ZelkServer &server)
{
    auto *notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&server] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(s_signalPipe[0], &byte, 1);
        static bool stopping = false;
        if (std::exchange(stopping, true)) {
            qInfo().noquote() << "stopping now";
            QCoreApplication::quit();
            return;
        }
        qInfo().noquote() << "stopping";
        server.stop(kDrainMs, [](int busy) {
            if (busy > 0)
                qWarning().noquote() << busy << "connections still busy after" << kDrainMs / 1000 << "s: closed unanswered";
            else
                qInfo().noquote() << "stopped: every request answered";
            QCoreApplication::quit();
        });
    });
}

// The proxies named by --trust-proxy: addresses and networks (ADDR/BITS) separated by commas.
std::optional<QList<QPair<QHostAddress, int>>> parseProxies(const QString &text)
{
    QList<QPair<QHostAddress, int>> out;
    for (const QString &item : text.split(u',')) {
        const QString t = item.trimmed();
        QPair<QHostAddress, int> net = t.contains(u'/') ? QHostAddress::parseSubnet(t) : qMakePair(QHostAddress(t), -1);
        if (net.first.isNull())
            return std::nullopt;
        if (net.second < 0)
            net.second = net.first.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32;
        out.append(net);
    }
    return out;
}

// One server per data folder: a lock held for the life of the process (released by the system
// even when it is killed). Empty when taken, else why not.
QString lockDataDir(const QString &dataDir)
{
    const QString path = dataDir + u"/zelk-server.lock"_s;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return u"cannot make its lock file %1: %2"_s.arg(path, QString::fromLocal8Bit(strerror(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        if (why == EWOULDBLOCK)
            return u"another zelk-server is using the data folder %1"_s.arg(dataDir);
        return u"cannot lock %1: %2"_s.arg(path, QString::fromLocal8Bit(strerror(why)));
    }
    return {};
}

// Every open connection takes a descriptor: use all the system allows.
int raiseDescriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return int(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

// The database and its -wal and -shm (SQLite gives those the database's mode), the log and the
// mail spool, as an earlier version or a looser umask left them: closed to everyone else.
// Links are not followed: what they point to is not the data folder's.
void makeDataPrivate(const QString &dataDir)
{
    QDirIterator it(dataDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        struct stat st;
        if (::lstat(path.constData(), &st) != 0 || (st.st_mode & 077) == 0)
            continue;
        if (S_ISREG(st.st_mode))
            ::chmod(path.constData(), st.st_mode & 0700);
        else if (S_ISDIR(st.st_mode))
            ::chmod(path.constData(), 0700);
    }
}

// The command line's options.
struct Flags {
    QCommandLineOption listen{u"listen"_s, u"Address and port to listen on (port 0: any free port)."_s, u"HOST:PORT"_s, u"127.0.0.1:0"_s};
    QCommandLineOption data{u"data"_s, u"Folder of the database and the mail spool."_s, u"DIR"_s, defaultDataDir()};
    QCommandLineOption testControls{u"test-controls"_s, u"Serve the test controls under /__test/."_s};
    QCommandLineOption updates{u"updates"_s, u"Serve the update feed /zelk-app/ from this folder."_s, u"DIR"_s};
    QCommandLineOption noEmailCode{u"no-email-code"_s, u"Sign-up needs no e-mail code."_s};
    QCommandLineOption https{u"https"_s, u"Served over https (behind a TLS proxy): cookies are Secure."_s};
    QCommandLineOption idleTimeout{u"idle-timeout"_s, u"Seconds an idle connection is kept (30)."_s, u"SECONDS"_s, u"30"_s};
    QCommandLineOption headerTimeout{u"header-timeout"_s, u"Seconds to send a request's headers (10)."_s, u"SECONDS"_s, u"10"_s};
    QCommandLineOption perClient{u"client-connections"_s, u"Open connections of one client address (32)."_s, u"N"_s, u"32"_s};
    QCommandLineOption trustProxy{u"trust-proxy"_s,
                                  u"Behind a proxy: connections from these addresses or networks are the proxy's, and the "
                                  "client is the last address of their X-Forwarded-For."_s,
                                  u"ADDR[,ADDR/BITS...]"_s};
    QCommandLineOption bodyMemory{u"body-memory"_s, u"MiB that request bodies may take, all together (256)."_s, u"MIB"_s, u"256"_s};
    QCommandLineOption database{u"database"_s,
                                u"Store everything in this PostgreSQL database, shared by any number of server processes, "
                                "instead of SQLite in the data folder. The password comes from PGPASSWORD or "
                                "--database-password-file, never from the command line."_s,
                                u"postgresql://USER@HOST:PORT/DB"_s};
    QCommandLineOption passwordFile{u"database-password-file"_s, u"File holding the PostgreSQL password."_s, u"FILE"_s};

    void addTo(QCommandLineParser &parser) const
    {
        parser.addOptions({listen, data, testControls, updates, noEmailCode, https, idleTimeout, headerTimeout, perClient, trustProxy,
                           bodyMemory, database, passwordFile});
    }
};

// Each step of the start says why it failed on stderr and gives the exit status; 0 goes on.

// Once a bare flag that trusted every peer on loopback, which any local process can be:
// refused with the form it takes now rather than read as trusting nobody, or the next option.
int refuseBareTrustProxy(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == u"--trust-proxy"_s && (i + 1 == arguments.size() || arguments[i + 1].startsWith(u'-'))) {
            fprintf(stderr, "zelk-server: --trust-proxy wants the proxy's addresses, such as --trust-proxy 127.0.0.1 "
                            "(any program on this machine can connect from loopback: see the README)\n");
            return 2;
        }
    }
    return 0;
}

// The PostgreSQL database and its password, when --database names one.
int readDatabase(const QCommandLineParser &parser, const Flags &flags, StoreLocation *where)
{
    if (!parser.isSet(flags.database))
        return 0;
    QString why;
    *where = StoreLocation::fromUrl(parser.value(flags.database), &why);
    if (!why.isEmpty()) {
        fprintf(stderr, "zelk-server: %s\n", qPrintable(why));
        return 2;
    }
    if (parser.isSet(flags.passwordFile)) {
        QFile file(parser.value(flags.passwordFile));
        if (!file.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "zelk-server: cannot read the password file %s: %s\n", qPrintable(file.fileName()),
                    qPrintable(file.errorString()));
            return 1;
        }
        // Its first line, as an editor or `echo` leaves it.
        where->password = QString::fromUtf8(file.readAll()).section(u'\n', 0, 0).remove(u'\r');
    } else {
        where->password = qEnvironmentVariable("PGPASSWORD");
    }
    return 0;
}

// The data folder made, writable, ours alone and, for SQLite, locked for this process.
int takeDataDir(const QString &dataDir, bool sqlite)
{
    if (!QDir().mkpath(dataDir)) {
        fprintf(stderr, "zelk-server: cannot make the data folder %s: %s\n", qPrintable(dataDir), strerror(errno));
        return 1;
    }
    QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (::access(QFile::encodeName(dataDir).constData(), W_OK) != 0) {
        fprintf(stderr, "zelk-server: the data folder %s is not writable: %s\n", qPrintable(dataDir), strerror(errno));
        return 1;
    }
    // On PostgreSQL the data folder (mail spool) is shared by every process of the database.
    if (sqlite) {
        if (const QString why = lockDataDir(dataDir); !why.isEmpty()) {
            fprintf(stderr, "zelk-server: %s\n", qPrintable(why));
            return 1;
        }
    }
    makeDataPrivate(dataDir);
    return 0;
}

int readUpdatesDir(const QCommandLineParser &parser, const Flags &flags, QString *updatesDir)
{
    if (!parser.isSet(flags.updates))
        return 0;
    *updatesDir = QDir(parser.value(flags.updates)).canonicalPath();
    if (updatesDir->isEmpty() || !QFileInfo(*updatesDir).isDir()) {
        fprintf(stderr, "zelk-server: no folder %s\n", qPrintable(parser.value(flags.updates)));
        return 2;
    }
    return 0;
}

// A PostgreSQL not up yet, or one that does not answer within the bound of any call, is waited
// for: calls are answered 503 until it is.
std::unique_ptr<Store> openStore(const StoreLocation &where)
{
    QString error;
    std::unique_ptr<Store> store = Store::open(where, &error, false, true, false, Store::steadyNow() + Store::kWaitMs);
    if (store)
        store->setDeadline(0);  // idle from now on: under watch again only while it is used
    if (!store) {
        const QString which = where.postgres() ? u"%1 on %2:%3"_s.arg(where.database, where.host).arg(where.port) : where.file;
        fprintf(stderr, "zelk-server: cannot open the database %s: %s\n", qPrintable(which),
                qPrintable(error.trimmed().isEmpty() ? u"the database gave no reason"_s : error.trimmed()));
        return nullptr;
    }
    // Not reachable yet: the store has said why in the log.
    return store;
}

// The connections' timeouts and caps, and the proxies trusted.
int readLimits(const QCommandLineParser &parser, const Flags &flags, HttpFront::Limits *limits)
{
    bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
    limits->idleMs = int(parser.value(flags.idleTimeout).toDouble(&ok1) * 1000);
    limits->headerMs = int(parser.value(flags.headerTimeout).toDouble(&ok2) * 1000);
    limits->perClient = parser.value(flags.perClient).toInt(&ok3);
    limits->bodyBudget = parser.value(flags.bodyMemory).toLongLong(&ok4) * 1024 * 1024;
    if (!ok1 || !ok2 || !ok3 || !ok4 || limits->idleMs <= 0 || limits->headerMs <= 0 || limits->perClient <= 0 || limits->bodyBudget <= 0) {
        fprintf(stderr, "zelk-server: --idle-timeout, --header-timeout, --client-connections and --body-memory want positive numbers\n");
        return 2;
    }
    limits->total = std::max(64, raiseDescriptorLimit() - 64);
    // Each --trust-proxy adds its own: a second one never takes the first's place.
    for (const QString &value : parser.values(flags.trustProxy)) {
        const auto proxies = parseProxies(value);
        if (!proxies) {
            fprintf(stderr, "zelk-server: --trust-proxy wants addresses or networks separated by commas, such as "
                            "127.0.0.1 or 10.0.0.0/24,::1; not %s\n", qPrintable(value));
            return 2;
        }
        limits->trustedProxies += *proxies;
    }
    return 0;
}

// For the benchmark (ZELK_SERVER_LOOP_WATCH): how long anything held the event loop, said once at
// the end. A timer due every few milliseconds is late by the hold; the loop thread's CPU time
// between two ticks is the work that held it, without the time the system gave its core to others.
class LoopWatch {
public:
    void start()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        m_clock.start();
        m_lastCpu = threadCpuNs();
        m_timer.start();
    }
    void report() const
    {
        if (m_timer.isActive())
            qInfo().noquote() << "event loop: longest hold" << m_longestHold << "ms," << m_holdsOver20 << "holds over 20 ms; timer late by"
                              << m_longestLate << "ms at most";
    }

private:
    static constexpr int kTickMs = 5;
    static qint64 threadCpuNs()
    {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    void tick()
    {
        const qint64 t = m_clock.nsecsElapsed(), cpu = threadCpuNs();
        const qint64 late = (t - m_lastTick) / 1000000 - kTickMs, held = (cpu - m_lastCpu) / 1000000;
        m_lastTick = t;
        m_lastCpu = cpu;
        m_longestLate = std::max(m_longestLate, late);
        m_longestHold = std::max(m_longestHold, held);
        m_holdsOver20 += held > 20;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastTick = 0, m_lastCpu = 0, m_longestLate = 0, m_longestHold = 0, m_holdsOver20 = 0;
};

void sayListening(const QHostAddress &host, quint16 bound, const StoreLocation &where, const QString &dataDir)
{
    const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol ? u"["_s + host.toString() + u"]"_s : host.toString();
    printf("listening on http://%s:%u\n", qPrintable(shown), unsigned(bound));
    fflush(stdout);
    if (where.postgres())
        qInfo().noquote() << "data in PostgreSQL" << where.database << "on" << where.host << "and" << dataDir;
    else
        qInfo().noquote() << "data in" << dataDir;
}

// Qt's PostgreSQL driver says "Unable to free statement" for every kept statement of a connection
// the database dropped, hundreds of lines an outage that tell nothing the reason's line does not:
// said once. Everything else goes to the log as it is.
QtMessageHandler s_logHandler = nullptr;

void logMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    static std::atomic<bool> freeSaid{false};
    // Qt's driver on a connection being opened (whose failure the store says in a line of its own) or closed.
    if (Store::opening())
        return;
    if (message.startsWith(u"Unable to free statement"_s)) {
        if (!freeSaid.exchange(true))
            s_logHandler(type, context,
                         u"the statements kept on a connection the database server ended are let go ("_s + message.simplified() +
                             u"; said once, later ones are left out)"_s);
        return;
    }
    // One entry, one line: libpq's texts run over several, indented.
    s_logHandler(type, context, message.contains(u'\n') ? message.simplified() : message);
}

} // namespace

int main(int argc, char **argv)
{
    // The database and the mail spool hold password digests and sign-up codes: the user's alone.
    ::umask(077);
    // The database threads free and take back a list's worth of memory with every call: kept,
    // not handed back to the system after each, which would fault it in afresh the next time.
    ::mallopt(M_TRIM_THRESHOLD, 16 << 20);
    ::mallopt(M_MMAP_THRESHOLD, 8 << 20);
    QCoreApplication app(argc, argv);
    app.setApplicationName(u"zelk-server"_s);
    qSetMessagePattern(u"%{time yyyy-MM-ddThh:mm:ss.zzz} %{if-warning}warning: %{endif}%{message}"_s);
    s_logHandler = qInstallMessageHandler(logMessage);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"ZELK account server"_s);
    parser.addHelpOption();
    const Flags flags;
    flags.addTo(parser);
    if (const int status = refuseBareTrustProxy(app.arguments()))
        return status;
    parser.process(app);

    QHostAddress host;
    quint16 port = 0;
    if (!parseListen(parser.value(flags.listen), &host, &port)) {
        fprintf(stderr, "zelk-server: --listen wants HOST:PORT, such as 127.0.0.1:8080\n");
        return 2;
    }
    StoreLocation where;
    if (const int status = readDatabase(parser, flags, &where))
        return status;
    const QString dataDir = QDir(parser.value(flags.data)).absolutePath();
    if (!parser.isSet(flags.database))
        where.file = dataDir + u"/zelk-server.sqlite"_s;
    ZelkServer::Options options;
    if (const int status = readLimits(parser, flags, &options.limits))
        return status;
    QString whyNot;
    const int listening = bindListening(host, port, &whyNot);
    if (listening < 0) {
        fprintf(stderr, "zelk-server: cannot listen on %s: %s\n", qPrintable(parser.value(flags.listen)), qPrintable(whyNot));
        return 1;
    }
    if (const int status = takeDataDir(dataDir, !where.postgres()))
        return status;
    if (const int status = readUpdatesDir(parser, flags, &options.updatesDir))
        return status;
    const std::unique_ptr<Store> store = openStore(where);
    if (!store)
        return 1;
    options.api.emailCodes = !parser.isSet(flags.noEmailCode);
    options.api.secureCookie = parser.isSet(flags.https);
    options.api.mailDir = dataDir + u"/mail"_s;
    options.api.readers = where;
    options.testControls = parser.isSet(flags.testControls);
    if (!catchSignals()) {
        fprintf(stderr, "zelk-server: cannot catch signals\n");
        return 1;
    }
    ZelkServer server(*store, options);
    // Qt's own backlog for a listening server.
    const quint16 bound = ::listen(listening, 50) == 0 ? server.listen(listening) : 0;
    if (bound == 0) {
        fprintf(stderr, "zelk-server: cannot listen on %s: %s\n", qPrintable(parser.value(flags.listen)),
                qPrintable(server.listenError().isEmpty() ? QString::fromLocal8Bit(strerror(errno)) : server.listenError()));
        return 1;
    }
    stopOnSignals(app, server);
    sayListening(host, bound, where, dataDir);
    LoopWatch loopWatch;
    if (qEnvironmentVariableIsSet("ZELK_SERVER_LOOP_WATCH"))
        loopWatch.start();
    const int status = app.exec();
    loopWatch.report();
    // The log written back into the database file: nothing but the database is left behind.
    store->checkpoint();
    return status;
}
