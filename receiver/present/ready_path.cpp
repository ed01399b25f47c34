#include "receiver/present/ready_path.h"

#include "platform/clock/clock.h"
#include "receiver/intake/present_glue.h"
#include "receiver/intake/tile_apply.h"
#include "receiver/present/first_present.h"
#include "receiver/present/frame_claims.h"
#include "receiver/present/pool_present.h"
#include "receiver/present/present_handlers.h"
#include "receiver/present/present_issue.h"
#include "receiver/present/present_plan.h"
#include "receiver/present/raw_present.h"
#include "receiver/present/tile_cursor.h"
#include "receiver/present/trace_csv.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

int64_t us(double s) {
    return int64_t(std::llround(s * 1e6));
}

// Cells shared by the ready path's two handlers.
struct ReadyCells {
    std::atomic<double> completion{0};
    std::atomic<double> commit{0};
};

struct ReadyCapture {
    mw_tile_presenter *p;
    std::shared_ptr<ReadyCells> cells;
    double t1;
    double wait_ms;
    uint64_t capture_ns;
    int64_t reference_ms;
    uint32_t sequence;
    uint64_t cursor_generation;
};

void on_ready_presented(const ReadyCapture &c, mw_drawable *drawable, double presented_time) {
    mw_tile_presenter *p = c.p;
    if (p->closed.load()) return;
    mw_pool_lifetime *life = p->pool_lifetime.get();
    if (!mw_pool_lifetime_enter(life)) return;
    mw_tile_note_flip(p, drawable, presented_time);
    const double now = mw_tile_now(p);
    const double flip = presented_time > 0 ? presented_time : now;
    mw_cursor_predict_for_present(p, c.capture_ns, c.cursor_generation, flip);
    if (c.t1 > 0)
        mw_trace_present(p, c.sequence, presented_time > 0 ? flip : 0, c.t1, now, 0, 0,
                         presented_time, c.wait_ms, 0, 0);
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        mw_tile_note_presented(p, flip, c.capture_ns / 1000000, c.reference_ms,
                               c.cells->completion.load());
    }
    p->presented_once.exchange(1);
    if (flip > 0) p->last_flip_time.store(flip);
    mw_pool_lifetime_leave(life);
}

// What the completed handler keeps of its frame.
struct ReadyDone {
    double arrival, capture_media;
    uint64_t ticket;
    int32_t slot;
    uint64_t pool_generation; // the frame store's epoch when the handler was added
    bool pool_hold;
    uint32_t sequence;
    int32_t trace_tag; // the band's index within its frame
};

// Gives one pool hold back, never below 0.
void give_back_pool_hold(mw_tile_presenter *p) {
    int32_t old = p->pool_holds.load();
    while (old > 0 && !p->pool_holds.compare_exchange_weak(old, old - 1)) {
    }
}

void on_ready_completed(mw_tile_presenter *p, const std::shared_ptr<ReadyCells> &cells,
                        mw_gpu_command_buffer *cb, const ReadyDone &r, bool failed) {
    const double arrival = r.arrival, capture_media = r.capture_media;
    const uint64_t ticket = r.ticket;
    const int32_t slot = r.slot;
    const double now = mw_tile_now(p);
    cells->completion.store(now);
    // The band handed over here is the frame's last: the intake's own handler only writes R
    // for the bands before it.
    if (mw_trace_writing())
        mw_trace_pool_write(p->intake, r.sequence, r.trace_tag, cb, cells->commit.load());
    {
        // Released before the pending lock below: the planner takes the two the other way round.
        std::lock_guard<std::mutex> stats(p->stats_lock);
        auto &s = p->stats;
        if (std::isfinite(arrival) && arrival > 0) s.arrival_to_completion.add(us(now - arrival));
        const double start = mw_gpu_gpu_start_time(cb), end = mw_gpu_gpu_end_time(cb);
        const double commit = cells->commit.load();
        if (start > 0 && commit > 0) {
            s.commit_to_start.add(us(start - commit));
            s.start_to_end.add(us(end - start));
        }
        const double period = p->refresh_period.load();
        const double base = p->last_vblank.load();
        if (period > 0 && base > 0) {
            s.grid_slack[s.slack_index % 64] =
                std::ceil((now - base) / period) * period + base - now;
            s.slack_index = (s.slack_index + 1) % 64;
            s.slack_count = std::min<uint32_t>(s.slack_count + 1, 64);
        }
        if (capture_media > 0) {
            const double ctr = now - capture_media;
            s.capture_to_ready[s.ctr_index % 128] = ctr;
            s.ctr_index = (s.ctr_index + 1) % 128;
            const int64_t v = us(ctr);
            if (s.ctr_count == 0) s.ctr_min_us = s.ctr_max_us = v;
            s.ctr_min_us = std::min(s.ctr_min_us, v);
            s.ctr_max_us = std::max(s.ctr_max_us, v);
            s.ctr_count = std::min<uint32_t>(s.ctr_count + 1, 128);
        }
    }
    bool start_over = false;
    if (slot >= 0 && slot < MW_TILE_SLOTS) {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        // A failed write of a pool made since then is that pool's own business.
        if (p->fs_pool && failed && p->intake->pool.store.epoch == r.pool_generation) {
            p->intake->pool.pool_gpu_error.store(1);
            start_over = true;
        }
        if (p->slots[slot].ready_ticket == ticket && (!p->fs_pool || !failed))
            p->slots[slot].frame_complete = 1;
    }
    if (start_over) {
        // The frame will never be written: nothing may go on presenting from the pool as it
        // was, and no GPU work may wait for that frame's ticket.
        mw_tile_release_pool_holds(p);
        mw_tile_raise_tiles_ready(p);
    }
    if (r.pool_hold) give_back_pool_hold(p);
}

} // namespace

