#include "main/calibration/marker_fit.h"

#include "main/calibration/test_screen.h"
#include "tests/main/calibration/luma_canvas.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace corvex::Calibration;
using calibtest::LumaCanvas;
using corvex::CalibrationTarget::markers;

// An upright 800 × 450 screen at (80, 60) in a 960 × 600 plane, with dots of radius
// 0.016 × 450 at the chosen marker positions, each moved by its offset.
struct DotScreen {
    LumaCanvas canvas{960, 600, 200.0f};
    Planes planes;
    Blocks blocks;
    std::vector<Candidate> candidates;

    static Point place(double fx, double fy) { return {80 + fx * 800, 60 + fy * 450}; }

    DotScreen(const std::vector<int> &ids, bool halfTurn, std::vector<Point> offsets = {}) {
        offsets.resize(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto &m = markers[static_cast<std::size_t>(ids[i])];
            const Point p = halfTurn ? place(1 - m.x, 1 - m.y) : place(m.x, m.y);
            canvas.disc(p.x + offsets[i].x, p.y + offsets[i].y, 0.016 * 450, 20.0f);
        }
        planes = canvas.planes();
        blocks = Blocks(planes);
        candidates = findCandidates(canvas.width, canvas.height, canvas.lum, blocks, 200);
    }

    std::optional<MarkerFit> fit(std::span<const Homography> hypotheses) const {
        return fitMarkers(canvas.width, canvas.height, canvas.lum, blocks.size, blocks.nx,
                          blocks.ny, blocks.high, candidates, hypotheses);
    }

    std::optional<MarkerFit> fitFromSeed() const {
        auto seed = cornerSeed(candidates);
        if (!seed) return std::nullopt;
        return fit(std::span<const Homography>(&*seed, 1));
    }
};

double distance(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

TEST(MarkerFit, UprightScreenGivesAllEightMarkers) {
    const DotScreen s({0, 1, 2, 3, 4, 5, 6, 7}, false);
    ASSERT_EQ(s.candidates.size(), 8u);
    auto fit = s.fitFromSeed();
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->count, 8);
    EXPECT_EQ(fit->ids, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_LT(fit->rms, 0.2);
    EXPECT_NEAR(fit->radius, 0.016 * 450, 0.01);
    EXPECT_NEAR(fit->size, 1.0, 0.1);
    // The dots are hard-edged pixel discs, so their centres carry a little aliasing.
    EXPECT_LT(distance(applyHomography(fit->h, 0, 0), {80, 60}), 0.3);
    EXPECT_LT(distance(applyHomography(fit->h, 1, 1), {880, 510}), 0.3);
    ASSERT_EQ(fit->points.size(), 8u);
    EXPECT_LT(distance(fit->points[5], DotScreen::place(0.5, 22.0 / 27)), 0.2);
}

TEST(MarkerFit, UpsideDownScreenIsExplainedByTheHalfTurn) {
    const DotScreen s({0, 1, 2, 3, 4, 5, 6, 7}, true);
    auto fit = s.fitFromSeed();
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->count, 8);
    // The screen's top-left corner now lies at the bottom right of the photo.
    EXPECT_LT(distance(applyHomography(fit->h, 0, 0), {880, 510}), 0.3);
    EXPECT_LT(distance(applyHomography(fit->h, 1, 0), {80, 510}), 0.3);
}

TEST(MarkerFit, DropsAMarkerBeyondTheTolerance) {
    // Tolerance 2 × max(1, 0.15 × 7.2) = 2.16 pixels; marker 7 sits 5 pixels off.
    const DotScreen s({0, 1, 2, 3, 4, 5, 6, 7}, false, {{}, {}, {}, {}, {}, {}, {}, {0, 5}});
    auto fit = s.fitFromSeed();
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->count, 7);
    EXPECT_EQ(fit->ids, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_LT(fit->rms, 0.2);
}

TEST(MarkerFit, FiveMarkersAreNeverThinnedOut) {
    const DotScreen s({0, 1, 2, 3, 4}, false, {{}, {}, {}, {}, {6, 0}});
    auto fit = s.fitFromSeed();
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->count, 5);
    EXPECT_GT(fit->rms, 1.0);
}

