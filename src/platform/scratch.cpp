#include "platform/scratch.h"

#include <filesystem>

std::vector<std::string> ScratchParents() {
    std::vector<std::string> parents;
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) parents.emplace_back("/dev/shm");
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (!error) parents.push_back(temp.string());
    return parents;
}
