/*
 * Loads results files, cuts off an unfinished end and merges files into one printed summary.
 * RunReport passes each file through LoadResults: the first file with a result fixes the schedule,
 * its id and the summary, and later files are held to that id. The records go into the summary,
 * which tells new matches from repeated ones, and the exit code follows from its count against the
 * schedule's size. CutTornTail stands apart from the report: it changes the file on disk, where
 * LoadResults only reads.
 */
#include "arena/report.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "arena/results.h"
#include "match/command_line.h"

TLoadedResults LoadResults(const std::string& path, const std::optional<std::string>& expected) {
    TLoadedResults loaded;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        loaded.Ok = true;  // nothing played yet
        return loaded;
    }
    TResultReader reader;
    std::string line;
    std::size_t number = 0;
    // Captures by reference, so the message carries the line number reached at the time of the
    // call. Ok is still false then, and the records read so far stay in the result.
    const auto fail = [&](const std::string& what) {
        loaded.Error = path + ", line " + std::to_string(number) + ": " + what;
        return loaded;
    };
    while (std::getline(in, line)) {
        ++number;
        // getline sets eof only when it runs into the end of the file before a line end. A last
        // line that ends in a newline is therefore still read as whole, while text without one is
        // left out even if it happens to be complete JSON.
        if (in.eof()) {
            // No line end: the last write of a run that was killed.
            loaded.TornTail = true;
            break;
        }
        // Empty lines are skipped but have been counted, so the line numbers in errors match the
        // file.
        if (line.empty()) continue;
        TResultRecord record;
        std::string error;
        TScheduleParams params;
        // Only the first record's line has its schedule parameters parsed. Later lines look their
        // bots up in that list and are compared by schedule id alone, which saves work on long
        // files.
        const bool first = !loaded.Params.has_value();
        if (!reader.Read(line, record, error, first ? &params : nullptr,
                         first ? nullptr : &loaded.Params->Bots))
            return fail(error);
        if (first) {
            // The id is computed again from the parameters, because the later lines are checked
            // against nothing but this id.
            if (ScheduleId(params) != record.ScheduleId)
                return fail("its schedule's parameters do not give its schedule id " + record.ScheduleId);
            if (expected && record.ScheduleId != *expected)
                return fail("a match of another schedule (" + ScheduleText(params) + ", id " +
                            record.ScheduleId + ")");
            loaded.Params = params;
            loaded.ScheduleId = record.ScheduleId;
            loaded.Run = record.Run;
        } else if (record.ScheduleId != loaded.ScheduleId) {
            return fail("a match of schedule " + record.ScheduleId +
                        ", where the lines before are of schedule " + loaded.ScheduleId +
                        ": the file mixes runs of different schedules");
        }
        const std::int64_t size = ScheduleSize(*loaded.Params);
        if (record.Spec.Index < 0 || record.Spec.Index >= size)
            return fail("match " + std::to_string(record.Spec.Index) + " is not in its schedule of " +
                        std::to_string(size));
        loaded.Records.push_back(std::move(record));
    }
    loaded.Ok = true;
    return loaded;
}

// A file that cannot be opened or is empty has nothing to cut and counts as success. `cut` becomes
// true only when the file was really shortened.
bool CutTornTail(const std::string& path, bool& cut) {
    cut = false;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return true;
    const std::streamoff size = in.tellg();
    if (size <= 0) return true;
    // Back from the end, a block at a time, to the last line end.
    constexpr std::streamoff Block = 1 << 16;
    std::string block;
    for (std::streamoff end = size; end > 0;) {
        const std::streamoff start = std::max<std::streamoff>(0, end - Block);
        block.resize(static_cast<std::size_t>(end - start));
        in.seekg(start);
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (!in) return false;
        const auto newline = block.rfind('\n');
        if (newline != std::string::npos) {
            // The length up to and including the last line end. For the five bytes "ab\ncd" the
            // newline is at 2, so 3 bytes are kept; a length equal to the size means that the last
            // line is whole.
            const std::streamoff whole = start + static_cast<std::streamoff>(newline) + 1;
            if (whole == size) return true;
            // The stream is closed before the resize, since a platform may refuse to shorten a
            // file that is still open.
            in.close();
            std::error_code error;
            std::filesystem::resize_file(path, static_cast<std::uintmax_t>(whole), error);
            cut = !error;
            return !error;
        }
        end = start;
    }
    // No line end in the whole file: all of it is one unfinished line, so nothing is kept.
    in.close();
    std::error_code error;
    std::filesystem::resize_file(path, 0, error);
    cut = !error;
    return !error;
}

