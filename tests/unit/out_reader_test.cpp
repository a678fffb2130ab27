/*
 * Checks how TOutReader turns the bytes of a TByteSource into one number per ReadNumber call. The
 * test sources either cut a short text into small reads or make up a huge one as it is read, and
 * ReadThree collects the numbers to compare. Together the tests fix the line rule: the first token
 * of a line is the number, and the rest of that line is skipped only when the next number is asked
 * for. The end of the data, or byte 26 standing in for it, reads as 0, while a malformed token
 * reads as Bad and does not stop the reading.
 */
#include "exchange/out_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr std::int32_t Bad = OutBadNumber;

// Hands out at most `chunk` bytes per read, so tokens and line ends straddle refills.
class TChunkSource final : public TByteSource {
public:
    // Only a view is kept, so the text must outlive the source.
    TChunkSource(std::string_view data, std::size_t chunk) : FData(data), FChunk(chunk) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        // Once the data is used up this is 0, which tells the reader that the end is reached. With
        // a chunk of 2, "2\r\n1" comes as "2\r", then "\n1", then nothing.
        const std::size_t n = std::min({size, FChunk, FData.size()});
        std::memcpy(buffer, FData.data(), n);
        FData.remove_prefix(n);
        return n;
    }

private:
    std::string_view FData;
    std::size_t FChunk;
};

// `head`, then `fill` bytes of `filler` made up on the fly, then `tail`; counts the bytes handed out.
class TGeneratedSource final : public TByteSource {
public:
    TGeneratedSource(std::string head, std::size_t fill, char filler, std::string tail)
        : FHead(std::move(head)), FFill(fill), FFiller(filler), FTail(std::move(tail)) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        const std::size_t fillEnd = FHead.size() + FFill;
        std::size_t n = 0;
        // Each pass copies from the one part that FPos lies in and stops at its edge, so a single
        // read can span several parts. With a head of "2 " and a long fill, a read of 8 bytes
        // takes 2 from the head and then 6 of filler.
        while (n < size && FPos < fillEnd + FTail.size()) {
            std::size_t take;
            if (FPos < FHead.size()) {
                take = std::min(size - n, FHead.size() - FPos);
                std::memcpy(buffer + n, FHead.data() + FPos, take);
            } else if (FPos < fillEnd) {
                take = std::min(size - n, fillEnd - FPos);
                std::memset(buffer + n, FFiller, take);
            } else {
                take = std::min(size - n, fillEnd + FTail.size() - FPos);
                std::memcpy(buffer + n, FTail.data() + (FPos - fillEnd), take);
            }
            n += take;
            FPos += take;
        }
        return n;
    }
    // Counts what the reader has fetched, including bytes it may hold in its buffer without having
    // parsed them.
    std::size_t HandedOut() const { return FPos; }

private:
    std::string FHead;
    std::size_t FFill;
    char FFiller;
    std::string FTail;
    std::size_t FPos = 0;
};

// The reader may fetch more than the three numbers need, and that surplus is lost with it, so use
// a source for one call only.
std::vector<std::int32_t> ReadThree(TByteSource& source) {
    TOutReader reader(source);
    std::vector<std::int32_t> values;
    for (int i = 0; i < 3; ++i) values.push_back(reader.ReadNumber());
    return values;
}

struct TCase {
    const char* name;
    std::string contents;
    std::vector<std::int32_t> values;
};

// Must be defined before Cases, whose initialisers use it. With "12" behind it the token is cut
// after 32 characters, at the 1, and the 2 is skipped with the rest of the line.
const std::string Zeros31(31, '0');

