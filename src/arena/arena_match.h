#pragma once
// One arena match: the referee's match thread with no window and no pacing, in a folder of its own.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "arena/arena_options.h"
#include "arena/schedule.h"
#include "match/isolation_setup.h"

class TBotLineSink;
class TReplayRecorder;

// Where --replays puts a match's replay and its viewer page.
std::string ReplayPath(const TArenaOptions& options, const TMatchSpec& spec);
std::string ViewerPagePath(const TArenaOptions& options, const TMatchSpec& spec);
class TGameThread;

struct TPlayerResult {
    std::int32_t Status = 0;
    std::int32_t LinesCleared = 0;
    std::int32_t GarbageSent = 0;
    std::int64_t CpuTime = 0;  // 100 ns units, all threads of the bot's process
    std::string Reason;        // why it got its status; empty for still alive and lost
};

struct TMatchResult {
    TMatchSpec Spec;
    std::int32_t Turns = 0;
    std::array<TPlayerResult, 3> Players{};  // [1], [2] by seat
    std::int64_t WallTime = 0;               // 100 ns units, from starting the bots to reaping them
    std::string Replay;                      // its replay file; empty when none was written
    // The seat that is still alive while the other is not; 0 for a draw.
    int Winner() const;
};

class TArena {
public:
    // Match folders are made in workDir, which must exist. Bot output not sent to --logs goes to sink.
    // A replay that cannot be written is told to onReplayError.
    TArena(const TArenaOptions& options, std::string workDir, TBotLineSink& sink,
           std::function<void(const std::string& line)> onReplayError = {}, TIsolation* isolation = nullptr);
    TArena(const TArena&) = delete;
    TArena& operator=(const TArena&) = delete;

    // Plays one match on the calling thread. The bots die with the thread that started them, so this
    // thread starts them and waits for the end. Empty when the arena was stopped before or during it.
    std::optional<TMatchResult> Play(const TMatchSpec& spec);

    // Any thread: ends the running matches (their bots killed, no result) and lets no other start.
    void Stop();
    bool Stopping() const { return FStopping.load(); }
    int Running();

private:
    std::string MatchFolder(const TMatchSpec& spec) const;
    bool WriteViewerPage(const TReplayRecorder& recorder, const TMatchSpec& spec);

    const TArenaOptions& FOptions;
    std::string FWorkDir;
    TBotLineSink& FSink;
    std::function<void(const std::string&)> FOnReplayError;
    std::atomic<bool> FStopping{false};
    // Guards FRunning. Stop kills the players of a match only while it is listed, and a match leaves the
    // list before its players are reaped: no pid is used after its reaping.
    std::mutex FMutex;
    std::vector<TGameThread*> FRunning;
    // Contest mode: the users not running a match's bots now (guarded by FMutex).
    TIsolation* FIsolation;
    std::vector<TBotUser> FFreeUsers;
};
