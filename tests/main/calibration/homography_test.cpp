/*
 * Tests the 3 × 3 projective mappings stored row by row in nine numbers: applying, multiplying and
 * inverting them, and building them from a square, from two quads or from point pairs. Degenerate
 * input has to give an empty optional, not a matrix of meaningless numbers. Known mappings are
 * rebuilt and compared entry by entry, which works because results are scaled to a last entry of
 * 1.
 */
#include "main/calibration/homography.h"

#include "main/calibration/test_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace corvex::Calibration;

// Corners go round the square, and squareToQuad pairs them by index with those of its quad.
constexpr Quad unit = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};

// The assertion leaves only this helper when h is empty; the calling test goes on. A tolerance of
// 0 demands exact equality.
void expectHomography(const std::optional<Homography> &h, const Homography &want, double tol) {
    ASSERT_TRUE(h.has_value());
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_NEAR((*h)[i], want[i], tol) << "entry " << i;
}

TEST(Homography, ApplyMultiplyAndInvert) {
    const Point p = applyHomography(identityHomography, 3.5, -2);
    EXPECT_EQ(p, (Point{3.5, -2}));
    // (x, y) ↦ ((2x + 1) / (x + 1), 3y / (x + 1)) at (1, 2) gives (1.5, 3).
    const Homography h = {2, 0, 1, 0, 3, 0, 1, 0, 1};
    EXPECT_EQ(applyHomography(h, 1, 2), (Point{1.5, 3}));
    // det = 2·3·1 − 1·3·1 = 3, so the inverse exists; H·H⁻¹ is the identity.
    auto inv = invert3x3(h);
    ASSERT_TRUE(inv.has_value());
    const Homography product = multiply3x3(h, *inv);
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_NEAR(product[i], identityHomography[i], 1e-15);
    const Point back = applyHomography(*inv, 1.5, 3);
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 2, 1e-12);
    // A·B maps by B first.
    const Homography shift = {1, 0, 10, 0, 1, 20, 0, 0, 1};
    const Homography twice = {2, 0, 0, 0, 2, 0, 0, 0, 1};
    // (1, 1) is doubled to (2, 2) and then shifted to (12, 22). The other order would give (22,
    // 42).
    EXPECT_EQ(applyHomography(multiply3x3(shift, twice), 1, 1), (Point{12, 22}));
}

TEST(Homography, SingularOrNonFiniteMatricesHaveNoInverse) {
    // The second row is twice the first, so the determinant is 0.
    EXPECT_FALSE(invert3x3({1, 2, 3, 2, 4, 6, 0, 0, 1}).has_value());
    EXPECT_FALSE(invert3x3({0, 0, 0, 0, 0, 0, 0, 0, 0}).has_value());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(invert3x3({nan, 0, 0, 0, 1, 0, 0, 0, 1}).has_value());
    // A determinant so small that the inverse overflows.
    EXPECT_FALSE(invert3x3({1e-200, 0, 0, 0, 1e-200, 0, 0, 0, 1e-200}).has_value());
}

// Normalising divides by the last entry, so that entry must be finite and not zero. An empty input
// passes through as empty, which lets calls be chained.
TEST(Homography, Normalise) {
    EXPECT_FALSE(normaliseHomography(std::nullopt).has_value());
    EXPECT_FALSE(normaliseHomography(Homography{1, 0, 0, 0, 1, 0, 0, 0, 0}).has_value());
    EXPECT_FALSE(normaliseHomography(Homography{1, 0, 0, 0, 1, 0, 0, 0, std::nan("")}).has_value());
    expectHomography(normaliseHomography(Homography{2, 4, 6, 8, 10, 12, 14, 16, 2}),
                     {1, 2, 3, 4, 5, 6, 7, 8, 1}, 0);
}

TEST(Homography, SquareToQuad) {
    expectHomography(squareToQuad(unit), identityHomography, 0);
    // Last three points collinear: det 0.
    EXPECT_FALSE(squareToQuad({{{0, 0}, {1, 0}, {2, 0}, {3, 0}}}).has_value());
    // A trapezoid: the square's corners land on it exactly, and its centre on the crossing
    // of its diagonals, (2, 4/3) for (0,0), (4,0), (3,2), (1,2).
    const Quad trapezoid = {{{0, 0}, {4, 0}, {3, 2}, {1, 2}}};
    auto h = squareToQuad(trapezoid);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ((*h)[8], 1.0);
    for (std::size_t i = 0; i < 4; ++i) {
        const Point p = applyHomography(*h, unit[i].x, unit[i].y);
        EXPECT_NEAR(p.x, trapezoid[i].x, 1e-12);
        EXPECT_NEAR(p.y, trapezoid[i].y, 1e-12);
    }
    // The mean of the four corners is (2, 1). The centre lands higher, at 4/3, because the mapping
    // is projective and not affine.
    const Point centre = applyHomography(*h, 0.5, 0.5);
    EXPECT_NEAR(centre.x, 2.0, 1e-12);
    EXPECT_NEAR(centre.y, 4.0 / 3.0, 1e-12);
    // A parallelogram is affine.
    auto affine = squareToQuad({{{1, 1}, {3, 2}, {4, 5}, {2, 4}}});
    // The columns can be read off the corners: (2, 1) is the edge from the first to the second,
    // (1, 3) the edge from the first to the fourth, and (1, 1) the first corner itself. The zeros
    // in the last row make it affine.
    expectHomography(affine, {2, 1, 1, 1, 3, 1, 0, 0, 1}, 1e-15);
}

