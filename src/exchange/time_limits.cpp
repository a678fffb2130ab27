/*
 * Judges process times in order of precedence: at turn 10, 31'000'000 CPU units time out, but
 * 15'500 ms waited is not yet idle.
 */
#include "exchange/time_limits.h"

TPlayerStatus JudgePlayerTimes(const TProcessTimes& times, std::int64_t elapsedMs, std::int32_t turn) {
    if (times.ExitTime != 0) return psTerminated;
    if (times.KernelTime + times.UserTime >= CpuLimit(turn)) return psTimedOut;
    if (elapsedMs > IdleLimitMs(turn)) return psIdle;
    return psNotStarted;
}
