#pragma once
// The animation's pauses, each falling due a fixed time after the previous one was due rather than after
// the previous sleep returned, so that the sleeps' overshoot does not add up over a turn.

#include <cstdint>

#include "platform/clock.h"

class TPacer {
public:
    TPacer(TClock& clock, bool enabled) : FClock(clock), FEnabled(enabled) {}
    // The next pause counts from now.
    void Restart() { FDueUs = FEnabled ? FClock.NowUs() : 0; }
    // Sleeps until ms after the previous pause was due. A pause already overdue does not sleep, and the
    // next one then counts from now: a long stall is not made up for by a burst of frames.
    void Pause(int ms) {
        if (!FEnabled) return;
        FDueUs += std::int64_t{ms} * 1000;
        const std::int64_t now = FClock.NowUs();
        if (FDueUs <= now) {
            FDueUs = now;
            return;
        }
        FClock.SleepUntilUs(FDueUs);
    }

private:
    TClock& FClock;
    bool FEnabled;
    std::int64_t FDueUs = 0;
};
