// Catch-up rule: after a run of presents that waited long before being issued, one present is
// held for half a refresh. Used only on the present queue.
#pragma once

#include <cstdint>

struct mw_present_catchup {
    int32_t on = 0;        // copied from the present mode before each use
    double lead = 0.009;   // s: a present qualifies when it waited at least this long
    int32_t needed = 20;   // qualifying presents in a row that start a catch-up
    double cooldown = 2.0; // s: least time between two starts
    int32_t run = 0;
    double last_start = -1; // s
    int32_t active_sequence = 0;
    double hold_until = 0; // s
    int32_t starts = 0;
};

void mw_present_catchup_init(mw_present_catchup *c);
// Whether this present is held; *hold_until gets the end of the hold.
bool mw_present_catchup_step(mw_present_catchup *c, int32_t sequence, double *hold_until,
                             double now, double waited, double period);
