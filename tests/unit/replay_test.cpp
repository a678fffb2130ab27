// Replays: the text the recorder writes reads back as the same records, the check by the rules passes on
// a recorded match and names the first turn of each corruption, and bad files get one clear line.

#include "replay/replay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "replay/replay_check.h"
#include "replay/replay_format.h"
#include "replay/replay_recorder.h"
#include "replay/viewer_page.h"
#include "test_support.h"

namespace {
// The tests below rely on details of this match, such as its 127 turn records, a weight list
// starting with 1 and player 2 losing. Recording it anew means going through them.
const std::string Fixture = std::string(SOURCE_DIR) + "/tests/fixtures/replay/lookahead-greedy.jsonl";

// Puts a line end on each line, even a last one that had none, so Joined gives back the same text
// only for a file that ends in a newline.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line;
    return text;
}

// ASSERT cannot be used in a function that returns a value, so a failed read is recorded by EXPECT
// and the caller goes on with an empty replay.
TReplay Parsed(const std::string& text) {
    const TReplayRead read = ParseReplay(text);
    EXPECT_TRUE(read.Replay.has_value()) << read.Error;
    return read.Replay.value_or(TReplay{});
}

// Changes the first match only. A missing one fails the test, since a case whose text stayed as it
// was would prove nothing.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}
}  // namespace

TEST(ReplayFormat, WritingTheRecordsReadBackGivesTheSameText) {
    const std::string text = ReadFileText(Fixture);
    const TReplay replay = Parsed(text);
    ASSERT_EQ(replay.Turns.size(), 127u);
    // The comparison is of the text itself, so the order of keys and the way numbers are written
    // count, not just the values.
    std::string written = HeaderLine(replay.Header);
    for (const auto& turn : replay.Turns) written += TurnLine(turn);
    written += EndLine(replay.End);
    EXPECT_EQ(written, text);
}

TEST(ReplayFormat, BoardTextKeepsKindsAndGarbageAndLeavesOutEmptyRows) {
    TBoard board{};
    EXPECT_EQ(BoardText(board), "");
    board[19 * BoardWidth + 0] = KindCell(0);
    board[19 * BoardWidth + 9] = GarbageCell;
    board[18 * BoardWidth + 3] = KindCell(6);
    EXPECT_EQ(BoardText(board), "...6....../0........x");
    EXPECT_EQ(ParseBoardText(BoardText(board)), board);
    // In turn: eleven columns, an empty row after the last slash, a character that is no cell, and
    // an empty row before the first slash.
    for (const char* bad : {"...........", "........../", "....y.....", "/.........."})
        EXPECT_FALSE(ParseBoardText(bad).has_value()) << bad;
    // Reading is wider than writing: empty rows are accepted although BoardText leaves them out.
    EXPECT_TRUE(ParseBoardText("........../..........").has_value());
}

// The corruption test below needs this to hold: a check that already failed on the untouched match
// would say nothing about the changes.
TEST(ReplayCheck, ARecordedMatchAgreesWithTheRules) {
    const TReplayCheck check = CheckReplay(Parsed(ReadFileText(Fixture)));
    EXPECT_TRUE(check.Ok) << "turn " << check.Turn << ": " << check.What;
}

