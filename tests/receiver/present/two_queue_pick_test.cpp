// The two-queue thread's picks, refresh by refresh: playout priming, its over-depth drops (30
// refreshes, or early with auto), its repeats and un-priming, timed playout, and de-jitter's
// newest frame due by capture + D.
#include "receiver/present/two_queue_pick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double T = 1.0 / 60;

std::vector<mw_snapshot_candidate> queue(std::initializer_list<uint64_t> tickets,
                                         uint32_t entries = 500) {
    std::vector<mw_snapshot_candidate> c;
    for (uint64_t t : tickets)
        c.push_back({int32_t(t % 5), t, uint32_t(t), 1.0 + double(t) * T, entries});
    return c;
}

mw_two_queue_pick playout(mw_playout_state &st, const std::vector<mw_snapshot_candidate> &c,
                          int depth, double now, bool automatic = false) {
    return mw_playout_pick(&st, c.data(), c.size(), depth, automatic, false, NAN, now + 0.01, T,
                           now);
}

TEST(PlayoutPick, DepthTwoPrimesOnASecondFrameOrAfterTwoPeriodsLessOneMs) {
    // A second frame primes at once: the oldest is shown.
    mw_playout_state st;
    EXPECT_EQ(playout(st, queue({1}), 2, 10.0).index, -1);
    EXPECT_FALSE(st.primed);
    EXPECT_EQ(playout(st, queue({1, 2}), 2, 10.0 + T).index, 0);
    EXPECT_TRUE(st.primed);

    // One frame alone waits 2T - 1 ms from when it was first seen.
    mw_playout_state alone;
    EXPECT_EQ(playout(alone, queue({1}), 2, 20.0).index, -1);
    EXPECT_EQ(playout(alone, queue({1}), 2, 20.0 + 2 * T - 0.0011).index, -1);
    EXPECT_EQ(playout(alone, queue({1}), 2, 20.0 + 2 * T - 0.0009).index, 0);

    // Depths outside 1..3 count as 1: a lone frame shows at once.
    for (int depth : {0, 4, -1}) {
        mw_playout_state one;
        EXPECT_EQ(playout(one, queue({7}), depth, 30.0).index, 0) << depth;
    }
}

TEST(PlayoutPick, OverDepthDropsTheOldestAfterThirtyRefreshesOrEarlyWithAuto) {
    struct Row {
        const char *name;
        bool automatic;
        uint32_t entries;
        int drop_at; // the over-depth refresh that drops (1-based)
    } rows[] = {
        {"without auto", false, 10, 30},
        {"auto, a small frame", true, 72, 1},
        {"auto, a large frame", true, 73, 6},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        mw_playout_state st;
        st.primed = true;
        const auto c = queue({4, 5}, row.entries); // one more than the depth, every refresh
        for (int n = 1; n <= row.drop_at; ++n) {
            const mw_two_queue_pick r = playout(st, c, 1, 40.0 + n * T, row.automatic);
            if (n < row.drop_at) {
                EXPECT_EQ(r.index, 0) << "refresh " << n << ": the oldest";
                EXPECT_EQ(r.drops, 0u);
                EXPECT_EQ(st.over_depth, uint32_t(n));
            } else {
                EXPECT_EQ(r.index, 1) << "the second oldest instead";
                EXPECT_EQ(r.drops, 1u);
                EXPECT_EQ(r.skipped, 1u);
                EXPECT_EQ(st.over_depth, 0u);
            }
        }
    }
    // Back within the depth, the count starts over.
    mw_playout_state st;
    st.primed = true;
    playout(st, queue({1, 2}), 1, 50.0);
    EXPECT_EQ(st.over_depth, 1u);
    playout(st, queue({2}), 1, 50.0 + T);
    EXPECT_EQ(st.over_depth, 0u);
}

TEST(PlayoutPick, EmptyRefreshesRepeatFiveTimesAndTheSixthUnprimes) {
    mw_playout_state st;
    st.primed = true;
    st.since = 3.0;
    uint32_t repeats = 0;
    for (int n = 1; n <= 6; ++n) {
        const mw_two_queue_pick r = playout(st, {}, 2, 60.0 + n * T);
        EXPECT_EQ(r.index, -1);
        repeats += r.repeats;
        EXPECT_EQ(st.since, 0.0);
        EXPECT_EQ(st.primed, n < 6) << "refresh " << n;
    }
    EXPECT_EQ(repeats, 5u);
    // Unprimed, empty refreshes count nothing.
    EXPECT_EQ(playout(st, {}, 2, 61.0).repeats, 0u);
}

TEST(PlayoutPick, TimedShowsTheOldestOnlyOnceItIsDue) {
    mw_playout_state st;
    st.primed = true;
    st.over_depth = 4;
    const auto c = queue({1, 2}); // the oldest captured at 1 + T
    const double d = 0.020;
    const double due = 1.0 + T + d;
    mw_two_queue_pick r =
        mw_playout_pick(&st, c.data(), c.size(), 1, false, true, d, due - 0.0001, T, 2.0);
    EXPECT_EQ(r.index, -1);
    EXPECT_EQ(st.over_depth, 0u) << "waiting for the due time is not over depth";
    r = mw_playout_pick(&st, c.data(), c.size(), 1, false, true, d, due, T, 2.0);
    EXPECT_EQ(r.index, 0);
    // D unknown: every frame is due.
    r = mw_playout_pick(&st, c.data(), c.size(), 1, false, true, NAN, 0.5, T, 2.0);
    EXPECT_EQ(r.index, 0);
}

TEST(DejitterPick, NewestDueFrameWinsAndTheOthersAreSkipped) {
    // Captures at 1 + t*T; D = p99 + 0.5 ms stands in as 20.5 ms.
    const auto c = queue({3, 1, 2});
    const double d = 0.0205;
    struct Row {
        double wake;
        double delay;
        int ticket; // 0: nothing
        uint32_t skipped;
    } rows[] = {
        {1.0 + 1 * T + d - 0.0001, d, 0, 0}, // nothing due yet
        {1.0 + 1 * T + d, d, 1, 0},          // capture + D exactly at the wake
        {1.0 + 2 * T + d, d, 2, 1},
        {1.0 + 3 * T + d, d, 3, 2},
        {0.0, NAN, 3, 2}, // D unknown: every candidate, the newest shown
    };
    for (const Row &row : rows) {
        const mw_two_queue_pick r = mw_dejitter_pick(c.data(), c.size(), row.delay, row.wake);
        if (row.ticket == 0) {
            EXPECT_EQ(r.index, -1) << row.wake;
        } else {
            ASSERT_GE(r.index, 0) << row.wake;
            EXPECT_EQ(c[r.index].ticket, uint64_t(row.ticket)) << row.wake;
        }
        EXPECT_EQ(r.skipped, row.skipped) << row.wake;
    }
    EXPECT_EQ(mw_dejitter_pick(nullptr, 0, NAN, 1.0).index, -1);
}

} // namespace
