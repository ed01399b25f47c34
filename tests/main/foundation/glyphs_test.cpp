/*
 * Renders the app's vector icons into pixel surfaces and checks shape, size and tint from what was
 * drawn. Each test passes an icon to render, which draws it at its own size at a chosen scale, and
 * then reads pixels or sums alpha to measure line widths. Coordinates are in points, y-down from
 * the top left. The last test changes the global resources folder and has to reset it before it
 * ends.
 */
#include "main/foundation/glyphs.h"

#include "platform/ui/canvas.h"
#include "platform/ui/resources.h"
#include "platform/ui/surface.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvex {
namespace {

const std::string kResources = MW_SOURCE_DIR "/resources/corvex/Resources";

// The image drawn at its own size, `scale` pixels a point.
mw::ui::Surface render(const mw::ui::Image &img, double scale) {
    // Rounding up keeps a partly covered last row or column. The surface also gets the scale, so
    // drawing stays in points: an 18 pt icon at scale 4 fills 72 × 72 pixels.
    mw::ui::Surface s(static_cast<int>(std::ceil(img.size().width * scale)),
                      static_cast<int>(std::ceil(img.size().height * scale)), scale);
    mw::ui::Canvas c(s);
    img.draw(c, mw::ui::Rect::make(0, 0, img.size().width, img.size().height));
    return s;
}

// Alpha at a point given y-down from the top left, in points.
int alphaAt(const mw::ui::Surface &s, double x, double y) {
    // The cast picks the pixel that contains the point: at scale 4, y 17.4 becomes 69.6 and reads
    // row 69.
    return s.pixel(static_cast<int>(x * s.scale()), static_cast<int>(y * s.scale())).a;
}

TEST(Glyphs, MarkedAndPlainMenuBarIconsDifferOnlyByTheStar) {
    const mw::ui::Image &plain = Glyphs::menuBarIcon();
    const mw::ui::Image &marked = Glyphs::menuBarIconResting();
    EXPECT_EQ(plain.size(), (mw::ui::Size{18, 18}));
    EXPECT_TRUE(plain.isTemplate());
    EXPECT_EQ(plain.accessibilityDescription(), "CorVex");
    EXPECT_EQ(marked.accessibilityDescription(), plain.accessibilityDescription());

    const double scale = 4;
    mw::ui::Surface a = render(plain, scale), b = render(marked, scale);
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // Pixels that match are skipped, so the bounds below apply just where the star changed
            // something.
            if (a.pixel(x, y) == b.pixel(x, y)) continue;
            ++differing;
            // The star spans 5.6 … 9.4 both ways (plus a pixel of smoothing).
            EXPECT_GE(x / scale, 5.6 - 0.5) << x << "," << y;
            EXPECT_LE(x / scale, 9.4 + 0.5) << x << "," << y;
            EXPECT_GE(y / scale, 5.6 - 0.5) << x << "," << y;
            EXPECT_LE(y / scale, 9.4 + 0.5) << x << "," << y;
        }
    // Two identical pictures would pass the loop without a single check; this makes sure the star
    // was drawn.
    EXPECT_GT(differing, 20);
    // (7.5, 7.5) is the star's centre, halfway between 5.6 and 9.4: clear in the plain icon, solid
    // in the marked one.
    EXPECT_EQ(alphaAt(a, 7.5, 7.5), 0);
    EXPECT_EQ(alphaAt(b, 7.5, 7.5), 255);

    struct Spot {
        double x, y;
        // The fold's value is 0.35 × 255 = 89.25, so 89; the others are fully drawn or fully
        // clear.
        int alpha;
        const char *what;
    } spots[] = {
        {9, 15.75, 255, "stand"},
        {9, 17.4, 0, "below the stand"},
        {1.75, 8, 255, "left edge"},
        {9, 12.75, 255, "bottom edge"},
        {6, 2.75, 255, "top edge"},
        {15.5, 3.5, 0, "the cut corner"},
        {13.4, 6.5, 89, "fold, 35 % black"},
        {4, 8, 0, "inside the screen"},
    };
    for (const Spot &s : spots)
        EXPECT_NEAR(alphaAt(a, s.x, s.y), s.alpha, 3) << s.what;
}

