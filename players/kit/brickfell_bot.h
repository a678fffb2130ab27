#pragma once
// The kit for bot authors: a bot's message files, read and written the safe way, and the loop every bot
// runs. A bot is started with no arguments in the referee's working directory; its files are
// communication/<pid>.in (from the referee) and communication/<pid>.out (to the referee).

#include <sys/types.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "kit/board_model.h"

// Which board a request asks for.
enum class TWhichBoard { Own = 0, Opponent = 1 };

// One bot's side of the exchange. Waits sleep until the referee has written the ".in" (inotify; on
// Windows a change notification on the folder), looking again at least every 100 ms, or poll once a
// millisecond where no notification is available: a wakeup costs tens of microseconds of CPU time, so
// polling alone would eat much of the budget. Nothing needs to wake a bot for the erasure of its ".out":
// the referee erases it before it writes the answer. Every wait ends early (nullopt / false) when the
// referee is gone: the bot's parent process has changed (on Windows: the parent process has ended).
class TMessageFiles {
public:
    // The files of process `pid` in `folder`; `parent` is the referee's pid.
    TMessageFiles(std::string folder, pid_t pid, pid_t parent);
    // This process's own files in ./communication.
    static TMessageFiles Own();
    ~TMessageFiles();
    TMessageFiles(const TMessageFiles&) = delete;
    TMessageFiles& operator=(const TMessageFiles&) = delete;

    // Send* waits until the referee has erased the previous ".out", then writes the message under a
    // temporary name in the same folder and renames it, so the referee never reads half a message.
    [[nodiscard]] bool SendReady();
    [[nodiscard]] bool SendMove(TMove move);

    // Waits for the next piece message; its kind 0..6.
    std::optional<int> WaitPiece();
    // Sends a board request and waits for the dump.
    std::optional<TBoard> RequestBoard(TWhichBoard which);

    bool RefereeAlive() const;
    const std::string& InPath() const { return FInPath; }
    const std::string& OutPath() const { return FOutPath; }

    // What identifies one write of the ".in" file. The referee rewrites the file in place, so a new
    // message with the same text (the same piece kind twice, or two equal boards) differs only here.
    struct TStamp {
#ifdef _WIN32
        unsigned long Device = 0;      // volume serial number
        unsigned long long Inode = 0;  // file index
        long long Size = -1;
#else
        dev_t Device = 0;
        ino_t Inode = 0;
        off_t Size = -1;
#endif
        long long Modified = -1;  // ns
        long long Changed = -1;   // ns
        friend bool operator==(const TStamp&, const TStamp&) = default;
    };

private:
    // `repeatable`: the answer may have the same text as the last message taken (a piece after a
    // piece, a dump after a dump), so its write must be told apart by its time stamp alone.
    [[nodiscard]] bool Send(const std::string& text, bool repeatable);
    // Waits for an ".in" that differs from the last one taken and holds a complete message accepted by
    // `complete`; returns its text.
    std::optional<std::string> WaitIn(bool (*complete)(const std::string&));
    // Sleeps until the ".in" is written or a while has passed; false when the referee is gone.
    bool Nap();
    bool WatchIn();
    [[nodiscard]] bool RenameIntoPlace();

    std::string FFolder, FInPath, FOutPath, FTempPath;
    pid_t FParent = 0;
#ifdef _WIN32
    // HANDLEs, kept as void* so that bots need not include <windows.h>.
    void* FChange = nullptr;   // change notification on the folder, null where that failed
    void* FReferee = nullptr;  // the parent process, null when it was gone already
#else
    int FNotify = -1;       // inotify descriptor, -1 where that failed
    int FFolderWatch = -1;  // the folder, until the ".in" exists
#endif
    bool FInWatched = false;
    bool FLastWasPiece = false;
    TStamp FLastStamp;
    std::string FLastText;
};

// Parses a complete piece message, "k" CR LF; nullopt for anything else.
std::optional<int> ParsePiece(const std::string& text);
// Parses a complete board dump, 200 characters '0' / '1'; nullopt for anything else.
std::optional<TBoard> ParseBoard(const std::string& text);

// What a strategy is shown at each turn.
struct TTurnView {
    int Turn = 0;   // 1 for the first piece
    int Piece = 0;  // the kind to place now
    // The own board: the referee's dump when asked for, else the model's prediction, which knows
    // nothing of the garbage lines received since the last dump.
    TBoard Own{};
    std::optional<TBoard> Opponent;       // when asked for
    std::array<int, PieceKinds> Dealt{};  // pieces of each kind dealt so far, this one included
};

using TStrategy = std::function<TMove(const TTurnView&)>;

struct TBotOptions {
    bool AskOwnBoard = true;  // one request per turn: the only way to learn of garbage received
    bool AskOpponentBoard = false;
    std::string Name = "bot";  // in the verification log
};

// Runs a bot until the referee is gone (normally the referee kills it first): the ready message, then a
// move for every piece. A move the referee would reject is replaced by the first legal one.
//
// With BRICKFELL_VERIFY_LOG=path in the environment the bot asks for its own board every turn and
// appends one line per turn to that file: "<name> <pid> <turn> <cpu µs> ok <garbage lines>" when the
// referee's board is the one predicted after the last move with 0, 1, 2 or 4 garbage lines pushed in at
// the bottom, else "<name> <pid> <turn> <cpu µs> MISMATCH <predicted dump> <actual dump>".
int RunBot(const TStrategy& strategy, const TBotOptions& options = {});

// CPU time of this process so far, in microseconds.
long long OwnCpuMicroseconds();
