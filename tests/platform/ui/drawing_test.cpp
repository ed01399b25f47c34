/*
 * Draws small scenes onto offscreen surfaces and compares the pixels read back with values worked
 * out by hand. A test typically puts a Canvas on a Surface, draws through it and then reads the
 * Surface. Drawing and pixelAt use y-up points, while pixel takes a column and a row counted down
 * from the top. Image tests add a step: a first surface or a drawing callback becomes an Image,
 * which is then drawn onto a second surface.
 */
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/surface.h"

#include <gtest/gtest.h>

#include <memory>

namespace mw::ui {
namespace {

const Colour kRed{1, 0, 0, 1};
const Colour kBlue{0, 0, 1, 1};

TEST(UiDrawing, EvenOddFillLeavesTheHole) {
    Surface s(40, 40);
    Canvas c(s);
    Path p = Path::rect(Rect::make(0, 0, 40, 40));
    p.addRect(Rect::make(10, 10, 20, 20));
    // The point (20, 20) lies inside both rectangles, so it counts 2, which is even, and stays
    // clear; (5, 5) counts 1 and is filled.
    c.fill(p, kRed, FillRule::evenOdd);
    EXPECT_EQ(s.pixelAt({5, 5}).a, 255);
    EXPECT_EQ(s.pixelAt({20, 20}).a, 0);
    Surface t(40, 40);
    Canvas ct(t);
    // The two rectangles wind the same way, so the inner region has winding 2 and the non-zero
    // rule fills it. This needs a fresh surface, as s already holds the even-odd result.
    ct.fill(p, kRed, FillRule::nonZero);
    EXPECT_EQ(t.pixelAt({20, 20}).a, 255);
}

TEST(UiDrawing, EvenOddClip) {
    Surface s(40, 40);
    Canvas c(s);
    Path ring = Path::rect(Rect::make(0, 0, 40, 40));
    ring.addRect(Rect::make(10, 10, 20, 20));
    c.clip(ring, FillRule::evenOdd);
    // paint has no shape of its own, so only the clip can keep the hole clear.
    c.paint(kBlue);
    EXPECT_EQ(s.pixelAt({2, 2}).b, 255);
    EXPECT_EQ(s.pixelAt({20, 20}).a, 0);
}

TEST(UiDrawing, LinearGradientPadsBeyondItsEnds) {
    Surface s(100, 10);
    Canvas c(s);
    c.fill(Path::rect(Rect::make(0, 0, 100, 10)),
           Gradient::linear({25, 0}, {75, 0}, {{0, Colour{0, 0, 0, 1}}, {1, Colour{1, 1, 1, 1}}}));
    EXPECT_EQ(s.pixelAt({5, 5}).r, 0);    // padded start
    EXPECT_EQ(s.pixelAt({95, 5}).r, 255); // padded end
    // 50 is half way from 25 to 75. The ramp climbs about 5 levels a pixel, so the tolerance of 4
    // absorbs a sample taken half a pixel to one side.
    EXPECT_NEAR(s.pixelAt({50, 5}).r, 128, 4);
}

TEST(UiDrawing, RadialGradientFromTheCentre) {
    Surface s(100, 100);
    Canvas c(s);
    c.fill(Path::rect(Rect::make(0, 0, 100, 100)),
           Gradient::radial({50, 50}, 40, {{0, Colour{1, 1, 1, 1}}, {1, Colour{0, 0, 0, 1}}}));
    // The point is a pixel corner, so the sampled centre may lie about 0.7 from the middle; over a
    // radius of 40 that costs some 4.5 levels, hence 245 and not 255.
    EXPECT_GE(s.pixelAt({50, 50}).r, 245);
    EXPECT_NEAR(s.pixelAt({70, 50}).r, 128, 6);
    EXPECT_EQ(s.pixelAt({2, 2}).r, 0); // padded
}

TEST(UiDrawing, DashedStrokeHasGaps) {
    Surface s(100, 10);
    Canvas c(s);
    Path line;
    line.moveTo({0, 5});
    line.lineTo({100, 5});
    StrokeStyle style;
    style.width = 4;
    // On for 10 and off for 10: the line is drawn over x 0 to 10, open to 20, and drawn again to
    // 30. The samples sit in the middle of these runs.
    style.dash = {10, 10};
    c.stroke(line, style, kRed);
    EXPECT_EQ(s.pixelAt({5, 5}).a, 255);
    EXPECT_EQ(s.pixelAt({15, 5}).a, 0);
    EXPECT_EQ(s.pixelAt({25, 5}).a, 255);
    EXPECT_EQ(s.pixelAt({5, 8.5}).a, 0); // beyond half the width
}

// A group is composited once: overlapping shapes inside it do not darken each other.
TEST(UiDrawing, TransparencyGroupAppliesAlphaOnce) {
    Surface s(40, 20);
    Canvas c(s);
    c.beginGroup();
    c.fillRect(Rect::make(0, 0, 30, 20), kRed);
    c.fillRect(Rect::make(10, 0, 30, 20), kRed);
    // Half of 255 is about 128 throughout. Fading the two rectangles separately would leave the
    // overlap at 1 - 0.5 × 0.5 = 0.75, about 191.
    c.endGroup(0.5);
    EXPECT_NEAR(s.pixelAt({5, 10}).a, 128, 1);
    EXPECT_NEAR(s.pixelAt({20, 10}).a, 128, 1); // the overlap too
}

TEST(UiDrawing, RoundedRectCornersAreOpen) {
    Surface s(100, 100);
    Canvas c(s);
    c.fill(Path::roundedRect(Rect::make(0, 0, 100, 100), 20), kRed);
    EXPECT_EQ(s.pixelAt({1, 1}).a, 0);
    EXPECT_EQ(s.pixelAt({20, 1}).a, 255);
    EXPECT_EQ(s.pixelAt({50, 50}).a, 255);
    // The corner arc passes 20 - 20/sqrt(2) ≈ 5.86 in from each side on the diagonal.
    EXPECT_EQ(s.pixelAt({4.5, 4.5}).a, 0);
    // The sampled pixels span 4 to 5 and 7 to 8, wholly on either side of the arc, so neither is
    // partly covered and exact values can be expected.
    EXPECT_EQ(s.pixelAt({7.5, 7.5}).a, 255);
}

TEST(UiDrawing, TemplateImageTakesTheTint) {
    Image glyph = Image::drawn({10, 10}, [](Canvas &c, const Rect &r) {
                      c.fill(Path::ellipse(r), Colour{0.2, 0.9, 0.3, 1});
                  }).asTemplate();
    Surface s(40, 40, 2);
    Canvas c(s);
    glyph.draw(c, Rect::make(0, 0, 20, 20), 1, kBlue);
    Pixel centre = s.pixelAt({10, 10});
    // The callback drew in green, so full blue with no green shows that only the drawing's
    // coverage survives in a template.
    EXPECT_EQ(centre.b, 255);
    EXPECT_EQ(centre.g, 0);
    EXPECT_EQ(s.pixelAt({0.5, 0.5}).a, 0); // outside the circle
    // Drawn at twice the scale, the edge stays sharp: a pixel just inside is nearly full.
    EXPECT_GT(s.pixelAt({10, 19.2}).a, 200);
}

TEST(UiDrawing, PixelImageKeepsItsOrientation) {
    auto px = std::make_shared<Surface>(2, 2, 1);
    {
        // The inner scope ends the canvas before the surface is wrapped as an image.
        Canvas c(*px);
        c.fillRect(Rect::make(0, 1, 2, 1), kRed);  // the top row in y-up points
        c.fillRect(Rect::make(0, 0, 2, 1), kBlue); // the bottom row
    }
    Image img = Image::fromSurface(px);
    EXPECT_EQ(img.size(), (Size{2, 2}));
    Surface s(20, 20);
    Canvas c(s);
    img.draw(c, Rect::make(0, 0, 20, 20));
    // Enlarged ten times, the source rows have their centres at y = 15 and y = 5. Sampling at 17
    // and 3 keeps clear of the blend between them.
    EXPECT_EQ(s.pixelAt({10, 17}).r, 255);
    EXPECT_EQ(s.pixelAt({10, 3}).b, 255);
    // A tint does nothing to a plain image.
    Surface t(20, 20);
    Canvas ct(t);
    img.draw(ct, Rect::make(0, 0, 20, 20), 0.5, Colour{0, 1, 0, 1});
    // Red stays 255 at half alpha because pixelAt gives straight, not premultiplied, colour.
    EXPECT_EQ(t.pixelAt({10, 17}).r, 255);
    EXPECT_NEAR(t.pixelAt({10, 17}).a, 128, 1);
}

// A bitmap whose pixels meet the target's one to one lands on whole pixels wherever it is
// placed, so a moving snapshot stays sharp; a scaled one is filtered as before.
TEST(UiDrawing, AOneToOneBitmapLandsOnWholePixels) {
    auto px = std::make_shared<Surface>(Surface::ofPoints({4, 4}, 2)); // 8 × 8 pixels
    {
        Canvas c(*px);
        c.fillRect(Rect::make(0, 0, 4, 4), kRed);
    }
    Image img = Image::fromSurface(px);
    // At 2 pixels a point, an origin of 3.125 falls at pixel 6.25, a quarter off the grid, while a
    // side of 4 is exactly the bitmap's 8 pixels. A side of 3.6 is 7.2 pixels, so that case has to
    // be resampled.
    const struct {
        const char *name;
        Rect dest;
        bool sharp;
    } cases[] = {
        {"a quarter pixel over", Rect::make(3.125, 5.125, 4, 4), true},
        {"on whole points", Rect::make(3, 5, 4, 4), true},
        {"scaled", Rect::make(3.125, 5.125, 3.6, 3.6), false},
    };
    for (const auto &c : cases) {
        Surface s = Surface::ofPoints({20, 20}, 2);
        Canvas canvas(s);
        img.draw(canvas, c.dest);
        int partial = 0, full = 0;
        for (int y = 0; y < s.height(); ++y)
            for (int x = 0; x < s.width(); ++x) {
                uint8_t a = s.pixel(x, y).a;
                partial += a > 0 && a < 255;
                full += a == 255;
            }
        if (c.sharp) {
            EXPECT_EQ(partial, 0) << c.name;
            // The bitmap's 8 × 8 pixels, all opaque. Together with no partial pixels, this shows
            // it was shifted whole, neither cropped nor smeared.
            EXPECT_EQ(full, 64) << c.name;
        } else {
            EXPECT_GT(partial, 0) << c.name;
        }
    }
}

// A bitmap that knows where its ink lies skips its clear margin, yet every pixel of the target
// comes out as before, however the bitmap is placed, filtered, faded or tinted.
TEST(UiDrawing, ABitmapThatKnowsItsInkDrawsTheSame) {
    auto px = std::make_shared<Surface>(Surface::ofPoints({40, 30}, 2)); // 80 × 60 pixels
    {
        Canvas c(*px);
        c.fill(Path::roundedRect(Rect::make(12, 9, 14, 8), 3), Colour{0.2, 0.6, 0.3, 0.8});
        // In pixels this bar runs from 30.5 to 31.5, half covering two columns, and it rises above
        // the rounded box, so the ink's extent there rests on faint pixels.
        c.fillRect(Rect::make(15.25, 11.5, 0.5, 9), kBlue);
    }
    auto edge = std::make_shared<Surface>(Surface::ofPoints({40, 30}, 2));
    {
        Canvas c(*edge);
        // Reaches the right and bottom edges (33 + 7 = 40, y = 0), so there is no clear margin on
        // those sides.
        c.fillRect(Rect::make(33, 0, 7, 4), kRed); // touching two edges
    }
    // Counts differing bytes over the common length. Two empty strings would count as equal, which
    // is one reason for the separate check against the bare background.
    auto differing = [](const std::string &a, const std::string &b) {
        size_t n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            n += a[i] != b[i];
        return n;
    };
    const Affine none = Affine::identity();
    const struct {
        const char *name;
        std::shared_ptr<Surface> pixels;
        Rect dest;
        Affine turn;
        double alpha;
        bool tinted;
    } cases[] = {
        {"one to one", px, Rect::make(7, 11, 40, 30), none, 1, false},
        {"a quarter pixel over, faded", px, Rect::make(7.13, 11.38, 40, 30), none, 0.51, false},
        {"a little smaller", px, Rect::make(9.1, 12.3, 36.2, 27.15), none, 0.51, false},
        {"much smaller", px, Rect::make(9.1, 12.3, 14, 10.5), none, 1, false},
        {"larger", px, Rect::make(-20.4, -9.7, 96, 72), none, 1, false},
        {"turned", px, Rect::make(10, 6, 40, 30), Affine::rotation(0.5), 0.7, false},
        {"tinted", px, Rect::make(7.13, 11.38, 36.2, 27.15), none, 0.6, true},
        {"ink on the edges, larger", edge, Rect::make(2.3, 4.1, 51, 38), none, 1, false},
        {"ink on the edges, smaller", edge, Rect::make(2.3, 4.1, 33, 25), none, 0.8, false},
    };
    for (const auto &c : cases) {
        Image plain = Image::fromSurface(c.pixels);
        // The template is made first, so the ink bounds are taken from the image that is really
        // drawn. The tint passed below matters only in this case.
        if (c.tinted) plain = plain.asTemplate();
        Image inked = plain.withInkBounds();
        auto drawn = [&](const Image &img) {
            Surface s = Surface::ofPoints({60, 50}, 2);
            Canvas canvas(s);
            // The opaque background is filled before the turn is applied, so it covers the whole
            // surface in all cases and translucent ink blends with a known colour.
            canvas.fillRect(Rect::make(0, 0, 60, 50), Colour{0.93, 0.92, 0.9, 1});
            canvas.concat(c.turn);
            img.draw(canvas, c.dest, c.alpha, Colour{0.5, 0.1, 0.9, 1});
            return s.rgbaBytes();
        };
        // An empty Image leaves just the background, the baseline that shows the bitmap drew at
        // all.
        const std::string before = drawn(plain), after = drawn(inked), bare = drawn(Image{});
        EXPECT_GT(differing(before, bare), 0u) << c.name; // the case draws something
        // No tolerance here: skipping the margin must not change a single byte, even where
        // filtering spreads the ink's edge.
        EXPECT_EQ(differing(before, after), 0u) << c.name;
    }
    // An all-clear bitmap draws nothing either way.
    auto clear = std::make_shared<Surface>(8, 8, 1);
    Surface s(20, 20);
    Canvas canvas(s);
    Image::fromSurface(clear).withInkBounds().draw(canvas, Rect::make(2, 2, 10, 10));
    EXPECT_EQ(s.pixel(6, 6).a, 0);
}

} // namespace
} // namespace mw::ui

