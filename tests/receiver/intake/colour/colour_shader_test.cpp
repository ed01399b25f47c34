// The output shaders' shared arithmetic: the exact code store and the code decode.
#include "receiver/intake/colour_shader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The code nearest to f x m, halves up, from f's exact value: f = mantissa / 2^s, so the code
// is floor((2 x mantissa x m + 2^s) / 2^(s + 1)), in 128-bit integers.
uint32_t exact_code(float f, uint32_t m) {
    if (!(f > 0.0f)) return 0;
    if (f >= 1.0f) return m;
    int e;
    const float frac = std::frexp(f, &e); // f = frac x 2^e, frac in [0.5, 1)
    const unsigned __int128 mantissa = (unsigned __int128)std::ldexp(frac, 24);
    const int s = 24 - e; // f = mantissa / 2^s
    const unsigned __int128 num = 2 * mantissa * m + ((unsigned __int128)1 << s);
    return uint32_t(num >> (s + 1));
}

TEST(ColourShader, StoreCodeDecidesEveryFloatNearEachHalfExactly) {
    for (uint32_t m : {255u, 1023u}) {
        const float fm = float(m);
        uint64_t checked = 0;
        for (uint32_t k = 0; k < m; ++k) {
            float f = float((double(k) + 0.5) / double(m));
            for (int i = 0; i < 64; ++i)
                f = std::nextafter(f, 0.0f);
            for (int i = 0; i <= 128; ++i, f = std::nextafter(f, 2.0f)) {
                ASSERT_EQ(uint32_t(mw_store_code(f, fm)), exact_code(f, m))
                    << "m=" << m << " k=" << k << " f=" << f;
                ++checked;
            }
        }
        EXPECT_EQ(checked, uint64_t(m) * 129);
    }
}

TEST(ColourShader, StoreCodeOnAndAroundAnExactHalf) {
    // 0.5 / 1023 x 2^k is not exact, but 127.5 / 255 = 0.5 is: f x m lies exactly on the half.
    EXPECT_EQ(mw_store_code(0.5f, 255.0f), 128.0f);
    EXPECT_EQ(mw_store_code(std::nextafter(0.5f, 0.0f), 255.0f), 127.0f);
    EXPECT_EQ(mw_store_code(0.0f, 255.0f), 0.0f);
    EXPECT_EQ(mw_store_code(1.0f, 1023.0f), 1023.0f);
    EXPECT_EQ(mw_store_code(-3.0f, 1023.0f), 0.0f);
    EXPECT_EQ(mw_store_code(7.0f, 255.0f), 255.0f);
    EXPECT_EQ(mw_store_code(NAN, 255.0f), 0.0f);
}

TEST(ColourShader, StoreCodeAwayFromHalvesAndDecodeRoundTrip) {
    for (uint32_t m : {255u, 1023u})
        for (uint32_t c = 0; c <= m; ++c) {
            const float v = float(c) / float(m);
            EXPECT_EQ(uint32_t(mw_store_code(v, float(m))), c);
            EXPECT_EQ(mw_writer_decode(v, float(m)), v);
        }
    // A 10-bit decode of an 8-bit sample lands on a 10-bit code step.
    EXPECT_EQ(mw_writer_decode(128.0f / 255.0f, 1023.0f), std::nearbyint(128.0f / 255.0f * 1023.0f) / 1023.0f);
}

} // namespace
