// Exporting the report of the 200-card synthetic history while the window keeps drawing: the
// model copies the records a few per turn and draws the PDF in the background, so the main
// thread must keep every frame under 16 ms. Reported: the drawing time (from the export call to
// the file written), the export call itself, the frames drawn meanwhile, the worst frame
// (synchronising and drawing a continuously animated scene) and the worst stall of the main
// thread's event loop beyond its 2 ms tick, each also as the CPU time the main thread itself
// spent (on a loaded machine the wall-clock figures include waiting for a CPU); the "idle"
// figures are the same scene for 10 s before the export.
#include "SyntheticHistory.h"

#include "FrameBench.h"
#include "HistoryStore.h"
#include "model/AppModel.h"
#include "history/CardHistory.h"
#include "platform/SettingsStore.h"

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

void ReportExportFrames(benchmark::State &state)
{
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("settings.json")));
    AppModel model(nullptr, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("history"))), &settings);
    const std::vector<CardRecord> &cards = syntheticHistory();
    bool saved = false;
    model.cardHistory()->changeHistory([&](std::vector<CardRecord> &h) { h = cards; }, [&] { saved = true; });
    while (!saved)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QList<QUuid> ids;
    for (const CardRecord &c : cards)
        ids << c.id;

    QQmlEngine engine;
    QQuickWindow window;
    window.resize(1100, 740);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nRectangle { anchors.fill: parent; color: \"#111\"\n"
                      "  Repeater { model: 12; Rectangle { x: (index * 83) % 1000; y: (index * 53) % 700; width: 60;"
                      " height: 60; color: Qt.hsla(index / 12, 0.6, 0.5, 1)\n"
                      "    RotationAnimation on rotation { from: 0; to: 360; duration: 1000 + index * 20; loops: Animation.Infinite } } } }",
                      QUrl());
    auto *scene = qobject_cast<QQuickItem *>(component.create());
    if (!scene) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    scene->setParentItem(window.contentItem());
    window.show();

    QElapsedTimer clock;
    clock.start();
    DrawTimes frames(&window);
    frames.measuring = false;
    // A precise 2 ms tick: any gap beyond it is the main thread held up, by its own work (the
    // CPU it spent meanwhile) or by waiting for a CPU.
    double worstStall = 0, worstStallCpu = 0;
    qint64 lastTick = -1;
    double lastTickCpu = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double cpu = threadCpuMs();
        if (frames.measuring && lastTick >= 0) {
            worstStall = std::max(worstStall, double(now - lastTick) / 1e6 - 2);
            worstStallCpu = std::max(worstStallCpu, cpu - lastTickCpu);
        }
        lastTick = now;
        lastTickCpu = cpu;
    });
    ticker.start(2);

    // The same scene with nothing else under way, for comparison on the same machine.
    const auto idleFor = [&](qint64 ms) {
        frames.clear();
        worstStall = worstStallCpu = 0;
        frames.measuring = true;
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        frames.measuring = false;
        state.counters["idleWorstFrameMs"] = frames.ms.empty() ? 0 : *std::max_element(frames.ms.begin(), frames.ms.end());
        state.counters["idleWorstFrameCpuMs"] = frames.worstCpuMs;
        state.counters["idleWorstStallCpuMs"] = worstStallCpu;
    };
    double drawSeconds = 0;
    double startMs = 0;   // the export call itself, on the main thread
    idleFor(10000);
    for (auto _ : state) {
        const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
        qputenv("ZELK_REPORT_PATH", QFile::encodeName(pdf));
        frames.clear();
        worstStall = worstStallCpu = 0;
        frames.measuring = true;
        const qint64 began = clock.nsecsElapsed();
        model.cardHistory()->exportReport(QStringLiteral("Tin Lantern"), ids);
        startMs = double(clock.nsecsElapsed() - began) / 1e6;
        while (model.cardHistory()->drawingReport())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        drawSeconds = double(clock.nsecsElapsed() - began) / 1e9;
        frames.measuring = false;
        while (model.cardHistory()->report())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!model.alert().isEmpty())
            state.SkipWithError(qPrintable(model.alert()));
    }
    qunsetenv("ZELK_REPORT_PATH");
    if (!countFrames(state, frames.ms, "worstFrameMs"))
        return;
    state.counters["drawSeconds"] = drawSeconds;
    state.counters["worstStallMs"] = worstStall;
    state.counters["worstFrameCpuMs"] = frames.worstCpuMs;
    state.counters["worstStallCpuMs"] = worstStallCpu;
    state.counters["startMs"] = startMs;
    delete scene;
}

} // namespace

BENCHMARK(ReportExportFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    return frameBenchMain(argc, argv);
}
