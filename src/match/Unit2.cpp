#include "match/Unit2.h"

#include <cstdio>
#include <numeric>

#include "exchange/message_files.h"
#include "exchange/program_check.h"
#include "exchange/reply_collection.h"
#include "platform/files.h"

const std::array<const char*, 7> StatusTexts = {
    "didn't even start",       "still alive", "passed an incorrect parameter", "timed out",
    "terminated unexpectedly", "lost",        "been idle for too long",
};

namespace {
std::unique_ptr<TWaitServices> OwnWaits(const TMatchConfig& config) {
    if (config.Waits != nullptr) return nullptr;
    return std::make_unique<TSystemWaits>(*config.Clock);
}
}  // namespace

TGameThread::TGameThread(const TMatchConfig& config, TMatchView& view, TSynchronizer& synchronizer)
    : TThread(synchronizer),
      FRandom{config.Seed},
      FMessageFolder(config.MessageFolder),
      FView(view),
      FWeights(config.Weights),
      FWeightTotal(std::accumulate(config.Weights.begin(), config.Weights.end(), 0)),
      FPacer(*config.Clock, config.Paced),
      FOwnWaits(OwnWaits(config)),
      FWaits(config.Waits != nullptr ? *config.Waits : *FOwnWaits) {}

void TGameThread::Execute() {
    FTurn = 0;
    CollectReplies();
    while (!MatchIsOver(FStatus)) {
        ++FTurn;
        FPiece = ChoosePiece();
        for (int p = 1; p <= 2; ++p) WritePieceMessage(p, FPiece);
        CollectReplies();
        if (MatchIsOver(FStatus)) break;
        ResolveTurn();
    }
    // On this thread, which the waits' alarms are aimed at, before it ends.
    FWaits.Release();
    EndMatch();
}

std::int32_t TGameThread::ChoosePiece() {
    auto r = static_cast<std::int64_t>(FRandom.RandomBelow(static_cast<std::uint32_t>(FWeightTotal)));
    std::int32_t k = -1;
    do {
        ++k;
        r -= FWeights[static_cast<std::size_t>(k)];
    } while (r >= 0);
    return k;
}

void TGameThread::TerminatePlayers() {
    for (int p = 1; p <= 2; ++p) {
        if (FProcessHandles[p] != 0) TerminateProcess(FProcessHandles[p], 1);
    }
}

void TGameThread::ReapPlayers() {
    for (int p = 1; p <= 2; ++p) ReapProcess(FProcessHandles[p]);
}

void TGameThread::EndMatch() {
    TerminatePlayers();
    // A match cut short by closing the window is abandoned: no verdict is owed for it.
    if (Terminated()) return;
    FVerdict = std::string("Game over.\r\nPlayer 1: ") + StatusTexts[FStatus[1]] +
               "\r\nPlayer 2: " + StatusTexts[FStatus[2]];
    RunOnView<&TMatchView::ShowVerdict>();
    RunOnView<&TMatchView::CloseWindow>();
}

void TGameThread::CollectReplies() {
    TReplyWait wait{{TPlayerLink{}, Link(1), Link(2)}, FTurn, FStatus, FRotations, FColumns, FBoards, FLock};
    ::CollectReplies(wait, FWaits);
}

void TGameThread::WritePieceMessage(int p, std::int32_t kind) { ::WritePieceMessage(Link(p), kind); }

TProcessInformation StartPlayer(const std::string& path, const std::string& directory, int outputFd) {
    TProcessInformation info = CreateProcess(path, directory, outputFd);
    if (info.Process == 0) {
        std::fprintf(stderr, "brickfell: cannot start player \"%s\": %s\n", path.c_str(), info.Error.c_str());
        // The system's reason is often about another file (the interpreter) or none a reader would guess.
        if (const auto why = WhyProgramCannotStart(path, directory))
            std::fprintf(stderr, "brickfell: player \"%s\": %s\n", path.c_str(), why->c_str());
    }
    return info;
}

void SetUpMatch(TGameThread& match, const std::string& path1, const std::string& path2,
                const std::string& directory, const std::array<int, 3>& outputFds) {
    if (!DirectoryExists(match.FMessageFolder)) CreateDir(match.FMessageFolder);
    DeleteFilesIn(match.FMessageFolder);
    match.FProgramPaths = {"", path1, path2};
    {
        TLock lock(match.FLock);
        match.FBoards = {};
    }
    match.FStatus = {psNotStarted, psNotStarted, psNotStarted};
    for (int p = 1; p <= 2; ++p) {
        const TProcessInformation info = StartPlayer(match.FProgramPaths[p], directory, outputFds[p]);
        match.FProcessIds[p] = info.ProcessId;
        match.FProcessHandles[p] = info.Process;
    }
}
