#include "receiver/present/output_shaders.h"

#include "platform/gpu/gpu_kernel.h"
#include "receiver/intake/colour_shader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

// The shaders take 255 and 1023 only; anything else is read by the same rule as the decode
// (above 300 is 10-bit), which keeps the exact-half test inside its 32-bit range.
float code_max(float m) {
    return m > 300.0f ? 1023.0f : 255.0f;
}

bool is_output_format(mw_gpu_format f) {
    return f == MW_GPU_BGRA8_UNORM || f == MW_GPU_BGR10A2_UNORM;
}

constexpr mw_float4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};

mw_output_uniforms identity_uniforms(float source_max) {
    mw_output_uniforms u{};
    u.warmth[0] = u.warmth[1] = u.warmth[2] = u.warmth[3] = 1.0f;
    u.source_max = source_max;
    return u;
}

// The uniforms a pass bound, with source_max made one of the two depths; without any bound,
// no tint at the frame's own depth.
mw_output_uniforms bound_uniforms(const mw_output_uniforms *bound,
                                  const mw_gpu_texture_data *frame) {
    mw_output_uniforms u =
        bound ? *bound
              : identity_uniforms(frame && frame->format == MW_GPU_BGR10A2_UNORM ? 1023.0f : 255.0f);
    u.source_max = code_max(u.source_max);
    return u;
}

// Gain texture sample at a frame pixel; no texture bound counts as white.
mw_float4 gain_at(const mw_gpu_texture_data *gain, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (!gain) return kWhite;
    return mw_tex_sample(gain, (float(x) + 0.5f) / float(w), (float(y) + 0.5f) / float(h));
}

// The colour a gain texture leaves unchanged: 1 x 1 (or absent) and white.
bool unity_gain(const mw_gpu_texture_data *gain) {
    if (!gain) return true;
    if (gain->width != 1 || gain->height != 1) return false;
    const mw_float4 g = mw_tex_read(gain, 0, 0);
    return g.r == 1.0f && g.g == 1.0f && g.b == 1.0f;
}

bool identity_colour(const mw_output_uniforms &u, const mw_gpu_texture_data *gain) {
    return u.warmth[0] == 1.0f && u.warmth[1] == 1.0f && u.warmth[2] == 1.0f && unity_gain(gain);
}

// The frame's value decoded to its exact code fraction and tinted.
mw_float4 warmed(mw_float4 c, const mw_output_uniforms &u) {
    return mw_warm(mw_writer_decode4(c, u.source_max), u.warmth);
}

// The gain on a warmed value, re-quantised to the frame's code steps: the corrected codes.
mw_float4 gained_codes(mw_float4 v, mw_float4 g, const mw_output_uniforms &u) {
    v.r *= g.r;
    v.g *= g.g;
    v.b *= g.b;
    return mw_store_codes(v, u.source_max);
}

// The frame's corrected colour at its own depth, as codes: decode, warmth, gain, then
// re-quantised to the frame's code steps.
mw_float4 corrected(mw_float4 c, mw_float4 g, const mw_output_uniforms &u) {
    return gained_codes(warmed(c, u), g, u);
}

// output_fs: the corrected codes moved to the drawable's depth, plus a quarter code so the
// drawable's own unorm conversion lands on that code. Alpha is the frame's.
mw_float4 output_of_codes(mw_float4 k, float alpha, const mw_output_uniforms &u, float out_max) {
    const float m = u.source_max;
    auto out = [&](float code) { return (mw_rint(code / m * out_max) + 0.25f) / out_max; };
    return {out(k.r), out(k.g), out(k.b), alpha};
}
mw_float4 output_colour(mw_float4 c, mw_float4 g, const mw_output_uniforms &u, float out_max) {
    return output_of_codes(corrected(c, g, u), c.a, u, out_max);
}

// copy_fs: the frame's values re-coded for the drawable's depth.
mw_float4 copy_colour(mw_float4 c, float copy_max) {
    auto out = [&](float v) { return (mw_rint(v * copy_max) + 0.25f) / copy_max; };
    return {out(c.r), out(c.g), out(c.b), c.a};
}

