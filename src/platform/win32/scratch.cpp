/*
 * Offers the temporary folder for scratch data, and tells whether a process known by its id and
 * start time has ended; the id alone is not enough, as Windows may reuse it.
 */
#include "platform/scratch.h"

#include <filesystem>

#include "platform/common/sides.h"
#include "platform/process.h"
#include "platform/win32/win32.h"

// No RAM file system to prefer: the temporary folder.
std::vector<std::string> ScratchParents() {
    std::vector<std::string> parents;
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    // Without a temporary folder the list stays empty.
    if (!error) parents.push_back(temp.string());
    return parents;
}

std::int32_t OwnProcessId() { return static_cast<std::int32_t>(GetCurrentProcessId()); }

bool ProcessGone(std::int32_t pid, const std::string& started) {
    win32::THandleOwner process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process; denied proves nothing
    DWORD code = 0;
    if (GetExitCodeProcess(process.Get(), &code) && code != STILL_ACTIVE) return true;
    // A live process with another start time is a newcomer under a reused id; an unknown start
    // time counts as still running.
    const std::string now = ProcessStartTime(pid);
    return !now.empty() && now != started;
}
