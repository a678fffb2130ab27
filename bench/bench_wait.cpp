// The wait for replies sleeping on events against the same wait polling every millisecond (kept
// selectable for this): the referee's CPU while both players think, and how soon a reply is seen.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/unit/reply_fields.h"
#include "bench_support.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Two sleeping players in a fresh folder; their ".out" files are posted by the benchmark.
class TSleepers {
public:
    TSleepers() {
        Fields.FMessageFolder = FPlayers.Folder();
        for (int p = 1; p <= 2; ++p) {
            Fields.FProcessIds[p] = FPlayers.Players[static_cast<std::size_t>(p - 1)].ProcessId;
            Fields.FProcessHandles[p] = FPlayers.Players[static_cast<std::size_t>(p - 1)].Process;
        }
    }
    // As a careful player writes it: under another name, then renamed.
    void Post(int p, const std::string& text) {
        const std::string temp = FPlayers.Folder() + "/post" + std::to_string(p) + ".tmp";
        WriteMessageFile(temp, text);
        std::rename(temp.c_str(), Fields.OutPath(p).c_str());
    }

private:
    TSleepingPlayers FPlayers{2};

public:
    TReplyFields Fields;
};

TWaitMode Mode(const benchmark::State& state) {
    return state.range(0) != 0 ? TWaitMode::Events : TWaitMode::Polling;
}

// A one-second turn in which both players think, then answer together.
void BM_WaitWhileBothThink(benchmark::State& state) {
    TSleepers sleepers;
    TSystemWaits waits(SystemClock(), Mode(state));
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        sleepers.Fields.FStatus = {psNotStarted, psAlive, psAlive};
        std::thread players([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            sleepers.Post(1, "2\n0\n0\n");
            sleepers.Post(2, "2\n0\n0\n");
        });
        const double cpuStart = ThreadCpuSeconds();
        const std::int64_t wallStart = SystemClock().NowUs();
        sleepers.Fields.CollectReplies(waits);
        cpu += ThreadCpuSeconds() - cpuStart;
        wall += double(SystemClock().NowUs() - wallStart) / 1e6;
        players.join();
    }
    state.counters["referee_cpu_percent"] = 100 * cpu / wall;
}
BENCHMARK(BM_WaitWhileBothThink)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("events")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From a move renamed into place (the other player's already there) to the next piece message written.
void BM_ReplyLatency(benchmark::State& state) {
    TSleepers sleepers;
    TSystemWaits waits(SystemClock(), Mode(state));
    std::mt19937 random(1);
    std::vector<double> latencies;
    for (auto _ : state) {
        sleepers.Fields.FStatus = {psNotStarted, psAlive, psAlive};
        sleepers.Post(2, "2\n0\n0\n");
        std::int64_t posted = 0;
        const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(500, 3000)(random));
        std::thread player([&] {
            std::this_thread::sleep_for(delay);
            posted = SystemClock().NowUs();
            sleepers.Post(1, "2\n0\n0\n");
        });
        sleepers.Fields.CollectReplies(waits);
        sleepers.Fields.WritePieceMessage(1, 3);
        const std::int64_t written = SystemClock().NowUs();
        player.join();
        latencies.push_back(double(written - posted));
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p90_us"] = latencies[latencies.size() * 9 / 10];
}
BENCHMARK(BM_ReplyLatency)->Arg(1)->Arg(0)->ArgName("events")->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
