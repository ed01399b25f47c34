// Three rendered photos of a pink-edged panel, as PNG files, through the Photos store, the
// decoder, the real analysis and merge: the flow ends matched, with the measured map in force
// and the residual saved.
#include "main/calibrationflow/calibration_flow.h"

#include "main/foundation/words.h"
#include "tests/main/calibration/analysis/panel_truth.h"
#include "tests/main/calibrationflow/flow_harness.h"
#include "tests/support/imagefiles/image_files.h"

#include <gtest/gtest.h>

namespace {

using namespace corvex;

TEST(FlowEndToEnd, ThreePhotosOfATintedPanelEndMatched) {
    flowtest::Harness h;
    const mwtest::PhotoSetup setup = analysistest::cleanSetup();
    h.screen.frame = mw::ui::Rect::make(0, 0, 1600, 900); // the panel's 16:9
    h.screen.visibleFrame = h.screen.frame;
    h.server.setScreens({h.screen});
    h.features.flowOptions.analyze = nullptr;     // the real analysis
    h.features.flowOptions.intake.load = nullptr; // the real decoder
    // Each photo shows the panel at its shot's level under the correction in force when it is
    // taken, and lands as a PNG file.
    auto take = [&h, setup](const char *name, double level) {
        mwtest::PhotoSetup s = setup;
        s.level = level;
        mwtest::SyntheticPhoto p = analysistest::renderPanel(s, h.settings);
        mwtest::Picture picture;
        picture.width = static_cast<int>(p.width);
        picture.height = static_cast<int>(p.height);
        picture.rgba = std::move(p.rgba);
        const std::filesystem::path file = h.home / name;
        mwtest::writeFile(file, mwtest::encodePng(picture));
        return file.string();
    };
    h.settings = Settings{}; // the rough correction
    auto flow = h.makeFlow();
    flow->start();
    h.settle();
    flow->primaryPressed();
    h.settle();
    const std::pair<const char *, double> shots[] = {
        {"IMG_0001.png", 1.0}, {"IMG_0002.png", 0.72}, {"IMG_0003.png", 1.0}};
    for (const auto &[name, level] : shots) {
        SCOPED_TRACE(name);
        ASSERT_NE(flow->step().kind, FlowStep::Kind::retry) << flow->card().issueLabel().text();
        flow->secondaryPressed();
        h.settle();
        ASSERT_TRUE(h.deliver(take(name, level)));
        h.settle();
    }
    for (const char *stored : {"white.png", "grey.png", "check.png"})
        EXPECT_TRUE(std::filesystem::is_regular_file(h.features.photoFolder / stored)) << stored;
    ASSERT_EQ(flow->step().kind, FlowStep::Kind::result) << flow->card().issueLabel().text();
    EXPECT_EQ(flow->card().titleLabel().text(), Words::text(Words::Key::matchedTitle));
    ASSERT_TRUE(h.settings.map);
    EXPECT_EQ(h.settings.lessRed, 0);
    ASSERT_TRUE(h.settings.residual);
    EXPECT_LE(*h.settings.residual, analysistest::matchedResidual);
    flow->primaryPressed();
    h.settle();
    EXPECT_EQ(h.finishes, 1);
    EXPECT_TRUE(h.settings.map);
}

} // namespace
