// What starting a player costs: CreateProcess and ReapProcess of /bin/true, the child made by fork or
// sharing our memory, beside other busy threads and a large touched heap, as in a loaded arena.
// Arguments: other threads, MiB of heap. others_rounds_per_s: how fast each other thread gets on with
// its own work meanwhile (fork's copy-on-write faults slow it down).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/spawn_method.h"

namespace {

constexpr std::size_t PageSize = 4096;

// Threads that keep writing to pages of their own, as match threads do, and count their rounds.
class TBusyThreads {
public:
    explicit TBusyThreads(int count) : FCounters(static_cast<std::size_t>(count)) {
        for (auto& counter : FCounters) FThreads.emplace_back([this, &counter] { Run(counter); });
    }
    ~TBusyThreads() {
        FStop = true;
        for (auto& thread : FThreads) thread.join();
    }
    TBusyThreads(const TBusyThreads&) = delete;
    TBusyThreads& operator=(const TBusyThreads&) = delete;

    std::int64_t Rounds() const {
        std::int64_t rounds = 0;
        for (const auto& counter : FCounters) rounds += counter.Rounds.load(std::memory_order_relaxed);
        return rounds;
    }

private:
    struct alignas(64) TCounter {
        std::atomic<std::int64_t> Rounds{0};
    };

    void Run(TCounter& counter) {
        std::vector<std::byte> pages(64 * PageSize);
        for (unsigned char value = 0; !FStop.load(std::memory_order_relaxed); ++value) {
            for (std::size_t at = 0; at < pages.size(); at += PageSize) pages[at] = std::byte{value};
            benchmark::ClobberMemory();
            counter.Rounds.fetch_add(1, std::memory_order_relaxed);
        }
    }

    std::atomic<bool> FStop{false};
    std::vector<TCounter> FCounters;
    std::vector<std::thread> FThreads;
};

void BM_SpawnAndReap(benchmark::State& state, ESpawnMethod method) {
    const std::vector<std::byte> heap(static_cast<std::size_t>(state.range(1)) << 20, std::byte{1});
    benchmark::DoNotOptimize(heap.data());
    const int others = static_cast<int>(state.range(0));
    TBusyThreads busy(others);
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t roundsBefore = busy.Rounds();
    for (auto _ : state) {
        const TProcessInformation info = CreateProcessBy(method, "/bin/true");
        if (info.Process == 0) {
            state.SkipWithError(info.Error.c_str());
            break;
        }
        ReapProcess(info.Process);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (others > 0) {
        state.counters["others_rounds_per_s"] =
            static_cast<double>(busy.Rounds() - roundsBefore) / elapsed.count() / others;
    }
}

BENCHMARK_CAPTURE(BM_SpawnAndReap, Fork, ESpawnMethod::Fork)
    ->ArgsProduct({{0, 8}, {0, 256}})
    ->ArgNames({"threads", "heap_mib"})
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SpawnAndReap, SharedMemory, ESpawnMethod::SharedMemory)
    ->ArgsProduct({{0, 8}, {0, 256}})
    ->ArgNames({"threads", "heap_mib"})
    ->UseRealTime();

}  // namespace
