/*
 * Turns finished matches into output: a JSON line for each in a results file, and summary tables
 * over all of them. TSummary::Add takes matches in any order, checks each one first and then
 * updates the tallies per pair of bots, per seat-swapped pair of games and per bot. Print only
 * reads those tallies and gets Elo values and ratings from the functions of arena/stats.h. A
 * pair's tally is kept once, from the side of the bot with the lower index, so code that looks
 * from the other side has to swap wins and losses.
 */
#include "arena/results.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

#include "arena/stats.h"
#include "match/Unit2.h"

namespace {
// Rounded to 10^-decimals s, printed without a tail of binary noise.
double Seconds(std::int64_t time100ns, int decimals) {
    // A second holds 1e7 units of 100 ns. With 3 decimals, 12345678 units scale to 1234.5678,
    // round to 1235 and give 1.235.
    const double scale = std::pow(10.0, decimals);
    return std::round(static_cast<double>(time100ns) / 1e7 * scale) / scale;
}

// "+35", "-inf"; an interval as "-83 .. +161".
std::string EloText(double elo) {
    if (std::isinf(elo)) return elo > 0 ? "+inf" : "-inf";
    std::ostringstream text;
    text << std::showpos << std::fixed << std::setprecision(0) << elo;
    // A value such as -0.3 prints as "-0" without decimals; it gets the same text as +0.3.
    return text.str() == "-0" ? "+0" : text.str();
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
        // Rows may differ in length: the widths grow to the longest row seen, and new columns
        // start at 0.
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
    // The ordered variant writes keys in the order they are inserted below.
    nlohmann::ordered_json line;
    line["match"] = result.Spec.Index;
    line["round"] = result.Spec.Round;
    line["seed"] = SeedArgument(result.Spec.Seed);
    line["weights"] = options.Weights;
    line["turns"] = result.Turns;
    const int winner = result.Winner();
    line["winner"] = winner == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(winner);
    line["wall_s"] = Seconds(result.WallTime, 3);
    // The key is left out when no replays directory is set, and null when one is set but this
    // match has no replay.
    if (!options.ReplaysDir.empty())
        line["replay"] =
            result.Replay.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(result.Replay);
    // ordered_json keeps an object's members in a vector, so adding another key to line may move
    // them and leave this reference dangling. It must not be used once "run" is added after the
    // loop.
    auto& players = line["players"] = nlohmann::ordered_json::array();
    for (int p = 1; p <= 2; ++p) {
        // Players and Bots are indexed by seat, 1 or 2; Bots then gives the index into the option
        // lists.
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
    // The parameters go beside the id because the hash cannot be turned back into them.
    line["schedule"] = {{"id", ScheduleId(params)},  {"bots", params.Bots},
                        {"weights", params.Weights}, {"first_seed", params.FirstSeed},
                        {"rounds", params.Rounds},   {"pairing", PairingName(params.Pairing)},
                        {"paced", params.Paced}};
    line["shard"] = std::to_string(options.Shard.Index) + "/" + std::to_string(options.Shard.Count);
    // Paths need not be UTF-8; a bad byte must not lose the line.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Append mode puts each write at the end of the file, so lines of earlier runs stay, and binary
// mode keeps the line end a single byte on Windows too.
TResultFile::TResultFile(const std::string& path) : FFile(path, std::ios::app | std::ios::binary) {}

// Flushing per line lets a write error show in this call's result. The stream's error state is not
// cleared here, so after one failure later calls return false too.
bool TResultFile::Append(const std::string& line) {
    FFile << line << '\n';
    FFile.flush();
    return FFile.good();
}

// Unlike the plain normal interval, Wilson's keeps a width at the extremes: 10 wins in 10 games
// give a rate of 1 with an interval of about 0.72 to 1, not 1 to 1.
TWinRate WinRate(int wins, int losses, int draws) {
    const double n = wins + losses + draws;
    if (n == 0) return {};
    const double score = (wins + draws / 2.0) / n;
    constexpr double z = 1.959963984540054;
    const double denominator = 1 + z * z / n;
    const double centre = (score + z * z / (2 * n)) / denominator;
    const double half = z / denominator * std::sqrt(score * (1 - score) / n + z * z / (4 * n * n));
    // Rounding can push an end slightly past 0 or 1, hence the limits.
    return {score, std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

// FBots and FEndings take their size from the member FNames, as the parameter has been moved from
// by then. FNames must therefore stay declared before them in the class.
TSummary::TSummary(std::vector<std::string> names, std::int64_t scheduleSize, std::string anchor)
    : FNames(std::move(names)),
      FAnchor(std::move(anchor)),
      FSeen(static_cast<std::size_t>(scheduleSize)),
      FBots(FNames.size()),
      FEndings(FNames.size()) {}

// Also refuses an index outside the schedule, an unknown bot and a status outside 0 to 6, the
// range of the FEndings arrays. All checks come before the first change, so a refused record
// leaves no trace.
bool TSummary::Add(const TResultRecord& result) {
    const int index = result.Spec.Index;
    if (index < 0 || index >= static_cast<int>(FSeen.size()) || FSeen[static_cast<std::size_t>(index)])
        return false;
    const int bots = static_cast<int>(FNames.size());
    for (int p = 1; p <= 2; ++p) {
        if (result.Spec.Bots[p] < 0 || result.Spec.Bots[p] >= bots || result.Status[p] < 0 ||
            result.Status[p] > 6)
            return false;
    }
    // Set only after the checks, so that a match refused for bad fields can still be added later
    // from a good record.
    FSeen[static_cast<std::size_t>(index)] = true;
    ++FMatches;
    const int winner = result.Winner;
    const int a = result.Spec.Bots[1], b = result.Spec.Bots[2];
    TRecord& pair = FPairs[{std::min(a, b), std::max(a, b)}];
    // The winner is a seat, the tally belongs to the lower bot. With bot 3 in seat 1 and bot 1 in
    // seat 2, lowSeat is 2, so a win for seat 1 is a loss in the record of (1, 3).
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
    // Matches 2k and 2k + 1 share the key k. The first to arrive waits here with its points in
    // halves; the second adds its own, so a win and a draw give 2 + 1 = 3, the slot for 1½ points.
    // FSeen keeps a repeated match from posing as the second game.
    const auto half = FHalfPairs.find(index / 2);
    if (half == FHalfPairs.end()) {
        FHalfPairs.emplace(index / 2, halves);
    } else {
        ++FPairScores[{std::min(a, b), std::max(a, b)}][static_cast<std::size_t>(half->second + halves)];
        FHalfPairs.erase(half);
    }
    // Each match counts for both of its bots, so the games in FBots add up to twice FMatches.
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

// Keys are stored with the lower index first, so a call with a > b finds nothing and returns
// zeros, as for a pair without a complete set of games.
std::array<std::int64_t, 5> TSummary::Pairs(int a, int b) const {
    const auto found = FPairScores.find({a, b});
    return found == FPairScores.end() ? std::array<std::int64_t, 5>{} : found->second;
}

void TSummary::Print(std::ostream& out) const {
    const auto& names = FNames;
    // Appends the six columns that follow name and games; the pair table and the bot table both
    // rely on this order in their headers.
    const auto rateColumns = [](const TRecord& r, std::vector<std::string>& row) {
        const TWinRate rate = WinRate(r.Wins, r.Losses, r.Draws);
        row.push_back(std::to_string(r.Wins));
        row.push_back(std::to_string(r.Losses));
        row.push_back(std::to_string(r.Draws));
        row.push_back(Percent(rate.Rate));
        row.push_back(Percent(rate.Low) + " - " + Percent(rate.High));
        // Mean turns in integers, rounded half up: 25 turns in 2 games give (25 + 1) / 2 = 13.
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

    // The Elo difference of each pair: from seat-swapped pairs of games (what the schedule is made of),
    // and from single games beside it.
    out << "\n";
    std::vector<std::vector<std::string>> elo{{"Pair (Elo of the first)", "Pairs 0/½/1/1½/2", "Elo",
                                               "95% interval", "LOS", "Elo by games", "95% interval"}};
    // Adds three columns with los and two without; together with the name and the counts they fill
    // the seven columns of the header.
    const auto eloColumns = [](const TEloEstimate& e, std::vector<std::string>& row, bool los) {
        if (!e.Defined) {
            // Every game or pair scored the same: the score gives the Elo (infinite at 0 and 1) and there
            // is no spread to give an interval.
            row.push_back(EloText(EloFromScore(e.Score)));
            row.push_back("-");
            if (los) row.push_back(Percent(e.Score > 0.5 ? 1.0 : e.Score < 0.5 ? 0.0 : 0.5));
            return;
        }
        row.push_back(EloText(e.Elo));
        row.push_back(EloText(e.Low) + " .. " + EloText(e.High));
        if (los) row.push_back(Percent(e.Los));
    };
    for (const auto& [key, record] : FPairs) {
        TPentanomial pairs;
        pairs.Pairs = Pairs(key.first, key.second);
        std::string counts;
        for (std::size_t k = 0; k < 5; ++k) counts += (k ? "/" : "") + std::to_string(pairs.Pairs[k]);
        std::vector<std::string> row{names[key.first] + " vs " + names[key.second], counts};
        if (pairs.Count() == 0) {
            // Games are in, but no seat-swapped pair is complete yet: fill the three columns so
            // that those by games stay in place.
            row.insert(row.end(), {"-", "-", "-"});
        } else {
            eloColumns(PentanomialElo(pairs), row, true);
        }
        // The tally is given as losses, draws, wins, in rising order of score, unlike TRecord.
        // This estimate treats games as independent, so its interval can differ from the one by
        // pairs.
        eloColumns(TrinomialElo(TTrinomial{record.Losses, record.Draws, record.Wins}), row, false);
        elo.push_back(std::move(row));
    }
    PrintTable(out, elo);

    // With two bots the pair table already says it all.
    if (names.size() > 2) {
        out << "\n";
        std::vector<std::vector<std::string>> bots{
            {"Bot", "Games", "Wins", "Losses", "Draws", "Win rate", "95% interval", "Turns"}};
        std::vector<std::size_t> order(names.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Sorts indices, not records, as names and tallies share them; the stable sort keeps bots
        // with equal rates in list order.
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

        // Ratings that explain every result at once (Bradley-Terry), and who scored what against whom.
        std::vector<TGameTally> tallies;
        for (const auto& [key, record] : FPairs)
            tallies.push_back(TGameTally{key.first, key.second, static_cast<double>(record.Wins),
                                         static_cast<double>(record.Draws),
                                         static_cast<double>(record.Losses)});
        std::optional<int> anchor;
        // A name that matches no bot leaves anchor empty, and the ratings then average 0.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!FAnchor.empty() && names[i] == FAnchor) anchor = static_cast<int>(i);
        }
        const TRatings ratings = BradleyTerry(static_cast<int>(names.size()), tallies, anchor);
        out << "\n";
        if (ratings.Defined) {
            std::vector<std::size_t> byRating(names.size());
            for (std::size_t i = 0; i < byRating.size(); ++i) byRating[i] = i;
            std::stable_sort(byRating.begin(), byRating.end(),
                             [&](std::size_t x, std::size_t y) { return ratings.Elo[x] > ratings.Elo[y]; });
            std::vector<std::vector<std::string>> table{
                {anchor ? "Rating (" + FAnchor + " = 0)" : "Rating (mean 0)", "Elo", "95% interval"}};
            for (const std::size_t i : byRating) {
                // The anchor's rating is 0 by definition and has no spread, so it gets a word in
                // place of an interval.
                table.push_back({names[i], EloText(ratings.Elo[i]),
                                 anchor && static_cast<int>(i) == *anchor
                                     ? "anchor"
                                     : EloText(ratings.Low[i]) + " .. " + EloText(ratings.High[i])});
            }
            PrintTable(out, table);
            if (ratings.Prior)
                out << "(some bots won or lost every game against the others, which no finite ratings "
                       "explain: "
                       "each bot has one virtual draw against a bot rated 0 added)\n";
            out << "\n";
        }
        std::vector<std::vector<std::string>> cross{{"Points of row vs column"}};
        for (std::size_t j = 0; j < names.size(); ++j) cross[0].push_back(names[j]);
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::vector<std::string> row{names[i]};
            for (std::size_t j = 0; j < names.size(); ++j) {
                if (i == j) {
                    row.push_back("");
                    continue;
                }
                // FPairs holds each pair once, lower index first, so both cells of a pair read the
                // same record.
                const auto found =
                    FPairs.find({static_cast<int>(std::min(i, j)), static_cast<int>(std::max(i, j))});
                if (found == FPairs.end() || found->second.Games() == 0) {
                    row.push_back("-");
                    continue;
                }
                const TRecord& r = found->second;
                // For a row below the diagonal the record's losses are the row's wins. With 2
                // wins, 1 loss and 1 draw the lower bot's cell is 2.5/4 and the other's 1.5/4.
                const double points = (i < j ? r.Wins : r.Losses) + r.Draws / 2.0;
                std::ostringstream cell;
                cell << points << "/" << r.Games();
                row.push_back(cell.str());
            }
            cross.push_back(std::move(row));
        }
        PrintTable(out, cross);
    }

    out << "\n";
    std::vector<int> shown;
    // Only statuses that occurred get a column. The positions in StatusTexts index the seven slots
    // of FEndings, so a further status needs a larger array there and a higher limit in Add.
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
