// The session end's ordered reset, and blanking the iMac.
#include "rig.h"

#include "receiver/base/audio_stats.h"
#include "receiver/base/bundle_paths.h"
#include "receiver/base/lang.h"
#include "receiver/session/blanking.h"
#include "receiver/session/session_end.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace coretest {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Nearly every field the session end resets is first given a value it would not have at rest, so a
// reset that is left out fails a check below. The calls to the neighbours are compared as one
// list, so a call that is added, dropped or moved fails as well.
TEST(SessionEnd, OneOrderedTrace) {
    Rig rig;
    rig.open(true);
    rig.r->stream_active = true;
    rig.r->tile_session_started = true;
    rig.r->apply_settings_end = true;
    rig.r->prompt_relay = mw_prompt_relay{true, 1, true, true, 0, true};
    rig.r->broken.store(1);
    rig.r->cursor_large = true;
    rig.r->forwarding_blocked = true;
    // Gives fullscreen.start a value from the rig's clock, so the zero expected below has to come
    // from the session end.
    mw_stream_start_mark(&rig.r->fullscreen, rig.now);
    // The receiver holds only a pointer to these statistics, so the test reads the cleared values
    // from its own variable after the call.
    mw_audio_stats sound{};
    sound.period_start_ms = 5;
    sound.packets_received = 9;
    sound.level.frames = 480;
    rig.r->audio_stats = &sound;
    // Capturing starts only here, so what opening the session printed cannot satisfy the search
    // for "client disconnected".
    CaptureStderr();
    mw_session_end(rig.r.get());
    std::string err = GetCapturedStderr();
    EXPECT_FALSE(rig.r->cursor_large);
    EXPECT_FALSE(rig.r->forwarding_blocked) << "the window-not-full-screen flag";
    EXPECT_EQ(rig.r->fullscreen.start, 0u) << "the picture clock";
    EXPECT_EQ(sound.period_start_ms, 0u);
    EXPECT_EQ(sound.packets_received, 0u);
    EXPECT_EQ(sound.level.frames, 0u);
    // The order is part of the contract. Two calls occur twice and both places count:
    // input.release_held comes before the relay is switched off and again after
    // presenter.clear_presented, and presenter.set_system_cursor(0) comes on either side of the
    // end of the watch. Whoever adds a step to the session end has to enter it here at its exact
    // place.
    const std::vector<std::string> want = {
        "input.trackpad_follows_picture_stopped",
        "windows.step_aside_end",
        "windows.show_on_imac_reset",
        "display.cursor_scale_restore_at_exit",
        "presenter.warmth_cancel",
        "hook.light_session_end",
        "hook.input_walk_stop",
        "presenter.take_clock_offset",
        "presenter.cursor_set_smoothing",
        "display.set_show_on_imac",
        "presenter.set_system_cursor(0)",
        "input.watch_end",
        "input.end_watch_lease",
        "input.visit_init",
        "input.set_visit_active",
        "presenter.set_system_cursor(0)",
        "input.release_held",
        "input.set_relay_active(0)",
        "hook.local_input_watch",
        "input.disks_census_enable(0)",
        "input.camera_status_enable(0)",
        "windows.over_picture_dismiss_alert",
        "hook.probe_reset",
        "presenter.clear_presented",
        "input.release_held",
        "hook.clipboard_session_end",
        "display.allow_sleep",
        "hook.input_capture_apply",
        "display.set_streaming(0)",
        "display.clear_mac_cursor",
        "hook.ready_texts",
        "media.vtd_reset",
        "media.vtp_set_visible",
        "media.motion_reset",
        "presenter.set_arrival",
        "presenter.window_update",
        "display.hardware_cursor_used",
        "media.audio_close_idle",
    };
    EXPECT_EQ(rig.fakes.trace(), want);
    EXPECT_TRUE(rig.r->arrival_reapply) << "the next first picture switches the arrival on again";
    // A sock of -1 means no connection; the watchdog tests use the same mark to see that a session
    // has ended.
    EXPECT_EQ(rig.r->sock, -1);
    EXPECT_FALSE(rig.r->session_live);
    EXPECT_FALSE(rig.r->stream_active);
    EXPECT_EQ(rig.r->broken.load(), 0);
    EXPECT_STREQ(rig.r->control_mode, "off");
    EXPECT_STREQ(rig.r->status_key, "receiver.status.waiting_for_sender");
    EXPECT_TRUE(rig.r->session_ended);
    // An exact comparison works because the rig's clock moves only when a test moves it, so the
    // session end saw the same time as this line.
    EXPECT_EQ(rig.r->aside.not_before, rig.now + rig.r->aside.hold_off);
    EXPECT_NE(err.find("client disconnected"), std::string::npos);
}

