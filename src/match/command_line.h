#pragma once
// Examining the referee's command line: PLAYER1 PLAYER2 W0 W1 W2 W3 W4 W5 W6 [SEED].

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rules/pieces.h"

struct TStartup {
    enum class TOutcome {
        Run,         // start the match
        Message,     // show Message, exit 0
        NotInteger,  // show Message, exit 2
    };
    TOutcome Outcome = TOutcome::Run;
    std::string Message;
    std::vector<std::string> Details;  // lines for standard error only, after Message: what to do about it
    std::array<std::string, 3> ProgramPaths;  // [1..2]
    std::array<std::int32_t, PieceKinds> Weights{};
    std::int32_t WeightTotal = 0;
    std::optional<std::int32_t> Seed;  // empty: seed from the clock
};

// args[0] is the referee's own path and is not used. Checks run in order and the first failure decides.
TStartup ExamineCommandLine(const std::vector<std::string>& args);

// A seed as the referee prints and takes it: the state's 32 bits read as a signed integer.
std::int32_t SeedArgument(std::uint32_t seed);
