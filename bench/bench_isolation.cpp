// What contest mode adds to the start of a match: from setting the match up to both players' ready
// messages, with the players as the referee's own user and as users of their own in control groups,
// namespaces and limits. Needs root for the isolated case.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "exchange/message_files.h"
#include "match/Unit2.h"
#include "match/isolation_setup.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

class TNoView final : public TMatchView {
public:
    void RedrawBoards() override {}
    void ShowVerdict() override {}
    void CloseWindow() override {}
};

TIsolation* Contest() {
    static std::unique_ptr<TIsolation> isolation = [] {
        std::string error;
        return SetUpIsolation(TIsolationRequest{}, 2, error);
    }();
    return isolation.get();
}

// Arg 0: as the referee's user; 1: isolated.
void BM_MatchStart(benchmark::State& state) {
    const bool isolated = state.range(0) != 0;
    if (isolated && Contest() == nullptr) {
        state.SkipWithError("isolation needs root");
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "brickfell-bench-XXXXXX").string();
    const std::string dir = mkdtemp(pattern.data()) != nullptr ? pattern : std::string(".");
    chmod(dir.c_str(), 0755);
    const std::string bot = std::string(FIXTURE_DIR) + "/scripted_player";
    TMatchIsolation isolation;
    if (isolated) {
        const TIsolation& contest = *Contest();
        isolation = {
            contest.Host.get(), {TBotUser{}, contest.Users[0], contest.Users[1]}, contest.Limits, "bench-"};
        // Arg 2: the network kept, to see what a network namespace costs.
        isolation.Limits.Network = state.range(0) == 2;
    }
    for (auto _ : state) {
        TInlineSynchronizer synchronizer;
        TNoView view;
        TMatchConfig config;
        config.Weights = {1000, 0, 0, 0, 0, 0, 0};
        config.MessageFolder = dir + "/communication";
        config.Isolation = isolated ? &isolation : nullptr;
        TGameThread match(config, view, synchronizer);
        SetUpMatch(match, bot, bot, dir);
        // Started when both ready messages are there.
        for (int p = 1; p <= 2; ++p) {
            const std::string ready = OutPath(match.Link(p));
            while (!std::filesystem::exists(ready)) usleep(20);
        }
        state.PauseTiming();
        match.TerminatePlayers();
        match.ReapPlayers();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MatchStart)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgNames({"isolated"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
