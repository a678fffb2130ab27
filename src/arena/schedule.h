#pragma once
// Which matches an arena run plays, in the order they are started.

#include <array>
#include <cstdint>
#include <vector>

struct TMatchSpec {
    int Index = 0;  // 0-based position in the schedule
    int Round = 0;  // 0-based; the seed is the first seed plus the round
    std::uint32_t Seed = 0;
    std::array<int, 3> Bots{};  // [1], [2]: the bots (indices into the bot list) in seats 1 and 2
};

// Round by round, every pair of bots (i < j) plays the round's seed twice: i in seat 1, then j in seat 1.
// Seeds wrap around at 2^32.
std::vector<TMatchSpec> ScheduleMatches(int bots, std::uint32_t firstSeed, int rounds);
