#pragma once
// Descriptors for the arena's bot output: pipes it reads, files the bots write, and the arena's own
// standard error.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A descriptor closed with its owner; -1 holds none.
class TDescriptor {
public:
    TDescriptor() = default;
    explicit TDescriptor(int fd) : FFd(fd) {}
    TDescriptor(TDescriptor&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
    TDescriptor& operator=(TDescriptor&& other) noexcept;
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    ~TDescriptor() { Close(); }

    int Get() const { return FFd; }
    bool IsOpen() const { return FFd >= 0; }
    void Close();

private:
    int FFd = -1;
};

// Both ends close-on-exec, so that no other child inherits them; the read end is non-blocking, the
// write end (a bot's standard output) blocking as any pipe a program is given. Empty on failure, with
// the reason in *error.
struct TPipe {
    TDescriptor Read, Write;
};
std::optional<TPipe> MakePipe(std::string* error);

// Creates or truncates a file for writing, close-on-exec. Not open on failure, with the reason in *error.
TDescriptor CreateOutputFile(const std::string& path, std::string* error);

// Sleeps until at least one of the descriptors is readable, at its end or in error. Returns, for each,
// whether it is.
std::vector<bool> WaitReadable(const std::vector<int>& fds);

// Reads what is there without waiting (the descriptor is non-blocking): bytes read, 0 at the end (no
// writer left) or on an error, -1 when nothing is there for now.
long ReadAvailable(const TDescriptor& fd, char* buffer, std::size_t size);

// Writes all of data, waiting while the descriptor is full. False when it cannot be written.
bool WriteAll(int fd, std::string_view data);
bool WriteStandardError(std::string_view text);
