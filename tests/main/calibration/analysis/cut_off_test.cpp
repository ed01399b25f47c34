// Photos whose right edge hides the right column of marker dots. Five dots stay in view, and a
// half-turned layout places five markers on them almost exactly, most easily when the camera
// stands above the screen's centre: the analysis must say the screen is cut off instead of
// measuring a screen that is not there.
#include "main/calibration/photo_analysis.h"

#include "tests/main/calibration/analysis/panel_truth.h"
#include "tests/support/photo/synthetic_photo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using corvex::CalibrationIssue;
using corvex::CalibrationReport;
using corvex::Settings;
using mwtest::PhotoSetup;
using mwtest::SyntheticPhoto;
using namespace analysistest;

std::string names(const std::vector<CalibrationIssue> &issues) {
    std::string out;
    for (CalibrationIssue i : issues)
        out += std::string(corvex::rawValue(i)) + " ";
    return out;
}

// The photo's columns 0 … width − 1 only, as a camera turned a little to the left takes it.
SyntheticPhoto keepLeft(const SyntheticPhoto &photo, std::int64_t width) {
    SyntheticPhoto out = photo;
    out.width = width;
    out.rgba.assign(static_cast<std::size_t>(width * photo.height * 4), 0);
    for (std::int64_t y = 0; y < photo.height; ++y) {
        const auto from = photo.rgba.begin() + y * photo.width * 4;
        std::copy(from, from + width * 4, out.rgba.begin() + y * width * 4);
    }
    return out;
}

// A wide photo with room for the whole screen at every pitch, the screen large enough that
// the five dots left in view span the cells a map needs.
PhotoSetup wideSetup(double pitch) {
    PhotoSetup s = cleanSetup();
    s.width = 2000;
    s.height = 1200;
    s.screenShare = 0.75;
    s.yaw = 0;
    s.pitch = pitch;
    s.seed = static_cast<std::uint64_t>(300 + pitch);
    return s;
}

class CutOffOnTheRight : public ::testing::TestWithParam<double> {};

TEST_P(CutOffOnTheRight, GivesScreenCutOffAndNoMapWhileTheWholeScreenGivesItsMap) {
    const PhotoSetup s = wideSetup(GetParam());
    const Settings none;
    const SyntheticPhoto full = renderPanel(s, none);

    const Shot whole = analysePhoto(full, s, none);
    ASSERT_TRUE(whole.report.issues.empty()) << names(whole.report.issues);
    ASSERT_TRUE(whole.report.map);
    EXPECT_EQ(whole.report.located, "markers+bezel");
    const MapError e = compareWithTruth(*whole.report.map, whole);
    EXPECT_LE(e.interiorP95, 0.005);
    EXPECT_LE(e.interiorMax, 0.01);
    EXPECT_LE(e.borderMax, 0.02);

    // The right marker column sits at 43/48 ≈ 0.896 of the width, its dots 0.009 wide: cut
    // well before it, just before it and through it.
    for (double u : {0.80, 0.84, 0.88, 0.90}) {
        const auto width = static_cast<std::int64_t>(std::floor(full.project(u, 0.5).x));
        const CalibrationReport r = analysePhoto(keepLeft(full, width), s, none).report;
        EXPECT_EQ(r.issues, std::vector<CalibrationIssue>{CalibrationIssue::screenCutOff})
            << "cut at " << u << ": " << names(r.issues);
        EXPECT_FALSE(r.map) << "cut at " << u;
        EXPECT_EQ(r.confidence, 0) << "cut at " << u;
    }
}

INSTANTIATE_TEST_SUITE_P(Pitches, CutOffOnTheRight, ::testing::Values(0.0, 10.0, 20.0, 30.0),
                         [](const ::testing::TestParamInfo<double> &info) {
                             return "Pitch" + std::to_string(static_cast<int>(info.param));
                         });

} // namespace
