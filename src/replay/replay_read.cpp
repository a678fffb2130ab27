/*
 * Reads the text of a replay back into a TReplay, or says in one line why it can't. ParseReplay
 * cuts the text into lines, parses each as JSON and picks ReadHeader, ReadTurn or ReadEnd by the
 * "type" field; the header must come first and the end record last. These fetch their fields
 * through a TRecordReader, which keeps the first error and makes later lookups come back empty.
 * Only the form is checked here: whether the turns follow on and obey the rules is for
 * CheckReplay.
 */
#include <cstdio>
#include <nlohmann/json.hpp>

#include "exchange/printable.h"
#include "match/Unit2.h"
#include "platform/files.h"
#include "replay/replay.h"
#include "replay/replay_format.h"

using nlohmann::json;

namespace {
// A value from the file, quoted in an error: one line, not too long, whatever the file holds.
std::string Quoted(std::string_view text) {
    // Counted in bytes before Printable sees them: a text of 40 is quoted whole, one of 41 loses
    // its last byte and gets "...".
    constexpr std::size_t Most = 40;
    return "\"" + Printable(text.substr(0, Most)) + (text.size() > Most ? "...\"" : "\"");
}

// Reading never throws: each accessor checks the type and names what it wanted when it is not there.
class TRecordReader {
public:
    // The error string belongs to the caller and must outlive the reader. Empty means that all has
    // gone well so far, so it has to be empty at the start.
    explicit TRecordReader(std::string& error) : FError(error) {}

