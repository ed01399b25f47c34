/*
 * Checks how a screen size becomes the update and sample grids, and how red and blue reductions
 * become the bytes of a tint image. Both grid functions get the same sizes; the byte tests then
 * pin the channel order, the rounding, missing cells and the sizes that yield no image.
 */
#include "main/correction/overlay_grid.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvex {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(OverlayGrid, HalfPointsForUpdatesAndAnEighthForFades) {
    struct Case {
        mw::ui::Size screen;
        GridSize update, sample;
    };
    // Fractions are dropped: 15.9 points give 7 update rows and 1 sample row. A sample grid keeps
    // at least one cell each way, while an update grid may have none.
    const Case cases[] = {
        {{2560, 1440}, {1280, 720}, {320, 180}},
        {{6, 900}, {3, 450}, {1, 112}}, // 6 points wide: one sample column
        {{1441, 15.9}, {720, 7}, {180, 1}},
        {{1, 0}, {0, 0}, {1, 1}},
        {{kNaN, -4}, {0, 0}, {1, 1}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(overlayUpdateGrid(c.screen), c.update) << c.screen.width;
        EXPECT_EQ(overlaySampleGrid(c.screen), c.sample) << c.screen.width;
    }
}

TEST(OverlayTint, BytesOfOneCell) {
    struct Case {
        const char *name;
        double red, blue;
        std::vector<std::uint8_t> want;
    };
    // With e the larger reduction, the bytes are e − red, e, e − blue, e: 0.1 and 0.3 give 51, 77,
    // 0, 77.
    const Case cases[] = {
        {"red only", 0.2, 0, {0, 51, 51, 51}},
        {"blue stronger", 0.1, 0.3, {51, 77, 0, 77}},
        {"halves away from zero", 0.5, 0, {0, 128, 128, 128}},
        {"nothing", 0, 0, {0, 0, 0, 0}},
        {"above 1 is 1", 1.7, 0, {0, 255, 255, 255}},
        {"negative is 0", -0.2, 0.2, {51, 51, 0, 51}},
        {"not a number is 0", kNaN, 0.2, {51, 51, 0, 51}},
        {"infinite is 0", std::numeric_limits<double>::infinity(), 0, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double red[] = {c.red}, blue[] = {c.blue};
        EXPECT_EQ(tintImageBytes(red, blue, 1, 1), c.want);
    }
}

TEST(OverlayTint, SizesAndShortArrays) {
    const double red[] = {0.2, 0.2, 0.2};
    const double blue[] = {0.0};
    // Cells past the end of either array count as 0, so the fourth one comes out clear.
    auto bytes = tintImageBytes(red, blue, 2, 2);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes,
              (std::vector<std::uint8_t>{0, 51, 51, 51, 0, 51, 51, 51, 0, 51, 51, 51, 0, 0, 0, 0}));
    EXPECT_FALSE(tintImageBytes(red, blue, 0, 2));
    // This is 2^32 cells, more than a 32-bit int can count.
    EXPECT_FALSE(tintImageBytes(red, blue, 1 << 16, 1 << 16));
}

} // namespace
} // namespace corvex
