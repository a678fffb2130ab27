#include "match/pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// A clock whose sleeps overshoot by a fixed amount, and that work between pauses moves on by hand.
class TOvershootingClock final : public TClock {
public:
    explicit TOvershootingClock(std::int64_t overshootUs) : FOvershootUs(overshootUs) {}
    std::int64_t NowUs() override { return Now; }
    void SleepUntilUs(std::int64_t dueUs) override {
        Now = std::max(Now, dueUs + FOvershootUs);
        Wakes.push_back(Now);
    }
    std::int64_t Now = 0;
    std::vector<std::int64_t> Wakes;

private:
    std::int64_t FOvershootUs;
};

TEST(Pacer, EachPauseFallsDueAfterThePreviousOneWasDueNotAfterItsSleepEnded) {
    TOvershootingClock clock(700);
    TPacer pacer(clock, true);
    pacer.Restart();
    for (int step = 0; step < 20; ++step) {
        clock.Now += 300;  // drawing a frame
        pacer.Pause(10);
    }
    pacer.Pause(100);
    ASSERT_EQ(clock.Wakes.size(), 21u);
    // The overshoot of one sleep never adds to the next: 20 steps end 200 ms after the start, plus one.
    EXPECT_EQ(clock.Wakes[19], 200'000 + 700);
    EXPECT_EQ(clock.Wakes[20], 300'000 + 700);
}

TEST(Pacer, AnOverduePauseDoesNotSleepAndTheNextCountsFromNow) {
    TOvershootingClock clock(0);
    TPacer pacer(clock, true);
    pacer.Restart();
    clock.Now += 35'000;  // a stall of three and a half steps
    pacer.Pause(10);
    EXPECT_TRUE(clock.Wakes.empty());
    pacer.Pause(10);
    ASSERT_EQ(clock.Wakes.size(), 1u);
    EXPECT_EQ(clock.Wakes[0], 45'000);
}

TEST(Pacer, OffItNeverSleeps) {
    TOvershootingClock clock(0);
    TPacer pacer(clock, false);
    pacer.Restart();
    for (int step = 0; step < 5; ++step) pacer.Pause(100);
    EXPECT_TRUE(clock.Wakes.empty());
}
}  // namespace
