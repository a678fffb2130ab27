#include "platform/scratch.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/common/sides.h"
#include "platform/process.h"

std::vector<std::string> ScratchParents() {
    std::vector<std::string> parents;
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) parents.emplace_back("/dev/shm");
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (!error) parents.push_back(temp.string());
    return parents;
}

std::int32_t OwnProcessId() { return getpid(); }

bool ProcessGone(std::int32_t pid, const std::string& started) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    // A start time that cannot be read (another pid space, a hidden /proc) proves nothing: kept.
    const std::string now = ProcessStartTime(pid);
    return !now.empty() && now != started;
}
