// The arena binary: a round robin of the bundled bots (complete, seats swapped, summary consistent with
// the results file, the same results at any concurrency), agreement with the referee on a seeded match,
// and Ctrl-C in the middle of a batch.
#include <gtest/gtest.h>
#include <signal.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "e2e_support.h"
#include "match/Unit2.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Every line of a results file; a line that is not JSON fails the test.
std::vector<json> ResultLines(const std::string& path) {
    std::vector<json> lines;
    std::istringstream text(ReadFileText(path));
    for (std::string line; std::getline(text, line);) {
        json parsed = json::parse(line, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << line;
        if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
    }
    return lines;
}

// What a match must reproduce: all of its line but the times, which vary from run to run.
std::vector<std::string> Outcomes(const std::vector<json>& lines) {
    std::vector<std::string> outcomes;
    for (json line : lines) {
        line.erase("wall_s");
        line.erase("run");
        for (auto& player : line["players"]) player.erase("cpu_s");
        outcomes.push_back(line.dump());
    }
    std::sort(outcomes.begin(), outcomes.end());
    return outcomes;
}

// The rows of the summary table whose header starts with `title`: first column, then the numbers after it.
std::map<std::string, std::vector<std::string>> SummaryRows(const std::string& out,
                                                            const std::string& title) {
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream text(out);
    bool inTable = false;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind(title, 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line.empty()) break;
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        const bool pair = words.size() > 2 && words[1] == "vs";
        const std::size_t nameWords = pair ? 3 : 1;
        std::string name = words[0];
        if (pair) name += " vs " + words[2];
        rows[name] = std::vector<std::string>(words.begin() + static_cast<long>(nameWords), words.end());
    }
    return rows;
}

std::string Bot(const std::string& name) { return BundledBot(name); }

// S and Z pieces only: the bundled bots lose within a few dozen turns.
const std::vector<std::string> HardWeights{"-w", "0", "0", "0", "1", "1", "0", "0"};

