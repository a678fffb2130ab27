// Whole matches with the real referee and scripted players: how matches end, the pieces dealt, the
// repeatability of a seeded match, and the window from the first turn to the verdict box.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e_support.h"

namespace {
namespace fs = std::filesystem;

const std::string OnlyKind0[] = {"1000", "0", "0", "0", "0", "0", "0"};

// A scripted player started through a wrapper (players get no arguments); it logs what it receives.
std::string Scripted(const TTempDir& dir, const std::string& name, const std::string& flags) {
    return ScriptedPlayer(dir.Path(), name, flags + " --log " + (dir / (name + ".log")));
}

std::vector<std::string> Arguments(const std::string& p1, const std::string& p2,
                                   const std::string (&weights)[7], const std::string& seed = "") {
    std::vector<std::string> args{p1, p2};
    args.insert(args.end(), std::begin(weights), std::end(weights));
    if (!seed.empty()) args.push_back(seed);
    return args;
}

std::string Verdict(const std::string& p1, const std::string& p2) {
    return "Game over.\nPlayer 1: " + p1 + "\nPlayer 2: " + p2 + "\n";
}

// The messages a scripted player received, in order, as logged ("in TEXT" lines, CR LF escaped).
std::vector<std::string> Received(const TTempDir& dir, const std::string& name) {
    std::vector<std::string> in;
    std::istringstream log(ReadFileText(dir / (name + ".log")));
    for (std::string line; std::getline(log, line);) {
        if (line.rfind("in ", 0) == 0) in.push_back(line.substr(3));
    }
    return in;
}

struct TMatchEnd {
    const char* Name;
    std::string Flags1, Flags2;
    std::string Status1, Status2;
    // What standard error must say of each player after its name ("has timed out: ..."); empty: nothing.
    std::string Explained1 = {}, Explained2 = {};
};

void PrintTo(const TMatchEnd& c, std::ostream* os) { *os << c.Name; }

// The explanation lines ("brickfell: player N (PATH, pid ID) ...") of one player, the part after its name.
std::vector<std::string> Explanations(const std::string& err, int p, const std::string& path) {
    const std::string name = "brickfell: player " + std::to_string(p) + " (" + path + ", pid ";
    std::vector<std::string> found;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        const auto end = line.find(") ");
        if (line.rfind(name, 0) == 0 && end != std::string::npos) found.push_back(line.substr(end + 2));
    }
    return found;
}

class MatchEndTest : public testing::TestWithParam<TMatchEnd> {};

// Only kind 0 is dealt: a bar stood upright in one column fills it in five turns and loses in the sixth.
TEST_P(MatchEndTest, VerdictNamesEachPlayersStateAndStandardErrorWhy) {
    const auto& c = GetParam();
    TTempDir dir;
    const std::string p1 = Scripted(dir, "p1", c.Flags1), p2 = Scripted(dir, "p2", c.Flags2);
    const TRefereeRun run = RunHeadless(Arguments(p1, p2, OnlyKind0, "7"), dir.Path());
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out, Verdict(c.Status1, c.Status2)) << run.Err;
    const auto expect = [&](int p, const std::string& path, const std::string& explained) {
        const auto lines = Explanations(run.Err, p, path);
        if (explained.empty()) {
            EXPECT_EQ(lines, std::vector<std::string>{}) << "player " << p;
            return;
        }
        ASSERT_EQ(lines.size(), 1u) << "player " << p << ":\n" << run.Err;
        EXPECT_EQ(lines[0].substr(0, explained.size()), explained) << "player " << p;
    };
    expect(1, p1, c.Explained1);
    expect(2, p2, c.Explained2);
}

const std::string Spread = "--move 0 1 --move 0 2 --move 0 3 --move 0 4 --move 0 5 --move 0 6 --move 0 7";

