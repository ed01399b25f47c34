/*
 * Checks the two size calculations for a picture against tables of whole-number results. The first
 * scales a picture up or down to fill an output and centres it; the second only ever shrinks it to
 * the room on the screen.
 */
#include "receiver/display/picture_fit.h"

#include <gtest/gtest.h>

namespace {

struct FitCase {
    const char *name;
    int pw, ph, ow, oh;
    mw_fit_rect want;
};

TEST(PictureFit, ThePictureKeepsItsProportionsCentredInAnyWindow) {
    // The scaled side is rounded to the nearest pixel and the offset down: 1000 × 2880 / 5120 =
    // 562.5 gives 563 rows, and (1000 - 563) / 2 = 218.5 gives 218.
    const FitCase cases[] = {
        {"same proportions fill it", 1280, 720, 640, 360, {0, 0, 640, 360}},
        {"wide picture: bars above and below", 1280, 720, 400, 279, {0, 27, 400, 225}},
        {"tall picture: bars left and right", 720, 1280, 400, 279, {121, 0, 157, 279}},
        {"5K in a square", 5120, 2880, 1000, 1000, {0, 218, 1000, 563}},
        {"smaller picture grows to fit", 64, 48, 800, 800, {0, 100, 800, 600}},
        {"a sliver keeps one row", 8192, 1, 100, 100, {0, 49, 100, 1}},
        {"no picture: the whole output", 0, 0, 400, 279, {0, 0, 400, 279}},
        {"no output: nothing", 1280, 720, 0, 0, {0, 0, 0, 0}},
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(c.name);
        mw_fit_rect r = mw_picture_fit(c.pw, c.ph, c.ow, c.oh);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.w, c.want.w);
        EXPECT_EQ(r.h, c.want.h);
    }
}

TEST(PictureFit, TheWindowTakesThePicturesSizeWithinTheRoomOnTheScreen) {
    // Here ow and oh are the room. The tighter side sets the scale: 1053 rows allow 1053 × 5120 /
    // 2880 = 1872 columns.
    const FitCase cases[] = {
        {"fits: its own size", 1280, 720, 1920, 1080, {0, 0, 1280, 720}},
        {"exactly the room", 1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
        {"5K on a 1080p screen", 5120, 2880, 1920, 1053, {0, 0, 1872, 1053}},
        {"too wide", 2560, 720, 1280, 720, {0, 0, 1280, 360}},
        {"too tall", 720, 1600, 1280, 800, {0, 0, 360, 800}},
        {"no room known: its own size", 640, 480, 0, 0, {0, 0, 640, 480}},
        {"no picture: no size", 0, 480, 1920, 1080, {0, 0, 0, 0}},
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the size is compared; the zeros for x and y in the table are fillers.
        mw_fit_rect r = mw_picture_window_size(c.pw, c.ph, c.ow, c.oh);
        EXPECT_EQ(r.w, c.want.w);
        EXPECT_EQ(r.h, c.want.h);
    }
}

} // namespace
