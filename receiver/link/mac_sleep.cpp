/*
 * Turns repeated sleep reports into single change codes and releases a pending after-wake action
 * once its conditions hold.
 */
#include "receiver/link/mac_sleep.h"

void mw_main_mac_sleep_reset(mw_main_mac_sleep *rec) {
    if (rec) *rec = mw_main_mac_sleep{};
}

int mw_main_mac_sleep_update(mw_main_mac_sleep *rec, bool present, bool value) {
    if (!rec || !present || rec->asleep == value) return 0;
    rec->asleep = value;
    // 1 is falling asleep, 2 waking.
    return value ? 1 : 2;
}

bool mw_main_mac_sleep_take_wake(mw_main_mac_sleep *rec, bool condition, bool auto_brightness_on) {
    if (!rec || !rec->after_wake_pending || !rec->auto_brightness_was_on || !condition ||
        auto_brightness_on)
        return false;
    // Clearing both makes the next call return false.
    rec->after_wake_pending = false;
    rec->auto_brightness_was_on = false;
    return true;
}
