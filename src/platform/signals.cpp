/*
 * Two atomics carry all the state here: the handler reads one and sets the other, and the
 * functions below do the reverse from normal code.
 */
#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {
std::atomic<bool> Requested{false};
std::atomic<bool> InModalBox{false};

void OnShutdownSignal(int) {
    // _exit may be called from a signal handler, which exit may not.
    if (InModalBox.load()) _exit(0);
    Requested.store(true);
}
}  // namespace

void InstallShutdownSignals() {
    struct sigaction action {};
    action.sa_handler = OnShutdownSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool ShutdownRequested() { return Requested.load(); }

void SetInModalBox(bool inBox) { InModalBox.store(inBox); }
