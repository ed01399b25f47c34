#include "main/calibration/edge_walk.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace corvex::Calibration;

// A line of samples laid out so that walking with step +1 from position 0 reads them in
// order: sample k (k ≥ 1) is values[k − 1].
std::vector<float> line(const std::vector<float> &values) {
    std::vector<float> lum = {0.0f};
    lum.insert(lum.end(), values.begin(), values.end());
    return lum;
}

std::vector<float> flat(std::size_t n, float v) {
    return std::vector<float>(n, v);
}

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Walk walkForward(const std::vector<float> &values, std::int64_t n) {
    const std::vector<float> lum = line(values);
    return walkEdge(0, 0, 1, static_cast<std::int64_t>(lum.size()), n, 1, lum);
}

TEST(EdgeWalk, ShortLinesAndLinesWithoutAFallReachTheBorder) {
    // n = 4 needs 3n + 4 = 16 samples.
    EXPECT_EQ(walkForward(concat({flat(8, 200), flat(7, 20)}), 4).kind, Walk::Kind::border);
    EXPECT_EQ(walkForward(flat(60, 200), 4).kind, Walk::Kind::border);
    // The dark run ends 2 samples before the line does: fewer than n dark samples follow.
    EXPECT_EQ(walkForward(concat({flat(30, 200), flat(6, 20)}), 4).kind, Walk::Kind::border);
}

TEST(EdgeWalk, SharpStepCrossesHalfwayBetweenItsSamples) {
    // q[19] = 200, q[20] = 20: c50 = 19.5, c80 = 19.2, c20 = 19.8.
    const Walk w = walkForward(concat({flat(20, 200), flat(20, 20)}), 4);
    ASSERT_EQ(w.kind, Walk::Kind::edge);
    EXPECT_DOUBLE_EQ(w.position, 0 + 1 * (19.5 + 1));
    EXPECT_NEAR(w.width, 0.6, 1e-12);
}

TEST(EdgeWalk, RampWidthIsTheSixtyPercentSpan) {
    // From 200 to 20 in 10 equal steps of 18: 80 % and 20 % of the step lie 6 samples apart.
    std::vector<float> ramp;
    for (int i = 1; i < 10; ++i)
        ramp.push_back(200.0f - 18.0f * static_cast<float>(i));
    const Walk w = walkForward(concat({flat(30, 200), ramp, flat(30, 20)}), 4);
    ASSERT_EQ(w.kind, Walk::Kind::edge);
    EXPECT_NEAR(w.width, 6.0, 1e-9);
    // Halfway (110) is reached 5 steps into the ramp, which starts after q[29].
    EXPECT_NEAR(w.position, 29 + 5 + 1, 1e-9);
}

TEST(EdgeWalk, DarkRunFollowedByBrighterSamplesFails) {
    // Bright, a short dark run, then brighter than before: the levels do not separate.
    const Walk w = walkForward(concat({flat(20, 100), flat(4, 10), flat(30, 250)}), 4);
    EXPECT_EQ(w.kind, Walk::Kind::failed);
}

TEST(EdgeWalk, WalkingBackwardsCountsPositionsDownFromTheStart) {
    // Walking with step −1 from 100: sample k sits at position 100 − k. A halfway crossing at
    // fractional index 10.5 lies at 100 − 11.5 = 88.5.
    std::vector<float> lum(200, 20.0f);
    for (int p = 89; p < 200; ++p)
        lum[static_cast<std::size_t>(p)] = 200.0f;
    const Walk w = walkEdge(0, 100, -1, 200, 4, 1, lum);
    ASSERT_EQ(w.kind, Walk::Kind::edge);
    EXPECT_DOUBLE_EQ(w.position, 88.5);
}

TEST(EdgeWalk, ColumnWalksUseTheStride) {
    // A 3-column plane whose middle column falls from 200 to 20 at row 30.
    const std::int64_t width = 3;
    const std::int64_t height = 80;
    std::vector<float> lum(static_cast<std::size_t>(width * height), 0.0f);
    for (std::int64_t y = 0; y < height; ++y)
        lum[static_cast<std::size_t>(y * width + 1)] = y < 30 ? 200.0f : 20.0f;
    const Walk w = walkEdge(1, 5, 1, height, 4, width, lum);
    ASSERT_EQ(w.kind, Walk::Kind::edge);
    EXPECT_DOUBLE_EQ(w.position, 29.5);
}

TEST(EdgeWalk, LinesThatWouldLeaveThePlaneAreBorders) {
    std::vector<float> lum(50, 200.0f);
    EXPECT_EQ(walkEdge(0, 10, 1, 500, 4, 1, lum).kind, Walk::Kind::border);
    EXPECT_EQ(walkEdge(-20, 30, -1, 50, 4, 1, lum).kind, Walk::Kind::border);
    EXPECT_EQ(walkEdge(0, 10, 2, 50, 4, 1, lum).kind, Walk::Kind::border);
    EXPECT_EQ(walkEdge(0, 10, 1, 50, 0, 1, lum).kind, Walk::Kind::border);
}

TEST(FitLine, NeedsSixPointsAndAVaryingX) {
    std::vector<Point> points;
    for (int i = 0; i < 5; ++i)
        points.push_back({static_cast<double>(i), 2.0 * i + 1});
    EXPECT_FALSE(fitLine(points).has_value());
    points.push_back({5, 11});
    auto f = fitLine(points);
    ASSERT_TRUE(f.has_value());
    EXPECT_NEAR(f->slope, 2, 1e-12);
    EXPECT_NEAR(f->intercept, 1, 1e-12);
    const std::vector<Point> vertical(6, Point{3, 1});
    EXPECT_FALSE(fitLine(vertical).has_value());
}

TEST(RobustLine, IgnoresFarOutliers) {
    std::vector<Point> points;
    for (int i = 0; i < 20; ++i) {
        const double x = i * 10.0;
        points.push_back({x, 0.25 * x + 40 + ((i % 3) - 1) * 0.2});
    }
    points.insert(points.begin() + 5, Point{50, 400});
    points.push_back({120, -300});
    auto plain = fitLine(points);
    ASSERT_TRUE(plain.has_value());
    EXPECT_GT(std::fabs(plain->intercept - 40), 5);
    auto robust = robustLine(points);
    ASSERT_TRUE(robust.has_value());
    EXPECT_NEAR(robust->slope, 0.25, 1e-3);
    EXPECT_NEAR(robust->intercept, 40, 0.2);
}

TEST(RobustLine, NothingWhenTooFewPointsSurvive) {
    EXPECT_FALSE(robustLine(std::vector<Point>{{0, 0}, {1, 1}, {2, 2}}).has_value());
    // Six points where trimming leaves five: the second fit has nothing to stand on.
    const std::vector<Point> points = {{0, 0}, {1, 0}, {2, 1000}, {3, 0}, {4, 0}, {5, 0}};
    EXPECT_FALSE(robustLine(points).has_value());
}

} // namespace