TEST(MarkerFit, NothingWithoutAUsefulHypothesis) {
    const DotScreen s({0, 1, 2, 3, 4, 5, 6, 7}, false);
    EXPECT_FALSE(s.fit({}).has_value());
    const Homography far = {800, 0, 5000, 0, 450, 5000, 0, 0, 1};
    EXPECT_FALSE(s.fit(std::span<const Homography>(&far, 1)).has_value());
}

TEST(MarkerFit, QuadHypothesesFindTheScreenToo) {
    const DotScreen s({0, 1, 2, 3, 4, 5, 6, 7}, true);
    auto quads = quadHypotheses(s.candidates);
    // At most 8 choose 4; quads with three dots on one line have no homography.
    EXPECT_LE(quads.size(), 70u);
    EXPECT_GT(quads.size(), 50u);
    auto fit = s.fit(quads);
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->count, 8);
    EXPECT_LT(distance(applyHomography(fit->h, 0, 0), {880, 510}), 0.3);
}

TEST(MarkerMatch, NearestFirstAndSmallerIdOnTies) {
    const std::vector<Point> predicted = {{0, 0}, {10, 0}, {100, 100}};
    const std::vector<double> radii = {10, 10, 1};
    // Candidate 0 is 4 from marker 0 and 6 from marker 1; candidate 1 sits 5 from both.
    std::vector<Candidate> candidates = {{4, 0, 20, {}}, {5, 0, 20, {}}};
    auto match = matchMarkers(predicted, radii, candidates);
    ASSERT_TRUE(match[0].has_value());
    EXPECT_EQ(match[0]->candidate, 0u);
    EXPECT_DOUBLE_EQ(match[0]->distance, 4);
    ASSERT_TRUE(match[1].has_value());
    EXPECT_EQ(match[1]->candidate, 1u);
    EXPECT_FALSE(match[2].has_value());
    // Equal distances: the marker with the smaller id wins.
    candidates = {{5, 0, 20, {}}};
    match = matchMarkers(predicted, radii, candidates);
    ASSERT_TRUE(match[0].has_value());
    EXPECT_FALSE(match[1].has_value());
    // Reach is max(4, 3 r): 3.9 from a marker of radius 1 matches, 4 does not.
    candidates = {{103.9, 100, 20, {}}};
    EXPECT_TRUE(matchMarkers(predicted, radii, candidates)[2].has_value());
    candidates = {{104, 100, 20, {}}};
    EXPECT_FALSE(matchMarkers(predicted, radii, candidates)[2].has_value());
}

TEST(MarkerFit, CornerSeed) {
    std::vector<Candidate> four = {
        {100, 0, 20, {}}, {100, 100, 20, {}}, {0, 50, 20, {}}, {60, 60, 20, {}}};
    // (0, 50) is both the top-left and the bottom-left pick.
    EXPECT_FALSE(cornerSeed(four).has_value());
    EXPECT_FALSE(cornerSeed(std::span(four).first(3)).has_value());
    std::vector<Candidate> corners = {
        {10, 10, 20, {}}, {90, 12, 20, {}}, {92, 70, 20, {}}, {8, 68, 20, {}}, {50, 40, 2000, {}}};
    auto seed = cornerSeed(corners);
    ASSERT_TRUE(seed.has_value());
    // The corner markers land on the four picks; the oversized blob takes no part.
    EXPECT_LT(distance(applyHomography(*seed, markers[0].x, markers[0].y), {10, 10}), 1e-9);
    EXPECT_LT(distance(applyHomography(*seed, markers[2].x, markers[2].y), {92, 70}), 1e-9);
}

TEST(MarkerFit, QuadHypothesisCounts) {
    std::vector<Candidate> c;
    for (int i = 0; i < 12; ++i) {
        c.push_back({std::cos(i * 0.5) * 100 + 200, std::sin(i * 0.5) * 80 + 150, 30, {}});
    }
    EXPECT_TRUE(quadHypotheses(std::span(c).first(3)).empty());
    EXPECT_LE(quadHypotheses(std::span(c).first(4)).size(), 1u);
    EXPECT_LE(quadHypotheses(c).size(), 210u);
    EXPECT_GT(quadHypotheses(c).size(), 100u);
}

} // namespace
