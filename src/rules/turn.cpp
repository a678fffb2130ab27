/*
 * Plays one turn for players 1 and 2, whose numbers index the arrays directly, leaving slot 0
 * unused. PlayTurn validates the moves, drops both pieces in step, clears full rows and then
 * exchanges garbage, reporting frames through steps as it goes. ChoosePiece and the garbage
 * pattern draw from a TRandom passed in by the caller, so the order and number of draws are part
 * of the result.
 */
#include "rules/turn.h"

#include <algorithm>

namespace {
constexpr int StepPauseMs = 10;
constexpr int GarbagePauseMs = 100;

// Rows are listed from the bottom up, and must be taken before ClearFullRows moves them.
std::vector<int> FullRows(const TBoard& board) {
    std::vector<int> rows;
    for (int row = BoardHeight - 1; row >= 0; --row) {
        const auto first = board.begin() + row * BoardWidth;
        if (std::all_of(first, first + BoardWidth, [](std::uint8_t cell) { return cell != 0; }))
            rows.push_back(row);
    }
    return rows;
}
}  // namespace

std::int32_t ChoosePiece(TRandom& random, const std::array<std::int32_t, PieceKinds>& weights,
                         std::int32_t total) {
    // The total must be positive and equal the sum of the weights, so that the walk ends inside
    // the array. With weights 2, 3, ... a draw of 4 becomes 2, then -1, and picks kind 1; a kind
    // of weight 0 is never picked.
    auto r = static_cast<std::int64_t>(random.RandomBelow(static_cast<std::uint32_t>(total)));
    std::int32_t k = -1;
    do {
        ++k;
        r -= weights[static_cast<std::size_t>(k)];
    } while (r >= 0);
    return k;
}

TTurnOutcome PlayTurn(std::array<TBoard, 3>& boards, const TTurnMoves& moves, TRandom& random,
                      TTurnSteps& steps, std::array<TBoard, 3>* kinds) {
    TTurnOutcome out;
    std::array<bool, 3> alive{};
    for (int p = 1; p <= 2; ++p) {
        if (!moves.Playing[p]) continue;
        if (moves.Rotations[p] < 0 || moves.Rotations[p] > 3) {
            out.Faults[p] = TMoveFault::Rotation;
            continue;
        }
        out.Pieces[p] = RotatedPiece(moves.Piece, moves.Rotations[p]);
        if (!ColumnFits(out.Pieces[p], moves.Columns[p])) {
            out.Faults[p] = TMoveFault::Column;
            continue;
        }
        alive[p] = true;
    }

    // Both pieces fall together, one row per step, each frame shown; a piece resting above the top loses.
    const std::array<TBoard, 3> before = boards;
    std::array<bool, 3> stopped{};
    for (int p = 1; p <= 2; ++p) stopped[p] = !alive[p];
    for (int y = -1;;) {
        bool moved = false;
        for (int p = 1; p <= 2; ++p) {
            if (stopped[p]) continue;
            if (PieceFits(before[p], out.Pieces[p], moves.Columns[p], y)) {
                moved = true;
                out.Landed[p] = y;
                boards[p] = PlacePiece(before[p], out.Pieces[p], moves.Columns[p], y);
                steps.Show(p, boards[p]);
            } else {
                // The piece rests on the step before the misfit. A lost player drops out of the
                // clearing and garbage stages, and so sends none either.
                if (RestsAboveTop(out.Pieces[p], y - 1)) {
                    out.Lost[p] = true;
                    alive[p] = false;
                }
                stopped[p] = true;
            }
        }
        if (!moved) break;
        steps.Frame(StepPauseMs);
        // A piece reaching the bottom row needs no loss test, since no piece is taller than 4
        // rows.
        if (++y == BoardHeight) break;
    }
    // The same changes are repeated on kinds with other cell values, so its filled cells must
    // match those of boards on entry for the same rows to clear.
    if (kinds != nullptr) {
        for (int p = 1; p <= 2; ++p) {
            if (out.Landed[p] >= 0)
                (*kinds)[p] = PlacePiece((*kinds)[p], out.Pieces[p], moves.Columns[p], out.Landed[p],
                                         KindCell(moves.Piece));
        }
    }

    // Full rows go; each player then receives the garbage its opponent's clearing earned, one pattern.
    for (int p = 1; p <= 2; ++p) {
        if (!alive[p]) continue;
        out.ClearedRows[p] = FullRows(boards[p]);
        ClearFullRows(boards[p]);
        if (kinds != nullptr) ClearFullRows((*kinds)[p]);
        steps.Show(p, boards[p]);
    }
    const bool anyCleared = !out.ClearedRows[1].empty() || !out.ClearedRows[2].empty();
    if (anyCleared) {
        steps.Frame(GarbagePauseMs);
        // Drawn even for a single cleared row, which sends no garbage; skipping it would leave the
        // generator in a different state for later draws.
        out.Pattern = DrawGarbagePattern(random);
        out.PatternDrawn = true;
    }
    for (int p = 1; p <= 2; ++p) {
        if (!alive[p]) continue;
        // 3 - p is the opponent. This needs its own loop because player 1's garbage depends on
        // player 2's clearing.
        const int lines = GarbageLinesFor(static_cast<int>(out.ClearedRows[3 - p].size()));
        if (lines == 0) continue;
        out.GarbageReceived[p] = lines;
        // Both players can lose in the same turn, as each board is judged separately.
        if (AddGarbage(boards[p], lines, out.Pattern)) out.Lost[p] = true;
        if (kinds != nullptr) AddGarbage((*kinds)[p], lines, out.Pattern, GarbageCell);
        steps.Show(p, boards[p]);
    }
    if (anyCleared) steps.Frame(GarbagePauseMs);
    return out;
}

// Gives the empty columns of a garbage row in ascending order: 7, 0, 3, 9, 4 leaves 1, 2, 5, 6, 8.
// Five different columns leave exactly five holes; the bound on n keeps a row with repeats from
// overrunning the array.
std::array<int, 5> GarbageHoles(const std::array<std::int32_t, 5>& patternRow) {
    std::array<int, 5> holes{};
    std::size_t n = 0;
    for (int column = 0; column < BoardWidth && n < holes.size(); ++column) {
        if (std::find(patternRow.begin(), patternRow.end(), column) == patternRow.end()) holes[n++] = column;
    }
    return holes;
}
