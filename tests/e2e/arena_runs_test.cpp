// Runs of the arena beyond one sitting: shards that together play one schedule, a run resumed after
// kill -9, the report that merges them, and a gauntlet.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "../unit/test_support.h"
#include "e2e_support.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

std::string Bot(const std::string& name) { return BundledBot(name); }
// A deterministic third bot that loses fast, given with arguments and a name of its own.
const std::string LeftStacker =
    "left=" + BuildPath(std::string(FIXTURE_DIR) + "/scripted_player" + ProgramSuffix) + " --move 0 0";

// getline also returns a last line that has no newline, and json::parse throws on text that is not
// JSON, so a results file with a broken line fails the calling test.
std::vector<json> Lines(const std::string& path) {
    std::vector<json> lines;
    std::istringstream text(ReadFileText(path));
    for (std::string line; std::getline(text, line);) lines.push_back(json::parse(line));
    return lines;
}

TArenaRun Arena(std::vector<std::string> args, const std::string& cwd) { return RunArena(args, cwd); }

// The word "report" has to be the first argument, ahead of the files.
TArenaRun Report(const std::vector<std::string>& files, const std::string& cwd) {
    std::vector<std::string> args = {"report"};
    args.insert(args.end(), files.begin(), files.end());
    return RunArena(args, cwd);
}
}  // namespace

// Plays one schedule whole and again as three shards, then compares the two through the report.
// Three bots make 3 pairings, and 3 rounds with the seats swapped make 3 * 3 * 2 = 18 matches.
TEST(ArenaRuns, ShardsPlayTheScheduleOnceWithPairsWholeAndTheirReportIsThatOfOneRun) {
    TTempDir dir;
    const std::vector<std::string> bots = {Bot("greedy_bot"), Bot("lookahead_bot"), LeftStacker};
    // The extra options go in ahead of the bots, and the bots keep one order in each run, since
    // the schedule records that order.
    const auto run = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args = {"-r", "3", "-o", dir / out};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), bots.begin(), bots.end());
        const TArenaRun arena = Arena(args, dir.Path());
        EXPECT_EQ(arena.ExitCode, 0) << arena.Err;
    };
    run("single.jsonl", {});
    for (int i = 0; i < 3; ++i)
        run("shard" + std::to_string(i) + ".jsonl", {"--shard", std::to_string(i) + "/3"});

    // A multiset keeps an index that two shards both played, so the size of 18 here and the 18
    // distinct indices checked after it together rule out overlaps and gaps.
    std::multiset<int> played;
    for (int i = 0; i < 3; ++i) {
        std::set<int> mine;
        for (const json& line : Lines(dir / ("shard" + std::to_string(i) + ".jsonl"))) {
            mine.insert(line["match"].get<int>());
            EXPECT_EQ(line["shard"], std::to_string(i) + "/3");
            // Three plain strings make a JSON array here. "left" is the name given in front of the
            // = in LeftStacker, not the program's file name.
            EXPECT_EQ(line["schedule"]["bots"], json({"greedy_bot", "lookahead_bot", "left"}));
        }
        // Matches 2k and 2k + 1 form a pair, and flipping the lowest bit gives the partner: 4 ^ 1
        // is 5 and 5 ^ 1 is 4. A shard must hold both or neither.
        for (const int index : mine)
            EXPECT_TRUE(mine.count(index ^ 1)) << "pair of match " << index << " split";
        played.insert(mine.begin(), mine.end());
    }
    ASSERT_EQ(played.size(), 18u);
    EXPECT_EQ(std::set<int>(played.begin(), played.end()).size(), 18u) << "a match played by two shards";

    // The shards are handed over as 2, 0, 1, so the equal output also shows that the order of the
    // files does not matter.
    const TArenaRun single = Report({dir / "single.jsonl"}, dir.Path());
    const TArenaRun merged =
        Report({dir / "shard2.jsonl", dir / "shard0.jsonl", dir / "shard1.jsonl"}, dir.Path());
    EXPECT_EQ(single.ExitCode, 0) << single.Err;
    EXPECT_EQ(merged.ExitCode, 0) << merged.Err;
    EXPECT_EQ(merged.Out, single.Out);
    EXPECT_NE(merged.Out.find("18 of 18 matches, round robin of 3 bots (greedy_bot, lookahead_bot, left)"),
              std::string::npos)
        << merged.Out;

    // A shard short, and one given twice: both told; missing matches fail the report.
    const TArenaRun partial =
        Report({dir / "shard0.jsonl", dir / "shard0.jsonl", dir / "shard1.jsonl"}, dir.Path());
    EXPECT_EQ(partial.ExitCode, 1);
    EXPECT_NE(partial.Err.find("matches appear more than once; each is counted once"), std::string::npos)
        << partial.Err;
    // Shard 2 was left out, and with it a third of the 18 matches. Shard 0 given twice does not
    // make up for them.
    EXPECT_NE(partial.Err.find("6 of 18 matches are missing"), std::string::npos) << partial.Err;

    // Another schedule in the same report is refused.
    run("other.jsonl", {"-s", "99"});
    const TArenaRun mixed = Report({dir / "single.jsonl", dir / "other.jsonl"}, dir.Path());
    EXPECT_EQ(mixed.ExitCode, 2);
    EXPECT_NE(mixed.Err.find("a match of another schedule"), std::string::npos) << mixed.Err;
}

