#pragma once
// What a match tells its recorder: the header, each turn as it is played, and the end. The replay
// layer writes and reads these (docs/REPLAY.md); boards here keep each cell's kind (KindCell,
// GarbageCell, 0 for empty).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rules/board.h"
#include "rules/pieces.h"

// The replay format version the match records.
constexpr int ReplayMajorVersion = 1;
constexpr int ReplayMinorVersion = 0;

struct TReplayPlayer {
    std::string Name;
    std::string Path;
    friend bool operator==(const TReplayPlayer&, const TReplayPlayer&) = default;
};

struct TReplayHeader {
    int Major = ReplayMajorVersion;
    int Minor = ReplayMinorVersion;
    std::string Program;  // the program that recorded it: brickfell, brickfell-arena
    std::string Started;  // UTC, ISO 8601
    std::int32_t Seed = 0;
    std::array<std::int32_t, PieceKinds> Weights{};
    std::array<TReplayPlayer, 3> Players;  // [1], [2]
    friend bool operator==(const TReplayHeader&, const TReplayHeader&) = default;
};

// One player's part of a turn. Status is a TPlayerStatus value (1: still alive).
struct TReplayPlayerTurn {
    std::optional<std::array<std::int32_t, 2>> Move;  // rotation, column
    std::vector<std::int32_t> BoardRequests;
    std::optional<std::int64_t> ReplyUs;
    std::optional<std::int64_t> CpuUs;
    int Status = 1;
    std::string Reason;
    std::vector<int> Cleared;                 // rows, 0 at the top, on the board as the piece landed
    std::vector<std::array<int, 5>> Garbage;  // per garbage row pushed in, top to bottom: its holes
    TBoard Board{};                           // with kinds; empty in turn 0
    friend bool operator==(const TReplayPlayerTurn&, const TReplayPlayerTurn&) = default;
};

struct TReplayTurn {
    std::int32_t Turn = 0;
    std::int32_t Piece = -1;  // -1 in turn 0
    bool Played = false;      // the rules played it: false in turn 0 and when a game ended in the wait
    std::array<TReplayPlayerTurn, 3> Players;  // [1], [2]
    friend bool operator==(const TReplayTurn&, const TReplayTurn&) = default;
};

struct TReplayPlayerEnd {
    int Status = 0;
    std::string Reason;
    std::int32_t Lines = 0;
    std::int32_t GarbageSent = 0;
    std::optional<std::int64_t> CpuUs;
    friend bool operator==(const TReplayPlayerEnd&, const TReplayPlayerEnd&) = default;
};

struct TReplayEnd {
    bool Finished = false;
    std::string Why;  // how an unfinished match was cut short
    std::int32_t Turns = 0;
    std::string Verdict;  // as printed: "Game over.\nPlayer 1: ...\nPlayer 2: ..."
    std::array<TReplayPlayerEnd, 3> Players;
    friend bool operator==(const TReplayEnd&, const TReplayEnd&) = default;
};

// Told by the match thread of its header, of every turn and of its end; End is not called for a match
// cut short, whose owner says so itself.
class TMatchRecorder {
public:
    virtual ~TMatchRecorder() = default;
    virtual void Begin(const TReplayHeader& header) = 0;
    virtual void Turn(const TReplayTurn& turn) = 0;
    virtual void End(const TReplayEnd& end) = 0;
};
