/*
 * Checks the smoother that draws the cursor a few milliseconds in the past, between two known
 * positions. add stores timed samples, and sample interpolates at now minus the smoothing, which
 * its last argument can limit. set chooses the smoothing in force and empties the samples when
 * that changes. The last test covers reading a smoothing value from text.
 */
#include "receiver/present/cursor_smoother.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(CursorSmoother, DrawsInThePast) {
    mw_cursor_smoother s;
    mw_cursor_smoother_reset(&s, 4);
    double x = 0, y = 0;
    EXPECT_EQ(mw_cursor_smoother_sample(&s, &x, &y, 10, 16.7), 0) << "no samples";
    mw_cursor_smoother_add(&s, 0, 0, 0);
    mw_cursor_smoother_add(&s, 10, 100, 50);
    mw_cursor_smoother_add(&s, 20, 200, 100);
    ASSERT_EQ(mw_cursor_smoother_sample(&s, &x, &y, 22, 16.7), 1);
    // 22 - 4 is 18, eight tenths of the way from 10 to 20, so x is 100 + 0.8 * 100 and y is 50 +
    // 0.8 * 50.
    EXPECT_DOUBLE_EQ(x, 180) << "the position at 18 ms";
    EXPECT_DOUBLE_EQ(y, 90);

    struct Case {
        double now, limit;
        double x;
    };
    const Case cases[] = {
        {30, 16.7, 200}, // the past is after the newest: the newest
        {22, 1.0, 200},  // limited to one refresh: 21 ms is after the newest
        {22, 0, 200},    // no limit: the newest
        {3, 16.7, 0},    // before the oldest: the oldest
    };
    for (const Case &c : cases) {
        ASSERT_EQ(mw_cursor_smoother_sample(&s, &x, &y, c.now, c.limit), 1);
        EXPECT_DOUBLE_EQ(x, c.x) << c.now << " " << c.limit;
    }
    mw_cursor_smoother_reset(&s, 0);
    mw_cursor_smoother_add(&s, 0, 0, 0);
    mw_cursor_smoother_add(&s, 10, 100, 50);
    ASSERT_EQ(mw_cursor_smoother_sample(&s, &x, &y, 12, 16.7), 1);
    EXPECT_DOUBLE_EQ(x, 100) << "no smoothing: the newest";
}

TEST(CursorSmoother, AddRules) {
    mw_cursor_smoother s;
    mw_cursor_smoother_reset(&s, 8);
    // A time or position that is not finite is refused before it is stored; NaN compares false
    // with every number, so it would break the time order.
    EXPECT_EQ(mw_cursor_smoother_add(&s, NAN, 1, 1), 0);
    EXPECT_EQ(mw_cursor_smoother_add(&s, 1, INFINITY, 1), 0);
    EXPECT_EQ(s.count, 0);
    for (int i = 0; i < 12; ++i)
        mw_cursor_smoother_add(&s, i, i, i);
    // Only eight samples are held, so the first four of the twelve have gone and the newest is at
    // time 11.
    EXPECT_EQ(s.count, 8);
    mw_cursor_smoother_add(&s, 11, 50, 60);
    EXPECT_EQ(s.count, 8) << "the same time replaces the newest";
    double x = 0, y = 0;
    mw_cursor_smoother_sample(&s, &x, &y, 11, 0);
    EXPECT_EQ(x, 50);
    mw_cursor_smoother_add(&s, 5, 7, 7);
    EXPECT_EQ(s.count, 1) << "an older sample starts again";
    EXPECT_EQ(s.ms, 8) << "keeping its smoothing";
}

TEST(CursorSmoother, SmoothingInForce) {
    struct Case {
        int override_ms, pace, session, want;
    };
    // An override of 0, 4 or 8 wins, and another value leaves the choice to the session, which
    // counts only when it is 4 or 8. With pace off the result is 0 whatever the others say.
    const Case cases[] = {
        {8, 1, 4, 8},  // the override beats the session
        {5, 1, 4, 4},  // an override of 5 is ignored
        {-1, 1, 4, 4}, // no override
        {0, 1, 8, 0},  // an override of 0 switches it off
        {8, 0, 4, 0},  // pace off
        {-1, 1, 6, 0}, // the session asks for something else
    };
    for (const Case &c : cases) {
        mw_cursor_smoother s;
        // 99 is none of the wanted values, so the first set is a change in every case. The sample
        // added next shows that the change empties the smoother.
        mw_cursor_smoother_reset(&s, 99);
        mw_cursor_smoother_add(&s, 1, 1, 1);
        EXPECT_EQ(mw_cursor_smoother_set(&s, c.override_ms, c.pace, c.session), 1);
        EXPECT_EQ(s.ms, c.want);
        EXPECT_EQ(s.count, 0) << "a change empties it";
        EXPECT_EQ(mw_cursor_smoother_set(&s, c.override_ms, c.pace, c.session), 0) << "unchanged";
    }
    EXPECT_EQ(mw_cursor_smoothing_applies(1, 4), 1);
    EXPECT_EQ(mw_cursor_smoothing_applies(0, 4), 0);
    EXPECT_EQ(mw_cursor_smoothing_applies(1, 5), 0);
}

TEST(CursorSmoother, PaceFileText) {
    struct Case {
        const char *text;
        int value;
    };
    // Blanks, tabs and newlines around the number are skipped, but it must be the only one and be
    // 0, 4 or 8. Anything else gives -1, including empty or null text, so it cannot be mistaken
    // for a real 0.
    const Case cases[] = {{"8", 8},    {" 4\n", 4}, {"\t0 ", 0}, {"5", -1},    {"48", -1},
                          {"8 8", -1}, {"", -1},    {"  ", -1},  {nullptr, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(mw_cursor_parse_smoothing(c.text), c.value) << (c.text ? c.text : "null");
}

} // namespace
