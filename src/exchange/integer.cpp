/*
 * Turns text into a 32-bit integer by stripping a sign, then a base prefix, then gathering digits
 * in 64 bits. The range is judged last, by base and sign.
 */
#include "exchange/integer.h"

std::optional<std::int32_t> ParseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    } else if (!text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X')) {
        base = 16;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char ch : text) {
        int digit;
        if (ch >= '0' && ch <= '9') {
            digit = ch - '0';
        } else if (base == 16 && ch >= 'a' && ch <= 'f') {
            digit = ch - 'a' + 10;
        } else if (base == 16 && ch >= 'A' && ch <= 'F') {
            digit = ch - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Checked after each digit, so the value stays below 2^32 before the next multiplication
        // and 64 bits cannot overflow. Leading zeros cost nothing.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (base == 16) {
        // Hexadecimal gives the 32-bit pattern, so $FFFFFFFF is -1.
        const auto bits = static_cast<std::uint32_t>(value);
        const auto pattern = static_cast<std::int32_t>(bits);
        // Negation wraps in unsigned arithmetic: "-$1" gives -1 and "-$FFFFFFFF" gives 1.
        return negative ? static_cast<std::int32_t>(0u - bits) : pattern;
    }
    if (negative) {
        // One more than the positive limit; negating in 64 bits keeps -2147483648 reachable.
        if (value > 2147483648ull) return std::nullopt;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
    }
    if (value > 2147483647ull) return std::nullopt;
    return static_cast<std::int32_t>(value);
}
