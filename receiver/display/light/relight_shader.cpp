#include "receiver/display/light/relight_shader.h"

#include "receiver/display/light/relight_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct C4 {
    float r, g, b, a;
};

inline float clampf(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
inline float mixf(float a, float b, float t) {
    return a + (b - a) * t;
}
inline C4 mix4(C4 a, C4 b, float t) {
    return {mixf(a.r, b.r, t), mixf(a.g, b.g, t), mixf(a.b, b.b, t), mixf(a.a, b.a, t)};
}
inline C4 rgb_of(const mw_rl_f4 &v) {
    return {v.x, v.y, v.z, 1.0f};
}
// A colour at an alpha, premultiplied.
inline C4 pm(const mw_rl_f4 &v, float a) {
    return {v.x * a, v.y * a, v.z * a, a};
}
inline C4 over(C4 top, C4 under) {
    const float k = 1.0f - top.a;
    return {top.r + under.r * k, top.g + under.g * k, top.b + under.b * k, top.a + under.a * k};
}
inline C4 scale(C4 c, float k) {
    return {c.r * k, c.g * k, c.b * k, c.a * k};
}
inline float dist(float ax, float ay, float bx, float by) {
    const float dx = ax - bx, dy = ay - by;
    return std::sqrt(dx * dx + dy * dy);
}

// Sky, glow band and horizon line: one opaque colour for the whole row.
C4 row_under(const mw_rl_gpu_u &u, float py) {
    const float h = u.size.y;
    const float ty = py / h;
    C4 c = ty < 0.55f ? mix4(rgb_of(u.sky[0]), rgb_of(u.sky[1]), ty / 0.55f)
                      : mix4(rgb_of(u.sky[1]), rgb_of(u.sky[2]), (ty - 0.55f) / 0.45f);
    const float la = u.corona.w;
    const float band = 0.78f * h;
    if (py >= band) c = mix4(c, rgb_of(u.corona), 0.55f * la * (py - band) / (0.22f * h));
    if (py >= h - u.size.z) c = mix4(c, rgb_of(u.line), la);
    c.a = 1.0f;
    return c;
}

float ring_alpha(const mw_rl_gpu_u &u, float d, float r) {
    const float a0 = u.body_at4.z, a1 = u.body_at4.w;
    if (d < 0.98f * r) return a0;
    if (d < 1.064f * r) return mixf(a0, a1, (d - 0.98f * r) / (1.064f * r - 0.98f * r));
    if (d < 1.22f * r) return mixf(a1, 0.0f, (d - 1.064f * r) / (1.22f * r - 1.064f * r));
    return 0.0f;
}

// The ring and the disc over the row's colour.
// d is the distance from the pixel to the body's centre, dist(px, py, body.x, body.y), and x
// is d / body.z.
// Craters whose bit is clear in `craters` are left out: the row form clears those whose circle
// the row misses, where they would put nothing over the disc.
inline C4 body_over(const mw_rl_gpu_u &u, C4 under, float px, float py, float d, float x,
                    unsigned craters = 0xF) {
    const float r = u.body.z;
    if (!(r > 0.0f)) return under;
    under = over(pm(u.corona, ring_alpha(u, d, r)), under);
    if (!(d < r + 1.0f)) return under;
    const float at[5] = {u.body_at.x, u.body_at.y, u.body_at.z, u.body_at.w, u.body_at4.x};
    const int n = std::clamp(int(u.body_at4.y), 1, 5);
    C4 disc = rgb_of(u.body_col[n - 1]);
    for (int i = 0; i < n - 1; ++i) {
        if (x <= at[i + 1]) {
            const float f = clampf((x - at[i]) / std::max(at[i + 1] - at[i], 1e-4f), 0.0f, 1.0f);
            disc = mix4(rgb_of(u.body_col[i]), rgb_of(u.body_col[i + 1]), f);
            break;
        }
    }
    if (u.body.w > 0.5f) {
        static constexpr float kCentre[3] = {96.0f / 255.0f, 100.0f / 255.0f, 112.0f / 255.0f};
        static constexpr float kEdge[3] = {112.0f / 255.0f, 116.0f / 255.0f, 128.0f / 255.0f};
        for (unsigned i = 0; i < 4; ++i) {
            if (!(craters & (1u << i))) continue;
            const mw_relight_crater &c = mw_relight_craters[i];
            const float cx = u.body.x + float(c.x) * r, cy = u.body.y + float(c.y) * r;
            const float k = clampf(dist(px, py, cx, cy) / (float(c.radius) * r), 0.0f, 1.0f);
            const mw_rl_f4 shade = {mixf(kCentre[0], kEdge[0], k), mixf(kCentre[1], kEdge[1], k),
                                    mixf(kCentre[2], kEdge[2], k), 1.0f};
            disc = over(pm(shade, float(c.alpha) * 1.6f * (1.0f - k)), disc);
        }
    }
    const float cover = clampf(r - d + 0.5f, 0.0f, 1.0f);
    return over(scale(disc, cover), under);
}

// The opening, the rim and the sheet over the scene's colour.
// dr is the distance from the pixel to the opening's centre, dist(px, py, body.x, reveal.x),
// and q its place across the soft edge, reveal_edge(u, dr).
inline float reveal_edge(const mw_rl_gpu_u &u, float dr) {
    return (dr - (u.reveal.y - u.size.w)) / std::max(u.size.w, 1e-3f);
}
inline C4 finish(const mw_rl_gpu_u &u, C4 under, float dr, float q) {
    const float s = u.size.w;
    const float rr = u.reveal.y;
    float pa = 0.0f;
    if (rr > 0.0f) pa = u.reveal.z * (1.0f - clampf(q, 0.0f, 1.0f));
    C4 out = scale(under, 1.0f - pa);
    if (u.reveal.w > 0.0f && rr > 0.0f) {
        const float r0 = std::max(0.0f, rr - 1.4f * s), r1 = rr + 0.6f * s;
        const float w = r1 - r0;
        const float s1 = r0 + 0.62f * w, s2 = r0 + 0.8f * w;
        const C4 clear = {0, 0, 0, 0};
        const C4 in = pm(u.rim_in, u.rim_in.w), peak = pm(u.rim_peak, u.rim_peak.w);
        C4 rim = clear;
        if (dr <= r0)
            rim = clear;
        else if (dr < s1)
            rim = mix4(clear, in, (dr - r0) / (s1 - r0));
        else if (dr < s2)
            rim = mix4(in, peak, (dr - s1) / (s2 - s1));
        else if (dr < r1)
            rim = mix4(peak, clear, (dr - s2) / (r1 - s2));
        out = over(rim, out);
    }
    if (u.paper.w > 0.0f) out = over(pm(u.paper, u.paper.w), out);
    return out;
}

inline mw_float4 to_float4(C4 c) {
    return {c.r, c.g, c.b, c.a};
}

mw_float4 rl_fs(const mw_gpu_fragment_ctx &ctx, uint32_t x, uint32_t y) {
    const mw_rl_gpu_u *u = ctx.data<mw_rl_gpu_u>();
    if (!u) return {0, 0, 0, 0};
    return mw_rl_gpu_pixel(*u, x, y);
}

bool rl_fs_row(const mw_gpu_fragment_ctx &ctx, uint32_t y, uint32_t x0, uint32_t x1) {
    const mw_rl_gpu_u *u = ctx.data<mw_rl_gpu_u>();
    return u && mw_rl_gpu_row(*u, ctx.target, y, x0, x1);
}

const mw_gpu_function kRelight[] = {
    {"rl_vs", nullptr, 0},
    {"rl_fs", nullptr, 0, rl_fs, rl_fs_row},
    // The same function without its row form: what the rows must equal, bit for bit.
    {"rl_fs_reference", nullptr, 0, rl_fs},
};

mw_rl_f4 colour(mw_rl_rgb c, float w) {
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, w};
}
mw_rl_f4 colour(mw_rl_colour c, float w) {
    return {float(c.r), float(c.g), float(c.b), w};
}

} // namespace

