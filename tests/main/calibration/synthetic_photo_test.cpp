// The photo renderer's own truth: its geometry, its turns and its light model.
#include "tests/support/photo/synthetic_photo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using mwtest::PhotoSetup;
using mwtest::PhotoTurn;

// A tilted 400 × 300 setup that the tests adjust before rendering. Its sides differ, so a quarter
// turn changes the photo's width.
PhotoSetup small() {
    PhotoSetup s;
    s.width = 400;
    s.height = 300;
    s.panelHeight = 270;
    s.yaw = 14;
    s.pitch = -7;
    s.roll = 3;
    return s;
}

// Rounds to the nearest pixel and returns its four bytes, red first. There is no bounds check, so
// the position must round to a pixel inside the photo, and the pointer is good only while that
// photo's buffer lives.
const std::uint8_t *pixel(const mwtest::SyntheticPhoto &p, double x, double y) {
    const auto ix = static_cast<std::int64_t>(std::lround(x));
    const auto iy = static_cast<std::int64_t>(std::lround(y));
    return p.rgba.data() + 4 * (iy * p.width + ix);
}

TEST(SyntheticPhoto, ProjectionAndItsInverseAgreeForEveryTurn) {
    for (PhotoTurn turn : {PhotoTurn::none, PhotoTurn::mirrorLeftRight, PhotoTurn::mirrorTopBottom,
                           PhotoTurn::halfTurn, PhotoTurn::quarterTurnClockwise,
                           PhotoTurn::quarterTurnAnticlockwise}) {
        PhotoSetup s = small();
        s.turn = turn;
        const auto photo = mwtest::renderPhoto(s);
        for (auto [u, v] : {std::pair{0.1, 0.2}, {0.5, 0.5}, {0.93, 0.71}}) {
            const auto at = photo.project(u, v);
            const auto back = photo.screenAt(at.x, at.y);
            // Must hold before the result is dereferenced, since a photo point may have no screen
            // position.
            ASSERT_TRUE(back.has_value());
            EXPECT_NEAR(back->x, u, 1e-9);
            EXPECT_NEAR(back->y, v, 1e-9);
        }
        EXPECT_EQ(photo.corners[0].x, photo.project(0, 0).x);
    }
}

TEST(SyntheticPhoto, TurnedPhotosAreTheSamePixelsMoved) {
    PhotoSetup s = small();
    const auto plain = mwtest::renderPhoto(s);
    s.turn = PhotoTurn::mirrorLeftRight;
    const auto mirrored = mwtest::renderPhoto(s);
    s.turn = PhotoTurn::quarterTurnClockwise;
    const auto quarter = mwtest::renderPhoto(s);
    // A quarter turn swaps 400 × 300 to 300 × 400. This has to stop the test on failure, because
    // the loop below indexes the turned photo with swapped coordinates.
    ASSERT_EQ(quarter.width, plain.height);
    for (std::int64_t y = 0; y < plain.height; y += 7) {
        for (std::int64_t x = 0; x < plain.width; x += 5) {
            const std::uint8_t *a = pixel(plain, x, y);
            // Column x lands on width − 1 − x, so 0 goes to 399. All three renders share one seed,
            // so equality also needs the noise to move with the pixels.
            EXPECT_EQ(a[1], pixel(mirrored, plain.width - 1 - x, y)[1]);
            // Clockwise, the old row gives the new column counted from the right and the old
            // column gives the new row: (0, 0) goes to (299, 0).
            EXPECT_EQ(a[1], pixel(quarter, plain.height - 1 - y, x)[1]);
        }
    }
    // The screen's top-left corner moves with the pixels.
    EXPECT_NEAR(mirrored.corners[0].x, plain.width - 1 - plain.corners[0].x, 1e-9);
}

