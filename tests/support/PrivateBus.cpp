/*
 * Starts a dbus-daemon of its own with its socket and configuration in a temporary folder, and
 * publishes the address only once the daemon accepts connections. The constructor waits in two
 * stages, first for the socket file and then for a successful connection. Every failure on the way
 * stores a message in m_error and returns early, leaving the address unset. Other users can be let
 * in afterwards by opening up the folder and the socket.
 */
#include "PrivateBus.h"
#include "ChildProcess.h"
#include "OrdinaryUser.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Makes one trial connection and closes it at once, so the daemon sees a client that comes and
// goes.
bool accepts(const QString &socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    // The path must leave room for a closing zero byte, which the zeroed address supplies: where
    // sun_path has 108 bytes, as on Linux, 107 is the longest path that fits.
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}
} // namespace

PrivateBus::PrivateBus() : m_daemon(std::make_unique<ChildProcess>())
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_error = QStringLiteral("needs dbus-daemon");
        return;
    }
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile conf(config);
    if (!conf.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("can't write the bus configuration");
        return;
    }
    // Anyone may own any name and call anything: the bus exists for one test.
    conf.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>system</type>\n  <listen>unix:path=" + QFile::encodeName(socket) + "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n  </policy>\n"
               "</busconfig>\n");
    // Closing writes out what is still buffered, so the daemon reads a complete configuration.
    conf.close();
    m_daemon->setStdout(ChildProcess::Output::discard);
    if (!m_daemon->start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork")})) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon->errorString();
        return;
    }
    // Waits up to 500 times 10 ms, about 5 seconds, but stops early with the daemon's own error
    // output if it has ended.
    for (int i = 0; i < 500 && !QFileInfo::exists(socket); ++i) {
        if (!m_daemon->running()) {
            m_error = QStringLiteral("dbus-daemon ended: ") + QString::fromLocal8Bit(m_daemon->readAllStandardError());
            return;
        }
        QThread::msleep(10);
    }
    if (!QFileInfo::exists(socket)) {
        m_error = QStringLiteral("dbus-daemon made no socket");
        return;
    }
    // The socket's file is there from the moment it is bound, a little before the daemon listens
    // on it: a client that comes in between is refused.
    bool listening = false;
    // The assignment in the condition keeps the last result, so the check below can tell a
    // connection from a timeout. This stage has about 5 seconds of its own.
    for (int i = 0; i < 500 && !(listening = accepts(socket)); ++i)
        QThread::msleep(10);
    if (!listening) {
        m_error = QStringLiteral("dbus-daemon does not accept connections");
        return;
    }
    m_address = QStringLiteral("unix:path=") + socket;
}

PrivateBus::~PrivateBus() = default;

bool PrivateBus::admitEveryone() const
{
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    // Both steps are needed: others must be able to enter the folder, and on Linux connecting to a
    // Unix socket takes write permission on its file. The steps run in order and stop at the first
    // that fails.
    return ok() && OrdinaryUser::open(m_dir.path()) && ::chmod(QFile::encodeName(socket).constData(), 0666) == 0;
}
