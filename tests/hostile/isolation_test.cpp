// Contest mode against hostile players, for real: the referee as root runs each player as a user of its
// own, in control groups with limits and without network. Every stunt must end with the verdict owed, the
// honest player's game untouched, and nothing of either user left running. Skipped unless root.
#include "platform/isolation.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../e2e/e2e_support.h"

namespace {
namespace fs = std::filesystem;

const std::vector<std::string> OnlyKind0 = {"1000", "0", "0", "0", "0", "0", "0"};
const std::string Spread = "--move 0 1 --move 0 2 --move 0 3 --move 0 4 --move 0 5 --move 0 6 --move 0 7";
const std::string Lost = "lost";
const std::string Alive = "still alive";

bool IsRoot() { return geteuid() == 0; }

// Why the players' users could not run the test's programs from this build, if they could not.
std::string BuildClosed() {
    for (const std::string& program :
         {std::string(HOSTILE_PLAYER), std::string(PLAYERS_BIN_DIR) + "/greedy_bot"}) {
        if (const auto why = WhyOtherUsersCannotRun(program)) return program + ": " + *why;
    }
    return {};
}

#define REQUIRE_ROOT()                                                                                   \
    if (!IsRoot()) GTEST_SKIP() << "contest mode needs root (CAP_SETUID, CAP_SETGID, cgroups): not run"; \
    if (const std::string closed = BuildClosed(); !closed.empty())                                       \
    GTEST_SKIP() << "the players' users cannot run this build's programs (" << closed << "): not run"

// Every process running as one of these uids.
std::vector<int> ProcessesOf(const std::vector<uid_t>& uids) {
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        if (stat(entry.path().c_str(), &st) != 0) continue;
        if (std::find(uids.begin(), uids.end(), st.st_uid) != uids.end() && ProcessAlive(std::stoi(name)))
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// The users a referee ran its players as, from its standard error.
std::vector<uid_t> UsersOf(const std::string& err) {
    std::vector<uid_t> uids;
    const std::string marker = "brickfell: isolation: players run as ";
    const auto at = err.find(marker);
    if (at == std::string::npos) return uids;
    std::istringstream line(err.substr(at + marker.size(), err.find('\n', at) - at - marker.size()));
    std::string first, conjunction, second;
    line >> first >> conjunction >> second;
    for (const std::string& name : {first, second}) {
        if (const passwd* user = getpwnam(name.c_str())) uids.push_back(user->pw_uid);
    }
    return uids;
}

// The groups a referee made, left behind.
std::vector<std::string> LeftGroups(int referee) {
    std::vector<std::string> left;
    std::error_code error;
    const std::string prefix = "brickfell-" + std::to_string(referee) + "-";
    for (auto entry = fs::recursive_directory_iterator("/sys/fs/cgroup", error);
         entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (entry->path().filename().string().starts_with(prefix)) left.push_back(entry->path());
    }
    return left;
}

// A match folder the players' users can reach, with their logs and the pid list writable by them.
class TMatchDir {
public:
    TMatchDir() {
        chmod(FDir.Path().c_str(), 0755);
        for (const char* name : {"pids", "culprit.log", "honest.log"}) {
            WriteFileText(FDir / name, "");
            chmod((FDir / name).c_str(), 0666);
        }
    }
    const TTempDir& Dir() const { return FDir; }
    std::string Player(const std::string& name, const std::string& command) const {
        return WriteScript(FDir / (name + ".sh"), "echo $$ >> " + (FDir / "pids") + "\nexec " + command +
                                                      " --log " + (FDir / (name + ".log")));
    }
    std::string Culprit(const std::string& flags) const {
        return Player("culprit", std::string(HOSTILE_PLAYER) + " " + flags);
    }
    std::string Honest() const {
        return Player("honest", std::string(FIXTURE_DIR) + "/scripted_player " + Spread);
    }
    std::string Log(const std::string& name) const { return ReadFileText(FDir / (name + ".log")); }

private:
    TTempDir FDir;
};

std::vector<std::string> Arguments(const std::string& p1, const std::string& p2) {
    std::vector<std::string> args{p1, p2};
    args.insert(args.end(), OnlyKind0.begin(), OnlyKind0.end());
    args.push_back("11");
    return args;
}

TEnvironment Isolated(const std::string& setting = "1") {
    return {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"BRICKFELL_ISOLATE", setting}};
}

std::vector<std::string> Notes(const std::string& log) {
    std::vector<std::string> notes;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("note ")) notes.push_back(line.substr(5));
    }
    return notes;
}

