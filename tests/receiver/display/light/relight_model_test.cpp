/*
 * Checks the numbers of the relight model: the arc's geometry, the arrival and sunset tracks over
 * time, sky and body colours, easing curves, and the alphas of glow, opening, rim and craters.
 * Expected values are either worked out separately in the test, as with the chord formula and the
 * bisection solver, or written as tables of constants. The model's y grows downwards, so a y
 * greater than the height lies below the bottom edge. NaN, infinite and out-of-range input is
 * tested beside ordinary values, because the model answers it with fixed results.
 */
#include "receiver/display/light/relight_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Screen {
    double w, h;
};
// Both sizes are 16:9 and differ by a factor of 4, so together they test scaling and not a change
// of shape.
constexpr Screen kScreens[] = {{5120, 2880}, {1280, 720}};

// NaN never compares equal, so this also fails if NaN leaks into either track. A field added to
// the track needs its own line here, or differences in it go unnoticed.
void expect_track_eq(const mw_relight_track &a, const mw_relight_track &b) {
    EXPECT_DOUBLE_EQ(a.light, b.light);
    EXPECT_DOUBLE_EQ(a.settle, b.settle);
    EXPECT_DOUBLE_EQ(a.glow, b.glow);
    EXPECT_DOUBLE_EQ(a.body_y, b.body_y);
    EXPECT_DOUBLE_EQ(a.reveal_y, b.reveal_y);
    EXPECT_DOUBLE_EQ(a.reveal_r, b.reveal_r);
    EXPECT_DOUBLE_EQ(a.reveal_amount, b.reveal_amount);
    EXPECT_DOUBLE_EQ(a.rim, b.rim);
    EXPECT_DOUBLE_EQ(a.wisp_alpha, b.wisp_alpha);
    EXPECT_DOUBLE_EQ(a.wisp_glow, b.wisp_glow);
}

TEST(RelightArc, CircleThroughBothBottomCornersWithItsTopAtFortyFourPercent) {
    for (const Screen &s : kScreens) {
        SCOPED_TRACE(s.w);
        const mw_relight_arc arc = mw_relight_arc_for(s.w, s.h);
        // Sagitta of the chord across the bottom edge: half-chord W/2, height 0.56·H.
        const double half = s.w / 2, sag = 0.56 * s.h;
        // At 1280 × 720 the half-chord is 640 and the sagitta 403.2, so the radius is about 709.5
        // and the centre sits at y = 316.8 + 709.5, about 1026.3, well below the screen.
        const double radius = (half * half + sag * sag) / (2 * sag);
        EXPECT_NEAR(arc.radius, radius, 1e-9 * radius);
        EXPECT_DOUBLE_EQ(arc.cx, s.w / 2);
        EXPECT_NEAR(arc.cy - arc.radius, 0.44 * s.h, 1e-9 * s.h);
        // Both bottom corners must be one radius from the centre, which is what makes the arc meet
        // the edge exactly at the corners.
        EXPECT_NEAR(std::hypot(0 - arc.cx, s.h - arc.cy), arc.radius, 1e-9 * radius);
        EXPECT_NEAR(std::hypot(s.w - arc.cx, s.h - arc.cy), arc.radius, 1e-9 * radius);
        // The arrival starts with the whole disc below the bottom edge.
        EXPECT_GT(arc.arrival_y - arc.radius, s.h);
        // The sunset's body ends 1.22 radii below the bottom edge, and the ring's alpha reaches 0
        // at that same 1.22, so the ring has left the screen along with the disc.
        EXPECT_NEAR(arc.sunset_base + 0.2 * arc.radius, 1.22 * arc.radius + s.h, 1e-9 * radius);
        // Covering radius reaches a top corner with 6 % of H to spare.
        EXPECT_NEAR(arc.cover_radius, std::hypot(arc.cx, arc.cy) + 0.06 * s.h, 1e-9 * radius);
        // The right corner is measured separately from the left one used above. At 1280 × 720 the
        // distance is about 1209.5 against a covering radius of about 1252.7.
        EXPECT_GT(arc.cover_radius, std::hypot(s.w - arc.cx, arc.cy));
    }
}

