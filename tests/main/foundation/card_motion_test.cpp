/*
 * Checks the card's motion as plain functions of mode and time, with no clock or animator
 * involved. Each sequence turns a time into a pose, which one table compares at chosen moments,
 * while another compares the lengths in the full, reduced and still modes. Single card moves are
 * then adjusted to a mode or continued from part-way, and the last test derives a preview from
 * settings by scaling the correction map.
 */
#include "main/foundation/card_motion.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

using Kind = CorVexSequence::Kind;
using Mode = CorVexMotionMode;

// Rows are filled by position, so the order of these fields must match the table. A negative t
// asks for the pose before the step begins.
struct PoseCase {
    CorVexSequence step;
    Mode mode;
    double t;
    double alpha, x, y;
    int stepIndex;
    double colour, pink;
};

TEST(CardScript, PosesAtChosenTimes) {
    // In the panelSwitch row, 0.35 s is half of the 0.7 s switch, so pink is midway between 0.07
    // and 1: 0.535. Reduced mode keeps that fade at full length.
    const PoseCase cases[] = {
        {CorVexSequence::of(Kind::startToPhotoOne), Mode::full, 0.1, 0.867190, 0, -0.796859, 0, 1,
         1},
        {CorVexSequence::of(Kind::startToPhotoOne), Mode::full, 0.2, 0, 0, -6, 1, 1, 1},
        {CorVexSequence::of(Kind::startToPhotoOne), Mode::still, 0, 1, 0, 0, 1, 1, 1},
        {CorVexSequence::of(Kind::startToPhotoOne), Mode::still, -0.1, 1, 0, 0, 0, 1, 1},
        {CorVexSequence::of(Kind::cardReturns), Mode::full, 0.21, 0.946079, -2.156822, 0, 1,
         0.307622, 1},
        {CorVexSequence::of(Kind::correctionApplied), Mode::full, 2.4, 0.5, 0, 0, 1, 1, 0.22},
        {CorVexSequence::of(Kind::correctionApplied), Mode::full, 2.78, 1, 0, 0, 2, 1, 0.22},
        {CorVexSequence::of(Kind::doneAfterPhotoThree), Mode::full, 0.8, 1, 0, 0, 1, 1, 0.145},
        {CorVexSequence::panelSwitch(0.07, 1.0), Mode::reduced, 0.35, 1, 0, 0, 0, 1, 0.535},
        {CorVexSequence::fineTune(0.3), Mode::full, 5, 1, 0, 0, 0, 1, 0.3},
        {CorVexSequence::fineTune(0.3), Mode::still, -1, 1, 0, 0, 0, 1, 0.3},
        // Before a step begins, moves show where they start from.
        {CorVexSequence::of(Kind::cardReturns), Mode::full, -0.1, 0, -40, 0, 1, 0, 1},
        {CorVexSequence::of(Kind::done), Mode::full, -0.1, 1, 0, 0, 0, 1, 1},
        {CorVexSequence::of(Kind::chooseAPhoto), Mode::reduced, 0.24, 0, 0, 0, 0, 1, 1},
    };
    for (const PoseCase &c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.step.kind) << " mode "
                                        << static_cast<int>(c.mode) << " t " << c.t);
        CorVexPose p = c.step.pose(c.mode, c.t);
        // Expected values carry six decimals, so 5e-7 is half of the last place; offsets get ten
        // times that.
        EXPECT_NEAR(p.cardAlpha, c.alpha, 5e-7);
        EXPECT_NEAR(p.cardOffset.x, c.x, 5e-6);
        EXPECT_NEAR(p.cardOffset.y, c.y, 5e-6);
        EXPECT_EQ(p.step, c.stepIndex);
        EXPECT_NEAR(p.colour, c.colour, 5e-7);
        EXPECT_NEAR(p.pink, c.pink, 5e-7);
    }
    EXPECT_NEAR(CorVexSequence::of(Kind::correctionApplied).pose(Mode::full, 1.0).pink, 0.720115,
                5e-7);
    // The still mode's pink is 1 − 0.78 in floating point, exactly.
    EXPECT_EQ(CorVexSequence::of(Kind::correctionApplied).pose(Mode::still, 0).pink, 1 - 0.78);
}

