#pragma once
// The limits a player is held to while the referee waits for it, and the verdict they give.

#include <cstdint>

#include "exchange/player_link.h"
#include "platform/process.h"

// CPU time a player may use in the whole match up to the wait of `turn` (pieces dealt so far), in
// 100 ns units: 3 s plus 10 ms per piece. 64-bit, so it holds for every turn count.
constexpr std::int64_t CpuLimit(std::int32_t turn) { return 30'000'000 + std::int64_t{turn} * 100'000; }

// The longest one wait may last for a player, in 100 ns units: 15 s plus 50 ms per piece.
constexpr std::int64_t IdleLimit(std::int32_t turn) { return 5 * CpuLimit(turn); }

// IdleLimit in milliseconds; exact, the limit is always a whole number of them.
constexpr std::int64_t IdleLimitMs(std::int32_t turn) { return IdleLimit(turn) / 10'000; }

// The status the times earn: psTerminated when the process has ended, else psTimedOut when its CPU
// time (kernel + user) has reached CpuLimit, else psIdle when more than IdleLimit has passed since
// the wait began; psNotStarted when none applies.
TPlayerStatus JudgePlayerTimes(const TProcessTimes& times, std::int64_t elapsedMs, std::int32_t turn);
