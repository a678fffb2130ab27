/*
 * Gives the Win32 id of the calling thread as an int.
 */
#include "platform/thread.h"

#include "platform/win32/win32.h"

int CurrentThreadId() { return static_cast<int>(GetCurrentThreadId()); }
