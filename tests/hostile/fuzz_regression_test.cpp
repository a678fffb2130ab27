// Every input of the fuzz corpus, and every input that once made a fuzz target fail, replayed through
// the same checks in the ordinary build.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "../unit/test_support.h"
#include "checks.h"
#include "replay_checks.h"

namespace {
namespace fs = std::filesystem;

// Feeds stored input files to the checks, one test per target. The target's name selects its
// folder under corpus and under regressions, and each file's content goes through the target's
// check function, with the file's path shown on failure.
struct TTarget {
    const char* Name;
    std::function<std::string(std::string_view)> Check;
};

void PrintTo(const TTarget& target, std::ostream* os) { *os << target.Name; }

class FuzzRegressionTest : public testing::TestWithParam<TTarget> {};

TEST_P(FuzzRegressionTest, EveryKeptInputPassesItsCheck) {
    int replayed = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path folder = fs::path(FUZZ_DIR) / kind / GetParam().Name;
        // Either folder may be absent, for instance when a target has no regressions yet.
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Hidden files and subfolders are not inputs and do not count as replayed.
            if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
            EXPECT_EQ(GetParam().Check(ReadFileText(entry.path().string())), "") << entry.path();
            ++replayed;
        }
    }
    // Without this, a wrong path or an empty folder would let the test pass without checking
    // anything.
    EXPECT_GT(replayed, 0) << "no seed corpus for " << GetParam().Name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressionTest,
                         testing::Values(TTarget{"out_reader", CheckOutReader},
                                         TTarget{"integer", CheckParseInteger},
                                         TTarget{"replay_reader", CheckReplayReader}),
                         [](const auto& info) { return std::string(info.param.Name); });
}  // namespace
