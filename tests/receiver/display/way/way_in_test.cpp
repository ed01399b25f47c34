// The way in and way back on the virtual clock with the scripted window: the cover, full screen
// asked under it, the retries and the borderless window, the plain ways, and the way back to the
// ready window, each with the lines it logs. Passes come every 1/64 s, so every time is exact.
#include "tests/receiver/display/way/way_log.h"
#include "tests/support/scenes/scripted_way.h"

#include "receiver/display/way/way_plan.h"

#include <gtest/gtest.h>

namespace {

using mwtest::ScriptedWay;

// Drives one ScriptedWay per case by hand: mac_connects() or session_ends() changes the situation,
// pass() lets the display react, and run_until() moves the virtual clock in steps of kStep with
// the way's fields read in between. The way goes from MW_WAY_LIGHT (cover going up) to
// MW_WAY_SHEET (full screen asked), then over MW_WAY_BACK to MW_WAY_IDLE. Faults are set on the
// scene as delays, a lock or a missing screen. Where log lines are checked, the stderr capture has
// to start before the step that logs them, and the check accepts other lines in between.
constexpr double kStep = 1.0 / 64;

// Ends the capture as well as reading it, so it can be called once per CaptureStderr(); a test
// that needs the lines twice keeps them in a variable. Only "[disp]" and "[main]" lines come
// through, so a check on "[light]" lines must take the raw text instead.
std::vector<std::string> stop_capture() {
    return waytest::way_lines(testing::internal::GetCapturedStderr());
}

// Passes until the way's state is `state`, at most `limit` seconds; the time it got there.
double run_to_state(ScriptedWay &s, int state, double limit = 10) {
    // Makes no pass at all when the state is already reached. Running into the limit also just
    // returns the time, so the caller has to check that time or the state afterwards.
    while (s.way.st.state != state && s.now() < limit) {
        s.advance(kStep);
        s.pass();
    }
    return s.now();
}

// Runs the whole way in with Reduce Motion, by day and by night, and pins the two moments that
// matter: full screen asked at 15/64 s and the sheet full half a second later.
TEST(WayIn, PlainCoverFadesInThenFullScreenIsAskedAndTheSheetFills) {
    struct Case {
        int night;
        uint32_t cover, sheet;
        // Colours are packed as red, green, blue from the high byte down: 0x1A120D stands for the
        // bytes 26, 18 and 13. The cover and the sheet have different colours, so a mix-up of the
        // two shows.
        const char *word;
    } cases[] = {{0, 0x14100C, 0x1A120D, "day"}, {1, 0x0E0B08, 0x110E0B, "night"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        ScriptedWay s;
        s.disp.reduce_motion = 1;
        s.disp.night = c.night;
        testing::internal::CaptureStderr();
        s.mac_connects();
        s.pass();
        EXPECT_EQ(s.way.st.state, MW_WAY_LIGHT);
        EXPECT_EQ(s.cover.colour, c.cover);
        EXPECT_EQ(s.cover.plain, 1);
        // Half of the 0.2 s fade, where the opacity must lie strictly between its ends; a cover
        // that jumped to opaque would fail here.
        s.run_until(0.1, kStep);
        EXPECT_GT(mw_light_opacity_now(&s.cover), 0.0);
        EXPECT_LT(mw_light_opacity_now(&s.cover), 1.0) << "fading in over 0.2 s";
        EXPECT_EQ(s.flag_full, 0) << "nothing moves before the cover has settled";
        // 0.234375 is 15 steps. The fade's 0.2 s ends between steps 12 (0.1875) and 13 (0.203), so
        // the switch comes on the second pass after the first one that finds the cover opaque. The
        // log rounds it to 234 ms.
        s.run_until(0.234375, kStep);
        EXPECT_EQ(s.way.st.state, MW_WAY_SHEET);
        EXPECT_EQ(s.flag_full, 1);
        // 47 steps, exactly 0.5 s after full screen was asked at step 15, which is the 500 ms in
        // the last log line.
        s.run_until(0.734375, kStep);
        EXPECT_TRUE(mw_way_sheet_ready(&s.way, &s.disp, nullptr, nullptr));
        EXPECT_EQ(s.chrome_on, 0) << "a plain way gives the window no cover chrome";
        const mw_sheet &sheet = s.scene.sheet;
        EXPECT_EQ(sheet.on, 1);
        EXPECT_FLOAT_EQ(sheet.progress, 1);
        // The sheet holds its colour as separate channels, so they are packed again to compare
        // with the table: 26 << 16 | 18 << 8 | 13 gives 0x1A120D.
        EXPECT_EQ(uint32_t(sheet.colour_to[0] << 16 | sheet.colour_to[1] << 8 | sheet.colour_to[2]),
                  c.sheet);
        EXPECT_EQ(sheet.colour_from[0], 244) << "from the ready window's colour";
        const std::string word = c.word;
        EXPECT_LINES(stop_capture(),
                     {"[disp] way in: a Mac connects: the ready window stays as it is under the "
                      "covering window (" +
                          word + ", Reduce Motion: the plain cover)",
                      "[disp] way in: the cover goes up over the whole screen (the plain cover, "
                      "200 ms in)",
                      "[disp] way in: full screen asked under the cover, 234 ms after the Mac "
                      "connected",
                      "[disp] hand-over: light -> sheet",
                      "[disp] hand-over: the sheet fills the screen 500 ms after full screen was "
                      "asked"});
    }
}

// With a picture already waiting there is no time for a fade: the cover is opaque on its first
// frame, and the display must still not let the picture take the window before full screen is
// asked under it.
TEST(WayIn, AWaitingPictureMakesTheCoverOpaqueAtOnceAndHoldsTheWindow) {
    ScriptedWay s;
    testing::internal::CaptureStderr();
    s.mac_connects(1);
    s.pass();
    EXPECT_DOUBLE_EQ(mw_light_opacity_now(&s.cover), 1.0);
    EXPECT_EQ(s.cover.colour, MW_WAY_IN_DAY);
    s.disp.streaming = 1; // the picture wants the window while the cover is still settling
    // A step result of 1 means the way keeps the window for itself. apply_mode() then has to leave
    // the full screen flag alone, although streaming is already set.
    EXPECT_EQ(mw_way_in_step(&s.way, &s.disp), 1);
    s.apply_mode();
    EXPECT_EQ(s.flag_full, 0) << "the way holds the window while the cover goes up";
    // Three steps after the Mac connected, logged as 47 ms, against the 15 steps of a cover that
    // has to fade in first.
    s.run_until(0.046875, kStep);
    EXPECT_EQ(s.flag_full, 1);
    s.run_until(0.6, kStep);
    EXPECT_EQ(s.chrome_on, 0) << "the chrome goes once the sheet fills";
    // The colour stays recorded after the chrome is switched off, so it still proves that the
    // chrome was on earlier, which chrome_on alone can no longer show.
    EXPECT_EQ(s.chrome_colour, MW_WAY_IN_DAY) << "the ready window was given the cover chrome";
    EXPECT_LINES(stop_capture(),
                 {"[disp] way in: a Mac connects: the ready window stays as it is under the "
                  "covering window (day, the sunrise)",
                  "[disp] way in: the cover goes up over the whole screen (the sunrise's first "
                  "dark, a picture is waiting: opaque on its first frame)",
                  "[disp] way in: full screen asked under the cover, 47 ms after the Mac connected",
                  "[disp] hand-over: the sheet fills the screen 500 ms after full screen was "
                  "asked"});
}

// Each case makes full screen impossible for another reason. The way must then be plain from the
// first pass, name that reason in the log, and leave the window unmoved through picture and
// session end.
TEST(WayIn, PlainWaysKeepTheWindowAsItIs) {
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas in the table can't capture; each gets the scene
        // as its argument and changes it before the Mac connects.
        void (*set)(ScriptedWay &);
        const char *reason;
        int holds; // the way step holds the window while the Mac is connected
    } cases[] = {
        {"windowed", [](ScriptedWay &s) { s.disp.fullscreen = 0; },
         "the window stays a window (no full screen, --windowed)", 0},
        {"watch",
         [](ScriptedWay &s) {
             // Full screen is off here just as in the "windowed" case, so only the watch fields
             // can lead to the other reason: the watch has to be looked at before the plain
             // windowed setting.
             s.disp.fullscreen = 0;
             s.disp.watch_active = 1;
             s.disp.watch_saved_fullscreen = 1;
         },
         "the window is held for the watch on the iMac", 0},
        {"aside", [](ScriptedWay &s) { s.disp.stepped_aside = 1; }, "the window has stepped aside",
         0},
        {"show on iMac", [](ScriptedWay &s) { s.disp.show_on_imac = 1; },
         "the window has stepped aside", 0},
        {"no screen", [](ScriptedWay &s) { s.has_screen = 0; },
         "no covering window could be put up (no screen)", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWay s;
        c.set(s);
        testing::internal::CaptureStderr();
        s.mac_connects();
        s.pass();
        EXPECT_TRUE(mw_way_is_plain(&s.way, &s.disp));
        EXPECT_FALSE(mw_way_in_running(&s.way, &s.disp, nullptr, nullptr));
        // Being plain and holding the window are separate answers: a way that isn't running can
        // still return 1 here, so neither can be derived from the other.
        EXPECT_EQ(mw_way_in_step(&s.way, &s.disp), c.holds);
        s.picture_streams();
        s.run_until(1, kStep);
        EXPECT_EQ(s.flag_full, 0) << "the picture shows in the window";
        EXPECT_EQ(s.scene.sheet.on, 0);
        s.session_ends();
        // The plain decision belongs to the session. Its end must bring the way back to idle and
        // free the window, also in the case that held it.
        s.pass();
        EXPECT_EQ(s.way.st.state, MW_WAY_IDLE);
        EXPECT_EQ(mw_way_in_step(&s.way, &s.disp), 0);
        EXPECT_LINES(stop_capture(), {std::string("[disp] way in: ") + c.reason +
                                      ": no full screen for this session, so the window does not "
                                      "move"});
    }
}

// Follows an unanswered request through both retries: asked at 0.234375 s, asked again one second
// later, and given up for a borderless window after one more second. Each deadline is checked on
// the pass before it and on the pass that meets it.
TEST(WayIn, NoMoveIsAskedAgainAfterOneSecondThenBorderless) {
    ScriptedWay s;
    s.start_delay = -1; // the switch is flagged, but no move ever starts
    testing::internal::CaptureStderr();
    s.mac_connects();
    s.pass();
    const double asked = run_to_state(s, MW_WAY_SHEET);
    EXPECT_DOUBLE_EQ(asked, 0.234375);
    // One step short of the deadline, so a retry that comes even a single pass early is caught.
    s.run_until(asked + 1 - kStep, kStep);
    EXPECT_EQ(s.toggles, 0);
    s.run_until(asked + 1, kStep);
    EXPECT_EQ(s.toggles, 1) << "SDL says full screen: the switch is asked directly";
    s.run_until(asked + 2 - kStep, kStep);
    EXPECT_EQ(s.borderless, 0);
    s.run_until(asked + 2, kStep);
    EXPECT_EQ(s.borderless, 1);
    EXPECT_TRUE(mw_way_in_borderless(&s.way, &s.disp));
    // The borderless window counts as a ready sheet too; otherwise the picture would wait for a
    // full screen that isn't coming.
    EXPECT_TRUE(mw_way_sheet_ready(&s.way, &s.disp, nullptr, nullptr));
    EXPECT_EQ(s.chrome_on, 0);
    s.picture_streams();
    EXPECT_EQ(s.flag_full, 0) << "the picture shows in the borderless window";
    const auto lines = stop_capture();
    EXPECT_LINES(lines, {"[disp] way in: macOS did not start its move into full screen: the cover "
                         "stays, and full screen is asked again under it",
                         "[disp] way in: macOS did not start its move into full screen, asked 2 "
                         "times: the cover stays, and this session's picture shows in a "
                         "borderless window over the whole screen, made under the cover"});
    // EXPECT_LINES only proves that lines are present, in order. That the fill was not logged
    // needs its own search through all the lines.
    for (const std::string &l : lines)
        EXPECT_EQ(l.find("the sheet fills the screen"), std::string::npos) << l;

    // The session ends: the window is put back as the ready window was.
    testing::internal::CaptureStderr();
    // Putting the borderless window back happens under the cover, and 1.5 s is enough for the
    // whole way back. The new capture keeps the way in's lines out of this check.
    s.session_ends();
    s.run_until(s.now() + 1.5, kStep);
    EXPECT_EQ(s.borderless, 0);
    EXPECT_EQ(s.way.st.state, MW_WAY_IDLE);
    EXPECT_LINES(stop_capture(), {"[disp] way back: the borderless window is put back as the ready "
                                  "window was, under the cover",
                                  "[disp] hand-over: the ready window again"});
}

// The last resort fails as well. Both requests are used up about 2.2 s in, so running to 6 s
// leaves more than 200 further passes on which the line could be repeated by mistake.
TEST(WayIn, NoBorderlessWindowEitherLeavesTheCoverWaitingLoggedOnce) {
    ScriptedWay s;
    s.start_delay = -1;
    s.borderless_allowed = 0;
    testing::internal::CaptureStderr();
    s.mac_connects();
    s.run_until(6, kStep);
    EXPECT_TRUE(mw_light_is_up(&s.cover));
    EXPECT_EQ(s.way.st.state, MW_WAY_SHEET);
    EXPECT_FALSE(mw_way_sheet_ready(&s.way, &s.disp, nullptr, nullptr));
    const auto lines = stop_capture();
    int waits = 0;
    // Each exact match adds 1, so the sum is the number of times the line was logged; EXPECT_LINES
    // would be content with one or with many.
    for (const std::string &l : lines)
        waits += l == "[disp] way in: macOS did not start its move into full screen; no borderless "
                      "window either (in its Space after all, or no screen): the cover stays and "
                      "waits";
    EXPECT_EQ(waits, 1) << waytest::joined(lines);
}

// A move that has started is treated differently from one that has not: the deadline is 2.5 s
// instead of 1 s, and passing it counts as a second ask without toggling the window again, which
// asks stays apart from toggles to show.
TEST(WayIn, AMoveThatNeverFinishesGetsAsLongAgainThenBorderless) {
    ScriptedWay s;
    s.finish_delay = -1; // it starts, and never ends
    testing::internal::CaptureStderr();
    s.mac_connects();
    s.pass();
    const double asked = run_to_state(s, MW_WAY_SHEET);
    s.run_until(asked + 2.5 - kStep, kStep);
    EXPECT_EQ(s.moving(), 1);
    EXPECT_EQ(s.way.st.asks, 1);
    s.run_until(asked + 2.5, kStep);
    EXPECT_EQ(s.way.st.asks, 2);
    EXPECT_EQ(s.toggles, 0) << "a move in progress is only given longer";
    // The longer wait is over by 4 s after the first request, and the way falls back to the
    // borderless window just as it does for a move that did not start.
    s.run_until(asked + 4, kStep);
    EXPECT_EQ(s.borderless, 1);
    EXPECT_LINES(stop_capture(),
                 {"[disp] way in: macOS did not finish its move into full screen: the cover "
                  "stays, and the move gets as long again",
                  "[disp] way in: macOS did not start its move into full screen, asked 2 times: "
                  "the cover stays, and this session's picture shows in a borderless window over "
                  "the whole screen, made under the cover"});
}

// Ends the session half way through the sheet and times the way back: the dark hold, then three
// passes with the window back under the cover, then the fade, which is 0.3 s or, with Reduce
// Motion, 0.2 s.
TEST(WayIn, TheSessionEndingDuringTheSheetBringsTheReadyWindowBack) {
    struct Case {
        int reduce_motion;
        double fade;
    } cases[] = {{0, 0.3}, {1, 0.2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fade);
        ScriptedWay s;
        s.disp.reduce_motion = c.reduce_motion;
        s.mac_connects();
        s.pass();
        // Full screen was asked at about 0.23 s and the sheet would be full at about 0.73 s, so
        // 0.5 s falls between them; the two asserts confirm it before the test goes on.
        s.run_until(0.5, kStep); // in the sheet, not yet filled
        ASSERT_EQ(s.way.st.state, MW_WAY_SHEET);
        ASSERT_FALSE(s.way.st.sheet_filled);
        testing::internal::CaptureStderr();
        s.session_ends();
        s.pass();
        EXPECT_EQ(s.way.st.state, MW_WAY_BACK);
        EXPECT_EQ(s.scene.sheet.on, 0);
        // The dark kind's 0.3 s first, and the window out of full screen.
        while (s.way.st.back_passes == 0 && s.now() < 3) {
            // back_passes leaves 0 on the first pass that finds the hold over and the window out
            // of full screen. The 3 s limit keeps a way back that gets stuck from hanging the
            // test.
            s.advance(kStep);
            s.pass();
        }
        const double first = s.way.st.back_start;
        // The session ended at 0.5 s, so the hold can't be over before 0.8 s. 0.3 has no exact
        // binary form, hence the tiny allowance.
        EXPECT_GE(first, 0.5 + 0.3 - 1e-9);
        EXPECT_EQ(s.full, 0);
        // The loop ended on the first counted pass, so this is the second, and the cover must
        // still be fully up: fading now could show the window before it has been drawn in its old
        // place.
        s.advance(kStep);
        s.pass();
        EXPECT_FALSE(mw_light_fading_out(&s.cover));
        s.advance(kStep);
        s.pass(); // the third pass
        EXPECT_TRUE(mw_light_fading_out(&s.cover));
        // The hand-over ends 0.2 s after the fade: 0.5 s after back_start with the 0.3 s fade, 0.4
        // s with the 0.2 s one. These sums are not multiples of 1/64, so the check leaves a step
        // on either side.
        s.run_until(first + c.fade + 0.2 - kStep, kStep);
        EXPECT_EQ(s.way.st.state, MW_WAY_BACK);
        s.run_until(first + c.fade + 0.2 + kStep, kStep);
        EXPECT_EQ(s.way.st.state, MW_WAY_IDLE);
        EXPECT_FALSE(mw_light_is_up(&s.cover));
        // An assert rather than an expect, because the next lines index the list and would read
        // past its end if an entry were missing.
        ASSERT_EQ(s.give_backs.size(), 2u);
        EXPECT_EQ(s.give_backs[0], "the ready window is back under the cover");
        EXPECT_EQ(s.give_backs[1], "the hand-over is over");
        char fade_line[160];
        // The duration is part of the logged text, so the expected line is built per case: "0.3 s"
        // or "0.2 s".
        snprintf(fade_line, sizeof fade_line,
                 "[disp] way back: the ready window is back as it was: the cover fades out over "
                 "%.1f s",
                 c.fade);
        EXPECT_LINES(stop_capture(),
                     {"[disp] way back: the session is over: the ready window comes back under "
                      "the cover",
                      "[disp] hand-over: sheet -> back", fade_line,
                      "[disp] hand-over: the ready window again"});
    }
}

// A second Mac connects while the first session's cover is still up. The way must turn round under
// that cover, without taking it down and putting up another.
TEST(WayIn, AWayInDuringAWayBackKeepsTheCoverUp) {
    ScriptedWay s;
    s.mac_connects();
    s.pass();
    s.run_until(1, kStep);
    ASSERT_TRUE(mw_way_sheet_ready(&s.way, &s.disp, nullptr, nullptr));
    s.session_ends();
    s.pass();
    // 0.1 s is well inside the 0.3 s dark hold, so the fade has not begun and the cover can be
    // taken over as it is.
    s.run_until(s.now() + 0.1, kStep); // in the dark hold: the cover is still up
    ASSERT_EQ(s.way.st.state, MW_WAY_BACK);
    ASSERT_TRUE(mw_light_is_up(&s.cover));

    testing::internal::CaptureStderr();
    s.mac_connects();
    s.pass();
    uint32_t colour = 0;
    // The running way reports the colour of the cover it took over, not MW_WAY_IN_DAY, so whatever
    // is drawn next to the cover matches it.
    EXPECT_TRUE(mw_way_in_running(&s.way, &s.disp, &colour, nullptr));
    EXPECT_EQ(colour, MW_LIGHT_PLAIN_COVER_DAY) << "the plan colour of the way back";
    // One second, checked after each pass: a cover gone for a single pass would be back by the end
    // and go unnoticed.
    for (int i = 0; i < 64; ++i) {
        s.advance(kStep);
        s.pass();
        ASSERT_TRUE(mw_light_is_up(&s.cover)) << "no gap at pass " << i;
    }
    EXPECT_EQ(s.way.st.state, MW_WAY_SHEET);
    // Taken raw, because way_lines() drops "[light]" lines and the search for one would then
    // succeed whatever happened.
    const std::string captured = testing::internal::GetCapturedStderr();
    EXPECT_EQ(captured.find("[light] away"), std::string::npos);
    EXPECT_LINES(waytest::way_lines(captured),
                 {"[disp] way in: a Mac connects during the last way back: its cover stays up "
                  "with no gap, the window on its way back (day, the sunrise)",
                  "[disp] way in: the covering window is up already: it stays as it is, with no "
                  "gap",
                  "[disp] hand-over: light -> sheet"});
}

// With no light from the presenter the display's own cover has to do both ends: fade off the first
// picture, and go up again over the last one when the session is over.
TEST(WayIn, WithoutPresenterLightTheCoverFadesOffTheFirstPictureAndComesBackAtTheEnd) {
    ScriptedWay s;
    testing::internal::CaptureStderr();
    s.mac_connects();
    s.pass();
    mw_way_no_light(&s.way, &s.disp);
    s.run_until(1, kStep);
    ASSERT_TRUE(mw_way_sheet_ready(&s.way, &s.disp, nullptr, nullptr));
    s.picture_streams();
    EXPECT_TRUE(mw_light_fading_out(&s.cover));
    s.run_until(1.5, kStep);
    EXPECT_FALSE(mw_light_is_up(&s.cover));
    // Applying the mode again while the picture streams must not bring the cover back; the fade
    // belongs to the first picture alone.
    s.apply_mode();
    EXPECT_FALSE(mw_light_is_up(&s.cover)) << "faded off once";

    s.session_ends();
    s.pass();
    EXPECT_TRUE(mw_light_is_up(&s.cover));
    // No fade in this time: the last picture has to be hidden on the very pass that starts the way
    // back, before the window moves.
    EXPECT_DOUBLE_EQ(mw_light_opacity_now(&s.cover), 1.0) << "over the last picture at once";
    EXPECT_EQ(s.cover.colour, MW_LIGHT_PLAIN_COVER_DAY);
    EXPECT_EQ(s.cover.plain, 1);
    EXPECT_LINES(stop_capture(),
                 {"[disp] way in: no light of the tile presenter's: the display's own cover stays "
                  "until the picture",
                  "[disp] way in over: the cover fades off the first picture over 0.2 s",
                  "[disp] way back: nothing covers the last picture: the plain cover over it at "
                  "once",
                  "[disp] way back: the session is over: the ready window comes back under the "
                  "cover"});
}

// A refusal is kept apart from a move that fails to start: the retry clock does not run, so three
// seconds pass with asks still at 1 and no borderless window takes over.
TEST(WayIn, ARefusedFullScreenKeepsTheCoverUntilItIsAllowed) {
    ScriptedWay s;
    s.locked = 1;
    testing::internal::CaptureStderr();
    s.mac_connects();
    s.pass();
    s.run_until(3, kStep);
    EXPECT_EQ(s.flag_full, 0);
    EXPECT_EQ(s.way.st.asks, 1) << "a refusal is no reason to ask again";
    EXPECT_TRUE(mw_light_is_up(&s.cover));
    s.locked = 0;
    s.apply_mode(); // the screen is unlocked: the display's mode allows it again
    // The sheet's 500 ms count from the request made at 3 s, once the lock was gone, and not from
    // the refused one; at 3.5 s it is just full.
    s.run_until(3.5, kStep);
    EXPECT_TRUE(mw_way_sheet_ready(&s.way, &s.disp, nullptr, nullptr));
    const auto lines = stop_capture();
    int refusals = 0;
    for (const std::string &l : lines)
        refusals += l == "[disp] way in: macOS refuses full screen now (the screen locked or "
                         "asleep): the cover stays, and full screen is asked when it allows";
    EXPECT_EQ(refusals, 1) << waytest::joined(lines);
    EXPECT_LINES(lines, {"[disp] hand-over: the sheet fills the screen 500 ms after full screen "
                         "was asked"});
}

// The way belongs to one display record, not to a window: a different record with the same window
// resets it to idle, and the first record finds no way in running afterwards.
TEST(WayIn, AnotherDisplayRecordStartsTheWayOver) {
    ScriptedWay s;
    s.mac_connects();
    s.pass();
    ASSERT_EQ(s.way.st.state, MW_WAY_LIGHT);
    mw_disp other{};
    other.window = s.disp.window;
    EXPECT_EQ(mw_way_in_step(&s.way, &other), 0);
    EXPECT_EQ(s.way.st.state, MW_WAY_IDLE);
    EXPECT_FALSE(mw_way_in_running(&s.way, &s.disp, nullptr, nullptr));
}

} // namespace
