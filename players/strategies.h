#pragma once
// The bundled bots' ways of choosing a move, apart from their message loop so that they can be played
// against each other without a referee.

#include <random>

#include "kit/brickfell_bot.h"

// Any rotation, any column the rotated piece fits.
TMove RandomMove(const TTurnView& view, std::mt19937& random);

// The move whose resulting board scores best by the classic hand-tuned weights: aggregate height,
// holes and bumpiness against the rows cleared.
TMove GreedyMove(const TTurnView& view);

// Looks one piece further: each promising move is scored by the best follow-up for every kind of next
// piece, weighted by how often that kind has been dealt so far. Boards are scored by the well-known
// six-feature hand-tuned evaluation (landing height, rows cleared, row and column transitions, holes,
// wells), and rows cleared are also valued by the garbage they send.
struct TLookaheadWeights {
    double LandingHeight = -4.500158825082766;
    double RowsCleared = 3.4181268101392694;
    double RowTransitions = -3.2178882868487753;
    double ColumnTransitions = -9.348695305445199;
    double Holes = -7.899265427351652;
    double Wells = -3.3855972247263626;
    // Per garbage line the opponent receives. Garbage decides the duel: in quick in-process self-play
    // 200 beat 100, which beat 50, which beat 6 and 0.
    double GarbageSent = 200.0;
    int Beam = 3;  // first moves searched one piece deeper; 5 and 8 were no stronger in self-play
};
TMove LookaheadMove(const TTurnView& view, const TLookaheadWeights& weights = {});
