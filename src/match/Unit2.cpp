/*
 * Runs one match between two player programs on a thread of its own. SetUpMatch empties the
 * message folder and starts both programs before the thread runs. Execute then waits for the ready
 * messages and plays turns: it draws a piece, writes it to both players, collects their replies
 * and resolves the drop, until a status passes psAlive. EndMatch stops the players, completes the
 * reasons and shows the verdict. ReapPlayers comes last, because handles and sandboxes are read
 * until then. The per-player arrays carry the state between these steps; recorder, callbacks and
 * isolation are optional additions to the same path.
 */
#include "match/Unit2.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "exchange/message_files.h"
#include "exchange/program_check.h"
#include "exchange/reply_collection.h"
#include "platform/files.h"

namespace {
// Gives the thread waits of its own only when the configuration brings none. The null result in
// the other case is not dereferenced, as the constructor then binds FWaits to config.Waits.
std::unique_ptr<TWaitServices> OwnWaits(const TMatchConfig& config) {
    if (config.Waits != nullptr) return nullptr;
    return std::make_unique<TSystemWaits>(*config.Clock);
}
}  // namespace

// FWaits may refer to the object held by FOwnWaits, so FOwnWaits has to stay declared before it:
// members are initialised in declaration order, whatever order is written here. The view, the
// clock and any waits passed in are kept by reference and must outlive the thread.
TGameThread::TGameThread(const TMatchConfig& config, TMatchView& view, TSynchronizer& synchronizer)
    : TThread(synchronizer),
      FIsolation(config.Isolation),
      FRandom{config.Seed},
      FMessageFolder(config.MessageFolder),
      FView(view),
      FWeights(config.Weights),
      FWeightTotal(std::accumulate(config.Weights.begin(), config.Weights.end(), 0)),
      FPacer(*config.Clock, config.Paced),
      FOwnWaits(OwnWaits(config)),
      FWaits(config.Waits != nullptr ? *config.Waits : *FOwnWaits),
      FExplain(config.Explain),
      FOnMessage(config.OnMessage),
      FClock(*config.Clock),
      FSeed(config.Seed),
      FRecorder(config.Recorder) {}

// Built afresh on each call, so it carries the ids and handles as they stand. For an isolated
// player the folder and the expected owner come from its sandbox. The link also holds a bare
// pointer to that sandbox, which is valid only until ReapPlayers destroys it.
TPlayerLink TGameThread::Link(int p) const {
    TPlayerLink link{FMessageFolder, FProcessIds[p], FProcessHandles[p]};
    if (const TBotSandbox* sandbox = FSandboxes[p].get()) {
        link.Folder = sandbox->Folder();
        link.Owner = sandbox->User().Uid;
        link.Sandbox = sandbox;
    }
    return link;
}

// Turn 0 is the opening wait for the ready messages. If that wait already ends the match, the loop
// is skipped and FTurn stays 0, so the recorded end reports no turns.
void TGameThread::Execute() {
    FTurn = 0;
    if (FRecorder != nullptr) {
        TReplayHeader header;
        header.Seed = static_cast<std::int32_t>(FSeed);
        header.Weights = FWeights;
        for (int p = 1; p <= 2; ++p) {
            const std::string& path = FProgramPaths[p];
            header.Players[p] = {ProgramName(path), path};
        }
        FRecorder->Begin(header);
        BeginTurnRecord();
    }
    CollectReplies();
    if (FRecorder != nullptr) FinishTurnRecord(nullptr, nullptr);
    while (!MatchIsOver(FStatus)) {
        ++FTurn;
        // Drawn before BeginTurnRecord, which copies FPiece. The record in turn is begun before
        // the pieces are written, so the reply times include the writing.
        FPiece = ChoosePiece();
        if (FRecorder != nullptr) BeginTurnRecord();
        for (int p = 1; p <= 2; ++p) WritePieceMessage(p, FPiece);
        CollectReplies();
        // A wait that ends the match leaves its turn unplayed: the record is closed without moves
        // or outcome, and ResolveTurn is not reached.
        if (MatchIsOver(FStatus)) {
            if (FRecorder != nullptr) FinishTurnRecord(nullptr, nullptr);
            break;
        }
        ResolveTurn();
        if (FIsolation != nullptr && FExplain) NoteForeignFiles();
    }
    // On this thread, which the waits' alarms are aimed at, before it ends.
    FWaits.Release();
    EndMatch();
}

