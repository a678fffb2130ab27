// brickfell-arena: many seeded matches between bots, headless and several at once (see --help).

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "arena/arena_match.h"
#include "arena/arena_options.h"
#include "arena/bot_output.h"
#include "arena/progress.h"
#include "arena/report.h"
#include "arena/result_record.h"
#include "arena/results.h"
#include "arena/schedule.h"
#include "arena/stats.h"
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
constexpr int ExitUsage = 2;
constexpr int ExitStopped = 130;

// A fresh folder for the match folders; empty when none could be made.
std::string MakeWorkDir(const TArenaOptions& options) {
    // The error code keeps a failure from throwing; the folder check at the end decides, so a
    // folder that was already there is accepted.
    std::error_code error;
    if (!options.WorkDir.empty()) {
        fs::create_directories(options.WorkDir, error);
        const fs::path absolute = fs::absolute(options.WorkDir, error);
        return fs::is_directory(absolute, error) ? absolute.string() : std::string();
    }
    return MakeScratchFolder("brickfell-arena-");
}

// Built from a result record and not from a live match, so that matches of earlier sittings and
// new ones give the same kind of row. Bots and Status are read at 1 and 2, the player numbers. The
// page is a bare file name because index.html lies in the same folder as the pages.
TIndexRow IndexRow(const TResultRecord& result, const TArenaOptions& options) {
    TIndexRow row;
    row.Match = result.Spec.Index;
    row.Seed = SeedArgument(result.Spec.Seed);
    row.Player1 = options.BotNames[static_cast<std::size_t>(result.Spec.Bots[1])];
    row.Player2 = options.BotNames[static_cast<std::size_t>(result.Spec.Bots[2])];
    row.Winner = result.Winner;
    row.Turns = result.Turns;
    row.End1 = StatusTexts[static_cast<std::size_t>(result.Status[1])];
    row.End2 = StatusTexts[static_cast<std::size_t>(result.Status[2])];
    row.Page = fs::path(ViewerPagePath(options, result.Spec)).filename().string();
    return row;
}

void PrintHeader(std::ostream& out, const TArenaOptions& options, int played, std::int64_t scheduled,
                 std::int64_t elapsed, bool stopped) {
    out << played << " of " << scheduled << " matches";
    if (stopped) out << " (stopped early)";
    // The range includes both ends: first seed 100 with 50 rounds ends at 149.
    const std::uint32_t last = options.FirstSeed + static_cast<std::uint32_t>(options.Rounds - 1);
    out << ", seeds " << SeedArgument(options.FirstSeed) << ".." << SeedArgument(last) << ", weights";
    for (const auto weight : options.Weights) out << " " << weight;
    if (options.Pairing == TPairing::Gauntlet) out << ", gauntlet";
    if (options.Paced) out << ", paced";
    if (options.Shard.Count > 1) out << ", shard " << options.Shard.Index << "/" << options.Shard.Count;
    out << ", concurrency " << options.Concurrency << ", " << Duration(elapsed) << "\n\n";
}

// A run id: random, so that runs of the same schedule on many machines tell apart.
std::string NewRunId() {
    std::random_device random;
    // Two draws of eight hex digits each, and the closing zero.
    char id[17];
    std::snprintf(id, sizeof id, "%08x%08x", random(), random());
    return id;
}

std::string Number(double value, int decimals) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

// Declared ahead of its definition because SprtProgress calls it.
const char* DecisionText(TSprtDecision decision);

// "LLR 1.23 (-2.94, 2.94)", and once decided, which way and that the pairs begun are being finished.
std::string SprtProgress(const TSprtState& state, const std::optional<TSprtState>& decision) {
    std::string text =
        "LLR " + Number(state.Llr, 2) + " (" + Number(state.Lower, 2) + ", " + Number(state.Upper, 2) + ")";
    if (decision)
        text += std::string(", ") + DecisionText(decision->Decision) + ", finishing the pairs begun";
    return text;
}

const char* DecisionText(TSprtDecision decision) {
    switch (decision) {
        case TSprtDecision::AcceptH1:
            return "H1 accepted";
        case TSprtDecision::AcceptH0:
            return "H0 accepted";
        case TSprtDecision::Continue:
            break;
    }
    return "no decision";
}

