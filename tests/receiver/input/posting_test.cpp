// The Mac's input messages posted through a recording poster.
#include "receiver/input/posting.h"
#include "receiver/input/tap_feed.h"

#include "platform/clock/clock.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The time every Rig's state reads. Tests move it by hand, so key ages can be checked to the exact
// millisecond without sleeping.
uint64_t g_now = 1000;
uint64_t clock_now() { return g_now; }

// Couples one posting state to a recorder. Messages go in as raw JSON bytes through msg or mode,
// and whatever they post comes out as strings such as "key 44 down". The constructor also sets the
// shared clock back to 1000, so a test that advanced it does not shift the key ages of the next
// one.
struct Rig {
    mw_recording_poster rec;
    mw_input_post s;
    Rig() {
        s.poster = mw_recording_poster_as_poster(&rec);
        s.now_ms = clock_now;
        g_now = 1000;
    }
    void msg(const std::string &m) {
        mw_input_from_sender(&s, reinterpret_cast<const uint8_t *>(m.data()), m.size());
    }
    bool mode(const std::string &m, bool watch = true) {
        return mw_input_control_mode(&s, reinterpret_cast<const uint8_t *>(m.data()), m.size(),
                                     watch);
    }
    // Returns the posts since the last take and empties the list. It touches only the recorder:
    // the pass budget already spent and any lines or movement still owed stay as they were in the
    // state, which the budget tests rely on.
    std::vector<std::string> take() {
        auto p = rec.posts;
        rec.posts.clear();
        return p;
    }
};

using V = std::vector<std::string>;

// Mac key codes come out as this machine's codes (6 becomes 44), and a drag comes out as a plain
// relative move, since the held button already makes it a drag.
TEST(Posting, KeysButtonsScrollAndMoves) {
    Rig r;
    r.msg(R"({"kind":"keyDown","keyCode":6})");
    r.msg(R"({"kind":"keyUp","keyCode":6})");
    // A key message without a keyCode posts nothing.
    r.msg(R"({"kind":"keyDown"})");
    EXPECT_EQ(r.take(), (V{"key 44 down", "key 44 up"}));
    // Each wheel line is one press and release of a wheel button. scrollY -3 gives three clicks of
    // button 5, then scrollX 2 gives two of button 6; the vertical axis goes first.
    r.msg(R"({"kind":"scroll","scrollX":2,"scrollY":-3})");
    EXPECT_EQ(r.take(), (V{"button 5 down", "button 5 up", "button 5 down", "button 5 up",
                           "button 5 down", "button 5 up", "button 6 down", "button 6 up",
                           "button 6 down", "button 6 up"}));
    r.msg(R"({"kind":"leftDown"})");
    // A repeated press is posted again but counted once, so the single leftUp below brings the
    // count back to 0.
    r.msg(R"({"kind":"leftDown"})");
    EXPECT_EQ(r.s.button_count, 1u);
    r.msg(R"({"kind":"leftDrag","dx":4,"dy":-2})");
    r.msg(R"({"kind":"leftUp"})");
    EXPECT_EQ(r.s.button_count, 0u);
    r.msg(R"({"kind":"rightDown"})");
    EXPECT_EQ(r.take(), (V{"button 1 down", "button 1 down", "move 4 -2", "button 1 up",
                           "button 3 down"}));
    // An unknown kind and a message with no kind are both ignored.
    r.msg(R"({"kind":"nonsense"})");
    r.msg(R"({"dx":3})");
    EXPECT_TRUE(r.take().empty());
}

