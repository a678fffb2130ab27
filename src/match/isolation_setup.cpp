/*
 * Reads the isolation setting from text and prepares the users and the host that confined players
 * run under. ParseIsolationSetting turns the text into a request, which SetUpIsolation then uses
 * to claim users and build the host. Both report a problem through their error argument, and
 * LimitsText puts the resulting limits into words.
 */
#include "match/isolation_setup.h"

#include <cctype>
#include <charconv>
#include <sstream>

// Reads a number and an optional unit in either case. Units are powers of 1024 even when written
// "kb" or "mb": "512m" is 512 << 20, or 536870912. A fraction fails, since "1.5g" leaves ".5g" as
// its unit.
std::optional<std::int64_t> ParseSize(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [rest, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || rest == text.data() || value < 0) return std::nullopt;
    std::string unit(rest, end);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int shift = 0;
    if (unit.empty() || unit == "b") {
        shift = 0;
    } else if (unit == "k" || unit == "kib" || unit == "kb") {
        shift = 10;
    } else if (unit == "m" || unit == "mib" || unit == "mb") {
        shift = 20;
    } else if (unit == "g" || unit == "gib" || unit == "gb") {
        shift = 30;
    } else if (unit == "t" || unit == "tib" || unit == "tb") {
        shift = 40;
    } else {
        return std::nullopt;
    }
    // Tested before the shift, so the shift cannot overflow. For "g" the bound is 1 << 32, and
    // that largest value gives exactly 2^62.
    if (value > (std::int64_t{1} << (62 - shift))) return std::nullopt;
    return value << shift;
}

namespace {
// Unlike ParseSize it takes no unit: the number must use up the whole text, so "64k" is refused.
std::optional<std::int64_t> ParseCount(const std::string& text) {
    std::int64_t value = 0;
    const auto [rest, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || rest != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}
}  // namespace

// An empty result has two meanings: isolation is not wanted, or the text is bad. Only the second
// writes to error, so the caller should pass in an empty string and look at it afterwards.
std::optional<TIsolationRequest> ParseIsolationSetting(const std::string& text, std::string& error) {
    if (text.empty() || text == "0") return std::nullopt;
    TIsolationRequest request;
    if (text == "1") return request;
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        const auto equals = item.find('=');
        const std::string key = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        // An item without "=" is reported as a bad setting, whatever its key. That covers the
        // empty item in "network=on,,folders=shared", while a single trailing comma yields no item
        // at all.
        bool ok = equals != std::string::npos;
        if (!ok) {
        } else if (key == "users") {
            std::istringstream names(value);
            for (std::string name; std::getline(names, name, ':');) request.Users.push_back(name);
            // Names are appended, so a second "users" item brings the list to four and is refused
            // instead of replacing the first.
            ok = request.Users.size() == 2 && !request.Users[0].empty() && !request.Users[1].empty();
        } else if (key == "memory" || key == "file-size") {
            // On a parse failure a 0 is stored, but the request is dropped below before anyone can
            // read it as "no limit".
            const auto bytes = ParseSize(value);
            ok = bytes.has_value();
            (key == "memory" ? request.Limits.MemoryBytes : request.Limits.FileSizeBytes) = bytes.value_or(0);
        } else if (key == "processes" || key == "open-files") {
            const auto count = ParseCount(value);
            ok = count.has_value();
            (key == "processes" ? request.Limits.Processes : request.Limits.OpenFiles) = count.value_or(0);
        } else if (key == "network") {
            ok = value == "on" || value == "off";
            request.Limits.Network = value == "on";
        } else if (key == "folders") {
            ok = value == "private" || value == "shared";
            request.Folders = value == "private" ? TFolderMode::Private : TFolderMode::Shared;
        } else if (key == "cgroups") {
            ok = value == "auto" || value == "1" || value == "2" || value == "none";
            // 0 stands for "auto" and -1 for "none". A bad value also maps to 0, but ok has
            // already refused it.
            request.GroupVersion = value == "1" ? 1 : value == "2" ? 2 : value == "none" ? -1 : 0;
        } else {
            error = "unknown setting \"" + key +
                    "\" (users, memory, processes, open-files, file-size, network, "
                    "folders, cgroups)";
            return std::nullopt;
        }
        if (!ok) {
            error = "bad setting \"" + item + "\"";
            return std::nullopt;
        }
    }
    return request;
}

// Builds everything inside one heap object, so an early return releases whatever was set up. The
// host is created last because it needs the claimed users.
std::unique_ptr<TIsolation> SetUpIsolation(const TIsolationRequest& request, int players,
                                           std::string& error) {
    if (const std::string why = WhyUsersUnavailable(); !why.empty()) {
        error = why;
        return nullptr;
    }
    auto isolation = std::make_unique<TIsolation>();
    // An empty list passes this check and goes to Claim as it is; only an explicit list that is
    // too short is refused here.
    if (!request.Users.empty() && static_cast<int>(request.Users.size()) < players) {
        error = std::to_string(request.Users.size()) + " users given for " + std::to_string(players) +
                " players at once: each needs a user of its own";
        return nullptr;
    }
    if (!isolation->Claimed.Claim(request.Users, players, error)) return nullptr;
    isolation->Users = isolation->Claimed.Users();
    isolation->Limits = request.Limits;
    isolation->Host =
        std::make_unique<TIsolationHost>(isolation->Claimed, request.Folders, request.GroupVersion);
    return isolation;
}

// A limit of 0 is worded as "no limit", which is also what a 0 in the setting text comes to.
std::string LimitsText(const TBotLimits& limits) {
    const auto or_none = [](std::int64_t value, const std::string& text) {
        return value > 0 ? text : std::string("no limit");
    };
    return "memory " + or_none(limits.MemoryBytes, BytesText(limits.MemoryBytes)) + ", processes " +
           or_none(limits.Processes, std::to_string(limits.Processes)) + ", open files " +
           or_none(limits.OpenFiles, std::to_string(limits.OpenFiles)) + ", file size " +
           or_none(limits.FileSizeBytes, BytesText(limits.FileSizeBytes)) +
           (limits.Network ? ", network kept" : ", no network");
}
