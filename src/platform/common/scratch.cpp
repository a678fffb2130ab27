/*
 * Makes scratch folders and clears away those whose process has ended. Each new folder gets an
 * owner file with the process id and its start time. The clean-up reads that file back and removes
 * a folder only when ProcessGone confirms that this very process is gone, so a reused id does not
 * count as the owner.
 */
#include "platform/scratch.h"

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/common/sides.h"
#include "platform/process.h"

namespace {
constexpr const char* OwnerFile = ".owner";

bool OwnerGone(const std::filesystem::path& dir) {
    std::ifstream owner(dir / OwnerFile);
    std::int32_t pid = 0;
    std::string started;
    if (!(owner >> pid >> started) || pid <= 0) return false;  // not ours, or still being made
    return ProcessGone(pid, started);
}
}  // namespace

std::string MakeScratchFolder(const std::string& prefix) {
    std::random_device random;
    std::error_code error;
    for (const std::string& parent : ScratchParents()) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            const std::filesystem::path dir =
                std::filesystem::path(parent) / (prefix + std::to_string(random() % 1'000'000'000));
            // False without an error when the name is taken, so another number is tried, up to ten
            // times per parent; if every parent fails, the result is an empty string.
            if (std::filesystem::create_directory(dir, error)) {
                std::ofstream(dir / OwnerFile)
                    << OwnProcessId() << " " << ProcessStartTime(OwnProcessId()) << "\n";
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
            // is_directory follows links, so links are ruled out first. The rfind from position 0
            // tests whether the name starts with the prefix.
            if (name.rfind(prefix, 0) != 0 || entry.is_symlink(ignored) || !entry.is_directory(ignored))
                continue;
            if (!OwnerGone(entry.path())) continue;
            // On failure remove_all returns the largest unsigned value, which is also above 0, so
            // the error code must be checked too.
            if (std::filesystem::remove_all(entry.path(), ignored) > 0 && !ignored) ++removed;
        }
        error.clear();
    }
    return removed;
}
