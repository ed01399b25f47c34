// What the two-queue present thread shows at each refresh in the playout and de-jitter kinds:
// the picks over the ready snapshots, as functions of their inputs (the thread's steps are in
// two_queue_present.h).
//
// Snapshots are ordered and told apart by their ready tickets, which only grow while the
// snapshot textures live; sender sequences start again with every session and could make a
// new session's frames look older than the last one shown.
#pragma once

#include <cstddef>
#include <cstdint>

// A ready snapshot not yet shown.
struct mw_snapshot_candidate {
    int32_t slot = -1;
    uint64_t ticket = 0; // ready ticket: larger is newer
    uint32_t sequence = 0;
    double capture_media = 0; // capture time on the local media clock (s)
    uint32_t entries = 0;     // tiles written plus copies of its batch
};

// Playout between refreshes (under pending_lock in the presenter).
struct mw_playout_state {
    bool primed = false;
    uint32_t empty_runs = 0; // refreshes in a row without a candidate while primed
    uint32_t over_depth = 0; // refreshes in a row with more candidates than the depth
    double since = 0;        // media s: when the queue last held frames to play out, 0 none
};

struct mw_two_queue_pick {
    int32_t index = -1; // into the candidates, -1: nothing this refresh
    uint32_t skipped = 0, drops = 0, repeats = 0;
};

// The playout pick: depth outside 1..3 counts as 1; estimate is D, or NaN when untimed or
// unknown; target is the refresh this cycle aims at.
mw_two_queue_pick mw_playout_pick(mw_playout_state *state, const mw_snapshot_candidate *c,
                                  size_t n, int depth, bool automatic, bool timed,
                                  double estimate, double target, double period, double now);
// The de-jitter pick: the newest candidate whose capture + D is not after the wake (every
// candidate while D is NaN); the others it passes over are skipped.
mw_two_queue_pick mw_dejitter_pick(const mw_snapshot_candidate *c, size_t n, double delay,
                                   double wake);
