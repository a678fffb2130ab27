#pragma once
// A match as a results line holds it: what the summaries and the report count, read back fast enough
// for millions of lines.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arena/schedule.h"

struct TResultRecord {
    std::string Run;         // the run that played it
    std::string ScheduleId;  // ScheduleId of the schedule it belongs to
    TMatchSpec Spec;         // bots as indices into the schedule's bots
    std::int32_t Turns = 0;
    int Winner = 0;  // the seat still alive while the other is not; 0 for a draw
    std::array<std::int32_t, 3> Status{};
};

// Reads one results line. The schedule's parameters are read too when `params` is given, and the
// match's bots are then looked up among them; otherwise among `bots` (the schedule's, read from an
// earlier line).
class TResultReader {
public:
    TResultReader();
    ~TResultReader();
    TResultReader(const TResultReader&) = delete;
    TResultReader& operator=(const TResultReader&) = delete;
    bool Read(std::string_view line, TResultRecord& record, std::string& error, TScheduleParams* params,
              const std::vector<std::string>* bots = nullptr);

private:
    struct TParser;
    std::unique_ptr<TParser> FParser;
};