// Two bots over 12 rounds with swapped seats make 24 matches. The run is killed part of the way,
// its file is given a torn last line, and the resumed run has to finish exactly the rest. The
// steps depend on one another: the folders must be listed between the kill and the resume, which
// is expected to delete them.
TEST(ArenaRuns, AResumedRunAfterKill9CountsEveryMatchOnceAndCleansUpTheKilledRunsFolders) {
    if (const std::string why = SkipReason("the arena's match folders in /dev/shm or /tmp"); !why.empty())
        GTEST_SKIP() << why;
    TTempDir dir;
    const std::vector<std::string> args = {
        "-r", "12", "-j", "4", "-o", dir / "results.jsonl", Bot("greedy_bot"), Bot("lookahead_bot")};
    // Kept outside the block because the folders are matched to this process id after the TArena
    // object is gone.
    int killed = 0;
    {
        TArena arena(args, dir.Path());
        killed = arena.Pid();
        // A few results in, with matches running.
        for (int i = 0; i < 400 && Lines(dir / "results.jsonl").size() < 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // SIGKILL cannot be caught, so the arena gets no chance to remove its match folders. Wait
        // returns before the results are counted, so the killed arena adds nothing more.
        arena.Signal(SIGKILL);
        arena.Wait();
    }
    const std::size_t before = Lines(dir / "results.jsonl").size();
    ASSERT_GE(before, 4u);
    // With all 24 results written there would be nothing left to resume, and the rest of the test
    // would prove nothing.
    ASSERT_LT(before, 24u) << "the run ended before it was killed";
    // The line a killed run was writing when it died.
    std::ofstream(dir / "results.jsonl", std::ios::app) << "{\"match\":3,\"rou";
    std::vector<std::string> killedFolders;
    for (const auto& parent : {"/dev/shm", "/tmp"}) {
        // With an error code the iterator comes out empty when a folder cannot be opened, instead
        // of throwing, so a system without /dev/shm still gets /tmp searched.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(parent, error)) {
            // Other tests' arenas may be running beside this one: only the killed run's folders count.
            int owner = 0;
            // The folder counts only if its name fits, its .owner file yields a number and that
            // number is the killed process. A file that is missing or unreadable fails the
            // extraction and the folder is passed over.
            if (entry.path().filename().string().rfind("brickfell-arena-", 0) == 0 &&
                std::ifstream(entry.path() / ".owner") >> owner && owner == killed)
                killedFolders.push_back(entry.path().string());
        }
    }
    // Without this check the later test that the folders are gone would pass on an empty list.
    ASSERT_FALSE(killedFolders.empty()) << "the killed run left no match folder";

    std::vector<std::string> resume = args;
    resume.push_back("--resume");
    const TArenaRun resumed = Arena(resume, dir.Path());
    EXPECT_EQ(resumed.ExitCode, 0) << resumed.Err;
    EXPECT_NE(resumed.Out.find("24 of 24 matches"), std::string::npos) << resumed.Out;
    for (const auto& folder : killedFolders) EXPECT_FALSE(fs::exists(folder)) << folder;

    std::set<int> indices;
    std::set<std::string> runs;
    // Reading the file this way also shows that the torn line was removed, as json::parse would
    // throw on it.
    for (const json& line : Lines(dir / "results.jsonl")) {
        indices.insert(line["match"].get<int>());
        runs.insert(line["run"].get<std::string>());
    }
    EXPECT_EQ(indices.size(), 24u);
    // The set above hides repeats, so the lines are counted as well: 24 distinct matches in 24
    // lines leave no room for a second result.
    EXPECT_EQ(Lines(dir / "results.jsonl").size(), 24u) << "a match played twice";
    EXPECT_EQ(runs.size(), 1u) << "a resumed run keeps its run id";

    std::vector<std::string> fresh = args;
    // Entry 5 is the path after -o, and entry 1, changed further down, is the number after -r.
    // Reordering args breaks both.
    fresh[5] = dir / "fresh.jsonl";
    ASSERT_EQ(Arena(fresh, dir.Path()).ExitCode, 0);
    // The two files come from different runs, so the same report means that the interruption left
    // no trace in the results.
    EXPECT_EQ(Report({dir / "results.jsonl"}, dir.Path()).Out, Report({dir / "fresh.jsonl"}, dir.Path()).Out);

    // Resuming with another schedule is refused before anything is played.
    std::vector<std::string> other = resume;
    other[1] = "13";
    const TArenaRun refused = Arena(other, dir.Path());
    EXPECT_EQ(refused.ExitCode, 2);
    // The / binds tighter than the +, so the path is joined first and then set into the message.
    EXPECT_NE(
        refused.Err.find("--resume: " + dir / "results.jsonl" + ", line 1: a match of another schedule"),
        std::string::npos)
        << refused.Err;
    // The refused run must not have added to the file either.
    EXPECT_EQ(Lines(dir / "results.jsonl").size(), 24u);
}

