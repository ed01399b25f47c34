// The planner's rules as pure functions of (state, now).
#include "receiver/present/present_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Times in these tests are in seconds unless a name ends in _ms. T60 is one refresh of a 60 Hz
// panel, about 16.67 ms, and is the grid period wherever a case is not about another rate.
constexpr double T60 = 1.0 / 60;
constexpr double ms = 0.001;

TEST(PlanAdaptiveDepth, TwoFallsToOneOnlyAfterTheHoldAndWithoutRiskySamples) {
    mw_adaptive_depth a;
    a.hold_until = 10.0;
    // The smaller sample, 8 ms, is 4.8 ms above the critical 3.2 ms, so with these samples only
    // the hold can keep depth 2.
    const double safe[] = {0.008, 0.009};
    EXPECT_EQ(mw_adaptive_depth_step(&a, 2, 9.9, 0.002, safe, 2), 2) << "hold not expired";
    // critical = 2 ms + 1.2 ms; a sample at 4.6 ms lies within 1.5 ms of it.
    const double risky[] = {0.008, 0.0046};
    // Time now equals hold_until, so the hold no longer refuses and the sample alone does. The
    // next call falls at the same instant, which also shows that a refused step leaves the state
    // ready to fall.
    EXPECT_EQ(mw_adaptive_depth_step(&a, 2, 10.0, 0.002, risky, 2), 2) << "a risky sample";
    EXPECT_EQ(mw_adaptive_depth_step(&a, 2, 10.0, 0.002, safe, 2), 1);
    EXPECT_DOUBLE_EQ(a.change_time, 10.0);
    EXPECT_EQ(a.changes, 1u);
}

TEST(PlanAdaptiveDepth, AMissAfterTheChangeDoublesTheHoldUpTo32Seconds) {
    mw_adaptive_depth a;
    double now = 1.0;
    // The first entry is already one doubling of the 4 s a fresh state holds for. The repeated 32
    // is the cap, where doubling would give 64.
    const double expected[] = {8, 16, 32, 32};
    for (double hold : expected) {
        ASSERT_EQ(mw_adaptive_depth_step(&a, 2, now, 0, nullptr, 0), 1);
        mw_adaptive_depth_note_miss(&a, now + 0.1);
        // A single miss is enough here because it comes 0.1 s after the step down. Once depth 1
        // has been quiet for 2 s, it takes two misses.
        EXPECT_EQ(mw_adaptive_depth_step(&a, 1, now + 0.2, 0, nullptr, 0), 2);
        EXPECT_DOUBLE_EQ(a.hold, hold);
        EXPECT_DOUBLE_EQ(a.hold_until, now + 0.2 + hold);
        // Each round starts at the exact end of the hold, the first instant at which depth 1 is
        // allowed again: 1.0, 9.2, 25.4 and 57.6.
        now = a.hold_until;
    }
}

TEST(PlanAdaptiveDepth, QuietDepthOneForgetsTheHoldAndTwoRecentMissesGoBack) {
    mw_adaptive_depth a;
    a.hold = 16;
    ASSERT_EQ(mw_adaptive_depth_step(&a, 2, 5.0, 0, nullptr, 0), 1);
    EXPECT_EQ(mw_adaptive_depth_step(&a, 1, 7.5, 0, nullptr, 0), 1);
    EXPECT_DOUBLE_EQ(a.hold, 4) << "2 s quiet at depth 1";
    // A zero change_time means the step down is no longer on trial. The miss at 8.0 therefore
    // counts as an ordinary one, and the later return to depth 2 leaves the hold at 4 instead of
    // doubling it.
    EXPECT_DOUBLE_EQ(a.change_time, 0);
    mw_adaptive_depth_note_miss(&a, 8.0);
    EXPECT_EQ(mw_adaptive_depth_step(&a, 1, 8.1, 0, nullptr, 0), 1) << "one miss is not enough";
    mw_adaptive_depth_note_miss(&a, 9.0);
    EXPECT_EQ(mw_adaptive_depth_step(&a, 1, 9.1, 0, nullptr, 0), 2);
    EXPECT_DOUBLE_EQ(a.hold, 4);
    mw_adaptive_depth b;
    b.hold = 4;
    mw_adaptive_depth_note_miss(&b, 1.0);
    mw_adaptive_depth_note_miss(&b, 3.5);
    EXPECT_EQ(mw_adaptive_depth_step(&b, 1, 3.6, 0, nullptr, 0), 1) << "more than 2 s apart";
}

