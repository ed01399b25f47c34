/*
 * Pins down the arithmetic behind the brightness HUD without building layers. A level becomes a
 * count of lit segments, and that count with an index gives each segment's opacity. Segment frames
 * are in the panel's coordinates, the panel's frame in its host's.
 */
#include "receiver/display/light/brightness_hud_model.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Finite levels outside 0 to 1 end at the nearer limit, so 3 lights all sixteen, but an infinite
// level lights none.
TEST(HudModel, LevelLightsSegmentsToTheNearestSixteenth) {
    struct Case {
        double level;
        int lit;
    } cases[] = {
        {0, 0},     {-0.4, 0}, {0.5, 8},     {0.53, 8}, // 8.48
        {0.97, 16},                                     // 15.52
        {1, 16},    {3, 16},   {0.03125, 1},            // 0.5 rounds away from zero
        {kNaN, 0},  {kInf, 0}, {-kInf, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(mw_hud_lit_count(c.level), c.lit);
    }
}

TEST(HudModel, SegmentsBelowTheLitCountAreOpaqueTheRestDim) {
    struct Case {
        double level;
        int first_dim; // index of the first dim segment
    } cases[] = {{0, 0}, {0.5, 8}, {0.53, 8}, {0.97, 16}, {kNaN, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        const int lit = mw_hud_lit_count(c.level);
        for (int i = 0; i < mw_hud_segments; ++i)
            EXPECT_EQ(mw_hud_segment_opacity(lit, i), i < c.first_dim ? 1.0 : 0.18) << i;
    }
    // Valid indices are 0 to 15; one step outside at either end is dim even with the whole row
    // lit.
    EXPECT_EQ(mw_hud_segment_opacity(16, 16), 0.18);
    EXPECT_EQ(mw_hud_segment_opacity(16, -1), 0.18);
}

TEST(HudModel, RowIsCentredInThePanelAndThePanelInItsHost) {
    // The row's first and last segments sit symmetrically in the 200-point panel.
    const mw::ui::Rect first = mw_hud_segment_frame(0), last = mw_hud_segment_frame(15);
    // Midpoints mirrored about the panel's centre at 100 add up to 200.
    EXPECT_NEAR(first.midX() + last.midX(), mw_hud_side, 1e-9);
    // Neighbours leave the same gap all along the row.
    for (int i = 1; i < mw_hud_segments; ++i) {
        const mw::ui::Rect a = mw_hud_segment_frame(i - 1), b = mw_hud_segment_frame(i);
        EXPECT_NEAR(b.minX() - a.maxX(), 1.28, 1e-9);
        EXPECT_EQ(b.minY(), a.minY());
    }
    EXPECT_TRUE(mw_hud_segment_frame(16).isEmpty());

    // The host's own origin is added to both axes. Only x is centred: y stays 144 from the host's
    // edge, where centring would give 260.
    const mw::ui::Rect panel = mw_hud_panel_frame(mw::ui::Rect::make(10, 20, 1280, 720));
    EXPECT_DOUBLE_EQ(panel.midX(), 10 + 640);
    EXPECT_DOUBLE_EQ(panel.minY(), 20 + 144);
    EXPECT_DOUBLE_EQ(panel.width(), 200);
    EXPECT_DOUBLE_EQ(panel.height(), 200);
}

} // namespace
