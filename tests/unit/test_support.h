#pragma once
// Shared helpers of the unit tests: a temporary folder, reading files, polling for a condition.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

class TTempDir {
public:
    // A new folder of a random name (mkdtemp is POSIX only).
    TTempDir() {
        std::random_device random;
        std::error_code error;
        const std::filesystem::path parent = std::filesystem::temp_directory_path(error);
        for (int attempt = 0; attempt < 100 && FPath.empty() && !error; ++attempt) {
            const std::filesystem::path dir = parent / ("brickfell-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(dir, error)) FPath = dir.string();
        }
    }
    ~TTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

// What a program's file is called: "name" on Linux, "name.exe" on Windows.
#ifdef _WIN32
inline constexpr const char* ProgramSuffix = ".exe";
#else
inline constexpr const char* ProgramSuffix = "";
#endif

inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Polls until done() or the timeout; returns done().
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
