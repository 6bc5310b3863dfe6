// Exporting the report of the 200-card synthetic history while the window keeps drawing: the
// model copies the records a few per turn and draws the PDF in the background, so the main
// thread must keep every frame under 16 ms. Reported: the drawing time (from the export call to
// the file written), the export call itself, the frames drawn meanwhile, the worst frame
// (synchronising and drawing a continuously animated scene) and the worst stall of the main
// thread's event loop beyond its 2 ms tick.
#include "SyntheticHistory.h"

#include "HistoryStore.h"
#include "model/AppModel.h"
#include "platform/SettingsStore.h"

#include <QElapsedTimer>
#include <QGuiApplication>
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
    model.changeHistory([&](std::vector<CardRecord> &h) { h = cards; }, [&] { saved = true; });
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
                      "  Repeater { model: 40; Rectangle { x: (index * 27) % 1000; y: (index * 53) % 700; width: 60;"
                      " height: 60; radius: 12; color: Qt.hsla(index / 40, 0.6, 0.5, 1)\n"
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
    std::vector<double> frames;
    qint64 frameStart = -1;
    bool measuring = false;
    QObject::connect(&window, &QQuickWindow::beforeSynchronizing, &window, [&] { frameStart = clock.nsecsElapsed(); }, Qt::DirectConnection);
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        if (measuring && frameStart >= 0)
            frames.push_back(double(clock.nsecsElapsed() - frameStart) / 1e6);
        frameStart = -1;
    }, Qt::DirectConnection);
    // A precise 2 ms tick: any gap beyond it is the main thread held up.
    double worstStall = 0;
    qint64 lastTick = -1;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (measuring && lastTick >= 0)
            worstStall = std::max(worstStall, double(now - lastTick) / 1e6 - 2);
        lastTick = now;
    });
    ticker.start(2);

    double drawSeconds = 0;
    double startMs = 0;   // the export call itself, on the main thread
    for (auto _ : state) {
        const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
        qputenv("ZELK_REPORT_PATH", QFile::encodeName(pdf));
        frames.clear();
        worstStall = 0;
        measuring = true;
        const qint64 began = clock.nsecsElapsed();
        model.exportReport(QStringLiteral("Tin Lantern"), ids);
        startMs = double(clock.nsecsElapsed() - began) / 1e6;
        while (model.drawingReport())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        drawSeconds = double(clock.nsecsElapsed() - began) / 1e9;
        measuring = false;
        while (model.report())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!model.alert().isEmpty())
            state.SkipWithError(qPrintable(model.alert()));
    }
    qunsetenv("ZELK_REPORT_PATH");
    if (frames.empty()) {
        state.SkipWithError("no frame was drawn");
        return;
    }
    std::sort(frames.begin(), frames.end());
    state.counters["drawSeconds"] = drawSeconds;
    state.counters["frames"] = double(frames.size());
    state.counters["medianFrameMs"] = frames[frames.size() / 2];
    state.counters["worstFrameMs"] = frames.back();
    state.counters["worstStallMs"] = worstStall;
    state.counters["startMs"] = startMs;
    delete scene;
}

} // namespace

BENCHMARK(ReportExportFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
