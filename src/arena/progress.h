#pragma once
// The progress line on standard error: matches done, running, elapsed time and the time left. It is
// redrawn in place on a terminal and never written anywhere else.

#include <cstdint>
#include <string>

class TProgressLine {
public:
    TProgressLine(bool enabled, int total) : FEnabled(enabled), FTotal(total) {}
    // elapsed: 100 ns units since the run began; extra, when given, ends the line.
    void Show(int done, int running, std::int64_t elapsed, const std::string& extra = {});
    // Erases the line, so that what follows starts on a clean one.
    void Clear();

private:
    bool FEnabled;
    int FTotal;
    bool FShown = false;
};

// "4.2s", "42s", "3m07s", "1h02m".
std::string Duration(std::int64_t time100ns);
