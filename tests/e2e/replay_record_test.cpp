// Recording: the referee and the arena write the same replay of the same seeded match, it checks by the
// rules, a match cut short leaves an unfinished replay, and a replay that cannot be written changes
// nothing but one line on standard error.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "../unit/test_support.h"
#include "e2e_support.h"
#include "replay/replay.h"
#include "replay/replay_check.h"

namespace {
using nlohmann::json;

// Runs the referee, the arena and the replay checker as separate programs in temporary folders and
// judges them by exit code, output and the files they leave. Matches share one seed and one set of
// weights, so two recordings of the same pairing can be compared record by record. Replays are
// read back through ReadReplayFile and replayed against the rules by CheckReplay. The last test
// turns to the checker program itself, giving it a good replay, an altered one and a file that is
// no replay.
const std::vector<std::string> Weights = {"100", "100", "100", "100", "100", "100", "100"};
constexpr const char* Seed = "424242";

std::string Greedy() { return BundledBot("greedy_bot"); }

// A bot that always drops at the left edge: it loses within a few turns, so a paced match stays short.
std::string LeftStacker(const TTempDir& dir) { return ScriptedPlayer(dir.Path(), "left", "--move 0 0"); }

// The arguments are positional: both players, the seven weights, then the seed.
std::vector<std::string> RefereeArgs(const std::string& p1, const std::string& p2) {
    std::vector<std::string> args = {p1, p2};
    args.insert(args.end(), Weights.begin(), Weights.end());
    args.push_back(Seed);
    return args;
}

// An empty path is a valid argument here: the test of unwritable targets uses it for its run
// without a recording.
TEnvironment Recording(const std::string& path) {
    return {{"BRICKFELL_REPLAY", path}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
}

// The records with what differs between two runs of the same match taken out: when and by what program
// it was recorded, the bots' paths as given, and the times.
std::vector<json> Comparable(const std::string& text) {
    std::vector<json> records;
    std::istringstream in(text);
    // Each line must be one whole JSON object, since parse throws on anything else, a blank line
    // included.
    for (std::string line; std::getline(in, line);) {
        json record = json::parse(line);
        // Erasing a key that an object lacks does nothing, so the same erasures serve every kind
        // of record.
        record.erase("program");
        record.erase("started");
        if (record.contains("players")) {
            for (json& player : record["players"]) {
                player.erase("path");
                player.erase("cpuUs");
                player.erase("replyUs");
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}
}  // namespace

TEST(ReplayRecording, RefereeAndArenaWriteTheSameReplayAndItAgreesWithTheRules) {
    TTempDir dir;
    const std::string left = LeftStacker(dir);
    std::filesystem::create_directories(dir / "referee");
    const TRefereeRun referee =
        TReferee(RefereeArgs(Greedy(), left), dir / "referee", Recording(dir / "referee.jsonl")).Wait();
    ASSERT_EQ(referee.ExitCode, 0) << referee.Err;
    EXPECT_EQ(referee.Out, "Game over.\nPlayer 1: still alive\nPlayer 2: lost\n");

    std::vector<std::string> arenaArgs = {
        Greedy(),   left,        "--seed",        Seed,       "--rounds",
        "1",        "--replays", dir / "replays", "--output", dir / "results.jsonl",
        "--weights"};
    // The weights go in last because they must directly follow "--weights", which ends the list
    // above.
    arenaArgs.insert(arenaArgs.end(), Weights.begin(), Weights.end());
    const TArenaRun arena = RunArena(arenaArgs, dir.Path());
    ASSERT_EQ(arena.ExitCode, 0) << arena.Err;

    // The result line of the match with the referee's seats names its replay.
    std::string replay;
    std::istringstream results(ReadFileText(dir / "results.jsonl"));
    for (std::string line; std::getline(results, line);) {
        const json result = json::parse(line);
        // Seats matter: with the bots swapped the boards trade places and the records could not
        // match the referee's run.
        if (result["players"][0]["bot"] == "greedy_bot") replay = result["replay"];
    }
    ASSERT_FALSE(replay.empty());
    const std::string recorded = ReadFileText(dir / "referee.jsonl");
    // Comparing the vectors also checks the number and order of the records, not just their
    // contents.
    EXPECT_EQ(Comparable(ReadFileText(replay)), Comparable(recorded));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(replay).replace_extension(".html")));
    EXPECT_NE(ReadFileText(dir / "replays/index.html").find("href=\"match-0.html\""), std::string::npos);

    const TReplayRead read = ReadReplayFile(dir / "referee.jsonl");
    // This has to be an ASSERT, as the replay is dereferenced below.
    ASSERT_TRUE(read.Replay) << read.Error;
    const TReplayCheck check = CheckReplay(*read.Replay);
    EXPECT_TRUE(check.Ok) << "turn " << check.Turn << ": " << check.What;
    EXPECT_TRUE(read.Replay->End.Finished);
    // The verdict is the text the referee printed, without the final newline.
    EXPECT_EQ(read.Replay->End.Verdict, "Game over.\nPlayer 1: still alive\nPlayer 2: lost");
}

TEST(ReplayRecording, AReplayThatCannotBeWrittenIsToldOnceAndChangesNothingElse) {
    TTempDir dir;
    const std::string left = LeftStacker(dir);
    // All referees are started before the first is waited for, so the matches run side by side.
    std::vector<std::unique_ptr<TReferee>> referees;
#ifdef _WIN32
    const std::vector<std::string> targets = {"", dir / "no-such-folder/replay.jsonl"};  // no full device
#else
    // The targets fail at different points: /dev/full opens but refuses the data, while a file in
    // a missing folder cannot be created at all. The empty first entry is the baseline for the
    // others.
    const std::vector<std::string> targets = {"", "/dev/full", dir / "no-such-folder/replay.jsonl"};
#endif
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string cwd = dir / ("run" + std::to_string(i));
        std::filesystem::create_directories(cwd);
        referees.push_back(
            std::make_unique<TReferee>(RefereeArgs(Greedy(), left), cwd, Recording(targets[i])));
    }
    std::vector<TRefereeRun> runs;
    for (auto& referee : referees) runs.push_back(referee->Wait());
    ASSERT_EQ(runs[0].ExitCode, 0);
    EXPECT_EQ(runs[0].Err.find("replay"), std::string::npos) << runs[0].Err;
    for (std::size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].ExitCode, runs[0].ExitCode) << targets[i];
        EXPECT_EQ(runs[i].Out, runs[0].Out) << targets[i];
        const std::string line = "brickfell: cannot write the replay \"" + targets[i] + "\": ";
        const auto at = runs[i].Err.find(line);
        EXPECT_NE(at, std::string::npos) << runs[i].Err;
        // The search resumes just past the first message, so it finds only a second one.
        EXPECT_EQ(runs[i].Err.find("cannot write the replay", at + line.size()), std::string::npos)
            << runs[i].Err;
    }
}

