#pragma once
// What each side of the platform (POSIX, Win32) gives the code both sides share.

#include <cstdint>
#include <string>

std::int32_t OwnProcessId();
// Whether the process `pid` that started at `started` (ProcessStartTime) has ended; false when that
// cannot be told (another pid space, a process that may not be looked at).
bool ProcessGone(std::int32_t pid, const std::string& started);
