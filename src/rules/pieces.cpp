#include "rules/pieces.h"

// PLACEHOLDER: replaced by the rules work.
std::array<TPiece, PieceKinds> PieceShapes{};
void FillPieceShapes() {}
TPiece RotatePiece(const TPiece& source) { return source; }
TPiece RotatedPiece(int kind, int) { return PieceShapes[kind]; }
