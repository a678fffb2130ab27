#pragma once
// The match unit: the state of one match, owned by the match thread, and how a match is configured.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/player_link.h"
#include "exchange/reply_collection.h"
#include "exchange/wait_services.h"
#include "match/match_record.h"
#include "match/match_view.h"
#include "match/pacing.h"
#include "platform/clock.h"
#include "platform/isolation.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "rules/pieces.h"
#include "rules/random.h"
#include "rules/turn.h"

// The match goes on while both statuses are 0 or 1.
inline bool MatchIsOver(const std::array<TPlayerStatus, 3>& status) {
    return status[1] > psAlive || status[2] > psAlive;
}

// Players run as users of their own, with limits, each seeing only its own message files.
struct TMatchIsolation {
    const TIsolationHost* Host = nullptr;
    std::array<TBotUser, 3> Users;  // [1], [2]: two different users
    TBotLimits Limits;
    std::string Tag;  // tells this match's control groups from others of this process ("m12-")
};

// Everything a match is made with besides its view and synchronizer.
struct TMatchConfig {
    std::array<std::int32_t, PieceKinds> Weights{};  // each 0..1000, not all 0
    std::uint32_t Seed = 0;                          // the generator's first state
    std::string MessageFolder = "communication";
    bool Paced = true;               // the animation's pauses; off where nobody watches
    TClock* Clock = &SystemClock();  // for the pauses
    TWaitServices* Waits = nullptr;  // the waits' time and sleeps; nullptr: the system's, event-driven
    // Lines on standard error explaining the verdict and each unreadable message; off where many matches
    // share it (the reasons are kept in FReasons all the same).
    bool Explain = true;
    // Told of every message taken from a player, with the turn (0: the opening wait), on the match thread.
    std::function<void(int p, TTaken taken, std::int32_t turn)> OnMessage = {};
    // Told of the header, every turn and the end, on the match thread; nullptr records nothing.
    TMatchRecorder* Recorder = nullptr;
    // nullptr: the players run as the referee's user, unconfined.
    const TMatchIsolation* Isolation = nullptr;
};

class TGameThread : public TThread {
public:
    // Created suspended; Start runs Execute. The view's calls are carried out through the synchronizer.
    TGameThread(const TMatchConfig& config, TMatchView& view, TSynchronizer& synchronizer);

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
    std::array<TPlayerStatus, 3> FStatus{};
    std::array<std::string, 3> FProgramPaths;
    // Tallies for reports: rows each player cleared, and garbage lines it had delivered to its opponent.
    std::array<std::int32_t, 3> FLinesCleared{};
    std::array<std::int32_t, 3> FGarbageSent{};
    // Why each player got its status, for its author; empty for still alive and lost. Final after EndMatch.
    std::array<std::string, 3> FReasons;
    // Why a program could not be started; empty when it was.
    std::array<std::string, 3> FStartFailures;
    // FBoards with what filled each cell (KindCell, GarbageCell), for the recorder; match thread only.
    std::array<TBoard, 3> FKinds{};
    // Isolated players' users, groups and folders, made by SetUpMatch; ended by ReapPlayers.
    std::array<std::unique_ptr<TBotSandbox>, 3> FSandboxes;
    const TMatchIsolation* const FIsolation;

    // The generator shared by the piece choice and the garbage pattern.
    TRandom FRandom;
    const std::string FMessageFolder;

    void Execute() override;
    // A piece kind drawn by the weights: one number from the generator.
    std::int32_t ChoosePiece();
    // Ends both players, builds FVerdict, shows it and closes the window.
    void EndMatch();
    // Ends both players' processes (any thread).
    void TerminatePlayers();
    // Ends and reaps both players, once the match thread is done with them: their handles are then invalid.
    void ReapPlayers();

    // Plays out one turn once both replies are in: validation, the drop, clearing and garbage.
    void ResolveTurn();

    // The wait for both players' replies, answering board requests, with the time checks.
    void CollectReplies();

    TPlayerLink Link(int p) const;
    void WritePieceMessage(int p, std::int32_t kind);

private:
    // Runs one of the view's calls on the window's thread and waits for it. The call is a template
    // argument so that the closure holds only `this`.
    template <void (TMatchView::*Call)()>
    void RunOnView() {
        Synchronize([this] { (FView.*Call)(); });
    }

    // The statuses, reasons and tallies a played turn gives.
    void ApplyOutcome(const TTurnOutcome& outcome);
    // The turn's record so far: what the players sent, then their times, statuses and boards.
    void BeginTurnRecord();
    void NoteTaken(int p, TTaken taken, std::int32_t boardRequested);
    void FinishTurnRecord(const TTurnMoves* moves, const TTurnOutcome* outcome);
    void RecordEnd();
    // "player 1 (./bot, pid 12)".
    std::string PlayerName(int p) const;
    // The line on standard error for the first sight of each distinct unreadable ".out", up to a cap.
    void NoteUnreadable(int p, const std::string& what);
    // FReasons[p] completed for the status at the end.
    std::string FinalReason(int p) const;
    // Lines on standard error for isolated players: a forged ".out", a file named for the opponent in a
    // player's own folder, the limits reached.
    void NoteForged(int p, std::uint32_t owner);
    void NoteForeignFiles();
    void NoteLimitsReached();
    std::array<std::vector<std::string>, 3> FForeignSeen;

    TMatchView& FView;
    std::array<std::int32_t, PieceKinds> FWeights;
    std::int32_t FWeightTotal = 0;
    TPacer FPacer;
    std::unique_ptr<TWaitServices> FOwnWaits;
    TWaitServices& FWaits;
    const bool FExplain;
    const std::function<void(int p, TTaken taken, std::int32_t turn)> FOnMessage;
    std::array<std::vector<std::string>, 3> FUnreadableSeen;
    TClock& FClock;
    const std::uint32_t FSeed;
    TMatchRecorder* const FRecorder;
    TReplayTurn FRecord;
    std::int64_t FWaitStartUs = 0;
};

// Starts a player program. A failed start gives 0 for the id and the handle, writes one line on
// standard error (two when the file shows why) and sets `failure` (when given) to the reason; the match
// goes on and the time checks end that player's game. `outputFd`, when not -1, takes the player's
// standard output and error instead of the referee's.
TProcessInformation StartPlayer(const std::string& path, const std::string& directory = {},
                                std::string* failure = nullptr, int outputFd = -1,
                                const std::vector<std::string>& args = {},
                                const TSandboxStart* sandbox = nullptr);

// Prepares a created, not yet started match: the message folder made and emptied, the program paths,
// empty boards, both players not started, then both programs started (player 1 first). The players'
// working directory is `directory` (the current one when empty), where FMessageFolder must lie.
// outputFds[p], when not -1, takes player p's standard output and error.
// args[p], when given, follow player p's program on its command line (the arena's bots; the referee's
// bots get none).
void SetUpMatch(TGameThread& match, const std::string& path1, const std::string& path2,
                const std::string& directory = {}, const std::array<int, 3>& outputFds = {-1, -1, -1},
                const std::array<std::vector<std::string>, 3>& args = {});
