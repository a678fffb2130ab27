/*
 * Plays a match between two bots from its folder to its result, with room for many at once on
 * different threads. Play sets up the match, lists it as running, waits for it, reaps the bots and
 * turns what the view recorded into the result. The mutex guards the list of running matches and
 * the pool of free users. Stop takes the same mutex, so that it reaches each match that has been
 * started and is still listed. A match that ends without a verdict gives no result.
 */
#include "arena/arena_match.h"

#include <filesystem>

#include "arena/bot_output.h"
#include "match/Unit2.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "replay/replay.h"
#include "replay/replay_recorder.h"
#include "replay/viewer_page.h"

namespace {
// Nobody watches: boards are not drawn and the verdict is not shown; the end is recorded instead.
class TArenaView final : public TMatchView {
public:
    // The match is made with its view: it is named to the view once made.
    void Watch(TGameThread& match) { FMatch = &match; }

    void RedrawBoards() override {}

    // Copies the outcome out of the match, with players counted from 1. FVerdict is set last and
    // tells Play that the result is filled in.
    void ShowVerdict() override {
        FResult.Turns = FMatch->FTurn;
        for (int p = 1; p <= 2; ++p) {
            FResult.Players[p].Status = FMatch->FStatus[p];
            FResult.Players[p].LinesCleared = FMatch->FLinesCleared[p];
            FResult.Players[p].GarbageSent = FMatch->FGarbageSent[p];
            FResult.Players[p].Reason = FMatch->FReasons[p];
        }
        FVerdict = true;
    }

    // The players are ended already; their CPU times stay readable until they are reaped.
    void CloseWindow() override {
        FMatch->TerminatePlayers();
        for (int p = 1; p <= 2; ++p) {
            // Kernel and user time added together. If the times can't be read, CpuTime keeps its
            // initial value.
            if (const auto times = GetProcessTimes(FMatch->FProcessHandles[p]))
                FResult.Players[p].CpuTime = times->KernelTime + times->UserTime;
        }
    }

    bool FVerdict = false;
    TMatchResult FResult;

private:
    TGameThread* FMatch = nullptr;
};
}  // namespace

std::string ReplayPath(const TArenaOptions& options, const TMatchSpec& spec) {
    return options.ReplaysDir + "/match-" + std::to_string(spec.Index) + ".jsonl";
}

std::string ViewerPagePath(const TArenaOptions& options, const TMatchSpec& spec) {
    return options.ReplaysDir + "/match-" + std::to_string(spec.Index) + ".html";
}

bool TArena::WriteViewerPage(const TReplayRecorder& recorder, const TMatchSpec& spec) {
    const TFileText replay = ReadFileText(recorder.Path(), MaxReplayBytes);
    // Starts as the read error; the write is tried only after a good read and then puts its own
    // reason here.
    std::string error = replay.Error;
    const std::string page = ViewerPagePath(FOptions, spec);
    if (replay.Ok && WriteFileAtomically(page, ViewerPage(replay.Text), &error)) return true;
    if (FOnReplayError)
        FOnReplayError("brickfell-arena: cannot write the replay page \"" + page + "\": " + error);
    return false;
}

// A player wins only by being alive while the other, 3 - p, is not. Both alive or both out gives
// 0, no winner.
int TMatchResult::Winner() const {
    for (int p = 1; p <= 2; ++p) {
        if (Players[p].Status == psAlive && Players[3 - p].Status != psAlive) return p;
    }
    return 0;
}

TArena::TArena(const TArenaOptions& options, std::string workDir, TBotLineSink& sink,
               std::function<void(const std::string& line)> onReplayError, TIsolation* isolation)
    : FOptions(options),
      FWorkDir(std::move(workDir)),
      FSink(sink),
      FOnReplayError(std::move(onReplayError)),
      FIsolation(isolation) {
    // A working copy of the pool that matches draw from. The isolation itself is used through the
    // pointer and must outlive the arena.
    if (FIsolation != nullptr) FFreeUsers = FIsolation->Users;
}

std::string TArena::MatchFolder(const TMatchSpec& spec) const {
    return FWorkDir + "/match-" + std::to_string(spec.Index);
}

int TArena::Running() {
    std::lock_guard lock(FMutex);
    return static_cast<int>(FRunning.size());
}

