// The cost of the referee's polling: a pass over both players with no message, taking a move, and
// streaming a long line.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/unit/reply_fields.h"
#include "bench_support.h"
#include "exchange/out_reader.h"
#include "exchange/reply_collection.h"
#include "platform/files.h"

namespace {

// A message folder in a fresh temporary directory and a sleeping child to watch, removed at exit.
class TBenchSetup {
public:
    // A match whose players are watched through the sleeping child (or no process at all).
    void Prepare(TReplyFields& match, bool watchProcess) const {
        const THandle child = FSleeper.Players[0].Process;
        match.FMessageFolder = FSleeper.Folder();
        match.FProcessIds = {0, 101, 102};
        match.FProcessHandles = {0, watchProcess ? child : 0, watchProcess ? child : 0};
        match.FStatus = {psNotStarted, psAlive, psAlive};
    }

private:
    TSleepingPlayers FSleeper{1};
};

const TBenchSetup& Setup() {
    static const TBenchSetup setup;
    return setup;
}

// Arg 1: with the process-time checks of a real (sleeping) player; 0: a player with no process.
void BM_PollPassNoMessage(benchmark::State& state) {
    TSystemWaits waits;
    TReplyFields match;
    Setup().Prepare(match, state.range(0) != 0);
    for (auto _ : state) {
        // Outside a wait every check finds the player idle too long: the same work; the status is undone.
        match.FStatus = {psNotStarted, psAlive, psAlive};
        std::array<bool, 3> replied{};
        TReplyWait wait = match.Wait();
        CollectionPass(wait, replied, waits, 0);
        benchmark::DoNotOptimize(replied);
    }
}
BENCHMARK(BM_PollPassNoMessage)->Arg(1)->Arg(0);

void BM_ReadMoveMessage(benchmark::State& state) {
    TReplyFields match;
    Setup().Prepare(match, true);
    const std::string path = match.OutPath(1);
    WriteMessageFile(path, "2\r\n1\r\n4\r\n");
    for (auto _ : state) {
        TReadFile file;
        if (!file.Open(path)) state.SkipWithError("cannot open the message");
        TFileSource source(file);
        TOutReader reader(source);
        benchmark::DoNotOptimize(reader.ReadNumber());
        benchmark::DoNotOptimize(reader.ReadNumber());
        benchmark::DoNotOptimize(reader.ReadNumber());
    }
    DeleteFile(path);
}
BENCHMARK(BM_ReadMoveMessage);

// Writing a move as the player's ".out" (what the next benchmark adds to the pass).
void BM_WriteMoveMessage(benchmark::State& state) {
    TReplyFields match;
    Setup().Prepare(match, true);
    const std::string path = match.OutPath(1);
    for (auto _ : state) WriteMessageFile(path, "2\r\n1\r\n4\r\n");
    DeleteFile(path);
}
BENCHMARK(BM_WriteMoveMessage);

// The move written, then a pass in which it is taken (read, erased, times checked) and player 2 polled.
void BM_WriteMoveThenTakeIt(benchmark::State& state) {
    TSystemWaits waits;
    TReplyFields match;
    Setup().Prepare(match, true);
    const std::string path = match.OutPath(1);
    for (auto _ : state) {
        WriteMessageFile(path, "2\r\n1\r\n4\r\n");
        match.FStatus = {psNotStarted, psAlive, psAlive};
        std::array<bool, 3> replied{};
        TReplyWait wait = match.Wait();
        CollectionPass(wait, replied, waits, 0);
        if (!replied[1]) state.SkipWithError("move not taken");
    }
}
BENCHMARK(BM_WriteMoveThenTakeIt);

// The rest of a 64 MiB line behind the code, skipped on the way to the arguments.
void BM_SkipLongLine(benchmark::State& state) {
    const std::string text = "2 " + std::string(64 << 20, 'x') + "\r\n1\r\n4\r\n";
    for (auto _ : state) {
        TMemorySource source(text);
        TOutReader reader(source);
        reader.ReadNumber();
        benchmark::DoNotOptimize(reader.ReadNumber());
        benchmark::DoNotOptimize(reader.ReadNumber());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipLongLine)->Unit(benchmark::kMillisecond);

// 64 MiB of blanks before the code.
void BM_SkipLongBlanks(benchmark::State& state) {
    const std::string text = std::string(64 << 20, ' ') + "2\r\n1\r\n4\r\n";
    for (auto _ : state) {
        TMemorySource source(text);
        TOutReader reader(source);
        benchmark::DoNotOptimize(reader.ReadNumber());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipLongBlanks)->Unit(benchmark::kMillisecond);

}  // namespace
