/*
 * Checks how a present mode text becomes a configuration, and the small rules that go with it.
 * Most cases are table rows that pair a text with the fields it must set, run through the parse
 * helper. The automatic choice is tested first as text and then by feeding its result to the
 * parser, since the two are used one after the other. The remaining tests cover when playout shows
 * or drops a frame, and the numbering of pace kinds and copy paths.
 */
#include "receiver/present/present_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Sets no field before the call, so what a test reads was put there by the parser or by the type
// itself.
mw_present_mode_config parse(const char *text) {
    mw_present_mode_config c;
    mw_present_mode_parse(text, &c);
    return c;
}

TEST(PresentModeParse, AnEmptyTextGivesTheDefaults) {
    // The cast gives both list elements the type const char *; a bare nullptr beside a string
    // would leave the list without a common type to deduce.
    for (const char *text : {static_cast<const char *>(nullptr), ""}) {
        const mw_present_mode_config c = parse(text);
        EXPECT_EQ(c.pace_kind, 0u);
        EXPECT_EQ(c.fast_depth, 0u);
        EXPECT_EQ(c.full_copies, 1u);
        EXPECT_DOUBLE_EQ(c.catchup_ms, 9.0);
        EXPECT_DOUBLE_EQ(c.dj_pct, 99.0);
        EXPECT_DOUBLE_EQ(c.dj_margin_ms, 0.5);
        EXPECT_DOUBLE_EQ(c.schedule_pct, 95.0);
        EXPECT_DOUBLE_EQ(c.schedule_margin_ms, 3.0);
        EXPECT_DOUBLE_EQ(c.ahead_pct, 100.0);
        EXPECT_DOUBLE_EQ(c.lock_hysteresis_ms, 3.0);
        EXPECT_EQ(c.playout_depth, 0u);
    }
}

// The function type names the configuration type, which lets the table rows use short lambdas with
// an auto parameter.
struct ParseCase {
    const char *text;
    std::function<void(const mw_present_mode_config &)> check;
};

