// Passes of the wake helper on the virtual clocks: the lines it logs, when it wakes the iMac
// fully, and when its naps come, sleep, are vetoed or never sleep.
#include "tests/waked/waked_rig.h"

#include <algorithm>

namespace {

using wakedtest::Rig;

// Holds the 45 s of a first nap and is compared as a whole line; kNapPrefix below stops before the
// seconds, so it matches the 90 s naps as well.
constexpr const char *kStandbyNap =
    "nobody needs the iMac and no Mac is on the cable: a nap (its wake in 45 s), so its "
    "Thunderbolt chip powers off and looks again";
constexpr const char *kNapPrefix = "nobody needs the iMac and no Mac is on the cable: a nap";

// A sleep shows as the continuous clock running ahead of the uptime clock over a pass. A gap of
// 400 ms gives no line, while 500 ms is reported as 0.5 s.
TEST(Pass, FirstPassLogsBothStatesAndShortSleepsAreSilent) {
    Rig r;
    r.start();
    r.pass();
    EXPECT_EQ(r.take(),
              (std::vector<std::string>{
                  "started: wakes the iMac fully for a Mac on the cable; naps on the app's dark "
                  "standby",
                  "no Mac on the cable", "the app needs the iMac (or isn't on its dark standby)"}));
    r.extra_sleep_ms = 400;
    r.pass();
    EXPECT_TRUE(r.take().empty());
    r.extra_sleep_ms = 500;
    r.pass();
    EXPECT_EQ(r.take(), (std::vector<std::string>{"the iMac woke after 0.5 s asleep"}));
}

TEST(Pass, MarkersCountByAgeKindAndOwnerOfTheConsole) {
    Rig r;
    // With a limit of 6 s, ages 0 and 5 count and 6 is already too old. A marker 2 s in the future
    // does not count either.
    struct Case {
        int64_t age;
        bool fresh;
    } cases[] = {{0, true}, {5, true}, {6, false}, {-2, false}};
    for (auto c : cases) {
        r.touch("nap-now", c.age);
        EXPECT_EQ(mw_waked_marker_fresh(&r.env, r.home.c_str(), "nap-now", 6), c.fresh) << c.age;
    }
    r.untouch("nap-now");
    std::filesystem::create_symlink(r.dir / "elsewhere", r.support() / "nap-now");
    std::ofstream(r.dir / "elsewhere") << "";
    EXPECT_FALSE(mw_waked_marker_fresh(&r.env, r.home.c_str(), "nap-now", 6));
    r.touch("standby-dark", 15);
    EXPECT_TRUE(mw_waked_marker_fresh(&r.env, r.home.c_str(), "standby-dark", 16));
    // A greeter is the login window: no console user, so no markers.
    r.put_user(r.uid + 1, "greeter1", "greeter");
    char home[512];
    EXPECT_EQ(mw_waked_console_user(&r.env, home, sizeof home), 0u);
    EXPECT_STREQ(home, "");
}

TEST(Pass, HidIdleFollowsTheIdleHint) {
    Rig r;
    r.idle_for(100000);
    EXPECT_EQ(mw_waked_hid_idle_ms(&r.env), 100000u);
    r.idle_for(0);
    EXPECT_EQ(mw_waked_hid_idle_ms(&r.env), 0u);
    // Failing sessions must give the unknown value and not 0, which would read as a person at the
    // iMac right now.
    mw_logind_model_fail_sessions(r.logind, -EIO);
    EXPECT_EQ(mw_waked_hid_idle_ms(&r.env), MW_WAKED_HID_UNKNOWN);
}

TEST(Pass, CableLinesAndOneWakeFullyPerWake) {
    Rig r;
    r.start();
    r.pass();
    r.take();
    r.mac_on_cable(true);
    r.pass();
    EXPECT_EQ(r.take(), (std::vector<std::string>{"a Mac's Thunderbolt link is up"}));
    r.mac_gone();
    r.pass();
    EXPECT_EQ(r.take(), (std::vector<std::string>{"no Mac on the cable"}));
    EXPECT_EQ(r.idle_hint_calls(), 0);

    // A wake, and the Mac's link up 30 s later: the iMac is woken fully, once.
    r.extra_sleep_ms = 10000;
    // This pass takes in the 10 s sleep. The next 30 put the link-up inside the 60 s window after
    // the wake, and the last five show that the full wake is not repeated.
    r.pass();
    r.passes(30);
    r.mac_on_cable(true);
    r.passes(5);
    EXPECT_EQ(r.take(), (std::vector<std::string>{"the iMac woke after 10.0 s asleep",
                                                  "a Mac's Thunderbolt link is up",
                                                  "a Mac is on the cable: waking the iMac fully"}));
    EXPECT_EQ(r.idle_hint_calls(), 1);
    // A wake with the Mac on the cable: once more.
    r.extra_sleep_ms = 5000;
    r.passes(3);
    EXPECT_EQ(r.take(),
              (std::vector<std::string>{"the iMac woke after 5.0 s asleep, a Mac on the cable",
                                        "a Mac is on the cable: waking the iMac fully"}));
    EXPECT_EQ(r.idle_hint_calls(), 2);
    // More than 60 s after a wake the link coming up wakes nothing.
    r.mac_gone();
    r.extra_sleep_ms = 5000;
    // One pass for the sleep and 61 more, so the link comes up just past the 60 s window and the
    // count of hint calls stays at 2.
    r.passes(62);
    r.mac_on_cable(true);
    r.pass();
    EXPECT_EQ(r.idle_hint_calls(), 2);
    // Refused user activity is logged.
    r.mac_gone();
    r.extra_sleep_ms = 5000;
    r.pass();
    mw_logind_model_fail_sessions(r.logind, -EIO);
    r.mac_on_cable(true);
    r.take();
    r.pass();
    EXPECT_TRUE(r.logged("a Mac is on the cable, but user activity was refused"));
}

// Keeps the dark standby fresh and runs passes; returns the continuous times of the nap lines.
std::vector<int64_t> dark_passes(Rig &r, int n) {
    // Touched before each pass, because every wait ages the marker by a second or more. The result
    // covers all nap lines since the last take(), those of earlier calls included.
    for (int i = 0; i < n; ++i) {
        r.touch("standby-dark");
        r.pass();
    }
    return r.times_of(kNapPrefix);
}

TEST(Naps, StandbyNapsBackOffAndSleep) {
    Rig r;
    r.start();
    r.touch("standby-dark");
    r.pass();
    int64_t armed = r.now_ms();
    auto times = dark_passes(r, 2900);
    ASSERT_GE(times.size(), 5u);
    std::vector<int64_t> rel;
    for (size_t i = 0; i < 5; ++i)
        rel.push_back(times[i] - armed);
    // The gaps are 120, 240, 480, 960 and 960 s: the wait doubles up to 960 s and then stays
    // there. These are continuous times, so the seconds slept in a nap count toward the next gap.
    EXPECT_EQ(rel, (std::vector<int64_t>{120000, 360000, 840000, 1800000, 2760000}));
    // Each nap slept 45 s and the next pass said so; later naps have a 90 s wake.
    EXPECT_EQ(r.count("the iMac woke after 45.0 s asleep"), static_cast<int>(times.size()));
    EXPECT_TRUE(r.logged(kStandbyNap));
    EXPECT_TRUE(r.logged("nobody needs the iMac and no Mac is on the cable: a nap (its wake in 90 "
                         "s), so its Thunderbolt chip powers off and looks again"));
    auto calls = r.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "suspend flags=1"),
              static_cast<long>(times.size()));
}

