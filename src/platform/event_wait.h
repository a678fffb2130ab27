#pragma once
// Sleeping until something happens that a wait for replies cares about, instead of polling: a file
// written, renamed or linked into a folder; a process's exit; a process's CPU time reaching a budget.
//
// One TEventWait serves one thread: the CPU alarms are signals sent to the thread that made it, which
// keeps them blocked and reads them through a signalfd. On Windows: a ReadDirectoryChangesW on the folder,
// the process handles and a waitable timer, in one WaitForMultipleObjects.

#ifndef _WIN32
#include <time.h>
#endif

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

class TEventWait {
public:
    static constexpr int Slots = 2;

    TEventWait();
    ~TEventWait();
    TEventWait(const TEventWait&) = delete;
    TEventWait& operator=(const TEventWait&) = delete;

    // Watches the folder for files closed after writing or renamed in, as the `which` (0 or 1) of at most
    // two folders (isolated players each have one). False when that is not possible (no inotify, no such
    // folder): the caller then polls. Watching the same folder again is cheap, and picks up a folder that
    // was removed and made anew.
    bool WatchFolder(const std::string& folder, int which = 0);
    // Only events for these names end a wait; others are swallowed. Empty: any name.
    void SetNames(std::vector<std::string> names) { FNames = std::move(names); }

    // Watches process `process` in slot 0..Slots-1: its exit, and its CPU time (all threads, since its
    // start, 100 ns units) reaching cpuBudget. Watching the same process again keeps an alarm armed for a
    // smaller budget: it may go off early, never late.
    // Returns which of the two could be watched.
    struct TWatched {
        bool Exit = false;
        bool Cpu = false;
    };
    TWatched WatchProcess(int slot, THandle process, std::int64_t cpuBudget);
    // Stops waking for the slot's process until it is watched again (its descriptors are kept: a player
    // that has replied is watched again in the next wait).
    void Unwatch(int slot);

    // Sleeps until an event for a watched name or process, or timeoutMs (0: do not sleep). Returns true
    // when woken by an event (which may have been for something already seen).
    bool Wait(int timeoutMs);
    // Whether the folder's watch has been lost (the folder removed or moved) since it was last watched.
    bool FolderLost() const { return FFolderLost; }

private:
#ifdef _WIN32
    // No CPU-clock timer: the timer goes off when the CPU time left could have been used up at the
    // earliest (every processor busy), and the budget is looked at again then.
    struct TSlot {
        THandle Process = 0;
        void* Handle = nullptr;  // a process handle of our own, for the wait
        std::int64_t Budget = -1;
        std::int64_t DueMs = -1;  // when the CPU time left could be used up at the earliest
        bool Active = false;
    };
    struct TFolderWatch;
    void Close(TSlot& slot);
    bool DrainFolder(std::size_t which);

    std::array<std::unique_ptr<TFolderWatch>, 2> FFolders;
    void* FTimer = nullptr;
    bool FFolderLost = false;
    std::vector<std::string> FNames;
    std::array<TSlot, Slots> FSlots{};
#else
    struct TSlot {
        THandle Process = 0;
        int PidFd = -1;
        timer_t Timer{};  // on this process's CPU clock, when HasTimer
        bool HasTimer = false;
        std::int64_t Budget = -1;
        bool Active = false;
    };
    void Close(TSlot& slot);
    bool DrainFolder();
    void DrainSignals();

    int FInotify = -1;
    std::array<int, 2> FWatch{-1, -1};
    int FSignals = -1;
    int FThreadId = 0;
    bool FFolderLost = false;
    std::vector<std::string> FNames;
    std::array<TSlot, Slots> FSlots{};
#endif
};

// What happens to the files of a folder, in order, for a tool that looks at how a bot writes its files.
struct TFolderEvent {
    enum class TKind { Written, RenamedIn, Deleted };
    std::string Name;
    TKind Kind = TKind::Written;
};

class TFolderLog {
public:
    // Watches the folder from now on; Ok() is false when it cannot be watched.
    explicit TFolderLog(const std::string& folder);
    ~TFolderLog();
    TFolderLog(const TFolderLog&) = delete;
    TFolderLog& operator=(const TFolderLog&) = delete;
#ifdef _WIN32
    bool Ok() const;
#else
    bool Ok() const { return FWatch >= 0; }
#endif
    // What has happened since the last call, without waiting.
    std::vector<TFolderEvent> Take();
    // Whether the kernel's queue overflowed, so that events were lost.
    bool Overflowed() const { return FOverflowed; }

private:
#ifdef _WIN32
    struct TWatch;
    std::unique_ptr<TWatch> FWatch;
    bool FOverflowed = false;
#else
    int FFd = -1;
    int FWatch = -1;
    bool FOverflowed = false;
#endif
};
