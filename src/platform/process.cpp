#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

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

}  // namespace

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
    // Linux cannot impose an exit code from outside; SIGKILL to the group is the equivalent.
    kill(-process, SIGKILL);
    kill(process, SIGKILL);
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
    std::lock_guard lock(RegistryMutex);
    for (const auto& [pid, record] : Registry()) TerminateProcess(pid, 1);
}
