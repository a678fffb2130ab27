#pragma once
// <windows.h> for the Win32 side of the platform, with the macros that would rename our own functions
// (CreateProcess, DeleteFile, MessageBox) taken back, and helpers the side shares.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CreateProcess
#undef DeleteFile
#undef MessageBox

#include <cstdint>
#include <string>

namespace win32 {

// The text strerror gives for the errno that the C runtime maps this Win32 error to, so that messages
// read as they do on Linux ("No such file or directory"); the system's own text for the others.
std::string ErrorText(DWORD error);

// A kernel handle closed with its owner.
class THandleOwner {
public:
    THandleOwner() = default;
    explicit THandleOwner(HANDLE handle) : FHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    THandleOwner(THandleOwner&& other) noexcept : FHandle(other.FHandle) { other.FHandle = nullptr; }
    THandleOwner& operator=(THandleOwner&& other) noexcept {
        if (this != &other) {
            Reset();
            FHandle = other.FHandle;
            other.FHandle = nullptr;
        }
        return *this;
    }
    THandleOwner(const THandleOwner&) = delete;
    THandleOwner& operator=(const THandleOwner&) = delete;
    ~THandleOwner() { Reset(); }
    HANDLE Get() const { return FHandle; }
    explicit operator bool() const { return FHandle != nullptr; }
    void Reset() {
        if (FHandle != nullptr) CloseHandle(FHandle);
        FHandle = nullptr;
    }
    HANDLE Release() {
        HANDLE handle = FHandle;
        FHandle = nullptr;
        return handle;
    }

private:
    HANDLE FHandle = nullptr;
};

// A waitable timer of 100 ns resolution where the system has one (Windows 10 1803 and later), else the
// plain one, which keeps to the system tick (15.6 ms unless raised).
HANDLE CreatePreciseTimer();
// Arms the timer to go off `relative100ns` from now (at once when not positive).
void ArmTimer(HANDLE timer, std::int64_t relative100ns);

// FILETIME to 100 ns units.
inline std::int64_t FileTimeValue(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

}  // namespace win32
