#include "receiver/present/copy_ahead.h"

#include "receiver/present/frame_claims.h"
#include "receiver/present/present_issue.h"
#include "receiver/present/snapshot_slots.h"
#include "receiver/present/tile_present.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr int kAheadStage = 12; // the present's copies in the GPU stage trace

// Empties the slot, handing its drawable reference to the caller.
mw_drawable *empty_slot(mw_tile_ahead &a) {
    mw_drawable *d = a.drawable;
    a.drawable = nullptr;
    a.slot = mw_copy_ahead_record{};
    a.claim = 0;
    return d;
}

uint64_t band_generation(mw_tile_presenter *p) {
    std::lock_guard<std::mutex> lock(p->intake->bands_lock);
    return p->intake->band_history_generation;
}

void blit(mw_gpu_command_buffer *cb, mw_gpu_texture *frame, mw_gpu_texture *target, uint32_t x,
          uint32_t y, uint32_t w, uint32_t h) {
    mw_gpu_encode_copy_texture(cb, frame, x, y, w, h, target, x, y);
}

} // namespace

bool mw_tile_ahead_eligible(mw_tile_presenter *p, const mw_tile_issue *in, bool colour,
                            double present_at) {
    if (!p || !in || p->fs_pool || colour || p->modes.ahead_mode.load() == 0) return false;
    if (!in->claim || !in->ready_ticket || !in->planned || in->keep_warm) return false;
    // A target B that differs from C is a caller's own flip aim the copy-ahead would not keep;
    // B equal to C is the same present as C alone.
    if (in->b > 0 && in->b != in->c) return false;
    bool render;
    {
        std::lock_guard<std::mutex> lock(p->ahead_lock);
        render = p->output_switches.copy_render;
    }
    const bool fast = p->pace_kind.load() == 0 && !p->sw.dejitter;
    const bool planned_without_lock = present_at > 0 && !p->modes.lock_on.load();
    return mw_copy_ahead_allowed(fast, p->pending_depth.load(), p->gpu_gate.load(),
                                 planned_without_lock, mw_tile_snapshots_on(p), 1, render,
                                 p->drawable_count);
}

mw_tile_ahead_taken mw_tile_ahead_take(mw_tile_presenter *p, bool eligible, uint32_t width,
                                       uint32_t height, mw_gpu_format format, uint64_t identity) {
    mw_tile_ahead_taken taken;
    if (!p) return taken;
    const uint64_t generation = band_generation(p);
    mw_drawable *drop = nullptr;
    {
        std::lock_guard<std::mutex> lock(p->ahead_lock);
        mw_tile_ahead &a = p->ahead;
        if (eligible && a.slot.on) {
            uint64_t from = 0;
            const int match = mw_copy_ahead_match(&a.slot, generation, a.slot.drawable,
                                                  int32_t(width), int32_t(height), uint32_t(format),
                                                  identity, &from);
            if (match != 0) {
                taken.claim = a.claim;
                // Another band history cannot say what changed since the slot's frame. An ahead
                // copy not yet known to have completed may still fail and leave the drawable
                // holding anything, so only a completed one lets the present copy just the
                // changed rows.
                const bool done = a.claim != 0 && a.done_claim == a.claim;
                taken.from = match == 2 && a.generation == generation && done ? from : 0;
                taken.drawable = empty_slot(a);
            }
        }
        drop = empty_slot(p->ahead);
    }
    mw_drawable_release(drop); // back to the layer, never presented
    return taken;
}