// Works the test out again over all the pairs counted by now, while the decision passed in holds
// the figures from the moment it was made. The two differ when pairs already begun were finished
// after the decision, and then both ratios are printed.
void PrintSprt(std::ostream& out, const TSprtParameters& test, const TSummary& summary,
               const std::optional<TSprtState>& decision, std::int64_t decidedAfter) {
    TPentanomial pairs;
    pairs.Pairs = summary.Pairs(0, 1);
    const TSprtState now = Sprt(pairs, test);
    out << "SPRT elo0=" << test.Elo0 << " elo1=" << test.Elo1 << " alpha=" << test.Alpha
        << " beta=" << test.Beta << " (logistic Elo, on seat-swapped pairs): ";
    if (decision) {
        out << DecisionText(decision->Decision) << " after " << decidedAfter << " pairs, LLR "
            << Number(decision->Llr, 2) << " (bounds " << Number(decision->Lower, 2) << ", "
            << Number(decision->Upper, 2) << ")";
        // Decided after 400 pairs with 403 counted now, this reports the 3 pairs played out since.
        if (pairs.Count() > decidedAfter)
            out << "; with the " << pairs.Count() - decidedAfter << " pairs played out since, LLR "
                << Number(now.Llr, 2);
        out << "\n";
    } else {
        out << "no decision after " << pairs.Count() << " pairs, LLR " << Number(now.Llr, 2) << " (bounds "
            << Number(now.Lower, 2) << ", " << Number(now.Upper, 2) << ")\n";
    }
}

// Hands out the matches to play, in order. Once told to finish, it hands out only the partners of
// seat-swapped pairs already begun, so that no pair is left half played.
class TDispatcher {
public:
    TDispatcher(std::vector<TMatchSpec> matches, const TSummary& done)
        : FMatches(std::move(matches)), FTaken(FMatches.size()) {
        for (const TMatchSpec& spec : FMatches) {
            // The matches of a pair have indexes that differ in the lowest bit: 6 and 7 are
            // partners, since 6 ^ 1 is 7, and both halve to pair 3. If 7 was played in an earlier
            // sitting and 6 is still to play, pair 3 counts as begun, and 6 is handed out even
            // after Finish.
            if (done.Has(spec.Index ^ 1)) FBegunPairs.insert(spec.Index / 2);
        }
    }
    // Called by all workers, so the choice and the marking are done under one lock and no match is
    // given out twice. An empty result means that nothing is left that may start, and the worker
    // ends.
    std::optional<TMatchSpec> Next() {
        std::lock_guard lock(FMutex);
        while (FNext < FMatches.size() && FTaken[FNext]) ++FNext;
        // The scan can't stop at FNext alone: when finishing, matches of pairs not begun stay
        // untaken at the front, and partners to be played may lie behind them.
        for (std::size_t i = FNext; i < FMatches.size(); ++i) {
            if (FTaken[i]) continue;
            if (FFinishing && FBegunPairs.count(FMatches[i].Index / 2) == 0) continue;
            FTaken[i] = true;
            // Noted as soon as the first match of a pair is handed out, not when it ends, so that
            // a Finish called meanwhile still lets its partner through.
            FBegunPairs.insert(FMatches[i].Index / 2);
            return FMatches[i];
        }
        return std::nullopt;
    }
    // Can't be undone, and doesn't touch matches already handed out: those are played to their
    // end.
    void Finish() {
        std::lock_guard lock(FMutex);
        FFinishing = true;
    }
    // The number of matches given at the start, which doesn't fall as they are handed out. The
    // list isn't changed after construction, so no lock is needed.
    std::size_t Size() const { return FMatches.size(); }

private:
    std::mutex FMutex;
    std::vector<TMatchSpec> FMatches;
    std::vector<bool> FTaken;
    std::size_t FNext = 0;
    std::set<int> FBegunPairs;
    bool FFinishing = false;
};
}  // namespace

