// The way plan's values at the times that shape it, and the sheet drawn from it.
#include "receiver/display/light/light_backdrop.h"
#include "receiver/display/light/relight_model.h"
#include "receiver/display/way/way_plan.h"

#include <gtest/gtest.h>

namespace {

// Asks mw_way_plan_at for the plan at single times in milliseconds, so no clock or window is
// needed. The arguments after the plan choose the way in (0) or back (1), day or night, and the
// moving or the plain cover. The last test hands a plan on to mw_sheet_from_plan, which turns its
// values into pixels with the layout's scale.
TEST(WayPlan, WayInLeadFallsAndSheetFills) {
    mw_way_plan p;
    mw_way_plan_at(&p, 0, 0, 0, 140);
    EXPECT_DOUBLE_EQ(p.lead, 0);
    // The sheet eases in from 80 to 380 ms, so 140 is 60/300, a fifth of the time; the curve
    // decides how much of the sheet that is.
    EXPECT_DOUBLE_EQ(p.sheet, mw_rl_ease_between(mw_rl_in_out, 140, 80, 380));
    EXPECT_DOUBLE_EQ(p.rest, 1 - p.sheet);
    EXPECT_EQ(p.done, 0);
    EXPECT_EQ(p.colour, MW_WAY_IN_DAY);
    mw_way_plan_at(&p, 0, 1, 0, 380);
    EXPECT_DOUBLE_EQ(p.sheet, 1);
    EXPECT_EQ(p.done, 1);
    EXPECT_EQ(p.colour, MW_WAY_IN_NIGHT);
}

// Band four is invisible and 6 low up to 460 ms and settled from 700 ms on; the cases stand on
// both edges and just outside.
TEST(WayPlan, WayBackBandFourSettlesBetween460And700) {
    struct Case {
        double t, alpha, rise;
    } cases[] = {{459, 0, 6}, {460, 0, 6}, {700, 1, 0}, {900, 1, 0}};
    for (const Case &c : cases) {
        mw_way_plan p;
        mw_way_plan_at(&p, 1, 0, 0, c.t);
        EXPECT_DOUBLE_EQ(p.band_alpha[4], c.alpha) << c.t;
        EXPECT_DOUBLE_EQ(p.band_rise[4], c.rise) << c.t;
        EXPECT_EQ(p.done, 0) << "the way back never ends by itself";
        EXPECT_EQ(p.colour, MW_LIGHT_PLAIN_COVER_DAY);
    }
    mw_way_plan p;
    // Half way between 460 and 700 ms, where the band must be partly visible.
    mw_way_plan_at(&p, 1, 0, 0, 580);
    EXPECT_GT(p.band_alpha[4], 0);
    EXPECT_LT(p.band_alpha[4], 1);
    EXPECT_DOUBLE_EQ(p.lead, p.band_alpha[0]);
    EXPECT_DOUBLE_EQ(p.sheet, 0) << "the sheet is gone after 300 ms";
}

// The same 200 ms run in both directions, so at 100 ms the two cover values add up to 1.
TEST(WayPlan, PlainCoverFadesIn200MsOrBackOut) {
    mw_way_plan in, back;
    mw_way_plan_at(&in, 0, 1, 1, 100);
    mw_way_plan_at(&back, 1, 1, 1, 100);
    EXPECT_DOUBLE_EQ(in.cover, 1 - back.cover);
    EXPECT_EQ(in.colour, MW_LIGHT_PLAIN_COVER_NIGHT);
    EXPECT_EQ(in.done, 0);
    mw_way_plan_at(&in, 0, 1, 1, 200);
    // A thousand seconds on, the way back is still not done: something else has to end it.
    mw_way_plan_at(&back, 1, 1, 1, 1e6);
    EXPECT_EQ(in.done, 1);
    EXPECT_DOUBLE_EQ(in.cover, 0);
    EXPECT_EQ(back.done, 0);
    EXPECT_DOUBLE_EQ(in.lead, 1);
    EXPECT_DOUBLE_EQ(in.sheet, 0);
}

TEST(WayPlan, SheetRisesScaleAndRoundAwayFromZero) {
    mw_way_plan p;
    mw_way_plan_at(&p, 1, 0, 0, 0);
    // Half to even would give 2 here, so 3 shows that halves go away from zero. Band 1 keeps its 6
    // and becomes 12.
    p.band_rise[0] = 1.25; // 2.5 at scale 2: rounds to 3
    mw_scene_layout layout{};
    layout.ui_scale = 2;
    mw_sheet sheet{};
    mw_sheet_from_plan(&sheet, &p, &layout);
    EXPECT_EQ(sheet.on, 1);
    EXPECT_FLOAT_EQ(sheet.band_rise[0], 3);
    EXPECT_FLOAT_EQ(sheet.band_rise[1], 12);
    EXPECT_EQ(sheet.colour_to[0], 20);
    EXPECT_EQ(sheet.colour_to[1], 16);
    EXPECT_EQ(sheet.colour_to[2], 12);
    // Without the fallback to 1, a zero scale would flatten each rise to 0.
    layout.ui_scale = 0;
    layout.pixel_ratio = 0;
    mw_sheet_from_plan(&sheet, &p, &layout);
    EXPECT_FLOAT_EQ(sheet.band_rise[1], 6) << "neither scale: 1";
}

} // namespace