TEST(Arena, RoundRobinOfTheBundledBotsIsCompleteSwapsSeatsAndRepeatsAtAnyConcurrency) {
#ifdef _WIN32
    // Windows starts no #! script: the kit's minimal bot takes the Python bot's seat.
    const std::vector<std::string> names{"greedy_bot", "lookahead_bot", "minimal_bot"};
#else
    const std::vector<std::string> names{"greedy_bot", "lookahead_bot", "starter_bot.py"};
#endif
    for (const auto& name : names) ASSERT_TRUE(fs::exists(Bot(name))) << name;
    TTempDir dir;
    auto play = [&](const std::string& concurrency, const std::string& output) {
        std::vector<std::string> args{"-j", concurrency, "-r", "2", "--srand", "11", "-o", dir / output};
        args.insert(args.end(), HardWeights.begin(), HardWeights.end());
        for (const auto& name : names) args.push_back(Bot(name));
        return RunArena(args, dir.Path());
    };
    const TArenaRun run = play("8", "first.jsonl");
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::vector<json> lines = ResultLines(dir / "first.jsonl");
    ASSERT_EQ(lines.size(), 12u) << "3 pairs, 2 seeds, 2 seatings";

    std::map<int, json> byIndex;
    for (const json& line : lines) byIndex[line["match"].get<int>()] = line;
    ASSERT_EQ(byIndex.size(), 12u);
    ASSERT_EQ(byIndex.begin()->first, 0);
    ASSERT_EQ(byIndex.rbegin()->first, 11);

    std::map<std::string, std::array<int, 3>> pairRecords;  // "a vs b" (a first on the command line): W L D
    std::map<std::string, std::map<std::string, int>> endings;
    std::map<std::string, std::array<int, 3>> seats;
    for (int m = 0; m < 12; m += 2) {
        const json& first = byIndex[m];
        const json& swapped = byIndex[m + 1];
        EXPECT_EQ(first["seed"], 11 + m / 6);
        EXPECT_EQ(swapped["seed"], first["seed"]);
        EXPECT_EQ(swapped["players"][0]["bot"], first["players"][1]["bot"]) << m;
        EXPECT_EQ(swapped["players"][1]["bot"], first["players"][0]["bot"]) << m;
    }
    for (const auto& [index, line] : byIndex) {
        EXPECT_GT(line["turns"].get<int>(), 0);
        const json& players = line["players"];
        ASSERT_EQ(players.size(), 2u);
        std::array<int, 3> status{};
        for (int p = 1; p <= 2; ++p) {
            const json& player = players[p - 1];
            EXPECT_EQ(player["seat"], p);
            status[p] = player["status"].get<int>();
            ASSERT_GE(status[p], 0);
            ASSERT_LE(status[p], 6);
            EXPECT_EQ(player["status_text"], StatusTexts[status[p]]);
            EXPECT_GE(player["lines_cleared"].get<int>(), 0);
            EXPECT_GT(player["cpu_s"].get<double>(), 0);
            ++seats[player["bot"]][p];
            ++endings[player["bot"]][player["status_text"]];
        }
        int winner = 0;
        for (int p = 1; p <= 2; ++p) {
            if (status[p] == psAlive && status[3 - p] != psAlive) winner = p;
        }
        EXPECT_EQ(line["winner"], winner == 0 ? json(nullptr) : json(winner)) << line.dump();
        // Bots named in command-line order: the first one's side.
        const std::string a = players[0]["bot"], b = players[1]["bot"];
        const bool aFirst =
            std::find(names.begin(), names.end(), a) < std::find(names.begin(), names.end(), b);
        const int lowSeat = aFirst ? 1 : 2;
        auto& record = pairRecords[aFirst ? a + " vs " + b : b + " vs " + a];
        ++record[winner == 0 ? 2 : winner == lowSeat ? 0 : 1];
    }
    for (const auto& name : names) {
        EXPECT_EQ(seats[name][1], 4) << name;
        EXPECT_EQ(seats[name][2], 4) << name;
    }

    // The summary says what the file says. Win rates of 4 games (draws half) and their 95% Wilson
    // intervals, computed independently, by half-wins scored.
    const std::array<std::array<const char*, 3>, 9> rates{{{"0.0%", "0.0%", "49.0%"},
                                                           {"12.5%", "1.3%", "60.4%"},
                                                           {"25.0%", "4.6%", "69.9%"},
                                                           {"37.5%", "9.2%", "78.1%"},
                                                           {"50.0%", "15.0%", "85.0%"},
                                                           {"62.5%", "21.9%", "90.8%"},
                                                           {"75.0%", "30.1%", "95.4%"},
                                                           {"87.5%", "39.6%", "98.7%"},
                                                           {"100.0%", "51.0%", "100.0%"}}};
    const auto pairRows = SummaryRows(run.Out, "Pair ");
    ASSERT_EQ(pairRows.size(), 3u) << run.Out;
    for (const auto& [pair, record] : pairRecords) {
        ASSERT_TRUE(pairRows.count(pair)) << pair << "\n" << run.Out;
        const auto& row = pairRows.at(pair);
        ASSERT_EQ(row.size(), 9u) << "games, wins, losses, draws, rate, interval, turns: " << run.Out;
        EXPECT_EQ(row[0], "4") << pair;
        EXPECT_EQ(row[1], std::to_string(record[0])) << pair;
        EXPECT_EQ(row[2], std::to_string(record[1])) << pair;
        EXPECT_EQ(row[3], std::to_string(record[2])) << pair;
        const auto& rate = rates[2 * record[0] + record[2]];
        EXPECT_EQ(row[4], rate[0]) << pair;
        EXPECT_EQ(row[5], rate[1]) << pair;
        EXPECT_EQ(row[7], rate[2]) << pair;
    }
    // Status texts hold spaces: compare each bot's counts as a set, and find every text in the header.
    const std::string endingHeader = run.Out.substr(
        run.Out.find("Ended as"), run.Out.find('\n', run.Out.find("Ended as")) - run.Out.find("Ended as"));
    const auto endingRows = SummaryRows(run.Out, "Ended as");
    for (const auto& name : names) {
        ASSERT_TRUE(endingRows.count(name)) << run.Out;
        std::multiset<std::string> shown, expected;
        for (const auto& count : endingRows.at(name)) {
            if (count != "0") shown.insert(count);
        }
        for (const auto& [text, count] : endings[name]) {
            expected.insert(std::to_string(count));
            EXPECT_NE(endingHeader.find(text), std::string::npos) << text;
        }
        EXPECT_EQ(shown, expected) << name << "\n" << run.Out;
    }
    EXPECT_NE(run.Out.find("12 of 12 matches"), std::string::npos) << run.Out;

    const TArenaRun again = play("8", "again.jsonl");
    const TArenaRun serial = play("1", "serial.jsonl");
    ASSERT_EQ(again.ExitCode, 0) << again.Err;
    ASSERT_EQ(serial.ExitCode, 0) << serial.Err;
    EXPECT_EQ(Outcomes(ResultLines(dir / "again.jsonl")), Outcomes(lines));
    EXPECT_EQ(Outcomes(ResultLines(dir / "serial.jsonl")), Outcomes(lines));
    EXPECT_EQ(SummaryRows(again.Out, "Pair "), pairRows);
}

