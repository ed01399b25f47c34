// The Thunderbolt cable helpers and the cable watch on a virtual clock and dispatch, with a fake
// sysfs tree for the links and the bridge and the modelled power layer for assertions, user
// activity and sleep.
#include "platform/logind/logind.h"
#include "platform/power/power.h"
#include "platform/power/power_logind.h"
#include "shared/cable_link.h"
#include "shared/cable_watch.h"
#include "tests/support/linkfakes/thunderbolt_sysfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char *kWake = "Marlowave Display: a Mac on the Thunderbolt cable";

// One cable on virtual time. Members are built in the order they are declared, so the clock must
// stay above the dispatch and the source made from it. The cable keeps the Rig's address as its
// log context, so a Rig must not be copied or moved.
struct Rig {
    linkfake::FakeSysfs tree;
    linkfake::ThunderboltSysfs tb{tree};
    mw_vclock *clock = mw_vclock_create(1700000000 * MW_NS_PER_SEC);
    mw_dispatch *dispatch = mw_dispatch_create_virtual(clock);
    mw_clock source = mw_vclock_source(clock);
    std::mutex lock;
    std::vector<std::string> lines;
    mw_cable *cable = nullptr;

    Rig() {
        // The power model is shared by the whole process, so it is cleared on both sides of a
        // Rig's life.
        mw_power_model_reset();
        // The same source fills all three clock slots, so every time the cable reads moves
        // together with advance_ms.
        mw_cable_env env{&source, &source, &source, dispatch, log, this};
        cable = mw_cable_create(&env);
        // The bridge starts out down. The tests bring it up with carrier "1" or with flags 0x1043,
        // which differ from 0x1003 in the bit 0x40 alone.
        tb.set_interface("bridge0", "0", "0x1003");
    }
    ~Rig() {
        // The cable goes first because it works on the dispatch and the clock, and the dispatch
        // goes before the clock it runs on.
        mw_cable_destroy(cable);
        mw_dispatch_destroy(dispatch);
        mw_vclock_destroy(clock);
        mw_power_model_reset();
    }
    static void log(void *ctx, const char *line) {
        auto *self = static_cast<Rig *>(ctx);
        // The 21 characters are 8 for the tag with its space and 13 for the time with its space,
        // so "[cable] 12:00:00.000 the iMac woke" is stored as "[cable] the iMac woke". Lines with
        // another tag, such as "[main]", are kept whole.
        std::string text = line;
        // "[cable] HH:MM:SS.mmm message": the time is the local time of the virtual clock.
        if (text.rfind("[cable] ", 0) == 0 && text.size() > 21) text = "[cable] " + text.substr(21);
        std::lock_guard<std::mutex> hold(self->lock);
        self->lines.push_back(text);
    }
    // Swapping empties the store, so each check sees only the lines logged since the one before.
    std::vector<std::string> take_lines() {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    // An ASSERT that fails in here returns from this helper only; the calling test records the
    // failure and carries on.
    void advance_ms(int64_t ms) {
        ASSERT_EQ(mw_dispatch_advance(dispatch, ms * MW_NS_PER_MS, 10 * MW_NS_PER_SEC), 0);
    }
    void settle() { ASSERT_EQ(mw_dispatch_drain(dispatch, 10 * MW_NS_PER_SEC), 0); }
    // The core's keep-awake evaluation while no session runs.
    void evaluate(bool keep_ready = true) {
        // The -1 means no USB-cable listener, so in these tests only the Thunderbolt cable can
        // count as a Mac.
        bool wanted = mw_cable_keep_awake_wanted(mw_cable_awake_switch(), keep_ready,
                                                 mw_cable_mac_present_on(cable), -1);
        // Passed on when false as well, since that is how an assertion held earlier gets released.
        mw_cable_keep_awake_on(cable, wanted);
    }
};

TEST(Cable, LinkWithTheBridgeDownCountsForEightSeconds) {
    Rig rig;
    EXPECT_FALSE(mw_cable_mac_present_on(rig.cable));
    rig.tb.add_service("0-1.1");
    EXPECT_TRUE(mw_cable_mac_present_on(rig.cable));
    // The two steps pin the edge of the grace: the Mac still counts at 7999 ms and no longer at
    // 8000 ms.
    rig.advance_ms(7999);
    EXPECT_TRUE(mw_cable_mac_present_on(rig.cable));
    rig.advance_ms(1);
    EXPECT_FALSE(mw_cable_mac_present_on(rig.cable));
    // The bridge coming up counts at once; going down again starts a new grace.
    rig.tb.set_interface("bridge0", "1", "0x1043");
    EXPECT_TRUE(mw_cable_mac_present_on(rig.cable));
    // An empty carrier stands for no reading, so here the flags 0x1003 are what say that the
    // bridge is down.
    rig.tb.set_interface("bridge0", "", "0x1003");
    EXPECT_TRUE(mw_cable_mac_present_on(rig.cable));
    rig.advance_ms(8000);
    EXPECT_FALSE(mw_cable_mac_present_on(rig.cable));
    // A link that goes and comes starts a new grace too.
    rig.tb.remove_service("0-1.1");
    EXPECT_FALSE(mw_cable_mac_present_on(rig.cable));
    rig.tb.add_service("0-1.1");
    EXPECT_TRUE(mw_cable_mac_present_on(rig.cable));
    // Without a carrier reading the bridge's flags decide.
    rig.advance_ms(9000);
    // The 9000 ms have used up the grace of 8000, so the answer below can only come from the
    // bridge's flags.
    rig.tb.set_interface("bridge0", "", "0x1043");
    EXPECT_TRUE(mw_cable_mac_present_on(rig.cable));
}

TEST(Cable, KeepAwakeFollowsTheMacOnTheCableAndIsRecordedByThePowerLayer) {
    Rig rig;
    // A value inherited from the environment could switch keeping awake off and fail the test.
    unsetenv("MW_RECEIVER_CABLE_AWAKE");
    rig.tb.add_service("0-1.1");
    rig.evaluate();
    rig.evaluate(); // a second evaluation that wants it too changes nothing
    EXPECT_EQ(mw_power_model_held(MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP), 1);
    auto held = mw_power_model_assertions();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].name, "Marlowave Display: a Mac is on the Thunderbolt cable");
    EXPECT_EQ(held[0].level, MW_POWER_LEVEL_ON);
    EXPECT_FALSE(mw_power_model_idle_sleep(1000)); // the iMac stays awake

    // The bridge stays down past the grace: the iMac may sleep again.
    rig.advance_ms(8000);
    rig.evaluate();
    EXPECT_EQ(mw_power_model_held(MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP), 0);
    // Three evaluations give two lines, which shows that the repeated one neither took a second
    // assertion nor logged anything.
    EXPECT_EQ(rig.take_lines(), (std::vector<std::string>{
                                    "[main] Mac on the Thunderbolt cable: keeping the iMac awake\n",
                                    "[main] Thunderbolt cable free: the iMac may sleep again\n"}));
    EXPECT_TRUE(mw_power_model_idle_sleep(1000));
    // The idle sleep just above went through, so the model is woken before the test goes on.
    mw_power_model_wake();

    // The switch and the keep-ready setting; the USB-cable listener counts as a Mac.
    EXPECT_TRUE(mw_cable_keep_awake_wanted(true, true, false, 7));
    EXPECT_FALSE(mw_cable_keep_awake_wanted(true, true, false, -1));
    EXPECT_FALSE(mw_cable_keep_awake_wanted(true, false, true, 7));
    EXPECT_FALSE(mw_cable_keep_awake_wanted(false, true, true, 7));
    setenv("MW_RECEIVER_CABLE_AWAKE", "0", 1);
    EXPECT_FALSE(mw_cable_awake_switch());
    // Only the exact text "0" turns the switch off; "00" and an unset variable both leave it on.
    setenv("MW_RECEIVER_CABLE_AWAKE", "00", 1);
    EXPECT_TRUE(mw_cable_awake_switch());
    unsetenv("MW_RECEIVER_CABLE_AWAKE");
    EXPECT_TRUE(mw_cable_awake_switch());
}

