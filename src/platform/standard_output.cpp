/*
 * Flushes stdio before writing to the descriptor directly, so earlier buffered text comes out
 * first.
 */
#include "platform/standard_output.h"

#include <unistd.h>

#include <cstdio>

#include "platform/pipes.h"

bool WriteStandardOutput(std::string_view text) {
    std::fflush(stdout);
    return WriteAll(STDOUT_FILENO, text);
}
