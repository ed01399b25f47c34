/*
 * Picks a ready frame, copies it into a drawable and leaves that drawable in the hand-off slot for
 * the pacer to find. The work has three stretches: under pending_lock a frame is chosen, claimed
 * and stripped of its pending record; without that lock a drawable is obtained and the copy
 * encoded; under the lock again the result goes into the slot. The slot's generation ties these
 * together with the completion handler, so that a call overtaken by a newer one changes nothing in
 * the slot. The sticky schedule delay is computed here too, from samples guarded by stats_lock.
 */
#include "receiver/present/present_queued.h"

#include "receiver/present/frame_claims.h"
#include "receiver/present/present_issue.h"
#include "receiver/present/tile_present.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

constexpr double kLeaveAlone = 0.0035; // s: the pacer is about to present the queued drawable

// The claim is given back whatever became of the slot. The slot itself is marked only while its
// generation is the one this copy was made for, since a newer frame may be on its way into the
// same drawable by now. A failed copy leaves ready false.
void on_queued_completed(mw_tile_presenter *p, uint64_t claim, uint64_t generation,
                         mw_gpu_command_buffer *cb) {
    const bool ok = mw_gpu_command_buffer_status(cb) != MW_GPU_STATUS_ERROR;
    if (claim && !mw_tile_claim_release(p, claim, ok)) mw_tile_raise_finished_claim(p, claim);
    std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
    mw_tile_handoff &h = p->threads.handoff;
    if (h.generation == generation && h.drawable) {
        h.ready = ok;
        h.ready_time = mw_tile_now(p);
    }
}

// What the chosen frame brings with it.
struct Chosen {
    int32_t slot = -1; // -1: the one picture without slots
    uint64_t ticket = 0;
    uint32_t sequence = 0;
    uint64_t capture_ms = 0, capture_ns = 0;
    int64_t reference_ms = 0;
    double capture_media = 0;
};

} // namespace

