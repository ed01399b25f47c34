/*
 * Checks how a warmth strength becomes a colour temperature and channel gains, when a new strength
 * reaches the picture, and how Night Shift is switched off and later put back. The refresh state
 * is driven by hand: a request records what is wanted, and begin decides from the frame number
 * whether to apply it. The Night Shift tests pass a fake's callbacks to take-over and restore,
 * which hand the old settings over through one file in a temporary home.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "receiver/intake/warmth.h"
#include "tests/support/scoped_env.h"

namespace {

// The scale is even in reciprocal temperature, not in kelvin: halfway between 1/6500 and 1/3000 is
// 1/4105.26, where a plain average would give 4750. NaN and negative strengths count as 0.
TEST(Warmth, TemperatureAndGains) {
    EXPECT_DOUBLE_EQ(mw_warmth_cct(0), 6500);
    EXPECT_DOUBLE_EQ(mw_warmth_cct(1), 3000);
    EXPECT_NEAR(mw_warmth_cct(0.5), 4105.26, 0.01);
    EXPECT_DOUBLE_EQ(mw_warmth_cct(NAN), 6500);
    EXPECT_DOUBLE_EQ(mw_warmth_cct(-3), 6500);
    const auto off = mw_warmth_gains(0);
    EXPECT_EQ(off.r, 1.0);
    EXPECT_EQ(off.g, 1.0);
    EXPECT_EQ(off.b, 1.0);
    const auto full = mw_warmth_gains(1);
    EXPECT_DOUBLE_EQ(full.g, 0.546340506667);
    EXPECT_DOUBLE_EQ(full.b, 0.211782972564);
    // A strength just above 0 already has green near 0.955, so the unit gains at 0 are a case of
    // their own and not the limit of small strengths.
    const auto tiny = mw_warmth_gains(1e-9);
    EXPECT_NEAR(tiny.g, 0.954863180792, 1e-8);
    EXPECT_NEAR(tiny.b, 0.998984879569, 1e-8);
    const auto half = mw_warmth_gains(0.5); // between rows 19 and 20
    EXPECT_GT(half.g, 0.715967570324);
    EXPECT_LT(half.g, 0.723619420399);
    EXPECT_EQ(half.r, 1.0);
}

// A null first argument means unset and lets the second decide. Trailing space, tab, CR and LF are
// ignored, but a leading space or a vertical tab is not.
TEST(Warmth, Switch) {
    EXPECT_TRUE(mw_warmth_switch_on("1", nullptr));
    EXPECT_TRUE(mw_warmth_switch_on(nullptr, "1 \t\r\n"));
    EXPECT_FALSE(mw_warmth_switch_on("", "1")); // the environment wins when set at all
    EXPECT_FALSE(mw_warmth_switch_on(nullptr, "1x"));
    EXPECT_FALSE(mw_warmth_switch_on(nullptr, "1\v"));
    EXPECT_FALSE(mw_warmth_switch_on(nullptr, " 1"));
    EXPECT_FALSE(mw_warmth_switch_on(nullptr, nullptr));
}

TEST(Warmth, AChangeLandsAtTheNextFullFrameOnly) {
    mw_warmth_refresh st{};
    mw_warmth_request(&st, 0.5); // not enabled: ignored
    EXPECT_FALSE(mw_warmth_refresh_wanted(&st));
    mw_warmth_refresh_set(&st, 1, 0.5);
    EXPECT_TRUE(mw_warmth_refresh_wanted(&st));
    mw_warmth_refresh_asked(&st);
    mw_warmth_request(&st, 0.5); // the same strength twice asks once
    EXPECT_FALSE(mw_warmth_refresh_wanted(&st));
    // A frame in three bands; the change arrives after its first band.
    EXPECT_TRUE(mw_warmth_refresh_begin(&st, 10, true, true));
    EXPECT_EQ(st.applied, 0.5);
    mw_warmth_request(&st, 0.8);
    // Frame 10 has already taken 0.5, so its later bands return false and 0.8 waits; otherwise one
    // picture would show two strengths.
    EXPECT_FALSE(mw_warmth_refresh_begin(&st, 10, true, true));
    EXPECT_FALSE(mw_warmth_refresh_begin(&st, 10, true, false));
    EXPECT_EQ(st.applied, 0.5);
    EXPECT_FALSE(mw_warmth_refresh_begin(&st, 11, false, false)); // not a full frame
    EXPECT_TRUE(mw_warmth_refresh_begin(&st, 12, true, false));
    EXPECT_EQ(st.applied, 0.8);
    EXPECT_FALSE(mw_warmth_refresh_wanted(&st));
    mw_warmth_cancel(&st);
    EXPECT_TRUE(mw_warmth_refresh_begin(&st, 13, true, false));
    EXPECT_EQ(st.active, 0);
    mwtest::StderrCapture err;
    mw_warmth_log_applied(stderr, 0.5);
    EXPECT_NE(err.finish().find("[disp] warmth shader strength 0.5000 \u2192 CCT 4105, gains 1.000000 "),
              std::string::npos);
}

// The table from ops carries this as its context, so the fake must outlive it and stay in place.
// Both setters raise sets, which lets a test prove that a refusal wrote nothing.
struct FakeNightShift {
    int on = 1;
    double strength = 0.25;
    int sets = 0;
    bool fail_get = false;
    mw_night_shift_ops ops() {
        return {[](void *c, int *on, double *s) {
                    auto *f = static_cast<FakeNightShift *>(c);
                    if (f->fail_get) return -1;
                    *on = f->on;
                    *s = f->strength;
                    return 0;
                },
                [](void *c, int on) {
                    auto *f = static_cast<FakeNightShift *>(c);
                    ++f->sets;
                    f->on = on;
                    return 0;
                },
                [](void *c, double s) {
                    auto *f = static_cast<FakeNightShift *>(c);
                    ++f->sets;
                    f->strength = s;
                    return 0;
                },
                this};
    }
};

struct RestoreFile : ::testing::Test {
    mwtest::TempHome home;
    std::string path = (home.path() / "night-shift-restore").string();
    void put(const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
};

TEST_F(RestoreFile, TakeOverThenRestore) {
    FakeNightShift ns;
    auto ops = ns.ops();
    ASSERT_EQ(mw_night_shift_take_over(path.c_str(), &ops), 0);
    EXPECT_EQ(ns.on, 0);
    std::ifstream f(path);
    std::string line((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(line, "1 1 0.25\n");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A second take-over fails without touching Night Shift.
    const int sets = ns.sets;
    // If this succeeded, the switched-off state would replace the settings saved for the user.
    EXPECT_EQ(mw_night_shift_take_over(path.c_str(), &ops), -1);
    EXPECT_EQ(ns.sets, sets);
    EXPECT_EQ(mw_night_shift_restore(path.c_str(), &ops), 0);
    EXPECT_EQ(ns.on, 1);
    EXPECT_EQ(ns.strength, 0.25);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(mw_night_shift_restore(path.c_str(), &ops), 1);
    ns.fail_get = true;
    EXPECT_EQ(mw_night_shift_take_over(path.c_str(), &ops), -1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RestoreFile, BadFilesAreRefusedAndKept) {
    FakeNightShift ns;
    auto ops = ns.ops();
    // A valid line is restored first, so the refusals below come from their text alone, such as a
    // strength of 1.5 or one spelt 1e-1.
    put("1 1 0.5\n");
    ns.on = 0;
    EXPECT_EQ(mw_night_shift_restore(path.c_str(), &ops), 0);
    EXPECT_EQ(ns.strength, 0.5);
    EXPECT_EQ(ns.on, 1);
    for (const char *bad : {"1 2 0.5\n", "2 1 0.5\n", "1 1 0.5 x\n", "1 1 1e-1\n", "1 1 0x1\n",
                            "1 1 1.5\n", "1 1\n", "1 1 inf\n", "99999999999 1 0.5\n", "1 -1 0.5\n"}) {
        put(bad);
        ns.sets = 0;
        EXPECT_EQ(mw_night_shift_restore(path.c_str(), &ops), -1) << bad;
        EXPECT_EQ(ns.sets, 0) << bad;
        EXPECT_TRUE(std::filesystem::exists(path)) << bad;
    }
}

} // namespace
