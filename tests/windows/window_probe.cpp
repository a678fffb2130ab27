// The two windows over boards made here, for window_test.sh to compare screenshots with. Both tell on
// standard output the boards of each turn and where the client area is on the screen.
//   window_probe replay    The replay window: it plays the three turns (the timer), carries one call from a
//                          worker thread to the main thread, and when closed says which turn it showed last
//                          and at what speed.
//   window_probe referee   The referee's window, drawn as the match thread draws it (the boards set under
//                          their lock, then RedrawBoards through Synchronize): turn 1, then turn 2, then the
//                          verdict's box, each after a line on standard input; stops on Ctrl-C.
// Exit code 0; 1 when a call ran on the wrong thread; 2 for a bad command line; 3 with no display or no
// window.

#include <windows.h>
// Their W and A macros would rename the members of the same names.
#undef MessageBox
#undef TextOut

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "display/Unit1.h"
#include "platform/forms.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "viewer/replay_form.h"

namespace {
constexpr const char* Caption = "Brickfell window probe";

// Filled cells of player p's board in turn t: patterns that differ between the players and the turns, with
// both colours in every row and column, and the corners filled in the last turn.
bool Filled(int t, int p, int r, int c) {
    if (t == 0) return false;
    if (t == 1) return (r + 2 * c + p) % 5 == 0;
    return (3 * r + c + 2 * p) % 4 == 0 || (r == 0 && c == 0) ||
           (r == BoardHeight - 1 && c == BoardWidth - 1);
}

TReplay ProbeReplay() {
    TReplay replay;
    replay.Header.Program = "brickfell";
    replay.Header.Started = "2026-12-21T18:00:00Z";
    replay.Header.Seed = 1;
    replay.Header.Weights = {1, 1, 1, 1, 1, 1, 1};
    replay.Header.Players[1] = {"left", "bots/left"};
    replay.Header.Players[2] = {"right", "bots/right"};
    for (int t = 0; t < 3; ++t) {
        TReplayTurn& turn = replay.Turns.emplace_back();
        turn.Turn = t;
        turn.Piece = t == 0 ? -1 : 0;
        turn.Played = t > 0;
        for (int p = 1; p <= 2; ++p) {
            if (t > 0) turn.Players[p].Move = std::array<std::int32_t, 2>{0, 0};
            for (int r = 0; r < BoardHeight; ++r)
                for (int c = 0; c < BoardWidth; ++c)
                    if (Filled(t, p, r, c)) turn.Players[p].Board[r * BoardWidth + c] = GarbageCell;
        }
    }
    replay.End.Finished = true;
    replay.End.Turns = 2;
    replay.End.Verdict = "Game over.\nPlayer 1: still alive\nPlayer 2: still alive";
    replay.End.Players[1].Status = 1;
    replay.End.Players[2].Status = 1;
    return replay;
}

void PrintBoards() {
    for (int t = 0; t < 3; ++t) {
        for (int p = 1; p <= 2; ++p) {
            std::string rows;
            for (int r = 0; r < BoardHeight; ++r) {
                rows += r == 0 ? "" : "/";
                for (int c = 0; c < BoardWidth; ++c) rows += Filled(t, p, r, c) ? '#' : '.';
            }
            std::printf("board %d %d %s\n", t, p, rows.c_str());
        }
    }
}

void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Where the form's client area is on the screen, found by its caption.
void PrintClientOrigin(const std::string& caption) {
    HWND window = FindWindowW(L"BrickfellForm", std::wstring(caption.begin(), caption.end()).c_str());
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    std::printf("client %ld %ld\n", origin.x, origin.y);
    std::fflush(stdout);
}

bool WaitForLine() {
    char line[64];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

int ShowReplayWindow() {
    Application.Title = Caption;
    TReplayForm form(ProbeReplay(), Caption);
    Application.CreateForm(form);
    if (!form.HasWindow()) return 3;
    PrintBoards();
    PrintClientOrigin(Caption);

    bool onMainThread = false;
    std::thread worker([&] {
        MainThreadQueue().Synchronize([&] { onMainThread = IsMainThread(); });
        Say(onMainThread ? "synchronized on the main thread" : "synchronized on another thread");
    });
    Application.Run();
    worker.join();
    std::printf("closed at turn %d, %s, %d turns/s\n", form.Playback().Position(),
                form.Playback().Playing() ? "playing" : "paused", form.Playback().TurnsPerSecond());
    std::fflush(stdout);
    return onMainThread ? 0 : 1;
}

int ShowRefereeWindow() {
    InstallShutdownSignals();
    Application.Title = "Brickfell";
    TMatchConfig config;
    config.Weights = {1, 1, 1, 1, 1, 1, 1};
    TForm1 form(config, "", "");
    // The match, not started: this thread draws its boards instead of the rules.
    form.OnCreate = [&] { form.GameThread = std::make_unique<TGameThread>(config, form, MainThreadQueue()); };
    Application.CreateForm(form);
    if (!form.HasWindow()) return 3;
    PrintBoards();
    PrintClientOrigin(form.Caption);

    bool onMainThread = true;
    std::thread worker([&] {
        for (int t = 1; t <= 2 && WaitForLine(); ++t) {
            {
                TLock lock(form.GameThread->FLock);
                for (int p = 1; p <= 2; ++p) {
                    for (int cell = 0; cell < BoardCells; ++cell)
                        form.GameThread->FBoards[p][cell] =
                            Filled(t, p, cell / BoardWidth, cell % BoardWidth) ? GarbageCell : EmptyCell;
                }
            }
            MainThreadQueue().Synchronize([&] {
                onMainThread = onMainThread && IsMainThread();
                form.RedrawBoards();
            });
            std::printf("drawn %d\n", t);
            std::fflush(stdout);
        }
        if (!WaitForLine()) return;
        form.GameThread->FVerdict = "Game over.\r\nPlayer 1: still alive\r\nPlayer 2: lost";
        MainThreadQueue().Synchronize([&] {
            onMainThread = onMainThread && IsMainThread();
            form.ShowVerdict();
        });
        Say("verdict dismissed");
    });
    Application.Run();
    Say(ShutdownRequested() ? "closed by Ctrl-C" : "closed");
    // The worker may still wait for a line that will not come.
    worker.detach();
    return onMainThread ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "replay" && mode != "referee") {
        std::fprintf(stderr, "usage: window_probe replay|referee\n");
        return 2;
    }
    Application.Initialize();
    if (!Application.HasDisplay()) {
        Say("no display");
        return 3;
    }
    return mode == "replay" ? ShowReplayWindow() : ShowRefereeWindow();
}
