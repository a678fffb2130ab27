/*
 * Backs two operations on replay files: checking a list of them against the rules, and wrapping
 * one in a viewer page. Failures are reported on err, and out receives only the lines of files
 * that pass. Checking carries on after a bad file, while writing a page stops at the first
 * failure.
 */
#include "replay/replay_tool.h"

#include "platform/files.h"
#include "replay/replay.h"
#include "replay/replay_check.h"
#include "replay/viewer_page.h"

int CheckReplayFiles(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
    int worst = ReplayAgrees;
    for (const std::string& path : files) {
        const TReplayRead read = ReadReplayFile(path);
        if (!read.Replay) {
            err << "brickfell-replay: " << read.Error << "\n";
            // The codes rise with severity, so the maximum keeps the worst: an unreadable file (2)
            // followed by one that disagrees (1) still returns 2.
            worst = std::max(worst, ReplayUnreadable);
            continue;
        }
        const TReplayCheck check = CheckReplay(*read.Replay);
        if (!check.Ok) {
            // A negative turn places the disagreement in the end record.
            err << "brickfell-replay: " << path << ": "
                << (check.Turn >= 0 ? "turn " + std::to_string(check.Turn) : std::string("the end record"))
                << ": " << check.What << "\n";
            worst = std::max(worst, ReplayDisagrees);
            continue;
        }
        const TReplay& replay = *read.Replay;
        out << path << ": ok (" << replay.Turns.back().Turn << " turns"
            << (replay.End.Finished ? std::string() : ", cut short: " + replay.End.Why) << ")\n";
    }
    return worst;
}

int WriteViewerPageFile(const std::string& replayPath, const std::string& pagePath, std::ostream& err) {
    const TFileText file = ReadFileText(replayPath, MaxReplayBytes);
    if (!file.Ok) {
        err << "brickfell-replay: " << replayPath << ": " << file.Error << "\n";
        return ReplayUnreadable;
    }
    // Parsed only as a test: the page receives file.Text, the very text that passed, not a second
    // read of the file.
    const TReplayRead read = ParseReplay(file.Text);
    if (!read.Replay) {
        err << "brickfell-replay: " << replayPath << ": " << read.Error << "\n";
        return ReplayUnreadable;
    }
    std::string why;
    if (!WriteFileAtomically(pagePath, ViewerPage(file.Text), &why)) {
        err << "brickfell-replay: cannot write " << pagePath << ": " << why << "\n";
        // A page that cannot be written shares exit code 2 with a replay that cannot be read.
        return ReplayUnreadable;
    }
    return ReplayAgrees;
}