void mw_rl_gpu_fill(int sunset, int night, mw_rl_gpu_u *u, double t, double w, double h) {
    if (!u) return;
    *u = mw_rl_gpu_u{};
    if (std::isnan(t)) t = 0.0;
    const mw_relight_palette *p = mw_relight_palette_for(night);
    const mw_relight_track k =
        sunset ? mw_relight_sunset_at(t, w, h) : mw_relight_arrival_at(t, w, h);
    const mw_relight_arc arc = mw_relight_arc_for(w, h);
    u->size = {float(w), float(h), float(mw_relight_line_width(h)), float(mw_relight_soft_edge(h))};
    const mw_relight_sky sky = mw_relight_sky_at(p, k.light, k.settle);
    u->sky[0] = colour(sky.top, 1.0f);
    u->sky[1] = colour(sky.middle, 1.0f);
    u->sky[2] = colour(sky.bottom, 1.0f);
    u->corona = colour(p->corona, float(k.glow));
    u->line = colour(p->line, 1.0f);
    u->body = {float(w / 2.0), float(k.body_y), float(arc.radius), night ? 1.0f : 0.0f};
    u->body_at = {float(p->body_locations[0]), float(p->body_locations[1]),
                  float(p->body_locations[2]), float(p->body_locations[3])};
    u->body_at4 = {p->body_stops > 4 ? float(p->body_locations[4]) : 0.0f, float(p->body_stops),
                   float(p->ring_a0), float(p->ring_a1)};
    for (int i = 0; i < p->body_stops && i < 5; ++i)
        u->body_col[i] = colour(p->body_colours[i], 1.0f);
    u->reveal = {float(k.reveal_y), float(k.reveal_r), float(k.reveal_amount), float(k.rim)};
    u->rim_in = colour(p->rim_inner, float(0.72 * k.rim));
    u->rim_peak = colour(p->rim_peak, float(0.55 * k.rim));
    if (!sunset && t < 0.35) u->paper = colour(p->sheet, float(mw_relight_sheet_opacity(t)));
}

