// The writers' GPU records and the colour arithmetic every kernel shares: sRGB curve, PQ
// decode, BT.709 video-range YCbCr, the linear-light warmth tint. Single precision, as the
// GPU computes it; everything including this is compiled without floating-point contraction
// (the GPU layer's public option), so the writers and the output pass agree to the bit.
#pragma once

#include "platform/gpu/gpu_kernel.h"
#include "receiver/intake/tile_proto.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// GPU records. TileDesc and Residual are the parser's records uploaded as they are.
using TileDesc = mw_tile_desc;
struct Residual {
    uint32_t base;
    int32_t dx, dy;
};
struct PatchPixel {
    uint32_t pos; // x | y << 16
    uint32_t word;
    uint32_t format; // 1: 8-bit word, else 10-bit
};
struct mw_gpu_rect {
    uint32_t x, y, w, h;
};
struct mw_gpu_copy_tile {
    int32_t x, y, dx, dy;
};
static_assert(sizeof(Residual) == sizeof(mw_tile_residual));
static_assert(sizeof(PatchPixel) == 12);
static_assert(sizeof(mw_gpu_rect) == 16 && sizeof(mw_gpu_copy_tile) == 16);

// The output shaders' constants, bound whole as 32 bytes: warmth gains (red, green, blue in
// linear light; the fourth is not read), the frame's largest code (255.0 or 1023.0), padding.
struct mw_output_uniforms {
    float warmth[4];
    float source_max;
    float padding[3];
};
static_assert(sizeof(mw_output_uniforms) == 32);

// Warmth table: 256 entries of 8-bit codes then 1024 of 10-bit codes, four floats each.
inline constexpr uint32_t MW_WARMTH_LUT_ENTRIES = 1280;
inline constexpr size_t MW_WARMTH_LUT_BYTES = MW_WARMTH_LUT_ENTRIES * 16;

inline float mw_srgb_decode(float e) {
    return e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f);
}

inline float mw_srgb_encode(float l) {
    return l <= 0.0031308f ? 12.92f * l : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
}

// A 10-bit PQ code to an sRGB-coded value; 1.0 is SDR white (100 nits), brighter clips.
inline float mw_pq_to_srgb(uint32_t code) {
    const float e = float(code) / 1023.0f;
    const float p = std::pow(e, 1.0f / 78.84375f);
    const float num = std::fmax(p - 0.8359375f, 0.0f);
    const float den = 18.8515625f - 18.6875f * p;
    float l = std::pow(num / den, 1.0f / 0.1593017578125f) * 100.0f;
    l = std::fmin(std::fmax(l, 0.0f), 1.0f);
    return mw_srgb_encode(l);
}

inline float mw_clamp01(float v) {
    return std::fmin(std::fmax(v, 0.0f), 1.0f);
}

// BT.709 video range to full-range RGB (bytes as floats), alpha 1.
inline mw_float4 mw_yuv(float y, float cb, float cr) {
    cb -= 128.0f;
    cr -= 128.0f;
    const float yp = (y - 16.0f) * 255.0f / 219.0f;
    const float k = 255.0f / 224.0f;
    const float r = yp + 1.5748f * k * cr;
    const float g = yp - 0.18733f * k * cb - 0.46813f * k * cr;
    const float b = yp + 1.8556f * k * cb;
    return {mw_clamp01(r / 255.0f), mw_clamp01(g / 255.0f), mw_clamp01(b / 255.0f), 1.0f};
}

inline float mw_warm_channel(float e, float gain) {
    if (gain == 1.0f) return e;
    return mw_srgb_encode(mw_srgb_decode(e) * gain);
}

// Linear-light tint of sRGB-coded values; gains of exactly 1 keep a channel bit for bit.
inline mw_float4 mw_warm(mw_float4 c, const float *gains) {
    if (gains[0] == 1.0f && gains[1] == 1.0f && gains[2] == 1.0f) return c;
    return {mw_warm_channel(c.r, gains[0]), mw_warm_channel(c.g, gains[1]),
            mw_warm_channel(c.b, gains[2]), c.a};
}

// A sampled texture value back to the exact code fraction of a frame whose largest code is m
// (255 or 1023).
inline float mw_writer_decode(float r, float m) {
    const float code = mw_rint(r * m);
    return m > 300.0f ? code / 1023.0f : code / 255.0f;
}
inline mw_float4 mw_writer_decode4(mw_float4 c, float m) {
    return {mw_writer_decode(c.r, m), mw_writer_decode(c.g, m), mw_writer_decode(c.b, m), c.a};
}

// The code nearest to f x m (m = 255 or 1023), halves rounded up, decided exactly. Away from a
// half single precision is enough; near one the comparison of f x m with n - 0.5 is made in
// 32-bit integers from f's bits (a 64-bit product costs noticeably more per frame on the GPU).
inline float mw_store_code(float f, float m) {
    f = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f; // NaN gives 0
    const float y = f * m + 0.5f;
    const float k = std::floor(y);
    if (std::fabs(y - k - 0.5f) < 0.5f - m * 2.4e-7f) return k;
    const float n = mw_rint(y);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint32_t s = 150u - (bits >> 23);
    const uint32_t mantissa = (bits & 0x7fffffu) | 0x800000u;
    const uint32_t a = mantissa << (m > 300.0f ? 8u : 6u);
    const uint32_t c = (2u * uint32_t(n) - 1u) << (s - 3u);
    const int32_t d = int32_t(a - c);
    return n - 1.0f + (int64_t(d) * 4 >= int64_t(mantissa) ? 1.0f : 0.0f);
}
inline mw_float4 mw_store_codes(mw_float4 c, float m) {
    return {mw_store_code(c.r, m), mw_store_code(c.g, m), mw_store_code(c.b, m), c.a};
}

// Colour of a pixel word of tile format 1 (8-bit), 3 (10-bit) or 4 (10-bit PQ); alpha 1.
inline mw_float4 mw_decode_word(uint32_t word, uint32_t format) {
    if (format == MW_TILE_FMT_BGRA)
        return {float((word >> 16) & 255) / 255.0f, float((word >> 8) & 255) / 255.0f,
                float(word & 255) / 255.0f, 1.0f};
    if (format == MW_TILE_FMT_DEEP_PQ)
        return {mw_pq_to_srgb((word >> 20) & 1023), mw_pq_to_srgb((word >> 10) & 1023),
                mw_pq_to_srgb(word & 1023), 1.0f};
    return {float((word >> 20) & 1023) / 1023.0f, float((word >> 10) & 1023) / 1023.0f,
            float(word & 1023) / 1023.0f, 1.0f};
}

// Residual rebuild: channels added modulo their size (8-bit keeps the difference's top byte,
// 10-bit leaves the top bits zero).
inline uint32_t mw_residual_rebuild(uint32_t reference, uint32_t difference, uint32_t format) {
    if (format == MW_TILE_FMT_BGRA) {
        uint32_t out = difference & 0xff000000u;
        for (uint32_t s = 0; s <= 16; s += 8)
            out |= (((reference >> s) + (difference >> s)) & 255u) << s;
        return out;
    }
    uint32_t out = 0;
    for (uint32_t s = 0; s <= 20; s += 10)
        out |= (((reference >> s) + (difference >> s)) & 1023u) << s;
    return out;
}
