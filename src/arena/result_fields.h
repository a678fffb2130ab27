#pragma once
// What both results readers (simdjson, nlohmann-json) check once a line's fields are read, with the same
// messages: the readers differ in how they read JSON only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arena/result_record.h"

// "\"key\" is missing or not an integer in LOW..HIGH".
std::string NumberFieldError(const char* key, std::int64_t low, std::int64_t high);

// The schedule's weight after the `n` stored (nullopt: a value that is not an integer): false with `error`
// set when it is not 0..1000 or one too many.
bool AddWeight(TScheduleParams& params, std::size_t& n, std::optional<std::int64_t> weight,
               std::string& error);

// False with `error` set unless every weight was stored.
bool AllWeights(const TScheduleParams& params, std::size_t n, std::string& error);

// The schedule's parameters completed from its first seed, pairing and pacing: false with `error` set
// when it holds too many matches or a pairing this program does not know.
bool FinishSchedule(TScheduleParams& params, std::int64_t seed, const std::string& pairing, bool paced,
                    std::string& error);

// Each seat's bot found among `bots` by name (record.Spec.Bots, -1 for all without `bots`).
bool FindSeatBots(const std::array<std::string, 3>& names, const std::vector<std::string>* bots,
                  TResultRecord& record, std::string& error);
