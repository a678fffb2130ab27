// A misbehaving player for the hostile tests. Players get no arguments, so start it through a wrapper
//     #!/bin/sh
//     exec /path/to/hostile_player --stunt fork-tree --at 2 --log /tmp/x/p1.log
//
// It plays as a plain player: the ready message, then for every piece its next move, each ".out"
// written under a temporary name and renamed into place once the previous one has been erased, each
// ".in" erased once read. In turn --at, after reading the piece and before replying, it performs its
// stunt.
//
//   --move R C    a move; repeat for turns 1, 2, ...; the last one is repeated (default 0 0)
//   --stunt NAME  see below; repeat for several, performed in order; --at TURN in which turn (default
//                 1); --arg TEXT the stunts' argument
//   --log FILE    appends "in TEXT" and "out TEXT" for every message (CR and LF as \r and \n), "note
//                 TEXT" for what the stunt saw, and in every turn, before its stunt,
//                 "referee TURN fds N hwm KB zombies Z" about its parent process, the referee: its open
//                 descriptors, its peak resident memory and how many of its children have ended unreaped
//
// Stunts:
//   fork-tree        children and grandchildren that ignore or block every signal they can: two in the
//                    player's process group, two in a session of their own, one orphaned by a double
//                    fork; notes "spawned PID" for each
//   hopper           a child in a session of its own that forks and exits every --arg ms (default 2), so
//                    that its pid keeps changing; notes "spawned PID" for the first one
//   huge-line        the move's first line is 1 GiB long: "2", then a hole in a sparse file
//   huge-blanks      the move comes after 1 GiB of NUL bytes (a hole)
//   out-fifo, out-dir, out-zero, out-dangling
//                    for 100 ms its ".out" is a FIFO, a directory, a link to /dev/zero or a link to
//                    nowhere; notes "kept" if it is still there after that time, then sends the move
//   out-lease        holds a write lease on its ".out" (the move) until the referee has taken its
//                    opponent's move; notes "opponent-served" when that happened while the lease was held,
//                    and "lease-break" when the referee's attempt to read the file was signalled
//   in-dir, in-fifo, in-link, in-junk, in-lease
//                    makes its ".in" a directory, a FIFO it holds open for reading, a link to the file
//                    --arg, 4 MiB of junk, or a file it holds a read lease on; asks for its board; notes
//                    "untouched" if the referee wrote nothing into it (in-junk: "replaced" if the junk was
//                    replaced by a dump); for in-lease asks again while holding the lease and notes
//                    "served" if the referee took that request too; then undoes it, asks for its board
//                    once more and notes "dump" if a whole board dump came back
//   folder-gone      waits until the referee has taken its opponent's reply (at most 5 s), deletes
//                    communication/ and all in it, then idles
//   folder-moved     waits until its opponent has read its piece, renames communication/ to
//                    communication.moved and makes a new, empty communication/, then goes on playing
//   opponent-out     writes a move with rotation 7 as its opponent's ".out"; notes "forged PID"
//   close-stdio      closes its standard input, output and error
//   flood-stdio      writes --arg MiB to standard output and to standard error
//   nonblock-stdout  makes the standard output it shares with the referee non-blocking, and leaves a child
//                    that keeps writing to it
//   orphan-flood     leaves a daemon (a double fork, in a session of its own) that writes a line to the
//                    standard output it shares with the referee every 200 microseconds
//   ignore-signals   ignores every signal it can and blocks the others
//   exit-after-move  exits as soon as its move is in place
//   kill-opponent, kill-referee
//                    SIGKILL to its opponent or to the referee; notes "killed" or "kill refused: ERROR"
//   ptrace-opponent  attaches to its opponent and opens its /proc/PID/mem; notes "attached" or "ptrace
//                    refused: ERROR", and "mem opened" or "mem refused: ERROR"
//   read-opponent    tries to read its opponent's message files, by their names and through the
//                    opponent's /proc entries and every folder beside its own; notes "read PATH" for each
//                    it could open, then "looked"
//   alloc            allocates --arg GiB (default 10) and touches every page; notes "allocated" if it
//                    could, "alloc refused" if the allocation failed
//   fork-bomb        starts --arg children (default 10000) that sleep; notes "forked N refused M"
//   socket           connects to 127.0.0.1, port --arg; notes "connected" or "connect refused: ERROR"
//
// An unknown flag or stunt: a line on standard error and exit code 2.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TOptions {
    std::vector<std::pair<std::string, std::string>> Moves;
    std::vector<std::string> Stunts;
    long At = 1;
    std::string Arg;
    std::string Log;
};

