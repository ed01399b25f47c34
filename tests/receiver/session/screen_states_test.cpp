// The screen-state records: ready window, hand-over, blank timer, refresher, full-screen retries.
#include "receiver/session/screen_states.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Drives the screen-state records directly, passing the time as a plain number, so limits can be
// tested one millisecond apart. Each record carries its state from call to call, which makes the
// order and the rising times within a test part of what is checked. The aside, hand-over and
// blank-timer steps return a small number that tells the caller what to do, 0 meaning nothing to
// show or change. The last test checks the order of callbacks through a table of operations that
// write to a shared list.
TEST(Aside, HoldOffAfterASessionEnded) {
    // At 52900 the hold-off still runs and at 53100 it is over. The record was set up at 1000, so
    // just the call at 50000 can be holding it back.
    for (uint64_t after : {2900u, 3100u}) {
        mw_aside a;
        mw_aside_init(&a, 1000, 0, MW_ASIDE_HOLD_OFF_MS);
        mw_aside_hold_off(&a, 50000); // a session ended at 50 s
        int got = mw_aside_step(&a, 50000 + after, false, true, true);
        EXPECT_EQ(got, after >= 3000 ? 1 : 0) << after;
    }
}

// Returns 1 to show and 2 to put away. The movement at 50000 restarts the 60000 ms, so the end
// comes at 110000; counted from the showing at 2000 it would have come at 62000.
TEST(Aside, MouseAloneNeverShowsItOnlyKeepsIt) {
    mw_aside a;
    mw_aside_init(&a, 0, 60000, 0);
    EXPECT_EQ(mw_aside_step(&a, 1000, false, false, true), 0);
    EXPECT_FALSE(a.shown);
    EXPECT_EQ(mw_aside_step(&a, 2000, false, true, true), 1);
    EXPECT_EQ(mw_aside_step(&a, 50000, false, false, true), 0); // kept alive
    EXPECT_EQ(mw_aside_step(&a, 109999, false, false, false), 0);
    EXPECT_EQ(mw_aside_step(&a, 110000, false, false, false), 2);
    // Without an aside-back time it stays until a Mac connects.
    mw_aside b;
    // A zero as the second number means no time limit: over a day later it is still up, and just
    // the connecting Mac takes it away.
    mw_aside_init(&b, 0, 0, 0);
    EXPECT_EQ(mw_aside_step(&b, 10, false, true, false), 1);
    EXPECT_EQ(mw_aside_step(&b, 100000000, false, false, false), 0);
    EXPECT_EQ(mw_aside_step(&b, 100000001, true, false, false), 2);
}

TEST(Aside, HoldsForWatching) {
    mw_aside a;
    mw_aside_init(&a, 0, 1000, 0);
    EXPECT_TRUE(mw_aside_hold(&a, 10));
    // Both reasons to put it away are present, the 1000 ms limit long past and a Mac connected,
    // yet the hold wins.
    EXPECT_EQ(mw_aside_step(&a, 5000, true, false, false), 0);
    mw_aside_hold_switch(&a);
    EXPECT_TRUE(a.held_mac_left);
    EXPECT_FALSE(mw_aside_may_show(&a, 6000));
    EXPECT_EQ(mw_aside_release(&a, 6000, true), 2);
    // With 1500 the edge lies at 3000, and 2999 is still too early. With 0 it is not due even at
    // 9999.
    EXPECT_TRUE(mw_aside_auto_due(3000, 1500, false, false, false, false));
    EXPECT_FALSE(mw_aside_auto_due(2999, 1500, false, false, false, false));
    EXPECT_FALSE(mw_aside_auto_due(9999, 0, false, false, false, false));
}

// The 20 s count from the first step that sees the Mac: 1000 + 20000 = 21000. After that the
// answer stays 0 while the Mac remains, and a step without it is needed before the hand-over can
// show again.
TEST(Handover, GivesUpAfter20sUntilTheMacComesBack) {
    mw_handover_timer t;
    mw_handover_timer_init(&t);
    EXPECT_EQ(mw_handover_timer_step(&t, 1000, true), 1);
    EXPECT_EQ(mw_handover_timer_step(&t, 20999, true), 1);
    EXPECT_EQ(mw_handover_timer_step(&t, 21000, true), 0);
    EXPECT_EQ(mw_handover_timer_step(&t, 26000, true), 0); // 25 s on the cable
    EXPECT_EQ(mw_handover_timer_step(&t, 27000, false), 0);
    EXPECT_EQ(mw_handover_timer_step(&t, 28000, true), 1);
    // The first two calls differ in the count alone: 0 gives scene 0 and 1 gives scene 1. The
    // third has count 0 again, but its fourth argument is false and the scene is 1. The last two
    // differ just in the final flag.
    EXPECT_EQ(mw_standby_scene_state(false, true, false, true, 0, false), 0);
    EXPECT_EQ(mw_standby_scene_state(false, true, false, true, 1, false), 1);
    EXPECT_EQ(mw_standby_scene_state(false, true, false, false, 0, false), 1);
    EXPECT_EQ(mw_standby_scene_state(true, false, false, true, 0, true), 0);
    EXPECT_EQ(mw_standby_scene_state(true, false, false, true, 0, false), 1);
}

