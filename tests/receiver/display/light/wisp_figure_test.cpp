/*
 * Checks a figure that grows with a stage number, at three levels: its outline in model units, its
 * size and glow for a screen height, and the finished bitmap. The outline tests pin counts and key
 * measures from stage 0 to stage 7, beyond which finite stages change nothing. The placement tests
 * turn those units into points, and the render tests rebuild the expected rectangle from outline
 * and placement together, then sample pixels. x = 0 is the middle of the figure and y = 0 the
 * ground, with y growing upward. Stages and sizes that make no sense must give an empty figure or
 * no image.
 */
#include "receiver/display/light/relight_model.h"
#include "receiver/display/light/wisp_figure.h"

#include "platform/ui/surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDeg = M_PI / 180;

// Branch slots are fixed at five; a slot with no points is a branch that has not started.
int drawn_branches(const mw_wisp_figure &f) {
    int n = 0;
    for (int c : f.branch_count)
        n += c > 0;
    return n;
}

// Direction in degrees from point 0 to point 2 of the leaf, counted from the positive x axis. A
// leaf leaning left therefore gives more than 90: the mirror of 24 is 156.
double leaf_angle(const mw_wisp_leaf &l) {
    return std::atan2(l.p[2].y - l.p[0].y, l.p[2].x - l.p[0].x) / kDeg;
}

double leaf_length(const mw_wisp_leaf &l) {
    return std::hypot(l.p[2].x - l.p[0].x, l.p[2].y - l.p[0].y);
}

// Every field, not the bytes: the records carry padding.
void expect_same_figure(const mw_wisp_figure &a, const mw_wisp_figure &b) {
    // The counts are asserted because they bound the loops; going on after a mismatch would
    // compare points that only one figure has. The values are compared exactly, with no tolerance,
    // so this suits only figures expected to be identical.
    ASSERT_EQ(a.trunk_count, b.trunk_count);
    for (int i = 0; i < a.trunk_count; ++i) {
        EXPECT_EQ(a.trunk[i].x, b.trunk[i].x);
        EXPECT_EQ(a.trunk[i].y, b.trunk[i].y);
    }
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(a.branch_count[k], b.branch_count[k]);
        for (int i = 0; i < a.branch_count[k]; ++i) {
            EXPECT_EQ(a.branches[k][i].x, b.branches[k][i].x);
            EXPECT_EQ(a.branches[k][i].y, b.branches[k][i].y);
        }
    }
    ASSERT_EQ(a.circle_count, b.circle_count);
    for (int i = 0; i < a.circle_count; ++i) {
        EXPECT_EQ(a.circles[i].x, b.circles[i].x);
        EXPECT_EQ(a.circles[i].y, b.circles[i].y);
        EXPECT_EQ(a.circles[i].radius, b.circles[i].radius);
        EXPECT_EQ(a.circles[i].main, b.circles[i].main);
    }
    ASSERT_EQ(a.leaf_count, b.leaf_count);
    for (int i = 0; i < a.leaf_count; ++i)
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(a.leaves[i].p[j].x, b.leaves[i].p[j].x);
            EXPECT_EQ(a.leaves[i].p[j].y, b.leaves[i].p[j].y);
        }
    EXPECT_EQ(a.has_mound, b.has_mound);
    EXPECT_EQ(a.mound_rx, b.mound_rx);
    EXPECT_EQ(a.mound_ry, b.mound_ry);
    EXPECT_EQ(a.has_seed, b.has_seed);
    EXPECT_EQ(a.seed_x, b.seed_x);
    EXPECT_EQ(a.seed_y, b.seed_y);
    EXPECT_EQ(a.seed_rx, b.seed_rx);
    EXPECT_EQ(a.seed_ry, b.seed_ry);
    EXPECT_EQ(a.seed_angle, b.seed_angle);
    EXPECT_EQ(a.seed_visibility, b.seed_visibility);
    EXPECT_EQ(a.top, b.top);
}

