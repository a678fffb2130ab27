/*
 * Builds a complete small TReplay by hand, with no file read or parsed. KindBoard turns rows of
 * text into a board, and ShortReplay uses it to fill the header, turns 0 to 4 and the end record.
 * The records depend on each other: each board follows from the one before, and the end record
 * repeats totals of the turns, so a change to one turn carries on into the later ones.
 */
#pragma once
// tests/fixtures/replay/viewer-only/short.jsonl in memory: a match of four pieces that player 2 loses by
// timing out. Player 1 clears row 19 in turn 3 and player 2 receives a garbage row. Keep the two in step.

#include <initializer_list>
#include <string_view>

#include "replay/replay.h"

// A board whose bottom rows are `rows` (the last is row 19): '.' empty, '0'..'6' a kind, 'x' garbage.
inline TBoard KindBoard(std::initializer_list<std::string_view> rows) {
    TBoard board{};
    // Rows are counted up from the floor: two rows on a board 20 high start at 20 - 2 = 18 and
    // fill rows 18 and 19.
    int row = BoardHeight - static_cast<int>(rows.size());
    for (std::string_view text : rows) {
        for (int c = 0; c < BoardWidth; ++c) {
            const char ch = text[c];
            board[row * BoardWidth + c] = ch == 'x'   ? GarbageCell
                                          : ch == '.' ? EmptyCell
                                                      : KindCell(ch - '0');
        }
        ++row;
    }
    return board;
}

inline TReplay ShortReplay() {
    TReplay replay;
    replay.Header.Program = "brickfell";
    replay.Header.Started = "2026-12-21T16:40:02Z";
    replay.Header.Seed = 20261221;
    replay.Header.Weights = {100, 100, 100, 100, 100, 100, 100};
    replay.Header.Players[1] = {"stacker", "bots/stacker"};
    replay.Header.Players[2] = {"sleeper", "bots/sleeper"};

    // The reference is good only until the next call, which may move the elements, so each turn is
    // filled in before the next is added.
    auto turn = [&](int number, int piece) -> TReplayTurn& {
        TReplayTurn& added = replay.Turns.emplace_back();
        added.Turn = number;
        added.Piece = piece;
        return added;
    };
    TReplayTurn& t0 = turn(0, -1);
    t0.Players[1].ReplyUs = 2310;
    t0.Players[1].CpuUs = 1900;
    t0.Players[2].ReplyUs = 2480;
    t0.Players[2].CpuUs = 2100;

    auto played = [](int rotation, int column, std::int64_t replyUs, std::int64_t cpuUs,
                     const TBoard& board) {
        TReplayPlayerTurn player;
        player.Move = {rotation, column};
        player.ReplyUs = replyUs;
        player.CpuUs = cpuUs;
        player.Board = board;
        return player;
    };
    TReplayTurn& t1 = turn(1, 6);
    t1.Players[1] = played(0, 0, 410, 2300, KindBoard({"66........", "66........"}));
    t1.Players[2] = played(0, 8, 380, 2500, KindBoard({"........66", "........66"}));

    TReplayTurn& t2 = turn(2, 0);
    t2.Players[1] = played(0, 2, 400, 2700, KindBoard({"66........", "660000...."}));
    t2.Players[2] = played(0, 0, 390, 2900, KindBoard({"........66", "0000....66"}));

    // The piece at column 6 fills columns 6 to 9 of "660000....", so row 19 clears and the "66" of
    // row 18 drops into its place.
    const TBoard p1Turn3 = KindBoard({"66........"});
    // The upright piece at column 4 first stands in rows 16 to 19; the garbage row then pushes
    // everything up by one. Its holes are columns 1, 3, 5, 7 and 9, the ones listed in Garbage
    // below.
    const TBoard p2Turn3 = KindBoard({"....0.....", "....0.....", "....0...66", "00000...66", "x.x.x.x.x."});
    TReplayTurn& t3 = turn(3, 0);
    t3.Players[1] = played(0, 6, 420, 3100, p1Turn3);
    t3.Players[1].BoardRequests = {1};
    t3.Players[1].Cleared = {19};
    t3.Players[2] = played(1, 4, 370, 3300, p2Turn3);
    t3.Players[2].Garbage = {{1, 3, 5, 7, 9}};

    // Player 2 timed out in the wait: the piece was not played, both boards stay.
    TReplayTurn& t4 = turn(4, 3);
    t4.Players[1] = played(0, 0, 430, 3500, p1Turn3);
    t4.Players[2].CpuUs = 3600;
    t4.Players[2].Status = 3;
    t4.Players[2].Board = p2Turn3;

    replay.End.Finished = true;
    // The number of the last turn, not the count of records, which is five with turn 0.
    replay.End.Turns = 4;
    replay.End.Verdict = "Game over.\nPlayer 1: still alive\nPlayer 2: timed out";
    replay.End.Players[1].Status = 1;
    replay.End.Players[1].Lines = 1;
    replay.End.Players[1].GarbageSent = 1;
    // CPU time is a running total, 1900, 2300, 2700, 3100, 3500 for player 1, so the end record
    // repeats the last turn's figure.
    replay.End.Players[1].CpuUs = 3500;
    replay.End.Players[2].Status = 3;
    replay.End.Players[2].Reason = "no reply within 15200 ms";
    replay.End.Players[2].CpuUs = 3600;
    return replay;
}
