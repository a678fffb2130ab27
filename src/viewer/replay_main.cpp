// brickfell-replay FILE: plays a replay back in a window (exit code 0 when the window is closed, 1 with no
// display to show it on). --check FILE...: the turns rebuilt by the rules (0 all agree, 1 one disagrees).
// --html OUT FILE: the browser viewer with the replay inside. 2 for a file that is not a replay this
// program reads, or a bad command line.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/forms.h"
#include "platform/signals.h"
#include "replay/replay.h"
#include "replay/replay_tool.h"
#include "viewer/replay_form.h"

namespace {
struct TOptions {
    std::vector<std::string> Files;
    std::string File;  // the one file of the window and of --html
    bool Check = false;
    std::string Html;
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
        std::fprintf(stderr,
                     "brickfell-replay: no display to show the replay on (--html OUT.html %s writes a "
                     "page to open in a browser)\n",
                     options.File.c_str());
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
    CLI::App app{
        "Plays a replay back in a window, from turn 0 at 8 turns a second; checks replays by the rules "
        "(--check); writes the browser viewer (--html).",
        "brickfell-replay"};
    // CLI11 would take "/path" for an option on Windows: the command line reads the same everywhere.
    app.allow_windows_style_options(false);
    app.footer(
        "Keys:\n"
        "  space        pause, or play on (from turn 0 again at the last turn)\n"
        "  left, right  one turn back or on, and pause\n"
        "  Home, End    the first or the last turn, and pause\n"
        "  +, -         twice or half as fast (1 to 64 turns a second)\n"
        "  Esc          quit (as closing the window does)");
    TOptions options;
    app.add_option("FILE", options.Files,
                   "The replay, as brickfell or brickfell-arena wrote it (several with --check)")
        ->required();
    app.add_flag("--check", options.Check,
                 "Rebuild every turn by the rules from the seed and the moves, and compare it with what was "
                 "recorded: 'FILE: ok (N turns)', or the first turn that disagrees and exit code 1");
    app.add_option("--html", options.Html, "Write the browser viewer with the replay inside to OUT.html")
        ->option_text("OUT.html");
    try {
        app.parse(argc, argv);
        if (options.Check && !options.Html.empty())
            throw CLI::ValidationError("--check and --html go one at a time");
        if (!options.Check && options.Files.size() != 1)
            throw CLI::ValidationError("FILE: one replay, except with --check");
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (options.Check) return CheckReplayFiles(options.Files, std::cout, std::cerr);
    options.File = options.Files.front();
    if (!options.Html.empty()) return WriteViewerPageFile(options.File, options.Html, std::cerr);
    return ShowReplay(options);
}
