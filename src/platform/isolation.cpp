/*
 * Confines each player's program by Unix user, control group, resource limit and namespace, and
 * ends whatever it leaves running. Control starts with TClaimedUsers, which locks users;
 * TIsolationHost copies those users and lock descriptors, probes for namespaces, makes its base
 * groups and then forks the watchdog. A TBotSandbox then makes a group per hierarchy below those
 * bases, sets the limits and collects in FStart what a start needs. Killing goes by group where
 * groups exist and by uid otherwise, which is sound only while a uid serves a single referee. The
 * watchdog works from the copy of the host it got at fork, so users and groups must be settled
 * before it starts.
 */
#include "platform/isolation.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty text, which callers take as no processes, no groups
// or no capability. Reading to the end instead of asking for the size matters for /proc and cgroup
// files, whose reported size is 0.
std::string ReadSmall(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// There is no O_CREAT, so a control file the kernel does not offer makes this return false;
// callers use that to choose a fallback. The text goes out in one write because the kernel takes
// each write to such a file as a complete command, and a short write counts as failure.
bool WriteSmall(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// "name value" lines (memory.events, pids.events, memory.oom_control): the value of `name`, or -1.
std::int64_t KeyedValue(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    std::string key;
    std::int64_t value = 0;
    // Reading stops at the first pair whose second word is no number. With "low 0", "max 3" as the
    // text, asking for "max" gives 3 and asking for "oom_kill" gives -1.
    while (lines >> key >> value) {
        if (key == name) return value;
    }
    return -1;
}

std::vector<std::int32_t> ReadPids(const std::string& procsPath) {
    std::vector<std::int32_t> pids;
    std::istringstream in(ReadSmall(procsPath));
    for (std::int32_t pid; in >> pid;) pids.push_back(pid);
    return pids;
}

bool HasCapability(int bit) {
    std::istringstream status(ReadSmall("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        // The mask is hexadecimal after the seven characters of "CapEff:", and stoull skips the
        // tab. A mask ending in c0 has bits 6 and 7 set, so both capabilities that
        // WhyUsersUnavailable asks for would be found.
        const std::uint64_t caps = std::stoull(line.substr(7), nullptr, 16);
        return ((caps >> bit) & 1u) != 0;
    }
    return false;
}

// Kills every process that runs as `uid`, stopping them all first so that none forks meanwhile: a child
// that takes the user's identity and signals everything it may (kill(-1) spares only itself).
void KillUserProcesses(std::uint32_t uid) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first, since after giving up the user the child may no longer change it.
        // Leaving on failure is essential: kill(-1) with the referee's own rights would reach
        // processes far beyond this user's.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(uid, uid, uid) != 0) _exit(1);
        // Another round catches a process that was forked before its parent was stopped. ESRCH
        // means nothing is left to signal, and the bound of 20 keeps the caller, who waits for
        // this child, from hanging.
        for (int round = 0; round < 20; ++round) {
            if (kill(-1, SIGSTOP) != 0 && errno == ESRCH) break;
            kill(-1, SIGKILL);
        }
        _exit(0);
    }
    if (pid > 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// One group's processes killed: frozen first where a freezer is given (v1) or the group can freeze
// itself (v2), then SIGKILL to each, then thawed. Waits until the group is empty, a second at most.
void KillGroup(int version, const std::string& group, const std::string& freezer) {
    if (version == 2 && WriteSmall(group + "/cgroup.kill", "1")) {
        // The kernel kills every process in the group and below at once: nothing can fork away.
    } else {
        // Stays false when no freezer is given or the write fails; the kill rounds below then run
        // without freezing.
        const bool frozen = !freezer.empty() && WriteSmall(freezer + "/freezer.state", "FROZEN");
        for (int wait = 0; frozen && wait < 100; ++wait) {
            // The v1 freezer may report FREEZING for a while before every task has stopped, so the
            // state is polled, about 100 ms at most. After that the killing goes ahead anyway.
            if (ReadSmall(freezer + "/freezer.state").rfind("FROZEN", 0) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int round = 0; round < 20; ++round) {
            const std::vector<std::int32_t> pids = ReadPids(group + "/cgroup.procs");
            if (pids.empty()) break;
            for (const std::int32_t pid : pids) kill(pid, SIGKILL);
            // A task frozen by the v1 freezer does not act on SIGKILL until it is thawed, so the
            // thaw must follow the signals. Later rounds read the list again and signal whatever
            // is still there.
            if (frozen) WriteSmall(freezer + "/freezer.state", "THAWED");
        }
        // Needed when the list was empty in the first round: the loop then ends before its own
        // thaw, and the group would stay frozen.
        if (frozen) WriteSmall(freezer + "/freezer.state", "THAWED");
    }
    // Killed processes leave the list a little later, and the rmdir that callers do next fails
    // while the group still has members.
    for (int wait = 0; wait < 1000 && !ReadPids(group + "/cgroup.procs").empty(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Every group below `base` (one level: one per player) killed and removed, then `base` itself.
void SweepBase(int version, const std::string& base, const std::string& freezerBase) {
    std::error_code error;
    std::vector<std::string> groups;
    for (const auto& entry : fs::directory_iterator(base, error)) {
        // Names are gathered before anything is removed, so the folder does not change while it is
        // being iterated.
        if (entry.is_directory(error)) groups.push_back(entry.path().filename().string());
    }
    for (const std::string& name : groups) {
        // A player's group has the same name in every hierarchy, so the matching freezer group is
        // found by name alone.
        const std::string freezer = freezerBase.empty() ? std::string() : freezerBase + "/" + name;
        KillGroup(version, base + "/" + name, freezer);
        rmdir((base + "/" + name).c_str());
    }
    // Comes last because a cgroup folder can be removed only when it has no child groups. A plain
    // rmdir is enough: the kernel's control files in it do not count as contents.
    rmdir(base.c_str());
}

// "brickfell-<pid>-<start>" of a process that is gone: its groups are what a killed referee left.
bool Abandoned(const std::string& name) {
    std::int32_t pid = 0;
    char start[32] = {};
    // For "brickfell-412-98765" this gives pid 412 and start "98765". The width 31 leaves room for
    // the terminator in the buffer of 32, and names of another form are left alone.
    if (std::sscanf(name.c_str(), "brickfell-%d-%31[0-9]", &pid, start) != 2 || pid <= 0) return false;
    if (pid == getpid()) return false;
    const std::string now = ProcessStartTime(pid);
    // The pid alone would not do, because the system reuses pids: a later process with number 412
    // has another start time, and the group still counts as abandoned.
    return now != start;
}

struct TOwnGroup {
    std::string Controllers;  // "memory", "pids,freezer"..., "" for v2
    // Counted from the root of the hierarchy, not from a mount point; GroupFolder turns it into a
    // folder.
    std::string Path;
};

// Splits each line at its first two colons, so a path may contain more of them. "5:memory:/user"
// gives Controllers "memory" and Path "/user"; the v2 line "0::/user" gives an empty Controllers,
// by which FindGroups recognises it.
std::vector<TOwnGroup> OwnGroups() {
    std::vector<TOwnGroup> groups;
    std::istringstream lines(ReadSmall("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        groups.push_back({line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return groups;
}

struct TMount {
    // Root is the part of the hierarchy that shows at Point. Options holds the file system's own
    // options, where a v1 mount names its controllers.
    std::string Root, Point, Type, Options;
};

std::vector<TMount> CgroupMounts() {
    std::vector<TMount> mounts;
    std::istringstream lines(ReadSmall("/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        // A varying number of optional fields stands before the " - " separator, so type and
        // options cannot be found by counting from the start of the line.
        const auto dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type, source, options;
        tail >> type >> source >> options;
        if (type == "cgroup" || type == "cgroup2") mounts.push_back({root, point, type, options});
    }
    return mounts;
}

// Compares whole items, so "cpu" is not found in "rw,cpuacct". Used both for mount options and for
// the controller list of a TOwnGroup, as both are separated by commas.
bool HasOption(const std::string& options, const std::string& name) {
    std::istringstream list(options);
    for (std::string option; std::getline(list, option, ',');) {
        if (option == name) return true;
    }
    return false;
}

// The folder of this process's group in a mount: its path made relative to the mount's root.
std::string GroupFolder(const TMount& mount, const std::string& ownPath) {
    std::string relative = ownPath;
    // With Root "/box", Point "/sys/fs/cgroup" and own path "/box/a" the result is
    // "/sys/fs/cgroup/a". An own path equal to Root, or "/" under the Root "/", gives the mount
    // point without a trailing slash.
    if (mount.Root != "/" && relative.rfind(mount.Root, 0) == 0)
        relative = relative.substr(mount.Root.size());
    return mount.Point + (relative == "/" ? "" : relative);
}

// Works on the siblings of this process's own base group. Groups of referees that still run are
// kept, because Abandoned compares start times. `freezerParent` is empty when there is no freezer
// or `parent` is the freezer's own folder.
void RemoveAbandonedGroups(const std::string& parent, int version, const std::string& freezerParent) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(parent, error)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory(error) || !Abandoned(name)) continue;
        SweepBase(version, parent + "/" + name, freezerParent.empty() ? "" : freezerParent + "/" + name);
    }
}
}  // namespace

std::string WhyUsersUnavailable() {
    constexpr int CapSetgid = 6, CapSetuid = 7;
    // Looks at the effective capabilities and not at uid 0, so a root process stripped of them, as
    // in some containers, is told so as well.
    if (HasCapability(CapSetuid) && HasCapability(CapSetgid)) return {};
    return "running players as users of their own needs root, or the capabilities CAP_SETUID and CAP_SETGID";
}

namespace {
// Gives nothing both for an unknown name and for a failed lookup: getpwnam_r returns 0 with a null
// `found` when there is no such user. The entry's strings point into the local buffer, so just the
// numbers are taken from it.
std::optional<TBotUser> LookUpUser(const std::string& name) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return TBotUser{name, found->pw_uid, found->pw_gid};
}

// useradd, waited for; its own messages go to standard error.
bool MakeUser(const std::string& name, std::string& error) {
    std::vector<std::string> args = {"useradd",           "--system",     "--no-create-home",
                                     "--home-dir",        "/nonexistent", "--shell",
                                     "/usr/sbin/nologin", "--user-group", name};
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must stay unchanged until the spawn has
    // been made.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns its error number instead of setting errno, hence strerror(rc).
    if (const int rc = posix_spawnp(&pid, "useradd", nullptr, nullptr, argv.data(), environ); rc != 0) {
        error = "cannot run useradd to make the user " + name + ": " + std::strerror(rc);
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Another referee may have made it meanwhile.
    if (LookUpUser(name)) return true;
    error = "useradd could not make the user " + name + " (exit status " + std::to_string(status) + ")";
    return false;
}
}  // namespace

TClaimedUsers::~TClaimedUsers() {
    // A flock lock belongs to the open file, which the watchdog shares through fork. Closing here
    // therefore frees the users only once the watchdog has ended too.
    for (const int fd : FLocks) close(fd);
}

namespace {
constexpr const char* LockFolder = "/run/lock/brickfell";

// The lock folder, made if missing; refused when anyone else could have made or changed it.
bool LockFolderReady(std::string& error) {
    // The result is ignored, since the folder normally exists; if it is missing and cannot be
    // made, the next mkdir reports the error.
    mkdir("/run/lock", 01777);
    if (mkdir(LockFolder, 0755) != 0 && errno != EEXIST) {
        error = std::string("cannot make ") + LockFolder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in this place fails the folder test. The
    // mask 022 finds write permission for group or others: 0775 & 022 is 020, which is refused,
    // while 0755 gives 0.
    if (lstat(LockFolder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 022) != 0) {
        error = std::string(LockFolder) + " is not a folder of this user that only it can write";
        return false;
    }
    return true;
}
}  // namespace

bool TClaimedUsers::Take(const TBotUser& user, std::string& error) {
    if (user.Uid == 0 || user.Uid == getuid() || user.Uid == geteuid()) {
        error =
            "the user " + user.Name + " is root or the referee's own user: players need users of their own";
        return false;
    }
    // Must come before the lock: a second open of the same uid's file would conflict with this
    // process's own lock and be reported as another referee's.
    for (const TBotUser& other : FUsers) {
        if (other.Uid == user.Uid) {
            error = "the users " + other.Name + " and " + user.Name + " are one uid (" +
                    std::to_string(user.Uid) + "): each player needs a user of its own";
            return false;
        }
    }
    // The file is named by uid, not by user name, so two names for one uid meet at the same lock
    // in different referees as well.
    const std::string path = std::string(LockFolder) + "/uid-" + std::to_string(user.Uid) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        // ClaimFromPool searches this text for "another referee" to tell a busy user from a real
        // error. Changing the words here without changing them there would make a busy pool user
        // end the claim.
        error = "the user " + user.Name + " runs the players of another referee";
        return false;
    }
    // The descriptor is kept open because closing it would drop the lock.
    FLocks.push_back(fd);
    FUsers.push_back(user);
    return true;
}

bool TClaimedUsers::Claim(const std::vector<std::string>& names, int count, std::string& error) {
    if (!LockFolderReady(error)) return false;
    for (const std::string& name : names) {
        const std::optional<TBotUser> user = LookUpUser(name);
        if (!user) {
            error = "no user named \"" + name + "\"";
            return false;
        }
        // Users taken before a failure stay in FUsers and remain locked until this object is
        // destroyed.
        if (!Take(*user, error)) return false;
    }
    if (!names.empty()) return true;
    // One claimer at a time: useradd run by two at once can hand out a uid twice.
    const std::string poolLock = std::string(LockFolder) + "/pool.lock";
    const int pool = open(poolLock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // This lock waits, unlike the one on a user, so a second claimer goes on when the first has
    // finished. O_CLOEXEC keeps useradd from inheriting the descriptor and with it the lock.
    if (pool < 0 || flock(pool, LOCK_EX) != 0) {
        error = "cannot lock " + poolLock + ": " + std::strerror(errno);
        if (pool >= 0) close(pool);
        return false;
    }
    const bool claimed = ClaimFromPool(count, error);
    close(pool);
    return claimed;
}

bool TClaimedUsers::ClaimFromPool(int count, std::string& error) {
    // The pool grows by as many users as referees run at once.
    constexpr int MaxPool = 4096;
    // Counts users taken, not names tried: with count 2 and the first pool user busy, the second
    // and third are taken. A count of 0 succeeds at once.
    for (int i = 1; static_cast<int>(FUsers.size()) < count; ++i) {
        if (i > MaxPool) {
            error = "no free user among the first " + std::to_string(MaxPool) + " of the pool";
            return false;
        }
        const std::string name = "brickfell-bot" + std::to_string(i);
        std::optional<TBotUser> user = LookUpUser(name);
        if (!user && !MakeUser(name, error)) return false;
        if (!user) user = LookUpUser(name);
        std::string busy;
        // A busy user is passed over and the next number tried. Any other refusal, such as a
        // shared uid or a lock file that cannot be opened, ends the claim.
        if (user && !Take(*user, busy) && busy.find("another referee") == std::string::npos) {
            error = busy;
            return false;
        }
    }
    return true;
}

// The order of the body matters: the probe settles the folder mode, and FindGroups fills
// FHierarchies before StartWatchdog forks, because the watchdog sees just what is in memory at
// that moment.
TIsolationHost::TIsolationHost(const TClaimedUsers& users, TFolderMode folders, int groupVersion)
    : FUsers(users.Users()), FKeepFds(users.LockFds()), FFolders(folders), FWantedVersion(groupVersion) {
    // Namespaces tried once in a throwaway child: the capability alone does not say (a container may
    // forbid them).
    const pid_t probe = fork();
    // The child takes the new namespaces with it when it exits, so the referee stays in its own.
    // _exit skips the exit handlers and stream buffers copied from the parent.
    if (probe == 0) _exit(unshare(CLONE_NEWNS | CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 1;
    if (probe > 0) {
        while (waitpid(probe, &status, 0) < 0 && errno == EINTR) {
        }
    }
    FNamespaces = probe > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!FNamespaces) FNotes.push_back("no namespaces can be made here: players keep the network");
    if (FFolders == TFolderMode::Auto) FFolders = FNamespaces ? TFolderMode::Private : TFolderMode::Shared;
    if (FFolders == TFolderMode::Private && !FNamespaces) {
        FNotes.push_back("own message folders need mount namespaces: the players share theirs");
        FFolders = TFolderMode::Shared;
    }
    FindGroups();
    StartWatchdog();
}

void TIsolationHost::FindGroups() {
    const std::string name = "brickfell-" + std::to_string(getpid()) + "-" + ProcessStartTime(getpid());
    const std::vector<TMount> mounts = CgroupMounts();
    const std::vector<TOwnGroup> own = OwnGroups();
    // v1 where its controllers are mounted (the freezer too, to end a tree without a race), else v2.
    std::string freezerParent;
    std::vector<std::pair<std::string, std::string>> v1;  // controller, parent folder
    // The freezer stands first, so sweeps that follow this order end the processes there, frozen,
    // before they turn to the same names in the other hierarchies.
    for (const char* controller : {"freezer", "memory", "pids"}) {
        for (const TMount& mount : mounts) {
            if (mount.Type != "cgroup" || !HasOption(mount.Options, controller)) continue;
            for (const TOwnGroup& group : own) {
                if (HasOption(group.Controllers, controller))
                    v1.emplace_back(controller, GroupFolder(mount, group.Path));
            }
        }
    }
    if (FWantedVersion < 0) {
        FNotes.push_back("control groups not used: limits by resource limits, players ended by user");
        return;
    }
    if (FWantedVersion != 2 && !v1.empty()) {
        for (const auto& [controller, parent] : v1) {
            if (controller == "freezer") freezerParent = parent;
        }
        for (const auto& [controller, parent] : v1) {
            RemoveAbandonedGroups(parent, 1, controller == "freezer" ? "" : freezerParent);
            const std::string base = parent + "/" + name;
            // EEXIST is accepted because controllers mounted together have the same parent: the
            // second one finds the folder that the first has just made.
            if (mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) {
                FNotes.push_back("cannot make a " + controller + " control group in " + parent + ": " +
                                 std::strerror(errno));
                // One controller that fails does not stop the others; a limit without its group
                // falls back to a resource limit in TBotSandbox.
                continue;
            }
            FHierarchies.push_back({controller, base});
        }
        if (!FHierarchies.empty()) FVersion = 1;
    } else {
        for (const TMount& mount : mounts) {
            if (mount.Type != "cgroup2") continue;
            for (const TOwnGroup& group : own) {
                // An empty controller list marks the v2 line of /proc/self/cgroup.
                if (!group.Controllers.empty()) continue;
                const std::string parent = GroupFolder(mount, group.Path);
                RemoveAbandonedGroups(parent, 2, "");
                const std::string base = parent + "/" + name;
                if (mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) {
                    FNotes.push_back("cannot make a control group in " + parent + ": " +
                                     std::strerror(errno));
                    continue;
                }
                // The controllers are handed down where the parent allows it; without them the group still
                // ends the tree, and the limits fall back to resource limits.
                WriteSmall(parent + "/cgroup.subtree_control", "+memory +pids");
                // The base has to hand the controllers on in its turn, or the players' groups
                // below it would have no memory.max and pids.max to write.
                WriteSmall(base + "/cgroup.subtree_control", "+memory +pids");
                FHierarchies.push_back({"", base});
                FVersion = 2;
            }
            // One mount is enough, since every cgroup2 mount shows the same single hierarchy.
            break;
        }
    }
    if (FVersion == 0)
        FNotes.push_back(
            "no control groups can be made here: limits by resource limits, players ended by user");
}

// The pipe is the signal of death: the referee holds the write end, the kernel closes it however
// the process ends, and the watchdog's read then returns. O_CLOEXEC matters, because a started
// program that kept the write end would delay that.
void TIsolationHost::StartWatchdog() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
        // Outlives the referee, whatever kills it (a group's SIGKILL included), and holds none of its files:
        // a runner that reads the referee's output to its end must not wait for the watchdog.
        setsid();
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) signal(sig, SIG_IGN);
        prctl(PR_SET_NAME, "brickfell-watch");
        const int devNull = open("/dev/null", O_RDWR);
        for (int target = 0; target <= 2 && devNull >= 0; ++target) dup2(devNull, target);
        const int keep = fds[0];
        std::vector<int> kept = FKeepFds;
        kept.push_back(keep);
        // The loop below closes the gaps between kept descriptors and relies on ascending order.
        // With 5 and 7 kept it closes 3 to 4, then 6, and the call after it closes everything from
        // 8 up. The watchdog's own copy of the write end goes this way too; while it was open, the
        // read could not see the end.
        std::sort(kept.begin(), kept.end());
        unsigned from = 3;
        for (const int fd : kept) {
            if (static_cast<unsigned>(fd) > from) syscall(SYS_close_range, from, fd - 1, 0);
            from = std::max(from, static_cast<unsigned>(fd) + 1);
        }
        syscall(SYS_close_range, from, ~0u, 0);
        char byte;
        // Nothing is ever written to the pipe, so this blocks until the last write end is closed.
        // An interrupted read is repeated.
        while (read(keep, &byte, 1) != 0 && errno == EINTR) {
        }
        std::string freezerBase;
        for (const THierarchy& hierarchy : FHierarchies) {
            if (hierarchy.Controller == "freezer") freezerBase = hierarchy.Base;
        }
        for (const THierarchy& hierarchy : FHierarchies)
            SweepBase(FVersion, hierarchy.Base, hierarchy.Controller == "freezer" ? "" : freezerBase);
        // Runs after the groups for processes outside them, and does the whole work when there are
        // none. The user locks in FKeepFds are held until the exit below, so no other referee can
        // claim these users while they are being swept.
        for (const TBotUser& user : FUsers) KillUserProcesses(user.Uid);
        _exit(0);
    }
    // The read end belongs to the watchdog alone; the referee needs just the write end.
    close(fds[0]);
    if (pid < 0) {
        close(fds[1]);
        FNotes.push_back(std::string("cannot start the watchdog: ") + std::strerror(errno));
        return;
    }
    FWatchdogPipe = fds[1];
    KeepRunningAtExit(pid);
}

TIsolationHost::~TIsolationHost() {
    // The watchdog sweeps and removes this process's groups once the pipe is closed.
    if (FWatchdogPipe >= 0) close(FWatchdogPipe);
}

// Failures are reported through FError and an early return, not by an exception. The destructor
// therefore still runs on a half-made sandbox and removes what was made, so callers must look at
// Error() before they use Start().
TBotSandbox::TBotSandbox(const TIsolationHost& host, const TBotUser& user, const TBotLimits& limits,
                         const std::string& sharedFolder, const std::string& ownFolder,
                         const std::string& tag)
    : FUser(user), FLimits(limits), FFolder(sharedFolder), FVersion(host.GroupVersion()) {
    // Whatever a player of this user left from an earlier match (an arena reuses its users).
    KillUserProcesses(user.Uid);
    std::string freezerGroup;
    for (const TIsolationHost::THierarchy& hierarchy : host.Hierarchies()) {
        const std::string group = hierarchy.Base + "/" + tag;
        if (mkdir(group.c_str(), 0755) != 0 && errno != EEXIST) {
            FError = "cannot make the control group " + group + ": " + std::strerror(errno);
            return;
        }
        // Recorded before the steps that may fail, so that RemoveGroups finds this group in any
        // case.
        FGroups.push_back(group);
        const int fd = open((group + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            FError = "cannot open " + group + "/cgroup.procs: " + std::strerror(errno);
            return;
        }
        // One hierarchy each of freezer, memory and pids at most: three descriptors.
        if (FGroups.size() > FStart.GroupProcs.size()) {
            close(fd);
            FError = "more control group hierarchies than a player can join: " + group;
            return;
        }
        FStart.GroupProcs[FGroups.size() - 1] = fd;
        // The single v2 hierarchy takes both the memory and the process limit; in v1 each goes to
        // the hierarchy of its own controller.
        const bool v2 = hierarchy.Controller.empty();
        if ((v2 || hierarchy.Controller == "memory") && limits.MemoryBytes > 0 &&
            WriteSmall(group + (v2 ? "/memory.max" : "/memory.limit_in_bytes"),
                       std::to_string(limits.MemoryBytes))) {
            // Set only after the limit was accepted. While it is empty, RLIMIT_AS takes over below
            // and MemoryByAddressSpace says so.
            FMemoryGroup = group;
            // Swap would let a player past the limit unseen.
            WriteSmall(group + (v2 ? "/memory.swap.max" : "/memory.memsw.limit_in_bytes"),
                       v2 ? "0" : std::to_string(limits.MemoryBytes));
        }
        if ((v2 || hierarchy.Controller == "pids") && limits.Processes > 0 &&
            WriteSmall(group + "/pids.max", std::to_string(limits.Processes)))
            FPidsGroup = group;
        if (hierarchy.Controller == "freezer") FFreezerGroup = group;
    }
    std::size_t next = 0;
    // A value of 0 means no limit and takes no slot, so the entries stay packed from the front.
    const auto limit = [&](int resource, std::int64_t value) {
        if (value > 0 && next < FStart.Limits.size())
            FStart.Limits[next++] = {resource, static_cast<std::uint64_t>(value)};
    };
    if (FMemoryGroup.empty()) limit(RLIMIT_AS, limits.MemoryBytes);
    // The user runs nothing else: its process count is the player's.
    if (FPidsGroup.empty()) limit(RLIMIT_NPROC, limits.Processes);
    // Open files and file size have no control group here, so they are always resource limits,
    // which hold for each process and not for the player's tree as a whole.
    limit(RLIMIT_NOFILE, limits.OpenFiles);
    limit(RLIMIT_FSIZE, limits.FileSizeBytes);
    // Written directly because the lambda would skip a 0, which here really is the limit: no core
    // dumps. Up to four entries can stand before it, so Limits needs five slots.
    FStart.Limits[next++] = {RLIMIT_CORE, 0};
    FStart.NewNetwork = !limits.Network && host.NetworkNamespaces();
    FStart.Uid = user.Uid;
    FStart.Gid = user.Gid;
    if (host.Folders() == TFolderMode::Private) {
        std::error_code error;
        // Clears what an earlier match left. Its error is not examined, because the mkdir that
        // follows fails if the folder is still there.
        fs::remove_all(ownFolder, error);
        if (mkdir(ownFolder.c_str(), 0700) != 0 || chown(ownFolder.c_str(), user.Uid, user.Gid) != 0) {
            FError = "cannot make the folder " + ownFolder + ": " + std::strerror(errno);
            return;
        }
        FStart.MountSource = ownFolder;
        FStart.MountTarget = sharedFolder;
        // The player reaches this folder under the shared name through its mount, while the
        // referee, outside that mount namespace, has to use the real path.
        FFolder = ownFolder;
    } else {
        // Anyone may create files, each may remove only its own; the referee checks who wrote a ".out".
        chmod(sharedFolder.c_str(), 01733);
    }
}

TBotSandbox::~TBotSandbox() {
    // Killing comes before RemoveGroups, since a group with living members cannot be removed.
    KillAll();
    for (const int fd : FStart.GroupProcs) {
        if (fd >= 0) close(fd);
    }
    RemoveGroups();
}

void TBotSandbox::KillAll() {
    if (FGroups.empty()) {
        KillUserProcesses(FUser.Uid);
        return;
    }
    // The freezer group goes first when there is one, because only there can the tree be stopped
    // before it is killed. The passes over the other groups then catch whatever is in them but not
    // in that one.
    const std::string& group = FFreezerGroup.empty() ? FGroups.front() : FFreezerGroup;
    KillGroup(FVersion, group, FFreezerGroup);
    for (const std::string& other : FGroups) {
        if (other != group) KillGroup(FVersion, other, "");
    }
}

void TBotSandbox::RemoveGroups() {
    for (const std::string& group : FGroups) rmdir(group.c_str());
    // With the list empty, a later KillAll would go by user.
    FGroups.clear();
}

bool TBotSandbox::MemoryLimitReached() const {
    if (FMemoryGroup.empty()) return false;
    const std::string text =
        ReadSmall(FMemoryGroup + (FVersion == 2 ? "/memory.events" : "/memory.oom_control"));
    // A file or key that is missing gives -1, which counts as not reached.
    return KeyedValue(text, "oom_kill") > 0;
}

std::int64_t TBotSandbox::ProcessLimitHits() const {
    if (FPidsGroup.empty()) return 0;
    // The "max" line of pids.events counts refused forks; the -1 for a missing line becomes 0.
    return std::max<std::int64_t>(KeyedValue(ReadSmall(FPidsGroup + "/pids.events"), "max"), 0);
}

namespace {
std::string ClosedFolderText(const std::string& folder, mode_t mode) {
    char octal[8];
    // The mask drops the file type bits, so a folder with st_mode 040700 shows as 0700. What
    // remains is at most four octal digits, which fit the buffer.
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    return "the folder " + folder + " is closed to other users (mode " + octal + ")";
}
}  // namespace

std::optional<std::string> WhyOtherUsersCannotRun(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    fs::path at = absolute.root_path();
    // Walks from the root to the file: for "/srv/bots/run" it checks /srv and /srv/bots for search
    // permission, then run itself. The first part is the root, already in `at`, and is skipped.
    for (auto part = absolute.begin(); part != absolute.end(); ++part) {
        if (part == absolute.begin()) continue;
        const bool last = std::next(part) == absolute.end();
        struct stat st {};
        if (!last) {
            at /= *part;
            if (stat(at.c_str(), &st) != 0) return std::nullopt;  // the start reports a missing path itself
            if ((st.st_mode & S_IXOTH) == 0) {
                return ClosedFolderText(at.string(), st.st_mode);
            }
            continue;
        }
        // A missing path or a folder gets no reason from here, so a result of nothing does not
        // prove that the program can start.
        if (stat(absolute.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
        if ((st.st_mode & S_IXOTH) == 0) return "other users may not execute it";
        char head[2] = {};
        // O_NONBLOCK keeps the open from waiting if the path is a FIFO with no writer.
        const int fd = open(absolute.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const bool script = fd >= 0 && read(fd, head, 2) == 2 && head[0] == '#' && head[1] == '!';
        if (fd >= 0) close(fd);
        // A script is opened by its interpreter, which runs as the player's user and so needs read
        // permission; a binary is loaded by the kernel and needs just execute. A file the referee
        // cannot read is not taken for a script.
        if (script && (st.st_mode & S_IROTH) == 0) return "it is a script that other users may not read";
    }
    return std::nullopt;
}

std::optional<std::string> WhyOtherUsersCannotEnter(const std::string& folder) {
    struct stat st {};
    // Looks at the folder itself and not at those above it. A folder that cannot be examined gives
    // no reason.
    if (stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) != 0) return std::nullopt;
    std::error_code error;
    std::string shown = fs::absolute(folder, error).lexically_normal().string();
    // The normal form can end in a slash: "." in /srv becomes "/srv/" and is shown as "/srv". The
    // size test keeps the root "/" from becoming empty.
    if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    return ClosedFolderText(shown, st.st_mode);
}