void mw_tile_ahead_encode(mw_tile_presenter *p, mw_gpu_command_buffer *cb, mw_gpu_texture *frame,
                          const mw_tile_ahead_taken &taken, uint32_t width, uint32_t height,
                          uint64_t identity) {
    mw_gpu_texture *target = taken.drawable ? mw_drawable_texture(taken.drawable) : nullptr;
    if (!p || !cb || !frame || !target) return;
    const uint32_t w = std::min(width, mw_gpu_texture_width(target));
    const uint32_t h = std::min(height, mw_gpu_texture_height(target));
    mw_dirty_rect rects[MW_DIRTY_MAX_BANDS];
    int32_t n = -1;
    if (taken.from) {
        std::lock_guard<std::mutex> lock(p->intake->bands_lock);
        n = mw_dirty_bands_rects_between(&p->intake->bands, taken.from, identity, rects,
                                         MW_DIRTY_MAX_BANDS);
    }
    bool checked;
    {
        std::lock_guard<std::mutex> lock(p->ahead_lock);
        checked = p->modes.ahead_mode.load() == 2;
        // The drawable content table's entry for this surface names an older frame than the
        // drawable now holds; forgetting it makes the next plain present into it whole.
        if (p->output)
            mw_drawable_content_clear(&p->output->table, mw_drawable_surface_id(taken.drawable));
    }
    GPUTraceRecord *trace = mw_gpu_stage_trace_current();
    const int sample =
        trace ? mw_gpu_stage_trace_sample(trace, cb, kAheadStage, MW_GPU_ENCODER_BLIT) : -1;
    uint64_t pixels = 0;
    if (n >= 0) {
        for (int32_t i = 0; i < n; ++i) {
            const mw_dirty_rect &r = rects[i];
            const uint32_t rw = std::min(r.w, w > r.x ? w - r.x : 0);
            const uint32_t rh = std::min(r.h, h > r.y ? h - r.y : 0);
            if (rw == 0 || rh == 0) continue;
            blit(cb, frame, target, r.x, r.y, rw, rh);
            pixels += uint64_t(rw) * rh;
        }
    }
    if (trace) mw_gpu_stage_trace_sample_end(trace, cb, sample);
    if (n >= 0 && checked) {
        // Checked: compare what the partial copy left with the frame, then copy the whole frame
        // so the picture is right whatever the comparison finds.
        mw_tile_verify_drawable(p->output.get(), cb, frame, target, taken.drawable, w, h, n,
                                taken.from, identity);
    }
    if (n < 0 || checked) {
        blit(cb, frame, target, 0, 0, w, h);
        pixels = uint64_t(w) * h;
    }
    std::lock_guard<std::mutex> lock(p->ahead_lock);
    mw_tile_ahead_stats &s = p->ahead.stats;
    s.uses++;
    (n >= 0 ? s.partial : s.whole)++;
    s.used_pixels += pixels;
}

bool mw_tile_ahead_arm(mw_tile_presenter *p, mw_gpu_command_buffer *cb,
                       mw_gpu_format drawable_format, mw_gpu_format frame_format,
                       uint64_t identity, uint64_t *value) {
    if (!p || !cb || !p->ahead_event) return false;
    const bool given = p->modes.ahead_pct_given.load() != 0;
    const double pct = p->modes.ahead_pct.load();
    std::lock_guard<std::mutex> lock(p->ahead_lock);
    mw_tile_ahead &a = p->ahead;
    double fraction = -1;
    {
        std::lock_guard<std::mutex> bands(p->intake->bands_lock);
        const uint64_t generation = p->intake->band_history_generation;
        const mw_tile_intake *in = p->intake;
        if (given && a.last_identity && a.last_generation == generation &&
            in->bands.width == in->frame_width && in->bands.height == in->frame_height)
            fraction = mw_dirty_bands_fraction(&in->bands, a.last_identity, identity);
        a.last_identity = identity;
        a.last_generation = generation;
    }
    if (drawable_format != frame_format) return false;
    if (given && !mw_copy_ahead_below_threshold(true, fraction, pct)) {
        (fraction >= 0 ? a.stats.skips_dirty : a.stats.skips_unknown)++;
        return false;
    }
    const uint64_t v = ++a.event_counter;
    if (mw_gpu_encode_signal_event(cb, p->ahead_event, v) != 0) return false;
    a.stats.armed++;
    if (value) *value = v;
    return true;
}

