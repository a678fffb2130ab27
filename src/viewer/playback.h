#pragma once
// Where the replay window is in the match and how fast it moves on, and what it says about that turn.

#include <array>
#include <string>
#include <vector>

#include "replay/replay.h"

class TPlayback {
public:
    static constexpr int SlowestTurnsPerSecond = 1;
    static constexpr int FastestTurnsPerSecond = 64;
    static constexpr int StartTurnsPerSecond = 8;

    // Over turns 0 .. turns - 1; plays from turn 0 when there is a turn to move on to.
    explicit TPlayback(int turns);

    int Position() const { return FPosition; }
    int Last() const { return FLast; }
    bool Playing() const { return FPlaying; }
    int TurnsPerSecond() const { return FTurnsPerSecond; }
    int IntervalMs() const { return 1000 / FTurnsPerSecond; }

    // Pauses, or plays on; at the last turn, plays again from turn 0.
    void PlayOrPause();
    // The steps pause: the turn shown is the one asked for.
    void StepBack();
    void StepForward();
    void First();
    void LastTurn();
    // Doubles or halves the speed, within 1 .. 64 turns per second.
    void Faster();
    void Slower();
    // The timer's tick while playing: one turn on, pausing at the last.
    void Tick();

private:
    int FLast;
    int FPosition = 0;
    bool FPlaying;
    int FTurnsPerSecond = StartTurnsPerSecond;
};

struct TPlayerTurnText {
    std::string Name;   // "Player 1: lookahead_bot"
    std::string Tally;  // rows cleared and garbage rows received up to this turn
    std::string Turn;   // its move in this turn, or the status that ended its game
};

struct TTurnText {
    std::array<TPlayerTurnText, 3> Players;  // [1], [2]
    std::string Turn;                        // the turn's number and the piece dealt
    std::vector<std::string> Ending;         // at the last turn: the verdict's lines, or why it was cut short
};

TTurnText DescribeTurn(const TReplay& replay, int position);