INSTANTIATE_TEST_SUITE_P(
    Ends, MatchEndTest,
    testing::Values(
        TMatchEnd{"OneLoses", "--move 0 0", Spread, "lost", "still alive"},
        TMatchEnd{"BothLoseInOneTurn", "--move 0 0", "--move 0 9", "lost", "lost"},
        TMatchEnd{"BadRotation", Spread, "--move 7 0", "still alive", "passed an incorrect parameter", "",
                  "has passed an incorrect parameter: rotation 7 at turn 1, where 0..3 is allowed"},
        TMatchEnd{"BadColumn", "--move 1 7", Spread, "passed an incorrect parameter", "still alive",
                  "has passed an incorrect parameter: column 7 at turn 1 for a piece 4 wide in rotation 1, "
                  "where 0..6 is allowed"},
        TMatchEnd{
            "BadBoardRequest", Spread, "--board-requests 2", "still alive", "passed an incorrect parameter",
            "",
            "has passed an incorrect parameter: asked for board 2 in turn 1, where the selector must be 0 "
            "(its own) or 1 (its opponent's)"},
        TMatchEnd{"MoveInsteadOfReady", "--opening-move --move 0 0", "--move 0 0", "didn't even start",
                  "lost",
                  "didn't even start: it never sent its ready message: its first reply, in the opening wait, "
                  "was a move"},
        TMatchEnd{"Exits", Spread, "--exit-after 1", "still alive", "terminated unexpectedly", "",
                  "has terminated unexpectedly: it exited with code 0 during "},
        TMatchEnd{"CrashesAtTurn2", "--exit-at 2 3", Spread, "terminated unexpectedly", "still alive",
                  "has terminated unexpectedly: it exited with code 3 during turn 2"},
        // The real limits: 3 s of CPU, 15 s of waiting, in one opening wait.
        TMatchEnd{"SpinsAndSleeps", "--no-ready --spin", "--no-ready", "timed out", "been idle for too long",
                  "has timed out: 3.0",
                  "has been idle for too long: no ready message within 15.00 s of the "
                  "opening wait"}));

