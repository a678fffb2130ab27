#pragma once
// The one monotonic clock of the referee, sleeps, and the seed taken from the clock.

#include <cstdint>

// Milliseconds on a monotonic clock; only differences mean anything.
std::int64_t MonotonicMs();
// 100 ns units on the same monotonic clock.
std::int64_t Monotonic100ns();
void Sleep(int ms);
// The low 32 bits of the high-resolution counter.
std::uint32_t SeedFromClock();
