/*
 * Checks the predictor that, during a drag, puts the cursor where the pointer was when the
 * presented frame was captured. Reports enter through add with a time in microseconds; at_present
 * takes the frame's time in nanoseconds and picks the target, and tick then gives the position to
 * draw. After a release the cursor slides to the reported position over six ticks. The predictor
 * must be on, with a valid clock, before it takes reports, and it is ready only once a present has
 * been asked.
 */
#include "receiver/present/cursor_predictor.h"

#include <gtest/gtest.h>

namespace {

// A predictor on, with a clock offset of 0 ms.
mw_cursor_predictor ready_predictor() {
    mw_cursor_predictor p;
    mw_cursor_predictor_enable(&p, true);
    mw_cursor_predictor_rebase(&p, true, 0);
    return p;
}

TEST(CursorPredictor, PositionAtATime) {
    mw_cursor_predictor p = ready_predictor();
    mw_cursor_predictor_add(&p, 3, 1000, 1, 0, 0);
    mw_cursor_predictor_add(&p, 3, 11000, 1, 100, 10);
    mw_cursor_predictor_add(&p, 3, 71000, 1, 700, 70); // 60 ms after the one before
    struct Case {
        int64_t t;
        double x;
    };
    // Close samples are interpolated: 6000 is halfway from 1000 to 11000, so x is 50. Across the
    // 60 ms gap the earlier position holds until the next sample's own time, hence 100 at 70999
    // and 700 at 71000.
    const Case cases[] = {
        {0, 0},                     // before the first
        {1000, 0},                  // on it
        {6000, 50},                 // between two close samples
        {11000, 100},               // on the second
        {40000, 100},               // 60 ms apart: the earlier one
        {70999, 100}, {71000, 700}, // on the newest
        {90000, 700},               // after all
    };
    for (const Case &c : cases) {
        // Starts at -1, which no case expects, so an output left unwritten fails.
        double x = -1, y = -1;
        ASSERT_TRUE(mw_cursor_predictor_position_at(&p, c.t, &x, &y));
        EXPECT_DOUBLE_EQ(x, c.x) << c.t;
    }
}

TEST(CursorPredictor, ClockOffsetShiftsOrClears) {
    mw_cursor_predictor p = ready_predictor();
    mw_cursor_predictor_add(&p, 3, 1000, 1, 5, 5);
    mw_cursor_predictor_rebase(&p, true, 40);
    ASSERT_EQ(p.count, 1);
    // A sample is stored at its event time plus the clock offset, so a new offset moves the kept
    // ones by the difference, here 40 ms or 40000 microseconds.
    EXPECT_EQ(p.samples[p.first].t, 1000 + 40000) << "40 ms shifts the samples";
    mw_cursor_predictor_rebase(&p, true, 100);
    EXPECT_EQ(p.count, 0) << "60 ms clears them";
    EXPECT_TRUE(p.enabled);
    mw_cursor_predictor_add(&p, 3, 1000, 1, 5, 5);
    mw_cursor_predictor_rebase(&p, false, 100);
    EXPECT_EQ(p.count, 0) << "an invalid clock clears them";
    EXPECT_EQ(mw_cursor_predictor_add(&p, 3, 2000, 1, 5, 5), 0) << "nor takes reports";
}

TEST(CursorPredictor, RefusedReportsLeaveTheCursorToTheReports) {
    struct Case {
        const char *what;
        bool enabled;
        int kind;
        uint64_t event;
    };
    const Case cases[] = {
        {"off", false, 3, 5000},
        {"a report without event time", true, 2, 5000},
        {"event time 0", true, 3, 0},
    };
    for (const Case &c : cases) {
        mw_cursor_predictor p = ready_predictor();
        mw_cursor_predictor_add(&p, 3, 1000, 1, 0, 0);
        double x, y;
        // Brings the predictor into the ready state first, so that the checks below show the
        // refused report clearing it, and not just a predictor that was never ready.
        mw_cursor_predictor_at_present(&p, 1000000, &x, &y, 1.0);
        ASSERT_EQ(mw_cursor_predictor_ready(&p), 1);
        if (!c.enabled) mw_cursor_predictor_enable(&p, false);
        EXPECT_EQ(mw_cursor_predictor_add(&p, c.kind, c.event, 1, 9, 9), 0) << c.what;
        EXPECT_EQ(p.count, 0) << c.what;
        EXPECT_EQ(mw_cursor_predictor_ready(&p), 0) << c.what;
    }
}

TEST(CursorPredictor, DragFollowsThePresentedFrameThenSlidesHome) {
    mw_cursor_predictor p = ready_predictor();
    // A drag to the right, 10 px a millisecond, reported every 8 ms.
    for (int i = 0; i <= 10; ++i)
        mw_cursor_predictor_add(&p, 3, 1000 + i * 8000ull, 1, i * 80.0, 0);
    EXPECT_EQ(mw_cursor_predictor_ready(&p), 0) << "no present asked yet";
    double x = -1, y = -1;
    // A frame captured at 41 ms is presented: the cursor goes where the pointer was then.
    ASSERT_EQ(mw_cursor_predictor_at_present(&p, 41000000ull, &x, &y, 2.0), 1);
    // 41 ms is the time of sample 5, 1 + 5 * 8, whose x is 5 * 80 = 400.
    EXPECT_DOUBLE_EQ(x, 400);
    EXPECT_EQ(mw_cursor_predictor_ready(&p), 1);
    EXPECT_EQ(mw_cursor_predictor_at_present(&p, 49000000ull, &x, &y, 2.0), 0)
        << "the same presented time is not asked twice";
    ASSERT_EQ(mw_cursor_predictor_tick(&p, &x, &y), 1);
    // Still the target for 41 ms: the repeated present did not move it on to 49 ms.
    EXPECT_DOUBLE_EQ(x, 400);

    // The release at 800: the cursor was at 400, so it slides 400 px over six ticks.
    mw_cursor_predictor_add(&p, 3, 90000, 0, 800, 0);
    EXPECT_EQ(p.release_countdown, 6);
    EXPECT_EQ(mw_cursor_predictor_ready(&p), 1);
    EXPECT_EQ(mw_cursor_predictor_at_present(&p, 90000000ull, &x, &y, 3.0), 0)
        << "while sliding home a present only counts";
    // Each tick takes a sixth off the 400 px gap: the first gives 466.67, and the sixth lands
    // exactly on 800.
    const double want[] = {800 - 400 * 5 / 6.0, 800 - 400 * 4 / 6.0, 800 - 400 * 3 / 6.0,
                           800 - 400 * 2 / 6.0, 800 - 400 * 1 / 6.0, 800};
    for (double w : want) {
        ASSERT_EQ(mw_cursor_predictor_tick(&p, &x, &y), 1);
        EXPECT_NEAR(x, w, 1e-9);
    }
    EXPECT_EQ(mw_cursor_predictor_tick(&p, &x, &y), 0) << "home: the reports lead again";
    EXPECT_EQ(mw_cursor_predictor_ready(&p), 0);

    mw_cursor_predictor_stats stats;
    mw_cursor_predictor_take_stats(&p, &stats);
    // Three presents were asked, but the repeated one counts on neither side; the one during the
    // slide counts as without a target.
    EXPECT_EQ(stats.with_target, 1u);
    EXPECT_EQ(stats.without_target, 1u);
    EXPECT_EQ(stats.releases, 1u);
    // The distance between the drawn cursor at 400 and the release at 800.
    EXPECT_DOUBLE_EQ(stats.error_max_px, 400);
    EXPECT_DOUBLE_EQ(stats.lead_max_ms, 40); // newest sample at 81 ms, target 41 ms
    mw_cursor_predictor_take_stats(&p, &stats);
    EXPECT_EQ(stats.releases, 0u) << "taken means cleared";
}

TEST(CursorPredictor, AJumpAfterTheReleaseEndsTheSlide) {
    mw_cursor_predictor p = ready_predictor();
    mw_cursor_predictor_add(&p, 3, 1000, 1, 0, 0);
    double x, y;
    mw_cursor_predictor_at_present(&p, 1000000, &x, &y, 1.0);
    mw_cursor_predictor_add(&p, 3, 2000, 0, 10, 0);
    EXPECT_EQ(p.release_countdown, 6);
    mw_cursor_predictor_add(&p, 3, 3000, 0, 300, 0);
    // The step from 10 to 300 is 290 px, so the rest of the slide is dropped at once.
    EXPECT_EQ(p.release_countdown, 0) << "more than 200 px away";
    EXPECT_DOUBLE_EQ(p.out_x, 300) << "the output follows the reports again";
}

TEST(CursorPredictor, HoldsAtMost128Samples) {
    mw_cursor_predictor p = ready_predictor();
    for (int i = 1; i <= 200; ++i)
        mw_cursor_predictor_add(&p, 3, i * 1000ull, 1, i, 0);
    EXPECT_EQ(p.count, MW_CURSOR_PREDICTOR_SAMPLES);
    double x, y;
    mw_cursor_predictor_position_at(&p, 0, &x, &y);
    // Time 0 lies before all samples, so the oldest is returned. Of 200 added, the first 72 made
    // room for later ones, which leaves 73 as the oldest.
    EXPECT_EQ(x, 73) << "the oldest kept";
    mw_cursor_predictor_add(&p, 3, 150000, 1, 999, 0);
    EXPECT_EQ(p.count, MW_CURSOR_PREDICTOR_SAMPLES);
    mw_cursor_predictor_position_at(&p, 1000000, &x, &y);
    // The report at 150 ms is older than the newest at 200 ms, so it overwrites that one instead
    // of being added. A time after all samples then reads it back.
    EXPECT_EQ(x, 999) << "an older report replaces the newest's place";
}

} // namespace