void mw_tile_ahead_copy(mw_tile_presenter *p, mw_gpu_queue *queue, mw_gpu_texture *frame,
                        uint32_t width, uint32_t height, uint64_t identity, uint64_t claim,
                        uint64_t value, uint32_t sequence) {
    if (!p) return;
    const double before = mw_tile_now(p);
    mw_drawable *d = mw_display_next_drawable(p->layer);
    const uint64_t wait_us = uint64_t(std::max(0.0, (mw_tile_now(p) - before) * 1e6));
    mw_gpu_texture *target = d ? mw_drawable_texture(d) : nullptr;
    const mw_gpu_format format = frame ? mw_gpu_texture_format(frame) : MW_GPU_BGRA8_UNORM;
    bool usable = target && frame && mw_gpu_texture_width(target) == width &&
                        mw_gpu_texture_height(target) == height &&
                        mw_gpu_texture_format(target) == format;
    {
        std::lock_guard<std::mutex> lock(p->ahead_lock);
        mw_tile_ahead_stats &s = p->ahead.stats;
        s.wait_count++;
        s.wait_sum_us += wait_us;
        s.wait_max_us = std::max(s.wait_max_us, wait_us);
        if (!usable) s.unusable++;
    }
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
    if (!cb) {
        // Nothing may stay waiting on the claim.
        if (claim && p->present_event) mw_gpu_event_signal(p->present_event, claim);
        if (claim) mw_tile_claim_done(p, claim);
        mw_drawable_release(d);
        return;
    }
    bool waits = mw_gpu_encode_wait_event(cb, p->ahead_event, value) == 0;
    // A failed present signals ahead_event without having waited for the frame's snapshot:
    // the copy waits for it itself, or the drawable would hold older rows named as this frame.
    if (waits && usable && identity && p->snapshot_event)
        waits = mw_gpu_encode_wait_event(cb, p->snapshot_event, identity) == 0;
    if (!waits && usable) {
        // A copy that cannot wait could read the frame before it is written.
        usable = false;
        std::lock_guard<std::mutex> lock(p->ahead_lock);
        p->ahead.stats.unusable++;
    }
    if (usable) {
        GPUTraceRecord *stage = mw_tile_stage_present_begin(p, sequence);
        GPUTraceRecord *trace = mw_gpu_stage_trace_current();
        const int sample =
            trace ? mw_gpu_stage_trace_sample(trace, cb, kAheadStage, MW_GPU_ENCODER_BLIT) : -1;
        blit(cb, frame, target, 0, 0, width, height);
        if (trace) mw_gpu_stage_trace_sample_end(trace, cb, sample);
        mw_tile_stage_present_attach(p, stage, cb);
    }
    if (claim && p->present_event) mw_gpu_encode_signal_event(cb, p->present_event, claim);
    mw_gpu_add_completed_handler(cb, [p, claim, usable, d](mw_gpu_command_buffer *done) {
        const bool failed = mw_gpu_command_buffer_status(done) == MW_GPU_STATUS_ERROR;
        const double start = mw_gpu_gpu_start_time(done), end = mw_gpu_gpu_end_time(done);
        {
            std::lock_guard<std::mutex> lock(p->ahead_lock);
            mw_tile_ahead &a = p->ahead;
            if (usable && start > 0 && end >= start) {
                a.stats.gpu_count++;
                a.stats.gpu_sum_us += uint64_t(std::llround((end - start) * 1e6));
            }
            if (failed) {
                a.stats.failed++;
                // The drawable may hold anything: its next use copies the whole frame.
                if (usable && a.slot.on && a.drawable == d) a.slot.identity = 0;
            } else if (usable) {
                a.done_claim = claim;
            }
        }
        // A failed buffer skipped its signal; the next present waits for this claim.
        if (failed && claim && p->present_event) mw_gpu_event_signal(p->present_event, claim);
        if (claim) mw_tile_claim_done(p, claim);
        mw_tile_serve_watched_claim(p, claim);
    });
    // Into the slot before the commit: a failure reported at once must find it there.
    mw_drawable *drop = d;
    if (usable) {
        std::lock_guard<std::mutex> lock(p->ahead_lock);
        mw_tile_ahead &a = p->ahead;
        drop = empty_slot(a); // nothing presented since the arming could have filled it
        a.drawable = d;
        a.slot.on = 1;
        a.slot.identity = identity;
        a.slot.drawable = d;
        a.slot.x = int32_t(width);
        a.slot.y = int32_t(height);
        a.slot.format = uint32_t(format);
        a.generation = a.last_generation;
        a.claim = claim;
        a.stats.copies++;
        a.stats.pixels += uint64_t(width) * height;
    }
    mw_gpu_commit(cb);
    mw_gpu_command_buffer_release(cb);
    mw_drawable_release(drop);
}

void mw_tile_ahead_clear(mw_tile_presenter *p) {
    if (!p) return;
    mw_drawable *drop;
    {
        std::lock_guard<std::mutex> lock(p->ahead_lock);
        drop = empty_slot(p->ahead);
    }
    mw_drawable_release(drop);
}
