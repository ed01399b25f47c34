/*
 * Covers the pure decisions behind keeping black: where to sample the screen, whether the samples
 * show a real multiply, which path to take, and the mask bytes and blended cells. Sampling picks
 * the strongly corrected cells and turns each into a small square on screen, and the verdict
 * compares the darkening with what a multiply would give. The functions work on values passed in,
 * so the tests need no screen and no set-up.
 */
#include "main/correction/field_cells.h"
#include "main/correction/keep_black.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvex {
namespace {

using mw::ui::Rect;
using Point = KeepBlackSupport::SamplePoint;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// n strong cells (value 1) from index 0, the rest weak.
std::vector<double> strongFirst(int n, int total) {
    std::vector<double> cells(total, 0.1);
    for (int i = 0; i < n; ++i)
        cells[i] = 1;
    return cells;
}

TEST(KeepBlackSamplePoints, SpreadOverTheStrongCells) {
    struct Case {
        const char *name;
        std::vector<double> cells;
        int columns, limit;
        std::vector<int> indices; // expected cell indices, in order
    };
    // The step is the candidate count over the limit, rounded down: 40 / 16 gives 2. The limit
    // then stops the walk after 16 points, at index 30, so the last candidates are not sampled.
    std::vector<int> every2nd;
    for (int i = 0; i <= 30; i += 2)
        every2nd.push_back(i);
    // A candidate needs at least half the peak and a value above zero. With a peak of 0.4 the bar
    // is 0.2, so 0.1999 is out.
    const Case cases[] = {
        {"40 candidates, step 2", strongFirst(40, 50), 10, 16, every2nd},
        {"10 candidates: all", strongFirst(10, 20), 10, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"exactly half the peak counts", {0.2, 0.1999, 0.4}, 3, 16, {0, 2}},
        {"not a number is never a candidate", {kNaN, 0.3, 0.1}, 3, 16, {1}},
        {"nothing corrected", {0, 0, 0}, 3, 16, {}},
        {"negative only", {-0.5, -0.1}, 2, 16, {}},
        {"no columns", {1, 1}, 0, 16, {}},
        {"no limit", {1, 1}, 2, 0, {}},
        {"no cells", {}, 2, 16, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto points = KeepBlackSupport::samplePoints(c.cells, c.columns, c.limit);
        std::vector<Point> want;
        // Cells run row by row. The case with 0 columns expects no indices, so this never divides
        // by zero.
        for (int i : c.indices)
            want.push_back({i % c.columns, i / c.columns, c.cells[i]});
        EXPECT_EQ(points, want);
    }
}

// Row 0 is at the top while y grows upwards, so its cell hangs from 50 + 800 = 850. On the 10 × 8
// grid its centre is (150, 800) and the 16-point square starts at (142, 792). Near a border the
// square is moved inside, not cut, and in a small frame its side shrinks to the shorter dimension.
TEST(KeepBlackSampleRect, SquaresStayInsideAFrameAwayFromTheOrigin) {
    struct Case {
        const char *name;
        int column, row, columns, rows;
        Rect frame;
        double limit;
        Rect want;
    };
    const Rect screen = Rect::make(100, 50, 1000, 800); // a second screen, y up
    const Case cases[] = {
        {"top-left cell of a coarse grid", 0, 0, 10, 8, screen, 16, Rect::make(142, 792, 16, 16)},
        {"centre near the top-left corner", 0, 0, 1000, 800, screen, 16,
         Rect::make(100, 834, 16, 16)},
        {"centre near the bottom-right corner", 999, 799, 1000, 800, screen, 16,
         Rect::make(1084, 50, 16, 16)},
        {"a frame smaller than the limit", 0, 0, 1, 1, Rect::make(-200, 30, 10, 6), 16,
         Rect::make(-198, 30, 6, 6)},
        {"no columns or rows counts as one", 0, 0, 0, 0, screen, 16, Rect::make(592, 442, 16, 16)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            KeepBlackSupport::sampleRect(c.column, c.row, c.columns, c.rows, c.frame, c.limit),
            c.want);
    }
}

// The first value times the third is the drop a multiply would give, and the first minus the
// second is the drop measured. For 0.5 and 0.2 the expected drop is 0.1; a measured 0.01 is below
// the bar of 0.03 and means no. With no usable look there is no verdict, which callers must keep
// apart from false.
TEST(KeepBlackMultiplies, JudgesTheDarkeningAgainstWhatAMultiplyGives) {
    using Look = KeepBlackSupport::Look;
    struct Case {
        const char *name;
        std::vector<Look> looks;
        std::optional<bool> want;
    };
    const Case cases[] = {
        {"no looks", {}, std::nullopt},
        {"all too dark", {{0.09, 0.0, 0.5}, {0.05, 0.0, 1}}, std::nullopt},
        {"too weakly corrected", {{0.5, 0.5, 0.003}}, std::nullopt},
        {"measured 0.1 of 0.1", {{0.5, 0.4, 0.2}}, true},
        {"measured 0.01 < 0.03", {{0.5, 0.49, 0.2}}, false},
        {"unchanged everywhere", {{0.5, 0.5, 0.2}, {0.8, 0.8, 0.3}}, false},
        {"dark looks are left out of the sums", {{0.05, 0.05, 1}, {0.5, 0.4, 0.2}}, true},
        {"a look that is not a number is left out", {{kNaN, 0, 1}, {0.5, 0.49, 0.2}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeepBlackSupport::multiplies(c.looks), c.want);
    }
}

// A byte is cell / peak × 255, rounded: 0.4 of 0.8 gives 127.5, so 128. The peak is capped at 1,
// which is why 0.5 under a peak of 3 gives 128 and not 43. Infinity gives 0, unlike a finite value
// above the peak.
TEST(KeepBlackMask, BytesFollowTheRatioToThePeak) {
    struct Case {
        const char *name;
        double cell, peak;
        std::uint8_t want;
    };
    const Case cases[] = {
        {"the peak", 0.8, 0.8, 255},
        {"half the peak", 0.4, 0.8, 128},
        {"above the peak", 1.5, 0.8, 255},
        {"negative", -0.2, 0.8, 0},
        {"not a number", kNaN, 0.8, 0},
        {"infinite", kInf, 0.8, 0},
        {"no peak", 0.5, 0, 0},
        {"peak not a number", 0.5, kNaN, 0},
        {"peak above 1 is 1", 0.5, 3, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double cells[] = {c.cell};
        auto bytes = cellMaskBytes(cells, 1, 1, c.peak);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, std::vector<std::uint8_t>(4, c.want));
    }
}

TEST(KeepBlackMask, SizeAndShortArrays) {
    const double cells[] = {1.0, 0.5};
    auto bytes = cellMaskBytes(cells, 2, 2, 1.0);
    ASSERT_TRUE(bytes);
    // Two cells given, four in the image: the missing ones show no filter.
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{255, 255, 255, 255, 128, 128, 128, 128, 0, 0, 0, 0,
                                                 0, 0, 0, 0}));
    EXPECT_FALSE(cellMaskBytes(cells, 0, 2, 1.0));
    EXPECT_FALSE(cellMaskBytes(cells, 2, -1, 1.0));
    // 2^20 × 2^20 is 2^40 pixels, which overflows a 32-bit product, so the size must be refused
    // before anything is allocated.
    EXPECT_FALSE(cellMaskBytes(cells, 1 << 20, 1 << 20, 1.0));
}

TEST(KeepBlackMeanColour, AveragesTheColourBytes) {
    // Two RGBA pixels with alpha 255 and 0. Red averages to 0.5, so alpha neither counts nor
    // weights the mean. The ninth byte lies outside the span passed below.
    const std::uint8_t rgba[] = {255, 0, 51, 255, 0, 0, 51, 0, 9};
    auto mean = KeepBlackSupport::meanColour(std::span(rgba, 8), 2, 1);
    ASSERT_TRUE(mean);
    EXPECT_DOUBLE_EQ(mean->red, 0.5);
    EXPECT_DOUBLE_EQ(mean->green, 0);
    EXPECT_DOUBLE_EQ(mean->blue, 0.2);
    EXPECT_FALSE(KeepBlackSupport::meanColour(std::span(rgba, 8), 3, 1)); // short
    EXPECT_FALSE(KeepBlackSupport::meanColour(std::span(rgba, 8), 0, 1));
}

TEST(KeepBlackPolicy, PathsInTheOrderTheRebuildTriesThem) {
    using P = KeepBlackPolicy::Path;
    struct Case {
        bool filter, composite, wanted, ready, allowed;
        P want;
    };
    // The first path that applies wins. Capture multiply needs wanted, ready and allowed together;
    // if one is missing the result falls to tint.
    const Case cases[] = {
        {true, true, true, true, true, P::filter},
        {false, true, true, true, true, P::compositeMultiply},
        {false, false, true, true, true, P::captureMultiply},
        {false, false, false, true, true, P::tint},
        {false, false, true, false, true, P::tint},
        {false, false, true, true, false, P::tint},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KeepBlackPolicy::path(c.filter, c.composite, c.wanted, c.ready, c.allowed),
                  c.want);
        // The overload without composite has to agree with composite being false, so rows that set
        // it are left out.
        if (!c.composite) {
            EXPECT_EQ(KeepBlackPolicy::path(c.filter, c.wanted, c.ready, c.allowed), c.want);
        }
    }
    EXPECT_EQ(KeepBlackPolicy::path(true, true), P::filter);
    EXPECT_EQ(KeepBlackPolicy::path(true, false), P::tint);
    EXPECT_EQ(KeepBlackPolicy::path(false, true), P::tint);
    EXPECT_EQ(KeepBlackSupport::mode(true, true), KeepBlackSupport::Mode::filter);
    EXPECT_EQ(KeepBlackSupport::mode(true, false), KeepBlackSupport::Mode::blend);
    EXPECT_EQ(KeepBlackSupport::logLine(true), "[corvex] keep black: verified yes");
    EXPECT_EQ(KeepBlackSupport::logLine(false), "[corvex] keep black: verified no");
}

// Between the ends the shorter length decides, so four cells come back from four and six.
TEST(KeepBlackCells, LerpAndMaxTakeTheShorterLength) {
    const double a[] = {0, 1, 2, 3};
    const double b[] = {4, 5, 6, 7, 8, 9};
    EXPECT_EQ(lerpCells(a, b, 0.5), (std::vector<double>{2, 3, 4, 5}));
    EXPECT_EQ(maxCells(b, a), (std::vector<double>{4, 5, 6, 7}));
    // The ends are the fields themselves, whatever their lengths.
    auto end = lerpField(a, a, b, b, 1);
    EXPECT_EQ(end.red.size(), 6u);
    // Red and blue are passed separately for each end, so at 0 red comes from the four-cell array
    // and blue from the six-cell one, each uncut.
    auto start = lerpField(a, b, b, b, 0);
    EXPECT_EQ(start.red, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(start.blue.size(), 6u);
    EXPECT_EQ(lerpField(a, a, b, b, 0.25).blue, (std::vector<double>{1, 2, 3, 4}));
}

} // namespace
} // namespace corvex
