/*
 * Checks the brightness data that the rest of the calibration reads from a photo. Planes turns
 * RGBA bytes into a luma plane and a brightest-channel plane, centreLevel takes a median around a
 * point, and Blocks reduces the luma plane to a coarse grid. A block's level is an interpolated
 * 90th percentile, and high and low hold the largest and smallest level among the block and its
 * neighbours. Expected values are worked out by hand, except in one test that compares the grid
 * with a plain sort of noisy data.
 */
#include "main/calibration/planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace corvex::Calibration;

// Sets the size and luma directly and leaves the other planes as constructed, so a block test can
// use levels that no RGBA bytes would give.
Planes planesOfLuma(std::int64_t w, std::int64_t h, const std::vector<float> &lum) {
    Planes p;
    p.width = w;
    p.height = h;
    p.lum = lum;
    return p;
}

TEST(Planes, LumaIsWeightedInSinglePrecisionAndTopIsTheBrightestChannel) {
    // The first three pixels have alpha 0 and still count in full, so alpha plays no part in luma
    // or top.
    const std::vector<std::uint8_t> frame = {255, 255, 255, 0, 128, 128, 128, 0,
                                             10,  200, 30,  0, 0,   0,   0,   255};
    Planes p(4, 1, frame);
    ASSERT_EQ(p.lum.size(), 4u);
    EXPECT_EQ(p.lum[0], 255.0f);
    EXPECT_EQ(p.lum[1], 128.0f);
    // The grouping and the float constants matter, because the comparison is exact: (3 + 118) +
    // 3.3, rounded to single precision after each operation.
    const float expected = (0.3f * 10.0f + 0.59f * 200.0f) + 0.11f * 30.0f;
    EXPECT_EQ(p.lum[2], expected);
    EXPECT_EQ(p.lum[3], 0.0f);
    EXPECT_EQ(p.top, (std::vector<std::uint8_t>{255, 128, 200, 0}));
    EXPECT_EQ(p.rgba.size(), frame.size());
}

TEST(Planes, FramesThatDoNotHoldTheirSizeGiveEmptyPlanes) {
    // One byte short of the 40 that a 10 × 1 frame needs.
    const std::vector<std::uint8_t> short_(4 * 10 - 1, 0);
    EXPECT_TRUE(Planes(10, 1, short_).lum.empty());
    EXPECT_TRUE(Planes(-2, 5, short_).lum.empty());
    // Three times this width no longer fits in 64 bits, so the size check has to notice the
    // overflow instead of comparing a wrapped product with the buffer.
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 2;
    const Planes overflow(huge, 3, short_);
    EXPECT_TRUE(overflow.lum.empty());
    EXPECT_EQ(overflow.width, 0);
    EXPECT_TRUE(Planes(0, 0, {}).lum.empty());
}

TEST(Planes, CentreLevelIsTheMedianOfAClampedLattice) {
    // 2000 × 1500 uses step 15; the photo's corner repeats its own sample 25 times.
    const std::int64_t w = 2000;
    const std::int64_t h = 1500;
    std::vector<float> lum(static_cast<std::size_t>(w * h), 100.0f);
    lum[0] = 7.0f;
    // The lattice is 9 × 9. At the corner, 5 of 9 columns and 5 of 9 rows clamp to 0, which gives
    // 25 dark samples of 81, too few to reach the median, the 41st.
    EXPECT_EQ(centreLevel(w, h, lum, 0, 0), 100.0);
    // The lattice spans ±60 pixels around the centre.
    for (std::int64_t x = 1000 - 60; x <= 1000 + 60; ++x) {
        for (std::int64_t y = 750 - 60; y <= 750 + 60; ++y) {
            lum[static_cast<std::size_t>(y * w + x)] = 50.0f;
        }
    }
    EXPECT_EQ(centreLevel(w, h, lum, 1000, 750), 50.0);
    // With 41 of the 81 samples darkened, the median follows them; with 40 it does not.
    std::vector<float> rows(static_cast<std::size_t>(w * h), 100.0f);
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            if (y < 750 || (y == 750 && x <= 1000))
                rows[static_cast<std::size_t>(y * w + x)] = 10.0f;
        }
    }
    // Four lattice rows lie above y = 750, giving 36 dark samples, and five more lie on that row
    // up to x = 1000, which makes 41.
    EXPECT_EQ(centreLevel(w, h, rows, 1000, 750), 10.0);
    rows[static_cast<std::size_t>(750 * w + 1000)] = 100.0f;
    EXPECT_EQ(centreLevel(w, h, rows, 1000, 750), 100.0);
    // A luma buffer that does not match the stated size gives NaN, not a level.
    EXPECT_TRUE(std::isnan(centreLevel(w, h, std::vector<float>(3), 1, 1)));
}