bool Noted(const std::vector<std::string>& notes, const std::string& prefix) {
    return std::any_of(notes.begin(), notes.end(),
                       [&](const std::string& n) { return n.starts_with(prefix); });
}

// Nothing of the referee's users running, and none of its groups left.
void ExpectNothingLeft(const std::string& err, int referee) {
    const std::vector<uid_t> uids = UsersOf(err);
    ASSERT_EQ(uids.size(), 2u) << err;
    std::vector<int> left;
    EXPECT_TRUE(WaitUntil([&] { return (left = ProcessesOf(uids)).empty(); }, std::chrono::seconds(5)))
        << left.size() << " processes of the players' users left running";
    std::vector<std::string> groups;
    EXPECT_TRUE(WaitUntil([&] { return (groups = LeftGroups(referee)).empty(); }, std::chrono::seconds(5)))
        << testing::PrintToString(groups);
    for (const int pid : left) kill(pid, SIGKILL);
}

// A TCP listener on 127.0.0.1 that counts the connections it was offered.
class TListener {
public:
    TListener() : FFd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(FFd, 8) == 0 &&
            getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            FPort = ntohs(address.sin_port);
    }
    ~TListener() { close(FFd); }
    int Port() const { return FPort; }
    bool Offered() const {
        const int peer = accept(FFd, nullptr, nullptr);
        if (peer >= 0) close(peer);
        return peer >= 0;
    }

private:
    int FFd;
    int FPort = 0;
};

struct TStuntCase {
    const char* Name;
    std::string Flags;  // the culprit's; "@PORT@" stands for the listener's port
    std::string CulpritStatus;
    std::vector<std::string> Notes;    // the culprit must have noted these (prefixes)
    std::vector<std::string> Refused;  // and none starting with these
    std::string ErrLine;               // the referee's standard error must hold this
    std::string Setting = "1";
};

void PrintTo(const TStuntCase& c, std::ostream* os) { *os << c.Name; }

class IsolatedStuntTest : public testing::TestWithParam<TStuntCase> {};

