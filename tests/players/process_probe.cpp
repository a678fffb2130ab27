// A child for the process-service tests. It takes no arguments (players get none): PROBE_MODE and
// PROBE_OUT in the environment say what to do.
//   report      write "pid argc argv0|cwd|fds|SIGIO-ignored|stdin" to PROBE_OUT and exit
//   spin        burn CPU forever
//   sleep       sleep forever
//   grandchild  fork a sleeping child, write its pid to PROBE_OUT, sleep forever
//   escaper     the same, but the child leaves the process group and session with setsid()
//   exit        exit at once with code 3
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void WriteOut(const std::string& text) {
    const std::string path = Env("PROBE_OUT");
    const std::string temp = path + ".tmp";
    if (FILE* f = std::fopen(temp.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
        std::rename(temp.c_str(), path.c_str());
    }
}

std::string OpenDescriptors() {
    std::string fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        fds += std::string(entry->d_name) + " ";
    }
    closedir(dir);
    return fds;
}

[[noreturn]] void SleepForever() {
    for (;;) pause();
}
}  // namespace

int main(int argc, char** argv) {
    const std::string mode = Env("PROBE_MODE");
    if (mode == "report") {
        char cwd[PATH_MAX] = "";
        if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
        char stdinTarget[PATH_MAX] = "";
        const ssize_t n = readlink("/proc/self/fd/0", stdinTarget, sizeof stdinTarget - 1);
        if (n > 0) stdinTarget[n] = '\0';
        struct sigaction io {};
        sigaction(SIGIO, nullptr, &io);
        WriteOut(std::to_string(getpid()) + " " + std::to_string(argc) + " [" + (argc > 0 ? argv[0] : "") +
                 "]|" + cwd + "|" + OpenDescriptors() + "|" +
                 (io.sa_handler == SIG_IGN ? "ignored" : "default") + "|" + stdinTarget);
        return 0;
    }
    if (mode == "spin") {
        for (unsigned long counter = 0;; ++counter) asm volatile("" : : "r"(counter));
    }
    if (mode == "grandchild" || mode == "escaper") {
        const pid_t child = fork();
        if (child == 0) {
            if (mode == "escaper") setsid();
            SleepForever();
        }
        WriteOut(std::to_string(child));
        SleepForever();
    }
    if (mode == "exit") return 3;
    SleepForever();
}
