// What the present issue adds to the timing model and to its own timing: the records of each
// present attempt (started, ended early, issued), the no-straddle hold before the commit and
// the held-at placement of the present-at time after the parked real flip.
#pragma once

#include "receiver/present/present_issue.h"
#include "receiver/present/tile_present.h"

#include <cstdint>

// Taken when an attempt starts (step 1 of the issue).
struct mw_tile_attempt_note {
    bool on = false; // the timing model is on
    uint64_t generation = 0;
    bool config_changed = false;
    bool plan_supplied = false;
    double start = 0;
    int32_t path = 0; // 0 off, 1 planned, 2 fast latest-frame, 3 pool, 4 other
};

mw_tile_attempt_note mw_tile_attempt_begin(mw_tile_presenter *presenter, const mw_tile_issue *issue,
                                           double start);
// An attempt that ended before its commit: 2 no drawable, 3 claim gone, 5 no command buffer.
void mw_tile_record_attempt(mw_tile_presenter *presenter, const mw_tile_attempt_note &note,
                            const mw_tile_issue *issue, int32_t outcome);
// The attempt about to commit: its ring slot (-1 with the model off) and *attempt its number.
int mw_tile_record_issue_attempt(mw_tile_presenter *presenter, const mw_tile_attempt_note &note,
                                 const mw_tile_issue *issue, double slept, uint64_t *attempt);
// The commit of that attempt: how it was presented (0 none, 1 at once, 2 at a time) and the
// result (1 presented, 4 refused by the audit).
void mw_tile_record_issue_commit(mw_tile_presenter *presenter, int slot, uint64_t attempt,
                                 const mw_tile_attempt_note &note, int32_t how, int32_t result,
                                 double planned, double present_at, double committed);

// The no-straddle hold: when the switch is on and the GPU work would still run at the next
// parked real flip, sleeps (media clock) until just after it. The seconds slept, 0 for none.
// `holding`: the caller holds the display's sleeper, so its sleep parks as holding.
double mw_tile_no_straddle_hold(mw_tile_presenter *presenter, double issue_start, double present_at,
                                double target, bool holding);
// The present-at time re-placed after the parked real flip when the held-at switch is on and
// the park is current; else present_at.
double mw_tile_held_at_place(mw_tile_presenter *presenter, double present_at, double now);