TEST(PlanFlipGap, WakesWhenTheGapHasPassedAndNotBefore) {
    struct Case {
        double gap, now, last, delay;
    } cases[] = {
        {0.008, 10.003, 10.0, 0.0051}, // 3 ms after the flip with an 8 ms gap
        {0.008, 10.009, 10.0, 0},      // the gap has passed
        {0.008, 9.999, 10.0, 0},       // a flip in the future says nothing
        {0, 10.003, 10.0, 0},          // off
    };
    // The wake is set 0.1 ms past the end of the gap: 10.0 + 0.008 - 10.003 leaves 5 ms, so the
    // delay is 5.1 ms. Zero means there is nothing to wait for.
    for (const Case &c : cases)
        EXPECT_NEAR(mw_plan_flip_gap_delay(c.gap, c.now, c.last), c.delay, 1e-9)
            << c.gap << " " << c.now;
}

TEST(PlanWatchdog, AFullGateWaitsUntil70MsAfterTheIssueThenIsWrittenOff) {
    double delay = 0;
    EXPECT_EQ(mw_plan_watchdog(1, 2, 5.0, 4.99, &delay), MW_PLAN_GO);
    EXPECT_EQ(mw_plan_watchdog(2, 2, 5.0, 4.99, &delay), MW_PLAN_WAIT);
    // 4.99 + 0.071 - 5.0 = 0.061. The extra 1 ms puts the wake past the 70 ms limit, so the next
    // look can write the present off instead of waiting again.
    EXPECT_NEAR(delay, 0.061, 1e-9) << "70 ms + 1 ms after the issue";
    EXPECT_EQ(mw_plan_watchdog(2, 2, 5.0, 5.0, &delay), MW_PLAN_WAIT);
    EXPECT_NEAR(delay, 0.071, 1e-9);
    EXPECT_EQ(mw_plan_watchdog(3, 2, 5.0701, 5.0, &delay), MW_PLAN_WRITE_OFF);
}

TEST(PlanOpenFrame, DefersOnlyAnOpenFrameYoungerThan100Ms) {
    mw_plan_open_frame f;
    f.guard_on = true;
    f.open = true;
    f.opened_at = 1.0;
    EXPECT_TRUE(mw_plan_open_frame_defers(f, 1.05));
    EXPECT_FALSE(mw_plan_open_frame_defers(f, 1.1)) << "opened 100 ms ago";
    // Each case starts from a fresh copy of f and changes one field, so a false answer is due to
    // that field.
    mw_plan_open_frame g = f;
    g.pool = true;
    EXPECT_FALSE(mw_plan_open_frame_defers(g, 1.05)) << "pool kinds";
    g = f;
    g.ready_path_pending = true;
    EXPECT_FALSE(mw_plan_open_frame_defers(g, 1.05));
    // This case keeps ready_path_pending set from the one above, to show that every_present
    // overrides it.
    g.every_present = true;
    EXPECT_TRUE(mw_plan_open_frame_defers(g, 1.05)) << "the every-present file";
    g = f;
    g.open = false;
    EXPECT_FALSE(mw_plan_open_frame_defers(g, 1.05));
    g = f;
    g.guard_on = false;
    EXPECT_FALSE(mw_plan_open_frame_defers(g, 1.05));
}