mw_float4 mw_rl_gpu_pixel(const mw_rl_gpu_u &u, uint32_t x, uint32_t y) {
    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
    C4 c = row_under(u, py);
    const float d = dist(px, py, u.body.x, u.body.y);
    c = body_over(u, c, px, py, d, d / u.body.z);
    const float dr = dist(px, py, u.body.x, u.reveal.x);
    return to_float4(finish(u, c, dr, reveal_edge(u, dr)));
}

bool mw_rl_gpu_row(const mw_rl_gpu_u &u, const mw_gpu_texture_data *target, uint32_t y, uint32_t x0,
                   uint32_t x1) {
    if (!target || x1 <= x0) return true;
    const float py = float(y) + 0.5f;
    const C4 under = row_under(u, py);
    const double cx = u.body.x, s = u.size.w, rr = u.reveal.y;
    // The shortcuts below rest on these being plain numbers; anything else is drawn pixel by
    // pixel.
    const bool plain_numbers =
        std::isfinite(cx) && std::isfinite(u.body.y) && std::isfinite(u.body.z) &&
        std::isfinite(u.reveal.x) && std::isfinite(rr) && std::isfinite(s) && s >= 0.0 &&
        std::isfinite(u.reveal.z) && std::isfinite(u.reveal.w) && std::isfinite(u.corona.x) &&
        std::isfinite(u.corona.y) && std::isfinite(u.corona.z);
    // The pixels of this row whose centres lie within `radius` of (cx, cy), widened by a pixel
    // on each side; an empty span when the row misses the circle.
    auto chord = [&](double cy, double radius, uint32_t *a, uint32_t *b) {
        *a = *b = x0;
        const double dy = double(py) - cy;
        if (!(radius > std::fabs(dy))) return;
        const double half = std::sqrt(radius * radius - dy * dy);
        const double lo = std::floor(cx - half - 0.5) - 1.0, hi = std::ceil(cx + half - 0.5) + 2.0;
        *a = uint32_t(std::clamp(lo, double(x0), double(x1)));
        *b = uint32_t(std::clamp(hi, double(x0), double(x1)));
    };
    if (!plain_numbers) {
        for (uint32_t x = x0; x < x1; ++x)
            mw_tex_write(target, x, y, mw_rl_gpu_pixel(u, x, y));
        return true;
    }
    const double r = u.body.z;
    // The craters this row meets, each over the pixels its circle reaches (widened); elsewhere it
    // would put nothing over the disc.
    uint32_t crater_a[4] = {}, crater_b[4] = {};
    if (u.body.w > 0.5f && r > 0.0)
        for (unsigned i = 0; i < 4; ++i) {
            const mw_relight_crater &c = mw_relight_craters[i];
            const double ccx = cx + c.x * r, ccy = u.body.y + c.y * r, radius = c.radius * r + 2.0;
            const double dy = double(py) - ccy;
            if (!(radius > std::fabs(dy))) continue;
            const double half = std::sqrt(radius * radius - dy * dy);
            crater_a[i] =
                uint32_t(std::clamp(std::floor(ccx - half - 0.5) - 1.0, double(x0), double(x1)));
            crater_b[i] =
                uint32_t(std::clamp(std::ceil(ccx + half - 0.5) + 2.0, double(x0), double(x1)));
        }
    auto craters_at = [&](uint32_t k) {
        unsigned m = 0;
        for (unsigned i = 0; i < 4; ++i)
            if (k >= crater_a[i] && k < crater_b[i]) m |= 1u << i;
        return m;
    };
    // The scene is mirrored about the body's centre line: when that is the middle of a whole
    // row, the right half is the left half's texels reversed (pixel centres at equal distances
    // to either side give the same distances, bit for bit), except where a crater reaches.
    const bool walked = (r > 0.0 && std::fabs(double(py) - u.body.y) < 1.22 * r + 2.0) ||
                        (rr > 0.0 && (u.reveal.z != 0.0f || u.reveal.w > 0.0f) &&
                         std::fabs(double(py) - u.reveal.x) < std::max(rr, rr + 0.6 * s) + 2.0);
    if (walked && x0 == 0 && x1 == target->width && x1 >= 2 &&
        double(u.body.x) * 2.0 == double(x1) && y < target->height) {
        const uint32_t half = (x1 + 1) / 2;
        mw_rl_gpu_row(u, target, y, 0, half);
        const uint32_t tb = target->texel_bytes;
        auto crater_side = [&](uint32_t x) {
            return (craters_at(x) | craters_at(x1 - 1 - x)) != 0;
        };
        for (uint32_t x = half; x < x1;) {
            uint32_t end = x + 1;
            const bool own = crater_side(x);
            while (end < x1 && crater_side(end) == own)
                ++end;
            if (own) {
                mw_rl_gpu_row(u, target, y, x, end); // a run of its own, not mirrored
            } else {
                for (uint32_t k = x; k < end; ++k)
                    std::memcpy(mw_gpu_detail::texel(target, k, y),
                                mw_gpu_detail::texel(target, x1 - 1 - k, y), tb);
            }
            x = end;
        }
        return true;
    }
    // Where neither the body's ring (beyond 1.22 R) nor the opening and its rim (beyond the
    // larger of its radius and the rim's outer edge) reach, every pixel is the row's colour
    // with the sheet over it: what the per-pixel steps give there, bit for bit.
    uint32_t b0 = x0, b1 = x0;
    if (r > 0.0) chord(u.body.y, 1.22 * r + 2.0, &b0, &b1);
    uint32_t o0 = x0, o1 = x0;
    const bool opening = rr > 0.0 && (u.reveal.z != 0.0f || u.reveal.w > 0.0f);
    if (opening) chord(u.reveal.x, std::max(rr, rr + 0.6 * s) + 2.0, &o0, &o1);
    // Where the whole picture shows, no rim lies and no sheet covers, every pixel is clear.
    uint32_t z0 = x0, z1 = x0;
    if (opening && u.reveal.z == 1.0f && !(u.paper.w > 0.0f)) {
        double limit = rr - s;
        if (u.reveal.w > 0.0f) limit = std::min(limit, std::max(0.0, rr - 1.4 * s));
        limit -= 2.0;
        const double dy = double(py) - u.reveal.x;
        if (limit > std::fabs(dy)) {
            const double half = std::sqrt(limit * limit - dy * dy);
            const double a = std::ceil(cx - half - 0.5), b = std::floor(cx + half - 0.5) + 1.0;
            z0 = uint32_t(std::clamp(a, double(x0), double(x1)));
            z1 = uint32_t(std::clamp(b, double(x0), double(x1)));
            if (z1 < z0) z1 = z0;
        }
    }
    C4 far = scale(under, 1.0f - 0.0f);
    far = over({0, 0, 0, 0}, far);
    if (u.paper.w > 0.0f) far = over(pm(u.paper, u.paper.w), far);
    const mw_float4 far4 = to_float4(far);
    uint8_t far_bytes[4] = {};
    const bool bgra = target->format == MW_GPU_BGRA8_UNORM && y < target->height &&
                      x1 <= target->width && !target->row_bytes;
    if (bgra) {
        const mw_gpu_texture_data one = {MW_GPU_BGRA8_UNORM, 1, 1, 4, far_bytes};
        mw_tex_write(&one, 0, 0, far4);
    }
    for (uint32_t x = x0; x < x1;) {
        if (x >= z0 && x < z1) {
            if (bgra)
                std::memset(mw_gpu_detail::texel(target, x, y), 0, size_t(z1 - x) * 4);
            else
                for (uint32_t k = x; k < z1; ++k)
                    mw_tex_write(target, k, y, {0, 0, 0, 0});
            x = z1;
            continue;
        }
        auto in_body = [&](uint32_t k) { return k >= b0 && k < b1; };
        auto in_opening = [&](uint32_t k) { return k >= o0 && k < o1; };
        if (in_body(x) || in_opening(x)) {
            // A run of pixels that need the whole walk, taken in chunks: the distances of a
            // chunk first (independent square roots that overlap), then the rest per pixel.
            uint32_t end = x + 1;
            while (end < x1 && (in_body(end) || in_opening(end)) && !(end >= z0 && end < z1))
                ++end;
            constexpr uint32_t kChunk = 128;
            float d[kChunk], dx[kChunk], dr[kChunk], q[kChunk];
            for (uint32_t c0 = x; c0 < end; c0 += kChunk) {
                const uint32_t n = std::min(kChunk, end - c0);
                for (uint32_t k = 0; k < n; ++k) {
                    const float px = float(c0 + k) + 0.5f;
                    d[k] = dist(px, py, u.body.x, u.body.y);
                    dr[k] = dist(px, py, u.body.x, u.reveal.x);
                }
                for (uint32_t k = 0; k < n; ++k) {
                    dx[k] = d[k] / u.body.z;
                    q[k] = reveal_edge(u, dr[k]);
                }
                for (uint32_t k = 0; k < n; ++k) {
                    const float px = float(c0 + k) + 0.5f;
                    const C4 c = in_body(c0 + k)
                                     ? body_over(u, under, px, py, d[k], dx[k], craters_at(c0 + k))
                                     : under;
                    mw_tex_write(target, c0 + k, y, to_float4(finish(u, c, dr[k], q[k])));
                }
            }
            x = end;
            continue;
        }
        // A run of far pixels up to the next span that needs work.
        uint32_t end = x1;
        for (uint32_t edge : {b0, o0, z0})
            if (edge > x && edge < end) end = edge;
        if (bgra) {
            uint8_t *p = mw_gpu_detail::texel(target, x, y);
            for (uint32_t k = x; k < end; ++k, p += 4)
                std::memcpy(p, far_bytes, 4);
        } else {
            for (uint32_t k = x; k < end; ++k)
                mw_tex_write(target, k, y, far4);
        }
        x = end;
    }
    return true;
}

