#include "receiver/present/snapshot_slots.h"

#include "receiver/present/frame_claims.h"
#include "receiver/present/tile_present.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>

bool mw_tile_snapshots_on(const mw_tile_presenter *p) {
    return p && !p->fs_pool && p->sw.two_queues && p->present_queue &&
           p->present_queue != p->queue && p->snapshot_event && p->present_event;
}

namespace {

void retire_textures(mw_tile_snapshots &s) {
    for (int i = 0; i < MW_TILE_SNAPSHOTS_MAX; ++i) {
        mw_gpu_texture_release(s.retired[i]);
        s.retired[i] = s.textures[i];
        s.textures[i] = nullptr;
    }
    s.count = 0;
}

// Compares the slot with the frame after the copy; a difference means the dirty history
// missed a change (logged and counted, never mended here: the next whole copy mends it).
void encode_verify(mw_tile_presenter *p, mw_gpu_command_buffer *cb, mw_gpu_texture *frame,
                   mw_gpu_texture *snapshot, int32_t slot, uint64_t ticket, uint64_t from,
                   int32_t rects) {
    const uint32_t w = mw_gpu_texture_width(frame), h = mw_gpu_texture_height(frame);
    mw_tile_encode_snap_diff(p->output.get(), cb, frame, snapshot, w, h,
                             [p, slot, ticket, from, rects](uint32_t differ) {
                                 if (differ == 0) return;
                                 std::fprintf(p->log,
                                              "[tile] snapshot verify: %u px differ (slot %d, "
                                              "frame %llu from %llu, %d rects)\n",
                                              differ, slot, (unsigned long long)ticket,
                                              (unsigned long long)from, rects);
                                 std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
                                 p->snapshots.verify_failures++;
                             });
}

} // namespace

