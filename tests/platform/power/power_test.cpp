// The modelled power layer: assertions and user activity are recorded, idle sleep waits for the
// assertions and every registration's answer, and wake tells every registration.
#include "platform/power/power.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The model is shared by the whole process, so it is reset on both sides of a test: no held
// assertion or forced failure carries over.
struct Model : testing::Test {
    void SetUp() override { mw_power_model_reset(); }
    void TearDown() override { mw_power_model_reset(); }
};

TEST_F(Model, AssertionsAreRecordedAndFailWhenTold) {
    mw_power_assertion_id a = 0, b = 0;
    ASSERT_EQ(mw_power_assertion_create(MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP, MW_POWER_LEVEL_ON,
                                        "keep awake", &a),
              0u);
    ASSERT_EQ(mw_power_assertion_create(MW_POWER_PREVENT_USER_IDLE_DISPLAY_SLEEP, MW_POWER_LEVEL_ON,
                                        "screen on", &b),
              0u);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(mw_power_model_held(MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP), 1);
    EXPECT_EQ(mw_power_assertion_release(a), 0u);
    // A second release is refused and does not lower the held count again.
    EXPECT_EQ(mw_power_assertion_release(a), MW_POWER_ERR_NOT_FOUND);
    EXPECT_EQ(mw_power_model_held(MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP), 0);
    // Records outlive the release: both assertions are still listed, the first one marked as
    // released.
    auto records = mw_power_model_assertions();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "keep awake");
    EXPECT_EQ(records[0].level, MW_POWER_LEVEL_ON);
    EXPECT_TRUE(records[0].released);

    mw_power_model_fail_assertions(MW_POWER_ERR_ERROR);
    mw_power_assertion_id c = 0;
    EXPECT_EQ(mw_power_assertion_create(1, 255, "x", &c), MW_POWER_ERR_ERROR);
    EXPECT_EQ(c, 0u);
    // The unknown type is reported as a bad argument although a general error is still being
    // forced, so the argument check comes first.
    EXPECT_EQ(mw_power_assertion_create(9, 255, "x", &c), MW_POWER_ERR_BAD_ARGUMENT);
}

TEST_F(Model, UserActivityKeepsOneIdAndRecordsNames) {
    mw_power_assertion_id id = 0;
    ASSERT_EQ(mw_power_declare_user_activity("first", &id), 0u);
    mw_power_assertion_id again = 0;
    ASSERT_EQ(mw_power_declare_user_activity("second", &again), 0u);
    EXPECT_EQ(id, again);
    EXPECT_EQ(mw_power_model_activity(), (std::vector<std::string>{"first", "second"}));
    mw_power_model_fail_activity(MW_POWER_ERR_ERROR);
    EXPECT_EQ(mw_power_declare_user_activity("third", &id), MW_POWER_ERR_ERROR);
    // The refused "third" is not recorded.
    EXPECT_EQ(mw_power_model_activity().size(), 2u);
}

// A registration that answers on another thread, as a run-loop thread would.
struct Listener {
    mw_power_registration *reg = nullptr;
    std::mutex lock;
    std::vector<int> messages;
    bool answer = true;
    std::vector<std::thread> answers;
    // Records the message and, for the two that ask for an answer, replies from a new thread, so
    // the callback returns without waiting for mw_power_allow. The power-on messages get no reply.
    // The lock guards both messages and answers.
    static void cb(void *ctx, int message, intptr_t notice) {
        auto *self = static_cast<Listener *>(ctx);
        std::lock_guard<std::mutex> hold(self->lock);
        self->messages.push_back(message);
        if (self->answer &&
            (message == MW_POWER_MSG_CAN_SLEEP || message == MW_POWER_MSG_WILL_SLEEP))
            self->answers.emplace_back([self, notice] { mw_power_allow(self->reg, notice); });
    }
    Listener() { reg = mw_power_register(cb, this); }
    // Deregisters before joining, so that no further callback adds a thread to answers while the
    // loop walks it.
    ~Listener() {
        mw_power_deregister(reg);
        for (auto &t : answers)
            t.join();
    }
    // Returns a copy made under the lock, since a callback may be adding messages meanwhile.
    std::vector<int> got() {
        std::lock_guard<std::mutex> hold(lock);
        return messages;
    }
};

TEST_F(Model, IdleSleepWaitsForAssertionsAndAnswers) {
    Listener l;
    ASSERT_NE(l.reg, nullptr);
    mw_power_assertion_id id = 0;
    mw_power_assertion_create(MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP, 255, "hold", &id);
    // A held assertion stops idle sleep before anything is sent: the listener is not even asked
    // whether the system can sleep.
    EXPECT_FALSE(mw_power_model_idle_sleep(10000));
    EXPECT_FALSE(mw_power_model_asleep());
    EXPECT_TRUE(l.got().empty());
    mw_power_assertion_release(id);
    EXPECT_TRUE(mw_power_model_idle_sleep(10000));
    EXPECT_TRUE(mw_power_model_asleep());
    mw_power_model_wake();
    EXPECT_FALSE(mw_power_model_asleep());
    // Idle sleep first asks, then announces; waking adds its own two messages. With both questions
    // answered, none is left over.
    EXPECT_EQ(l.got(), (std::vector<int>{MW_POWER_MSG_CAN_SLEEP, MW_POWER_MSG_WILL_SLEEP,
                                         MW_POWER_MSG_WILL_POWER_ON, MW_POWER_MSG_HAS_POWERED_ON}));
    EXPECT_EQ(mw_power_model_unanswered(), 0);
}

TEST_F(Model, UserSleepIgnoresAssertionsAndGoesOnWithoutAnAnswer) {
    Listener quiet;
    quiet.answer = false;
    mw_power_assertion_id id = 0;
    mw_power_assertion_create(MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP, 255, "hold", &id);
    // False reports the missing answer, not a failed sleep: the model is asleep afterwards with
    // one notice unanswered. The held assertion does not matter, and there is no can-sleep
    // question, only the announcement.
    EXPECT_FALSE(mw_power_model_sleep(1));
    EXPECT_TRUE(mw_power_model_asleep());
    EXPECT_EQ(mw_power_model_unanswered(), 1);
    EXPECT_EQ(quiet.got(), (std::vector<int>{MW_POWER_MSG_WILL_SLEEP}));
}

TEST_F(Model, RefusedRegistrationAndDeregistration) {
    mw_power_model_fail_register(true);
    // The callback would dereference its null context, so this relies on a refused registration
    // not calling it.
    EXPECT_EQ(mw_power_register(Listener::cb, nullptr), nullptr);
    mw_power_model_fail_register(false);
    Listener l;
    mw_power_deregister(l.reg);
    // Cleared so that the destructor does not hand the same registration back a second time.
    l.reg = nullptr;
    mw_power_model_wake();
    EXPECT_TRUE(l.got().empty());
}

} // namespace
