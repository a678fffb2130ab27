#include "platform/signals.h"

#include <atomic>

#include "platform/win32/win32.h"

namespace {
std::atomic<bool> Requested{false};
std::atomic<bool> InModalBox{false};

// Runs on a thread of its own. Closing the console, logging off or shutting down end the process once the
// handler returns: it waits a little so that the message loop can end the players and leave first (the
// players' jobs end them anyway when the referee's handles close).
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (InModalBox.load()) ExitProcess(0);
    Requested.store(true);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(4000);
    return TRUE;
}
}  // namespace

void InstallShutdownSignals() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool ShutdownRequested() { return Requested.load(); }

void SetInModalBox(bool inBox) { InModalBox.store(inBox); }
