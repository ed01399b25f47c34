#include "main/calibration/cell_sampling.h"

#include "main/calibration/calibration_limits.h"
#include "main/calibration/test_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace corvex::Calibration;
using corvex::CorrectionMap;
using corvex::Settings;

constexpr auto n = static_cast<std::size_t>(cells);

// A flat photo of one colour, with the screen mapped onto an axis-aligned rectangle.
struct FlatPhoto {
    std::int64_t width, height;
    std::vector<std::uint8_t> rgba;
    std::vector<std::uint8_t> top;

    FlatPhoto(std::int64_t w, std::int64_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
        : width(w), height(h), rgba(static_cast<std::size_t>(w * h * 4), 255),
          top(static_cast<std::size_t>(w * h), std::max({r, g, b})) {
        for (std::size_t i = 0; i < top.size(); ++i) {
            rgba[4 * i] = r;
            rgba[4 * i + 1] = g;
            rgba[4 * i + 2] = b;
        }
    }
};

Homography rectangle(double x0, double y0, double w, double h) {
    return {w, 0, x0, 0, h, y0, 0, 0, 1};
}

Settings off() {
    return Settings{};
}

TEST(CellSampling, AFlatColourGivesItsTintEverywhereAndTheNeedWithTheCorrectionOff) {
    const FlatPhoto p(1000, 600, 180, 200, 190);
    const Cells c = sampleCells(p.width, p.height, p.rgba, p.top, rectangle(20, 30, 960, 540),
                                off(), 16.0 / 9.0, 1.0, 0.03);
    ASSERT_EQ(c.tintR.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(c.tintR[i], std::log(180.0 / 200.0), 1e-9) << i;
        ASSERT_NEAR(c.tintB[i], std::log(190.0 / 200.0), 1e-9);
        ASSERT_DOUBLE_EQ(c.needR[i], -c.tintR[i]);
        ASSERT_DOUBLE_EQ(c.needB[i], -c.tintB[i]);
        ASSERT_DOUBLE_EQ(c.g[i], 200);
        ASSERT_DOUBLE_EQ(c.level[i], 200);
        ASSERT_EQ(c.clipped[i], 0);
        ASSERT_EQ(c.count[i], c.window[i]);
        ASSERT_TRUE(c.safe[i]);
        // A flat cell has no spread beyond the floor of one code step.
        ASSERT_DOUBLE_EQ(c.spreadR[i], 0.5 / (9 * 200.0));
        ASSERT_DOUBLE_EQ(c.spreadG[i], 0);
    }
    // The marker dots keep their surroundings out; cells far from them see all 49 points.
    EXPECT_EQ(c.window[13 * 48 + 24], 49);
    EXPECT_LT(c.window[5 * 48 + 5], 49);
}

TEST(CellSampling, TheCorrectionInForceCountsInTheNeed) {
    const FlatPhoto p(1000, 600, 180, 200, 190);
    Settings s;
    s.enabled = true;
    s.lessRed = 0;
    s.lessBlue = 0;
    CorrectionMap map = CorrectionMap::zeroed();
    std::fill(map.red.begin(), map.red.end(), 0.1);
    std::fill(map.blue.begin(), map.blue.end(), 0.2);
    s.map = map;
    const Cells c = sampleCells(p.width, p.height, p.rgba, p.top, rectangle(20, 30, 960, 540), s,
                                16.0 / 9.0, 1.0, 0.03);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(c.needR[i], std::log(0.9) - c.tintR[i], 1e-9);
        ASSERT_NEAR(c.needB[i], std::log(0.8) - c.tintB[i], 1e-9);
    }
}

TEST(CellSampling, AStoredFullCutNeverGivesAnInfiniteNeed) {
    const FlatPhoto p(1000, 600, 180, 200, 190);
    Settings s;
    s.enabled = true;
    s.lessRed = 1;
    s.lessBlue = 1.5;
    const Cells c = sampleCells(p.width, p.height, p.rgba, p.top, rectangle(20, 30, 960, 540), s,
                                16.0 / 9.0, 1.0, 0.03);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(c.needR[i])) << i;
        ASSERT_TRUE(std::isfinite(c.needB[i])) << i;
    }
    const corvex::Reduction edge = appliedReduction(s, 0.0, 0.5, 16.0 / 9.0);
    EXPECT_EQ(edge.red, Limits::maximumAppliedReduction);
    EXPECT_EQ(edge.blue, Limits::maximumAppliedReduction);
    EXPECT_EQ(appliedReduction(off(), 0.0, 0.5, 16.0 / 9.0), corvex::Reduction{});
}

