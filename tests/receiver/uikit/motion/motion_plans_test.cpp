// Curves, springs, the motion policy and plans.

#include "receiver/uikit/motion/motion_curves.h"
#include "receiver/uikit/motion/motion_policy.h"

#include "platform/ui/accessibility.h"

#include "tests/platform/ui/virtual_media_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using mw::ui::TimingFunction;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Here duration is the time the spring takes to settle, which becomes the animation's length. It
// is compared with the settle field of IMMotionSpring, not with that struct's own duration.
struct CurveRow {
    const char *name;
    double x1, y1, x2, y2;
    double stiffness, damping, duration;
};

// A row's position is its curve index, so the order must match the MW_MOTION constants. Stiffness
// is (2π / duration)² for mass 1: smooth has a duration of 0.40, giving 15.708² = 246.740. Damping
// is 2 × fraction × 15.708 there; pop has the same stiffness and a fraction of 0.45, giving
// 14.137.
const CurveRow kCurves[] = {
    {"snappy", 0.2, 0.8, 0.2, 1.0, 438.649, 33.510, 0.37},
    {"bouncy", 0.42, 0.0, 0.58, 1.0, 194.955, 16.755, 0.74},
    {"settle", 0.45, 0.0, 0.2, 1.0, 93.440, 14.500, 0.86},
    {"pop", 0.34, 1.45, 0.64, 1.0, 246.740, 14.137, 0.88},
    {"smooth", 0.55, 0.0, 0.85, 0.35, 246.740, 31.416, 0.535},
};

// Index and row are passed separately so that an index outside the table can be checked against
// the bouncy row.
void expect_curve(int index, const CurveRow &row) {
    EXPECT_STREQ(mw_imac_motion_curve_name(index), row.name) << index;
    TimingFunction t = mw_imac_motion_timing(index);
    // The expected points are narrowed to float first, since a double 0.2 and a float 0.2 do not
    // compare equal.
    EXPECT_EQ(t, (TimingFunction{static_cast<float>(row.x1), static_cast<float>(row.y1),
                                 static_cast<float>(row.x2), static_cast<float>(row.y2)}))
        << index;
    IMMotionSpring s = mw_imac_motion_spring_params(index);
    // The table is rounded to three decimals, so the tolerance is half a unit of the last one.
    EXPECT_NEAR(s.stiffness, row.stiffness, 0.0005) << index;
    EXPECT_NEAR(s.damping, row.damping, 0.0005) << index;
    EXPECT_DOUBLE_EQ(s.settle, row.duration) << index;
    EXPECT_EQ(s.mass, 1);
    mw::ui::Animation a = mw_imac_motion_spring("opacity", index);
    EXPECT_EQ(a.kind, mw::ui::Animation::Kind::spring);
    EXPECT_EQ(a.mass, 1);
    EXPECT_EQ(a.initialVelocity, 0);
    EXPECT_DOUBLE_EQ(a.stiffness, s.stiffness);
    EXPECT_DOUBLE_EQ(a.damping, s.damping);
    EXPECT_DOUBLE_EQ(a.duration, row.duration) << index;
}

TEST(MotionCurves, TableAndDerivedSprings) {
    for (int i = 0; i < 5; ++i)
        expect_curve(i, kCurves[i]);
    EXPECT_DOUBLE_EQ(mw_imac_motion_spring_params(MW_MOTION_POP).dampingFraction, 0.45);
    EXPECT_DOUBLE_EQ(mw_imac_motion_spring_params(MW_MOTION_SMOOTH).duration, 0.40);
    // The control values go through single precision.
    EXPECT_EQ(mw_imac_motion_curve_points(MW_MOTION_POP)[1], 1.45f);
}

