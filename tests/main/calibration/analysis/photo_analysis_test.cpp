// The whole analysis on rendered photos whose panel tint is known, with and without a
// correction in force, compared with the tint the renderer put on the panel.
#include "main/calibration/photo_analysis.h"

#include "main/calibration/test_screen.h"
#include "tests/main/calibration/analysis/panel_truth.h"
#include "tests/support/photo/synthetic_photo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using corvex::CalibrationIssue;
using corvex::CalibrationReport;
using corvex::Settings;
using mwtest::PhotoSetup;
using namespace analysistest;

using Issues = std::vector<CalibrationIssue>;

// Text for failure messages, each name followed by a space; an empty list gives an empty string.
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
    // These two stop the test on failure, since the lines below read the map and a list of issues
    // explains a missing one.
    ASSERT_TRUE(r.issues.empty()) << names(r.issues);
    ASSERT_TRUE(r.map);
    EXPECT_EQ(r.located, "markers+bezel");
    EXPECT_GT(r.confidence, 0.5);
    const MapError e = compareWithTruth(*r.map, shot);
    EXPECT_LE(e.interiorP95, 0.005);
    EXPECT_LE(e.interiorMax, 0.01);
    // The border has the widest limit: the tint is steepest there, and the truth is averaged over
    // a window narrowed by the guard.
    EXPECT_LE(e.borderMax, 0.02);
    ASSERT_TRUE(r.residual);
    EXPECT_GT(r.residual->p95, 0.02); // an uncorrected pink edge is plain to see
    ASSERT_TRUE(r.tintPreview);
    for (const char *key :
         {"centreLevel", "candidates", "markers", "markerRMS", "bezel", "disagreement", "focal",
          "levelG", "clippedCells", "noise", "glareCells", "shadowCells", "structure", "roughness",
          "spread", "sigma"}) {
        // Asks only that each key is present once, not what its value is, so renaming or dropping
        // a diagnostic fails here.
        EXPECT_EQ(r.diagnostics.count(key), 1u) << key;
    }
}

TEST(PhotoAnalysis, ExposureVignettingAndWhiteBalanceCancelUnderACorrection) {
    PhotoSetup s = cleanSetup();
    s.exposure = 0.7;
    s.vignetting = 0.35;
    // A constant gain on one channel adds the same amount to its log in every cell, about 0.18 for
    // 1.2, and this goes when the centre's median is subtracted. Exposure scales all channels
    // alike and leaves their ratios as they were.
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
        // Red rises from 0.02 in the first column to 0.03 in the last, so the map in force has a
        // slope of its own that the analysis must account for; a flat map would vanish against the
        // centre.
        map.red[i] = 0.02 + 0.01 * static_cast<double>(i % 48) / 47.0;
        map.blue[i] = 0.01;
    }
    inForce.map = map;
    const Shot shot = shoot(s, inForce);
    const CalibrationReport &r = shot.report;
    ASSERT_TRUE(r.issues.empty()) << names(r.issues);
    ASSERT_TRUE(r.map);
    EXPECT_GT(r.confidence, 0.5);
    // The truth is worked out from the panel's tint without any correction, so a map holding only
    // what was still left to correct would fail these limits.
    const MapError e = compareWithTruth(*r.map, shot);
    EXPECT_LE(e.interiorP95, 0.005);
    EXPECT_LE(e.interiorMax, 0.01);
    EXPECT_LE(e.borderMax, 0.02);
}

TEST(PhotoAnalysis, PhotosRefusedBeforeAnyMeasurement) {
    // Too narrow, and short of bytes: nothing measured, no diagnostics.
    const std::vector<std::uint8_t> narrow(199 * 4000 * 4, 200);
    // The buffer holds every byte a photo of 199 × 4000 needs, so the width is the only ground for
    // refusal.
    const CalibrationReport a = corvex::analyzeCalibrationPhoto(199, 4000, narrow, {}, 0.72, 1.5);
    EXPECT_EQ(a.issues, Issues{CalibrationIssue::screenNotFound});
    EXPECT_TRUE(a.diagnostics.empty());
    // The level passed in is reported back even when the photo is refused.
    EXPECT_EQ(a.level, 0.72);
    EXPECT_EQ(a.confidence, 0);
    // A photo of 400 × 400 needs 640,000 bytes and the span offers 1000, so the refusal has to
    // come before pixels are read by their position.
    const CalibrationReport b =
        corvex::analyzeCalibrationPhoto(400, 400, std::span(narrow).first(1000), {}, 1, 1.5);
    EXPECT_EQ(b.issues, Issues{CalibrationIssue::screenNotFound});
    // A black frame is too dark.
    const std::vector<std::uint8_t> black(400 * 300 * 4, 0);
    const CalibrationReport c = corvex::analyzeCalibrationPhoto(400, 300, black, {}, 1, 1.5);
    EXPECT_EQ(c.issues, Issues{CalibrationIssue::tooDark});
    // The black frame gets one step further than the two above: its centre level is measured, but
    // no gains or residual follow.
    EXPECT_EQ(c.diagnostics.count("centreLevel"), 1u);
    EXPECT_TRUE(c.logGainRed.empty());
    EXPECT_FALSE(c.residual);
}

