// brickfell-check against one good bot and bad ones: the exit code and the line that names the fault.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace {
struct TCheckRun {
    int ExitCode = -1;
    std::string Out;
};

TCheckRun RunCheck(const TTempDir& dir, const std::string& bot) {
    // Eight turns is the number the expected lines rest on: 8 pieces, 8 moves, and 9 writes of
    // .out, the ready message and eight replies.
    const TRefereeRun run = TReferee(CHECK_BINARY, {"--turns", "8", bot}, dir.Path(), {}).Wait();
    // Standard error and TimedOut are dropped. A killed or timed-out checker still fails the test,
    // since its exit code is -1 and the cases expect 0 or 1.
    return {run.ExitCode, run.Out};
}

std::string Scripted(const TTempDir& dir, const std::string& name, const std::string& flags) {
    return ScriptedPlayer(dir.Path(), name, flags);
}

// The cases share one folder, so each scripted bot needs its own name, which becomes its file
// name.
TEST(BrickfellCheck, AGoodBotPassesAndEachBadOneIsToldItsFault) {
    TTempDir dir;
    const struct {
        const char* name;
        std::string bot;
        int exitCode;
        std::string line;  // a whole line of the report
    } cases[] = {
        {"a bundled bot", BundledBot("greedy_bot"), 0, "ok    a valid move for each of 8 pieces"},
        {"a rotation out of range", Scripted(dir, "rotation", "--move 4 0"), 1,
         "FAIL  passed an incorrect parameter: rotation 4 at turn 1, where 0..3 is allowed"},
        {"a move instead of the ready message", Scripted(dir, "noready", "--opening-move --move 0 0"), 1,
         "FAIL  its 8 moves were not played: no move counts before a ready message"},
        {"a crash", Scripted(dir, "crash", "--exit-at 2 3"), 1,
         "FAIL  terminated unexpectedly: it exited with code 3 during turn 2"},
        {"a bot that writes its .out in place", Scripted(dir, "inplace", "--hold-open-ms 1"), 0,
         "warn  writes its .out in place 9 times of 9: write it under another name in communication/ and "
         "rename it, "
         "or it may be read half-written"},
    };
    for (const auto& c : cases) {
        const TCheckRun run = RunCheck(dir, c.bot);
        EXPECT_EQ(run.ExitCode, c.exitCode) << c.name << "\n" << run.Out;
        // The newlines on both sides make this a whole-line match, so a longer line that merely
        // contains the text does not pass.
        EXPECT_NE(run.Out.find("\n" + c.line + "\n"), std::string::npos) << c.name << "\n" << run.Out;
        // The closing sentence follows the exit code, not the presence of a warning: the in-place
        // writer gets a warn line and still ends with 0.
        EXPECT_NE(run.Out.find(c.exitCode == 0 ? "It follows the protocol.\n" : "see docs/PROTOCOL.md.\n"),
                  std::string::npos)
            << c.name;
    }
}

TEST(BrickfellCheck, AProgramThatCannotStartIsRefusedWithTheReason) {
    if (const std::string why = SkipReason("a script's #! line"); !why.empty()) GTEST_SKIP() << why;
    TTempDir dir;
    // WriteScript is used for the execute permission it sets. The body "true" never runs, as the
    // next line replaces the text with a lone interpreter line.
    const std::string bot = WriteScript(dir / "python.sh", "true");
    WriteFileText(bot, "#!/nonexistent/python3\n");
    const TCheckRun run = RunCheck(dir, bot);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Out.find("FAIL  it cannot be started: #!/nonexistent/python3: interpreter not found"),
              std::string::npos)
        << run.Out;
}
}  // namespace
