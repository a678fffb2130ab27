/*
 * Tells monotonic time from the performance counter, sleeps on waitable timers, and turns Windows
 * error codes into text. One conversion routine scales the counter to milliseconds, microseconds
 * or 100 ns units, and both the sleep by duration and the sleep until a deadline end in the same
 * per-thread timer wait. The timer helpers are shared with the event waits, which arm a timer of
 * their own. Only the UTC timestamp reads the wall clock, which may be set back or forward.
 */
#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/win32/win32.h"

namespace {
std::int64_t Frequency() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<std::int64_t>(f.QuadPart);
    }();
    return frequency;
}

std::int64_t Counter() {
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    return static_cast<std::int64_t>(c.QuadPart);
}

// The counter in units of `per` a second, without overflow for a counter of several days.
std::int64_t CounterIn(std::int64_t per) {
    const std::int64_t count = Counter();
    const std::int64_t frequency = Frequency();
    // Whole seconds and the remainder are scaled apart, so count is never multiplied by per
    // directly. At frequency 10,000,000 and per 1,000,000, a count of 25,000,000 gives 2,000,000 +
    // 500,000.
    return count / frequency * per + count % frequency * per / frequency;
}

// Sleep() keeps to the system tick; a high-resolution timer per thread keeps the pacing's 10 ms steps.
void SleepFor100ns(std::int64_t relative) {
    if (relative <= 0) return;
    thread_local win32::THandleOwner timer(win32::CreatePreciseTimer());
    // With no timer the wait is rounded up to whole milliseconds: 15,000 units become 2 ms, not 1.
    if (!timer) {
        ::Sleep(static_cast<DWORD>((relative + 9'999) / 10'000));
        return;
    }
    win32::ArmTimer(timer.Get(), relative);
    WaitForSingleObject(timer.Get(), INFINITE);
}

class TSystemClock final : public TClock {
public:
    std::int64_t NowUs() override { return CounterIn(1'000'000); }
    void SleepUntilUs(std::int64_t dueUs) override {
        // The clock is read again after each sleep, so an early wake only sleeps the rest; a
        // deadline already past returns at once.
        for (std::int64_t now = NowUs(); now < dueUs; now = NowUs()) SleepFor100ns((dueUs - now) * 10);
    }
};
}  // namespace

namespace win32 {
std::string ErrorText(DWORD error) {
    int mapped = 0;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            mapped = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            mapped = EACCES;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            mapped = ENOSPC;
            break;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            mapped = EEXIST;
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            mapped = ENOMEM;
            break;
        case ERROR_BAD_EXE_FORMAT:
            mapped = ENOEXEC;
            break;
        case ERROR_DIRECTORY:
            mapped = ENOTDIR;
            break;
        default:
            break;
    }
    // Mapped codes take the C runtime's errno wording; the others fall through to the system's own
    // message.
    if (mapped != 0) return std::strerror(mapped);
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) LocalFree(text);
    // System messages end in a full stop and line break, which would spoil a longer line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : message;
}

HANDLE CreatePreciseTimer() {
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
    HANDLE timer =
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    // Systems that don't know the high-resolution flag refuse it, so an ordinary timer is tried;
    // the result may still be null.
    if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    return timer;
}

void ArmTimer(HANDLE timer, std::int64_t relative100ns) {
    LARGE_INTEGER due{};
    // The floor of 1 keeps the value below zero, as other values mean an absolute time.
    due.QuadPart = -std::max<std::int64_t>(relative100ns, 1);  // negative: relative to now
    SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
}
}  // namespace win32

std::int64_t MonotonicMs() { return CounterIn(1000); }

std::int64_t Monotonic100ns() { return CounterIn(10'000'000); }

void Sleep(int ms) {
    // Widened before multiplying: in a 32-bit int, 214,749 ms would already overflow.
    if (ms > 0) SleepFor100ns(std::int64_t{ms} * 10'000);
}

std::uint32_t SeedFromClock() { return static_cast<std::uint32_t>(Counter()); }

TClock& SystemClock() {
    static TSystemClock clock;
    return clock;
}

std::string UtcTimestamp() {
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", utc.wYear, utc.wMonth, utc.wDay,
                  utc.wHour, utc.wMinute, utc.wSecond);
    return text;
}