TEST(PhotoAnalysis, StoredSettingsAskingTheImpossibleNeverPutNaNIntoTheMap) {
    // The record claims more than a full cut of red, and a blue cut that is not a number; the
    // photo is of a neutral panel.
    PhotoSetup s = cleanSetup();
    s.width = 1200;
    s.height = 900;
    // Rendered directly and not through renderPanel, so neither the pink edge nor the claimed
    // correction is in the picture. Only the analysis hears of the settings below.
    mwtest::SyntheticPhoto photo = mwtest::renderPhoto(s);
    Settings hostile;
    hostile.enabled = true;
    // A cut of 1.5 at a band's full strength would leave −0.5 of the light, which has no
    // logarithm, and a map share of 1 leaves 0, whose logarithm is minus infinity. Both could
    // reach the gains when the correction is taken out of the measurement.
    hostile.lessRed = 1.5;
    hostile.lessBlue = std::nan("");
    corvex::CorrectionMap all = corvex::CorrectionMap::zeroed();
    std::fill(all.red.begin(), all.red.end(), 1.0); // and a map removing all red everywhere
    hostile.map = all;
    const CalibrationReport r = corvex::analyzeCalibrationPhoto(photo.width, photo.height,
                                                                photo.rgba, hostile, 1, s.aspect);
    // One gain per cell, 48 × 27; the loop indexes by this count, so a wrong size must end the
    // test first.
    ASSERT_EQ(r.logGainRed.size(), 1296u);
    for (std::size_t i = 0; i < 1296; ++i) {
        ASSERT_TRUE(std::isfinite(r.logGainRed[i])) << i;
        ASSERT_TRUE(std::isfinite(r.logGainBlue[i])) << i;
        ASSERT_TRUE(std::isfinite(r.weightRed[i])) << i;
        ASSERT_TRUE(std::isfinite(r.weightBlue[i])) << i;
    }
    // The claimed cut is the same everywhere, so the neutral panel still measures neutral.
    ASSERT_TRUE(r.map);
    EXPECT_TRUE(r.map->allFinite());
    // Cell 600 is column 24 of row 12, in the centre. Its weight must be above 0, or the finite
    // numbers could come from an analysis that had thrown all its data away.
    EXPECT_GT(r.weightRed[600], 0);
    EXPECT_LT(*std::max_element(r.map->red.begin(), r.map->red.end()), 0.01);
    EXPECT_TRUE(std::isfinite(r.confidence));
}

