#include "match/Unit2.h"
#include "rules/board.h"

namespace {
constexpr int StepPauseMs = 10;
constexpr int GarbagePauseMs = 100;
}  // namespace

void TGameThread::ResolveTurn() {
    FPacer.Restart();
    const std::array<TPiece, 3> pieces = ValidateMoves();
    DropPieces(pieces);
    ClearRowsAndSendGarbage();
}

// A playing player whose rotation or column is out of range is out; the others get their turned piece.
std::array<TPiece, 3> TGameThread::ValidateMoves() {
    std::array<TPiece, 3> pieces{};
    for (int p = 1; p <= 2; ++p) {
        if (FStatus[p] != psAlive) continue;
        if (FRotations[p] < 0 || FRotations[p] > 3) {
            FStatus[p] = psBadParameter;
            FReasons[p] = "rotation " + std::to_string(FRotations[p]) + " at turn " + std::to_string(FTurn) +
                          ", where 0..3 is allowed";
            continue;
        }
        pieces[p] = RotatedPiece(FPiece, FRotations[p]);
        if (!ColumnFits(pieces[p], FColumns[p])) {
            FStatus[p] = psBadParameter;
            FReasons[p] = "column " + std::to_string(FColumns[p]) + " at turn " + std::to_string(FTurn) +
                          " for a piece " + std::to_string(pieces[p].width) + " wide in rotation " +
                          std::to_string(FRotations[p]) + ", where 0.." +
                          std::to_string(BoardWidth - pieces[p].width) + " is allowed";
        }
    }
    return pieces;
}

// Both pieces fall together, one row per step, each frame shown; a piece that rests above the top loses.
void TGameThread::DropPieces(const std::array<TPiece, 3>& pieces) {
    std::array<TBoard, 3> boards;
    {
        TLock lock(FLock);
        boards = FBoards;
    }
    std::array<bool, 3> stopped{};
    for (int p = 1; p <= 2; ++p) stopped[p] = FStatus[p] != psAlive;
    for (int y = -1;;) {
        bool moved = false;
        for (int p = 1; p <= 2; ++p) {
            if (stopped[p]) continue;
            if (PieceFits(boards[p], pieces[p], FColumns[p], y)) {
                moved = true;
                const TBoard shown = PlacePiece(boards[p], pieces[p], FColumns[p], y);
                TLock lock(FLock);
                FBoards[p] = shown;
            } else {
                if (RestsAboveTop(pieces[p], y - 1)) FStatus[p] = psLost;
                stopped[p] = true;
            }
        }
        if (!moved) break;
        RunOnView<&TMatchView::RedrawBoards>();
        FPacer.Pause(StepPauseMs);
        if (++y == BoardHeight) break;
    }
}

// Full rows go; each player then receives the garbage its opponent's clearing earned, with one pattern.
void TGameThread::ClearRowsAndSendGarbage() {
    std::array<TBoard, 3> boards;
    {
        TLock lock(FLock);
        boards = FBoards;
    }
    const auto show = [this](int p, const TBoard& board) {
        TLock lock(FLock);
        FBoards[p] = board;
    };
    std::array<int, 3> cleared{};
    for (int p = 1; p <= 2; ++p) {
        if (FStatus[p] != psAlive) continue;
        cleared[p] = ClearFullRows(boards[p]);
        FLinesCleared[p] += cleared[p];
        show(p, boards[p]);
    }
    const bool anyCleared = cleared[1] > 0 || cleared[2] > 0;
    TGarbagePattern pattern{};
    if (anyCleared) {
        RunOnView<&TMatchView::RedrawBoards>();
        FPacer.Pause(GarbagePauseMs);
        pattern = DrawGarbagePattern(FRandom);
    }

    for (int p = 1; p <= 2; ++p) {
        if (FStatus[p] != psAlive) continue;
        const int lines = GarbageLinesFor(cleared[3 - p]);
        if (lines == 0) continue;
        FGarbageSent[3 - p] += lines;
        if (AddGarbage(boards[p], lines, pattern)) FStatus[p] = psLost;
        show(p, boards[p]);
    }
    if (anyCleared) {
        RunOnView<&TMatchView::RedrawBoards>();
        FPacer.Pause(GarbagePauseMs);
    }
}