TEST(ReplayCheck, EachCorruptionIsNamedAtTheTurnWhereItIs) {
    const std::vector<std::string> lines = Lines(ReadFileText(Fixture));
    // Line i + 1 holds turn i.
    struct TCase {
        const char* Name;
        int Turn;  // -1: the end record
        // Takes the lines by value, so each case starts from the untouched match.
        std::function<std::vector<std::string>(std::vector<std::string>)> Corrupt;
        // Part of the message expected. An empty string is found in any text, so then only the
        // turn counts.
        const char* Says;
    };
    const std::vector<TCase> cases = {
        {"a board cell flipped", 40,
         [](auto l) {
             // Steps over the 9 characters of "board":" to the first cell. The new cell differs
             // from the old but is still a legal one, so the reader accepts it and the check by
             // the rules has to notice.
             const auto at = l[41].find("\"board\":\"") + 9;
             l[41][at] = l[41][at] == '.' ? '3' : '.';
             return l;
         },
         "board"},
        {"a move changed", 30,
         [](auto l) {
             // Only the first number of the move changes. The case leaves open which rule that
             // breaks first and expects no particular message.
             const auto at = l[31].find("\"move\":[") + 8;
             l[31][at] = l[31][at] == '0' ? '1' : '0';
             return l;
         },
         ""},
        {"a turn removed", 50,
         [](auto l) {
             // Turn 51 moves up into the place of turn 50, and the turn reported is the one that
             // is gone.
             l.erase(l.begin() + 51);
             return l;
         },
         "missing"},
        {"another piece", 12,
         [](auto l) {
             const auto at = l[13].find("\"piece\":") + 8;
             // The remainder keeps the piece a valid kind: with seven kinds, 6 becomes 0 and not
             // 7.
             l[13][at] = static_cast<char>('0' + (l[13][at] - '0' + 1) % PieceKinds);
             return l;
         },
         "piece"},
        {"the verdict turned round", -1,
         [](auto l) {
             l.back() = Replace(l.back(), "Player 2: lost", "Player 2: still alive");
             return l;
         },
         "verdict"},
        {"a tally changed", -1,
         [](auto l) {
             // Puts a 1 before the digits already there, so a tally of 5 reads as 15: still a
             // number, but never the old one.
             l.back() = Replace(l.back(), "\"lines\":", "\"lines\":1");
             return l;
         },
         "rows"},
    };
    for (const TCase& c : cases) {
        const TReplayRead read = ParseReplay(Joined(c.Corrupt(lines)));
        // Each corruption must still parse; otherwise the reader would refuse it and CheckReplay
        // would never be tried.
        ASSERT_TRUE(read.Replay.has_value()) << c.Name << ": " << read.Error;
        const TReplayCheck check = CheckReplay(*read.Replay);
        EXPECT_FALSE(check.Ok) << c.Name;
        EXPECT_EQ(check.Turn, c.Turn) << c.Name << ": " << check.What;
        EXPECT_NE(check.What.find(c.Says), std::string::npos) << c.Name << ": " << check.What;
    }
}

TEST(ReplayReader, BadInputGetsOneLineNamingTheProblem) {
    const std::vector<std::string> lines = Lines(ReadFileText(Fixture));
    const std::string whole = Joined(lines);
    struct TCase {
        const char* Name;
        std::string Text;
        // Part of the error expected, or empty for input that must be read: a 1.7 replay is still
        // version 1.x.
        const char* Says;
    };
    const std::vector<TCase> cases = {
        {"empty", "", "empty"},
        {"not JSON", "hello\n", "line 1: this is not a replay"},
        {"JSON but no replay", "{\"type\":\"turn\"}\n", "line 1: this is not a replay"},
        {"another format", Replace(lines[0], "brickfell-replay", "chess-pgn") + "\n", "\"chess-pgn\""},
        {"a newer major version", Replace(whole, "\"version\":\"1.0\"", "\"version\":\"2.0\""),
         "version 2.0 replay, newer than the version 1.x"},
        {"a newer minor version", Replace(whole, "\"version\":\"1.0\"", "\"version\":\"1.7\""), ""},
        {"cut off in a line", whole.substr(0, whole.size() / 2), "cut off: the last line has no end"},
        {"cut off after a turn", Joined({lines.begin(), lines.begin() + 20}), "cut off after turn 18"},
        {"invalid JSON in a turn",
         Replace(whole, "{\"type\":\"turn\",\"turn\":7,", "{\"type\":\"turn\",\"turn\":7,,"),
         "line 9: not JSON"},
        {"a board that is none", Replace(whole, "\"board\":\"", "\"board\":\"#"), "is not a board"},
        {"a weight out of range", Replace(whole, "\"weights\":[1,", "\"weights\":[1001,"),
         "\"weights\" holds \"1001\""},
        {"a status that is none", Replace(whole, "\"status\":\"lost\"", "\"status\":\"asleep\""),
         "no status"},
        {"more after the end", whole + lines[1], "more after the end record"},
        {"a number where a list goes", Replace(whole, "\"move\":[", "\"move\":7,\"x\":["),
         "\"move\" is not a list"},
        {"a move of a number too large", Replace(whole, "\"move\":[0,", "\"move\":[18446744073709551615,"),
         "\"move\" holds \"18446744073709551615\", not an integer"},
        // Quoting it in the error must not recurse as deep as it nests.
        {"a list nested two million deep",
         lines[0] + "{\"type\":\"turn\",\"turn\":0,\"players\":[{\"boards\":[" + std::string(2'000'000, '[') +
             std::string(2'000'000, ']') + "]},{}]}\n",
         "\"boards\" holds \"a array\", not an integer"},
    };
    for (const TCase& c : cases) {
        const TReplayRead read = ParseReplay(c.Text);
        if (std::string(c.Says).empty()) {
            EXPECT_TRUE(read.Replay.has_value()) << c.Name << ": " << read.Error;
            continue;
        }
        EXPECT_FALSE(read.Replay.has_value()) << c.Name;
        EXPECT_NE(read.Error.find(c.Says), std::string::npos) << c.Name << ": " << read.Error;
        EXPECT_EQ(read.Error.find('\n'), std::string::npos) << c.Name;
    }
}

