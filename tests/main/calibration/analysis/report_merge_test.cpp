/*
 * Exercises mergeCalibrationReports, which turns two reports on the same panel into one. The first
 * tests build complete reports by hand, then damage weights, arrays, issues or maps to see which
 * cells and which reports still count. In these cases reports that are merely clipped or rippled
 * are merged cell by cell, while one with another issue or with arrays of the wrong length is left
 * out. The last two tests render a white and a grey photo, merge their reports and compare the map
 * with the known panel.
 */
#include "main/calibration/report_merge.h"

#include "main/calibration/cell_sets.h"
#include "main/calibration/test_screen.h"
#include "tests/main/calibration/analysis/panel_truth.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using corvex::CalibrationIssue;
using corvex::CalibrationReport;
using corvex::mergeCalibrationReports;
using namespace analysistest;

using Issues = std::vector<CalibrationIssue>;
// 48 columns by 27 rows, stored row by row: index 600 is row 12, column 24.
constexpr std::size_t n = 1296;

// A complete report whose gains and tints follow a gentle ramp, every cell measured.
CalibrationReport measured(double confidence, double offset = 0) {
    CalibrationReport r;
    for (std::size_t i = 0; i < n; ++i) {
        // Runs from 0 in the first column to -0.047 in the last, the same in each row. The offset
        // moves the red values by its full amount and the blue ones by half.
        const double g = -0.001 * static_cast<double>(i % 48) + offset;
        r.logGainRed.push_back(g);
        r.logGainBlue.push_back(0.5 * g);
        r.tintRed.push_back(-g);
        r.tintBlue.push_back(-0.5 * g);
    }
    r.weightRed.assign(n, 0.9);
    r.weightBlue.assign(n, 0.8);
    r.confidence = confidence;
    // Needs the finished gain arrays. It is not recomputed when a test edits the report later, so
    // tests that want a report without a map reset it themselves.
    r.map = corvex::Calibration::correctionMapFromGains(r.logGainRed, r.logGainBlue);
    r.located = "markers+bezel";
    r.corners = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    r.viewAngle = 7;
    r.cellPixels = 25;
    r.blurPixels = 1.2;
    r.diagnostics["noise"] = 0.001;
    return r;
}

// Zeroing the blue weight alone is enough to make a cell unmeasured, although its red weight stays
// at 0.9. The index is unchecked, so from + count must not exceed the array's size.
void dropCells(CalibrationReport &r, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
        r.weightBlue[i] = 0;
}

TEST(MergeReports, TwoIdenticalCompleteReportsGiveTheirOwnMap) {
    const CalibrationReport a = measured(0.8);
    const CalibrationReport m = mergeCalibrationReports(a, a);
    EXPECT_TRUE(m.issues.empty());
    ASSERT_TRUE(m.map);
    EXPECT_EQ(*m.map, *a.map);
    EXPECT_EQ(m.logGainRed, a.logGainRed);
    EXPECT_EQ(m.diagnostics.at("disagreement"), 0);
    EXPECT_EQ(m.diagnostics.at("both"), 1296);
    EXPECT_EQ(m.diagnostics.at("missing"), 0);
    // The diagnostics of the single shots are not carried over. This asks with count because at
    // would throw for an absent key.
    EXPECT_EQ(m.diagnostics.count("noise"), 0u);
    EXPECT_DOUBLE_EQ(m.confidence, 0.8);
    // Merged weights count the shots that measured a cell; adding the input weights would give 1.8
    // here.
    EXPECT_EQ(m.weightRed, std::vector<double>(n, 2.0));
    EXPECT_EQ(m.located, "markers+bezel");
    EXPECT_EQ(m.corners, a.corners);
    EXPECT_EQ(m.cellPixels, 25);
    ASSERT_TRUE(m.residual);
    ASSERT_TRUE(m.tintPreview);
}

TEST(MergeReports, ACellMeasuredByOneShotTakesThatShotsValues) {
    CalibrationReport a = measured(0.8);
    const CalibrationReport b = measured(0.6, 0.01);
    // One zero weight rules out the whole cell of this shot, so even its blue tint must come from
    // b.
    a.weightRed[100] = 0;
    const CalibrationReport m = mergeCalibrationReports(a, b);
    EXPECT_DOUBLE_EQ(m.logGainRed[100], b.logGainRed[100]);
    EXPECT_DOUBLE_EQ(m.tintBlue[100], b.tintBlue[100]);
    // The neighbouring cell was measured twice and gets the plain mean: -0.005 and 0.005 give 0.
    EXPECT_DOUBLE_EQ(m.logGainRed[101], 0.5 * (a.logGainRed[101] + b.logGainRed[101]));
    EXPECT_EQ(m.weightRed[100], 1);
    EXPECT_EQ(m.diagnostics.at("both"), 1295);
}