    const json* Field(const json& object, const char* name, bool required = true) {
        // After a first error nothing more is looked up. Callers can therefore read field after
        // field with value_or and test Ok once at the end, and the message still names the first
        // problem.
        if (!FError.empty()) return nullptr;
        const auto found = object.find(name);
        if (found == object.end()) {
            // A missing optional field also gives null but leaves no error; only Ok tells the two
            // cases apart.
            if (required) Fail(std::string("no \"") + name + "\"");
            return nullptr;
        }
        return &*found;
    }
    // Gives nothing when the field is missing, of another type or outside low..high, both ends
    // included. The default bounds are those of 32 bits, so callers that keep them can narrow the
    // result without loss.
    std::optional<std::int64_t> Integer(const json& object, const char* name, bool required = true,
                                        std::int64_t low = INT32_MIN, std::int64_t high = INT32_MAX) {
        const json* value = Field(object, name, required);
        if (value == nullptr) return std::nullopt;
        if (!value->is_number_integer())
            return Fail(std::string("\"") + name + "\" is not an integer"), std::nullopt;
        // A number above INT64_MAX would turn negative when read as signed. It is held at
        // INT64_MAX instead, so 2^63 is out of range under the default bounds.
        const std::int64_t n = value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX
                                   ? INT64_MAX
                                   : value->get<std::int64_t>();
        if (n < low || n > high) return Fail(std::string("\"") + name + "\" is out of range"), std::nullopt;
        return n;
    }
    std::optional<std::string> Text(const json& object, const char* name, bool required = true) {
        const json* value = Field(object, name, required);
        if (value == nullptr) return std::nullopt;
        if (!value->is_string()) return Fail(std::string("\"") + name + "\" is not a string"), std::nullopt;
        return value->get<std::string>();
    }
    std::optional<bool> Boolean(const json& object, const char* name, bool required = true) {
        const json* value = Field(object, name, required);
        if (value == nullptr) return std::nullopt;
        if (!value->is_boolean())
            return Fail(std::string("\"") + name + "\" is not true or false"), std::nullopt;
        return value->get<bool>();
    }
    // A size of 0 accepts a list of whatever length; another size must match exactly, which lets
    // callers index the entries.
    const json* Array(const json& object, const char* name, bool required = true, std::size_t size = 0) {
        const json* value = Field(object, name, required);
        if (value == nullptr) return nullptr;
        if (!value->is_array()) return Fail(std::string("\"") + name + "\" is not a list"), nullptr;
        if (size != 0 && value->size() != size)
            return Fail(std::string("\"") + name + "\" does not hold " + std::to_string(size) + " entries"),
                   nullptr;
        return value;
    }
    // Stops at the first bad entry and returns the values before it, so the result can be shorter
    // than the list. Test Ok before indexing it or copying it into an array of fixed size.
    std::vector<std::int32_t> Integers(const json& list, const char* name, std::int64_t low,
                                       std::int64_t high) {
        std::vector<std::int32_t> values;
        for (const json& entry : list) {
            // Above INT64_MAX an unsigned number would read as a negative one.
            const bool inRange = entry.is_number_integer() &&
                                 !(entry.is_number_unsigned() && entry.get<std::uint64_t>() > INT64_MAX) &&
                                 entry.get<std::int64_t>() >= low && entry.get<std::int64_t>() <= high;
            if (!inRange) {
                // Only a plain value is quoted: writing out a deeply nested one would recurse as deep.
                const std::string what = entry.is_primitive()
                                             ? entry.dump(-1, ' ', false, json::error_handler_t::replace)
                                             : std::string("a ") + entry.type_name();
                Fail(std::string("\"") + name + "\" holds " + Quoted(what) + ", not an integer in " +
                     std::to_string(low) + ".." + std::to_string(high));
                break;
            }
            values.push_back(static_cast<std::int32_t>(entry.get<std::int64_t>()));
        }
        return values;
    }
    int Status(const json& object, const char* name, bool required) {
        const auto words = Text(object, name, required);
        // A status left out means psAlive, matching TurnLine, which writes only the others. After
        // an error psAlive is merely a filler, since the record is refused.
        if (!words) return psAlive;
        const int status = StatusFromWords(*words);
        if (status < 0) Fail(std::string("\"") + name + "\" is " + Quoted(*words) + ", which is no status");
        return status < 0 ? psAlive : status;
    }
    // Calls read(p, entry) for each entry of the two-entry list "players", player 1 first.
    template <typename TRead>
    void Players(const json& record, TRead read) {
        const json* players = Array(record, "players", true, 2);
        // Ok is tested before each entry, so an error in player 1 keeps player 2 from being read.
        // Player p sits at index p - 1 of the list.
        for (int p = 1; p <= 2 && players != nullptr && Ok(); ++p) {
            const json& entry = (*players)[static_cast<std::size_t>(p - 1)];
            if (!entry.is_object()) {
                Fail("a player is not an object");
                break;
            }
            read(p, entry);
        }
    }
    void Fail(const std::string& what) {
        // Later errors are dropped, as they may only follow from the first.
        if (FError.empty()) FError = what;
    }
    bool Ok() const { return FError.empty(); }

private:
    std::string& FError;
};

// Format and version are settled before the rest, so that a file of another kind or a newer major
// version is named as such and not blamed for some missing field.
bool ReadHeader(const json& record, TReplayHeader& header, std::string& error) {
    TRecordReader r(error);
    const auto format = r.Text(record, "format");
    if (format && *format != ReplayFormatName) {
        error = "the format is " + Quoted(*format) + ", not \"" + ReplayFormatName + "\"";
        return false;
    }
    const auto version = r.Text(record, "version");
    // Needed before the version is used below: without an error it is sure to hold a string.
    if (!r.Ok()) return false;
    int major = 0, minor = 0;
    char dot = 0;
    // "1.2" gives 1, '.' and 2, three items. "1" gives only one item and "1,2" the wrong
    // separator, so both are refused.
    if (std::sscanf(version->c_str(), "%d%c%d", &major, &dot, &minor) != 3 || dot != '.' || major < 1) {
        error = "the version " + Quoted(*version) + " is not MAJOR.MINOR";
        return false;
    }
    // Only a newer major version is refused. A newer minor one is read, with its unknown fields
    // ignored.
    if (major > ReplayMajorVersion) {
        error = "it is a version " + std::to_string(major) + "." + std::to_string(minor) +
                " replay, newer than the version " + std::to_string(ReplayMajorVersion) +
                ".x this program reads; a newer brickfell-replay reads it";
        return false;
    }
    header.Major = major;
    header.Minor = minor;
    header.Program = r.Text(record, "program", false).value_or("");
    header.Started = r.Text(record, "started", false).value_or("");
    header.Seed = static_cast<std::int32_t>(r.Integer(record, "seed").value_or(0));
    if (const json* weights = r.Array(record, "weights", true, PieceKinds)) {
        const auto values = r.Integers(*weights, "weights", 0, 1000);
        // Copied only when every entry was good: the list then holds exactly PieceKinds values,
        // each 0 to 1000.
        if (r.Ok()) std::copy(values.begin(), values.end(), header.Weights.begin());
    }
    // At least one weight must be above 0, or no piece could be dealt; CheckReplay makes the same
    // demand of replays that did not come from here.
    if (r.Ok() &&
        std::all_of(header.Weights.begin(), header.Weights.end(), [](std::int32_t w) { return w == 0; }))
        r.Fail("every weight is 0");
    r.Players(record, [&](int p, const json& player) {
        header.Players[p].Name = r.Text(player, "name").value_or("");
        header.Players[p].Path = r.Text(player, "path").value_or("");
    });
    return r.Ok();
}

// Fills one turn from its record. The turn number is read first because it decides what else must
// be there: after turn 0 a piece and a board for each player are required.
bool ReadTurn(const json& record, TReplayTurn& turn, std::string& error) {
    TRecordReader r(error);
    turn.Turn = static_cast<std::int32_t>(r.Integer(record, "turn", true, 0, INT32_MAX).value_or(0));
    turn.Piece =
        static_cast<std::int32_t>(r.Integer(record, "piece", turn.Turn > 0, 0, PieceKinds - 1).value_or(-1));
    // For turn 0 "played" is not even looked up; for later turns a missing one means true.
    turn.Played = turn.Turn > 0 && r.Boolean(record, "played", false).value_or(true);
    r.Players(record, [&](int p, const json& entry) {
        TReplayPlayerTurn& player = turn.Players[p];
        if (const json* move = r.Array(entry, "move", false, 2)) {
            const auto values = r.Integers(*move, "move", INT32_MIN, INT32_MAX);
            // The list has two entries and all were good, so both indexes exist. Any 32-bit
            // rotation and column is accepted here, as a wrong move is part of the match and is
            // judged when the turn is played again.
            if (r.Ok()) player.Move = std::array<std::int32_t, 2>{values[0], values[1]};
        }
        if (const json* boards = r.Array(entry, "boards", false))
            player.BoardRequests = r.Integers(*boards, "boards", 0, 1);
        player.ReplyUs = r.Integer(entry, "replyUs", false, 0, INT64_MAX);
        player.CpuUs = r.Integer(entry, "cpuUs", false, 0, INT64_MAX);
        player.Status = r.Status(entry, "status", false);
        player.Reason = r.Text(entry, "reason", false).value_or("");
        if (const json* cleared = r.Array(entry, "cleared", false)) {
            const auto rows = r.Integers(*cleared, "cleared", 0, BoardHeight - 1);
            player.Cleared.assign(rows.begin(), rows.end());
        }
        if (const json* garbage = r.Array(entry, "garbage", false)) {
            for (const json& row : *garbage) {
                if (!row.is_array() || row.size() != 5) {
                    r.Fail("a garbage row is not a list of five holes");
                    break;
                }
                const auto holes = r.Integers(row, "garbage", 0, BoardWidth - 1);
                // A short result must not reach the copy below, which would leave holes at 0 that
                // the file never gave.
                if (!r.Ok()) break;
                std::array<int, 5> hole{};
                std::copy(holes.begin(), holes.end(), hole.begin());
                player.Garbage.push_back(hole);
            }
        }
        // Rows missing at the top of the text are filled in by ParseBoardText; an empty string is
        // a valid, empty board.
        if (const auto board = r.Text(entry, "board", turn.Turn > 0)) {
            const auto cells = ParseBoardText(*board);
            if (!cells)
                r.Fail("the board of player " + std::to_string(p) + " is not a board");
            else
                player.Board = *cells;
        }
    });
    // Turn 0 deals no piece and plays nothing: what a record says of those there is not part of it.
    if (turn.Turn == 0) {
        // The fields were still checked above when present, so a malformed board in turn 0 fails
        // the record although its value is dropped.
        turn.Piece = -1;
        for (int p = 1; p <= 2; ++p) turn.Players[p].Board = {};
    }
    return r.Ok();
}

bool ReadEnd(const json& record, TReplayEnd& end, std::string& error) {
    TRecordReader r(error);
    end.Finished = r.Boolean(record, "finished").value_or(false);
    end.Turns = static_cast<std::int32_t>(r.Integer(record, "turns", true, 0, INT32_MAX).value_or(0));
    // An unfinished match has no verdict or player totals, so their absence is no error.
    if (!end.Finished) {
        end.Why = r.Text(record, "why", false).value_or("");
        return r.Ok();
    }
    end.Verdict = r.Text(record, "verdict").value_or("");
    // Here the status is required, unlike in a turn, and so are both totals; the reason and the
    // processor time may be missing.
    r.Players(record, [&](int p, const json& entry) {
        TReplayPlayerEnd& player = end.Players[p];
        player.Status = r.Status(entry, "status", true);
        player.Reason = r.Text(entry, "reason", false).value_or("");
        player.Lines = static_cast<std::int32_t>(r.Integer(entry, "lines", true, 0, INT32_MAX).value_or(0));
        player.GarbageSent =
            static_cast<std::int32_t>(r.Integer(entry, "garbageSent", true, 0, INT32_MAX).value_or(0));
        player.CpuUs = r.Integer(entry, "cpuUs", false, 0, INT64_MAX);
    });
    return r.Ok();
}
}  // namespace

