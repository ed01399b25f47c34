// The wide multiply against the plain one: random frames and planes, widths that leave tails
// of every length, gains at both ends of the range, 8-bit and 10-bit pixels.
#include "platform/screencapture/gain_multiply.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(GainMultiply, TheWideRowsMatchThePlainOnesExactly) {
    std::mt19937 rng(46);
    struct Masks {
        uint32_t r, g, b;
    };
    const Masks formats[] = {{0xff0000, 0xff00, 0xff}, {0x3ff00000, 0xffc00, 0x3ff}};
    for (const Masks &m : formats)
        for (int width : {1, 3, 4, 5, 7, 8, 9, 15, 17, 33, 100}) {
            const int height = 5, stride = width + 3;
            std::vector<uint32_t> words(size_t(stride) * size_t(height));
            std::vector<uint16_t> planes(size_t(width) * size_t(height) * 4);
            for (uint32_t &w : words)
                w = uint32_t(rng());
            for (size_t i = 0; i < planes.size(); ++i) {
                // Mostly any gain, often exactly 0 or 1 (32768).
                const uint32_t pick = rng() % 8;
                planes[i] = pick == 0 ? 0 : pick == 1 ? 32768 : uint16_t(rng() % 32769);
            }
            std::vector<uint32_t> plain = words;
            mw_xcm_frame wide{words.data(), width,  height, stride, 0,  0,
                              width,        height, m.r,    m.g,    m.b};
            mw_xcm_frame ref = wide;
            ref.words = plain.data();
            // Split in two row ranges, as the workers share a frame.
            mw_gain_multiply_rows(wide, planes.data(), 0, 2);
            mw_gain_multiply_rows(wide, planes.data(), 2, height);
            mw_gain_multiply_rows_plain(ref, planes.data(), 0, height);
            EXPECT_EQ(words, plain) << "width " << width << ", red mask " << std::hex << m.r;
        }
}

TEST(GainMultiply, EveryPixelAndGainOfAChannelRoundsAsThePlainRule) {
    // Each of 256 values against every gain from 0 to 1: (v × g + 2¹⁴) >> 15.
    const int width = 64; // 256 bytes a row
    std::vector<uint32_t> words(width);
    std::vector<uint16_t> planes(size_t(width) * 4);
    for (uint32_t g = 0; g <= 32768; ++g) {
        for (int i = 0; i < width * 4; ++i) {
            reinterpret_cast<uint8_t *>(words.data())[i] = uint8_t(i);
            planes[size_t(i)] = uint16_t(g);
        }
        mw_xcm_frame f{words.data(), width, 1, width, 0, 0, width, 1, 0xff0000, 0xff00, 0xff};
        mw_gain_multiply_rows(f, planes.data(), 0, 1);
        for (int i = 0; i < width * 4; ++i) {
            const uint32_t want = (uint32_t(i) * g + (1u << 14)) >> 15;
            const uint32_t got = reinterpret_cast<const uint8_t *>(words.data())[i];
            if (got != want) {
                ADD_FAILURE() << "value " << i << " gain " << g << ": " << got << " not " << want;
                return;
            }
        }
    }
}

} // namespace
