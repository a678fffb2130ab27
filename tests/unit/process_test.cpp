#include "platform/process.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/pipes.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
// Our own CreateProcess and DeleteFile, not the macros for the system's.
#undef CreateProcess
#undef DeleteFile

// The Windows side: the same contract, seen through what Windows has (a Job object for the process
// group, a handle to NUL for /dev/null, exit codes for signals). The probe writes "pid argc [argv0]|
// cwd|job|stdin" here.
namespace {
const std::string Probe = std::string(FIXTURE_DIR) + "/process_probe.exe";

// The probe's text once it can be read. Its rename holds the new name open for deletion a moment longer,
// and the C runtime's open, which does not share deletion, fails meanwhile: a name that exists is not
// yet a file that reads.
std::string WrittenText(const std::string& path) {
    std::string text;
    WaitUntil([&] { return !(text = ReadFileText(path)).empty(); });
    return text;
}

class ProcessTest : public testing::Test {
protected:
    TProcessInformation StartProbe(const std::string& mode) {
        SetEnvironmentVariableA("PROBE_MODE", mode.c_str());
        SetEnvironmentVariableA("PROBE_OUT", (Dir / "probe.out").c_str());
        TProcessInformation info = CreateProcess(Probe, Dir.Path());
        if (info.Process != 0) FStarted.push_back(info.Process);
        return info;
    }
    std::string ProbeOutput() { return WrittenText(Dir / "probe.out"); }
    void TearDown() override {
        for (const THandle handle : FStarted) ReapProcess(handle);
    }
    TTempDir Dir;
    std::vector<THandle> FStarted;
};

bool Gone(DWORD pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

bool Ended(THandle process) { return GetProcessTimes(process).value_or(TProcessTimes{}).ExitTime != 0; }

TEST_F(ProcessTest, ChildRunsInAJobOfItsOwnInItsDirectoryWithStandardInputFromNul) {
    const TProcessInformation info = StartProbe("report");
    ASSERT_NE(info.Process, 0) << info.Error;
    EXPECT_EQ(info.ProcessId, info.Process);
    // No command line: Windows gives the program its own path as argv[0].
    char cwd[MAX_PATH] = "";
    ASSERT_NE(GetFullPathNameA(Dir.Path().c_str(), MAX_PATH, cwd, nullptr), 0u);
    EXPECT_EQ(ProbeOutput(), std::to_string(info.ProcessId) + " 1 [" + Probe + "]|" + cwd + "|in a job|NUL");
}

TEST_F(ProcessTest, StartsFromManyThreadsAtOnceKeepTheirOwnDirectories) {
    constexpr int Threads = 4;
    constexpr int StartsEach = 3;
    std::vector<std::unique_ptr<TTempDir>> dirs;
    for (int i = 0; i < Threads * StartsEach; ++i) dirs.push_back(std::make_unique<TTempDir>());
    SetEnvironmentVariableA("PROBE_MODE", "report");
    SetEnvironmentVariableA("PROBE_OUT", "probe.out");
    std::vector<TProcessInformation> infos(dirs.size());
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = t * StartsEach; i < (t + 1) * StartsEach; ++i)
                    infos[i] = CreateProcess(Probe, dirs[i]->Path());
            });
        }
    }
    std::set<std::int32_t> pids;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        ASSERT_NE(infos[i].Process, 0) << infos[i].Error;
        FStarted.push_back(infos[i].Process);
        pids.insert(infos[i].ProcessId);
        const std::string written = WrittenText(*dirs[i] / "probe.out");
        ASSERT_FALSE(written.empty()) << i;
        char cwd[MAX_PATH] = "";
        GetFullPathNameA(dirs[i]->Path().c_str(), MAX_PATH, cwd, nullptr);
        EXPECT_NE(written.find(std::string("|") + cwd + "|"), std::string::npos) << i;
    }
    EXPECT_EQ(pids.size(), infos.size());
}

TEST_F(ProcessTest, ExitIsSeenWithItsCodeAndTerminateGivesCodeOne) {
    const TProcessInformation exits = StartProbe("exit");
    const TProcessInformation sleeps = StartProbe("sleep");
    ASSERT_NE(exits.Process, 0);
    ASSERT_NE(sleeps.Process, 0);
    ASSERT_TRUE(WaitUntil([&] { return Ended(exits.Process); }));
    EXPECT_EQ(GetExitStatus(exits.Process).value_or(TExitStatus{}).Code, 3);
    TerminateProcess(exits.Process, 1);  // again, on an ended process: harmless
    EXPECT_EQ(GetExitStatus(exits.Process).value_or(TExitStatus{}).Code, 3);

    EXPECT_FALSE(GetExitStatus(sleeps.Process));
    TerminateProcess(sleeps.Process, 1);
    ASSERT_TRUE(WaitUntil([&] { return Ended(sleeps.Process); }));
    const auto status = GetExitStatus(sleeps.Process);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->Signaled);
    EXPECT_EQ(status->Code, 1);
}

