/*
 * Sorts each sequence number against the highest one seen, which only an advance moves; late and
 * duplicate numbers change nothing but counters.
 */
#include "receiver/link/seq_tracker.h"

#include <cstring>

void mw_seq_init(mw_seq_tracker *t) {
    if (t) memset(t, 0, sizeof *t);
}

int mw_seq_observe(mw_seq_tracker *t, uint64_t seq) {
    if (!t) return MW_SEQ_NO_TRACKER;
    if (!t->started) {
        t->started = 1;
        t->last = t->previous = seq;
        t->step = 0;
        t->advances = 1;
        return MW_SEQ_ADVANCE;
    }
    if (seq == t->last) {
        t->duplicates++;
        return MW_SEQ_DUPLICATE;
    }
    // A repeat of an older number lands here too: after 5 and 7, a second 5 is late by 2.
    if (seq < t->last) {
        t->late++;
        if (t->last - seq > t->largest_late) t->largest_late = t->last - seq;
        return MW_SEQ_LATE;
    }
    t->previous = t->last;
    t->last = seq;
    t->step = seq - t->previous;
    t->advances++;
    return MW_SEQ_ADVANCE;
}
