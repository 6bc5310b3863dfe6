// Linear timecode search cost: the worst case reads all 10 seconds of every channel and
// finds nothing.
#include "LTCDecoder.h"

#include <benchmark/benchmark.h>

#include <random>

static void BM_LTCSearchThroughNoise(benchmark::State &state)
{
    const int channels = int(state.range(0));
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> d(-0.8f, 0.8f);
    std::vector<std::vector<float>> planar(size_t(channels), std::vector<float>(10 * 48000));
    for (auto &c : planar)
        for (float &s : c)
            s = d(gen);
    for (auto _ : state) {
        LTCDecoder::TrackReader reader;
        benchmark::DoNotOptimize(reader.push(48000, 0, planar));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(channels) * 10 * 48000);
}
BENCHMARK(BM_LTCSearchThroughNoise)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
