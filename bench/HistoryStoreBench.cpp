// The history store on a history of 200 cards x 5,000 files (about 370 MB of JSON):
// load, a save over the file this store last wrote (the application's every save), and a save
// over a file another process wrote, which the store decodes first to know it may be replaced.
#include "HistoryStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "SyntheticHistory.h"

namespace {

void Load(benchmark::State &state)
{
    QTemporaryDir tmp;
    HistoryStore store(tmp.path());
    store.save(syntheticHistory());
    for (auto _ : state)
        benchmark::DoNotOptimize(store.load());
    state.counters["MB"] = double(QFile(store.historyFile()).size()) / 1e6;
}

void SaveOverOwnFile(benchmark::State &state)
{
    QTemporaryDir tmp;
    HistoryStore store(tmp.path());
    store.save(syntheticHistory());
    for (auto _ : state)
        if (!store.saveChecked(syntheticHistory()))
            state.SkipWithError("save failed");
}

void SaveOverForeignFile(benchmark::State &state)
{
    QTemporaryDir tmp;
    HistoryStore(tmp.path()).save(syntheticHistory());
    for (auto _ : state) {
        HistoryStore fresh(tmp.path());   // has read nothing yet
        if (!fresh.saveChecked(syntheticHistory()))
            state.SkipWithError("save failed");
    }
}

} // namespace

BENCHMARK(Load)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SaveOverOwnFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SaveOverForeignFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
