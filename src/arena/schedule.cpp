/*
 * Lays out the matches of an arena run and splits them among shards. ScheduleMatches numbers the
 * matches so that the two seat-swapped games of a pair are neighbours, and InShard relies on that
 * numbering to keep them together. ScheduleId condenses the same parameters into a short text for
 * comparing runs.
 */
#include "arena/schedule.h"

#include <charconv>
#include <cstdio>

std::vector<TMatchSpec> ScheduleMatches(const TScheduleParams& params) {
    const int bots = static_cast<int>(params.Bots.size());
    std::vector<TMatchSpec> matches;
    matches.reserve(static_cast<std::size_t>(ScheduleSize(params)));
    for (int round = 0; round < params.Rounds; ++round) {
        const std::uint32_t seed = params.FirstSeed + static_cast<std::uint32_t>(round);
        for (int i = 0; i < bots; ++i) {
            if (params.Pairing == TPairing::Gauntlet && i > 0) break;
            for (int j = i + 1; j < bots; ++j) {
                // Both games are pushed together, so the first has an even index and index / 2
                // names the pair, as InShard and TSummary::Add expect. Slot 0 of the seats is
                // unused.
                for (const auto& seats : {std::array<int, 3>{0, i, j}, std::array<int, 3>{0, j, i}}) {
                    matches.push_back(TMatchSpec{static_cast<int>(matches.size()), round, seed, seats});
                }
            }
        }
    }
    return matches;
}

// Must agree with the loops of ScheduleMatches: 4 bots and 10 rounds make 2 * 6 * 10 = 120
// matches, or 2 * 3 * 10 = 60 as a gauntlet.
std::int64_t ScheduleSize(const TScheduleParams& params) {
    const std::int64_t bots = static_cast<std::int64_t>(params.Bots.size());
    const std::int64_t pairs = params.Pairing == TPairing::Gauntlet ? bots - 1 : bots * (bots - 1) / 2;
    return 2 * pairs * params.Rounds;
}

const char* PairingName(TPairing pairing) {
    return pairing == TPairing::Gauntlet ? "gauntlet" : "round robin";
}

// Any change to this text, including the words of PairingName, changes the ids of all schedules.
std::string ScheduleId(const TScheduleParams& params) {
    // FNV-1a over a text that names every parameter; names are length-prefixed so no two lists collide.
    std::string text = std::string(PairingName(params.Pairing)) + (params.Paced ? " paced" : " unpaced");
    text +=
        " seed " + std::to_string(params.FirstSeed) + " rounds " + std::to_string(params.Rounds) + " weights";
    for (const auto weight : params.Weights) text += " " + std::to_string(weight);
    for (const auto& bot : params.Bots) text += " " + std::to_string(bot.size()) + ":" + bot;
    std::uint64_t hash = 14695981039346656037ull;
    // The product wraps modulo 2^64, as FNV-1a requires; unsigned char keeps bytes above 127 from
    // being sign-extended.
    for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(hash));
    return id;
}

// Shard 1/4 plays pairs 1, 5, 9 and so on, which are matches 2, 3, 10, 11, 18, 19.
bool InShard(const TMatchSpec& spec, const TShard& shard) {
    return (spec.Index / 2) % shard.Count == shard.Index;
}

std::optional<TShard> ParseShard(std::string_view text, std::string& error) {
    TShard shard;
    const auto slash = text.find('/');
    // The number must use up its whole part, so "1/2/4" and "1/4x" fail, as do empty parts and
    // values too large for an int.
    const auto number = [](std::string_view part, int& value) {
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        return ec == std::errc() && end == part.data() + part.size() && !part.empty();
    };
    if (slash == std::string_view::npos || !number(text.substr(0, slash), shard.Index) ||
        !number(text.substr(slash + 1), shard.Count) || shard.Count < 1 || shard.Index < 0 ||
        shard.Index >= shard.Count) {
        error = "--shard: \"" + std::string(text) + "\" is not I/N with 0 <= I < N (for example 0/4)";
        return std::nullopt;
    }
    return shard;
}
