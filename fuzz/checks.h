#pragma once
// Plain models of how the referee reads numbers, and the checks that the fuzz targets and their
// regression test run on any input: a crash, or a difference from the model, is a fault. Each check
// returns an empty string when all is well, else what differed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The integer syntax written out from its definition, digit strings compared rather than accumulated.
std::optional<std::int32_t> ReferenceParseInteger(std::string_view text);

// ParseInteger against the model; every value it gives must also come back from its decimal text.
std::string CheckParseInteger(std::string_view text);

// TOutReader over the whole input at once and over the same input in short reads, against a model of
// the reading rules that walks the bytes one at a time; numbers are read until the model has reached
// the end of the input, and a few more.
std::string CheckOutReader(std::string_view data);
