#pragma once
// Results files read back: to resume a run, and to merge runs and shards into one report.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "arena/result_record.h"
#include "arena/schedule.h"

struct TLoadedResults {
    bool Ok = false;
    std::string Error;  // one line: the file, the line and the problem
    std::optional<TScheduleParams> Params;
    std::string ScheduleId;
    std::string Run;  // the run of the first line
    std::vector<TResultRecord> Records;
    bool TornTail = false;  // the file ends in a line cut short (a run killed while writing)
};

// Every whole line of a results file. A missing or empty file holds no results. With `expected`, every
// line must belong to that schedule; otherwise all lines must belong to the first line's.
TLoadedResults LoadResults(const std::string& path,
                           const std::optional<std::string>& expected = std::nullopt);

// Cuts a results file back to its last whole line, the one a killed run left unfinished included.
// Returns false when the file ends in a cut-off line that cannot be removed.
bool CutTornTail(const std::string& path, bool& cut);

// The schedule in words: "round robin of 3 bots (a, b, c), seeds 1..10, weights 1 1 1 1 1 1 1".
std::string ScheduleText(const TScheduleParams& params);

// brickfell-arena report FILE...: argv from "report" on. 0 when every match of the schedule is there
// once or more; 1 when some are missing; 2 for files that cannot be read or mix schedules.
int RunReport(int argc, char** argv);