// Goes through the text once. Nothing is put into result.Replay until the whole text has been
// accepted, so a failure never hands out half a replay.
TReplayRead ParseReplay(std::string_view text) {
    TReplayRead result;
    TReplay replay;
    bool ended = false;
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    // Uses the current line number, so the counter must be raised before a line is looked at.
    const auto fail = [&](const std::string& what) {
        result.Error = "line " + std::to_string(lineNumber) + ": " + what;
        return result;
    };
    while (at < text.size()) {
        ++lineNumber;
        const std::size_t newline = text.find('\n', at);
        // Every record is written with its newline, so a last line without one was only partly
        // written, even if what is there happens to parse.
        if (newline == std::string_view::npos) return fail("cut off: the last line has no end");
        const std::string_view line = text.substr(at, newline - at);
        at = newline + 1;
        // Tested before parsing, so whatever follows the end record is refused, a blank line
        // included.
        if (ended) return fail("there is more after the end record");
        // With exceptions turned off, bad JSON gives a discarded value, which is tested next.
        const json record = json::parse(line, nullptr, false);
        if (record.is_discarded()) {
            if (lineNumber == 1) return fail("this is not a replay: its first line is not JSON");
            return fail("not JSON");
        }
        if (!record.is_object())
            return fail(lineNumber == 1 ? "this is not a replay: its first line is no object"
                                        : "not a JSON object");
        const auto type = record.find("type");
        // A missing type, or one that is not a string, becomes an empty kind: refused on the first
        // line, skipped like an unknown type on later ones.
        const std::string kind = type != record.end() && type->is_string() ? type->get<std::string>() : "";
        std::string error;
        if (lineNumber == 1) {
            if (kind != "header") return fail("this is not a replay: its first record is no header");
            if (!ReadHeader(record, replay.Header, error)) return fail(error);
        } else if (kind == "turn") {
            TReplayTurn turn;
            if (!ReadTurn(record, turn, error)) return fail(error);
            // Turns are kept in the order of the file, without comparing their numbers.
            replay.Turns.push_back(std::move(turn));
        } else if (kind == "end") {
            if (!ReadEnd(record, replay.End, error)) return fail(error);
            ended = true;
        } else if (kind == "header") {
            return fail("a second header");
        }
        // Records of other types, from later minor versions, are skipped.
    }
    if (lineNumber == 0) {
        result.Error = "empty: this is not a replay";
        return result;
    }
    if (!ended) {
        ++lineNumber;
        return fail("cut off after turn " +
                    (replay.Turns.empty() ? std::string("none") : std::to_string(replay.Turns.back().Turn)) +
                    ": there is no end record (was the referee killed?)");
    }
    result.Replay = std::move(replay);
    return result;
}

// The size limit goes to ReadFileText, so a file that is too large fails there and never reaches
// the parser.
TReplayRead ReadReplayFile(const std::string& path) {
    const TFileText file = ReadFileText(path, MaxReplayBytes);
    if (!file.Ok) return TReplayRead{std::nullopt, path + ": " + file.Error};
    TReplayRead read = ParseReplay(file.Text);
    if (!read.Replay) read.Error = path + ": " + read.Error;
    return read;
}
