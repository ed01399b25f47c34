// Plane projective mappings from test-screen fractions to photo pixels, and the least-squares
// fit of one from point pairs.
#pragma once

#include "main/correction/correction_types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvex::Calibration {

// Test-screen fractions or photo pixels, as the correction model's points.
using Point = PointD;

// Row-major 3 × 3 matrix: (x, y) ↦ ((h0 x + h1 y + h2) / w, (h3 x + h4 y + h5) / w) with
// w = h6 x + h7 y + h8.
using Homography = std::array<double, 9>;
// Corners in the order of the unit square's (0,0), (1,0), (1,1), (0,1).
using Quad = std::array<Point, 4>;

inline constexpr Homography identityHomography = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Euclidean distance, as √(dx² + dy²): correctly rounded on every machine, unlike hypot.
double distance(Point a, Point b);

// No guard against w = 0: the result is then infinite or NaN.
Point applyHomography(const Homography &h, double x, double y);
// A·B: maps first by B, then by A.
Homography multiply3x3(const Homography &a, const Homography &b);
// Nothing when the determinant is 0 or not finite, or the inverse does not fit in doubles.
std::optional<Homography> invert3x3(const Homography &m);
// Every entry over h8; nothing when h is absent, h8 is 0 or an entry is not finite.
std::optional<Homography> normaliseHomography(const std::optional<Homography> &h);
// Maps the unit square's corners onto the quad; nothing when the quad is degenerate.
std::optional<Homography> squareToQuad(const Quad &quad);
// Maps src's corners onto dst's.
std::optional<Homography> quadToQuad(const Quad &src, const Quad &dst);
// Test-screen positions of marker ids 0 … 7; other ids are skipped.
std::vector<Point> markerPoints(std::span<const std::int64_t> ids);
// Unit eigenvector of the smallest eigenvalue of a symmetric n × n matrix (cyclic Jacobi).
// Rows of unequal length give an empty result.
std::vector<double> smallestEigenvector(const std::vector<std::vector<double>> &matrix);
// Normalised direct linear transform over n ≥ 4 pairs; nothing for unequal counts or sets
// whose points all coincide.
std::optional<Homography> fitHomography(std::span<const Point> source,
                                        std::span<const Point> target);

} // namespace corvex::Calibration
