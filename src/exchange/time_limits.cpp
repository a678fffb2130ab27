#include "exchange/time_limits.h"

#include "match/Unit2.h"
#include "platform/clock.h"

std::int32_t JudgePlayerTimes(const TProcessTimes& times, std::int64_t elapsedMs, std::int32_t turn) {
    if (times.ExitTime != 0) return psTerminated;
    if (times.KernelTime + times.UserTime >= CpuLimit(turn)) return psTimedOut;
    // Exact: the limit is always a whole number of milliseconds.
    if (elapsedMs > IdleLimit(turn) / 10'000) return psIdle;
    return 0;
}

void TGameThread::CheckPlayerTimes(int p) {
    TProcessTimes times;
    // Times that cannot be read count as those of a running process that has used no CPU.
    if (!GetProcessTimes(FProcessHandles[p], times)) times = TProcessTimes{};
    const std::int32_t status = JudgePlayerTimes(times, MonotonicMs() - FWaitStart, FTurn);
    if (status != 0 && FStatus[p] <= psAlive) FStatus[p] = status;
}
