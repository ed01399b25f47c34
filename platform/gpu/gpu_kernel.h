// What a kernel sees while it runs: its bindings, the texel reads and writes of the texture
// formats, sampling, and the one float-to-unorm rule every texture write uses. Everything that
// includes this is compiled without floating-point contraction (the library says so publicly),
// so kernels written against it give the same bits wherever they are compiled.
#pragma once

#include "platform/gpu/gpu.h"

#include <atomic>
#include <cmath>
#include <cstring>

struct mw_float4 {
    float r, g, b, a;
};

struct mw_gpu_texture_data {
    mw_gpu_format format;
    uint32_t width, height;
    uint32_t texel_bytes;
    uint8_t *texels;      // rows tightly packed unless row_bytes says otherwise
    size_t row_bytes = 0; // 0: tightly packed; else the pitch of a texture lent over memory
};

struct mw_gpu_kernel_ctx {
    const mw_gpu_texture_data *textures[MW_GPU_MAX_BINDINGS];
    uint8_t *buffers[MW_GPU_MAX_BINDINGS]; // at the bound offset; constant data too
    size_t buffer_lengths[MW_GPU_MAX_BINDINGS];
    uint32_t threads[3];
    uint32_t groups[3];
    uint32_t variant;
    mw_gpu_constants constants;

    int32_t constant(uint32_t index, int32_t fallback) const {
        for (uint32_t i = 0; i < constants.count; ++i)
            if (constants.index[i] == index) return constants.value[i];
        return fallback;
    }
    template <typename T> T *buffer(uint32_t index) const {
        return reinterpret_cast<T *>(buffers[index]);
    }
    // Elements of type T that fit in buffer `index`.
    template <typename T> size_t count(uint32_t index) const {
        return buffer_lengths[index] / sizeof(T);
    }
};

// What a fragment function sees: its textures (0-1), its constant bytes, the viewport and the
// pipeline's constants.
struct mw_gpu_fragment_ctx {
    const mw_gpu_texture_data *textures[2];
    const uint8_t *bytes;
    size_t bytes_length;
    uint32_t viewport[4];
    const mw_gpu_texture_data *target;
    uint32_t variant;
    mw_gpu_constants constants;

    float float_constant(uint32_t index, float fallback) const {
        for (uint32_t i = 0; i < constants.float_count; ++i)
            if (constants.float_index[i] == index) return constants.float_value[i];
        return fallback;
    }
    int32_t constant(uint32_t index, int32_t fallback) const {
        for (uint32_t i = 0; i < constants.count; ++i)
            if (constants.index[i] == index) return constants.value[i];
        return fallback;
    }
    template <typename T> const T *data() const {
        return bytes_length >= sizeof(T) ? reinterpret_cast<const T *>(bytes) : nullptr;
    }
};

// Round to nearest, ties to even: what the GPU's rint gives, without the library call that
// saves and restores the floating-point environment. Below 2^23 adding and taking away 2^23
// leaves the nearest integer (ties to even); larger magnitudes, infinities and NaN are
// returned as they are.
inline float mw_rint(float v) {
    constexpr float kTwo23 = 8388608.0f;
    const float a = std::fabs(v);
    if (!(a < kTwo23)) return v;
    return std::copysign((a + kTwo23) - kTwo23, v);
}

// The rounding rule of every unorm write: clamp to [0, 1] (NaN gives 0), then the code nearest
// to the exact product v x max_code, halves rounded up. The product is taken in double
// precision, where a float times a code count of at most 16 bits is exact, so a product that
// single precision would round onto (or off) a half cannot move the code.
inline uint32_t mw_unorm(float v, float max_code) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return uint32_t(max_code);
    return uint32_t(double(v) * double(max_code) + 0.5);
}

namespace mw_gpu_detail {
inline uint8_t *texel(const mw_gpu_texture_data *t, uint32_t x, uint32_t y) {
    if (t->row_bytes) return t->texels + size_t(y) * t->row_bytes + size_t(x) * t->texel_bytes;
    return t->texels + (size_t(y) * t->width + x) * t->texel_bytes;
}
inline bool inside(const mw_gpu_texture_data *t, int64_t x, int64_t y) {
    return t && x >= 0 && y >= 0 && x < t->width && y < t->height;
}
} // namespace mw_gpu_detail

// Reads a texel as four floats (r, g, b, a); 0 outside the texture.
inline mw_float4 mw_tex_read(const mw_gpu_texture_data *t, int64_t x, int64_t y) {
    using namespace mw_gpu_detail;
    if (!inside(t, x, y)) return {0, 0, 0, 0};
    const uint8_t *p = texel(t, uint32_t(x), uint32_t(y));
    switch (t->format) {
    case MW_GPU_BGRA8_UNORM:
        return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
    case MW_GPU_BGR10A2_UNORM: {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return {((w >> 20) & 1023) / 1023.0f, ((w >> 10) & 1023) / 1023.0f, (w & 1023) / 1023.0f,
                (w >> 30) / 3.0f};
    }
    case MW_GPU_R8_UNORM:
        return {p[0] / 255.0f, 0, 0, 1};
    case MW_GPU_RG8_UNORM:
        return {p[0] / 255.0f, p[1] / 255.0f, 0, 1};
    case MW_GPU_RGBA16_UNORM: {
        uint16_t c[4];
        std::memcpy(c, p, 8);
        return {c[0] / 65535.0f, c[1] / 65535.0f, c[2] / 65535.0f, c[3] / 65535.0f};
    }
    case MW_GPU_RGBA32_FLOAT: {
        mw_float4 v;
        std::memcpy(&v, p, 16);
        return v;
    }
    case MW_GPU_R32_UINT: {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return {float(w), 0, 0, 1};
    }
    }
    return {0, 0, 0, 0};
}

