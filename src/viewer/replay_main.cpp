// brickfell-replay FILE: plays a replay back in a window. Exit code 0 when the window is closed, 2 for a
// file that is not a replay this program reads or a bad command line, 1 with no display to show it on.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/forms.h"
#include "platform/signals.h"
#include "replay/replay.h"
#include "viewer/replay_form.h"

namespace {
struct TOptions {
    std::string File;
};

int ShowReplay(const TOptions& options) {
    TReplayRead read = ReadReplayFile(options.File);
    if (!read.Replay) {
        std::fprintf(stderr, "%s\n", read.Error.c_str());
        return 2;
    }
    InstallShutdownSignals();
    Application.Initialize();
    if (!Application.HasDisplay()) {
        std::fprintf(stderr, "brickfell-replay: no display to show the replay on\n");
        return 1;
    }
    Application.Title = "Brickfell replay";
    TReplayForm form(std::move(*read.Replay),
                     "Brickfell replay: " + std::filesystem::path(options.File).filename().string());
    Application.CreateForm(form);
    if (!form.HasWindow()) return 1;
    Application.Run();
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Plays a replay back in a window, from turn 0 at 8 turns a second.", "brickfell-replay"};
    app.footer(
        "Keys:\n"
        "  space        pause, or play on (from turn 0 again at the last turn)\n"
        "  left, right  one turn back or on, and pause\n"
        "  Home, End    the first or the last turn, and pause\n"
        "  +, -         twice or half as fast (1 to 64 turns a second)\n"
        "  Esc          quit (as closing the window does)");
    TOptions options;
    app.add_option("FILE", options.File, "The replay, as brickfell or brickfell-arena wrote it")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    return ShowReplay(options);
}
