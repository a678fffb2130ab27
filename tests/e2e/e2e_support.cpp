#include "e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {
extern "C" char** environ;

std::vector<std::string> ChildEnvironment(const TEnvironment& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}
}  // namespace

TReferee::TReferee(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const TEnvironment& env)
    : FOutPath(cwd + "/referee.stdout"),
      FErrPath(cwd + "/referee.stderr"),
      FStart(std::chrono::steady_clock::now()) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = ChildEnvironment(env);
    auto argvPtr = Pointers(argv);
    auto envPtr = Pointers(envStrings);
    FPid = fork();
    if (FPid == 0) {
        const int out = open(FOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(FErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setpgid(0, 0);
        execve(argvPtr[0], argvPtr.data(), envPtr.data());
        _exit(127);
    }
}

TReferee::~TReferee() {
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
}

void TReferee::Signal(int sig) {
    if (FPid > 0) kill(FPid, sig);
}

TRefereeRun TReferee::Wait(std::chrono::seconds timeout) {
    TRefereeRun run;
    const auto deadline = FStart + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(FPid, &status, WNOHANG);
        if (done == FPid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            run.TimedOut = true;
            kill(FPid, SIGKILL);
            waitpid(FPid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FPid = -1;
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    run.Out = ReadFileText(FOutPath);
    run.Err = ReadFileText(FErrPath);
    return run;
}

TRefereeRun RunHeadless(const std::vector<std::string>& args, const std::string& cwd,
                        std::chrono::seconds timeout) {
    TReferee referee(args, cwd, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    return referee.Wait(timeout);
}

TXvfb::TXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    FPid = fork();
    if (FPid == 0) {
        close(fds[0]);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    if (!number.empty()) FDisplay = ":" + number;
}

TXvfb::~TXvfb() {
    if (FPid > 0) {
        kill(FPid, SIGTERM);
        waitpid(FPid, nullptr, 0);
    }
}

std::string TXvfb::Shell(const std::string& command) const {
    const std::string full = "DISPLAY=" + FDisplay + " " + command + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(full.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

std::vector<unsigned long> TXvfb::FindWindows(const std::string& title) const {
    // xwininfo lists every window with its title, message boxes included.
    const std::string tree = Shell("xwininfo -root -tree");
    const std::string needle = "\"" + title + "\":";
    std::vector<unsigned long> windows;
    for (std::size_t at = 0; (at = tree.find(needle, at)) != std::string::npos; at += needle.size()) {
        const std::size_t lineStart = tree.rfind('\n', at) + 1;
        const unsigned long window = std::strtoul(tree.c_str() + lineStart, nullptr, 16);
        if (window != 0) windows.push_back(window);
    }
    return windows;
}

unsigned long TXvfb::FindWindow(const std::string& title) const {
    const auto windows = FindWindows(title);
    return windows.empty() ? 0 : windows.front();
}

std::uint32_t TXvfb::TImage::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return 0xFFFFFFFFu;
    const std::size_t i = (static_cast<std::size_t>(y) * Width + x) * 3;
    return (std::uint32_t{Rgb[i]} << 16) | (std::uint32_t{Rgb[i + 1]} << 8) | Rgb[i + 2];
}

TXvfb::TImage TXvfb::Screenshot() const {
    TImage image;
    const std::string ppm = Shell("import -window root -depth 8 ppm:-");
    int maxValue = 0, consumed = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &image.Width, &image.Height, &maxValue, &consumed) != 3)
        return {};
    const std::size_t start = static_cast<std::size_t>(consumed) + 1;
    const std::size_t size = static_cast<std::size_t>(image.Width) * image.Height * 3;
    if (maxValue != 255 || ppm.size() < start + size) return {};
    image.Rgb.assign(ppm.begin() + static_cast<long>(start), ppm.begin() + static_cast<long>(start + size));
    return image;
}

TWindowInfo WindowGeometry(const TXvfb& x, unsigned long window) {
    TWindowInfo geometry;
    WaitUntil([&] {
        const std::string info = x.Shell("xwininfo -id " + std::to_string(window));
        auto field = [&](const std::string& name) {
            const auto at = info.find(name);
            return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
        };
        geometry.X = field("Absolute upper-left X:");
        geometry.Y = field("Absolute upper-left Y:");
        geometry.Width = field("Width:");
        geometry.Height = field("Height:");
        return info.find("Map State: IsViewable") != std::string::npos;
    });
    return geometry;
}

std::string WriteScript(const std::string& path, const std::string& body) {
    WriteFileText(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
}

bool ProcessAlive(int pid) {
    const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return !stat.empty() && close != std::string::npos && stat.substr(close + 2, 1) != "Z";
}

std::vector<int> ProcessesWith(const std::string& marker) {
    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = ReadFileText(entry.path().string() + "/cmdline");
        for (char& ch : cmdline) {
            if (ch == '\0') ch = ' ';
        }
        if (cmdline.find(marker) != std::string::npos && ProcessAlive(std::stoi(name)))
            pids.push_back(std::stoi(name));
    }
    return pids;
}

TArena::TArena(const std::vector<std::string>& args, const std::string& cwd)
    : FOutPath(cwd + "/arena.stdout"), FErrPath(cwd + "/arena.stderr") {
    std::vector<std::string> argv{ARENA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers = Pointers(argv);
    FPid = fork();
    if (FPid == 0) {
        const int out = open(FOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(FErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
}

TArena::~TArena() {
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
}

void TArena::Signal(int sig) { kill(FPid, sig); }

TArenaRun TArena::Wait(std::chrono::seconds timeout) {
    TArenaRun run;
    int status = 0;
    const bool exited = WaitUntil([&] { return waitpid(FPid, &status, WNOHANG) == FPid; }, timeout);
    if (!exited) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &status, 0);
    }
    FPid = -1;
    run.ExitCode = exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = ReadFileText(FOutPath);
    run.Err = ReadFileText(FErrPath);
    return run;
}

TArenaRun RunArena(const std::vector<std::string>& args, const std::string& cwd) {
    TArena arena(args, cwd);
    return arena.Wait();
}
