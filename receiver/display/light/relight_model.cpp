/*
 * Turns a time and an area size into the numbers the relight is drawn from. A time is cut into
 * windows, each window is shaped by a Bezier curve, and the results are combined with the circle
 * from mw_relight_arc_for to form a track for the arrival or the sunset. The track's light and
 * settle then go with a palette into mw_relight_sky_at, while the body, ring, reveal, rim and
 * crater functions give a colour or alpha for a distance. The constant tables are the only shared
 * data, so calls can come in any order.
 */
#include "receiver/display/light/relight_model.h"

#include <algorithm>
#include <cmath>

namespace {

// The latest arrival window ends at 4.4. From this time on mw_relight_arrival_at pins its end
// values, so a value below 4.4 would make the picture jump.
constexpr double kArrivalSeconds = 4.6;
constexpr double kSunsetSeconds = 4.9;

struct Curve {
    double x1, y1, x2, y2;
};
// Indexed by mw_rl_curve, so the order must match the enum. Entry 0 also serves unknown kinds.
constexpr Curve kCurves[4] = {
    {0.42, 0.0, 0.58, 1.0},
    {0.2, 0.8, 0.2, 1.0},
    {0.45, 0.0, 0.2, 1.0},
    {0.55, 0.0, 0.85, 0.35},
};

double bezier_axis(double p1, double p2, double u) {
    double v = 1.0 - u;
    return 3.0 * v * v * u * p1 + 3.0 * v * u * u * p2 + u * u * u;
}

// The derivative of bezier_axis in u. The two must change together, or the Newton steps in
// mw_rl_bezier go astray.
double bezier_axis_slope(double p1, double p2, double u) {
    double v = 1.0 - u;
    return 3.0 * v * v * p1 + 6.0 * v * u * (p2 - p1) + 3.0 * u * u * (1.0 - p2);
}

// Not a number passes through, since both comparisons fail; callers filter it first.
double clamp01(double v) {
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

double lerp(double p, double q, double f) {
    return p + (q - p) * f;
}

double time_or_zero(double t) {
    return std::isnan(t) ? 0.0 : t;
}

bool size_valid(double w, double h) {
    return std::isfinite(w) && std::isfinite(h) && w > 0.0 && h > 0.0;
}

double ease(double t, double from, double to) {
    return mw_rl_ease_between(mw_rl_in_out, t, from, to);
}

// Rounds to the nearest whole number, halves away from zero.
double nearest(double v) {
    return std::round(v);
}

mw_rl_colour unit_colour(mw_rl_rgb c) {
    return {c.r / 255.0, c.g / 255.0, c.b / 255.0};
}

// Filled by position in the struct's field order. Many neighbouring fields share one type, so a
// swapped pair still compiles.
const mw_relight_palette kDay = {
    {0.0, 0.62, 0.86, 0.965, 1.0},
    {{255, 246, 228}, {255, 226, 170}, {255, 184, 98}, {255, 142, 64}, {242, 112, 58}},
    5,
    {255, 150, 70},
    {255, 217, 168},
    {14, 11, 8},
    {26, 18, 13},
    {58, 28, 20},
    {194, 80, 31},
    {20, 16, 12},
    {18, 12, 8},
    {255, 170, 90},
    0.5,
    0.18,
    {255, 214, 160},
    {255, 248, 236},
    {246, 240, 230},
};

// Four stops only: the fifth location and colour are zero, and body_stops keeps loops from reading
// them.
const mw_relight_palette kNight = {
    {0.0, 0.7, 0.9, 1.0},
    {{239, 235, 227}, {228, 224, 216}, {207, 209, 214}, {185, 190, 200}},
    4,
    {214, 220, 232},
    {230, 227, 220},
    {10, 8, 6},
    {17, 14, 11},
    {20, 17, 15},
    {58, 55, 52},
    {14, 11, 8},
    {10, 8, 6},
    {214, 220, 232},
    0.28,
    0.1,
    {214, 220, 232},
    {255, 248, 236},
    {14, 11, 8},
};

} // namespace

// The first three reach past the disc's edge (the first to about 0.92 + 0.2 of R). The shader
// blends them into the disc before applying its edge coverage, which cuts off the overhang.
const mw_relight_crater mw_relight_craters[4] = {
    {-0.42, -0.82, 0.2, 0.16},
    {0.18, -0.9, 0.14, 0.13},
    {0.5, -0.72, 0.17, 0.11},
    {-0.1, -0.7, 0.1, 0.1},
};

double mw_rl_bezier(double x1, double y1, double x2, double y2, double x) {
    if (std::isnan(x) || x <= 0.0) return 0.0;
    if (x >= 1.0) return 1.0;
    // The curve gives x and y in terms of u, so u is first solved for x by Newton's method,
    // starting at x itself. For the default curve at x = 0.25 the first step moves u from 0.25 to
    // about 0.225, and the y there is about 0.129.
    double u = x;
    for (int i = 0; i < 8; ++i) {
        double slope = bezier_axis_slope(x1, x2, u);
        // A nearly flat curve would make the division blow up, so the current u is kept.
        if (std::fabs(slope) < 1e-6) break;
        u = clamp01(u - (bezier_axis(x1, x2, u) - x) / slope);
    }
    return bezier_axis(y1, y2, u);
}

double mw_rl_ease(int kind, double x) {
    const Curve &c = kCurves[kind >= 0 && kind < 4 ? kind : 0];
    return mw_rl_bezier(c.x1, c.y1, c.x2, c.y2, x);
}

double mw_rl_ease_between(int kind, double t, double from, double to) {
    t = time_or_zero(t);
    // Also true when a bound is not a number, and keeps the division below from a zero width.
    if (!(to > from)) return mw_rl_ease(kind, t < to ? 0.0 : 1.0);
    return mw_rl_ease(kind, clamp01((t - from) / (to - from)));
}

mw_relight_arc mw_relight_arc_for(double w, double h) {
    mw_relight_arc arc{};
    if (!size_valid(w, h)) return arc;
    double a = w / 2.0;
    double c = 0.56 * h;
    // Radius from half the chord (a) and the height of the cap (c). For 1600 by 1000, a = 800 and
    // c = 560 give R = 851.4 and cy = 1291.4, so the top lies at 440.
    arc.radius = (a * a + c * c) / (2.0 * c);
    arc.cx = w / 2.0;
    arc.cy = arc.radius - c + h;
    arc.arrival_y = 1.6 * arc.radius + h;
    arc.sunset_base = 1.02 * arc.radius + h;
    // The margin of 0.06·h is wider than the soft edge of 0.05·h, so from h = 40 up the top
    // corners lie inside the fully open part.
    arc.cover_radius = std::hypot(w / 2.0, arc.cy) + 0.06 * h;
    return arc;
}

double mw_relight_soft_edge(double h) {
    if (!std::isfinite(h) || !(h > 0.0)) return 2.0;
    return std::max(0.05 * h, 2.0);
}

double mw_relight_line_width(double h) {
    if (!std::isfinite(h) || !(h > 0.0)) return 1.0;
    return std::max(0.0016 * h, 1.0);
}

double mw_relight_duration(int sunset) {
    return sunset ? kSunsetSeconds : kArrivalSeconds;
}

mw_relight_track mw_relight_arrival_at(double t, double w, double h) {
    t = std::max(time_or_zero(t), 0.0);
    if (!size_valid(w, h)) {
        t = kArrivalSeconds;
        h = 0.0;
    }
    const mw_relight_arc arc = mw_relight_arc_for(w, h);
    mw_relight_track k{};
    k.light = ease(t, 0.2, 2.1);
    k.settle = 0.0;
    // A rising window times one minus a later window: full from 0.6 to 2.2, then half at 2.6. The
    // rim and wisp_alpha use the same form.
    k.glow = ease(t, 0.0, 0.6) * (1.0 - ease(t, 2.2, 3.0));
    k.body_y = lerp(arc.arrival_y, arc.cy, mw_rl_ease_between(mw_rl_rise, t, 0.3, 2.1));
    k.reveal_y = arc.cy;
    k.reveal_r = lerp(arc.radius, arc.cover_radius, ease(t, 2.4, 4.1));
    k.reveal_amount = ease(t, 1.9, 2.6);
    k.rim = k.reveal_amount * (1.0 - ease(t, 3.7, 4.4));
    k.wisp_alpha = ease(t, 0.15, 0.7) * (1.0 - ease(t, 2.8, 3.6));
    k.wisp_glow = ease(t, 0.6, 2.0);
    if (t >= kArrivalSeconds) {
        k.reveal_amount = 1.0;
        k.rim = 0.0;
        k.wisp_alpha = 0.0;
        // lerp computes p + (q - p), which can miss q by a rounding error; this sets the exact
        // radius.
        k.reveal_r = arc.cover_radius;
    }
    return k;
}

mw_relight_track mw_relight_sunset_at(double t, double w, double h) {
    t = std::max(time_or_zero(t), 0.0);
    if (!size_valid(w, h)) {
        t = kSunsetSeconds;
        h = 0.0;
    }
    const mw_relight_arc arc = mw_relight_arc_for(w, h);
    // At t = 0 these are the values of a finished arrival, up to rounding, so a sunset can follow
    // one without a jump.
    mw_relight_track k{};
    k.light = 1.0 - ease(t, 2.2, 4.4);
    k.settle = ease(t, 3.6, 4.9);
    k.glow = ease(t, 2.6, 3.4) * (1.0 - ease(t, 3.9, 4.9));
    k.body_y = lerp(arc.cy, arc.sunset_base + 0.2 * arc.radius,
                    mw_rl_ease_between(mw_rl_accelerate, t, 2.0, 4.0));
    k.reveal_y = arc.cy;
    k.reveal_r = lerp(arc.cover_radius, arc.radius, ease(t, 0.0, 1.7));
    k.reveal_amount = 1.0 - ease(t, 1.5, 2.3);
    k.rim = (1.0 - ease(t, 1.6, 2.2)) * ease(t, 0.0, 0.4);
    k.wisp_alpha = ease(t, 1.0, 1.8) * (1.0 - ease(t, 4.1, 4.9));
    k.wisp_glow = 1.0 - ease(t, 2.6, 4.0);
    return k;
}

const mw_relight_palette *mw_relight_palette_for(int night) {
    return night ? &kNight : &kDay;
}

mw_relight_sky mw_relight_sky_at(const mw_relight_palette *p, double light, double settle) {
    light = std::isnan(light) ? 0.0 : light;
    settle = std::isnan(settle) ? 0.0 : settle;
    auto channel = [&](uint8_t c0, uint8_t c1, double f, uint8_t settled) {
        // Day's top red at light 0.5 is 14 + 44 · 0.5 = 36; settle 0.5 toward 20 then gives 28.
        // The subtraction is done in int, so a falling channel does not wrap.
        double c = nearest(c0 + (c1 - c0) * f);
        return (c + (settled - c) * settle) / 255.0;
    };
    auto stop = [&](mw_rl_rgb c0, mw_rl_rgb c1, double f) {
        return mw_rl_colour{channel(c0.r, c1.r, f, p->settled.r),
                            channel(c0.g, c1.g, f, p->settled.g),
                            channel(c0.b, c1.b, f, p->settled.b)};
    };
    mw_relight_sky sky;
    sky.top = stop(p->sky_top0, p->sky_top1, light);
    sky.middle = stop(p->sky_top0, p->sky_top1, 0.8 * light);
    sky.bottom = stop(p->sky_bottom0, p->sky_bottom1, light);
    return sky;
}

mw_rl_colour mw_relight_body_colour(const mw_relight_palette *p, double d_over_r) {
    const int n = p->body_stops;
    if (std::isnan(d_over_r) || d_over_r <= p->body_locations[0])
        return unit_colour(p->body_colours[0]);
    for (int i = 1; i < n; ++i) {
        double lo = p->body_locations[i - 1], hi = p->body_locations[i];
        // Locations must ascend: past this line lo < d_over_r <= hi, so f stays within 0..1. By
        // day 0.74 is halfway from 0.62 to 0.86 and gives (255, 205, 134).
        if (d_over_r > hi) continue;
        double f = hi > lo ? (d_over_r - lo) / (hi - lo) : 1.0;
        mw_rl_colour a = unit_colour(p->body_colours[i - 1]);
        mw_rl_colour b = unit_colour(p->body_colours[i]);
        return {lerp(a.r, b.r, f), lerp(a.g, b.g, f), lerp(a.b, b.b, f)};
    }
    return unit_colour(p->body_colours[n - 1]);
}

double mw_relight_ring_alpha(const mw_relight_palette *p, double d_over_r) {
    if (std::isnan(d_over_r)) return 0.0;
    if (d_over_r <= 0.98) return p->ring_a0;
    // By day, 1.022 is halfway and gives 0.34. The shader's ring_alpha repeats these limits, so
    // change both together.
    if (d_over_r <= 1.064) return lerp(p->ring_a0, p->ring_a1, (d_over_r - 0.98) / (1.064 - 0.98));
    if (d_over_r <= 1.22) return lerp(p->ring_a1, 0.0, (d_over_r - 1.064) / (1.22 - 1.064));
    return 0.0;
}

double mw_relight_sheet_opacity(double t) {
    return 1.0 - mw_rl_bezier(0.2, 0.8, 0.2, 1.0, time_or_zero(t) / 0.35);
}

double mw_relight_glow_mix(double glow, double y, double h) {
    if (!std::isfinite(h) || !(h > 0.0) || std::isnan(y)) return 0.0;
    const double top = 0.78 * h;
    // With h = 1000, y = 890 is halfway down the band and gives 0.275 · glow.
    return 0.55 * glow * clamp01((y - top) / (h - top));
}

double mw_relight_reveal_alpha(double amount, double r, double soft, double d) {
    if (std::isnan(d) || d >= r) return 0.0;
    // Testing soft here makes a zero width a hard edge instead of a division by zero. With r = 400
    // and soft = 50, d = 375 gives half the amount.
    if (d <= r - soft || !(soft > 0.0)) return amount;
    return amount * (r - d) / soft;
}

void mw_relight_rim_stops(const mw_relight_palette *p, double r, double soft, double rim,
                          mw_relight_rim_stop out[4]) {
    // With r = 400 and soft = 50 the stops fall at 330, 392, 410 and 430. The shader's finish
    // repeats these fractions and must stay in step.
    const double r0 = std::max(0.0, r - 1.4 * soft);
    const double r1 = r + 0.6 * soft;
    const double w = r1 - r0;
    out[0] = {r0, p->rim_inner, 0.0};
    out[1] = {r0 + 0.62 * w, p->rim_inner, 0.72 * rim};
    out[2] = {r0 + 0.8 * w, p->rim_peak, 0.55 * rim};
    out[3] = {r1, p->rim_peak, 0.0};
}

mw_relight_shade mw_relight_crater_shade(const mw_relight_crater &crater, double d_over_radius) {
    if (std::isnan(d_over_radius) || d_over_radius >= 1.0)
        return {unit_colour(mw_relight_crater_edge), 0.0};
    const double f = std::max(d_over_radius, 0.0);
    const mw_rl_colour a = unit_colour(mw_relight_crater_centre);
    const mw_rl_colour b = unit_colour(mw_relight_crater_edge);
    // Alpha falls in a straight line: a crater of alpha 0.16 gives 0.256 at its centre and 0.128
    // halfway out.
    return {{lerp(a.r, b.r, f), lerp(a.g, b.g, f), lerp(a.b, b.b, f)},
            lerp(1.6 * crater.alpha, 0.0, f)};
}
