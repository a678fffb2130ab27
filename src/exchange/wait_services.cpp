#include "exchange/wait_services.h"

#include <algorithm>
#include <vector>

#include "platform/event_wait.h"
#include "platform/thread.h"

TSystemWaits::TSystemWaits(TClock& clock, TWaitMode mode) : FClock(clock), FMode(mode) {}

TSystemWaits::~TSystemWaits() = default;

void TSystemWaits::ReapWhenDue() {
    constexpr std::int64_t ReapEveryMs = 100;
    const std::int64_t now = FClock.NowMs();
    if (now - FLastReapMs < ReapEveryMs) return;
    ReapAdoptedOrphans();
    FLastReapMs = now;
}

void TSystemWaits::Prepare(const TWaitPlan& plan) {
    if (FMode == TWaitMode::Events) Watch(plan);
}

void TSystemWaits::WaitForChange(const TWaitPlan& plan) {
    ReapWhenDue();
    if (FMode == TWaitMode::Polling) {
        Sleep(1);
        return;
    }
    const bool poll = Watch(plan);
    const std::int64_t untilDeadline = std::max<std::int64_t>(plan.DeadlineMs - FClock.NowMs(), 0);
    FEvents->Wait(static_cast<int>(std::min<std::int64_t>(untilDeadline, poll ? 1 : RecheckMs)));
}

bool TSystemWaits::Watch(const TWaitPlan& plan) {
    // The alarms go to the thread that made the watcher: make it anew on another thread.
    if (!FEvents || FEventsThread != CurrentThreadId()) {
        FEvents = std::make_unique<TEventWait>();
        FEventsThread = CurrentThreadId();
        FFolderWatched = false;
    }
    // Watched again at each slow re-check too, which picks up a folder removed and made anew.
    const std::int64_t now = FClock.NowMs();
    // Compared in place: this runs at every wake of the wait, and the folders seldom change.
    const std::string& first = plan.Players[1].Folder;
    const std::string& second = plan.Players[2].Folder;
    if (!FFolderWatched || FEvents->FolderLost() || first != FFolders[0] || second != FFolders[1] ||
        now - FLastWatchMs >= RecheckMs) {
        FFolders = {first, second};
        FFolderWatched = FEvents->WatchFolder(first, 0);
        if (second != first) FFolderWatched = FEvents->WatchFolder(second, 1) && FFolderWatched;
        FLastWatchMs = now;
    }
    bool poll = !FFolderWatched;
    std::vector<std::string> names;
    for (int p = 1; p <= 2; ++p) {
        const TWaitPlan::TPlayer& player = plan.Players[p];
        if (player.Awaited) names.push_back(std::to_string(player.ProcessId) + ".out");
        if (player.Process == 0) {
            FEvents->Unwatch(p - 1);
            continue;
        }
        // Both players' descriptors are made at the first wait and kept: their number stays the same.
        const TEventWait::TWatched watched = FEvents->WatchProcess(p - 1, player.Process, player.CpuBudget);
        if (player.Awaited) {
            poll = poll || !watched.Exit || !watched.Cpu;
        } else {
            FEvents->Unwatch(p - 1);
        }
    }
    FEvents->SetNames(std::move(names));
    return poll;
}

void TSystemWaits::Release() { FEvents.reset(); }