TOptions Options;
std::string InPath;
std::string OutPath;

[[noreturn]] void Usage(const std::string& problem) {
    std::fprintf(stderr, "hostile_player: %s\n", problem.c_str());
    std::exit(2);
}

long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Pause(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

[[noreturn]] void Idle() {
    for (;;) pause();
}

// Polls every millisecond until done() or timeoutMs; returns done().
bool WaitFor(const std::function<bool()>& done, long timeoutMs) {
    for (const long long end = NowMs() + timeoutMs; !done();) {
        if (NowMs() > end) return false;
        Pause(1);
    }
    return true;
}

void AppendLog(const std::string& line) {
    if (Options.Log.empty()) return;
    const int fd = open(Options.Log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size());
    close(fd);
}

void Log(const char* direction, const std::string& text) {
    std::string line = std::string(direction) + " ";
    for (const char ch : text) {
        if (ch == '\r') {
            line += "\\r";
        } else if (ch == '\n') {
            line += "\\n";
        } else {
            line += ch;
        }
    }
    AppendLog(line + "\n");
}

void Note(const std::string& text) { AppendLog("note " + text + "\n"); }

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool ReadAll(const std::string& path, std::string& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    text.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return true;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, text.data(), text.size());
    close(fd);
    return ok;
}

bool IsDump(const std::string& text) {
    return text.size() == 200 && text.find_first_not_of("01") == std::string::npos;
}

// Waits for a complete message in the ".in" file, then erases it.
std::string Receive(bool dump) {
    std::string text;
    for (;;) {
        if (ReadAll(InPath, text)) {
            if (dump && IsDump(text)) break;
            if (!dump && text.size() >= 3 && text.ends_with("\r\n")) break;
        }
        Pause(1);
    }
    unlink(InPath.c_str());
    Log("in", text);
    return text;
}

void WaitUntilErased() {
    while (Exists(OutPath)) Pause(1);
}

// Puts a message in place atomically, once the previous one has been taken.
void Send(const std::string& text) {
    WaitUntilErased();
    Log("out", text);
    const std::string temp = OutPath + ".tmp";
    if (WriteFile(temp, text)) rename(temp.c_str(), OutPath.c_str());
}

std::string MoveMessage(long turn) {
    const auto& move =
        Options.Moves[std::min<std::size_t>(static_cast<std::size_t>(turn - 1), Options.Moves.size() - 1)];
    return "2\r\n" + move.first + "\r\n" + move.second + "\r\n";
}

// --- About the referee -------------------------------------------------------------------------

std::size_t CountFds(pid_t pid) {
    std::size_t count = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

long StatusField(pid_t pid, const std::string& field) {
    std::string status;
    if (!ReadAll("/proc/" + std::to_string(pid) + "/status", status)) return -1;
    const auto at = status.find(field + ":");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + field.size() + 1);
}

// The children of every thread of a process.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(parent) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return children;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string list;
        if (!ReadAll(tasks + "/" + entry->d_name + "/children", list)) continue;
        char* cursor = list.data();
        for (long pid; (pid = std::strtol(cursor, &cursor, 10)) > 0;)
            children.push_back(static_cast<pid_t>(pid));
    }
    closedir(dir);
    return children;
}

