/*
 * Checks and stores the values of a results line after a JSON reader has extracted them, so
 * nothing here depends on a JSON library. The weights come one at a time through AddWeight, which
 * advances the caller's counter; AllWeights then checks that counter, and FinishSchedule fills in
 * the remaining parameters. FindSeatBots links the players' names to the schedule. A refusal sets
 * `error` and returns false.
 */
#include "arena/result_fields.h"

#include <algorithm>

std::string NumberFieldError(const char* key, std::int64_t low, std::int64_t high) {
    return std::string("\"") + key + "\" is missing or not an integer in " + std::to_string(low) + ".." +
           std::to_string(high);
}

namespace {
const char* const BadWeights = "the schedule's weights are not seven integers 0..1000";
}

bool AddWeight(TScheduleParams& params, std::size_t& n, std::optional<std::int64_t> weight,
               std::string& error) {
    // The count is tested first: it keeps the store below inside the array when a line lists too
    // many weights.
    if (n >= params.Weights.size() || !weight || *weight < 0 || *weight > 1000) {
        error = BadWeights;
        return false;
    }
    params.Weights[n++] = static_cast<std::int32_t>(*weight);
    return true;
}

bool AllWeights(const TScheduleParams& params, std::size_t n, std::string& error) {
    // AddWeight has refused any surplus, so a difference here means too few weights.
    if (n == params.Weights.size()) return true;
    error = BadWeights;
    return false;
}

bool FinishSchedule(TScheduleParams& params, std::int64_t seed, const std::string& pairing, bool paced,
                    std::string& error) {
    params.FirstSeed = static_cast<std::uint32_t>(seed);
    params.Paced = paced;
    if (ScheduleSize(params) > MaxScheduleMatches) {
        error = "the schedule holds " + std::to_string(ScheduleSize(params)) + " matches, more than the " +
                std::to_string(MaxScheduleMatches) + " this program counts";
        return false;
    }
    if (pairing == PairingName(TPairing::Gauntlet)) {
        params.Pairing = TPairing::Gauntlet;
    } else if (pairing == PairingName(TPairing::RoundRobin)) {
        params.Pairing = TPairing::RoundRobin;
    } else {
        error = "the pairing \"" + pairing + "\" is none this program knows";
        return false;
    }
    return true;
}

bool FindSeatBots(const std::array<std::string, 3>& names, const std::vector<std::string>* bots,
                  TResultRecord& record, std::string& error) {
    for (int p = 1; p <= 2; ++p) {
        // Set before the lookup, so a seat reads -1 both without a list and after a failed search.
        // With bots a, b, c, a player named "c" gets index 2. Slot 0 is not touched, as seats
        // count from 1.
        record.Spec.Bots[p] = -1;
        if (bots == nullptr) continue;
        const auto found = std::find(bots->begin(), bots->end(), names[static_cast<std::size_t>(p)]);
        if (found == bots->end()) {
            error = "player " + std::to_string(p) + " is \"" + names[static_cast<std::size_t>(p)] +
                    "\", no bot of the schedule";
            return false;
        }
        record.Spec.Bots[p] = static_cast<int>(found - bots->begin());
    }
    return true;
}
