/*
 * Feeds switch files, environment texts and direct calls to a presenter on the display simulator,
 * and checks what it then keeps in its settings and writes to its log. Most tests take the same
 * path: write a file into the support directory of the rig's temporary home, reload, read the
 * presenter's atomics, then read the log lines added since the last look. Part of the state, such
 * as the cable, the prompt level and the clock offset, belongs to no presenter, so it lasts beyond
 * a test unless it is reset. The later tests cover the status text, the system prompt, the EDR
 * test strip and the timing report.
 */
#include "receiver/present/present_switches.h"

#include "receiver/base/clocks.h"
#include "receiver/base/neighbour_ops.h"
#include "receiver/link/clock_sync.h"
#include "receiver/present/diag_switches.h"
#include "receiver/present/edr_strip.h"
#include "receiver/present/presenter_services.h"
#include "receiver/present/timing_ring.h"
#include "shared/support_paths.h"
#include "tests/receiver/present/tile/presenter_rig.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using presenttest::Rig;

// The search goes on one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// One GPU queue: the fall-backs of the modes that need the two-queue thread show.
struct SwitchRig : Rig {
    // The reset comes first because switch state can outlast the rig of an earlier test. The log
    // is read once at the end, so a test may compare its first fresh() with an empty text.
    SwitchRig() : Rig(presenttest::Env{{"MW_RECEIVER_TILE_QUEUES", "1"}}) {
        mw_present_switches_reset_for_test();
        mw_cfg_make_support_dir(home.c_str());
        fresh(); // the presenter's own start-up lines
    }
    ~SwitchRig() { mw_present_switches_reset_for_test(); }
    std::string path(const char *name) {
        char buf[1024];
        mw_cfg_support_path(home.c_str(), name, buf, sizeof buf);
        return buf;
    }
    // Binary mode and a std::string keep the bytes exact, including a zero byte in the middle,
    // which several cases rely on. The temporary stream closes at the end of the statement, so a
    // reload on the next line sees the complete file.
    void write(const char *name, const std::string &text) {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    void remove(const char *name) { std::filesystem::remove(path(name)); }
    void reload() { mw_present_switches_reload_for(presenter); }
    // The log written since the last call.
    std::string fresh() {
        std::string all = log_text();
        std::string out = all.substr(std::min(seen, all.size()));
        seen = all.size();
        return out;
    }
    // The reported length bounds the text. A negative result becomes "(none)", which no expected
    // JSON can equal.
    std::string status() {
        char buf[256];
        const int n = mw_tile_status_json(presenter, buf, sizeof buf);
        return n < 0 ? std::string("(none)") : std::string(buf, size_t(n));
    }
    size_t seen = 0;
};

// The last argument of the first function says whether the file was read to its end, and "on" from
// an incomplete read counts as off. Blanks around the word and its case don't matter, but anything
// else does, a zero byte included. That case is built with an explicit length, as a plain literal
// would stop at the zero.
TEST(SwitchTexts, OnFormAndLockHold) {
    struct OnCase {
        std::string text;
        bool whole, on;
    } on_cases[] = {
        {"on", true, true},          {" ON\n", true, true},      {"\t\r oN \n", true, true},
        {"on word", true, false},    {"onn", true, false},       {"", true, false},
        {"o", true, false},          {"on", false, false},       {std::string("on\0", 3), true, false},
        {"            on\n", true, true}, // 15 bytes
        {"             on\n", true, false}, // 16 bytes
    };
    for (const OnCase &k : on_cases)
        EXPECT_EQ(mw_switch_on_text(k.text.data(), k.text.size(), k.whole), k.on)
            << "'" << k.text << "' whole " << k.whole;

    // The hold takes whole milliseconds from 1 to 5000 and gives 0, no hold, for anything else.
    // The length is limited too: "000250" has six characters and is read as 250, while "0000250"
    // has seven and is refused although its value is the same.
    struct HoldCase {
        std::string text;
        double ms;
    } hold_cases[] = {{"250", 250},    {" 250\n", 250}, {"5000", 5000}, {"5001", 0},
                      {"0", 0},        {"1", 1},        {"0000250", 0}, {"25o", 0},
                      {"-5", 0},       {"", 0},         {"12 34", 0},   {"000250", 250}};
    for (const HoldCase &k : hold_cases)
        EXPECT_EQ(mw_lock_hold_parse(k.text.data(), k.text.size(), true), k.ms) << k.text;
    EXPECT_EQ(mw_lock_hold_parse("250", 3, false), 0);
}

// The buffer holds 64 characters and the closing zero, so 100 letters come out as 64. Control
// characters, DEL among them, each turn into one question mark: a newline left in place would let
// an owner's name begin a log line of its own.
TEST(SwitchTexts, PromptOwnerIsOneShortLine) {
    char out[65];
    mw_prompt_owner_clean("Keychain\nforged [disp] line\r\x7f", out);
    EXPECT_STREQ(out, "Keychain?forged [disp] line??");
    mw_prompt_owner_clean(std::string(100, 'a').c_str(), out);
    EXPECT_EQ(std::string(out), std::string(64, 'a'));
    mw_prompt_owner_clean(nullptr, out);
    EXPECT_STREQ(out, "");
}

// The word must match exactly once the blanks around it are gone, and here, unlike for the "on"
// files, a capital letter spoils it. As soon as the file exists the environment has no say, so an
// empty file turns the rule off. The last case is 12 + 60 = 72 bytes long.
TEST(SwitchTexts, ReplacementRule) {
    SwitchRig rig;
    const char *home = rig.home.c_str();
    // No file: the environment decides.
    EXPECT_EQ(mw_tile_replace_rule_read(home, " later-vblank\n"), 1);
    EXPECT_EQ(mw_tile_replace_rule_read(home, "later"), 0);
    EXPECT_EQ(mw_tile_replace_rule_read(nullptr, "later-vblank"), 1);
    struct Case {
        std::string file;
        const char *env;
        int rule;
    } cases[] = {
        {"later-vblank\n", nullptr, 1},
        {"  later-vblank  ", nullptr, 1},
        {"Later-vblank\n", "later-vblank", 0}, // the file decides even against the environment
        {"", "later-vblank", 0},
        {std::string("later-vblank\0", 13), nullptr, 0},
        {"later-vblank" + std::string(60, ' '), nullptr, 0}, // over 63 bytes
    };
    for (const Case &k : cases) {
        rig.write("replace-rule", k.file);
        EXPECT_EQ(mw_tile_replace_rule_read(home, k.env), k.rule) << "'" << k.file << "'";
    }
}

TEST(PresentSwitches, FilesAndWhatTheyTurnOn) {
    SwitchRig rig;
    mw_present_settings &m = rig.presenter->modes;
    struct Case {
        const char *file;
        std::string text;
        std::function<void()> check;
        const char *line; // a line the reload writes, or nullptr
    } cases[] = {
        {"flip-park", "on\n", [&] { EXPECT_DOUBLE_EQ(m.flip_park_phase.load(), 0.75); },
         "each flip 0.75 of a refresh"},
        {"flip-park", "0.5", [&] { EXPECT_DOUBLE_EQ(m.flip_park_phase.load(), 0.5); }, nullptr},
        {"flip-park", "1", [&] { EXPECT_DOUBLE_EQ(m.flip_park_phase.load(), 0); },
         "[tile] flip park off"},
        {"flip-park", "abc", [&] { EXPECT_DOUBLE_EQ(m.flip_park_phase.load(), 0); }, nullptr},
        {"held-at", "on", [&] { EXPECT_DOUBLE_EQ(m.held_at.load(), 0.003); },
         "scheduled 3.0 ms after the real flip"},
        {"held-at", "9", [&] { EXPECT_DOUBLE_EQ(m.held_at.load(), 0); },
         "scheduled at the middle of the refresh before"},
        {"held-at", "2", [&] { EXPECT_DOUBLE_EQ(m.held_at.load(), 0.002); }, nullptr},
        {"held-at", "2ms", [&] { EXPECT_DOUBLE_EQ(m.held_at.load(), 0); }, nullptr},
        {"lock-hold", "250", [&] { EXPECT_DOUBLE_EQ(m.lock_hold_ms.load(), 250); },
         "holds a later base 250 ms"},
        {"lock-hold", "5001", [&] { EXPECT_DOUBLE_EQ(m.lock_hold_ms.load(), 0); },
         "no hold after a forced late step"},
        {"plan-real", " ON\n", [&] { EXPECT_EQ(m.plan_real.load(), 1); }, "by the real flip"},
        {"plan-real", "on please", [&] { EXPECT_EQ(m.plan_real.load(), 0); },
         "by the present GPU time + 0.9 ms"},
        {"plan-real", "on" + std::string(14, ' '), [&] { EXPECT_EQ(m.plan_real.load(), 0); },
         nullptr},
        {"no-straddle", "on", [&] { EXPECT_EQ(m.no_straddle.load(), 1); },
         "[tile] no-straddle on: a scheduled present"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.file) + " '" + k.text + "'");
        rig.write(k.file, k.text);
        // The generation goes up once when a change begins and once when it ends, so it is odd in
        // between. An even and larger value after the reload means that the change was both made
        // and closed.
        const uint64_t generation = m.config_generation.load();
        rig.reload();
        k.check();
        const std::string log = rig.fresh();
        if (k.line) {
            EXPECT_NE(log.find(k.line), std::string::npos) << log;
            EXPECT_EQ(m.config_generation.load() % 2, 0u); // every change closed
            EXPECT_GT(m.config_generation.load(), generation);
        }
        EXPECT_EQ(m.config_changing.load(), 0);
        // A reload with nothing changed writes nothing about the switch.
        rig.reload();
        const std::string again = rig.fresh();
        if (k.line) {
            EXPECT_EQ(again.find(k.line), std::string::npos);
        }
    }
    // A removed file counts as off.
    rig.remove("lock-hold");
    // The table left the hold at 0, so it is first set to 250. Otherwise removing the file would
    // prove nothing.
    rig.write("lock-hold", "250");
    rig.reload();
    rig.remove("lock-hold");
    rig.reload();
    EXPECT_DOUBLE_EQ(m.lock_hold_ms.load(), 0);
}

