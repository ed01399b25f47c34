// The Mac's day or night, its tree and its sunrise switch: only changes are kept and logged,
// and each reaches the presenter's arrival or wisp stage.
#include "receiver/program/mac_day_night.h"
#include "tests/receiver/session/rig.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MacDayNight, TheTreeFromGrowthOrStage) {
    coretest::Rig rig;
    mw_receiver *r = rig.r.get();
    const std::string start = R"({"treeGrowth":0.25})";
    mw_mac_tree(r, start.c_str(), start.size());
    ASSERT_DOUBLE_EQ(mw_mac_tree_growth(), 0.25);
    struct Case {
        const char *json;
        double tree;
    };
    const Case cases[] = {
        {R"({"wispStage":2})", 2.6},
        {R"({"wispStage":2.5})", 2.6},
        {R"({"treeGrowth":8})", 2.6},
        {R"({"treeGrowth":8,"wispStage":4})", 4.5},
        {R"({"treeGrowth":4.5004})", 4.5},
        {R"({"treeGrowth":7})", 7},
        {R"({"wispStage":-1})", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        std::string j = c.json;
        testing::internal::CaptureStderr();
        double before = mw_mac_tree_growth();
        mw_mac_tree(r, j.c_str(), j.size());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_DOUBLE_EQ(mw_mac_tree_growth(), c.tree);
        EXPECT_EQ(err.find("the Mac's tree") != std::string::npos, c.tree != before) << err;
    }
    EXPECT_EQ(r->mac_tree, 7);
    // The presenter gets the stage as a fraction, not the whole number nearest it.
    EXPECT_EQ(rig.fakes.count("presenter.set_wisp_stage(2.60)"), 1);
}

TEST(MacDayNight, NightChangesAreKeptLoggedAndReachTheArrival) {
    coretest::Rig rig;
    mw_receiver *r = rig.r.get();
    r->mac_night = -1;
    testing::internal::CaptureStderr();
    for (const char *j : {R"({"night":true})", R"({"night":1})", R"({"other":0})",
                          R"({"night":false})"}) {
        std::string s = j;
        mw_mac_night(r, s.c_str(), s.size());
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r->mac_night, 0);
    EXPECT_NE(err.find("the Mac says it is night (Night Shift's sun schedule)"), std::string::npos);
    EXPECT_NE(err.find("the Mac says it is day (Night Shift's sun schedule)"), std::string::npos);
    EXPECT_EQ(rig.fakes.count("presenter.set_arrival"), 2) << "one for each change";
    // The display hears the night and that the light arrival is on (both switches on).
    EXPECT_EQ(rig.fakes.count("display.set_night(1,1)"), 1);
    EXPECT_EQ(rig.fakes.count("display.set_night(0,1)"), 1);

    // The sunrise switch: only a change is logged and re-applies the arrival.
    rig.fakes.clear();
    testing::internal::CaptureStderr();
    mw_mac_sunrise_switch(r, false);
    mw_mac_sunrise_switch(r, false);
    mw_mac_sunrise_switch(r, true);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[main] the Mac's sunrise switch: off\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[main] the Mac's sunrise switch: on\n"), std::string::npos) << err;
    EXPECT_EQ(rig.fakes.count("presenter.set_arrival"), 2);
    EXPECT_EQ(rig.fakes.count("display.set_night(0,0)"), 1) << "the sunrise switch off";
}

} // namespace
