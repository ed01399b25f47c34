/*
 * Keeps the books on frames that presents are using. In the pool kinds a present takes a claim,
 * confirms or cancels it, and releases it when the GPU is done; the frame store's own claim is
 * carried along with it. Outside them the claim number orders presents, and the highest finished
 * number shows how far they got. Claims, slots and the queued handoff are guarded by pending_lock,
 * the watched claim by stats_lock. A release after failed GPU work also drops the pool's ready
 * frames and the queued present.
 */
#include "receiver/present/frame_claims.h"

#include "platform/clock/clock.h"
#include "receiver/present/trace_csv.h"

#include <cmath>

namespace {

mw_frame_store *store_of(mw_tile_presenter *p) {
    return &p->intake->pool.store;
}

// The highest ready ticket any slot was given: what snapshot_event must reach so that nothing
// waits for a frame that will never be written.
uint64_t highest_ready(const mw_tile_presenter *p) {
    uint64_t h = p->intake ? p->intake->pool.latest_ticket : 0;
    for (const auto &s : p->slots)
        if (s.ready_ticket > h) h = s.ready_ticket;
    return h;
}

} // namespace

uint64_t mw_tile_claim_frame_view(mw_tile_presenter *p, int32_t slot) {
    if (!p) return 0;
    const uint64_t n = p->claim_counter.fetch_add(1) + 1;
    const bool valid_slot = slot >= 0 && slot < MW_TILE_SLOTS;
    if (!p->fs_pool) {
        if (valid_slot) {
            p->slots[slot].last_claim = n;
            // Marks the slot's snapshot as being read until mw_tile_raise_finished_claim erases
            // the entry.
            p->snapshots.reading[n] = slot;
        }
        return n;
    }
    if (!valid_slot) return 0;
    mw_tile_slot_data &s = p->slots[slot];
    const bool bounded = p->intake->pool.pool_bounded;
    mw_fs_view view = s.view;
    int32_t kind = s.kind;
    if (bounded) {
        // A bounded pool takes no store claim: store_claim stays 0, which confirm, cancel and
        // release read as nothing to hand back to the store.
        view = mw_fs_view{0, 0, 0, slot};
        kind = p->fs_pool_motion ? s.kind : 2;
    } else if (view.slot < 0) {
        return 0;
    }
    if (kind == 3 || p->quiescing) return 0;
    uint64_t store_claim = 0;
    if (!bounded) {
        store_claim = mw_frame_store_claim(store_of(p), &view);
        if (!store_claim) return 0;
    }
    mw_tile_claim c;
    c.slot = slot;
    c.store_claim = store_claim;
    c.ready = s.ready_ticket;
    c.kind = kind;
    c.colour = s.colour;
    c.output_epoch = s.output_epoch;
    p->claims[n] = c;
    s.last_claim = n;
    return n;
}

bool mw_tile_claim_confirm(mw_tile_presenter *p, uint64_t claim) {
    if (!p) return false;
    if (!p->fs_pool) return true;
    std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
    auto it = p->claims.find(claim);
    // A claim commits once, so a second confirm is refused and one claim cannot carry two
    // presents.
    if (it == p->claims.end() || it->second.committed) return false;
    // When the store refuses, the claim stays uncommitted and can still be cancelled.
    if (it->second.store_claim &&
        !mw_frame_store_claim_submit(store_of(p), it->second.store_claim,
                                     p->sw.two_queues ? 1 : 0))
        return false;
    it->second.committed = true;
    return true;
}

int mw_tile_claim_cancel(mw_tile_presenter *p, uint64_t claim) {
    if (!p || !p->fs_pool) return 0;
    std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
    auto it = p->claims.find(claim);
    if (it == p->claims.end() || it->second.committed) return 0;
    if (it->second.store_claim) mw_frame_store_claim_cancel(store_of(p), it->second.store_claim);
    p->claims.erase(it);
    return 1;
}

bool mw_tile_claim_release(mw_tile_presenter *p, uint64_t claim, bool ok) {
    if (!p || !p->fs_pool) return false;
    bool reset = false;
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        auto it = p->claims.find(claim);
        if (it == p->claims.end()) return false;
        if (it->second.store_claim)
            mw_frame_store_claim_done(store_of(p), it->second.store_claim, ok ? 1 : 0);
        p->claims.erase(it);
        reset = !ok;
    }
    // Done after the lock is dropped, because mw_tile_release_pool_holds takes the same
    // non-recursive lock.
    if (reset) {
        mw_tile_release_pool_holds(p);
        // With the slots' ready tickets just cleared, it is the pool's latest ticket that normally
        // sets the value to reach.
        if (p->intake->pool.pool_bounded) mw_tile_raise_tiles_ready(p);
    }
    return true;
}

