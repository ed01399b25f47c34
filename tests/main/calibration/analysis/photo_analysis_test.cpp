// The whole analysis on rendered photos whose panel tint is known, with and without a
// correction in force, compared with the tint the renderer put on the panel.
#include "main/calibration/photo_analysis.h"

#include "main/calibration/test_screen.h"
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
using namespace analysistest;

using Issues = std::vector<CalibrationIssue>;

std::string names(const Issues &issues) {
    std::string out;
    for (CalibrationIssue i : issues)
        out += std::string(corvex::rawValue(i)) + " ";
    return out;
}

TEST(PhotoAnalysis, CleanPhotoRecoversThePanelsTint) {
    const PhotoSetup s = cleanSetup();
    const Settings none;
    const Shot shot = shoot(s, none);
    const CalibrationReport &r = shot.report;
    ASSERT_TRUE(r.issues.empty()) << names(r.issues);
    ASSERT_TRUE(r.map);
    EXPECT_EQ(r.located, "markers+bezel");
    EXPECT_GT(r.confidence, 0.5);
    const MapError e = compareWithTruth(*r.map, shot);
    EXPECT_LE(e.interiorP95, 0.005);
    EXPECT_LE(e.interiorMax, 0.01);
    EXPECT_LE(e.borderMax, 0.02);
    ASSERT_TRUE(r.residual);
    EXPECT_GT(r.residual->p95, 0.02); // an uncorrected pink edge is plain to see
    ASSERT_TRUE(r.tintPreview);
    for (const char *key :
         {"centreLevel", "candidates", "markers", "markerRMS", "bezel", "disagreement", "focal",
          "levelG", "clippedCells", "noise", "glareCells", "shadowCells", "structure", "roughness",
          "spread", "sigma"}) {
        EXPECT_EQ(r.diagnostics.count(key), 1u) << key;
    }
}

TEST(PhotoAnalysis, ExposureVignettingAndWhiteBalanceCancelUnderACorrection) {
    PhotoSetup s = cleanSetup();
    s.exposure = 0.7;
    s.vignetting = 0.35;
    s.whiteBalance = {1.2, 1.0, 0.85};
    s.yaw = -14;
    s.pitch = 8;
    s.seed = 77;
    // Photographed with the default edge correction and a map in force: the map must still
    // give the total correction, counted from none.
    Settings inForce;
    inForce.enabled = true;
    corvex::CorrectionMap map = corvex::CorrectionMap::zeroed();
    for (std::size_t i = 0; i < map.red.size(); ++i) {
        map.red[i] = 0.02 + 0.01 * static_cast<double>(i % 48) / 47.0;
        map.blue[i] = 0.01;
    }
    inForce.map = map;
    const Shot shot = shoot(s, inForce);
    const CalibrationReport &r = shot.report;
    ASSERT_TRUE(r.issues.empty()) << names(r.issues);
    ASSERT_TRUE(r.map);
    EXPECT_GT(r.confidence, 0.5);
    const MapError e = compareWithTruth(*r.map, shot);
    EXPECT_LE(e.interiorP95, 0.005);
    EXPECT_LE(e.interiorMax, 0.01);
    EXPECT_LE(e.borderMax, 0.02);
}

TEST(PhotoAnalysis, CheckShotWithTheRecoveredMapMatchesAWrongMapDoesNotUntilASecondPass) {
    const PhotoSetup s = cleanSetup();
    const CalibrationReport first = analyse(s, Settings{});
    ASSERT_TRUE(first.map);

    const CalibrationReport check = analyse(s, applied(*first.map));
    ASSERT_TRUE(check.issues.empty()) << names(check.issues);
    ASSERT_TRUE(check.residual);
    EXPECT_LE(check.residual->p95, matchedResidual);

    // Half the measured correction leaves the edges pink.
    corvex::CorrectionMap half = *first.map;
    for (double &v : half.red)
        v *= 0.5;
    for (double &v : half.blue)
        v *= 0.5;
    const CalibrationReport wrong = analyse(s, applied(half));
    ASSERT_TRUE(wrong.residual);
    ASSERT_TRUE(wrong.map);
    EXPECT_GT(wrong.residual->p95, matchedResidual);

    // Measured under the wrong map, the new map is the whole correction again.
    const CalibrationReport second = analyse(s, applied(*wrong.map));
    ASSERT_TRUE(second.residual);
    EXPECT_LE(second.residual->p95, matchedResidual);
}

} // namespace
