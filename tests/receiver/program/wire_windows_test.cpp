// The windows table the receiver installs reaches the bridge: the watch-local hold keeps the
// core's record, the permission states land in the grants the windows read, and the share-input
// answer is the user's `shareInput`.

#include "receiver/program/wire_windows.h"

#include "receiver/windows/window_bridge.h"
#include "tests/support/bridge_home.h"

#include <gtest/gtest.h>

namespace {

class WireWindows : public ::testing::Test {
  protected:
    mwtest::BridgeHome bridge_;
    const mw_windows_ops *ops_ = mw_wire_windows_ops();
};

TEST_F(WireWindows, TheHoldKeepsTheCoresRecord) {
    ASSERT_TRUE(ops_->watch_local_hold && ops_->watch_local_hold_set);
    EXPECT_FALSE(ops_->watch_local_hold(nullptr));
    const mw_watch_local_requests saved{0.7, 0.3, 0.6, 1, 1, 0};
    ops_->watch_local_hold_set(true, &saved);
    mw_watch_local_requests out{};
    ASSERT_TRUE(ops_->watch_local_hold(&out));
    EXPECT_DOUBLE_EQ(out.brightness, 0.7);
    EXPECT_DOUBLE_EQ(out.volume, 0.3);
    EXPECT_DOUBLE_EQ(out.warmth, 0.6);
    EXPECT_EQ(out.auto_bright, 1);
    EXPECT_EQ(out.warmth_on, 1);
    EXPECT_EQ(out.windowed, 0);
    EXPECT_TRUE(ops_->watch_local_hold(nullptr)) << "the capability answer needs no record";
    ops_->watch_local_hold_set(false, nullptr);
    EXPECT_FALSE(ops_->watch_local_hold(&out));
}

TEST_F(WireWindows, ThePermissionStatesReachTheWindowsGrants) {
    ASSERT_TRUE(ops_->set_permission_state);
    EXPECT_EQ(mw_ui_accessibility_grant(), -1);
    EXPECT_EQ(mw_ui_input_monitoring_grant(), -1);
    ops_->set_permission_state(0, 1);
    EXPECT_EQ(mw_ui_accessibility_grant(), 0);
    EXPECT_EQ(mw_ui_input_monitoring_grant(), 1);
}

TEST_F(WireWindows, ShareInputIsTheUsersSetting) {
    ASSERT_TRUE(ops_->share_input_enabled);
    bridge_.put("shareInput", false);
    EXPECT_FALSE(ops_->share_input_enabled());
    mw_share_input_set(true);
    EXPECT_TRUE(ops_->share_input_enabled());
}

} // namespace
