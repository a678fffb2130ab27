/*
 * Turns the arena's command line into checked options, or into an exit code after a message has
 * been printed. ParseArenaCommandLine first joins the words of a sequential test into one
 * argument, lets CLI11 fill locals and option fields, then checks and converts what CLI11 took as
 * plain text. Each bot argument goes through ParseBotSpec, and the results fill lists that share
 * one index per bot: path, arguments and name. Names are made distinct, extended with arguments
 * and cleaned in that order, and the anchor is looked up only after that. The schedule's size is
 * checked once bots, rounds and pairing are settled.
 */
#include "arena/arena_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <thread>

#include "exchange/integer.h"
#include "exchange/program_check.h"
#include "platform/files.h"

namespace {
namespace fs = std::filesystem;

// Exit status for every refused command line, whether CLI11 or a later check refuses it.
constexpr int ExitUsage = 2;

// File names; the paths as given where different programs share a file name; numbered where the same
// program is given more than once.
std::vector<std::string> BotNames(const std::vector<std::string>& given) {
    // Three bots given as a/bot, b/bot and a/bot share the file name bot, so each first becomes
    // its path; a/bot then still occurs twice, and the result is a/bot#1, b/bot, a/bot#2. The
    // result keeps the order and length of the input, which callers index by bot.
    std::vector<std::string> names;
    for (const auto& path : given) names.push_back(ProgramName(path));
    // The comparisons below read names while the replacements go to distinct, so replacing one
    // entry cannot hide a clash from the entries after it.
    std::vector<std::string> distinct = names;
    for (std::size_t i = 0; i < given.size(); ++i) {
        for (std::size_t j = 0; j < given.size(); ++j) {
            // The same text given twice is not a clash here, because its path would not tell the
            // two apart; the numbering below handles it.
            if (names[j] == names[i] && given[j] != given[i]) distinct[i] = given[i];
        }
    }
    // The totals are complete before any suffix is added, so the first of several equal names also
    // gets its number. Both maps are keyed by the name without suffix.
    std::map<std::string, int> total, seen;
    for (const auto& name : distinct) ++total[name];
    for (auto& name : distinct) {
        if (total[name] > 1) name += "#" + std::to_string(++seen[name]);
    }
    return distinct;
}

// Names go into JSON lines and the schedule's id: bytes that are not UTF-8 become '?' once, here, so that
// the name written, hashed and read back is the same.
std::string Utf8Name(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        // The lead byte gives the length of the sequence; 0 marks a byte that cannot start one,
        // such as a stray continuation byte.
        const std::size_t length = c < 0x80           ? 1
                                   : (c >> 5) == 0x6  ? 2
                                   : (c >> 4) == 0xE  ? 3
                                   : (c >> 3) == 0x1E ? 4
                                                      : 0;
        // The sequence must fit in what is left of the name, which also keeps the loop below
        // inside the string. Two-byte leads under 0xC2 are refused because they would only encode
        // ASCII in a longer form.
        bool valid = length > 0 && i + length <= name.size() && !(length == 2 && c < 0xC2);
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
        if (valid) {
            out.append(name, i, length);
            i += length;
        } else {
            out += '?';
            // Only one byte is skipped, so the bytes after a bad lead are judged afresh: 0xC3
            // followed by the letter a gives "?a", and the letter is not swallowed.
            ++i;
        }
    }
    return out;
}

// The cast matters: isalnum is undefined for negative values, which a plain char above 127 can
// have. Slashes are not accepted, and that is what lets ParseBotSpec tell a name from a path.
bool IsNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' || c == '+';
}

// Returns the exit code so that a caller can print the message and build its failing result in a
// single return statement.
int Fail(const std::string& message) {
    std::cerr << "brickfell-arena: " << message << "\n";
    return ExitUsage;
}
}  // namespace

