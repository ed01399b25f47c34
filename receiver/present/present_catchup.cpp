/*
 * Counts presents in a row that waited at least the lead, then picks one sequence to hold for half
 * a period.
 */
#include "receiver/present/present_catchup.h"

#include <cmath>

void mw_present_catchup_init(mw_present_catchup *c) {
    if (c) *c = mw_present_catchup{};
}

bool mw_present_catchup_step(mw_present_catchup *c, int32_t sequence, double *hold_until,
                             double now, double waited, double period) {
    if (!c) return false;
    if (!(std::isfinite(period) && period > 0) || !c->on || !std::isfinite(now)) {
        c->active_sequence = 0;
        c->run = 0;
        return false;
    }
    if (c->active_sequence == 0) {
        if (!(waited >= c->lead)) {
            c->run = 0;
            return false;
        }
        ++c->run;
        if (c->run < c->needed) return false;
        // The run is kept during the cooldown, so the next qualifying present after it can start a
        // hold without counting again.
        if (c->last_start >= 0 && now - c->last_start < c->cooldown) return false;
        c->run = 0;
        c->last_start = now;
        c->active_sequence = sequence;
        c->hold_until = now + period / 2;
        ++c->starts;
        if (hold_until) *hold_until = c->hold_until;
        return true;
    }
    // The held sequence may ask repeatedly and gets the same end time; another sequence, or
    // reaching that time, ends the hold.
    if (sequence == c->active_sequence && now < c->hold_until) {
        if (hold_until) *hold_until = c->hold_until;
        return true;
    }
    c->active_sequence = 0;
    c->run = 0;
    return false;
}