TEST(Cable, FailedAssertionHoldsNoneAndIsTriedAgain) {
    Rig rig;
    rig.tb.add_service("0-1.1");
    // With the bridge up, presence does not depend on the grace, so only the power layer can
    // decide the outcome.
    rig.tb.set_interface("bridge0", "1", "0x1043");
    // The code set here is the one that must appear in the log line; setting 0 further down lets
    // assertions succeed again.
    mw_power_model_fail_assertions(0xE00002C7u);
    rig.evaluate();
    // A failure must not be remembered as held. If it were, this second evaluation would be taken
    // for a repeat, and there would be neither a second failure line nor a later success.
    rig.evaluate();
    EXPECT_EQ(mw_power_model_held(MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP), 0);
    mw_power_model_fail_assertions(0);
    rig.evaluate();
    EXPECT_EQ(mw_power_model_held(MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP), 1);
    EXPECT_EQ(rig.take_lines(),
              (std::vector<std::string>{
                  "[main] keep-awake assertion failed (0xe00002c7)\n",
                  "[main] keep-awake assertion failed (0xe00002c7)\n",
                  "[main] Mac on the Thunderbolt cable: keeping the iMac awake\n"}));
}

TEST(Cable, PollMeasuresHowLongTheLinkHasBeenAbsent) {
    Rig rig;
    EXPECT_EQ(mw_cable_link_absent_ms_on(rig.cable), 0u); // before the first poll
    mw_cable_link_poll_start_on(rig.cable);
    mw_cable_link_poll_start_on(rig.cable); // once
    rig.settle();
    rig.advance_ms(1999);
    uint64_t absent = mw_cable_link_absent_ms_on(rig.cable);
    // One millisecond of slack is left below the time that was advanced.
    EXPECT_GE(absent, 1998u);
    EXPECT_LE(absent, 1999u);
    // The 4000 ms without data are enough by themselves, so the absence, at most 1999 ms against
    // the 2000 needed, is what makes this false.
    EXPECT_FALSE(mw_cable_pulled_due(true, absent, 4000, 0));
    rig.advance_ms(1);
    // The added 1 takes up the slack from above: a reading of 1999 still reaches 2000.
    EXPECT_TRUE(mw_cable_pulled_due(true, mw_cable_link_absent_ms_on(rig.cable) + 1, 4000, 0));
    rig.tb.add_service("0-1.1");
    rig.advance_ms(500);
    EXPECT_EQ(mw_cable_link_absent_ms_on(rig.cable), 0u);
    rig.tb.remove_service("0-1.1");
    rig.advance_ms(500);
    // The loss may be noticed at any point of the 500 ms step before, so only these further 250 ms
    // are certain to count, less the one of slack.
    rig.advance_ms(250);
    EXPECT_GE(mw_cable_link_absent_ms_on(rig.cable), 249u);
}

