#include "match/command_line.h"

#include "exchange/integer.h"

namespace {
TStartup Stop(TStartup::TOutcome outcome, std::string message) {
    TStartup result;
    result.Outcome = outcome;
    result.Message = std::move(message);
    return result;
}

std::string NotAnInteger(const std::vector<std::string>& args, std::size_t index) {
    return "Argument " + std::to_string(index) + " (\"" + args[index] + "\") is not an integer.";
}
}  // namespace

TStartup ExamineCommandLine(const std::vector<std::string>& args) {
    using enum TStartup::TOutcome;
    if (args.size() < 10) return Stop(Message, "need at least 9 parameters");
    TStartup result;
    result.ProgramPaths = {"", args[1], args[2]};
    for (int kind = 0; kind < PieceKinds; ++kind) {
        const std::size_t index = static_cast<std::size_t>(kind) + 3;
        const auto weight = ParseInteger(args[index]);
        if (!weight) return Stop(NotInteger, NotAnInteger(args, index));
        if (*weight < 0 || *weight > 1000) return Stop(Message, "Strange probability");
        result.Weights[kind] = *weight;
        result.WeightTotal += *weight;
    }
    if (result.WeightTotal == 0) return Stop(Message, "All probabilities can't be zero.");
    if (args.size() >= 11) {
        result.Seed = ParseInteger(args[10]);
        if (!result.Seed) return Stop(NotInteger, NotAnInteger(args, 10));
    }
    return result;
}
