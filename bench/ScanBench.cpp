// A card scan off the main thread: how long a 2,000-file card takes to scan with the page
// cache dropped, against `find` stating the same files cold, and how long the main thread's
// event loop goes without a turn meanwhile (each turn is where a window draws its next frame).
// The same through the application model, with a window drawing all along. Dropping the
// cache needs root; without it the runs are warm and say so in their label.
#include "platform/CardScanner.h"

#include "FrameBench.h"
#include "HistoryStore.h"
#include "model/AppModel.h"
#include "setup/Sources.h"
#include "platform/MountMonitor.h"
#include "platform/SettingsStore.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;

// A card of 2,000 small clips and sidecars in 20 camera folders, made once.
const QString &card()
{
    static QTemporaryDir dir;
    static const bool made = [] {
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = dir.filePath(QStringLiteral("DCIM/%1CANON").arg(100 + f));
            QDir().mkpath(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                QFile file(QStringLiteral("%1/C%2.MP4").arg(folder).arg(f * kFilesPerFolder + i, 4, 10, QLatin1Char('0')));
                if (!file.open(QIODevice::WriteOnly))
                    return false;
                file.write(QByteArray(512 + 37 * i, 'x'));
            }
        }
        return true;
    }();
    static const QString path = made ? dir.path() : QString();
    return path;
}

// Drops clean page-cache pages, dentries and inodes; false where that is not allowed.
bool dropCaches()
{
    ::sync();
    QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
    return drop.open(QIODevice::WriteOnly) && drop.write("3\n") == 2;
}

void BM_ScanCard(benchmark::State &state)
{
    if (card().isEmpty())
        return state.SkipWithError("can't make the card");
    bool cold = true;
    for (auto _ : state) {
        state.PauseTiming();
        cold = dropCaches() && cold;
        state.ResumeTiming();
        const CardScan scan = scanCardFolder(card(), [] { return false; });
        benchmark::DoNotOptimize(scan.fingerprint);
    }
    state.SetLabel(cold ? "cache dropped" : "warm: can't drop the cache");
}
BENCHMARK(BM_ScanCard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FindStatsCard(benchmark::State &state)
{
    if (card().isEmpty())
        return state.SkipWithError("can't make the card");
    bool cold = true;
    for (auto _ : state) {
        state.PauseTiming();
        cold = dropCaches() && cold;
        state.ResumeTiming();
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), {card(), QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"),
                                            QStringLiteral("%s %p\\n")});
        find.waitForFinished(-1);
    }
    state.SetLabel(cold ? "cache dropped" : "warm: can't drop the cache");
}
BENCHMARK(BM_FindStatsCard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The longest the main thread waits for its next turn while a cold scan runs on the pool,
// with a 4 ms timer standing in for a window's frame requests.
void BM_MainThreadTurnsDuringScan(benchmark::State &state)
{
    if (card().isEmpty())
        return state.SkipWithError("can't make the card");
    double longestMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dropCaches();
        state.ResumeTiming();
        CardScanner scanner;
        bool done = false;
        QObject::connect(&scanner, &CardScanner::finished, [&] { done = true; });
        QElapsedTimer sinceLast;
        QTimer frame;
        frame.setTimerType(Qt::PreciseTimer);
        QObject::connect(&frame, &QTimer::timeout, [&] {
            longestMs = std::max(longestMs, double(sinceLast.nsecsElapsed()) / 1e6);
            sinceLast.restart();
        });
        frame.start(4);
        sinceLast.start();
        scanner.start(card());
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.counters["longestTurnMs"] = longestMs;
}
BENCHMARK(BM_MainThreadTurnsDuringScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The card, listed as a mounted camera card, so that the model detects and scans it.
struct CardVolume : VolumeProvider {
    std::vector<VolumeInfo> volumes() override
    {
        return {VolumeInfo{card(), QStringLiteral("A001"), 64'000'000'000, 1'000'000'000, true, false, true}};
    }
    VolumeCapacity capacity(const QString &) override { return {}; }
};

// A window redrawn continuously while the model starts, detects the card and scans it cold:
// the longest time between two finished frames, and how many took over 16 ms.
void BM_WindowFramesWhileTheModelScans(benchmark::State &state)
{
    if (card().isEmpty())
        return state.SkipWithError("can't make the card");
    QQuickWindow window;
    window.resize(400, 300);
    auto *spinner = new QQuickItem(window.contentItem());
    spinner->setSize({100, 100});
    window.show();
    QObject::connect(&window, &QQuickWindow::frameSwapped, spinner, [spinner] { spinner->setRotation(spinner->rotation() + 3); });
    int over = 0, frames = 0;
    double longest = 0;
    bool cold = true;
    for (auto _ : state) {
        state.PauseTiming();
        cold = dropCaches() && cold;
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("settings.json")));
        AppModel model(nullptr, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("history"))), &settings, nullptr,
                       AppServices{std::make_shared<CardVolume>(), new MountMonitor});
        FrameWatch watch(&window);
        state.ResumeTiming();
        model.start({}, std::nullopt);
        while (!model.sources()->cardScans().contains(card()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.PauseTiming();
        longest = std::max(longest, watch.longestMs());
        over += watch.framesOver16ms();
        frames += int(watch.gaps.size());
        state.ResumeTiming();
    }
    state.counters["longestFrameMs"] = longest;
    state.counters["framesOver16ms"] = over;
    state.counters["frames"] = frames;
    state.SetLabel(cold ? "cache dropped" : "warm: can't drop the cache");
}
BENCHMARK(BM_WindowFramesWhileTheModelScans)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return frameBenchMain(argc, argv);
}
