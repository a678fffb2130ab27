#pragma once
// Folder and message-file services, relative to the current directory.

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

bool DirectoryExists(const std::string& path);
bool CreateDir(const std::string& path);
// Deletes every entry of the folder that is not a directory, hidden ones included. A link is removed
// itself, never followed; an entry that cannot be deleted stays.
void DeleteFilesIn(const std::string& folder);
bool DeleteFile(const std::string& path);

// Whether a path names its file from a root ("/x"; on Windows also "\x", "C:\x", "C:x") rather than
// from the working directory.
inline bool IsAbsolutePath(std::string_view path) {
#ifdef _WIN32
    return path.starts_with('/') || path.starts_with('\\') || (path.size() >= 2 && path[1] == ':');
#else
    return path.starts_with('/');
#endif
}

// The name a program is shown by: the last component of its path, and on Windows without ".exe"
// ("bots/greedy_bot"; on Windows also "bots\greedy_bot.exe": "greedy_bot").
inline std::string ProgramName(std::string_view path) {
#ifdef _WIN32
    std::string name(path.substr(path.find_last_of("/\\") + 1));
    constexpr std::string_view Suffix = ".exe";
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (name.size() > Suffix.size() && std::equal(Suffix.begin(), Suffix.end(), name.end() - Suffix.size(),
                                                  [&](char a, char b) { return a == lower(b); }))
        name.resize(name.size() - Suffix.size());
    return name;
#else
    return std::string(path.substr(path.find_last_of('/') + 1));
#endif
}

// What exec would find at a path, looked at without starting anything.
struct TFileLook {
    enum class TKind { Missing, Directory, Regular, Other, Unknown };
    TKind Kind = TKind::Missing;
    std::string Error;           // Unknown: why the path could not be looked at
    bool AnyExecuteBit = false;  // in the mode
    bool Executable = false;     // this process may execute it (also false on a noexec file system)
    bool HeadRead = false;       // Head holds the file's first bytes (a regular file that could be read)
    std::string Head;            // the first HeadBytes bytes, fewer in a shorter file
};
// The kernel reads this much of a file to tell its format and its #! line.
inline constexpr std::size_t HeadBytes = 256;
// How this system's own programs begin: ELF on Linux, the MZ header of a PE file on Windows.
#ifdef _WIN32
inline constexpr std::string_view NativeProgramMagic = "MZ";
#else
inline constexpr std::string_view NativeProgramMagic = "\177ELF";
#endif
TFileLook LookAtFile(const std::string& path);

// Creates or truncates a regular file and writes data, in one write. Never follows a link at the last
// component and never blocks (a FIFO, a directory or a file someone holds a lease on is not written).
// `owner`, when not -1, is given the file, readable by it alone.
bool WriteMessageFile(const std::string& path, std::string_view data, std::int64_t owner = -1);

// A regular file opened for reading that no other process can be writing while it is open: the read
// lease keeps writers out, and a file someone has open for writing cannot be opened at all. Where the
// kernel refuses leases for another reason (not the owner, a file system without leases) the file is
// read without one; reading then still stops at the size the file had when opened, so a writer that
// keeps appending cannot keep the reader going.
class TReadFile {
public:
    TReadFile() = default;
    TReadFile(TReadFile&& other) noexcept
        : FFd(other.FFd), FOwner(other.FOwner), FSize(other.FSize), FRemaining(other.FRemaining) {
        other.FFd = -1;
    }
    TReadFile& operator=(TReadFile&& other) noexcept;
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;
    ~TReadFile() { Close(); }

    // False when the file is absent, not a regular file, or open for writing somewhere.
    bool Open(const std::string& path);
    bool IsOpen() const { return FFd >= 0; }
    // Bytes read into buffer; 0 at the end of the file (as it was when opened) or on an error.
    std::size_t Read(char* buffer, std::size_t size);
    void Close();
    // The size when opened, and its first bytes, read without moving the position (the file may be huge).
    std::size_t Size() const { return FSize; }
    std::size_t ReadStart(char* buffer, std::size_t size) const;
    // The uid of the file's owner.
    std::uint32_t Owner() const { return FOwner; }

private:
    int FFd = -1;
    std::uint32_t FOwner = 0;
    std::size_t FSize = 0;
    std::size_t FRemaining = 0;
};

// A file written from its start by appends, each in as few writes as the system allows, unbuffered: what
// has been appended is in the file even if the process is killed next.
class TAppendFile {
public:
    TAppendFile() = default;
    ~TAppendFile();
    TAppendFile(const TAppendFile&) = delete;
    TAppendFile& operator=(const TAppendFile&) = delete;
    // Creates or truncates the file; false with Error() set when it cannot.
    bool Open(const std::string& path);
    // False with Error() set when not all of data could be written (a full disk, a closed file).
    bool Append(std::string_view data);
    void Close();
    bool IsOpen() const { return FFd >= 0; }
    const std::string& Error() const { return FError; }

private:
    int FFd = -1;
    std::string FError;
};

// A whole regular file read into memory, refused unread when larger than maxBytes.
struct TFileText {
    bool Ok = false;
    std::string Text;
    std::string Error;  // "No such file or directory", "is a directory", "larger than 64 MiB" ...
};
TFileText ReadFileText(const std::string& path, std::size_t maxBytes);

// Writes a whole file through a temporary beside it, renamed into place: a reader never sees half of it.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error = nullptr);
