// A whole match on both threads of the referee, in this process: the match thread resolves turns and has
// the boards redrawn through Synchronize while the main thread also repaints them for the window being
// uncovered again and again, and finally shows the verdict box. Built with ThreadSanitizer, this is the
// test that shows a race between the two threads (FLock, the Synchronize queue, the drawing).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "../e2e/e2e_support.h"
#include "display/Unit1.h"
#include "platform/process.h"

namespace {
namespace fs = std::filesystem;

class TCountingForm final : public TForm1 {
public:
    TCountingForm(TMatchConfig config, std::string path1, std::string path2)
        : TForm1(std::move(config), std::move(path1), std::move(path2)) {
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

// A shell script run as a grandchild, in a process group of its own, with $0 set to `arg`. Not a child of
// this process: at the end of a match the referee kills every child of its process that is not a player.
class TDetached {
public:
    TDetached(const char* script, const std::string& arg) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                setpgid(0, 0);
                const int devNull = open("/dev/null", O_RDWR);
                for (int fd = 0; fd <= 2; ++fd) dup2(devNull, fd);
                execl("/bin/sh", "sh", "-c", script, arg.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            setpgid(grandchild, grandchild);
            [[maybe_unused]] const ssize_t n = write(fds[1], &grandchild, sizeof grandchild);
            _exit(0);
        }
        close(fds[1]);
        if (read(fds[0], &FPid, sizeof FPid) != sizeof FPid) FPid = -1;
        close(fds[0]);
        waitpid(child, nullptr, 0);
    }
    ~TDetached() { Stop(); }
    TDetached(const TDetached&) = delete;
    TDetached& operator=(const TDetached&) = delete;
    void Stop() {
        if (FPid > 0) kill(-FPid, SIGKILL);
        FPid = -1;
    }

private:
    pid_t FPid = -1;
};

// A private X server; $0 receives its display number.
const char* const XServer = "exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>\"$0\"";

// Plays the window system from another process (forking this one during the match would hold up its
// threads under ThreadSanitizer): uncovers the main window again and again, one line in $0 each time,
// and dismisses the verdict box once it shows. The box carries the window's title.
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

// Squares side by side clear two rows in turn 5 and send garbage both ways; in turn 6 player 1 sends a
// bad rotation and the match ends.
const std::string Squares = "--move 0 0 --move 0 2 --move 0 4 --move 0 6 --move 0 8";

TEST(WindowThreads, MatchThreadRedrawsWhileTheMainThreadRepaintsAndShowsTheVerdict) {
    TTempDir dir;
    TDetached xServer(XServer, dir / "display");
    std::string display;
    WaitUntil([&] { return (display = ReadFileText(dir / "display")).ends_with("\n"); });
    // Set before any thread starts: the environment is not thread-safe.
    if (!display.empty()) {
        setenv("DISPLAY", (":" + display.substr(0, display.size() - 1)).c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    unsetenv("WAYLAND_DISPLAY");
    const fs::path before = fs::current_path();
    fs::current_path(dir.Path());
    const std::string player = std::string(FIXTURE_DIR) + "/scripted_player ";
    const std::string p1 = WriteScript(dir / "p1.sh", "exec " + player + Squares + " --move 7 0");
    const std::string p2 = WriteScript(dir / "p2.sh", "exec " + player + Squares + " --move 0 0");
    TMatchConfig config;
    config.Weights = {0, 0, 0, 0, 0, 0, 1};

    Application.Initialize();
    Application.Title = "Brickfell";
    TCountingForm form(config, p1, p2);
    Form1 = &form;
    Application.CreateForm(form);

    std::unique_ptr<TDetached> windowSystem;
    if (Application.HasDisplay()) windowSystem = std::make_unique<TDetached>(WindowSystem, dir / "uncovered");
    Application.Run();
    windowSystem.reset();
    form.GameThread->WaitFor();
    form.GameThread->ReapPlayers();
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
