/*
 * Tests how playback moves through a match and the text shown for a turn. The first tests drive a
 * TPlayback through key and timer steps and read back its position, playing state and speed. The
 * others give DescribeTurn a replay and a position, with no playback involved, and compare the
 * strings for the players, the turn and the ending. They rely on ShortReplay having five turns,
 * numbered 0 to 4.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "replay_fixture.h"
#include "viewer/playback.h"

namespace {
struct TStepsCase {
    const char* Name;
    int Turns;
    std::vector<std::function<void(TPlayback&)>> Steps;
    int Position;
    bool Playing;
    int TurnsPerSecond;
};

// Plain functions with one signature, so that a case can list its key presses and ticks in order.
void Tick(TPlayback& p) { p.Tick(); }
void Space(TPlayback& p) { p.PlayOrPause(); }
void Left(TPlayback& p) { p.StepBack(); }
void Right(TPlayback& p) { p.StepForward(); }
void Home(TPlayback& p) { p.First(); }
void End(TPlayback& p) { p.LastTurn(); }
void Plus(TPlayback& p) { p.Faster(); }
void Minus(TPlayback& p) { p.Slower(); }

TEST(Playback, KeysAndTicksMoveWithinTheMatch) {
    // A step pauses, while a speed change does not. With 5 turns, Tick then Right goes 0, 1, 2 and
    // rests there; four Plus go 8, 16, 32, 64, 64. Space at the last turn restarts from 0, but
    // with one turn or none there is nothing to restart and playing ends up false.
    const std::vector<TStepsCase> cases = {
        {"starts playing at turn 0", 5, {}, 0, true, 8},
        {"ticks stop at the last turn", 5, {Tick, Tick, Tick, Tick, Tick, Tick}, 4, false, 8},
        {"space at the end plays again from 0", 5, {End, Space}, 0, true, 8},
        {"space pauses, and plays on from there", 5, {Tick, Space, Tick, Space, Tick}, 2, true, 8},
        {"a step pauses", 5, {Tick, Right}, 2, false, 8},
        {"left stops at turn 0", 5, {Right, Left, Left}, 0, false, 8},
        {"right stops at the last turn", 3, {End, Right}, 2, false, 8},
        {"home after end", 5, {End, Home}, 0, false, 8},
        {"left from the end", 5, {End, Left}, 3, false, 8},
        {"the speed doubles up to 64", 5, {Plus, Plus, Plus, Plus}, 0, true, 64},
        {"the speed halves down to 1", 5, {Minus, Minus, Minus, Minus}, 0, true, 1},
        {"only turn 0: nothing to play", 1, {Space, Tick, Right}, 0, false, 8},
        {"no turns at all", 0, {Space, End, Left}, 0, false, 8},
    };
    for (const TStepsCase& c : cases) {
        // A new playback for each case, so it starts at position 0 and 8 turns a second.
        TPlayback playback(c.Turns);
        for (const auto& step : c.Steps) step(playback);
        EXPECT_EQ(playback.Position(), c.Position) << c.Name;
        EXPECT_EQ(playback.Playing(), c.Playing) << c.Name;
        EXPECT_EQ(playback.TurnsPerSecond(), c.TurnsPerSecond) << c.Name;
    }
}

TEST(Playback, IntervalFollowsTheSpeed) {
    TPlayback playback(5);
    EXPECT_EQ(playback.IntervalMs(), 125);
    for (int i = 0; i < 3; ++i) playback.Faster();
    // The speed is now 64, and 1000 / 64 = 15.6 is cut to 15. The six halvings below then bring it
    // to 1.
    EXPECT_EQ(playback.IntervalMs(), 15);
    for (int i = 0; i < 6; ++i) playback.Slower();
    EXPECT_EQ(playback.IntervalMs(), 1000);
}

TEST(DescribeTurn, TalliesAddUpTheTurnsSoFar) {
    const TReplay replay = ShortReplay();
    // One pair per position: player 1's tally, then player 2's. On turn 3 player 1 clears a line
    // and player 2 receives one of garbage; turn 4 adds nothing, so the counts carry over.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"lines cleared 0 · garbage received 0", "lines cleared 0 · garbage received 0"},
        {"lines cleared 0 · garbage received 0", "lines cleared 0 · garbage received 0"},
        {"lines cleared 0 · garbage received 0", "lines cleared 0 · garbage received 0"},
        {"lines cleared 1 · garbage received 0", "lines cleared 0 · garbage received 1"},
        {"lines cleared 1 · garbage received 0", "lines cleared 0 · garbage received 1"},
    };
    for (int position = 0; position < 5; ++position) {
        const TTurnText text = DescribeTurn(replay, position);
        EXPECT_EQ(text.Players[1].Tally, expected[position].first) << "turn " << position;
        EXPECT_EQ(text.Players[2].Tally, expected[position].second) << "turn " << position;
    }
}

TEST(DescribeTurn, SaysTheTurnTheMovesAndTheirEnd) {
    const TReplay replay = ShortReplay();
    const TTurnText opening = DescribeTurn(replay, 0);
    EXPECT_EQ(opening.Players[1].Name, "Player 1: stacker");
    EXPECT_EQ(opening.Players[2].Name, "Player 2: sleeper");
    // The total is the number of the last turn, not the count: five turns read "of 4".
    EXPECT_EQ(opening.Turn, "turn 0 of 4 · waiting for ready");
    EXPECT_EQ(opening.Players[1].Turn, "ready");
    EXPECT_TRUE(opening.Ending.empty());

    const TTurnText third = DescribeTurn(replay, 3);
    EXPECT_EQ(third.Turn, "turn 3 of 4 · piece 0");
    EXPECT_EQ(third.Players[1].Turn, "rotation 0, column 6");
    EXPECT_EQ(third.Players[2].Turn, "rotation 1, column 4");
    EXPECT_TRUE(third.Ending.empty()) << "the verdict only at the last turn";

    const TTurnText last = DescribeTurn(replay, 4);
    EXPECT_EQ(last.Players[2].Turn, "timed out");
    EXPECT_EQ(last.Ending,
              (std::vector<std::string>{"Game over.", "Player 1: still alive", "Player 2: timed out"}));
}

TEST(DescribeTurn, EndingOfAMatchCutShortOrLostOnAMove) {
    TReplay replay = ShortReplay();
    replay.Turns[4].Players[1].Status = 5;  // lost, with its move played
    replay.End.Verdict = "Game over.\r\nPlayer 1: lost\r\nPlayer 2: timed out\r\n";
    const TTurnText lost = DescribeTurn(replay, 4);
    // A lost player whose move was played gets both the move and the status, unlike a timed-out
    // one, who gets the status alone.
    EXPECT_EQ(lost.Players[1].Turn, "rotation 0, column 0: lost");
    // The verdict is split at its line breaks, and the final one adds no empty entry.
    EXPECT_EQ(lost.Ending, (std::vector<std::string>{"Game over.", "Player 1: lost", "Player 2: timed out"}));

    replay.End.Finished = false;
    replay.End.Why = "the window was closed";
    replay.End.Verdict.clear();
    EXPECT_EQ(DescribeTurn(replay, 4).Ending, std::vector<std::string>{"cut short: the window was closed"});
    EXPECT_EQ(DescribeTurn(replay, 99).Turn, "turn 4 of 4 · piece 3")
        << "a position past the end is the last";

    // With no turns there is no last one to fall back on, yet the reason for the ending is still
    // given.
    replay.Turns.clear();
    const TTurnText none = DescribeTurn(replay, 0);
    EXPECT_EQ(none.Turn, "no turns");
    EXPECT_EQ(none.Ending, std::vector<std::string>{"cut short: the window was closed"});
}
}  // namespace
