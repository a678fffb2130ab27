#include "platform/files.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>

#include "platform/win32/win32.h"

// Message files are shared the Windows way: the .out is opened for reading with FILE_SHARE_READ only,
// which fails with a sharing violation while anyone has it open for writing and keeps writers out while
// it is open, as the lease does on Linux. A TReadFile's descriptor is a C runtime one over the handle.

namespace {
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

int DescriptorOf(HANDLE handle, int flags) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) CloseHandle(handle);
    return fd;
}

// Reads at an offset, which leaves no position to keep: ReadStart and Read never disturb each other.
std::size_t ReadAt(HANDLE file, char* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1 << 30));
        if (!ReadFile(file, buffer + done, want, &got, &at) || got == 0) break;
        done += got;
    }
    return done;
}

bool WriteAllTo(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 30));
        if (!WriteFile(file, data.data(), chunk, &wrote, nullptr) || wrote == 0) return false;
        data.remove_prefix(wrote);
    }
    return true;
}

// A regular file on disk: not a directory, a device, a pipe or a link (links are opened, never followed).
bool IsRegular(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

std::uint64_t SizeOf(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}
}  // namespace

bool DirectoryExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDir(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

void DeleteFilesIn(const std::string& folder) {
    WIN32_FIND_DATAA entry{};
    const HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        // A link to a folder is a directory with a reparse point: removed as the link it is.
        const bool directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const std::string path = folder + "\\" + entry.cFileName;
        if (directory && !link) continue;
        // Unlinking a read-only file is allowed on Linux; Windows wants the attribute off first.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
            SetFileAttributesA(path.c_str(), entry.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        if (directory) {
            RemoveDirectoryA(path.c_str());
        } else {
            DeleteFileA(path.c_str());
        }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
}

bool DeleteFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

TFileLook LookAtFile(const std::string& path) {
    using enum TFileLook::TKind;
    TFileLook look;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
            return look;
        look.Kind = Unknown;
        look.Error = win32::ErrorText(error);
        return look;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        look.Kind = Directory;
        return look;
    }
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        look.Kind = Regular;  // there, but not readable: CreateProcess will say why
        look.AnyExecuteBit = look.Executable = true;
        return look;
    }
    look.Kind = GetFileType(file) == FILE_TYPE_DISK ? Regular : Other;
    // No mode bits: whether a file runs is for CreateProcess to find out from its contents.
    look.AnyExecuteBit = look.Executable = look.Kind == Regular;
    if (look.Kind == Regular) {
        char buffer[HeadBytes];
        const std::size_t got = ReadAt(file, buffer, sizeof buffer, 0);
        look.HeadRead = true;
        look.Head.assign(buffer, got);
    }
    CloseHandle(file);
    return look;
}

// Files are not given away here: no player runs as a user of its own on Windows.
bool WriteMessageFile(const std::string& path, std::string_view data, std::int64_t /*owner*/) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, ShareAll, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = IsRegular(file) && SetEndOfFile(file) && WriteAllTo(file, data);
    CloseHandle(file);
    return ok;
}

bool TReadFile::Open(const std::string& path) {
    Close();
    // FILE_SHARE_DELETE: the referee erases the file while it is still open, as it does on Linux.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;  // a sharing violation: open for writing somewhere
    if (!IsRegular(file)) {
        CloseHandle(file);
        return false;
    }
    const std::uint64_t size = SizeOf(file);
    FFd = DescriptorOf(file, _O_RDONLY);
    if (FFd < 0) return false;
    FSize = static_cast<std::size_t>(size);
    FRemaining = FSize;
    return true;
}

std::size_t TReadFile::ReadStart(char* buffer, std::size_t size) const {
    if (FFd < 0) return 0;
    return ReadAt(HandleOf(FFd), buffer, std::min(size, FSize), 0);
}

std::size_t TReadFile::Read(char* buffer, std::size_t size) {
    if (FFd < 0) return 0;
    size = std::min(size, FRemaining);
    if (size == 0) return 0;
    const std::size_t got = ReadAt(HandleOf(FFd), buffer, size, FSize - FRemaining);
    FRemaining -= got;
    return got;
}

void TReadFile::Close() {
    if (FFd >= 0) {
        _close(FFd);
        FFd = -1;
    }
}

bool TAppendFile::Open(const std::string& path) {
    Close();
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, ShareAll, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        FError = win32::ErrorText(GetLastError());
        return false;
    }
    FFd = DescriptorOf(file, _O_WRONLY);
    if (FFd < 0) FError = "no C runtime descriptor left";
    return FFd >= 0;
}

bool TAppendFile::Append(std::string_view data) {
    if (FFd < 0) return false;
    while (!data.empty()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 30));
        if (!WriteFile(HandleOf(FFd), data.data(), chunk, &wrote, nullptr)) {
            FError = win32::ErrorText(GetLastError());
            return false;
        }
        if (wrote == 0) {
            FError = "nothing could be written";
            return false;
        }
        data.remove_prefix(wrote);
    }
    return true;
}

void TAppendFile::Close() {
    if (FFd >= 0) _close(FFd);
    FFd = -1;
}

TFileText ReadFileText(const std::string& path, std::size_t maxBytes) {
    TFileText result;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.Error = "is a folder";
        return result;
    }
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        result.Error = win32::ErrorText(GetLastError());
        return result;
    }
    const std::uint64_t size = SizeOf(file);
    if (GetFileType(file) != FILE_TYPE_DISK) {
        result.Error = "is not a regular file";
    } else if (size > maxBytes) {
        result.Error = "is " + std::to_string(size) + " bytes, more than the " + std::to_string(maxBytes) +
                       " read at most";
    } else {
        result.Text.resize(static_cast<std::size_t>(size));
        result.Text.resize(ReadAt(file, result.Text.data(), result.Text.size(), 0));
        result.Ok = true;
    }
    CloseHandle(file);
    return result;
}

bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error) {
    const std::string temporary = path + ".part";
    TAppendFile file;
    bool ok = file.Open(temporary) && file.Append(data);
    std::string why = file.Error();
    file.Close();
    if (ok && !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ok = false;
        why = win32::ErrorText(GetLastError());
    }
    if (!ok) {
        DeleteFileA(temporary.c_str());
        if (error != nullptr) *error = why;
    }
    return ok;
}
