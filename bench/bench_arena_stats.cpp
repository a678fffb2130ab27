// What the arena's bookkeeping costs per pair of matches: the sequential test after each pair, and the
// ratings it prints once.
#include <benchmark/benchmark.h>

#include "arena/stats.h"

namespace {
void BM_SprtAfterAPair(benchmark::State& state) {
    TPentanomial pairs;
    pairs.Pairs = {40, 180, 410, 230, 60};
    const TSprtParameters test;
    for (auto _ : state) {
        ++pairs.Pairs[static_cast<std::size_t>(state.iterations() % 5)];
        benchmark::DoNotOptimize(Sprt(pairs, test));
    }
}
BENCHMARK(BM_SprtAfterAPair);

void BM_RatingsOf20Bots(benchmark::State& state) {
    std::vector<TGameTally> games;
    for (int a = 0; a < 20; ++a) {
        for (int b = a + 1; b < 20; ++b) games.push_back({a, b, 10.0 + b - a, 2, 10.0 - (b - a) / 2.0});
    }
    for (auto _ : state) benchmark::DoNotOptimize(BradleyTerry(20, games));
}
BENCHMARK(BM_RatingsOf20Bots)->Unit(benchmark::kMillisecond);
}  // namespace
