/*
 * Decides which texture or plane a present shows and with which output colour. Setup makes the
 * group and guard and reads the tuning values; afterwards each committed frame leaves a view,
 * colour and epoch in its slot record, and a present turns the planned slot into a snapshot, the
 * frame texture or a claimed plane. Slot records and the pool's store are guarded by pending_lock,
 * which materialize takes itself while the slot and issue functions expect it held. Materialize
 * prefers the colour recorded at hand-over, so the corrected copy matches what was being shown.
 */
#include "receiver/present/pool_present.h"

#include "platform/dispatch/dispatch.h"
#include "receiver/intake/fs_switches.h"
#include "receiver/present/frame_claims.h"

void mw_tile_pool_setup(mw_tile_presenter *p, const char *env_copies, const char *env_blit_min) {
    if (p->fs_pool_motion)
        std::fprintf(p->log, "[tile] frame store: pool-motion (full safe output)\n");
    // Made only when absent, so a repeated setup keeps the group and the guard that users may
    // already have entered.
    if (!p->pool_group) p->pool_group = mw_group_create();
    if (!p->pool_lifetime) p->pool_lifetime = mw_pool_lifetime_new();
    const char *home = p->home.c_str();
    p->pool_copies = mw_fs_pool_copies_read(home, env_copies);
    p->pool_copy_blit_min = mw_fs_pool_blit_min_read(home, env_blit_min);
    p->pool_reentry_s = mw_fs_pool_reentry_read(home);
    // The no-limit value gets a line of its own, so the log shows a symbol instead of the raw
    // sentinel number.
    if (p->pool_copies == 2 && p->pool_copy_blit_min == MW_FS_BLIT_NO_LIMIT)
        std::fprintf(p->log, "[tile] pool copies: hybrid N=\xE2\x88\x9E\n");
    else if (p->pool_copies == 2)
        std::fprintf(p->log, "[tile] pool copies: hybrid N=%u\n", p->pool_copy_blit_min);
    else
        std::fprintf(p->log, "[tile] pool copies: %s\n", p->pool_copies == 1 ? "blit" : "compute");
}

void mw_tile_pool_teardown(mw_tile_presenter *p) {
    if (p->pool_group) mw_group_destroy(p->pool_group);
    // Nulled because setup tests for null: a later setup then builds a new group and guard instead
    // of using the destroyed ones.
    p->pool_group = nullptr;
    p->pool_lifetime.reset();
    p->claims.clear();
}

mw_output_colour_ref mw_tile_frame_colour(mw_tile_presenter *p, bool deep) {
    const mw_tile_intake *in = p->intake;
    // A null warmth stands for the tint being off. The last argument is the largest code of the
    // target depth, 1023 for ten bits and 255 for eight.
    return mw_output_colour_new(in->gain_texture, in->warmth_on ? in->warmth : nullptr,
                                deep ? 1023.0f : 255.0f);
}

namespace {

// A plane's frame is shown with the gain it was written for (the pool's record: a partial frame
// over an older base keeps the base's gain until a whole frame brings the new one), and with
// the warmth gains while the tint is on.
mw_output_colour_ref plane_colour(mw_tile_presenter *p, const mw_pool_colour &c, bool deep) {
    const mw_tile_intake *in = p->intake;
    // A record without a gain of its own falls back to the gain in force now.
    return mw_output_colour_new(c.gain ? c.gain : in->gain_texture,
                                in->warmth_on ? in->warmth : nullptr, deep ? 1023.0f : 255.0f);
}

} // namespace

void mw_tile_slot_take_frame(mw_tile_presenter *p, int32_t slot, const mw_tile_batch *b) {
    // The slot indexes both the presenter's records and the store's slots, so it must be inside
    // both array bounds.
    if (!p->fs_pool || slot < 0 || slot >= MW_TILE_SLOTS || slot >= MW_FS_SLOTS) return;
    const mw_tile_pool &pool = p->intake->pool;
    const mw_fs_slot &fs = pool.store.slots[slot];
    mw_tile_slot_data &s = p->slots[slot];
    // Epoch and identity are copied so that materialize can later tell whether the store's slot
    // still holds this same frame.
    s.view = mw_fs_view{pool.store.epoch, fs.identity, fs.generation, slot};
    s.kind = b && b->video ? MW_VIEW_MOTION : MW_VIEW_TILES;
    s.colour = plane_colour(p, pool.slot_colour[slot], pool.deep);
    // Incremented before the assignment: with the counter at 4 this frame gets 5, so two frames
    // taken into one slot in turn carry different epochs.
    s.output_epoch = ++p->output_epoch_counter;
}

