/*
 * Flushes stdout first, so text already buffered there comes out before this.
 */
#include "platform/standard_output.h"

#include <io.h>

#include <cstdio>

#include "platform/pipes.h"

bool WriteStandardOutput(std::string_view text) {
    std::fflush(stdout);
    return WriteAll(1, text);
}
