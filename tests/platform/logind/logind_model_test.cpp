// The modelled login manager and the power layer on it: inhibitors are descriptors released by
// closing, a suspend honours "sleep" block inhibitors when asked to, sends PrepareForSleep
// around the sleep and moves the continuous and wall clocks but not the uptime clock.
#include "platform/logind/logind.h"
#include "platform/power/power.h"
#include "platform/power/power_logind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds a fully described session where the tests vary only the id, the user and the class. The
// struct starts zeroed, so fields not set here read as 0 or false.
mw_logind_session session(const char *id, uint32_t uid, const char *cls) {
    mw_logind_session s{};
    snprintf(s.id, sizeof s.id, "%s", id);
    s.uid = uid;
    snprintf(s.cls, sizeof s.cls, "%s", cls);
    snprintf(s.type, sizeof s.type, "x11");
    snprintf(s.display, sizeof s.display, ":0");
    s.timestamp_us = 1700000000123456ull;
    return s;
}

// The three clocks start at different values, 100, 200 and 1700000000 seconds, so a test can tell
// which of them moved. They are declared before the model because it is created with pointers to
// two of them.
struct Rig : testing::Test {
    mw_vclock *uptime = mw_vclock_create(100 * MW_NS_PER_SEC);
    mw_vclock *continuous = mw_vclock_create(200 * MW_NS_PER_SEC);
    mw_vclock *wall = mw_vclock_create(1700000000 * MW_NS_PER_SEC);
    // The uptime clock is not handed over, so the model has no way to move it.
    mw_logind_model_clocks clocks{continuous, wall};
    mw_logind_model *m = mw_logind_model_create(&clocks);
    mw_logind *l = mw_logind_model_handle(m);

    void SetUp() override {
        // The power layer is reached without a handle, so state left by an earlier test would
        // otherwise carry over into this one.
        mw_power_model_reset();
        mw_logind_model_put_session(m, "seat0", session("c2", 1000, "user"), true);
    }
    void TearDown() override {
        // The power layer lets go of the handle before the model that owns it is destroyed, and
        // the clocks go last because the model refers to them.
        mw_power_use_logind(nullptr);
        mw_logind_model_destroy(m);
        mw_vclock_destroy(uptime);
        mw_vclock_destroy(continuous);
        mw_vclock_destroy(wall);
    }
};

TEST_F(Rig, SessionsAndUserSwitches) {
    mw_logind_session s{};
    ASSERT_EQ(mw_logind_active_session(l, "seat0", &s), 1);
    EXPECT_STREQ(s.id, "c2");
    EXPECT_EQ(s.uid, 1000u);
    // A seat without an active session gives 0, not an error; 1 means the session was filled in
    // and a negative value means the query failed.
    EXPECT_EQ(mw_logind_active_session(l, "seat1", &s), 0);
    // Adding c3 as active on the same seat takes the place of c2, which is how a user switch looks
    // to a caller.
    mw_logind_model_put_session(m, "seat0", session("c3", 1001, "greeter"), true);
    ASSERT_EQ(mw_logind_active_session(l, "seat0", &s), 1);
    EXPECT_STREQ(s.cls, "greeter");
    mw_logind_model_fail_sessions(m, -EIO);
    EXPECT_EQ(mw_logind_active_session(l, "seat0", &s), -EIO);
    EXPECT_EQ(mw_logind_active_session(nullptr, "seat0", &s), -ENOTCONN);
}

