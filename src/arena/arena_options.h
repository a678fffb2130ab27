#pragma once
// The arena's command line: the bots, the piece weights, the seeds, how many matches run at once and
// where results go.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arena/schedule.h"
#include "arena/stats.h"
#include "match/command_line.h"  // SeedArgument: seeds as the referee takes them
#include "match/isolation_setup.h"
#include "rules/pieces.h"

struct TArenaOptions {
    std::vector<std::string> BotPaths;  // absolute, so that bots start the same from any match folder
    std::vector<std::string> BotNames;  // distinct names for reports, in the order of BotPaths
    std::vector<std::vector<std::string>> BotArgs;  // what follows each program on its command line
    std::array<std::int32_t, PieceKinds> Weights{};
    std::int32_t WeightTotal = 0;
    std::uint32_t FirstSeed = 1;
    int Rounds = 10;  // seeds; each round plays every pair once from each seat
    int Concurrency = 1;
    std::string OutputPath = "arena.jsonl";
    std::string WorkDir;  // empty: a new temporary folder, removed at the end
    bool KeepFolders = false;
    std::string LogsDir;     // empty: the bots' output goes to standard error, labelled line by line
    std::string ReplaysDir;  // empty: no replays
    bool PollWaits = false;  // poll every millisecond instead of waiting on events (for measuring)
    TPairing Pairing = TPairing::RoundRobin;
    bool Paced = false;  // the referee's animation pauses, so that the limits fall as in brickfell
    TShard Shard;
    bool Resume = false;
    std::optional<TSprtParameters> Sprt;  // empty: no sequential test
    std::string Anchor;                   // empty: ratings average 0; else this bot's rating is 0
    // Contest mode: every bot as a user of its own, confined; empty: bots run as the arena's user.
    std::optional<TIsolationRequest> Isolation;

    TScheduleParams Schedule() const;
};

// A bot as given on the command line: [NAME=]PROGRAM [ARG...], split at blanks outside quotes.
struct TBotSpec {
    std::string Name;  // empty: none given
    std::string Program;
    std::vector<std::string> Args;
};
std::optional<TBotSpec> ParseBotSpec(const std::string& text, std::string& error);

struct TArenaCommandLine {
    std::optional<TArenaOptions> Options;  // empty: exit with ExitCode, the message already printed
    int ExitCode = 0;
};

// argv as main receives it. --help prints the usage and exits 0; a bad command line exits 2.
TArenaCommandLine ParseArenaCommandLine(int argc, char** argv);
