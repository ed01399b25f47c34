#include "platform/screencapture/gain_multiply.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#define MW_GAIN_MULTIPLY_X86 1
#endif

namespace {

constexpr uint32_t kHalf = 1u << (kMwGainBits - 1);

bool eightBit(const mw_xcm_frame &f) {
    return f.red_mask == 0xff0000 && f.green_mask == 0xff00 && f.blue_mask == 0xff;
}

int maskShift(uint32_t mask) {
    int s = 0;
    while (mask && !((mask >> s) & 1))
        ++s;
    return s;
}

// Bytes [from, n) of an 8-bit row.
void bytesPlain(uint8_t *bytes, const uint16_t *gp, size_t from, size_t n) {
    for (size_t i = from; i < n; ++i)
        bytes[i] = uint8_t((uint32_t(bytes[i]) * gp[i] + kHalf) >> kMwGainBits);
}

void wordsPlain(const mw_xcm_frame &f, uint32_t *row, const uint16_t *gp) {
    const uint32_t masks[3] = {f.blue_mask, f.green_mask, f.red_mask};
    int shifts[3];
    for (int c = 0; c < 3; ++c)
        shifts[c] = maskShift(masks[c]);
    const uint32_t others = ~(masks[0] | masks[1] | masks[2]);
    for (int x = 0; x < f.width; ++x, gp += 4) {
        uint32_t px = row[x], out = px & others;
        for (int c = 0; c < 3; ++c) {
            uint32_t v = (px & masks[c]) >> shifts[c];
            out |= (((v * gp[c] + kHalf) >> kMwGainBits) << shifts[c]) & masks[c];
        }
        row[x] = out;
    }
}

#if defined(MW_GAIN_MULTIPLY_X86)
// (v × g + 2¹⁴) >> 15 on 16-bit lanes, v ≤ 255 and g ≤ 32768: the product's bits 14 and up
// (its high half shifted in over the low half's top two bits) fit 16 bits, and halving them
// rounded up is the same as adding the half before the shift.
inline __m128i product_sse2(__m128i v, __m128i g) {
    const __m128i lo = _mm_mullo_epi16(v, g), hi = _mm_mulhi_epu16(v, g);
    const __m128i top = _mm_or_si128(_mm_slli_epi16(hi, 2), _mm_srli_epi16(lo, 14));
    return _mm_avg_epu16(top, _mm_setzero_si128());
}

// Sixteen bytes a step (SSE2, every x86-64 CPU); answers where it stopped.
size_t bytes_sse2(uint8_t *bytes, const uint16_t *gp, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        const __m128i g0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(gp + i));
        const __m128i g1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(gp + i + 8));
        const __m128i r0 = product_sse2(_mm_unpacklo_epi8(px, zero), g0);
        const __m128i r1 = product_sse2(_mm_unpackhi_epi8(px, zero), g1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + i), _mm_packus_epi16(r0, r1));
    }
    return i;
}

#define MW_AVX2 __attribute__((target("avx2")))

MW_AVX2 inline __m256i product_avx2(__m256i v, __m256i g) {
    const __m256i lo = _mm256_mullo_epi16(v, g), hi = _mm256_mulhi_epu16(v, g);
    const __m256i top = _mm256_or_si256(_mm256_slli_epi16(hi, 2), _mm256_srli_epi16(lo, 14));
    return _mm256_avg_epu16(top, _mm256_setzero_si256());
}

// Thirty-two bytes a step.
MW_AVX2 size_t bytes_avx2(uint8_t *bytes, const uint16_t *gp, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v0 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i)));
        const __m256i v1 = _mm256_cvtepu8_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i + 16)));
        const __m256i g0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(gp + i));
        const __m256i g1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(gp + i + 16));
        // The pack works within each 128-bit half; the permute puts the quarters back in order.
        const __m256i packed = _mm256_packus_epi16(product_avx2(v0, g0), product_avx2(v1, g1));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(bytes + i),
                            _mm256_permute4x64_epi64(packed, 0xd8));
    }
    return i;
}

