// The smallest whole bot the kit makes: every piece goes where it comes to rest lowest.
#include "kit/brickfell_bot.h"

int main() {
    return RunBot([](const TTurnView& view) {
        TMove best;
        int lowest = -2;
        for (const TMove move : DistinctMoves(view.Piece)) {
            const TOutcome outcome = PlayMove(view.Own, view.Piece, move);
            if (!outcome.Lost && outcome.Landing > lowest) {
                best = move;
                lowest = outcome.Landing;
            }
        }
        // When every move loses, the first one is still a legal move.
        return best;
    });
}
