#include "receiver/intake/warm_rows.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define MW_WARM_ROWS_WIDE 1
#endif

namespace {

inline uint32_t warm_word(const uint32_t (*words)[256], uint32_t w) {
    return words[2][w & 255] | words[1][(w >> 8) & 255] | words[0][(w >> 16) & 255];
}

void warm_row_scalar(uint32_t *__restrict out, const uint8_t *__restrict in, uint32_t n,
                     const uint32_t (*words)[256]) {
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w; // B G R, a byte each
        std::memcpy(&w, in + size_t(i) * 4, 4);
        out[i] = warm_word(words, w);
    }
}

// Four pixels a streaming store: the lookups stay scalar (the baseline has no gather), but the
// cold frame lines are not read in before being overwritten.
void warm_row_stream(uint32_t *out, const uint8_t *in, uint32_t n, const uint32_t (*words)[256]) {
#if defined(__SSE2__)
    if ((reinterpret_cast<uintptr_t>(out) & 15) == 0) {
        uint32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            uint64_t lo, hi; // two pixels a load
            std::memcpy(&lo, in + size_t(i) * 4, 8);
            std::memcpy(&hi, in + size_t(i) * 4 + 8, 8);
            const __m128i v = _mm_set_epi32(
                int(warm_word(words, uint32_t(hi >> 32))), int(warm_word(words, uint32_t(hi))),
                int(warm_word(words, uint32_t(lo >> 32))), int(warm_word(words, uint32_t(lo))));
            _mm_stream_si128(reinterpret_cast<__m128i *>(out + i), v);
        }
        warm_row_scalar(out + i, in + size_t(i) * 4, n - i, words);
        return;
    }
#endif
    warm_row_scalar(out, in, n, words);
}

#if defined(MW_WARM_ROWS_WIDE)
#define MW_WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// One channel's 256-entry table in four registers: two two-register permutes cover codes
// below and from 128, and the code's top bit picks between them.
struct WideTable {
    __m512i q[4];
};

MW_WIDE inline __m512i wide_lookup(const WideTable &t, __m512i codes, __mmask64 top) {
    const __m512i low = _mm512_permutex2var_epi8(t.q[0], codes, t.q[1]);
    const __m512i high = _mm512_permutex2var_epi8(t.q[2], codes, t.q[3]);
    return _mm512_mask_blend_epi8(top, low, high);
}

// Sixteen pixels: every byte looked up in all three channels' tables, each kept where its
// channel lies (B G R A), alpha forced opaque.
MW_WIDE inline __m512i wide_pixels(const WideTable (&t)[3], __m512i v) {
    const __mmask64 top = _mm512_movepi8_mask(v);
    const __mmask64 green = 0x2222222222222222ull, red = 0x4444444444444444ull;
    __m512i r = wide_lookup(t[2], v, top);
    r = _mm512_mask_mov_epi8(r, green, wide_lookup(t[1], v, top));
    r = _mm512_mask_mov_epi8(r, red, wide_lookup(t[0], v, top));
    return _mm512_or_si512(r, _mm512_set1_epi32(int(0xff000000u)));
}

MW_WIDE void warm_row_wide(uint32_t *out, const uint8_t *in, uint32_t n,
                           const uint8_t (*bytes)[256], bool stream) {
    WideTable t[3];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 4; ++k)
            t[c].q[k] = _mm512_loadu_si512(bytes[c] + 64 * k);
    // Streaming stores need 16-byte alignment (64 for one store of all sixteen pixels).
    stream = stream && (reinterpret_cast<uintptr_t>(out) & 15) == 0;
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i r = wide_pixels(t, _mm512_loadu_si512(in + size_t(i) * 4));
        if (!stream) {
            _mm512_storeu_si512(out + i, r);
        } else if ((reinterpret_cast<uintptr_t>(out + i) & 63) == 0) {
            _mm512_stream_si512(reinterpret_cast<__m512i *>(out + i), r);
        } else {
            // Lanes taken as vector halves: GCC 12 warns falsely on its lane-extract intrinsic.
            using v4 = long long __attribute__((vector_size(32)));
            using v2 = long long __attribute__((vector_size(16)));
            const v4 lo = __builtin_shufflevector(__v8di(r), __v8di(r), 0, 1, 2, 3);
            const v4 hi = __builtin_shufflevector(__v8di(r), __v8di(r), 4, 5, 6, 7);
            auto *o = reinterpret_cast<__m128i *>(out + i);
            _mm_stream_si128(o, __m128i(v2(__builtin_shufflevector(lo, lo, 0, 1))));
            _mm_stream_si128(o + 1, __m128i(v2(__builtin_shufflevector(lo, lo, 2, 3))));
            _mm_stream_si128(o + 2, __m128i(v2(__builtin_shufflevector(hi, hi, 0, 1))));
            _mm_stream_si128(o + 3, __m128i(v2(__builtin_shufflevector(hi, hi, 2, 3))));
        }
    }
    if (i < n) { // the last 1-15 pixels, masked: nothing read or written past the row
        const __mmask64 m = (__mmask64(1) << (4 * (n - i))) - 1;
        const __m512i r = wide_pixels(t, _mm512_maskz_loadu_epi8(m, in + size_t(i) * 4));
        _mm512_mask_storeu_epi8(out + i, m, r);
    }
}
#endif

} // namespace

void mw_warm_rows_bytes(const uint32_t (*words)[256], uint8_t (*bytes)[256]) {
    for (uint32_t code = 0; code < 256; ++code) {
        bytes[0][code] = uint8_t(words[0][code] >> 16);
        bytes[1][code] = uint8_t(words[1][code] >> 8);
        bytes[2][code] = uint8_t(words[2][code]);
    }
}

bool mw_warm_rows_wide_available() {
#if defined(MW_WARM_ROWS_WIDE)
    static const bool wide = __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi");
    return wide;
#else
    return false;
#endif
}

void mw_warm_row(uint32_t *out, const uint8_t *in, uint32_t n, const mw_warm_rows_tables &t,
                 bool stream, bool wide) {
#if defined(MW_WARM_ROWS_WIDE)
    if (wide && t.bytes && mw_warm_rows_wide_available()) {
        warm_row_wide(out, in, n, t.bytes, stream);
        return;
    }
#else
    (void)wide;
#endif
    if (stream) {
        warm_row_stream(out, in, n, t.words);
    } else {
        warm_row_scalar(out, in, n, t.words);
    }
}
