// A child for the process-service tests. It takes no arguments (players get none): PROBE_MODE and
// PROBE_OUT in the environment say what to do.
//   report      write "pid argc argv0|cwd|fds|SIGIO-ignored|stdin" to PROBE_OUT and exit
//   spin        burn CPU forever
//   sleep       sleep forever
//   grandchild  fork a sleeping child, write its pid to PROBE_OUT, sleep forever
//   escaper     the same, but the child leaves the process group and session with setsid()
//   exit        exit at once with code 3
// On Windows "report" writes "pid argc [argv0]|cwd|job|stdin": job is "in a job" or "no job", stdin is
// "NUL", "console", "pipe", "file" or "none"; the grandchild is this program again in "sleep" mode, and
// the escaper asks for it to leave the job (CREATE_BREAKAWAY_FROM_JOB), or failing that, to start with
// no console in a process group of its own.
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#endif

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

#ifdef _WIN32
std::string StandardInput() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return "none";
    DWORD mode = 0;
    switch (GetFileType(in)) {
        case FILE_TYPE_CHAR:
            return GetConsoleMode(in, &mode) ? "console" : "NUL";
        case FILE_TYPE_PIPE:
            return "pipe";
        case FILE_TYPE_DISK:
            return "file";
        default:
            return "none";
    }
}

[[noreturn]] void SleepForever() {
    for (;;) Sleep(INFINITE);
}

// This program again, sleeping; its pid, or 0.
DWORD StartSleeper(DWORD flags) {
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    SetEnvironmentVariableW(L"PROBE_MODE", L"sleep");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program, nullptr, nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &child))
        return 0;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return child.dwProcessId;
}
}  // namespace

int main(int argc, char** argv) {
    const std::string mode = Env("PROBE_MODE");
    if (mode == "report") {
        char cwd[MAX_PATH] = "";
        GetCurrentDirectoryA(MAX_PATH, cwd);
        BOOL inJob = FALSE;
        IsProcessInJob(GetCurrentProcess(), nullptr, &inJob);
        WriteOut(std::to_string(GetCurrentProcessId()) + " " + std::to_string(argc) + " [" +
                 (argc > 0 ? argv[0] : "") + "]|" + cwd + "|" + (inJob ? "in a job" : "no job") + "|" +
                 StandardInput());
        return 0;
    }
    if (mode == "spin") {
        for (unsigned long counter = 0;; ++counter) asm volatile("" : : "r"(counter));
    }
    if (mode == "grandchild" || mode == "escaper") {
        DWORD child = 0;
        if (mode == "escaper") child = StartSleeper(CREATE_BREAKAWAY_FROM_JOB);
        if (child == 0 && mode == "escaper")
            child = StartSleeper(CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS);
        if (child == 0) child = StartSleeper(0);
        WriteOut(std::to_string(child));
        SleepForever();
    }
    if (mode == "exit") return 3;
    SleepForever();
}
#else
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
#endif
