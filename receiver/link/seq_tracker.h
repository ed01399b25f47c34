// Frame sequence trackers: count duplicate, late and skipped sequence numbers of one stream.
// A tracker belongs to its single caller.
#pragma once

#include <cstdint>

struct mw_seq_tracker {
    uint64_t started;
    uint64_t last;
    uint64_t previous;
    uint64_t step; // last - previous at the last advance; above 1 means numbers were skipped
    uint64_t advances;
    uint64_t late;
    uint64_t duplicates;
    uint64_t largest_late; // the largest distance of a late number behind the last one
};

enum {
    MW_SEQ_ADVANCE = 0,
    MW_SEQ_LATE = 1,
    MW_SEQ_DUPLICATE = 2,
    MW_SEQ_NO_TRACKER = 3,
};

void mw_seq_init(mw_seq_tracker *t);
int mw_seq_observe(mw_seq_tracker *t, uint64_t seq);
