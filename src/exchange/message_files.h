#pragma once
// The messages the referee writes to a player's ".in" file.

#include <cstdint>

#include "exchange/player_link.h"
#include "platform/thread.h"
#include "rules/pieces.h"

// The kind in decimal and CR LF.
void WritePieceMessage(const TPlayerLink& link, std::int32_t kind);
// 200 characters, "1" for a filled cell, row 0 first; the board is read under `lock` for the whole write.
void WriteBoardDump(const TPlayerLink& link, const TBoard& board, TCriticalSection& lock);
