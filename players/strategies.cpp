/*
 * Picks a rotation and column for the piece in play by a random draw, a one-piece greedy search or
 * a two-piece search. Both searches try each distinct move through PlayMove and score the outcome.
 * The deeper one keeps the terms of a move apart from those of the board it leaves, so that a
 * first move's own terms can be added to the value of boards reached one piece later. No state is
 * kept between calls; the random generator belongs to the caller.
 */
#include "strategies.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {
// Finite, so that it can be averaged: a next kind with no surviving placement drags the
// expectation down in proportion to its chance.
constexpr double Lost = -1e12;

double ClassicScore(const TOutcome& outcome) {
    if (outcome.Lost) return Lost;
    const TFeatures f = MeasureBoard(outcome.Board);
    return -0.510066 * f.AggregateHeight + 0.760666 * outcome.Cleared - 0.35663 * f.Holes -
           0.184483 * f.Bumpiness;
}

// The part of a placement's score that belongs to the move: where the piece came to rest and what it
// cleared.
double MoveTerms(const TOutcome& outcome, int kind, TMove move, const TLookaheadWeights& w) {
    const int height = Rotated(kind, move.Rotations).height;
    // Dividing by 2.0 keeps the half row: a piece 2 rows high adds 0.5, one 3 rows high adds 1.
    const double landing = BoardHeight - outcome.Landing + (height - 1) / 2.0;
    return w.LandingHeight * landing + w.RowsCleared * outcome.Cleared +
           w.GarbageSent * GarbageLinesFor(outcome.Cleared);
}

double BoardTerms(const TBoard& board, const TLookaheadWeights& w) {
    const TFeatures f = MeasureBoard(board);
    return w.RowTransitions * f.RowTransitions + w.ColumnTransitions * f.ColumnTransitions +
           w.Holes * f.Holes + w.Wells * f.Wells;
}

struct TCandidate {
    TMove Move;
    TOutcome Outcome;
    double Terms = 0;  // MoveTerms of this move
    double Score = 0;
};

// Every placement of the kind with its one-piece score, best first (stable: ties keep move order).
std::vector<TCandidate> Candidates(const TBoard& board, int kind, const TLookaheadWeights& w) {
    std::vector<TCandidate> out;
    for (const TMove move : DistinctMoves(kind)) {
        TCandidate c{move, PlayMove(board, kind, move)};
        if (c.Outcome.Lost) {
            c.Score = Lost;
        } else {
            c.Terms = MoveTerms(c.Outcome, kind, move, w);
            c.Score = c.Terms + BoardTerms(c.Outcome.Board, w);
        }
        out.push_back(c);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const TCandidate& a, const TCandidate& b) { return a.Score > b.Score; });
    return out;
}

double BestFollowUp(const TBoard& board, int kind, const TLookaheadWeights& w) {
    double best = Lost;
    for (const TMove move : DistinctMoves(kind)) {
        const TOutcome outcome = PlayMove(board, kind, move);
        if (outcome.Lost) continue;
        best = std::max(best, MoveTerms(outcome, kind, move, w) + BoardTerms(outcome.Board, w));
    }
    return best;
}
}  // namespace

TMove RandomMove(const TTurnView& view, std::mt19937& random) {
    const int rotations = std::uniform_int_distribution<int>(0, 3)(random);
    // The rotation is drawn first because the range of columns depends on the rotated width.
    const int width = Rotated(view.Piece, rotations).width;
    return {rotations, std::uniform_int_distribution<int>(0, BoardWidth - width)(random)};
}

TMove GreedyMove(const TTurnView& view) {
    TMove best;
    // Starts below Lost, so that a move is taken even when every one loses; ties keep the earlier
    // move.
    double bestScore = -std::numeric_limits<double>::infinity();
    for (const TMove move : DistinctMoves(view.Piece)) {
        const double score = ClassicScore(PlayMove(view.Own, view.Piece, move));
        if (score > bestScore) {
            best = move;
            bestScore = score;
        }
    }
    return best;
}

TMove LookaheadMove(const TTurnView& view, const TLookaheadWeights& w) {
    const std::vector<TCandidate> first = Candidates(view.Own, view.Piece, w);
    // How often each kind comes, from what was dealt so far; one extra count each keeps unseen kinds
    // possible early in the match.
    std::array<double, PieceKinds> chance{};
    double total = 0;
    // A kind dealt twice weighs 3 against 1 for a kind not yet seen.
    for (int k = 0; k < PieceKinds; ++k) total += chance[k] = view.Dealt[k] + 1.0;
    TMove best = first.front().Move;
    double bestValue = -std::numeric_limits<double>::infinity();
    const int beam = std::min<int>(w.Beam, static_cast<int>(first.size()));
    // The list is sorted, so the first losing candidate ends the search; if all lose, the front
    // move stands.
    for (int i = 0; i < beam && first[i].Score > Lost; ++i) {
        double value = 0;
        for (int k = 0; k < PieceKinds; ++k)
            value += chance[k] / total * BestFollowUp(first[i].Outcome.Board, k, w);
        // The first board's own terms are left out, since the follow-up already scores the board
        // that grows from it.
        value += first[i].Terms;
        if (value > bestValue) {
            bestValue = value;
            best = first[i].Move;
        }
    }
    return best;
}
