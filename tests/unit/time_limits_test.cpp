/*
 * Pins down the time limits for a turn and the order in which they are judged. Limits are in units
 * of 100 ns, so 30,000,000 is 3 s, and they are checked up to the largest 32-bit turn number. A
 * table then runs JudgePlayerTimes just below, at and above the limits.
 */
#include "exchange/time_limits.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "match/Unit2.h"

namespace {

TEST(TimeLimits, ThreeSecondsPlusTenMillisecondsPerPieceAndFiveTimesThatToWait) {
    EXPECT_EQ(CpuLimit(0), 30'000'000);
    EXPECT_EQ(CpuLimit(1), 30'100'000);
    EXPECT_EQ(CpuLimit(100), 40'000'000);
    EXPECT_EQ(IdleLimit(0), 150'000'000);
    EXPECT_EQ(IdleLimit(100), 200'000'000);
    // Where 32-bit limits would have wrapped: IdleLimit from turn 3,995, CpuLimit from 21,175.
    EXPECT_EQ(IdleLimit(3'994), 2'147'000'000);
    EXPECT_EQ(IdleLimit(3'995), 2'147'500'000);
    EXPECT_EQ(CpuLimit(21'175), 2'147'500'000);
    EXPECT_EQ(CpuLimit(INT32_MAX), 214'748'394'700'000);
    EXPECT_EQ(IdleLimit(INT32_MAX), 1'073'741'973'500'000);
}

struct TCase {
    const char* name;
    TProcessTimes times;
    // Milliseconds, while process times and limits count 100 ns: 15,000 ms is 150,000,000 units.
    std::int64_t elapsedMs;
    std::int32_t turn;
    std::int32_t status;
};

TProcessTimes Cpu(std::int64_t kernel, std::int64_t user) { return {1, 0, kernel, user}; }
// The nonzero second field marks the process as ended.
TProcessTimes Exited(std::int64_t cpu) { return {1, 2, 0, cpu}; }

// The low 32 bits of 2^40 are zero, so a sum cut to 32 bits would look like no CPU use.
constexpr std::int64_t Big = std::int64_t{1} << 40;

// Exit is judged first, then CPU, then waiting. Reaching the CPU limit exactly already fails, but
// waiting exactly the limit passes: on turn 0, 15,000 ms is fine and 15,001 is not.
const TCase Cases[] = {
    {"fresh", Cpu(0, 0), 0, 0, 0},
    {"exited, nothing else wrong", Exited(0), 0, 0, psTerminated},
    {"exited beats CPU and waiting", Exited(Big), 1'000'000, 0, psTerminated},
    {"CPU just under", Cpu(10'000'000, 19'999'999), 15'000, 0, 0},
    {"CPU reaches the limit, kernel + user", Cpu(10'000'000, 20'000'000), 0, 0, psTimedOut},
    {"CPU beats waiting", Cpu(0, 30'000'000), 1'000'000, 0, psTimedOut},
    {"turn 100 has 4 s", Cpu(0, 39'999'999), 0, 100, 0},
    {"turn 100 at 4 s", Cpu(0, 40'000'000), 0, 100, psTimedOut},
    {"kernel + user summed in 64 bits", Cpu(Big, Big), 0, 0, psTimedOut},
    {"waited exactly 15 s", Cpu(0, 0), 15'000, 0, 0},
    {"waited over 15 s", Cpu(0, 0), 15'001, 0, psIdle},
    {"turn 10 may wait 15.5 s", Cpu(0, 0), 15'500, 10, 0},
    {"turn 10 over 15.5 s", Cpu(0, 0), 15'501, 10, psIdle},
    {"huge turn: much CPU is fine", Cpu(0, Big), 0, 2'000'000'000, 0},
    {"huge turn: waiting limit in 64 bits", Cpu(0, 0), 100'000'015'000, 2'000'000'000, 0},
    {"huge turn: over it", Cpu(0, 0), 100'000'015'001, 2'000'000'000, psIdle},
};

TEST(JudgePlayerTimes, FirstFailingTestDecides) {
    for (const TCase& c : Cases) {
        EXPECT_EQ(JudgePlayerTimes(c.times, c.elapsedMs, c.turn), c.status) << c.name;
    }
}
}  // namespace