void mw_tile_raise_tiles_ready(mw_tile_presenter *p) {
    if (!p || !p->snapshot_event) return;
    uint64_t h;
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        h = highest_ready(p);
    }
    if (mw_gpu_event_value(p->snapshot_event) < h) mw_gpu_event_signal(p->snapshot_event, h);
}

void mw_tile_raise_finished_claim(mw_tile_presenter *p, uint64_t claim) {
    if (!p) return;
    uint64_t old = p->highest_finished_claim.load();
    // A failed exchange reloads old, so the loop ends once this or another thread has reached
    // claim: with 7 stored, claim 5 changes nothing.
    while (old < claim && !p->highest_finished_claim.compare_exchange_weak(old, claim)) {
    }
    // Its present no longer reads the snapshot it claimed.
    if (!p->intake) return;
    std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
    p->snapshots.reading.erase(claim);
}

void mw_tile_watch_claim(mw_tile_presenter *p) {
    if (!p) return;
    const uint64_t newest = p->claim_counter.load();
    if (!newest) return;
    const double now = mw_tile_now(p);
    std::lock_guard<std::mutex> lock(p->stats_lock);
    if (p->watch_claim) return;
    p->watch_claim = newest;
    p->watch_mark = now;
}

void mw_tile_serve_watched_claim(mw_tile_presenter *p, uint64_t claim) {
    if (!p || !claim) return;
    const double now = mw_tile_now(p);
    std::lock_guard<std::mutex> lock(p->stats_lock);
    // Finishing claim 11 does not end a watch on 12; 12 or a later one does. The wait is kept in
    // microseconds, so 4.2 ms adds 4200.
    if (!p->watch_claim || claim < p->watch_claim) return;
    p->stats.watched_claim.add(int64_t(std::llround((now - p->watch_mark) * 1e6)));
    p->watch_claim = 0;
}

void mw_tile_claim_done(mw_tile_presenter *p, uint64_t claim) {
    // Release is false when there is no pool or the claim is unknown; then the finished number
    // moves instead.
    if (!mw_tile_claim_release(p, claim, true)) mw_tile_raise_finished_claim(p, claim);
}

void mw_tile_release_pool_holds(mw_tile_presenter *p) {
    if (!p) return;
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        for (auto &s : p->slots) {
            s.ready_ticket = 0;
            s.frame_complete = 0;
        }
        p->latest_slot = -1;
        p->held_ticket = 0;
    }
    if (p->fs_pool_motion) p->intake->pool.holds_dropped.store(1);
    // A drawable already drawn from the pool as it was must not reach the glass either.
    mw_tile_forget_queued(p);
}

void mw_tile_forget_queued(mw_tile_presenter *p) {
    mw_drawable *drop = nullptr;
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        mw_tile_handoff &h = p->threads.handoff;
        drop = h.drawable;
        if (h.pending.valid) mw_tile_settle_present(p, &h.pending, 0);
        // The generation outlives the reset and goes up by one, so a handoff made before it can be
        // told from a later one.
        const uint64_t generation = h.generation + 1;
        h = mw_tile_handoff{};
        h.generation = generation;
    }
    // The handoff no longer points at the drawable, so its reference is given up here, outside the
    // lock.
    if (drop) mw_drawable_release(drop);
}

void mw_tile_settle_present(mw_tile_presenter *p, mw_tile_pending_present *r, uint32_t replacing) {
    if (!p || !r || !r->valid) return;
    // The record is copied and cleared, so settling it again does nothing.
    const mw_tile_pending_present was = *r;
    *r = mw_tile_pending_present{};
    // One word holds two counts: settled presents in the low 32 bits and those with a gap in the
    // high 32.
    p->settled.fetch_add(1 + (was.gap ? uint64_t(1) << 32 : 0));
    if (mw_trace_writing())
        mw_trace_line("U,%u,%.2f,%u\n", was.sequence, was.arrival > 0 ? mw_tile_wall_ms(p, was.arrival) : 0,
                      replacing);
}

void mw_tile_keep_pending(mw_tile_presenter *p, uint64_t ticket, mw_tile_pending_present record) {
    if (!p || !record.valid) return;
    std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
    if (ticket) {
        for (auto &s : p->slots)
            if (s.ready_ticket == ticket) {
                s.pending = record;
                return;
            }
        // No slot holds this ticket, so the record has nowhere to wait and is settled at once.
        mw_tile_settle_present(p, &record, p->newest_pending_sequence);
        return;
    }
    // Without a slot only the newest record is kept; an older one counts as replaced by it.
    if (record.sequence == p->newest_pending_sequence)
        p->single_pending = record;
    else
        mw_tile_settle_present(p, &record, p->newest_pending_sequence);
}
