// A bot that answers at once and wakes only for its own messages, for measuring the referee rather than
// the bot: it sleeps on an inotify watch of its own ".in" (the referee rewrites that file in place, so
// each close after writing is one new message) and renames each ".out" into place.
//
// Only squares are to be dealt (weights 0 0 0 0 0 0 1): it lays them at columns 0, 2, 4, 6, 8 in turn,
// clearing two rows every five turns, for INSTANT_TURNS turns (default 1000), then stacks them at
// column 8 until it loses.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {
const std::string Folder = "communication";
const std::string Id = std::to_string(getpid());
const std::string InName = Id + ".in";
const pid_t Referee = getppid();

void Send(const std::string& text) {
    const std::string temp = Folder + "/" + Id + ".tmp";
    std::ofstream(temp, std::ios::binary) << text;
    std::rename(temp.c_str(), (Folder + "/" + Id + ".out").c_str());
}

// Sleeps until the referee has closed the ".in" after writing it; false once the referee is gone.
bool AwaitIn(int notify, int& fileWatch) {
    for (;;) {
        pollfd watch{notify, POLLIN, 0};
        if (poll(&watch, 1, 100) <= 0) {
            if (getppid() != Referee) return false;
            continue;
        }
        alignas(inotify_event) char events[4096];
        bool arrived = false;
        for (ssize_t got; (got = read(notify, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->wd == fileWatch || (event->len > 0 && InName == event->name)) arrived = true;
            }
        }
        if (!arrived) continue;
        if (fileWatch < 0)
            fileWatch = inotify_add_watch(notify, (Folder + "/" + InName).c_str(), IN_CLOSE_WRITE);
        return true;
    }
}
}  // namespace

int main() {
    const char* turns = std::getenv("INSTANT_TURNS");
    const int last = turns != nullptr ? std::atoi(turns) : 1000;
    const int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The folder only until the ".in" exists: then just the file, so that nobody else's writes wake us.
    const int folderWatch = inotify_add_watch(notify, Folder.c_str(), IN_CLOSE_WRITE);
    if (notify < 0 || folderWatch < 0) return 1;
    int fileWatch = -1;
    Send("1\n");
    for (int turn = 1; AwaitIn(notify, fileWatch); ++turn) {
        if (folderWatch >= 0 && fileWatch >= 0 && turn == 1) inotify_rm_watch(notify, folderWatch);
        const int column = turn <= last ? 2 * ((turn - 1) % 5) : 8;
        Send("2\n0\n" + std::to_string(column) + "\n");
    }
    return 0;
}
