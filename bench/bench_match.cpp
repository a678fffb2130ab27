// A whole match in process, with the referee's own code and two instant scripted players, to see what a
// turn costs beyond the pacing (the wall time less 10 ms for every frame): the wait for the players and the
// rest.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "match/Unit2.h"
#include "platform/clock.h"

namespace {

class TSilentView final : public TMatchView {
public:
    void RedrawBoards() override {
        if (Frames++ == 0) FirstFrame = Monotonic100ns();
    }
    void ShowVerdict() override { Verdict = Monotonic100ns(); }
    void CloseWindow() override { Closed = true; }
    bool Closed = false;
    int Frames = 0;  // each followed by a 10 ms pause: no row is ever cleared here
    std::int64_t FirstFrame = 0, Verdict = 0;
};

// Only kind 0, both players lay a bar at columns 3-6 every turn: 21 turns, 231 drop steps, no clears.
void BM_WholeMatchInstantPlayers(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "brickfell-bench-XXXXXX").string();
    const std::string dir = mkdtemp(pattern.data()) != nullptr ? pattern : std::string(".");
    const std::string bot = dir + "/bot.sh";
    std::ofstream(bot) << "#!/bin/sh\nexec " << FIXTURE_DIR << "/scripted_player --move 1 3\n";
    chmod(bot.c_str(), 0755);
    const bool pace = state.range(0) != 0;
    // Arg 2: 1 sends the window calls through the main thread's queue, as the referee does.
    const bool viaMainThread = state.range(1) != 0;
    // Arg 3: 1 sleeps on events, 0 polls every millisecond.
    const TWaitMode mode = state.range(2) != 0 ? TWaitMode::Events : TWaitMode::Polling;
    double turns = 0, paced = 0, wall = 0, played = 0;
    for (auto _ : state) {
        TInlineSynchronizer inline_;
        TSilentView view;
        TSystemWaits waits(SystemClock(), mode);
        TMatchConfig config;
        config.Waits = &waits;
        config.Weights = {1000, 0, 0, 0, 0, 0, 0};
        config.MessageFolder = dir + "/communication";
        config.Paced = pace;
        TGameThread match(config, view,
                          viaMainThread ? static_cast<TSynchronizer&>(MainThreadQueue()) : inline_);
        SetUpMatch(match, bot, bot, dir);
        const auto start = Monotonic100ns();
        match.Start();
        while (viaMainThread && !view.Closed) {
            MainThreadQueue().WaitForCall(50);
            MainThreadQueue().CheckSynchronize();
        }
        match.WaitFor();
        wall += double(Monotonic100ns() - start) / 1e4;
        turns += match.FTurn;
        if (pace) paced += 10.0 * view.Frames;
        // From the first frame to the verdict: the turns without the players' start and first replies.
        played += double(view.Verdict - view.FirstFrame) / 1e4;
        match.ReapPlayers();
    }
    state.counters["turns"] = benchmark::Counter(turns, benchmark::Counter::kAvgIterations);
    state.counters["ms_per_turn_beyond_pacing"] = (wall - paced) / turns;
    state.counters["ms_per_turn_beyond_pacing_after_start"] = (played - paced) / (turns - state.iterations());
    state.counters["ms_pacing_per_turn"] = paced / turns;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WholeMatchInstantPlayers)
    ->Args({1, 1, 1})
    ->Args({1, 1, 0})
    ->Args({0, 0, 1})
    ->Args({0, 0, 0})
    ->ArgNames({"paced", "main_thread", "events"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
}  // namespace
