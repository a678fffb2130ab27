// libFuzzer target: any bytes as a replay file. What the reader accepts must check by the rules without
// a fault, and write out as text that reads back as the same replay.
#include <cstdio>
#include <cstdlib>

#include "replay/replay.h"
#include "replay/replay_check.h"
#include "replay/replay_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TReplayRead read = ParseReplay(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read.Replay) {
        if (read.Error.empty() || read.Error.find('\n') != std::string::npos) {
            std::fprintf(stderr, "a refusal must be one line: \"%s\"\n", read.Error.c_str());
            std::abort();
        }
        return 0;
    }
    const TReplay& replay = *read.Replay;
    (void)CheckReplay(replay);
    std::string text = HeaderLine(replay.Header);
    for (const TReplayTurn& turn : replay.Turns) text += TurnLine(turn);
    text += EndLine(replay.End);
    const TReplayRead again = ParseReplay(text);
    if (!again.Replay || !(*again.Replay == replay)) {
        std::fprintf(stderr, "written out and read back, the replay changed: %s\n%s", again.Error.c_str(),
                     text.c_str());
        std::abort();
    }
    return 0;
}
