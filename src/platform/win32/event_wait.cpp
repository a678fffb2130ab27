#include "platform/event_wait.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "platform/clock.h"
#include "platform/win32/win32.h"

// The folder is watched with ReadDirectoryChangesW, which names the files (FindFirstChangeNotification
// would wake for the referee's own .in files too). A file written in place sends its last event while
// its writer still has it open, when it cannot be read yet: such a file is found by the slow re-check.
namespace {
class TDirectoryWatch {
public:
    win32::THandleOwner Directory;
    win32::THandleOwner Event;
    BY_HANDLE_FILE_INFORMATION Identity{};
    OVERLAPPED Pending{};
    alignas(DWORD) char Buffer[16384];
    bool Issued = false;

    TDirectoryWatch(const std::string& folder, DWORD filter) : Filter(filter) {
        Directory = win32::THandleOwner(CreateFileA(
            folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
        Event = win32::THandleOwner(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!Directory || !Event || !GetFileInformationByHandle(Directory.Get(), &Identity) || !Issue())
            Directory.Reset();
    }
    ~TDirectoryWatch() {
        if (Directory && Issued) {
            CancelIoEx(Directory.Get(), &Pending);
            DWORD bytes = 0;
            GetOverlappedResult(Directory.Get(), &Pending, &bytes, TRUE);
        }
    }
    TDirectoryWatch(const TDirectoryWatch&) = delete;
    TDirectoryWatch& operator=(const TDirectoryWatch&) = delete;

    bool Ok() const { return static_cast<bool>(Directory); }
    // Removed while we hold it: Windows keeps it, marked for deletion, until our handle closes.
    bool DeletePending() const {
        FILE_STANDARD_INFO info{};
        return Ok() && GetFileInformationByHandleEx(Directory.Get(), FileStandardInfo, &info, sizeof info) &&
               info.DeletePending;
    }
    bool SameFolder(const TDirectoryWatch& other) const {
        return Ok() && other.Ok() && Identity.dwVolumeSerialNumber == other.Identity.dwVolumeSerialNumber &&
               Identity.nFileIndexHigh == other.Identity.nFileIndexHigh &&
               Identity.nFileIndexLow == other.Identity.nFileIndexLow;
    }

    bool Issue() {
        Pending = OVERLAPPED{};
        Pending.hEvent = Event.Get();
        Issued = ReadDirectoryChangesW(Directory.Get(), Buffer, sizeof Buffer, FALSE, Filter, nullptr,
                                       &Pending, nullptr) != 0;
        return Issued;
    }

    enum class TTake { Nothing, Events, Overflow, Lost };
    // Calls onEvent(action, name) for what has arrived, without waiting, and asks for more.
    TTake Take(const std::function<void(DWORD, const std::string&)>& onEvent) {
        if (!Ok() || !Issued) return TTake::Lost;
        TTake taken = TTake::Nothing;
        while (WaitForSingleObject(Event.Get(), 0) == WAIT_OBJECT_0) {
            DWORD bytes = 0;
            const bool done = GetOverlappedResult(Directory.Get(), &Pending, &bytes, FALSE) != 0;
            ResetEvent(Event.Get());
            const DWORD error = done ? 0 : GetLastError();
            if (!done && error != ERROR_NOTIFY_ENUM_DIR) {
                Issued = false;
                return TTake::Lost;  // the folder was removed or moved away
            }
            if (!done || bytes == 0) {
                taken = TTake::Overflow;
            } else {
                if (taken == TTake::Nothing) taken = TTake::Events;
                for (DWORD at = 0;;) {
                    const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(Buffer + at);
                    const int wide = static_cast<int>(info->FileNameLength / sizeof(WCHAR));
                    std::string name(static_cast<std::size_t>(wide) * 3, '\0');
                    name.resize(static_cast<std::size_t>(
                        WideCharToMultiByte(CP_UTF8, 0, info->FileName, wide, name.data(),
                                            static_cast<int>(name.size()), nullptr, nullptr)));
                    onEvent(info->Action, name);
                    if (info->NextEntryOffset == 0) break;
                    at += info->NextEntryOffset;
                }
            }
            if (!Issue()) return TTake::Lost;
        }
        return taken;
    }

private:
    DWORD Filter;
};
constexpr DWORD FolderFilter =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

int Processors() {
    static const int count = [] {
        const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
        return n > 0 ? static_cast<int>(n) : 1;
    }();
    return count;
}
}  // namespace

struct TEventWait::TFolderWatch : TDirectoryWatch {
    using TDirectoryWatch::TDirectoryWatch;
};

TEventWait::TEventWait() : FTimer(win32::CreatePreciseTimer()) {}

TEventWait::~TEventWait() {
    for (TSlot& slot : FSlots) Close(slot);
    for (auto& folder : FFolders) folder.reset();
    if (FTimer != nullptr) CloseHandle(FTimer);
}

bool TEventWait::WatchFolder(const std::string& folder, int which) {
    std::unique_ptr<TFolderWatch>& current = FFolders[static_cast<std::size_t>(which)];
    // A removal sends no event: it is found here, at the waits' slow re-check, and the folder let go.
    if (current && current->DeletePending()) {
        current.reset();
        FFolderLost = true;
        return false;
    }
    auto watch = std::make_unique<TFolderWatch>(folder, FolderFilter);
    if (!watch->Ok()) {
        current.reset();
        FFolderLost = true;
        return false;
    }
    // The same folder keeps its watch and the events it holds; a folder made anew gets a new one.
    if (!current || FFolderLost || !current->SameFolder(*watch)) current = std::move(watch);
    FFolderLost = false;
    return true;
}

void TEventWait::Close(TSlot& slot) {
    if (slot.Handle != nullptr) CloseHandle(slot.Handle);
    slot = TSlot{};
}

TEventWait::TWatched TEventWait::WatchProcess(int index, THandle process, std::int64_t cpuBudget) {
    TSlot& slot = FSlots[static_cast<std::size_t>(index)];
    slot.Active = true;
    if (slot.Process != process) {
        Close(slot);
        slot.Process = process;
        slot.Active = true;
        // The registry's own handle keeps the id from being reused while the player is watched.
        slot.Handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
    }
    if (slot.Budget < 0 || cpuBudget < slot.Budget) {
        const std::optional<TProcessTimes> times = GetProcessTimes(process);
        if (times) {
            const std::int64_t left =
                std::max<std::int64_t>(cpuBudget - times->KernelTime - times->UserTime, 0);
            // At least a millisecond on: a player with almost nothing left that sleeps would otherwise keep
            // the wait spinning.
            slot.DueMs = MonotonicMs() + std::max<std::int64_t>(left / 10'000 / Processors(), 1);
            slot.Budget = cpuBudget;
        } else {
            slot.DueMs = -1;
        }
    }
    return TWatched{slot.Handle != nullptr, FTimer != nullptr && slot.DueMs >= 0};
}

bool TEventWait::DrainFolder(std::size_t which) {
    std::unique_ptr<TFolderWatch>& folder = FFolders[which];
    if (!folder) return false;
    bool relevant = false;
    const auto onEvent = [&](DWORD action, const std::string& name) {
        if (action != FILE_ACTION_ADDED && action != FILE_ACTION_MODIFIED &&
            action != FILE_ACTION_RENAMED_NEW_NAME)
            return;
        if (FNames.empty() || std::find(FNames.begin(), FNames.end(), name) != FNames.end()) relevant = true;
    };
    switch (folder->Take(onEvent)) {
        case TDirectoryWatch::TTake::Lost:
            FFolderLost = true;
            folder.reset();
            return true;
        case TDirectoryWatch::TTake::Overflow:
            return true;
        default:
            return relevant;
    }
}

bool TEventWait::Wait(int timeoutMs) {
    const std::int64_t deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        const std::int64_t now = MonotonicMs();
        // A CPU alarm due: the budget is looked at again by the caller, and the alarm armed anew.
        bool alarm = false;
        std::int64_t wakeAt = deadline;
        for (TSlot& slot : FSlots) {
            if (!slot.Active || slot.DueMs < 0) continue;
            if (slot.DueMs <= now) {
                slot.Budget = -1;
                slot.DueMs = -1;
                alarm = true;
            } else {
                wakeAt = std::min(wakeAt, slot.DueMs);
            }
        }
        if (alarm) return true;
        std::array<HANDLE, 3 + Slots> handles{};
        std::array<std::size_t, 2> folderAt{};  // which folder each of the first handles is
        DWORD count = 0;
        for (std::size_t which = 0; which < FFolders.size(); ++which) {
            if (!FFolders[which]) continue;
            folderAt[count] = which;
            handles[count++] = FFolders[which]->Event.Get();
        }
        const DWORD folders = count;
        for (const TSlot& slot : FSlots) {
            if (slot.Active && slot.Handle != nullptr) handles[count++] = slot.Handle;
        }
        const DWORD timerIndex = count;
        if (wakeAt <= now) {
            if (count == 0) return false;
        } else if (FTimer != nullptr) {
            win32::ArmTimer(FTimer, (wakeAt - now) * 10'000);
            handles[count++] = FTimer;
        }
        const DWORD waitMs = wakeAt <= now       ? 0
                             : FTimer != nullptr ? INFINITE
                                                 : static_cast<DWORD>(wakeAt - now);
        const DWORD ready = count == 0 ? (::Sleep(waitMs), WAIT_TIMEOUT)
                                       : WaitForMultipleObjects(count, handles.data(), FALSE, waitMs);
        if (ready == WAIT_TIMEOUT || ready == WAIT_FAILED || ready == WAIT_OBJECT_0 + timerIndex) {
            if (MonotonicMs() >= deadline) return false;
            continue;  // a CPU alarm, or the timer's early wake
        }
        if (ready >= WAIT_OBJECT_0 && ready < WAIT_OBJECT_0 + folders) {
            if (DrainFolder(folderAt[ready - WAIT_OBJECT_0])) return true;
            continue;  // events for other files sleep on
        }
        return true;  // a process handle stays signalled once its process has ended
    }
}

// One write sends FILE_ACTION_ADDED and one or more FILE_ACTION_MODIFIED where inotify sends one close
// after writing: a change to a file whose last event was its creation, a change or its renaming in is
// the same write. (A file rewritten in place without being erased first is so not told apart.)
struct TFolderLog::TWatch : TDirectoryWatch {
    using TDirectoryWatch::TDirectoryWatch;
    std::map<std::string, DWORD> Last;
};

TFolderLog::TFolderLog(const std::string& folder)
    : FWatch(std::make_unique<TWatch>(folder, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE)) {
}

TFolderLog::~TFolderLog() = default;

bool TFolderLog::Ok() const { return FWatch->Ok(); }

std::vector<TFolderEvent> TFolderLog::Take() {
    std::vector<TFolderEvent> taken;
    const auto onEvent = [&](DWORD action, const std::string& name) {
        DWORD& last = FWatch->Last[name];
        const DWORD before = std::exchange(last, action);
        if (action == FILE_ACTION_MODIFIED && before != 0 && before != FILE_ACTION_REMOVED &&
            before != FILE_ACTION_RENAMED_OLD_NAME)
            return;
        switch (action) {
            case FILE_ACTION_ADDED:
            case FILE_ACTION_MODIFIED:
                taken.push_back(TFolderEvent{name, TFolderEvent::TKind::Written});
                break;
            case FILE_ACTION_RENAMED_NEW_NAME:
                taken.push_back(TFolderEvent{name, TFolderEvent::TKind::RenamedIn});
                break;
            case FILE_ACTION_REMOVED:
                taken.push_back(TFolderEvent{name, TFolderEvent::TKind::Deleted});
                break;
            default:
                break;
        }
    };
    if (FWatch->Take(onEvent) == TDirectoryWatch::TTake::Overflow) FOverflowed = true;
    return taken;
}
