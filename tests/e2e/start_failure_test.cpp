// Bots that cannot be started: the referee names the reason and plays on, the arena refuses them
// before any match.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "e2e_support.h"

namespace {
namespace fs = std::filesystem;

// Runs a table of unusable bot programs past the referee and the arena and compares what each says
// about them. An entry pairs a function that sets up the bad path with the reason text expected
// for it. The referee suite takes the entries whose exec fails, while the arena suite takes the
// whole table. Both build the bot in a temporary folder of their own beside a healthy sleeping
// player, whose pids file shows whether players were started.
struct TBadBot {
    std::string Name;
    std::function<void(const std::string& path)> Make;
    std::string Why;
    bool ExecFails;  // else the start succeeds and the bot fails on its own (only the arena says why)
};

void PrintTo(const TBadBot& c, std::ostream* os) { *os << c.Name; }

std::function<void(const std::string&)> File(const std::string& text,
                                             fs::perms perms = fs::perms::owner_all) {
    // Captures by copy, because the returned function is kept in the table long after the
    // parameters of this call are gone.
    return [=](const std::string& path) {
        WriteFileText(path, text);
        // Replaces the whole mode, so the execute bit depends on perms alone and not on how the
        // file was created.
        fs::permissions(path, perms);
    };
}

const std::vector<TBadBot> BadBots{
    {"missing interpreter", File("#!/usr/bin/no-such-python\nprint(1)\n"),
     "#!/usr/bin/no-such-python: interpreter not found", true},
    {"no execute bit", File("#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write),
     "not executable (chmod +x?)", true},
    {"no hash-bang line", File("echo hello\n"),
     "no #! line (a script must start with one, such as #!/bin/sh)", true},
    {"windows line ends", File("#!/bin/sh\r\nexit 0\r\n"),
     "the #! line ends in a carriage return (Windows line ends?)", true},
    {"windows line ends after an argument", File("#!/usr/bin/env sh\r\nexit 0\r\n"),
     "the #! line ends in a carriage return (Windows line ends?)", false},
    {"missing", [](const std::string&) {}, "no such file", true},
    {"directory", [](const std::string& path) { fs::create_directory(path); }, "a directory, not a program",
     true},
};

// Six of the seven entries pass. In the one left out, "#!/usr/bin/env sh\r", the kernel does find
// /usr/bin/env, so the exec works and it is env that then looks in vain for "sh\r". With
// "#!/bin/sh\r" the carriage return belongs to the interpreter's own path, so the exec itself
// fails.
std::vector<TBadBot> ExecFailures() {
    std::vector<TBadBot> cases;
    std::copy_if(BadBots.begin(), BadBots.end(), std::back_inserter(cases),
                 [](const TBadBot& c) { return c.ExecFails; });
    return cases;
}

// GoogleTest takes only letters, digits and underscores in a parameter name, and the names in a
// suite must differ: "no hash-bang line" becomes "no_hash_bang_line".
std::string CaseName(const testing::TestParamInfo<TBadBot>& info) {
    std::string name;
    for (const char c : info.param.Name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// A player that records its pid and then waits forever.
std::string Sleeper(const TTempDir& dir) {
    return WriteScript(dir / "sleeper.sh", "echo $$ >> pids\nexec sleep 600");
}

class RefereeStartFailureTest : public testing::TestWithParam<TBadBot> {};

// The match goes on (the bad player is left to the idle limit): the lines are looked for as they come,
// then the referee is ended.
TEST_P(RefereeStartFailureTest, NamesTheReasonAfterTheSystemsOwn) {
    const auto& c = GetParam();
    TTempDir dir;
    const std::string bot = dir / "bot";
    c.Make(bot);
    TReferee referee({bot, Sleeper(dir), "1", "1", "1", "1", "1", "1", "1", "7"}, dir.Path(),
                     {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    const std::string line = "brickfell: player \"" + bot + "\": " + c.Why + "\n";
    // Standard error is read afresh on every poll, and once more for the failure text, which
    // therefore shows what had arrived by the end.
    EXPECT_TRUE(WaitUntil([&] {
        return ReadFileText(dir / "referee.stderr").find(line) != std::string::npos;
    })) << ReadFileText(dir / "referee.stderr");
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(dir / "pids"); }))
        << "the other player starts all the same";
    referee.Signal(SIGTERM);
    const TRefereeRun run = referee.Wait(std::chrono::seconds(10));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out, "");
    // The system's own reason stays as it was, before.
    const auto system = run.Err.find("brickfell: cannot start player \"" + bot + "\": ");
    // Both positions are offsets into the same text, so the smaller one was written first.
    ASSERT_NE(system, std::string::npos) << run.Err;
    EXPECT_LT(system, run.Err.find(line)) << run.Err;
}

INSTANTIATE_TEST_SUITE_P(BadBots, RefereeStartFailureTest, testing::ValuesIn(ExecFailures()), CaseName);

class ArenaStartFailureTest : public testing::TestWithParam<TBadBot> {};

TEST_P(ArenaStartFailureTest, RefusesTheBotBeforeAnyMatch) {
    const auto& c = GetParam();
    TTempDir dir;
    const std::string bot = dir / "bot";
    c.Make(bot);
    // The healthy player comes first, so an arena that checked each bot only when starting it
    // would already have run the sleeper and left a pids file.
    const TArenaRun run = RunArena({"-r", "2", Sleeper(dir), bot}, dir.Path());
    EXPECT_EQ(run.ExitCode, 2);
    // Compares all of standard error, so one further line fails the test, unlike the search in the
    // referee's test.
    EXPECT_EQ(run.Err, "brickfell-arena: " + bot + ": " + c.Why + "\n");
    EXPECT_EQ(run.Out, "");
    EXPECT_FALSE(fs::exists(dir / "pids")) << "no match was played";
    EXPECT_FALSE(fs::exists(dir / "arena.jsonl"));
}

INSTANTIATE_TEST_SUITE_P(BadBots, ArenaStartFailureTest, testing::ValuesIn(BadBots), CaseName);
}  // namespace
#else
#include <gtest/gtest.h>

TEST(StartFailure, OnWindows) {
    GTEST_SKIP() << "the reasons it tests are those of POSIX starts (#! lines, execute bits)";
}
#endif
