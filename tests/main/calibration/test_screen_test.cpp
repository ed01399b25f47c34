/*
 * Follows the calibration target from a grey level to a byte, then to a picture of black dots on a
 * grey field, and last to a 32-bit image. The grey picture is row-major with one byte per pixel,
 * and marker centres are fractions of its width and height. The marker layout is also checked by
 * itself, for lack of symmetry.
 */
#include "main/calibration/test_screen.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace corvex::CalibrationTarget;

TEST(TestScreen, GreyByteFollowsTheLevel) {
    struct Case {
        double level;
        int grey;
    };
    // Levels outside 0 to 1 are held at the ends. 0.5 × 255 = 127.5 comes out as 128, not 127.
    for (Case c : {Case{0.0, 0}, Case{-1.0, 0}, Case{1.0, 255}, Case{1.7, 255},
                   Case{greyLevel, 184}, Case{0.5, 128}}) {
        EXPECT_EQ(greyByte(c.level), c.grey) << c.level;
    }
}

TEST(TestScreen, DarkLevelsGiveABlackPictureAndBrightOnesMatchWhite) {
    auto black = renderTestScreenPixels(320, 180, 0);
    EXPECT_TRUE(std::all_of(black.begin(), black.end(), [](auto v) { return v == 0; }));
    EXPECT_EQ(renderTestScreenPixels(320, 180, 3.0), renderTestScreenPixels(320, 180, 1.0));
}

TEST(TestScreen, DotsAreBlackInsideGreyOutsideAndAntiAliasedAtTheRim) {
    const std::int64_t w = 960;
    const std::int64_t h = 540;
    auto px = renderTestScreenPixels(w, h, greyLevel);
    ASSERT_EQ(px.size(), static_cast<std::size_t>(w * h));
    const double r = 0.016 * h; // 8.64 pixels
    for (const MarkerPosition &m : markers) {
        // Truncation moves the sample by no more than about a pixel, far less than the 8.64 pixel
        // radius, so it still falls well inside the dot.
        const auto cx = static_cast<std::int64_t>(m.x * w);
        const auto cy = static_cast<std::int64_t>(m.y * h);
        EXPECT_EQ(px[static_cast<std::size_t>(cy * w + cx)], 0);
        // Just outside the disc's box every sub-sample misses: the field value stays.
        const auto out = static_cast<std::int64_t>(m.x * w + r + 3);
        EXPECT_EQ(px[static_cast<std::size_t>(cy * w + out)], 184);
    }
    // Some rim pixels fall between black and grey.
    const bool rim = std::any_of(px.begin(), px.end(), [](auto v) { return v > 0 && v < 184; });
    EXPECT_TRUE(rim);
    // The field far from every dot is untouched.
    EXPECT_EQ(px[static_cast<std::size_t>(270 * w + 300)], 184);
}

TEST(TestScreen, RimPixelTakesItsShareOfSubSamples) {
    // On a 48 × 27 picture marker 0 sits on the pixel corner (5, 5) with radius 0.432. Of
    // pixel (4, 4)'s sub-samples, (4.875, 4.875) lies 0.177 from the centre and (4.625, 4.875)
    // and (4.875, 4.625) lie 0.395 from it: 3 of 16 inside.
    auto px = renderTestScreenPixels(48, 27, 1.0);
    auto at = [&](int x, int y) {
        return static_cast<int>(px[static_cast<std::size_t>(y * 48 + x)]);
    };
    // The 13 sub-samples outside the dot are white and the 3 inside add nothing. Adding 8 before
    // dividing by 16 rounds to nearest: 3323 / 16 gives 207.
    EXPECT_EQ(at(4, 4), (255 * 13 + 8) / 16);
    EXPECT_EQ(at(0, 0), 255);
}

TEST(TestScreen, TinyAndEmptySizes) {
    EXPECT_EQ(renderTestScreenPixels(1, 1, 1.0).size(), 1u);
    // A zero width gives an empty pixel vector, whereas the image maker reports zero or negative
    // sizes by returning no image.
    EXPECT_TRUE(renderTestScreenPixels(0, 10, 1.0).empty());
    EXPECT_FALSE(makeTestScreenImage(0, 10, 1.0).has_value());
    EXPECT_FALSE(makeTestScreenImage(10, -1, 1.0).has_value());
}

TEST(TestScreen, ImageIsOpaqueRgbOfTheGreyPicture) {
    auto image = makeTestScreenImage(96, 54, 1.0);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 96);
    EXPECT_EQ(image->height, 54);
    // Rows have no padding, 384 bytes for 96 pixels, which is why the loop below can run through
    // the image with one index across row ends.
    EXPECT_EQ(image->bytesPerRow, 4 * 96);
    EXPECT_EQ(image->bitsPerComponent, 8);
    EXPECT_EQ(image->bitsPerPixel, 32);
    EXPECT_FALSE(image->interpolate);
    auto grey = renderTestScreenPixels(96, 54, 1.0);
    // Stops the test before the loop could read past a short buffer.
    ASSERT_EQ(image->bytes.size(), grey.size() * 4);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        ASSERT_EQ(image->bytes[4 * i], grey[i]);
        ASSERT_EQ(image->bytes[4 * i + 1], grey[i]);
        ASSERT_EQ(image->bytes[4 * i + 2], grey[i]);
        ASSERT_EQ(image->bytes[4 * i + 3], 255);
    }
}

TEST(TestScreen, MarkerLayoutHasNoSymmetry) {
    // A half turn or either mirror must not map the set of centres onto itself.
    auto has = [](double x, double y) {
        return std::any_of(markers.begin(), markers.end(), [&](const MarkerPosition &m) {
            return std::abs(m.x - x) < 1e-12 && std::abs(m.y - y) < 1e-12;
        });
    };
    // Orientation 1 flips both axes (half turn), 2 flips x only and 3 flips y only. Under 1,
    // marker 0 at (5/48, 5/27) goes to (43/48, 22/27).
    for (int orientation = 1; orientation < 4; ++orientation) {
        bool maps = true;
        for (const MarkerPosition &m : markers) {
            double x = orientation == 3 ? m.x : 1 - m.x;
            double y = orientation == 2 ? m.y : 1 - m.y;
            // One centre landing where no marker lies is enough to make this false for good, and
            // that is what tells the orientation apart from the upright one.
            maps = maps && has(x, y);
        }
        EXPECT_FALSE(maps) << orientation;
    }
}

} // namespace
