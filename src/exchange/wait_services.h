#pragma once
// What a wait for replies needs of the system: the time, the players' process times, and a way to sleep
// until something may have changed. Injected, so that the time limits can be tested on a fake clock.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/process.h"

class TEventWait;

// What the wait is waiting for, so that a sleep can end as soon as any of it may have happened.
struct TWaitPlan {
    struct TPlayer {
        bool Awaited = false;
        std::int32_t ProcessId = 0;  // its ".out" is "<ProcessId>.out" in Folder
        THandle Process = 0;
        std::int64_t CpuBudget = 0;  // the process's total CPU time (100 ns) at which it is out
        std::string Folder;          // its message folder
    };
    std::int64_t DeadlineMs = 0;     // the first millisecond of NowMs() at which a player is idle too long
    std::array<TPlayer, 3> Players;  // [1], [2]
};

class TWaitServices {
public:
    virtual ~TWaitServices() = default;
    // Milliseconds on a monotonic clock.
    virtual std::int64_t NowMs() = 0;
    // Nothing when the times cannot be read.
    virtual std::optional<TProcessTimes> ProcessTimes(THandle process) = 0;
    // How an ended process ended; nothing while it runs or when that cannot be told.
    virtual std::optional<TExitStatus> ExitStatus(THandle process) { return GetExitStatus(process); }
    // At the start of a wait, before its first look: whatever WaitForChange will watch is watched from now.
    virtual void Prepare(const TWaitPlan& /*plan*/) {}
    // Returns when an awaited player's ".out" may have changed, an awaited process may have ended or
    // reached its budget, or the deadline has come. May return early; never returns late by more than the
    // system's scheduling.
    virtual void WaitForChange(const TWaitPlan& plan) = 0;
    // The match is over, on the thread that waited: nothing is to be watched any more.
    virtual void Release() {}
};

enum class TWaitMode {
    Events,   // inotify, pidfds and CPU-clock timers, with a slow re-check; polling where those fail
    Polling,  // a pass every millisecond (the way it was, kept to measure against)
};

// The real thing. Also reaps, every 100 ms, what the subreaper adopted from the players' trees.
class TSystemWaits final : public TWaitServices {
public:
    explicit TSystemWaits(TClock& clock = SystemClock(), TWaitMode mode = TWaitMode::Events);
    ~TSystemWaits() override;

    std::int64_t NowMs() override { return FClock.NowMs(); }
    std::optional<TProcessTimes> ProcessTimes(THandle process) override { return GetProcessTimes(process); }
    void Prepare(const TWaitPlan& plan) override;
    void WaitForChange(const TWaitPlan& plan) override;
    void Release() override;

    // How often a wait looks again although no event came (file systems that send none).
    static constexpr int RecheckMs = 100;

private:
    void ReapWhenDue();
    // Watches what the plan waits for; true when something cannot be watched and the wait must poll.
    bool Watch(const TWaitPlan& plan);

    TClock& FClock;
    TWaitMode FMode;
    std::unique_ptr<TEventWait> FEvents;
    int FEventsThread = 0;
    std::int64_t FLastReapMs = 0;
    std::int64_t FLastWatchMs = 0;
    std::array<std::string, 2> FFolders;
    bool FFolderWatched = false;
};
