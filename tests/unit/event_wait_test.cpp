#include "platform/event_wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/clock.h"
#include "platform/files.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#undef CreateProcess
#undef DeleteFile
#endif

// The waits' contract on both systems: woken by a watched name written or renamed in, by a process's end
// and by its CPU budget, soon; not by other names; and told when the folder goes.
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string Probe = std::string(FIXTURE_DIR) + "/process_probe" + ProgramSuffix;

void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

class EventWaitTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDir(Folder));
        ASSERT_TRUE(Events.WatchFolder(Folder));
        Events.SetNames({"7.out"});
    }
    void TearDown() override {
        for (const THandle process : Started) ReapProcess(process);
    }
    THandle StartProbe(const std::string& mode) {
        SetEnvironment("PROBE_MODE", mode);
        SetEnvironment("PROBE_OUT", Dir / "probe.out");
        const TProcessInformation info = CreateProcess(Probe, Dir.Path());
        EXPECT_NE(info.Process, 0) << info.Error;
        if (info.Process != 0) Started.push_back(info.Process);
        return info.Process;
    }
    // How long Wait(timeoutMs) slept, or -1 when it timed out.
    std::int64_t TimedWait(int timeoutMs) {
        const std::int64_t start = MonotonicMs();
        return Events.Wait(timeoutMs) ? MonotonicMs() - start : -1;
    }

    TTempDir Dir;
    const std::string Folder = Dir / "communication";
    TEventWait Events;
    std::vector<THandle> Started;
};

TEST_F(EventWaitTest, AWatchedNameRenamedInOrWrittenEndsTheWaitAndOthersDoNot) {
    std::thread other([&] {
        std::this_thread::sleep_for(50ms);
        WriteFileText(Folder + "/8.out", "1\n");
        WriteMessageFile(Folder + "/7.in", "3\r\n");
    });
    EXPECT_EQ(TimedWait(400), -1) << "woken by a name nobody waits for";
    other.join();

    const struct {
        const char* how;
        std::function<void()> write;
    } writes[] = {
        {"renamed in",
         [&] {
             WriteFileText(Folder + "/7.tmp", "1\n");
             fs::rename(Folder + "/7.tmp", Folder + "/7.out");
         }},
        {"written in place", [&] { WriteFileText(Folder + "/7.out", "1\n"); }},
    };
    for (const auto& write : writes) {
        std::error_code ignored;
        fs::remove(Folder + "/7.out", ignored);
        while (Events.Wait(50)) {
        }  // what the removal sent
        std::thread player([&] {
            std::this_thread::sleep_for(100ms);
            write.write();
        });
        const std::int64_t slept = TimedWait(5000);
        player.join();
        EXPECT_GE(slept, 50) << write.how;
        EXPECT_LT(slept, 1000) << write.how;
    }
}

TEST_F(EventWaitTest, AProcessEndingEndsTheWait) {
    const THandle sleeper = StartProbe("sleep");
    ASSERT_NE(sleeper, 0);
    EXPECT_TRUE(Events.WatchProcess(0, sleeper, 100'000'000).Exit);
    EXPECT_EQ(TimedWait(300), -1);
    std::thread killer([&] {
        std::this_thread::sleep_for(100ms);
        TerminateProcess(sleeper, 1);
    });
    const std::int64_t slept = TimedWait(5000);
    killer.join();
    EXPECT_GE(slept, 50);
    EXPECT_LT(slept, 1000);
    // An unwatched slot wakes nobody, ended or not.
    Events.Unwatch(0);
    EXPECT_EQ(TimedWait(200), -1);
}

// The alarm may go off early, never late: the waits end, one after another, by the time the budget is
// used, and not long after.
TEST_F(EventWaitTest, ACpuBudgetReachedEndsTheWait) {
    constexpr std::int64_t Budget = 3'000'000;  // 300 ms
    const THandle spinner = StartProbe("spin");
    ASSERT_NE(spinner, 0);
    const std::int64_t start = MonotonicMs();
    std::int64_t used = 0;
    while (used < Budget && MonotonicMs() - start < 10'000) {
        ASSERT_TRUE(Events.WatchProcess(0, spinner, Budget).Cpu);
        EXPECT_TRUE(Events.Wait(10'000));
        const auto times = GetProcessTimes(spinner);
        ASSERT_TRUE(times);
        used = times->KernelTime + times->UserTime;
    }
    EXPECT_GE(used, Budget);
    EXPECT_LT(MonotonicMs() - start, 3'000);
}

// On Windows a folder removed while the watch holds it open is only marked for deletion, and no event
// says so: the re-watch that the waits make every 100 ms finds the mark, and lets the folder go.
TEST_F(EventWaitTest, TheFolderRemovedIsToldAndOneMadeAnewIsWatched) {
    EXPECT_FALSE(Events.FolderLost());
#ifdef _WIN32
    std::error_code error;
    EXPECT_TRUE(fs::remove(Folder, error)) << error.message();
    EXPECT_TRUE(DirectoryExists(Folder));
    GTEST_SKIP() << "Wine keeps a folder removed while it is watched, marked for deletion, but does not "
                    "report the mark (FILE_STANDARD_INFO.DeletePending): the loss cannot be seen under Wine "
                    "(checked: the removal succeeds and the folder stays); Windows reports it (untested)";
#else
    std::thread remover([&] {
        std::this_thread::sleep_for(100ms);
        fs::remove(Folder);
    });
    EXPECT_TRUE(Events.Wait(5000));
    remover.join();
    EXPECT_TRUE(Events.FolderLost());
    EXPECT_FALSE(Events.WatchFolder(Folder));
#endif
    ASSERT_TRUE(CreateDir(Folder));
    EXPECT_TRUE(Events.WatchFolder(Folder));
    EXPECT_FALSE(Events.FolderLost());
    std::thread player([&] {
        std::this_thread::sleep_for(100ms);
        WriteFileText(Folder + "/7.out", "1\n");
    });
    EXPECT_TRUE(Events.Wait(5000)) << "the folder made anew is watched";
    player.join();
}

TEST(FolderLog, TellsEachWriteRenameAndErasureOnceInOrder) {
    TTempDir dir;
    TFolderLog log(dir.Path());
    ASSERT_TRUE(log.Ok());
    WriteFileText(dir / "1.out", "1\r\n");
    WriteFileText(dir / "1.tmp", "2\r\n0\r\n0\r\n");
    fs::remove(dir / "1.out");
    fs::rename(dir / "1.tmp", dir / "1.out");
    std::vector<TFolderEvent> events;
    WaitUntil([&] {
        for (TFolderEvent& event : log.Take()) events.push_back(std::move(event));
        return events.size() >= 4;
    });
    std::this_thread::sleep_for(100ms);
    for (TFolderEvent& event : log.Take()) events.push_back(std::move(event));
    std::vector<std::string> told;
    for (const TFolderEvent& event : events) {
        told.push_back(event.Name + (event.Kind == TFolderEvent::TKind::Written     ? " written"
                                     : event.Kind == TFolderEvent::TKind::RenamedIn ? " renamed in"
                                                                                    : " deleted"));
    }
    // The rename's old name is told by nobody; a folder's own events neither.
    EXPECT_EQ(told, (std::vector<std::string>{"1.out written", "1.tmp written", "1.out deleted",
                                              "1.out renamed in"}));
    EXPECT_FALSE(log.Overflowed());
}
}  // namespace
