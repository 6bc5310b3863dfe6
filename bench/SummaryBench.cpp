// One upload batch of 200 card summaries from the synthetic history (5,000 files per card):
// how long the whole batch takes, and the longest the main thread waits for its next turn
// meanwhile (each turn is where a window draws its next frame).
#include "account/CloudSync.h"

#include "SyntheticHistory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

std::vector<QUuid> batchIds()
{
    std::vector<QUuid> ids;
    const auto &history = syntheticHistory();
    for (auto r = history.rbegin(); r != history.rend() && ids.size() < size_t(CloudSync::kBatchSize); ++r)
        ids.push_back(r->id);
    return ids;
}

// A whole batch, from the call to its summaries on the main thread, with the longest gap
// between two turns of the main thread's event loop (a 4 ms timer stands in for frames).
void BM_BatchWithMainThreadTurns(benchmark::State &state)
{
    const std::vector<QUuid> ids = batchIds();
    double longestMs = 0;
    QObject context;
    for (auto _ : state) {
        QElapsedTimer sinceLast;
        QTimer frame;
        frame.setTimerType(Qt::PreciseTimer);
        QObject::connect(&frame, &QTimer::timeout, [&] {
            longestMs = std::max(longestMs, double(sinceLast.nsecsElapsed()) / 1e6);
            sinceLast.restart();
        });
        frame.start(4);
        sinceLast.start();
        bool done = false;
        size_t built = 0;
        CloudSync::summaries([]() -> const std::vector<CardRecord> & { return syntheticHistory(); }, ids, &context,
                             [&](std::vector<CloudOffload> summaries) {
            built = summaries.size();
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (built != ids.size())
            return state.SkipWithError("a summary is missing");
    }
    state.counters["longestTurnMs"] = longestMs;
}
BENCHMARK(BM_BatchWithMainThreadTurns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    (void)syntheticHistory();  // built once, outside every measurement
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