// materialize: corrected codes at the frame's own depth.
mw_float4 materialized_of_codes(mw_float4 k, float alpha, const mw_output_uniforms &u) {
    const float m = u.source_max;
    return {(k.r + 0.25f) / m, (k.g + 0.25f) / m, (k.b + 0.25f) / m, alpha};
}
mw_float4 materialized(mw_float4 c, mw_float4 g, const mw_output_uniforms &u) {
    return materialized_of_codes(corrected(c, g, u), c.a, u);
}

// ---- code tables for passes that change nothing but the depth ------------------------------
//
// With no tint and a white 1 x 1 gain every channel's result depends only on that channel's
// code, so a table built by running the very same arithmetic over every code gives the same
// bits as the per-pixel function.

struct CodeLut {
    uint16_t rgb[1024];
    uint16_t alpha[1024];
    bool same; // source and target formats equal and every code maps to itself
};

uint32_t format_index(mw_gpu_format f) {
    return f == MW_GPU_BGR10A2_UNORM ? 1 : 0;
}

template <typename F> CodeLut make_lut(mw_gpu_format src, mw_gpu_format dst, F colour) {
    CodeLut lut{};
    const bool src10 = src == MW_GPU_BGR10A2_UNORM, dst10 = dst == MW_GPU_BGR10A2_UNORM;
    const float rgb_max = src10 ? 1023.0f : 255.0f, alpha_max = src10 ? 3.0f : 255.0f;
    const float out_rgb = dst10 ? 1023.0f : 255.0f, out_alpha = dst10 ? 3.0f : 255.0f;
    lut.same = src == dst;
    for (uint32_t i = 0; i <= uint32_t(rgb_max); ++i) {
        const float v = float(i) / rgb_max;
        lut.rgb[i] = uint16_t(mw_unorm(colour(mw_float4{v, v, v, 1.0f}).r, out_rgb));
        lut.same = lut.same && lut.rgb[i] == i;
    }
    for (uint32_t i = 0; i <= uint32_t(alpha_max); ++i) {
        const float a = float(i) / alpha_max;
        lut.alpha[i] = uint16_t(mw_unorm(colour(mw_float4{0.0f, 0.0f, 0.0f, a}).a, out_alpha));
        lut.same = lut.same && lut.alpha[i] == i;
    }
    return lut;
}

// [frame format][source depth][drawable depth][drawable format]
struct OutputLuts {
    CodeLut lut[2][2][2][2];
    OutputLuts() {
        const mw_gpu_format formats[2] = {MW_GPU_BGRA8_UNORM, MW_GPU_BGR10A2_UNORM};
        const float maxes[2] = {255.0f, 1023.0f};
        for (int f = 0; f < 2; ++f)
            for (int s = 0; s < 2; ++s)
                for (int o = 0; o < 2; ++o)
                    for (int d = 0; d < 2; ++d) {
                        const mw_output_uniforms u = identity_uniforms(maxes[s]);
                        lut[f][s][o][d] = make_lut(formats[f], formats[d], [&](mw_float4 c) {
                            return output_colour(c, kWhite, u, maxes[o]);
                        });
                    }
    }
};

// [frame format][copy depth][drawable format]
struct CopyLuts {
    CodeLut lut[2][2][2];
    CopyLuts() {
        const mw_gpu_format formats[2] = {MW_GPU_BGRA8_UNORM, MW_GPU_BGR10A2_UNORM};
        const float maxes[2] = {255.0f, 1023.0f};
        for (int f = 0; f < 2; ++f)
            for (int c = 0; c < 2; ++c)
                for (int d = 0; d < 2; ++d)
                    lut[f][c][d] = make_lut(formats[f], formats[d],
                                            [&](mw_float4 v) { return copy_colour(v, maxes[c]); });
    }
};

// [raw format][source depth][frame format]
struct MaterializeLuts {
    CodeLut lut[2][2][2];
    MaterializeLuts() {
        const mw_gpu_format formats[2] = {MW_GPU_BGRA8_UNORM, MW_GPU_BGR10A2_UNORM};
        const float maxes[2] = {255.0f, 1023.0f};
        for (int r = 0; r < 2; ++r)
            for (int s = 0; s < 2; ++s)
                for (int f = 0; f < 2; ++f) {
                    const mw_output_uniforms u = identity_uniforms(maxes[s]);
                    lut[r][s][f] = make_lut(formats[r], formats[f], [&](mw_float4 c) {
                        return materialized(c, kWhite, u);
                    });
                }
    }
};

