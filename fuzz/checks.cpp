/*
 * Compares ParseInteger and TOutReader with plain second implementations written here. Both checks
 * return an empty string on agreement, or a message with the input and the differing values. The
 * reader check takes numbers in lockstep from three readers over the same bytes: the real one fed
 * whole, the real one fed in short reads, and the byte-at-a-time model. The model converts its
 * tokens with ReferenceParseInteger, the same function the integer check compares against.
 */
#include "checks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "exchange/out_reader.h"
#include "exchange/integer.h"

namespace {
constexpr unsigned char CtrlZ = 26;

// The backslash is escaped as well, so an escape in the output can't be confused with input text:
// a newline becomes \x0a, a backslash \x5c. The limit counts input bytes, not output characters.
std::string Printable(std::string_view bytes) {
    static const char Hex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes.substr(0, 200)) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 32 && byte < 127 && byte != '\\') {
            out += ch;
        } else {
            out += "\\x";
            out += Hex[byte >> 4];
            out += Hex[byte & 15];
        }
    }
    if (bytes.size() > 200) out += "...";
    return out;
}

std::string Show(const std::optional<std::int32_t>& value) {
    return value ? std::to_string(*value) : std::string("none");
}

// 99 is above both bases, so the caller's single comparison with the base refuses non-digits and
// also hex letters in decimal: 'a' is 10, refused in base 10 and accepted in base 16.
int DigitValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return 99;
}

// The rules of a ".out" file, one byte at a time.
class TReferenceReader {
public:
    explicit TReferenceReader(std::string_view data) : FData(data) {}

    bool AtEnd() const { return FPos >= FData.size(); }

    std::int32_t ReadNumber() {
        // The rest of a number's line is dropped only when the next number is asked for: "2 5\n1"
        // reads as 2, then 1.
        if (FSkipLine) {
            FSkipLine = false;
            while (!AtEnd()) {
                const auto byte = static_cast<unsigned char>(FData[FPos++]);
                // Ctrl-Z ends the data even inside a skipped tail; all later reads then give 0.
                if (byte == CtrlZ) FPos = FData.size();
                if (byte == '\n') break;
            }
        }
        while (!AtEnd()) {
            // Unsigned, so that bytes from 128 up start a token instead of comparing as negative
            // and passing for blanks.
            const auto byte = static_cast<unsigned char>(FData[FPos]);
            if (byte == CtrlZ) {
                FPos = FData.size();
                return 0;
            }
            if (byte > 32) break;
            ++FPos;
        }
        if (AtEnd()) return 0;
        std::string token;
        // A token stops at 32 bytes and the line skip discards what is left: 32 zeros followed by
        // a 7 read as 0.
        while (!AtEnd() && token.size() < 32 && static_cast<unsigned char>(FData[FPos]) > 32)
            token += FData[FPos++];
        FSkipLine = true;
        const auto value = ReferenceParseInteger(token);
        // Text that isn't a number gives 65536, whereas the end of the data gives 0.
        return value ? *value : 65536;
    }

private:
    std::string_view FData;
    std::size_t FPos = 0;
    bool FSkipLine = false;
};

// Hands the input out in short reads of varying length, so that tokens and lines straddle refills.
class TPiecewiseSource final : public TByteSource {
public:
    explicit TPiecewiseSource(std::string_view data) : FData(data) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        static constexpr std::size_t Lengths[] = {1, 3, 2, 8, 5, 13, 7, 1, 21};
        // Bounded by the remaining data too, so the result is 0 exactly when the input is used up
        // or no room was offered.
        const std::size_t n = std::min({size, Lengths[FReads++ % std::size(Lengths)], FData.size()});
        std::memcpy(buffer, FData.data(), n);
        FData.remove_prefix(n);
        return n;
    }

private:
    std::string_view FData;
    std::size_t FReads = 0;
};
}  // namespace

// The sign comes before the base prefix, so "-$10" is -16. A sign or prefix with no digits after
// it is refused.
std::optional<std::int32_t> ReferenceParseInteger(std::string_view text) {
    bool negative = false;
    if (text.starts_with('-') || text.starts_with('+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (text.starts_with(prefix)) {
            base = 16;
            text.remove_prefix(prefix.size());
            break;
        }
    }
    if (text.empty()) return std::nullopt;
    for (const char ch : text) {
        if (DigitValue(ch) >= base) return std::nullopt;
    }
    // For all zeros the search returns npos, which substr would throw on; the minimum makes it an
    // empty tail, worth 0. Leading zeros therefore never count towards the length limits.
    const std::size_t firstSignificant = std::min(text.find_first_not_of('0'), text.size());
    const std::string_view significant = text.substr(firstSignificant);
    if (base == 16) {
        if (significant.size() > 8) return std::nullopt;
        std::uint32_t bits = 0;
        for (const char ch : significant) bits = bits * 16 + static_cast<std::uint32_t>(DigitValue(ch));
        // Hex covers all 32 bits and wraps: "$FFFFFFFF" is -1 and "-$FFFFFFFF" is 1.
        if (negative) bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }
    // Compared as digit strings of equal length, which order like the numbers they write.
    const std::string_view limit = negative ? "2147483648" : "2147483647";
    if (significant.size() > limit.size() || (significant.size() == limit.size() && significant > limit))
        return std::nullopt;
    // 64 bits, because 2147483648 must be held before it is negated.
    std::int64_t value = 0;
    for (const char ch : significant) value = value * 10 + DigitValue(ch);
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::string CheckParseInteger(std::string_view text) {
    const auto parsed = ParseInteger(text);
    const auto expected = ReferenceParseInteger(text);
    if (parsed != expected)
        return "ParseInteger(\"" + Printable(text) + "\") gave " + Show(parsed) + ", expected " +
               Show(expected);
    if (parsed) {
        const std::string decimal = std::to_string(*parsed);
        // Each accepted value must survive a round trip through its decimal form, the negative
        // limit included.
        if (ParseInteger(decimal) != parsed)
            return "the decimal text " + decimal + " of \"" + Printable(text) + "\" reads as " +
                   Show(ParseInteger(decimal));
    }
    return {};
}

std::string CheckOutReader(std::string_view data) {
    TMemorySource whole(data);
    TPiecewiseSource pieces(data);
    TOutReader fromWhole(whole);
    TOutReader fromPieces(pieces);
    TReferenceReader model(data);
    int extra = 3;
    for (int index = 0; extra > 0; ++index) {
        // Tested before the read, so three more reads are compared once the model is at its end,
        // even for empty input. The loop finishes because any earlier read consumes at least one
        // byte.
        if (model.AtEnd()) --extra;
        const std::int32_t expected = model.ReadNumber();
        const std::int32_t a = fromWhole.ReadNumber();
        const std::int32_t b = fromPieces.ReadNumber();
        if (a != expected || b != expected)
            return "number " + std::to_string(index) + " of \"" + Printable(data) + "\": read " +
                   std::to_string(a) + " whole and " + std::to_string(b) + " in pieces, expected " +
                   std::to_string(expected);
    }
    return {};
}
