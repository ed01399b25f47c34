// The relight's fragment function against a plain double-precision walk through the scene's
// steps, and its row form against the per-pixel function, bit for bit.
#include "receiver/display/light/relight_shader.h"

#include "receiver/display/light/relight_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Colour in doubles, nominally 0 to 1 per channel, with red, green and blue already multiplied by
// alpha. `over` and the opening's fade both rely on that form, so a byte colour has to come in
// through `pm` or `opaque`.
struct D4 {
    double r, g, b, a;
};

// Puts t on top of u. The part t leaves uncovered, 1 - t.a, is the share of u that still shows: t
// with alpha 0.25 over an opaque u gives alpha 0.25 + 1 * 0.75 = 1. Swapping the arguments swaps
// which layer is in front.
D4 over(D4 t, D4 u) {
    const double k = 1.0 - t.a;
    return {t.r + u.r * k, t.g + u.g * k, t.b + u.b * k, t.a + u.a * k};
}
D4 pm(mw_rl_rgb c, double a) {
    return {c.r / 255.0 * a, c.g / 255.0 * a, c.b / 255.0 * a, a};
}
D4 opaque(mw_rl_rgb c) {
    return pm(c, 1.0);
}
// Straight line from p at f = 0 to q at f = 1, alpha included. f is not clamped here, so a caller
// whose fraction can leave that range clamps it first, as the disc's stops do.
D4 mix(D4 p, D4 q, double f) {
    return {p.r + (q.r - p.r) * f, p.g + (q.g - p.g) * f, p.b + (q.b - p.b) * f,
            p.a + (q.a - p.a) * f};
}
double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

