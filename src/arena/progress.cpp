/*
 * Keeps one status line on standard error current and formats the times shown in it. Show redraws
 * the line and marks it as drawn; Clear erases it only while that mark is set, so calling Clear
 * twice, or with the line disabled, writes nothing.
 */
#include "arena/progress.h"

#include <cstdio>

std::string Duration(std::int64_t time100ns) {
    const std::int64_t seconds = time100ns / 10'000'000;
    char text[32];
    if (seconds < 10) {
        std::snprintf(text, sizeof text, "%.1fs", static_cast<double>(time100ns) / 1e7);
    } else if (seconds < 60) {
        std::snprintf(text, sizeof text, "%llds", static_cast<long long>(seconds));
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%lldm%02llds", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60));
    }
    return text;
}

void TProgressLine::Show(int done, int running, std::int64_t elapsed, const std::string& extra) {
    if (!FEnabled) return;
    std::string eta = "-";
    // The average time per finished match, times the matches left: 4 of 10 done after 20 s gives 5
    // s * 6, so "30s". With none done there is no average, and the dash stays.
    if (done > 0) eta = Duration(elapsed / done * (FTotal - done));
    // \r and erase-to-end: the line is redrawn where it stands; short enough not to wrap.
    std::fprintf(stderr, "\r\033[K%d/%d matches, %d running, %s elapsed, ETA %s%s%s", done, FTotal, running,
                 Duration(elapsed).c_str(), eta.c_str(), extra.empty() ? "" : ", ", extra.c_str());
    std::fflush(stderr);
    FShown = true;
}

void TProgressLine::Clear() {
    if (!FShown) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    FShown = false;
}
