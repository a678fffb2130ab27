#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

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

TEST_F(ProcessTest, TimesOfNoProcessCannotBeRead) {
    EXPECT_FALSE(GetProcessTimes(0));
    EXPECT_FALSE(GetProcessTimes(-1));
}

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
}  // namespace
