// The real program (the `zelk` binary as a user starts it) over the history of a long show:
// 200 cards x 5,000 files, a million file records, with clips and their thumbnails, signed in.
// A watch loaded into the program (loopwatch/LoopWatch.cpp) keeps the longest time its main
// thread's event loop went without turning over the first 40 s after the start, while the
// history loads and the views take it in; printed beside its target with the machine's load.
//   RealAppBench [seconds]

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include "LongShow.h"
#include "SyntheticHistory.h"

namespace {

constexpr double kHoldTargetMs = 50;

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(u' ', 0, 2);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("ZELK"));
    QGuiApplication::setOrganizationName(QStringLiteral("ZELK"));
    const int seconds = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 40;

    QTemporaryDir home;
    for (const char *name : {"data", "config", "cache"})
        QDir(home.path()).mkpath(QString::fromLatin1(name));
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    {
        const std::vector<CardRecord> history = makeSyntheticHistory(kCards, kFilesPerCard);
        if (!seedReturningUser(history)) {
            std::printf("could not write the history\n");
            return 1;
        }
    }

    const QString figures = home.filePath(QStringLiteral("loop-watch"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZELK_LOOP_WATCH_LIB));
    env.insert(QStringLiteral("ZELK_LOOP_WATCH"), figures);
    // Nothing answers: the account stays signed in offline, the update check fails at once.
    env.insert(QStringLiteral("ZELK_SERVER"), QStringLiteral("http://127.0.0.1:9"));
    QProcess zelk;
    zelk.setProcessEnvironment(env);
    zelk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    zelk.setStandardOutputFile(QProcess::nullDevice());
    zelk.start(QStringLiteral(ZELK_APP_BIN), {});
    if (!zelk.waitForStarted()) {
        std::printf("the program did not start: %s\n", qPrintable(zelk.errorString()));
        return 1;
    }
    const QString loadBefore = loadAverage();
    QThread::sleep(seconds);
    const bool ran = zelk.state() == QProcess::Running;
    // Read before the program is told to end: its end (a million records let go) is no hold
    // of a window anybody looks at.
    QFile file(figures);
    const bool watched = file.open(QIODevice::ReadOnly);
    const QStringList parts = QString::fromLatin1(file.readAll()).simplified().split(u' ');
    zelk.terminate();
    if (!zelk.waitForFinished(20000))
        zelk.kill();
    if (!ran || !watched) {
        std::printf("the program %s before it was watched\n", ran ? "was not watched" : "ended");
        return 1;
    }
    const double longest = parts.value(0).toDouble();
    const bool met = longest <= kHoldTargetMs;
    std::printf("real program, %d cards x %d files (%d file records), the first %d s:\n", kCards, kFilesPerCard,
                kCards * kFilesPerCard, seconds);
    std::printf("  longest event-loop hold                        %6.1f ms   target <= %2.0f ms   %s\n", longest,
                kHoldTargetMs, met ? "met" : "MISSED");
    std::printf("    (%.1f s after the loop first turned; %s ticks of 10 ms in %.1f s)\n", std::max(0.0, parts.value(3).toDouble() / 1000),
                qPrintable(parts.value(1)), parts.value(2).toDouble() / 1000);
    std::printf("  load average before %s, after %s\n", qPrintable(loadBefore), qPrintable(loadAverage()));
    return 0;
}