// The scene at pixel centre (px, py) of a W x H area, straight from the steps.
D4 reference(bool sunset, bool night, double t, double W, double H, double px, double py) {
    // Layers build up in `under` from back to front: sky, bottom glow, bottom line, ring, disc.
    // The opening then cuts through all of them, and the rim and the sheet go on top of what is
    // left. Moving a step changes which layer hides which.
    const mw_relight_palette &p = *mw_relight_palette_for(night);
    const mw_relight_track k =
        sunset ? mw_relight_sunset_at(t, W, H) : mw_relight_arrival_at(t, W, H);
    // The circle: radius through both bottom corners with its top at 0.44 H.
    const double a = W / 2, c = 0.56 * H;
    // Solves R² = a² + (R - c)², where a is half the width and c the height of the cap above the
    // bottom edge. For 640 x 360, a = 320 and c = 201.6, so R = (102400 + 40642.56) / 403.2, about
    // 354.77.
    const double R = (a * a + c * c) / (2 * c);
    // The floors matter on small frames: s is a divisor below, and with lp at least 1 the last
    // row, centred at H - 0.5, gets the line at any height. At H = 360, s is 18 and lp is raised
    // from 0.576 to 1.
    const double s = std::max(0.05 * H, 2.0), lp = std::max(0.0016 * H, 1.0);
    // Sky stops: rounded at the light, moved to the settled colour unrounded.
    auto stop = [&](mw_rl_rgb c0, mw_rl_rgb c1, double light) {
        // Only the first blend is rounded to a whole code. From 10 to 20 at light 0.33 the value
        // is 13.3, rounded to 13; settling halfway to 40 then gives 26.5, which stays as it is.
        // Rounding at the end instead would shift the sky by up to a code.
        auto ch = [&](double v0, double v1, double st) {
            const double v = std::round(v0 + (v1 - v0) * light);
            return (v + (st - v) * k.settle) / 255.0;
        };
        return D4{ch(c0.r, c1.r, p.settled.r), ch(c0.g, c1.g, p.settled.g),
                  ch(c0.b, c1.b, p.settled.b), 1.0};
    };
    const D4 top = stop(p.sky_top0, p.sky_top1, k.light);
    // The middle stop reuses the top colours at 80 % of the light, so it trails the top while the
    // light rises and needs no palette entry of its own.
    const D4 mid = stop(p.sky_top0, p.sky_top1, 0.8 * k.light);
    const D4 bot = stop(p.sky_bottom0, p.sky_bottom1, k.light);
    const double ty = py / H;
    // Two linear pieces that meet at 55 % of the height, row 198 of 360. Both give `mid` there, so
    // the join has no step.
    D4 under = ty < 0.55 ? mix(top, mid, ty / 0.55) : mix(mid, bot, (ty - 0.55) / 0.45);
    // The glow's share climbs linearly from nothing at 0.78 H towards 0.55 * glow at the bottom
    // edge. At H = 360 it starts at 280.8.
    if (py >= 0.78 * H)
        under = mix(under, opaque(p.corona), 0.55 * k.glow * (py - 0.78 * H) / (0.22 * H));
    // Comes after the glow, so at full glow the line's own colour replaces the tinted sky.
    if (py >= H - lp) under = mix(under, opaque(p.line), k.glow);
    // Ring and disc.
    const double d = std::hypot(px - W / 2, py - k.body_y);
    // Ring alpha by distance: flat at ring_a0 inside 0.98 R, a slope to ring_a1 at 1.064 R, then a
    // slope to 0 at 1.22 R. The divisors are the widths of the slopes (1.064 - 0.98 = 0.084 and
    // 1.22 - 1.064 = 0.156), so neighbouring pieces agree at their borders.
    double ring = 0;
    if (d < 0.98 * R)
        ring = p.ring_a0;
    else if (d < 1.064 * R)
        ring = p.ring_a0 + (p.ring_a1 - p.ring_a0) * (d - 0.98 * R) / (0.084 * R);
    else if (d < 1.22 * R)
        ring = p.ring_a1 * (1 - (d - 1.064 * R) / (0.156 * R));
    under = over(pm(p.corona, ring), under);
    // A loose bound that only saves work: the coverage below is already 0 from d = R + 0.5
    // outward, so the test never cuts the soft edge.
    if (d < R + 1) {
        const double x = d / R;
        // The last colour is the fallback for an x beyond the last location, which can happen
        // because x slightly exceeds 1 on the outer half of the edge.
        D4 disc = opaque(p.body_colours[p.body_stops - 1]);
        // Takes the first segment whose upper end reaches x, hence the break. A later segment
        // would also pass the test, but with a fraction clamped to 0.
        for (int i = 0; i + 1 < p.body_stops; ++i)
            if (x <= p.body_locations[i + 1]) {
                const double f = clamp01((x - p.body_locations[i]) /
                                         (p.body_locations[i + 1] - p.body_locations[i]));
                disc = mix(opaque(p.body_colours[i]), opaque(p.body_colours[i + 1]), f);
                break;
            }
        if (night)
            for (const mw_relight_crater &cr : mw_relight_craters) {
                // q is 0 at the crater's centre and 1 from its rim outward. The alpha below has
                // the factor 1 - q, so a pixel outside the crater leaves the disc unchanged and
                // needs no separate test.
                const double q =
                    clamp01(std::hypot(px - (W / 2 + cr.x * R), py - (k.body_y + cr.y * R)) /
                            (cr.radius * R));
                const D4 shade = mix(opaque({96, 100, 112}), opaque({112, 116, 128}), q);
                // The shade is opaque, so each channel is multiplied by this alpha before `over`.
                // The peak, at the centre, is 1.6 times the crater's own alpha.
                const double al = cr.alpha * 1.6 * (1 - q);
                disc = over({shade.r * al, shade.g * al, shade.b * al, al}, disc);
            }
        // One-pixel antialiased edge: 1 up to d = R - 0.5, one half at d = R, 0 from R + 0.5. It
        // is applied after the craters, so they are trimmed by the same edge as the disc.
        const double cov = clamp01(R - d + 0.5);
        under = over({disc.r * cov, disc.g * cov, disc.b * cov, disc.a * cov}, under);
    }
    // The opening leaves the pixel clear where the picture shows.
    const double r = k.reveal_r, dr = std::hypot(px - W / 2, py - k.reveal_y);
    // The full reveal amount applies up to r - s and fades to nothing at r. With s = 18, a pixel 9
    // inside the radius loses half of the amount.
    const double share = k.reveal_amount * (1 - clamp01((dr - (r - s)) / s));
    // Alpha shrinks together with the colours; scaling the colours alone would darken the pixel
    // instead of clearing it.
    D4 out = {under.r * (1 - share), under.g * (1 - share), under.b * (1 - share),
              under.a * (1 - share)};
    if (k.rim > 0) {
        // The rim straddles the opening's edge, with more of it inside. For r = 100 and s = 18 it
        // runs from 74.8 to 110.8, so w = 36, and the inner colour sits at 97.12 and the peak at
        // 103.6. The floor at 0 keeps a small opening from giving a negative start, and w then
        // becomes narrower than 2 s.
        const double r0 = std::max(0.0, r - 1.4 * s), r1 = r + 0.6 * s, w = r1 - r0;
        const double s1 = r0 + 0.62 * w, s2 = r0 + 0.8 * w;
        const D4 in = pm(p.rim_inner, 0.72 * k.rim), peak = pm(p.rim_peak, 0.55 * k.rim);
        const D4 clear = {0, 0, 0, 0};
        D4 rim = clear;
        if (dr > r0 && dr < s1)
            rim = mix(clear, in, (dr - r0) / (s1 - r0));
        else if (dr >= s1 && dr < s2)
            rim = mix(in, peak, (dr - s1) / (s2 - s1));
        else if (dr >= s2 && dr < r1)
            rim = mix(peak, clear, (dr - s2) / (r1 - s2));
        // Laid on after the cut; earlier, the opening would erase the inner part of the rim.
        out = over(rim, out);
    }
    if (!sunset && t < 0.35) {
        // The sheet fades on the quick curve (0.2, 0.8, 0.2, 1) over 0.35 s.
        out = over(pm(p.sheet, 1 - mw_rl_bezier(0.2, 0.8, 0.2, 1, t / 0.35)), out);
    }
    return out;
}

