#include "SessionBus.h"

#include "ExternalTools.h"

#include <QStandardPaths>

#include <csignal>
#include <cstdlib>

namespace {
pid_t g_daemon = 0;

void endDaemon()
{
    if (g_daemon > 0)
        ::kill(g_daemon, SIGTERM);
}
}

bool startPrivateSessionBus(QString *why)
{
    if (g_daemon > 0)
        return true;
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        *why = QStringLiteral("needs dbus-daemon");
        return false;
    }
    // --fork: the daemon goes on alone; it prints its address, then its process id.
    const ToolRun run = runTool(QStringLiteral("dbus-daemon"),
                                {QStringLiteral("--session"), QStringLiteral("--fork"),
                                 QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    if (run.exitCode != 0 || lines.size() != 2) {
        *why = QStringLiteral("dbus-daemon did not start: ") + QString::fromUtf8(run.err);
        return false;
    }
    g_daemon = pid_t(lines[1].trimmed().toLong());
    qputenv("DBUS_SESSION_BUS_ADDRESS", lines[0].trimmed());
    std::atexit(endDaemon);
    return true;
}
