// The main loop's screen-state steps on the recording neighbours.
#include "rig.h"

#include "receiver/base/packet_types.h"
#include "receiver/session/blanking.h"
#include "receiver/session/screen_steps.h"

#include <memory>

#include <gtest/gtest.h>

namespace coretest {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Runs single steps of the main loop on a Rig: a test sets fields of the receiver, moves rig.now,
// calls a step, then looks at the receiver, the fakes' recorded calls and the captured stderr.
// Time has to be moved before a step, because the step asks the clock hook. Each capture must be
// collected before the next begins. The two ages feed a hook that some tests install; they keep
// their values from test to test, so a test sets those it depends on.
std::atomic<int64_t> g_touched{-1}, g_any{-1};

// The hook cannot capture, so it reads the two globals. The Rig's own set-up does not install it,
// so a test that needs input ages calls this after creating its Rig.
void ages(Rig &rig) {
    rig.r->hooks.local_input_ages = [](mw_receiver *, int64_t *t, int64_t *a) {
        *t = g_touched.load();
        *a = g_any.load();
    };
}

TEST(ScreenSteps, StandbyBlankAndTheTouchThatRestores) {
    Rig rig;
    ages(rig);
    rig.r->keep_unlocked = true;
    mw_blank_timer_init(&rig.r->blank_timer, rig.now, 600000);
    // The last input is 5 s old and the clock moves by exactly the 600000 ms limit, which is
    // enough to blank.
    g_any = 5000;
    CaptureStderr();
    rig.now += 600000;
    mw_step_standby_blank(rig.r.get());
    EXPECT_TRUE(rig.r->blank.blanked);
    // An input just 10 ms old is newer than the blanking, so the next step takes it for a touch
    // and restores.
    g_any = 10;
    rig.now += 1000;
    mw_step_standby_blank(rig.r.get());
    std::string err = GetCapturedStderr();
    EXPECT_FALSE(rig.r->blank.blanked);
    EXPECT_NE(err.find("standby has been up a while: iMac blanked"), std::string::npos);
    EXPECT_NE(err.find("the iMac was touched: iMac restored"), std::string::npos);
}

// Auto-brightness that the panel switched off only after it woke is caught 5 s after the
// un-blank, once; before then, and afterwards, the step does nothing.
TEST(ScreenSteps, FiveSecondsAfterTheUnblankAutoBrightnessIsLookedAtAgain) {
    Rig rig;
    // Set before the blanking so that there is a state to return to: auto-brightness on and
    // brightness at 0.6.
    rig.fakes.als = 1;
    rig.fakes.brightness = 0.6;
    CaptureStderr();
    mw_imac_blank(rig.r.get(), true, "standby has been up a while");
    rig.now += 60000;
    mw_imac_blank(rig.r.get(), false, "the iMac was touched");
    EXPECT_EQ(rig.r->unblank_deadline, rig.now + 5000);
    rig.fakes.als = 0; // the panel's own wake turned it off
    // One millisecond short of the deadline nothing may happen; the single millisecond added below
    // reaches it.
    rig.now += 4999;
    mw_step_unblank_follow_up(rig.r.get());
    EXPECT_EQ(rig.fakes.count("display.als_set"), 0);
    rig.now += 1;
    mw_step_unblank_follow_up(rig.r.get());
    rig.now += 5000;
    mw_step_unblank_follow_up(rig.r.get());
    std::string err = GetCapturedStderr();
    EXPECT_EQ(rig.fakes.count("display.als_set"), 1);
    // The deadline is cleared once it has been handled, which is why the step 5000 ms later did
    // nothing.
    EXPECT_EQ(rig.r->unblank_deadline, 0u);
    EXPECT_NE(err.find("auto-brightness was off after the wake: turned back on"),
              std::string::npos)
        << err;
    const std::string line = "5 s after the un-blank: brightness 0.60, auto-brightness";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    // The first and the last match are the same place, so the line was written once.
    EXPECT_EQ(err.find(line), err.rfind(line)) << "once";
}

TEST(ScreenSteps, ReadyWindowHoldOffAfterASessionEnded) {
    for (uint64_t after : {2900u, 3100u}) {
        // Each time gets a fresh Rig, as a window shown in one round would spoil the next.
        Rig rig;
        ages(rig);
        mw_aside_init(&rig.r->aside, rig.now, 0, MW_ASIDE_HOLD_OFF_MS);
        mw_aside_hold_off(&rig.r->aside, rig.now); // a session ended now
        rig.now += after;
        // Both ages are 100 ms, so the touch is recent in either round and just the hold-off
        // decides.
        g_touched = 100;
        g_any = 100;
        CaptureStderr();
        mw_step_aside(rig.r.get());
        std::string err = GetCapturedStderr();
        EXPECT_EQ(rig.r->aside.shown, after >= 3000) << after;
        EXPECT_EQ(rig.fakes.count("display.set_ready_window"), after >= 3000 ? 1 : 0);
    }
}

TEST(ScreenSteps, HandOverShowsFor20sThenStandby) {
    Rig rig;
    rig.r->tb_link_present = true;
    CaptureStderr();
    // Passes run at 0 to 25 s. The hand-over starts with the first one and is given up at 20 s,
    // leaving passes that must not bring it back.
    for (int s = 0; s <= 25; s++) {
        mw_step_handover(rig.r.get());
        rig.now += 1000;
    }
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("a Mac is on the cable: the hand-over while it connects"),
              std::string::npos);
    EXPECT_NE(err.find("no Mac connected yet: standby"), std::string::npos);
    EXPECT_EQ(rig.r->handover_answer, 0);
}