TEST(SyntheticPhoto, LightModelIsLinearPerChannel) {
    PhotoSetup s = small();
    // With noise, vignetting, blur and panel black at zero, a lit pixel is just 255 × exposure ×
    // white balance × tint, which can be worked out by hand.
    s.noise = 0;
    s.shotNoise = 0;
    s.vignetting = 0;
    s.blur = 0;
    s.panelBlack = 0;
    s.exposure = 0.7;
    s.whiteBalance = {1.1, 1.0, 0.9};
    s.panelTint = [](double, double) { return mwtest::Rgb{1.2, 1.0, 0.75}; };
    const auto photo = mwtest::renderPhoto(s);
    // Between the dots, at the screen's centre row a little left of its middle.
    const auto at = photo.project(0.3, 0.6);
    const std::uint8_t *p = pixel(photo, at.x, at.y);
    // 255 × 0.7 × 1.1 × 1.2 = 235.62, which rounds to 236, still below the clipping point.
    EXPECT_EQ(p[0], static_cast<int>(std::floor(255 * 0.7 * 1.1 * 1.2 + 0.5)));
    EXPECT_EQ(p[1], static_cast<int>(std::floor(255 * 0.7 + 0.5)));
    EXPECT_EQ(p[2], static_cast<int>(std::floor(255 * 0.7 * 0.9 * 0.75 + 0.5)));
    EXPECT_EQ(p[3], 255);
    // The bezel just outside the screen's left edge is dark.
    const auto bezel = photo.project(-0.01, 0.5);
    EXPECT_LT(pixel(photo, bezel.x, bezel.y)[1], 12);
    // A marker dot's centre is black.
    const auto dot = photo.project(5.0 / 48, 13.0 / 27);
    EXPECT_LT(pixel(photo, dot.x, dot.y)[1], 4);
    // Light beyond the code range clips at 255, as a camera's does.
    s.exposure = 0.9;
    const auto bright = mwtest::renderPhoto(s);
    // At this exposure red would reach about 302.9 and clips, while green stays below 255 and
    // keeps following the linear model.
    EXPECT_EQ(pixel(bright, at.x, at.y)[0], 255);
    EXPECT_EQ(pixel(bright, at.x, at.y)[1], static_cast<int>(std::floor(255 * 0.9 + 0.5)));
}

TEST(SyntheticPhoto, NoiseFollowsTheSeed) {
    PhotoSetup s = small();
    s.seed = 5;
    const auto a = mwtest::renderPhoto(s);
    const auto b = mwtest::renderPhoto(s);
    s.seed = 6;
    const auto c = mwtest::renderPhoto(s);
    // Equal seeds give identical bytes, so no random state carries over from one render to the
    // next.
    EXPECT_EQ(a.rgba, b.rgba);
    EXPECT_NE(a.rgba, c.rgba);
}

TEST(SyntheticPhoto, TruthOfAHeadOnScreen) {
    PhotoSetup s = small();
    s.yaw = s.pitch = s.roll = 0;
    s.blur = 1.5;
    const auto photo = mwtest::renderPhoto(s);
    EXPECT_NEAR(photo.viewAngle, 0, 1e-9);
    EXPECT_EQ(photo.focal, 0.72 * 400);
    // Blurs add as variances: 1/12 is the variance of a box one pixel wide, giving √(2.25 +
    // 0.0833) ≈ 1.53 pixels.
    EXPECT_NEAR(photo.blur, std::sqrt(1.5 * 1.5 + 1.0 / 12), 1e-12);
    // 60 % of 300 pixels high, 16:9 wide, centred on (199.5, 149.5).
    EXPECT_NEAR(photo.corners[0].x, 199.5 - 0.5 * 180 * 16 / 9.0, 1e-9);
    EXPECT_NEAR(photo.corners[2].y, 149.5 + 90, 1e-9);
    // The 180 pixel screen height is shared by 27 grid rows, about 6.67 pixels each.
    EXPECT_NEAR(photo.cellPixels, 180.0 / 27, 1e-9);
}

} // namespace
