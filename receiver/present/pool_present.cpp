#include "receiver/present/pool_present.h"

#include "platform/dispatch/dispatch.h"
#include "receiver/intake/fs_switches.h"
#include "receiver/present/frame_claims.h"

void mw_tile_pool_setup(mw_tile_presenter *p, const char *env_copies, const char *env_blit_min) {
    if (p->fs_pool_motion)
        std::fprintf(p->log, "[tile] frame store: pool-motion (full safe output)\n");
    if (!p->pool_group) p->pool_group = mw_group_create();
    if (!p->pool_lifetime) p->pool_lifetime = mw_pool_lifetime_new();
    const char *home = p->home.c_str();
    p->pool_copies = mw_fs_pool_copies_read(home, env_copies);
    p->pool_copy_blit_min = mw_fs_pool_blit_min_read(home, env_blit_min);
    p->pool_reentry_s = mw_fs_pool_reentry_read(home);
    if (p->pool_copies == 2 && p->pool_copy_blit_min == MW_FS_BLIT_NO_LIMIT)
        std::fprintf(p->log, "[tile] pool copies: hybrid N=\xE2\x88\x9E\n");
    else if (p->pool_copies == 2)
        std::fprintf(p->log, "[tile] pool copies: hybrid N=%u\n", p->pool_copy_blit_min);
    else
        std::fprintf(p->log, "[tile] pool copies: %s\n", p->pool_copies == 1 ? "blit" : "compute");
}

void mw_tile_pool_teardown(mw_tile_presenter *p) {
    if (p->pool_group) mw_group_destroy(p->pool_group);
    p->pool_group = nullptr;
    p->pool_lifetime.reset();
    p->claims.clear();
}

mw_output_colour_ref mw_tile_frame_colour(mw_tile_presenter *p, bool deep) {
    const mw_tile_intake *in = p->intake;
    return mw_output_colour_new(in->gain_texture, in->warmth_on ? in->warmth : nullptr,
                                deep ? 1023.0f : 255.0f);
}

void mw_tile_slot_take_frame(mw_tile_presenter *p, int32_t slot, const mw_tile_batch *b) {
    if (!p->fs_pool || slot < 0 || slot >= MW_TILE_SLOTS || slot >= MW_FS_SLOTS) return;
    const mw_tile_pool &pool = p->intake->pool;
    const mw_fs_slot &fs = pool.store.slots[slot];
    mw_tile_slot_data &s = p->slots[slot];
    s.view = mw_fs_view{pool.store.epoch, fs.identity, fs.generation, slot};
    s.kind = b && b->video ? MW_VIEW_MOTION : MW_VIEW_TILES;
    s.colour = mw_tile_frame_colour(p, pool.deep);
    s.output_epoch = ++p->output_epoch_counter;
}

bool mw_tile_issue_source(mw_tile_presenter *p, mw_gpu_texture *frame, mw_tile_issue *issue) {
    const int32_t slot = p->planned.slot;
    if (!p->fs_pool || slot < 0 || slot >= MW_TILE_SLOTS) {
        // The frame texture: legacy and colour kinds, and the pool's compatibility writer.
        issue->frame = frame;
        issue->width = p->intake->frame_width;
        issue->height = p->intake->frame_height;
        issue->claim = mw_tile_claim_frame_view(p, -1);
        return true;
    }
    issue->frame = nullptr; // the claim names the plane
    issue->width = p->intake->pool.width;
    issue->height = p->intake->pool.height;
    issue->ready_ticket = p->slots[slot].ready_ticket;
    issue->claim = mw_tile_claim_frame_view(p, slot);
    return issue->claim != 0;
}

int mw_tile_pool_materialize(mw_tile_presenter *p, mw_gpu_command_buffer *cb, mw_gpu_texture *raw,
                             mw_gpu_texture *frame, int32_t slot) {
    if (!p || !p->output || !p->output->materialize || !p->intake) return -1;
    mw_output_colour_ref colour;
    {
        std::lock_guard<std::mutex> lock(p->intake->pool.pending_lock);
        const mw_tile_pool &pool = p->intake->pool;
        const bool handed_over = slot >= 0 && slot < MW_TILE_SLOTS && slot < MW_FS_SLOTS &&
                                 p->slots[slot].colour && pool.store.open != slot &&
                                 p->slots[slot].view.epoch == pool.store.epoch &&
                                 p->slots[slot].view.identity == pool.store.slots[slot].identity;
        colour = handed_over ? p->slots[slot].colour : mw_tile_frame_colour(p, pool.deep);
    }
    return mw_tile_encode_materialize(p->output.get(), cb, raw, frame, colour.get());
}