TEST(Blocks, GridSizes) {
    struct Case {
        std::int64_t w, h, size, nx, ny;
        bool ok;
    };
    // The sizes fit the longer side / 64, rounded and at least 8: 2000 gives 31, 1000 gives 16,
    // 400 gives 8. Only whole blocks count, so 750 / 16 gives 46 rows. A grid is usable from 3
    // blocks each way: 24 × 24 passes, while 23 columns hold two blocks and fail.
    for (Case c : {Case{2000, 1500, 31, 64, 48, true}, Case{1000, 750, 16, 62, 46, true},
                   Case{400, 300, 8, 50, 37, true}, Case{23, 300, 8, 2, 37, false},
                   Case{24, 24, 8, 3, 3, true}, Case{60, 2000, 31, 1, 64, false}}) {
        const Blocks b(
            planesOfLuma(c.w, c.h, std::vector<float>(static_cast<std::size_t>(c.w * c.h), 9.0f)));
        EXPECT_EQ(b.size, c.size) << c.w << "x" << c.h;
        EXPECT_EQ(b.nx, c.nx);
        EXPECT_EQ(b.ny, c.ny);
        EXPECT_EQ(b.ok, c.ok);
        if (c.ok) {
            ASSERT_EQ(b.high.size(), static_cast<std::size_t>(c.nx * c.ny));
            EXPECT_EQ(b.high.front(), 9.0);
            EXPECT_EQ(b.low.back(), 9.0);
        } else {
            EXPECT_TRUE(b.high.empty());
            EXPECT_TRUE(b.low.empty());
        }
    }
}

TEST(Blocks, LevelIsTheNinetiethPercentile) {
    // A 24 × 24 photo has nine 8 × 8 blocks. In the top-left block 95 % of pixels are 0 and
    // 5 % are 200 (level 0); in the top-middle block 80 % are 200 and 20 % 0 (level 200).
    std::vector<float> lum(24 * 24, 50.0f);
    // Fills one 8 × 8 block with its first pixels bright and the rest 0. Their order inside the
    // block does not affect a percentile.
    auto set = [&](int bx, int by, int bright, float value) {
        for (int i = 0; i < 64; ++i) {
            int x = bx * 8 + i % 8;
            int y = by * 8 + i / 8;
            lum[static_cast<std::size_t>(y * 24 + x)] = i < bright ? value : 0.0f;
        }
    };
    set(0, 0, 3, 200.0f);  // 3 of 64 bright: under 5 %
    set(1, 0, 51, 200.0f); // 51 of 64 bright: about 80 %
    const Blocks b(planesOfLuma(24, 24, lum));
    ASSERT_TRUE(b.ok);
    // Levels: (0,0) = 0, (1,0) = 200, all others 50. The top-left block's neighbourhood holds
    // four blocks, the centre block's all nine.
    EXPECT_EQ(b.low[0], 0.0);
    EXPECT_EQ(b.high[0], 200.0);
    EXPECT_EQ(b.high[4], 200.0);
    EXPECT_EQ(b.low[4], 0.0);
    // The bottom-right block sees only blocks at 50.
    EXPECT_EQ(b.high[8], 50.0);
    EXPECT_EQ(b.low[8], 50.0);
    // The bottom-left block's neighbourhood (rows 1-2, columns 0-1) misses the top row.
    EXPECT_EQ(b.high[6], 50.0);
}

TEST(Blocks, InterpolatesBetweenTheTwoOrderStatistics) {
    // Size 8: 64 values 0 … 63 give a = 56.7, so the level is 56 + 0.7 × (57 − 56).
    std::vector<float> lum(24 * 24, 1000.0f);
    // The values run downwards from 63, so reading position 56 without ordering them first would
    // give 7 instead of 56.
    for (int i = 0; i < 64; ++i)
        lum[static_cast<std::size_t>((i / 8) * 24 + i % 8)] = static_cast<float>(63 - i);
    const Blocks b(planesOfLuma(24, 24, lum));
    ASSERT_TRUE(b.ok);
    // Every other block is at 1000, so the top-left block's low is its own level.
    EXPECT_NEAR(b.low[0], 56.7, 1e-9);
}

