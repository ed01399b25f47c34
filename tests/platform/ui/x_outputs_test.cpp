#include "platform/ui/x_outputs.h"

#include <gtest/gtest.h>

namespace mw::ui {
namespace {

TEST(XOutputs, BuiltInPanelsGoByTheirOutputNames) {
    const std::pair<const char *, bool> cases[] = {
        {"eDP-1", true}, {"eDP1", true},    {"LVDS-1", true}, {"DSI-1", true}, {"HDMI-1", false},
        {"DP-1", false}, {"screen", false}, {"edp-1", false}, {"", false},
    };
    for (auto [name, builtIn] : cases)
        EXPECT_EQ(isBuiltInOutputName(name), builtIn) << name;
}

// Two screens side by side, 1000 high: y-up frames against the root's y-down outputs.
TEST(XOutputs, ScreensTakeTheirOutputsIdsAndDepth) {
    auto twoScreens = [] {
        return std::vector<Screen>{{Rect::make(0, 0, 1600, 1000), {}, 1, "a"},
                                   {Rect::make(1600, 200, 800, 800), {}, 1, "b"}};
    };
    XScreenFacts facts;
    facts.rootDepth = 30;
    facts.outputs = {{1600, 0, 800, 800, 77, "HDMI-1"}, {0, 0, 1600, 1000, 66, "eDP-1"}};
    auto s = twoScreens();
    describeScreens(s, 1000, facts);
    EXPECT_EQ(s[0].displayID, 66u);
    EXPECT_TRUE(s[0].builtIn);
    EXPECT_EQ(s[1].displayID, 77u);
    EXPECT_FALSE(s[1].builtIn);
    EXPECT_EQ(s[0].bitsPerSample, 10);

    // Without RandR (or outputs that match nothing): numbered in order, none built in.
    XScreenFacts bare;
    s = twoScreens();
    describeScreens(s, 1000, bare);
    EXPECT_EQ(s[0].displayID, 1u);
    EXPECT_EQ(s[1].displayID, 2u);
    EXPECT_FALSE(s[0].builtIn || s[1].builtIn);
    EXPECT_EQ(s[1].bitsPerSample, 8);
}

} // namespace
} // namespace mw::ui