// A .out that is no message is told at once, once, and again in the explanation of the idle verdict.
TEST(Match, AnUnreadableMessageIsToldWhenFirstSeenAndExplainsTheIdleVerdict) {
    TTempDir dir;
    const std::string p1 = Scripted(dir, "p1", "--reply-text '2,0,3\\r\\n'"),
                      p2 = Scripted(dir, "p2", Spread);
    TReferee referee(Arguments(p1, p2, OnlyKind0, "7"), dir.Path(),
                     {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    const std::string unreadable =
        "wrote a .out that holds 7 bytes that are no message: \"2,0,3\\r\\n\" (the "
        "first number must be 1, 2 or 3, alone at the start of its line)";
    EXPECT_TRUE(WaitUntil([&] {
        return Explanations(referee.ErrSoFar(), 1, p1) == std::vector<std::string>{unreadable};
    })) << referee.ErrSoFar();
    const TRefereeRun run = referee.Wait();
    EXPECT_EQ(run.Out, Verdict("been idle for too long", "still alive")) << run.Err;
    EXPECT_EQ(
        Explanations(run.Err, 1, p1),
        (std::vector<std::string>{unreadable,
                                  "has been idle for too long: no reply to the piece of turn 1 within "
                                  "15.05 s; its .out holds 7 bytes that are no message: \"2,0,3\\r\\n\" "
                                  "(the first number must be 1, 2 or 3, alone at the start of its line)"}));
    EXPECT_EQ(Explanations(run.Err, 2, p2), std::vector<std::string>{});
}

// Each distinct unreadable content is told once, ten at most; a message written over it is still taken.
TEST(Match, UnreadableMessagesAreToldOnceEachAndTenAtMost) {
    if (const std::string why = SkipReason("a shell-script player"); !why.empty()) GTEST_SKIP() << why;
    TTempDir dir;
    const std::string p1 = WriteScript(dir / "p1.sh", R"(c=communication; t=$c/t$$; out=$c/$$.out
printf '1\r\n' > $t; mv $t $out
while [ ! -e $c/$$.in ]; do sleep 0.01; done
for i in 1 1 2 3 4 5 6 7 8 9 10 11 12; do printf "q$i\n" > $t; mv $t $out; sleep 0.15; done
printf '2\r\n7\r\n0\r\n' > $t; mv $t $out
exec sleep 60)");
    const std::string p2 = Scripted(dir, "p2", Spread);
    const TRefereeRun run = RunHeadless(Arguments(p1, p2, OnlyKind0, "7"), dir.Path());
    EXPECT_EQ(run.Out, Verdict("passed an incorrect parameter", "still alive")) << run.Err;
    std::vector<std::string> expected;
    for (int i = 1; i <= 10; ++i) {
        const std::string x = "q" + std::to_string(i);
        expected.push_back("wrote a .out that holds " + std::to_string(x.size() + 1) +
                           " bytes that are no message: \"" + x +
                           "\\n\" (the first number must be 1, 2 or 3, alone at the start of its line)");
    }
    expected.push_back("has passed an incorrect parameter: rotation 7 at turn 1, where 0..3 is allowed");
    EXPECT_EQ(Explanations(run.Err, 1, p1), expected);
}

TEST(Match, WeightsThatAllowOneKindDealOnlyThatKind) {
    TTempDir dir;
    const std::string weights[7] = {"0", "0", "0", "0", "0", "0", "5"};
    const TRefereeRun run = RunHeadless(
        Arguments(Scripted(dir, "p1", "--move 0 0"), Scripted(dir, "p2", "--move 0 8"), weights), dir.Path());
    EXPECT_EQ(run.Out, Verdict("lost", "lost"));
    // A square fills two rows a turn: ten turns fill the column, the eleventh loses.
    for (const char* name : {"p1", "p2"}) {
        EXPECT_EQ(Received(dir, name), std::vector<std::string>(11, "6\\r\\n")) << name;
    }
}

// Moves that keep both players alive for a while, with both boards asked for every turn.
const std::string Wander =
    "--board-requests 0,1 --move 0 0 --move 1 2 --move 2 7 --move 3 5 --move 0 9 --move 1 4 --move 0 3 "
    "--move 2 1";

TEST(Match, ASeedRepeatsTheMatchAndAnotherSeedChangesIt) {
    const std::string weights[7] = {"1", "2", "3", "4", "5", "6", "7"};
    auto play = [&](const std::string& seed) {
        TTempDir dir;
        const TRefereeRun run = RunHeadless(
            Arguments(Scripted(dir, "p1", Wander), Scripted(dir, "p2", Wander), weights, seed), dir.Path());
        return std::make_tuple(run.Out, Received(dir, "p1"), Received(dir, "p2"));
    };
    const auto first = play("-123456");
    const auto again = play("-123456");
    const auto other = play("$1E240");
    EXPECT_EQ(first, again);
    EXPECT_GT(std::get<1>(first).size(), 12u) << "the match should last several turns";
    EXPECT_NE(std::get<1>(first), std::get<1>(other));
}

// A player that writes its .out in several steps while holding it open must never have a half message
// read; one that renames a finished file into place neither. Each asks for its own board every turn,
// which must show exactly the bars placed so far: a move misread as "2" and two zeros would stand a
// bar upright in column 0 instead.
TEST(Match, SlowAndAtomicWritersAreNeverMisread) {
    TTempDir dir;
    const TRefereeRun run =
        RunHeadless(Arguments(Scripted(dir, "slow", "--hold-open-ms 15 --board-requests 0 --move 1 3"),
                              Scripted(dir, "atomic", "--board-requests 0 --move 1 3"), OnlyKind0),
                    dir.Path());
    EXPECT_EQ(run.Out, Verdict("lost", "lost"));
    for (const char* name : {"slow", "atomic"}) {
        std::vector<std::string> dumps;
        for (const std::string& message : Received(dir, name)) {
            if (message.size() == 200) dumps.push_back(message);
        }
        ASSERT_EQ(dumps.size(), 21u) << name;
        for (std::size_t turn = 1; turn <= dumps.size(); ++turn) {
            std::string expected(200, '0');
            for (std::size_t row = 20 - (turn - 1); row < 20; ++row)
                expected.replace(row * 10 + 3, 4, "1111");
            EXPECT_EQ(dumps[turn - 1], expected) << name << " turn " << turn;
        }
    }
}

// The test itself plays both players by writing their .out files: it knows exactly when the referee is
// waiting, so it can look at the window at a known moment.
class TPuppet {
public:
    TPuppet(const TTempDir& dir, int pid)
        : FIn(dir / ("communication/" + std::to_string(pid) + ".in")),
          FOut(dir / ("communication/" + std::to_string(pid) + ".out")) {}

    // Writes a message atomically and waits until the referee has taken it.
    bool Send(const std::string& message) {
        WriteFileText(FOut + ".tmp", message);
        fs::rename(FOut + ".tmp", FOut);
        return WaitUntil([&] { return !fs::exists(FOut); });
    }
    // Waits for a complete message in the .in file, then erases it so the next one is seen as new.
    std::string Receive() {
        std::string text;
        WaitUntil([&] {
            text = ReadFileText(FIn);
            return text.size() == 200 || (text.size() >= 3 && text.ends_with("\r\n"));
        });
        fs::remove(FIn);
        return text;
    }

private:
    std::string FIn, FOut;
};

class MatchWindowTest : public testing::Test {
protected:
    void SetUp() override {
        if (!X.Ok()) GTEST_SKIP() << X.Missing();
    }
    // Every pixel of the board's box: a cell painted in part, or shown in part, is caught too.
    static bool Shown(const TXvfb::TImage& shot, const TWindowInfo& window, int boxLeft,
                      const std::string& dump) {
        for (int y = 0; y < 500; ++y) {
            for (int x = 0; x < 250; ++x) {
                const std::uint32_t expected = dump[(y / 25) * 10 + x / 25] == '1' ? 0x000000 : 0xFFFFFF;
                if (shot.Pixel(window.X + boxLeft + x, window.Y + 8 + y) != expected) return false;
            }
        }
        return true;
    }
    // Both boards as the dumps describe them, allowing the X server a moment to show the last paint.
    void ExpectBoardsShown(const TWindowInfo& window, const std::string& left, const std::string& right) {
        ASSERT_EQ(left.size(), 200u);
        ASSERT_EQ(right.size(), 200u);
        TXvfb::TImage shot;
        const bool shown = WaitUntil(
            [&] {
                shot = X.Screenshot();
                return Shown(shot, window, 8, left) && Shown(shot, window, 272, right);
            },
            std::chrono::seconds(3));
        EXPECT_TRUE(shown) << "left board shown: " << Shown(shot, window, 8, left)
                           << ", right board shown: " << Shown(shot, window, 272, right);
    }
    TXvfb X;
    TTempDir Dir;
};

TEST_F(MatchWindowTest, ShowsTheBoardsRepaintsThemAndEndsWithTheVerdictBox) {
    // Each seat records its own pid: the two programs may start running in either order.
    const std::string seat1 = WriteScript(Dir / "seat1.sh", "echo $$ > pid1\nexec sleep 600");
    const std::string seat2 = WriteScript(Dir / "seat2.sh", "echo $$ > pid2\nexec sleep 600");
    TReferee referee(Arguments(seat1, seat2, OnlyKind0), Dir.Path(), X.Env());
    std::vector<int> pids;
    ASSERT_TRUE(WaitUntil([&] {
        pids.clear();
        for (const char* name : {"pid1", "pid2"}) {
            const std::string text = ReadFileText(Dir / name);
            if (!text.ends_with("\n")) return false;
            pids.push_back(std::stoi(text));
        }
        return true;
    }));
    TPuppet p1(Dir, pids[0]), p2(Dir, pids[1]);
    ASSERT_TRUE(p1.Send("1\n"));
    ASSERT_TRUE(p2.Send("1\n"));
    const std::vector<std::pair<std::string, std::string>> moves = {
        {"2\n0\n0\n", "2\n1\n6\n"}, {"2\n1\n2\n", "2\n0\n9\n"}, {"2\n0\n9\n", "2\n1\n0\n"}};
    for (const auto& [move1, move2] : moves) {
        EXPECT_EQ(p1.Receive(), "0\r\n");
        EXPECT_EQ(p2.Receive(), "0\r\n");
        ASSERT_TRUE(p1.Send(move1));
        ASSERT_TRUE(p2.Send(move2));
    }
    // The next piece is dealt once the last turn is resolved: the boards are still now.
    EXPECT_EQ(p1.Receive(), "0\r\n");
    EXPECT_EQ(p2.Receive(), "0\r\n");
    ASSERT_TRUE(p1.Send("3\n0\n"));
    const std::string own = p1.Receive();
    ASSERT_TRUE(p1.Send("3\n1\n"));
    const std::string opponent = p1.Receive();
    EXPECT_EQ(std::count(own.begin(), own.end(), '1'), 12);
    EXPECT_EQ(std::count(opponent.begin(), opponent.end(), '1'), 12);

    const unsigned long window = X.FindWindow("Brickfell");
    ASSERT_NE(window, 0u);
    const TWindowInfo geometry = WindowGeometry(X, window);
    ExpectBoardsShown(geometry, own, opponent);

    // Hidden and shown again, the window paints both boards anew from the match state.
    X.Shell("xdotool windowunmap --sync " + std::to_string(window));
    X.Shell("xdotool windowmap --sync " + std::to_string(window));
    ExpectBoardsShown(geometry, own, opponent);

    ASSERT_TRUE(p1.Send("2\n4\n0\n"));
    ASSERT_TRUE(p2.Send("2\n0\n4\n"));
    std::vector<unsigned long> windows;
    ASSERT_TRUE(WaitUntil([&] { return (windows = X.FindWindows("Brickfell")).size() >= 2; }))
        << "the verdict box did not appear";
    EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(pids[0]) && !ProcessAlive(pids[1]); }))
        << "players are ended before the verdict is shown";
    EXPECT_EQ(referee.OutSoFar(), Verdict("passed an incorrect parameter", "still alive"));
    const unsigned long box = windows[0] == window ? windows[1] : windows[0];
    X.Shell("xdotool key --window " + std::to_string(box) + " Return");
    const TRefereeRun run = referee.Wait(std::chrono::seconds(10));
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 0);
}
}  // namespace
