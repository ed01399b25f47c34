// The recording tray double: what it records and when it tells the app about the host.
#include "tests/support/trayfake/recording_status_item.h"

#include <gtest/gtest.h>

namespace {

TEST(RecordingStatusItem, RecordsAndTellsOnlyChanges) {
    trayfake::RecordingStatusItem item(false);
    std::vector<bool> told;
    std::vector<std::string> clicks;
    item.onHostChanged = [&](bool available) { told.push_back(available); };
    item.onActivate = [&](int x, int y) { clicks.push_back("L" + std::to_string(x + y)); };
    item.onContextMenu = [&](int x, int y) { clicks.push_back("R" + std::to_string(x + y)); };
    item.setIcon({mw::TrayPixmap{1, 1, {255, 0, 0, 0}}, {}});
    item.setToolTip("CorVex", "On");
    item.setStatus(mw::TrayStatus::passive);
    EXPECT_EQ(item.calls,
              (std::vector<std::string>{"icon 2 sizes", "tooltip CorVex|On", "status Passive"}));
    item.setHost(false); // no change
    item.setHost(true);
    item.forgetHost();
    EXPECT_FALSE(item.hostKnown());
    item.setHost(true); // the first answer again
    item.click(3, 4);
    item.rightClick(10, 0);
    EXPECT_EQ(told, (std::vector<bool>{true, true}));
    EXPECT_EQ(clicks, (std::vector<std::string>{"L7", "R10"}));
}

} // namespace
