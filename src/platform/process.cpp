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

// Every live process with its parent, from /proc.
std::multimap<pid_t, pid_t> ChildrenByParent() {
    std::multimap<pid_t, pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
        FILE* stat = std::fopen(path, "re");
        if (stat == nullptr) continue;
        char line[1024];
        const bool read = std::fgets(line, sizeof line, stat) != nullptr;
        std::fclose(stat);
        // The command name may hold spaces and parentheses: the fields after the last ')' are fixed.
        const char* close = read ? std::strrchr(line, ')') : nullptr;
        char state = 0;
        int parent = 0;
        if (close != nullptr && std::sscanf(close + 1, " %c %d", &state, &parent) == 2 && state != 'Z')
            children.emplace(parent, pid);
    }
    closedir(proc);
    return children;
}

// Kills root, its process group and every live descendant, also those that left the group or session.
// Everything found is stopped first so that nothing forks or is reparented while the tree is walked.
void KillTree(pid_t root) {
    kill(-root, SIGSTOP);
    kill(root, SIGSTOP);
    std::vector<pid_t> tree{root};
    for (int round = 0; round < 4; ++round) {
        const auto children = ChildrenByParent();
        bool found = false;
        for (std::size_t i = 0; i < tree.size(); ++i) {
            auto [first, last] = children.equal_range(tree[i]);
            for (auto it = first; it != last; ++it) {
                if (std::find(tree.begin(), tree.end(), it->second) != tree.end()) continue;
                kill(it->second, SIGSTOP);
                tree.push_back(it->second);
                found = true;
            }
        }
        if (!found) break;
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
    // Linux cannot impose an exit code from outside; SIGKILL is the equivalent.
    KillTree(process);
}

bool GetProcessTimes(THandle process, TProcessTimes& times) {
    times = TProcessTimes{};
    if (process <= 0) return true;
    siginfo_t exited{};
    const int rc = waitid(P_PID, static_cast<id_t>(process), &exited, WEXITED | WNOHANG | WNOWAIT);
    const bool ended = (rc == 0 && exited.si_pid == process) || (rc != 0 && errno == ECHILD);
    {
        std::lock_guard lock(RegistryMutex);
        auto found = Registry().find(process);
        if (found != Registry().end()) {
            if (ended && found->second.ExitTime == 0) found->second.ExitTime = Monotonic100ns();
            times.CreationTime = found->second.CreationTime;
            times.ExitTime = found->second.ExitTime;
        } else if (ended) {
            times.ExitTime = Monotonic100ns();
        }
    }
    clockid_t clock;
    timespec cpu{};
    if (clock_getcpuclockid(process, &clock) == 0 && clock_gettime(clock, &cpu) == 0) {
        // The kernel gives the sum for all threads; the split does not matter to the referee.
        times.UserTime = std::int64_t{cpu.tv_sec} * 10000000 + cpu.tv_nsec / 100;
    }
    return true;
}

void ReapProcess(THandle process) {
    if (process <= 0) return;
    TerminateProcess(process, 1);
    while (waitpid(process, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(RegistryMutex);
    Registry().erase(process);
}

void TerminateAllProcesses() {
    {
        std::lock_guard lock(RegistryMutex);
        for (const auto& [pid, record] : Registry()) TerminateProcess(pid, 1);
    }
    // Orphans of the players that a subreaper adopted are children of ours now.
    const auto children = ChildrenByParent();
    auto [first, last] = children.equal_range(getpid());
    for (auto it = first; it != last; ++it) KillTree(it->second);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}
