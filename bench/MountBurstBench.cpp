// Drives coming and going while the program's window (built as main() builds it, signed in
// offline) shows the set-up page:
//   - ThirtyDrives: 30 ext4 drives (loop images) mounted at once, then unmounted at once; a
//     heartbeat timer on the main thread keeps the time between its ticks. Counters: the longest
//     stretch the main thread was held from the first mount until all 30 were listed and 2 s more
//     (mountHoldMs), the same for the unmounts (unmountHoldMs), beside the target (holdTargetMs);
//     the drives listed after each burst (listedAfterMount: 30, listedAfterUnmount: 0) and the
//     rows the set-up page draws for them (shownAfterMount: 30, shownAfterUnmount: 0; the page
//     after each burst is saved as build/screens/mount-burst-*.png); the most main-thread CPU
//     in one stretch (…CpuMs); the load average at the end (loadAverage).
// Needs root and loop devices, else it is skipped. MOUNT_BENCH_DIR (default /var/tmp) holds the
// images.
#include "AppWindowBench.h"
#include "FrameBench.h"
#include "account/AuthStore.h"
#include "model/AppModel.h"
#include "platform/SettingsStore.h"
#include "settings/CopySettings.h"
#include "setup/Sources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <thread>
#include <sys/mount.h>

namespace {

constexpr int kDrives = 30;

bool run(const QString &program, const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1))
        return false;
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void spinFor(qint64 ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

bool spinUntil(const std::function<bool()> &done, qint64 ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// Thirty formatted loop devices and their mount points; all detached at the end.
struct Drives {
    QTemporaryDir work{qEnvironmentVariable("MOUNT_BENCH_DIR", QStringLiteral("/var/tmp")) + QStringLiteral("/zelk-mount-bench.XXXXXX")};
    QStringList loops, points;
    QString error;
    Drives()
    {
        for (int i = 0; i < kDrives && error.isEmpty(); ++i) {
            const QString image = work.filePath(QStringLiteral("d%1.img").arg(i));
            const QString at = work.filePath(QStringLiteral("mnt/DRIVE%1").arg(i, 2, 10, QLatin1Char('0')));
            QString loop;
            QFile f(image);
            if (!f.open(QIODevice::WriteOnly) || !f.resize(8 << 20) || !QDir().mkpath(at)
                || !run(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), image}, &loop)) {
                error = QStringLiteral("needs root and loop devices");
                break;
            }
            loops << loop;
            points << at;
            if (!run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), loop}))
                error = QStringLiteral("mkfs.ext4 failed");
        }
    }
    ~Drives()
    {
        unmountAll();
        for (const QString &l : loops)
            run(QStringLiteral("losetup"), {QStringLiteral("-d"), l});
    }
    // All of them from one thread as fast as the kernel takes them, while the main thread goes
    // on with its events as it would while another program mounts: a join here would be a hold
    // of the bench's own making.
    bool mountAll()
    {
        bool ok = true;
        inBackground([&] {
            for (int i = 0; i < loops.size(); ++i)
                ok = ::mount(QFile::encodeName(loops[i]).constData(), QFile::encodeName(points[i]).constData(), "ext4", 0,
                             nullptr) == 0 && ok;
        });
        return ok;
    }
    void unmountAll()
    {
        inBackground([&] {
            for (const QString &p : points)
                ::umount2(QFile::encodeName(p).constData(), MNT_DETACH);
        });
    }
    static void inBackground(const std::function<void()> &work)
    {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        worker.join();
    }
};

int listedDrives(AppModel &model, const QString &below)
{
    int n = 0;
    for (const VolumeInfo &v : model.sources()->volumes())
        n += v.url.startsWith(below);
    return n;
}

// The drive rows the set-up page has made, whole, for the drives below a folder.
int shownDrives(QQuickWindow *window, const QString &below)
{
    int n = 0;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *at) {
        if (at->objectName().startsWith(QLatin1String("driveSuggestion"))
            && at->property("volume").toMap().value(QStringLiteral("path")).toString().startsWith(below)
            && at->findChild<QQuickItem *>(QStringLiteral("driveHeader")))
            ++n;
        for (QQuickItem *child : at->childItems())
            walk(child);
    };
    walk(window->contentItem());
    return n;
}

void saveScreen(QQuickWindow *window, const QString &name)
{
    QDir().mkpath(QStringLiteral(ZELK_SCREENS_DIR));
    window->grabWindow().save(QStringLiteral(ZELK_SCREENS_DIR "/") + name + QStringLiteral(".png"));
}

void ThirtyDrives(benchmark::State &state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root to mount");
        return;
    }
    Drives drives;
    if (!drives.error.isEmpty()) {
        state.SkipWithError(qPrintable(drives.error));
        return;
    }
    const QString below = drives.work.filePath(QStringLiteral("mnt/"));
    std::map<std::string, double> figures;
    for (auto _ : state) {
        QTemporaryDir home;
        signInOfflineAt(home);
        AppShell shell;
        AppModel &model = shell.model();
        QQuickWindow *window = openMainWindow(shell);
        if (!window) {
            state.SkipWithError("Main.qml did not load");
            return;
        }
        model.settings()->setProjectName(QStringLiteral("Bench"));
        model.setScreen(Screen::setup());
        spinFor(1000);

        Heartbeat beat;
        beat.mark();
        if (!drives.mountAll()) {
            state.SkipWithError("mount failed");
            return;
        }
        spinUntil([&] { return listedDrives(model, below) == kDrives; }, 60000);
        spinFor(2000);
        figures["mountHoldMs"] = beat.longestMs;
        figures["mountHoldCpuMs"] = beat.mostCpuMs;
        figures["listedAfterMount"] = listedDrives(model, below);
        figures["shownAfterMount"] = shownDrives(window, below);
        saveScreen(window, QStringLiteral("mount-burst-mounted"));
        // The grab is the bench's own: the window ticks again before the unmounts are timed.
        spinFor(500);

        beat.reset();
        beat.mark();
        drives.unmountAll();
        spinUntil([&] { return listedDrives(model, below) == 0; }, 60000);
        spinFor(2000);
        figures["unmountHoldMs"] = beat.longestMs;
        figures["unmountHoldCpuMs"] = beat.mostCpuMs;
        figures["listedAfterUnmount"] = listedDrives(model, below);
        figures["shownAfterUnmount"] = shownDrives(window, below);
        saveScreen(window, QStringLiteral("mount-burst-unmounted"));
    }
    for (const auto &[name, value] : figures)
        state.counters[name] = value;
    state.counters["holdTargetMs"] = 50;
    state.counters["loadAverage"] = loadAverage();
}

} // namespace

BENCHMARK(ThirtyDrives)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char **argv)
{
    return frameBenchMain(argc, argv);
}
