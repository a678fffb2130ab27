/*
 * Turns one results line into a TResultRecord with simdjson's on-demand parser, which decodes
 * values only as they are asked for. Read copies the line into a padded buffer, takes the match's
 * fields, then the schedule's id and, if the caller wants them, its parameters. The players' names
 * are held back until the schedule's bots are known, and FindSeatBots then turns them into
 * indices. The first problem sets `error` and ends the read, so a record may be half filled after
 * false.
 */
#include "arena/result_record.h"

#include <simdjson.h>

#include <algorithm>

#include "arena/result_fields.h"

// Kept from line to line so that their memory is reused. Views that the parser hands out point
// into this storage and end with the next line, which is why names and ids are copied into
// strings.
struct TResultReader::TParser {
    simdjson::ondemand::parser Parser;
    std::string Buffer;
};

TResultReader::TResultReader() : FParser(std::make_unique<TParser>()) {}
// Defined here because the unique_ptr can delete a TParser only where the type is complete.
TResultReader::~TResultReader() = default;

namespace {
using simdjson::ondemand::object;
using simdjson::ondemand::value;

// A missing key, a wrong type and a number out of range all end in the same message: simdjson
// carries an error through the chained calls to the final get. The range is checked on 64 bits
// before the cast, so a value too large for T is refused and not cut down.
template <typename T>
bool Number(object& object, const char* key, T& out, std::string& error, std::int64_t low = INT32_MIN,
            std::int64_t high = INT32_MAX) {
    std::int64_t n = 0;
    if (object[key].get_int64().get(n) != simdjson::SUCCESS || n < low || n > high) {
        error = NumberFieldError(key, low, high);
        return false;
    }
    out = static_cast<T>(n);
    return true;
}

bool Text(object& object, const char* key, std::string& out, std::string& error) {
    std::string_view text;
    if (object[key].get_string().get(text) != simdjson::SUCCESS) {
        error = std::string("\"") + key + "\" is missing or not a string";
        return false;
    }
    // The view points into the parser's memory, so the text is copied out.
    out.assign(text);
    return true;
}

bool ReadSchedule(object& schedule, TScheduleParams& params, std::string& error) {
    simdjson::ondemand::array bots;
    if (schedule["bots"].get_array().get(bots) != simdjson::SUCCESS) {
        error = "\"schedule\" has no list of \"bots\"";
        return false;
    }
    // The caller may pass parameters used before; without this the names would pile up.
    params.Bots.clear();
    for (auto bot : bots) {
        std::string_view name;
        if (bot.get_string().get(name) != simdjson::SUCCESS) {
            error = "a bot of the schedule is not a name";
            return false;
        }
        // Tested before the name is added, so the list never grows past the limit, however long
        // the line's list is.
        if (params.Bots.size() == MaxScheduleBots) {
            error = "the schedule names more than " + std::to_string(MaxScheduleBots) + " bots";
            return false;
        }
        params.Bots.emplace_back(name);
    }
    if (params.Bots.size() < 2) {
        error = "the schedule names fewer than two bots";
        return false;
    }
    simdjson::ondemand::array weights;
    if (schedule["weights"].get_array().get(weights) != simdjson::SUCCESS) {
        error = "\"schedule\" has no \"weights\"";
        return false;
    }
    std::size_t n = 0;
    for (auto weight : weights) {
        std::int64_t w = 0;
        // A weight that is not an integer is passed on as nullopt, so AddWeight gives the same
        // message for it as for one out of range.
        if (!AddWeight(params, n,
                       weight.get_int64().get(w) == simdjson::SUCCESS ? std::optional(w) : std::nullopt,
                       error))
            return false;
    }
    if (!AllWeights(params, n, error)) return false;
    std::int64_t seed = 0;
    std::string pairing;
    bool paced = false;
    // The first seed covers the full unsigned 32-bit range, which an int cannot hold; it is read
    // into 64 bits and narrowed in FinishSchedule. Rounds start at 1, which ScheduleText relies on
    // when it subtracts 1.
    if (!Number(schedule, "first_seed", seed, error, 0, UINT32_MAX) ||
        !Number(schedule, "rounds", params.Rounds, error, 1, INT32_MAX) ||
        !Text(schedule, "pairing", pairing, error))
        return false;
    if (schedule["paced"].get_bool().get(paced) != simdjson::SUCCESS) {
        error = "\"paced\" is missing or not true or false";
        return false;
    }
    return FinishSchedule(params, seed, pairing, paced, error);
}
}  // namespace