TEST(Blocks, LevelsMatchAFullSortOfEachBlock) {
    // Noisy photo-like values, runs of equal values, values on bucket edges, and values no
    // photo holds (negative, above 255, infinite, not a number).
    const std::int64_t w = 5 * 16;
    const std::int64_t h = 4 * 16;
    std::vector<float> lum(static_cast<std::size_t>(w * h));
    std::uint64_t state = 99;
    // A fixed seed repeats the same noise on every run. The top 53 bits, scaled by 2^-53, fill a
    // double exactly and give values from 0 up to but not including 1.
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    for (std::size_t i = 0; i < lum.size(); ++i) {
        const double u = next();
        const std::int64_t block =
            (static_cast<std::int64_t>(i) / w / 16) * 5 + (static_cast<std::int64_t>(i) % w) / 16;
        // There are five 16-pixel regions in a row, so the kind of data depends on the column
        // alone, and each region covers four 8 × 8 blocks.
        switch (block % 5) {
        case 0:
            lum[i] = static_cast<float>(200 + 6 * (u - 0.5));
            break;
        case 1:
            lum[i] = static_cast<float>(std::floor(u * 8) / 4 + 100);
            break;
        case 2:
            lum[i] = u < 0.5 ? 17.0f : 17.25f;
            break;
        case 3:
            lum[i] = static_cast<float>(u * 600 - 100);
            break;
        default:
            lum[i] = u < 0.05   ? std::numeric_limits<float>::quiet_NaN()
                     : u < 0.1  ? std::numeric_limits<float>::infinity()
                     : u < 0.15 ? -std::numeric_limits<float>::infinity()
                                : static_cast<float>(u * 300);
        }
    }
    const Blocks b(planesOfLuma(w, h, lum));
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b.size, 8);
    // Reference: sort each 8 × 8 block (NaN last) and interpolate at 0.9 × 63.
    std::vector<double> level(static_cast<std::size_t>(b.nx * b.ny));
    for (std::int64_t by = 0; by < b.ny; ++by) {
        for (std::int64_t bx = 0; bx < b.nx; ++bx) {
            std::vector<float> v;
            for (std::int64_t y = by * 8; y < by * 8 + 8; ++y) {
                for (std::int64_t x = bx * 8; x < bx * 8 + 8; ++x)
                    v.push_back(lum[static_cast<std::size_t>(y * w + x)]);
            }
            // Plain < is no valid sort order once NaN is present. This comparison puts each NaN
            // after all numbers and treats NaNs as equal to each other.
            std::sort(v.begin(), v.end(),
                      [](float p, float q) { return p < q || (!std::isnan(p) && std::isnan(q)); });
            const double a = 63 * 0.9;
            const auto k = static_cast<std::size_t>(a);
            // Position 56.7 mixes sorted values 56 and 57 in the ratio 0.3 to 0.7. Both indices
            // are below 64, so k + 1 stays inside the block.
            level[static_cast<std::size_t>(by * b.nx + bx)] =
                static_cast<double>(v[k]) +
                (a - static_cast<double>(k)) * (static_cast<double>(v[k + 1]) - v[k]);
        }
    }
    for (std::int64_t by = 0; by < b.ny; ++by) {
        for (std::int64_t bx = 0; bx < b.nx; ++bx) {
            double hi = -std::numeric_limits<double>::infinity();
            double lo = std::numeric_limits<double>::infinity();
            for (std::int64_t r = std::max<std::int64_t>(0, by - 1);
                 r <= std::min(b.ny - 1, by + 1); ++r) {
                for (std::int64_t c = std::max<std::int64_t>(0, bx - 1);
                     c <= std::min(b.nx - 1, bx + 1); ++c) {
                    // std::max and std::min return their first argument when a comparison with NaN
                    // fails, so the running extreme has to come first for a NaN level to be passed
                    // over.
                    hi = std::max(hi, level[static_cast<std::size_t>(r * b.nx + c)]);
                    lo = std::min(lo, level[static_cast<std::size_t>(r * b.nx + c)]);
                }
            }
            const auto at = static_cast<std::size_t>(by * b.nx + bx);
            if (std::isnan(hi)) {
                EXPECT_TRUE(std::isnan(b.high[at])) << at;
            } else {
                EXPECT_EQ(b.high[at], hi) << at;
                EXPECT_EQ(b.low[at], lo) << at;
            }
        }
    }
}

TEST(Blocks, IndexOfRemaindersAndStrayCoordinates) {
    // 400 × 300: size 8, nx 50, ny 37; x 400 − 1 and y 299 lie in the remainders.
    EXPECT_EQ(blockIndex(8, 50, 37, 399.9, 299.0), 36 * 50 + 49);
    // 17.9 / 8 falls in column 2 and 8.0 / 8 is the first line of row 1, so the index is 52.
    EXPECT_EQ(blockIndex(8, 50, 37, 17.9, 8.0), 1 * 50 + 2);
    EXPECT_EQ(blockIndex(8, 50, 37, -0.5, 0.0), 0);
    // Converting NaN or 1e300 straight to an integer is undefined in C++. The expected results put
    // NaN at block 0 and clamp the huge values to the last column and first row, index 49.
    EXPECT_EQ(blockIndex(8, 50, 37, std::nan(""), std::nan("")), 0);
    EXPECT_EQ(blockIndex(8, 50, 37, 1e300, -1e300), 49);
}

} // namespace
