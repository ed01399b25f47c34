#include "main/calibration/marker_candidates.h"

#include "tests/main/calibration/luma_canvas.h"

#include <gtest/gtest.h>

namespace {

using namespace corvex::Calibration;
using calibtest::LumaCanvas;

constexpr float lit = 200.0f;
constexpr float dark = 20.0f;

std::vector<Candidate> find(const LumaCanvas &c) {
    const Planes p = c.planes();
    return findCandidates(c.width, c.height, c.lum, Blocks(p), lit);
}

TEST(MarkerCandidates, SizeLimitsOfABlob) {
    LumaCanvas c(200, 160, lit);
    c.fill(40, 40, 42, 43, dark); // 3 × 4 = 12 pixels: kept
    c.fill(120, 40, 122, 43, dark);
    c.at(122, 43) = lit; // 11 pixels: dropped
    auto found = find(c);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].area, 12);
    EXPECT_DOUBLE_EQ(found[0].x, 41.0);
    EXPECT_DOUBLE_EQ(found[0].y, 41.5);
    EXPECT_EQ(found[0].box, (std::array<std::int64_t, 4>{40, 40, 42, 43}));
}

TEST(MarkerCandidates, ShapesThatAreNotDotsAreDropped) {
    LumaCanvas c(200, 160, lit);
    c.fill(20, 20, 39, 23, dark);   // 20 × 4 bar: too long
    c.fill(100, 20, 109, 29, dark); // hollow 10 × 10 outline: fills 36 % of its box
    c.fill(101, 21, 108, 28, lit);
    c.fill(0, 80, 5, 85, dark);       // touches the left border
    c.fill(60, 154, 65, 159, dark);   // touches the bottom border
    c.fill(1, 120, 6, 125, dark);     // ring points fall off the photo
    c.fill(150, 100, 154, 104, dark); // a proper dot, the only survivor
    auto found = find(c);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].box[0], 150);
}

TEST(MarkerCandidates, DiagonalNeighboursFormOneBlob) {
    LumaCanvas c(200, 160, lit);
    c.fill(60, 60, 63, 63, dark);
    c.fill(64, 64, 67, 67, dark);
    auto found = find(c);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].area, 32);
    EXPECT_EQ(found[0].box, (std::array<std::int64_t, 4>{60, 60, 67, 67}));
}

TEST(MarkerCandidates, KeepsTheThirtyLargestInCandidateOrder) {
    LumaCanvas c(400, 300, lit);
    // 40 squares of side 4 or 5 on a lattice; the 20 of side 5 come first, by y then x.
    for (int i = 0; i < 40; ++i) {
        const std::int64_t x = 20 + (i % 8) * 45;
        const std::int64_t y = 20 + (i / 8) * 55;
        const std::int64_t side = i % 2 == 0 ? 5 : 4;
        c.fill(x, y, x + side - 1, y + side - 1, dark);
    }
    auto found = find(c);
    ASSERT_EQ(found.size(), 30u);
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(found[i].area, 25) << i;
    for (std::size_t i = 20; i < 30; ++i)
        EXPECT_EQ(found[i].area, 16) << i;
    for (std::size_t i = 1; i < found.size(); ++i) {
        const Candidate &a = found[i - 1];
        const Candidate &b = found[i];
        const bool ordered =
            a.area > b.area || (a.area == b.area && (a.y < b.y || (a.y == b.y && a.x < b.x)));
        EXPECT_TRUE(ordered) << i;
    }
}

TEST(MarkerCandidates, NothingWhenTooMuchIsDarkOrTheGridIsTooSmall) {
    LumaCanvas c(200, 160, lit);
    c.fill(150, 100, 154, 104, dark);
    // 5 % of 32000 pixels is 1600; a dark band of 1620 more pixels tips it over.
    LumaCanvas many = c;
    for (int k = 0; k < 9; ++k)
        many.fill(10 + k * 12, 10, 15 + k * 12, 39, dark);
    EXPECT_EQ(find(c).size(), 1u);
    EXPECT_TRUE(find(many).empty());
    LumaCanvas narrow(23, 300, lit);
    narrow.fill(8, 100, 12, 104, dark);
    EXPECT_TRUE(find(narrow).empty());
}

TEST(MarkerCandidates, OnlyTheLitScreenHoldsDarkPixels) {
    // A dot in a region whose neighbourhood falls to half the centre level is never dark.
    LumaCanvas c(200, 160, lit);
    c.fill(0, 0, 199, 39, 90.0f);
    c.fill(60, 12, 64, 16, 5.0f);
    c.fill(150, 100, 154, 104, dark);
    auto found = find(c);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].box[0], 150);
}

TEST(MarkerCandidates, RefinedCentreWeighsDarkness) {
    LumaCanvas c(200, 160, lit);
    const Planes p = c.planes();
    const Blocks b(p);
    Candidate own{100.2, 80.7, 20, {98, 78, 102, 82}};
    // Nothing below 0.85 of the block level: the candidate's own centroid.
    const Point same = refinedCentre(c.width, c.height, c.lum, b.size, b.nx, b.ny, b.high, own);
    EXPECT_EQ(same, (Point{100.2, 80.7}));
    // A symmetric dot of 4 × 4 pixels centred between pixel centres.
    c.fill(99, 79, 102, 82, dark);
    const Point centre = refinedCentre(c.width, c.height, c.lum, b.size, b.nx, b.ny, b.high, own);
    EXPECT_NEAR(centre.x, 100.5, 1e-12);
    EXPECT_NEAR(centre.y, 80.5, 1e-12);
}

TEST(MarkerCandidates, RingNeedsSevenBrightPoints) {
    LumaCanvas c(200, 160, lit);
    const Planes p = c.planes();
    const Blocks b(p);
    Candidate dot{100, 80, 25, {98, 78, 102, 82}};
    auto ring = ringTest(c.width, c.height, c.lum, b.size, b.nx, b.ny, b.high, dot);
    EXPECT_TRUE(ring.passes);
    EXPECT_EQ(ring.radius, 5);
    // One dark ring point still passes; two fail. The ring points to the right and left
    // sit at (105, 80) and (95, 80).
    c.at(105, 80) = dark;
    EXPECT_TRUE(ringTest(c.width, c.height, c.lum, b.size, b.nx, b.ny, b.high, dot).passes);
    c.at(95, 80) = dark;
    EXPECT_FALSE(ringTest(c.width, c.height, c.lum, b.size, b.nx, b.ny, b.high, dot).passes);
}

} // namespace