TEST_F(Rig, SuspendHonoursSleepBlockersOnlyWithTheRootCheckFlag) {
    EXPECT_EQ(mw_logind_sleep_blocked(l), 0);
    int which = mw_logind_model_foreign_inhibit(m, "sleep", "block");
    EXPECT_EQ(mw_logind_sleep_blocked(l), 1);
    mw_logind_model_clear_calls(m);
    // The refusal must come before any sleep, so the count is checked as well as the result.
    EXPECT_EQ(mw_logind_suspend(l, MW_LOGIND_ROOT_CHECK_INHIBITORS), -EPERM);
    EXPECT_EQ(mw_logind_model_sleeps(m), 0);
    EXPECT_EQ(mw_logind_suspend(l, 0), 0) << "without the flag root is not held back";
    EXPECT_EQ(mw_logind_model_sleeps(m), 1);
    mw_logind_model_foreign_release(m, which);
    EXPECT_EQ(mw_logind_sleep_blocked(l), 0);
    // Clearing the log leaves only the suspend that follows. Its entry "flags=1" shows that the
    // flag has the value 1, which other tests here pass as a plain number.
    mw_logind_model_clear_calls(m);
    EXPECT_EQ(mw_logind_suspend(l, MW_LOGIND_ROOT_CHECK_INHIBITORS), 0);
    EXPECT_EQ(mw_logind_model_sleeps(m), 2);
    auto calls = mw_logind_model_calls(m);
    EXPECT_EQ(calls, (std::vector<std::string>{"suspend flags=1"}));
}

TEST_F(Rig, SleepMovesTheContinuousAndWallClocksOnly) {
    // The sleep lasts 45000 ms, so the continuous clock goes from 200 to 245 seconds and the wall
    // clock gains the same 45, while uptime stays at 100.
    mw_logind_model_set_suspend(m, MW_LOGIND_SUSPEND_SLEEPS, 45000, 0);
    ASSERT_EQ(mw_logind_suspend(l, 1), 0);
    EXPECT_EQ(mw_vclock_now_ns(uptime), 100 * MW_NS_PER_SEC);
    EXPECT_EQ(mw_vclock_now_ns(continuous), 245 * MW_NS_PER_SEC);
    EXPECT_EQ(mw_vclock_now_ns(wall), 1700000045 * MW_NS_PER_SEC);
    // A pending suspend also returns 0, yet the sleep count stays at 1: success means the request
    // was accepted, not that the machine has slept.
    mw_logind_model_set_suspend(m, MW_LOGIND_SUSPEND_PENDING, 45000, 0);
    ASSERT_EQ(mw_logind_suspend(l, 1), 0);
    EXPECT_EQ(mw_logind_model_sleeps(m), 1);
    mw_logind_model_set_suspend(m, MW_LOGIND_SUSPEND_FAILS, 0, -EIO);
    EXPECT_EQ(mw_logind_suspend(l, 1), -EIO);
}

// Records power messages in the order they arrive and, unless told not to, answers the one that
// asks leave to sleep. reg must be filled in before the first such message, since the answer goes
// through it.
struct Notices {
    mw_power_registration *reg = nullptr;
    std::vector<int> seen;
    bool answer = true;
    static void fn(void *ctx, int message, intptr_t notice) {
        auto *self = static_cast<Notices *>(ctx);
        self->seen.push_back(message);
        if (message == MW_POWER_MSG_WILL_SLEEP && self->answer) mw_power_allow(self->reg, notice);
    }
};