// Compares instead of subtracting, because a difference of a few microseconds cast to int would
// become 0 and spoil the sort.
int mw_compare_doubles(const void *a, const void *b) {
    const double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// The delay rises at once and falls slowly. From 20 ms, a candidate of 20.3 ms changes nothing, 21
// ms is taken whole, and 15 ms lowers it by 0.05 ms to 19.95 ms. A drop of more than 50 ms is
// taken whole, as is the first candidate after a reset to 0.
double mw_schedule_delay_step(double *samples, uint32_t count, double percentile, double margin,
                              double *delay) {
    if (!samples || !delay || count < 16) return std::numeric_limits<double>::quiet_NaN();
    count = std::min<uint32_t>(count, 128);
    std::qsort(samples, count, sizeof(double), mw_compare_doubles);
    const double pct = std::clamp(percentile, 0.0, 100.0);
    // The index is cut down, not rounded: with 100 samples at the 95th percentile, 99 * 95 / 100 =
    // 94.05 gives samples[94].
    const double candidate = samples[size_t(double(count - 1) * pct / 100)] + margin;
    double &d = *delay;
    if (d == 0 || candidate > d + 0.0005 || candidate < d - 0.050)
        d = candidate;
    else if (candidate < d)
        d -= std::min(d - candidate, 0.00005);
    return d;
}

void mw_tile_schedule_samples(mw_tile_presenter *p, mw_schedule_samples *out) {
    std::lock_guard<std::mutex> lock(p->stats_lock);
    out->count = std::min<uint32_t>(p->stats.ctr_count, 128);
    std::copy(p->stats.capture_to_ready, p->stats.capture_to_ready + out->count, out->values);
    out->percentile = p->sw.schedule_pct;
    out->margin = p->schedule_margin;
}

// stats_lock, pending_lock and stats_lock again are taken one after the other, never nested. With
// too few samples it returns before the last delay and the status value are touched, so both keep
// what they had.
double mw_tile_schedule_delay(mw_tile_presenter *p) {
    mw_schedule_samples s;
    mw_tile_schedule_samples(p, &s);
    double d;
    {
        // D is cleared by mode changes under pending_lock.
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        d = mw_schedule_delay_step(s.values, s.count, s.percentile, s.margin,
                                   &p->modes.schedule_delay);
        if (std::isnan(d)) return d;
        p->last_schedule_delay = d;
    }
    std::lock_guard<std::mutex> lock(p->stats_lock);
    p->threads.delay_ms = d * 1000;
    return d;
}

void mw_tile_drop_queued(mw_tile_presenter *p) {
    mw_tile_forget_queued(p);
}

void mw_tile_queue_block(mw_tile_presenter *p) {
    if (p && !p->closed.load()) mw_tile_queue_for_pacer(p);
}

void mw_tile_queue_for_pacer(mw_tile_presenter *p) {
    if (!p || p->closed.load()) return;
    const int kind = p->pace_kind.load();
    if ((kind != 1 && kind != 2) || !p->showing.load()) return;
    const double now = mw_tile_now(p);
    // Zero or less stands for no known wake; the due tests and the leave-alone test below are then
    // skipped.
    const double target = p->threads.pacer_next_wake.load(std::memory_order_acquire);
    double b = 0;
    if (kind == 2) {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        const uint32_t n = std::min<uint32_t>(p->stats.ctr_count, 128);
        double least = 0;
        for (uint32_t i = 0; i < n; ++i)
            least = i == 0 ? p->stats.capture_to_ready[i]
                           : std::min(least, p->stats.capture_to_ready[i]);
        // A frame counts as due at its capture time plus b. With a least latency of 8 ms and a
        // slack of 4 ms, b is 12 ms: a frame captured at 1.000 s is passed over for a wake at
        // 1.010 s and taken for one at 1.016 s. Without samples b is the slack alone.
        b = least + p->sw.smooth_slack;
    }
    mw_gpu_texture *picture = mw_tile_intake_picture(p->intake);

    Chosen c;
    mw_drawable *reuse = nullptr;
    double wait_ms = 0;
    uint64_t claim = 0, generation = 0;
    mw_tile_pending_present record{};
    uint32_t width, height;
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        if (p->quiescing) return;
        mw_tile_threads &t = p->threads;
        mw_tile_handoff &h = t.handoff;
        uint64_t best = 0;
        for (int32_t i = 0; i < MW_TILE_SLOTS; ++i) {
            const mw_tile_slot_data &s = p->slots[i];
            if (!s.ready_ticket || !s.frame_complete || s.ready_ticket <= t.last_pacer_ticket)
                continue;
            if (kind == 2 && target > 0 && s.capture_media > 0 && s.capture_media + b > target)
                continue;
            if (s.ready_ticket > best) {
                best = s.ready_ticket;
                c.slot = i;
            }
        }
        if (c.slot >= 0) {
            const mw_tile_slot_data &s = p->slots[c.slot];
            c.ticket = s.ready_ticket;
            c.sequence = s.sequence;
            c.capture_ms = s.capture_ms;
            c.capture_ns = s.capture_ns;
            c.reference_ms = s.reference_ms;
            c.capture_media = s.capture_media;
            if (c.ticket == h.ticket && h.drawable) return;
        } else {
            // Without slots the one picture stands for the newest frame: the planned one.
            if (!p->planned.planned || !picture) return;
            if (kind == 2 && target > 0 && p->planned.capture_media > 0 &&
                p->planned.capture_media + b > target)
                return;
            c.sequence = p->planned.sequence;
            c.capture_ms = p->planned.capture_ms;
            c.capture_ns = p->planned.capture_ns;
            c.reference_ms = p->planned.reference_ms;
            c.capture_media = p->planned.capture_media;
        }
        // Taking the drawable back clears ready, and the new copy might not finish before the
        // wake. A wake 2 ms ahead, or one already past, therefore leaves a finished drawable where
        // it is.
        if (h.drawable && h.ready && target > 0 && target - now < kLeaveAlone) return;
        if (c.slot >= 0) {
            claim = mw_tile_claim_frame_view(p, c.slot);
            if (p->fs_pool && !claim) return;
        }
        // The frame in the slot is displaced by the newer one, so its record is settled here. Its
        // drawable wait is carried over, as the reused drawable is not waited for again.
        if (h.drawable) {
            wait_ms = h.drawable_wait_ms;
            if (h.pending.valid) mw_tile_settle_present(p, &h.pending, c.sequence);
        }
        if (c.slot >= 0) {
            for (mw_tile_slot_data &s : p->slots)
                if (s.ready_ticket && s.ready_ticket < c.ticket && s.pending.valid)
                    mw_tile_settle_present(p, &s.pending, c.sequence);
            record = p->slots[c.slot].pending;
            // From here this call owns the record. Each path below must store it in the hand-off
            // slot, give it back through keep, or settle it, or the frame is never accounted for.
            p->slots[c.slot].pending.valid = 0;
        } else {
            record = p->single_pending;
            p->single_pending.valid = 0;
            p->planned.planned = 0;
        }
        reuse = h.drawable;
        h.drawable = nullptr;
        h.ready = false;
        // Makes the completion handler of the earlier copy, and another call still between its two
        // locked stretches, see a foreign generation.
        h.generation++;
        generation = h.generation;
        width = p->intake->frame_width;
        height = p->intake->frame_height;
    }

    mw_drawable *drawable = reuse;
    if (reuse) {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        p->threads.counters.drawn_again++;
    } else {
        const double before = mw_tile_now(p);
        drawable = mw_display_next_drawable(p->layer);
        wait_ms = (mw_tile_now(p) - before) * 1000;
    }
    // The way back for every exit before the copy is encoded: the claim is cancelled, or marked
    // done when it can no longer be cancelled, and the record is returned. The drawable is not
    // covered and is released by the caller.
    auto keep = [&] {
        if (claim && !mw_tile_claim_cancel(p, claim)) mw_tile_claim_done(p, claim);
        mw_tile_keep_pending(p, c.ticket, record);
    };
    if (!drawable) {
        keep();
        return;
    }
    mw_gpu_texture *frame = picture;
    // A snapshot texture is valid only under pending_lock (a new geometry retires it): the
    // reference keeps it until the copy into the drawable is encoded.
    std::shared_ptr<mw_gpu_texture> snapshot_ref;
    mw_output_colour_ref colour; // a raw-only frame's snapshot is shown with its colour
    if (p->fs_pool && c.slot >= 0 && c.slot < int32_t(MW_POOL_PLANES)) {
        frame = p->intake->pool.planes[c.slot];
    } else if (c.slot >= 0 && mw_tile_snapshots_on(p)) {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        if (mw_gpu_texture *snapshot = mw_tile_snapshot_texture(p, c.slot)) {
            snapshot_ref = mw_tile_frame_ref(snapshot);
            frame = snapshot;
            colour = mw_tile_snapshot_colour(p, c.slot);
        }
    }
    if (p->fs_pool) {
        // Held from the claim check until after the commit, so each exit in between has to unlock
        // it.
        p->intake->pool.pool_lock.lock();
        if (!mw_tile_claim_confirm(p, claim)) {
            // The slot was written again while the drawable was awaited: the frame is not
            // shown here, but its record stays to be shown or settled by a later present.
            p->intake->pool.pool_lock.unlock();
            mw_drawable_release(drawable);
            keep();
            return;
        }
    }
    mw_gpu_queue *queue = mw_tile_present_queue_for(p, c.ticket);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
    if (!cb) {
        if (p->fs_pool) p->intake->pool.pool_lock.unlock();
        mw_drawable_release(drawable);
        keep();
        return;
    }
    // The copy may run on another queue than p->queue, and separate queues have no order between
    // them. The wait holds the copy back until the event reaches this frame's ticket.
    if (p->sw.two_queues && c.ticket && p->snapshot_event && queue != p->queue)
        mw_gpu_encode_wait_event(cb, p->snapshot_event, c.ticket);
    GPUTraceRecord *stage = mw_tile_stage_present_begin(p, c.sequence);
    if (stage) {
        stage->readyTicket = c.ticket;
        stage->readTicket = claim;
    }
    mw_tile_output_into(p, cb, frame, drawable, width, height, 0, colour.get());
    mw_tile_stage_present_attach(p, stage, cb);
    if (claim && !p->fs_pool && p->sw.two_queues && p->present_event)
        mw_gpu_encode_signal_event(cb, p->present_event, claim);
    mw_gpu_add_completed_handler(cb, [p, claim, generation](mw_gpu_command_buffer *done) {
        on_queued_completed(p, claim, generation, done);
    });
    mw_drawable *stale = nullptr;
    {
        // The slot is filled before the commit. Committed first, a quick copy could complete while
        // the slot was still empty, and its handler would find no drawable to mark ready.
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        mw_tile_handoff &h = p->threads.handoff;
        if (h.generation == generation) {
            h.drawable = drawable;
            h.ready = false;
            h.sequence = c.sequence;
            h.ticket = c.ticket;
            h.claim = claim;
            h.capture_ms = c.capture_ms;
            h.capture_ns = c.capture_ns;
            h.reference_ms = c.reference_ms;
            h.capture_media = c.capture_media;
            h.drawable_wait_ms = wait_ms;
            h.pending = record;
        } else {
            stale = drawable; // a newer queueing won the slot
            if (record.valid) mw_tile_settle_present(p, &record, p->newest_pending_sequence);
        }
    }
    mw_gpu_commit(cb);
    mw_gpu_command_buffer_release(cb);
    if (p->fs_pool) p->intake->pool.pool_lock.unlock();
    if (stale) mw_drawable_release(stale);
}
