#pragma once
// The generator shared by the piece choice and the garbage pattern: a 32-bit linear congruential state.

#include <cstdint>

struct TRandom {
    std::uint32_t State = 0;

    // s := s * 134775813 + 1 (mod 2^32); result (s * n) div 2^32, in 0..n - 1. n > 0.
    std::uint32_t RandomBelow(std::uint32_t n) {
        State = State * 134775813u + 1u;
        return static_cast<std::uint32_t>((static_cast<std::uint64_t>(State) * n) >> 32);
    }
};