const OutputLuts &output_luts() {
    static const OutputLuts luts;
    return luts;
}
const CopyLuts &copy_luts() {
    static const CopyLuts luts;
    return luts;
}
const MaterializeLuts &materialize_luts() {
    static const MaterializeLuts luts;
    return luts;
}

// Maps pixels x0..x1-1 of row y of src into row y of dst through the table (both 4-byte
// formats of the output pass).
void map_row(const CodeLut &lut, const mw_gpu_texture_data *src, const mw_gpu_texture_data *dst,
             uint32_t y, uint32_t x0, uint32_t x1) {
    using mw_gpu_detail::texel;
    const uint8_t *in = texel(src, x0, y);
    uint8_t *out = texel(dst, x0, y);
    const size_t n = x1 - x0;
    if (lut.same) {
        std::memmove(out, in, n * 4);
        return;
    }
    const bool src10 = src->format == MW_GPU_BGR10A2_UNORM;
    const bool dst10 = dst->format == MW_GPU_BGR10A2_UNORM;
    for (size_t i = 0; i < n; ++i, in += 4, out += 4) {
        uint32_t r, g, b, a;
        if (src10) {
            uint32_t w;
            std::memcpy(&w, in, 4);
            r = (w >> 20) & 1023;
            g = (w >> 10) & 1023;
            b = w & 1023;
            a = w >> 30;
        } else {
            b = in[0];
            g = in[1];
            r = in[2];
            a = in[3];
        }
        if (dst10) {
            const uint32_t w = uint32_t(lut.rgb[b]) | uint32_t(lut.rgb[g]) << 10 |
                               uint32_t(lut.rgb[r]) << 20 | uint32_t(lut.alpha[a]) << 30;
            std::memcpy(out, &w, 4);
        } else {
            out[0] = uint8_t(lut.rgb[b]);
            out[1] = uint8_t(lut.rgb[g]);
            out[2] = uint8_t(lut.rgb[r]);
            out[3] = uint8_t(lut.alpha[a]);
        }
    }
}

// A row can take a table when both textures are output formats and the whole span lies inside
// the source (outside it the per-pixel path reads zeros).
bool table_row_ok(const mw_gpu_texture_data *src, const mw_gpu_texture_data *dst, uint32_t y,
                  uint32_t x1) {
    return src && dst && is_output_format(src->format) && is_output_format(dst->format) &&
           y < src->height && x1 <= src->width && y < dst->height && x1 <= dst->width;
}

// ---- colour rows ---------------------------------------------------------------------------
//
// With a tint or a gain texture the decode and the tint still depend on one channel's code
// only, so they come from a table built with the same functions; the gain, the exact store
// and the output step run per pixel as in the per-pixel function.

struct WarmTable {
    bool valid = false;
    mw_gpu_format format = MW_GPU_BGRA8_UNORM;
    float source_max = 0;
    float warmth[3] = {};
    float value[3][1024] = {};
};

// Kept per worker thread and rebuilt when the frame's format or the colour changes.
const WarmTable &warm_table(mw_gpu_format format, const mw_output_uniforms &u) {
    thread_local WarmTable t;
    if (t.valid && t.format == format && t.source_max == u.source_max &&
        std::memcmp(t.warmth, u.warmth, sizeof t.warmth) == 0)
        return t;
    const float rgb_max = format == MW_GPU_BGR10A2_UNORM ? 1023.0f : 255.0f;
    for (uint32_t i = 0; i <= uint32_t(rgb_max); ++i) {
        const float v = float(i) / rgb_max;
        const mw_float4 w = warmed(mw_float4{v, v, v, 1.0f}, u);
        t.value[0][i] = w.r;
        t.value[1][i] = w.g;
        t.value[2][i] = w.b;
    }
    t.valid = true;
    t.format = format;
    t.source_max = u.source_max;
    std::memcpy(t.warmth, u.warmth, sizeof t.warmth);
    return t;
}

// The codes and the alpha value of a texel of an output format, as mw_tex_read reads it.
struct Texel {
    uint32_t r, g, b;
    float a;
};
inline Texel texel_codes(const mw_gpu_texture_data *t, uint32_t x, uint32_t y) {
    const uint8_t *p = mw_gpu_detail::texel(t, x, y);
    if (t->format == MW_GPU_BGR10A2_UNORM) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return {(w >> 20) & 1023, (w >> 10) & 1023, w & 1023, float(w >> 30) / 3.0f};
    }
    return {p[2], p[1], p[0], float(p[3]) / 255.0f};
}

