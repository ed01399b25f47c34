#include "receiver/present/present_catchup.h"
#include "receiver/present/present_lock.h"

#include <gtest/gtest.h>

namespace {

constexpr double P = 1000.0 / 60;
constexpr double H = 3.0;

mw_present_lock locked_at(int64_t last) {
    mw_present_lock l;
    l.locked = 1;
    l.last_index = last;
    return l;
}

TEST(PresentLock, StepsByContentJumpsWhenLateAndStepsEarlyWithSlack) {
    struct Case {
        int64_t k;
        double slack;
        int64_t want;
        int late, early;
    } cases[] = {
        {11, 0, 12, 0, 0},           // next flip of a 2-step cadence
        {11, P + H + 0.1, 11, 0, 1}, // waiting longer than a refresh plus hysteresis: one less
        {11, P + H, 12, 0, 0},       // exactly at the boundary is not early
        {13, 0, 13, 1, 0},           // ready after the lock's next flip: late step
        {12, P + H + 5, 12, 0, 0},   // next equals the floor: no early step possible
    };
    for (const Case &c : cases) {
        mw_present_lock l = locked_at(10);
        EXPECT_EQ(mw_present_lock_advance(&l, c.k, 2, c.slack, P, H), c.want)
            << c.k << " " << c.slack;
        EXPECT_EQ(l.late_steps, c.late);
        EXPECT_EQ(l.early_steps, c.early);
        EXPECT_EQ(l.last_index, c.want);
        EXPECT_EQ(l.locked, 1);
    }
}

TEST(PresentLock, UnlockedAdvanceTakesTheReadyIndexAndClearsFallback) {
    mw_present_lock l;
    l.fallback = 1;
    EXPECT_EQ(mw_present_lock_advance(&l, 42, 2, 100, P, H), 42);
    EXPECT_EQ(l.fallback, 0);
    EXPECT_EQ(l.locked, 1);
}

TEST(PresentLock, AfterALateStepTheHoldRaisesTheEarlyBarForItsLength) {
    mw_present_lock l = locked_at(10);
    EXPECT_EQ(mw_present_lock_advance_held(&l, 13, 2, 0, P, H, 1000, 100), 13);
    EXPECT_DOUBLE_EQ(l.hold_until_ms, 1100);
    // Inside the hold a slack above P + H is not enough; above 2P + H is.
    EXPECT_EQ(mw_present_lock_advance_held(&l, 14, 2, P + H + 1, P, H, 1050, 100), 15);
    EXPECT_EQ(mw_present_lock_advance_held(&l, 16, 2, 2 * P + H + 1, P, H, 1060, 100), 16);
    // After it the plain bar again.
    EXPECT_EQ(mw_present_lock_advance_held(&l, 17, 2, P + H + 1, P, H, 1101, 100), 17);
    // Without a hold length it is the plain advance.
    mw_present_lock m = locked_at(10);
    EXPECT_EQ(mw_present_lock_advance_held(&m, 13, 2, 0, P, H, 1000, 0), 13);
    EXPECT_EQ(m.hold_until_ms, 0);
}

TEST(PresentLock, MissedFlipFallsBackOnce) {
    mw_present_lock l = locked_at(5);
    EXPECT_FALSE(mw_present_lock_check_flip(&l, 125, 100, 25));
    EXPECT_TRUE(mw_present_lock_check_flip(&l, 125.1, 100, 25));
    EXPECT_EQ(l.locked, 0);
    EXPECT_EQ(l.fallback, 1);
    EXPECT_EQ(l.last_index, 5);
    EXPECT_FALSE(mw_present_lock_check_flip(&l, 200, 100, 25));
    EXPECT_TRUE(mw_present_lock_missed(130, 100, 80, P, 25));
    EXPECT_FALSE(mw_present_lock_missed(130, 100, 95, P, 25)); // flipped near the plan
    EXPECT_FALSE(mw_present_lock_missed(120, 100, 80, P, 25));
    EXPECT_FALSE(mw_present_lock_missed(130, 0, 80, P, 25));
}

TEST(PresentLock, BurstWindow) {
    EXPECT_TRUE(mw_present_lock_in_burst_window(1150, 1000));
    EXPECT_FALSE(mw_present_lock_in_burst_window(1150.1, 1000));
    EXPECT_TRUE(mw_present_lock_in_burst_window(999.5, 1000));
    EXPECT_FALSE(mw_present_lock_in_burst_window(999.4, 1000));
    EXPECT_FALSE(mw_present_lock_in_burst_window(1000, 0));
}

TEST(PresentCatchup, TwentyLongWaitsStartAHoldAndTheNextNeedsTheCooldown) {
    mw_present_catchup c;
    mw_present_catchup_init(&c);
    c.on = 1;
    double until = 0;
    double t = 10;
    for (int i = 1; i <= 19; ++i)
        EXPECT_FALSE(mw_present_catchup_step(&c, i, &until, t += 0.016, 0.009, P / 1000));
    EXPECT_TRUE(mw_present_catchup_step(&c, 20, &until, t += 0.016, 0.009, P / 1000));
    EXPECT_DOUBLE_EQ(until, t + P / 2000);
    EXPECT_EQ(c.starts, 1);
    // The same frame before the hold ends is still held; another frame ends it.
    EXPECT_TRUE(mw_present_catchup_step(&c, 20, &until, t + 0.001, 0.01, P / 1000));
    EXPECT_FALSE(mw_present_catchup_step(&c, 21, &until, t + 0.002, 0.01, P / 1000));
    // 20 more within 2 s start nothing; once 2 s passed the running count starts one.
    const double start = t;
    for (int i = 0; i < 40; ++i)
        EXPECT_FALSE(
            mw_present_catchup_step(&c, 100 + i, &until, start + 0.01 + i * 0.016, 0.02, P / 1000));
    EXPECT_TRUE(mw_present_catchup_step(&c, 200, &until, start + 2.0, 0.02, P / 1000));
    EXPECT_EQ(c.starts, 2);
    // A short wait resets the run; off clears everything.
    mw_present_catchup d;
    mw_present_catchup_init(&d);
    d.on = 1;
    for (int i = 0; i < 19; ++i)
        mw_present_catchup_step(&d, i + 1, &until, 1 + i * 0.016, 0.01, P / 1000);
    EXPECT_FALSE(mw_present_catchup_step(&d, 50, &until, 2, 0.008, P / 1000));
    EXPECT_EQ(d.run, 0);
    d.on = 0;
    EXPECT_FALSE(mw_present_catchup_step(&d, 51, &until, 3, 0.02, P / 1000));
}

} // namespace
