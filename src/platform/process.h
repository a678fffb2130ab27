#pragma once
// Starting, ending and watching the player programs.
//
// A handle is the player's process id, kept reserved until ReapProcess: the referee observes an exit
// without reaping, so the pid (and the process group named after it) cannot be reused mid-match.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using THandle = std::int32_t;  // 0: no process

// How the system's programs are named: "greedy_bot" on Linux, "greedy_bot.exe" on Windows.
#ifdef _WIN32
inline constexpr const char* ExecutableSuffix = ".exe";
#else
inline constexpr const char* ExecutableSuffix = "";
#endif

struct TProcessInformation {
    std::int32_t ProcessId = 0;
    THandle Process = 0;
    std::string Error;  // why the start failed; empty on success
};

// Starts `path` exactly as given (no PATH search, no shell) with an empty argv[0] and nothing else,
// the referee's environment, standard input from /dev/null, standard output and error inherited (or
// both on `outputFd` when it is not -1), no other descriptor, default signal dispositions, a process
// group of its own and death with the referee. `directory`, when not empty, is the child's working
// directory. A failed start gives 0s. The caller keeps and closes outputFd.
// `args`, when given, follow the program's (empty) name on its command line: the referee gives none.
// `sandbox`, when given, is applied in the child before exec (see TSandboxStart).
struct TSandboxStart;
TProcessInformation CreateProcess(const std::string& path, const std::string& directory = {},
                                  int outputFd = -1, const std::vector<std::string>& args = {},
                                  const TSandboxStart* sandbox = nullptr);

// What an isolated player is started with, in the order the child applies it: it joins the control
// groups, gets new mount and network namespaces with its own message folder mounted over the shared one,
// takes its limits, becomes its user with no supplementary groups, and keeps its files to itself (umask
// 077). Everything is prepared by the parent: the child only makes system calls.
struct TSandboxStart {
    std::array<int, 3> GroupProcs{-1, -1, -1};  // open "cgroup.procs" files to write "0" to; -1: none
    bool NewNetwork = false;                    // a network namespace of its own: no network at all
    std::string MountSource;                    // absolute; empty: no mount namespace
    std::string MountTarget;                    // absolute: where the program looks for its messages
    struct TLimit {
        int Resource = -1;  // RLIMIT_*; -1: unused
        std::uint64_t Value = 0;
    };
    std::array<TLimit, 8> Limits{};
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
};

// Kills the process, its whole process group and every descendant it has (also one that called setsid()).
// Harmless on a process that has already ended.
void TerminateProcess(THandle process, unsigned exitCode);

// Times in 100 ns units. ExitTime stays 0 while the process runs.
struct TProcessTimes {
    std::int64_t CreationTime = 0;
    std::int64_t ExitTime = 0;
    std::int64_t KernelTime = 0;
    std::int64_t UserTime = 0;
};
// Nothing when there is no process (a handle of 0) or when a running process's CPU time cannot be read.
// A process that has ended is reported ended even when its CPU time is no longer readable (reaped).
std::optional<TProcessTimes> GetProcessTimes(THandle process);

// How an ended process ended: its exit code, or the signal that ended it.
struct TExitStatus {
    bool Signaled = false;
    int Code = 0;  // the exit code, or the signal's number
    bool CoreDumped = false;
};
// Nothing while the process runs or when there is no such child; the process is not reaped.
std::optional<TExitStatus> GetExitStatus(THandle process);
// "SIGSEGV" for 11; the number when the signal has no name.
std::string SignalName(int signal);

// Kills (if still running) and reaps the process; the handle is invalid afterwards.
void ReapProcess(THandle process);

// Kills every process this process started and has not reaped, and every other descendant (for exit
// paths), then reaps whatever has ended.
void TerminateAllProcesses();

// Reaps every child that has ended and is not a player: what the subreaper adopted from a player's tree.
// Run while a match goes on, so that a player whose descendants keep ending cannot fill the process
// table with zombies of the referee. A child that is still running is left alone.
void ReapAdoptedOrphans();

// Kills every child that is not a player, with its tree: what the subreaper adopted from the players'
// trees (a daemon's double fork), which killing a player's own tree cannot reach. Not reaped.
void TerminateAdoptedOrphans();

// The process's start time in clock ticks since boot, which tells a reused pid from the one that was;
// empty when it cannot be read (no such process).
std::string ProcessStartTime(std::int32_t pid);

// A child of this process that TerminateAllProcesses and the orphan sweeps leave alone (a watchdog that
// must outlive the exit paths).
void KeepRunningAtExit(THandle process);

// Makes orphaned descendants children of this process rather than of init, so that none that escaped
// its player's process group outlives the match unseen.
void BecomeChildSubreaper();
