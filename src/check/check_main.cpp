// brickfell-check BOT: plays a short match of BOT against a bundled bot, with no pacing, and says step by
// step what BOT did right and wrong. Exit code 0 when it follows the protocol, 1 when it does not, 2 for
// a bad command line.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "exchange/program_check.h"
#include "exchange/time_limits.h"
#include "match/Unit2.h"
#include "platform/clock.h"
#include "platform/event_wait.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/scratch.h"

namespace {
namespace fs = std::filesystem;

struct TOptions {
    std::string Bot;
    std::string Opponent;
    int Turns = 30;
    std::int32_t Seed = 1;
};

// Nobody watches: the end is recorded, nothing is shown.
class TCheckView final : public TMatchView {
public:
    void RedrawBoards() override {}
    void ShowVerdict() override { Ended = true; }
    void CloseWindow() override {}
    bool Ended = false;
};

// What the bot did, message by message.
struct TObserved {
    std::int64_t StartUs = 0;
    std::int64_t FirstReplyUs = -1;  // -1: none
    bool ReadySent = false;
    int Moves = 0;
    int BoardsSent = 0;
    int Unreadable = 0;
    std::int32_t LastTurn = 0;
    bool CapReached = false;
    // The bot's status and its reason when the cap was reached, before the check ended the match.
    TPlayerStatus CapStatus = psNotStarted;
    std::string CapReason;
};

// What the folder saw of the bot's own files.
struct THabits {
    // Counts every arrival of the bot's ".out" that came by a rename; ReadHabits puts every other
    // arrival in WrittenInPlace, so the two together are the number of messages seen.
    int RenamedIn = 0;
    int WrittenInPlace = 0;
    int Overwrites = 0;  // an ".out" arriving while the previous one was still there
    int InErased = 0;
};

// Replays the folder's events in order, keeping only the two files named after this pid. One flag,
// pending, remembers whether an ".out" has arrived and not yet been deleted. Arrive, delete,
// arrive gives no overwrite; arrive, arrive gives one.
THabits ReadHabits(const std::vector<TFolderEvent>& events, std::int32_t pid) {
    const std::string out = std::to_string(pid) + ".out";
    const std::string in = std::to_string(pid) + ".in";
    THabits habits;
    bool pending = false;
    for (const TFolderEvent& event : events) {
        if (event.Name == in && event.Kind == TFolderEvent::TKind::Deleted) ++habits.InErased;
        if (event.Name != out) continue;
        if (event.Kind == TFolderEvent::TKind::Deleted) {
            pending = false;
            continue;
        }
        (event.Kind == TFolderEvent::TKind::RenamedIn ? habits.RenamedIn : habits.WrittenInPlace)++;
        // Tested before pending is set again, so the first arrival is not counted against itself.
        // Three arrivals with no deletion between them count as two overwrites.
        if (pending) ++habits.Overwrites;
        pending = true;
    }
    return habits;
}

// Takes microseconds: 1500 gives "1.5 ms".
std::string Ms(double us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", us / 1000);
    return text;
}

class TReport {
public:
    void Ok(const std::string& text) { Line("ok  ", text); }
    void Warn(const std::string& text) { Line("warn", text); }
    // Only failures are counted, and Check derives its closing verdict from that count; a warning
    // leaves the exit code at 0.
    void Fail(const std::string& text) {
        Line("FAIL", text);
        ++FFailures;
    }
    int Failures() const { return FFailures; }

private:
    static void Line(const char* mark, const std::string& text) { std::cout << mark << "  " << text << "\n"; }
    int FFailures = 0;
};

// Looks for the bundled bot in "players" beside the real executable, with symbolic links resolved,
// so the working directory does not matter. Where /proc/self/exe cannot be resolved, the folder
// part of argv[0] serves instead.
std::string DefaultOpponent(const char* argv0) {
    std::error_code error;
    const fs::path self = fs::canonical("/proc/self/exe", error);
    const fs::path beside = (error ? fs::path(argv0).parent_path() : self.parent_path()) / "players" /
                            ("greedy_bot" + std::string(ExecutableSuffix));
    return beside.string();
}

// Plays one match on the calling thread's watch, gathers what the message callback, the folder log
// and the process times saw, and only then prints the findings. Returns 1 when the bot is at fault
// and 2 when the check itself could not be set up.
int Check(const TOptions& options) {
    std::error_code error;
    const std::string bot = fs::absolute(options.Bot, error).string();
    const std::string opponent = fs::absolute(options.Opponent, error).string();
    std::cout << "brickfell-check: " << options.Bot << " as player 1 against " << options.Opponent
              << ", seed " << options.Seed << ", up to " << options.Turns << " turns, no pacing\n";
    TReport report;
    // The bot is tested first and its failure is a finding about it, hence 1. An opponent that
    // cannot start says nothing about the bot, hence 2 below.
    if (const auto why = WhyProgramCannotStart(bot, {})) {
        report.Fail("it cannot be started: " + *why);
        return 1;
    }
    if (const auto why = WhyProgramCannotStart(opponent, {})) {
        std::cerr << "brickfell-check: the opponent " << options.Opponent << " cannot be started: " << *why
                  << " (give one with --opponent)\n";
        return 2;
    }
    const std::string dir = MakeScratchFolder("brickfell-check-");
    if (dir.empty()) {
        std::cerr << "brickfell-check: cannot make a folder for the match\n";
        return 2;
    }

    TMatchConfig config;
    config.Weights = {1, 1, 1, 1, 1, 1, 1};
    // A negative seed keeps its 32-bit pattern: -1 becomes 4294967295.
    config.Seed = static_cast<std::uint32_t>(options.Seed);
    config.MessageFolder = dir + "/communication";
    config.Paced = false;
    config.Explain = false;
    TObserved seen;
    // The callback goes into config before the match built from config exists, so it reaches the
    // match through this pointer, which is set once the match is constructed.
    TGameThread* running = nullptr;
    // Captures locals by reference. They are declared before the match and so outlive it; keep
    // that order.
    config.OnMessage = [&](int p, TTaken taken, std::int32_t turn) {
        if (p != 1) return;
        // Whichever comes first, a ready message or a move, fixes the reply time; the -1 mark
        // keeps later messages from changing it.
        if (seen.FirstReplyUs < 0 && (taken == TTaken::Ready || taken == TTaken::Move))
            seen.FirstReplyUs = SystemClock().NowUs() - seen.StartUs;
        // Only a ready message taken at turn 0, the opening wait, counts; a later one does not
        // make up for it.
        if (taken == TTaken::Ready && turn == 0) seen.ReadySent = true;
        if (taken == TTaken::Move && turn > 0) ++seen.Moves;
        if (taken == TTaken::BoardSent) ++seen.BoardsSent;
        if (taken == TTaken::Unknown) ++seen.Unreadable;
        seen.LastTurn = turn;
        if (taken == TTaken::Move && turn >= options.Turns && running != nullptr) {
            // Enough: the match ends with the players killed, and no verdict is owed for it.
            seen.CapReached = true;
            // Copied before the two calls below, so that the killing of the players is not
            // reported as something the bot did.
            seen.CapStatus = running->FStatus[1];
            seen.CapReason = running->FReasons[1];
            running->Terminate();
            running->TerminatePlayers();
        }
    };
    TCheckView view;
    TInlineSynchronizer synchronizer;
    TGameThread match(config, view, synchronizer);
    running = &match;
    // The order matters from here on: the folder must exist before it is logged, and the log and
    // the start time must be in place before SetUpMatch starts the players, or their first files
    // and part of the reply time would be missed.
    CreateDir(config.MessageFolder);
    TFolderLog folder(config.MessageFolder);
    seen.StartUs = SystemClock().NowUs();
    SetUpMatch(match, bot, opponent, dir);
    match.Start();
    match.WaitFor();
    // Asked for after the match thread has ended, so the figure covers the whole match, and before
    // ReapPlayers, because a reaped process is gone from the system.
    const auto times = GetProcessTimes(match.FProcessHandles[1]);
    match.ReapPlayers();
    // The events are taken before the folder is removed; otherwise the check's own deletions could
    // pass for the bot erasing its ".in".
    const THabits habits = ReadHabits(folder.Take(), match.FProcessIds[1]);
    fs::remove_all(dir, error);

    const TPlayerStatus status = seen.CapReached ? seen.CapStatus : match.FStatus[1];
    const std::string& reason = seen.CapReached ? seen.CapReason : match.FReasons[1];
    if (match.FProcessIds[1] == 0) {
        report.Fail("it could not be started: " + reason);
        return 1;
    }
    report.Ok("started (pid " + std::to_string(match.FProcessIds[1]) + ")");
    if (seen.ReadySent) {
        report.Ok("ready message sent, " + Ms(double(seen.FirstReplyUs)) + " after the start");
    } else {
        report.Fail("no ready message in the opening wait (write \"1\" to communication/<pid>.out first)" +
                    (reason.empty() ? std::string() : ": " + reason));
    }
    // Losing by the rules is no fault of protocol, so it is reported as ok like a bot still alive.
    if (status == psAlive || status == psLost) {
        report.Ok("a valid move for each of " + std::to_string(seen.Moves) + " pieces" +
                  (status == psLost ? " (it lost, by the rules: that is allowed)" : ""));
    } else if (status != psNotStarted) {
        report.Fail(std::string(StatusTexts[status]) + (reason.empty() ? "" : ": " + reason));
    } else if (seen.Moves > 0) {
        report.Fail("its " + std::to_string(seen.Moves) +
                    " moves were not played: no move counts before a ready message");
    }
    if (seen.BoardsSent > 0) report.Ok(std::to_string(seen.BoardsSent) + " board requests answered");
    if (seen.Unreadable > 0)
        report.Fail(std::to_string(seen.Unreadable) +
                    " looks at its .out found no message (see docs/PROTOCOL.md)");
    // With events lost the counts would be partial, and a missing deletion would look like an
    // overwrite, so no habit is judged.
    if (folder.Overflowed()) {
        report.Warn("too many file events to follow its file habits");
    } else {
        const int messages = habits.RenamedIn + habits.WrittenInPlace;
        // Without a single message neither branch speaks: there is no habit to praise or to warn
        // about.
        if (habits.WrittenInPlace == 0 && messages > 0) {
            report.Ok("writes its .out under another name and renames it (" + std::to_string(messages) +
                      " of " + std::to_string(messages) + ")");
        } else if (messages > 0) {
            report.Warn("writes its .out in place " + std::to_string(habits.WrittenInPlace) + " times of " +
                        std::to_string(messages) +
                        ": write it under another name in communication/ and rename it, or it may be read "
                        "half-written");
        }
        if (habits.Overwrites == 0) {
            if (messages > 0) report.Ok("waits until the previous .out is erased");
        } else {
            report.Fail("wrote a new .out " + std::to_string(habits.Overwrites) +
                        " times before the previous one was erased: such a message can be lost");
        }
        if (habits.InErased > 0) {
            report.Ok("erases its .in after reading (" + std::to_string(habits.InErased) + " times)");
        } else {
            report.Warn(
                "never erases its .in: erase it once read, so that the next message, which may be the same, "
                "is seen as new");
        }
    }
    if (times) {
        // Process times come in units of 100 ns, ten to a microsecond, hence the divisions by 10
        // before Ms. For example 3000000 units over 30 turns print as 10.0 ms per turn and 300.0
        // ms in all.
        const std::int64_t cpu = times->KernelTime + times->UserTime;
        // At least 1, so that a match that ended before its first turn does not divide by zero.
        const int turns = std::max(1, match.FTurn);
        const std::string text = "CPU " + Ms(double(cpu) / 10 / turns) + " per turn (" +
                                 Ms(double(cpu) / 10) + " in all), against 10 ms per piece and " +
                                 Ms(double(CpuLimit(match.FTurn)) / 10) + " in all by this turn";
        // Exactly half the limit still passes: with a limit of 4000000 units, 2000000 is ok and
        // 2000001 warns.
        if (cpu * 2 > CpuLimit(match.FTurn)) {
            report.Warn(text + ": over half the budget");
        } else {
            report.Ok(text);
        }
    }
    if (report.Failures() == 0) {
        std::cout << "It follows the protocol.\n";
        return 0;
    }
    std::cout << report.Failures() << (report.Failures() == 1 ? " problem" : " problems")
              << ": see docs/PROTOCOL.md.\n";
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Plays a short match of BOT against a bundled bot, with no pacing, and says what BOT did right "
        "and wrong. Exit code 0 when it follows the protocol, 1 when it does not.",
        "brickfell-check"};
    // CLI11 would take "/path" for an option on Windows: the command line reads the same everywhere.
    app.allow_windows_style_options(false);
    TOptions options;
    app.add_option("bot", options.Bot, "The bot program, run with no arguments like the referee's players")
        ->required();
    // Set before the option is added, because capture_default_str copies the value the variable
    // holds at that moment into the help text.
    options.Opponent = DefaultOpponent(argv[0]);
    app.add_option("--opponent", options.Opponent, "The other player")->capture_default_str();
    app.add_option("-t,--turns", options.Turns, "Pieces to play at most")
        ->capture_default_str()
        ->check(CLI::Range(1, 10000));
    app.add_option("-s,--seed", options.Seed, "The seed, as the referee takes it")->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for help also arrives as a ParseError, with exit code 0. CLI11's other codes
        // are all folded into 2, the code for a bad command line.
        return app.exit(e) == 0 ? 0 : 2;
    }
    // Has to come before any player starts: processes that a player leaves behind are then handed
    // to this one when their parent dies, and TerminateAllProcesses can end them after the check.
    BecomeChildSubreaper();
    const int code = Check(options);
    TerminateAllProcesses();
    return code;
}