// The 8-bit code of a channel, halves rounded up: 0.5 becomes floor(127.5 + 0.5) = 128. Clamping
// first keeps the result within 0 to 255.
int code(double v) {
    return int(std::floor(clamp01(v) * 255.0 + 0.5));
}

// One named place to compare. The position is a function of the track because the body and the
// opening move with time, so a fixed pixel would miss the feature.
struct Spot {
    const char *what;
    bool sunset;
    double t;
    // Where to look, from the track and the circle at that time.
    double (*x)(const mw_relight_track &, double R, double W, double H);
    double (*y)(const mw_relight_track &, double R, double W, double H);
};

constexpr double kW = 640, kH = 360;

// Several places sit on exact features. "reveal edge" lies 0.025 H inside the radius, half of the
// soft width 0.05 H, where the opening is half faded. "rim" lies 0.01 H outside it, at the rim's
// peak. "ring inner" and "ring" fall on the two slopes, at 1.02 R and 1.1 R. Each entry runs by
// day and by night.
const Spot kSpots[] = {
    {"sky", false, 1.0, [](auto &, double, double, double) { return 30.0; },
     [](auto &, double, double, double) { return 40.0; }},
    {"glow", false, 0.9, [](auto &, double, double, double) { return 4.0; },
     [](auto &, double, double, double H) { return 0.9 * H; }},
    {"line", false, 0.9, [](auto &, double, double, double) { return 4.0; },
     [](auto &, double, double, double H) { return H - 1; }},
    {"ring", false, 2.4, [](auto &, double, double W, double) { return W / 2; },
     [](auto &k, double R, double, double) { return k.body_y - 1.1 * R; }},
    {"ring inner", false, 2.4, [](auto &, double, double W, double) { return W / 2; },
     [](auto &k, double R, double, double) { return k.body_y - 1.02 * R; }},
    {"disc edge", false, 1.2, [](auto &, double, double W, double) { return W / 2; },
     [](auto &k, double R, double, double) { return k.body_y - R; }},
    {"disc inside", false, 1.6, [](auto &, double R, double W, double) { return W / 2 + 0.3 * R; },
     [](auto &k, double R, double, double) { return k.body_y - 0.8 * R; }},
    {"crater", false, 1.8, [](auto &, double R, double W, double) { return W / 2 - 0.42 * R; },
     [](auto &k, double R, double, double) { return k.body_y - 0.8 * R; }},
    {"crater edge", false, 1.8, [](auto &, double R, double W, double) { return W / 2 + 0.6 * R; },
     [](auto &k, double R, double, double) { return k.body_y - 0.72 * R; }},
    {"reveal edge", false, 2.3, [](auto &, double, double W, double) { return W / 2; },
     [](auto &k, double, double, double H) { return k.reveal_y - (k.reveal_r - 0.025 * H); }},
    {"rim", false, 3.0, [](auto &, double, double W, double) { return W / 2; },
     [](auto &k, double, double, double H) { return k.reveal_y - k.reveal_r - 0.01 * H; }},
    {"rim inner", false, 3.0, [](auto &, double, double W, double) { return W / 2 + 40; },
     [](auto &k, double, double, double H) { return k.reveal_y - k.reveal_r + 0.04 * H; }},
    {"paper", false, 0.1, [](auto &, double, double, double) { return 100.0; },
     [](auto &, double, double, double) { return 100.0; }},
    {"sunset rim", true, 1.2, [](auto &, double, double W, double) { return W / 2 - 30; },
     [](auto &k, double, double, double) { return k.reveal_y - k.reveal_r; }},
    {"sunset glow", true, 3.2, [](auto &, double, double, double) { return 10.0; },
     [](auto &, double, double, double H) { return 0.95 * H; }},
    {"sunset settled", true, 4.9, [](auto &, double, double, double) { return 500.0; },
     [](auto &, double, double, double) { return 200.0; }},
};

