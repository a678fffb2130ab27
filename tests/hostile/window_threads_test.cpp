// A whole match on both threads of the referee, in this process: the match thread resolves turns and has
// the boards redrawn through Synchronize while the main thread also repaints them for the window being
// uncovered again and again, and finally shows the verdict box. Built with ThreadSanitizer, this is the
// test that shows a race between the two threads (FLock, the Synchronize queue, the drawing).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../e2e/e2e_support.h"
#include "display/Unit1.h"
#include "platform/process.h"

namespace {
namespace fs = std::filesystem;

class TCountingForm final : public TForm1 {
public:
    TCountingForm(std::string path1, std::string path2) : TForm1(std::move(path1), std::move(path2)) {
        PaintBox1.OnPaint = [this] {
            ++Repaints;
            PaintBox1Paint();
        };
    }
    void RedrawBoards() override {
        ++Redraws;
        TForm1::RedrawBoards();
    }
    // Main thread only.
    int Redraws = 0;   // asked for by the match thread
    int Repaints = 0;  // asked for by the window system
};

// Plays the window system from another process (forking this one during the match would hold up its
// threads under ThreadSanitizer): uncovers the main window again and again, one line in `count` each
// time, and dismisses the verdict box once it shows. The box carries the window's title.
const char* const WindowSystem = R"(
main=
while :; do
    ids=$(xwininfo -root -tree 2>/dev/null | grep '"Brickfell":' | awk '{print $1}')
    n=$(printf '%s\n' "$ids" | grep -c .)
    [ -z "$main" ] && [ "$n" = 1 ] && main=$ids
    if [ "$n" -ge 2 ]; then
        for id in $ids; do [ "$id" = "$main" ] || xdotool key --window "$id" Return; done
    elif [ -n "$main" ]; then
        xdotool windowunmap --sync "$main" windowmap --sync "$main" >/dev/null 2>&1 && echo >> "$0"
    fi
    sleep 0.02
done)";

class TWindowSystem {
public:
    // Nothing runs when there is no display.
    explicit TWindowSystem(const std::string& count) {
        if (!Application.HasDisplay()) return;
        FPid = fork();
        if (FPid == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", WindowSystem, count.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~TWindowSystem() { Stop(); }
    void Stop() {
        if (FPid > 0) {
            kill(-FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
            FPid = -1;
        }
    }
    TWindowSystem(const TWindowSystem&) = delete;
    TWindowSystem& operator=(const TWindowSystem&) = delete;

private:
    pid_t FPid = -1;
};

// Squares side by side clear two rows in turn 5 and send garbage both ways; in turn 6 player 1 sends a
// bad rotation and the match ends.
const std::string Squares = "--move 0 0 --move 0 2 --move 0 4 --move 0 6 --move 0 8";

TEST(WindowThreads, MatchThreadRedrawsWhileTheMainThreadRepaintsAndShowsTheVerdict) {
    TXvfb x;
    // Set before any thread starts: the environment is not thread-safe.
    if (x.Ok()) {
        setenv("DISPLAY", x.Display().c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    unsetenv("WAYLAND_DISPLAY");
    TTempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.Path());
    const std::string player = std::string(FIXTURE_DIR) + "/scripted_player ";
    const std::string p1 = WriteScript(dir / "p1.sh", "exec " + player + Squares + " --move 7 0");
    const std::string p2 = WriteScript(dir / "p2.sh", "exec " + player + Squares + " --move 0 0");
    PieceWeights = {0, 0, 0, 0, 0, 0, 1};
    WeightTotal = 1;

    Application.Initialize();
    Application.Title = "Brickfell";
    TCountingForm form(p1, p2);
    Form1 = &form;
    Application.CreateForm(form);

    TWindowSystem windowSystem(dir / "uncovered");
    Application.Run();
    windowSystem.Stop();
    form.GameThread->WaitFor();
    for (int p = 1; p <= 2; ++p) ReapProcess(form.GameThread->FProcessHandles[p]);
    fs::current_path(before);
    const std::string uncovered = ReadFileText(dir / "uncovered");

    EXPECT_EQ(form.GameThread->FVerdict,
              "Game over.\r\nPlayer 1: passed an incorrect parameter\r\nPlayer 2: still alive");
    EXPECT_EQ(form.GameThread->FTurn, 6);
    EXPECT_GT(form.Redraws, 5 * 10) << "every drop step of five turns is redrawn";
    if (Application.HasDisplay()) {
        EXPECT_FALSE(uncovered.empty());
        EXPECT_GT(form.Repaints, 1) << "uncovering the window repaints it";
    }
}
}  // namespace
