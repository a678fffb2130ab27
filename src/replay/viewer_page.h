#pragma once
// The browser viewer: one self-contained page, with a replay inside or waiting for one to be opened.

#include <string>
#include <string_view>
#include <vector>

// The viewer page with the replay's text inside it.
std::string ViewerPage(std::string_view replayText);

// One match of an arena run in its index page.
struct TIndexRow {
    int Match = 0;
    std::int32_t Seed = 0;
    std::string Player1, Player2;
    int Winner = 0;  // 0 for a draw
    std::int32_t Turns = 0;
    std::string End1, End2;  // how each ended: its status
    std::string Page;        // the match's viewer page, relative to the index
};
std::string IndexPage(const std::string& title, const std::vector<TIndexRow>& rows);
