/*
 * GetConsoleMode succeeds only on a console, so files and pipes give false.
 */
#include "platform/terminal.h"

#include "platform/win32/win32.h"

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