TEST(CellSampling, ClippedAt253NotAt252) {
    for (std::uint8_t topByte : {252, 253}) {
        FlatPhoto p(1000, 600, 180, 200, 190);
        // The pixel under the centre point of cell 13·48 + 24.
        const corvex::PointD centre = CorrectionMap::cellCentre(13 * 48 + 24);
        const auto x = static_cast<std::int64_t>(std::floor(20 + 960 * centre.x + 0.5));
        const auto y = static_cast<std::int64_t>(std::floor(30 + 540 * centre.y + 0.5));
        p.top[static_cast<std::size_t>(y * p.width + x)] = topByte;
        const Cells c = sampleCells(p.width, p.height, p.rgba, p.top, rectangle(20, 30, 960, 540),
                                    off(), 16.0 / 9.0, 1.0, 0.03);
        EXPECT_DOUBLE_EQ(c.clipped[13 * 48 + 24], topByte == 253 ? 1.0 / 49.0 : 0.0);
    }
}

TEST(CellSampling, CellsOffThePhotoAndSmallBorderCells) {
    // The screen's left half lies off the photo; its cells are 10 pixels.
    const FlatPhoto p(400, 400, 180, 200, 190);
    const Cells c = sampleCells(p.width, p.height, p.rgba, p.top, rectangle(-240, 20, 480, 270),
                                off(), 16.0 / 9.0, 1.0, 0.03);
    const std::size_t gone = 10 * 48 + 3;
    EXPECT_EQ(c.window[gone], 0);
    EXPECT_EQ(c.count[gone], 0);
    EXPECT_EQ(c.clipped[gone], 0);
    EXPECT_TRUE(std::isnan(c.tintR[gone]));
    EXPECT_TRUE(std::isnan(c.g[gone]));
    EXPECT_TRUE(std::isnan(c.level[gone]));
    EXPECT_TRUE(std::isnan(c.spreadR[gone]));
    // Guard 4.5 pixels leaves 0.05 of a 10-pixel cell: raised to the minimum, and unsafe.
    EXPECT_FALSE(c.safe[47]);
    EXPECT_FALSE(c.safe[10 * 48 + 47]);
    EXPECT_TRUE(c.safe[10 * 48 + 40]);
}

TEST(CellSampling, ADegenerateMappingOrAShortFrameMeasuresNothing) {
    const FlatPhoto p(400, 400, 180, 200, 190);
    for (const Homography &h : {Homography{0, 0, 0, 0, 0, 0, 0, 0, 0},
                                Homography{std::nan(""), 0, 0, 0, 1, 0, 0, 0, 1}}) {
        const Cells c =
            sampleCells(p.width, p.height, p.rgba, p.top, h, off(), 16.0 / 9.0, 1.0, 0.03);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(c.window[i], 0);
        // Edge cells have no footprint to fit a window into.
        EXPECT_FALSE(c.safe[0]);
        EXPECT_TRUE(c.safe[600]);
    }
    const Cells shortFrame = sampleCells(p.width, p.height, std::span(p.rgba).first(100), p.top,
                                         rectangle(0, 0, 400, 225), off(), 16.0 / 9.0, 1.0, 0.03);
    EXPECT_EQ(shortFrame.window[600], 0);
    // A size whose pixel count overflows is short of bytes too.
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 2;
    const Cells overflow = sampleCells(huge, 4, p.rgba, p.top, rectangle(0, 0, 400, 225), off(),
                                       16.0 / 9.0, 1.0, 0.03);
    EXPECT_EQ(overflow.window[600], 0);
}

TEST(CellSampling, MarkerKeepOutIsStrict) {
    // A margin equal to the distance from marker 6 to the nearest point of a cell keeps it.
    const FlatPhoto p(1000, 600, 180, 200, 190);
    const auto &m = corvex::CalibrationTarget::markers[6];
    const std::size_t cell = 12 * 48 + 5; // the cell whose lower left corner is the marker
    const corvex::PointD centre = CorrectionMap::cellCentre(static_cast<int>(cell));
    const double aspect = 16.0 / 9.0;
    // Nearest point of the cell: offsets (−1, +1), towards the marker below left.
    const double qx = centre.x - 0.35 / 48;
    const double qy = centre.y + 0.35 / 27;
    const double nearest =
        std::sqrt((qy - m.y) * (qy - m.y) + ((qx - m.x) * aspect) * ((qx - m.x) * aspect));
    const Homography h = rectangle(20, 30, 960, 540);
    const Cells at = sampleCells(p.width, p.height, p.rgba, p.top, h, off(), aspect, 1.0, nearest);
    const Cells beyond = sampleCells(p.width, p.height, p.rgba, p.top, h, off(), aspect, 1.0,
                                     std::nextafter(nearest, 1.0));
    EXPECT_EQ(at.window[cell], 49);
    EXPECT_EQ(beyond.window[cell], 48);
}