std::optional<TMatchResult> TArena::Play(const TMatchSpec& spec) {
    const std::int64_t start = Monotonic100ns();
    if (FStopping.load()) return std::nullopt;
    const std::string folder = MatchFolder(spec);
    std::error_code error;
    std::filesystem::create_directories(folder, error);

    TMatchConfig config;
    config.Weights = FOptions.Weights;
    config.Seed = spec.Seed;
    config.MessageFolder = folder + "/communication";
    config.Paced = FOptions.Paced;
    config.Explain = false;
    // The config holds the addresses of these waits and, below, of the isolation and the recorder.
    // They are declared before the match so that they outlive it.
    TSystemWaits waits(SystemClock(), FOptions.PollWaits ? TWaitMode::Polling : TWaitMode::Events);
    config.Waits = &waits;
    // Two users of the pool for this match's bots, given back when they are reaped: there are two for
    // every match that can run at once.
    TMatchIsolation isolation;
    if (FIsolation != nullptr) {
        std::lock_guard lock(FMutex);
        // Taken from the end of the pool, with an empty user at 0 because players count from 1.
        // From A, B, C, D player 1 gets D and player 2 gets C.
        isolation = {FIsolation->Host.get(),
                     {TBotUser{}, FFreeUsers.back(), FFreeUsers[FFreeUsers.size() - 2]},
                     FIsolation->Limits,
                     "m" + std::to_string(spec.Index) + "-"};
        FFreeUsers.resize(FFreeUsers.size() - 2);
        config.Isolation = &isolation;
    }
    std::optional<TReplayRecorder> recorder;
    if (!FOptions.ReplaysDir.empty()) {
        recorder.emplace(ReplayPath(FOptions, spec), "brickfell-arena", FOnReplayError);
        config.Recorder = &*recorder;
    }
    TArenaView view;
    TInlineSynchronizer synchronizer;
    TGameThread match(config, view, synchronizer);
    view.Watch(match);
    TMatchOutput output(FOptions, spec, FSink);
    SetUpMatch(match, FOptions.BotPaths[spec.Bots[1]], FOptions.BotPaths[spec.Bots[2]], folder,
               output.ChildFds(), {{{}, FOptions.BotArgs[spec.Bots[1]], FOptions.BotArgs[spec.Bots[2]]}});
    output.Started();
    {
        std::lock_guard lock(FMutex);
        // Tested again under the lock, since a stop may have come during the setup. Either Stop
        // finds this match in the list, or this line finds the flag set; without the shared lock a
        // match could start after the stop and run on.
        if (FStopping.load()) {
            match.TerminatePlayers();
        } else {
            FRunning.push_back(&match);
            match.Start();
        }
    }
    match.WaitFor();
    {
        std::lock_guard lock(FMutex);
        // Taken off the list before the match is destroyed, so that Stop can't follow a dangling
        // pointer.
        std::erase(FRunning, &match);
    }
    match.ReapPlayers();
    if (FIsolation != nullptr) {
        std::lock_guard lock(FMutex);
        // Only after reaping, so that the next match doesn't get a user whose bot is still there.
        // Pushed in reverse, which restores the order in which they were taken.
        FFreeUsers.push_back(isolation.Users[2]);
        FFreeUsers.push_back(isolation.Users[1]);
    }
    output.Finish();
    if (!FOptions.KeepFolders) std::filesystem::remove_all(folder, error);
    if (!view.FVerdict) {
        // Tells the recorder that this recording won't be completed.
        if (recorder) recorder->Abandon("the arena was stopped");
        return std::nullopt;
    }

    TMatchResult result = view.FResult;
    result.Spec = spec;
    // The path is set only when the recording is complete and its page was written, so that a
    // caller can take an empty path as no page to list.
    if (recorder && recorder->Complete() && WriteViewerPage(*recorder, spec))
        result.Replay = recorder->Path();
    result.WallTime = Monotonic100ns() - start;
    return result;
}

void TArena::Stop() {
    std::lock_guard lock(FMutex);
    // Set under the lock and before the walk, so that a match still in its setup sees it and
    // doesn't start.
    FStopping.store(true);
    for (TGameThread* match : FRunning) {
        // Marked first, so that a match ended by these kills gives no verdict.
        match->Terminate();
        match->TerminatePlayers();
    }
}