std::int32_t TGameThread::ChoosePiece() { return ::ChoosePiece(FRandom, FWeights, FWeightTotal); }

// Clearing the whole record also empties the board request and garbage lists, which are appended
// to during a turn and would otherwise pile up from one turn to the next. A piece of -1 marks the
// opening wait.
void TGameThread::BeginTurnRecord() {
    FRecord = {};
    FRecord.Turn = FTurn;
    FRecord.Piece = FTurn > 0 ? FPiece : -1;
    FWaitStartUs = FClock.NowUs();
}

// Reads the move from FRotations and FColumns, so the wait must have stored it there before it
// calls OnTaken. The reply time counts from BeginTurnRecord: a start at 5,000,000 us and a move
// taken at 5,120,000 us give 120,000. A later move in the same wait overwrites both values.
void TGameThread::NoteTaken(int p, TTaken taken, std::int32_t boardRequested) {
    TReplayPlayerTurn& record = FRecord.Players[p];
    if (taken == TTaken::BoardSent) record.BoardRequests.push_back(boardRequested);
    if (taken == TTaken::Move) record.Move = std::array<std::int32_t, 2>{FRotations[p], FColumns[p]};
    if (taken == TTaken::Move || taken == TTaken::Ready) record.ReplyUs = FClock.NowUs() - FWaitStartUs;
}

// With the outcome, the turn was played: the moves the rules judged and what came of them.
void TGameThread::FinishTurnRecord(const TTurnMoves* moves, const TTurnOutcome* outcome) {
    FRecord.Played = moves != nullptr;
    for (int p = 1; p <= 2; ++p) {
        TReplayPlayerTurn& record = FRecord.Players[p];
        // The times count units of 100 ns, so ten of them make a microsecond: 25,000 become 2,500.
        // The sum is the process's total so far, not the share of this turn. Without times the
        // field keeps its default.
        if (const auto times = GetProcessTimes(FProcessHandles[p]))
            record.CpuUs = (times->KernelTime + times->UserTime) / 10;
        record.Status = FStatus[p];
        record.Reason = FStatus[p] == psAlive || FStatus[p] == psLost ? std::string() : FReasons[p];
        if (FTurn > 0) record.Board = FKinds[p];
        // An unplayed turn keeps what NoteTaken stored, including a move that was received but
        // never judged.
        if (moves == nullptr || outcome == nullptr) continue;
        // What the rules judged, which for a player made ready only in this wait is the move it sent last.
        record.Move.reset();
        if (moves->Playing[p])
            record.Move = std::array<std::int32_t, 2>{moves->Rotations[p], moves->Columns[p]};
        record.Cleared = outcome->ClearedRows[p];
        // Both players draw on the same pattern from its start: if one receives two lines and the
        // other one, the first line has the same holes for both.
        for (int i = 0; i < outcome->GarbageReceived[p]; ++i)
            record.Garbage.push_back(GarbageHoles(outcome->Pattern[static_cast<std::size_t>(i)]));
    }
    FRecorder->Turn(FRecord);
}

// A handle of 0 means the program never started. Handles and sandboxes are kept here, since
// EndMatch still reads processor times and limit counts from them afterwards.
void TGameThread::TerminatePlayers() {
    for (int p = 1; p <= 2; ++p) {
        if (FProcessHandles[p] != 0) TerminateProcess(FProcessHandles[p], 1);
        // Whatever of its tree the walk could not reach: a group of its own holds every descendant.
        if (FSandboxes[p]) FSandboxes[p]->KillAll();
    }
}

