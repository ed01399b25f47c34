/*
 * Checks the calls behind the display settings (brightness, ambient compensation, Night Shift,
 * True Tone, headroom and PQ) without touching a real panel. ModelLight holds the state of a
 * pretended system and builds a table of functions that reach it through the context pointer; the
 * fixture installs that table, with chosen entries missing to stand for systems that lack them. A
 * test sets the model's fields, makes a call and compares the answer with the state and the log of
 * what was asked. The last parts cover this system's own answers on a fake backlight tree, the
 * video memory and night helpers, and the search for the correction app's bundle.
 */
#include "receiver/display/display_services.h"

#include "platform/logind/logind.h"
#include "platform/screen/screen.h"
#include "receiver/display/corvex_app.h"
#include "tests/support/backlight/fake_backlight.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using mwtest::ScopedEnv;

// A modelled system: the panel, compensation, auto-brightness, Night Shift and True Tone, each
// answering only the calls it is given (`answers`), and keeping what was asked.
struct ModelLight {
    float brightness = 0.5f;
    // Non-zero makes the read count as failed, whatever level came with it.
    int brightness_status = 0;
    std::vector<float> brightness_sets;
    bool als_has = true, als_on = false;
    // Answered by both als_has and als_is_enabled, so one value fails the two questions together.
    int als_status = 0;
    int auto_value = 0;      // what the property read answers (-1: no truth value)
    bool auto_sticks = true; // a set is seen by the next read
    // Refusing answers false and changes nothing; not sticking answers true and changes nothing.
    // The second is the case that only a read-back can find out.
    bool ns_supported = true, ns_on = false, ns_refuses = false, ns_sticks = true;
    float ns_strength = 0.0f;
    bool tt_supported = true, tt_available = true, tt_on = false, tt_sticks = true;
    // The switching calls in the order they came, with their argument, so that a test can check
    // order and choice as well as result. Brightness levels are kept apart in brightness_sets.
    std::vector<std::string> calls;

    // The table's entries are plain function pointers made from lambdas that capture nothing, so
    // the model has to come in through the context.
    static ModelLight &of(void *ctx) { return *static_cast<ModelLight *>(ctx); }