TEST(RelightArc, SizesThatAreNotFiniteAndAboveZeroGiveAZeroArcAndEndValues) {
    // Each dimension is tried at zero, below zero or not finite while the other stays usable, so
    // checking only one of them is not enough.
    const Screen bad[] = {{0, 720},     {1280, 0},   {-1280, 720}, {kNaN, 720},
                          {1280, kNaN}, {kInf, 720}, {1280, -kInf}};
    // These initialisers are positional and follow the declared field order of mw_relight_track;
    // reordering that struct silently changes what they mean.
    const mw_relight_track arrival_end = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1};
    const mw_relight_track sunset_end = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const Screen &s : bad) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        const mw_relight_arc arc = mw_relight_arc_for(s.w, s.h);
        EXPECT_EQ(arc.radius, 0);
        EXPECT_EQ(arc.cx, 0);
        EXPECT_EQ(arc.cy, 0);
        EXPECT_EQ(arc.arrival_y, 0);
        EXPECT_EQ(arc.sunset_base, 0);
        EXPECT_EQ(arc.cover_radius, 0);
        // 1.0 s is early in both tracks, yet the end values are expected: without a usable size
        // there is no motion to sample.
        expect_track_eq(mw_relight_arrival_at(1.0, s.w, s.h), arrival_end);
        expect_track_eq(mw_relight_sunset_at(1.0, s.w, s.h), sunset_end);
    }
}

TEST(RelightArc, SoftEdgeAndLineWidthFollowTheHeightWithFloors) {
    // The soft edge is 5 % of the height with a floor of 2, and the line width 0.16 % with a floor
    // of 1: at 720 that is 36 and 1.152. At 20 the products are 1 and 0.032, so the floors apply,
    // as they do for zero, negative and NaN heights.
    struct Case {
        double h, soft, line;
    } cases[] = {{0, 2, 1},  {kNaN, 2, 1},     {-5, 2, 1},
                 {20, 2, 1}, {720, 36, 1.152}, {2880, 144, 4.608}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.h);
        EXPECT_DOUBLE_EQ(mw_relight_soft_edge(c.h), c.soft);
        EXPECT_DOUBLE_EQ(mw_relight_line_width(c.h), c.line);
    }
}

TEST(RelightTrack, ArrivalStartsUnderTheSheetAndEndsOnThePicture) {
    EXPECT_DOUBLE_EQ(mw_relight_duration(0), 4.6);
    for (const Screen &s : kScreens) {
        SCOPED_TRACE(s.w);
        const mw_relight_arc arc = mw_relight_arc_for(s.w, s.h);
        const mw_relight_track start = mw_relight_arrival_at(0, s.w, s.h);
        EXPECT_GT(start.body_y - arc.radius, s.h);
        // The opening already has the body's radius at the start; nothing shows through because
        // the amount is still 0.
        EXPECT_DOUBLE_EQ(start.reveal_r, arc.radius);
        EXPECT_EQ(start.reveal_amount, 0);
        EXPECT_EQ(start.light, 0);
        EXPECT_EQ(start.wisp_alpha, 0);
        EXPECT_EQ(mw_relight_sheet_opacity(0), 1);

        // The light's window is 0.2..2.1 on a symmetric curve: half way at 1.15 s.
        EXPECT_NEAR(mw_relight_arrival_at(1.15, s.w, s.h).light, 0.5, 1e-9);
        // The light's window closes at 2.1 s, and the body has to be at rest on the arc's centre
        // by the same moment.
        const mw_relight_track risen = mw_relight_arrival_at(2.1, s.w, s.h);
        EXPECT_DOUBLE_EQ(risen.body_y, arc.cy);
        EXPECT_EQ(risen.light, 1);

        const mw_relight_track end = mw_relight_arrival_at(4.6, s.w, s.h);
        // The opening has to end at the covering radius, since anything smaller would leave the
        // top corners of the picture hidden.
        EXPECT_DOUBLE_EQ(end.reveal_r, arc.cover_radius);
        EXPECT_EQ(end.reveal_amount, 1);
        EXPECT_EQ(end.rim, 0);
        EXPECT_EQ(end.wisp_alpha, 0);
        EXPECT_DOUBLE_EQ(end.reveal_y, arc.cy);
        EXPECT_EQ(mw_relight_sheet_opacity(0.35), 0);
    }
}

