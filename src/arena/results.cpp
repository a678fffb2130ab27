#include "arena/results.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

#include "match/Unit2.h"

namespace {
// Rounded to 10^-decimals s, printed without a tail of binary noise.
double Seconds(std::int64_t time100ns, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(static_cast<double>(time100ns) / 1e7 * scale) / scale;
}

std::string Percent(double rate) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << rate * 100 << "%";
    return text.str();
}

// Left-aligned first column, right-aligned others, two spaces between columns.
void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string pad(widths[c] - row[c].size(), ' ');
            line += c == 0 ? row[c] + pad : "  " + pad + row[c];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
}
}  // namespace

std::string MatchJsonLine(const TMatchResult& result, const TArenaOptions& options, const std::string& run) {
    nlohmann::ordered_json line;
    line["match"] = result.Spec.Index;
    line["round"] = result.Spec.Round;
    line["seed"] = SeedArgument(result.Spec.Seed);
    line["weights"] = options.Weights;
    line["turns"] = result.Turns;
    const int winner = result.Winner();
    line["winner"] = winner == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(winner);
    line["wall_s"] = Seconds(result.WallTime, 3);
    if (!options.ReplaysDir.empty())
        line["replay"] =
            result.Replay.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(result.Replay);
    auto& players = line["players"] = nlohmann::ordered_json::array();
    for (int p = 1; p <= 2; ++p) {
        const TPlayerResult& player = result.Players[p];
        const int bot = result.Spec.Bots[p];
        nlohmann::ordered_json entry;
        entry["seat"] = p;
        entry["bot"] = options.BotNames[bot];
        entry["path"] = options.BotPaths[bot];
        entry["status"] = player.Status;
        entry["status_text"] = StatusTexts[player.Status];
        entry["lines_cleared"] = player.LinesCleared;
        entry["garbage_sent"] = player.GarbageSent;
        entry["cpu_s"] = Seconds(player.CpuTime, 6);
        entry["reason"] = player.Reason;
        players.push_back(std::move(entry));
    }
    line["run"] = run;
    const TScheduleParams params = options.Schedule();
    line["schedule"] = {{"id", ScheduleId(params)},  {"bots", params.Bots},
                        {"weights", params.Weights}, {"first_seed", params.FirstSeed},
                        {"rounds", params.Rounds},   {"pairing", PairingName(params.Pairing)},
                        {"paced", params.Paced}};
    line["shard"] = std::to_string(options.Shard.Index) + "/" + std::to_string(options.Shard.Count);
    // Paths need not be UTF-8; a bad byte must not lose the line.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TResultFile::TResultFile(const std::string& path) : FFile(path, std::ios::app | std::ios::binary) {}

bool TResultFile::Append(const std::string& line) {
    FFile << line << '\n';
    FFile.flush();
    return FFile.good();
}

TWinRate WinRate(int wins, int losses, int draws) {
    const double n = wins + losses + draws;
    if (n == 0) return {};
    const double score = (wins + draws / 2.0) / n;
    constexpr double z = 1.959963984540054;
    const double denominator = 1 + z * z / n;
    const double centre = (score + z * z / (2 * n)) / denominator;
    const double half = z / denominator * std::sqrt(score * (1 - score) / n + z * z / (4 * n * n));
    return {score, std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

TSummary::TSummary(std::vector<std::string> names, std::int64_t scheduleSize)
    : FNames(std::move(names)),
      FSeen(static_cast<std::size_t>(scheduleSize)),
      FBots(FNames.size()),
      FEndings(FNames.size()) {}

bool TSummary::Add(const TResultRecord& result) {
    const int index = result.Spec.Index;
    if (index < 0 || index >= static_cast<int>(FSeen.size()) || FSeen[static_cast<std::size_t>(index)])
        return false;
    FSeen[static_cast<std::size_t>(index)] = true;
    ++FMatches;
    const int winner = result.Winner;
    const int a = result.Spec.Bots[1], b = result.Spec.Bots[2];
    TRecord& pair = FPairs[{std::min(a, b), std::max(a, b)}];
    const int lowSeat = a < b ? 1 : 2;
    if (winner == 0) {
        ++pair.Draws;
    } else if (winner == lowSeat) {
        ++pair.Wins;
    } else {
        ++pair.Losses;
    }
    pair.Turns += result.Turns;
    const int halves = winner == 0 ? 1 : winner == lowSeat ? 2 : 0;
    const auto half = FHalfPairs.find(index / 2);
    if (half == FHalfPairs.end()) {
        FHalfPairs.emplace(index / 2, halves);
    } else {
        ++FPairScores[{std::min(a, b), std::max(a, b)}][static_cast<std::size_t>(half->second + halves)];
        FHalfPairs.erase(half);
    }
    for (int p = 1; p <= 2; ++p) {
        TRecord& bot = FBots[static_cast<std::size_t>(result.Spec.Bots[p])];
        if (winner == 0) {
            ++bot.Draws;
        } else if (winner == p) {
            ++bot.Wins;
        } else {
            ++bot.Losses;
        }
        bot.Turns += result.Turns;
        ++FEndings[static_cast<std::size_t>(result.Spec.Bots[p])][static_cast<std::size_t>(result.Status[p])];
    }
    return true;
}

std::array<std::int64_t, 5> TSummary::Pairs(int a, int b) const {
    const auto found = FPairScores.find({a, b});
    return found == FPairScores.end() ? std::array<std::int64_t, 5>{} : found->second;
}

void TSummary::Print(std::ostream& out) const {
    const auto& names = FNames;
    const auto rateColumns = [](const TRecord& r, std::vector<std::string>& row) {
        const TWinRate rate = WinRate(r.Wins, r.Losses, r.Draws);
        row.push_back(std::to_string(r.Wins));
        row.push_back(std::to_string(r.Losses));
        row.push_back(std::to_string(r.Draws));
        row.push_back(Percent(rate.Rate));
        row.push_back(Percent(rate.Low) + " - " + Percent(rate.High));
        row.push_back(std::to_string(r.Games() == 0 ? 0 : (r.Turns + r.Games() / 2) / r.Games()));
    };

    std::vector<std::vector<std::string>> pairs{
        {"Pair", "Games", "Wins", "Losses", "Draws", "Win rate", "95% interval", "Turns"}};
    for (const auto& [key, record] : FPairs) {
        std::vector<std::string> row{names[key.first] + " vs " + names[key.second],
                                     std::to_string(record.Games())};
        rateColumns(record, row);
        pairs.push_back(std::move(row));
    }
    PrintTable(out, pairs);

    if (names.size() > 2) {
        out << "\n";
        std::vector<std::vector<std::string>> bots{
            {"Bot", "Games", "Wins", "Losses", "Draws", "Win rate", "95% interval", "Turns"}};
        std::vector<std::size_t> order(names.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            return WinRate(FBots[x].Wins, FBots[x].Losses, FBots[x].Draws).Rate >
                   WinRate(FBots[y].Wins, FBots[y].Losses, FBots[y].Draws).Rate;
        });
        for (const std::size_t i : order) {
            std::vector<std::string> row{names[i], std::to_string(FBots[i].Games())};
            rateColumns(FBots[i], row);
            bots.push_back(std::move(row));
        }
        PrintTable(out, bots);
    }

    out << "\n";
    std::vector<int> shown;
    for (int status = 0; status < static_cast<int>(StatusTexts.size()); ++status) {
        for (const auto& endings : FEndings) {
            if (endings[status] > 0) {
                shown.push_back(status);
                break;
            }
        }
    }
    std::vector<std::vector<std::string>> endings{{"Ended as"}};
    for (const int status : shown) endings[0].push_back(StatusTexts[status]);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::vector<std::string> row{names[i]};
        for (const int status : shown) row.push_back(std::to_string(FEndings[i][status]));
        endings.push_back(std::move(row));
    }
    PrintTable(out, endings);
}