TEST(MergeReports, DisagreementLowersTheConfidence) {
    struct Case {
        double d;
        double factor;
    };
    // The mean confidence of 0.8 and 0.6 is 0.7. A disagreement of 0.01 leaves it alone, 0.035
    // takes it to 0.525, and 0.2 halves it to 0.35.
    for (const Case c : {Case{0.01, 1.0}, Case{0.035, 0.75}, Case{0.2, 0.5}}) {
        const CalibrationReport m = mergeCalibrationReports(measured(0.8), measured(0.6, c.d));
        EXPECT_NEAR(m.diagnostics.at("disagreement"), c.d, 1e-12);
        EXPECT_NEAR(m.confidence, 0.7 * c.factor, 1e-9) << c.d;
    }
}

TEST(MergeReports, MissingCellsAreFilledAndTooManyBlockTheMap) {
    // The limit lies between these two counts: 38 / 1296 is about 0.0293 and 39 / 1296 about
    // 0.0301. Both reports lose the same cells, as a cell that one of them still measured would
    // not be missing.
    for (const std::size_t missing : {38u, 39u}) {
        CalibrationReport a = measured(0.8);
        CalibrationReport b = measured(0.8);
        dropCells(a, 600, missing);
        dropCells(b, 600, missing);
        const CalibrationReport m = mergeCalibrationReports(a, b);
        const double share = static_cast<double>(missing) / 1296.0;
        EXPECT_NEAR(m.diagnostics.at("missing"), share, 1e-12);
        // Each percent of missing cells costs a tenth of the confidence, so 38 cells bring 0.8
        // down to about 0.565.
        EXPECT_NEAR(m.confidence, 0.8 * (1 - 10 * share), 1e-9);
        // The gap is filled along the ramp by the smoother.
        EXPECT_NEAR(m.logGainRed[620], a.logGainRed[620], 1e-6);
        if (missing == 38) {
            EXPECT_TRUE(m.issues.empty());
            EXPECT_TRUE(m.map);
        } else {
            // Too large a gap is reported as clipped and withholds the map, but the filled gains
            // stay in the report.
            EXPECT_EQ(m.issues, Issues{CalibrationIssue::clipped});
            EXPECT_FALSE(m.map);
            EXPECT_FALSE(m.logGainRed.empty());
        }
    }
}

TEST(MergeReports, OnlyIssuesOfTheMergeRemain) {
    CalibrationReport a = measured(0.8);
    CalibrationReport b = measured(0.8);
    // The clipped issue vanishes because the weights still cover each cell, and the map is built
    // anew although a has none. The ripple warning of b survives and does not block the map.
    a.issues = {CalibrationIssue::clipped};
    a.map.reset();
    b.issues = {CalibrationIssue::moire};
    const CalibrationReport m = mergeCalibrationReports(a, b);
    EXPECT_EQ(m.issues, Issues{CalibrationIssue::moire});
    EXPECT_TRUE(m.map);
}

