/*
 * Carries a frame from its claim or texture to a committed present. It settles the texture, times
 * and queue, takes a drawable filled ahead or asks the layer for one, then encodes, registers
 * handlers and commits. In pool kinds the pool lock is held from the second claim check through
 * the commit. Early exits still cancel, release or signal a live claim, so that nothing keeps
 * waiting on it. The two handlers share one capture object, which is why its fields are filled
 * around the encoding and before the commit.
 */
#include "receiver/present/present_issue.h"

#include "platform/dispatch/dispatch.h"
#include "receiver/present/first_present.h"
#include "receiver/present/frame_claims.h"
#include "receiver/present/issue_timing.h"
#include "receiver/present/present_handlers.h"
#include "receiver/present/present_times.h"
#include "receiver/present/snapshot_slots.h"
#include "receiver/present/tile_cursor.h"
#include "receiver/present/trace_csv.h"

#include <algorithm>
#include <cmath>

namespace {

// The refresh grid the issue steps from: the parked grid when the park has a phase.
double grid_time(mw_tile_presenter *p, double now, double period) {
    const double base = p->last_vblank.load();
    // A park that has had no update yet has no grid of its own, so the last vblank serves until
    // then.
    if (mw_flip_park_on(&p->park) && p->park.last_update.load() > 0)
        return mw_parked_flip_time(&p->park, base, now, period);
    return base;
}

// The refresh the trace expects this present to land on, when there is no target.
double predicted_refresh(mw_tile_presenter *p, double now, double present_at, double period) {
    const double g = grid_time(p, now, period);
    // Zero means no prediction. The negated tests also turn away NaN, which would pass a plain "<=
    // 0" check.
    if (!(period > 0) || !(g > 0)) return 0;
    double gpu;
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        // Until an average has been measured, 2 ms stands in for the GPU time.
        gpu = p->stats.gpu_average > 0 ? p->stats.gpu_average : 0.002;
    }
    const double from = present_at > 0 ? present_at : now + gpu + 0.0009;
    // Rounds up to the first grid refresh at or after `from`. With g = 100.000, a period of
    // 0.0167, now = 100.010 and a GPU time of 0.002, from is 100.0129; that is 0.77 periods after
    // g, so the result is 100.0167.
    return g + std::ceil((from - g) / period) * period;
}

// A command buffer that releases what waits on a claim which will never be presented.
void signal_claim(mw_tile_presenter *p, mw_gpu_queue *queue, uint64_t claim) {
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
    // Without a buffer there is no GPU work to carry the signal, so the event is signalled and the
    // claim finished directly from here.
    if (!cb) {
        if (p->sw.two_queues && p->present_event) mw_gpu_event_signal(p->present_event, claim);
        mw_tile_claim_done(p, claim);
        return;
    }
    if (p->sw.two_queues && p->present_event)
        mw_gpu_encode_signal_event(cb, p->present_event, claim);
    // The claim counts as done only when the GPU has finished the buffer, after the event signal
    // encoded above.
    mw_gpu_add_completed_handler(cb, [p, claim](mw_gpu_command_buffer *) {
        mw_tile_claim_done(p, claim);
    });
    mw_gpu_commit(cb);
    mw_gpu_command_buffer_release(cb);
}

} // namespace

std::shared_ptr<mw_gpu_texture> mw_tile_frame_ref(mw_gpu_texture *texture) {
    if (!texture) return {};
    // The retain comes first because the deleter gives back one reference, which must belong to
    // this pointer and not to the caller.
    mw_gpu_texture_retain(texture);
    return std::shared_ptr<mw_gpu_texture>(texture, mw_gpu_texture_release);
}

void mw_tile_issue_keep_frame(mw_tile_issue *issue, mw_gpu_texture *texture) {
    if (!issue) return;
    issue->frame = texture;
    // Assigning the new reference lets go of the one kept for an earlier frame; a null texture
    // clears both fields.
    issue->frame_ref = mw_tile_frame_ref(texture);
}