class DescendantTest : public ProcessTest, public testing::WithParamInterface<const char*> {};

// The escaper asks to break away from the job, which the job does not allow.
TEST_P(DescendantTest, TerminateKillsEveryDescendant) {
    const TProcessInformation info = StartProbe(GetParam());
    ASSERT_NE(info.Process, 0);
    const DWORD grandchild = static_cast<DWORD>(std::stoul(ProbeOutput()));
    ASSERT_NE(grandchild, 0u);
    EXPECT_FALSE(Gone(grandchild));
    TerminateProcess(info.Process, 1);
    EXPECT_TRUE(WaitUntil([&] { return Gone(grandchild); }));
    EXPECT_TRUE(WaitUntil([&] { return Ended(info.Process); }));
}

INSTANTIATE_TEST_SUITE_P(InTheJobAndOutOfIt, DescendantTest, testing::Values("grandchild", "escaper"));

TEST_F(ProcessTest, ReapingEndsTheTreeToo) {
    const TProcessInformation info = StartProbe("grandchild");
    ASSERT_NE(info.Process, 0);
    const DWORD grandchild = static_cast<DWORD>(std::stoul(ProbeOutput()));
    FStarted.clear();
    ReapProcess(info.Process);
    EXPECT_TRUE(WaitUntil([&] { return Gone(grandchild); }));
    EXPECT_FALSE(GetProcessTimes(info.Process));
}

TEST_F(ProcessTest, StartsThatFailReportWhy) {
    WriteFileText(Dir / "script.sh", "#!/bin/sh\n");
    std::filesystem::create_directory(Dir / "folder");
    for (const std::string& path : {Dir / "missing", Dir / "script.sh", Dir / "folder",
                                    std::string("process_probe.exe"), std::string()}) {
        const TProcessInformation info = CreateProcess(path, Dir.Path());
        EXPECT_EQ(info.Process, 0) << path;
        EXPECT_EQ(info.ProcessId, 0) << path;
        EXPECT_FALSE(info.Error.empty()) << path;
    }
    EXPECT_EQ(CreateProcess(Dir / "missing", Dir.Path()).Error, "No such file or directory");
}

// The arena gives each bot a pipe for its output: both streams go there, in order, and the pipe ends with
// that bot although another child started meanwhile is still running.
TEST_F(ProcessTest, OutputDescriptorTakesBothStreamsAndReachesNoOtherChild) {
    std::string error;
    std::optional<TPipe> pipe = MakePipe(&error);
    ASSERT_TRUE(pipe) << error;
    // An unknown flag: the scripted player names it on standard error and exits with code 2. Its spaces,
    // quotes and backslashes reach it as given.
    const std::string flag = "--no such \"flag\" \\\" \\";
    const TProcessInformation talker = CreateProcess(std::string(FIXTURE_DIR) + "/scripted_player.exe",
                                                     Dir.Path(), pipe->Write.Get(), {flag});
    const TProcessInformation waiter = StartProbe("sleep");
    pipe->Write.Close();
    ASSERT_NE(talker.Process, 0) << talker.Error;
    ASSERT_NE(waiter.Process, 0) << waiter.Error;
    FStarted.push_back(talker.Process);

    std::string text;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        if (!WaitReadable({pipe->Read.Get()})[0]) continue;
        char buffer[256];
        const long n = ReadAvailable(pipe->Read, buffer, sizeof buffer);
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        ended = n == 0;
    }
    EXPECT_TRUE(ended) << "the pipe's write end leaked into the other child";
    EXPECT_NE(text.find("unknown flag " + flag), std::string::npos) << text;
    ASSERT_TRUE(WaitUntil([&] { return Ended(talker.Process); }));
    EXPECT_EQ(GetExitStatus(talker.Process).value_or(TExitStatus{}).Code, 2);
    EXPECT_FALSE(Ended(waiter.Process)) << "the other child is still running";
}

TEST(ProcessPosixOnly, SignalMasksAndDescriptorsInherited) {
    GTEST_SKIP() << "POSIX only: Windows has no signal masks to reset, and a child inherits only the "
                    "handles CreateProcess is given (checked by "
                    "OutputDescriptorTakesBothStreamsAndReachesNoOtherChild)";
}
}  // namespace
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const std::string Probe = std::string(FIXTURE_DIR) + "/process_probe";

