/*
 * Checks the helpers that choose groups of grid cells, subtract a median, turn gains into a
 * correction map, draw a tint preview and decide which reports can be merged. Cells are numbered
 * row by row in a grid 48 columns wide, so i % 48 is a cell's column and i / 48 its row.
 */
#include "main/calibration/cell_sets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace {

using namespace corvex::Calibration;
using corvex::CalibrationIssue;
using corvex::CalibrationReport;

constexpr auto n = static_cast<std::size_t>(cells);

TEST(CellSets, CentreAndBorder) {
    const auto &centre = centreCells();
    // Columns 18 to 29 and rows 10 to 16 make 12 × 7 = 84 cells.
    ASSERT_EQ(centre.size(), 84u);
    for (std::int64_t i : centre) {
        EXPECT_GE(i % 48, 18);
        EXPECT_LE(i % 48, 29);
        EXPECT_GE(i / 48, 10);
        EXPECT_LE(i / 48, 16);
    }
    EXPECT_TRUE(std::is_sorted(centre.begin(), centre.end()));

    // Two full rows of 48 and the two end cells of the 25 rows between them: 96 + 50 = 146.
    EXPECT_EQ(borderCells().size(), 146u);
    const auto top = borderCells(0, 48);
    ASSERT_EQ(top.size(), 48u);
    EXPECT_EQ(top.front(), 0);
    EXPECT_EQ(top.back(), 47);
    // The end of the range is excluded: 48 to 96 is row 1 alone, where just the first and last
    // cells lie on the border.
    EXPECT_EQ(borderCells(48, 96), (std::vector<std::int64_t>{48, 95}));
    EXPECT_TRUE(borderCells(-100, -1).empty());
}

TEST(CellSets, MinusCentreMedianSubtractsTheCentresMedian) {
    std::vector<double> v(n, 1000.0);
    const auto &centre = centreCells();
    for (std::size_t k = 0; k < centre.size(); ++k)
        v[static_cast<std::size_t>(centre[k])] = static_cast<double>(k + 1);
    const std::vector<double> out = minusCentreMedian(v, centre);
    ASSERT_EQ(out.size(), n);
    // The centre holds 1 to 84, so its median is (42 + 43) / 2 = 42.5, and it comes off cells
    // outside the centre too.
    EXPECT_DOUBLE_EQ(out[0], 1000.0 - 42.5);
    EXPECT_DOUBLE_EQ(out[static_cast<std::size_t>(centre[0])], 1.0 - 42.5);
}

TEST(CellSets, MapFromGains) {
    struct Case {
        double gain;
        double share;
    };
    // Gains are logs: −0.2 gives a share of 1 − e^−0.2 ≈ 0.18, and −1 would give 0.63 but stops at
    // 0.4. A positive gain or one that is not a number gives 0.
    for (const Case c : {Case{0, 0}, Case{-0.2, 1 - std::exp(-0.2)}, Case{-1, 0.4}, Case{0.3, 0},
                         Case{std::nan(""), 0}}) {
        const std::vector<double> red(n, c.gain);
        const std::vector<double> blue(n, -0.05);
        const corvex::CorrectionMap map = correctionMapFromGains(red, blue);
        ASSERT_TRUE(map.isComplete());
        EXPECT_NEAR(map.red[700], c.share, 1e-12) << c.gain;
        EXPECT_NEAR(map.blue[700], 1 - std::exp(-0.05), 1e-12);
    }
}

TEST(CellSets, TintPreview) {
    std::vector<double> red(n, 0.0), blue(n, 0.0);
    red[0] = -0.5;
    blue[1295] = 1.0;
    const auto image = makeTintPreview(red, blue);
    ASSERT_TRUE(image);
    // Four pixels per cell each way, 48 × 4 by 27 × 4, at four bytes a pixel.
    EXPECT_EQ(image->width, 192);
    EXPECT_EQ(image->height, 108);
    EXPECT_EQ(image->bytesPerRow, 768);
    ASSERT_EQ(image->bytes.size(), 768u * 108u);
    // Top left: cell 0 alone.
    EXPECT_EQ(image->bytes[0], 13);
    EXPECT_EQ(image->bytes[1], 153);
    EXPECT_EQ(image->bytes[2], 153);
    EXPECT_EQ(image->bytes[3], 255);
    // Bottom right: full blue; the middle grey.
    const std::size_t last = image->bytes.size() - 4;
    EXPECT_EQ(image->bytes[last + 2], 255);
    const std::size_t middle = 54 * 768 + 96 * 4;
    EXPECT_EQ(image->bytes[middle], 153);
    EXPECT_EQ(image->bytes[middle + 2], 153);

    EXPECT_FALSE(makeTintPreview(std::vector<double>(10), blue));
}

TEST(CellSets, WhichReportsCanBeMerged) {
    CalibrationReport r;
    EXPECT_FALSE(isMergeable(r));
    r.issues = {CalibrationIssue::moire};
    EXPECT_FALSE(isMergeable(r)); // no arrays
    r.tintRed.assign(n, 0.0);
    // Moire does not stand in the way once there are arrays; glare does, even beside an issue that
    // passes alone.
    EXPECT_TRUE(isMergeable(r));
    r.issues = {CalibrationIssue::clipped};
    EXPECT_TRUE(isMergeable(r));
    r.issues = {CalibrationIssue::clipped, CalibrationIssue::glare};
    EXPECT_FALSE(isMergeable(r));
}

} // namespace
