#include "receiver/present/present_times.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double P = 1.0 / 60;

TEST(PresentTimes, ATargetTwoMsAheadMovesOnePeriodAndThePresentAtMovesWithIt) {
    const double now = 100.0;
    mw_issue_times t = mw_present_issue_times(now, now + 0.001, now + 0.002, 0, 0, P);
    EXPECT_DOUBLE_EQ(t.target, now + 0.002 + P);
    EXPECT_DOUBLE_EQ(t.present_at, now + 0.001 + P);
    // Without a present-at time it becomes half a period before the moved target.
    t = mw_present_issue_times(now, 0, now + 0.002, 0, 0, P);
    EXPECT_DOUBLE_EQ(t.present_at, now + 0.002 + P - P / 2);
    // A target far enough ahead is not moved, and the target is then C.
    t = mw_present_issue_times(now, now + 0.005, now + 0.01, now + 0.02, 0, P);
    EXPECT_DOUBLE_EQ(t.target, now + 0.02);
    EXPECT_DOUBLE_EQ(t.present_at, now + 0.005);
    // A past present-at time is none.
    t = mw_present_issue_times(now, now - 1, 0, now + 0.02, 0, P);
    EXPECT_EQ(t.present_at, 0);
    // No target: the first grid time at or after T, moved when it is too close.
    t = mw_present_issue_times(now, now + 0.001, 0, 0, 100.002 - P, P);
    EXPECT_NEAR(t.target, 100.002 + P, 1e-9); // grid time 100.002 is under 3 ms ahead
    EXPECT_NEAR(t.present_at, now + 0.001 + P, 1e-9);
    // One far enough ahead is not moved, and the target is C (none here).
    t = mw_present_issue_times(now, now + 0.004, 0, 0, 99.0, P);
    EXPECT_EQ(t.target, 0);
    EXPECT_DOUBLE_EQ(t.present_at, now + 0.004);
}

TEST(PresentTimes, PlannedTimeMovesTheSameWay) {
    const double now = 50;
    mw_issue_times t = mw_present_planned(now, now + 0.002, 0, P);
    EXPECT_DOUBLE_EQ(t.target, now + 0.002 + P);
    EXPECT_DOUBLE_EQ(t.present_at, now + 0.002 + P - P / 2);
    t = mw_present_planned(now, now + 0.002, now + 0.001, P);
    EXPECT_DOUBLE_EQ(t.present_at, now + 0.001 + P);
    t = mw_present_planned(now, now + 0.01, 0, P);
    EXPECT_DOUBLE_EQ(t.target, now + 0.01);
    EXPECT_EQ(t.present_at, 0);
}

TEST(PresentTimes, NoStraddleHoldsOnlyWhileTheFlipIsUnder5Point7MsAway) {
    // Real flips at g + P - lead + k P with g = 10, lead = 4 ms.
    const double g = 10.0, lead = 0.004;
    const double flip = g + P - lead; // 10.01267
    const double target = flip + 3 * P;
    struct Case {
        double before_flip; // n = flip - this
        double gpu;         // GPU time still to come at the issue start
        double sleep;       // expected, 0 for none
    } cases[] = {
        {0.005, 0.008, 0.0053},  // 5 ms away: held 0.3 ms past the flip
        {0.0056, 0.008, 0.0059}, // 5.6 ms away: still held
        {0.0057, 0.008, 0},      // 5.7 ms: at once
        {0.002, 0.001, 0},       // the GPU work ends before the flip
        {0.002, 0.06, 0},        // a GPU average of 50 ms or more is not trusted
    };
    for (const Case &c : cases) {
        const double n = flip - c.before_flip;
        EXPECT_NEAR(mw_no_straddle_sleep(n, n, g, lead, P, c.gpu, target), c.sleep, 1e-9)
            << c.before_flip;
    }
    // A target too near the flip is not held for.
    EXPECT_EQ(mw_no_straddle_sleep(flip - 0.002, flip - 0.002, g, lead, P, 0.008, flip + P / 2), 0);
}

// A park that has learnt real flips at phase 0.75 of a grid based at 1.0.
void learn(mw_flip_park *park, double until) {
    mw_flip_park_init(park, 0.75);
    for (double f = 1.0 + 0.75 * P; f <= until; f += P)
        mw_flip_park_publish_flip(park, f, 1.0, P);
}

TEST(PresentTimes, HeldAtPointAndPlacementAfterTheRealFlip) {
    mw_flip_park park;
    learn(&park, 2.0);
    const double last = park.last_real_flip.load();
    const double now = last + 0.002;
    double g = 0, lead = 0;
    ASSERT_TRUE(mw_held_at_point(&park, 1.0, now, P, &g, &lead));
    EXPECT_NEAR(lead, 0.25 * P, 1e-9);
    EXPECT_LE(g, now);
    EXPECT_NEAR(std::fmod(g - 1.0 + 1e-9, P), 0, 1e-6);
    // A stale park (last flip over 0.25 s ago) gives no point.
    EXPECT_FALSE(mw_held_at_point(&park, 1.0, last + 0.3, P, &g, &lead));
    // A phase too near the middle gives none either ((c - 0.5) P < 3.5 ms).
    mw_flip_park mid;
    mw_flip_park_init(&mid, 0.6);
    mw_flip_park_publish_flip(&mid, 1.0 + 0.6 * P, 1.0, P);
    EXPECT_FALSE(mw_held_at_point(&mid, 1.0, 1.0 + P, P, &g, &lead));

    // Placement: T 5 ms after a real flip becomes the flip + 3 ms.
    const double t = last + P + 0.005;
    EXPECT_NEAR(mw_present_at_held(&park, t, now, 1.0, 0.75, 0.003, P), last + P + 0.003, 1e-9);
    // Guards: too near the flip before, or too near the next one: unchanged.
    EXPECT_DOUBLE_EQ(mw_present_at_held(&park, last + P + 0.001, now, 1.0, 0.75, 0.003, P),
                     last + P + 0.001);
    EXPECT_DOUBLE_EQ(mw_present_at_held(&park, last + 2 * P - 0.003, now, 1.0, 0.75, 0.003, P),
                     last + 2 * P - 0.003);
    // A held lead above half a period, no lead, or another period: unchanged.
    EXPECT_DOUBLE_EQ(mw_present_at_held(&park, t, now, 1.0, 0.75, 0.009, P), t);
    EXPECT_DOUBLE_EQ(mw_present_at_held(&park, t, now, 1.0, 0.75, 0, P), t);
    EXPECT_DOUBLE_EQ(mw_present_at_held(&park, t, now, 1.0, 0.75, 0.003, P * 1.01), t);
    // A park not updated within 0.1 s: unchanged.
    EXPECT_DOUBLE_EQ(mw_present_at_held(&park, last + 0.2, last + 0.15, 1.0, 0.75, 0.003, P),
                     last + 0.2);
}

TEST(PresentTimes, ParkedFlipTimeWithoutAParkIsTheGridBase) {
    EXPECT_DOUBLE_EQ(mw_parked_flip_time(nullptr, 5.0, 10.0, P), 5.0);
    mw_flip_park park;
    learn(&park, 2.0);
    const double g = mw_parked_flip_time(&park, 1.0, 2.0, P);
    EXPECT_LE(g, 2.0);
}

} // namespace