// The probe takes its orders from the environment, which children inherit.
class ProcessTest : public testing::Test {
protected:
    TProcessInformation StartProbe(const std::string& mode) {
        setenv("PROBE_MODE", mode.c_str(), 1);
        setenv("PROBE_OUT", (Dir / "probe.out").c_str(), 1);
        TProcessInformation info = CreateProcess(Probe, Dir.Path());
        if (info.Process != 0) FStarted.push_back(info.Process);
        return info;
    }
    std::string ProbeOutput() {
        WaitUntil([&] { return access((Dir / "probe.out").c_str(), F_OK) == 0; });
        return ReadFileText(Dir / "probe.out");
    }
    void TearDown() override {
        for (const THandle handle : FStarted) ReapProcess(handle);
    }
    TTempDir Dir;
    std::vector<THandle> FStarted;
};

bool Gone(pid_t pid) {
    // A killed orphan is gone once its new parent reaps it, or at least a zombie.
    const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

TEST_F(ProcessTest, ChildSeesEmptyArgumentsItsDirectoryAndNothingInherited) {
    // A descriptor without close-on-exec and an ignored signal must not reach the child.
    const int leaky = open("/dev/null", O_RDONLY);
    signal(SIGIO, SIG_IGN);
    const TProcessInformation info = StartProbe("report");
    close(leaky);
    ASSERT_NE(info.Process, 0) << info.Error;
    EXPECT_EQ(info.ProcessId, info.Process);
    const std::string report = ProbeOutput();
    EXPECT_EQ(report, std::to_string(info.ProcessId) + " 1 []|" +
                          std::filesystem::canonical(Dir.Path()).string() + "|0 1 2 |default|/dev/null");
}

// The "SigBlk" and "SigIgn" lines of a /proc status file.
std::string SignalLines(const std::string& status) {
    std::string lines;
    std::istringstream in(status);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) lines += line + "\n";
    }
    return lines;
}

// Signals are blocked in the caller while it starts the child: the child must unblock them all, and
// the caller get its own mask back.
TEST_F(ProcessTest, ChildHasNoSignalBlockedOrIgnoredAndTheCallersMaskIsKept) {
    WriteFileText(Dir / "signals.sh", "#!/bin/sh\nexec cat /proc/self/status > status\n");
    chmod((Dir / "signals.sh").c_str(), 0755);
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldUsr1 {};
    sigaction(SIGUSR1, &ignore, &oldUsr1);
    const std::string callerBefore = SignalLines(ReadFileText("/proc/thread-self/status"));
    const TProcessInformation info = CreateProcess(Dir / "signals.sh", Dir.Path());
    const std::string callerAfter = SignalLines(ReadFileText("/proc/thread-self/status"));
    sigaction(SIGUSR1, &oldUsr1, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &usr2, nullptr);
    ASSERT_NE(info.Process, 0) << info.Error;
    FStarted.push_back(info.Process);
    EXPECT_NE(callerBefore.find("SigBlk:\t0000000000000800"), std::string::npos) << callerBefore;
    EXPECT_EQ(callerAfter, callerBefore);
    ASSERT_TRUE(
        WaitUntil([&] { return GetProcessTimes(info.Process).value_or(TProcessTimes{}).ExitTime != 0; }));
    EXPECT_EQ(SignalLines(ReadFileText(Dir / "status")),
              "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// Each start gets its own directory and its own pid while other threads start children too.
TEST_F(ProcessTest, StartsFromManyThreadsAtOnceKeepTheirOwnDirectories) {
    // One script for all, written before any child exists: one that inherited a descriptor open for
    // writing would make it busy for exec.
    const std::string script = Dir / "where.sh";
    WriteFileText(script, "#!/bin/sh\npwd -P > where\n");
    chmod(script.c_str(), 0755);
    constexpr int Threads = 8;
    constexpr int StartsEach = 5;
    std::vector<std::unique_ptr<TTempDir>> dirs;
    for (int i = 0; i < Threads * StartsEach; ++i) dirs.push_back(std::make_unique<TTempDir>());
    std::vector<TProcessInformation> infos(dirs.size());
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&, t] {
                const int first = t * StartsEach;
                for (int i = first; i < first + StartsEach; ++i) {
                    infos[i] = CreateProcess(script, dirs[i]->Path());
                }
                // The children die with the thread that started them: it waits for their answers.
                for (int i = first; i < first + StartsEach; ++i) {
                    WaitUntil([&] { return ReadFileText(*dirs[i] / "where").ends_with("\n"); });
                }
            });
        }
    }
    std::set<std::int32_t> pids;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        ASSERT_NE(infos[i].Process, 0) << infos[i].Error;
        FStarted.push_back(infos[i].Process);
        pids.insert(infos[i].ProcessId);
        EXPECT_EQ(ReadFileText(*dirs[i] / "where"),
                  std::filesystem::canonical(dirs[i]->Path()).string() + "\n")
            << i;
    }
    EXPECT_EQ(pids.size(), infos.size());
}

