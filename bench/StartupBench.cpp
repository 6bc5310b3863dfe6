// Start-up of the application window over a history of 200 cards x 5,000 files: the time to the
// window's first frame (the history is read after it), and the longest frame of the window
// while that history is read, while it is saved again, and while the next card's record (5,000
// files more) is saved. Frames are drawn back to back, so a long one means the main thread was
// held. Each save's CPU time is given for the main thread and for the others (the save's).
// "wholeEncodeCpuMs" is the CPU time of encoding the whole history once, as every save did
// before unchanged cards were copied from the file: the save's CPU time compares with it.
#include "FrameBench.h"
#include "HistoryStore.h"
#include "model/AppModel.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml>

#include <benchmark/benchmark.h>

#include <functional>
#include <time.h>

#include "SyntheticHistory.h"

namespace {

void spinUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Saves after the change, with the frames drawn meanwhile and the CPU time spent, as counters
// named after the phase.
void measureSave(benchmark::State &state, AppModel &model, FrameWatch &frames, const char *phase,
                 AppModel::HistoryChange change)
{
    const std::string name(phase);
    frames.reset();
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = processCpuMs(), main0 = threadCpuMs();
    bool saved = false;
    model.changeHistory(std::move(change), [&] { saved = true; });
    spinUntil([&] { return !model.historySavePending(); });
    const double mainCpu = threadCpuMs() - main0;
    state.counters[name + "Ms"] = double(clock.nsecsElapsed()) / 1e6;
    state.counters[name + "CpuMs"] = processCpuMs() - cpu0 - mainCpu;
    state.counters[name + "MainCpuMs"] = mainCpu;
    state.counters["longestFrame_" + name + "Ms"] = frames.longestMs();
    state.counters["frames_" + name] = int(frames.gaps.size());
    state.counters["framesOver16ms_" + name] = frames.framesOver16ms();
    if (!saved)
        state.SkipWithError("the save failed");
}

void Startup(benchmark::State &state)
{
    QTemporaryDir tmp;
    const QString historyDir = tmp.filePath(QStringLiteral("history"));
    HistoryStore(historyDir).save(syntheticHistory());

    for (auto _ : state) {
        QElapsedTimer sinceStart;
        sinceStart.start();
        SettingsStore settings(tmp.filePath(QStringLiteral("ZELK.json")));
        AppModel model(nullptr, std::make_shared<HistoryStore>(historyDir), &settings);
        qmlRegisterSingletonInstance("Zelk", 1, 0, "App", &model);
        QQmlApplicationEngine engine;
        engine.load(QUrl::fromLocalFile(QStringLiteral(ZELK_APP_QML_DIR "/Main.qml")));
        auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        if (!window) {
            state.SkipWithError("Main.qml did not load");
            return;
        }
        bool drawn = false;
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { drawn = true; });
        spinUntil([&] { return drawn; });
        state.counters["firstFrameMs"] = double(sinceStart.nsecsElapsed()) / 1e6;

        FrameWatch frames(window);
        QElapsedTimer phase;
        phase.start();
        model.start({QStringLiteral("zelk")}, std::nullopt);
        spinUntil([&] { return model.isStarted(); });
        state.counters["loadMs"] = double(phase.nsecsElapsed()) / 1e6;
        state.counters["longestFrameLoadMs"] = frames.longestMs();
        state.counters["framesLoad"] = int(frames.gaps.size());
        state.counters["framesOver16msLoad"] = frames.framesOver16ms();
        if (model.history().size() != size_t(kCards))
            state.SkipWithError("the history did not load whole");

        measureSave(state, model, frames, "save", [](std::vector<CardRecord> &) {});
        CardRecord next = syntheticHistory().front();
        next.id = QUuid::createUuid();
        next.cardName = QStringLiteral("B001");
        measureSave(state, model, frames, "saveNextCard", [next](std::vector<CardRecord> &h) { h.push_back(next); });
    }
    const double cpu0 = threadCpuMs();
    benchmark::DoNotOptimize(encodeCardRecords(syntheticHistory()).size());
    state.counters["wholeEncodeCpuMs"] = threadCpuMs() - cpu0;
}

} // namespace

BENCHMARK(Startup)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    return frameBenchMain(argc, argv);
}
