// The results reader on nlohmann-json, for builds without simdjson (Windows: no mingw package). It
// accepts and refuses the same lines, with the same messages, at a fraction of the speed.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "arena/result_fields.h"
#include "arena/result_record.h"

// Empty, as nothing is kept between lines here. The type must still be defined, because the
// constructor creates one and the unique_ptr deletes it.
struct TResultReader::TParser {};

TResultReader::TResultReader() : FParser(std::make_unique<TParser>()) {}
TResultReader::~TResultReader() = default;

namespace {
using json = nlohmann::json;

// Returns null for a missing key, so that callers can test absence and type together. The pointer
// leads into the parsed line and is valid only as long as that document lives.
const json* Field(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Accepts null, so a missing field and one of the wrong type fail alike. A number written with a
// fraction, such as 1.0, is not an integer here.
bool Integer(const json* value, std::int64_t& out) {
    if (value == nullptr || !value->is_number_integer()) return false;
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        // The library holds non-negative integers as unsigned 64-bit values. One above INT64_MAX,
        // such as 9223372036854775808, would turn negative in the cast and could slip past an
        // upper limit, so it is refused first.
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return false;
        out = static_cast<std::int64_t>(n);
    } else {
        out = value->get<std::int64_t>();
    }
    return true;
}

template <typename T>
bool Number(const json& object, const char* key, T& out, std::string& error, std::int64_t low = INT32_MIN,
            std::int64_t high = INT32_MAX) {
    std::int64_t n = 0;
    // Integer runs first, so the limits are compared with a value that was really read. `out` is
    // left as it was on failure.
    if (!Integer(Field(object, key), n) || n < low || n > high) {
        error = NumberFieldError(key, low, high);
        return false;
    }
    out = static_cast<T>(n);
    return true;
}

bool Text(const json& object, const char* key, std::string& out, std::string& error) {
    const json* value = Field(object, key);
    // The null test has to come first, since the type is asked through the pointer.
    if (value == nullptr || !value->is_string()) {
        error = std::string("\"") + key + "\" is missing or not a string";
        return false;
    }
    out = value->get<std::string>();
    return true;
}

// Fills `params` in place, field by field, so after false it may hold a mix of new and earlier
// values. The pairing and the first seed are only collected here; FinishSchedule checks and stores
// them.
bool ReadSchedule(const json& schedule, TScheduleParams& params, std::string& error) {
    const json* bots = Field(schedule, "bots");
    if (bots == nullptr || !bots->is_array()) {
        error = "\"schedule\" has no list of \"bots\"";
        return false;
    }
    params.Bots.clear();
    for (const json& bot : *bots) {
        if (!bot.is_string()) {
            error = "a bot of the schedule is not a name";
            return false;
        }
        // The limit is tested before adding: the list may reach MaxScheduleBots names, and the
        // next one is an error.
        if (params.Bots.size() == MaxScheduleBots) {
            error = "the schedule names more than " + std::to_string(MaxScheduleBots) + " bots";
            return false;
        }
        params.Bots.push_back(bot.get<std::string>());
    }
    if (params.Bots.size() < 2) {
        error = "the schedule names fewer than two bots";
        return false;
    }
    const json* weights = Field(schedule, "weights");
    if (weights == nullptr || !weights->is_array()) {
        error = "\"schedule\" has no \"weights\"";
        return false;
    }
    std::size_t n = 0;
    for (const json& weight : *weights) {
        std::int64_t w = 0;
        // Integer writes `w` before the optional is built from it. Any other kind of value becomes
        // nullopt, which AddWeight refuses.
        if (!AddWeight(params, n, Integer(&weight, w) ? std::optional(w) : std::nullopt, error)) return false;
    }
    // Needed because a list that is too short passes the loop without an error.
    if (!AllWeights(params, n, error)) return false;
    std::int64_t seed = 0;
    std::string pairing;
    // `seed` has 64 bits since first_seed goes up to UINT32_MAX, beyond a signed 32-bit number.
    if (!Number(schedule, "first_seed", seed, error, 0, UINT32_MAX) ||
        !Number(schedule, "rounds", params.Rounds, error, 1, INT32_MAX) ||
        !Text(schedule, "pairing", pairing, error))
        return false;
    const json* paced = Field(schedule, "paced");
    if (paced == nullptr || !paced->is_boolean()) {
        error = "\"paced\" is missing or not true or false";
        return false;
    }
    return FinishSchedule(params, seed, pairing, paced->get<bool>(), error);
}
}  // namespace

