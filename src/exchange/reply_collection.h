#pragma once
// The passes of the referee's wait for replies.

#include <array>

#include "match/Unit2.h"

// One pass of CollectReplies: for player 1, then player 2, unless already marked in `replied`: an out
// player is marked; otherwise at most one message is taken from its ".out" file (ready or move: marked;
// board request: answered; anything else: left in place), then its times are checked, except in the
// pass in which a bad board selector gave it psBadParameter.
void CollectionPass(TGameThread& match, std::array<bool, 3>& replied);
