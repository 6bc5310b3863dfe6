// Start-up of the application window over a history of 200 cards x 5,000 files: the time to the
// window's first frame (the history is read after it), and the longest frame of the window
// while that history is read and while it is saved again. Frames are drawn back to back, so a
// long one means the main thread was held.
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

#include "SyntheticHistory.h"

namespace {

void spinUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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

        frames.reset();
        phase.restart();
        bool saved = false;
        model.changeHistory([](std::vector<CardRecord> &) {}, [&] { saved = true; });
        spinUntil([&] { return !model.historySavePending(); });
        state.counters["saveMs"] = double(phase.nsecsElapsed()) / 1e6;
        state.counters["longestFrameSaveMs"] = frames.longestMs();
        state.counters["framesSave"] = int(frames.gaps.size());
        state.counters["framesOver16msSave"] = frames.framesOver16ms();
        if (!saved)
            state.SkipWithError("the save failed");
    }
}

} // namespace

BENCHMARK(Startup)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    return frameBenchMain(argc, argv);
}