// Parses the whole line into a tree first, so the order of the keys in the line does not matter.
// The checks still run in a fixed order, and that decides which message a line with several
// problems gets.
bool TResultReader::Read(std::string_view line, TResultRecord& record, std::string& error,
                         TScheduleParams* params, const std::vector<std::string>* bots) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which is not
    // an object either, so the one test below covers both cases.
    const json top = json::parse(line.begin(), line.end(), nullptr, false);
    if (!top.is_object()) {
        error = "not a JSON object";
        return false;
    }
    std::int64_t seed = 0;
    if (!Number(top, "match", record.Spec.Index, error, 0) ||
        !Number(top, "round", record.Spec.Round, error, 0) || !Number(top, "seed", seed, error) ||
        !Number(top, "turns", record.Turns, error, 0))
        return false;
    // A negative seed keeps its bits, so -2 is stored as 4294967294.
    record.Spec.Seed = static_cast<std::uint32_t>(seed);
    const json* winnerField = Field(top, "winner");
    std::int64_t winner = 0;
    // Only a null that is written out means a draw. When the key is absent, the null pointer goes
    // on to Integer, which fails, and the line is refused.
    if (winnerField != nullptr && winnerField->is_null()) {
        record.Winner = 0;
    } else if (Integer(winnerField, winner) && (winner == 1 || winner == 2)) {
        record.Winner = static_cast<int>(winner);
    } else {
        error = "\"winner\" is not 1, 2 or null";
        return false;
    }
    const json* players = Field(top, "players");
    if (players == nullptr || !players->is_array()) {
        error = "no list of \"players\"";
        return false;
    }
    std::array<std::string, 3> names;
    int seat = 0;
    for (const json& player : *players) {
        // Counting before the test gives the players seats 1 and 2 and stops at a third entry,
        // before `names` and Status, with slots 0..2, are indexed with 3.
        if (++seat > 2 || !player.is_object()) {
            error = "\"players\" is not two objects";
            return false;
        }
        const json* bot = Field(player, "bot");
        std::int64_t status = 0;
        // The tests run from left to right: the pointer before the type behind it, and the
        // status's range only once Integer has set it.
        if (bot == nullptr || !bot->is_string() || !Integer(Field(player, "status"), status) || status < 0 ||
            status > 6) {
            error = "player " + std::to_string(seat) + " has no \"bot\" name or no status 0..6";
            return false;
        }
        names[static_cast<std::size_t>(seat)] = bot->get<std::string>();
        record.Status[static_cast<std::size_t>(seat)] = static_cast<std::int32_t>(status);
    }
    // Reached with fewer than two players, an empty list included.
    if (seat != 2) {
        error = "\"players\" is not two objects";
        return false;
    }
    if (!Text(top, "run", record.Run, error)) return false;
    const json* schedule = Field(top, "schedule");
    if (schedule == nullptr || !schedule->is_object()) {
        error = "no \"schedule\"";
        return false;
    }
    if (!Text(*schedule, "id", record.ScheduleId, error)) return false;
    // With `params` the bots come from this very line, and a `bots` argument is ignored. With
    // neither, FindSeatBots leaves both seats at -1 and the line is still accepted.
    if (params != nullptr) {
        if (!ReadSchedule(*schedule, *params, error)) return false;
        bots = &params->Bots;
    }
    return FindSeatBots(names, bots, record, error);
}
