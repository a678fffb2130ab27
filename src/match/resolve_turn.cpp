/*
 * Plays one turn's moves and books the result. ResolveTurn copies the shared boards under the lock
 * and hands the copy to PlayTurn, which publishes and draws its progress through TShownSteps.
 * ApplyOutcome then turns faults and losses into statuses and reasons and adds to the running
 * totals, before a recorder, if there is one, gets the turn.
 */
#include "match/Unit2.h"
#include "rules/board.h"

namespace {
// The match's side of a turn: each board change is published under the lock, each frame drawn and held.
class TShownSteps final : public TTurnSteps {
public:
    TShownSteps(std::array<TBoard, 3>& boards, TCriticalSection& lock, std::function<void()> redraw,
                TPacer& pacer)
        : FBoards(boards), FLock(lock), FRedraw(std::move(redraw)), FPacer(pacer) {}
    void Show(int p, const TBoard& board) override {
        // Held for the copy only, so that it is free again before Frame waits for the window or
        // sleeps.
        TLock lock(FLock);
        FBoards[p] = board;
    }
    void Frame(int pauseMs) override {
        FRedraw();
        FPacer.Pause(pauseMs);
    }

private:
    std::array<TBoard, 3>& FBoards;
    TCriticalSection& FLock;
    std::function<void()> FRedraw;
    TPacer& FPacer;
};
}  // namespace

void TGameThread::ResolveTurn() {
    // Without this the first pause would count from the previous turn's last one and, after a long
    // wait, not sleep at all.
    FPacer.Restart();
    TTurnMoves moves;
    moves.Piece = FPiece;
    for (int p = 1; p <= 2; ++p) moves.Playing[p] = FStatus[p] == psAlive;
    moves.Rotations = FRotations;
    moves.Columns = FColumns;
    std::array<TBoard, 3> boards;
    {
        TLock lock(FLock);
        boards = FBoards;
    }
    TShownSteps steps(
        FBoards, FLock, [this] { RunOnView<&TMatchView::RedrawBoards>(); }, FPacer);
    // The boards with kinds are kept only for a recorder.
    const TTurnOutcome outcome =
        PlayTurn(boards, moves, FRandom, steps, FRecorder != nullptr ? &FKinds : nullptr);
    ApplyOutcome(outcome);
    if (FRecorder != nullptr) FinishTurnRecord(&moves, &outcome);
}

void TGameThread::ApplyOutcome(const TTurnOutcome& outcome) {
    for (int p = 1; p <= 2; ++p) {
        const TPiece& piece = outcome.Pieces[p];
        switch (outcome.Faults[p]) {
            case TMoveFault::Rotation:
                FStatus[p] = psBadParameter;
                FReasons[p] = "rotation " + std::to_string(FRotations[p]) + " at turn " +
                              std::to_string(FTurn) + ", where 0..3 is allowed";
                break;
            case TMoveFault::Column:
                FStatus[p] = psBadParameter;
                // A piece 3 wide may start at BoardWidth - 3 at most, which puts its last cell in
                // column BoardWidth - 1.
                FReasons[p] = "column " + std::to_string(FColumns[p]) + " at turn " + std::to_string(FTurn) +
                              " for a piece " + std::to_string(piece.width) + " wide in rotation " +
                              std::to_string(FRotations[p]) + ", where 0.." +
                              std::to_string(BoardWidth - piece.width) + " is allowed";
                break;
            case TMoveFault::None:
                break;
        }
        // Comes after the switch, so psLost replaces psBadParameter if both are reported.
        if (outcome.Lost[p]) FStatus[p] = psLost;
        FLinesCleared[p] += static_cast<std::int32_t>(outcome.ClearedRows[p].size());
        // What one player received the other sent: 3 - 1 = 2 and 3 - 2 = 1.
        FGarbageSent[3 - p] += outcome.GarbageReceived[p];
    }
}