TEST(ScreenSteps, RefresherFillsWhileBlanked) {
    Rig rig;
    // The file asks for a refresh of 5 minutes and gives no second number, so the default of 30
    // minutes on screen applies. The 40 minutes set below are enough to start a refresh instead of
    // staying dark.
    rig.write_support("panel-care", "5\n");
    rig.r->refresher.on_screen = 40 * 60000;
    CaptureStderr();
    mw_imac_blank(rig.r.get(), true, "standby has been up a while");
    // Drops the calls made by the blanking itself, so the fills counted below come from the
    // refresher.
    rig.fakes.clear();
    rig.now += 40;
    mw_step_panel_refresher(rig.r.get());
    EXPECT_EQ(rig.fakes.count("display.fill(255,255,255)"), 0) << "within 50 ms";
    // 40 + 10 ms reach the 50 ms after which the first white fill is due.
    rig.now += 10;
    mw_step_panel_refresher(rig.r.get());
    EXPECT_EQ(rig.fakes.count("display.fill(255,255,255)"), 1);
    rig.now += 5 * 60000;
    mw_step_panel_refresher(rig.r.get());
    EXPECT_NE(GetCapturedStderr().find("panel refresher done; dark"), std::string::npos);
    EXPECT_GE(rig.fakes.find("display.fill(0,0,0)"), 0);
}

// A display running full screen asks five times for full screen again and stops forwarding
// while its window is not; one started "--windowed" is a window on purpose: neither.
TEST(ScreenSteps, FullScreenRetriesOnlyWhenFullScreenIsNeeded) {
    for (bool windowed : {false, true}) {
        SCOPED_TRACE(windowed ? "windowed" : "full screen");
        Rig rig;
        rig.open(true);
        rig.r->tile_path = true;
        rig.r->stream_active = true;
        rig.r->windowed = windowed;
        mw_stream_start_mark(&rig.r->fullscreen, rig.now);
        CaptureStderr();
        // 80 passes of 250 ms make 20 s. The fifth try is due 9.5 s after the mark, so the rest of
        // the time would reveal a sixth.
        for (int i = 0; i < 80; i++) {
            rig.now += 250;
            mw_step_fullscreen_check(rig.r.get());
        }
        std::string err = GetCapturedStderr();
        EXPECT_EQ(rig.fakes.count("presenter.window_left_full_screen"), windowed ? 0 : 5);
        EXPECT_EQ(err.find("window not full screen: the iMac's own mouse works it") !=
                      std::string::npos,
                  !windowed);
        // For the windowed run the shorter text is searched for, so a try of any number would be
        // found.
        EXPECT_EQ(err.find(windowed ? "re-entering" : "re-entering (try 5)") != std::string::npos,
                  !windowed);
        EXPECT_EQ(rig.r->forwarding_blocked, !windowed);
    }
}

