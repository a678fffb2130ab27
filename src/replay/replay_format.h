#pragma once
// The JSON-lines text of each record (docs/REPLAY.md), written one line at a time as the match goes.

#include <optional>
#include <string>
#include <string_view>

#include "match/match_record.h"

// A board with kinds as its text: the rows from the highest filled one down, '/' between them.
std::string BoardText(const TBoard& kinds);
std::optional<TBoard> ParseBoardText(std::string_view text);
// One cell's letter in that text: '.', '0'..'6' or 'x'.
char CellLetter(std::uint8_t cell);

// Each ends with its newline.
std::string HeaderLine(const TReplayHeader& header);
std::string TurnLine(const TReplayTurn& turn);
std::string EndLine(const TReplayEnd& end);

// The status in the verdict's words, and back (-1 for words that are none).
std::string StatusWords(int status);
int StatusFromWords(std::string_view words);