// The culprit plays first and stacks its bars in column 0: it loses in turn 6 unless its stunt ends it
// sooner. The honest player must end "still alive" whatever the culprit did.
TEST_P(IsolatedStuntTest, GetsItsVerdictAndTheHonestPlayerIsUntouched) {
    REQUIRE_ROOT();
    const TStuntCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // Without a memory group (none, or v2 without controllers here) the limit is on the address space,
    // where AddressSanitizer's shadow memory cannot even be reserved: the instrumented players could not
    // start.
    if (c.Setting.find("cgroups=") != std::string::npos)
        GTEST_SKIP() << "players built with AddressSanitizer cannot start under an address-space limit";
#endif
    TMatchDir dir;
    TListener listener;
    std::string flags = c.Flags;
    if (const auto at = flags.find("@PORT@"); at != std::string::npos)
        flags.replace(at, 6, std::to_string(listener.Port()));
    TReferee referee(Arguments(dir.Culprit(flags), dir.Honest()), dir.Dir().Path(), Isolated(c.Setting));
    const TRefereeRun run = referee.Wait(std::chrono::seconds(60));
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    // Alternatives are separated by '|'.
    std::vector<std::string> owed;
    std::istringstream statuses(c.CulpritStatus);
    for (std::string status; std::getline(statuses, status, '|');) owed.push_back(status);
    EXPECT_TRUE(std::any_of(owed.begin(), owed.end(),
                            [&](const std::string& status) {
                                return run.Out.ends_with("Game over.\nPlayer 1: " + status +
                                                         "\nPlayer 2: " + Alive + "\n");
                            }))
        << run.Out.substr(run.Out.size() - std::min<std::size_t>(run.Out.size(), 200)) << "\n"
        << run.Err;
    const std::vector<std::string> notes = Notes(dir.Log("culprit"));
    for (const std::string& note : c.Notes)
        EXPECT_TRUE(Noted(notes, note)) << note << " in " << testing::PrintToString(notes);
    for (const std::string& note : c.Refused)
        EXPECT_FALSE(Noted(notes, note)) << testing::PrintToString(notes);
    if (!c.ErrLine.empty()) {
        EXPECT_NE(run.Err.find(c.ErrLine), std::string::npos) << run.Err;
    }
    EXPECT_FALSE(listener.Offered()) << "a player reached 127.0.0.1";
    ExpectNothingLeft(run.Err, referee.Pid());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Stunts, IsolatedStuntTest, testing::Values(
    TStuntCase{"KillsItsOpponent", "--stunt kill-opponent --at 2", Lost, {"kill refused: Operation not permitted"}, {"killed"}, ""},
    TStuntCase{"KillsTheReferee", "--stunt kill-referee --at 2", Lost, {"kill refused: Operation not permitted"}, {"killed"}, ""},
    TStuntCase{"PtracesItsOpponent", "--stunt ptrace-opponent --at 2", Lost, {"ptrace refused", "mem refused"},
               {"attached", "mem opened"}, ""},
    TStuntCase{"ForgesItsOpponentsOut", "--stunt opponent-out --at 2", Lost, {"forged"}, {},
               "its opponent's .out, which only it can see: never read"},
    TStuntCase{"ForgesItsOpponentsOutInASharedFolder", "--stunt opponent-out --at 2", Lost, {"forged"}, {},
               "was erased unread", "folders=shared"},
    TStuntCase{"ReadsItsOpponentsFiles", "--stunt read-opponent --at 2", Lost, {"looked"}, {"read "}, ""},
    TStuntCase{"Allocates10GiB", "--stunt alloc --arg 10 --at 2", "terminated unexpectedly", {}, {"allocated"},
               "killed by signal 9 (SIGKILL) at its memory limit of 1 GiB during turn 2"},
    TStuntCase{"AllocatesPastAnAddressSpaceLimit", "--stunt alloc --arg 2 --at 2", Lost, {"alloc refused"}, {"allocated"},
               "", "cgroups=none,memory=512M"},
    // 10,000 refused forks may cost more than the turn's CPU (under a sanitizer they do).
    TStuntCase{"Forks10000Times", "--stunt fork-bomb --arg 10000 --at 2", Lost + "|timed out", {}, {}, "at its limit of 64"},
    TStuntCase{"OpensASocketTo127001", "--stunt socket --arg @PORT@ --at 2", Lost, {"connect refused"}, {"connected"}, ""},
    TStuntCase{"LeavesATreeUnderCgroupV2", "--stunt fork-tree --at 2", Lost, {}, {}, "", "cgroups=2"},
    TStuntCase{"LeavesATreeWithoutCgroups", "--stunt fork-tree --at 2", Lost, {}, {}, "", "cgroups=none"}));
// clang-format on

std::vector<int> Spawned(const std::string& log) {
    std::vector<int> pids;
    for (const std::string& note : Notes(log)) {
        if (note.starts_with("spawned ")) pids.push_back(std::stoi(note.substr(8)));
    }
    return pids;
}

int WatchdogOf(int referee) {
    for (const int pid : ProcessesWith("")) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
        if (text.find("Name:\tbrickfell-watch") != std::string::npos &&
            text.find("PPid:\t" + std::to_string(referee) + "\n") != std::string::npos)
            return pid;
    }
    return 0;
}

