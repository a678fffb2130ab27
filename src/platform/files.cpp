/*
 * Files and folders are handled here through direct POSIX calls, with failure reported by return
 * values or error text rather than exceptions. Reading and writing of message files check the
 * opened descriptor with fstat instead of the path, so the file that was checked is the one used.
 * Transfer loops carry on after short reads and writes and retry after EINTR. TReadFile and
 * TAppendFile each own one descriptor, with -1 meaning closed, and must be opened successfully
 * before they transfer anything. The atomic writer is built on TAppendFile and a rename.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

void DeleteFilesIn(const std::string& folder) {
    // The descriptor pins the folder: the checks and deletions below are relative to it, so they
    // stay in this folder even if its path is renamed meanwhile.
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        // fdopendir takes over the descriptor only when it succeeds, so it is closed by hand here,
        // while closedir below closes it on the normal path.
        close(dirFd);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Without following links, a link to a directory does not count as a directory and is
        // deleted like a file. An entry that cannot be examined is skipped.
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        unlinkat(dirFd, entry->d_name, 0);
    }
    closedir(dir);
}

bool DeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

TFileLook LookAtFile(const std::string& path) {
    using enum TFileLook::TKind;
    TFileLook look;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // Kind is still Missing here. ENOTDIR means a parent is not a directory, as for "a/b" when
        // "a" is a plain file; a dangling link gives ENOENT.
        if (errno == ENOENT || errno == ENOTDIR) return look;
        look.Kind = Unknown;
        look.Error = std::strerror(errno);
        return look;
    }
    look.Kind = S_ISDIR(st.st_mode) ? Directory : S_ISREG(st.st_mode) ? Regular : Other;
    if (look.Kind != Regular) return look;
    look.AnyExecuteBit = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    // The effective ids decide, as for exec; the kernel also refuses X_OK on a noexec mount here.
    look.Executable = faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
    // Non-blocking: the file may have been replaced by a FIFO since the stat.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return look;
    char buffer[HeadBytes];
    std::size_t got = 0;
    // A read may return less than asked, so this goes on until the buffer is full or the file
    // ends: a 100-byte file gives 100, then 0, and Head gets 100 bytes.
    while (got < sizeof buffer) {
        const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    look.HeadRead = true;
    look.Head.assign(buffer, got);
    return look;
}

bool WriteMessageFile(const std::string& path, std::string_view data, std::int64_t owner) {
    // O_TRUNC is left out on purpose: the content must survive until the checks below have
    // accepted the file. With O_NONBLOCK, a FIFO that has no reader fails to open instead of
    // waiting.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // In a folder its player owns, the name may be a hard link the player made to a file of someone else's
    // (where the kernel allows such links): neither truncated nor given away then.
    if (ok && owner >= 0)
        ok = st.st_nlink == 1 && (st.st_uid == static_cast<uid_t>(owner) || st.st_uid == geteuid());
    ok = ok && ftruncate(fd, 0) == 0;
    // Before the data is in: nobody else ever reads it.
    if (ok && owner >= 0)
        ok = fchmod(fd, 0600) == 0 && fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(-1)) == 0;
    std::size_t done = 0;
    while (ok && done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            ok = false;
        }
    }
    close(fd);
    return ok;
}

bool TReadFile::Open(const std::string& path) {
    // A writer arriving while we hold the lease sends us SIGIO, whose default action kills.
    static std::once_flag ignoreLeaseBreaks;
    std::call_once(ignoreLeaseBreaks, [] { signal(SIGIO, SIG_IGN); });
    // Reopening first gives up the previous descriptor, and the lease with it.
    Close();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // Only EAGAIN refuses the file; after other lease errors it is read without a lease.
    if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN) {
        close(fd);  // open for writing somewhere: not a message yet
        return false;
    }
    // Taken after the lease, which freezes the size while it is held.
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    // Members are set only once every check has passed, so after a failed Open FFd is -1 and the
    // size and owner are not those of the new path.
    FFd = fd;
    FOwner = st.st_uid;
    FSize = static_cast<std::size_t>(st.st_size);
    FRemaining = FSize;
    return true;
}

std::size_t TReadFile::ReadStart(char* buffer, std::size_t size) const {
    if (FFd < 0) return 0;
    // Bounded by the whole size, not by FRemaining: pread ignores and keeps the file position, so
    // this gives the same start before, between or after calls to Read.
    size = std::min(size, FSize);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(FFd, buffer + done, size - done, static_cast<off_t>(done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return done;
}

std::size_t TReadFile::Read(char* buffer, std::size_t size) {
    if (FFd < 0) return 0;
    // FRemaining enforces the size seen at opening: with 1000 bytes and a 600-byte buffer, full
    // reads return 600, then 400, then 0, even if the file has grown.
    size = std::min(size, FRemaining);
    if (size == 0) return 0;
    for (;;) {
        const ssize_t n = read(FFd, buffer, size);
        if (n >= 0) {
            FRemaining -= static_cast<std::size_t>(n);
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) return 0;
    }
}

void TReadFile::Close() {
    if (FFd >= 0) {
        close(FFd);
        FFd = -1;
    }
}

bool TAppendFile::Open(const std::string& path) {
    Close();
    FFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // FError is not cleared on success, so it tells something only after a failure.
    if (FFd < 0) FError = std::strerror(errno);
    return FFd >= 0;
}

bool TAppendFile::Append(std::string_view data) {
    if (FFd < 0) return false;
    std::size_t done = 0;
    // After a short write the rest follows: if 4 of 10 bytes are taken, the next call starts at
    // offset 4 with 6 left.
    while (done < data.size()) {
        const ssize_t n = write(FFd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            // A write that takes nothing would be tried forever.
            FError = n == 0 ? "nothing could be written" : std::strerror(errno);
            return false;
        }
    }
    return true;
}

void TAppendFile::Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
}

TFileText ReadFileText(const std::string& path, std::size_t maxBytes) {
    TFileText result;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        result.Error = std::strerror(errno);
        return result;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        result.Error = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        result.Error = "is a folder";
    } else if (!S_ISREG(st.st_mode)) {
        result.Error = "is not a regular file";
    } else if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        result.Error = "is " + std::to_string(st.st_size) + " bytes, more than the " +
                       std::to_string(maxBytes) + " read at most";
    } else {
        // Allocated only after the size check, so maxBytes also bounds the memory. Bytes appended
        // after the fstat are not read.
        result.Text.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        // Set before the loop so that an empty file, which never enters it, succeeds with empty
        // text.
        result.Ok = true;
        while (done < result.Text.size()) {
            const ssize_t n = read(fd, result.Text.data() + done, result.Text.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                result.Ok = false;
                result.Error = std::strerror(errno);
                break;
            }
        }
        // Drops the zero-filled tail when the file shrank or a read failed partway.
        result.Text.resize(done);
    }
    close(fd);
    return result;
}

bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error) {
    // Being in the same folder keeps the temporary on the same file system in the ordinary case,
    // which rename needs to replace the target in one step.
    const std::string temporary = path + ".part";
    TAppendFile file;
    bool ok = file.Open(temporary) && file.Append(data);
    // Copied before the cleanup, and replaced by the rename's own error if that is what fails.
    std::string why = file.Error();
    file.Close();
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        why = std::strerror(errno);
    }
    if (!ok) {
        // Until the rename succeeds the target keeps its old content, so failure only has the
        // temporary to remove.
        unlink(temporary.c_str());
        if (error != nullptr) *error = why;
    }
    return ok;
}
