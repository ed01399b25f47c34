/*
 * Pins the numbers that the motion code hands to animations: curve values, spring figures,
 * timings, frame times and the playback rate. Expected values stand in tables or literals, and
 * each test calls the value types directly, without a window or a clock. Rounded figures are
 * compared within half of their last printed digit, exact ones with plain equality. Nearly every
 * group also feeds NaN, zero or out-of-range input, because a NaN that gets through would spread
 * into every later frame. The replaceable rate source is state shared by the process, so the test
 * that swaps it puts it back.
 */
#include "main/foundation/motion_values.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvex {
namespace {

TEST(MotionCurves, GoldenTable) {
    struct Row {
        double x, arrive, standard, reveal, leave, linear, easeOut;
    };
    const Row rows[] = {
        {0.1, 0.396694, 0.019722, 0.020153, 0.004071, 0.1, 0.271},
        {0.25, 0.767284, 0.129162, 0.187652, 0.027811, 0.25, 0.578125},
        {0.5, 0.946079, 0.5, 0.762251, 0.13281, 0.5, 0.875},
        {0.75, 0.991108, 0.870838, 0.958638, 0.379178, 0.75, 0.984375},
        {0.9, 0.99883, 0.980278, 0.994321, 0.668532, 0.9, 0.999},
    };
    // The table has six decimals, so 5e-7 allows for its rounding and nothing more. The easeOut
    // column can be checked by hand as 1 - (1 - x)^3: for x = 0.1 that is 1 - 0.729 = 0.271.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.x);
        EXPECT_NEAR(CorVexCurve::arrive().solve(r.x), r.arrive, 5e-7);
        EXPECT_NEAR(CorVexCurve::standard().solve(r.x), r.standard, 5e-7);
        EXPECT_NEAR(CorVexCurve::reveal().solve(r.x), r.reveal, 5e-7);
        EXPECT_NEAR(CorVexCurve::leave().solve(r.x), r.leave, 5e-7);
        EXPECT_NEAR(CorVexCurve::linear().solve(r.x), r.linear, 5e-7);
        EXPECT_NEAR(CorVexMotion::easeOut(r.x), r.easeOut, 5e-7);
    }
    // Ends are compared exactly: an animation must start at 0 and land on 1 without a remainder.
    // Input outside 0 to 1 is held at the nearer end, and NaN counts as the start.
    for (const CorVexCurve &c : {CorVexCurve::arrive(), CorVexCurve::leave()}) {
        EXPECT_EQ(c.solve(0), 0);
        EXPECT_EQ(c.solve(-1), 0);
        EXPECT_EQ(c.solve(NAN), 0);
        EXPECT_EQ(c.solve(1), 1);
        EXPECT_EQ(c.solve(7), 1);
    }
    EXPECT_EQ(CorVexMotion::easeOut(NAN), 0);
    EXPECT_EQ(CorVexMotion::easeOut(3), 1);
    // A curve with control points that are not numbers never gives NaN.
    EXPECT_FALSE(std::isnan(CorVexCurve{NAN, NAN, NAN, NAN}.solve(0.5)));
}

TEST(MotionSprings, PresetsAndDerivedValues) {
    struct Row {
        const char *name;
        double duration, bounce;
        int settles;
        double stiffness, damping, overshoot;
    };
    const Row rows[] = {
        {"snappy", 0.3, 0.2, 370, 438.649, 33.510, 0.01516},
        {"bouncy", 0.45, 0.4, 740, 194.955, 16.755, 0.09478},
        {"settle", 0.65, 0.25, 860, 93.440, 14.500, 0.02838},
        {"pop", 0.4, 0.55, 880, 246.740, 14.137, 0.20535},
        {"smooth", 0.4, 0, 535, 246.740, 31.416, 0},
    };
    // The derived columns follow from duration and bounce with mass 1. For snappy, stiffness is
    // (2π / 0.3)² = 438.649 and damping is 4π · (1 - 0.2) / 0.3 = 33.510. Its damping ratio of 0.8
    // gives an overshoot of exp(-π · 0.8 / 0.6) = 0.01516, while smooth with bounce 0 has none.
    const auto &all = CorVexSpring::all();
    ASSERT_EQ(all.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(all[i].name, rows[i].name);
        EXPECT_EQ(all[i].duration, rows[i].duration);
        EXPECT_EQ(all[i].bounce, rows[i].bounce);
        EXPECT_EQ(all[i].settlesInMilliseconds, rows[i].settles);
        EXPECT_EQ(all[i].mass, 1.0);
        EXPECT_NEAR(all[i].stiffness(), rows[i].stiffness, 5e-4);
        EXPECT_NEAR(all[i].damping(), rows[i].damping, 5e-4);
        EXPECT_NEAR(all[i].overshoot(), rows[i].overshoot, 5e-6);
    }
    // A duration of 0 would divide by zero in both formulas, so 0 is expected instead. The bounce
    // of 2.5 lies past the range and gives the overshoot of an undamped spring, exp(0) = 1.
    CorVexSpring odd{"odd", 0, 2.5, 0};
    EXPECT_EQ(odd.stiffness(), 0);
    EXPECT_EQ(odd.damping(), 0);
    EXPECT_EQ(odd.overshoot(), 1);
    EXPECT_EQ((CorVexSpring{"nan", NAN, NAN, 0}).overshoot(), 0);
    EXPECT_EQ(tierSprings(CorVexTier::often),
              (std::vector<CorVexSpring>{CorVexSpring::snappy(), CorVexSpring::smooth()}));
    EXPECT_EQ(tierSprings(CorVexTier::sometimes).size(), 4u);
    EXPECT_EQ(tierSprings(CorVexTier::sometimes)[2], CorVexSpring::bouncy());
    EXPECT_EQ(tierSprings(CorVexTier::once), CorVexSpring::all());
    EXPECT_EQ(tierMilliseconds(CorVexTier::sometimes), 900);
    EXPECT_EQ(lengthMilliseconds(CorVexLength::page), (std::pair<int, int>{420, 560}));
    EXPECT_EQ(lengthMilliseconds(CorVexLength::state), (std::pair<int, int>{240, 240}));
    EXPECT_EQ(allLengths().size(), 4u);
    EXPECT_EQ(allTiers().back(), CorVexTier::once);
}