TEST(PresentSwitches, NoStraddleCountsEveryTenSeconds) {
    SwitchRig rig;
    rig.write("no-straddle", "on");
    rig.reload();
    // The count is planted directly, as no present is held in this test. At 5 s the reload must
    // keep quiet and keep the count. At 10.1 s it reports the 4 and starts again from 0.
    rig.presenter->modes.no_straddle_held.store(4);
    rig.run_ms(5000);
    rig.reload(); // too soon
    EXPECT_EQ(rig.fresh().find("commits held"), std::string::npos);
    rig.run_ms(5100);
    rig.reload();
    EXPECT_NE(rig.fresh().find("[tile] no-straddle: 4 commits held past a flip in 10 s"),
              std::string::npos);
    EXPECT_EQ(rig.presenter->modes.no_straddle_held.load(), 0u);
    rig.remove("no-straddle");
    rig.reload();
    EXPECT_NE(rig.fresh().find("[tile] no-straddle off (as before)"), std::string::npos);
}

// Switching the model off stops the recording but keeps the ring, and switching it on again finds
// the same one. Code that loaded the pointer before the change can thus go on using it.
TEST(PresentSwitches, TheTimingRingOutlivesTheModel) {
    SwitchRig rig;
    mw_present_settings &m = rig.presenter->modes;
    rig.write("timing-model", "on");
    rig.reload();
    mw_tm_ring *ring = m.timing_ring.load();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(m.timing_model.load(), 1);
    EXPECT_NE(rig.fresh().find("[tile] timing model on"), std::string::npos);
    rig.remove("timing-model");
    rig.reload();
    EXPECT_EQ(m.timing_model.load(), 0);
    EXPECT_EQ(m.timing_ring.load(), ring);
    EXPECT_NE(rig.fresh().find("[tile] timing model off (nothing recorded)"), std::string::npos);
    rig.write("timing-model", " On\n");
    rig.reload();
    EXPECT_EQ(m.timing_model.load(), 1);
    EXPECT_EQ(m.timing_ring.load(), ring);
}

