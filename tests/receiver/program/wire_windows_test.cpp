// The windows table the receiver installs reaches the bridge: the watch-local hold keeps the
// core's record, the permission states land in the grants the windows read, and the share-input
// answer is the user's `shareInput`; the permission alert's primary action reads that setting
// again before it asks for the missing pane.

#include "receiver/program/wire_windows.h"

#include "receiver/program/input_capture.h"
#include "receiver/windows/window_bridge.h"
#include "tests/receiver/session/rig.h"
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

// The user turned input sharing off (in another run's preferences) while this run kept it on:
// Open re-reads it, the capture path hears the change, and the missing pane is still asked for
// (Accessibility before Input Monitoring). Off this iMac's own input nothing is re-read; both
// grants present only dismiss.
TEST_F(WireWindows, TheAlertsOpenReadsShareInputAgainThenAsksForTheMissingPane) {
    static int heard = -1;
    heard = -1;
    mw_ui_set_share_input_hook([](bool on) { heard = on ? 1 : 0; });
    struct Case {
        const char *mode;
        int accessibility, input_monitoring;
        bool reread;
        uint32_t asked;
    };
    const Case cases[] = {
        {"receiverMaster", 0, 0, true, MW_ASIDE_ACCESSIBILITY},
        {"receiverMaster", 1, 0, true, MW_ASIDE_INPUT_MONITORING},
        {"receiverMaster", 1, 1, true, 0},
        {"senderMaster", 0, 1, false, MW_ASIDE_ACCESSIBILITY},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.mode) + " " + std::to_string(k.accessibility) + "/" +
                     std::to_string(k.input_monitoring));
        coretest::Rig rig;
        mw_input_capture capture;
        capture.perm.accessibility = k.accessibility;
        capture.perm.input_monitoring = k.input_monitoring;
        rig.r->input_capture = &capture;
        snprintf(rig.r->control_mode, sizeof rig.r->control_mode, "%s", k.mode);
        bridge_.put("shareInput", true);
        mw_share_input_set(true);
        heard = -1;
        bridge_.put("shareInput", false); // behind this run's back
        testing::internal::CaptureStderr();
        mw_permission_alert_allow();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(mw_share_input_enabled(), !k.reread);
        EXPECT_EQ(heard, k.reread ? 0 : -1);
        EXPECT_EQ(rig.r->permission_bits, k.asked);
        EXPECT_EQ(said.find("opened System Preferences") != std::string::npos, k.asked != 0)
            << said;
        rig.r->input_capture = nullptr;
    }
}

} // namespace