TEST(RelightTrack, SunsetClosesOverThePictureAndSettlesTheSky) {
    EXPECT_DOUBLE_EQ(mw_relight_duration(1), 4.9);
    // The tracks take no night flag; the loop matters for the palette used in the sky check at the
    // end.
    for (int night = 0; night < 2; ++night) {
        for (const Screen &s : kScreens) {
            SCOPED_TRACE(testing::Message() << s.w << " night " << night);
            const mw_relight_arc arc = mw_relight_arc_for(s.w, s.h);
            const mw_relight_track start = mw_relight_sunset_at(0, s.w, s.h);
            EXPECT_DOUBLE_EQ(start.reveal_r, arc.cover_radius);
            EXPECT_EQ(start.reveal_amount, 1);
            EXPECT_EQ(start.light, 1);
            // The opening is fully closed by 2.3 s, less than half way through, and the rest of
            // the track belongs to the sky.
            EXPECT_EQ(mw_relight_sunset_at(2.3, s.w, s.h).reveal_amount, 0);

            const mw_relight_track end = mw_relight_sunset_at(4.9, s.w, s.h);
            EXPECT_EQ(end.glow, 0);
            EXPECT_NEAR(end.body_y - arc.radius - s.h, 0.22 * arc.radius, 1e-9 * arc.radius);
            const mw_relight_palette *p = mw_relight_palette_for(night);
            const mw_relight_sky sky = mw_relight_sky_at(p, end.light, end.settle);
            // Once settled, the gradient is flat: all three stops equal the settled colour.
            // Palette entries are 0..255 while sky colours are 0..1, hence the division.
            for (const mw_rl_colour &c : {sky.top, sky.middle, sky.bottom}) {
                EXPECT_DOUBLE_EQ(c.r, p->settled.r / 255.0);
                EXPECT_DOUBLE_EQ(c.g, p->settled.g / 255.0);
                EXPECT_DOUBLE_EQ(c.b, p->settled.b / 255.0);
            }
        }
    }
}