// Covers the first index past the end, a negative one and a huge one. The two builders fall back
// differently: one taking a plan uses bouncy, one taking an explicit curve uses linear.
TEST(MotionCurves, IndexOutsideTheTableIsBouncy) {
    for (int i : {5, 6, -1, 1 << 30}) {
        expect_curve(i, kCurves[MW_MOTION_BOUNCY]);
        IMMotionPlan p = mw_imac_motion_plan(0, i, false, 0.3, 0);
        EXPECT_EQ(mw_imac_motion_basic("opacity", 0.0, 1.0, p).timing,
                  mw_imac_motion_timing(MW_MOTION_BOUNCY))
            << i;
        // The explicit-curve builder takes 0-4 only.
        EXPECT_EQ(mw_imac_motion_basic_curve("opacity", 0.0, 1.0, i, 0.2).timing,
                  TimingFunction::linear())
            << i;
    }
    // A valid index gives its own curve, so linear above is the fallback and not the answer to
    // everything.
    EXPECT_EQ(mw_imac_motion_basic_curve("opacity", 0.0, 1.0, MW_MOTION_POP, 0.2).timing,
              mw_imac_motion_timing(MW_MOTION_POP));
}

// Exact comparison works because times are either passed through or replaced by a constant. A NaN
// that slipped into a plan would equal nothing and fail the row.
bool same(const IMMotionPlan &a, const IMMotionPlan &b) {
    return a.animates == b.animates && a.moves == b.moves && a.duration == b.duration &&
           a.delay == b.delay && a.curve == b.curve;
}

// Kind decides what reduced motion does to a plan: 0 loses its movement, is capped at 0.24 s with
// a 0.2 s delay and turns to curve 1; 1 is kept whole; 2 does not animate at all. Times below the
// caps stay, so 0.1 and 0.05 come through unchanged.
TEST(MotionPlans, Reductions) {
    struct Row {
        const char *what;
        // Expected values are in field order: animates, moves, duration, delay, curve.
        IMMotionPlan plan, expected;
    } rows[] = {
        {"reduced ordinary",
         mw_imac_motion_plan(0, 3, true, 0.5, 0.3),
         {true, false, 0.24, 0.2, 1}},
        {"reduced short stays short",
         mw_imac_motion_plan(0, 3, true, 0.1, 0.05),
         {true, false, 0.1, 0.05, 1}},
        {"reduced kind 1 as given",
         mw_imac_motion_plan(1, 3, true, 0.5, 0.3),
         {true, true, 0.5, 0.3, 3}},
        {"reduced kind 2 dropped",
         mw_imac_motion_plan(2, 3, true, 0.5, 0.3),
         {false, false, 0.5, 0.3, 3}},
        {"full as given", mw_imac_motion_plan(2, 4, false, 0.5, 0.3), {true, true, 0.5, 0.3, 4}},
        {"ribbon off",
         mw_imac_motion_plan_ribbon(0, 3, MW_MOTION_OFF, 0.5, 0.3),
         {false, false, 0, 0, 3}},
        {"ribbon reduced",
         mw_imac_motion_plan_ribbon(0, 3, MW_MOTION_REDUCED, 0.5, 0.3),
         {true, false, 0.24, 0.2, 1}},
        {"ribbon full",
         mw_imac_motion_plan_ribbon(0, 3, MW_MOTION_FULL, 0.5, 0.3),
         {true, true, 0.5, 0.3, 3}},
        {"non-finite times count as 0",
         mw_imac_motion_plan(0, 0, false, kNaN, kInf),
         {true, true, 0, 0, 0}},
        {"reduced non-finite",
         mw_imac_motion_plan(0, 0, true, kInf, -kInf),
         {true, false, 0, 0, 1}},
    };
    // In the last row infinity gives 0 and not 0.24, so non-finite times are dropped before the
    // cap is applied.
    for (const Row &r : rows)
        EXPECT_TRUE(same(r.plan, r.expected))
            << r.what << ": " << r.plan.animates << r.plan.moves << " " << r.plan.duration << " "
            << r.plan.delay << " " << r.plan.curve;
}

int g_off = 0;
int off_test() {
    return g_off;
}

class MotionPolicy : public ::testing::Test {
  protected:
    // All of this is global state that would leak into the next test. -1 clears the reduce
    // override and nullopt the desktop's, so both are read afresh.
    void TearDown() override {
        mw_imac_motion_set_off_test(nullptr);
        mw_imac_motion_set_reduce(-1);
        mw::ui::setReduceMotionOverride(std::nullopt);
        g_off = 0;
    }
};

