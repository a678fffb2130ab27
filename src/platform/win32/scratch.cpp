#include "platform/scratch.h"

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/win32/win32.h"

namespace {
constexpr const char* OwnerFile = ".owner";

// The process's creation time, which tells a reused id from the one that was; empty when it cannot be read.
std::string StartTime(DWORD pid) {
    win32::THandleOwner process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!process || !::GetProcessTimes(process.Get(), &creation, &exit, &kernel, &user)) return {};
    return std::to_string(win32::FileTimeValue(creation));
}

bool OwnerGone(const std::filesystem::path& dir) {
    std::ifstream owner(dir / OwnerFile);
    unsigned long pid = 0;
    std::string started;
    if (!(owner >> pid >> started) || pid == 0) return false;  // not ours, or still being made
    win32::THandleOwner process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process; denied proves nothing
    DWORD code = 0;
    if (GetExitCodeProcess(process.Get(), &code) && code != STILL_ACTIVE) return true;
    const std::string now = StartTime(pid);
    return !now.empty() && now != started;
}
}  // namespace

// No RAM file system to prefer: the temporary folder.
std::vector<std::string> ScratchParents() {
    std::vector<std::string> parents;
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (!error) parents.push_back(temp.string());
    return parents;
}

std::string MakeScratchFolder(const std::string& prefix) {
    std::random_device random;
    std::error_code error;
    for (const std::string& parent : ScratchParents()) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            const std::filesystem::path dir =
                std::filesystem::path(parent) / (prefix + std::to_string(random() % 1'000'000'000));
            if (std::filesystem::create_directory(dir, error)) {
                std::ofstream(dir / OwnerFile)
                    << GetCurrentProcessId() << " " << StartTime(GetCurrentProcessId()) << "\n";
                return dir.string();
            }
        }
    }
    return {};
}

int RemoveAbandonedScratchFolders(const std::string& prefix) {
    int removed = 0;
    std::error_code error;
    for (const std::string& parent : ScratchParents()) {
        // Advanced with an error code: entries that vanish under us must not throw.
        std::filesystem::directory_iterator it(parent, error), end;
        for (; !error && it != end; it.increment(error)) {
            const std::filesystem::directory_entry& entry = *it;
            const std::string name = entry.path().filename().string();
            std::error_code ignored;
            if (name.rfind(prefix, 0) != 0 || entry.is_symlink(ignored) || !entry.is_directory(ignored))
                continue;
            if (!OwnerGone(entry.path())) continue;
            if (std::filesystem::remove_all(entry.path(), ignored) > 0 && !ignored) ++removed;
        }
        error.clear();
    }
    return removed;
}