TEST(RelightShader, ChosenPixelsMatchTheDoubleWalkWithinOneCodeDayAndNight) {
    // The model's radius only places the spots; `reference` works out its own, so the expected
    // colours don't lean on this value.
    const double R = mw_relight_arc_for(kW, kH).radius;
    for (int night = 0; night < 2; ++night)
        for (const Spot &sp : kSpots) {
            const mw_relight_track k = sp.sunset ? mw_relight_sunset_at(sp.t, kW, kH)
                                                 : mw_relight_arrival_at(sp.t, kW, kH);
            const double fx = sp.x(k, R, kW, kH), fy = sp.y(k, R, kW, kH);
            // A spot outside the frame would test nothing, and converting a negative double to
            // uint32_t is undefined, so this check has to come before the casts.
            ASSERT_TRUE(fx >= 0 && fx < kW && fy >= 0 && fy < kH) << sp.what;
            const uint32_t x = uint32_t(fx), y = uint32_t(fy);
            mw_rl_gpu_u u;
            mw_rl_gpu_fill(sp.sunset, night, &u, sp.t, kW, kH);
            const mw_float4 got = mw_rl_gpu_pixel(u, x, y);
            // The shader function takes the pixel's index, while the walk takes a point, so half a
            // pixel is added to reach the same centre.
            const D4 want = reference(sp.sunset, night, sp.t, kW, kH, x + 0.5, y + 0.5);
            const std::string at = std::string(sp.what) + (night ? " night" : " day") + " at " +
                                   std::to_string(x) + "," + std::to_string(y);
            // Float and double results can fall on either side of a rounding border, which moves
            // the code by one. Both codes are ints before the subtraction, so a negative
            // difference reaches `abs` intact.
            EXPECT_LE(std::abs(int(mw_unorm(got.r, 255)) - code(want.r)), 1) << at;
            EXPECT_LE(std::abs(int(mw_unorm(got.g, 255)) - code(want.g)), 1) << at;
            EXPECT_LE(std::abs(int(mw_unorm(got.b, 255)) - code(want.b)), 1) << at;
            EXPECT_LE(std::abs(int(mw_unorm(got.a, 255)) - code(want.a)), 1) << at;
        }
}

