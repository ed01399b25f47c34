/*
 * Checks how small switch files and environment variables become receiver settings. The first test
 * feeds raw text to the two parsers. The others write files into a temporary home, call
 * mw_diagnostic_switches_reload and read the outcome through hooks, getters and captured stderr.
 * Switch state outlives a single call, so the fixture resets it on both sides of each test.
 */
#include "receiver/present/diag_switches.h"

#include "receiver/intake/diag_flags.h"
#include "receiver/present/present_audit.h"
#include "receiver/present/trace_csv.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

TEST(DiagTexts, MotionScaleAndCursorPace) {
    struct Motion {
        const char *text;
        // Trailing blanks and line ends are ignored, but a leading space, a longer word or a
        // second line turns the switch off.
        bool on;
    } motions[] = {{"bicubic", true},          {"bicubic \n", true}, {"bicubic\r\n", true},
                   {"bicubic\nsecond", false}, {"bicubicx", false},  {" bicubic", false},
                   {"bilinear", false},        {"", false}};
    for (const Motion &m : motions)
        EXPECT_EQ(mw_diag_motion_scale_text(m.text, std::strlen(m.text)), m.on) << m.text;
    struct Pace {
        const char *text;
        // Of these texts only 0, 4 and 8 give a pace; the rest give -1, which keeps a bad value
        // apart from a valid 0. Unlike the motion scale, a leading space is accepted.
        int ms;
    } paces[] = {{"4", 4}, {" 8\n", 8}, {"0", 0}, {"6", -1}, {"44", -1}, {"", -1}, {"4 x", -1}};
    for (const Pace &p : paces)
        EXPECT_EQ(mw_diag_cursor_pace_text(p.text, std::strlen(p.text)), p.ms) << p.text;
    // The length is passed explicitly, so the NUL counts as a second character and spoils the
    // value; strlen would have hidden it.
    const char with_nul[] = {'4', '\0'};
    EXPECT_EQ(mw_diag_cursor_pace_text(with_nul, 2), -1);
}

class Reload : public ::testing::Test {
  protected:
    void SetUp() override {
        mw_diag_reset_for_test();
        mw_trace_reset_for_test();
        mw_trace_config c;
        c.start_thread = false;
        mw_trace_start_with(&c);
        hooks.ctx = this;
        // The lambda captures nothing, so it reaches the fixture through ctx.
        hooks.cursor_pace = [](void *ctx, int ms, bool allowed) {
            auto *self = static_cast<Reload *>(ctx);
            self->pace = ms;
            self->allowed = allowed;
            ++self->pace_calls;
        };
        hooks.drag_sync = [](void *ctx, bool on) { static_cast<Reload *>(ctx)->drag = on; };
        mw_diag_set_hooks(&hooks);
    }
    void TearDown() override {
        mw_diag_reset_for_test();
        mw_trace_reset_for_test();
        mw_present_audit_set_on(false);
    }
    mwtest::TempHome home;
    mw_diag_hooks hooks;
    // Starts at -2, which no parse in the table above returns, so a hook that never ran cannot
    // pass for one that delivered -1.
    int pace = -2;
    bool allowed = false;
    int pace_calls = 0;
    bool drag = false;
};

TEST_F(Reload, CursorPaceAndDragSyncFollowTheirFilesAndVariables) {
    home.put_support_file("cursor-pace", " 8 \n");
    // An empty file is enough to turn drag sync on.
    home.put_support_file("drag-sync", "");
    mw_diagnostic_switches_reload();
    EXPECT_EQ(pace, 8);
    EXPECT_TRUE(allowed);
    EXPECT_TRUE(drag);
    EXPECT_TRUE(mw_diag_drag_sync());
    mw_diagnostic_switches_reload();
    EXPECT_EQ(pace_calls, 1); // applied only on a change
    {
        // Both files still exist here, so the variables must win over them. A pace of "0" reaches
        // the hook as -1 with allowed false.
        mwtest::ScopedEnv pace_off("MW_CURSOR_PACE", "0");
        mwtest::ScopedEnv drag_off("MW_RECEIVER_DRAG_SYNC", "0");
        mwtest::StderrCapture err;
        mw_diagnostic_switches_reload();
        EXPECT_NE(err.finish().find("[tile] drag sync off\n"), std::string::npos);
        EXPECT_EQ(pace, -1);
        EXPECT_FALSE(allowed);
        EXPECT_FALSE(drag); // "0" keeps it off even with the file
    }
}

TEST_F(Reload, StagingAndMotionScaleReachTheIntake) {
    home.put_support_file("motion-scale", "bicubic \n");
    home.put_support_file("gpu-staging", "shared\n");
    mwtest::StderrCapture err;
    mw_diagnostic_switches_reload();
    // The argument is the opposite of the expected result here and after the removal below, so an
    // echoed argument would fail.
    EXPECT_TRUE(mw_intake_motion_scale(false));
    EXPECT_EQ(mw_intake_gpu_staging(), 1);
    // Removing the files must undo the settings on the next reload, not leave the last values
    // standing.
    std::filesystem::remove(home.support() / "gpu-staging");
    std::filesystem::remove(home.support() / "motion-scale");
    mw_diagnostic_switches_reload();
    EXPECT_FALSE(mw_intake_motion_scale(true));
    EXPECT_EQ(mw_intake_gpu_staging(), 0); // no device asks for shared reads
    const std::string log = err.finish();
    EXPECT_NE(
        log.find("[tile] gpu staging: shared reads (no blit to private VRAM) (switch file)\n"),
        std::string::npos);
    EXPECT_NE(log.find("[tile] gpu staging: blit to private VRAM on discrete GPUs (default for "
                       "this GPU)\n"),
              std::string::npos);
}

TEST_F(Reload, TheMarkerSwitchesTheTraceAndTheAuditLogsItsChanges) {
    // An ofstream creates no directories, so the path has to exist before the empty marker file is
    // opened.
    std::filesystem::create_directories(home.path() / "Library/Logs");
    std::ofstream(home.path() / "Library/Logs/MarlowaveDisplay.trace.on");
    home.put_support_file("present-audit", "");
    mwtest::StderrCapture err;
    mw_diagnostic_switches_reload();
    EXPECT_TRUE(mw_trace_wanted());
    EXPECT_TRUE(mw_present_audit_on());
    EXPECT_TRUE(mw_present_audit_installed());
    // Only the audit's file goes away; the trace marker stays in place.
    std::filesystem::remove(home.support() / "present-audit");
    mw_diagnostic_switches_reload();
    EXPECT_FALSE(mw_present_audit_on());
    const std::string log = err.finish();
    EXPECT_NE(log.find("[tile] present audit on\n"), std::string::npos);
    EXPECT_NE(log.find("[tile] present audit off\n"), std::string::npos);
}

} // namespace