TEST(MergeReports, ReportsThatCannotBeMerged) {
    CalibrationReport glare = measured(0.5);
    glare.issues = {CalibrationIssue::glare};
    glare.map.reset();
    const CalibrationReport good = measured(0.7);
    // The glare report has full arrays and is still left out; averaging it in would give 0.6.
    EXPECT_EQ(mergeCalibrationReports(glare, good).confidence, 0.7);
    EXPECT_EQ(mergeCalibrationReports(glare, good).issues, Issues{});

    CalibrationReport cut;
    cut.issues = {CalibrationIssue::screenCutOff};
    CalibrationReport rippleNoArrays;
    // Moire alone does not block a report, so here it is the empty arrays that keep it out.
    rippleNoArrays.issues = {CalibrationIssue::moire};
    for (const CalibrationReport &bad : {cut, rippleNoArrays}) {
        const CalibrationReport m = mergeCalibrationReports(bad, good);
        EXPECT_EQ(m.logGainRed, good.logGainRed);
        EXPECT_EQ(m.issues, good.issues);
    }

    CalibrationReport dark1, dark2;
    dark1.issues = dark2.issues = {CalibrationIssue::tooDark};
    dark2.level = 0.72;
    const CalibrationReport empty = mergeCalibrationReports(dark1, dark2);
    // With both shots blocked the shared issue is listed once. The level is the 1.0 of the first
    // report, not the 0.72 of the second.
    EXPECT_EQ(empty.issues, Issues{CalibrationIssue::tooDark});
    EXPECT_EQ(empty.level, 1.0);
    EXPECT_EQ(empty.located, "none");
    EXPECT_FALSE(empty.map);
    EXPECT_TRUE(empty.diagnostics.empty());

    // A mergeable grey shot without a map (clipped) and a blocked white one: nothing, at the
    // grey shot's level.
    CalibrationReport greyClipped = measured(0.6);
    greyClipped.issues = {CalibrationIssue::clipped};
    greyClipped.map.reset();
    greyClipped.level = 0.72;
    const CalibrationReport none = mergeCalibrationReports(glare, greyClipped);
    // Clipped comes first although the glare report is the first argument, so the issues do not
    // follow the order of the arguments.
    EXPECT_EQ(none.issues, (Issues{CalibrationIssue::clipped, CalibrationIssue::glare}));
    EXPECT_EQ(none.level, 0.72);
    EXPECT_TRUE(none.tintRed.empty());
}

TEST(MergeReports, ShortArraysAreNeverMerged) {
    CalibrationReport shortOne = measured(0.9);
    // A single array of the wrong length disqualifies the report. The result then has the 0.7 of
    // the good one, not the mean of 0.8.
    shortOne.weightBlue.resize(10);
    const CalibrationReport good = measured(0.7);
    EXPECT_EQ(mergeCalibrationReports(shortOne, good).confidence, 0.7);
}

// Rendered shots of the same panel.

TEST(MergeReports, WhiteAndGreyShotsAgree) {
    mwtest::PhotoSetup white = cleanSetup();
    mwtest::PhotoSetup grey = cleanSetup();
    grey.level = corvex::CalibrationTarget::greyLevel;
    grey.seed = 9;
    const Shot w = shoot(white, {});
    const Shot g = shoot(grey, {});
    ASSERT_TRUE(w.report.issues.empty());
    ASSERT_TRUE(g.report.issues.empty());
    EXPECT_EQ(g.report.level, corvex::CalibrationTarget::greyLevel);
    const CalibrationReport m = mergeCalibrationReports(w.report, g.report);
    EXPECT_LE(m.diagnostics.at("disagreement"), 0.02);
    EXPECT_EQ(m.diagnostics.at("missing"), 0);
    ASSERT_TRUE(m.map);
    EXPECT_GT(m.confidence, 0.5);
    const MapError e = compareWithTruth(*m.map, w);
    EXPECT_LE(e.interiorP95, 0.005);
    EXPECT_LE(e.interiorMax, 0.01);
    EXPECT_LE(e.borderMax, 0.02);
}

TEST(MergeReports, AClippedWhiteShotStillGivesAMap) {
    // Strong vignetting: the white shot clips in the middle only.
    mwtest::PhotoSetup white = cleanSetup();
    white.exposure = 1.0;
    white.vignetting = 0.5;
    // Copied after the exposure and vignetting are set, so both shots share them and differ only
    // in level and seed.
    mwtest::PhotoSetup grey = white;
    grey.level = corvex::CalibrationTarget::greyLevel;
    grey.seed = 11;
    const Shot w = shoot(white, {});
    const Shot g = shoot(grey, {});
    // These preconditions make sure the scene really clips the white shot and leaves the grey one
    // whole; otherwise the merge below would prove nothing.
    ASSERT_EQ(w.report.issues, Issues{CalibrationIssue::clipped});
    ASSERT_FALSE(w.report.map);
    // Measured where it is not clipped, so the two shots are merged cell by cell.
    ASSERT_FALSE(w.report.tintRed.empty());
    ASSERT_TRUE(g.report.issues.empty());
    const CalibrationReport m = mergeCalibrationReports(w.report, g.report);
    EXPECT_TRUE(m.issues.empty());
    EXPECT_GT(m.diagnostics.at("both"), 0);
    ASSERT_TRUE(m.map);
    const MapError e = compareWithTruth(*m.map, g);
    EXPECT_LE(e.interiorP95, 0.005);
    EXPECT_LE(e.borderMax, 0.02);
}

} // namespace
