#pragma once
// A bot's model of its own board, built on the referee's rules code so that it cannot drift from them.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rules/board.h"
#include "rules/pieces.h"

// A move as the referee takes it: counter-clockwise quarter turns of the base piece (0..3) and the board
// column of the rotated piece's leftmost column (0..10 - width).
struct TMove {
    int Rotations = 0;
    int Column = 0;
    friend bool operator==(const TMove&, const TMove&) = default;
};

// Fills the referee's piece table; call once before anything below (RunBot does).
void PrepareRules();

// The kind's piece turned `rotations` times (0..3), from a table made by PrepareRules.
const TPiece& Rotated(int kind, int rotations);

// Every distinct placement of a kind: each rotation whose shape differs from the lower ones, at each
// column it fits. At most 34 moves; the order is fixed (rotation, then column), so a strategy that keeps
// the first best move is deterministic.
std::vector<TMove> DistinctMoves(int kind);

// Whether the referee accepts the move for that kind (rotation 0..3, column within the board).
bool MoveIsLegal(int kind, TMove move);

// The own board after a move, as the referee plays it: the drop from above, then clearing. Garbage from
// the opponent comes after this and is not part of it.
struct TOutcome {
    TBoard Board{};
    int Cleared = 0;
    int Landing = -1;   // board row of the piece's bottom row where it came to rest
    bool Lost = false;  // the piece did not come to rest wholly on the board
};
TOutcome PlayMove(const TBoard& board, int kind, TMove move);

// Whether `actual` is `predicted` with `lines` garbage lines pushed in at the bottom: rows moved up by
// `lines`, nothing filled pushed off the top, and each new bottom row holding exactly 5 filled cells.
// Returns the number of lines (0 when the boards are equal), or -1 when no count 0, 1, 2 or 4 explains it.
int GarbageBetween(const TBoard& predicted, const TBoard& actual);

// The classic features of a board, column heights counted from the bottom.
struct TFeatures {
    std::array<int, BoardWidth> Heights{};
    int AggregateHeight = 0;  // sum of the column heights
    int MaxHeight = 0;
    int Holes = 0;              // empty cells with a filled cell somewhere above them in the same column
    int Bumpiness = 0;          // sum of |height difference| of neighbouring columns
    int RowTransitions = 0;     // filled/empty changes along each row, the walls counting as filled
    int ColumnTransitions = 0;  // filled/empty changes down each column, the floor counting as filled
    int Wells = 0;              // each well cell (empty, both sides filled or wall) counts its depth so far
};
TFeatures MeasureBoard(const TBoard& board);

// The board as 20 lines of '.' and '#', top row first.
std::string BoardPicture(const TBoard& board);
// The board as the referee dumps it: 200 characters '0' / '1'.
std::string BoardDump(const TBoard& board);
