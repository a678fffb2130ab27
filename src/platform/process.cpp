#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/clock.h"
#include "platform/spawn_method.h"

extern char** environ;

namespace {

// The thread sanitizer's clone interceptor handles every clone as a fork, resetting its own state in
// the child, which a child sharing our memory would reset for us: it gets the plain fork.
#if defined(__SANITIZE_THREAD__)
constexpr bool ThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool ThreadSanitizer = true;
#else
constexpr bool ThreadSanitizer = false;
#endif
#else
constexpr bool ThreadSanitizer = false;
#endif

struct TRecord {
    std::int64_t CreationTime = 0;
    std::int64_t ExitTime = 0;  // first seen, 0 while running
    bool TreeKilled = false;    // a killed process forks no more: its tree is walked once
    bool HasClock = false;      // Clock looked up: the look-up costs a system call, the pid stays reserved
    clockid_t Clock{};
};

std::mutex RegistryMutex;
std::vector<pid_t>& Exempt() {
    static std::vector<pid_t> exempt;
    return exempt;
}
bool IsExempt(pid_t pid) {
    std::lock_guard lock(RegistryMutex);
    return std::find(Exempt().begin(), Exempt().end(), pid) != Exempt().end();
}
std::map<pid_t, TRecord>& Registry() {
    static std::map<pid_t, TRecord> registry;
    return registry;
}

// Everything the child needs, prepared before it exists: the child may not allocate.
struct TChildStart {
    const char* Path;
    const char* Directory;
    char* const* Argv;
    char* const* Envp;
    pid_t Parent;
    int ErrorPipe;
    int OutputFd;  // -1: standard output and error inherited
    const TSandboxStart* Sandbox;
};

// What the child reports through the error pipe when it cannot exec: the errno and the step.
enum TChildStep : int { stStart, stGroup, stNamespaces, stMount, stLimits, stUser };
struct TChildFailure {
    int Error = 0;
    int Step = stStart;
};

// In the child: the sandbox applied, or the step that failed. Raw system calls only (see RunChild).
[[gnu::no_sanitize("address", "undefined")]] TChildFailure EnterSandbox(const TSandboxStart& box) {
    for (const int fd : box.GroupProcs) {
        if (fd >= 0 && syscall(SYS_write, fd, "0", 1) != 1) return {errno, stGroup};
    }
    const bool mountOwn = !box.MountSource.empty();
    const long flags = (mountOwn ? CLONE_NEWNS : 0) | (box.NewNetwork ? CLONE_NEWNET : 0);
    if (flags != 0 && syscall(SYS_unshare, flags) != 0) return {errno, stNamespaces};
    if (mountOwn) {
        // Private first, so that the mount below is not propagated back to the referee's namespace.
        if (syscall(SYS_mount, nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            syscall(SYS_mount, box.MountSource.c_str(), box.MountTarget.c_str(), nullptr, MS_BIND, nullptr) !=
                0)
            return {errno, stMount};
    }
    for (const TSandboxStart::TLimit& limit : box.Limits) {
        if (limit.Resource < 0) continue;
        const rlimit64 value{limit.Value, limit.Value};
        if (syscall(SYS_prlimit64, 0, limit.Resource, &value, nullptr) != 0) return {errno, stLimits};
    }
    if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setresgid, box.Gid, box.Gid, box.Gid) != 0 ||
        syscall(SYS_setresuid, box.Uid, box.Uid, box.Uid) != 0)
        return {errno, stUser};
    syscall(SYS_umask, 077);
    return {};
}

// The kernel's signal set, smaller than glibc's sigset_t, which the raw calls below take.
constexpr long KernelSigsetSize = (NSIG - 1) / 8;

// In the child between its start and exec. Raw system calls only: with the memory of the referee
// shared, neither a libc wrapper that keeps state (errno aside) nor a sanitizer's interceptor or
// instrumentation may run here.
[[noreturn, gnu::no_sanitize("address", "undefined")]] void RunChild(const TChildStart& start) {
    syscall(SYS_setpgid, 0, 0);
    syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (syscall(SYS_getppid) != start.Parent) syscall(SYS_exit_group, 127);
    // All zeros is SIG_DFL with no flags and an empty mask in the kernel's struct on every architecture.
    const unsigned long defaultAction[8] = {};
    for (int sig = 1; sig < NSIG; ++sig) {
        syscall(SYS_rt_sigaction, sig, defaultAction, nullptr, KernelSigsetSize);
    }
    const sigset_t none{};
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, KernelSigsetSize);
    int err = 0;
    // Before standard input is replaced, which OutputFd may be. dup3 onto itself fails: that one only
    // loses its close-on-exec.
    for (int target = 1; target <= 2 && start.OutputFd >= 0 && err == 0; ++target) {
        const long rc = start.OutputFd == target ? syscall(SYS_fcntl, target, F_SETFD, 0)
                                                 : syscall(SYS_dup3, start.OutputFd, target, 0);
        if (rc < 0) err = errno;
    }
    const long devNull = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY);
    if (err == 0 && (devNull < 0 || (devNull != 0 && syscall(SYS_dup3, devNull, 0, 0) < 0))) err = errno;
    if (devNull > 0) syscall(SYS_close, devNull);
    TChildFailure failure{err, stStart};
    if (err == 0 && start.Sandbox != nullptr) {
        failure = EnterSandbox(*start.Sandbox);
        err = failure.Error;
        // A change of user clears the parent-death signal.
        if (err == 0) syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (err == 0 && syscall(SYS_getppid) != start.Parent) syscall(SYS_exit_group, 127);
    }
    if (err == 0 && start.Directory[0] != '\0' && syscall(SYS_chdir, start.Directory) != 0) err = errno;
    if (err == 0) {
        syscall(SYS_close_range, 3, ~0u, CLOSE_RANGE_CLOEXEC);
        syscall(SYS_execve, start.Path, start.Argv, start.Envp);
        err = errno;
    }
    failure.Error = err;
    syscall(SYS_write, start.ErrorPipe, &failure, sizeof failure);
    syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