    // Every call, then the ones named in `without` are removed.
    mw_light_services table(const std::vector<std::string> &without = {}) {
        mw_light_services s{};
        // The table points at this very object, so the model must outlive the table and stay at
        // its address. Assigning a fresh ModelLight to it is fine; the address does not change.
        s.ctx = this;
        s.brightness_get = [](void *c, float *l) {
            *l = of(c).brightness;
            return of(c).brightness_status;
        };
        s.brightness_set = [](void *c, float l) {
            of(c).brightness_sets.push_back(l);
            return 0;
        };
        s.als_has = [](void *c, bool *h) {
            *h = of(c).als_has;
            return of(c).als_status;
        };
        s.als_is_enabled = [](void *c, bool *on) {
            *on = of(c).als_on;
            return of(c).als_status;
        };
        s.als_set_enabled = [](void *c, bool on) {
            of(c).calls.push_back(on ? "als_set_enabled 1" : "als_set_enabled 0");
            of(c).als_on = on;
            return 0;
        };
        // Does the same to the model as als_set_enabled; only the logged name differs, which is
        // how a test tells which switch was chosen.
        s.als_enable = [](void *c, bool on) {
            of(c).calls.push_back(on ? "als_enable 1" : "als_enable 0");
            of(c).als_on = on;
            return 0;
        };
        s.auto_get = [](void *c) { return of(c).auto_value; };
        s.auto_set = [](void *c, bool on) {
            of(c).calls.push_back(on ? "auto_set 1" : "auto_set 0");
            if (of(c).auto_sticks) of(c).auto_value = on;
        };
        // Only logged: the auto-brightness value the model reads back comes from auto_set alone.
        s.auto_core_set = [](void *c, bool on) {
            of(c).calls.push_back(on ? "auto_core_set 1" : "auto_core_set 0");
        };
        s.ns_supported = [](void *c) { return of(c).ns_supported; };
        s.ns_status = [](void *c, bool *on) {
            *on = of(c).ns_on;
            return true;
        };
        s.ns_set_enabled = [](void *c, bool on) {
            of(c).calls.push_back(on ? "ns_set_enabled 1" : "ns_set_enabled 0");
            if (of(c).ns_refuses) return false;
            if (of(c).ns_sticks) of(c).ns_on = on;
            return true;
        };
        s.ns_get_strength = [](void *c, float *v) {
            *v = of(c).ns_strength;
            return true;
        };
        // The commit flag goes into the log and does not affect the stored strength; the value
        // itself is not logged.
        s.ns_set_strength = [](void *c, float v, bool commit) {
            of(c).calls.push_back(std::string("ns_set_strength ") +
                                  (commit ? "commit" : "preview"));
            if (of(c).ns_refuses) return false;
            if (of(c).ns_sticks) of(c).ns_strength = v;
            return true;
        };
        s.tt_supported = [](void *c) { return of(c).tt_supported; };
        s.tt_available = [](void *c) { return of(c).tt_available; };
        s.tt_enabled = [](void *c) { return of(c).tt_on; };
        s.tt_set_enabled = [](void *c, bool on) {
            of(c).calls.push_back(on ? "tt_set_enabled 1" : "tt_set_enabled 0");
            if (of(c).tt_sticks) of(c).tt_on = on;
            return true;
        };
        s.tt_activate = [](void *c) {
            of(c).calls.push_back("tt_activate");
            if (of(c).tt_sticks) of(c).tt_on = true;
        };
        s.tt_deactivate = [](void *c) {
            of(c).calls.push_back("tt_deactivate");
            if (of(c).tt_sticks) of(c).tt_on = false;
        };
        for (const std::string &name : without) {
// Compares the name with the member's own spelling and clears that pointer. A name that matches no
// member removes nothing, and a new member of the table needs its own line below before a test can
// drop it.
#define MW_DROP(member)                                                                            \
    if (name == #member) s.member = nullptr;
            MW_DROP(brightness_get)
            MW_DROP(brightness_set) MW_DROP(als_has) MW_DROP(als_is_enabled)
                MW_DROP(als_set_enabled) MW_DROP(als_enable) MW_DROP(auto_get) MW_DROP(auto_set)
                    MW_DROP(auto_core_set) MW_DROP(ns_supported) MW_DROP(ns_status)
                        MW_DROP(ns_set_enabled) MW_DROP(ns_get_strength) MW_DROP(ns_set_strength)
                            MW_DROP(tt_supported) MW_DROP(tt_available) MW_DROP(tt_enabled)
                                MW_DROP(tt_set_enabled) MW_DROP(tt_activate) MW_DROP(tt_deactivate)
#undef MW_DROP
        }
        return s;
    }
};

class DisplayServices : public ::testing::Test {
  protected:
    // Builds the table again and installs it, while the model keeps its state, so a test can take
    // calls away halfway through. The table is a member so that the pointer handed over stays
    // valid until TearDown.
    void use(const std::vector<std::string> &without = {}) {
        table_ = model_.table(without);
        mw_light_services_use(&table_);
    }
    // These three settings reach beyond the fixture, so each is put back or the next test would
    // start with this one's table, PQ override or screen.
    void TearDown() override {
        mw_light_services_use(nullptr);
        mw_pq_mode_override(-1);
        mw_screen_use(nullptr);
    }
    ModelLight model_;
    mw_light_services table_{};
};

TEST_F(DisplayServices, BrightnessIsClampedAndNotANumberSetsNothing) {
    use();
    mw_display_services_set_brightness(1.5);
    mw_display_services_set_brightness(-0.2);
    mw_display_services_set_brightness(NAN);
    mw_display_services_set_brightness(INFINITY);
    // Exactly two sets arrive: 1.5 becomes 1 and -0.2 becomes 0. Infinity is dropped like NaN, not
    // clamped to 1.
    EXPECT_EQ(model_.brightness_sets, (std::vector<float>{1.0f, 0.0f}));

    struct Case {
        float level;
        int status;
        double got;
    };
    // A read is not clamped as a set is: a level of 1.5, a NaN or a non-zero status all come back
    // as -1, for unknown.
    const Case cases[] = {{0.25f, 0, 0.25}, {0.25f, 1, -1}, {1.5f, 0, -1}, {NAN, 0, -1}};
    for (const Case &c : cases) {
        model_.brightness = c.level;
        model_.brightness_status = c.status;
        EXPECT_EQ(mw_display_services_get_brightness(), c.got) << c.level << " " << c.status;
    }
    use({"brightness_get", "brightness_set"});
    EXPECT_EQ(mw_display_services_get_brightness(), -1.0);
    mw_display_services_set_brightness(0.5); // nothing to call, nothing breaks
}

TEST_F(DisplayServices, CompensationFollowsWhatTheSystemHas) {
    struct Case {
        const char *what;
        std::vector<std::string> without;
        bool has;
        int auto_value;
        // Expected in turn: the state (-1 for unknown), whether the panel has compensation,
        // whether it can be switched, and the result of switching it on.
        int enabled, supported, settable, set_result;
        // Auto-brightness is asked for before the compensation switch, and the log is compared in
        // that order. A row that cannot be switched must log nothing, so a refusal may not leave
        // auto-brightness changed on the way.
        std::vector<std::string> set_calls;
    };
    // In the third row the model's compensation is off but its auto-brightness is 1, so the 1
    // expected as the state can only come from auto-brightness. In the last row the state can be
    // read, yet without a switch or auto-brightness there is nothing to set: supported 1, settable
    // 0.
    const std::vector<Case> cases = {
        {"both switches: the first one is used, auto-brightness follows",
         {},
         true,
         0,
         0,
         1,
         1,
         0,
         {"auto_core_set 1", "auto_set 1", "als_set_enabled 1"}},
        {"only the older switch",
         {"als_set_enabled"},
         true,
         0,
         0,
         1,
         1,
         0,
         {"auto_core_set 1", "auto_set 1", "als_enable 1"}},
        {"no switch: auto-brightness stands in",
         {"als_set_enabled", "als_enable"},
         true,
         1,
         1,
         1,
         1,
         0,
         {"auto_core_set 1", "auto_set 1"}},
        {"the panel has none", {}, false, 0, -1, 0, 0, -1, {}},
        {"no way to ask", {"als_is_enabled"}, true, 0, -1, 0, 0, -1, {}},
        {"no switch and no auto-brightness",
         {"als_set_enabled", "als_enable", "auto_get"},
         true,
         0,
         0,
         1,
         0,
         -1,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh model clears the log and the switches the last row turned on; the row's own
        // values must be set after it.
        model_ = ModelLight{};
        model_.als_has = c.has;
        model_.auto_value = c.auto_value;
        use(c.without);
        // None of the rows expects -5, so a call that failed to write its answer would show.
        int supported = -5;
        EXPECT_EQ(mw_display_services_als_enabled(&supported), c.enabled);
        EXPECT_EQ(supported, c.supported);
        EXPECT_EQ(mw_display_services_als_settable(), c.settable);
        EXPECT_EQ(mw_display_services_als_set(true), c.set_result);
        EXPECT_EQ(model_.calls, c.set_calls);
    }
}

TEST_F(DisplayServices, AutoBrightnessCountsOnlyWhatReadsBack) {
    use();
    EXPECT_EQ(mw_auto_brightness_get(), 0);
    EXPECT_EQ(mw_auto_brightness_set(true), 0);
    EXPECT_EQ(mw_auto_brightness_get(), 1);
    model_.auto_sticks = false;
    // The model logs the set but keeps its value of 1, so asking for off reads back on and counts
    // as failed.
    EXPECT_EQ(mw_auto_brightness_set(false), -1) << "the read-back still says on";
    model_.auto_value = -1;
    EXPECT_EQ(mw_auto_brightness_get(), -1) << "no truth value";
    use({"auto_set"});
    EXPECT_EQ(mw_auto_brightness_get(), -1) << "a client that cannot be written is not kept";
    EXPECT_EQ(mw_auto_brightness_set(true), -1);
}

TEST_F(DisplayServices, NightShiftAsksOnlyWhatTheClientAnswers) {
    use();
    EXPECT_EQ(mw_night_shift_supported(), 1);
    EXPECT_EQ(mw_night_shift_strength_settable(), 1);
    EXPECT_EQ(mw_night_shift_set_enabled(true), 0);
    EXPECT_EQ(mw_night_shift_enabled(), 1);
    EXPECT_EQ(mw_night_shift_set_strength(true, 0.4), 0);
    double s = -1;
    EXPECT_EQ(mw_night_shift_get_strength(&s), 0);
    // The strength passes through a float, which cannot hold 0.4 exactly.
    EXPECT_NEAR(s, 0.4, 1e-6);

    // The log is emptied so that the check below sees only the three refused strengths.
    model_.calls.clear();
    EXPECT_EQ(mw_night_shift_set_strength(true, 1.2), -1);
    EXPECT_EQ(mw_night_shift_set_strength(false, -0.1), -1);
    EXPECT_EQ(mw_night_shift_set_strength(false, NAN), -1);
    EXPECT_TRUE(model_.calls.empty()) << "out of range never reaches the client";

    model_.ns_sticks = false;
    // Night Shift was switched on above and stays on, so the client's yes is overruled by the
    // read-back. The strength likewise stays at 0.4 when 0.7 is asked for.
    EXPECT_EQ(mw_night_shift_set_enabled(false), -1) << "said yes, but still on";
    EXPECT_EQ(mw_night_shift_set_strength(true, 0.7), -1) << "said yes, strength unchanged";
    model_.ns_refuses = true;
    EXPECT_EQ(mw_night_shift_set_enabled(false), -1);

    struct Strength {
        float value;
        int result;
    };
    // Both ends of the range are valid. 1e-40 is a subnormal float, below the smallest normal one
    // of about 1.18e-38, and is refused although 0 itself is accepted.
    const Strength strengths[] = {{0.0f, 0},    {1.0f, 0},  {-1.0f, -1},
                                  {1e-40f, -1}, {1.5f, -1}, {NAN, -1}};
    for (const Strength &c : strengths) {
        model_.ns_strength = c.value;
        EXPECT_EQ(mw_night_shift_get_strength(&s), c.result) << c.value;
    }

    // Without these calls the questions answer no and the sets answer -1, with no null pointer
    // called.
    use({"ns_supported", "ns_status", "ns_set_enabled", "ns_set_strength"});
    EXPECT_EQ(mw_night_shift_supported(), 0);
    EXPECT_EQ(mw_night_shift_enabled(), 0);
    EXPECT_EQ(mw_night_shift_set_enabled(true), -1);
    EXPECT_EQ(mw_night_shift_strength_settable(), 0);
    EXPECT_EQ(mw_night_shift_set_strength(true, 0.5), -1);
}

TEST_F(DisplayServices, TrueToneSwitchesAndReadsBack) {
    use();
    EXPECT_EQ(mw_true_tone_available(), 1);
    EXPECT_EQ(mw_true_tone_set_enabled(true), 0);
    EXPECT_EQ(mw_true_tone_enabled(), 1);
    model_.tt_available = false;
    EXPECT_EQ(mw_true_tone_available(), 0) << "supported but not available";

    // Without the single switch, the pair of activate and deactivate does the work. True Tone is
    // on at this point, so asking for off and then on makes both calls change something.
    use({"tt_set_enabled"});
    model_.calls.clear();
    EXPECT_EQ(mw_true_tone_set_enabled(false), 0);
    EXPECT_EQ(mw_true_tone_set_enabled(true), 0);
    EXPECT_EQ(model_.calls, (std::vector<std::string>{"tt_deactivate", "tt_activate"}));
    model_.tt_sticks = false;
    EXPECT_EQ(mw_true_tone_set_enabled(false), -1) << "the read-back still says on";

    use({"tt_set_enabled", "tt_deactivate", "tt_available"});
    // Neither the switch nor deactivate is left, so there is no way to turn it off.
    EXPECT_EQ(mw_true_tone_set_enabled(false), -1);
    EXPECT_EQ(mw_true_tone_available(), 0);
}

TEST_F(DisplayServices, ThisSystemAnswersNotSupported) {
    // Stands in for the machine's backlight devices and starts without any, so the results do not
    // depend on the computer the test runs on.
    mwtest::FakeBacklightTree tree;
    // With no table installed, the answers come from the system's own implementation.
    mw_light_services_use(nullptr);
    EXPECT_EQ(mw_night_shift_supported(), 0);
    EXPECT_EQ(mw_night_shift_enabled(), 0);
    EXPECT_EQ(mw_night_shift_set_enabled(true), -1);
    EXPECT_EQ(mw_night_shift_strength_settable(), 0);
    EXPECT_EQ(mw_true_tone_available(), 0);
    EXPECT_EQ(mw_true_tone_set_enabled(true), -1);
    EXPECT_EQ(mw_auto_brightness_get(), -1);
    EXPECT_EQ(mw_auto_brightness_set(true), -1);
    int supported = -5;
    EXPECT_EQ(mw_display_services_als_enabled(&supported), -1);
    EXPECT_EQ(supported, 0);
    EXPECT_EQ(mw_display_services_als_settable(), 0);
    EXPECT_EQ(mw_reduce_motion_system(), 0);

    // No backlight: unknown, and a set changes nothing (logged once).
    EXPECT_EQ(mw_display_services_get_brightness(), -1.0);
    // Both sets are captured together, because the message is due at the first and must not come
    // again at the second.
    testing::internal::CaptureStderr();
    mw_display_services_set_brightness(0.5);
    mw_display_services_set_brightness(0.6);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[disp] no panel backlight to set"), std::string::npos) << log;
    // The second search starts one character past the first hit, so finding nothing means the
    // message stands there once.
    EXPECT_EQ(log.find("no panel backlight", log.find("no panel backlight") + 1), std::string::npos)
        << "said once: " << log;

    // The panel's backlight on the fake tree.
    tree.device("acpi_video0", "firmware", "100", "400");
    // 100 of at most 400 is 0.25. The sets go the other way: 0.75 of 400 writes 300, 1.5 is
    // clamped to the full 400, and NaN leaves the 400 standing.
    EXPECT_DOUBLE_EQ(mw_display_services_get_brightness(), 0.25);
    mw_display_services_set_brightness(0.75);
    EXPECT_EQ(tree.read("acpi_video0"), "300");
    mw_display_services_set_brightness(1.5);
    EXPECT_EQ(tree.read("acpi_video0"), "400");
    mw_display_services_set_brightness(NAN);
    EXPECT_EQ(tree.read("acpi_video0"), "400");
}

TEST_F(DisplayServices, HeadroomAndPq) {
    mw_screen_model *screen = mw_screen_model_install();
    struct Case {
        const char *what;
        // Without a value the variable is not set, which differs from a value that is refused.
        std::optional<std::string> receiver, edr;
        double screen;
        std::optional<std::string> pq;
        double headroom;
        int pq_supported;
    };
    // The receiver's variable comes before the second one, and that before the screen. A value
    // that is set but refused ends the search: 0.5 gives 1.0, not the 4 of the other variable. The
    // PQ variable changes only the PQ answer, so "0" on a screen of 2.0 leaves the headroom at
    // 2.0. A headroom of 1.0001 is reported as it is but is too close to 1 to count as PQ.
    const std::vector<Case> cases = {
        {"nothing set: the screen's", {}, {}, 1.0, {}, 1.0, 0},
        {"an EDR screen", {}, {}, 2.0, {}, 2.0, 1},
        {"just above 1", {}, {}, 1.0001, {}, 1.0001, 0},
        {"the screen answers nonsense", {}, {}, NAN, {}, 1.0, 0},
        {"receiver variable", "3", "4", 1.0, {}, 3.0, 1},
        {"a refused receiver value hides the other", "0.5", "4", 1.0, {}, 1.0, 0},
        {"second variable", {}, "4", 1.0, {}, 4.0, 1},
        {"not a number", {}, "inf", 1.0, {}, 1.0, 0},
        {"PQ switched off on an EDR screen", {}, {}, 2.0, "0", 2.0, 0},
        {"PQ switched on on an SDR screen", {}, {}, 1.0, "1", 1.0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // These live for one pass of the loop, so a row's variables are gone before the next row
        // sets its own.
        ScopedEnv a("MW_RECEIVER_HEADROOM", c.receiver);
        ScopedEnv b("MW_EDR_HEADROOM", c.edr);
        ScopedEnv p("MW_PQ_MODE_SUPPORTED", c.pq);
        screen->edr_headroom = c.screen;
        EXPECT_DOUBLE_EQ(mw_edr_headroom(), c.headroom);
        EXPECT_EQ(mw_pq_mode_supported(), c.pq_supported);
    }
    ScopedEnv p("MW_PQ_MODE_SUPPORTED", "1");
    mw_pq_mode_override(0);
    EXPECT_EQ(mw_pq_mode_supported(), 0) << "the override wins";
    // -1 takes the override away, and the variable's "1" decides again.
    mw_pq_mode_override(-1);
    EXPECT_EQ(mw_pq_mode_supported(), 1);
}

TEST(DisplayServicesVram, FreeOkAndTheReportLine) {
    EXPECT_EQ(mw_vram_free(1000, 400), 600u);
    // More used than there is gives 0; a plain unsigned subtraction would wrap to a huge amount of
    // free memory.
    EXPECT_EQ(mw_vram_free(400, 1000), 0u);
    // 209715200 is 200 times 1048576, and exactly 200 MB is still enough; one byte less is not.
    EXPECT_EQ(mw_vram_ok(209715200ull), 1);
    EXPECT_EQ(mw_vram_ok(209715199ull), 0);

    char line[128];
    // The megabytes are cut, not rounded: one byte short of 200 MB prints as 199. The total of 1
    // << 32 bytes is 4096 MB.
    int n = mw_vram_report_line(209715199ull, 1ull << 32, "tile pool", 1, line, sizeof line);
    const char *want = "[disp] vram: 199 MB free of 4096 MB \u2014 tile pool warned (below 200 MB "
                       "free)";
    EXPECT_STREQ(line, want);
    // The length is in bytes, and the dash takes three of them in UTF-8.
    EXPECT_EQ(n, static_cast<int>(strlen(want)));
    EXPECT_GT(mw_vram_report_line(300ull << 20, 1ull << 32, "frames", 0, line, sizeof line), 0);
    EXPECT_STREQ(line, "[disp] vram: 300 MB free of 4096 MB \u2014 frames ok");
    // A buffer too small for the line gives -1, not the length of a shortened one.
    EXPECT_EQ(mw_vram_report_line(300ull << 20, 1ull << 32, "frames", 0, line, 20), -1);
}

TEST(DisplayServicesHelpers, NightHoursAndFlags) {
    // The hours on either side of both changes: night runs from 20 through 5, day from 6 through
    // 19.
    const int night_hours[] = {0, 5, 20, 23};
    const int day_hours[] = {6, 12, 19};
    for (int h : night_hours)
        EXPECT_EQ(mw_night_by_hour(h), 1) << h;
    for (int h : day_hours)
        EXPECT_EQ(mw_night_by_hour(h), 0) << h;
    // The first argument decides when it is 0 (day) or 1 (night), even against the hour; at -1 the
    // hour decides, so 23 is night.
    EXPECT_EQ(mw_night_hours(0, 23), 0);
    EXPECT_EQ(mw_night_hours(1, 12), 1);
    EXPECT_EQ(mw_night_hours(-1, 23), 1);
    int flag = 0;
    // Marking can set the flag but not take it back, so it remembers that a condition held once;
    // only clearing resets it.
    mw_flag_mark(&flag, 0);
    EXPECT_EQ(flag, 0);
    mw_flag_mark(&flag, 1);
    EXPECT_EQ(flag, 1);
    mw_flag_mark(&flag, 0);
    EXPECT_EQ(flag, 1) << "a false condition leaves the flag";
    mw_flag_clear(&flag);
    EXPECT_EQ(flag, 0);
}

} // namespace

// The correction app counts as installed only as a bundle with its identifier, in either
// Applications folder and under either spelling.
TEST(CorvexApp, FoundByItsBundleIdentifierInEitherApplicationsFolder) {
    struct Case {
        const char *folder; // "system" or "home"
        const char *name;
        const char *plist;
        bool present;
    };
    const char *good = "<plist><dict>\n\t<key>CFBundleIdentifier</key>\n\t<string>app.corvex.CorVex"
                       "</string>\n</dict></plist>\n";
    // Besides a wrong identifier, three near misses are refused: the right text under another key,
    // an identifier whose string element is not closed, and a good bundle under another app's
    // name.
    const Case cases[] = {
        {"system", "CorVex.app", good, true},
        {"home", "CorVex.app", good, true},
        {"home", "Corvex.app", good, true},
        {"system", "CorVex.app",
         "<key>CFBundleIdentifier</key><string>app.other.CorVex</string>", false},
        {"home", "CorVex.app", "<key>CFBundleName</key><string>app.corvex.CorVex</string>", false},
        {"home", "CorVex.app", "<key>CFBundleIdentifier</key><string>app.corvex.CorVex", false},
        {"home", "Other.app", good, false},
    };
    for (const Case &c : cases) {
        // The system's folder takes root's bundles only.
        if (getuid() != 0 && std::string(c.folder) == "system") continue;
        // mkdtemp writes the chosen name over the X characters, so the template must be a writable
        // array and be made anew for each row.
        char tmpl[] = "/tmp/mw-corvex-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::filesystem::path root = tmpl;
        const std::filesystem::path sys = root / "sys", home = root / "home";
        // Only the row's own folder is created. The search is still given both roots, so it must
        // also cope with one that does not exist.
        const std::filesystem::path contents =
            (std::string(c.folder) == "system" ? sys : home) / "Applications" / c.name / "Contents";
        std::filesystem::create_directories(contents);
        // The temporary stream closes at the end of the statement, so the whole text is in the
        // file before the search reads it.
        std::ofstream(contents / "Info.plist") << c.plist;
        EXPECT_EQ(mw_corvex_app_present_in(sys.c_str(), home.c_str()), c.present)
            << c.folder << " " << c.name << " " << c.plist;
        std::filesystem::remove_all(root);
    }
    EXPECT_FALSE(mw_corvex_app_present_in(nullptr, nullptr));
}