mw_gpu_pipeline *mw_rl_gpu_pipeline(mw_gpu_device *device, const char **error) {
    static const char kNoDevice[] = "no device";
    const char *unused = nullptr;
    if (!error) error = &unused;
    *error = nullptr;
    if (!device) {
        *error = kNoDevice;
        return nullptr;
    }
    mw_gpu_register_source(device, MW_SRC_RELIGHT, kRelight, 3);
    mw_gpu_library *library = mw_gpu_library_new(device, MW_SRC_RELIGHT, error);
    if (!library) return nullptr;
    mw_gpu_pipeline *pipeline = mw_gpu_pipeline_new(library, "rl_fs", nullptr);
    mw_gpu_library_release(library);
    if (!pipeline) *error = "no function rl_fs";
    return pipeline;
}

mw_gpu_texture *mw_rl_gpu_encode(mw_gpu_device *device, mw_gpu_command_buffer *cb,
                                 mw_gpu_pipeline *pipeline, mw_gpu_texture *drawable,
                                 const mw_rl_gpu_u &u, bool private_copy, mw_gpu_texture *kept,
                                 int *status) {
    int unused = 0;
    if (!status) status = &unused;
    *status = -1;
    if (!device || !cb || !pipeline || !drawable) {
        mw_gpu_texture_release(kept);
        return nullptr;
    }
    const uint32_t w = mw_gpu_texture_width(drawable), h = mw_gpu_texture_height(drawable);
    mw_gpu_texture *target = drawable;
    if (private_copy) {
        if (kept && (mw_gpu_texture_width(kept) != w || mw_gpu_texture_height(kept) != h)) {
            mw_gpu_texture_release(kept);
            kept = nullptr;
        }
        if (!kept)
            kept = mw_gpu_texture_new(device, MW_GPU_BGRA8_UNORM, w, h, MW_GPU_STORAGE_PRIVATE);
        if (!kept) return nullptr;
        target = kept;
    } else if (kept) {
        mw_gpu_texture_release(kept);
        kept = nullptr;
    }
    mw_gpu_render r;
    r.pipeline = pipeline;
    r.target = target;
    std::memcpy(r.bytes, &u, sizeof u);
    r.bytes_length = sizeof u;
    *status = mw_gpu_encode_render(cb, &r);
    if (*status == 0 && target != drawable)
        *status = mw_gpu_encode_copy_texture(cb, target, 0, 0, w, h, drawable, 0, 0);
    return kept;
}
