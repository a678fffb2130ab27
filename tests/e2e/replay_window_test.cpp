// The replay window under Xvfb: keys move it through the fixture replay, and both boards show the
// replay's boards at that turn, cell by cell, where the referee's window shows its boards.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../unit/replay_fixture.h"
#include "e2e_support.h"
#include "replay/replay.h"

namespace {
constexpr const char* Caption = "Brickfell replay: short.jsonl";
const std::string FixtureFile = std::string(SOURCE_DIR) + "/tests/fixtures/replay/viewer-only/short.jsonl";

class ReplayWindowTest : public testing::Test {
protected:
    void SetUp() override {
        if (!X.Ok()) GTEST_SKIP() << X.Missing();
        TReplayRead read = ReadReplayFile(FixtureFile);
        ASSERT_TRUE(read.Replay) << read.Error;
        Replay = std::move(*read.Replay);
        Viewer = std::make_unique<TReferee>(REPLAY_BINARY, std::vector<std::string>{FixtureFile}, Dir.Path(),
                                            X.Env());
        WaitUntil([&] { return (Window = X.FindWindow(Caption)) != 0; });
        if (Window == 0) {
            const TRefereeRun run = Viewer->Wait(std::chrono::seconds(1));
            FAIL() << "no window; exit " << run.ExitCode << ", stderr: " << run.Err << "\n"
                   << X.Shell("xwininfo -root -tree");
        }
        Geometry = WindowGeometry(X, Window);
    }
    void Keys(const std::string& keys) {
        X.Shell("xdotool windowfocus --sync " + std::to_string(Window) + " key --delay 20 " + keys);
    }
    // Every cell whose centre is not black for a filled cell and white for an empty one, as "p r c".
    std::string WrongCells(const TXvfb::TImage& shot, const TReplayTurn& turn) const {
        std::string wrong;
        for (int p = 1; p <= 2; ++p) {
            const int boxLeft = p == 1 ? 8 : 272;
            for (int r = 0; r < BoardHeight; ++r) {
                for (int c = 0; c < BoardWidth; ++c) {
                    const std::uint32_t expected =
                        turn.Players[p].Board[r * BoardWidth + c] != 0 ? 0x000000 : 0xFFFFFF;
                    const std::uint32_t pixel =
                        shot.Pixel(Geometry.X + boxLeft + 25 * c + 12, Geometry.Y + 32 + 25 * r + 12);
                    if (pixel != expected)
                        wrong += std::to_string(p) + " " + std::to_string(r) + " " + std::to_string(c) + "; ";
                }
            }
        }
        return wrong;
    }
    // Waits for the window to show the turn; returns the cells still wrong then.
    std::string WaitForTurn(const TReplayTurn& turn) {
        std::string wrong;
        WaitUntil([&] { return (wrong = WrongCells(X.Screenshot(), turn)).empty(); });
        return wrong;
    }