// Returns 1 to blank and 2 to restore. The 1 comes once at 600000 and is not repeated at 700000,
// so a caller may step as often as it likes.
TEST(BlankTimer, FiresOnceAndResets) {
    mw_blank_timer t;
    mw_blank_timer_init(&t, 0, 600000);
    EXPECT_EQ(mw_blank_timer_step(&t, 599999, false, false), 0);
    EXPECT_EQ(mw_blank_timer_step(&t, 600000, false, false), 1);
    EXPECT_EQ(mw_blank_timer_step(&t, 700000, false, false), 0);
    EXPECT_EQ(mw_blank_timer_step(&t, 700001, false, true), 2);
    EXPECT_EQ(mw_blank_timer_step(&t, 700002, true, false), 0);
    EXPECT_TRUE(mw_blank_timer_carry(&t, 9, true, true));
    EXPECT_FALSE(mw_blank_timer_carry(&t, 9, true, false));
    // A level comes back just when the panel is dark now and the saved level is worth restoring;
    // -1 means leave the brightness alone. At 0.5 the panel is already lit, and a saved 0.005 is
    // too dim.
    EXPECT_EQ(mw_blank_restore_level(0.8, 0.0), 0.8);
    EXPECT_EQ(mw_blank_restore_level(0.8, 0.5), -1);
    EXPECT_EQ(mw_blank_restore_level(0.005, 0.0), -1);
}

// Texts are in minutes and results in milliseconds: "5" gives 5 * 60000 = 300000. A missing second
// number means 30 minutes, while a written 0 stays 0. The limits are 120 and 1440, both included.
TEST(Refresher, ParseCases) {
    struct Case {
        const char *text;
        int rc;
        int64_t refresh, after;
    } cases[] = {
        {"5", 0, 300000, 1800000},
        {"5,0", 0, 300000, 0},
        {"5,60", 0, 300000, 3600000},
        {"120,1440", 0, 7200000, 86400000},
        {"121", -1, 0, 0},
        {"5,", -1, 0, 0},
        {"", -1, 0, 0},
        {"5,1441", -1, 0, 0},
        {"5x", -1, 0, 0},
        {",5", -1, 0, 0},
    };
    for (const Case &c : cases) {
        int64_t r = 0, a = 0;
        EXPECT_EQ(mw_refresher_parse(c.text, &r, &a), c.rc) << c.text;
        // On a refused text the outputs are not looked at.
        if (c.rc == 0) {
            EXPECT_EQ(r, c.refresh) << c.text;
            EXPECT_EQ(a, c.after) << c.text;
        }
    }
}

TEST(Refresher, ColourBlendsInTheLastHalfSecond) {
    mw_refresher f;
    mw_refresher_init(&f, 300000, 0);
    ASSERT_EQ(mw_refresher_start(&f, 0), MW_REFRESHER_REFRESHING);
    // The blend runs from 2500 to 3000, so 2750 is halfway: red stays 1 while green and blue have
    // dropped to 0.5.
    mw_rgb c = mw_refresher_colour(&f, 2750); // white halfway to red
    EXPECT_DOUBLE_EQ(c.r, 1.0);
    EXPECT_DOUBLE_EQ(c.g, 0.5);
    EXPECT_DOUBLE_EQ(c.b, 0.5);
    c = mw_refresher_colour(&f, 3000);
    EXPECT_DOUBLE_EQ(c.g, 0.0);
    EXPECT_EQ(mw_refresher_step(&f, 299999), MW_REFRESHER_REFRESHING);
    EXPECT_EQ(mw_refresher_step(&f, 300000), MW_REFRESHER_DARK);
    c = mw_refresher_colour(&f, 300001);
    // No component can be negative here, so a sum of 0 means black.
    EXPECT_DOUBLE_EQ(c.r + c.g + c.b, 0.0);
}

