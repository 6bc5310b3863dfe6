// offloadctl: a thin command-line driver of the engine, for benchmarks, acceptance
// scripts and checking the engine from a shell. Each command parses its arguments,
// calls the engine and prints what independent tools can check.
#include <QCoreApplication>
#include <QDir>
#ifdef OFFLOADCTL_MEDIA
#include <QGuiApplication>
#endif

#include <cerrno>
#include <climits>
#include <string>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "Commands.h"
#include "PlatformFiles.h"
#ifndef OFFLOADCTL_MEDIA
#include "UDisksDevices.h"
#endif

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

#ifndef OFFLOADCTL_MEDIA
// Commands of the media program beside this one (offloadctl-media), started in its place.
const char *const kMediaCommands[] = {"inspect", "proxy", "report", "timecode"};
#endif

int usage()
{
    err() << "用法：offloadctl 命令 [参数]\n";
    for (const auto &[name, entry] : commandTable())
        err() << "  offloadctl " << name << ' ' << entry.usage << '\n';
#ifndef OFFLOADCTL_MEDIA
    err() << "  offloadctl inspect|proxy|report|timecode ...   (offloadctl-media)\n";
#endif
    err().flush();
    return 2;
}

#ifdef OFFLOADCTL_MEDIA
// Only the commands that draw (a report, thumbnails) need the GUI application, with its
// platform plugin and fonts; the rest start as a plain command-line tool.
bool drawsImages(int argc, char *argv[])
{
    if (argc < 2)
        return false;
    if (std::strcmp(argv[1], "report") == 0)
        return true;
    if (std::strcmp(argv[1], "inspect") == 0)
        for (int i = 2; i < argc; ++i)
            if (std::strcmp(argv[i], "--thumbs") == 0)
                return true;
    return false;
}

std::unique_ptr<QCoreApplication> makeApplication(int &argc, char *argv[])
{
    if (!drawsImages(argc, argv))
        return std::make_unique<QCoreApplication>(argc, argv);
    // Offscreen unless told otherwise: nothing here opens a window.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a private runtime folder and warns on every run without one (root shells, CI).
    if (qgetenv("XDG_RUNTIME_DIR").isEmpty()) {
        const QByteArray dir = QDir::tempPath().toLocal8Bit() + "/runtime-" + QByteArray::number(getuid());
        ::mkdir(dir.constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", dir);
    }
    return std::make_unique<QGuiApplication>(argc, argv);
}
#else
std::unique_ptr<QCoreApplication> makeApplication(int &argc, char *argv[])
{
    return std::make_unique<QCoreApplication>(argc, argv);
}

// Runs a media command in the program beside this one, with the same arguments; returns only
// when that can't be started.
int runMediaProgram(char *argv[])
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        err() << "offloadctl：找不到 offloadctl-media\n";
        return 2;
    }
    self[n] = '\0';
    std::string media(self);
    media.erase(media.find_last_of('/') + 1);
    media += "offloadctl-media";
    ::execv(media.c_str(), argv);
    err() << "offloadctl：无法启动 " << QString::fromLocal8Bit(media.c_str()) << "：" << systemErrorText(errno) << '\n';
    return 2;
}
#endif

} // namespace

int main(int argc, char *argv[])
{
#ifndef OFFLOADCTL_MEDIA
    if (argc >= 2)
        for (const char *media : kMediaCommands)
            if (std::strcmp(argv[1], media) == 0)
                return runMediaProgram(argv);
#endif
    const auto app = makeApplication(argc, argv);
#ifndef OFFLOADCTL_MEDIA
    UDisksDevices::install();
#endif
    QStringList args = QCoreApplication::arguments().mid(1);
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