// Pixels x0..x1-1 of row y: frame codes through the table, the gain at (x, y) of a frame of
// width x height, then `finish` (corrected codes and alpha to the stored colour).
// The gain texture's sample along one frame row: the two texel rows it reads, converted once
// for the row, and the bilinear arithmetic of mw_tex_sample step for step (the same bits).
struct GainRow {
    const mw_gpu_texture_data *t = nullptr;
    std::vector<mw_float4> top, low;
    float ay = 0;
    float frame_width = 1;

    void begin(const mw_gpu_texture_data *gain, uint32_t y, uint32_t width, uint32_t height) {
        t = gain;
        if (!t || t->width == 0 || t->height == 0) return;
        frame_width = float(width);
        const float py = ((float(y) + 0.5f) / float(height)) * float(t->height);
        const float fy = py - 0.5f;
        const float by = std::floor(fy);
        ay = fy - by;
        const int64_t y0 = clampi(int64_t(by), t->height), y1 = clampi(int64_t(by) + 1, t->height);
        top.resize(t->width);
        low.resize(t->width);
        for (uint32_t i = 0; i < t->width; ++i) {
            top[i] = mw_tex_read(t, i, y0);
            low[i] = mw_tex_read(t, i, y1);
        }
    }
    static int64_t clampi(int64_t v, uint32_t n) {
        return v < 0 ? 0 : (v >= n ? int64_t(n) - 1 : v);
    }
    mw_float4 at(uint32_t x) const {
        if (!t) return kWhite;
        if (t->width == 0 || t->height == 0) return {0, 0, 0, 0};
        const float px = ((float(x) + 0.5f) / frame_width) * float(t->width);
        const float fx = px - 0.5f;
        const float bx = std::floor(fx);
        const float ax = fx - bx;
        const int64_t x0 = clampi(int64_t(bx), t->width), x1 = clampi(int64_t(bx) + 1, t->width);
        const mw_float4 a = top[size_t(x0)], b = top[size_t(x1)];
        const mw_float4 c = low[size_t(x0)], d = low[size_t(x1)];
        auto lerp = [](float p, float q, float w) { return p + (q - p) * w; };
        auto mix2 = [&](float p, float q, float r, float s) {
            return lerp(lerp(p, q, ax), lerp(r, s, ax), ay);
        };
        return {mix2(a.r, b.r, c.r, d.r), mix2(a.g, b.g, c.g, d.g), mix2(a.b, b.b, c.b, d.b),
                mix2(a.a, b.a, c.a, d.a)};
    }
};

template <typename Finish>
void colour_row(const mw_gpu_texture_data *src, const mw_gpu_texture_data *gain,
                const mw_gpu_texture_data *dst, const mw_output_uniforms &u, uint32_t width,
                uint32_t height, uint32_t y, uint32_t x0, uint32_t x1, Finish finish) {
    const WarmTable &t = warm_table(src->format, u);
    thread_local GainRow row;
    row.begin(gain, y, width, height);
    for (uint32_t x = x0; x < x1; ++x) {
        const Texel c = texel_codes(src, x, y);
        const mw_float4 v{t.value[0][c.r], t.value[1][c.g], t.value[2][c.b], c.a};
        const mw_float4 k = gained_codes(v, row.at(x), u);
        mw_tex_write(dst, x, y, finish(k, c.a));
    }
}

// ---- render functions ----------------------------------------------------------------------

float target_max(const mw_gpu_fragment_ctx &ctx) {
    return code_max(ctx.float_constant(0, 255.0f));
}

mw_float4 output_fs(const mw_gpu_fragment_ctx &ctx, uint32_t x, uint32_t y) {
    const mw_gpu_texture_data *frame = ctx.textures[0];
    const mw_output_uniforms u = bound_uniforms(ctx.data<mw_output_uniforms>(), frame);
    const mw_float4 c = mw_tex_read(frame, x, y);
    const mw_float4 g = gain_at(ctx.textures[1], x, y, ctx.viewport[2], ctx.viewport[3]);
    return output_colour(c, g, u, target_max(ctx));
}

