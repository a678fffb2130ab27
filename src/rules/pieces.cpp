#include "rules/pieces.h"

namespace {
constexpr TPiece ShapeOf(std::int32_t height, std::int32_t width, std::initializer_list<int> filledBytes) {
    TPiece piece{height, width, {}};
    for (int byte : filledBytes) piece.cells[static_cast<std::size_t>(byte)] = 1;
    return piece;
}
}  // namespace

// Constant-initialised: there is no order of start-up in which it can be read empty.
constinit const std::array<TPiece, PieceKinds> PieceShapes = {
    ShapeOf(4, 1, {0, 1, 2, 3}),  // X / X / X / X
    ShapeOf(3, 2, {0, 1, 2, 4}),  // XX / X. / X.
    ShapeOf(3, 2, {0, 1, 2, 6}),  // X. / X. / XX
    ShapeOf(3, 2, {1, 2, 4, 5}),  // .X / XX / X.
    ShapeOf(3, 2, {0, 1, 5, 6}),  // X. / XX / .X
    ShapeOf(3, 2, {0, 1, 2, 5}),  // X. / XX / X.
    ShapeOf(2, 2, {0, 1, 4, 5}),  // XX / XX
};

TPiece RotatePiece(const TPiece& source) {
    TPiece result;
    result.height = source.width;
    result.width = source.height;
    for (int c = 0; c < source.width; ++c) {
        for (int r = 0; r < source.height; ++r) {
            result.cells[r * 4 + (source.width - 1 - c)] = source.Cell(r, c);
        }
    }
    return result;
}

TPiece RotatedPiece(int kind, int rotations) {
    if (kind < 0 || kind >= PieceKinds) return {};
    TPiece piece = PieceShapes[kind];
    for (int turn = 0; turn < ((rotations % 4) + 4) % 4; ++turn) piece = RotatePiece(piece);
    return piece;
}
