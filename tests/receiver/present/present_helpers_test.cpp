/*
 * Checks the decisions behind the locally moved pointer, the relight effect and copying ahead,
 * without a display or a clock: times are plain numbers passed in by the tests. The pointer tests
 * share one starting state from ready_pointer and then play moves, Mac positions and settles
 * against it in time order. The other tests call functions whose results depend on their
 * arguments, or on a record passed to them.
 */
#include "receiver/present/present_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Switched on, with the Mac's position (100, 100) on a 2000x1000 screen taken at time 1.0. The
// tests use a 1000x500 view, so one view unit is two Mac pixels.
mw_local_pointer ready_pointer() {
    mw_local_pointer p;
    mw_local_pointer_switch(&p, true);
    EXPECT_TRUE(mw_local_pointer_take_mac(&p, 100, 100, 2000, 1000, 1.0));
    return p;
}

TEST(LocalPointer, MacPositionsRightAfterALocalMoveAreHeldBack) {
    // The limit is 0.15 s. One millisecond to each side avoids testing the exact boundary, where
    // 2.0 + 0.15 may round either way.
    for (double gap : {0.149, 0.151}) {
        mw_local_pointer p = ready_pointer();
        double x = 0, y = 0;
        EXPECT_TRUE(mw_local_pointer_apply_move(&p, true, &x, &y, 10, 0, 1000, 500, 2.0));
        EXPECT_DOUBLE_EQ(x, 60); // 120 Mac pixels at scale 2
        const bool shown = mw_local_pointer_take_mac(&p, 105, 100, 2000, 1000, 2.0 + gap);
        EXPECT_EQ(shown, gap > 0.15) << gap;
        EXPECT_EQ(p.echoes_held, gap > 0.15 ? 0u : 1u);
    }
}

TEST(LocalPointer, AMoveClampsToTheLastPixel) {
    mw_local_pointer p = ready_pointer();
    double x = 0, y = 0;
    // 100 + 5000 * 2 is far outside the screen, so x stops at 2000 - 1 and y at 1000 - 1.
    EXPECT_TRUE(mw_local_pointer_apply_move(&p, true, &x, &y, 5000, 5000, 1000, 500, 2.0));
    EXPECT_DOUBLE_EQ(p.x, 1999);
    EXPECT_DOUBLE_EQ(p.y, 999);
    EXPECT_FALSE(mw_local_pointer_apply_move(&p, true, &x, &y, NAN, 1, 1000, 500, 2.1));
    EXPECT_FALSE(mw_local_pointer_apply_move(&p, true, &x, &y, 0, 0, 1000, 500, 2.1));
    EXPECT_FALSE(mw_local_pointer_apply_move(&p, false, &x, &y, -1, 0, 1000, 500, 2.1));
    EXPECT_EQ(p.moved, 0);
}

TEST(LocalPointer, ThreeFarSettlesInARowSwitchItOff) {
    mw_local_pointer p = ready_pointer();
    double t = 2.0;
    for (int i = 0; i < 3; ++i) {
        double x, y;
        // Each round moves 20 view units, so 100 becomes 140 Mac pixels. The Mac still says 100
        // and is held back; the settle then returns to 100, which is 50 in the view and 40 pixels
        // off.
        ASSERT_TRUE(mw_local_pointer_apply_move(&p, true, &x, &y, 20, 0, 1000, 500, t));
        ASSERT_FALSE(mw_local_pointer_take_mac(&p, 100, 100, 2000, 1000, t + 0.01));
        const bool shown = mw_local_pointer_settle(&p, &x, &y, 1000, 500, t + 0.2);
        if (i < 2) {
            EXPECT_TRUE(shown);
            EXPECT_DOUBLE_EQ(x, 50);
        } else {
            EXPECT_FALSE(shown);
        }
        t += 1;
    }
    EXPECT_EQ(p.on, 0);
    EXPECT_EQ(p.disabled, 1);
    EXPECT_EQ(p.settles, 3u);
    EXPECT_EQ(p.big_settles, 3u);
    EXPECT_DOUBLE_EQ(p.largest_settle, 40);
    // Once disabled, switching on alone does nothing; it has to be switched off first.
    mw_local_pointer_switch(&p, true);
    EXPECT_EQ(p.on, 0);
    mw_local_pointer_switch(&p, false);
    mw_local_pointer_switch(&p, true);
    EXPECT_EQ(p.on, 1);
}

