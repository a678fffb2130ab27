/*
 * Keeps a position within a replay's turns and puts the turn at a position into words. The
 * constructor and the step methods hold FPosition in 0..FLast, and Tick stops playing on reaching
 * FLast, so a timer has nothing to check itself. DescribeTurn uses none of that state: it counts
 * its tallies again from the first turn on each call, so jumping to a turn gives the same text as
 * playing up to it.
 */
#include "viewer/playback.h"

#include <algorithm>

#include "match/Unit2.h"

// FLast is declared before FPlaying in the class, so it is already set when FPlaying reads it.
// With 0 or 1 turns FLast is 0 and playback starts paused.
TPlayback::TPlayback(int turns) : FLast(std::max(turns - 1, 0)), FPlaying(FLast > 0) {}

void TPlayback::PlayOrPause() {
    if (FPlaying) {
        FPlaying = false;
        return;
    }
    if (FPosition == FLast) FPosition = 0;
    FPlaying = FLast > 0;
}

void TPlayback::StepBack() {
    FPlaying = false;
    FPosition = std::max(FPosition - 1, 0);
}

void TPlayback::StepForward() {
    FPlaying = false;
    FPosition = std::min(FPosition + 1, FLast);
}

void TPlayback::First() {
    FPlaying = false;
    FPosition = 0;
}

void TPlayback::LastTurn() {
    FPlaying = false;
    FPosition = FLast;
}

void TPlayback::Faster() { FTurnsPerSecond = std::min(FTurnsPerSecond * 2, FastestTurnsPerSecond); }

// From 8 the speed goes 4, 2, 1; then 1 / 2 gives 0, which the lower bound lifts back to 1, so
// IntervalMs never divides by zero.
void TPlayback::Slower() { FTurnsPerSecond = std::max(FTurnsPerSecond / 2, SlowestTurnsPerSecond); }

void TPlayback::Tick() {
    if (!FPlaying) return;
    FPosition = std::min(FPosition + 1, FLast);
    if (FPosition == FLast) FPlaying = false;
}

namespace {
std::string StatusText(int status) {
    return status >= 0 && status < static_cast<int>(StatusTexts.size()) ? StatusTexts[status]
                                                                        : "status " + std::to_string(status);
}

std::string PlayerTurn(const TReplayTurn& turn, int p) {
    const TReplayPlayerTurn& player = turn.Players[p];
    std::string text;
    if (player.Move) {
        text =
            "rotation " + std::to_string((*player.Move)[0]) + ", column " + std::to_string((*player.Move)[1]);
    } else if (turn.Turn == 0 && player.ReplyUs) {
        text = "ready";
    }
    if (player.Status != psAlive) text += (text.empty() ? "" : ": ") + StatusText(player.Status);
    return text.empty() ? "no move" : text;
}
}  // namespace

TTurnText DescribeTurn(const TReplay& replay, int position) {
    TTurnText text;
    const int turns = static_cast<int>(replay.Turns.size());
    // With no turns the upper bound would be -1, below the lower one, which std::clamp does not
    // allow; the max keeps it at 0.
    position = std::clamp(position, 0, std::max(turns - 1, 0));
    for (int p = 1; p <= 2; ++p) {
        const std::string& name = replay.Header.Players[p].Name;
        text.Players[p].Name = "Player " + std::to_string(p) + (name.empty() ? "" : ": " + name);
        std::size_t cleared = 0, garbage = 0;
        for (int t = 0; t < std::min(position + 1, turns); ++t) {
            cleared += replay.Turns[t].Players[p].Cleared.size();
            garbage += replay.Turns[t].Players[p].Garbage.size();
        }
        text.Players[p].Tally =
            "lines cleared " + std::to_string(cleared) + " · garbage received " + std::to_string(garbage);
        if (turns > 0) text.Players[p].Turn = PlayerTurn(replay.Turns[position], p);
    }
    if (turns > 0) {
        const TReplayTurn& turn = replay.Turns[position];
        text.Turn = "turn " + std::to_string(turn.Turn) + " of " + std::to_string(replay.Turns.back().Turn) +
                    (turn.Piece >= 0 ? " · piece " + std::to_string(turn.Piece) : " · waiting for ready");
    } else {
        text.Turn = "no turns";
    }
    if (position == std::max(turns - 1, 0)) {
        if (!replay.End.Finished) {
            text.Ending.push_back("cut short: " + replay.End.Why);
        } else {
            std::string line;
            // The added newline ends the last line too, so "a\nb" gives both "a" and "b". A
            // verdict that already ends in a newline yields an empty line, dropped below.
            for (const char ch : replay.End.Verdict + "\n") {
                if (ch == '\n') {
                    text.Ending.push_back(line);
                    line.clear();
                } else if (ch != '\r') {
                    line += ch;
                }
            }
            while (!text.Ending.empty() && text.Ending.back().empty()) text.Ending.pop_back();
        }
    }
    return text;
}
