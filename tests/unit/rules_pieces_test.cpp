/*
 * Checks the base piece table and its rotations against shapes spelled out as text. The table is
 * compared with literal byte lists first, and the rotation tests then start from it. Text is
 * compared both ways, through PieceText and through the separate parser here, so an error in one
 * conversion is not masked by the other.
 */
#include <gtest/gtest.h>

#include <vector>

#include "board_text.h"
#include "rules/pieces.h"

namespace {

class PieceTest : public ::testing::Test {
protected:
};

// Built independently of the rules: rows of 'X' and '.', joined by '/'.
TPiece PieceFromText(std::string_view text) {
    TPiece piece;
    int r = 0;
    int c = 0;
    for (char ch : text) {
        if (ch == '/') {
            ++r;
            c = 0;
            continue;
        }
        // Cells are stored column by column with a fixed stride of 4, whatever the piece's height:
        // row 1 of column 1 is byte 5.
        if (ch == 'X') piece.cells[c * 4 + r] = 1;
        ++c;
        piece.width = std::max<std::int32_t>(piece.width, c);
    }
    // A slash separates rows and does not end them, so "XX/XX" gives height 2 and a trailing slash
    // would add an empty row.
    piece.height = r + 1;
    return piece;
}

TEST_F(PieceTest, BaseShapesHoldExactlyTheListedBytes) {
    struct TCase {
        std::int32_t height, width;
        std::vector<int> filled;
        const char* rows;
    };
    const TCase cases[PieceKinds] = {
        {4, 1, {0, 1, 2, 3}, "X/X/X/X"},  {3, 2, {0, 1, 2, 4}, "XX/X./X."}, {3, 2, {0, 1, 2, 6}, "X./X./XX"},
        {3, 2, {1, 2, 4, 5}, ".X/XX/X."}, {3, 2, {0, 1, 5, 6}, "X./XX/.X"}, {3, 2, {0, 1, 2, 5}, "X./XX/X."},
        {2, 2, {0, 1, 4, 5}, "XX/XX"},
    };
    for (int kind = 0; kind < PieceKinds; ++kind) {
        SCOPED_TRACE(kind);
        const TPiece& piece = PieceShapes[kind];
        EXPECT_EQ(piece.height, cases[kind].height);
        EXPECT_EQ(piece.width, cases[kind].width);
        // Starts all zero, so a stray filled byte fails as surely as a missing one.
        std::array<std::uint8_t, 16> expected{};
        for (int byte : cases[kind].filled) expected[byte] = 1;
        EXPECT_EQ(piece.cells, expected);
        EXPECT_EQ(PieceText(piece), cases[kind].rows);
    }
}

TEST_F(PieceTest, RotationTable) {
    struct TCase {
        int kind, rotations;
        const char* rows;
    };
    const TCase cases[] = {
        {0, 1, "XXXX"},     {0, 2, "X/X/X/X"}, {0, 3, "XXXX"},     {1, 1, "X../XXX"},
        {1, 2, ".X/.X/XX"}, {1, 3, "XXX/..X"}, {2, 1, "..X/XXX"},  {3, 1, "XX./.XX"},
        {3, 2, ".X/XX/X."}, {4, 1, ".XX/XX."}, {4, 2, "X./XX/.X"}, {5, 1, ".X./XXX"},
        {5, 2, ".X/XX/.X"}, {5, 3, "XXX/.X."}, {6, 1, "XX/XX"},    {6, 3, "XX/XX"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " turned " << c.rotations);
        const TPiece rotated = RotatedPiece(c.kind, c.rotations);
        EXPECT_EQ(PieceText(rotated), c.rows);
        // Whole-record equality also checks that the bytes outside height x width stay 0.
        EXPECT_EQ(rotated, PieceFromText(c.rows));
    }
}

// The cell at row r, column c moves to row width - 1 - c, column r, a counterclockwise quarter
// turn: (0, 1) goes to (0, 0), and (2, 0) goes to (1, 2).
TEST_F(PieceTest, OneTurnOfKindOneMovesTheRightColumnToTheTopRow) {
    EXPECT_EQ(RotatePiece(PieceShapes[1]), PieceFromText("X../XXX"));
    EXPECT_EQ(RotatedPiece(1, 0), PieceShapes[1]);
}

TEST_F(PieceTest, WidthsAlternateAndFourTurnsGiveTheBase) {
    for (int kind = 0; kind < PieceKinds; ++kind) {
        SCOPED_TRACE(kind);
        const TPiece& base = PieceShapes[kind];
        // An odd number of turns swaps the sides, so this is the base height: 4 for kind 0, 2 for
        // the square kind 6, otherwise 3.
        const int lying = kind == 0 ? 4 : kind == 6 ? 2 : 3;
        TPiece piece = base;
        for (int turn = 1; turn <= 4; ++turn) {
            piece = RotatePiece(piece);
            EXPECT_EQ(piece.width, turn % 2 == 0 ? base.width : lying) << "after " << turn;
            EXPECT_EQ(piece.height, turn % 2 == 0 ? base.height : base.width) << "after " << turn;
        }
        EXPECT_EQ(piece, base);
        if (kind != 6) {
            EXPECT_GT(base.height, base.width);
        }
    }
}

TEST_F(PieceTest, EveryRotationOfKindSixIsTheBase) {
    for (int rotations = 0; rotations < 4; ++rotations) EXPECT_EQ(RotatedPiece(6, rotations), PieceShapes[6]);
}

}  // namespace
