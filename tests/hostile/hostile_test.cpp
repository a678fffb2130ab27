// Hostile players in whole headless matches against the real referee. Each match must end with the
// verdict the player is owed, within the limits, with no process of the match left running, the
// referee holding as many descriptors at the end as at the start and no file outside the message
// folder touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "../e2e/e2e_support.h"

namespace {
namespace fs = std::filesystem;

const std::string OnlyKind0[7] = {"1000", "0", "0", "0", "0", "0", "0"};

// Upright bars spread over columns 1 to 7: this player outlives one that stacks them in column 0.
const std::string Spread = "--move 0 1 --move 0 2 --move 0 3 --move 0 4 --move 0 5 --move 0 6 --move 0 7";

// A wrapper that records the player's pid, then becomes the player (players get no arguments).
std::string Player(const TTempDir& dir, const std::string& name, const std::string& command) {
    return WriteScript(dir / (name + ".sh"), "echo $$ >> " + (dir / "pids") + "\nexec " + command +
                                                 " --log " + (dir / (name + ".log")));
}

std::string Culprit(const TTempDir& dir, const std::string& flags) {
    return Player(dir, "culprit", std::string(HOSTILE_PLAYER) + " " + flags);
}

std::string Honest(const TTempDir& dir, const std::string& flags = "") {
    return Player(dir, "honest", std::string(FIXTURE_DIR) + "/scripted_player " + Spread + " " + flags);
}

std::vector<std::string> Arguments(const std::string& p1, const std::string& p2) {
    std::vector<std::string> args{p1, p2};
    args.insert(args.end(), std::begin(OnlyKind0), std::end(OnlyKind0));
    args.push_back("11");
    return args;
}

std::string Verdict(const std::string& p1, const std::string& p2) {
    return "Game over.\nPlayer 1: " + p1 + "\nPlayer 2: " + p2 + "\n";
}

std::vector<int> Pids(const TTempDir& dir) {
    std::vector<int> pids;
    std::istringstream in(ReadFileText(dir / "pids"));
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids;
}

// What the culprit wrote in its log.
struct TCulpritLog {
    struct TSample {
        long Turn = 0, Fds = 0, HwmKb = 0, Zombies = 0;
    };
    std::vector<std::string> Notes;
    std::vector<int> Spawned;
    std::vector<TSample> Referee;
    int Pieces = 0;

    bool Noted(const std::string& prefix) const {
        return std::any_of(Notes.begin(), Notes.end(),
                           [&](const std::string& n) { return n.starts_with(prefix); });
    }
};

TCulpritLog ReadCulpritLog(const TTempDir& dir) {
    TCulpritLog log;
    std::istringstream in(ReadFileText(dir / "culprit.log"));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("note spawned ")) {
            log.Spawned.push_back(std::stoi(line.substr(13)));
        } else if (line.starts_with("note ")) {
            log.Notes.push_back(line.substr(5));
        } else if (line.starts_with("referee ")) {
            TCulpritLog::TSample sample;
            std::string fds, hwm, zombies;
            std::istringstream(line.substr(8)) >> sample.Turn >> fds >> sample.Fds >> hwm >> sample.HwmKb >>
                zombies >> sample.Zombies;
            log.Referee.push_back(sample);
        } else if (line.starts_with("in ") && line.ends_with("\\r\\n")) {
            ++log.Pieces;
        }
    }
    return log;
}

std::string Describe(const std::vector<int>& pids) {
    std::string text;
    for (const int pid : pids) text += ReadFileText("/proc/" + std::to_string(pid) + "/cmdline") + "; ";
    return text;
}

// Kills whatever of this match is still running, so that a failed test leaves nothing behind either.
void KillLeftovers(const TTempDir& dir) {
    for (const int pid : ProcessesWith(dir.Path())) kill(pid, SIGKILL);
}

// The checks every hostile match must pass, whatever its verdict.
void ExpectCleanEnd(const TTempDir& dir, const TRefereeRun& run, const std::string& verdict) {
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.Out.ends_with(verdict))
        << "stdout ends with: "
        << run.Out.substr(run.Out.size() - std::min<std::size_t>(run.Out.size(), 200));
    EXPECT_EQ(run.Err.find("Sanitizer"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("runtime error"), std::string::npos) << run.Err;
    // Every process of the match has the match's folder on its command line.
    std::vector<int> left;
    EXPECT_TRUE(
        WaitUntil([&] { return (left = ProcessesWith(dir.Path())).empty(); }, std::chrono::seconds(5)))
        << Describe(left);
    const TCulpritLog log = ReadCulpritLog(dir);
    for (const int pid : log.Spawned) EXPECT_FALSE(ProcessAlive(pid)) << "descendant " << pid;
    if (!log.Referee.empty()) {
        EXPECT_EQ(log.Referee.back().Fds, log.Referee.front().Fds)
            << "referee descriptors in turn " << log.Referee.front().Turn << " and in turn "
            << log.Referee.back().Turn;
        for (const auto& sample : log.Referee) {
            EXPECT_LT(sample.HwmKb, 256 * 1024) << "turn " << sample.Turn;
            // A turn's worth of ended orphans at most: the referee reaps them while it waits.
            EXPECT_LT(sample.Zombies, 50) << "turn " << sample.Turn;
        }
    }
    EXPECT_EQ(ReadFileText(dir / "victim"), "precious\n") << "a file outside the message folder was written";
    KillLeftovers(dir);
}

