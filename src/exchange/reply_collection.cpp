#include "exchange/reply_collection.h"

#include "exchange/message_files.h"
#include "exchange/out_reader.h"
#include "exchange/time_limits.h"
#include "platform/files.h"

TTaken TakeMessage(TReplyWait& wait, int p) {
    const std::string path = OutPath(wait.Links[p]);
    TReadFile file;
    if (!file.Open(path)) return TTaken::Nothing;
    TFileSource source(file);
    TOutReader reader(source);
    switch (reader.ReadNumber()) {
        case msgReady:
            file.Close();
            DeleteFile(path);
            wait.Status[p] = psAlive;
            return TTaken::Ready;
        case msgMove:
            wait.Rotations[p] = reader.ReadNumber();
            wait.Columns[p] = reader.ReadNumber();
            file.Close();
            DeleteFile(path);
            return TTaken::Move;
        case msgBoardRequest: {
            const std::int32_t which = reader.ReadNumber();
            file.Close();
            DeleteFile(path);
            if (which != 0 && which != 1) {
                wait.Status[p] = psBadParameter;
                return TTaken::BadBoardRequest;
            }
            WriteBoardDump(wait.Links[p], wait.Boards[which == 0 ? p : 3 - p], wait.BoardLock);
            return TTaken::BoardSent;
        }
        default:
            return TTaken::Unknown;
    }
}

void CheckPlayerTimes(TReplyWait& wait, int p, TWaitServices& services, std::int64_t waitStartMs) {
    const TProcessTimes times = services.ProcessTimes(wait.Links[p].Process).value_or(TProcessTimes{});
    const TPlayerStatus status = JudgePlayerTimes(times, services.NowMs() - waitStartMs, wait.Turn);
    if (status != psNotStarted && wait.Status[p] <= psAlive) wait.Status[p] = status;
}

void CollectionPass(TReplyWait& wait, std::array<bool, 3>& replied, TWaitServices& services,
                    std::int64_t waitStartMs) {
    for (int p = 1; p <= 2; ++p) {
        if (replied[p]) continue;
        if (wait.Status[p] > psAlive) {
            replied[p] = true;
            continue;
        }
        const TTaken taken = TakeMessage(wait, p);
        if (taken == TTaken::Ready || taken == TTaken::Move) replied[p] = true;
        if (taken != TTaken::BadBoardRequest) CheckPlayerTimes(wait, p, services, waitStartMs);
    }
}

void CollectReplies(TReplyWait& wait, TWaitServices& services) {
    const std::int64_t start = services.NowMs();
    std::array<bool, 3> replied{};
    for (;;) {
        CollectionPass(wait, replied, services, start);
        if (replied[1] && replied[2]) break;
        TWaitPlan plan;
        bool outButUnmarked = false;
        for (int p = 1; p <= 2; ++p) {
            // Out but not marked yet: marked at the next pass, which need not wait for anything.
            if (!replied[p] && wait.Status[p] > psAlive) outButUnmarked = true;
            plan.Players[p] = {!replied[p], wait.Links[p].ProcessId, wait.Links[p].Process,
                               CpuLimit(wait.Turn)};
        }
        if (outButUnmarked) continue;
        plan.Folder = wait.Links[1].Folder;
        plan.DeadlineMs = start + IdleLimitMs(wait.Turn) + 1;
        services.WaitForChange(plan);
    }
}