int mw_tile_output_into(mw_tile_presenter *p, mw_gpu_command_buffer *cb, mw_gpu_texture *frame,
                        mw_drawable *drawable, uint32_t width, uint32_t height, uint64_t identity,
                        const OutputColour *colour) {
    mw_gpu_texture *target = drawable ? mw_drawable_texture(drawable) : nullptr;
    if (!p->output || !cb || !frame || !target) return -1;
    // The drawable has the layer's size; the frame may be smaller while the layer catches up.
    const uint32_t w = std::min(width, mw_gpu_texture_width(target));
    const uint32_t h = std::min(height, mw_gpu_texture_height(target));
    // The switch reload changes the switches on the main thread under ahead_lock.
    mw_output_switches sw;
    {
        // The switches are copied out, so the encoding below works on one consistent set without
        // holding the lock.
        std::lock_guard<std::mutex> lock(p->ahead_lock);
        sw = p->output_switches;
    }
    const mw_output_result r = mw_tile_encode_output(p->output.get(), sw, cb, frame, target,
                                                     drawable, w, h, identity, colour);
    return r.route == MW_OUTPUT_ROUTE_NONE ? -1 : 0;
}

mw_gpu_queue *mw_tile_present_queue_for(const mw_tile_presenter *p, uint64_t ready_ticket) {
    if (!p) return nullptr;
    // A presenter without a present queue uses the tiles queue even for a frame that has a ticket.
    return ready_ticket && p->present_queue ? p->present_queue : p->queue;
}

