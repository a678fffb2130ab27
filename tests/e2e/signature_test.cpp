// The determinism signature: one seeded match of two bundled bots, played in this process with no window
// and no pacing, hashed frame by frame (turn, piece, both boards after every drop step, clearing and
// garbage) together with the verdict. Any change to the generator, the piece choice or the rules changes
// the hash; a change that only moves code around must not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "../unit/test_support.h"
#include "e2e_support.h"
#include "match/Unit2.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {
// FNV-1a, 64 bits.
class THash {
public:
    void Add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) FValue = (FValue ^ bytes[i]) * 0x100000001b3ULL;
    }
    void Add(std::int32_t value) { Add(&value, sizeof value); }
    std::uint64_t Value() const { return FValue; }

private:
    std::uint64_t FValue = 0xcbf29ce484222325ULL;
};

class THashingView final : public TMatchView {
public:
    void Watch(TGameThread& match) { FMatch = &match; }
    void RedrawBoards() override {
        Hash.Add(FMatch->FTurn);
        Hash.Add(FMatch->FPiece);
        TLock lock(FMatch->FLock);
        for (int p = 1; p <= 2; ++p) Hash.Add(FMatch->FBoards[p].data(), FMatch->FBoards[p].size());
        ++Frames;
    }
    void ShowVerdict() override { Hash.Add(FMatch->FVerdict.data(), FMatch->FVerdict.size()); }
    void CloseWindow() override {}
    THash Hash;
    int Frames = 0;

private:
    TGameThread* FMatch = nullptr;
};

std::string Bot(const std::string& name) { return BundledBot(name); }

TEST(DeterminismSignature, SeededMatchOfBundledBots) {
    TTempDir dir;
    TMatchConfig config;
    config.Weights = {100, 100, 100, 100, 100, 100, 100};
    config.Seed = 20261221;
    config.MessageFolder = dir / "communication";
    config.Paced = false;
    THashingView view;
    TInlineSynchronizer synchronizer;
    TGameThread match(config, view, synchronizer);
    view.Watch(match);
    SetUpMatch(match, Bot("lookahead_bot"), Bot("greedy_bot"), dir.Path());
    match.Start();
    match.WaitFor();
    match.ReapPlayers();

    char signature[17];
    std::snprintf(signature, sizeof signature, "%016llx", static_cast<unsigned long long>(view.Hash.Value()));
    EXPECT_EQ(match.FVerdict, "Game over.\r\nPlayer 1: still alive\r\nPlayer 2: lost");
    EXPECT_EQ(match.FTurn, 126);
    EXPECT_EQ(view.Frames, 2496);
    EXPECT_EQ(std::string(signature), "e8c210015159d31a");
}
}  // namespace