double mw_tile_present_target_time(mw_tile_presenter *p, uint64_t capture_ms, double now,
                                   double capture_media, double gpu_estimate,
                                   double schedule_delay) {
    const double period = p->refresh_period.load();
    double base = p->last_vblank.load();
    if (mw_flip_park_on(&p->park) && base > 0 && p->park.last_update.load() > 0 && period > 0)
        base = mw_refresh_grid_not_after(base, mw_flip_park_offset_now(&p->park, now, period),
                                         period, now, nullptr);
    if (!(period > 0) || !(base > 0)) return 0;
    const double need = gpu_estimate > 0 ? gpu_estimate + 0.0009 : 0.0029;
    double ready = now + need;
    if (mw_tile_in_flight_count(p) >= p->pending_depth.load() && p->last_planned_target > 0)
        ready = std::max(ready, p->last_planned_target + period);
    const double target = base + std::ceil((ready - base) / period) * period;
    if (p->modes.scheduled.load() && std::isfinite(schedule_delay)) {
        double d = schedule_delay;
        const double s0 = p->last_schedule_delay;
        if (s0 != 0) {
            if (d <= s0 + 0.0005 && d >= s0)
                d = s0;
            else if (d < s0)
                d = s0 - std::min(s0 - d, 0.00025);
        }
        const double from = capture_media + d + period / 2;
        const double flip = base + std::ceil((from - base) / period) * period;
        if (flip <= now + 0.1 + period / 2) return std::max(flip, target);
    }
    const bool lock_on = p->modes.lock_on.load() != 0;
    if (lock_on && capture_ms != 0 &&
        (!p->modes.lock_burst.load() ||
         mw_present_lock_in_burst_window(
             double(capture_ms), p->intake ? double(p->intake->large_capture_ms.load()) : 0))) {
        // The lock as the last planned present left it, stepped on a copy: the ready path only
        // aims, the planner alone moves the lock.
        const mw_tile_plan_state &ps = p->plan_state;
        mw_present_lock lock = ps.lock_copy;
        const int64_t k = int64_t(std::ceil((ready - base) / period));
        int32_t steps = 1;
        double slack_ms = 0;
        if (lock.locked) {
            const double delta = double(capture_ms) - double(ps.lock_last_content_copy);
            if (delta <= 0 || delta > 500 || now - ps.lock_planned_flip_copy > 0.5) {
                mw_present_lock_reset(&lock);
            } else {
                // The grid base has moved on since the copy was made: count from its flip.
                steps = mw_plan_content_steps(delta, period);
                lock.last_index = std::llround((ps.lock_planned_flip_copy - base) / period);
                slack_ms =
                    ((std::max(steps, 1) + double(lock.last_index)) * period - (ready - base)) *
                    1000;
            }
        }
        const int64_t index = mw_present_lock_advance(&lock, k, steps, slack_ms, period * 1000,
                                                      p->modes.lock_hysteresis_ms.load());
        return base + double(index) * period;
    }
    const bool arrival_pacing = p->sw.latest && !p->sw.paced_flips && !p->sw.dejitter &&
                                !p->modes.scheduled.load() && !lock_on && p->pace_kind.load() == 0;
    if (!arrival_pacing) return target;
    const double a = ready - need;
    const mw_arrival_jitter &j = p->jitter;
    if (!(period >= 0.001 && period <= 0.5) || !std::isfinite(a) || std::fabs(a - base) > 0.5 ||
        j.samples <= 0 || j.last_arrival > a || a - j.last_arrival > 0.5)
        return target;
    const double lead = j.lead > 0 && j.lead <= 0.002 ? j.lead : 0.002;
    int64_t k2 = int64_t(std::ceil((a + lead - base) / period));
    if (j.last_target > 0 && std::fabs(j.last_target - a) <= 0.5) {
        const int64_t next = std::llround((j.last_target + j.interval - base) / period);
        const int64_t after = std::llround((j.last_target - base) / period) + 1;
        k2 = std::min(std::max({next, k2, after}), k2 + 1);
    }
    return std::max(base + double(k2) * period, target);
}

