// The warm rows, on both paths the writer chooses between, against the per-pixel tint.
#include "receiver/intake/warm_rows.h"

#include "receiver/intake/colour_shader.h"
#include "receiver/intake/tile_writers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

uint32_t tinted(uint32_t word, const float *gains) {
    const mw_float4 c = mw_warm(mw_decode_word(word, MW_TILE_FMT_BGRA), gains);
    return mw_unorm(c.b, 255) | mw_unorm(c.g, 255) << 8 | mw_unorm(c.r, 255) << 16 | 0xff000000u;
}

// Every code on every channel (each row holds all 256 of each, channels rotated, alpha bytes
// not 255), through one path, with and without streaming stores, at lengths that leave every
// remainder after the 4- and 16-pixel steps, at output addresses of every 4-byte offset within
// a line; the texels around the row are left alone.
void every_code_matches_the_per_pixel_tint(bool wide) {
    const float gain_sets[][3] = {{1.0f, 0.93f, 0.71f}, {0.5f, 1.0f, 0.25f}};
    std::vector<uint32_t> words(256 + 17);
    for (uint32_t i = 0; i < words.size(); ++i) {
        const uint32_t c = i & 255;
        words[i] = (c ^ 0x5a) << 24 | c << 16 | ((c * 7) & 255) << 8 | (255 - c);
    }
    for (const auto &gains : gain_sets) {
        mw_warm_codes codes;
        mw_warm_codes_fill(gains, &codes);
        const mw_warm_rows_tables t{codes.bgra, codes.bgra_bytes};
        for (const bool stream : {false, true})
            for (const uint32_t lead : {0u, 1u, 4u, 15u})
                for (uint32_t n = 240; n <= words.size(); ++n) {
                    SCOPED_TRACE(testing::Message()
                                 << "gains " << gains[0] << " wide " << wide << " stream " << stream
                                 << " lead " << lead << " n " << n);
                    // 64-byte aligned, so `lead` texels give every offset within a line.
                    alignas(64) uint32_t out[16 + 256 + 17 + 16];
                    std::fill(std::begin(out), std::end(out), 0x12345678u);
                    std::vector<uint8_t> in(size_t(n) * 4);
                    std::memcpy(in.data(), words.data(), in.size());
                    mw_warm_row(out + lead, in.data(), n, t, stream, wide);
                    for (uint32_t i = 0; i < lead; ++i)
                        ASSERT_EQ(out[i], 0x12345678u) << "before, texel " << i;
                    for (uint32_t i = 0; i < n; ++i)
                        ASSERT_EQ(out[lead + i], tinted(words[i], gains)) << "pixel " << i;
                    for (uint32_t i = lead + n; i < std::size(out); ++i)
                        ASSERT_EQ(out[i], 0x12345678u) << "after, texel " << i;
                }
    }
}

} // namespace

TEST(WarmRows, EveryCodeOnThePortablePathMatchesThePerPixelTint) {
    every_code_matches_the_per_pixel_tint(false);
}

// The path the receiver takes wherever the CPU has it; elsewhere it would be the portable one
// again, so this says so instead of passing.
TEST(WarmRows, EveryCodeOnTheWidePathMatchesThePerPixelTint) {
    if (!mw_warm_rows_wide_available())
        GTEST_SKIP() << "this CPU lacks the instructions of the wide path";
    every_code_matches_the_per_pixel_tint(true);
}