// Splits the text into words and then takes an optional name off the first one. For example,
// deep=./bot --depth 3 gives the name deep, the program ./bot and the arguments --depth and 3. On
// failure error is set and nothing is returned; on success error is left alone.
std::optional<TBotSpec> ParseBotSpec(const std::string& text, std::string& error) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    // Holds the quote character that is open, or 0 outside quotes. Only the same character closes
    // it, so a double quote may stand inside single quotes and the other way round. A backslash
    // has no special meaning.
    char quote = 0;
    for (const char c : text) {
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            // An opening quote starts a word even if nothing follows inside it, so a pair of
            // quotes alone passes an empty argument. Quoted and bare parts that touch join into
            // one word.
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::move(word));
            // The word was moved from, and its content is unspecified until it is cleared.
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote != 0) {
        error = "\"" + text + "\": a quote is not closed";
        return std::nullopt;
    }
    if (inWord) words.push_back(std::move(word));
    if (words.empty()) {
        error = "a bot is empty";
        return std::nullopt;
    }
    TBotSpec spec;
    // NAME= only where what comes before the = could not be part of a path: letters, digits, _ - . +
    const auto equals = words[0].find('=');
    // In ./a=b the slash before the equals sign rules out a name, so the whole word stays the
    // program. Quotes are already gone here, so a quoted NAME= counts as well. Only the first
    // equals sign splits; later ones belong to the program.
    if (equals != std::string::npos && equals > 0 &&
        std::all_of(words[0].begin(), words[0].begin() + static_cast<std::ptrdiff_t>(equals),
                    IsNameCharacter)) {
        spec.Name = words[0].substr(0, equals);
        words[0].erase(0, equals + 1);
        if (words[0].empty()) {
            error = "\"" + text + "\": no program after " + spec.Name + "=";
            return std::nullopt;
        }
    }
    spec.Program = words[0];
    spec.Args.assign(words.begin() + 1, words.end());
    return spec;
}

// Only what is copied here reaches the schedule. Shard, concurrency and output settings stay out
// of it, so runs that differ in those alone describe the same schedule. Bots enter by name, not by
// path.
TScheduleParams TArenaOptions::Schedule() const {
    TScheduleParams params;
    params.Bots = BotNames;
    params.Weights = Weights;
    params.FirstSeed = FirstSeed;
    params.Rounds = Rounds;
    params.Pairing = Pairing;
    params.Paced = Paced;
    return params;
}