namespace {

// Under pending_lock.
void reset_planning_locked(mw_tile_presenter *p) {
    p->planned = mw_tile_planned{};
    if (p->held_ticket) {
        if (p->held_slot >= 0 && p->held_slot < MW_TILE_SLOTS)
            mw_tile_settle_present(p, &p->slots[p->held_slot].pending, 0);
        p->held_ticket = 0;
    }
    p->held_slot = -1;
    p->last_planned_target = 0;
    mw_arrival_jitter_reset(&p->jitter);
}

} // namespace

void mw_tile_reset_planning(mw_tile_presenter *p) {
    if (!p) return;
    std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
    reset_planning_locked(p);
}

namespace {

uint64_t snapshot_pixels(mw_tile_presenter *p) {
    std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
    return p->snapshots.copied_pixels;
}

} // namespace

void mw_tile_frame_ready(mw_tile_presenter *p, const mw_tile_ready_frame *f) {
    mw_gpu_command_buffer *cb = f->cb;
    mw_gpu_command_buffer_retain(cb);
    auto cells = std::make_shared<ReadyCells>();
    const bool tracing = mw_trace_writing();
    const double t0 = tracing ? mw_tile_now(p) : 0;
    const mw_tile_batch *b = f->batch;
    const bool showing = p->showing.load() != 0;
    const bool planner = p->sw.latest;
    const bool paced = p->sw.paced_flips;
    const int kind = p->pace_kind.load();
    const bool pacer_owns = p->sw.pacer && (kind == 1 || kind == 2);
    const bool dejitter = p->sw.dejitter;
    if (p->fs_pool && f->slot >= 0) {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        mw_tile_slot_take_frame(p, f->slot, b);
    }
    // Two queues in the pool kinds: the plane is the frame's snapshot, and its last buffer
    // tells the present queue that the frame's writes are done.
    if (p->fs_pool && f->slot >= 0 && f->ticket && p->sw.two_queues && p->snapshot_event)
        mw_gpu_encode_signal_event(cb, p->snapshot_event, f->ticket);
    // Two queues: the frame is copied into a snapshot slot in its own command buffer, and the
    // presents read the snapshot, never the frame texture the next batch writes.
    int32_t slot = f->slot;
    uint64_t ticket = f->ticket;
    auto *build = static_cast<GPUTraceRecord *>(f->stage);
    // This buffer writes over a frame whose copy still waits for its present: that frame is
    // superseded unshown.
    mw_tile_snapshot_drop_deferred(p);
    if (slot < 0) {
        const uint64_t copied = build ? snapshot_pixels(p) : 0;
        // A raw-only frame: its snapshot is the raw picture, shown with the frame's colour. When
        // that cannot be, the corrected frame is rebuilt in this buffer and shown instead.
        mw_gpu_texture *source = mw_tile_intake_picture(p->intake);
        mw_output_colour_ref colour = f->raw_only ? mw_raw_output_colour(p) : nullptr;
        if (colour)
            source = p->intake->raw_texture;
        else if (f->raw_only)
            mw_raw_materialize_now(p->intake, cb);
        // The snapshot's copy and verify go in the batch's buffer: they sample into its record.
        GPUTraceRecord *outer = mw_gpu_stage_trace_current();
        mw_gpu_stage_trace_set_current(build);
        // The picture window still draws an earlier frame, so this one's present waits, and a
        // newer frame may replace it meanwhile: its copy is made when its present is issued
        // (the planner's own route, where the batch is committed before the frame is planned).
        // A traced batch keeps its copy, which its record times.
        const bool defer = !build && !f->raw_only && !paced && planner && !dejitter && kind == 0 &&
                           !pacer_owns && mw_tile_window_busy(p);
        const int written = mw_tile_snapshot_write(p, cb, source, &slot, &ticket, colour, defer);
        mw_gpu_stage_trace_set_current(outer);
        if (written != 0) {
            slot = -1;
            ticket = 0;
            if (colour) mw_raw_materialize_now(p->intake, cb);
        } else if (build) {
            build->snapshotPixels = snapshot_pixels(p) - copied;
        }
    }
    if (build) build->readyTicket = ticket;

    // Inline: the output pass goes into the batch's own command buffer.
    if (showing && !p->fs_pool && !paced && !planner) {
        // This runs on the main thread: it never stalls the loop for more than two refreshes;
        // the next batch or keep-warm shows the picture instead.
        const double period = p->refresh_period.load();
        mw_drawable *d = mw_display_next_drawable_within(
            p->layer, 2 * (period > 0 && period < 1 ? period : 1.0 / 60));
        const double wait_ms = t0 > 0 ? (mw_tile_now(p) - t0) * 1000 : 0;
        if (d) {
            const double t1 = tracing ? mw_tile_now(p) : 0;
            GPUTraceRecord *stage = mw_tile_stage_present_begin(p, b->sequence);
            mw_tile_output_into(p, cb, mw_tile_intake_picture(p->intake), d, b->width, b->height,
                                0);
            mw_tile_stage_present_attach(p, stage, cb);
            ReadyCapture rc{
                p, cells, t1, wait_ms, b->capture_ns, 0, b->sequence, mw_tile_cursor_generation(p)};
            mw_drawable_add_presented_handler(
                d, [rc](mw_drawable *dr, double t) { on_ready_presented(rc, dr, t); });
            mw_present_note_unrecorded(&p->modes);
            const bool presented = mw_present_audit_first_present(d, "first picture", p->log);
            if (presented) mw_command_buffer_present(cb, d);
            mw_drawable_release(d);
            std::lock_guard<std::mutex> lock(p->stats_lock);
            p->stats.inline_presents++;
            // Every route counts its presents: the way in's cover and the watch return wait
            // for this count to move.
            if (presented) p->stats.presents_issued++;
        } else {
            std::lock_guard<std::mutex> lock(p->stats_lock);
            p->stats.no_drawable++;
            p->stats.inline_drawable_timeouts++;
        }
    }

    // The batch apply's own stage trace goes with the batch's command buffer.
    if (build) {
        build->band = uint32_t(std::max(f->trace_tag, 0));
        mw_tile_stage_present_attach(p, build, cb);
    }

    const double arrival = f->arrival, capture_media = f->capture_media;
    ReadyDone done_with{arrival, capture_media,     ticket,      slot,
                        0,       f->pool_hold != 0, b->sequence, std::max(f->trace_tag, 0)};
    if (p->fs_pool) {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        done_with.pool_generation = p->intake->pool.store.epoch;
    }
    mw_gpu_add_completed_handler(cb, [p, cells, done_with](mw_gpu_command_buffer *done) {
        const bool failed = mw_gpu_command_buffer_status(done) == MW_GPU_STATUS_ERROR;
        on_ready_completed(p, cells, done, done_with, failed);
    });
    auto commit = [&] {
        cells->commit.store(mw_tile_now(p));
        if (f->committed_mark) *f->committed_mark = 1;
        mw_gpu_commit(cb);
    };
    const bool commit_now =
        !p->fs_pool && (slot < 0 || (!paced && !planner) || !showing || (!dejitter && kind == 0));
    if (commit_now) commit();

    const bool planning_applies = p->fs_pool || paced || planner;
    const bool planning_runs = showing || (planner && !paced && !dejitter && kind == 0);
    const bool new_content = f->new_content != 0;
    uint32_t settled_frames = 0;
    bool had_planned = false, same_refresh = false;
    if (planning_applies && planning_runs) {
        const double now = mw_tile_now(p);
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        if (std::isfinite(arrival) && arrival > 0)
            mw_arrival_jitter_note(&p->jitter, arrival, b->sequence);
        // A frame that only refreshes state has nothing to show over the one on its way to the
        // ready path's present: that plan is dropped, and this frame takes its place below.
        if (!new_content && p->planned.ready_path_pending) reset_planning_locked(p);
        had_planned = p->planned.planned != 0;
        double target = 0;
        if (new_content) {
            target = mw_tile_present_target_time(p, b->capture_ns / 1000000, now, capture_media,
                                                 f->gpu_estimate, f->schedule_delay);
            if (p->planned.ready_path_pending && (had_planned || p->planned.planner_presenting)) {
                const double again = mw_tile_present_target_time(
                    p, p->planned.capture_ms, now, p->planned.capture_media, f->gpu_estimate,
                    f->schedule_delay);
                p->planned.target =
                    std::isnan(p->planned.target) ? again : std::max(p->planned.target, again);
            }
        }
        // A frame is held behind the planned one only where a planning pass promotes it once
        // the planned one is issued. Elsewhere (the rule off, the pacer, paced flips,
        // de-jitter) nothing would, and the held frame would stay off screen while the Mac's
        // picture stands still: there the newest frame simply wins.
        if (slot >= 0 && new_content && mw_tile_replace_rule_on(p)) {
            const bool check = had_planned || p->planned.planner_presenting;
            same_refresh =
                mw_within_half_period(check, p->planned.target, target, p->refresh_period.load());
        }
        if (p->held_ticket) {
            if (p->held_slot >= 0 && p->held_slot < MW_TILE_SLOTS)
                mw_tile_settle_present(p, &p->slots[p->held_slot].pending, b->sequence);
            p->held_ticket = 0;
            settled_frames++;
        }
        const bool planner_owns = !dejitter && kind != 3 && kind != 4 && !pacer_owns;
        if (!same_refresh) {
            if ((had_planned || (new_content && p->planned.planner_presenting)) && planner_owns) {
                // Only a frame that brings something new counts the one it replaces as
                // superseded.
                if (slot < 0 && !p->fs_pool && !p->sw.two_queues &&
                    !p->planned.ready_path_pending) {
                    if (p->single_pending.valid) {
                        mw_tile_settle_present(p, &p->single_pending, b->sequence);
                        if (new_content) settled_frames++;
                    }
                } else if (p->latest_slot >= 0 && p->slots[p->latest_slot].pending.valid) {
                    mw_tile_settle_present(p, &p->slots[p->latest_slot].pending, b->sequence);
                    if (new_content) settled_frames++;
                }
            }
            p->planned.planned = 1;
            p->planned.planned_at = now;
            p->planned.capture_ms = b->capture_ns / 1000000;
            p->planned.capture_ns = b->capture_ns;
            p->planned.sequence = b->sequence;
            p->planned.capture_media = capture_media;
            p->planned.ready_path_pending = new_content && slot >= 0;
            p->planned.slot = slot;
            p->planned.target = target;
            p->last_planned_target = target;
        }
        p->newest_pending_sequence = b->sequence;
        if (slot < 0) {
            // Without slots one record stands for the newest frame; an older one still
            // waiting was replaced.
            if (p->single_pending.valid && p->single_pending.sequence != b->sequence) {
                mw_tile_settle_present(p, &p->single_pending, b->sequence);
                settled_frames++;
            }
            p->single_pending = f->pending;
        } else if (slot < MW_TILE_SLOTS) {
            mw_tile_slot_data &s = p->slots[slot];
            s.ready_ticket = ticket;
            s.capture_media = capture_media;
            s.capture_ms = b->capture_ns / 1000000;
            s.capture_ns = b->capture_ns;
            s.sequence = b->sequence;
            s.tiles = b->count + b->copy_count;
            s.pending = f->pending;
            s.frame_complete = 0;
            if (!same_refresh) p->latest_slot = slot;
        }
        if (same_refresh) {
            p->held_slot = slot;
            p->held_ticket = ticket;
            const double held = p->planned.target + p->refresh_period.load();
            p->held_target = std::isnan(target) ? held : std::max(held, target);
            p->holds.fetch_add(1);
            if (tracing)
                mw_trace_line("K,%u,%u,%.9f,%.9f\n", p->planned.sequence, b->sequence,
                              p->planned.target, p->held_target);
        }
    }
    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        for (uint32_t i = 0; i < settled_frames; ++i) {
            mw_present_stats_add_superseded(&p->stats.present_stats);
            p->stats.superseded++;
        }
        if (had_planned && !same_refresh && !dejitter && kind != 3 && kind != 4)
            p->stats.replaced_planned++;
    }
    // The frame's writes are committed before a planning pass can present it: with one queue
    // its present then runs after them.
    if (!commit_now) commit();
    if (planning_applies && planning_runs && planner && showing && !dejitter && kind != 3 &&
        kind != 4 && !pacer_owns)
        mw_tile_replan(p);

    {
        std::lock_guard<std::mutex> lock(p->stats_lock);
        auto &s = p->stats;
        s.batches++;
        if (b->video) s.video_batches++;
        s.tiles += b->count;
        s.bgra += b->bgra;
        s.nv12 += b->nv12;
        s.deep += b->deep;
        s.payload_bytes += f->payload_bytes;
        s.decoded_bytes += b->decoded_bytes;
        s.receive_to_apply.add(f->apply_us - f->receive_us);
        s.apply_to_hand_over.add(mw_clock_monotonic_ns() / 1000 - f->apply_us);
    }
    mw_tile_log_allocation(p);
    mw_gpu_command_buffer_release(cb);
}
