#pragma once
// What an arena run reports: one JSON line per match as it ends, and a summary at the end.

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "arena/arena_match.h"
#include "arena/arena_options.h"

// One match as a single line of JSON, without the line end.
std::string MatchJsonLine(const TMatchResult& result, const TArenaOptions& options);

// The results file, opened for appending. Each line is written and flushed as one piece, so the file
// holds whole lines only, whenever the run ends.
class TResultFile {
public:
    explicit TResultFile(const std::string& path);
    bool IsOpen() const { return FFile.is_open(); }
    bool Append(const std::string& line);

private:
    std::ofstream FFile;
};

// A score and its 95% Wilson interval, draws counted as half a win. All 0 without games.
struct TWinRate {
    double Rate = 0, Low = 0, High = 0;
};
TWinRate WinRate(int wins, int losses, int draws);

class TSummary {
public:
    explicit TSummary(const TArenaOptions& options);
    void Add(const TMatchResult& result);
    int Matches() const { return FMatches; }
    // Tables of every pair (wins, losses and draws of the first-named bot), of every bot when there are
    // more than two, and of how each bot's matches ended, by status.
    void Print(std::ostream& out) const;

private:
    struct TRecord {
        int Wins = 0, Losses = 0, Draws = 0;
        std::int64_t Turns = 0;
        int Games() const { return Wins + Losses + Draws; }
    };
    const TArenaOptions& FOptions;
    int FMatches = 0;
    std::map<std::pair<int, int>, TRecord> FPairs;  // (i, j), i < j, from i's side
    std::vector<TRecord> FBots;
    std::vector<std::array<int, 7>> FEndings;  // per bot, matches ended in each status
};
