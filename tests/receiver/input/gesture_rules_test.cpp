// Dock swipes by phase and by first event, the swipe key, the brightness keys, the smooth
// scroll fragment and switch, and the nap-request use test.
#include "receiver/input/gesture_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One dock swipe event at a given millisecond. In the cases below phase 1 begins a swipe, 2
// continues it, 4 ends it and 8 cancels it.
struct Phase {
    uint64_t at_ms;
    int axis, phase;
    double delta;
};

// Runs the phase rule as the forwarding does: track, then throttle.
std::string run_phases(const std::vector<Phase> &events, int *without = nullptr) {
    // Tracker and limiter are new for each call, so no scenario inherits an open swipe or a recent
    // firing from the one before.
    mw_dock_swipe_tracker t;
    mw_gesture_limiter l;
    std::string fired;
    if (without) *without = 0;
    for (const Phase &e : events) {
        mw_dock_track_result r = mw_dock_swipe_track(&t, e.axis, e.phase, e.delta);
        // The limiter is told about every event, including those without an action. An event adds
        // to the count in "without" when its swipe ended with no action, or when it had an action
        // that the limiter held back.
        if (mw_gesture_fire_throttled(&l, e.at_ms, r.action != 0))
            fired += std::string(mw_dock_swipe_action_name(r.action)) + ";";
        else if (without && (r.ended_without_action || r.action))
            ++*without;
    }
    return fired;
}

TEST(DockSwipe, ThePhaseRule) {
    int without = 0;
    // Only the first event names axis 1; the later ones carry 0, so the tracker has to remember
    // the axis from the start of the swipe. The name appears once for the whole swipe.
    EXPECT_EQ(run_phases({{0, 1, 1, 0}, {10, 0, 2, 0.3}, {20, 0, 4, 0.3}}), "switchNextSpace;");
    // A second swipe 200 ms later fires nothing.
    EXPECT_EQ(run_phases({{0, 1, 1, 0}, {10, 0, 4, 0.3}, {210, 1, 1, 0}, {220, 0, 4, 0.3}}),
              "switchNextSpace;");
    // An end at 0.04 is too small to act on, while the last case below acts at 0.06 in size. The
    // begin event adds nothing to the count, so it stays at 1.
    EXPECT_EQ(run_phases({{0, 1, 1, 0}, {10, 0, 4, 0.04}}, &without), "");
    EXPECT_EQ(without, 1);
    EXPECT_EQ(run_phases({{0, 2, 1, 0}, {10, 0, 8, 0.5}}), "");       // cancelled
    // With no begin to take the axis from, the end event's own axis 2 is used.
    EXPECT_EQ(run_phases({{0, 2, 4, -0.2}}), "appExpose;");           // ended, never began
    EXPECT_EQ(run_phases({{0, 1, 1, 0}, {10, 0, 4, -0.06}}), "switchPrevSpace;");
}

TEST(DockSwipe, TheFirstEventRule) {
    mw_gesture_limiter l;
    int fired = 0;
    // Ten events 10 ms apart, at 1000 to 1090, belong to one swipe, so only the first fires.
    for (int i = 0; i < 10; i++)
        fired += mw_gesture_fire_once(&l, 1000 + 10 * i, true);
    EXPECT_EQ(fired, 1);
    // 160 ms after the last event is a new swipe, but 250 ms after the firing: held back.
    EXPECT_FALSE(mw_gesture_fire_once(&l, 1090 + 160, true));
    // A further new swipe past 300 ms fires.
    EXPECT_TRUE(mw_gesture_fire_once(&l, 1250 + 200, true));

    struct Case {
        int axis;
        double delta;
        const char *name;
    };
    // The axis picks the pair of actions and the sign picks one of the two. A delta of 0 or 0.005
    // is too small, and axis 3 has no actions.
    const Case cases[] = {{2, 0, "none"},          {2, -0.2, "appExpose"},
                          {2, 0.2, "missionControl"}, {1, -0.5, "switchPrevSpace"},
                          {1, 0.005, "none"},      {3, 1, "none"}};
    for (const Case &c : cases)
        EXPECT_STREQ(mw_dock_swipe_action_name(mw_dock_swipe_action(c.axis, c.delta)), c.name)
            << c.axis << " " << c.delta;
}