TEST(Cable, PulledOnlyOnTheThunderboltCableAfterSilence) {
    // The rows sit on both sides of each limit. Absence has to reach 2000 ms. The silence needed
    // fits twice the gap, held between 1000 and 4000: a gap of 300 needs 1000, 1500 needs 3000 and
    // 3000 needs 4000. A gap of 0 needs the full 4000, and off Thunderbolt even 90 seconds do not
    // count.
    struct Case {
        bool tb;
        uint64_t absent, no_data, gap;
        bool pulled;
    };
    for (const Case &c : {
             Case{true, 1999, 10000, 0, false},
             Case{true, 2000, 4000, 0, true},
             Case{true, 2000, 3999, 0, false},
             Case{true, 2000, 999, 300, false},
             Case{true, 2000, 1000, 300, true},
             Case{true, 2000, 2999, 1500, false},
             Case{true, 2000, 3000, 1500, true},
             Case{true, 2000, 3999, 3000, false},
             Case{true, 2000, 4000, 3000, true},
             Case{false, 90000, 90000, 0, false},
         }) {
        SCOPED_TRACE(testing::Message() << c.absent << " " << c.no_data << " " << c.gap);
        EXPECT_EQ(mw_cable_pulled_due(c.tb, c.absent, c.no_data, c.gap), c.pulled);
    }
    EXPECT_TRUE(mw_cable_session_on_thunderbolt(1));
    EXPECT_FALSE(mw_cable_session_on_thunderbolt(2));
}

// Global because the watch takes a plain function without a context, and atomic so that it can be
// read from another thread while a test changes it.
std::atomic<bool> g_keep_ready{true};
bool keep_ready() {
    return g_keep_ready.load();
}

