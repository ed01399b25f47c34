// The Mac's own screens asleep, as the sender reports in its clock packet ("displaysAsleep"),
// and the step owed after the iMac was blanked for standby: turning auto-brightness back on.
#pragma once

struct mw_main_mac_sleep {
    bool asleep;
    bool after_wake_pending;
    bool auto_brightness_was_on;
};

void mw_main_mac_sleep_reset(mw_main_mac_sleep *rec);
// 1 when the Mac's screens went to sleep, 2 when they woke, 0 when nothing changed (or the
// message carried no "displaysAsleep").
int mw_main_mac_sleep_update(mw_main_mac_sleep *rec, bool present, bool value);
// True once: the after-wake step is pending with auto-brightness on before, the condition holds
// and auto-brightness is not on already. Clears both flags then.
bool mw_main_mac_sleep_take_wake(mw_main_mac_sleep *rec, bool condition, bool auto_brightness_on);
