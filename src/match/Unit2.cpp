#include "match/Unit2.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/files.h"

const std::array<const char*, 7> StatusTexts = {
    "didn't even start",       "still alive", "passed an incorrect parameter", "timed out",
    "terminated unexpectedly", "lost",        "been idle for too long",
};

std::array<std::int32_t, PieceKinds> PieceWeights{};
std::int32_t WeightTotal = 0;
TRandom RandSeed;

TGameThread::TGameThread() : FRandom(RandSeed), FPace(Sleep) {}

std::string TGameThread::InPath(int p) const {
    return FMessageFolder + "/" + std::to_string(FProcessIds[p]) + ".in";
}

std::string TGameThread::OutPath(int p) const {
    return FMessageFolder + "/" + std::to_string(FProcessIds[p]) + ".out";
}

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
    EndMatch();
}

std::int32_t TGameThread::ChoosePiece() {
    auto r = static_cast<std::int64_t>(FRandom.RandomBelow(static_cast<std::uint32_t>(WeightTotal)));
    std::int32_t k = -1;
    do {
        ++k;
        r -= PieceWeights[k];
    } while (r >= 0);
    return k;
}

void TGameThread::EndMatch() {
    for (int p = 1; p <= 2; ++p) {
        if (FProcessHandles[p] != 0) TerminateProcess(FProcessHandles[p], 1);
    }
    // A match cut short by closing the window is abandoned: no verdict is owed for it.
    if (Terminated()) return;
    FVerdict = std::string("Game over.\r\nPlayer 1: ") + StatusTexts[FStatus[1]] +
               "\r\nPlayer 2: " + StatusTexts[FStatus[2]];
    RunOnView<&TMatchView::ShowVerdict>();
    RunOnView<&TMatchView::CloseWindow>();
}

TProcessInformation StartPlayer(const std::string& path, const std::string& directory) {
    TProcessInformation info = CreateProcess(path, directory);
    if (info.Process == 0)
        std::fprintf(stderr, "brickfell: cannot start player \"%s\": %s\n", path.c_str(), info.Error.c_str());
    return info;
}

void SetUpMatch(TGameThread& match, const std::string& path1, const std::string& path2,
                const std::string& directory) {
    if (!DirectoryExists(match.FMessageFolder)) CreateDir(match.FMessageFolder);
    DeleteFilesIn(match.FMessageFolder);
    match.FProgramPaths = {"", path1, path2};
    {
        TLock lock(match.FLock);
        match.FBoards = {};
    }
    match.FStatus = {psNotStarted, psNotStarted, psNotStarted};
    for (int p = 1; p <= 2; ++p) {
        const TProcessInformation info = StartPlayer(match.FProgramPaths[p], directory);
        match.FProcessIds[p] = info.ProcessId;
        match.FProcessHandles[p] = info.Process;
    }
}