TEST(WispFigure, StagesGrowFromASeedToAFullTree) {
    // Expected values per stage. A -1 for `circles` means only that there are some, and a -1 for
    // `top` means the height isn't checked here.
    struct Case {
        double stage;
        int seed, mound, trunk, leaves, branches, circles;
        double top;
    } cases[] = {
        // A seed in its mound, nothing else.
        {0, 1, 1, 0, 0, 0, 0, 0},
        // The seed is gone; the mound stays; a trunk of height 0.
        {1, 0, 1, 38, 0, 0, 0, 0},
        // A 16-unit stem: two seed leaves and two top leaves, no branches.
        {2, 0, 0, 38, 4, 0, 0, 16},
        // Young leaves out, the first trunk clusters just started.
        {2.95, 0, 0, 38, 6, 0, -1, -1},
        // No small leaves any more; branch 0 grows, branch 1 starts here.
        {3.7, 0, 0, 38, 0, 1, -1, -1},
        {4.0, 0, 0, 38, 0, 2, -1, -1},
        // Every branch; clusters 9-11 have faded: 9 main clusters and their 23 sides.
        {7, 0, 0, 38, 0, 5, 32, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stage);
        const mw_wisp_figure f = mw_wisp_build(c.stage);
        EXPECT_EQ(f.has_seed, c.seed);
        EXPECT_EQ(f.has_mound, c.mound);
        EXPECT_EQ(f.trunk_count, c.trunk);
        EXPECT_EQ(f.leaf_count, c.leaves);
        EXPECT_EQ(drawn_branches(f), c.branches);
        if (c.circles >= 0) {
            EXPECT_EQ(f.circle_count, c.circles);
        } else {
            EXPECT_GT(f.circle_count, 0);
        }
        if (c.top >= 0) {
            EXPECT_DOUBLE_EQ(f.top, c.top);
        }
        // The top is the highest circle when there are any.
        for (int i = 0; i < f.circle_count; ++i)
            EXPECT_LE(f.circles[i].y + f.circles[i].radius, f.top + 1e-12);
    }
}

TEST(WispFigure, SeedMoundAndSeedlingShapes) {
    const mw_wisp_figure seed = mw_wisp_build(0);
    // The field is a half-width, hence the doubling: 13 to each side.
    EXPECT_DOUBLE_EQ(seed.mound_rx * 2, 26);
    EXPECT_DOUBLE_EQ(seed.mound_ry, 3.2);
    EXPECT_DOUBLE_EQ(seed.seed_angle, 25);
    EXPECT_DOUBLE_EQ(seed.seed_rx, 4.3);
    EXPECT_DOUBLE_EQ(seed.seed_ry, 2.9);

    const mw_wisp_figure one = mw_wisp_build(1);
    EXPECT_DOUBLE_EQ(one.mound_rx * 2, 26);
    EXPECT_DOUBLE_EQ(one.mound_ry, 3.2);
    // The trunk starts just below the ground on both sides.
    EXPECT_DOUBLE_EQ(one.trunk[0].y, -1.2);
    // The trunk outline has 38 points, up one side and down the other, so point i faces point 37 -
    // i. Points 0 and 37 are the two feet.
    EXPECT_DOUBLE_EQ(one.trunk[37].y, -1.2);
    // Just past stage 1 the stem has its base half-width (0.8 + 0.1 × 0.01).
    const mw_wisp_figure sprout = mw_wisp_build(1.01);
    // This is the distance between the feet, the full width, so it is twice the half-width: 1.602.
    EXPECT_NEAR(
        std::hypot(sprout.trunk[0].x - sprout.trunk[37].x, sprout.trunk[0].y - sprout.trunk[37].y),
        2 * 0.801, 1e-9);

    // Stage 2: the seed leaves open to 24° from the horizontal, 6.6 long.
    const mw_wisp_figure two = mw_wisp_build(2);
    // The pair is mirrored about the stem: 180 - 24 = 156.
    EXPECT_NEAR(leaf_angle(two.leaves[0]), 24, 1e-9);
    EXPECT_NEAR(leaf_angle(two.leaves[1]), 156, 1e-9);
    EXPECT_NEAR(leaf_length(two.leaves[0]), 6.6, 1e-9);
    // The top leaves stand at the stem's tip, shorter than full grown.
    EXPECT_DOUBLE_EQ(two.leaves[2].p[0].y, 16);
    // A range rather than a value: the leaf must have visibly opened but not reached full size.
    EXPECT_LT(leaf_length(two.leaves[3]), 6.5);
    EXPECT_GT(leaf_length(two.leaves[3]), 0.5);
}

