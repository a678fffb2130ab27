#pragma once
// Boards written as text for the rules tests: one string per row, 'X' filled, '.' empty.

#include <initializer_list>
#include <string>
#include <string_view>

#include "rules/pieces.h"

// `board` with rows firstRow, firstRow + 1, ... set to `rows`.
inline TBoard WithRows(TBoard board, int firstRow, std::initializer_list<std::string_view> rows) {
    int row = firstRow;
    for (std::string_view text : rows) {
        for (int c = 0; c < BoardWidth; ++c) {
            board[row * BoardWidth + c] = c < static_cast<int>(text.size()) && text[c] == 'X' ? 1 : 0;
        }
        ++row;
    }
    return board;
}

// `board` with every row from `first` to `last` set to `text`.
inline TBoard WithRowRange(TBoard board, int first, int last, std::string_view text) {
    for (int row = first; row <= last; ++row) board = WithRows(board, row, {text});
    return board;
}

// An otherwise empty board whose bottom rows are `rows` (the last string is row 19).
inline TBoard BoardFromRows(std::initializer_list<std::string_view> rows) {
    return WithRows(TBoard{}, BoardHeight - static_cast<int>(rows.size()), rows);
}

// All 20 rows, one per line, so a failed comparison shows the boards.
inline std::string BoardRows(const TBoard& board) {
    std::string text;
    for (int r = 0; r < BoardHeight; ++r) {
        for (int c = 0; c < BoardWidth; ++c) text += board[r * BoardWidth + c] != 0 ? 'X' : '.';
        text += '\n';
    }
    return text;
}

// The piece's rows joined by '/', as in "XX/X./X.".
inline std::string PieceText(const TPiece& piece) {
    std::string text;
    for (int r = 0; r < piece.height; ++r) {
        if (r > 0) text += '/';
        for (int c = 0; c < piece.width; ++c) text += piece.Cell(r, c) != 0 ? 'X' : '.';
    }
    return text;
}
