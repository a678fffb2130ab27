#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"

extern char** environ;

namespace {

struct TRecord {
    std::int64_t CreationTime = 0;
    std::int64_t ExitTime = 0;  // first seen, 0 while running
    bool TreeKilled = false;    // a killed process forks no more: its tree is walked once
    bool HasClock = false;      // Clock looked up: the look-up costs a system call, the pid stays reserved
    clockid_t Clock{};
};

std::mutex RegistryMutex;
std::map<pid_t, TRecord>& Registry() {
    static std::map<pid_t, TRecord> registry;
    return registry;
}

// In the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void RunChild(const char* path, const char* directory, pid_t parent, int errorPipe) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = 0;
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull < 0 || dup2(devNull, 0) < 0) err = errno;
    if (devNull > 0) close(devNull);
    if (err == 0 && directory[0] != '\0' && chdir(directory) != 0) err = errno;
    if (err == 0) {
        close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
        char empty[] = "";
        char* argv[] = {empty, nullptr};
        execve(path, argv, environ);
        err = errno;
    }
    [[maybe_unused]] ssize_t written = write(errorPipe, &err, sizeof err);
    _exit(127);
}

// The children of every thread of a process.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return children;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        FILE* list = std::fopen((tasks + "/" + entry->d_name + "/children").c_str(), "re");
        if (list == nullptr) continue;
        for (int child; std::fscanf(list, "%d", &child) == 1;) children.push_back(child);
        std::fclose(list);
    }
    closedir(dir);
    return children;
}

// Kills root, its process group and every live descendant, also those that left the group or session.
// Everything found is stopped first so that nothing forks or is reparented while the tree is walked.
void KillTree(pid_t root) {
    kill(-root, SIGSTOP);
    kill(root, SIGSTOP);
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const pid_t child : ChildrenOf(tree[i])) {
            if (std::find(tree.begin(), tree.end(), child) != tree.end()) continue;
            kill(child, SIGSTOP);
            tree.push_back(child);
        }
    }
    kill(-root, SIGKILL);
    for (const pid_t pid : tree) kill(pid, SIGKILL);
}

}  // namespace

void BecomeChildSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

TProcessInformation CreateProcess(const std::string& path, const std::string& directory) {
    TProcessInformation info;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        info.Error = std::strerror(errno);
        return info;
    }
    const pid_t parent = getpid();
    const std::int64_t created = Monotonic100ns();
    const pid_t pid = fork();
    if (pid == 0) RunChild(path.c_str(), directory.c_str(), parent, pipeFds[1]);
    close(pipeFds[1]);
    if (pid < 0) {
        info.Error = std::strerror(errno);
        close(pipeFds[0]);
        return info;
    }
    setpgid(pid, pid);
    int childErr = 0;
    ssize_t got;
    do {
        got = read(pipeFds[0], &childErr, sizeof childErr);
    } while (got < 0 && errno == EINTR);
    close(pipeFds[0]);
    if (got == sizeof childErr) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        info.Error = std::strerror(childErr);
        return info;
    }
    {
        std::lock_guard lock(RegistryMutex);
        Registry()[pid] = TRecord{created, 0};
    }
    info.ProcessId = pid;
    info.Process = pid;
    return info;
}

void TerminateProcess(THandle process, unsigned /*exitCode*/) {
    if (process <= 0) return;
    {
        std::lock_guard lock(RegistryMutex);
        auto found = Registry().find(process);
        if (found != Registry().end()) {
            if (found->second.TreeKilled) return;
            found->second.TreeKilled = true;
        }
    }
    // Linux cannot impose an exit code from outside; SIGKILL is the equivalent.
    KillTree(process);
}

std::optional<TProcessTimes> GetProcessTimes(THandle process) {
    if (process <= 0) return std::nullopt;
    TProcessTimes times;
    siginfo_t exited{};
    const int rc = waitid(P_PID, static_cast<id_t>(process), &exited, WEXITED | WNOHANG | WNOWAIT);
    const bool ended = (rc == 0 && exited.si_pid == process) || (rc != 0 && errno == ECHILD);
    clockid_t clock{};
    bool hasClock = false;
    {
        std::lock_guard lock(RegistryMutex);
        auto found = Registry().find(process);
        if (found != Registry().end()) {
            TRecord& record = found->second;
            if (ended && record.ExitTime == 0) record.ExitTime = Monotonic100ns();
            times.CreationTime = record.CreationTime;
            times.ExitTime = record.ExitTime;
            if (!record.HasClock) record.HasClock = clock_getcpuclockid(process, &record.Clock) == 0;
            hasClock = record.HasClock;
            clock = record.Clock;
        } else {
            if (ended) times.ExitTime = Monotonic100ns();
            hasClock = clock_getcpuclockid(process, &clock) == 0;
        }
    }
    timespec cpu{};
    if (hasClock && clock_gettime(clock, &cpu) == 0) {
        // The kernel gives the sum for all threads; the split does not matter to the referee.
        times.UserTime = std::int64_t{cpu.tv_sec} * 10000000 + cpu.tv_nsec / 100;
    } else if (times.ExitTime == 0) {
        return std::nullopt;
    }
    return times;
}

void ReapProcess(THandle process) {
    if (process <= 0) return;
    TerminateProcess(process, 1);
    while (waitpid(process, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(RegistryMutex);
    Registry().erase(process);
}

void ReapAdoptedOrphans() {
    for (const pid_t child : ChildrenOf(getpid())) {
        {
            std::lock_guard lock(RegistryMutex);
            if (Registry().contains(child)) continue;
        }
        waitpid(child, nullptr, WNOHANG);
    }
}

void TerminateAdoptedOrphans() {
    for (const pid_t child : ChildrenOf(getpid())) {
        {
            std::lock_guard lock(RegistryMutex);
            if (Registry().contains(child)) continue;
        }
        KillTree(child);
    }
}

void TerminateAllProcesses() {
    std::vector<pid_t> players;
    {
        std::lock_guard lock(RegistryMutex);
        for (const auto& [pid, record] : Registry()) players.push_back(pid);
    }
    for (const pid_t pid : players) TerminateProcess(pid, 1);
    // Orphans of the players that a subreaper adopted are children of ours now.
    for (const pid_t child : ChildrenOf(getpid())) KillTree(child);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}