// Follows the sequence of a real calibration: measure without a correction, check with the
// resulting map, then repeat from a wrong map. Each shot is rendered anew from the same setup, so
// only the map in force differs.
TEST(PhotoAnalysis, CheckShotWithTheRecoveredMapMatchesAWrongMapDoesNotUntilASecondPass) {
    const PhotoSetup s = cleanSetup();
    const CalibrationReport first = analyse(s, Settings{});
    ASSERT_TRUE(first.map);

    // The check shot shows the panel with the first map on it, and its residual is what that map
    // failed to remove.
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
    // Both results are used: the residual must show that half a correction is not enough, and the
    // map goes into the second pass. If a cell needs 0.08 and 0.04 is in force, the new map should
    // say about 0.08, not the missing 0.04.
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

namespace {

// The test screen with dark patches over part of the middle, as a window left open over it.
mwtest::GreyPicture testScreenWithPatches() {
    mwtest::GreyPicture pic;
    pic.width = 1920;
    pic.height = 1080;
    pic.grey = corvex::CalibrationTarget::renderTestScreenPixels(pic.width, pic.height, 1.0);
    // At 40 pixels a cell the patches cover columns 14 to 21 and 27.5 to 35 over rows 10.5 to
    // 16.5. They reach into the centre cells from both sides and leave a strip between them
    // untouched.
    for (std::int64_t y = 420; y < 660; ++y) {
        for (std::int64_t x = 560; x < 880; ++x)
            pic.grey[static_cast<std::size_t>(y * pic.width + x)] = 150;
        for (std::int64_t x = 1100; x < 1400; ++x)
            pic.grey[static_cast<std::size_t>(y * pic.width + x)] = 150;
    }
    return pic;
}

// One way to spoil the clean setup and what must come of it. The change is a plain function
// pointer, so its lambdas cannot capture anything. The map flag is separate because an issue does
// not always cost the map.
struct Variant {
    const char *name;
    void (*change)(PhotoSetup &);
    Issues issues;
    bool map;
};

class AnalysisIssues : public ::testing::TestWithParam<Variant> {};

TEST_P(AnalysisIssues, EachVariantGivesExactlyItsIssue) {
    const Variant &v = GetParam();
    PhotoSetup s = cleanSetup();
    // Set before the variant's change, so that a variant can choose its own size, as TooAngled
    // does.
    s.width = 1200;
    s.height = 900;
    v.change(s);
    const CalibrationReport r = analyse(s, Settings{});
    // The whole list is compared, so an additional issue or another order fails as much as a
    // missing one. Each variant therefore has to avoid setting off a second issue.
    EXPECT_EQ(r.issues, v.issues) << names(r.issues);
    EXPECT_EQ(r.map.has_value(), v.map);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, AnalysisIssues,
    ::testing::Values(
        Variant{"ScreenNotFound",
                [](PhotoSetup &s) {
                    // Shifted more than three times as far as ScreenCutOff, 0.45 against 0.13:
                    // here the screen must not be found at all, there it is found and reported as
                    // cut off.
                    s.shiftX = 0.45;
                    s.screenShare = 0.4;
                },
                {CalibrationIssue::screenNotFound},
                false},
        Variant{"ScreenCutOff",
                [](PhotoSetup &s) { s.shiftX = 0.13; },
                {CalibrationIssue::screenCutOff},
                false},
        Variant{"TooAngled",
                [](PhotoSetup &s) {
                    // Large enough that the far side's cells stay measurable.
                    s.width = 1600;
                    s.height = 1200;
                    // A yaw of −14 with a pitch of 8 still gives a map in the test above; 36 with
                    // 10 must be refused.
                    s.yaw = 36;
                    s.pitch = 10;
                    s.focalShare = 0.8;
                },
                {CalibrationIssue::tooAngled},
                false},
        Variant{"TooSmall",
                [](PhotoSetup &s) {
                    // The blur is set along with the size, as the expected list has no room for
                    // tooBlurry beside tooSmall.
                    s.screenShare = 0.28;
                    s.blur = 0.7;
                },
                {CalibrationIssue::tooSmall},
                false},
        Variant{
            "TooBlurry", [](PhotoSetup &s) { s.blur = 4.5; }, {CalibrationIssue::tooBlurry}, false},
        Variant{"TooDark",
                [](PhotoSetup &s) { s.exposure = 0.35; },
                {CalibrationIssue::tooDark},
                false},
        Variant{
            "Clipped", [](PhotoSetup &s) { s.exposure = 1.1; }, {CalibrationIssue::clipped}, false},
        Variant{"Glare",
                [](PhotoSetup &s) {
                    // The amount is the same in red, green and blue, so the glare brings no colour
                    // of its own. It costs the map all the same.
                    s.glare.push_back({0.45, 0.5, 0.06, {0.12, 0.12, 0.12}});
                },
                {CalibrationIssue::glare},
                false},
        Variant{"Moire",
                [](PhotoSetup &s) {
                    s.panelTint = [](double u, double v) {
                        // A tint set here replaces the standard one in renderPanel, so it has to
                        // call panelTint itself or the pink edge would be lost. The aspect is
                        // written out because the lambda cannot capture the setup.
                        mwtest::Rgb t = panelTint(u, v, 16.0 / 9.0);
                        // The sine is 0 at every column boundary, u = c / 48, and makes half a
                        // wave per cell. Neighbouring columns are thus redder and less red in
                        // turn, by up to 2 % and by about 1.3 % on average over a cell.
                        t.r *= 1 + 0.02 * std::sin(std::numbers::pi * 48 * u);
                        return t;
                    };
                },
                {CalibrationIssue::moire},
                true},
        Variant{"GlareAndMoire",
                [](PhotoSetup &s) {
                    s.panelTint = [](double u, double v) {
                        mwtest::Rgb t = panelTint(u, v, 16.0 / 9.0);
                        t.r *= 1 + 0.02 * std::sin(std::numbers::pi * 48 * u);
                        return t;
                    };
                    // The same stripes as in Moire, which alone leave the map in place; the added
                    // glare takes it away, and both issues must be listed, glare first.
                    s.glare.push_back({0.45, 0.5, 0.06, {0.12, 0.12, 0.12}});
                },
                {CalibrationIssue::glare, CalibrationIssue::moire},
                false},
        Variant{"NotTheTestScreen",
                [](PhotoSetup &s) { s.content = testScreenWithPatches(); },
                {CalibrationIssue::notTheTestScreen},
                false}),
    [](const ::testing::TestParamInfo<Variant> &info) { return std::string(info.param.name); });

} // namespace
