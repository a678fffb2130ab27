/*
 * Plays a recorded match again and stops at the first disagreement. CheckReplay seeds one random
 * generator from the header, then takes the turns in order: it draws the piece, hands the recorded
 * moves to PlayTurn, and compares statuses, cleared rows, garbage and boards with the record.
 * Boards, generator and running totals carry over from turn to turn, so a turn can be judged only
 * after those before it. The end record of a finished replay is then held against these totals.
 */
#include "replay/replay_check.h"

#include <numeric>

#include "match/Unit2.h"
#include "replay/replay_format.h"
#include "rules/turn.h"

namespace {
// Written like the lists in the record: rows 3 and 4 give "[3,4]", no rows give "[]".
std::string Rows(const std::vector<int>& rows) {
    std::string text = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) text += (i ? "," : "") + std::to_string(rows[i]);
    return text + "]";
}

std::string Holes(const std::vector<std::array<int, 5>>& garbage) {
    std::string text = "[";
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        text += i ? "," : "";
        text += Rows(std::vector<int>(garbage[i].begin(), garbage[i].end()));
    }
    return text + "]";
}

// The first cell where two boards differ, in words, or empty.
std::string BoardDifference(const TBoard& recorded, const TBoard& rebuilt) {
    // Cells lie row by row: with a width of 10, cell 23 would be row 2, column 3. The search stops
    // at the first difference, so a message names one cell however many differ.
    for (int cell = 0; cell < BoardCells; ++cell) {
        if (recorded[cell] == rebuilt[cell]) continue;
        return "row " + std::to_string(cell / BoardWidth) + ", column " + std::to_string(cell % BoardWidth) +
               " is '" + CellLetter(recorded[cell]) + "' by the record, '" + CellLetter(rebuilt[cell]) +
               "' by the rules";
    }
    return {};
}
}  // namespace

