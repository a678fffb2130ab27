/*
 * Makes pipes and output files as C runtime descriptors and moves bytes through them. A reader
 * first blocks in WaitReadable until some descriptor has data or has ended, then takes what is
 * there with ReadAvailable. Both judge a descriptor by the same peek, so one reported ready does
 * not read as empty unless another reader drained it in between.
 */
#include "platform/pipes.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>

#include "platform/clock.h"
#include "platform/win32/win32.h"

// A descriptor is a C runtime descriptor over a Win32 handle that no child inherits: CreateProcess hands
// a player only the handles it names.

namespace {
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

int DescriptorOf(HANDLE handle, int flags) {
    // On success the descriptor owns the handle and _close closes both; only on failure must the
    // handle be closed here.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) CloseHandle(handle);
    return fd;
}

enum class TPeek { Data, Empty, Ended };
TPeek Peek(int fd) {
    const HANDLE handle = HandleOf(fd);
    if (GetFileType(handle) != FILE_TYPE_PIPE) return TPeek::Data;  // a file reads at once
    DWORD available = 0;
    // Bytes left by a writer that has closed still count as data; the peek fails once they are
    // drained.
    if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) return TPeek::Ended;
    return available > 0 ? TPeek::Data : TPeek::Empty;
}
}  // namespace

void TDescriptor::Close() {
    if (FFd >= 0) _close(FFd);
    // A second Close must do nothing: the runtime may have given the same number to another file.
    FFd = -1;
}

std::optional<TPipe> MakePipe(std::string* error) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0)) {
        *error = win32::ErrorText(GetLastError());
        return std::nullopt;
    }
    const int readFd = DescriptorOf(read, _O_RDONLY);
    const int writeFd = DescriptorOf(write, _O_WRONLY);
    TPipe pipe{TDescriptor(readFd), TDescriptor(writeFd)};
    if (readFd < 0 || writeFd < 0) {
        *error = "no C runtime descriptor left";
        return std::nullopt;
    }
    return pipe;
}

TDescriptor CreateOutputFile(const std::string& path, std::string* error) {
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = win32::ErrorText(GetLastError());
        return TDescriptor();
    }
    TDescriptor fd(DescriptorOf(file, _O_WRONLY));
    if (!fd.IsOpen()) *error = "no C runtime descriptor left";
    return fd;
}

// Anonymous pipes cannot be waited on: their ends are looked at with PeekNamedPipe, at most 10 ms apart.
std::vector<bool> WaitReadable(const std::vector<int>& fds) {
    std::vector<bool> ready(fds.size(), false);
    // The pauses run 1, 2, 4, 8, 10, 10 ms: quick for a prompt answer, cheap for a long wait.
    for (int pause = 1;; pause = std::min(pause * 2, 10)) {
        bool any = false;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // An ended pipe counts as ready, or its reader would never learn of the end.
            ready[i] = Peek(fds[i]) != TPeek::Empty;
            any = any || ready[i];
        }
        if (any || fds.empty()) return ready;
        Sleep(pause);
    }
}

// Gives -1 for nothing yet, 0 for the end or a failed read, else the byte count; size must be
// above 0, or data would look like the end.
long ReadAvailable(const TDescriptor& fd, char* buffer, std::size_t size) {
    switch (Peek(fd.Get())) {
        case TPeek::Empty:
            return -1;
        case TPeek::Ended:
            return 0;
        case TPeek::Data:
            break;
    }
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
    if (!ReadFile(HandleOf(fd.Get()), buffer, want, &got, nullptr)) return 0;
    return static_cast<long>(got);
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // _write returns an int, so a chunk stops at 1 << 30; 3 GiB takes at least three rounds.
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1 << 30));
        const int n = _write(fd, data.data(), chunk);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool WriteStandardError(std::string_view text) { return WriteAll(2, text); }
