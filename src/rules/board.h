#pragma once
// The rules of one board as pure functions: where a falling piece fits, where it lands, clearing full
// rows and receiving garbage. No threads, no files, no clock.

#include <array>
#include <cstdint>

#include "rules/pieces.h"
#include "rules/random.h"

// A piece stands at step y when its bottom row is on board row y; its cells on rows below 0 are above
// the board, neither tested nor drawn.

// Whether every on-board filled cell of the piece at column `column`, step y, covers an empty cell.
// A cell outside the board's columns or below its bottom row does not fit.
bool PieceFits(const TBoard& board, const TPiece& piece, int column, int y);

// Cell values of a board that keeps what filled each cell, for replays and their viewers: the rules
// treat any value but 0 as filled.
constexpr std::uint8_t EmptyCell = 0;
constexpr std::uint8_t KindCell(int kind) { return static_cast<std::uint8_t>(kind + 1); }
constexpr std::uint8_t GarbageCell = 8;

// The board with the piece's on-board filled cells at step y added, as `value`; cells off the board are
// dropped.
TBoard PlacePiece(const TBoard& board, const TPiece& piece, int column, int y, std::uint8_t value = 1);

// Whether a move's column fits the rotated piece: 0..10 - width.
bool ColumnFits(const TPiece& piece, int column);

// Whether a piece resting with its bottom row on row y reaches above row 0: its player loses.
bool RestsAboveTop(const TPiece& piece, int y);

// Where a piece dropped from y = -1 comes to rest: the last step at which it fitted (-1 if it never
// entered the board), and whether its player loses (part of the piece left above row 0).
struct TLanding {
    int y = -1;
    bool lost = false;
};
TLanding FindLanding(const TBoard& board, const TPiece& piece, int column);

// Removes every full row, moving the rows above down; returns the number removed.
int ClearFullRows(TBoard& board);

// Four rows of five different columns 0..9, drawn row by row, entry by entry, redrawing repeats.
using TGarbagePattern = std::array<std::array<std::int32_t, 5>, 4>;
TGarbagePattern DrawGarbagePattern(TRandom& random);

// Garbage lines received when the opponent cleared `cleared` rows: 0, 0, 1, 2, 4 for 0..4. A piece
// completes at most four rows, so more cannot happen; it is held to the four rows of a pattern.
int GarbageLinesFor(int cleared);

// Pushes `lines` garbage lines (pattern rows 1..lines, top to bottom) in at the bottom; returns whether
// a filled cell was pushed off the top (the board is changed all the same). `lines` is held to 0..4.
// Garbage cells are `value`.
bool AddGarbage(TBoard& board, int lines, const TGarbagePattern& pattern, std::uint8_t value = 1);
