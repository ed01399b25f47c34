// The Mac's day or night, its tree and its sunrise switch, from its hello and clock packets,
// and the arrival the picture makes with them. Main thread.
#pragma once

#include "receiver/session/receiver.h"

#include <cstddef>

// "night": true/false or an integer (non-zero is night). A change is kept, logged and applied to
// the arrival.
void mw_mac_night(mw_receiver *r, const char *json, size_t len);
// "treeGrowth" (0 to 7), else "wispStage" (a whole 0 to 4, mapped to 0.5, 1.6, 2.6, 3.6, 4.5).
void mw_mac_tree(mw_receiver *r, const char *json, size_t len);
// The sunrise switch as the packet gives it (the dispatcher applies the default).
void mw_mac_sunrise_switch(mw_receiver *r, bool on);
// The arrival switch ("MW_RECEIVER_ARRIVAL" / "arrival", on unless "off") with the sunrise switch
// gives the presenter a light or a plain arrival at night (1), day (0) or unknown (-1).
void mw_arrival_apply(mw_receiver *r, int night);
// The presenter's arrival by the switches from the start, before the Mac says anything: night
// by the Mac's word when known, else by this machine's hours. The display keeps its own clock.
void mw_arrival_start(mw_receiver *r);
// The kept tree, -1 unknown (tests).
double mw_mac_tree_growth(void);
// Installs the core's hooks for the above.
void mw_mac_day_night_install(mw_receiver *r);
