#pragma once
// The one monotonic clock of the referee, sleeps, and the seed taken from the clock.

#include <cstdint>
#include <string>

// Milliseconds on a monotonic clock; only differences mean anything.
std::int64_t MonotonicMs();
// 100 ns units on the same monotonic clock.
std::int64_t Monotonic100ns();
void Sleep(int ms);
// The low 32 bits of the high-resolution counter.
std::uint32_t SeedFromClock();

// The time as the match and its waits see it, injected so that limits and pacing can be tested on a
// clock that a test moves by hand.
class TClock {
public:
    virtual ~TClock() = default;
    // Microseconds on a monotonic clock.
    virtual std::int64_t NowUs() = 0;
    // Returns once NowUs() >= dueUs.
    virtual void SleepUntilUs(std::int64_t dueUs) = 0;
    std::int64_t NowMs() { return NowUs() / 1000; }
};

// CLOCK_MONOTONIC and absolute-time sleeps.
TClock& SystemClock();

// The current time in UTC as ISO 8601 to the second: "2026-12-21T16:40:02Z".
std::string UtcTimestamp();
