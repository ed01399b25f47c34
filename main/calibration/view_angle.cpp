/*
 * Recovers the camera's tilt from the screen homography and measures grid cells in photo pixels.
 * The homography's columns, shifted to the photo centre, become the screen's two axes and its
 * origin in camera space once a focal length is applied. The angle is first worked out with an
 * assumed focal length, and for oblique views again with one solved from the homography, if that
 * one is plausible.
 */
#include "main/calibration/view_angle.h"

#include "main/calibration/calibration_limits.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvex::Calibration {

namespace {

struct Vec3 {
    double x;
    double y;
    double z;
};

Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator*(double s, Vec3 a) {
    return {s * a.x, s * a.y, s * a.z};
}
double dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double length(Vec3 a) {
    return std::sqrt(dot(a, a));
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Dividing x and y by f undoes the camera projection. The homography's scale is free, so lambda
// sets the mean length of the two axes to 1, which makes the screen height the unit. p is then the
// screen centre, half the width and half the height from the top left corner, and n is the
// screen's normal.
double angleFor(double f, Vec3 c1, Vec3 c2, Vec3 c3, double aspect) {
    const Vec3 r1{c1.x / f, c1.y / f, c1.z};
    const Vec3 r2{c2.x / f, c2.y / f, c2.z};
    const Vec3 t{c3.x / f, c3.y / f, c3.z};
    const double lambda = 2 / (length(r1) + length(r2));
    const Vec3 big1 = lambda * r1;
    const Vec3 big2 = lambda * r2;
    const Vec3 big3 = lambda * t;
    const Vec3 p = big3 + (aspect / 2) * big1 + (1.0 / 2) * big2;
    const Vec3 n = cross(big1, big2);
    // min() would turn a ratio that is not a number into 1, an angle of 0 that passes every
    // limit; a degenerate mapping must give no angle instead.
    const double ratio = std::fabs(dot(n, p)) / (length(n) * length(p));
    if (std::isnan(ratio)) return ratio;
    return std::acos(std::min(1.0, ratio)) * 180 / std::numbers::pi;
}

} // namespace

ViewAngle estimateViewAngle(const Homography &h, std::int64_t width, std::int64_t height,
                            double aspect) {
    const double cx = static_cast<double>(width - 1) * 0.5;
    const double cy = static_cast<double>(height - 1) * 0.5;
    const auto longer = static_cast<double>(std::max(width, height));
    const double f0 = Limits::focalShare * longer;
    // The first column spans the whole width; dividing by aspect brings it to the same unit as the
    // second, the screen height.
    const Vec3 c1{(h[0] - cx * h[6]) / aspect, (h[3] - cy * h[6]) / aspect, h[6] / aspect};
    const Vec3 c2{h[1] - cx * h[7], h[4] - cy * h[7], h[7]};
    const Vec3 c3{h[2] - cx * h[8], h[5] - cy * h[8], h[8]};

    const double a0 = angleFor(f0, c1, c2, c3, aspect);
    // Near head-on the perspective terms c1.z and c2.z approach 0 and say little about the focal
    // length, so the assumed one stays.
    if (a0 < 12) return {a0, f0};

    // The focal length that makes the two screen axes perpendicular and equally long.
    const double d = c1.x * c1.x + c1.y * c1.y - c2.x * c2.x - c2.y * c2.y;
    const double e = c1.x * c2.x + c1.y * c2.y;
    const double q = d * d + e * e;
    if (q > 0) {
        // With w = 1/f², equal length asks d·w + c1.z² − c2.z² = 0 and a right angle asks e·w +
        // c1.z·c2.z = 0. This is the least-squares w for both; a value at or below 0 has no real
        // focal length.
        const double w = -((c1.z * c1.z - c2.z * c2.z) * d + c1.z * c2.z * e) / q;
        if (w > 0) {
            const double f1 = 1 / std::sqrt(w);
            // For a longer side of 4000 pixels this accepts 1600 to 16000; outside it the first
            // estimate is returned.
            if (f1 >= 0.4 * longer && f1 <= 4 * longer)
                return {angleFor(f1, c1, c2, c3, aspect), f1};
        }
    }
    return {a0, f0};
}

// Measures between the midpoints of opposite cell edges, half a cell either way from the centre,
// so perspective across the cell is included.
CellFootprint cellFootprint(const Homography &h, std::int64_t cell) {
    const PointD centre = CorrectionMap::cellCentre(static_cast<int>(cell));
    const double u = centre.x;
    const double v = centre.y;
    const double du = 0.5 / static_cast<double>(columns);
    const double dv = 0.5 / static_cast<double>(rows);
    return {distance(applyHomography(h, u - du, v), applyHomography(h, u + du, v)),
            distance(applyHomography(h, u, v - dv), applyHomography(h, u, v + dv))};
}

} // namespace corvex::Calibration
