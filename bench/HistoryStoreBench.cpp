// The history store on a history of 200 cards x 5,000 files (about 370 MB of JSON):
// the memory a load takes, load, a save over the file this store last wrote (the application's
// every save), a save over a file another process wrote, which the store decodes first to
// know it may be replaced, a save that encodes every card (a store that has read no file), the
// first save after the history was read at start, with the next card's record added, and the
// digests by which every save tells changed cards from unchanged ones.
#include "HistoryStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "SyntheticHistory.h"

namespace {

// Peak memory while loading and memory held after it, as ratios of the file's size. A child
// process writes the history, so this one holds nothing but what the load takes; it runs first,
// before other loads have grown the heap.
void LoadMemory(benchmark::State &state)
{
    QTemporaryDir tmp;
    const pid_t writer = fork();
    if (writer == 0) {
        HistoryStore(tmp.path()).save(syntheticHistory());
        _exit(0);
    }
    int status = 0;
    if (writer < 0 || waitpid(writer, &status, 0) != writer || status != 0 || !resetHighWater()) {
        state.SkipWithError("can't write the history in a child or measure the peak");
        return;
    }
    const double fileMB = double(QFile(tmp.path() + QStringLiteral("/history.json")).size()) / 1e6;
    double peak = 0, held = 0;
    for (auto _ : state) {
        resetHighWater();
        const double before = residentMB();
        {
            const auto records = HistoryStore(tmp.path()).load();
            benchmark::DoNotOptimize(records.data());
            held = residentMB() - before;
            peak = highWaterMB() - before;
        }
    }
    state.counters["MB"] = fileMB;
    state.counters["peakRatio"] = peak / fileMB;
    state.counters["residentRatio"] = held / fileMB;
}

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

// The save every card's encoding costs: a store with no file read or written before it.
void SaveEncodingEveryCard(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir tmp;
        HistoryStore fresh(tmp.path());
        state.ResumeTiming();
        if (!fresh.saveChecked(syntheticHistory()))
            state.SkipWithError("save failed");
    }
}

// The application's first save: the history read at start, and the next card's record added.
void SaveNextCardAfterLoad(benchmark::State &state)
{
    QTemporaryDir tmp;
    HistoryStore(tmp.path()).save(syntheticHistory());
    for (auto _ : state) {
        state.PauseTiming();
        HistoryStore store(tmp.path());
        std::vector<CardRecord> history = store.loadAtStart().records;
        CardRecord next = history.back();
        next.id = QUuid::createUuid();
        history.push_back(std::move(next));
        state.ResumeTiming();
        if (!store.saveChecked(history))
            state.SkipWithError("save failed");
        state.PauseTiming();
        history.clear();
        state.ResumeTiming();
    }
}

// What a save spends to tell each card changed or not.
void DigestEveryCard(benchmark::State &state)
{
    const std::vector<CardRecord> &history = syntheticHistory();
    for (auto _ : state)
        for (const CardRecord &card : history)
            benchmark::DoNotOptimize(cardRecordDigest(card));
}

} // namespace

BENCHMARK(LoadMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Load)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SaveOverOwnFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SaveOverForeignFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SaveEncodingEveryCard)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SaveNextCardAfterLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DigestEveryCard)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