TEST(Naps, APersonAtTheIMacSkipsOne) {
    Rig r;
    r.start();
    r.touch("standby-dark");
    r.pass();
    // The first standby nap is due after 120 s, so stopping at 119 leaves the decision to the one
    // pass that follows the person's input.
    dark_passes(r, 119);
    r.idle_for(99000); // the next pass makes it 100 s
    dark_passes(r, 1);
    EXPECT_TRUE(r.logged("nap skipped: a person used the iMac 100 s ago"));
    EXPECT_EQ(mw_logind_model_sleeps(r.logind), 0);
    EXPECT_EQ(r.rtc_alarm(), 0);
}

TEST(Naps, ANapThatNeverSleepsLeadsTo90sNaps) {
    Rig r;
    // A pending suspend is accepted but the model does not move the clocks, so the helper has
    // asked for a nap and sees no sleep.
    mw_logind_model_set_suspend(r.logind, MW_LOGIND_SUSPEND_PENDING, 0, 0);
    r.start();
    r.touch("standby-dark");
    r.pass();
    dark_passes(r, 120);
    ASSERT_TRUE(r.logged(kStandbyNap));
    int64_t alarm = r.rtc_alarm();
    EXPECT_EQ(alarm, r.wall_s() + 45);
    // The nap has its 45 s plus 30 s, 75 s in all, to show a sleep; 80 passes run past that.
    dark_passes(r, 80);
    EXPECT_TRUE(r.logged("the nap didn't sleep the iMac (no sleep of half a second or more within "
                         "its wake time + 30 s, by the uptime clock): unasked standby naps wait "
                         "longer"));
    dark_passes(r, 200);
    EXPECT_TRUE(r.logged("nobody needs the iMac and no Mac is on the cable: a nap (its wake in 90 "
                         "s), so its Thunderbolt chip powers off and looks again"));
}