bool TResultReader::Read(std::string_view line, TResultRecord& record, std::string& error,
                         TScheduleParams* params, const std::vector<std::string>* bots) {
    // The parser reads past the end of its input: a buffer of our own holds the padding it needs.
    std::string& buffer = FParser->Buffer;
    // Reserving before the copy makes the capacity cover the line and the padding. That capacity
    // is what iterate is told below; without enough of it the parser would refuse the input.
    buffer.reserve(line.size() + simdjson::SIMDJSON_PADDING);
    buffer.assign(line);
    simdjson::ondemand::document document;
    object top;
    if (FParser->Parser.iterate(simdjson::padded_string_view(buffer.data(), buffer.size(), buffer.capacity()))
                .get(document) != simdjson::SUCCESS ||
        document.get_object().get(top) != simdjson::SUCCESS) {
        error = "not a JSON object";
        return false;
    }
    // Keys are looked up in the order they are written, which keeps the on-demand parser going forward.
    std::int64_t seed = 0;
    if (!Number(top, "match", record.Spec.Index, error, 0) ||
        !Number(top, "round", record.Spec.Round, error, 0) || !Number(top, "seed", seed, error) ||
        !Number(top, "turns", record.Turns, error, 0))
        return false;
    // The match's seed is read as a signed 32-bit number and kept as the same bits unsigned: -1
    // becomes 4294967295.
    record.Spec.Seed = static_cast<std::uint32_t>(seed);
    std::int64_t winner = 0;
    auto winnerField = top["winner"];
    bool isNull = false;
    // Null is a draw and has to be told apart before the integer is tried. A missing key fails
    // both tests and is an error, not a draw.
    if (winnerField.is_null().get(isNull) == simdjson::SUCCESS && isNull) {
        record.Winner = 0;
    } else if (winnerField.get_int64().get(winner) == simdjson::SUCCESS && (winner == 1 || winner == 2)) {
        record.Winner = static_cast<int>(winner);
    } else {
        error = "\"winner\" is not 1, 2 or null";
        return false;
    }
    simdjson::ondemand::array players;
    if (top["players"].get_array().get(players) != simdjson::SUCCESS) {
        error = "no list of \"players\"";
        return false;
    }
    std::array<std::string, 3> names;
    int seat = 0;
    for (auto entry : players) {
        object player;
        // The seat is counted up first, so the entries get 1 and 2, and a third one is refused
        // before it could be stored past the end of the arrays.
        if (++seat > 2 || entry.get_object().get(player) != simdjson::SUCCESS) {
            error = "\"players\" is not two objects";
            return false;
        }
        std::string_view bot;
        std::int64_t status = 0;
        if (player["bot"].get_string().get(bot) != simdjson::SUCCESS ||
            player["status"].get_int64().get(status) != simdjson::SUCCESS || status < 0 || status > 6) {
            error = "player " + std::to_string(seat) + " has no \"bot\" name or no status 0..6";
            return false;
        }
        names[static_cast<std::size_t>(seat)].assign(bot);
        record.Status[static_cast<std::size_t>(seat)] = static_cast<std::int32_t>(status);
    }
    // The loop stops a third player; this catches an empty list or a single player.
    if (seat != 2) {
        error = "\"players\" is not two objects";
        return false;
    }
    if (!Text(top, "run", record.Run, error)) return false;
    object schedule;
    if (top["schedule"].get_object().get(schedule) != simdjson::SUCCESS) {
        error = "no \"schedule\"";
        return false;
    }
    if (!Text(schedule, "id", record.ScheduleId, error)) return false;
    // On a line read with `params`, its own list of bots replaces whatever the caller passed in
    // `bots`.
    if (params != nullptr) {
        if (!ReadSchedule(schedule, *params, error)) return false;
        bots = &params->Bots;
    }
    return FindSeatBots(names, bots, record, error);
}