// A flood of scroll messages posts no more than a pass's budget; the rest is carried, within
// its bound, to the passes after, and a button after the scroll never lands before it.
TEST(Posting, ScrollFloodIsBoundedPerPassAndCarriedWithinItsBound) {
    // Fifty messages ask for 5000 lines on each axis, and every line costs two posts, far more
    // than one pass or the carry can hold.
    Rig r;
    for (int i = 0; i < 50; i++)
        r.msg(R"({"kind":"scroll","scrollX":-100,"scrollY":100})");
    EXPECT_EQ(r.take().size(), size_t(MW_POST_PASS_BUDGET)) << "one pass, one budget";
    // The carry keeps the direction of each axis, so it stops at plus the bound for scrollY 100
    // and at minus the bound for scrollX -100. What did not fit is counted in dropped_lines.
    EXPECT_EQ(r.s.owed_lines_y, MW_SCROLL_CARRY_MAX);
    EXPECT_EQ(r.s.owed_lines_x, -MW_SCROLL_CARRY_MAX);
    EXPECT_GT(r.s.dropped_lines, 0u);
    // The next passes post what was carried, the vertical wheel first, and stop there.
    size_t total = 0;
    std::vector<std::string> all;
    // Each call opens a new pass with a fresh budget. No messages arrive in between, so all that
    // is posted here comes from the carry.
    for (int pass = 0; pass < 10; pass++) {
        mw_input_post_pass(&r.s);
        V posts = r.take();
        EXPECT_LE(posts.size(), size_t(MW_POST_PASS_BUDGET));
        total += posts.size();
        all.insert(all.end(), posts.begin(), posts.end());
    }
    // Two axes, each with MW_SCROLL_CARRY_MAX lines, at a press and a release per line, make four
    // times the bound.
    EXPECT_EQ(total, size_t(4 * MW_SCROLL_CARRY_MAX));
    // Positive vertical lines are button 4 and negative horizontal ones button 7. Seeing them
    // first and last shows that the vertical carry went out ahead of the horizontal.
    EXPECT_EQ(all.front(), "button 4 down");
    EXPECT_EQ(all.back(), "button 7 up");
    EXPECT_EQ(r.s.owed_lines_x, 0);
    EXPECT_EQ(r.s.owed_lines_y, 0);

    // Lines still owed when a click comes are dropped: scrolling after the click would scroll
    // what the click chose.
    mw_input_post_pass(&r.s);
    for (int i = 0; i < 3; i++)
        r.msg(R"({"kind":"scroll","scrollY":-100})");
    r.take();
    // Without lines still owed at this point, the checks after the click would pass without
    // proving anything.
    ASSERT_NE(r.s.owed_lines_y, 0);
    r.msg(R"({"kind":"leftDown"})");
    EXPECT_EQ(r.take(), (V{"button 1 down"}));
    EXPECT_EQ(r.s.owed_lines_y, 0);
    mw_input_post_pass(&r.s);
    EXPECT_TRUE(r.take().empty());
}

TEST(Posting, MovesPastTheBudgetAddUpAndLandBeforeTheNextButton) {
    Rig r;
    // Each move costs one post, so the last 50 find the budget spent. They are summed instead of
    // queued: 50 times (1, -2) is the single "move 50 -100" expected below.
    for (int i = 0; i < MW_POST_PASS_BUDGET + 50; i++)
        r.msg(R"({"kind":"move","dx":1,"dy":-2})");
    EXPECT_EQ(r.take().size(), size_t(MW_POST_PASS_BUDGET));
    EXPECT_TRUE(r.s.owed_move);
    // A button still posts, after the movement summed before it.
    r.msg(R"({"kind":"leftDown"})");
    // The budget is still spent in this pass, so the drag is owed and appears only after the next
    // mw_input_post_pass. The press before it went out regardless of the budget.
    r.msg(R"({"kind":"leftDrag","dx":3,"dy":3})");
    EXPECT_EQ(r.take(), (V{"move 50 -100", "button 1 down"}));
    mw_input_post_pass(&r.s);
    EXPECT_EQ(r.take(), (V{"move 3 3"}));
    r.msg(R"({"kind":"leftDrag","dx":1,"dy":1})");
    EXPECT_EQ(r.take(), (V{"move 1 1"})) << "a new pass posts at once";
    // A release of everything forgets what was carried.
    for (int i = 0; i < MW_POST_PASS_BUDGET; i++)
        r.msg(R"({"kind":"scroll","scrollY":1})");
    // One line per message needs two posts, so the loop above asks for twice the budget and leaves
    // lines owed. The release must clear them, or the next pass would scroll after everything was
    // let go.
    mw_input_release_held(&r.s);
    r.take();
    mw_input_post_pass(&r.s);
    EXPECT_TRUE(r.take().empty());
}

