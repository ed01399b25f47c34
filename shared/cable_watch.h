// The cable watch: told when a Mac's Thunderbolt link appears or goes and when the iMac sleeps
// or wakes, it writes "[cable]" lines, answers the sleep notices promptly, and wakes the iMac
// fully when a Mac arrives on the cable (unless this iMac is not kept ready as a display).
//
// The registry's link notifications are stood in for by a look at the links every 250 ms on the
// watch's own queue; the power notices come from the power layer and are handled on that queue.
// Started at most once per record; stopped only when its record is freed.
#pragma once

#include "shared/cable_link.h"

#define MW_CABLE_WATCH_MS 250

enum { MW_CABLE_WAKE_LINK_APPEARED = 1, MW_CABLE_WAKE_SYSTEM_WOKE = 3 };

// Stores the keep-ready query (null: always ready) and starts the watch.
void mw_cable_watch_start(mw_cable_keep_ready_fn keep_ready);
void mw_cable_watch_start_on(mw_cable *c, mw_cable_keep_ready_fn keep_ready);
// The wake step: with the iMac kept ready, a link that appeared, or a wake with a Mac on the
// cable, declares user activity so the iMac wakes fully.
void mw_cable_wake_step(mw_cable *c, int reason);
