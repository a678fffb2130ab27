#include "match/command_line.h"

#include <gtest/gtest.h>

namespace {
using enum TStartup::TOutcome;

std::vector<std::string> Args(std::vector<std::string> rest) {
    rest.insert(rest.begin(), "brickfell");
    return rest;
}

struct TCommandLineCase {
    std::vector<std::string> Rest;  // the arguments after the program's own path
    TStartup::TOutcome Outcome;
    std::string Message;
};

void PrintTo(const TCommandLineCase& c, std::ostream* os) {
    for (const auto& arg : c.Rest) *os << arg << ' ';
}

class ExamineCommandLineTest : public testing::TestWithParam<TCommandLineCase> {};

TEST_P(ExamineCommandLineTest, FirstFailingCheckDecides) {
    const auto& c = GetParam();
    const TStartup startup = ExamineCommandLine(Args(c.Rest));
    EXPECT_EQ(startup.Outcome, c.Outcome);
    EXPECT_EQ(startup.Message, c.Message);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ExamineCommandLineTest,
    testing::Values(
        TCommandLineCase{{}, Message, "need at least 9 parameters"},
        TCommandLineCase{{"a", "b", "1", "1", "1", "1", "1", "1"}, Message, "need at least 9 parameters"},
        TCommandLineCase{{"a", "b", "1", "1", "1", "1", "1", "1", "1001"}, Message, "Strange probability"},
        TCommandLineCase{{"a", "b", "-1", "x", "1", "1", "1", "1", "1"}, Message, "Strange probability"},
        // Weights are examined in order: an out-of-range weight before a malformed one, and after it.
        TCommandLineCase{{"a", "b", "1", "1001", "oops", "1", "1", "1", "1"}, Message, "Strange probability"},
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
    const TStartup startup =
        ExamineCommandLine(Args({"p1", "p2", "$A", "0", "+3", "0x0", "1000", "0", "5", "-0x10", "ignored"}));
    ASSERT_EQ(startup.Outcome, TStartup::TOutcome::Run);
    EXPECT_EQ(startup.ProgramPaths[1], "p1");
    EXPECT_EQ(startup.ProgramPaths[2], "p2");
    EXPECT_EQ(startup.Weights, (std::array<std::int32_t, 7>{10, 0, 3, 0, 1000, 0, 5}));
    EXPECT_EQ(startup.WeightTotal, 1018);
    EXPECT_EQ(startup.Seed, -16);
}

TEST(ExamineCommandLine, NineArgumentsLeaveTheSeedToTheClock) {
    const TStartup startup = ExamineCommandLine(Args({"p1", "p2", "0", "0", "0", "0", "0", "0", "5"}));
    ASSERT_EQ(startup.Outcome, TStartup::TOutcome::Run);
    EXPECT_FALSE(startup.Seed.has_value());
    EXPECT_EQ(startup.WeightTotal, 5);
}
}  // namespace
