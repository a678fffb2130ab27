/*
 * Turns a stream of bytes into numbers through one fixed buffer, skipping blanks eight bytes at a
 * time where it can. ReadNumber drives the rest: it calls Fill whenever FPos catches up with FEnd,
 * and remembers in FSkipLine that the current line still has to be passed. A Ctrl-Z or an empty
 * read sets FAtEnd, after which further numbers read as 0.
 */
#include "exchange/out_reader.h"

#include <algorithm>
#include <cstring>

#include "exchange/integer.h"

namespace {
constexpr char EndOfFileByte = 26;

// Whether any of eight bytes is above 32 or is a Ctrl-Z, i.e. the run of blanks ends among them.
bool EndsBlanks(const char* bytes) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    // Adding 0x5F lifts the low seven bits to 0x80 or more from 33 on (33 + 95 = 128) and cannot
    // carry into the next byte (127 + 95 = 222); or-ing in word catches bytes from 128 up.
    const std::uint64_t above32 = (((word & ~highs) + 0x5F * ones) | word) & highs;
    const std::uint64_t diff = word ^ (EndOfFileByte * ones);
    const std::uint64_t ctrlZ = (diff - ones) & ~diff & highs;
    return (above32 | ctrlZ) != 0;
}
}  // namespace

std::size_t TMemorySource::Read(char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, FData.size());
    std::memcpy(buffer, FData.data(), n);
    FData.remove_prefix(n);
    return n;
}

bool TOutReader::Fill() {
    if (FAtEnd) return false;
    FPos = 0;
    FEnd = FSource.Read(FBuffer.data(), FBuffer.size());
    if (FEnd == 0) FAtEnd = true;
    return FEnd != 0;
}

void TOutReader::SkipRestOfLine() {
    for (;;) {
        if (FPos == FEnd && !Fill()) return;
        const char* start = FBuffer.data() + FPos;
        const std::size_t available = FEnd - FPos;
        const auto* lineFeed = static_cast<const char*>(std::memchr(start, '\n', available));
        const std::size_t length =
            lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - start) : available;
        // Only the part before the line feed is searched: a Ctrl-Z on a later line must not hide
        // the numbers before it.
        if (std::memchr(start, EndOfFileByte, length) != nullptr) {
            FAtEnd = true;
            FPos = FEnd;
            return;
        }
        if (lineFeed != nullptr) {
            FPos += length + 1;
            return;
        }
        FPos = FEnd;
    }
}

std::int32_t TOutReader::ReadNumber() {
    if (FSkipLine) {
        FSkipLine = false;
        SkipRestOfLine();
    }
    for (;;) {
        if (FPos == FEnd && !Fill()) return 0;
        while (FEnd - FPos >= 8 && !EndsBlanks(FBuffer.data() + FPos)) FPos += 8;
        if (FPos == FEnd) continue;
        const auto ch = static_cast<unsigned char>(FBuffer[FPos]);
        if (ch == EndOfFileByte) {
            FAtEnd = true;
            FPos = FEnd;
            return 0;
        }
        if (ch > 32) break;
        ++FPos;
    }
    std::array<char, MaxToken> token;
    std::size_t length = 0;
    while (length < MaxToken) {
        if (FPos == FEnd && !Fill()) break;
        const char ch = FBuffer[FPos];
        if (static_cast<unsigned char>(ch) <= 32) break;
        token[length++] = ch;
        ++FPos;
    }
    // A token cut off at MaxToken leaves its tail in the buffer, and this skip drops it with the
    // line.
    FSkipLine = true;
    const auto value = ParseInteger(std::string_view(token.data(), length));
    return value ? *value : OutBadNumber;
}
