#include "match/Unit2.h"

// PLACEHOLDER: replaced by the exchange work.
void TGameThread::CollectReplies() {}
void TGameThread::CheckPlayerTimes(int) {}
void TGameThread::WritePieceMessage(int, std::int32_t) {}
void TGameThread::WriteBoardDump(int, const TBoard&) {}