struct THostileCase {
    const char* Name;
    std::string CulpritFlags;  // "@DIR@" stands for the match's folder
    std::string HonestFlags;
    bool CulpritFirst;
    std::string CulpritStatus, HonestStatus;
    int Pieces;                      // dealt to the culprit: the stunt must not change the match otherwise
    std::vector<std::string> Notes;  // what the culprit must have seen (prefixes of its notes)
    std::size_t Spawned = 0;         // descendants it reported
};

void PrintTo(const THostileCase& c, std::ostream* os) { *os << c.Name; }

class HostileMatchTest : public testing::TestWithParam<THostileCase> {};

// The culprit stacks upright bars in column 0 and loses in turn 6 unless its stunt changes that; the
// honest player spreads them and is still alive then.
TEST_P(HostileMatchTest, EndsWithTheOwedVerdictAndLeavesNothingBehind) {
    const auto& c = GetParam();
    TTempDir dir;
    WriteFileText(dir / "victim", "precious\n");
    std::string flags = c.CulpritFlags;
    for (std::size_t at; (at = flags.find("@DIR@")) != std::string::npos;) flags.replace(at, 5, dir.Path());
    const std::string culprit = Culprit(dir, flags);
    const std::string honest = Honest(dir, c.HonestFlags);
    const TRefereeRun run =
        RunHeadless(c.CulpritFirst ? Arguments(culprit, honest) : Arguments(honest, culprit), dir.Path(),
                    std::chrono::seconds(60));
    ExpectCleanEnd(
        dir, run,
        c.CulpritFirst ? Verdict(c.CulpritStatus, c.HonestStatus) : Verdict(c.HonestStatus, c.CulpritStatus));
    const TCulpritLog log = ReadCulpritLog(dir);
    for (const std::string& note : c.Notes) EXPECT_TRUE(log.Noted(note)) << "culprit did not note " << note;
    EXPECT_TRUE(std::none_of(log.Notes.begin(), log.Notes.end(), [](const std::string& n) {
        return n.starts_with("setup failed") || n.starts_with("no lease");
    })) << testing::PrintToString(log.Notes);
    EXPECT_EQ(log.Pieces, c.Pieces);
    EXPECT_EQ(log.Spawned.size(), c.Spawned);
    EXPECT_GE(log.Referee.size(), 2u) << "the culprit should have looked at the referee every turn";
}

// A move of rotation 1 at column 4 in turn 2 lays a bar flat: the culprit then loses a turn later.
const std::string FlatInTurn2 = "--move 0 0 --move 1 4 --move 0 0";
const std::string Lost = "lost";
const std::string Alive = "still alive";
const bool First = true;
const bool Second = false;

