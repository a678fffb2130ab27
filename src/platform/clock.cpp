/*
 * Reads the kernel's clocks and scales the result to the unit each function returns. TSystemClock
 * offers the monotonic clock through TClock, with sleeps until an absolute time, while Sleep takes
 * a length. Only UtcTimestamp reads the wall clock.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>
#include <ctime>

namespace {
timespec Now(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts;
}

class TSystemClock final : public TClock {
public:
    std::int64_t NowUs() override {
        const timespec ts = Now(CLOCK_MONOTONIC);
        return std::int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
    }
    void SleepUntilUs(std::int64_t dueUs) override {
        const timespec due{static_cast<time_t>(dueUs / 1'000'000),
                           static_cast<long>(dueUs % 1'000'000) * 1000};
        // A signal ends the sleep early with EINTR; the due time is absolute, so repeating the
        // call does not lengthen the wait.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
    }
};
}  // namespace

std::int64_t MonotonicMs() {
    const timespec ts = Now(CLOCK_MONOTONIC);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

std::int64_t Monotonic100ns() {
    const timespec ts = Now(CLOCK_MONOTONIC);
    return std::int64_t{ts.tv_sec} * 10000000 + ts.tv_nsec / 100;
}

void Sleep(int ms) {
    if (ms <= 0) return;
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    // An interrupted nanosleep leaves the time still to go in ts, so the next call sleeps only the
    // rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

std::uint32_t SeedFromClock() {
    const timespec ts = Now(CLOCK_MONOTONIC_RAW);
    // The cast keeps the low 32 bits of the nanoseconds, which wrap about every 4.29 seconds.
    return static_cast<std::uint32_t>(std::uint64_t(ts.tv_sec) * 1000000000u + std::uint64_t(ts.tv_nsec));
}

TClock& SystemClock() {
    static TSystemClock clock;
    return clock;
}

std::string UtcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}
