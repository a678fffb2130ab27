// The replay window over a replay made here, for window_test.sh to compare screenshots with. It plays the
// three turns (the timer), tells on standard output the boards of each turn and where the client area is
// on the screen, carries one call from a worker thread to the main thread (Synchronize), and when the window
// is closed says which turn it showed last, and at what speed. Exit code 0; 1 when the call ran on the wrong
// thread; 3 with no display or no window.

#include <windows.h>
// Their W and A macros would rename the members of the same names.
#undef MessageBox
#undef TextOut

#include <cstdio>
#include <string>
#include <thread>

#include "platform/forms.h"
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
}  // namespace

int main() {
    Application.Initialize();
    if (!Application.HasDisplay()) {
        std::printf("no display\n");
        return 3;
    }
    Application.Title = Caption;
    TReplayForm form(ProbeReplay(), Caption);
    Application.CreateForm(form);
    if (!form.HasWindow()) return 3;

    HWND window = FindWindowW(L"BrickfellForm", nullptr);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    PrintBoards();
    std::printf("client %ld %ld\n", origin.x, origin.y);
    std::fflush(stdout);

    bool onMainThread = false;
    std::thread worker([&] {
        MainThreadQueue().Synchronize([&] { onMainThread = IsMainThread(); });
        std::printf("synchronized %s\n", onMainThread ? "on the main thread" : "on another thread");
        std::fflush(stdout);
    });
    Application.Run();
    worker.join();
    std::printf("closed at turn %d, %s, %d turns/s\n", form.Playback().Position(),
                form.Playback().Playing() ? "playing" : "paused", form.Playback().TurnsPerSecond());
    std::fflush(stdout);
    return onMainThread ? 0 : 1;
}