// Each process is reaped before its sandbox is destroyed. Call this only after EndMatch has
// returned, because RecordEnd needs the handles and NoteLimitsReached the sandboxes.
void TGameThread::ReapPlayers() {
    for (int p = 1; p <= 2; ++p) {
        ReapProcess(FProcessHandles[p]);
        FSandboxes[p].reset();
    }
}

void TGameThread::EndMatch() {
    TerminatePlayers();
    // A match cut short by closing the window is abandoned: no verdict is owed for it.
    if (Terminated()) return;
    // Done once per match: for an idle player whose start failed, FinalReason appends to the text
    // already in FReasons, so a second pass would add the same words again.
    for (int p = 1; p <= 2; ++p) FReasons[p] = FinalReason(p);
    if (FExplain && FIsolation != nullptr) NoteLimitsReached();
    if (FExplain) {
        // Before the verdict, which stays the last thing on standard output.
        for (int p = 1; p <= 2; ++p) {
            if (FReasons[p].empty()) continue;
            const std::string status = FStatus[p] == psNotStarted
                                           ? StatusTexts[FStatus[p]]
                                           : std::string("has ") + StatusTexts[FStatus[p]];
            std::fprintf(stderr, "brickfell: %s %s: %s\n", PlayerName(p).c_str(), status.c_str(),
                         FReasons[p].c_str());
        }
        std::fflush(stderr);
    }
    FVerdict = std::string("Game over.\r\nPlayer 1: ") + StatusTexts[FStatus[1]] +
               "\r\nPlayer 2: " + StatusTexts[FStatus[2]];
    // Recorded before the view is called, because RunOnView blocks this thread until the window's
    // thread has carried out the call.
    if (FRecorder != nullptr) RecordEnd();
    RunOnView<&TMatchView::ShowVerdict>();
    RunOnView<&TMatchView::CloseWindow>();
}

// Reached only for a match played to its verdict, as EndMatch returns earlier when the thread was
// terminated; that is why Finished can be set outright. The recorded verdict drops the carriage
// returns and keeps plain line feeds.
void TGameThread::RecordEnd() {
    TReplayEnd end;
    end.Finished = true;
    end.Turns = FTurn;
    end.Verdict = FVerdict;
    std::erase(end.Verdict, '\r');
    for (int p = 1; p <= 2; ++p) {
        TReplayPlayerEnd& player = end.Players[p];
        player.Status = FStatus[p];
        player.Reason = FReasons[p];
        player.Lines = FLinesCleared[p];
        player.GarbageSent = FGarbageSent[p];
        if (const auto times = GetProcessTimes(FProcessHandles[p]))
            player.CpuUs = (times->KernelTime + times->UserTime) / 10;
    }
    FRecorder->End(end);
}

// A failed start outranks the other explanations for a player that never got ready. For an idle
// player it is added after the idle reason instead, so both the rule that ended the game and its
// cause are kept. Alive and lost players get an empty text, which EndMatch skips when printing.
std::string TGameThread::FinalReason(int p) const {
    const std::string& failure = FStartFailures[p];
    switch (FStatus[p]) {
        case psAlive:
        case psLost:
            return {};
        case psNotStarted:
            if (!failure.empty()) return "it could not be started: " + failure;
            return FReasons[p].empty() ? "it never sent its ready message" : FReasons[p];
        case psIdle:
            return failure.empty() ? FReasons[p] : FReasons[p] + "; it could not be started: " + failure;
        default:
            return FReasons[p];
    }
}

std::string TGameThread::PlayerName(int p) const {
    std::string name = "player " + std::to_string(p) + " (" + FProgramPaths[p];
    if (FProcessIds[p] != 0) name += ", pid " + std::to_string(FProcessIds[p]);
    return name + ")";
}

