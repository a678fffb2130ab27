/*
 * Carries a bot's messages to and from the referee through files, with one set of system calls for
 * Windows and one for Linux and the shared protocol after both. RunBot drives it: it sends the
 * ready message, then for each piece asks for the boards wanted, calls the strategy, plays the
 * move on its model and sends it. Send waits until the previous message is gone, and WaitIn takes
 * an ".in" only if its stamp or text differs from the last one taken. Both sleep through Nap,
 * whose false result travels up and ends the loop.
 */
#include "kit/brickfell_bot.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstdlib>
#include <utility>

namespace {
// One look at the ".in" file: its text and the stamp it had before and after the read, so that a write
// in between is never mistaken for a settled file.
struct TSnapshot {
    // Stays false for a file that is missing, unreadable or not a regular one, which WaitIn treats
    // as no message yet.
    bool Settled = false;
    TMessageFiles::TStamp Stamp;
    std::string Text;
};

#ifdef _WIN32
std::wstring Wide(const std::string& path) {
    // The first call only measures. The length is given explicitly, so no terminator is counted or
    // written; the wstring supplies its own.
    const int size = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), size);
    return wide;
}

// File times and the clock, in ns since 1601: the unit of the stamps' times.
long long Nanoseconds(const LARGE_INTEGER& time) { return time.QuadPart * 100; }

long long CoarseNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return ((static_cast<long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime) * 100;
}

void SleepMillisecond() { Sleep(1); }

// Two queries are needed: the first gives the file's identity and size, but only FILE_BASIC_INFO
// has the change time.
bool StampOf(HANDLE file, TMessageFiles::TStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    if (!GetFileInformationByHandle(file, &info) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times))
        return false;
    stamp = {info.dwVolumeSerialNumber,
             (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
             (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
             Nanoseconds(times.LastWriteTime), Nanoseconds(times.ChangeTime)};
    return true;
}

TSnapshot Look(const std::string& path) {
    TSnapshot snapshot;
    // Shared for everything, so that the referee's next write of the ".in" is never held up by this read.
    const HANDLE file =
        CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return snapshot;
    TMessageFiles::TStamp before, after;
    if (GetFileType(file) == FILE_TYPE_DISK && StampOf(file, before)) {
        char buffer[512];
        DWORD n = 0;
        bool ok;
        // A read that still brings bytes once 4096 are held ends the loop with n above 0, so an
        // overlong file is left unsettled.
        while ((ok = ReadFile(file, buffer, sizeof buffer, &n, nullptr) != 0) && n > 0 &&
               snapshot.Text.size() < 4096)
            snapshot.Text.append(buffer, n);
        snapshot.Stamp = before;
        snapshot.Settled = ok && n == 0 && StampOf(file, after) && after == before;
    }
    CloseHandle(file);
    return snapshot;
}

bool Exists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WriteAll(HANDLE file, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        if (!WriteFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr))
            return false;
        done += n;
    }
    return true;
}

bool WriteFileAs(const std::string& temp, const std::string& text) {
    // Share mode 0 keeps others from opening the temporary file while it is written, and
    // CREATE_ALWAYS empties one left behind earlier.
    const HANDLE file = CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool written = WriteAll(file, text);
    // CloseHandle stands first so that it runs even after a failed write; a failed close counts as
    // failure too.
    return CloseHandle(file) != 0 && written;
}