TReplayCheck CheckReplay(const TReplay& replay) {
    TReplayCheck check;
    const auto fail = [&](std::int32_t turn, const std::string& what) {
        check.Ok = false;
        check.Turn = turn;
        check.What = what;
        return check;
    };
    const TReplayHeader& header = replay.Header;
    // ChoosePiece is given this sum for each draw, so it has to be positive before the first turn
    // is dealt.
    const std::int32_t total = std::accumulate(header.Weights.begin(), header.Weights.end(), 0);
    if (total <= 0) return fail(-1, "the weights are all 0");
    if (replay.Turns.empty() || replay.Turns[0].Turn != 0) return fail(0, "the replay has no turn 0");

    // One generator serves the whole replay and goes to both ChoosePiece and PlayTurn. Keep their
    // order and number of calls: an extra or missing draw would shift what follows. A negative
    // seed wraps, -1 becoming 4294967295.
    TRandom random{static_cast<std::uint32_t>(header.Seed)};
    // These arrays are indexed by player number, 1 or 2; slot 0 belongs to nobody and its status
    // stays psNotStarted.
    std::array<TBoard, 3> boards{}, kinds{};
    std::array<std::int32_t, 3> lines{}, garbageSent{};
    std::array<TPlayerStatus, 3> status{psNotStarted, psNotStarted, psNotStarted};
    const auto recordedStatus = [](const TReplayTurn& turn) {
        return std::array<TPlayerStatus, 3>{psNotStarted, static_cast<TPlayerStatus>(turn.Players[1].Status),
                                            static_cast<TPlayerStatus>(turn.Players[2].Status)};
    };

    for (std::size_t i = 0; i < replay.Turns.size(); ++i) {
        const TReplayTurn& turn = replay.Turns[i];
        const auto n = static_cast<std::int32_t>(i);
        // Index and turn number must agree: a record of turns 0, 1 and 3 fails at index 2, where
        // turn 2 is missing.
        if (turn.Turn != n)
            return fail(n, "turn " + std::to_string(n) + " is missing: the record holds turn " +
                               std::to_string(turn.Turn));
        // Turn 0 only supplies the starting statuses: no piece is drawn for it and its boards are
        // not compared.
        if (n == 0) {
            if (turn.Played) return fail(0, "turn 0 is recorded as played");
            status = recordedStatus(turn);
            continue;
        }
        if (MatchIsOver(status)) return fail(n, "the match was over after turn " + std::to_string(n - 1));
        const std::int32_t piece = ChoosePiece(random, header.Weights, total);
        if (turn.Piece != piece)
            return fail(n, "the piece is recorded as " + std::to_string(turn.Piece) +
                               " where the seed deals " + std::to_string(piece));
        const std::array<TPlayerStatus, 3> after = recordedStatus(turn);
        // The expectation starts as the boards of the turn before, with nothing cleared or
        // received. For a turn that was not played it stays so, and the comparison below then
        // demands unchanged boards.
        std::array<TBoard, 3> expectedKinds = kinds;
        std::array<std::vector<int>, 3> cleared;
        std::array<std::vector<std::array<int, 5>>, 3> garbage;
        if (turn.Played) {
            TTurnMoves moves;
            moves.Piece = piece;
            for (int p = 1; p <= 2; ++p) {
                const auto& move = turn.Players[p].Move;
                // A player without a move sits the turn out, which is accepted only when the
                // record gives that player as psNotStarted.
                moves.Playing[p] = move.has_value();
                if (move) {
                    moves.Rotations[p] = (*move)[0];
                    moves.Columns[p] = (*move)[1];
                } else if (after[p] != psNotStarted) {
                    return fail(n, "player " + std::to_string(p) + " has no move in a turn that was played");
                }
            }
            TTurnSteps unseen;
            const TTurnOutcome outcome = PlayTurn(boards, moves, random, unseen, &expectedKinds);
            for (int p = 1; p <= 2; ++p) {
                if (!moves.Playing[p]) continue;
                // A fault goes before a loss: a player with both is owed psBadParameter, not
                // psLost.
                const TPlayerStatus owed = outcome.Faults[p] != TMoveFault::None ? psBadParameter
                                           : outcome.Lost[p]                     ? psLost
                                                                                 : psAlive;
                if (after[p] != owed)
                    return fail(n, "player " + std::to_string(p) + " is recorded as \"" +
                                       StatusWords(after[p]) + "\" where the rules give \"" +
                                       StatusWords(owed) + "\"");
                cleared[p] = outcome.ClearedRows[p];
                // Both players take their rows from the start of the same pattern list: two rows
                // received are Pattern[0] and Pattern[1].
                for (int g = 0; g < outcome.GarbageReceived[p]; ++g)
                    garbage[p].push_back(GarbageHoles(outcome.Pattern[static_cast<std::size_t>(g)]));
                lines[p] += static_cast<std::int32_t>(cleared[p].size());
                // What one player receives the other has sent: 3 - p turns 1 into 2 and 2 into 1.
                garbageSent[3 - p] += outcome.GarbageReceived[p];
            }
        } else if (!MatchIsOver(after)) {
            return fail(n, "the turn was not played though neither game had ended");
        }
        for (int p = 1; p <= 2; ++p) {
            const TReplayPlayerTurn& player = turn.Players[p];
            const std::string who = "player " + std::to_string(p);
            if (player.Cleared != cleared[p])
                return fail(n, who + " cleared rows " + Rows(player.Cleared) + " by the record, " +
                                   Rows(cleared[p]) + " by the rules");
            if (player.Garbage != garbage[p])
                return fail(n, who + " received garbage " + Holes(player.Garbage) + " by the record, " +
                                   Holes(garbage[p]) + " by the rules");
            const std::string difference = BoardDifference(player.Board, expectedKinds[p]);
            if (!difference.empty()) return fail(n, who + "'s board: " + difference);
        }
        kinds = expectedKinds;
        status = after;
    }

    const TReplayEnd& end = replay.End;
    const std::int32_t last = replay.Turns.back().Turn;
    // An unfinished replay has no verdict or player totals to compare, so turns that agree are
    // enough.
    if (!end.Finished) {
        check.Ok = true;
        return check;
    }
    if (!MatchIsOver(status))
        return fail(last, "the replay ends after turn " + std::to_string(last) + " with both games going on");
    if (end.Turns != last)
        return fail(-1, "the end record counts " + std::to_string(end.Turns) + " turns, the replay holds " +
                            std::to_string(last));
    // Compared as a whole string, so wording and line breaks must match those of the recorded
    // verdict exactly.
    const std::string verdict = std::string("Game over.\nPlayer 1: ") + StatusWords(status[1]) +
                                "\nPlayer 2: " + StatusWords(status[2]);
    if (end.Verdict != verdict)
        return fail(-1, "the verdict is recorded as \"" + end.Verdict + "\" where the turns give \"" +
                            verdict + "\"");
    for (int p = 1; p <= 2; ++p) {
        const TReplayPlayerEnd& player = end.Players[p];
        const std::string who = "player " + std::to_string(p);
        if (player.Status != status[p]) return fail(-1, who + "'s final status disagrees with its last turn");
        if (player.Lines != lines[p])
            return fail(-1, who + " cleared " + std::to_string(player.Lines) + " rows by the end record, " +
                                std::to_string(lines[p]) + " by the turns");
        if (player.GarbageSent != garbageSent[p])
            return fail(-1, who + " sent " + std::to_string(player.GarbageSent) +
                                " garbage lines by the end record, " + std::to_string(garbageSent[p]) +
                                " by the turns");
    }
    check.Ok = true;
    return check;
}