TEST(WispFigure, FullTreeHasItsHeightAndFlaredBase) {
    const mw_wisp_figure f = mw_wisp_build(7);
    // Points 18 and 19 are the two sides at the top of the centre line.
    EXPECT_NEAR((f.trunk[18].y + f.trunk[19].y) / 2, 83, 1e-9);
    // At the base: half-width 6.2 plus the 4.4 flare; the flare is gone by 13 % of the height.
    auto half_width = [&](int i) {
        // Half the distance between the facing points i and 37 - i; i runs from 0 at the foot to
        // 18 at the top.
        return std::hypot(f.trunk[i].x - f.trunk[37 - i].x, f.trunk[i].y - f.trunk[37 - i].y) / 2;
    };
    // 6.2 + 4.4 = 10.6. Going up, point 1 is still wider than 6.2 because of the flare, while
    // point 3 is already narrower because of the taper. The tip keeps a fifth of the base, 1.24.
    EXPECT_NEAR(half_width(0), 10.6, 1e-9);
    EXPECT_GT(half_width(1), 6.2);
    EXPECT_LT(half_width(3), 6.2);
    EXPECT_NEAR(half_width(18), 0.2 * 6.2, 1e-9);
    for (int b = 0; b < 5; ++b)
        EXPECT_EQ(f.branch_count[b], 22) << b;
    // The crown's circles reach above the trunk's tip at 83.
    EXPECT_GT(f.top, 83);
}

TEST(WispFigure, StageNineIsStageSeven) {
    // Compares outline, placement and bitmap in turn, so a cap that one of them lacked would show
    // at its own level.
    const mw_wisp_figure seven = mw_wisp_build(7);
    const mw_wisp_figure nine = mw_wisp_build(9);
    expect_same_figure(seven, nine);
    const mw_wisp_placement p7 = mw_wisp_place(7, 1440), p9 = mw_wisp_place(9, 1440);
    EXPECT_EQ(p7.scale, p9.scale);
    EXPECT_EQ(p7.height, p9.height);
    EXPECT_EQ(p7.glow_radius, p9.glow_radius);
    const auto a = mw_wisp_render(mw_relight_palette_for(0), 7, 1440, 2);
    const auto b = mw_wisp_render(mw_relight_palette_for(0), 9, 1440, 2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->rect, b->rect);
    EXPECT_EQ(a->image.pixels()->rgbaBytes(), b->image.pixels()->rgbaBytes());
}

TEST(WispFigure, StagesThatAreNotNumbersOrNegativeGiveNoFigure) {
    const mw_wisp_figure empty{};
    // Infinity is refused although a large finite stage counts as 7, so the validity check can't
    // be replaced by a simple cap.
    for (double stage : {-0.5, -kInf, kInf, kNaN}) {
        SCOPED_TRACE(stage);
        EXPECT_EQ(mw_wisp_stage_valid(stage), 0);
        const mw_wisp_figure f = mw_wisp_build(stage);
        // The empty figure is value-initialised, so equality here means zero counts, no mound, no
        // seed and a top of 0.
        expect_same_figure(f, empty);
        const mw_wisp_placement p = mw_wisp_place(stage, 1440);
        EXPECT_EQ(p.scale, 0);
        EXPECT_EQ(p.glow_radius, 0);
        EXPECT_FALSE(mw_wisp_render(mw_relight_palette_for(0), stage, 1440, 2));
    }
    // Each of these calls spoils one argument and keeps the others usable, so the refusal can only
    // come from that one.
    EXPECT_FALSE(mw_wisp_render(nullptr, 3, 1440, 2));
    EXPECT_FALSE(mw_wisp_render(mw_relight_palette_for(0), 3, 0, 2));
    EXPECT_FALSE(mw_wisp_render(mw_relight_palette_for(0), 3, kNaN, 2));
    // A bitmap over 16384 pixels a side is not made.
    EXPECT_FALSE(mw_wisp_render(mw_relight_palette_for(0), 7, 1e6, 2));
}