// Walks the order of precedence: the off test first, then the motion code's own reduce setting,
// then the desktop's. Each step changes one input and leaves the others standing, so the order of
// the lines matters.
TEST_F(MotionPolicy, OffTestThenReduceSettingThenFull) {
    mw::ui::setReduceMotionOverride(false);
    EXPECT_FALSE(mw_imac_motion_is_off()); // no test registered
    EXPECT_EQ(mw_imac_motion_policy(), MW_MOTION_FULL);
    mw::ui::setReduceMotionOverride(true); // the desktop asks for less motion
    EXPECT_EQ(mw_imac_motion_policy(), MW_MOTION_REDUCED);
    mw_imac_motion_set_reduce(0); // the override beats the desktop
    EXPECT_FALSE(mw_imac_motion_reduce_setting());
    EXPECT_EQ(mw_imac_motion_policy(), MW_MOTION_FULL);
    // Any positive number means reduced, here against a desktop that does not ask for it.
    mw_imac_motion_set_reduce(7);
    mw::ui::setReduceMotionOverride(false);
    EXPECT_TRUE(mw_imac_motion_reduce_setting());
    mw_imac_motion_set_reduce(-9); // follows the desktop again, read at every call
    EXPECT_FALSE(mw_imac_motion_reduce_setting());

    mw_imac_motion_set_off_test(off_test);
    // A registered test that answers 0 changes nothing.
    EXPECT_EQ(mw_imac_motion_policy(), MW_MOTION_FULL);
    // Any nonzero answer means off, and it wins even though the desktop asks for reduced motion at
    // the same time.
    g_off = 3;
    mw::ui::setReduceMotionOverride(true);
    EXPECT_TRUE(mw_imac_motion_is_off());
    EXPECT_EQ(mw_imac_motion_policy(), MW_MOTION_OFF);
}

// The virtual clock starts at 100 and moves only when told to, so begin times can be checked
// exactly.
class MotionBuilders : public mw::ui::VirtualMediaClockTest {};

TEST_F(MotionBuilders, GroupsAndDelaysBeginLaterFilledBackwards) {
    auto layer = mw::ui::Layer::make();
    IMMotionPlan plan{true, true, 0.3, 0.25, MW_MOTION_SNAPPY};
    int calls = 0;
    mw_imac_motion_add_group(
        *layer, "k", {mw_imac_motion_basic("opacity", 0.0, 1.0, plan)}, [&](bool) { ++calls; },
        plan);
    const mw::ui::Animation *g = layer->animation("k");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->kind, mw::ui::Animation::Kind::group);
    EXPECT_DOUBLE_EQ(g->beginTime, 100.25);
    EXPECT_DOUBLE_EQ(g->duration, 0.3);
    EXPECT_EQ(g->fillMode, mw::ui::FillMode::backwards);
    // The group begins at 100.25; at 100.1 backwards fill already shows the fade's first value, 0.
    EXPECT_DOUBLE_EQ(layer->presentation(100.1).opacity, 0); // held at its start
    layer->removeAnimation("k");
    // The clock has not moved, so the one call can only come from the removal.
    EXPECT_EQ(calls, 1);

    // A delay that is zero, negative or not finite means starting now. There is then no wait to
    // cover, so the fill mode stays at removed.
    for (double delay : {0.0, -1.0, kNaN, kInf}) {
        mw_imac_motion_add_delayed(*layer, mw_imac_motion_basic_curve("opacity", 0.0, 1.0, 0, 1),
                                   "d", delay);
        EXPECT_DOUBLE_EQ(layer->animation("d")->beginTime, 100) << delay;
        EXPECT_EQ(layer->animation("d")->fillMode, mw::ui::FillMode::removed) << delay;
    }
    // This plan is filled in by hand and so skips the clean-up in mw_imac_motion_plan; the builder
    // has to turn the NaN duration into 0 itself.
    IMMotionPlan odd{true, true, kNaN, 0, 0};
    EXPECT_EQ(mw_imac_motion_basic("opacity", 0.0, 1.0, odd).duration, 0);
}

} // namespace