bool mw_tile_issue_source(mw_tile_presenter *p, mw_gpu_texture *frame, mw_tile_issue *issue) {
    const int32_t slot = p->planned.slot;
    mw_gpu_texture *snapshot = mw_tile_snapshot_texture(p, slot);
    // The frame went from the frame texture before its copy was made: the batch that wrote
    // over it brings the frame that replaces it.
    if (mw_tile_snapshot_dropped(p, slot)) return false;
    // All three are needed: without a ready ticket the present would have nothing to wait on for
    // the copy, so the code falls through to the sources below.
    if (snapshot && mw_tile_snapshots_on(p) && p->slots[slot].ready_ticket) {
        // Two queues: the planned frame's snapshot, once its copy is done.
        mw_tile_issue_keep_frame(issue, snapshot);
        issue->colour = mw_tile_snapshot_colour(p, slot);
        issue->width = mw_gpu_texture_width(snapshot);
        issue->height = mw_gpu_texture_height(snapshot);
        issue->ready_ticket = p->slots[slot].ready_ticket;
        issue->claim = mw_tile_claim_frame_view(p, slot);
        return true;
    }
    if (!p->fs_pool || slot < 0 || slot >= MW_TILE_SLOTS) {
        // The frame texture: legacy and colour kinds, and the pool's compatibility writer.
        issue->frame = frame;
        issue->width = p->intake->frame_width;
        issue->height = p->intake->frame_height;
        // Slot -1 asks for a claim that names no pool slot, since the picture comes from the
        // shared frame texture.
        issue->claim = mw_tile_claim_frame_view(p, -1);
        return true;
    }
    issue->frame = nullptr; // the claim names the plane
    issue->width = p->intake->pool.width;
    issue->height = p->intake->pool.height;
    issue->ready_ticket = p->slots[slot].ready_ticket;
    issue->claim = mw_tile_claim_frame_view(p, slot);
    // A zero claim is a refusal. By then the issue is already partly filled, so on false the
    // caller must drop it and not present from it.
    return issue->claim != 0;
}

int mw_tile_pool_materialize(mw_tile_presenter *p, mw_gpu_command_buffer *cb, mw_gpu_texture *raw,
                             mw_gpu_texture *frame, int32_t slot) {
    if (!p || !p->output || !p->output->materialize || !p->intake) return -1;
    mw_output_colour_ref colour;
    {
        // Taken here, so the caller must not already hold pending_lock; std::mutex cannot be
        // locked twice by one thread.
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        const mw_tile_pool &pool = p->intake->pool;
        // The recorded colour counts only if the slot is not open for writing and its view still
        // names the store's current frame. For example, a view of epoch 5 in a store at epoch 6 is
        // stale, and the pool's own colour for that slot is used instead.
        const bool handed_over = slot >= 0 && slot < MW_TILE_SLOTS && slot < MW_FS_SLOTS &&
                                 p->slots[slot].colour && pool.store.open != slot &&
                                 p->slots[slot].view.epoch == pool.store.epoch &&
                                 p->slots[slot].view.identity == pool.store.slots[slot].identity;
        const bool plane = slot >= 0 && slot < int32_t(MW_POOL_PLANES);
        if (handed_over)
            colour = p->slots[slot].colour;
        else if (plane && pool.store.open == slot)
            colour = plane_colour(p, pool.open_colour, pool.deep);
        else if (plane)
            colour = plane_colour(p, pool.slot_colour[slot], pool.deep);
        else
            colour = mw_tile_frame_colour(p, pool.deep);
    }
    // Encoding runs after the lock is released, with the colour held by the local reference.
    return mw_tile_encode_materialize(p->output.get(), cb, raw, frame, colour.get());
}

namespace {

uint64_t texture_bytes(const mw_gpu_texture *t) {
    if (!t) return 0;
    // Eight bytes a texel for RGBA16, four for every other format: 1920x1080 gives 16588800 or
    // 8294400 bytes. The cast widens before multiplying, so a large size cannot overflow 32 bits.
    const uint64_t texel = mw_gpu_texture_format(t) == MW_GPU_RGBA16_UNORM ? 8 : 4;
    return uint64_t(mw_gpu_texture_width(t)) * mw_gpu_texture_height(t) * texel;
}

uint64_t buffer_bytes(const mw_gpu_buffer *b) {
    return b ? mw_gpu_buffer_length(b) : 0;
}

} // namespace

void mw_tile_log_allocation(mw_tile_presenter *p) {
    // The exchange clears the flag as it reads it, so one raise prints one line even with several
    // callers. A null presenter or intake returns before the exchange and leaves the flag raised.
    if (!p || !p->intake || !p->log_allocation.exchange(false)) return;
    const mw_tile_intake *in = p->intake;
    uint64_t textures = 0, buffers = 0, raw = 0;
    for (const mw_gpu_texture *t : in->pool.planes)
        textures += texture_bytes(t);
    for (const mw_gpu_texture *t : in->kept_textures)
        textures += texture_bytes(t);
    for (const mw_gpu_texture *t : {in->frame_texture, in->raw_texture, in->gain_texture, in->exact,
                                    in->before, in->exact_copy})
        textures += texture_bytes(t);
    for (size_t i = 0; i < MW_STAGING_SETS; ++i) {
        // The raw figure is a part of the buffers figure, just as scratch is a part of textures,
        // so the printed numbers must not be added together.
        raw += buffer_bytes(in->staging.pixels[i]);
        buffers += buffer_bytes(in->staging.pixels[i]) + buffer_bytes(in->staging.descs[i]);
    }
    buffers += buffer_bytes(in->residual_ring) + buffer_bytes(in->lut);
    const uint64_t scratch = texture_bytes(in->scratch_texture);
    textures += scratch;
    const double mib = 1048576.0;
    std::fprintf(p->log,
                 "[tile] allocation: warmth=%d %ux%u textures=%.3f MiB buffers=%.3f MiB raw=%.3f "
                 "MiB scratch=%.3f MiB device=%.3f MiB\n",
                 in->warmth_on ? 1 : 0, in->frame_width, in->frame_height, double(textures) / mib,
                 double(buffers) / mib, double(raw) / mib, double(scratch) / mib,
                 double(mw_gpu_allocated_size(p->device)) / mib);
}
