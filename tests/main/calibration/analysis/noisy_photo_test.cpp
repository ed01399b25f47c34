// Noisy photos: the cells beside the marker dots keep only the points outside the keep-out
// circle, all on one side of their centre, and must count for what they measure rather than
// stand out as the worst of the map; the stated uncertainty must cover what the map is off by.
#include "main/calibration/photo_analysis.h"

#include "main/calibration/test_screen.h"
#include "tests/main/calibration/analysis/panel_truth.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using corvex::Settings;
using mwtest::PhotoSetup;
using namespace analysistest;

// One of the four cells whose shared corner is a marker dot's centre.
bool besideAMarker(int cell) {
    const int column = cell % 48;
    const int row = cell / 48;
    for (const auto &m : corvex::CalibrationTarget::markers) {
        const auto mc = static_cast<int>(std::lround(m.x * 48));
        const auto mr = static_cast<int>(std::lround(m.y * 27));
        if ((column == mc - 1 || column == mc) && (row == mr - 1 || row == mr)) return true;
    }
    return false;
}

struct Noise {
    const char *name;
    double noise;
    double shotNoise;
    std::uint64_t seed;
};

class NoisyPhoto : public ::testing::TestWithParam<Noise> {};

TEST_P(NoisyPhoto, WorstCellIsNotBesideAMarkerAndSigmaCoversTheP95Error) {
    const Noise &p = GetParam();
    PhotoSetup s = cleanSetup();
    s.noise = p.noise;
    s.shotNoise = p.shotNoise;
    s.seed = p.seed;
    const Shot shot = shoot(s, Settings{});
    const corvex::CalibrationReport &r = shot.report;
    ASSERT_TRUE(r.map);
    const MapError e = compareWithTruth(*r.map, shot);
    ASSERT_GE(e.worstInterior, 0);
    EXPECT_FALSE(besideAMarker(e.worstInterior))
        << "cell " << e.worstInterior << " off by " << e.interiorMax;
    EXPECT_GE(r.diagnostics.at("sigma"), e.interiorP95);
    EXPECT_LE(e.interiorMax, 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, NoisyPhoto,
    ::testing::Values(Noise{"Default", 1.0, 0.02, 13}, Noise{"DefaultOtherSeed", 1.0, 0.02, 39},
                      Noise{"Heavy", 2.5, 0.05, 26}, Noise{"HeavyOtherSeed", 2.5, 0.05, 52}),
    [](const ::testing::TestParamInfo<Noise> &info) { return std::string(info.param.name); });

} // namespace
