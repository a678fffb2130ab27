#pragma once
// Reading the numbers of a player's ".out" message, streamed with a fixed buffer so that a file of any
// size costs bounded memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/files.h"

// What a token that is not a 32-bit integer reads as: above every value the referee accepts.
constexpr std::int32_t OutBadNumber = 65536;

class TByteSource {
public:
    virtual ~TByteSource() = default;
    // Up to size bytes into buffer; 0 only at the end.
    virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

class TMemorySource final : public TByteSource {
public:
    explicit TMemorySource(std::string_view data) : FData(data) {}
    std::size_t Read(char* buffer, std::size_t size) override;

private:
    std::string_view FData;
};

class TFileSource final : public TByteSource {
public:
    explicit TFileSource(TReadFile& file) : FFile(file) {}
    std::size_t Read(char* buffer, std::size_t size) override { return FFile.Read(buffer, size); }

private:
    TReadFile& FFile;
};

// Reads one number after another:
// - bytes 0..32 before a number are skipped; byte 26 (Ctrl-Z) ends the file wherever it stands;
// - the number is the run of up to 32 following bytes above 32, which must be one integer as
//   ParseInteger takes it, else it reads as OutBadNumber (and reading goes on);
// - the end of the file before a number reads as 0;
// - the rest of the number's line, through its LF, is skipped, but only when the next number is asked
//   for, so giving up after an unknown code reads nothing more.
class TOutReader {
public:
    static constexpr std::size_t BufferSize = 64 * 1024;
    static constexpr std::size_t MaxToken = 32;

    explicit TOutReader(TByteSource& source) : FSource(source) {}
    TOutReader(const TOutReader&) = delete;
    TOutReader& operator=(const TOutReader&) = delete;

    std::int32_t ReadNumber();

private:
    bool Fill();
    void SkipRestOfLine();

    TByteSource& FSource;
    std::size_t FPos = 0;
    std::size_t FEnd = 0;
    bool FAtEnd = false;
    bool FSkipLine = false;
    std::array<char, BufferSize> FBuffer;
};
