// The permission poll, line, input path, the watch over an open ask on the test's clock, and
// the banner's decisions.
#include "receiver/session/permission_watch.h"

#include "receiver/base/bundle_paths.h"
#include "receiver/base/lang.h"
#include "tests/receiver/session/rig.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using coretest::Rig;

// A rig with a poll whose states the test writes by hand. settings_ctx points at the member
// running, so a Watch has to stay where it was built.
struct Watch {
    Rig rig;
    mw_permission_poll poll;
    mw_permission_watch w;
    bool running = true;
    int applied = 0;
    Watch() {
        w.poll = &poll;
        w.settings_running = [](void *ctx) { return *static_cast<bool *>(ctx); };
        w.settings_ctx = &running;
        rig.r->hooks.input_capture_apply = [](mw_receiver *) {};
    }
    void states(int im, int ax) {
        poll.input_monitoring = im;
        poll.accessibility = ax;
    }
    // Returns only what this one step logged. gtest allows a single stderr capture at a time, so a
    // test ends its own before it calls this.
    std::string step(uint64_t now) {
        testing::internal::CaptureStderr();
        mw_permission_watch_step(rig.r.get(), &w, now);
        return testing::internal::GetCapturedStderr();
    }
};

TEST(PermissionPoll, FastWhileMissingElseEveryTenSeconds) {
    mw_permission_poll p;
    // Static, so the lambda can count in it without a capture; each real read adds 2, one for each
    // permission.
    static int reads = 0;
    auto yes = [] {
        reads++;
        return true;
    };
    p.fast = 0;
    mw_permission_poll_tick(&p, 100, yes, yes); // never read: reads
    EXPECT_EQ(reads, 2);
    // 8900 ms after the read at 100, so too early; 10100 is the full 10000 ms later and reads.
    mw_permission_poll_tick(&p, 9000, yes, yes);
    EXPECT_EQ(reads, 2);
    mw_permission_poll_tick(&p, 10100, yes, yes);
    EXPECT_EQ(reads, 4);
    p.fast = 1;
    // Only 250 ms after the last read, but fast is on.
    mw_permission_poll_tick(&p, 10350, yes, yes);
    EXPECT_EQ(reads, 6);
    EXPECT_EQ(p.accessibility.load(), 1);
}

TEST(PermissionLine, LanguagesAndPaths) {
    char line[MW_PERMISSION_LINE];
    // A language with no text of its own here gets the English line.
    mw_status_permission_line_set(line, sizeof line, "fr", true, false);
    EXPECT_STREQ(line, "Input Monitoring: OK   Accessibility: Missing");
    mw_status_permission_line_set(line, sizeof line, "de", false, true);
    EXPECT_STREQ(line, "Input-Monitoring: Fehlt   Bedienungshilfen: OK");
    struct Case {
        const char *mode;
        int ax, im, code, pane;
    };
    // Accessibility not yet known (-1) gives code 0 even with Input Monitoring granted. With both
    // missing the pane is 1, Accessibility, which goes ahead of 2, Input Monitoring. In
    // senderMaster the result is code 3 and no pane, even with both missing.
    const Case cases[] = {{"receiverMaster", -1, 1, 0, 0},
                          {"", 1, 1, 1, 0},
                          {"receiverMaster", 1, 0, 2, 2},
                          {"receiverMaster", 0, 0, 2, 1},
                          {"senderMaster", 0, 0, 3, 0}};
    for (const Case &c : cases) {
        mw_input_path p = mw_input_path_of(c.mode, c.ax, c.im);
        EXPECT_EQ(p.code, c.code) << c.mode << c.ax << c.im;
        EXPECT_EQ(p.pane, c.pane) << c.mode << c.ax << c.im;
    }
    EXPECT_STREQ(mw_input_path_name(9), "unknown");
}

// The shipped tables: a chosen language by its name in the language in use, "auto" with the
// language it resolved to.
TEST(LanguageLine, TheChoiceOrAutomaticWithTheLanguageInUse) {
    mw_bundle_set_resources_dir(
        (std::string(MW_SOURCE_DIR) + "/resources/receiver/Resources").c_str());
    struct Case {
        const char *in_use, *choice, *line;
    } cases[] = {
        {"de", "de", "Deutsch"},
        {"en", "fr", "French"},
        {"en", "auto", "Automatic \xc2\xb7 English"},
        {"it", "auto", "Automatica \xc2\xb7 Italiano"},
        {"en", "", "Automatic \xc2\xb7 English"},
    };
    for (const Case &c : cases) {
        mw_lang_set(c.in_use);
        ASSERT_EQ(mw_lang_load(), 0);
        char line[MW_LANGUAGE_LINE];
        mw_status_language_line_set(line, sizeof line, c.choice);
        EXPECT_STREQ(line, c.line) << c.in_use << " " << c.choice;
    }
    // The language and the resource folder are shared by the whole test program, so they are put
    // back for later tests.
    mw_lang_set("auto");
    mw_lang_unload();
    mw_bundle_set_resources_dir(nullptr);
}