TEST(ReplayReader, FilesThatAreNoReplayAreRefusedBeforeReading) {
    TTempDir dir;
    const std::string huge = dir / "huge.jsonl";
    WriteFileText(huge, "");
    std::filesystem::resize_file(huge, std::uintmax_t{2} << 30);  // sparse: 2 GiB read as nothing
    for (const auto& [path, says] :
         std::vector<std::pair<std::string, std::string>>{{huge, "more than the 67108864 read at most"},
                                                          {dir.Path(), "is a folder"},
                                                          {dir / "missing.jsonl", "No such file"}}) {
        const TReplayRead read = ReadReplayFile(path);
        EXPECT_FALSE(read.Replay.has_value());
        // Finding the prefix at position 0 means the error starts with the path, so the user sees
        // which file was refused.
        EXPECT_EQ(read.Error.rfind(path + ": ", 0), 0u) << read.Error;
        EXPECT_NE(read.Error.find(says), std::string::npos) << read.Error;
    }
}

TEST(ReplayRecorder, AFileThatCannotBeWrittenIsToldOnceAndTheRestDropped) {
    // Two ways to fail: the first path cannot be opened, as its folder is missing, while on Linux
    // /dev/full opens and then refuses the data written to it.
    for (const std::string path : {"/nonexistent-folder/replay.jsonl", "/dev/full"}) {
        std::vector<std::string> told;
        // The callback holds a reference to told, which is declared first and so outlives the
        // recorder.
        TReplayRecorder recorder(path, "test", [&](const std::string& line) { told.push_back(line); });
        TReplayHeader header;
        header.Weights.fill(1);
        recorder.Begin(header);
        TReplayTurn turn;
        for (int i = 0; i < 3; ++i) recorder.Turn(turn);
        recorder.End(TReplayEnd{});
        // One message for five calls: Begin, three turns and End.
        ASSERT_EQ(told.size(), 1u) << path;
        EXPECT_EQ(told[0].rfind("brickfell: cannot write the replay \"" + path + "\": ", 0), 0u) << told[0];
        EXPECT_FALSE(recorder.Complete());
    }
}

TEST(ReplayRecorder, AMatchCutShortEndsWithAnUnfinishedRecordThatStillChecks) {
    TTempDir dir;
    const std::vector<std::string> lines = Lines(ReadFileText(Fixture));
    const TReplay full = Parsed(Joined(lines));
    TReplayRecorder recorder(dir / "cut.jsonl", "test");
    recorder.Begin(full.Header);
    for (int i = 0; i <= 20; ++i) recorder.Turn(full.Turns[static_cast<std::size_t>(i)]);
    recorder.Abandon("the window was closed");
    recorder.Turn(full.Turns[21]);  // the match thread, still finishing its turn
    // Neither this nor the turn above may add to the file: a line after the end record would make
    // the read below fail.
    recorder.End(full.End);
    // The recorder still exists here, so the unfinished end record must have reached the file
    // without waiting for its destructor.
    const TReplay cut = Parsed(ReadFileText(dir / "cut.jsonl"));
    EXPECT_FALSE(cut.End.Finished);
    EXPECT_EQ(cut.End.Why, "the window was closed");
    // Turns 0 to 20 make 21 records, while the end record names the last turn, 20.
    EXPECT_EQ(cut.End.Turns, 20);
    ASSERT_EQ(cut.Turns.size(), 21u);
    EXPECT_TRUE(CheckReplay(cut).Ok);
}

TEST(ViewerPage, TheReplayGoesInsideItsScriptElementWithNothingThatCouldEndIt) {
    const std::string replay = "{\"type\":\"header\",\"x\":\"</script><b>\"}\n";
    const std::string page = ViewerPage(replay);
    const std::string slot = "<script type=\"application/jsonl\" id=\"replay\">";
    const auto at = page.find(slot);
    ASSERT_NE(at, std::string::npos);
    // This is the first closing tag after the slot. Had the one inside the replay come through as
    // it was, the text cut out would stop there and not match.
    const auto end = page.find("</script>", at);
    EXPECT_EQ(page.substr(at + slot.size(), end - at - slot.size()),
              "{\"type\":\"header\",\"x\":\"\\u003c/script>\\u003cb>\"}\n");
}