TEST(PlanSchedule, NeedsSixteenSamplesAndFallsSlowly) {
    std::vector<double> s(15, 0.010);
    double e = 0;
    // The estimate e is carried from call to call, so the order of the passes below matters. The
    // zero grid base and period leave the result off any refresh grid.
    mw_plan_schedule r = mw_plan_schedule_step(s.data(), 15, 95, 0.003, &e, 1.0, 1.0, 0, 0);
    EXPECT_EQ(r.present_at, 0) << "15 samples make no schedule";
    EXPECT_EQ(e, 0);
    s.assign(16, 0.010);
    r = mw_plan_schedule_step(s.data(), 16, 95, 0.003, &e, 1.0, 1.0, 0, 0);
    // 10 ms from the samples plus the 3 ms margin, counted from 1.0.
    EXPECT_NEAR(e, 0.013, 1e-12);
    EXPECT_NEAR(r.present_at, 1.013, 1e-12);
    s.assign(16, 0.005);
    mw_plan_schedule_step(s.data(), 16, 95, 0.003, &e, 1.0, 1.0, 0, 0);
    // The new value would be 5 + 3 = 8 ms, but one pass lowers 13 ms only to 12.75 ms.
    EXPECT_NEAR(e, 0.01275, 1e-12) << "falls by 0.25 ms a pass";
    s.assign(16, 0.0098);
    mw_plan_schedule_step(s.data(), 16, 95, 0.003, &e, 1.0, 1.0, 0, 0);
    // 9.8 + 3 = 12.8 ms is just 0.05 ms above the estimate. In the next pass 11 + 3 = 14 ms is
    // 1.25 ms above it and is taken whole, since a rise is not spread over passes.
    EXPECT_NEAR(e, 0.01275, 1e-12) << "within 0.5 ms above: unchanged";
    s.assign(16, 0.0110);
    mw_plan_schedule_step(s.data(), 16, 95, 0.003, &e, 1.0, 1.0, 0, 0);
    EXPECT_NEAR(e, 0.014, 1e-12) << "more than 0.5 ms above: taken";
}

TEST(PlanSchedule, PercentileIndexAndGridPlacement) {
    std::vector<double> s;
    for (int i = 99; i >= 0; --i)
        s.push_back(i * ms); // sorted by the rule
    double e = 0;
    const mw_plan_schedule r = mw_plan_schedule_step(s.data(), 100, 95, 0, &e, 2.0, 2.05, 1.0, T60);
    EXPECT_NEAR(e, 0.094, 1e-12) << "index int(99 * 0.95) = 94";
    // s = 2.094, the first refresh at or after s + T/2, and present-at half a period before.
    const double target = 1.0 + std::ceil((2.094 + T60 / 2 - 1.0) / T60) * T60;
    // Traced: (2.094 + 0.00833 - 1.0) * 60 = 66.14 rounds up to refresh 67, so the target is
    // 2.11667 and present-at 2.10833. Adding half a period before rounding keeps present-at from
    // falling before s.
    EXPECT_NEAR(r.target, target, 1e-9);
    EXPECT_NEAR(r.present_at, target - T60 / 2, 1e-9);
}

TEST(PlanSchedule, MoreThan100MsAheadDropsTheEstimate) {
    std::vector<double> s(16, 0.2);
    double e = 0;
    const mw_plan_schedule r = mw_plan_schedule_step(s.data(), 16, 95, 0, &e, 1.0, 1.0, 0, 0);
    EXPECT_TRUE(r.dropped);
    EXPECT_EQ(r.present_at, 0);
    // The estimate must go too: left at 200 ms it would fall by 0.25 ms a pass and need 400 passes
    // to lose 100 ms.
    EXPECT_EQ(e, 0);
}

TEST(PlanContentSteps, UsesTheGridPeriodWithinItsRange) {
    struct Case {
        double delta_ms, period;
        int32_t steps;
    } cases[] = {
        {33.3, T60, 2},       {16.7, T60, 1},   {40.0, 1.0 / 75, 3}, // 25 fps on 75 Hz
        {6.94, 1.0 / 144, 1}, {33.3, 0.002, 2}, {33.3, 0.2, 2},      // outside: 60 Hz
    };
    // Steps are the content interval over the period, rounded: 40 ms * 75 Hz = 3. With a period
    // outside the range 60 Hz stands in, so 33.3 ms gives 2 steps, not 17 at 2 ms or 0 at 200 ms.
    for (const Case &c : cases)
        EXPECT_EQ(mw_plan_content_steps(c.delta_ms, c.period), c.steps)
            << c.delta_ms << " on " << c.period;
}

TEST(PlanLock, ThirtyFpsKeepsEverySecondRefresh) {
    mw_plan_lock_state st;
    st.on = true;
    const double B = 10.0;
    mw_plan_lock_in in;
    in.grid_base = B;
    in.period = T60;
    in.gpu_estimate = 0.002;
    int64_t last = -1;
    for (int i = 0; i < 10; ++i) {
        in.now = B + i * 2 * T60 + 0.004; // ready early in every second refresh
        // Whole milliseconds make the capture steps uneven (33, 34, 33), and each must still come
        // out as two refreshes.
        in.capture_ms = 100000 + uint64_t(std::llround(i * 33.333));
        const mw_plan_lock_out out = mw_plan_lock_step(&st, in);
        ASSERT_TRUE(out.used);
        if (last >= 0) {
            EXPECT_EQ(out.index - last, 2) << "frame " << i;
        }
        last = out.index;
        EXPECT_NEAR(out.target, B + double(out.index) * T60, 1e-9);
    }
    EXPECT_EQ(st.lock.late_steps, 0);
    EXPECT_EQ(st.lock.early_steps, 0);
}

