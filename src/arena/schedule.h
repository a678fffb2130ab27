#pragma once
// Which matches an arena run plays, in the order they are started, and the parts of it a shard plays.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/pieces.h"

struct TMatchSpec {
    int Index = 0;  // 0-based position in the schedule
    int Round = 0;  // 0-based; the seed is the first seed plus the round
    std::uint32_t Seed = 0;
    std::array<int, 3> Bots{};  // [1], [2]: the bots (indices into the bot list) in seats 1 and 2
};

enum class TPairing { RoundRobin, Gauntlet };

// What decides the schedule and how its matches are played: two runs with the same parameters play the
// same matches, so their results may be merged.
struct TScheduleParams {
    std::vector<std::string> Bots;  // the bots' names, in order
    std::array<std::int32_t, PieceKinds> Weights{};
    std::uint32_t FirstSeed = 1;
    int Rounds = 10;
    TPairing Pairing = TPairing::RoundRobin;
    bool Paced = false;
    friend bool operator==(const TScheduleParams&, const TScheduleParams&) = default;
};

// The most matches a schedule may hold (and bots it may name): far beyond any contest, small enough that
// what is kept per match fits in memory.
constexpr std::int64_t MaxScheduleMatches = std::int64_t{1} << 28;
constexpr std::size_t MaxScheduleBots = 10000;

// Round by round, every pair of bots (i < j; with a gauntlet, only i = 0) plays the round's seed twice:
// i in seat 1, then j in seat 1. A seat-swapped pair is matches 2k and 2k + 1. Seeds wrap around at 2^32.
std::vector<TMatchSpec> ScheduleMatches(const TScheduleParams& params);
// The number of matches, without making them.
std::int64_t ScheduleSize(const TScheduleParams& params);

// 16 hex digits that change with every parameter.
std::string ScheduleId(const TScheduleParams& params);
const char* PairingName(TPairing pairing);

// Shard I of N plays the seat-swapped pairs k with k mod N = I, so that each pair stays whole and N
// shards together play the schedule once.
struct TShard {
    int Index = 0;
    int Count = 1;
};
bool InShard(const TMatchSpec& spec, const TShard& shard);
// "I/N" with 0 <= I < N; empty with a message in error otherwise.
std::optional<TShard> ParseShard(std::string_view text, std::string& error);