// Scripted players that read both boards every turn and log every message they receive in their working
// folder. Only bars are dealt; both clear four rows at turn 10 and exchange garbage, whose pattern
// comes from the seed; the second then stacks bars in column 0 until it loses.
struct TScriptedPair {
    std::string Player1, Player2;
};

TScriptedPair WriteScriptedPair(const TTempDir& dir) {
    std::string columns;
    for (int c = 0; c < 10; ++c) columns += " --move 0 " + std::to_string(c);
    const std::string player = "--board-requests 0,1";
    return {ScriptedPlayer(dir.Path(), "p1", player + columns + columns + columns + " --log p1.log"),
            ScriptedPlayer(dir.Path(), "p2", player + columns + columns + " --move 0 0 --log p2.log")};
}

std::vector<std::string> Received(const std::string& log) {
    std::vector<std::string> in;
    std::istringstream text(ReadFileText(log));
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("in ", 0) == 0) in.push_back(line.substr(3));
    }
    return in;
}

TEST(Arena, PlaysTheSameSeededMatchAsTheReferee) {
    TTempDir dir;
    const TScriptedPair bots = WriteScriptedPair(dir);
    const TRefereeRun referee =
        RunHeadless({bots.Player1, bots.Player2, "1", "0", "0", "0", "0", "0", "0", "-7"}, dir.Path());
    ASSERT_EQ(referee.ExitCode, 0) << referee.Err;
    ASSERT_EQ(referee.Out, "Game over.\nPlayer 1: still alive\nPlayer 2: lost\n");

    const TArenaRun run = RunArena({"-j",
                                    "1",
                                    "-r",
                                    "1",
                                    "--srand",
                                    "-7",
                                    "-w",
                                    "1",
                                    "0",
                                    "0",
                                    "0",
                                    "0",
                                    "0",
                                    "0",
                                    "--workdir",
                                    dir / "work",
                                    "--keep",
                                    "-o",
                                    dir / "results.jsonl",
                                    bots.Player1,
                                    bots.Player2},
                                   dir.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::vector<json> lines = ResultLines(dir / "results.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    const json& match = lines[0]["match"] == 0 ? lines[0] : lines[1];
    EXPECT_EQ(match["seed"], -7);
    EXPECT_EQ(match["players"][0]["status_text"], "still alive");
    EXPECT_EQ(match["players"][1]["status_text"], "lost");
    EXPECT_GT(match["players"][0]["garbage_sent"].get<int>(), 0) << "the garbage pattern takes part";
    EXPECT_GE(match["players"][0]["lines_cleared"].get<int>(), 4);

    // The same pieces, and boards identical cell for cell (garbage included), turn after turn.
    const std::string arenaFolder = dir / "work/match-0";
    for (const char* log : {"p1.log", "p2.log"}) {
        const auto fromReferee = Received(dir / log);
        EXPECT_EQ(Received(arenaFolder + "/" + log), fromReferee) << log;
        const auto pieces = std::count_if(fromReferee.begin(), fromReferee.end(),
                                          [](const std::string& m) { return m.size() < 10; });
        EXPECT_EQ(pieces, match["turns"].get<int>()) << log;
    }
}

// Each player's reason comes with its status: the explanation the referee writes on standard error.
TEST(Arena, ResultsTellWhyAPlayerIsOut) {
    TTempDir dir;
    const std::string bad = ScriptedPlayer(dir.Path(), "bad", "--move 7 0");
    const std::string good = ScriptedPlayer(dir.Path(), "good", "--move 0 1 --move 0 2 --move 0 3");
    const TArenaRun run =
        RunArena({"-r", "1", "-w", "1", "0", "0", "0", "0", "0", "0", "-o", dir / "results.jsonl", bad, good},
                 dir.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::vector<json> lines = ResultLines(dir / "results.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    for (const json& line : lines) {
        for (const json& player : line["players"]) {
            const bool isBad = player["bot"].get<std::string>().starts_with("bad");  // "bad.sh", "bad"
            EXPECT_EQ(player["status_text"], isBad ? "passed an incorrect parameter" : "still alive");
            EXPECT_EQ(player["reason"], isBad ? "rotation 7 at turn 1, where 0..3 is allowed" : "");
        }
    }
    EXPECT_EQ(run.Err.find("brickfell: player"), std::string::npos) << "no explanation lines in the arena";
}

TEST(Arena, CtrlCEndsTheRunningMatchesAndKeepsTheResultsValid) {
    if (!CanSignal(SIGINT)) GTEST_SKIP() << SkipReason("SIGINT, and only a kill is sent there");
    TTempDir dir;
    // 21 turns of bars, 200 ms a move: over 4 s a match, so that a stop that waited for the running
    // matches would show. The log path marks the bots' command lines.
    const std::string slow = WriteScript(
        dir / "slow.sh", "exec " + std::string(FIXTURE_DIR) +
                             "/scripted_player --delay-ms 200 --move 1 3 --log " + (dir / "slow.log"));
    const std::string output = dir / "results.jsonl";
    TArena arena({"-j", "3", "-r", "10", "-w", "1", "0", "0", "0", "0", "0", "0", "--workdir", dir / "work",
                  "-o", output, slow, slow},
                 dir.Path());
    // The first three matches are over and the next three have just begun.
    ASSERT_TRUE(WaitUntil([&] { return ResultLines(output).size() >= 3; }, std::chrono::seconds(20)));
    ASSERT_FALSE(ProcessesWith(dir / "slow.log").empty()) << "matches should be running";
    arena.Signal(SIGINT);
    const auto signalled = std::chrono::steady_clock::now();
    const TArenaRun run = arena.Wait(std::chrono::seconds(20));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(2));
    EXPECT_EQ(run.ExitCode, 130) << run.Err;

    EXPECT_TRUE(ProcessesWith(dir / "slow.log").empty());
    const std::vector<json> lines = ResultLines(output);
    EXPECT_GE(lines.size(), 3u);
    EXPECT_LT(lines.size(), 20u);
    for (const json& line : lines) {
        EXPECT_EQ(line["turns"], 21) << "only matches played to the end are reported: " << line.dump();
    }
    EXPECT_NE(run.Out.find(std::to_string(lines.size()) + " of 20 matches (stopped early)"),
              std::string::npos)
        << run.Out;
    EXPECT_TRUE(fs::is_empty(dir / "work")) << "every match folder removed";
}
#ifndef _WIN32
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
#endif

// A bot that writes `body` (shell) first, then plays bars in column 3 until it loses at turn 21.
std::string TalkingBot(const TTempDir& dir, const std::string& name, const std::string& body) {
    return WriteScript(dir / name,
                       body + "\nexec " + std::string(FIXTURE_DIR) + "/scripted_player --move 1 3");
}

const std::vector<std::string> BarsOnly{"-w", "1", "0", "0", "0", "0", "0", "0"};

TEST(Arena, LogsKeepEachBotsOutputInAFilePerMatchAndSeat) {
    if (const std::string why = SkipReason("shell-script players"); !why.empty()) GTEST_SKIP() << why;
    TTempDir dir;
    // Both streams interleaved, and a last line without its end.
    const std::string a =
        TalkingBot(dir, "a.sh", "echo a out 1\necho a err 1 >&2\necho a out 2\nprintf 'a end'");
    const std::string b = TalkingBot(dir, "b.sh", "echo b err 1 >&2\necho b out 1");
    std::vector<std::string> args{"-r", "1", "-j", "2", "--logs", dir / "logs", "-o", dir / "r.jsonl", a, b};
    args.insert(args.end(), BarsOnly.begin(), BarsOnly.end());
    const TArenaRun run = RunArena(args, dir.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "") << "nothing of the bots on the arena's standard error";
    const std::string aText = "a out 1\na err 1\na out 2\na end", bText = "b err 1\nb out 1\n";
    const std::map<std::string, std::string> expected{{"match-0-seat1-a.sh.log", aText},
                                                      {"match-0-seat2-b.sh.log", bText},
                                                      {"match-1-seat1-b.sh.log", bText},
                                                      {"match-1-seat2-a.sh.log", aText}};
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(dir / "logs"))
        found[entry.path().filename().string()] = ReadFileText(entry.path().string());
    EXPECT_EQ(found, expected);

    // A folder that cannot be made is refused before any match.
    WriteFileText(dir / "plain", "");
    args[5] = dir / "plain/logs";
    const TArenaRun refused = RunArena(args, dir.Path());
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.Err.find("--logs"), std::string::npos) << refused.Err;
}