// A move is posted only if its seq is above the last one accepted. After 10, the second 10 and the
// 9 are dropped and 11 passes. Releasing everything also forgets the last seq, which lets a sender
// start again from 1.
TEST(Posting, PointerOrderBySeq) {
    Rig r;
    r.msg(R"({"kind":"move","dx":1,"dy":0,"seq":10})");
    r.msg(R"({"kind":"move","dx":1,"dy":0,"seq":10})");
    r.msg(R"({"kind":"move","dx":1,"dy":0,"seq":9})");
    r.msg(R"({"kind":"move","dx":2,"dy":0,"seq":11})");
    EXPECT_EQ(r.take(), (V{"move 1 0", "move 2 0"}));
    mw_input_release_held(&r.s);
    r.msg(R"({"kind":"move","dx":3,"dy":0,"seq":1})");
    EXPECT_EQ(r.take(), (V{"move 3 0"}));
}

// The sync states whether a modifier is held, as a number or a boolean. A post goes out only when
// that differs from what is held already, so four messages give one press and one release.
TEST(Posting, ModifierSyncPostsOnlyChanges) {
    Rig r;
    r.msg(R"({"kind":"modifierSync","command":1})");
    r.msg(R"({"kind":"modifierSync","command":true})");
    r.msg(R"({"kind":"modifierSync","command":0})");
    r.msg(R"({"kind":"modifierSync","command":0})");
    EXPECT_EQ(r.take(), (V{"key 125 down", "key 125 up"}));
}

TEST(Posting, AKeyWithFlagsGetsExactlyThoseModifiersAroundIt) {
    Rig r;
    // Command+Shift+A with nothing held: both pressed around the key, let go after it.
    mw_input_post_key_with_flags(&r.s, 0, true, 0x100000 | 0x20000);
    // The added modifiers are let go in the reverse of the order they were pressed.
    EXPECT_EQ(r.take(), (V{"key 125 down", "key 42 down", "key 30 down", "key 42 up",
                           "key 125 up"}));
    // Shift held by the Mac, the flags say none: let go around the key, held again after.
    r.msg(R"({"kind":"keyDown","keyCode":56})");
    r.take();
    mw_input_post_key_with_flags(&r.s, 0, false, 0);
    EXPECT_EQ(r.take(), (V{"key 42 up", "key 30 up", "key 42 down"}));
    // Letting Shift go around the key is temporary, so the record of what the Mac holds must still
    // list it.
    EXPECT_TRUE(mw_input_key_held(&r.s, 56));
    // Flags that match what is held post the key alone.
    mw_input_post_key_with_flags(&r.s, 0, true, 0x20000);
    EXPECT_EQ(r.take(), (V{"key 30 down"}));
}

// A held key is let go once 1000 ms pass without another press of it. The presses fall at 1000,
// 1500, 2000 and 2500, each one restarting the count, and the loop leaves the clock at 3000. The
// key therefore survives the tick at 3499 and is released at 3500.
TEST(Posting, KeyUpSweepAndItsExemptions) {
    Rig r;
    for (int i = 0; i < 4; i++) {
        r.msg(R"({"kind":"keyDown","keyCode":0})");
        g_now += 500;
        mw_input_key_timeout_tick(&r.s, g_now);
    }
    EXPECT_TRUE(mw_input_key_held(&r.s, 0));
    g_now += 499; // 999 ms after the last press
    mw_input_key_timeout_tick(&r.s, g_now);
    EXPECT_TRUE(mw_input_key_held(&r.s, 0));
    g_now += 1;
    mw_input_key_timeout_tick(&r.s, g_now);
    EXPECT_FALSE(mw_input_key_held(&r.s, 0));
    EXPECT_EQ(r.take().back(), "key 30 up");

    r.s.visit_active = true;
    r.msg(R"({"kind":"keyDown","keyCode":55})"); // Command: exempt during a visit
    r.msg(R"({"kind":"keyDown","keyCode":57})"); // Caps Lock: never exempt
    g_now += 5000;
    mw_input_key_timeout_tick(&r.s, g_now);
    EXPECT_TRUE(mw_input_key_held(&r.s, 55));
    EXPECT_FALSE(mw_input_key_held(&r.s, 57));
}

