/*
 * Everything happens in the constructor and destructor: the folder and script come first, then the
 * processes started from that script, and teardown goes the other way.
 */
#pragma once
// A fresh temporary folder with a message folder in it, and sleeping child processes to watch; all of it
// removed at the end.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

class TSleepingPlayers {
public:
    explicit TSleepingPlayers(int count) {
        std::string pattern = (std::filesystem::temp_directory_path() / "brickfell-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) FDir = pattern;
        CreateDir(Folder());
        const std::string sleeper = FDir + "/sleeper.sh";
        // The stream is a temporary, closed by the end of this statement, so the script is
        // complete before it is run. Its exec puts sleep in the shell's own process, leaving no
        // second process behind the handle.
        std::ofstream(sleeper) << "#!/bin/sh\nexec sleep 1000\n";
        chmod(sleeper.c_str(), 0755);
        for (int i = 0; i < count; ++i) Players.push_back(CreateProcess(sleeper, FDir));
    }
    ~TSleepingPlayers() {
        for (const TProcessInformation& player : Players) ReapProcess(player.Process);
        std::error_code ignored;
        std::filesystem::remove_all(FDir, ignored);
    }
    // A copy would reap the same processes and remove the same folder twice.
    TSleepingPlayers(const TSleepingPlayers&) = delete;
    TSleepingPlayers& operator=(const TSleepingPlayers&) = delete;

    std::string Folder() const { return FDir + "/communication"; }
    std::vector<TProcessInformation> Players;

private:
    std::string FDir;
};