TEST(CardScript, Durations) {
    struct Row {
        CorVexSequence step;
        double full, reduced, still;
    };
    // correctionApplied is the one row that takes time in the still mode, and fineTune takes none
    // in any mode.
    const Row rows[] = {
        {CorVexSequence::panelSwitch(0, 1), 0.7, 0.7, 0},
        {CorVexSequence::fineTune(1), 0, 0, 0},
        {CorVexSequence::of(Kind::startToPhotoOne), 0.48, 0.44, 0},
        {CorVexSequence::of(Kind::chooseAPhoto), 0.36, 0.24, 0},
        {CorVexSequence::of(Kind::cardReturns), 0.7, 0.24, 0},
        {CorVexSequence::of(Kind::correctionApplied), 2.78, 2.74, 2.3},
        {CorVexSequence::of(Kind::doneAfterPhotoThree), 1.3, 1.3, 0},
        {CorVexSequence::of(Kind::done), 0.24, 0.24, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(static_cast<int>(r.step.kind));
        EXPECT_NEAR(r.step.duration(Mode::full), r.full, 1e-12);
        EXPECT_NEAR(r.step.duration(Mode::reduced), r.reduced, 1e-12);
        EXPECT_NEAR(r.step.duration(Mode::still), r.still, 1e-12);
    }
    // Every step comes to rest at its end.
    for (const CorVexSequence &s : CorVexSequence::all())
        for (Mode m : {Mode::full, Mode::reduced, Mode::still}) {
            // Just past the end, so rounding cannot leave the time short. Steps of zero length are
            // included, and their progress must not become NaN.
            CorVexPose end = s.pose(m, s.duration(m) + 1e-9);
            EXPECT_FALSE(std::isnan(end.cardAlpha));
            EXPECT_FALSE(std::isnan(end.pink));
        }
}

TEST(CardMoves, AdjustingAndContinuing) {
    CorVexCardMove back = CorVexMotion::cardBack();
    EXPECT_EQ(back.adjusted(Mode::full), back);
    CorVexCardMove r = back.adjusted(Mode::reduced);
    EXPECT_EQ(r.timing, (CorVexTiming{0.24, 0, CorVexCurve::standard()}));
    EXPECT_EQ(r.offsetFrom, (mw::ui::Point{0, 0}));
    EXPECT_EQ(r.alphaFrom, 0);
    CorVexCardMove s = back.adjusted(Mode::still);
    EXPECT_EQ(s.timing, CorVexTiming::instant());
    EXPECT_EQ(s.alphaTo, 1);
    // Takes over a card caught part-way: the start values change, the timing stays.
    CorVexCardMove cont = back.starting(0.4, {-10, 0});
    EXPECT_EQ(cont.alphaFrom, 0.4);
    EXPECT_EQ(cont.offsetFrom, (mw::ui::Point{-10, 0}));
    EXPECT_EQ(cont.timing, back.timing);
    // NaN progress counts as the end, as does progress beyond 1.
    EXPECT_EQ(back.alpha(NAN), 1);
    EXPECT_EQ(back.alpha(2), 1);
    // Half of the way from −40 to 0.
    EXPECT_EQ(back.offset(0.5), (mw::ui::Point{-20, 0}));
    CorVexCardMove delayed = back;
    delayed.timing.delay = 0.5;
    // At 0.2 s of a 0.5 s delay the pose is still the starting one; the step number passes
    // straight through.
    EXPECT_EQ(delayed.pose(3, 0.2).cardAlpha, 0);
    EXPECT_EQ(delayed.pose(3, 0.2).step, 3);
}

TEST(CardScript, AllStepsAndEquality) {
    const auto &all = CorVexSequence::all();
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all[5], CorVexSequence::panelSwitch(0.07, 1.0));
    EXPECT_EQ(all[6], CorVexSequence::panelSwitch(1.0, 0.07));
    // Both come from the same function, so equality has to compare the arguments too.
    EXPECT_FALSE(all[5] == all[6]);
    EXPECT_EQ(all[8], CorVexSequence::fineTune(0.07));
    EXPECT_EQ(all[7], CorVexSequence::of(Kind::done));
}

TEST(SettlingPreview, ScalesTheMapOnlyWhenOnWithAMap) {
    Settings s;
    s.enabled = true;
    EXPECT_FALSE(settlingPreview(s));
    CorrectionMap map;
    map.red.assign(CorrectionMap::cells, 0.31);
    map.blue.assign(CorrectionMap::cells, 0.62);
    s.map = map;
    s.lessRed = 0.4;
    auto p = settlingPreview(s);
    ASSERT_TRUE(p);
    // Both channels shrink by the same factor: 0.26 / 0.31 and 0.52 / 0.62 are both 26/31.
    EXPECT_NEAR(p->map->red[0], 0.26, 1e-15);
    EXPECT_NEAR(p->map->blue.back(), 0.52, 1e-15);
    EXPECT_EQ(p->map->red.size(), map.red.size());
    EXPECT_EQ(p->lessRed, 0.4); // everything else carried over
    // The map is still set here; being off is enough for no preview.
    s.enabled = false;
    EXPECT_FALSE(settlingPreview(s));
}

} // namespace
} // namespace corvex