TEST(Arena, WithoutLogsEveryBotLineReachesStandardErrorWholeAndLabelledAndNeverStallsAMatch) {
#ifdef _WIN32
    GTEST_SKIP() << SkipReason("shell-script players and a shell pipeline");
#else
    TTempDir dir;
    // Far more than a pipe holds, on both streams, before the bot plays: a reader that did not drain
    // as the bots write would leave them blocked and timed out. Then a line too long for one, and a
    // last line without its end.
    const auto body = [](const std::string& tag) {
        return "i=0; while [ $i -lt 3000 ]; do echo " + tag + " out $i " + std::string(60, 'x') + "; echo " +
               tag + " err $i " + std::string(60, 'y') + " >&2; i=$((i+1)); done\n" +
               "head -c 10000 /dev/zero | tr '\\0' z; echo\nprintf '" + tag + " end'";
    };
    const std::string a = TalkingBot(dir, "a.sh", body("a"));
    const std::string b = TalkingBot(dir, "b.sh", body("b"));
    // The arena's standard error is a pipe left unread until all four matches are over: the matches
    // must not wait for it.
    const std::string results = dir / "r.jsonl";
    std::string command =
        "cd '" + dir.Path() + "' && set -o pipefail && timeout 60 '" + ARENA_BINARY +
        "' -r 2 -j 2 -o r.jsonl -w 1 0 0 0 0 0 0 a.sh b.sh 2>&1 >/dev/null | " +
        "{ until [ \"$(wc -l < r.jsonl 2>/dev/null)\" = 4 ]; do sleep 0.05; done; cat > err; }";
    const int status = std::system(("timeout 90 bash -c " + ShellQuoted(command)).c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    TArenaRun run;
    run.Err = ReadFileText(dir / "err");
    ASSERT_EQ(ResultLines(results).size(), 4u);
    for (const json& line : ResultLines(results)) {
        for (const json& player : line["players"]) EXPECT_EQ(player["status_text"], "lost") << line.dump();
    }

    // By match and seat: the numbered lines of each stream in order, the long line's pieces, the end.
    struct TSeen {
        std::string Tag;
        std::array<int, 2> Next{};  // out, err
        std::vector<std::size_t> Long;
        bool Ended = false;
    };
    std::map<std::pair<int, int>, TSeen> seen;
    const std::regex labelled(R"(\[match (\d) seat ([12]) ([ab])\.sh\] (.*))");
    const std::regex numbered(R"(([ab]) (out|err) (\d+) (x{60}|y{60}))");
    std::istringstream text(run.Err);
    int bad = 0;
    for (std::string line; std::getline(text, line);) {
        std::smatch label, content;
        if (!std::regex_match(line, label, labelled)) {
            if (++bad < 5) ADD_FAILURE() << "not labelled: " << line.substr(0, 200);
            continue;
        }
        TSeen& source = seen[{std::stoi(label[1]), std::stoi(label[2])}];
        source.Tag = label[3];
        const std::string said = label[4];
        if (std::regex_match(said, content, numbered)) {
            const int stream = content[2] == "out" ? 0 : 1;
            EXPECT_EQ(content[1], source.Tag) << line;
            EXPECT_EQ(content[4].str()[0], stream == 0 ? 'x' : 'y') << line;
            EXPECT_EQ(std::stoi(content[3]), source.Next[stream]++) << line;
        } else if (said.find_first_not_of('z') == std::string::npos) {
            source.Long.push_back(said.size());
        } else {
            EXPECT_EQ(said, source.Tag + " end") << line.substr(0, 200);
            source.Ended = true;
        }
    }
    ASSERT_EQ(seen.size(), 8u) << "4 matches, 2 seats";
    for (const auto& [where, source] : seen) {
        EXPECT_EQ(source.Tag, (where.first % 2 == 0) == (where.second == 1) ? "a" : "b");
        EXPECT_EQ(source.Next, (std::array<int, 2>{3000, 3000})) << where.first << " " << where.second;
        EXPECT_EQ(source.Long, (std::vector<std::size_t>{4096, 4096, 1808}));
        EXPECT_TRUE(source.Ended);
    }
#endif
}
}  // namespace