// Without rig.open no connection was accepted, and the session end stops after the three calls
// that also begin the full trace. condition_generation still reads 1 afterwards, while
// session_ended stays false because no session was there to end.
TEST(SessionEnd, ShortPathWhenNoConnectionWasAccepted) {
    Rig rig;
    mw_session_end(rig.r.get());
    EXPECT_EQ(rig.fakes.trace(),
              (std::vector<std::string>{"input.trackpad_follows_picture_stopped",
                                        "windows.step_aside_end", "windows.show_on_imac_reset"}));
    EXPECT_EQ(rig.r->condition_generation.load(), 1u);
    EXPECT_FALSE(rig.r->session_ended);
}

TEST(SessionEnd, ReadyTextsWithoutAnAddressDropItFromTheHostLineToo) {
    Rig rig;
    mw_receiver *r = rig.r.get();
    // Cutting each address to an empty string leaves the receiver with no address of its own,
    // which selects the "no network" text.
    for (auto &a : r->addresses)
        a[0] = 0;
    // Both texts start with an old address, so the test fails if mw_ready_texts leaves either of
    // them as it was.
    snprintf(r->network_text, sizeof r->network_text, "10.0.0.7");
    snprintf(r->host_line, sizeof r->host_line, "imac (10.0.0.7)");
    // The order matters: the resources directory and the language must be set before mw_lang_load
    // reads the texts. The directory comes from the source tree, so the real French texts are
    // used.
    mw_bundle_set_resources_dir(
        (std::string(MW_SOURCE_DIR) + "/resources/receiver/Resources").c_str());
    mw_lang_set("fr");
    ASSERT_EQ(mw_lang_load(), 0);
    mw_ready_texts(r);
    // The accented letters are spelled as their UTF-8 bytes. Each hex escape ends where it should
    // because the letter after it, s or t, is not a hex digit.
    EXPECT_STREQ(r->network_text, "Aucun r\xc3\xa9seau d\xc3\xa9tect\xc3\xa9");
    // Language and resources directory belong to the whole process, not to the rig, so they are
    // put back for the tests that follow. The host line was already written and can still be
    // checked afterwards.
    mw_lang_set("auto");
    mw_lang_unload();
    mw_bundle_set_resources_dir(nullptr);
    EXPECT_EQ(std::string(r->host_line).find("10.0.0.7"), std::string::npos) << r->host_line;
    EXPECT_STRNE(r->host_line, "");
}

// Returns the file's bytes unchanged, line end included, so a caller can compare the exact
// contents. A file that cannot be opened gives an empty string, which then fails the caller's
// comparison.
std::string read_file(const std::string &path) {
    std::ifstream in(path);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration. istreambuf_iterator does not skip white space, so the final newline is kept.
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s;
}

