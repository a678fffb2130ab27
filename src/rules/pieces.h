#pragma once
// The board, the seven piece kinds and their rotation.

#include <array>
#include <cstdint>

constexpr int BoardWidth = 10;
constexpr int BoardHeight = 20;
constexpr int BoardCells = BoardWidth * BoardHeight;
constexpr int PieceKinds = 7;

// One byte per cell, row by row from the top: cell (row r, column c) is byte r * 10 + c; 1 = filled.
using TBoard = std::array<std::uint8_t, BoardCells>;

// A piece on a 4 x 4 grid stored column by column: cell (row r, column c) is byte c * 4 + r.
struct TPiece {
    std::int32_t height = 0;
    std::int32_t width = 0;
    std::array<std::uint8_t, 16> cells{};

    std::uint8_t Cell(int row, int column) const { return cells[column * 4 + row]; }
    friend bool operator==(const TPiece&, const TPiece&) = default;
};

// The seven base pieces, kinds 0..6.
extern const std::array<TPiece, PieceKinds> PieceShapes;

// One quarter turn counter-clockwise as the board is seen (row 0 at the top).
TPiece RotatePiece(const TPiece& source);

// The base piece of a kind turned `rotations` times (0..3).
TPiece RotatedPiece(int kind, int rotations);
