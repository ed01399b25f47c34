// The three pointer shapers: the gain's carries, the smoother's hold at rest and release at
// speed, and the virtual pointer's edge switches.
#include "receiver/input/pointer_shaping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(PointerGain, CarriesFractionsAndClearsThemOnAReversal) {
    mw_input_gain g;
    mw_input_gain_set(&g, 1.5);
    double x, y;
    const double expect[] = {1, 2, 1};
    for (double e : expect) {
        mw_input_gain_apply(&g, 1, 0, &x, &y);
        EXPECT_EQ(x, e);
    }
    EXPECT_DOUBLE_EQ(g.carry_x, 0.5);
    EXPECT_TRUE(mw_input_gain_apply(&g, -1, 0, &x, &y));
    EXPECT_EQ(x, -1); // the 0.5 carried the other way is gone first
    // Gain 1 passes fractions through; a non-finite delta writes nothing.
    mw_input_gain_set(&g, 1);
    EXPECT_TRUE(mw_input_gain_apply(&g, 0.25, -0.5, &x, &y));
    EXPECT_EQ(x, 0.25);
    EXPECT_EQ(y, -0.5);
    x = 7;
    EXPECT_FALSE(mw_input_gain_apply(&g, std::nan(""), 1, &x, &y));
    EXPECT_EQ(x, 7);
}

TEST(PointerGain, SourcesAreClampedOrFallBack) {
    struct Case {
        double mac;
        const char *file;
        double want;
    };
    const Case cases[] = {
        {0.05, "1.7", 0.1}, {3, nullptr, 2},   {0, "1.7", 1.7},
        {0, "abc", 1},      {0, nullptr, 1},   {-1, "0.01", 0.1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mac);
        double g = mw_input_gain_clamp(c.mac, mw_input_gain_parse(c.file));
        EXPECT_DOUBLE_EQ(g, c.want);
    }
}

TEST(PointerSmoother, HoldsJitterAtRestAndPassesFastMoves) {
    mw_pointer_smoother s;
    mw_pointer_smooth_setup(&s, true, 0, 0);
    double x, y;
    // First event, no time: 0.4 is held back.
    EXPECT_FALSE(mw_pointer_smooth_step(&s, &x, &y, 0, 0.4, 0));
    EXPECT_DOUBLE_EQ(s.carry_x, 0.4);
    // Slow small steps 100 ms apart: the carry grows until it passes the limit, then only the
    // excess goes out.
    uint64_t t = 1'000'000'000;
    double out = 0;
    int steps = 0;
    while (out == 0 && steps < 10) {
        t += 100'000'000;
        mw_pointer_smooth_step(&s, &x, &y, t, 0.3, 0);
        out = x;
        steps++;
    }
    EXPECT_GT(out, 0);
    EXPECT_LT(out, 0.3 + 1e-9);
    EXPECT_GT(s.carry_x, 0.9); // just under one unit at low speed
    // Fast: 10 points every 10 ms is 1000 a second, above the 480 release.
    for (int i = 0; i < 5; i++) {
        t += 10'000'000;
        mw_pointer_smooth_step(&s, &x, &y, t, 10, 0);
    }
    t += 10'000'000;
    mw_pointer_smooth_step(&s, &x, &y, t, 10, -3);
    EXPECT_DOUBLE_EQ(x, 10);
    EXPECT_DOUBLE_EQ(y, -3);
    // Off: the outputs are the inputs.
    mw_pointer_smooth_setup(&s, false, 0, 0);
    EXPECT_TRUE(mw_pointer_smooth_step(&s, &x, &y, 0, 0.1, 0));
    EXPECT_DOUBLE_EQ(x, 0.1);
}

TEST(EdgeSwitch, OncePerPushUntilThePointerComesBack) {
    mw_virtual_pointer v;
    struct Step {
        double x, dx;
        bool allowed;
        int want;
    };
    const Step steps[] = {
        {1919, 5, true, 1},  // into the right edge
        {1920, 5, true, 0},  // still pushing: once
        {1920, -1, true, 0}, // 1919: within 2 of the edge, not yet back
        {1919, -100, true, 0},
        {1819, 5, true, 0},  // back inside, moving right: not at the edge
        {1824, 200, true, 1}, // at the edge again
        {1920, -1920, false, 0}, // not allowed: nothing, and nothing remembered
        {0, -1, true, -1},
    };
    int i = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(mw_edge_switch_step(&v, s.allowed, s.x, 500, 0, 0, 1920, 1080, s.dx, 0), s.want);
    }
    double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(mw_edge_switch_step(&v, true, inf, 0, 0, 0, 1920, 1080, 1, 0), 0);
    EXPECT_EQ(mw_edge_switch_step(&v, true, 0, 0, 0, 0, 4, 1080, -1, 0), 0);
}

} // namespace