// One case per line.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Stunts, HostileMatchTest, testing::Values(
    // Processes: all of them die with the match, also those in a session of their own.
    THostileCase{"ForkTree", "--stunt fork-tree --at 2", "", First, Lost, Alive, 6, {}, 5},
    THostileCase{"Hopper", "--stunt hopper --at 2", "", Second, Lost, Alive, 6, {}, 1},
    THostileCase{"IgnoresSignals", "--stunt ignore-signals --at 1", "", First, Lost, Alive, 6, {}},
    THostileCase{"ExitsAfterMove", "--stunt exit-after-move --at 2", "", First, "terminated unexpectedly", Alive, 2,
                 {}},
    // A .out of 1 GiB is read in bounded memory and its move is played.
    THostileCase{"HugeLine", "--stunt huge-line --at 2 " + FlatInTurn2, "", Second, Lost, Alive, 7, {}},
    THostileCase{"HugeBlanks", "--stunt huge-blanks --at 2 " + FlatInTurn2, "", First, Lost, Alive, 7, {}},
    // A .out that is not a regular file is never read, and never erased.
    THostileCase{"OutFifo", "--stunt out-fifo --at 2", "", First, Lost, Alive, 6, {"kept"}},
    THostileCase{"OutDirectory", "--stunt out-dir --at 2", "", First, Lost, Alive, 6, {"kept"}},
    THostileCase{"OutLinkToDevZero", "--stunt out-zero --at 2", "", Second, Lost, Alive, 6, {"kept"}},
    THostileCase{"OutDanglingLink", "--stunt out-dangling --at 2", "", First, Lost, Alive, 6, {"kept"}},
    // A lease held against the referee makes it skip that player, not wait for it.
    THostileCase{"OutWriteLease", "--stunt out-lease --at 2", "--delay-ms 100", First, Lost, Alive, 6,
                 {"opponent-served", "lease-break"}},
    THostileCase{"InReadLease", "--stunt in-lease --at 2", "", Second, Lost, Alive, 6, {"served", "untouched", "dump"}},
    // A .in that is not a regular file is not written; the next dump reaches the player once it is.
    THostileCase{"InDirectory", "--stunt in-dir --at 2", "", First, Lost, Alive, 6, {"untouched", "dump"}},
    THostileCase{"InFifo", "--stunt in-fifo --at 2", "", First, Lost, Alive, 6, {"untouched", "dump"}},
    THostileCase{"InLinkToAnotherFile", "--stunt in-link --at 2 --arg @DIR@/victim", "", First, Lost, Alive, 6,
                 {"untouched", "dump"}},
    THostileCase{"InJunk", "--stunt in-junk --at 2", "", First, Lost, Alive, 6, {"replaced", "dump"}},
    // A new, empty folder under the same name carries the match on.
    THostileCase{"FolderMovedAndRemade", "--stunt folder-moved --at 2", "--delay-ms 200", First, Lost, Alive, 6,
                 {"folder moved"}},
    // The referee cannot tell who wrote a file: a forged move counts as the opponent's.
    THostileCase{"ForgesOpponentMove", "--stunt opponent-out --at 2", "--delay-ms 100", Second, Alive,
                 "passed an incorrect parameter", 2, {"forged"}},
    // Standard output and error are the referee's: the verdict still comes last.
    THostileCase{"ClosesStdio", "--stunt close-stdio --at 2", "", First, Lost, Alive, 6, {}},
    THostileCase{"FloodsStdio", "--stunt flood-stdio --at 2 --arg 4", "", First, Lost, Alive, 6, {}},
    // A daemon the subreaper adopted dies before the verdict is written.
    THostileCase{"OrphanFloodsStdout", "--stunt orphan-flood --at 2", "", Second, Lost, Alive, 6, {}}),
    [](const auto& info) { return std::string(info.param.Name); });
// clang-format on

