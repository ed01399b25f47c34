/*
 * Checks the field built from settings against three references: stored tables, the single-point
 * functions and values worked out by hand. A cell's reduction starts from its centre's distance to
 * the edges, which gives a weight; that weight scales the red and blue amounts, and the optional
 * map and warmth gains are then combined in. Later tests cover the parts by themselves, namely the
 * band curve, map sampling and the four-corner perspective. Each test builds its own settings, so
 * none depends on another.
 */
#include "main/correction/perspective.h"
#include "main/correction/settings.h"
#include "main/correction/settings_json.h"
#include "tests/main/correction/fixture_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace corvex {
namespace {

Settings on() {
    Settings s = Settings::defaults();
    s.enabled = true;
    return s;
}

CorrectionMap mapFrom(const nlohmann::json &j) {
    return {j.at("red").get<std::vector<double>>(), j.at("blue").get<std::vector<double>>()};
}

TEST(CorrectionField, MatchesTheIndependentTablesAtSeveralGridSizes) {
    auto fixture = test::loadFixture("correction_fields.json");
    // Without a minimum, an emptied fixture would run the loop zero times and pass.
    ASSERT_GE(fixture.at("cases").size(), 10u);
    for (const auto &c : fixture.at("cases")) {
        std::string name = c.at("name");
        SCOPED_TRACE(name);
        auto s = decodeSettingsJson(c.at("settings").get<std::string>());
        ASSERT_TRUE(s);
        if (c.contains("map"))
            s->map = mapFrom(fixture.at("maps").at(c.at("map").get<std::string>()));
        std::optional<NightShiftGains> gains;
        if (c.contains("gains")) {
            auto g = c.at("gains").get<std::vector<double>>();
            gains = NightShiftGains{g[0], g[1], g[2]};
        }
        int columns = c.at("columns"), rows = c.at("rows");
        // Coverage takes no gains, so gains given in a coverage case would have no effect.
        CorrectionField f = c.at("coverage").get<bool>() ? s->coverageField(columns, rows)
                                                         : s->correctionField(columns, rows, gains);
        auto red = c.at("red").get<std::vector<double>>();
        auto blue = c.at("blue").get<std::vector<double>>();
        EXPECT_EQ(f.columns, columns);
        EXPECT_EQ(f.rows, rows);
        // The sizes are asserted, not just expected, because the loop below indexes both arrays by
        // the fixture's length.
        ASSERT_EQ(f.red.size(), red.size());
        ASSERT_EQ(f.blue.size(), blue.size());
        for (std::size_t i = 0; i < red.size(); ++i) {
            ASSERT_NEAR(f.red[i], red[i], 1e-12) << "red cell " << i;
            ASSERT_NEAR(f.blue[i], blue[i], 1e-12) << "blue cell " << i;
        }
    }
}

TEST(CorrectionField, DefaultsTakeRedAlongTheEdgesOnly) {
    constexpr int c = 160, r = 90;
    CorrectionField f = on().correctionField(c, r, std::nullopt);
    // Multiplying x by the aspect turns a share of the width into screen heights, the unit of the
    // left and right bands. Top and bottom need no such step, as y is already a share of the
    // height.
    double aspect = static_cast<double>(c) / r;
    double most = 0;
    for (int i = 0; i < r; ++i) {
        for (int j = 0; j < c; ++j) {
            double x = (j + 0.5) / c, y = (i + 0.5) / r;
            double red = f.red[i * c + j];
            EXPECT_EQ(f.blue[i * c + j], 0.0);
            EXPECT_LE(red, 0.1);
            most = std::max(most, red);
            bool inside =
                x * aspect >= 0.3 && (1 - x) * aspect >= 0.3 && y >= 0.06 && 1 - y >= 0.08;
            if (inside) {
                EXPECT_EQ(red, 0.0) << j << "," << i;
            }
        }
    }
    EXPECT_GT(most, 0.099); // the cells nearest the edge come close to the full 0.1
    // Left and right widths are in screen heights: the band ends 0.3 × 90 = 27 rows' worth of
    // cells in from each side, whatever the width.
    EXPECT_GT(f.red[45 * c + 26], 0.0);
    EXPECT_EQ(f.red[45 * c + 27], 0.0);
    // The right side mirrors the left. Cell 26 has its centre 26.5 / 90 = 0.294 heights in, inside
    // the 0.3 band, and cell 27 is at 0.306, outside it. Row 45 is far from top and bottom, so
    // only the side bands count.
    EXPECT_GT(f.red[45 * c + c - 27], 0.0);
    EXPECT_EQ(f.red[45 * c + c - 28], 0.0);
}

TEST(CorrectionField, TheBuilderAgreesWithThePointFunctionsAtEveryCell) {
    Settings s = on();
    s.map = CorrectionMap::zeroed();
    for (int i = 0; i < CorrectionMap::cells; ++i) {
        // The cycles of 11 and 5 do not divide the map's 48 columns, so neighbours differ both
        // along a row and down a column, and swapped axes would show.
        s.map->red[i] = 0.01 * (i % 11);
        s.map->blue[i] = 0.02 * (i % 5);
    }
    s.lessBlue = 0.07;
    s.falloff = 2.2;
    constexpr int c = 37, r = 23;
    CorrectionField f = s.correctionField(c, r, std::nullopt);
    double aspect = static_cast<double>(c) / r;
    for (int i = 0; i < r; ++i) {
        for (int j = 0; j < c; ++j) {
            double x = (j + 0.5) / c, y = (i + 0.5) / r;
            // In a corner the stronger of the two weights is used, not their sum.
            double e = std::max(s.horizontalFalloff(x, aspect), s.verticalFalloff(y));
            Reduction p = s.reduction(x, y, e);
            // Equality is exact, so a change to the arithmetic of the builder or of the point
            // functions has to be made in both.
            ASSERT_EQ(f.red[i * c + j], p.red);
            ASSERT_EQ(f.blue[i * c + j], p.blue);
        }
    }
}

TEST(CorrectionField, FillingAnExistingFieldGivesTheSameAsAFreshOne) {
    Settings plain = on();
    Settings mapped = on();
    mapped.map = CorrectionMap{std::vector<double>(1296, 0.3), std::vector<double>(1296, 0.1)};
    mapped.warmthEnabled = true;
    const NightShiftGains warm = NightShiftGains::forStrength(0.4);

    // Starts with the wrong size and values no field can hold, so anything left unwritten shows
    // up.
    CorrectionField reused{3, 3, std::vector<double>(9, 7.0), std::vector<double>(9, -7.0)};
    // Going back to plain after mapped would expose map or warmth values left in the buffer. The
    // repeated 64 × 36 covers a fill without a resize, and 20 × 50 one with fewer cells.
    for (const Settings *s : {&plain, &mapped, &plain}) {
        for (auto [c, r] : {std::pair{64, 36}, {64, 36}, {20, 50}}) {
            s->fillCorrectionField(c, r, warm, reused);
            ASSERT_EQ(reused, s->correctionField(c, r, warm)) << c << "x" << r;
        }
    }
    Settings off = mapped;
    off.enabled = false;
    // Switched off, the fill still has to resize and overwrite, or the last correction would stay
    // in the buffer.
    off.fillCorrectionField(20, 50, warm, reused);
    EXPECT_EQ(reused.red, std::vector<double>(1000, 0.0));
    EXPECT_EQ(reused.blue, std::vector<double>(1000, 0.0));
}

// The arguments are the distance from the edge and the band's width. The weight is a smoothstep
// raised to the falloff: halfway in it is 0.5, and with a falloff of 1.5 about 0.354.
TEST(CorrectionField, BandCurve) {
    Settings s = on();
    EXPECT_EQ(s.bandWeight(0, 0.3), 1.0);
    EXPECT_EQ(s.bandWeight(0.3, 0.3), 0.0); // the inner border belongs to the inside
    EXPECT_EQ(s.bandWeight(0.5, 0.3), 0.0);
    EXPECT_EQ(s.bandWeight(0, 0), 0.0); // no band, even at the very edge
    EXPECT_EQ(s.bandWeight(0, -1), 0.0);
    s.falloff = 1;
    EXPECT_DOUBLE_EQ(s.bandWeight(0.15, 0.3), 0.5); // plain smoothstep, halfway
    s.falloff = 1.5;
    EXPECT_DOUBLE_EQ(s.bandWeight(0.15, 0.3), std::pow(0.5, 1.5));

    s.left = 0;
    s.top = 0;
    EXPECT_EQ(s.horizontalFalloff(0.0, 16.0 / 9), 0.0);
    EXPECT_EQ(s.verticalFalloff(0.0), 0.0);
    EXPECT_EQ(s.horizontalFalloff(1.0, 16.0 / 9), 1.0);
    EXPECT_EQ(s.verticalFalloff(1.0), 1.0);
}

TEST(CorrectionField, EdgesAndMapCombineLikeTwoFilters) {
    Settings s = on();
    s.lessRed = 0.2;
    s.lessBlue = 0.1;
    s.map = CorrectionMap{std::vector<double>(1296, 0.5), std::vector<double>(1296, 0.25)};
    // What is left multiplies. The edges take 0.2 × 0.5 = 0.1 of red and keep 0.9, the map keeps
    // 0.5, so 0.45 remains and the reduction is 0.55; adding the two would give 0.6.
    Reduction r = s.reduction(0.5, 0.5, 0.5);
    EXPECT_DOUBLE_EQ(r.red, 1 - 0.9 * 0.5);
    EXPECT_DOUBLE_EQ(r.blue, 1 - 0.95 * 0.75);
    // The point function does not clamp; the field does.
    s.lessRed = 5;
    s.lessBlue = -1;
    s.map.reset();
    EXPECT_DOUBLE_EQ(s.reduction(0, 0, 1).red, 5);
    EXPECT_DOUBLE_EQ(s.reduction(0, 0, 1).blue, -1);
    CorrectionField f = s.correctionField(4, 4, std::nullopt);
    EXPECT_EQ(f.red[0], 1.0);
    EXPECT_EQ(f.blue[0], 0.0);
}

TEST(CorrectionField, AZeroMapIsTheSameAsNoMap) {
    Settings with = on();
    with.map = CorrectionMap::zeroed();
    EXPECT_EQ(with.correctionField(64, 36, std::nullopt),
              on().correctionField(64, 36, std::nullopt));
}

TEST(CorrectionField, GainsCountOnlyWithWarmthOnAndWhenNotNeutral) {
    Settings s = on();
    NightShiftGains warm{1, 0.7228, 0.4597};
    CorrectionField plain = s.correctionField(32, 18, std::nullopt);
    EXPECT_EQ(s.correctionField(32, 18, warm), plain); // warmthEnabled unset
    s.warmthEnabled = false;
    EXPECT_EQ(s.correctionField(32, 18, warm), plain);
    s.warmthEnabled = true;
    EXPECT_EQ(s.correctionField(32, 18, NightShiftGains::identity()), plain);
    CorrectionField warmed = s.correctionField(32, 18, warm);
    EXPECT_NE(warmed, plain);
    // Warmth multiplies what the edges leave. The 0.7228 gain goes through a 1 / 2.2 power first,
    // giving about 0.863.
    EXPECT_NEAR(warmed.red[0], 1 - std::pow(0.7228, 1 / 2.2) * (1 - plain.red[0]), 1e-15);
}

TEST(CorrectionField, OffGivesZerosAndEmptyGridsGiveEmptyArrays) {
    Settings s = on();
    s.enabled = false;
    s.map = CorrectionMap{std::vector<double>(1296, 0.5), std::vector<double>(1296, 0.5)};
    CorrectionField f = s.correctionField(8, 5, NightShiftGains{1, 0.5, 0.2});
    EXPECT_EQ(f.red, std::vector<double>(40, 0.0));
    EXPECT_EQ(f.blue, std::vector<double>(40, 0.0));
    // Negative sizes count as empty too, and must not reach an allocation as a huge unsigned
    // number.
    for (auto [c, r] : {std::pair{0, 0}, {0, 7}, {7, 0}, {-3, 4}}) {
        CorrectionField e = on().correctionField(c, r, std::nullopt);
        EXPECT_TRUE(e.red.empty() && e.blue.empty()) << c << "x" << r;
    }
}

// Coverage is the bare band weight, the same as taking everything with a falloff of 1, so weak
// settings still show their full extent.
TEST(CorrectionField, CoverageIgnoresHowMuchColourIsTaken) {
    Settings s = on();
    s.lessRed = 0.01;
    s.lessBlue = 0;
    s.falloff = 4;
    CorrectionField cover = s.coverageField(16, 9);
    Settings full = on();
    full.lessRed = 1;
    full.lessBlue = 1;
    full.falloff = 1;
    EXPECT_EQ(cover, full.correctionField(16, 9, std::nullopt));
    EXPECT_EQ(cover.red, cover.blue);
    // The first cell's centre is 0.5 / 9 = 0.056 heights from the left edge. In a 0.3 band the
    // smoothstep there is about 0.91.
    EXPECT_GT(cover.red[0], 0.9);
}

// Each cell holds its own index, so a sample tells which cells it came from. The map is 48 wide
// and 27 high, row by row: the last cell is 1295, and the bottom-left one 26 × 48 = 1248.
TEST(CorrectionMapSample, CornersAndCellCentresGiveTheCellsThemselves) {
    CorrectionMap m = CorrectionMap::zeroed();
    for (int i = 0; i < CorrectionMap::cells; ++i) {
        m.red[i] = i;
        m.blue[i] = -i;
    }
    EXPECT_EQ(CorrectionMap::sample(m.red, m.blue, 0, 0), (Reduction{0, -0.0}));
    EXPECT_EQ(CorrectionMap::sample(m.red, m.blue, 1, 1), (Reduction{1295, -1295}));
    EXPECT_EQ(CorrectionMap::sample(m.red, m.blue, -5, 7).red, 1248); // flat beyond the border
    for (int i = 0; i < CorrectionMap::cells; ++i) {
        PointD c = CorrectionMap::cellCentre(i);
        // Exact up to the rounding of the centre's own coordinates.
        ASSERT_NEAR(CorrectionMap::sample(m.red, m.blue, c.x, c.y).red, i, 1e-9);
    }
    EXPECT_EQ(CorrectionMap::cellCentre(0), (PointD{0.5 / 48, 0.5 / 27}));
    EXPECT_EQ(CorrectionMap::cellCentre(49), (PointD{1.5 / 48, 1.5 / 27}));
    // Halfway between the centres of cells 0 and 1.
    EXPECT_DOUBLE_EQ(CorrectionMap::sample(m.red, m.blue, 1.0 / 48, 0.5 / 27).red, 0.5);
    // Arrays of the wrong size never index out of bounds.
    std::vector<double> shortArray(10, 1.0);
    EXPECT_EQ(CorrectionMap::sample(shortArray, m.blue, 0.5, 0.5), (Reduction{}));
}

// Corners go round the square, (0,0), (1,0), (1,1), (0,1); another order would describe a crossed
// shape. The unit square gives the identity.
TEST(Perspective, FromFourCorners) {
    PointD unit[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    auto p = Perspective::init(unit);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (Perspective{1, 0, 0, 0, 1, 0, 0, 0}));

    PointD photo[] = {{102.5, 88}, {1811, 140}, {1760, 1003.25}, {130, 960}};
    auto q = Perspective::init(photo);
    ASSERT_TRUE(q);
    const double uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
        PointD got = q->map(uv[k][0], uv[k][1]);
        EXPECT_NEAR(got.x, photo[k].x, 1e-9);
        EXPECT_NEAR(got.y, photo[k].y, 1e-9);
    }

    // Points on one line span no area, so no mapping exists and the result is empty, as it is for
    // fewer than four corners.
    PointD collinear[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    EXPECT_FALSE(Perspective::init(collinear));
    EXPECT_FALSE(Perspective::init(std::span<const PointD>(unit, 3)));
}

} // namespace
} // namespace corvex