namespace {

// Encodes into `cb` the copy of `frame` into slot `pick` as frame `t` (its bands already
// committed under t): the wait for a present still reading the slot, the copy (only the rows
// changed since the slot's picture when the history can tell), the verify, the signal of
// snapshot_event with t and the slot's new record. 0, or -1 with the slot holding no known
// frame (copies may already be in the buffer: nothing shows the slot, and its next copy is
// whole). Under pending_lock.
int encode_copy(mw_tile_presenter *p, mw_gpu_command_buffer *cb, mw_gpu_texture *frame,
                int32_t pick, uint64_t t, const mw_output_colour_ref &colour) {
    mw_tile_snapshots &s = p->snapshots;
    mw_tile_slot_data &d = p->slots[pick];
    const uint32_t w = mw_gpu_texture_width(frame), h = mw_gpu_texture_height(frame);
    auto forget = [&] {
        s.written[pick] = 0;
        s.content[pick] = 0;
        s.colour[pick].reset();
        d.ready_ticket = 0;
        d.frame_complete = 0;
        return -1;
    };
    // A present still reading the slot: the copy waits for its claim (presents signal
    // present_event with their claim when their GPU work ends, also when they end early).
    bool read = false;
    for (const auto &[claim, i] : s.reading)
        read = read || i == pick;
    const uint64_t reader = d.last_claim;
    if (read && reader && mw_gpu_event_value(p->present_event) < reader) {
        if (mw_gpu_encode_wait_event(cb, p->present_event, reader) != 0) return forget();
        s.read_waits++;
    }
    // What changed since the slot's picture. A new band history (geometry, tile size) makes
    // every slot's picture unknown.
    mw_dirty_rect rects[MW_DIRTY_MAX_BANDS];
    int32_t n = -1;
    {
        mw_tile_intake *in = p->intake;
        std::lock_guard<std::mutex> bands(in->bands_lock);
        if (s.band_generation != in->band_history_generation) {
            s.band_generation = in->band_history_generation;
            std::fill(std::begin(s.content), std::end(s.content), 0);
        }
        if (in->bands.band_count == 0 || in->bands.width != w || in->bands.height != h) {
            std::fill(std::begin(s.content), std::end(s.content), 0);
        } else {
            // Raw and corrected pictures differ everywhere: a slot changing source is whole.
            const bool same_source = (s.colour[pick] != nullptr) == (colour != nullptr);
            if (p->sw.snapshot_dirty && s.content[pick] != 0 && same_source)
                n = mw_dirty_bands_rects_between(&in->bands, s.content[pick], t, rects,
                                                 MW_DIRTY_MAX_BANDS);
        }
    }
    uint64_t pixels = 0;
    // A traced batch's build record is current here: the copy is its snapshot stage.
    GPUTraceRecord *trace = mw_gpu_stage_trace_current();
    const int sample = mw_gpu_stage_trace_sample(trace, cb, MW_STAGE_SNAPSHOT, MW_GPU_ENCODER_BLIT);
    if (n < 0) {
        if (mw_gpu_encode_copy_texture(cb, frame, 0, 0, w, h, s.textures[pick], 0, 0) != 0)
            return forget();
        pixels = uint64_t(w) * h;
    } else {
        for (int32_t i = 0; i < n; ++i) {
            const mw_dirty_rect &r = rects[i];
            if (mw_gpu_encode_copy_texture(cb, frame, r.x, r.y, r.w, r.h, s.textures[pick], r.x,
                                           r.y) != 0)
                return forget();
            pixels += uint64_t(r.w) * r.h;
        }
    }
    mw_gpu_stage_trace_sample_end(trace, cb, sample);
    const uint64_t from = s.content[pick];
    if (p->sw.snapshot_verify) encode_verify(p, cb, frame, s.textures[pick], pick, t, from, n);
    if (mw_gpu_encode_signal_event(cb, p->snapshot_event, t) != 0) return forget();
    // A failed buffer leaves the slot's picture unknown: the next copy into it is whole. It
    // skipped its signal too, and a present of the frame must not wait for ever.
    mw_gpu_add_completed_handler(cb, [p, pick, t](mw_gpu_command_buffer *done) {
        if (mw_gpu_command_buffer_status(done) != MW_GPU_STATUS_ERROR) return;
        {
            std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
            if (p->snapshots.content[pick] == t) p->snapshots.content[pick] = 0;
        }
        if (mw_gpu_event_value(p->snapshot_event) < t) mw_gpu_event_signal(p->snapshot_event, t);
    });
    s.content[pick] = t;
    s.written[pick] = t;
    s.colour[pick] = colour;
    s.copies++;
    (n < 0 ? s.whole_copies : s.partial_copies)++;
    s.copied_pixels += pixels;
    return 0;
}

// Forgets the deferred frame without touching its slot (under pending_lock).
void clear_deferred(mw_tile_snapshots &s) {
    s.deferred_slot = -1;
    s.deferred_ticket = 0;
}

// Makes the deferred frame's copy when `slot` holds it: 0 (also when there is nothing to do),
// or -1 with the frame dropped. Under pending_lock.
int make_deferred(mw_tile_presenter *p, int32_t slot) {
    mw_tile_snapshots &s = p->snapshots;
    if (slot != s.deferred_slot || !s.deferred_ticket) return 0;
    const uint64_t t = s.deferred_ticket;
    clear_deferred(s);
    // Outside the pool kinds the picture is the frame texture (installed under pending_lock).
    mw_gpu_texture *frame = p->intake->frame_texture;
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(p->queue);
    int rc = frame && cb && mw_gpu_texture_width(frame) == s.width &&
                     mw_gpu_texture_height(frame) == s.height &&
                     mw_gpu_texture_format(frame) == s.format
                 ? encode_copy(p, cb, frame, slot, t, nullptr)
                 : -1;
    // The queue runs it after the frame's own writes, committed before the frame was handed
    // over, and before any later batch's, which drop the frame first.
    if (rc == 0 && mw_gpu_commit(cb) != 0) rc = -1;
    mw_gpu_command_buffer_release(cb);
    if (rc != 0) {
        if (p->slots[slot].ready_ticket == t) {
            p->slots[slot].ready_ticket = 0;
            p->slots[slot].frame_complete = 0;
        }
        s.written[slot] = 0;
        s.content[slot] = 0;
        s.dropped[slot] = true;
        s.drops++;
    }
    return rc;
}

} // namespace