TEST(PlanLock, SkipsWithoutGridOrCaptureAndOutsideABurst) {
    mw_plan_lock_state st;
    mw_plan_lock_in in;
    in.now = 10;
    in.capture_ms = 1000;
    EXPECT_FALSE(mw_plan_lock_step(&st, in).used) << "no grid";
    in.grid_base = 9.99;
    in.period = T60;
    in.capture_ms = 0;
    EXPECT_FALSE(mw_plan_lock_step(&st, in).used) << "no capture time";
    st.burst = true;
    // Set by hand so that the reset below can be seen.
    st.lock.locked = 1;
    in.capture_ms = 5000;
    in.burst_start_ms = 1000; // long before
    EXPECT_FALSE(mw_plan_lock_step(&st, in).used);
    EXPECT_EQ(st.lock.locked, 0) << "the lock resets outside the burst";
    // The capture is now 50 ms after the burst began, against 4 s before.
    in.burst_start_ms = 4950;
    EXPECT_TRUE(mw_plan_lock_step(&st, in).used);
}

TEST(PlanLock, HeldBeyondTheFirstRefreshPresentsInTheMiddleOfTheOneBefore) {
    mw_plan_lock_state st;
    mw_plan_lock_in in;
    in.grid_base = 10.0;
    in.period = T60;
    in.now = 10.001;
    in.capture_ms = 50000;
    mw_plan_lock_out a = mw_plan_lock_step(&st, in);
    ASSERT_TRUE(a.used);
    EXPECT_FALSE(a.held);
    // The next frame two refreshes of content later but ready at once: two steps would wait
    // more than a refresh plus the hysteresis, so one step less, still beyond the earliest.
    in.now = 10.002;
    in.capture_ms = 50033;
    mw_plan_lock_out b = mw_plan_lock_step(&st, in);
    ASSERT_TRUE(b.used);
    // 33 ms of content is two steps; k is 1 because one was taken off, which early_steps counts.
    EXPECT_EQ(b.k, 1);
    EXPECT_EQ(b.index, a.index + 1);
    EXPECT_EQ(st.lock.early_steps, 1);
    EXPECT_TRUE(b.held);
    // Half a period before its target, the refresh before has already passed, so a held frame
    // cannot flip there.
    EXPECT_NEAR(b.present_at, 10.0 + (b.index - 1) * T60 + T60 / 2, 1e-9);
}

TEST(PlanArrivalPace, NeverMoreThanOneRefreshBeyondTheEarliest) {
    mw_arrival_jitter j;
    j.samples = 10;
    j.interval = 1.0 / 30; // the cadence puts the next frame two refreshes on
    const double B = 20.0;
    // The target is carried between calls, and the cadence counts on from it; zero means there is
    // none yet.
    double target = 0;
    j.last_arrival = 20.001;
    double at = mw_tile_arrival_pace(&j, &target, 20.001, B, T60);
    EXPECT_NEAR(target, B + T60, 1e-9) << "first: the earliest refresh";
    EXPECT_NEAR(at, target - 0.002, 1e-9);
    j.last_arrival = 20.002;
    at = mw_tile_arrival_pace(&j, &target, 20.002, B, T60);
    // The cadence gives 1 + 2 = 3, but the earliest refresh is 1, so the cap is 2.
    EXPECT_NEAR(target, B + 2 * T60, 1e-9) << "at most k + 1 even though the cadence says 3";
    j.last_arrival = 20.0 + 2 * T60 + 0.001;
    at = mw_tile_arrival_pace(&j, &target, j.last_arrival, B, T60);
    // The earliest is now refresh 3, and the cadence gives 2 + 2 = 4, just within the cap.
    EXPECT_NEAR(target, B + 4 * T60, 1e-9) << "the cadence within k + 1";
    EXPECT_NEAR(at, target - 0.002, 1e-9);
}

