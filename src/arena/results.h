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
#include "arena/result_record.h"

// One match as a single line of JSON, without the line end: what happened, the run that played it and
// its schedule.
std::string MatchJsonLine(const TMatchResult& result, const TArenaOptions& options, const std::string& run);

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

// What a run's matches add up to. Each match of the schedule counts once, however often it is added.
class TSummary {
public:
    // Ratings average 0, or are 0 for the bot named `anchor`.
    TSummary(std::vector<std::string> names, std::int64_t scheduleSize, std::string anchor = {});
    // False, and nothing counted, for a match counted already.
    bool Add(const TResultRecord& result);
    int Matches() const { return FMatches; }
    bool Has(int index) const {
        return index >= 0 && index < static_cast<int>(FSeen.size()) && FSeen[static_cast<std::size_t>(index)];
    }
    // Seat-swapped pairs of bots a < b, both of whose games are in: how many scored 0, 1/2, 1, 3/2 and 2
    // points from a's side.
    std::array<std::int64_t, 5> Pairs(int a, int b) const;
    // Tables of every pair (wins, losses and draws of the first-named bot, and the Elo difference from its
    // seat-swapped pairs and from its games), with more than two bots the ratings and a cross-table, and
    // how each bot's matches ended, by status.
    void Print(std::ostream& out) const;

private:
    struct TRecord {
        int Wins = 0, Losses = 0, Draws = 0;
        std::int64_t Turns = 0;
        int Games() const { return Wins + Losses + Draws; }
    };
    std::vector<std::string> FNames;
    std::string FAnchor;
    std::vector<bool> FSeen;
    int FMatches = 0;
    std::map<std::pair<int, int>, TRecord> FPairs;  // (i, j), i < j, from i's side
    std::map<std::pair<int, int>, std::array<std::int64_t, 5>> FPairScores;
    std::map<int, int>
        FHalfPairs;  // seat-swapped pair -> points (in halves) of its first game in, lower bot's side
    std::vector<TRecord> FBots;
    std::vector<std::array<int, 7>> FEndings;  // per bot, matches ended in each status
};