bool mw_tile_present_issue(mw_tile_presenter *p, const mw_tile_issue *in) {
    if (!p || !in || !p->layer) return false;
    const double start = mw_tile_now(p);
    // Each return below records an outcome under this note: 3 for a claim that is missing or no
    // longer confirmed, 2 for no drawable, 5 for no command buffer, and 1 or 4 at the commit.
    const mw_tile_attempt_note note = mw_tile_attempt_begin(p, in, start);
    mw_gpu_texture *frame = in->frame;
    uint32_t width = in->width, height = in->height;
    uint64_t ready = in->ready_ticket;
    mw_output_colour_ref colour = in->colour;
    // Pool kinds: a claim names a plane and its colour; without one (the compatibility
    // writer) the frame texture is shown as in the other kinds.
    const bool pooled = p->fs_pool && in->claim;
    if (pooled) {
        // What the claim says is copied out under the lock. The lock is then let go, so the claim
        // has to be confirmed again before the plane is read.
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        auto it = p->claims.find(in->claim);
        if (it == p->claims.end()) {
            mw_tile_record_attempt(p, note, in, 3);
            return false;
        }
        const int32_t slot = it->second.slot;
        // A slot outside the plane array gives a null frame rather than an out-of-range read; the
        // format below then falls back to BGRA8.
        frame = slot >= 0 && slot < int32_t(MW_POOL_PLANES) ? p->intake->pool.planes[slot] : nullptr;
        width = p->intake->pool.width;
        height = p->intake->pool.height;
        ready = it->second.ready;
        colour = it->second.colour;
    }
    const double period = p->refresh_period.load();
    const mw_issue_times times =
        mw_present_issue_times(start, in->a, in->b, in->c, grid_time(p, start, period), period);
    double present_at = times.present_at;
    const double target = times.target;
    // The prediction is used only without a target, and it goes into the capture, not into the
    // present time.
    const double expected =
        target > 0 ? target : predicted_refresh(p, start, present_at, period);
    mw_gpu_queue *queue = mw_tile_present_queue_for(p, ready);

    // Copy-ahead: the drawable the last present filled ahead of time, when it fits this frame.
    const mw_gpu_format frame_format = frame ? mw_gpu_texture_format(frame) : MW_GPU_BGRA8_UNORM;
    const bool ahead_eligible = mw_tile_ahead_eligible(p, in, colour != nullptr, present_at);
    const mw_tile_ahead_taken ahead =
        mw_tile_ahead_take(p, ahead_eligible, width, height, frame_format, ready);
    mw_drawable *drawable = ahead.drawable;
    double wait = 0;
    // Only this path can block on the layer. A drawable filled ahead leaves wait at 0 and adds no
    // sample to the wait statistics.
    if (!drawable) {
        const double before = mw_tile_now(p);
        drawable = in->holding ? mw_display_next_drawable_holding(p->layer)
                               : mw_display_next_drawable(p->layer);
        wait = mw_tile_now(p) - before;
        std::lock_guard<std::mutex> lock(p->stats_lock);
        // Seconds become whole microseconds: a wait of 0.0042 s is added as 4200.
        p->stats.drawable_wait.add(int64_t(std::llround(wait * 1e6)));
        if (!drawable) p->stats.no_drawable++;
    }
    if (!drawable) {
        mw_tile_record_attempt(p, note, in, 2);
        const int cancelled = mw_tile_claim_cancel(p, in->claim);
        // A claim that could not be cancelled is signalled through the queue instead, so that its
        // waiters go on although no present follows.
        if (in->claim && !cancelled) signal_claim(p, queue, in->claim);
        return false;
    }
    // This may sleep, so it runs before the pool lock is taken and does not keep others out of the
    // pool meanwhile.
    const double slept = mw_tile_no_straddle_hold(p, start, present_at, target, in->holding);
    if (p->fs_pool) p->intake->pool.pool_lock.lock();
    // The lock is conditional and therefore released by hand: every return from here on has to
    // call this first.
    auto unlock_pool = [p] {
        if (p->fs_pool) p->intake->pool.pool_lock.unlock();
    };
    // The claim may have gone stale during the drawable wait or the sleep, so it is checked again
    // now that the pool lock is held.
    if (pooled && !mw_tile_claim_confirm(p, in->claim)) {
        unlock_pool();
        mw_tile_claim_cancel(p, in->claim);
        mw_drawable_release(drawable);
        mw_tile_record_attempt(p, note, in, 3);
        return false;
    }
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
    if (!cb) {
        if (in->claim) {
            // Nothing may stay waiting on this claim: signal it from here.
            if (!mw_tile_claim_release(p, in->claim, false)) {
                if (p->sw.two_queues && p->present_event)
                    mw_gpu_event_signal(p->present_event, in->claim);
                mw_tile_raise_finished_claim(p, in->claim);
            }
        }
        unlock_pool();
        mw_drawable_release(drawable);
        mw_tile_record_attempt(p, note, in, 5);
        return false;
    }
    // Needed only across queues: on the tiles queue the snapshot's writes were committed earlier
    // and are already ordered before this read.
    if (p->sw.two_queues && ready && p->snapshot_event && queue != p->queue)
        mw_gpu_encode_wait_event(cb, p->snapshot_event, ready);
    // The ahead drawable is written by the ahead copy, which signals its claim when done.
    if (ahead.drawable && ahead.claim && p->present_event)
        mw_gpu_encode_wait_event(cb, p->present_event, ahead.claim);
    GPUTraceRecord *stage = mw_tile_stage_present_begin(p, in->sequence);
    if (stage) {
        stage->readyTicket = ready;
        stage->readTicket = in->claim;
    }
    // The ready ticket names the frame in the dirty-band history (snapshot writes commit the
    // bands under it), so a drawable that holds an older frame takes only what changed.
    const uint64_t identity = ready;
    int drawn = 0;
    // The ahead drawable already holds an earlier copy and has its own encoder; drawn then stays
    // 0, so the message below concerns the full output pass only.
    if (ahead.drawable)
        mw_tile_ahead_encode(p, cb, frame, ahead, width, height, identity);
    else
        drawn = mw_tile_output_into(p, cb, frame, drawable, width, height, identity, colour.get());
    mw_tile_stage_present_attach(p, stage, cb);
    if (drawn != 0) {
        static std::atomic<bool> logged{false};
        // The exchange lets one caller through, so the message appears once per process even with
        // several present threads. The present itself carries on.
        if (!logged.exchange(true))
            std::fprintf(p->log, "[tile] output pass cannot draw this frame into the drawable\n");
    }
    // Armed, the frame is copied into the next drawable after this commit, and that copy
    // releases the claim (the snapshot stays read until then).
    uint64_t ahead_value = 0;
    // The eligibility test comes first, so nothing is armed for a frame that does not qualify, and
    // ahead_value then stays 0.
    const bool armed =
        ahead_eligible &&
        mw_tile_ahead_arm(p, cb, mw_gpu_texture_format(mw_drawable_texture(drawable)),
                          frame_format, ready, &ahead_value);
    // Without an ahead copy this buffer is the last reader of the snapshot, so it signals the
    // claim itself. When armed, signalling here would free the snapshot before the copy has read
    // it.
    if (!armed && in->claim && p->sw.two_queues && !p->fs_pool && p->present_event)
        mw_gpu_encode_signal_event(cb, p->present_event, in->claim);
    if (armed) {
        // A failed buffer skips its signal: the ahead copy must not wait for it in vain.
        mw_gpu_add_completed_handler(cb, [p, ahead_value](mw_gpu_command_buffer *done) {
            if (mw_gpu_command_buffer_status(done) == MW_GPU_STATUS_ERROR)
                mw_gpu_event_signal(p->ahead_event, ahead_value);
        });
    }
    if (p->fs_pool && p->pool_group) mw_group_enter(p->pool_group);

    // Both handlers hold a reference, so the capture lives until the later of them is gone, in
    // whichever order they run.
    auto c = std::make_shared<mw_tile_present_capture>();
    c->presenter = p;
    c->generation = mw_tile_in_flight_raise(p);
    c->issue_start = start;
    c->a = present_at;
    c->target = target;
    c->target_b = in->b;
    c->expected_refresh = expected;
    c->drawable_wait_ms = wait * 1000;
    c->capture_ms = in->capture_ms;
    c->capture_ns = in->capture_ns;
    c->reference_ms = in->reference_ms;
    c->sequence = in->sequence;
    // An armed present gives its handlers no claim, because the ahead copy at the end receives it;
    // otherwise the claim would be finished twice.
    c->claim = armed ? 0 : in->claim;
    c->gpu_gate = p->gpu_gate;
    c->planned = in->planned;
    c->keep_warm = in->keep_warm;
    c->slept = slept;
    c->cursor_generation = mw_tile_cursor_generation(p);
    c->timing_slot = mw_tile_record_issue_attempt(p, note, in, slept, &c->attempt);
    // Both handlers are registered before the commit, so that even a very quick completion finds
    // them in place.
    mw_gpu_add_completed_handler(cb, [c](mw_gpu_command_buffer *done) {
        mw_tile_on_present_completed(c, done);
    });
    mw_drawable_add_presented_handler(drawable, [c](mw_drawable *d, double t) {
        mw_tile_on_drawable_presented(c, d, t);
    });
    p->last_issue.store(start);

    // Planned again from the current time, since the drawable wait, the hold and the encoding may
    // have used up the time that was left at start.
    const mw_issue_times planned = mw_present_planned(mw_tile_now(p), target, present_at, period);
    if (planned.target > 0) present_at = planned.present_at;
    c->planned_time.store(planned.target);
    const bool allowed = mw_present_audit_first_present(
        drawable, in->keep_warm ? "issue (keep-warm)" : "issue", p->log);
    if (allowed && present_at > start)
        present_at = mw_tile_held_at_place(p, present_at, mw_tile_now(p));
    int32_t how = 0;
    // When the audit refuses, the buffer is still committed without a present, so its signals and
    // completion handler still run; how stays 0 and the result is recorded as 4.
    if (allowed) {
        // 2 is a timed present and 1 an immediate one. A present_at that is not later than start,
        // such as 0, means at once.
        how = present_at > start ? 2 : 1;
        if (present_at > start) {
            c->present_at_given.store(present_at);
            mw_command_buffer_present_at(cb, drawable, present_at);
        } else {
            mw_command_buffer_present(cb, drawable);
        }
    }
    const double committed = mw_tile_now(p);
    // Stored before the commit because the completed handler can run on another thread as soon as
    // the buffer is committed.
    c->commit_time.store(committed);
    mw_gpu_commit(cb);
    mw_tile_record_issue_commit(p, c->timing_slot, c->attempt, note, how, allowed ? 1 : 4,
                                planned.target, how == 2 ? present_at : 0, committed);
    mw_gpu_command_buffer_release(cb);
    mw_drawable_release(drawable);
    unlock_pool();
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        // Keep-warm presents are counted apart, so they do not inflate the number of frames
        // issued.
        if (in->keep_warm) {
            p->stats.keep_warm_issues++;
        } else {
            p->stats.issues++;
            p->stats.presents_issued++;
        }
    }
    // Runs after the commit and outside the pool lock. It takes over the claim and gets
    // ahead_value, the value tied to this buffer, to wait for.
    if (armed)
        mw_tile_ahead_copy(p, queue, frame, width, height, ready, in->claim, ahead_value,
                           in->sequence);
    return true;
}
