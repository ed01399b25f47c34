/*
 * Pins the arithmetic behind the pacing figures: present intervals and their median, display steps
 * and latency, smoothed arrivals, and the large-batch threshold. Literal times are passed in, so
 * no clock or display is involved. Calls on one struct build on its running totals, so their order
 * matters.
 */
#include "receiver/present/tile_jitter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(PresentIntervals, The129thIntervalOverwritesEntryOne) {
    mw_present_intervals w;
    for (int i = 0; i < 128; ++i)
        mw_present_interval_add(&w, 10, 16.7);
    // The 129th value lands in slot 129 % 128 = 1, not 0, and stored stays at 128.
    mw_present_interval_add(&w, 5, 16.7);
    EXPECT_EQ(w.stored, 128u);
    EXPECT_EQ(w.samples[1], 5.0f);
    EXPECT_EQ(w.samples[0], 10.0f);
}

TEST(PresentIntervals, MissesMedianAndTake) {
    mw_present_intervals w;
    mw_present_interval_add(&w, 13.0, 10.0); // exactly 1.3x: a sample
    // Past 1.3x an interval adds to count and misses but is not stored; the negative, zero-period
    // and NaN calls after it change nothing.
    mw_present_interval_add(&w, 13.01, 10.0);
    mw_present_interval_add(&w, -1, 10.0);
    mw_present_interval_add(&w, 5, 0);
    mw_present_interval_add(&w, NAN, 10.0);
    EXPECT_EQ(w.count, 2u);
    EXPECT_EQ(w.misses, 1u);
    EXPECT_EQ(w.stored, 1u);
    mw_present_intervals v;
    for (float x : {4.0f, 2.0f, 1.0f, 3.0f})
        mw_present_interval_add(&v, x, 10);
    uint32_t count = 0, misses = 9;
    double median = 0;
    EXPECT_TRUE(mw_present_interval_take(&v, &count, &misses, &median));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(misses, 0u);
    // An even number takes the upper middle: 1, 2, 3, 4 gives 3, not 2.5. Taking also empties the
    // window, so the next take fails.
    EXPECT_EQ(median, 3.0);
    EXPECT_FALSE(mw_present_interval_take(&v, &count, &misses, &median));
    EXPECT_EQ(median, 0);
}

TEST(PresentStats, StepsSkipsAndLatency) {
    mw_present_stats s;
    mw_present_stats_init(&s);
    const double T = 1.0 / 60;
    EXPECT_EQ(mw_present_stats_add_presented(&s, 1.0, 1.0 + 3 * T, T, 0.010), 3);
    EXPECT_EQ(s.stepped, 1u);
    EXPECT_EQ(s.steps, 3u);
    EXPECT_EQ(s.skipped, 1u);
    EXPECT_EQ(mw_present_stats_add_presented(&s, 1.0, 1.0 + T, T, 0.0), 1);
    EXPECT_EQ(s.skipped, 1u);
    EXPECT_EQ(mw_present_stats_add_presented(&s, 0, 1.0, T, -1), 0);
    EXPECT_EQ(mw_present_stats_add_presented(&s, 1.0, 1.0, T, NAN), 0);
    mw_present_stats_add_superseded(&s);
    EXPECT_EQ(s.steps, 5u);
    EXPECT_EQ(s.frames, 5u);
    EXPECT_EQ(s.presented, 4u);
    EXPECT_EQ(s.superseded, 1u);
    EXPECT_EQ(s.superseded_period, 1u);
    // Neither the -1 nor the NaN latency reached the sum, which one NaN would spoil for good.
    EXPECT_DOUBLE_EQ(s.latency_sum, 0.010);
    EXPECT_DOUBLE_EQ(s.latency_max, 0.010);
}

TEST(ArrivalJitter, AveragesRestartsAndIgnoresRepeats) {
    mw_arrival_jitter j;
    mw_arrival_jitter_note(&j, 10.0, 1);
    EXPECT_EQ(j.samples, 1);
    EXPECT_EQ(j.restarts, 1);
    mw_arrival_jitter_note(&j, 10.02, 2);
    // A new interval weighs a tenth against the 1/60 s start: 0.015 + 0.002 = 0.017.
    EXPECT_NEAR(j.interval, 0.9 / 60 + 0.1 * 0.02, 1e-12);
    const mw_arrival_jitter before = j;
    mw_arrival_jitter_note(&j, 10.04, 2); // same sequence
    EXPECT_EQ(j.samples, before.samples);
    EXPECT_EQ(j.last_arrival, before.last_arrival);
    mw_arrival_jitter_note(&j, 10.0, 3); // earlier than the last: restart
    EXPECT_EQ(j.restarts, 2);
    EXPECT_EQ(j.samples, 1);
    EXPECT_DOUBLE_EQ(j.interval, 1.0 / 60);
    mw_arrival_jitter_note(&j, 10.0005, 4); // a tiny interval counts as 1 ms
    EXPECT_NEAR(j.interval, 0.9 / 60 + 0.1 * 0.001, 1e-12);
    mw_arrival_jitter_note(&j, 10.6, 5); // a pause over 0.5 s
    EXPECT_EQ(j.restarts, 3);
    j.last_target = 5;
    mw_arrival_jitter_reset(&j);
    // A reset counts as a restart but leaves no samples, while a restart by arrival keeps that
    // arrival as its first.
    EXPECT_EQ(j.restarts, 4);
    EXPECT_EQ(j.samples, 0);
    EXPECT_EQ(j.last_target, 0);
    mw_arrival_jitter_note(&j, NAN, 6);
    mw_arrival_jitter_note(&j, -1, 6);
    EXPECT_EQ(j.samples, 0);
}

TEST(BatchIsLarge, AFifthOfTheGrid) {
    EXPECT_TRUE(mw_tile_batch_is_large(20, 100));
    EXPECT_FALSE(mw_tile_batch_is_large(19, 100));
    EXPECT_FALSE(mw_tile_batch_is_large(5, 0));
    // Five times the batch in 32 bits would wrap to 0xfffffffb, below the grid, and make this
    // false.
    EXPECT_TRUE(mw_tile_batch_is_large(0xffffffffu, 0xffffffffu));
    EXPECT_TRUE(mw_tile_batch_is_large_op(nullptr, 20, 100));
}

} // namespace