TEST(RelightShader, EveryPixelOfSmallFramesMatchesTheDoubleWalkWithinOneCode) {
    // A coarse sweep catches what the chosen pixels miss: the whole of 160 x 90 frames.
    const double W = 160, H = 90;
    for (int night = 0; night < 2; ++night)
        for (int sunset = 0; sunset < 2; ++sunset)
            for (double t : {0.0, 0.2, 1.3, 2.2, 2.9, 3.8, 4.6, 4.9}) {
                mw_rl_gpu_u u;
                mw_rl_gpu_fill(sunset, night, &u, t, W, H);
                // Keeps the largest difference of any channel over the frame's 14,400 pixels, so a
                // bad frame reports one number instead of thousands of failures.
                int worst = 0;
                for (uint32_t y = 0; y < H; ++y)
                    for (uint32_t x = 0; x < W; ++x) {
                        const mw_float4 g = mw_rl_gpu_pixel(u, x, y);
                        const D4 w = reference(sunset, night, t, W, H, x + 0.5, y + 0.5);
                        worst = std::max({worst, std::abs(int(mw_unorm(g.r, 255)) - code(w.r)),
                                          std::abs(int(mw_unorm(g.g, 255)) - code(w.g)),
                                          std::abs(int(mw_unorm(g.b, 255)) - code(w.b)),
                                          std::abs(int(mw_unorm(g.a, 255)) - code(w.a))});
                    }
                EXPECT_LE(worst, 1) << "sunset " << sunset << " night " << night << " t " << t;
            }
}

TEST(RelightShader, TheFillPutsTheSheetOnlyOnEarlyArrivalsAndStaysInsideItsBytes) {
    mw_rl_gpu_u u;
    mw_rl_gpu_fill(0, 1, &u, 0.0, kW, kH);
    EXPECT_FLOAT_EQ(u.paper.w, 1.0f);
    EXPECT_FLOAT_EQ(u.paper.x, 14 / 255.0f); // the night sheet
    // The sheet's end is exclusive: at exactly 0.35 s its alpha has to be 0, not merely small.
    mw_rl_gpu_fill(0, 0, &u, 0.35, kW, kH);
    EXPECT_EQ(u.paper.w, 0.0f);
    mw_rl_gpu_fill(1, 0, &u, 0.0, kW, kH);
    EXPECT_EQ(u.paper.w, 0.0f);
    // The number of colour stops travels as a float in this slot: 5 by day here, 4 by night below.
    EXPECT_FLOAT_EQ(u.body_at4.y, 5.0f);
    mw_rl_gpu_fill(1, 1, &u, std::nan(""), kW, kH);
    EXPECT_FLOAT_EQ(u.body_at4.y, 4.0f);
    EXPECT_EQ(u.body_col[4].w, 0.0f);  // the fifth stop is unused at night
    EXPECT_FLOAT_EQ(u.reveal.z, 1.0f); // a sunset at time 0
}