TEST(CableWatch, LinkComingAndGoingAndTheIMacsSleepAndWake) {
    Rig rig;
    g_keep_ready = true;
    // Added before the watch starts, so the link is reported as being up already and not as having
    // appeared.
    rig.tb.add_service("0-1.1");
    mw_cable_watch_start_on(rig.cable, keep_ready);
    EXPECT_EQ(rig.take_lines(),
              (std::vector<std::string>{
                  "[cable] a Mac's Thunderbolt link is up\n",
                  "[cable] watching for a Mac on the cable and the iMac's sleep and wake\n"}));

    // Going to sleep is answered at once; the line says a Mac is on the cable.
    EXPECT_TRUE(mw_power_model_sleep(10000));
    // Checked before anything is settled: the sleep notice must be answered within the call
    // itself, as a late answer would hold up the sleep.
    EXPECT_EQ(mw_power_model_unanswered(), 0);
    mw_power_model_wake();
    // Lets the work queued by the wake finish before the log and the activity are read.
    rig.settle();
    EXPECT_EQ(rig.take_lines(), (std::vector<std::string>{
                                    "[cable] the iMac is going to sleep (a Mac is on the cable)\n",
                                    "[cable] the iMac woke, with a Mac on the cable\n",
                                    "[cable] a Mac is on the cable: waking the iMac fully\n"}));
    EXPECT_EQ(mw_power_model_activity(), (std::vector<std::string>{kWake}));

    // The link goes, and the bridge never came up: a wake declares nothing now.
    rig.tb.remove_service("0-1.1");
    rig.advance_ms(250);
    EXPECT_TRUE(mw_power_model_idle_sleep(10000));
    mw_power_model_wake();
    rig.settle();
    EXPECT_EQ(rig.take_lines(),
              (std::vector<std::string>{"[cable] a Mac's Thunderbolt link went away\n",
                                        "[cable] the iMac is going to sleep\n",
                                        "[cable] the iMac woke\n"}));
    // The list keeps growing over the test, so an unchanged size of 1 means that this wake
    // declared nothing.
    EXPECT_EQ(mw_power_model_activity().size(), 1u);

    // A link that appears wakes the iMac fully, even once the bridge's grace has run out.
    rig.tb.add_service("0-1.1");
    // The new link's grace has begun by now, and the 9000 ms that follow run past its end. The
    // single waking line shows that the wake is declared once and not repeated.
    EXPECT_TRUE(mw_cable_mac_present_on(rig.cable));
    rig.advance_ms(9000);
    EXPECT_EQ(rig.take_lines(),
              (std::vector<std::string>{"[cable] a Mac's Thunderbolt link appeared\n",
                                        "[cable] a Mac is on the cable: waking the iMac fully\n"}));
    EXPECT_EQ(mw_power_model_activity().size(), 2u);

    // Not kept ready as a display: the link is noted, the iMac is left alone.
    g_keep_ready = false;
    // A second link beside the first, which is still there: a new one is noticed even when another
    // is already up.
    rig.tb.add_service("1-1.1");
    rig.advance_ms(250);
    EXPECT_EQ(rig.take_lines(),
              (std::vector<std::string>{"[cable] a Mac's Thunderbolt link appeared\n"}));
    EXPECT_EQ(mw_power_model_activity().size(), 2u);
    g_keep_ready = true;
}

TEST(CableWatch, RefusedUserActivityAndRefusedPowerRegistration) {
    Rig rig;
    mw_power_model_fail_register(true);
    mw_power_model_fail_activity(MW_POWER_ERR_ERROR);
    // No keep-ready function is given. The attempt to wake the iMac in the lines below shows that
    // this counts as ready.
    mw_cable_watch_start_on(rig.cable, nullptr);
    // Being refused by the power layer does not stop the link from being watched, so this one is
    // still reported.
    rig.tb.add_service("0-1.1");
    rig.advance_ms(250);
    EXPECT_EQ(rig.take_lines(),
              (std::vector<std::string>{
                  "[cable] could not watch the cable or the iMac's power (no cable wake)\n",
                  "[cable] a Mac's Thunderbolt link appeared\n",
                  "[cable] a Mac is on the cable, but the iMac could not be woken (user activity "
                  "refused)\n"}));
    mw_cable_declare_connect_on(rig.cable);
    mw_cable_declare_user_active_on(rig.cable, true);
    mw_power_model_fail_activity(0);
    mw_cable_declare_connect_on(rig.cable);
    // These two calls add two activities but only one line between them, so the flag bears on the
    // log line and not on the declaration.
    mw_cable_declare_user_active_on(rig.cable, false);
    mw_cable_declare_user_active_on(rig.cable, true);
    EXPECT_EQ(rig.take_lines(), (std::vector<std::string>{
                                    "[main] sender connected: could not declare user activity\n",
                                    "[main] Mac user active: could not declare user activity\n",
                                    "[main] sender connected: waking the iMac fully\n",
                                    "[main] Mac user active: keeping the iMac's display on\n"}));
    EXPECT_EQ(mw_power_model_activity(),
              (std::vector<std::string>{"Marlowave Display: a Mac connected",
                                        "Marlowave Display: the Mac's user is active",
                                        "Marlowave Display: the Mac's user is active"}));
}

