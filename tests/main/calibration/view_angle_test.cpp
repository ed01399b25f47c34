#include "main/calibration/view_angle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace corvex::Calibration;

struct V3 {
    double x, y, z;
};

V3 rotate(V3 v, double yawDeg, double pitchDeg) {
    const double p = pitchDeg * std::numbers::pi / 180;
    const double y = yawDeg * std::numbers::pi / 180;
    v = {v.x, std::cos(p) * v.y - std::sin(p) * v.z, std::sin(p) * v.y + std::cos(p) * v.z};
    return {std::cos(y) * v.x + std::sin(y) * v.z, v.y, -std::sin(y) * v.x + std::cos(y) * v.z};
}

struct Camera {
    Homography h;
    double angle; // degrees, between the line of sight to the centre and the normal
};

// A screen of the given aspect, one unit high, centred `depth` units in front of a pinhole
// camera of focal length f, turned by yaw and pitch.
Camera camera(double f, double yaw, double pitch, double aspect, std::int64_t w, std::int64_t h,
              double depth = 2.0) {
    const double cx = (w - 1) * 0.5;
    const double cy = (h - 1) * 0.5;
    const V3 r = rotate({1, 0, 0}, yaw, pitch);
    const V3 d = rotate({0, 1, 0}, yaw, pitch);
    const V3 c = {0.1, -0.05, depth};
    const V3 o = {c.x - 0.5 * aspect * r.x - 0.5 * d.x, c.y - 0.5 * aspect * r.y - 0.5 * d.y,
                  c.z - 0.5 * aspect * r.z - 0.5 * d.z};
    Homography m = {f * aspect * r.x + cx * aspect * r.z,
                    f * d.x + cx * d.z,
                    f * o.x + cx * o.z,
                    f * aspect * r.y + cy * aspect * r.z,
                    f * d.y + cy * d.z,
                    f * o.y + cy * o.z,
                    aspect * r.z,
                    d.z,
                    o.z};
    for (double &v : m)
        v /= o.z;
    const V3 n = {r.y * d.z - r.z * d.y, r.z * d.x - r.x * d.z, r.x * d.y - r.y * d.x};
    const double cosine =
        std::fabs(n.x * c.x + n.y * c.y + n.z * c.z) / std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    return {m, std::acos(cosine) * 180 / std::numbers::pi};
}

TEST(ViewAngle, HeadOnScreenHasNoAngleAndTheAssumedFocalLength) {
    // The unit square scaled to 960 × 540 and centred on the photo's centre.
    const Homography h = {960, 0, 799.5 - 480, 0, 540, 599.5 - 270, 0, 0, 1};
    const ViewAngle v = estimateViewAngle(h, 1600, 1200, 16.0 / 9.0);
    EXPECT_NEAR(v.angle, 0, 1e-6);
    EXPECT_EQ(v.focal, 0.72 * 1600);
}

TEST(ViewAngle, SmallAnglesKeepTheAssumedFocalLength) {
    // The true focal length differs, but under 12 degrees no estimate is tried.
    const Camera c = camera(1.3 * 1152, 7, 3, 16.0 / 9.0, 1600, 1200);
    const ViewAngle v = estimateViewAngle(c.h, 1600, 1200, 16.0 / 9.0);
    EXPECT_LT(v.angle, 12);
    EXPECT_EQ(v.focal, 1152);
}

TEST(ViewAngle, LargerAnglesEstimateTheFocalLength) {
    for (double f : {0.6 * 1600, 0.8 * 1600, 0.9 * 1600}) {
        const Camera c = camera(f, 20, 12, 16.0 / 9.0, 1600, 1200);
        const ViewAngle v = estimateViewAngle(c.h, 1600, 1200, 16.0 / 9.0);
        EXPECT_NEAR(v.focal, f, 1e-6 * f);
        EXPECT_NEAR(v.angle, c.angle, 1e-6);
    }
}

TEST(ViewAngle, ImplausibleFocalEstimatesAreThrownAway) {
    // A focal length of 0.3 × the longer side is estimated as such, below the 0.4 × limit:
    // the first angle, measured with f0, and f0 stand.
    const Camera c = camera(0.3 * 1600, 20, 10, 16.0 / 9.0, 1600, 1200);
    const ViewAngle v = estimateViewAngle(c.h, 1600, 1200, 16.0 / 9.0);
    EXPECT_EQ(v.focal, 1152);
    EXPECT_GE(v.angle, 12);
    EXPECT_GT(std::fabs(v.angle - c.angle), 1);
}

TEST(ViewAngle, DegenerateMappingGivesNoNumberRatherThanZero) {
    // Every screen point on one photo point: no axes, so no angle, never an angle of 0.
    const Homography point = {0, 0, 300, 0, 0, 200, 0, 0, 1};
    EXPECT_TRUE(std::isnan(estimateViewAngle(point, 1600, 1200, 16.0 / 9.0).angle));
    const Homography nan = {std::nan(""), 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_TRUE(std::isnan(estimateViewAngle(nan, 1600, 1200, 16.0 / 9.0).angle));
}

TEST(CellFootprint, RectangleCellsAreItsSizeOverTheGrid) {
    const Homography h = {960, 0, 30, 0, 540, 40, 0, 0, 1};
    for (std::int64_t cell : {0, 47, 600, 1248, 1295}) {
        const CellFootprint f = cellFootprint(h, cell);
        EXPECT_NEAR(f.horizontal, 20, 1e-9) << cell;
        EXPECT_NEAR(f.vertical, 20, 1e-9) << cell;
    }
}

TEST(CellFootprint, PerspectiveShrinksTheFarSide) {
    const Camera c = camera(1152, 25, 0, 16.0 / 9.0, 1600, 1200);
    const CellFootprint left = cellFootprint(c.h, 13 * 48);
    const CellFootprint right = cellFootprint(c.h, 13 * 48 + 47);
    // This yaw brings the right side nearer the camera.
    EXPECT_LT(left.vertical, right.vertical);
}

} // namespace
