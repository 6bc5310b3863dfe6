/*
 * Builds and runs a throwaway database cluster by calling PostgreSQL's own programs and judging
 * each step by its exit code. start finds the programs, prepares the folder and password, runs
 * initdb and then starts the server on a probed port. The port and options are kept, so that stop
 * and resume bring back the same server at the same address. Any SQL goes through psql over TCP
 * and needs start to have succeeded, because that is where the password is put into the
 * environment.
 */
#include "PostgresCluster.h"

#include "ChildProcess.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The newest installed PostgreSQL's programs folder, or empty.
QString postgresBin()
{
    QStringList versions = QDir(u"/usr/lib/postgresql"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    numeric.setNumericMode(true);
    // Numeric mode compares digit runs as numbers, so "17" comes before "9.6"; plain text order
    // would put "9.6" first.
    std::sort(versions.begin(), versions.end(), [&](const QString &a, const QString &b) { return numeric.compare(a, b) > 0; });
    for (const QString &v : versions) {
        const QString bin = u"/usr/lib/postgresql/"_s + v + u"/bin"_s;
        if (QFileInfo(bin + u"/initdb"_s).isExecutable() && QFileInfo(bin + u"/pg_ctl"_s).isExecutable())
            return bin;
    }
    return {};
}

// Binds to port 0 so that the kernel picks an unused port, reads the number back and closes the
// socket. The port is not reserved after that, so another program may take it. Returns 0 when a
// step fails.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Returns the program's exit code, or -1 when it could not be started or did not finish in time.
// Output is captured and printed only for a non-zero exit code, so passing tests stay quiet.
int run(const QStringList &command, int msecs = 60000)
{
    ChildProcess p;
    p.setStdout(ChildProcess::Output::capture);
    p.setStderr(ChildProcess::Output::capture);
    if (!p.start(command.first(), command.mid(1)))
        return -1;
    if (!p.waitForFinished(msecs))
        return -1;
    if (p.exitCode() != 0)
        fprintf(stderr, "%s: %s%s\n", qPrintable(command.join(u' ')), p.readAllStandardOutput().constData(),
                p.readAllStandardError().constData());
    return p.exitCode();
}

} // namespace

PostgresCluster::~PostgresCluster()
{
    // An immediate stop skips the clean shutdown, which is no loss because the data is deleted
    // next. It must come first: m_dir removes the folder only after this body has run.
    if (m_running)
        run(asOwner(m_bin + u"/pg_ctl"_s, {u"-D"_s, m_dir->path() + u"/data"_s, u"-m"_s, u"immediate"_s, u"-w"_s, u"stop"_s}));
}

QStringList PostgresCluster::asOwner(const QString &program, const QStringList &args) const
{
    if (::geteuid() == 0)
        return QStringList{u"runuser"_s, u"-u"_s, u"nobody"_s, u"--"_s, program} + args;
    return QStringList{program} + args;
}