// Renders a frame with the named function of the "relight" source.
struct Frames : ::testing::Test {
    // Building the row pipeline once makes a source that doesn't compile fail here rather than in
    // every draw. A failed ASSERT skips the test body, but TearDown still runs.
    void SetUp() override {
        mw_gpu_device_options o;
        o.threads = 3;
        device = mw_gpu_device_create(&o);
        const char *error = nullptr;
        mw_gpu_pipeline *rows = mw_rl_gpu_pipeline(device, &error);
        ASSERT_NE(rows, nullptr);
        mw_gpu_pipeline_release(rows);
        library = mw_gpu_library_new(device, MW_SRC_RELIGHT, nullptr);
        queue = mw_gpu_queue_new(device, "relight");
    }
    void TearDown() override {
        mw_gpu_queue_release(queue);
        mw_gpu_library_release(library);
        mw_gpu_device_destroy(device);
    }
    // Draws one frame into a fresh texture and returns it tightly packed, 4 bytes a pixel. The
    // function name picks the row form or the per-pixel form; everything else is the same, so two
    // results can be compared byte for byte. The checks are EXPECTs because ASSERT can't be used
    // in a function that returns a value.
    std::vector<uint8_t> draw(const char *function, const mw_rl_gpu_u &u, uint32_t w, uint32_t h) {
        mw_gpu_pipeline *p = mw_gpu_pipeline_new(library, function, nullptr);
        mw_gpu_texture *t =
            mw_gpu_texture_new(device, MW_GPU_BGRA8_UNORM, w, h, MW_GPU_STORAGE_PRIVATE);
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
        // Starts at a value that fails the check below, so an encode that never writes the status
        // is noticed.
        int status = -1;
        EXPECT_EQ(mw_rl_gpu_encode(device, cb, p, t, u, false, nullptr, &status), nullptr);
        EXPECT_EQ(status, 0);
        mw_gpu_commit(cb);
        // The read below needs the finished frame, so the wait must come first; the limit turns a
        // hang into a failure.
        EXPECT_EQ(mw_gpu_wait_until_completed(cb, 30 * MW_NS_PER_SEC), 0);
        mw_gpu_command_buffer_release(cb);
        std::vector<uint8_t> px(size_t(w) * h * 4);
        mw_gpu_texture_read(t, 0, 0, w, h, px.data(), size_t(w) * 4);
        mw_gpu_texture_release(t);
        mw_gpu_pipeline_release(p);
        return px;
    }
    mw_gpu_device *device = nullptr;
    mw_gpu_library *library = nullptr;
    mw_gpu_queue *queue = nullptr;
};

TEST_F(Frames, TheRowFormStoresTheSameBitsAsThePerPixelFunction) {
    struct Size {
        uint32_t w, h;
    };
    // The second size has an odd width and height, so its middle, 166.5 across, is a pixel centre;
    // at 640 the middle falls between two pixels.
    for (Size sz : {Size{640, 360}, Size{333, 197}})
        for (int night = 0; night < 2; ++night)
            for (int sunset = 0; sunset < 2; ++sunset)
                for (double t : {0.0, 0.3, 1.7, 2.5, 3.2, 4.0, 4.6, 4.9, 9.0}) {
                    mw_rl_gpu_u u;
                    mw_rl_gpu_fill(sunset, night, &u, t, sz.w, sz.h);
                    const std::vector<uint8_t> rows = draw("rl_fs", u, sz.w, sz.h);
                    const std::vector<uint8_t> pixels = draw("rl_fs_reference", u, sz.w, sz.h);
                    EXPECT_TRUE(rows == pixels) << sz.w << "x" << sz.h << " sunset " << sunset
                                                << " night " << night << " t " << t;
                }
}