// Literals are split after \x1a because a hexadecimal escape would otherwise swallow the digit
// that follows. The row with NULs passes its length, 14, since the string would end at the first
// NUL without it.
const TCase Cases[] = {
    {"move on three lines", "2\r\n1\r\n4\r\n", {2, 1, 4}},
    {"LF only, no final line end", "2\n1\n4", {2, 1, 4}},
    {"one line: the rest is skipped, then the end reads as 0", "2 1 4", {2, 0, 0}},
    {"empty file", "", {0, 0, 0}},
    {"only blanks", " \t\r\n\n", {0, 0, 0}},
    {"leading blank lines and NULs", std::string("\r\n\n \t\0\0\n2\n1\n4\n", 14), {2, 1, 4}},
    {"blank lines between numbers", "3\r\n\r\n\r\n1\r\n", {3, 1, 0}},
    {"text after a number", "2 rotation\n 1 junk, 9\n\t4 extra\n", {2, 1, 4}},
    {"punctuation is part of the token", "1,\n2;\n", {Bad, Bad, 0}},
    {"a lone CR is no line end", "2\r1\r4\r", {2, 0, 0}},
    {"CR then LF on the next line", "2\r1\r\n4\n", {2, 4, 0}},
    {"Ctrl-Z first",
     "\x1a"
     "2\n1\n4\n",
     {0, 0, 0}},
    {"Ctrl-Z among blanks",
     "2\n \x1a"
     "1\n4\n",
     {2, 0, 0}},
    {"Ctrl-Z ends a token",
     "2\n1\x1a"
     "4\n",
     {2, 1, 0}},
    {"Ctrl-Z in skipped text", "2 junk\x1a\n1\n4\n", {2, 0, 0}},
    {"hexadecimal prefixes", "$2\n0x1\nX4\n", {2, 1, 4}},
    {"signs and hex case", "-$A\n+0X0f\nx7fffffff\n", {-10, 15, 2147483647}},
    {"hex is the 32-bit pattern", "$FFFFFFFF\n$80000000\n$000000001\n", {-1, INT32_MIN, 1}},
    {"32-bit decimal range", "2147483647\n-2147483648\n+0\n", {2147483647, INT32_MIN, 0}},
    {"out of range reads as bad, reading goes on", "2147483648\n-2147483649\n$100000000\n", {Bad, Bad, Bad}},
    {"bad tokens, reading goes on", "2x\n1.5\n$\n", {Bad, Bad, Bad}},
    {"more bad tokens", "0x\n--1\n+\n", {Bad, Bad, Bad}},
    {"a bad token followed by good ones", "move\n1\n4\n", {Bad, 1, 4}},
    {"bytes above 127 are token bytes", "\xff\n2\n", {Bad, 2, 0}},
    {"32 characters are one token", Zeros31 + "9\n3\n", {9, 3, 0}},
    {"the 33rd character is behind the number", Zeros31 + "12\n7\n", {1, 7, 0}},
    {"an over-long number is bad", "1234567890123456789012345678901234567890\n5\n", {Bad, 5, 0}},
    {"a 32-character run of junk", std::string(32, 'z') + "\n5\n", {Bad, 5, 0}},
};

TEST(OutReader, ReadsTheTableWhateverTheReadSizes) {
    for (const TCase& c : Cases) {
        for (const std::size_t chunk :
             {std::size_t{1}, std::size_t{2}, std::size_t{7}, TOutReader::BufferSize}) {
            // Reading uses a source up, so each chunk size gets a fresh one. Reads of 1 byte put
            // every CR LF pair and every longer token across a refill.
            TChunkSource source(c.contents, chunk);
            EXPECT_EQ(ReadThree(source), c.values) << c.name << ", reads of " << chunk;
        }
    }
}

TEST(OutReader, EveryByteValueAtEveryPlaceInARunOfBlanks) {
    for (int value = 0; value < 256; ++value) {
        for (std::size_t place = 0; place < 17; ++place) {
            const std::string text =
                std::string(place, ' ') + static_cast<char>(value) + std::string(16, '\t') + "5\n";
            TMemorySource source(text);
            TOutReader reader(source);
            // 26 has to be tested first, as it is also below 32 and would pass for a blank. Other
            // bytes up to 32 are skipped and the 5 is found; a digit is a whole token because a
            // tab follows it, so byte 55 gives 7.
            const std::int32_t expected = value == 26                    ? 0
                                          : value <= 32                  ? 5
                                          : value >= '0' && value <= '9' ? value - '0'
                                                                         : Bad;
            ASSERT_EQ(reader.ReadNumber(), expected) << "byte " << value << " after " << place << " blanks";
        }
    }
}

TEST(OutReader, MemorySourceGivesTheSame) {
    TMemorySource source("3\r\n1\r\n");
    EXPECT_EQ(ReadThree(source), (std::vector<std::int32_t>{3, 1, 0}));
}

constexpr std::size_t GiB = std::size_t{1} << 30;

TEST(OutReader, StreamsAGigabyteLineWithItsOwnBuffer) {
    // The code's line holds 1 GiB of text; the arguments behind it are still found.
    TGeneratedSource source("2 ", GiB, 'x', "\r\n1\r\n4\r\n");
    EXPECT_EQ(ReadThree(source), (std::vector<std::int32_t>{2, 1, 4}));
    // The 10 is the 2 bytes of the head and the 8 of the tail: the whole gigabyte was passed
    // through, not cut short.
    EXPECT_EQ(source.HandedOut(), GiB + 10);
}

// The mark comes before the line end that the skipping looks for, so the 1 and 4 behind it must
// not be read.
TEST(OutReader, CtrlZAtTheEndOfAGigabyteLineEndsTheFile) {
    TGeneratedSource source("2 ", GiB, 'x', "\x1a\n1\n4\n");
    EXPECT_EQ(ReadThree(source), (std::vector<std::int32_t>{2, 0, 0}));
}

// Returning 7 must not skip the rest of its line: that waits for the next ReadNumber, which never
// comes here. Skipping at once would fetch the whole gigabyte, where one buffer's worth is the
// most allowed.
TEST(OutReader, AnUnknownCodeReadsNoFurther) {
    TGeneratedSource source("7 ", GiB, 'x', "\n");
    TOutReader reader(source);
    EXPECT_EQ(reader.ReadNumber(), 7);
    EXPECT_LE(source.HandedOut(), TOutReader::BufferSize);
}
}  // namespace