TEST(ReplayRecording, AMatchStoppedByASignalLeavesAnUnfinishedReplayThatChecks) {
    if (!CanSignal(SIGINT)) GTEST_SKIP() << SkipReason("SIGINT, and only a kill is sent there");
    TTempDir dir;
    std::filesystem::create_directories(dir / "run");
    const std::string path = dir / "cut.jsonl";
    TReferee referee(RefereeArgs(BundledBot("lookahead_bot"), Greedy()), dir / "run", Recording(path));
    // A few turns in, the way Ctrl-C would.
    const auto lines = [&] {
        const std::string text = ReadFileText(path);
        return std::count(text.begin(), text.end(), '\n');
    };
    // Polls for at most 200 × 50 ms = 10 seconds. Six complete lines are the header and five
    // turns, which is what the turn count below relies on; a fixed sleep would depend on the speed
    // of the machine.
    for (int i = 0; i < 200 && lines() < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    referee.Signal(SIGINT);
    const TRefereeRun run = referee.Wait();
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    const TReplayRead read = ReadReplayFile(path);
    ASSERT_TRUE(read.Replay) << read.Error;
    EXPECT_FALSE(read.Replay->End.Finished);
    EXPECT_EQ(read.Replay->End.Why, "the referee was stopped by a signal");
    EXPECT_GE(read.Replay->Turns.size(), 5u);
    // The end record is compared with the number of the last turn written, not with how many turns
    // there are.
    EXPECT_EQ(read.Replay->End.Turns, read.Replay->Turns.back().Turn);
    EXPECT_TRUE(CheckReplay(*read.Replay).Ok);
}

TEST(ReplayCheckProgram, ExitsZeroWhenEveryFileAgreesAndNamesTheFirstTurnThatDoesNot) {
    TTempDir dir;
    const std::string good =
        BuildPath(std::string(SOURCE_DIR) + "/tests/fixtures/replay/lookahead-greedy.jsonl");
    std::string text = ReadFileText(good);
    // Turn 40's line: the first cell of player 1's board flipped.
    std::size_t at = text.find("{\"type\":\"turn\",\"turn\":40,");
    // The searched text is 9 characters long, so adding 9 lands on the first cell. Searching from
    // turn 40's start skips the boards of earlier turns.
    at = text.find("\"board\":\"", at) + 9;
    // Either way the cell changes to another character a board may hold and the length stays the
    // same, so the file still reads as a replay and only the rules check can object.
    text[at] = text[at] == '.' ? '3' : '.';
    WriteFileText(dir / "flipped.jsonl", text);
    WriteFileText(dir / "notes.txt", "not a replay\n");

    const auto check = [&](const std::vector<std::string>& files) {
        std::vector<std::string> args = {"--check"};
        args.insert(args.end(), files.begin(), files.end());
        return TReferee(REPLAY_BINARY, args, dir.Path(), {}).Wait(std::chrono::seconds(20));
    };
    const TRefereeRun ok = check({good});
    EXPECT_EQ(ok.ExitCode, 0) << ok.Err;
    EXPECT_EQ(ok.Out, good + ": ok (126 turns)\n");
    // The good file comes first, so the exit code 1 shows that one disagreeing file decides the
    // result for the whole run.
    const TRefereeRun flipped = check({good, dir / "flipped.jsonl"});
    EXPECT_EQ(flipped.ExitCode, 1);
    // rfind from position 0 can match only at the very start, so this tests the prefix of the
    // error output.
    EXPECT_EQ(
        flipped.Err.rfind("brickfell-replay: " + dir / "flipped.jsonl" + ": turn 40: player 1's board: ", 0),
        0u)
        << flipped.Err;
    // The flipped file alone would give 1; the unreadable one after it raises the exit code to 2.
    const TRefereeRun unreadable = check({dir / "flipped.jsonl", dir / "notes.txt"});
    EXPECT_EQ(unreadable.ExitCode, 2);
    EXPECT_NE(unreadable.Err.find(dir / "notes.txt" + ": line 1: this is not a replay"), std::string::npos)
        << unreadable.Err;
}