bool PostgresCluster::start()
{
    m_bin = postgresBin();
    if (m_bin.isEmpty()) {
        m_why = u"PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)"_s;
        return false;
    }
    if (::geteuid() == 0 && QStandardPaths::findExecutable(u"runuser"_s).isEmpty()) {
        m_why = u"running as root without runuser to start PostgreSQL as nobody"_s;
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/zelk-pg-XXXXXX"_s);
    if (!m_dir->isValid()) {
        m_why = u"no temporary folder"_s;
        return false;
    }
    const QString data = m_dir->path() + u"/data"_s;
    QDir().mkpath(data);
    // A temporary folder starts out closed to everyone but its owner. When root made it, nobody
    // must still be able to pass through it to reach the data folder and the password file.
    QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                             QFileDevice::ReadOther | QFileDevice::ExeOther);
    // initdb runs as nobody and must own the data folder, so the owner changes before it is
    // called.
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody || ::chown(QFile::encodeName(data).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            m_why = u"cannot give the cluster's folder to nobody"_s;
            return false;
        }
    }
    m_password = QUuid::createUuid().toString(QUuid::Id128);
    QFile pw(passwordFile());
    if (!pw.open(QIODevice::WriteOnly) || pw.write(m_password.toUtf8() + '\n') <= 0) {
        m_why = u"cannot write the password file"_s;
        return false;
    }
    pw.close();
    // The file is opened to other readers because initdb reads it as nobody when the tests run as
    // root.
    pw.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    if (run(asOwner(m_bin + u"/initdb"_s, {u"-D"_s, data, u"-U"_s, QString::fromLatin1(kUser), u"--pwfile"_s, passwordFile(),
                                            u"--auth=scram-sha-256"_s, u"-E"_s, u"UTF8"_s, u"--no-locale"_s, u"-N"_s})) != 0) {
        m_why = u"initdb failed"_s;
        return false;
    }
    // The port may be taken between the probe and the start: a few tries.
    for (int attempt = 0; attempt < 3 && !m_running; ++attempt) {
        m_port = freePort();
        // The Unix socket is put into the data folder, which the cluster's owner can write to.
        // With fsync off a crash of the machine could lose data, a fair price for speed in a
        // cluster that is thrown away.
        const QString options = u"-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off -c max_connections=200"_s
                                    .arg(m_port)
                                    .arg(data);
        m_running = run(asOwner(m_bin + u"/pg_ctl"_s, {u"-D"_s, data, u"-l"_s, data + u"/log"_s, u"-o"_s, options, u"-w"_s, u"start"_s})) == 0;
        // Only options that worked are kept; resume needs them to come back on the same port, so
        // that URLs already handed out stay valid.
        if (m_running)
            m_options = options;
    }
    if (!m_running) {
        m_why = u"pg_ctl could not start the cluster"_s;
        return false;
    }
    // psql and the servers find the password here.
    qputenv("PGPASSWORD", m_password.toUtf8());
    return true;
}

bool PostgresCluster::stop()
{
    if (!m_running)
        return false;
    // A failed stop leaves m_running true, so the destructor tries again with an immediate stop.
    m_running = run(asOwner(m_bin + u"/pg_ctl"_s, {u"-D"_s, m_dir->path() + u"/data"_s, u"-m"_s, u"fast"_s, u"-w"_s, u"stop"_s})) != 0;
    return !m_running;
}

bool PostgresCluster::resume()
{
    const QString data = m_dir->path() + u"/data"_s;
    // A cluster that already runs is not started a second time, and the call still reports
    // success.
    m_running = m_running ||
                run(asOwner(m_bin + u"/pg_ctl"_s, {u"-D"_s, data, u"-l"_s, data + u"/log"_s, u"-o"_s, m_options, u"-w"_s, u"start"_s})) == 0;
    return m_running;
}

QString PostgresCluster::passwordFile() const
{
    return m_dir->path() + u"/password"_s;
}

QString PostgresCluster::url(const QString &database) const
{
    // The URL carries no password; clients take it from PGPASSWORD or must be given it separately.
    return u"postgresql://%1@127.0.0.1:%2/%3"_s.arg(QString::fromLatin1(kUser)).arg(m_port).arg(database);
}

bool PostgresCluster::execute(const QString &database, const QString &sql) const
{
    // -X ignores the user's own psqlrc, which could change the outcome, and -h makes psql use TCP
    // instead of a Unix socket.
    return run({m_bin + u"/psql"_s, u"-q"_s, u"-X"_s, u"-v"_s, u"ON_ERROR_STOP=1"_s, u"-h"_s, u"127.0.0.1"_s, u"-p"_s,
                QString::number(m_port), u"-U"_s, QString::fromLatin1(kUser), u"-d"_s, database, u"-c"_s, sql}) == 0;
}

bool PostgresCluster::ensureDatabase(const QString &name)
{
    if (m_databases.contains(name))
        return true;
    // The name goes into the SQL unquoted, so it must be a plain lower-case identifier: PostgreSQL
    // would fold "Clips" to "clips", and a URL with the first spelling would not find it.
    if (!execute(u"postgres"_s, u"CREATE DATABASE "_s + name))
        return false;
    m_databases.append(name);
    return true;
}
