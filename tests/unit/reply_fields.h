#pragma once
// The fields of a match that a wait for replies reads and writes, without a match around them, for the
// exchange's tests and benchmarks. Players are made-up ids with no process unless a test sets them.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "exchange/message_files.h"
#include "exchange/reply_collection.h"

struct TReplyFields {
    std::string FMessageFolder;
    std::array<std::int32_t, 3> FProcessIds{0, 101, 102};
    std::array<THandle, 3> FProcessHandles{};
    std::int32_t FTurn = 0;
    std::array<TPlayerStatus, 3> FStatus{};
    std::array<std::int32_t, 3> FRotations{};
    std::array<std::int32_t, 3> FColumns{};
    std::array<TBoard, 3> FBoards{};
    TCriticalSection FLock;
    std::array<std::string, 3> FReasons;
    std::function<void(int, const std::string&)> OnUnreadable;

    TPlayerLink Link(int p) const { return TPlayerLink{FMessageFolder, FProcessIds[p], FProcessHandles[p]}; }
    std::string InPath(int p) const { return ::InPath(Link(p)); }
    std::string OutPath(int p) const { return ::OutPath(Link(p)); }
    TReplyWait Wait() {
        return TReplyWait{{TPlayerLink{}, Link(1), Link(2)},
                          FTurn,
                          FStatus,
                          FRotations,
                          FColumns,
                          FBoards,
                          FLock,
                          FReasons,
                          OnUnreadable};
    }
    void WritePieceMessage(int p, std::int32_t kind) { ::WritePieceMessage(Link(p), kind); }
    void WriteBoardDump(int p, const TBoard& board) { ::WriteBoardDump(Link(p), board, FLock); }
    void CollectReplies(TWaitServices& services) {
        TReplyWait wait = Wait();
        ::CollectReplies(wait, services);
    }
};
