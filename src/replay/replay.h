#pragma once
// A replay in memory, and reading one from its JSON-lines text (docs/REPLAY.md).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/pieces.h"

constexpr int ReplayMajorVersion = 1;
constexpr int ReplayMinorVersion = 0;
constexpr const char* ReplayFormatName = "brickfell-replay";
// Larger files are refused before they are read: a replay of a long match is well under a megabyte.
constexpr std::uintmax_t MaxReplayBytes = 64u << 20;

// Cell values of a board with kinds: what the viewers colour. Any non-zero value is a filled cell.
constexpr std::uint8_t EmptyCell = 0;
constexpr std::uint8_t GarbageCell = 8;
constexpr std::uint8_t KindCell(int kind) { return static_cast<std::uint8_t>(kind + 1); }

struct TReplayPlayer {
    std::string Name;
    std::string Path;
};

struct TReplayHeader {
    int Major = ReplayMajorVersion;
    int Minor = ReplayMinorVersion;
    std::string Program;  // the program that recorded it: brickfell, brickfell-arena
    std::string Started;  // UTC, ISO 8601
    std::int32_t Seed = 0;
    std::array<std::int32_t, PieceKinds> Weights{};
    std::array<TReplayPlayer, 3> Players;  // [1], [2]
};

// One player's part of a turn. Status is a TPlayerStatus value (1: still alive).
struct TReplayPlayerTurn {
    std::optional<std::array<std::int32_t, 2>> Move;  // rotation, column
    std::vector<std::int32_t> BoardRequests;
    std::optional<std::int64_t> ReplyUs;
    std::optional<std::int64_t> CpuUs;
    int Status = 1;
    std::string Reason;
    std::vector<int> Cleared;                     // rows, 0 at the top, on the board as the piece landed
    std::vector<std::array<int, 5>> Garbage;      // per garbage row pushed in, top to bottom: its holes
    TBoard Board{};                               // with kinds; empty in turn 0
};

struct TReplayTurn {
    std::int32_t Turn = 0;
    std::int32_t Piece = -1;  // -1 in turn 0
    std::array<TReplayPlayerTurn, 3> Players;  // [1], [2]
};

struct TReplayPlayerEnd {
    int Status = 0;
    std::string Reason;
    std::int32_t Lines = 0;
    std::int32_t GarbageSent = 0;
    std::optional<std::int64_t> CpuUs;
};

struct TReplayEnd {
    bool Finished = false;
    std::string Why;      // how an unfinished match was cut short
    std::int32_t Turns = 0;
    std::string Verdict;  // as printed: "Game over.\nPlayer 1: ...\nPlayer 2: ..."
    std::array<TReplayPlayerEnd, 3> Players;
};

struct TReplay {
    TReplayHeader Header;
    std::vector<TReplayTurn> Turns;  // turn 0 first, in order
    TReplayEnd End;
};

// Either a replay or one line saying what is wrong with the text ("line 3: ...").
struct TReplayRead {
    std::optional<TReplay> Replay;
    std::string Error;
};

TReplayRead ParseReplay(std::string_view text);
// Reads and parses a file; the error then starts with the file's name.
TReplayRead ReadReplayFile(const std::string& path);
