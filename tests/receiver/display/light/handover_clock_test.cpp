/*
 * Checks the hand-over clock as plain arithmetic: a clock is filled in, then read at a given time,
 * with no timer running. Times go in as milliseconds; the elapsed time comes out in seconds and
 * the fade as a level from 0 to 1. The init call comes first because it sets the start, and a
 * picture's arrival is then written straight into the fields.
 */
#include "receiver/display/light/handover_clock.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A clock fresh from init counts as having no picture, so the flag is set along with the time.
mw_handover_clock clock_with_picture(double start, double picture) {
    mw_handover_clock c;
    mw_handover_clock_init(&c, start);
    c.picture_at = picture;
    c.has_picture = 1;
    return c;
}

TEST(HandoverClock, RiseHoldsAtSixTenthsUntilThePictureThenContinues) {
    struct Case {
        const char *what;
        double picture; // < 0: none
        double t, seconds;
    } cases[] = {
        {"before the start", -1, 500, 0},
        {"rising", -1, 1300, 0.3},
        {"held without a picture", -1, 3500, 0.6},
        {"held before a late picture", 3000, 2500, 0.6},
        {"late picture: continues from 0.6", 3000, 3500, 1.1},
        {"early picture: no hold", 1300, 1500, 0.5},
        {"picture exactly at the hold", 1600, 1600, 0.6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mw_handover_clock clock;
        mw_handover_clock_init(&clock, 1000);
        if (c.picture >= 0) clock = clock_with_picture(1000, c.picture);
        // For the late picture the hold falls at 1600 ms and ends at 3000, so 3500 reads 0.6 + 0.5
        // = 1.1 s.
        EXPECT_NEAR(mw_handover_clock_elapsed(&clock, c.t), c.seconds, 1e-12);
    }
    // From a start at 0 with the picture at 2000 ms: 1.1 s at 2500 ms, 0.6 s without it.
    mw_handover_clock late = clock_with_picture(0, 2000);
    EXPECT_NEAR(mw_handover_clock_elapsed(&late, 2500), 1.1, 1e-12);
    mw_handover_clock none;
    mw_handover_clock_init(&none, 0);
    EXPECT_NEAR(mw_handover_clock_elapsed(&none, 2500), 0.6, 1e-12);
}

TEST(HandoverClock, FadeRunsFromFourPointSixSecondsAndThePictureFadesItBack) {
    struct Case {
        const char *what;
        double picture; // < 0: none
        double t, fade;
    } cases[] = {
        {"before the fade", -1, 4000, 0},
        {"half way", -1, 4800, 0.5},
        {"done", -1, 9000, 1},
        {"picture before the fade ends it", 3000, 9000, 0},
        {"picture at full fade, at once", 6000, 6000, 1},
        {"picture at full fade, half way back", 6000, 6100, 0.5},
        {"picture at full fade, gone", 6000, 6200, 0},
        {"picture mid fade: the fade stops there", 4800, 4900, 0.25},
        {"picture still to come", 6000, 5500, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mw_handover_clock clock;
        mw_handover_clock_init(&clock, 0);
        if (c.picture >= 0) clock = clock_with_picture(0, c.picture);
        // The fade rises from 4600 to 5000 ms and goes back in 200 ms from the level it had
        // reached: a picture at 4800 finds 0.5, and 100 ms later half of that is left, 0.25.
        EXPECT_NEAR(mw_handover_clock_fade(&clock, c.t), c.fade, 1e-9);
    }
}

TEST(HandoverClock, TimesThatAreNotNumbersCountAsZero) {
    mw_handover_clock clock;
    mw_handover_clock_init(&clock, kNaN);
    EXPECT_EQ(clock.start, 0);
    EXPECT_NEAR(mw_handover_clock_elapsed(&clock, 400), 0.4, 1e-12);
    mw_handover_clock_init(&clock, 1000);
    // The time is read as 0, which lies before the start at 1000.
    EXPECT_EQ(mw_handover_clock_elapsed(&clock, kNaN), 0);
    EXPECT_EQ(mw_handover_clock_fade(&clock, kNaN), 0);
}

} // namespace
