#pragma once
// A replay checked by the referee's own rules: every turn rebuilt from the header's seed and weights
// and the recorded moves, and compared with what was recorded.

#include <string>

#include "replay/replay.h"

struct TReplayCheck {
    bool Ok = false;
    std::int32_t Turn = -1;  // the first turn that disagrees; -1 for the header or the end record
    std::string What;        // what disagrees, in words
};

TReplayCheck CheckReplay(const TReplay& replay);