TEST(RelightTrack, TimesOutsideTheDurationHoldTheEndValues) {
    const Screen s = kScreens[1];
    // NaN and minus infinity count as time 0, plus infinity as the end. `same_as` is written for
    // the arrival.
    struct Case {
        double t, same_as;
    } cases[] = {{-3, 0}, {-kInf, 0}, {kNaN, 0}, {5.0, 4.6}, {60, 4.6}, {kInf, 4.6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        expect_track_eq(mw_relight_arrival_at(c.t, s.w, s.h),
                        mw_relight_arrival_at(c.same_as, s.w, s.h));
        // The sunset lasts 4.9 s, so the arrival's end time is swapped for its own. The smallest
        // late time, 5.0, is past both durations, which lets one table serve both tracks.
        const double sunset_same = c.same_as == 0 ? 0 : 4.9;
        expect_track_eq(mw_relight_sunset_at(c.t, s.w, s.h),
                        mw_relight_sunset_at(sunset_same, s.w, s.h));
    }
    // A NaN time keeps the sheet fully opaque, in line with the tracks treating it as the start.
    EXPECT_EQ(mw_relight_sheet_opacity(kNaN), 1);
    EXPECT_EQ(mw_relight_sheet_opacity(-1), 1);
    EXPECT_EQ(mw_relight_sheet_opacity(9), 0);
}

// Sky slopes per unit of light, from top0 to top1 and bottom0 to bottom1.
TEST(RelightSky, StopsFollowTheSlopesRoundedThenSettleWithoutRounding) {
    struct Set {
        int night;
        // Each channel is start + slope * light in 0..255 codes, so the day top's red runs from 14
        // to 14 + 44 = 58.
        double top0[3], top_slope[3], bottom0[3], bottom_slope[3];
    } sets[] = {
        {0, {14, 11, 8}, {44, 17, 12}, {26, 18, 13}, {168, 62, 18}},
        {1, {10, 8, 6}, {10, 9, 9}, {17, 14, 11}, {41, 41, 41}},
    };
    for (const Set &set : sets) {
        const mw_relight_palette *p = mw_relight_palette_for(set.night);
        // 0.37 gives fractions that need rounding: the day top's red is 14 + 16.28 = 30.28,
        // expected as 30. At 0.5 the top's green is 19.5, and std::round takes halves away from
        // zero, to 20.
        for (double light : {0.0, 0.25, 0.37, 0.5, 0.9, 1.0}) {
            SCOPED_TRACE(testing::Message() << "night " << set.night << " light " << light);
            const mw_relight_sky sky = mw_relight_sky_at(p, light, 0);
            const double top[3] = {sky.top.r, sky.top.g, sky.top.b};
            const double middle[3] = {sky.middle.r, sky.middle.g, sky.middle.b};
            const double bottom[3] = {sky.bottom.r, sky.bottom.g, sky.bottom.b};
            for (int i = 0; i < 3; ++i) {
                EXPECT_DOUBLE_EQ(top[i] * 255, std::round(set.top0[i] + set.top_slope[i] * light));
                // The middle stop has no table of its own: it is the top stop at 0.8 of its slope.
                // For day red at light 0.37 that is 14 + 13.024, rounded to 27.
                EXPECT_DOUBLE_EQ(middle[i] * 255,
                                 std::round(set.top0[i] + set.top_slope[i] * 0.8 * light));
                EXPECT_DOUBLE_EQ(bottom[i] * 255,
                                 std::round(set.bottom0[i] + set.bottom_slope[i] * light));
            }
        }
    }
    // Day top green at light 0 is 11, settled 16: half settled is 13.5, not rounded again.
    const mw_relight_sky half = mw_relight_sky_at(mw_relight_palette_for(0), 0, 0.5);
    EXPECT_DOUBLE_EQ(half.top.g * 255, 13.5);
    // Day top red at light 0.5: 14 + 22 = 36; a quarter of the way to 20 gives 32.
    const mw_relight_sky part = mw_relight_sky_at(mw_relight_palette_for(0), 0.5, 0.25);
    EXPECT_DOUBLE_EQ(part.top.r * 255, 32);
}

// y of a curve at x by bisection on x(u), which is increasing on 0..1 for these curves.
double bisect_curve(double x1, double y1, double x2, double y2, double x) {
    // One axis of a cubic Bézier whose ends are fixed at 0 and 1: the first end's term is zero and
    // drops out, and the last is just u cubed.
    auto axis = [](double p1, double p2, double u) {
        double v = 1 - u;
        return 3 * v * v * u * p1 + 3 * v * u * u * p2 + u * u * u;
    };
    double lo = 0, hi = 1;
    // `lo` moves up while x(mid) is still short of x and `hi` comes down otherwise, so the answer
    // stays between them. 200 halvings go past what a double can resolve, so no stopping test is
    // needed.
    for (int i = 0; i < 200; ++i) {
        double mid = (lo + hi) / 2;
        (axis(x1, x2, mid) < x ? lo : hi) = mid;
    }
    return axis(y1, y2, (lo + hi) / 2);
}

TEST(RelightCurve, NewtonSolverMatchesBisectionForEveryNamedCurve) {
    // The control points repeat what each named kind stands for, so changing a curve in the model
    // means changing its row here.
    struct Named {
        int kind;
        double x1, y1, x2, y2;
    } curves[] = {{mw_rl_in_out, 0.42, 0, 0.58, 1},
                  {mw_rl_quick, 0.2, 0.8, 0.2, 1},
                  {mw_rl_rise, 0.45, 0, 0.2, 1},
                  {mw_rl_accelerate, 0.55, 0, 0.85, 0.35}};
    for (const Named &c : curves) {
        double worst = 0;
        // 2001 evenly spaced points, with both ends included.
        for (int i = 0; i <= 2000; ++i) {
            const double x = i / 2000.0;
            const double want = bisect_curve(c.x1, c.y1, c.x2, c.y2, x);
            // The named curve and the general solver are measured against the same reference, so a
            // wrong control point in the model's own table shows up as well as a solver error.
            worst = std::max(worst, std::fabs(mw_rl_ease(c.kind, x) - want));
            worst = std::max(worst, std::fabs(mw_rl_bezier(c.x1, c.y1, c.x2, c.y2, x) - want));
        }
        EXPECT_LE(worst, 1e-6) << "curve " << c.kind;
    }
}

TEST(RelightCurve, EndsClampAndWindowsHoldOutsideThemselves) {
    for (int kind = 0; kind < 4; ++kind) {
        EXPECT_EQ(mw_rl_ease(kind, -0.5), 0);
        EXPECT_EQ(mw_rl_ease(kind, 0), 0);
        EXPECT_EQ(mw_rl_ease(kind, kNaN), 0);
        EXPECT_EQ(mw_rl_ease(kind, 1), 1);
        EXPECT_EQ(mw_rl_ease(kind, 7), 1);
        // A time before the window gives 0, one after it gives 1, and NaN counts as before it.
        EXPECT_EQ(mw_rl_ease_between(kind, 2.0, 2.2, 3.0), 0);
        EXPECT_EQ(mw_rl_ease_between(kind, 3.5, 2.2, 3.0), 1);
        EXPECT_EQ(mw_rl_ease_between(kind, kNaN, 2.2, 3.0), 0);
    }
    // The window is divided by its width: at 2.6 s the 2.2..3.0 window is half way.
    EXPECT_NEAR(mw_rl_ease_between(mw_rl_in_out, 2.6, 2.2, 3.0), 0.5, 1e-9);
    // An unknown kind is the default curve.
    EXPECT_EQ(mw_rl_ease(9, 0.3), mw_rl_ease(mw_rl_in_out, 0.3));
}

TEST(RelightBody, ColourFollowsTheStopsAndTheRingFadesOutside) {
    const mw_relight_palette *day = mw_relight_palette_for(0);
    const mw_relight_palette *night = mw_relight_palette_for(1);
    // At each stop location its colour; half way between the first two stops, their mean.
    mw_rl_colour c = mw_relight_body_colour(day, 0.62);
    EXPECT_DOUBLE_EQ(c.g * 255, 226);
    c = mw_relight_body_colour(day, 0.31);
    EXPECT_NEAR(c.g * 255, (246 + 226) / 2.0, 1e-9);
    c = mw_relight_body_colour(night, 0.9);
    EXPECT_DOUBLE_EQ(c.b * 255, 214);
    // Past the last stop the last colour is held instead of being extrapolated.
    c = mw_relight_body_colour(night, 1.5);
    EXPECT_DOUBLE_EQ(c.r * 255, 185);
    c = mw_relight_body_colour(day, 2);
    EXPECT_DOUBLE_EQ(c.r * 255, 242);

    // The ring holds its full alpha up to 0.98 and then falls in two straight pieces, to 1.064 and
    // to 1.22. The rows between are midpoints: at 1.022 the day value is (0.5 + 0.18) / 2 = 0.34.
    struct Case {
        double d, day, night;
    } ring[] = {{0.5, 0.5, 0.28},   {0.98, 0.5, 0.28},   {1.022, 0.34, 0.19},
                {1.064, 0.18, 0.1}, {1.142, 0.09, 0.05}, {1.22, 0, 0},
                {3, 0, 0}};
    for (const Case &r : ring) {
        SCOPED_TRACE(r.d);
        EXPECT_NEAR(mw_relight_ring_alpha(day, r.d), r.day, 1e-9);
        EXPECT_NEAR(mw_relight_ring_alpha(night, r.d), r.night, 1e-9);
    }
}

TEST(RelightPicture, GlowBandRevealEdgeRimAndCraters) {
    const double h = 720;
    // The glow starts at 0.78 of the height and rises linearly to 0.55 times the strength at the
    // bottom edge. With strength 0.8 that is 0.44 at h, half of it, 0.22, at 0.89 * h, and no more
    // below the edge.
    struct Glow {
        double y, mix;
    } glow[] = {{0, 0},          {0.5 * h, 0},       {0.78 * h, 0}, {0.89 * h, 0.55 * 0.8 * 0.5},
                {h, 0.55 * 0.8}, {2 * h, 0.55 * 0.8}};
    for (const Glow &g : glow) {
        SCOPED_TRACE(g.y);
        EXPECT_NEAR(mw_relight_glow_mix(0.8, g.y, h), g.mix, 1e-12);
    }
    // A zero height gives no glow instead of a division by zero.
    EXPECT_EQ(mw_relight_glow_mix(1, 700, 0), 0);

    // Opening of radius 100 with a 36-point soft edge at amount 0.9.
    struct Reveal {
        // The soft edge lies inside the radius: full alpha up to 100 - 36 = 64, half at 82,
        // nothing from 100 outwards.
        double d, alpha;
    } reveal[] = {{0, 0.9}, {64, 0.9}, {82, 0.45}, {100, 0}, {150, 0}};
    for (const Reveal &r : reveal) {
        SCOPED_TRACE(r.d);
        EXPECT_NEAR(mw_relight_reveal_alpha(0.9, 100, 36, r.d), r.alpha, 1e-12);
    }

    // The rim band around r = 100, soft 10: 86..106.
    mw_relight_rim_stop stops[4];
    const mw_relight_palette *day = mw_relight_palette_for(0);
    mw_relight_rim_stops(day, 100, 10, 0.5, stops);
    // The band runs from r - 1.4 * soft to r + 0.6 * soft, 20 wide here, with its inner stops at
    // 0.62 and 0.8 of the width: 98.4 and 102.
    const double radii[4] = {86, 86 + 0.62 * 20, 86 + 0.8 * 20, 106};
    // Alphas scale with the rim strength passed in: at 0.5 the two inner stops are 0.72 and 0.55
    // halved, and both ends are 0 so the band has no hard border.
    const double alphas[4] = {0, 0.36, 0.275, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(stops[i].radius, radii[i], 1e-9) << i;
        EXPECT_NEAR(stops[i].alpha, alphas[i], 1e-12) << i;
    }
    // Rim stop colours are 0..255 codes, unlike the crater shades below, which are 0..1 and are
    // multiplied by 255 before comparing.
    EXPECT_EQ(stops[1].colour.g, 214);
    EXPECT_EQ(stops[2].colour.g, 248);
    // A small opening keeps its band's inner edge at the centre.
    mw_relight_rim_stops(day, 5, 10, 1, stops);
    // The inner edge would be 5 - 14 = -9 and is held at 0, while the outer edge stays unclamped
    // at 5 + 6 = 11.
    EXPECT_EQ(stops[0].radius, 0);
    EXPECT_DOUBLE_EQ(stops[3].radius, 11);

    const mw_relight_crater &c = mw_relight_craters[0];
    // The alpha peaks at the centre, 1.6 * 0.16 = 0.256, is half that at distance 0.5 and is 0
    // from 1 outwards. The colour shifts with distance too, so it is checked at both points.
    EXPECT_NEAR(mw_relight_crater_shade(c, 0).alpha, 1.6 * 0.16, 1e-12);
    EXPECT_NEAR(mw_relight_crater_shade(c, 0).colour.r * 255, 96, 1e-9);
    EXPECT_NEAR(mw_relight_crater_shade(c, 0.5).alpha, 0.8 * 0.16, 1e-12);
    EXPECT_NEAR(mw_relight_crater_shade(c, 0.5).colour.b * 255, 120, 1e-9);
    EXPECT_EQ(mw_relight_crater_shade(c, 1).alpha, 0);
    EXPECT_EQ(mw_relight_crater_shade(c, 2).alpha, 0);
}

} // namespace
