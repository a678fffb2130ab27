#pragma once
// The referee's wait for both players' replies: message by message, with the time checks after each.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "exchange/player_link.h"
#include "exchange/wait_services.h"
#include "platform/thread.h"
#include "rules/pieces.h"

// What one look at a player's ".out" found.
enum class TTaken {
    Nothing,          // no file, or one that cannot be opened yet
    Ready,            // erased; the status is now psAlive
    Move,             // erased; rotation and column stored as read
    BoardSent,        // erased and answered with a dump
    BadBoardRequest,  // erased; the status is now psBadParameter
    Unknown,          // any other code: left in place
};

// What one wait reads and writes: the match's own fields, by reference.
struct TReplyWait {
    std::array<TPlayerLink, 3> Links;  // [1], [2]
    std::int32_t Turn = 0;             // pieces dealt so far: sets the limits
    std::array<TPlayerStatus, 3>& Status;
    std::array<std::int32_t, 3>& Rotations;
    std::array<std::int32_t, 3>& Columns;
    const std::array<TBoard, 3>& Boards;  // for board dumps, read under BoardLock
    TCriticalSection& BoardLock;
    // Why a player's status was set here, in words for its author: written with the status.
    std::array<std::string, 3>& Reasons;
    // Told every time a player's ".out" holds no message, with what it holds (UnreadableText).
    std::function<void(int p, const std::string& what)> OnUnreadable = {};
    // Told of a ".out" in player p's name that another user wrote (isolated players only): erased unread.
    std::function<void(int p, std::uint32_t owner)> OnForged = {};
    // Told of every message taken from a player's ".out" (not of a look that found none).
    std::function<void(int p, TTaken taken)> OnTaken = {};
    // The board each player last had sent to it: 0 its own, 1 its opponent's.
    std::array<std::int32_t, 3> BoardSent = {};
    // What the last look at each ".out" in this wait found, when it held no message; else empty.
    std::array<std::string, 3> Unreadable = {};
};

// What a ".out" that is no message holds, from its size and first bytes, with a hint: "holds 7 bytes
// that are no message: "2,0,3\r\n" (...)" or "is empty (...)".
std::string UnreadableText(std::size_t size, std::string_view start);

// Seconds with two decimals, from 100 ns units.
std::string SecondsText(std::int64_t time100ns);

// The wait in words: "the opening wait" or "turn N".
std::string WaitText(std::int32_t turn);

// Takes at most one message from player p's ".out" file.
[[nodiscard]] TTaken TakeMessage(TReplyWait& wait, int p);

// May set Status[p] to psTerminated, psTimedOut or psIdle, in that order of precedence. The elapsed time
// counts from waitStartMs; times that cannot be read count as those of a running process with no CPU.
void CheckPlayerTimes(TReplyWait& wait, int p, TWaitServices& services, std::int64_t waitStartMs);

// One pass: for player 1, then player 2, unless already marked in `replied`: an out player is marked;
// otherwise at most one message is taken (ready or move: marked), then its times are checked, except
// after a bad board request.
void CollectionPass(TReplyWait& wait, std::array<bool, 3>& replied, TWaitServices& services,
                    std::int64_t waitStartMs);

// Passes until both players have replied or are out, sleeping between them until something changes.
void CollectReplies(TReplyWait& wait, TWaitServices& services);
