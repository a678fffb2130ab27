// brickfell-arena: many seeded matches between bots, headless and several at once (see --help).

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "arena/arena_match.h"
#include "arena/arena_options.h"
#include "arena/bot_output.h"
#include "arena/progress.h"
#include "arena/results.h"
#include "arena/schedule.h"
#include "match/Unit2.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/scratch.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "replay/viewer_page.h"

namespace {
namespace fs = std::filesystem;

constexpr int ExitFailure = 1;
constexpr int ExitStopped = 130;

// A fresh folder for the match folders; empty when none could be made.
std::string MakeWorkDir(const TArenaOptions& options) {
    std::error_code error;
    if (!options.WorkDir.empty()) {
        fs::create_directories(options.WorkDir, error);
        const fs::path absolute = fs::absolute(options.WorkDir, error);
        return fs::is_directory(absolute, error) ? absolute.string() : std::string();
    }
    return MakeScratchFolder("brickfell-arena-");
}

TIndexRow IndexRow(const TMatchResult& result, const TArenaOptions& options) {
    TIndexRow row;
    row.Match = result.Spec.Index;
    row.Seed = SeedArgument(result.Spec.Seed);
    row.Player1 = options.BotNames[result.Spec.Bots[1]];
    row.Player2 = options.BotNames[result.Spec.Bots[2]];
    row.Winner = result.Winner();
    row.Turns = result.Turns;
    row.End1 = StatusTexts[result.Players[1].Status];
    row.End2 = StatusTexts[result.Players[2].Status];
    row.Page = fs::path(ViewerPagePath(options, result.Spec)).filename().string();
    return row;
}

void PrintHeader(std::ostream& out, const TArenaOptions& options, int played, int scheduled,
                 std::int64_t elapsed, bool stopped) {
    out << played << " of " << scheduled << " matches";
    if (stopped) out << " (stopped early)";
    const std::uint32_t last = options.FirstSeed + static_cast<std::uint32_t>(options.Rounds - 1);
    out << ", seeds " << SeedArgument(options.FirstSeed) << ".." << SeedArgument(last) << ", weights";
    for (const auto weight : options.Weights) out << " " << weight;
    out << ", concurrency " << options.Concurrency << ", " << Duration(elapsed) << "\n\n";
}
}  // namespace

int main(int argc, char** argv) {
    const TArenaCommandLine commandLine = ParseArenaCommandLine(argc, argv);
    if (!commandLine.Options) return commandLine.ExitCode;
    const TArenaOptions& options = *commandLine.Options;

    TResultFile resultFile(options.OutputPath);
    if (!resultFile.IsOpen()) {
        std::cerr << "brickfell-arena: cannot open " << options.OutputPath << " for appending\n";
        return ExitFailure;
    }
    const std::string workDir = MakeWorkDir(options);
    if (workDir.empty()) {
        std::cerr << "brickfell-arena: cannot make a folder for the matches\n";
        return ExitFailure;
    }

    if (!options.LogsDir.empty()) {
        std::error_code error;
        fs::create_directories(options.LogsDir, error);
        if (!fs::is_directory(options.LogsDir, error)) {
            std::cerr << "brickfell-arena: cannot make the folder " << options.LogsDir << " for --logs\n";
            return ExitFailure;
        }
    }

    if (!options.ReplaysDir.empty()) {
        std::error_code error;
        fs::create_directories(options.ReplaysDir, error);
        if (!fs::is_directory(options.ReplaysDir, error)) {
            std::cerr << "brickfell-arena: cannot make the folder " << options.ReplaysDir
                      << " for --replays\n";
            return ExitFailure;
        }
    }

    InstallShutdownSignals();
    BecomeChildSubreaper();

    const std::vector<TMatchSpec> schedule =
        ScheduleMatches(static_cast<int>(options.BotPaths.size()), options.FirstSeed, options.Rounds);
    const bool showProgress = StandardErrorIsTerminal();
    TBotLineSink botLines(showProgress);
    // One line for the first replay that cannot be written: a full disk would fail every one after it.
    std::atomic<int> replayFailures{0};
    TArena arena(options, workDir, botLines, [&](const std::string& line) {
        if (replayFailures++ == 0) std::cerr << "\n" << line << "\n";
    });
    std::vector<TIndexRow> indexRows;
    TSummary summary(options);
    TProgressLine progress(showProgress, static_cast<int>(schedule.size()));

    std::mutex mutex;
    std::condition_variable workersDone;
    int done = 0;
    int activeWorkers = 0;
    bool writeFailed = false;
    std::atomic<std::size_t> next{0};

    const std::int64_t start = Monotonic100ns();
    const auto work = [&] {
        while (!arena.Stopping()) {
            const std::size_t i = next++;
            if (i >= schedule.size()) break;
            const std::optional<TMatchResult> result = arena.Play(schedule[i]);
            if (!result) continue;
            const std::string line = MatchJsonLine(*result, options);
            std::lock_guard lock(mutex);
            if (!resultFile.Append(line) && !writeFailed) {
                writeFailed = true;
                std::cerr << "\nbrickfell-arena: cannot write to " << options.OutputPath << "\n";
            }
            summary.Add(*result);
            if (!result->Replay.empty()) indexRows.push_back(IndexRow(*result, options));
            ++done;
        }
        std::lock_guard lock(mutex);
        if (--activeWorkers == 0) workersDone.notify_all();
    };
    const int workerCount = std::min(options.Concurrency, static_cast<int>(schedule.size()));
    std::vector<std::thread> workers;
    activeWorkers = workerCount;
    for (int w = 0; w < workerCount; ++w) workers.emplace_back(work);

    {
        std::unique_lock lock(mutex);
        while (activeWorkers > 0) {
            workersDone.wait_for(lock, std::chrono::milliseconds(100));
            if (ShutdownRequested() && !arena.Stopping()) arena.Stop();
            const int finished = done;
            lock.unlock();
            progress.Show(finished, arena.Running(), Monotonic100ns() - start);
            lock.lock();
        }
    }
    for (auto& worker : workers) worker.join();
    TerminateAllProcesses();
    botLines.Close();
    progress.Clear();

    const bool stopped = arena.Stopping();
    PrintHeader(std::cout, options, summary.Matches(), static_cast<int>(schedule.size()),
                Monotonic100ns() - start, stopped);
    if (summary.Matches() > 0) {
        summary.Print(std::cout);
        std::cout << "\n";
    }
    std::cout << "Results: " << options.OutputPath << "\n";
    if (!options.ReplaysDir.empty()) {
        std::sort(indexRows.begin(), indexRows.end(),
                  [](const TIndexRow& a, const TIndexRow& b) { return a.Match < b.Match; });
        const std::string index = options.ReplaysDir + "/index.html";
        std::string why;
        if (!WriteFileAtomically(
                index,
                IndexPage("Brickfell arena: " + std::to_string(indexRows.size()) + " matches", indexRows),
                &why))
            std::cerr << "brickfell-arena: cannot write " << index << ": " << why << "\n";
        std::cout << "Replays: " << index;
        if (replayFailures > 0) std::cout << " (" << replayFailures << " could not be written)";
        std::cout << "\n";
    }
    std::error_code error;
    if (options.KeepFolders) {
        std::cout << "Match folders: " << workDir << "\n";
    } else if (options.WorkDir.empty()) {
        fs::remove_all(workDir, error);
    }
    std::cout.flush();
    if (stopped) return ExitStopped;
    return writeFailed ? ExitFailure : 0;
}