TEST(PresentSwitches, ReplacementRuleChangesOnThePresentQueue) {
    SwitchRig rig;
    // The plan in force when the rule turns on; the ready path's copy is older.
    mw_tile_plan_state &ps = rig.presenter->plan_state;
    // The plan's own values and the ready path's copies are deliberately different: 12.5 against
    // 3.0 and 4242 against 17. If the copies hold the plan's values afterwards, turning the rule
    // on must have refreshed them.
    ps.lock.lock.locked = 1;
    ps.lock.lock.last_index = 7;
    ps.lock.planned_flip = 12.5;
    ps.lock.last_content_ms = 4242;
    ps.schedule_estimate = 0.004;
    ps.lock_planned_flip_copy = 3.0;
    ps.lock_last_content_copy = 17;
    rig.write("replace-rule", "later-vblank\n");
    rig.reload();
    // The reload does not make the change itself but leaves it to the present queue, so the
    // simulator has to run before the result can be checked.
    rig.run_ms(20);
    EXPECT_EQ(rig.presenter->replace_rule.load(), 1);
    {
        // The copies are read under the pool's pending lock, which guards them, while the plan's
        // own fields were set before the change was queued.
        std::lock_guard<std::mutex> lock(rig.presenter->intake->pool.pending_lock);
        EXPECT_EQ(ps.lock_copy.locked, 1);
        EXPECT_EQ(ps.lock_copy.last_index, 7);
        EXPECT_DOUBLE_EQ(ps.lock_planned_flip_copy, 12.5);
        EXPECT_EQ(ps.lock_last_content_copy, 4242u);
        EXPECT_DOUBLE_EQ(ps.schedule_estimate_copy, 0.004);
    }
    EXPECT_NE(rig.fresh().find("[tile] replacement rule later-vblank"), std::string::npos);
    // One more character after the newline is enough for the text to match no longer, which turns
    // the rule off.
    rig.write("replace-rule", "later-vblank\nx");
    rig.reload();
    rig.run_ms(20);
    EXPECT_EQ(rig.presenter->replace_rule.load(), 0);
    EXPECT_NE(rig.fresh().find("[tile] replacement rule off (latest frame wins)"),
              std::string::npos);
}