TEST_F(Rig, PowerLayerOnTheLoginManager) {
    mw_power_use_logind(l);
    mw_power_assertion_id idle = 0, sys = 0, act = 0, act2 = 0;
    ASSERT_EQ(mw_power_assertion_create(MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP, MW_POWER_LEVEL_ON,
                                        "a Mac on the cable", &idle),
              0u);
    ASSERT_EQ(mw_power_assertion_create(MW_POWER_PREVENT_SYSTEM_SLEEP, MW_POWER_LEVEL_ON,
                                        "finishing a write", &sys),
              0u);
    // Each assertion has become one inhibitor, listed in the order of creation.
    auto inh = mw_logind_model_inhibitors(m);
    ASSERT_EQ(inh.size(), 2u);
    EXPECT_EQ(inh[0].what, "idle");
    EXPECT_EQ(inh[0].mode, "block");
    EXPECT_EQ(inh[0].why, "a Mac on the cable");
    EXPECT_EQ(inh[1].what, "sleep");
    EXPECT_TRUE(inh[0].open && inh[1].open);
    // A sleep blocker vetoes a checked suspend, ours as much as another program's.
    EXPECT_EQ(mw_logind_suspend(l, MW_LOGIND_ROOT_CHECK_INHIBITORS), -EPERM);
    EXPECT_EQ(mw_power_assertion_release(sys), 0u);
    // An id is good for one release; the second finds nothing and changes nothing.
    EXPECT_EQ(mw_power_assertion_release(sys), MW_POWER_ERR_NOT_FOUND);
    EXPECT_EQ(mw_power_assertion_release(idle), 0u);
    inh = mw_logind_model_inhibitors(m);
    // Released inhibitors stay in the list with open set to false, so the indexes used above still
    // hold.
    EXPECT_FALSE(inh[0].open || inh[1].open);

    ASSERT_EQ(mw_power_declare_user_activity("wake", &act), 0u);
    // Declaring activity again while the first declaration stands gives back the same id, but the
    // idle hint is sent each time, hence the count of 2 below.
    ASSERT_EQ(mw_power_declare_user_activity("wake", &act2), 0u);
    EXPECT_EQ(act, act2);
    auto calls = mw_logind_model_calls(m);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "idle-hint c2 0"), 2);
    // With c2 gone the seat has no session to take the hint, so the declaration has to fail.
    mw_logind_model_remove_session(m, "c2");
    EXPECT_NE(mw_power_declare_user_activity("wake", &act), 0u);
}

TEST_F(Rig, SleepNoticesGoThroughADelayInhibitor) {
    mw_power_use_logind(l);
    Notices n;
    // The callback needs the registration that this call returns. That works because no suspend is
    // started until reg has been stored.
    n.reg = mw_power_register(Notices::fn, &n);
    ASSERT_NE(n.reg, nullptr);
    auto inh = mw_logind_model_inhibitors(m);
    // Registering alone takes the delay inhibitor; without it the machine could sleep before the
    // callback has answered.
    ASSERT_EQ(inh.size(), 1u);
    EXPECT_EQ(inh[0].what, "sleep");
    EXPECT_EQ(inh[0].mode, "delay");
    ASSERT_EQ(mw_logind_suspend(l, 1), 0);
    EXPECT_EQ(n.seen, (std::vector<int>{MW_POWER_MSG_WILL_SLEEP, MW_POWER_MSG_WILL_POWER_ON,
                                        MW_POWER_MSG_HAS_POWERED_ON}));
    inh = mw_logind_model_inhibitors(m);
    ASSERT_EQ(inh.size(), 2u);
    EXPECT_FALSE(inh[0].open); // closed by the answer
    EXPECT_TRUE(inh[1].open);  // taken again after the wake
    // An unanswered notice holds the sleep back only for the bounded delay.
    n.answer = false;
    // A small bound keeps the unanswered suspend short; the count of 2 below shows that the sleep
    // went ahead all the same.
    mw_logind_model_set_delay_wait(m, 50);
    ASSERT_EQ(mw_logind_suspend(l, 1), 0);
    EXPECT_EQ(mw_logind_model_sleeps(m), 2);
    mw_power_deregister(n.reg);
    // Deregistering must also close the inhibitor taken again after the last wake, or it would go
    // on delaying sleeps.
    for (auto &i : mw_logind_model_inhibitors(m))
        EXPECT_FALSE(i.open);
}

TEST_F(Rig, RuntimePath) {
    char buf[64];
    EXPECT_EQ(mw_logind_user_runtime_path(l, 1000, buf, sizeof buf), -ENOENT);
    mw_logind_model_set_runtime_path(m, 1000, "/run/user/1000");
    ASSERT_EQ(mw_logind_user_runtime_path(l, 1000, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/run/user/1000");
    // The path needs 15 bytes with its terminator, so a buffer of 4 gets an error and not a
    // shortened path.
    EXPECT_EQ(mw_logind_user_runtime_path(l, 1000, buf, 4), -ENAMETOOLONG);
}

} // namespace
