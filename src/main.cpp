// The referee: brickfell PLAYER1 PLAYER2 W0 W1 W2 W3 W4 W5 W6 [SEED]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/Unit1.h"
#include "match/Unit2.h"
#include "match/command_line.h"
#include "match/isolation_setup.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/forms.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "replay/replay_recorder.h"

namespace {
// Start-up messages come before the application has its title: the box carries the program's name.
std::string DefaultCaption(const char* argv0) { return ProgramName(argv0 != nullptr ? argv0 : "brickfell"); }

[[noreturn]] void ExitProcess(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // The match thread may still be anywhere: end the process without running destructors under it.
    _exit(code);
}
}  // namespace

int main(int argc, char** argv) {
    const TStartup startup = ExamineCommandLine(std::vector<std::string>(argv, argv + argc));
    if (startup.Outcome != TStartup::TOutcome::Run) {
        std::fprintf(stderr, "%s\n", startup.Message.c_str());
        for (const auto& line : startup.Details) std::fprintf(stderr, "%s\n", line.c_str());
        ShowMessageBox(DefaultCaption(argv[0]), startup.Message);
        return startup.Outcome == TStartup::TOutcome::NotInteger ? 2 : 0;
    }
    TMatchConfig config;
    config.Weights = startup.Weights;
    config.Seed = startup.Seed ? static_cast<std::uint32_t>(*startup.Seed) : SeedFromClock();
    // A seed the user did not choose is the only way to play the same match again.
    if (!startup.Seed) std::fprintf(stderr, "seed: %d\n", SeedArgument(config.Seed));

    // Recording is asked for in the environment: the command line keeps its form and meaning.
    std::unique_ptr<TReplayRecorder> recorder;
    if (const char* path = std::getenv("BRICKFELL_REPLAY"); path != nullptr && *path != '\0') {
        recorder = std::make_unique<TReplayRecorder>(path, "brickfell");
        config.Recorder = recorder.get();
    }

    // Contest mode is asked for in the environment too: before any thread, as the watchdog is forked.
    std::unique_ptr<TIsolation> isolation;
    TMatchIsolation matchIsolation;
    if (const char* setting = std::getenv("BRICKFELL_ISOLATE"); setting != nullptr) {
        std::string error;
        const std::optional<TIsolationRequest> request = ParseIsolationSetting(setting, error);
        for (int p = 1; p <= 2 && request && error.empty(); ++p) {
            if (const auto why = WhyOtherUsersCannotRun(startup.ProgramPaths[p]))
                error =
                    "player \"" + startup.ProgramPaths[p] + "\" cannot be run by the players' users: " + *why;
        }
        if (request && error.empty()) {
            if (const auto why = WhyOtherUsersCannotEnter("."))
                error = "the players' users cannot work here: " + *why;
        }
        if (request && error.empty()) isolation = SetUpIsolation(*request, 2, error);
        if (!error.empty()) {
            std::fprintf(stderr, "brickfell: BRICKFELL_ISOLATE: %s\n", error.c_str());
            return 2;
        }
        if (isolation) {
            std::fprintf(stderr, "brickfell: isolation: players run as %s and %s (%s)\n",
                         isolation->Users[0].Name.c_str(), isolation->Users[1].Name.c_str(),
                         LimitsText(isolation->Limits).c_str());
            for (const std::string& note : isolation->Host->Notes())
                std::fprintf(stderr, "brickfell: isolation: %s\n", note.c_str());
            matchIsolation = {isolation->Host.get(),
                              {TBotUser{}, isolation->Users[0], isolation->Users[1]},
                              isolation->Limits,
                              ""};
            config.Isolation = &matchIsolation;
        }
    }

    InstallShutdownSignals();
    BecomeChildSubreaper();
    Application.Initialize();
    Application.Title = "Brickfell";
    TForm1 form(config, startup.ProgramPaths[1], startup.ProgramPaths[2]);
    Form1 = &form;
    Application.CreateForm(form);
    // A library that gives up calls exit() (Xlib does when the display goes away): end the players and
    // leave at once rather than run static destructors under a match thread that is still running.
    std::atexit([] {
        TerminateAllProcesses();
        std::fflush(nullptr);
        _exit(1);
    });
    Application.Run();
    // A match that ended has written its end record; one cut short says so.
    if (recorder)
        recorder->Abandon(ShutdownRequested() ? "the referee was stopped by a signal"
                                              : "the window was closed");

    if (form.GameThread) {
        form.GameThread->ReapPlayers();
    }
    TerminateAllProcesses();
    ExitProcess(0);
}