TEST(PresentModeParse, TextsAndWhatTheyChoose) {
    // The pace_kind numbers are 0 fast, 1 paced, 2 smooth, 3 dj and 4 playout, the order the names
    // test at the end checks. A number out of range mostly falls back to a default and is not cut
    // to the nearest limit; the flip gap differs at its upper end, where 20 becomes 8.
    const ParseCase cases[] = {
        {"dj",
         [](auto &c) {
             EXPECT_EQ(c.pace_kind, 3u);
             EXPECT_DOUBLE_EQ(c.dj_pct, 99.0);
             EXPECT_DOUBLE_EQ(c.dj_margin_ms, 0.5);
         }},
        {"dj:95:4",
         [](auto &c) {
             // The first number goes to dj_pct and the second to dj_margin_ms. Each falls back by
             // itself: further down, 40 leaves 99 and 21 leaves 0.5.
             EXPECT_EQ(c.pace_kind, 3u);
             EXPECT_DOUBLE_EQ(c.dj_pct, 95.0);
             EXPECT_DOUBLE_EQ(c.dj_margin_ms, 4.0);
         }},
        {"dj\n", [](auto &c) { EXPECT_EQ(c.pace_kind, 3u); }},
        {"dj +lock", // nothing but dj's own numbers is read for dj
         [](auto &c) {
             EXPECT_EQ(c.pace_kind, 3u);
             EXPECT_EQ(c.lock_on, 0u);
         }},
        {"djx", [](auto &c) { EXPECT_EQ(c.pace_kind, 0u); }},
        {"dj:40", [](auto &c) { EXPECT_DOUBLE_EQ(c.dj_pct, 99.0); }},
        {"dj:95:21", [](auto &c) { EXPECT_DOUBLE_EQ(c.dj_margin_ms, 0.5); }},
        {"fast:2+lock5+burst",
         [](auto &c) {
             EXPECT_EQ(c.pace_kind, 0u);
             EXPECT_EQ(c.fast_depth, 2u);
             // A number straight after the word is the hysteresis. The burst is taken here because
             // lock is present; without lock, as in the next row, it stays off.
             EXPECT_EQ(c.lock_on, 1u);
             EXPECT_DOUBLE_EQ(c.lock_hysteresis_ms, 5.0);
             EXPECT_EQ(c.lock_burst, 1u);
         }},
        {"fast+burst", [](auto &c) { EXPECT_EQ(c.lock_burst, 0u); }},
        {"fast+lock9",
         [](auto &c) {
             // A hysteresis out of range still turns the lock on, with the default 3 ms.
             EXPECT_EQ(c.lock_on, 1u);
             EXPECT_DOUBLE_EQ(c.lock_hysteresis_ms, 3.0);
         }},
        {"fast+lock0.4", [](auto &c) { EXPECT_DOUBLE_EQ(c.lock_hysteresis_ms, 3.0); }},
        {"fast:4", [](auto &c) { EXPECT_EQ(c.fast_depth, 0u); }},
        {"fast:a",
         [](auto &c) {
             // Automatic depth starts from 1, while plain fast and the refused fast:4 have depth
             // 0.
             EXPECT_EQ(c.fast_auto, 1u);
             EXPECT_EQ(c.fast_depth, 1u);
         }},
        {"playout:3 timed",
         [](auto &c) {
             EXPECT_EQ(c.pace_kind, 4u);
             EXPECT_EQ(c.playout_depth, 3u);
             EXPECT_EQ(c.playout_timed, 1u);
             // Playout shares this field with dj but has its own default, 2 ms where dj has 0.5.
             EXPECT_DOUBLE_EQ(c.dj_margin_ms, 2.0);
         }},
        {"playout:4", [](auto &c) { EXPECT_EQ(c.playout_depth, 1u); }},
        {"playout",
         [](auto &c) {
             EXPECT_EQ(c.pace_kind, 4u);
             EXPECT_EQ(c.playout_depth, 1u);
             EXPECT_EQ(c.playout_auto, 0u);
         }},
        {"playout:auto",
         [](auto &c) {
             EXPECT_EQ(c.playout_auto, 1u);
             EXPECT_EQ(c.playout_depth, 1u);
         }},
        {"playout:2:auto", // a digit before ":auto" is that depth, without auto
         [](auto &c) {
             EXPECT_EQ(c.playout_depth, 2u);
             EXPECT_EQ(c.playout_auto, 0u);
         }},
        {"paced+lock", // the fast-only modifiers are not read for other kinds
         [](auto &c) {
             EXPECT_EQ(c.pace_kind, 1u);
             EXPECT_EQ(c.lock_on, 0u);
         }},
        {"smooth:12",
         [](auto &c) {
             EXPECT_EQ(c.pace_kind, 2u);
             EXPECT_DOUBLE_EQ(c.smooth_ms, 12.0);
         }},
        {"smooth:-1", [](auto &c) { EXPECT_DOUBLE_EQ(c.smooth_ms, 0.0); }},
        {"fast+c",
         [](auto &c) {
             // The bare letter turns catch-up on with the default 9 ms; a number after it, as in
             // the next row, replaces that.
             EXPECT_EQ(c.catchup_on, 1u);
             EXPECT_DOUBLE_EQ(c.catchup_ms, 9.0);
         }},
        {"fast+c4.5", [](auto &c) { EXPECT_DOUBLE_EQ(c.catchup_ms, 4.5); }},
        {"fast+s90,5",
         [](auto &c) {
             EXPECT_EQ(c.schedule_on, 1u);
             EXPECT_DOUBLE_EQ(c.schedule_pct, 90.0);
             EXPECT_DOUBLE_EQ(c.schedule_margin_ms, 5.0);
         }},
        {"fast+s40,25",
         [](auto &c) {
             // Both numbers are out of range and each goes back to its default, but the schedule
             // itself stays on.
             EXPECT_EQ(c.schedule_on, 1u);
             EXPECT_DOUBLE_EQ(c.schedule_pct, 95.0);
             EXPECT_DOUBLE_EQ(c.schedule_margin_ms, 3.0);
         }},
        {"fast+g", [](auto &c) { EXPECT_DOUBLE_EQ(c.flip_gap_ms, 2.0); }},
        {"fast+g20", [](auto &c) { EXPECT_DOUBLE_EQ(c.flip_gap_ms, 8.0); }},
        {"fast+g-3", [](auto &c) { EXPECT_DOUBLE_EQ(c.flip_gap_ms, 2.0); }},
        {"fast+g5.5", [](auto &c) { EXPECT_DOUBLE_EQ(c.flip_gap_ms, 5.5); }},
        {"paced+g", [](auto &c) { EXPECT_DOUBLE_EQ(c.flip_gap_ms, 2.0); }}, // every kind
        // The switches are substrings, found anywhere (also inside other words).
        {"fast carrot",
         [](auto &c) {
             // The switch is found inside "carrot", so a new mode word must not happen to contain
             // the name of an existing switch.
             EXPECT_EQ(c.round_robin, 1u);
             EXPECT_EQ(c.composite, 0u);
         }},
        {"xcompx 10bit gpugate pdirty pverify prender",
         [](auto &c) {
             EXPECT_EQ(c.composite, 1u);
             EXPECT_EQ(c.ten_bit, 1u);
             EXPECT_EQ(c.gpu_gate, 1u);
             // Full copies are on by default, and pdirty is what turns them off here.
             EXPECT_EQ(c.full_copies, 0u);
             EXPECT_EQ(c.copy_verify, 1u);
             EXPECT_EQ(c.copy_render, 1u);
         }},
        {"ahead:50",
         [](auto &c) {
             EXPECT_EQ(c.ahead_mode, 1u);
             EXPECT_DOUBLE_EQ(c.ahead_pct, 50.0);
             // Tells a written percentage from the default, which a bare "ahead" takes as 100 with
             // this flag at 0.
             EXPECT_EQ(c.ahead_pct_given, 1u);
             EXPECT_EQ(c.ahead_invalid, 0u);
         }},
        {"fast ahead",
         [](auto &c) {
             EXPECT_EQ(c.ahead_mode, 1u);
             EXPECT_DOUBLE_EQ(c.ahead_pct, 100.0);
             EXPECT_EQ(c.ahead_pct_given, 0u);
         }},
        {"ahead aheadcheck",
         [](auto &c) {
             // The check variant wins over plain ahead in either order, as the next row shows, and
             // is not treated as a malformed ahead word.
             EXPECT_EQ(c.ahead_mode, 2u);
             EXPECT_EQ(c.ahead_pct_given, 0u);
         }},
        {"aheadcheck ahead:30", [](auto &c) { EXPECT_EQ(c.ahead_mode, 2u); }},
        {"ahead:0", [](auto &c) { EXPECT_DOUBLE_EQ(c.ahead_pct, 0.0); }},
        {"ahead:100", [](auto &c) { EXPECT_EQ(c.ahead_mode, 1u); }},
    };
    for (const ParseCase &k : cases) {
        // The checks sit in lambdas, so without this a failure would not say which text was being
        // parsed.
        SCOPED_TRACE(k.text);
        k.check(parse(k.text));
    }
}