TEST(PlanArrivalPace, UnusableInputsClearTheRecord) {
    struct Case {
        double now, B, T, last_arrival;
        int64_t samples;
    } cases[] = {
        {10, 0, T60, 10, 1},      // no grid
        {10, 9, T60, 10, 1},      // grid too far
        {10, 9.99, 0.6, 10, 1},   // period out of range
        {10, 9.99, T60, 10, 0},   // no samples
        {10, 9.99, T60, 10.1, 1}, // arrival in the future
        {10, 9.99, T60, 9.4, 1},  // arrival too old
        {NAN, 9.99, T60, 10, 1},
    };
    for (const Case &c : cases) {
        mw_arrival_jitter j;
        j.samples = c.samples;
        j.last_arrival = c.last_arrival;
        // Nonzero values, so the zeros checked below must come from the call. An old target left
        // behind would steer the next cadence.
        j.last_target = 5;
        j.last_present_at = 5;
        double target = 1;
        // Comparisons with NaN are false, so the range check has to refuse when a comparison
        // fails, not only when one succeeds.
        EXPECT_EQ(mw_tile_arrival_pace(&j, &target, c.now, c.B, c.T), 0);
        EXPECT_EQ(target, 0);
        EXPECT_EQ(j.last_target, 0);
        EXPECT_EQ(j.last_present_at, 0);
    }
}

TEST(PlanHeldAt, NeverTheRefreshRightAfterARealFlipLessThanHalfAPeriodBefore) {
    const double B = 30.0;
    double at = 0, target = 0;
    // Real flip 1 ms before refresh 1; ready right after it: refresh 1 is too close.
    const double a = B + T60 - 0.001;
    ASSERT_TRUE(mw_tile_held_at_times(&at, &target, a, a + 0.0001, B, T60, 0.0005));
    EXPECT_GE(target - a, T60 / 2);
    EXPECT_NEAR(target, B + 2 * T60, 1e-9);
    EXPECT_NEAR(at, target - T60 / 2, 1e-9);
    // Ready in the second half of the refresh before the first one: the one after it.
    const double a2 = B + 0.0001;
    // 12 ms is past the middle of the refresh at 8.33 ms, where a present for refresh 1 would be
    // due, so refresh 2 is taken with present-at at B + 25 ms.
    ASSERT_TRUE(mw_tile_held_at_times(&at, &target, a2, B + 0.012, B, T60, 0.002));
    EXPECT_NEAR(target, B + 2 * T60, 1e-9);
    EXPECT_NEAR(at, B + T60 + T60 / 2, 1e-9);
}

TEST(PlanHeldAt, RefusesOutsideItsWindow) {
    // Starting at 1 shows that a refusal clears both outputs.
    double at = 1, target = 1;
    const double B = 30.0;
    EXPECT_FALSE(mw_tile_held_at_times(&at, &target, B, B + T60 + 0.001, B, T60, 0.002))
        << "a period after the flip";
    EXPECT_FALSE(mw_tile_held_at_times(&at, &target, B + 0.01, B, B, T60, 0.002)) << "b < a";
    EXPECT_FALSE(mw_tile_held_at_times(&at, &target, 0, B, B, T60, 0.002));
    EXPECT_FALSE(mw_tile_held_at_times(&at, &target, B, B + 0.001, B, 0.0005, 0.002));
    EXPECT_EQ(at, 0);
    EXPECT_EQ(target, 0);
}

TEST(PlanLaterVblank, KeepsTheLaterTargetOfTheReadyPath) {
    const double B = 40.0;
    double target = 0, at = 0;
    EXPECT_TRUE(mw_plan_later_vblank(&target, &at, B + 3 * T60, B + 0.001, 0, B, T60));
    EXPECT_NEAR(target, B + 3 * T60, 1e-12);
    EXPECT_NEAR(at, B + 2.5 * T60, 1e-12);
    target = 0;
    at = 0;
    // Refresh 1 is already the earliest after B + 1 ms, so nothing is held. False still fills in
    // the target and leaves only present-at at zero.
    EXPECT_FALSE(mw_plan_later_vblank(&target, &at, B + T60, B + 0.001, 0, B, T60));
    EXPECT_NEAR(target, B + T60, 1e-12) << "the planner's own refresh";
    EXPECT_EQ(at, 0);
}

} // namespace