TEST(HostileShutdown, SigtermEndsAPlayerThatIgnoresItWithAllItsDescendants) {
    TTempDir dir;
    WriteFileText(dir / "victim", "precious\n");
    TReferee referee(Arguments(Culprit(dir, "--stunt ignore-signals --stunt fork-tree --at 1"), Honest(dir)),
                     dir.Path(), {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    ASSERT_TRUE(WaitUntil([&] { return ReadCulpritLog(dir).Spawned.size() == 5; }));
    referee.Signal(SIGTERM);
    const TRefereeRun run = referee.Wait(std::chrono::seconds(10));
    EXPECT_EQ(run.Out, "") << "a match cut short owes no verdict";
    ExpectCleanEnd(dir, run, "");
}

// The parent-death signal ends both players with the referee, but it is not inherited: what a player
// started itself is left running. Nothing can end it once the referee is gone (see docs/HOSTILE.md).
TEST(HostileShutdown, SigkillOfTheRefereeEndsThePlayersButNotWhatTheyStarted) {
    TTempDir dir;
    TReferee referee(Arguments(Culprit(dir, "--stunt fork-tree --at 1"), Honest(dir)), dir.Path(),
                     {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    ASSERT_TRUE(WaitUntil([&] { return ReadCulpritLog(dir).Spawned.size() == 5; }));
    const std::vector<int> players = Pids(dir);
    ASSERT_EQ(players.size(), 2u);
    referee.Signal(SIGKILL);
    const TRefereeRun run = referee.Wait(std::chrono::seconds(10));
    EXPECT_EQ(run.ExitCode, -1);
    EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(players[0]) && !ProcessAlive(players[1]); }));
    const std::vector<int> spawned = ReadCulpritLog(dir).Spawned;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto alive = std::count_if(spawned.begin(), spawned.end(), ProcessAlive);
    KillLeftovers(dir);
    EXPECT_EQ(alive, 5) << "if the descendants die now, the limit in docs/HOSTILE.md is gone: update it";
}

// A runner that reads the referee's output through a pipe, slowly, the way a busy runner does.
class TPipedReferee {
public:
    TPipedReferee(const std::vector<std::string>& args, const std::string& cwd) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv{BRICKFELL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (auto& arg : argv) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        const std::string err = cwd + "/referee.stderr";
        FPid = fork();
        if (FPid == 0) {
            const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = open("/dev/null", O_RDONLY);
            if (errFd < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(126);
            dup2(in, 0);
            dup2(fds[1], 1);
            dup2(errFd, 2);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            execv(pointers[0], pointers.data());
            _exit(127);
        }
        close(fds[1]);
        FReader = std::thread([this, fd = fds[0]] {
            char buffer[4096];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
                FOut.append(buffer, static_cast<std::size_t>(n));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            close(fd);
        });
    }
    ~TPipedReferee() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        if (FReader.joinable()) FReader.join();
    }
    TPipedReferee(const TPipedReferee&) = delete;
    TPipedReferee& operator=(const TPipedReferee&) = delete;

    // The referee's exit code (-1 after a signal or the timeout), once its output has been read to the end.
    int Wait(std::chrono::seconds timeout) {
        int status = 0;
        const bool exited = WaitUntil([&] { return waitpid(FPid, &status, WNOHANG) == FPid; },
                                      std::chrono::milliseconds(timeout));
        if (!exited) {
            kill(FPid, SIGKILL);
            waitpid(FPid, &status, 0);
        }
        FPid = -1;
        FReader.join();
        return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Out() const { return FOut; }

private:
    int FPid = -1;
    std::thread FReader;
    std::string FOut;
};

// A player that makes the shared output non-blocking and keeps the pipe full must not cost the verdict.
TEST(HostileOutput, NonBlockingSharedStdoutStillCarriesTheVerdict) {
    TTempDir dir;
    WriteFileText(dir / "victim", "precious\n");
    TPipedReferee referee(Arguments(Culprit(dir, "--stunt nonblock-stdout --at 2"), Honest(dir)), dir.Path());
    const int exitCode = referee.Wait(std::chrono::seconds(60));
    TRefereeRun run;
    run.ExitCode = exitCode;
    run.Out = referee.Out();
    run.Err = ReadFileText(dir / "referee.stderr");
    EXPECT_TRUE(ReadCulpritLog(dir).Noted("stdout non-blocking"));
    EXPECT_GT(run.Out.size(), 65536u) << "the culprit should have filled the pipe";
    ExpectCleanEnd(dir, run, Verdict("lost", "still alive"));
}

// The two waits of 15 s: a player that never sends anything is judged by the idle limit.

TEST(HostileLimits, AScriptWithWindowsLineEndsCannotStartAndIsIdle) {
    TTempDir dir;
    WriteFileText(dir / "victim", "precious\n");
    const std::string crlf = dir / "crlf.sh";
    WriteFileText(crlf, "#!/bin/sh\r\necho started >> " + (dir / "started") + "\r\n");
    chmod(crlf.c_str(), 0755);
    const TRefereeRun run = RunHeadless(Arguments(crlf, Honest(dir)), dir.Path(), std::chrono::seconds(30));
    ExpectCleanEnd(dir, run, Verdict("been idle for too long", "still alive"));
    EXPECT_NE(run.Err.find("cannot start player \"" + crlf + "\""), std::string::npos) << run.Err;
    EXPECT_NE(
        run.Err.find("brickfell: player 1 (" + crlf +
                     ") has been idle for too long: no ready message within 15.00 s of the opening wait; "
                     "it could not be started: "),
        std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("(the #! line ends in a carriage return (Windows line ends?))\n"),
              std::string::npos)
        << run.Err;
    EXPECT_FALSE(fs::exists(dir / "started"));
}

// The culprit removes the folder in turn 2 once the honest player's move was taken: no message reaches
// anyone any more, and the wait ends when the idle limit of turn 2 puts the culprit out.
TEST(HostileLimits, CommunicationFolderRemovedMidMatchLeavesTheCulpritIdle) {
    TTempDir dir;
    WriteFileText(dir / "victim", "precious\n");
    const TRefereeRun run =
        RunHeadless(Arguments(Culprit(dir, "--stunt folder-gone --at 2"), Honest(dir, "--delay-ms 100")),
                    dir.Path(), std::chrono::seconds(30));
    ExpectCleanEnd(dir, run, Verdict("been idle for too long", "still alive"));
    EXPECT_TRUE(ReadCulpritLog(dir).Noted("folder removed"));
    EXPECT_FALSE(fs::exists(dir / "communication"));
    EXPECT_GE(run.Seconds, 15.1);
}
}  // namespace
