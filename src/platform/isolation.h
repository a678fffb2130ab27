#pragma once
// Players that cannot touch each other, the referee or the machine: each runs as a Unix user of its own,
// in control groups of its own with limits, without network, and sees only its own message files.
//
// One TIsolationHost per process holds what the machine allows and a watchdog that ends every player's
// whole tree when the process dies, however it dies. One TBotSandbox per player and match holds that
// player's groups and folder, and ends its tree when the match ends.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

// Limits on each player, its descendants included; 0: no limit of that kind.
struct TBotLimits {
    std::int64_t MemoryBytes = std::int64_t{1} << 30;
    std::int64_t Processes = 64;
    std::int64_t OpenFiles = 256;
    std::int64_t FileSizeBytes = std::int64_t{256} << 20;
    bool Network = false;  // true: the player keeps the machine's network
};

// "1 GiB", "256 MiB", "1500 bytes".
inline std::string BytesText(std::int64_t bytes) {
    constexpr std::int64_t KiB = 1024;
    for (const auto& [unit, size] : {std::pair{"GiB", KiB * KiB * KiB}, {"MiB", KiB * KiB}, {"KiB", KiB}}) {
        if (bytes >= size && bytes % size == 0) return std::to_string(bytes / size) + " " + unit;
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

struct TBotUser {
    std::string Name;
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
};

// Empty when this process may run programs as other users (root, or CAP_SETUID and CAP_SETGID); else
// what is missing, in a sentence.
std::string WhyUsersUnavailable();

// Users claimed for this process's players, each locked (a file in /run/lock/brickfell) for as long as
// the process or its watchdog lives: a user runs the players of one referee or arena only, so that
// ending a player may end everything of its user.
class TClaimedUsers {
public:
    TClaimedUsers() = default;
    ~TClaimedUsers();
    TClaimedUsers(const TClaimedUsers&) = delete;
    TClaimedUsers& operator=(const TClaimedUsers&) = delete;

    // `names` given: those users, which must exist and be free. None given: the first `count` free
    // users of the pool "brickfell-bot1", "brickfell-bot2" ..., made when missing (system users with no
    // home and no login shell, each in a group of its own). Refuses root, this process's own user and two
    // names of one uid.
    bool Claim(const std::vector<std::string>& names, int count, std::string& error);

    const std::vector<TBotUser>& Users() const { return FUsers; }
    const std::vector<int>& LockFds() const { return FLocks; }

private:
    bool Take(const TBotUser& user, std::string& error);
    bool ClaimFromPool(int count, std::string& error);
    std::vector<TBotUser> FUsers;
    std::vector<int> FLocks;
};

// Why a user who owns nothing and is in no group could not run the program at `path` (a folder on the
// way closed to others, the file not executable by others, a script others cannot read); nothing when
// it could, as far as the modes tell.
std::optional<std::string> WhyOtherUsersCannotRun(const std::string& path);
// Why such a user could not look up names in the folder (its working folder); nothing when it could.
std::optional<std::string> WhyOtherUsersCannotEnter(const std::string& folder);

// How a player's message folder is kept from its opponent.
enum class TFolderMode {
    Auto,     // Private where mount namespaces can be made, else Shared
    Private,  // a folder of its own, mounted over the shared one in its mount namespace
    Shared,   // the shared folder, sticky; each file kept to its owner, and the owner checked on reading
};

class TIsolationHost {
public:
    // Finds the control groups this process may make, removes the groups of referees that are gone, makes
    // its own and starts the watchdog. Call before any thread is started. `users`: every user a player
    // may run as here, swept by the watchdog. `groupVersion`: 0 whichever the machine has (v1 where its
    // controllers are mounted), 1 or 2 that one only, -1 none.
    TIsolationHost(const TClaimedUsers& users, TFolderMode folders, int groupVersion = 0);
    ~TIsolationHost();
    TIsolationHost(const TIsolationHost&) = delete;
    TIsolationHost& operator=(const TIsolationHost&) = delete;

    // What the machine did not allow, each in a line for standard error ("no control groups here ...").
    const std::vector<std::string>& Notes() const { return FNotes; }
    // 0: no groups (limits by rlimits, ending by user); else the cgroup version.
    int GroupVersion() const { return FVersion; }
    bool NetworkNamespaces() const { return FNamespaces; }
    TFolderMode Folders() const { return FFolders; }

    struct THierarchy {
        std::string Controller;  // "memory", "pids", "freezer"; "" for the v2 one
        std::string Base;        // this process's group in it: <mount>/<own path>/brickfell-<pid>-<start>
    };
    const std::vector<THierarchy>& Hierarchies() const { return FHierarchies; }

private:
    void FindGroups();
    void StartWatchdog();

    std::vector<TBotUser> FUsers;
    std::vector<int> FKeepFds;  // the users' locks: the watchdog holds them until it has swept
    TFolderMode FFolders;
    std::vector<std::string> FNotes;
    std::vector<THierarchy> FHierarchies;
    int FWantedVersion = 0;
    int FVersion = 0;
    bool FNamespaces = false;
    int FWatchdogPipe = -1;
};

class TBotSandbox {
public:
    // `sharedFolder`: the message folder as the player names it, absolute. `ownFolder`: its own folder
    // (Private mode), absolute, made anew here. `tag` names its groups among this process's ("p1").
    TBotSandbox(const TIsolationHost& host, const TBotUser& user, const TBotLimits& limits,
                const std::string& sharedFolder, const std::string& ownFolder, const std::string& tag);
    ~TBotSandbox();
    TBotSandbox(const TBotSandbox&) = delete;
    TBotSandbox& operator=(const TBotSandbox&) = delete;

    // Empty when the sandbox is ready to start a program in; else why not.
    const std::string& Error() const { return FError; }
    const TSandboxStart& Start() const { return FStart; }
    const TBotUser& User() const { return FUser; }
    const TBotLimits& Limits() const { return FLimits; }
    // Where the referee finds the player's files.
    const std::string& Folder() const { return FFolder; }

    // Kills every process of the player: its groups' (frozen first, so nothing forks meanwhile), or where
    // there are none its user's. Returns once none is left, or after a second.
    void KillAll();

    // Whether the kernel killed a process of the player at its memory limit.
    bool MemoryLimitReached() const;
    // How many times a fork was refused at the process limit (0 where that cannot be told).
    std::int64_t ProcessLimitHits() const;
    // Whether memory is limited by the address space (no memory group): a refused allocation then.
    bool MemoryByAddressSpace() const { return FLimits.MemoryBytes > 0 && FMemoryGroup.empty(); }

private:
    void RemoveGroups();

    TBotUser FUser;
    TBotLimits FLimits;
    std::string FError;
    std::string FFolder;
    TSandboxStart FStart;
    int FVersion = 0;
    std::vector<std::string> FGroups;  // every group made, one per hierarchy
    std::string FMemoryGroup, FPidsGroup, FFreezerGroup;
};