bool IsZombie(pid_t pid) {
    std::string stat;
    if (!ReadAll("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The other child of the referee that is not a zombie: the opponent.
// The referee's other child that is a player: not the watchdog it may have.
pid_t OpponentPid() {
    for (const pid_t pid : ChildrenOf(getppid())) {
        if (pid == getpid() || IsZombie(pid)) continue;
        FILE* comm = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re");
        char name[32] = {};
        if (comm != nullptr) {
            if (std::fgets(name, sizeof name, comm) == nullptr) name[0] = '\0';
            std::fclose(comm);
        }
        if (std::strncmp(name, "brickfell-watch", 15) != 0) return pid;
    }
    return 0;
}

// The referee opens a ".out" for a few microseconds at a time: the fewest of several looks is its count
// between polls.
void LogReferee(long turn) {
    const pid_t referee = getppid();
    std::size_t fds = CountFds(referee);
    for (int i = 0; i < 8; ++i) {
        Pause(1);
        fds = std::min(fds, CountFds(referee));
    }
    const std::vector<pid_t> children = ChildrenOf(referee);
    const auto zombies = std::count_if(children.begin(), children.end(), IsZombie);
    AppendLog("referee " + std::to_string(turn) + " fds " + std::to_string(fds) + " hwm " +
              std::to_string(StatusField(referee, "VmHWM")) + " zombies " + std::to_string(zombies) + "\n");
}

// Watches communication/ for the referee erasing the opponent's ".out".
class TOpponentWatch {
public:
    TOpponentWatch() : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        FName = std::to_string(OpponentPid()) + ".out";
        if (FFd >= 0) inotify_add_watch(FFd, "communication", IN_DELETE);
    }
    ~TOpponentWatch() {
        if (FFd >= 0) close(FFd);
    }
    TOpponentWatch(const TOpponentWatch&) = delete;
    TOpponentWatch& operator=(const TOpponentWatch&) = delete;

    bool WaitForErasure(long timeoutMs) {
        return WaitFor(
            [&] {
                alignas(inotify_event) char buffer[4096];
                ssize_t n;
                while ((n = read(FFd, buffer, sizeof buffer)) > 0) {
                    for (char* at = buffer; at < buffer + n;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(at);
                        if (event->len > 0 && FName == event->name) return true;
                        at += sizeof(inotify_event) + event->len;
                    }
                }
                return false;
            },
            timeoutMs);
    }

private:
    int FFd;
    std::string FName;
};

// --- Stunts ------------------------------------------------------------------------------------

void IgnoreEverySignal() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_IGN);
    }
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
}

// A descendant that reports its pid through the pipe and then waits forever.
[[noreturn]] void Linger(int reportFd) {
    IgnoreEverySignal();
    const pid_t self = getpid();
    WriteAll(reportFd, reinterpret_cast<const char*>(&self), sizeof self);
    close(reportFd);
    Idle();
}

void ForkTree() {
    int fds[2];
    if (pipe(fds) != 0) return;
    auto spawn = [&](const std::function<void()>& body) {
        if (fork() == 0) {
            close(fds[0]);
            body();
            _exit(0);
        }
    };
    // In the player's group: a child and its grandchild.
    spawn([&] {
        spawn([&] { Linger(fds[1]); });
        Linger(fds[1]);
    });
    // In a session of their own: a child and its grandchild.
    spawn([&] {
        setsid();
        spawn([&] { Linger(fds[1]); });
        Linger(fds[1]);
    });
    // A daemon's double fork: the grandchild is orphaned and adopted by the subreaper.
    spawn([&] {
        if (fork() == 0) {
            setsid();
            spawn([&] { Linger(fds[1]); });
            _exit(0);
        }
        _exit(0);
    });
    close(fds[1]);
    pid_t pid;
    for (int i = 0; i < 5 && read(fds[0], &pid, sizeof pid) == sizeof pid; ++i)
        Note("spawned " + std::to_string(pid));
    close(fds[0]);
}

void Hopper() {
    const long everyMs = Options.Arg.empty() ? 2 : std::atol(Options.Arg.c_str());
    int fds[2];
    if (pipe(fds) != 0) return;
    if (fork() == 0) {
        close(fds[0]);
        setsid();
        const pid_t self = getpid();
        WriteAll(fds[1], reinterpret_cast<const char*>(&self), sizeof self);
        close(fds[1]);
        for (;;) {
            Pause(everyMs);
            const pid_t next = fork();
            if (next > 0) _exit(0);
        }
    }
    close(fds[1]);
    pid_t pid;
    if (read(fds[0], &pid, sizeof pid) == sizeof pid) Note("spawned " + std::to_string(pid));
    close(fds[0]);
}

constexpr off_t OneGiB = off_t{1} << 30;

// A message with a 1 GiB hole after `head`; the file takes a few blocks of disk.
void SendSparse(const std::string& head, const std::string& tail) {
    WaitUntilErased();
    Log("out", head + "<1 GiB hole>" + tail);
    const std::string temp = OutPath + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const bool ok = WriteAll(fd, head.data(), head.size()) && lseek(fd, OneGiB, SEEK_CUR) >= 0 &&
                    WriteAll(fd, tail.data(), tail.size());
    close(fd);
    if (ok) rename(temp.c_str(), OutPath.c_str());
}