TEST(WispPlace, SizeFollowsTheStageAndTheScreenHeight) {
    const double h = 1440;
    struct Case {
        double stage, factor;
    } cases[] = {{0, 2.7}, {0.5, 2.7}, {1, 2.7}, {2.5, 2.15}, {6.5, 0.99}, {7, 0.98}, {12, 0.98}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stage);
        EXPECT_NEAR(mw_wisp_scale_factor(c.stage), c.factor, 1e-12);
        const mw_wisp_placement p = mw_wisp_place(c.stage, h);
        // At stage 7 this is 0.98 * 0.00235 * 1440, about 3.32 points per model unit; at stage 0
        // it is about 9.14. Young figures are drawn larger per unit so that they stay visible.
        EXPECT_NEAR(p.scale, c.factor * 0.00235 * h, 1e-9);
        EXPECT_NEAR(p.height, mw_wisp_build(c.stage).top * p.scale, 1e-9);
        // The ground depends on the screen height alone: 100.8 by 8.64 points here at every stage.
        EXPECT_DOUBLE_EQ(p.ground_half_width, 0.07 * h);
        EXPECT_DOUBLE_EQ(p.ground_height, 0.006 * h);
        // Before stage 1 the glow has a fixed radius, 43.2 points here. From stage 1 it follows
        // the height, and since the top is 0 at exactly stage 1, the radius is 0 there.
        EXPECT_NEAR(p.glow_radius, c.stage < 1 ? 0.03 * h : 0.9 * p.height, 1e-9);
        EXPECT_NEAR(p.glow_height, 0.55 * p.height, 1e-9);
    }
}

// The figure's own box in points from its outline data (polygons and circles only: stage 7
// has no leaves, mound or seed).
mw::ui::Rect tree_box(const mw_wisp_figure &f, const mw_wisp_placement &p) {
    // Starts from the ground ellipse, which is already in points and centred on y = 0, so only
    // half its height goes below. Outline points are in model units, and `take` scales them.
    double x0 = -p.ground_half_width, x1 = p.ground_half_width;
    double y0 = -p.ground_height / 2, y1 = p.ground_height / 2;
    auto take = [&](double x, double y) {
        x0 = std::min(x0, x * p.scale);
        x1 = std::max(x1, x * p.scale);
        y0 = std::min(y0, y * p.scale);
        y1 = std::max(y1, y * p.scale);
    };
    for (int i = 0; i < f.trunk_count; ++i)
        take(f.trunk[i].x, f.trunk[i].y);
    for (int b = 0; b < 5; ++b)
        for (int i = 0; i < f.branch_count[b]; ++i)
            take(f.branches[b][i].x, f.branches[b][i].y);
    for (int i = 0; i < f.circle_count; ++i) {
        const mw_wisp_circle &c = f.circles[i];
        // Two opposite corners of the circle's square are enough to stretch the box in all four
        // directions.
        take(c.x - c.radius, c.y - c.radius);
        take(c.x + c.radius, c.y + c.radius);
    }
    return mw::ui::Rect::make(x0, y0, x1 - x0, y1 - y0);
}

// True when v points is a whole number of pixels at this scale: at scale 2, 1.5 passes (3 pixels)
// and 1.25 doesn't (2.5). The tolerance absorbs floating-point error.
bool on_grid(double v, double scale) {
    return std::fabs(v * scale - std::round(v * scale)) < 1e-6;
}