TEST(Posting, UntrackablePressesAreNotPosted) {
    Rig r;
    // Fills all 64 places for held keys. A press that cannot be recorded could not be released
    // later by the sweep or by mw_input_release_held, so it is refused before it is posted.
    for (int i = 0; i < 64; i++)
        r.msg(std::string(R"({"kind":"keyDown","keyCode":)") + std::to_string(i) + "}");
    r.take();
    r.msg(R"({"kind":"keyDown","keyCode":100})");
    EXPECT_TRUE(r.take().empty()) << "a 65th key would stay held";
    mw_input_release_held(&r.s);
    EXPECT_EQ(r.s.key_count, 0u);
}

// A claim with the same token and session and a higher generation renews the lease. A different
// token at the current generation is refused and leaves the mode as it was.
TEST(Posting, LeaseClaims) {
    Rig r;
    EXPECT_TRUE(r.mode(R"({"mode":"senderMaster","watchToken":5,"watchSession":7,"watchGeneration":1})"));
    EXPECT_TRUE(r.s.lease.active);
    EXPECT_TRUE(mw_input_mode_admits(&r.s, true));
    EXPECT_TRUE(r.mode(R"({"mode":"senderMaster","watchToken":5,"watchSession":7,"watchGeneration":2})"));
    EXPECT_EQ(r.s.lease.generation, 2u);
    EXPECT_FALSE(r.mode(R"({"mode":"senderMaster","watchToken":6,"watchSession":7,"watchGeneration":2})"));
    EXPECT_STREQ(r.s.control_mode, "senderMaster");
    EXPECT_TRUE(r.mode(R"({"mode":"off"})"));
    EXPECT_FALSE(r.s.lease.active);
    EXPECT_FALSE(mw_input_mode_admits(&r.s, true));
    EXPECT_TRUE(mw_input_mode_admits(&r.s, false));
    // Generation 2 was already used before the "off". The last generation outlives the lease, so a
    // late copy of an old claim cannot switch control back on; 3 can.
    r.mode(R"({"mode":"senderMaster","watchToken":5,"watchSession":7,"watchGeneration":2})");
    EXPECT_STREQ(r.s.control_mode, "off") << "a stale generation";
    r.mode(R"({"mode":"senderMaster","watchToken":5,"watchSession":7,"watchGeneration":3})");
    EXPECT_STREQ(r.s.control_mode, "senderMaster");
    EXPECT_TRUE(r.s.lease.active);
}

TEST(TapConvert, KeysModifiersButtonsWheelsAndMotion) {
    // One state serves every conversion below, since some results depend on earlier events: the
    // motion becomes a left drag only because button 1 went down before it.
    mw_tap_state st;
    mw_input_event e;
    auto raw = [](int kind, int code, bool down) {
        mw_raw_input r{};
        r.kind = kind;
        r.code = code;
        r.down = down;
        r.time_ms = 5;
        return r;
    };
    mw_raw_input r = raw(MW_RAW_KEY, 58, true); // Caps Lock
    ASSERT_EQ(mw_tap_convert(&st, &r, MW_KEYS_ANSI, 9, &e), 1);
    EXPECT_EQ(e.type, MW_EV_FLAGS);
    EXPECT_EQ(e.flags, MW_FLAG_CAPS);
    EXPECT_EQ(e.event_time_ns, 5000000u);
    r = raw(MW_RAW_KEY, 44, true);
    ASSERT_EQ(mw_tap_convert(&st, &r, MW_KEYS_ANSI, 9, &e), 1);
    EXPECT_EQ(e.type, MW_EV_KEY_DOWN);
    EXPECT_EQ(e.key_code, 6);
    r = raw(MW_RAW_KEY, 225, true);
    ASSERT_EQ(mw_tap_convert(&st, &r, MW_KEYS_ANSI, 9, &e), 1);
    EXPECT_EQ(e.type, MW_EV_SYSTEM);
    EXPECT_EQ(e.key_code, 2);
    r = raw(MW_RAW_BUTTON, 1, true);
    mw_tap_convert(&st, &r, MW_KEYS_ANSI, 9, &e);
    EXPECT_EQ(e.type, MW_EV_LEFT_DOWN);
    r = raw(MW_RAW_MOTION, 0, false);
    // The whole-number deltas are cut toward zero, 2.7 to 2 and -1.5 to -1, while precise_dx keeps
    // the fraction.
    r.dx = 2.7, r.dy = -1.5, r.has_dx = r.has_dy = true;
    mw_tap_convert(&st, &r, MW_KEYS_ANSI, 9, &e);
    EXPECT_EQ(e.type, MW_EV_LEFT_DRAG);
    EXPECT_EQ(e.dx, 2);
    EXPECT_EQ(e.dy, -1);
    EXPECT_DOUBLE_EQ(e.precise_dx, 2.7);
    // A wheel button's press carries the whole scroll line, so its release yields no event and the
    // call returns 0.
    r = raw(MW_RAW_BUTTON, 5, true);
    mw_tap_convert(&st, &r, MW_KEYS_ANSI, 9, &e);
    EXPECT_EQ(e.type, MW_EV_SCROLL);
    EXPECT_EQ(e.scroll_line_y, -1);
    r = raw(MW_RAW_BUTTON, 5, false);
    EXPECT_EQ(mw_tap_convert(&st, &r, MW_KEYS_ANSI, 9, &e), 0);
}

