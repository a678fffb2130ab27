/*
 * Checks the board rules one function at a time, without a match, view or clock. Boards are built
 * from rows of text, passed to the function and compared as text again, so a failure shows the
 * rows themselves. Rows count from 0 at the top to 19, and a piece's y is the row of its bottom
 * row, which may be above the board. Garbage drawing is checked against a second implementation,
 * and adding garbage against a fixed pattern.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <optional>

#include "board_text.h"
#include "rules/board.h"

namespace {

class BoardTest : public ::testing::Test {
protected:
};

// Rows 2..19 filled in columns 0..8; rows 0 and 1 empty.
const TBoard Ledge = WithRowRange(TBoard{}, 2, 19, "XXXXXXXXX.");

// The upright bar is four rows high, so at y = -1 it is wholly above the board and at y = 1 only
// its lower two cells show.
TEST_F(BoardTest, OnlyCellsOnTheBoardAreTestedAndPlaced) {
    const TPiece upright = RotatedPiece(0, 0);
    const TBoard empty{};
    EXPECT_TRUE(PieceFits(empty, upright, 3, -1));
    EXPECT_EQ(BoardRows(PlacePiece(empty, upright, 3, -1)), BoardRows(empty));
    EXPECT_EQ(BoardRows(PlacePiece(empty, upright, 3, 1)),
              BoardRows(WithRows(empty, 0, {"...X......", "...X......"})));

    // Filled cells above the piece's on-board part do not matter; the cell it enters does.
    const TBoard blocked = WithRows(empty, 1, {"...X......"});
    // At y = 0 the bar covers rows -3 to 0 and has not reached the filled cell in row 1.
    EXPECT_TRUE(PieceFits(blocked, upright, 3, 0));
    EXPECT_FALSE(PieceFits(blocked, upright, 3, 1));
    EXPECT_TRUE(PieceFits(blocked, upright, 2, 1));
}

TEST_F(BoardTest, CellsOffTheBoardDoNotFit) {
    const TBoard empty{};
    const TPiece flat = RotatedPiece(0, 1);
    EXPECT_TRUE(PieceFits(empty, flat, 6, 19));
    EXPECT_FALSE(PieceFits(empty, flat, 6, 20));
    EXPECT_FALSE(PieceFits(empty, flat, 7, 5));
    EXPECT_FALSE(PieceFits(empty, flat, -1, 5));
    // PlacePiece does not ask whether the piece fits; it leaves out columns 10 and 11. Cells are
    // stored row by row, so unclipped ones would run into the next row, or past the end in row 19.
    EXPECT_EQ(BoardRows(PlacePiece(empty, flat, 8, 19)), BoardRows(BoardFromRows({"........XX"})));
}

TEST_F(BoardTest, LegalColumnsRunFromZeroToTenMinusWidth) {
    const TPiece flat = RotatedPiece(0, 1);
    EXPECT_TRUE(ColumnFits(flat, 0));
    EXPECT_TRUE(ColumnFits(flat, 6));
    EXPECT_FALSE(ColumnFits(flat, 7));
    EXPECT_FALSE(ColumnFits(flat, -1));
    EXPECT_TRUE(ColumnFits(RotatedPiece(0, 0), 9));
    EXPECT_FALSE(ColumnFits(RotatedPiece(0, 0), 10));
    EXPECT_TRUE(ColumnFits(RotatedPiece(1, 1), 7));
    EXPECT_FALSE(ColumnFits(RotatedPiece(1, 1), 8));
}

// A piece is lost when its top row, y - height + 1, is above row 0. The bar of height 4 is kept at
// y = 3 and lost at y = 2. The fall ends at the first obstacle, even if there is room further
// down.
TEST_F(BoardTest, LandingTable) {
    struct TCase {
        const char* name;
        TBoard board;
        int kind, rotations, column;
        int y;
        bool lost;
    };
    const TBoard empty{};
    const TCase cases[] = {
        {"square on an empty board", empty, 6, 0, 0, 19, false},
        {"flat bar at the last column", empty, 0, 1, 6, 19, false},
        {"tall piece stopped by the ledge", Ledge, 1, 0, 0, 1, true},
        {"square stopped by the ledge", Ledge, 6, 0, 0, 1, false},
        {"bar down the well", Ledge, 0, 0, 9, 19, false},
        {"never enters", WithRows(empty, 0, {"X........."}), 6, 0, 0, -1, true},
        {"top row caught by an overhang", WithRows(empty, 17, {".X........"}), 1, 0, 0, 18, false},
        {"middle row caught", WithRows(empty, 18, {".X........"}), 3, 0, 0, 18, false},
        {"stays above a cell with room below", WithRows(empty, 5, {"X........."}), 6, 0, 0, 4, false},
        {"bar just fits under the top", WithRows(empty, 4, {"X........."}), 0, 0, 0, 3, false},
        {"bar one row short", WithRows(empty, 3, {"X........."}), 0, 0, 0, 2, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TLanding landing = FindLanding(c.board, RotatedPiece(c.kind, c.rotations), c.column);
        EXPECT_EQ(landing.y, c.y);
        EXPECT_EQ(landing.lost, c.lost);
    }
}

// Each row moves down by the number of full rows below it. Rows 0 to 4 have two below and move to
// 2 to 6, row 6 has one and moves to 7, and row 8 stays.
TEST_F(BoardTest, NonAdjacentFullRowsAreRemoved) {
    const std::string_view above[] = {"X.........", ".X........", "..X.......", "...X......", "....X....."};
    TBoard board = WithRows(TBoard{}, 0, {above[0], above[1], above[2], above[3], above[4]});
    board = WithRows(board, 5, {"XXXXXXXXXX", "XXXXX.XXXX", "XXXXXXXXXX", "X.X.X.X.X."});

    EXPECT_EQ(ClearFullRows(board), 2);
    TBoard expected = WithRows(TBoard{}, 2, {above[0], above[1], above[2], above[3], above[4]});
    expected = WithRows(expected, 7, {"XXXXX.XXXX", "X.X.X.X.X."});
    EXPECT_EQ(BoardRows(board), BoardRows(expected));

    TBoard untouched = WithRowRange(TBoard{}, 10, 19, "XXXXXXXXX.");
    // Needed because ClearFullRows changes its argument.
    const TBoard copy = untouched;
    EXPECT_EQ(ClearFullRows(untouched), 0);
    EXPECT_EQ(BoardRows(untouched), BoardRows(copy));
}

TEST_F(BoardTest, FourFullRowsAtTheBottomLeaveTheRestAbove) {
    TBoard board = BoardFromRows({"..XX......", "XXXXXXXXXX", "XXXXXXXXXX", "XXXXXXXXXX", "XXXXXXXXXX"});
    EXPECT_EQ(ClearFullRows(board), 4);
    EXPECT_EQ(BoardRows(board), BoardRows(BoardFromRows({"..XX......"})));
}

// The pattern draw written out independently: its own generator and a set of used columns per row.
struct TReplay {
    TGarbagePattern pattern{};
    // Counts repeats as well, so it can exceed the 20 entries.
    int draws = 0;
    std::uint32_t state = 0;
};
TReplay ReplayPattern(std::uint32_t state) {
    TReplay replay;
    for (auto& row : replay.pattern) {
        // Begins empty for each row: a column may come back in another row but not in the same
        // one.
        std::bitset<10> used;
        for (std::int32_t& entry : row) {
            std::optional<std::int32_t> fresh;
            while (!fresh) {
                // Unsigned arithmetic wraps modulo 2^32, which is part of the generator. The state
                // also moves on for a repeat, so the final state depends on how many were thrown
                // away.
                state = state * 134775813u + 1u;
                ++replay.draws;
                // Scales the state to 0..9 through its high bits. From state 1 the next state is
                // 134775814; ten times that is below 2^32, so the first number is 0.
                const auto value = static_cast<std::int32_t>((std::uint64_t{state} * 10u) >> 32);
                if (!used[value]) fresh = value;
            }
            used[*fresh] = true;
            entry = *fresh;
        }
    }
    replay.state = state;
    return replay;
}

TEST_F(BoardTest, GarbagePatternFromStateOne) {
    TRandom probe{1};
    const std::uint32_t first[] = {0, 8, 2, 2, 6};
    for (std::uint32_t value : first) EXPECT_EQ(probe.RandomBelow(10), value);

    TRandom random{1};
    const TGarbagePattern pattern = DrawGarbagePattern(random);
    // The repeated 2 is drawn again, so the first row goes on with the next two numbers.
    const TGarbagePattern expected = {{{0, 8, 2, 6, 3}, {1, 3, 4, 0, 8}, {0, 2, 9, 3, 7}, {3, 6, 8, 7, 1}}};
    EXPECT_EQ(pattern, expected);
    TRandom counter{1};
    for (int i = 0; i < 24; ++i) counter.RandomBelow(10);
    EXPECT_EQ(random.State, counter.State) << "24 numbers drawn";
}

TEST_F(BoardTest, GarbagePatternMatchesAnIndependentReplay) {
    TRandom seeds{20240601};
    for (int i = 0; i < 500; ++i) {
        const std::uint32_t state = seeds.RandomBelow(0xFFFFFFFFu);
        // Names the starting state in a failure, so that the one draw can be repeated.
        SCOPED_TRACE(state);
        TRandom random{state};
        const TGarbagePattern pattern = DrawGarbagePattern(random);
        const TReplay replay = ReplayPattern(state);
        ASSERT_EQ(pattern, replay.pattern);
        ASSERT_EQ(random.State, replay.state);
        ASSERT_GE(replay.draws, 20);
    }
}

// Indexed by rows cleared: one row sends nothing, two send one line, three send two and four send
// four.
TEST_F(BoardTest, GarbageLinesPerOpponentClear) {
    const int lines[] = {0, 0, 1, 2, 4};
    for (int cleared = 0; cleared <= 4; ++cleared)
        EXPECT_EQ(GarbageLinesFor(cleared), lines[cleared]) << cleared;
    // Above four the result stays at 4, the number of rows in a pattern.
    EXPECT_EQ(GarbageLinesFor(19), 4);
}

// Fixed by hand so that the garbage tests do not depend on the generator. Its four rows all
// differ, which makes a wrong order visible.
const TGarbagePattern SamplePattern = {{{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}, {0, 2, 4, 6, 8}, {9, 7, 5, 3, 1}}};

TEST_F(BoardTest, GarbageGoesInAtTheBottomInPatternOrder) {
    TBoard one = BoardFromRows({"XXXX.XXXXX", "XXXXXXXXX."});
    EXPECT_FALSE(AddGarbage(one, 1, SamplePattern));
    EXPECT_EQ(BoardRows(one), BoardRows(BoardFromRows({"XXXX.XXXXX", "XXXXXXXXX.", "XXXXX....."})));

    TBoard four = BoardFromRows({"X........."});
    // The first pattern row ends up highest, in row 16, and the fourth at the bottom; the old row
    // 19 moves to 15.
    EXPECT_FALSE(AddGarbage(four, 4, SamplePattern));
    EXPECT_EQ(
        BoardRows(four),
        BoardRows(BoardFromRows({"X.........", "XXXXX.....", ".....XXXXX", "X.X.X.X.X.", ".X.X.X.X.X"})));

    TBoard none = BoardFromRows({"X........."});
    EXPECT_FALSE(AddGarbage(none, 0, SamplePattern));
    EXPECT_EQ(BoardRows(none), BoardRows(BoardFromRows({"X........."})));
}

TEST_F(BoardTest, GarbageThatPushesCellsOffTheTopLosesButStillShifts) {
    // One line pushes out row 0 only, so the cell in row 1 survives and moves to row 0.
    TBoard board = WithRows(BoardFromRows({"XXXXXXXXX."}), 0, {".........X", "X........."});
    EXPECT_TRUE(AddGarbage(board, 1, SamplePattern));
    EXPECT_EQ(BoardRows(board),
              BoardRows(WithRows(BoardFromRows({"XXXXXXXXX.", "XXXXX....."}), 0, {"X........."})));

    // Two lines push out rows 0 and 1: a cell in row 1 alone is enough to lose.
    TBoard second = WithRows(TBoard{}, 1, {"....X....."});
    EXPECT_TRUE(AddGarbage(second, 2, SamplePattern));
    EXPECT_EQ(BoardRows(second), BoardRows(BoardFromRows({"XXXXX.....", ".....XXXXX"})));
}

}  // namespace
