// The relight scene model: timing curves, the ten values the scene takes at a time (the track),
// the horizon circle and the colour sets that the layer tree and the GPU layer share. Pure
// functions of the kind, the night flag, the time and the size of the area drawn; no state.
//
// Coordinates: x to the right, y downward from the top edge; W and H are the area's width and
// height (points or pixels). Times are seconds since the relight's begin; a time that is not a
// number counts as 0, and times outside 0..duration hold every window at its end.
#pragma once

#include <cstdint>

// The four named timing curves.
enum mw_rl_curve : int {
    mw_rl_in_out = 0,     // (0.42, 0, 0.58, 1): the default of every track value
    mw_rl_quick = 1,      // (0.2, 0.8, 0.2, 1): fast start, long settle
    mw_rl_rise = 2,       // (0.45, 0, 0.2, 1): the body's rise
    mw_rl_accelerate = 3, // (0.55, 0, 0.85, 0.35): the body's fall at sunset
};

// The cubic Bezier timing curve through (0,0), (x1,y1), (x2,y2), (1,1) at x: 0 at or below 0
// (and for a value that is not a number), 1 at or above 1.
double mw_rl_bezier(double x1, double y1, double x2, double y2, double x);
// One of the named curves at x; an unknown kind is the default curve.
double mw_rl_ease(int kind, double x);
// mw_rl_ease at clamp((t - from) / (to - from), 0, 1); a window that is not above zero wide is a
// step at `to`.
double mw_rl_ease_between(int kind, double t, double from, double to);

// The horizon circle through both bottom corners whose top rests at 0.44·H.
struct mw_relight_arc {
    double radius;       // R
    double cx;           // W/2
    double cy;           // the rest y of the centre
    double arrival_y;    // 1.6·R + H: the whole disc below the bottom edge
    double sunset_base;  // 1.02·R + H: the sunset's body ends 0.2·R further down
    double cover_radius; // F: from the rest centre to a top corner, plus 6 % of H
};

// All zero when W or H is not a finite number above 0.
mw_relight_arc mw_relight_arc_for(double w, double h);
// max(0.05·H, 2) and max(0.0016·H, 1); an H that is not a finite number above 0 gives 2 and 1.
double mw_relight_soft_edge(double h);
double mw_relight_line_width(double h);

struct mw_relight_track {
    double light;         // 0..1: how far the sky has brightened
    double settle;        // 0..1: how far the sky has settled to the ready colour
    double glow;          // 0..1: the glow band and the horizon line
    double body_y;        // y of the body's centre
    double reveal_y;      // y of the opening's centre (always cy)
    double reveal_r;      // radius of the opening
    double reveal_amount; // 0..1: how much of the picture shows through the opening
    double rim;           // 0..1: strength of the rim at the opening's edge
    double wisp_alpha;    // 0..1: opacity of the wisp figure
    double wisp_glow;     // 0..1: strength of the wisp's glow and shadow
};

// The track at t. A size that is not finite and above 0 gives the end values on a zero arc.
mw_relight_track mw_relight_arrival_at(double t, double w, double h);
mw_relight_track mw_relight_sunset_at(double t, double w, double h);
// 4.6 s for an arrival, 4.9 s for a sunset.
double mw_relight_duration(int sunset);

// Colour components 0-255; they are divided by 255 when used.
struct mw_rl_rgb {
    uint8_t r, g, b;
};

// A night crater in units of R relative to the body's centre (y downward).
struct mw_relight_crater {
    double x, y, radius, alpha;
};

struct mw_relight_palette {
    double body_locations[5]; // fractions of R
    mw_rl_rgb body_colours[5];
    int body_stops;
    mw_rl_rgb corona;
    mw_rl_rgb line;
    mw_rl_rgb sky_top0, sky_bottom0; // at light 0
    mw_rl_rgb sky_top1, sky_bottom1; // at light 1
    mw_rl_rgb settled;               // all three sky stops once settled
    mw_rl_rgb wisp_fill;
    mw_rl_rgb wisp_glow;
    double ring_a0; // ring alpha inside
    double ring_a1; // ring alpha outside
    mw_rl_rgb rim_inner;
    mw_rl_rgb rim_peak;
    mw_rl_rgb sheet;
};

const mw_relight_palette *mw_relight_palette_for(int night);

// The night body's craters and their shading (alpha 1.6 × the crater's at the centre, 0 at its
// radius).
extern const mw_relight_crater mw_relight_craters[4];
inline constexpr mw_rl_rgb mw_relight_crater_centre = {96, 100, 112};
inline constexpr mw_rl_rgb mw_relight_crater_edge = {112, 116, 128};

// A colour with components 0..1.
struct mw_rl_colour {
    double r, g, b;
};

// The sky's three stops, at 0 (top), 0.55 and 1 (bottom) of the height.
inline constexpr double mw_relight_sky_locations[3] = {0.0, 0.55, 1.0};
struct mw_relight_sky {
    mw_rl_colour top, middle, bottom;
};
// The sky for a track's light and settle: each stop rounded to whole components at the light,
// then moved toward the settled colour without a second rounding.
mw_relight_sky mw_relight_sky_at(const mw_relight_palette *palette, double light, double settle);

// The body's colour at a distance of d_over_r radii from its centre (the last stop beyond it).
mw_rl_colour mw_relight_body_colour(const mw_relight_palette *palette, double d_over_r);
// The corona ring's alpha at d_over_r radii: a0 out to 0.98, a0 to a1 by 1.064, to 0 by 1.22.
double mw_relight_ring_alpha(const mw_relight_palette *palette, double d_over_r);
// The arrival's sheet: 1 at t = 0, gone at 0.35 s.
double mw_relight_sheet_opacity(double t);

// How far the sky mixes toward the corona at y: 0 above the glow band (0.78·H), rising to
// 0.55 × glow at the bottom edge.
double mw_relight_glow_mix(double glow, double y, double h);
// The picture's alpha through the opening at distance d from its centre: the amount inside
// r − soft, fading to 0 at r.
double mw_relight_reveal_alpha(double amount, double r, double soft, double d);

// One stop of the rim's radial band; radii from the opening's centre.
struct mw_relight_rim_stop {
    double radius;
    mw_rl_rgb colour;
    double alpha;
};
// Clear at r0 = max(0, r − 1.4·soft), the inner colour at 0.72 × rim by 62 % of the band, the
// peak colour at 0.55 × rim by 80 %, clear again at r1 = r + 0.6·soft. The clear ends carry
// their neighbour's colour so that nothing darker blends in.
void mw_relight_rim_stops(const mw_relight_palette *palette, double r, double soft, double rim,
                          mw_relight_rim_stop out[4]);

// A crater's shade at d_over_radius of its own radius: from the centre colour at 1.6 × its
// alpha to the edge colour at alpha 0; nothing beyond.
struct mw_relight_shade {
    mw_rl_colour colour;
    double alpha;
};
mw_relight_shade mw_relight_crater_shade(const mw_relight_crater &crater, double d_over_radius);
