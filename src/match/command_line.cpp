/*
 * Turns the referee's arguments into a TStartup that says whether to run the match or which
 * message to show. The checks go from left to right and stop at the first failure, whose result is
 * built anew and so carries no half-filled settings.
 */
#include "match/command_line.h"

#include "exchange/integer.h"

namespace {
TStartup Stop(TStartup::TOutcome outcome, std::string message) {
    TStartup result;
    result.Outcome = outcome;
    result.Message = std::move(message);
    return result;
}

// Too few arguments is also what --help gets: the message stays what scripts expect, these lines help.
const std::vector<std::string> Usage{
    "usage: brickfell PLAYER1 PLAYER2 W0 W1 W2 W3 W4 W5 W6 [SEED]",
    "W0..W6: how often each piece kind is dealt, 0..1000 each, not all 0; SEED: a 32-bit integer that "
    "replays a match (left out: drawn from the clock and written here as \"seed: N\")"};

std::string NotAnInteger(const std::vector<std::string>& args, std::size_t index) {
    return "Argument " + std::to_string(index) + " (\"" + args[index] + "\") is not an integer.";
}
}  // namespace

TStartup ExamineCommandLine(const std::vector<std::string>& args) {
    using enum TStartup::TOutcome;
    // The program's own path plus nine parameters make ten entries, which also guarantees that the
    // weight loop below stays within args.
    if (args.size() < 10) {
        TStartup result = Stop(Message, "need at least 9 parameters");
        result.Details = Usage;
        return result;
    }
    TStartup result;
    result.ProgramPaths = {"", args[1], args[2]};
    for (int kind = 0; kind < PieceKinds; ++kind) {
        // The weights follow the two player paths, so kind 0 is args[3] and kind 6 is args[9].
        const std::size_t index = static_cast<std::size_t>(kind) + 3;
        const auto weight = ParseInteger(args[index]);
        if (!weight) return Stop(NotInteger, NotAnInteger(args, index));
        if (*weight < 0 || *weight > 1000) {
            TStartup result = Stop(Message, "Strange probability");
            result.Details = {"argument " + std::to_string(index) + " (W" + std::to_string(kind) + ") is " +
                              args[index] + ": each weight must be 0..1000"};
            return result;
        }
        result.Weights[kind] = *weight;
        result.WeightTotal += *weight;
    }
    if (result.WeightTotal == 0) return Stop(Message, "All probabilities can't be zero.");
    // Arguments after the seed are ignored. An explicit seed of 0 still counts as given, because
    // Seed is an optional.
    if (args.size() >= 11) {
        result.Seed = ParseInteger(args[10]);
        if (!result.Seed) return Stop(NotInteger, NotAnInteger(args, 10));
    }
    return result;
}

// Keeps the bits and changes only the reading: 3000000000 becomes -1294967296.
std::int32_t SeedArgument(std::uint32_t seed) { return static_cast<std::int32_t>(seed); }
