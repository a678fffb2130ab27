#pragma once
// A replay in memory, and reading one from its JSON-lines text (docs/REPLAY.md).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "match/match_record.h"

constexpr const char* ReplayFormatName = "brickfell-replay";
// Larger files are refused before they are read: a replay of a long match is well under a megabyte.
constexpr std::uintmax_t MaxReplayBytes = 64u << 20;

struct TReplay {
    TReplayHeader Header;
    std::vector<TReplayTurn> Turns;  // turn 0 first, in order
    TReplayEnd End;
    friend bool operator==(const TReplay&, const TReplay&) = default;
};

// Either a replay or one line saying what is wrong with the text ("line 3: ...").
struct TReplayRead {
    std::optional<TReplay> Replay;
    std::string Error;
};

TReplayRead ParseReplay(std::string_view text);
// Reads and parses a file; the error then starts with the file's name.
TReplayRead ReadReplayFile(const std::string& path);