// While the iMac is blanked, the old brightness lies in the file blank-restore, where it outlives
// the process. The restore sets that level again and removes the file, so a leftover file means
// that a blank was never undone.
TEST(Blanking, CrashLeavesTheLevelARestoreRemovesIt) {
    Rig rig;
    rig.fakes.brightness = 0.75;
    CaptureStderr();
    mw_imac_blank(rig.r.get(), true, "the Mac's screens slept");
    std::string err = GetCapturedStderr();
    // The file keeps four decimals, 0.75 becoming 0.7500, while the log line below shows two.
    EXPECT_EQ(read_file(rig.support("blank-restore")), "0.7500\n");
    EXPECT_NE(err.find("the Mac's screens slept: iMac blanked (brightness 0.75 saved); dark"),
              std::string::npos);
    EXPECT_EQ(rig.fakes.brightness, 0.0);
    // Empties the trace, so the check after the second blank sees only what that call did. A
    // second blank that went through would read the brightness as 0 and could save that as the
    // level to restore.
    rig.fakes.clear();
    mw_imac_blank(rig.r.get(), true, "again");
    EXPECT_TRUE(rig.fakes.trace().empty()) << "a second blank does nothing";
    CaptureStderr();
    mw_imac_blank(rig.r.get(), false, "the Mac's screens woke");
    err = GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(rig.support("blank-restore")));
    EXPECT_EQ(rig.fakes.brightness, 0.75);
    EXPECT_GE(rig.fakes.find("presenter.mac_screens_woke"), 0);
    EXPECT_NE(err.find("iMac restored (brightness 0.75 set, now 0.75; auto-brightness on)"),
              std::string::npos);
}

// With permission_bits at 1 the request is dropped as a whole: the blanked flag stays false and no
// neighbour is called, not even to read the brightness.
TEST(Blanking, NothingWhileSystemSettingsIsOpenForTheMac) {
    Rig rig;
    rig.r->permission_bits = 1;
    mw_imac_blank(rig.r.get(), true, "standby has been up a while");
    EXPECT_FALSE(rig.r->blank.blanked);
    EXPECT_TRUE(rig.fakes.trace().empty());
}

// Both cases have the same 40 minutes on screen and differ only in the panel-care file. "5" starts
// a refresher of 5 minutes with a white fill, while "5,60" goes straight to black.
TEST(Blanking, PanelCareDecidesRefresherOrDark) {
    struct Case {
        const char *care;
        bool refreshing;
    } cases[] = {{"5", true}, {"5,60", false}};
    for (const Case &c : cases) {
        // A new rig for each case, because a receiver that is already blanked ignores a further
        // blank.
        Rig rig;
        rig.write_support("panel-care", std::string(c.care) + "\n");
        // on_screen counts milliseconds: 40 * 60000 is 2,400,000, which the log line gives as 40
        // min.
        rig.r->refresher.on_screen = 40 * 60000;
        CaptureStderr();
        mw_imac_blank(rig.r.get(), true, "standby has been up a while");
        std::string err = GetCapturedStderr();
        // Both sides are true or false, so the same line demands the refresher in one case and
        // forbids it in the other.
        EXPECT_EQ(rig.r->refresher.state == MW_REFRESHER_REFRESHING, c.refreshing) << c.care;
        EXPECT_EQ(err.find("panel refresher for 5 min (40 min on screen") != std::string::npos,
                  c.refreshing)
            << err;
        EXPECT_GE(
            rig.fakes.find(c.refreshing ? "display.fill(255,255,255)" : "display.fill(0,0,0)"), 0);
    }
    // A file that holds no number is reported with its text, without the line end, so whoever
    // wrote it can see what was read.
    Rig rig;
    rig.write_support("panel-care", "soon\n");
    CaptureStderr();
    mw_imac_blank(rig.r.get(), true, "standby has been up a while");
    EXPECT_NE(GetCapturedStderr().find("panel-care file \"soon\" not understood"),
              std::string::npos);
}