// The first bot meets each of the 2 others over 2 rounds with swapped seats, 2 * 2 * 2 = 8
// matches. A round robin of the same three bots would have 12, so the count tells the two pairings
// apart.
TEST(ArenaRuns, AGauntletPlaysTheFirstBotAgainstEachOther) {
    TTempDir dir;
    const TArenaRun run = Arena({"--gauntlet", "-r", "2", "-o", dir / "g.jsonl", Bot("lookahead_bot"),
                                 Bot("greedy_bot"), LeftStacker},
                                dir.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::vector<json> lines = Lines(dir / "g.jsonl");
    EXPECT_EQ(lines.size(), 8u);
    for (const json& line : lines) {
        // The seats are swapped within a pair, so the first bot may be either player. The JSON
        // array counts from 0, unlike the seat numbers.
        EXPECT_TRUE(line["players"][0]["bot"] == "lookahead_bot" ||
                    line["players"][1]["bot"] == "lookahead_bot")
            << line.dump();
        EXPECT_EQ(line["schedule"]["pairing"], "gauntlet");
    }
    EXPECT_NE(run.Out.find(", gauntlet,"), std::string::npos) << run.Out;
}

// Covers the ways a sequential test can go: stopped early by the evidence, stopped by the cap on
// rounds, and refused for bounds in the wrong order.
TEST(ArenaRuns, SprtAcceptsH1EarlyForABotThatAlwaysWinsAndStopsAtTheCapOtherwise) {
    TTempDir dir;
    // With alpha and beta at 0.05 the upper bound is ln(0.95 / 0.05), about 2.94, which is where
    // the expected "LLR 2.9" comes from. The 53 pairs hold as long as the bots and the rules play
    // the same games, so a change to either may move the number.
    const TArenaRun strong = Arena({"--sprt", "elo0=0", "elo1=20", "alpha=0.05", "beta=0.05", "-j", "8", "-o",
                                    dir / "h1.jsonl", Bot("lookahead_bot"), LeftStacker},
                                   dir.Path());
    ASSERT_EQ(strong.ExitCode, 0) << strong.Err;
    EXPECT_NE(
        strong.Out.find("SPRT elo0=0 elo1=20 alpha=0.05 beta=0.05 (logistic Elo, on seat-swapped pairs): "
                        "H1 accepted after 53 pairs, LLR 2.9"),
        std::string::npos)
        << strong.Out;
    // Played out, never counted by halves: every pair begun is whole.
    std::set<int> played;
    for (const json& line : Lines(dir / "h1.jsonl")) played.insert(line["match"].get<int>());
    for (const int index : played)
        EXPECT_TRUE(played.count(index ^ 1)) << "match " << index << " without its pair";
    // The decision takes 53 pairs, or 106 matches. The limit of 120 leaves room for pairs already
    // begun among the 8 parallel jobs, which are played to their end.
    EXPECT_LT(played.size(), 2u * 60) << "the run went on long after the decision";

    // Two copies of one bot: no evidence either way within three pairs.
    const TArenaRun even = Arena({"--sprt", "elo0=0", "elo1=5", "-r", "3", "-o", dir / "cap.jsonl",
                                  Bot("greedy_bot"), Bot("greedy_bot")},
                                 dir.Path());
    ASSERT_EQ(even.ExitCode, 0) << even.Err;
    EXPECT_NE(even.Out.find("no decision after 3 pairs"), std::string::npos) << even.Out;

    // elo0 lies above elo1 here, and the arena must answer with exit code 2 and a message that
    // names the option.
    const TArenaRun bad =
        Arena({"--sprt", "elo0=5", "elo1=0", Bot("greedy_bot"), Bot("lookahead_bot")}, dir.Path());
    EXPECT_EQ(bad.ExitCode, 2);
    EXPECT_NE(bad.Err.find("brickfell-arena: --sprt: "), std::string::npos) << bad.Err;
}

TEST(ArenaRuns, PacedMatchesTakeTheRefereesPauses) {
    TTempDir dir;
    const TArenaRun run =
        Arena({"--paced", "-r", "1", "-o", dir / "paced.jsonl", Bot("greedy_bot"), LeftStacker}, dir.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    // The bound grows with the match and leaves one turn out: 101 turns must take at least 0.010 *
    // 100 = 1 second. It is only a lower bound, so a slow machine cannot fail it.
    for (const json& line : Lines(dir / "paced.jsonl")) {
        EXPECT_EQ(line["schedule"]["paced"], true);
        // Every played turn holds at least one drop frame of 10 ms; unpaced, a turn takes well under that.
        EXPECT_GE(line["wall_s"].get<double>(), 0.010 * (line["turns"].get<int>() - 1)) << line.dump();
    }
}

// Plays one good pair, then spoils its first line in one way per case, so that the spoiled part is
// what the report has to complain about.
TEST(ArenaRuns, AReportOfFilesThatAreNoResultsNamesTheFileAndTheLine) {
    TTempDir dir;
    ASSERT_EQ(
        Arena({"-r", "1", "-o", dir / "good.jsonl", Bot("greedy_bot"), Bot("lookahead_bot")}, dir.Path())
            .ExitCode,
        0);
    const std::string good = ReadFileText(dir / "good.jsonl");
    const std::string first = good.substr(0, good.find('\n') + 1);
    // Works on a fresh copy of the first line each time, so the cases do not add up. A text that
    // is not found makes replace throw.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string line = first;
        line.replace(line.find(from), from.size(), to);
        return line;
    };
    struct TCase {
        const char* Name;
        std::string Text;
        const char* Says;
    };
    const std::vector<TCase> cases = {
        {"not JSON", "hello\n", "line 1: not a JSON object"},
        {"no schedule", replaced("\"schedule\"", "\"plan\""), "line 1: no \"schedule\""},
        {"a stranger", first + replaced("\"bot\":\"greedy_bot\"", "\"bot\":\"stranger\""),
         "is \"stranger\", no bot of the schedule"},
        {"a forged id", replaced("\"id\":\"", "\"id\":\"0"), "line 1: its schedule's parameters do not give"},
        {"out of the schedule", replaced("\"match\":", "\"match\":9"), "is not in its schedule of 2"},
        {"a winner that is none", replaced("\"winner\":", "\"winner\":7,\"x\":"),
         "\"winner\" is not 1, 2 or null"},
        {"a schedule too large to count", replaced("\"rounds\":1", "\"rounds\":2147483647"),
         "more than the 268435456 this program counts"},
    };
    // Each case overwrites the same file, and the checks are EXPECTs that carry the case's name,
    // so one failure does not hide the cases after it.
    for (const TCase& c : cases) {
        WriteFileText(dir / "bad.jsonl", c.Text);
        const TArenaRun run = Report({dir / "bad.jsonl"}, dir.Path());
        EXPECT_EQ(run.ExitCode, 2) << c.Name;
        EXPECT_NE(run.Err.find("brickfell-arena report: " + dir / "bad.jsonl" + ", line "), std::string::npos)
            << c.Name << ": " << run.Err;
        EXPECT_NE(run.Err.find(c.Says), std::string::npos) << c.Name << ": " << run.Err;
    }
}

TEST(ArenaRuns, ALineCutShortIsRemovedAndANameThatIsNoUtf8IsWrittenAsItIsRead) {
    if (const std::string why = SkipReason("a file name that is no UTF-8 (Windows names are UTF-16)");
        !why.empty())
        GTEST_SKIP() << why;
    TTempDir dir;
    // A bot whose file name is not UTF-8, and a results file whose only line a killed run cut short.
    const std::string odd = dir / "bot\xff";
    fs::copy_file(Bot("greedy_bot"), odd);
    // Gives the owner the right to run the copy, which the arena needs to start it as a bot.
    fs::permissions(odd, fs::perms::owner_all);
    WriteFileText(dir / "results.jsonl", "{\"match\":3,\"rou");
    // No --resume is given although the results file exists. Its only line is torn, so once that
    // is removed there are no results left, and the run must go ahead.
    const TArenaRun run =
        Arena({"-r", "1", "-o", dir / "results.jsonl", odd, Bot("lookahead_bot")}, dir.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Err.find("removed a last line cut short"), std::string::npos) << run.Err;
    const TArenaRun report = Report({dir / "results.jsonl"}, dir.Path());
    EXPECT_EQ(report.ExitCode, 0) << report.Err;
    // One round with swapped seats makes the 2 matches. The odd byte shows as "?", and the report
    // must still recognise the bot as one of the schedule's.
    EXPECT_NE(report.Out.find("2 of 2 matches, round robin of 2 bots (bot?, lookahead_bot)"),
              std::string::npos)
        << report.Out;
}
