/*
 * Adds a row of difference words to a row of reference words, channel by channel and modulo the
 * channel size. A vector loop chosen by path and CPU handles as many whole steps as fit and
 * returns how many words it finished; the scalar loop then completes the row from that index. The
 * vector code must therefore give exactly the words of mw_residual_rebuild, or pixels would change
 * with their position in the row.
 */
#include "receiver/intake/residual_rows.h"

#include "receiver/intake/colour_shader.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define MW_RESIDUAL_ROWS_X86 1
#endif

namespace {

// The rule on whole words: 8-bit channels are bytes added without carries between them;
// 10-bit ones are two masked sums whose carries fall into bits the masks then drop.
constexpr uint32_t kLow8 = 0x00ffffffu, kTop8 = 0xff000000u;
// The outer mask covers bits 0 to 9 and 20 to 29, the middle one bits 10 to 19. A low channel of
// 1023 + 2 gives 1025; its carry lands in bit 10, which the outer mask drops, leaving 1. Bits 30
// and 31 are in neither mask and come out zero.
constexpr uint32_t kOuter10 = 0x3ff003ffu, kMiddle10 = 0x000ffc00u;

#if defined(MW_RESIDUAL_ROWS_X86)
// Four words a step (SSE2, every x86-64 CPU).
uint32_t rows_sse2(uint32_t *out, const uint32_t *ref, const uint8_t *diff, uint32_t n, bool bgra) {
    uint32_t i = 0;
    if (bgra) {
        const __m128i low = _mm_set1_epi32(int(kLow8)), top = _mm_set1_epi32(int(kTop8));
        // Stops before a step would pass the end of the row: for n = 10 it returns 8 and leaves
        // two words to the caller.
        for (; i + 4 <= n; i += 4) {
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ref + i));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(diff + 4 * i));
            // Each byte wraps by itself, 250 + 10 giving 4. The sum in the fourth byte is then
            // discarded in favour of the difference's own.
            const __m128i s = _mm_add_epi8(r, d);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                             _mm_or_si128(_mm_and_si128(s, low), _mm_and_si128(d, top)));
        }
        return i;
    }
    const __m128i outer = _mm_set1_epi32(int(kOuter10)), middle = _mm_set1_epi32(int(kMiddle10));
    for (; i + 4 <= n; i += 4) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ref + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(diff + 4 * i));
        const __m128i a =
            _mm_and_si128(_mm_add_epi32(_mm_and_si128(r, outer), _mm_and_si128(d, outer)), outer);
        const __m128i b = _mm_and_si128(
            _mm_add_epi32(_mm_and_si128(r, middle), _mm_and_si128(d, middle)), middle);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_or_si128(a, b));
    }
    return i;
}

// Enables AVX2 for the marked function alone while the rest of the file keeps the build's
// baseline, so such a function may run only after avx2_available has said yes.
#define MW_AVX2 __attribute__((target("avx2")))

// Eight words a step.
MW_AVX2 uint32_t rows_avx2(uint32_t *out, const uint32_t *ref, const uint8_t *diff, uint32_t n,
                           bool bgra) {
    uint32_t i = 0;
    if (bgra) {
        const __m256i low = _mm256_set1_epi32(int(kLow8)), top = _mm256_set1_epi32(int(kTop8));
        for (; i + 8 <= n; i += 8) {
            const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ref + i));
            const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(diff + 4 * i));
            const __m256i s = _mm256_add_epi8(r, d);
            _mm256_storeu_si256(
                reinterpret_cast<__m256i *>(out + i),
                _mm256_or_si256(_mm256_and_si256(s, low), _mm256_and_si256(d, top)));
        }
        return i;
    }
    const __m256i outer = _mm256_set1_epi32(int(kOuter10));
    const __m256i middle = _mm256_set1_epi32(int(kMiddle10));
    for (; i + 8 <= n; i += 8) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ref + i));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(diff + 4 * i));
        const __m256i a = _mm256_and_si256(
            _mm256_add_epi32(_mm256_and_si256(r, outer), _mm256_and_si256(d, outer)), outer);
        const __m256i b = _mm256_and_si256(
            _mm256_add_epi32(_mm256_and_si256(r, middle), _mm256_and_si256(d, middle)), middle);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_or_si256(a, b));
    }
    return i;
}

bool avx2_available() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

} // namespace

bool mw_residual_rows_available(int path) {
#if defined(MW_RESIDUAL_ROWS_X86)
    if (path == MW_RESIDUAL_ROWS_WIDE) return avx2_available();
    return path == MW_RESIDUAL_ROWS_BASELINE || path == MW_RESIDUAL_ROWS_PORTABLE;
#else
    return path == MW_RESIDUAL_ROWS_PORTABLE;
#endif
}

void mw_residual_rows_on(int path, uint32_t *out, const uint32_t *reference,
                         const uint8_t *difference, uint32_t n, uint32_t format) {
    uint32_t done = 0;
#if defined(MW_RESIDUAL_ROWS_X86)
    const bool bgra = format == MW_TILE_FMT_BGRA;
    // The wide path steps down to four words when the CPU lacks AVX2, so asking for it is valid on
    // any x86-64 machine. The portable path, or an unknown number, leaves done at 0 and the scalar
    // loop takes the entire row.
    if (path == MW_RESIDUAL_ROWS_WIDE && avx2_available()) {
        done = rows_avx2(out, reference, difference, n, bgra);
    } else if (path == MW_RESIDUAL_ROWS_BASELINE || path == MW_RESIDUAL_ROWS_WIDE) {
        done = rows_sse2(out, reference, difference, n, bgra);
    }
#else
    (void)path;
#endif
    // The rest (and everything on the portable path) word by word, by the rule itself.
    const uint32_t f = format == MW_TILE_FMT_BGRA ? 1u : 3u;
    // With n = 13 on the eight-word path, this loop handles words 8 to 12.
    for (uint32_t i = done; i < n; ++i) {
        uint32_t d;
        // memcpy because the difference bytes may lie at any alignment, where a direct 32-bit load
        // would be undefined.
        std::memcpy(&d, difference + size_t(i) * 4, 4);
        out[i] = mw_residual_rebuild(reference[i], d, f);
    }
}

void mw_residual_rows(uint32_t *out, const uint32_t *reference, const uint8_t *difference,
                      uint32_t n, uint32_t format) {
    mw_residual_rows_on(MW_RESIDUAL_ROWS_WIDE, out, reference, difference, n, format);
}