TEST(ScreenSteps, StandbySceneDuringTheHandOverCountsThePairedMacs) {
    struct Case {
        bool pairing;
        uint64_t peers;
        int scene;
    };
    // Scene 0 is expected just with pairing in use and no Mac paired yet. Without a store there is
    // no count to go by, and the scene is 1.
    const Case cases[] = {{true, 0, 0}, {true, 1, 1}, {true, 3, 1}, {false, 0, 1}};
    for (const Case &c : cases) {
        // Created before the Rig and so destroyed after it; the receiver gets just a bare pointer
        // to it.
        auto store = std::make_unique<mw_pair_store>();
        store->has_identity = 1;
        store->peer_count = c.peers;
        Rig rig(true, c.pairing ? store.get() : nullptr);
        rig.r->handover_answer = 1; // a Mac on the cable, no session yet
        mw_step_standby_scene(rig.r.get());
        EXPECT_EQ(rig.fakes.count("display.draw_standby(" + std::to_string(c.scene) + ")"), 1)
            << "pairing " << c.pairing << ", " << c.peers << " paired";
    }
}

// Tile packets every 250 ms; the cursor state packets the Mac sends, or not.
TEST(ScreenSteps, CursorWatchdogFollowsTheDispatchedPackets) {
    Rig rig;
    rig.open(true);
    // The clock moves first, so packets and step see the same time. The watchdog speaks from the
    // hand-over step, while the dispatched packets tell it what arrived.
    auto pass = [&](bool tile, bool cursor) {
        rig.now += 250;
        if (tile) rig.dispatch(MW_PKT_TILES, std::string(20, '\0'));
        if (cursor) rig.dispatch(MW_PKT_CURSOR_STATE, std::string("{\"x\":1}"));
        mw_step_handover(rig.r.get());
    };
    const std::string line = "[cursor] no cursor update for 2 s while streaming";
    // Goes on one character behind each match, so it counts the lines instead of merely finding
    // one.
    auto lines = [&](const std::string &err) {
        int n = 0;
        for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
            n++;
        return n;
    };
    CaptureStderr();
    for (int i = 0; i < 7; i++) // the first tile stands for a cursor update: 1,750 ms of silence
        pass(true, false);
    EXPECT_EQ(lines(GetCapturedStderr()), 0);
    CaptureStderr();
    // These 3 s follow on from the silence above and cross the 2 s limit, but the warning may come
    // just once.
    for (int i = 0; i < 12; i++)
        pass(true, false);
    EXPECT_EQ(lines(GetCapturedStderr()), 1) << "once, however long the silence";
    CaptureStderr();
    pass(true, true);
    // Nine passes after the cursor update make 2250 ms, just over the limit.
    for (int i = 0; i < 9; i++)
        pass(true, false);
    EXPECT_EQ(lines(GetCapturedStderr()), 1) << "a cursor update lets it warn again";
    CaptureStderr();
    pass(true, true);
    for (int i = 0; i < 12; i++)
        pass(false, false);
    EXPECT_EQ(lines(GetCapturedStderr()), 0) << "no frames: a still picture, no warning";
    rig.watching = true;
    CaptureStderr();
    for (int i = 0; i < 12; i++)
        pass(true, false);
    EXPECT_EQ(lines(GetCapturedStderr()), 0) << "not while watching on the iMac";
}

TEST(ScreenSteps, NoFullScreenCheckWhileThePictureIsAside) {
    // With no bits set, each of the 20 passes asks the presenter about its window. A single set
    // bit of the three tried is enough to stop the asking.
    for (uint32_t bits : {0u, 1u, 2u, 4u}) {
        Rig rig;
        rig.open(true);
        rig.r->tile_path = true;
        rig.r->stream_active = true;
        rig.r->permission_bits = bits;
        mw_stream_start_mark(&rig.r->fullscreen, rig.now);
        CaptureStderr();
        // 5 s are well past the first retry at 1.5 s, so a check that was merely late would still
        // be counted.
        for (int i = 0; i < 20; i++) {
            rig.now += 250;
            mw_step_fullscreen_check(rig.r.get());
        }
        // The text is not needed, but the capture has to be closed before the next round opens
        // another.
        GetCapturedStderr();
        EXPECT_EQ(rig.fakes.count("presenter.window_counts_as_full_screen"), bits ? 0 : 20) << bits;
    }
}

} // namespace
} // namespace coretest