// Searches a snapshot of the running processes for this one's entry. Returns 0 when that fails,
// which OpenParent takes as no parent.
DWORD ParentProcessId() {
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

long long CreationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
    return (static_cast<long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The parent process, to wait on; null when it has ended. Windows keeps a parent's id after it ends and
// may give it to a newer process: one started after this one is not the parent.
HANDLE OpenParent(DWORD pid) {
    if (pid == 0) return nullptr;
    const HANDLE parent = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (parent == nullptr) return nullptr;
    const long long born = CreationTime(parent);
    // An ended process can still be opened while someone holds a handle to it, hence the wait of
    // zero length: WAIT_TIMEOUT means it is still running. A creation time of -1 means the query
    // failed.
    if (born < 0 || born > CreationTime(GetCurrentProcess()) ||
        WaitForSingleObject(parent, 0) != WAIT_TIMEOUT) {
        CloseHandle(parent);
        return nullptr;
    }
    return parent;
}

int OwnPid() { return static_cast<int>(GetCurrentProcessId()); }
#else
long long Nanoseconds(const timespec& ts) { return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec; }

// The coarse clock moves once a kernel tick, as file stamps on many Linux file systems do. A finer
// clock could already be past the last stamp while a new write would still be given that same
// stamp, which would defeat the wait in Send.
long long CoarseNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return Nanoseconds(now);
}

void SleepMillisecond() {
    const timespec millisecond{0, 1'000'000};
    nanosleep(&millisecond, nullptr);
}

TMessageFiles::TStamp StampOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so done advances by what went through. A call
        // interrupted by a signal is simply repeated.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

TSnapshot Look(const std::string& path) {
    TSnapshot snapshot;
    // O_NONBLOCK keeps the open from hanging if the path names a pipe; the S_ISREG test then turns
    // it down.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return snapshot;
    struct stat before {};
    struct stat after {};
    if (fstat(fd, &before) == 0 && S_ISREG(before.st_mode)) {
        char buffer[512];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0 && snapshot.Text.size() < 4096)
            snapshot.Text.append(buffer, static_cast<std::size_t>(n));
        snapshot.Stamp = StampOf(before);
        // A read error leaves n at -1 and an overlong file leaves it above 0, so neither is
        // settled. The second fstat comes after the read has met the end, to catch a write during
        // it.
        snapshot.Settled = n == 0 && fstat(fd, &after) == 0 && StampOf(after) == snapshot.Stamp;
    }
    close(fd);
    return snapshot;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool WriteFileAs(const std::string& temp, const std::string& text) {
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, text);
    // Closed before the results are combined, so a failed write does not leave the descriptor
    // open.
    const bool closed = close(fd) == 0;
    return written && closed;
}

int OwnPid() { return static_cast<int>(getpid()); }
#endif

// WaitIn takes a plain function pointer, hence these wrappers. A half-written message does not
// parse, so WaitIn goes on looking.
bool IsPiece(const std::string& text) { return ParsePiece(text).has_value(); }
bool IsBoard(const std::string& text) { return ParseBoard(text).has_value(); }

std::string VerifyLine(const TBotOptions& options, int turn, const TBoard& predicted, const TBoard& actual) {
    const int garbage = GarbageBetween(predicted, actual);
    std::string line = options.Name + " " + std::to_string(OwnPid()) + " " + std::to_string(turn) + " " +
                       std::to_string(OwnCpuMicroseconds());
    if (garbage >= 0) return line + " ok " + std::to_string(garbage) + "\n";
    return line + " MISMATCH " + BoardDump(predicted) + " " + BoardDump(actual) + "\n";
}
}  // namespace

