#pragma once
// The check the replay reader's fuzz target and its regression test run on any input: a refusal is one
// line; what is accepted checks by the rules without a fault and writes out as text that reads back
// as the same replay. Empty when all is well, else what went wrong.

#include <string>
#include <string_view>

std::string CheckReplayReader(std::string_view data);