// The fake's als plays the system's auto-brightness switch. It is on before the blank and off at
// the wake, so the restore has to turn it on again, with a single display.als_set call.
TEST(Blanking, AutoBrightnessComesBackOnce) {
    Rig rig;
    rig.fakes.als = 1;
    mw_imac_blank(rig.r.get(), true, "the Mac's screens slept");
    rig.fakes.als = 0; // the wake left it off
    CaptureStderr();
    mw_imac_blank(rig.r.get(), false, "the Mac's screens woke");
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("auto-brightness was off after the wake: turned back on"),
              std::string::npos);
    EXPECT_EQ(rig.fakes.als, 1);
    EXPECT_EQ(rig.fakes.count("display.als_set"), 1);
    // Auto-brightness goes off once more after the restore. The direct call must leave it off, so
    // the count stays at 1.
    rig.fakes.als = 0;
    mw_unblank_auto_brightness(rig.r.get(), true, 0);
    EXPECT_EQ(rig.fakes.count("display.als_set"), 1);
}

// With no HOME there is no place for the file: mw_blank_restore_keep returns -1 and says so, and
// it does not fall back to /tmp.
TEST(Blanking, WithoutHomeTheLevelIsNotKept) {
    Rig rig;
    const char *home = getenv("HOME");
    // The value is copied before unsetenv, since the pointer from getenv need not stay valid once
    // the environment changes.
    std::string saved = home ? home : "";
    unsetenv("HOME");
    CaptureStderr();
    EXPECT_EQ(mw_blank_restore_keep(0.5), -1);
    EXPECT_NE(GetCapturedStderr().find("can't keep the brightness to restore"), std::string::npos);
    // HOME belongs to the whole process, so it is put back before the test ends.
    setenv("HOME", saved.c_str(), 1);
    EXPECT_FALSE(std::filesystem::exists("/tmp/blank-restore"));
}

// The preferences' language choice: kept, applied (under "auto" the Mac's language wins), the
// ready texts and the language line follow, and the program hears of it; a language the
// receiver does not know changes nothing.
TEST(LanguageChoice, KeptAppliedAndShown) {
    Rig rig;
    mw_bundle_set_resources_dir(
        (std::string(MW_SOURCE_DIR) + "/resources/receiver/Resources").c_str());
    // A static variable can be used in the lambda without a capture, and a lambda without captures
    // can serve as a plain function pointer. Being static, it keeps its value if the test is run
    // again in the same process, hence the reset on the next line.
    static int told = 0;
    told = 0;
    rig.r->hooks.language_changed = [](mw_receiver *) { told++; };
    // This is the language the Mac's session reports, and the one that "auto" resolves to in the
    // cases below.
    snprintf(rig.r->session_language, sizeof rig.r->session_language, "fr");
    // The cases run in order on one rig and build on each other: told is a running total, and "xx"
    // repeats the expected values of the "auto" row because it must change nothing. "Français" is
    // split into two literals since the a after \xa7 is a hex digit and would otherwise be taken
    // into the escape.
    struct Case {
        const char *choice, *setting, *in_use, *line;
        int told;
    } cases[] = {
        {"de", "de", "de", "Deutsch", 1},
        {"auto", "auto", "fr",
         "Automatique \xc2\xb7 Fran\xc3\xa7"
         "ais",
         2},
        {"xx", "auto", "fr",
         "Automatique \xc2\xb7 Fran\xc3\xa7"
         "ais",
         2},
        {"it", "it", "it", "Italiano", 3},
    };
    for (const Case &c : cases) {
        mw_bridge_language_chosen(c.choice);
        EXPECT_STREQ(rig.r->language_setting, c.setting) << c.choice;
        EXPECT_STREQ(mw_lang_current(), c.in_use) << c.choice;
        EXPECT_STREQ(rig.r->language_line, c.line) << c.choice;
        EXPECT_STREQ(rig.r->status_key, "receiver.status.waiting_for_sender") << c.choice;
        EXPECT_EQ(told, c.told) << c.choice;
    }
    mw_lang_set("auto");
    mw_lang_unload();
    mw_bundle_set_resources_dir(nullptr);
}

} // namespace
} // namespace coretest
