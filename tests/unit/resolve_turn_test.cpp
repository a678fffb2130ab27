/*
 * Plays single turns through TGameThread::ResolveTurn and checks what they leave behind: boards,
 * statuses, generator state and the sequence of redraws and pauses. One recording object serves
 * the match as both view and clock, so a turn takes no animation time and each event is kept with
 * the generator's state at that moment. Resolve sets the move fields, clears the recording and
 * runs the turn on the test's own thread. The tests then compare boards as text and pauses with
 * Animation. Resolve leaves the generator alone, so its state carries over between turns of one
 * test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "board_text.h"
#include "match/Unit2.h"
#include "rules/board.h"

namespace {

using TBoards = std::array<TBoard, 3>;

// Garbage lines of the pattern drawn from state 1: {0,8,2,6,3}, {1,3,4,0,8}, {0,2,9,3,7}, {3,6,8,7,1},
// worked out apart from this code, from the definition of the generator.
constexpr std::string_view PatternLine1 = "X.XX..X.X.";
// The numbers of a pattern row are the columns to fill, in the order drawn: {1,3,4,0,8} fills
// columns 0, 1, 3, 4 and 8.
constexpr std::string_view PatternLine2 = "XX.XX...X.";
constexpr std::string_view PatternLine3 = "X.XX...X.X";
constexpr std::string_view PatternLine4 = ".X.X..XXX.";
constexpr int DrawsOfPatternFromStateOne = 24;

// Number of RandomBelow calls that take the generator from `from` to `to`; -1 if not within 1000.
int DrawsBetween(std::uint32_t from, std::uint32_t to) {
    // The state is compared before each draw, so equal states give 0 and a draw is counted only
    // once it has been made.
    TRandom random{from};
    for (int draws = 0; draws <= 1000; ++draws) {
        if (random.State == to) return draws;
        random.RandomBelow(10);
    }
    return -1;
}

// One redraw (pause 0) or one pause of the animation, with the generator's state at that moment.
struct TEvent {
    // In milliseconds, with 0 for a redraw. The division drops fractions, so a pause under 1 ms
    // would look like a redraw.
    int pause;
    // Tells on which side of a redraw or pause the garbage pattern was drawn.
    std::uint32_t randomState;
};

// The view and the clock of a match: it records each redraw and each pause, which the clock lasts exactly.
class TRecordingView final : public TMatchView, public TClock {
public:
    // Must come before the first redraw or pause, as both callbacks read through FMatch. The match
    // takes the view in its constructor, so the view has to exist first and learns of the match
    // afterwards.
    void Watch(TGameThread& match) { FMatch = &match; }

    void RedrawBoards() override {
        Events.push_back({0, FMatch->FRandom.State});
        if (ProbeLock) Redraws.push_back(CopyBoardsElsewhere());
    }
    void ShowVerdict() override { ADD_FAILURE() << "a turn never shows the verdict"; }
    void CloseWindow() override { ADD_FAILURE() << "a turn never closes the window"; }

    std::int64_t NowUs() override { return FNowUs; }
    void SleepUntilUs(std::int64_t dueUs) override {
        // The length is taken before the clock moves: from 1,000,000 to 1,010,000 it is 10. The
        // clock then jumps to the due time, and nothing else advances it.
        Events.push_back({static_cast<int>((dueUs - FNowUs) / 1000), FMatch->FRandom.State});
        FNowUs = dueUs;
        // The copy is dropped; what counts is whether another thread can take FLock during a
        // pause.
        if (ProbeLock) CopyBoardsElsewhere();
    }

    std::vector<int> Pauses() const {
        std::vector<int> pauses;
        for (const TEvent& event : Events) pauses.push_back(event.pause);
        return pauses;
    }

    std::vector<TEvent> Events;
    // One entry for each redraw, so an index here is the redraw's number and not a position in
    // Events.
    std::vector<TBoards> Redraws;
    // Off for bulk runs: no snapshots, no lock probe.
    bool ProbeLock = true;

private:
    // Copies the boards from another thread as the window does, so a FLock left held shows as a
    // failure instead of a hang.
    TBoards CopyBoardsElsewhere() {
        if (!FStuck.empty()) return {};  // reported once; waiting again would only slow the run
        auto copy = std::async(std::launch::async, [this] {
            TLock lock(FMatch->FLock);
            return FMatch->FBoards;
        });
        if (copy.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
            ADD_FAILURE() << "FLock is held while the match thread waits for the window";
            // A future from std::async waits for its task when it is destroyed. As a local it
            // would block this return on the very lock that is held, so it is kept in FStuck,
            // which also turns off later probes.
            FStuck.push_back(std::move(copy));
            return {};
        }
        return copy.get();
    }

    TGameThread* FMatch = nullptr;
    std::int64_t FNowUs = 1'000'000;
    std::vector<std::future<TBoards>> FStuck;
};

// redraw and 10 ms for each drop step, then redraw and 100 ms twice if any row was cleared.
std::vector<int> Animation(int steps, bool cleared) {
    std::vector<int> pauses;
    // Each step adds two events, so 21 steps fill indexes 0 to 41. With a clear, index 42 is a
    // redraw, 43 the first 100 ms pause, 44 the second redraw and 45 the last pause.
    for (int i = 0; i < steps; ++i) pauses.insert(pauses.end(), {0, 10});
    if (cleared) pauses.insert(pauses.end(), {0, 100, 0, 100});
    return pauses;
}

struct TPlayer {
    TPlayerStatus status = psAlive;
    std::int32_t rotations = 0;
    std::int32_t column = 0;
    TBoard board{};
};

class ResolveTurnTest : public ::testing::Test {
protected:
    ResolveTurnTest() { FView.Watch(FMatch); }
    static TMatchConfig Config(TClock& clock) {
        TMatchConfig config;
        config.Weights = {1, 1, 1, 1, 1, 1, 1};
        // The draw counts and pattern lines start from generator state 1. GoogleTest builds a new
        // fixture for each test, so each one begins there.
        config.Seed = 1;
        config.Clock = &clock;
        return config;
    }

    // Both players drop the same kind of piece. Slot 0 is left alone because players are numbered
    // 1 and 2.
    void Resolve(std::int32_t kind, const TPlayer& player1, const TPlayer& player2) {
        FMatch.FPiece = kind;
        const TPlayer* players[3] = {nullptr, &player1, &player2};
        for (int p = 1; p <= 2; ++p) {
            FMatch.FStatus[p] = players[p]->status;
            FMatch.FRotations[p] = players[p]->rotations;
            FMatch.FColumns[p] = players[p]->column;
            FMatch.FBoards[p] = players[p]->board;
        }
        // Cleared just before the turn, so that indexes into both lists count from its first
        // redraw.
        FView.Events.clear();
        FView.Redraws.clear();
        FMatch.ResolveTurn();
    }

    std::string Board(int p) {
        TLock lock(FMatch.FLock);
        return BoardRows(FMatch.FBoards[p]);
    }

    // Members are built in this order. The match receives the view and the synchronizer, so it
    // must be declared after both, and it is then destroyed before them.
    TInlineSynchronizer FSynchronizer;
    TRecordingView FView;
    TGameThread FMatch{Config(FView), FView, FSynchronizer};
};

// Rows 2..19 filled in columns 0..8; rows 0 and 1 empty.
const TBoard Ledge = WithRowRange(TBoard{}, 2, 19, "XXXXXXXXX.");

// The drop starts with the piece's bottom row at y = -1 and redraws once for each row down to its
// rest. So y = 19 takes 21 redraws, the ledge at y = 1 takes 3, and a piece that never enters
// takes 1. A rejected move takes none.
TEST_F(ResolveTurnTest, DropAndValidationTable) {
    struct TCase {
        const char* name;
        TBoard board;
        int kind, rotations, column;
        TBoard expected;
        std::int32_t status;
        int redraws;
    };
    const TBoard empty{};
    const TCase cases[] = {
        {"square at column 0", empty, 6, 0, 0, BoardFromRows({"XX........", "XX........"}), psAlive, 21},
        {"flat bar at the last legal column", empty, 0, 1, 6, BoardFromRows({"......XXXX"}), psAlive, 21},
        {"flat bar one column too far", empty, 0, 1, 7, empty, psBadParameter, 0},
        {"upright bar at column 9", empty, 0, 0, 9, WithRowRange(empty, 16, 19, ".........X"), psAlive, 21},
        {"kind 1 turned once at column 7", empty, 1, 1, 7, BoardFromRows({".......X..", ".......XXX"}),
         psAlive, 21},
        {"kind 1 turned once at column 8", empty, 1, 1, 8, empty, psBadParameter, 0},
        {"column -1", Ledge, 6, 0, -1, Ledge, psBadParameter, 0},
        {"rotation -1", Ledge, 6, -1, 0, Ledge, psBadParameter, 0},
        {"rotation 4", Ledge, 6, 4, 0, Ledge, psBadParameter, 0},
        {"height 3 sticks out above the ledge", Ledge, 1, 0, 0,
         WithRows(Ledge, 0, {"X.........", "X........."}), psLost, 3},
        {"square rests on the ledge", Ledge, 6, 0, 0, WithRows(Ledge, 0, {"XX........", "XX........"}),
         psAlive, 3},
        {"square enters one row only", WithRows(Ledge, 1, {"X........."}), 6, 0, 0,
         WithRows(Ledge, 0, {"XX........", "X........."}), psLost, 2},
        {"square never enters", WithRows(Ledge, 0, {"X........."}), 6, 0, 0,
         WithRows(Ledge, 0, {"X........."}), psLost, 1},
        {"top row caught by an overhang", WithRows(empty, 17, {".X........"}), 1, 0, 0,
         WithRows(empty, 16, {"XX........", "XX........", "X........."}), psAlive, 20},
    };
    // Player 2 does not play: its board and its nonsense move stay as they are.
    const TPlayer idle{psNotStarted, 9, -3, BoardFromRows({"X.X.X.X.X."})};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Resolve(c.kind, {psAlive, c.rotations, c.column, c.board}, idle);
        EXPECT_EQ(Board(1), BoardRows(c.expected));
        EXPECT_EQ(FMatch.FStatus[1], c.status);
        EXPECT_EQ(FView.Pauses(), Animation(c.redraws, false));
        EXPECT_EQ(Board(2), BoardRows(idle.board));
        EXPECT_EQ(FMatch.FStatus[2], psNotStarted);
        EXPECT_EQ(FMatch.FRandom.State, 1u) << "nothing cleared, nothing drawn";
    }
}

// Each move is one past its limit: turns end at 3, and a square two columns wide ends at column 8.
TEST_F(ResolveTurnTest, BothRejectedTakesNoStep) {
    Resolve(6, {psAlive, 4, 0, Ledge}, {psAlive, 0, 9, TBoard{}});
    EXPECT_EQ(FMatch.FStatus[1], psBadParameter);
    EXPECT_EQ(FMatch.FStatus[2], psBadParameter);
    EXPECT_TRUE(FView.Events.empty());
    EXPECT_EQ(Board(1), BoardRows(Ledge));
    EXPECT_EQ(Board(2), BoardRows(TBoard{}));
}

// Both moves would be rejected for a player in play. Checking them here would replace the earlier
// status with psBadParameter.
TEST_F(ResolveTurnTest, PlayersThatAreNotPlayingAreNotValidated) {
    Resolve(6, {psTimedOut, 9, -5, Ledge}, {psNotStarted, 0, 40, TBoard{}});
    EXPECT_EQ(FMatch.FStatus[1], psTimedOut);
    EXPECT_EQ(FMatch.FStatus[2], psNotStarted);
    EXPECT_TRUE(FView.Events.empty());
    EXPECT_EQ(Board(1), BoardRows(Ledge));
}

TEST_F(ResolveTurnTest, RejectedPlayerKeepsItsBoardWhileTheOtherFalls) {
    Resolve(6, {psAlive, -1, 0, Ledge}, {psAlive, 0, 4, TBoard{}});
    EXPECT_EQ(FMatch.FStatus[1], psBadParameter);
    EXPECT_EQ(FMatch.FStatus[2], psAlive);
    EXPECT_EQ(FView.Pauses(), Animation(21, false));
    // Looks at each frame, since a piece drawn and later taken off would still leave the final
    // board right.
    for (const TBoards& shown : FView.Redraws) EXPECT_EQ(BoardRows(shown[1]), BoardRows(Ledge));
    EXPECT_EQ(Board(2), BoardRows(BoardFromRows({"....XX....", "....XX...."})));
}

// Both squares start at y = -1. Player 1's reaches its rest at y = 1 on the third step and stays
// there for the other 18 frames, while player 2's goes on to 19.
TEST_F(ResolveTurnTest, PiecesFallInLockStepAndAStoppedPieceStaysDrawn) {
    const TBoard empty{};
    Resolve(6, {psAlive, 0, 0, Ledge}, {psAlive, 0, 8, empty});
    // An ASSERT, because the loop below reads Redraws up to index 20.
    ASSERT_EQ(FView.Pauses(), Animation(21, false));
    const TPiece square = PieceShapes[6];
    for (int step = 0; step < 21; ++step) {
        SCOPED_TRACE(step);
        const int y = step - 1;
        EXPECT_EQ(BoardRows(FView.Redraws[step][1]), BoardRows(PlacePiece(Ledge, square, 0, std::min(y, 1))));
        EXPECT_EQ(BoardRows(FView.Redraws[step][2]), BoardRows(PlacePiece(empty, square, 8, y)));
    }
    EXPECT_EQ(FMatch.FStatus[1], psAlive);
    EXPECT_EQ(FMatch.FStatus[2], psAlive);
}

// The bots model their board with FindLanding: the animated drop must come to the same rest.
TEST_F(ResolveTurnTest, DropAgreesWithFindLandingOnMidGameBoards) {
    // These are thousands of turns, and with the probe on each redraw and pause would start a
    // thread.
    FView.ProbeLock = false;
    TRandom boards{77};
    int losses = 0;
    int clears = 0;
    for (int sample = 0; sample < 40; ++sample) {
        TBoard board{};
        for (int c = 0; c < BoardWidth; ++c) {
            // RandomBelow leaves out its limit: columns are at most 11 high in the first thirty
            // samples and 19 in the last ten, where pieces can stick out at the top.
            const int height = static_cast<int>(boards.RandomBelow(sample < 30 ? 12 : 20));
            for (int r = BoardHeight - height; r < BoardHeight; ++r) {
                // About one cell in five stays open, which gives holes and overhangs that a piece
                // must not pass through.
                board[r * BoardWidth + c] = boards.RandomBelow(5) != 0 ? 1 : 0;
            }
        }
        for (int kind = 0; kind < PieceKinds; ++kind) {
            for (int rotations = 0; rotations < 4; ++rotations) {
                const TPiece piece = RotatedPiece(kind, rotations);
                for (int column = 0; column <= BoardWidth - piece.width; ++column) {
                    SCOPED_TRACE(testing::Message() << "sample " << sample << " kind " << kind << " turned "
                                                    << rotations << " column " << column << "\n"
                                                    << BoardRows(board));
                    const TLanding landing = FindLanding(board, piece, column);
                    // Holds for a lost piece too: only cells on the board are written, and at y =
                    // -1 there are none.
                    TBoard expected = PlacePiece(board, piece, column, landing.y);
                    // ClearFullRows edits the board in place, so it must not run for a lost piece,
                    // whose full rows stay.
                    const int cleared = landing.lost ? 0 : ClearFullRows(expected);
                    losses += landing.lost ? 1 : 0;
                    clears += cleared > 0 ? 1 : 0;

                    // A clear moves the generator on, and the expected count of 24 holds only from
                    // state 1.
                    FMatch.FRandom.State = 1;
                    Resolve(kind, {psAlive, rotations, column, board}, {psNotStarted, 0, 0, TBoard{}});
                    ASSERT_EQ(Board(1), BoardRows(expected));
                    ASSERT_EQ(FMatch.FStatus[1], landing.lost ? psLost : psAlive);
                    ASSERT_EQ(FView.Pauses(), Animation(landing.y + 2, cleared > 0));
                    ASSERT_EQ(DrawsBetween(1, FMatch.FRandom.State),
                              cleared > 0 ? DrawsOfPatternFromStateOne : 0);
                }
            }
        }
    }
    // The samples must exercise both ends of the rule, or the agreement says little.
    EXPECT_GT(losses, 0);
    EXPECT_GT(clears, 0);
}

// Player 1's bar completes four rows and sends four lines; player 2's completes only its lower two
// and sends one. Both sides read the pattern from its first row, so PatternLine1 appears on both
// boards.
TEST_F(ResolveTurnTest, FourAgainstTwoIsExchangedFromOnePattern) {
    const TBoard four = WithRowRange(TBoard{}, 16, 19, "XXXXXXXXX.");
    const TBoard two = BoardFromRows({"XXXX.XXXX.", "XXXX.XXXX.", "XXXXXXXXX.", "XXXXXXXXX."});
    Resolve(0, {psAlive, 0, 9, four}, {psAlive, 0, 9, two});

    EXPECT_EQ(FView.Pauses(), Animation(21, true));
    ASSERT_EQ(FView.Redraws.size(), 23u);
    // After clearing and before garbage: player 1 is empty, player 2 keeps its two partial rows.
    EXPECT_EQ(BoardRows(FView.Redraws[21][1]), BoardRows(TBoard{}));
    EXPECT_EQ(BoardRows(FView.Redraws[21][2]), BoardRows(BoardFromRows({"XXXX.XXXXX", "XXXX.XXXXX"})));
    // The pattern is drawn after the first 100 ms pause, before the garbage is shown.
    EXPECT_EQ(FView.Events[43].randomState, 1u);
    // Four rows of five need 20 numbers, and four more are repeats within a row. The first row
    // alone takes six: 0, 8, 2, 2, 6, 3.
    EXPECT_EQ(DrawsBetween(1, FView.Events[44].randomState), DrawsOfPatternFromStateOne);
    // Still the same count at the end: serving the second player takes no further numbers.
    EXPECT_EQ(DrawsBetween(1, FMatch.FRandom.State), DrawsOfPatternFromStateOne);

    EXPECT_EQ(Board(1), BoardRows(BoardFromRows({PatternLine1})));
    EXPECT_EQ(Board(2), BoardRows(BoardFromRows({"XXXX.XXXXX", "XXXX.XXXXX", PatternLine1, PatternLine2,
                                                 PatternLine3, PatternLine4})));
    EXPECT_EQ(FMatch.FStatus[1], psAlive);
    EXPECT_EQ(FMatch.FStatus[2], psAlive);
}

// One cleared row is worth no garbage, yet the pattern is drawn and both long pauses are made.
// Leaving out the draw would change the numbers that later draws get.
TEST_F(ResolveTurnTest, SingleClearDrawsAPatternButSendsNothing) {
    FMatch.FRandom.State = 12345;
    Resolve(0, {psAlive, 0, 9, BoardFromRows({"XXXXXXXXX."})}, {psAlive, 0, 0, TBoard{}});
    EXPECT_EQ(Board(1), BoardRows(WithRowRange(TBoard{}, 17, 19, ".........X")));
    EXPECT_EQ(Board(2), BoardRows(WithRowRange(TBoard{}, 16, 19, "X.........")));
    EXPECT_EQ(FView.Pauses(), Animation(21, true));
    // From state 12345 the pattern needs 27 numbers (three repeats).
    EXPECT_EQ(DrawsBetween(12345, FMatch.FRandom.State), 27);
}

// Player 1 clears two rows and sends one line. It pushes player 2's cell in row 0 off the top, so
// player 2 loses although its own bar landed at the bottom.
TEST_F(ResolveTurnTest, GarbagePushingACellOffTheTopLosesAndKeepsTheShiftedBoard) {
    const TBoard column0 = WithRowRange(TBoard{}, 0, 19, "X.........");
    Resolve(0, {psAlive, 0, 9, BoardFromRows({"XXXXXXXXX.", "XXXXXXXXX."})}, {psAlive, 0, 9, column0});
    EXPECT_EQ(FMatch.FStatus[1], psAlive);
    EXPECT_EQ(FMatch.FStatus[2], psLost);
    EXPECT_EQ(Board(1), BoardRows(WithRowRange(TBoard{}, 18, 19, ".........X")));
    // The bar landed in rows 16 to 19 and moves up by one with the rest; the garbage line then
    // takes row 19.
    TBoard shifted = WithRowRange(column0, 15, 18, "X........X");
    shifted = WithRows(shifted, 19, {PatternLine1});
    EXPECT_EQ(Board(2), BoardRows(shifted));
    EXPECT_EQ(FView.Pauses(), Animation(21, true));
}

TEST_F(ResolveTurnTest, BothCanLoseInTheSameDrop) {
    // Both pieces are three rows high and stop at y = 1, so the top row of each is left at -1.
    Resolve(1, {psAlive, 0, 0, Ledge}, {psAlive, 2, 0, Ledge});
    EXPECT_EQ(FMatch.FStatus[1], psLost);
    EXPECT_EQ(FMatch.FStatus[2], psLost);
    EXPECT_EQ(Board(1), BoardRows(WithRows(Ledge, 0, {"X.........", "X........."})));
    // Turned twice kind 1 is .X/.X/XX: its top row is left above the board.
    EXPECT_EQ(Board(2), BoardRows(WithRows(Ledge, 0, {".X........", "XX........"})));
    EXPECT_EQ(FView.Pauses(), Animation(3, false));
}

// Player 1's bar stops at y = 0 with three cells above the board, so its 19 full rows stay and
// send nothing. Player 2 clears two rows, but their one line is not added to the lost board.
TEST_F(ResolveTurnTest, PlayerLostInTheDropNeitherClearsNorReceivesNorSends) {
    const TBoard nearlyFull = WithRowRange(TBoard{}, 1, 19, "XXXXXXXXXX");
    Resolve(0, {psAlive, 0, 9, nearlyFull}, {psAlive, 0, 9, BoardFromRows({"XXXXXXXXX.", "XXXXXXXXX."})});
    EXPECT_EQ(FMatch.FStatus[1], psLost);
    EXPECT_EQ(FMatch.FStatus[2], psAlive);
    EXPECT_EQ(Board(1), BoardRows(WithRows(nearlyFull, 0, {".........X"})));
    EXPECT_EQ(Board(2), BoardRows(WithRowRange(TBoard{}, 18, 19, ".........X")));
    EXPECT_EQ(FView.Pauses(), Animation(21, true));
    // Player 2's clear is enough for the draw.
    EXPECT_EQ(DrawsBetween(1, FMatch.FRandom.State), DrawsOfPatternFromStateOne);
}

}  // namespace
