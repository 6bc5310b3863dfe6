// What one file's copy costs: one read of the card feeding two destinations in parallel, each
// copy flushed and read back from the drive, against the same work done one step after the
// other with plain calls. And what a card walk with its fingerprint costs per file.
#include "OffloadEngine.h"
#include "PlatformFiles.h"
#include "XXHash64.h"

#include "../tests/support/OffloadEngineTester.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// 64 MiB, so a pass over the file takes eight reads of kChunk.
constexpr qint64 kFileSize = 64 << 20;
constexpr size_t kChunk = 8 << 20;

// Member order matters: the paths are built from tmp, so tmp has to be declared first. Its
// destructor removes the card and both copies when the benchmark function returns.
struct Card {
    QTemporaryDir tmp;
    QString card = tmp.filePath("A001");
    QString destA = tmp.filePath("DriveA"), destB = tmp.filePath("DriveB");

    Card()
    {
        for (const QString &d : {card, destA + "/A001", destB + "/A001"})
            QDir().mkpath(d);
        QFile f(card + "/A001C001.MOV");
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        // Bits 13 to 20 of the product become the byte: i = 0 gives 0, and i = 1 gives 2654435761
        // >> 13 = 324027, whose low eight bits are 187.
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char((i * 2654435761u) >> 13);
        // The same 1 MiB block is written 64 times to reach kFileSize.
        for (qint64 written = 0; written < kFileSize; written += block.size())
            f.write(block);
        f.close();
    }
    // Brings the destinations back to empty A001 folders and leaves the card alone. The baseline
    // needs this before each iteration, as its O_EXCL open refuses a file that already exists, and
    // O_CREAT makes no folders.
    void clearCopies()
    {
        for (const QString &d : {destA, destB}) {
            QDir(d + "/A001").removeRecursively();
            QDir().mkpath(d + "/A001");
        }
    }
};

void BM_ProcessFileToTwoDrives(benchmark::State &state)
{
    Card c;
    OffloadEngine engine;
    OffloadEngineTester tester{engine};
    auto source = VolumeRoot::open(c.card, "源素材卡“A001”");
    auto a = VolumeRoot::open(c.destA, "DriveA");
    auto b = VolumeRoot::open(c.destB, "DriveB");
    if (!source || !a || !b) {
        state.SkipWithError("can't record the roots");
        return;
    }
    // Same order as the two target paths handed to processFile below: DriveA, then DriveB.
    const std::vector<VolumeRoot> dests{*a, *b};
    tester.startRun(*source, dests);
    tester.startCopying(kFileSize, 2, 1);
    OffloadOptions options(false, {}, ManifestFormat::mhl11, std::nullopt);
    options.chunkSize = kChunk;
    AlignedBuffer buffer(kChunk, 16384);
    OffloadEngine::Item item;
    item.relPath = "A001C001.MOV";
    item.size = kFileSize;
    int index = 0;
    for (auto _ : state) {
        // Deleting the previous 128 MiB of copies is kept out of the measured time.
        state.PauseTiming();
        c.clearCopies();
        state.ResumeTiming();
        std::map<int, QString> partials;
        QStringList failures;
        bool didCopy = false;
        auto r = tester.processFile(item, *source, dests,
                                    {c.destA + "/A001/A001C001.MOV", c.destB + "/A001/A001C001.MOV"}, options,
                                    std::span<std::byte>(buffer.data(), buffer.size()), QString("BENCH-%1").arg(index++),
                                    partials, failures, didCopy);
        // Any status but verified ends the benchmark with an error, so a copy that stopped early
        // can't pass as a fast one.
        if (!r || r->status != FileStatus::verified) {
            state.SkipWithError("copy failed");
            return;
        }
    }
    // Counts the source bytes once, not once per drive: ten iterations report 640 MiB although
    // 1280 MiB were written. The baseline counts the same way, so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
// Wall-clock time, because CPU time would leave out the waiting on the drives.
BENCHMARK(BM_ProcessFileToTwoDrives)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same work one step after the other: read, write A, write B, flush both, read both back.
void BM_SequentialBaseline(benchmark::State &state)
{
    Card c;
    AlignedBuffer buffer(kChunk, 16384);
    for (auto _ : state) {
        state.PauseTiming();
        c.clearCopies();
        state.ResumeTiming();
        const int src = ::open(QFile::encodeName(c.card + "/A001C001.MOV").constData(), O_RDONLY);
        const QString outs[2] = {c.destA + "/A001/A001C001.MOV", c.destB + "/A001/A001C001.MOV"};
        int fds[2];
        for (int i = 0; i < 2; ++i)
            fds[i] = ::open(QFile::encodeName(outs[i]).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        XXHash64 h;
        for (;;) {
            const ssize_t n = ::read(src, buffer.data(), kChunk);
            if (n <= 0)
                break;
            h.update(buffer.data(), size_t(n));
            // Both writes finish before the next read reuses the buffer, so nothing overlaps here.
            for (int fd : fds)
                OffloadEngine::writeAll(fd, buffer.data(), size_t(n));
        }
        // The flush is inside the timed part, and comes before the files are read back.
        for (int fd : fds) {
            ::fsync(fd);
            ::close(fd);
        }
        ::close(src);
        for (const QString &o : outs)
            benchmark::DoNotOptimize(OffloadEngine::hashFile(o).ok());
        benchmark::DoNotOptimize(h.digest());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_SequentialBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// Builds 5000 one-byte files once, outside the timed loop, so file content hardly weighs in the
// result.
void BM_FingerprintOfACard(benchmark::State &state)
{
    QTemporaryDir tmp;
    const int folders = 50, perFolder = 100;
    for (int d = 0; d < folders; ++d) {
        // Folder numbers are padded to three digits: d = 7 gives CLIP/A007.
        const QString dir = tmp.filePath(QString("CLIP/A%1").arg(d, 3, 10, QChar('0')));
        QDir().mkpath(dir);
        for (int f = 0; f < perFolder; ++f) {
            QFile file(QString("%1/C%2.MOV").arg(dir).arg(f));
            file.open(QIODevice::WriteOnly);
            file.write("x");
        }
    }
    for (auto _ : state) {
        auto fp = OffloadEngine::fingerprint(tmp.path());
        // A walk that misses or adds a file would skew the per-file rate, so the count must be
        // exactly 50 * 100 = 5000.
        if (!fp || fp->fileCount != folders * perFolder) {
            state.SkipWithError("walk failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * folders * perFolder);
}
BENCHMARK(BM_FingerprintOfACard)->Unit(benchmark::kMillisecond);

} // namespace

// Expands to main(), which has to stand outside the unnamed namespace to be the program's entry
// point.
BENCHMARK_MAIN();