bool output_fs_row(const mw_gpu_fragment_ctx &ctx, uint32_t y, uint32_t x0, uint32_t x1) {
    const mw_gpu_texture_data *frame = ctx.textures[0];
    if (!table_row_ok(frame, ctx.target, y, x1)) return false;
    const mw_output_uniforms u = bound_uniforms(ctx.data<mw_output_uniforms>(), frame);
    const float out_max = target_max(ctx);
    if (!identity_colour(u, ctx.textures[1])) {
        colour_row(frame, ctx.textures[1], ctx.target, u, ctx.viewport[2], ctx.viewport[3], y, x0,
                   x1, [&](mw_float4 k, float a) { return output_of_codes(k, a, u, out_max); });
        return true;
    }
    const CodeLut &lut =
        output_luts().lut[format_index(frame->format)][u.source_max > 300.0f ? 1 : 0]
                         [target_max(ctx) > 300.0f ? 1 : 0][format_index(ctx.target->format)];
    map_row(lut, frame, ctx.target, y, x0, x1);
    return true;
}

mw_float4 copy_fs(const mw_gpu_fragment_ctx &ctx, uint32_t x, uint32_t y) {
    return copy_colour(mw_tex_read(ctx.textures[0], x, y), target_max(ctx));
}

bool copy_fs_row(const mw_gpu_fragment_ctx &ctx, uint32_t y, uint32_t x0, uint32_t x1) {
    const mw_gpu_texture_data *frame = ctx.textures[0];
    if (!table_row_ok(frame, ctx.target, y, x1)) return false;
    const CodeLut &lut = copy_luts().lut[format_index(frame->format)]
                                        [target_max(ctx) > 300.0f ? 1 : 0]
                                        [format_index(ctx.target->format)];
    map_row(lut, frame, ctx.target, y, x0, x1);
    return true;
}

// ---- materialize ---------------------------------------------------------------------------

// Textures: 0 raw frame (read), 1 frame (written), 2 gain (sampled); buffer 0 the uniforms.
void k_materialize(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t gy, uint32_t) {
    const mw_gpu_texture_data *raw = ctx.textures[0], *frame = ctx.textures[1],
                              *gain = ctx.textures[2];
    if (!raw || !frame) return;
    const mw_output_uniforms *bound =
        ctx.buffer_lengths[0] >= sizeof(mw_output_uniforms) ? ctx.buffer<mw_output_uniforms>(0)
                                                            : nullptr;
    const mw_output_uniforms u = bound_uniforms(bound, raw);
    const uint32_t x0 = gx * ctx.threads[0], y0 = gy * ctx.threads[1];
    const uint32_t x1 = std::min(raw->width, x0 + ctx.threads[0]);
    const uint32_t y1 = std::min(raw->height, y0 + ctx.threads[1]);
    if (x0 >= x1) return;
    const bool identity = identity_colour(u, gain);
    for (uint32_t y = y0; y < y1; ++y) {
        if (identity && table_row_ok(raw, frame, y, x1)) {
            map_row(materialize_luts().lut[format_index(raw->format)][u.source_max > 300.0f]
                                          [format_index(frame->format)],
                    raw, frame, y, x0, x1);
            continue;
        }
        if (table_row_ok(raw, frame, y, x1)) {
            colour_row(raw, gain, frame, u, raw->width, raw->height, y, x0, x1,
                       [&](mw_float4 k, float a) { return materialized_of_codes(k, a, u); });
            continue;
        }
        for (uint32_t x = x0; x < x1; ++x) {
            const mw_float4 c = mw_tex_read(raw, x, y);
            const mw_float4 g = gain_at(gain, x, y, raw->width, raw->height);
            mw_tex_write(frame, x, y, materialized(c, g, u));
        }
    }
}

// ---- verify kernels ------------------------------------------------------------------------

