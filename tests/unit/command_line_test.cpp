/*
 * Checks how an argument list turns into either a match ready to run or a message explaining the
 * refusal. Faulty command lines form a table that one parameterized test goes through, comparing
 * outcome, message and detail lines; separate tests cover accepted lines and the seed. They all
 * build their input with a helper that puts the program's name in front, as the system does.
 */
#include "match/command_line.h"

#include <gtest/gtest.h>

namespace {
using enum TStartup::TOutcome;

// The name takes index 0, so positions match the argument numbers in messages: players are 1 and
// 2, W0 to W6 are 3 to 9, and the seed is 10.
std::vector<std::string> Args(std::vector<std::string> rest) {
    rest.insert(rest.begin(), "brickfell");
    return rest;
}

const std::vector<std::string> Usage{
    "usage: brickfell PLAYER1 PLAYER2 W0 W1 W2 W3 W4 W5 W6 [SEED]",
    "W0..W6: how often each piece kind is dealt, 0..1000 each, not all 0; SEED: a 32-bit integer that "
    "replays a match (left out: drawn from the clock and written here as \"seed: N\")"};

struct TCommandLineCase {
    std::vector<std::string> Rest;  // the arguments after the program's own path
    TStartup::TOutcome Outcome;
    std::string Message;
    // Left out, it means that no detail lines may appear, since the test compares it as well.
    std::vector<std::string> Details = {};
};

// GoogleTest finds this through the argument's type, so it must stay in the same namespace as
// TCommandLineCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TCommandLineCase& c, std::ostream* os) {
    for (const auto& arg : c.Rest) *os << arg << ' ';
}

class ExamineCommandLineTest : public testing::TestWithParam<TCommandLineCase> {};

// Some cases hold two faults, and the expected message shows which is met first. With seven zero
// weights and the seed "junk", the weights are reported, so the seed is read only after their sum
// is checked.
TEST_P(ExamineCommandLineTest, FirstFailingCheckDecides) {
    const auto& c = GetParam();
    const TStartup startup = ExamineCommandLine(Args(c.Rest));
    EXPECT_EQ(startup.Outcome, c.Outcome);
    EXPECT_EQ(startup.Message, c.Message);
    EXPECT_EQ(startup.Details, c.Details);
}

// The limits are tested from just outside: -1 and 1001. 0x3E9 is 1001 too (768 + 224 + 9), but the
// message must repeat it as typed. Eight arguments are one short of two players and seven weights.
INSTANTIATE_TEST_SUITE_P(
    Failures, ExamineCommandLineTest,
    testing::Values(
        TCommandLineCase{{}, Message, "need at least 9 parameters", Usage},
        TCommandLineCase{{"--help"}, Message, "need at least 9 parameters", Usage},
        TCommandLineCase{
            {"a", "b", "1", "1", "1", "1", "1", "1"}, Message, "need at least 9 parameters", Usage},
        TCommandLineCase{{"a", "b", "1", "1", "1", "1", "1", "1", "1001"},
                         Message,
                         "Strange probability",
                         {"argument 9 (W6) is 1001: each weight must be 0..1000"}},
        // The value as given, in whatever syntax it was written.
        TCommandLineCase{{"a", "b", "-1", "x", "1", "1", "1", "1", "1"},
                         Message,
                         "Strange probability",
                         {"argument 3 (W0) is -1: each weight must be 0..1000"}},
        TCommandLineCase{{"a", "b", "1", "1", "1", "1", "0x3E9", "1", "1"},
                         Message,
                         "Strange probability",
                         {"argument 7 (W4) is 0x3E9: each weight must be 0..1000"}},
        // Weights are examined in order: an out-of-range weight before a malformed one, and after it.
        TCommandLineCase{{"a", "b", "1", "1001", "oops", "1", "1", "1", "1"},
                         Message,
                         "Strange probability",
                         {"argument 4 (W1) is 1001: each weight must be 0..1000"}},
        TCommandLineCase{{"a", "b", "1", "oops", "1001", "1", "1", "1", "1"},
                         NotInteger,
                         "Argument 4 (\"oops\") is not an integer."},
        TCommandLineCase{
            {"a", "b", "0", "0", "0", "0", "0", "0", "0"}, Message, "All probabilities can't be zero."},
        TCommandLineCase{{"a", "b", "0", "0", "0", "0", "0", "0", "0", "junk"},
                         Message,
                         "All probabilities can't be zero."},
        TCommandLineCase{{"a", "b", "1", "1", "1", "1", "1", "1", "1", "12z"},
                         NotInteger,
                         "Argument 10 (\"12z\") is not an integer."}));

TEST(ExamineCommandLine, FixesWeightsPathsAndSeed) {
    // "$A" and "0x0" are hexadecimal, "+3" has an explicit sign, and 1000 is the highest weight
    // allowed. The total is 10 + 3 + 1000 + 5 = 1018, the seed -0x10 is -16, and an eleventh
    // argument is ignored.
    const TStartup startup =
        ExamineCommandLine(Args({"p1", "p2", "$A", "0", "+3", "0x0", "1000", "0", "5", "-0x10", "ignored"}));
    // Spelled out because in a test body the bare name Run would find testing::Test::Run first.
    ASSERT_EQ(startup.Outcome, TStartup::TOutcome::Run);
    EXPECT_EQ(startup.ProgramPaths[1], "p1");
    EXPECT_EQ(startup.ProgramPaths[2], "p2");
    EXPECT_EQ(startup.Weights, (std::array<std::int32_t, 7>{10, 0, 3, 0, 1000, 0, 5}));
    EXPECT_EQ(startup.WeightTotal, 1018);
    EXPECT_EQ(startup.Seed, -16);
    EXPECT_TRUE(startup.Details.empty());
}

TEST(SeedArgument, ReadsTheStateAsASignedIntegerThatTheCommandLineTakesBack) {
    // The values lie on both sides of the sign bit: 0x7FFFFFFF stays positive, 0x80000000 becomes
    // -2147483648 and 0xFFFFFFFF becomes -1. Printed, parsed and cast back, each must give the
    // same 32 bits, or a replay would start from another state.
    for (const std::uint32_t state : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        const std::int32_t argument = SeedArgument(state);
        EXPECT_EQ(argument, static_cast<std::int32_t>(state));
        const TStartup startup = ExamineCommandLine(
            Args({"p1", "p2", "1", "1", "1", "1", "1", "1", "1", std::to_string(argument)}));
        ASSERT_TRUE(startup.Seed.has_value()) << argument;
        EXPECT_EQ(static_cast<std::uint32_t>(*startup.Seed), state);
    }
}

TEST(ExamineCommandLine, NineArgumentsLeaveTheSeedToTheClock) {
    // One non-zero weight is enough for a valid match. Without a tenth argument the seed stays
    // empty, which keeps it distinct from a given seed of 0.
    const TStartup startup = ExamineCommandLine(Args({"p1", "p2", "0", "0", "0", "0", "0", "0", "5"}));
    ASSERT_EQ(startup.Outcome, TStartup::TOutcome::Run);
    EXPECT_FALSE(startup.Seed.has_value());
    EXPECT_EQ(startup.WeightTotal, 5);
}
}  // namespace
