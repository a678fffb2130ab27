// The bundled bots through the real referee: the kit's board model against the referee's own boards,
// the Python starter bot, the kit's minimal example, and the greedy bot against the random one.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "e2e_support.h"

namespace {
const std::vector<std::string> EvenWeights{"1", "1", "1", "1", "1", "1", "1"};
const std::vector<std::string> OnlyKind6{"0", "0", "0", "0", "0", "0", "1"};
// Kinds 3 and 4 thrice as often: boards get holes sooner and matches end sooner.
const std::vector<std::string> Skewed{"1", "1", "1", "3", "3", "1", "1"};

std::string Bot(const std::string& name) { return BundledBot(name); }

std::vector<std::string> Arguments(const std::string& p1, const std::string& p2,
                                   const std::vector<std::string>& weights, const std::string& seed) {
    std::vector<std::string> args{p1, p2};
    args.insert(args.end(), weights.begin(), weights.end());
    args.push_back(seed);
    return args;
}

// The status text after "Player p: " in the verdict, empty when there is none.
std::string Status(const TRefereeRun& run, int p) {
    const std::string tag = "Player " + std::to_string(p) + ": ";
    const auto at = run.Out.find(tag);
    if (at == std::string::npos) return "";
    const auto end = run.Out.find('\n', at);
    return run.Out.substr(at + tag.size(), end - at - tag.size());
}

bool EndedByPlay(const std::string& status) { return status == "still alive" || status == "lost"; }

// The bots' verification log: one line per bot and turn.
struct TCheck {
    int Turn = 0;
    bool Ok = false;
    int Garbage = 0;
    std::string Line;
};

std::map<std::string, std::vector<TCheck>> ChecksByBot(const std::string& path) {
    std::map<std::string, std::vector<TCheck>> checks;
    std::istringstream log(ReadFileText(path));
    for (std::string line; std::getline(log, line);) {
        std::istringstream fields(line);
        std::string name, verdict;
        long long pid = 0, cpu = 0;
        TCheck check;
        fields >> name >> pid >> check.Turn >> cpu >> verdict;
        check.Ok = verdict == "ok" && static_cast<bool>(fields >> check.Garbage);
        check.Line = line;
        checks[name + " " + std::to_string(pid)].push_back(check);
    }
    return checks;
}

TRefereeRun PlayVerified(const TTempDir& dir, const std::vector<std::string>& args) {
    TReferee referee(args, dir.Path(),
                     {{"DISPLAY", std::nullopt},
                      {"WAYLAND_DISPLAY", std::nullopt},
                      {"BRICKFELL_VERIFY_LOG", dir / "verify.log"}});
    return referee.Wait(std::chrono::seconds(110));
}

// Each of the `bots` kit bots asked for its own board at every turn and found the one its model predicted
// after its last move, give or take garbage lines pushed in at the bottom; returns the garbage lines each
// bot saw.
std::map<std::string, int> ExpectModelAgreed(const TTempDir& dir, std::size_t bots, int minTurns) {
    const auto checks = ChecksByBot(dir / "verify.log");
    EXPECT_EQ(checks.size(), bots) << ReadFileText(dir / "verify.log");
    std::map<std::string, int> garbage;
    for (const auto& [bot, lines] : checks) {
        EXPECT_GE(static_cast<int>(lines.size()), minTurns) << bot;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].Turn, static_cast<int>(i) + 1) << bot << ": every piece taken once, in turn";
            EXPECT_TRUE(lines[i].Ok) << lines[i].Line;
            garbage[bot] += lines[i].Garbage;
        }
    }
    return garbage;
}

// Both bots clear rows, so garbage flows both ways; seed 9 gives a short match (64 turns when written).
TEST(BotsTest, BoardModelFollowsTheRefereeThroughGarbage) {
    TTempDir dir;
    const TRefereeRun run =
        PlayVerified(dir, Arguments(Bot("lookahead_bot"), Bot("greedy_bot"), Skewed, "9"));
    ASSERT_FALSE(run.TimedOut);
    EXPECT_TRUE(EndedByPlay(Status(run, 1))) << run.Out;
    EXPECT_TRUE(EndedByPlay(Status(run, 2))) << run.Out;
    const auto garbage = ExpectModelAgreed(dir, 2, 50);
    for (const auto& [bot, lines] : garbage) EXPECT_GT(lines, 0) << bot << " received no garbage";
}

// Random play leaves overhangs everywhere: pieces must stop on the first cell they meet from above.
TEST(BotsTest, BoardModelFollowsTheRefereeThroughRandomPlay) {
    TTempDir dir;
    const TRefereeRun run =
        PlayVerified(dir, Arguments(Bot("random_bot"), Bot("random_bot"), EvenWeights, "11"));
    ASSERT_FALSE(run.TimedOut);
    EXPECT_TRUE(EndedByPlay(Status(run, 1))) << run.Out;
    EXPECT_TRUE(EndedByPlay(Status(run, 2))) << run.Out;
    ExpectModelAgreed(dir, 2, 5);
}

TEST(BotsTest, PythonStarterBotPlaysAWholeMatch) {
    if (const std::string why = SkipReason("a script as a player (#!/usr/bin/env python3)"); !why.empty())
        GTEST_SKIP() << why;
    TTempDir dir;
    // The random bot's log counts the turns: the starter bot answered piece after piece, not just one.
    const TRefereeRun run =
        PlayVerified(dir, Arguments(Bot("starter_bot.py"), Bot("random_bot"), EvenWeights, "5"));
    ASSERT_FALSE(run.TimedOut);
    EXPECT_TRUE(EndedByPlay(Status(run, 1))) << run.Out << run.Err;
    EXPECT_TRUE(EndedByPlay(Status(run, 2))) << run.Out;
    ExpectModelAgreed(dir, 1, 5);
}

// The example in docs/KIT.md, as built: it plays legal moves turn after turn, and its board model (the
// kit's, with no strategy code of the bundled bots) matches the referee's boards.
TEST(BotsTest, MinimalExampleBotPlaysLegalMoves) {
    TTempDir dir;
    const TRefereeRun run =
        PlayVerified(dir, Arguments(Bot("minimal_bot"), Bot("random_bot"), EvenWeights, "7"));
    ASSERT_FALSE(run.TimedOut);
    EXPECT_TRUE(EndedByPlay(Status(run, 1))) << run.Out << run.Err;
    EXPECT_TRUE(EndedByPlay(Status(run, 2))) << run.Out;
    ExpectModelAgreed(dir, 2, 5);
}

struct TDuel {
    const char* Name;
    std::vector<std::string> Weights;
};

void PrintTo(const TDuel& c, std::ostream* os) { *os << c.Name; }

class GreedyBeatsRandomTest : public testing::TestWithParam<TDuel> {};

// The random bot never asks for a board, so with a single kind dealt every piece message it gets is the
// same three bytes: it tells one turn from the next by the file's time stamps alone.
TEST_P(GreedyBeatsRandomTest, GreedyStaysAlive) {
    TTempDir dir;
    const TRefereeRun run =
        RunHeadless(Arguments(Bot("greedy_bot"), Bot("random_bot"), GetParam().Weights, "3"), dir.Path(),
                    std::chrono::seconds(110));
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Out, "Game over.\nPlayer 1: still alive\nPlayer 2: lost\n") << run.Err;
}

INSTANTIATE_TEST_SUITE_P(Weights, GreedyBeatsRandomTest,
                         testing::Values(TDuel{"EveryKind", EvenWeights}, TDuel{"OnlyKind6", OnlyKind6}));
}  // namespace
