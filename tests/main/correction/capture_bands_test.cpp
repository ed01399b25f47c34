/*
 * Takes correction fields through three conversions: marked cells to edge bands, bands to stream
 * settings, and reductions to 16-bit gain texels. Small grids drawn as text become red and blue
 * arrays, which are laid out as bands in cells. Separate cases scale bands from cells to screen
 * points and then from those rounded points to pixels. The tests share only constants and the
 * text-grid helper, so they can run in any order.
 */
#include "main/correction/capture_bands.h"
#include "main/correction/capture_gain.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace corvex {
namespace {

using mw::ui::Rect;
using E = Band::Edge;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A field of w × h cells drawn as rows of text: '#' a red mark, 'b' a blue mark just above the
// threshold, '.' a value at the threshold (not marked).
struct Field {
    int w = 0, h = 0;
    std::vector<double> red, blue;
};

// Width comes from the first row alone, while every character appends a value, so rows must be
// equally long or the arrays stop holding w × h cells. No rows gives 0 × 0.
Field field(std::vector<std::string> rows) {
    Field f;
    f.h = static_cast<int>(rows.size());
    f.w = f.h ? static_cast<int>(rows[0].size()) : 0;
    for (const auto &row : rows)
        for (char c : row) {
            // A 'b' cell has no red, so a band it causes comes from blue alone. With 0.002
            // unmarked and 0.0021 marked, the threshold comparison has to be strictly greater.
            f.red.push_back(c == '#' ? 0.3 : c == '.' ? 0.002 : 0);
            f.blue.push_back(c == 'b' ? 0.0021 : 0);
        }
    return f;
}

// Order counts as well as shape. Top and bottom bands span the full width and the sides fill the
// rows between: in the 8 × 6 frame, y 1 and height 4.
TEST(CaptureMultiplyLayout, BandsFromTheMarkedCells) {
    struct Case {
        const char *name;
        std::vector<std::string> rows;
        std::vector<Band> want;
    };
    // A side band reaches in to its innermost mark and covers the whole free height, marked or
    // not. Blue in column 4 and red in column 6 give one right band from column 4, 4 cells wide
    // and 6 high.
    const Case cases[] = {
        {"a frame on 8 × 6",
         {"########", "#......#", "#......#", "#......#", "#......#", "########"},
         {{E::top, Rect::make(0, 0, 8, 1)},
          {E::bottom, Rect::make(0, 5, 8, 1)},
          {E::left, Rect::make(0, 1, 1, 4)},
          {E::right, Rect::make(7, 1, 1, 4)}}},
        {"columns 0 to 2 only",
         {"###.....", "###.....", "###.....", "###.....", "###.....", "###....."},
         {{E::left, Rect::make(0, 0, 3, 6)}}},
        {"columns from the middle on",
         {"....b...", "........", "........", "........", "......#.", "........"},
         {{E::right, Rect::make(4, 0, 4, 6)}}},
        {"one corner: left is tried before top",
         {"#.......", "........", "........", "........", "........", "........"},
         {{E::left, Rect::make(0, 0, 1, 6)}}},
        {"rows 0 and 1 across the width",
         {"########", "...#....", "........", "........", "........", "........"},
         {{E::top, Rect::make(0, 0, 8, 2)}}},
        {"bottom rows",
         {"........", "........", "........", "........", "#......#", "########"},
         {{E::bottom, Rect::make(0, 4, 8, 2)}}},
        {"a corner mark outside the middle columns deepens no top band",
         {"########", "##.....#", "#......#", "#......#", "#......#", "########"},
         {{E::top, Rect::make(0, 0, 8, 1)},
          {E::bottom, Rect::make(0, 5, 8, 1)},
          {E::left, Rect::make(0, 1, 2, 4)},
          {E::right, Rect::make(7, 1, 1, 4)}}},
        {"left and right only",
         {"#......#", "#......#", "#......#", "#......#", "#......#", "#......#"},
         {{E::left, Rect::make(0, 0, 1, 6)}, {E::right, Rect::make(7, 0, 1, 6)}}},
        {"at the threshold only", {"........", "........"}, {}},
        {"empty grid", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Field f = field(c.rows);
        EXPECT_EQ(CaptureBands::layoutBands(f.red, f.blue, f.w, f.h), c.want);
    }
}

TEST(CaptureMultiplyLayout, AShortFieldIsRefusedWithoutReadingPastIt) {
    const Field f = field({"########", "########"});
    const std::span<const double> shortRed(f.red.data(), f.red.size() - 1);
    EXPECT_TRUE(CaptureBands::fieldFits(f.red, f.blue, 8, 2));
    EXPECT_FALSE(CaptureBands::fieldFits(shortRed, f.blue, 8, 2));
    EXPECT_FALSE(CaptureBands::fieldFits(f.red, f.blue, 8, 3));
    EXPECT_TRUE(CaptureBands::layoutBands(shortRed, f.blue, 8, 2).empty());
    EXPECT_TRUE(CaptureBands::layoutBands(f.red, f.blue, 8, 3).empty());
    EXPECT_TRUE(CaptureBands::layoutBands(f.red, f.blue, 0, 2).empty());
    // Four values do fit 2 × 2, so the empty result comes from NaN counting as unmarked, not from
    // the size check.
    const std::vector<double> notNumbers(4, kNaN);
    EXPECT_TRUE(CaptureBands::layoutBands(notNumbers, notNumbers, 2, 2).empty());
}

// Bands round outwards, the origin down and the far end up. Column 2 of 3 on 100 points starts at
// 66.67, so x is 66 and the width 34; a scale of 1.5 makes that 99 and 51 pixels.
TEST(CaptureMultiplyLayout, ScaledToPointsAndPixels) {
    struct Case {
        const char *name;
        Band cells;
        int w, h;
        mw::ui::Size screen;
        double scale;
        Rect points, pixels;
    };
    const Case cases[] = {
        {"a 64-cell left band at 2×",
         {E::left, Rect::make(0, 0, 64, 720)},
         1280,
         720,
         {2560, 1440},
         2,
         Rect::make(0, 0, 128, 1440),
         Rect::make(0, 0, 256, 2880)},
        // 3 × (100 / 3) is a hair above 100 and its ceil would pass the edge.
        {"a ceil clipped to the screen",
         {E::top, Rect::make(0, 0, 3, 1)},
         3,
         3,
         {100, 100},
         1,
         Rect::make(0, 0, 100, 34),
         Rect::make(0, 0, 100, 34)},
        {"floor of the origin",
         {E::right, Rect::make(2, 0, 1, 3)},
         3,
         3,
         {100, 100},
         1.5,
         Rect::make(66, 0, 34, 100),
         Rect::make(99, 0, 51, 150)},
        {"no scale counts as 1",
         {E::bottom, Rect::make(0, 5, 8, 1)},
         8,
         6,
         {800, 600},
         0,
         Rect::make(0, 500, 800, 100),
         Rect::make(0, 500, 800, 100)},
        {"at least a pixel",
         {E::left, Rect::make(0, 0, 1, 2)},
         1000,
         2,
         {10, 10},
         0.25,
         Rect::make(0, 0, 1, 10),
         Rect::make(0, 0, 1, 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Band points = CaptureBands::scaleBand(c.cells, c.w, c.h, c.screen);
        EXPECT_EQ(points, (Band{c.cells.edge, c.points}));
        // Pixels are worked out from the rounded points, not from the cells. In the last case 10 ×
        // 0.25 = 2.5 becomes 3, and 0.25 becomes a whole pixel.
        EXPECT_EQ(CaptureBands::pixelRect(points.rect, c.scale), c.pixels);
    }
}

// The source rect stays in points while width and height are in pixels, 128 × 2 = 256. The same
// flag picks both the stream's format and the output format, so the two must stay paired.
TEST(CaptureMultiplyLayout, StreamSettingsOfABand) {
    const Band band{E::left, Rect::make(0, 0, 128, 1440)};
    const StreamSettings deep = StreamSettings::forBand(band, true, 2);
    EXPECT_EQ(deep.sourceRect, band.rect);
    EXPECT_EQ(deep.width, 256);
    EXPECT_EQ(deep.height, 2880);
    EXPECT_EQ(deep.pixelFormat, 0x6C313072u); // 'l10r'
    EXPECT_EQ(deep.queueDepth, 3);
    EXPECT_FALSE(deep.showsCursor);
    EXPECT_EQ(deep.minimumFrameInterval, 0);
    EXPECT_EQ(StreamSettings::forBand(band, false, 2).pixelFormat, 0x42475241u); // 'BGRA'
    EXPECT_EQ(CaptureGain::outputFormat(true), MW_GPU_BGR10A2_UNORM);
    EXPECT_EQ(CaptureGain::outputFormat(false), MW_GPU_BGRA8_UNORM);
    EXPECT_EQ(CaptureGain::metalFormat(0x42475241u), MW_GPU_BGRA8_UNORM);
    EXPECT_EQ(CaptureGain::metalFormat(0x6C313072u), MW_GPU_BGR10A2_UNORM);
    EXPECT_EQ(CaptureGain::metalFormat(0x34323076u), std::nullopt); // '420v'
}

// A texel is (1 − reduction) × 65535, rounded to nearest, with green and alpha left full. A finite
// 1.5 takes the whole channel, but infinity counts as NaN does and takes nothing.
TEST(CaptureMultiplyGain, TexelsAreOneMinusTheReduction) {
    struct Case {
        const char *name;
        double red;
        std::uint16_t want;
    };
    const Case cases[] = {
        {"none", 0, 65535},
        {"0.1: 58981.5 goes up", 0.1, 58982},
        {"half", 0.5, 32768},
        {"all", 1, 0},
        {"above 1", 1.5, 0},
        {"negative", -0.3, 65535},
        {"not a number", kNaN, 65535},
        {"infinite", std::numeric_limits<double>::infinity(), 65535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double red[] = {c.red};
        const double blue[] = {c.red};
        auto t = CaptureGain::texels(red, blue, 1, 1);
        ASSERT_TRUE(t);
        EXPECT_EQ(*t, (std::vector<std::uint16_t>{c.want, 65535, c.want, 65535}));
    }
}

// Blue may be shorter than the grid, red may not. With four values a cell, index 6 is the blue of
// cell 1 and index 12 the red of cell 3.
TEST(CaptureMultiplyGain, SizesAndAShortBlueArray) {
    const double red[] = {0.1, 0.2, 0.3, 0.4};
    const double blue[] = {0.5};
    auto t = CaptureGain::texels(red, blue, 2, 2);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 16u);
    EXPECT_EQ((*t)[2], 32768); // the one blue value given
    EXPECT_EQ((*t)[6], 65535); // cells past it keep their blue
    EXPECT_EQ((*t)[14], 65535);
    EXPECT_EQ((*t)[12], 39321);                         // 0.6 × 65535
    EXPECT_FALSE(CaptureGain::texels(red, blue, 3, 1)); // red not one value a cell
    EXPECT_FALSE(CaptureGain::texels(red, blue, 4, 0));
    // −2 × −2 is 4, the length of red, so comparing the product with the length is not enough to
    // refuse this.
    EXPECT_FALSE(CaptureGain::texels(red, blue, -2, -2));
}

TEST(CaptureMultiplySwitch, StoredValueDecidesElseTheBackend) {
    EXPECT_TRUE(captureMultiplyWanted(true, false));
    EXPECT_FALSE(captureMultiplyWanted(false, true));
    EXPECT_TRUE(captureMultiplyWanted(std::nullopt, true));
    EXPECT_FALSE(captureMultiplyWanted(std::nullopt, false));
    EXPECT_EQ(kCaptureMultiplyDefaultsKey, "corvex.captureMultiply");
}

// Names match by exact case. The layout cases above expect their bands in this same order.
TEST(CaptureMultiplyLayout, EdgeNames) {
    for (E edge : allCases<E>())
        EXPECT_EQ(fromRaw<E>(rawValue(edge)), edge);
    EXPECT_EQ(allCases<E>(), (std::array<E, 4>{E::top, E::bottom, E::left, E::right}));
    EXPECT_EQ(fromRaw<E>("Top"), std::nullopt);
}

} // namespace
} // namespace corvex
