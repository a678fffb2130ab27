#include "exchange/reply_collection.h"

#include "exchange/out_reader.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {
// Takes at most one message from player p's ".out" file; false when the time checks are to be skipped.
bool TakeMessage(TGameThread& match, int p, bool& replied) {
    const std::string path = match.OutPath(p);
    TReadFile file;
    if (!file.Open(path)) return true;
    TFileSource source(file);
    TOutReader reader(source);
    switch (reader.ReadNumber()) {
        case msgReady:
            file.Close();
            DeleteFile(path);
            replied = true;
            match.FStatus[p] = psAlive;
            return true;
        case msgMove:
            match.FRotations[p] = reader.ReadNumber();
            match.FColumns[p] = reader.ReadNumber();
            file.Close();
            DeleteFile(path);
            replied = true;
            return true;
        case msgBoardRequest: {
            const std::int32_t which = reader.ReadNumber();
            file.Close();
            DeleteFile(path);
            if (which != 0 && which != 1) {
                match.FStatus[p] = psBadParameter;
                return false;
            }
            match.WriteBoardDump(p, match.FBoards[which == 0 ? p : 3 - p]);
            return true;
        }
        default:
            return true;
    }
}
}  // namespace

void CollectionPass(TGameThread& match, std::array<bool, 3>& replied) {
    for (int p = 1; p <= 2; ++p) {
        if (replied[p]) continue;
        if (match.FStatus[p] > psAlive) {
            replied[p] = true;
            continue;
        }
        if (TakeMessage(match, p, replied[p])) match.CheckPlayerTimes(p);
    }
}

void TGameThread::CollectReplies() {
    constexpr std::int64_t ReapEveryMs = 100;
    FWaitStart = MonotonicMs();
    ReapAdoptedOrphans();
    std::array<bool, 3> replied{};
    for (std::int64_t reaped = FWaitStart;;) {
        CollectionPass(*this, replied);
        if (replied[1] && replied[2]) return;
        if (const std::int64_t now = MonotonicMs(); now - reaped >= ReapEveryMs) {
            ReapAdoptedOrphans();
            reaped = now;
        }
        Sleep(1);
    }
}