// Writes a texel from four floats; dropped outside the texture.
inline void mw_tex_write(const mw_gpu_texture_data *t, int64_t x, int64_t y, mw_float4 c) {
    using namespace mw_gpu_detail;
    if (!inside(t, x, y)) return;
    uint8_t *p = texel(t, uint32_t(x), uint32_t(y));
    switch (t->format) {
    case MW_GPU_BGRA8_UNORM:
        p[0] = uint8_t(mw_unorm(c.b, 255));
        p[1] = uint8_t(mw_unorm(c.g, 255));
        p[2] = uint8_t(mw_unorm(c.r, 255));
        p[3] = uint8_t(mw_unorm(c.a, 255));
        return;
    case MW_GPU_BGR10A2_UNORM: {
        const uint32_t w = mw_unorm(c.b, 1023) | mw_unorm(c.g, 1023) << 10 |
                           mw_unorm(c.r, 1023) << 20 | mw_unorm(c.a, 3) << 30;
        std::memcpy(p, &w, 4);
        return;
    }
    case MW_GPU_R8_UNORM:
        p[0] = uint8_t(mw_unorm(c.r, 255));
        return;
    case MW_GPU_RG8_UNORM:
        p[0] = uint8_t(mw_unorm(c.r, 255));
        p[1] = uint8_t(mw_unorm(c.g, 255));
        return;
    case MW_GPU_RGBA16_UNORM: {
        const uint16_t v[4] = {uint16_t(mw_unorm(c.r, 65535)), uint16_t(mw_unorm(c.g, 65535)),
                               uint16_t(mw_unorm(c.b, 65535)), uint16_t(mw_unorm(c.a, 65535))};
        std::memcpy(p, v, 8);
        return;
    }
    case MW_GPU_RGBA32_FLOAT:
        std::memcpy(p, &c, 16);
        return;
    case MW_GPU_R32_UINT: {
        const uint32_t w = c.r > 0 ? uint32_t(c.r) : 0;
        std::memcpy(p, &w, 4);
        return;
    }
    }
}

// Integer textures (R32Uint): 0 outside.
inline uint32_t mw_tex_read_uint(const mw_gpu_texture_data *t, int64_t x, int64_t y) {
    using namespace mw_gpu_detail;
    if (!inside(t, x, y) || t->format != MW_GPU_R32_UINT) return 0;
    uint32_t w;
    std::memcpy(&w, texel(t, uint32_t(x), uint32_t(y)), 4);
    return w;
}
inline void mw_tex_write_uint(const mw_gpu_texture_data *t, int64_t x, int64_t y, uint32_t w) {
    using namespace mw_gpu_detail;
    if (!inside(t, x, y) || t->format != MW_GPU_R32_UINT) return;
    std::memcpy(texel(t, uint32_t(x), uint32_t(y)), &w, 4);
}

// Bilinear sample with clamp to edge, in pixel coordinates (texel centres at i + 0.5).
inline mw_float4 mw_tex_sample_pixel(const mw_gpu_texture_data *t, float px, float py) {
    if (!t || t->width == 0 || t->height == 0) return {0, 0, 0, 0};
    const float fx = px - 0.5f, fy = py - 0.5f;
    const float bx = std::floor(fx), by = std::floor(fy);
    const float ax = fx - bx, ay = fy - by;
    auto clampi = [](int64_t v, uint32_t n) { return v < 0 ? 0 : (v >= n ? int64_t(n) - 1 : v); };
    const int64_t x0 = clampi(int64_t(bx), t->width), x1 = clampi(int64_t(bx) + 1, t->width);
    const int64_t y0 = clampi(int64_t(by), t->height), y1 = clampi(int64_t(by) + 1, t->height);
    const mw_float4 a = mw_tex_read(t, x0, y0), b = mw_tex_read(t, x1, y0);
    const mw_float4 c = mw_tex_read(t, x0, y1), d = mw_tex_read(t, x1, y1);
    auto lerp = [](float u, float v, float w) { return u + (v - u) * w; };
    auto mix2 = [&](float p, float q, float r, float s) {
        return lerp(lerp(p, q, ax), lerp(r, s, ax), ay);
    };
    return {mix2(a.r, b.r, c.r, d.r), mix2(a.g, b.g, c.g, d.g), mix2(a.b, b.b, c.b, d.b),
            mix2(a.a, b.a, c.a, d.a)};
}
// The same with normalised coordinates.
inline mw_float4 mw_tex_sample(const mw_gpu_texture_data *t, float u, float v) {
    if (!t) return {0, 0, 0, 0};
    return mw_tex_sample_pixel(t, u * float(t->width), v * float(t->height));
}

// Relaxed atomic add on a u32 of a buffer (device atomics).
inline void mw_gpu_atomic_add(uint32_t *counter, uint32_t value) {
    std::atomic_ref<uint32_t>(*counter).fetch_add(value, std::memory_order_relaxed);
}
