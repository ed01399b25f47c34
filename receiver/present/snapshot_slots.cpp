#include "receiver/present/snapshot_slots.h"

#include "receiver/present/frame_claims.h"
#include "receiver/present/tile_present.h"

#include <algorithm>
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

} // namespace

int mw_tile_snapshot_write(mw_tile_presenter *p, mw_gpu_command_buffer *cb, mw_gpu_texture *frame,
                           int32_t *slot, uint64_t *ticket) {
    if (!mw_tile_snapshots_on(p) || !cb || !frame || !slot || !ticket) return -1;
    const uint32_t w = mw_gpu_texture_width(frame), h = mw_gpu_texture_height(frame);
    const mw_gpu_format format = mw_gpu_texture_format(frame);
    const int32_t count = std::clamp(p->sw.snapshot_count, 1, MW_TILE_SNAPSHOTS_MAX);
    std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
    mw_tile_snapshots &s = p->snapshots;
    if (s.count != count || s.width != w || s.height != h || s.format != format) {
        // A new geometry: the old slots and their records go with their textures.
        retire_textures(s);
        for (int32_t i = 0; i < MW_TILE_SNAPSHOTS_MAX; ++i) {
            s.written[i] = 0;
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
    const bool unread = pick >= 0;
    if (!unread) pick = busy >= 0 ? busy : 0;
    mw_tile_slot_data &d = p->slots[pick];
    // Every slot is read: the copy waits for the slot's last reader (presents signal
    // present_event with their claim when their GPU work ends, also when they end early).
    const uint64_t reader = d.last_claim;
    if (!unread && reader && mw_gpu_event_value(p->present_event) < reader) {
        if (mw_gpu_encode_wait_event(cb, p->present_event, reader) != 0) return -1;
        s.read_waits++;
    }
    if (mw_gpu_encode_copy_texture(cb, frame, 0, 0, w, h, s.textures[pick], 0, 0) != 0) return -1;
    const uint64_t t = ++s.ticket_counter;
    if (mw_gpu_encode_signal_event(cb, p->snapshot_event, t) != 0) return -1;
    s.written[pick] = t;
    s.copies++;
    s.copied_pixels += uint64_t(w) * h;
    // The slot's record of the frame it held is over; the ready path fills the new one.
    if (d.pending.valid) mw_tile_settle_present(p, &d.pending, p->newest_pending_sequence);
    d.ready_ticket = 0;
    d.frame_complete = 0;
    *slot = pick;
    *ticket = t;
    return 0;
}

mw_gpu_texture *mw_tile_snapshot_texture(const mw_tile_presenter *p, int32_t slot) {
    if (!p || slot < 0 || slot >= p->snapshots.count) return nullptr;
    return p->snapshots.textures[slot];
}

void mw_tile_snapshots_release(mw_tile_presenter *p) {
    if (!p) return;
    retire_textures(p->snapshots);
    retire_textures(p->snapshots);
    p->snapshots = mw_tile_snapshots{};
}
