// The referee from process start to shutdown: command-line checks, the message folder, starting and
// ending the players, the window.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "e2e_support.h"

namespace {
namespace fs = std::filesystem;

// A player that records its pid and then waits forever.
std::string Sleeper(const TTempDir& dir) {
#ifdef _WIN32
    return ScriptedPlayer(dir.Path(), "sleeper", "--no-ready --pid-file pids");
#else
    // The exec keeps the shell's pid, so the number written is that of the process that goes on
    // sleeping. The line is appended because both players of a match share one pids file.
    return WriteScript(dir / "sleeper.sh", "echo $$ >> pids\nexec sleep 600");
#endif
}

// Rereads the whole file on each poll and clears the list first, so no pid is counted twice. If
// the wait runs out, the list comes back shorter than expected; callers must check its size before
// they index it.
std::vector<int> StartedPids(const TTempDir& dir, std::size_t expected) {
    std::vector<int> pids;
    WaitUntil([&] {
        pids.clear();
        std::istringstream in(ReadFileText(dir / "pids"));
        for (int pid; in >> pid;) pids.push_back(pid);
        return pids.size() >= expected;
    });
    return pids;
}

// Polls until not one of the pids is alive and gives false if the wait runs out. An empty list is
// true at once and proves nothing, which is why the tests assert the number of pids beforehand.
bool AllGone(const std::vector<int>& pids) {
    return WaitUntil([&] {
        for (const int pid : pids) {
            if (ProcessAlive(pid)) return false;
        }
        return true;
    });
}

const std::string UsageLines =
    "usage: brickfell PLAYER1 PLAYER2 W0 W1 W2 W3 W4 W5 W6 [SEED]\n"
    "W0..W6: how often each piece kind is dealt, 0..1000 each, not all 0; SEED: a 32-bit integer that "
    "replays a match (left out: drawn from the clock and written here as \"seed: N\")\n";

struct TBadCommandLine {
    // The two paths are arguments 1 and 2, so the first entry here is argument 3 (W0), the seventh
    // is argument 9 (W6) and an eighth is the seed, argument 10.
    std::vector<std::string> Weights;  // everything after the two program paths
    int ExitCode;
    std::string Message;
    // A row that leaves this out demands that the message line be all there is on standard error.
    std::string Details = {};  // the lines on standard error after the message
};

void PrintTo(const TBadCommandLine& c, std::ostream* os) { *os << c.Message; }

class BadCommandLineTest : public testing::TestWithParam<TBadCommandLine> {};

TEST_P(BadCommandLineTest, EndsBeforeAnyFolderOrPlayerExists) {
    const auto& c = GetParam();
    TTempDir dir;
    std::vector<std::string> args{Sleeper(dir), Sleeper(dir)};
    args.insert(args.end(), c.Weights.begin(), c.Weights.end());
    const TRefereeRun run = RunHeadless(args, dir.Path(), std::chrono::seconds(10));
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_EQ(run.Err, c.Message + "\n" + c.Details);
    EXPECT_EQ(run.Out, "");
    EXPECT_FALSE(fs::exists(dir / "communication"));
    EXPECT_FALSE(fs::exists(dir / "pids"));
}

// The first row has 2 paths and 6 weights, 8 arguments where 9 are needed. The next rows fix the
// order of checks: with 1001 before junk the range is reported, with junk before 1001 the syntax,
// so arguments are judged from left to right. The two kinds of error also differ in exit code, 0
// and 2. "$FFFFFFFF" counts as an integer out of range, and the spellings of zero such as "$0" and
// "-0" all parse and fail only as a set.
INSTANTIATE_TEST_SUITE_P(
    Messages, BadCommandLineTest,
    testing::Values(
        TBadCommandLine{{"1", "1", "1", "1", "1", "1"}, 0, "need at least 9 parameters", UsageLines},
        TBadCommandLine{{"1", "1001", "junk", "1", "1", "1", "1"},
                        0,
                        "Strange probability",
                        "argument 4 (W1) is 1001: each weight must be 0..1000\n"},
        TBadCommandLine{{"1", "1", "1", "1", "1", "1", "$FFFFFFFF"},
                        0,
                        "Strange probability",
                        "argument 9 (W6) is $FFFFFFFF: each weight must be 0..1000\n"},
        TBadCommandLine{
            {"1", "junk", "1001", "1", "1", "1", "1"}, 2, "Argument 4 (\"junk\") is not an integer."},
        TBadCommandLine{{"0", "0", "0", "$0", "0x0", "-0", "+0"}, 0, "All probabilities can't be zero."},
        TBadCommandLine{
            {"1", "1", "1", "1", "1", "1", "1", "0x1G"}, 2, "Argument 10 (\"0x1G\") is not an integer."}));

// Help is asked for the way other programs take it; the answer stays the referee's own for scripts.
TEST(Startup, HelpGetsTheShortCommandLineMessageAndTheUsage) {
    // A single argument is below the minimum of 9, so the expected text is the same as for any
    // command line that is too short.
    for (const char* help : {"--help", "-h"}) {
        TTempDir dir;
        const TRefereeRun run = RunHeadless({help}, dir.Path(), std::chrono::seconds(10));
        EXPECT_EQ(run.ExitCode, 0) << help;
        EXPECT_EQ(run.Err, "need at least 9 parameters\n" + UsageLines) << help;
        EXPECT_EQ(run.Out, "") << help;
    }
}

// Scripted players that stack every piece they get in the middle and log what they receive: the
// pieces of all seven kinds show which seed was played.
std::vector<std::string> PlayLogged(const TTempDir& dir, std::optional<std::string> seed, TRefereeRun& run) {
    std::vector<std::string> args{ScriptedPlayer(dir.Path(), "p1", "--move 0 4 --log p1.log"),
                                  ScriptedPlayer(dir.Path(), "p2", "--move 0 4 --log p2.log"),
                                  "1",
                                  "1",
                                  "1",
                                  "1",
                                  "1",
                                  "1",
                                  "1"};
    if (seed) args.push_back(*seed);
    // The finished run goes back through the reference parameter, because the return value is
    // taken by the list of received messages.
    run = RunHeadless(args, dir.Path());
    std::vector<std::string> received;
    std::istringstream log(ReadFileText(dir / "p1.log"));
    for (std::string line; std::getline(log, line);) {
        // Keeps just what the first player was sent, in order, so that the lists of two runs can
        // be compared directly.
        if (line.starts_with("in ")) received.push_back(line);
    }
    return received;
}

TEST(Startup, ASeedDrawnFromTheClockIsWrittenFirstAndReplaysTheMatch) {
    // Each run has its own folder, so the replay cannot pick up the logs of the first match.
    TTempDir first, again;
    TRefereeRun drawn, replayed;
    const auto pieces = PlayLogged(first, std::nullopt, drawn);
    ASSERT_EQ(drawn.ExitCode, 0) << drawn.Err;
    ASSERT_TRUE(drawn.Err.starts_with("seed: ")) << drawn.Err;
    // The prefix "seed: " is 6 characters long. For "seed: 42\n" the line end is at 8, so 8 - 6 =
    // 2 characters are taken, "42".
    const std::string seed = drawn.Err.substr(6, drawn.Err.find('\n') - 6);
    // Converting there and back rejects trailing characters, leading zeros and a plus sign, and
    // stoi throws if the number does not fit an int.
    ASSERT_EQ(std::to_string(std::stoi(seed)), seed) << "a signed 32-bit integer";
    // Two empty or very short lists could be equal by chance, so the comparison below needs a
    // match of some length.
    EXPECT_GT(pieces.size(), 5u);

    EXPECT_EQ(PlayLogged(again, seed, replayed), pieces);
    EXPECT_EQ(replayed.Out, drawn.Out);
    EXPECT_EQ(replayed.Err.find("seed:"), std::string::npos) << "a seed given is not written back";
}

// A good command line: the folder is made or emptied, both players start, and a signal ends it all.
struct TShutdown {
    int Signal;
    int ExitCode;  // -1: the referee itself was killed
};

void PrintTo(const TShutdown& c, std::ostream* os) { *os << "signal " << c.Signal; }

class ShutdownTest : public testing::TestWithParam<TShutdown> {};

TEST_P(ShutdownTest, StartsBothPlayersAndLeavesNoneBehind) {
    if (!CanSignal(GetParam().Signal))
        GTEST_SKIP() << SkipReason("signal " + std::to_string(GetParam().Signal) +
                                   ", and only a kill is sent there");
    TTempDir dir;
    // Leftovers of three sorts: a message file, a hidden file and a subfolder. The referee is
    // expected to clear the two files and leave the subfolder alone.
    fs::create_directory(dir / "communication");
    WriteFileText(dir / "communication/77.out", "1\n");
    WriteFileText(dir / "communication/.hidden", "x");
    fs::create_directory(dir / "communication/keep");
    TReferee referee({Sleeper(dir), Sleeper(dir), "1", "1", "1", "1", "1", "1", "1", "-5"}, dir.Path(),
                     {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    // Both pids must be there before the folder is listed, since the referee may still be emptying
    // it until then. The sleepers send no messages, so they add nothing to the listing.
    const std::vector<int> pids = StartedPids(dir, 2);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_TRUE(ProcessAlive(pids[0]) && ProcessAlive(pids[1]));
    std::vector<std::string> left;
    // The iterator leaves out "." and ".." but does report other names that begin with a dot, so a
    // surviving .hidden would show up.
    for (const auto& entry : fs::directory_iterator(dir / "communication"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"keep"});

    referee.Signal(GetParam().Signal);
    const TRefereeRun run = referee.Wait(std::chrono::seconds(10));
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, GetParam().ExitCode);
    EXPECT_EQ(run.Out, "") << "a match cut short owes no verdict";
    // This holds for SIGKILL too, which a process cannot catch: the players must end even when the
    // referee gets no chance to end them itself.
    EXPECT_TRUE(AllGone(pids));
}

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownTest,
                         testing::Values(TShutdown{SIGINT, 0}, TShutdown{SIGTERM, 0}, TShutdown{SIGHUP, 0},
                                         TShutdown{SIGKILL, -1}));

TEST(Startup, APlayerThatCannotStartIsNamedOnStandardError) {
    TTempDir dir;
    TReferee referee({dir / "missing-bot", Sleeper(dir), "1", "1", "1", "1", "1", "1", "1"}, dir.Path(),
                     {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    // One pid is expected, that of the second player: the first player's failed start must not
    // keep it from running.
    const std::vector<int> pids = StartedPids(dir, 1);
    ASSERT_EQ(pids.size(), 1u);
    // Where SIGTERM cannot be sent, the kill ends the referee (and with it, its players).
    const bool term = CanSignal(SIGTERM);
    referee.Signal(term ? SIGTERM : SIGKILL);
    const TRefereeRun run = referee.Wait(std::chrono::seconds(10));
    EXPECT_EQ(run.ExitCode, term ? 0 : -1);
#ifdef _WIN32
    const std::string why;  // the system's own words follow, Windows' there
#else
    const std::string why = "No such file or directory";
#endif
    EXPECT_NE(run.Err.find("cannot start player \"" + (dir / "missing-bot") + "\": " + why),
              std::string::npos)
        << run.Err;
    EXPECT_TRUE(AllGone(pids));
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests can take a working
        // display for granted.
        if (!X.Ok()) GTEST_SKIP() << X.Missing();
    }
    // Gives 0 if no window with that title appears in time, so callers must check the result
    // before using it as an id.
    unsigned long WaitForWindow(const std::string& title) {
        unsigned long window = 0;
        WaitUntil([&] { return (window = X.FindWindow(title)) != 0; });
        return window;
    }
    // Members are destroyed after the test body's locals, so the display and the folder outlive
    // the referee that uses them.
    TXvfb X;
    TTempDir Dir;
};

TEST_F(WindowTest, StartupMessageBoxCarriesTheProgramNameAndExitsWhenDismissed) {
    TReferee referee({"a", "b", "1"}, Dir.Path(), X.Env());
    // The titles differ only in case: "brickfell" is the message box, "Brickfell" the main window.
    const unsigned long box = WaitForWindow("brickfell");
    ASSERT_NE(box, 0u) << X.Shell("xwininfo -root -tree");
    EXPECT_EQ(X.FindWindow("Brickfell"), 0u) << "no main window before the command line is accepted";
    X.Shell("xdotool key --window " + std::to_string(box) + " Return");
    const TRefereeRun run = referee.Wait(std::chrono::seconds(10));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Err, "need at least 9 parameters\n" + UsageLines);
    EXPECT_FALSE(fs::exists(Dir / "communication"));
}

TEST_F(WindowTest, ShowsTwoEmptyBoardsAndClosingEndsEverything) {
    TReferee referee({Sleeper(Dir), Sleeper(Dir), "1", "1", "1", "1", "1", "1", "1"}, Dir.Path(), X.Env());
    const unsigned long window = WaitForWindow("Brickfell");
    ASSERT_NE(window, 0u);
    const std::vector<int> pids = StartedPids(Dir, 2);
    ASSERT_EQ(pids.size(), 2u);

    // The screenshot is looked up in screen coordinates, so every pixel below is offset by the
    // window's position.
    const TWindowInfo geometry = WindowGeometry(X, window);
    EXPECT_EQ(geometry.Width, 531);
    EXPECT_EQ(geometry.Height, 521);
    EXPECT_EQ(geometry.X, 192);
    EXPECT_EQ(geometry.Y, 114);
    // Not resizable, so not maximizable either: the window manager is told one size only.
    const std::string hints = X.Shell("xprop -id " + std::to_string(window) + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("program specified minimum size: 531 by 521"), std::string::npos) << hints;
    EXPECT_NE(hints.find("program specified maximum size: 531 by 521"), std::string::npos) << hints;

    // Give the first paint a moment, then check every cell of both boards and the face around them.
    TXvfb::TImage shot;
    // The middle of the top left cell turning white marks the first paint. The image that met the
    // condition stays in shot and serves all the checks that follow.
    ASSERT_TRUE(WaitUntil([&] {
        shot = X.Screenshot();
        return shot.Pixel(geometry.X + 8 + 12, geometry.Y + 8 + 12) == 0xFFFFFF;
    }));
    // A board is 10 x 25 = 250 pixels wide and 20 x 25 = 500 high. The boards therefore cover x
    // 8..257 and 272..521, both with y 8..507, and leave a gap at x 258..271.
    for (const int boxLeft : {8, 272}) {
        for (int c = 0; c < 10; ++c) {
            for (int r = 0; r < 20; ++r) {
                // Adding 12 hits the centre of a 25 pixel cell. The last cell of the left board, c
                // = 9 and r = 19, is looked up at 8 + 225 + 12 = 245 and 8 + 475 + 12 = 495.
                EXPECT_EQ(shot.Pixel(geometry.X + boxLeft + 25 * c + 12, geometry.Y + 8 + 25 * r + 12),
                          0xFFFFFFu);
            }
        }
        EXPECT_EQ(shot.Pixel(geometry.X + boxLeft + 249, geometry.Y + 507), 0xFFFFFFu)
            << "last pixel of a board";
        // Offset 249 above is the last column of the board and 250 the first one past it, so the
        // two checks together pin the edge to the pixel.
        EXPECT_EQ(shot.Pixel(geometry.X + boxLeft + 250, geometry.Y + 100), 0xF0F0F0u) << "right of a board";
    }
    EXPECT_EQ(shot.Pixel(geometry.X + 4, geometry.Y + 4), 0xF0F0F0u);
    EXPECT_EQ(shot.Pixel(geometry.X + 265, geometry.Y + 300), 0xF0F0F0u) << "between the boards";
    EXPECT_EQ(shot.Pixel(geometry.X + 300, geometry.Y + 515), 0xF0F0F0u) << "below the boards";

    X.Shell(std::string(FIXTURE_DIR) + "/x_close_window " + std::to_string(window));
    const TRefereeRun run = referee.Wait(std::chrono::seconds(10));
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(AllGone(pids));
}
}  // namespace

namespace {
// Losing the display counts as a failure, exit code 1, whereas closing the window ends the referee
// with 0. The players must be gone in both cases.
TEST(WindowLost, TheDisplayGoingAwayEndsThePlayersAndTheReferee) {
    // Held by pointer so that the display can be destroyed in the middle of the test, which a
    // fixture member would not allow.
    auto x = std::make_unique<TXvfb>();
    if (!x->Ok()) GTEST_SKIP() << TXvfb::Missing();
    TTempDir dir;
    TReferee referee({Sleeper(dir), Sleeper(dir), "1", "1", "1", "1", "1", "1", "1"}, dir.Path(), x->Env());
    const std::vector<int> pids = StartedPids(dir, 2);
    ASSERT_EQ(pids.size(), 2u);
    // The window has to be up first; otherwise the test could end up covering a referee that never
    // reached the display.
    ASSERT_TRUE(WaitUntil([&] { return x->FindWindow("Brickfell") != 0; }));
    x.reset();
    const TRefereeRun run = referee.Wait(std::chrono::seconds(10));
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(AllGone(pids));
}
}  // namespace