TEST(Relight, DurationsAndColours) {
    EXPECT_DOUBLE_EQ(mw_relight_duration(true, false), 4.9);
    EXPECT_DOUBLE_EQ(mw_relight_duration(false, false), 4.6);
    EXPECT_DOUBLE_EQ(mw_relight_duration(true, true), 0.2);
    EXPECT_DOUBLE_EQ(mw_relight_backdrop_colour(true, true)->r, 14 / 255.0);
    EXPECT_DOUBLE_EQ(mw_relight_backdrop_colour(false, true)->b, 12 / 255.0);
    // Compares pointers, so repeated calls must return the same colour object.
    EXPECT_EQ(mw_relight_backdrop_colour(true, true), mw_relight_backdrop_colour(true, true));
}

TEST(CopyAhead, AllowedMatchAndThreshold) {
    EXPECT_TRUE(mw_copy_ahead_allowed(true, 1, false, false, true, 1, false, 3));
    // Each refusal changes a single argument of the accepted call above.
    EXPECT_FALSE(mw_copy_ahead_allowed(true, 1, false, false, true, 1, false, 2));
    EXPECT_FALSE(mw_copy_ahead_allowed(true, 2, false, false, true, 1, false, 3));
    EXPECT_FALSE(mw_copy_ahead_allowed(true, 1, true, false, true, 1, false, 3));
    EXPECT_FALSE(mw_copy_ahead_allowed(true, 1, false, true, true, 1, false, 3));
    int tag = 0;
    mw_copy_ahead_record a{1, 7, &tag, 4, 5, 80};
    uint64_t id = 0;
    // A full match gives 2 and hands out the record's 7. With 6 instead of 9, or without the tag,
    // it drops to 1; a differing number or a record that is off gives 0.
    EXPECT_EQ(mw_copy_ahead_match(&a, 0, &tag, 4, 5, 80, 9, &id), 2);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(mw_copy_ahead_match(&a, 0, &tag, 4, 5, 80, 6, &id), 1);
    EXPECT_EQ(mw_copy_ahead_match(&a, 0, nullptr, 4, 5, 80, 9, &id), 1);
    EXPECT_EQ(mw_copy_ahead_match(&a, 0, &tag, 4, 6, 80, 9, &id), 0);
    a.on = 0;
    EXPECT_EQ(mw_copy_ahead_match(&a, 0, &tag, 4, 5, 80, 9, &id), 0);
    // 5 is a percentage, so the limit is 0.05, and a share equal to it is not below it.
    EXPECT_FALSE(mw_copy_ahead_below_threshold(true, 0.05, 5));
    EXPECT_TRUE(mw_copy_ahead_below_threshold(true, 0.049, 5));
    EXPECT_TRUE(mw_copy_ahead_below_threshold(true, 0.0, 5));
    EXPECT_FALSE(mw_copy_ahead_below_threshold(false, 0.0, 5));
    EXPECT_FALSE(mw_copy_ahead_below_threshold(true, NAN, 5));
    // A percentage above 100 is refused, however small the share.
    EXPECT_FALSE(mw_copy_ahead_below_threshold(true, 0.01, 101));
    EXPECT_FALSE(mw_copy_ahead_below_threshold(true, 1.5, 100));
    // -1 means not set and takes the second argument; other values ignore it, and 7 becomes 1.
    EXPECT_EQ(mw_tri_state(-1, 1), 1);
    EXPECT_EQ(mw_tri_state(-1, 0), 0);
    EXPECT_EQ(mw_tri_state(7, 0), 1);
    EXPECT_EQ(mw_tri_state(0, 1), 0);
}

} // namespace
