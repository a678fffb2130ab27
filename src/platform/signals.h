#pragma once
// Ctrl-C, SIGTERM and SIGHUP: the handler only sets a flag; the message loop notices it and closes the
// window as a user would.

// Installs the handlers and ignores SIGPIPE (a closed standard output must not kill the referee).
void InstallShutdownSignals();
bool ShutdownRequested();
// While a modal box blocks the message loop nobody would notice the flag, and nothing is left to end:
// a signal then exits at once.
void SetInModalBox(bool inBox);
