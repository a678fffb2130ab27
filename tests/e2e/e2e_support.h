#pragma once
// Running the real referee binary in a scratch folder, with or without a (virtual) display.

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
    // Waits for the exit; kills the referee after the timeout.
    TRefereeRun Wait(std::chrono::seconds timeout = std::chrono::seconds(60));
    void Signal(int sig);

private:
    int FPid = -1;
    std::string FOutPath, FErrPath;
    std::chrono::steady_clock::time_point FStart;
};

// Runs the referee headless (no DISPLAY, no WAYLAND_DISPLAY) to completion.
TRefereeRun RunHeadless(const std::vector<std::string>& args, const std::string& cwd,
                        std::chrono::seconds timeout = std::chrono::seconds(60));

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
    TArenaRun Wait(std::chrono::seconds timeout = std::chrono::seconds(60));

private:
    int FPid = -1;
    std::string FOutPath, FErrPath;
};

TArenaRun RunArena(const std::vector<std::string>& args, const std::string& cwd);

// A private X server for window tests.
class TXvfb {
public:
    TXvfb();
    ~TXvfb();
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;
    bool Ok() const { return !FDisplay.empty(); }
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

// Whether a process with this pid exists and is not a zombie.
bool ProcessAlive(int pid);
// The pids of the processes whose command line contains the marker.
std::vector<int> ProcessesWith(const std::string& marker);