TEST(Naps, ALinkUpWhileTheSleepIsPendingKeepsTheWake) {
    Rig r;
    mw_logind_model_set_suspend(r.logind, MW_LOGIND_SUSPEND_PENDING, 0, 0);
    r.start();
    r.touch("standby-dark");
    r.pass();
    dark_passes(r, 120);
    int64_t alarm = r.rtc_alarm();
    ASSERT_GT(alarm, 0);
    // The alarm must outlive the link-up: the pending suspend could still happen after a cancel,
    // and the iMac would then sleep with no wake set.
    r.mac_on_cable(true);
    r.pass();
    EXPECT_EQ(r.rtc_alarm(), alarm) << "the nap was asked for and the iMac has not slept yet";
    // The iMac sleeps a little and wakes with the link up: the wake is cancelled.
    r.extra_sleep_ms = 5000;
    // The 5 s gap between the clocks shows that the iMac has slept and is awake again, so the
    // alarm is no longer needed.
    r.pass();
    EXPECT_EQ(r.rtc_alarm(), 0);
}

TEST(Naps, AnInhibitorVetoesTheSleep) {
    Rig r;
    mw_logind_model_foreign_inhibit(r.logind, "sleep", "block");
    r.start();
    r.touch("standby-dark");
    r.pass();
    dark_passes(r, 120);
    EXPECT_TRUE(r.logged(kStandbyNap));
    EXPECT_TRUE(r.logged("nap: the iMac would not sleep"));
    EXPECT_EQ(r.rtc_alarm(), 0) << "a refused sleep leaves no stray wake";
    EXPECT_EQ(mw_logind_model_sleeps(r.logind), 0);
}

TEST(Naps, AWakeThatWillNotCancelBlocksNewNaps) {
    Rig r;
    mw_logind_model_foreign_inhibit(r.logind, "sleep", "block");
    r.start();
    r.touch("standby-dark");
    r.pass();
    // The alarm cannot be written back: the attribute turns into a folder.
    dark_passes(r, 119);
    // Swapped just before the 120th pass, when the nap is due. The nap must be given up, since an
    // iMac put to sleep with no alarm would not wake by itself.
    std::filesystem::remove(r.rtc / "wakealarm");
    std::filesystem::create_directories(r.rtc / "wakealarm");
    dark_passes(r, 1);
    EXPECT_TRUE(r.logged("nap skipped: could not schedule its wake"));
}

TEST(Repair, TwoNapsThenGivesUp) {
    Rig r;
    r.start();
    // The Thunderbolt service is there but the bridge is down; this state, held for 20 s, brings a
    // repair nap.
    r.mac_on_cable(false);
    r.passes(1);
    r.take();
    r.passes(20);
    EXPECT_EQ(r.take(), (std::vector<std::string>{
                            "a Mac is on the cable but its network link is dead for 20 s: a "
                            "repair nap (1 of 2)"}));
    // The first of these passes reports the sleep and a later one asks for the second nap. The
    // seconds in that line are left open by the checks below.
    r.passes(61);
    auto lines = r.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "the iMac woke after 45.0 s asleep");
    EXPECT_EQ(lines[1].rfind("a Mac is on the cable but its network link is dead for ", 0), 0u);
    EXPECT_NE(lines[1].find(": a repair nap (2 of 2)"), std::string::npos);
    r.passes(61);
    lines = r.take();
    EXPECT_EQ(lines.back(), "repair failed twice: unplug the Thunderbolt cable and plug it back");
    // After the second failure nothing more is tried or logged, so a dead link does not nap the
    // iMac in a loop.
    r.passes(200);
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(mw_logind_model_sleeps(r.logind), 2);
}

TEST(Repair, AWatchedPictureHoldsItBackWithOneNote) {
    Rig r;
    r.start();
    r.mac_on_cable(false);
    for (int i = 0; i < 60; ++i) {
        // The marker ages like the others, so it is touched before each pass. 60 passes are three
        // times the 20 s after which a repair nap would come.
        r.touch("session-watched");
        r.pass();
    }
    EXPECT_EQ(r.count("a Mac is on the cable with a dead network link, but a picture is being "
                      "watched: no repair nap until it rests"),
              1);
    EXPECT_EQ(mw_logind_model_sleeps(r.logind), 0);
}

} // namespace
