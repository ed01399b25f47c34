// Three rendered photos of a pink-edged panel through the real analysis and merge: the flow
// ends matched, with the measured map in force and the residual saved.
#include "main/calibrationflow/calibration_flow.h"

#include "main/foundation/words.h"
#include "tests/main/calibration/analysis/panel_truth.h"
#include "tests/main/calibrationflow/flow_harness.h"

#include <gtest/gtest.h>

namespace {

using namespace corvex;

TEST(FlowEndToEnd, ThreePhotosOfATintedPanelEndMatched) {
    flowtest::Harness h;
    const mwtest::PhotoSetup setup = analysistest::cleanSetup();
    h.screen.frame = mw::ui::Rect::make(0, 0, 1600, 900); // the panel's 16:9
    h.screen.visibleFrame = h.screen.frame;
    h.server.setScreens({h.screen});
    h.features.flowOptions.analyze = nullptr; // the real analysis
    // Each photo shows the panel at its shot's level under the correction in force when it
    // is read.
    h.features.flowOptions.intake.load =
        [&h, setup](const std::string &path) -> std::optional<FlowPhoto> {
        mwtest::PhotoSetup s = setup;
        if (path == "grey.jpg")
            s.level = 0.72;
        else if (path != "white.jpg" && path != "check.jpg")
            return std::nullopt;
        mwtest::SyntheticPhoto p = analysistest::renderPanel(s, h.settings);
        return FlowPhoto{p.width, p.height, std::move(p.rgba)};
    };
    h.settings = Settings{}; // the rough correction
    auto flow = h.makeFlow();
    flow->start();
    h.settle();
    flow->primaryPressed();
    h.settle();
    for (const char *photo : {"white.jpg", "grey.jpg", "check.jpg"}) {
        SCOPED_TRACE(photo);
        ASSERT_NE(flow->step().kind, FlowStep::Kind::retry) << flow->card().issueLabel().text();
        flow->secondaryPressed();
        h.settle();
        ASSERT_TRUE(h.deliver(photo));
        h.settle();
    }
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