// The same watch on the power layer's login-manager backend: the sleep notice comes as
// PrepareForSleep and is answered by closing the delay inhibitor, and waking the iMac fully is
// SetIdleHint(false) on the active session.
TEST(CableWatch, RunsUnchangedOnTheLoginManager) {
    mw_logind_model *m = mw_logind_model_create(nullptr);
    mw_logind_session s{};
    snprintf(s.id, sizeof s.id, "c1");
    s.uid = 1000;
    snprintf(s.cls, sizeof s.cls, "user");
    mw_logind_model_put_session(m, "seat0", s, true);
    // Has to come before the Rig is built, so that the cable's power calls reach this model from
    // the start.
    mw_power_use_logind(mw_logind_model_handle(m));
    {
        // The inner block ends the Rig, and with it the cable, while the model is still in use.
        // Only afterwards is the power layer turned away from the model and the model destroyed.
        Rig rig;
        g_keep_ready = true;
        rig.tb.add_service("0-1.1");
        mw_cable_watch_start_on(rig.cable, keep_ready);
        // Drops the lines logged at the start, so that the comparison below holds only the sleep
        // and the wake.
        rig.take_lines();
        auto held = mw_logind_model_inhibitors(m);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].what + " " + held[0].mode, "sleep delay");
        // This one call takes the model through both sleep and wake; no separate wake follows, yet
        // both lines are expected.
        ASSERT_EQ(mw_logind_suspend(mw_logind_model_handle(m), MW_LOGIND_ROOT_CHECK_INHIBITORS), 0);
        rig.settle();
        EXPECT_EQ(rig.take_lines(),
                  (std::vector<std::string>{
                      "[cable] the iMac is going to sleep (a Mac is on the cable)\n",
                      "[cable] the iMac woke, with a Mac on the cable\n",
                      "[cable] a Mac is on the cable: waking the iMac fully\n"}));
        auto calls = mw_logind_model_calls(m);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "idle-hint c1 0"), 1);
        held = mw_logind_model_inhibitors(m);
        // The model also lists inhibitors that have been closed, so the first stays visible beside
        // its replacement.
        ASSERT_EQ(held.size(), 2u);
        EXPECT_FALSE(held[0].open) << "answered";
        EXPECT_TRUE(held[1].open) << "taken again after the wake";
    }
    mw_power_use_logind(nullptr);
    mw_logind_model_destroy(m);
}

TEST(CableDefault, ReleasedItStopsItsThreadsAndLaterCallsDoNothing) {
    mw_power_model_reset();
    // The default cable is given no log function here; its lines are looked for on stderr.
    testing::internal::CaptureStderr();
    mw_cable_link_poll_start();
    mw_cable_watch_start(nullptr);
    ASSERT_NE(mw_cable_default(), nullptr);
    // The release is final for the process: the start calls below do not make a new default, so no
    // later test in this program can count on having one.
    mw_cable_default_release();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("watching for a Mac on the cable"), std::string::npos) << err;
    EXPECT_EQ(mw_cable_default(), nullptr);
    // Nothing is made again, and the program's calls answer as with no cable.
    mw_cable_link_poll_start();
    mw_cable_watch_start(nullptr);
    mw_cable_keep_awake(true);
    EXPECT_EQ(mw_cable_default(), nullptr);
    EXPECT_FALSE(mw_cable_mac_present());
    EXPECT_EQ(mw_cable_link_absent_ms(), 0u);
    EXPECT_EQ(mw_power_model_held(MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP), 0);
    // A second release must be harmless, with nothing left to release.
    mw_cable_default_release();
    mw_power_model_reset();
}

} // namespace