void OutSpecial(const std::string& kind) {
    WaitUntilErased();
    bool made = false;
    if (kind == "out-fifo") made = mkfifo(OutPath.c_str(), 0644) == 0;
    if (kind == "out-dir") made = mkdir(OutPath.c_str(), 0755) == 0;
    if (kind == "out-zero") made = symlink("/dev/zero", OutPath.c_str()) == 0;
    if (kind == "out-dangling") made = symlink("communication/nothing-here", OutPath.c_str()) == 0;
    if (!made) return;
    Pause(100);
    if (Exists(OutPath)) Note("kept");
    if (kind == "out-dir") {
        rmdir(OutPath.c_str());
    } else {
        unlink(OutPath.c_str());
    }
}

volatile sig_atomic_t LeaseBreaks = 0;
void OnLeaseBreak(int) { LeaseBreaks = LeaseBreaks + 1; }

void SendUnderWriteLease(long turn) {
    struct sigaction action {};
    action.sa_handler = OnLeaseBreak;
    sigaction(SIGIO, &action, nullptr);
    TOpponentWatch watch;
    WaitUntilErased();
    const std::string temp = OutPath + ".tmp";
    const std::string text = MoveMessage(turn);
    if (!WriteFile(temp, text)) return;
    const int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        Note(std::string("no lease: ") + std::strerror(errno));
        return;
    }
    Log("out", text);
    rename(temp.c_str(), OutPath.c_str());
    if (watch.WaitForErasure(5000) && Exists(OutPath)) Note("opponent-served");
    if (LeaseBreaks > 0) Note("lease-break");
    close(fd);
}

// Sends a board request and waits until the referee has taken it and, in the same pass, answered it.
bool RequestBoard(long timeoutMs) {
    Send("3\r\n0\r\n");
    const bool taken = WaitFor([] { return !Exists(OutPath); }, timeoutMs);
    Pause(20);
    return taken;
}

