/*
 * Solves for eight coefficients directly, with the ninth fixed at 1, and maps points by a
 * perspective divide.
 */
#include "main/correction/perspective.h"

namespace corvex {

std::optional<Perspective> Perspective::init(std::span<const PointD> corners) {
    if (corners.size() < 4) return std::nullopt;
    const auto [x0, y0] = corners[0];
    const auto [x1, y1] = corners[1];
    const auto [x2, y2] = corners[2];
    const auto [x3, y3] = corners[3];
    // Both sums are 0 for a parallelogram; g and h are then 0 and the map is affine.
    double sx = x0 - x1 + x2 - x3;
    double sy = y0 - y1 + y2 - y3;
    double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    double den = dx1 * dy2 - dx2 * dy1;
    // den is the cross product of the edges meeting at corner 2, so 0 means corners 1, 2 and 3 are
    // in line.
    if (den == 0) return std::nullopt;
    Perspective p;
    p.g = (sx * dy2 - sy * dx2) / den;
    p.h = (dx1 * sy - dy1 * sx) / den;
    p.a = x1 - x0 + p.g * x1;
    p.b = x3 - x0 + p.h * x3;
    p.c = x0;
    p.d = y1 - y0 + p.g * y1;
    p.e = y3 - y0 + p.h * y3;
    p.f = y0;
    return p;
}

PointD Perspective::map(double u, double v) const {
    double w = g * u + h * v + 1;
    return {(a * u + b * v + c) / w, (d * u + e * v + f) / w};
}

} // namespace corvex