TEST(PermissionWatch, AnAskForBothStaysOpenForTheOneStillMissing) {
    Watch t;
    testing::internal::CaptureStderr();
    // 1 asks for Accessibility and 2 for Input Monitoring, so both are open until the first grant.
    mw_permission_ask_open(t.rig.r.get(), &t.w, 1, 1000, nullptr);
    mw_permission_ask_open(t.rig.r.get(), &t.w, 2, 1000, nullptr);
    testing::internal::GetCapturedStderr();
    t.states(0, 1); // Accessibility granted
    std::string log = t.step(1250);
    // Only the granted one's bit is gone; the ask ends, with its line, when the last bit clears.
    EXPECT_EQ(t.rig.r->permission_bits, uint32_t(MW_ASIDE_INPUT_MONITORING));
    EXPECT_NE(log.find("[input] input path needs permission: open Input Monitoring"),
              std::string::npos)
        << log;
    t.states(1, 1);
    log = t.step(1500);
    EXPECT_EQ(t.rig.r->permission_bits, 0u);
    EXPECT_NE(log.find("the iMac permissions it asked for are granted: back to the standby"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[input] input path enabled"), std::string::npos) << log;
    EXPECT_EQ(t.poll.fast.load(), 0);
}

TEST(PermissionWatch, AClosedSettingsWindowEndsTheAskOnlyAfterFiveSeconds) {
    struct Case {
        bool running;
        uint64_t at;
        const char *ends; // null: still open
    };
    // With the settings closed, 3000 ms is still within the grace and 5000 is its end. With them
    // running, the limit is 5 minutes, 300000 ms: 299000 is inside, 301000 past it.
    const Case cases[] = {
        {false, 3000, nullptr},
        {false, 5000, "System Preferences closed without them"},
        {true, 299000, nullptr},
        {true, 301000, "not granted within 5 minutes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at);
        Watch t;
        t.states(0, 1);
        // Takes up the starting states and anything logged for them before the ask, so the later
        // step can be expected to log nothing while the ask stays open.
        t.step(0);
        testing::internal::CaptureStderr();
        mw_permission_ask_open(t.rig.r.get(), &t.w, 2, 0, "for the Mac");
        testing::internal::GetCapturedStderr();
        t.running = c.running;
        std::string log = t.step(c.at);
        if (c.ends) {
            EXPECT_NE(log.find(c.ends), std::string::npos) << log;
            EXPECT_EQ(t.rig.r->permission_bits, 0u);
        } else {
            EXPECT_EQ(log, "");
            EXPECT_EQ(t.rig.r->permission_bits, uint32_t(MW_ASIDE_INPUT_MONITORING));
        }
    }
}

TEST(PermissionBanner, NotNowLastsTheSessionAndAHeldButtonDelaysIt) {
    Watch t;
    mw_receiver *r = t.rig.r.get();
    t.states(0, 1);
    t.step(0);
    t.rig.open(true);
    // The three flags tell whether the banner shows now, whether a button is held and whether
    // sharing is on; the result is whether it should show.
    EXPECT_TRUE(mw_permission_banner_step(r, &t.w, false, false, true)); // armed by the session
    EXPECT_EQ(t.w.banner_kind, 2);
    testing::internal::CaptureStderr();
    mw_permission_banner_not_now(&t.w);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(mw_permission_banner_step(r, &t.w, true, false, true));
    // The session ends; the next live one shows it again, but not under a held button.
    r->session_live = false;
    // A step has to see the session down for the banner to forget the "not now"; the next live
    // session then starts afresh.
    EXPECT_FALSE(mw_permission_banner_step(r, &t.w, true, false, true));
    r->session_live = true;
    EXPECT_FALSE(mw_permission_banner_step(r, &t.w, false, true, true));
    // The held button only puts the banner off: it stays armed, and the next step without the
    // button shows it.
    EXPECT_TRUE(t.w.armed);
    EXPECT_TRUE(mw_permission_banner_step(r, &t.w, false, false, true));
    // Sharing off, or an ask open: hidden.
    EXPECT_FALSE(mw_permission_banner_step(r, &t.w, true, false, false));
    r->permission_bits = MW_ASIDE_INPUT_MONITORING;
    EXPECT_FALSE(mw_permission_banner_step(r, &t.w, true, false, true));
    EXPECT_FALSE(t.w.armed);
    r->permission_bits = 0;
}

} // namespace