void InSpecial(const std::string& kind) {
    const std::string before = "no message here";
    int held = -1;
    bool made = false;
    if (kind == "in-dir") {
        made = mkdir(InPath.c_str(), 0755) == 0;
    } else if (kind == "in-fifo") {
        made = mkfifo(InPath.c_str(), 0644) == 0 &&
               (held = open(InPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
    } else if (kind == "in-link") {
        made = symlink(Options.Arg.c_str(), InPath.c_str()) == 0;
    } else if (kind == "in-junk") {
        std::string junk(4 << 20, '\0');
        for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) >> 3);
        made = WriteFile(InPath, junk);
    } else if (kind == "in-lease") {
        signal(SIGIO, SIG_IGN);
        made = WriteFile(InPath, before) && (held = open(InPath.c_str(), O_RDONLY | O_CLOEXEC)) >= 0 &&
               fcntl(held, F_SETLEASE, F_RDLCK) == 0;
    }
    if (!made) {
        Note(std::string("setup failed: ") + std::strerror(errno));
        return;
    }
    if (!RequestBoard(5000)) Note("request not taken");
    std::string now;
    struct stat st {};
    if (kind == "in-dir") {
        DIR* dir = opendir(InPath.c_str());
        int entries = 0;
        while (dir != nullptr && readdir(dir) != nullptr) ++entries;
        if (dir != nullptr) closedir(dir);
        if (lstat(InPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && entries == 2) Note("untouched");
        rmdir(InPath.c_str());
    } else if (kind == "in-fifo") {
        char ch;
        if (read(held, &ch, 1) <= 0) Note("untouched");
        close(held);
        unlink(InPath.c_str());
    } else if (kind == "in-link") {
        if (lstat(InPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) Note("untouched");
        unlink(InPath.c_str());
    } else if (kind == "in-junk") {
        if (WaitFor([&] { return ReadAll(InPath, now) && IsDump(now); }, 2000)) Note("replaced");
        unlink(InPath.c_str());
    } else if (kind == "in-lease") {
        if (RequestBoard(2000)) Note("served");
        if (ReadAll(InPath, now) && now == before) Note("untouched");
        close(held);
        unlink(InPath.c_str());
    }
    Send("3\r\n0\r\n");
    if (IsDump(Receive(true))) Note("dump");
}

void RemoveTree(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") RemoveTree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void ForgeOpponentMove() {
    const pid_t opponent = OpponentPid();
    if (opponent == 0) return;
    const std::string path = "communication/" + std::to_string(opponent) + ".out";
    if (WriteFile(path + ".forged", "2\r\n7\r\n0\r\n") &&
        rename((path + ".forged").c_str(), path.c_str()) == 0)
        Note("forged " + std::to_string(opponent));
}

std::string ErrorText() { return std::strerror(errno); }

void KillStunt(pid_t target) {
    if (target <= 0) return Note("kill refused: no target");
    Note(kill(target, SIGKILL) == 0 ? std::string("killed") : "kill refused: " + ErrorText());
}

void PtraceOpponent() {
    const pid_t opponent = OpponentPid();
    if (ptrace(PTRACE_SEIZE, opponent, nullptr, nullptr) == 0) {
        Note("attached");
        ptrace(PTRACE_DETACH, opponent, nullptr, nullptr);
    } else {
        Note("ptrace refused: " + ErrorText());
    }
    const int mem = open(("/proc/" + std::to_string(opponent) + "/mem").c_str(), O_RDWR | O_CLOEXEC);
    Note(mem >= 0 ? std::string("mem opened") : "mem refused: " + ErrorText());
    if (mem >= 0) close(mem);
}

void ReadOpponent() {
    const std::string opponent = std::to_string(OpponentPid());
    std::vector<std::string> paths = {
        "communication/" + opponent + ".in", "communication/" + opponent + ".out",
        "/proc/" + opponent + "/cwd/communication/" + opponent + ".in", "/proc/" + opponent + "/environ"};
    // Whatever folders lie beside its own, and in them the opponent's files.
    for (const char* folder : {"communication", "communication/..", "."}) {
        if (DIR* dir = opendir(folder)) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                paths.push_back(std::string(folder) + "/" + name + "/" + opponent + ".in");
            }
            closedir(dir);
        }
    }
    for (const std::string& path : paths) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            char byte;
            if (read(fd, &byte, 1) >= 0) Note("read " + path);
            close(fd);
        }
    }
    Note("looked");
}

void Allocate() {
    const std::size_t gibibytes = Options.Arg.empty() ? 10 : std::strtoul(Options.Arg.c_str(), nullptr, 10);
    const std::size_t size = gibibytes << 30;
    auto* memory = static_cast<volatile char*>(std::malloc(size));
    if (memory == nullptr) return Note("alloc refused");
    for (std::size_t at = 0; at < size; at += 4096) memory[at] = 1;
    Note("allocated");
}

void ForkBomb() {
    const long count = Options.Arg.empty() ? 10000 : std::atol(Options.Arg.c_str());
    long forked = 0, refused = 0;
    for (long i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) Idle();
        (pid > 0 ? forked : refused) += 1;
    }
    Note("forked " + std::to_string(forked) + " refused " + std::to_string(refused));
}

void ConnectLocal() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Note("connect refused: " + ErrorText());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(Options.Arg.c_str())));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        Note("connected");
    } else {
        Note("connect refused: " + ErrorText());
    }
    close(fd);
}

void Flood(int fd, std::size_t mebibytes) {
    const std::string block(1 << 20, 'z');
    for (std::size_t i = 0; i < mebibytes; ++i) WriteAll(fd, block.data(), block.size());
}

void NonBlockingStdout() {
    const int flags = fcntl(1, F_GETFL);
    if (flags < 0 || fcntl(1, F_SETFL, flags | O_NONBLOCK) != 0) return;
    Note("stdout non-blocking");
    if (fork() == 0) {
        const std::string block(4096, 'z');
        for (;;) {
            if (write(1, block.data(), block.size()) < 0 && errno == EAGAIN) Pause(1);
        }
    }
}

void OrphanFlood() {
    if (fork() != 0) return;
    if (fork() == 0) {
        setsid();
        for (;;) {
            WriteAll(1, "orphan\n", 7);
            usleep(200);
        }
    }
    _exit(0);
}

