/*
 * Implements falling, landing, row clearing and garbage on a flat array of cells.
 * ForEachOnBoardCell alone maps piece cells to board rows, so PieceFits and PlacePiece agree on
 * where a piece stands. FindLanding repeats PieceFits downwards, and ClearFullRows and AddGarbage
 * shift whole rows within the array.
 */
#include "rules/board.h"

#include <algorithm>

namespace {
constexpr int PatternRows = 4;

// Calls visit(boardRow, boardColumn) for every filled piece cell on row 0 or below at step y.
template <typename TVisit>
bool ForEachOnBoardCell(const TPiece& piece, int column, int y, TVisit visit) {
    for (int c = 0; c < piece.width; ++c) {
        for (int r = 0; r < piece.height; ++r) {
            if (piece.Cell(r, c) == 0) continue;
            // The piece's last row lies on y: with height 3 and y = 0 its rows fall on -2, -1 and
            // 0, and only the last is visited.
            const int boardRow = y - (piece.height - 1) + r;
            if (boardRow < 0) continue;
            if (!visit(boardRow, column + c)) return false;
        }
    }
    return true;
}

bool OnBoard(int row, int column) {
    return row >= 0 && row < BoardHeight && column >= 0 && column < BoardWidth;
}

bool RowIsFull(const TBoard& board, int row) {
    const auto first = board.begin() + row * BoardWidth;
    return std::all_of(first, first + BoardWidth, [](std::uint8_t cell) { return cell != 0; });
}
}  // namespace

bool PieceFits(const TBoard& board, const TPiece& piece, int column, int y) {
    return ForEachOnBoardCell(piece, column, y, [&](int row, int col) {
        // The bounds test must come first: a column of 10 would otherwise index the first cell of
        // the next row.
        return OnBoard(row, col) && board[row * BoardWidth + col] == 0;
    });
}

TBoard PlacePiece(const TBoard& board, const TPiece& piece, int column, int y, std::uint8_t value) {
    TBoard result = board;
    ForEachOnBoardCell(piece, column, y, [&](int row, int col) {
        if (OnBoard(row, col)) result[row * BoardWidth + col] = value;
        return true;
    });
    return result;
}

bool ColumnFits(const TPiece& piece, int column) { return column >= 0 && column <= BoardWidth - piece.width; }

// A piece of height 4 resting at y = 2 has its top on row -1 and loses; at y = 3 it just fits.
bool RestsAboveTop(const TPiece& piece, int y) { return piece.height - 1 > y; }

TLanding FindLanding(const TBoard& board, const TPiece& piece, int column) {
    TLanding landing;
    // Step -1 fits on any board, as no cell is on it yet. The scan stops at the first misfit, so a
    // gap below an obstacle is never reached.
    for (int y = -1; y < BoardHeight && PieceFits(board, piece, column, y); ++y) landing.y = y;
    landing.lost = RestsAboveTop(piece, landing.y);
    return landing;
}

int ClearFullRows(TBoard& board) {
    int removed = 0;
    // Going upwards, each kept row drops by the number of full rows found beneath it, onto a row
    // already dealt with. With rows 19 and 17 full, row 18 moves to 19 and row 16 to 18.
    for (int row = BoardHeight - 1; row >= 0; --row) {
        if (RowIsFull(board, row)) {
            ++removed;
        } else if (removed > 0) {
            std::copy_n(board.begin() + row * BoardWidth, BoardWidth,
                        board.begin() + (row + removed) * BoardWidth);
        }
    }
    std::fill_n(board.begin(), removed * BoardWidth, 0);
    return removed;
}

TGarbagePattern DrawGarbagePattern(TRandom& random) {
    TGarbagePattern pattern{};
    for (auto& row : pattern) {
        for (auto entry = row.begin(); entry != row.end(); ++entry) {
            do {
                *entry = static_cast<std::int32_t>(random.RandomBelow(BoardWidth));
            } while (std::find(row.begin(), entry, *entry) != entry);
        }
    }
    return pattern;
}

int GarbageLinesFor(int cleared) {
    if (cleared >= PatternRows) return PatternRows;
    return std::max(cleared - 1, 0);
}

bool AddGarbage(TBoard& board, int lines, const TGarbagePattern& pattern, std::uint8_t value) {
    lines = std::clamp(lines, 0, PatternRows);
    const int shifted = lines * BoardWidth;
    // Tested before the shift, which overwrites these top rows.
    const bool lost =
        std::any_of(board.begin(), board.begin() + shifted, [](std::uint8_t cell) { return cell != 0; });
    std::copy(board.begin() + shifted, board.end(), board.begin());
    for (int i = 0; i < lines; ++i) {
        // With two lines, old rows 2..19 move to 0..17 and pattern rows 0 and 1 fill rows 18 and
        // 19.
        const auto line = board.begin() + (BoardHeight - lines + i) * BoardWidth;
        std::fill_n(line, BoardWidth, 0);
        for (std::int32_t column : pattern[i]) line[column] = value;
    }
    return lost;
}
