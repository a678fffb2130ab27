#pragma once
// A player as the exchange sees it, the statuses a player can be in, and the codes of its messages.

#include <array>
#include <cstdint>
#include <string>

#include "platform/isolation.h"
#include "platform/process.h"

// Player status codes. The match goes on while both players are at psNotStarted or psAlive.
enum TPlayerStatus : std::int32_t {
    psNotStarted = 0,
    psAlive = 1,
    psBadParameter = 2,
    psTimedOut = 3,
    psTerminated = 4,
    psLost = 5,
    psIdle = 6,
};

// Each status in the verdict's words, by value.
inline constexpr std::array<const char*, 7> StatusTexts = {
    "didn't even start",       "still alive", "passed an incorrect parameter", "timed out",
    "terminated unexpectedly", "lost",        "been idle for too long",
};

// Codes of the messages players send.
enum TMessageCode : std::int32_t {
    msgReady = 1,
    msgMove = 2,
    msgBoardRequest = 3,
};

// The narrow link to one player: where its message files are and which process it is.
struct TPlayerLink {
    std::string Folder;          // the message folder
    std::int32_t ProcessId = 0;  // names the player's files
    THandle Process = 0;         // 0: no process
    // Isolated players: the uid its ".out" must have (others are forgeries) and its ".in" is given.
    std::int64_t Owner = -1;
    const TBotSandbox* Sandbox = nullptr;  // its limits, to explain an end at one
};

// "<folder>/<pid>.in" and "<folder>/<pid>.out".
std::string InPath(const TPlayerLink& link);
std::string OutPath(const TPlayerLink& link);