TEST(PresentModeParse, AMalformedAheadTokenTurnsAheadOff) {
    // The usual C number parsing accepts inf, nan and 0x10, so these need refusing on their own.
    // In the last text the valid first token does not save the bad second one.
    for (const char *text : {"ahead:150", "ahead:x", "ahead:", "ahead:5x", "ahead:inf",
                             "ahead:nan", "ahead:0x10", "aheadly", "ahead:50 ahead:-1"}) {
        SCOPED_TRACE(text);
        const mw_present_mode_config c = parse(text);
        EXPECT_EQ(c.ahead_invalid, 1u);
        EXPECT_EQ(c.ahead_mode, 0u);
        EXPECT_EQ(c.ahead_pct_given, 0u);
    }
    // Shorter than five characters is not an ahead token at all.
    EXPECT_EQ(parse("ahea").ahead_invalid, 0u);
}

TEST(PresentModeParse, OnlyTheFirst63BytesAreRead) {
    std::string text(63, ' ');
    text.replace(0, 4, "fast");
    // Starts at offset 63, just past the last byte that is read.
    text += "+lock";
    EXPECT_EQ(parse(text.c_str()).lock_on, 0u);
    // Now fills offsets 58 to 62, the last five bytes read. The copy added above is still there,
    // but remains out of reach.
    text.replace(58, 5, "+lock");
    EXPECT_EQ(parse(text.c_str()).lock_on, 1u);
}

