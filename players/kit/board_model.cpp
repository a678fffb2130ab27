/*
 * Models a bot's board on top of the rules functions: lists the distinct moves of a piece, plays
 * one, explains a difference by garbage lines, and measures or prints a board. The rotated pieces
 * sit in one shared table, so PrepareRules has to run before the functions that take a kind; the
 * others need only boards.
 */
#include "kit/board_model.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace {
std::array<std::array<TPiece, 4>, PieceKinds> RotatedTable;

bool Filled(const TBoard& board, int row, int column) { return board[row * BoardWidth + column] != 0; }

// Set bits of every 12-bit value: a row with its two walls. A table, as not every x86-64 has popcnt.
constexpr auto BitCounts = [] {
    std::array<std::uint8_t, 1u << (BoardWidth + 2)> counts{};
    // Each count builds on that of x without its lowest bit: counts[13] = counts[6] + 1 = 3.
    for (unsigned x = 1; x < counts.size(); ++x)
        counts[x] = static_cast<std::uint8_t>(counts[x >> 1] + (x & 1u));
    return counts;
}();
}  // namespace

void PrepareRules() {
    for (int kind = 0; kind < PieceKinds; ++kind) {
        for (int r = 0; r < 4; ++r) RotatedTable[kind][r] = RotatedPiece(kind, r);
    }
}

const TPiece& Rotated(int kind, int rotations) { return RotatedTable[kind][rotations]; }

std::vector<TMove> DistinctMoves(int kind) {
    std::vector<TMove> moves;
    for (int r = 0; r < 4; ++r) {
        const TPiece& piece = Rotated(kind, r);
        bool seen = false;
        for (int earlier = 0; earlier < r; ++earlier) seen = seen || Rotated(kind, earlier) == piece;
        if (seen) continue;
        for (int column = 0; ColumnFits(piece, column); ++column) moves.push_back({r, column});
    }
    return moves;
}

// The range tests come first because Rotated indexes the table unchecked.
bool MoveIsLegal(int kind, TMove move) {
    return kind >= 0 && kind < PieceKinds && move.Rotations >= 0 && move.Rotations <= 3 &&
           ColumnFits(Rotated(kind, move.Rotations), move.Column);
}

TOutcome PlayMove(const TBoard& board, int kind, TMove move) {
    const TPiece& piece = Rotated(kind, move.Rotations);
    const TLanding landing = FindLanding(board, piece, move.Column);
    TOutcome outcome;
    outcome.Landing = landing.y;
    outcome.Lost = landing.lost;
    // With a negative landing row there is no place to draw the piece, so the board stays as it
    // was. A lost move also skips the clearing, so Cleared stays 0.
    outcome.Board = landing.y >= 0 ? PlacePiece(board, piece, move.Column, landing.y) : board;
    if (!outcome.Lost) outcome.Cleared = ClearFullRows(outcome.Board);
    return outcome;
}

int GarbageBetween(const TBoard& predicted, const TBoard& actual) {
    for (const int lines : {0, 1, 2, 4}) {
        bool fits = true;
        for (int cell = 0; fits && cell < lines * BoardWidth; ++cell) fits = predicted[cell] == 0;
        // For lines = 2, row 0 of actual must match row 2 of predicted, and rows 18 and 19 must
        // hold 5 cells each.
        for (int row = 0; fits && row < BoardHeight - lines; ++row) {
            for (int column = 0; fits && column < BoardWidth; ++column)
                fits = Filled(actual, row, column) == Filled(predicted, row + lines, column);
        }
        for (int row = BoardHeight - lines; fits && row < BoardHeight; ++row) {
            int count = 0;
            for (int column = 0; column < BoardWidth; ++column) count += Filled(actual, row, column);
            fits = count == 5;
        }
        if (fits) return lines;
    }
    return -1;
}

TFeatures MeasureBoard(const TBoard& board) {
    constexpr unsigned AllColumns = (1u << BoardWidth) - 1;
    constexpr unsigned Walls = 1u | (1u << (BoardWidth + 1));
    constexpr auto Bits = [](unsigned x) { return static_cast<int>(BitCounts[x]); };
    TFeatures f;
    // On an empty board this is 200, so top is 20 and the row loops below do nothing.
    const int firstFilled = static_cast<int>(
        std::find_if(board.begin(), board.end(), [](std::uint8_t cell) { return cell != 0; }) -
        board.begin());
    const int top = firstFilled / BoardWidth;
    // Each empty row above the stack changes from wall to empty and back once.
    f.RowTransitions = 2 * top;
    // Bit c of a row is column c; shifted left by one, bits 0 and 11 are the walls.
    std::array<unsigned, BoardHeight + 1> rows{};
    for (int row = top; row < BoardHeight; ++row) {
        for (int column = 0; column < BoardWidth; ++column)
            rows[row] |= static_cast<unsigned>(Filled(board, row, column)) << column;
    }
    rows[BoardHeight] = AllColumns;  // the floor
    // The loop compares each row with the one below, so the step from the empty row above the
    // stack is added here. On an empty board it is the step to the floor, 10 changes.
    if (top > 0) f.ColumnTransitions = Bits(rows[top]);
    std::array<int, BoardWidth> wellDepth{};
    unsigned covered = 0;
    for (int row = top; row < BoardHeight; ++row) {
        const unsigned cells = rows[row];
        const unsigned walled = (cells << 1) | Walls;
        // Twelve bits make 11 neighbouring pairs; the mask drops the top bit, which has no
        // partner.
        f.RowTransitions += Bits((walled ^ (walled >> 1)) & ((1u << (BoardWidth + 1)) - 1));
        f.ColumnTransitions += Bits(cells ^ rows[row + 1]);
        f.Holes += Bits(covered & ~cells & AllColumns);
        // Bit c of walled is the left neighbour of column c, and bit c of walled >> 2 the right
        // one.
        const unsigned wells = walled & (walled >> 2) & ~cells & ~covered & AllColumns;
        for (int column = 0; column < BoardWidth; ++column) {
            // A well three cells deep adds 1 + 2 + 3 = 6.
            wellDepth[column] = (wells >> column) & 1u ? wellDepth[column] + 1 : 0;
            f.Wells += wellDepth[column];
        }
        for (unsigned fresh = cells & ~covered; fresh != 0; fresh &= fresh - 1)
            f.Heights[std::countr_zero(fresh)] = BoardHeight - row;
        // Joined last, so that a column's topmost cell still counts as fresh in its own row.
        covered |= cells;
    }
    for (int column = 0; column < BoardWidth; ++column) {
        f.AggregateHeight += f.Heights[column];
        f.MaxHeight = std::max(f.MaxHeight, f.Heights[column]);
        if (column > 0) f.Bumpiness += std::abs(f.Heights[column] - f.Heights[column - 1]);
    }
    return f;
}

std::string BoardPicture(const TBoard& board) {
    std::string out;
    for (int row = 0; row < BoardHeight; ++row) {
        for (int column = 0; column < BoardWidth; ++column) out += Filled(board, row, column) ? '#' : '.';
        out += '\n';
    }
    return out;
}

std::string BoardDump(const TBoard& board) {
    std::string out;
    for (const std::uint8_t cell : board) out += cell != 0 ? '1' : '0';
    return out;
}
