// Our XXH64 against the reference library over the same 256 MiB buffer, fed in the 8 MiB
// blocks a copy uses. Target: ours/libxxhash throughput ratio >= 1.0.
#include "XXHash64.h"

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {
constexpr size_t kBufferSize = 256u << 20;
constexpr size_t kBlock = 8u << 20;

const std::vector<unsigned char> &buffer()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> v(kBufferSize);
        uint64_t x = 88172645463325252ULL;
        for (auto &b : v) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<unsigned char>(x);
        }
        return v;
    }();
    return data;
}

void BM_OurXXHash64(benchmark::State &state)
{
    const auto &data = buffer();
    for (auto _ : state) {
        XXHash64 h;
        for (size_t at = 0; at < data.size(); at += kBlock)
            h.update(data.data() + at, kBlock);
        benchmark::DoNotOptimize(h.digest());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize));
}

void BM_LibXXH64(benchmark::State &state)
{
    const auto &data = buffer();
    XXH64_state_t *s = XXH64_createState();
    for (auto _ : state) {
        XXH64_reset(s, 0);
        for (size_t at = 0; at < data.size(); at += kBlock)
            XXH64_update(s, data.data() + at, kBlock);
        benchmark::DoNotOptimize(XXH64_digest(s));
    }
    XXH64_freeState(s);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize));
}

// Both in turn inside one iteration, first one then the other first, so that frequency and
// cache swings hit them alike; the counter "ratio" is library time / our time (>1: ours is faster).
void BM_RatioOursOverLib(benchmark::State &state)
{
    const auto &all = buffer();
    const size_t size = size_t(state.range(0));
    const std::vector<unsigned char> data(all.begin(), all.begin() + ptrdiff_t(size));
    using Clock = std::chrono::steady_clock;
    auto timeOurs = [&] {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(XXHash64::hash(data.data(), data.size()));
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    auto timeLib = [&] {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(XXH64(data.data(), data.size(), 0));
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    double ours = 0, lib = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        if (oursFirst) {
            ours += timeOurs();
            lib += timeLib();
        } else {
            lib += timeLib();
            ours += timeOurs();
        }
        oursFirst = !oursFirst;
    }
    state.counters["ratio"] = lib / ours;
    state.counters["ours_GBps"] = double(state.iterations()) * double(size) / ours / 1e9;
    state.counters["lib_GBps"] = double(state.iterations()) * double(size) / lib / 1e9;
}
} // namespace

BENCHMARK(BM_OurXXHash64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibXXH64)->Unit(benchmark::kMillisecond);
// 256 MiB: data in RAM, as after an uncached read; 1 MiB: data in the CPU cache.
BENCHMARK(BM_RatioOursOverLib)->Unit(benchmark::kMillisecond)->Arg(int64_t(kBufferSize))->Iterations(20);
BENCHMARK(BM_RatioOursOverLib)->Unit(benchmark::kMicrosecond)->Arg(int64_t(1) << 20)->Iterations(2000);

BENCHMARK_MAIN();
