// The time limits of a wait on a fake clock: when a player is judged, and that the wait sleeps until then
// instead of polling. A fake process uses CPU at a fixed rate and may exit; files a player writes are real.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "exchange/time_limits.h"
#include "platform/files.h"
#include "reply_fields.h"
#include "test_support.h"

namespace {

class TFakeWaits final : public TWaitServices {
public:
    struct TProcess {
        std::int64_t CpuPerMs = 0;   // 100 ns units of CPU per millisecond of the clock
        std::int64_t ExitAtMs = -1;  // from Start; -1: runs on
    };
    std::int64_t Now = 5'000;
    std::map<THandle, TProcess> Processes;
    std::multimap<std::int64_t, std::function<void()>> Actions;  // run once the clock reaches them
    int Sleeps = 0;

    std::int64_t NowMs() override { return Now; }
    std::optional<TProcessTimes> ProcessTimes(THandle process) override {
        const auto found = Processes.find(process);
        if (found == Processes.end()) return std::nullopt;
        const TProcess& p = found->second;
        const bool ended = p.ExitAtMs >= 0 && Now >= Start + p.ExitAtMs;
        const std::int64_t ranUntil = ended ? Start + p.ExitAtMs : Now;
        return TProcessTimes{1, ended ? 2 : 0, 0, p.CpuPerMs * (ranUntil - Start)};
    }
    // Sleeps exactly until the first thing that can change: the deadline, a budget reached, an exit or an
    // action.
    void WaitForChange(const TWaitPlan& plan) override {
        ++Sleeps;
        std::int64_t next = plan.DeadlineMs;
        for (int p = 1; p <= 2; ++p) {
            const TWaitPlan::TPlayer& player = plan.Players[p];
            const auto found = Processes.find(player.Process);
            if (!player.Awaited || found == Processes.end()) continue;
            if (found->second.ExitAtMs >= 0) next = std::min(next, Start + found->second.ExitAtMs);
            if (found->second.CpuPerMs > 0) {
                const std::int64_t rate = found->second.CpuPerMs;
                next = std::min(next, Start + (player.CpuBudget + rate - 1) / rate);
            }
        }
        if (!Actions.empty()) next = std::min(next, Actions.begin()->first);
        Now = std::max(Now, next);
        while (!Actions.empty() && Actions.begin()->first <= Now) {
            auto action = Actions.begin()->second;
            Actions.erase(Actions.begin());
            action();
        }
    }
    const std::int64_t Start = Now;
};

class WaitLimits : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDir(Folder));
        Match.FMessageFolder = Folder;
        Match.FProcessHandles = {0, 11, 12};
    }
    void Post(int p, const std::string& text, std::int64_t atMs) {
        Waits.Actions.emplace(Waits.Start + atMs, [this, p, text] {
            const std::string temp = Folder + "/post.tmp";
            WriteFileText(temp, text);
            std::filesystem::rename(temp, Match.OutPath(p));
        });
    }
    std::int64_t Collect() {
        Match.CollectReplies(Waits);
        return Waits.Now - Waits.Start;
    }

    TTempDir Dir;
    const std::string Folder = Dir / "communication";
    TReplyFields Match;
    TFakeWaits Waits;
};

constexpr std::int64_t CpuMsRate = 10'000;  // one millisecond of CPU per millisecond: one busy thread

struct TCase {
    const char* name;
    std::int32_t turn;
    TFakeWaits::TProcess player1;
    std::int64_t readyAtMs;  // when player 1 sends its ready message; -1: never
    TPlayerStatus status1;
    std::int64_t endsAtMs;  // when the wait ends, from its start
};