TEST(Homography, QuadToQuad) {
    const Quad q = {{{10, 12}, {95, 3}, {110, 70}, {4, 88}}};
    expectHomography(quadToQuad(q, q), identityHomography, 1e-12);
    Quad shifted = q;
    for (Point &p : shifted)
        p = {p.x + 10, p.y + 20};
    // A pure shift shows up only in the third column, as 10 and 20.
    expectHomography(quadToQuad(q, shifted), {1, 0, 10, 0, 1, 20, 0, 0, 1}, 1e-11);
    const Quad flat = {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}};
    // Four points on one line are refused on either side, as source and as target.
    EXPECT_FALSE(quadToQuad(flat, q).has_value());
    EXPECT_FALSE(quadToQuad(q, flat).has_value());
}

TEST(Homography, MarkerPointsComeFromTheTestScreen) {
    // Out of order on purpose of the check: the points must come back in the order of the ids, as
    // fractions of the 48 by 27 grid.
    const std::vector<std::int64_t> ids = {3, 0, 7};
    const auto pts = markerPoints(ids);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[0], (Point{5.0 / 48, 22.0 / 27}));
    EXPECT_EQ(pts[1], (Point{5.0 / 48, 5.0 / 27}));
    EXPECT_EQ(pts[2], (Point{43.0 / 48, 13.0 / 27}));
}

TEST(Homography, SmallestEigenvector) {
    auto v = smallestEigenvector({{5, 0, 0}, {0, 2, 0}, {0, 0, 9}});
    EXPECT_EQ(v, (std::vector<double>{0, 1, 0}));
    // The smallest eigenvalue occurs twice here, and the first of the two vectors is the one
    // returned.
    EXPECT_EQ(smallestEigenvector({{1, 0, 0}, {0, 1, 0}, {0, 0, 3}}),
              (std::vector<double>{1, 0, 0}));
    // [[2, 1], [1, 2]] has eigenvalues 1 and 3; the vector of 1 is ±(1, −1)/√2.
    auto w = smallestEigenvector({{2, 1}, {1, 2}});
    ASSERT_EQ(w.size(), 2u);
    // An eigenvector's sign is arbitrary, so only the size of one entry and the opposite signs of
    // the two are checked.
    EXPECT_NEAR(std::fabs(w[0]), std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(w[0] + w[1], 0, 1e-12);
    // Rows of unequal length do not form a square matrix and give an empty vector.
    EXPECT_TRUE(smallestEigenvector({{1, 2}, {3}}).empty());
}

TEST(Homography, FitRecoversAKnownMappingFromExactPairs) {
    // The denominator 0.15x - 0.08y + 1 is at least 0.92 on the unit square, so no point there is
    // thrown to infinity.
    const Homography truth = {900, 40, 120, -30, 520, 200, 0.15, -0.08, 1};
    std::vector<Point> source;
    std::vector<Point> target;
    for (const auto &m : corvex::CalibrationTarget::markers) {
        source.push_back({m.x, m.y});
        target.push_back(applyHomography(truth, m.x, m.y));
    }
    expectHomography(fitHomography(source, target), truth, 1e-7);
    // Four pairs are enough.
    auto four = fitHomography(std::span(source).first(4), std::span(target).first(4));
    expectHomography(four, truth, 1e-7);
    // The round trip: fitted forward, then back through the inverse.
    auto inverse = invert3x3(*four);
    ASSERT_TRUE(inverse.has_value());
    for (std::size_t i = 0; i < source.size(); ++i) {
        const Point p = applyHomography(*inverse, target[i].x, target[i].y);
        EXPECT_NEAR(p.x, source[i].x, 1e-9);
        EXPECT_NEAR(p.y, source[i].y, 1e-9);
    }
}

TEST(Homography, FitRefusesTooFewUnequalOrCoincidentPoints) {
    const std::vector<Point> four = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_FALSE(fitHomography(std::span(four).first(3), std::span(four).first(3)).has_value());
    EXPECT_FALSE(fitHomography(four, std::span(four).first(3)).has_value());
    // Points that all coincide fix no mapping, whichever side they are on, even though five pairs
    // would be enough in number.
    const std::vector<Point> same(5, Point{2, 2});
    const std::vector<Point> spread = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.2}};
    EXPECT_FALSE(fitHomography(spread, same).has_value());
    EXPECT_FALSE(fitHomography(same, spread).has_value());
}

} // namespace
