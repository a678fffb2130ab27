/*
 * Builds the text of a message and hands it to WriteMessageFile, under a name made from the
 * player's folder and process id.
 */
#include "exchange/message_files.h"

#include <string>

#include "platform/files.h"

std::string InPath(const TPlayerLink& link) {
    return link.Folder + "/" + std::to_string(link.ProcessId) + ".in";
}

std::string OutPath(const TPlayerLink& link) {
    return link.Folder + "/" + std::to_string(link.ProcessId) + ".out";
}

void WritePieceMessage(const TPlayerLink& link, std::int32_t kind) {
    WriteMessageFile(InPath(link), std::to_string(kind) + "\r\n", link.Owner);
}

void WriteBoardDump(const TPlayerLink& link, const TBoard& board, TCriticalSection& lock) {
    const std::string path = InPath(link);
    TLock hold(lock);
    // Starts as all '0', so only filled cells need a change; any nonzero cell becomes '1',
    // whatever its value.
    std::string dump(board.size(), '0');
    for (std::size_t cell = 0; cell < board.size(); ++cell) {
        if (board[cell] != 0) dump[cell] = '1';
    }
    WriteMessageFile(path, dump, link.Owner);
}
