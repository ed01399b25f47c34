/*
 * Checks how a feature name is parsed, what a new registry holds, how a measured map is folded
 * into existing settings, and which folder a running flow copies photos into. The first three
 * tests work on plain values. The last one drives a whole flow through the harness, where queued
 * work and animations move only when settle() runs them.
 */
#include "main/calibrationflow/feature_manager.h"

#include "tests/main/calibrationflow/flow_harness.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace corvex;

TEST(CorVexFeature, OnlyTheExactNameMakesTheFeature) {
    EXPECT_EQ(corVexFeatureFromRaw("photoFlow"), CorVexFeature::photoFlow);
    for (const char *text : {"PhotoFlow", "", "photoflow", "photoFlow "})
        EXPECT_FALSE(corVexFeatureFromRaw(text)) << text;
    EXPECT_EQ(rawValue(CorVexFeature::photoFlow), "photoFlow");
    EXPECT_EQ(allCorVexFeatures(), std::vector<CorVexFeature>{CorVexFeature::photoFlow});
}

TEST(CorVexFeatureManager, ANewRegistryOffersThePhotoFlowAndItsCalibrateDoesNothing) {
    CorVexFeatureManager features;
    EXPECT_EQ(features.features, std::vector<CorVexFeature>{CorVexFeature::photoFlow});
    features.onCalibrate();
    EXPECT_EQ(features.photoFolder, PhotoImport::defaultFolder());
    // Fails only when the folder exists under a name other than Photos. A missing folder passes,
    // so the outcome does not depend on the machine's home.
    EXPECT_FALSE(std::filesystem::exists(features.photoFolder) &&
                 features.photoFolder.filename() != "Photos");
}

TEST(CorVexFeatureManager, CalibratedSettingsPutTheMapInForceAndKeepTheBands) {
    // The fields that must change start away from their expected values, so a result that merely
    // copied its input would fail.
    Settings s;
    s.enabled = false;
    s.lessRed = 0.1;
    s.lessBlue = 0.05;
    s.residual = 0.02;
    s.top = 0.11;
    s.falloff = 2.5;
    s.care = true;
    CorrectionMap map = CorrectionMap::zeroed();
    map.red[7] = 0.2;
    const Date before = Date::now();
    const Settings c = CorVexFeatureManager::calibratedSettings(s, map);
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.lessRed, 0);
    EXPECT_EQ(c.lessBlue, 0);
    EXPECT_EQ(c.map, map);
    ASSERT_TRUE(c.calibratedAt);
    EXPECT_GE(*c.calibratedAt, before);
    EXPECT_FALSE(c.residual);
    EXPECT_EQ(c.top, 0.11);
    EXPECT_EQ(c.falloff, 2.5);
    EXPECT_EQ(c.care, true);
}

TEST(CorVexFeatureManager, AFlowImportsIntoTheFolderInForceAtEachPhoto) {
    flowtest::Harness h;
    auto flow = h.makeFlow();
    flow->start();
    h.settle();
    flow->primaryPressed();
    h.settle();
    // Changed after the flow was made: the next import goes there.
    h.features.photoFolder = h.home / "Elsewhere";
    const std::filesystem::path source = h.home / "delivered.png";
    {
        std::ofstream out(source, std::ios::binary);
        out << "not really a picture";
    }
    // The stub decoder reads only listed paths. The store's copy is not listed, so loading it
    // would give nothing.
    h.readable.push_back(source.string());
    flow->secondaryPressed();
    h.settle();
    ASSERT_TRUE(h.deliver(source.string()));
    h.settle();
    // The copy stays in the new folder even though it is no photo; the delivered file is read.
    EXPECT_TRUE(std::filesystem::exists(h.home / "Elsewhere" / "white.png"));
    EXPECT_FALSE(std::filesystem::exists(h.home / "Photos"));
    ASSERT_FALSE(h.loaded.empty());
    EXPECT_EQ(h.loaded.back(), source.string());
}

} // namespace
