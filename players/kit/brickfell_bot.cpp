#include "kit/brickfell_bot.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace {
long long Nanoseconds(const timespec& ts) { return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec; }

TMessageFiles::TStamp StampOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// One look at the ".in" file: its text and the stamp it had before and after the read, so that a write
// in between is never mistaken for a settled file.
struct TSnapshot {
    bool Settled = false;
    TMessageFiles::TStamp Stamp;
    std::string Text;
};

TSnapshot Look(const std::string& path) {
    TSnapshot snapshot;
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
        snapshot.Settled = n == 0 && fstat(fd, &after) == 0 && StampOf(after) == snapshot.Stamp;
    }
    close(fd);
    return snapshot;
}

bool IsPiece(const std::string& text) { return ParsePiece(text).has_value(); }
bool IsBoard(const std::string& text) { return ParseBoard(text).has_value(); }

std::string VerifyLine(const TBotOptions& options, int turn, const TBoard& predicted, const TBoard& actual) {
    const int garbage = GarbageBetween(predicted, actual);
    std::string line = options.Name + " " + std::to_string(getpid()) + " " + std::to_string(turn) + " " +
                       std::to_string(OwnCpuMicroseconds());
    if (garbage >= 0) return line + " ok " + std::to_string(garbage) + "\n";
    return line + " MISMATCH " + BoardDump(predicted) + " " + BoardDump(actual) + "\n";
}
}  // namespace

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

TMessageFiles::~TMessageFiles() {
    if (FNotify >= 0) close(FNotify);
}

TMessageFiles TMessageFiles::Own() { return TMessageFiles("communication", getpid(), getppid()); }

bool TMessageFiles::RefereeAlive() const { return getppid() == FParent; }

bool TMessageFiles::WatchIn() {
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
            while (read(FNotify, events, sizeof events) > 0) {
            }
        }
        if (!FInWatched) WatchIn();
    } else {
        const timespec millisecond{0, 1'000'000};
        nanosleep(&millisecond, nullptr);
    }
    return RefereeAlive();
}

bool TMessageFiles::Send(const std::string& text, bool repeatable) {
    while (access(FOutPath.c_str(), F_OK) == 0) {
        if (!Nap()) return false;
    }
    // The referee writes its answer after reading this message: once the clock has passed the last
    // stamp, that write gets a newer one, even where stamps only move once a clock tick.
    while (repeatable) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (Nanoseconds(now) > FLastStamp.Modified && Nanoseconds(now) > FLastStamp.Changed) break;
        const timespec millisecond{0, 1'000'000};
        nanosleep(&millisecond, nullptr);
    }
    const int fd = open(FTempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, text);
    const bool closed = close(fd) == 0;
    return written && closed && rename(FTempPath.c_str(), FOutPath.c_str()) == 0;
}

bool TMessageFiles::SendReady() { return Send("1\n", false); }

bool TMessageFiles::SendMove(TMove move) {
    return Send("2\n" + std::to_string(move.Rotations) + "\n" + std::to_string(move.Column) + "\n",
                FLastWasPiece);
}

std::optional<std::string> TMessageFiles::WaitIn(bool (*complete)(const std::string&)) {
    // A watched ".in" that is written from now on wakes the first nap at once: no need to look first.
    if (FInWatched && !Nap()) return std::nullopt;
    for (;;) {
        TSnapshot snapshot = Look(FInPath);
        if (snapshot.Settled && (snapshot.Stamp != FLastStamp || snapshot.Text != FLastText) &&
            complete(snapshot.Text)) {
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
    const bool repeatable = !FLastWasPiece && FLastStamp.Size >= 0;
    if (!Send("3\n" + std::to_string(static_cast<int>(which)) + "\n", repeatable)) return std::nullopt;
    const auto text = WaitIn(IsBoard);
    if (!text) return std::nullopt;
    FLastWasPiece = false;
    return ParseBoard(*text);
}

std::optional<int> ParsePiece(const std::string& text) {
    if (text.size() != 3 || text[1] != '\r' || text[2] != '\n') return std::nullopt;
    const int kind = text[0] - '0';
    if (kind < 0 || kind >= PieceKinds) return std::nullopt;
    return kind;
}

std::optional<TBoard> ParseBoard(const std::string& text) {
    if (text.size() != BoardCells) return std::nullopt;
    TBoard board{};
    for (int cell = 0; cell < BoardCells; ++cell) {
        if (text[cell] != '0' && text[cell] != '1') return std::nullopt;
        board[cell] = text[cell] == '1' ? 1 : 0;
    }
    return board;
}

long long OwnCpuMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return Nanoseconds(ts) / 1000;
}

int RunBot(const TStrategy& strategy, const TBotOptions& options) {
    PrepareRules();
    TMessageFiles files = TMessageFiles::Own();
    const char* verifyPath = std::getenv("BRICKFELL_VERIFY_LOG");
    const int verifyLog =
        verifyPath != nullptr ? open(verifyPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    if (!files.SendReady()) return 0;
    TTurnView view;
    TBoard model{};
    for (int turn = 1;; ++turn) {
        const std::optional<int> piece = files.WaitPiece();
        if (!piece) return 0;
        view.Turn = turn;
        view.Piece = *piece;
        ++view.Dealt[*piece];
        if (options.AskOwnBoard || verifyLog >= 0) {
            const std::optional<TBoard> own = files.RequestBoard(TWhichBoard::Own);
            if (!own) return 0;
            if (verifyLog >= 0) WriteAll(verifyLog, VerifyLine(options, turn, model, *own));
            model = *own;
        }
        view.Own = model;
        if (options.AskOpponentBoard) {
            view.Opponent = files.RequestBoard(TWhichBoard::Opponent);
            if (!view.Opponent) return 0;
        }
        TMove move = strategy(view);
        if (!MoveIsLegal(*piece, move)) move = DistinctMoves(*piece).front();
        model = PlayMove(model, *piece, move).Board;
        if (!files.SendMove(move)) return 0;
    }
}
