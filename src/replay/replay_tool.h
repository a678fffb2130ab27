#pragma once
// What brickfell-replay does without a window: --check and --html.

#include <ostream>
#include <string>
#include <vector>

// Exit codes: every file agrees with the rules; one disagrees; one cannot be read as a replay.
constexpr int ReplayAgrees = 0;
constexpr int ReplayDisagrees = 1;
constexpr int ReplayUnreadable = 2;

// Checks each file by the rules: "FILE: ok (N turns)" on out, or the first disagreement or the reason it
// cannot be read on err. Returns the worst exit code.
int CheckReplayFiles(const std::vector<std::string>& files, std::ostream& out, std::ostream& err);

// Writes the browser viewer with the replay inside; the replay is read and parsed first, so that a page
// is only made of a replay the viewer can show.
int WriteViewerPageFile(const std::string& replayPath, const std::string& pagePath, std::ostream& err);