// Prepares everything on one thread, in an order that matters: isolation before any thread,
// earlier results before the list of matches to play, folders before the arena. Workers then play
// the matches while this thread shows progress and watches for a shutdown request. The tables are
// printed after the workers are joined, when the shared state has no other user.
int main(int argc, char** argv) {
    // Shifted by one, so that "report" stands where the program name would and its own arguments
    // follow.
    if (argc > 1 && std::string_view(argv[1]) == "report") return RunReport(argc - 1, argv + 1);
    const TArenaCommandLine commandLine = ParseArenaCommandLine(argc, argv);
    if (!commandLine.Options) return commandLine.ExitCode;
    const TArenaOptions& options = *commandLine.Options;
    const TScheduleParams params = options.Schedule();
    const std::string scheduleId = ScheduleId(params);

    // Before any thread: the watchdog is forked here.
    std::unique_ptr<TIsolation> isolation;
    if (options.Isolation) {
        std::string error;
        for (const std::string& bot : options.BotPaths) {
            // Only the first reason found is kept, and any reason skips the setup below, which
            // leaves isolation empty and ends the run.
            if (const auto why = WhyOtherUsersCannotRun(bot); why && error.empty())
                error = bot + " cannot be run by the bots' users: " + *why;
        }
        // Two users for each match that can run at once, one for each bot: concurrency 4 needs 8.
        if (error.empty()) isolation = SetUpIsolation(*options.Isolation, 2 * options.Concurrency, error);
        if (!isolation) {
            std::cerr << "brickfell-arena: --isolate: " << error << "\n";
            return ExitUsage;
        }
        std::string names;
        for (const TBotUser& user : isolation->Users) names += (names.empty() ? "" : ", ") + user.Name;
        std::cerr << "brickfell-arena: isolation: bots run as " << names << " ("
                  << LimitsText(isolation->Limits) << ")\n";
        for (const std::string& note : isolation->Host->Notes())
            std::cerr << "brickfell-arena: isolation: " << note << "\n";
    }

    // What an earlier run of this schedule left in the results file.
    std::string runId = NewRunId();
    std::vector<TResultRecord> earlierRecords;
    // Sized for the whole schedule, not for this shard, because matches are known by their index
    // in the full schedule.
    TSummary summary(params.Bots, ScheduleSize(params), options.Anchor);
    {
        // A line a killed run left unfinished would run into the first line appended now.
        bool cut = false;
        if (!CutTornTail(options.OutputPath, cut)) {
            std::cerr << "brickfell-arena: " << options.OutputPath
                      << " ends in a line cut short, which cannot be removed\n";
            return ExitFailure;
        }
        if (cut)
            std::cerr << "brickfell-arena: " << options.OutputPath << ": removed a last line cut short\n";
        // Without --resume no schedule id is passed, and a failed load leads only to the notice
        // below, because this run's lines are appended whatever the file holds.
        const TLoadedResults earlier = LoadResults(
            options.OutputPath, options.Resume ? std::optional<std::string>(scheduleId) : std::nullopt);
        if (!earlier.Ok && options.Resume) {
            std::cerr << "brickfell-arena: --resume: " << earlier.Error << "; this command's schedule is "
                      << ScheduleText(params) << " (id " << scheduleId
                      << "): resume with the command that made the file, or write to another --output\n";
            return ExitUsage;
        }
        // A file that loads but names no schedule has nothing to go on from, so the new run id
        // stands and every match of the shard is played.
        if (options.Resume && earlier.Params) {
            // The earlier id is taken over, so that the lines of all sittings carry the same run.
            runId = earlier.Run;
            for (const TResultRecord& record : earlier.Records) summary.Add(record);
            earlierRecords = earlier.Records;
        } else if (!options.Resume && (earlier.Params || !earlier.Ok)) {
            std::cerr
                << "brickfell-arena: " << options.OutputPath
                << " already holds results; this run's are appended (--resume continues the run it holds)\n";
        }
    }

    // Opened only after the cut line is removed and the earlier results are read, so that new
    // lines start on a clean end and aren't read back as earlier ones.
    TResultFile resultFile(options.OutputPath);
    if (!resultFile.IsOpen()) {
        std::cerr << "brickfell-arena: cannot open " << options.OutputPath << " for appending\n";
        return ExitFailure;
    }
    // Runs killed with SIGKILL leave their match folders, which are memory in /dev/shm.
    RemoveAbandonedScratchFolders("brickfell-arena-");
    const std::string workDir = MakeWorkDir(options);
    if (workDir.empty()) {
        std::cerr << "brickfell-arena: cannot make a folder for the matches\n";
        return ExitFailure;
    }
    // The bots' users must reach their match folders, made here with whatever the umask leaves.
    if (isolation)
        fs::permissions(workDir, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    if (!options.LogsDir.empty()) {
        std::error_code error;
        fs::create_directories(options.LogsDir, error);
        // This check decides, not the error of the call before it, so a folder that already exists
        // will do.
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

    // Done before any worker starts a bot, so that a shutdown request during play is seen by the
    // wait loop below. As a subreaper, this process becomes the parent of descendants that a bot
    // leaves behind when it exits.
    InstallShutdownSignals();
    BecomeChildSubreaper();

    std::vector<TMatchSpec> toPlay;
    int inShard = 0;
    for (const TMatchSpec& spec : ScheduleMatches(params)) {
        if (!InShard(spec, options.Shard)) continue;
        // Counts matches already played too, so that a resumed run shows its progress against the
        // whole shard: with 100 in the shard and 40 done, 60 are queued and the total stays 100.
        ++inShard;
        if (!summary.Has(spec.Index)) toPlay.push_back(spec);
    }
    TDispatcher dispatcher(std::move(toPlay), summary);
    const bool showProgress = StandardErrorIsTerminal();
    TBotLineSink botLines(showProgress);
    // One line for the first replay that cannot be written: a full disk would fail every one after it.
    std::atomic<int> replayFailures{0};
    TArena arena(
        options, workDir, botLines,
        [&](const std::string& line) {
            // Several workers may get here at once; the atomic increment lets just one of them see
            // 0 and print. The later failures are still counted for the closing line.
            if (replayFailures++ == 0) std::cerr << "\n" << line << "\n";
        },
        isolation.get());
    std::vector<TIndexRow> indexRows;
    // A resumed run's index lists the matches of its earlier sittings too, where their pages are there.
    for (const TResultRecord& record : earlierRecords) {
        if (!options.ReplaysDir.empty() && fs::exists(ViewerPagePath(options, record.Spec)))
            indexRows.push_back(IndexRow(record, options));
    }
    TProgressLine progress(showProgress, inShard);

    // Guards what the workers share with each other and with the wait loop: the summary, the
    // results file, the index rows, the test's state, the progress text and the count of active
    // workers.
    std::mutex mutex;
    std::condition_variable workersDone;
    int activeWorkers = 0;
    bool writeFailed = false;
    std::string extraProgress;
    TSprtState sprtState;
    std::optional<TSprtState> sprtDecision;
    std::int64_t sprtDecidedAfter = 0;
    if (options.Sprt) {
        // A resumed run goes on from the pairs it already holds.
        TPentanomial pairs;
        pairs.Pairs = summary.Pairs(0, 1);
        sprtState = Sprt(pairs, *options.Sprt);
        // An earlier sitting may already have settled the test. Finishing before the workers start
        // means that only partners of half-played pairs are still played.
        if (sprtState.Decision != TSprtDecision::Continue) {
            sprtDecision = sprtState;
            sprtDecidedAfter = pairs.Count();
            dispatcher.Finish();
        }
    }

    const std::int64_t start = Monotonic100ns();
    // The loop of each worker. Matches are played and their lines parsed without the lock, so that
    // workers hold each other up only while a result is being recorded.
    const auto work = [&] {
        // One reader for each worker, so that parsing needs no lock.
        TResultReader reader;
        while (!arena.Stopping()) {
            const std::optional<TMatchSpec> spec = dispatcher.Next();
            if (!spec) break;
            const std::optional<TMatchResult> result = arena.Play(*spec);
            // A match cut off by a stop gives no result and leaves no line, so a resumed run plays
            // it again. The loop condition then ends this worker.
            if (!result) continue;
            const std::string line = MatchJsonLine(*result, options, runId);
            // Counted from the line as written, the way a resumed run or a report counts it.
            TResultRecord record;
            std::string error;
            const bool counted = reader.Read(line, record, error, nullptr, &params.Bots);
            // Held to the end of the turn, so that the line, the summary and the test advance
            // together and the pairs are counted one result at a time.
            std::lock_guard lock(mutex);
            if (!counted)
                std::cerr << "\nbrickfell-arena: match " << spec->Index << " not counted: " << error << "\n";
            // Tried even for a line that wasn't counted. A failed write doesn't end the run: the
            // match still enters the summary, the message comes once, and the exit code tells of
            // the failure.
            if (!resultFile.Append(line) && !writeFailed) {
                writeFailed = true;
                std::cerr << "\nbrickfell-arena: cannot write to " << options.OutputPath << "\n";
            }
            if (counted) summary.Add(record);
            if (counted && !result->Replay.empty()) indexRows.push_back(IndexRow(record, options));
            if (options.Sprt) {
                TPentanomial pairs;
                pairs.Pairs = summary.Pairs(0, 1);
                sprtState = Sprt(pairs, *options.Sprt);
                // The first decision stands. Pairs finished later may bring the ratio back inside
                // the bounds, and sprtState then shows that, but sprtDecision keeps the moment of
                // crossing.
                if (sprtState.Decision != TSprtDecision::Continue && !sprtDecision) {
                    // What is running is played out, pairs begun are completed, nothing new starts.
                    sprtDecision = sprtState;
                    sprtDecidedAfter = pairs.Count();
                    dispatcher.Finish();
                }
                extraProgress = SprtProgress(sprtState, sprtDecision);
            }
        }
        std::lock_guard lock(mutex);
        // Lowered under the mutex that the wait loop holds when it tests the count, so the last
        // worker's wake-up can't be missed.
        if (--activeWorkers == 0) workersDone.notify_all();
    };
    // No more workers than matches: 3 matches at concurrency 8 start 3 threads. The lower bound of
    // 1 has no effect on an empty list, for which no thread is started.
    const int workerCount = std::max(1, std::min(options.Concurrency, static_cast<int>(dispatcher.Size())));
    std::vector<std::thread> workers;
    // Set in full before the first thread starts, because a quick worker may lower it while the
    // others are still being made.
    activeWorkers = dispatcher.Size() == 0 ? 0 : workerCount;
    if (dispatcher.Size() > 0) {
        for (int w = 0; w < workerCount; ++w) workers.emplace_back(work);
    }

    {
        std::unique_lock lock(mutex);
        // Wakes about every 100 ms even when no worker has ended, since a shutdown request doesn't
        // signal the condition. The count is tested before each wait, so an empty list passes
        // straight through.
        while (activeWorkers > 0) {
            workersDone.wait_for(lock, std::chrono::milliseconds(100));
            // Stop ends the running matches, and their workers then leave their loops. The second
            // test keeps it from being called again on the next round.
            if (ShutdownRequested() && !arena.Stopping()) arena.Stop();
            const int finished = summary.Matches();
            // Copied under the lock, so that the slow terminal output can be done without it.
            const std::string extra = extraProgress;
            lock.unlock();
            progress.Show(finished, arena.Running(), Monotonic100ns() - start, extra);
            lock.lock();
        }
    }
    // The workers go first, then any processes still left, then the sink for the bots' lines. The
    // progress line is cleared last, before the tables go to standard output.
    for (auto& worker : workers) worker.join();
    TerminateAllProcesses();
    botLines.Close();
    progress.Clear();

    const bool stopped = arena.Stopping();
    // The number of matches includes those of earlier sittings, but the elapsed time is that of
    // this sitting alone.
    PrintHeader(std::cout, options, summary.Matches(), inShard, Monotonic100ns() - start, stopped);
    if (summary.Matches() > 0) {
        summary.Print(std::cout);
        std::cout << "\n";
    }
    if (options.Sprt) PrintSprt(std::cout, *options.Sprt, summary, sprtDecision, sprtDecidedAfter);
    std::cout << "Results: " << options.OutputPath << "\n";
    if (!options.ReplaysDir.empty()) {
        // Rows come in the order in which matches ended, after those of earlier sittings, so they
        // are put in schedule order here.
        std::sort(indexRows.begin(), indexRows.end(),
                  [](const TIndexRow& a, const TIndexRow& b) { return a.Match < b.Match; });
        const std::string index = options.ReplaysDir + "/index.html";
        std::string why;
        // A failure here is reported but leaves the exit code alone, since the results file
        // doesn't depend on the index.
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
    // Only a scratch folder made by this run is removed. A folder named by the user stays, and
    // Play has already removed the match folders inside it.
    if (options.KeepFolders) {
        std::cout << "Match folders: " << workDir << "\n";
    } else if (options.WorkDir.empty()) {
        fs::remove_all(workDir, error);
    }
    std::cout.flush();
    // A stop outranks a failed write, so a run with both returns ExitStopped.
    if (stopped) return ExitStopped;
    return writeFailed ? ExitFailure : 0;
}
