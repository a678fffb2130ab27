#include "arena/schedule.h"

std::vector<TMatchSpec> ScheduleMatches(int bots, std::uint32_t firstSeed, int rounds) {
    std::vector<TMatchSpec> matches;
    for (int round = 0; round < rounds; ++round) {
        const std::uint32_t seed = firstSeed + static_cast<std::uint32_t>(round);
        for (int i = 0; i < bots; ++i) {
            for (int j = i + 1; j < bots; ++j) {
                for (const auto& seats : {std::array<int, 3>{0, i, j}, std::array<int, 3>{0, j, i}}) {
                    matches.push_back(TMatchSpec{static_cast<int>(matches.size()), round, seed, seats});
                }
            }
        }
    }
    return matches;
}