TEST_F(Frames, TheRowFormHoldsForUniformsAPatchMayLeaveOddToo) {
    struct Patch {
        const char *what;
        void (*apply)(mw_rl_gpu_u *u);
    };
    // Each patch bends one part of an ordinary fill. No expected picture is needed, since the two
    // forms only have to agree with each other, even on a NaN or an infinity.
    const Patch patches[] = {
        {"no soft edge", [](mw_rl_gpu_u *u) { u->size.w = 0; }},
        {"negative soft edge", [](mw_rl_gpu_u *u) { u->size.w = -3; }},
        {"no body", [](mw_rl_gpu_u *u) { u->body.z = 0; }},
        {"body off the centre line", [](mw_rl_gpu_u *u) { u->body.x += 7.25f; }},
        {"body on a pixel centre", [](mw_rl_gpu_u *u) { u->body.x += 0.5f; }},
        {"half amount with rim",
         [](mw_rl_gpu_u *u) {
             u->reveal.z = 0.5f;
             u->reveal.w = 1;
         }},
        {"opening off screen", [](mw_rl_gpu_u *u) { u->reveal.x = -500; }},
        {"not a number", [](mw_rl_gpu_u *u) { u->reveal.z = std::nanf(""); }},
        {"infinite body", [](mw_rl_gpu_u *u) { u->body.y = INFINITY; }},
        {"too many stops", [](mw_rl_gpu_u *u) { u->body_at4.y = 9; }},
    };
    for (const Patch &p : patches)
        for (double t : {0.1, 2.5, 4.6}) {
            mw_rl_gpu_u u;
            mw_rl_gpu_fill(0, 1, &u, t, 200, 120);
            // Has to follow the fill, which would otherwise overwrite the patched value.
            p.apply(&u);
            EXPECT_TRUE(draw("rl_fs", u, 200, 120) == draw("rl_fs_reference", u, 200, 120))
                << p.what << " at " << t;
        }
}

TEST_F(Frames, AFinishedArrivalIsClearAndAPrivateCopyReachesTheDrawable) {
    mw_rl_gpu_u u;
    mw_rl_gpu_fill(0, 0, &u, 4.6, 320, 180);
    const std::vector<uint8_t> px = draw("rl_fs", u, 320, 180);
    EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](uint8_t b) { return b == 0; }));

    mw_rl_gpu_fill(1, 0, &u, 3.0, 64, 36);
    // The frame drawn straight to its target, as the yardstick for the copied one below.
    const std::vector<uint8_t> direct = draw("rl_fs", u, 64, 36);
    mw_gpu_pipeline *p = mw_rl_gpu_pipeline(device, nullptr);
    mw_gpu_texture *d =
        mw_gpu_texture_new(device, MW_GPU_BGRA8_UNORM, 64, 36, MW_GPU_STORAGE_PRIVATE);
    mw_gpu_texture *kept = nullptr;
    // The first pass starts with no kept texture and must get one; the second hands it back and
    // must receive the same pointer. That is why a single release after the loop is enough.
    for (int frame = 0; frame < 2; ++frame) {
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
        mw_gpu_texture *was = kept;
        int status = -1;
        kept = mw_rl_gpu_encode(device, cb, p, d, u, true, kept, &status);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(status, 0);
        if (frame == 1) {
            EXPECT_EQ(kept, was); // the same size keeps the same texture
        }
        mw_gpu_commit(cb);
        ASSERT_EQ(mw_gpu_wait_until_completed(cb, 5 * MW_NS_PER_SEC), 0);
        mw_gpu_command_buffer_release(cb);
    }
    std::vector<uint8_t> copied(64 * 36 * 4);
    mw_gpu_texture_read(d, 0, 0, 64, 36, copied.data(), 64 * 4);
    EXPECT_TRUE(copied == direct);
    mw_gpu_texture_release(kept);
    mw_gpu_texture_release(d);
    mw_gpu_pipeline_release(p);
}

TEST_F(Frames, ACompileFailureGivesItsErrorText) {
    // SetUp has already built this pipeline on the same device, so the forced failure must show
    // even after an earlier success.
    mw_gpu_fail_source(device, MW_SRC_RELIGHT, "bad token");
    const char *error = nullptr;
    EXPECT_EQ(mw_rl_gpu_pipeline(device, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "bad token");
    mw_gpu_fail_source(device, MW_SRC_RELIGHT, nullptr);
}

} // namespace