TEST(SwipeKey, NamesFlagsAndKeys) {
    EXPECT_EQ(mw_modifier_name_parse("Control"), MW_SWIPE_CONTROL);
    EXPECT_EQ(mw_modifier_name_parse("COMMAND"), MW_SWIPE_COMMAND);
    // A word that is not known and a null name both fall back to Option.
    EXPECT_EQ(mw_modifier_name_parse("shift"), MW_SWIPE_OPTION);
    EXPECT_EQ(mw_modifier_name_parse(nullptr), MW_SWIPE_OPTION);
    // Bit 19 is the Option bit in the macOS event flags.
    EXPECT_TRUE(mw_modifier_flag_down(1ull << 19, MW_SWIPE_OPTION));
    EXPECT_FALSE(mw_modifier_flag_down(1ull << 19, MW_SWIPE_COMMAND));
    int left, right;
    mw_swipe_key_codes(MW_SWIPE_COMMAND, &left, &right);
    // The left Command key has the higher code of the two, so the pair is easily swapped by
    // mistake.
    EXPECT_EQ(left, 55);
    EXPECT_EQ(right, 54);
    EXPECT_TRUE(mw_brightness_key(2));
    EXPECT_TRUE(mw_brightness_key(3));
    EXPECT_FALSE(mw_brightness_key(0)); // volume and the rest stay here
}

TEST(SmoothScroll, FragmentAndSwitchWord) {
    char out[96];
    // The result is the length without the closing null: 11 + 12 + 10 + 13 = 46. The leading comma
    // lets the fragment follow another JSON field directly.
    EXPECT_EQ(mw_trackpad_point_fields(true, true, 3, -4, 2, 0, out, sizeof out), 46);
    EXPECT_STREQ(out, ",\"pointX\":3,\"pointY\":-4,\"phase\":2,\"momentum\":0");
    // Both leading flags must be true. Otherwise the result is 0 with an empty buffer, which means
    // there is nothing to add and is not an error.
    EXPECT_EQ(mw_trackpad_point_fields(false, true, 3, -4, 2, 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(mw_trackpad_point_fields(true, false, 3, -4, 2, 0, out, sizeof out), 0);
    // Ten bytes cannot hold 46 characters and a null. The result is -1 and the buffer is emptied,
    // so no half-written JSON remains in it.
    EXPECT_EQ(mw_trackpad_point_fields(true, true, 3, -4, 2, 0, out, 10), -1);
    EXPECT_STREQ(out, "");
    // Case and surrounding blanks are ignored and only the first word counts, so "True please" is
    // on. The word must match whole: "truest" is off.
    for (const char *on : {"on", " YES\n", "1", "True please"})
        EXPECT_TRUE(mw_smooth_scroll_word(on)) << on;
    for (const char *off : {"off", "", "truest", "onwards1", "0"})
        EXPECT_FALSE(mw_smooth_scroll_word(off)) << off;
}

TEST(SmoothScroll, TheSwitchFileIsReadOnceWithItsLine) {
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char tmpl[] = "/tmp/mw-smooth-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path home = tmpl;
    const std::filesystem::path support =
        home / "Library" / "Application Support" / "Marlowave Display";
    std::filesystem::create_directories(support);
    struct Case {
        const char *text; // null: no file
        bool on;
    };
    const Case cases[] = {{nullptr, false}, {"  yes\n", true}, {"off\n", false}, {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no file");
        // The file from the previous case has to go first, or a case with null text would find it.
        std::filesystem::remove(support / "smooth-scroll");
        if (c.text) std::ofstream(support / "smooth-scroll") << c.text;
        FILE *log = tmpfile();
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(mw_smooth_scroll_switch(home.c_str(), log), c.on);
        // The stream was just written to and stands at its end; C also requires a reposition
        // before reading from it.
        rewind(log);
        char line[256] = "";
        bool logged = fgets(line, sizeof line, log) != nullptr;
        fclose(log);
        // Only a switch that is on writes a line; off, empty and absent all stay silent.
        EXPECT_EQ(logged, c.on);
        if (c.on) {
            EXPECT_STREQ(line, "[input] smooth scroll on: a trackpad's scroll goes to the Mac in "
                               "pixels, with its phases (support file smooth-scroll, read at "
                               "start)\n");
        }
    }
    EXPECT_FALSE(mw_smooth_scroll_switch(nullptr, stderr));
    std::filesystem::remove_all(home);
}

TEST(NapRequest, CountsAsUseOnlyWhilePendingAndStreaming) {
    // The third flag is required, and either of the first two is enough beside it. Here both are
    // set and the missing third still gives false.
    EXPECT_FALSE(mw_nap_request_counts_as_use(true, true, false));
    EXPECT_TRUE(mw_nap_request_counts_as_use(true, false, true));
    EXPECT_FALSE(mw_nap_request_counts_as_use(false, false, true));
    EXPECT_TRUE(mw_nap_request_counts_as_use(false, true, true));
}

} // namespace
