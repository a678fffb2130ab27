// The arena's results reader, built on simdjson on Linux and on nlohmann-json where simdjson is missing
// (Windows): both must accept and refuse the same lines with the same messages.
#include <gtest/gtest.h>

#include <string>

#include "arena/result_record.h"

namespace {
// The first seed is the largest unsigned 32-bit number, so a reader that went through a signed
// 32-bit type would not give it back. The bots' order matters: a match's bots are read as indices
// into this list.
const std::string Schedule =
    R"("schedule":{"id":"8932e1a3540c4019","bots":["greedy_bot","lookahead_bot"],)"
    R"("weights":[1,2,3,4,5,6,7],"first_seed":4294967295,"rounds":20,"pairing":"round robin","paced":false})";
// Seat 1 holds the schedule's second bot, so seat numbers and bot indices differ and a mix-up of
// the two shows.
const std::string Players =
    R"("players":[{"seat":1,"bot":"lookahead_bot","status":5},{"seat":2,"bot":"greedy_bot","status":1}])";

// Joins the parts into one object and adds the braces and commas itself, so no part may bring its
// own. Each bad line below can then replace one part and leave the others valid.
std::string Line(const std::string& head, const std::string& players = Players,
                 const std::string& schedule = Schedule) {
    return "{" + head + "," + players + R"(,"run":"3f09c1d27a8e4b65",)" + schedule + R"(,"shard":"0/1"})";
}
const std::string Head = R"("match":3,"round":1,"seed":-7,"weights":[1,1,1,1,1,1,1],"turns":123,"winner":2)";

// Reads one line with the schedule's parameters asked for, then a second with a list of bots
// passed in, using the same reader and record. The second read must therefore overwrite what the
// first left behind.
TEST(ResultReader, ReadsTheMatchAndItsSchedule) {
    TResultReader reader;
    TResultRecord record;
    TScheduleParams params;
    std::string error;
    ASSERT_TRUE(reader.Read(Line(Head), record, error, &params)) << error;
    EXPECT_EQ(record.Run, "3f09c1d27a8e4b65");
    EXPECT_EQ(record.ScheduleId, "8932e1a3540c4019");
    EXPECT_EQ(record.Spec.Index, 3);
    EXPECT_EQ(record.Spec.Round, 1);
    // The line's seed is signed and the spec's unsigned: -7 becomes 4294967289, the same 32 bits.
    EXPECT_EQ(record.Spec.Seed, static_cast<std::uint32_t>(-7));
    EXPECT_EQ(record.Turns, 123);
    EXPECT_EQ(record.Winner, 2);
    // Entry 0 stands for no player and stays 0; seats 1 and 2 fill the entries of their own
    // number.
    EXPECT_EQ(record.Status, (std::array<std::int32_t, 3>{0, 5, 1}));
    // lookahead_bot sits in seat 1 and is entry 1 of the schedule's list, greedy_bot in seat 2 is
    // entry 0.
    EXPECT_EQ(record.Spec.Bots[1], 1);
    EXPECT_EQ(record.Spec.Bots[2], 0);
    TScheduleParams expected;
    expected.Bots = {"greedy_bot", "lookahead_bot"};
    expected.Weights = {1, 2, 3, 4, 5, 6, 7};
    expected.FirstSeed = 4294967295u;
    expected.Rounds = 20;
    expected.Pairing = TPairing::RoundRobin;
    expected.Paced = false;
    EXPECT_EQ(params, expected);

    // A later line of the same schedule, read against the bots already known; a draw.
    const std::vector<std::string> bots = {"lookahead_bot", "greedy_bot"};
    std::string draw = Head;
    // The 10 is the length of "winner":2 with its quotes, so the digit goes as well and null takes
    // its place.
    draw.replace(draw.find(R"("winner":2)"), 10, R"("winner":null)");
    ASSERT_TRUE(reader.Read(Line(draw), record, error, nullptr, &bots)) << error;
    EXPECT_EQ(record.Winner, 0);
    // The indices are now the other way round, because they count in the list passed in and not in
    // the schedule's own.
    EXPECT_EQ(record.Spec.Bots[1], 0);
    EXPECT_EQ(record.Spec.Bots[2], 1);
}

struct TBadLine {
    const char* Name;
    std::string Line;
    std::string Error;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name instead
// of as raw bytes.
void PrintTo(const TBadLine& c, std::ostream* os) { *os << c.Name; }

class BadResultLine : public testing::TestWithParam<TBadLine> {};

// Compares the whole message, so rewording one in the reader means changing its case here, and
// each JSON library has to give the same words.
TEST_P(BadResultLine, IsRefusedWithItsReason) {
    TResultReader reader;
    TResultRecord record;
    TScheduleParams params;
    std::string error;
    EXPECT_FALSE(reader.Read(GetParam().Line, record, error, &params));
    EXPECT_EQ(error, GetParam().Error);
}

// Changes the first occurrence only. If `from` does not occur, find gives npos and replace throws
// std::out_of_range, so a case cannot go on with an unchanged line.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Each case but the first two and "no schedule" spoils one part of a valid line. "no schedule" is
// put together by hand because Line always adds a schedule. The numeric cases sit just outside
// their range: -1 for a match, 2147483648 for a seed, 7 for a status.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadResultLine,
    testing::Values(
        TBadLine{"not json", "{\"match\":", "not a JSON object"},
        TBadLine{"an array", "[1,2]", "not a JSON object"},
        TBadLine{"negative match", Line(Replace(Head, "\"match\":3", "\"match\":-1")),
                 "\"match\" is missing or not an integer in 0..2147483647"},
        TBadLine{"seed too large", Line(Replace(Head, "\"seed\":-7", "\"seed\":2147483648")),
                 "\"seed\" is missing or not an integer in -2147483648..2147483647"},
        TBadLine{"turns a string", Line(Replace(Head, "\"turns\":123", "\"turns\":\"123\"")),
                 "\"turns\" is missing or not an integer in 0..2147483647"},
        TBadLine{"winner 3", Line(Replace(Head, "\"winner\":2", "\"winner\":3")),
                 "\"winner\" is not 1, 2 or null"},
        TBadLine{"one player", Line(Head, R"("players":[{"seat":1,"bot":"greedy_bot","status":5}])"),
                 "\"players\" is not two objects"},
        TBadLine{"status 7", Line(Head, Replace(Players, "\"status\":5", "\"status\":7")),
                 "player 1 has no \"bot\" name or no status 0..6"},
        TBadLine{"no schedule", "{" + Head + "," + Players + R"(,"run":"r"})", "no \"schedule\""},
        TBadLine{"six weights", Line(Head, Players, Replace(Schedule, "[1,2,3,4,5,6,7]", "[1,2,3,4,5,6]")),
                 "the schedule's weights are not seven integers 0..1000"},
        TBadLine{"one bot",
                 Line(Head, Players, Replace(Schedule, R"(["greedy_bot","lookahead_bot"])", R"(["x"])")),
                 "the schedule names fewer than two bots"},
        TBadLine{"unknown pairing", Line(Head, Players, Replace(Schedule, "round robin", "swiss")),
                 "the pairing \"swiss\" is none this program knows"},
        TBadLine{"paced a number", Line(Head, Players, Replace(Schedule, "\"paced\":false", "\"paced\":0")),
                 "\"paced\" is missing or not true or false"},
        TBadLine{"a bot not in the schedule", Line(Head, Replace(Players, "lookahead_bot", "stranger")),
                 "player 1 is \"stranger\", no bot of the schedule"}),
    [](const testing::TestParamInfo<TBadLine>& info) {
        // GoogleTest takes only letters, digits and underscores in these names, so "winner 3"
        // becomes "winner_3". Two cases must not end up with the same name. The cast is needed
        // because isalnum is undefined for negative char values.
        std::string name;
        for (const char* c = info.param.Name; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });
}  // namespace
