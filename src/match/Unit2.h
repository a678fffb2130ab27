#pragma once
// The match unit: the state of one match, owned by the match thread, and the tables set at start-up.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "match/match_view.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "rules/pieces.h"
#include "rules/random.h"

// Player status codes.
enum : std::int32_t {
    psNotStarted = 0,
    psAlive = 1,
    psBadParameter = 2,
    psTimedOut = 3,
    psTerminated = 4,
    psLost = 5,
    psIdle = 6,
};

// Codes of the messages players send.
enum : std::int32_t {
    msgReady = 1,
    msgMove = 2,
    msgBoardRequest = 3,
};

extern const std::array<const char*, 7> StatusTexts;

// Set once at start-up, read afterwards.
extern std::array<std::int32_t, PieceKinds> PieceWeights;  // each 0..1000
extern std::int32_t WeightTotal;                           // > 0
extern TRandom RandSeed;                                   // the generator's state as start-up left it

// The match goes on while both statuses are 0 or 1.
inline bool MatchIsOver(const std::array<std::int32_t, 3>& status) { return status[1] > 1 || status[2] > 1; }

class TGameThread : public TThread {
public:
    // Created suspended; Start runs Execute. The random generator starts from RandSeed.
    TGameThread();

    // Per-player arrays are indexed 1..2; element 0 is unused.
    std::string FVerdict;
    TCriticalSection FLock;  // guards FBoards and nothing else
    std::array<TBoard, 3> FBoards{};
    std::array<std::int32_t, 3> FProcessIds{};
    std::array<THandle, 3> FProcessHandles{};
    std::int32_t FPiece = 0;
    std::int32_t FTurn = 0;
    std::array<std::int32_t, 3> FRotations{};
    std::array<std::int32_t, 3> FColumns{};
    std::array<std::int32_t, 3> FStatus{};
    std::array<std::string, 3> FProgramPaths;
    // Tallies for reports: rows each player cleared, and garbage lines it had delivered to its opponent.
    std::array<std::int32_t, 3> FLinesCleared{};
    std::array<std::int32_t, 3> FGarbageSent{};

    // Where the match is shown; must be set before Start.
    TMatchView* FView = nullptr;
    // The generator shared by the piece choice and the garbage pattern.
    TRandom FRandom;
    // The folder of message files.
    std::string FMessageFolder = "communication";
    // The pauses of the animation (10 ms per drop step, 100 ms around garbage). Tests observe them
    // and a runner nobody watches may skip them; the 1 ms polling sleep is not one of them.
    std::function<void(int ms)> FPace;

    void Execute() override;
    // A piece kind drawn by PieceWeights: one number from the generator.
    std::int32_t ChoosePiece();
    // Ends both players, builds FVerdict, shows it and closes the window.
    void EndMatch();

    // Plays out one turn once both replies are in: validation, the drop, clearing and garbage.
    void ResolveTurn();

    // The wait for both players' replies, answering board requests, with the time checks.
    void CollectReplies();
    // May set FStatus[p] to 4, 3 or 6 (in that order of precedence).
    void CheckPlayerTimes(int p);

    // The player's ".in" file in FMessageFolder.
    void WritePieceMessage(int p, std::int32_t kind);
    void WriteBoardDump(int p, const TBoard& board);

    std::string InPath(int p) const;
    std::string OutPath(int p) const;

    // Runs one of the view's calls on the window's thread and waits for it. The call is a template
    // argument so that the closure holds only `this`.
    template <void (TMatchView::*Call)()>
    void RunOnView() {
        Synchronize([this] { (FView->*Call)(); });
    }

private:
    std::int64_t FWaitStart = 0;  // monotonic ms at which the current wait began
};

// Starts a player program. A failed start gives 0 for the id and the handle and writes one line on
// standard error; the match goes on and the time checks end that player's game.
TProcessInformation StartPlayer(const std::string& path, const std::string& directory = {});

// Prepares a created, not yet started match: the message folder made and emptied, the program paths,
// empty boards, both players not started, then both programs started (player 1 first). The players'
// working directory is `directory` (the current one when empty), where FMessageFolder must lie.
void SetUpMatch(TGameThread& match, const std::string& path1, const std::string& path2,
                const std::string& directory = {});