TEST(PresentModeAuto, FollowsTheCable) {
    struct Case {
        const char *text;
        bool usb;
        const char *want; // nullptr: none; "=": the text itself
    } cases[] = {
        {nullptr, true, "playout:1 pfull"},
        {nullptr, false, nullptr},
        {"auto", true, "playout:1 pfull"},
        {"auto", false, "fast:1+lock pfull"},
        {" \t\nauto\n", false, "fast:1+lock pfull"},
        {"auto ", true, "playout:1 pfull"},
        {"autox", false, "="},
        {"fast:2", true, "="},
        {"", false, "="},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text ? k.text : "(none)");
        const char *got = mw_present_mode_resolve_auto(k.text, k.usb);
        // For the "=" rows the macro compares addresses, not characters: the caller's own text
        // must come back, so the result is valid only as long as that text.
        if (!k.want) EXPECT_EQ(got, nullptr);
        else if (std::strcmp(k.want, "=") == 0) EXPECT_EQ(got, k.text);
        else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, k.want);
        }
    }
    // What the two cable defaults parse to.
    const mw_present_mode_config usb = parse(mw_present_mode_resolve_auto("auto", true));
    EXPECT_EQ(usb.pace_kind, 4u);
    EXPECT_EQ(usb.playout_depth, 1u);
    EXPECT_EQ(usb.full_copies, 1u);
    const mw_present_mode_config tb = parse(mw_present_mode_resolve_auto("auto", false));
    EXPECT_EQ(tb.pace_kind, 0u);
    EXPECT_EQ(tb.fast_depth, 1u);
    EXPECT_EQ(tb.lock_on, 1u);
    // The default text has no number after lock, so the parser's own 3 ms applies.
    EXPECT_DOUBLE_EQ(tb.lock_hysteresis_ms, 3.0);
    // "autox" is not auto: it parses as fast.
    EXPECT_EQ(parse(mw_present_mode_resolve_auto("autox", true)).pace_kind, 0u);
}

TEST(PresentModePlayout, DueAndEarlyDrop) {
    // With no number to add, the frame is due at once, even at 0.5, before the 1.0.
    EXPECT_TRUE(mw_present_playout_due(1.0, NAN, 0.5));
    // Due from 1.0 + 0.25 on, the exact moment included. These values have exact binary forms, so
    // the comparison does not depend on rounding.
    EXPECT_TRUE(mw_present_playout_due(1.0, 0.25, 1.25));
    EXPECT_FALSE(mw_present_playout_due(1.0, 0.25, 1.2499));
    // The rows pin the step between 72 and 73 entries: up to 72 one refresh is enough to drop,
    // from 73 on five are too few and six are enough. Zero refreshes drop nothing.
    struct Case {
        uint32_t entries, n;
        bool drop;
    } cases[] = {{10, 0, false}, {10, 1, true},   {72, 1, true},  {73, 1, false},
                 {73, 5, false}, {73, 6, true},   {500, 6, true}, {0, 0, false}};
    for (const Case &k : cases)
        EXPECT_EQ(mw_present_playout_drop_early(k.entries, k.n), k.drop)
            << k.entries << " entries, " << k.n << " refreshes";
}

TEST(PresentModeNames, KindsAndCopyPaths) {
    const char *kinds[] = {"fast", "paced", "smooth", "dj", "playout"};
    for (int k = 0; k < 5; ++k)
        EXPECT_STREQ(mw_pace_kind_name(k), kinds[k]);
    // Numbers outside the list, on either side, are named like kind 0.
    EXPECT_STREQ(mw_pace_kind_name(5), "fast");
    EXPECT_STREQ(mw_pace_kind_name(-1), "fast");
    // With the third flag set, equal first and second flags give path 0, only the first gives 1
    // and only the second gives 2. In the last call the third flag is clear, which gives 3 where
    // path 1 was chosen before.
    EXPECT_EQ(mw_present_copy_path(true, true, true), 0);
    EXPECT_EQ(mw_present_copy_path(false, false, true), 0);
    EXPECT_EQ(mw_present_copy_path(true, false, true), 1);
    EXPECT_EQ(mw_present_copy_path(false, true, true), 2);
    EXPECT_EQ(mw_present_copy_path(true, false, false), 3);
    // The arrow is not an ASCII character and the comparison goes byte by byte, so this file and
    // the one with the name must use the same encoding.
    EXPECT_STREQ(mw_present_copy_path_name(1), "copy_fs 10→8");
    EXPECT_STREQ(mw_present_copy_path_name(7), "none");
}

} // namespace