// The list of texts already seen serves both as the filter for repeats and as the counter for the
// cap. It lasts for the whole match, so after ten distinct texts a player's further ones go
// unprinted.
void TGameThread::NoteUnreadable(int p, const std::string& what) {
    constexpr std::size_t MaxLines = 10;
    auto& seen = FUnreadableSeen[p];
    if (!FExplain || seen.size() >= MaxLines || std::find(seen.begin(), seen.end(), what) != seen.end())
        return;
    seen.push_back(what);
    std::fprintf(stderr, "brickfell: %s wrote a .out that %s\n", PlayerName(p).c_str(), what.c_str());
    std::fflush(stderr);
}

void TGameThread::CollectReplies() {
    // Element 0 is an empty link that only keeps the numbering at 1 and 2. The links are taken
    // anew for each wait.
    TReplyWait wait{
        {TPlayerLink{}, Link(1), Link(2)}, FTurn, FStatus, FRotations, FColumns, FBoards, FLock, FReasons};
    wait.OnUnreadable = [this](int p, const std::string& what) { NoteUnreadable(p, what); };
    if (FIsolation != nullptr) wait.OnForged = [this](int p, std::uint32_t owner) { NoteForged(p, owner); };
    if (FOnMessage || FRecorder != nullptr) {
        // The closure refers to the wait that stores it, so the wait must not be copied or moved
        // to outlive this call. The record is updated before the outside callback hears of the
        // message.
        wait.OnTaken = [this, &wait](int p, TTaken taken) {
            if (FRecorder != nullptr) NoteTaken(p, taken, wait.BoardSent[p]);
            if (FOnMessage) FOnMessage(p, taken, FTurn);
        };
    }
    ::CollectReplies(wait, FWaits);
}

void TGameThread::WritePieceMessage(int p, std::int32_t kind) { ::WritePieceMessage(Link(p), kind); }

// On success the failure text is left untouched. On failure it takes the system's error, followed
// in brackets by the explanation when WhyProgramCannotStart finds one. The caller sees the failure
// as a process handle of 0.
TProcessInformation StartPlayer(const std::string& path, const std::string& directory, std::string* failure,
                                int outputFd, const std::vector<std::string>& args,
                                const TSandboxStart* sandbox) {
    TProcessInformation info = CreateProcess(path, directory, outputFd, args, sandbox);
    if (info.Process == 0) {
        std::fprintf(stderr, "brickfell: cannot start player \"%s\": %s\n", path.c_str(), info.Error.c_str());
        // The system's reason is often about another file (the interpreter) or none a reader would guess.
        const auto why = WhyProgramCannotStart(path, directory);
        if (why) std::fprintf(stderr, "brickfell: player \"%s\": %s\n", path.c_str(), why->c_str());
        if (failure != nullptr) *failure = why ? info.Error + " (" + *why + ")" : info.Error;
    }
    return info;
}