TEST(Glyphs, ChevronsPointTheirWay) {
    mw::ui::Surface right = render(Glyphs::chevronRight(), 4);
    mw::ui::Surface down = render(Glyphs::chevronDown(), 4);
    EXPECT_EQ(Glyphs::chevronRight().size(), (mw::ui::Size{12, 12}));
    // Grid point (15.5, 12) is the tip of the right chevron: (7.75, 6) in points.
    EXPECT_EQ(alphaAt(right, 7.6, 6), 255);
    // Ink near the tip and none at the opposite side shows the direction; a chevron facing the
    // other way would fail both checks.
    EXPECT_EQ(alphaAt(right, 2, 6), 0);
    EXPECT_EQ(alphaAt(down, 6, 7.6), 255);
    EXPECT_EQ(alphaAt(down, 6, 2), 0);
    // 2.6 grid units at half scale: a 1.3 pt line across the middle of a leg.
    double sum = 0;
    // Adds up the alpha along one pixel row, y = 13. Dividing by 255 and by the scale turns the
    // sum into a covered width in points.
    for (int x = 0; x < right.width(); ++x)
        sum += right.pixel(x, static_cast<int>(3.25 * 4)).a;
    // The row crosses the leg at 45 degrees, so the cut is √2 times the line's thickness: 1.3 ×
    // 1.414 is about 1.84.
    EXPECT_NEAR(sum / 255 / 4, 1.3 * std::sqrt(2.0), 0.25);
}

TEST(Glyphs, TintedColoursOpaquePixelsAndKeepsAlpha) {
    mw::ui::Image red = Glyphs::tinted(Glyphs::menuBarIcon(), mw::ui::Colour{1, 0, 0, 1});
    // A template image is recoloured by whoever draws it, so the tinted one must no longer be a
    // template or its colour would be lost.
    EXPECT_FALSE(red.isTemplate());
    EXPECT_EQ(red.size(), Glyphs::menuBarIcon().size());
    mw::ui::Surface plain = render(Glyphs::menuBarIcon(), 2), tinted = render(red, 2);
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            mw::ui::Pixel p = plain.pixel(x, y), t = tinted.pixel(x, y);
            EXPECT_NEAR(t.a, p.a, 1) << x << "," << y;
            // Alpha is compared at every pixel, colour just above about a quarter opacity, since
            // rounding distorts the colour of faint pixels.
            if (p.a > 64) {
                EXPECT_TRUE(t.r > 250 && t.g < 5 && t.b < 5) << x << "," << y;
            }
        }
}

TEST(Glyphs, SharedIconsAreMadeOnceAndSizedIconsAreNew) {
    mw::ui::setAppResourcesFolder(kResources);
    // Equal addresses prove that both calls return the same shared image, not two equal ones.
    EXPECT_EQ(&Glyphs::settings(), &Glyphs::settings());
    EXPECT_EQ(Glyphs::settings().size(), (mw::ui::Size{22, 22}));
    EXPECT_EQ(Glyphs::calibrate().size(), (mw::ui::Size{16, 16}));
    EXPECT_EQ(Glyphs::care().size(), (mw::ui::Size{24, 24}));
    EXPECT_TRUE(Glyphs::sliders().isTemplate());
    mw::ui::Image fresh = Glyphs::settings(22);
    EXPECT_EQ(fresh.size(), (mw::ui::Size{22, 22}));

    // The care glyph's dashed base line at y 21.5 (below the heart): its thickness follows the line
    // width in glyph units, 16 / 24 × w points.
    auto thickness = [](const mw::ui::Image &img) {
        mw::ui::Surface s = render(img, 8);
        double best = 0;
        for (int x = 0; x < s.width(); ++x) {
            double sum = 0;
            // Starts at row 109 of 128 (20.5 × 16 / 24 × 8 = 109.3), which keeps the heart above
            // out of the sum.
            for (int y = static_cast<int>(20.5 * 16 / 24 * 8); y < s.height(); ++y)
                sum += s.pixel(x, y).a;
            best = std::max(best, sum / 255 / 8);
        }
        return best;
    };
    // 1.6 gives 1.067 pt and 1.5 gives 1.0 pt. They differ by 0.067, more than the tolerance, so a
    // line width that was ignored would fail one of the two checks.
    EXPECT_NEAR(thickness(Glyphs::care(16, 1.6)), 16.0 / 24 * 1.6, 0.06);
    EXPECT_NEAR(thickness(Glyphs::care(16, 1.5)), 16.0 / 24 * 1.5, 0.06);
    // The folder is a global setting; resetting it keeps it from reaching tests that run later in
    // this process.
    mw::ui::setAppResourcesFolder(std::nullopt);
}

} // namespace
} // namespace corvex