#ifdef _WIN32
TMessageFiles::TMessageFiles(std::string folder, pid_t pid, pid_t parent)
    : FFolder(std::move(folder)),
      FInPath(FFolder + "/" + std::to_string(pid) + ".in"),
      FOutPath(FFolder + "/" + std::to_string(pid) + ".out"),
      FTempPath(FFolder + "/" + std::to_string(pid) + ".out-writing"),
      FParent(parent),
      FReferee(OpenParent(static_cast<DWORD>(parent))) {
    // Any change in the folder wakes the waits (the opponent's files too): there is no notification for
    // one file, and a look costs less than the wakeup itself.
    const HANDLE change = FindFirstChangeNotificationW(
        Wide(FFolder).c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (change != INVALID_HANDLE_VALUE) {
        // The folder's notification covers the ".in" even before it exists, so WatchIn has nothing
        // left to do here.
        FChange = change;
        FInWatched = true;
    }
}

TMessageFiles::~TMessageFiles() {
    if (FChange != nullptr) FindCloseChangeNotification(FChange);
    if (FReferee != nullptr) CloseHandle(FReferee);
}

TMessageFiles TMessageFiles::Own() {
    return TMessageFiles("communication", static_cast<pid_t>(GetCurrentProcessId()),
                         static_cast<pid_t>(ParentProcessId()));
}

// A process handle is signalled once its process ends, so a timeout means the referee runs. If it
// was already gone at the start, this is false from the first call.
bool TMessageFiles::RefereeAlive() const {
    return FReferee != nullptr && WaitForSingleObject(FReferee, 0) == WAIT_TIMEOUT;
}

bool TMessageFiles::WatchIn() { return FInWatched; }

bool TMessageFiles::Nap() {
    if (FChange != nullptr) {
        const HANDLE handles[] = {FChange, FReferee};
        // The referee's handle is waited on too, so its end cuts the nap short. Without one the
        // count is 1, as a null handle would make the call fail.
        const DWORD woken = WaitForMultipleObjects(FReferee != nullptr ? 2 : 1, handles, FALSE, 100);
        // A change made before the notification is armed again is kept and signalled at once: none is lost.
        if (woken == WAIT_OBJECT_0) FindNextChangeNotification(FChange);
    } else {
        SleepMillisecond();
    }
    return RefereeAlive();
}

// A name the referee has just erased can stay taken while it still holds the file open ("delete
// pending": access denied): try again until it is free.
bool TMessageFiles::RenameIntoPlace() {
    const std::wstring temp = Wide(FTempPath), out = Wide(FOutPath);
    while (!MoveFileExW(temp.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD error = GetLastError();
        // Only these two errors can pass with time. Any other, or a lost referee, removes the
        // temporary file and gives up.
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || !Nap()) {
            DeleteFileW(temp.c_str());
            return false;
        }
    }
    return true;
}

long long OwnCpuMicroseconds() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    // A tick is 100 ns, so ten make a microsecond.
    return (ticks(kernel) + ticks(user)) / 10;
}