TEST(Refresher, OnScreenTimeDecides) {
    mw_refresher f;
    mw_refresher_init(&f, 300000, 1800000);
    mw_refresher_account(&f, 0, true);
    for (int64_t t = 4000; t <= 40 * 60000; t += 4000)
        mw_refresher_account(&f, t, true);
    // The call at 0 just sets the starting point; the 600 steps of 4 s after it add up to the full
    // 40 minutes.
    EXPECT_EQ(f.on_screen, 40 * 60000 - 0);
    EXPECT_EQ(mw_refresher_start(&f, 40 * 60000), MW_REFRESHER_REFRESHING);
    // Stopping early credits the part that ran: 150000 of 300000 ms is half, so half of the 40
    // minutes is taken off.
    mw_refresher_stop(&f, 40 * 60000 + 150000); // half of the refresh time
    EXPECT_EQ(f.on_screen, 20 * 60000);
    mw_refresher g;
    mw_refresher_init(&g, 300000, 3600000);
    g.on_screen = 40 * 60000;
    // 40 minutes on screen are below the 60 asked for, so the start goes straight to dark.
    EXPECT_EQ(mw_refresher_start(&g, 0), MW_REFRESHER_DARK);
}

TEST(FullScreen, FiveTriesFirstAfter1500ThenEvery2s) {
    mw_fullscreen_retry f{};
    mw_stream_start_mark(&f, 10000);
    std::vector<uint64_t> tries;
    // Steps of 250 ms land exactly on the due times. The loop runs on to 40000 to show that no
    // sixth try follows the one at 19500.
    for (uint64_t t = 10000; t <= 40000; t += 250)
        if (mw_fullscreen_retry_due(&f, t, true, false)) tries.push_back(t);
    EXPECT_EQ(tries, (std::vector<uint64_t>{11500, 13500, 15500, 17500, 19500}));
    // A window that is full screen needs no try, and seeing it so sets the count back to zero for
    // a later loss.
    EXPECT_FALSE(mw_fullscreen_retry_due(&f, 50000, true, true));
    EXPECT_EQ(f.tries, 0);
}

// The operations are lambdas without captures, so they write here. The list is cleared before each
// part that is compared.
std::vector<std::string> g_watch_calls;

TEST(Watch, BeginAndFinishCallTheOperationsInOrder) {
    static const mw_watch_ops ops = {
        [](void *) { g_watch_calls.push_back("prepare"); },
        [](void *, const mw_watch_saved *s) {
            g_watch_calls.push_back("keep " +
                                    std::to_string(static_cast<int>(s->brightness * 100)));
        },
        [](void *) { g_watch_calls.push_back("night shift back"); },
        [](void *) { g_watch_calls.push_back("enter"); },
        [](void *, const mw_watch_saved *s) {
            g_watch_calls.push_back("leave " +
                                    std::to_string(static_cast<int>(s->brightness * 100)));
        },
    };
    struct Case {
        bool mode, warmth;
        std::vector<std::string> begin;
    };
    // Without warmth the "night shift back" step is left out and the others keep their order. With
    // the mode off no operation runs at all.
    const Case cases[] = {
        {true, true, {"prepare", "keep 60", "night shift back", "enter"}},
        {true, false, {"prepare", "keep 60", "enter"}},
        {false, true, {}},
    };
    for (const Case &c : cases) {
        mw_watch_record w;
        mw_watch_record_init(&w, c.mode, nullptr);
        EXPECT_STREQ(w.state, "off");
        EXPECT_EQ(mw_watch_try_start(&w, true), c.mode);
        EXPECT_FALSE(mw_watch_try_start(&w, false));
        g_watch_calls.clear();
        mw_watch_saved saved{0.6, 0.3, c.warmth, 1};
        mw_watch_begin(&w, c.mode, &ops, nullptr, &saved);
        EXPECT_EQ(g_watch_calls, c.begin);
        EXPECT_EQ(w.active, c.mode);
        g_watch_calls.clear();
        mw_watch_begin(&w, c.mode, &ops, nullptr, &saved);
        EXPECT_TRUE(g_watch_calls.empty()) << "a second begin while watching does nothing";
        // Finish is given no saved values, yet "leave 60" is expected: the record has to keep them
        // from begin. The second finish must add nothing.
        mw_watch_finish(&w, c.mode, &ops, nullptr);
        mw_watch_finish(&w, c.mode, &ops, nullptr);
        EXPECT_EQ(g_watch_calls,
                  c.mode ? std::vector<std::string>{"leave 60"} : std::vector<std::string>{});
        EXPECT_FALSE(w.active);
    }
}

} // namespace
