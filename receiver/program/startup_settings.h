// Start-up's settings that need the receiver record: what an earlier run left behind (a blanked
// panel, Night Shift taken over), the knob switches read once, the standby and aside times, the
// display's sleep, panel care, and the late lines about the helper and the tile protocol.
#pragma once

#include "receiver/session/receiver.h"
#include "receiver/upkeep/helper_state.h" // mw_helper_state_name for the start-up line

// The settings that read into the record (the aside-auto switch among them): run once the record
// and its neighbour tables are set.
void mw_startup_settings(mw_receiver *r);
// The record's start-up texts: the host line with the own address (empty: none), the language in
// force applied again, the default status texts and the language line.
void mw_startup_texts(mw_receiver *r, const char *own_address);
// The panel refresher from "MW_RECEIVER_CARE".
void mw_startup_panel_care(mw_receiver *r);
// The lines logged once start-up is done.
void mw_startup_late_lines(mw_receiver *r);
// The loop's drain budget from the value of MW_RECEIVER_DRAIN_BUDGET_MS (null: unset): unset or
// empty keeps the default, a value below 1 means no limit (0).
int mw_drain_budget_of(const char *value);
