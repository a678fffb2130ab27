/*
 * Gives each thread its own id, unlike getpid, which all threads share.
 */
#include "platform/thread.h"

#include <unistd.h>

int CurrentThreadId() { return static_cast<int>(gettid()); }