namespace {
// Appends are whole lines from several bots at once. FILE_APPEND_DATA alone should make each write one
// append, but Wine seeks and writes in two steps, so two bots could write at the same end and one line
// would cover the other: a lock around the seek and the write keeps every line.
class TVerifyLog {
public:
    // A null path or a failed open both leave the handle invalid; Open then says false and RunBot
    // appends nothing.
    explicit TVerifyLog(const char* path)
        : FFile(path == nullptr ? INVALID_HANDLE_VALUE
                                : CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~TVerifyLog() {
        if (FFile != INVALID_HANDLE_VALUE) CloseHandle(FFile);
    }
    TVerifyLog(const TVerifyLog&) = delete;
    TVerifyLog& operator=(const TVerifyLog&) = delete;
    bool Open() const { return FFile != INVALID_HANDLE_VALUE; }
    void Append(const std::string& line) const {
        OVERLAPPED whole{};
        // The locked range starts at offset 0 and spans everything, so bots with different ideas
        // of the file's end still exclude each other. If the lock fails, the line is dropped.
        if (!LockFileEx(FFile, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return;
        // The seek belongs inside the lock, since another bot may have moved the end just before.
        if (SetFilePointerEx(FFile, LARGE_INTEGER{}, nullptr, FILE_END)) WriteAll(FFile, line);
        UnlockFileEx(FFile, 0, MAXDWORD, MAXDWORD, &whole);
    }

private:
    HANDLE FFile;
};
}  // namespace
#else
TMessageFiles::TMessageFiles(std::string folder, pid_t pid, pid_t parent)
    : FFolder(std::move(folder)),
      FInPath(FFolder + "/" + std::to_string(pid) + ".in"),
      FOutPath(FFolder + "/" + std::to_string(pid) + ".out"),
      FTempPath(FFolder + "/" + std::to_string(pid) + ".out-writing"),
      FParent(parent),
      FNotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Until the ".in" exists, watch the folder for it to appear.
    if (FNotify >= 0 && !WatchIn())
        FFolderWatch = inotify_add_watch(FNotify, FFolder.c_str(), IN_CREATE | IN_CLOSE_WRITE);
}

// Closing the inotify descriptor also drops its watches.
TMessageFiles::~TMessageFiles() {
    if (FNotify >= 0) close(FNotify);
}

TMessageFiles TMessageFiles::Own() { return TMessageFiles("communication", getpid(), getppid()); }

// When the referee ends, the system gives this process another parent, so getppid no longer
// returns the pid noted at the start.
bool TMessageFiles::RefereeAlive() const { return getppid() == FParent; }

bool TMessageFiles::WatchIn() {
    // This fails while the ".in" does not exist. The folder's watch is removed only after the new
    // one is in place, so no moment goes unwatched.
    if (inotify_add_watch(FNotify, FInPath.c_str(), IN_CLOSE_WRITE) < 0) return false;
    FInWatched = true;
    if (FFolderWatch >= 0) inotify_rm_watch(FNotify, FFolderWatch);
    FFolderWatch = -1;
    return true;
}

bool TMessageFiles::Nap() {
    if (FNotify >= 0) {
        pollfd watch{FNotify, POLLIN, 0};
        if (poll(&watch, 1, 100) > 0) {
            alignas(inotify_event) char events[4096];
            // The events are thrown away, as WaitIn looks at the file itself, but they must be
            // drained or the next poll would return at once. The loop ends because the descriptor
            // is non-blocking: an empty queue gives -1.
            while (read(FNotify, events, sizeof events) > 0) {
            }
        }
        // Tried after each nap until the file is there; from then on only writes to it wake the
        // bot, not the opponent's traffic.
        if (!FInWatched) WatchIn();
    } else {
        SleepMillisecond();
    }
    return RefereeAlive();
}

// Within one file system rename swaps the name in a single step, which is why the temporary file
// lives in the same folder.
bool TMessageFiles::RenameIntoPlace() { return rename(FTempPath.c_str(), FOutPath.c_str()) == 0; }

long long OwnCpuMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return Nanoseconds(ts) / 1000;
}

namespace {
class TVerifyLog {
public:
    explicit TVerifyLog(const char* path)
        : FFd(path != nullptr ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1) {}
    ~TVerifyLog() {
        if (FFd >= 0) close(FFd);
    }
    TVerifyLog(const TVerifyLog&) = delete;
    TVerifyLog& operator=(const TVerifyLog&) = delete;
    bool Open() const { return FFd >= 0; }
    // O_APPEND puts each write at the file's current end, so there is no separate seek to guard
    // with a lock.
    void Append(const std::string& line) const { WriteAll(FFd, line); }

private:
    int FFd;
};
}  // namespace
#endif

bool TMessageFiles::Send(const std::string& text, bool repeatable) {
    // An ".out" still in place has not been dealt with yet, and the rename would replace it.
    while (Exists(FOutPath)) {
        if (!Nap()) return false;
    }
    // The referee writes its answer after reading this message: once the clock has passed the last
    // stamp, that write gets a newer one, even where stamps only move once a clock tick.
    while (repeatable) {
        const long long now = CoarseNow();
        // Equality is not enough: with a last stamp of 500 and a clock still at 500, the answer
        // could be stamped 500 as well and look like the old message.
        if (now > FLastStamp.Modified && now > FLastStamp.Changed) break;
        SleepMillisecond();
    }
    // The rename runs only after the whole text was written and the file closed.
    return WriteFileAs(FTempPath, text) && RenameIntoPlace();
}

// Nothing has been received yet, so there is no stamp to outwait.
bool TMessageFiles::SendReady() { return Send("1\n", false); }

// The answer to a move is a piece. If the last message was also a piece, the two texts may be
// equal and the clock wait is needed; after a dump they differ in length, 3 characters against
// 200, and it is skipped.
bool TMessageFiles::SendMove(TMove move) {
    return Send("2\n" + std::to_string(move.Rotations) + "\n" + std::to_string(move.Column) + "\n",
                FLastWasPiece);
}

std::optional<std::string> TMessageFiles::WaitIn(bool (*complete)(const std::string&)) {
    // A watched ".in" that is written from now on wakes the first nap at once: no need to look first.
    if (FInWatched && !Nap()) return std::nullopt;
    for (;;) {
        TSnapshot snapshot = Look(FInPath);
        // Either difference marks a new message. At the start FLastStamp has size -1, which no
        // file has, so the first message counts as new.
        if (snapshot.Settled && (snapshot.Stamp != FLastStamp || snapshot.Text != FLastText) &&
            complete(snapshot.Text)) {
            // Remembered only on acceptance: a message caught incomplete is looked at again after
            // the next nap.
            FLastStamp = snapshot.Stamp;
            FLastText = std::move(snapshot.Text);
            return FLastText;
        }
        if (!Nap()) return std::nullopt;
    }
}

std::optional<int> TMessageFiles::WaitPiece() {
    const auto text = WaitIn(IsPiece);
    if (!text) return std::nullopt;
    FLastWasPiece = true;
    return ParsePiece(*text);
}

std::optional<TBoard> TMessageFiles::RequestBoard(TWhichBoard which) {
    // A dump after a dump may be identical, as when the opponent's board is asked for right after
    // the own one. Size -1 means nothing has been taken yet.
    const bool repeatable = !FLastWasPiece && FLastStamp.Size >= 0;
    if (!Send("3\n" + std::to_string(static_cast<int>(which)) + "\n", repeatable)) return std::nullopt;
    const auto text = WaitIn(IsBoard);
    if (!text) return std::nullopt;
    FLastWasPiece = false;
    return ParseBoard(*text);
}

std::optional<int> ParsePiece(const std::string& text) {
    // The exact length rejects a message cut short: "3\r" is refused, "3\r\n" gives 3.
    if (text.size() != 3 || text[1] != '\r' || text[2] != '\n') return std::nullopt;
    const int kind = text[0] - '0';
    // Characters below '0' give a negative kind, so both ends are tested.
    if (kind < 0 || kind >= PieceKinds) return std::nullopt;
    return kind;
}

std::optional<TBoard> ParseBoard(const std::string& text) {
    // A dump has no line end, so even one extra character makes it invalid.
    if (text.size() != BoardCells) return std::nullopt;
    TBoard board{};
    for (int cell = 0; cell < BoardCells; ++cell) {
        if (text[cell] != '0' && text[cell] != '1') return std::nullopt;
        board[cell] = text[cell] == '1' ? 1 : 0;
    }
    return board;
}

int RunBot(const TStrategy& strategy, const TBotOptions& options) {
    PrepareRules();
    TMessageFiles files = TMessageFiles::Own();
    // With the variable unset, getenv returns null and the log stays closed.
    const TVerifyLog verifyLog(std::getenv("BRICKFELL_VERIFY_LOG"));
    if (!files.SendReady()) return 0;
    TTurnView view;
    TBoard model{};
    for (int turn = 1;; ++turn) {
        const std::optional<int> piece = files.WaitPiece();
        if (!piece) return 0;
        view.Turn = turn;
        view.Piece = *piece;
        ++view.Dealt[*piece];
        // An open log forces the request even if the strategy does not want the board, as each
        // line needs the referee's version.
        if (options.AskOwnBoard || verifyLog.Open()) {
            const std::optional<TBoard> own = files.RequestBoard(TWhichBoard::Own);
            if (!own) return 0;
            // Must come before model takes over the dump, since the line compares the two. On turn
            // 1 the prediction is the empty board.
            if (verifyLog.Open()) verifyLog.Append(VerifyLine(options, turn, model, *own));
            model = *own;
        }
        view.Own = model;
        if (options.AskOpponentBoard) {
            view.Opponent = files.RequestBoard(TWhichBoard::Opponent);
            if (!view.Opponent) return 0;
        }
        TMove move = strategy(view);
        // Checked before PlayMove, which uses the rotation as a table index, and replaced in move
        // itself so that the model and the referee get the same move.
        if (!MoveIsLegal(*piece, move)) move = DistinctMoves(*piece).front();
        // The result is next turn's prediction: VerifyLine compares it with the dump, and without
        // a dump it becomes view.Own.
        model = PlayMove(model, *piece, move).Board;
        if (!files.SendMove(move)) return 0;
    }
}