void atomic_max(uint32_t *slot, uint32_t value) {
    std::atomic_ref<uint32_t> a(*slot);
    uint32_t seen = a.load(std::memory_order_relaxed);
    while (seen < value && !a.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// Textures 0 and 1 (both read); buffer 0 the u32 count of pixels whose values differ.
void k_snap_diff(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t gy, uint32_t) {
    const mw_gpu_texture_data *a = ctx.textures[0], *b = ctx.textures[1];
    if (!a || ctx.buffer_lengths[0] < 4) return;
    const uint32_t x0 = gx * ctx.threads[0], y0 = gy * ctx.threads[1];
    const uint32_t x1 = std::min(a->width, x0 + ctx.threads[0]);
    const uint32_t y1 = std::min(a->height, y0 + ctx.threads[1]);
    uint32_t differ = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
            const mw_float4 p = mw_tex_read(a, x, y), q = mw_tex_read(b, x, y);
            if (p.r != q.r || p.g != q.g || p.b != q.b || p.a != q.a) ++differ;
        }
    if (differ) mw_gpu_atomic_add(ctx.buffer<uint32_t>(0), differ);
}

// Textures: 0 frame, 1 drawable, 2 gain; buffers: 0 the uniforms, 1 the mode {drawable's
// largest code, 1 with a colour}, 2 the result {bad pixels, largest difference}.
void k_output_verify(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t gy, uint32_t) {
    const mw_gpu_texture_data *src = ctx.textures[0], *dst = ctx.textures[1],
                              *gain = ctx.textures[2];
    if (!src || ctx.buffer_lengths[1] < 8 || ctx.buffer_lengths[2] < 8) return;
    const mw_output_uniforms *bound =
        ctx.buffer_lengths[0] >= sizeof(mw_output_uniforms) ? ctx.buffer<mw_output_uniforms>(0)
                                                            : nullptr;
    const mw_output_uniforms u = bound_uniforms(bound, src);
    const float *mode = ctx.buffer<float>(1);
    const float out_max = code_max(mode[0]);
    const bool coloured = mode[1] > 0.0f;
    uint32_t *result = ctx.buffer<uint32_t>(2);
    const uint32_t x0 = gx * ctx.threads[0], y0 = gy * ctx.threads[1];
    const uint32_t x1 = std::min(src->width, x0 + ctx.threads[0]);
    const uint32_t y1 = std::min(src->height, y0 + ctx.threads[1]);
    uint32_t bad = 0, worst = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
            mw_float4 c = mw_tex_read(src, x, y);
            if (coloured) {
                const mw_float4 k = corrected(c, gain_at(gain, x, y, src->width, src->height), u);
                c = {k.r / u.source_max, k.g / u.source_max, k.b / u.source_max, c.a};
            }
            const mw_float4 d = mw_tex_read(dst, x, y);
            auto diff = [&](float want, float have) {
                const float a = mw_rint(mw_clamp01(want) * out_max);
                const float b = mw_rint(have * out_max);
                return uint32_t(std::fabs(a - b));
            };
            const uint32_t e = std::max({diff(c.r, d.r), diff(c.g, d.g), diff(c.b, d.b)});
            worst = std::max(worst, e);
            if (e > 1 || d.a != 1.0f) ++bad;
        }
    atomic_max(result + 1, worst);
    if (bad) mw_gpu_atomic_add(result, bad);
}

const mw_gpu_function kOutput[] = {
    {"output_vs", nullptr, 0},
    {"output_fs", nullptr, 0, output_fs, output_fs_row},
    // The same function without its table rows: what the rows must equal, bit for bit.
    {"output_fs_reference", nullptr, 0, output_fs},
};
const mw_gpu_function kCopy[] = {
    {"copy_vs", nullptr, 0},
    {"copy_fs", nullptr, 0, copy_fs, copy_fs_row},
    {"copy_fs_reference", nullptr, 0, copy_fs},
};
const mw_gpu_function kMaterialize[] = {{"materialize", k_materialize, 0}};
const mw_gpu_function kSnapDiff[] = {{"snap_diff", k_snap_diff, 0}};
const mw_gpu_function kOutputVerify[] = {{"output_verify", k_output_verify, 0}};

} // namespace

float mw_output_max_for_format(mw_gpu_format format) {
    return format == MW_GPU_BGR10A2_UNORM ? 1023.0f : 255.0f;
}

int mw_output_shaders_register(mw_gpu_device *device) {
    if (mw_gpu_register_source(device, MW_SRC_OUTPUT, kOutput, 3) != 0) return -1;
    if (mw_gpu_register_source(device, MW_SRC_COPY, kCopy, 3) != 0) return -1;
    if (mw_gpu_register_source(device, MW_SRC_MATERIALIZE, kMaterialize, 1) != 0) return -1;
    if (mw_gpu_register_source(device, MW_SRC_SNAP_DIFF, kSnapDiff, 1) != 0) return -1;
    if (mw_gpu_register_source(device, MW_SRC_OUTPUT_VERIFY, kOutputVerify, 1) != 0) return -1;
    return 0;
}
