/*
 * Turns the header, the turns and the end of a match into one line of JSON each, and boards and
 * statuses into text and back. The three line writers build an ordered JSON object, so fields come
 * out in the order they are added, and pass it to Line, which adds the newline. Fields at their
 * usual value are left out; the reader fills in the same defaults, so a change to one side needs
 * the other changed too.
 */
#include "replay/replay_format.h"

#include <nlohmann/json.hpp>

#include "exchange/time_limits.h"
#include "match/Unit2.h"
#include "replay/replay.h"

using json = nlohmann::ordered_json;

char CellLetter(std::uint8_t cell) {
    if (cell == EmptyCell) return '.';
    if (cell == GarbageCell) return 'x';
    // The first kind, cell value 1, becomes '0'. This counts on KindCell giving consecutive values
    // from 1.
    if (cell >= KindCell(0) && cell <= KindCell(PieceKinds - 1)) return static_cast<char>('0' + cell - 1);
    return '?';
}

namespace {
// The reverse of CellLetter, except that '?' has no value: a board written with an unknown cell
// does not parse again.
std::optional<std::uint8_t> CellValue(char c) {
    if (c == '.') return EmptyCell;
    if (c == 'x') return GarbageCell;
    if (c >= '0' && c < '0' + PieceKinds) return KindCell(c - '0');
    return std::nullopt;
}

// Lines that a corrupt or hostile value could break stay one line: dump escapes every control character.
std::string Line(const json& record) {
    // The replace handler puts a substitute character for invalid UTF-8, where dump would
    // otherwise throw, on a player's name for example.
    return record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}
}  // namespace

std::string BoardText(const TBoard& kinds) {
    // Counts the empty rows at the top, which are left out. An empty board gives an empty string,
    // as top reaches BoardHeight.
    int top = 0;
    while (top < BoardHeight &&
           std::all_of(kinds.begin() + top * BoardWidth, kinds.begin() + (top + 1) * BoardWidth,
                       [](std::uint8_t cell) { return cell == EmptyCell; }))
        ++top;
    std::string text;
    text.reserve(static_cast<std::size_t>((BoardHeight - top) * (BoardWidth + 1)));
    for (int row = top; row < BoardHeight; ++row) {
        if (row > top) text += '/';
        for (int column = 0; column < BoardWidth; ++column)
            text += CellLetter(kinds[row * BoardWidth + column]);
    }
    return text;
}

std::optional<TBoard> ParseBoardText(std::string_view text) {
    TBoard board{};
    if (text.empty()) return board;
    // Rows of BoardWidth letters with '/' between them make rows * (BoardWidth + 1) - 1
    // characters. With a width of 10, two rows take 21: 22 divides by 11 and gives 2. A trailing
    // '/' makes 22 characters and is refused.
    if ((text.size() + 1) % (BoardWidth + 1) != 0) return std::nullopt;
    const int rows = static_cast<int>((text.size() + 1) / (BoardWidth + 1));
    if (rows > BoardHeight) return std::nullopt;
    for (int i = 0; i < rows; ++i) {
        const std::string_view row = text.substr(static_cast<std::size_t>(i * (BoardWidth + 1)), BoardWidth);
        if (i + 1 < rows && text[static_cast<std::size_t>(i * (BoardWidth + 1) + BoardWidth)] != '/')
            return std::nullopt;
        for (int column = 0; column < BoardWidth; ++column) {
            const auto value = CellValue(row[static_cast<std::size_t>(column)]);
            if (!value) return std::nullopt;
            // The text holds the lowest rows, so its first row goes to BoardHeight - rows; the
            // rows above keep their zero cells.
            board[(BoardHeight - rows + i) * BoardWidth + column] = *value;
        }
    }
    return board;
}

std::string StatusWords(int status) {
    // Guards the table index, so a status outside the table still gives printable words.
    if (status < 0 || status >= static_cast<int>(StatusTexts.size())) return "unknown";
    return StatusTexts[static_cast<std::size_t>(status)];
}

int StatusFromWords(std::string_view words) {
    for (std::size_t i = 0; i < StatusTexts.size(); ++i) {
        if (words == StatusTexts[i]) return static_cast<int>(i);
    }
    return -1;
}

std::string HeaderLine(const TReplayHeader& header) {
    json players = json::array();
    for (int p = 1; p <= 2; ++p)
        players.push_back({{"name", header.Players[p].Name}, {"path", header.Players[p].Path}});
    json record = {
        {"type", "header"},
        {"format", ReplayFormatName},
        {"version", std::to_string(header.Major) + "." + std::to_string(header.Minor)},
        {"program", header.Program},
        {"started", header.Started},
        {"seed", header.Seed},
        {"weights", header.Weights},
        {"players", players},
        {"limits",
         {{"cpuMs", CpuLimit(0) / 10'000},
          {"cpuMsPerPiece", (CpuLimit(1) - CpuLimit(0)) / 10'000},
          {"idleMs", IdleLimitMs(0)},
          {"idleMsPerPiece", IdleLimitMs(1) - IdleLimitMs(0)}}},
        {"board", {{"width", BoardWidth}, {"height", BoardHeight}}},
    };
    return Line(record);
}

std::string TurnLine(const TReplayTurn& turn) {
    json record = {{"type", "turn"}, {"turn", turn.Turn}};
    if (turn.Turn > 0) record["piece"] = turn.Piece;
    // Only false is written: ReadTurn takes a missing "played" as true for turns after 0.
    if (turn.Turn > 0 && !turn.Played) record["played"] = false;
    json players = json::array();
    for (int p = 1; p <= 2; ++p) {
        const TReplayPlayerTurn& player = turn.Players[p];
        // Starts as an object so that a player with nothing to tell is written as {} and not as
        // null, which the reader refuses.
        json entry = json::object();
        if (player.Move) entry["move"] = *player.Move;
        if (!player.BoardRequests.empty()) entry["boards"] = player.BoardRequests;
        if (player.ReplyUs) entry["replyUs"] = *player.ReplyUs;
        if (player.CpuUs) entry["cpuUs"] = *player.CpuUs;
        // A missing status is read back as psAlive.
        if (player.Status != psAlive) entry["status"] = StatusWords(player.Status);
        if (!player.Reason.empty()) entry["reason"] = player.Reason;
        if (!player.Cleared.empty()) entry["cleared"] = player.Cleared;
        if (!player.Garbage.empty()) entry["garbage"] = player.Garbage;
        if (turn.Turn > 0) entry["board"] = BoardText(player.Board);
        players.push_back(std::move(entry));
    }
    record["players"] = std::move(players);
    return Line(record);
}

std::string EndLine(const TReplayEnd& end) {
    json record = {{"type", "end"}, {"finished", end.Finished}};
    // An unfinished match gets a reason in place of the verdict and the players, and ReadEnd stops
    // at the same point.
    if (!end.Finished) record["why"] = end.Why;
    record["turns"] = end.Turns;
    if (end.Finished) {
        record["verdict"] = end.Verdict;
        json players = json::array();
        for (int p = 1; p <= 2; ++p) {
            const TReplayPlayerEnd& player = end.Players[p];
            json entry = {{"status", StatusWords(player.Status)}};
            if (!player.Reason.empty()) entry["reason"] = player.Reason;
            entry["lines"] = player.Lines;
            entry["garbageSent"] = player.GarbageSent;
            if (player.CpuUs) entry["cpuUs"] = *player.CpuUs;
            players.push_back(std::move(entry));
        }
        record["players"] = std::move(players);
    }
    return Line(record);
}