TEST_F(ProcessTest, ExitIsSeenWithoutReapingSoThePidStaysReserved) {
    const TProcessInformation info = StartProbe("exit");
    ASSERT_NE(info.Process, 0);
    ASSERT_TRUE(
        WaitUntil([&] { return GetProcessTimes(info.Process).value_or(TProcessTimes{}).ExitTime != 0; }));
    EXPECT_TRUE(Gone(info.ProcessId));
    EXPECT_EQ(access(("/proc/" + std::to_string(info.ProcessId)).c_str(), F_OK), 0) << "reaped too early";
    TerminateProcess(info.Process, 1);  // again, on an ended process: harmless
    const auto times = GetProcessTimes(info.Process);
    ASSERT_TRUE(times);
    EXPECT_NE(times->ExitTime, 0);
    EXPECT_GE(times->UserTime, 0);
}

class DescendantTest : public ProcessTest, public testing::WithParamInterface<const char*> {};

TEST_P(DescendantTest, TerminateKillsEveryDescendant) {
    const TProcessInformation info = StartProbe(GetParam());
    ASSERT_NE(info.Process, 0);
    const pid_t grandchild = std::stoi(ProbeOutput());
    EXPECT_FALSE(Gone(grandchild));
    TerminateProcess(info.Process, 1);
    EXPECT_TRUE(WaitUntil([&] { return Gone(grandchild); }));
    EXPECT_TRUE(
        WaitUntil([&] { return GetProcessTimes(info.Process).value_or(TProcessTimes{}).ExitTime != 0; }));
}

INSTANTIATE_TEST_SUITE_P(InTheGroupAndOutOfIt, DescendantTest, testing::Values("grandchild", "escaper"));

TEST_F(ProcessTest, StartsThatFailReportWhy) {
    WriteFileText(Dir / "not-executable", "#!/bin/sh\n");
    mkdir((Dir / "folder").c_str(), 0755);
    WriteFileText(Dir / "no-interpreter", "#!/nonexistent/sh\n");
    chmod((Dir / "no-interpreter").c_str(), 0755);
    for (const std::string& path : {Dir / "missing", Dir / "not-executable", Dir / "folder",
                                    Dir / "no-interpreter", std::string("process_probe"), std::string()}) {
        const TProcessInformation info = CreateProcess(path, Dir.Path());
        EXPECT_EQ(info.Process, 0) << path;
        EXPECT_EQ(info.ProcessId, 0) << path;
        EXPECT_FALSE(info.Error.empty()) << path;
    }
}
// The arena gives each bot a pipe for its output: both streams go there, in order, and the pipe ends with
// that bot although another child started meanwhile is still running.
TEST_F(ProcessTest, OutputDescriptorTakesBothStreamsAndReachesNoOtherChild) {
    WriteFileText(Dir / "talk.sh", "#!/bin/sh\necho one\necho two >&2\necho three\n");
    WriteFileText(Dir / "wait.sh", "#!/bin/sh\nexec sleep 30\n");
    chmod((Dir / "talk.sh").c_str(), 0755);
    chmod((Dir / "wait.sh").c_str(), 0755);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const TProcessInformation talker = CreateProcess(Dir / "talk.sh", Dir.Path(), fds[1]);
    const TProcessInformation waiter = CreateProcess(Dir / "wait.sh", Dir.Path());
    close(fds[1]);
    ASSERT_NE(talker.Process, 0) << talker.Error;
    ASSERT_NE(waiter.Process, 0) << waiter.Error;
    FStarted = {talker.Process, waiter.Process};

    std::string text;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{fds[0], POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        ended = n <= 0;
    }
    close(fds[0]);
    EXPECT_TRUE(ended) << "the pipe's write end leaked into the other child";
    EXPECT_EQ(text, "one\ntwo\nthree\n");
    const auto times = GetProcessTimes(waiter.Process);
    ASSERT_TRUE(times.has_value());
    EXPECT_EQ(times->ExitTime, 0) << "the other child is still running";
}
}  // namespace
#endif

// Both sides' fixtures start the same probe. Under Wine, where GetProcessTimes does not read another
// process, what rises is the main thread's time, which the platform takes instead.
namespace {
TEST_F(ProcessTest, CpuTimeOfASpinningChildRises) {
    const TProcessInformation info = StartProbe("spin");
    ASSERT_NE(info.Process, 0);
    TProcessTimes times;
    ASSERT_TRUE(WaitUntil([&] {
        times = GetProcessTimes(info.Process).value_or(TProcessTimes{});
        return times.KernelTime + times.UserTime >= 2'000'000;  // 200 ms
    }));
    EXPECT_EQ(times.ExitTime, 0);
}

TEST_F(ProcessTest, TimesOfNoProcessCannotBeRead) {
    EXPECT_FALSE(GetProcessTimes(0));
    EXPECT_FALSE(GetProcessTimes(-1));
}
}  // namespace