pid_t ForkChild(TChildStart& start) {
    const pid_t pid = fork();
    if (pid == 0) RunChild(start);
    // The child does the same; done here too, a kill of the group cannot miss a child not yet running.
    if (pid > 0) setpgid(pid, pid);
    return pid;
}

[[gnu::no_sanitize("address", "undefined")]] int RunClonedChild(void* start) {
    RunChild(*static_cast<TChildStart*>(start));
}

// The child shares this process's memory and runs on a stack of its own while this thread waits for
// its exec (or exit): no page tables to copy, no copy-on-write faults for the other threads after.
pid_t CloneChild(TChildStart& start) {
    // The stack is on ours, below the frames in use; only a few hundred bytes of it are touched.
    alignas(16) std::array<std::byte, 32 * 1024> stack;
    // With every signal blocked, no handler of the referee runs in the child on the referee's memory
    // before the child resets them. glibc's own wrappers would leave its internal signals open.
    sigset_t all;
    std::memset(&all, 0xff, sizeof all);
    sigset_t old{};
    // These first calls also bind syscall() and errno, lazily bound, here: the child must not need the
    // dynamic linker.
    errno = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &old, KernelSigsetSize);
    const pid_t pid =
        clone(RunClonedChild, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int cloneErr = errno;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, KernelSigsetSize);
    errno = cloneErr;
    return pid;
}

using TSpawn = pid_t (*)(TChildStart&);

std::string StepText(int step) {
    switch (step) {
        case stGroup:
            return "cannot join its control group: ";
        case stNamespaces:
            return "cannot have namespaces of its own: ";
        case stMount:
            return "cannot have its own message folder mounted: ";
        case stLimits:
            return "cannot be given its limits: ";
        case stUser:
            return "cannot run as its user: ";
        default:
            return "";
    }
}

TProcessInformation Start(const std::string& path, const std::string& directory, int outputFd,
                          const std::vector<std::string>& args, const TSandboxStart* sandbox, TSpawn spawn) {
    TProcessInformation info;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        info.Error = std::strerror(errno);
        return info;
    }
    // Made before the child exists: it may not allocate. Its own name is empty, as a bare command line gives.
    char noName[] = "";
    std::vector<char*> argv{noName};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    TChildStart start{path.c_str(), directory.c_str(), argv.data(), environ,
                      getpid(),     pipeFds[1],        outputFd,    sandbox};
    const std::int64_t created = Monotonic100ns();
    const pid_t pid = spawn(start);
    const int spawnErr = errno;
    close(pipeFds[1]);
    if (pid < 0) {
        info.Error = std::strerror(spawnErr);
        close(pipeFds[0]);
        return info;
    }
    TChildFailure failure;
    ssize_t got;
    do {
        got = read(pipeFds[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(pipeFds[0]);
    if (got == sizeof failure) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        info.Error = StepText(failure.Step) + std::strerror(failure.Error);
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

TProcessInformation CreateProcess(const std::string& path, const std::string& directory, int outputFd,
                                  const std::vector<std::string>& args, const TSandboxStart* sandbox) {
    return CreateProcessBy(ESpawnMethod::SharedMemory, path, directory, outputFd, args, sandbox);
}

TProcessInformation CreateProcessBy(ESpawnMethod method, const std::string& path,
                                    const std::string& directory, int outputFd,
                                    const std::vector<std::string>& args, const TSandboxStart* sandbox) {
    return Start(path, directory, outputFd, args, sandbox,
                 method == ESpawnMethod::Fork || ThreadSanitizer ? ForkChild : CloneChild);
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

std::optional<TExitStatus> GetExitStatus(THandle process) {
    if (process <= 0) return std::nullopt;
    siginfo_t exited{};
    if (waitid(P_PID, static_cast<id_t>(process), &exited, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        exited.si_pid != process)
        return std::nullopt;
    TExitStatus status;
    status.Signaled = exited.si_code != CLD_EXITED;
    status.Code = exited.si_status;
    status.CoreDumped = exited.si_code == CLD_DUMPED;
    return status;
}

std::string SignalName(int signal) {
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : std::to_string(signal);
}

void ReapProcess(THandle process) {
    if (process <= 0) return;
    TerminateProcess(process, 1);
    while (waitpid(process, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(RegistryMutex);
    Registry().erase(process);
}

std::string ProcessStartTime(std::int32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Field 22 of the whole line; the state (field 3) is the first after the name.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}

void KeepRunningAtExit(THandle process) {
    std::lock_guard lock(RegistryMutex);
    Exempt().push_back(process);
}

void ReapAdoptedOrphans() {
    for (const pid_t child : ChildrenOf(getpid())) {
        if (IsExempt(child)) continue;
        {
            std::lock_guard lock(RegistryMutex);
            if (Registry().contains(child)) continue;
        }
        waitpid(child, nullptr, WNOHANG);
    }
}

void TerminateAdoptedOrphans() {
    for (const pid_t child : ChildrenOf(getpid())) {
        if (IsExempt(child)) continue;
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
    for (const pid_t child : ChildrenOf(getpid())) {
        if (!IsExempt(child)) KillTree(child);
    }
    // An exempt child is reaped only once it has ended of its own accord.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}