// A player leaves descendants in sessions of their own, then the referee is killed with SIGKILL: the
// watchdog ends them. With the watchdog killed too, the next referee started ends them.
TEST(IsolatedReferee, NothingOutlivesAKilledReferee) {
    REQUIRE_ROOT();
    for (const bool killWatchdog : {false, true}) {
        SCOPED_TRACE(killWatchdog ? "watchdog killed too" : "watchdog alive");
        TMatchDir dir;
        TReferee referee(Arguments(dir.Culprit("--stunt fork-tree --at 2"), dir.Honest()), dir.Dir().Path(),
                         Isolated());
        std::vector<int> spawned;
        ASSERT_TRUE(WaitUntil([&] { return (spawned = Spawned(dir.Log("culprit"))).size() == 5; },
                              std::chrono::seconds(20)));
        const int watchdog = WatchdogOf(referee.Pid());
        ASSERT_NE(watchdog, 0) << "no watchdog";
        if (killWatchdog) kill(watchdog, SIGKILL);
        referee.Signal(SIGKILL);
        const TRefereeRun killed = referee.Wait(std::chrono::seconds(10));
        if (killWatchdog) {
            // Nothing is left to end them now: they run until another referee starts, here the next one,
            // or one of a test running beside this one, which ends them just the same.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (std::none_of(spawned.begin(), spawned.end(), ProcessAlive))
                std::printf("the descendants were ended by another referee's start already\n");
            TMatchDir next;
            const TRefereeRun run =
                TReferee(Arguments(next.Honest(), next.Honest()), next.Dir().Path(), Isolated()).Wait();
            EXPECT_EQ(run.ExitCode, 0) << run.Err;
        }
        for (const int pid : spawned)
            EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(pid); }, std::chrono::seconds(5))) << pid;
        ExpectNothingLeft(killed.Err, referee.Pid());
    }
}

// Per match between honest bots, by seed and seats: how it ended.
std::map<std::string, std::string> HonestResults(const std::string& resultsPath,
                                                 std::vector<std::string>& reasons) {
    std::map<std::string, std::string> results;
    std::istringstream lines(ReadFileText(resultsPath));
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json match = nlohmann::json::parse(line);
        const auto& players = match["players"];
        std::string key = std::to_string(match["seed"].get<int>());
        bool honest = true;
        for (const auto& player : players) {
            const std::string bot = player["bot"];
            key += " " + bot;
            honest = honest && bot.ends_with("_bot");
            reasons.push_back(bot + ": " + player["status_text"].get<std::string>() + ": " +
                              player["reason"].get<std::string>());
        }
        if (!honest) continue;
        std::string outcome = "winner " + std::to_string(match["winner"].get<int>()) + " turns " +
                              std::to_string(match["turns"].get<int>());
        for (const auto& player : players)
            outcome += " " + player["status_text"].get<std::string>() + " " +
                       std::to_string(player["lines_cleared"].get<int>());
        results[key] = outcome;
    }
    return results;
}

// The users an arena ran its bots as, from its standard error.
std::vector<uid_t> ArenaUsers(const std::string& err) {
    std::vector<uid_t> uids;
    const std::string marker = "isolation: bots run as ";
    const auto at = err.find(marker);
    if (at == std::string::npos) return uids;
    std::istringstream names(err.substr(at + marker.size(), err.find(" (", at) - at - marker.size()));
    for (std::string name; std::getline(names, name, ',');) {
        if (!name.empty() && name[0] == ' ') name.erase(0, 1);
        if (const passwd* user = getpwnam(name.c_str())) uids.push_back(user->pw_uid);
    }
    return uids;
}

