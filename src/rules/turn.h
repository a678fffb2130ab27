#pragma once
// One turn played out by the rules: both moves judged, both pieces dropped together, full rows cleared
// and garbage sent. The match shows the steps; a checker replays turns with no one watching.

#include <array>
#include <cstdint>
#include <vector>

#include "rules/board.h"
#include "rules/pieces.h"
#include "rules/random.h"

// A piece kind drawn by the weights (each 0..1000, `total` their sum, > 0): one number from the generator.
std::int32_t ChoosePiece(TRandom& random, const std::array<std::int32_t, PieceKinds>& weights,
                         std::int32_t total);

struct TTurnMoves {
    std::int32_t Piece = 0;
    std::array<bool, 3> Playing{};  // [1], [2]: players whose moves are played
    std::array<std::int32_t, 3> Rotations{};
    std::array<std::int32_t, 3> Columns{};
};

enum class TMoveFault { None, Rotation, Column };

struct TTurnOutcome {
    std::array<TMoveFault, 3> Faults{};
    std::array<TPiece, 3> Pieces{};         // the turned pieces of moves with a valid rotation
    std::array<bool, 3> Lost{};             // it rested above the top, or garbage pushed it out
    std::array<int, 3> Landed{-1, -1, -1};  // the step each piece came to rest at
    // Rows cleared, numbered on the board as the piece landed, bottom first.
    std::array<std::vector<int>, 3> ClearedRows;
    std::array<int, 3> GarbageReceived{};  // lines pushed in: rows 1..n of Pattern
    TGarbagePattern Pattern{};             // drawn only when someone cleared rows
    bool PatternDrawn = false;
};

// What the match shows while a turn is played; the default shows nothing.
class TTurnSteps {
public:
    virtual ~TTurnSteps() = default;
    // Player p's board changed.
    virtual void Show(int /*p*/, const TBoard& /*board*/) {}
    // A frame is complete; the animation holds it for pauseMs.
    virtual void Frame(int /*pauseMs*/) {}
};

// Plays a turn on `boards` ([1], [2]). A playing player whose rotation (0..3) or column is out of range
// gets a fault and its piece is not dropped. `kinds`, when given, are the same boards with a cell value
// per piece kind (KindCell) and GarbageCell; they are kept in step.
TTurnOutcome PlayTurn(std::array<TBoard, 3>& boards, const TTurnMoves& moves, TRandom& random,
                      TTurnSteps& steps, std::array<TBoard, 3>* kinds = nullptr);

// The holes of a garbage row: the five columns its pattern row leaves empty, in order.
std::array<int, 5> GarbageHoles(const std::array<std::int32_t, 5>& patternRow);