std::string ScheduleText(const TScheduleParams& params) {
    std::string text =
        std::string(PairingName(params.Pairing)) + " of " + std::to_string(params.Bots.size()) + " bots (";
    for (std::size_t i = 0; i < params.Bots.size(); ++i) text += (i ? ", " : "") + params.Bots[i];
    // Both ends are included: first seed 5 with 10 rounds ends at 14. The sum is unsigned, so a
    // range that passes the highest 32-bit seed wraps to 0 instead of overflowing.
    const std::uint32_t last = params.FirstSeed + static_cast<std::uint32_t>(params.Rounds - 1);
    text += "), seeds " + std::to_string(SeedArgument(params.FirstSeed)) + ".." +
            std::to_string(SeedArgument(last)) + ", weights";
    for (const auto weight : params.Weights) text += " " + std::to_string(weight);
    if (params.Paced) text += ", paced";
    return text;
}

int RunReport(int argc, char** argv) {
    CLI::App app{
        "Merges results files of one schedule (a run, a resumed run, the shards of a run) into one summary. "
        "Every match counts once; missing and repeated matches are told on standard error.",
        "brickfell-arena report"};
    // CLI11 would take "/path" for an option on Windows: the command line reads the same everywhere.
    app.allow_windows_style_options(false);
    std::vector<std::string> files;
    std::string anchor;
    app.add_option("FILE", files, "Results files, as --output wrote them")->required();
    app.add_option("--anchor", anchor, "Ratings with this bot at 0 instead of averaging 0")
        ->option_text("NAME");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit prints the help or the error and gives 0 for a help request. Other codes of the
        // library become 2, because 1 is taken for missing matches.
        return app.exit(e) == 0 ? 0 : 2;
    }

    std::optional<TScheduleParams> params;
    std::string scheduleId;
    std::string firstFile;
    std::optional<TSummary> summary;
    std::int64_t repeated = 0;
    for (const std::string& file : files) {
        // Until a file has given a result there is no id to expect. A leading file without results
        // therefore leaves the choice of schedule to the next one.
        TLoadedResults loaded =
            LoadResults(file, params ? std::optional<std::string>(scheduleId) : std::nullopt);
        if (!loaded.Ok) {
            std::cerr << "brickfell-arena report: " << loaded.Error;
            if (params)
                std::cerr << "; " << firstFile << " holds " << ScheduleText(*params) << " (id " << scheduleId
                          << ")";
            std::cerr << "\n";
            return 2;
        }
        if (loaded.TornTail)
            std::cerr << "brickfell-arena report: " << file << ": its last line is cut short; left out\n";
        if (!loaded.Params) {
            std::cerr << "brickfell-arena report: " << file << ": no results\n";
            continue;
        }
        if (!params) {
            params = loaded.Params;
            scheduleId = loaded.ScheduleId;
            firstFile = file;
            summary.emplace(params->Bots, ScheduleSize(*params), anchor);
        }
        // Add returning false marks a match the summary already holds, whether the repeat is in
        // the same file or in another.
        for (const TResultRecord& record : loaded.Records) repeated += summary->Add(record) ? 0 : 1;
    }
    if (!params) {
        std::cerr << "brickfell-arena report: no results in any file\n";
        return 2;
    }
    // This check has to wait until the files are loaded, since the names of the bots come from
    // them.
    if (!anchor.empty() &&
        std::find(params->Bots.begin(), params->Bots.end(), anchor) == params->Bots.end()) {
        std::cerr << "brickfell-arena report: --anchor: no bot of the schedule is named " << anchor << "\n";
        return 2;
    }
    const std::int64_t size = ScheduleSize(*params);
    std::cout << summary->Matches() << " of " << size << " matches, " << ScheduleText(*params) << "\n\n";
    summary->Print(std::cout);
    std::cout.flush();
    if (repeated > 0)
        std::cerr << "brickfell-arena report: " << repeated
                  << " matches appear more than once; each is counted once\n";
    if (summary->Matches() < size) {
        std::string first;
        int shown = 0;
        // Lists at most ten missing indices, lowest first. The count in the message comes from the
        // summary, so it is right even when the list stops early.
        for (int i = 0; i < size && shown < 10; ++i) {
            if (summary->Has(i)) continue;
            first += (shown++ ? ", " : "") + std::to_string(i);
        }
        std::cerr << "brickfell-arena report: " << size - summary->Matches() << " of " << size
                  << " matches are missing (the first: " << first << ")\n";
        return 1;
    }
    return 0;
}