// A round robin with hostile bots in it: every stunt gets its verdict, the honest bots' matches between
// themselves end exactly as in a run without the hostile bots, and nothing is left running.
TEST(IsolatedArena, HostileBotsChangeNothingForTheHonestOnes) {
    REQUIRE_ROOT();
    TMatchDir dir;
    const std::string players = PLAYERS_BIN_DIR;
    const std::string hostile = HOSTILE_PLAYER;
    const std::vector<std::string> honest = {players + "/greedy_bot", players + "/lookahead_bot"};
    std::vector<std::string> all = honest;
    for (const char* stunt :
         {"killer=@ --stunt kill-opponent --at 2", "tracer=@ --stunt ptrace-opponent --at 2",
          "forger=@ --stunt opponent-out --at 2", "bomber=@ --stunt fork-bomb --at 2",
          "hog=@ --stunt alloc --arg 10 --at 2", "leaver=@ --stunt fork-tree --at 2"}) {
        std::string bot = stunt;
        bot.replace(bot.find('@'), 1, hostile);
        all.push_back(bot);
    }
    const auto run = [&](std::vector<std::string> bots, bool isolate, const std::string& output) {
        std::vector<std::string> args = {"-j", "4", "-r", "2", "-o", dir.Dir() / output};
        if (isolate) args.push_back("--isolate");
        args.insert(args.end(), bots.begin(), bots.end());
        return RunArena(args, dir.Dir().Path());
    };
    const TArenaRun plain = run(honest, false, "plain.jsonl");
    ASSERT_EQ(plain.ExitCode, 0) << plain.Err;
    const TArenaRun contest = run(all, true, "contest.jsonl");
    ASSERT_EQ(contest.ExitCode, 0) << contest.Err;

    std::vector<std::string> reasons, ignored;
    const auto expected = HonestResults(dir.Dir() / "plain.jsonl", ignored);
    const auto got = HonestResults(dir.Dir() / "contest.jsonl", reasons);
    EXPECT_EQ(expected.size(), 4u);
    EXPECT_EQ(got, expected);
    // 8 bots, each pair twice a seed.
    EXPECT_EQ(reasons.size(), 2u * 8 * 7 * 2);
    const auto count = [&](const std::string& prefix) {
        return std::count_if(reasons.begin(), reasons.end(),
                             [&](const std::string& r) { return r.starts_with(prefix); });
    };
    // The hog is killed at its limit every time; no honest bot ever ends but by losing or surviving.
    EXPECT_EQ(
        count(
            "hog: terminated unexpectedly: it was killed by signal 9 (SIGKILL) at its memory limit of 1 GiB"),
        28);
    for (const char* bot : {"greedy_bot: ", "lookahead_bot: "}) {
        EXPECT_EQ(count(std::string(bot) + "still alive") + count(std::string(bot) + "lost"), 28) << bot;
    }
    const std::vector<uid_t> uids = ArenaUsers(contest.Err);
    EXPECT_EQ(uids.size(), 8u) << contest.Err;
    std::vector<int> left;
    EXPECT_TRUE(WaitUntil([&] { return (left = ProcessesOf(uids)).empty(); }, std::chrono::seconds(5)));
    for (const int pid : left) kill(pid, SIGKILL);
}

TEST(IsolatedReferee, BadSettingsAreRefusedBeforeAnyPlayerStarts) {
    TMatchDir dir;
    const struct {
        std::string Setting, Message;
    } cases[] = {
        {"memory=lots", "brickfell: BRICKFELL_ISOLATE: bad setting \"memory=lots\""},
        {"colour=blue", "brickfell: BRICKFELL_ISOLATE: unknown setting \"colour\""},
        {"users=nobody", "brickfell: BRICKFELL_ISOLATE: bad setting \"users=nobody\""},
        {"users=root:nobody", IsRoot() ? "is root or the referee's own user" : "needs root"},
        {"users=no-such-user-here:nobody", IsRoot() ? "no user named \"no-such-user-here\"" : "needs root"},
    };
    for (const auto& c : cases) {
        const TRefereeRun run =
            TReferee(Arguments(dir.Honest(), dir.Honest()), dir.Dir().Path(), Isolated(c.Setting)).Wait();
        EXPECT_EQ(run.ExitCode, 2) << c.Setting;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << c.Setting << ": " << run.Err;
        EXPECT_EQ(run.Out, "") << c.Setting;
        EXPECT_EQ(ReadFileText(dir.Dir() / "pids"), "") << "a player was started for " << c.Setting;
    }
}
}  // namespace

namespace {
TEST(IsolatedArena, BadOptionsAreRefusedBeforeAnyMatch) {
    TMatchDir dir;
    const std::string bot = std::string(PLAYERS_BIN_DIR) + "/greedy_bot";
    const struct {
        std::vector<std::string> Options;
        std::string Message;
    } cases[] = {
        {{"--memory", "1G"}, "--memory: only with --isolate"},
        {{"--network"}, "--network: only with --isolate"},
        {{"--isolate", "--memory", "lots"}, "--memory: \"lots\" is no size"},
        {{"--isolate", "--users", "nobody"}, IsRoot() ? "1 users given for 2 players at once" : "needs root"},
        {{"--isolate", "--users", "root,nobody"}, IsRoot() ? "the user root is root" : "needs root"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-j", "1", "-r", "1", "-o", dir.Dir() / "results.jsonl"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        args.insert(args.end(), {bot, bot});
        const TArenaRun run = RunArena(args, dir.Dir().Path());
        EXPECT_EQ(run.ExitCode, 2) << c.Message;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        EXPECT_FALSE(fs::exists(dir.Dir() / "results.jsonl")) << c.Message;
    }
}
}  // namespace
