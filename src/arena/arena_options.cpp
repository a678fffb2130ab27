#include "arena/arena_options.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <thread>

#include "exchange/integer.h"
#include "exchange/program_check.h"

namespace {
namespace fs = std::filesystem;

constexpr int ExitUsage = 2;

// File names; the paths as given where different programs share a file name; numbered where the same
// program is given more than once.
std::vector<std::string> BotNames(const std::vector<std::string>& given) {
    std::vector<std::string> names;
    for (const auto& path : given) names.push_back(fs::path(path).filename().string());
    std::vector<std::string> distinct = names;
    for (std::size_t i = 0; i < given.size(); ++i) {
        for (std::size_t j = 0; j < given.size(); ++j) {
            if (names[j] == names[i] && given[j] != given[i]) distinct[i] = given[i];
        }
    }
    std::map<std::string, int> total, seen;
    for (const auto& name : distinct) ++total[name];
    for (auto& name : distinct) {
        if (total[name] > 1) name += "#" + std::to_string(++seen[name]);
    }
    return distinct;
}

int Fail(const std::string& message) {
    std::cerr << "brickfell-arena: " << message << "\n";
    return ExitUsage;
}
}  // namespace

TArenaCommandLine ParseArenaCommandLine(int argc, char** argv) {
    TArenaOptions options;
    options.Concurrency = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::string> bots;
    std::vector<std::string> weights(PieceKinds, "1");
    std::string seed = "1";

    CLI::App app{
        "Plays bots against each other over many seeded matches, headless and several at once, with the "
        "referee's own rules, time limits and message files.\n"
        "Two bots play a series; more play a round robin. Every pair plays each seed twice, once from "
        "each seat.",
        "brickfell-arena"};
    app.add_option("bots", bots, "Bot programs (2 or more), started with no arguments like the referee's")
        ->required()
        ->expected(2, CLI::detail::expected_max_vector_size);
    app.add_option("-w,--weights", weights, "How often each of the seven piece kinds is dealt, 0..1000")
        ->expected(PieceKinds)
        ->allow_extra_args(false)
        ->capture_default_str();
    app.add_option("-s,--srand,--seed", seed, "First seed, as the referee takes it")->capture_default_str();
    app.add_option("-r,--rounds,--seeds", options.Rounds,
                   "Number of seeds: the first seed and those after it")
        ->check(CLI::Range(1, std::numeric_limits<int>::max()))
        ->capture_default_str();
    app.add_option("-j,--concurrency", options.Concurrency, "Matches played at once (default: the cores)")
        ->check(CLI::Range(1, std::numeric_limits<int>::max()));
    app.add_option("-o,--output", options.OutputPath, "Results, one JSON line per match, appended")
        ->capture_default_str();
    app.add_option("--workdir", options.WorkDir,
                   "Folder for the match folders (default: a new temporary one, removed at the end)");
    app.add_flag("--keep", options.KeepFolders,
                 "Keep each match's folder (its communication/ and whatever "
                 "the bots wrote there)");
    app.add_option("--logs", options.LogsDir,
                   "Folder for the bots' output, one file per match and seat: "
                   "match-<index>-seat<1|2>-<bot>.log (default: standard error, each line labelled "
                   "[match <index> seat <1|2> <bot>])")
        ->option_text("DIR");
    app.add_option("--replays", options.ReplaysDir,
                   "Folder for a replay of every match: match-<index>.jsonl, its viewer page "
                   "match-<index>.html, and index.html listing the run's matches")
        ->option_text("DIR");
    app.add_flag("--poll-waits", options.PollWaits,
                 "Look for replies every millisecond instead of waking on events (to measure against)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return {std::nullopt, app.exit(e)};
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return {std::nullopt, ExitUsage};
    }

    for (const auto& bot : bots) {
        // Refused here rather than played as a long run of matches it cannot start.
        if (const auto why = WhyProgramCannotStart(bot)) return {std::nullopt, Fail(bot + ": " + *why)};
        std::error_code error;
        const fs::path absolute = fs::absolute(bot, error);
        fs::path clean;
        for (const auto& part : absolute) {
            if (part != ".") clean /= part;
        }
        options.BotPaths.push_back(error ? bot : clean.string());
    }
    options.BotNames = BotNames(bots);

    for (int kind = 0; kind < PieceKinds; ++kind) {
        const auto weight = ParseInteger(weights[kind]);
        if (!weight || *weight < 0 || *weight > 1000)
            return {std::nullopt, Fail("--weights: \"" + weights[kind] + "\" is not an integer 0..1000")};
        options.Weights[kind] = *weight;
        options.WeightTotal += *weight;
    }
    if (options.WeightTotal == 0) return {std::nullopt, Fail("--weights: not all weights may be 0")};

    const auto first = ParseInteger(seed);
    if (!first) return {std::nullopt, Fail("--srand: \"" + seed + "\" is not a 32-bit integer")};
    options.FirstSeed = static_cast<std::uint32_t>(*first);
    return {std::move(options), 0};
}
