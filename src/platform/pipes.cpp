/*
 * Wraps the Linux descriptor calls behind bot output: a pipe is made, poll tells which read ends
 * have something, and non-blocking reads drain them. Setup failures come back as errno text, while
 * reads and writes report only through their return value. Interrupted calls are retried.
 */
#include "platform/pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void TDescriptor::Close() {
    if (FFd >= 0) close(FFd);
    // Makes a second Close, or the destructor after an explicit one, do nothing.
    FFd = -1;
}

std::optional<TPipe> MakePipe(std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        return std::nullopt;
    }
    TPipe pipe{TDescriptor(fds[0]), TDescriptor(fds[1])};
    // pipe2's O_NONBLOCK would apply to the bot's end as well.
    const int flags = fcntl(fds[0], F_GETFL);
    // From here on `pipe` owns both ends, so the early return closes them.
    if (flags < 0 || fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) != 0) {
        *error = std::strerror(errno);
        return std::nullopt;
    }
    return pipe;
}

TDescriptor CreateOutputFile(const std::string& path, std::string* error) {
    TDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd.IsOpen()) *error = std::strerror(errno);
    return fd;
}

std::vector<bool> WaitReadable(const std::vector<int>& fds) {
    std::vector<pollfd> polled;
    for (const int fd : fds) polled.push_back({fd, POLLIN, 0});
    // An empty list would wait forever: there is no timeout and EINTR is retried.
    while (poll(polled.data(), polled.size(), -1) < 0 && errno == EINTR) {
    }
    std::vector<bool> ready;
    // POLLHUP and POLLERR count too, though not requested.
    for (const pollfd& p : polled) ready.push_back(p.revents != 0);
    return ready;
}

long ReadAvailable(const TDescriptor& fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = read(fd.Get(), buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        if (errno != EINTR) return 0;
    }
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n > 0) {
            // After a short write only the tail remains: 4 of 10 bytes taken leaves 6.
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{fd, POLLOUT, 0};
            // The result can be ignored, as the next write reports any real error.
            poll(&out, 1, -1);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool WriteStandardError(std::string_view text) { return WriteAll(STDERR_FILENO, text); }
