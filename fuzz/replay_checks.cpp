/*
 * Parses the input, runs the rules check only to see that it returns, then rebuilds the text line
 * by line and parses that for comparison.
 */
#include "replay_checks.h"

#include "replay/replay.h"
#include "replay/replay_check.h"
#include "replay/replay_format.h"

std::string CheckReplayReader(std::string_view data) {
    const TReplayRead read = ParseReplay(data);
    if (!read.Replay) {
        if (read.Error.empty() || read.Error.find('\n') != std::string::npos)
            return "a refusal must be one line: \"" + read.Error + "\"";
        return {};
    }
    const TReplay& replay = *read.Replay;
    (void)CheckReplay(replay);
    std::string text = HeaderLine(replay.Header);
    for (const TReplayTurn& turn : replay.Turns) text += TurnLine(turn);
    text += EndLine(replay.End);
    // The rebuilt text need not match the input; only the two parsed replays must be equal.
    const TReplayRead again = ParseReplay(text);
    if (!again.Replay || !(*again.Replay == replay))
        return "written out and read back, the replay changed: " + again.Error + "\n" + text;
    return {};
}