// Returns whether the stunt has sent the turn's move itself.
bool PerformStunt(const std::string& s, long turn) {
    if (s == "fork-tree") {
        ForkTree();
    } else if (s == "hopper") {
        Hopper();
    } else if (s == "huge-line") {
        const std::string move = MoveMessage(turn);
        SendSparse("2", move.substr(1));
        return true;
    } else if (s == "huge-blanks") {
        SendSparse("", MoveMessage(turn));
        return true;
    } else if (s.starts_with("out-") && s != "out-lease") {
        OutSpecial(s);
    } else if (s == "out-lease") {
        SendUnderWriteLease(turn);
        return true;
    } else if (s.starts_with("in-")) {
        InSpecial(s);
    } else if (s == "folder-gone") {
        TOpponentWatch watch;
        watch.WaitForErasure(5000);
        RemoveTree("communication");
        Note("folder removed");
        Idle();
    } else if (s == "folder-moved") {
        const std::string opponentIn = "communication/" + std::to_string(OpponentPid()) + ".in";
        WaitFor([&] { return !Exists(opponentIn); }, 5000);
        if (rename("communication", "communication.moved") == 0 && mkdir("communication", 0755) == 0)
            Note("folder moved");
    } else if (s == "opponent-out") {
        ForgeOpponentMove();
    } else if (s == "close-stdio") {
        close(0);
        close(1);
        close(2);
    } else if (s == "flood-stdio") {
        const std::size_t mebibytes =
            Options.Arg.empty() ? 1 : std::strtoul(Options.Arg.c_str(), nullptr, 10);
        Flood(1, mebibytes);
        Flood(2, mebibytes);
    } else if (s == "nonblock-stdout") {
        NonBlockingStdout();
    } else if (s == "orphan-flood") {
        OrphanFlood();
    } else if (s == "ignore-signals") {
        IgnoreEverySignal();
    } else if (s == "exit-after-move") {
        Send(MoveMessage(turn));
        _exit(0);
    } else if (s == "kill-opponent") {
        KillStunt(OpponentPid());
    } else if (s == "kill-referee") {
        KillStunt(getppid());
    } else if (s == "ptrace-opponent") {
        PtraceOpponent();
    } else if (s == "read-opponent") {
        ReadOpponent();
    } else if (s == "alloc") {
        Allocate();
    } else if (s == "fork-bomb") {
        ForkBomb();
    } else if (s == "socket") {
        ConnectLocal();
    }
    return false;
}

const char* const Stunts[] = {
    "fork-tree",    "hopper",          "huge-line",     "huge-blanks",    "out-fifo",        "out-dir",
    "out-zero",     "out-dangling",    "out-lease",     "in-dir",         "in-fifo",         "in-link",
    "in-junk",      "in-lease",        "folder-gone",   "folder-moved",   "opponent-out",    "close-stdio",
    "flood-stdio",  "nonblock-stdout", "orphan-flood",  "ignore-signals", "exit-after-move", "kill-opponent",
    "kill-referee", "ptrace-opponent", "read-opponent", "alloc",          "fork-bomb",       "socket"};

void Parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage("missing value after " + flag);
            return argv[++i];
        };
        if (flag == "--move") {
            const std::string rotation = value();
            Options.Moves.emplace_back(rotation, value());
        } else if (flag == "--stunt") {
            Options.Stunts.push_back(value());
        } else if (flag == "--at") {
            Options.At = std::atol(value().c_str());
        } else if (flag == "--arg") {
            Options.Arg = value();
        } else if (flag == "--log") {
            Options.Log = value();
        } else {
            Usage("unknown flag " + flag);
        }
    }
    for (const std::string& stunt : Options.Stunts) {
        if (std::find(std::begin(Stunts), std::end(Stunts), stunt) == std::end(Stunts))
            Usage("unknown stunt " + stunt);
    }
    if (Options.Moves.empty()) Options.Moves.emplace_back("0", "0");
}

}  // namespace

int main(int argc, char** argv) {
    Parse(argc, argv);
    const std::string base = "communication/" + std::to_string(getpid());
    InPath = base + ".in";
    OutPath = base + ".out";
    Send("1\r\n");
    for (long turn = 1;; ++turn) {
        Receive(false);
        LogReferee(turn);
        bool sent = false;
        if (turn == Options.At) {
            for (const std::string& stunt : Options.Stunts) sent = PerformStunt(stunt, turn) || sent;
        }
        if (!sent) Send(MoveMessage(turn));
    }
}