const TCase Cases[] = {
    {"sleeper, opening wait: idle after 15 s", 0, {}, -1, psIdle, 15'001},
    {"sleeper, turn 10: idle after 15.5 s", 10, {}, -1, psIdle, 15'501},
    {"ready just within the limit", 0, {}, 15'000, psAlive, 15'000},
    {"one busy thread, turn 50: out at 3.5 s of CPU", 50, {CpuMsRate, -1}, -1, psTimedOut, 3'500},
    {"four busy threads: out after a quarter of that", 50, {4 * CpuMsRate, -1}, -1, psTimedOut, 875},
    {"busy, but ready first", 0, {CpuMsRate, -1}, 2'999, psAlive, 2'999},
    {"exits at 200 ms", 0, {0, 200}, -1, psTerminated, 200},
    {"exits at once after its ready message: seen by the check after it", 0, {0, 40}, 40, psTerminated, 40},
    {"exit beats CPU at the same moment", 0, {CpuMsRate, 3'000}, -1, psTerminated, 3'000},
};

TEST_F(WaitLimits, EachLimitEndsTheWaitAtItsMomentAfterOneSleep) {
    for (const TCase& c : Cases) {
        Waits.Now = Waits.Start;
        Waits.Sleeps = 0;
        Waits.Actions.clear();
        Waits.Processes = {{11, c.player1}, {12, {}}};
        Match.FTurn = c.turn;
        Match.FStatus = {psNotStarted, psNotStarted, psNotStarted};
        if (c.readyAtMs >= 0) Post(1, "1\r\n", c.readyAtMs);
        Post(2, "1\r\n", 0);
        EXPECT_EQ(Collect(), c.endsAtMs) << c.name;
        EXPECT_EQ(Match.FStatus[1], c.status1) << c.name;
        EXPECT_EQ(Match.FStatus[2], psAlive) << c.name;
        // Player 2's message is there at once; after that, one sleep until player 1's moment.
        EXPECT_LE(Waits.Sleeps, 2) << c.name;
        std::filesystem::remove(Match.OutPath(1));
    }
}

TEST_F(WaitLimits, BothPlayersOutInOneWaitEachAtItsOwnMoment) {
    Waits.Processes = {{11, {CpuMsRate, -1}}, {12, {}}};
    std::int64_t judged1 = -1;
    Waits.Actions.emplace(Waits.Start + 3'001, [&] { judged1 = Match.FStatus[1]; });
    EXPECT_EQ(Collect(), 15'001);
    EXPECT_EQ(judged1, psTimedOut);
    EXPECT_EQ(Match.FStatus[1], psTimedOut);
    EXPECT_EQ(Match.FStatus[2], psIdle);
}

TEST_F(WaitLimits, APlayerWithNoProcessIsJudgedByTheClockAlone) {
    Match.FProcessHandles = {0, 0, 12};
    Waits.Processes = {{12, {}}};
    Post(2, "1\n", 0);
    EXPECT_EQ(Collect(), 15'001);
    EXPECT_EQ(Match.FStatus[1], psIdle);
    EXPECT_EQ(Match.FStatus[2], psAlive);
}

TEST_F(WaitLimits, BoardRequestsAreAnsweredAsTheyComeAndTheMoveEndsTheWait) {
    Match.FTurn = 3;
    Match.FStatus = {psNotStarted, psAlive, psAlive};
    Waits.Processes = {{11, {}}, {12, {}}};
    Post(1, "3\n1\n", 100);
    Waits.Actions.emplace(Waits.Start + 150, [this] {
        EXPECT_EQ(ReadFileText(Match.InPath(1)), std::string(200, '0'));
        std::filesystem::remove(Match.InPath(1));
    });
    Post(1, "2\n1\n4\n", 200);
    Post(2, "2\n0\n0\n", 14'000);
    EXPECT_EQ(Collect(), 14'000);
    EXPECT_EQ(Match.FRotations[1], 1);
    EXPECT_EQ(Match.FColumns[1], 4);
    EXPECT_EQ(Match.FStatus[1], psAlive);
    EXPECT_EQ(Match.FStatus[2], psAlive);
}
}  // namespace
