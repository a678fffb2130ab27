// The cost of resolving one turn with the animation's waits taken out: no pauses, a view that draws
// nothing, calls run inline. What is left is validation, the drop, clearing and garbage, with the
// lock taken once per board update.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string_view>

#include "match/Unit2.h"
#include "rules/board.h"

namespace {

class TSilentView final : public TMatchView {
public:
    void RedrawBoards() override { ++Redraws; }
    void ShowVerdict() override {}
    void CloseWindow() override {}
    std::int64_t Redraws = 0;
};

TBoard Board(std::initializer_list<std::string_view> bottomRows) {
    TBoard board{};
    int row = BoardHeight - static_cast<int>(bottomRows.size());
    for (std::string_view text : bottomRows) {
        for (int c = 0; c < BoardWidth; ++c) board[row * BoardWidth + c] = text[c] == 'X' ? 1 : 0;
        ++row;
    }
    return board;
}

// Eight rows of stack with holes; column 9 stays open, so the moves below never complete a row.
const TBoard MidGame = Board({"XX........", "XXX...X...", "XXXX.XX...", "XXXXXXX.X.", "XX.XXXXXX.",
                              "XXXXX.XXX.", "X.XXXXXXX.", "XXXXXXXXX."});

TMatchConfig Unpaced() {
    TMatchConfig config;
    config.Weights = {1, 1, 1, 1, 1, 1, 1};
    config.Paced = false;
    return config;
}

struct TSetup {
    TInlineSynchronizer synchronizer;
    TSilentView view;
    TGameThread match{Unpaced(), view, synchronizer};

    void Reset(const TBoard& board1, const TBoard& board2) {
        match.FStatus = {psNotStarted, psAlive, psAlive};
        match.FRandom.State = 1;
        TLock lock(match.FLock);
        match.FBoards = {TBoard{}, board1, board2};
    }
};

void BM_ResolveTurnMidGame(benchmark::State& state) {
    TSetup setup;
    int kind = 0;
    for (auto _ : state) {
        const int rotations = kind % 4;
        const int width = RotatedPiece(kind, rotations).width;
        setup.Reset(MidGame, MidGame);
        setup.match.FPiece = kind;
        setup.match.FRotations = {0, rotations, (rotations + 1) % 4};
        setup.match.FColumns = {0, std::min(kind, 9 - width), std::max(0, 8 - kind - width)};
        setup.match.ResolveTurn();
        benchmark::DoNotOptimize(setup.match.FStatus);
        kind = (kind + 1) % PieceKinds;
    }
    state.counters["redraws/turn"] =
        benchmark::Counter(static_cast<double>(setup.view.Redraws), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ResolveTurnMidGame);

// Player 1 completes four rows, player 2 two: both clear, a pattern is drawn, both receive garbage.
void BM_ResolveTurnClearAndGarbage(benchmark::State& state) {
    TSetup setup;
    const TBoard four = Board({"XXXXXXXXX.", "XXXXXXXXX.", "XXXXXXXXX.", "XXXXXXXXX."});
    const TBoard two = Board({"XXXX.XXXX.", "XXXX.XXXX.", "XXXXXXXXX.", "XXXXXXXXX."});
    for (auto _ : state) {
        setup.Reset(four, two);
        setup.match.FPiece = 0;
        setup.match.FRotations = {0, 0, 0};
        setup.match.FColumns = {0, 9, 9};
        setup.match.ResolveTurn();
        benchmark::DoNotOptimize(setup.match.FStatus);
    }
    state.counters["redraws/turn"] =
        benchmark::Counter(static_cast<double>(setup.view.Redraws), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ResolveTurnClearAndGarbage);

// What a bot pays to model one candidate move.
void BM_FindLandingMidGame(benchmark::State& state) {
    int move = 0;
    for (auto _ : state) {
        const int kind = move % PieceKinds;
        const TPiece piece = RotatedPiece(kind, move % 4);
        benchmark::DoNotOptimize(FindLanding(MidGame, piece, move % (BoardWidth - piece.width + 1)));
        ++move;
    }
}
BENCHMARK(BM_FindLandingMidGame);

}  // namespace