void SetUpMatch(TGameThread& match, const std::string& path1, const std::string& path2,
                const std::string& directory, const std::array<int, 3>& outputFds,
                const std::array<std::vector<std::string>, 3>& args) {
    if (!DirectoryExists(match.FMessageFolder)) CreateDir(match.FMessageFolder);
    // Has to happen before either program starts: files left from an earlier match could otherwise
    // be taken for messages of this one, and a later clearing could erase a new player's first
    // message.
    DeleteFilesIn(match.FMessageFolder);
    match.FProgramPaths = {"", path1, path2};
    {
        TLock lock(match.FLock);
        match.FBoards = {};
    }
    match.FKinds = {};
    match.FStatus = {psNotStarted, psNotStarted, psNotStarted};
    const TMatchIsolation* isolation = match.FIsolation;
    std::error_code error;
    // Made absolute so that the path does not depend on a working directory, since the players may
    // be started in another one. Player 1's private path is then this folder plus "/.player1", and
    // with the tag "m12-" its group name is "m12-p1".
    const std::string shared =
        isolation != nullptr
            ? std::filesystem::absolute(match.FMessageFolder, error).lexically_normal().string()
            : "";
    for (int p = 1; p <= 2; ++p) {
        const TSandboxStart* sandbox = nullptr;
        if (isolation != nullptr) {
            match.FSandboxes[p] = std::make_unique<TBotSandbox>(
                *isolation->Host, isolation->Users[p], isolation->Limits, shared,
                shared + "/.player" + std::to_string(p), isolation->Tag + "p" + std::to_string(p));
            // The error is copied out before the sandbox holding it is destroyed. Skipping the
            // start leaves this player's id and handle at 0 and its status at psNotStarted, while
            // the loop still starts the other player.
            if (!match.FSandboxes[p]->Error().empty()) {
                match.FStartFailures[p] = match.FSandboxes[p]->Error();
                std::fprintf(stderr, "brickfell: cannot start player \"%s\": %s\n",
                             match.FProgramPaths[p].c_str(), match.FStartFailures[p].c_str());
                match.FSandboxes[p].reset();
                continue;
            }
            sandbox = &match.FSandboxes[p]->Start();
        }
        const TProcessInformation info = StartPlayer(
            match.FProgramPaths[p], directory, &match.FStartFailures[p], outputFds[p], args[p], sandbox);
        match.FProcessIds[p] = info.ProcessId;
        match.FProcessHandles[p] = info.Process;
    }
}

// The sandbox is looked up only for the user's name, with "?" standing in when there is none.
void TGameThread::NoteForged(int p, std::uint32_t owner) {
    if (!FExplain) return;
    const TBotSandbox* sandbox = FSandboxes[p].get();
    std::fprintf(
        stderr,
        "brickfell: %s: a .out in its name written by uid %u, not by its user %s, was erased unread\n",
        PlayerName(p).c_str(), owner, sandbox != nullptr ? sandbox->User().Name.c_str() : "?");
    std::fflush(stderr);
}

void TGameThread::NoteForeignFiles() {
    constexpr std::size_t MaxLines = 10;
    for (int p = 1; p <= 2; ++p) {
        const TBotSandbox* sandbox = FSandboxes[p].get();
        // 3 - p is the opponent: 2 for player 1 and 1 for player 2. An opponent that never started
        // has no process id, so there is no file name to look for.
        if (sandbox == nullptr || sandbox->Folder() == FMessageFolder || FProcessIds[3 - p] == 0) continue;
        // What it meant for its opponent lands in its own folder, where nobody reads it.
        const std::string name = std::to_string(FProcessIds[3 - p]) + ".out";
        auto& seen = FForeignSeen[p];
        // Execute calls this after each resolved turn, so without the list the same file would be
        // reported again every turn.
        if (seen.size() >= MaxLines || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        std::error_code error;
        if (!std::filesystem::exists(sandbox->Folder() + "/" + name, error)) continue;
        seen.push_back(name);
        std::fprintf(stderr,
                     "brickfell: %s wrote %s/%s, its opponent's .out, which only it can see: never read\n",
                     PlayerName(p).c_str(), FMessageFolder.c_str(), name.c_str());
        std::fflush(stderr);
    }
}

void TGameThread::NoteLimitsReached() {
    for (int p = 1; p <= 2; ++p) {
        const TBotSandbox* sandbox = FSandboxes[p].get();
        if (sandbox == nullptr) continue;
        // The casts match %lld, because std::int64_t is plain long on some platforms.
        if (const std::int64_t refused = sandbox->ProcessLimitHits(); refused > 0)
            std::fprintf(stderr, "brickfell: %s was refused %lld new processes at its limit of %lld\n",
                         PlayerName(p).c_str(), static_cast<long long>(refused),
                         static_cast<long long>(sandbox->Limits().Processes));
        // The player itself ended there: its reason says so already.
        if (sandbox->MemoryLimitReached() && FStatus[p] != psTerminated)
            std::fprintf(stderr, "brickfell: %s had a process killed at its memory limit of %s\n",
                         PlayerName(p).c_str(), BytesText(sandbox->Limits().MemoryBytes).c_str());
    }
}
