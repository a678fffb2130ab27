/*
 * Silences a slot's process without closing what the slot holds.
 */
#include "platform/event_wait.h"

void TEventWait::Unwatch(int slot) { FSlots[static_cast<std::size_t>(slot)].Active = false; }
