// The history store on a history of 200 cards x 5,000 files (about 370 MB of JSON):
// load, a save over the file this store last wrote (the application's every save), and a save
// over a file another process wrote, which the store decodes first to know it may be replaced.
#include "HistoryStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kCards = 200;
constexpr int kFilesPerCard = 5000;

const std::vector<CardRecord> &history()
{
    static const std::vector<CardRecord> cards = [] {
        std::vector<CardRecord> out;
        const QDateTime base(QDate(2026, 12, 9), QTime(8, 0), Qt::UTC);
        for (int c = 0; c < kCards; ++c) {
            CardRecord card;
            card.id = QUuid::createUuid();
            card.projectName = QStringLiteral("TinLantern");
            card.cardName = QStringLiteral("A%1").arg(c, 3, 10, QChar(u'0'));
            card.sourcePath = QStringLiteral("/media/dit/") + card.cardName;
            card.destinations = {QStringLiteral("/mnt/RAID/") + card.cardName, QStringLiteral("/mnt/Shuttle/") + card.cardName};
            card.start = base.addSecs(c * 3600);
            card.end = card.start.addSecs(1800);
            card.hostName = QStringLiteral("cart");
            card.mhlFiles = card.destinations;
            for (int i = 0; i < kFilesPerCard; ++i) {
                FileRecord f;
                f.relPath = QStringLiteral("PRIVATE/M4ROOT/CLIP/%1C%2.MXF").arg(card.cardName).arg(i, 4, 10, QChar(u'0'));
                f.size = 1000000 + i;
                f.hash = QStringLiteral("%1").arg(quint64(i) * 2654435761u, 16, 16, QChar(u'0'));
                f.status = FileStatus::verified;
                f.modDate = card.start;
                f.kind = MediaKind::video;
                card.files.push_back(f);
            }
            out.push_back(std::move(card));
        }
        return out;
    }();
    return cards;
}

void Load(benchmark::State &state)
{
    QTemporaryDir tmp;
    HistoryStore store(tmp.path());
    store.save(history());
    for (auto _ : state)
        benchmark::DoNotOptimize(store.load());
    state.counters["MB"] = double(QFile(store.historyFile()).size()) / 1e6;
}

void SaveOverOwnFile(benchmark::State &state)
{
    QTemporaryDir tmp;
    HistoryStore store(tmp.path());
    store.save(history());
    for (auto _ : state)
        if (!store.saveChecked(history()))
            state.SkipWithError("save failed");
}

void SaveOverForeignFile(benchmark::State &state)
{
    QTemporaryDir tmp;
    HistoryStore(tmp.path()).save(history());
    for (auto _ : state) {
        HistoryStore fresh(tmp.path());   // has read nothing yet
        if (!fresh.saveChecked(history()))
            state.SkipWithError("save failed");
    }
}

} // namespace

BENCHMARK(Load)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SaveOverOwnFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SaveOverForeignFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
