/*
 * Takes one ready frame per refresh out of the tile slots and, if it could not be presented, puts
 * it back. Take gathers the slots whose ticket is above the last shown one, lets a pick choose,
 * and moves the frame's pending record and claim into the caller's take; done must follow a
 * successful take to release the kept texture and count or undo the present. Slots, tickets and
 * playout state change under pending_lock, the counters under stats_lock, and the two are not held
 * together here.
 */
#include "receiver/present/two_queue_present.h"

#include "receiver/present/frame_claims.h"
#include "receiver/present/present_queued.h"
#include "receiver/present/snapshot_slots.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// The slots a two-queue present can read: the snapshots, or the pool's planes.
int32_t slot_count(const mw_tile_presenter *p) {
    if (p->fs_pool) return MW_TILE_SLOTS;
    return std::clamp(p->snapshots.count, 0, MW_TILE_SLOTS);
}

// A slot holding a finished frame that may be shown: its copy is done and, for a snapshot,
// the texture holds the ticket the slot names (or will, once read, when its copy waits).
bool ready_slot(const mw_tile_presenter *p, int32_t i) {
    const mw_tile_slot_data &s = p->slots[i];
    if (!s.frame_complete || !s.ready_ticket) return false;
    if (p->fs_pool) return true;
    // A slot is reused for later frames, so a finished frame alone is not enough: the ticket
    // written for the texture must equal the slot's, or an older picture could be shown under the
    // new frame's name.
    return p->snapshots.written[i] == s.ready_ticket && i < p->snapshots.count &&
           p->snapshots.textures[i] && !mw_tile_snapshot_dropped(p, i);
}

} // namespace

size_t mw_tile_snapshot_candidates(const mw_tile_presenter *p, mw_snapshot_candidate *out,
                                   size_t n) {
    size_t k = 0;
    const int32_t count = slot_count(p);
    for (int32_t i = 0; i < count && k < n; ++i) {
        // The comparison is strict, so the frame shown last is not offered again; going back to an
        // older last_shown_ticket is what makes a frame a candidate once more.
        if (!ready_slot(p, i) || p->slots[i].ready_ticket <= p->snapshots.last_shown_ticket)
            continue;
        const mw_tile_slot_data &s = p->slots[i];
        out[k++] = mw_snapshot_candidate{i, s.ready_ticket, s.sequence, s.capture_media, s.tiles};
    }
    std::sort(out, out + k, [](const mw_snapshot_candidate &a, const mw_snapshot_candidate &b) {
        return a.ticket < b.ticket;
    });
    return k;
}

void mw_tile_mark_snapshots_shown(mw_tile_presenter *p) {
    if (!p) return;
    const int32_t count = slot_count(p);
    for (int32_t i = 0; i < count; ++i) {
        // last_shown_ticket rises inside the loop and so ends as the maximum: from 4, slots with
        // tickets 7, 5 and 9 move it to 7, skip 5 and leave it at 9.
        if (!ready_slot(p, i) || p->slots[i].ready_ticket <= p->snapshots.last_shown_ticket)
            continue;
        p->snapshots.last_shown_ticket = p->slots[i].ready_ticket;
        p->snapshots.last_shown_sequence = p->slots[i].sequence;
    }
    // Both must be cleared: the next take reloads primed from the atomic, so resetting the struct
    // alone would leave the playout primed.
    p->threads.playout = mw_playout_state{};
    p->modes.playout_primed.store(0);
}