namespace {

TEST(UiSurfaceFromBgra, CopiesOpaqueAndRefusesWhatDoesNotFit) {
    const uint8_t words[] = {10, 20, 30, 0, 40, 50, 60, 7, 0xEE, 0xEE, // two pixels, padding
                             70, 80, 90, 0, 1,  2,  3,  0, 0xEE, 0xEE};
    // A row is 2 × 4 bytes of pixels plus 2 of padding, so the second starts at byte 10. The bytes
    // 10, 20, 30 are blue, green, red; the fourth, 0 or 7, is ignored and alpha becomes 255.
    mw::ui::Surface s = mw::ui::Surface::fromBgra(words, 2, 2, 10);
    EXPECT_EQ(s.pixel(0, 0), (mw::ui::Pixel{30, 20, 10, 255}));
    EXPECT_EQ(s.pixel(1, 0), (mw::ui::Pixel{60, 50, 40, 255}));
    EXPECT_EQ(s.pixel(0, 1), (mw::ui::Pixel{90, 80, 70, 255}));
    mw::ui::Surface bad = mw::ui::Surface::fromBgra(words, 3, 2, 10); // rows too short
    // Three pixels need 12 bytes but the stride is 10, so the result is a single opaque black
    // pixel instead of a read past the row.
    EXPECT_EQ(bad.width(), 1);
    EXPECT_EQ(bad.pixel(0, 0), (mw::ui::Pixel{0, 0, 0, 255}));
}

} // namespace
