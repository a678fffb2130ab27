#include <string>

#include "match/Unit2.h"
#include "platform/files.h"

void TGameThread::WritePieceMessage(int p, std::int32_t kind) {
    WriteMessageFile(InPath(p), std::to_string(kind) + "\r\n");
}

void TGameThread::WriteBoardDump(int p, const TBoard& board) {
    const std::string path = InPath(p);
    TLock lock(FLock);
    std::string dump(board.size(), '0');
    for (std::size_t cell = 0; cell < board.size(); ++cell) {
        if (board[cell] != 0) dump[cell] = '1';
    }
    WriteMessageFile(path, dump);
}
