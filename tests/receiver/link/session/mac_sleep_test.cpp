// The record of the Mac's screens asleep and the after-wake step of auto-brightness.
#include "receiver/link/mac_sleep.h"

#include <gtest/gtest.h>

namespace {

// Drives one mw_main_mac_sleep record by hand. An update returns 1 when the screens fall asleep, 2
// when they wake and 0 when nothing changed; the after-wake step is then tried on records built
// directly in each state.
TEST(MacSleep, ChangesAreReportedOnce) {
    mw_main_mac_sleep rec;
    mw_main_mac_sleep_reset(&rec);
    EXPECT_EQ(mw_main_mac_sleep_update(&rec, false, true), 0); // no "displaysAsleep"
    EXPECT_EQ(mw_main_mac_sleep_update(&rec, true, false), 0);
    EXPECT_EQ(mw_main_mac_sleep_update(&rec, true, true), 1);
    EXPECT_EQ(mw_main_mac_sleep_update(&rec, true, true), 0);
    EXPECT_EQ(mw_main_mac_sleep_update(&rec, true, false), 2);
    EXPECT_FALSE(rec.asleep);
}

TEST(MacSleep, AfterWakeStepIsTakenOnceAndOnlyWhenItApplies) {
    struct Case {
        bool pending, was_on, condition, already_on, taken;
    };
    for (const Case &c : {
             // Only this row is taken; each row below changes one input, so each is refused for a
             // single reason.
             Case{true, true, true, false, true},
             Case{false, true, true, false, false},
             Case{true, false, true, false, false},
             Case{true, true, false, false, false},
             Case{true, true, true, true, false},
         }) {
        mw_main_mac_sleep rec{false, c.pending, c.was_on};
        EXPECT_EQ(mw_main_mac_sleep_take_wake(&rec, c.condition, c.already_on), c.taken);
        // Taking the step clears both flags, so a second call with favourable arguments returns
        // false.
        if (c.taken) {
            EXPECT_FALSE(rec.after_wake_pending);
            EXPECT_FALSE(rec.auto_brightness_was_on);
            EXPECT_FALSE(mw_main_mac_sleep_take_wake(&rec, true, false));
        }
    }
}

} // namespace
