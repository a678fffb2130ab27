#pragma once
// The referee's standard output, which the players inherit and so share with it.

#include <string_view>

// Writes all of text, after anything still buffered for standard output, and waits while the output
// is full rather than dropping text: a player may have made the output it shares non-blocking. False
// only when the output is gone (closed, or a pipe nobody reads from any more).
bool WriteStandardOutput(std::string_view text);
