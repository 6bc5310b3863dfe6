// offloadctl: a thin command-line driver of the engine, for benchmarks, acceptance
// scripts and checking the engine from a shell. Each command parses its arguments,
// calls the engine and prints what independent tools can check.
#include <QDir>
#include <QGuiApplication>

#include <sys/stat.h>
#include <unistd.h>

#include "Commands.h"

std::map<QString, CommandEntry> &commandTable()
{
    static std::map<QString, CommandEntry> table;
    return table;
}

bool registerCommand(const QString &name, const QString &usage, Command run)
{
    commandTable()[name] = {usage, std::move(run)};
    return true;
}

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

namespace {
int usage()
{
    err() << "usage: offloadctl COMMAND [ARGS]\n";
    for (const auto &[name, entry] : commandTable())
        err() << "  offloadctl " << name << ' ' << entry.usage << '\n';
    err().flush();
    return 2;
}
} // namespace

int main(int argc, char *argv[])
{
    // A Gui application, offscreen unless told otherwise: thumbnails and reports draw images.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a private runtime folder and warns on every run without one (root shells, CI).
    if (qgetenv("XDG_RUNTIME_DIR").isEmpty()) {
        const QByteArray dir = QDir::tempPath().toLocal8Bit() + "/runtime-" + QByteArray::number(getuid());
        ::mkdir(dir.constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", dir);
    }
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString name = args.takeFirst();
    auto it = commandTable().find(name);
    if (it == commandTable().end())
        return usage();
    const int rc = it->second.run(args);
    out().flush();
    err().flush();
    return rc;
}
