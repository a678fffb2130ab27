#pragma once
// The integer syntax shared by the command line and the players' messages.

#include <cstdint>
#include <optional>
#include <string_view>

// An optional "-" or "+", then decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or
// "0X"; nothing else. Empty when the text is not such an integer or its value does not fit 32 bits
// (decimal -2147483648..2147483647; at most 8 significant hexadecimal digits, taken as the 32-bit
// pattern, so "$FFFFFFFF" is -1).
std::optional<std::int32_t> ParseInteger(std::string_view text);
