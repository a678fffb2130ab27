/*
 * Runs ParseInteger over a table of token texts, one parameterised test per row, and compares the
 * optional it returns with the one the row expects. Accepted and refused texts go through the same
 * comparison, so a refusal is checked as strictly as a value.
 */
#include "exchange/integer.h"

#include <gtest/gtest.h>

#include <limits>

namespace {
struct TIntegerCase {
    const char* Text;
    // std::nullopt means the text must be refused, which is not the same as 0: "0" gives a value
    // and "" gives none.
    std::optional<std::int32_t> Value;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TIntegerCase.
void PrintTo(const TIntegerCase& c, std::ostream* os) { *os << '"' << c.Text << '"'; }

class ParseIntegerTest : public testing::TestWithParam<TIntegerCase> {};

TEST_P(ParseIntegerTest, ReadsOnlyTheIntegerSyntax) {
    const auto& c = GetParam();
    EXPECT_EQ(ParseInteger(c.Text), c.Value) << '"' << c.Text << '"';
}

constexpr auto Min = std::numeric_limits<std::int32_t>::min();
constexpr auto Max = std::numeric_limits<std::int32_t>::max();

// Limits are tried from both sides. In decimal 2147483647 passes and 2147483648 is refused, while
// $80000000 is taken as a bit pattern and gives Min.
INSTANTIATE_TEST_SUITE_P(
    Tokens, ParseIntegerTest,
    testing::Values(
        // Decimal with signs and leading zeros.
        TIntegerCase{"0", 0}, TIntegerCase{"7", 7}, TIntegerCase{"+12", 12}, TIntegerCase{"-12", -12},
        TIntegerCase{"000123", 123}, TIntegerCase{"2147483647", Max}, TIntegerCase{"-2147483648", Min},
        TIntegerCase{"2147483648", std::nullopt}, TIntegerCase{"-2147483649", std::nullopt},
        TIntegerCase{"99999999999999999999", std::nullopt},
        // Every hexadecimal prefix, both cases of digits, the 32-bit pattern.
        TIntegerCase{"$1f", 31}, TIntegerCase{"x1F", 31}, TIntegerCase{"X10", 16}, TIntegerCase{"0x10", 16},
        TIntegerCase{"0XaB", 171}, TIntegerCase{"-$10", -16}, TIntegerCase{"+0x10", 16},
        TIntegerCase{"$7FFFFFFF", Max}, TIntegerCase{"$80000000", Min}, TIntegerCase{"$FFFFFFFF", -1},
        TIntegerCase{"$000000001", 1}, TIntegerCase{"$100000000", std::nullopt},
        // Anything else is not an integer.
        TIntegerCase{"", std::nullopt}, TIntegerCase{"-", std::nullopt}, TIntegerCase{"+", std::nullopt},
        TIntegerCase{"$", std::nullopt}, TIntegerCase{"0x", std::nullopt}, TIntegerCase{"12a", std::nullopt},
        TIntegerCase{"1f", std::nullopt}, TIntegerCase{" 1", std::nullopt}, TIntegerCase{"1 ", std::nullopt},
        TIntegerCase{"--1", std::nullopt}, TIntegerCase{"1.0", std::nullopt},
        TIntegerCase{"0x-1", std::nullopt}, TIntegerCase{"$$1", std::nullopt},
        TIntegerCase{"0b1", std::nullopt}));
}  // namespace