TEST(MotionTimings, ModesAndAdjustments) {
    EXPECT_EQ(motionModeFor(false, false), CorVexMotionMode::full);
    EXPECT_EQ(motionModeFor(true, false), CorVexMotionMode::reduced);
    EXPECT_EQ(motionModeFor(false, true), CorVexMotionMode::still);
    EXPECT_EQ(motionModeFor(true, true), CorVexMotionMode::still);

    // Duration 0.7 after a delay of 0.5. Reduced mode cuts these to 0.24 and 0.2 and swaps the
    // curve, but leaves a shorter duration such as 0.2 alone. The flag exempts a timing from
    // reduced mode, not from still mode.
    CorVexTiming slow{0.7, 0.5, CorVexCurve::arrive()};
    EXPECT_EQ(slow.adjusted(CorVexMotionMode::full, false), slow);
    EXPECT_EQ(slow.adjusted(CorVexMotionMode::reduced, false),
              (CorVexTiming{0.24, 0.2, CorVexCurve::standard()}));
    EXPECT_EQ(slow.adjusted(CorVexMotionMode::reduced, true), slow);
    EXPECT_EQ(
        (CorVexTiming{0.2, 0, CorVexCurve::leave()}).adjusted(CorVexMotionMode::reduced, false),
        (CorVexTiming{0.2, 0, CorVexCurve::standard()}));
    EXPECT_EQ(slow.adjusted(CorVexMotionMode::still, true), CorVexTiming::instant());
    EXPECT_EQ(slow.total(), 1.2);

    // An instant timing is a step: 0 before its start and already 1 at time 0, with no division by
    // its zero duration.
    CorVexTiming still = CorVexTiming::instant();
    EXPECT_EQ(still.progress(-0.01), 0);
    EXPECT_EQ(still.progress(0), 1);
    // 0.4 seconds still falls within the delay of 0.5.
    EXPECT_EQ(slow.progress(0.4), 0);
    EXPECT_NEAR(CorVexMotion::panelSwitchFade().progress(0.35), 0.5, 1e-9);
    EXPECT_EQ(slow.progress(NAN), 0);
    CorVexTiming odd{NAN, 0, CorVexCurve::standard()};
    EXPECT_FALSE(std::isnan(odd.progress(0.5)));
    EXPECT_FALSE(std::isnan(odd.reduced().duration));

    EXPECT_EQ(CorVexMotion::correctionFade(CorVexMotion::HandChange::panelSwitch),
              (CorVexTiming{0.7, 0, CorVexCurve::standard()}));
    EXPECT_FALSE(CorVexMotion::correctionFade(CorVexMotion::HandChange::fineTune));
}

TEST(MotionTimings, RateOnlySlowsDown) {
    struct Case {
        double stored, rate;
    };
    // A usable rate lies above 0 and up to 1. Everything else, infinity and NaN included, falls
    // back to 1, so a bad stored value can't stop or reverse an animation.
    for (Case c : {Case{2.0, 1}, Case{0.25, 0.25}, Case{1, 1}, Case{0, 1}, Case{-3, 1},
                   Case{NAN, 1}, Case{INFINITY, 1}}) {
        EXPECT_EQ(CorVexMotion::clampRate(c.stored), c.rate) << c.stored;
    }
    // The source is returned by reference, and the assignment changes it for the whole process. It
    // is restored so that tests running later don't see a rate of 0.5.
    auto saved = CorVexMotion::rateSource();
    CorVexMotion::rateSource() = [] { return 0.5; };
    EXPECT_EQ(CorVexMotion::rate(), 0.5);
    CorVexMotion::rateSource() = saved;
}

TEST(MotionTimings, FrameWindow) {
    EXPECT_DOUBLE_EQ(CorVexLimits::frameWindowLength(), 0.25);
    // Fifteen frames at 60 a second make the 0.25 seconds. The first time is 1/60, not 0, and the
    // last is the end of the window itself; three of fifteen frames are the share of 0.2.
    auto times = CorVexLimits::frameWindowTimes();
    ASSERT_EQ(times.size(), 15u);
    EXPECT_DOUBLE_EQ(times.front(), 1.0 / 60);
    EXPECT_DOUBLE_EQ(times.back(), 15.0 / 60);
    EXPECT_NEAR(CorVexLimits::threeFrameShare(), 0.2, 1e-15);
}

} // namespace
} // namespace corvex