TEST(TapFeed, TheWalksOwnMovesAreForwardedTheMacsPostsAreNot) {
    struct Case {
        const char *name;
        int kind;
        bool xtest, ours;
        int marked_ago_ms; // a walk move noted this long before; -1 none
        // What must follow: the event enters the ring, it counts as a person's presence, it ends
        // the walk, and a fresh walk mark is still there afterwards.
        bool queued, person, ends_walk, mark_left;
    };
    const Case cases[] = {
        {"the walk's move", MW_RAW_MOTION, true, false, 5, true, false, false, false},
        {"another XTest client's move", MW_RAW_MOTION, true, false, -1, true, true, true, false},
        {"a mouse's move while a walk mark waits", MW_RAW_MOTION, false, false, 5, true, true, true,
         true},
        {"a walk mark gone stale", MW_RAW_MOTION, true, false, 300, true, true, true, false},
        {"the Mac's move posted here", MW_RAW_MOTION, true, true, 5, false, false, false, true},
        {"the Mac's key posted here", MW_RAW_KEY, true, true, -1, false, false, true, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        mw_tap_feed feed;
        feed.walk_running = true;
        // The marks use the real monotonic clock, not g_now, because mw_tap_feed_raw is given no
        // time by its caller.
        uint64_t now = static_cast<uint64_t>(mw_clock_monotonic_ns()) / 1000000u;
        if (k.marked_ago_ms >= 0)
            mw_post_marks_note(&feed.walk_marks, MW_POST_MOTION, 0, now - k.marked_ago_ms);
        mw_raw_input raw{};
        raw.kind = k.kind;
        raw.down = true;
        raw.code = k.kind == MW_RAW_KEY ? 30 : 0;
        raw.dx = 3, raw.dy = -2, raw.has_dx = raw.has_dy = true;
        raw.xtest = k.xtest;
        raw.ours = k.ours;
        mw_tap_feed_raw(&feed, &raw);
        EXPECT_EQ(feed.ring.count, k.queued ? 1u : 0u);
        EXPECT_EQ(feed.presence_events.load(), k.person ? 1u : 0u);
        EXPECT_EQ(feed.walk_real_input.load() != 0, k.ends_walk);
        EXPECT_EQ(feed.walk_heard.load(), k.queued && !k.person ? 1u : 0u);
        // Taking the mark is how the test looks for it: this succeeds only if the feed left it
        // unused and it is still fresh. A mark 300 ms old is not returned even though no event
        // claimed it.
        EXPECT_EQ(mw_post_marks_take(&feed.walk_marks, MW_POST_MOTION, 0, now), k.mark_left);
    }
}

} // namespace
