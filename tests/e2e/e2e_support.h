#pragma once
// Running the real referee binary in a scratch folder, with or without a (virtual) display.
//
// On Windows (under Wine) the programs are started with CreateProcess, players cannot be shell scripts,
// and what needs Xvfb, signals other than a kill, or /proc is not available: those tests skip, saying
// why (SkipReason).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../unit/test_support.h"

struct TRefereeRun {
    int ExitCode = -1;  // -1: killed by a signal or timed out
    bool TimedOut = false;
    std::string Out;
    std::string Err;
    double Seconds = 0;
};

// How long a run may take before it is killed. Under Wine every process start queues at the one wineserver
// of the prefix, and the Windows side of Wait stretches every limit five times.
inline constexpr std::chrono::seconds RunTimeout{60};

// Environment changes for a child: a value to set, or nullopt to unset.
using TEnvironment = std::map<std::string, std::optional<std::string>>;

// A running referee; output is collected into files in the working folder.
class TReferee {
public:
    TReferee(const std::vector<std::string>& args, const std::string& cwd, const TEnvironment& env)
        : TReferee(BRICKFELL_BINARY, args, cwd, env) {}
    // Another of the project's programs, run the same way.
    TReferee(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             const TEnvironment& env);
    ~TReferee();
    TReferee(const TReferee&) = delete;
    TReferee& operator=(const TReferee&) = delete;
    int Pid() const { return FPid; }
    // Waits for the exit; kills the referee after the timeout. On Windows CR LF in the output is read as
    // LF: the C runtime writes every LF so.
    TRefereeRun Wait(std::chrono::seconds timeout = RunTimeout);
    // On Windows only SIGKILL (TerminateProcess) is sent; see CanSignal.
    void Signal(int sig);
    // Standard output and error as written so far, read as Wait reads them.
    std::string OutSoFar() const;
    std::string ErrSoFar() const;

private:
    int FPid = -1;
#ifdef _WIN32
    void* FProcess = nullptr;  // HANDLE
    bool FKilled = false;
#endif
    std::string FOutPath, FErrPath;
    std::chrono::steady_clock::time_point FStart;
};

#ifdef _WIN32
// The POSIX numbers the tests name; Windows has only the kill of these.
inline constexpr int SIGKILL = 9;
inline constexpr int SIGHUP = 1;
#endif

// Whether TReferee::Signal and TArena::Signal can send this signal here.
bool CanSignal(int sig);

// Why a test that needs what this platform lacks (signals, /proc, shell-script players) cannot run here;
// empty on Linux. For GTEST_SKIP.
std::string SkipReason(const std::string& needs);

// A path of the build (FIXTURE_DIR, PLAYERS_BIN_DIR ...) as the programs under test take it: a
// cross-built test names Unix paths, which under Wine are on drive Z:.
std::string BuildPath(const std::string& path);

// A program of the build's players/ folder ("greedy_bot"), ".exe" added on Windows.
std::string BundledBot(const std::string& name);

// The scripted player (tests/players/scripted_player.cpp) with these flags, as a program that takes no
// arguments: a shell wrapper dir/name.sh, or on Windows a copy dir/name.exe with dir/name.flags.
std::string ScriptedPlayer(const std::string& dir, const std::string& name, const std::string& flags);

// Runs the referee headless (no DISPLAY, no WAYLAND_DISPLAY) to completion.
TRefereeRun RunHeadless(const std::vector<std::string>& args, const std::string& cwd,
                        std::chrono::seconds timeout = RunTimeout);

struct TArenaRun {
    int ExitCode = -1;  // -1: killed by a signal or timed out
    std::string Out, Err;
};

// A running arena with its standard output and error collected in files of the working folder.
class TArena {
public:
    TArena(const std::vector<std::string>& args, const std::string& cwd);
    ~TArena();
    TArena(const TArena&) = delete;
    TArena& operator=(const TArena&) = delete;
    int Pid() const { return FPid; }
    void Signal(int sig);
    // Waits for the exit; kills the arena after the timeout.
    TArenaRun Wait(std::chrono::seconds timeout = RunTimeout);

private:
    int FPid = -1;
#ifdef _WIN32
    void* FProcess = nullptr;  // HANDLE
    bool FKilled = false;
#endif
    std::string FOutPath, FErrPath;
};

TArenaRun RunArena(const std::vector<std::string>& args, const std::string& cwd);

// A private X server for window tests. On Windows there is none (Ok() is false): the window is tested
// under Wine and Xvfb by tests/windows.
class TXvfb {
public:
    TXvfb();
    ~TXvfb();
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;
    bool Ok() const { return !FDisplay.empty(); }
    // Why Ok() is false, for GTEST_SKIP.
    static std::string Missing();
    const std::string& Display() const { return FDisplay; }
    TEnvironment Env() const { return {{"DISPLAY", FDisplay}, {"WAYLAND_DISPLAY", std::nullopt}}; }
    // Runs a shell command against this display; returns its standard output.
    std::string Shell(const std::string& command) const;
    // The id of the first top-level window with this exact title, 0 if none.
    unsigned long FindWindow(const std::string& title) const;
    // Every window with this exact title (a message box carries its application's title too).
    std::vector<unsigned long> FindWindows(const std::string& title) const;
    // The root window as 24-bit RGB pixels.
    struct TImage {
        int Width = 0, Height = 0;
        std::vector<std::uint8_t> Rgb;
        std::uint32_t Pixel(int x, int y) const;  // 0xRRGGBB
    };
    TImage Screenshot() const;

private:
    int FPid = -1;
    std::string FDisplay;
};

// The referee's window and client-area geometry as xwininfo reports it.
struct TWindowInfo {
    int X = 0, Y = 0, Width = 0, Height = 0;
};
TWindowInfo WindowGeometry(const TXvfb& x, unsigned long window);

// A player program that is a shell script: "#!/bin/sh" and the body.
std::string WriteScript(const std::string& path, const std::string& body);

// Whether a process with this pid exists and is not a zombie (on Windows: has not ended).
bool ProcessAlive(int pid);
// The pids of the processes whose command line contains the marker (Linux only: /proc).
std::vector<int> ProcessesWith(const std::string& marker);
