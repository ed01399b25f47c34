#include "main/calibration/screen_edges.h"

#include "tests/main/calibration/luma_canvas.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace corvex::Calibration;
using calibtest::LumaCanvas;

constexpr float lit = 200.0f;
constexpr float bezel = 20.0f;

// A lit rectangle of columns x0 … x1 and rows y0 … y1 on a dark plane.
LumaCanvas screen(std::int64_t w, std::int64_t h, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                  std::int64_t y1) {
    LumaCanvas c(w, h, bezel);
    c.fill(x0, y0, x1, y1, lit);
    return c;
}

Bezel edges(const LumaCanvas &c, std::vector<Disc> discs = {}, std::optional<Point> centre = {}) {
    const Point start = centre.value_or(Point{c.width * 0.5, c.height * 0.5});
    return findScreenEdges(c.width, c.height, c.lum, discs, start);
}

// The fine-pass rows of the left and right sides of a screen whose rough top and bottom are
// at t and b.
std::vector<std::int64_t> fineRows(double t, double b) {
    std::vector<std::int64_t> rows;
    for (int i = 0; i <= 20; ++i) {
        rows.push_back(
            static_cast<std::int64_t>(std::floor(t + (0.08 + i * 0.042) * (b - t) + 0.5)));
    }
    return rows;
}

TEST(ScreenEdges, SharpRectangleGivesItsCornersAndBlur) {
    const Bezel b = edges(screen(1000, 600, 100, 100, 899, 499));
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b.corners.size(), 4u);
    EXPECT_EQ(b.corners[0], (Point{99.5, 99.5}));
    EXPECT_EQ(b.corners[1], (Point{899.5, 99.5}));
    EXPECT_EQ(b.corners[2], (Point{899.5, 499.5}));
    EXPECT_EQ(b.corners[3], (Point{99.5, 499.5}));
    // Every fall takes 0.6 of a sample from 80 % to 20 %.
    EXPECT_NEAR(b.blur, 0.6 / 1.683, 1e-12);
    EXPECT_TRUE(b.cut.empty());
}

TEST(ScreenEdges, ScreenRunningOffTheRightIsCut) {
    const Bezel b = edges(screen(1000, 600, 100, 100, 999, 499));
    EXPECT_FALSE(b.ok);
    EXPECT_TRUE(b.corners.empty());
    EXPECT_EQ(b.blur, 0);
    EXPECT_EQ(b.cut, (std::vector<std::string>{"right"}));
}

TEST(ScreenEdges, SixBorderWalksOnASideAreNoCutSevenAre) {
    const auto rows = fineRows(99.5, 499.5);
    // The rough rows are 240 … 360; the band reaches the photo border on the right.
    for (int n : {6, 7}) {
        LumaCanvas c = screen(1000, 600, 100, 100, 899, 499);
        c.fill(900, rows[static_cast<std::size_t>(7 - n)], 999, rows[6], lit);
        ASSERT_LT(rows[6], 240);
        const Bezel b = edges(c);
        EXPECT_TRUE(b.ok) << n;
        if (n == 6) {
            EXPECT_TRUE(b.cut.empty());
        } else {
            EXPECT_EQ(b.cut, (std::vector<std::string>{"right"}));
        }
        ASSERT_EQ(b.corners.size(), 4u);
        EXPECT_NEAR(b.corners[1].x, 899.5, 1e-9);
    }
}

TEST(ScreenEdges, WidthOverHeightMustLookLikeAScreen) {
    struct Case {
        std::int64_t columns;
        std::int64_t rows;
        bool ok;
    };
    for (Case c : {Case{560, 200, true}, Case{562, 200, false}, Case{300, 300, false},
                   Case{220, 200, true}, Case{218, 200, false}}) {
        const std::int64_t x0 = 400 - c.columns / 2;
        const std::int64_t y0 = 200 - c.rows / 2;
        const Bezel b = edges(screen(800, 400, x0, y0, x0 + c.columns - 1, y0 + c.rows - 1));
        EXPECT_EQ(b.ok, c.ok) << c.columns << " x " << c.rows;
    }
}

TEST(ScreenEdges, DiscsBlockOnlyTheWalksThatWouldCrossThem) {
    const LumaCanvas c = screen(1000, 600, 100, 100, 899, 499);
    const auto rows = fineRows(99.5, 499.5);
    // Block the right side's fine rows so that exactly `kept` stay open, among them the
    // three middle rough rows (270, 300 and 330 lie between rows[8] and rows[14]).
    for (int kept : {5, 6}) {
        const double first = static_cast<double>(rows[8]);
        const double last = static_cast<double>(rows[static_cast<std::size_t>(8 + kept - 1)]);
        const Disc above{950, first - 101, 100};
        const Disc below{950, last + 101, 100};
        const Bezel b = edges(c, {above, below});
        EXPECT_EQ(b.ok, kept == 6) << kept;
        EXPECT_TRUE(b.cut.empty());
    }
    // The same discs on the left side of the start point do not touch the right side.
    const Bezel left = edges(c, {Disc{50, 300, 400}});
    EXPECT_FALSE(left.ok);
    const Bezel right = edges(c, {Disc{50, 300, 40}});
    EXPECT_TRUE(right.ok);
}

TEST(ScreenEdges, StartPointThatIsNotANumberFallsBackToThePhotoCentre) {
    const LumaCanvas c = screen(1000, 600, 100, 100, 899, 499);
    const Bezel b = edges(c, {}, Point{std::nan(""), std::nan("")});
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.corners, edges(c).corners);
    // Start points far outside are clamped to the photo, and the walks then find nothing.
    const Bezel far = edges(c, {}, Point{1e300, -1e300});
    EXPECT_FALSE(far.ok);
}

TEST(ScreenEdges, DarkPhotoFindsNothingAndCutsNothing) {
    const Bezel b = edges(LumaCanvas(800, 600, 30.0f));
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.cut, (std::vector<std::string>{"left", "right", "top", "bottom"}));
    const Bezel wrong = findScreenEdges(10, 10, std::vector<float>(5), {}, {5, 5});
    EXPECT_FALSE(wrong.ok);
}

} // namespace