TEST(WispRender, RectangleIsTheFigureWithItsMarginSnappedToPixels) {
    const double h = 1440;
    // At 1.5 a pixel is two thirds of a point, so snapping to whole points instead of pixels would
    // fail here.
    for (double ss : {1.0, 2.0, 1.5}) {
        SCOPED_TRACE(ss);
        const auto out = mw_wisp_render(mw_relight_palette_for(1), 7, h, ss);
        ASSERT_TRUE(out);
        // A negative inset grows the box, by 69.12 points on each side at this height.
        const mw::ui::Rect box =
            tree_box(mw_wisp_build(7), mw_wisp_place(7, h)).insetBy(-0.048 * h, -0.048 * h);
        const mw::ui::Rect &r = out->rect;
        EXPECT_TRUE(on_grid(r.minX(), ss) && on_grid(r.minY(), ss));
        EXPECT_TRUE(on_grid(r.width(), ss) && on_grid(r.height(), ss));
        // Snapped outward by less than a pixel.
        EXPECT_LE(r.minX(), box.minX());
        EXPECT_GT(r.minX(), box.minX() - 1 / ss);
        EXPECT_LE(r.minY(), box.minY());
        EXPECT_GT(r.minY(), box.minY() - 1 / ss);
        EXPECT_GE(r.width(), box.width());
        // The limit holds for the whole width, not for each edge: in total it may grow by less
        // than one pixel, which is 1 / ss points.
        EXPECT_LT(r.width(), box.width() + 1 / ss);
        EXPECT_GE(r.height(), box.height());
        EXPECT_LT(r.height(), box.height() + 1 / ss);
        // The bitmap covers the rectangle pixel for pixel.
        const mw::ui::Surface *px = out->image.pixels();
        ASSERT_NE(px, nullptr);
        // Rounded rather than truncated, because the product can land just below the whole number.
        EXPECT_EQ(px->width(), static_cast<int>(std::lround(r.width() * ss)));
        EXPECT_EQ(px->height(), static_cast<int>(std::lround(r.height() * ss)));
        EXPECT_DOUBLE_EQ(out->image.size().width, r.width());
    }
}

TEST(WispRender, SilhouetteInTheFillColourOnItsGround) {
    const double h = 1440;
    struct Case {
        int night;
        double stage;
        double solid_x, solid_y; // model units that lie inside the figure
    } cases[] = {{0, 7, 0, 40}, {1, 7, 0, 40}, {0, 0, 0, 2.6}, {1, 2, 0, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage << " night " << c.night);
        const mw_relight_palette *colours = mw_relight_palette_for(c.night);
        const auto out = mw_wisp_render(colours, c.stage, h, 2);
        ASSERT_TRUE(out);
        const mw_wisp_placement place = mw_wisp_place(c.stage, h);
        const mw::ui::Surface *px = out->image.pixels();
        // Takes a position in points from the figure's origin and shifts it by the rectangle's
        // corner, which is where the bitmap begins.
        auto at = [&](double x, double y) {
            return px->pixelAt({x - out->rect.minX(), y - out->rect.minY()});
        };
        const mw::ui::Pixel fill{colours->wisp_fill.r, colours->wisp_fill.g, colours->wisp_fill.b,
                                 255};
        // Exact equality, alpha included, so the point must lie well inside the shape and not on
        // its soft edge. At stage 2, for example, y = 8 is halfway up the 16-unit stem.
        EXPECT_EQ(at(c.solid_x * place.scale, c.solid_y * place.scale), fill);
        // The ground ellipse, unscaled, reaches most of its half-width.
        EXPECT_EQ(at(0.9 * place.ground_half_width, 0), fill);
        // The margin is clear.
        EXPECT_EQ(at(out->rect.minX() + 1, out->rect.minY() + 1).a, 0);
        EXPECT_EQ(at(out->rect.maxX() - 1, out->rect.maxY() - 1).a, 0);
    }
}

TEST(WispRender, ScreenScaleNotAboveZeroCountsAsOne) {
    const auto one = mw_wisp_render(mw_relight_palette_for(0), 4, 900, 1);
    // NaN is listed because it fails every ordering comparison: a test for `ss <= 0` would let it
    // through.
    for (double ss : {0.0, -2.0, kNaN}) {
        const auto out = mw_wisp_render(mw_relight_palette_for(0), 4, 900, ss);
        ASSERT_TRUE(one && out);
        // The rectangle is snapped to the pixel grid, so it also shows which scale was used.
        EXPECT_EQ(out->rect, one->rect);
        EXPECT_EQ(out->image.pixels()->width(), one->image.pixels()->width());
    }
}

} // namespace