#endif

} // namespace

std::vector<uint16_t> mw_gain_planes(const mw_xcm_frame &f, const mw_xcm_gain &g) {
    std::vector<uint16_t> out;
    if (g.width <= 0 || g.height <= 0 || f.screen_w <= 0 || f.screen_h <= 0 || f.width <= 0 ||
        f.height <= 0 || g.rgba.size() != size_t(g.width) * size_t(g.height) * 4)
        return out;
    // Where each column and row samples the gain: the two texels and the weight of the second.
    struct Tap {
        int a, b;
        double t;
    };
    auto taps = [](int count, int origin, int screen, int texels) {
        std::vector<Tap> t(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            double u = (origin + i + 0.5) / screen * texels - 0.5;
            u = std::clamp(u, 0.0, double(texels - 1));
            int a = std::min(int(u), texels - 1);
            t[size_t(i)] = {a, std::min(a + 1, texels - 1), u - a};
        }
        return t;
    };
    std::vector<Tap> cols = taps(f.width, f.origin_x, f.screen_w, g.width);
    std::vector<Tap> rows = taps(f.height, f.origin_y, f.screen_h, g.height);
    auto at = [&](int x, int y, int c) {
        return g.rgba[(size_t(y) * size_t(g.width) + size_t(x)) * 4 + size_t(c)] / 65535.0;
    };
    out.resize(size_t(f.width) * size_t(f.height) * 4);
    uint16_t *o = out.data();
    for (int y = 0; y < f.height; ++y) {
        const Tap &ry = rows[size_t(y)];
        for (int x = 0; x < f.width; ++x) {
            const Tap &cx = cols[size_t(x)];
            double gain[3];
            for (int c = 0; c < 3; ++c) {
                double top = at(cx.a, ry.a, c) * (1 - cx.t) + at(cx.b, ry.a, c) * cx.t;
                double bottom = at(cx.a, ry.b, c) * (1 - cx.t) + at(cx.b, ry.b, c) * cx.t;
                gain[c] = std::clamp(top * (1 - ry.t) + bottom * ry.t, 0.0, 1.0);
            }
            for (int c = 2; c >= 0; --c)
                *o++ = uint16_t(std::lround(gain[c] * (1 << kMwGainBits)));
            *o++ = 0;
        }
    }
    return out;
}

void mw_gain_multiply_rows_plain(const mw_xcm_frame &f, const uint16_t *planes, int row_from,
                                 int row_to) {
    const size_t n = size_t(f.width) * 4;
    for (int y = std::max(row_from, 0); y < std::min(row_to, f.height); ++y) {
        uint32_t *row = f.words + size_t(y) * size_t(f.stride);
        const uint16_t *gp = planes + size_t(y) * n;
        if (eightBit(f))
            bytesPlain(reinterpret_cast<uint8_t *>(row), gp, 0, n);
        else
            wordsPlain(f, row, gp);
    }
}

void mw_gain_multiply_rows(const mw_xcm_frame &f, const uint16_t *planes, int row_from,
                           int row_to) {
#if defined(MW_GAIN_MULTIPLY_X86)
    if (eightBit(f)) {
        const size_t n = size_t(f.width) * 4;
        static const bool wide = __builtin_cpu_supports("avx2");
        for (int y = std::max(row_from, 0); y < std::min(row_to, f.height); ++y) {
            auto *bytes = reinterpret_cast<uint8_t *>(f.words + size_t(y) * size_t(f.stride));
            const uint16_t *gp = planes + size_t(y) * n;
            size_t done = wide ? bytes_avx2(bytes, gp, n) : 0;
            done += bytes_sse2(bytes + done, gp + done, n - done);
            bytesPlain(bytes, gp, done, n);
        }
        return;
    }
#endif
    mw_gain_multiply_rows_plain(f, planes, row_from, row_to);
}