TArenaCommandLine ParseArenaCommandLine(int argc, char** argv) {
    // --sprt elo0=0 elo1=5 ...: its KEY=VALUE words become one argument, so that the bots after them
    // are not taken for more of them.
    std::vector<std::string> words(argv, argv + argc);
    // With --sprt elo0=0 elo1=5 a b, the word after --sprt becomes "elo0=0 elo1=5" and a and b
    // remain as bots. The first word after --sprt is taken whatever it is, and joining stops at
    // the first word without one of the four keys.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != "--sprt") continue;
        std::size_t last = i + 1;
        const auto isTestWord = [](const std::string& word) {
            for (const char* key : {"elo0=", "elo1=", "alpha=", "beta="}) {
                if (word.rfind(key, 0) == 0) return true;
            }
            return false;
        };
        while (last + 1 < words.size() && isTestWord(words[last + 1])) {
            words[i + 1] += " " + words[last + 1];
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(last + 1));
        }
    }
    std::vector<char*> args;
    // These pointers lead into the strings of words, which must therefore stay unchanged and alive
    // until the parse below is done.
    for (auto& word : words) args.push_back(word.data());
    argc = static_cast<int>(args.size());
    argv = args.data();

    TArenaOptions options;
    // hardware_concurrency may return 0 when the number is unknown, and at least one match has to
    // run.
    options.Concurrency = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::string> bots;
    // Weights and seed are read as text and converted after the parse, so that the messages can
    // quote what was typed. Unless given, each piece kind weighs 1.
    std::vector<std::string> weights(PieceKinds, "1");
    std::string seed = "1";

    CLI::App app{
        "Plays bots against each other over many seeded matches, headless and several at once, with the "
        "referee's own rules, time limits and message files.\n"
        "Two bots play a series; more play a round robin. Every pair plays each seed twice, once from "
        "each seat.",
        "brickfell-arena"};
    // CLI11 would take "/path" for an option on Windows: the command line reads the same everywhere.
    app.allow_windows_style_options(false);
    app.footer(
        "brickfell-arena report [--anchor NAME] FILE...  merges results files of one schedule (runs, resumed "
        "runs, shards) into one summary; see 'brickfell-arena report --help'.");
    app.add_option("bots", bots,
                   "Bots (2 or more): [NAME=]PROGRAM [ARG...], one argument each (quote it when it has "
                   "blanks), e.g. build/players/greedy_bot or \"deep=./bot --depth 3\". A bot given no ARG "
                   "is started with none, as the referee starts it")
        ->required()
        ->expected(2, CLI::detail::expected_max_vector_size);
    // Exactly one value per piece kind is taken, so that bots written after the weights are still
    // read as bots.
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
    // Pairing is an enumeration and not a bool, so a callback sets it. The callback refers to
    // options, which outlives the parse.
    app.add_flag(
        "--gauntlet", [&](std::int64_t) { options.Pairing = TPairing::Gauntlet; },
        "The first bot plays every other bot, instead of every pair playing");
    app.add_flag("--paced", options.Paced,
                 "Play the referee's animation pauses (no window), so that the time limits fall exactly as "
                 "under brickfell");
    std::string shard;
    app.add_option("--shard", shard,
                   "Play shard I of N (0 <= I < N): every N-th seat-swapped pair of the schedule, so that N "
                   "runs with the same options play it once; merge them with 'brickfell-arena report'")
        ->option_text("I/N");
    app.add_flag("--resume", options.Resume,
                 "Continue the run in the results file: the matches it holds are not played again; refused "
                 "when the file holds another schedule");
    std::string sprt;
    app.add_option("--sprt", sprt,
                   "Sequential test between two bots, after every seat-swapped pair: stops when H0 (Elo <= "
                   "elo0) or H1 (Elo >= elo1) is accepted, or at --rounds (default 10000 with --sprt). "
                   "E.g. --sprt elo0=0 elo1=5 alpha=0.05 beta=0.05 (logistic Elo)")
        ->option_text("KEY=VALUE...");
    app.add_option("--anchor", options.Anchor, "Ratings with this bot at 0 instead of averaging 0")
        ->option_text("NAME");
    // These stay local until the parse is over, because they become part of the options only when
    // --isolate was given. The two sizes are text that ParseSize converts later.
    bool isolate = false;
    std::string users, memory = "1G", fileSize = "256M";
    TBotLimits limits;
    app.add_flag("--isolate", isolate,
                 "Contest mode: every bot runs as a Unix user of its own (a pool brickfell-bot1, 2 ... made "
                 "on first use, or --users), in control groups with the limits below, without network, and "
                 "sees only its own message files; its whole tree is ended with its match, also when the "
                 "arena is killed. Needs root, or CAP_SETUID and CAP_SETGID");
    app.add_option("--users", users,
                   "With --isolate: the users to run bots as, at least twice --concurrency, each running "
                   "nothing else (default: the pool)")
        ->option_text("NAME,...");
    app.add_option("--memory", memory, "With --isolate: memory of each bot and its descendants (0: none)")
        ->capture_default_str()
        ->option_text("SIZE");
    app.add_option("--processes", limits.Processes, "With --isolate: processes of each bot at once (0: none)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--open-files", limits.OpenFiles, "With --isolate: open files of each process (0: none)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--file-size", fileSize, "With --isolate: largest file a bot may write (0: none)")
        ->capture_default_str()
        ->option_text("SIZE");
    app.add_flag("--network", limits.Network, "With --isolate: let the bots keep the network");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return {std::nullopt, app.exit(e)};
    } catch (const CLI::ParseError& e) {
        // exit prints the message, but its own code is dropped in favour of the one code used for
        // bad command lines.
        app.exit(e);
        return {std::nullopt, ExitUsage};
    }

    if (isolate) {
        TIsolationRequest request;
        const auto memoryBytes = ParseSize(memory);
        const auto fileBytes = ParseSize(fileSize);
        if (!memoryBytes)
            return {std::nullopt, Fail("--memory: \"" + memory + "\" is no size (e.g. 512M, 1G)")};
        if (!fileBytes)
            return {std::nullopt, Fail("--file-size: \"" + fileSize + "\" is no size (e.g. 64M)")};
        limits.MemoryBytes = *memoryBytes;
        limits.FileSizeBytes = *fileBytes;
        request.Limits = limits;
        std::istringstream names(users);
        for (std::string name; std::getline(names, name, ',');) {
            // Empty entries are skipped, so "a,,b" names two users. Without --users the list stays
            // empty, which stands for the default pool.
            if (!name.empty()) request.Users.push_back(name);
        }
        options.Isolation = request;
    } else {
        for (const char* option :
             {"--users", "--memory", "--processes", "--open-files", "--file-size", "--network"}) {
            // Counts what was really typed, so even an option repeating its default value is
            // refused. Accepting it would suggest a limit that is not applied.
            if (app.count(option) > 0)
                return {std::nullopt, Fail(std::string(option) + ": only with --isolate")};
        }
    }
    if (!shard.empty()) {
        std::string error;
        const auto parsed = ParseShard(shard, error);
        if (!parsed) return {std::nullopt, Fail(error)};
        options.Shard = *parsed;
    }
    if (!sprt.empty()) {
        if (bots.size() != 2) return {std::nullopt, Fail("--sprt: the test is between two bots")};
        std::string error;
        options.Sprt = ParseSprtParameters(sprt, error);
        if (!options.Sprt) return {std::nullopt, Fail("--sprt: " + error)};
        // The larger default applies only when no number of rounds was given. Counting by one name
        // covers the short form and the alias too, as they are one option. This has to precede the
        // check of the schedule's size.
        if (app.count("--rounds") == 0) options.Rounds = 10000;
    }

    // Both lists run parallel to bots, as do the option lists filled in this loop; a bad bot
    // returns at once, so they never get out of step.
    std::vector<std::string> given;
    std::vector<bool> named;
    for (const auto& text : bots) {
        std::string error;
        const auto spec = ParseBotSpec(text, error);
        if (!spec) return {std::nullopt, Fail(error)};
        const std::string& bot = spec->Program;
        given.push_back(spec->Name.empty() ? spec->Program : spec->Name);
        named.push_back(!spec->Name.empty());
        options.BotArgs.push_back(spec->Args);
        // Refused here rather than played as a long run of matches it cannot start.
        if (const auto why = WhyProgramCannotStart(bot)) return {std::nullopt, Fail(bot + ": " + *why)};
        std::error_code error2;
        const fs::path absolute = fs::absolute(bot, error2);
        fs::path clean;
        for (const auto& part : absolute) {
            // Drops the "." parts only, so /home/./bot becomes /home/bot. A ".." stays, because
            // removing it could lead to another file when a symbolic link comes before it.
            if (part != ".") clean /= part;
        }
        options.BotPaths.push_back(error2 ? bot : clean.string());
    }
    // Named bots keep their names; the others are named from what was given.
    options.BotNames = BotNames(given);
    for (std::size_t i = 0; i < options.BotNames.size(); ++i) {
        // An unnamed bot with arguments is named by its program's file and its arguments.
        if (!named[i]) {
            // Arguments are added after the clashes are settled: "./bot --depth 2" and "./bot
            // --depth 3" become "bot#1 --depth 2" and "bot#2 --depth 3".
            for (const auto& arg : options.BotArgs[i]) options.BotNames[i] += " " + arg;
        }
        options.BotNames[i] = Utf8Name(options.BotNames[i]);
    }
    // The comparison is with the final names, so the anchor must include any number and arguments
    // that were added to the bot's name.
    if (!options.Anchor.empty() &&
        std::find(options.BotNames.begin(), options.BotNames.end(), options.Anchor) == options.BotNames.end())
        return {std::nullopt, Fail("--anchor: no bot is named " + options.Anchor)};

    for (int kind = 0; kind < PieceKinds; ++kind) {
        const auto weight = ParseInteger(weights[kind]);
        if (!weight || *weight < 0 || *weight > 1000)
            return {std::nullopt, Fail("--weights: \"" + weights[kind] + "\" is not an integer 0..1000")};
        // The range was checked just above, so the total stays small, at most 1000 for each piece
        // kind.
        options.Weights[kind] = *weight;
        options.WeightTotal += *weight;
    }
    // With a total of 0 there would be no piece to deal.
    if (options.WeightTotal == 0) return {std::nullopt, Fail("--weights: not all weights may be 0")};

    if (const std::int64_t matches = ScheduleSize(options.Schedule()); matches > MaxScheduleMatches)
        return {std::nullopt, Fail("--rounds: " + std::to_string(matches) + " matches, more than the " +
                                   std::to_string(MaxScheduleMatches) + " a run may hold")};

    const auto first = ParseInteger(seed);
    if (!first) return {std::nullopt, Fail("--srand: \"" + seed + "\" is not a 32-bit integer")};
    // Seeds are kept modulo 2^32, so -1 becomes 4294967295.
    options.FirstSeed = static_cast<std::uint32_t>(*first);
    return {std::move(options), 0};
}