    TXvfb X;
    TTempDir Dir;
    std::unique_ptr<TReferee> Viewer;
    unsigned long Window = 0;
    TWindowInfo Geometry;
    TReplay Replay;
};

TEST_F(ReplayWindowTest, KeysStepThroughTheTurnsAndTheBoardsShowEachTurn) {
    EXPECT_EQ(Geometry.Width, 531);
    // Turn 2 differs from the last turn on both boards: a window stuck on either one fails.
    ASSERT_NE(Replay.Turns[2].Players[1].Board, Replay.Turns[4].Players[1].Board);
    ASSERT_NE(Replay.Turns[2].Players[2].Board, Replay.Turns[4].Players[2].Board);

    Keys("End");
    EXPECT_EQ(WaitForTurn(Replay.Turns[4]), "") << "at the last turn";
    Keys("Home Right Right");
    EXPECT_EQ(WaitForTurn(Replay.Turns[2]), "") << "two steps from turn 0";
    Keys("Left");
    EXPECT_EQ(WaitForTurn(Replay.Turns[1]), "") << "one step back";
    // Playing on from turn 1 ends at the last turn, moved by the timer alone.
    Keys("plus space");
    EXPECT_EQ(WaitForTurn(Replay.Turns[4]), "") << "played to the end";

    const TXvfb::TImage shot = X.Screenshot();
    EXPECT_EQ(shot.Pixel(Geometry.X + 265, Geometry.Y + 300), 0xF0F0F0u) << "between the boards";
    EXPECT_EQ(shot.Pixel(Geometry.X + 8 + 250, Geometry.Y + 100), 0xF0F0F0u) << "right of board 1";
    // The names are written above the boards (DejaVu comes with the project's packages).
    int inked = 0;
    for (int y = 8; y < 26; ++y) {
        for (int x = 8; x < 258; ++x) inked += shot.Pixel(Geometry.X + x, Geometry.Y + y) != 0xF0F0F0u;
    }
    EXPECT_GT(inked, 50) << "player 1's name";

    Keys("Escape");
    const TRefereeRun run = Viewer->Wait(std::chrono::seconds(10));
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
}

TEST_F(ReplayWindowTest, ClosingTheWindowQuits) {
    X.Shell(std::string(FIXTURE_DIR) + "/x_close_window " + std::to_string(Window));
    const TRefereeRun run = Viewer->Wait(std::chrono::seconds(10));
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 0);
}

TEST(ReplayProgram, AFileItCannotReadGetsOneLineAndExitCode2) {
    TXvfb x;
    if (!x.Ok()) GTEST_SKIP() << x.Missing();
    TTempDir dir;
    WriteFileText(dir / "notes.txt", "not a replay\n");
    TReferee viewer(REPLAY_BINARY, {dir / "notes.txt"}, dir.Path(), x.Env());
    const TRefereeRun run = viewer.Wait(std::chrono::seconds(10));
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Err, ReadReplayFile(dir / "notes.txt").Error + "\n");
    EXPECT_EQ(run.Err.find(dir / "notes.txt"), 0u) << "the line names the file: " << run.Err;
}

// The window tests of the form alone take the fixture from memory: it must say what the file says.
TEST(ReplayProgram, TheFixtureFileAndItsCopyInMemoryAgree) {
    const TReplayRead read = ReadReplayFile(FixtureFile);
    ASSERT_TRUE(read.Replay) << read.Error;
    const TReplay copy = ShortReplay();
    ASSERT_EQ(read.Replay->Turns.size(), copy.Turns.size());
    for (std::size_t t = 0; t < copy.Turns.size(); ++t) {
        const TReplayTurn& file = read.Replay->Turns[t];
        EXPECT_EQ(file.Turn, copy.Turns[t].Turn);
        EXPECT_EQ(file.Piece, copy.Turns[t].Piece) << "turn " << t;
        for (int p = 1; p <= 2; ++p) {
            const TReplayPlayerTurn& a = file.Players[p];
            const TReplayPlayerTurn& b = copy.Turns[t].Players[p];
            EXPECT_EQ(a.Board, b.Board) << "turn " << t << ", player " << p;
            EXPECT_EQ(a.Move, b.Move) << "turn " << t << ", player " << p;
            EXPECT_EQ(a.Status, b.Status) << "turn " << t << ", player " << p;
            EXPECT_EQ(a.Cleared, b.Cleared) << "turn " << t << ", player " << p;
            EXPECT_EQ(a.Garbage, b.Garbage) << "turn " << t << ", player " << p;
        }
    }
    EXPECT_EQ(read.Replay->Header.Players[1].Name, copy.Header.Players[1].Name);
    EXPECT_EQ(read.Replay->Header.Players[2].Name, copy.Header.Players[2].Name);
    EXPECT_EQ(read.Replay->End.Finished, copy.End.Finished);
    EXPECT_EQ(read.Replay->End.Verdict, copy.End.Verdict);
}

}  // namespace
