/*
 * Checks a ramp that moves the brightness towards a target in small steps. A request names the
 * target and perhaps a starting level, further steps follow by time, and a separate check tells
 * when the panel has drifted from a resting ramp. Time is passed in as seconds, so nothing here
 * waits. A return of 1 from a request or a step means a new level was written to out, and 0 means
 * there is nothing to set.
 */
#include "receiver/display/brightness_ramp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The least time between two steps, in seconds.
constexpr double kStep = 1.0 / 60.0;

TEST(BrightnessRamp, FollowsItsTargetAndStopsOnIt) {
    mw_brightness_ramp r;
    double out = -1;
    EXPECT_EQ(mw_brightness_ramp_to(&r, &out, 0.8, 0.2, 10.0), 0) << "nothing at once";
    EXPECT_TRUE(r.running);
    ASSERT_EQ(mw_brightness_ramp_step(&r, &out, 10.0 + kStep), 1);
    // The first step covers 0.0778 of the 0.6 between start and target, about 13 percent.
    EXPECT_NEAR(out, 0.2778, 5e-5);
    // Starts at 1 for the step above. The bound of 100 ends the loop should the ramp never land.
    // Keeping 87 percent of the distance at each step leaves about 0.00101 after 46 steps and
    // 0.00088 after 47, which is under the 0.001 that counts as arrived.
    int steps = 1;
    while (r.running && steps < 100) {
        ++steps;
        ASSERT_EQ(mw_brightness_ramp_step(&r, &out, 10.0 + steps * kStep), 1) << steps;
    }
    EXPECT_EQ(steps, 47);
    EXPECT_EQ(out, 0.8) << "the last step lands on the target exactly";
    EXPECT_EQ(mw_brightness_ramp_step(&r, &out, 20.0), 0) << "a stopped ramp gives nothing";
}

TEST(BrightnessRamp, StepsNoCloserThanASixtiethOfASecond) {
    mw_brightness_ramp r;
    double out = -1;
    mw_brightness_ramp_set(&r, 0.2, 0.0);
    EXPECT_EQ(mw_brightness_ramp_to(&r, &out, 0.8, -1, 1.0), 0);
    EXPECT_EQ(mw_brightness_ramp_to(&r, &out, 0.8, -1, 1.0 + kStep / 2), 0)
        << "the same target again within 1/60 s";
    EXPECT_EQ(mw_brightness_ramp_step(&r, &out, 1.0 + kStep * 0.9), 0);
    // A full sixtieth has passed since the ramp began, so repeating the request now takes the step
    // itself. The -1 says that no starting level is given.
    EXPECT_EQ(mw_brightness_ramp_to(&r, &out, 0.8, -1, 1.0 + kStep), 1);
}

TEST(BrightnessRamp, StartingPoints) {
    struct Case {
        const char *what;
        double current; // -1: never set
        bool running;
        // A start of -1 means none. In out and current_after a negative value, as the -2 in the
        // running row, switches that comparison off.
        double target, start;
        int produced;
        double out; // when produced
        double current_after;
    };
    const Case cases[] = {
        {"nothing known, no start: jumps", -1, false, 0.6, -1, 1, 0.6, 0.6},
        {"nothing known, target clamped", -1, false, 1.5, -1, 1, 1.0, 1.0},
        {"nothing known, start given: ramps from it", -1, false, 0.6, 0.1, 0, 0, 0.1},
        {"start above 1 counts as 1", -1, false, 0.2, 3.0, 0, 0, 1.0},
        {"idle at a level, start moves it", 0.5, false, 0.9, 0.3, 0, 0, 0.3},
        {"running: the start is ignored", 0.5, true, 0.9, 0.3, 1, -2, -2},
        {"within 0.001 of the target: nothing", 0.5, false, 0.5005, -1, 0, 0, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mw_brightness_ramp r;
        // For -1 the ramp stays as constructed, with its level unknown.
        if (c.current >= 0) mw_brightness_ramp_set(&r, c.current, 0.0);
        r.running = c.running;
        if (c.running) r.target = 0.9;
        double out = -7;
        // The running case steps one full second after its last step.
        double now = c.running ? 1.0 : 0.0;
        EXPECT_EQ(mw_brightness_ramp_to(&r, &out, c.target, c.start, now), c.produced);
        if (c.produced && c.out >= 0) {
            EXPECT_DOUBLE_EQ(out, c.out);
        }
        if (c.current_after >= 0) {
            EXPECT_DOUBLE_EQ(r.current, c.current_after);
        }
        if (c.running) {
            // Had the start of 0.3 been taken, the level could have fallen below 0.5.
            EXPECT_GT(r.current, 0.5) << "continued from where it was";
        }
    }
}

TEST(BrightnessRamp, NotANumberChangesNothing) {
    mw_brightness_ramp r;
    mw_brightness_ramp_set(&r, 0.4, 1.0);
    mw_brightness_ramp_set(&r, NAN, 2.0);
    EXPECT_EQ(r.current, 0.4);
    double out = -1;
    EXPECT_EQ(mw_brightness_ramp_to(&r, &out, NAN, -1, 3.0), 0);
    // Setting 0.4 also made it the target, and the request without a number has left that alone.
    EXPECT_EQ(r.target, 0.4);
    mw_brightness_ramp_reset(&r);
    EXPECT_EQ(r.current, -1);
    EXPECT_FALSE(r.running);
}

TEST(BrightnessRamp, DueWhenThePanelMovedWithoutARequest) {
    struct Case {
        const char *what;
        bool running;
        double level, now;
        int due;
    };
    // The ramp rests at 0.5 since t = 10.
    const Case cases[] = {
        {"moved beyond the tolerance", false, 0.6, 11.0, 1},
        {"within the tolerance", false, 0.52, 11.0, 0},
        {"too soon after the last step", false, 0.9, 10.4, 0},
        {"ramp still running", true, 0.9, 11.0, 0},
        {"panel unknown", false, -1, 11.0, 0},
    };
    for (const Case &c : cases) {
        mw_brightness_ramp r;
        mw_brightness_ramp_set(&r, 0.5, 10.0);
        r.running = c.running;
        EXPECT_EQ(mw_brightness_ramp_due(&r, c.level, c.now, 0.03, 0.5), c.due) << c.what;
    }
    mw_brightness_ramp unknown;
    EXPECT_EQ(mw_brightness_ramp_due(&unknown, 0.5, 100.0, 0.03, 0.5), 0) << "ramp unknown";
}

} // namespace
