// offloadctl: a thin command-line driver of the engine, for benchmarks, acceptance
// scripts and checking the engine from a shell. Each command parses its arguments,
// calls the engine and prints what independent tools can check.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <map>

namespace {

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

int usage()
{
    err() << "usage: offloadctl COMMAND [ARGS]\n"
             "commands:\n";
    err().flush();
    return 2;
}

using Command = std::function<int(const QStringList &args)>;

const std::map<QString, Command> &commands()
{
    static const std::map<QString, Command> table = {};
    return table;
}

} // namespace

int main(int argc, char *argv[])
{
    // A Gui application, offscreen unless told otherwise: thumbnails and reports draw images.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString name = args.takeFirst();
    auto it = commands().find(name);
    if (it == commands().end())
        return usage();
    const int rc = it->second(args);
    out().flush();
    err().flush();
    return rc;
}
