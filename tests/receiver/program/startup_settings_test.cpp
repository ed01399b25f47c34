// What start-up takes over from an earlier run and the settings it reads once: a panel left
// dark is lit again only when it is still dark, a Night Shift state left taken over is given
// back, the knob switches and the idle times, the display's sleep, and panel care.
#include "receiver/program/light_settings.h"
#include "receiver/program/startup_settings.h"
#include "receiver/session/supervision.h"
#include "tests/receiver/session/rig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Sets a variable for one scope.
struct Env {
    // Held as a copy so the destructor can still name the variable. It is unset at the end of the
    // scope; a value from before is not put back.
    std::string name;
    Env(const char *n, const char *v) : name(n) { setenv(n, v, 1); }
    ~Env() { unsetenv(name.c_str()); }
};

TEST(StartupSettings, ABlankedPanelIsLitOnlyWhenStillDark) {
    struct Case {
        const char *saved;
        // The panel's brightness before start-up and the brightness expected after it.
        double panel, panel_after;
        const char *line;
    };
    // A saved 0.62 is applied only to a panel at 0. At 0.40 someone has light already, so it
    // stays. "lots" does not read as a number, shows as -1.00 in the log, and leaves even a dark
    // panel alone.
    const Case cases[] = {
        {"0.62\n", 0.0, 0.62, "an earlier run left the iMac blanked: brightness 0.62 restored"},
        {"0.62\n", 0.4, 0.4, "blank-restore file found (0.62 saved, panel at 0.40): left as it is"},
        {"lots\n", 0.0, 0.0, "blank-restore file found (-1.00 saved, panel at 0.00)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.saved);
        coretest::Rig rig;
        rig.fakes.brightness = c.panel;
        rig.write_support("blank-restore", c.saved);
        testing::internal::CaptureStderr();
        mw_startup_settings(rig.r.get());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_DOUBLE_EQ(rig.fakes.brightness, c.panel_after);
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        // The file goes in all three rows, even when its value was not used, so a later start
        // cannot act on it.
        EXPECT_FALSE(std::filesystem::exists(rig.support("blank-restore")));
    }
}

// Without HOME nothing is read: a file anyone could leave in /tmp must not light the panel.
TEST(StartupSettings, NoHomeReadsNoBlankRestoreFromTmp) {
    const char *planted = "/tmp/blank-restore";
    // O_EXCL refuses a name that already exists, links included, so the test writes and later
    // unlinks only a file it made itself.
    int fd = open(planted, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) GTEST_SKIP() << planted << " exists already; not touched";
    ASSERT_EQ(write(fd, "0.62\n", 5), 5);
    close(fd);
    coretest::Rig rig;
    rig.fakes.brightness = 0.0;
    // Copied before the unset, since the pointer from getenv does not outlast it.
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    unsetenv("HOME");
    testing::internal::CaptureStderr();
    mw_startup_settings(rig.r.get());
    std::string err = testing::internal::GetCapturedStderr();
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
    // Noted before the unlink, after which the answer would be lost. HOME and the file are both
    // put right before the checks run.
    bool left = std::filesystem::exists(planted);
    unlink(planted);
    EXPECT_DOUBLE_EQ(rig.fakes.brightness, 0.0);
    // Start-up removes a blank-restore file it has dealt with, so one still in place shows that it
    // was not taken up.
    EXPECT_TRUE(left);
    EXPECT_EQ(err.find("blank-restore"), std::string::npos) << err;
    EXPECT_EQ(err.find("left the iMac blanked"), std::string::npos) << err;
}

TEST(StartupSettings, NightShiftLeftTakenOverIsGivenBack) {
    coretest::Rig rig;
    rig.fakes.night_shift_on = 0;
    // The fake starts switched off, so on and a strength of 0.45 afterwards can only come from
    // this file.
    rig.write_support("night-shift-restore", "1 1 0.45\n");
    testing::internal::CaptureStderr();
    mw_startup_settings(rig.r.get());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[disp] previous macOS Night Shift restored"), std::string::npos) << err;
    EXPECT_EQ(rig.fakes.night_shift_on, 1);
    EXPECT_DOUBLE_EQ(rig.fakes.night_strength, 0.45);
    // The takeover must end in both places: the file is gone, so the next start does not restore
    // again, and the receiver does not count the warmth as its own.
    EXPECT_FALSE(std::filesystem::exists(rig.support("night-shift-restore")));
    EXPECT_FALSE(rig.r->warmth_taken);
}

TEST(StartupSettings, SwitchesIdleTimesAndTheDisplaysSleep) {
    {
        coretest::Rig rig;
        // Declared after the rig, so the variables are unset before the rig goes, and the second
        // block starts without them.
        Env blank("MW_RECEIVER_IDLE_BLANK_MIN", "2.5");
        Env back("MW_RECEIVER_ASIDE_BACK_MIN", "-3");
        // This switch comes from a support file and the times from variables. The two switches
        // with no setting must stay on.
        rig.write_support("prompt-relay", "off\n");
        testing::internal::CaptureStderr();
        mw_startup_settings(rig.r.get());
        std::string err = testing::internal::GetCapturedStderr();
        mw_receiver *r = rig.r.get();
        EXPECT_TRUE(r->keep_unlocked);
        EXPECT_FALSE(r->prompt_relay_switch);
        EXPECT_TRUE(r->imac_disks_switch);
        EXPECT_TRUE(r->camera_state_switch);
        // Minutes become milliseconds: 2.5 x 60000 = 150000. The fraction counts here, although
        // the log line below shows 2 min.
        EXPECT_EQ(r->blank_timer.interval, 150000u);
        EXPECT_EQ(r->aside.back, 0u) << "a negative time means never";
        EXPECT_EQ(r->aside.hold_off, 3000u);
        EXPECT_TRUE(r->aside_auto) << "on unless switched off";
        // find gives the place of a recorded call, and 0 is a valid place, so found means zero or
        // more.
        EXPECT_GE(rig.fakes.find("display.set_aside_auto(1)"), 0);
        EXPECT_GE(rig.fakes.find("display.keep_awake"), 0);
        EXPECT_NE(err.find("[main] keep-unlocked: display sleep stays blocked while idle; standby "
                           "blanks after 2 min"),
                  std::string::npos)
            << err;
    }
    {
        coretest::Rig rig;
        // Upper case here and lower case on the next line: both must switch off.
        Env unlocked("MW_RECEIVER_KEEP_UNLOCKED", "OFF");
        Env aside("MW_RECEIVER_ASIDE_AUTO", "off");
        Env blank("MW_RECEIVER_IDLE_BLANK_MIN", "soon");
        testing::internal::CaptureStderr();
        mw_startup_settings(rig.r.get());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(rig.r->keep_unlocked);
        EXPECT_FALSE(rig.r->aside_auto);
        EXPECT_GE(rig.fakes.find("display.set_aside_auto(0)"), 0);
        // "soon" is no number, so the default holds: 10 x 60000 = 600000.
        EXPECT_EQ(rig.r->blank_timer.interval, 600000u) << "10 minutes when it does not read";
        EXPECT_GE(rig.fakes.find("display.allow_sleep"), 0);
        EXPECT_NE(err.find("[main] display sleep enabled while receiver is idle"),
                  std::string::npos)
            << err;
    }
}

TEST(StartupSettings, PanelCareAndTheLateLines) {
    struct Case {
        const char *care; // null: unset
        // Both in milliseconds, while the variable holds minutes: "5,60" gives 5 x 60000 = 300000
        // and 60 x 60000 = 3600000. A refresh of 0 means off, and after then keeps its default of
        // 30 minutes, 1800000.
        int64_t refresh, after;
        const char *line;
    };
    const Case cases[] = {
        {nullptr, 0, 1800000, "[main] panel care: refresher off"},
        {"5,60", 300000, 3600000,
         "[main] panel care: 5 min refresher when the Mac's screens sleep after 60 min on screen"},
        {"five", 0, 1800000,
         "[main] MW_RECEIVER_CARE=five not understood (want refresh_min[,after_min]); panel care "
         "stays off"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.care ? c.care : "unset");
        coretest::Rig rig;
        // The null row unsets the variable outright, so a value from the shell that runs the tests
        // cannot leak in.
        if (c.care)
            setenv("MW_RECEIVER_CARE", c.care, 1);
        else
            unsetenv("MW_RECEIVER_CARE");
        testing::internal::CaptureStderr();
        mw_startup_panel_care(rig.r.get());
        std::string err = testing::internal::GetCapturedStderr();
        unsetenv("MW_RECEIVER_CARE");
        EXPECT_EQ(rig.r->refresher.refresh, c.refresh);
        EXPECT_EQ(rig.r->refresher.after, c.after);
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
    }
    coretest::Rig rig;
    testing::internal::CaptureStderr();
    mw_startup_late_lines(rig.r.get());
    std::string err = testing::internal::GetCapturedStderr();
    // Matched as one string, so the two lines must follow each other directly and in this order.
    EXPECT_NE(err.find("[main] cable helper: current\n[main] tile protocol available\n"),
              std::string::npos)
        << err;
    // A state number without a name still gives printable text, not null.
    EXPECT_STREQ(mw_helper_state_name(7), "unknown");
}

TEST(StartupSettings, NightHoursAndKeepWarmGoToThePresenterOnly) {
    struct Case {
        const char *env, *file; // null: unset, no file
        const char *warm;
    };
    // The variable wins over the file: "on" with a file saying off keeps warm. With neither,
    // keeping warm is the default, and either one alone can switch it off.
    const Case cases[] = {
        {nullptr, nullptr, "presenter.set_keep_warm(1)"},
        {"off", nullptr, "presenter.set_keep_warm(0)"},
        {nullptr, "off\n", "presenter.set_keep_warm(0)"},
        {"on", "off\n", "presenter.set_keep_warm(1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "-") + "/" + (c.file ? c.file : "-"));
        coretest::Rig rig;
        if (c.file) rig.write_support("keepwarm", c.file);
        if (c.env)
            setenv("MW_RECEIVER_KEEPWARM", c.env, 1);
        else
            unsetenv("MW_RECEIVER_KEEPWARM");
        testing::internal::CaptureStderr();
        mw_presenter_night_and_warm(rig.r.get());
        // The text is not needed, but the capture must be ended: gtest allows one stderr capture
        // at a time, and the next row starts another.
        testing::internal::GetCapturedStderr();
        unsetenv("MW_RECEIVER_KEEPWARM");
        EXPECT_EQ(rig.fakes.count(c.warm), 1);
        // Either value passes, so the test does not depend on which one applies; what counts is
        // that the presenter is told exactly once.
        EXPECT_EQ(rig.fakes.count("presenter.set_night_hours(0)") +
                      rig.fakes.count("presenter.set_night_hours(1)"),
                  1);
    }
    // With the variable unset the default would be sent, as in the first row. On this rig no such
    // call may be recorded, and the function must still return normally.
    coretest::Rig bare(false);
    mw_presenter_night_and_warm(bare.r.get());
    EXPECT_EQ(bare.fakes.count("presenter.set_keep_warm(1)"), 0);
}

} // namespace

namespace {

// Unset and empty both give the default of 8, but text that is no number gives 0, not the default.
// Leading digits count, so "3ms" is 3, and a negative such as -5 is raised to 0.
TEST(StartupSettings, TheDrainBudgetFromItsVariable) {
    struct Case {
        const char *value; // null: unset
        int budget;
    } cases[] = {
        {nullptr, 8}, {"", 8}, {"0", 0}, {"-5", 0}, {"1", 1}, {"25", 25}, {"3ms", 3}, {"x", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mw_drain_budget_of(c.value), c.budget) << (c.value ? c.value : "(unset)");
}

} // namespace