bool mw_tile_two_queue_take(mw_tile_presenter *p, int kind, double target, double wake,
                            mw_two_queue_take *out) {
    if (!p || !out || !p->intake) return false;
    *out = mw_two_queue_take{};
    const bool playout = kind == MW_PACE_PLAYOUT;
    const bool timed = playout && p->modes.playout_timed.load() != 0;
    // D first: it takes the locks it needs on its own.
    const double estimate = !playout || timed ? mw_tile_schedule_delay(p) : NAN;
    const double period = p->refresh_period.load();
    const double now = mw_tile_now(p);
    mw_two_queue_pick pick;
    uint32_t settled = 0;
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        if (p->quiescing) return false;
        mw_snapshot_candidate c[MW_TILE_SLOTS];
        const size_t n = mw_tile_snapshot_candidates(p, c, MW_TILE_SLOTS);
        if (playout) {
            mw_playout_state &st = p->threads.playout;
            // The atomic holds the lasting value of primed; it is copied in before the pick and
            // written back after it, while the other playout fields stay in the struct.
            st.primed = p->modes.playout_primed.load() != 0;
            pick = mw_playout_pick(&st, c, n, p->modes.playout_depth.load(),
                                   p->modes.playout_auto.load() != 0, timed, estimate, target,
                                   period, now);
            p->modes.playout_primed.store(st.primed ? 1 : 0);
        } else {
            pick = mw_dejitter_pick(c, n, estimate, wake);
        }
        if (pick.index >= 0) {
            const mw_snapshot_candidate &chosen = c[pick.index];
            const int32_t slot = chosen.slot;
            mw_tile_slot_data &s = p->slots[slot];
            mw_tile_issue &issue = out->issue;
            if (mw_gpu_texture *snapshot = mw_tile_snapshot_texture(p, slot)) {
                mw_tile_issue_keep_frame(&issue, snapshot);
                issue.colour = mw_tile_snapshot_colour(p, slot);
                issue.width = mw_gpu_texture_width(snapshot);
                issue.height = mw_gpu_texture_height(snapshot);
            } else {
                issue.width = p->intake->pool.width; // the claim names the plane
                issue.height = p->intake->pool.height;
            }
            issue.claim = mw_tile_claim_frame_view(p, slot);
            // Kept so that done can step back to the frame shown before this one if the present
            // fails.
            out->previous_ticket = p->snapshots.last_shown_ticket;
            out->previous_sequence = p->snapshots.last_shown_sequence;
            p->snapshots.last_shown_ticket = chosen.ticket;
            p->snapshots.last_shown_sequence = chosen.sequence;
            // Pool frames are read through their claim, so without one there is nothing to show. A
            // snapshot can go on without a claim, since the issue keeps its texture.
            if (p->fs_pool && !issue.claim) {
                // No view to read this refresh: it stays a candidate.
                p->snapshots.last_shown_ticket = out->previous_ticket;
                p->snapshots.last_shown_sequence = out->previous_sequence;
            } else {
                taken = true;
                issue.ready_ticket = s.ready_ticket;
                issue.sequence = s.sequence;
                issue.capture_ms = s.capture_ms;
                issue.capture_ns = s.capture_ns;
                issue.reference_ms = s.reference_ms;
                issue.b = issue.c = target;
                out->slot = slot;
                out->ticket = chosen.ticket;
                out->record = s.pending;
                // The record now belongs to the take. Clearing it here keeps the same present from
                // being settled twice, once through the slot and once through the take.
                s.pending = mw_tile_pending_present{};
                // Every older frame still waiting will never be shown now.
                for (int32_t j = 0; j < MW_TILE_SLOTS; ++j) {
                    mw_tile_slot_data &o = p->slots[j];
                    // With ticket 9 chosen, waiting records of 7 and 8 are settled against its
                    // sequence, while that of 10 keeps waiting.
                    if (j == slot || !o.pending.valid || o.ready_ticket >= chosen.ticket) continue;
                    mw_tile_settle_present(p, &o.pending, chosen.sequence);
                    settled++;
                }
                // The planner's record of this frame (or an older one) is done with: a return
                // to fast must not show it again.
                const int32_t ps = p->planned.slot;
                if (p->planned.planned && ps >= 0 && ps < MW_TILE_SLOTS &&
                    p->slots[ps].ready_ticket <= chosen.ticket)
                    p->planned.planned = 0;
            }
        }
    }
    if (!taken) mw_tile_issue_keep_frame(&out->issue, nullptr);
    std::lock_guard<std::mutex> lock(p->stats_lock);
    // Settled frames were only counted under pending_lock; the statistics are added here, after
    // that lock is released.
    for (uint32_t i = 0; i < settled; ++i) {
        mw_present_stats_add_superseded(&p->stats.present_stats);
        p->stats.superseded++;
    }
    auto &k = p->threads.counters;
    // Added even when nothing was taken, because a playout repeat comes from a pick without an
    // index.
    k.playout_repeats += pick.repeats;
    k.playout_drops += pick.drops;
    k.skipped_frames += pick.skipped;
    return taken;
}

void mw_tile_two_queue_done(mw_tile_presenter *p, mw_two_queue_take *t, bool presented) {
    if (!p || !t) return;
    mw_tile_issue_keep_frame(&t->issue, nullptr);
    bool superseded = false;
    if (!presented) {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        // The slot may have been given to another frame while the present ran; an equal ticket
        // proves it still holds the one taken.
        const bool still =
            t->slot >= 0 && t->slot < MW_TILE_SLOTS && p->slots[t->slot].ready_ticket == t->ticket;
        if (still) {
            // Not shown (no drawable, no command buffer): shown at the next refresh unless a
            // newer frame was shown meanwhile, so a still picture is never left off the glass.
            if (t->record.valid && !p->slots[t->slot].pending.valid)
                p->slots[t->slot].pending = t->record;
            // Steps back only if no other frame was shown since. After taking 8 over 6, a failure
            // restores 6 and 8 is a candidate again; if 9 has been shown meanwhile, 9 stays and 8
            // is not offered.
            if (p->snapshots.last_shown_ticket == t->ticket) {
                p->snapshots.last_shown_ticket = t->previous_ticket;
                p->snapshots.last_shown_sequence = t->previous_sequence;
            }
        } else if (t->record.valid) {
            // The frame has left its slot and cannot be put back, so its record is settled here;
            // the flag carries the count past the end of pending_lock.
            mw_tile_settle_present(p, &t->record, p->snapshots.last_shown_sequence);
            superseded = true;
        }
    } else {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        p->threads.counters.queue_presents++;
    }
    if (superseded) {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        mw_present_stats_add_superseded(&p->stats.present_stats);
        p->stats.superseded++;
    }
}
