#include "platform/scratch.h"

#include <filesystem>
#include <random>

std::vector<std::string> ScratchParents() {
    std::vector<std::string> parents;
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) parents.emplace_back("/dev/shm");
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
            if (std::filesystem::create_directory(dir, error)) return dir.string();
        }
    }
    return {};
}
