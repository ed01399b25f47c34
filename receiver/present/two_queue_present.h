// The two-queue present thread's step in the playout and de-jitter kinds: the ready snapshots
// not yet shown become candidates, a pick (two_queue_pick.h) chooses one, and the chosen
// snapshot goes through the present issue with its claim, its pending record taken and every
// older waiting frame settled as superseded.
#pragma once

#include "receiver/present/present_issue.h"
#include "receiver/present/two_queue_pick.h"

#include <cstddef>
#include <cstdint>

// The candidates of the moment, oldest first (the caller holds pending_lock): at most n.
size_t mw_tile_snapshot_candidates(const mw_tile_presenter *presenter, mw_snapshot_candidate *out,
                                   size_t n);

// A kind change to dj or playout: every ready snapshot counts as shown and the playout starts
// unprimed. The caller holds pending_lock.
void mw_tile_mark_snapshots_shown(mw_tile_presenter *presenter);

// One cycle of the two-queue thread after its stall check, in two steps around the present
// issue. The thread calls the issue inside its own hold with the issue's `holding` set, so the
// issue's waits (for a drawable, the no-straddle sleep) park as holding.
// Take: picks under pending_lock (kind 3 or 4, or de-jitter in another kind) and fills the
// issue with the picked snapshot, its claim and the target refresh; false when nothing is
// shown this refresh. Done: a frame the issue did not take is put back (picked again at the
// next refresh) while its slot still holds it, else counted superseded.
struct mw_two_queue_take {
    mw_tile_issue issue; // keeps its snapshot (mw_tile_issue_keep_frame) until done
    mw_tile_pending_present record{};
    int32_t slot = -1;
    uint64_t ticket = 0, previous_ticket = 0;
    uint32_t previous_sequence = 0;
};
bool mw_tile_two_queue_take(mw_tile_presenter *presenter, int kind, double target, double wake,
                            mw_two_queue_take *out);
void mw_tile_two_queue_done(mw_tile_presenter *presenter, mw_two_queue_take *taken,
                            bool presented);