TEST(CellSampling, CellsBesideAMarkerFixTheirCentreFarLessThanTheirShareOfPoints) {
    const FlatPhoto p(1000, 600, 180, 200, 190);
    const Cells c = sampleCells(p.width, p.height, p.rgba, p.top, rectangle(20, 30, 960, 540),
                                off(), 16.0 / 9.0, 1.0, 0.03);
    const std::size_t open = 12 * 48 + 20;
    EXPECT_EQ(c.count[open], 49);
    EXPECT_DOUBLE_EQ(c.support[open], 1.0);
    // The four cells around marker 6, at the corner of columns 4 and 5 and rows 12 and 13.
    for (std::size_t cell : {12 * 48 + 4, 12 * 48 + 5, 13 * 48 + 4, 13 * 48 + 5}) {
        const double share = static_cast<double>(c.count[cell]) / 49.0;
        EXPECT_LT(share, 0.5) << cell;
        EXPECT_GT(c.support[cell], 0) << cell;
        EXPECT_LT(c.support[cell], 0.3 * share) << cell;
        EXPECT_NEAR(c.tintR[cell], std::log(180.0 / 200.0), 1e-9) << cell;
    }
    // Off the photo nothing supports the cell.
    const Cells off = sampleCells(p.width, p.height, p.rgba, p.top, rectangle(-500, 30, 960, 540),
                                  Settings{}, 16.0 / 9.0, 1.0, 0.03);
    EXPECT_EQ(off.support[12 * 48 + 3], 0);
}

TEST(SurfaceFits, SupportOfAPointPattern) {
    const SurfaceBasis &basis = surfaceBasis();
    EXPECT_DOUBLE_EQ(centreSupport(std::vector<bool>(samplePoints, true), basis), 1.0);
    // Points lost evenly all round cost about their share.
    std::vector<bool> ring(samplePoints, true);
    for (std::size_t p : {8u, 12u, 36u, 40u})
        ring[p] = false;
    EXPECT_NEAR(centreSupport(ring, basis), 45.0 / 49, 0.1);
    // The upper three rows only: the centre lies on their edge.
    std::vector<bool> upper(samplePoints, false);
    for (std::size_t p = 0; p < 21; ++p)
        upper[p] = true;
    EXPECT_LT(centreSupport(upper, basis), 0.5 * 21 / 49);
    // Too few for a surface: the share of points.
    std::vector<bool> few(samplePoints, false);
    for (std::size_t p = 0; p < 11; ++p)
        few[p * 4] = true;
    EXPECT_DOUBLE_EQ(centreSupport(few, basis), 11.0 / 49);
}

TEST(SurfaceFits, MedianBelowTwelvePointsSurfaceFromTwelve) {
    const SurfaceBasis &basis = surfaceBasis();
    std::vector<double> values(samplePoints);
    for (std::size_t p = 0; p < samplePoints; ++p) {
        const auto &b = basis[p];
        values[p] = 0.1 + 0.02 * b[1] - 0.03 * b[2] + 0.01 * b[3];
    }
    // Eleven points: the median of their values.
    std::vector<bool> mask(samplePoints, false);
    const std::size_t picks[] = {0, 3, 6, 10, 16, 21, 24, 27, 33, 42, 48, 45};
    for (std::size_t k = 0; k < 11; ++k)
        mask[picks[k]] = true;
    EXPECT_FALSE(fitQuadraticSurface(values, mask, basis));
    const SurfaceLevel med = robustSurfaceLevel(values, mask, basis);
    std::vector<double> picked;
    for (std::size_t k = 0; k < 11; ++k)
        picked.push_back(values[picks[k]]);
    std::sort(picked.begin(), picked.end());
    EXPECT_DOUBLE_EQ(med.level, picked[5]);
    // Twelve spread points: the surface, exactly at the centre value.
    mask[picks[11]] = true;
    const auto fit = fitQuadraticSurface(values, mask, basis);
    ASSERT_TRUE(fit);
    EXPECT_NEAR((*fit)[0], 0.1, 1e-12);
    const SurfaceLevel level = robustSurfaceLevel(values, mask, basis);
    EXPECT_NEAR(level.level, 0.1, 1e-12);
    EXPECT_NEAR(level.spread, 0, 1e-12);
    // Fourteen points on two columns cannot hold a surface.
    std::vector<bool> line(samplePoints, false);
    for (std::size_t p = 0; p < samplePoints; p += 7)
        line[p] = true;
    for (std::size_t p = 1; p < samplePoints; p += 7)
        line[p] = true;
    EXPECT_FALSE(fitQuadraticSurface(values, line, basis)); // two columns: no x² term
    // No point at all.
    const SurfaceLevel none = robustSurfaceLevel(values, std::vector<bool>(samplePoints), basis);
    EXPECT_TRUE(std::isnan(none.level));
    EXPECT_EQ(none.spread, 0);
}

TEST(SurfaceFits, AnOutlierIsLeftOutOfTheSecondFit) {
    const SurfaceBasis &basis = surfaceBasis();
    std::vector<double> values(samplePoints);
    for (std::size_t p = 0; p < samplePoints; ++p)
        values[p] = 0.05 + 0.001 * std::sin(static_cast<double>(p) * 3.7);
    values[24] = 0.5; // the centre point, lit by a speck
    const std::vector<bool> all(samplePoints, true);
    const SurfaceLevel level = robustSurfaceLevel(values, all, basis);
    EXPECT_NEAR(level.level, 0.05, 0.002);
}

} // namespace