int mw_tile_snapshot_write(mw_tile_presenter *p, mw_gpu_command_buffer *cb, mw_gpu_texture *frame,
                           int32_t *slot, uint64_t *ticket, const mw_output_colour_ref &colour,
                           bool defer) {
    if (!mw_tile_snapshots_on(p) || !cb || !frame || !slot || !ticket) return -1;
    const uint32_t w = mw_gpu_texture_width(frame), h = mw_gpu_texture_height(frame);
    const mw_gpu_format format = mw_gpu_texture_format(frame);
    const int32_t count = std::clamp(p->sw.snapshot_count, 1, MW_TILE_SNAPSHOTS_MAX);
    std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
    mw_tile_snapshots &s = p->snapshots;
    if (s.count != count || s.width != w || s.height != h || s.format != format) {
        // A new geometry: the old slots and their records go with their textures.
        retire_textures(s);
        clear_deferred(s);
        for (int32_t i = 0; i < MW_TILE_SNAPSHOTS_MAX; ++i) {
            s.written[i] = 0;
            s.content[i] = 0;
            s.colour[i].reset();
            s.dropped[i] = false;
            if (i < MW_TILE_SLOTS) {
                p->slots[i].ready_ticket = 0;
                p->slots[i].frame_complete = 0;
            }
        }
        for (int32_t i = 0; i < count; ++i) {
            s.textures[i] = mw_gpu_texture_new(p->device, format, w, h, MW_GPU_STORAGE_PRIVATE);
            if (!s.textures[i]) {
                retire_textures(s);
                return -1;
            }
        }
        s.count = count;
        s.width = w;
        s.height = h;
        s.format = format;
    }
    // The least recently written slot that no planned or held present is about to show and
    // no present still reads; failing that, the least recently written of the first kind.
    bool read[MW_TILE_SNAPSHOTS_MAX] = {};
    for (const auto &[claim, i] : s.reading)
        if (i >= 0 && i < MW_TILE_SNAPSHOTS_MAX) read[i] = true;
    int32_t pick = -1, busy = -1;
    for (int32_t i = 0; i < s.count; ++i) {
        if (i == p->planned.slot && p->planned.planned) continue;
        if (i == p->held_slot && p->held_ticket) continue;
        int32_t &best = read[i] ? busy : pick;
        if (best < 0 || s.written[i] < s.written[best]) best = i;
    }
    if (pick < 0) pick = busy >= 0 ? busy : 0;
    mw_tile_slot_data &d = p->slots[pick];
    if (s.deferred_slot == pick) clear_deferred(s);
    s.dropped[pick] = false;
    const uint64_t t = ++s.ticket_counter;
    // The bands this frame brought are committed under its ticket, so a copy into any slot,
    // now or when the frame is first read, takes only what changed since the slot's picture.
    {
        mw_tile_intake *in = p->intake;
        std::lock_guard<std::mutex> bands(in->bands_lock);
        if (in->bands.band_count != 0 && in->bands.width == w && in->bands.height == h)
            mw_dirty_bands_commit(&in->bands, t);
    }
    if (defer && !colour) {
        // The slot keeps its picture (and what the history knows of it) until the copy.
        s.written[pick] = t;
        s.deferred_slot = pick;
        s.deferred_ticket = t;
        s.deferrals++;
    } else if (encode_copy(p, cb, frame, pick, t, colour) != 0) {
        return -1;
    }
    // The slot's record of the frame it held is over; the ready path fills the new one.
    if (d.pending.valid) mw_tile_settle_present(p, &d.pending, p->newest_pending_sequence);
    d.ready_ticket = 0;
    d.frame_complete = 0;
    *slot = pick;
    *ticket = t;
    return 0;
}

void mw_tile_snapshot_drop_deferred(mw_tile_presenter *p) {
    if (!p || !p->intake) return;
    std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
    mw_tile_snapshots &s = p->snapshots;
    const int32_t slot = s.deferred_slot;
    const uint64_t t = s.deferred_ticket;
    clear_deferred(s);
    if (slot < 0 || slot >= s.count || !t) return;
    s.drops++;
    s.dropped[slot] = true;
    if (s.written[slot] == t) s.written[slot] = 0; // the first slot to take the next frame
    if (slot < MW_TILE_SLOTS && p->slots[slot].ready_ticket == t) {
        p->slots[slot].ready_ticket = 0;
        p->slots[slot].frame_complete = 0;
    }
}

bool mw_tile_snapshot_dropped(const mw_tile_presenter *p, int32_t slot) {
    return p && slot >= 0 && slot < p->snapshots.count && p->snapshots.dropped[slot];
}

mw_gpu_texture *mw_tile_snapshot_texture(mw_tile_presenter *p, int32_t slot) {
    if (!p || slot < 0 || slot >= p->snapshots.count || p->snapshots.dropped[slot]) return nullptr;
    if (make_deferred(p, slot) != 0) return nullptr;
    return p->snapshots.textures[slot];
}

mw_output_colour_ref mw_tile_snapshot_colour(const mw_tile_presenter *p, int32_t slot) {
    if (!p || slot < 0 || slot >= p->snapshots.count) return nullptr;
    return p->snapshots.colour[slot];
}

void mw_tile_snapshots_release(mw_tile_presenter *p) {
    if (!p) return;
    retire_textures(p->snapshots);
    retire_textures(p->snapshots);
    p->snapshots = mw_tile_snapshots{};
}