TEST(PresentSwitches, AFifoInASwitchFilesPlaceIsNoFile) {
    SwitchRig rig;
    // An ordinary open of a FIFO for reading waits until someone opens it for writing. A reload
    // that opened these like plain files would hang here instead of failing a check.
    ASSERT_EQ(mkfifo(rig.path("present-mode").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(rig.path("plan-real").c_str(), 0600), 0);
    rig.reload(); // returns: nothing waits for a writer
    EXPECT_EQ(rig.presenter->modes.plan_real.load(), 0);
    EXPECT_EQ(rig.presenter->pace_kind.load(), 0);
}

TEST(PresentModeApply, ModeFileSetsThePresenter) {
    SwitchRig rig;
    mw_tile_presenter *p = rig.presenter;
    // Options may be joined with a plus or set apart by blanks, and the text mixes both. A number
    // attached to an option is in milliseconds, but the fields differ: the hysteresis stays in
    // milliseconds (5.0), while the catch-up lead and the flip gap are kept in seconds (0.004 and
    // 0.003).
    rig.write("present-mode", "fast:1+lock5+burst+c4 pdirty gpugate +g3");
    rig.reload();
    const std::string log = rig.fresh();
    EXPECT_EQ(p->pending_depth.load(), 1);
    EXPECT_EQ(p->modes.lock_on.load(), 1);
    EXPECT_DOUBLE_EQ(p->modes.lock_hysteresis_ms.load(), 5.0);
    EXPECT_EQ(p->modes.lock_burst.load(), 1);
    EXPECT_EQ(p->modes.catchup_on.load(), 1);
    EXPECT_DOUBLE_EQ(p->modes.catchup_lead.load(), 0.004);
    EXPECT_TRUE(p->gpu_gate.load());
    EXPECT_DOUBLE_EQ(p->modes.flip_gap.load(), 0.003);
    // Copying only the changed rows is stored as its opposite, so pdirty shows as full copies
    // being off and the default as on.
    EXPECT_FALSE(p->output_switches.full_copies);
    // Most of these texts end with the newline, so they pin the line to its end and catch anything
    // appended to it.
    for (const char *line :
         {"[tile] present pending -> 1\n", "[tile] phase lock on (hysteresis 5.0 ms)\n",
          "[tile] phase lock only inside full-screen bursts (+burst)\n",
          "[tile] catch-up on (lead 4.0 ms)\n", "[tile] present gate opens at GPU completion (gpugate)\n",
          "[tile] drawable copies: rows changed since the drawable's frame (pdirty)\n",
          "[tile] flip gap on (3.0 ms)\n", "[config] presentMode: switch file"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(p->modes.config_changing.load(), 0);
    // The same text again changes nothing and writes nothing.
    rig.reload();
    EXPECT_EQ(rig.fresh(), "");
    // Back to the defaults: everything turns off with its line.
    rig.write("present-mode", "fast");
    rig.reload();
    const std::string back = rig.fresh();
    // A plain "fast" names no depth and so returns to the default of 2, rather than keeping the 1
    // set before.
    EXPECT_EQ(p->pending_depth.load(), 2);
    EXPECT_EQ(p->modes.lock_on.load(), 0);
    EXPECT_FALSE(p->gpu_gate.load());
    EXPECT_TRUE(p->output_switches.full_copies);
    for (const char *line : {"[tile] phase lock off", "[tile] phase lock everywhere",
                             "[tile] catch-up off", "[tile] flip gap off (0.0 ms)",
                             "[tile] drawable copies: whole frame"})
        EXPECT_NE(back.find(line), std::string::npos) << line;
}

TEST(PresentModeApply, KindsAndTheirFallBack) {
    SwitchRig rig;
    mw_tile_presenter *p = rig.presenter;
    // One-queue operation: dj and playout have no thread to run them and stay fast.
    for (const char *text : {"dj", "playout:2", "playout:auto timed"}) {
        rig.write("present-mode", text);
        rig.reload();
        EXPECT_EQ(p->pace_kind.load(), 0) << text;
    }
    // The kind never left 0 during the three reloads, so no change of mode may be reported either.
    EXPECT_EQ(rig.fresh().find("[tile] present mode ->"), std::string::npos);
    // The lock option after "paced" does not spoil the text, since the mode still changes, but the
    // phase lock stays off.
    rig.write("present-mode", "paced+lock");
    rig.reload();
    EXPECT_EQ(p->pace_kind.load(), 1);
    EXPECT_EQ(p->modes.lock_on.load(), 0);
    rig.write("present-mode", "smooth:12");
    rig.reload();
    EXPECT_EQ(p->pace_kind.load(), 2);
    EXPECT_DOUBLE_EQ(p->sw.smooth_slack, 0.012);
    // The letter in place of a number makes the depth adaptive. It starts at 1 and may go to 2
    // while frames miss their refresh.
    rig.write("present-mode", "fast:a");
    rig.reload();
    EXPECT_EQ(p->pace_kind.load(), 0);
    EXPECT_EQ(p->modes.adaptive_depth.load(), 1);
    EXPECT_EQ(p->pending_depth.load(), 1);
    const std::string log = rig.fresh();
    EXPECT_NE(log.find("[tile] present mode -> paced\n"), std::string::npos);
    EXPECT_NE(log.find("[tile] present mode -> smooth\n"), std::string::npos);
    EXPECT_NE(log.find("[tile] present mode -> fast\n"), std::string::npos);
    EXPECT_NE(log.find("[tile] adaptive depth on (1, 2 while frames miss the refresh)\n"),
              std::string::npos);
    // With the two-queue thread running, dj and playout take over.
    p->sw.two_queues = true;
    // The two numbers are the percentile and the margin in milliseconds, so 95 and 4 give 95 and
    // 0.004 s. The playout text below names no margin, and it goes to 0.002 s instead of keeping
    // the 4 ms.
    rig.write("present-mode", "dj:95:4");
    rig.reload();
    EXPECT_EQ(p->pace_kind.load(), 3);
    EXPECT_DOUBLE_EQ(p->sw.schedule_pct, 95);
    EXPECT_DOUBLE_EQ(p->schedule_margin, 0.004);
    rig.write("present-mode", "playout:3 timed");
    rig.reload();
    EXPECT_EQ(p->pace_kind.load(), 4);
    EXPECT_EQ(p->modes.playout_depth.load(), 3);
    EXPECT_EQ(p->modes.playout_timed.load(), 1);
    EXPECT_DOUBLE_EQ(p->schedule_margin, 0.002);
    const std::string two = rig.fresh();
    EXPECT_NE(two.find("[tile] de-jitter: D = p95.0 of capture->ready + 4.0 ms\n"),
              std::string::npos);
    EXPECT_NE(two.find("[tile] playout depth 3, timed (each frame at its capture + D)\n"),
              std::string::npos);
    // Adaptive depth was still on from "fast:a" above, and leaving that mode has to turn it off
    // with a line of its own.
    EXPECT_NE(two.find("[tile] adaptive depth off\n"), std::string::npos);
    p->sw.two_queues = false;
}

TEST(PresentModeApply, AheadAndItsMalformedToken) {
    SwitchRig rig;
    mw_tile_presenter *p = rig.presenter;
    rig.write("present-mode", "fast ahead:50");
    rig.reload();
    EXPECT_EQ(p->modes.ahead_mode.load(), 1);
    EXPECT_TRUE(p->output_switches.copy_ahead);
    EXPECT_NE(rig.fresh().find("[tile] frames copied ahead (C12): on below 50% dirty rows "
                               "(ahead:50; unknown skips)\n"),
              std::string::npos);
    // A limit of 150 percent makes no sense, so the token is refused and copying ahead goes off.
    // It does not fall back to the 50 given before.
    rig.write("present-mode", "fast ahead:150");
    rig.reload();
    rig.reload(); // reported once per appearance
    const std::string log = rig.fresh();
    // Two reloads read the same bad text but report it once, so a file left in place does not fill
    // the log.
    EXPECT_EQ(count_of(log, "[tile] invalid ahead token"), 1) << log;
    EXPECT_NE(log.find("(C12): off\n"), std::string::npos);
    EXPECT_EQ(p->modes.ahead_mode.load(), 0);
    EXPECT_FALSE(p->output_switches.copy_ahead);
    rig.write("present-mode", "fast ahead aheadcheck");
    rig.reload();
    // With the check option the mode is 2 instead of 1, so code that asks whether copying ahead is
    // on must test for not 0, not for 1.
    EXPECT_EQ(p->modes.ahead_mode.load(), 2);
    EXPECT_NE(rig.fresh().find("on, checked (aheadcheck"), std::string::npos);
}

TEST(PresentModeApply, TenBitDrawablesNeedTheDeepPipeline) {
    SwitchRig rig;
    mw_tile_presenter *p = rig.presenter;
    mw_display_layer *layer = mw_tile_presenter_layer(p);
    // Whether the device can copy 10-bit frames is set by hand in both directions here, and the
    // real value is put back at the end.
    const bool had = p->intake->config.deep_copy_pipeline;
    p->intake->config.deep_copy_pipeline = false;
    rig.write("present-mode", "fast 10b");
    rig.reload();
    EXPECT_EQ(mw_display_layer_pixel_format(layer), MW_GPU_BGRA8_UNORM);
    p->intake->config.deep_copy_pipeline = true;
    // The trailing blank makes this a new text for the reload while it still means the same.
    rig.write("present-mode", "fast 10b ");
    rig.reload();
    EXPECT_EQ(mw_display_layer_pixel_format(layer), MW_GPU_BGR10A2_UNORM);
    EXPECT_NE(rig.fresh().find("[tile] drawable format -> BGR10A2 (10-bit)\n"), std::string::npos);
    rig.write("present-mode", "fast");
    rig.reload();
    EXPECT_EQ(mw_display_layer_pixel_format(layer), MW_GPU_BGRA8_UNORM);
    EXPECT_NE(rig.fresh().find("[tile] drawable format -> BGRA8\n"), std::string::npos);
    p->intake->config.deep_copy_pipeline = had;
}

// A 10-bit picture turns the drawables 10-bit with its frame; a later reload without "10b"
// keeps them so, since an 8-bit drawable would cut the frame's codes.
TEST(PresentModeApply, TenBitFramesKeepTenBitDrawables) {
    SwitchRig rig;
    mw_tile_presenter *p = rig.presenter;
    mw_display_layer *layer = mw_tile_presenter_layer(p);
    mw_tile_set_showing(p, true);
    const tilestream::Picture deep = tilestream::noise_picture(64, 32, 7, 10);
    ASSERT_EQ(
        rig.take(tilestream::PacketBuilder(64, 32, 16).sequence(1).all_tiles_from(deep, 3).build()),
        0)
        << rig.log_text();
    // The frame has to be shown before the file is written. It is the frame, not a switch, that
    // turned the layer 10-bit, and that line is dropped from the log before the reload under test.
    rig.run_ms(40);
    ASSERT_TRUE(p->intake->frame_deep.load());
    ASSERT_EQ(mw_display_layer_pixel_format(layer), MW_GPU_BGR10A2_UNORM);
    rig.fresh();
    rig.write("present-mode", "fast");
    rig.reload();
    EXPECT_EQ(mw_display_layer_pixel_format(layer), MW_GPU_BGR10A2_UNORM);
    // The setting agrees with the layer even though the mode text does not ask for 10 bits, so the
    // field says what is in force and not what the file wants.
    EXPECT_EQ(p->modes.ten_bit_drawables.load(), 1);
    EXPECT_EQ(rig.fresh().find("[tile] drawable format ->"), std::string::npos);
    // Without the 10-bit copy pipeline the frames are shown on 8-bit drawables.
    const bool had = p->intake->config.deep_copy_pipeline;
    p->intake->config.deep_copy_pipeline = false;
    // The switch file is the same as before, and still the format changes: it is decided anew at a
    // reload from the pipeline and the frame.
    rig.reload();
    EXPECT_EQ(mw_display_layer_pixel_format(layer), MW_GPU_BGRA8_UNORM);
    EXPECT_NE(rig.fresh().find("[tile] drawable format -> BGRA8\n"), std::string::npos);
    p->intake->config.deep_copy_pipeline = had;
}

TEST(PresentModeApply, TheCompositeOverlayIsAWindowRecord) {
    SwitchRig rig;
    rig.write("present-mode", "fast comp");
    // The log is read once after both changes, so it must hold the line for each direction.
    rig.reload();
    EXPECT_EQ(rig.presenter->modes.composite.load(), 1);
    rig.write("present-mode", "fast");
    rig.reload();
    const std::string log = rig.fresh();
    EXPECT_NE(log.find("[tile] composite overlay on\n"), std::string::npos);
    EXPECT_NE(log.find("[tile] composite overlay off\n"), std::string::npos);
}

// "auto" and no file follow the cable; a configuration change brackets each new text.
TEST(PresentModeApply, TheCableDefault) {
    SwitchRig rig;
    mw_present_settings &m = rig.presenter->modes;
    // A complete change adds 2 to the generation, one at its start and one at its end. The steps
    // below therefore show exactly how many changes were made: start + 2 after the USB default,
    // start + 4 after the way back, and nothing for a repeated reload.
    const uint64_t start = m.config_generation.load();
    rig.reload(); // no file, Thunderbolt: untouched
    EXPECT_EQ(m.config_generation.load(), start);
    mw_tile_set_cable_usb(true);
    EXPECT_NE(rig.fresh().find("[tile] session on USB: present mode follows the cable"),
              std::string::npos);
    rig.reload(); // the USB default
    EXPECT_EQ(m.config_generation.load(), start + 2);
    rig.reload();
    EXPECT_EQ(m.config_generation.load(), start + 2);
    // The cable is not a property of one presenter, so going back to Thunderbolt here also keeps
    // later tests from starting on USB.
    mw_tile_set_cable_usb(false);
    rig.reload(); // back to fast
    EXPECT_EQ(m.config_generation.load(), start + 4);
    rig.reload(); // and then untouched again
    EXPECT_EQ(m.config_generation.load(), start + 4);
    // "auto" in the file on Thunderbolt gives fast:1 with the phase lock.
    rig.write("present-mode", "\tauto\n");
    rig.reload();
    EXPECT_EQ(m.lock_on.load(), 1);
    EXPECT_EQ(rig.presenter->pending_depth.load(), 1);
    EXPECT_EQ(m.config_changing.load(), 0);
}

TEST(PresentStatus, DefaultsAndOverrides) {
    SwitchRig rig;
    EXPECT_EQ(rig.status(), "{\"presentMode\":\"fast:2 pfull\",\"keepWarm\":false,"
                            "\"partialPresents\":\"pfull\",\"copyAhead\":false}");
    struct Case {
        const char *mode;
        const char *want;
    } cases[] = {
        {"fast:1 pdirty", "{\"presentMode\":\"fast:1 pdirty\",\"keepWarm\":false,"
                          "\"partialPresents\":\"pdirty\",\"copyAhead\":false}"},
        {"fast:1+lock pfull", "{\"presentMode\":\"fast:1 pfull (other overrides)\",\"keepWarm\":"
                              "false,\"partialPresents\":\"pfull\",\"copyAhead\":false}"},
        {"fast pdirty pverify", "{\"presentMode\":\"fast:2 pverify (other overrides)\","
                                "\"keepWarm\":false,\"partialPresents\":\"pverify\","
                                "\"copyAhead\":false}"},
        {"paced ahead", "{\"presentMode\":\"paced:2 pfull (other overrides)\",\"keepWarm\":false,"
                        "\"partialPresents\":\"pfull\",\"copyAhead\":true}"},
    };
    for (const Case &k : cases) {
        rig.write("present-mode", k.mode);
        rig.reload();
        EXPECT_EQ(rig.status(), k.want) << k.mode;
    }
    // Keep-warm has a call of its own and is no part of the mode text, so it changes just its own
    // field.
    mw_tile_set_keep_warm(rig.presenter, 1);
    EXPECT_NE(rig.status().find("\"keepWarm\":true"), std::string::npos);
    char small[20];
    // A text that does not fit gives -1 instead of a cut-off JSON. A missing presenter or buffer
    // gives the same answer, so a caller has one failure to check.
    EXPECT_EQ(mw_tile_status_json(rig.presenter, small, sizeof small), -1);
    EXPECT_EQ(mw_tile_status_json(nullptr, small, sizeof small), -1);
    EXPECT_EQ(mw_tile_status_json(rig.presenter, nullptr, 256), -1);
}

TEST(SystemPrompt, ThePictureGoesUnderItAndNeverAboveTheShield) {
    SwitchRig rig;
    // With the shield at 5, a prompt is given as its level plus one, with 0 for none. 8 means
    // level 7, more than one above the shield, so the picture stays at 5. 4 means level 3 and puts
    // the picture at 2. 2 means level 1, and the picture stops at 1 instead of going down to 0.
    mw_tile_prompt_set_stored_shield(5);
    struct Step {
        int level_plus_1;
        const char *owner;
        uint64_t now_ms;
        int level;
        // The steps depend on each other and must stay in this order. After the last prompt at 50
        // ms, the picture is still low at 500 and back at 5 by 1100, so a prompt that is briefly
        // gone does not make the picture jump up and down.
        const char *line; // nullptr: no prompt line
    } steps[] = {
        {0, nullptr, 0, 0, nullptr},    // nothing up, nothing remembered: nothing to do
        {8, "SecurityAgent", 10, 5, nullptr}, // level 7 > L + 1: stays at L
        {4, "SecurityAgent", 20, 2, "[disp] a system prompt is up (SecurityAgent): the picture goes under it\n"},
        {4, "SecurityAgent", 30, 2, nullptr}, // same owner: no second line
        {4, nullptr, 40, 2, nullptr},         // no owner given: no second line
        {2, "Keychain", 50, 1, "[disp] a system prompt is up (Keychain)"},
        {0, nullptr, 500, 1, nullptr}, // went 450 ms ago: still under it
        {0, nullptr, 1100, 5, "[disp] the picture is back over the desktop\n"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.now_ms);
        mw_tile_system_prompt_changed(s.level_plus_1, s.owner, s.now_ms);
        EXPECT_EQ(mw_tile_prompt_stored_level(), s.level);
        const std::string log = rig.fresh();
        // A step without a line expects an entirely empty log, so an unrelated message would fail
        // it too.
        if (s.line) {
            EXPECT_NE(log.find(s.line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

TEST(SystemPrompt, AnOwnerWithANewlineLogsOneLine) {
    SwitchRig rig;
    mw_tile_prompt_set_stored_shield(3);
    // The second half of the name is the exact text of a real log line. One newline in the whole
    // log shows that it stayed inside the brackets and did not become a line by itself.
    mw_tile_system_prompt_changed(2, "evil\n[disp] the picture is back over the desktop", 0);
    const std::string log = rig.fresh();
    EXPECT_EQ(count_of(log, "\n"), 1) << log;
    EXPECT_NE(log.find("(evil?[disp] the picture is back over the desktop)"), std::string::npos);
}

TEST(SystemPrompt, NothingWithoutTheShield) {
    SwitchRig rig;
    // No shield level has been stored, so there is nothing to place the picture against: the level
    // stays 0 and the prompt is not even logged.
    mw_tile_system_prompt_changed(3, "SecurityAgent", 0);
    EXPECT_EQ(mw_tile_prompt_stored_level(), 0);
    EXPECT_EQ(rig.fresh(), "");
}

TEST(FrameStoreLine, OncePerRun) {
    SwitchRig rig;
    mw_tile_log_frame_store();
    mw_tile_log_frame_store();
    const std::string log = rig.fresh();
    // The call takes no presenter, so what it remembers to stay quiet the second time is not kept
    // per caller. The presenter's address is looked for separately and must also appear just once.
    EXPECT_EQ(count_of(log, "[tile] frame-store: legacy reason="), 1) << log;
    EXPECT_EQ(count_of(log, " presenter=0x"), 1) << log;
}

TEST(EdrStrip, PqCodesOfTheRampAndBlocks) {
    // PQ ends at 10000 nits, which is the highest 10-bit code, 1023. Brighter values are held
    // there, because a larger code would run over into the neighbouring colour's bits.
    EXPECT_EQ(mw_pq_code(0), 0u);
    EXPECT_EQ(mw_pq_code(100), 520u);
    EXPECT_EQ(mw_pq_code(1000), 769u);
    EXPECT_EQ(mw_pq_code(10000), 1023u);
    EXPECT_EQ(mw_pq_code(20000), 1023u);
    std::vector<uint32_t> px(MW_EDR_STRIP_WIDTH * MW_EDR_STRIP_HEIGHT);
    mw_edr_strip_fill(px.data());
    // Reads the lowest ten bits of a pixel, which are blue. The checks at the end show that the
    // strip is grey, so one channel stands for all three.
    auto code = [&](uint32_t x, uint32_t y) { return px[y * MW_EDR_STRIP_WIDTH + x] & 1023; };
    EXPECT_EQ(code(0, 0), 0u);
    // Row 119 is the last of the ramp and rows 120 to 239 hold the six blocks. The ramp reaches
    // 1000 nits, code 769, at its right edge.
    EXPECT_EQ(code(MW_EDR_STRIP_WIDTH - 1, 119), 769u);
    for (uint32_t x = 1; x < MW_EDR_STRIP_WIDTH; ++x)
        ASSERT_GE(code(x, 0), code(x - 1, 0)); // the ramp never falls
    const double blocks[6] = {100, 150, 188, 250, 400, 1000};
    for (int b = 0; b < 6; ++b) {
        // Each block is a sixth of the width. The sample is taken ten pixels in from its left
        // edge, so rounding at the border between two blocks can't pick the wrong one.
        const uint32_t x = uint32_t(b * MW_EDR_STRIP_WIDTH / 6 + 10);
        EXPECT_EQ(code(x, 120), mw_pq_code(blocks[b])) << b;
        EXPECT_EQ(code(x, 239), mw_pq_code(blocks[b])) << b;
    }
    const uint32_t p = px[5 * MW_EDR_STRIP_WIDTH + 800];
    EXPECT_EQ(p >> 30, 3u);                               // alpha at its maximum
    EXPECT_EQ((p >> 10) & 1023, p & 1023);                // grey: green equals blue
    EXPECT_EQ((p >> 20) & 1023, p & 1023);                // and red
}

TEST(EdrStrip, ShownTenSecondsThenDoneAndTheFileGoes) {
    SwitchRig rig;
    mw_tile_presenter *p = rig.presenter;
    p->sw.pacer = true; // the test strip runs only alongside the pacer
    mw_tile_set_showing(p, true);
    // The file's content does not matter, and an empty one starts the strip.
    rig.write("edr-test", "");
    rig.reload();
    EXPECT_NE(rig.fresh().find("[tile] EDR test: strip on (PQ ramp 0-1000 nits; blocks "
                               "100/150/188/250/400/1000 nits); screen EDR now 1.00 (potential "
                               "1.00)\n"),
              std::string::npos);
    rig.run_ms(5000);
    rig.reload();
    EXPECT_NE(rig.fresh().find("[tile] EDR test: showing; screen EDR now 1.00 (potential 1.00)\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(rig.path("edr-test")));
    // 5000 and 5100 ms make 10.1 s, just past the ten seconds the strip is shown.
    rig.run_ms(5100);
    rig.reload();
    EXPECT_NE(rig.fresh().find("[tile] EDR test: done\n"), std::string::npos);
    // The reload that ends the strip also removes the file. If it stayed, the next reload would
    // start the strip again.
    EXPECT_FALSE(std::filesystem::exists(rig.path("edr-test")));
    rig.reload(); // nothing more
    EXPECT_EQ(rig.fresh(), "");
    p->sw.pacer = false;
}

} // namespace

namespace {

TEST(TimingReport, ThePresentersCountersGoOutAndStartAgain) {
    SwitchRig rig;
    mw_tile_presenter *p = rig.presenter;
    {
        // The counters are filled under the statistics lock, and the block ends before the report
        // is made, so this thread does not still hold the lock when the report collects them.
        std::lock_guard<std::mutex> lock(p->stats_lock);
        p->stats.issues = 3;
        p->stats.inline_presents = 2;
        p->stats.keep_warm_issues = 1;
        p->stats.superseded = 4;
        p->stats.gpu_time.add(2000);
        p->stats.gpu_time.add(4000);
    }
    mw_tile_timing_report rep{};
    mw_tile_log_timing_report(p, &rep);
    // Issued and inline presents are added up, 3 + 2 = 5. The keep-warm issue has its own count
    // and is not part of that sum.
    EXPECT_EQ(rep.presents, 5u);
    EXPECT_EQ(rep.kw, 1u);
    EXPECT_EQ(rep.coalesced, 4u);
    EXPECT_EQ(rep.gpu.count, 2u);
    EXPECT_DOUBLE_EQ(rep.gpu.total_us, 6000);
    EXPECT_DOUBLE_EQ(rep.gpu.max_us, 4000);
    EXPECT_NEAR(rep.lead, p->flip_lead * 1000, 1e-9);
    mw_tile_timing_report again{};
    // Making a report takes the counts away, so a second one straight after it finds nothing. Code
    // that wants the figures twice has to keep the first report.
    mw_tile_log_timing_report(p, &again);
    EXPECT_EQ(again.presents, 0u);
    EXPECT_EQ(again.gpu.count, 0u);
}

// The second part of the report: the Mac-stamped times go onto our clock while its offset is
// valid, the unshown and kept-queued counts and the present statistics are taken, and with drag
// sync on its line is written when there is something to say.
TEST(TimingReport, MacTimesOnOurClockAndTheTakenCounts) {
    mwtest::ScopedEnv drag("MW_RECEIVER_DRAG_SYNC", "1");
    mwtest::TempHome home;
    // The variable has an effect only once the diagnostic switches are read again, so it is set
    // first, then reloaded, then checked.
    mw_diagnostic_switches_reload();
    ASSERT_TRUE(mw_diag_drag_sync());
    SwitchRig rig;
    mw_tile_presenter *p = rig.presenter;
    mw_clock_offset offset{};
    // The offset is made by the real check against the current clock, so that it is still valid
    // when the report is written a moment later.
    ASSERT_TRUE(mw_clock_offset_check(&offset, 1.0, 20, uint64_t(mw_perf_now_us()), 5.0, 0.5,
                                      0.2, 0));
    mw_tile_take_clock_offset(&offset);
    {
        std::lock_guard<std::mutex> lock(p->intake->stats_lock);
        // The three numbers are the count, the total and the largest in microseconds. With an
        // offset of 5 ms the total falls by 5000 for each of the two samples, 20000 to 10000, and
        // the largest falls once, 12000 to 7000.
        p->intake->stats.arrival_latency = mw_latency_stat{2, 20000, 12000};
    }
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        p->stats.capture_to_glass.add(30000);
        p->stats.reference_to_glass.add(50000);
        mw_present_stats &ps = p->stats.present_stats;
        // Flips one, one and three refreshes apart, and one frame never shown.
        const double T = 1.0 / 60;
        mw_present_stats_add_presented(&ps, 1.0, 1.0 + T, T, 0.030);
        mw_present_stats_add_presented(&ps, 1.0 + T, 1.0 + 2 * T, T, 0.020);
        mw_present_stats_add_presented(&ps, 1.0 + 2 * T, 1.0 + 5 * T, T, NAN);
        mw_present_stats_add_superseded(&ps);
    }
    // Two counts share one atomic: the low 32 bits hold the 7 unshown frames and the high 32 bits
    // the 2 jumps. One exchange can thus take both without a frame slipping in between.
    p->settled.store(7 + (uint64_t(2) << 32));
    p->holds.store(3);
    {
        // The predictor's figures have a lock of their own. They appear in the drag sync line as
        // mean/largest pairs, while the releases and the two target counts are written as whole
        // numbers.
        std::lock_guard<std::mutex> lock(p->cursor_lock);
        mw_cursor_predictor_stats &d = p->cursor.predictor.stats;
        d.with_target = 40;
        d.without_target = 2;
        d.releases = 1;
        d.error_mean_px = 1.5;
        d.error_max_px = 3;
        d.lead_mean_ms = 12.25;
        d.lead_max_ms = 20;
    }
    mw_tile_timing_report rep{};
    mw_tile_log_timing_report(p, &rep);
    // 5 ms of the Mac's lead come off every sample and the largest.
    EXPECT_EQ(rep.lat_arrive.count, 2u);
    EXPECT_DOUBLE_EQ(rep.lat_arrive.total_us, 10000);
    EXPECT_DOUBLE_EQ(rep.lat_arrive.max_us, 7000);
    // A single sample of 30000 less the offset gives 25000, and the one from the reference time
    // goes from 50000 to 45000 in the same way.
    EXPECT_DOUBLE_EQ(rep.lat_glass.total_us, 25000);
    EXPECT_EQ(rep.n, 1u);
    EXPECT_DOUBLE_EQ(rep.lat_e2e.total_us, 45000);
    EXPECT_EQ(rep.e2e_n, 1u);
    EXPECT_EQ(rep.unshown, 7u);
    EXPECT_EQ(rep.unshown_jump, 2u);
    EXPECT_EQ(rep.kept_queued, 3u);
    EXPECT_EQ(rep.pres_flip, 3u);
    EXPECT_EQ(rep.pres_skip, 1u);  // the flip three refreshes on
    EXPECT_EQ(rep.pres_late, 1u);  // never shown
    EXPECT_EQ(rep.pres_jump, 6u);  // 1 + 1 + 3 refresh steps, and 1 for the unshown frame
    EXPECT_EQ(rep.pres_missv, 2u); // the two refreshes missed before the late flip
    // The flip noted with NAN has no latency and must not spoil the sum, so the total is 30 + 20
    // ms from the other two.
    EXPECT_NEAR(rep.pres_lat_total_ms, 50, 1e-9);
    EXPECT_NEAR(rep.pres_lat_max_ms, 30, 1e-9);
    EXPECT_NE(rig.fresh().find("[tile] drag sync: glued=40 easing=2 distance_px=1.50/3.00 "
                               "glue_lag_ms=12.25/20.00 releases_eased=1\n"),
              std::string::npos);

    // Everything was taken; without an offset the times stay as measured.
    mw_tile_take_clock_offset(nullptr);
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        p->stats.capture_to_glass.add(30000);
    }
    mw_tile_timing_report again{};
    mw_tile_log_timing_report(p, &again);
    EXPECT_EQ(again.lat_arrive.count, 0u);
    EXPECT_DOUBLE_EQ(again.lat_glass.total_us, 30000);
    EXPECT_EQ(again.unshown, 0u);
    EXPECT_EQ(again.kept_queued, 0u);
    EXPECT_EQ(again.pres_flip, 0u);
    EXPECT_EQ(rig.fresh().find("[tile] drag sync:"), std::string::npos) << "nothing to say";
    // Drag sync came from the variable that was read above. The reset keeps the setting from
    // staying in force for later tests in the same process.
    mw_diag_reset_for_test();
}

// The frames message's queue depth is the pacer's presents not yet on the glass.
TEST(PresentStats, TheQueueDepthIsThePacersPresentsInFlight) {
    SwitchRig rig;
    mw_tile_presenter *p = rig.presenter;
    p->refresh_period.store(1.0 / 60);
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        p->stats.intervals[0] = 4;
    }
    // The depth reported comes from the count of queued presents in the pacer's threads, set here
    // by hand, and not from the interval statistics filled above.
    p->threads.queued_presents.store(2);
    mw_presenter_ops ops{};
    // The table is filled by the presenter's own function and the call goes through it, so a wrong
    // or missing entry shows up here as well.
    mw_tile_presenter_fill_ops(&ops);
    mw_tile_present_stats st{};
    ASSERT_EQ(ops.take_present_stats(p, &st), 1);
    EXPECT_EQ(st.queue_depth, 2u);
}

TEST(PresenterTable, TheSwitchesAndReportsAreInTheCoresTable) {
    mw_presenter_ops ops{};
    mw_tile_presenter_fill_ops(&ops);
    // The entries are checked before any is called, though with EXPECT, so a missing one does not
    // stop the test at that point.
    EXPECT_NE(ops.status_json, nullptr);
    EXPECT_NE(ops.present_switches_reload, nullptr);
    EXPECT_NE(ops.set_cable_usb, nullptr);
    EXPECT_NE(ops.log_frame_store, nullptr);
    EXPECT_NE(ops.system_prompt_changed, nullptr);
    EXPECT_NE(ops.log_timing_report, nullptr);
    SwitchRig rig;
    char buf[256];
    EXPECT_GT(ops.status_json(rig.presenter, buf, sizeof buf), 0);
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix. The rest of the status may change without touching this check.
    EXPECT_EQ(std::string(buf).rfind("{\"presentMode\":\"fast:2 pfull\"", 0), 0u);
}

} // namespace

namespace {

TEST(PresentStats, CaptureToGlassOnlyWhileTheSendersClockOffsetHolds) {
    // The mean of the three samples is 60000 / 3 = 20000 us, or 20 ms, and the offset of 5 ms
    // brings it to 15.
    mw_tile_latency sums;
    sums.add(20000);
    sums.add(22000);
    sums.add(18000);
    mw_clock_offset offset{};
    offset.offsetMs = 5;
    offset.expiry = 1000000;
    EXPECT_NEAR(mw_tile_capture_to_glass_ms(sums, &offset, 999999), 15.0, 1e-9);
    // The expiry is the first moment at which the offset no longer holds, so 999999 still works
    // and 1000000 does not. NAN also stands for no offset and for no samples, so a caller must
    // test for it before using the number.
    EXPECT_TRUE(std::isnan(mw_tile_capture_to_glass_ms(sums, &offset, 1000000))); // expired
    EXPECT_TRUE(std::isnan(mw_tile_capture_to_glass_ms(sums, nullptr, 0)));
    EXPECT_TRUE(std::isnan(mw_tile_capture_to_glass_ms(mw_tile_latency{}, &offset, 0)));
    // The session's offset is kept for the statistics.
    mw_tile_take_clock_offset(&offset);
    EXPECT_DOUBLE_EQ(mw_tile_clock_offset()->offsetMs, 5);
    // Handing over nothing clears the stored offset, which shows as an expiry of 0. It also leaves
    // no offset behind for tests that follow.
    mw_tile_take_clock_offset(nullptr);
    EXPECT_EQ(mw_tile_clock_offset()->expiry, 0u);
}

} // namespace

namespace {

TEST(TimingReport, TheRingOfThePresenterIsDrainedIntoItsLog) {
    SwitchRig rig;
    mw_tile_presenter *p = rig.presenter;
    rig.write("timing-model", "on");
    rig.reload();
    mw_tm_ring *ring = p->modes.timing_ring.load();
    ASSERT_NE(ring, nullptr);
    // This first call opens the ten-second window over which attempts are summed up. The report
    // structure may be left out when only the log lines are wanted.
    mw_tile_log_timing_report(p, nullptr); // the window starts
    mw_tm_obs o;
    o.attempt = 7;
    o.started = mw_tile_now(p);
    // The slot returned for the attempt is needed to add its issue to the same record, and the
    // attempt number 7 is given both times.
    const int slot = mw_timing_ring_record_attempt(ring, &o);
    mw_timing_ring_record_issue(ring, slot, 7, 0, 2, false, 0, 0, 0); // no drawable
    // The window has to be more than 10 s old before the second call writes its summary. The one
    // attempt never committed, so it is counted, but the time over which presents were issued
    // stays at 0.00 s.
    rig.run_ms(10100);
    mw_tile_log_timing_report(p, nullptr);
    const std::string log = rig.fresh();
    EXPECT_NE(log.find("[timing] 1 attempts in 10 s of drains (first line), issued over 0.00 s (1 "
                       "never committed"),
              std::string::npos)
        << log;
}

} // namespace
